// The section relocations of relocatable output: what a later link needs to
// finish each stored address.
#include "LinkEditInfoBuilder.hpp"
#include "LinkEditRelocations.hpp"

namespace ka {
namespace tool {

bool LinkEditInfoBuilder::useExternalSectionReloc(const ka::Atom* atom, const ka::Atom* target,
                                                  const ka::Fixup* fixupWithTarget) const {
    const int32_t arch = _options.architecture();
    if (relocationsNameSymbols()) // every symbol the table names is referenced by name
        return target->symbolTableInclusion() != ka::Atom::symbolTableNotIn;
    // A call into the other instruction set names its target, when the
    // target has a name in the table; one without (an anonymous or "L"
    // label) keeps the section-based relocation the input had.
    if (hasThumbBranches() && atom->isThumb() != target->isThumb() &&
        (fixupWithTarget->kind == ka::Fixup::kindStoreTargetAddressARMBranch24 ||
         fixupWithTarget->kind == ka::Fixup::kindStoreTargetAddressThumbBranch22) &&
        target->symbolTableInclusion() != ka::Atom::symbolTableNotIn)
        return true;
    if (arch == CPU_TYPE_I386 && target->contentType() == ka::Atom::typeTLV)
        return true;
    KA_ASSERT(target != NULL);
    if (target->definition() == ka::Atom::definitionProxy)
        return true;
    if (target->definition() == ka::Atom::definitionTentative && !_options.makeTentativeDefinitionsReal())
        return true;
    return isGlobalWeakDefinition(target);
}

void LinkEditInfoBuilder::addSectionRelocs(const Cluster& c) {
    if (c.sect->isHidden())
        return;
    switch (c.sect->type()) {
    case ka::Section::typeCFI:
        if (_options.noEHLabels())
            return;
        break;
    case ka::Section::typeTentativeDefs:
    case ka::Section::typeNonLazyPointer:
        return;
    default:
        break;
    }
    KA_ASSERT(c.target != NULL);
    KA_ASSERT(c.fixupWithTarget != NULL);
    const bool toExternal = useExternalSectionReloc(c.atom, c.target, c.fixupWithTarget);
    const bool fromExternal =
        c.minusTarget != NULL && useExternalSectionReloc(c.atom, c.minusTarget, c.fixupWithMinusTarget);
    const ka::Fixup::Kind storeKind = c.fixupWithStore->kind;
    if (relocationsNameSymbols()) {
        if (toExternal) {
            c.fixupWithTarget->contentAddendOnly = true;
            c.fixupWithStore->contentAddendOnly = true;
        }
        if (fromExternal)
            c.fixupWithMinusTarget->contentAddendOnly = true;
    } else if (toExternal) {
        if (_options.architecture() == CPU_TYPE_I386 && storeKind == ka::Fixup::kindStoreX86PCRel32TLVLoad) {
            c.fixupWithTarget->contentAddendOnly = true;
            c.fixupWithStore->contentAddendOnly = true;
        } else if (isPcRelStore(storeKind)) {
            c.fixupWithTarget->contentDeltaToAddendOnly = true;
            c.fixupWithStore->contentDeltaToAddendOnly = true;
        } else if (c.minusTarget == NULL) {
            c.fixupWithTarget->contentAddendOnly = true;
            c.fixupWithStore->contentAddendOnly = true;
        }
    }
    _writer._sectionsRelocationsAtom->addSectionReloc(c.sect, storeKind, c.atom, c.fixupWithStore->offsetInAtom,
                                                      toExternal, fromExternal, c.target, c.targetAddend,
                                                      c.minusTarget, c.minusTargetAddend);
}

} // namespace tool
} // namespace ka
