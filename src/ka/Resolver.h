// The resolver: takes every atom of the inputs, binds names and mergeable
// references to slots of the indirect binding table, loads what undefined
// names need from libraries, dead-strips, reports undefined and duplicate
// symbols, and hands the surviving atoms to the link state.
#ifndef KA_RESOLVER_H
#define KA_RESOLVER_H

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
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

    const ka::File* file() const override { return _real.file(); }
    const char* translationUnitSource() const override { return _real.translationUnitSource(); }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return _real.objectAddress(); }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}
    unsigned long contentHash(const ka::IndirectBindingTable& ibt) const override {
        return _real.contentHash(ibt);
    }
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ibt) const override {
        return _real.canCoalesceWith(rhs, ibt);
    }
    ka::Fixup* fixupsBegin() const override { return &_fixup; }
    ka::Fixup* fixupsEnd() const override { return &_fixup + 1; }

    // Takes the target's attributes again, after the optimiser changed it.
    void setFinalAliasOf() const;
    // The atom at the end of the alias's chain.
    const ka::Atom& realAtom() const { return _real; }
    // Makes the alias stand for the atom at the end of its chain itself,
    // not for the alias before it.
    void standForRealAtom() const { _fixup.u.target = &_real; }

private:
    static const ka::Atom& realAtomOf(const ka::Atom& target);

    const char* _name;
    const ka::Atom& _aliasOf;
    // The atom that is no alias at the end of the chain from _aliasOf: what
    // the alias answers for it, as _aliasOf would, without a walk down a
    // chain of aliases at every question.
    const ka::Atom& _real;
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
    // Proxies for the names still undefined that the undefined treatment or
    // -U lets stay undefined; `stillReported`: those of the treatment are
    // reported as undefined all the same (names that appear only after
    // link-time optimisation).
    void proxyAllowedUndefines(bool stillReported);
    bool reportedUndefined(SymbolTable::IndirectBindingSlot slot) const {
        return _symbolTable.indirectAtom(slot) == NULL ||
               (!_reportedProxySlots.empty() && _reportedProxySlots.count(slot) != 0);
    }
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
    void bindAliasesOfImports();
    void fillInInternalState();
    void tweakWeakness();
    // doAtom's steps: entering the atom (answers whether it may have alias
    // atoms), making its alias atoms, and finishing it.
    bool enterAtom(const ka::Atom& atom);
    void makeAliasAtoms(const ka::Atom& atom);
    void finishAtom(const ka::Atom& atom, const char* name);
    // The first -alias pair, in the order given, whose real name is this.
    uint32_t firstAliasPair(const char* realName) const;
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
    // With bitcode in the link: the atoms that dead stripping took out of
    // `_atoms` before optimisation, other than bitcode placeholders, in their
    // order in `_atoms`; the optimiser keeps through code generation the
    // bitcode they refer to, and the stripping after optimisation brings
    // back the ones the generated code reaches.
    std::vector<const ka::Atom*> _atomsStrippedBeforeOptimisation;
    std::vector<const class AliasAtom*> _aliasAtoms;
    // The -alias pairs by real name: the first pair of each name, and for
    // each pair the next one of its name (kNoAliasPair after the last).
    static constexpr uint32_t kNoAliasPair = UINT32_MAX;
    std::unordered_map<std::string_view, uint32_t> _aliasPairsByRealName;
    std::vector<uint32_t> _nextAliasPair;
    std::unordered_set<SymbolTable::IndirectBindingSlot> _reportedProxySlots;
    SymbolTable _symbolTable;
    // The slots of the names of one file, keyed by the name's address: a
    // file names a symbol through the same string at every reference. Open
    // addressing over a power-of-two array, at most half full; entries of an
    // earlier generation (file) are free. When a file comes in, its global
    // names enter with their hashes and the slots they already have, all
    // looked up at once.
    struct NameSlotCacheEntry {
        const char* name = NULL;
        uint32_t hash = 0;
        SymbolTable::IndirectBindingSlot slot = SymbolTable::kNoSlot; // kNoSlot: not looked up yet
        uint32_t generation = 0;
    };
    // The name's entry when it has one; else the free entry it would take,
    // or NULL when the table is full.
    NameSlotCacheEntry* nameSlotCacheEntry(const char* name) {
        const size_t mask = _nameSlotCache.size() - 1;
        const uint64_t key = reinterpret_cast<uintptr_t>(name);
        for (size_t i = size_t((key * 0x9E3779B97F4A7C15ULL) >> 40) & mask;; i = (i + 1) & mask) {
            NameSlotCacheEntry& entry = _nameSlotCache[i];
            if (entry.generation != _nameSlotCacheGeneration)
                return 2 * _nameSlotCacheCount < _nameSlotCache.size() ? &entry : NULL;
            if (entry.name == name)
                return &entry;
        }
    }
    void cacheNameSlot(NameSlotCacheEntry* entry, const char* name, uint32_t hash,
                       SymbolTable::IndirectBindingSlot slot) {
        if (entry->generation != _nameSlotCacheGeneration)
            ++_nameSlotCacheCount;
        *entry = NameSlotCacheEntry{name, hash, slot, _nameSlotCacheGeneration};
    }
    // The slot of the name, made when it has none; `hashOf()` gives its
    // ka::nameHash when the cache does not have it.
    template <typename HashOf>
    SymbolTable::IndirectBindingSlot slotForName(const char* name, HashOf hashOf) {
        NameSlotCacheEntry* entry = nameSlotCacheEntry(name);
        if (entry != NULL && entry->generation == _nameSlotCacheGeneration) {
            if (entry->slot == SymbolTable::kNoSlot)
                entry->slot = _symbolTable.findSlotForName(name, entry->hash);
            return entry->slot;
        }
        const uint32_t hash = hashOf();
        const SymbolTable::IndirectBindingSlot slot = _symbolTable.findSlotForName(name, hash);
        if (entry != NULL)
            cacheNameSlot(entry, name, hash, slot);
        return slot;
    }
    SymbolTable::IndirectBindingSlot slotForName(const char* name) {
        return slotForName(name, [name] { return ka::nameHash(name, std::strlen(name)); });
    }
    void startNameSlotCache(const ka::File& file);
    std::vector<NameSlotCacheEntry> _nameSlotCache = std::vector<NameSlotCacheEntry>(256);
    size_t _nameSlotCacheCount = 0;
    uint32_t _nameSlotCacheGeneration = 1;
    std::vector<SymbolTable::IndirectBindingSlot> _globalNameSlots;
    // Object files passed to doFile while the command line's are read.
    size_t _objectFilesSeen = 0;
    // Atoms bound by name so far.
    size_t _namesBoundSeen = 0;
    bool _haveLLVMObjs;
    bool _completedInitialObjectFiles;
};

} // namespace tool
} // namespace ka

#endif
