// Reading test objects with the object reader: the bytes in an exactly sized
// heap buffer (so that the address sanitizer sees any read past the end), the
// parsed file, and its atoms in file order.
#ifndef KA_TEST_OBJECT_READING_H
#define KA_TEST_OBJECT_READING_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MachOViews.hpp"
#include "ka.h"
#include "ka/parsers/macho_relocatable_file.h"

namespace katest {

// The bytes of a file, or a part of them, in a buffer of exactly that size.
struct Bytes {
    std::unique_ptr<uint8_t[]> data;
    uint64_t size = 0;

    Bytes() = default;
    Bytes(const uint8_t* from, uint64_t length) : data(new uint8_t[length ? length : 1]), size(length) {
        if (length != 0)
            std::memcpy(data.get(), from, length);
    }
    Bytes copy(uint64_t length) const { return Bytes(data.get(), length < size ? length : size); }
    uint32_t get32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, data.get() + offset, 4);
        return v;
    }
    void set32(uint64_t offset, uint32_t value) { std::memcpy(data.get() + offset, &value, 4); }
};

inline std::string inputPath(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

inline Bytes readInput(const std::string& name) {
    std::string path = inputPath(name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return Bytes();
    }
    std::fseek(f, 0, SEEK_END);
    long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> buffer(static_cast<size_t>(length));
    size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    EXPECT_EQ(got, buffer.size());
    return Bytes(buffer.data(), buffer.size());
}

// The cpu type of the architecture a test object was made for.
inline uint32_t cpuTypeOf(const Bytes& b) {
    int32_t type = 0, subtype = 0;
    if (b.size < 16)
        return 0x01000007;
    if (!mach_o::relocatable::isObjectFile(b.data.get(), &type, &subtype))
        return 0;
    return uint32_t(type);
}

inline mach_o::relocatable::ParserOptions optionsFor(uint32_t cpuType, uint32_t subType = 0) {
    mach_o::relocatable::ParserOptions opts;
    opts.architecture = cpuType;
    opts.objSubtypeMustMatch = false;
    opts.logAllFiles = false;
    opts.convertUnwindInfo = true;
    opts.subType = subType;
    return opts;
}

class AtomCollector : public ka::File::AtomHandler {
public:
    void doAtom(const ka::Atom& atom) override { atoms.push_back(&atom); }
    void doFile(const ka::File& file) override { ++files; }
    std::vector<const ka::Atom*> atoms;
    int files = 0;
};

// A parsed object: keeps its bytes, the file and the atoms.
struct ParsedObject {
    Bytes bytes;
    std::string path;
    std::unique_ptr<ka::relocatable::File> file;
    std::vector<const ka::Atom*> atoms;

    const ka::Atom* atom(const char* name) const {
        for (const ka::Atom* a : atoms)
            if (a->name() != nullptr && std::strcmp(a->name(), name) == 0)
                return a;
        return nullptr;
    }
    std::vector<const ka::Atom*> inSection(const char* segName, const char* sectName) const {
        std::vector<const ka::Atom*> result;
        for (const ka::Atom* a : atoms)
            if (std::strcmp(a->section().segmentName(), segName) == 0 &&
                std::strcmp(a->section().sectionName(), sectName) == 0)
                result.push_back(a);
        return result;
    }
};

// Parses a test object of its own architecture; a thrown failure is a test failure.
inline ParsedObject parseInput(const std::string& name) {
    ParsedObject obj;
    obj.path = inputPath(name);
    obj.bytes = readInput(name);
    if (obj.bytes.size == 0)
        return obj;
    try {
        ka::relocatable::File* f =
            mach_o::relocatable::parse(obj.bytes.data.get(), obj.bytes.size, obj.path.c_str(), 0,
                                       ka::File::Ordinal::NullOrdinal(), optionsFor(cpuTypeOf(obj.bytes)));
        obj.file.reset(f);
    }
    catch (const char* msg) {
        ADD_FAILURE() << name << ": " << msg;
        return obj;
    }
    EXPECT_NE(obj.file, nullptr) << name;
    if (obj.file) {
        AtomCollector collector;
        obj.file->forEachAtom(collector);
        obj.atoms = collector.atoms;
    }
    return obj;
}

// A section record of a test object, found by name so that a test can patch
// it (or its content); NULL when there is none.
template <typename P>
macho_section<P>* findSection(Bytes& b, const char* segName, const char* sectName) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(b.data.get());
    uint64_t offset = sizeof(macho_header<P>);
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        macho_load_command<P>* cmd = reinterpret_cast<macho_load_command<P>*>(b.data.get() + offset);
        if (cmd->cmd() == LC_SEGMENT_64 || cmd->cmd() == LC_SEGMENT) {
            macho_segment_command<P>* seg = reinterpret_cast<macho_segment_command<P>*>(cmd);
            macho_section<P>* sects = seg->sections();
            for (uint32_t s = 0; s < seg->nsects(); ++s)
                if (std::strncmp(sects[s].segname(), segName, 16) == 0 &&
                    std::strncmp(sects[s].sectname(), sectName, 16) == 0)
                    return &sects[s];
        }
        offset += cmd->cmdsize();
    }
    return nullptr;
}

// The failure text a parse throws, or "" when it succeeds.
inline std::string parseFailure(const Bytes& bytes, const char* path = "damaged.o") {
    try {
        std::unique_ptr<ka::relocatable::File> f(mach_o::relocatable::parse(
            bytes.data.get(), bytes.size, path, 0, ka::File::Ordinal::NullOrdinal(), optionsFor(cpuTypeOf(bytes))));
        if (!f)
            return "(not an object file)";
    }
    catch (const char* msg) {
        return msg;
    }
    return "";
}

} // namespace katest

#endif
