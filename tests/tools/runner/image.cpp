/*
 * Loads a Mach-O file and turns its header and load commands into an Image, ending the process
 * through fail at the first thing it can't accept, so callers get no error results. readFile
 * supplies the bytes; parseImage takes them over, walks the load commands once and hands segments,
 * thread states, dylib names and streams to the local readers. Checks that relate one command to
 * another wait until the walk is over, since commands may come in any order. Addresses in the
 * result are those written in the file; nothing is mapped or relocated here.
 */
#include "image.h"

#include "arch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace karunner {

namespace {

// Set in the number of a command that a loader must understand; parseImage refuses an unknown
// command that has it and skips one that doesn't.
const uint32_t LC_REQ = 0x80000000;
const uint32_t LC_UNIXTHREAD = 0x5;
const uint32_t LC_DYSYMTAB = 0xB;
const uint32_t LC_ID_DYLIB = 0xD;
const uint32_t LC_RPATH = 0x8000001C;
const uint32_t LC_MAIN = 0x80000028;
const uint32_t LC_VORN_INFO_ONLY = 0x80000022;
const uint32_t S_MOD_INIT_FUNC_POINTERS = 0x9;

// The thread state an entry takes: its flavor, its size in 32-bit words, and
// the indexes of the stack pointer and program counter among its registers
// (each register of the image's width).
#if defined(__x86_64__)
const uint32_t kThreadFlavor = 4; // x86_THREAD_STATE64
// 42 words hold 21 registers of 8 bytes, so rsp, index 7, lies 56 bytes into the state.
const uint32_t kThreadCount = 42;
const unsigned kRegSp = 7;        // rsp
const unsigned kRegPc = 16;       // rip
const char* const kThreadFlavorName = "x86_THREAD_STATE64";
#elif defined(__i386__)
const uint32_t kThreadFlavor = 1; // x86_THREAD_STATE32
// 16 words hold 16 registers of 4 bytes, so eip, index 10, lies 40 bytes in.
const uint32_t kThreadCount = 16;
const unsigned kRegSp = 7;        // esp
const unsigned kRegPc = 10;       // eip
const char* const kThreadFlavorName = "x86_THREAD_STATE32";
#else
const uint32_t kThreadFlavor = 1; // ARM_THREAD_STATE
const uint32_t kThreadCount = 17;
const unsigned kRegSp = 13;
const unsigned kRegPc = 15;
// The status register follows the 16 core registers; its Thumb bit tells which instruction set the
// entry code uses.
const unsigned kRegCpsr = 16;
const uint32_t kCpsrThumb = 0x20;
const char* const kThreadFlavorName = "ARM_THREAD_STATE";
#endif
const char* const kRoutinesName = kWide ? "LC_ROUTINES_64" : "LC_ROUTINES";

// Walks the states in the command and takes the entry registers from the one of this architecture,
// skipping other flavors. The caller has already checked that the command is at least 8 bytes long
// and lies within the load commands.
void readThreadCommand(const File& file, uint64_t cmdOffset, uint32_t cmdsize, Entry& entry) {
    // After cmd and cmdsize: (flavor, count, count words of state) pairs.
    uint64_t pos = cmdOffset + 8;
    // pos never passes end, because each step is checked first, so end - pos can't wrap.
    const uint64_t end = cmdOffset + cmdsize;
    bool found = false;
    while (pos < end) {
        if (end - pos < 8)
            fail("LC_UNIXTHREAD ends inside a flavor header");
        uint32_t flavor = file.u32(pos);
        uint32_t count = file.u32(pos + 4);
        pos += 8;
        // The product is taken in 64 bits: in 32, a count of 0x40000000 would wrap to 0 and pass.
        if (uint64_t(count) * 4 > end - pos)
            fail("LC_UNIXTHREAD state of %u words runs past the command", count);
        if (flavor == kThreadFlavor) {
            // The exact count also guarantees that the registers read below lie inside this state.
            if (count != kThreadCount)
                fail("LC_UNIXTHREAD %s has %u words, expected %u", kThreadFlavorName, count, kThreadCount);
            entry.pc = file.word(pos + kPointerSize * kRegPc);
            entry.sp = file.word(pos + kPointerSize * kRegSp);
#if defined(__arm__)
            entry.thumb = (file.u32(pos + 4 * kRegCpsr) & kCpsrThumb) != 0;
#endif
            found = true;
        }
        pos += uint64_t(count) * 4;
    }
    if (!found)
        fail("LC_UNIXTHREAD has no %s", kThreadFlavorName);
}

// The NUL-terminated path of a dylib command, which must end inside the command.
std::string dylibName(const File& file, uint64_t pos, uint32_t cmd, uint32_t cmdsize) {
    // The fixed part is six 32-bit fields, 24 bytes, and the name may not overlap it. Its offset
    // counts from the start of the command.
    if (cmdsize < 24)
        fail("dylib command 0x%x is only %u bytes", cmd, cmdsize);
    const uint32_t nameOffset = file.u32(pos + 8);
    if (nameOffset < 24 || nameOffset >= cmdsize)
        fail("dylib command 0x%x has its name at offset %u, outside its %u bytes", cmd, nameOffset, cmdsize);
    const char* start = reinterpret_cast<const char*>(&file.bytes[pos + nameOffset]);
    // The search stops at the end of the command, so a name can't run on into the next one.
    const void* nul = std::memchr(start, 0, cmdsize - nameOffset);
    if (nul == nullptr)
        fail("dylib command 0x%x has a name without a terminating zero", cmd);
    return std::string(start, static_cast<const char*>(nul));
}

// Reads an offset and size pair. An empty stream's offset is kept but not checked, so it means
// nothing unless the size is nonzero.
Stream readStream(const File& file, uint64_t pos, const char* what) {
    Stream s;
    s.offset = file.u32(pos);
    s.size = file.u32(pos + 4);
    if (s.size != 0)
        file.need(s.offset, s.size, what);
    return s;
}

// Checks one segment command with its section records and appends the segment to the image. Four
// address-sized fields sit in the middle of the command, so later positions depend on the width:
// the section count is at 64 in a 64-bit command and at 48 in a 32-bit one.
void readSegment(Image& image, uint64_t pos, uint32_t cmdsize, uint32_t index) {
    const File& file = image.file;
    if (cmdsize < kSegmentCommandSize)
        fail("%s command %u is only %u bytes", kWide ? "LC_SEGMENT_64" : "LC_SEGMENT", index, cmdsize);
    Segment seg;
    // A 16-character name fills its field without a terminator; the extra byte supplies one.
    char name[17] = {};
    std::memcpy(name, &file.bytes[pos + 8], 16);
    seg.name = name;
    const unsigned w = kPointerSize;
    seg.vmaddr = file.word(pos + 24);
    seg.vmsize = file.word(pos + 24 + w);
    seg.fileoff = file.word(pos + 24 + 2 * w);
    seg.filesize = file.word(pos + 24 + 3 * w);
    seg.initprot = file.u32(pos + 28 + 4 * w);
    const uint32_t nsects = file.u32(pos + 32 + 4 * w);
    // Two sections in a 64-bit command need 72 + 2 * 80 = 232 bytes.
    if (kSegmentCommandSize + uint64_t(nsects) * kSectionSize > cmdsize)
        fail("segment %s: %u section records do not fit its command", name, nsects);
    file.need(seg.fileoff, seg.filesize, "segment contents");
    // Memory may exceed the file part, as with zero-filled data, but not the reverse.
    if (seg.filesize > seg.vmsize)
        fail("segment %s: file size 0x%llx exceeds its memory size 0x%llx", name, (unsigned long long)seg.filesize,
             (unsigned long long)seg.vmsize);
    // An unsigned sum below one of its terms has overflowed: 0xfffffffffffff000 + 0x2000 gives
    // 0x1000.
    if (seg.vmaddr + seg.vmsize < seg.vmaddr)
        fail("segment %s wraps around the address space", name);
    if (seg.vmaddr % kPageSize != 0)
        fail("segment %s address 0x%llx is not page aligned", name, (unsigned long long)seg.vmaddr);
    for (uint32_t s = 0; s < nsects; ++s) {
        const uint64_t rec = pos + kSegmentCommandSize + uint64_t(s) * kSectionSize;
        // The low byte of the flags is the section type; the higher bits are attributes and must
        // not affect the comparison below.
        const uint32_t type = file.u32(rec + 32 + 2 * w + 16) & 0xFF; // flags
        char sectname[17] = {};
        std::memcpy(sectname, file.bytes.data() + rec, 16);
        // Found by name, since the type checked below doesn't single this section out.
        if (std::strcmp(sectname, "__eh_frame") == 0) {
            const uint64_t address = file.word(rec + 32);
            const uint64_t size = file.word(rec + 32 + w);
            // The order of the tests matters: the address is compared with the start before the
            // subtraction, and the size with what remains, so no step can wrap.
            if (isPageZero(seg) || address < seg.vmaddr || address - seg.vmaddr > seg.vmsize ||
                size > seg.vmsize - (address - seg.vmaddr))
                fail("__eh_frame at 0x%llx (0x%llx bytes) does not lie inside segment %s",
                     (unsigned long long)address, (unsigned long long)size, name);
            // The part of a segment past its file size has no bytes to read. With a file size of
            // 0x1000, a section 0xf00 in with 0x200 bytes would end at 0x1100 and is refused.
            if (size != 0 && address - seg.vmaddr + size > seg.filesize)
                fail("__eh_frame at 0x%llx (0x%llx bytes) is not all in the file part of segment %s",
                     (unsigned long long)address, (unsigned long long)size, name);
            // The file offset is derived from the segment's, not taken from the section record. If
            // several sections have this name, the last one read stays.
            image.ehFrame = {address, size, seg.fileoff + (address - seg.vmaddr)};
        }
        if (type != S_MOD_INIT_FUNC_POINTERS)
            continue;
        if (isPageZero(seg))
            fail("initializer section in unmapped segment %s", name);
        InitializerSection init;
        init.address = file.word(rec + 32);
        init.size = file.word(rec + 32 + w);
        // The section holds an array of pointers, so its size must be a multiple of the pointer
        // size; an empty section passes.
        if (init.size % kPointerSize != 0 || init.address < seg.vmaddr || init.address - seg.vmaddr > seg.vmsize ||
            init.size > seg.vmsize - (init.address - seg.vmaddr))
            fail("initializer section at 0x%llx (0x%llx bytes) does not lie inside segment %s as whole pointers",
                 (unsigned long long)init.address, (unsigned long long)init.size, name);
        // Sections are kept in the order of the file.
        image.initializers.push_back(init);
    }
    image.segments.push_back(seg);
    image.sectionCount += nsects;
}

} // namespace

// Ends the process, so code after a call may rely on the condition just checked. Standard output
// is flushed first, so that what was printed before the failure comes out ahead of the message.
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fflush(stdout);
    std::fputs("karunner: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(kRunnerFailure);
}

// The offset is checked first and the length compared with what remains, as offset + length could
// overflow. In a 100-byte file, 4 bytes at 98 fail, while 0 bytes at 100 pass.
void File::need(uint64_t offset, uint64_t length, const char* what) const {
    if (offset > bytes.size() || length > bytes.size() - offset)
        fail("%s (offset 0x%llx, %llu bytes) lies outside the %zu-byte file %s", what, (unsigned long long)offset,
             (unsigned long long)length, bytes.size(), path.c_str());
}

// Copied rather than read through a cast pointer, since a field may lie at an unaligned position.
uint32_t File::u32(uint64_t offset) const {
    need(offset, 4, "field");
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}

// Reads a field of the image's pointer width; 32-bit values are zero-extended, so the callers do
// all their arithmetic in 64 bits.
uint64_t File::word(uint64_t offset) const { return kWide ? u64(offset) : u32(offset); }

uint64_t File::u64(uint64_t offset) const {
    need(offset, 8, "field");
    uint64_t v;
    std::memcpy(&v, &bytes[offset], 8);
    return v;
}

File readFile(const std::string& path) {
    File file;
    file.path = path;
    // Only a regular file is read: a directory or a device would make the
    // read fail in the middle.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        fail("can't open %s", path.c_str());
    struct stat info;
    // The open descriptor is examined, not the path, so the file checked is the file read. An
    // empty file passes here and is refused by parseImage's header check.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        fail("%s is not a regular file", path.c_str());
    file.bytes.resize(size_t(info.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full.
    while (got < file.bytes.size()) {
        ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave; without this test the loop would
        // never finish.
        if (n <= 0)
            fail("can't read %s", path.c_str());
        got += size_t(n);
    }
    close(fd);
    return file;
}

// Recognized by having no access rights and no file contents, whatever its name. Such a range
// holds no usable address, so the lookups below pass over it.
bool isPageZero(const Segment& seg) { return seg.initprot == 0 && seg.filesize == 0; }

// Works only for a page size that is a power of two. Zero and aligned values stay as they are;
// with 0x1000-byte pages, 0x1234 becomes 0x2000.
uint64_t pageRoundUp(uint64_t v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }

// The header is at file offset 0, so the segment mapping that offset gives the image's address. A
// page-zero segment commonly has offset 0 too; the size test excludes it.
uint64_t Image::base() const {
    for (const Segment& seg : segments)
        if (seg.fileoff == 0 && seg.filesize != 0)
            return seg.vmaddr;
    fail("%s: no segment maps the Mach-O header", file.path.c_str());
}

// An empty range exactly at a segment's end counts as inside. The result points into segments and
// is valid only while that vector is unchanged.
const Segment* Image::segmentHolding(uint64_t address, uint64_t size) const {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && address >= seg.vmaddr && address - seg.vmaddr <= seg.vmsize &&
            size <= seg.vmsize - (address - seg.vmaddr))
            return &seg;
    return nullptr;
}

// Unlike segmentHolding, the end is excluded: the address has to be that of a byte that can be
// executed.
bool Image::inExecutableSegment(uint64_t address) const {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_EXEC) && address >= seg.vmaddr &&
            address - seg.vmaddr < seg.vmsize)
            return true;
    return false;
}

Image parseImage(File file, uint32_t filetype) {
    Image image;
    // From here on the file is reached through image.file, as the parameter has been moved from.
    image.file = std::move(file);
    const File& f = image.file;
    const char* path = f.path.c_str();
    f.need(0, kHeaderSize, "Mach-O header");
    if (f.u32(0) != kMagic)
        fail("not a %s little-endian Mach-O image (magic 0x%08x)", kWide ? "64-bit" : "32-bit", f.u32(0));
    if (f.u32(4) != kCpuType)
        fail("cpu type 0x%x is not %s", f.u32(4), kArchName);
    image.filetype = f.u32(12);
    if (image.filetype != filetype) {
        if (filetype == MH_EXECUTE)
            fail("file type %u is not an executable", image.filetype);
        fail("%s: file type %u is not a dylib", path, image.filetype);
    }
    const uint32_t ncmds = f.u32(16);
    const uint32_t sizeofcmds = f.u32(20);
    f.need(kHeaderSize, sizeofcmds, "load commands");
    image.flags = f.u32(24);

    uint64_t pos = kHeaderSize;
    const uint64_t cmdsEnd = kHeaderSize + uint64_t(sizeofcmds);
    for (uint32_t i = 0; i < ncmds; ++i) {
        // pos never exceeds cmdsEnd, because each size is checked before it is added, so the
        // subtraction can't wrap.
        if (cmdsEnd - pos < 8)
            fail("load command %u starts past the end of the load commands", i);
        const uint32_t cmd = f.u32(pos);
        const uint32_t cmdsize = f.u32(pos + 4);
        // The minimum of 8 also makes every step move forward; a size of 0 would read the same
        // command again.
        if (cmdsize < 8 || cmdsize % (kWide ? 8 : 4) != 0 || cmdsize > cmdsEnd - pos)
            fail("load command %u (0x%x) has a bad size %u", i, cmd, cmdsize);
        switch (cmd) {
        case kSegmentCommand:
            readSegment(image, pos, cmdsize, i);
            break;
        case LC_DYSYMTAB:
            if (cmdsize < 80)
                fail("LC_DYSYMTAB is only %u bytes", cmdsize);
            if (f.u32(pos + 68) != 0)
                fail("the image has external relocations, which this runner does not apply");
            image.locreloff = f.u32(pos + 72);
            image.nlocrel = f.u32(pos + 76);
            // Each relocation entry takes 8 bytes.
            f.need(image.locreloff, uint64_t(image.nlocrel) * 8, "local relocation table");
            break;
        case LC_UNIXTHREAD:
            if (image.entry.thread)
                fail("more than one LC_UNIXTHREAD");
            image.entry.thread = true;
            readThreadCommand(f, pos, cmdsize, image.entry);
            break;
        case LC_MAIN:
            if (cmdsize < 24)
                fail("LC_MAIN is only %u bytes", cmdsize);
            if (image.entry.main)
                fail("more than one LC_MAIN");
            image.entry.main = true;
            // This is an offset into the file, whereas the pc of a thread state is an address.
            image.entry.entryoff = f.u64(pos + 8);
            image.entry.stacksize = f.u64(pos + 16);
            break;
        case LC_ID_DYLIB:
            image.installName = dylibName(f, pos, cmd, cmdsize);
            break;
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            // All five kinds go into one list in command order, which has to be kept: bind
            // information names a library by its position among these commands, counting from 1.
            image.dylibs.push_back(DylibCommand{cmd, dylibName(f, pos, cmd, cmdsize)});
            break;
        case LC_VORN_INFO_ONLY:
            // Five offset and size pairs follow the first 8 bytes: 8 + 5 * 8 = 48.
            if (cmdsize < 48)
                fail("loader information command is only %u bytes", cmdsize);
            if (image.info.present)
                fail("more than one loader information command");
            image.info.present = true;
            image.info.rebase = readStream(f, pos + 8, "rebase stream");
            image.info.bind = readStream(f, pos + 16, "bind stream");
            image.info.weakBind = readStream(f, pos + 24, "weak-bind stream");
            image.info.lazyBind = readStream(f, pos + 32, "lazy-bind stream");
            image.info.exports = readStream(f, pos + 40, "export trie");
            break;
        case kRoutinesCommand:
            if (cmdsize < kRoutinesCommandSize)
                fail("%s is only %u bytes", kRoutinesName, cmdsize);
            if (image.hasRoutines)
                fail("more than one %s", kRoutinesName);
            image.hasRoutines = true;
            image.initAddress = f.word(pos + 8);
            break;
        // Refused by name because its number lacks the LC_REQ bit: the default case would skip it,
        // and the initializer would go unnoticed.
        case kOtherRoutinesCommand:
            if (kWide)
                fail("LC_ROUTINES is the 32-bit routines command; an x86_64 image has LC_ROUTINES_64");
            fail("LC_ROUTINES_64 is the 64-bit routines command; an %s image has LC_ROUTINES", kArchName);
        case LC_RPATH:
            break; // dylibs are found through the runner's map, by install name
        default:
            if (cmd & LC_REQ)
                fail("load command 0x%x is required to run the image and unknown to this runner", cmd);
            break;
        }
        pos += cmdsize;
    }
    // Equal flags mean both commands or neither, and an executable needs exactly one.
    if (image.filetype == MH_EXECUTE && image.entry.thread == image.entry.main)
        fail(image.entry.thread ? "the image has both LC_UNIXTHREAD and LC_MAIN" : "the image has no entry point command");
    if (image.filetype == MH_DYLIB && (image.entry.thread || image.entry.main))
        fail("dylib %s has an entry point command", path);
    // Checked only now because the segment holding the initializer may come after the routines
    // command.
    if (image.hasRoutines && !image.inExecutableSegment(image.initAddress))
        fail("%s: %s initializer 0x%llx is not inside an executable segment", path, kRoutinesName,
             (unsigned long long)image.initAddress);
    if (!image.info.present && !image.dylibs.empty())
        fail("%s loads dylibs without compressed loader information; this runner does no classic binding", path);
    // An empty rebase stream may accompany local relocations, as it asks for no work.
    if (image.info.present && image.nlocrel != 0 && image.info.rebase.size != 0)
        fail("%s has both local relocations and a rebase stream; the runner applies one kind", path);
    return image;
}

} // namespace karunner
