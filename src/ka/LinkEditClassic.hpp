// The classic link-edit tables: the nlist symbol table, the string pool,
// the indirect symbol table and the relocation tables.
#ifndef KA_LINK_EDIT_CLASSIC_HPP
#define KA_LINK_EDIT_CLASSIC_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Architectures.hpp"
#include "MachOViews.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// Base of the classic link-edit atoms.
class ClassicLinkEditAtom : public ka::Atom {
public:
    // An alignment of 8 bytes is stored as the power 3 (2^3 = 8); any other value gives the power
    // 2, which is 4 bytes. The subclasses pass their pointer size here, so the tables are aligned
    // to the pointers of the target.
    ClassicLinkEditAtom(const Options& opts, ka::Internal& state, OutputFile& writer, const ka::Section& sect,
                        unsigned int alignmentBytes)
        : ka::Atom(sect, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false,
                   ka::Atom::Alignment(alignmentBytes == 8 ? 3 : 2)),
          _options(opts), _state(state), _writer(writer) {}
    ~ClassicLinkEditAtom() override {}

    // These atoms are made by the linker and come from no input, so there is no file to return; a
    // caller has to cope with NULL.
    const ka::File* file() const override { return NULL; }
    uint64_t objectAddress() const override { return 0; }

    // Builds the table in memory. size() and copyRawContent() report what has been gathered, so
    // the encoders must have run before either result is used for layout or output. The order
    // between atoms counts too: the symbol table adds strings to the pool and gives out the symbol
    // numbers, and the indirect table then looks those numbers up.
    virtual void encode() = 0;
    // The string-pool range of the debug-note strings and the byte range of
    // the debug-note entries; true when either is not empty.
    virtual bool hasStabs(uint32_t& ssos, uint32_t& ssoe, uint32_t& sos, uint32_t& soe) { return false; }

protected:
    // The three references are kept, not copied, so the options, the link state and the writer
    // must outlive the atom.
    const Options& _options;
    ka::Internal& _state;
    OutputFile& _writer;
};

//
// The string pool: strings with their NUL, in chunks of 16 MiB that are
// never moved. Offsets count bytes over all chunks.
//
class StringPoolAtom : public ClassicLinkEditAtom {
public:
    // Offsets are split into chunk number and position by dividing by this size, so a chunk may
    // join _fullBuffers only when it is filled to the last byte.
    static constexpr int32_t kBufferSize = 0x01000000;

    // pointerSize must be a power of two, because size() rounds with a bit mask. The 100 is the
    // starting bucket count of the map, not a limit on the strings.
    StringPoolAtom(const Options& opts, ka::Internal& state, OutputFile& writer, int pointerSize)
        : ClassicLinkEditAtom(opts, state, writer, _s_section, unsigned(pointerSize)), _currentBuffer(NULL),
          _currentBufferUsed(0), _pointerSize(pointerSize), _uniqueStrings(100) {
        _currentBuffer = new char[kBufferSize];
        // Offset 0 is the one-space string, offset 1 the empty string.
        _currentBuffer[_currentBufferUsed++] = ' ';
        // The two bytes serve both strings: reading from 0 gives a space, reading from 1 gives
        // nothing. The first string added later therefore starts at offset 2, and
        // stringOffsetForStab() can return 0 and 1 as fixed offsets without touching the pool.
        _currentBuffer[_currentBufferUsed++] = '\0';
    }
    // The atom owns its chunks. The current chunk is not in _fullBuffers, so it is freed
    // separately and exactly once.
    ~StringPoolAtom() override {
        for (char* buffer : _fullBuffers)
            delete[] buffer;
        delete[] _currentBuffer;
    }

    const char* name() const override { return "string pool"; }
    // Rounds the bytes used up to a multiple of the pointer size. With 13 bytes used and 8-byte
    // pointers, (13 + 7) & ~7 gives 16, and copyRawContent() fills the 3 extra bytes with zeros.
    uint64_t size() const override {
        const uint64_t used = uint64_t(currentOffset());
        return (used + uint64_t(_pointerSize) - 1) & ~(uint64_t(_pointerSize) - 1);
    }
    // The destination must have room for size() bytes, padding included. Chunks are written in the
    // order they were filled, which keeps the file position of a string equal to the offset that
    // add() returned.
    void copyRawContent(uint8_t buffer[]) const override {
        uint64_t offset = 0;
        for (const char* full : _fullBuffers) {
            std::memcpy(&buffer[offset], full, kBufferSize);
            offset += kBufferSize;
        }
        std::memcpy(&buffer[offset], _currentBuffer, size_t(_currentBufferUsed));
        offset += uint64_t(_currentBufferUsed);
        // Zero bytes up to the padding unit.
        const uint64_t total = size();
        if (total > offset)
            std::memset(&buffer[offset], 0, size_t(total - offset));
    }
    // The pool is complete once the symbol table is encoded.
    void encode() override {}

    // Appends the string with its NUL and returns the offset of its first byte. Equal strings are
    // stored again on each call; addUnique() is the variant that shares them.
    int32_t add(const char* str) {
        const int32_t offset = currentOffset();
        const size_t length = std::strlen(str) + 1;
        // The comparison includes the NUL and allows an exact fit. The chunk is then completely
        // full but stays current until the next add() finds no room and enters the loop below.
        if (length <= size_t(kBufferSize - _currentBufferUsed)) { // the common case: it fits the current chunk
            std::memcpy(&_currentBuffer[_currentBufferUsed], str, length);
            _currentBufferUsed += int32_t(length);
            return offset;
        }
        // Splits a string over chunks so that no gap is left and offsets stay continuous. With
        // 16,777,210 bytes used and a length of 10, 6 bytes end the first chunk, 4 start the next,
        // and the result is still 16,777,210. A string longer than a chunk simply takes more
        // rounds.
        size_t copied = 0;
        while (copied < length) {
            // A full chunk is retired here, at the moment more bytes have to be stored, so a new
            // chunk is not allocated until it is needed.
            if (_currentBufferUsed == kBufferSize) {
                _fullBuffers.push_back(_currentBuffer);
                _currentBuffer = new char[kBufferSize];
                _currentBufferUsed = 0;
            }
            const size_t room = size_t(kBufferSize - _currentBufferUsed);
            const size_t chunk = std::min(room, length - copied);
            std::memcpy(&_currentBuffer[_currentBufferUsed], str + copied, chunk);
            _currentBufferUsed += int32_t(chunk);
            copied += chunk;
        }
        return offset;
    }

    // Returns the offset of an earlier equal string if that one was also stored through
    // addUnique(). Strings stored by plain add() are not in the map and are not found, so the same
    // text can occur in the pool once from here and again from there.
    int32_t addUnique(const char* str) {
        auto pos = _uniqueStrings.find(str);
        if (pos != _uniqueStrings.end())
            return pos->second;
        const int32_t offset = this->add(str);
        _uniqueStrings.emplace(str, offset);
        return offset;
    }

    // The offset the next string will get, which is also the unpadded size. Retired chunks count
    // in full, which holds because they are retired only when full.
    int32_t currentOffset() const { return int32_t(_fullBuffers.size()) * kBufferSize + _currentBufferUsed; }

    // The string at `offset`; the empty string beyond the end.
    const char* stringForIndex(int32_t offset) const {
        // Also keeps the later arithmetic valid: below currentOffset() the position lies before
        // the chunk's limit, so there is at least one byte to search.
        if (offset < 0 || offset >= currentOffset())
            return "";
        // For example, offset 16,777,220 is chunk 1, position 4. A chunk number equal to
        // _fullBuffers.size() means the current chunk, whose limit is the bytes used and not the
        // buffer size.
        const size_t chunk = size_t(offset / kBufferSize);
        const int32_t start = offset % kBufferSize;
        const char* base = (chunk < _fullBuffers.size()) ? _fullBuffers[chunk] : _currentBuffer;
        const int32_t limit = (chunk < _fullBuffers.size()) ? kBufferSize : _currentBufferUsed;
        // A NUL in the same chunk means the string is whole there, and a pointer straight into the
        // pool is enough.
        if (std::memchr(base + start, '\0', size_t(limit - start)) != NULL)
            return base + start;
        // A string that continues in the next chunk: gather it once.
        std::string whole(base + start, size_t(limit - start));
        // add() ends each string with a NUL, so a chunk without one after `start` must be a full
        // one. The first `next` is therefore a chunk boundary, and the search in each following
        // chunk can begin at its first byte.
        for (int32_t next = offset + (limit - start); next < currentOffset();) {
            const size_t c = size_t(next / kBufferSize);
            const char* b = (c < _fullBuffers.size()) ? _fullBuffers[c] : _currentBuffer;
            const int32_t l = (c < _fullBuffers.size()) ? kBufferSize : _currentBufferUsed;
            const char* end = static_cast<const char*>(std::memchr(b, '\0', size_t(l)));
            if (end != NULL) {
                whole.append(b, size_t(end - b));
                break;
            }
            whole.append(b, size_t(l));
            next += l;
        }
        return strdup(whole.c_str());
    }

    static ka::Section _s_section;

private:
    // Retired chunks in the order they were filled; the index in this vector is the chunk number
    // that stringForIndex() computes.
    std::vector<char*> _fullBuffers;
    char* _currentBuffer;
    // Ranges from 0 to kBufferSize inclusive; the upper value marks a full chunk that has not been
    // retired yet.
    int32_t _currentBufferUsed;
    int _pointerSize;
    // Maps text to offset for addUnique() alone. The keys are copies, so the caller's string need
    // not live on.
    std::unordered_map<std::string, int32_t> _uniqueStrings;
};

inline ka::Section StringPoolAtom::_s_section("__LINKEDIT", "__string_pool", ka::Section::typeLinkEdit, true);

//
// The nlist symbol table: debug notes and locals, then globals, then imports.
//
template <typename A>
class SymbolTableAtom : public ClassicLinkEditAtom {
public:
    // The counter is static and would otherwise carry on from an earlier atom, making the
    // generated names depend on what was linked before in the same process.
    SymbolTableAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : ClassicLinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)), _stabsStringsOffsetStart(0),
          _stabsStringsOffsetEnd(0), _stabsIndexStart(0), _stabsIndexEnd(0) {
        // A link has one symbol table: its anonymous names count from 0.
        _s_anonNameIndex = 0;
    }

    const char* name() const override { return "symbol table"; }
    // Counts the finished entries, so it is 0 before encode() has run.
    uint64_t size() const override {
        return uint64_t(_globals.size() + _locals.size() + _imports.size()) * sizeof(macho_nlist<P>);
    }
    // Places each group at the start index that encode() gave the writer. The groups follow one
    // another without gaps, so together they fill size() bytes. Empty groups are skipped and never
    // ask for a position.
    void copyRawContent(uint8_t buffer[]) const override {
        const size_t entrySize = sizeof(macho_nlist<P>);
        if (!_locals.empty())
            std::memcpy(&buffer[_writer.localSymbolsStartIndex() * entrySize], _locals.data(),
                        _locals.size() * entrySize);
        if (!_globals.empty())
            std::memcpy(&buffer[_writer.globalSymbolsStartIndex() * entrySize], _globals.data(),
                        _globals.size() * entrySize);
        if (!_imports.empty())
            std::memcpy(&buffer[_writer.importSymbolsStartIndex() * entrySize], _imports.data(),
                        _imports.size() * entrySize);
    }
    void encode() override;
    bool hasStabs(uint32_t& ssos, uint32_t& ssoe, uint32_t& sos, uint32_t& soe) override {
        ssos = _stabsStringsOffsetStart;
        ssoe = _stabsStringsOffsetEnd;
        // The indexes count entries while the caller wants bytes. With four debug notes and the
        // 16-byte entries of a 64-bit image, the range is 0 to 64.
        sos = _stabsIndexStart * uint32_t(sizeof(macho_nlist<P>));
        soe = _stabsIndexEnd * uint32_t(sizeof(macho_nlist<P>));
        return (ssos != ssoe) || (sos != soe);
    }

    bool addLocal(const ka::Atom* atom, StringPoolAtom* pool);
    void addGlobal(const ka::Atom* atom, StringPoolAtom* pool);
    void addImport(const ka::Atom* atom, StringPoolAtom* pool);
    uint64_t valueForStab(const ka::relocatable::File::Stab& stab);
    uint32_t stringOffsetForStab(const ka::relocatable::File::Stab& stab, StringPoolAtom* pool);
    uint8_t classicOrdinalForProxy(const ka::Atom* atom);

    static ka::Section _s_section;
    // Shared by the "LC" and "l" names, so a number is used once across both forms: a literal that
    // gets LC0 is followed by a label l001.
    static unsigned int _s_anonNameIndex;

private:
    typedef typename A::P P;
    typedef typename A::P::uint_t pint_t;

    bool isRelocatable() const { return _options.outputKind() == Options::kObjectFile; }

    // Entries are complete when they are pushed, string offset included. Their order within each
    // vector must match the order in which encode() numbers the atoms.
    std::vector<macho_nlist<P>> _globals;
    std::vector<macho_nlist<P>> _locals;
    std::vector<macho_nlist<P>> _imports;
    // Start and end of the debug strings in the pool, the end being exclusive. Equal values mean
    // that the debug notes added no strings.
    uint32_t _stabsStringsOffsetStart;
    uint32_t _stabsStringsOffsetEnd;
    // Range of the debug notes in entries, not bytes, with the end exclusive; hasStabs() does the
    // conversion.
    uint32_t _stabsIndexStart;
    uint32_t _stabsIndexEnd;
};

template <typename A>
ka::Section SymbolTableAtom<A>::_s_section("__LINKEDIT", "__symbol_table", ka::Section::typeLinkEdit, true);

template <typename A>
unsigned int SymbolTableAtom<A>::_s_anonNameIndex = 0;

// Makes the entry for a symbol that is not exported. It returns false when the symbol is left out,
// and does so before anything reaches the pool or _locals; encode() then assigns no number, which
// keeps numbers and entries in step.
template <typename A>
bool SymbolTableAtom<A>::addLocal(const ka::Atom* atom, StringPoolAtom* pool) {
    KA_ASSERT(atom->symbolTableInclusion() != ka::Atom::symbolTableNotIn);
    macho_nlist<P> entry;
    std::memset(&entry, 0, sizeof(entry));

    const char* symbolName = atom->name();
    // Generated names are for object files only; in a final image the atom's own name is written.
    if (isRelocatable()) {
        if (atom->contentType() == ka::Atom::typeCString && atom->combine() == ka::Atom::combineByNameAndContent) {
            symbolName = formatNew("LC%u", _s_anonNameIndex++);
        } else if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAsRandomAutoStripLabel) {
            symbolName = formatNew("l%03u", _s_anonNameIndex++);
        } else if (atom->contentType() == ka::Atom::typeCFI) {
            if (_options.noEHLabels())
                return false;
            // These names are not unique: the atom called "CIE" becomes EH_Frame1 and every other
            // atom of this type gets the same func.eh.
            symbolName = (std::strcmp(atom->name(), "CIE") == 0) ? "EH_Frame1" : "func.eh";
        }
    }
    entry.set_n_strx(uint32_t(pool->add(symbolName)));

    uint8_t type = N_SECT;
    if (atom->definition() == ka::Atom::definitionAbsolute) {
        type = N_ABS;
    } else if (isRelocatable() && atom->section().type() == ka::Section::typeObjC1Classes) {
        type = N_ABS;
    }
    // A hidden symbol that ends up among the locals still carries the private-extern bit, which
    // records that it was visible between object files.
    if (atom->scope() == ka::Atom::scopeLinkageUnit)
        type |= N_PEXT;
    entry.set_n_type(type);

    if (atom->definition() == ka::Atom::definitionAbsolute)
        entry.set_n_sect(0);
    else
        entry.set_n_sect(uint8_t(atom->machoSection()));

    uint16_t desc = 0;
    if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip)
        desc |= REFERENCED_DYNAMICALLY;
    if (atom->dontDeadStrip() && isRelocatable())
        desc |= N_NO_DEAD_STRIP;
    // Marks definitions that are merged by name. Tentative and proxy atoms do not get the bit
    // here, even if they combine by name.
    if (atom->definition() == ka::Atom::definitionRegular && atom->combine() == ka::Atom::combineByName)
        desc |= N_WEAK_DEF;
    if (atom->isThumb())
        desc |= N_ARM_THUMB_DEF;
    entry.set_n_desc(desc);

    // An absolute symbol has a value but no place in the layout, so its input address is used. The
    // others need their final address, so layout must be done before encoding.
    if (atom->definition() == ka::Atom::definitionAbsolute)
        entry.set_n_value(pint_t(atom->objectAddress()));
    else
        entry.set_n_value(pint_t(atom->finalAddress()));

    _locals.push_back(entry);
    return true;
}

// Makes the entry for an exported symbol. There is no way to leave one out, so encode() numbers
// each exported atom unconditionally.
template <typename A>
void SymbolTableAtom<A>::addGlobal(const ka::Atom* atom, StringPoolAtom* pool) {
    macho_nlist<P> entry;
    std::memset(&entry, 0, sizeof(entry));

    const char* symbolName = atom->name();
    if (isRelocatable() && atom->symbolTableInclusion() == ka::Atom::symbolTableInAsRandomAutoStripLabel)
        symbolName = formatNew("l%03u", _s_anonNameIndex++);
    entry.set_n_strx(uint32_t(pool->add(symbolName)));

    const bool isAbsolute = (atom->definition() == ka::Atom::definitionAbsolute);
    const bool isReExport =
        (atom->definition() == ka::Atom::definitionProxy && atom->scope() == ka::Atom::scopeGlobal);
    // The order of these tests matters, since the first match decides the type. An absolute symbol
    // is N_ABS whatever its scope, and a re-export is N_INDR before the scope and header tests are
    // considered.
    if (isAbsolute || (isRelocatable() && atom->section().type() == ka::Section::typeObjC1Classes)) {
        entry.set_n_type(N_EXT | N_ABS);
    } else if (isReExport) {
        // An N_INDR entry holds a string offset in n_value instead of an address; the value is
        // filled in further down.
        entry.set_n_type(N_EXT | N_INDR);
    } else if (isRelocatable() && atom->scope() == ka::Atom::scopeLinkageUnit && _options.keepPrivateExterns()) {
        entry.set_n_type(N_EXT | N_SECT | N_PEXT);
    } else if (!isRelocatable() && atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip &&
               atom->section().type() == ka::Section::typeMachHeader &&
               !_options.positionIndependentExecutable()) {
        // The header symbol of a fixed-address image.
        entry.set_n_type(N_EXT | N_ABS);
    } else {
        entry.set_n_type(N_EXT | N_SECT);
    }

    // Absolute symbols and re-exports lie in no section of this image, and section number 0 says
    // so.
    if (isAbsolute || isReExport)
        entry.set_n_sect(0);
    else
        entry.set_n_sect(uint8_t(atom->machoSection()));

    uint16_t desc = 0;
    if (atom->isThumb())
        desc |= N_ARM_THUMB_DEF;
    if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip)
        desc |= REFERENCED_DYNAMICALLY;
    if (isRelocatable() && atom->contentType() == ka::Atom::typeResolver)
        desc |= N_SYMBOL_RESOLVER;
    if (isRelocatable() && atom->dontDeadStrip())
        desc |= N_NO_DEAD_STRIP;
    if (atom->definition() == ka::Atom::definitionRegular && atom->combine() == ka::Atom::combineByName) {
        desc |= N_WEAK_DEF;
        // A weak definition that may be hidden by a later link.
        if (isRelocatable() && atom->scope() == ka::Atom::scopeGlobal && atom->autoHide())
            desc |= N_WEAK_REF;
    }
    entry.set_n_desc(desc);

    if (isAbsolute) {
        entry.set_n_value(pint_t(atom->objectAddress()));
    } else if (isReExport) {
        // An alias differs in name from the symbol it stands for, so that second name is added to
        // the pool. If _foo is re-exported as _bar, n_strx leads to _bar and n_value to _foo.
        if (atom->isAlias()) {
            // The name of the re-exported symbol this alias stands for.
            const ka::Atom* aliasOf = aliasTarget(atom);
            KA_ASSERT(aliasOf != NULL);
            entry.set_n_value(pint_t(pool->add(aliasOf->name())));
        } else {
            // Without an alias both names are the same, so the entry points twice at one string
            // and the pool does not grow.
            entry.set_n_value(pint_t(entry.n_strx()));
        }
    } else {
        entry.set_n_value(pint_t(atom->finalAddress()));
    }

    _globals.push_back(entry);
}

// Gives the library number that addImport() stores in the high byte of n_desc. Real libraries use
// their ordinal; 0xFF and 0xFE are the reserved values for the main executable and for lookup at
// run time.
template <typename A>
uint8_t SymbolTableAtom<A>::classicOrdinalForProxy(const ka::Atom* atom) {
    KA_ASSERT(atom->definition() == ka::Atom::definitionProxy);
    // Under a flat name space symbols are not tied to a library, so no ordinal is recorded.
    if (_options.nameSpace() != Options::kTwoLevelNameSpace)
        return 0;
    const ka::File* file = atom->file();
    if (file != NULL && file->type() == ka::File::typeDylib) {
        const int ordinal = _writer.dylibToOrdinal(static_cast<const ka::dylib::File*>(file));
        if (ordinal == -1)
            return 0xFF; // the main executable
        return uint8_t(ordinal & 0xFF);
    }
    // Left for lookup at run time.
    const bool dynamicLookup = (_options.undefinedTreatment() == Options::kUndefinedDynamicLookup) ||
                               _options.allowedUndefined(atom->name());
    // A symbol without a library is acceptable only if the options permit it to stay undefined;
    // otherwise it should have been reported before the table is written.
    KA_ASSERT_MSG(dynamicLookup, "dylib != NULL");
    return 0xFE;
}

// Makes the entry for a symbol that this output does not define. In an object file this includes
// tentative definitions, also called commons, which a later link turns into storage.
template <typename A>
void SymbolTableAtom<A>::addImport(const ka::Atom* atom, StringPoolAtom* pool) {
    macho_nlist<P> entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.set_n_strx(uint32_t(pool->add(atom->name())));

    const bool isTentative = (atom->definition() == ka::Atom::definitionTentative);
    if (isRelocatable()) {
        // The private-extern bit is kept on a hidden common so that the later link still knows its
        // scope.
        if (isTentative && atom->scope() == ka::Atom::scopeLinkageUnit)
            entry.set_n_type(N_UNDF | N_EXT | N_PEXT);
        else
            entry.set_n_type(N_UNDF | N_EXT);
    } else if (_options.prebind()) {
        entry.set_n_type(N_PBUD | N_EXT);
    } else {
        entry.set_n_type(N_UNDF | N_EXT);
    }
    entry.set_n_sect(0);

    uint16_t desc = 0;
    if (!isRelocatable()) {
        // The ordinal takes the high byte and flags take the low one: ordinal 3 gives 0x0300. The
        // callee asserts that the atom is a proxy, so outside object files a tentative definition
        // must not reach this point.
        desc = uint16_t(classicOrdinalForProxy(atom)) << 8;
        if (atom->combine() == ka::Atom::combineByName)
            desc |= N_REF_TO_WEAK;
    } else if (isTentative) {
        // For a common the same four bits of the high byte hold the alignment as a power of two.
        // An alignment of 16 bytes is the power 4 and gives 0x0400; the mask keeps larger powers
        // from spilling into other bits.
        desc = uint16_t((atom->alignment().powerOf2 & 0x0F) << 8);
    }
    const ka::File* file = atom->file();
    const bool forcedWeak = (file != NULL && file->type() == ka::File::typeDylib &&
                             static_cast<const ka::dylib::File*>(file)->forcedWeakLinked());
    // A reference becomes weak through its own import or because the whole library is linked
    // weakly. The bit is added after the ordinal or alignment is set, since those assignments
    // replace desc.
    if (atom->weakImported() || forcedWeak)
        desc |= N_WEAK_REF;
    entry.set_n_desc(desc);

    // A common symbol records its size.
    entry.set_n_value(isTentative ? pint_t(atom->size()) : 0);
    _imports.push_back(entry);
}

// Turns a debug note, which refers to an atom, into the number its type calls for: an address, a
// size or the value it came with. Must run after layout, as it reads final addresses.
template <typename A>
uint64_t SymbolTableAtom<A>::valueForStab(const ka::relocatable::File::Stab& stab) {
    switch (stab.type) {
    case N_FUN:
        if (stab.atom == NULL)
            return stab.value;
        // Functions come as a pair of notes: the opening one has a name and gives the address, the
        // closing one has no name and gives the size. A function of 0x40 bytes at 0x1000 yields
        // 0x1000 and then 0x40.
        if (stab.string == NULL || stab.string[0] == '\0')
            return stab.atom->size(); // end of the function
        return stab.atom->finalAddress();
    case N_STSYM:
    case N_LCSYM:
    case N_BNSYM:
        return (stab.atom != NULL) ? stab.atom->finalAddress() : 0;
    case N_ENSYM:
        return (stab.atom != NULL) ? stab.atom->size() : stab.value;
    case N_SO:
        if (stab.atom == NULL)
            return 0;
        // The unnamed source note closes a compilation unit, so its value is the end of its atom:
        // 0x1040 for 0x40 bytes at 0x1000. Unlike the closing function note this is an address,
        // not a size.
        if (stab.string == NULL || stab.string[0] == '\0')
            return stab.atom->finalAddress() + stab.atom->size();
        return stab.atom->finalAddress();
    case N_SLINE:
    case N_LBRAC:
    case N_RBRAC:
        if (stab.atom == NULL)
            return stab.value;
        // Line and block notes hold an offset from the start of their atom. An offset of 0x10 in a
        // function at 0x1000 becomes 0x1010.
        return stab.atom->finalAddress() + stab.value;
    default:
        return stab.value;
    }
}

// Chooses between shared and separate strings by note type. File names recur from note to note and
// go through addUnique(); the other strings are appended directly, without a lookup.
template <typename A>
uint32_t SymbolTableAtom<A>::stringOffsetForStab(const ka::relocatable::File::Stab& stab, StringPoolAtom* pool) {
    switch (stab.type) {
    case N_SO:
        if (stab.string == NULL || stab.string[0] == '\0')
            return 1;
        return uint32_t(pool->addUnique(stab.string));
    case N_BINCL:
    case N_SOL:
    case N_EXCL:
        return uint32_t(pool->addUnique(stab.string != NULL ? stab.string : ""));
    default:
        // The default case keeps a missing string apart from an empty one: NULL gives offset 0, ""
        // gives offset 1. Neither adds bytes to the pool.
        if (stab.string == NULL)
            return 0;
        if (stab.string[0] == '\0')
            return 1;
        return uint32_t(pool->add(stab.string));
    }
}

// Fills the three groups in file order with one running index, so the number given to an atom is
// its position in the whole table. With 4 debug notes, 3 locals, 2 globals and 5 imports, the
// locals start at 0 with a count of 7, the globals at 7 with 2 and the imports at 9 with 5.
template <typename A>
void SymbolTableAtom<A>::encode() {
    StringPoolAtom* pool = static_cast<StringPoolAtom*>(_writer.stringPoolAtom());
    uint32_t symbolIndex = 0;

    // Debug notes first.
    _writer.setLocalSymbolsStartIndex(0);
    _stabsIndexStart = 0;
    // Taken before the first debug string is added. No other symbol name may be added until the
    // end offset is read after the loop, or the range reported by hasStabs() would cover strings
    // that are not debug strings.
    _stabsStringsOffsetStart = uint32_t(pool->currentOffset());
    _locals.reserve(_state.stabs.size() + _writer.localSymbolAtoms().size());
    for (const ka::relocatable::File::Stab& stab : _state.stabs) {
        macho_nlist<P> entry;
        std::memset(&entry, 0, sizeof(entry));
        entry.set_n_type(stab.type);
        // Function notes keep the section number they came with, even when they have an atom. For
        // the types not named here the atom's section wins, with the original number as fallback.
        if (stab.type == N_FUN)
            entry.set_n_sect(stab.other);
        else if (stab.type == N_GSYM)
            entry.set_n_sect(0);
        else if (stab.atom != NULL)
            entry.set_n_sect(uint8_t(stab.atom->machoSection()));
        else
            entry.set_n_sect(stab.other);
        entry.set_n_desc(stab.desc);
        entry.set_n_value(pint_t(valueForStab(stab)));
        entry.set_n_strx(stringOffsetForStab(stab, pool));
        _locals.push_back(entry);
        // Debug notes take up table positions without belonging to an atom's symbol number, so the
        // index advances but setSymbolIndex() is not called.
        ++symbolIndex;
    }
    _stabsIndexEnd = symbolIndex;
    _stabsStringsOffsetEnd = uint32_t(pool->currentOffset());

    for (const ka::Atom* atom : _writer.localSymbolAtoms()) {
        // The index is advanced only if an entry was pushed. Counting a symbol that was left out
        // would shift the numbers of all that follow.
        if (this->addLocal(atom, pool))
            _writer.setSymbolIndex(atom, symbolIndex++);
    }
    // The debug notes are included in this count; because the locals start at 0, the running index
    // is the count itself.
    _writer.setLocalSymbolsCount(symbolIndex);

    _writer.setGlobalSymbolsStartIndex(symbolIndex);
    _globals.reserve(_writer.exportedAtoms().size());
    for (const ka::Atom* atom : _writer.exportedAtoms()) {
        this->addGlobal(atom, pool);
        _writer.setSymbolIndex(atom, symbolIndex++);
    }
    _writer.setGlobalSymbolsCount(symbolIndex - _writer.globalSymbolsStartIndex());

    _writer.setImportSymbolsStartIndex(symbolIndex);
    _imports.reserve(_writer.importedAtoms().size());
    for (const ka::Atom* atom : _writer.importedAtoms()) {
        this->addImport(atom, pool);
        _writer.setSymbolIndex(atom, symbolIndex++);
    }
    _writer.setImportSymbolsCount(symbolIndex - _writer.importSymbolsStartIndex());
}

//
// The indirect symbol table: one entry per stub, lazy pointer and non-lazy
// pointer, in section order.
//
template <typename A>
class IndirectSymbolTableAtom : public ClassicLinkEditAtom {
public:
    IndirectSymbolTableAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : ClassicLinkEditAtom(opts, state, writer, _s_section, sizeof(typename A::P::uint_t)) {}

    const char* name() const override { return "indirect symbol table"; }
    uint64_t size() const override { return _entries.size() * sizeof(uint32_t); }
    // Entries are 32 bits wide and stored little-endian, for 64-bit images as well.
    void copyRawContent(uint8_t buffer[]) const override {
        for (size_t i = 0; i < _entries.size(); ++i)
            LittleEndian::set32(&buffer[i * 4], _entries[i]);
    }
    void encode() override;

    uint32_t symbolIndex(const ka::Atom* atom);
    uint32_t symIndexOfNonLazyPointerAtom(const ka::Atom* atom);
    uint32_t symIndexOfLazyPointerAtom(const ka::Atom* atom);
    uint32_t symIndexOfStubAtom(const ka::Atom* atom);

    static ka::Section _s_section;

private:
    void checkNotWrittenInLinkEdit(const ka::Internal::FinalSection* sect, const ka::Atom* atom,
                                   uint32_t entry) const;

    std::vector<uint32_t> _entries;
};

template <typename A>
ka::Section IndirectSymbolTableAtom<A>::_s_section("__LINKEDIT", "__ind_sym_tab", ka::Section::typeLinkEdit,
                                                   true);

// Fails the link for an atom without a number, so the symbol table has to be encoded first.
// Callers for which a missing symbol is acceptable must test for that themselves, as the lazy
// pointer case does.
template <typename A>
uint32_t IndirectSymbolTableAtom<A>::symbolIndex(const ka::Atom* atom) {
    const uint32_t index = atom->symbolTableIndex();
    if (index != ka::Atom::noSymbolTableIndex)
        return index;
    internalError("atom not found in symbolIndex(%s)", atom->name());
}

// Looks for the fixup that names the function the pointer will finally be bound to. Other fixups
// are passed over, since a lazy pointer can refer to further atoms.
template <typename A>
uint32_t IndirectSymbolTableAtom<A>::symIndexOfLazyPointerAtom(const ka::Atom* lpAtom) {
    for (const ka::Fixup* fit = lpAtom->fixupsBegin(), *end = lpAtom->fixupsEnd(); fit != end; ++fit) {
        if (fit->kind == ka::Fixup::kindLazyTarget) {
            KA_ASSERT(fit->binding == ka::Fixup::bindingDirectlyBound);
            const ka::Atom* target = fit->u.target;
            // A definition of this image whose symbol was stripped (a hidden
            // resolver function under -x) has no name to give: like any other
            // pointer to a local target, the entry only says it points into
            // this image.
            if (target->definition() != ka::Atom::definitionProxy &&
                target->symbolTableIndex() == ka::Atom::noSymbolTableIndex)
                return INDIRECT_SYMBOL_LOCAL;
            return this->symbolIndex(target);
        }
    }
    internalError("lazy pointer missing fixupLazyTarget fixup");
}

// A stub has no target of its own in the table: the search goes from the stub to its lazy pointer
// and on to that pointer's target. A stub and its lazy pointer therefore get the same entry.
template <typename A>
uint32_t IndirectSymbolTableAtom<A>::symIndexOfStubAtom(const ka::Atom* stubAtom) {
    for (const ka::Fixup* fit = stubAtom->fixupsBegin(), *end = stubAtom->fixupsEnd(); fit != end; ++fit) {
        if (fit->binding == ka::Fixup::bindingDirectlyBound) {
            KA_ASSERT((fit->u.target->contentType() == ka::Atom::typeLazyPointer) ||
                      (fit->u.target->contentType() == ka::Atom::typeLazyDylibPointer));
            return this->symIndexOfLazyPointerAtom(fit->u.target);
        }
    }
    internalError("stub missing fixup to lazy pointer");
}

// Decides whether the pointer must be bound by name or merely points into the image. A symbol
// number is returned when the target comes from elsewhere or could be replaced,
// INDIRECT_SYMBOL_LOCAL when it is settled in this image, and INDIRECT_SYMBOL_ABS when there is
// nothing to point to.
template <typename A>
uint32_t IndirectSymbolTableAtom<A>::symIndexOfNonLazyPointerAtom(const ka::Atom* nlpAtom) {
    const bool relocatable = (_options.outputKind() == Options::kObjectFile);
    const bool flatNameSpace = (_options.nameSpace() != Options::kTwoLevelNameSpace);
    for (const ka::Fixup* fit = nlpAtom->fixupsBegin(), *end = nlpAtom->fixupsEnd(); fit != end; ++fit) {
        // A pointer computed from several steps points into the image.
        if (fit->clusterSize != ka::Fixup::cluster1of1)
            return INDIRECT_SYMBOL_LOCAL;
        const ka::Atom* target;
        switch (fit->binding) {
        case ka::Fixup::bindingDirectlyBound:
            target = fit->u.target;
            break;
        case ka::Fixup::bindingsIndirectlyBound:
            // An indirectly bound fixup holds an index into the binding table in place of a
            // target, so the atom is fetched from there.
            target = _state.indirectBindingTable[fit->u.bindingIndex];
            break;
        default:
            internalError("unexpected non-lazy pointer binding");
        }
        const bool targetIsGlobal = (target->scope() == ka::Atom::scopeGlobal);
        switch (target->definition()) {
        case ka::Atom::definitionProxy: {
            const ka::File* file = target->file();
            // A lazily loaded library may not be present when data pointers are bound, so a data
            // reference to it is an error for the user and not an internal one.
            if (file != NULL && file->type() == ka::File::typeDylib &&
                static_cast<const ka::dylib::File*>(file)->willBeLazyLoaded())
                throwf("illegal data reference to %s in lazy loaded dylib %s", target->name(), file->path());
            return this->symbolIndex(target);
        }
        case ka::Atom::definitionRegular:
            // In a final two-level image a global regular definition is named only if it combines
            // by name, since another image may supply the definition in use. An ordinary global
            // there gives a local entry, while a flat name space or an object file keeps the name.
            if (targetIsGlobal &&
                (relocatable || target->combine() == ka::Atom::combineByName || flatNameSpace))
                return this->symbolIndex(target);
            break;
        case ka::Atom::definitionTentative:
        case ka::Atom::definitionAbsolute:
            // In an object file these are named whatever their scope, unlike regular definitions,
            // which must also be global.
            if (relocatable || (targetIsGlobal && flatNameSpace))
                return this->symbolIndex(target);
            break;
        }
    }
    // Reached when no fixup called for a symbol. Having no fixups at all means the content is a
    // plain constant, which needs neither binding nor sliding.
    if (nlpAtom->fixupsBegin() == nlpAtom->fixupsEnd())
        return INDIRECT_SYMBOL_ABS;
    return INDIRECT_SYMBOL_LOCAL;
}

// Without compressed loader information the loader binds each non-lazy
// pointer whose entry names a symbol, and slides one whose entry is local
// when the image slides; it never writes __LINKEDIT, so an object's own
// pointer section there that needs either fails the link.
template <typename A>
void IndirectSymbolTableAtom<A>::checkNotWrittenInLinkEdit(const ka::Internal::FinalSection* sect,
                                                            const ka::Atom* atom, uint32_t entry) const {
    // With compressed loader information the indirect table does not drive binding, so this check
    // does not apply; nor does it for sections outside __LINKEDIT.
    if (_options.makeCompressedVornInfo() || !OutputFile::isObjectSectionInLinkEdit(sect))
        return;
    switch (_options.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kDynamicLibrary:
    case Options::kBundle:
        break;
    default:
        return;
    }
    // An absolute entry is left alone by the loader. A local entry would be slid and a symbol
    // number would be bound, and the message distinguishes the two.
    if (entry != INDIRECT_SYMBOL_ABS)
        _writer.refuseLinkEditWrite(atom, sect,
                                    entry == INDIRECT_SYMBOL_LOCAL ? OutputFile::kLoaderRebase : OutputFile::kLoaderBind);
}

// Walks the sections in output order and appends one entry per atom. Each section records where
// its run begins: 3 lazy pointers, 2 stubs and 4 non-lazy pointers start at 0, 3 and 5, and the
// table takes 36 bytes.
template <typename A>
void IndirectSymbolTableAtom<A>::encode() {
    // Static executables and kernel extensions bind nothing at load time.
    if (_options.outputKind() == Options::kStaticExecutable || _options.outputKind() == Options::kKernelExtension)
        return;
    for (ka::Internal::FinalSection* sect : _state.sections) {
        switch (sect->type()) {
        case ka::Section::typeLazyPointer:
        case ka::Section::typeLazyDylibPointer:
        case ka::Section::typeLazyPointerClose:
            // Must be read before the atoms are added, as it is the index of the section's first
            // entry.
            sect->indirectSymTabStartIndex = uint32_t(_entries.size());
            for (const ka::Atom* atom : sect->atoms)
                _entries.push_back(this->symIndexOfLazyPointerAtom(atom));
            break;
        case ka::Section::typeStub:
        case ka::Section::typeStubClose:
            sect->indirectSymTabStartIndex = uint32_t(_entries.size());
            // The size of the first stub stands for the whole section, so the stubs in one section
            // must be equally large for an address to lead to the right entry. An empty section
            // has no first stub and leaves the field as it was.
            if (!sect->atoms.empty())
                sect->indirectSymTabElementSize = uint32_t(sect->atoms.front()->size());
            for (const ka::Atom* atom : sect->atoms)
                _entries.push_back(this->symIndexOfStubAtom(atom));
            break;
        case ka::Section::typeNonLazyPointer:
            sect->indirectSymTabStartIndex = uint32_t(_entries.size());
            for (const ka::Atom* atom : sect->atoms) {
                _entries.push_back(this->symIndexOfNonLazyPointerAtom(atom));
                // The check needs the entry just pushed, because that value tells whether the
                // loader would write to the pointer.
                checkNotWrittenInLinkEdit(sect, atom, _entries.back());
            }
            break;
        default:
            break;
        }
    }
}

} // namespace tool
} // namespace ka

#endif
