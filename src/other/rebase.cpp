// rebase: gives dynamic libraries and bundles new, non-overlapping preferred
// base addresses. For each architecture the images named on the command line
// are packed one after another; each file is then copied next to its real
// location, the copy is rewritten through a shared mapping and renamed over
// the file.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "ByteRange.hpp"
#include "Diagnostics.h"
#include "ImageFileFrontEnd.hpp"
#include "LoadCommandWalk.hpp"
#include "LoadStreamInterpreters.hpp"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "ToolDiagnostics.hpp"

// The shared library's readers report through `warning`; the tool's own
// slice warnings are printed by the driver below.
extern const ToolDiagnostics kToolDiagnostics = {"rebase warning: ", "rebase: ", false};

namespace {

// Lets the driver handle slices of different architectures through one type. The two getters only
// read the load commands; setBaseAddress edits the slice's bytes in place, after which
// getBaseAddress reports the new address.
class AbstractRebaser {
public:
    virtual int getArchitecture() = 0;
    virtual uint64_t getBaseAddress() = 0;
    virtual uint64_t getVMSize() = 0;
    virtual void setBaseAddress(uint64_t newAddress) = 0;
    virtual ~AbstractRebaser() {}
};

// The address below which an architecture's images are packed when no range
// is given (0: they start at 0x200000000 instead).
template <typename A>
constexpr uint64_t kPackedBelow = 0;
// With a limit set, startAddress begins at the limit minus the total size of the architecture's
// images, so the last image ends at the limit. For x86 images totalling 0x300000 bytes, the first
// one starts at 0x8FB00000.
template <> constexpr uint64_t kPackedBelow<x86> = 0x8FE00000;
template <> constexpr uint64_t kPackedBelow<arm> = 0x2FE00000;
template <> constexpr uint64_t kPackedBelow<ppc> = 0x8FE00000;

// The architectures rebase moves, in the order in which a thin file's header
// is recognised.
using RebaseArchitectures = ArchitectureSet<ppc, ppc64, x86, arm, x86_64>;

// Moves one slice by adding a single slide to every address it finds in the load commands, the
// symbol table and the data. Fields are read and written through the accessors of P and E, which
// deal with the slice's byte order and pointer size, so raw loads and stores must not be mixed in.
template <typename A>
class Rebaser : public AbstractRebaser {
public:
    using P = typename A::P;
    using E = typename P::E;
    using pint_t = typename P::uint_t;
    static constexpr const char* kName = frontend::archName<A>;

    // `slice`: the slice's bytes inside the driver's mapping.
    explicit Rebaser(WritableByteRange slice);

    int getArchitecture() override { return ArchFacts<A>::cpuType; }
    uint64_t getBaseAddress() override;
    uint64_t getVMSize() override;
    void setBaseAddress(uint64_t newAddress) override;

private:
    // A segment as it was before the move; fileoff counts from the start of the slice, not of the
    // universal file.
    struct vmmap {
        pint_t vmaddr;
        pint_t vmsize;
        pint_t fileoff;
    };

    // One load command: its prefix, its own bytes and its number.
    struct Command {
        macho_load_command<P>* prefix;
        WritableByteRange bytes;
        uint32_t number;

        uint32_t cmd() const { return prefix->cmd(); }
        // The record the command holds (the walk has checked its size).
        template <typename Cmd>
        Cmd& as() const {
            // The view starts at the command's own bytes, so a record longer than the command
            // throws instead of reading into the next command.
            return bytes.view<Cmd>(0, "load command #%u is too small for its kind", number);
        }
        // A segment command's section records.
        macho_section<P>* sections() const {
            // The section records follow the segment record directly. The array is bounded by the
            // command's own bytes, so an nsects too large for the command throws;
            // checkSegmentRanges makes this call before anything has been written.
            return bytes.array<macho_section<P>>(sizeof(macho_segment_command<P>),
                                                 as<macho_segment_command<P>>().nsects(),
                                                 "load command #%u is too small for its kind", number);
        }
    };

    void checkLoadCommands();
    template <typename F>
    void forEachLoadCommand(F f);
    // The last command numbered `cmd` or `alsoCmd`, or NULL.
    template <typename Cmd>
    const Cmd* lastCommand(uint32_t cmd, uint32_t alsoCmd = 0);
    void rebaseAt(int segIndex, uint64_t offset, uint8_t type);
    // `entry`: the 8 bytes of one relocation.
    void doLocalRelocation(WritableByteRange entry);
    // Takes an address from before the move and returns where its bytes lie in the mapping, with
    // `width` bytes available there. It throws when no segment holds the address, so callers need
    // no null test.
    uint8_t* mappedAddressForVMAddress(uint32_t vmaddress, unsigned width);
    void buildSectionTable();
    void setRelocBase();
    void checkSegmentRanges(uint64_t base, uint64_t newAddress);
    void adjustLoadCommands();
    void adjustSymbolTable();
    void adjustDATA();

    // A window into the mapping that MultiArchRebaser owns; this object must be gone before that
    // mapping is released.
    WritableByteRange _slice;
    macho_header<P>* _header;
    // The address that r_address in a local relocation is counted from. It is an original address
    // and so has to be taken before adjustLoadCommands changes the segments.
    pint_t _relocBase = 0;
    // The distance to the new base, kept modulo the pointer width so that a move downwards works
    // by wrapping. In a 32-bit image going from 0x5000 to 0x1000 it is 0xFFFFC000, and 0x5000 +
    // 0xFFFFC000 gives 0x1000 again.
    pint_t _slide = 0;
    // Holds the segments in load command order, with their original addresses.
    std::vector<vmmap> _segmentTable;
    // The segment used by the previous rebase-stream location.
    int _lastSegIndex = -1;
    // The file range of segment _lastSegIndex, meaningful only once that index is no longer -1.
    // Rebasing changes addresses but no file offsets or sizes, so the range stays valid while the
    // slice is edited.
    uint64_t _lastSegFileOffset = 0;
    uint64_t _lastSegFileSize = 0;
};

// Checks run from the outside in: the header must fit before its contents are compared, and the
// load commands must be sound before other methods walk them. Each failure is thrown as a message,
// which addSlice turns into a warning, so an object that exists has passed all of them.
template <typename A>
Rebaser<A>::Rebaser(WritableByteRange slice)
    : _slice(slice), _header(&slice.view<macho_header<P>>(0, "slice too small for a mach-o header")) {
    if (!ArchFacts<A>::matches(slice.bytes()))
        throwf("%s slice does not contain %s mach-o", kName, kName);
    checkLoadCommands();
    switch (_header->filetype()) {
    case MH_DYLIB:
        // One slide is applied to all segments here, while a split-seg library places its
        // read-only and writable segments at separate bases.
        if (_header->flags() & MH_SPLIT_SEGS)
            throw "split-seg dylibs cannot be rebased";
        break;
    case MH_BUNDLE:
        break;
    default:
        throw "file is not a dylib or bundle";
    }
}

// Every load command lies inside the load-command area, which lies inside the
// slice; the commands this tool reads or writes are long enough for their
// records.
template <typename A>
void Rebaser<A>::checkLoadCommands() {
    _slice.sub(sizeof(macho_header<P>), _header->sizeofcmds(), "load commands extend beyond the end of the file");
    // The callback is empty because the walk itself makes the checks. Running it once here means a
    // malformed command is found before any byte is changed.
    forEachLoadCommand([](const Command&) {});
}

template <typename A>
template <typename F>
void Rebaser<A>::forEachLoadCommand(F f) {
    // The commands listed below are those whose records are read or written elsewhere in this
    // class. A new kind used through as() belongs in the list too, so that a command too short for
    // it is rejected at construction instead of halfway through a rewrite.
    static constexpr LoadCommandRules rules{
        .shortCommand = LoadCommandRules::Short::failBelowPrefix,
        .checksRecord = [](uint32_t cmd) {
        switch (cmd) {
        case macho_segment_command<P>::CMD:
        case macho_routines_command<P>::CMD:
        case LC_ID_DYLIB:
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
        case LC_SYMTAB:
        case LC_DYSYMTAB:
        case LC_VORN_INFO:
        case LC_VORN_INFO_ONLY:
            return true;
        default:
            return false;
        }
    },
        .beyondCommands = "load command #%u extends beyond the end of the load commands",
        .tooSmall = "load command #%u is too small",
        .tooSmallForRecord = "load command #%u is too small for its kind",
    };
    walkLoadCommands<P>(_slice, rules, [&](macho_load_command<P>* cmd, uint32_t number, WritableByteRange bytes) {
        f(Command{cmd, bytes, number});
    });
}

template <typename A>
template <typename Cmd>
const Cmd* Rebaser<A>::lastCommand(uint32_t cmd, uint32_t alsoCmd) {
    const Cmd* found = nullptr;
    forEachLoadCommand([&](const Command& c) {
        if (c.cmd() == cmd || (alsoCmd != 0 && c.cmd() == alsoCmd))
            found = &c.template as<Cmd>();
    });
    // The pointer leads into the mapping, so later edits to the command show through it.
    return found;
}

template <typename A>
uint64_t Rebaser<A>::getBaseAddress() {
    // Doubles as the result for an image without segments; setBaseAddress tests for this very
    // value, so the two constants must stay equal.
    uint64_t lowest = 0x7FFFFFFFFFFFFFFFULL;
    forEachLoadCommand([&](const Command& cmd) {
        if (cmd.cmd() == macho_segment_command<P>::CMD) {
            const uint64_t addr = cmd.template as<macho_segment_command<P>>().vmaddr();
            if (addr < lowest)
                lowest = addr;
        }
    });
    return lowest;
}

// Measures from the lowest segment address to the end of the segment that starts highest, then
// rounds up to a multiple of 4096. With segments at 0x1000 (size 0x2000) and 0x3000 (size 0x1800),
// the span is 0x4800 - 0x1000 = 0x3800 and the result 0x4000.
template <typename A>
uint64_t Rebaser<A>::getVMSize() {
    const macho_segment_command<P>* highest = nullptr;
    forEachLoadCommand([&](const Command& cmd) {
        if (cmd.cmd() == macho_segment_command<P>::CMD) {
            const auto* seg = &cmd.template as<macho_segment_command<P>>();
            if (highest == nullptr || seg->vmaddr() > highest->vmaddr())
                highest = seg;
        }
    });
    if (highest == nullptr)
        throw "image has no segments";
    const uint64_t end = uint64_t(highest->vmaddr()) + uint64_t(highest->vmsize()) - getBaseAddress();
    return (end + 4095) & ~uint64_t(4095);
}

// The order matters. Ranges are checked before the first write, and the relocation base and
// segment table are taken while the load commands still hold the old addresses. Only then do the
// load commands move, followed by symbols and data, which use the saved values.
template <typename A>
void Rebaser<A>::setBaseAddress(uint64_t newAddress) {
    const uint64_t base = getBaseAddress();
    if (base == 0x7FFFFFFFFFFFFFFFULL)
        throw "image has no segments";
    checkSegmentRanges(base, newAddress);
    _slide = pint_t(newAddress - base);
    setRelocBase();
    buildSectionTable();
    adjustLoadCommands();
    adjustSymbolTable();
    adjustDATA();
}

// On x86_64, r_address counts from the first writable segment, first meaning in load command order
// and not by address. Without such a segment no relocation could be located, so the image is
// refused.
template <>
void Rebaser<x86_64>::setRelocBase() {
    bool found = false;
    forEachLoadCommand([&](const Command& cmd) {
        if (!found && cmd.cmd() == macho_segment_command<P>::CMD) {
            const auto* seg = &cmd.template as<macho_segment_command<P>>();
            if (seg->initprot() & VM_PROT_WRITE) {
                _relocBase = seg->vmaddr();
                found = true;
            }
        }
    });
    if (!found)
        throw "no writable segment";
}

// Normally the base is the lowest segment address. If a writable segment ends more than 4 GiB
// above it, a 32-bit r_address could not reach that far, and the first such segment becomes the
// base. With base 0 and a writable segment at 0x100000000 of size 0x1000, the end 0x100001000
// passes the limit and _relocBase becomes 0x100000000.
template <>
void Rebaser<ppc64>::setRelocBase() {
    const uint64_t base = getBaseAddress();
    _relocBase = base;
    bool found = false;
    forEachLoadCommand([&](const Command& cmd) {
        if (!found && cmd.cmd() == macho_segment_command<P>::CMD) {
            const auto* seg = &cmd.template as<macho_segment_command<P>>();
            if ((seg->initprot() & VM_PROT_WRITE) && seg->vmaddr() + seg->vmsize() - base > 0x100000000ULL) {
                _relocBase = seg->vmaddr();
                found = true;
            }
        }
    });
}

template <typename A>
void Rebaser<A>::setRelocBase() {
    _relocBase = pint_t(getBaseAddress());
}

// Must run before adjustLoadCommands, because relocations are looked up by original address.
// Clearing first keeps a second setBaseAddress from leaving stale entries in front of the new
// ones.
template <typename A>
void Rebaser<A>::buildSectionTable() {
    _segmentTable.clear();
    forEachLoadCommand([&](const Command& cmd) {
        if (cmd.cmd() == macho_segment_command<P>::CMD) {
            const auto* seg = &cmd.template as<macho_segment_command<P>>();
            _segmentTable.push_back(vmmap{seg->vmaddr(), seg->vmsize(), seg->fileoff()});
        }
    });
}

// Before anything moves: every segment stays inside the address space at its
// new place, and every section lies inside its segment, so adding the slide
// to a segment or section address never wraps.
template <typename A>
void Rebaser<A>::checkSegmentRanges(uint64_t base, uint64_t newAddress) {
    // The highest address of the architecture. Since last + 1 is not representable in 64 bits, the
    // sizes are compared as size - 1, and size 0 is let through first because it would wrap. In a
    // 32-bit image, start 0xFFFFF000 with size 0x1000 just fits (0xFFF <= 0xFFF), while size
    // 0x1001 does not.
    constexpr uint64_t last = sizeof(pint_t) == 8 ? ~uint64_t(0) : uint64_t(0xFFFFFFFF);
    // Whether [start, start + size) fits below last + 1.
    auto fits = [](uint64_t start, uint64_t size) { return start <= last && (size == 0 || size - 1 <= last - start); };
    forEachLoadCommand([&](const Command& cmd) {
        if (cmd.cmd() != macho_segment_command<P>::CMD)
            return;
        const auto* seg = &cmd.template as<macho_segment_command<P>>();
        const uint64_t start = seg->vmaddr();
        const uint64_t size = seg->vmsize();
        const uint64_t offset = start - base; // the base is the lowest segment address
        // The offset is compared before it is added to newAddress; a sum that wrapped past the top
        // could otherwise look like a small address that fits.
        if (!fits(start, size) || offset > last - newAddress || !fits(newAddress + offset, size))
            throwf("segment %.16s does not fit in the address space at its new address", seg->segname());
        const macho_section<P>* sect = cmd.sections();
        for (uint32_t i = 0; i < seg->nsects(); ++i) {
            const uint64_t addr = sect[i].addr();
            // Each comparison makes the next subtraction valid. In a segment at 0x1000 of size
            // 0x2000, a section at 0x2800 has 0x2000 - 0x1800 = 0x800 bytes left, so a size of
            // 0x900 is rejected. An empty section exactly at the segment's end is accepted.
            if (addr < start || addr - start > size || uint64_t(sect[i].size()) > size - (addr - start))
                throwf("section %.16s,%.16s lies outside its segment", sect[i].segname(), sect[i].sectname());
        }
    });
}

// Changes only addresses and, in prebound images, timestamps. The vmaddr values are overwritten
// here, so code that runs later and needs the old ones has to use _segmentTable or _relocBase.
template <typename A>
void Rebaser<A>::adjustLoadCommands() {
    // Only a prebound image has its library timestamps replaced, by fixed values: 1 in its own
    // identity and 2 in the libraries it links to.
    const bool prebound = (_header->flags() & MH_PREBOUND) != 0;
    forEachLoadCommand([&](const Command& cmd) {
        switch (cmd.cmd()) {
        case macho_segment_command<P>::CMD: {
            auto* seg = &cmd.template as<macho_segment_command<P>>();
            seg->set_vmaddr(seg->vmaddr() + _slide);
            macho_section<P>* sect = cmd.sections();
            for (uint32_t i = 0; i < seg->nsects(); ++i)
                sect[i].set_addr(sect[i].addr() + _slide);
            break;
        }
        case macho_routines_command<P>::CMD: {
            auto* routines = &cmd.template as<macho_routines_command<P>>();
            // The initialiser's address lies inside the image and therefore moves with it.
            routines->set_init_address(routines->init_address() + _slide);
            break;
        }
        case LC_ID_DYLIB:
            if (prebound)
                cmd.template as<macho_dylib_command<P>>().set_timestamp(1);
            break;
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            if (prebound)
                cmd.template as<macho_dylib_command<P>>().set_timestamp(2);
            break;
        default:
            break;
        }
    });
}

// Moves the defined external symbols and the local ones, the latter including debugging entries;
// undefined symbols have no address in this image and are not visited. All table ranges are
// checked before the first symbol is changed.
template <typename A>
void Rebaser<A>::adjustSymbolTable() {
    const auto* symtab = lastCommand<macho_symtab_command<P>>(LC_SYMTAB);
    const auto* dysymtab = lastCommand<macho_dysymtab_command<P>>(LC_DYSYMTAB);
    if (symtab == nullptr)
        throw "missing LC_SYMTAB";
    if (dysymtab == nullptr)
        throw "missing LC_DYSYMTAB";
    // The multiplication by the entry size is done in 64 bits, so a huge count fails the range
    // check instead of wrapping to a small size.
    const uint32_t nsyms = symtab->nsyms();
    const WritableByteRange symbols = _slice.sub(symtab->symoff(), uint64_t(nsyms) * sizeof(macho_nlist<P>),
                                                 "symbol table extends beyond the end of the file");
    const ByteRange strings =
        _slice.sub(symtab->stroff(), symtab->strsize(), "string table extends beyond the end of the file");
    // The index range is checked against the symbol table and not the whole slice. An iextdefsym
    // of 10 with an nextdefsym of 5 needs nsyms to be at least 15, even if the file goes on after
    // the table.
    macho_nlist<P>* const extBegin =
        symbols.array<macho_nlist<P>>(uint64_t(dysymtab->iextdefsym()) * sizeof(macho_nlist<P>),
                                      dysymtab->nextdefsym(), "external symbol index range extends beyond the symbol table");
    macho_nlist<P>* const localBegin =
        symbols.array<macho_nlist<P>>(uint64_t(dysymtab->ilocalsym()) * sizeof(macho_nlist<P>), dysymtab->nlocalsym(),
                                      "local symbol index range extends beyond the symbol table");

    for (macho_nlist<P>* s = extBegin; s < extBegin + dysymtab->nextdefsym(); ++s) {
        // Only a symbol defined in a section has an address that moves with the image; an absolute
        // symbol keeps its value.
        if ((s->n_type() & N_TYPE) == N_SECT)
            s->set_n_value(s->n_value() + _slide);
    }
    for (macho_nlist<P>* s = localBegin; s < localBegin + dysymtab->nlocalsym(); ++s) {
        const uint8_t type = s->n_type();
        // Types below N_GSYM are ordinary symbols and follow the same rule as the external ones.
        // From N_GSYM on the byte is a debugging type as a whole, and masking it with N_TYPE would
        // give a meaningless answer.
        if (type < N_GSYM) {
            if ((type & N_TYPE) == N_SECT)
                s->set_n_value(s->n_value() + _slide);
            continue;
        }
        switch (type) {
        case N_FUN: {
            // An unnamed N_FUN ends a function and holds its size.
            const uint32_t strx = s->n_strx();
            // Index 0 stands for no name, so the string table is not consulted.
            if (strx == 0)
                break;
            // An index that leads to an empty string counts as unnamed as well. Sliding such an
            // entry would turn a function size such as 0x40 into 0x40 plus the slide.
            if (strings.view<char>(strx, "symbol name offset extends beyond the string table") != '\0')
                s->set_n_value(s->n_value() + _slide);
            break;
        }
        // The values of these debugging entries are addresses. Kinds not named in this switch keep
        // their values.
        case N_STSYM:
        case N_LCSYM:
        case N_BNSYM:
            s->set_n_value(s->n_value() + _slide);
            break;
        default:
            break;
        }
    }
}

// Adds the slide to one pointer named by the rebase stream. The place is found through the
// segment's file offset and not its address, so it does not matter that adjustLoadCommands has
// already moved the segments.
template <typename A>
void Rebaser<A>::rebaseAt(int segIndex, uint64_t offset, uint8_t type) {
    if (segIndex < 0)
        throw "rebase opcodes name no segment";
    if (segIndex != _lastSegIndex) {
        // The table serves here only for its number of segments. An index that passes is certain
        // to be met by the walk below, so the file range is always filled in.
        if (size_t(segIndex) >= _segmentTable.size())
            throwf("rebase opcodes name segment %d, which does not exist", segIndex);
        // The segment's file range, found from its load command.
        int index = 0;
        bool found = false;
        forEachLoadCommand([&](const Command& cmd) {
            if (found || cmd.cmd() != macho_segment_command<P>::CMD)
                return;
            if (index++ == segIndex) {
                const auto* seg = &cmd.template as<macho_segment_command<P>>();
                _lastSegFileOffset = seg->fileoff();
                _lastSegFileSize = seg->filesize();
                found = true;
            }
        });
        // Recorded last, once the range belongs to the new segment. Consecutive locations in one
        // segment then skip the walk over the load commands.
        _lastSegIndex = segIndex;
    }
    unsigned width;
    switch (type) {
    case REBASE_TYPE_POINTER:
        width = P::size;
        break;
    // This kind is 4 bytes wide even in a 64-bit image.
    case REBASE_TYPE_TEXT_ABSOLUTE32:
        width = 4;
        break;
    default:
        throwf("bad rebase type %d", type);
    }
    // The offset is tested first so that the subtraction cannot wrap. The limit is the file size,
    // not the memory size, because zero-filled memory has no bytes in the file to edit. With a
    // file size of 0x1000 and width 8, offset 0xFF8 is the last one accepted.
    if (offset > _lastSegFileSize || width > _lastSegFileSize - offset)
        throwf("rebase location 0x%" PRIX64 " lies outside the file content of segment %d", offset, segIndex);
    uint8_t* loc =
        _slice.sub(_lastSegFileOffset + offset, width, "rebase location extends beyond the end of the file").bytes();
    // The width decides, not the architecture. A 4-byte location gets the low half of the slide
    // and wraps modulo 4 GiB.
    if (width == 8)
        E::set64(loc, E::get64(loc) + _slide);
    else
        E::set32(loc, uint32_t(E::get32(loc) + uint32_t(_slide)));
}

template <typename A>
uint8_t* Rebaser<A>::mappedAddressForVMAddress(uint32_t vmaddress, unsigned width) {
    // The first segment that contains the address wins. A segment at 0x2000 with file offset
    // 0x1000 maps address 0x2010 to slice offset 0x1010.
    for (const vmmap& seg : _segmentTable) {
        // The end is computed in 64 bits: a 32-bit segment at 0xFFFFF000 of size 0x1000 ends at
        // 0x100000000, which would wrap to 0 in 32 bits and match nothing.
        if (uint64_t(seg.vmaddr) <= vmaddress && vmaddress < uint64_t(seg.vmaddr) + uint64_t(seg.vmsize)) {
            const uint64_t delta = vmaddress - uint64_t(seg.vmaddr);
            return _slice.sub(uint64_t(seg.fileoff) + delta, width, "relocated location extends beyond the end of the file")
                .bytes();
        }
    }
    throwf("reloc address 0x%08X not found", vmaddress);
}

template <>
void Rebaser<x86_64>::doLocalRelocation(WritableByteRange entry) {
    const auto* reloc = &entry.view<macho_relocation_info<P>>(0, "relocation");
    // Another type aborts the rebase of the file, unlike in the versions for the other
    // architectures, which pass over an unscattered entry of a type other than 0.
    if (reloc->r_type() != X86_64_RELOC_UNSIGNED)
        throw "invalid relocation type";
    uint8_t* loc = mappedAddressForVMAddress(uint32_t(reloc->r_address() + uint32_t(_relocBase)), 8);
    E::set64(loc, E::get64(loc) + _slide);
}

template <>
void Rebaser<ppc64>::doLocalRelocation(WritableByteRange entry) {
    const auto* reloc = &entry.view<macho_relocation_info<P>>(0, "relocation");
    // Tested before the type is read, because a scattered entry lays out its fields differently
    // and r_type() would pick the wrong bits.
    if (reloc->r_address() & R_SCATTERED)
        throw "cannot rebase final linked image with scattered relocations";
    if (reloc->r_type() != 0)
        return;
    uint8_t* loc = mappedAddressForVMAddress(uint32_t(reloc->r_address() + uint32_t(_relocBase)), 8);
    E::set64(loc, E::get64(loc) + _slide);
}

// Serves the 32-bit architectures. A plain entry of type 0 names a 4-byte pointer in the data,
// which gets the slide; a scattered entry is accepted only for a prebound lazy pointer.
template <typename A>
void Rebaser<A>::doLocalRelocation(WritableByteRange entry) {
    const auto* reloc = &entry.view<macho_relocation_info<P>>(0, "relocation");
    if (reloc->r_address() & R_SCATTERED) {
        // The prebound lazy pointer's own type: 3 on x86, 4 on arm.
        int lazyPointerType = -1;
        if constexpr (std::is_same_v<A, x86>)
            lazyPointerType = GENERIC_RELOC_PB_LA_PTR;
        else if constexpr (std::is_same_v<A, arm>)
            lazyPointerType = ARM_RELOC_PB_LA_PTR;
        auto* sreloc = &entry.view<macho_scattered_relocation_info<P>>(0, "relocation");
        // Here the address to move is stored in the relocation entry itself, in r_value, so the
        // table is edited and the data is left alone. On ppc lazyPointerType stays -1, which no
        // entry's type equals, so every scattered entry throws.
        if (sreloc->r_type() == lazyPointerType)
            sreloc->set_r_value(sreloc->r_value() + uint32_t(_slide));
        else
            throw "cannot rebase final linked image with scattered relocations";
        return;
    }
    if (reloc->r_type() != 0)
        return;
    uint8_t* loc = mappedAddressForVMAddress(uint32_t(reloc->r_address() + uint32_t(_relocBase)), 4);
    E::set32(loc, uint32_t(E::get32(loc) + uint32_t(_slide)));
}

// Finds the pointers to slide in one of two ways. An image with a rebase stream is handled by that
// stream alone; otherwise the local relocations and the non-lazy pointer sections are used. Doing
// both could slide the same pointer twice.
template <typename A>
void Rebaser<A>::adjustDATA() {
    const auto* dysymtab = lastCommand<macho_dysymtab_command<P>>(LC_DYSYMTAB);
    const auto* info = lastCommand<macho_vorn_info_command<P>>(LC_VORN_INFO, LC_VORN_INFO_ONLY);
    if (info != nullptr) {
        // An empty stream means that there is nothing to slide, not that the classic tables should
        // be tried.
        if (info->rebase_size() == 0)
            return;
        const ByteRange stream = _slice.sub(info->rebase_off(), info->rebase_size(),
                                            "rebase information extends beyond the end of the file");
        struct Visitor {
            Rebaser* self;
            // Called for each location the stream yields. A stream that has not yet chosen a
            // segment is passed on as index -1, which rebaseAt reports as an error; segIndex by
            // itself would not show the difference.
            bool record(const loadstreams::StreamState& s) {
                self->rebaseAt(s.segmentSet ? int(s.segIndex) : -1, s.segOffset, s.type);
                return true;
            }
        } visitor{this};
        loadstreams::interpret(loadstreams::Kind::rebase, {stream.bytes(), stream.end()}, P::size, visitor);
        return;
    }
    if (dysymtab == nullptr)
        throw "missing LC_DYSYMTAB";

    // Local relocations.
    const uint32_t nlocrel = dysymtab->nlocrel();
    // Each entry takes 8 bytes. The product is formed in 64 bits, since a count of 0x20000000
    // would otherwise wrap to a size of 0 and pass the check.
    const WritableByteRange relocs =
        _slice.sub(dysymtab->locreloff(), uint64_t(nlocrel) * 8, "local relocation table extends beyond the end of the file");
    for (uint32_t i = 0; i < nlocrel; ++i)
        doLocalRelocation(relocs.sub(uint64_t(i) * 8, 8, "relocation"));

    // Non-lazy pointers to symbols of this image.
    const uint32_t nindirect = dysymtab->nindirectsyms();
    ByteRange indirect;
    // The indirect table is located only when the first non-lazy pointer section turns up, so an
    // image without such a section is not refused because of a bad table range.
    bool indirectRead = false;
    forEachLoadCommand([&](const Command& cmd) {
        if (cmd.cmd() != macho_segment_command<P>::CMD)
            return;
        auto* seg = &cmd.template as<macho_segment_command<P>>();
        const macho_section<P>* sect = cmd.sections();
        for (uint32_t s = 0; s < seg->nsects(); ++s) {
            if ((sect[s].flags() & SECTION_TYPE) != S_NON_LAZY_SYMBOL_POINTERS)
                continue;
            if (!indirectRead) {
                indirect = _slice.sub(dysymtab->indirectsymoff(), uint64_t(nindirect) * 4,
                                      "indirect symbol table extends beyond the end of the file");
                indirectRead = true;
            }
            // Pointer k of the section belongs to entry reserved1 + k of the indirect table. A
            // section of 0x18 bytes with 8-byte pointers has 3 of them; if reserved1 is 5, they
            // use entries 5 to 7, which are bytes 20 to 31. A remainder smaller than a pointer is
            // ignored.
            const uint64_t count = uint64_t(sect[s].size()) / P::size;
            const uint64_t first = sect[s].reserved1();
            // (entries read as bytes: nothing aligns the table in a classic image)
            const uint8_t* entries =
                indirect.sub(first * 4, count * 4, "non-lazy pointer section extends beyond the indirect symbol table")
                    .bytes();
            const WritableByteRange pointers =
                _slice.sub(sect[s].offset(), count * P::size, "non-lazy pointer section extends beyond the end of the file");
            for (uint64_t k = 0; k < count; ++k) {
                // A local entry has no symbol for the loader to bind, so the stored address must
                // be moved here. The comparison is for the exact value: an entry that also carries
                // the absolute flag is not slid, nor is one that holds a symbol index.
                if (E::get32(static_cast<const void*>(entries + 4 * k)) == INDIRECT_SYMBOL_LOCAL) {
                    uint8_t* loc = pointers.sub(k * P::size, P::size, "non-lazy pointer").bytes();
                    P::setP(loc, pint_t(P::getP(loc) + _slide));
                }
            }
        }
    });
}

// One mapped file and the rebasers of its usable slices.
class MultiArchRebaser {
public:
    MultiArchRebaser(const char* path, bool writable);
    ~MultiArchRebaser();
    // The pointers stay owned by this object and die with it. They are in the order of the slices
    // in the file, leaving out those that were reported and skipped; rewrite relies on that order
    // to match slices with measured rows.
    const std::vector<AbstractRebaser*>& getArchs() const { return _rebasers; }
    void commit();

private:
    template <typename A>
    void addSlice(const char* path, WritableByteRange slice);

    // Owned, and deleted by hand before _file is unmapped, because each one refers to bytes of the
    // mapping.
    std::vector<AbstractRebaser*> _rebasers;
    frontend::WritableMappedFile _file;
};

template <typename A>
void MultiArchRebaser::addSlice(const char* path, WritableByteRange slice) {
    // A slice that cannot be rebased is reported and left as it is; the
    // other slices of the file go on.
    try {
        // If the constructor throws, nothing is added. A file in which this happens to every slice
        // ends up with an empty list and is later left alone by main.
        _rebasers.push_back(new Rebaser<A>(slice));
    } catch (const char* message) {
        std::fprintf(stderr, "rebase warning: %s for %s\n", message, path);
    }
}

MultiArchRebaser::MultiArchRebaser(const char* path, bool writable) {
    frontend::MapRules rules;
    rules.cannotOpen = "can't open file %s, errno=%d";
    rules.cannotStat = "can't stat open file %s, errno=%d";
    rules.cannotMap = "can't map file %s, errno=%d";
    rules.shortest = 20;
    rules.tooShort = "file too small %s";
    // The rewritten copy is shared, so that the new bytes reach it; a file that
    // is only measured is mapped privately, and nothing reaches it.
    _file = frontend::mapWritableFile(path, rules, writable);

    // Every slice of a universal file, by its cpu type; a thin file by the
    // first architecture whose header it has.
    try {
        // Slice offsets in a universal file are relative to this range, and sub() rejects a slice
        // that reaches past its end.
        const WritableByteRange file = _file.range();
        if (const auto universal = frontend::universalFile(_file, "universal file records extend beyond the end of the file")) {
            universal->forEachSlice([&](const UniversalSlice& slice) {
                const WritableByteRange bytes =
                    file.sub(slice.offset, slice.size, "universal file slice extends beyond the end of the file");
                // A cpu type outside RebaseArchitectures makes the whole file fail, whereas a
                // slice of a known type that cannot be rebased costs only a warning.
                if (!RebaseArchitectures::dispatch(slice.cputype,
                                                   [&](auto arch) { addSlice<decltype(arch)>(path, bytes); }))
                    throw "unknown file format";
            });
        } else if (!RebaseArchitectures::findFirst([&](auto arch) {
                       using A = decltype(arch);
                       if (!ArchFacts<A>::matches(file.bytes()))
                           return false;
                       addSlice<A>(path, file);
                       return true;
                   })) {
            throw "unknown file format";
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the rebasers made
        // so far and the mapping have to be released here before the error goes on.
        for (AbstractRebaser* r : _rebasers)
            delete r;
        frontend::unmapFile(_file);
        throw;
    }
}

MultiArchRebaser::~MultiArchRebaser() {
    for (AbstractRebaser* r : _rebasers)
        delete r;
    frontend::unmapFile(_file);
}

// Writes the rewritten mapping back to its file before the file replaces
// anything.
void MultiArchRebaser::commit() {
    // MS_SYNC waits until the data is written, so a write error surfaces here, while the original
    // file is still in place.
    if (::msync(_file.bytes, _file.length, MS_SYNC) == -1)
        throwf("can't write back rebased file, errno=%d", errno);
}

// One usable slice of one file. measure fills in the size and the old base and leaves newBase at
// 0; assignAddresses sets it, and rewrite applies it.
struct archInfo {
    int arch;
    uint64_t vmSize;
    uint64_t orgBase;
    uint64_t newBase;
};

// The path is borrowed from the command line arguments, which last as long as the program. The
// rows are grouped by cpu type, and within a type they follow the order of the slices.
struct fileInfo {
    explicit fileInfo(const char* p) : path(p) {}
    const char* path;
    std::vector<archInfo> archs;
};

bool verbose = false;
// For both limits 0 means not given. If both are given, startAddress uses the low one and ignores
// the high one.
uint64_t sLowAddress = 0;
uint64_t sHighAddress = 0;
// A set, so an architecture given twice is still placed only once.
std::set<int> sArchitectures;
std::vector<fileInfo> sFiles;
// Allocated by the first copy and reused for the files after it.
uint8_t* sCopyBuffer = nullptr;
constexpr size_t kCopyBufferSize = 0x20000;

const char* nameForArch(int arch) {
    const char* name = "unknown";
    RebaseArchitectures::dispatch(arch, [&](auto a) {
        name = toolArchitectureName(ArchFacts<decltype(a)>::cpuType)->rebaseTitle;
    });
    return name;
}

// Copies the bytes, mode and owner of `from` into a new file `to`. A failure
// removes whatever part of `to` was written.
void copyFile(const char* from, const char* to) {
    const int src = ::open(from, O_RDONLY);
    if (src == -1)
        throwf("can't open file %s, errno=%d", from, errno);
    struct stat st;
    if (::fstat(src, &st) == -1) {
        // Saved because close() may overwrite errno before the message is built.
        const int err = errno;
        ::close(src);
        throwf("can't stat open file %s, errno=%d", from, err);
    }
    ::unlink(to);
    // O_EXCL: a link planted at the temporary path is never followed.
    const int dst = ::open(to, O_RDWR | O_CREAT | O_EXCL | O_TRUNC, st.st_mode & 07777);
    if (dst == -1) {
        const int err = errno;
        ::close(src);
        throwf("can't create temp file %s, errnor=%d", to, err);
    }
    // From here on an error is noted, not thrown, so that every path reaches the end, where both
    // descriptors are closed and the partial copy is removed.
    const char* failure = nullptr;
    ::posix_fadvise(src, 0, 0, POSIX_FADV_NOREUSE);
    // The mode passed to open() was reduced by the umask, so it is set again in full.
    if (::fchmod(dst, st.st_mode & 07777) == -1)
        failure = formatNew("can't chmod temp file %s, errno=%d", to, errno);
    else if (::fchown(dst, st.st_uid, st.st_gid) == -1)
        failure = formatNew("can't chown temp file %s, errno=%d", to, errno);
    if (failure == nullptr && sCopyBuffer == nullptr) {
        void* buffer = nullptr;
        if (::posix_memalign(&buffer, size_t(::sysconf(_SC_PAGESIZE)), kCopyBufferSize) != 0)
            failure = "can't allcoate copy buffer";
        else
            sCopyBuffer = static_cast<uint8_t*>(buffer);
    }
    while (failure == nullptr) {
        const ssize_t got = ::read(src, sCopyBuffer, kCopyBufferSize);
        if (got == -1) {
            // An interrupted call has transferred nothing and is simply repeated.
            if (errno == EINTR)
                continue;
            failure = formatNew("read failure copying file %s, errno=%d", from, errno);
            break;
        }
        if (got == 0)
            break;
        // A write may take fewer bytes than offered, so the loop continues from where it stopped:
        // after 0x8000 of 0x20000 bytes, the next call offers the remaining 0x18000. The break on
        // an error leaves only this loop; the outer one then ends because failure is set.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(dst, sCopyBuffer + done, size_t(got - done));
            if (put == -1) {
                if (errno == EINTR)
                    continue;
                failure = formatNew("write failure copying feil %s, errno=%d", to, errno);
                break;
            }
            done += put;
        }
    }
    const bool closedSrc = ::close(src) == 0;
    // Closing can reveal a delayed write error, so its result counts as part of the copy. Both
    // descriptors are closed before either result is looked at.
    const bool closedDst = ::close(dst) == 0;
    if (failure == nullptr && (!closedSrc || !closedDst))
        failure = "can't close file";
    if (failure != nullptr) {
        ::unlink(to);
        throw failure;
    }
}

// Each size is already a multiple of 4096, so from an aligned start the sum is exactly the space
// that assignAddresses hands out, with no gaps to add.
uint64_t totalVMSize(int arch, const std::vector<fileInfo>& files) {
    uint64_t total = 0;
    for (const fileInfo& f : files)
        for (const archInfo& a : f.archs)
            if (a.arch == arch)
                total += a.vmSize;
    return total;
}

// A low address is used as given. A high address, or else the architecture's own limit, is an end
// from which the total size is subtracted: a high address of 0x90000000 with 0x500000 bytes of
// images gives 0x8FB00000. The comparisons with the total keep that subtraction from wrapping
// below zero.
uint64_t startAddress(int arch, uint64_t lowAddress, uint64_t highAddress) {
    if (lowAddress != 0)
        return lowAddress;
    const uint64_t total = totalVMSize(arch, sFiles);
    if (highAddress != 0) {
        if (highAddress < total)
            throwf("cannot use -high_address 0x%X because total size of images is greater: 0x%X",
                   uint32_t(highAddress), uint32_t(total));
        return highAddress - total;
    }
    uint64_t packedBelow = 0;
    if (!RebaseArchitectures::dispatch(arch, [&](auto a) { packedBelow = kPackedBelow<decltype(a)>; }))
        throw "unknown architecture";
    if (packedBelow == 0)
        return 0x200000000ULL;
    if (total > packedBelow)
        throwf("total size of images (0x%X) does not fit below 0x%X", uint32_t(total), uint32_t(packedBelow));
    return packedBelow - total;
}

bool is64BitArch(int arch) { return (arch & CPU_ARCH_ABI64) != 0; }

// Every architecture starts again at its own first address, so images of different architectures
// may overlap; they are never loaded into the same process. Within one architecture, files take
// their places in command line order.
void assignAddresses() {
    for (int arch : sArchitectures) {
        uint64_t start = startAddress(arch, sLowAddress, sHighAddress);
        for (fileInfo& f : sFiles) {
            for (archInfo& a : f.archs) {
                if (a.arch != arch)
                    continue;
                // A 32-bit image must still fit below 4 GiB at its new address.
                if (!is64BitArch(arch) && (start > 0xFFFFFFFFULL || a.vmSize > 0x100000000ULL - start))
                    throwf("%s images do not fit in the 32-bit address space at 0x%llX", nameForArch(arch),
                           (unsigned long long)start);
                a.newBase = start;
                // Rounding up matters when the start was not aligned. An image of 0x1000 bytes at
                // 0x10000800 ends at 0x10001800, and the next one is placed at 0x10002000.
                start = (start + a.vmSize + 4095) & ~uint64_t(4095);
            }
        }
    }
}

// Maps each file privately and only for one turn of the loop, keeping just the numbers. Slices of
// architectures that were not selected get no row and therefore keep their addresses.
void measure() {
    for (fileInfo& f : sFiles) {
        MultiArchRebaser mar(f.path, false);
        for (int arch : sArchitectures)
            for (AbstractRebaser* r : mar.getArchs())
                if (r->getArchitecture() == arch)
                    f.archs.push_back(archInfo{arch, r->getVMSize(), r->getBaseAddress(), 0});
    }
}

// Works on the copy up to the rename, so a failure before that leaves the original as it was.
void rewrite(const fileInfo& f) {
    char realFilePath[PATH_MAX];
    if (::realpath(f.path, realFilePath) == nullptr)
        throwf("realpath() failed on %s, errno=%d", f.path, errno);
    const char* tempPath = formatNew("%s_rebase", realFilePath);
    // Stands outside the try block because copyFile removes its own partial output when it fails.
    copyFile(f.path, tempPath);
    try {
        MultiArchRebaser mar(tempPath, true);
        std::vector<int> seen;
        for (const archInfo& a : f.archs) {
            // The k-th row of a cpu type belongs to the k-th slice of that type.
            int k = 0;
            // Counts the earlier rows of the same cpu type. For rows x86, x86_64, x86_64 the third
            // gets k = 1.
            for (int s : seen)
                if (s == a.arch)
                    ++k;
            seen.push_back(a.arch);
            AbstractRebaser* slice = nullptr;
            // k is decremented only at slices of the right type, since the type is compared first.
            // With k = 1 the first x86_64 slice is passed over and the second is taken.
            for (AbstractRebaser* r : mar.getArchs())
                if (r->getArchitecture() == a.arch && k-- == 0) {
                    slice = r;
                    break;
                }
            // The copy was made after measuring, so a file replaced in between may have fewer
            // usable slices than rows.
            if (slice == nullptr)
                throw "file changed while it was being rebased";
            slice->setBaseAddress(a.newBase);
            if (verbose)
                std::printf("%8s 0x%0llX -> 0x%0llX  %s\n", nameForArch(a.arch), (unsigned long long)a.orgBase,
                            (unsigned long long)a.newBase, f.path);
        }
        // Has to come before the rename, so that the copy's contents are written out before it
        // takes the original's name.
        mar.commit();
        if (::rename(tempPath, f.path) == -1)
            throwf("can't swap temporary rebased file: rename(%s,%s) returned errno=%d", tempPath, f.path, errno);
        ::sync();
    } catch (const char* msg) {
        ::unlink(tempPath);
        // The temporary file is already gone at this point; the path is added because the messages
        // from the slice code do not name the file.
        throwf("%s for file %s", msg, f.path);
    }
}

void usage() { std::fprintf(stderr, "rebase [-low_address] [-high_address] [-v] [-arch <arch>] files...\n"); }

void parseCommandLine(int argc, const char* argv[]) {
    bool archGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            if (std::strcmp(arg, "-v") == 0) {
                verbose = true;
            } else if (std::strcmp(arg, "-low_address") == 0 || std::strcmp(arg, "-high_address") == 0) {
                if (i + 1 >= argc)
                    throwf("%s missing address", arg);
                // Read as hexadecimal, with or without a leading 0x. The second letter of the
                // option tells which limit is set, which works because only these two options
                // reach this point.
                const uint64_t value = std::strtoull(argv[++i], nullptr, 16);
                (arg[1] == 'l' ? sLowAddress : sHighAddress) = value;
            } else if (std::strcmp(arg, "-arch") == 0) {
                sArchitectures.insert(parseArchOption(argc, argv, i, nullptr, true).cpuType);
                archGiven = true;
            } else {
                usage();
                throwf("unknown option: %s\n", arg);
            }
        } else {
            sFiles.emplace_back(arg);
        }
    }
    if (sFiles.empty())
        throw "no files specified";
    // Without -arch, every architecture in RebaseArchitectures is selected; a single -arch
    // replaces that default instead of adding to it.
    if (!archGiven)
        RebaseArchitectures::forEach([](auto arch) { sArchitectures.insert(ArchFacts<decltype(arch)>::cpuType); });
}

} // namespace

// All files are measured and all addresses assigned before the first file is rewritten, so images
// that do not fit stop the run with every file untouched. An error during rewriting ends the run
// as well, but files already replaced keep their new addresses. A file without rows is not even
// copied.
int main(int argc, const char* argv[]) {
    try {
        parseCommandLine(argc, argv);
        measure();
        assignAddresses();
        for (const fileInfo& f : sFiles)
            if (!f.archs.empty())
                rewrite(f);
    } catch (const char* msg) {
        std::fprintf(stderr, "rebase failed: %s\n", msg);
        return 1;
    }
    return 0;
}
