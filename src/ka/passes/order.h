// The order pass: the final order of the atoms inside every output section.
#ifndef KA_PASSES_ORDER_H
#define KA_PASSES_ORDER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace order {

// Sorts the atoms of every final section: section-start markers first, then
// the atoms the order file names (with the other atoms of their follow-on
// clusters), section-end markers last, everything else by input file and
// input address. With an order file, small zero-fill and tentative
// definitions it names move to __DATA,__data.
void doPass(const Options& opts, ka::Internal& state);

// The state of one run of the pass.
class Layout {
public:
    Layout(const Options& opts, ka::Internal& state);

    void doPass();

    struct CStringEquals {
        bool operator()(const char* left, const char* right) const;
    };
    struct CStringHash {
        size_t operator()(const char* s) const;
    };

    // Whether `left` goes before `right`; a strict weak order.
    class Comparer {
    public:
        explicit Comparer(const Layout& layout) : _layout(layout) {}
        bool operator()(const ka::Atom* left, const ka::Atom* right) const;

    private:
        const Layout& _layout;
    };

    // Whether the atoms of `sect` take part in follow-on clusters and the name table.
    bool possibleToOrder(const ka::Internal::FinalSection& sect) const;
    void buildFollowOnTables();
    void buildNameTable();
    // The atom an order-file entry names, or NULL.
    const ka::Atom* findAtom(const Options::OrderedSymbol& entry);
    void buildOrdinalOverrideMap();
    // The atom whose follow-on `atom` is; NULL for the start of a cluster.
    const ka::Atom* follower(const ka::Atom* atom) const;
    // With no name any atom matches; otherwise the leaf of the atom's file path must equal it.
    static bool matchesObjectFile(const ka::Atom* atom, const char* objectFileName);

    const Comparer& comparer() const { return _comparer; }
    // Whether each atom goes before the next by the comparer; without an
    // order file each atom's attributes are read once.
    bool strictlyIncreasing(const std::vector<const ka::Atom*>& atoms) const;

    typedef std::map<const ka::Atom*, const ka::Atom*> AtomToAtom;
    typedef std::map<const ka::Atom*, uint32_t> AtomToOrdinal;
    typedef std::unordered_map<const char*, const ka::Atom*, CStringHash, CStringEquals> NameToAtom;

    const Options& _options;
    ka::Internal& _state;
    AtomToAtom _followOnStarts;
    AtomToAtom _followOnNexts;
    NameToAtom _nameTable;
    std::vector<const ka::Atom*> _nameCollisionAtoms;
    AtomToOrdinal _ordinalOverrideMap;
    Comparer _comparer;
    bool _haveOrderFile;

    static bool _s_log;

private:
    const ka::Atom* lookup(const AtomToAtom& table, const ka::Atom* atom) const;
    void link(const ka::Atom* from, const ka::Atom* to);
    void moveToData(const std::vector<const ka::Atom*>& moving, const std::unordered_set<const ka::Atom*>& set);

    // For every atom with a predecessor in its cluster, that predecessor: keeps
    // `follower` from walking a cluster.
    AtomToAtom _followOnPrevs;
    // The atoms of `_nameCollisionAtoms` by name, in discovery order; built on first use.
    typedef std::unordered_map<const char*, std::vector<const ka::Atom*>, CStringHash, CStringEquals> NameToAtoms;
    NameToAtoms _collisionsByName;
};

// Whether an atom is in the set of atoms moved to __DATA,__data.
class InSet {
public:
    explicit InSet(const std::unordered_set<const ka::Atom*>& set) : _set(set) {}
    bool operator()(const ka::Atom* atom) const { return _set.count(atom) != 0; }

private:
    const std::unordered_set<const ka::Atom*>& _set;
};

} // namespace order
} // namespace passes
} // namespace ka

#endif
