// The huge-section pass: in an x86_64 image of more than 2 GiB, zero-fill
// atoms over 1 MiB move to their own section, __DATA,__huge, laid out after
// the rest of the data so that 32-bit displacements still reach the rest.
#include "huge.h"

#include <vector>

#include "Architectures.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace huge {

void doPass(const Options& opts, ka::Internal& state) {
    if (opts.outputKind() == Options::kObjectFile)
        return;
    // Only an image of 64-bit pointers grows past 2 GiB.
    const ArchitectureInfo* arch = archInfoForCpuType(opts.architecture());
    if (arch == NULL || arch->pointerSize != 8)
        return;

    state.usingHugeSections = false;
    uint64_t totalSize = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typePageZero || sect->type() == ka::Section::typeStack)
            continue;
        // The total is tested after each atom is counted, so an image that
        // passes 2 GiB with its very last atom still gets the huge section.
        for (const ka::Atom* atom : sect->atoms) {
            totalSize += atom->size();
            if (totalSize > 0x7FFFFFFF && !sect->isHidden()) {
                state.usingHugeSections = true;
                break;
            }
        }
        if (state.usingHugeSections)
            break;
    }
    if (!state.usingHugeSections)
        return;

    // The identity lives as long as the link state that refers to it.
    static const ka::Section* hugeSection = new ka::Section("__DATA", "__huge", ka::Section::typeZeroFill);
    ka::Internal::FinalSection* hugeFinalSection = state.getFinalSection(*hugeSection);

    const std::vector<ka::Internal::FinalSection*> sections = state.sections;
    for (ka::Internal::FinalSection* sect : sections) {
        if (sect == hugeFinalSection || sect->type() != ka::Section::typeZeroFill)
            continue;
        std::vector<const ka::Atom*> kept;
        kept.reserve(sect->atoms.size());
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->size() > 1024 * 1024)
                hugeFinalSection->atoms.push_back(atom);
            else
                kept.push_back(atom);
        }
        sect->atoms.swap(kept);
    }
}

} // namespace huge
} // namespace passes
} // namespace ka
