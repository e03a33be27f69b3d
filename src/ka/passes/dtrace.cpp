#include "dtrace.h"

#include "FixupKinds.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace dtrace {

void doPass(const Options& opts, ka::Internal& state) {
    if (opts.outputKind() == Options::kObjectFile)
        return;
    // The DTrace pass is not built yet: a probe site would lose its probe
    // without the DOF section that describes it.
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() != ka::Section::typeCode)
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                if (fixupKindHas(fit->kind, FixupKindProperties::kDtrace) &&
                    fit->kind != ka::Fixup::kindDtraceExtraInfo)
                    throwf("DTrace probe sites need the DTrace pass, which is not built yet: probe site in %s",
                           atom->name());
            }
        }
    }
}

} // namespace dtrace
} // namespace passes
} // namespace ka
