// Small concrete atoms for unit tests of the core model and the link state.
#ifndef KA_TEST_ATOMS_H
#define KA_TEST_ATOMS_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "ka.h"

namespace katest {

// Concrete file and atom classes whose answers come from constructor arguments and chained
// setters, so a test can build a configured atom in one expression. An atom that names no section
// lands in the one static section returned here, so such atoms share a section object. Content and
// fixups are copied into the atom. The file, the name and the pointed-to name are kept as bare
// pointers, so the caller must keep them alive as long as the atom.
inline const ka::Section& testSection() {
    static ka::Section s("__TEXT", "__text", ka::Section::typeCode);
    return s;
}

// A relocatable file that only names itself: path and link order.
class TestFile : public ka::relocatable::File {
public:
    TestFile(const char* path, uint16_t argIndex)
        : ka::relocatable::File(path, 0, ka::File::Ordinal::makeArgOrdinal(argIndex)) {}
    bool forEachAtom(ka::File::AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }
    DebugInfoKind debugInfo() const override { return debugInfoNone; }
    const std::vector<Stab>* stabs() const override { return nullptr; }
    bool canScatterAtoms() const override { return true; }
};

class TestAtom : public ka::Atom {
public:
    explicit TestAtom(uint64_t size, const char* name = "_test",
                      ka::Atom::Combine combine = ka::Atom::combineNever,
                      ka::Atom::Scope scope = ka::Atom::scopeGlobal,
                      ka::Atom::SymbolTableInclusion inclusion = ka::Atom::symbolTableIn,
                      ka::Atom::Definition definition = ka::Atom::definitionRegular,
                      const ka::Section& section = testSection(), ka::Atom::Alignment align = ka::Atom::Alignment(0))
        : ka::Atom(section, definition, combine, scope, ka::Atom::typeUnclassified, inclusion, false, false, false,
                   align),
          _size(size), _name(name), _file(nullptr) {}

    const ka::File* file() const override { return _file; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    // The buffer must hold _size bytes. Content shorter than the size is padded with zeros and
    // longer content is cut: size 8 with 3 content bytes gives those 3 bytes and then 5 zeros.
    void copyRawContent(uint8_t buffer[]) const override {
        std::memset(buffer, 0, _size);
        std::memcpy(buffer, _content.data(), std::min<size_t>(_content.size(), _size));
    }
    const uint8_t* rawContentPointer() const override { return _content.empty() ? nullptr : _content.data(); }
    // Literals hash their bytes; pointers the name of what they point to.
    unsigned long contentHash(const ka::IndirectBindingTable&) const override {
        unsigned long h = 5381;
        // A target name takes the place of the content, so two atoms that canCoalesceWith accepts
        // also hash alike.
        if (_pointsTo != nullptr) {
            for (const char* p = _pointsTo; *p; ++p)
                h = h * 33 + (unsigned char)*p;
            return h;
        }
        for (uint8_t b : _content)
            h = h * 33 + b;
        return h;
    }
    // Only two pointer atoms can match, by the characters of their target names and by section.
    // Atoms that differ only in having equal content bytes get false here.
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable&) const override {
        const TestAtom* other = dynamic_cast<const TestAtom*>(&rhs);
        return other != nullptr && _pointsTo != nullptr && other->_pointsTo != nullptr &&
               std::strcmp(_pointsTo, other->_pointsTo) == 0 && section() == rhs.section();
    }
    // Without fixups both ends are null, so a loop from begin to end runs zero times. Another
    // withFixup may move the vector's storage, so fetch both pointers again after adding one.
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? nullptr : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? nullptr : &_fixups[0] + _fixups.size(); }

    TestAtom& withFile(const ka::File* f) { _file = f; return *this; }
    TestAtom& withContent(const void* bytes, size_t n) {
        _content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
        return *this;
    }
    TestAtom& withContentType(ka::Atom::ContentType t) { _contentType = t; return *this; }
    TestAtom& withAutoHide() { setAutoHide(); return *this; }
    TestAtom& withDontDeadStrip() { _dontDeadStrip = true; return *this; }
    TestAtom& pointingTo(const char* name) { _pointsTo = name; return *this; }
    TestAtom& withFixup(const ka::Fixup& f) { _fixups.push_back(f); return *this; }

    // Mutable because the const accessors above hand out non-const pointers into it.
    mutable std::vector<ka::Fixup> _fixups;

private:
    uint64_t _size;
    const char* _name;
    const ka::File* _file;
    std::vector<uint8_t> _content;
    const char* _pointsTo = nullptr;
};

} // namespace katest

#endif
