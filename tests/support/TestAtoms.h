// Small concrete atoms for unit tests of the core model and the link state.
#ifndef KA_TEST_ATOMS_H
#define KA_TEST_ATOMS_H

#include <vector>

#include "ka.h"

namespace katest {

inline const ka::Section& testSection() {
    static ka::Section s("__TEXT", "__text", ka::Section::typeCode);
    return s;
}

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
          _size(size), _name(name) {}

    const ka::File* file() const override { return nullptr; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t buffer[]) const override { std::memset(buffer, 0, _size); }
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? nullptr : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? nullptr : &_fixups[0] + _fixups.size(); }

    mutable std::vector<ka::Fixup> _fixups;

private:
    uint64_t _size;
    const char* _name;
};

} // namespace katest

#endif
