// What the loader or a later link needs to finish each stored address: the
// walk over every fixup cluster, rebase, bind, weak-bind and lazy-bind
// records for images with compressed loader information, local and external
// relocations for the others (the section relocations of relocatable output
// are in OutputFileSectionRelocs.cpp). Also the text-relocation policy and
// the refusal of loader writes in __LINKEDIT.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "LinkEditInfoBuilder.hpp"
#include "LinkEditRelocations.hpp"

namespace ka {
namespace tool {
namespace {

const uint8_t kBindTypePointer = 1;
const uint8_t kBindTypeTextAbsolute32 = 2;
const uint8_t kBindTypeOverrideOfWeakDef = 0;
const uint8_t kBindFlagWeakImport = 1;
const uint8_t kBindFlagNonWeakDefinition = 8;

const ka::dylib::File* dylibOf(const ka::Atom* atom) { return LinkEditInfoBuilder::dylibOfFile(atom->file()); }

// The dylib named in messages about a proxy; an allowed undefined name has none.
const char* dylibPathOf(const ka::Atom* proxy) {
    const ka::dylib::File* dylib = dylibOf(proxy);
    return dylib != NULL ? dylib->path() : "(no dylib: symbol looked up at run time)";
}

// The option that let an undefined name through as a proxy of no dylib
// (under the error treatment only -U does).
const char* undefinedAllowedBy(const Options& options) {
    switch (options.undefinedTreatment()) {
    case Options::kUndefinedDynamicLookup:
        return "-undefined dynamic_lookup";
    case Options::kUndefinedWarning:
        return "-undefined warning";
    case Options::kUndefinedSuppress:
        return "-undefined suppress";
    case Options::kUndefinedError:
        break;
    }
    return "-U";
}

bool isInText(const ka::Internal::FinalSection* sect) { return std::strcmp(sect->segmentName(), "__TEXT") == 0; }

// The sections whose references to weak symbols are expected to be direct.
bool sectionMayReferenceWeakDirectly(const ka::Atom* atom) {
    switch (atom->section().type()) {
    case ka::Section::typeCFI:
    case ka::Section::typeDtraceDOF:
    case ka::Section::typeUnwindInfo:
        return true;
    default:
        return false;
    }
}

bool hasObjcClassPrefix(const char* name) { return std::strncmp(name, ".objc_class_", 12) == 0; }

} // namespace

bool LinkEditInfoBuilder::isPcRelStore(ka::Fixup::Kind kind) const {
    const FixupKindProperties& k = fixupKind(kind);
    if (k.has(FixupKindProperties::kKextCallSite) && _options.outputKind() == Options::kKernelExtension)
        return false;
    return k.has(FixupKindProperties::kPcRelative);
}

bool LinkEditInfoBuilder::setsTarget(ka::Fixup::Kind kind) const {
    return fixupSetsTarget(kind, _options.outputKind() == Options::kObjectFile);
}

void LinkEditInfoBuilder::readSlotFacts(bool pointersMayRebase, bool classicPointersNeedNothing) {
    if (_writer._linkEditWalkWithoutSlotFacts)
        return;
    const std::vector<const ka::Atom*>& table = _state.indirectBindingTable;
    _slotFacts.resize(table.size());
    for (size_t slot = 0; slot < table.size(); ++slot) {
        const ka::Atom* atom = table[slot];
        if (atom == NULL)
            continue;
        uint8_t facts = uint8_t(kKnown | (isProxy(atom) ? kProxy : 0) |
                                (isGlobalWeakDefinition(atom) ? kGlobalWeakDefinition : 0));
        if (pointersMayRebase && rebasesOnly(atom))
            facts |= kRebasesOnly;
        if (classicPointersNeedNothing && classicPointerNeedsNothing(atom, kFromOtherAtoms | kFromItself))
            facts |= kClassicNeedsNothing;
        _slotFacts[slot] = facts;
    }
}

void LinkEditInfoBuilder::generate() {
    const bool slidable = _options.outputSlidable();
    readSlotFacts(_compressed && !_objectFile && !_staticImage && slidable, !_compressed && !_objectFile && !slidable);
    for (ka::Internal::FinalSection* sect : _state.sections)
        walkSection(sectionFacts(sect));
    refuseLinkEditWrites();
}

LinkEditInfoBuilder::SectionFacts LinkEditInfoBuilder::sectionFacts(ka::Internal::FinalSection* sect) const {
    SectionFacts s;
    s.sect = sect;
    s.inText = isInText(sect);
    s.objc1ClassRefs = sect->type() == ka::Section::typeCStringPointer &&
                       std::strcmp(sect->segmentName(), "__OBJC") == 0 &&
                       std::strcmp(sect->sectionName(), "__cls_refs") == 0;
    s.initializersOrTerminators = sect->type() == ka::Section::typeInitializerPointers ||
                                  sect->type() == ka::Section::typeTerminatorPointers;
    s.linkEdit = OutputFile::isObjectSectionInLinkEdit(sect);
    // What the loader is given for each location of these sections is kept,
    // so they take no fast path.
    const bool kept = s.initializersOrTerminators || s.linkEdit;
    // Whether a pointer stored in this section needs nothing but a rebase
    // when its target is an atom of this image that no one binds.
    s.pointerRebases = _compressed && !_objectFile && !_staticImage && _options.outputSlidable() && !kept &&
                       !s.inText && !sect->isHidden();
    s.classicPointers = !_compressed && !_objectFile && !_options.outputSlidable() && !kept && !sect->isHidden() &&
                        sect->type() != ka::Section::typeNonLazyPointer;
    return s;
}

// A definition that overrides a dylib's weak definition.
void LinkEditInfoBuilder::noteWeakOverride(const ka::Atom* atom) {
    if (atom->scope() != ka::Atom::scopeGlobal || !atom->overridesDylibsWeakDef())
        return;
    if (_compressed) {
        const uint8_t flags = atom->combine() == ka::Atom::combineNever ? kBindFlagNonWeakDefinition : 0;
        _writer._weakBindingInfo.push_back(
            OutputFile::BindingInfo{kBindTypeOverrideOfWeakDef, flags, 0, atom->name(), atom->finalAddress(), 0});
    }
    _writer._overridesWeakExternalSymbols = true;
    if (_options.warnWeakExports())
        warning("overrides weak external symbol: %s", atom->name());
}

// The atoms of a section in order, and the fixups of each in cluster order:
// each cluster that stores an address is finished when its last fixup is
// read.
void LinkEditInfoBuilder::walkSection(const SectionFacts& s) {
    const bool objectFile = _objectFile;
    for (const ka::Atom* atom : s.sect->atoms) {
        noteWeakOverride(atom);
        Cluster c = {};
        c.sect = s.sect;
        c.inText = s.inText;
        c.linkEdit = s.linkEdit;
        c.atom = atom;
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            // The common cluster: one fixup that stores a pc-relative
            // displacement to a place in this image. It needs what the
            // general path below does for it, and nothing else.
            const uint8_t facts = targetFacts(fit);
            if (fit->clusterSize == ka::Fixup::cluster1of1 && kindHas(fit->kind, kPcRelTargetStore) && !objectFile &&
                !targetHas(fit, facts, kProxy, isProxy)) {
                const bool weak = targetHas(fit, facts, kGlobalWeakDefinition, isGlobalWeakDefinition);
                pcRelToImage(s.sect, atom, weak ? boundAtom(_state, fit) : NULL, weak);
                continue;
            }
            const bool onePointer = fit->clusterSize == ka::Fixup::cluster1of1 &&
                                    (fit->kind == ka::Fixup::kindStoreTargetAddressLittleEndian64 ||
                                     fit->kind == ka::Fixup::kindStoreTargetAddressLittleEndian32);
            // The next most common: one fixup that stores the address of a
            // place in this image into data of a slidable image with
            // compressed loader information, which the loader rebases.
            if (onePointer && s.pointerRebases &&
                targetHas(fit, facts, kRebasesOnly, [&](const ka::Atom* t) { return rebasesOnly(t); })) {
                _writer._rebaseInfo.push_back(
                    OutputFile::RebaseInfo{kBindTypePointer, atom->finalAddress() + fit->offsetInAtom});
                continue;
            }
            // The same pointer in an image without compressed loader
            // information that does not slide: when its target is defined
            // here and gets no external relocation, it needs no relocation
            // at all.
            if (onePointer && s.classicPointers &&
                targetHas(fit, facts, kClassicNeedsNothing, [&](const ka::Atom* target) {
                    return classicPointerNeedsNothing(target, classicHolder(atom, target));
                })) {
                KA_ASSERT_MSG(_writer._localRelocsAtom != NULL, "_localRelocsAtom != NULL");
                continue;
            }
            if (fit->firstInCluster()) {
                c.fixupWithTarget = NULL;
                c.fixupWithMinusTarget = NULL;
                c.fixupWithStore = NULL;
                c.target = NULL;
                c.minusTarget = NULL;
                c.targetAddend = 0;
                c.minusTargetAddend = 0;
            }
            if (kindHas(fit->kind, kSetsTarget)) {
                c.target = boundAtom(_state, fit);
                KA_ASSERT(c.target != NULL);
                c.fixupWithTarget = fit;
            }
            switch (fit->kind) {
            case ka::Fixup::kindSubtractTargetAddress:
                c.minusTarget = boundAtom(_state, fit);
                KA_ASSERT(c.minusTarget != NULL);
                c.fixupWithMinusTarget = fit;
                break;
            case ka::Fixup::kindAddAddend:
                c.targetAddend = fit->u.addend;
                break;
            case ka::Fixup::kindSubtractAddend:
                c.minusTargetAddend = fit->u.addend;
                break;
            default:
                break;
            }
            if (kindHas(fit->kind, kDataInCode))
                _writer._hasDataInCode = true;
            if (kindHas(fit->kind, kStoring))
                c.fixupWithStore = fit;
            if (fit->lastInCluster())
                finishCluster(s, c);
        }
    }
}

// A cluster that stores an address goes to one collector; what that gave the
// loader is kept where a later check reads it.
void LinkEditInfoBuilder::finishCluster(const SectionFacts& s, const Cluster& c) {
    if (c.fixupWithStore == NULL || c.target == NULL) {
        if (s.objc1ClassRefs && c.target != NULL && c.fixupWithStore == NULL) {
            const ka::dylib::File* dylib = dylibOf(c.target);
            if (dylib != NULL && dylib->willBeLazyLoaded())
                throwf("illegal class reference to %s in lazy loaded dylib %s", c.target->name(), dylib->path());
        }
        return;
    }
    if (_staticImage)
        refuseImportInStaticImage(c);
    if (!_objectFile && s.initializersOrTerminators)
        checkInitializerWithinImage(c);
    const uint8_t records = collect(c);
    if (records == 0)
        return;
    if (s.initializersOrTerminators)
        _writer._initTermSlots.push_back(OutputFile::InitTermSlot{c.atom, c.fixupWithTarget->offsetInAtom, records});
    if (s.linkEdit)
        _linkEditPointers.push_back(LinkEditPointer{c.atom, c.sect, records});
}

// A static image loads no dylibs and looks nothing up: nothing would ever
// fill a reference to a name only a dylib defines, or to a name left
// undefined.
void LinkEditInfoBuilder::refuseImportInStaticImage(const Cluster& c) const {
    if (c.target->definition() != ka::Atom::definitionProxy)
        return;
    if (dylibOf(c.target) == NULL)
        throwf("%s from %s refers to %s, which is undefined, and %s cannot serve a static image", c.atom->name(),
               pathOf(c.atom), c.target->name(), undefinedAllowedBy(_options));
    throwf("%s from %s refers to %s, which only a dylib defines, and a static image loads no dylibs",
           c.atom->name(), pathOf(c.atom), c.target->name());
}

uint8_t LinkEditInfoBuilder::collect(const Cluster& c) {
    if (_objectFile) {
        addSectionRelocs(c);
        return 0;
    }
    if (c.target->definition() != ka::Atom::definitionProxy && kindHas(c.fixupWithStore->kind, kPcRelStore)) {
        pcRelToImage(c.sect, c.atom, c.target);
        return 0;
    }
    return _compressed ? addVornInfo(c) : addClassicRelocs(c);
}

// The loader never writes __LINKEDIT. Whether it would have to write a
// pointer of an object's own section there is known only once the walk is
// done: it may turn a PIE's position independence off after deciding the
// pointer's records, and an image that does not slide needs no rebase.
void LinkEditInfoBuilder::refuseLinkEditWrites() const {
    for (const LinkEditPointer& p : _linkEditPointers)
        _writer.refuseLinkEditWrite(p.atom, p.sect, p.records);
}

bool OutputFile::isObjectSectionInLinkEdit(const ka::Internal::FinalSection* sect) {
    return !sect->isHidden() && std::strcmp(sect->segmentName(), "__LINKEDIT") == 0;
}

void OutputFile::refuseLinkEditWrite(const ka::Atom* atom, const ka::Internal::FinalSection* sect,
                                     uint8_t records) const {
    const bool binds = (records & (kLoaderBind | kLoaderExternalReloc)) != 0;
    const bool slides = (records & (kLoaderRebase | kLoaderLocalReloc)) != 0 && slidesAtLoad();
    if (!binds && !slides)
        return;
    throwf("'%s' in __LINKEDIT,%s from %s has a pointer that the loader would have to rebase or bind, but "
           "__LINKEDIT is never written at load time",
           atom->name(), sect->sectionName(), pathOf(atom));
}

// A difference of two addresses is fixed at link time: neither address may
// be one a dylib supplies at load time. Only a damaged object asks for that.
void LinkEditInfoBuilder::checkDifferenceWithinImage(const Cluster& c) const {
    if (c.minusTarget->definition() == ka::Atom::definitionProxy)
        throwf("pointer difference in %s from %s subtracts the address of %s, which is imported from a dylib",
               c.atom->name(), pathOf(c.atom), c.minusTarget->name());
    if (c.target->definition() == ka::Atom::definitionProxy)
        throwf("pointer difference in %s from %s is to %s, which is imported from a dylib", c.atom->name(),
               pathOf(c.atom), c.target->name());
}

// The loader runs the initializers and terminators of an image from its own
// code: a pointer in those lists that a dylib would fill at load time (only an
// object naming a function it does not define asks for that) fails here.
void LinkEditInfoBuilder::checkInitializerWithinImage(const Cluster& c) const {
    const ka::Section::Type type = c.sect->type();
    if ((type != ka::Section::typeInitializerPointers && type != ka::Section::typeTerminatorPointers) ||
        c.target->definition() != ka::Atom::definitionProxy)
        return;
    throwf("%s pointer in %s from %s is to %s, which is imported from a dylib",
           type == ka::Section::typeInitializerPointers ? "initializer" : "terminator", c.atom->name(),
           pathOf(c.atom), c.target->name());
}

// A pc-relative store to a place in this image (most clusters: calls and
// accesses in code) needs nothing from the loader; a direct access to a global
// weak definition is worth a warning.
void LinkEditInfoBuilder::pcRelToImage(const ka::Internal::FinalSection* sect, const ka::Atom* atom,
                                       const ka::Atom* target, bool globalWeakTarget) const {
    if (sect->isHidden())
        return;
    if (_options.makeCompressedVornInfo()) {
        if (globalWeakTarget)
            warnDirectAccessToWeak(atom, target);
    } else {
        KA_ASSERT_MSG(_writer._localRelocsAtom != NULL, "_localRelocsAtom != NULL");
    }
}

void LinkEditInfoBuilder::warnDirectAccessToWeak(const ka::Atom* atom, const ka::Atom* target) const {
    if (!isGlobalWeakDefinition(target) || sectionMayReferenceWeakDirectly(atom))
        return;
    // The display names share one buffer: keep the first before making the second.
    const std::string atomName = _options.demangleSymbol(atom->name());
    warning("direct access in %s to global weak symbol %s means the weak symbol cannot be overridden at runtime. "
            "This was likely caused by different translation units being compiled with different visibility "
            "settings.",
            atomName.c_str(), _options.demangleSymbol(target->name()));
}

uint8_t LinkEditInfoBuilder::rebase(const Cluster& c) {
    if (!_options.outputSlidable())
        return 0;
    uint8_t type = kBindTypePointer;
    if (c.inText) {
        type = kBindTypeTextAbsolute32;
        noteTextReloc(c.atom, c.target);
        c.sect->hasLocalRelocs = true;
    }
    const uint64_t addend = c.addend();
    if (addend != 0 && _options.sharedRegionEligible()) {
        const uint64_t targetAddress = c.target->finalAddress();
        for (const ka::Internal::FinalSection* s : _state.sections) {
            const uint64_t sectEnd = s->address + s->size;
            if (s->address <= targetAddress && targetAddress < sectEnd && sectEnd < targetAddress + addend)
                warning("data symbol %s from %s has pointer to %s + 0x%08llX. That large of an addend may disable "
                        "%s from being put in the vorn shared cache.",
                        c.atom->name(), pathOf(c.atom), c.target->name(), (unsigned long long)addend,
                        _options.installPath());
        }
    }
    _writer._rebaseInfo.push_back(OutputFile::RebaseInfo{type, c.location()});
    return OutputFile::kLoaderRebase;
}

bool LinkEditInfoBuilder::bindsGlobalDefinedHere(const ka::Atom* target) const {
    if (_options.outputKind() == Options::kDynamicExecutable)
        return _options.interposable(target->name());
    return (_options.nameSpace() != Options::kTwoLevelNameSpace || _options.interposable(target->name())) &&
           !hasObjcClassPrefix(target->name());
}

uint8_t LinkEditInfoBuilder::addVornInfo(const Cluster& c) {
    if (c.sect->isHidden())
        return 0;
    const ka::Atom* target = c.target;
    const bool targetIsProxy = target->definition() == ka::Atom::definitionProxy;
    if (isPcRelStore(c.fixupWithStore->kind) && !targetIsProxy) {
        warnDirectAccessToWeak(c.atom, target);
        return 0;
    }
    if (c.minusTarget != NULL) {
        checkDifferenceWithinImage(c);
        KA_ASSERT(c.minusTarget->definition() != ka::Atom::definitionProxy);
        KA_ASSERT(!targetIsProxy);
        if (target != c.minusTarget)
            warnDirectAccessToWeak(c.atom, target);
        return 0;
    }
    if (target == c.atom && !_options.outputSlidable())
        return 0;

    if (c.fixupWithTarget->kind == ka::Fixup::kindLazyTarget) {
        KA_ASSERT(c.fixupWithTarget->binding == ka::Fixup::bindingDirectlyBound);
        KA_ASSERT(c.addend() == 0);
        if (c.atom->section().type() == ka::Section::typeLazyDylibPointer)
            return 0;
        if (target->combine() == ka::Atom::combineByName)
            return targetIsProxy ? bind(c, kBindTypePointer, true) : 0;
        if (target->contentType() == ka::Atom::typeResolver && target->scope() != ka::Atom::scopeGlobal)
            return 0;
        OutputFile::BindingInfo info{kBindTypePointer, bindFlags(c), compressedOrdinalForAtom(target),
                                     target->name(), c.location(), 0};
        if (_options.bindAtLoad())
            _writer._bindingInfo.push_back(info);
        else
            _writer._lazyBindingInfo.push_back(info);
        return OutputFile::kLoaderBind;
    }

    if (target->definition() == ka::Atom::definitionAbsolute)
        return 0;

    if (targetIsProxy) {
        const ka::dylib::File* dylib = dylibOfCached(target);
        if (dylib != NULL && dylib->willBeLazyLoaded())
            throwf("illegal data reference to %s in lazy loaded dylib %s", target->name(), dylib->path());
        if (target->contentType() == ka::Atom::typeTLV && c.sect->type() != ka::Section::typeTLVPointers)
            throwf("illegal data reference in %s to thread local variable %s in dylib %s", c.atom->name(),
                   target->name(), dylibPathOf(target));
        return bind(c, c.inText ? kBindTypeTextAbsolute32 : kBindTypePointer,
                    target->combine() == ka::Atom::combineByName);
    }

    // Defined in this image.
    switch (pointerToDefinition(target)) {
    case DefinedPointer::kRebase:
        return rebase(c);
    case DefinedPointer::kRebaseAndWeakBind: {
        const uint8_t rebased = rebase(c);
        _writer._weakBindingInfo.push_back(
            OutputFile::BindingInfo{kBindTypePointer, 0, 0, target->name(), c.location(), c.addend()});
        return rebased | OutputFile::kLoaderBind;
    }
    case DefinedPointer::kBind:
        return bind(c, kBindTypePointer, false);
    }
    return 0;
}

// The flags of a binding, asked for only where one is recorded (most
// clusters are rebases).
uint8_t LinkEditInfoBuilder::bindFlags(const Cluster& c) {
    const ka::dylib::File* dylib = dylibOfCached(c.target);
    const bool weakImport = c.fixupWithTarget->weakImport || (dylib != NULL && dylib->forcedWeakLinked());
    return weakImport ? kBindFlagWeakImport : 0;
}

// A bind record of `type` for the cluster's location, and a weak-bind record
// beside it when `weakToo`; a bind in text is a text relocation.
uint8_t LinkEditInfoBuilder::bind(const Cluster& c, uint8_t type, bool weakToo) {
    if (c.inText) {
        noteTextReloc(c.atom, c.target);
        c.sect->hasExternalRelocs = true;
    }
    const char* name = c.target->name();
    _writer._bindingInfo.push_back(OutputFile::BindingInfo{type, bindFlags(c), compressedOrdinalForAtom(c.target),
                                                           name, c.location(), c.addend()});
    if (weakToo)
        _writer._weakBindingInfo.push_back(OutputFile::BindingInfo{type, 0, 0, name, c.location(), c.addend()});
    return OutputFile::kLoaderBind;
}

uint8_t LinkEditInfoBuilder::classicExternalFrom(const ka::Atom* target) const {
    if (target->definition() == ka::Atom::definitionProxy)
        return kFromOtherAtoms | kFromItself;
    if (target->scope() != ka::Atom::scopeGlobal)
        return 0;
    // The names the loader would bind with compressed loader information.
    const uint8_t byName = bindsGlobalDefinedHere(target) ? kFromOtherAtoms | kFromItself : 0;
    // The loader may pick another copy of a weak definition for the other
    // atoms; a static image has no loader.
    const Options::OutputKind kind = _options.outputKind();
    if (isGlobalWeakDefinition(target) && kind != Options::kStaticExecutable && kind != Options::kPreload)
        return byName | kFromOtherAtoms;
    return byName;
}

uint8_t LinkEditInfoBuilder::addClassicRelocs(const Cluster& c) {
    if (c.sect->isHidden())
        return 0;
    KA_ASSERT_MSG(_writer._localRelocsAtom != NULL, "_localRelocsAtom != NULL");
    const Options::OutputKind kind = _options.outputKind();
    if (c.sect->type() == ka::Section::typeNonLazyPointer && kind != Options::kKernelExtension &&
        !(kind == Options::kStaticExecutable && _options.positionIndependentExecutable())) {
        KA_ASSERT(c.target != NULL);
        KA_ASSERT(c.fixupWithTarget != NULL);
        return 0;
    }
    const ka::Atom* target = c.target;
    if (isPcRelStore(c.fixupWithStore->kind) &&
        (target == NULL || target->definition() != ka::Atom::definitionProxy))
        return 0;
    if (c.minusTarget != NULL) {
        KA_ASSERT(target != NULL);
        checkDifferenceWithinImage(c);
        KA_ASSERT(target->definition() != ka::Atom::definitionProxy);
        KA_ASSERT(c.minusTarget->definition() != ka::Atom::definitionProxy);
        if (isGlobalWeakDefinition(target) && !sectionMayReferenceWeakDirectly(c.atom) && target != c.minusTarget)
            throwf("bad codegen, pointer diff in %s to global weak symbol %s", c.atom->name(), target->name());
        return 0;
    }
    if (target == NULL)
        return 0;

    // The relocation base is asked for only when a relocation is recorded,
    // so an image that needs none links without a __DATA segment. A location
    // in an object's own __LINKEDIT section gets none: the loader never
    // writes there, and the walk's end refuses it.
    auto relocAddress = [&]() { return c.location() - _writer._localRelocsAtom->relocBaseAddress(_state); };
    const bool inText = c.inText;
    if (fixupKindHas(c.fixupWithStore->kind, FixupKindProperties::kAbsolutePointer)) {
        if (target->definition() == ka::Atom::definitionAbsolute)
            return 0;
        if (classicExternal(c.atom, target)) {
            if (inText)
                noteTextReloc(c.atom, target);
            const ka::dylib::File* dylib = dylibOf(target);
            if (dylib != NULL && dylib->willBeLazyLoaded())
                throwf("illegal data reference to %s in lazy loaded dylib %s", target->name(), dylib->path());
            if (!c.linkEdit)
                _writer._externalRelocsAtom->addExternalPointerReloc(relocAddress(), target);
            c.sect->hasExternalRelocs = true;
            c.fixupWithTarget->contentAddendOnly = true;
            return OutputFile::kLoaderExternalReloc;
        }
        if (!_options.outputSlidable())
            return 0;
        if (inText)
            noteTextReloc(c.atom, target);
        if (!c.linkEdit)
            _writer._localRelocsAtom->addPointerReloc(relocAddress(), target->machoSection());
        c.sect->hasLocalRelocs = true;
        return OutputFile::kLoaderLocalReloc;
    }
    if (fixupKindHas(c.fixupWithStore->kind, FixupKindProperties::kKextCallSite)) {
        if (kind != Options::kKernelExtension || target->definition() != ka::Atom::definitionProxy)
            return 0;
        if (!c.linkEdit)
            _writer._externalRelocsAtom->addExternalCallSiteReloc(relocAddress(), target);
        c.fixupWithStore->contentAddendOnly = true;
        return OutputFile::kLoaderExternalReloc;
    }
    // Moves of half an address: the loader has no relocation for them.
    const ka::Fixup::Kind storeKind = c.fixupWithStore->kind;
    const bool low16 = storeKind == ka::Fixup::kindStoreARMLow16 || storeKind == ka::Fixup::kindStoreThumbLow16;
    const bool high16 = storeKind == ka::Fixup::kindStoreARMHigh16 || storeKind == ka::Fixup::kindStoreThumbHigh16;
    if ((low16 || high16) &&
        (_options.outputSlidable() || target->definition() == ka::Atom::definitionProxy))
        throwf("no supported runtime %s relocation in %s from %s to %s", low16 ? "lo16" : "hi16", c.atom->name(),
               pathOf(c.atom), target->name());
    return 0;
}

void LinkEditInfoBuilder::noteTextReloc(const ka::Atom* atom, const ka::Atom* target) {
    if (atom->contentType() == ka::Atom::typeStub || atom->contentType() == ka::Atom::typeStubHelper)
        return;
    if (_options.allowTextRelocs()) {
        if (_options.warnAboutTextRelocs())
            warning("text reloc in %s to %s", atom->name(), target->name());
        return;
    }
    if (_options.positionIndependentExecutable() && _options.outputKind() == Options::kDynamicExecutable &&
        (_options.pellVersionMin() > 0x000402FF || _options.tarnVersionMin() > 0x000A06FF)) {
        if (!_writer._pieDisabled)
            warning("PIE disabled. Absolute addressing (perhaps -mdynamic-no-pic) not allowed in code signed PIE, "
                    "but used in %s from %s. To fix this warning, don't compile with -mdynamic-no-pic or link with "
                    "-Wl,-no_pie",
                    atom->name(), pathOf(atom));
        _writer._pieDisabled = true;
        return;
    }
    if (target->scope() == ka::Atom::scopeGlobal && target->combine() == ka::Atom::combineByName)
        throwf("illegal text-relocoation (direct reference) to (global,weak) %s in %s from %s in %s", target->name(),
               pathOf(target), atom->name(), pathOf(atom));
    throwf("illegal text-relocation to %s in %s from %s in %s", target->name(), pathOf(target), atom->name(),
           pathOf(atom));
}

// The order of the initializer and terminator locations' records: by atom,
// then by offset.
static bool locationBefore(const OutputFile::InitTermSlot& a, const OutputFile::InitTermSlot& b) {
    if (a.atom != b.atom)
        return std::less<const ka::Atom*>()(a.atom, b.atom);
    return a.offsetInAtom < b.offsetInAtom;
}

void OutputFile::generateLinkEditInfo(ka::Internal& state) {
    LinkEditInfoBuilder(*this, _options, state).generate();
    std::sort(_initTermSlots.begin(), _initTermSlots.end(), locationBefore);
}

uint8_t OutputFile::initTermSlotRecords(const ka::Atom* atom, uint32_t offsetInAtom) const {
    const InitTermSlot key{atom, offsetInAtom, 0};
    const auto at = std::lower_bound(_initTermSlots.begin(), _initTermSlots.end(), key, locationBefore);
    if (at == _initTermSlots.end() || locationBefore(key, *at))
        return 0;
    return at->records;
}

bool OutputFile::slidesAtLoad() const { return _options.outputSlidable() && !_pieDisabled; }

} // namespace tool
} // namespace ka
