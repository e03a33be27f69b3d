// The pointer the GOT and thread-local-variable pointer passes make for each
// target: one little-endian store of the target's address (8 bytes, or 4 where
// the pass asks for the pointer size of a 32-bit target), with no name of its
// own in the symbol table; and the order of the sections that hold them.
#ifndef KA_PASSES_POINTER_ENTRY_H
#define KA_PASSES_POINTER_ENTRY_H

#include <algorithm>
#include <cstring>

#include "ka.h"

namespace ka {
namespace passes {

class PointerEntryAtom : public ka::Atom {
public:
    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _target->name(); }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t[]) const override {}
    ka::Fixup* fixupsBegin() const override { return &_fixup; }
    ka::Fixup* fixupsEnd() const override { return &_fixup + 1; }

protected:
    PointerEntryAtom(const ka::Section& section, ka::Internal& internal, const ka::Atom* target, bool weakImport,
                     bool pointer32 = false)
        : ka::Atom(section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeNonLazyPointer, ka::Atom::symbolTableNotIn, false, false, false,
                   ka::Atom::Alignment(pointer32 ? 2 : 3)),
          _fixup(0, ka::Fixup::cluster1of1,
                 pointer32 ? ka::Fixup::kindStoreTargetAddressLittleEndian32
                           : ka::Fixup::kindStoreTargetAddressLittleEndian64,
                 target),
          _target(target), _size(pointer32 ? 4 : 8) {
        _fixup.weakImport = weakImport;
        internal.addAtom(*this);
    }

private:
    mutable ka::Fixup _fixup;
    const ka::Atom* _target;
    const uint8_t _size;
};

// Orders the atoms of every section of `type` by name; equal names keep their order.
inline void sortSectionAtomsByName(ka::Internal& internal, ka::Section::Type type) {
    auto byName = [](const ka::Atom* left, const ka::Atom* right) {
        return std::strcmp(left->name(), right->name()) < 0;
    };
    for (ka::Internal::FinalSection* sect : internal.sections) {
        if (sect->type() == type)
            std::stable_sort(sect->atoms.begin(), sect->atoms.end(), byName);
    }
}

} // namespace passes
} // namespace ka

#endif
