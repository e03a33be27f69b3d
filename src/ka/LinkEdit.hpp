// The compressed link-edit tables: atoms of hidden __LINKEDIT sections whose
// bytes are built once by encode(), after every address is final.
#ifndef KA_LINK_EDIT_HPP
#define KA_LINK_EDIT_HPP

#include <cstdint>
#include <cstring>
#include <vector>

#include "Architectures.hpp"
#include "LEB128.hpp"
#include "OutputFile.h"
#include "ka.h"

class Options;

namespace ka {
namespace tool {

// A growable byte buffer for the link-edit encoders.
class ByteStream {
public:
    void append_byte(uint8_t byte) { _data.push_back(byte); }
    void append_uleb128(uint64_t value) { leb128::appendULEB128(_data, value); }
    void append_sleb128(int64_t value) { leb128::appendSLEB128(_data, value); }
    void append_string(const char* str) { _data.insert(_data.end(), str, str + std::strlen(str) + 1); }
    void append_mem(const void* bytes, size_t length) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        _data.insert(_data.end(), p, p + length);
    }
    // Zero bytes until the length is a multiple of `alignment`.
    void pad_to_size(unsigned alignment) {
        while ((_data.size() % alignment) != 0)
            _data.push_back(0);
    }
    void reserve(size_t length) { _data.reserve(length); }
    const uint8_t* bytes() const { return _data.data(); }
    uint64_t size() const { return _data.size(); }

private:
    std::vector<uint8_t> _data;
};

// Base of every compressed link-edit atom: its size and content are those of
// the bytes its encode() built.
class LinkEditAtom : public ka::Atom {
public:
    LinkEditAtom(const Options& opts, ka::Internal& state, OutputFile& writer, const ka::Section& sect,
                 unsigned int pointerSize)
        : ka::Atom(sect, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false,
                   ka::Atom::Alignment(log2(pointerSize))),
          _options(opts), _state(state), _writer(writer), _encoded(false) {}
    ~LinkEditAtom() override {}

    const ka::File* file() const override { return NULL; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override {
        KA_ASSERT(_encoded);
        return _encodedData.size();
    }
    void copyRawContent(uint8_t buffer[]) const override {
        KA_ASSERT(_encoded);
        if (_encodedData.size() != 0)
            std::memcpy(buffer, _encodedData.bytes(), size_t(_encodedData.size()));
    }

    virtual void encode() = 0;

protected:
    friend class OutputFile;

    static int log2(unsigned int value) {
        int result = 0;
        while (value > 1) {
            value >>= 1;
            ++result;
        }
        return result;
    }

    const Options& _options;
    ka::Internal& _state;
    OutputFile& _writer;
    ByteStream _encodedData;
    bool _encoded;
};

} // namespace tool
} // namespace ka

// The export trie, the opcode streams and the other tables, each in a header of its own.
#include "LinkEditStreams.hpp"
#include "LinkEditTables.hpp"
#include "LinkEditExport.hpp"

#endif
