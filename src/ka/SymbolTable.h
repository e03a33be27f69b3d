// The global symbol table of a link: binds names, mergeable literals and
// mergeable pointers to slots of the indirect binding table, settles name
// collisions and records duplicate definitions.
#ifndef KA_SYMBOL_TABLE_H
#define KA_SYMBOL_TABLE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZeroedBlock.h"
#include "ka.h"

class Options;

namespace ka {
namespace tool {

// The link order of an atom's file; 0 for atoms without a file.
ka::File::Ordinal atomFileOrdinal(const ka::Atom& atom);
// Trailing zero bits of the alignment modulus when set, else the power of two.
unsigned effectiveAlignment(const ka::Atom& atom);

//
// Decides which of two atoms bound to one name survives.
//
class NameCollisionResolution {
public:
    NameCollisionResolution(const ka::Atom& newAtom, const ka::Atom& existingAtom, bool ignoreDuplicates,
                            const Options& options)
        : _newAtom(newAtom), _existingAtom(existingAtom), _options(options), _chosen(NULL),
          _reportDuplicate(false), _ignoreDuplicates(ignoreDuplicates) {}

    void pickAtom();
    const ka::Atom* chosen() const { return _chosen; }
    bool reportDuplicate() const { return _reportDuplicate; }

private:
    void pickBetweenRegularAtoms();
    void pickGreaterAlignment();
    void pickLargerSize();
    void pickHigherOrdinal();
    void pickLowerOrdinal();
    void pickProxyAtom();
    void pickCommonsMode(const ka::Atom& tentative, const ka::Atom& proxy);

    const ka::Atom& _newAtom;
    const ka::Atom& _existingAtom;
    const Options& _options;
    const ka::Atom* _chosen;
    bool _reportDuplicate;
    bool _ignoreDuplicates;
};

class SymbolTable : public ka::IndirectBindingTable {
public:
    typedef uint32_t IndirectBindingSlot;

    // Hash and equality over atoms; the first atom of an equality is the one
    // already in the table, the second the one looked up.
    struct ContentFuncs {
        size_t operator()(const ka::Atom* atom) const;
        bool operator()(const ka::Atom* existing, const ka::Atom* other) const;
    };
    struct CStringHashFuncs {
        size_t operator()(const ka::Atom* atom) const;
        bool operator()(const ka::Atom* existing, const ka::Atom* other) const;
    };
    struct UTF16StringHashFuncs {
        size_t operator()(const ka::Atom* atom) const;
        bool operator()(const ka::Atom* existing, const ka::Atom* other) const;
    };
    struct ReferencesHashFuncs {
        size_t operator()(const ka::Atom* atom) const;
        bool operator()(const ka::Atom* existing, const ka::Atom* other) const;
    };
    struct CStringHash {
        size_t operator()(const char* s) const;
    };
    struct CStringEquals {
        bool operator()(const char* a, const char* b) const;
    };

    // A table of atoms by content or by references: candidates share a hash
    // and are compared with the functor, the existing atom first.
    template <typename Funcs>
    class AtomSlots {
    public:
        explicit AtomSlots(size_t buckets) : _entries(buckets) {}
        bool find(const ka::Atom* atom, IndirectBindingSlot& slot) const;
        void insert(const ka::Atom* atom, IndirectBindingSlot slot);

    private:
        std::unordered_multimap<size_t, std::pair<const ka::Atom*, IndirectBindingSlot>> _entries;
    };

    // A table of atoms by content: open addressing with linear probing over
    // a power-of-two array, at most half full. Each entry keeps the content
    // hash, so that only atoms of the same hash are compared (the existing
    // atom first). Equal atoms share one entry: the first one entered.
    template <typename Funcs>
    class ContentAtomSlots {
    public:
        explicit ContentAtomSlots(size_t expected);
        bool find(const ka::Atom* atom, IndirectBindingSlot& slot) const;
        // Enters an atom that `find` did not find.
        void insert(const ka::Atom* atom, IndirectBindingSlot slot);

    private:
        struct Entry {
            size_t hash;
            const ka::Atom* atom; // NULL: empty
            IndirectBindingSlot slot;
        };
        size_t home(size_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ULL) >> _shift); }
        void grow();

        ka::ZeroedBlock _block;
        Entry* _entries;
        unsigned _shift; // 64 less the log2 of the capacity
        size_t _count;
        // The hash of the atom last looked up and not found, for its insert.
        mutable const ka::Atom* _lastMissed;
        mutable size_t _lastMissedHash;
    };

    // The name of each slot made by name, indexed by slot; NULL for the slots
    // of content and references (and past the last named slot, nothing).
    typedef std::vector<const char*> NamesBySlot;

    // Walks the slots made by name in slot order, as (slot, name) pairs.
    class NameIterator {
    public:
        NameIterator(const NamesBySlot& names, size_t slot) : _names(&names), _slot(slot) { skipUnnamed(); }
        std::pair<IndirectBindingSlot, const char*> operator*() const {
            return std::make_pair(IndirectBindingSlot(_slot), (*_names)[_slot]);
        }
        NameIterator& operator++() {
            ++_slot;
            skipUnnamed();
            return *this;
        }
        bool operator!=(const NameIterator& other) const { return _slot != other._slot; }

    private:
        void skipUnnamed() {
            while (_slot < _names->size() && (*_names)[_slot] == NULL)
                ++_slot;
        }
        const NamesBySlot* _names;
        size_t _slot;
    };

    SymbolTable(const Options& opts, std::vector<const ka::Atom*>& indirectBindingTable);
    ~SymbolTable();

    // Adds an atom that is visible beyond its translation unit. True when it
    // replaced an atom already bound to its slot.
    // For an atom bound by name, `nameSlot` (when given) receives its slot.
    bool add(const ka::Atom& atom, bool ignoreDuplicates, IndirectBindingSlot* nameSlot = NULL);
    // The same for an atom bound by name whose name has the given slot.
    bool addToNameSlot(const ka::Atom& atom, bool ignoreDuplicates, IndirectBindingSlot slot);

    IndirectBindingSlot findSlotForName(const char* name);
    // The same, given the name's ka::nameHash.
    IndirectBindingSlot findSlotForName(const char* name, uint32_t hash);
    // The slots the names have now, or `kNoSlot`, without making any; the
    // names are looked up together, so that their memory misses overlap.
    void findExistingSlots(const ka::HashedName* names, size_t count, IndirectBindingSlot* slots) const {
        _slotsByName.findMany(names, count, slots);
    }
    static constexpr IndirectBindingSlot kNoSlot = UINT32_MAX;
    IndirectBindingSlot findSlotForContent(const ka::Atom* atom, const ka::Atom** existingAtom);
    IndirectBindingSlot findSlotForReferences(const ka::Atom* atom, const ka::Atom** existingAtom);

    const char* indirectName(uint32_t slot) const override;
    const ka::Atom* indirectAtom(uint32_t slot) const override;
    // Binds a slot that has an atom to another one, which the references
    // through the slot reach from then on.
    void rebind(IndirectBindingSlot slot, const ka::Atom& atom) { _indirectBindingTable[slot] = &atom; }

    bool hasName(const char* name) const;
    // Names bound to tentative definitions, in the order their slots first
    // took one; from the given position of that order on.
    void tentativeDefs(std::vector<const char*>& names, size_t from = 0) const;
    size_t tentativeDefsSeen() const { return _tentativeSlots.size(); }
    // Names of unbound slots in strcmp order; only slots from `firstSlot` on
    // when given, so that a caller can look at new names only.
    void undefines(std::vector<const char*>& names, uint32_t firstSlot = 0) const;
    bool hasGlobalTentatives() const { return _sawGlobalTentative; }
    uint32_t slotCount() const { return uint32_t(_indirectBindingTable.size()); }
    // An estimate of the number of names the link will have, so that the
    // name table grows in few steps. It changes no result.
    void expectNames(size_t count) { _slotsByName.expect(count); }

    // Every slot made by name, with its name, in the order the slots were made.
    NameIterator begin() const { return NameIterator(_namesBySlot, 0); }
    NameIterator end() const { return NameIterator(_namesBySlot, _namesBySlot.size()); }

    // Marks an atom as dropped, with the atoms that live and die with it.
    void markCoalescedAway(const ka::Atom* atom);
    // Keeps in the link every atom that went with a dropped function (its
    // LSDA) but that an atom still in the link refers to; `atoms` is the
    // resolver's atom list. A reference to the FDE of a dropped function
    // fails the link.
    void keepReferencedSubordinates(const std::vector<const ka::Atom*>& atoms);

    void addDuplicateSymbol(const char* name, const ka::Atom* atom);
    // Lists duplicate definitions on standard error and fails when any was listed.
    void checkDuplicateSymbols() const;

private:
    [[noreturn]] void throwReferenceToDroppedFDE(const ka::Atom& referrer, const ka::Atom& function);
    bool addByName(const ka::Atom& atom, bool ignoreDuplicates, IndirectBindingSlot* nameSlot);
    bool addByContent(const ka::Atom& atom);
    bool addByReferences(const ka::Atom& atom);
    bool bindUnlessBetterAligned(const ka::Atom& atom, IndirectBindingSlot slot, const ka::Atom* existing);
    IndirectBindingSlot newContentSlot(const ka::Atom* atom, const ka::Atom** existingAtom);

    typedef ContentAtomSlots<ContentFuncs> ContentSlots;
    typedef ContentAtomSlots<CStringHashFuncs> CStringSlots;
    typedef ContentAtomSlots<UTF16StringHashFuncs> UTF16StringSlots;
    typedef AtomSlots<ReferencesHashFuncs> ReferencesSlots;

    struct DuplicateList {
        const char* name;
        std::vector<const ka::Atom*> atoms;
    };

    // Names to slots: open addressing with linear probing, at most half full.
    // A name's probe starts at the entry its hash scales to (the table need
    // not be a power of two long, so it can be made the size the link needs).
    // Each entry keeps the name's hash, so a probe reads a name's text only
    // when the hashes agree.
    class NameSlots {
    public:
        explicit NameSlots(size_t expected);
        // The slot of the name, or NULL when the name has none.
        const IndirectBindingSlot* find(const char* name) const;
        // The slot of the name of the given hash, or NULL.
        const IndirectBindingSlot* find(const char* name, uint32_t hash) const {
            for (size_t i = home(hash);; i = next(i)) {
                const Entry& e = _entries[i];
                if (e.name == NULL)
                    return NULL;
                if (e.hash == hash && (e.name == name || std::strcmp(e.name, name) == 0))
                    return &e.slot;
            }
        }
        // The slots of many names, or kNoSlot.
        void findMany(const ka::HashedName* names, size_t count, IndirectBindingSlot* slots) const;
        // Enters a name that has no slot.
        void add(const char* name, uint32_t hash, IndirectBindingSlot slot);
        // How many names the table will likely hold: a growth goes straight
        // to a size for that many (within a bound of the names it has).
        void expect(size_t count) { _expected = count; }

    private:
        struct Entry {
            const char* name; // NULL: empty
            uint32_t hash;
            IndirectBindingSlot slot;
        };
        size_t home(uint32_t hash) const { return size_t((uint64_t(hash) * _capacity) >> 32); }
        size_t next(size_t i) const { return i + 1 != _capacity ? i + 1 : 0; }
        void grow();

        // The entries, zeroed when made: all empty.
        ka::ZeroedBlock _block;
        Entry* _entries;
        size_t _capacity;
        size_t _count;
        size_t _expected;
    };

    const Options& _options;
    NameSlots _slotsByName;
    NamesBySlot _namesBySlot;
    ContentSlots _literal4Slots;
    ContentSlots _literal8Slots;
    ContentSlots _literal16Slots;
    UTF16StringSlots _utf16Slots;
    CStringSlots _cstringSlots;
    std::unordered_map<std::string, CStringSlots> _otherCStringSlots;
    ReferencesSlots _nonLazyPointerSlots;
    ReferencesSlots _xfStringSlots;
    ReferencesSlots _classRefSlots;
    ReferencesSlots _cstringPointerSlots;
    std::vector<const ka::Atom*>& _indirectBindingTable;
    bool _sawGlobalTentative;
    std::vector<IndirectBindingSlot> _tentativeSlots;
    std::vector<bool> _slotHadTentative;
    // Atoms dropped with their function by `markCoalescedAway`, each with
    // that function, not yet looked at by `keepReferencedSubordinates`.
    std::vector<std::pair<const ka::Atom*, const ka::Atom*>> _subordinatesCoalescedAway;
    // Duplicate definitions, keyed by the identity of the name string passed
    // in, reported in the order they were first recorded.
    std::vector<DuplicateList*> _duplicates;
    std::unordered_map<const char*, DuplicateList*> _duplicatesByName;
};

} // namespace tool
} // namespace ka

#endif
