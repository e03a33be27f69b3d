// imageprint: prints what the dynamic loader will do with a linked image:
// dependent libraries, rebase, bind, weak-bind and lazy-bind records (also
// as raw opcodes), exports (also as a GraphViz graph of the export trie or a
// dump of its nodes), split-segment information, function starts,
// data-in-code entries and dependent-library requirement blobs. Images
// without compressed loader information are described from their
// relocations, indirect symbol table and symbol table.
//
// Every offset, size, count and index read from the image is checked against
// the slice (or the table that holds it) before use; a malformed image gives
// a failure line, never a read outside the mapping.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "CodeSigningBlobs.hpp"
#include "Diagnostics.h"
#include "ImageFileFrontEnd.hpp"
#include "LoadStreamInterpreters.hpp"
#include "MachOConstants.hpp"
#include "MachOTrie.hpp"
#include "MachOViews.hpp"
#include "ToolDiagnostics.hpp"

// The shared readers report through `warning`; imageprint has none of its own.
extern const ToolDiagnostics kToolDiagnostics = {"imageprint warning: ", "imageprint: ", false};

namespace {

// The switches from here on start off. main turns them on through kFlags, and the VornInfoPrinter
// constructor reads them once it has gathered the load commands. They are independent, so one run
// can give several listings, which come out in the constructor's order and not in the order of the
// options.
bool printRebase = false;
bool printBind = false;
bool printWeakBind = false;
bool printLazyBind = false;
bool printExport = false;
// One switch for four dumps: the rebase, bind, weak bind and lazy bind streams.
bool printOpcodes = false;
bool printExportGraph = false;
bool printExportNodes = false;
bool printSharedRegion = false;
bool printFunctionStarts = false;
bool printDylibs = false;
bool printDRs = false;
bool printDataCode = false;

// Zero means that no -arch was given: selectsSlice() then accepts every slice, and dump() asks for
// an architecture heading above each slice of a universal file.
uint32_t sPreferredArch = 0;
// Zero accepts any subtype of the preferred cpu type. selectArchitecture() stores zero for an
// -arch whose subtype need not match.
uint32_t sPreferredSubArch = 0;

// The architectures imageprint handles, in the order a thin file is probed.
using ImageArchitectures = ArchitectureSet<x86, ppc, ppc64, x86_64, arm>;

// Executables, dylibs, dynamic linkers, bundles and stub dylibs.
constexpr uint32_t kImageFileTypes = 0x3C4;

using loadstreams::Kind;

// The relocation type that names a prebound lazy pointer ("pb pointer"), or
// -1 where the architecture has none.
template <typename A>
constexpr int kPrebindPointerType = -1;
// The same kind of relocation has a different number in each set: 3 in the generic set, 4 in the
// ARM set, where 3 is a section difference. A number shared by both architectures would therefore
// mislabel records.
template <>
inline constexpr int kPrebindPointerType<x86> = GENERIC_RELOC_PB_LA_PTR;
template <>
inline constexpr int kPrebindPointerType<arm> = ARM_RELOC_PB_LA_PTR;

const char* typeName(const loadstreams::StreamState& s) {
    if (!s.typeSet)
        return "??";
    switch (s.type) {
    case REBASE_TYPE_POINTER:
        return "pointer";
    case REBASE_TYPE_TEXT_ABSOLUTE32:
        return "text abs32";
    case REBASE_TYPE_TEXT_PCREL32:
        return "text rel32";
    default:
        return "!!unknown!!";
    }
}

// The text between a name's last '/' and its first '.' after that.
std::string shortName(const char* installName) {
    // With no '/' the whole name is the leaf. "/usr/lib/libSystem.B.dylib" leaves
    // "libSystem.B.dylib" here, and the cut at the first dot then gives "libSystem".
    const char* start = std::strrchr(installName, '/');
    start = start != nullptr ? start + 1 : installName;
    // The search starts at the leaf, so a dot in a directory such as "Foo.framework/Foo" does not
    // cut the name short.
    const char* dot = std::strchr(start, '.');
    return dot != nullptr ? std::string(start, size_t(dot - start)) : std::string(start);
}

// Prints one slice for one architecture. The constructor does the whole job: it walks the load
// commands, records pointers into the slice and then calls the printers that were asked for. The
// pointers are not copies, so the slice has to stay mapped for as long as the object is used.
// Failures leave as thrown messages, which main catches.
template <typename A>
class VornInfoPrinter {
    using P = typename A::P;
    using E = typename P::E;
    using pint_t = typename P::uint_t;
    static constexpr unsigned kPointerSize = P::size;

public:
    // kImageFileTypes is a mask with one bit per file type number: 0x3C4 has bits 2, 6, 7, 8 and 9
    // set, for executable, dylib, dynamic linker, bundle and stub dylib.
    static bool validFile(const uint8_t* slice, uint64_t length) {
        return frontend::ImageFrontEnd<ImageArchitectures>::validFile<A>(slice, length, kImageFileTypes);
    }

    // Construction already prints everything, so the caller has nothing further to call on the
    // result. It throws when the slice can't be read.
    static VornInfoPrinter* make(const uint8_t* slice, uint64_t length, const char* path, bool printArchHeader) {
        return new VornInfoPrinter(slice, length, path, printArchHeader);
    }

    virtual ~VornInfoPrinter() {}

private:
    VornInfoPrinter(const uint8_t* slice, uint64_t length, const char* path, bool printArchHeader);

    // Lookups.
    const char* symbolNameForAddress(uint64_t address);
    std::string ordinalName(int64_t ordinal) const;
    std::string classicOrdinalName(uint8_t ordinal) const;
    const std::string& segmentName(uint8_t segIndex) const;
    uint64_t segStartAddress(uint8_t segIndex) const;
    std::string sectionName(uint8_t segIndex, uint64_t address) const;
    uint8_t segmentIndexForAddress(uint64_t address) const;
    const uint8_t* mappedAddressForVMAddress(uint64_t address, uint64_t size) const;
    uint64_t relocBase() const;
    const char* relocTypeName(uint8_t type) const;

    // Checked access to the image's tables.
    ByteRange table(uint64_t offset, uint64_t size, const char* what) const;
    // Does not check segIndex: callers either loop below _segments.size() or have compared the
    // index with it first. The array holds nsects() records of the same segment and is not to be
    // read past that.
    const macho_section<P>* sections(size_t segIndex) const { return _sections[segIndex]; }
    const macho_nlist<P>& symbol(uint64_t index) const;
    const char* symbolName(const macho_nlist<P>& sym) const;
    uint32_t indirectEntry(uint64_t index) const;
    loadstreams::Stream stream(uint32_t offset, uint32_t size, const char* what) const;
    // `count` symbols from `first`.
    const macho_nlist<P>* symbolRange(uint32_t first, uint32_t count, const char* what) const;

    // Compressed listings and dumps.
    void printRebaseInfo();
    void printBindingInfo();
    void printWeakBindingInfo();
    void printLazyBindingInfo();
    void printRebaseInfoOpcodes();
    void printBindingInfoOpcodes(bool weakBinding);
    void printLazyBindingOpcodes();
    void printBindOpcode(const loadstreams::Opcode& op);
    // Keeps a record's location inside the file content of its segment.
    void checkLocation(const loadstreams::StreamState& s, const char* kind) const;
    // Shared by the bind, weak bind and lazy bind listings, which differ in their columns alone.
    // The walk resolves names and checks the location, so a print callback can format what it is
    // given without further tests.
    template <typename Print>
    void walkBindStream(Kind kind, const loadstreams::Stream& s, Print print);

    // Classic listings.
    void printRelocRebaseInfo();
    void printClassicBindingInfo();
    void printClassicLazyBindingInfo();
    void printSymbolTableExportInfo();
    template <typename Slot>
    void forEachSectionOfType(uint8_t type, Slot slot);

    // Export listings.
    void printExportInfo();
    void printExportInfoGraph();
    void printExportInfoNodes();
    bool exportTrie(const uint8_t*& start, const uint8_t*& end) const;

    // Other link-edit tables.
    void printFunctionStartsInfo();
    void printFunctionStartLine(uint64_t address);
    void printSharedRegionInfo();
    const uint8_t* printSharedRegionInfoForEachULEB128Address(const uint8_t* p, const uint8_t* end, uint8_t kind);
    void printDataInCode();
    void printDylibsInfo();
    void printDRInfo();
    ByteRange linkEditData(const macho_linkedit_data_command<P>* cmd, const char* what) const;

    std::string _path;
    const macho_header<P>* _header;
    // The whole slice. File offsets in the load commands are resolved against this range by
    // table().
    ByteRange _image;
    ByteRange _strings;
    ByteRange _symbols; // _symbolCount records
    // Stays zero without LC_SYMTAB, which makes symbol() refuse every index.
    uint32_t _symbolCount = 0;
    // Null when the image has no compressed loader information. The constructor uses this to
    // choose between the compressed and the classic listings; the compressed listings that have no
    // classic counterpart test it themselves.
    const macho_vorn_info_command<P>* _vornInfo = nullptr;
    const macho_linkedit_data_command<P>* _splitSegInfo = nullptr;
    const macho_linkedit_data_command<P>* _functionStartsInfo = nullptr;
    const macho_linkedit_data_command<P>* _dataInCodeInfo = nullptr;
    const macho_linkedit_data_command<P>* _dependentDRInfo = nullptr;
    // The address of the segment that maps the start of the file. Trie addresses, function starts
    // and split-segment offsets are relative to it. It stays zero if no segment qualifies.
    pint_t _baseAddress = 0;
    // Null without LC_DYSYMTAB. The classic printers test it before they call indirectEntry(),
    // which reads it without a test.
    const macho_dysymtab_command<P>* _dynamicSymbolTable = nullptr;
    // The first segment in command order, whatever its protection. It is one of the two possible
    // relocation bases in relocBase().
    const macho_segment_command<P>* _firstSegment = nullptr;
    const macho_segment_command<P>* _firstWritableSegment = nullptr;
    // Read by relocBase() for ppc64 alone, where it decides whether relocations count from the
    // first writable segment.
    bool _writableSegmentAbove4G = false;
    // _segments, _segmentNames and _sections grow together, one element per segment command, so
    // one segment index serves all three. An entry added to one has to be added to the others.
    std::vector<const macho_segment_command<P>*> _segments;
    std::vector<std::string> _segmentNames;
    // Short names in load command order. Library ordinals count from 1 in that same order, so
    // ordinal 3 is _dylibs[2]. Leaving out or reordering a command kind would give wrong names to
    // the symbols bound to later libraries.
    std::vector<std::string> _dylibs;
    // Each dependent library's command kind and install name.
    std::vector<std::pair<uint32_t, const char*>> _dylibLoadCommands;
    // Each segment's section records.
    std::vector<const macho_section<P>*> _sections;
    // The symbol named for each address, built on first use.
    std::unordered_map<uint64_t, uint32_t> _symbolAtAddress;
    // Kept apart from the map, since an image without suitable symbols leaves the map empty and
    // would otherwise be scanned again at each lookup.
    bool _symbolAtAddressBuilt = false;
};

// Works in two stages: a walk over the load commands that fills the fields, then the listings. No
// listing may run inside the walk, because it can need a command that comes later, such as a
// segment or the symbol table.
template <typename A>
VornInfoPrinter<A>::VornInfoPrinter(const uint8_t* slice, uint64_t length, const char* path, bool printArchHeader)
    : _path(path), _image(slice, length) {
    // The check comes before the header is viewed and before any command is walked, so the code
    // below can take the header and the command sizes as fitting the architecture.
    if (!validFile(slice, length))
        throw "not a mach-o file that can be checked";
    _header = &_image.view<macho_header<P>>(0, "not a mach-o file that can be checked");
    // The walk has checked that each command the tool reads is long enough
    // for its record.
    constexpr const char* tooSmall = "load command #%d is too small for its kind";
    // The number is passed on for the messages. If a command kind that fills a single field occurs
    // twice, the later one replaces the earlier; segments and dylibs are collected instead.
    frontend::forEachLoadCommand<P>(_image, [&](const macho_load_command<P>* cmd, uint32_t number, ByteRange bytes) {
        switch (cmd->cmd()) {
        case LC_SYMTAB: {
            const auto& symtab = bytes.view<macho_symtab_command<P>>(0, tooSmall, number);
            // The product is taken in 64 bits. With 16-byte records, 0x20000000 symbols make
            // 0x200000000 bytes, which would wrap to zero in 32 bits and pass the range check.
            _symbols = table(symtab.symoff(), uint64_t(symtab.nsyms()) * sizeof(macho_nlist<P>), "symbol table");
            _symbolCount = symtab.nsyms();
            _strings = table(symtab.stroff(), symtab.strsize(), "string table");
            break;
        }
        case LC_DYSYMTAB:
            _dynamicSymbolTable = &bytes.view<macho_dysymtab_command<P>>(0, tooSmall, number);
            break;
        // These five kinds are the ones that take a library ordinal, so they share one list. The
        // kind is kept beside the name for printDylibsInfo().
        case LC_LOAD_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LOAD_UPWARD_DYLIB: {
            const auto& dylib = bytes.view<macho_dylib_command<P>>(0, tooSmall, number);
            const char* name =
                bytes.string(dylib.name_offset(), "load command #%d has an install name outside the command", number);
            // The name is found through an offset inside the command and must end within it. What
            // is stored is a pointer into the slice, while _dylibs keeps a shortened copy.
            _dylibLoadCommands.emplace_back(cmd->cmd(), name);
            _dylibs.push_back(shortName(name));
            break;
        }
        case macho_segment_command<P>::CMD: {
            const auto* seg = &bytes.view<macho_segment_command<P>>(0, tooSmall, number);
            _segments.push_back(seg);
            // Section records directly follow the segment command, so they are taken from the
            // command's own bytes, starting at its size. The check covers nsects() records, after
            // which the printers index the array directly.
            _sections.push_back(
                bytes.array<macho_section<P>>(sizeof(macho_segment_command<P>), seg->nsects(), tooSmall, number));
            // A segment name fills a 16-byte field and has no terminating zero when it uses all of
            // it, hence the bounded length.
            _segmentNames.emplace_back(seg->segname(), strnlen(seg->segname(), 16));
            // Asking for file content as well as offset zero leaves out a segment such as
            // __PAGEZERO, which also starts at offset 0 but has a filesize of 0. Without that test
            // its address could become the base.
            if (seg->fileoff() == 0 && seg->filesize() != 0)
                _baseAddress = seg->vmaddr();
            if (_firstSegment == nullptr)
                _firstSegment = seg;
            // Goes by the initial protection, not the maximum one. The first match is kept, in
            // command order and not by address.
            if (seg->initprot() & VM_PROT_WRITE) {
                if (_firstWritableSegment == nullptr)
                    _firstWritableSegment = seg;
                // The comparison is strict: a writable segment placed exactly at 0x100000000 does
                // not count as above 4 GB.
                if (uint64_t(seg->vmaddr()) > 0x100000000ULL)
                    _writableSegmentAbove4G = true;
            }
            break;
        }
        case LC_SEGMENT_SPLIT_INFO:
            _splitSegInfo = &bytes.view<macho_linkedit_data_command<P>>(0, tooSmall, number);
            break;
        case LC_VORN_INFO:
        case LC_VORN_INFO_ONLY:
            _vornInfo = &bytes.view<macho_vorn_info_command<P>>(0, tooSmall, number);
            break;
        case LC_FUNCTION_STARTS:
            _functionStartsInfo = &bytes.view<macho_linkedit_data_command<P>>(0, tooSmall, number);
            break;
        case LC_DATA_IN_CODE:
            _dataInCodeInfo = &bytes.view<macho_linkedit_data_command<P>>(0, tooSmall, number);
            break;
        case LC_DYLIB_CODE_SIGN_DRS:
            _dependentDRInfo = &bytes.view<macho_linkedit_data_command<P>>(0, tooSmall, number);
            break;
        default:
            break;
        }
    });
    // Segment indexes are held in a uint8_t, so 255 is the highest that can be expressed.
    // segmentIndexForAddress() narrows its loop index to that type and depends on this limit:
    // segment 256 would otherwise come back as 0.
    if (_segments.size() > 256)
        throw "image has more segments than the loader information can name";

    if (printArchHeader) {
        // The table ends at the row with a null name. A row that does not insist on its subtype
        // matches on the cpu type alone.
        for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t) {
            if (uint32_t(t->cpuType) == _header->cputype() &&
                (!t->subTypeMustMatch || uint32_t(t->cpuSubType) == _header->cpusubtype()))
                printf("for arch %s:\n", t->name);
        }
    }

    // From here on the order of the tests is the order of the output. printRebaseInfo(),
    // printBindingInfo(), printLazyBindingInfo() and printExportInfo() are reached only with
    // compressed information present; the first three use _vornInfo without testing it, so they
    // must not be called outside this choice.
    if (printRebase) {
        if (_vornInfo != nullptr)
            printRebaseInfo();
        else
            printRelocRebaseInfo();
    }
    if (printBind) {
        if (_vornInfo != nullptr)
            printBindingInfo();
        else
            printClassicBindingInfo();
    }
    // Has no classic form. The method itself reports "no weak binding" when the image lacks
    // compressed information.
    if (printWeakBind)
        printWeakBindingInfo();
    if (printLazyBind) {
        if (_vornInfo != nullptr)
            printLazyBindingInfo();
        else
            printClassicLazyBindingInfo();
    }
    if (printExport) {
        if (_vornInfo != nullptr)
            printExportInfo();
        else
            printSymbolTableExportInfo();
    }
    // The weak bind dump is the same method as the bind dump with its argument set. Each of the
    // four calls reports its own missing stream, so one absent stream does not stop the rest.
    if (printOpcodes) {
        printRebaseInfoOpcodes();
        printBindingInfoOpcodes(false);
        printBindingInfoOpcodes(true);
        printLazyBindingOpcodes();
    }
    if (printExportGraph)
        printExportInfoGraph();
    if (printExportNodes)
        printExportInfoNodes();
    if (printSharedRegion)
        printSharedRegionInfo();
    if (printFunctionStarts)
        printFunctionStartsInfo();
    if (printDylibs)
        printDylibsInfo();
    if (printDRs)
        printDRInfo();
    if (printDataCode)
        printDataInCode();
}

// ---------------------------------------------------------------------------
// Checked access

// The `size` bytes at `offset` in the image, which hold its `what`.
template <typename A>
ByteRange VornInfoPrinter<A>::table(uint64_t offset, uint64_t size, const char* what) const {
    // Takes 64-bit arguments so that callers can pass products and sums of 32-bit fields without
    // wrapping. `what` goes into the failure message and should name the table for the user.
    return _image.sub(offset, size, "%s extends beyond the end of the file", what);
}

template <typename A>
const macho_nlist<typename A::P>& VornInfoPrinter<A>::symbol(uint64_t index) const {
    // Tested against the number of records before the index is multiplied, so a huge index can't
    // wrap to a byte offset that happens to lie inside the table.
    if (index >= _symbolCount)
        throwf("symbol index %llu is beyond the symbol table", (unsigned long long)index);
    return _symbols.view<macho_nlist<P>>(index * sizeof(macho_nlist<P>), "symbol index %llu is beyond the symbol table",
                                         (unsigned long long)index);
}

template <typename A>
const char* VornInfoPrinter<A>::symbolName(const macho_nlist<typename A::P>& sym) const {
    // The returned name points into the string table. The lookup fails if the offset is outside
    // the table or the string does not end within it.
    const uint32_t strx = sym.n_strx();
    return _strings.string(strx, "symbol name offset 0x%X is beyond the string table", strx);
}

template <typename A>
const macho_nlist<typename A::P>* VornInfoPrinter<A>::symbolRange(uint32_t first, uint32_t count,
                                                                  const char* what) const {
    // One check covers the whole run, after which callers index the result from 0 to count - 1.
    // The start is scaled in 64 bits for the same reason as the table sizes.
    return _symbols.array<macho_nlist<P>>(uint64_t(first) * sizeof(macho_nlist<P>), count,
                                          "%s index range extends beyond the symbol table", what);
}

template <typename A>
uint32_t VornInfoPrinter<A>::indirectEntry(uint64_t index) const {
    // Needs a dynamic symbol table; callers return early when there is none. A section whose
    // reserved1 plus slot number passes the end of the table is refused here.
    if (index >= _dynamicSymbolTable->nindirectsyms())
        throwf("indirect symbol index %llu is beyond the indirect symbol table", (unsigned long long)index);
    const ByteRange entries = table(_dynamicSymbolTable->indirectsymoff(),
                                    uint64_t(_dynamicSymbolTable->nindirectsyms()) * 4, "indirect symbol table");
    // (nothing aligns the table in a classic image: read the entry as bytes)
    const ByteRange entry =
        entries.sub(index * 4, 4, "indirect symbol index %llu is beyond the indirect symbol table", (unsigned long long)index);
    // Goes through the image's byte order, so the caller gets a number that can be compared with
    // INDIRECT_SYMBOL_LOCAL and the like.
    return E::get32(static_cast<const void*>(entry.bytes()));
}

template <typename A>
loadstreams::Stream VornInfoPrinter<A>::stream(uint32_t offset, uint32_t size, const char* what) const {
    // Turns a checked range into the start and end pointers that the shared stream readers take.
    // The range check is done here, before a reader sees the bytes.
    const ByteRange bytes = table(offset, size, what);
    return loadstreams::Stream{bytes.bytes(), bytes.end()};
}

template <typename A>
ByteRange VornInfoPrinter<A>::linkEditData(const macho_linkedit_data_command<typename A::P>* cmd, const char* what) const {
    return table(cmd->dataoff(), cmd->datasize(), what);
}

// ---------------------------------------------------------------------------
// Lookups

template <typename A>
const char* VornInfoPrinter<A>::symbolNameForAddress(uint64_t address) {
    // The symbols are scanned once and later lookups use the map. Function start listings ask for
    // a name per function, so a scan each time would cost functions times symbols.
    if (!_symbolAtAddressBuilt) {
        _symbolAtAddressBuilt = true;
        // The first qualifying symbol in search order names the address:
        // external definitions, then locals; all symbols without LC_DYSYMTAB.
        auto add = [&](const macho_nlist<P>* symbols, uint32_t first, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) {
                const macho_nlist<P>& sym = symbols[i];
                // Keeps symbols defined in a section. The second test drops debugging entries,
                // whose type values start at N_GSYM and whose bits could otherwise pass the first
                // test.
                if ((sym.n_type() & N_TYPE) == N_SECT && sym.n_type() < N_GSYM)
                    _symbolAtAddress.emplace(uint64_t(sym.n_value()), first + i);
            }
        };
        if (_dynamicSymbolTable != nullptr) {
            const uint32_t firstExternal = _dynamicSymbolTable->iextdefsym();
            const uint32_t firstLocal = _dynamicSymbolTable->ilocalsym();
            // Both ranges are checked before either is added. Undefined symbols belong to neither
            // range and have no address here to name.
            const macho_nlist<P>* externals =
                symbolRange(firstExternal, _dynamicSymbolTable->nextdefsym(), "external symbol");
            const macho_nlist<P>* locals = symbolRange(firstLocal, _dynamicSymbolTable->nlocalsym(), "local symbol");
            add(externals, firstExternal, _dynamicSymbolTable->nextdefsym());
            add(locals, firstLocal, _dynamicSymbolTable->nlocalsym());
        } else {
            add(symbolRange(0, _symbolCount, "symbol"), 0, _symbolCount);
        }
    }
    // "?" is returned for an address without a symbol, as is usual in a stripped image, so a
    // missing name is not a failure.
    const auto it = _symbolAtAddress.find(address);
    return it != _symbolAtAddress.end() ? symbolName(symbol(it->second)) : "?";
}

// Names the library for the ordinals of a bind stream. The special ordinals are zero and negative
// and are taken out first; the rest count from 1. With two libraries, ordinal 2 gives _dylibs[1]
// and ordinal 3 throws.
template <typename A>
std::string VornInfoPrinter<A>::ordinalName(int64_t ordinal) const {
    switch (ordinal) {
    case BIND_SPECIAL_DYLIB_SELF:
        return "this-image";
    case BIND_SPECIAL_DYLIB_MAIN_EXECUTABLE:
        return "main-executable";
    case BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
        return "flat-namespace";
    default:
        break;
    }
    // Has to precede the next test: a negative number cast to uint64_t would be reported as a
    // library out of range and not as an unknown special ordinal.
    if (ordinal < 0)
        throw "unknown special ordinal";
    if (uint64_t(ordinal) > _dylibs.size())
        throw "libraryOrdinal out of range";
    return _dylibs[size_t(ordinal) - 1];
}

// The counterpart of ordinalName() for symbol table entries, where the ordinal is a single byte
// and the special values are 0, 254 and 255 rather than negative numbers.
template <typename A>
std::string VornInfoPrinter<A>::classicOrdinalName(uint8_t ordinal) const {
    // In an image without two-level namespace the ordinal byte carries no library, so it is not
    // looked at. Reading it anyway could raise a range failure on an image that is well formed.
    if ((_header->flags() & MH_TWOLEVEL) == 0)
        return "flat-namespace";
    // Special values go first, so 254 and 255 are not taken as list positions even if the image
    // has that many libraries.
    switch (ordinal) {
    case 254:
        return "flat-namespace";
    case 255:
        return "main-executable";
    case 0:
        return "this-image";
    default:
        break;
    }
    if (ordinal > _dylibs.size())
        throw "libraryOrdinal out of range";
    return _dylibs[ordinal - 1u];
}

template <typename A>
const std::string& VornInfoPrinter<A>::segmentName(uint8_t segIndex) const {
    // The index comes straight from an opcode's immediate in the compressed listings, so it may
    // name a segment the image doesn't have.
    if (segIndex >= _segments.size())
        throw "segment index out of range";
    return _segmentNames[segIndex];
}

template <typename A>
uint64_t VornInfoPrinter<A>::segStartAddress(uint8_t segIndex) const {
    if (segIndex >= _segments.size())
        throw "segment index out of range";
    return _segments[segIndex]->vmaddr();
}

template <typename A>
std::string VornInfoPrinter<A>::sectionName(uint8_t segIndex, uint64_t address) const {
    if (segIndex >= _segments.size())
        throw "segment index out of range";
    const macho_segment_command<P>* seg = _segments[segIndex];
    const macho_section<P>* sect = sections(segIndex);
    for (uint32_t i = 0; i < seg->nsects(); ++i) {
        const uint64_t start = sect[i].addr();
        // Subtracts instead of adding start and size, because that sum could wrap for a section
        // near the top of the address space. The first half ensures the difference is not
        // negative. An empty section matches nothing.
        if (start <= address && address - start < uint64_t(sect[i].size()))
            return std::string(sect[i].sectname(), strnlen(sect[i].sectname(), 16));
    }
    return "??";
}

// The reverse of segStartAddress(), for the classic listings, which start from an address. The
// first segment in command order that spans it wins. Spans go by vmsize, so zero-filled memory
// counts as inside.
template <typename A>
uint8_t VornInfoPrinter<A>::segmentIndexForAddress(uint64_t address) const {
    for (size_t i = 0; i < _segments.size(); ++i) {
        const uint64_t start = _segments[i]->vmaddr();
        if (start <= address && address - start < uint64_t(_segments[i]->vmsize()))
            return uint8_t(i);
    }
    // Throws rather than returning a marker, so callers can use the result as an index without a
    // test.
    throwf("address 0x%llX is not in any segment", (unsigned long long)address);
}

// Where the `size` bytes at `address` lie in the file: inside the file
// content of the segment that holds them.
template <typename A>
const uint8_t* VornInfoPrinter<A>::mappedAddressForVMAddress(uint64_t address, uint64_t size) const {
    // Example: a segment at 0x2000 has fileoff 0x1000, filesize 0x800 and vmsize 0x1000. Address
    // 0x2010 gives file offset 0x1010. Address 0x2900 is inside the segment but past its 0x800
    // bytes of content, so it throws.
    const macho_segment_command<P>* seg = _segments[segmentIndexForAddress(address)];
    const uint64_t delta = address - uint64_t(seg->vmaddr());
    // The test covers all `size` bytes, so a pointer that starts in the last bytes of the content
    // and runs past it is refused too.
    if (!ByteRange::fits(delta, size, seg->filesize()))
        throwf("address 0x%llX has no content in the file", (unsigned long long)address);
    // Checked against the file as well, since the segment's own fileoff and filesize may reach
    // beyond the end of it.
    return table(uint64_t(seg->fileoff()) + delta, size, "segment content").bytes();
}

template <typename A>
uint64_t VornInfoPrinter<A>::relocBase() const {
    // Classic relocation addresses are offsets from a base that depends on the architecture: the
    // first writable segment for x86_64, the same for ppc64 if a writable segment lies above 4 GB,
    // and for the others if the image has split segments. In the remaining cases it is the first
    // segment. A wrong base shifts every address in the listing.
    bool writable;
    if constexpr (std::is_same_v<A, x86_64>)
        writable = true;
    else if constexpr (std::is_same_v<A, ppc64>)
        writable = _writableSegmentAbove4G;
    else
        writable = (_header->flags() & MH_SPLIT_SEGS) != 0;
    if (writable) {
        // Fails instead of falling back on the first segment, which would print addresses that
        // look plausible but are shifted.
        if (_firstWritableSegment == nullptr)
            throw "image has no writable segment for the relocation base";
        return _firstWritableSegment->vmaddr();
    }
    if (_firstSegment == nullptr)
        throw "image has no segment for the relocation base";
    return _firstSegment->vmaddr();
}

template <typename A>
const char* VornInfoPrinter<A>::relocTypeName(uint8_t type) const {
    // Type 0 is the plain pointer relocation in the sets handled here, so it needs no
    // per-architecture number.
    if (type == 0)
        return "pointer";
    // Compared as int: a uint8_t widens to 0 to 255, so the -1 of an architecture without this
    // type can't match.
    if (int(type) == kPrebindPointerType<A>)
        return "pb pointer";
    return "??";
}

// ---------------------------------------------------------------------------
// Compressed loader information

template <typename A>
void VornInfoPrinter<A>::checkLocation(const loadstreams::StreamState& s, const char* kind) const {
    // Comes first because everything below, including the failure message, indexes by segIndex.
    if (s.segIndex >= _segments.size())
        throw "segment index out of range";
    const macho_segment_command<P>* seg = _segments[s.segIndex];
    // The segment's file range bounds the records; it is trusted only once
    // it lies inside the file.
    const ByteRange content = _image.from(seg->fileoff(), "segment fileoff does not fit in file")
                                  .sub(0, seg->filesize(), "segment fileoff+filesize does not fit in file");
    // The two text types patch 4 bytes even in a 64-bit image. With a filesize of 0x1000 and
    // 8-byte pointers, a pointer at offset 0xFF8 fits and one at 0xFFC does not, while a text
    // abs32 at 0xFFC does. A record without a type is held to pointer size.
    const uint64_t width = s.typeSet && s.type != REBASE_TYPE_POINTER ? 4 : kPointerSize;
    if (!content.contains(s.segOffset, width))
        throwf("%s location 0x%llX lies outside the file content of segment %s", kind,
               (unsigned long long)s.address(), _segmentNames[s.segIndex].c_str());
}

// Expands the stream to one line per rebased location. The interpreter keeps the running state and
// calls the visitor, which turns segment indexes into names and addresses and checks each location
// before it is printed.
template <typename A>
void VornInfoPrinter<A>::printRebaseInfo() {
    if (_vornInfo->rebase_off() == 0) {
        printf("no compressed rebase info\n");
        return;
    }
    printf("rebase information (from compressed vorn info):\n");
    printf("segment section          address     type\n");
    // The interpreter asks segmentStart() for the address of a segment, and the visitor keeps the
    // name at the same time. Later records in that segment reuse the name until the stream selects
    // another.
    struct Visitor {
        VornInfoPrinter* self;
        std::string segName = "??";
        uint64_t segmentStart(uint8_t index) {
            segName = self->segmentName(index);
            return self->segStartAddress(index);
        }
        bool record(const loadstreams::StreamState& s) {
            // Before the printf, so that a stream with a bad location gives the good lines up to
            // that point and then a failure.
            self->checkLocation(s, "rebase");
            printf("%-7s %-16s 0x%08llX  %s\n", segName.c_str(), self->sectionName(s.segIndex, s.address()).c_str(),
                   (unsigned long long)s.address(), typeName(s));
            return true;
        }
    } visitor{this};
    loadstreams::interpret(Kind::rebase, stream(_vornInfo->rebase_off(), _vornInfo->rebase_size(), "rebase info"),
                           kPointerSize, visitor);
}

// Walks a bind stream of `kind`; `print(state, segment name, section name,
// library name, symbol name)` prints each record.
template <typename A>
template <typename Print>
void VornInfoPrinter<A>::walkBindStream(Kind kind, const loadstreams::Stream& s, Print print) {
    // Goes into the failure messages, where it tells the user which of the three streams was at
    // fault.
    const char* what = kind == Kind::bind ? "bind" : kind == Kind::weakBind ? "weak bind" : "lazy bind";
    struct Visitor {
        VornInfoPrinter* self;
        Kind kind;
        const char* what;
        // A reference to the parameter of walkBindStream(), which outlives the visitor because the
        // interpretation ends before the function returns.
        Print& print;
        std::string segName = "??";
        std::string library = "??";
        uint64_t segmentStart(uint8_t index) {
            segName = self->segmentName(index);
            return self->segStartAddress(index);
        }
        bool opcode(const loadstreams::Opcode& op, const loadstreams::StreamState& s) {
            switch (op.opcode) {
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                // Resolved when the opcode is met and not at each record. An ordinal out of range
                // is therefore a failure even if no record goes on to use it.
                library = self->ordinalName(s.libraryOrdinal);
                break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                // The flag says that this image has a non-weak definition of the symbol. Such an
                // entry may have no record at all, so the line is printed from the opcode, with
                // blanks where segment and address would stand.
                if (kind == Kind::weakBind && (op.immediate & BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION))
                    printf("                                       strong          %s\n", op.symbol);
                break;
            default:
                break;
            }
            return true;
        }
        bool record(const loadstreams::StreamState& s) {
            self->checkLocation(s, what);
            // A stream can ask for a bind before it has named a symbol. The print callbacks hand
            // the name to %s, so a null pointer must not reach them.
            if (s.symbol == nullptr)
                throwf("%s record at 0x%llX has no symbol name", what, (unsigned long long)s.address());
            print(s, segName, self->sectionName(s.segIndex, s.address()), library);
            return true;
        }
    } visitor{this, kind, what, print};
    loadstreams::interpret(kind, s, kPointerSize, visitor);
}

// Prints a line per bound pointer. An offset of zero stands for "no stream", as it does for the
// other streams; offset 0 of the file is the header, so no stream can start there.
template <typename A>
void VornInfoPrinter<A>::printBindingInfo() {
    if (_vornInfo->bind_off() == 0) {
        printf("no compressed binding info\n");
        return;
    }
    printf("bind information:\n");
    printf("segment section          address        type    addend dylib            symbol\n");
    walkBindStream(Kind::bind, stream(_vornInfo->bind_off(), _vornInfo->bind_size(), "binding info"),
                   [](const loadstreams::StreamState& s, const std::string& seg, const std::string& sect,
                      const std::string& library) {
                       printf("%-7s %-16s 0x%08llX %10s  %5lld %-16s %s%s\n", seg.c_str(), sect.c_str(),
                              (unsigned long long)s.address(), typeName(s), (long long)s.addend, library.c_str(),
                              s.symbol, (s.symbolFlags & BIND_SYMBOL_FLAGS_WEAK_IMPORT) ? " (weak import)" : "");
                   });
}

// Tests for missing compressed information itself, because the constructor calls it in both cases.
// There is no library column: weak symbols are matched by name across images and not taken from
// one library.
template <typename A>
void VornInfoPrinter<A>::printWeakBindingInfo() {
    if (_vornInfo == nullptr || _vornInfo->weak_bind_off() == 0) {
        printf("no weak binding\n");
        return;
    }
    printf("weak binding information:\n");
    printf("segment section          address       type     addend symbol\n");
    walkBindStream(Kind::weakBind, stream(_vornInfo->weak_bind_off(), _vornInfo->weak_bind_size(), "weak binding info"),
                   [](const loadstreams::StreamState& s, const std::string& seg, const std::string& sect,
                      const std::string&) {
                       printf("%-7s %-16s 0x%08llX %10s   %5lld %s\n", seg.c_str(), sect.c_str(),
                              (unsigned long long)s.address(), typeName(s), (long long)s.addend, s.symbol);
                   });
}

// Leaves out type and addend and shows the record's offset in the stream instead, in the index
// column. Lazy binding finds its record by such an offset, so the number ties a line to the code
// that asks for it.
template <typename A>
void VornInfoPrinter<A>::printLazyBindingInfo() {
    if (_vornInfo->lazy_bind_off() == 0) {
        printf("no compressed lazy binding info\n");
        return;
    }
    printf("lazy binding information (from lazy_bind part of vorn info):\n");
    printf("segment section          address    index  dylib            symbol\n");
    walkBindStream(Kind::lazyBind, stream(_vornInfo->lazy_bind_off(), _vornInfo->lazy_bind_size(), "lazy binding info"),
                   [](const loadstreams::StreamState& s, const std::string& seg, const std::string& sect,
                      const std::string& library) {
                       printf("%-7s %-16s 0x%08llX 0x%04X %-16s %s%s\n", seg.c_str(), sect.c_str(),
                              (unsigned long long)s.address(), s.recordOffset, library.c_str(), s.symbol,
                              (s.symbolFlags & BIND_SYMBOL_FLAGS_WEAK_IMPORT) ? " (weak import)" : "");
                   });
}

// Shows the opcodes as encoded, without running them: no address is worked out and no location is
// checked. This makes it useful for a stream that printRebaseInfo() refuses. A run of 100 rebases
// is one line here and 100 lines there.
template <typename A>
void VornInfoPrinter<A>::printRebaseInfoOpcodes() {
    if (_vornInfo == nullptr || _vornInfo->rebase_off() == 0) {
        printf("no compressed rebase info\n");
        return;
    }
    printf("rebase opcodes:\n");
    loadstreams::decodeOpcodes(
        loadstreams::Family::rebase, stream(_vornInfo->rebase_off(), _vornInfo->rebase_size(), "rebase info"),
        loadstreams::kAllRebaseOpcodes, "bad rebase opcode %d", [](const loadstreams::Opcode& op) {
            switch (op.opcode) {
            case REBASE_OPCODE_DONE:
                printf("REBASE_OPCODE_DONE()\n");
                // Returning false ends the decoding, so padding after the end marker is not
                // printed as opcodes.
                return false;
            case REBASE_OPCODE_SET_TYPE_IMM:
                printf("REBASE_OPCODE_SET_TYPE_IMM(%d)\n", op.immediate);
                break;
            case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                printf("REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB(%d, 0x%08llX)\n", op.immediate,
                       (unsigned long long)op.uleb);
                break;
            case REBASE_OPCODE_ADD_ADDR_ULEB:
                printf("REBASE_OPCODE_ADD_ADDR_ULEB(0x%0llX)\n", (unsigned long long)op.uleb);
                break;
            case REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
                // Prints bytes, not the encoded count: an immediate of 3 with 8-byte pointers
                // shows 0x18.
                printf("REBASE_OPCODE_ADD_ADDR_IMM_SCALED(0x%0llX)\n",
                       (unsigned long long)(uint64_t(op.immediate) * kPointerSize));
                break;
            case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
                printf("REBASE_OPCODE_DO_REBASE_IMM_TIMES(%d)\n", op.immediate);
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
                printf("REBASE_OPCODE_DO_REBASE_ULEB_TIMES(%d)\n", int(uint32_t(op.uleb)));
                break;
            case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                // Prints the whole advance: the pointer just rebased plus the encoded distance. An
                // encoded 8 with 8-byte pointers shows 16.
                printf("REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB(%d)\n", int(uint32_t(op.uleb + kPointerSize)));
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
                printf("REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB(%d, %d)\n", int(uint32_t(op.uleb)),
                       int(uint32_t(op.uleb2)));
                break;
            }
            return true;
        });
}

// Shared by the bind, weak bind and lazy bind dumps. Each line starts with the opcode's offset in
// its stream, by which a lazy bind record can be found. It returns nothing: whether the end marker
// stops the dump is for the caller to decide.
template <typename A>
void VornInfoPrinter<A>::printBindOpcode(const loadstreams::Opcode& op) {
    switch (op.opcode) {
    case BIND_OPCODE_DONE:
        printf("0x%04X BIND_OPCODE_DONE\n", op.offset);
        break;
    case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
        printf("0x%04X BIND_OPCODE_SET_DYLIB_ORDINAL_IMM(%d)\n", op.offset, op.immediate);
        break;
    case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
        printf("0x%04X BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB(%d)\n", op.offset, int(uint32_t(op.uleb)));
        break;
    case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
        // The special ordinals are negative, which a 4-bit immediate can't show directly, so the
        // signed value is asked for: the main executable appears as -1.
        printf("0x%04X BIND_OPCODE_SET_DYLIB_SPECIAL_IMM(%d)\n", op.offset, int(op.specialOrdinal()));
        break;
    case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
        printf("0x%04X BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM(0x%02X, %s)\n", op.offset, op.immediate, op.symbol);
        break;
    case BIND_OPCODE_SET_TYPE_IMM:
        printf("0x%04X BIND_OPCODE_SET_TYPE_IMM(%d)\n", op.offset, op.immediate);
        break;
    case BIND_OPCODE_SET_ADDEND_SLEB:
        printf("0x%04X BIND_OPCODE_SET_ADDEND_SLEB(%lld)\n", op.offset, (long long)op.sleb);
        break;
    case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
        printf("0x%04X BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB(0x%02X, 0x%08llX)\n", op.offset, op.immediate,
               (unsigned long long)op.uleb);
        break;
    case BIND_OPCODE_ADD_ADDR_ULEB:
        printf("0x%04X BIND_OPCODE_ADD_ADDR_ULEB(0x%08X)\n", op.offset, uint32_t(op.uleb));
        break;
    case BIND_OPCODE_DO_BIND:
        printf("0x%04X BIND_OPCODE_DO_BIND()\n", op.offset);
        break;
    case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
        printf("0x%04X BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB(0x%08X)\n", op.offset, uint32_t(op.uleb));
        break;
    case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
        // The immediate counts pointers skipped after the bound one, and the bound pointer is
        // added to it. An immediate of 2 with 8-byte pointers gives 2 * 8 + 8 = 0x18.
        printf("0x%04X BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED(0x%08X)\n", op.offset,
               uint32_t(op.immediate * kPointerSize + kPointerSize));
        break;
    case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
        printf("0x%04X BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB(%d, 0x%08X)\n", op.offset, int(uint32_t(op.uleb)),
               uint32_t(op.uleb2));
        break;
    }
}

// One body for two streams with the same opcodes; the argument picks the offset, the size and the
// wording. It tests _vornInfo itself, since the opcode dumps are called whatever kind of image was
// read.
template <typename A>
void VornInfoPrinter<A>::printBindingInfoOpcodes(bool weakBinding) {
    if (_vornInfo == nullptr) {
        printf("no compressed binding info\n");
        return;
    }
    const uint32_t offset = weakBinding ? _vornInfo->weak_bind_off() : _vornInfo->bind_off();
    const uint32_t size = weakBinding ? _vornInfo->weak_bind_size() : _vornInfo->bind_size();
    if (offset == 0) {
        printf(weakBinding ? "no compressed weak binding info\n" : "no compressed binding info\n");
        return;
    }
    printf(weakBinding ? "weak binding opcodes:\n" : "binding opcodes:\n");
    loadstreams::decodeOpcodes(loadstreams::Family::bind,
                               stream(offset, size, weakBinding ? "weak binding info" : "binding info"),
                               loadstreams::kAllBindOpcodes, "unknown bind opcode %d",
                               [this](const loadstreams::Opcode& op) {
                                   printBindOpcode(op);
                                   // In these two streams the end marker closes the whole stream,
                                   // so what follows it is padding.
                                   return op.opcode != BIND_OPCODE_DONE;
                               });
}

// Differs from the bind dump in how it treats the end marker, which is why it is not another case
// of printBindingInfoOpcodes().
template <typename A>
void VornInfoPrinter<A>::printLazyBindingOpcodes() {
    if (_vornInfo == nullptr) {
        printf("no compressed vorn info\n");
        return;
    }
    if (_vornInfo->lazy_bind_off() == 0) {
        printf("no compressed lazy binding info\n");
        return;
    }
    printf("lazy binding opcodes:\n");
    loadstreams::decodeOpcodes(loadstreams::Family::bind,
                               stream(_vornInfo->lazy_bind_off(), _vornInfo->lazy_bind_size(), "lazy binding info"),
                               loadstreams::kAllBindOpcodes, "unknown bind opcode %d",
                               [this](const loadstreams::Opcode& op) {
                                   printBindOpcode(op);
                                   // Goes on after BIND_OPCODE_DONE, because each lazy record ends
                                   // with one so that it can be run by itself. Stopping there
                                   // would show the first lazy symbol and none of the others.
                                   // Padding at the end of the stream therefore shows up as extra
                                   // DONE lines.
                                   return true;
                               });
}

// ---------------------------------------------------------------------------
// Classic tables

// Calls `slot(segIndex, section, j, address)` for each pointer-sized slot of
// every section of `type`, segments and sections in command order.
template <typename A>
template <typename Slot>
void VornInfoPrinter<A>::forEachSectionOfType(uint8_t type, Slot slot) {
    for (size_t s = 0; s < _segments.size(); ++s) {
        const macho_section<P>* sect = sections(s);
        for (uint32_t i = 0; i < _segments[s]->nsects(); ++i) {
            // The callback gets the segment index and the section, once for each matching section.
            // Working out the slots, their addresses and their indirect entries is left to the
            // callback.
            if ((sect[i].flags() & SECTION_TYPE) == type)
                slot(uint8_t(s), sect[i]);
        }
    }
}

// The classic form of printRebaseInfo(), with two sources: local relocation records, then non-lazy
// pointers whose indirect entry is marked local. The latter have no relocation record, so a
// listing of the records alone would miss them.
template <typename A>
void VornInfoPrinter<A>::printRelocRebaseInfo() {
    if (_dynamicSymbolTable == nullptr) {
        printf("no classic dynamic symbol table");
        return;
    }
    printf("rebase information (from local relocation records and indirect symbol table):\n");
    printf("segment  section          address     type\n");
    const uint32_t count = _dynamicSymbolTable->nlocrel();
    // A relocation record takes 8 bytes in either of its two layouts, so one stride serves both.
    // The whole table is checked here, and each view checks again.
    const ByteRange relocs = table(_dynamicSymbolTable->locreloff(), uint64_t(count) * 8, "local relocations");
    // Asked for only if there are records. relocBase() throws on an image without a suitable
    // segment, which must not spoil the listing of an image that has no relocations to place.
    const uint64_t base = count != 0 ? relocBase() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* reloc = &relocs.view<macho_relocation_info<P>>(uint64_t(i) * 8, "local relocations");
        uint64_t address;
        uint8_t type;
        // The top bit of the first word tells the layouts apart. The record is viewed as a plain
        // one to read that bit and, if it is set, viewed again as a scattered one, whose address
        // and type sit in other bits.
        if (reloc->r_address() & R_SCATTERED) {
            const auto* sreloc = &relocs.view<macho_scattered_relocation_info<P>>(uint64_t(i) * 8, "local relocations");
            address = base + sreloc->r_address();
            type = sreloc->r_type();
        } else {
            address = base + reloc->r_address();
            type = reloc->r_type();
        }
        const uint8_t segIndex = segmentIndexForAddress(address);
        printf("%-8s %-16s 0x%08llX  %s\n", segmentName(segIndex).c_str(), sectionName(segIndex, address).c_str(),
               (unsigned long long)address, relocTypeName(type));
    }
    forEachSectionOfType(S_NON_LAZY_SYMBOL_POINTERS, [&](uint8_t segIndex, const macho_section<P>& sect) {
        // Whole pointers only; bytes left over at the end of the section are ignored.
        const uint64_t slots = uint64_t(sect.size()) / kPointerSize;
        for (uint64_t j = 0; j < slots; ++j) {
            // reserved1 is the section's first index in the indirect table, and slots follow in
            // order. With reserved1 of 10, address 0x4000 and 4-byte pointers, slot 3 uses entry
            // 13 and lies at 0x400C. The test is for equality, so an entry marked both local and
            // absolute is passed over: an absolute value doesn't move with the image.
            if (indirectEntry(uint64_t(sect.reserved1()) + j) != INDIRECT_SYMBOL_LOCAL)
                continue;
            const uint64_t address = uint64_t(sect.addr()) + j * kPointerSize;
            printf("%-8s %-16s 0x%08llX  %s\n", segmentName(segIndex).c_str(), sectionName(segIndex, address).c_str(),
                   (unsigned long long)address, "pointer");
        }
    });
}

// The classic form of printBindingInfo(). External relocations come first, then the non-lazy
// pointers that name a symbol through the indirect table. Lazy pointers are left to
// printClassicLazyBindingInfo().
template <typename A>
void VornInfoPrinter<A>::printClassicBindingInfo() {
    if (_dynamicSymbolTable == nullptr) {
        printf("no classic dynamic symbol table");
        return;
    }
    printf("binding information (from relocations and indirect symbol table):\n");
    printf("segment  section          address        type   weak  addend dylib            symbol\n");
    const uint32_t count = _dynamicSymbolTable->nextrel();
    const ByteRange relocs = table(_dynamicSymbolTable->extreloff(), uint64_t(count) * 8, "external relocations");
    const bool prebound = (_header->flags() & MH_PREBOUND) != 0;
    const uint64_t base = count != 0 ? relocBase() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* reloc = &relocs.view<macho_relocation_info<P>>(uint64_t(i) * 8, "external relocations");
        const uint64_t address = base + reloc->r_address();
        // The symbol number comes from the record, so it is checked by symbol() before anything is
        // read through it.
        const macho_nlist<P>& sym = symbol(reloc->r_symbolnum());
        const uint8_t segIndex = segmentIndexForAddress(address);
        // Classic relocations have no addend field; the addend is the pointer already stored at
        // the location. The location must therefore have content in the file, and one in
        // zero-filled memory is a failure.
        pint_t addend = P::getP(static_cast<const void*>(mappedAddressForVMAddress(address, kPointerSize)));
        // A prebound image stores the symbol's address plus the addend, so the address is taken
        // off again. The unsigned subtraction may wrap, and the cast to the signed type below
        // undoes it: with 32-bit pointers, 0x1000 less 0x1004 is 0xFFFFFFFC and prints as -4.
        if (prebound)
            addend -= sym.n_value();
        printf("%-8s %-16s 0x%08llX %10s %4s  %5lld %-16s %s\n", segmentName(segIndex).c_str(),
               sectionName(segIndex, address).c_str(), (unsigned long long)address, relocTypeName(reloc->r_type()),
               (sym.n_desc() & N_WEAK_REF) ? "weak" : "", (long long)typename P::sint_t(addend),
               classicOrdinalName(uint8_t(sym.n_desc() >> 8)).c_str(), symbolName(sym));
    }
    // The callback leaves out the segment index it is offered and looks the segment up from each
    // slot's address instead.
    forEachSectionOfType(S_NON_LAZY_SYMBOL_POINTERS, [&](uint8_t, const macho_section<P>& sect) {
        const uint64_t slots = uint64_t(sect.size()) / kPointerSize;
        for (uint64_t j = 0; j < slots; ++j) {
            const uint32_t entry = indirectEntry(uint64_t(sect.reserved1()) + j);
            // A local or absolute slot names no symbol.
            if (entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS))
                continue;
            const uint64_t address = uint64_t(sect.addr()) + j * kPointerSize;
            const uint8_t segIndex = segmentIndexForAddress(address);
            const macho_nlist<P>& sym = symbol(entry);
            printf("%-8s %-16s 0x%08llX %10s %4s  %5lld %-16s %s\n", segmentName(segIndex).c_str(),
                   sectionName(segIndex, address).c_str(), (unsigned long long)address, "pointer",
                   (sym.n_desc() & N_WEAK_REF) ? "weak" : "", 0LL,
                   classicOrdinalName(uint8_t(sym.n_desc() >> 8)).c_str(), symbolName(sym));
        }
    });
}

// The classic form of printLazyBindingInfo(). Lazy symbols are found in two kinds of section, lazy
// pointers and self-modifying stubs, and both lead through the indirect table to a symbol. There
// is no stream offset here, so the index column shows the symbol's number.
template <typename A>
void VornInfoPrinter<A>::printClassicLazyBindingInfo() {
    if (_dynamicSymbolTable == nullptr) {
        printf("no classic dynamic symbol table");
        return;
    }
    printf("lazy binding information (from section records and indirect symbol table):\n");
    printf("segment section          address    index  dylib            symbol\n");
    // Prints one line for either kind of section. The entry has to be a real symbol number: the
    // loops remove local and absolute entries first, as their marker bits would make it an index
    // beyond the table.
    auto line = [&](uint64_t address, uint32_t entry) {
        const uint8_t segIndex = segmentIndexForAddress(address);
        const macho_nlist<P>& sym = symbol(entry);
        printf("%-7s %-16s 0x%08llX 0x%04X %-16s %s\n", segmentName(segIndex).c_str(),
               sectionName(segIndex, address).c_str(), (unsigned long long)address, entry,
               classicOrdinalName(uint8_t(sym.n_desc() >> 8)).c_str(), symbolName(sym));
    };
    // A single walk handles both kinds of section, so the lines come out in segment and section
    // order. Two passes of forEachSectionOfType() would group them by kind.
    for (size_t s = 0; s < _segments.size(); ++s) {
        const macho_section<P>* sect = sections(s);
        for (uint32_t i = 0; i < _segments[s]->nsects(); ++i) {
            const uint32_t type = sect[i].flags() & SECTION_TYPE;
            if (type == S_LAZY_SYMBOL_POINTERS) {
                const uint64_t slots = uint64_t(sect[i].size()) / kPointerSize;
                for (uint64_t j = 0; j < slots; ++j) {
                    const uint32_t entry = indirectEntry(uint64_t(sect[i].reserved1()) + j);
                    if (entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS))
                        continue;
                    line(uint64_t(sect[i].addr()) + j * kPointerSize, entry);
                }
            } else if (type == S_SYMBOL_STUBS && (sect[i].flags() & S_ATTR_SELF_MODIFYING_CODE) &&
                       sect[i].reserved2() == 5) {
                // Steps by the stub size and not by the pointer size: stub 2 of a section at
                // 0x3000 lies at 0x300A.
                const uint64_t stubs = uint64_t(sect[i].size()) / 5;
                for (uint64_t k = 0; k < stubs; ++k) {
                    const uint32_t entry = indirectEntry(uint64_t(sect[i].reserved1()) + k);
                    if (entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS))
                        continue;
                    line(uint64_t(sect[i].addr()) + 5 * k, entry);
                }
            }
        }
    }
}

// The classic form of printExportInfo(): the defined external symbols are the exports. They are
// listed in symbol table order, with addresses as the table gives them and no base added.
template <typename A>
void VornInfoPrinter<A>::printSymbolTableExportInfo() {
    if (_dynamicSymbolTable == nullptr) {
        printf("no classic dynamic symbol table");
        return;
    }
    printf("export information (from symbol table):\n");
    const uint32_t first = _dynamicSymbolTable->iextdefsym();
    const uint32_t count = _dynamicSymbolTable->nextdefsym();
    const macho_nlist<P>* externals = symbolRange(first, count, "external symbol");
    for (uint32_t i = 0; i < count; ++i) {
        const macho_nlist<P>& sym = externals[i];
        uint64_t value = sym.n_value();
        // A Thumb function is called with the low bit of its address set, but the symbol table
        // keeps the even address and a flag. 0x1000 with the flag prints as 0x1001.
        if (sym.n_desc() & N_ARM_THUMB_DEF)
            value += 1;
        printf("0x%08llX %s%s\n", (unsigned long long)value, (sym.n_desc() & N_WEAK_DEF) ? "[weak_def] " : "",
               symbolName(sym));
    }
}

// ---------------------------------------------------------------------------
// Exports

template <typename A>
bool VornInfoPrinter<A>::exportTrie(const uint8_t*& start, const uint8_t*& end) const {
    // Sets start and end only when it returns true. False means there is nothing to print, while a
    // trie that does not fit in the file throws.
    if (_vornInfo == nullptr || _vornInfo->export_off() == 0)
        return false;
    const ByteRange trie = table(_vornInfo->export_off(), _vornInfo->export_size(), "export info");
    start = trie.bytes();
    end = trie.end();
    return true;
}

// Lists the trie as a flat table. parseTrie() collects the entries with their full names, and the
// loop prints one line for each, in the order they were collected.
template <typename A>
void VornInfoPrinter<A>::printExportInfo() {
    const uint8_t* start;
    const uint8_t* end;
    if (!exportTrie(start, end)) {
        printf("no compressed export info\n");
        return;
    }
    printf("export information (from trie):\n");
    std::vector<mach_o::trie::Entry> entries;
    // Parses the whole trie before the first entry is printed, so a malformed trie gives the
    // heading and then the failure, without a partial list.
    mach_o::trie::parseTrie(start, end, entries);
    for (const mach_o::trie::Entry& e : entries) {
        const bool reexport = (e.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) != 0;
        // A re-export has no address in this image, so the marker takes its place. For the rest,
        // the trie holds offsets from the base: 0xF20 with a base of 0x100000000 prints
        // 0x100000F20.
        if (reexport)
            printf("[re-export] ");
        else
            printf("0x%08llX  ", (unsigned long long)(e.address + _baseAddress));
        printf("%s", e.name);
        const bool weak = (e.flags & EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION) != 0;
        // The kind is a small number inside the flags and not a bit of its own, so it is masked
        // out and compared. Testing it with & alone could match another kind.
        const bool threadLocal =
            (e.flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) == EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL;
        const bool resolver = (e.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) != 0;
        if (weak || threadLocal || resolver) {
            printf(" [");
            // Empty until something has been printed, so the attributes are joined by commas in
            // whatever combination they occur.
            const char* separator = "";
            if (weak) {
                printf("%sweak_def", separator);
                separator = ", ";
            }
            if (threadLocal) {
                printf("%sper-thread", separator);
                separator = ", ";
            }
            if (resolver)
                printf("%sresolver=0x%08llX", separator, (unsigned long long)e.other);
            printf("]");
        }
        if (reexport) {
            // For a re-export this field is the library's ordinal, counted from 1. Zero is refused
            // here because subtracting 1 from it would give an index far outside the list.
            if (e.other == 0 || e.other > _dylibs.size())
                throw "libraryOrdinal out of range";
            const std::string& library = _dylibs[size_t(e.other) - 1];
            // An import name is given only if the symbol has another name in the library it comes
            // from. An empty one means the names are the same, and only the library is shown.
            if (e.importName != nullptr && e.importName[0] != '\0')
                printf(" (%s from %s)", e.importName, library.c_str());
            else
                printf(" (from %s)", library.c_str());
        }
        printf("\n");
    }
}

// One node's terminal information, read at `p` (just past the terminal size).
struct TrieTerminal {
    // Decides how the rest is laid out, so it is read first and tells which of the fields below
    // carry a value.
    uint64_t flags = 0;
    uint64_t address = 0;  // address, or the stub address of a stub-and-resolver export
    uint64_t other = 0;    // re-export: ordinal; stub-and-resolver: resolver
    // Points into the trie for a re-export and may then be an empty string. It is null for the
    // other kinds, so the flags have to be tested before it is used.
    const char* importName = nullptr;
};

// Moves p past what it reads. A re-export has flags, ordinal and a terminated name; others have
// flags, an address and, for a stub with resolver, a second address. For example, the bytes 08 02
// followed by "_foo" and its zero are a re-export from library 2 and advance p by 7. Reading is
// bounded by the end of the trie.
TrieTerminal readTerminal(const uint8_t*& p, const uint8_t* end) {
    TrieTerminal t;
    t.flags = frontend::read_uleb128(p, end);
    if (t.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
        t.other = frontend::read_uleb128(p, end);
        t.importName = ByteRange(p, uint64_t(end - p)).string(0, "malformed trie, import name extends beyond trie");
        // The length is taken only after string() has found a terminating zero before the end, so
        // strlen() stays inside the trie.
        p += std::strlen(t.importName) + 1;
    } else {
        t.address = frontend::read_uleb128(p, end);
        if (t.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
            t.other = frontend::read_uleb128(p, end);
    }
    return t;
}

// Walks the trie from the root with the reader's walk (bounded, refusing
// loops); `enter(nodeOffset, nameLength)` returns where the node's child
// count byte is, `edge(parentOffset, label, childOffset)` precedes each child.
template <typename Enter, typename Edge>
void walkTrie(const uint8_t* start, const uint8_t* end, std::vector<char>& name, Enter enter, Edge edge) {
    // The walk builds the name of the current node in this buffer, and `enter` receives its
    // length. The caller owns the vector, so its callback can read the name while the walk runs. A
    // later node overwrites it, so the text must be copied to be kept.
    name.assign(size_t(end - start) + 1, '\0');
    // The adapters turn node pointers into offsets from the start of the trie, which is what the
    // trie's own edges contain and what both listings print.
    mach_o::trie::walkTrieNodes(
        start, start, end, name.data(), 0,
        [&](const uint8_t* node, size_t nameLength) { return enter(uint32_t(node - start), nameLength); },
        [&](uint64_t parent, const char* label, uint64_t child) { edge(uint32_t(parent), label, uint32_t(child)); });
}

// Writes the trie as a graph: `enter` prints a statement for each node, `edge` one for each arrow.
// Nodes are identified by their trie offset, the same number that the node dump prints in
// hexadecimal.
template <typename A>
void VornInfoPrinter<A>::printExportInfoGraph() {
    const uint8_t* start;
    const uint8_t* end;
    if (!exportTrie(start, end)) {
        printf("no compressed export info\n");
        return;
    }
    printf("digraph {\n");
    std::vector<char> name;
    walkTrie(
        start, end, name,
        [&](uint32_t nodeOffset, size_t nameLength) {
            const uint8_t* p = start + nodeOffset;
            const uint64_t terminalSize = frontend::read_uleb128(p, end);
            // Worked out while p is still just past the size, because readTerminal() below moves
            // it. The walk carries on from the pointer returned here.
            const uint8_t* children = ByteRange(p, uint64_t(end - p))
                                          .from(terminalSize & 0xFF, "malformed trie, terminal size extends beyond trie")
                                          .bytes();
            const long node = long(nodeOffset);
            if ((terminalSize & 0xFF) == 0) {
                // A node without terminal information is an inner branching point: no symbol ends
                // there, so it gets no label.
                printf("\tnode%03ld;\n", node);
                return children;
            }
            // Copies nameLength characters of the shared buffer, the joined labels from the root
            // to this node. It is made only for nodes that export something.
            const std::string soFar(name.data(), nameLength);
            const TrieTerminal t = readTerminal(p, end);
            if (t.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
                if (t.importName[0] == '\0')
                    printf("\tnode%03ld [ label=%s,re-export from dylib=%llu ];\n", node, soFar.c_str(),
                           (unsigned long long)t.other);
                else
                    printf("\tnode%03ld [ label=%s,re-export %s from dylib=%llu ];\n", node, soFar.c_str(),
                           t.importName, (unsigned long long)t.other);
            } else {
                printf("\tnode%03ld [ label=%s,addr0x%08llX ];\n", node, soFar.c_str(), (unsigned long long)t.address);
            }
            return children;
        },
        [](uint32_t parent, const char* label, uint32_t child) {
            printf("\tnode%03ld -> node%03d [ label=%s ] ;\n", long(parent), int(child), label);
        });
    printf("}\n");
}

// Goes over the trie twice: the walk collects the offset of each node it reaches, and a second
// loop decodes them in order. Bytes that no edge leads to are not listed.
template <typename A>
void VornInfoPrinter<A>::printExportInfoNodes() {
    const uint8_t* start;
    const uint8_t* end;
    if (!exportTrie(start, end)) {
        printf("no compressed export info\n");
        return;
    }
    std::vector<uint32_t> nodeStarts;
    std::vector<char> name;
    walkTrie(
        start, end, name,
        [&](uint32_t nodeOffset, size_t) {
            // Nothing is printed during the walk, since it follows the edges and would give the
            // nodes out of file order.
            nodeStarts.push_back(nodeOffset);
            const uint8_t* p = start + nodeOffset;
            const uint64_t terminalSize = frontend::read_uleb128(p, end);
            return ByteRange(p, uint64_t(end - p))
                .from(terminalSize & 0xFF, "malformed trie, terminal size extends beyond trie")
                .bytes();
        },
        [](uint32_t, const char*, uint32_t) {});
    // Puts the nodes in the order of their offsets, so the output can be read beside a hex dump of
    // the trie.
    std::sort(nodeStarts.begin(), nodeStarts.end());
    for (uint32_t offset : nodeStarts) {
        printf("0x%04X: ", offset);
        const uint8_t* p = start + offset;
        const uint64_t terminalSize = frontend::read_uleb128(p, end);
        if (terminalSize != 0) {
            const TrieTerminal t = readTerminal(p, end);
            if (t.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
                if (t.importName[0] != '\0')
                    printf("[flags=REEXPORT ordinal=%llu import=%s] ", (unsigned long long)t.other, t.importName);
                else
                    printf("[flags=REEXPORT ordinal=%llu] ", (unsigned long long)t.other);
            } else if (t.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) {
                printf("[flags=STUB_AND_RESOLVER stub=0x%06llX resolver=0x%06llX] ", (unsigned long long)t.address,
                       (unsigned long long)t.other);
            } else {
                // The regular kind prints only its address and the thread-local kind gets a name.
                // For a kind not known here the raw flags are shown, so no information is lost.
                switch (t.flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) {
                case EXPORT_SYMBOL_FLAGS_KIND_REGULAR:
                    printf("[addr=0x%06llX] ", (unsigned long long)t.address);
                    break;
                case EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL:
                    printf("[flags=THREAD_LOCAL addr=0x%06llX] ", (unsigned long long)t.address);
                    break;
                default:
                    printf("[flags=0x%llX addr=0x%06llX] ", (unsigned long long)t.flags, (unsigned long long)t.address);
                    break;
                }
            }
        }
        // The count is a single byte, so a node has at most 255 children and the uint8_t loop
        // below reaches them all. The view fails if the trie ends before this byte.
        const uint8_t childCount = ByteRange(p, uint64_t(end - p)).view<uint8_t>(0, "malformed trie, children count past end");
        ++p;
        for (uint8_t i = 0; i < childCount; ++i) {
            // An edge is a terminated label followed by the child's offset. The label is checked
            // to end inside the trie before strlen() steps over it.
            const char* label = ByteRange(p, uint64_t(end - p)).string(0, "malformed trie, edge label extends beyond trie");
            p += std::strlen(label) + 1;
            const uint64_t child = frontend::read_uleb128(p, end);
            printf("%s%s->0x%04X", i != 0 ? ", " : "", label, uint32_t(child));
        }
        printf("\n");
    }
}

// ---------------------------------------------------------------------------
// Function starts, split-segment information, data in code, dylibs, DRs

template <typename A>
void VornInfoPrinter<A>::printFunctionStartLine(uint64_t address) {
    // On ARM the low bit of a function start marks Thumb code and is not part of the address.
    // 0x2001 prints as 0x2000 with [thumb]. The name is looked up with the bit cleared, because
    // symbol values are even; with the bit left in, no symbol would be found.
    if constexpr (std::is_same_v<A, arm>) {
        if (address & 1)
            printf("0x%0llX [thumb] %s\n", (unsigned long long)(address & ~uint64_t(1)),
                   symbolNameForAddress(address & ~uint64_t(1)));
        else
            printf("0x%0llX         %s\n", (unsigned long long)address, symbolNameForAddress(address));
    } else {
        printf("0x%0llX   %s\n", (unsigned long long)address, symbolNameForAddress(address));
    }
}

// The table is a list of distances: the first from the base address, the others from the function
// before. With a base of 0x1000, the bytes 80 1E 40 00 give 0x1000 + 0xF00 = 0x1F00, then 0x1F40,
// and the zero ends the list.
template <typename A>
void VornInfoPrinter<A>::printFunctionStartsInfo() {
    if (_functionStartsInfo == nullptr || _functionStartsInfo->datasize() == 0) {
        printf("no function starts info\n");
        return;
    }
    const ByteRange data = linkEditData(_functionStartsInfo, "function starts info");
    const uint8_t* p = data.bytes();
    const uint8_t* const end = data.end();
    uint64_t address = _baseAddress;
    // A zero distance ends the list, which may be followed by padding up to the size of the table.
    // Looking at one byte is enough, because a longer number starts with its high bit set.
    while (p < end && *p != 0) {
        // The running address keeps the Thumb bit on ARM, and the next distance counts from that
        // value. Clearing the bit here, and not in the print method, would put the following
        // functions one byte off.
        address += frontend::read_uleb128(p, end);
        printFunctionStartLine(address);
    }
}

// Prints one kind's list and returns the position after its closing zero, where the next kind
// begins. Each entry is the distance from the one before, and the sum starts again from the base
// address for each list.
template <typename A>
const uint8_t* VornInfoPrinter<A>::printSharedRegionInfoForEachULEB128Address(const uint8_t* p, const uint8_t* end,
                                                                              uint8_t kind) {
    const char* kindName = "??";
    switch (kind) {
    case 1:
        kindName = "32-bit pointer";
        break;
    case 2:
        kindName = "64-bit pointer";
        break;
    case 3:
        kindName = "ppc hi16";
        break;
    case 4:
        kindName = "32-bit offset to IMPORT";
        break;
    case 5:
        kindName = "thumb2 movw";
        break;
    case 6:
        kindName = "ARM movw";
        break;
    default:
        break;
    }
    // Declared outside the `if` because kindName points into it until the loop ends. The longest
    // text is 31 characters plus the terminating zero, so it fits.
    char movt[40];
    // These kinds carry data in their low four bits: 0x13 prints "=3" and 0x1C prints "=0xC". The
    // two formats keep single decimal digits free of a prefix.
    if (kind >= 0x10 && kind <= 0x1F) {
        if ((kind & 0xF) < 10)
            snprintf(movt, sizeof movt, "thumb2 movt low high 4 bits=%d", kind & 0xF);
        else
            snprintf(movt, sizeof movt, "thumb2 movt low high 4 bits=0x%X", kind & 0xF);
        kindName = movt;
    }
    uint64_t accumulated = 0;
    for (;;) {
        const uint64_t delta = frontend::read_uleb128(p, end);
        // Tested before the sum is used, since the closing zero is not an entry. Without it the
        // last address would be printed twice.
        if (delta == 0)
            return p;
        accumulated += delta;
        printf("0x%0llX   %s\n", (unsigned long long)(_baseAddress + accumulated), kindName);
    }
}

template <typename A>
void VornInfoPrinter<A>::printSharedRegionInfo() {
    if (_splitSegInfo == nullptr || _splitSegInfo->datasize() == 0) {
        printf("no shared region info\n");
        return;
    }
    const ByteRange data = linkEditData(_splitSegInfo, "shared region info");
    const uint8_t* p = data.bytes();
    const uint8_t* const end = data.end();
    // The table is a row of lists, each a kind byte and its distances, closed by a zero kind. With
    // a base of 0x1000, the bytes 01 10 20 00 00 print 0x1010 and 0x1030 as 32-bit pointers; the
    // first zero ends the list and the second ends the table.
    while (p < end && *p != 0) {
        const uint8_t kind = *p++;
        p = printSharedRegionInfoForEachULEB128Address(p, end, kind);
    }
}

// Prints the records as they are, offsets included, with no base address added. A command with an
// empty table gives the heading alone, while a missing command gives the message.
template <typename A>
void VornInfoPrinter<A>::printDataInCode() {
    if (_dataInCodeInfo == nullptr) {
        printf("no data-in-code info\n");
        return;
    }
    printf("offset      length  data-kind\n");
    const ByteRange data = linkEditData(_dataInCodeInfo, "data-in-code info");
    // A record is 8 bytes: a 4-byte offset, then length and kind of 2 bytes each. A size that
    // isn't a multiple of 8 fails at the remainder: with 20 bytes, two records print and the view
    // at 16 throws.
    for (uint64_t at = 0; at < data.length(); at += 8) {
        const auto* entry = &data.view<macho_data_in_code_entry<P>>(at, "data-in-code info ends inside an entry");
        const char* kind = "???";
        switch (entry->kind()) {
        case 1:
            kind = "data";
            break;
        case 2:
            kind = "jumptable8";
            break;
        case 3:
            kind = "jumptable16";
            break;
        case 4:
            kind = "jumptable32";
            break;
        case 5:
            kind = "jumptable32absolute";
            break;
        default:
            break;
        }
        printf("0x%08X  0x%04X  %s\n", entry->offset(), entry->length(), kind);
    }
}

// Prints the full install names in command order, so the row number is also the library's ordinal.
// A plain LC_LOAD_DYLIB has no attribute and leaves that column blank.
template <typename A>
void VornInfoPrinter<A>::printDylibsInfo() {
    printf("attributes     dependent dylibs\n");
    for (const auto& [kind, name] : _dylibLoadCommands) {
        const char* attribute = "";
        switch (kind) {
        case LC_LAZY_LOAD_DYLIB:
            attribute = "lazy_load";
            break;
        case LC_LOAD_WEAK_DYLIB:
            attribute = "weak_import";
            break;
        case LC_REEXPORT_DYLIB:
            attribute = "re-export";
            break;
        case LC_LOAD_UPWARD_DYLIB:
            attribute = "upward";
            break;
        default:
            break;
        }
        printf(" %-12s   %s\n", attribute, name);
    }
}

// Prints the recorded requirement of each dependent library as hex bytes. A list that can't be
// used is reported on stderr and the method returns without throwing, so listings and files still
// to come are printed.
template <typename A>
void VornInfoPrinter<A>::printDRInfo() {
    if (_dependentDRInfo == nullptr) {
        printf("no Designated Requirements info\n");
        return;
    }
    printf("dylibs                 DRs\n");
    // The list is read inside its table; one too short for the list's header
    // is no list.
    const ByteRange data = linkEditData(_dependentDRInfo, "Designated Requirements info");
    const auto* list = data.contains(0, sizeof(Vigil::DependentDRList))
                           ? &data.view<Vigil::DependentDRList>(0, "Designated Requirements info")
                           : nullptr;
    // The order matters: data too short for the header gives a null list, and only a list that is
    // there can be asked to validate itself against the size of the table.
    if (list == nullptr || !list->validateBlob(_dependentDRInfo->datasize())) {
        // stdout is buffered and stderr is not, so without the flush the message could appear
        // before the heading it belongs to.
        fflush(stdout);
        fprintf(stderr, "superblob of DRs invalid\n");
        return;
    }
    // Requirements are matched to libraries by position alone. Equal counts are what makes
    // _dylibs[i] valid in the loop below.
    if (list->count() != _dylibs.size()) {
        fflush(stdout);
        fprintf(stderr, "superblob of DRs has a different number of elements than dylib load commands\n");
        return;
    }
    for (uint32_t i = 0; i < list->count(); ++i) {
        printf(" %-20s   ", _dylibs[i].c_str());
        const Vigil::BlobCore* blob = list->find(i);
        // A library may have no requirement recorded; its row is still printed, so the rows stay
        // in step with the load commands.
        if (blob == nullptr) {
            printf("no DR info");
        } else {
            const uint8_t* bytes = blob->bytes();
            for (uint32_t k = 0; k < blob->length(); ++k)
                printf("%02X ", bytes[k]);
        }
        printf("\n");
    }
}

// ---------------------------------------------------------------------------
// Driver

bool selectsSlice(uint32_t cpuType, uint32_t cpuSubType) {
    return sPreferredArch == 0 || (cpuType == sPreferredArch && (sPreferredSubArch == 0 || cpuSubType == sPreferredSubArch));
}

// Hands one file to the shared front end, which calls back for each slice selected. The static
// settings go in first, because they steer the walk that starts below.
void dump(const char* path) {
    frontend::ImageFrontEnd<ImageArchitectures> front;
    front.fileTypes = kImageFileTypes;
    front.selectsSlice = selectsSlice;
    front.unknownSlice = "in universal file, unknown architecture slice 0x%x\n";
    // `arch` is passed for its type alone: it selects the instance of the printer for that slice.
    // The heading is asked for only if the file is universal and no -arch was given, since
    // otherwise the user already knows which architecture is shown.
    front.forEachImageSlice(path, [&](auto arch, const uint8_t* slice, uint64_t length, bool fromUniversal) {
        VornInfoPrinter<decltype(arch)>::make(slice, length, path, fromUniversal && sPreferredArch == 0);
    });
}

void usage() {
    fprintf(stderr,
            "Usage: imageprint [-arch <arch>] <options> <mach-o file>\n"
            "\t-dylibs           print dependent dylibs\n"
            "\t-dr               print dependent dylibs and show any recorded DR info\n"
            "\t-rebase           print addresses vorn will adjust if file not loaded at preferred address\n"
            "\t-bind             print addresses vorn will set based on symbolic lookups\n"
            "\t-weak_bind        print symbols which vorn must coalesce\n"
            "\t-lazy_bind        print addresses vorn will lazily set on first use\n"
            "\t-export           print addresses of all symbols this file exports\n"
            "\t-opcodes          print opcodes used to generate the rebase and binding information\n"
            "\t-function_starts  print table of function start addresses\n"
            "\t-export_dot       print a GraphViz .dot file of the exported symbols trie\n"
            "\t-data_in_code     print any data-in-code inforamtion\n");
}

// Sets the slice selection for the -arch at argv[i]. Each -arch replaces
// both the cpu type and the subtype chosen before it.
void selectArchitecture(int argc, const char* argv[], int& i) {
    // The callback tells the shared parser which rows of the common architecture table this tool
    // accepts.
    const ArchOption chosen =
        parseArchOption(argc, argv, i, [](const ToolArchitectureName& row) { return row.imageprintArch; }, true);
    sPreferredArch = uint32_t(chosen.cpuType);
    // The subtype is overwritten even if it doesn't matter; otherwise one left by an earlier -arch
    // would go on filtering slices.
    sPreferredSubArch = chosen.subTypeMustMatch ? uint32_t(chosen.cpuSubType) : 0;
}

// Ties an option's text to the switch it sets, so that main needs no branch for each plain option.
struct Flag {
    const char* option;
    bool* flag;
};

// The options that take no value. They are matched on their full text, so "-export" does not also
// select "-export_dot". A new listing needs a switch, a row here and a test in the constructor;
// -arch is handled apart because it has a value.
const Flag kFlags[] = {
    {"-rebase", &printRebase},
    {"-bind", &printBind},
    {"-weak_bind", &printWeakBind},
    {"-lazy_bind", &printLazyBind},
    {"-export", &printExport},
    {"-opcodes", &printOpcodes},
    {"-export_dot", &printExportGraph},
    {"-export_trie_nodes", &printExportNodes},
    {"-shared_region", &printSharedRegion},
    {"-function_starts", &printFunctionStarts},
    {"-dylibs", &printDylibs},
    {"-dr", &printDRs},
    {"-data_in_code", &printDataCode},
};

} // namespace

// Reads all arguments first and opens files afterwards, so options apply to every file, even one
// named before them. The exit status is 1 after a thrown failure and 0 otherwise, also when only
// the usage text was printed.
int main(int argc, const char* argv[]) {
    if (argc < 2) {
        usage();
        return 0;
    }
    try {
        std::vector<const char*> files;
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            // Anything without a leading '-' is taken as a file name, including an empty argument.
            if (arg[0] != '-') {
                files.push_back(arg);
                continue;
            }
            // Handled before the table because it may move i.
            if (std::strcmp(arg, "-arch") == 0) {
                selectArchitecture(argc, argv, i);
                continue;
            }
            bool known = false;
            for (const Flag& f : kFlags) {
                if (std::strcmp(arg, f.option) == 0) {
                    *f.flag = true;
                    known = true;
                }
            }
            // Thrown while the arguments are still being read, so a mistyped option stops the run
            // before any file is opened or printed.
            if (!known)
                throwf("unknown option: %s\n", arg);
        }
        if (files.empty()) {
            usage();
        } else if (files.size() == 1) {
            // A single file gets no heading. With several, each is preceded by its path, so that
            // its output can be told apart.
            dump(files[0]);
        } else {
            for (const char* path : files) {
                printf("\n%s:\n", path);
                // A failure in one file leaves the loop, so the files after it are not printed.
                dump(path);
            }
        }
    } catch (const char* msg) {
        // Writes out what was printed before the failure, so the message comes after the last good
        // line even if both streams go to the same place.
        fflush(stdout);
        fprintf(stderr, "imageprint failed: %s\n", msg);
        return 1;
    }
    return 0;
}
