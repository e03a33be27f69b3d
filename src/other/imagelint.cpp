// imagelint: checks the structural consistency of linked Mach-O images (main
// executables, dynamic libraries and bundles) and reports the first
// violation found in each file named on the command line.
//
// One checker examines one image; all of its work happens in its
// constructor, in seven steps: the header, the load commands (with the
// placement of the link-edit tables), the indirect symbol table, the
// relocations, the symbol table, the initializer and terminator pointers,
// and the re-exports of the export trie.
// A failed check throws its text, which ends the image and its file.
//
// Every count, offset and size read from an image is checked against its
// container in 64-bit arithmetic before anything is read through it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Architectures.hpp"
#include "Diagnostics.h"
#include "ImageFileFrontEnd.hpp"
#include "LoadCommandWalk.hpp"
#include "LoadStreamInterpreters.hpp"
#include "MachOConstants.hpp"
#include "MachOTrie.hpp"
#include "MachOViews.hpp"

namespace {

using u128 = unsigned __int128;

// The architectures imagelint checks, in the order a thin file is probed.
using LintArchitectures = ArchitectureSet<x86, ppc, ppc64, x86_64, arm>;

// The front end's walk for imagelint: every slice of a universal file, each
// by the checker of its cpu type; main executables, dylibs, dylinkers and
// bundles (the checker itself refuses dylinkers).
using LintFrontEnd = frontend::ImageFrontEnd<LintArchitectures>;
// Bit N stands for file type N. 0x1C4 sets bits 2, 6, 7 and 8, the numbers of the four types named
// above; object files, type 1, stay out.
constexpr uint32_t kLintFileTypes = 0x1C4;
const LintFrontEnd kFrontEnd{.fileTypes = kLintFileTypes,
                             .unknownSlice = "in universal file, unknown architecture slice 0x%x\n"};

// The locations one rebase or bind stream rebases or binds, collected by a
// single walk in stream order up to its DONE, its end, or the failure that
// stopped it. A query answers what a walk that stops at its first match
// would: true when a location before the failure matches, else the failure.
struct StreamSites {
    // Set by rebaseSites and bindSites on the first query, also for an image without stream
    // information. An empty list therefore does not lead to a second walk.
    bool walked = false;
    // Filled in stream order during the walk and sorted at its end, so it may be searched only
    // after walkStream has returned.
    std::vector<uint64_t> sorted;
    // The text that ended the walk early, or null when the walk reached its normal end. It is held
    // back until a query finds no match among the locations seen before the failure.
    const char* failure = nullptr;

    // The list is searched before the failure is looked at. If the walk recorded 0x1000 and then
    // failed, a query for 0x1000 is true, while a query for 0x1008 throws the failure, since the
    // rest of the stream might have named it.
    bool contains(uint64_t address) const {
        if (std::binary_search(sorted.begin(), sorted.end(), address))
            return true;
        if (failure != nullptr)
            throw failure;
        return false;
    }
    // The range is half open. With the locations 0x10 and 0x20, the range 0x18 to 0x20 finds 0x20
    // as its first candidate and rejects it, because `end` itself is outside.
    bool containsIn(uint64_t start, uint64_t end) const {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), start);
        if (it != sorted.end() && *it < end)
            return true;
        if (failure != nullptr)
            throw failure;
        return false;
    }
};

// The checker for one image of architecture A. The constructor runs the steps in a fixed order,
// and the fields carry results from one step to the next. The pointers refer to the mapped image
// and are not owned, so the mapping has to stay valid while the checker is in use.
template <typename A>
class Imagelinter {
    using P = typename A::P;
    using E = typename P::E;
    using pint_t = typename P::uint_t;
    using Segment = macho_segment_command<P>;
    using Section = macho_section<P>;
    using Nlist = macho_nlist<P>;
    using Reloc = macho_relocation_info<P>;

    static constexpr uint32_t kHeaderSize = ArchFacts<A>::headerSize;
    static constexpr uint32_t kPointerSize = P::size;

public:
    // Whether the image's header has A's magic and cpu type and a file type
    // this tool checks: MH_EXECUTE, MH_DYLIB, MH_DYLINKER or MH_BUNDLE.
    static bool validFile(const uint8_t* start, uint64_t length) {
        return LintFrontEnd::validFile<A>(start, length, kLintFileTypes);
    }

    // The checks run during construction, so a returned object means that the image passed. A
    // violation leaves as a thrown text and no object results.
    static Imagelinter* make(const uint8_t* start, uint32_t length, const char* path) {
        return new Imagelinter(start, length, path);
    }

    virtual ~Imagelinter() {}

private:
    Imagelinter(const uint8_t* start, uint32_t length, const char* path);

    void checkMachHeader();
    void checkLoadCommands();
    void checkLinkEditPlacement();
    void checkIndirectSymbolTable();
    void checkRelocations();
    void checkSymbolTable();
    void checkInitTerms();
    void checkExportTrie();

    template <typename Visit>
    void forEachLoadCommand(Visit&& visit) const;
    void checkSection(const Segment* segment, const Section* section);
    static uint32_t loadCommandSizeMask() { return ArchFacts<A>::loadCommandSizeMask; }
    // The register number comes from ArchFacts. lintRecordSize makes sure that the command is long
    // enough to hold it before this is called.
    pint_t getEntryPoint(const macho_thread_command<P>* thread) const {
        return thread->state_register(ArchFacts<A>::entryRegister);
    }
    pint_t getInitialStackPointer(const macho_thread_command<P>* thread) const {
        return thread->state_register(ArchFacts<A>::stackRegister);
    }

    void checkExternalReloation(const Reloc* reloc);
    void checkLocalReloation(const Reloc* reloc);
    pint_t relocBase();
    pint_t relocationAddress(const Reloc* reloc);
    bool addressInWritableSegment(uint64_t address) const;
    bool hasTextRelocInRange(uint64_t start, uint64_t end);
    bool addressIsRebaseSite(uint64_t address);
    bool addressIsBindingSite(uint64_t address);
    pint_t segStartAddress(uint8_t segIndex) const;

    const std::vector<uint64_t>& localRelocationAddresses();
    const std::vector<uint64_t>& externalRelocationAddresses();
    const StreamSites& rebaseSites();
    const StreamSites& bindSites();
    void walkStream(StreamSites& sites, uint32_t offset, uint32_t size, loadstreams::Kind kind);

    // The name at the start of `rest`, ending at its NUL or at the end.
    static std::string_view nameAt(ByteRange rest) {
        // The search is limited to the bytes of `rest`, so a last name without a NUL ends at the
        // end of the pool and is not read past it.
        const void* nul = std::memchr(rest.bytes(), '\0', size_t(rest.length()));
        const uint64_t length = nul != nullptr ? uint64_t(static_cast<const uint8_t*>(nul) - rest.bytes()) : rest.length();
        return std::string_view(rest.string(0, "string index out of range"), size_t(length));
    }
    // A name of the string pool, bounded by the pool's end; fails when the
    // index is not inside the pool.
    std::string_view symbolName(const Nlist* symbol) const;
    // Whether `symbol` (named `name`) re-exports the name it carries.
    bool isSelfReexport(const Nlist* symbol, std::string_view name) const;
    // Segment and section names are 16-byte fields that have no NUL when full, so the comparison
    // stops after 16 characters.
    static bool nameIs(const char* field, const char* name) { return std::strncmp(field, name, 16) == 0; }

    std::string _path;
    ByteRange _image;
    const macho_header<P>* _header;
    bool _hasSymbolTable = false;
    ByteRange _strings;
    const Nlist* _symbols = nullptr;
    uint32_t _symbolCount = 0;
    // Stays null when the image has no LC_DYSYMTAB, which is accepted for static executables
    // alone. The indirect symbol and symbol table steps return early in that case.
    const macho_dysymtab_command<P>* _dynamicSymbolTable = nullptr;
    // Just the number of entries is kept. The indirect check compares index ranges with it and
    // does not read the entries.
    uint32_t _indirectTableCount = 0;
    const Reloc* _localRelocations = nullptr;
    uint32_t _localRelocationsCount = 0;
    const Reloc* _externalRelocations = nullptr;
    uint32_t _externalRelocationsCount = 0;
    // Read by relocBase for ppc64, where it decides which segment relocation addresses count from.
    bool _writableSegmentAbove4GB = false;
    // True when the image can be loaded at another address than the one it was linked for.
    // checkInitTerms then demands that initializer pointers are rebased.
    bool _slidableImage = false;
    const Segment* _firstSegment = nullptr;
    const Segment* _firstWritableSegment = nullptr;
    const Segment* _textSegment = nullptr;
    const macho_vorn_info_command<P>* _vornInfo = nullptr;
    // The libraries the image loads, which library ordinals number from 1.
    uint32_t _dependentLibraryCount = 0;
    // Counts the sections of all segments together, because the n_sect of a symbol numbers them
    // from 1 across the whole image.
    uint32_t _sectionCount = 0;
    // Kept in load command order, which is also the numbering that rebase and bind streams use for
    // segments. Sorting or filtering this list would break segStartAddress.
    std::vector<const Segment*> _segments;
    // Each segment's section records.
    std::vector<const Section*> _sections;

    // Worked out by checkLoadCommands for the link-edit pass.
    const Segment* _linkEditSegment = nullptr;
    bool _staticExecutable = false;

    // Caches of the queries' walks, filled on first use.
    bool _relocBaseKnown = false;
    pint_t _relocBase = 0;
    // Separate flags are needed because an empty list is a valid result and cannot show whether it
    // has been worked out.
    bool _localAddressesKnown = false, _externalAddressesKnown = false;
    std::vector<uint64_t> _localAddresses, _externalAddresses;
    StreamSites _rebaseSites, _bindSites;
};

template <typename A>
Imagelinter<A>::Imagelinter(const uint8_t* start, uint32_t length, const char* path)
    : _image(start, length) {
    // The header may be viewed as A's layout only after this test. The steps below must keep their
    // order: the load commands supply the segments, sections and tables that the later steps read,
    // and checkMachHeader sets _slidableImage, which the link-edit pass and checkInitTerms use.
    if (!validFile(start, length))
        throw "not a mach-o file that can be checked";
    _header = &_image.view<macho_header<P>>(0, "not a mach-o file that can be checked");
    _path = path;
    checkMachHeader();
    checkLoadCommands();
    checkIndirectSymbolTable();
    checkRelocations();
    checkSymbolTable();
    checkInitTerms();
    checkExportTrie();
}

template <typename A>
void Imagelinter<A>::checkMachHeader() {
    // The returned range is not needed; asking for it is the check that the load commands lie
    // inside the image.
    _image.sub(kHeaderSize, _header->sizeofcmds(), "sizeofcmds in mach_header is larger than file");
    const uint32_t flags = _header->flags();
    if ((flags & 0xFE000042) != 0)
        throw "invalid bits in mach_header flags";
    if ((flags & MH_NO_REEXPORTED_DYLIBS) != 0 && _header->filetype() != MH_DYLIB)
        throw "MH_NO_REEXPORTED_DYLIBS bit of mach_header flags only valid for dylibs";
    // Dylibs and bundles count as slidable whatever their flags say, and an executable only with
    // MH_PIE. A dynamic linker passes validFile but has no case here, so it ends with the text
    // below.
    switch (_header->filetype()) {
    case MH_EXECUTE:
        _slidableImage = (flags & MH_PIE) != 0;
        break;
    case MH_DYLIB:
    case MH_BUNDLE:
        _slidableImage = true;
        break;
    default:
        throw "not a mach-o file type supported by this tool";
    }
}

// The bytes a command of a kind the checker reads must hold; 8 for kinds
// whose contents are not read. Segment commands are measured by the segment
// pass, with its own failure.
template <typename A>
uint64_t lintRecordSize(const macho_load_command<typename A::P>* cmd) {
    using P = typename A::P;
    switch (cmd->cmd()) {
    // The registers are numbered from 0, so the highest one needs number + 1 slots. If the higher
    // of the two is 16 and registers have 8 bytes, the command must hold 16 + 17 * 8 = 152 bytes.
    case LC_UNIXTHREAD:
        // The fixed part, then the state up to the entry and stack registers.
        return 16 + uint64_t(std::max(ArchFacts<A>::entryRegister, ArchFacts<A>::stackRegister) + 1) * P::size;
    case LC_MAIN:
        return sizeof(macho_entry_point_command<P>);
    case LC_ENCRYPTION_INFO:
        return sizeof(macho_encryption_info_command<P>);
    // Asks for no more than the common 8-byte start, so a segment command that is too short
    // reaches the second pass of checkLoadCommands and fails there with the segment text.
    case macho_segment_command<P>::CMD:
        return sizeof(macho_load_command<P>);
    default:
        return loadCommandRecordSize<P>(cmd);
    }
}

template <typename A>
template <typename Visit>
void Imagelinter<A>::forEachLoadCommand(Visit&& visit) const {
    // Command sizes are measured by the first pass (lintRecordSize), so that
    // a segment keeps its own failure.
    static const LoadCommandRules rules = [] {
        // The rules start from the front end's set for images and are adapted once, on first use.
        // The size mask varies by architecture, and for that reason the object belongs to the
        // template and is not shared between architectures.
        LoadCommandRules r = frontend::imageLoadCommandRules();
        r.sizeMask = ArchFacts<A>::loadCommandSizeMask;
        r.unalignedSize = "load command #%d has a unaligned size";
        r.checksRecord = nullptr;
        return r;
    }();
    frontend::forEachLoadCommand<P>(_image, visit, rules);
}

// Whether `cmd` is a load-command kind the checker accepts for a layout of
// pointer width `is64`.
constexpr bool acceptedCommand(uint32_t cmd, bool is64) {
    // Segment and routines commands have a separate kind for each pointer width, and the one of
    // the other width is refused. The later passes can therefore look for Segment::CMD alone. A
    // kind missing from this list fails the whole image, so support for a new command begins here.
    switch (cmd) {
    case LC_SEGMENT:
    case LC_ROUTINES:
        return !is64;
    case LC_SEGMENT_64:
    case LC_ROUTINES_64:
        return is64;
    case LC_SYMTAB:
    case LC_UNIXTHREAD:
    case LC_DYSYMTAB:
    case LC_LOAD_DYLIB:
    case LC_ID_DYLIB:
    case LC_LOAD_DYLINKER:
    case LC_ID_DYLINKER:
    case LC_SUB_FRAMEWORK:
    case LC_SUB_UMBRELLA:
    case LC_SUB_CLIENT:
    case LC_SUB_LIBRARY:
    case LC_TWOLEVEL_HINTS:
    case LC_PREBIND_CKSUM:
    case LC_UUID:
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_LAZY_LOAD_DYLIB:
    case LC_ENCRYPTION_INFO:
    case LC_VORN_INFO:
    case LC_VERSION_MIN_TARNOS:
    case LC_VERSION_MIN_QUILLOS:
    case LC_FUNCTION_STARTS:
    case LC_VORN_ENVIRONMENT:
    case LC_DATA_IN_CODE:
    case LC_SOURCE_VERSION:
    case LC_DYLIB_CODE_SIGN_DRS:
    case LC_LOAD_WEAK_DYLIB:
    case LC_RPATH:
    case LC_REEXPORT_DYLIB:
    case LC_VORN_INFO_ONLY:
    case LC_LOAD_UPWARD_DYLIB:
    case LC_MAIN:
        return true;
    default:
        return false;
    }
}

// Works in passes because commands may come in any order. The first pass checks kinds and sizes
// and remembers single commands, the second collects the segments, and then come the rules that
// relate them. The link-edit tables are placed last, since the __LINKEDIT segment may follow the
// commands that point into it.
template <typename A>
void Imagelinter<A>::checkLoadCommands() {
    const uint32_t fileType = _header->filetype();
    const macho_thread_command<P>* threadInfo = nullptr;
    const macho_entry_point_command<P>* entryPoint = nullptr;
    const macho_encryption_info_command<P>* encryptionInfo = nullptr;
    bool hasDynamicLinker = false;
    constexpr const char* tooSmall = "load command #%d is too small for its kind";

    // First pass: the command walk.
    forEachLoadCommand([&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
        const uint32_t kind = cmd->cmd();
        if (!acceptedCommand(kind, P::is64))
            throwf("load command #%d is an unknown kind 0x%X", i, kind);
        // This measures each command before its fields are read here or in the later passes. The
        // kind is tested first, so an unknown command is reported as unknown and not as too small.
        if (cmd->cmdsize() < lintRecordSize<A>(cmd))
            throwf(tooSmall, i);
        switch (kind) {
        case LC_UNIXTHREAD:
            if (fileType != MH_EXECUTE)
                throw "LC_UNIXTHREAD can only be used in MH_EXECUTE file types";
            // The pointer is kept for the checks after the segment pass, because the entry point
            // and the stack can be judged only when __TEXT and __UNIXSTACK are known.
            threadInfo = &bytes.view<macho_thread_command<P>>(0, tooSmall, i);
            break;
        case LC_SUB_UMBRELLA:
        case LC_SUB_LIBRARY:
            if ((_header->flags() & MH_NO_REEXPORTED_DYLIBS) != 0)
                throw "MH_NO_REEXPORTED_DYLIBS bit of mach_header flags should not be set in an image with "
                      "LC_SUB_LIBRARY or LC_SUB_UMBRELLA";
            break;
        case LC_LOAD_DYLINKER:
            hasDynamicLinker = true;
            break;
        case LC_LOAD_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            // The five kinds of library command share one numbering, so each adds one. LC_ID_DYLIB
            // names the image itself and is not counted. checkExportTrie uses the total as the
            // highest valid library ordinal.
            ++_dependentLibraryCount;
            break;
        case LC_ENCRYPTION_INFO:
            encryptionInfo = &bytes.view<macho_encryption_info_command<P>>(0, tooSmall, i);
            break;
        case LC_VORN_INFO:
        case LC_VORN_INFO_ONLY:
            // Both kinds have the same layout. The streams and the trie it locates are checked
            // against the file later, when they are read.
            _vornInfo = &bytes.view<macho_vorn_info_command<P>>(0, tooSmall, i);
            break;
        case LC_MAIN:
            if (fileType != MH_EXECUTE)
                throw "LC_MAIN can only be used in MH_EXECUTE file types";
            entryPoint = &bytes.view<macho_entry_point_command<P>>(0, tooSmall, i);
            break;
        default:
            break;
        }
    });

    // Second pass: the segments and their sections.
    const Segment* stackSegment = nullptr;
    // Runs over the commands again, taking the segments in file order and checking each section
    // against the segment that holds it.
    forEachLoadCommand([&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
        if (cmd->cmd() != Segment::CMD)
            return;
        const Segment* segment = &bytes.view<Segment>(0, "invalid segment load command size");
        // The size must match exactly, so bytes left over after the last section are refused as
        // well. A 64-bit segment with two sections needs 72 + 2 * 80 = 232 bytes. The 64-bit
        // product keeps a huge section count from wrapping to a small size.
        if (segment->cmdsize() != sizeof(Segment) + uint64_t(segment->nsects()) * sizeof(Section))
            throw "invalid segment load command size";
        // The segment and its section array are pushed together, since the later steps use one
        // index for both lists.
        _segments.push_back(segment);
        _sections.push_back(
            bytes.array<Section>(sizeof(Segment), segment->nsects(), "invalid segment load command size"));
        const uint64_t fileoff = segment->fileoff(), filesize = segment->filesize();
        // The offset is checked first and the size then within what remains, so the two are not
        // added and cannot overflow.
        _image.from(fileoff, "segment fileoff does not fit in file")
            .sub(0, filesize, "segment fileoff+filesize does not fit in file");
        // For __LINKEDIT and __UNIXSTACK the last segment of that name is kept, while for __TEXT
        // below it is the first.
        if (nameIs(segment->segname(), "__LINKEDIT"))
            _linkEditSegment = segment;
        else if (nameIs(segment->segname(), "__UNIXSTACK"))
            stackSegment = segment;
        if (_firstSegment == nullptr)
            _firstSegment = segment;
        if (_textSegment == nullptr && nameIs(segment->segname(), "__TEXT"))
            _textSegment = segment;
        if ((segment->initprot() & VM_PROT_WRITE) != 0) {
            if (_firstWritableSegment == nullptr)
                _firstWritableSegment = segment;
            if (uint64_t(segment->vmaddr()) > 0x100000000ULL)
                _writableSegmentAbove4GB = true;
        }
        // A segment may end at the very top of the address space, where a 64-bit sum wraps:
        // 0xFFFFFFFFFFFFF000 + 0x2000 would become 0x1000 and upset the comparisons. In 128 bits
        // the end stays larger than the start.
        const u128 vmStart = segment->vmaddr(), vmEnd = vmStart + segment->vmsize();
        const Section* const sections = _sections.back();
        for (uint32_t s = 0; s < segment->nsects(); ++s) {
            const Section* section = &sections[s];
            const u128 addr = section->addr(), size = section->size();
            // A section may end exactly where its segment ends. An empty section at that end
            // address also passes.
            if (addr < vmStart || addr + size > vmEnd)
                throwf("section %.16s vm address not within segment", section->sectname());
            const uint32_t type = section->flags() & SECTION_TYPE;
            // Zero-fill sections take no bytes in the file, so their offset cannot be compared
            // with the segment's file range. The same goes for empty sections and for segments
            // without file content.
            if (type != S_ZEROFILL && type != S_THREAD_LOCAL_ZEROFILL && filesize != 0 && size != 0) {
                const u128 offset = section->offset();
                if (offset < fileoff || offset + size > u128(fileoff) + filesize)
                    throwf("section %.16s file offset not within segment", section->sectname());
            }
            checkSection(segment, section);
            ++_sectionCount;
        }
    });

    // From here on _linkEditSegment and _textSegment are used without a null test, here and in the
    // later steps, so both must be refused now if absent.
    if (_linkEditSegment == nullptr)
        throw "no __LINKEDIT segment";
    if (_textSegment == nullptr)
        throw "no __TEXT segment";
    // The comparison is for equality: a __TEXT segment that is also writable fails like one that
    // is not executable.
    if (_textSegment->initprot() != (VM_PROT_READ | VM_PROT_EXECUTE))
        throw "__TEXT segment does not have r-x init permissions";
    if (_textSegment->fileoff() != 0)
        throw "__TEXT segment does not start at mach_header";
    // The header and the load commands must be mapped as part of __TEXT. The sum is made in 64
    // bits because sizeofcmds alone can come close to the 32-bit limit.
    if (uint64_t(_textSegment->filesize()) < uint64_t(_header->sizeofcmds()) + kHeaderSize)
        throw "__TEXT segment smaller than load commands";
    if (threadInfo != nullptr) {
        const pint_t stackPointer = getInitialStackPointer(threadInfo);
        // A value of zero means that the command sets no stack of its own, so no __UNIXSTACK
        // segment is needed.
        if (stackPointer != 0) {
            if (stackSegment == nullptr)
                throw "LC_UNIXTHREAD specifics custom initial stack pointer, but no __UNIXSTACK segment";
            // The end address itself is accepted, because a stack grows down and starts at its
            // top. For a segment at 0x1000 of size 0x1000, the pointer 0x2000 passes and 0x2001
            // fails.
            if (stackPointer < stackSegment->vmaddr() ||
                u128(stackPointer) > u128(stackSegment->vmaddr()) + stackSegment->vmsize())
                throw "LC_UNIXTHREAD specifics custom initial stack pointer which does not point into __UNIXSTACK "
                      "segment";
        }
    }
    // Checked whenever the segment exists, even if no thread command points into it.
    if (stackSegment != nullptr) {
        if (stackSegment->filesize() != 0 || stackSegment->fileoff() != 0)
            throw "__UNIXSTACK is not a zero-fill segment";
        if (stackSegment->vmsize() < 4096)
            throw "__UNIXSTACK segment is too small";
    }
    const u128 textStart = _textSegment->vmaddr(), textEnd = textStart + _textSegment->vmsize();
    if (threadInfo != nullptr) {
        const pint_t entry = getEntryPoint(threadInfo);
        // LC_UNIXTHREAD holds an address, so it is compared with the segment's address range.
        // Unlike the stack pointer, the end address is refused, as no instruction of __TEXT starts
        // there.
        if (entry < textStart || entry >= textEnd)
            throwf("entry point 0x%0llX is outside __TEXT segment", (unsigned long long)entry);
    }
    if (entryPoint != nullptr) {
        // LC_MAIN holds a file offset and not an address, so the comparison below uses the file
        // range of __TEXT. For a 32-bit image, just the low 32 bits of the field count.
        const uint64_t entryoff = P::is64 ? entryPoint->entryoff() : uint32_t(entryPoint->entryoff());
        const u128 textFileStart = _textSegment->fileoff();
        if (entryoff < textFileStart || entryoff >= textFileStart + _textSegment->filesize())
            throwf("entry point 0x%0llX is outside __TEXT segment", (unsigned long long)entryoff);
    }
    // An executable that names no dynamic linker is taken as static. The link-edit pass reads this
    // field, so it has to be set before that pass is called below.
    _staticExecutable = fileType == MH_EXECUTE && !hasDynamicLinker;
    if (_staticExecutable) {
        const uint32_t flags = _header->flags();
        // The flags must be exactly one of the two values; a further bit fails even if it would be
        // valid in a dynamic executable. With MH_PIE the image is static and slidable at once, a
        // case that the LC_DYSYMTAB check allows for.
        if (flags != MH_NOUNDEFS && flags != (MH_NOUNDEFS | MH_PIE))
            throw "invalid bits in mach_header flags for static executable";
    }
    if (encryptionInfo != nullptr) {
        if (fileType != MH_EXECUTE)
            throw "LC_ENCRYPTION_INFO load command is only legal in main executables";
        // The loader reads the header and load commands before anything is decrypted, so the
        // encrypted range may start at the earliest where they end.
        if (uint64_t(encryptionInfo->cryptoff()) < uint64_t(_header->sizeofcmds()) + kHeaderSize)
            throw "LC_ENCRYPTION_INFO load command has cryptoff covers some load commands";
        if ((encryptionInfo->cryptoff() % 4096) != 0)
            throw "LC_ENCRYPTION_INFO load command has cryptoff which is not page aligned";
        if ((encryptionInfo->cryptsize() % 4096) != 0)
            throw "LC_ENCRYPTION_INFO load command has cryptsize which is not page sized";
    }

    checkLinkEditPlacement();
}

template <typename A>
void Imagelinter<A>::checkSection(const Segment*, const Section* section) {
    // A zero-fill section has no bytes in the file, so an offset would point at unrelated content.
    // The file range test in checkLoadCommands passes over such sections, which leaves this rule
    // as the one check of the field.
    if ((section->flags() & SECTION_TYPE) == S_ZEROFILL && section->offset() != 0)
        throwf("section offset should be zero for zero-fill section %.16s", section->sectname());
}

// The last pass of the load commands: every link-edit table named by a
// command lies inside __LINKEDIT; the tables the later steps read are
// recorded.
template <typename A>
void Imagelinter<A>::checkLinkEditPlacement() {
    // The range is half open: a table that ends exactly at rangeEnd is still inside. Callers pass
    // ends as 64-bit sums, so a 32-bit offset plus size cannot wrap into the range.
    const uint64_t rangeStart = _linkEditSegment->fileoff();
    const uint64_t rangeEnd = rangeStart + uint64_t(_linkEditSegment->filesize());
    auto below = [&](uint64_t offset) { return offset < rangeStart; };
    auto beyond = [&](uint64_t end) { return end > rangeEnd; };
    // Alignment follows the pointer size of the image, so an offset of 0x1004 is fine in a 32-bit
    // image and refused in a 64-bit one.
    auto unaligned = [](uint64_t value) { return (value % kPointerSize) != 0; };
    // The failure texts for one kind of link-edit data. The four kinds at the end of the switch go
    // through the same four tests, and only the texts differ.
    struct DataTexts {
        const char *below, *beyond, *aligned, *size;
    };
    static constexpr DataTexts splitInfo{"split seg info not in __LINKEDIT", "split seg info not in __LINKEDIT",
                                         "split seg info table not pointer aligned",
                                         "split seg info size not a multiple of pointer size"};
    static constexpr DataTexts functionStarts{
        "function starts data not in __LINKEDIT", "function starts data not in __LINKEDIT",
        "function starts data table not pointer aligned", "function starts data size not a multiple of pointer size"};
    static constexpr DataTexts dataInCode{"data-in-code data not in __LINKEDIT", "data-in-code data not in __LINKEDIT",
                                          "data-in-code data table not pointer aligned",
                                          "data-in-code data size not a multiple of pointer size"};
    static constexpr DataTexts dependentDRs{"dependent dylib DR data not in __LINKEDIT",
                                            "dependent dylib DR  data not in __LINKEDIT",
                                            "dependent dylib DR  data table not pointer aligned",
                                            "dependent dylib DR  data size not a multiple of pointer size"};
    bool hasDynamicSymbolTable = false;

    // Kinds with a table layout of their own are finished inside the switch and return. The four
    // plain data kinds select their texts, break, and go on to the shared tests after it.
    forEachLoadCommand([&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
        const DataTexts* texts = nullptr;
        switch (cmd->cmd()) {
        case LC_SYMTAB: {
            const auto* symtab = &bytes.view<macho_symtab_command<P>>(0, "load command #%d is too small for its kind", i);
            // An empty symbol table has no place to check: the writer gives
            // it offset 0, as the indirect symbol table without entries.
            if (symtab->nsyms() != 0) {
                if (below(symtab->symoff()))
                    throw "symbol table not in __LINKEDIT";
                // The number of entries times their size can exceed 32 bits, so both factors are
                // widened before they are multiplied and added.
                if (beyond(uint64_t(symtab->symoff()) + uint64_t(symtab->nsyms()) * sizeof(Nlist)))
                    throw "symbol table end not in __LINKEDIT";
                if (unaligned(symtab->symoff()))
                    throw "symbol table start not pointer aligned";
            }
            // The string pool is checked even when there are no symbols. Its start needs an
            // alignment of just 4, while its size must be a multiple of the pointer size.
            if (below(symtab->stroff()))
                throw "string pool not in __LINKEDIT";
            if (beyond(uint64_t(symtab->stroff()) + symtab->strsize()))
                throw "string pool extends beyond __LINKEDIT";
            if ((symtab->stroff() % 4) != 0)
                throw "string pool start not pointer aligned";
            if (unaligned(symtab->strsize()))
                throw "string pool size not a multiple of pointer size";
            // Both tables lie inside __LINKEDIT, which lies inside the file.
            _symbols = _image.array<Nlist>(symtab->symoff(), symtab->nsyms(), "symbol table end not in __LINKEDIT");
            // Stored after the array has been checked, so an index below _symbolCount is enough
            // for later reads of _symbols.
            _symbolCount = symtab->nsyms();
            _strings = _image.sub(symtab->stroff(), symtab->strsize(), "string pool extends beyond __LINKEDIT");
            _hasSymbolTable = true;
            return;
        }
        case LC_DYSYMTAB: {
            // A static executable that is slidable may carry this command, because the relocations
            // it needs for sliding itself are found through it.
            if (_staticExecutable && !_slidableImage)
                throw "LC_DYSYMTAB should not be used in static executable";
            const auto* dysymtab = &bytes.view<macho_dysymtab_command<P>>(0, "load command #%d is too small for its kind", i);
            _dynamicSymbolTable = dysymtab;
            // A table of `count` entries of `size` bytes at `offset`, placed
            // only when it has entries.
            auto place = [&](uint32_t offset, uint32_t count, uint32_t size, const char* notIn,
                             const char* notAligned) {
                if (count == 0)
                    return;
                if (below(offset) || beyond(uint64_t(offset) + uint64_t(count) * size))
                    throw notIn;
                if (unaligned(offset))
                    throw notAligned;
            };
            _indirectTableCount = dysymtab->nindirectsyms();
            place(dysymtab->indirectsymoff(), _indirectTableCount, 4, "indirect symbol table not in __LINKEDIT",
                  "indirect symbol table not pointer aligned");
            _localRelocationsCount = dysymtab->nlocrel();
            place(dysymtab->locreloff(), _localRelocationsCount, 8, "local relocations not in __LINKEDIT",
                  "local relocations table not pointer aligned");
            // With a count of zero the pointer stays null. The loops over relocations are bounded
            // by the count and do not touch it then.
            if (_localRelocationsCount != 0)
                _localRelocations = _image.array<Reloc>(dysymtab->locreloff(), _localRelocationsCount,
                                                         "local relocations not in __LINKEDIT");
            _externalRelocationsCount = dysymtab->nextrel();
            place(dysymtab->extreloff(), _externalRelocationsCount, 8, "external relocations not in __LINKEDIT",
                  "external relocations table not pointer aligned");
            if (_externalRelocationsCount != 0)
                _externalRelocations = _image.array<Reloc>(dysymtab->extreloff(), _externalRelocationsCount,
                                                            "external relocations not in __LINKEDIT");
            hasDynamicSymbolTable = true;
            return;
        }
        case LC_SEGMENT_SPLIT_INFO:
            if (_staticExecutable)
                throw "LC_SEGMENT_SPLIT_INFO should not be used in static executable";
            texts = &splitInfo;
            break;
        case LC_FUNCTION_STARTS:
            texts = &functionStarts;
            break;
        case LC_DATA_IN_CODE:
            texts = &dataInCode;
            break;
        case LC_DYLIB_CODE_SIGN_DRS:
            texts = &dependentDRs;
            break;
        default:
            return;
        }
        // Reached by the four data kinds alone, so `texts` is set here. They share one command
        // layout, an offset and a size.
        const auto* data = &bytes.view<macho_linkedit_data_command<P>>(0, "load command #%d is too small for its kind", i);
        if (below(data->dataoff()))
            throw texts->below;
        if (beyond(uint64_t(data->dataoff()) + data->datasize()))
            throw texts->beyond;
        if (unaligned(data->dataoff()))
            throw texts->aligned;
        if (unaligned(data->datasize()))
            throw texts->size;
    });

    // Judged after the walk because the command may stand anywhere. The symbol table, in contrast,
    // is required of static executables too.
    if (!_staticExecutable && !hasDynamicSymbolTable)
        throw "missing dynamic symbol table";
    if (!_hasSymbolTable)
        throw "missing symbol table";
}

// Symbol pointer and stub sections own a run of entries in the indirect symbol table, one for each
// element. This step checks that each run lies inside the table.
template <typename A>
void Imagelinter<A>::checkIndirectSymbolTable() {
    if (_dynamicSymbolTable == nullptr)
        return;
    for (size_t index = 0; index < _segments.size(); ++index) {
        const Segment* segment = _segments[index];
        const Section* const sections = _sections[index];
        for (uint32_t s = 0; s < segment->nsects(); ++s) {
            const Section* section = &sections[s];
            uint32_t elementSize;
            // A pointer section has one entry for each pointer. A stub section has one for each
            // stub, whose size is in reserved2. Other section types own no entries and are
            // skipped.
            switch (section->flags() & SECTION_TYPE) {
            case S_NON_LAZY_SYMBOL_POINTERS:
            case S_LAZY_SYMBOL_POINTERS:
                elementSize = kPointerSize;
                break;
            case S_SYMBOL_STUBS:
                elementSize = section->reserved2();
                // A stub size of zero would divide by zero below, so the section is passed over.
                if (elementSize == 0)
                    continue;
                break;
            default:
                continue;
            }
            // Multiplying back finds a remainder: 50 bytes of 6-byte stubs give a count of 8, and
            // 48 is not 50. It also refuses a section too large for 32 bits, since the 32-bit
            // product cannot equal its size.
            const uint32_t count = uint32_t(section->size() / elementSize);
            if (uint32_t(count * elementSize) != section->size())
                throwf("%.16s section size is not an even multiple of element size", section->sectname());
            // reserved1 is the index of the section's first entry. With reserved1 = 4 and 8 stubs
            // the run ends at 12, which fails for a table of 10 entries. The sum is made in 64
            // bits, so a large first index cannot wrap.
            const uint64_t end = uint64_t(section->reserved1()) + count;
            if (end > _indirectTableCount)
                throwf("%.16s section references beyond end of indirect symbol table (%llu > %u)",
                       section->sectname(), (unsigned long long)end, _indirectTableCount);
        }
    }
}

// Gives the address from which r_address counts. For x86_64 this is the first writable segment,
// for ppc64 the same but only if a writable segment lies above 4 GB, and for the 32-bit
// architectures only if MH_SPLIT_SEGS is set. In the other cases it is the first segment. The
// answer is kept after the first call.
template <typename A>
typename Imagelinter<A>::pint_t Imagelinter<A>::relocBase() {
    if (_relocBaseKnown)
        return _relocBase;
    bool writable;
    if constexpr (std::is_same_v<A, x86_64>)
        writable = true;
    else if constexpr (std::is_same_v<A, ppc64>)
        writable = _writableSegmentAbove4GB;
    else
        writable = (_header->flags() & MH_SPLIT_SEGS) != 0;
    const Segment* base = writable ? _firstWritableSegment : _firstSegment;
    // Worked out on demand, so an image without a writable segment fails here only if it has
    // relocations to resolve.
    if (base == nullptr)
        throw "relocations need a writable segment, but the image has none";
    _relocBase = base->vmaddr();
    _relocBaseKnown = true;
    return _relocBase;
}

template <typename A>
typename Imagelinter<A>::pint_t Imagelinter<A>::relocationAddress(const Reloc* reloc) {
    // r_address is the first word, also of a scattered record; 32-bit sums wrap.
    return pint_t(relocBase() + reloc->r_address());
}

// Tells whether the loader can write a relocated value at the address. Besides writable segments
// this accepts sections in read-only segments whose attributes announce relocations, because those
// are made writable while they are fixed up.
template <typename A>
bool Imagelinter<A>::addressInWritableSegment(uint64_t address) const {
    for (size_t index = 0; index < _segments.size(); ++index) {
        const Segment* segment = _segments[index];
        const u128 start = segment->vmaddr();
        if (address < start || address >= start + segment->vmsize())
            continue;
        if ((segment->initprot() & VM_PROT_WRITE) != 0)
            return true;
        const Section* const sections = _sections[index];
        for (uint32_t s = 0; s < segment->nsects(); ++s) {
            const Section* section = &sections[s];
            const u128 sectionStart = section->addr();
            // The first section that holds the address settles the answer. An address in a
            // read-only segment but outside its sections goes on to the next segment and ends as
            // false if nothing else matches.
            if (address >= sectionStart && address < sectionStart + section->size())
                return (section->flags() & (S_ATTR_LOC_RELOC | S_ATTR_EXT_RELOC)) != 0;
        }
    }
    return false;
}

// An external relocation must be a plain pointer that is filled with a symbol's address: full
// pointer width, type 0, not relative to the program counter, and marked external. The fields are
// tested before the address, so a damaged record is reported by its first wrong field.
template <typename A>
void Imagelinter<A>::checkExternalReloation(const Reloc* reloc) {
    // r_length is the base-2 logarithm of the width, so 3 means 8 bytes and 2 means 4 bytes.
    constexpr uint8_t length = P::is64 ? 3 : 2;
    if (reloc->r_length() != length)
        throw "bad external relocation length";
    if (reloc->r_type() != 0)
        throw "unknown external relocation type";
    if (reloc->r_pcrel())
        throw "bad external relocation pc_rel";
    if (!reloc->r_extern())
        throw "local relocation found with external relocations";
    if (!addressInWritableSegment(relocationAddress(reloc))) {
        if constexpr (std::is_same_v<A, x86_64>)
            throw "exernal relocation address not in writable segment";
        else
            throw "external relocation address not in writable segment";
    }
}

template <typename A>
void Imagelinter<A>::checkLocalReloation(const Reloc* reloc) {
    // A scattered record is marked by the top bit of its first word. The x86_64 and ppc64 branch
    // does not look at the value, hence the attribute.
    [[maybe_unused]] const bool scattered = (reloc->r_address() & R_SCATTERED) != 0;
    if constexpr (std::is_same_v<A, x86_64> || std::is_same_v<A, ppc64>) {
        if (reloc->r_length() != 3)
            throw "bad local relocation length";
        if (reloc->r_type() != 0)
            throw "unknown local relocation type";
        if (reloc->r_pcrel())
            throw "bad local relocation pc_rel";
        if (reloc->r_extern())
            throw "external relocation found with local relocations";
        if (!addressInWritableSegment(relocationAddress(reloc)))
            throw "local relocation address not in writable segment";
    } else if constexpr (std::is_same_v<A, arm>) {
        // A scattered record packs its length and type into the first word, so the same bytes are
        // viewed again in that layout. The branch returns before the address test, because
        // r_address holds those packed fields here and is no plain offset.
        if (scattered) {
            const auto* sreloc =
                &_image.subAt(reloc, sizeof(Reloc), "relocation").template view<macho_scattered_relocation_info<P>>(0, "relocation");
            if (sreloc->r_length() != 2)
                throw "bad local scattered relocation length";
            if (sreloc->r_type() != ARM_RELOC_PB_LA_PTR)
                throw "bad local scattered relocation type";
            return;
        }
        if (reloc->r_length() != 2)
            throw "bad local relocation length";
        if (reloc->r_extern())
            throw "external relocation found with local relocations";
        if (!addressInWritableSegment(relocationAddress(reloc)))
            throw "local relocation address not in writable segment";
    } else if constexpr (std::is_same_v<A, ppc>) {
        // The first word of a scattered record mixes flags with the address, so the segment test
        // is not applied to it.
        if (scattered)
            return;
        if (!addressInWritableSegment(relocationAddress(reloc)))
            throwf("local relocation address 0x%08X not in writable segment", reloc->r_address());
    }
}

// Checks the two relocation tables record by record, and then the reverse direction: a section
// that announces local relocations must really have one.
template <typename A>
void Imagelinter<A>::checkRelocations() {
    std::unordered_set<uint32_t> seen;
    uint32_t lastSymbolIndex = 0xFFFFFFFF;
    for (uint32_t i = 0; i < _externalRelocationsCount; ++i) {
        const Reloc* reloc = &_externalRelocations[i];
        checkExternalReloation(reloc);
        const uint32_t symbolIndex = reloc->r_symbolnum();
        // External relocations must be grouped by symbol, though the groups may come in any order.
        // Records that continue the current group need no further test.
        if (symbolIndex == lastSymbolIndex)
            continue;
        if (seen.count(symbolIndex) != 0)
            throw "external relocations not sorted";
        // Remembers the group that has just ended, not the one that begins. For the symbols 5, 5,
        // 7, 5 the set gains 5 when 7 arrives, so the last 5 is found and refused. The first
        // insertion is the start value 0xFFFFFFFF, which no 24-bit symbol number can equal.
        seen.insert(lastSymbolIndex);
        lastSymbolIndex = symbolIndex;
    }
    for (uint32_t i = 0; i < _localRelocationsCount; ++i)
        checkLocalReloation(&_localRelocations[i]);
    for (size_t index = 0; index < _segments.size(); ++index) {
        const Segment* segment = _segments[index];
        // A writable segment can be fixed up without the attribute, so the claim is tested in
        // read-only segments alone.
        if ((segment->initprot() & VM_PROT_WRITE) != 0)
            continue;
        const Section* const sections = _sections[index];
        for (uint32_t s = 0; s < segment->nsects(); ++s) {
            const Section* section = &sections[s];
            if ((section->flags() & S_ATTR_LOC_RELOC) == 0)
                continue;
            const uint64_t start = section->addr();
            if (!hasTextRelocInRange(start, uint64_t(u128(start) + section->size())))
                throwf("section %.16s has attribute set that it has relocs, but it has none", section->sectname());
        }
    }
}

// Works out the sorted addresses on the first call and then hands out the same list. Without
// records relocBase is not called, so an image that has neither relocations nor a writable segment
// does not fail here.
template <typename A>
const std::vector<uint64_t>& Imagelinter<A>::localRelocationAddresses() {
    if (!_localAddressesKnown) {
        for (uint32_t i = 0; i < _localRelocationsCount; ++i)
            _localAddresses.push_back(relocationAddress(&_localRelocations[i]));
        std::sort(_localAddresses.begin(), _localAddresses.end());
        _localAddressesKnown = true;
    }
    return _localAddresses;
}

// The counterpart for external relocations, used to tell whether a location is bound to a symbol.
template <typename A>
const std::vector<uint64_t>& Imagelinter<A>::externalRelocationAddresses() {
    if (!_externalAddressesKnown) {
        for (uint32_t i = 0; i < _externalRelocationsCount; ++i)
            _externalAddresses.push_back(relocationAddress(&_externalRelocations[i]));
        std::sort(_externalAddresses.begin(), _externalAddresses.end());
        _externalAddressesKnown = true;
    }
    return _externalAddresses;
}

template <typename A>
typename Imagelinter<A>::pint_t Imagelinter<A>::segStartAddress(uint8_t segIndex) const {
    // The index comes from a stream in the file and is checked before use. The thrown text is
    // caught by walkStream and kept as the failure of that walk.
    if (segIndex >= _segments.size())
        throw "segment index out of range";
    return _segments[segIndex]->vmaddr();
}

// Walks the rebase stream on the first query and returns the kept result later. Without stream
// information the result is an empty list with no failure, so each query on it is false.
template <typename A>
const StreamSites& Imagelinter<A>::rebaseSites() {
    if (!_rebaseSites.walked && _vornInfo != nullptr)
        walkStream(_rebaseSites, _vornInfo->rebase_off(), _vornInfo->rebase_size(), loadstreams::Kind::rebase);
    _rebaseSites.walked = true;
    return _rebaseSites;
}

// Does the same for the stream at bind_off, which is the one that checkInitTerms asks about.
template <typename A>
const StreamSites& Imagelinter<A>::bindSites() {
    if (!_bindSites.walked && _vornInfo != nullptr)
        walkStream(_bindSites, _vornInfo->bind_off(), _vornInfo->bind_size(), loadstreams::Kind::bind);
    _bindSites.walked = true;
    return _bindSites;
}

// Walks one rebase or bind stream and records every location it rebases or
// binds, in address order. A failure of the walk is kept with the locations
// seen before it. Each location names a pointer of the image: a stream that
// names more locations than the image has pointer-sized words fails, which
// bounds the walk whatever its counts ask for.
template <typename A>
void Imagelinter<A>::walkStream(StreamSites& sites, uint32_t offset, uint32_t size, loadstreams::Kind kind) {
    const bool rebase = kind == loadstreams::Kind::rebase;
    // The try block also covers the range check, so a stream outside the file becomes a stored
    // failure. It ends the image only if a query depends on it.
    try {
        const ByteRange stream = _image.sub(offset, size, rebase ? "rebase info not in file" : "binding info not in file");
        // Connects the stream interpreter with the checker: it supplies segment addresses for the
        // indexes in the stream and receives each location that the stream names.
        struct Visitor {
            Imagelinter* self;
            StreamSites& sites;
            uint64_t limit;
            const char* tooMany;
            uint64_t segmentStart(uint8_t index) { return self->segStartAddress(index); }
            bool record(const loadstreams::StreamState& state) {
                // The limit is the image size divided by the pointer size: an image of 4096 bytes
                // with 8-byte pointers allows 512 locations, and the next one fails. Without it, a
                // few bytes with a huge repeat count could fill memory.
                if (sites.sorted.size() >= limit)
                    throw tooMany;
                sites.sorted.push_back(state.address());
                return true;
            }
        } visitor{this, sites, _image.length() / kPointerSize,
                  rebase ? "rebase info names more locations than the image holds"
                         : "binding info names more locations than the image holds"};
        loadstreams::interpret(kind, loadstreams::Stream{stream.bytes(), stream.end()}, kPointerSize,
                               visitor);
    } catch (const char* failure) {
        sites.failure = failure;
    }
    // Runs after a failed walk as well, because the queries search the locations found before the
    // failure by bisection.
    std::sort(sites.sorted.begin(), sites.sorted.end());
}

// Looks for one local relocation or rebase with its address in the half-open range. The relocation
// table is asked first, so a match there settles the answer without walking the rebase stream.
template <typename A>
bool Imagelinter<A>::hasTextRelocInRange(uint64_t start, uint64_t end) {
    const std::vector<uint64_t>& local = localRelocationAddresses();
    const auto it = std::lower_bound(local.begin(), local.end(), start);
    // lower_bound gives the smallest address not below `start`. If that one is not below `end`,
    // none in the list is.
    if (it != local.end() && *it < end)
        return true;
    if (_vornInfo == nullptr)
        return false;
    return rebaseSites().containsIn(start, end);
}

// A location can be rebased by an old-style local relocation or by the rebase stream, and either
// one is enough. The result may also be a thrown text, if the stream broke off before the address
// was found.
template <typename A>
bool Imagelinter<A>::addressIsRebaseSite(uint64_t address) {
    const std::vector<uint64_t>& local = localRelocationAddresses();
    if (std::binary_search(local.begin(), local.end(), address))
        return true;
    return rebaseSites().contains(address);
}

// Mirrors addressIsRebaseSite, with external relocations and the bind stream as the two sources.
template <typename A>
bool Imagelinter<A>::addressIsBindingSite(uint64_t address) {
    const std::vector<uint64_t>& external = externalRelocationAddresses();
    if (std::binary_search(external.begin(), external.end(), address))
        return true;
    return bindSites().contains(address);
}

template <typename A>
std::string_view Imagelinter<A>::symbolName(const Nlist* symbol) const {
    // Requires one byte at the index, so an index equal to the pool size is refused and not taken
    // as an empty name.
    _strings.view<char>(symbol->n_strx(), "string index out of range");
    return nameAt(_strings.from(symbol->n_strx(), "string index out of range"));
}

template <typename A>
bool Imagelinter<A>::isSelfReexport(const Nlist* symbol, std::string_view name) const {
    // For an indirect symbol, n_value is no address but the string pool index of the name it
    // stands for. The symbol re-exports itself when that name equals its own.
    if ((symbol->n_type() & N_TYPE) != N_INDR)
        return false;
    const uint64_t target = symbol->n_value();
    // A target outside the pool gives false and no failure, so the symbol is treated as an
    // ordinary definition.
    if (!_strings.contains(target, 1))
        return false;
    return nameAt(_strings.from(target, "string index out of range")) == name;
}

// Checks the external definitions for duplicates, then the undefined symbols against those names,
// and last the section numbers of the whole table. The order matters, since the second loop needs
// the complete set of the first.
template <typename A>
void Imagelinter<A>::checkSymbolTable() {
    if (_dynamicSymbolTable == nullptr)
        return;
    const uint32_t firstDefinition = _dynamicSymbolTable->iextdefsym();
    const uint32_t definitionCount = _dynamicSymbolTable->nextdefsym();
    const uint32_t firstUndefined = _dynamicSymbolTable->iundefsym();
    const uint32_t undefinedCount = _dynamicSymbolTable->nundefsym();
    // The sum is widened so that it cannot wrap. Once it is known to be at most _symbolCount, the
    // 32-bit sums in the loops below cannot wrap either.
    if (uint64_t(firstDefinition) + definitionCount > _symbolCount)
        throw "external symbol range extends beyond the symbol table";
    if (uint64_t(firstUndefined) + undefinedCount > _symbolCount)
        throw "undefined symbol range extends beyond the symbol table";

    // The views point into the string pool and copy nothing, so the set is valid as long as the
    // mapped image. The 100 is a starting number of buckets and no limit.
    std::unordered_set<std::string_view> externalNames(100);
    for (uint32_t i = firstDefinition; i < firstDefinition + definitionCount; ++i) {
        const Nlist* symbol = &_symbols[i];
        const std::string_view name = symbolName(symbol);
        if (externalNames.count(name) != 0)
            throwf("duplicate external symbol: %.*s", int(name.size()), name.data());
        if ((symbol->n_type() & N_EXT) == 0)
            throwf("non-external symbol in external symbol range: %.*s", int(name.size()), name.data());
        // A re-export under its own name is an indirect definition whose
        // import, of the same name, is one of the undefined symbols.
        if (!isSelfReexport(symbol, name))
            externalNames.insert(name);
    }
    // A name that is both defined and undefined would be ambiguous. Symbols that re-export
    // themselves were left out of the set, so their imports pass.
    for (uint32_t i = firstUndefined; i < firstUndefined + undefinedCount; ++i) {
        const std::string_view name = symbolName(&_symbols[i]);
        if (externalNames.count(name) != 0)
            throwf("undefine with same name as external symbol: %.*s", int(name.size()), name.data());
    }
    for (uint32_t i = 0; i < _symbolCount; ++i) {
        const Nlist* symbol = &_symbols[i];
        // The mask removes the external bits and keeps the debugging bits, so debugging entries do
        // not match. Sections are numbered from 1: with 12 sections, n_sect 12 is valid and 13
        // fails.
        if ((symbol->n_type() & 0xEE) == N_SECT && symbol->n_sect() > _sectionCount) {
            // The name is fetched just for the failure text, so the name offsets of symbols that
            // pass are not checked in this loop.
            const std::string_view name = symbolName(symbol);
            throwf("symbol '%.*s' has n_sect=%d which is too large", int(name.size()), name.data(),
                   symbol->n_sect());
        }
    }
}

// Examines the sections that list initializer and terminator functions. Each pointer must lead
// into __TEXT. In a slidable image each must also be rebased and not bound, or it would lead to
// the wrong place after loading.
template <typename A>
void Imagelinter<A>::checkInitTerms() {
    const u128 textStart = _textSegment->vmaddr(), textEnd = textStart + _textSegment->vmsize();
    for (size_t index = 0; index < _segments.size(); ++index) {
        const Segment* segment = _segments[index];
        const Section* const sections = _sections[index];
        for (uint32_t s = 0; s < segment->nsects(); ++s) {
            const Section* section = &sections[s];
            const char* kind;
            switch (section->flags() & SECTION_TYPE) {
            case S_MOD_INIT_FUNC_POINTERS:
                kind = "initializer";
                break;
            case S_MOD_TERM_FUNC_POINTERS:
                kind = "terminator";
                break;
            default:
                continue;
            }
            const uint64_t size = section->size(), addr = section->addr();
            const uint32_t count = uint32_t(size / kPointerSize);
            // 20 bytes of 8-byte pointers give a count of 2, and 16 is not 20, so the section
            // fails. A size whose count does not fit in 32 bits fails here too, because the count
            // was cut.
            if (uint64_t(count) * kPointerSize != size)
                throwf("%.16s section size is not an even multiple of element size", section->sectname());
            if ((addr % kPointerSize) != 0)
                throwf("%.16s section size is not pointer size aligned", section->sectname());
            // Taken once for the whole section, so a section with no content in the file fails
            // before its pointers are read.
            const ByteRange content =
                _image.sub(section->offset(), size, "%.16s section content not in file", section->sectname());
            for (uint64_t off = 0; off < size; off += kPointerSize) {
                // Reads the pointer in the byte order and width of the image, which may differ
                // from those of the host.
                const pint_t value =
                    P::getP(static_cast<const void*>(content.sub(off, kPointerSize, "initializer").bytes()));
                // The file holds addresses as linked, before any slide, so they can be compared
                // directly with the segment's vmaddr range.
                if (value < textStart || value >= textEnd)
                    throwf("%s 0x%08llX points outside __TEXT segment", kind, (unsigned long long)value);
            }
            // An image that stays at its linked address needs no rebasing, and its pointers are
            // already right.
            if (!_slidableImage)
                continue;
            for (uint64_t off = 0; off < size; off += kPointerSize) {
                const uint64_t location = addr + off;
                // Binding is tested before rebasing, because a bound pointer would be overwritten
                // with the address of an outside symbol and the value tested above would not
                // count. Both queries may also throw the stored failure of their stream.
                if (addressIsBindingSite(location))
                    throwf("%s at 0x%0llX has binding to external symbol", kind, (unsigned long long)location);
                if (!addressIsRebaseSite(location))
                    throwf("%s at 0x%0llX is not rebased", kind, (unsigned long long)location);
            }
        }
    }
}

template <typename A>
void Imagelinter<A>::checkExportTrie() {
    // A re-export names the library that exports the symbol by its ordinal:
    // one of the libraries the image loads, never the image itself (0), a
    // lookup in every image (-2) or the main executable (-1).
    if (_vornInfo == nullptr || _vornInfo->export_size() == 0)
        return;
    // The position of the trie is checked here and not in the link-edit pass, which does not look
    // at the tables named by this command.
    const ByteRange trie = _image.sub(_vornInfo->export_off(), _vornInfo->export_size(), "export info not in file");
    std::vector<mach_o::trie::Entry> entries;
    mach_o::trie::parseTrie(trie.bytes(), trie.end(), entries);
    // The entry names are heap blocks that have to be released with free. Doing so in a destructor
    // also covers the exit through throwf in the loop below.
    struct FreeNames {
        std::vector<mach_o::trie::Entry>& entries;
        ~FreeNames() {
            for (const mach_o::trie::Entry& e : entries)
                std::free(const_cast<char*>(e.name));
        }
    } freeNames{entries};
    for (const mach_o::trie::Entry& e : entries) {
        // With three libraries the ordinals 1 to 3 pass, while 0 and 4 fail. The `other` field is
        // read as an ordinal just for entries with the re-export flag, so entries without it are
        // not tested.
        if ((e.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) != 0 && (e.other == 0 || e.other > _dependentLibraryCount))
            throwf("re-export of %s in export trie has library ordinal %lld, which names none of the %u dependent "
                   "libraries",
                   e.name, (long long)e.other, _dependentLibraryCount);
    }
}

// Checks every slice of a universal file in the order of its table, or the
// one image of a thin file. Failures come out as "%s in %s".
void checkFile(const char* path) {
    // The front end chooses the architecture and passes it as a tag whose type selects the
    // checker. A thrown text leaves the walk at once, so slices after the failing one are not
    // examined.
    kFrontEnd.forEachImageSlice(path, [path](auto arch, const uint8_t* start, uint64_t length, bool) {
        using A = decltype(arch);
        Imagelinter<A>::make(start, uint32_t(length), path);
    });
}

} // namespace

// Arguments are handled in order, so -progress affects just the files after it. An unknown option
// ends the run at once with status 1, after the files before it have been checked.
int main(int argc, const char* argv[]) {
    bool progress = false;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            if (std::strcmp(arg, "-progress") == 0) {
                progress = true;
                continue;
            }
            fflush(stdout);
            fprintf(stderr, "unknown option: %s\n", arg);
            return 1;
        }
        // Each file has its own try block, so one that fails does not keep the next from being
        // checked. The ok line is reached only when every slice that was checked has passed.
        try {
            checkFile(arg);
            if (progress)
                printf("ok: %s\n", arg);
        } catch (const char* msg) {
            // The flush keeps earlier ok lines ahead of the failure text when both streams go to
            // the same place.
            fflush(stdout);
            fprintf(stderr, "imagelint failed: %s %s\n", arg, msg);
            // The status is not reset by later files, so a single failure makes the whole run
            // return 1.
            status = 1;
        }
    }
    return status;
}
