// Raw files made into sections (-sectcreate, -segcreate): one input file with
// one section holding one atom of the file's bytes.
#ifndef KA_OPAQUE_SECTION_FILE_H
#define KA_OPAQUE_SECTION_FILE_H

#include <cstdint>

#include "ka.h"

namespace opaque_section {

class File;

class Atom : public ka::Atom {
public:
    Atom(const File& f, const char* name, const uint8_t* content, uint64_t size);

    const ka::File* file() const override;
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t buffer[]) const override;
    void setScope(Scope) {}

private:
    const File& _file;
    const char* _name;
    const uint8_t* _content;
    uint64_t _size;
};

class File : public ka::File {
public:
    File(const char* segmentName, const char* sectionName, const char* path, const uint8_t* content,
         uint64_t contentLength, const char* symbolName);

    bool forEachAtom(ka::File::AtomHandler& handler) const override;
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }

    const ka::Section& section() const { return _section; }

private:
    ka::Section _section;
    Atom _atom;
};

// Never fails; the names, path and bytes are kept, not copied.
File* parse(const char* segmentName, const char* sectionName, const char* path, const uint8_t* content,
            uint64_t contentLength, const char* symbolName);

} // namespace opaque_section

#endif
