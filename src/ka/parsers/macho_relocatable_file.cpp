// Reader of relocatable Mach-O objects.
//
// Written as class templates over the architecture trait (x86, x86_64,
// arm); per-architecture behaviour lives in specialisations of single
// members. The parser reads the load commands, takes a census of the symbol
// table, sorts the labels, makes one section object per section record, cuts
// every section into atoms (one exactly sized array for the whole file, built
// by a counting pass and a filling pass over the same iterator), and turns the
// relocations into fixups (one file-wide array, sliced per atom). Names,
// contents and tables are read in place in the caller's bytes; every count,
// offset and size taken from the object is checked against its container in
// 64-bit arithmetic before it is used.
//
// This file holds the pipeline and the members the classes share; the
// declarations, and the list of the reader's other files, are in
// macho_relocatable_internal.h.
#include "macho_relocatable_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Architectures.hpp"
#include "FixupKinds.h"
#include "LoadCommandWalk.hpp"
#include "macho_relocatable_internal.h"
#include "macho_relocatable_unwind.h"
#include "passes/handoff_rules.h"

namespace mach_o {
namespace relocatable {

// Named by every consistency check of the reader.
const char readerSourceFile[] = __FILE__;

//
// Atom
//

template <typename A>
Atom<A>::Atom(Section<A>& sct, const char* nm, pint_t addr, pint_t sz, ka::Atom::Definition d, ka::Atom::Combine c,
              ka::Atom::Scope s, ka::Atom::ContentType ct, ka::Atom::SymbolTableInclusion i, bool dds, bool thumb,
              bool al, ka::Atom::Alignment a)
    : ka::Atom(sct, d, c, s, ct, i, dds, thumb, al, a), _size(sz), _objAddress(addr), _name(nm), _hash(0),
      _fixupsStartIndex(0), _lineInfoStartIndex(0), _unwindInfoStartIndex(0), _fixupsCount(0), _lineInfoCount(0),
      _unwindInfoCount(0), _nameHash(0), _nameHashed(false) {
    // Must run in the body, after the base class has its scope and _name is set, because the
    // decision to hash depends on both.
    hashName();
}

// Hashes the name only when the atom can be seen outside its translation unit. gatherGlobalNames
// uses the presence of the hash as its filter, so a local atom's name never enters the list of
// names that other files may bind to.
template <typename A>
void Atom<A>::hashName() {
    if (_name != NULL && this->scope() != ka::Atom::scopeTranslationUnit) {
        _nameHash = ka::nameHash(_name, std::strlen(_name));
        _nameHashed = true;
    }
}

// A symbol that is not external is local whatever its name. Among the external ones, the private
// bit or a leading 'l' limits the symbol to the linked image. Reading the first character is
// allowed even for an empty name, since prescanSymbolTable has made sure that each name ends
// inside the string pool.
template <typename A>
ka::Atom::Scope Atom<A>::scopeOfSymbol(const macho_nlist<P>& sym, const char* symName) {
    if ((sym.n_type() & N_EXT) == 0)
        return ka::Atom::scopeTranslationUnit;
    if (((sym.n_type() & N_PEXT) != 0) || (symName[0] == 'l'))
        return ka::Atom::scopeLinkageUnit;
    return ka::Atom::scopeGlobal;
}

// The order of the tests decides: a symbol marked as referenced dynamically stays in the table
// even if its name begins with 'l' or 'L'. The two prefixes differ as well, in that 'l' keeps a
// symbol out of final images only, and 'L' out of every output.
template <typename A>
ka::Atom::SymbolTableInclusion Atom<A>::inclusionOfSymbol(const macho_nlist<P>& sym, const char* symName) {
    if (sym.n_desc() & REFERENCED_DYNAMICALLY)
        return ka::Atom::symbolTableInAndNeverStrip;
    if (symName[0] == 'l')
        return ka::Atom::symbolTableNotInFinalLinkedImages;
    if (symName[0] == 'L')
        return ka::Atom::symbolTableNotIn;
    return ka::Atom::symbolTableIn;
}

// Builds an atom from a symbol-table entry, taking its properties from the entry's type and
// description bits and the rest from the section. The size is passed in because the table does not
// record one; the caller derives it from the next break or from the element. A symbol that is
// neither absolute, in a section nor tentative makes definitionFromSymbol throw before the atom
// exists.
template <typename A>
Atom<A>::Atom(Section<A>& sct, Parser<A>& parser, const macho_nlist<P>& sym, pint_t sz, bool alias)
    : ka::Atom(sct, parser.definitionFromSymbol(sym),
               (sym.n_desc() & N_WEAK_DEF) ? ka::Atom::combineByName : ka::Atom::combineNever,
               scopeOfSymbol(sym, parser.nameFromSymbol(sym)),
               (sym.n_desc() & N_SYMBOL_RESOLVER) ? ka::Atom::typeResolver : sct.contentType(),
               inclusionOfSymbol(sym, parser.nameFromSymbol(sym)),
               ((sym.n_desc() & (N_NO_DEAD_STRIP | REFERENCED_DYNAMICALLY)) != 0) || sct.dontDeadStrip(),
               (sym.n_desc() & N_ARM_THUMB_DEF) != 0, alias, sct.alignmentForAddress(sym.n_value())),
      _size(sz), _objAddress(sym.n_value()), _name(parser.nameFromSymbol(sym)), _hash(0), _fixupsStartIndex(0),
      _lineInfoStartIndex(0), _unwindInfoStartIndex(0), _fixupsCount(0), _lineInfoCount(0), _unwindInfoCount(0),
      _nameHash(0), _nameHashed(false) {
    hashName();
    // The test needs both bits together: a definition that is marked weak and also carries the
    // weak-reference bit may be hidden automatically. With either bit alone the atom stays an
    // ordinary global.
    if ((this->scope() == ka::Atom::scopeGlobal) && ((sym.n_desc() & (N_WEAK_DEF | N_WEAK_REF)) == (N_WEAK_DEF | N_WEAK_REF)))
        this->setAutoHide();
    verifyAlignment();
}

// Only ARM code has an alignment rule of its own.
template <typename A>
void Atom<A>::verifyAlignment() const {}

// ARM instructions are four bytes long and must be aligned to four, while Thumb code needs only
// two, so Thumb atoms are exempt. Both the address and the section's alignment are looked at: an
// address of 0x1002 fails the first test, and a section aligned to 2^1 fails the second even at
// 0x1000. The result is a warning and the atom is kept.
template <>
void Atom<arm>::verifyAlignment() const {
    if ((section().type() == ka::Section::typeCode) && !isThumb()) {
        if (((_objAddress & 0x3) != 0) || (alignment().powerOf2 < 2))
            warning("ARM function not 4-byte aligned: %s from %s", this->name(), this->file()->path());
    }
}

template <typename A>
File<A>& Atom<A>::machofile() const {
    return sect().file();
}

template <typename A>
const ka::File* Atom<A>::file() const {
    return &sect().file();
}

template <typename A>
const char* Atom<A>::translationUnitSource() const {
    return machofile().translationUnitSource();
}

// Translates the atom's object address into a place in the caller's bytes. In a section at address
// 0x100 with file offset 0x400, an atom at 0x120 starts at file offset 0x420. Atoms of synthetic
// sections and of zero-fill sections have no bytes and give NULL, which callers must expect.
template <typename A>
const uint8_t* Atom<A>::contentPointer() const {
    const macho_section<P>* sct = sect().machoSection();
    if (sct == NULL)
        return NULL;
    if (isZeroFillType(sct->flags() & SECTION_TYPE))
        return NULL;
    const uint64_t sectionStart = sct->addr();
    const uint64_t sectionEnd = sectionStart + sct->size();
    // The section's end address is accepted as well, because a label may stand there and make an
    // atom of size zero. The pointer for such an atom must not be read through.
    if ((_objAddress < sectionStart) || (_objAddress > sectionEnd))
        throwOutsideSection(_objAddress);
    return machofile()._fileContent + sct->offset() + (_objAddress - sectionStart);
}

// The buffer must have room for the atom's whole size. What is copied are the bytes of the object
// as they stand, with no fixup applied.
template <typename A>
void Atom<A>::copyRawContent(uint8_t buffer[]) const {
    if (this->contentType() == ka::Atom::typeZeroFill) {
        std::memset(buffer, 0, _size);
    }
    else if (_size != 0) {
        // A NULL here is not an error. Thread-local zero-fill atoms have a content type of their
        // own and pass the first test, but their section has no bytes in the file either, so they
        // are filled with zeros here.
        const uint8_t* p = contentPointer();
        if (p == NULL)
            std::memset(buffer, 0, _size);
        else
            std::memcpy(buffer, p, _size);
    }
}

// The hash is computed once and kept, with 0 standing for "not computed yet"; content that really
// hashes to 0 is hashed again at each call, with the same result. For literals hashLiterals makes
// the first call, so later calls normally only read the stored value.
template <typename A>
unsigned long Atom<A>::contentHash(const ka::IndirectBindingTable& ind) const {
    if (_hash == 0)
        _hash = sect().contentHash(*this, ind);
    return (unsigned long)_hash;
}

template <typename A>
bool Atom<A>::canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const {
    return sect().canCoalesceWith(*this, rhs, ind);
}

// Valid once sliceFixups has moved the fixups into the file's array and set the start index. The
// result points into a vector, so it must not be kept across a change of that vector's size.
template <typename A>
ka::Fixup* Atom<A>::fixupsBegin() const {
    return machofile()._fixups.data() + _fixupsStartIndex;
}

template <typename A>
ka::Fixup* Atom<A>::fixupsEnd() const {
    return machofile()._fixups.data() + _fixupsStartIndex + _fixupsCount;
}

// The same scheme as for fixups: a start index and a count into one array for the file, set
// through setUnwindInfoRange. An atom without unwind information has a count of zero and so an
// empty range.
template <typename A>
ka::Atom::UnwindInfo* Atom<A>::beginUnwind() const {
    return machofile()._unwindInfos.data() + _unwindInfoStartIndex;
}

template <typename A>
ka::Atom::UnwindInfo* Atom<A>::endUnwind() const {
    return machofile()._unwindInfos.data() + _unwindInfoStartIndex + _unwindInfoCount;
}

// Points at the slice that parseLineRows laid out. Before that stage, or for an object without
// line rows, the count is zero and begin equals end.
template <typename A>
ka::Atom::LineInfo* Atom<A>::beginLineInfo() const {
    return machofile()._lineInfos.data() + _lineInfoStartIndex;
}

template <typename A>
ka::Atom::LineInfo* Atom<A>::endLineInfo() const {
    return machofile()._lineInfos.data() + _lineInfoStartIndex + _lineInfoCount;
}

// Limits an atom to 15 entries and its start index to 0xFFFFFF, and refuses the object rather than
// store more. The entries must already be in the file's array when the range is set, since the
// assertion compares the range with the array's size.
template <typename A>
void Atom<A>::setUnwindInfoRange(uint32_t startIndex, uint32_t count) {
    if (count > 15)
        throwf("too many compact unwind infos in function %s", this->name());
    if (startIndex > 0xFFFFFF)
        throwf("too many compact unwind infos (%d) in file", startIndex);
    KA_ASSERT_MSG((startIndex + count) <= sect().file()._unwindInfos.size(),
                  "(startIndex+count) <= sect().file()._unwindInfos.size() && \"unwindinfo index out of range\"");
    _unwindInfoStartIndex = startIndex;
    _unwindInfoCount = count;
}

// Adds one entry at the end of the range without moving its start. The new entry must therefore
// directly follow the atom's last one in the file's array; if another atom's entry lay between
// them, the range would take that one in.
template <typename A>
void Atom<A>::extendUnwindInfoRange() {
    if (_unwindInfoCount == 15)
        throwf("too many compact unwind infos in function %s", this->name());
    ++_unwindInfoCount;
}

//
// File
//

template <typename A>
File<A>::File(const char* p, time_t mTime, const uint8_t* content, ka::File::Ordinal ord)
    : ka::relocatable::File(p, mTime, ord), _fileContent(content), _sectionsArray(NULL), _sectionsArrayCount(0),
      _atomsArray(NULL), _atomsArrayCount(0), _debugInfoKind(ka::relocatable::File::debugInfoNone),
      _dwarfTranslationUnitPath(NULL), _dwarfDebugInfoSect(NULL), _dwarfDebugAbbrevSect(NULL),
      _dwarfDebugLineSect(NULL), _dwarfDebugStringSect(NULL), _objConstraint(ka::File::objcConstraintNone),
      _cpuSubType(0), _canScatterAtoms(false), _hasThreadLocals(false),
      _sectionsBlock(NULL) {}

// Atoms and sections are built with placement new inside raw blocks, so their destructors are
// called by hand before the memory is released. The atoms go first because they refer to their
// sections. Both counts are raised only after objects have been built, which makes this correct
// for a file whose parse stopped half way.
template <typename A>
File<A>::~File() {
    if (_atomsArray != NULL) {
        for (uint32_t i = 0; i < _atomsArrayCount; ++i)
            atom(i)->~Atom<A>();
        ::operator delete(_atomsArray);
    }
    if (_sectionsBlock != NULL) {
        for (uint32_t i = 0; i < _sectionsArrayCount; ++i)
            if (_sectionsArray[i] != NULL)
                _sectionsArray[i]->~Section<A>();
        ::operator delete(_sectionsBlock);
    }
}

// Builds a string that lives as long as the file. The text is given by its length and needs no NUL
// of its own. Earlier results stay valid when the list grows, because growing moves the owning
// pointers and not the characters.
template <typename A>
const char* File<A>::makeName(const char* prefix, const char* text, size_t length) {
    const size_t prefixLength = std::strlen(prefix);
    std::unique_ptr<char[]> name(new char[prefixLength + length + 1]);
    std::memcpy(name.get(), prefix, prefixLength);
    std::memcpy(name.get() + prefixLength, text, length);
    name[prefixLength + length] = '\0';
    _madeNames.push_back(std::move(name));
    return _madeNames.back().get();
}

// The handler sees the file first and then its atoms in array order, which is section by section.
// The result tells whether there were any atoms.
template <typename A>
bool File<A>::forEachAtom(ka::File::AtomHandler& handler) const {
    handler.doFile(*this);
    for (uint32_t i = 0; i < _atomsArrayCount; ++i)
        handler.doAtom(*atom(i));
    return (_atomsArrayCount != 0);
}

//
// Section
//

template <typename A>
ka::Section::Type Section<A>::sectionType(const macho_section<P>* sect) {
    // The type bits of the record decide first. Only regular and coalesced sections are told apart
    // further, by attribute and name, because the format has no type of its own for call-frame
    // data, UTF-16 strings or the Objective-C tables.
    switch (sect->flags() & SECTION_TYPE) {
    case S_ZEROFILL:
        return ka::Section::typeZeroFill;
    case S_CSTRING_LITERALS:
        // Strings count as ordinary C strings only in __TEXT,__cstring. The same section type
        // under other names gets a type of its own, which keeps the two kinds distinct.
        if (nameIs(sect->sectname(), "__cstring") && nameIs(sect->segname(), "__TEXT"))
            return ka::Section::typeCString;
        return ka::Section::typeNonStdCString;
    case S_4BYTE_LITERALS:
        return ka::Section::typeLiteral4;
    case S_8BYTE_LITERALS:
        return ka::Section::typeLiteral8;
    case S_LITERAL_POINTERS:
        return ka::Section::typeCStringPointer;
    case S_NON_LAZY_SYMBOL_POINTERS:
        return ka::Section::typeNonLazyPointer;
    case S_LAZY_SYMBOL_POINTERS:
        return ka::Section::typeLazyPointer;
    case S_SYMBOL_STUBS:
        return ka::Section::typeStub;
    case S_MOD_INIT_FUNC_POINTERS:
        return ka::Section::typeInitializerPointers;
    case S_MOD_TERM_FUNC_POINTERS:
        return ka::Section::typeTerminatorPointers;
    case S_16BYTE_LITERALS:
        return ka::Section::typeLiteral16;
    case S_THREAD_LOCAL_REGULAR:
        return ka::Section::typeTLVInitialValues;
    case S_THREAD_LOCAL_ZEROFILL:
        return ka::Section::typeTLVZeroFill;
    case S_THREAD_LOCAL_VARIABLES:
        return ka::Section::typeTLVDefs;
    case S_THREAD_LOCAL_INIT_FUNCTION_POINTERS:
        return ka::Section::typeTLVInitializerPointers;
    case S_REGULAR:
    case S_COALESCED:
        // The instruction attribute is tested before the names, so a section of pure code is code
        // even if its name matches one of the tables below.
        if (sect->flags() & S_ATTR_PURE_INSTRUCTIONS)
            return ka::Section::typeCode;
        if (nameIs(sect->segname(), "__TEXT")) {
            if (nameIs(sect->sectname(), "__eh_frame"))
                return ka::Section::typeCFI;
            if (nameIs(sect->sectname(), "__ustring"))
                return ka::Section::typeUTF16Strings;
            if (nameIs(sect->sectname(), "__textcoal_nt") || nameIs(sect->sectname(), "__StaticInit"))
                return ka::Section::typeCode;
            if (nameIs(sect->sectname(), "__constructor"))
                return ka::Section::typeInitializerPointers;
        }
        else if (nameIs(sect->segname(), "__DATA")) {
            if (nameIs(sect->sectname(), "__xfstring"))
                return ka::Section::typeXFString;
            if (nameIs(sect->sectname(), "__vorn") || nameIs(sect->sectname(), "__program_vars"))
                return ka::Section::typeVornInfo;
            if (nameIs(sect->sectname(), "__objc_classrefs"))
                return ka::Section::typeObjCClassRefs;
            if (nameIs(sect->sectname(), "__objc_catlist"))
                return ka::Section::typeObjC2CategoryList;
        }
        else if (nameIs(sect->segname(), "__OBJC")) {
            if (nameIs(sect->sectname(), "__class"))
                return ka::Section::typeObjC1Classes;
        }
        return ka::Section::typeUnclassified;
    default:
        return ka::Section::typeUnclassified;
    }
}

template <typename A>
const char* Section<A>::makeSegmentName(const macho_section<P>* sect, char storage[17]) {
    // A name of fewer than 16 characters is NUL-terminated in place.
    const char* name = sect->segname();
    // The record gives a name 16 bytes and no terminator when all are used. Only then is the name
    // copied, into storage of 17 bytes so that the NUL fits. The storage has to live as long as
    // the section, because the returned pointer may refer to it.
    if (strnlen(name, 16) < 16)
        return name;
    std::memcpy(storage, name, 16);
    storage[16] = '\0';
    return storage;
}

template <typename A>
const char* Section<A>::makeSectionName(const macho_section<P>* sect, char storage[17]) {
    const char* name = sect->sectname();
    if (strnlen(name, 16) < 16)
        return name;
    // Common 16-character names share one string across files.
    static const char* const sharedNames[] = {"__objc_classrefs", "__objc_classlist", "__objc_nlclslist",
                                              "__objc_nlcatlist", "__objc_protolist", "__objc_protorefs",
                                              "__objc_superrefs", "__objc_imageinfo", "__objc_stringobj",
                                              "__gcc_except_tab"};
    // The comparison stops at 16 characters because the name in the record has no NUL after it.
    // The string returned is the literal, which does have one and is never freed.
    for (const char* shared : sharedNames)
        if (std::strncmp(name, shared, 16) == 0)
            return shared;
    std::memcpy(storage, name, 16);
    storage[16] = '\0';
    return storage;
}

// Gives the number by which symbols refer to the section, counted from 1. A synthetic section has
// no record and gives 0, the value that a symbol uses for "no section".
template <typename A>
uint32_t Section<A>::sectionNum(Parser<A>& parser) const {
    if (_machOSection == NULL)
        return 0;
    return parser.sectionNumOf(_machOSection);
}

template <typename A>
const uint8_t* Section<A>::sectionContent() const {
    return _file._fileContent + _machOSection->offset();
}

// Describes where the atom has to land: the section's alignment as a power of two, and the atom's
// remainder within it. In a section aligned to 2^4, an atom at 0x1008 gets the remainder 8, so the
// output address must be 8 modulo 16. This keeps data aligned that lies in the middle of a
// labelled range.
template <typename A>
ka::Atom::Alignment Section<A>::alignmentForAddress(pint_t addr) {
    const uint32_t align = _machOSection->align();
    // An alignment of 2^64 or more leaves every address as its own remainder.
    const uint64_t modulus = (align >= 64) ? uint64_t(addr) : (uint64_t(addr) % (uint64_t(1) << align));
    return ka::Atom::Alignment(int(align), int(modulus));
}

// When the object does not allow its sections to be split at symbols, code may run or reach from
// one atom into the next. Follow-on fixups then tie each atom to its neighbour so that their order
// is kept.
template <typename A>
bool Section<A>::addFollowOnFixups() const {
    return !_file.canScatterAtoms();
}

template <typename A>
Atom<A>* Section<A>::findContentAtomByAddress(pint_t addr, Atom<A>* start, Atom<A>* end) {
    // Binary search over the section's atoms, which are sorted by address.
    // Zero-size atoms are found only by their exact address, aliases never.
    Atom<A>* base = start;
    for (uint32_t n = uint32_t(end - start); n > 0; n /= 2) {
        Atom<A>* pivot = &base[n / 2];
        pint_t atomStartAddr = pivot->_objAddress;
        pint_t atomEndAddr = atomStartAddr + pivot->_size;
        if (atomStartAddr <= addr) {
            if (addr < atomEndAddr)
                return pivot;
            if ((pivot->_size == 0) && (addr == atomStartAddr) && !pivot->isAlias())
                return pivot;
            // The pivot itself is ruled out, so one element fewer remains before the halving. With
            // five atoms the pivot is the third; going right leaves n at 4, and 4 / 2 gives the
            // two atoms behind it. Without the decrement, the search could step past the end of
            // the range.
            base = pivot + 1;
            --n;
        }
    }
    return NULL;
}

// Run on each section after all atoms exist. It sets the flag only when every atom has a size, its
// end does not wrap, and it ends no later than the next one starts, so that an address belongs to
// at most one atom. A single atom that breaks the rule leaves the flag off for the whole section.
template <typename A>
void Section<A>::atomsMade() {
    _relocCursor = _beginAtoms;
    _atomsDisjoint = false;
    // Only sections of the object, with atoms.
    if ((_machOSection == NULL) || (_beginAtoms == _endAtoms))
        return;
    for (const Atom<A>* p = _beginAtoms; p < _endAtoms; ++p) {
        const pint_t end = pint_t(p->_objAddress + p->_size);
        // One comparison covers two cases: a size of zero makes the end equal to the start, and an
        // address range that wraps makes it smaller.
        if (end <= p->_objAddress)
            return;
        if ((p + 1 < _endAtoms) && (end > (p + 1)->_objAddress))
            return;
    }
    _atomsDisjoint = true;
}

//
// SymboledSection
//

template <typename A>
SymboledSection<A>::SymboledSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
    : Section<A>(f, s, nameStorage), _type(ka::Atom::typeUnclassified) {
    // Only section types whose atoms need special treatment are mapped, and the rest stay
    // unclassified. Regular sections are recognised by name: exception tables directly, and
    // __TEXT,__constructor through the section type that the base class worked out.
    switch (s->flags() & SECTION_TYPE) {
    case S_ZEROFILL:
        _type = ka::Atom::typeZeroFill;
        break;
    case S_MOD_INIT_FUNC_POINTERS:
        _type = ka::Atom::typeInitializerPointers;
        break;
    case S_MOD_TERM_FUNC_POINTERS:
        _type = ka::Atom::typeTerminatorPointers;
        break;
    case S_THREAD_LOCAL_VARIABLES:
        _type = ka::Atom::typeTLV;
        break;
    case S_THREAD_LOCAL_ZEROFILL:
        _type = ka::Atom::typeTLVZeroFill;
        break;
    case S_THREAD_LOCAL_REGULAR:
        _type = ka::Atom::typeTLVInitialValue;
        break;
    case S_THREAD_LOCAL_INIT_FUNCTION_POINTERS:
        _type = ka::Atom::typeTLVInitializerPointers;
        break;
    case S_REGULAR:
        if (nameIs(s->sectname(), "__gcc_except_tab"))
            _type = ka::Atom::typeLSDA;
        else if (this->type() == ka::Section::typeInitializerPointers)
            _type = ka::Atom::typeInitializerPointers;
        break;
    }
}

template <typename A>
bool SymboledSection<A>::dontDeadStrip() {
    // Initializer and terminator pointers are used by the loader and not by a reference from
    // another atom, so dead stripping would find them unused and remove them.
    switch (_type) {
    case ka::Atom::typeInitializerPointers:
    case ka::Atom::typeTerminatorPointers:
        return true;
    default:
        // An object whose atoms cannot be scattered is kept whole.
        if (!this->_file.canScatterAtoms())
            return true;
        return Section<A>::dontDeadStrip();
    }
}

// The counting pass: one atom for every range the iterator gives. It must draw from the iterator
// exactly as appendAtoms does, since the array is sized from this count. Running until false also
// matters, because the iterator carries its position on to the next section.
template <typename A>
uint32_t SymboledSection<A>::computeAtomCount(Parser<A>& parser, BreakIterator& it, const InfoArrays&) {
    const pint_t startAddr = this->_machOSection->addr();
    const pint_t endAddr = startAddr + this->_machOSection->size();
    const uint32_t sectNum = this->sectionNum(parser);
    uint32_t count = 0;
    pint_t addr;
    pint_t size;
    const macho_nlist<P>* label;
    while (it.next(parser, sectNum, startAddr, endAddr, &addr, &size, &label))
        ++count;
    return count;
}

template <typename A>
uint32_t SymboledSection<A>::appendAtoms(Parser<A>& parser, Atom<A>* p, BreakIterator& it, const InfoArrays&) {
    this->_beginAtoms = p;
    const pint_t startAddr = this->_machOSection->addr();
    const pint_t endAddr = startAddr + this->_machOSection->size();
    const uint32_t sectNum = this->sectionNum(parser);
    uint32_t count = 0;
    pint_t addr;
    pint_t size;
    const macho_nlist<P>* label;
    while (it.next(parser, sectNum, startAddr, endAddr, &addr, &size, &label)) {
        Atom<A>* slot = parser.atomSlot(p);
        // Two labels at one address give two ranges, and the first is empty. With _a and _b at
        // 0x10 and the next break at 0x20, the first label becomes an alias of size 0 and the
        // second owns the 0x10 bytes. An empty range at the section's end is not an alias, because
        // nothing follows it in the section.
        if (label != NULL) {
            // A zero-size label before the end stands at the address of what follows it.
            const bool isAlias = (size == 0) && (addr < endAddr);
            new (slot) Atom<A>(*this, parser, *label, size, isAlias);
            if (isAlias)
                this->_hasAliases = true;
        }
        else {
            // A range that starts at an unwind record, or before the first label, has no symbol.
            // Its atom is local and gets a fixed name that is kept out of the symbol table, except
            // for exception tables, which ask for a label that is stripped automatically.
            const ka::Atom::ContentType ctype = this->contentType();
            const ka::Atom::SymbolTableInclusion inclusion = (ctype == ka::Atom::typeLSDA)
                                                                 ? ka::Atom::symbolTableInAsRandomAutoStripLabel
                                                                 : ka::Atom::symbolTableNotIn;
            new (slot) Atom<A>(*this, "anon", addr, size, ka::Atom::definitionRegular, ka::Atom::combineNever,
                               ka::Atom::scopeTranslationUnit, ctype, inclusion, this->dontDeadStrip(), false, false,
                               this->alignmentForAddress(addr));
        }
        ++p;
        ++count;
    }
    this->_endAtoms = p;
    return count;
}

//
// LabelAndCFIBreakIterator
//

template <typename A>
bool LabelAndCFIBreakIterator<A>::returnRange(Parser<A>& parser, pint_t startAddr, pint_t endAddr, pint_t at,
                                              const macho_nlist<P>* sym, pint_t* addr, pint_t* size,
                                              const macho_nlist<P>** symbol) {
    // The caller must have stepped past the break at "at" before coming here. peek looks at the
    // breaks still waiting, and would otherwise return the same address and make every range
    // empty.
    const pint_t rangeEnd = peek(parser, startAddr, endAddr);
    // Labels are checked against their sections, so a range never ends before
    // it starts; refuse the file rather than make a negative size if it did.
    if (rangeEnd < at)
        throwOutsideSection(at);
    *addr = at;
    *size = rangeEnd - at;
    *symbol = sym;
    return true;
}

// Gives the next range of the section, cut at labels and at unwind starts, and false when the
// section is used up. The positions in both lists are kept from one section to the next and only
// move forward, so the sections must be visited in ascending address order, with beginSection
// called before each.
template <typename A>
bool LabelAndCFIBreakIterator<A>::next(Parser<A>& parser, uint32_t sectNum, pint_t startAddr, pint_t endAddr,
                                       pint_t* addr, pint_t* size, const macho_nlist<P>** symbol) {
    if (newSection) {
        newSection = false;
        // Skip labels of earlier sections, and labels of other sections at
        // this start. Labels are in address order: those below the start are
        // passed by a search.
        symIndex = uint32_t(std::partition_point(sortedSymbolIndexes + symIndex, sortedSymbolIndexes + sortedSymbolCount,
                                                 [&parser, startAddr](uint32_t index) {
                                                     return pint_t(parser.symbolFromIndex(index).n_value()) < startAddr;
                                                 }) -
                            sortedSymbolIndexes);
        // Only labels at the start address itself need to be looked at one by one. If the section
        // before ends where this one starts, a label at that end has the same address but another
        // section number, and is passed over here.
        while (symIndex < sortedSymbolCount) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]);
            const pint_t symAddr = sym.n_value();
            if ((symAddr > startAddr) || ((symAddr == startAddr) && (sym.n_sect() == sectNum)))
                break;
            ++symIndex;
        }
        if (symIndex < sortedSymbolCount) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]);
            const pint_t symAddr = sym.n_value();
            if (sym.n_sect() != sectNum) {
                // The next label belongs to another section.
                if ((cfiIndex < cfiStartsCount) && (cfiStartsArray[cfiIndex] < endAddr)) {
                    const pint_t cfiAddr = cfiStartsArray[cfiIndex];
                    ++cfiIndex;
                    return returnRange(parser, startAddr, endAddr, cfiAddr, NULL, addr, size, symbol);
                }
                // An empty section with no label of its own makes no atom at all.
                if (startAddr == endAddr)
                    return false;
                return returnRange(parser, startAddr, endAddr, startAddr, NULL, addr, size, symbol);
            }
            // A function's unwind start normally coincides with its label. It is used up together
            // with the label; left in place, it would cut the same address a second time and
            // produce an extra empty range.
            if ((cfiIndex < cfiStartsCount) && (cfiStartsArray[cfiIndex] == symAddr))
                ++cfiIndex;
            // The label is used up only if it stands at the section's start. If it lies further
            // in, the first range has no label and ends at it, and the next call returns the
            // label's own range.
            if (symAddr == startAddr) {
                ++symIndex;
                return returnRange(parser, startAddr, endAddr, startAddr, &sym, addr, size, symbol);
            }
            // An unlabeled range up to the first label.
            return returnRange(parser, startAddr, endAddr, startAddr, NULL, addr, size, symbol);
        }
        // No labels left: the whole section.
        if (startAddr == endAddr)
            return false;
        return returnRange(parser, startAddr, endAddr, startAddr, NULL, addr, size, symbol);
    }

    // Merge the two ascending sequences.
    for (;;) {
        // Takes the lower of the two waiting addresses each time round. With labels at 0x10 and
        // 0x40 and an unwind start at 0x30, the ranges begin at 0x10, 0x30 and 0x40, and the
        // middle one has no label.
        const bool haveSym = (symIndex < sortedSymbolCount);
        const bool haveCfi = (cfiIndex < cfiStartsCount);
        if (haveSym && haveCfi) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]);
            const pint_t symAddr = sym.n_value();
            const pint_t cfiAddr = cfiStartsArray[cfiIndex];
            if (symAddr < cfiAddr) {
                if (endAddr <= symAddr)
                    return false;
                // The position moves on before the comparison with the section's start, so a break
                // that lies below this section is passed for good and the loop makes progress.
                ++symIndex;
                if (symAddr < startAddr)
                    continue;
                return returnRange(parser, startAddr, endAddr, symAddr, &sym, addr, size, symbol);
            }
            if (cfiAddr < symAddr) {
                if (endAddr <= cfiAddr)
                    return false;
                ++cfiIndex;
                if (cfiAddr < startAddr)
                    continue;
                return returnRange(parser, startAddr, endAddr, cfiAddr, NULL, addr, size, symbol);
            }
            // Both lists have a break at the same address. Both are used up for a single range,
            // and the label wins because it gives the atom its name.
            if (endAddr <= symAddr)
                return false;
            ++symIndex;
            ++cfiIndex;
            if (symAddr < startAddr)
                continue;
            return returnRange(parser, startAddr, endAddr, symAddr, &sym, addr, size, symbol);
        }
        if (haveSym) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]);
            // With no unwind starts left, the section number ends the walk and not the address. A
            // label of this section that stands exactly at its end still gets a range, of size
            // zero, while a label of the following section at the same address does not.
            if (sym.n_sect() != sectNum)
                return false;
            const pint_t symAddr = sym.n_value();
            ++symIndex;
            if (symAddr < startAddr)
                continue;
            return returnRange(parser, startAddr, endAddr, symAddr, &sym, addr, size, symbol);
        }
        if (haveCfi) {
            const pint_t cfiAddr = cfiStartsArray[cfiIndex];
            if (cfiAddr >= endAddr)
                return false;
            ++cfiIndex;
            if (cfiAddr < startAddr)
                continue;
            return returnRange(parser, startAddr, endAddr, cfiAddr, NULL, addr, size, symbol);
        }
        return false;
    }
}

// Finds where the current range ends without using up a break: the lower of the waiting label and
// the waiting unwind start, but never past the section. With a label at 0x20, an unwind start at
// 0x18 and the end at 0x40, the answer is 0x18. An unwind start below the section is ignored, as
// next passes over it later.
template <typename A>
typename A::P::uint_t LabelAndCFIBreakIterator<A>::peek(Parser<A>& parser, pint_t startAddr, pint_t endAddr) {
    pint_t symbolAddr = endAddr;
    if (symIndex < sortedSymbolCount)
        symbolAddr = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]).n_value();
    pint_t cfiAddr = endAddr;
    if (cfiIndex < cfiStartsCount)
        cfiAddr = cfiStartsArray[cfiIndex];
    pint_t nextBreak = symbolAddr;
    if ((cfiAddr < symbolAddr) && (cfiAddr >= startAddr))
        nextBreak = cfiAddr;
    return (nextBreak < endAddr) ? nextBreak : endAddr;
}

//
// ImplicitSizeSection and its kinds
//

template <typename A>
typename ImplicitSizeSection<A>::pint_t ImplicitSizeSection<A>::checkedElementSize(pint_t addr) {
    // The sum is made in 64 bits so that an element near the top of a 32-bit address space cannot
    // wrap round and seem to fit. An element that reaches past the section's end makes the object
    // malformed.
    const uint64_t sectionEnd = uint64_t(this->_machOSection->addr()) + this->_machOSection->size();
    const uint64_t elementSize = this->elementSizeAtAddress(addr);
    if (uint64_t(addr) + elementSize > sectionEnd)
        throwOutsideSection(sectionEnd);
    return pint_t(elementSize);
}

template <typename A>
void ImplicitSizeSection<A>::makeUnlabeledAtom(Parser<A>& parser, Atom<A>* slot, pint_t addr) {
    // The element lies inside the section before anything of it is read.
    const pint_t size = checkedElementSize(addr);
    const char* name = this->unlabeledAtomName(parser, addr);
    new (parser.atomSlot(slot))
        Atom<A>(*this, name, addr, size, this->definition(), this->combine(parser, addr),
                this->scopeAtAddress(parser, addr), this->contentType(), this->symbolTableInclusion(),
                this->dontDeadStrip(), false, false, this->alignmentForAddress(addr));
}

// One routine serves both passes, so they cannot disagree on which elements become atoms. With a
// NULL buffer it only counts; otherwise it also builds the atoms from that place on. The iterator
// gives ranges between breaks, and each range is divided into elements of the size its section
// kind reports.
template <typename A>
uint32_t ImplicitSizeSection<A>::walkElements(Parser<A>& parser, BreakIterator& it, Atom<A>* buffer) {
    const pint_t sectionStart = this->_machOSection->addr();
    const pint_t sectionEnd = sectionStart + this->_machOSection->size();
    const uint32_t sectNum = this->sectionNum(parser);
    Atom<A>* p = buffer;
    uint32_t count = 0;
    pint_t start;
    pint_t size;
    const macho_nlist<P>* label;
    while (it.next(parser, sectNum, sectionStart, sectionEnd, &start, &size, &label)) {
        const pint_t rangeEnd = start + size;
        if (label != NULL) {
            // A label at the very end of the section has no element to name.
            if (start == sectionEnd)
                continue;
            // A label names only the first element of its range. In a section of 8-byte literals
            // with labels at 0 and 0x18, the first label takes the bytes 0 to 8, and the elements
            // at 8 and 0x10 become unlabelled atoms.
            const pint_t elementSize = checkedElementSize(start);
            if (buffer != NULL) {
                // A label that the section kind ignores still counts as an element. Its atom is
                // made as if no label were there, so the number of atoms does not depend on this
                // choice.
                if (this->ignoreLabel(parser.nameFromSymbol(*label)))
                    makeUnlabeledAtom(parser, p, start);
                else
                    new (parser.atomSlot(p)) Atom<A>(*this, parser, *label, elementSize);
                ++p;
            }
            ++count;
            // Every label at one address makes an atom of the element there; the
            // first of two such labels has an empty range and leaves nothing to walk.
            start += elementSize;
        }
        for (pint_t addr = start; addr < rangeEnd;) {
            const pint_t elementSize = checkedElementSize(addr);
            // A section kind may refuse an element, which then makes no atom but is stepped over
            // all the same. The answer must be the same in both passes, or the filling pass would
            // not match the count.
            if (this->useElementAt(parser, it, addr)) {
                if (buffer != NULL) {
                    makeUnlabeledAtom(parser, p, addr);
                    ++p;
                }
                ++count;
            }
            // A zero-size element cannot be stepped over.
            if (elementSize == 0)
                throwOutsideSection(addr);
            addr += elementSize;
        }
    }
    if (buffer != NULL)
        this->_endAtoms = p;
    return count;
}

template <typename A>
uint32_t ImplicitSizeSection<A>::computeAtomCount(Parser<A>& parser, BreakIterator& it, const InfoArrays&) {
    return walkElements(parser, it, NULL);
}

template <typename A>
uint32_t ImplicitSizeSection<A>::appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator& it,
                                             const InfoArrays&) {
    // Both ends are set to the same place, so the section is an empty range of atoms until the
    // walk finishes and stores the real end.
    this->_beginAtoms = buffer;
    this->_endAtoms = buffer;
    return walkElements(parser, it, buffer);
}

template <typename A>
typename CStringSection<A>::pint_t CStringSection<A>::elementSizeAtAddress(pint_t addr) {
    // The string runs to its NUL, which must lie inside the section.
    const macho_section<P>* sect = this->_machOSection;
    const uint64_t sectionEnd = uint64_t(sect->addr()) + sect->size();
    const uint8_t* content = this->sectionContent() + (addr - sect->addr());
    const size_t room = size_t(sectionEnd - addr);
    // The search is limited to the bytes left in the section, because the file does not guarantee
    // a terminator. The NUL belongs to the element: "hi" has a size of 3.
    const void* nul = std::memchr(content, '\0', room);
    if (nul == NULL)
        throwOutsideSection(sectionEnd);
    return pint_t(static_cast<const uint8_t*>(nul) - content + 1);
}

// A reference may point into the middle of a string, so the atom whose range contains the address
// is wanted and not only one that starts there.
template <typename A>
Atom<A>* CStringSection<A>::findAtomByAddress(pint_t addr) {
    return this->findContentAtomByAddress(addr, this->_beginAtoms, this->_endAtoms);
}

// Pointers to the same symbol can be merged across files, so they combine by name and references.
// A pointer marked local has no symbol to compare, and one whose symbol is defined in this object
// and not external means something only here; neither is merged.
template <typename A>
ka::Atom::Combine NonLazyPointerSection<A>::combine(Parser<A>& parser, pint_t addr) {
    const uint32_t symIndex = parser.symbolIndexFromIndirectSectionAddress(addr, this->_machOSection);
    // This test has to come before the table lookup, as the value is a marker in the indirect
    // table and not an index of a symbol.
    if (symIndex == INDIRECT_SYMBOL_LOCAL)
        return ka::Atom::combineNever;
    const macho_nlist<P>& sym = parser.symbolFromIndex(symIndex);
    if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0))
        return ka::Atom::combineNever;
    return ka::Atom::combineByNameAndReferences;
}

// Goes with combine: a pointer without a symbol stays private to its object, while the others must
// be visible in the whole link to be merged.
template <typename A>
ka::Atom::Scope NonLazyPointerSection<A>::scopeAtAddress(Parser<A>& parser, pint_t addr) {
    if (parser.symbolIndexFromIndirectSectionAddress(addr, this->_machOSection) == INDIRECT_SYMBOL_LOCAL)
        return ka::Atom::scopeTranslationUnit;
    return ka::Atom::scopeLinkageUnit;
}

// On a 32-bit target the twelve pointers take 48 bytes. In a section aligned to 2^5 they are
// rounded up, (48 + 31) & ~31, to 64, which is the distance from one class to the next.
template <typename A>
typename ObjC1ClassSection<A>::pint_t ObjC1ClassSection<A>::elementSizeAtAddress(pint_t) {
    // Twelve pointers, rounded up to the section's alignment.
    const uint64_t size = 12 * sizeof(pint_t);
    const uint32_t align = this->_machOSection->align();
    if (align >= 32)
        return pint_t(~pint_t(0));
    const uint64_t alignment = uint64_t(1) << align;
    return pint_t((size + alignment - 1) & ~(alignment - 1));
}

// Names a class that has no label by following its name pointer to the text and then looking for
// the absolute symbol that announces the class. The symbol's own string is returned, so nothing
// has to be built or stored. If a step fails, the object is refused, because the atom cannot be
// bound without its name.
template <typename A>
const char* ObjC1ClassSection<A>::unlabeledAtomName(Parser<A>& parser, pint_t addr) {
    // The class's name pointer is its third word; the name is a C string of a
    // C-string section, and the atom takes the matching ".objc_class_name_" symbol.
    const uint8_t* element = this->sectionContent() + (addr - this->_machOSection->addr());
    const pint_t namePointer = P::getP(element + 2 * sizeof(pint_t));
    const macho_section<P>* sects = parser.firstMachOSection();
    for (uint32_t i = 0; i < parser.machOSectionCount(); ++i) {
        const macho_section<P>* sect = &sects[i];
        if ((namePointer < sect->addr()) || (uint64_t(namePointer) >= uint64_t(sect->addr()) + sect->size()))
            continue;
        if ((sect->flags() & SECTION_TYPE) != S_CSTRING_LITERALS)
            break;
        const char* className = reinterpret_cast<const char*>(parser.fileContent() + sect->offset() +
                                                              (namePointer - sect->addr()));
        const size_t room = size_t(uint64_t(sect->addr()) + sect->size() - namePointer);
        // The name is measured only up to the end of its section. A length equal to the room means
        // that no terminator was found, and the search is given up.
        const size_t nameLength = strnlen(className, room);
        if (nameLength == room)
            break;
        for (uint32_t s = 0; s < parser.symbolCount(); ++s) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(s);
            if ((sym.n_type() & N_TYPE) != N_ABS)
                continue;
            const char* symName = parser.nameFromSymbol(sym);
            // 17 is the length of the prefix. Since the lengths are compared as well, a class
            // "Foo" does not match the symbol of a class "FooBar".
            if (startsWith(symName, ".objc_class_name_") &&
                (std::strlen(symName) == 17 + nameLength) &&
                (std::strncmp(&symName[17], className, nameLength) == 0))
                return symName;
        }
        break;
    }
    throwf("can't find name of Objective-C class at address 0x%llX in %s", (unsigned long long)addr,
           this->_file.path());
}

//
// TentativeDefinitionSection, AbsoluteSymbolSection
//

template <typename A>
uint32_t TentativeDefinitionSection<A>::computeAtomCount(Parser<A>& parser, BreakIterator&, const InfoArrays&) {
    // The census in prescanSymbolTable has already counted these symbols, so the pass needs
    // neither the iterator nor another walk.
    return parser.tentativeDefinitionCount();
}

template <typename A>
uint32_t TentativeDefinitionSection<A>::appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&,
                                                    const InfoArrays&) {
    // The census counted common symbols over the whole table with the same
    // filter, so this walk makes exactly the counted atoms.
    this->_beginAtoms = buffer;
    Atom<A>* p = buffer;
    for (uint32_t i = 0; i < parser.symbolCount(); ++i) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(i);
        if (!parser.isTentativeDefinition(sym))
            continue;
        const char* symName = parser.nameFromSymbol(sym);
        // For a common symbol the value field holds the size wanted, not an address.
        const pint_t size = sym.n_value();
        // The alignment in the symbol, else the size's power of two, at most 2^15.
        uint8_t alignP2 = GET_COMM_ALIGN(sym.n_desc());
        // Without a recorded alignment, the smallest power of two that holds the size is used: 24
        // bytes give 2^5, and anything above 2^14 bytes stops at 2^15.
        if (alignP2 == 0) {
            while ((alignP2 < 15) && ((uint64_t(1) << alignP2) < uint64_t(size)))
                ++alignP2;
        }
        ka::Atom::Scope scope = ka::Atom::scopeGlobal;
        if ((sym.n_type() & N_EXT) == 0)
            scope = ka::Atom::scopeTranslationUnit;
        else if (((sym.n_type() & N_PEXT) != 0) || (symName[0] == 'l'))
            scope = ka::Atom::scopeLinkageUnit;
        const bool dds = (sym.n_desc() & (N_NO_DEAD_STRIP | REFERENCED_DYNAMICALLY)) != 0;
        // The atom has no place in the object, so its address is set to all ones, which lies
        // outside any section's contents. Combining by name lets several objects' tentative
        // definitions become one.
        new (parser.atomSlot(p)) Atom<A>(*this, symName, pint_t(~pint_t(0)), size, ka::Atom::definitionTentative,
                                         ka::Atom::combineByName, scope, ka::Atom::typeZeroFill,
                                         ka::Atom::symbolTableIn, dds, false, false, ka::Atom::Alignment(alignP2));
        ++p;
    }
    this->_endAtoms = p;
    return uint32_t(p - buffer);
}

// As with the tentative definitions, the number comes from the census. appendAtoms below must use
// the same filter, isAbsoluteAtomSymbol, for the two to agree.
template <typename A>
uint32_t AbsoluteSymbolSection<A>::computeAtomCount(Parser<A>& parser, BreakIterator&, const InfoArrays&) {
    return parser.absoluteSymbolCount();
}

template <typename A>
uint32_t AbsoluteSymbolSection<A>::appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&,
                                               const InfoArrays&) {
    this->_beginAtoms = buffer;
    Atom<A>* p = buffer;
    for (uint32_t i = 0; i < parser.symbolCount(); ++i) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(i);
        if (!parser.isAbsoluteAtomSymbol(sym))
            continue;
        // An absolute symbol names a value and covers no bytes, so its size is 0 and its value
        // becomes the atom's address.
        new (parser.atomSlot(p)) Atom<A>(*this, parser, sym, 0);
        ++p;
    }
    this->_endAtoms = p;
    return uint32_t(p - buffer);
}

// A plain search, because these atoms stand in symbol-table order and are not sorted by value. If
// several share a value, the first one in the table is returned.
template <typename A>
Atom<A>* AbsoluteSymbolSection<A>::findAbsAtomForValue(pint_t value) {
    for (Atom<A>* p = this->_beginAtoms; p < this->_endAtoms; ++p)
        if (p->_objAddress == value)
            return p;
    return NULL;
}

//
// Parser: per-architecture constants and header tests
//

template <typename A>
uint32_t Parser<A>::loadCommandSizeMask() {
    return ArchFacts<A>::loadCommandSizeMask;
}

template <typename A>
uint32_t Parser<A>::segmentCommand() {
    return macho_segment_command<P>::CMD;
}

// An object of this architecture. Only an ARM object names a variant: when
// it must match, the subtype is the link's or the one every variant runs.
template <typename A>
bool Parser<A>::validFile(const uint8_t* fileContent, bool subtypeMustMatch, uint32_t subtype) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (!ArchFacts<A>::matches(fileContent))
        return false;
    if (header->filetype() != MH_OBJECT)
        return false;
    // For a link that wants one ARM variant, an object marked for all variants is accepted and so
    // is one of exactly that variant. Objects of the other two architectures are not tested for
    // their subtype at all.
    if (std::is_same_v<A, arm> && subtypeMustMatch) {
        if (header->cpusubtype() == uint32_t(CPU_SUBTYPE_ARM_ALL))
            return true;
        if (header->cpusubtype() != subtype)
            return false;
    }
    return true;
}

template <>
const char* Parser<x86_64>::fileKind(const uint8_t* fileContent) {
    return ArchFacts<x86_64>::matches(fileContent) ? "x86_64" : NULL;
}

template <>
const char* Parser<x86>::fileKind(const uint8_t* fileContent) {
    return ArchFacts<x86>::matches(fileContent) ? "i386" : NULL;
}

// ARM objects are named after their variant, which is looked up by the subtype in the header. An
// unknown variant still gives a name and not NULL, because NULL would tell archName that this is
// no ARM object.
template <>
const char* Parser<arm>::fileKind(const uint8_t* fileContent) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (!ArchFacts<arm>::matches(fileContent))
        return NULL;
    if (const ArchitectureInfo* t = archInfoForCpu(ArchFacts<arm>::cpuType, int32_t(header->cpusubtype())))
        return t->name;
    return "arm???";
}

namespace {

// Whether the object's segment has a non-empty section of these names. The
// load commands are walked within the command area and within the bytes.
template <typename A>
bool hasSectionWithContent(const uint8_t* fileContent, uint64_t fileLength, const char* segName,
                           const char* sectName) {
    typedef typename A::P P;
    if (fileLength < sizeof(macho_header<P>))
        throw "malformed mach-o file, load command #0 is outside size of load commands";
    // A command of size 0 would be read again and again; it ends the walk.
    const LoadCommandRules rules{
        .shortCommand = LoadCommandRules::Short::failZero,
        .checksRecord = [](uint32_t cmd) { return cmd == macho_segment_command<P>::CMD; },
        .beyondCommands = "malformed mach-o file, load command #%d is outside size of load commands",
    };
    bool found = false;
    // The visitor returns false to end the walk as soon as a match is found, and true to go on. A
    // malformed command area makes the walk throw, so a caller may get an exception instead of an
    // answer.
    walkLoadCommands<P>(fileContent, fileLength, rules, [&](const macho_load_command<P>* cmd, uint32_t) {
        if (cmd->cmd() != macho_segment_command<P>::CMD)
            return true;
        const macho_segment_command<P>* seg = reinterpret_cast<const macho_segment_command<P>*>(cmd);
        const macho_section<P>* sects = seg->sections();
        for (uint32_t s = 0; s < seg->nsects(); ++s) {
            const macho_section<P>* sect = &sects[s];
            // Names are compared over at most 16 characters because a full-length name has no
            // terminator in the record. An empty section does not count as a match.
            if ((sect->size() != 0) && (strncmp(sect->sectname(), sectName, 16) == 0) &&
                (strncmp(sect->segname(), segName, 16) == 0)) {
                found = true;
                return false;
            }
        }
        return true;
    });
    return found;
}

} // namespace

template <typename A>
bool Parser<A>::hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return hasSectionWithContent<A>(fileContent, fileLength, "__DATA", "__objc_catlist");
}

// Of the supported architectures, only x86 uses the older Objective-C runtime with its __OBJC
// segment, so the general version has nothing to look for. The specialisation below does the
// search.
template <typename A>
bool Parser<A>::hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return false;
}

template <>
bool Parser<x86>::hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return hasSectionWithContent<x86>(fileContent, fileLength, "__OBJC", "__category");
}

//
// Parser: the pipeline
//

template <typename A>
Parser<A>::Parser(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                  ka::File::Ordinal ordinal, bool convertUnwindInfo)
    : _fileContent(fileContent), _fileLength(fileLength), _path(path), _modTime(modTime), _ordinal(ordinal),
      _symbols(NULL), _symbolCount(0), _strings(NULL), _stringsSize(0), _indirectTable(NULL), _indirectTableCount(0),
      _undefinedStartIndex(0), _undefinedEndIndex(0), _sectionsStart(NULL), _machOSectionsCount(0), _hasUUID(false),
      _dataInCodeStart(NULL), _dataInCodeEnd(NULL), _EHFrameSection(NULL), _compactUnwindSection(NULL),
      _absoluteSection(NULL), _stubsSectionNum(0), _stubsMachOSection(NULL), _tentativeDefinitionCount(0),
      _absoluteSymbolCount(0), _symbolsInSections(0), _hasObjC1(false), _hasDataInCodeLabels(false),
      _overlappingSymbols(false), _convertUnwindInfo(convertUnwindInfo), _fixupsNext(NULL), _fixupsLimit(NULL),
      _fixupRunAtom(NULL),
      _fixupsInManyRuns(false), _fixupProperties(0), _storeOutsideAtom(NULL), _storeOutsideIndex(0),
      _atomsLimit(NULL) {}

template <typename A>
File<A>* Parser<A>::parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                          ka::File::Ordinal ordinal, const ParserOptions& opts) {
    // The parser lives only for this call, and what remains is the File it returns. The file's
    // atoms go on pointing into fileContent, so the caller must keep those bytes for as long as
    // the file is used. If the parse throws, the parser still owns the unfinished file and
    // releases it.
    Parser<A> parser(fileContent, fileLength, path, modTime, ordinal, opts.convertUnwindInfo);
    return parser.parse(opts);
}

template <typename A>
File<A>* Parser<A>::parse(const ParserOptions& opts) {
    // The file the atoms go into.
    _file.reset(new File<A>(_path, _modTime, _fileContent, _ordinal));

    // The -t log.
    if (opts.logAllFiles)
        std::printf("%s\n", _path);

    // Load commands.
    if (!parseLoadCommands())
        return _file.release();

    // Section order.
    std::vector<uint32_t> sectionOrder(_machOSectionsCount);
    // Indexes are sorted instead of the records, because the records are read in place and symbols
    // refer to them by their original number.
    for (uint32_t i = 0; i < _machOSectionsCount; ++i)
        sectionOrder[i] = i;
    std::sort(sectionOrder.begin(), sectionOrder.end(),
              [this](uint32_t l, uint32_t r) { return sectionIndexLess(l, r); });
    // Sections may not overlap at all: a section that starts inside the one
    // before it would hand its labels to that section.
    for (uint32_t i = 1; i < _machOSectionsCount; ++i) {
        // Two non-empty sections at one address already fail inside the sort. This loop finds the
        // partial overlap, such as 0x0 to 0x50 followed by a section at 0x40. A section that ends
        // exactly where the next begins is fine.
        const macho_section<P>* prev = machOSectionFromSectionIndex(sectionOrder[i - 1]);
        const macho_section<P>* cur = machOSectionFromSectionIndex(sectionOrder[i]);
        if ((prev->size() != 0) && (cur->size() != 0) && (uint64_t(prev->addr()) + prev->size() > cur->addr()))
            throw "overlapping sections";
    }
    // The table is indexed by the section number of a symbol, which counts from 1, so entry 0
    // belongs to no section and keeps the marker. symbolIndexCompare reads this table, so it must
    // be filled before the labels are sorted.
    _sectionOrderPosition.assign(_machOSectionsCount + 1, ~0U);
    for (uint32_t i = 0; i < _machOSectionsCount; ++i)
        _sectionOrderPosition[sectionOrder[i] + 1] = i;

    // A census of the symbol table.
    prescanSymbolTable();

    // Sorted labels.
    std::vector<uint32_t> sortedSymbolIndexes(_symbolsInSections);
    makeSortedSymbolsArray(sortedSymbolIndexes.data(), sectionOrder.data());

    // Sections.
    makeSections();

    // Compact unwind entries.
    uint32_t countOfCUs = 0;
    // The count comes first because parse fills an array that the caller provides. The same
    // pattern is used for the call-frame records below.
    if (_compactUnwindSection != NULL)
        countOfCUs = _compactUnwindSection->count();
    std::vector<typename CUSection<A>::Info> cuInfos(countOfCUs);
    if (countOfCUs != 0)
        _compactUnwindSection->parse(*this, countOfCUs, cuInfos.data());

    // Call-frame records, and the unwind starts that cut atoms.
    uint32_t countOfCFIs = 0;
    if (_EHFrameSection != NULL)
        countOfCFIs = _EHFrameSection->cfiCount();
    std::vector<typename CFISection<A>::CFI_Atom_Info> cfiInfos(countOfCFIs);
    std::vector<pint_t> cfiStarts;
    if (countOfCFIs != 0) {
        _EHFrameSection->withScratch(
            [&](uint8_t* scratch) { _EHFrameSection->cfiParse(*this, scratch, cfiInfos.data(), countOfCFIs); });
        // Each record can add two starts, that of its function and that of its exception table, so
        // twice the count is enough.
        cfiStarts.reserve(2 * countOfCFIs);
        for (const typename CFISection<A>::CFI_Atom_Info& info : cfiInfos) {
            if (info.isCIE)
                continue;
            // All ones means that the record has no such target. Common records, which describe no
            // function, were skipped above.
            if (info.function.targetAddress != pint_t(~pint_t(0)))
                cfiStarts.push_back(info.function.targetAddress);
            if (info.lsda.targetAddress != pint_t(~pint_t(0)))
                cfiStarts.push_back(info.lsda.targetAddress);
        }
        // The break iterator merges this list with the sorted labels and relies on ascending
        // order. Equal starts would mean an empty atom between two breaks, and two records
        // claiming the same place, so they are refused.
        std::sort(cfiStarts.begin(), cfiStarts.end());
        for (size_t i = 1; i < cfiStarts.size(); ++i) {
            if (cfiStarts[i] == cfiStarts[i - 1])
                throwf("malformed __eh_frame section: two functions or LSDAs start at address 0x%llX",
                       (unsigned long long)cfiStarts[i]);
        }
    }
    // Holds pointers into the two vectors, not copies of them. The vectors must therefore keep
    // their size and stay alive until buildUnwindInfos has run.
    InfoArrays infoArrays(cfiInfos.data(), countOfCFIs, cuInfos.data(), countOfCUs);

    // Atoms.
    makeAtoms(infoArrays, cfiStarts.data(), uint32_t(cfiStarts.size()), sortedSymbolIndexes.data());

    // Fixups.
    // Mostly one fixup per relocation.
    uint64_t relocCount = 0;
    for (uint32_t i = 0; i < _machOSectionsCount; ++i)
        relocCount += _sectionsStart[i].nreloc();
    // An estimate that avoids regrowth: one fixup for each relocation, one more for each atom and
    // a little to spare. It sets no upper limit on the number of fixups.
    reserveFixups(relocCount + _file->_atomsArrayCount + 8);
    _fixupRuns.reserve(_file->_atomsArrayCount + 1);
    // Fixups are made only after every section has its atoms, as a relocation may refer to an atom
    // in any section, including a later one.
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i)
        _file->_sectionsArray[i]->makeFixups(*this, infoArrays);
    // Until this call the fixups stand in the parser's own buffer in the order they were made. The
    // cluster check that follows reads them from the file's array through each atom's start index,
    // so the two calls cannot change places.
    sliceFixups();
    checkFixupClusters();

    gatherGlobalNames();
    hashLiterals();

    // Unwind ranges.
    buildUnwindInfos(infoArrays);

    // Debug information.
    parseDebugInfo();

    return _file.release();
}

// The names the resolver binds and looks up for this file, hashed here so that
// it can look them all up at once: the names of the atoms bound by name and
// of the undefined symbols.
template <typename A>
void Parser<A>::gatherGlobalNames() {
    std::vector<ka::HashedName>& names = _file->_globalNames;
    names.reserve(_file->_atomsArrayCount + (_undefinedEndIndex - _undefinedStartIndex));
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        const Atom<A>* atom = _file->atom(i);
        if (atom->hasNameHash())
            names.push_back(ka::HashedName{atom->name(), atom->nameHash()});
    }
    for (uint32_t i = _undefinedStartIndex; i < _undefinedEndIndex; ++i) {
        const macho_nlist<P>& sym = _symbols[i];
        // Picks undefined external symbols with a value of zero. One with a value is a tentative
        // definition, and its name has already been added through its atom. Debug entries fall out
        // because their bits are part of the mask.
        if ((sym.n_type() & (N_STAB | N_TYPE | N_EXT)) == (N_UNDF | N_EXT) && sym.n_value() == 0) {
            const char* name = nameFromSymbol(sym);
            names.push_back(ka::HashedName{name, ka::nameHash(name, std::strlen(name))});
        }
    }
}

namespace {
// The literal sections hash their atoms' bytes alone; they never ask.
class NoBindings final : public ka::IndirectBindingTable {
public:
    // Both lookups stop with an assertion. If a section kind ever began to follow bindings while
    // hashing a literal, the mistake would show here at once and not as a hash that differs from
    // one file to the next.
    const char* indirectName(uint32_t) const override {
        KA_ASSERT_MSG(0, "literal hashed through a binding");
        return NULL;
    }
    const ka::Atom* indirectAtom(uint32_t) const override {
        KA_ASSERT_MSG(0, "literal hashed through a binding");
        return NULL;
    }
};
} // namespace

// The content hashes of the literals, which the symbol table looks up by
// content, computed here rather than on the resolver's thread.
template <typename A>
void Parser<A>::hashLiterals() {
    const NoBindings noBindings;
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        // The return value is not needed: the call stores the hash in the atom. These are the
        // atoms merged by content, which is why the hash will be asked for.
        if (atom->combine() == ka::Atom::combineByNameAndContent)
            atom->contentHash(noBindings);
    }
}

// Makes two passes over the same sections, each with a fresh iterator that starts from the same
// lists. The first only counts, which allows a single allocation of the right size; the second
// builds the atoms in place. Atoms therefore never move, and pointers to them can be kept.
template <typename A>
void Parser<A>::makeAtoms(const InfoArrays& arrays, const pint_t* cfiStarts, uint32_t cfiStartsCount,
                          const uint32_t* sortedSymbolIndexes) {
    uint32_t computedAtomCount = 0;
    {
        BreakIterator it(sortedSymbolIndexes, _symbolsInSections, cfiStarts, cfiStartsCount, _overlappingSymbols);
        for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
            it.beginSection();
            const uint64_t total =
                uint64_t(computedAtomCount) + _file->_sectionsArray[i]->computeAtomCount(*this, it, arrays);
            // The total is kept small enough for the array's size in bytes to fit in 32 bits.
            // Adding in 64 bits first means that the running count cannot wrap before it is
            // tested.
            if (total > 0xFFFFFFFFULL / sizeof(Atom<A>))
                throw "malformed .o file, too many atoms";
            computedAtomCount = uint32_t(total);
        }
    }
    // Raw memory, with no atom built in it yet. The extra place keeps the allocation from being
    // empty when the object has no atoms.
    _file->_atomsArray = static_cast<uint8_t*>(::operator new(sizeof(Atom<A>) * (size_t(computedAtomCount) + 1)));
    _file->_atomsArrayCount = 0;
    Atom<A>* const base = _file->atom(0);
    _atomsLimit = base + computedAtomCount;
    BreakIterator it(sortedSymbolIndexes, _symbolsInSections, cfiStarts, cfiStartsCount, _overlappingSymbols);
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
        it.beginSection();
        // atomSlot() refuses a slot past the counted end, so the count is
        // updated after every section: a failure leaves exactly the atoms made.
        const uint32_t made = _file->_sectionsArray[i]->appendAtoms(*this, base + _file->_atomsArrayCount, it, arrays);
        _file->_atomsArrayCount += made;
    }
    // atomSlot has already refused to build too many, so a difference here means that the filling
    // pass made fewer atoms than were counted.
    if (_file->_atomsArrayCount != computedAtomCount)
        throwf("malformed .o file, %u atoms made where %u were counted", _file->_atomsArrayCount, computedAtomCount);
    // Waits for the second pass to finish, because each section then has both ends of its atom
    // range and its atoms can be compared with their neighbours.
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i)
        _file->_sectionsArray[i]->atomsMade();
}

// Every atom is placed through this check. It guards the array against a filling pass that finds
// more than the counting pass did, by stopping before anything is written past the end.
template <typename A>
Atom<A>* Parser<A>::atomSlot(Atom<A>* p) {
    if (p >= _atomsLimit)
        throw "malformed .o file, more atoms made than were counted";
    return p;
}

template <typename A>
void Parser<A>::sliceFixups() {
    // The properties of all fixup kinds made so far have been gathered in one mask, so a single
    // test shows whether any of them loads a thread-local variable. This adds to the flag that
    // makeSections sets for a section of such variables.
    if ((_fixupProperties & ka::FixupKindProperties::kTlvLoad) != 0)
        _file->_hasThreadLocals = true;
    std::vector<ka::Fixup>& fileFixups = _file->_fixups;
    const ka::Fixup* const made = _fixups.get();
    const size_t madeCount = fixupCount();
    if (!_fixupsInManyRuns) {
        // Each atom's fixups are one run already: the collection is the
        // file's array.
        for (const FixupRun& run : _fixupRuns)
            run.atom->_fixupsStartIndex = run.start;
        fileFixups.assign(made, made + madeCount);
        _fixups.reset();
        _fixupsNext = _fixupsLimit = NULL;
        return;
    }
    // Counts to starts by running sum, then each run to its atom's slice,
    // keeping creation order within an atom.
    uint64_t fixupOffset = 0;
    // Used when an atom's fixups were made in several pieces. With the runs A 0-2, B 2-5 and A
    // 5-6, the counts are 3 for A and 3 for B, so A starts at 0 and B at 3. The counts then go
    // back to zero to serve as write positions.
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        atom->_fixupsStartIndex = uint32_t(fixupOffset);
        fixupOffset += atom->_fixupsCount;
        atom->_fixupsCount = 0;
    }
    KA_ASSERT(fixupOffset == madeCount);
    fileFixups.resize(fixupOffset);
    for (size_t r = 0; r < _fixupRuns.size(); ++r) {
        const FixupRun& run = _fixupRuns[r];
        // A run stores only its start. It ends where the next one begins, and the last one ends
        // with the collection, so the runs have to stay in the order in which they were made.
        const size_t end = (r + 1 < _fixupRuns.size()) ? _fixupRuns[r + 1].start : madeCount;
        std::copy(made + run.start, made + end,
                  fileFixups.begin() + (uint64_t(run.atom->_fixupsStartIndex) + run.atom->_fixupsCount));
        // Moves the write position on, so that a later run of the same atom is placed behind this
        // one. After the last run the count has its former value again.
        run.atom->_fixupsCount = run.atom->_fixupsCount + (end - run.start);
    }
    _fixups.reset();
    _fixupsNext = _fixupsLimit = NULL;
}

// The cluster check of the link, made here on every atom while its fixups are
// at hand; each atom that passes is marked, so the link does not check it
// again. An atom that fails is not marked: the link checks it as it receives
// it, and reports the failure there. An atom that passes is also marked when
// none of its fixups uses the global offset table.
template <typename A>
void Parser<A>::checkFixupClusters() {
    const ka::Fixup* const fixups = _file->_fixups.data();
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        const ka::Fixup* begin = fixups + atom->_fixupsStartIndex;
        const ka::Fixup* end = begin + atom->_fixupsCount;
        // The first atom that fails ends the loop, so the atoms behind it stay unmarked too and
        // are left for the link to check.
        if (!ka::fixupClustersValid(begin, end, atom->_size))
            return;
        atom->setFixupClustersChecked();
        const bool usesGOT =
            std::any_of(begin, end, [](const ka::Fixup& fixup) { return ka::passes::isGOTUse(fixup.kind); });
        if (!usesGOT)
            atom->setFixupsWithoutGOTUse();
    }
}

// The unwind ranges of the atoms come from the call-frame records and the
// compact-unwind entries.
template <typename A>
void Parser<A>::buildUnwindInfos(const InfoArrays& arrays) {
    makeUnwindRanges(*this, arrays);
}

// Finds the tables that the later stages read and checks each against the file's length before a
// pointer to it is stored. It returns false for an object without load commands, which parse hands
// back as a file without atoms. A missing segment, or a second one, is an error.
template <typename A>
bool Parser<A>::parseLoadCommands() {
    const uint64_t headerSize = sizeof(macho_header<P>);
    if (_fileLength < headerSize)
        throw "load command #0 extends beyond the end of the file";
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(_fileContent);

    // Header flags.
    _file->_canScatterAtoms = (header->flags() & MH_SUBSECTIONS_VIA_SYMBOLS) != 0;
    _file->_cpuSubType = header->cpusubtype();

    // No load commands.
    const uint32_t cmdCount = header->ncmds();
    if (cmdCount == 0)
        return false;

    // Walk the commands; each is inside the command area and the file,
    // and long enough for the record it holds, before anything of it is read.
    const macho_segment_command<P>* segment = NULL;
    uint32_t segmentCmdIndex = 0;
    const LoadCommandRules rules{
        .shortCommand = LoadCommandRules::Short::failBelowPrefix,
        .sizeMask = loadCommandSizeMask(),
        .checksRecord = [](uint32_t cmd) {
            return cmd == LC_SYMTAB || cmd == LC_DYSYMTAB || cmd == LC_DATA_IN_CODE ||
                   cmd == macho_segment_command<P>::CMD;
        },
        .beyondCommands = "load command #%d extends beyond the end of the load commands",
        .beyondFile = "load command #%d extends beyond the end of the file",
        .unalignedSize = "load command #%d has a unaligned size",
    };
    walkLoadCommands<P>(_fileContent, _fileLength, rules, [&](const macho_load_command<P>* cmd, uint32_t i) {
        switch (cmd->cmd()) {
        case LC_SYMTAB: {
            const macho_symtab_command<P>* symtab = reinterpret_cast<const macho_symtab_command<P>*>(cmd);
            // Each operand is widened before multiplying and adding. In 32 bits a large symbol
            // count could wrap to a small total and pass the test.
            if (uint64_t(symtab->symoff()) + uint64_t(symtab->nsyms()) * sizeof(macho_nlist<P>) > _fileLength)
                throw "mach-o symbol table extends beyond end of file";
            if (uint64_t(symtab->stroff()) + uint64_t(symtab->strsize()) > _fileLength)
                throw "mach-o string pool extends beyond end of file";
            _symbols = reinterpret_cast<const macho_nlist<P>*>(_fileContent + symtab->symoff());
            _symbolCount = symtab->nsyms();
            _strings = reinterpret_cast<const char*>(_fileContent + symtab->stroff());
            _stringsSize = symtab->strsize();
            // Without a dynamic symbol table command nothing says where the undefined symbols are,
            // so the whole table is searched. The condition keeps a range that such a command has
            // already set if it comes before this one; if it comes after, it overwrites the range.
            if ((_indirectTable == NULL) && (_undefinedEndIndex == 0)) {
                _undefinedStartIndex = 0;
                _undefinedEndIndex = symtab->nsyms();
            }
            break;
        }
        case LC_DYSYMTAB: {
            const macho_dysymtab_command<P>* dsymtab = reinterpret_cast<const macho_dysymtab_command<P>*>(cmd);
            if (uint64_t(dsymtab->indirectsymoff()) + uint64_t(dsymtab->nindirectsyms()) * 4 > _fileLength)
                throw "indirect symbol table extends beyond end of file";
            _indirectTable = reinterpret_cast<const uint32_t*>(_fileContent + dsymtab->indirectsymoff());
            _indirectTableCount = dsymtab->nindirectsyms();
            // Added in 64 bits, as start and count can each be close to 2^32. Whether the range
            // fits the symbol table is tested after the walk, because the symbol table command may
            // not have been read yet.
            const uint64_t undefinedEnd = uint64_t(dsymtab->iundefsym()) + dsymtab->nundefsym();
            if (undefinedEnd > 0xFFFFFFFFULL)
                throw "symbol index out of range";
            _undefinedStartIndex = dsymtab->iundefsym();
            _undefinedEndIndex = uint32_t(undefinedEnd);
            break;
        }
        case LC_UUID:
            _hasUUID = true;
            break;
        case LC_DATA_IN_CODE: {
            const macho_linkedit_data_command<P>* dc = reinterpret_cast<const macho_linkedit_data_command<P>*>(cmd);
            if (uint64_t(dc->dataoff()) + uint64_t(dc->datasize()) > _fileLength)
                throw "LC_DATA_IN_CODE table extends beyond end of file";
            _dataInCodeStart = reinterpret_cast<const macho_data_in_code_entry<P>*>(_fileContent + dc->dataoff());
            // Only whole entries are read.
            _dataInCodeEnd = _dataInCodeStart + dc->datasize() / sizeof(macho_data_in_code_entry<P>);
            break;
        }
        default:
            if (cmd->cmd() == segmentCommand()) {
                if (segment != NULL)
                    throw "more than one LC_SEGMENT found in object file";
                // Only remembered here. The section records are checked after the walk, once the
                // whole command area has been found to be in order.
                segment = reinterpret_cast<const macho_segment_command<P>*>(cmd);
                segmentCmdIndex = i;
            }
            break;
        }
    });

    // The undefined range lies inside the symbol table.
    if ((_undefinedStartIndex > _undefinedEndIndex) || (_undefinedEndIndex > _symbolCount))
        throw "symbol index out of range";

    // The segment.
    if (segment == NULL)
        throw "missing LC_SEGMENT";
    // The section records stand directly behind the segment command. All later code numbers
    // sections by their place in this array.
    _sectionsStart = reinterpret_cast<const macho_section<P>*>(reinterpret_cast<const uint8_t*>(segment) +
                                                               sizeof(macho_segment_command<P>));
    _machOSectionsCount = segment->nsects();
    checkSectionRecords(segmentCmdIndex);
    return true;
}

template <typename A>
void Parser<A>::checkSectionRecords(uint32_t cmdIndex) {
    // Contents and relocation tables inside the file, address ranges inside
    // the address space.
    const uint64_t addressLimit = uint64_t(pint_t(~pint_t(0)));
    for (uint32_t i = 0; i < _machOSectionsCount; ++i) {
        const macho_section<P>* sect = &_sectionsStart[i];
        // (Compared so that no sum can wrap: 64-bit sizes reach 2^64 - 1.)
        if (uint64_t(sect->size()) > addressLimit - uint64_t(sect->addr()))
            throwf("section %.16s,%.16s extends beyond the end of the address space", sect->segname(),
                   sect->sectname());
        // The largest alignment a section can ask for, the same as -sectalign
        // allows; an atom keeps its remainder modulo the alignment in 16 bits.
        if (sect->align() > 15)
            throwf("section %.16s,%.16s has alignment 2^%u, more than the largest allowed (2^15)", sect->segname(),
                   sect->sectname(), sect->align());
        // Zero-fill sections are exempt because they take no room in the file, and their size may
        // well be larger than it. The second comparison subtracts, which is allowed only because
        // the first has shown the offset to be within the file.
        if (!isZeroFillType(sect->flags() & SECTION_TYPE) &&
            (uint64_t(sect->offset()) > _fileLength || uint64_t(sect->size()) > _fileLength - sect->offset()))
            throwf("load command #%d extends beyond the end of the file", cmdIndex);
        if (uint64_t(sect->reloff()) + uint64_t(sect->nreloc()) * sizeof(macho_relocation_info<P>) > _fileLength)
            throwf("relocations of section %.16s,%.16s extend beyond end of file", sect->segname(),
                   sect->sectname());
    }
}

template <typename A>
const macho_section<typename A::P>* Parser<A>::machOSectionFromSectionIndex(uint32_t index) {
    if (index >= _machOSectionsCount)
        throw "section index out of range";
    return &_sectionsStart[index];
}

// Orders sections by address, and at one address by rules that still give a definite result. If
// sections 3 and 5 are both empty there, 5 comes first, and either of them comes before one with
// contents. Two different sections with contents at one address overlap, and the sort is ended by
// an exception.
template <typename A>
bool Parser<A>::sectionIndexLess(uint32_t left, uint32_t right) {
    const macho_section<P>* leftSect = machOSectionFromSectionIndex(left);
    const macho_section<P>* rightSect = machOSectionFromSectionIndex(right);
    if (leftSect->addr() != rightSect->addr())
        return leftSect->addr() < rightSect->addr();
    // At one address, empty sections come first, the later of two empty ones first.
    const bool leftEmpty = (leftSect->size() == 0);
    const bool rightEmpty = (rightSect->size() == 0);
    if (leftEmpty && rightEmpty)
        return left > right;
    if (leftEmpty != rightEmpty)
        return leftEmpty;
    // A sort may compare an element with itself. That must give false and must not be taken for an
    // overlap.
    if (left == right)
        return false;
    throw "overlapping sections";
}

//
// Parser: symbols
//

template <typename A>
bool Parser<A>::isLabel(const macho_nlist<P>& sym) {
    // A label is a symbol defined in a section whose name does not begin with 'L', the prefix of
    // an assembler's temporary names. prescanSymbolTable counts by the same rule, and
    // makeSortedSymbolsArray depends on the two agreeing.
    return ((sym.n_type() & N_STAB) == 0) && ((sym.n_type() & N_TYPE) == N_SECT) &&
           (nameFromSymbol(sym)[0] != 'L');
}

template <typename A>
bool Parser<A>::isTentativeDefinition(const macho_nlist<P>& sym) {
    // Mach-O has no type of its own for a common symbol: it is an undefined symbol whose value,
    // the size, is not zero.
    return ((sym.n_type() & N_STAB) == 0) && ((sym.n_type() & N_TYPE) == N_UNDF) && (sym.n_value() != 0);
}

template <typename A>
bool Parser<A>::isAbsoluteAtomSymbol(const macho_nlist<P>& sym) {
    // Some absolute symbols are only markers, for Objective-C classes and categories or for
    // call-frame records. They make no atoms and are left out of the count and of appendAtoms
    // alike.
    if (((sym.n_type() & N_STAB) != 0) || ((sym.n_type() & N_TYPE) != N_ABS))
        return false;
    const char* symName = nameFromSymbol(sym);
    return !startsWith(symName, ".objc_class_name_") && !startsWith(symName, ".objc_category_name_") &&
           !endsWith(symName, ".eh");
}

// Checks every symbol and counts what the later stages need in order to size their arrays. It has
// to come before any other use of the table, as nameFromSymbol and the section lookups rely on the
// checks made here. The counts also decide whether the two synthetic sections are made.
template <typename A>
void Parser<A>::prescanSymbolTable() {
    _tentativeDefinitionCount = 0;
    _absoluteSymbolCount = 0;
    _symbolsInSections = 0;
    _hasDataInCodeLabels = false;
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        const macho_nlist<P>& sym = _symbols[i];
        // Every name lies in the string pool and ends there.
        if ((sym.n_strx() >= _stringsSize) ||
            (std::memchr(&_strings[sym.n_strx()], '\0', _stringsSize - sym.n_strx()) == NULL))
            throwf("malformed .o file, name of symbol %u is outside the string pool", i);
        // Debug notes are skipped.
        if ((sym.n_type() & N_STAB) != 0)
            continue;
        const char* symName = nameFromSymbol(sym);
        switch (sym.n_type() & N_TYPE) {
        case N_UNDF:
            if (isTentativeDefinition(sym))
                ++_tentativeDefinitionCount;
            else if (startsWith(symName, "___dtrace_") && !startsWith(&symName[10], "probe$") &&
                     !startsWith(&symName[10], "isenabled$"))
                _dtraceProviderInfo.push_back(symName);
            break;
        case N_ABS:
            // Such a symbol shows that the object uses the older Objective-C runtime. makeSections
            // reads the flag to decide how to treat __OBJC,__class, and so has to run after this
            // pass.
            if (startsWith(symName, ".objc_class_name_"))
                _hasObjC1 = true;
            else if (isAbsoluteAtomSymbol(sym))
                ++_absoluteSymbolCount;
            break;
        case N_SECT:
            // Temporary labels make no atoms and are not checked against a section. The only thing
            // taken from them is whether any marks the start of data inside code.
            if (symName[0] == 'L') {
                if (startsWith(symName, "L$start$"))
                    _hasDataInCodeLabels = true;
            }
            else {
                if (sym.n_sect() > _machOSectionsCount)
                    throw "bad n_sect in symbol table";
                // A label lies inside its own section (or at its end).
                if (sym.n_sect() == 0)
                    throw "bad n_sect in symbol table";
                const macho_section<P>* sect = &_sectionsStart[sym.n_sect() - 1];
                // The end address is allowed, because a label may mark the end of a section. The
                // other comparisons of the break iterator rely on no label lying outside its
                // section.
                if ((sym.n_value() < sect->addr()) || (uint64_t(sym.n_value()) > uint64_t(sect->addr()) + sect->size()))
                    throwOutsideSection(sym.n_value());
                ++_symbolsInSections;
            }
            break;
        default:
            break;
        }
    }
}

// Fills the array with the symbol indexes of all labels in the order in which atoms are cut. The
// array must have room for _symbolsInSections entries, as counted by the census. The position of
// each section must be known too, since it decides between labels of different sections at one
// address.
template <typename A>
void Parser<A>::makeSortedSymbolsArray(uint32_t array[], const uint32_t sectionArray[]) {
    uint32_t* p = array;
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        const macho_nlist<P>& sym = _symbols[i];
        if (!isLabel(sym))
            continue;
        if ((sym.n_sect() > _machOSectionsCount) || (sym.n_sect() == 0))
            throw "bad n_sect in symbol table";
        KA_ASSERT_MSG(p < &array[_symbolsInSections],
                      "p == &array[_symbolsInSections] && \"second pass over symbol table yield a different number of symbols\"");
        *p++ = i;
    }
    KA_ASSERT_MSG(p == &array[_symbolsInSections],
                  "p == &array[_symbolsInSections] && \"second pass over symbol table yield a different number of symbols\"");

    // Sorted with each label's address at hand: labels at one address are
    // rare, and only they need the full comparison.
    struct Label {
        pint_t address;
        uint32_t index;
    };
    std::vector<Label> labels(_symbolsInSections);
    for (uint32_t i = 0; i < _symbolsInSections; ++i)
        labels[i] = Label{pint_t(_symbols[array[i]].n_value()), array[i]};
    std::sort(labels.begin(), labels.end(), [this](const Label& l, const Label& r) {
        if (l.address != r.address)
            return l.address < r.address;
        return symbolIndexCompare(l.index, r.index) < 0;
    });

    _overlappingSymbols = false;
    for (uint32_t i = 0; i < _symbolsInSections; ++i) {
        array[i] = labels[i].index;
        // After sorting, labels at one address are neighbours, so comparing each with the one
        // before finds every such case.
        if ((i != 0) && (labels[i - 1].address == labels[i].address))
            _overlappingSymbols = true;
    }
}

// Gives labels a complete order, so that the result does not depend on the sort or on chance. The
// order has a meaning as well: of several labels at one address, the last one gets the bytes and
// those before it become aliases of size zero. Putting "ltmp" and local labels first therefore
// leaves the contents to an external name when there is one.
template <typename A>
int Parser<A>::symbolIndexCompare(uint32_t left, uint32_t right) {
    const macho_nlist<P>& leftSym = _symbols[left];
    const macho_nlist<P>& rightSym = _symbols[right];
    // Address first.
    if (leftSym.n_value() != rightSym.n_value())
        return (leftSym.n_value() < rightSym.n_value()) ? -1 : 1;
    // Then section order.
    if (leftSym.n_sect() != rightSym.n_sect()) {
        // At the border of two sections the end label of the first has the same address as the
        // start label of the second. The section that comes first in address order has its labels
        // first.
        const uint32_t leftPos = _sectionOrderPosition[leftSym.n_sect()];
        const uint32_t rightPos = _sectionOrderPosition[rightSym.n_sect()];
        if (leftPos != rightPos)
            return (leftPos < rightPos) ? -1 : 1;
    }
    // Then "ltmp" labels first.
    const char* leftName = nameFromSymbol(leftSym);
    const char* rightName = nameFromSymbol(rightSym);
    const bool leftIsTmp = startsWith(leftName, "ltmp");
    const bool rightIsTmp = startsWith(rightName, "ltmp");
    if (leftIsTmp != rightIsTmp)
        return leftIsTmp ? -1 : 1;
    // Then local before external.
    const bool leftIsExt = (leftSym.n_type() & N_EXT) != 0;
    const bool rightIsExt = (rightSym.n_type() & N_EXT) != 0;
    if (leftIsExt != rightIsExt)
        return leftIsExt ? 1 : -1;
    // Then names in descending order, then table order.
    const int nameOrder = std::strcmp(rightName, leftName);
    if (nameOrder != 0)
        return nameOrder;
    return (left < right) ? -1 : ((left > right) ? 1 : 0);
}

template <typename A>
ka::Atom::Definition Parser<A>::definitionFromSymbol(const macho_nlist<P>& sym) {
    switch (sym.n_type() & N_TYPE) {
    case N_ABS:
        return ka::Atom::definitionAbsolute;
    case N_SECT:
        return ka::Atom::definitionRegular;
    case N_UNDF:
        if (sym.n_value() != 0)
            return ka::Atom::definitionTentative;
        break;
    }
    // Reached for a plain undefined symbol, which defines nothing, and for type values not listed
    // above. No atom can be made from either.
    throw "definitionFromSymbol() bad symbol";
}

//
// Parser: sections
//

template <typename A>
void Parser<A>::readObjCImageInfo(const macho_section<P>* sect) {
    const char* segName = sect->segname();
    const char* sectName = sect->sectname();
    // A zero-fill section has no bytes in the file to read.
    const uint8_t* const content =
        isZeroFillType(sect->flags() & SECTION_TYPE) || (sect->size() < 8) ? NULL : _fileContent + sect->offset();
    // The table starts with two 32-bit words, a version and the flags. Only version 0 is
    // understood; anything else gives a warning and leaves the file without an Objective-C
    // constraint.
    if ((content == NULL) || (E::get32(content) != 0)) {
        warning("can't parse %.16s/%.16s section in %s", segName, sectName, _path);
        return;
    }
    const uint32_t flags = E::get32(content + 4);
    // The bit for garbage collection only is looked at first, so flags of 6, with both bits set,
    // give that stricter constraint.
    if (flags & 4)
        _file->_objConstraint = ka::File::objcConstraintGC;
    else if (flags & 2)
        _file->_objConstraint = ka::File::objcConstraintRetainReleaseOrGC;
    else
        _file->_objConstraint = ka::File::objcConstraintRetainRelease;
    if (sect->size() > 8)
        warning("section %.16s/%.16s has unexpectedly large size %llu in %s", segName, sectName,
                (unsigned long long)sect->size(), _path);
}

// Works in three steps: it chooses a class for every section record, sorts the chosen ones by
// address, and builds the objects in one block. Some records make no object, because their
// contents are only noted for later (debug data, image info, stubs) or are not needed. The symbol
// census must be complete, as it decides on the synthetic sections and on the treatment of
// Objective-C classes.
template <typename A>
void Parser<A>::makeSections() {
    // A class for every section record, in file order.
    std::vector<MachOSectionAndSectionClass> machOSects;
    machOSects.reserve(_machOSectionsCount + 2);
    for (uint32_t i = 0; i < _machOSectionsCount; ++i) {
        const macho_section<P>* sect = &_sectionsStart[i];
        const char* segName = sect->segname();
        const char* sectName = sect->sectname();
        const uint32_t sectionType = sect->flags() & SECTION_TYPE;
        if ((sect->flags() & S_ATTR_DEBUG) && nameIs(segName, "__DWARF")) {
            // Debug sections are only remembered by their record and make no atoms; parseDebugInfo
            // reads them at the end. The kind is set for any section of this segment, even if no
            // compile unit is found later.
            _file->_debugInfoKind = ka::relocatable::File::debugInfoDwarf;
            if (nameIs(sectName, "__debug_info"))
                _file->_dwarfDebugInfoSect = sect;
            else if (nameIs(sectName, "__debug_abbrev"))
                _file->_dwarfDebugAbbrevSect = sect;
            else if (nameIs(sectName, "__debug_line"))
                _file->_dwarfDebugLineSect = sect;
            else if (nameIs(sectName, "__debug_str"))
                _file->_dwarfDebugStringSect = sect;
            continue;
        }
        if ((sect->flags() & S_ATTR_DEBUG) && nameIs(segName, "__KA") && nameIs(sectName, "__compact_unwind")) {
            machOSects.push_back({sect, sectionTypeCompactUnwind});
            continue;
        }
        if (nameIs(segName, "__OBJC") && (sect->size() == 0))
            continue;
        if ((nameIs(segName, "__OBJC") && nameIs(sectName, "__image_info")) ||
            (nameIs(segName, "__DATA") && nameIs(sectName, "__objc_imageinfo"))) {
            readObjCImageInfo(sect);
            continue;
        }
        // Initializer and terminator tables (by type, or __TEXT,__constructor
        // by name) are arrays of pointers.
        const ka::Section::Type kind = Section<A>::sectionType(sect);
        // A size that is no multiple of the pointer size would leave a part of a pointer at the
        // end of the table. A table of 10 bytes with 4-byte pointers is refused here, before any
        // atom is made from it.
        if ((kind == ka::Section::typeInitializerPointers || kind == ka::Section::typeTerminatorPointers) &&
            (sect->size() % sizeof(pint_t)) != 0)
            throwf("malformed .o file, %s section %.16s,%.16s has size %llu, not a multiple of the pointer size (%u), "
                   "in %s",
                   (kind == ka::Section::typeInitializerPointers) ? "initializer" : "terminator", segName, sectName,
                   (unsigned long long)sect->size(), unsigned(sizeof(pint_t)), _path);
        if ((kind == ka::Section::typeInitializerPointers || kind == ka::Section::typeTerminatorPointers) &&
            (sect->addr() % sizeof(pint_t)) != 0)
            throwf("malformed .o file, %s section %.16s,%.16s has address 0x%llX, not a multiple of the pointer size "
                   "(%u), in %s",
                   (kind == ka::Section::typeInitializerPointers) ? "initializer" : "terminator", segName, sectName,
                   (unsigned long long)sect->addr(), unsigned(sizeof(pint_t)), _path);
        // The general class is the starting value, so a section type that is not named in the
        // switch and not recognised by name is simply cut at its labels.
        uint32_t sectionClass = sectionTypeSymboled;
        switch (sectionType) {
        case S_CSTRING_LITERALS:
            sectionClass = sectionTypeCString;
            break;
        case S_4BYTE_LITERALS:
            sectionClass = sectionTypeLiteral4;
            break;
        case S_8BYTE_LITERALS:
            sectionClass = sectionTypeLiteral8;
            break;
        case S_16BYTE_LITERALS:
            sectionClass = sectionTypeLiteral16;
            break;
        case S_LITERAL_POINTERS:
            if (nameIs(segName, "__OBJC") && nameIs(sectName, "__cls_refs"))
                sectionClass = sectionTypeObjC1ClassRefs;
            else
                sectionClass = sectionTypeCStringPointer;
            break;
        case S_NON_LAZY_SYMBOL_POINTERS:
            sectionClass = sectionTypeNonLazy;
            break;
        case S_THREAD_LOCAL_VARIABLES:
            sectionClass = sectionTypeTLVDefs;
            break;
        // Lazy pointers belong to the stubs that use them, and both are left out when atoms are
        // made.
        case S_LAZY_SYMBOL_POINTERS:
            sectionClass = sectionTypeIgnore;
            break;
        case S_SYMBOL_STUBS:
            // Stubs make no atoms, but calls into them are resolved through
            // the first stub section's slots.
            if (sect->reserved2() == 0)
                throwf("malformed .o file, symbol stub section %.16s,%.16s has a stub size of 0", segName, sectName);
            // Only the first stub section is kept. Its number counts from 1, so that 0 can mean
            // that none has been found.
            if (_stubsSectionNum == 0) {
                _stubsSectionNum = i + 1;
                _stubsMachOSection = sect;
            }
            sectionClass = sectionTypeIgnore;
            break;
        case S_GB_ZEROFILL:
        case S_DTRACE_DOF:
        case S_LAZY_DYLIB_SYMBOL_POINTERS:
        case S_THREAD_LOCAL_VARIABLE_POINTERS:
            throwf("unknown section type %d", sectionType);
        default:
            if (sectionType > S_THREAD_LOCAL_INIT_FUNCTION_POINTERS)
                throwf("unknown section type %d", sectionType);
            // By name; a zero-fill section has no contents to read as one of
            // these tables, and stays an ordinary section.
            if (isZeroFillType(sectionType))
                sectionClass = sectionTypeSymboled;
            else if (nameIs(segName, "__TEXT") && nameIs(sectName, "__eh_frame"))
                sectionClass = sectionTypeCFI;
            else if (nameIs(segName, "__DATA") && nameIs(sectName, "__xfstring"))
                sectionClass = sectionTypeCFString;
            else if (nameIs(segName, "__TEXT") && nameIs(sectName, "__ustring"))
                sectionClass = sectionTypeUTF16Strings;
            else if (nameIs(segName, "__DATA") && nameIs(sectName, "__objc_classrefs"))
                sectionClass = sectionTypeObjC2ClassRefs;
            else if (nameIs(segName, "__DATA") && nameIs(sectName, "__objc_catlist"))
                sectionClass = sectionTypeObjC2CategoryList;
            else if (_hasObjC1 && nameIs(segName, "__OBJC") && nameIs(sectName, "__class"))
                sectionClass = sectionTypeObjC1Classes;
            else
                sectionClass = sectionTypeSymboled;
            break;
        }
        if (sectionClass != sectionTypeIgnore)
            machOSects.push_back({sect, sectionClass});
    }

    // Address order.
    std::sort(machOSects.begin(), machOSects.end(),
              [](const MachOSectionAndSectionClass& l, const MachOSectionAndSectionClass& r) {
                  return l.sect->addr() < r.sect->addr();
              });

    // The synthetic sections after every real one.
    if (_tentativeDefinitionCount != 0)
        machOSects.push_back({NULL, sectionTypeTentativeDefinitions});
    if (_absoluteSymbolCount != 0)
        machOSects.push_back({NULL, sectionTypeAbsoluteSymbols});

    // One block: the section list, the section objects and the copies of
    // 16-character names.
    const uint32_t count = uint32_t(machOSects.size());
    // Every object gets a place large enough for the largest section class and aligned for any
    // type. With an alignment of 16, a size of 100 is rounded up to 112. The list in front is
    // rounded in the same way, so the first object is aligned too.
    const size_t slot = (sectionObjectSize<A>() + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const size_t listSize = (count * sizeof(Section<A>*) + alignof(std::max_align_t) - 1) &
                            ~(alignof(std::max_align_t) - 1);
    // The 34 bytes for each section are two names of 17 each, 16 characters and a NUL. The names
    // come last in the block because they need no alignment.
    uint8_t* block = static_cast<uint8_t*>(::operator new(listSize + count * (slot + 34)));
    // Handed to the file before the first section is built. If a constructor throws, the file's
    // destructor releases the block and destroys only the sections counted so far.
    _file->_sectionsBlock = block;
    _file->_sectionsArray = reinterpret_cast<Section<A>**>(block);
    _file->_sectionsArrayCount = 0;
    uint8_t* objects = block + listSize;
    char* names = reinterpret_cast<char*>(objects + count * slot);
    for (uint32_t i = 0; i < count; ++i) {
        void* mem = objects + i * slot;
        char* nameStorage = names + i * 34;
        const macho_section<P>* sect = machOSects[i].sect;
        Section<A>* section = NULL;
        switch (machOSects[i].sectionClass) {
        case sectionTypeSymboled:
            section = new (mem) SymboledSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeUTF16Strings:
            section = new (mem) UTF16StringSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeTLVDefs:
            section = new (mem) TLVDefsSection<A>(*this, *_file, sect, nameStorage);
            _file->_hasThreadLocals = true;
            break;
        case sectionTypeCString:
            section = new (mem) CStringSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeLiteral4:
            section = new (mem) Literal4Section<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeLiteral8:
            section = new (mem) Literal8Section<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeLiteral16:
            section = new (mem) Literal16Section<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeNonLazy:
            section = new (mem) NonLazyPointerSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeCStringPointer:
            section = new (mem) PointerToCStringSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeObjC1ClassRefs:
            section = new (mem) Objc1ClassReferences<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeCFString:
            section = new (mem) XFStringSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeObjC2ClassRefs:
            section = new (mem) ObjC2ClassRefsSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeObjC2CategoryList:
            section = new (mem) ObjC2CategoryListSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeObjC1Classes:
            section = new (mem) ObjC1ClassSection<A>(*this, *_file, sect, nameStorage);
            break;
        case sectionTypeCFI:
            // Kept under its own type as well, because parse calls members that the general
            // section class does not offer. The file still owns the object through its list, as it
            // does for the two other sections remembered this way.
            _EHFrameSection = new (mem) CFISection<A>(*this, *_file, sect, nameStorage);
            section = _EHFrameSection;
            break;
        case sectionTypeCompactUnwind:
            _compactUnwindSection = new (mem) CUSection<A>(*this, *_file, sect, nameStorage);
            section = _compactUnwindSection;
            break;
        case sectionTypeTentativeDefinitions:
            section = new (mem) TentativeDefinitionSection<A>(*this, *_file);
            break;
        case sectionTypeAbsoluteSymbols:
            _absoluteSection = new (mem) AbsoluteSymbolSection<A>(*this, *_file);
            section = _absoluteSection;
            break;
        }
        // The count goes up only when the section is complete, which is what the destructor relies
        // on.
        _file->_sectionsArray[_file->_sectionsArrayCount++] = section;
    }
}

//
// Instantiation: every class of the reader, for the three architectures. The
// members other files define are instantiated there.
//

template class Atom<x86>;
template class Atom<x86_64>;
template class Atom<arm>;
template class LabelAndCFIBreakIterator<x86>;
template class LabelAndCFIBreakIterator<x86_64>;
template class LabelAndCFIBreakIterator<arm>;
template class Section<x86>;
template class Section<x86_64>;
template class Section<arm>;
template class SymboledSection<x86>;
template class SymboledSection<x86_64>;
template class SymboledSection<arm>;
template class UTF16StringSection<x86>;
template class UTF16StringSection<x86_64>;
template class UTF16StringSection<arm>;
template class TLVDefsSection<x86>;
template class TLVDefsSection<x86_64>;
template class TLVDefsSection<arm>;
template class ImplicitSizeSection<x86>;
template class ImplicitSizeSection<x86_64>;
template class ImplicitSizeSection<arm>;
template class CStringSection<x86>;
template class CStringSection<x86_64>;
template class CStringSection<arm>;
template class FixedSizeSection<x86>;
template class FixedSizeSection<x86_64>;
template class FixedSizeSection<arm>;
template class Literal4Section<x86>;
template class Literal4Section<x86_64>;
template class Literal4Section<arm>;
template class Literal8Section<x86>;
template class Literal8Section<x86_64>;
template class Literal8Section<arm>;
template class Literal16Section<x86>;
template class Literal16Section<x86_64>;
template class Literal16Section<arm>;
template class PointerElementSection<x86>;
template class PointerElementSection<x86_64>;
template class PointerElementSection<arm>;
template class NonLazyPointerSection<x86>;
template class NonLazyPointerSection<x86_64>;
template class NonLazyPointerSection<arm>;
template class PointerToCStringSection<x86>;
template class PointerToCStringSection<x86_64>;
template class PointerToCStringSection<arm>;
template class Objc1ClassReferences<x86>;
template class Objc1ClassReferences<x86_64>;
template class Objc1ClassReferences<arm>;
template class XFStringSection<x86>;
template class XFStringSection<x86_64>;
template class XFStringSection<arm>;
template class ObjC2ClassRefsSection<x86>;
template class ObjC2ClassRefsSection<x86_64>;
template class ObjC2ClassRefsSection<arm>;
template class ObjC2CategoryListSection<x86>;
template class ObjC2CategoryListSection<x86_64>;
template class ObjC2CategoryListSection<arm>;
template class ObjC1ClassSection<x86>;
template class ObjC1ClassSection<x86_64>;
template class ObjC1ClassSection<arm>;
template class CFISection<x86>;
template class CFISection<x86_64>;
template class CFISection<arm>;
template class CUSection<x86>;
template class CUSection<x86_64>;
template class CUSection<arm>;
template class TentativeDefinitionSection<x86>;
template class TentativeDefinitionSection<x86_64>;
template class TentativeDefinitionSection<arm>;
template class AbsoluteSymbolSection<x86>;
template class AbsoluteSymbolSection<x86_64>;
template class AbsoluteSymbolSection<arm>;
template class File<x86>;
template class File<x86_64>;
template class File<arm>;
// Instantiating the class as a whole covers its members defined in this source, including those
// that only other sources call.
template class Parser<x86>;
template class Parser<x86_64>;
template class Parser<arm>;

//
// Entry points
//

ka::relocatable::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                             ka::File::Ordinal ordinal, const ParserOptions& opts) {
    // Too short to tell what the bytes are.
    if (fileLength < 16)
        return NULL;
#ifdef KA_FUZZ_HOOKS
    // The fuzz build's test of its findings (fuzz/CMakeLists.txt): with
    // KA_FUZZ_INTERNAL_ERROR in the environment, every object read raises an
    // internal error. No input can turn it on.
    static const bool raiseInternalError = std::getenv("KA_FUZZ_INTERNAL_ERROR") != NULL;
    if (raiseInternalError)
        internalError("KA_FUZZ_INTERNAL_ERROR is set, reading %s", path);
#endif
    // Stays NULL if the bytes are not an object of the wanted architecture. That is not an error,
    // so a caller can go on to try another reader. Bytes that are such an object but malformed
    // raise an exception instead.
    ka::relocatable::File* file = NULL;
    LinkerArchitectures::dispatch(opts.architecture, [&](auto arch) {
        using A = decltype(arch);
        if (Parser<A>::validFile(fileContent, opts.objSubtypeMustMatch, opts.subType))
            file = Parser<A>::parse(fileContent, fileLength, path, modTime, ordinal, opts);
    });
    return file;
}

// Makes the same test as parse but reads only the header, so a true result does not promise that
// the object can be parsed.
bool isObjectFile(const uint8_t* fileContent, uint64_t fileLength, const ParserOptions& opts) {
    if (fileLength < 16)
        return false;
    bool valid = false;
    LinkerArchitectures::dispatch(opts.architecture, [&](auto arch) {
        valid = Parser<decltype(arch)>::validFile(fileContent, opts.objSubtypeMustMatch, opts.subType);
    });
    return valid;
}

// Tries every supported architecture and reports the first that fits. No length is passed, so the
// caller must have at least 16 bytes there. If nothing fits, both results are left as they were.
bool isObjectFile(const uint8_t* fileContent, int32_t* cpuType, int32_t* cpuSubType) {
    return LinkerArchitectures::findFirst([&](auto arch) {
        using A = decltype(arch);
        if (!Parser<A>::validFile(fileContent))
            return false;
        *cpuType = ArchFacts<A>::cpuType;
        // Only an ARM object names its variant.
        if constexpr (std::is_same_v<A, arm>)
            *cpuSubType = int32_t(reinterpret_cast<const macho_header<typename A::P>*>(fileContent)->cpusubtype());
        else
            *cpuSubType = ArchFacts<A>::cpuSubType;
        return true;
    });
}

const char* archName(const uint8_t* fileContent) {
    const char* name = NULL;
    // The search goes on until a name has been found, and the result is NULL for bytes that no
    // architecture accepts as an object.
    LinkerArchitectures::findFirst([&](auto arch) {
        using A = decltype(arch);
        if (Parser<A>::validFile(fileContent))
            name = Parser<A>::fileKind(fileContent);
        return name != NULL;
    });
    return name;
}

bool hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength) {
    bool has = false;
    LinkerArchitectures::findFirst([&](auto arch) {
        using A = decltype(arch);
        if (!Parser<A>::validFile(fileContent))
            return false;
        // The answer of the first matching architecture is final, whether or not the section was
        // found. The walk through the load commands throws if they are malformed.
        has = Parser<A>::hasObjC2Categories(fileContent, fileLength);
        return true;
    });
    return has;
}

bool hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    // Only x86 objects can contain the older categories, so the other architectures need not be
    // tried and give false.
    if (Parser<x86>::validFile(fileContent))
        return Parser<x86>::hasObjC1Categories(fileContent, fileLength);
    return false;
}

} // namespace relocatable
} // namespace mach_o
