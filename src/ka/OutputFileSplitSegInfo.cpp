// Split-segment entries: the places in __TEXT of a shared-region image whose
// stored value depends on the distance to another segment, which the loader
// adjusts when it moves the segments apart.
#include <cstring>

#include "FixupKinds.h"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// Walks the fixups of the atoms in visible __TEXT sections and appends to _splitSegInfos an entry
// for each place that depends on another segment. For each fixup it first replays the address
// arithmetic into target, accumulator and hadSubtract, then lets the splitSeg property of the
// fixup's kind decide whether an entry is due. That order matters, because one fixup may both set
// the target and store it. The arithmetic reads final addresses, so atoms must have been placed
// before the call. Output that is not eligible for the shared region gets no entries.
void OutputFile::makeSplitSegInfo(ka::Internal& state) {
    if (!_options.sharedRegionEligible())
        return;
    const bool objectFile = _options.outputKind() == Options::kObjectFile;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden() || std::strcmp(sect->segmentName(), "__TEXT") != 0)
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            const ka::Atom* target = NULL;
            uint64_t accumulator = 0; // wraps, as the fixups' own arithmetic does
            bool hadSubtract = false;
            for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                if (fit->firstInCluster())
                    target = NULL;
                if (fixupSetsTarget(fit->kind, objectFile)) {
                    target = boundAtom(state, fit);
                    KA_ASSERT(target != NULL);
                    accumulator = target->finalAddress();
                    // Bit 0 of a code address marks Thumb code, so the value matches the pointer
                    // that would be stored.
                    if (target->isThumb())
                        accumulator |= 1;
                }
                const uint64_t location = atom->finalAddress() + fit->offsetInAtom;
                // Reads target at the time of the call. A kind that can make an entry therefore
                // needs a target set earlier in its own cluster, or by the fixup itself.
                auto targetOutsideText = [&]() {
                    KA_ASSERT(target != NULL);
                    return std::strcmp(target->section().segmentName(), "__TEXT") != 0;
                };
                switch (fit->kind) {
                case ka::Fixup::kindSubtractTargetAddress: {
                    // The subtracted atom goes into a separate variable: the segment test below
                    // must go on looking at the atom being pointed to.
                    const ka::Atom* minusTarget = boundAtom(state, fit);
                    KA_ASSERT(minusTarget != NULL);
                    accumulator -= minusTarget->finalAddress();
                    hadSubtract = true;
                    break;
                }
                case ka::Fixup::kindAddAddend:
                case ka::Fixup::kindSubtractAddend:
                    accumulator += uint64_t(addendStep(*fit));
                    break;
                // An image offset is already a distance from the start of the image, so it counts
                // as a difference although no subtract fixup comes before it.
                case ka::Fixup::kindSetTargetImageOffset:
                    target = boundAtom(state, fit);
                    KA_ASSERT(target != NULL);
                    accumulator = target->finalAddress();
                    hadSubtract = true;
                    break;
                default:
                    break;
                }
                switch (fixupKind(fit->kind).splitSeg) {
                case FixupKindProperties::kSplitSegNone:
                    break;
                case FixupKindProperties::kSplitSegAlways:
                    if (targetOutsideText())
                        _splitSegInfos.push_back(SplitSegInfoEntry{location, fit->kind, 0});
                    break;
                // The entry also carries bits 12 to 15 of the value: 0x12345678 gives 5. Moving a
                // segment by whole 4 KB pages can carry out of these bits into the high half,
                // which the high half alone does not show.
                case FixupKindProperties::kSplitSegHigh16:
                    if (targetOutsideText())
                        _splitSegInfos.push_back(SplitSegInfoEntry{
                            location, fit->kind, uint32_t(accumulator >> 12) & 0xF});
                    break;
                // Kinds that can also store a plain address make an entry only when a difference
                // was computed.
                case FixupKindProperties::kSplitSegAfterDifference:
                    if (hadSubtract && targetOutsideText())
                        _splitSegInfos.push_back(SplitSegInfoEntry{location, fit->kind, 0});
                    break;
                }
            }
        }
    }
}

} // namespace tool
} // namespace ka
