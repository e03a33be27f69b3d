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

#include "Architectures.h"
#include "Architectures.hpp"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "debug_line.h"
#include "ka.h"
#include "kestra/DwarfInstructions.hpp"
#include "LEB128.hpp"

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

namespace {

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool endsWith(const char* s, const char* suffix) {
    size_t sl = std::strlen(s), xl = std::strlen(suffix);
    return sl >= xl && std::strcmp(s + sl - xl, suffix) == 0;
}

// Compares a 16-byte name field (not necessarily NUL-terminated) with a name.
bool nameIs(const char* field, const char* name) { return std::strncmp(field, name, 16) == 0; }

// Section types whose contents are not stored in the file.
bool isZeroFillType(uint32_t type) {
    return type == S_ZEROFILL || type == S_GB_ZEROFILL || type == S_THREAD_LOCAL_ZEROFILL;
}

[[noreturn]] void throwOutsideSection(uint64_t address) {
    throwf("malformed .o file, symbol has address 0x%0llX which is outside range of its section",
           (unsigned long long)address);
}

[[noreturn]] void throwNoAtomAt(uint64_t address) {
    throwf("malformed .o file, no atom covers address 0x%llX", (unsigned long long)address);
}

} // namespace

//
// One atom of an object file. Its content stays in the mapped object; its
// fixups, unwind ranges and line rows are slices of arrays owned by the file.
//
template <typename A>
class Atom : public ka::Atom {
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

    void incrementFixupCount();
    bool roomForMoreLineInfoCount() const { return _lineInfoCount < 4095; }
    void incrementLineInfoCount() {
        KA_ASSERT(roomForMoreLineInfoCount());
        ++_lineInfoCount;
    }
    void setUnwindInfoRange(uint32_t startIndex, uint32_t count);
    void extendUnwindInfoRange();
    void verifyAlignment() const;

    pint_t _size;
    pint_t _objAddress;
    const char* _name;
    mutable uint64_t _hash;
    uint32_t _fixupsStartIndex;
    uint32_t _lineInfoStartIndex;
    uint64_t _unwindInfoStartIndex : 24, _fixupsCount : 24, _lineInfoCount : 12, _unwindInfoCount : 4;

private:
    static ka::Atom::Scope scopeOfSymbol(const macho_nlist<P>& sym, const char* symName);
    static ka::Atom::SymbolTableInclusion inclusionOfSymbol(const macho_nlist<P>& sym, const char* symName);
};

// The parsed call-frame records and compact-unwind entries of one object,
// handed to every section while atoms and fixups are made.
template <typename A>
struct CFI_CU_InfoArrays {
    typedef typename CFISection<A>::CFI_Atom_Info CFI_Atom_Info;
    typedef typename CUSection<A>::Info CU_Info;
    CFI_CU_InfoArrays(CFI_Atom_Info* cfiAr, uint32_t cfiC, CU_Info* cuAr, uint32_t cuC)
        : cfiArray(cfiAr), cuArray(cuAr), cfiCount(cfiC), cuCount(cuC) {}
    CFI_Atom_Info* const cfiArray;
    CU_Info* const cuArray;
    const uint32_t cfiCount;
    const uint32_t cuCount;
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
          _file(f), _machOSection(s), _beginAtoms(NULL), _endAtoms(NULL), _hasAliases(false) {}
    Section(File<A>& f, const char* segName, const char* sectName, ka::Section::Type t, bool hidden = false)
        : ka::Section(segName, sectName, t, hidden), _file(f), _machOSection(NULL), _beginAtoms(NULL),
          _endAtoms(NULL), _hasAliases(false) {}

    Atom<A>* findContentAtomByAddress(pint_t addr, Atom<A>* start, Atom<A>* end);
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

// "__TEXT,__eh_frame" and "__KA,__compact_unwind".
#include "macho_unwind_sections.hpp"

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
    DebugInfoKind _debugInfoKind;
    const char* _dwarfTranslationUnitPath;
    const macho_section<P>* _dwarfDebugInfoSect;
    const macho_section<P>* _dwarfDebugAbbrevSect;
    const macho_section<P>* _dwarfDebugLineSect;
    const macho_section<P>* _dwarfDebugStringSect;
    ka::File::ObjcConstraint _objConstraint;
    uint32_t _cpuSubType;
    bool _canScatterAtoms;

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

    struct FixupInAtom {
        FixupInAtom(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, Atom<A>* target)
            : fixup(src.offsetInAtom, c, k, target), atom(src.atom) {
            src.atom->incrementFixupCount();
        }
        FixupInAtom(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, ka::Fixup::TargetBinding b,
                    Atom<A>* target)
            : fixup(src.offsetInAtom, c, k, b, target), atom(src.atom) {
            src.atom->incrementFixupCount();
        }
        FixupInAtom(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, bool wi, const char* name)
            : fixup(src.offsetInAtom, c, k, wi, name), atom(src.atom) {
            src.atom->incrementFixupCount();
        }
        FixupInAtom(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, uint64_t addend)
            : fixup(src.offsetInAtom, c, k, addend), atom(src.atom) {
            src.atom->incrementFixupCount();
        }
        FixupInAtom(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k)
            : fixup(src.offsetInAtom, c, k), atom(src.atom) {
            src.atom->incrementFixupCount();
        }
        ka::Fixup fixup;
        Atom<A>* atom;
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

    // Fixups.
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k) {
        _allFixups.push_back(FixupInAtom(src, c, k));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, uint64_t addend) {
        _allFixups.push_back(FixupInAtom(src, c, k, addend));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, Atom<A>* target) {
        _allFixups.push_back(FixupInAtom(src, c, k, target));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, ka::Fixup::TargetBinding b,
                  Atom<A>* target) {
        _allFixups.push_back(FixupInAtom(src, c, k, b, target));
    }
    void addFixup(const SourceLocation& src, ka::Fixup::Cluster c, ka::Fixup::Kind k, bool weakImport,
                  const char* name) {
        _allFixups.push_back(FixupInAtom(src, c, k, weakImport, name));
    }
    void addFixups(const SourceLocation& src, ka::Fixup::Kind kind, const TargetDesc& target);
    void addDtraceExtraInfos(const SourceLocation& src, const char* provider);
    size_t fixupCount() const { return _allFixups.size(); }
    const FixupInAtom& fixupAt(size_t i) const { return _allFixups[i]; }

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
    void sliceFixups();
    void buildUnwindInfos(const InfoArrays& arrays);
    void parseDebugInfo();
    bool read_comp_unit(const char** name, const char** compDir, uint64_t* stmtList);
    bool skip_form(const uint8_t*& offset, const uint8_t* end, uint64_t form, uint8_t addressSize, bool dwarf64);
    const char* getDwarfString(uint64_t form, const uint8_t* p, const uint8_t* end);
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
    std::vector<FixupInAtom> _allFixups;
    // Position of each section number (1-based) in the section order.
    std::vector<uint32_t> _sectionOrderPosition;
    Atom<A>* _atomsLimit;
    // Atoms by name for the stabs reader, made on first use; the first atom
    // of a name wins.
    std::unordered_map<std::string_view, Atom<A>*> _atomsByName;

    friend class Section<A>;
};

//
// Atom
//

template <typename A>
Atom<A>::Atom(Section<A>& sct, const char* nm, pint_t addr, pint_t sz, ka::Atom::Definition d, ka::Atom::Combine c,
              ka::Atom::Scope s, ka::Atom::ContentType ct, ka::Atom::SymbolTableInclusion i, bool dds, bool thumb,
              bool al, ka::Atom::Alignment a)
    : ka::Atom(sct, d, c, s, ct, i, dds, thumb, al, a), _size(sz), _objAddress(addr), _name(nm), _hash(0),
      _fixupsStartIndex(0), _lineInfoStartIndex(0), _unwindInfoStartIndex(0), _fixupsCount(0), _lineInfoCount(0),
      _unwindInfoCount(0) {}

template <typename A>
ka::Atom::Scope Atom<A>::scopeOfSymbol(const macho_nlist<P>& sym, const char* symName) {
    if ((sym.n_type() & N_EXT) == 0)
        return ka::Atom::scopeTranslationUnit;
    if (((sym.n_type() & N_PEXT) != 0) || (symName[0] == 'l'))
        return ka::Atom::scopeLinkageUnit;
    return ka::Atom::scopeGlobal;
}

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
      _lineInfoStartIndex(0), _unwindInfoStartIndex(0), _fixupsCount(0), _lineInfoCount(0), _unwindInfoCount(0) {
    if ((this->scope() == ka::Atom::scopeGlobal) && ((sym.n_desc() & (N_WEAK_DEF | N_WEAK_REF)) == (N_WEAK_DEF | N_WEAK_REF)))
        this->setAutoHide();
    verifyAlignment();
}

// Only ARM code has an alignment rule of its own.
template <typename A>
void Atom<A>::verifyAlignment() const {}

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

template <typename A>
const uint8_t* Atom<A>::contentPointer() const {
    const macho_section<P>* sct = sect().machoSection();
    if (sct == NULL)
        return NULL;
    if (isZeroFillType(sct->flags() & SECTION_TYPE))
        return NULL;
    const uint64_t sectionStart = sct->addr();
    const uint64_t sectionEnd = sectionStart + sct->size();
    if ((_objAddress < sectionStart) || (_objAddress > sectionEnd))
        throwOutsideSection(_objAddress);
    return machofile()._fileContent + sct->offset() + (_objAddress - sectionStart);
}

template <typename A>
void Atom<A>::copyRawContent(uint8_t buffer[]) const {
    if (this->contentType() == ka::Atom::typeZeroFill) {
        std::memset(buffer, 0, _size);
    }
    else if (_size != 0) {
        const uint8_t* p = contentPointer();
        if (p == NULL)
            std::memset(buffer, 0, _size);
        else
            std::memcpy(buffer, p, _size);
    }
}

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

template <typename A>
ka::Fixup* Atom<A>::fixupsBegin() const {
    return machofile()._fixups.data() + _fixupsStartIndex;
}

template <typename A>
ka::Fixup* Atom<A>::fixupsEnd() const {
    return machofile()._fixups.data() + _fixupsStartIndex + _fixupsCount;
}

template <typename A>
ka::Atom::UnwindInfo* Atom<A>::beginUnwind() const {
    return machofile()._unwindInfos.data() + _unwindInfoStartIndex;
}

template <typename A>
ka::Atom::UnwindInfo* Atom<A>::endUnwind() const {
    return machofile()._unwindInfos.data() + _unwindInfoStartIndex + _unwindInfoCount;
}

template <typename A>
ka::Atom::LineInfo* Atom<A>::beginLineInfo() const {
    return machofile()._lineInfos.data() + _lineInfoStartIndex;
}

template <typename A>
ka::Atom::LineInfo* Atom<A>::endLineInfo() const {
    return machofile()._lineInfos.data() + _lineInfoStartIndex + _lineInfoCount;
}

template <typename A>
void Atom<A>::incrementFixupCount() {
    if (_fixupsCount == 0xFFFFFF)
        throwf("too may fixups in %s", this->name());
    ++_fixupsCount;
}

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
      _cpuSubType(0), _canScatterAtoms(false), _sectionsBlock(NULL) {}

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
    switch (sect->flags() & SECTION_TYPE) {
    case S_ZEROFILL:
        return ka::Section::typeZeroFill;
    case S_CSTRING_LITERALS:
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
    for (const char* shared : sharedNames)
        if (std::strncmp(name, shared, 16) == 0)
            return shared;
    std::memcpy(storage, name, 16);
    storage[16] = '\0';
    return storage;
}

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

template <typename A>
ka::Atom::Alignment Section<A>::alignmentForAddress(pint_t addr) {
    const uint32_t align = _machOSection->align();
    // An alignment of 2^64 or more leaves every address as its own remainder.
    const uint64_t modulus = (align >= 64) ? uint64_t(addr) : (uint64_t(addr) % (uint64_t(1) << align));
    return ka::Atom::Alignment(int(align), int(modulus));
}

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
            base = pivot + 1;
            --n;
        }
    }
    return NULL;
}

//
// SymboledSection
//

template <typename A>
SymboledSection<A>::SymboledSection(Parser<A>& parser, File<A>& f, const macho_section<P>* s, char nameStorage[34])
    : Section<A>(f, s, nameStorage), _type(ka::Atom::typeUnclassified) {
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
        if (label != NULL) {
            // A zero-size label before the end stands at the address of what follows it.
            const bool isAlias = (size == 0) && (addr < endAddr);
            new (slot) Atom<A>(*this, parser, *label, size, isAlias);
            if (isAlias)
                this->_hasAliases = true;
        }
        else {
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

template <typename A>
bool LabelAndCFIBreakIterator<A>::next(Parser<A>& parser, uint32_t sectNum, pint_t startAddr, pint_t endAddr,
                                       pint_t* addr, pint_t* size, const macho_nlist<P>** symbol) {
    if (newSection) {
        newSection = false;
        // Skip labels of earlier sections, and labels of other sections at this start.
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
                if (startAddr == endAddr)
                    return false;
                return returnRange(parser, startAddr, endAddr, startAddr, NULL, addr, size, symbol);
            }
            if ((cfiIndex < cfiStartsCount) && (cfiStartsArray[cfiIndex] == symAddr))
                ++cfiIndex;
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
        const bool haveSym = (symIndex < sortedSymbolCount);
        const bool haveCfi = (cfiIndex < cfiStartsCount);
        if (haveSym && haveCfi) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(sortedSymbolIndexes[symIndex]);
            const pint_t symAddr = sym.n_value();
            const pint_t cfiAddr = cfiStartsArray[cfiIndex];
            if (symAddr < cfiAddr) {
                if (endAddr <= symAddr)
                    return false;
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
            const pint_t elementSize = checkedElementSize(start);
            if (buffer != NULL) {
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
    const void* nul = std::memchr(content, '\0', room);
    if (nul == NULL)
        throwOutsideSection(sectionEnd);
    return pint_t(static_cast<const uint8_t*>(nul) - content + 1);
}

template <typename A>
Atom<A>* CStringSection<A>::findAtomByAddress(pint_t addr) {
    return this->findContentAtomByAddress(addr, this->_beginAtoms, this->_endAtoms);
}

template <typename A>
ka::Atom::Combine NonLazyPointerSection<A>::combine(Parser<A>& parser, pint_t addr) {
    const uint32_t symIndex = parser.symbolIndexFromIndirectSectionAddress(addr, this->_machOSection);
    if (symIndex == INDIRECT_SYMBOL_LOCAL)
        return ka::Atom::combineNever;
    const macho_nlist<P>& sym = parser.symbolFromIndex(symIndex);
    if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0))
        return ka::Atom::combineNever;
    return ka::Atom::combineByNameAndReferences;
}

template <typename A>
ka::Atom::Scope NonLazyPointerSection<A>::scopeAtAddress(Parser<A>& parser, pint_t addr) {
    if (parser.symbolIndexFromIndirectSectionAddress(addr, this->_machOSection) == INDIRECT_SYMBOL_LOCAL)
        return ka::Atom::scopeTranslationUnit;
    return ka::Atom::scopeLinkageUnit;
}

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
        const size_t nameLength = strnlen(className, room);
        if (nameLength == room)
            break;
        for (uint32_t s = 0; s < parser.symbolCount(); ++s) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(s);
            if ((sym.n_type() & N_TYPE) != N_ABS)
                continue;
            const char* symName = parser.nameFromSymbol(sym);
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
        const pint_t size = sym.n_value();
        // The alignment in the symbol, else the size's power of two, at most 2^15.
        uint8_t alignP2 = GET_COMM_ALIGN(sym.n_desc());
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
        new (parser.atomSlot(p)) Atom<A>(*this, symName, pint_t(~pint_t(0)), size, ka::Atom::definitionTentative,
                                         ka::Atom::combineByName, scope, ka::Atom::typeZeroFill,
                                         ka::Atom::symbolTableIn, dds, false, false, ka::Atom::Alignment(alignP2));
        ++p;
    }
    this->_endAtoms = p;
    return uint32_t(p - buffer);
}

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
        new (parser.atomSlot(p)) Atom<A>(*this, parser, sym, 0);
        ++p;
    }
    this->_endAtoms = p;
    return uint32_t(p - buffer);
}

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

template <> uint32_t Parser<x86_64>::loadCommandSizeMask() { return 0x07; }
template <> uint32_t Parser<x86>::loadCommandSizeMask() { return 0x03; }
template <> uint32_t Parser<arm>::loadCommandSizeMask() { return 0x03; }

template <> uint32_t Parser<x86_64>::segmentCommand() { return LC_SEGMENT_64; }
template <> uint32_t Parser<x86>::segmentCommand() { return LC_SEGMENT; }
template <> uint32_t Parser<arm>::segmentCommand() { return LC_SEGMENT; }

template <>
bool Parser<x86_64>::validFile(const uint8_t* fileContent, bool, uint32_t) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC_64)
        return false;
    if (header->cputype() != uint32_t(CPU_TYPE_X86_64))
        return false;
    if (header->filetype() != MH_OBJECT)
        return false;
    return true;
}

template <>
bool Parser<x86>::validFile(const uint8_t* fileContent, bool, uint32_t) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC)
        return false;
    if (header->cputype() != uint32_t(CPU_TYPE_I386))
        return false;
    if (header->filetype() != MH_OBJECT)
        return false;
    return true;
}

template <>
bool Parser<arm>::validFile(const uint8_t* fileContent, bool subtypeMustMatch, uint32_t subtype) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC)
        return false;
    if (header->cputype() != uint32_t(CPU_TYPE_ARM))
        return false;
    if (header->filetype() != MH_OBJECT)
        return false;
    if (subtypeMustMatch) {
        if (header->cpusubtype() == uint32_t(CPU_SUBTYPE_ARM_ALL))
            return true;
        if (header->cpusubtype() != subtype)
            return false;
    }
    return true;
}

template <>
const char* Parser<x86_64>::fileKind(const uint8_t* fileContent) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC_64)
        return NULL;
    if (header->cputype() != uint32_t(CPU_TYPE_X86_64))
        return NULL;
    return "x86_64";
}

template <>
const char* Parser<x86>::fileKind(const uint8_t* fileContent) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC)
        return NULL;
    if (header->cputype() != uint32_t(CPU_TYPE_I386))
        return NULL;
    return "i386";
}

template <>
const char* Parser<arm>::fileKind(const uint8_t* fileContent) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    if (header->magic() != MH_MAGIC)
        return NULL;
    if (header->cputype() != uint32_t(CPU_TYPE_ARM))
        return NULL;
    for (const ArchitectureInfo* t = archInfoArray; t->name != NULL; ++t) {
        if ((t->cpuType == CPU_TYPE_ARM) && (uint32_t(t->cpuSubType) == header->cpusubtype()))
            return t->name;
    }
    return "arm???";
}

namespace {

// Whether the object's segment has a non-empty section of these names. The
// load commands are walked within the command area and within the bytes.
template <typename A>
bool hasSectionWithContent(const uint8_t* fileContent, uint64_t fileLength, uint32_t segmentCmd,
                           const char* segName, const char* sectName) {
    typedef typename A::P P;
    const uint64_t headerSize = sizeof(macho_header<P>);
    if (fileLength < headerSize)
        throw "malformed mach-o file, load command #0 is outside size of load commands";
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(fileContent);
    const uint64_t cmdsEnd = headerSize + uint64_t(header->sizeofcmds());
    const uint32_t cmdCount = header->ncmds();
    uint64_t offset = headerSize;
    for (uint32_t i = 0; i < cmdCount; ++i) {
        if ((offset + sizeof(macho_load_command<P>) > cmdsEnd) ||
            (offset + sizeof(macho_load_command<P>) > fileLength))
            throwf("malformed mach-o file, load command #%d is outside size of load commands", i);
        const macho_load_command<P>* cmd = reinterpret_cast<const macho_load_command<P>*>(fileContent + offset);
        const uint64_t cmdEnd = offset + cmd->cmdsize();
        if ((cmdEnd > cmdsEnd) || (cmdEnd > fileLength))
            throwf("malformed mach-o file, load command #%d is outside size of load commands", i);
        if (cmd->cmd() == segmentCmd) {
            const macho_segment_command<P>* seg = reinterpret_cast<const macho_segment_command<P>*>(cmd);
            const uint64_t needed = sizeof(macho_segment_command<P>) + uint64_t(seg->nsects()) * sizeof(macho_section<P>);
            if (needed > cmd->cmdsize())
                throwf("malformed mach-o file, load command #%d is outside size of load commands", i);
            const macho_section<P>* sects = reinterpret_cast<const macho_section<P>*>(
                reinterpret_cast<const uint8_t*>(seg) + sizeof(macho_segment_command<P>));
            for (uint32_t s = 0; s < seg->nsects(); ++s) {
                const macho_section<P>* sect = &sects[s];
                if ((sect->size() != 0) && (strncmp(sect->sectname(), sectName, 16) == 0) &&
                    (strncmp(sect->segname(), segName, 16) == 0))
                    return true;
            }
        }
        // A command of size 0 would be read again and again; it ends the walk.
        if (cmd->cmdsize() == 0)
            throwf("malformed mach-o file, load command #%d is outside size of load commands", i);
        offset = cmdEnd;
    }
    return false;
}

} // namespace

template <typename A>
bool Parser<A>::hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return hasSectionWithContent<A>(fileContent, fileLength, segmentCommand(), "__DATA", "__objc_catlist");
}

template <typename A>
bool Parser<A>::hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return false;
}

template <>
bool Parser<x86>::hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    return hasSectionWithContent<x86>(fileContent, fileLength, segmentCommand(), "__OBJC", "__category");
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
      _overlappingSymbols(false), _convertUnwindInfo(convertUnwindInfo), _atomsLimit(NULL) {}

template <typename A>
File<A>* Parser<A>::parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                          ka::File::Ordinal ordinal, const ParserOptions& opts) {
    Parser<A> parser(fileContent, fileLength, path, modTime, ordinal, opts.convertUnwindInfo);
    return parser.parse(opts);
}

template <typename A>
File<A>* Parser<A>::parse(const ParserOptions& opts) {
    // 1. The file.
    _file.reset(new File<A>(_path, _modTime, _fileContent, _ordinal));

    // 2. The -t log.
    if (opts.logAllFiles)
        std::printf("%s\n", _path);

    // 3. Load commands.
    if (!parseLoadCommands())
        return _file.release();

    // 4. Section order.
    std::vector<uint32_t> sectionOrder(_machOSectionsCount);
    for (uint32_t i = 0; i < _machOSectionsCount; ++i)
        sectionOrder[i] = i;
    std::sort(sectionOrder.begin(), sectionOrder.end(),
              [this](uint32_t l, uint32_t r) { return sectionIndexLess(l, r); });
    // Sections may not overlap at all: a section that starts inside the one
    // before it would hand its labels to that section.
    for (uint32_t i = 1; i < _machOSectionsCount; ++i) {
        const macho_section<P>* prev = machOSectionFromSectionIndex(sectionOrder[i - 1]);
        const macho_section<P>* cur = machOSectionFromSectionIndex(sectionOrder[i]);
        if ((prev->size() != 0) && (cur->size() != 0) && (uint64_t(prev->addr()) + prev->size() > cur->addr()))
            throw "overlapping sections";
    }
    _sectionOrderPosition.assign(_machOSectionsCount + 1, ~0U);
    for (uint32_t i = 0; i < _machOSectionsCount; ++i)
        _sectionOrderPosition[sectionOrder[i] + 1] = i;

    // 5. Census.
    prescanSymbolTable();

    // 6. Sorted labels.
    std::vector<uint32_t> sortedSymbolIndexes(_symbolsInSections);
    makeSortedSymbolsArray(sortedSymbolIndexes.data(), sectionOrder.data());

    // 7. Sections.
    makeSections();

    // 8. Compact unwind entries.
    uint32_t countOfCUs = 0;
    if (_compactUnwindSection != NULL)
        countOfCUs = _compactUnwindSection->count();
    std::vector<typename CUSection<A>::Info> cuInfos(countOfCUs);
    if (countOfCUs != 0)
        _compactUnwindSection->parse(*this, countOfCUs, cuInfos.data());

    // 9. Call-frame records, and the unwind starts that cut atoms.
    uint32_t countOfCFIs = 0;
    if (_EHFrameSection != NULL)
        countOfCFIs = _EHFrameSection->cfiCount();
    std::vector<typename CFISection<A>::CFI_Atom_Info> cfiInfos(countOfCFIs);
    std::vector<pint_t> cfiStarts;
    if (countOfCFIs != 0) {
        _EHFrameSection->withScratch(
            [&](uint8_t* scratch) { _EHFrameSection->cfiParse(*this, scratch, cfiInfos.data(), countOfCFIs); });
        cfiStarts.reserve(2 * countOfCFIs);
        for (const typename CFISection<A>::CFI_Atom_Info& info : cfiInfos) {
            if (info.isCIE)
                continue;
            if (info.function.targetAddress != pint_t(~pint_t(0)))
                cfiStarts.push_back(info.function.targetAddress);
            if (info.lsda.targetAddress != pint_t(~pint_t(0)))
                cfiStarts.push_back(info.lsda.targetAddress);
        }
        std::sort(cfiStarts.begin(), cfiStarts.end());
        for (size_t i = 1; i < cfiStarts.size(); ++i) {
            if (cfiStarts[i] == cfiStarts[i - 1])
                throwf("malformed __eh_frame section: two functions or LSDAs start at address 0x%llX",
                       (unsigned long long)cfiStarts[i]);
        }
    }
    InfoArrays infoArrays(cfiInfos.data(), countOfCFIs, cuInfos.data(), countOfCUs);

    // 10. Atoms.
    makeAtoms(infoArrays, cfiStarts.data(), uint32_t(cfiStarts.size()), sortedSymbolIndexes.data());

    // 11. Fixups.
    _allFixups.reserve(uint64_t(_file->_atomsArrayCount) * 5);
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i)
        _file->_sectionsArray[i]->makeFixups(*this, infoArrays);
    sliceFixups();

    // 12. Unwind ranges.
    buildUnwindInfos(infoArrays);

    // 13. Debug information.
    parseDebugInfo();

    return _file.release();
}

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
            if (total > 0xFFFFFFFFULL / sizeof(Atom<A>))
                throw "malformed .o file, too many atoms";
            computedAtomCount = uint32_t(total);
        }
    }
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
    if (_file->_atomsArrayCount != computedAtomCount)
        throwf("malformed .o file, %u atoms made where %u were counted", _file->_atomsArrayCount, computedAtomCount);
}

template <typename A>
Atom<A>* Parser<A>::atomSlot(Atom<A>* p) {
    if (p >= _atomsLimit)
        throw "malformed .o file, more atoms made than were counted";
    return p;
}

template <typename A>
void Parser<A>::sliceFixups() {
    // Counts to starts by running sum, then each fixup to its atom's slice,
    // keeping creation order within an atom.
    uint64_t fixupOffset = 0;
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        atom->_fixupsStartIndex = uint32_t(fixupOffset);
        fixupOffset += atom->_fixupsCount;
        atom->_fixupsCount = 0;
    }
    KA_ASSERT(fixupOffset == _allFixups.size());
    _file->_fixups.resize(fixupOffset);
    for (const FixupInAtom& fia : _allFixups) {
        _file->_fixups[uint64_t(fia.atom->_fixupsStartIndex) + fia.atom->_fixupsCount] = fia.fixup;
        fia.atom->_fixupsCount = fia.atom->_fixupsCount + 1;
    }
    std::vector<FixupInAtom>().swap(_allFixups);
}

// The unwind ranges of the atoms come from the call-frame records and the
// compact-unwind entries.
template <typename A>
void Parser<A>::buildUnwindInfos(const InfoArrays& arrays) {
    makeUnwindRanges(*this, arrays);
}

//
// Debug information: the first DWARF compile unit and its line table, or the
// stabs of the symbol table.
//

namespace {

// DWARF constants the compile-unit reader uses.
constexpr uint64_t kDwTagCompileUnit = 0x11;
constexpr uint64_t kDwAtName = 0x03;
constexpr uint64_t kDwAtStmtList = 0x10;
constexpr uint64_t kDwAtCompDir = 0x1b;
enum : uint64_t {
    kDwFormAddr = 0x01,
    kDwFormBlock2 = 0x03,
    kDwFormBlock4 = 0x04,
    kDwFormData2 = 0x05,
    kDwFormData4 = 0x06,
    kDwFormData8 = 0x07,
    kDwFormString = 0x08,
    kDwFormBlock = 0x09,
    kDwFormBlock1 = 0x0a,
    kDwFormData1 = 0x0b,
    kDwFormFlag = 0x0c,
    kDwFormSdata = 0x0d,
    kDwFormStrp = 0x0e,
    kDwFormUdata = 0x0f,
    kDwFormRefAddr = 0x10,
    kDwFormRef1 = 0x11,
    kDwFormRef2 = 0x12,
    kDwFormRef4 = 0x13,
    kDwFormRef8 = 0x14,
    kDwFormRefUdata = 0x15,
    kDwFormIndirect = 0x16,
};

// Decodes one ULEB128 number within [p, end); false when it runs into the
// end or needs more than 64 bits.
bool readULEB128(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    return leb128::decodeULEB128(p, end, value) == leb128::Status::ok;
}

// Moves past one LEB128 number, stopping at the end.
void skipLEB128(const uint8_t*& p, const uint8_t* end) {
    while (p < end) {
        if ((*p++ & 0x80) == 0)
            return;
    }
}

} // namespace

// The bytes of a recorded DWARF section; a section without file content has none.
template <typename P>
static uint64_t dwarfSectionSize(const macho_section<P>* sect) {
    if (sect == NULL || isZeroFillType(sect->flags() & SECTION_TYPE))
        return 0;
    return sect->size();
}

template <typename A>
Atom<A>* Parser<A>::atomAtAddressOrNull(uint64_t addr, bool skipStubs) {
    if (addr > uint64_t(pint_t(~pint_t(0))))
        return NULL;
    try {
        return skipStubs ? findAtomByAddressOrNullIfStub(pint_t(addr)) : findAtomByAddress(pint_t(addr));
    }
    catch (const char*) {
        return NULL;
    }
}

template <typename A>
Atom<A>* Parser<A>::atomNamed(const char* name) {
    if (_atomsByName.empty()) {
        _atomsByName.reserve(_file->_atomsArrayCount);
        for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
            Atom<A>* atom = _file->atom(i);
            if (atom->name() != NULL)
                _atomsByName.emplace(std::string_view(atom->name()), atom);
        }
    }
    auto it = _atomsByName.find(std::string_view(name));
    return (it == _atomsByName.end()) ? NULL : it->second;
}

template <typename A>
void Parser<A>::parseDebugInfo() {
    File<A>& file = *_file;
    // 1. No compile unit: the symbol table may carry stabs.
    if (file._dwarfDebugInfoSect == NULL) {
        parseStabs();
        return;
    }
    // 2. An empty compile-unit section.
    if (dwarfSectionSize(file._dwarfDebugInfoSect) == 0)
        return;

    // 3. The compile unit.
    const char* name = NULL;
    const char* compDir = NULL;
    uint64_t stmtList = ~uint64_t(0);
    if (!read_comp_unit(&name, &compDir, &stmtList)) {
        file._dwarfTranslationUnitPath = NULL;
        warning("can't parse dwarf compilation unit info in %s", _path);
        file._debugInfoKind = ka::relocatable::File::debugInfoNone;
        return;
    }

    // 4. The translation unit's source path.
    if (name == NULL) {
        file._dwarfTranslationUnitPath = NULL;
    }
    else if (name[0] == '/' || compDir == NULL) {
        file._dwarfTranslationUnitPath = name;
    }
    else {
        const std::string joined = std::string(compDir) + "/" + name;
        file._dwarfTranslationUnitPath = file.makeName("", joined.data(), joined.size());
    }

    // 5. and 6. Line rows, sliced per atom.
    parseLineRows(stmtList);
}

template <typename A>
void Parser<A>::parseLineRows(uint64_t stmtList) {
    File<A>& file = *_file;
    struct AtomAndLineInfo {
        Atom<A>* atom;
        ka::Atom::LineInfo info;
    };
    std::vector<AtomAndLineInfo> entries;
    entries.reserve(64);

    const uint64_t lineSize = dwarfSectionSize(file._dwarfDebugLineSect);
    if ((file._debugInfoKind == ka::relocatable::File::debugInfoDwarf) && (lineSize != 0) &&
        (stmtList != ~uint64_t(0)) && (stmtList < lineSize)) {
        const uint8_t* lineBytes = _fileContent + file._dwarfDebugLineSect->offset();
        std::unique_ptr<line_reader, void (*)(line_reader*)> lines(
            line_open(lineBytes + stmtList, lineSize - stmtList, 1), line_free);
        if (lines) {
            std::unordered_map<uint64_t, const char*> fileNames;
            Atom<A>* curAtom = NULL;
            uint64_t curAtomAddress = 0;
            uint64_t curAtomSize = 0;
            line_row row;
            while (line_next(lines.get(), &row, line_stop_address)) {
                const uint64_t pc = row.address;
                const bool endSeq = (row.end_sequence != 0);
                uint64_t offset = 0;
                if ((curAtom != NULL) && (((curAtomAddress <= pc) && (pc < curAtomAddress + curAtomSize)) ||
                                          (endSeq && (pc == curAtomAddress + curAtomSize)))) {
                    offset = pc - curAtomAddress;
                }
                else {
                    bool placed = false;
                    if (curAtom == NULL) {
                        if ((pc == 0) && endSeq && (row.file == 1))
                            continue;
                        if (endSeq) {
                            Atom<A>* atZero = atomAtAddressOrNull(0);
                            if ((atZero != NULL) && (atZero->_objAddress == 0) && (atZero->_size == pc)) {
                                curAtom = atZero;
                                curAtomAddress = 0;
                                curAtomSize = atZero->_size;
                                offset = pc;
                                placed = true;
                            }
                        }
                    }
                    if (!placed) {
                        Atom<A>* found = atomAtAddressOrNull(pc);
                        if (found == NULL)
                            break;
                        curAtom = found;
                        if (endSeq && (curAtomAddress + curAtomSize < pc)) {
                            // A sequence that ends past its last atom ends at the
                            // atom that follows the previous range.
                            Atom<A>* next = atomAtAddressOrNull(curAtomAddress + curAtomSize, true);
                            if (next == NULL)
                                continue;
                            if (uint64_t(next->_objAddress) + next->_size >= pc)
                                curAtom = next;
                        }
                        curAtomAddress = curAtom->_objAddress;
                        curAtomSize = curAtom->_size;
                        if (pc < curAtomAddress)
                            break;
                        offset = pc - curAtomAddress;
                    }
                }

                // Record the row.
                const char* fileName = NULL;
                auto known = fileNames.find(row.file);
                if (known != fileNames.end()) {
                    fileName = known->second;
                }
                else {
                    char* path = line_file(lines.get(), row.file);
                    if (path != NULL) {
                        fileName = file.makeName("", path, std::strlen(path));
                        std::free(path);
                    }
                    fileNames.emplace(row.file, fileName);
                }
                if (curAtom->roomForMoreLineInfoCount()) {
                    AtomAndLineInfo entry;
                    entry.atom = curAtom;
                    entry.info.fileName = fileName;
                    entry.info.atomOffset = uint32_t(offset);
                    entry.info.lineNumber = uint32_t(row.line);
                    entries.push_back(entry);
                    curAtom->incrementLineInfoCount();
                }
                if (endSeq)
                    curAtom = NULL;
            }
        }
    }

    // Slices: a running sum of the counts, then each row to its atom's slice
    // in collection order.
    uint64_t liOffset = 0;
    for (uint32_t i = 0; i < file._atomsArrayCount; ++i) {
        Atom<A>* atom = file.atom(i);
        atom->_lineInfoStartIndex = uint32_t(liOffset);
        liOffset += atom->_lineInfoCount;
        atom->_lineInfoCount = 0;
    }
    KA_ASSERT(liOffset == entries.size());
    file._lineInfos.resize(liOffset);
    for (const AtomAndLineInfo& entry : entries) {
        file._lineInfos[uint64_t(entry.atom->_lineInfoStartIndex) + entry.atom->_lineInfoCount] = entry.info;
        entry.atom->incrementLineInfoCount();
    }
}

template <typename A>
bool Parser<A>::read_comp_unit(const char** name, const char** compDir, uint64_t* stmtList) {
    *name = NULL;
    *compDir = NULL;
    *stmtList = ~uint64_t(0);
    const File<A>& file = *_file;

    // 1. Both sections, and room for a unit header.
    if ((file._dwarfDebugInfoSect == NULL) || (file._dwarfDebugAbbrevSect == NULL))
        return false;
    const uint64_t infoSize = dwarfSectionSize(file._dwarfDebugInfoSect);
    const uint64_t abbrevSize = dwarfSectionSize(file._dwarfDebugAbbrevSect);
    if (infoSize < 12)
        return false;
    const uint8_t* const info = _fileContent + file._dwarfDebugInfoSect->offset();
    const uint8_t* const abbrevBytes = _fileContent + file._dwarfDebugAbbrevSect->offset();

    // 2. Unit length.
    uint64_t unitLength = E::get32(info);
    const uint8_t* p = info + 4;
    bool dwarf64 = false;
    if (unitLength == 0xffffffff) {
        unitLength = E::get64(info + 4);
        p = info + 12;
        dwarf64 = true;
    }
    else if (unitLength > 0xffffff00) {
        return false;
    }
    const uint64_t lengthFieldSize = uint64_t(p - info);
    if (unitLength > infoSize - lengthFieldSize)
        return false;
    if (unitLength <= (dwarf64 ? 23u : 11u))
        return false;
    const uint8_t* const end = p + unitLength;

    // 3. Version.
    const uint16_t version = E::get16(p);
    p += 2;
    if ((version != 2) && (version != 3))
        return false;

    // 4. Abbreviations and address size.
    uint64_t abbrevOffset;
    if (dwarf64) {
        abbrevOffset = E::get64(p);
        p += 8;
    }
    else {
        abbrevOffset = E::get32(p);
        p += 4;
    }
    if (abbrevOffset > abbrevSize)
        return false;
    const uint8_t addressSize = *p++;

    // 5. The first entry's abbreviation code.
    uint64_t entryCode;
    if (!readULEB128(p, end, entryCode))
        return false;

    // 6. Its declaration.
    const uint8_t* a = abbrevBytes + abbrevOffset;
    const uint8_t* const abbrevEnd = abbrevBytes + abbrevSize;
    uint64_t tag = 0;
    for (;;) {
        uint64_t code;
        if (!readULEB128(a, abbrevEnd, code) || !readULEB128(a, abbrevEnd, tag))
            return false;
        if (a >= abbrevEnd)
            return false;
        ++a; // children
        if (code == entryCode)
            break;
        for (;;) {
            uint64_t attr, form;
            if (!readULEB128(a, abbrevEnd, attr) || !readULEB128(a, abbrevEnd, form))
                return false;
            if (attr == 0)
                break;
        }
    }
    if (tag != kDwTagCompileUnit)
        return false;

    // 7. Its attributes.
    for (;;) {
        uint64_t attr, form;
        if (!readULEB128(a, abbrevEnd, attr) || !readULEB128(a, abbrevEnd, form))
            return false;
        if (attr == 0)
            return true;
        if (form == kDwFormIndirect) {
            if (!readULEB128(p, end, form))
                return false;
        }
        switch (attr) {
        case kDwAtName:
            *name = getDwarfString(form, p, end);
            break;
        case kDwAtCompDir:
            *compDir = getDwarfString(form, p, end);
            break;
        case kDwAtStmtList:
            if ((form == kDwFormData4) && (end - p >= 4))
                *stmtList = E::get32(p);
            else if ((form == kDwFormData8) && (end - p >= 8))
                *stmtList = E::get64(p);
            break;
        default:
            break;
        }
        if (!skip_form(p, end, form, addressSize, dwarf64))
            return false;
    }
}

template <typename A>
bool Parser<A>::skip_form(const uint8_t*& offset, const uint8_t* end, uint64_t form, uint8_t addressSize,
                          bool dwarf64) {
    (void)dwarf64; // 4-byte section offsets in both formats
    const uint64_t remaining = uint64_t(end - offset);
    uint64_t sz;
    switch (form) {
    case kDwFormAddr:
        sz = addressSize;
        break;
    case kDwFormBlock2:
        if (remaining < 2)
            return false;
        sz = 2 + uint64_t(E::get16(offset));
        break;
    case kDwFormBlock4:
        if (remaining < 4)
            return false;
        sz = 4 + uint64_t(E::get32(offset));
        break;
    case kDwFormData2:
    case kDwFormRef2:
        sz = 2;
        break;
    case kDwFormData4:
    case kDwFormStrp:
    case kDwFormRefAddr:
    case kDwFormRef4:
        sz = 4;
        break;
    case kDwFormData8:
    case kDwFormRef8:
        sz = 8;
        break;
    case kDwFormString: {
        const void* nul = std::memchr(offset, 0, size_t(remaining));
        if (nul == NULL)
            return false;
        sz = uint64_t(static_cast<const uint8_t*>(nul) - offset) + 1;
        break;
    }
    case kDwFormBlock: {
        const uint8_t* q = offset;
        uint64_t length;
        if (!readULEB128(q, end, length))
            return false;
        sz = uint64_t(q - offset);
        if (length > remaining - sz)
            return false;
        sz += length;
        break;
    }
    case kDwFormBlock1:
        if (remaining < 1)
            return false;
        sz = 1 + uint64_t(*offset);
        break;
    case kDwFormData1:
    case kDwFormFlag:
    case kDwFormRef1:
        sz = 1;
        break;
    case kDwFormSdata:
    case kDwFormUdata:
    case kDwFormRefUdata:
        skipLEB128(offset, end);
        return true;
    default:
        return false;
    }
    if (sz > remaining)
        return false;
    offset += sz;
    return true;
}

template <typename A>
const char* Parser<A>::getDwarfString(uint64_t form, const uint8_t* p, const uint8_t* end) {
    if (form == kDwFormString) {
        // An unterminated string makes skip_form fail the compile unit.
        if (std::memchr(p, 0, size_t(end - p)) == NULL)
            return NULL;
        return reinterpret_cast<const char*>(p);
    }
    if (form == kDwFormStrp) {
        if (end - p < 4)
            return NULL; // skip_form fails the compile unit
        const uint32_t offset = E::get32(p);
        // The string must start and end inside "__debug_str"; an object
        // without that section has no string to point at.
        const macho_section<P>* strSect = _file->_dwarfDebugStringSect;
        const uint64_t strSize = dwarfSectionSize(strSect);
        if (offset < strSize) {
            const char* str = reinterpret_cast<const char*>(_fileContent + strSect->offset()) + offset;
            if (std::memchr(str, 0, size_t(strSize - offset)) != NULL)
                return str;
        }
        warning("unknown dwarf DW_FORM_strp (offset=0x%08X) is too big in %s\n", offset, _path);
        return NULL;
    }
    warning("unknown dwarf string encoding (form=%lld) in %s\n", (long long)form, _path);
    return NULL;
}

template <typename A>
bool Parser<A>::isConstFunStabs(const char* stabStr) {
    if (stabStr == NULL || stabStr[0] == '+' || stabStr[0] == '-')
        return false;
    const char* colon = std::strchr(stabStr, ':');
    return (colon != NULL) && (colon[1] == 'c') && (colon[2] == '=');
}

template <typename A>
void Parser<A>::parseStabs() {
    enum { start, inBeginEnd, inFun } state = start;
    File<A>& file = *_file;
    Atom<A>* currentAtom = NULL;
    uint64_t currentFunctionAddress = 0;

    for (uint32_t symbolIndex = 0; symbolIndex < _symbolCount; ++symbolIndex) {
        const macho_nlist<P>& sym = _symbols[symbolIndex];
        const uint8_t type = sym.n_type();
        if ((type & N_STAB) == 0)
            continue;
        file._debugInfoKind =
            _hasUUID ? ka::relocatable::File::debugInfoStabsUUID : ka::relocatable::File::debugInfoStabs;
        const char* symString = (sym.n_strx() != 0) ? nameFromSymbol(sym) : NULL;
        const uint64_t value = sym.n_value();
        ka::relocatable::File::Stab stab;
        stab.atom = NULL;
        stab.type = type;
        stab.other = sym.n_sect();
        stab.desc = sym.n_desc();
        stab.value = uint32_t(value);
        stab.string = NULL;
        bool useStab = true;

        // An N_FUN that opens a function (outside, or the next function).
        auto openFunction = [&]() {
            currentFunctionAddress = value;
            currentAtom = atomAtAddressOrNull(value);
            if (currentAtom != NULL) {
                stab.atom = currentAtom;
                stab.string = symString;
            }
            else {
                warning("can't find atom for stabs FUN at %08llX in %s", (unsigned long long)value, _path);
            }
        };

        switch (state) {
        case start:
            switch (type) {
            case N_SLINE:
            case N_OPT:
            case N_RSYM:
            case N_BINCL:
            case N_OSO:
            case N_LSYM:
            case N_PSYM:
            case N_EINCL:
            case N_SO:
            case N_SOL:
            case N_EXCL:
                stab.string = symString;
                break;
            case N_BNSYM:
                state = inBeginEnd;
                [[fallthrough]];
            case N_STSYM:
            case N_LCSYM:
                currentFunctionAddress = value;
                currentAtom = atomAtAddressOrNull(value);
                if (currentAtom != NULL) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else {
                    std::fprintf(stderr, "can't find atom for stabs BNSYM at %08llX in %s",
                                 (unsigned long long)value, _path);
                }
                break;
            case N_FUN:
                if (isConstFunStabs(symString)) {
                    stab.string = symString;
                }
                else {
                    openFunction();
                    state = inFun;
                }
                break;
            case N_GSYM: {
                // A global without a name has nothing to be looked up by.
                if (symString == NULL) {
                    currentAtom = NULL;
                    useStab = false;
                    break;
                }
                const char* colon = std::strchr(symString, ':');
                if (colon != NULL) {
                    const std::string atomName = "_" + std::string(symString, size_t(colon - symString));
                    currentAtom = atomNamed(atomName.c_str());
                }
                else {
                    currentAtom = atomNamed(symString);
                }
                if (currentAtom != NULL) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else {
                    useStab = false;
                    if (std::strncmp(symString, "__dtrace_probe$", 15) != 0)
                        warning("can't find atom for N_GSYM stabs %s in %s", symString, _path);
                }
                break;
            }
            default:
                warning("unknown stabs type 0x%X in %s", type, _path);
                break;
            }
            break;
        case inBeginEnd:
            stab.atom = currentAtom;
            switch (type) {
            case N_SLINE:
            case N_LBRAC:
            case N_RBRAC:
                stab.value = uint32_t(value - currentFunctionAddress);
                stab.string = symString;
                break;
            case N_STSYM:
            case N_LCSYM: {
                Atom<A>* atom = atomAtAddressOrNull(value);
                if (atom != NULL) {
                    stab.atom = atom;
                    stab.string = symString;
                }
                else {
                    warning("can't find atom for stabs 0x%X at %08llX in %s", type, (unsigned long long)value,
                            _path);
                }
                break;
            }
            case N_ENSYM:
                currentAtom = NULL;
                state = start;
                break;
            default:
                stab.string = symString;
                break;
            }
            break;
        case inFun:
            switch (type) {
            case N_SO:
                stab.string = symString;
                state = start;
                break;
            case N_FUN:
                if (isConstFunStabs(symString)) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else if (sym.n_sect() != 0) {
                    openFunction();
                }
                else {
                    stab.atom = currentAtom;
                    stab.string = symString;
                    currentAtom = NULL;
                    state = start;
                }
                break;
            case N_SLINE:
            case N_LBRAC:
            case N_RBRAC:
                stab.value = uint32_t(value - currentFunctionAddress);
                stab.atom = currentAtom;
                break;
            default:
                stab.atom = currentAtom;
                stab.string = symString;
                break;
            }
            break;
        }
        if (useStab)
            file._stabs.push_back(stab);
    }
}

template <typename A>
bool Parser<A>::parseLoadCommands() {
    const uint64_t headerSize = sizeof(macho_header<P>);
    if (_fileLength < headerSize)
        throw "load command #0 extends beyond the end of the file";
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(_fileContent);

    // 1. Header flags.
    _file->_canScatterAtoms = (header->flags() & MH_SUBSECTIONS_VIA_SYMBOLS) != 0;
    _file->_cpuSubType = header->cpusubtype();

    // 2. No load commands.
    const uint32_t cmdCount = header->ncmds();
    if (cmdCount == 0)
        return false;

    // 3, 4. Walk the commands; each is inside the command area and the file
    // before anything of it is read.
    const uint64_t endOfLoadCommands = headerSize + uint64_t(header->sizeofcmds());
    const macho_segment_command<P>* segment = NULL;
    uint32_t segmentCmdIndex = 0;
    uint64_t offset = headerSize;
    for (uint32_t i = 0; i < cmdCount; ++i) {
        if (offset + sizeof(macho_load_command<P>) > endOfLoadCommands)
            throwf("load command #%d extends beyond the end of the load commands", i);
        if (offset + sizeof(macho_load_command<P>) > _fileLength)
            throwf("load command #%d extends beyond the end of the file", i);
        const macho_load_command<P>* cmd = reinterpret_cast<const macho_load_command<P>*>(_fileContent + offset);
        const uint32_t size = cmd->cmdsize();
        if ((size & loadCommandSizeMask()) != 0)
            throwf("load command #%d has a unaligned size", i);
        const uint64_t endOfCmd = offset + size;
        if (endOfCmd > endOfLoadCommands)
            throwf("load command #%d extends beyond the end of the load commands", i);
        if (endOfCmd > _fileLength)
            throwf("load command #%d extends beyond the end of the file", i);
        // A command too small for its own prefix, or for the record it holds.
        uint64_t needed = sizeof(macho_load_command<P>);
        switch (cmd->cmd()) {
        case LC_SYMTAB:
            needed = sizeof(macho_symtab_command<P>);
            break;
        case LC_DYSYMTAB:
            needed = sizeof(macho_dysymtab_command<P>);
            break;
        case LC_DATA_IN_CODE:
            needed = sizeof(macho_linkedit_data_command<P>);
            break;
        default:
            if (cmd->cmd() == segmentCommand()) {
                needed = sizeof(macho_segment_command<P>);
                if (size >= needed) {
                    const macho_segment_command<P>* seg = reinterpret_cast<const macho_segment_command<P>*>(cmd);
                    needed += uint64_t(seg->nsects()) * sizeof(macho_section<P>);
                }
            }
            break;
        }
        if (size < needed)
            throwf("load command #%d extends beyond the end of the load commands", i);

        switch (cmd->cmd()) {
        case LC_SYMTAB: {
            const macho_symtab_command<P>* symtab = reinterpret_cast<const macho_symtab_command<P>*>(cmd);
            if (uint64_t(symtab->symoff()) + uint64_t(symtab->nsyms()) * sizeof(macho_nlist<P>) > _fileLength)
                throw "mach-o symbol table extends beyond end of file";
            if (uint64_t(symtab->stroff()) + uint64_t(symtab->strsize()) > _fileLength)
                throw "mach-o string pool extends beyond end of file";
            _symbols = reinterpret_cast<const macho_nlist<P>*>(_fileContent + symtab->symoff());
            _symbolCount = symtab->nsyms();
            _strings = reinterpret_cast<const char*>(_fileContent + symtab->stroff());
            _stringsSize = symtab->strsize();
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
                segment = reinterpret_cast<const macho_segment_command<P>*>(cmd);
                segmentCmdIndex = i;
            }
            break;
        }
        offset = endOfCmd;
    }

    // The undefined range lies inside the symbol table.
    if ((_undefinedStartIndex > _undefinedEndIndex) || (_undefinedEndIndex > _symbolCount))
        throw "symbol index out of range";

    // 5. The segment.
    if (segment == NULL)
        throw "missing LC_SEGMENT";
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
        if (uint64_t(sect->addr()) + sect->size() > addressLimit)
            throwf("section %.16s,%.16s extends beyond the end of the address space", sect->segname(),
                   sect->sectname());
        if (!isZeroFillType(sect->flags() & SECTION_TYPE) &&
            (uint64_t(sect->offset()) + sect->size() > _fileLength))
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
    if (left == right)
        return false;
    throw "overlapping sections";
}

//
// Parser: symbols
//

template <typename A>
const macho_nlist<typename A::P>& Parser<A>::symbolFromIndex(uint32_t index) {
    if (index >= _symbolCount)
        throw "symbol index out of range";
    return _symbols[index];
}

template <typename A>
bool Parser<A>::isLabel(const macho_nlist<P>& sym) {
    return ((sym.n_type() & N_STAB) == 0) && ((sym.n_type() & N_TYPE) == N_SECT) &&
           (nameFromSymbol(sym)[0] != 'L');
}

template <typename A>
bool Parser<A>::isTentativeDefinition(const macho_nlist<P>& sym) {
    return ((sym.n_type() & N_STAB) == 0) && ((sym.n_type() & N_TYPE) == N_UNDF) && (sym.n_value() != 0);
}

template <typename A>
bool Parser<A>::isAbsoluteAtomSymbol(const macho_nlist<P>& sym) {
    if (((sym.n_type() & N_STAB) != 0) || ((sym.n_type() & N_TYPE) != N_ABS))
        return false;
    const char* symName = nameFromSymbol(sym);
    return !startsWith(symName, ".objc_class_name_") && !startsWith(symName, ".objc_category_name_") &&
           !endsWith(symName, ".eh");
}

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
            if (startsWith(symName, ".objc_class_name_"))
                _hasObjC1 = true;
            else if (isAbsoluteAtomSymbol(sym))
                ++_absoluteSymbolCount;
            break;
        case N_SECT:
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

    std::sort(array, &array[_symbolsInSections],
              [this](uint32_t l, uint32_t r) { return symbolIndexCompare(l, r) < 0; });

    _overlappingSymbols = false;
    for (uint32_t i = 1; i < _symbolsInSections; ++i) {
        if (_symbols[array[i - 1]].n_value() == _symbols[array[i]].n_value()) {
            _overlappingSymbols = true;
            break;
        }
    }
}

template <typename A>
int Parser<A>::symbolIndexCompare(uint32_t left, uint32_t right) {
    const macho_nlist<P>& leftSym = _symbols[left];
    const macho_nlist<P>& rightSym = _symbols[right];
    // 1. Address.
    if (leftSym.n_value() != rightSym.n_value())
        return (leftSym.n_value() < rightSym.n_value()) ? -1 : 1;
    // 2. Section order.
    if (leftSym.n_sect() != rightSym.n_sect()) {
        const uint32_t leftPos = _sectionOrderPosition[leftSym.n_sect()];
        const uint32_t rightPos = _sectionOrderPosition[rightSym.n_sect()];
        if (leftPos != rightPos)
            return (leftPos < rightPos) ? -1 : 1;
    }
    // 3. "ltmp" labels first.
    const char* leftName = nameFromSymbol(leftSym);
    const char* rightName = nameFromSymbol(rightSym);
    const bool leftIsTmp = startsWith(leftName, "ltmp");
    const bool rightIsTmp = startsWith(rightName, "ltmp");
    if (leftIsTmp != rightIsTmp)
        return leftIsTmp ? -1 : 1;
    // 4. Local before external.
    const bool leftIsExt = (leftSym.n_type() & N_EXT) != 0;
    const bool rightIsExt = (rightSym.n_type() & N_EXT) != 0;
    if (leftIsExt != rightIsExt)
        return leftIsExt ? 1 : -1;
    // 5. Names in descending order, then table order.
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
    throw "definitionFromSymbol() bad symbol";
}

//
// Parser: sections
//

template <typename A>
void Parser<A>::readObjCImageInfo(const macho_section<P>* sect) {
    const char* segName = sect->segname();
    const char* sectName = sect->sectname();
    const uint8_t* content = _fileContent + sect->offset();
    if ((sect->size() < 8) || (E::get32(content) != 0)) {
        warning("can't parse %.16s/%.16s section in %s", segName, sectName, _path);
        return;
    }
    const uint32_t flags = E::get32(content + 4);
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

template <typename A>
void Parser<A>::makeSections() {
    // 1. A class for every section record, in file order.
    std::vector<MachOSectionAndSectionClass> machOSects;
    machOSects.reserve(_machOSectionsCount + 2);
    for (uint32_t i = 0; i < _machOSectionsCount; ++i) {
        const macho_section<P>* sect = &_sectionsStart[i];
        const char* segName = sect->segname();
        const char* sectName = sect->sectname();
        const uint32_t sectionType = sect->flags() & SECTION_TYPE;
        if ((sect->flags() & S_ATTR_DEBUG) && nameIs(segName, "__DWARF")) {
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
        case S_LAZY_SYMBOL_POINTERS:
            sectionClass = sectionTypeIgnore;
            break;
        case S_SYMBOL_STUBS:
            // Stubs make no atoms, but calls into them are resolved through
            // the first stub section's slots.
            if (sect->reserved2() == 0)
                throwf("malformed .o file, symbol stub section %.16s,%.16s has a stub size of 0", segName, sectName);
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
            // By name.
            if (nameIs(segName, "__TEXT") && nameIs(sectName, "__eh_frame"))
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

    // 2. Address order.
    std::sort(machOSects.begin(), machOSects.end(),
              [](const MachOSectionAndSectionClass& l, const MachOSectionAndSectionClass& r) {
                  return l.sect->addr() < r.sect->addr();
              });

    // 3. The synthetic sections after every real one.
    if (_tentativeDefinitionCount != 0)
        machOSects.push_back({NULL, sectionTypeTentativeDefinitions});
    if (_absoluteSymbolCount != 0)
        machOSects.push_back({NULL, sectionTypeAbsoluteSymbols});

    // 4. One block: the section list, the section objects and the copies of
    // 16-character names.
    const uint32_t count = uint32_t(machOSects.size());
    const size_t slot = (sectionObjectSize<A>() + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const size_t listSize = (count * sizeof(Section<A>*) + alignof(std::max_align_t) - 1) &
                            ~(alignof(std::max_align_t) - 1);
    uint8_t* block = static_cast<uint8_t*>(::operator new(listSize + count * (slot + 34)));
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
        _file->_sectionsArray[_file->_sectionsArrayCount++] = section;
    }
}

//
// Parser: lookups
//

template <typename A>
Section<A>* Parser<A>::sectionForNum(unsigned int num) {
    if ((num != 0) && (num <= _machOSectionsCount)) {
        const macho_section<P>* record = &_sectionsStart[num - 1];
        for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
            Section<A>* sect = _file->_sectionsArray[i];
            if (sect->machoSection() == record)
                return sect;
        }
    }
    throwf("sectionForNum(%u) section number not for any section", num);
}

template <typename A>
Section<A>* Parser<A>::sectionForAddress(pint_t addr) {
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
        const macho_section<P>* sect = _file->_sectionsArray[i]->machoSection();
        if ((sect != NULL) && (sect->addr() <= addr) && (uint64_t(addr) < uint64_t(sect->addr()) + sect->size()))
            return _file->_sectionsArray[i];
    }
    // A zero-size section at exactly the address.
    for (uint32_t i = 0; i < _file->_sectionsArrayCount; ++i) {
        const macho_section<P>* sect = _file->_sectionsArray[i]->machoSection();
        if ((sect != NULL) && (sect->size() == 0) && (sect->addr() == addr))
            return _file->_sectionsArray[i];
    }
    throwf("sectionForAddress(0x%llX) address not in any section", (unsigned long long)addr);
}

template <typename A>
Atom<A>* Parser<A>::findAtomByAddress(pint_t addr) {
    return sectionForAddress(addr)->findAtomByAddress(addr);
}

template <typename A>
Atom<A>* Parser<A>::findAtomByAddressOrNullIfStub(pint_t addr) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size()))
        return NULL;
    return findAtomByAddress(addr);
}

template <typename A>
Atom<A>* Parser<A>::findAtomByAddressOrLocalTargetOfStub(pint_t addr, uint32_t* offsetInAtom) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size())) {
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        if ((sym.n_desc() & N_WEAK_DEF) && (sym.n_type() & N_EXT) && !(sym.n_type() & N_PEXT) &&
            (nameFromSymbol(sym)[0] != 'l'))
            throwf("malformed .o file, stub at address 0x%llX leads to global weak definition %s",
                   (unsigned long long)addr, nameFromSymbol(sym));
        Atom<A>* target = findAtomByName(nameFromSymbol(sym));
        if (target == NULL)
            throwf("malformed .o file, stub at address 0x%llX leads to %s, which is not defined in this file",
                   (unsigned long long)addr, nameFromSymbol(sym));
        *offsetInAtom = 0;
        return target;
    }
    Atom<A>* target = findAtomByAddress(addr);
    if (target == NULL)
        throwNoAtomAt(addr);
    *offsetInAtom = uint32_t(addr - target->_objAddress);
    return target;
}

template <typename A>
Atom<A>* Parser<A>::findAtomByName(const char* name) {
    for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
        Atom<A>* atom = _file->atom(i);
        const char* atomName = atom->name();
        if ((atomName != NULL) && (std::strcmp(atomName, name) == 0))
            return atom;
    }
    return NULL;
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
void Parser<A>::targetFromSymbol(const macho_nlist<P>& sym, TargetDesc& target) {
    if (boundByAddress(sym)) {
        findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
    }
    else {
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
    }
}

template <typename A>
void Parser<A>::findTargetFromAddress(pint_t addr, TargetDesc& target) {
    if ((_stubsMachOSection != NULL) && (_stubsMachOSection->addr() <= addr) &&
        (uint64_t(addr) < uint64_t(_stubsMachOSection->addr()) + _stubsMachOSection->size())) {
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
        target.addend = 0;
        return;
    }
    Section<A>* section = sectionForAddress(addr);
    target.atom = section->findAtomByAddress(addr);
    if (target.atom == NULL)
        throwNoAtomAt(addr);
    target.addend = int64_t(addr - target.atom->_objAddress);
}

template <typename A>
void Parser<A>::findTargetFromAddressAndSectionNum(pint_t addr, unsigned int sectNum, TargetDesc& target) {
    if (sectNum == R_ABS) {
        // An absolute value: an absolute symbol of that value.
        if (_absoluteSection != NULL) {
            target.atom = _absoluteSection->findAbsAtomForValue(addr);
            if (target.atom != NULL) {
                target.name = NULL;
                target.weakImport = false;
                target.addend = 0;
                return;
            }
        }
        throw "R_ABS reloc but no absolute symbol at target address";
    }

    if ((_stubsSectionNum != 0) && (sectNum == _stubsSectionNum)) {
        // A call into a stub: the target is the stub's symbol.
        const uint32_t symIndex = symbolIndexFromIndirectSectionAddress(addr, _stubsMachOSection);
        if (symIndex == INDIRECT_SYMBOL_LOCAL)
            throwf("malformed .o file, stub at address 0x%llX has no symbol", (unsigned long long)addr);
        const macho_nlist<P>& sym = symbolFromIndex(symIndex);
        if (boundByAddress(sym)) {
            // The symbol is looked up once: one that leads back into the stubs
            // would be followed for ever.
            if (sym.n_sect() == _stubsSectionNum)
                throwf("malformed .o file, stub at address 0x%llX leads back into the stubs",
                       (unsigned long long)addr);
            findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            return;
        }
        target.atom = NULL;
        target.name = nameFromSymbol(sym);
        target.weakImport = weakImportFromSymbol(sym);
        target.addend = 0;
        return;
    }

    Section<A>* section = sectionForNum(sectNum);
    target.name = NULL;
    target.weakImport = false;
    target.atom = section->findAtomByAddress(addr);
    if (target.atom == NULL) {
        const macho_section<P>* sect = section->machoSection();
        const pint_t sectStart = sect->addr();
        const pint_t sectEnd = sect->addr() + sect->size();
        if (addr < sectStart) {
            // Before the section: relative to its first atom.
            target.atom = section->findAtomByAddress(sectStart);
        }
        else if (addr >= sectEnd) {
            // Past the end: relative to its last atom.
            if (sectEnd != sectStart)
                target.atom = section->findAtomByAddress(sectEnd - 1);
            else
                target.atom = section->findAtomByAddress(sectStart);
        }
        if (target.atom == NULL)
            throwNoAtomAt(addr);
    }
    target.addend = int64_t(uint64_t(addr) - uint64_t(target.atom->_objAddress));
}

template <typename A>
uint32_t Parser<A>::indirectSymbol(uint32_t indirectIndex) {
    if (indirectIndex >= _indirectTableCount)
        throw "indirect symbol index out of range";
    return E::get32(&_indirectTable[indirectIndex]);
}

template <typename A>
uint32_t Parser<A>::symbolIndexFromIndirectSectionAddress(pint_t addr, const macho_section<P>* sect) {
    uint32_t elementSize = 0;
    switch (sect->flags() & SECTION_TYPE) {
    case S_SYMBOL_STUBS:
        elementSize = sect->reserved2();
        break;
    case S_LAZY_SYMBOL_POINTERS:
    case S_NON_LAZY_SYMBOL_POINTERS:
        elementSize = sizeof(pint_t);
        break;
    default:
        throw "section does not use inirect symbol table";
    }
    if (elementSize == 0)
        throwf("malformed .o file, symbol stub section %.16s,%.16s has a stub size of 0", sect->segname(),
               sect->sectname());
    const uint64_t indexInSection = (uint64_t(addr) - sect->addr()) / elementSize;
    const uint64_t indirectIndex = uint64_t(sect->reserved1()) + indexInSection;
    if (indirectIndex >= _indirectTableCount)
        throw "indirect symbol index out of range";
    return indirectSymbol(uint32_t(indirectIndex));
}

template <typename A>
const char* Parser<A>::scanSymbolTableForAddress(uint64_t addr) {
    const char* closestSymName = NULL;
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        const macho_nlist<P>& sym = _symbols[i];
        if ((sym.n_type() & N_STAB) != 0)
            continue;
        if ((sym.n_type() & N_TYPE) != N_SECT)
            continue;
        if (sym.n_value() == addr)
            return nameFromSymbol(sym);
        if (sym.n_value() < addr) {
            if ((sym.n_value() != 0) || (closestSymName == NULL))
                closestSymName = nameFromSymbol(sym);
        }
    }
    return (closestSymName != NULL) ? closestSymName : "unknown";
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
// Fixups: the relocation walk and the fixups every section gets
//

template <typename A>
void Section<A>::makeFixups(Parser<A>& parser, const InfoArrays&) {
    // 1. Relocations. A failure names the section and the entry.
    const macho_relocation_info<P>* relocs =
        reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + _machOSection->reloff());
    const uint32_t relocCount = _machOSection->nreloc();
    for (uint32_t r = 0; r < relocCount; ++r) {
        try {
            const size_t firstNew = parser.fixupCount();
            const bool consumedPair = addRelocFixup(parser, &relocs[r]);
            // Every store a relocation makes lies inside its atom.
            for (size_t i = firstNew; i < parser.fixupCount(); ++i) {
                const typename Parser<A>::FixupInAtom& fia = parser.fixupAt(i);
                const unsigned width = ka::Fixup::storeWidth(fia.fixup.kind);
                if ((width != 0) && (uint64_t(fia.fixup.offsetInAtom) + width > fia.atom->size()))
                    throwf("%u-byte store at offset 0x%X reaches past the end of %s (size 0x%llX)", width,
                           fia.fixup.offsetInAtom, fia.atom->name(), (unsigned long long)fia.atom->size());
            }
            if (consumedPair)
                ++r;
        }
        catch (const char* msg) {
            throwf("in section %s,%s reloc %u: %s", this->segmentName(), this->sectionName(), r, msg);
        }
    }

    // 2. Follow-ons.
    addFollowOns(parser);

    // 3. "L$start$" labels.
    if (parser.hasDataInCodeLabels() && (this->type() == ka::Section::typeCode))
        addDataInCodeLabels(parser);

    // 4. Data-in-code entries.
    if (this->type() == ka::Section::typeCode)
        addDataInCodeEntries(parser);

    // 5. Aliases stay in front of what follows them.
    if (_hasAliases && !addFollowOnFixups())
        addAliasFollowOns(parser);
}

template <typename A>
void Section<A>::addFollowOns(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    if (addFollowOnFixups()) {
        // An object whose atoms cannot be scattered keeps every atom before the next.
        for (Atom<A>* p = _beginAtoms; (p + 1) < _endAtoms; ++p)
            parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, p + 1);
    }
    else if (this->type() == ka::Section::typeCode) {
        // Unnamed code stays right after the named atom before it.
        for (Atom<A>* p = _beginAtoms; (p + 1) < _endAtoms; ++p) {
            if ((p->symbolTableInclusion() == ka::Atom::symbolTableIn) &&
                ((p + 1)->symbolTableInclusion() == ka::Atom::symbolTableNotIn))
                parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, p + 1);
        }
    }
}

template <typename A>
void Section<A>::addDataInCodeLabels(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    const uint64_t sectStart = _machOSection->addr();
    const uint64_t sectEnd = sectStart + _machOSection->size();
    for (uint32_t i = 0; i < parser.symbolCount(); ++i) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(i);
        if ((sym.n_type() & N_STAB) != 0)
            continue;
        if ((sym.n_type() & N_TYPE) != N_SECT)
            continue;
        const char* symName = parser.nameFromSymbol(sym);
        if (!startsWith(symName, "L$start$"))
            continue;
        if ((sym.n_value() < sectStart) || (sym.n_value() >= sectEnd))
            continue;
        const char* kindName = &symName[8];
        ka::Fixup::Kind kind;
        if (std::strncmp(kindName, "data$", 5) == 0)
            kind = ka::Fixup::kindDataInCodeStartData;
        else if (std::strncmp(kindName, "code$", 5) == 0)
            kind = ka::Fixup::kindDataInCodeEnd;
        else if (std::strncmp(kindName, "jt8$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT8;
        else if (std::strncmp(kindName, "jt16$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT16;
        else if (std::strncmp(kindName, "jt32$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJT32;
        else if (std::strncmp(kindName, "jta32$", 4) == 0)
            kind = ka::Fixup::kindDataInCodeStartJTA32;
        else {
            warning("unknown L$start$ label %s in file %s", symName, _file.path());
            continue;
        }
        Atom<A>* inAtom = this->findAtomByAddress(sym.n_value());
        if (inAtom == NULL)
            throwNoAtomAt(sym.n_value());
        parser.addFixup(SourceLocation(inAtom, uint32_t(sym.n_value() - inAtom->_objAddress)),
                        ka::Fixup::cluster1of1, kind);
    }
}

template <typename A>
void Section<A>::addDataInCodeEntries(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    const uint64_t sectStart = _machOSection->addr();
    const uint64_t sectEnd = sectStart + _machOSection->size();
    for (const macho_data_in_code_entry<P>* p = parser.dataInCodeStart(); p < parser.dataInCodeEnd(); ++p) {
        const uint32_t offset = p->offset();
        if ((offset < sectStart) || (offset >= sectEnd))
            continue;
        ka::Fixup::Kind kind = ka::Fixup::kindDataInCodeStartData;
        switch (p->kind()) {
        case DICE_KIND_DATA:
            kind = ka::Fixup::kindDataInCodeStartData;
            break;
        case DICE_KIND_JUMP_TABLE8:
            kind = ka::Fixup::kindDataInCodeStartJT8;
            break;
        case DICE_KIND_JUMP_TABLE16:
            kind = ka::Fixup::kindDataInCodeStartJT16;
            break;
        case DICE_KIND_JUMP_TABLE32:
            kind = ka::Fixup::kindDataInCodeStartJT32;
            break;
        case DICE_KIND_ABS_JUMP_TABLE32:
            kind = ka::Fixup::kindDataInCodeStartJTA32;
            break;
        default:
            warning("uknown LC_DATA_IN_CODE kind (%d) at offset 0x%08X", p->kind(), offset);
            break;
        }
        Atom<A>* inAtom = this->findAtomByAddress(offset);
        if (inAtom == NULL)
            throwNoAtomAt(offset);
        const uint64_t startOffset = offset - inAtom->_objAddress;
        const uint64_t endOffset = startOffset + p->length();
        // The range ends inside the atom it starts in.
        if (endOffset > inAtom->_size)
            throwf("LC_DATA_IN_CODE entry at offset 0x%08X of length %u runs past the end of %s", offset,
                   unsigned(p->length()), inAtom->name());
        parser.addFixup(SourceLocation(inAtom, uint32_t(startOffset)), ka::Fixup::cluster1of1, kind);
        parser.addFixup(SourceLocation(inAtom, uint32_t(endOffset)), ka::Fixup::cluster1of1,
                        ka::Fixup::kindDataInCodeEnd);
    }
}

template <typename A>
void Section<A>::addAliasFollowOns(Parser<A>& parser) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    for (Atom<A>* p = _beginAtoms; p < _endAtoms; ++p) {
        if (!p->isAlias())
            continue;
        KA_ASSERT(p < &_endAtoms[-1]);
        Atom<A>* targetOfAlias = p + 1;
        KA_ASSERT(p->_objAddress == targetOfAlias->_objAddress);
        parser.addFixup(SourceLocation(p, 0), ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, targetOfAlias);
    }
}

template <>
bool Objc1ClassReferences<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 class references are not supported for x86_64";
}

template <>
bool ObjC1ClassSection<x86_64>::addRelocFixup(Parser<x86_64>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 classes are not supported for x86_64";
}

//
// The cluster builder
//

template <typename A>
void Parser<A>::addFixups(const SourceLocation& src, ka::Fixup::Kind setKind, const TargetDesc& target) {
    // 1. Kind: a store without addend has a combined form for some kinds.
    ka::Fixup::Kind firstKind = ka::Fixup::kindSetTargetAddress;
    bool combined = false;
    if (target.addend == 0) {
        combined = true;
        switch (setKind) {
        case ka::Fixup::kindStoreLittleEndian32:
            firstKind = ka::Fixup::kindStoreTargetAddressLittleEndian32;
            break;
        case ka::Fixup::kindStoreLittleEndian64:
            firstKind = ka::Fixup::kindStoreTargetAddressLittleEndian64;
            break;
        case ka::Fixup::kindStoreBigEndian32:
            firstKind = ka::Fixup::kindStoreTargetAddressBigEndian32;
            break;
        case ka::Fixup::kindStoreBigEndian64:
            firstKind = ka::Fixup::kindStoreTargetAddressBigEndian64;
            break;
        case ka::Fixup::kindStoreX86BranchPCRel32:
            firstKind = ka::Fixup::kindStoreTargetAddressX86BranchPCRel32;
            break;
        case ka::Fixup::kindStoreX86PCRel32:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32;
            break;
        case ka::Fixup::kindStoreX86PCRel32GOTLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32GOTLoad;
            break;
        case ka::Fixup::kindStoreX86PCRel32TLVLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86PCRel32TLVLoad;
            break;
        case ka::Fixup::kindStoreX86Abs32TLVLoad:
            firstKind = ka::Fixup::kindStoreTargetAddressX86Abs32TLVLoad;
            break;
        case ka::Fixup::kindStoreARMBranch24:
            firstKind = ka::Fixup::kindStoreTargetAddressARMBranch24;
            break;
        case ka::Fixup::kindStoreThumbBranch22:
            firstKind = ka::Fixup::kindStoreTargetAddressThumbBranch22;
            break;
        default:
            combined = false;
            break;
        }
    }

    // 2. Binding of the first fixup.
    ka::Fixup::TargetBinding binding = ka::Fixup::bindingDirectlyBound;
    const char* targetName = target.name;
    bool weakImport = target.weakImport;
    if (target.atom == NULL) {
        binding = ka::Fixup::bindingByNameUnbound;
    }
    else if (target.atom->scope() == ka::Atom::scopeTranslationUnit) {
        binding = ka::Fixup::bindingDirectlyBound;
    }
    else if ((target.atom->combine() == ka::Atom::combineByNameAndContent) ||
             (target.atom->combine() == ka::Atom::combineByNameAndReferences)) {
        binding = ka::Fixup::bindingByContentBound;
    }
    else if ((src.atom->section().type() == ka::Section::typeXFString) && (src.offsetInAtom != 0)) {
        binding = ka::Fixup::bindingDirectlyBound;
    }
    else if (target.atom == src.atom) {
        if (target.atom->combine() == ka::Atom::combineByName)
            binding = ka::Fixup::bindingDirectlyBound;
        else {
            binding = ka::Fixup::bindingByNameUnbound;
            targetName = target.atom->name();
            weakImport = false;
        }
    }
    else {
        binding = ka::Fixup::bindingByNameUnbound;
        targetName = target.atom->name();
        weakImport = false;
    }
    if ((binding == ka::Fixup::bindingByNameUnbound) && (targetName == NULL))
        throw "relocation has no target";

    // 3. The cluster.
    const ka::Fixup::Cluster first =
        combined ? ka::Fixup::cluster1of1 : ((target.addend == 0) ? ka::Fixup::cluster1of2 : ka::Fixup::cluster1of3);
    if (binding == ka::Fixup::bindingByNameUnbound)
        addFixup(src, first, firstKind, weakImport, targetName);
    else if (binding == ka::Fixup::bindingByContentBound)
        addFixup(src, first, firstKind, ka::Fixup::bindingByContentBound, target.atom);
    else
        addFixup(src, first, firstKind, target.atom);
    if (combined)
        return;
    if (target.addend == 0) {
        addFixup(src, ka::Fixup::cluster2of2, setKind);
    }
    else {
        addFixup(src, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(target.addend));
        addFixup(src, ka::Fixup::cluster3of3, setKind);
    }
}

template <typename A>
void Parser<A>::addDtraceExtraInfos(const SourceLocation& src, const char* providerName) {
    // The probe text begins with its provider's name and a '$'; every provider
    // symbol of that name gets a by-name link from the site.
    const char* dollar = std::strchr(providerName, '$');
    if (dollar == NULL)
        return;
    const size_t providerLength = size_t(dollar - providerName) + 1;
    for (const char* name : _dtraceProviderInfo) {
        const char* firstDollar = std::strchr(name, '$');
        if (firstDollar == NULL)
            continue;
        if (std::strncmp(firstDollar + 1, providerName, providerLength) == 0)
            addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindDtraceExtraInfo, false, name);
    }
}

//
// Non-lazy pointers: their fixups come from the indirect symbol table
//

template <>
ka::Fixup::Kind NonLazyPointerSection<x86>::fixupKind() { return ka::Fixup::kindStoreLittleEndian32; }
template <>
ka::Fixup::Kind NonLazyPointerSection<arm>::fixupKind() { return ka::Fixup::kindStoreLittleEndian32; }
template <>
ka::Fixup::Kind NonLazyPointerSection<x86_64>::fixupKind() { return ka::Fixup::kindStoreLittleEndian64; }

template <typename A>
void NonLazyPointerSection<A>::makeFixups(Parser<A>& parser, const InfoArrays&) {
    typedef typename Parser<A>::SourceLocation SourceLocation;
    typedef typename Parser<A>::TargetDesc TargetDesc;
    const macho_section<P>* sect = this->_machOSection;
    const uint64_t sectStart = sect->addr();
    const uint64_t sectEnd = sectStart + sect->size();
    for (uint64_t addr = sectStart; addr + sizeof(pint_t) <= sectEnd; addr += sizeof(pint_t)) {
        SourceLocation src(this->findAtomByAddress(pint_t(addr)), 0);
        if (src.atom == NULL)
            throwNoAtomAt(addr);
        TargetDesc target;
        const uint32_t symIndex = parser.symbolIndexFromIndirectSectionAddress(pint_t(addr), sect);
        if (symIndex == INDIRECT_SYMBOL_LOCAL) {
            // A pointer to something of this file: the stored value says what.
            const pint_t value = P::getP(this->sectionContent() + (addr - sectStart));
            target.atom = parser.findAtomByAddress(value);
            if (target.atom == NULL)
                throwNoAtomAt(value);
            target.addend = int64_t(value - target.atom->_objAddress);
            if (target.atom->isThumb())
                target.addend &= -2;
            KA_ASSERT(src.atom->combine() == ka::Atom::combineNever);
        }
        else {
            const macho_nlist<P>& sym = parser.symbolFromIndex(symIndex);
            if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0)) {
                parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
                KA_ASSERT(src.atom->combine() == ka::Atom::combineNever);
            }
            else {
                target.name = parser.nameFromSymbol(sym);
                target.weakImport = parser.weakImportFromSymbol(sym);
                KA_ASSERT(src.atom->combine() == ka::Atom::combineByNameAndReferences);
            }
        }
        parser.addFixups(src, fixupKind(), target);
    }
}

template <>
void NonLazyPointerSection<x86_64>::makeFixups(Parser<x86_64>&, const InfoArrays&) {
    throw "x86_64 should not have non-lazy-pointer sections in .o files";
}

//
// x86_64 relocations
//

template <typename A>
uint32_t Section<A>::x86_64PcRelOffset(uint8_t r_type) {
    switch (r_type) {
    case X86_64_RELOC_SIGNED:
        return 4;
    case X86_64_RELOC_SIGNED_1:
        return 5;
    case X86_64_RELOC_SIGNED_2:
        return 6;
    case X86_64_RELOC_SIGNED_4:
        return 8;
    }
    return 0;
}

template <>
bool Section<x86_64>::addRelocFixup(Parser<x86_64>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<x86_64>::SourceLocation SourceLocation;
    typedef Parser<x86_64>::TargetDesc TargetDesc;
    const macho_section<P>* sect = this->machoSection();
    const uint64_t srcAddr = uint64_t(sect->addr()) + reloc->r_address();
    const uint8_t r_type = reloc->r_type();
    const uint8_t r_length = reloc->r_length();

    // 1, 2. The place and the value stored there.
    const int64_t contentValue = parser.storedValue(this, reloc->r_address(), r_length);
    SourceLocation src;
    src.atom = this->findAtomByAddress(srcAddr);
    if (src.atom == NULL)
        throwNoAtomAt(srcAddr);
    src.offsetInAtom = uint32_t(srcAddr - src.atom->_objAddress);

    // 3, 4. The target.
    TargetDesc target;
    if (reloc->r_extern()) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        if (parser.boundByAddress(sym)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            target.addend += contentValue;
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            target.addend = contentValue;
        }
        // The string pointers inside constant-string objects refer to the
        // string data by address.
        if ((this->type() == ka::Section::typeXFString) && (src.offsetInAtom != 0)) {
            target = TargetDesc();
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
            target.addend = contentValue;
        }
    }
    else {
        uint64_t targetAddr = uint64_t(contentValue);
        if (reloc->r_pcrel()) {
            // A displacement counts from the end of the instruction; a branch's
            // instruction ends with its field.
            uint32_t toEnd = x86_64PcRelOffset(r_type);
            if (r_type == X86_64_RELOC_BRANCH)
                toEnd = 1u << r_length;
            targetAddr = uint64_t(contentValue) + srcAddr + toEnd;
        }
        parser.findTargetFromAddressAndSectionNum(pint_t(targetAddr), reloc->r_symbolnum(), target);
    }

    // 5. The type.
    switch (r_type) {
    case X86_64_RELOC_UNSIGNED:
        if (reloc->r_pcrel())
            throw "pcrel and X86_64_RELOC_UNSIGNED not supported";
        if (r_length < 2)
            throw "length < 2 and X86_64_RELOC_UNSIGNED not supported";
        parser.addFixups(src, (r_length == 2) ? ka::Fixup::kindStoreLittleEndian32 : ka::Fixup::kindStoreLittleEndian64,
                         target);
        return false;
    case X86_64_RELOC_SIGNED:
    case X86_64_RELOC_SIGNED_1:
    case X86_64_RELOC_SIGNED_2:
    case X86_64_RELOC_SIGNED_4: {
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_SIGNED* not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_SIGNED* not supported";
        ka::Fixup::Kind kind = ka::Fixup::kindStoreX86PCRel32;
        if (r_type == X86_64_RELOC_SIGNED_1) {
            kind = ka::Fixup::kindStoreX86PCRel32_1;
            if (reloc->r_extern())
                target.addend += 1;
        }
        else if (r_type == X86_64_RELOC_SIGNED_2) {
            kind = ka::Fixup::kindStoreX86PCRel32_2;
            if (reloc->r_extern())
                target.addend += 2;
        }
        else if (r_type == X86_64_RELOC_SIGNED_4) {
            kind = ka::Fixup::kindStoreX86PCRel32_4;
            if (reloc->r_extern())
                target.addend += 4;
        }
        parser.addFixups(src, kind, target);
        return false;
    }
    case X86_64_RELOC_BRANCH:
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_BRANCH not supported";
        switch (r_length) {
        case 0:
            parser.addFixups(src, ka::Fixup::kindStoreX86BranchPCRel8, target);
            return false;
        case 2:
            if ((target.name != NULL) && startsWith(target.name, "___dtrace_probe$")) {
                parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceProbeSite, false,
                                target.name);
                parser.addDtraceExtraInfos(src, &target.name[16]);
            }
            else if ((target.name != NULL) && startsWith(target.name, "___dtrace_isenabled$")) {
                parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceIsEnabledSite, false,
                                target.name);
                parser.addDtraceExtraInfos(src, &target.name[20]);
            }
            else {
                parser.addFixups(src, ka::Fixup::kindStoreX86BranchPCRel32, target);
            }
            return false;
        default:
            throwf("length=%d and X86_64_RELOC_BRANCH not supported", r_length);
        }
    case X86_64_RELOC_GOT_LOAD:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_GOT_LOAD not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_GOT_LOAD not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_GOT_LOAD not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32GOTLoad, target);
        return false;
    case X86_64_RELOC_GOT:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_GOT not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_GOT not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_GOT not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32GOT, target);
        return false;
    case X86_64_RELOC_TLV:
        if (!reloc->r_extern())
            throw "not extern and X86_64_RELOC_TLV not supported";
        if (!reloc->r_pcrel())
            throw "not pcrel and X86_64_RELOC_TLV not supported";
        if (r_length != 2)
            throw "length != 2 and X86_64_RELOC_TLV not supported";
        parser.addFixups(src, ka::Fixup::kindStoreX86PCRel32TLVLoad, target);
        return false;
    case X86_64_RELOC_SUBTRACTOR: {
        if (reloc->r_pcrel())
            throw "X86_64_RELOC_SUBTRACTOR cannot be pc-relative";
        if (r_length < 2)
            throw "X86_64_RELOC_SUBTRACTOR must have r_length of 2 or 3";
        if (!reloc->r_extern())
            throw "X86_64_RELOC_SUBTRACTOR must have r_extern=1";
        const macho_relocation_info<P>* relocsEnd =
            reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + sect->reloff()) + sect->nreloc();
        const macho_relocation_info<P>* nextReloc = reloc + 1;
        if ((nextReloc >= relocsEnd) || (nextReloc->r_type() != X86_64_RELOC_UNSIGNED))
            throw "X86_64_RELOC_SUBTRACTOR must be followed by X86_64_RELOC_UNSIGNED";
        if (nextReloc->r_pcrel())
            throw "X86_64_RELOC_UNSIGNED following a X86_64_RELOC_SUBTRACTOR cannot be pc-relative";
        if (nextReloc->r_length() != r_length)
            throw "X86_64_RELOC_UNSIGNED following a X86_64_RELOC_SUBTRACTOR must have same r_length";

        // The minuend, from the next entry.
        TargetDesc toTarget;
        ka::Fixup::TargetBinding toBinding = ka::Fixup::bindingDirectlyBound;
        const char* toName = NULL;
        bool toWeakImport = false;
        if (nextReloc->r_extern()) {
            const macho_nlist<P>& sym = parser.symbolFromIndex(nextReloc->r_symbolnum());
            if (parser.boundByAddress(sym)) {
                parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), toTarget);
                toBinding = ka::Fixup::bindingDirectlyBound;
            }
            else {
                toBinding = ka::Fixup::bindingByNameUnbound;
                toName = parser.nameFromSymbol(sym);
                toWeakImport = parser.weakImportFromSymbol(sym);
            }
            toTarget.addend = contentValue;
        }
        else {
            parser.findTargetFromAddressAndSectionNum(pint_t(contentValue), nextReloc->r_symbolnum(), toTarget);
            if (toTarget.atom->scope() == ka::Atom::scopeTranslationUnit) {
                toBinding = ka::Fixup::bindingDirectlyBound;
            }
            else if ((toTarget.atom->combine() == ka::Atom::combineByNameAndContent) ||
                     (toTarget.atom->combine() == ka::Atom::combineByNameAndReferences)) {
                // A literal: the symbol table may fold it into an equal one.
                toBinding = ka::Fixup::bindingByContentBound;
            }
            else {
                toBinding = ka::Fixup::bindingByNameUnbound;
                toName = toTarget.atom->name();
            }
        }

        // The subtrahend is this entry's target.
        if (toBinding == ka::Fixup::bindingDirectlyBound)
            parser.addFixup(src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, toTarget.atom);
        else if (toBinding == ka::Fixup::bindingByContentBound)
            parser.addFixup(src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress,
                            ka::Fixup::bindingByContentBound, toTarget.atom);
        else
            parser.addFixup(src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, toWeakImport, toName);
        parser.addFixup(src, ka::Fixup::cluster2of4, ka::Fixup::kindAddAddend, uint64_t(toTarget.addend));
        if (target.atom != NULL)
            parser.addFixup(src, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, target.atom);
        else
            parser.addFixup(src, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, false, target.name);
        parser.addFixup(src, ka::Fixup::cluster4of4,
                        (r_length == 2) ? ka::Fixup::kindStoreLittleEndian32 : ka::Fixup::kindStoreLittleEndian64);
        return true;
    }
    default:
        throwf("unknown relocation type %d", r_type);
    }
}


//
// Helpers of the i386 and ARM decoders
//

namespace {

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

// The atom of a section that holds an address, and the offset in it.
template <typename A>
typename Parser<A>::SourceLocation placeIn(Section<A>& section, uint64_t addr) {
    Atom<A>* atom = section.findAtomByAddress(typename A::P::uint_t(addr));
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

// The first fixup of a difference or of a split address: the target's
// address, bound by name when only the name is known, directly to an atom of
// the translation unit, by content to a literal, else by the atom's name.
template <typename A>
void addSetTargetAddress(Parser<A>& parser, const typename Parser<A>::SourceLocation& src, ka::Fixup::Cluster cluster,
                         const typename Parser<A>::TargetDesc& target) {
    if (target.atom == NULL) {
        if (target.name == NULL)
            throw "relocation has no target";
        parser.addFixup(src, cluster, ka::Fixup::kindSetTargetAddress, false, target.name);
    }
    else if (target.atom->scope() == ka::Atom::scopeTranslationUnit)
        parser.addFixup(src, cluster, ka::Fixup::kindSetTargetAddress, target.atom);
    else if ((target.atom->combine() == ka::Atom::combineByNameAndContent) ||
             (target.atom->combine() == ka::Atom::combineByNameAndReferences))
        parser.addFixup(src, cluster, ka::Fixup::kindSetTargetAddress, ka::Fixup::bindingByContentBound, target.atom);
    else if (target.atom->name() != NULL)
        parser.addFixup(src, cluster, ka::Fixup::kindSetTargetAddress, false, target.atom->name());
    else
        throw "relocation has no target";
}

// The five fixups of a difference: (to + toAddend) − (from + fromOffset),
// stored by `storeKind`. A negative delta goes to the subtracted side.
template <typename A>
void addDifferenceFixups(Parser<A>& parser, const typename Parser<A>::SourceLocation& src,
                         const typename Parser<A>::TargetDesc& to, Atom<A>* fromAtom, int64_t fromOffset,
                         int64_t delta, ka::Fixup::Kind storeKind) {
    addSetTargetAddress(parser, src, ka::Fixup::cluster1of5, to);
    parser.addFixup(src, ka::Fixup::cluster2of5, ka::Fixup::kindAddAddend,
                    uint64_t(to.addend + ((delta >= 0) ? delta : 0)));
    parser.addFixup(src, ka::Fixup::cluster3of5, ka::Fixup::kindSubtractTargetAddress, fromAtom);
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

// Sign extension of the low `bits` bits of a 32-bit value.
int32_t signExtend(uint32_t value, unsigned bits) {
    const uint32_t sign = uint32_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int32_t((value ^ sign) - sign);
}

// ARM `b`/`bl`/`blx`: the distance from the instruction to its destination.
int32_t armBranch24Displacement(uint32_t instruction) {
    int32_t displacement = signExtend((instruction & 0x00FFFFFF) << 2, 26) + 8;
    // blx with an immediate: the H bit selects the halfword.
    if ((instruction & 0xFE000000) == 0xFA000000)
        displacement += int32_t((instruction >> 24) & 1) << 1;
    return displacement;
}

// Thumb `bl`/`blx`: the distance from the instruction + 4 to its destination.
int32_t thumbBranch22Displacement(uint32_t instruction) {
    const uint32_t s = (instruction >> 10) & 1;
    const uint32_t j1 = (instruction >> 29) & 1;
    const uint32_t j2 = (instruction >> 27) & 1;
    const uint32_t imm10 = instruction & 0x3FF;
    const uint32_t imm11 = (instruction >> 16) & 0x7FF;
    const uint32_t i1 = (j1 == s) ? 1 : 0;
    const uint32_t i2 = (j2 == s) ? 1 : 0;
    return signExtend((s << 24) | (i1 << 23) | (i2 << 22) | (imm10 << 12) | (imm11 << 1), 25);
}

// The 16-bit immediate of an ARM or Thumb-2 `movw`/`movt`.
uint32_t movImmediate(uint32_t instruction, bool thumb) {
    if (thumb)
        return ((instruction & 0xF) << 12) | (((instruction >> 10) & 1) << 11) | (((instruction >> 28) & 7) << 8) |
               ((instruction >> 16) & 0xFF);
    return (((instruction >> 16) & 0xF) << 12) | (instruction & 0xFFF);
}

// A `movw`/`movt` relocation's r_length: bit 0 the half (high when set), bit 1
// the instruction set (Thumb when set). The full value from the instruction's
// half and the other half carried by the pair.
uint32_t halfValue(uint8_t r_length, uint32_t instruction, uint32_t otherHalf) {
    const uint32_t immediate = movImmediate(instruction, (r_length & 2) != 0);
    otherHalf &= 0xFFFF;
    return ((r_length & 1) != 0) ? ((immediate << 16) | otherHalf) : ((otherHalf << 16) | immediate);
}

ka::Fixup::Kind halfStoreKind(uint8_t r_length) {
    switch (r_length & 3) {
    case 0:
        return ka::Fixup::kindStoreARMLow16;
    case 1:
        return ka::Fixup::kindStoreARMHigh16;
    case 2:
        return ka::Fixup::kindStoreThumbLow16;
    default:
        return ka::Fixup::kindStoreThumbHigh16;
    }
}

} // namespace

//
// i386 relocations
//

namespace {

// A scattered i386 entry: r_value holds the target's address instead of a
// symbol or section number. Returns whether the entry after it was consumed.
bool addX86ScatteredRelocFixup(Section<x86>& section, Parser<x86>& parser,
                               const macho_relocation_info<x86::P>* reloc) {
    typedef Parser<x86>::SourceLocation SourceLocation;
    typedef Parser<x86>::TargetDesc TargetDesc;
    const macho_scattered_relocation_info<x86::P>* sreloc = asScattered(reloc);
    const uint32_t r_address = sreloc->r_address();
    const uint8_t r_length = sreloc->r_length();
    const uint32_t r_value = sreloc->r_value();
    const uint32_t srcAddr = uint32_t(section.machoSection()->addr()) + r_address;

    // The pair: a scattered one is visited on its own afterwards (and makes
    // nothing), an ordinary one is consumed here.
    bool havePair = false;
    bool consumed = false;
    uint32_t pairValue = 0;
    if (const macho_relocation_info<x86::P>* next = followingReloc(parser, section, reloc)) {
        if (isScattered(next)) {
            if (asScattered(next)->r_type() == GENERIC_RELOC_PAIR) {
                havePair = true;
                pairValue = asScattered(next)->r_value();
            }
        }
        else if (next->r_type() == GENERIC_RELOC_PAIR) {
            havePair = true;
            consumed = true;
        }
    }

    switch (sreloc->r_type()) {
    case GENERIC_RELOC_VANILLA: {
        ka::Fixup::Kind kind;
        uint32_t value;
        if (sreloc->r_pcrel()) {
            // The destination of the displacement, from the end of its field.
            switch (r_length) {
            case 0:
                value = uint32_t(int32_t(int8_t(parser.storedValue(&section, r_address, 0)))) + srcAddr + 1;
                kind = ka::Fixup::kindStoreX86PCRel8;
                break;
            case 1:
                value = uint32_t(parser.storedValue(&section, r_address, 1)) + srcAddr + 2;
                kind = ka::Fixup::kindStoreX86PCRel16;
                break;
            case 2:
                value = uint32_t(parser.storedValue(&section, r_address, 2)) + srcAddr + 4;
                kind = ka::Fixup::kindStoreX86PCRel32;
                break;
            default:
                throw "unsupported r_length=3 for scattered pc-rel vanilla reloc";
            }
        }
        else {
            if (r_length != 2)
                throwf("unsupported r_length=%d for scattered vanilla reloc", r_length);
            value = uint32_t(parser.storedValue(&section, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
        }
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        target.atom = atomAt(parser, r_value);
        // Relative to the atom, which may begin before the symbol r_value names.
        target.addend = int32_t(value - uint32_t(target.atom->_objAddress));
        parser.addFixups(src, kind, target);
        return consumed;
    }
    case GENERIC_RELOC_SECTDIFF:
    case GENERIC_RELOC_LOCAL_SECTDIFF: {
        if (!havePair)
            throw "GENERIC_RELOC_SECTDIFF missing following pair";
        ka::Fixup::Kind kind;
        uint32_t content;
        if (r_length == 1) {
            content = uint32_t(parser.storedValue(&section, r_address, 1));
            kind = ka::Fixup::kindStoreLittleEndian16;
        }
        else if (r_length == 2) {
            content = uint32_t(parser.storedValue(&section, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
        }
        else {
            throw "bad length for GENERIC_RELOC_SECTDIFF";
        }
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<x86>* fromAtom = atomAt(parser, pairValue);
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        TargetDesc to;
        parser.findTargetFromAddress(r_value, to);
        const int64_t delta = int32_t(content - (r_value - pairValue));
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, delta, kind);
        return consumed;
    }
    default:
        // PAIR (visited after its SECTDIFF), PB_LA_PTR, TLV: nothing.
        return consumed;
    }
}

} // namespace

template <>
bool Section<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<x86>::SourceLocation SourceLocation;
    typedef Parser<x86>::TargetDesc TargetDesc;
    if (isScattered(reloc))
        return addX86ScatteredRelocFixup(*this, parser, reloc);

    const uint32_t r_address = reloc->r_address();
    const uint8_t r_length = reloc->r_length();
    const uint32_t srcAddr = uint32_t(_machOSection->addr()) + r_address;
    TargetDesc target;
    switch (reloc->r_type()) {
    case GENERIC_RELOC_VANILLA: {
        ka::Fixup::Kind kind;
        uint32_t value;
        switch (r_length) {
        case 0:
            if (!reloc->r_pcrel())
                throw "r_length=0 and r_pcrel=0 not supported";
            value = uint32_t(int32_t(int8_t(parser.storedValue(this, r_address, 0)))) + srcAddr + 1;
            kind = ka::Fixup::kindStoreX86BranchPCRel8;
            break;
        case 1:
            value = uint32_t(parser.storedValue(this, r_address, 1));
            kind = ka::Fixup::kindStoreLittleEndian16;
            if (reloc->r_pcrel()) {
                value += srcAddr + 2;
                kind = ka::Fixup::kindStoreX86PCRel16;
            }
            break;
        case 2:
            value = uint32_t(parser.storedValue(this, r_address, 2));
            kind = ka::Fixup::kindStoreLittleEndian32;
            if (reloc->r_pcrel()) {
                value += srcAddr + 4;
                kind = ka::Fixup::kindStoreX86BranchPCRel32;
            }
            break;
        default:
            throw "r_length=3 not supported";
        }
        const SourceLocation src = placeIn(*this, srcAddr);
        if (reloc->r_extern()) {
            // Extern entries name their target, whatever the symbol's kind.
            const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            target.addend = int32_t(value);
        }
        else {
            parser.findTargetFromAddressAndSectionNum(value, reloc->r_symbolnum(), target);
        }
        if ((kind == ka::Fixup::kindStoreX86BranchPCRel32) &&
            addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreX86DtraceProbeSite,
                          ka::Fixup::kindStoreX86DtraceIsEnabledSite))
            return false;
        parser.addFixups(src, kind, target);
        return false;
    }
    case GENERIC_RELOC_TLV: {
        if (!reloc->r_extern())
            throw "r_extern=0 and r_type=GENERIC_RLEOC_TLV not supported";
        if (r_length != 2)
            throw "r_length!=2 and r_type=GENERIC_RLEOC_TLV not supported";
        const int64_t content = parser.storedValue(this, r_address, 2);
        const SourceLocation src = placeIn(*this, srcAddr);
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        if (((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_type() & N_EXT) == 0)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
        }
        target.addend = content;
        parser.addFixups(src, reloc->r_pcrel() ? ka::Fixup::kindStoreX86PCRel32TLVLoad
                                               : ka::Fixup::kindStoreX86Abs32TLVLoad,
                         target);
        return false;
    }
    default:
        throwf("unsupported i386 relocation type (%d)", reloc->r_type());
    }
}

//
// Objective-C 1 class references and classes (i386 only): the class named by
// a pointer to a class-name string is also referred to by its symbol.
//

namespace {

// ".objc_class_name_" followed by the C string a class-name pointer refers to
// (its stored address and section number), owned by the file.
const char* objc1ClassSymbolName(Section<x86>& section, Parser<x86>& parser,
                                 const macho_relocation_info<x86::P>* reloc) {
    Parser<x86>::TargetDesc str;
    const uint32_t content = uint32_t(parser.storedValue(&section, reloc->r_address(), 2));
    parser.findTargetFromAddressAndSectionNum(content, reloc->r_symbolnum(), str);
    if ((str.atom == NULL) || (str.atom->contentType() != ka::Atom::typeCString))
        throw "Objective-C 1 class pointer does not point to a class name string";
    const char* text = reinterpret_cast<const char*>(str.atom->contentPointer());
    return section.file().makeName(".objc_class_name_", text, strnlen(text, size_t(str.atom->_size)));
}

template <typename P>
bool isPlainPointer(const macho_relocation_info<P>* reloc) {
    return (reloc->r_length() == 2) && !reloc->r_pcrel();
}

} // namespace

template <>
bool Objc1ClassReferences<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    if (isScattered(reloc) || (reloc->r_type() != GENERIC_RELOC_VANILLA) || !isPlainPointer(reloc))
        throw "Objective-C 1 class reference is not a plain pointer";
    const char* className = objc1ClassSymbolName(*this, parser, reloc);
    const Parser<x86>::SourceLocation src = placeIn<x86>(*this, uint32_t(this->sectionAddress()) + reloc->r_address());
    parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindSetTargetAddress, false, className);
    return Section<x86>::addRelocFixup(parser, reloc);
}

template <>
bool Objc1ClassReferences<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 class references are not supported for arm";
}

template <>
bool ObjC1ClassSection<x86>::addRelocFixup(Parser<x86>& parser, const macho_relocation_info<P>* reloc) {
    if (!isScattered(reloc) && (reloc->r_type() == GENERIC_RELOC_VANILLA)) {
        if (!isPlainPointer(reloc))
            throw "Objective-C 1 class pointer is not a plain pointer";
        parser.storedValue(this, reloc->r_address(), 2);
        const Parser<x86>::SourceLocation src =
            placeIn<x86>(*this, uint32_t(this->sectionAddress()) + reloc->r_address());
        // The superclass field names the superclass.
        if (src.offsetInAtom == 4) {
            const char* superName = objc1ClassSymbolName(*this, parser, reloc);
            parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindSetTargetAddress, false, superName);
        }
    }
    return Section<x86>::addRelocFixup(parser, reloc);
}

template <>
bool ObjC1ClassSection<arm>::addRelocFixup(Parser<arm>&, const macho_relocation_info<P>*) {
    throw "Objective-C 1 classes are not supported for arm";
}

//
// ARM relocations
//

namespace {

// A scattered ARM entry: r_value holds the target's address. Returns whether
// the entry after it, its pair, was consumed.
bool addArmScatteredRelocFixup(Section<arm>& section, Parser<arm>& parser, const macho_relocation_info<arm::P>* reloc) {
    typedef Parser<arm>::SourceLocation SourceLocation;
    typedef Parser<arm>::TargetDesc TargetDesc;
    const macho_scattered_relocation_info<arm::P>* sreloc = asScattered(reloc);
    const uint32_t r_address = sreloc->r_address();
    const uint8_t r_length = sreloc->r_length();
    const uint32_t r_value = sreloc->r_value();
    const uint32_t srcAddr = uint32_t(section.machoSection()->addr()) + r_address;

    // The pair, always consumed.
    bool havePair = false;
    uint32_t pairAddress = 0;
    uint32_t pairValue = 0;
    if (const macho_relocation_info<arm::P>* next = followingReloc(parser, section, reloc)) {
        if (isScattered(next)) {
            if (asScattered(next)->r_type() == ARM_RELOC_PAIR) {
                havePair = true;
                pairAddress = asScattered(next)->r_address();
                pairValue = asScattered(next)->r_value();
            }
        }
        else if (next->r_type() == ARM_RELOC_PAIR) {
            havePair = true;
            pairAddress = next->r_address();
        }
    }

    switch (sreloc->r_type()) {
    case ARM_RELOC_VANILLA: {
        if (r_length != 2)
            throw "bad length for ARM_RELOC_VANILLA";
        const uint32_t word = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        target.atom = parser.findAtomByAddress(r_value);
        if (target.atom == NULL)
            throwf("bad r_value (0x%08X) for ARM_RELOC_VANILLA\n", r_value);
        target.addend = int32_t(word - uint32_t(target.atom->_objAddress));
        if (target.atom->isThumb())
            target.addend &= -2;
        parser.addFixups(src, ka::Fixup::kindStoreLittleEndian32, target);
        return havePair;
    }
    case ARM_RELOC_BR24:
    case ARM_THUMB_RELOC_BR22: {
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        uint32_t destination;
        ka::Fixup::Kind kind;
        if (sreloc->r_type() == ARM_RELOC_BR24) {
            destination = srcAddr + uint32_t(armBranch24Displacement(instruction));
            kind = ka::Fixup::kindStoreARMBranch24;
        }
        else {
            destination = srcAddr + 4 + uint32_t(thumbBranch22Displacement(instruction));
            if ((instruction & 0xF8000000) == 0xE8000000)
                destination &= -4;
            kind = ka::Fixup::kindStoreThumbBranch22;
        }
        TargetDesc target;
        target.atom = atomAt(parser, r_value);
        target.addend = int32_t(destination - uint32_t(target.atom->_objAddress));
        parser.addFixups(src, kind, target);
        return havePair;
    }
    case ARM_RELOC_SECTDIFF:
    case ARM_RELOC_LOCAL_SECTDIFF: {
        if (!havePair)
            throw "ARM_RELOC_SECTDIFF missing following pair";
        if (r_length != 2)
            throw "bad length for ARM_RELOC_SECTDIFF";
        const uint32_t word = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<arm>* fromAtom = atomAt(parser, pairValue);
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        TargetDesc to;
        uint32_t toOffset = 0;
        to.atom = parser.findAtomByAddressOrLocalTargetOfStub(r_value, &toOffset);
        to.addend = int32_t(toOffset);
        int64_t delta = int32_t(word - (r_value - pairValue));
        if (to.atom->isThumb())
            delta &= -2;
        if (to.atom->contentType() == ka::Atom::typeLSDA)
            parser.addFixup(SourceLocation(src.atom, 0), ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateLSDA,
                            to.atom);
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, delta, ka::Fixup::kindStoreLittleEndian32);
        return havePair;
    }
    case ARM_RELOC_HALF: {
        if (!havePair)
            throw "scattered ARM_RELOC_HALF reloc missing following pair";
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        TargetDesc target;
        target.atom = atomAt(parser, r_value);
        const uint32_t value = halfValue(r_length, instruction, pairAddress);
        addSetTargetAddress(parser, src, ka::Fixup::cluster1of3, target);
        parser.addFixup(src, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend,
                        uint64_t(int64_t(int32_t(value - uint32_t(target.atom->_objAddress)))));
        parser.addFixup(src, ka::Fixup::cluster3of3, halfStoreKind(r_length));
        return true;
    }
    case ARM_RELOC_HALF_SECTDIFF: {
        if (!havePair)
            throw "ARM_RELOC_HALF_SECTDIFF reloc missing following pair";
        const uint32_t instruction = uint32_t(parser.storedValue(&section, r_address, 2));
        const SourceLocation src = placeIn(section, srcAddr);
        Atom<arm>* fromAtom = atomAt(parser, pairValue);
        TargetDesc to;
        to.atom = atomAt(parser, r_value);
        uint32_t value = halfValue(r_length, instruction, pairAddress);
        if (to.atom->isThumb())
            value &= -2;
        to.addend = int32_t(value + pairValue - uint32_t(to.atom->_objAddress));
        const int64_t fromOffset = int32_t(pairValue - uint32_t(fromAtom->_objAddress));
        addDifferenceFixups(parser, src, to, fromAtom, fromOffset, 0, halfStoreKind(r_length));
        return true;
    }
    default:
        throwf("unknown ARM scattered relocation type %d", sreloc->r_type());
    }
}

} // namespace

template <>
bool Section<arm>::addRelocFixup(Parser<arm>& parser, const macho_relocation_info<P>* reloc) {
    typedef Parser<arm>::SourceLocation SourceLocation;
    typedef Parser<arm>::TargetDesc TargetDesc;
    if (isScattered(reloc))
        return addArmScatteredRelocFixup(*this, parser, reloc);

    const uint32_t r_address = reloc->r_address();
    const uint8_t r_type = reloc->r_type();
    const uint8_t r_length = reloc->r_length();
    const uint32_t srcAddr = uint32_t(_machOSection->addr()) + r_address;

    // The target named by a symbol; a name defined in Thumb code is marked.
    TargetDesc target;
    bool thumbName = false;
    if (reloc->r_extern()) {
        const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
        if (parser.boundByAddress(sym)) {
            parser.findTargetFromAddressAndSectionNum(sym.n_value(), sym.n_sect(), target);
        }
        else {
            target.name = parser.nameFromSymbol(sym);
            target.weakImport = parser.weakImportFromSymbol(sym);
            thumbName = ((sym.n_type() & N_TYPE) == N_SECT) && ((sym.n_desc() & N_ARM_THUMB_DEF) != 0);
        }
    }

    switch (r_type) {
    case ARM_RELOC_VANILLA: {
        if (r_length != 2)
            throw "bad length for ARM_RELOC_VANILLA";
        const uint32_t word = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        if (reloc->r_extern()) {
            target.addend = int32_t(word);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            parser.findTargetFromAddressAndSectionNum(word, reloc->r_symbolnum(), target);
            if (target.atom != NULL) {
                if (target.atom->isThumb())
                    target.addend &= -2;
                // A pointer to exception data ties that data to the function.
                if (target.atom->contentType() == ka::Atom::typeLSDA)
                    parser.addFixup(SourceLocation(src.atom, 0), ka::Fixup::cluster1of1,
                                    ka::Fixup::kindGroupSubordinateLSDA, target.atom);
            }
        }
        parser.addFixups(src, ka::Fixup::kindStoreLittleEndian32, target);
        return false;
    }
    case ARM_RELOC_BR24: {
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        const uint32_t destination = srcAddr + uint32_t(armBranch24Displacement(instruction));
        if (reloc->r_extern()) {
            target.addend = int32_t(destination);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            parser.findTargetFromAddressAndSectionNum(destination, reloc->r_symbolnum(), target);
        }
        if (!addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreARMDtraceProbeSite,
                           ka::Fixup::kindStoreARMDtraceIsEnabledSite))
            parser.addFixups(src, ka::Fixup::kindStoreARMBranch24, target);
        return false;
    }
    case ARM_THUMB_RELOC_BR22: {
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        uint32_t destination = srcAddr + 4 + uint32_t(thumbBranch22Displacement(instruction));
        // blx goes to ARM code, at a multiple of 4.
        if ((instruction & 0xD0000000) == 0xC0000000)
            destination &= -4;
        if (reloc->r_extern())
            target.addend = int32_t(destination);
        else
            parser.findTargetFromAddressAndSectionNum(destination, reloc->r_symbolnum(), target);
        if (!addDtraceSite(parser, src, target.name, ka::Fixup::kindStoreThumbDtraceProbeSite,
                           ka::Fixup::kindStoreThumbDtraceIsEnabledSite))
            parser.addFixups(src, ka::Fixup::kindStoreThumbBranch22, target);
        return false;
    }
    case ARM_THUMB_32BIT_BRANCH:
        return false;
    case ARM_RELOC_HALF: {
        const macho_relocation_info<P>* next = followingReloc(parser, *this, reloc);
        if ((next == NULL) || (relocType(next) != ARM_RELOC_PAIR))
            throw "for ARM_RELOC_HALF, next reloc is not ARM_RELOC_PAIR";
        const uint32_t instruction = uint32_t(parser.storedValue(this, r_address, 2));
        const SourceLocation src = placeIn(*this, srcAddr);
        const uint32_t value = halfValue(r_length, instruction, next->r_address());
        if (reloc->r_extern()) {
            target.addend = int32_t(value);
            if (thumbName)
                target.addend &= -2;
        }
        else {
            // By address, not by section number; a stub is a name.
            parser.findTargetFromAddress(value, target);
            if ((target.atom != NULL) && target.atom->isThumb())
                target.addend &= -2;
        }
        parser.addFixups(src, halfStoreKind(r_length), target);
        return true;
    }
    default:
        throwf("unknown relocation type %d", r_type);
    }
}

//
// Content hashing and coalescing: the hashes and equality tests by which the
// symbol table merges equal literals, strings and pointers of all files.
//

namespace {

// h = h * factor + c over the bytes of a string that ends at its NUL or after
// `limit` bytes, each byte taken as a signed value.
uint64_t hashSignedString(uint64_t h, const char* s, size_t limit = SIZE_MAX) {
    for (size_t i = 0; i < limit && s[i] != '\0'; ++i)
        h = h * 33 + uint64_t(int64_t(static_cast<signed char>(s[i])));
    return h;
}

uint64_t littleEndianValue(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = width; i > 0; --i)
        v = (v << 8) | p[i - 1];
    return v;
}

// The atom's bytes; NULL for atoms without content in the file.
template <typename A>
const uint8_t* bytesOf(const Atom<A>& atom) {
    return atom.contentPointer();
}

template <typename A>
uint64_t fixupCountOf(const Atom<A>* atom) {
    return uint64_t(atom->fixupsEnd() - atom->fixupsBegin());
}

// A pointer whose references do not name one target cannot be compared with
// other pointers; the object is refused rather than guessed at.
template <typename A>
[[noreturn]] void throwBadPointer(const Atom<A>* atom, const char* what) {
    throwf("malformed .o file %s: pointer at 0x%llX in section %s,%s %s", atom->machofile().path(),
           (unsigned long long)atom->objectAddress(), atom->section().segmentName(), atom->section().sectionName(),
           what);
}

// The atom a fixup bound by content, directly or through a slot reaches.
const ka::Atom* fixupTarget(const ka::Fixup& f, const ka::IndirectBindingTable& ind) {
    switch (f.binding) {
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        return f.u.target;
    case ka::Fixup::bindingsIndirectlyBound:
        return ind.indirectAtom(f.u.bindingIndex);
    default:
        return NULL;
    }
}

// The C string that a literal pointer reaches: the content of an object-file
// atom, terminated inside that atom.
template <typename A>
const char* cstringContentOf(const Atom<A>* pointer, const ka::Atom* target) {
    const Atom<A>* targetAtom = dynamic_cast<const Atom<A>*>(target);
    if (targetAtom == NULL)
        throwBadPointer(pointer, "does not point into an object file");
    const uint8_t* p = targetAtom->contentPointer();
    if (p == NULL || std::memchr(p, '\0', size_t(targetAtom->size())) == NULL)
        throwBadPointer(pointer, "does not point to a C string");
    return reinterpret_cast<const char*>(p);
}

bool equalStrings(const uint8_t* a, uint64_t aSize, const uint8_t* b, uint64_t bSize) {
    size_t aLen = strnlen(reinterpret_cast<const char*>(a), size_t(aSize));
    size_t bLen = strnlen(reinterpret_cast<const char*>(b), size_t(bSize));
    return aLen == bLen && std::memcmp(a, b, aLen) == 0;
}

} // namespace

template <typename A>
unsigned long Literal4Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    return p != NULL ? (unsigned long)littleEndianValue(p, 4) : 0;
}

template <typename A>
unsigned long Literal8Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    return p != NULL ? (unsigned long)littleEndianValue(p, 8) : 0;
}

template <typename A>
unsigned long Literal16Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    if (p == NULL)
        return 0;
    uint64_t h = 5381;
    for (unsigned i = 0; i < 16; ++i)
        h = h * 33 + p[i];
    return (unsigned long)h;
}

namespace {

// Equal fixed-size literals: same section type and the same `width` bytes.
template <typename A>
bool sameLiteral(const Section<A>& sect, const Atom<A>& atom, const ka::Atom& rhs, unsigned width) {
    if (rhs.section().type() != sect.type())
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    const uint8_t* a = atom.contentPointer();
    const uint8_t* b = rhsAtom->contentPointer();
    return a != NULL && b != NULL && std::memcmp(a, b, width) == 0;
}

} // namespace

template <typename A>
bool Literal4Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 4);
}

template <typename A>
bool Literal8Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 8);
}

template <typename A>
bool Literal16Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                          const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 16);
}

template <typename A>
unsigned long CStringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    if (p == NULL)
        return 0;
    return (unsigned long)hashSignedString(5381, reinterpret_cast<const char*>(p), size_t(atom.size()));
}

template <typename A>
bool CStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                        const ka::IndirectBindingTable&) const {
    if (rhs.section().type() != ka::Section::typeCString)
        return false;
    KA_ASSERT(this->type() == ka::Section::typeCString);
    KA_ASSERT(std::strcmp(this->sectionName(), rhs.section().sectionName()) == 0);
    KA_ASSERT(std::strcmp(this->segmentName(), rhs.section().segmentName()) == 0);
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    if (atom.size() != rhsAtom->size())
        return false;
    const uint8_t* a = atom.contentPointer();
    const uint8_t* b = rhsAtom->contentPointer();
    return a != NULL && b != NULL && equalStrings(a, atom.size(), b, rhsAtom->size());
}

template <typename A>
unsigned long UTF16StringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    uint64_t h = 5381;
    const uint8_t* p = bytesOf(atom);
    if (p == NULL || atom.size() < 2)
        return (unsigned long)h;
    const uint64_t units = atom.size() / 2 - 1;
    for (uint64_t i = 0; i < units; ++i)
        h = h * 33 + littleEndianValue(p + 2 * i, 2);
    return (unsigned long)h;
}

template <typename A>
const char* NonLazyPointerSection<A>::targetName(const Atom<A>* atom, const ka::IndirectBindingTable& ind) {
    KA_ASSERT(atom->combine() == ka::Atom::combineByNameAndReferences);
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one symbol");
    const ka::Fixup& f = *atom->fixupsBegin();
    const char* name = NULL;
    switch (f.binding) {
    case ka::Fixup::bindingByNameUnbound:
        name = f.u.name;
        break;
    case ka::Fixup::bindingByContentBound:
        name = f.u.target->name();
        break;
    case ka::Fixup::bindingsIndirectlyBound:
        name = ind.indirectName(f.u.bindingIndex);
        break;
    default:
        throwBadPointer(atom, "does not reference a symbol by name");
    }
    if (name == NULL)
        throwBadPointer(atom, "references a symbol without a name");
    return name;
}

template <typename A>
unsigned long NonLazyPointerSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    return (unsigned long)hashSignedString(9508, targetName(&atom, ind));
}

template <typename A>
bool NonLazyPointerSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                               const ka::IndirectBindingTable& ind) const {
    if (rhs.section().type() != ka::Section::typeNonLazyPointer || rhs.section() != *this)
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    return std::strcmp(targetName(&atom, ind), targetName(rhsAtom, ind)) == 0;
}

template <typename A>
const char* ObjC2ClassRefsSection<A>::targetClassName(const Atom<A>* atom,
                                                      const ka::IndirectBindingTable& ind) const {
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one class");
    const ka::Fixup& f = *atom->fixupsBegin();
    const char* name = NULL;
    switch (f.binding) {
    case ka::Fixup::bindingByNameUnbound:
        name = f.u.name;
        break;
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        name = f.u.target->name();
        break;
    case ka::Fixup::bindingsIndirectlyBound:
        name = ind.indirectName(f.u.bindingIndex);
        break;
    default:
        throwBadPointer(atom, "does not reference a class");
    }
    if (name == NULL)
        throwBadPointer(atom, "references a class without a name");
    return name;
}

template <typename A>
unsigned long ObjC2ClassRefsSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    return (unsigned long)hashSignedString(978, targetClassName(&atom, ind));
}

template <typename A>
bool ObjC2ClassRefsSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                               const ka::IndirectBindingTable& ind) const {
    if (rhs.section().type() != this->type())
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    return std::strcmp(targetClassName(&atom, ind), targetClassName(rhsAtom, ind)) == 0;
}

template <typename A>
const char* PointerToCStringSection<A>::targetCString(const Atom<A>* atom,
                                                      const ka::IndirectBindingTable& ind) const {
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one string");
    const ka::Fixup& f = *atom->fixupsBegin();
    if (f.binding != ka::Fixup::bindingByContentBound && f.binding != ka::Fixup::bindingsIndirectlyBound)
        throwBadPointer(atom, "does not reference a string literal");
    const ka::Atom* target = fixupTarget(f, ind);
    if (target == NULL)
        throwBadPointer(atom, "references a string that is not there");
    return cstringContentOf(atom, target);
}

template <typename A>
const char* Objc1ClassReferences<A>::targetCString(const Atom<A>* atom, const ka::IndirectBindingTable& ind) const {
    // The class pointer, after the by-name reference to the class symbol that
    // this section's relocations put ahead of it.
    if (fixupCountOf(atom) != 2)
        throwBadPointer(atom, "does not reference a class name");
    const ka::Fixup* f = atom->fixupsBegin();
    if (f->kind == ka::Fixup::kindSetTargetAddress)
        ++f;
    if (f->binding != ka::Fixup::bindingByContentBound && f->binding != ka::Fixup::bindingsIndirectlyBound)
        throwBadPointer(atom, "does not reference a class name literal");
    const ka::Atom* target = fixupTarget(*f, ind);
    if (target == NULL) {
        if (f->binding == ka::Fixup::bindingsIndirectlyBound)
            std::fprintf(stderr, "missing target named %s\n", ind.indirectName(f->u.bindingIndex));
        throwBadPointer(atom, "references a class name that is not there");
    }
    return cstringContentOf(atom, target);
}

template <typename A>
unsigned long PointerToCStringSection<A>::contentHash(const Atom<A>& atom,
                                                      const ka::IndirectBindingTable& ind) const {
    uint64_t h = hashSignedString(123, this->sectionName());
    return (unsigned long)hashSignedString(h, targetCString(&atom, ind));
}

template <typename A>
bool PointerToCStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                                 const ka::IndirectBindingTable& ind) const {
    if (rhs.section().type() != this->type() || rhs.section() != *this)
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    const char* cstringContent = targetCString(&atom, ind);
    const char* rhsCstringContent = targetCString(rhsAtom, ind);
    KA_ASSERT(cstringContent != NULL);
    KA_ASSERT(rhsCstringContent != NULL);
    return std::strcmp(cstringContent, rhsCstringContent) == 0;
}

template <typename A>
const uint8_t* XFStringSection<A>::targetContent(const Atom<A>* atom, const ka::IndirectBindingTable& ind,
                                                 ContentType& kind, uint32_t& count) {
    kind = targetIsOther;
    // The string pointer: the class pointer, bound by name, may come first
    // when the object lists its relocation first; it designates no string.
    const ka::Fixup* f = atom->fixupsBegin();
    const ka::Fixup* end = atom->fixupsEnd();
    while (f != end && f->binding == ka::Fixup::bindingByNameUnbound)
        ++f;
    if (f == end)
        return NULL;
    const Atom<A>* target = dynamic_cast<const Atom<A>*>(fixupTarget(*f, ind));
    if (target == NULL)
        return NULL;
    const uint8_t* content = target->contentPointer();
    if (content == NULL)
        return NULL;
    switch (target->section().type()) {
    case ka::Section::typeCString:
        kind = targetIsCString;
        count = uint32_t(target->size());
        break;
    case ka::Section::typeUTF16Strings:
        kind = targetIsUTF16;
        count = uint32_t((target->size() + 1) / 2);
        break;
    default:
        break;
    }
    return content;
}

template <typename A>
unsigned long XFStringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    ContentType kind;
    uint32_t count = 0;
    const uint8_t* content = targetContent(&atom, ind, kind, count);
    switch (kind) {
    case targetIsCString:
        return (unsigned long)hashSignedString(9408, reinterpret_cast<const char*>(content), count);
    case targetIsUTF16: {
        // Every unit but the terminator.
        uint64_t h = 407955;
        for (uint32_t i = 0; i + 1 < count; ++i)
            h = h * 1025 + littleEndianValue(content + 2 * uint64_t(i), 2);
        return (unsigned long)h;
    }
    case targetIsOther:
        break;
    }
    return 0;
}

template <typename A>
bool XFStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable& ind) const {
    if (&atom == &rhs)
        return true;
    if (rhs.section().type() != ka::Section::typeXFString)
        return false;
    KA_ASSERT(std::strcmp(this->sectionName(), "__xfstring") == 0);
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    ContentType kind, rhsKind;
    uint32_t count = 0, rhsCount = 0;
    const uint8_t* content = targetContent(&atom, ind, kind, count);
    const uint8_t* rhsContent = targetContent(rhsAtom, ind, rhsKind, rhsCount);
    if (kind != rhsKind)
        return false;
    if (content == rhsContent)
        return true;
    if (count != rhsCount)
        return false;
    switch (kind) {
    case targetIsCString:
        return equalStrings(content, count, rhsContent, rhsCount);
    case targetIsUTF16:
        // Unit by unit up to the terminator, which an odd-sized string lacks
        // inside its atom.
        return count == 0 || std::memcmp(content, rhsContent, (size_t(count) - 1) * 2) == 0;
    case targetIsOther:
        break;
    }
    return false;
}

//
// Entry points
//

ka::relocatable::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                             ka::File::Ordinal ordinal, const ParserOptions& opts) {
    // Too short to tell what the bytes are.
    if (fileLength < 16)
        return NULL;
    switch (opts.architecture) {
    case uint32_t(CPU_TYPE_X86_64):
        if (Parser<x86_64>::validFile(fileContent))
            return Parser<x86_64>::parse(fileContent, fileLength, path, modTime, ordinal, opts);
        break;
    case uint32_t(CPU_TYPE_I386):
        if (Parser<x86>::validFile(fileContent))
            return Parser<x86>::parse(fileContent, fileLength, path, modTime, ordinal, opts);
        break;
    case uint32_t(CPU_TYPE_ARM):
        if (Parser<arm>::validFile(fileContent, opts.objSubtypeMustMatch, opts.subType))
            return Parser<arm>::parse(fileContent, fileLength, path, modTime, ordinal, opts);
        break;
    }
    return NULL;
}

bool isObjectFile(const uint8_t* fileContent, uint64_t fileLength, const ParserOptions& opts) {
    if (fileLength < 16)
        return false;
    switch (opts.architecture) {
    case uint32_t(CPU_TYPE_X86_64):
        return Parser<x86_64>::validFile(fileContent);
    case uint32_t(CPU_TYPE_I386):
        return Parser<x86>::validFile(fileContent);
    case uint32_t(CPU_TYPE_ARM):
        return Parser<arm>::validFile(fileContent, opts.objSubtypeMustMatch, opts.subType);
    }
    return false;
}

bool isObjectFile(const uint8_t* fileContent, int32_t* cpuType, int32_t* cpuSubType) {
    if (Parser<x86_64>::validFile(fileContent)) {
        *cpuType = CPU_TYPE_X86_64;
        *cpuSubType = CPU_SUBTYPE_X86_64_ALL;
        return true;
    }
    if (Parser<x86>::validFile(fileContent)) {
        *cpuType = CPU_TYPE_I386;
        *cpuSubType = CPU_SUBTYPE_X86_ALL;
        return true;
    }
    if (Parser<arm>::validFile(fileContent, false, 0)) {
        const macho_header<Pointer32<LittleEndian>>* header =
            reinterpret_cast<const macho_header<Pointer32<LittleEndian>>*>(fileContent);
        *cpuType = CPU_TYPE_ARM;
        *cpuSubType = int32_t(header->cpusubtype());
        return true;
    }
    return false;
}

const char* archName(const uint8_t* fileContent) {
    if (Parser<x86_64>::validFile(fileContent))
        return Parser<x86_64>::fileKind(fileContent);
    if (Parser<x86>::validFile(fileContent))
        return Parser<x86>::fileKind(fileContent);
    if (Parser<arm>::validFile(fileContent, false, 0))
        return Parser<arm>::fileKind(fileContent);
    return NULL;
}

bool hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength) {
    if (Parser<x86_64>::validFile(fileContent))
        return Parser<x86_64>::hasObjC2Categories(fileContent, fileLength);
    if (Parser<arm>::validFile(fileContent, false, 0))
        return Parser<arm>::hasObjC2Categories(fileContent, fileLength);
    if (Parser<x86>::validFile(fileContent))
        return Parser<x86>::hasObjC2Categories(fileContent, fileLength);
    return false;
}

bool hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength) {
    if (Parser<x86>::validFile(fileContent))
        return Parser<x86>::hasObjC1Categories(fileContent, fileLength);
    return false;
}

} // namespace relocatable
} // namespace mach_o
