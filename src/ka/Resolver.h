// The resolver: takes every atom of the inputs, binds names and mergeable
// references to slots of the indirect binding table, loads what undefined
// names need from libraries, dead-strips, reports undefined and duplicate
// symbols, and hands the surviving atoms to the link state.
#ifndef KA_RESOLVER_H
#define KA_RESOLVER_H

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "SymbolTable.h"
#include "ka.h"

class Options;

namespace ka {
namespace tool {

class InputFiles;

// A name allowed to stay undefined (-undefined, -U, -r output).
class UndefinedProxyAtom : public ka::Atom {
public:
    explicit UndefinedProxyAtom(const char* nm)
        : ka::Atom(_s_section, ka::Atom::definitionProxy, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableIn, false, false, false, ka::Atom::Alignment(0)),
          _name(nm) {}
    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}

    static const ka::Section _s_section;

private:
    const char* _name;
};

// A zero-size marker at the start or the end of a section.
class SectionBoundaryAtom : public ka::Atom {
public:
    // For "section$start$SEG$SECT" and "section$end$SEG$SECT": `segSectName` is "SEG$SECT".
    static SectionBoundaryAtom* makeSectionBoundaryAtom(const char* name, bool start, const char* segSectName);
    // For the old preload names "SEGSECT__begin" and "SEGSECT__end".
    static SectionBoundaryAtom* makeOldSectionBoundaryAtom(const char* name, bool start);

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}

private:
    SectionBoundaryAtom(const char* nm, const ka::Section& sect, ka::Atom::ContentType cont)
        : ka::Atom(sect, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit, cont,
                   ka::Atom::symbolTableNotIn, false, false, true, ka::Atom::Alignment(0)),
          _name(nm) {}
    const char* _name;
};

// A zero-size marker at the start or the end of a segment.
class SegmentBoundaryAtom : public ka::Atom {
public:
    // For "segment$start$SEG" and "segment$end$SEG": `segName` is "SEG".
    static SegmentBoundaryAtom* makeSegmentBoundaryAtom(const char* name, bool start, const char* segName);
    // For the old preload names "SEG__begin" and "SEG__end".
    static SegmentBoundaryAtom* makeOldSegmentBoundaryAtom(const char* name, bool start);

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}

private:
    SegmentBoundaryAtom(const char* nm, const ka::Section& sect, ka::Atom::ContentType cont)
        : ka::Atom(sect, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit, cont,
                   ka::Atom::symbolTableNotIn, false, false, true, ka::Atom::Alignment(0)),
          _name(nm) {}
    const char* _name;
};

// A zero-size global name for an existing atom (-alias), laid out right before it.
class AliasAtom : public ka::Atom {
public:
    AliasAtom(const ka::Atom& target, const char* nm);

    const ka::File* file() const override { return _aliasOf.file(); }
    const char* translationUnitSource() const override { return _aliasOf.translationUnitSource(); }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return _aliasOf.objectAddress(); }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}
    unsigned long contentHash(const ka::IndirectBindingTable& ibt) const override {
        return _aliasOf.contentHash(ibt);
    }
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ibt) const override {
        return _aliasOf.canCoalesceWith(rhs, ibt);
    }
    ka::Fixup* fixupsBegin() const override { return &_fixup; }
    ka::Fixup* fixupsEnd() const override { return &_fixup + 1; }

    // Takes the target's attributes again, after the optimiser changed it.
    void setFinalAliasOf() const;

private:
    const char* _name;
    const ka::Atom& _aliasOf;
    mutable ka::Fixup _fixup;
};

class Resolver : public ka::File::AtomHandler {
public:
    Resolver(const Options& opts, InputFiles& inputs, ka::Internal& state);
    ~Resolver() override {}

    void doAtom(const ka::Atom& atom) override;
    void doFile(const ka::File& file) override;

    // The whole resolution, from the first atom to the duplicate check.
    void resolve();

    // For tests and statistics.
    const std::vector<const ka::Atom*>& atoms() const { return _atoms; }
    const SymbolTable& symbolTable() const { return _symbolTable; }

private:
    struct WhyLiveBackChain {
        WhyLiveBackChain* previous;
        const ka::Atom* referer;
    };
    struct NotLive {
        bool operator()(const ka::Atom* atom) const { return !(atom->live() || atom->dontDeadStrip()); }
    };
    struct AtomCoalescedAway {
        bool operator()(const ka::Atom* atom) const { return atom->coalescedAway(); }
    };

    void initializeState();
    void buildAtomList();
    void addInitialUndefines();
    void fillInHelpersInInternalState();
    void resolveUndefines();
    void makeBoundaryAtom(const char* name);
    void deadStripOptimize(bool force = false);
    void markLive(const ka::Atom& atom, WhyLiveBackChain* previous);
    void printWhyLive(const ka::Atom& atom, const WhyLiveBackChain* chain) const;
    void liveUndefines(std::vector<const char*>& undefs);
    void remainingUndefines(std::vector<const char*>& undefs);
    void checkUndefines(bool force = false);
    bool printReferencedBy(const char* name, SymbolTable::IndirectBindingSlot slot);
    void checkDylibSymbolCollisions();
    void removeCoalescedAwayAtoms();
    const ka::Atom* entryPoint(bool searchArchives);
    void linkTimeOptimize();
    void fillInInternalState();
    void tweakWeakness();
    void convertReferencesToIndirect(const ka::Atom& atom);
    SymbolTable::IndirectBindingSlot slotForContentReference(ka::Fixup* fit);
    void addDeadStripRoot(const ka::Atom* atom);
    void mergeObjcConstraint(ka::File::ObjcConstraint& merged, ka::File::ObjcConstraint fileConstraint,
                             const ka::File& file, bool dylib);

    const Options& _options;
    InputFiles& _inputFiles;
    ka::Internal& _internal;
    std::vector<const ka::Atom*> _atoms;
    // Roots in the order they were found, so that marking (and -why_live
    // output, and archive loads while marking) is reproducible.
    std::vector<const ka::Atom*> _deadStripRoots;
    std::unordered_set<const ka::Atom*> _deadStripRootSet;
    std::vector<const ka::Atom*> _atomsWithUnresolvedReferences;
    std::vector<const class AliasAtom*> _aliasAtoms;
    SymbolTable _symbolTable;
    // The slots of the names one file's fixups used last, keyed by the name's
    // address: a file names a symbol through the same string at every
    // reference. Entries of an earlier generation (file) are stale.
    struct NameSlotCacheEntry {
        const char* name = NULL;
        SymbolTable::IndirectBindingSlot slot = 0;
        uint32_t generation = 0;
    };
    NameSlotCacheEntry& nameSlotCacheEntry(const char* name) {
        const uintptr_t key = reinterpret_cast<uintptr_t>(name);
        return _nameSlotCache[((key >> 3) ^ (key >> 11)) % _nameSlotCache.size()];
    }
    SymbolTable::IndirectBindingSlot slotForName(const char* name) {
        NameSlotCacheEntry& entry = nameSlotCacheEntry(name);
        if (entry.name != name || entry.generation != _nameSlotCacheGeneration) {
            entry.name = name;
            entry.slot = _symbolTable.findSlotForName(name);
            entry.generation = _nameSlotCacheGeneration;
        }
        return entry.slot;
    }
    std::array<NameSlotCacheEntry, 256> _nameSlotCache;
    uint32_t _nameSlotCacheGeneration = 1;
    // Object files passed to doFile while the command line's are read.
    size_t _objectFilesSeen = 0;
    bool _haveLLVMObjs;
    bool _completedInitialObjectFiles;
};

} // namespace tool
} // namespace ka

#endif
