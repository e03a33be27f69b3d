// The branch island pass: in an ARM image whose code section is larger than a
// branch reaches, small trampolines (islands) are placed at regular distances
// inside __text and every branch that would be out of range is sent to the
// island nearest to it on its way; islands chain when one hop is not enough.
#include "branch_island.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "Architectures.h"
#include "Diagnostics.h"
#include "FixupKinds.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace branch_island {

ka::Section _s_text_section("__TEXT", "__text", ka::Section::typeCode);

// Orders the keys of the island maps. The offset is part of the key, so foo and foo+8 get separate
// islands. This order serves lookup only; islands are inserted from vectors in creation order,
// whatever the addresses of the atoms.
bool TargetAndOffsetComparor::operator()(const TargetAndOffset& l, const TargetAndOffset& r) const {
    // std::less gives a total order even for pointers to unrelated objects, which a plain < does
    // not promise.
    if (l.atom != r.atom)
        return std::less<const ka::Atom*>()(l.atom, r.atom);
    return l.offset < r.offset;
}

namespace {

// Whether the architecture's branches are the ARM and Thumb ones this pass
// knows.
bool hasThumbBranches(const Options& opts) {
    const ArchitectureInfo* arch = archInfoForCpuType(opts.architecture());
    return arch != NULL && arch->hasThumbBranches;
}

bool thumb2Architecture(const Options& opts) {
    return opts.preferSubArchitecture() && opts.archSupportsThumb2();
}

void set32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Keeps both the next hop and the final target, because the choice between them needs final
// addresses. Each subclass has a fixed size, so layout does not depend on that choice.
class BranchIslandAtom : public ka::Atom {
public:
    BranchIslandAtom(const char* name, const ka::Atom* nextTarget, TargetAndOffset finalTarget, bool thumb,
                     int alignPowerOf2)
        : ka::Atom(_s_text_section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeBranchIsland, ka::Atom::symbolTableIn, false, thumb, false,
                   ka::Atom::Alignment(alignPowerOf2)),
          _name(name), _nextTarget(nextTarget), _finalTarget(finalTarget) {}

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }

protected:
    uint64_t finalDestination() const { return _finalTarget.atom->finalAddress() + int64_t(_finalTarget.offset); }

    // Where a direct branch of this island goes: straight to the final target
    // when that is in reach, else to the next island of the chain.
    uint64_t directDestination(int64_t pcBias, int64_t reachBias, uint64_t reachSpan) const {
        // The last island of a chain has the real target as its next hop and skips this block. It
        // returns the final destination even when that is too far, and checkReach then throws.
        if (_nextTarget->contentType() == ka::Atom::typeBranchIsland) {
            const int64_t disp = int64_t(finalDestination()) - int64_t(finalAddress()) - pcBias;
            // One unsigned comparison tests both ends of the range. With the ARM values, disp
            // 0x1FFFFFB gives 0x3FFFFFA and passes, while -0x2000000 gives -1, which wraps to a
            // huge number and fails.
            if (uint64_t(disp + reachBias) <= reachSpan)
                return finalDestination();
            return _nextTarget->finalAddress();
        }
        return finalDestination();
    }

    // The island's own branch is not range checked by the writer: check it here.
    void checkReach(int64_t disp, int64_t reachBias, uint64_t reachSpan) const {
        // This also catches a next island that is too far away, although the message names the
        // final target.
        if (uint64_t(disp + reachBias) > reachSpan)
            throwf("branch island %s out of range (%lld) to %s", _name, (long long)disp, _finalTarget.atom->name());
    }

    const char* _name;
    const ka::Atom* _nextTarget;
    TargetAndOffset _finalTarget;
};

// A single ARM b instruction. It cannot change mode, so the final target must be ARM code.
class ARMtoARMBranchIslandAtom : public BranchIslandAtom {
public:
    ARMtoARMBranchIslandAtom(const char* name, const ka::Atom* next, TargetAndOffset fin)
        : BranchIslandAtom(name, next, fin, false, 2) {}
    uint64_t size() const override { return 4; }
    void copyRawContent(uint8_t buffer[]) const override {
        // ARM code reads pc as its own address plus 8, hence the 8 in both the reach test and the
        // displacement.
        const int64_t disp = int64_t(directDestination(8, 0x1FFFFFF, 0x3FFFFFA)) - int64_t(finalAddress()) - 8;
        checkReach(disp, 0x1FFFFFF, 0x3FFFFFA);
        // The field holds a signed count of words in 24 bits: disp 0x1000 gives 0xEA000400, and
        // disp -8 gives 0xEAFFFFFE.
        set32LE(buffer, 0xEA000000 | (uint32_t(disp >> 2) & 0x00FFFFFF));
    }
};

// A single b.w, for a Thumb target on Thumb-2 hardware. The atom is itself Thumb code, and pc
// reads only 4 bytes ahead.
class Thumb2toThumbBranchIslandAtom : public BranchIslandAtom {
public:
    Thumb2toThumbBranchIslandAtom(const char* name, const ka::Atom* next, TargetAndOffset fin)
        : BranchIslandAtom(name, next, fin, true, 1) {}
    uint64_t size() const override { return 4; }
    void copyRawContent(uint8_t buffer[]) const override {
        const int64_t disp = int64_t(directDestination(4, 0xFFFFFF, 0x1FFFFFC)) - int64_t(finalAddress()) - 4;
        checkReach(disp, 0xFFFFFF, 0x1FFFFFC);
        const uint32_t d = uint32_t(disp);
        const uint32_t s = (d >> 24) & 1;
        // b.w stores bits 23 and 22 relative to the sign: each J bit is 1 where its bit equals s.
        // For disp 0x1000, s is 0 and both J bits are 1, giving halfwords 0xF001 and 0xB800.
        const uint32_t j1 = ((d >> 23) & 1) == s ? 1 : 0;
        const uint32_t j2 = ((d >> 22) & 1) == s ? 1 : 0;
        const uint32_t first = 0xF000 | (s << 10) | ((d >> 12) & 0x3FF);
        const uint32_t second = 0x9000 | (j1 << 13) | (j2 << 11) | ((d >> 1) & 0x7FF);
        // The first halfword must come first in memory, so it takes the low half of the
        // little-endian word.
        set32LE(buffer, (second << 16) | first);
    }
};

// Reaches a Thumb target through a pc-relative 32-bit offset, so it works at whatever address the
// image is loaded. It needs neither the next hop nor a reach check, and it overwrites ip, the
// scratch register the ARM calling convention leaves to such code.
class ARMtoThumb1BranchIslandAtom : public BranchIslandAtom {
public:
    ARMtoThumb1BranchIslandAtom(const char* name, const ka::Atom* next, TargetAndOffset fin)
        : BranchIslandAtom(name, next, fin, false, 2) {}
    uint64_t size() const override { return 16; }
    void copyRawContent(uint8_t buffer[]) const override {
        // The add at offset 4 reads pc as the island plus 12. For an island at 0x1000 and a Thumb
        // target at 0x2000 the word is 0xFF5, and 0x100C + 0xFF5 gives 0x2001; bx takes the low
        // bit as the switch to Thumb.
        uint32_t word = uint32_t(finalDestination() - finalAddress() - 12);
        if (_finalTarget.atom->isThumb())
            word |= 1;
        set32LE(buffer, 0xE59FC004);     // ldr ip, [pc, #4]
        set32LE(buffer + 4, 0xE08FC00C); // add ip, pc, ip
        set32LE(buffer + 8, 0xE12FFF1C); // bx ip
        set32LE(buffer + 12, word);
    }
};

// Loads pc with the absolute address in the second word. That address is fixed at link time, so
// this form suits only images that do not slide.
class NoPicARMtoThumbMBranchIslandAtom : public BranchIslandAtom {
public:
    NoPicARMtoThumbMBranchIslandAtom(const char* name, const ka::Atom* next, TargetAndOffset fin)
        : BranchIslandAtom(name, next, fin, false, 2) {}
    uint64_t size() const override { return 8; }
    void copyRawContent(uint8_t buffer[]) const override {
        uint32_t word = uint32_t(finalDestination());
        if (_finalTarget.atom->isThumb())
            word |= 1;
        set32LE(buffer, 0xE51FF004); // ldr pc, [pc, #-4]
        set32LE(buffer + 4, word);
    }
};

// The string comes from malloc. The island keeps the pointer and nothing here frees it.
char* allocatedName(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* allocatedName(const char* format, ...) {
    va_list list;
    va_start(list, format);
    char* result = NULL;
    if (vasprintf(&result, format, list) < 0)
        throwf("out of memory naming a branch island");
    va_end(list);
    return result;
}

} // namespace

// Below this size no islands are tried. The limits lie a little under the branch reaches: 32000000
// against 33554432 bytes for ARM, 16000000 against 16777216 for Thumb-2, and 4000000 against
// 4194304 for older Thumb.
uint64_t textSizeWhenMightNeedBranchIslands(const Options& opts, bool seenThumbBranch) {
    if (!hasThumbBranches(opts))
        KA_ASSERT_MSG(0, "0 && \"unexpected architecture\"");
    if (!seenThumbBranch)
        return 32000000;
    return thumb2Architecture(opts) ? 16000000 : 4000000;
}

// Each spacing is smaller than the matching size limit above and leaves a margin below the reach,
// since inserted islands push code further apart than the provisional offsets say.
uint64_t maxDistanceBetweenIslands(const Options& opts, bool seenThumbBranch) {
    if (!hasThumbBranches(opts))
        KA_ASSERT_MSG(0, "0 && \"unexpected architecture\"");
    if (!seenThumbBranch)
        return 0x1E00000;
    return thumb2Architecture(opts) ? 0xE00000 : 3500000;
}

// The target's mode, not the branch kind, selects the island class; kind is only checked to be a
// branch that can use islands.
ka::Atom* makeBranchIsland(const Options& opts, ka::Fixup::Kind kind, int islandRegion, const ka::Atom* nextTarget,
                           TargetAndOffset finalTarget) {
    char* name;
    // Region 0 gives foo.island and region 1 gives foo.island.2. With an offset of 8, region 1
    // gives foo_plus_8.island.1.
    if (finalTarget.offset == 0) {
        if (islandRegion == 0)
            name = allocatedName("%s.island", finalTarget.atom->name());
        else
            name = allocatedName("%s.island.%d", finalTarget.atom->name(), islandRegion + 1);
    } else {
        name = allocatedName("%s_plus_%d.island.%d", finalTarget.atom->name(), int32_t(finalTarget.offset),
                             islandRegion);
    }
    if (ka::islandBranch(kind) == ka::FixupKindProperties::kIslandNone)
        KA_ASSERT_MSG(0, "0 && \"unexpected branch kind\"");
    if (!finalTarget.atom->isThumb())
        return new ARMtoARMBranchIslandAtom(name, nextTarget, finalTarget);
    if (thumb2Architecture(opts))
        return new Thumb2toThumbBranchIslandAtom(name, nextTarget, finalTarget);
    if (opts.outputSlidable())
        return new ARMtoThumb1BranchIslandAtom(name, nextTarget, finalTarget);
    return new NoPicARMtoThumbMBranchIslandAtom(name, nextTarget, finalTarget);
}

// Works in four steps: lay out the atoms provisionally, choose insertion points, redirect far
// branches while creating islands, then rebuild the atom list. Distances in the later steps all
// come from the first layout, so the list must not change before the last step.
void doPass(const Options& opts, ka::Internal& state) {
    if (opts.outputKind() == Options::kObjectFile || !hasThumbBranches(opts))
        return;

    ka::Internal::FinalSection* textSection = NULL;
    for (ka::Internal::FinalSection* sect : state.sections)
        if (std::strcmp(sect->sectionName(), "__text") == 0)
            textSection = sect;
    if (textSection == NULL)
        return;
    std::vector<const ka::Atom*>& atoms = textSection->atoms;

    // Provisional offsets, and whether any Thumb branch lowers the reach.
    bool hasThumbBranches = false;
    uint64_t offset = 0;
    for (const ka::Atom* atom : atoms) {
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit)
            if (ka::islandBranch(fit->kind) == ka::FixupKindProperties::kIslandThumb)
                hasThumbBranches = true;
        offset = atom->alignment().alignOffset(offset);
        const_cast<ka::Atom*>(atom)->setSectionOffset(offset);
        offset += atom->size();
    }
    const uint64_t totalTextSize = offset;
    if (totalTextSize < textSizeWhenMightNeedBranchIslands(opts, hasThumbBranches))
        return;
    const uint64_t maxDistance = maxDistanceBetweenIslands(opts, hasThumbBranches);

    // Where islands may go: after an atom that nothing must follow directly.
    std::vector<const ka::Atom*> insertionPoints;
    insertionPoints.reserve(size_t(totalTextSize * 2 / maxDistance));
    uint64_t previousIslandEnd = 0;
    const ka::Atom* candidate = NULL;
    for (const ka::Atom* atom : atoms) {
        // This atom would end too far from the previous insertion point, so the islands go after
        // the last suitable atom before it. Without one, for example when the first atom alone
        // exceeds maxDistance, the link fails.
        if (atom->sectionOffset() + atom->size() - previousIslandEnd > maxDistance) {
            if (candidate == NULL)
                throwf("Unable to insert branch island. No insertion point available.");
            insertionPoints.push_back(candidate);
            previousIslandEnd = candidate->sectionOffset() + candidate->size();
            candidate = NULL;
        }
        // A follow-on fixup ties the next atom directly to this one, and an island between them
        // would break that.
        if (!atom->hasFixupsOfKind(ka::Fixup::kindFollowOn))
            candidate = atom;
    }
    if (candidate != NULL)
        insertionPoints.push_back(candidate);

    // One map per region lets branches to the same target and offset share an island.
    typedef std::map<TargetAndOffset, const ka::Atom*, TargetAndOffsetComparor> AtomToIsland;
    std::vector<AtomToIsland> regionsMap(insertionPoints.size());
    std::vector<std::vector<const ka::Atom*>> regionsIslands(insertionPoints.size());
    size_t islandCount = 0;
    const int regionCount = int(insertionPoints.size());

    for (const ka::Atom* atom : atoms) {
        const ka::Atom* target = NULL;
        ka::Fixup* fixupWithTarget = NULL;
        ka::Fixup* addendFixup = NULL;
        uint64_t addend = 0;
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            // Target and addend are gathered over a cluster and used at its branch fixup, so they
            // must come no later than that fixup. The reset keeps them from leaking into the next
            // cluster.
            if (fit->firstInCluster()) {
                target = NULL;
                fixupWithTarget = NULL;
                addendFixup = NULL;
                addend = 0;
            }
            switch (fit->binding) {
            case ka::Fixup::bindingsIndirectlyBound:
                KA_ASSERT(fit->u.bindingIndex < state.indirectBindingTable.size());
                target = state.indirectBindingTable[fit->u.bindingIndex];
                fixupWithTarget = fit;
                break;
            case ka::Fixup::bindingDirectlyBound:
            case ka::Fixup::bindingByContentBound:
                target = fit->u.target;
                fixupWithTarget = fit;
                break;
            default:
                break;
            }
            if (fit->kind == ka::Fixup::kindAddAddend) {
                addend = fit->u.addend;
                addendFixup = fit;
            }
            if (ka::islandBranch(fit->kind) == ka::FixupKindProperties::kIslandNone || target == NULL ||
                fixupWithTarget == NULL)
                continue;

            const int64_t srcAddr = int64_t(atom->sectionOffset() + fit->offsetInAtom);
            int64_t dstAddr;
            // Stubs lie outside this section and have no offset in it, so they are treated as
            // sitting at the end of the text.
            if (target->section().type() == ka::Section::typeStub)
                dstAddr = int64_t(totalTextSize);
            else
                dstAddr = int64_t(target->sectionOffset() + addend);
            const TargetAndOffset finalTargetAndOffset = {target, uint32_t(addend)};
            const int64_t displacement = dstAddr - srcAddr;
            const ka::Atom* nextTarget = target;
            bool rebound = false;
            // Links the chain from the target back towards the branch: a new island points at the
            // hop visited before it. An existing one already leads to the same final target and is
            // reused.
            auto visitRegion = [&](int i) {
                AtomToIsland& region = regionsMap[size_t(i)];
                auto pos = region.find(finalTargetAndOffset);
                if (pos == region.end()) {
                    ka::Atom* island = makeBranchIsland(opts, fit->kind, i, nextTarget, finalTargetAndOffset);
                    region[finalTargetAndOffset] = island;
                    regionsIslands[size_t(i)].push_back(island);
                    ++islandCount;
                    nextTarget = island;
                } else {
                    nextTarget = pos->second;
                }
                rebound = true;
            };
            // Regions are visited from the target's end, so the last one visited is nearest the
            // branch. With maxDistance 31457280, a branch from 1000000 to 70000000 crosses
            // 31457280 and 62914560: region 1 gets an island to the target, region 0 one to region
            // 1, and the branch goes to region 0.
            if (displacement > int64_t(maxDistance)) {
                for (int i = regionCount - 1; i >= 0; --i) {
                    const int64_t boundary = int64_t(i + 1) * int64_t(maxDistance);
                    if (srcAddr < boundary && boundary <= dstAddr)
                        visitRegion(i);
                }
            } else if (displacement < -int64_t(maxDistance)) {
                // Backward branches count upwards for the same reason, as here the target lies at
                // the low end.
                for (int i = 0; i < regionCount; ++i) {
                    const int64_t boundary = int64_t(i + 1) * int64_t(maxDistance);
                    if (dstAddr <= boundary && boundary < srcAddr)
                        visitRegion(i);
                }
            }
            if (!rebound)
                continue;
            // An indirect binding must become direct for u.target to be used. The shared table
            // entry stays as it is, since other fixups may refer to it.
            fixupWithTarget->binding = ka::Fixup::bindingDirectlyBound;
            fixupWithTarget->u.target = nextTarget;
            // The island carries the offset already: the branch aims at the island itself.
            if (addendFixup != NULL)
                addendFixup->u.addend = 0;
        }
    }

    if (islandCount == 0)
        return;

    std::vector<const ka::Atom*> newAtomList;
    newAtomList.reserve(atoms.size() + islandCount);
    size_t regionIndex = 0;
    for (const ka::Atom* atom : atoms) {
        newAtomList.push_back(atom);
        // Insertion points were collected in atom order, so one running index is enough. A region
        // without islands adds nothing but still advances it.
        if (regionIndex < insertionPoints.size() && atom == insertionPoints[regionIndex]) {
            newAtomList.insert(newAtomList.end(), regionsIslands[regionIndex].begin(),
                               regionsIslands[regionIndex].end());
            ++regionIndex;
        }
    }
    // Replaces the section's own list, since atoms is a reference to it. The offsets set earlier
    // do not count the islands.
    atoms.swap(newAtomList);
}

} // namespace branch_island
} // namespace passes
} // namespace ka
