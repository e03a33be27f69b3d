/*
 * Wraps a block of bytes as a linker input: parse builds a File, its Atom points back to it, and
 * forEachAtom hands that atom to the handler. copyRawContent reads the caller's bytes, which must
 * therefore outlive the File.
 */
#include "opaque_section_file.h"

#include <cstring>

namespace opaque_section {

Atom::Atom(const File& f, const char* name, const uint8_t* content, uint64_t size)
    : ka::Atom(f.section(), ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
               ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, true, false, false, ka::Atom::Alignment(0)),
      _file(f), _name(name), _content(content), _size(size) {}

const ka::File* Atom::file() const {
    return &_file;
}

void Atom::copyRawContent(uint8_t buffer[]) const {
    // With no bytes, _content may be null, which memcpy does not allow even for size 0.
    if (_size != 0)
        std::memcpy(buffer, _content, _size);
}

// _section must be declared before _atom: the Atom constructor already calls section() on this
// half-built File.
File::File(const char* segmentName, const char* sectionName, const char* path, const uint8_t* content,
           uint64_t contentLength, const char* symbolName)
    : ka::File(path, 0, ka::File::Ordinal::NullOrdinal(), ka::File::typeOther),
      _section(segmentName, sectionName, ka::Section::typeUnclassified, false),
      _atom(*this, symbolName, content, contentLength) {}

bool File::forEachAtom(ka::File::AtomHandler& handler) const {
    handler.doAtom(_atom);
    return true;
}

File* parse(const char* segmentName, const char* sectionName, const char* path, const uint8_t* content,
            uint64_t contentLength, const char* symbolName) {
    return new File(segmentName, sectionName, path, content, contentLength, symbolName);
}

} // namespace opaque_section
