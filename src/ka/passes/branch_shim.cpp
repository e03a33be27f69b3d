// The branch shim pass: a plain ARM b or Thumb-2 b.w cannot switch
// instruction set the way bl becomes blx, so every such branch between ARM and
// Thumb code is sent to a small interworking shim that loads the target's
// address and jumps there with bx. In kernel extensions branches to symbols
// outside the image get shims too, since their instruction set is unknown.
#include "branch_shim.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "Architectures.h"
#include "Diagnostics.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace branch_shim {

namespace {

// Bytes are written one at a time, so the result is little-endian whatever the byte order of the
// host.
void set16LE(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The low half goes first. A 32-bit Thumb instruction is stored as two halfwords with the leading
// one first, so a constant passed here carries the leading halfword in its low 16 bits.
void set32LE(uint8_t* p, uint32_t v) {
    set16LE(p, uint16_t(v));
    set16LE(p + 2, uint16_t(v >> 16));
}

uint32_t get32LE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// For a target named foo the result is foo$shim. The string is allocated by asprintf, and the shim
// atom keeps the pointer as its name.
char* shimName(const ka::Atom* target) {
    char* result = NULL;
    if (asprintf(&result, "%s$shim", target->name()) < 0)
        throwf("out of memory naming a branch shim");
    return result;
}

// Each subclass ends in one data word. Its constructor describes that word with relativeWord or
// absoluteWord, and its copyRawContent writes the instructions and leaves the word zero for the
// fixups to fill. The word's offset, the bias, the size and the instruction encodings depend on
// each other and must change together.
class ShimAtom : public ka::Atom {
public:
    // The `thumb` flag is the mode of the shim's own code, which must match the branch that
    // reaches it, not the target. The 4-byte alignment keeps the data word where the pc-relative
    // load looks for it.
    ShimAtom(const ka::Section& sect, const ka::Atom* target, bool thumb)
        : ka::Atom(sect, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableIn, false, thumb, false, ka::Atom::Alignment(2)),
          _target(target), _name(shimName(target)), _fixupCount(0) {}

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    ka::Fixup* fixupsBegin() const override { return _fixups; }
    ka::Fixup* fixupsEnd() const override { return _fixups + _fixupCount; }

protected:
    // The data word at `offset` holds target - shim - `bias`.
    void relativeWord(uint32_t offset, uint32_t bias) {
        // The four steps form one cluster and run in order: take the target, subtract the shim's
        // start, subtract the bias, store. The bias is the distance from the shim's start to the
        // pc value that the add instruction reads.
        _fixups[0] = ka::Fixup(offset, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, _target);
        _fixups[1] = ka::Fixup(offset, ka::Fixup::cluster2of4, ka::Fixup::kindSubtractTargetAddress, this);
        _fixups[2] = ka::Fixup(offset, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractAddend, uint64_t(bias));
        _fixups[3] = ka::Fixup(offset, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian32);
        _fixupCount = 4;
    }
    // The data word at `offset` holds the target's address.
    void absoluteWord(uint32_t offset) {
        _fixups[0] = ka::Fixup(offset, ka::Fixup::cluster1of1, ka::Fixup::kindStoreTargetAddressLittleEndian32,
                               _target);
        _fixupCount = 1;
    }
    // The pc-relative shims switch instruction set: their target must be in
    // the other one. A target outside the image may be in either, and the
    // loaded address then carries its mode.
    bool targetModeUnknown() const { return _target->definition() == ka::Atom::definitionProxy; }

    const ka::Atom* _target;
    const char* _name;
    unsigned _fixupCount;
    // Mutable because fixupsBegin is const yet hands out writable fixups; doPass rebinds branches
    // through such pointers.
    mutable ka::Fixup _fixups[4];
};

class Thumb2ToArmShimAtom : public ShimAtom {
public:
    Thumb2ToArmShimAtom(const ka::Section& sect, const ka::Atom* target) : ShimAtom(sect, target, true) {
        // The add sits at offset 4 and Thumb code reads pc as its own address plus 4, hence the
        // bias of 8. With the shim at 0x1000 and the target at 0x3000 the word is 0x1FF8, and
        // adding pc, 0x1008, gives 0x3000.
        relativeWord(8, 8);
    }
    uint64_t size() const override { return 12; }
    void copyRawContent(uint8_t buffer[]) const override {
        if (!targetModeUnknown())
            KA_ASSERT(!_target->isThumb());
        set32LE(buffer, 0xC004F8DF); // ldr.w ip, [pc, #4]
        set16LE(buffer + 4, 0x44FC); // add ip, pc
        set16LE(buffer + 6, 0x4760); // bx ip
        set32LE(buffer + 8, 0);
    }
};

class NoPICThumb2ToArmShimAtom : public ShimAtom {
public:
    NoPICThumb2ToArmShimAtom(const ka::Section& sect, const ka::Atom* target) : ShimAtom(sect, target, true) {
        absoluteWord(8);
    }
    uint64_t size() const override { return 12; }
    void copyRawContent(uint8_t buffer[]) const override {
        set32LE(buffer, 0xC004F8DF); // ldr.w ip, [pc, #4]
        set16LE(buffer + 4, 0x4760); // bx ip
        // A no-op that pads the code to 8 bytes, so that the data word lies at the aligned offset
        // the load reads.
        set16LE(buffer + 6, 0x46C0); // mov r8, r8
        set32LE(buffer + 8, 0);
    }
};

// Thumb-1 can load a literal only into r0 to r7, so the address is built in r1 and then moved to
// ip. r1 is saved first and restored before the jump, because it may hold an argument for the
// target.
class Thumb1ToArmShimAtom : public ShimAtom {
public:
    Thumb1ToArmShimAtom(const ka::Section& sect, const ka::Atom* target) : ShimAtom(sect, target, true) {
        relativeWord(12, 8);
    }
    uint64_t size() const override { return 16; }
    void copyRawContent(uint8_t buffer[]) const override {
        if (!targetModeUnknown())
            KA_ASSERT(!_target->isThumb());
        set16LE(buffer, 0xB402);      // push {r1}
        // The load uses pc rounded down to a multiple of 4: at offset 2 it reads 6, rounded to 4,
        // and 4 + 8 reaches the word at 12.
        set16LE(buffer + 2, 0x4902);  // ldr r1, [pc, #8]
        set16LE(buffer + 4, 0x4479);  // add r1, pc
        set16LE(buffer + 6, 0x468C);  // mov ip, r1
        set16LE(buffer + 8, 0xBC02);  // pop {r1}
        set16LE(buffer + 10, 0x4760); // bx ip
        set32LE(buffer + 12, 0);
    }
};

class ARMtoThumbShimAtom : public ShimAtom {
public:
    ARMtoThumbShimAtom(const ka::Section& sect, const ka::Atom* target) : ShimAtom(sect, target, false) {
        // ARM code reads pc as its own address plus 8, so the add at offset 4 sees shim + 12. The
        // load at offset 0 likewise reaches 8 + 4 = 12, the data word.
        relativeWord(12, 12);
    }
    uint64_t size() const override { return 16; }
    void copyRawContent(uint8_t buffer[]) const override {
        if (!targetModeUnknown())
            KA_ASSERT(_target->isThumb());
        set32LE(buffer, 0xE59FC004);     // ldr ip, [pc, #4]
        set32LE(buffer + 4, 0xE08FC00C); // add ip, pc, ip
        set32LE(buffer + 8, 0xE12FFF1C); // bx ip
        set32LE(buffer + 12, 0);
    }
};

class NoPICARMtoThumbShimAtom : public ShimAtom {
public:
    NoPICARMtoThumbShimAtom(const ka::Section& sect, const ka::Atom* target) : ShimAtom(sect, target, false) {
        absoluteWord(8);
    }
    uint64_t size() const override { return 12; }
    void copyRawContent(uint8_t buffer[]) const override {
        set32LE(buffer, 0xE59FC000);     // ldr ip, [pc, #0]
        set32LE(buffer + 4, 0xE12FFF1C); // bx ip
        set32LE(buffer + 8, 0);
    }
};

} // namespace

void extractTarget(const ka::Fixup& fixup, const ka::Internal& state, const ka::Atom** target) {
    switch (fixup.binding) {
    case ka::Fixup::bindingNone:
        throwf("unexpected bindingNone");
    case ka::Fixup::bindingByNameUnbound:
        throwf("unexpected bindingByNameUnbound");
    case ka::Fixup::bindingsIndirectlyBound:
        KA_ASSERT(fixup.u.bindingIndex < state.indirectBindingTable.size());
        *target = state.indirectBindingTable[fixup.u.bindingIndex];
        break;
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        *target = fixup.u.target;
        break;
    }
}

void doPass(const Options& opts, ka::Internal& state) {
    const ArchitectureInfo* arch = archInfoForCpuType(opts.architecture());
    if (opts.outputKind() == Options::kObjectFile || arch == NULL || !arch->hasThumbBranches)
        return;
    const bool makingKextBundle = (opts.outputKind() == Options::kKernelExtension);

    for (ka::Internal::FinalSection* sect : state.sections) {
        // Shims are shared per section and per target. The two directions need separate maps
        // because a symbol outside the image can be reached from both ARM and Thumb code, and each
        // needs a shim in its own mode.
        std::unordered_map<const ka::Atom*, const ka::Atom*> atomToThumbMap;
        std::unordered_map<const ka::Atom*, const ka::Atom*> thumbToAtomMap;
        // Collected apart because inserting into the section's atoms during the walk would
        // invalidate the iteration. The vector also keeps the shims in order of first use, which
        // an unordered map would not.
        std::vector<const ka::Atom*> shims;
        for (const ka::Atom* atom : sect->atoms) {
            for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                const bool armBranch = fit->kind == ka::Fixup::kindStoreTargetAddressARMBranch24;
                const bool thumbBranch = fit->kind == ka::Fixup::kindStoreTargetAddressThumbBranch22;
                if (!armBranch && !thumbBranch)
                    continue;
                const ka::Atom* target = NULL;
                extractTarget(*fit, state, &target);
                const bool kextProxy = makingKextBundle && target->definition() == ka::Atom::definitionProxy;
                if (armBranch && !(target->isThumb() || kextProxy))
                    continue;
                if (thumbBranch && target->isThumb())
                    continue;
                // The instruction itself decides whether a shim is needed, so a branch in an atom
                // without raw content keeps its binding.
                const uint8_t* content = atom->rawContentPointer();
                if (content == NULL)
                    continue;
                KA_ASSERT(uint64_t(fit->offsetInAtom) + 4 <= atom->size());
                const uint32_t instruction = get32LE(content + fit->offsetInAtom);
                bool needShim;
                // The ARM test accepts b under any condition, such as 0xEA000000, but not bl
                // (0xEB000000) or blx, whose condition field is 0xF. The Thumb test reads the
                // leading halfword from the low bits: b.w as 0xB800F000 masks to 0x9000F000 and
                // matches, while bl as 0xF800F000 masks to 0xD000F000 and does not. A kernel
                // extension's branch to an outside symbol qualifies whatever the instruction.
                if (armBranch)
                    needShim = ((instruction & 0x0F000000) == 0x0A000000 && (instruction & 0xF0000000) != 0xF0000000) ||
                               kextProxy;
                else
                    needShim = (instruction & 0xD000F800) == 0x9000F000 || kextProxy;
                if (!needShim)
                    continue;

                std::unordered_map<const ka::Atom*, const ka::Atom*>& map = armBranch ? atomToThumbMap : thumbToAtomMap;
                // A first lookup creates a NULL entry, and assigning through this reference
                // records the new shim for later branches to the same target.
                const ka::Atom*& shim = map[target];
                if (shim == NULL) {
                    const ka::Section& identity = *sect;
                    if (armBranch) {
                        // The absolute form stores the target's address in code, which may need
                        // relocating at load time, so it is used only where text relocations are
                        // allowed.
                        if (makingKextBundle && opts.allowTextRelocs())
                            shim = new NoPICARMtoThumbShimAtom(identity, target);
                        else
                            shim = new ARMtoThumbShimAtom(identity, target);
                    } else if (opts.archSupportsThumb2()) {
                        if (makingKextBundle && opts.allowTextRelocs())
                            shim = new NoPICThumb2ToArmShimAtom(identity, target);
                        else
                            shim = new Thumb2ToArmShimAtom(identity, target);
                    } else {
                        shim = new Thumb1ToArmShimAtom(identity, target);
                    }
                    shims.push_back(shim);
                }
                // Binding and target change together: the fixup may have been indirect, and its
                // value would otherwise still be read as a table index.
                fit->binding = ka::Fixup::bindingDirectlyBound;
                fit->u.target = shim;
            }
        }
        if (shims.empty())
            continue;
        // The shims close the section, still ahead of its end marker.
        std::vector<const ka::Atom*>& atoms = sect->atoms;
        auto where = atoms.end();
        if (!atoms.empty() && atoms.back()->contentType() == ka::Atom::typeSectionEnd)
            --where;
        // Atoms a, b, end marker with shims s1, s2 become a, b, s1, s2, end marker.
        atoms.insert(where, shims.begin(), shims.end());
    }
}

} // namespace branch_shim
} // namespace passes
} // namespace ka
