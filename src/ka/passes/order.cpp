// The order pass. Atoms of an output section are sorted by one comparer:
// section-start markers, then atoms with an order-file ordinal, then
// everything else by input file and input address, tentative definitions by
// name after the others, section-end markers last. An atom that must stay in
// front of another (a follow-on: atoms of an object that cannot be scattered,
// aliases, unnamed code after a named function) forms a cluster with it, and
// naming any member of a cluster in the order file orders the whole cluster.
#include "order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Diagnostics.h"

namespace ka {
namespace passes {
namespace order {

bool Layout::_s_log = false;

namespace {

// An atom's name for comparisons; atoms without a name compare as "".
const char* nameOf(const ka::Atom* atom) {
    const char* name = atom->name();
    return name != NULL ? name : "";
}

uint64_t fileOrdinal(const ka::Atom* atom) {
    const ka::File* file = atom->file();
    return file != NULL ? file->ordinal().value() : 0;
}

bool isNamed(const ka::Section& sect, const char* segment, const char* section) {
    return std::strcmp(sect.segmentName(), segment) == 0 && std::strcmp(sect.sectionName(), section) == 0;
}

// What the comparer reads of an atom when there is no order file, read once
// per atom for the check of a section's order.
struct OrderKey {
    const ka::Atom* atom;
    uint64_t file;
    uint64_t address;
    bool start;
    bool end;
    bool tentative;

    explicit OrderKey(const ka::Atom* a)
        : atom(a), file(fileOrdinal(a)), address(a->objectAddress()),
          start(a->contentType() == ka::Atom::typeSectionStart), end(a->contentType() == ka::Atom::typeSectionEnd),
          tentative(a->definition() == ka::Atom::definitionTentative) {}
};

// The comparer's order without an order file, on keys.
bool orderedBefore(const OrderKey& left, const OrderKey& right) {
    if (left.atom == right.atom)
        return false;
    if (left.start != right.start)
        return left.start;
    if (left.end)
        return false;
    if (right.end)
        return true;
    if (left.tentative != right.tentative)
        return right.tentative;
    if (left.file != right.file)
        return left.file < right.file;
    if (left.tentative)
        return std::strcmp(nameOf(left.atom), nameOf(right.atom)) < 0;
    if (left.address != right.address)
        return left.address < right.address;
    if (left.atom->isAlias() != right.atom->isAlias())
        return left.atom->isAlias();
    return std::strcmp(nameOf(left.atom), nameOf(right.atom)) < 0;
}

} // namespace

bool Layout::CStringEquals::operator()(const char* left, const char* right) const {
    return std::strcmp(left, right) == 0;
}

size_t Layout::CStringHash::operator()(const char* s) const {
    size_t h = 0;
    for (; *s != '\0'; ++s)
        h = h * 5 + (unsigned char)*s;
    return h;
}

Layout::Layout(const Options& opts, ka::Internal& state)
    : _options(opts), _state(state), _nameTable(100), _comparer(*this),
      _haveOrderFile(!opts.orderedSymbols().empty()) {}

void Layout::doPass() {
    buildFollowOnTables();
    buildOrdinalOverrideMap();
    for (ka::Internal::FinalSection* sect : _state.sections) {
        // Atoms usually arrive in file and address order already. A section
        // whose atoms are in strictly increasing order has only one sorted
        // order, so it is left as it is; any other is sorted.
        std::vector<const ka::Atom*>& atoms = sect->atoms;
        if (!strictlyIncreasing(atoms))
            std::sort(atoms.begin(), atoms.end(), _comparer);
        if (_s_log) {
            std::fprintf(stderr, "ordered %s/%s:\n", sect->segmentName(), sect->sectionName());
            for (const ka::Atom* atom : sect->atoms)
                std::fprintf(stderr, "  %p %s\n", (const void*)atom, nameOf(atom));
        }
    }
}

bool Layout::strictlyIncreasing(const std::vector<const ka::Atom*>& atoms) const {
    if (_haveOrderFile) {
        for (size_t i = 1; i < atoms.size(); ++i) {
            if (!_comparer(atoms[i - 1], atoms[i]))
                return false;
        }
        return true;
    }
    if (atoms.empty())
        return true;
    OrderKey previous(atoms[0]);
    for (size_t i = 1; i < atoms.size(); ++i) {
        const OrderKey next(atoms[i]);
        if (!orderedBefore(previous, next))
            return false;
        previous = next;
    }
    return true;
}

bool Layout::possibleToOrder(const ka::Internal::FinalSection& sect) const {
    switch (sect.type()) {
    case ka::Section::typeUnclassified:
    case ka::Section::typeCode:
    case ka::Section::typeZeroFill:
        return true;
    case ka::Section::typeImportProxies:
        return false;
    default:
        // Other sections are ordered only to place command-line aliases.
        if (_options.cmdLineAliases().empty())
            return false;
        for (const ka::Atom* atom : sect.atoms) {
            if (atom->isAlias())
                return true;
        }
        return false;
    }
}

const ka::Atom* Layout::lookup(const AtomToAtom& table, const ka::Atom* atom) const {
    AtomToAtom::const_iterator pos = table.find(atom);
    return pos != table.end() ? pos->second : NULL;
}

void Layout::link(const ka::Atom* from, const ka::Atom* to) {
    _followOnNexts[from] = to;
    _followOnPrevs[to] = from;
}

const ka::Atom* Layout::follower(const ka::Atom* atom) const {
    return lookup(_followOnPrevs, atom);
}

void Layout::buildFollowOnTables() {
    if (!_haveOrderFile)
        return;
    for (const ka::Internal::FinalSection* sect : _state.sections) {
        if (!possibleToOrder(*sect))
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                if (fit->kind != ka::Fixup::kindFollowOn)
                    continue;
                KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
                const ka::Atom* followOn = fit->u.target;
                KA_ASSERT(lookup(_followOnNexts, atom) == NULL);
                _followOnNexts[atom] = followOn;
                const ka::Atom*& atomStart = _followOnStarts[atom];
                if (atomStart == NULL)
                    atomStart = atom;
                const ka::Atom* start = atomStart;
                const ka::Atom* followOnStart = lookup(_followOnStarts, followOn);
                if (followOnStart == NULL) {
                    // The target joins this atom's cluster.
                    _followOnStarts[followOn] = start;
                    _followOnPrevs[followOn] = atom;
                }
                else if (followOnStart == followOn) {
                    // The target's whole cluster joins this atom's. A target that
                    // starts this atom's own cluster would close a loop.
                    KA_ASSERT_MSG(start != followOn, "follow-on loops back to the start of its own cluster");
                    _followOnPrevs[followOn] = atom;
                    for (const ka::Atom* member = followOn; member != NULL;
                         member = lookup(_followOnNexts, member)) {
                        const ka::Atom*& memberStart = _followOnStarts[member];
                        KA_ASSERT(memberStart == followOn);
                        memberStart = start;
                    }
                }
                else {
                    // The target is inside another cluster: one of this atom and the
                    // target's predecessor must be a zero-size label to go between.
                    KA_ASSERT_MSG(start != followOnStart, "follow-on loops back into its own cluster");
                    const ka::Atom* prev = follower(followOn);
                    KA_ASSERT(prev != NULL);
                    KA_ASSERT((atom->size() == 0) || (prev->size() == 0));
                    if (atom->size() == 0) {
                        link(prev, atom);
                        link(atom, followOn);
                        _followOnStarts[atom] = followOnStart;
                    }
                    else {
                        const ka::Atom* prevPrev = follower(prev);
                        if (prevPrev == NULL) {
                            // This atom starts the cluster, ahead of the label.
                            link(atom, prev);
                            for (const ka::Atom* member = atom; member != NULL;
                                 member = lookup(_followOnNexts, member))
                                _followOnStarts[member] = atom;
                        }
                        else {
                            link(prevPrev, atom);
                            link(atom, prev);
                            _followOnStarts[atom] = _followOnStarts[prev];
                        }
                    }
                }
            }
        }
    }
}

void Layout::buildNameTable() {
    for (const ka::Internal::FinalSection* sect : _state.sections) {
        if (!possibleToOrder(*sect))
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->symbolTableInclusion() != ka::Atom::symbolTableIn)
                continue;
            const char* name = atom->name();
            if (name == NULL)
                continue;
            std::pair<NameToAtom::iterator, bool> added = _nameTable.emplace(name, atom);
            if (added.second)
                continue;
            // A name defined more than once is found through the collision list.
            if (added.first->second != NULL) {
                _nameCollisionAtoms.push_back(added.first->second);
                added.first->second = NULL;
            }
            _nameCollisionAtoms.push_back(atom);
        }
    }
}

bool Layout::matchesObjectFile(const ka::Atom* atom, const char* objectFileName) {
    if (objectFileName == NULL)
        return true;
    const ka::File* file = atom->file();
    if (file == NULL || file->path() == NULL)
        return false;
    const char* path = file->path();
    const char* slash = std::strrchr(path, '/');
    const char* leaf = (slash != NULL) ? slash + 1 : path;
    return std::strcmp(leaf, objectFileName) == 0;
}

const ka::Atom* Layout::findAtom(const Options::OrderedSymbol& entry) {
    NameToAtom::const_iterator pos = _nameTable.find(entry.symbolName);
    if (pos == _nameTable.end())
        return NULL;
    if (pos->second != NULL)
        return matchesObjectFile(pos->second, entry.objectFileName) ? pos->second : NULL;

    if (entry.objectFileName == NULL && _options.printOrderFileStatistics())
        warning("%s specified in order_file but it exists in multiple .o files. Prefix symbol with .o filename in "
                "order_file to disambiguate",
                entry.symbolName);
    // The definitions of each name, in discovery order, so that an order file
    // naming many of them does not scan the whole list each time.
    if (_collisionsByName.empty()) {
        for (const ka::Atom* atom : _nameCollisionAtoms)
            _collisionsByName[atom->name()].push_back(atom);
    }
    NameToAtoms::const_iterator defs = _collisionsByName.find(entry.symbolName);
    if (defs == _collisionsByName.end())
        return NULL;
    for (const ka::Atom* atom : defs->second) {
        if (matchesObjectFile(atom, entry.objectFileName))
            return atom;
    }
    return NULL;
}

void Layout::buildOrdinalOverrideMap() {
    if (!_haveOrderFile)
        return;
    buildNameTable();

    const std::vector<Options::OrderedSymbol>& entries = _options.orderedSymbols();
    uint32_t index = 0;
    uint32_t matchCount = 0;
    std::vector<const ka::Atom*> moving;
    std::unordered_set<const ka::Atom*> moveSet;
    // Once a cluster has been walked every member has its ordinal, and a
    // second walk would change nothing.
    std::unordered_set<const ka::Atom*> walkedClusters;
    for (const Options::OrderedSymbol& entry : entries) {
        const ka::Atom* atom = findAtom(entry);
        if (atom == NULL) {
            if (_options.printOrderFileStatistics()) {
                if (entry.objectFileName != NULL)
                    warning("can't find match for order_file entry: %s/%s", entry.objectFileName, entry.symbolName);
                else
                    warning("can't find match for order_file entry: %s", entry.symbolName);
            }
        }
        else {
            const ka::Section::Type type = atom->section().type();
            if ((type == ka::Section::typeZeroFill || type == ka::Section::typeTentativeDefs) &&
                atom->size() <= 512) {
                if (moveSet.insert(atom).second)
                    moving.push_back(atom);
            }
            AtomToAtom::const_iterator start = _followOnStarts.find(atom);
            if (start == _followOnStarts.end()) {
                _ordinalOverrideMap[atom] = index;
            }
            else if (walkedClusters.insert(start->second).second) {
                for (const ka::Atom* member = start->second; member != NULL;
                     member = lookup(_followOnNexts, member)) {
                    if (_ordinalOverrideMap.emplace(member, index).second)
                        ++index;
                }
            }
            ++matchCount;
        }
        ++index;
    }

    if (_options.printOrderFileStatistics() && matchCount != entries.size())
        warning("only %u out of %lu order_file symbols were applicable", matchCount, (unsigned long)entries.size());

    if (!moving.empty())
        moveToData(moving, moveSet);
}

void Layout::moveToData(const std::vector<const ka::Atom*>& moving, const std::unordered_set<const ka::Atom*>& set) {
    // Without a __DATA,__data section the atoms stay where they are.
    ka::Internal::FinalSection* data = NULL;
    for (ka::Internal::FinalSection* sect : _state.sections) {
        if (sect->type() == ka::Section::typeUnclassified && isNamed(*sect, "__DATA", "__data")) {
            data = sect;
            break;
        }
    }
    if (data == NULL)
        return;
    data->atoms.insert(data->atoms.end(), moving.begin(), moving.end());
    for (ka::Internal::FinalSection* sect : _state.sections) {
        if (sect->type() != ka::Section::typeZeroFill && sect->type() != ka::Section::typeTentativeDefs)
            continue;
        sect->atoms.erase(std::remove_if(sect->atoms.begin(), sect->atoms.end(), InSet(set)), sect->atoms.end());
    }
}

bool Layout::Comparer::operator()(const ka::Atom* left, const ka::Atom* right) const {
    if (left == right)
        return false;

    // Section-start markers first; two of them are ordered by the keys below.
    const bool leftStart = (left->contentType() == ka::Atom::typeSectionStart);
    const bool rightStart = (right->contentType() == ka::Atom::typeSectionStart);
    if (leftStart != rightStart)
        return leftStart;

    // Atoms the order file names, in its order.
    if (_layout._haveOrderFile) {
        AtomToOrdinal::const_iterator leftPos = _layout._ordinalOverrideMap.find(left);
        AtomToOrdinal::const_iterator rightPos = _layout._ordinalOverrideMap.find(right);
        const bool leftOrdered = (leftPos != _layout._ordinalOverrideMap.end());
        const bool rightOrdered = (rightPos != _layout._ordinalOverrideMap.end());
        if (leftOrdered && rightOrdered)
            return leftPos->second < rightPos->second;
        if (leftOrdered)
            return true;
        if (rightOrdered)
            return false;
    }

    // Section-end markers last.
    if (left->contentType() == ka::Atom::typeSectionEnd)
        return false;
    if (right->contentType() == ka::Atom::typeSectionEnd)
        return true;

    // Tentative definitions after the others.
    const bool leftTentative = (left->definition() == ka::Atom::definitionTentative);
    const bool rightTentative = (right->definition() == ka::Atom::definitionTentative);
    if (leftTentative != rightTentative)
        return rightTentative;

    // Input file order; atoms made by the linker itself have no file and lead.
    const uint64_t leftFile = fileOrdinal(left);
    const uint64_t rightFile = fileOrdinal(right);
    if (leftFile != rightFile)
        return leftFile < rightFile;

    if (leftTentative)
        return std::strcmp(nameOf(left), nameOf(right)) < 0;

    // Input address order; compared as unsigned values, which stays a strict
    // order for addresses any distance apart.
    const uint64_t leftAddress = left->objectAddress();
    const uint64_t rightAddress = right->objectAddress();
    if (leftAddress != rightAddress)
        return leftAddress < rightAddress;

    // An alias goes before the atom at its address.
    if (left->isAlias() != right->isAlias())
        return left->isAlias();

    return std::strcmp(nameOf(left), nameOf(right)) < 0;
}

void doPass(const Options& opts, ka::Internal& state) {
    Layout layout(opts, state);
    layout.doPass();
}

} // namespace order
} // namespace passes
} // namespace ka
