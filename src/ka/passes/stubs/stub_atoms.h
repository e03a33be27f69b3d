// The atoms the stubs pass makes: stubs, lazy and non-lazy pointers, stub
// helpers and the shared helper trampoline with its two pointers.
//
// Every one of them is a FamilyAtom made from a shape: its section, its
// attributes, its byte template and a list of fixups whose targets are named
// by role (the family's lazy pointer, its helper, the trampoline...). Each
// architecture describes all of its shapes in one FamilyTable.
#ifndef KA_PASSES_STUBS_STUB_ATOMS_H
#define KA_PASSES_STUBS_STUB_ATOMS_H

#include <cstdint>

#include "Architectures.hpp"
#include "ka.h"

class Options;

namespace ka {
namespace passes {
namespace stubs {

// What a fixup of a shape is bound to.
enum Role : uint8_t {
    roleNone,          // an addend or store step of a cluster: no target
    roleSelf,          // the atom being made
    roleTarget,        // the function the stub reaches
    rolePointer,       // the family's lazy or non-lazy pointer
    roleHelper,        // the lazy pointer's initial value: its helper, the binding helper or the target
    roleTrampoline,    // the shared helper trampoline
    roleImageCache,    // the shared image-cache pointer
    roleFastBinder,    // the loader's binder function
    roleFastBinderPtr, // the shared pointer to the binder function
};

struct FixupShape {
    uint16_t offset;
    ka::Fixup::Cluster cluster;
    ka::Fixup::Kind kind;
    Role role;
    uint32_t addend; // for roleNone
};

enum { kMaxShapeFixups = 8 };

struct AtomShape {
    const ka::Section* section; // NULL: the architecture has no such atom
    ka::Atom::ContentType contentType;
    ka::Atom::Scope scope;
    ka::Atom::SymbolTableInclusion inclusion;
    bool thumb;
    uint8_t alignment; // power of two
    uint8_t size;
    const uint8_t* bytes; // the template, `size` bytes; NULL for pointers (zero until fixed up)
    const char* fixedName; // NULL: the target's name
    uint8_t fixupCount;
    FixupShape fixups[kMaxShapeFixups];
};

// All atoms of one architecture.
struct FamilyTable {
    // Compressed lazy binding.
    AtomShape stub;             // the stub when close stubs are not used (ARM: position independent)
    AtomShape stubNoPIC;        // ARM: the stub of an image that does not slide
    AtomShape stubClose;        // ARM: the one-instruction stub
    AtomShape lazyPointer;
    AtomShape lazyPointerClose; // ARM: the lazy pointer of a close stub
    AtomShape stubHelper;
    AtomShape resolverHelper;
    AtomShape helperHelper;
    AtomShape fastBinderPointer;
    AtomShape imageCachePointer;
    // Classic lazy binding, and targets in lazily loaded dylibs.
    AtomShape classicStub;      // ARM: position independent
    AtomShape classicStubNoPIC; // ARM only
    AtomShape classicLazyPointer;
    AtomShape classicLazyDylibPointer;
    AtomShape classicStubHelper; // none on ARM: the lazy pointer starts at the binding helper
    // Kernel extensions.
    AtomShape kextStub;
    AtomShape nonLazyPointer;
};

namespace x86_64 {
extern const FamilyTable table;
}
namespace x86 {
extern const FamilyTable table;
}
namespace arm {
extern const FamilyTable table;
}

// The family table of each architecture the linker writes, by its trait.
inline const FamilyTable& familyTable(::x86_64) { return x86_64::table; }
inline const FamilyTable& familyTable(::x86) { return x86::table; }
inline const FamilyTable& familyTable(::arm) { return arm::table; }

// The atoms a fixup's role may name, for one family.
struct RoleTargets {
    const ka::Atom* target = NULL;
    const ka::Atom* pointer = NULL;
    const ka::Atom* helper = NULL;
    const ka::Atom* trampoline = NULL;
    const ka::Atom* imageCache = NULL;
    const ka::Atom* fastBinder = NULL;
    const ka::Atom* fastBinderPtr = NULL;
};

class FamilyAtom : public ka::Atom {
public:
    // Made for `target` (NULL for the shared atoms). The fixups are bound
    // later, by `bind`, once every atom of the family exists.
    FamilyAtom(const AtomShape& shape, const ka::Atom* target, const char* name = NULL);

    const ka::File* file() const override { return _target != NULL ? _target->file() : NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _shape.size; }
    void copyRawContent(uint8_t buffer[]) const override;
    ka::Fixup* fixupsBegin() const override { return _fixups; }
    ka::Fixup* fixupsEnd() const override { return _fixups + _shape.fixupCount; }

    // Makes the fixups from the shape; `weakImport` goes on the lazy-target fixup.
    void bind(const RoleTargets& roles, bool weakImport = false);

private:
    const AtomShape& _shape;
    const ka::Atom* _target;
    const char* _name;
    mutable ka::Fixup _fixups[kMaxShapeFixups];
};

} // namespace stubs
} // namespace passes
} // namespace ka

#endif
