// The core model shared by the linker, its readers, passes and writer, and by
// AtomPrint: sections, atoms, fixups, files, the handler interfaces and the
// link state.
#ifndef KA_KA_H
#define KA_KA_H

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <vector>

#include "Diagnostics.h"

namespace ka {

class Atom;
class File;

// The hash the symbol table keeps for a name of `length` characters.
inline uint32_t nameHash(const char* name, size_t length) {
    const uint64_t h = std::hash<std::string_view>()(std::string_view(name, length));
    return uint32_t(h ^ (h >> 32));
}

// A name with its nameHash.
struct HashedName {
    const char* name;
    uint32_t hash;
};

//
// A section identity: shared by all atoms of one input section, and the key
// by which the link state gathers atoms into output sections.
//
class Section {
public:
    enum Type : uint32_t {
        typeUnclassified = 0,
        typeCode = 1,
        typePageZero = 2,
        typeImportProxies = 3,
        typeLinkEdit = 4,
        typeMachHeader = 5,
        typeStack = 6,
        typeLiteral4 = 7,
        typeLiteral8 = 8,
        typeLiteral16 = 9,
        typeTempLTO = 11,
        typeCString = 12,
        typeNonStdCString = 13,
        typeCStringPointer = 14,
        typeUTF16Strings = 15,
        typeXFString = 16,
        typeObjC1Classes = 17,
        typeCFI = 18,
        typeDtraceDOF = 20,
        typeUnwindInfo = 21,
        typeObjCClassRefs = 22,
        typeObjC2CategoryList = 23,
        typeZeroFill = 24,
        typeTentativeDefs = 25,
        typeLazyPointer = 26,
        typeStub = 27,
        typeNonLazyPointer = 28,
        typeVornInfo = 29,
        typeLazyDylibPointer = 30,
        typeStubHelper = 31,
        typeInitializerPointers = 32,
        typeTerminatorPointers = 33,
        typeStubClose = 34,
        typeLazyPointerClose = 35,
        typeAbsoluteSymbols = 36,
        typeTLVDefs = 37,
        typeTLVZeroFill = 38,
        typeTLVInitialValues = 39,
        typeTLVInitializerPointers = 40,
        typeTLVPointers = 41,
        typeFirstSection = 42,
        typeLastSection = 43,
        typeDebug = 44,
    };

    Section(const char* segName, const char* sectName, Type type, bool hidden = false)
        : _segmentName(segName), _sectionName(sectName), _type(type), _hidden(hidden) {}

    // Equal when the hidden flags and both names are equal; the type is not compared.
    bool operator==(const Section& other) const {
        return _hidden == other._hidden && std::strcmp(_segmentName, other._segmentName) == 0 &&
               std::strcmp(_sectionName, other._sectionName) == 0;
    }
    bool operator!=(const Section& other) const { return !(*this == other); }

    const char* segmentName() const { return _segmentName; }
    const char* sectionName() const { return _sectionName; }
    Type type() const { return _type; }
    bool isHidden() const { return _hidden; }

private:
    const char* _segmentName;
    const char* _sectionName;
    Type _type;
    bool _hidden;
};

//
// A fixup: one step of computing a value and storing it into an atom, or a
// marker relating atoms. Consecutive fixups of one atom that share an offset
// form a cluster.
//
struct Fixup {
    enum Cluster : uint8_t {
        cluster1of1 = 0,
        cluster1of2 = 1,
        cluster2of2 = 2,
        cluster1of3 = 3,
        cluster2of3 = 4,
        cluster3of3 = 5,
        cluster1of4 = 6,
        cluster2of4 = 7,
        cluster3of4 = 8,
        cluster4of4 = 9,
        cluster1of5 = 10,
        cluster2of5 = 11,
        cluster3of5 = 12,
        cluster4of5 = 13,
        cluster5of5 = 14,
    };

    enum TargetBinding : uint8_t {
        bindingNone = 0,
        bindingByNameUnbound = 1,
        bindingDirectlyBound = 2,
        bindingByContentBound = 3,
        bindingsIndirectlyBound = 4,
    };

    enum Kind : uint8_t {
        kindNone = 0,
        kindFollowOn = 1,
        kindGroupSubordinate = 2,
        kindGroupSubordinateFDE = 3,
        kindGroupSubordinateLSDA = 4,
        kindGroupSubordinatePersonality = 5,
        kindSetTargetAddress = 6,
        kindSubtractTargetAddress = 7,
        kindAddAddend = 8,
        kindSubtractAddend = 9,
        kindSetTargetImageOffset = 10,
        kindSetTargetSectionOffset = 11,
        kindSetTargetTLVTemplateOffset = 12,
        kindStore8 = 13,
        kindStoreLittleEndian16 = 14,
        kindStoreLittleEndianLow24of32 = 15,
        kindStoreLittleEndian32 = 16,
        kindStoreLittleEndian64 = 17,
        kindStoreBigEndian16 = 18,
        kindStoreBigEndianLow24of32 = 19,
        kindStoreBigEndian32 = 20,
        kindStoreBigEndian64 = 21,
        kindStoreX86BranchPCRel8 = 22,
        kindStoreX86BranchPCRel32 = 23,
        kindStoreX86PCRel8 = 24,
        kindStoreX86PCRel16 = 25,
        kindStoreX86PCRel32 = 26,
        kindStoreX86PCRel32_1 = 27,
        kindStoreX86PCRel32_2 = 28,
        kindStoreX86PCRel32_4 = 29,
        kindStoreX86PCRel32GOTLoad = 30,
        kindStoreX86PCRel32GOTLoadToLEA = 31,
        kindStoreX86PCRel32GOT = 32,
        kindStoreX86PCRel32TLVLoad = 33,
        kindStoreX86PCRel32TLVLoadToLEA = 34,
        kindStoreX86Abs32TLVLoad = 35,
        kindStoreX86Abs32TLVLoadToLEA = 36,
        kindStoreARMBranch24 = 37,
        kindStoreThumbBranch22 = 38,
        kindStoreARMLoad12 = 39,
        kindStoreARMLow16 = 40,
        kindStoreARMHigh16 = 41,
        kindStoreThumbLow16 = 42,
        kindStoreThumbHigh16 = 43,
        kindDtraceExtraInfo = 44,
        kindStoreX86DtraceProbeSite = 45,
        kindStoreX86DtraceIsEnabledSite = 46,
        kindStoreARMDtraceProbeSite = 47,
        kindStoreARMDtraceIsEnabledSite = 48,
        kindStoreThumbDtraceProbeSite = 49,
        kindStoreThumbDtraceIsEnabledSite = 50,
        kindLazyTarget = 51,
        kindSetLazyOffset = 52,
        kindDataInCodeStartData = 53,
        kindDataInCodeStartJT8 = 54,
        kindDataInCodeStartJT16 = 55,
        kindDataInCodeStartJT32 = 56,
        kindDataInCodeStartJTA32 = 57,
        kindDataInCodeEnd = 58,
        kindStoreTargetAddressLittleEndian32 = 59,
        kindStoreTargetAddressLittleEndian64 = 60,
        kindStoreTargetAddressBigEndian32 = 61,
        kindStoreTargetAddressBigEndian64 = 62,
        kindStoreTargetTLVTemplateOffsetLittleEndian32 = 63,
        kindStoreTargetTLVTemplateOffsetLittleEndian64 = 64,
        kindStoreTargetAddressX86PCRel32 = 65,
        kindStoreTargetAddressX86BranchPCRel32 = 66,
        kindStoreTargetAddressX86PCRel32GOTLoad = 67,
        kindStoreTargetAddressX86PCRel32GOTLoadToLEA = 68,
        kindStoreTargetAddressX86PCRel32TLVLoad = 69,
        kindStoreTargetAddressX86PCRel32TLVLoadToLEA = 70,
        kindStoreTargetAddressX86Abs32TLVLoad = 71,
        kindStoreTargetAddressX86Abs32TLVLoadToLEA = 72,
        kindStoreTargetAddressARMBranch24 = 73,
        kindStoreTargetAddressThumbBranch22 = 74,
        kindStoreTargetAddressARMLoad12 = 75,
    };
    static constexpr unsigned kindCount = 76;

    union {
        const Atom* target;
        const char* name;
        uint64_t addend;
        uint32_t bindingIndex;
    } u;
    uint32_t offsetInAtom;
    Kind kind : 8;
    Cluster clusterSize : 4;
    bool weakImport : 1;
    TargetBinding binding : 3;
    bool contentAddendOnly : 1;
    bool contentDeltaToAddendOnly : 1;

    Fixup() : Fixup(0, cluster1of1, kindNone) {}

    // Directly bound to an atom.
    Fixup(uint32_t off, Cluster c, Kind k, const Atom* targetAtom)
        : offsetInAtom(off), kind(k), clusterSize(c), weakImport(false), binding(bindingDirectlyBound),
          contentAddendOnly(false), contentDeltaToAddendOnly(false) {
        u.addend = 0;
        u.target = targetAtom;
        KA_ASSERT(targetAtom != NULL);
    }

    // Bound directly or by content.
    Fixup(uint32_t off, Cluster c, Kind k, TargetBinding b, const Atom* targetAtom)
        : offsetInAtom(off), kind(k), clusterSize(c), weakImport(false), binding(b), contentAddendOnly(false),
          contentDeltaToAddendOnly(false) {
        u.addend = 0;
        u.target = targetAtom;
        KA_ASSERT(targetAtom != NULL);
    }

    // Bound by name, not yet resolved.
    Fixup(uint32_t off, Cluster c, Kind k, bool weakIm, const char* name)
        : offsetInAtom(off), kind(k), clusterSize(c), weakImport(weakIm), binding(bindingByNameUnbound),
          contentAddendOnly(false), contentDeltaToAddendOnly(false) {
        u.addend = 0;
        u.name = name;
        KA_ASSERT(name != NULL);
    }

    // A marker without target.
    Fixup(uint32_t off, Cluster c, Kind k)
        : offsetInAtom(off), kind(k), clusterSize(c), weakImport(false), binding(bindingNone),
          contentAddendOnly(false), contentDeltaToAddendOnly(false) {
        u.addend = 0;
    }

    // A constant.
    Fixup(uint32_t off, Cluster c, Kind k, uint64_t addend)
        : offsetInAtom(off), kind(k), clusterSize(c), weakImport(false), binding(bindingNone),
          contentAddendOnly(false), contentDeltaToAddendOnly(false) {
        u.addend = addend;
    }

    static bool firstInCluster(Cluster c) { return (0x44Bu >> c) & 1; }
    static bool lastInCluster(Cluster c) { return (0x4225u >> c) & 1; }
    bool firstInCluster() const { return firstInCluster(clusterSize); }
    bool lastInCluster() const { return lastInCluster(clusterSize); }

    // Number of content bytes a kind writes at offsetInAtom, or 0 for the
    // kinds that compute, mark or relate without storing.
    static unsigned storeWidth(Kind k);
};

//
// An indivisible piece of the output: code, data, literal, stub, link-edit
// table or zero-size marker.
//
class Atom {
public:
    enum Definition : uint8_t {
        definitionRegular = 0,
        definitionTentative = 1,
        definitionAbsolute = 2,
        definitionProxy = 3,
    };
    enum Combine : uint8_t {
        combineNever = 0,
        combineByName = 1,
        combineByNameAndContent = 2,
        combineByNameAndReferences = 3,
    };
    enum Scope : uint8_t {
        scopeTranslationUnit = 0,
        scopeLinkageUnit = 1,
        scopeGlobal = 2,
    };
    enum ContentType : uint8_t {
        typeUnclassified = 0,
        typeZeroFill = 1,
        typeCString = 2,
        typeCFI = 3,
        typeLSDA = 4,
        typeSectionStart = 5,
        typeSectionEnd = 6,
        typeBranchIsland = 7,
        typeLazyPointer = 8,
        typeStub = 9,
        typeNonLazyPointer = 10,
        typeLazyDylibPointer = 11,
        typeStubHelper = 12,
        typeInitializerPointers = 13,
        typeTerminatorPointers = 14,
        typeTempLTO = 15,
        typeResolver = 16,
        typeTLV = 17,
        typeTLVZeroFill = 18,
        typeTLVInitialValue = 19,
        typeTLVInitializerPointers = 20,
    };
    enum SymbolTableInclusion : uint8_t {
        symbolTableNotIn = 0,
        symbolTableNotInFinalLinkedImages = 1,
        symbolTableIn = 2,
        symbolTableInAndNeverStrip = 3,
        symbolTableInAsAbsolute = 4,
        symbolTableInAsRandomAutoStripLabel = 5,
    };
    enum AddressMode : uint8_t {
        modeSectionOffset = 0,
        modeFinalAddress = 1,
    };
    enum WeakImportState : uint8_t {
        weakImportUnset = 0,
        weakImportTrue = 1,
        weakImportFalse = 2,
    };

    // Passed as one 32-bit word: power of two in the low 16 bits, modulus in the high 16.
    struct Alignment {
        Alignment(int p2, int m = 0) : powerOf2(uint16_t(p2)), modulus(uint16_t(m)) {}
        static Alignment fromWord(uint32_t word) { return Alignment(int(word & 0xFFFF), int(word >> 16)); }
        uint32_t word() const { return uint32_t(powerOf2) | uint32_t(modulus) << 16; }

        // Moves `offset` up to the next value whose remainder modulo 2^p is `m`.
        static uint64_t alignOffset(uint64_t offset, unsigned p, uint64_t m) {
            const uint64_t alignment = uint64_t(1) << p;
            const uint64_t remainder = offset % alignment;
            if (remainder == m)
                return offset;
            if (remainder < m)
                return offset + m - remainder;
            return offset + m + alignment - remainder;
        }
        uint64_t alignOffset(uint64_t offset) const { return alignOffset(offset, powerOf2, modulus); }

        uint16_t powerOf2;
        uint16_t modulus;
    };

    struct UnwindInfo {
        uint32_t startOffset;
        uint32_t unwindInfo;
    };

    struct LineInfo {
        const char* fileName;
        uint32_t atomOffset;
        uint32_t lineNumber;
    };

    Atom(const Section& sect, Definition d, Combine c, Scope s, ContentType ct, SymbolTableInclusion i,
         bool dds, bool thumb, bool al, Alignment a)
        : _section(&sect), _address(0), _alignmentModulus(a.modulus), _alignmentPowerOf2(uint8_t(a.powerOf2)),
          _definition(d & 3), _combine(c & 3), _dontDeadStrip(dds), _thumb(thumb), _alias(al), _autoHide(false),
          _contentType(ct & 31), _symbolTableInclusion(i & 7), _scope(s & 3), _mode(modeSectionOffset),
          _overridesDylibsWeakDef(false), _coalescedAway(false), _live(false), _machoSection(0),
          _weakImportState(weakImportUnset), _fixupClustersChecked(false), _fixupKindsNoted(false),
          _fixupsWithoutGOTUse(false), _noProxyReferences(false), _symbolTableIndex(noSymbolTableIndex) {
        if (_combine == combineByNameAndContent || _combine == combineByNameAndReferences) {
            KA_ASSERT(_symbolTableInclusion == symbolTableNotIn);
            KA_ASSERT(_scope != scopeGlobal);
        }
    }
    virtual ~Atom() {}

    virtual const File* file() const = 0;
    virtual const char* translationUnitSource() const { return NULL; }
    virtual const char* name() const = 0;
    // ka::nameHash of the name; readers that make atoms on worker threads
    // compute it there, so that the symbol table need not.
    virtual uint32_t nameHash() const {
        const char* n = name();
        return ka::nameHash(n, std::strlen(n));
    }
    virtual uint64_t objectAddress() const = 0;
    virtual uint64_t size() const = 0;
    virtual void copyRawContent(uint8_t buffer[]) const = 0;
    virtual const uint8_t* rawContentPointer() const { return NULL; }
    virtual unsigned long contentHash(const class IndirectBindingTable&) const { return 0; }
    virtual bool canCoalesceWith(const Atom& rhs, const class IndirectBindingTable&) const { return false; }
    virtual Fixup* fixupsBegin() const { return NULL; }
    virtual Fixup* fixupsEnd() const { return NULL; }
    virtual UnwindInfo* beginUnwind() const { return NULL; }
    virtual UnwindInfo* endUnwind() const { return NULL; }
    virtual LineInfo* beginLineInfo() const { return NULL; }
    virtual LineInfo* endLineInfo() const { return NULL; }

    const Section& section() const { return *_section; }
    Definition definition() const { return Definition(_definition); }
    Combine combine() const { return Combine(_combine); }
    Scope scope() const { return Scope(_scope); }
    ContentType contentType() const { return ContentType(_contentType); }
    SymbolTableInclusion symbolTableInclusion() const { return SymbolTableInclusion(_symbolTableInclusion); }
    bool isThumb() const { return _thumb; }
    Alignment alignment() const { return Alignment(_alignmentPowerOf2, _alignmentModulus); }
    bool dontDeadStrip() const { return _dontDeadStrip; }
    bool isAlias() const { return _alias; }
    bool autoHide() const { return _autoHide; }
    bool overridesDylibsWeakDef() const { return _overridesDylibsWeakDef; }
    bool coalescedAway() const { return _coalescedAway; }
    bool live() const { return _live; }
    bool weakImported() const { return _weakImportState == weakImportTrue; }
    WeakImportState weakImportState() const { return WeakImportState(_weakImportState); }

    void setScope(Scope s) { _scope = s & 3; }
    void setLive(bool value) { _live = value; }
    void setCoalescedAway() { _coalescedAway = true; }
    // For the symbol table: a call-frame entry or LSDA that went with its
    // function but that an atom still in the link refers to.
    void clearCoalescedAway() { _coalescedAway = false; }
    void setOverridesDylibsWeakDef() { _overridesDylibsWeakDef = true; }
    // For the resolver: local labels kept in static executables, and the
    // force-weak and force-not-weak symbol lists.
    void setSymbolTableInclusion(SymbolTableInclusion i) { _symbolTableInclusion = i & 7; }
    void setCombine(Combine c) { _combine = c & 3; }
    void setWeakImportState(bool weak) {
        KA_ASSERT(_definition == definitionProxy);
        _weakImportState = weak ? weakImportTrue : weakImportFalse;
    }

    void setSectionOffset(uint64_t o) {
        KA_ASSERT(_mode == modeSectionOffset);
        _address = o;
    }
    void setSectionStartAddress(uint64_t a) {
        KA_ASSERT(_mode == modeSectionOffset);
        _address += a;
        _mode = modeFinalAddress;
    }
    uint64_t sectionOffset() const {
        KA_ASSERT(_mode == modeSectionOffset);
        return _address;
    }
    uint64_t finalAddress() const {
        KA_ASSERT(_mode == modeFinalAddress);
        return _address;
    }
    bool hasFinalAddress() const { return _mode == modeFinalAddress; }
    void setMachoSection(unsigned x) {
        KA_ASSERT(x != 0);
        KA_ASSERT(x < 256);
        _machoSection = x & 0xFF;
    }
    unsigned int machoSection() const {
        KA_ASSERT(_machoSection != 0);
        return _machoSection;
    }
    // The atom's index in the output's symbol table, given by the writer when
    // it lays out the table; noSymbolTableIndex until then, and for atoms
    // without an entry.
    static constexpr uint32_t noSymbolTableIndex = ~uint32_t(0);
    uint32_t symbolTableIndex() const { return _symbolTableIndex; }
    void setSymbolTableIndex(uint32_t index) { _symbolTableIndex = index; }

    // Set by a reader that ran checkFixupClusters on the atom where it made
    // it; the link state then need not check the atom again.
    bool fixupClustersChecked() const { return _fixupClustersChecked; }
    void setFixupClustersChecked() { _fixupClustersChecked = true; }
    // The facts below are left for the passes (the hand-off table in
    // ka.cpp). Each starts clear, which means unknown: a pass walks the atom.
    //
    // Set by the resolver once the kinds of the atom's fixups are in the
    // link state's Internal::notedFixupKinds.
    bool fixupKindsNoted() const { return _fixupKindsNoted; }
    void setFixupKindsNoted() { _fixupKindsNoted = true; }
    // Set where the atom's fixups are made (by the object reader, on its
    // worker) when none of them has a kind that uses the global offset
    // table. No later step gives a fixup such a kind, so the GOT pass need
    // not walk the atom's fixups.
    bool fixupsWithoutGOTUse() const { return _fixupsWithoutGOTUse; }
    void setFixupsWithoutGOTUse() { _fixupsWithoutGOTUse = true; }
    // Set by the stubs pass, which walks every fixup of the link, on each
    // atom none of whose fixups reaches a proxy once the calls to stubs are
    // rebound. The passes after it rebind fixups only to atoms of the image,
    // so the dylibs pass, which looks for the references to proxies, need
    // not walk the atom's fixups.
    bool noProxyReferences() const { return _noProxyReferences; }
    void setNoProxyReferences() { _noProxyReferences = true; }

    bool hasFixupsOfKind(Fixup::Kind kind) const {
        for (Fixup* fit = fixupsBegin(), *end = fixupsEnd(); fit != end; ++fit)
            if (fit->kind == kind)
                return true;
        return false;
    }

    // Every attribute but the address, the liveness and the output section number.
    void copyAttributesFrom(const Atom& a) {
        _section = a._section;
        _alignmentModulus = a._alignmentModulus;
        _alignmentPowerOf2 = a._alignmentPowerOf2;
        _definition = a._definition;
        _combine = a._combine;
        _dontDeadStrip = a._dontDeadStrip;
        _thumb = a._thumb;
        _alias = a._alias;
        _autoHide = a._autoHide;
        _contentType = a._contentType;
        _symbolTableInclusion = a._symbolTableInclusion;
        _scope = a._scope;
        _mode = a._mode;
        _overridesDylibsWeakDef = a._overridesDylibsWeakDef;
        _coalescedAway = a._coalescedAway;
        _weakImportState = a._weakImportState;
    }

protected:
    void setAutoHide() { _autoHide = true; }
    void setAlignment(Alignment a) {
        _alignmentPowerOf2 = uint8_t(a.powerOf2);
        _alignmentModulus = a.modulus;
    }
    void setSection(const Section& s) { _section = &s; }

    const Section* _section;
    uint64_t _address;
    uint16_t _alignmentModulus;
    uint8_t _alignmentPowerOf2;
    uint32_t _definition : 2,
             _combine : 2,
             _dontDeadStrip : 1,
             _thumb : 1,
             _alias : 1,
             _autoHide : 1,
             _contentType : 5,
             _symbolTableInclusion : 3,
             _scope : 2,
             _mode : 2,
             _overridesDylibsWeakDef : 1,
             _coalescedAway : 1,
             _live : 1,
             _machoSection : 8,
             _weakImportState : 2,
             _fixupClustersChecked : 1,
             _fixupKindsNoted : 1,
             _fixupsWithoutGOTUse : 1,
             _noProxyReferences : 1;
    uint32_t _symbolTableIndex;
};

// The read-only view of the symbol slots that fixups bound to a slot use.
class IndirectBindingTable {
public:
    virtual const char* indirectName(uint32_t bindingIndex) const = 0;
    virtual const Atom* indirectAtom(uint32_t bindingIndex) const = 0;

protected:
    ~IndirectBindingTable() = default;
};

//
// An input file.
//
class File {
public:
    enum ObjcConstraint : uint32_t {
        objcConstraintNone = 0,
        objcConstraintRetainRelease = 1,
        objcConstraintRetainReleaseOrGC = 2,
        objcConstraintGC = 3,
    };

    enum Type : uint32_t {
        typeRelocatable = 0,
        typeDylib = 1,
        typeArchive = 2,
        typeOther = 3,
    };

    // The link-order key: partition, command-line position, file-list line and
    // member or indirect-dylib counter, 16 bits each, compared as one number.
    class Ordinal {
    public:
        Ordinal() : _ordinal(0) {}
        Ordinal(uint16_t partition, uint16_t majorIndex, uint16_t minorIndex, uint16_t counter)
            : _ordinal(uint64_t(partition) << 48 | uint64_t(majorIndex) << 32 | uint64_t(minorIndex) << 16 |
                       counter) {}
        explicit Ordinal(uint64_t value) : _ordinal(value) {}

        static Ordinal NullOrdinal() { return Ordinal(); }
        static Ordinal makeArgOrdinal(uint16_t argIndex) { return Ordinal(0, argIndex, 0, 0); }
        static Ordinal indirectDylibBase() { return Ordinal(1, 0, 0, 0); }
        static Ordinal LTOOrdinal() { return Ordinal(2, 0, 0, 0); }

        uint16_t partition() const { return uint16_t(_ordinal >> 48); }
        uint16_t majorIndex() const { return uint16_t(_ordinal >> 32); }
        uint16_t minorIndex() const { return uint16_t(_ordinal >> 16); }
        uint16_t counter() const { return uint16_t(_ordinal); }
        uint64_t value() const { return _ordinal; }

        // The same ordinal with the counter raised by one. The counter does not
        // wrap: running out is a failure, as inputs can cause it.
        Ordinal nextCounter() const {
            if (counter() >= 0xffff)
                throw "too many archive members or indirect libraries to give each a link order (limit 65535)";
            return Ordinal(_ordinal + 1);
        }
        // The same ordinal with the minor index raised by one; likewise bounded.
        Ordinal nextMinorIndex() const {
            if (minorIndex() >= 0xffff)
                throw "too many files in one file list to give each a link order (limit 65535)";
            return Ordinal(_ordinal + (uint64_t(1) << 16));
        }

        bool operator==(const Ordinal& rhs) const { return _ordinal == rhs._ordinal; }
        bool operator!=(const Ordinal& rhs) const { return _ordinal != rhs._ordinal; }
        bool operator<(const Ordinal& rhs) const { return _ordinal < rhs._ordinal; }
        bool operator>(const Ordinal& rhs) const { return _ordinal > rhs._ordinal; }
        bool operator<=(const Ordinal& rhs) const { return _ordinal <= rhs._ordinal; }
        bool operator>=(const Ordinal& rhs) const { return _ordinal >= rhs._ordinal; }

    private:
        uint64_t _ordinal;
    };

    class AtomHandler {
    public:
        virtual ~AtomHandler() {}
        virtual void doAtom(const Atom&) = 0;
        virtual void doFile(const File&) = 0;
    };

    File(const char* pth, time_t modTime, Ordinal ord, Type type)
        : _path(pth), _modTime(modTime), _ordinal(ord), _type(type) {}
    virtual ~File() {}

    const char* path() const { return _path; }
    time_t modificationTime() const { return _modTime; }
    Ordinal ordinal() const { return _ordinal; }
    Type type() const { return _type; }

    virtual bool forEachAtom(AtomHandler&) const = 0;
    virtual bool justInTimeforEachAtom(const char* name, AtomHandler&) const = 0;
    virtual ObjcConstraint objCConstraint() const { return objcConstraintNone; }
    virtual uint32_t cpuSubType() const { return 0; }
    virtual uint32_t subFileCount() const { return 1; }

protected:
    const char* _path;
    time_t _modTime;
    const Ordinal _ordinal;
    const Type _type;
};

// The path of the file an atom comes from, for messages; the linker's own
// atoms have none.
inline const char* pathOf(const Atom* atom) {
    const File* file = atom->file();
    return file != NULL ? file->path() : "linker synthesized";
}

namespace relocatable {

class File : public ka::File {
public:
    enum DebugInfoKind {
        debugInfoNone = 0,
        debugInfoStabs = 1,
        debugInfoDwarf = 2,
        debugInfoStabsUUID = 3,
    };

    struct Stab {
        const ka::Atom* atom;
        uint8_t type;
        uint8_t other;
        uint16_t desc;
        uint32_t value;
        const char* string;
    };

    File(const char* pth, time_t modTime, Ordinal ord) : ka::File(pth, modTime, ord, typeRelocatable) {}
    virtual ~File() {}

    virtual DebugInfoKind debugInfo() const = 0;
    virtual const char* debugInfoPath() const { return path(); }
    virtual time_t debugInfoModificationTime() const { return modificationTime(); }
    virtual const std::vector<Stab>* stabs() const = 0;
    virtual bool canScatterAtoms() const = 0;
    // Whether an atom of the file may access a thread-local variable or be
    // one's descriptor; a reader that does not know answers true.
    virtual bool hasThreadLocals() const { return true; }
    // Whether an atom of the file may carry compact unwind information; a
    // reader that does not know answers true.
    virtual bool hasUnwindInfo() const { return true; }
    virtual bool hasLongBranchStubs() { return false; }
    // The global names of the file: those its atoms are bound by and those
    // its fixups refer to by name, as the same strings the atoms and fixups
    // hold, with their hashes, in no particular order. A reader that does
    // not gather them has none.
    virtual const HashedName* globalNames(size_t& count) const {
        count = 0;
        return NULL;
    }
};

} // namespace relocatable

namespace dylib {

class File : public ka::File {
public:
    class DylibHandler {
    public:
        virtual ~DylibHandler() {}
        virtual File* findDylib(const char* installPath, const char* fromPath) = 0;
    };

    File(const char* pth, time_t modTime, Ordinal ord)
        : ka::File(pth, modTime, ord, typeDylib), _installPath(NULL), _timestamp(0), _currentVersion(0),
          _compatibilityVersion(0), _explicitlyLinked(false), _implicitlyLinked(false),
          _willBeLazyLoaded(false), _forcedWeakLinked(false), _willBeReExported(false), _upward(false),
          _willBeRemoved(false) {}
    virtual ~File() {}

    const char* installPath() const { return _installPath; }
    uint32_t timestamp() const { return _timestamp; }
    uint32_t currentVersion() const { return _currentVersion; }
    uint32_t compatibilityVersion() const { return _compatibilityVersion; }

    bool explicitlyLinked() const { return _explicitlyLinked; }
    bool implicitlyLinked() const { return _implicitlyLinked; }
    bool willBeLazyLoaded() const { return _willBeLazyLoaded; }
    bool forcedWeakLinked() const { return _forcedWeakLinked; }
    bool willBeReExported() const { return _willBeReExported; }
    bool willBeUpwardDylib() const { return _upward; }
    bool willBeRemoved() const { return _willBeRemoved; }

    void setExplicitlyLinked() { _explicitlyLinked = true; }
    void setImplicitlyLinked() { _implicitlyLinked = true; }
    void setWillBeLazyLoaded() { _willBeLazyLoaded = true; }
    void setForcedWeakLinked() { _forcedWeakLinked = true; }
    void setWillBeReExported() { _willBeReExported = true; }
    void setWillBeUpwardDylib() { _upward = true; }
    void setWillBeRemoved(bool value) { _willBeRemoved = value; }

    virtual void processIndirectLibraries(DylibHandler* handler, bool addImplicitDylibs) = 0;
    virtual bool providedExportAtom() const = 0;
    virtual const char* parentUmbrella() const = 0;
    virtual const std::vector<const char*>* allowableClients() const = 0;
    virtual bool hasWeakExternals() const = 0;
    virtual bool deadStrippable() const = 0;
    virtual bool hasWeakDefinition(const char* name) const = 0;
    virtual bool hasPublicInstallName() const = 0;
    virtual bool allSymbolsAreWeakImported() const = 0;
    virtual const void* codeSignatureDR() const = 0;

protected:
    const char* _installPath;
    uint32_t _timestamp;
    uint32_t _currentVersion;
    uint32_t _compatibilityVersion;
    bool _explicitlyLinked;
    bool _implicitlyLinked;
    bool _willBeLazyLoaded;
    bool _forcedWeakLinked;
    bool _willBeReExported;
    bool _upward;
    bool _willBeRemoved;
};

} // namespace dylib

namespace archive {

class File : public ka::File {
public:
    File(const char* pth, time_t modTime, Ordinal ord) : ka::File(pth, modTime, ord, typeArchive) {}
    virtual ~File() {}
    virtual bool justInTimeDataOnlyforEachAtom(const char* name, AtomHandler& handler) const = 0;
};

} // namespace archive

// A fact about the whole link that one step leaves for later passes (the
// hand-off table beside the pass sequence in ka.cpp). It is unknown until
// the step that establishes it sets it; a pass may skip work only on a fact
// known to be false, so an unknown one means the full walk.
class LinkFact {
public:
    LinkFact() : _state(stateUnknown) {}
    LinkFact& operator=(bool holds) {
        _state = holds ? stateTrue : stateFalse;
        return *this;
    }
    bool knownFalse() const { return _state == stateFalse; }
    bool known() const { return _state != stateUnknown; }

private:
    enum State : uint8_t { stateUnknown, stateFalse, stateTrue };
    State _state;
};

//
// The link state: everything that crosses from resolution through the passes
// to the output writer.
//
class Internal {
public:
    class FinalSection : public Section {
    public:
        FinalSection(const Section& sect)
            : Section(sect), address(0), fileOffset(0), size(0), alignmentPaddingBytes(0), alignment(0),
              indirectSymTabStartIndex(0), indirectSymTabElementSize(0), relocStart(0), relocCount(0),
              hasLocalRelocs(false), hasExternalRelocs(false) {}
        virtual ~FinalSection() {}

        std::vector<const Atom*> atoms;
        uint64_t address;
        uint64_t fileOffset;
        uint64_t size;
        uint32_t alignmentPaddingBytes;
        uint8_t alignment;
        uint32_t indirectSymTabStartIndex;
        uint32_t indirectSymTabElementSize;
        uint32_t relocStart;
        uint32_t relocCount;
        bool hasLocalRelocs;
        bool hasExternalRelocs;
    };

    virtual FinalSection* addAtom(const Atom&) = 0;
    virtual FinalSection* getFinalSection(const Section&) = 0;
    virtual ~Internal() {}

    Internal()
        : bundleLoader(NULL), entryPoint(NULL), classicBindingHelper(NULL), lazyBindingHelper(NULL),
          compressedFastBinderProxy(NULL), objcObjectConstraint(File::objcConstraintNone),
          objcDylibConstraint(File::objcConstraintNone), cpuSubType(0), allObjectFilesScatterable(true),
          someObjectFileHasDwarf(false), usingHugeSections(false), notedFixupKinds{0, 0, 0, 0} {}

    // Whether a fixup of an atom marked fixupKindsNoted has a kind for which
    // `pred` holds. A pass that looks for kinds none of them has need walk
    // only the other atoms (those the passes made).
    template <typename Pred>
    bool anyNotedFixupKind(Pred pred) const {
        for (unsigned k = 0; k < 256; ++k) {
            if (((notedFixupKinds[k / 64] >> (k % 64)) & 1) != 0 && pred(Fixup::Kind(k)))
                return true;
        }
        return false;
    }

    std::vector<FinalSection*> sections;
    std::vector<dylib::File*> dylibs;
    std::vector<relocatable::File::Stab> stabs;
    std::vector<const Atom*> indirectBindingTable;
    const dylib::File* bundleLoader;
    const Atom* entryPoint;
    const Atom* classicBindingHelper;
    const Atom* lazyBindingHelper;
    const Atom* compressedFastBinderProxy;
    File::ObjcConstraint objcObjectConstraint;
    File::ObjcConstraint objcDylibConstraint;
    uint32_t cpuSubType;
    bool allObjectFilesScatterable;
    bool someObjectFileHasDwarf;
    // An object file of the link accesses thread-local variables or defines
    // their descriptors: without one the thread-local pass has nothing to do.
    // The resolver makes it known.
    LinkFact someObjectFileHasThreadLocals;
    // An object file of the link has compact unwind information: without one
    // no atom has unwind ranges. The resolver makes it known.
    LinkFact someObjectFileHasUnwindInfo;
    // The resolver received a proxy (a dylib's symbol or a name allowed to
    // stay undefined): without one no fixup reaches an imported symbol. The
    // resolver makes it known.
    LinkFact hasProxyAtoms;
    bool usingHugeSections;
    // One bit per fixup kind (the kind is 8 bits wide) that a fixup of an
    // atom marked fixupKindsNoted had when the resolver walked it.
    uint64_t notedFixupKinds[4];
};

// The cluster check run on every atom the link state receives: clusters are
// well formed, every fixup lies inside the atom and every store fits in it.
void checkFixupClusters(const Atom& atom);
// The same rules, answered instead of asserted: whether checkFixupClusters()
// passes an atom of `size` bytes with the fixups from `begin` to `end`.
bool fixupClustersValid(const Fixup* begin, const Fixup* end, uint64_t size);

} // namespace ka

#endif
