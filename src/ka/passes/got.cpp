// The GOT pass: a load through the global offset table whose target's address
// the link fixes becomes an address computation (movq becomes leaq); every
// other GOT use goes through one pointer per target in __DATA,__got (8 bytes on
// x86_64; a 32-bit target gets 4-byte pointers, the slot size its loader and
// indirect symbol table assume for non-lazy pointer sections).
#include "got.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Architectures.h"
#include "FixupKinds.h"
#include "MachOConstants.hpp"
#include "Options.h"
#include "atom_walk.h"
#include "handoff_checks.h"
#include "handoff_rules.h"
#include "ka.h"
#include "pointer_entry.h"
#include "weak_import.h"

namespace ka {
namespace passes {
namespace got {

class GOTEntryAtom : public PointerEntryAtom {
public:
    GOTEntryAtom(ka::Internal& internal, const ka::Atom* target, bool weakImport, bool pointer32)
        : PointerEntryAtom(_s_section, internal, target, weakImport, pointer32) {}

    static ka::Section _s_section;
};

ka::Section GOTEntryAtom::_s_section("__DATA", "__got", ka::Section::typeNonLazyPointer);

bool gotFixup(const Options& opts, ka::Internal& internal, const ka::Atom* targetOfGOT, const ka::Fixup* fixup,
              bool* optimizable) {
    if (!isGOTUse(fixup->kind))
        return false;
    // Only a load may become an address computation; an access always goes
    // through a pointer.
    *optimizable = fixupKind(fixup->kind).gotUse == FixupKindProperties::kGotLoad;
    if (!*optimizable || targetOfGOT == NULL)
        return true;
    // A target outside the image must be reached through a pointer.
    if (targetOfGOT->definition() == ka::Atom::definitionProxy)
        *optimizable = false;
    // Huge zero-fill data may lie beyond the reach of a 32-bit displacement.
    if (internal.usingHugeSections && targetOfGOT->size() > 1024 * 1024 &&
        (targetOfGOT->section().type() == ka::Section::typeZeroFill ||
         targetOfGOT->section().type() == ka::Section::typeTentativeDefs))
        *optimizable = false;
    if (targetOfGOT->scope() == ka::Atom::scopeGlobal) {
        // A weak definition may be overridden at load time.
        if (targetOfGOT->definition() == ka::Atom::definitionRegular &&
            targetOfGOT->combine() == ka::Atom::combineByName) {
            switch (opts.outputKind()) {
            case Options::kDynamicExecutable:
            case Options::kDynamicLibrary:
            case Options::kBundle:
            case Options::kKernelExtension:
                *optimizable = false;
                break;
            default:
                break;
            }
        }
        if (opts.interposable(targetOfGOT->name()))
            *optimizable = false;
        if (targetOfGOT->contentType() == ka::Atom::typeResolver)
            *optimizable = false;
        if (opts.nameSpace() != Options::kTwoLevelNameSpace)
            *optimizable = false;
    } else if (targetOfGOT->scope() == ka::Atom::scopeLinkageUnit && opts.sharedRegionEligible()) {
        // Shared-region images may have their other segments moved apart.
        const char* segName = targetOfGOT->section().segmentName();
        if (std::strcmp(segName, "__TEXT") != 0 && std::strcmp(segName, "__DATA") != 0)
            *optimizable = false;
    }
    return true;
}

namespace {

const ka::Atom* boundTarget(const ka::Internal& internal, const ka::Fixup* fit) {
    if (fit->binding == ka::Fixup::bindingDirectlyBound)
        return fit->u.target;
    KA_ASSERT(fit->u.bindingIndex < internal.indirectBindingTable.size());
    return internal.indirectBindingTable[fit->u.bindingIndex];
}

bool boundDirectlyOrIndirectly(const ka::Fixup* fit) {
    return fit->binding == ka::Fixup::bindingDirectlyBound || fit->binding == ka::Fixup::bindingsIndirectlyBound;
}

} // namespace

void doPass(const Options& opts, ka::Internal& internal) {
    if (opts.outputKind() == Options::kObjectFile)
        return;

    // Targets in the order their first GOT use was found, so the entries
    // are created in an order that does not depend on memory addresses.
    std::vector<const ka::Atom*> entryTargets;
    std::unordered_map<const ka::Atom*, bool> weakImportMap;
    std::unordered_map<const ka::Atom*, const ka::Atom*> gotMap;
    std::vector<const ka::Atom*> atomsReferencingGOT;
    atomsReferencingGOT.reserve(128);
    std::unordered_set<const ka::Atom*> listed;

    // Find GOT uses; turn the loads that need no pointer into LEAs at once.
    // An atom whose reader found no GOT use is passed over; when no atom the
    // resolver walked has a GOT use, only the passes' atoms are looked at.
    const bool resolvedAtomsUseGOT = internal.anyNotedFixupKind(isGOTUse);
    for (ka::Internal::FinalSection* sect : internal.sections) {
        auto mayUseGOT = [&](const ka::Atom* atom) {
            if (!atom->fixupsWithoutGOTUse() && (resolvedAtomsUseGOT || !atom->fixupKindsNoted()))
                return true;
            KA_CHECK_SKIPPED_FIXUPS(atom->fixupsWithoutGOTUse() ? "fixupsWithoutGOTUse is set"
                                                                : "notedFixupKinds has no GOT use",
                                    *atom, "has a GOT use", [](const ka::Fixup& f) { return isGOTUse(f.kind); });
            return false;
        };
        forEachAtomFixups(sect->atoms, mayUseGOT, [&](const ka::Atom* atom, ka::Fixup* begin, ka::Fixup* end) {
            // The fixup that names the cluster's target; the target is looked
            // up only at a GOT use, which few fixups are.
            const ka::Fixup* targetSetter = NULL;
            for (ka::Fixup* fit = begin; fit != end; ++fit) {
                if (fit->firstInCluster())
                    targetSetter = NULL;
                if (boundDirectlyOrIndirectly(fit))
                    targetSetter = fit;
                if (!isGOTUse(fit->kind))
                    continue;
                const ka::Atom* targetOfGOT = targetSetter != NULL ? boundTarget(internal, targetSetter) : NULL;
                const bool targetIsWeakImport = targetSetter != NULL && targetSetter->weakImport;
                bool optimizable;
                if (!gotFixup(opts, internal, targetOfGOT, fit, &optimizable))
                    continue;
                // A cluster that names no target has nothing to point at.
                if (targetOfGOT == NULL)
                    continue;
                if (optimizable) {
                    KA_ASSERT(boundDirectlyOrIndirectly(fit));
                    fit->binding = ka::Fixup::bindingDirectlyBound;
                    fit->u.target = targetOfGOT;
                    fit->kind = fixupKind(fit->kind).addressForm;
                    continue;
                }
                if (listed.insert(atom).second)
                    atomsReferencingGOT.push_back(atom);
                auto pos = weakImportMap.find(targetOfGOT);
                if (pos == weakImportMap.end()) {
                    entryTargets.push_back(targetOfGOT);
                    weakImportMap[targetOfGOT] = targetIsWeakImport;
                } else {
                    pos->second = reconcileWeakImport(opts, *targetOfGOT, pos->second, targetIsWeakImport);
                }
            }
        });
    }

    // One pointer per target.
    const ArchitectureInfo* arch = archInfoForCpuType(opts.architecture());
    const bool pointer32 = (arch == NULL || arch->pointerSize == 4);
    for (const ka::Atom* target : entryTargets)
        gotMap[target] = new GOTEntryAtom(internal, target, weakImportMap[target], pointer32);

    // Point the remaining uses at their entries.
    for (const ka::Atom* atom : atomsReferencingGOT) {
        const ka::Atom* targetOfGOT = NULL;
        ka::Fixup* fixupThatSetsTarget = NULL;
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            if (fit->firstInCluster()) {
                targetOfGOT = NULL;
                fixupThatSetsTarget = NULL;
            }
            if (boundDirectlyOrIndirectly(fit)) {
                targetOfGOT = boundTarget(internal, fit);
                fixupThatSetsTarget = fit;
            }
            bool optimizable;
            if (!gotFixup(opts, internal, targetOfGOT, fit, &optimizable) || optimizable)
                continue;
            if (targetOfGOT == NULL)
                continue;
            auto pos = gotMap.find(targetOfGOT);
            KA_ASSERT(pos != gotMap.end());
            KA_ASSERT(fixupThatSetsTarget != NULL && boundDirectlyOrIndirectly(fixupThatSetsTarget));
            fixupThatSetsTarget->binding = ka::Fixup::bindingDirectlyBound;
            fixupThatSetsTarget->u.target = pos->second;
        }
    }

    // Pointer sections are ordered by name (equal names keep their order).
    sortSectionAtomsByName(internal, ka::Section::typeNonLazyPointer);
}

} // namespace got
} // namespace passes
} // namespace ka
