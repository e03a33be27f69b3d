// The walk of a pass over the atoms of a section and their fixups. In a large
// link the atoms and fixups do not stay in the cache from one pass to the
// next, and a walk that asks for each atom only when it reaches it spends
// most of its time waiting on memory. This one asks for an atom's object a
// few atoms ahead and for its fixups a few atoms ahead of their turn, so that
// the loads overlap.
#ifndef KA_PASSES_ATOM_WALK_H
#define KA_PASSES_ATOM_WALK_H

#include <cstddef>
#include <vector>

#include "ka.h"

namespace ka {
namespace passes {

// Calls fn(atom, fixupsBegin, fixupsEnd) for every atom of `atoms` for which
// wanted(atom) holds, in order. `wanted` is asked before the atom's fixups
// are looked up, so a pass that can tell from the atom alone that it has
// nothing to do there need not reach them. `fn` may change fixups but must
// not add atoms to `atoms`.
template <typename Wanted, typename Fn>
inline void forEachAtomFixups(const std::vector<const ka::Atom*>& atoms, Wanted&& wanted, Fn&& fn) {
    // How far ahead the fixups are asked for; the atoms, whose objects tell
    // where their fixups are, twice as far.
    constexpr size_t kFixupsAhead = 4;
    constexpr size_t kAtomsAhead = 2 * kFixupsAhead;
    struct Range {
        ka::Fixup* begin;
        ka::Fixup* end;
        bool wanted;
    };
    Range ahead[kFixupsAhead];
    const size_t count = atoms.size();
    const ka::Atom* const* list = atoms.data();
    auto prefetchAtom = [&](size_t i) {
        const char* object = reinterpret_cast<const char*>(list[i]);
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
    };
    auto locateFixups = [&](size_t i) {
        Range& range = ahead[i % kFixupsAhead];
        range.wanted = wanted(list[i]);
        if (!range.wanted)
            return;
        range.begin = list[i]->fixupsBegin();
        range.end = list[i]->fixupsEnd();
        if (range.begin != range.end) {
            __builtin_prefetch(range.begin);
            if (range.end - range.begin > 4)
                __builtin_prefetch(range.begin + 4);
        }
    };
    for (size_t i = 0; i < count && i < kAtomsAhead; ++i)
        prefetchAtom(i);
    for (size_t i = 0; i < count && i < kFixupsAhead; ++i)
        locateFixups(i);
    for (size_t i = 0; i < count; ++i) {
        const Range range = ahead[i % kFixupsAhead];
        if (i + kAtomsAhead < count)
            prefetchAtom(i + kAtomsAhead);
        if (i + kFixupsAhead < count)
            locateFixups(i + kFixupsAhead);
        if (range.wanted)
            fn(list[i], range.begin, range.end);
    }
}

// The same for every atom of `atoms`.
template <typename Fn>
inline void forEachAtomFixups(const std::vector<const ka::Atom*>& atoms, Fn&& fn) {
    forEachAtomFixups(atoms, [](const ka::Atom*) { return true; }, fn);
}

} // namespace passes
} // namespace ka

#endif
