// Checks of the facts that earlier steps of the link leave for the passes
// (the hand-off table beside the pass sequence in ka.cpp). A pass that skips
// work because of a fact states, where it skips, what the full walk would
// have found there. Built with KA_CHECK_HANDOFFS (build/ka, the linker
// library kalink that the tests and the fuzz targets link, and the whole
// sanitizer build in build-san/; not build/release/ka), the check walks what
// was skipped and ends the link through __assert_rtn when the fact was wrong;
// otherwise the checks compile to nothing and the skipped atoms are never
// reached.
#ifndef KA_PASSES_HANDOFF_CHECKS_H
#define KA_PASSES_HANDOFF_CHECKS_H

#include "Diagnostics.h"
#include "ka.h"

#ifdef KA_CHECK_HANDOFFS

namespace ka {
namespace passes {

// Ends the link: `fact` let a pass skip `atom`, which `what` (at `fixup`, if
// one is named).
[[noreturn]] inline void reportWrongHandoff(const char* function, const char* file, int line, const char* fact,
                                            const ka::Atom& atom, const char* what, const ka::Fixup* fixup) {
    const char* name = atom.name() != NULL ? atom.name() : "<anonymous>";
    const char* text = fixup != NULL
                           ? formatNew("wrong hand-off: %s, but %s %s (fixup at offset %u, kind %u)", fact, name,
                                       what, unsigned(fixup->offsetInAtom), unsigned(fixup->kind))
                           : formatNew("wrong hand-off: %s, but %s %s", fact, name, what);
    __assert_rtn(function, file, line, text);
}

// The first fixup of `atom` for which found(fixup) holds, or NULL.
template <typename Found>
const ka::Fixup* findFixup(const ka::Atom& atom, Found&& found) {
    for (const ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit) {
        if (found(*fit))
            return fit;
    }
    return NULL;
}

} // namespace passes
} // namespace ka

// `atom`, passed over because of `fact`, has no fixup for which the
// predicate (the last argument, taking a const ka::Fixup&) holds; `what`
// says what such a fixup would be.
#define KA_CHECK_SKIPPED_FIXUPS(fact, atom, what, ...)                                                            \
    do {                                                                                                          \
        if (const ka::Fixup* found_ = ka::passes::findFixup((atom), __VA_ARGS__))                                 \
            ka::passes::reportWrongHandoff(__func__, __FILE__, __LINE__, (fact), (atom), (what), found_);         \
    } while (0)
// The same for every atom of the link state `state`.
#define KA_CHECK_SKIPPED_LINK_FIXUPS(fact, state, what, ...)                                                      \
    do {                                                                                                          \
        for (const ka::Internal::FinalSection* sect_ : (state).sections) {                                        \
            for (const ka::Atom* atom_ : sect_->atoms)                                                            \
                KA_CHECK_SKIPPED_FIXUPS(fact, *atom_, what, __VA_ARGS__);                                         \
        }                                                                                                         \
    } while (0)
// `atom`, passed over because of `fact`, is as `holds` says.
#define KA_CHECK_SKIPPED_ATOM(holds, fact, atom, what)                                                            \
    do {                                                                                                          \
        if (!(holds))                                                                                             \
            ka::passes::reportWrongHandoff(__func__, __FILE__, __LINE__, (fact), (atom), (what), NULL);           \
    } while (0)

#else

#define KA_CHECK_SKIPPED_FIXUPS(fact, atom, what, ...) ((void)0)
#define KA_CHECK_SKIPPED_LINK_FIXUPS(fact, state, what, ...) ((void)0)
#define KA_CHECK_SKIPPED_ATOM(holds, fact, atom, what) ((void)0)

#endif

#endif
