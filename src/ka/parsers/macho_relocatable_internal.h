// The object reader's own declarations, shared by its files; its outside face
// is macho_relocatable_file.h.
//
// The reader's files:
// - macho_relocatable_file.cpp: the parse pipeline (entry points, validation,
//   load commands, the symbol census, section classification, atoms) and the
//   common members of the classes below;
// - macho_relocatable_fixups.cpp: relocations to fixups: the relocation walk,
//   the lookups of targets, the cluster builder, follow-ons, data in code and
//   non-lazy pointers;
// - macho_relocatable_x86_64.cpp, macho_relocatable_i386.cpp and
//   macho_relocatable_arm.cpp: each architecture's relocation decoder;
// - macho_relocatable_coalescing.cpp: the content hashes and equality tests of
//   literals, strings and pointers;
// - macho_relocatable_debug.cpp: debug notes (DWARF line rows, stabs), over the
//   DWARF reader of debug_line.h;
// - macho_relocatable_unwind.h (with macho_unwind_sections.hpp): the call-frame and compact-unwind
//   input sections.
//
// Every member is defined in one file. macho_relocatable_file.cpp explicitly
// instantiates every class for x86, x86_64 and arm, which instantiates the
// members it defines; every other file instantiates the members it defines
// that other files use.
#ifndef KA_PARSERS_MACHO_RELOCATABLE_INTERNAL_H
#define KA_PARSERS_MACHO_RELOCATABLE_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "Diagnostics.h"
#include "FixupKinds.h"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "ka.h"
#include "macho_relocatable_file.h"

namespace mach_o {
namespace relocatable {

// The path of macho_relocatable_file.cpp as the compiler names it there.
extern const char readerSourceFile[];

} // namespace relocatable
} // namespace mach_o

// Every consistency check of the object reader names the reader's home file,
// macho_relocatable_file.cpp, whichever of the reader's files holds it; the
// line is the one of the check in its own file.
#undef KA_ASSERT
#undef KA_ASSERT_MSG
#define KA_ASSERT(e) ((e) ? (void)0 : __assert_rtn(__func__, ::mach_o::relocatable::readerSourceFile, __LINE__, #e))
#define KA_ASSERT_MSG(e, text) \
    ((e) ? (void)0 : __assert_rtn(__func__, ::mach_o::relocatable::readerSourceFile, __LINE__, text))

namespace mach_o {
namespace relocatable {

template <typename A> class File;
template <typename A> class Parser;
template <typename A> class Section;
template <typename A> class Atom;
template <typename A> class CFISection;
template <typename A> class CUSection;
template <typename A> struct CFI_CU_InfoArrays;
template <typename A> class LabelAndCFIBreakIterator;

// Helpers of every file of the reader.

// Most names differ from the prefix in their first bytes: compared byte by byte.
inline bool startsWith(const char* s, const char* prefix) {
    for (; *prefix != '\0'; ++s, ++prefix) {
        if (*s != *prefix)
            return false;
    }
    return true;
}

inline bool endsWith(const char* s, const char* suffix) {
    size_t sl = std::strlen(s), xl = std::strlen(suffix);
    return sl >= xl && std::strcmp(s + sl - xl, suffix) == 0;
}

// Compares a 16-byte name field (not necessarily NUL-terminated) with a name.
inline bool nameIs(const char* field, const char* name) { return std::strncmp(field, name, 16) == 0; }

// Section types whose contents are not stored in the file.
inline bool isZeroFillType(uint32_t type) {
    return type == S_ZEROFILL || type == S_GB_ZEROFILL || type == S_THREAD_LOCAL_ZEROFILL;
}

[[noreturn]] inline void throwOutsideSection(uint64_t address) {
    throwf("malformed .o file, symbol has address 0x%0llX which is outside range of its section",
           (unsigned long long)address);
}

[[noreturn]] inline void throwNoAtomAt(uint64_t address) {
    throwf("malformed .o file, no atom covers address 0x%llX", (unsigned long long)address);
}

//
// One atom of an object file. Its content stays in the mapped object; its
// fixups, unwind ranges and line rows are slices of arrays owned by the file.
//
template <typename A>
class Atom final : public ka::Atom {
public:
    typedef typename A::P P;
    typedef typename P::uint_t pint_t;

    // From values: anonymous atoms and the atoms of element-splitting sections.
    Atom(Section<A>& sct, const char* nm, pint_t addr, pint_t sz, ka::Atom::Definition d, ka::Atom::Combine c,
         ka::Atom::Scope s, ka::Atom::ContentType ct, ka::Atom::SymbolTableInclusion i, bool dds, bool thumb,
         bool al, ka::Atom::Alignment a);
    // From a symbol-table entry.
    Atom(Section<A>& sct, Parser<A>& parser, const macho_nlist<P>& sym, pint_t sz, bool alias = false);
    virtual ~Atom() {}

    const ka::File* file() const override;
    const char* translationUnitSource() const override;
    const char* name() const override { return _name; }
    uint32_t nameHash() const override { return _nameHashed ? _nameHash : ka::Atom::nameHash(); }
    // Whether the atom is bound by its name (and its hash is at hand).
    bool hasNameHash() const { return _nameHashed; }
    uint64_t objectAddress() const override { return _objAddress; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t buffer[]) const override;
    const uint8_t* rawContentPointer() const override { return contentPointer(); }
    unsigned long contentHash(const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
    ka::Fixup* fixupsBegin() const override;
    ka::Fixup* fixupsEnd() const override;
    ka::Atom::UnwindInfo* beginUnwind() const override;
    ka::Atom::UnwindInfo* endUnwind() const override;
    ka::Atom::LineInfo* beginLineInfo() const override;
    ka::Atom::LineInfo* endLineInfo() const override;

    Section<A>& sect() const { return *static_cast<Section<A>*>(const_cast<ka::Section*>(&section())); }
    File<A>& machofile() const;

    // The address of the atom's bytes in the mapped object; NULL for atoms
    // whose content is not stored in the file (zero-fill, tentative, absolute).
    const uint8_t* contentPointer() const;

    void incrementFixupCount() {
        if (_fixupsCount == 0xFFFFFF)
            throwf("too may fixups in %s", this->name());
        ++_fixupsCount;
    }
    bool roomForMoreLineInfoCount() const { return _lineInfoCount < 4095; }
    void incrementLineInfoCount() {
        KA_ASSERT(roomForMoreLineInfoCount());
        ++_lineInfoCount;
    }
    void setUnwindInfoRange(uint32_t startIndex, uint32_t count);
    void extendUnwindInfoRange();
    void verifyAlignment() const;
    // Hashes the name of an atom the symbol table will look up, while the
    // file is parsed.
    void hashName();

    pint_t _size;
    pint_t _objAddress;
    const char* _name;
    mutable uint64_t _hash;
    uint32_t _fixupsStartIndex;
    uint32_t _lineInfoStartIndex;
    uint64_t _unwindInfoStartIndex : 24, _fixupsCount : 24, _lineInfoCount : 12, _unwindInfoCount : 4;
    uint32_t _nameHash;
    bool _nameHashed;

private:
    static ka::Atom::Scope scopeOfSymbol(const macho_nlist<P>& sym, const char* symName);
    static ka::Atom::SymbolTableInclusion inclusionOfSymbol(const macho_nlist<P>& sym, const char* symName);
};

//
// Merges the sorted labels with the sorted unwind starts into the ranges that
// become atoms, one section at a time.
//
template <typename A>
class LabelAndCFIBreakIterator {
public:
    typedef typename A::P P;
    typedef typename P::uint_t pint_t;

    LabelAndCFIBreakIterator(const uint32_t* ssa, uint32_t ssc, const pint_t* cfisa, uint32_t cfisc, bool ols)
        : sortedSymbolIndexes(ssa), sortedSymbolCount(ssc), cfiStartsArray(cfisa), cfiStartsCount(cfisc),
          fileHasOverlappingSymbols(ols), newSection(false), cfiIndex(0), symIndex(0) {}

    bool next(Parser<A>& parser, uint32_t sectNum, pint_t startAddr, pint_t endAddr, pint_t* addr, pint_t* size,
              const macho_nlist<P>** symbol);
    pint_t peek(Parser<A>& parser, pint_t startAddr, pint_t endAddr);
    void beginSection() {
        newSection = true;
        symIndex = 0;
    }

    const uint32_t* const sortedSymbolIndexes;
    const uint32_t sortedSymbolCount;
    const pint_t* cfiStartsArray;
    const uint32_t cfiStartsCount;
    const bool fileHasOverlappingSymbols;
    bool newSection;
    uint32_t cfiIndex;
    uint32_t symIndex;

private:
    bool returnRange(Parser<A>& parser, pint_t startAddr, pint_t endAddr, pint_t at, const macho_nlist<P>* sym,
                     pint_t* addr, pint_t* size, const macho_nlist<P>** symbol);
};

//
// Sections. One object per section record of the object's segment, plus the
// synthetic sections of tentative definitions and absolute symbols.
//
template <typename A>
class Section : public ka::Section {
public:
    typedef typename A::P P;
    typedef typename P::E E;
    typedef typename P::uint_t pint_t;
    typedef LabelAndCFIBreakIterator<A> BreakIterator;
    typedef CFI_CU_InfoArrays<A> InfoArrays;

    virtual ~Section() {}

    File<A>& file() const { return _file; }
    const macho_section<P>* machoSection() const { return _machOSection; }
    uint32_t sectionNum(Parser<A>& parser) const;
    Atom<A>* beginAtoms() const { return _beginAtoms; }
    Atom<A>* endAtoms() const { return _endAtoms; }
    bool hasAliases() const { return _hasAliases; }
    pint_t sectionAddress() const { return _machOSection->addr(); }
    pint_t sectionSize() const { return _machOSection->size(); }
    const uint8_t* sectionContent() const;

    virtual ka::Atom::Alignment alignmentForAddress(pint_t addr);
    virtual ka::Atom::ContentType contentType() { return ka::Atom::typeUnclassified; }
    virtual bool dontDeadStrip() { return (_machOSection->flags() & S_ATTR_NO_DEAD_STRIP) != 0; }
    virtual Atom<A>* findAtomByAddress(pint_t addr) { return findContentAtomByAddress(addr, _beginAtoms, _endAtoms); }
    // The atom that holds the place of a relocation of this section: the
    // same atom findAtomByAddress() finds. A section's relocations come in
    // address order (either way) or nearly so, so the search starts at the
    // atom of the previous relocation.
    Atom<A>* relocSourceAtom(pint_t addr) {
        if (_atomsDisjoint) {
            Atom<A>* cursor = _relocCursor;
            if (covers(cursor, addr))
                return cursor;
            if ((cursor > _beginAtoms) && covers(cursor - 1, addr))
                return _relocCursor = cursor - 1;
            if ((cursor + 1 < _endAtoms) && covers(cursor + 1, addr))
                return _relocCursor = cursor + 1;
            Atom<A>* atom = findContentAtomByAddress(addr, _beginAtoms, _endAtoms);
            if (atom != NULL)
                _relocCursor = atom;
            return atom;
        }
        return findAtomByAddress(addr);
    }
    // Called once all atoms of the file exist.
    void atomsMade();
    virtual bool addFollowOnFixups() const;
    virtual uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator& it, const InfoArrays&) = 0;
    virtual uint32_t computeAtomCount(Parser<A>& parser, BreakIterator& it, const InfoArrays&) = 0;
    virtual void makeFixups(Parser<A>& parser, const InfoArrays&);
    virtual bool addRelocFixup(Parser<A>& parser, const macho_relocation_info<P>* reloc);
    virtual unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const { return 0; }
    virtual bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const {
        return false;
    }

    static ka::Section::Type sectionType(const macho_section<P>* sect);
    static const char* makeSegmentName(const macho_section<P>* sect, char storage[17]);
    static const char* makeSectionName(const macho_section<P>* sect, char storage[17]);

protected:
    Section(File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : ka::Section(makeSegmentName(s, nameStorage), makeSectionName(s, nameStorage + 17), sectionType(s)),
          _file(f), _machOSection(s), _beginAtoms(NULL), _endAtoms(NULL), _hasAliases(false), _atomsDisjoint(false),
          _relocCursor(NULL) {}
    Section(File<A>& f, const char* segName, const char* sectName, ka::Section::Type t, bool hidden = false)
        : ka::Section(segName, sectName, t, hidden), _file(f), _machOSection(NULL), _beginAtoms(NULL),
          _endAtoms(NULL), _hasAliases(false), _atomsDisjoint(false), _relocCursor(NULL) {}

    Atom<A>* findContentAtomByAddress(pint_t addr, Atom<A>* start, Atom<A>* end);
    static bool covers(const Atom<A>* atom, pint_t addr) {
        return (atom->_objAddress <= addr) && (addr < pint_t(atom->_objAddress + atom->_size));
    }
    uint32_t x86_64PcRelOffset(uint8_t r_type);
    void addFollowOns(Parser<A>& parser);
    void addDataInCodeLabels(Parser<A>& parser);
    void addDataInCodeEntries(Parser<A>& parser);
    void addAliasFollowOns(Parser<A>& parser);

    File<A>& _file;
    const macho_section<P>* _machOSection;
    Atom<A>* _beginAtoms;
    Atom<A>* _endAtoms;
    bool _hasAliases;
    // Every atom of the section has a size and they lie in address order
    // without overlap, so an address is in at most one atom and that atom is
    // the one the binary search finds.
    bool _atomsDisjoint;
    Atom<A>* _relocCursor;

    friend class Parser<A>;
    friend class Atom<A>;
};

// Cut at labels (and at the starts of unwind ranges).
template <typename A>
class SymboledSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    SymboledSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34]);
    ka::Atom::ContentType contentType() override { return _type; }
    bool dontDeadStrip() override;
    uint32_t computeAtomCount(Parser<A>& parser, BreakIterator& it, const InfoArrays&) override;
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator& it, const InfoArrays&) override;

protected:
    ka::Atom::ContentType _type;
};

// "__TEXT,__ustring".
template <typename A>
class UTF16StringSection : public SymboledSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    UTF16StringSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : SymboledSection<A>(parser, f, s, nameStorage) {}
    virtual ka::Atom::Combine combine(Parser<A>&, pint_t) { return ka::Atom::combineByNameAndContent; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
};

// S_THREAD_LOCAL_VARIABLES.
template <typename A>
class TLVDefsSection : public SymboledSection<A> {
public:
    typedef typename Section<A>::P P;
    TLVDefsSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : SymboledSection<A>(parser, f, s, nameStorage) {}
};

// Cut into elements: every string, literal or pointer is an atom of its own.
template <typename A>
class ImplicitSizeSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    ImplicitSizeSection(Parser<A>&, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : Section<A>(f, s, nameStorage) {}

    bool addFollowOnFixups() const override { return false; }
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator& it, const InfoArrays&) override;
    uint32_t computeAtomCount(Parser<A>& parser, BreakIterator& it, const InfoArrays&) override;

    virtual const char* unlabeledAtomName(Parser<A>& parser, pint_t addr) = 0;
    virtual ka::Atom::SymbolTableInclusion symbolTableInclusion() { return ka::Atom::symbolTableNotIn; }
    virtual pint_t elementSizeAtAddress(pint_t addr) = 0;
    virtual ka::Atom::Scope scopeAtAddress(Parser<A>&, pint_t) { return ka::Atom::scopeLinkageUnit; }
    virtual bool useElementAt(Parser<A>& parser, BreakIterator& it, pint_t addr) = 0;
    virtual ka::Atom::Definition definition() { return ka::Atom::definitionRegular; }
    virtual ka::Atom::Combine combine(Parser<A>& parser, pint_t addr) = 0;
    virtual bool ignoreLabel(const char* label) { return (label[0] == 'L'); }

protected:
    // The one walk behind both passes: counts the atoms when `buffer` is NULL,
    // makes them otherwise, so the two passes cannot disagree.
    uint32_t walkElements(Parser<A>& parser, BreakIterator& it, Atom<A>* buffer);
    void makeUnlabeledAtom(Parser<A>& parser, Atom<A>* slot, pint_t addr);
    // The size of the element at `addr`, which must lie inside the section.
    pint_t checkedElementSize(pint_t addr);
};

template <typename A>
class CStringSection : public ImplicitSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    CStringSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : ImplicitSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::ContentType contentType() override { return ka::Atom::typeCString; }
    Atom<A>* findAtomByAddress(pint_t addr) override;
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "cstring"; }
    pint_t elementSizeAtAddress(pint_t addr) override;
    bool useElementAt(Parser<A>&, BreakIterator&, pint_t) override { return true; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndContent; }
    bool ignoreLabel(const char* label) override { return (label[0] == 'L') || (label[0] == 'l'); }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
};

template <typename A>
class FixedSizeSection : public ImplicitSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    FixedSizeSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : ImplicitSizeSection<A>(parser, f, s, nameStorage) {}
    bool useElementAt(Parser<A>&, BreakIterator&, pint_t) override { return true; }
};

template <typename A>
class Literal4Section : public FixedSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    Literal4Section(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : FixedSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(2); }
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "4-byte-literal"; }
    pint_t elementSizeAtAddress(pint_t) override { return 4; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndContent; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
};

template <typename A>
class Literal8Section : public FixedSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    Literal8Section(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : FixedSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(3); }
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "8-byte-literal"; }
    pint_t elementSizeAtAddress(pint_t) override { return 8; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndContent; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
};

template <typename A>
class Literal16Section : public FixedSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    Literal16Section(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : FixedSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(4); }
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "16-byte-literal"; }
    pint_t elementSizeAtAddress(pint_t) override { return 16; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndContent; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
};

// Pointer-sized elements: the base of the pointer kinds.
template <typename A>
class PointerElementSection : public FixedSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    PointerElementSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : FixedSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override {
        return ka::Atom::Alignment(sizeof(pint_t) == 8 ? 3 : 2);
    }
    pint_t elementSizeAtAddress(pint_t) override { return sizeof(pint_t); }
    bool ignoreLabel(const char*) override { return true; }
};

template <typename A>
class NonLazyPointerSection : public PointerElementSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::InfoArrays InfoArrays;
    NonLazyPointerSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerElementSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::ContentType contentType() override { return ka::Atom::typeNonLazyPointer; }
    void makeFixups(Parser<A>& parser, const InfoArrays&) override;
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "non_lazy_ptr"; }
    ka::Atom::Scope scopeAtAddress(Parser<A>& parser, pint_t addr) override;
    ka::Atom::Combine combine(Parser<A>& parser, pint_t addr) override;
    static ka::Fixup::Kind fixupKind();
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
    static const char* targetName(const Atom<A>* atom, const ka::IndirectBindingTable& ind);
};

template <typename A>
class PointerToCStringSection : public PointerElementSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    PointerToCStringSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerElementSection<A>(parser, f, s, nameStorage) {}
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "pointer-to-literal-cstring"; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndReferences; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
    virtual const char* targetCString(const Atom<A>* atom, const ka::IndirectBindingTable& ind) const;
};

// "__OBJC,__cls_refs".
template <typename A>
class Objc1ClassReferences : public PointerToCStringSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    Objc1ClassReferences(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerToCStringSection<A>(parser, f, s, nameStorage) {}
    bool addRelocFixup(Parser<A>& parser, const macho_relocation_info<P>* reloc) override;
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "pointer-to-literal-objc-class-name"; }
    const char* targetCString(const Atom<A>* atom, const ka::IndirectBindingTable& ind) const override;
};

// "__DATA,__xfstring": constant-string objects of four pointers.
template <typename A>
class XFStringSection : public PointerElementSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    XFStringSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerElementSection<A>(parser, f, s, nameStorage) {}
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "XFString"; }
    pint_t elementSizeAtAddress(pint_t) override { return 4 * sizeof(pint_t); }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndReferences; }

    enum ContentType { targetIsCString = 0, targetIsUTF16 = 1, targetIsOther = 2 };
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
    static const uint8_t* targetContent(const Atom<A>* atom, const ka::IndirectBindingTable& ind, ContentType& kind,
                                        uint32_t& count);
};

template <typename A>
class ObjC2ClassRefsSection : public PointerElementSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    ObjC2ClassRefsSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerElementSection<A>(parser, f, s, nameStorage) {}
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "objc-class-ref"; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineByNameAndReferences; }
    unsigned long contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const override;
    bool canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override;
    const char* targetClassName(const Atom<A>* atom, const ka::IndirectBindingTable& ind) const;
};

template <typename A>
class ObjC2CategoryListSection : public PointerElementSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    ObjC2CategoryListSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : PointerElementSection<A>(parser, f, s, nameStorage) {}
    const char* unlabeledAtomName(Parser<A>&, pint_t) override { return "objc-cat-list"; }
    ka::Atom::Scope scopeAtAddress(Parser<A>&, pint_t) override { return ka::Atom::scopeTranslationUnit; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineNever; }
};

// "__OBJC,__class" of objects with Objective-C 1 metadata.
template <typename A>
class ObjC1ClassSection : public FixedSizeSection<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    ObjC1ClassSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : FixedSizeSection<A>(parser, f, s, nameStorage) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(2); }
    bool addRelocFixup(Parser<A>& parser, const macho_relocation_info<P>* reloc) override;
    const char* unlabeledAtomName(Parser<A>& parser, pint_t addr) override;
    ka::Atom::SymbolTableInclusion symbolTableInclusion() override { return ka::Atom::symbolTableIn; }
    pint_t elementSizeAtAddress(pint_t) override;
    ka::Atom::Scope scopeAtAddress(Parser<A>&, pint_t) override { return ka::Atom::scopeGlobal; }
    ka::Atom::Combine combine(Parser<A>&, pint_t) override { return ka::Atom::combineNever; }
    bool ignoreLabel(const char*) override { return true; }
};

// "__DATA,__comm/tent": one zero-fill atom per common symbol.
template <typename A>
class TentativeDefinitionSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;
    TentativeDefinitionSection(Parser<A>&, File<A>& f)
        : Section<A>(f, "__DATA", "__comm/tent", ka::Section::typeTentativeDefs) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(0); }
    ka::Atom::ContentType contentType() override { return ka::Atom::typeZeroFill; }
    bool dontDeadStrip() override { return false; }
    bool addFollowOnFixups() const override { return false; }
    Atom<A>* findAtomByAddress(pint_t) override {
        throw "TentativeDefinitionSection::findAtomByAddress() should never be called";
    }
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays&) override;
    uint32_t computeAtomCount(Parser<A>& parser, BreakIterator&, const InfoArrays&) override;
    void makeFixups(Parser<A>&, const InfoArrays&) override {}
};

// The hidden "__DATA,__abs": one zero-size atom per absolute symbol.
template <typename A>
class AbsoluteSymbolSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;
    AbsoluteSymbolSection(Parser<A>&, File<A>& f)
        : Section<A>(f, "__DATA", "__abs", ka::Section::typeAbsoluteSymbols, true) {}
    ka::Atom::Alignment alignmentForAddress(pint_t) override { return ka::Atom::Alignment(0); }
    ka::Atom::ContentType contentType() override { return ka::Atom::typeUnclassified; }
    bool dontDeadStrip() override { return false; }
    bool addFollowOnFixups() const override { return false; }
    Atom<A>* findAtomByAddress(pint_t) override {
        throw "AbsoluteSymbolSection::findAtomByAddress() should never be called";
    }
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays&) override;
    uint32_t computeAtomCount(Parser<A>& parser, BreakIterator&, const InfoArrays&) override;
    void makeFixups(Parser<A>&, const InfoArrays&) override {}
    virtual Atom<A>* findAbsAtomForValue(pint_t value);
};

// The largest section object, so that all of a file's sections fit one block.
template <typename A>
constexpr size_t sectionObjectSize() {
    return std::max({sizeof(SymboledSection<A>), sizeof(UTF16StringSection<A>), sizeof(TLVDefsSection<A>),
                     sizeof(CStringSection<A>), sizeof(Literal4Section<A>), sizeof(Literal8Section<A>),
                     sizeof(Literal16Section<A>), sizeof(NonLazyPointerSection<A>),
                     sizeof(PointerToCStringSection<A>), sizeof(Objc1ClassReferences<A>), sizeof(XFStringSection<A>),
                     sizeof(ObjC2ClassRefsSection<A>), sizeof(ObjC2CategoryListSection<A>),
                     sizeof(ObjC1ClassSection<A>), sizeof(CFISection<A>), sizeof(CUSection<A>),
                     sizeof(TentativeDefinitionSection<A>), sizeof(AbsoluteSymbolSection<A>)});
}

//
// The object file: owns its sections, its atoms and the file-wide arrays of
// fixups, unwind ranges, line rows and debug notes.
//
template <typename A>
class File : public ka::relocatable::File {
public:
    typedef typename A::P P;

    File(const char* p, time_t mTime, const uint8_t* content, ka::File::Ordinal ord);
    ~File() override;

    bool forEachAtom(ka::File::AtomHandler& handler) const override;
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }
    ka::File::ObjcConstraint objCConstraint() const override { return _objConstraint; }
    uint32_t cpuSubType() const override { return _cpuSubType; }
    DebugInfoKind debugInfo() const override { return _debugInfoKind; }
    const std::vector<Stab>* stabs() const override { return &_stabs; }
    bool canScatterAtoms() const override { return _canScatterAtoms; }
    bool hasThreadLocals() const override { return _hasThreadLocals; }
    bool hasUnwindInfo() const override { return !_unwindInfos.empty(); }
    const ka::HashedName* globalNames(size_t& count) const override {
        count = _globalNames.size();
        return _globalNames.data();
    }
    virtual const char* translationUnitSource() const { return _dwarfTranslationUnitPath; }

    Atom<A>* atom(uint32_t i) const { return reinterpret_cast<Atom<A>*>(_atomsArray) + i; }
    // A name made while parsing (a prefix and `length` bytes of text), kept as
    // long as the file.
    const char* makeName(const char* prefix, const char* text, size_t length);

    const uint8_t* _fileContent;
    Section<A>** _sectionsArray;
    uint32_t _sectionsArrayCount;
    uint8_t* _atomsArray;
    uint32_t _atomsArrayCount;
    mutable std::vector<ka::Fixup> _fixups;
    mutable std::vector<ka::Atom::UnwindInfo> _unwindInfos;
    mutable std::vector<ka::Atom::LineInfo> _lineInfos;
    std::vector<Stab> _stabs;
    std::vector<ka::HashedName> _globalNames;
    DebugInfoKind _debugInfoKind;
    const char* _dwarfTranslationUnitPath;
    const macho_section<P>* _dwarfDebugInfoSect;
    const macho_section<P>* _dwarfDebugAbbrevSect;
    const macho_section<P>* _dwarfDebugLineSect;
    const macho_section<P>* _dwarfDebugStringSect;
    ka::File::ObjcConstraint _objConstraint;
    uint32_t _cpuSubType;
    bool _canScatterAtoms;
    // A thread-local-variable load among the fixups, or a descriptor section.
    bool _hasThreadLocals;
    // Every atom's fixups passed the cluster check when the file was read.

    // The block that holds the section list, the section objects and the
    // copies of 16-character names.
    uint8_t* _sectionsBlock;
    std::vector<std::unique_ptr<char[]>> _madeNames;
};

//
// The parser of one object: lives for one parse, builds the file.
//
template <typename A>
class Parser {
public:
    typedef typename A::P P;
    typedef typename P::E E;
    typedef typename P::uint_t pint_t;
    typedef LabelAndCFIBreakIterator<A> BreakIterator;
    typedef CFI_CU_InfoArrays<A> InfoArrays;

    struct SourceLocation {
        SourceLocation() : atom(NULL), offsetInAtom(0) {}
        SourceLocation(Atom<A>* a, uint32_t o) : atom(a), offsetInAtom(o) {}
        Atom<A>* atom;
        uint32_t offsetInAtom;
    };

    struct TargetDesc {
        TargetDesc() : atom(NULL), name(NULL), addend(0), weakImport(false) {}
        Atom<A>* atom;
        const char* name;
        int64_t addend;
        bool weakImport;
    };

    // A stretch of the collected fixups that belong to one atom: from
    // `start` to the start of the next run.
    struct FixupRun {
        Atom<A>* atom;
        uint32_t start;
    };

    static File<A>* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                          ka::File::Ordinal ordinal, const ParserOptions& opts);

    // Per-architecture constants and header tests.
    static bool validFile(const uint8_t* fileContent, bool subtypeMustMatch = false, uint32_t subtype = 0);
    static const char* fileKind(const uint8_t* fileContent);
    static uint32_t loadCommandSizeMask();
    static uint32_t segmentCommand();
    static bool hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength);
    static bool hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength);

    // Lookups.
    const macho_section<P>* machOSectionFromSectionIndex(uint32_t index);
    const macho_nlist<P>& symbolFromIndex(uint32_t index);
    const char* nameFromSymbol(const macho_nlist<P>& sym) { return &_strings[sym.n_strx()]; }
    uint32_t symbolCount() const { return _symbolCount; }
    uint32_t machOSectionCount() const { return _machOSectionsCount; }
    const macho_section<P>* firstMachOSection() const { return _sectionsStart; }
    uint32_t sectionNumOf(const macho_section<P>* sect) const { return uint32_t(sect - _sectionsStart) + 1; }
    Section<A>* sectionForNum(unsigned int sectNum);
    Section<A>* sectionForAddress(pint_t addr);
    Atom<A>* findAtomByAddress(pint_t addr);
    Atom<A>* findAtomByAddressOrNullIfStub(pint_t addr);
    Atom<A>* findAtomByAddressOrLocalTargetOfStub(pint_t addr, uint32_t* offsetInAtom);
    Atom<A>* findAtomByName(const char* name);
    void findTargetFromAddress(pint_t addr, TargetDesc& target);
    void findTargetFromAddressAndSectionNum(pint_t addr, unsigned int sectNum, TargetDesc& target);
    uint32_t indirectSymbol(uint32_t indirectIndex);
    uint32_t symbolIndexFromIndirectSectionAddress(pint_t addr, const macho_section<P>* sect);
    const char* scanSymbolTableForAddress(uint64_t addr);
    ka::Atom::Definition definitionFromSymbol(const macho_nlist<P>& sym);

    // The symbol rule: an entry that is defined in a section and is local, or
    // whose name begins with 'L', is bound by address; every other by name.
    bool boundByAddress(const macho_nlist<P>& sym);
    void targetFromSymbol(const macho_nlist<P>& sym, TargetDesc& target);
    bool weakImportFromSymbol(const macho_nlist<P>& sym);

    // The census filters, shared by the counting and the filling passes.
    bool isLabel(const macho_nlist<P>& sym);
    bool isTentativeDefinition(const macho_nlist<P>& sym);
    bool isAbsoluteAtomSymbol(const macho_nlist<P>& sym);

    // Fixups, collected in creation order.
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k) {
        appendFixup(src.atom, ka::Fixup(src.offsetInAtom, c, k));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, uint64_t addend) {
        appendFixup(src.atom, ka::Fixup(src.offsetInAtom, c, k, addend));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, Atom<A>* target) {
        appendFixup(src.atom, ka::Fixup(src.offsetInAtom, c, k, target));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, ka::Fixup::TargetBinding b,
                  Atom<A>* target) {
        appendFixup(src.atom, ka::Fixup(src.offsetInAtom, c, k, b, target));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, bool weakImport,
                  const char* name) {
        appendFixup(src.atom, ka::Fixup(src.offsetInAtom, c, k, weakImport, name));
    }
    void addFixups(const SourceLocation& src, ka::Fixup::Kind kind, const TargetDesc& target);
    void addDtraceExtraInfos(const SourceLocation& src, const char* provider);
    // Every store a relocation makes lies inside its atom: the first store
    // made since forgetStoresOutside() that does not fails.
    void forgetStoresOutside() { _storeOutsideAtom = NULL; }
    void checkStoresInside() {
        if (_storeOutsideAtom != NULL)
            failStoreOutside();
    }

    // The place a relocation refers to: `r_address` and the width of the
    // stored value must lie inside the section.
    const uint8_t* relocPlace(const Section<A>* sect, uint32_t r_address, uint32_t width);
    // The stored value of `length` (0 to 3 for 1 to 8 bytes) at a place,
    // sign-extended from 2 and 4 bytes; 0 in sections without file content.
    int64_t storedValue(const Section<A>* sect, uint32_t r_address, uint32_t length);

    // The atom array: a slot, refused past the counted end.
    Atom<A>* atomSlot(Atom<A>* p);

    File<A>* file() { return _file.get(); }
    const uint8_t* fileContent() const { return _fileContent; }
    uint64_t fileLength() const { return _fileLength; }
    uint32_t stubsSectionNum() const { return _stubsSectionNum; }
    const macho_section<P>* stubsMachOSection() const { return _stubsMachOSection; }
    bool hasDataInCodeLabels() const { return _hasDataInCodeLabels; }
    const macho_data_in_code_entry<P>* dataInCodeStart() const { return _dataInCodeStart; }
    const macho_data_in_code_entry<P>* dataInCodeEnd() const { return _dataInCodeEnd; }
    bool convertUnwindInfo() const { return _convertUnwindInfo; }
    uint32_t tentativeDefinitionCount() const { return _tentativeDefinitionCount; }
    uint32_t absoluteSymbolCount() const { return _absoluteSymbolCount; }

    // Orders two section indexes by their records' addresses.
    bool sectionIndexLess(uint32_t left, uint32_t right);
    // Orders two labels; negative when `left` comes first.
    int symbolIndexCompare(uint32_t left, uint32_t right);

private:
    struct MachOSectionAndSectionClass {
        const macho_section<P>* sect;
        uint32_t sectionClass;
    };
    enum SectionClass {
        sectionTypeIgnore = 0,
        sectionTypeLiteral4 = 1,
        sectionTypeLiteral8 = 2,
        sectionTypeLiteral16 = 3,
        sectionTypeNonLazy = 4,
        sectionTypeCFI = 5,
        sectionTypeCString = 6,
        sectionTypeCStringPointer = 7,
        sectionTypeUTF16Strings = 8,
        sectionTypeCFString = 9,
        sectionTypeObjC2ClassRefs = 10,
        sectionTypeObjC2CategoryList = 11,
        sectionTypeObjC1Classes = 12,
        sectionTypeSymboled = 13,
        sectionTypeObjC1ClassRefs = 14,
        sectionTypeTentativeDefinitions = 15,
        sectionTypeAbsoluteSymbols = 16,
        sectionTypeTLVDefs = 17,
        sectionTypeCompactUnwind = 18,
    };

    Parser(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
           ka::File::Ordinal ordinal, bool convertUnwindInfo);
    File<A>* parse(const ParserOptions& opts);
    bool parseLoadCommands();
    void checkSectionRecords(uint32_t cmdIndex);
    void prescanSymbolTable();
    void makeSortedSymbolsArray(uint32_t array[], const uint32_t sectionArray[]);
    void makeSections();
    void readObjCImageInfo(const macho_section<P>* sect);
    void makeAtoms(const InfoArrays& arrays, const pint_t* cfiStarts, uint32_t cfiStartsCount,
                   const uint32_t* sortedSymbolIndexes);
    void appendFixup(Atom<A>* atom, const ka::Fixup& fixup) {
        if ((atom == _fixupRunAtom) && (atom->_fixupsCount != 0xFFFFFF))
            atom->_fixupsCount = atom->_fixupsCount + 1;
        else
            countFixupOfNewRun(atom);
        const ka::FixupKindProperties& kind = ka::fixupKind(fixup.kind);
        _fixupProperties |= kind.flags;
        if ((kind.width != 0) && (uint64_t(fixup.offsetInAtom) + kind.width > atom->_size) &&
            (_storeOutsideAtom == NULL)) {
            _storeOutsideAtom = atom;
            _storeOutsideIndex = fixupCount();
        }
        if (_fixupsNext == _fixupsLimit)
            growFixups();
        new (_fixupsNext++) ka::Fixup(fixup);
    }
    size_t fixupCount() const { return size_t(_fixupsNext - _fixups.get()); }
    void reserveFixups(size_t count);
    void growFixups();
    // Counts a fixup of an atom other than the last one's (or fails at the
    // atom's limit), and starts a run for it.
    void countFixupOfNewRun(Atom<A>* atom);
    [[noreturn]] void failStoreOutside();
    void sliceFixups();
    void gatherGlobalNames();
    void hashLiterals();
    void checkFixupClusters();
    void buildUnwindInfos(const InfoArrays& arrays);
    void parseDebugInfo();
    void parseLineRows(uint64_t stmtList);
    void parseStabs();
    static bool isConstFunStabs(const char* stabStr);
    // The atom at an address, NULL when no section or atom covers it.
    Atom<A>* atomAtAddressOrNull(uint64_t addr, bool skipStubs = false);
    Atom<A>* atomNamed(const char* name);

    const uint8_t* _fileContent;
    uint64_t _fileLength;
    const char* _path;
    time_t _modTime;
    ka::File::Ordinal _ordinal;
    std::unique_ptr<File<A>> _file;
    const macho_nlist<P>* _symbols;
    uint32_t _symbolCount;
    const char* _strings;
    uint32_t _stringsSize;
    const uint32_t* _indirectTable;
    uint32_t _indirectTableCount;
    uint32_t _undefinedStartIndex;
    uint32_t _undefinedEndIndex;
    const macho_section<P>* _sectionsStart;
    uint32_t _machOSectionsCount;
    bool _hasUUID;
    const macho_data_in_code_entry<P>* _dataInCodeStart;
    const macho_data_in_code_entry<P>* _dataInCodeEnd;
    CFISection<A>* _EHFrameSection;
    CUSection<A>* _compactUnwindSection;
    AbsoluteSymbolSection<A>* _absoluteSection;
    uint32_t _stubsSectionNum;
    const macho_section<P>* _stubsMachOSection;
    uint32_t _tentativeDefinitionCount;
    uint32_t _absoluteSymbolCount;
    uint32_t _symbolsInSections;
    bool _hasObjC1;
    bool _hasDataInCodeLabels;
    bool _overlappingSymbols;
    bool _convertUnwindInfo;
    std::vector<const char*> _dtraceProviderInfo;
    // The fixups in creation order, in runs of one atom each. An atom that
    // gets fixups again after another atom's is in more than one run, and
    // then its fixups are grouped when they go to the file.
    struct FreeStorage {
        void operator()(ka::Fixup* p) const { ::operator delete(p); }
    };
    std::unique_ptr<ka::Fixup, FreeStorage> _fixups;
    ka::Fixup* _fixupsNext;
    ka::Fixup* _fixupsLimit;
    std::vector<FixupRun> _fixupRuns;
    Atom<A>* _fixupRunAtom;
    bool _fixupsInManyRuns;
    // The properties of the kinds among the fixups, or'ed.
    uint32_t _fixupProperties;
    // The first store outside its atom since forgetStoresOutside(), if any.
    Atom<A>* _storeOutsideAtom;
    size_t _storeOutsideIndex;
    // Position of each section number (1-based) in the section order.
    std::vector<uint32_t> _sectionOrderPosition;
    Atom<A>* _atomsLimit;
    // Atoms by name for the stabs reader, made on first use; the first atom
    // of a name wins.
    std::unordered_map<std::string_view, Atom<A>*> _atomsByName;

    friend class Section<A>;
};

//
// The lookups every relocation makes, here so that each architecture's
// decoder has them inline.
//

template <typename A>
const macho_nlist<typename A::P>& Parser<A>::symbolFromIndex(uint32_t index) {
    if (index >= _symbolCount)
        throw "symbol index out of range";
    return _symbols[index];
}

template <typename A>
bool Parser<A>::boundByAddress(const macho_nlist<P>& sym) {
    return ((sym.n_type() & N_TYPE) == N_SECT) &&
           (((sym.n_type() & N_EXT) == 0) || (nameFromSymbol(sym)[0] == 'L'));
}

template <typename A>
bool Parser<A>::weakImportFromSymbol(const macho_nlist<P>& sym) {
    return ((sym.n_type() & N_TYPE) == N_UNDF) && ((sym.n_desc() & N_WEAK_REF) != 0);
}

template <typename A>
const uint8_t* Parser<A>::relocPlace(const Section<A>* sect, uint32_t r_address, uint32_t width) {
    const macho_section<P>* record = sect->machoSection();
    if (uint64_t(r_address) + width > record->size())
        throwf("relocation address 0x%08X is outside its section", r_address);
    return _fileContent + record->offset() + r_address;
}

template <typename A>
int64_t Parser<A>::storedValue(const Section<A>* sect, uint32_t r_address, uint32_t length) {
    const uint32_t width = 1u << (length & 3);
    const uint8_t* place = relocPlace(sect, r_address, width);
    // Zero-fill contents are not in the file: they are zeros.
    if (isZeroFillType(sect->machoSection()->flags() & SECTION_TYPE))
        return 0;
    switch (length & 3) {
    case 0:
        return *place;
    case 1:
        return int16_t(E::get16(place));
    case 2:
        return int32_t(E::get32(place));
    default:
        return int64_t(E::get64(place));
    }
}

//
// The per-architecture members: each is an explicit specialisation defined in
// its architecture's file.
//

template <>
bool Section<x86_64>::addRelocFixup(Parser<x86_64>& parser, const macho_relocation_info<x86_64::P>* reloc);
template <>
bool Section<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<x86::P>* reloc);
template <>
bool Section<arm>::addRelocFixup(Parser<arm>& parser, const macho_relocation_info<arm::P>* reloc);
template <>
bool Objc1ClassReferences<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<x86_64::P>*);
template <>
bool Objc1ClassReferences<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<x86::P>* reloc);
template <>
bool Objc1ClassReferences<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<arm::P>*);
template <>
bool ObjC1ClassSection<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<x86_64::P>*);
template <>
bool ObjC1ClassSection<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<x86::P>* reloc);
template <>
bool ObjC1ClassSection<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<arm::P>*);
template <>
void NonLazyPointerSection<x86_64>::makeFixups(Parser<x86_64>&, const CFI_CU_InfoArrays<x86_64>&);

//
// Helpers of the i386 and ARM decoders
//

// The entry after `reloc` in its section's relocation table; NULL after the last.
template <typename A>
const macho_relocation_info<typename A::P>* followingReloc(Parser<A>& parser, const Section<A>& section,
                                                           const macho_relocation_info<typename A::P>* reloc) {
    const macho_section<typename A::P>* sect = section.machoSection();
    const macho_relocation_info<typename A::P>* end =
        reinterpret_cast<const macho_relocation_info<typename A::P>*>(parser.fileContent() + sect->reloff()) +
        sect->nreloc();
    return ((reloc + 1) < end) ? (reloc + 1) : NULL;
}

template <typename P>
bool isScattered(const macho_relocation_info<P>* reloc) {
    return (reloc->r_address() & R_SCATTERED) != 0;
}

template <typename P>
const macho_scattered_relocation_info<P>* asScattered(const macho_relocation_info<P>* reloc) {
    return reinterpret_cast<const macho_scattered_relocation_info<P>*>(reloc);
}

// The type of an entry of either form.
template <typename P>
uint8_t relocType(const macho_relocation_info<P>* reloc) {
    return isScattered(reloc) ? asScattered(reloc)->r_type() : reloc->r_type();
}

// A literal, or a pointer that combines by what it points at, is reached by
// content: the reference then follows the equal copy that wins coalescing,
// whatever label, scope or file it was reached through (a -r output refers
// to its literals through labels of its own).
inline bool reachedByContent(const ka::Atom* target) {
    return (target->combine() == ka::Atom::combineByNameAndContent) ||
           (target->combine() == ka::Atom::combineByNameAndReferences);
}

// The atom of a section that holds an address, and the offset in it.
template <typename A>
typename Parser<A>::SourceLocation placeIn(Section<A>& section, uint64_t addr) {
    Atom<A>* atom = section.relocSourceAtom(typename A::P::uint_t(addr));
    if (atom == NULL)
        throwNoAtomAt(addr);
    return typename Parser<A>::SourceLocation(atom, uint32_t(addr - atom->_objAddress));
}

// The atom that holds an address of any section of the file.
template <typename A>
Atom<A>* atomAt(Parser<A>& parser, uint32_t addr) {
    Atom<A>* atom = parser.findAtomByAddress(addr);
    if (atom == NULL)
        throwNoAtomAt(addr);
    return atom;
}

// The address fixup of either half of a difference (`kind` sets or
// subtracts the target's address), or the first fixup of a split address:
// bound by name when only the name is known; by content to a literal,
// whatever label or address it was reached through, so that it follows the
// equal copy that wins coalescing; directly to an atom of the translation
// unit, or to any atom when `directly` (the place named it by its own
// address, not by a symbol the resolver may bind elsewhere); else by the
// atom's name.
template <typename A>
void addAddressFixup(Parser<A>& parser, const typename Parser<A>::SourceLocation& src, ka::Fixup::Cluster cluster,
                     ka::Fixup::Kind kind, const typename Parser<A>::TargetDesc& target, bool directly) {
    if (target.atom == NULL) {
        if (target.name == NULL)
            throw "relocation has no target";
        parser.addFixup(src, cluster, kind, target.weakImport, target.name);
    }
    else if (reachedByContent(target.atom))
        parser.addFixup(src, cluster, kind, ka::Fixup::bindingByContentBound, target.atom);
    else if (directly || target.atom->scope() == ka::Atom::scopeTranslationUnit)
        parser.addFixup(src, cluster, kind, target.atom);
    else if (target.atom->name() != NULL)
        parser.addFixup(src, cluster, kind, false, target.atom->name());
    else
        throw "relocation has no target";
}

// The first fixup of a split address or of a section difference: the
// target's address. A name that a stub's address leads to is not a weak
// import here.
template <typename A>
void addSetTargetAddress(Parser<A>& parser, const typename Parser<A>::SourceLocation& src, ka::Fixup::Cluster cluster,
                         const typename Parser<A>::TargetDesc& target) {
    typename Parser<A>::TargetDesc strong = target;
    strong.weakImport = false;
    addAddressFixup(parser, src, cluster, ka::Fixup::kindSetTargetAddress, strong, false);
}

// The five fixups of a difference: (to + toAddend) − (from + fromOffset),
// stored by `storeKind`. A negative delta goes to the subtracted side, which
// the section's own addresses name.
template <typename A>
void addDifferenceFixups(Parser<A>& parser, const typename Parser<A>::SourceLocation& src,
                         const typename Parser<A>::TargetDesc& to, Atom<A>* fromAtom, int64_t fromOffset,
                         int64_t delta, ka::Fixup::Kind storeKind) {
    addSetTargetAddress(parser, src, ka::Fixup::cluster1of5, to);
    parser.addFixup(src, ka::Fixup::cluster2of5, ka::Fixup::kindAddAddend,
                    uint64_t(to.addend + ((delta >= 0) ? delta : 0)));
    typename Parser<A>::TargetDesc from;
    from.atom = fromAtom;
    addAddressFixup(parser, src, ka::Fixup::cluster3of5, ka::Fixup::kindSubtractTargetAddress, from, true);
    parser.addFixup(src, ka::Fixup::cluster4of5, ka::Fixup::kindSubtractAddend,
                    uint64_t(fromOffset + ((delta < 0) ? -delta : 0)));
    parser.addFixup(src, ka::Fixup::cluster5of5, storeKind);
}

// A call to a probe or is-enabled site becomes the site's own fixup and the
// links to its provider; false for any other target.
template <typename A>
bool addDtraceSite(Parser<A>& parser, const typename Parser<A>::SourceLocation& src, const char* targetName,
                   ka::Fixup::Kind probeKind, ka::Fixup::Kind isEnabledKind) {
    if (targetName == NULL)
        return false;
    if (startsWith(targetName, "___dtrace_probe$")) {
        parser.addFixup(src, ka::Fixup::cluster1of1, probeKind, false, targetName);
        parser.addDtraceExtraInfos(src, &targetName[16]);
        return true;
    }
    if (startsWith(targetName, "___dtrace_isenabled$")) {
        parser.addFixup(src, ka::Fixup::cluster1of1, isEnabledKind, false, targetName);
        parser.addDtraceExtraInfos(src, &targetName[20]);
        return true;
    }
    return false;
}

} // namespace relocatable
} // namespace mach_o

#endif
