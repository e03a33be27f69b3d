#include "image.h"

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

const uint32_t MH_MAGIC_64 = 0xfeedfacf;
const uint32_t CPU_TYPE_X86_64 = 0x01000007;
const uint32_t LC_REQ = 0x80000000;
const uint32_t LC_SEGMENT_64 = 0x19;
const uint32_t LC_UNIXTHREAD = 0x5;
const uint32_t LC_DYSYMTAB = 0xB;
const uint32_t LC_ID_DYLIB = 0xD;
const uint32_t LC_ROUTINES = 0x11;
const uint32_t LC_ROUTINES_64 = 0x1A;
const uint32_t LC_RPATH = 0x8000001C;
const uint32_t LC_MAIN = 0x80000028;
const uint32_t LC_VORN_INFO_ONLY = 0x80000022;
const uint32_t S_MOD_INIT_FUNC_POINTERS = 0x9;
const uint32_t x86_THREAD_STATE64 = 4;
const uint32_t x86_THREAD_STATE64_COUNT = 42;
const unsigned kRegRsp = 7;
const unsigned kRegRip = 16;

void readThreadCommand(const File& file, uint64_t cmdOffset, uint32_t cmdsize, Entry& entry) {
    // After cmd and cmdsize: (flavor, count, count words of state) pairs.
    uint64_t pos = cmdOffset + 8;
    const uint64_t end = cmdOffset + cmdsize;
    bool found = false;
    while (pos < end) {
        if (end - pos < 8)
            fail("LC_UNIXTHREAD ends inside a flavor header");
        uint32_t flavor = file.u32(pos);
        uint32_t count = file.u32(pos + 4);
        pos += 8;
        if (uint64_t(count) * 4 > end - pos)
            fail("LC_UNIXTHREAD state of %u words runs past the command", count);
        if (flavor == x86_THREAD_STATE64) {
            if (count != x86_THREAD_STATE64_COUNT)
                fail("LC_UNIXTHREAD x86_THREAD_STATE64 has %u words, expected %u", count, x86_THREAD_STATE64_COUNT);
            entry.rip = file.u64(pos + 8 * kRegRip);
            entry.rsp = file.u64(pos + 8 * kRegRsp);
            found = true;
        }
        pos += uint64_t(count) * 4;
    }
    if (!found)
        fail("LC_UNIXTHREAD has no x86_THREAD_STATE64");
}

// The NUL-terminated path of a dylib command, which must end inside the command.
std::string dylibName(const File& file, uint64_t pos, uint32_t cmd, uint32_t cmdsize) {
    if (cmdsize < 24)
        fail("dylib command 0x%x is only %u bytes", cmd, cmdsize);
    const uint32_t nameOffset = file.u32(pos + 8);
    if (nameOffset < 24 || nameOffset >= cmdsize)
        fail("dylib command 0x%x has its name at offset %u, outside its %u bytes", cmd, nameOffset, cmdsize);
    const char* start = reinterpret_cast<const char*>(&file.bytes[pos + nameOffset]);
    const void* nul = std::memchr(start, 0, cmdsize - nameOffset);
    if (nul == nullptr)
        fail("dylib command 0x%x has a name without a terminating zero", cmd);
    return std::string(start, static_cast<const char*>(nul));
}

Stream readStream(const File& file, uint64_t pos, const char* what) {
    Stream s;
    s.offset = file.u32(pos);
    s.size = file.u32(pos + 4);
    if (s.size != 0)
        file.need(s.offset, s.size, what);
    return s;
}

void readSegment(Image& image, uint64_t pos, uint32_t cmdsize, uint32_t index) {
    const File& file = image.file;
    if (cmdsize < 72)
        fail("LC_SEGMENT_64 command %u is only %u bytes", index, cmdsize);
    Segment seg;
    char name[17] = {};
    std::memcpy(name, &file.bytes[pos + 8], 16);
    seg.name = name;
    seg.vmaddr = file.u64(pos + 24);
    seg.vmsize = file.u64(pos + 32);
    seg.fileoff = file.u64(pos + 40);
    seg.filesize = file.u64(pos + 48);
    seg.initprot = file.u32(pos + 60);
    const uint32_t nsects = file.u32(pos + 64);
    if (72 + uint64_t(nsects) * 80 > cmdsize)
        fail("segment %s: %u section records do not fit its command", name, nsects);
    file.need(seg.fileoff, seg.filesize, "segment contents");
    if (seg.filesize > seg.vmsize)
        fail("segment %s: file size 0x%llx exceeds its memory size 0x%llx", name, (unsigned long long)seg.filesize,
             (unsigned long long)seg.vmsize);
    if (seg.vmaddr + seg.vmsize < seg.vmaddr)
        fail("segment %s wraps around the address space", name);
    if (seg.vmaddr % kPageSize != 0)
        fail("segment %s address 0x%llx is not page aligned", name, (unsigned long long)seg.vmaddr);
    for (uint32_t s = 0; s < nsects; ++s) {
        const uint64_t rec = pos + 72 + uint64_t(s) * 80;
        const uint32_t type = file.u32(rec + 64) & 0xFF;
        char sectname[17] = {};
        std::memcpy(sectname, file.bytes.data() + rec, 16);
        if (std::strcmp(sectname, "__eh_frame") == 0) {
            const uint64_t address = file.u64(rec + 32);
            const uint64_t size = file.u64(rec + 40);
            if (isPageZero(seg) || address < seg.vmaddr || address - seg.vmaddr > seg.vmsize ||
                size > seg.vmsize - (address - seg.vmaddr))
                fail("__eh_frame at 0x%llx (0x%llx bytes) does not lie inside segment %s",
                     (unsigned long long)address, (unsigned long long)size, name);
            if (size != 0 && address - seg.vmaddr + size > seg.filesize)
                fail("__eh_frame at 0x%llx (0x%llx bytes) is not all in the file part of segment %s",
                     (unsigned long long)address, (unsigned long long)size, name);
            image.ehFrame = {address, size, seg.fileoff + (address - seg.vmaddr)};
        }
        if (type != S_MOD_INIT_FUNC_POINTERS)
            continue;
        if (isPageZero(seg))
            fail("initializer section in unmapped segment %s", name);
        InitializerSection init;
        init.address = file.u64(rec + 32);
        init.size = file.u64(rec + 40);
        if (init.size % 8 != 0 || init.address < seg.vmaddr || init.address - seg.vmaddr > seg.vmsize ||
            init.size > seg.vmsize - (init.address - seg.vmaddr))
            fail("initializer section at 0x%llx (0x%llx bytes) does not lie inside segment %s as whole pointers",
                 (unsigned long long)init.address, (unsigned long long)init.size, name);
        image.initializers.push_back(init);
    }
    image.segments.push_back(seg);
    image.sectionCount += nsects;
}

} // namespace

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

void File::need(uint64_t offset, uint64_t length, const char* what) const {
    if (offset > bytes.size() || length > bytes.size() - offset)
        fail("%s (offset 0x%llx, %llu bytes) lies outside the %zu-byte file %s", what, (unsigned long long)offset,
             (unsigned long long)length, bytes.size(), path.c_str());
}

uint32_t File::u32(uint64_t offset) const {
    need(offset, 4, "field");
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}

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
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        fail("%s is not a regular file", path.c_str());
    file.bytes.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < file.bytes.size()) {
        ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("can't read %s", path.c_str());
        got += size_t(n);
    }
    close(fd);
    return file;
}

bool isPageZero(const Segment& seg) { return seg.initprot == 0 && seg.filesize == 0; }

uint64_t pageRoundUp(uint64_t v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }

uint64_t Image::base() const {
    for (const Segment& seg : segments)
        if (seg.fileoff == 0 && seg.filesize != 0)
            return seg.vmaddr;
    fail("%s: no segment maps the Mach-O header", file.path.c_str());
}

const Segment* Image::segmentHolding(uint64_t address, uint64_t size) const {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && address >= seg.vmaddr && address - seg.vmaddr <= seg.vmsize &&
            size <= seg.vmsize - (address - seg.vmaddr))
            return &seg;
    return nullptr;
}

bool Image::inExecutableSegment(uint64_t address) const {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_EXEC) && address >= seg.vmaddr &&
            address - seg.vmaddr < seg.vmsize)
            return true;
    return false;
}

Image parseImage(File file, uint32_t filetype) {
    Image image;
    image.file = std::move(file);
    const File& f = image.file;
    const char* path = f.path.c_str();
    f.need(0, 32, "Mach-O header");
    if (f.u32(0) != MH_MAGIC_64)
        fail("not a 64-bit little-endian Mach-O image (magic 0x%08x)", f.u32(0));
    if (f.u32(4) != CPU_TYPE_X86_64)
        fail("cpu type 0x%x is not x86_64", f.u32(4));
    image.filetype = f.u32(12);
    if (image.filetype != filetype) {
        if (filetype == MH_EXECUTE)
            fail("file type %u is not an executable", image.filetype);
        fail("%s: file type %u is not a dylib", path, image.filetype);
    }
    const uint32_t ncmds = f.u32(16);
    const uint32_t sizeofcmds = f.u32(20);
    f.need(32, sizeofcmds, "load commands");
    image.flags = f.u32(24);

    uint64_t pos = 32;
    const uint64_t cmdsEnd = 32 + uint64_t(sizeofcmds);
    for (uint32_t i = 0; i < ncmds; ++i) {
        if (cmdsEnd - pos < 8)
            fail("load command %u starts past the end of the load commands", i);
        const uint32_t cmd = f.u32(pos);
        const uint32_t cmdsize = f.u32(pos + 4);
        if (cmdsize < 8 || cmdsize % 8 != 0 || cmdsize > cmdsEnd - pos)
            fail("load command %u (0x%x) has a bad size %u", i, cmd, cmdsize);
        switch (cmd) {
        case LC_SEGMENT_64:
            readSegment(image, pos, cmdsize, i);
            break;
        case LC_DYSYMTAB:
            if (cmdsize < 80)
                fail("LC_DYSYMTAB is only %u bytes", cmdsize);
            if (f.u32(pos + 68) != 0)
                fail("the image has external relocations, which this runner does not apply");
            image.locreloff = f.u32(pos + 72);
            image.nlocrel = f.u32(pos + 76);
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
            image.dylibs.push_back(DylibCommand{cmd, dylibName(f, pos, cmd, cmdsize)});
            break;
        case LC_VORN_INFO_ONLY:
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
        case LC_ROUTINES_64:
            if (cmdsize < 72)
                fail("LC_ROUTINES_64 is only %u bytes", cmdsize);
            if (image.hasRoutines)
                fail("more than one LC_ROUTINES_64");
            image.hasRoutines = true;
            image.initAddress = f.u64(pos + 8);
            break;
        case LC_ROUTINES:
            fail("LC_ROUTINES is the 32-bit routines command; an x86_64 image has LC_ROUTINES_64");
        case LC_RPATH:
            break; // dylibs are found through the runner's map, by install name
        default:
            if (cmd & LC_REQ)
                fail("load command 0x%x is required to run the image and unknown to this runner", cmd);
            break;
        }
        pos += cmdsize;
    }
    if (image.filetype == MH_EXECUTE && image.entry.thread == image.entry.main)
        fail(image.entry.thread ? "the image has both LC_UNIXTHREAD and LC_MAIN" : "the image has no entry point command");
    if (image.filetype == MH_DYLIB && (image.entry.thread || image.entry.main))
        fail("dylib %s has an entry point command", path);
    if (image.hasRoutines && !image.inExecutableSegment(image.initAddress))
        fail("%s: LC_ROUTINES_64 initializer 0x%llx is not inside an executable segment", path,
             (unsigned long long)image.initAddress);
    if (!image.info.present && !image.dylibs.empty())
        fail("%s loads dylibs without compressed loader information; this runner does no classic binding", path);
    if (image.info.present && image.nlocrel != 0 && image.info.rebase.size != 0)
        fail("%s has both local relocations and a rebase stream; the runner applies one kind", path);
    return image;
}

} // namespace karunner
