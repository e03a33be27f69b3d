// Unwind input of relocatable objects: the call-frame section
// "__TEXT,__eh_frame" (one atom per CIE and FDE, every pointer inside the
// records rebuilt as fixups, each function's compact encoding computed from its
// FDE) and the compiler-written compact unwind entries "__KA,__compact_unwind"
// (consumed while the object is parsed; they override the call-frame
// encodings). Also the unwind ranges the two give the function atoms.
//
// Part of the object reader: included by macho_relocatable_unwind.h inside
// namespace mach_o::relocatable, after Section<A>, Atom<A> and CFI_CU_InfoArrays.

// The x86_64 copy of __eh_frame is taken on the stack up to this size.
constexpr uint64_t kStackEHFrameCopyLimit = 51200;

//
// "__TEXT,__eh_frame".
//
template <typename A>
class CFISection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename P::E E;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    // The address space the call-frame templates read through: the section's
    // bytes (on x86_64 the relocated copy) and, for any other address, the
    // file's bytes of the section that holds it.
    class OAS {
    public:
        typedef typename CFISection<A>::pint_t pint_t;
        // Keeps pointers and bounds, not a copy: `content` must stay valid while the object is in
        // use. On x86_64 that means within the body that withScratch runs.
        OAS(CFISection<A>& s, const uint8_t* content, pint_t start, pint_t end)
            : _section(s), _mappedContent(content), _sectionStart(start), _sectionEnd(end) {}

        // The bytes at [addr, addr + size), which must lie in one section.
        const uint8_t* mappedAddress(pint_t addr, uint64_t size = 1);
        // These reads throw through mappedAddress if the bytes are not all in one section.
        uint8_t get8(pint_t addr) { return *mappedAddress(addr); }
        uint16_t get16(pint_t addr) { return E::get16(mappedAddress(addr, 2)); }
        uint32_t get32(pint_t addr) { return E::get32(mappedAddress(addr, 4)); }
        uint64_t get64(pint_t addr) { return E::get64(mappedAddress(addr, 8)); }
        // For callers that can go on without the value: on failure it returns false and leaves
        // `value` untouched.
        bool tryGet32(pint_t addr, uint32_t& value);
        // The readers that take `addr` by reference move it past what they have read.
        uint64_t getULEB128(pint_t& addr, pint_t end);
        int64_t getSLEB128(pint_t& addr, pint_t end);
        pint_t getEncodedP(pint_t& addr, pint_t end, uint8_t encoding);

    private:
        const uint8_t* find(uint64_t addr, uint64_t size, uint64_t& available);
        // A number that starts at `addr` and must end before `end` (and its section's end).
        template <typename T>
        T readNumber(pint_t& addr, pint_t end, const char* truncated, T (*reader)(const uint8_t*&, const uint8_t*));

        CFISection<A>& _section;
        const uint8_t* _mappedContent;
        pint_t _sectionStart;
        pint_t _sectionEnd;
    };

    typedef kestra::CFI_Atom_Info<OAS> CFI_Atom_Info;
    typedef kestra::CFI_TargetRef<OAS> CFI_TargetRef;
    // ARM falls to the x86 register set here, which has no effect: cfiParse uses this type only in
    // the branch that ARM does not compile.
    typedef std::conditional_t<std::is_same_v<A, x86_64>, kestra::Registers_x86_64, kestra::Registers_x86> Registers;

    // On x86_64 the fields of the records depend on relocations, so their stored bytes alone do
    // not give the addresses. The other architectures read the section as it is.
    static constexpr bool needsRelocating = std::is_same_v<A, x86_64>;
    static constexpr bool bigEndian = false;

    CFISection(Parser<A>&, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : Section<A>(f, s, nameStorage) {}
    ka::Atom::ContentType contentType() override { return ka::Atom::typeCFI; }
    bool addFollowOnFixups() const override { return false; }
    // Must agree with the number of atoms appendAtoms builds.
    uint32_t computeAtomCount(Parser<A>&, BreakIterator&, const InfoArrays& arrays) override {
        return arrays.cfiCount;
    }
    uint32_t appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays& arrays) override;
    void makeFixups(Parser<A>& parser, const InfoArrays& arrays) override;

    // Call this before cfiParse: its result sizes the record array and is passed on as `count`.
    uint32_t cfiCount();
    // The scratch copy for x86_64 (see withScratch), then the records.
    void cfiParse(Parser<A>& parser, uint8_t* buffer, CFI_Atom_Info cfiArray[], uint32_t count);
    void addCiePersonalityFixups(Parser<A>& parser, const CFI_Atom_Info* cieInfo);
    // Callback for the call-frame templates. It is static, so the parser travels through `ref`.
    static void warnFunc(void* ref, uint64_t functionAddress, const char* message);

    // Runs `body` with a scratch buffer as large as the section when the
    // records are read from a relocated copy: on the stack for ordinary
    // sections, else from the heap.
    template <typename Body>
    void withScratch(Body body);

private:
    const uint8_t* contentOrFail();
    void applyRelocations(Parser<A>& parser, uint8_t* buffer);
    // This section's atom that starts at `addr`, else NULL.
    Atom<A>* recordAtom(pint_t addr);
    // The atom that starts at `addr`, which an FDE names as function or LSDA.
    Atom<A>* targetAtom(Parser<A>& parser, const CFI_Atom_Info& fde, pint_t addr);
    void checkField(const CFI_Atom_Info& record, uint32_t offsetInEntry, uint32_t width);
    ka::Fixup::Kind storeKind(uint8_t encoding, const char* unsupported);
    void addPointerFixups(Parser<A>& parser, Atom<A>* fdeAtom, const CFI_Atom_Info& fde, const CFI_TargetRef& ref,
                          Atom<A>* target, const char* unsupported);
};

//
// "__KA,__compact_unwind" with the debug attribute.
//
template <typename A>
class CUSection : public Section<A> {
public:
    typedef typename Section<A>::P P;
    typedef typename P::E E;
    typedef typename Section<A>::pint_t pint_t;
    typedef typename Section<A>::BreakIterator BreakIterator;
    typedef typename Section<A>::InfoArrays InfoArrays;

    // An entry is filled in two stages. parse takes the values from the section and its
    // relocations; makeFixups then completes codeStart and finds the atoms, which are NULL until
    // then. makeUnwindRanges relies on both stages.
    struct Info {
        // While symbolIndex names a symbol, this is an offset from it until makeFixups adds the
        // symbol's address; otherwise it is an address from the start.
        pint_t codeStart;
        uint32_t symbolIndex; // all ones: no symbol
        uint32_t codeLength;
        uint32_t encoding;
        // Stays NULL if no external relocation names a personality, and for ARM even if one does.
        const char* personalityName;
        pint_t lsdaStart;
        Atom<A>* functionAtom;
        Atom<A>* lsdaAtom;
    };

    // The entry: code start, code length, encoding, personality, LSDA.
    static constexpr uint32_t kPointerSize = sizeof(pint_t);
    // Three pointers and two 32-bit numbers: 3 * 8 + 8 = 32 bytes for 64-bit objects, 3 * 4 + 8 =
    // 20 for 32-bit ones. The columns below are at 8, 12, 16 and 24, or at 4, 8, 12 and 16.
    static constexpr uint32_t kEntrySize = 3 * kPointerSize + 8;
    static constexpr uint32_t kCodeLengthColumn = kPointerSize;
    static constexpr uint32_t kEncodingColumn = kPointerSize + 4;
    static constexpr uint32_t kPersonalityColumn = kPointerSize + 8;
    static constexpr uint32_t kLSDAColumn = 2 * kPointerSize + 8;

    CUSection(Parser<A>&, File<A>& f, const macho_section<P>* s, char nameStorage[34])
        : Section<A>(f, s, nameStorage) {}
    bool addFollowOnFixups() const override { return false; }
    // The section yields no atoms of its own; makeFixups attaches what the entries say to the
    // function atoms.
    uint32_t appendAtoms(Parser<A>&, Atom<A>*, BreakIterator&, const InfoArrays&) override { return 0; }
    uint32_t computeAtomCount(Parser<A>&, BreakIterator&, const InfoArrays&) override { return 0; }
    void makeFixups(Parser<A>& parser, const InfoArrays& arrays) override;

    uint32_t count();
    void parse(Parser<A>& parser, uint32_t cnt, Info array[]);
    static int infoSorter(const void* left, const void* right);
    const char* personalityName(Parser<A>& parser, const macho_relocation_info<P>* reloc);
};

//
// CFISection::OAS
//

template <typename A>
const uint8_t* CFISection<A>::OAS::find(uint64_t addr, uint64_t size, uint64_t& available) {
    // The section's own range is tried first, so that x86_64 reads the relocated copy and not the
    // file's bytes. `available` receives the number of bytes from `addr` to the end of the section
    // found: for a section at 0x1000 to 0x1100 and address 0x10F0 that is 0x10.
    if ((addr >= _sectionStart) && (addr + size <= _sectionEnd)) {
        available = _sectionEnd - addr;
        return _mappedContent + (addr - _sectionStart);
    }
    File<A>& file = _section.file();
    for (uint32_t i = 0; i < file._sectionsArrayCount; ++i) {
        const macho_section<P>* sect = file._sectionsArray[i]->machoSection();
        // Zero-fill sections have no bytes in the file.
        if ((sect == NULL) || isZeroFillType(sect->flags() & SECTION_TYPE))
            continue;
        const uint64_t start = sect->addr();
        const uint64_t end = start + sect->size();
        // The whole range must fit in this section; one that runs on into the next section is not
        // found, even if the two adjoin.
        if ((start <= addr) && (addr + size <= end)) {
            available = end - addr;
            return file._fileContent + sect->offset() + (addr - start);
        }
    }
    // What a miss means is left to the callers: mappedAddress throws, tryGet32 returns false.
    return NULL;
}

template <typename A>
const uint8_t* CFISection<A>::OAS::mappedAddress(pint_t addr, uint64_t size) {
    uint64_t available;
    const uint8_t* p = find(addr, size, available);
    if (p == NULL)
        throwf("__eh_frame parsing problem.  Can't find target of reference to address 0x%08llX",
               (unsigned long long)addr);
    return p;
}

template <typename A>
bool CFISection<A>::OAS::tryGet32(pint_t addr, uint32_t& value) {
    uint64_t available;
    const uint8_t* p = find(addr, 4, available);
    if (p == NULL)
        return false;
    value = E::get32(p);
    return true;
}

template <typename A>
template <typename T>
T CFISection<A>::OAS::readNumber(pint_t& addr, pint_t end, const char* truncated,
                                 T (*reader)(const uint8_t*&, const uint8_t*)) {
    // An `addr` already at `end` leaves no byte to read, so it is refused before any lookup.
    if (addr >= end)
        throw truncated;
    uint64_t available;
    const uint8_t* const start = find(addr, 1, available);
    // The same lookup has just failed, so mappedAddress fails too and throws its message; control
    // does not go on with a null start.
    if (start == NULL)
        mappedAddress(addr);
    const uint8_t* p = start;
    // The reader's limit is the nearer of two ends. With 0x10 bytes left in the section but `end`
    // 6 bytes away, it gets 6, so a number without a final byte cannot run into the next record.
    const T value = reader(p, start + std::min<uint64_t>(available, uint64_t(end) - addr));
    // `addr` moves only after the reader has returned, by the number of bytes it consumed.
    addr += pint_t(p - start);
    return value;
}

template <typename A>
uint64_t CFISection<A>::OAS::getULEB128(pint_t& addr, pint_t end) {
    return readNumber<uint64_t>(addr, end, "truncated uleb128 expression", kestra::readULEB128);
}

template <typename A>
int64_t CFISection<A>::OAS::getSLEB128(pint_t& addr, pint_t end) {
    return readNumber<int64_t>(addr, end, "truncated sleb128 expression", kestra::readSLEB128);
}

template <typename A>
typename CFISection<A>::pint_t CFISection<A>::OAS::getEncodedP(pint_t& addr, pint_t end, uint8_t encoding) {
    // The indirect bit is ignored: the result is the address of the pointer.
    return kestra::readEncodedPointer(*this, addr, end, encoding, [](const char* text, uint8_t enc) {
        // The handler must not return, since there is no value to give back. With a ready text it
        // throws that; a null text means the encoding is to be reported by number.
        if (text != NULL)
            throw text;
        throwf("ObjectFileAddressSpace<A>::getEncodedP() encoding 0x%08X not supported", enc);
    });
}

//
// CFISection
//

template <typename A>
const uint8_t* CFISection<A>::contentOrFail() {
    // Comes before any use of the content, because a zero-fill section has no bytes in the file to
    // point at.
    if (isZeroFillType(this->machoSection()->flags() & SECTION_TYPE))
        throw "malformed __eh_frame section: it has no content";
    // The callers pass the size to the call-frame parser as a uint32_t; a larger one would be cut
    // off there.
    if (this->sectionSize() > 0xFFFFFFFFULL)
        throw "malformed __eh_frame section: too large";
    return this->sectionContent();
}

template <typename A>
uint32_t CFISection<A>::cfiCount() {
    // ARM objects never read their call frames.
    if constexpr (std::is_same_v<A, arm>) {
        return 0;
    }
    else {
        // An empty section is answered before contentOrFail, so it counts as zero records even if
        // it is zero-fill.
        if (this->sectionSize() == 0)
            return 0;
        // The count is taken from the file's bytes, before any relocation is applied.
        OAS as(*this, contentOrFail(), this->sectionAddress(), this->sectionAddress() + this->sectionSize());
        return kestra::CFI_Parser<OAS>::getCFICount(as, this->sectionAddress(), uint32_t(this->sectionSize()));
    }
}

template <typename A>
template <typename Body>
void CFISection<A>::withScratch(Body body) {
    // The buffer exists only while `body` runs, so nothing in it may be kept by address.
    // Architectures that read the section in place get a null pointer.
    if constexpr (!needsRelocating) {
        body(nullptr);
    }
    else if (this->sectionSize() <= kStackEHFrameCopyLimit) {
        // The array has the full limit as its size whatever the section needs. A section of
        // exactly 51200 bytes still goes here, one of 51201 takes the heap.
        uint8_t buffer[kStackEHFrameCopyLimit];
        body(buffer);
    }
    else {
        // With nothrow a failed allocation gives null and is reported as an error of this section,
        // not as std::bad_alloc. The unique_ptr frees the copy even if `body` throws.
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[this->sectionSize()]);
        if (!buffer)
            throw "malformed __eh_frame section: no memory for its copy";
        body(buffer.get());
    }
}

// Adds symbol values into the fields of the copy, so that the call-frame parser finds addresses of
// this object there. `reloc` decides the value to add, `place` is the entry whose address and
// length describe the field; they differ only for a SUBTRACTOR pair.
template <typename A>
void CFISection<A>::applyRelocations(Parser<A>& parser, uint8_t* buffer) {
    const macho_section<P>* sect = this->machoSection();
    const macho_relocation_info<P>* relocs =
        reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + sect->reloff());
    const uint32_t relocCount = sect->nreloc();
    for (uint32_t r = 0; r < relocCount; ++r) {
        const macho_relocation_info<P>* reloc = &relocs[r];
        const macho_relocation_info<P>* place = reloc;
        uint64_t value = 0;
        switch (reloc->r_type()) {
        case X86_64_RELOC_GOT:
            // The symbol's index, which the personality fixup recovers.
            value = reloc->r_symbolnum();
            break;
        case X86_64_RELOC_SUBTRACTOR:
            // The pair adds minuend minus subtrahend. With the subtrahend at 0x100 and the minuend
            // at 0x500 the field grows by 0x400; unsigned wrap-around gives the right bits for
            // negative differences too. A half without an external symbol adds nothing.
            if (reloc->r_extern())
                value = 0 - uint64_t(parser.symbolFromIndex(reloc->r_symbolnum()).n_value());
            if (r + 1 >= relocCount)
                throwf("malformed __eh_frame section: X86_64_RELOC_SUBTRACTOR at r_address=0x%08X has no pair",
                       reloc->r_address());
            // The increment also steps the loop over the second entry; otherwise it would be
            // applied once more as an UNSIGNED of its own.
            place = &relocs[++r];
            if (place->r_extern())
                value += parser.symbolFromIndex(place->r_symbolnum()).n_value();
            break;
        case X86_64_RELOC_UNSIGNED:
            // A local relocation's field already holds the target's address.
            if (reloc->r_extern())
                value = parser.symbolFromIndex(reloc->r_symbolnum()).n_value();
            break;
        default:
            // Only reported: the value to add stays 0, so the field keeps what it holds.
            std::fprintf(stderr, "CFISection::cfiParse() unexpected relocation type at r_address=0x%08X\n",
                         reloc->r_address());
            break;
        }
        uint32_t width;
        // The length is a base-2 logarithm, and the parser's pointers are 4 or 8 bytes wide. A
        // field of another width is reported and left alone.
        if (place->r_length() == 2)
            width = 4;
        else if (place->r_length() == 3)
            width = 8;
        else {
            std::fprintf(stderr, "CFISection::cfiParse() unexpected relocation size at r_address=0x%08X\n",
                         place->r_address());
            continue;
        }
        // The sum is formed in 64 bits so that it cannot wrap. In a section of 0x40 bytes a field
        // at 0x3C may be 4 bytes wide, but 8 would end at 0x44 and are refused before anything is
        // written.
        if (uint64_t(place->r_address()) + width > this->sectionSize())
            throwf("malformed __eh_frame section: relocation at r_address=0x%08X is past the end of the section",
                   place->r_address());
        // The field is changed by addition, not replaced, because its stored bytes are the addend.
        uint8_t* field = buffer + place->r_address();
        if (width == 4)
            E::set32(field, uint32_t(E::get32(field) + value));
        else
            E::set64(field, E::get64(field) + value);
    }
}

template <typename A>
void CFISection<A>::cfiParse(Parser<A>& parser, uint8_t* buffer, CFI_Atom_Info cfiArray[], uint32_t count) {
    if constexpr (std::is_same_v<A, arm>) {
        // cfiCount returns 0 for ARM, so any other count means the caller did not take it from
        // there.
        KA_ASSERT(count == 0);
    }
    else {
        const uint8_t* content = contentOrFail();
        if constexpr (needsRelocating) {
            // The relocations are applied to a copy and the file's bytes stay as they were.
            // `buffer` must hold at least sectionSize() bytes, which withScratch provides.
            std::memcpy(buffer, content, this->sectionSize());
            applyRelocations(parser, buffer);
            content = buffer;
        }
        // Built only now, since `content` may have been switched to the relocated copy.
        OAS as(*this, content, this->sectionAddress(), this->sectionAddress() + this->sectionSize());
        // `&parser` comes back as the first argument of warnFunc, which must cast it to the same
        // type. A null result means success; a message refuses the whole file.
        const char* message = kestra::DwarfInstructions<OAS, Registers>::parseCFIs(
            as, this->sectionAddress(), uint32_t(this->sectionSize()), cfiArray, count, &parser, warnFunc);
        if (message != NULL)
            throwf("malformed __eh_frame section: %s", message);
    }
}

template <typename A>
void CFISection<A>::warnFunc(void* ref, uint64_t functionAddress, const char* message) {
    // Stays silent unless the parser is to convert unwind info, since otherwise the missing
    // compact encoding does not matter.
    Parser<A>* parser = static_cast<Parser<A>*>(ref);
    if (!parser->convertUnwindInfo())
        return;
    // All ones in the width of a pointer stands for an unknown function. The inner cast matters
    // for 32-bit objects, where the marker is 0xFFFFFFFF and not 64 one bits.
    if (functionAddress == uint64_t(pint_t(~pint_t(0))))
        warning("could not create compact unwind: %s", message);
    else
        warning("could not create compact unwind for %s: %s", parser->scanSymbolTableForAddress(functionAddress),
                message);
}

template <typename A>
uint32_t CFISection<A>::appendAtoms(Parser<A>& parser, Atom<A>* buffer, BreakIterator&, const InfoArrays& arrays) {
    // One atom per record, "CIE" or "FDE".
    this->_beginAtoms = buffer;
    Atom<A>* p = buffer;
    for (uint32_t i = 0; i < arrays.cfiCount; ++i) {
        const CFI_Atom_Info& info = arrays.cfiArray[i];
        new (parser.atomSlot(p))
            Atom<A>(*this, info.isCIE ? "CIE" : "FDE", info.address, info.size, ka::Atom::definitionRegular,
                    ka::Atom::combineNever, ka::Atom::scopeTranslationUnit, ka::Atom::typeCFI,
                    ka::Atom::symbolTableNotInFinalLinkedImages, false, false, false, ka::Atom::Alignment(0));
        ++p;
    }
    this->_endAtoms = p;
    return arrays.cfiCount;
}

// The lookup may return an atom that merely contains the address, so the start is compared as
// well. It asks this section, while targetAtom asks the parser for the whole object.
template <typename A>
Atom<A>* CFISection<A>::recordAtom(pint_t addr) {
    Atom<A>* atom = this->findAtomByAddress(addr);
    return ((atom != NULL) && (atom->_objAddress == addr)) ? atom : NULL;
}

// Never returns NULL: both failures throw. The address must be an atom's start because
// addPointerFixups stores the target without an addend, so an offset into the atom would be lost.
template <typename A>
Atom<A>* CFISection<A>::targetAtom(Parser<A>& parser, const CFI_Atom_Info& fde, pint_t addr) {
    Atom<A>* atom = parser.findAtomByAddress(addr);
    if (atom == NULL)
        throwNoAtomAt(addr);
    if (atom->_objAddress != addr)
        throwf("malformed __eh_frame section: FDE at 0x%llX names address 0x%llX, which does not start an atom",
               (unsigned long long)fde.address, (unsigned long long)addr);
    return atom;
}

template <typename A>
void CFISection<A>::checkField(const CFI_Atom_Info& record, uint32_t offsetInEntry, uint32_t width) {
    // A field may end exactly at the record's end: in a record of 0x18 bytes, offset 0x14 with
    // width 4 passes and width 8 is refused. The 64-bit sum keeps a large offset from wrapping to
    // a small one.
    if (uint64_t(offsetInEntry) + width > record.size)
        throwf("malformed __eh_frame section: pointer at offset 0x%X of the record at 0x%llX reaches past its end",
               offsetInEntry, (unsigned long long)record.address);
}

template <typename A>
ka::Fixup::Kind CFISection<A>::storeKind(uint8_t encoding, const char* unsupported) {
    // Both encodings are relative to the field, as the fixups in addPointerFixups assume: 0x10 has
    // the width of a pointer, 0x1B is a signed 4-byte number. Any other encoding throws the
    // caller's text, which says which pointer was meant.
    if (encoding == 0x10)
        return (sizeof(pint_t) == 8) ? ka::Fixup::kindStoreLittleEndian64 : ka::Fixup::kindStoreLittleEndian32;
    if (encoding == 0x1B)
        return ka::Fixup::kindStoreLittleEndian32;
    throw unsupported;
}

// A pointer field of an FDE, stored relative to the field: target - FDE atom -
// offset of the field.
template <typename A>
void CFISection<A>::addPointerFixups(Parser<A>& parser, Atom<A>* fdeAtom, const CFI_Atom_Info& fde,
                                     const CFI_TargetRef& ref, Atom<A>* target, const char* unsupported) {
    // The kind comes first because its width is needed for the bounds check, and both can throw
    // before a fixup is added.
    const ka::Fixup::Kind kind = storeKind(ref.pointerEncoding, unsupported);
    checkField(fde, ref.offsetInEntry, ka::Fixup::storeWidth(kind));
    const typename Parser<A>::SourceLocation src(fdeAtom, ref.offsetInEntry);
    // With the target at 0x3000, the FDE atom at 0x2000 and the field at offset 8, the stored
    // value is 0x3000 - 0x2000 - 8 = 0xFF8. A reader adds it to the field's address 0x2008 and
    // gets 0x3000.
    parser.addFixup(src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, target);
    parser.addFixup(src, ka::Fixup::cluster2of4, ka::Fixup::kindSubtractTargetAddress, fdeAtom);
    parser.addFixup(src, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractAddend, uint64_t(ref.offsetInEntry));
    parser.addFixup(src, ka::Fixup::cluster4of4, kind);
}

// Rebuilds the pointers inside the records from atoms, so that they stay right when the linker
// moves or drops records. Needs the atoms of this section and of the functions and LSDAs to exist
// already.
template <typename A>
void CFISection<A>::makeFixups(Parser<A>& parser, const InfoArrays& arrays) {
    // All ones marks an absent pointer in the parsed records.
    const pint_t none = pint_t(~pint_t(0));
    for (uint32_t i = 0; i < arrays.cfiCount; ++i) {
        const CFI_Atom_Info& record = arrays.cfiArray[i];
        if (record.isCIE) {
            if (record.personality.targetAddress != none)
                addCiePersonalityFixups(parser, &record);
            continue;
        }
        // appendAtoms made one atom per record at the record's address, so a miss here is an
        // internal error, not bad input.
        Atom<A>* fdeAtom = recordAtom(record.address);
        KA_ASSERT(fdeAtom != NULL);
        Atom<A>* cieAtom = recordAtom(record.cie.targetAddress);
        // An exact start is not enough: a pointer to another FDE would pass recordAtom, so the
        // name is checked too.
        if ((cieAtom == NULL) || (std::strcmp(cieAtom->name(), "CIE") != 0))
            throwf("malformed __eh_frame section: FDE at 0x%llX does not point to the start of a CIE",
                   (unsigned long long)record.address);
        // The function and LSDA are looked up before the first fixup of the record is added, so a
        // bad address throws with none of them made.
        Atom<A>* functionAtom = targetAtom(parser, record, record.function.targetAddress);
        Atom<A>* lsdaAtom =
            (record.lsda.targetAddress != none) ? targetAtom(parser, record, record.lsda.targetAddress) : NULL;

        // The CIE pointer: the distance from the field back to the CIE.
        checkField(record, record.cie.offsetInEntry, 4);
        const typename Parser<A>::SourceLocation cieField(fdeAtom, record.cie.offsetInEntry);
        // The stored distance is FDE + offset - CIE. With the FDE at 0x2030, the field at offset 4
        // and the CIE at 0x2000 it is 0x34.
        parser.addFixup(cieField, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, fdeAtom);
        parser.addFixup(cieField, ka::Fixup::cluster2of4, ka::Fixup::kindAddAddend,
                        uint64_t(record.cie.offsetInEntry));
        parser.addFixup(cieField, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, cieAtom);
        parser.addFixup(cieField, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian32, cieAtom);

        addPointerFixups(parser, fdeAtom, record, record.function, functionAtom,
                         "unsupported encoding in FDE of pointer to function");
        if (lsdaAtom != NULL)
            addPointerFixups(parser, fdeAtom, record, record.lsda, lsdaAtom,
                             "unsupported encoding in FDE of pointer to LSDA");

        // The fixups above lead from the FDE to the function; these record the opposite direction,
        // from the start of the function to its FDE and LSDA.
        const typename Parser<A>::SourceLocation functionStart(functionAtom, 0);
        parser.addFixup(functionStart, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateFDE, fdeAtom);
        if (lsdaAtom != NULL)
            parser.addFixup(functionStart, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateLSDA, lsdaAtom);
    }
}

template <typename A>
void CFISection<A>::addCiePersonalityFixups(Parser<A>& parser, const CFI_Atom_Info* cieInfo) {
    const uint8_t encoding = cieInfo->personality.pointerEncoding;
    // Without an encoding there is no personality field to rebuild.
    if (encoding == 0)
        return;
    Atom<A>* cieAtom = recordAtom(cieInfo->address);
    KA_ASSERT(cieAtom != NULL);
    const uint32_t offset = cieInfo->personality.offsetInEntry;
    const typename Parser<A>::SourceLocation src(cieAtom, offset);
    if constexpr (std::is_same_v<A, x86_64>) {
        // The field is a signed 4-byte distance to a GOT slot that holds the personality's
        // address, so the fixup needs the symbol's name and not a target in this object.
        if (encoding == 0x9B) {
            checkField(*cieInfo, offset, 4);
            // Undo the pc-relative decoding of the field, into which the
            // relocated copy added the personality symbol's index.
            const uint32_t symbolIndex = uint32_t(cieInfo->personality.targetAddress - cieInfo->address - offset - 4);
            const char* name = parser.nameFromSymbol(parser.symbolFromIndex(symbolIndex));
            parser.addFixup(src, ka::Fixup::cluster1of3, ka::Fixup::kindSetTargetAddress, false, name);
            // An x86 pc-relative store counts from the end of its 4-byte field, an __eh_frame
            // pointer from the start; the addend makes up the difference.
            parser.addFixup(src, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(4));
            parser.addFixup(src, ka::Fixup::cluster3of3, ka::Fixup::kindStoreX86PCRel32GOT);
            return;
        }
    }
    else if constexpr (std::is_same_v<A, x86>) {
        // With 4-byte pointers both encodings describe a field of the same width, hence the one
        // check and the one store kind.
        if ((encoding == 0x90) || (encoding == 0x9B)) {
            checkField(*cieInfo, offset, 4);
            // The parsed address is that of the pointer, not of the personality function, because
            // getEncodedP ignores the indirect bit.
            Atom<A>* pointer = parser.findAtomByAddress(cieInfo->personality.targetAddress);
            if ((pointer == NULL) || (pointer->contentType() != ka::Atom::typeNonLazyPointer))
                throwf("malformed __eh_frame section: the personality of the CIE at 0x%llX is not reached through "
                       "a non-lazy pointer",
                       (unsigned long long)cieInfo->address);
            // Binding by content lets the fixup follow an equal non-lazy pointer if that copy is
            // the one that stays. The value stored is pointer - CIE - offset, relative to the
            // field like the pointers of an FDE.
            parser.addFixup(src, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress,
                            ka::Fixup::bindingByContentBound, pointer);
            parser.addFixup(src, ka::Fixup::cluster2of4, ka::Fixup::kindSubtractTargetAddress, cieAtom);
            parser.addFixup(src, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractAddend, uint64_t(offset));
            parser.addFixup(src, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian32);
            return;
        }
    }
    else {
        // cfiCount gives ARM no records, so no CIE of an ARM object can get here.
        KA_ASSERT_MSG(false, "0");
    }
    // Reached for every encoding that the branches above did not handle and return from.
    throwf("unsupported address encoding (%02X) of personality function in CIE", encoding);
}

//
// CUSection
//

template <typename A>
uint32_t CUSection<A>::count() {
    const uint64_t size = this->sectionSize();
    // On a 64-bit object 96 bytes are 3 entries, while 100 leave a remainder of 4 and are refused.
    // With whole entries guaranteed, parse can read every column without further checks.
    if ((size % kEntrySize) != 0)
        throw "malformed __KA,__compact_unwind section, bad length";
    // An empty section passes whatever its type, as parse then reads no entry.
    if ((size != 0) && isZeroFillType(this->machoSection()->flags() & SECTION_TYPE))
        throw "malformed __KA,__compact_unwind section, it has no content";
    if (size / kEntrySize > 0xFFFFFFFFULL)
        throw "malformed __KA,__compact_unwind section, bad length";
    return uint32_t(size / kEntrySize);
}

template <typename A>
const char* CUSection<A>::personalityName(Parser<A>& parser, const macho_relocation_info<P>* reloc) {
    if (!reloc->r_extern())
        throw "reloc not extern on personality column in __compact_unwind section";
    // Type 0 is the plain pointer relocation on both x86 and x86_64, so one test serves both.
    if (reloc->r_type() != 0)
        throw "wrong reloc type on personality column in __compact_unwind section";
    return parser.nameFromSymbol(parser.symbolFromIndex(reloc->r_symbolnum()));
}

// Entries without a function symbol (all ones, read as -1) first, then by
// symbol, then by code start.
template <typename A>
int CUSection<A>::infoSorter(const void* left, const void* right) {
    // The signed comparison turns the marker 0xFFFFFFFF into -1 and so puts it before symbol 0.
    // The code starts stay unsigned, being addresses or offsets.
    const Info* l = static_cast<const Info*>(left);
    const Info* r = static_cast<const Info*>(right);
    if (l->symbolIndex != r->symbolIndex)
        return (int32_t(l->symbolIndex) < int32_t(r->symbolIndex)) ? -1 : 1;
    if (l->codeStart != r->codeStart)
        return (l->codeStart < r->codeStart) ? -1 : 1;
    return 0;
}

template <typename A>
void CUSection<A>::parse(Parser<A>& parser, uint32_t cnt, Info array[]) {
    // The entries.
    const uint8_t* content = this->sectionContent();
    for (uint32_t i = 0; i < cnt; ++i) {
        // The index is widened first, so the product does not wrap for large sections.
        const uint8_t* entry = content + uint64_t(i) * kEntrySize;
        Info& info = array[i];
        info.codeStart = (kPointerSize == 8) ? pint_t(E::get64(entry)) : pint_t(E::get32(entry));
        // Holds until a relocation at column 0 of the entry names the function's symbol.
        info.symbolIndex = 0xFFFFFFFF;
        info.codeLength = E::get32(entry + kCodeLengthColumn);
        info.encoding = E::get32(entry + kEncodingColumn);
        info.personalityName = NULL;
        info.lsdaStart = (kPointerSize == 8) ? pint_t(E::get64(entry + kLSDAColumn))
                                             : pint_t(E::get32(entry + kLSDAColumn));
        info.functionAtom = NULL;
        info.lsdaAtom = NULL;
        // A stray bit is only reported; the encoding keeps it.
        if ((info.encoding & kestra::UNWIND_PERSONALITY_MASK) != 0)
            warning("no bits should be set in UNWIND_PERSONALITY_MASK of compact unwind encoding in "
                    "__KA,__compact_unwind section");
        if (info.lsdaStart != 0)
            info.encoding |= kestra::UNWIND_HAS_LSDA;
    }

    // External relocations name the function, personality and LSDA.
    const macho_section<P>* sect = this->machoSection();
    const macho_relocation_info<P>* relocs =
        reinterpret_cast<const macho_relocation_info<P>*>(parser.fileContent() + sect->reloff());
    for (uint32_t r = 0; r < sect->nreloc(); ++r) {
        const macho_relocation_info<P>* reloc = &relocs[r];
        // Scattered relocations (32-bit objects) are never external.
        if ((kPointerSize == 4) && ((reloc->r_address() & R_SCATTERED) != 0))
            continue;
        // A local relocation needs no work: the field already holds an address of this object.
        if (!reloc->r_extern())
            continue;
        // Quotient and remainder of the address give entry and column. For a 64-bit object,
        // address 80 is entry 80 / 32 = 2 and column 80 % 32 = 16, the personality.
        const uint32_t entryIndex = reloc->r_address() / kEntrySize;
        if (entryIndex >= cnt)
            throwf("malformed __KA,__compact_unwind section, relocation at 0x%08X is past the last entry",
                   reloc->r_address());
        Info& info = array[entryIndex];
        switch (reloc->r_address() % kEntrySize) {
        case kPersonalityColumn:
            info.personalityName = std::is_same_v<A, arm> ? NULL : personalityName(parser, reloc);
            break;
        case kLSDAColumn: {
            const macho_nlist<P>& sym = parser.symbolFromIndex(reloc->r_symbolnum());
            // Only a symbol defined in a section has an address here. For any other the value from
            // the entry stays and a warning is given.
            if ((sym.n_type() & N_TYPE) == N_SECT)
                info.lsdaStart = sym.n_value();
            else
                warning("unexpected extern relocation to lsda in __compact_unwind section");
            break;
        }
        case 0:
            // Just the index is noted, as the sort below groups by it; makeFixups adds the
            // symbol's address later.
            info.symbolIndex = reloc->r_symbolnum();
            break;
        default:
            warning("unexpected extern relocation in __compact_unwind section");
            break;
        }
    }

    // Entries of one function together, in address order; equal entries
    // keep their order in the section.
    std::stable_sort(array, array + cnt, [](const Info& l, const Info& r) { return infoSorter(&l, &r) < 0; });
}

// Must run once, after parse and before makeUnwindRanges: it changes codeStart in place, so a
// second run would add the symbol's address again.
template <typename A>
void CUSection<A>::makeFixups(Parser<A>& parser, const InfoArrays& arrays) {
    for (uint32_t i = 0; i < arrays.cuCount; ++i) {
        Info& info = arrays.cuArray[i];
        // An entry with 0x10 stored and a symbol at 0x4000 starts at 0x4010. Without a symbol
        // codeStart is already an address.
        if (info.symbolIndex != 0xFFFFFFFF)
            info.codeStart += parser.symbolFromIndex(info.symbolIndex).n_value();
        info.functionAtom = parser.findAtomByAddress(info.codeStart);
        // An entry without a function atom refuses the file when the unwind
        // ranges are built.
        if (info.functionAtom == NULL)
            continue;
        // An entry may start inside its function's atom, so the fixups sit at that distance and
        // not at offset 0.
        const typename Parser<A>::SourceLocation src(info.functionAtom,
                                                     uint32_t(info.codeStart - info.functionAtom->_objAddress));
        // Zero means no LSDA. A nonzero address without an atom refuses the file at once, unlike a
        // missing function atom.
        if (info.lsdaStart != 0) {
            info.lsdaAtom = parser.findAtomByAddress(info.lsdaStart);
            if (info.lsdaAtom == NULL)
                throwNoAtomAt(info.lsdaStart);
            parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateLSDA, info.lsdaAtom);
        }
        if (info.personalityName != NULL)
            parser.addFixup(src, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinatePersonality, false,
                            info.personalityName);
    }
}

//
// Unwind ranges: one per FDE on its function, then the compact unwind
// entries, which replace or extend the range of their function.
//
template <typename A>
void makeUnwindRanges(Parser<A>& parser, const CFI_CU_InfoArrays<A>& arrays) {
    // The order of the two passes matters: the FDE pass marks the functions that the second pass
    // may accept in DWARF mode, and its ranges must be there first for compact entries to replace
    // them.
    typedef typename A::P::uint_t pint_t;
    File<A>& file = *parser.file();
    const pint_t none = pint_t(~pint_t(0));
    uint32_t fdeCount = 0;
    for (uint32_t i = 0; i < arrays.cfiCount; ++i)
        if (!arrays.cfiArray[i].isCIE)
            ++fdeCount;
    file._unwindInfos.reserve(uint64_t(fdeCount) + arrays.cuCount);
    // The atoms (by index in the file's array) that have an FDE.
    std::vector<bool> hasFDE(file._atomsArrayCount, false);
    // Pointer subtraction works as an index because the file's atoms lie in one array; `atom` must
    // be an element of it.
    auto indexOf = [&file](Atom<A>* atom) { return size_t(atom - file.atom(0)); };

    for (uint32_t i = 0; i < arrays.cfiCount; ++i) {
        const typename CFISection<A>::CFI_Atom_Info& record = arrays.cfiArray[i];
        if (record.isCIE || (record.function.targetAddress == none))
            continue;
        Atom<A>* atom = parser.findAtomByAddress(record.function.targetAddress);
        if (atom == NULL)
            throwNoAtomAt(record.function.targetAddress);
        // A range is named by the index of its first element, so the element is pushed before its
        // index is taken. An FDE gives one range that begins at offset 0 of the atom.
        file._unwindInfos.push_back({0, record.encoding});
        atom->setUnwindInfoRange(uint32_t(file._unwindInfos.size() - 1), 1);
        hasFDE[indexOf(atom)] = true;
    }

    Atom<A>* previous = NULL;
    uint32_t previousEnd = 0;
    for (uint32_t i = 0; i < arrays.cuCount; ++i) {
        const typename CUSection<A>::Info& info = arrays.cuArray[i];
        Atom<A>* atom = info.functionAtom;
        // This is where an entry that makeFixups left without a function atom refuses the file.
        if (atom == NULL)
            throwNoAtomAt(info.codeStart);
        // A DWARF-mode range is found through the function's FDE.
        if (((info.encoding & kestra::UNWIND_MODE_MASK) == kestra::UNWIND_MODE_DWARF) && !hasFDE[indexOf(atom)])
            throwf("__KA,__compact_unwind entry for %s uses DWARF mode, but the function has no FDE in __eh_frame",
                   atom->name());
        const uint32_t startOffset = uint32_t(info.codeStart - atom->_objAddress);
        file._unwindInfos.push_back({startOffset, info.encoding});
        // parse has sorted the entries, so those of one function are expected next to each other.
        // The first one replaces the range set from the FDE, whose element stays in the array.
        if (atom != previous) {
            atom->setUnwindInfoRange(uint32_t(file._unwindInfos.size() - 1), 1);
        }
        else {
            // Each entry should start where the one before it ended. After one at 0 with length
            // 0x20, a start at 0x30 leaves a gap at 0x20 and a start at 0x10 overlaps. Both are
            // only reported, and the entry is used all the same.
            if (previousEnd < startOffset)
                warning("__KA,__compact_unwind entries for %s have a gap at offset 0x%0X", atom->name(),
                        previousEnd);
            else if (previousEnd != startOffset)
                warning("__KA,__compact_unwind entries for %s overlap at offset 0x%0X", atom->name(), previousEnd);
            // Growing the range by one works because the new element was pushed directly behind
            // the previous one of this function.
            atom->extendUnwindInfoRange();
        }
        previous = atom;
        // Kept as an offset in the atom, to compare with the next startOffset; for the first entry
        // of a function the old value is not read.
        previousEnd = startOffset + info.codeLength;
    }
}
