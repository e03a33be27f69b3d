/*
 * Assigns added atoms to slots, merging definitions by name, content or references.
 * SymbolTable::add picks the path from the atom's combine mode; the path finds or makes a slot
 * number in a hash table, and that number indexes the shared binding table, which holds the
 * winner, or NULL while a name is undefined. Name clashes go through NameCollisionResolution and
 * equal contents through an alignment comparison; losers are marked coalesced away. Duplicates are
 * gathered while adding and thrown later by checkDuplicateSymbols. The hash functors need a live
 * SymbolTable, which they reach through a static pointer.
 */
#include "SymbolTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "FixupKinds.h"
#include "Options.h"

namespace ka {
namespace tool {

// The functors have no reference to their table; they hash and compare
// through the one symbol table of the process.
static const ka::IndirectBindingTable* _s_indirectBindingTable = NULL;

// An atom without a file gets the null ordinal, so the ordinal comparisons below need no test for
// NULL.
ka::File::Ordinal atomFileOrdinal(const ka::Atom& atom) {
    const ka::File* f = atom.file();
    return f != NULL ? f->ordinal() : ka::File::Ordinal::NullOrdinal();
}

// The alignment, as a power of two, that the atom's address is sure to have. A nonzero modulus
// limits it to the modulus's lowest set bit: with powerOf2 4 and modulus 8 the address is 8 past a
// multiple of 16, so the result is 3. The modulus is tested first because __builtin_ctz is
// undefined for 0.
unsigned effectiveAlignment(const ka::Atom& atom) {
    ka::Atom::Alignment a = atom.alignment();
    if (a.modulus != 0)
        return unsigned(__builtin_ctz(a.modulus));
    return a.powerOf2;
}

//
// Name collisions.
//

void NameCollisionResolution::pickAtom() {
    // The outer switch goes by the new atom's definition and the inner ones by the existing
    // atom's. Some pairs also set _reportDuplicate, which does not stop the choice: addToNameSlot
    // records the clash and goes on.
    const ka::Atom::Definition existing = _existingAtom.definition();
    switch (_newAtom.definition()) {
    case ka::Atom::definitionRegular:
        switch (existing) {
        case ka::Atom::definitionRegular:
            pickBetweenRegularAtoms();
            break;
        case ka::Atom::definitionTentative:
            _chosen = &_newAtom;
            break;
        case ka::Atom::definitionAbsolute:
            _reportDuplicate = true;
            pickHigherOrdinal();
            break;
        case ka::Atom::definitionProxy:
            _chosen = &_newAtom;
            break;
        }
        break;
    case ka::Atom::definitionTentative:
        switch (existing) {
        case ka::Atom::definitionRegular:
            _chosen = &_existingAtom;
            break;
        case ka::Atom::definitionTentative:
            pickLargerSize();
            break;
        case ka::Atom::definitionAbsolute:
            pickHigherOrdinal();
            break;
        case ka::Atom::definitionProxy:
            // pickCommonsMode takes the tentative atom first and the proxy second, so the
            // arguments here are in the opposite order to those in the proxy case below.
            pickCommonsMode(_newAtom, _existingAtom);
            break;
        }
        break;
    case ka::Atom::definitionAbsolute:
        switch (existing) {
        case ka::Atom::definitionRegular:
        case ka::Atom::definitionAbsolute:
            _reportDuplicate = true;
            pickHigherOrdinal();
            break;
        case ka::Atom::definitionTentative:
        case ka::Atom::definitionProxy:
            _chosen = &_newAtom;
            break;
        }
        break;
    case ka::Atom::definitionProxy:
        switch (existing) {
        case ka::Atom::definitionRegular:
        case ka::Atom::definitionAbsolute:
            _chosen = &_existingAtom;
            break;
        case ka::Atom::definitionTentative:
            pickCommonsMode(_existingAtom, _newAtom);
            break;
        case ka::Atom::definitionProxy:
            pickProxyAtom();
            break;
        }
        break;
    }
}

// Weak here means combineByName. A strong definition beats a weak one whichever came first;
// between two weak ones the tests run in a fixed order (bitcode, auto-hide, scope, alignment) and
// the first that tells them apart decides.
void NameCollisionResolution::pickBetweenRegularAtoms() {
    const bool newWeak = _newAtom.combine() == ka::Atom::combineByName;
    const bool existingWeak = _existingAtom.combine() == ka::Atom::combineByName;
    if (newWeak) {
        if (!existingWeak) {
            _chosen = &_existingAtom;
            return;
        }
        const bool newBitcode = _newAtom.contentType() == ka::Atom::typeTempLTO;
        const bool existingBitcode = _existingAtom.contentType() == ka::Atom::typeTempLTO;
        // An atom of temporary LTO content gives way to one that is not, before any other property
        // is looked at.
        if (newBitcode != existingBitcode) {
            _chosen = newBitcode ? &_existingAtom : &_newAtom;
            return;
        }
        // The atom that may not be hidden automatically wins, so one definition that needs the
        // symbol visible is enough to keep it so.
        if (_newAtom.autoHide() != _existingAtom.autoHide()) {
            _chosen = _newAtom.autoHide() ? &_existingAtom : &_newAtom;
            return;
        }
        // When both may be hidden the scope is not consulted, and only alignment is left to
        // decide.
        if (_newAtom.autoHide()) {
            pickGreaterAlignment();
            return;
        }
        if (_newAtom.scope() != _existingAtom.scope()) {
            _chosen = _newAtom.scope() == ka::Atom::scopeGlobal ? &_newAtom : &_existingAtom;
            return;
        }
        pickGreaterAlignment();
        return;
    }
    if (existingWeak) {
        _chosen = &_newAtom;
        return;
    }
    // Two strong definitions: the header symbols win outright.
    if (_newAtom.section().type() == ka::Section::typeMachHeader)
        _chosen = &_newAtom;
    else if (_existingAtom.section().type() == ka::Section::typeMachHeader)
        _chosen = &_existingAtom;
    else if (_ignoreDuplicates)
        pickLowerOrdinal();
    else
        _reportDuplicate = true;
}

// The comparison is strict, so among equally aligned atoms the existing one stays bound.
void NameCollisionResolution::pickGreaterAlignment() {
    _chosen = effectiveAlignment(_newAtom) > effectiveAlignment(_existingAtom) ? &_newAtom : &_existingAtom;
}

// Sizes of 8 and 16 choose the 16-byte atom whichever arrived first; only equal sizes fall through
// to the file ordinals.
void NameCollisionResolution::pickLargerSize() {
    if (_newAtom.size() == _existingAtom.size())
        pickLowerOrdinal();
    else
        _chosen = _newAtom.size() > _existingAtom.size() ? &_newAtom : &_existingAtom;
}

// Chooses the atom whose file ordinal compares less, that is, the one ranked earlier. On a tie the
// existing atom stays.
void NameCollisionResolution::pickHigherOrdinal() {
    _chosen = atomFileOrdinal(_newAtom) < atomFileOrdinal(_existingAtom) ? &_newAtom : &_existingAtom;
}

// The reverse of pickHigherOrdinal: the atom whose file ordinal compares greater is chosen, and
// again a tie keeps the existing one.
void NameCollisionResolution::pickLowerOrdinal() {
    _chosen = atomFileOrdinal(_newAtom) > atomFileOrdinal(_existingAtom) ? &_newAtom : &_existingAtom;
}

// A proxy that combines by name yields to the other. The new atom is tested first, so when both
// do, the existing one stays; when neither does, the link ends with an error.
void NameCollisionResolution::pickProxyAtom() {
    if (_newAtom.combine() == ka::Atom::combineByName)
        _chosen = &_existingAtom;
    else if (_existingAtom.combine() == ka::Atom::combineByName)
        _chosen = &_newAtom;
    else
        throwf("symbol %s exported from both %s and %s\n", _newAtom.name(), ka::pathOf(&_newAtom),
               ka::pathOf(&_existingAtom));
}

// The first argument is the tentative definition and the second the proxy for the dylib's symbol,
// as the assertions demand. The options settle which is used; the error mode throws and so chooses
// nothing.
void NameCollisionResolution::pickCommonsMode(const ka::Atom& dylib, const ka::Atom& proxy) {
    KA_ASSERT(dylib.definition() == ka::Atom::definitionTentative);
    KA_ASSERT(proxy.definition() == ka::Atom::definitionProxy);
    switch (_options.commonsMode()) {
    case Options::kCommonsIgnoreDylibs:
        if (_options.warnCommons())
            warning("using common symbol %s from %s and ignoring defintion from dylib %s", proxy.name(),
                    ka::pathOf(&dylib), ka::pathOf(&proxy));
        _chosen = &dylib;
        break;
    case Options::kCommonsUseDylibs:
        if (_options.warnCommons())
            warning("replacing common symbol %s from %s with true definition from dylib %s", proxy.name(),
                    ka::pathOf(&dylib), ka::pathOf(&proxy));
        _chosen = &proxy;
        break;
    case Options::kCommonsError:
        throwf("common symbol %s from %s conflicts with defintion from dylib %s", proxy.name(),
               ka::pathOf(&dylib), ka::pathOf(&proxy));
    }
}

//
// Hash and equality functors.
//

namespace {

// The content bytes of an atom: its mapped bytes, or a copy when it has none.
class ContentBytes {
public:
    // Atoms that expose their bytes are read in place. For the others _bytes points into _copy, so
    // an object of this class must not itself be copied: the duplicate would point into the first
    // one's buffer.
    explicit ContentBytes(const ka::Atom* atom) : _size(atom->size()), _bytes(atom->rawContentPointer()) {
        if (_bytes == NULL) {
            _copy.resize(size_t(_size));
            // An atom of size 0 has nothing to write, and data() of an empty vector may be NULL.
            if (_size != 0)
                atom->copyRawContent(_copy.data());
            _bytes = _copy.data();
        }
    }
    const uint8_t* bytes() const { return _bytes; }
    uint64_t size() const { return _size; }

private:
    uint64_t _size;
    const uint8_t* _bytes;
    std::vector<uint8_t> _copy;
};

// The hash takes the binding table as well as the atom. The static pointer is dereferenced
// unchecked, so no functor may run before a SymbolTable is constructed or after it is destroyed.
size_t atomContentHash(const ka::Atom* atom) { return size_t(atom->contentHash(*_s_indirectBindingTable)); }

} // namespace

// Each functor type serves as both hash and equality, told apart by the number of arguments. Atoms
// that compare equal have to hash alike, or a lookup would miss the match and make a second slot.
size_t SymbolTable::ContentFuncs::operator()(const ka::Atom* atom) const { return atomContentHash(atom); }

bool SymbolTable::ContentFuncs::operator()(const ka::Atom* existing, const ka::Atom* other) const {
    // Compared over the existing atom's size; an atom of another size never
    // matches, so no read passes the end of the shorter one.
    if (existing->size() != other->size())
        return false;
    ContentBytes l(existing), r(other);
    return std::memcmp(l.bytes(), r.bytes(), size_t(l.size())) == 0;
}

size_t SymbolTable::CStringHashFuncs::operator()(const ka::Atom* atom) const { return atomContentHash(atom); }

bool SymbolTable::CStringHashFuncs::operator()(const ka::Atom* existing, const ka::Atom* other) const {
    // The strings end at their NUL, and never beyond their atoms.
    ContentBytes l(existing), r(other);
    // Sizes may differ here, unlike in ContentFuncs: an atom of 4 bytes holding "abc" and its NUL
    // equals one of 8 bytes that starts the same way, since both lengths come out as 3.
    size_t llen = strnlen(reinterpret_cast<const char*>(l.bytes()), size_t(l.size()));
    size_t rlen = strnlen(reinterpret_cast<const char*>(r.bytes()), size_t(r.size()));
    return llen == rlen && std::memcmp(l.bytes(), r.bytes(), llen) == 0;
}

size_t SymbolTable::UTF16StringHashFuncs::operator()(const ka::Atom* atom) const { return atomContentHash(atom); }

bool SymbolTable::UTF16StringHashFuncs::operator()(const ka::Atom* existing, const ka::Atom* other) const {
    if (existing == other)
        return true;
    // No terminator is searched for: one byte of an ASCII character in UTF-16 is zero, so a
    // bytewise scan would stop inside the text. The whole atoms are compared instead.
    if (existing->size() != other->size())
        return false;
    ContentBytes l(existing), r(other);
    return std::memcmp(l.bytes(), r.bytes(), size_t(l.size())) == 0;
}

size_t SymbolTable::ReferencesHashFuncs::operator()(const ka::Atom* atom) const { return atomContentHash(atom); }

// Equality is left to the existing atom, which is given the binding table because references may
// go through slots.
bool SymbolTable::ReferencesHashFuncs::operator()(const ka::Atom* existing, const ka::Atom* other) const {
    return existing->canCoalesceWith(*other, *_s_indirectBindingTable);
}

// Hashes the text and not the pointer, so that the same name held in two buffers finds one entry.
// The string must not be NULL.
size_t SymbolTable::CStringHash::operator()(const char* s) const { return std::hash<std::string_view>()(s); }

bool SymbolTable::CStringEquals::operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }

// Entries are keyed by the hash value itself, so different atoms can share a key; the equality
// functor settles which one, if any, matches. On a miss `slot` is left as it was.
template <typename Funcs>
bool SymbolTable::AtomSlots<Funcs>::find(const ka::Atom* atom, IndirectBindingSlot& slot) const {
    Funcs funcs;
    auto range = _entries.equal_range(funcs(atom));
    for (auto it = range.first; it != range.second; ++it) {
        if (funcs(it->second.first, atom)) {
            slot = it->second.second;
            return true;
        }
    }
    return false;
}

// Does not look for an equal atom already present, so callers insert only after a failed find.
template <typename Funcs>
void SymbolTable::AtomSlots<Funcs>::insert(const ka::Atom* atom, IndirectBindingSlot slot) {
    _entries.emplace(Funcs()(atom), std::make_pair(atom, slot));
}

template <typename Funcs>
SymbolTable::ContentAtomSlots<Funcs>::ContentAtomSlots(size_t expected)
    : _count(0), _lastMissed(NULL), _lastMissedHash(0) {
    // The capacity is the smallest power of two that is at least 16 and at least twice `expected`:
    // 100 gives 8 bits and 256 entries, while 8 gives 4 bits and 16 entries.
    unsigned bits = 4;
    while ((size_t(1) << bits) < 2 * expected)
        ++bits;
    // The capacity is not stored; the other methods recover it as 1 << (64 - _shift). With 8 bits
    // _shift is 56.
    _shift = 64 - bits;
    // Zeroed memory is already an empty table, because a NULL atom marks a free entry.
    _block = ka::ZeroedBlock(sizeof(Entry) << bits);
    _entries = static_cast<Entry*>(_block.data());
}

// Probes linearly from the hash's home entry, wrapping by the mask, and stops at the first free
// entry. Insertion keeps at least half the table free, which is what makes this loop end.
template <typename Funcs>
bool SymbolTable::ContentAtomSlots<Funcs>::find(const ka::Atom* atom, IndirectBindingSlot& slot) const {
    Funcs funcs;
    const size_t hash = funcs(atom);
    const size_t mask = (size_t(1) << (64 - _shift)) - 1;
    for (size_t i = home(hash); _entries[i].atom != NULL; i = (i + 1) & mask) {
        const Entry& e = _entries[i];
        // The full hashes are compared first, so contents are read only when those agree.
        if (e.hash == hash && funcs(e.atom, atom)) {
            slot = e.slot;
            return true;
        }
    }
    // An insert of the same atom usually follows a miss. Remembering the hash spares reading the
    // atom's whole content a second time.
    _lastMissed = atom;
    _lastMissedHash = hash;
    return false;
}

// The atom must not equal one already present, which is not checked here.
template <typename Funcs>
void SymbolTable::ContentAtomSlots<Funcs>::insert(const ka::Atom* atom, IndirectBindingSlot slot) {
    const size_t hash = atom == _lastMissed ? _lastMissedHash : Funcs()(atom);
    // Growing comes before the mask and home entry are worked out, as both change with the
    // capacity. With 16 entries the eighth atom still fits (2 * 8 is not above 16) and the ninth
    // doubles the table.
    if (2 * (_count + 1) > (size_t(1) << (64 - _shift)))
        grow();
    const size_t mask = (size_t(1) << (64 - _shift)) - 1;
    size_t i = home(hash);
    while (_entries[i].atom != NULL)
        i = (i + 1) & mask;
    _entries[i] = Entry{hash, atom, slot};
    ++_count;
}

// Doubles the table and places the entries anew by their stored hashes, so no atom is read again.
template <typename Funcs>
void SymbolTable::ContentAtomSlots<Funcs>::grow() {
    const size_t oldCapacity = size_t(1) << (64 - _shift);
    ka::ZeroedBlock block(2 * oldCapacity * sizeof(Entry));
    // After the swap the local block owns the old memory, which keeps `old` valid until the
    // function returns and then releases it.
    block.swap(_block);
    const Entry* const old = _entries;
    _entries = static_cast<Entry*>(_block.data());
    // One less in _shift means twice the capacity. This has to precede the loop, which places
    // entries for the new size.
    --_shift;
    const size_t mask = 2 * oldCapacity - 1;
    for (size_t j = 0; j < oldCapacity; ++j) {
        if (old[j].atom == NULL)
            continue;
        size_t i = home(old[j].hash);
        while (_entries[i].atom != NULL)
            i = (i + 1) & mask;
        _entries[i] = old[j];
    }
}

//
// Names to slots.
//

SymbolTable::NameSlots::NameSlots(size_t expected) : _count(0), _expected(0) {
    // Unlike the content tables, this capacity need not be a power of two (100 expected names give
    // 200 entries), so probes advance with next() and not with a mask.
    _capacity = std::max<size_t>(16, 2 * expected);
    _block = ka::ZeroedBlock(_capacity * sizeof(Entry));
    _entries = static_cast<Entry*>(_block.data());
}

const SymbolTable::IndirectBindingSlot* SymbolTable::NameSlots::find(const char* name) const {
    return find(name, ka::nameHash(name, std::strlen(name)));
}

// Fills slots[i] for names[i], with kNoSlot for a name that is absent; `slots` must have room for
// `count` results. No slots are made. 40 names are taken as groups of 16, 16 and 8.
void SymbolTable::NameSlots::findMany(const ka::HashedName* names, size_t count, IndirectBindingSlot* slots) const {
    // In groups: the entries where the names of a group start are fetched
    // together, then the texts of the names whose hashes agree, then the
    // texts are compared; the next group's entries are fetched meanwhile.
    constexpr size_t kGroup = 16;
    const Entry* const entries = _entries;
    auto fetchEntries = [&](size_t first) {
        // When `first` is at or past `count` the loop does nothing, so fetching ahead of the last
        // group needs no test by the caller.
        for (size_t i = first, end = std::min(count, first + kGroup); i < end; ++i) {
            __builtin_prefetch(&entries[home(names[i].hash)]);
            __builtin_prefetch(names[i].name);
        }
    };
    fetchEntries(0);
    for (size_t first = 0; first < count; first += kGroup) {
        const size_t end = std::min(count, first + kGroup);
        bool candidate[kGroup];
        for (size_t i = first; i < end; ++i) {
            const uint32_t hash = names[i].hash;
            // A candidate only has an entry with the same 32-bit hash, which another name could
            // share. A name without one is known to be absent and its text is never compared.
            candidate[i - first] = false;
            for (size_t e = home(hash); entries[e].name != NULL; e = next(e)) {
                if (entries[e].hash == hash) {
                    __builtin_prefetch(entries[e].name);
                    candidate[i - first] = true;
                    break;
                }
            }
        }
        fetchEntries(first + kGroup);
        for (size_t i = first; i < end; ++i) {
            // The full find compares the texts, and probes on past entries that have the same hash
            // but another name.
            const IndirectBindingSlot* found = candidate[i - first] ? find(names[i].name, names[i].hash) : NULL;
            slots[i] = found != NULL ? *found : kNoSlot;
        }
    }
}

// Keeps the pointer and not a copy, so the text must outlive the table. The name must not be
// present already; findSlotForName looks it up first.
void SymbolTable::NameSlots::add(const char* name, uint32_t hash, IndirectBindingSlot slot) {
    // At most half the entries are ever in use, so every probe meets a free one. With 200 entries
    // the 101st name makes the table grow.
    if (2 * (_count + 1) > _capacity)
        grow();
    size_t i = home(hash);
    while (_entries[i].name != NULL)
        i = next(i);
    _entries[i] = Entry{name, hash, slot};
    ++_count;
}

void SymbolTable::NameSlots::grow() {
    // At least twice the size; more when more names are expected, though
    // never for more than 64 times the names there are.
    const size_t target = std::min(_expected, 64 * (_count + 1));
    const size_t oldCapacity = _capacity;
    ka::ZeroedBlock block(std::max(2 * oldCapacity, 2 * target) * sizeof(Entry));
    block.swap(_block);
    const Entry* const old = _entries;
    _entries = static_cast<Entry*>(_block.data());
    // Must be the size the block was made with, and must be set before entries are placed by it.
    _capacity = std::max(2 * oldCapacity, 2 * target);
    for (size_t j = 0; j < oldCapacity; ++j) {
        const Entry& e = old[j];
        if (e.name == NULL)
            continue;
        size_t i = home(e.hash);
        while (_entries[i].name != NULL)
            i = next(i);
        _entries[i] = e;
    }
}

//
// The table.
//

SymbolTable::SymbolTable(const Options& opts, std::vector<const ka::Atom*>& indirectBindingTable)
    // The tables by content start small and grow as they fill: a small link
    // touches no more of them than it uses.
    : _options(opts), _slotsByName(100), _literal4Slots(8), _literal8Slots(8), _literal16Slots(8),
      _utf16Slots(8), _cstringSlots(128), _otherCStringSlots(100), _nonLazyPointerSlots(100),
      _xfStringSlots(100), _classRefSlots(100), _cstringPointerSlots(100),
      _indirectBindingTable(indirectBindingTable), _sawGlobalTentative(false) {
    // The functors follow the table constructed last, so only one table at a time can be used.
    _s_indirectBindingTable = this;
}

SymbolTable::~SymbolTable() {
    // Clears the pointer only if it is still this table's, so that destroying an older table does
    // not cut off a newer one.
    if (_s_indirectBindingTable == this)
        _s_indirectBindingTable = NULL;
}

// Answers true only when the atom took a slot from another atom; false means either that the slot
// was free or that the atom lost. `nameSlot` is written only on the path by name.
bool SymbolTable::add(const ka::Atom& atom, bool ignoreDuplicates, IndirectBindingSlot* nameSlot) {
    KA_ASSERT(atom.scope() != ka::Atom::scopeTranslationUnit);
    switch (atom.combine()) {
    case ka::Atom::combineByNameAndContent:
        return addByContent(atom);
    case ka::Atom::combineByNameAndReferences:
        return addByReferences(atom);
    default:
        return addByName(atom, ignoreDuplicates, nameSlot);
    }
}

// The atom's own nameHash() has to equal ka::nameHash of its name: lookups by plain text use the
// latter, and a difference would give one name two slots.
bool SymbolTable::addByName(const ka::Atom& newAtom, bool ignoreDuplicates, IndirectBindingSlot* nameSlot) {
    const char* name = newAtom.name();
    KA_ASSERT_MSG(name != NULL, "atom added by name has no name");
    IndirectBindingSlot slot = findSlotForName(name, newAtom.nameHash());
    // The slot is handed back even when the atom then loses, since references to the name go to
    // whatever the slot holds.
    if (nameSlot != NULL)
        *nameSlot = slot;
    return addToNameSlot(newAtom, ignoreDuplicates, slot);
}

// For callers that already know the name's slot. The atom is bound if the slot is empty or the
// atom wins; otherwise it is marked coalesced away and the binding stays.
bool SymbolTable::addToNameSlot(const ka::Atom& newAtom, bool ignoreDuplicates, IndirectBindingSlot slot) {
    KA_ASSERT(newAtom.scope() != ka::Atom::scopeTranslationUnit);
    const ka::Atom* existingAtom = _indirectBindingTable[slot];
    if (existingAtom == NULL) {
        _indirectBindingTable[slot] = &newAtom;
    } else {
        KA_ASSERT_MSG(existingAtom != &newAtom, "atom added to the symbol table twice");
        NameCollisionResolution picker(newAtom, *existingAtom, ignoreDuplicates, _options);
        picker.pickAtom();
        // A clash is only recorded here, so that adding can go on and all duplicates are listed
        // together by checkDuplicateSymbols.
        if (picker.reportDuplicate()) {
            addDuplicateSymbol(newAtom.name(), existingAtom);
            addDuplicateSymbol(newAtom.name(), &newAtom);
        }
        // Anything but the new atom counts as keeping the existing one. That covers two strong
        // definitions, for which the picker reports a duplicate without assigning a choice.
        if (picker.chosen() != &newAtom) {
            markCoalescedAway(&newAtom);
            return false;
        }
        _indirectBindingTable[slot] = &newAtom;
        markCoalescedAway(existingAtom);
    }
    // Reached only by an atom that is now bound. The slot is listed once however many tentative
    // definitions pass through it, so one replaced by a larger one adds no second entry.
    if (newAtom.definition() == ka::Atom::definitionTentative) {
        if (newAtom.scope() == ka::Atom::scopeGlobal)
            _sawGlobalTentative = true;
        if (_slotHadTentative.size() <= slot)
            _slotHadTentative.resize(_indirectBindingTable.size(), false);
        if (!_slotHadTentative[slot]) {
            _slotHadTentative[slot] = true;
            _tentativeSlots.push_back(slot);
        }
    }
    return existingAtom != NULL;
}

// The end of both the content and the reference path. `existingAtom` is NULL when the slot was
// made for this atom, in which case the answer is false.
bool SymbolTable::bindUnlessBetterAligned(const ka::Atom& newAtom, IndirectBindingSlot slot,
                                          const ka::Atom* existingAtom) {
    // The most strictly aligned of equal atoms keeps the slot; the first one
    // seen among equally aligned ones.
    if (existingAtom != NULL && effectiveAlignment(newAtom) <= effectiveAlignment(*existingAtom)) {
        // A lookup can come back with the very atom being added; marking it would drop the atom
        // that holds the slot.
        if (existingAtom != &newAtom)
            markCoalescedAway(&newAtom);
        return false;
    }
    _indirectBindingTable[slot] = &newAtom;
    if (existingAtom != NULL)
        markCoalescedAway(existingAtom);
    return existingAtom != NULL;
}

bool SymbolTable::addByContent(const ka::Atom& newAtom) {
    const ka::Atom* existingAtom;
    IndirectBindingSlot slot = findSlotForContent(&newAtom, &existingAtom);
    return bindUnlessBetterAligned(newAtom, slot, existingAtom);
}

bool SymbolTable::addByReferences(const ka::Atom& newAtom) {
    const ka::Atom* existingAtom;
    IndirectBindingSlot slot = findSlotForReferences(&newAtom, &existingAtom);
    return bindUnlessBetterAligned(newAtom, slot, existingAtom);
}

SymbolTable::IndirectBindingSlot SymbolTable::findSlotForName(const char* name) {
    return findSlotForName(name, ka::nameHash(name, std::strlen(name)));
}

// Always answers a slot, making an unbound one for a name not seen before; such a name then counts
// as undefined until an atom is added. Use hasName to ask without that effect.
SymbolTable::IndirectBindingSlot SymbolTable::findSlotForName(const char* name, uint32_t hash) {
    if (const IndirectBindingSlot* found = _slotsByName.find(name, hash))
        return *found;
    // The new slot's number is the table's size before the push, so nothing may be appended
    // between here and the push_back below.
    const IndirectBindingSlot slot = IndirectBindingSlot(_indirectBindingTable.size());
    _slotsByName.add(name, hash, slot);
    _indirectBindingTable.push_back(NULL);
    // Slots are made in increasing order; content and reference slots made
    // since the last name stay unnamed.
    if (_namesBySlot.size() < slot)
        _namesBySlot.resize(slot, NULL);
    _namesBySlot.push_back(name);
    return slot;
}

// Binds the atom at once and records no name. The NULL in `existingAtom` tells the caller that
// there is nothing to compare with.
SymbolTable::IndirectBindingSlot SymbolTable::newContentSlot(const ka::Atom* atom, const ka::Atom** existingAtom) {
    IndirectBindingSlot slot = IndirectBindingSlot(_indirectBindingTable.size());
    _indirectBindingTable.push_back(atom);
    *existingAtom = NULL;
    return slot;
}

// The section's type picks the table, so equal bytes in sections of different types, such as a
// 4-byte literal and a C string, are never merged.
SymbolTable::IndirectBindingSlot SymbolTable::findSlotForContent(const ka::Atom* atom,
                                                                 const ka::Atom** existingAtom) {
    IndirectBindingSlot slot = 0;
    auto lookup = [&](auto& table) -> IndirectBindingSlot {
        // The existing atom is read from the binding table and not from the lookup table, whose
        // key stays the first atom seen even after a better aligned one has taken the slot.
        if (table.find(atom, slot)) {
            *existingAtom = _indirectBindingTable[slot];
            return slot;
        }
        slot = newContentSlot(atom, existingAtom);
        // Comes straight after the failed find, which lets a table that remembers its last miss
        // reuse the hash.
        table.insert(atom, slot);
        return slot;
    };
    const ka::Section& sect = atom->section();
    switch (sect.type()) {
    case ka::Section::typeLiteral4:
        return lookup(_literal4Slots);
    case ka::Section::typeLiteral8:
        return lookup(_literal8Slots);
    case ka::Section::typeLiteral16:
        return lookup(_literal16Slots);
    case ka::Section::typeCString:
        return lookup(_cstringSlots);
    case ka::Section::typeUTF16Strings:
        return lookup(_utf16Slots);
    case ka::Section::typeNonStdCString: {
        // Strings in these sections merge only with those of the same segment and section, so each
        // pair of names has a table of its own, made on first use.
        std::string key = std::string(sect.segmentName()) + "/" + sect.sectionName();
        auto pos = _otherCStringSlots.find(key);
        if (pos == _otherCStringSlots.end())
            pos = _otherCStringSlots.emplace(key, CStringSlots(100)).first;
        return lookup(pos->second);
    }
    default:
        KA_ASSERT_MSG(0, "section type does not coalesce by content");
        return 0;
    }
}

// Works as findSlotForContent does, but on what the atoms refer to. The tables are separate by
// section type, so a class reference never shares a slot with a plain pointer to the same target.
SymbolTable::IndirectBindingSlot SymbolTable::findSlotForReferences(const ka::Atom* atom,
                                                                    const ka::Atom** existingAtom) {
    IndirectBindingSlot slot = 0;
    auto lookup = [&](ReferencesSlots& table) -> IndirectBindingSlot {
        if (table.find(atom, slot)) {
            *existingAtom = _indirectBindingTable[slot];
            return slot;
        }
        slot = newContentSlot(atom, existingAtom);
        table.insert(atom, slot);
        return slot;
    };
    switch (atom->section().type()) {
    case ka::Section::typeCStringPointer:
        return lookup(_cstringPointerSlots);
    case ka::Section::typeXFString:
        return lookup(_xfStringSlots);
    case ka::Section::typeObjCClassRefs:
        return lookup(_classRefSlots);
    case ka::Section::typeNonLazyPointer:
        return lookup(_nonLazyPointerSlots);
    default:
        // The object reader picks a section's kind by name and its type by
        // flags; in a damaged object the two can disagree.
        if (atom->file() != NULL)
            throwf("malformed object %s: %s in %s,%s coalesces by references, which its section's type does not "
                   "allow",
                   atom->file()->path(), atom->name() != NULL ? atom->name() : "an atom",
                   atom->section().segmentName(), atom->section().sectionName());
        KA_ASSERT_MSG(0, "section type does not coalesce by references");
        return 0;
    }
}

// A bound slot answers with its atom's name. An unbound one can only have been made for a name,
// which was kept in _namesBySlot.
const char* SymbolTable::indirectName(uint32_t slot) const {
    KA_ASSERT(slot < _indirectBindingTable.size());
    const ka::Atom* target = _indirectBindingTable[slot];
    if (target != NULL)
        return target->name();
    // _namesBySlot may be shorter than the binding table, as content slots made after the last
    // name add nothing to it.
    const char* name = slot < _namesBySlot.size() ? _namesBySlot[slot] : NULL;
    KA_ASSERT_MSG(name != NULL, "unbound slot has no name");
    return name;
}

// The answer is NULL for a name that is still undefined.
const ka::Atom* SymbolTable::indirectAtom(uint32_t slot) const {
    KA_ASSERT(slot < _indirectBindingTable.size());
    return _indirectBindingTable[slot];
}

// True only for a name that is bound. A name merely asked for has a slot but no atom, and an
// unknown one gets no slot from this call.
bool SymbolTable::hasName(const char* name) const {
    const IndirectBindingSlot* slot = _slotsByName.find(name);
    return slot != NULL && _indirectBindingTable[*slot] != NULL;
}

// `from` indexes the list of slots that had a tentative definition, not the slots themselves: with
// 10 listed, 7 looks at the last three. A caller can thus go on from where it stopped.
void SymbolTable::tentativeDefs(std::vector<const char*>& names, size_t from) const {
    for (size_t i = from; i < _tentativeSlots.size(); ++i) {
        IndirectBindingSlot slot = _tentativeSlots[i];
        const ka::Atom* atom = _indirectBindingTable[slot];
        // The slot may since have gone to a definition of another kind, so what it holds now is
        // tested.
        if (atom != NULL && atom->definition() == ka::Atom::definitionTentative)
            names.push_back(_namesBySlot[slot]);
    }
}

// Appends the names of unbound slots from `firstSlot` on. Slots past the end of _namesBySlot were
// made for content or references and are bound from the start, so the loop may stop there.
void SymbolTable::undefines(std::vector<const char*>& names, uint32_t firstSlot) const {
    size_t start = names.size();
    for (size_t slot = firstSlot; slot < _namesBySlot.size(); ++slot) {
        if (_namesBySlot[slot] != NULL && _indirectBindingTable[slot] == NULL)
            names.push_back(_namesBySlot[slot]);
    }
    // Only the names appended here are sorted; those the caller already had keep their places.
    // Sorting by text makes the order independent of slot numbers.
    std::sort(names.begin() + start, names.end(), [](const char* l, const char* r) {
        if (l == NULL || r == NULL)
            return l == NULL && r != NULL;
        return std::strcmp(l, r) < 0;
    });
}

// Marks an atom that lost its slot, together with what belongs to it. The const_cast is needed
// because the tables hold atoms as const while the mark is part of the atom.
void SymbolTable::markCoalescedAway(const ka::Atom* atom) {
    // The atoms reached through group-subordinate fixups (call-frame entry,
    // language-specific data) go with their function; walked with a work list.
    std::vector<const ka::Atom*> work(1, atom);
    while (!work.empty()) {
        const ka::Atom* a = work.back();
        work.pop_back();
        const_cast<ka::Atom*>(a)->setCoalescedAway();
        for (ka::Fixup* fit = a->fixupsBegin(), *end = a->fixupsEnd(); fit != end; ++fit) {
            if (!fixupKindHas(fit->kind, FixupKindProperties::kGroupSubordinate))
                continue;
            // The target is read straight from the fixup, which calls for a direct binding.
            KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
            // Targets already marked are not followed again, which also ends the walk when fixups
            // form a cycle.
            if (!fit->u.target->coalescedAway()) {
                work.push_back(fit->u.target);
                // Recorded with the atom it went with, so that keepReferencedSubordinates can
                // bring it back or name that atom in an error.
                _subordinatesCoalescedAway.emplace_back(fit->u.target, a);
            }
        }
    }
}

// Brings back subordinates that surviving atoms still refer to directly. For example, when a
// function loses and its language-specific data goes with it, a reference to that data from a
// surviving atom restores the data, and then whatever dropped subordinates the data refers to.
void SymbolTable::keepReferencedSubordinates(const std::vector<const ka::Atom*>& atoms) {
    if (_subordinatesCoalescedAway.empty())
        return;
    // Each dropped atom with the atom it went with.
    const std::unordered_map<const ka::Atom*, const ka::Atom*> dropped(_subordinatesCoalescedAway.begin(),
                                                                       _subordinatesCoalescedAway.end());
    // The map has its own copy by now. Emptying the list means that a later call looks only at
    // atoms dropped after this one.
    _subordinatesCoalescedAway.clear();
    // A kept atom's own references are looked at in turn.
    std::vector<const ka::Atom*> kept;
    auto keepTargetsOf = [&](const ka::Atom* atom) {
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            if (fit->binding != ka::Fixup::bindingDirectlyBound)
                continue;
            const ka::Atom* target = fit->u.target;
            if (!target->coalescedAway())
                continue;
            const auto pos = dropped.find(target);
            // An atom that was dropped for another reason, such as losing its own name, is not in
            // the map and stays dropped.
            if (pos == dropped.end())
                continue;
            // An FDE describes the code of its function, which has left the
            // link: there is nothing it could be written for.
            if (target->section().type() == ka::Section::typeCFI)
                throwReferenceToDroppedFDE(*atom, *pos->second);
            // The mark is cleared before the atom is queued, so a second reference to it fails the
            // test above and it is queued only once.
            const_cast<ka::Atom*>(target)->clearCoalescedAway();
            kept.push_back(target);
        }
    };
    for (const ka::Atom* atom : atoms) {
        // References from dropped atoms do not count; otherwise a replaced function would bring
        // back its own subordinates.
        if (!atom->coalescedAway())
            keepTargetsOf(atom);
    }
    while (!kept.empty()) {
        const ka::Atom* atom = kept.back();
        kept.pop_back();
        keepTargetsOf(atom);
    }
}

// Names both definitions in the error. The slot lookup finds the atom now bound to the function's
// name; without a name or a bound atom the text says "another file".
void SymbolTable::throwReferenceToDroppedFDE(const ka::Atom& referrer, const ka::Atom& function) {
    const char* name = function.name() != NULL ? function.name() : "an atom";
    const ka::Atom* winner = function.name() != NULL ? indirectAtom(findSlotForName(function.name())) : NULL;
    throwf("%s in %s refers to the FDE of %s, whose definition in %s is replaced by the one in %s",
           referrer.name() != NULL ? referrer.name() : "an atom", ka::pathOf(&referrer), name,
           ka::pathOf(&function), winner != NULL ? ka::pathOf(winner) : "another file");
}

void SymbolTable::addDuplicateSymbol(const char* name, const ka::Atom* atom) {
    // A reference into the map, so the list assigned below is stored there too. A name seen for
    // the first time yields NULL.
    DuplicateList*& list = _duplicatesByName[name];
    if (list == NULL) {
        list = new DuplicateList{name, {}};
        // The map finds a list by name, while this vector keeps the order in which the clashes
        // were met, which is the order they are printed in.
        _duplicates.push_back(list);
    }
    const char* path = ka::pathOf(atom);
    for (const ka::Atom* listed : list->atoms) {
        // A file is listed once per name. If a.o and b.o clash and c.o then clashes with a.o, the
        // second mention of a.o is passed over and the list reads a.o, b.o, c.o.
        if (std::strcmp(ka::pathOf(listed), path) == 0)
            return;
    }
    list->atoms.push_back(atom);
}

// Prints the clashes first and throws after the loop, so one run shows them all. When dead
// stripping is on, liveness has to be settled before this is called.
void SymbolTable::checkDuplicateSymbols() const {
    bool foundDuplicate = false;
    for (const DuplicateList* list : _duplicates) {
        if (_options.deadStrip()) {
            // With dead stripping a clash is passed over when none of its atoms is live; one live
            // atom is enough to report it with all its files.
            bool anyLive = false;
            for (const ka::Atom* atom : list->atoms)
                anyLive = anyLive || atom->live();
            if (!anyLive)
                continue;
        }
        foundDuplicate = true;
        std::fprintf(stderr, "duplicate symbol %s in:\n", list->name);
        for (const ka::Atom* atom : list->atoms)
            std::fprintf(stderr, "    %s\n", ka::pathOf(atom));
    }
    if (foundDuplicate) {
        int count = int(_duplicates.size());
        throwf("%d duplicate symbol%s", count, count != 1 ? "s" : "");
    }
}

} // namespace tool
} // namespace ka
