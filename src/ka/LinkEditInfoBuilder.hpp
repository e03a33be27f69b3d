// The builder of the link-edit walk (OutputFile::generateLinkEditInfo): the
// walk and the collectors of images are in OutputFileLinkEditInfo.cpp, the
// collector of relocatable output's section relocations in
// OutputFileSectionRelocs.cpp.
#ifndef KA_LINK_EDIT_INFO_BUILDER_HPP
#define KA_LINK_EDIT_INFO_BUILDER_HPP

#include <cstdint>
#include <vector>

#include "Architectures.h"
#include "FixupKinds.h"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// The walk of generateLinkEditInfo with everything it needs at hand (a
// friend of the writer, whose records it fills).
class LinkEditInfoBuilder {
public:
    // Facts of atoms that the walk asks.
    static bool isGlobalWeakDefinition(const ka::Atom* atom) {
        return atom->scope() == ka::Atom::scopeGlobal && atom->combine() == ka::Atom::combineByName &&
               atom->definition() == ka::Atom::definitionRegular;
    }
    // Defined in this image: neither imported nor absolute.
    static bool isDefinedHere(const ka::Atom* atom) {
        return atom->definition() == ka::Atom::definitionRegular ||
               atom->definition() == ka::Atom::definitionTentative;
    }
    static bool isProxy(const ka::Atom* atom) { return atom->definition() == ka::Atom::definitionProxy; }
    static const ka::dylib::File* dylibOfFile(const ka::File* file) {
        return file != NULL && file->type() == ka::File::typeDylib ? static_cast<const ka::dylib::File*>(file)
                                                                   : NULL;
    }

    LinkEditInfoBuilder(OutputFile& writer, const Options& options, ka::Internal& state)
        : _writer(writer), _options(options), _state(state), _arch(archInfoForCpuType(options.architecture())),
          _objectFile(options.outputKind() == Options::kObjectFile),
          _staticImage(options.outputKind() == Options::kStaticExecutable ||
                       options.outputKind() == Options::kPreload),
          _compressed(options.makeCompressedVornInfo()) {
        for (unsigned kind = 0; kind < 256; ++kind) {
            const ka::Fixup::Kind k = ka::Fixup::Kind(kind);
            _kindBits[kind] = uint8_t((setsTarget(k) ? kSetsTarget : 0) | (isPcRelStore(k) ? kPcRelStore : 0) |
                                      (fixupKindHas(k, FixupKindProperties::kStoring) ? kStoring : 0) |
                                      (fixupKindHas(k, FixupKindProperties::kDataInCode) ? kDataInCode : 0));
            if ((_kindBits[kind] & (kSetsTarget | kPcRelStore | kStoring | kDataInCode)) ==
                (kSetsTarget | kPcRelStore | kStoring))
                _kindBits[kind] |= kPcRelTargetStore;
        }
    }

    void generate();

    bool isPcRelStore(ka::Fixup::Kind kind) const;
    // Facts of the architecture's row.
    bool relocationsNameSymbols() const { return _arch != NULL && _arch->relocationsNameSymbols; }
    bool hasThumbBranches() const { return _arch != NULL && _arch->hasThumbBranches; }
    bool setsTarget(ka::Fixup::Kind kind) const;
    int compressedOrdinalForAtom(const ka::Atom* target) const { return _writer.compressedOrdinalForAtom(target); }

private:
    // What the walk asks of an output section, once for all its fixups.
    struct SectionFacts {
        ka::Internal::FinalSection* sect;
        bool inText;                    // in __TEXT
        bool objc1ClassRefs;            // __OBJC,__cls_refs
        bool initializersOrTerminators; // what each location is given is kept for the writer's check
        bool linkEdit;                  // an object's own section in __LINKEDIT, which the loader never writes
        // The fast paths of the walk (walkSection) that apply here.
        bool pointerRebases;
        bool classicPointers;
    };
    struct Cluster {
        ka::Internal::FinalSection* sect;
        bool inText;   // the section is in __TEXT
        bool linkEdit; // the section is an object's own in __LINKEDIT
        const ka::Atom* atom;
        ka::Fixup* fixupWithTarget;
        ka::Fixup* fixupWithMinusTarget;
        ka::Fixup* fixupWithStore;
        const ka::Atom* target;
        const ka::Atom* minusTarget;
        uint64_t targetAddend;
        uint64_t minusTargetAddend;

        uint64_t location() const { return atom->finalAddress() + fixupWithTarget->offsetInAtom; }
        uint64_t addend() const { return targetAddend - minusTargetAddend; }
    };

    // The steps of the walk (those run for every cluster are inline, defined
    // where the walk is).
    SectionFacts sectionFacts(ka::Internal::FinalSection* sect) const;
    void walkSection(const SectionFacts& s);
    inline void noteWeakOverride(const ka::Atom* atom);
    inline void finishCluster(const SectionFacts& s, const Cluster& c);
    void refuseImportInStaticImage(const Cluster& c) const;
    inline uint8_t collect(const Cluster& c);
    void refuseLinkEditWrites() const;

    // The collectors, one for each cluster that stores an address. Those of
    // images return the records they gave the loader to write the cluster's
    // location with (OutputFile::LoaderRecord bits), as do their rebase and
    // bind steps; relocatable output gives the loader nothing.
    uint8_t addVornInfo(const Cluster& c);
    uint8_t addClassicRelocs(const Cluster& c);
    void addSectionRelocs(const Cluster& c);
    bool useExternalSectionReloc(const ka::Atom* atom, const ka::Atom* target, const ka::Fixup* fixupWithTarget) const;
    void noteTextReloc(const ka::Atom* atom, const ka::Atom* target);
    void checkInitializerWithinImage(const Cluster& c) const;
    void warnDirectAccessToWeak(const ka::Atom* atom, const ka::Atom* target) const;
    void pcRelToImage(const ka::Internal::FinalSection* sect, const ka::Atom* atom, const ka::Atom* target) const {
        pcRelToImage(sect, atom, target, isGlobalWeakDefinition(target));
    }
    // `target` is read only when it is a global weak definition.
    void pcRelToImage(const ka::Internal::FinalSection* sect, const ka::Atom* atom, const ka::Atom* target,
                      bool globalWeakTarget) const;
    uint8_t rebase(const Cluster& c);
    uint8_t bindFlags(const Cluster& c);
    uint8_t bind(const Cluster& c, uint8_t type, bool weakToo);
    bool bindsGlobalDefinedHere(const ka::Atom* target) const;

    // What a pointer to `target`, defined in this image, needs from the
    // loader in an image with compressed loader information (the rebase only
    // when the image slides).
    enum class DefinedPointer : uint8_t { kRebase, kRebaseAndWeakBind, kBind };
    DefinedPointer pointerToDefinition(const ka::Atom* target) const {
        if (target->scope() != ka::Atom::scopeGlobal)
            return DefinedPointer::kRebase;
        if (isGlobalWeakDefinition(target))
            return DefinedPointer::kRebaseAndWeakBind;
        return bindsGlobalDefinedHere(target) ? DefinedPointer::kBind : DefinedPointer::kRebase;
    }

    // Which absolute pointers to `target` (not absolute) get an external
    // relocation in an image without compressed loader information, the
    // others a local one: those held by other atoms, the one held by
    // `target` itself (they differ only for global weak definitions).
    enum ClassicExternalFrom : uint8_t { kFromOtherAtoms = 1, kFromItself = 2 };
    uint8_t classicExternalFrom(const ka::Atom* target) const;
    static uint8_t classicHolder(const ka::Atom* atom, const ka::Atom* target) {
        return target == atom ? kFromItself : kFromOtherAtoms;
    }
    // Whether an absolute pointer held by `atom` to `target` gets an external
    // relocation.
    bool classicExternal(const ka::Atom* atom, const ka::Atom* target) const {
        return (classicExternalFrom(target) & classicHolder(atom, target)) != 0;
    }
    void checkDifferenceWithinImage(const Cluster& c) const;

    // What the walk asks of each fixup kind, looked up once per kind.
    enum KindBit : uint8_t {
        kSetsTarget = 1,
        kPcRelStore = 2,
        kStoring = 4,
        kDataInCode = 8,
        kPcRelTargetStore = 16, // sets the target, stores pc-relative, and marks no data in code
    };
    bool kindHas(ka::Fixup::Kind kind, KindBit bit) const { return (_kindBits[kind] & bit) != 0; }

    // Whether a pointer to `target` with no addend, in a section of a
    // slidable image where pointers rebase, gets a rebase and nothing else.
    bool rebasesOnly(const ka::Atom* target) const {
        return isDefinedHere(target) && pointerToDefinition(target) == DefinedPointer::kRebase;
    }
    // Whether an absolute pointer to `target`, held by the atoms `holders`
    // stands for (ClassicExternalFrom bits), needs no relocation in an image
    // without compressed loader information that does not slide.
    bool classicPointerNeedsNothing(const ka::Atom* target, uint8_t holders) const {
        return isDefinedHere(target) && (classicExternalFrom(target) & holders) == 0;
    }

    // What the walk asks of the atom bound to each slot, read once in slot
    // order (in which the atoms lie nearly in memory order): reached through
    // the binding table in fixup order, each target atom would be a wait for
    // memory, while this byte per slot stays in cache.
    enum TargetFact : uint8_t {
        kKnown = 1,                // the slot has an atom; the other bits hold
        kProxy = 2,                // definitionProxy
        kGlobalWeakDefinition = 4, // isGlobalWeakDefinition
        kRebasesOnly = 8,          // rebasesOnly (asked only where pointers may rebase)
        // classicPointerNeedsNothing, whichever atom holds the pointer
        // (asked only where pointers are classic and do not slide).
        kClassicNeedsNothing = 16,
    };
    void readSlotFacts(bool pointersMayRebase, bool classicPointersNeedNothing);
    // The facts of a fixup's target, or 0 when it binds no slot.
    uint8_t targetFacts(const ka::Fixup* fixup) const {
        if (fixup->binding != ka::Fixup::bindingsIndirectlyBound || fixup->u.bindingIndex >= _slotFacts.size())
            return 0;
        return _slotFacts[fixup->u.bindingIndex];
    }
    // Whether the target of `fixup` has `fact`: from its slot's `facts` when
    // they are known, else asked of the atom (`ask`, the fact's rule).
    template <typename Ask>
    bool targetHas(const ka::Fixup* fixup, uint8_t facts, TargetFact fact, Ask ask) const {
        if (facts & kKnown)
            return (facts & fact) != 0;
        const ka::Atom* target = boundAtom(_state, fixup);
        KA_ASSERT(target != NULL);
        return ask(target);
    }

    // dylibOf, remembering the last file asked about (targets of one file
    // come in runs).
    const ka::dylib::File* dylibOfCached(const ka::Atom* atom) {
        const ka::File* file = atom->file();
        if (file != _lastFile) {
            _lastFile = file;
            _lastDylib = dylibOfFile(file);
        }
        return _lastDylib;
    }

    OutputFile& _writer;
    const Options& _options;
    ka::Internal& _state;
    const ArchitectureInfo* const _arch;
    const bool _objectFile;  // relocatable output
    const bool _staticImage; // a static executable or preload image: no loader
    const bool _compressed;  // compressed loader information, else relocations
    uint8_t _kindBits[256]; // by kind (a byte)
    const ka::File* _lastFile = NULL;
    const ka::dylib::File* _lastDylib = NULL;
    std::vector<uint8_t> _slotFacts; // by binding slot
    // The pointers of objects' own sections in __LINKEDIT that the walk gave
    // the loader something for: whether the link fails is decided once the
    // walk is done, when it is known whether the image slides.
    struct LinkEditPointer {
        const ka::Atom* atom;
        const ka::Internal::FinalSection* sect;
        uint8_t records; // LoaderRecord bits
    };
    std::vector<LinkEditPointer> _linkEditPointers;
};

} // namespace tool
} // namespace ka

#endif
