// karunner [--slide=N] IMAGE [ARG...] : runs a linked x86_64 Mach-O
// executable on this machine, for tests.
//
// Test tooling only. The runner maps every segment of the image at its
// preferred address (never over anything already mapped, the runner itself
// included), builds a process stack holding argc, argv, envp and a program-information
// vector, and enters the image:
//   - LC_UNIXTHREAD: rsp points at argc and execution starts at the saved rip
//     with every other register zero (the image's own start code runs);
//   - LC_MAIN: the entry (the __TEXT segment's address + entryoff) is called as
//     main(argc, argv, envp, info) and its result becomes the exit status.
// A position-independent image (MH_PIE) without compressed loader
// information is slid: mapped N bytes above its preferred address (with
// --slide=N, a multiple of the page size; by default wherever the kernel finds
// room), its entry and initial stack pointer moved with it, and every pointer
// its local relocation table (LC_DYSYMTAB) names raised by N before the
// segments get their protections. x86_64 local relocations count their
// addresses from the first writable segment. Other images run at their
// preferred address, and --slide with a non-zero N refuses them.
// Images that need dylibs or bindings are refused. The image is read with
// plain little-endian field reads, independently of the linker's own Mach-O
// views, so that a fault in those views shows up here instead of being
// mirrored. Every field is checked against the file before use.
//
// Failures of the runner itself print "karunner: <text>" and exit with 126,
// a status the test programs do not use.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

const int kRunnerFailure = 126;
const uint64_t kPageSize = 4096;

const uint32_t MH_MAGIC_64 = 0xfeedfacf;
const uint32_t CPU_TYPE_X86_64 = 0x01000007;
const uint32_t MH_EXECUTE = 0x2;
const uint32_t MH_PIE = 0x200000;
const uint32_t LC_REQ = 0x80000000;
const uint32_t LC_SEGMENT_64 = 0x19;
const uint32_t LC_UNIXTHREAD = 0x5;
const uint32_t LC_DYSYMTAB = 0xB;
const uint32_t LC_MAIN = 0x80000028;
const uint32_t LC_LOAD_DYLIB = 0xC;
const uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
const uint32_t LC_REEXPORT_DYLIB = 0x8000001F;
const uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
const uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;
const uint32_t LC_VORN_INFO_ONLY = 0x80000022;
const uint32_t X86_64_RELOC_UNSIGNED = 0;
const uint32_t x86_THREAD_STATE64 = 4;
const uint32_t x86_THREAD_STATE64_COUNT = 42;
const unsigned kRegRsp = 7;
const unsigned kRegRip = 16;

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("karunner: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(kRunnerFailure);
}

struct Image {
    std::vector<uint8_t> bytes;

    // Every read is bounds-checked in 64-bit arithmetic.
    void need(uint64_t offset, uint64_t length, const char* what) const {
        if (offset > bytes.size() || length > bytes.size() - offset)
            fail("%s (offset 0x%llx, %llu bytes) lies outside the %zu-byte file", what, (unsigned long long)offset,
                 (unsigned long long)length, bytes.size());
    }
    uint32_t u32(uint64_t offset) const {
        need(offset, 4, "field");
        uint32_t v;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    }
    uint64_t u64(uint64_t offset) const {
        need(offset, 8, "field");
        uint64_t v;
        std::memcpy(&v, &bytes[offset], 8);
        return v;
    }
};

struct Segment {
    std::string name;
    uint64_t vmaddr;
    uint64_t vmsize;
    uint64_t fileoff;
    uint64_t filesize;
    uint32_t initprot;
};

// What sliding needs: the header flags, the local relocation table, and
// whether compressed loader information asks for rebases.
struct SlideInfo {
    bool pie = false;
    bool rebases = false;
    uint64_t locreloff = 0;
    uint32_t nlocrel = 0;
    uint32_t sectionCount = 0;
};

struct Entry {
    bool thread = false;
    bool main = false;
    uint64_t rip = 0;
    uint64_t rsp = 0;
    uint64_t entryoff = 0;
    uint64_t stacksize = 0;
};

uint64_t pageRoundUp(uint64_t v) { return (v + kPageSize - 1) & ~(kPageSize - 1); }

void readThreadCommand(const Image& image, uint64_t cmdOffset, uint32_t cmdsize, Entry& entry) {
    // After cmd and cmdsize: (flavor, count, count words of state) pairs.
    uint64_t pos = cmdOffset + 8;
    const uint64_t end = cmdOffset + cmdsize;
    bool found = false;
    while (pos < end) {
        if (end - pos < 8)
            fail("LC_UNIXTHREAD ends inside a flavor header");
        uint32_t flavor = image.u32(pos);
        uint32_t count = image.u32(pos + 4);
        pos += 8;
        if (uint64_t(count) * 4 > end - pos)
            fail("LC_UNIXTHREAD state of %u words runs past the command", count);
        if (flavor == x86_THREAD_STATE64) {
            if (count != x86_THREAD_STATE64_COUNT)
                fail("LC_UNIXTHREAD x86_THREAD_STATE64 has %u words, expected %u", count, x86_THREAD_STATE64_COUNT);
            entry.rip = image.u64(pos + 8 * kRegRip);
            entry.rsp = image.u64(pos + 8 * kRegRsp);
            found = true;
        }
        pos += uint64_t(count) * 4;
    }
    if (!found)
        fail("LC_UNIXTHREAD has no x86_THREAD_STATE64");
}

void parse(const Image& image, std::vector<Segment>& segments, Entry& entry, SlideInfo& slide) {
    image.need(0, 32, "Mach-O header");
    if (image.u32(0) != MH_MAGIC_64)
        fail("not a 64-bit little-endian Mach-O image (magic 0x%08x)", image.u32(0));
    if (image.u32(4) != CPU_TYPE_X86_64)
        fail("cpu type 0x%x is not x86_64", image.u32(4));
    if (image.u32(12) != MH_EXECUTE)
        fail("file type %u is not an executable", image.u32(12));
    const uint32_t ncmds = image.u32(16);
    const uint32_t sizeofcmds = image.u32(20);
    image.need(32, sizeofcmds, "load commands");
    slide.pie = (image.u32(24) & MH_PIE) != 0;

    uint64_t pos = 32;
    const uint64_t cmdsEnd = 32 + uint64_t(sizeofcmds);
    for (uint32_t i = 0; i < ncmds; ++i) {
        if (cmdsEnd - pos < 8)
            fail("load command %u starts past the end of the load commands", i);
        const uint32_t cmd = image.u32(pos);
        const uint32_t cmdsize = image.u32(pos + 4);
        if (cmdsize < 8 || cmdsize % 8 != 0 || cmdsize > cmdsEnd - pos)
            fail("load command %u (0x%x) has a bad size %u", i, cmd, cmdsize);
        switch (cmd) {
        case LC_SEGMENT_64: {
            if (cmdsize < 72)
                fail("LC_SEGMENT_64 command %u is only %u bytes", i, cmdsize);
            Segment seg;
            char name[17] = {};
            std::memcpy(name, &image.bytes[pos + 8], 16);
            seg.name = name;
            seg.vmaddr = image.u64(pos + 24);
            seg.vmsize = image.u64(pos + 32);
            seg.fileoff = image.u64(pos + 40);
            seg.filesize = image.u64(pos + 48);
            seg.initprot = image.u32(pos + 60);
            const uint32_t nsects = image.u32(pos + 64);
            if (72 + uint64_t(nsects) * 80 > cmdsize)
                fail("segment %s: %u section records do not fit its command", name, nsects);
            image.need(seg.fileoff, seg.filesize, "segment contents");
            if (seg.filesize > seg.vmsize)
                fail("segment %s: file size 0x%llx exceeds its memory size 0x%llx", name,
                     (unsigned long long)seg.filesize, (unsigned long long)seg.vmsize);
            if (seg.vmaddr + seg.vmsize < seg.vmaddr)
                fail("segment %s wraps around the address space", name);
            if (seg.vmaddr % kPageSize != 0)
                fail("segment %s address 0x%llx is not page aligned", name, (unsigned long long)seg.vmaddr);
            segments.push_back(seg);
            slide.sectionCount += nsects;
            break;
        }
        case LC_DYSYMTAB:
            if (cmdsize < 80)
                fail("LC_DYSYMTAB is only %u bytes", cmdsize);
            if (image.u32(pos + 68) != 0)
                fail("the image has external relocations, which this runner does not apply");
            slide.locreloff = image.u32(pos + 72);
            slide.nlocrel = image.u32(pos + 76);
            image.need(slide.locreloff, uint64_t(slide.nlocrel) * 8, "local relocation table");
            break;
        case LC_UNIXTHREAD:
            if (entry.thread)
                fail("more than one LC_UNIXTHREAD");
            entry.thread = true;
            readThreadCommand(image, pos, cmdsize, entry);
            break;
        case LC_MAIN:
            if (cmdsize < 24)
                fail("LC_MAIN is only %u bytes", cmdsize);
            if (entry.main)
                fail("more than one LC_MAIN");
            entry.main = true;
            entry.entryoff = image.u64(pos + 8);
            entry.stacksize = image.u64(pos + 16);
            break;
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            fail("the image needs dylibs (load command 0x%x), which this runner does not load", cmd);
        case LC_VORN_INFO_ONLY:
            if (cmdsize < 48)
                fail("loader information command is only %u bytes", cmdsize);
            // Rebases and weak bindings need nothing at the preferred address
            // without dylibs; bindings would.
            if (image.u32(pos + 20) != 0 || image.u32(pos + 36) != 0)
                fail("the image has bind or lazy-bind records, which this runner does not apply");
            slide.rebases = image.u32(pos + 12) != 0;
            break;
        default:
            if (cmd & LC_REQ)
                fail("load command 0x%x is required to run the image and unknown to this runner", cmd);
            break;
        }
        pos += cmdsize;
    }
    if (entry.thread == entry.main)
        fail(entry.thread ? "the image has both LC_UNIXTHREAD and LC_MAIN" : "the image has no entry point command");
}

bool isPageZero(const Segment& seg) { return seg.initprot == 0 && seg.filesize == 0; }

bool inExecutableSegment(const std::vector<Segment>& segments, uint64_t address) {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_EXEC) && address >= seg.vmaddr &&
            address - seg.vmaddr < seg.vmsize)
            return true;
    return false;
}

const Segment* writableSegmentHolding(const std::vector<Segment>& segments, uint64_t address) {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_WRITE) && address > seg.vmaddr &&
            address - seg.vmaddr <= seg.vmsize)
            return &seg;
    return nullptr;
}

// Whether [address, address + size) lies inside one mapped segment (preferred addresses).
bool insideMappedSegment(const std::vector<Segment>& segments, uint64_t address, uint64_t size) {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && address >= seg.vmaddr && address - seg.vmaddr <= seg.vmsize &&
            size <= seg.vmsize - (address - seg.vmaddr))
            return true;
    return false;
}

// The span of the segments to map, at their preferred addresses.
void mappedSpan(const std::vector<Segment>& segments, uint64_t& low, uint64_t& high) {
    low = ~uint64_t(0);
    high = 0;
    for (const Segment& seg : segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        low = std::min(low, seg.vmaddr);
        high = std::max(high, seg.vmaddr + pageRoundUp(seg.vmsize));
    }
    if (low > high)
        fail("the image has no segment to map");
}

// Checks that the segments, moved by `slide` (added modulo 2^64, so a slide
// may move them down), stay inside the user address space.
void checkSlide(const std::vector<Segment>& segments, uint64_t slide) {
    if (slide % kPageSize != 0)
        fail("slide 0x%llx is not a multiple of the page size", (unsigned long long)slide);
    const uint64_t kTop = uint64_t(1) << 47;
    uint64_t low, high;
    mappedSpan(segments, low, high);
    const uint64_t movedLow = low + slide;
    if (movedLow >= kTop || high - low > kTop - movedLow)
        fail("slide 0x%llx moves the image out of the address space", (unsigned long long)slide);
}

// A slide that puts the image where the kernel finds room for all of it.
uint64_t chooseSlide(const std::vector<Segment>& segments) {
    uint64_t low, high;
    mappedSpan(segments, low, high);
    void* room = mmap(nullptr, high - low, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        fail("can't find 0x%llx bytes of room to slide the image into", (unsigned long long)(high - low));
    munmap(room, high - low);
    return reinterpret_cast<uint64_t>(room) - low;
}

void mapSegments(const Image& image, const std::vector<Segment>& segments, uint64_t slide) {
    for (const Segment& seg : segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        const uint64_t length = pageRoundUp(seg.vmsize);
        if (length < seg.vmsize)
            fail("segment %s size overflows", seg.name.c_str());
        void* want = reinterpret_cast<void*>(seg.vmaddr + slide);
        void* got = mmap(want, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                         -1, 0);
        if (got == MAP_FAILED)
            fail("can't map segment %s at 0x%llx-0x%llx: %s%s", seg.name.c_str(),
                 (unsigned long long)(seg.vmaddr + slide), (unsigned long long)(seg.vmaddr + slide + length),
                 std::strerror(errno),
                 errno == EEXIST ? " (the range is already in use, by the runner or another segment)" : "");
        if (got != want) {
            // A kernel that ignores the no-replace flag places the mapping elsewhere.
            munmap(got, length);
            fail("can't map segment %s at its address 0x%llx", seg.name.c_str(),
                 (unsigned long long)(seg.vmaddr + slide));
        }
        if (seg.filesize != 0)
            std::memcpy(got, &image.bytes[seg.fileoff], seg.filesize);
    }
}

// Raises every pointer of the local relocation table by the slide. Only the
// records a static x86_64 image carries are accepted: 8-byte absolute
// pointers to a section, not pc-relative, not external.
void applyLocalRelocations(const Image& image, const std::vector<Segment>& segments, const SlideInfo& info,
                           uint64_t slide) {
    if (info.nlocrel == 0)
        return;
    const Segment* base = nullptr;
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_WRITE)) {
            base = &seg;
            break;
        }
    if (base == nullptr)
        fail("local relocations without a writable segment to count their addresses from");
    for (uint32_t i = 0; i < info.nlocrel; ++i) {
        const uint64_t record = info.locreloff + uint64_t(i) * 8;
        const int32_t rAddress = int32_t(image.u32(record));
        const uint32_t word = image.u32(record + 4);
        const uint32_t symbolnum = word & 0xFFFFFF;
        const uint32_t pcrel = (word >> 24) & 1;
        const uint32_t length = (word >> 25) & 3;
        const uint32_t external = (word >> 27) & 1;
        const uint32_t type = word >> 28;
        if (external != 0 || pcrel != 0 || length != 3 || type != X86_64_RELOC_UNSIGNED)
            fail("local relocation %u is not an 8-byte absolute pointer (extern %u, pcrel %u, length %u, type %u)", i,
                 external, pcrel, length, type);
        if (symbolnum == 0 || symbolnum > info.sectionCount)
            fail("local relocation %u names section %u of %u", i, symbolnum, info.sectionCount);
        const uint64_t address = base->vmaddr + uint64_t(int64_t(rAddress));
        if (!insideMappedSegment(segments, address, 8))
            fail("local relocation %u at 0x%llx is not inside a mapped segment", i, (unsigned long long)address);
        uint64_t value;
        std::memcpy(&value, reinterpret_cast<void*>(address + slide), 8);
        value += slide;
        std::memcpy(reinterpret_cast<void*>(address + slide), &value, 8);
    }
}

void protectSegments(const std::vector<Segment>& segments, uint64_t slide) {
    for (const Segment& seg : segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        int prot = int(seg.initprot & (PROT_READ | PROT_WRITE | PROT_EXEC));
        if (mprotect(reinterpret_cast<void*>(seg.vmaddr + slide), pageRoundUp(seg.vmsize), prot) != 0)
            fail("can't protect segment %s: %s", seg.name.c_str(), std::strerror(errno));
    }
}

// Lays out, below `top`, the strings and then argc, argv, envp and info; the
// result (16-byte aligned) points at argc.
uint64_t* buildStack(uint8_t* bottom, uint8_t* top, const std::vector<const char*>& args,
                     const std::vector<const char*>& env, const std::vector<const char*>& info) {
    uint8_t* p = top;
    auto pushString = [&](const char* s) -> const char* {
        size_t n = std::strlen(s) + 1;
        if (size_t(p - bottom) < n + 4096)
            fail("arguments and environment do not fit the stack");
        p -= n;
        std::memcpy(p, s, n);
        return reinterpret_cast<const char*>(p);
    };
    std::vector<const char*> a, e, x;
    for (const char* s : args)
        a.push_back(pushString(s));
    for (const char* s : env)
        e.push_back(pushString(s));
    for (const char* s : info)
        x.push_back(pushString(s));
    const size_t words = 1 + a.size() + 1 + e.size() + 1 + x.size() + 1;
    uintptr_t sp = (reinterpret_cast<uintptr_t>(p) - words * 8) & ~uintptr_t(15);
    if (sp < reinterpret_cast<uintptr_t>(bottom) + 4096)
        fail("arguments and environment do not fit the stack");
    uint64_t* w = reinterpret_cast<uint64_t*>(sp);
    size_t i = 0;
    w[i++] = a.size();
    for (const char* s : a)
        w[i++] = reinterpret_cast<uint64_t>(s);
    w[i++] = 0;
    for (const char* s : e)
        w[i++] = reinterpret_cast<uint64_t>(s);
    w[i++] = 0;
    for (const char* s : x)
        w[i++] = reinterpret_cast<uint64_t>(s);
    w[i++] = 0;
    return w;
}

[[noreturn]] void enterThread(uint64_t* sp, uint64_t rip) {
    register uint64_t r11 asm("r11") = rip;
    asm volatile("mov %0, %%rsp\n\t"
                 "xor %%eax, %%eax\n\t"
                 "xor %%ebx, %%ebx\n\t"
                 "xor %%ecx, %%ecx\n\t"
                 "xor %%edx, %%edx\n\t"
                 "xor %%esi, %%esi\n\t"
                 "xor %%edi, %%edi\n\t"
                 "xor %%ebp, %%ebp\n\t"
                 "xor %%r8d, %%r8d\n\t"
                 "xor %%r9d, %%r9d\n\t"
                 "xor %%r10d, %%r10d\n\t"
                 "xor %%r12d, %%r12d\n\t"
                 "xor %%r13d, %%r13d\n\t"
                 "xor %%r14d, %%r14d\n\t"
                 "xor %%r15d, %%r15d\n\t"
                 "jmp *%%r11\n\t"
                 :
                 : "r"(sp), "r"(r11)
                 : "memory");
    __builtin_unreachable();
}

[[noreturn]] void callMain(uint64_t* sp, uint64_t entry) {
    const uint64_t argc = sp[0];
    const uint64_t argv = reinterpret_cast<uint64_t>(sp + 1);
    const uint64_t envp = argv + (argc + 1) * 8;
    uint64_t* e = reinterpret_cast<uint64_t*>(envp);
    while (*e != 0)
        ++e;
    const uint64_t info = reinterpret_cast<uint64_t>(e + 1);
    // sp is 16-byte aligned, so after the call pushes its return address
    // main starts with the alignment every function expects.
    register uint64_t r11 asm("r11") = entry;
    asm volatile("mov %0, %%rsp\n\t"
                 "xor %%ebp, %%ebp\n\t"
                 "call *%%r11\n\t"
                 "mov %%eax, %%edi\n\t"
                 "mov $231, %%eax\n\t" // exit_group
                 "syscall\n\t"
                 "ud2\n\t"
                 :
                 : "r"(sp), "r"(r11), "D"(argc), "S"(argv), "d"(envp), "c"(info)
                 : "memory");
    __builtin_unreachable();
}

} // namespace

int main(int argc, char* argv[]) {
    int first = 1;
    bool slideGiven = false;
    uint64_t slide = 0;
    if (argc > 1 && std::strncmp(argv[1], "--slide=", 8) == 0) {
        char* end = nullptr;
        errno = 0;
        slide = std::strtoull(argv[1] + 8, &end, 0);
        if (errno != 0 || end == argv[1] + 8 || *end != '\0')
            fail("bad slide in %s", argv[1]);
        slideGiven = true;
        ++first;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: karunner [--slide=N] IMAGE [ARG...]\n");
        return kRunnerFailure;
    }
    const char* path = argv[first];
    Image image;
    {
        // Only a regular file is read: a directory or a device would make the
        // stream fail in the middle of the read.
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            fail("can't open %s", path);
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            fail("%s is not a regular file", path);
        image.bytes.resize(size_t(info.st_size));
        size_t got = 0;
        while (got < image.bytes.size()) {
            ssize_t n = read(fd, image.bytes.data() + got, image.bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("can't read %s", path);
            got += size_t(n);
        }
        close(fd);
    }
    std::vector<Segment> segments;
    Entry entry;
    SlideInfo slideInfo;
    parse(image, segments, entry, slideInfo);

    uint64_t textAddress = 0;
    bool haveText = false;
    for (const Segment& seg : segments)
        if (seg.name == "__TEXT") {
            textAddress = seg.vmaddr;
            haveText = true;
        }
    uint64_t target;
    if (entry.main) {
        if (!haveText)
            fail("LC_MAIN without a __TEXT segment");
        target = textAddress + entry.entryoff;
    } else {
        target = entry.rip;
    }
    if (!inExecutableSegment(segments, target))
        fail("entry address 0x%llx is not inside an executable segment", (unsigned long long)target);

    // Only images whose every slid pointer this runner can find are slid.
    const bool slidable = slideInfo.pie && !slideInfo.rebases;
    if (slideGiven && slide != 0 && !slidable)
        fail(slideInfo.pie ? "the image's rebase records are not applied by this runner, so it cannot slide"
                           : "the image is not position independent (no MH_PIE), so it cannot slide");
    if (!slidable)
        slide = 0;
    else if (!slideGiven)
        slide = chooseSlide(segments);
    if (slide != 0)
        checkSlide(segments, slide);

    mapSegments(image, segments, slide);
    if (slidable)
        applyLocalRelocations(image, segments, slideInfo, slide);
    protectSegments(segments, slide);
    target += slide;

    std::vector<const char*> args(argv + first, argv + argc);
    std::vector<const char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        env.push_back(*e);
    std::string execPath = std::string("executable_path=") + path;
    std::vector<const char*> info{execPath.c_str()};

    uint8_t* stackBottom;
    uint8_t* stackTop;
    if (entry.thread && entry.rsp != 0) {
        // A custom stack: the image reserves it as a writable segment.
        const Segment* seg = writableSegmentHolding(segments, entry.rsp);
        if (seg == nullptr)
            fail("initial stack pointer 0x%llx is not inside a writable segment", (unsigned long long)entry.rsp);
        stackBottom = reinterpret_cast<uint8_t*>(seg->vmaddr + slide);
        stackTop = reinterpret_cast<uint8_t*>(entry.rsp + slide);
    } else {
        uint64_t size = 8 << 20;
        if (entry.main && entry.stacksize > size)
            size = pageRoundUp(entry.stacksize);
        void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            fail("can't allocate a stack of %llu bytes", (unsigned long long)size);
        stackBottom = static_cast<uint8_t*>(stack);
        stackTop = stackBottom + size;
    }
    uint64_t* sp = buildStack(stackBottom, stackTop, args, env, info);

    std::fflush(nullptr);
    if (entry.main)
        callMain(sp, target);
    enterThread(sp, target);
}
