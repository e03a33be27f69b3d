#include "loader.h"

#include "arch.h"
#include "helpers.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace karunner {

const char* const kSystemLibrary = "/usr/lib/libBasal.B.dylib";

} // namespace karunner

// The lazy-binding trampoline, bound to "vorn_stub_binder". A stub helper
// pushes the offset of its lazy-bind record and jumps to the shared helper,
// which pushes the address of the image-cache pointer and jumps here. So on
// entry [rsp] is the image-cache address, [rsp + 8] the record offset (an
// imm32 push) and [rsp + 16] the return address of the call to the stub.
// The argument registers rdi, rsi, rdx, rcx, r8, r9, rax (al counts the
// vector registers of a variadic call) and xmm0-xmm7 are kept; the two
// pushed words are dropped before jumping to the bound target, so the target
// sees the stack of the original call.
extern "C" void karunner_lazy_trampoline();
extern "C" __attribute__((visibility("hidden"), used)) uintptr_t karunner_bind_lazy(uintptr_t imageCache,
                                                                                     uintptr_t offset);
#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .globl karunner_lazy_trampoline
    .hidden karunner_lazy_trampoline
    .type karunner_lazy_trampoline, @function
karunner_lazy_trampoline:
    pushq %rbp
    movq %rsp, %rbp
    subq $192, %rsp
    andq $-16, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    movq 8(%rbp), %rdi
    movl 16(%rbp), %esi
    call karunner_bind_lazy
    movq %rax, %r11
    movq 0(%rsp), %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 48(%rsp), %rax
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    movq %rbp, %rsp
    popq %rbp
    addq $16, %rsp
    jmpq *%r11
    .size karunner_lazy_trampoline, .-karunner_lazy_trampoline
)");
#elif defined(__i386__)
// The i386 helpers push the same two words, each 4 bytes: on entry [esp] is
// the image-cache address, [esp + 4] the record offset and [esp + 8] the
// return address of the call to the stub. eax, ecx and edx (which a
// register-passing callee may take) are kept; the target replaces the
// offset word, and the final ret drops it and the image-cache word, so the
// target starts with the stack of the original call.
asm(R"(
    .text
    .p2align 4
    .globl karunner_lazy_trampoline
    .hidden karunner_lazy_trampoline
    .type karunner_lazy_trampoline, @function
karunner_lazy_trampoline:
    pushl %ebp
    movl %esp, %ebp
    pushl %eax
    pushl %ecx
    pushl %edx
    andl $-16, %esp
    subl $8, %esp
    pushl 8(%ebp)
    pushl 4(%ebp)
    call karunner_bind_lazy
    movl %eax, 8(%ebp)
    movl -4(%ebp), %eax
    movl -8(%ebp), %ecx
    movl -12(%ebp), %edx
    movl %ebp, %esp
    popl %ebp
    leal 4(%esp), %esp
    ret
    .size karunner_lazy_trampoline, .-karunner_lazy_trampoline
)");
#else
// The ARM helpers push the record offset and then the image-cache address:
// on entry [sp] is the image-cache address and [sp + 4] the offset, and lr
// still holds the return address of the call to the stub. The argument
// registers r0-r3, lr and the VFP argument registers d0-d7 are kept; the two
// pushed words are dropped before the jump, which enters a Thumb target
// (low bit set) in Thumb state.
asm(R"(
    .text
    .p2align 2
    .arm
    .globl karunner_lazy_trampoline
    .hidden karunner_lazy_trampoline
    .type karunner_lazy_trampoline, %function
karunner_lazy_trampoline:
    push {r0, r1, r2, r3, r4, lr}
    vpush {d0-d7}
    ldr r0, [sp, #88]
    ldr r1, [sp, #92]
    bl karunner_bind_lazy
    mov ip, r0
    vpop {d0-d7}
    pop {r0, r1, r2, r3, r4, lr}
    add sp, sp, #8
    bx ip
    .size karunner_lazy_trampoline, .-karunner_lazy_trampoline
)");
#endif

namespace karunner {

namespace {

Loader* gLoader = nullptr;

// X86_64_RELOC_UNSIGNED, and GENERIC_RELOC_VANILLA of the 32-bit architectures.
const uint32_t kRelocUnsigned = 0;

const uint8_t REBASE_TYPE_POINTER = 1;
const uint8_t REBASE_TYPE_TEXT_ABSOLUTE32 = 2;
const uint8_t BIND_TYPE_POINTER = 1;
const uint8_t BIND_TYPE_TEXT_ABSOLUTE32 = 2;
const uint8_t BIND_TYPE_TEXT_PCREL32 = 3;
const uint8_t BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1;
const uint64_t EXPORT_SYMBOL_FLAGS_KIND_MASK = 0x3;
const uint64_t EXPORT_SYMBOL_FLAGS_KIND_REGULAR = 0;
const uint64_t EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL = 1;
const uint64_t EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION = 0x4;
const uint64_t EXPORT_SYMBOL_FLAGS_REEXPORT = 0x8;
const uint64_t EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10;
const unsigned kMaxReexportDepth = 16;

// Reads one loader-information stream, every byte checked against the
// stream's end (the stream itself was checked against the file).
class StreamReader {
public:
    StreamReader(const File& file, Stream stream, const char* what)
        : _file(file), _start(stream.offset), _end(uint64_t(stream.offset) + stream.size), _pos(_start),
          _what(what) {}

    bool atEnd() const { return _pos >= _end; }
    uint64_t offset() const { return _pos - _start; }
    void seek(uint64_t offset) {
        if (offset >= _end - _start)
            fail("%s of %s: offset 0x%llx lies outside its %llu bytes", _what, _file.path.c_str(),
                 (unsigned long long)offset, (unsigned long long)(_end - _start));
        _pos = _start + offset;
    }
    void skip(uint64_t count) {
        if (count > _end - _pos)
            fail("%s of %s: %llu bytes at offset 0x%llx run past its end", _what, _file.path.c_str(),
                 (unsigned long long)count, (unsigned long long)offset());
        _pos += count;
    }
    uint8_t byte() {
        if (atEnd())
            fail("%s of %s ends inside an operation", _what, _file.path.c_str());
        return _file.bytes[_pos++];
    }
    uint64_t uleb() {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t b = byte();
            if (shift >= 64 || (shift == 63 && (b & 0x7E) != 0))
                fail("%s of %s: a ULEB128 number at offset 0x%llx does not fit 64 bits", _what, _file.path.c_str(),
                     (unsigned long long)offset());
            value |= uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0)
                return value;
        }
    }
    int64_t sleb() {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (shift >= 64)
                fail("%s of %s: an SLEB128 number at offset 0x%llx does not fit 64 bits", _what, _file.path.c_str(),
                     (unsigned long long)offset());
            const uint8_t b = byte();
            value |= uint64_t(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                if (shift + 7 < 64 && (b & 0x40) != 0)
                    value |= ~uint64_t(0) << (shift + 7);
                return int64_t(value);
            }
        }
    }
    std::string cstring() {
        const char* start = atEnd() ? nullptr : reinterpret_cast<const char*>(&_file.bytes[_pos]);
        const void* nul = atEnd() ? nullptr : std::memchr(start, 0, _end - _pos);
        if (nul == nullptr)
            fail("%s of %s: a name at offset 0x%llx has no terminating zero", _what, _file.path.c_str(),
                 (unsigned long long)offset());
        std::string s(start, static_cast<const char*>(nul));
        _pos += s.size() + 1;
        return s;
    }

private:
    const File& _file;
    uint64_t _start, _end, _pos;
    const char* _what;
};

// At most one write per four bytes of the image's segments: a stream that
// asks for more is malformed (and might otherwise loop on a wrapping step).
uint64_t writeBudget(const Image& image) {
    uint64_t total = 0;
    for (const Segment& seg : image.segments)
        if (!isPageZero(seg))
            total += seg.vmsize / 4;
    return total + 16;
}

// The span of the segments to map, at their preferred addresses.
void mappedSpan(const Image& image, uint64_t& low, uint64_t& high) {
    low = ~uint64_t(0);
    high = 0;
    for (const Segment& seg : image.segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        low = std::min(low, seg.vmaddr);
        high = std::max(high, seg.vmaddr + pageRoundUp(seg.vmsize));
    }
    if (low > high)
        fail("%s has no segment to map", image.file.path.c_str());
}

// Checks that the segments, moved by `slide` (added modulo 2^64, so a slide
// may move them down), stay inside the user address space.
void checkSlide(const Image& image, uint64_t slide) {
    if (slide % kPageSize != 0)
        fail("slide 0x%llx is not a multiple of the page size", (unsigned long long)slide);
    const uint64_t kTop = kAddressTop;
    uint64_t low, high;
    mappedSpan(image, low, high);
    const uint64_t movedLow = low + slide;
    if (movedLow >= kTop || high - low > kTop - movedLow)
        fail("slide 0x%llx moves the image out of the address space", (unsigned long long)slide);
}

// A slide that puts the image where the kernel finds room for all of it.
uint64_t chooseSlide(const Image& image) {
    uint64_t low, high;
    mappedSpan(image, low, high);
    void* room = mmap(nullptr, high - low, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        fail("can't find 0x%llx bytes of room to slide %s into", (unsigned long long)(high - low),
             image.file.path.c_str());
    munmap(room, high - low);
    return addressOf(room) - low;
}

void mapSegments(const Image& image, uint64_t slide) {
    for (const Segment& seg : image.segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        const uint64_t length = pageRoundUp(seg.vmsize);
        if (length < seg.vmsize)
            fail("segment %s size overflows", seg.name.c_str());
        void* want = pointerAt(seg.vmaddr + slide);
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
            std::memcpy(got, &image.file.bytes[seg.fileoff], seg.filesize);
    }
}

void protectSegments(const Image& image, uint64_t slide) {
    for (const Segment& seg : image.segments) {
        if (seg.vmsize == 0 || isPageZero(seg))
            continue;
        int prot = int(seg.initprot & (PROT_READ | PROT_WRITE | PROT_EXEC));
        if (mprotect(pointerAt(seg.vmaddr + slide), pageRoundUp(seg.vmsize), prot) != 0)
            fail("can't protect segment %s: %s", seg.name.c_str(), std::strerror(errno));
    }
}

// The pointer of the image's width at `address` (slid), and its update.
uint64_t loadWord(uint64_t address) {
    if (kWide) {
        uint64_t v;
        std::memcpy(&v, pointerAt(address), 8);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, pointerAt(address), 4);
    return v;
}

void storeWord(uint64_t address, uint64_t value) {
    if (kWide) {
        std::memcpy(pointerAt(address), &value, 8);
        return;
    }
    const uint32_t v = uint32_t(value);
    std::memcpy(pointerAt(address), &v, 4);
}

// Raises every pointer of the local relocation table by the slide. Only the
// records a static image carries are accepted: absolute pointers of the
// image's width to a section, not pc-relative, not external. x86_64 local
// relocations count their addresses from the first writable segment, 32-bit
// ones from the first segment; a 32-bit table may hold scattered records
// of the same kind.
void applyLocalRelocations(const Image& image, uint64_t slide) {
    if (image.nlocrel == 0)
        return;
    const Segment* base = nullptr;
    for (const Segment& seg : image.segments)
        if (!kWide || (!isPageZero(seg) && (seg.initprot & PROT_WRITE))) {
            base = &seg;
            break;
        }
    if (base == nullptr)
        fail("local relocations without a %s to count their addresses from",
             kWide ? "writable segment" : "segment");
    const uint32_t wantLength = kWide ? 3 : 2;
    for (uint32_t i = 0; i < image.nlocrel; ++i) {
        const uint64_t record = image.locreloff + uint64_t(i) * 8;
        const uint32_t first = image.file.u32(record);
        const uint32_t word = image.file.u32(record + 4);
        int64_t rAddress;
        uint32_t symbolnum, pcrel, length, external, type;
        if (!kWide && (first & 0x80000000u) != 0) { // scattered
            rAddress = first & 0xFFFFFF;
            type = (first >> 24) & 0xF;
            length = (first >> 28) & 3;
            pcrel = (first >> 30) & 1;
            external = 0;
            symbolnum = 1;
        } else {
            rAddress = int32_t(first);
            symbolnum = word & 0xFFFFFF;
            pcrel = (word >> 24) & 1;
            length = (word >> 25) & 3;
            external = (word >> 27) & 1;
            type = word >> 28;
        }
        if (external != 0 || pcrel != 0 || length != wantLength || type != kRelocUnsigned)
            fail("local relocation %u is not %s absolute pointer (extern %u, pcrel %u, length %u, type %u)", i,
                 kWide ? "an 8-byte" : "a 4-byte", external, pcrel, length, type);
        if (symbolnum == 0 || symbolnum > image.sectionCount)
            fail("local relocation %u names section %u of %u", i, symbolnum, image.sectionCount);
        const uint64_t address = base->vmaddr + uint64_t(rAddress);
        if (image.segmentHolding(address, kPointerSize) == nullptr)
            fail("local relocation %u at 0x%llx is not inside a mapped segment", i, (unsigned long long)address);
        storeWord(address + slide, loadWord(address + slide) + slide);
    }
}

// Checks that `width` bytes at `address` (unslid) lie inside `seg`.
void checkLocation(const LoadedImage& li, const Segment* seg, uint64_t address, uint64_t width, const char* stream) {
    if (seg == nullptr)
        fail("%s of %s writes before any segment is set", stream, li.label());
    if (isPageZero(*seg))
        fail("%s of %s writes at 0x%llx, in unmapped segment %s", stream, li.label(), (unsigned long long)address,
             seg->name.c_str());
    if (address < seg->vmaddr || address - seg->vmaddr > seg->vmsize || width > seg->vmsize - (address - seg->vmaddr))
        fail("%s of %s writes at 0x%llx, outside segment %s (0x%llx-0x%llx)", stream, li.label(),
             (unsigned long long)address, seg->name.c_str(), (unsigned long long)seg->vmaddr,
             (unsigned long long)(seg->vmaddr + seg->vmsize));
}

const Segment* segmentByIndex(const LoadedImage& li, uint8_t index, const char* stream) {
    if (index >= li.image.segments.size())
        fail("%s of %s names segment %u of %zu", stream, li.label(), index, li.image.segments.size());
    return &li.image.segments[index];
}

// Looks `name` up in an export trie; on success `info` is the stream of its
// export information.
bool trieLookup(const File& file, Stream trie, const std::string& name, Stream& info) {
    if (trie.size == 0)
        return false;
    StreamReader r(file, trie, "export trie");
    uint64_t node = 0;
    size_t matched = 0;
    // Every step visits a node, and a lookup visits no node twice unless the
    // trie loops.
    for (uint64_t steps = 0;; ++steps) {
        if (steps > trie.size)
            fail("export trie of %s loops", file.path.c_str());
        r.seek(node);
        const uint64_t terminal = r.uleb();
        if (matched == name.size() && terminal != 0) {
            info.offset = uint32_t(trie.offset + r.offset());
            r.skip(terminal);
            info.size = uint32_t(terminal);
            return true;
        }
        r.skip(terminal);
        const uint8_t children = r.byte();
        bool descend = false;
        for (uint8_t i = 0; i < children && !descend; ++i) {
            const std::string label = r.cstring();
            const uint64_t child = r.uleb();
            if (name.size() - matched >= label.size() && name.compare(matched, label.size(), label) == 0) {
                node = child;
                matched += label.size();
                descend = true;
            }
        }
        if (!descend)
            return false;
    }
}

} // namespace

struct Loader::WeakBind {
    LoadedImage* image;
    BindRecord record;
};

namespace {

// Interprets bind opcodes from `start` to the first DONE or the stream's
// end, calling `onSymbol` with every symbol name set and `onBind` with the
// state at every location bound.
template <class OnSymbol, class OnBind>
void walkBinds(const LoadedImage& li, Stream stream, uint64_t start, uint8_t initialType, const char* what,
               uint64_t& budget, OnSymbol onSymbol, OnBind onBind) {
    StreamReader r(li.image.file, stream, what);
    r.seek(start);
    BindRecord s;
    s.type = initialType;
    auto bindHere = [&]() {
        if (!s.haveName)
            fail("%s of %s binds before any symbol is set", what, li.label());
        if (budget-- == 0)
            fail("%s of %s binds more locations than the image has", what, li.label());
        onBind(s);
    };
    while (!r.atEnd()) {
        const uint8_t b = r.byte();
        const uint8_t imm = b & 0x0F;
        switch (b & 0xF0) {
        case 0x00: // BIND_OPCODE_DONE
            return;
        case 0x10: // BIND_OPCODE_SET_DYLIB_ORDINAL_IMM
            s.ordinal = imm;
            break;
        case 0x20: // BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB
            s.ordinal = int64_t(std::min<uint64_t>(r.uleb(), uint64_t(INT64_MAX)));
            break;
        case 0x30: // BIND_OPCODE_SET_DYLIB_SPECIAL_IMM
            s.ordinal = imm == 0 ? 0 : int64_t(int8_t(0xF0 | imm));
            break;
        case 0x40: // BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM
            s.flags = imm;
            s.name = r.cstring();
            s.haveName = true;
            onSymbol(s.name);
            break;
        case 0x50: // BIND_OPCODE_SET_TYPE_IMM
            s.type = imm;
            break;
        case 0x60: // BIND_OPCODE_SET_ADDEND_SLEB
            s.addend = r.sleb();
            break;
        case 0x70: // BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB
            s.segment = segmentByIndex(li, imm, what);
            s.address = s.segment->vmaddr + r.uleb();
            break;
        case 0x80: // BIND_OPCODE_ADD_ADDR_ULEB
            s.address += r.uleb();
            break;
        case 0x90: // BIND_OPCODE_DO_BIND
            bindHere();
            s.address += kPointerSize;
            break;
        case 0xA0: { // BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB
            bindHere();
            s.address += r.uleb() + kPointerSize;
            break;
        }
        case 0xB0: // BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED
            bindHere();
            s.address += uint64_t(imm) * kPointerSize + kPointerSize;
            break;
        case 0xC0: { // BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            const uint64_t count = r.uleb();
            const uint64_t skip = r.uleb();
            for (uint64_t i = 0; i < count; ++i) {
                bindHere();
                s.address += skip + kPointerSize;
            }
            break;
        }
        default:
            fail("%s of %s: unknown opcode 0x%02x at offset 0x%llx", what, li.label(), b,
                 (unsigned long long)(r.offset() - 1));
        }
    }
}

} // namespace

LoadedImage& Loader::add(std::unique_ptr<LoadedImage> image) {
    _images.push_back(std::move(image));
    return *_images.back();
}

LoadedImage* Loader::system() {
    if (_system == nullptr) {
        auto li = std::make_unique<LoadedImage>();
        li->installName = kSystemLibrary;
        li->system = true;
        li->initialized = true;
        _system = &add(std::move(li));
        _byInstallName[kSystemLibrary] = _system;
    }
    return _system;
}

LoadedImage& Loader::loadMain(const std::string& path, bool slideGiven, uint64_t slide) {
    gLoader = this;
    if (_dylibPaths.count(kSystemLibrary) != 0)
        fail("%s is the host's C library under this runner; it is not loaded from a file", kSystemLibrary);
    auto li = std::make_unique<LoadedImage>();
    li->image = parseImage(readFile(path), MH_EXECUTE);
    const Image& image = li->image;
    if (slideGiven && slide != 0 && !image.pie())
        fail("the image is not position independent (no MH_PIE), so it cannot slide");
    if (!image.pie())
        slide = 0;
    else if (!slideGiven)
        slide = chooseSlide(image);
    if (slide != 0)
        checkSlide(image, slide);
    li->slide = slide;
    mapSegments(image, slide);
    return add(std::move(li));
}

LoadedImage* Loader::loadDylib(const std::string& installName, const LoadedImage& client, bool weak) {
    if (installName == kSystemLibrary)
        return system();
    auto known = _byInstallName.find(installName);
    if (known != _byInstallName.end())
        return known->second;
    auto path = _dylibPaths.find(installName);
    if (path == _dylibPaths.end()) {
        if (weak)
            return nullptr;
        fail("%s needs dylib %s, which is not in the runner's dylib map", client.label(), installName.c_str());
    }
    auto li = std::make_unique<LoadedImage>();
    li->image = parseImage(readFile(path->second), MH_DYLIB);
    li->installName = installName;
    li->slide = chooseSlide(li->image);
    checkSlide(li->image, li->slide);
    mapSegments(li->image, li->slide);
    LoadedImage& loaded = add(std::move(li));
    _byInstallName[installName] = &loaded;
    return &loaded;
}

void Loader::link() {
    // Breadth first, in load-command order; the list grows as it is walked.
    for (size_t i = 0; i < _images.size(); ++i) {
        LoadedImage* li = _images[i].get();
        if (li->system)
            continue;
        for (const DylibCommand& dylib : li->image.dylibs)
            li->deps.push_back(loadDylib(dylib.installName, *li, dylib.weak()));
    }
    for (auto& li : _images)
        if (!li->system)
            rebase(*li);
    for (auto& li : _images)
        if (!li->system)
            bind(*li);
    weakBind();
    for (auto& li : _images)
        if (!li->system)
            protectSegments(li->image, li->slide);
    for (auto& li : _images)
        if (!li->system)
            registerFrames(*li);
}

namespace {

// Loads a host library into the global scope, so that the system library's
// names find it through dlsym(RTLD_DEFAULT, ...).
void* hostLibrary(const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr)
        fail("can't load the host's %s: %s", name, dlerror());
    return handle;
}

// The host's unwinder, which the host's C++ runtime throws through.
void* hostUnwinder() {
    static void* const handle = hostLibrary("libgcc_s.so.1");
    return handle;
}

// The C++ runtime names of the system library (the personality routine, the
// exception functions, operator new and delete, the type-info objects)
// resolve in the host's libstdc++ and libgcc_s.
void loadHostRuntime() {
    static const bool loaded = (hostLibrary("libstdc++.so.6"), hostUnwinder(), true);
    (void)loaded;
}

} // namespace

// The pointer encodings of call-frame records: the low four bits give the
// format, the next three how the value applies (0 absolute, 0x10 relative to
// the field), 0x80 that the value is the address of the real pointer.
namespace {

const uint8_t kEncodingOmit = 0xFF;
const uint8_t kEncodingPcrel = 0x10;

// The size of a fixed-size pointer format, 0 for the LEB128 forms; an
// unknown format fails.
unsigned pointerSize(uint8_t encoding, const char* image) {
    switch (encoding & 0x0F) {
    case 0x00: // absptr
    case 0x04: // udata8
    case 0x0C: // sdata8
        return 8;
    case 0x02: // udata2
    case 0x0A: // sdata2
        return 2;
    case 0x03: // udata4
    case 0x0B: // sdata4
        return 4;
    case 0x01: // uleb128
    case 0x09: // sleb128
        return 0;
    default:
        fail("__eh_frame of %s: pointer encoding 0x%02x has an unknown format", image, encoding);
    }
}

// A relocated copy of an image's __eh_frame followed by a zero length word.
// Each field that holds a pointer relative to itself is raised by the
// distance the copy lies below the section; any other pointer stays as it is.
class FrameCopy {
public:
    FrameCopy(const LoadedImage& li, uint8_t* copy, uint64_t copyAddress)
        : _li(li), _copy(copy),
          _delta(li.image.ehFrame.address + li.slide - copyAddress),
          _r(li.image.file, {uint32_t(li.image.ehFrame.offset), uint32_t(li.image.ehFrame.size)}, "__eh_frame") {}

    void run() {
        const uint64_t size = _li.image.ehFrame.size;
        std::memcpy(_copy, &_li.image.file.bytes[_li.image.ehFrame.offset], size);
        std::memset(_copy + size, 0, 4);
        while (!_r.atEnd()) {
            const uint64_t start = _r.offset();
            const uint64_t length = u32();
            if (length == 0 || length == 0xFFFFFFFFu || length > size - _r.offset())
                fail("__eh_frame of %s: the record at offset 0x%llx does not fit the section", _li.label(),
                     (unsigned long long)start);
            const uint64_t end = _r.offset() + length;
            const uint64_t idField = _r.offset();
            const uint32_t id = u32();
            if (id == 0) {
                cie(start);
            } else {
                if (id > idField)
                    fail("__eh_frame of %s: the FDE at offset 0x%llx points before the section", _li.label(),
                         (unsigned long long)start);
                fde(cieAt(idField - id));
            }
            if (_r.offset() > end)
                fail("__eh_frame of %s: the record at offset 0x%llx is longer than its length", _li.label(),
                     (unsigned long long)start);
            if (end == size)
                break;
            _r.seek(end);
        }
    }

private:
    struct Cie {
        uint8_t fdeEncoding = 0;
        uint8_t lsdaEncoding = kEncodingOmit;
        bool augmentationData = false;
    };

    uint32_t u32() {
        uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i)
            v |= uint32_t(_r.byte()) << (8 * i);
        return v;
    }

    // Reads a pointer of `encoding` and relocates it in the copy; a zero
    // value means "none" to the unwinder and stays zero.
    void pointer(uint8_t encoding) {
        const uint64_t at = _r.offset();
        const unsigned size = pointerSize(encoding, _li.label());
        if (size == 0) {
            if ((encoding & 0x70) == kEncodingPcrel)
                fail("__eh_frame of %s: a relative LEB128 pointer at offset 0x%llx cannot be moved", _li.label(),
                     (unsigned long long)at);
            (encoding & 0x0F) == 0x01 ? (void)_r.uleb() : (void)_r.sleb();
            return;
        }
        uint64_t raw = 0;
        for (unsigned i = 0; i < size; ++i)
            raw |= uint64_t(_r.byte()) << (8 * i);
        const uint8_t application = encoding & 0x70;
        if (application == 0 || raw == 0)
            return;
        if (application != kEncodingPcrel)
            fail("__eh_frame of %s: pointer encoding 0x%02x at offset 0x%llx is not one this runner moves",
                 _li.label(), encoding, (unsigned long long)at);
        const bool isSigned = (encoding & 0x08) != 0;
        const unsigned bits = 8 * size;
        // The value as the unwinder reads it, then moved.
        int64_t value = int64_t(raw);
        if (isSigned && bits < 64 && (raw >> (bits - 1)) != 0)
            value = int64_t(raw | (~uint64_t(0) << bits));
        const int64_t moved = int64_t(uint64_t(value) + _delta);
        const bool fits = bits == 64 || (isSigned ? moved >= -(int64_t(1) << (bits - 1)) &&
                                                        moved < (int64_t(1) << (bits - 1))
                                                  : moved >= 0 && moved < (int64_t(1) << bits));
        if (!fits)
            fail("__eh_frame of %s: the relative pointer at offset 0x%llx does not reach its target from the copy",
                 _li.label(), (unsigned long long)at);
        for (unsigned i = 0; i < size; ++i)
            _copy[at + i] = uint8_t(uint64_t(moved) >> (8 * i));
    }

    void cie(uint64_t start) {
        Cie c;
        const uint8_t version = _r.byte();
        if (version != 1 && version != 3)
            fail("__eh_frame of %s: the CIE at offset 0x%llx has version %u", _li.label(), (unsigned long long)start,
                 version);
        const std::string augmentation = _r.cstring();
        (void)_r.uleb(); // code alignment
        (void)_r.sleb(); // data alignment
        if (version == 1) // return-address register
            (void)_r.byte();
        else
            (void)_r.uleb();
        if (!augmentation.empty()) {
            if (augmentation[0] != 'z')
                fail("__eh_frame of %s: the CIE at offset 0x%llx has augmentation \"%s\"", _li.label(),
                     (unsigned long long)start, augmentation.c_str());
            c.augmentationData = true;
            (void)_r.uleb();
            for (size_t i = 1; i < augmentation.size(); ++i) {
                const char a = augmentation[i];
                if (a == 'P') {
                    const uint8_t encoding = _r.byte();
                    pointer(encoding);
                } else if (a == 'L') {
                    c.lsdaEncoding = _r.byte();
                } else if (a == 'R') {
                    c.fdeEncoding = _r.byte();
                } else if (a != 'S') {
                    fail("__eh_frame of %s: the CIE at offset 0x%llx has augmentation \"%s\"", _li.label(),
                         (unsigned long long)start, augmentation.c_str());
                }
            }
        }
        _cies[start] = c;
    }

    // The CIE at `offset`, read first if no FDE named it before.
    Cie cieAt(uint64_t offset) {
        auto it = _cies.find(offset);
        if (it != _cies.end())
            return it->second;
        const uint64_t resume = _r.offset();
        _r.seek(offset);
        const uint64_t length = u32();
        if (length == 0 || length > _li.image.ehFrame.size - _r.offset() || u32() != 0)
            fail("__eh_frame of %s: an FDE points at offset 0x%llx, which holds no CIE", _li.label(),
                 (unsigned long long)offset);
        cie(offset);
        _r.seek(resume);
        return _cies[offset];
    }

    void fde(const Cie& c) {
        pointer(c.fdeEncoding);        // initial location
        pointer(c.fdeEncoding & 0x0F); // address range: the format only
        if (!c.augmentationData)
            return;
        const uint64_t length = _r.uleb();
        const uint64_t data = _r.offset();
        if (c.lsdaEncoding != kEncodingOmit)
            pointer(c.lsdaEncoding);
        if (_r.offset() - data > length)
            fail("__eh_frame of %s: augmentation data at offset 0x%llx is longer than its length", _li.label(),
                 (unsigned long long)data);
    }

    const LoadedImage& _li;
    uint8_t* _copy;
    uint64_t _delta;
    StreamReader _r;
    std::map<uint64_t, Cie> _cies;
};

// Room for `size` bytes within 2 GiB of [low, high): the pages after the
// image first, then those before it.
uint8_t* mapNear(uint64_t low, uint64_t high, uint64_t size) {
    const uint64_t length = pageRoundUp(size);
    const uint64_t kReach = uint64_t(1) << 30;
    for (uint64_t step = 0; step < kReach; step += 16 * kPageSize) {
        for (uint64_t want : {pageRoundUp(high) + step, (low & ~(kPageSize - 1)) - length - step}) {
            if (want > (uint64_t(1) << 47) || want < kPageSize * 16)
                continue;
            void* got = mmap(pointerAt(want), length, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (got == pointerAt(want))
                return static_cast<uint8_t*>(got);
            if (got != MAP_FAILED)
                munmap(got, length);
        }
    }
    fail("can't find room for a copy of __eh_frame within 1 GiB of its image");
}

} // namespace

// Hands the image's __eh_frame to the host unwinder. The unwinder walks the
// records until a zero length word, which a Mach-O __eh_frame does not hold
// (the section may end exactly where its segment does), so the runner
// registers a copy followed by a zero word. The copy lies near the image,
// and every pointer that counts from its own field (the FDEs' function
// starts, the CIEs' personality pointers, the LSDA pointers) is raised by
// the distance between section and copy, so it reaches the same target.
//
// Only the x86_64 runner does this. The host's i386 unwinder numbers the
// stack and frame pointer registers the other way round from i386 Mach-O
// call-frame records, and the host's ARM unwinder reads its own exception
// tables, not __eh_frame: so 32-bit images run, but their C++ exceptions do
// not unwind through them.
void Loader::registerFrames(const LoadedImage& li) {
    const uint64_t size = li.image.ehFrame.size;
    if (size == 0 || !kWide)
        return;
    if (li.image.ehFrame.offset + size > UINT32_MAX)
        fail("__eh_frame of %s lies beyond the first 4 GiB of its file", li.label());
    uint64_t low, high;
    mappedSpan(li.image, low, high);
    uint8_t* copy = mapNear(low + li.slide, high + li.slide, size + 4);
    FrameCopy(li, copy, addressOf(copy)).run();
    if (mprotect(copy, pageRoundUp(size + 4), PROT_READ) != 0)
        fail("can't protect the copy of __eh_frame: %s", std::strerror(errno));
    using RegisterFrame = void (*)(const void*);
    auto registerFrame = reinterpret_cast<RegisterFrame>(dlsym(hostUnwinder(), "__register_frame"));
    if (registerFrame == nullptr)
        fail("the host's unwinder has no __register_frame");
    registerFrame(copy);
}

void Loader::rebase(LoadedImage& li) {
    const Image& image = li.image;
    if (!image.info.present) {
        if (li.slide != 0)
            applyLocalRelocations(image, li.slide);
        return;
    }
    const char* what = "rebase stream";
    StreamReader r(image.file, image.info.rebase, what);
    uint64_t budget = writeBudget(image);
    uint8_t type = 0;
    const Segment* seg = nullptr;
    uint64_t address = 0;
    auto rebaseHere = [&]() {
        if (budget-- == 0)
            fail("%s of %s rebases more locations than the image has", what, li.label());
        if (type == REBASE_TYPE_POINTER) {
            checkLocation(li, seg, address, kPointerSize, what);
            storeWord(address + li.slide, loadWord(address + li.slide) + li.slide);
        } else if (type == REBASE_TYPE_TEXT_ABSOLUTE32) {
            checkLocation(li, seg, address, 4, what);
            uint32_t value;
            std::memcpy(&value, pointerAt(address + li.slide), 4);
            const uint64_t moved = uint64_t(value) + li.slide;
            if (moved > UINT32_MAX)
                fail("%s of %s: the 32-bit address at 0x%llx does not fit 32 bits once slid", what, li.label(),
                     (unsigned long long)address);
            value = uint32_t(moved);
            std::memcpy(pointerAt(address + li.slide), &value, 4);
        } else {
            fail("%s of %s: rebase type %u at 0x%llx is not one this runner applies", what, li.label(), type,
                 (unsigned long long)address);
        }
        address += kPointerSize;
    };
    while (!r.atEnd()) {
        const uint8_t b = r.byte();
        const uint8_t imm = b & 0x0F;
        switch (b & 0xF0) {
        case 0x00: // REBASE_OPCODE_DONE
            return;
        case 0x10: // REBASE_OPCODE_SET_TYPE_IMM
            type = imm;
            break;
        case 0x20: // REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB
            seg = segmentByIndex(li, imm, what);
            address = seg->vmaddr + r.uleb();
            break;
        case 0x30: // REBASE_OPCODE_ADD_ADDR_ULEB
            address += r.uleb();
            break;
        case 0x40: // REBASE_OPCODE_ADD_ADDR_IMM_SCALED
            address += uint64_t(imm) * kPointerSize;
            break;
        case 0x50: // REBASE_OPCODE_DO_REBASE_IMM_TIMES
            for (uint8_t i = 0; i < imm; ++i)
                rebaseHere();
            break;
        case 0x60: { // REBASE_OPCODE_DO_REBASE_ULEB_TIMES
            const uint64_t count = r.uleb();
            for (uint64_t i = 0; i < count; ++i)
                rebaseHere();
            break;
        }
        case 0x70: // REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB
            rebaseHere();
            address += r.uleb();
            break;
        case 0x80: { // REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
            const uint64_t count = r.uleb();
            const uint64_t skip = r.uleb();
            for (uint64_t i = 0; i < count; ++i) {
                rebaseHere();
                address += skip;
            }
            break;
        }
        default:
            fail("%s of %s: unknown opcode 0x%02x at offset 0x%llx", what, li.label(), b,
                 (unsigned long long)(r.offset() - 1));
        }
    }
}

Loader::Symbol Loader::findHostSymbol(const std::string& name) {
    Symbol symbol;
    if (name == "vorn_stub_binder") {
        symbol.found = true;
        symbol.address = addressOf(reinterpret_cast<const void*>(&karunner_lazy_trampoline));
    } else if (const void* helper = runtimeHelper(name)) {
        symbol.found = true;
        symbol.address = addressOf(helper);
    } else if (name.size() > 1 && name[0] == '_') {
        loadHostRuntime();
        if (void* p = dlsym(RTLD_DEFAULT, name.c_str() + 1)) {
            symbol.found = true;
            symbol.address = addressOf(p);
        }
    }
    return symbol;
}

Loader::Symbol Loader::findExport(const LoadedImage& li, const std::string& name, unsigned depth) const {
    if (depth > kMaxReexportDepth)
        fail("re-exports of %s nest deeper than %u dylibs (a cycle?)", name.c_str(), kMaxReexportDepth);
    if (li.system)
        return findHostSymbol(name);
    Symbol symbol;
    Stream info;
    if (trieLookup(li.image.file, li.image.info.exports, name, info)) {
        StreamReader r(li.image.file, info, "export information");
        const uint64_t flags = r.uleb();
        const uint64_t kind = flags & EXPORT_SYMBOL_FLAGS_KIND_MASK;
        if (kind == EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL)
            fail("%s exports %s as a thread-local variable, which this runner does not bind", li.label(),
                 name.c_str());
        if (kind != EXPORT_SYMBOL_FLAGS_KIND_REGULAR)
            fail("%s exports %s with unknown kind %llu", li.label(), name.c_str(), (unsigned long long)kind);
        if (flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            const uint64_t ordinal = r.uleb();
            const std::string importName = r.cstring();
            if (ordinal == 0 || ordinal > li.deps.size())
                fail("%s re-exports %s from library ordinal %llu, but loads %zu dylibs", li.label(), name.c_str(),
                     (unsigned long long)ordinal, li.deps.size());
            const LoadedImage* from = li.deps[ordinal - 1];
            if (from == nullptr)
                return symbol; // an absent weak dylib
            return findExport(*from, importName.empty() ? name : importName, depth + 1);
        }
        // The address; for a stub-and-resolver export the stub's, followed by
        // the resolver's. Imports bind to the stub, which calls the resolver
        // through the exporting image's own helper on first use.
        const uint64_t address = r.uleb();
        if (flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
            (void)r.uleb();
        symbol.found = true;
        symbol.weakDefinition = (flags & EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION) != 0;
        symbol.address = li.image.base() + li.slide + address;
        return symbol;
    }
    // Whole dylibs re-exported by this one answer for it.
    for (size_t i = 0; i < li.deps.size(); ++i)
        if (li.image.dylibs[i].reexported() && li.deps[i] != nullptr) {
            symbol = findExport(*li.deps[i], name, depth + 1);
            if (symbol.found)
                return symbol;
        }
    return symbol;
}

uint64_t Loader::resolve(const LoadedImage& li, const BindRecord& record) const {
    const LoadedImage* from = nullptr;
    Symbol symbol;
    if (record.ordinal > 0) {
        if (uint64_t(record.ordinal) > li.deps.size())
            fail("%s binds %s from library ordinal %lld, but loads %zu dylibs", li.label(), record.name.c_str(),
                 (long long)record.ordinal, li.deps.size());
        from = li.deps[size_t(record.ordinal - 1)];
        if (from == nullptr)
            return 0; // an absent weak dylib binds its imports to 0
        symbol = findExport(*from, record.name, 0);
    } else if (record.ordinal == 0) { // this image
        from = &li;
        symbol = findExport(li, record.name, 0);
    } else if (record.ordinal == -1) { // the main executable
        from = _images.front().get();
        symbol = findExport(*from, record.name, 0);
    } else if (record.ordinal == -2) { // flat: every image in load order, then the system library
        for (const auto& image : _images) {
            if (image->system)
                continue;
            symbol = findExport(*image, record.name, 0);
            if (symbol.found)
                break;
        }
        if (!symbol.found)
            symbol = findHostSymbol(record.name);
    } else {
        fail("%s binds %s from special library ordinal %lld, which is not one of 0, -1, -2", li.label(),
             record.name.c_str(), (long long)record.ordinal);
    }
    if (symbol.found)
        return symbol.address;
    if (record.flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT)
        return 0;
    fail("%s binds %s, which %s does not export", li.label(), record.name.c_str(),
         from != nullptr ? from->label() : "no loaded image (flat lookup)");
}

void Loader::store(const LoadedImage& li, const BindRecord& record, uint64_t value, const char* stream) const {
    const uint64_t target = value + uint64_t(record.addend);
    void* place = pointerAt(record.address + li.slide);
    switch (record.type) {
    case BIND_TYPE_POINTER:
        checkLocation(li, record.segment, record.address, kPointerSize, stream);
        if (!kWide && target > UINT32_MAX && target < ~uint64_t(0) - UINT32_MAX)
            fail("%s of %s: %s at 0x%llx does not fit a 32-bit pointer", stream, li.label(), record.name.c_str(),
                 (unsigned long long)target);
        storeWord(record.address + li.slide, target);
        return;
    case BIND_TYPE_TEXT_ABSOLUTE32: {
        checkLocation(li, record.segment, record.address, 4, stream);
        if (target > UINT32_MAX)
            fail("%s of %s: %s at 0x%llx does not fit a 32-bit absolute address", stream, li.label(),
                 record.name.c_str(), (unsigned long long)target);
        const uint32_t word = uint32_t(target);
        std::memcpy(place, &word, 4);
        return;
    }
    case BIND_TYPE_TEXT_PCREL32: {
        checkLocation(li, record.segment, record.address, 4, stream);
        const int64_t delta = int64_t(target - (record.address + li.slide + 4));
        if (delta < INT32_MIN || delta > INT32_MAX)
            fail("%s of %s: %s is out of 32-bit pc-relative range of 0x%llx", stream, li.label(),
                 record.name.c_str(), (unsigned long long)(record.address + li.slide));
        const int32_t word = int32_t(delta);
        std::memcpy(place, &word, 4);
        return;
    }
    default:
        fail("%s of %s: bind type %u for %s is not one this runner applies", stream, li.label(), record.type,
             record.name.c_str());
    }
}

void Loader::bind(LoadedImage& li) {
    if (!li.image.info.present || li.image.info.bind.size == 0)
        return;
    uint64_t budget = writeBudget(li.image);
    walkBinds(
        li, li.image.info.bind, 0, 0, "bind stream", budget, [](const std::string&) {},
        [&](const BindRecord& record) { store(li, record, resolve(li, record), "bind stream"); });
}

// Weak definitions coalesce across images: every location of a weak-bind
// stream takes the first non-weak definition of its name, in load order,
// among the images whose weak-bind streams name it, else the first weak one;
// a name that none of them exports keeps the image's own value.
void Loader::weakBind() {
    std::vector<std::string> names; // first-seen order
    std::map<std::string, std::vector<LoadedImage*>> definers;
    std::map<std::string, std::vector<WeakBind>> binds;
    for (auto& owner : _images) {
        LoadedImage* li = owner.get();
        if (li->system || !li->image.info.present || li->image.info.weakBind.size == 0)
            continue;
        uint64_t budget = writeBudget(li->image);
        walkBinds(
            *li, li->image.info.weakBind, 0, 0, "weak-bind stream", budget,
            [&](const std::string& name) {
                auto& list = definers[name];
                if (list.empty())
                    names.push_back(name);
                if (std::find(list.begin(), list.end(), li) == list.end())
                    list.push_back(li);
            },
            [&](const BindRecord& record) { binds[record.name].push_back(WeakBind{li, record}); });
    }
    for (const std::string& name : names) {
        Symbol chosen;
        for (LoadedImage* li : definers[name]) {
            const Symbol symbol = findExport(*li, name, 0);
            if (!symbol.found)
                continue;
            if (!chosen.found || (chosen.weakDefinition && !symbol.weakDefinition))
                chosen = symbol;
            if (!chosen.weakDefinition)
                break;
        }
        if (!chosen.found)
            continue;
        for (const WeakBind& wb : binds[name])
            store(*wb.image, wb.record, chosen.address, "weak-bind stream");
    }
}

uint64_t Loader::bindLazy(uint64_t imageCache, uint64_t offset) {
    LoadedImage* li = nullptr;
    for (auto& image : _images)
        if (!image->system && image->image.segmentHolding(imageCache - image->slide, kPointerSize) != nullptr)
            li = image.get();
    if (li == nullptr)
        fail("lazy binding: the image-cache address 0x%llx lies in no loaded image", (unsigned long long)imageCache);
    const Stream lazy = li->image.info.lazyBind;
    if (!li->image.info.present || offset >= lazy.size)
        fail("lazy binding: offset 0x%llx lies outside the %u-byte lazy-bind stream of %s",
             (unsigned long long)offset, lazy.size, li->label());
    uint64_t budget = writeBudget(li->image);
    uint64_t target = 0;
    bool bound = false;
    walkBinds(
        *li, lazy, offset, BIND_TYPE_POINTER, "lazy-bind stream", budget, [](const std::string&) {},
        [&](const BindRecord& record) {
            if (record.segment != nullptr && (record.segment->initprot & PROT_WRITE) == 0)
                fail("lazy-bind stream of %s binds %s in read-only segment %s", li->label(), record.name.c_str(),
                     record.segment->name.c_str());
            const uint64_t value = resolve(*li, record);
            store(*li, record, value, "lazy-bind stream");
            target = value + uint64_t(record.addend);
            bound = true;
        });
    if (!bound)
        fail("lazy binding: the record at offset 0x%llx of %s binds nothing", (unsigned long long)offset, li->label());
    return target;
}

void Loader::initialize(LoadedImage& li, uint64_t argc, uint64_t argv, uint64_t envp, uint64_t info) {
    if (li.initialized)
        return;
    li.initialized = true; // before the dependencies, so that a cycle ends
    for (LoadedImage* dep : li.deps)
        if (dep != nullptr)
            initialize(*dep, argc, argv, envp, info);
    // Each argument takes one register (or stack word) of the image's width.
    using Initializer = void (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    auto call = [&](uint64_t function) {
        reinterpret_cast<Initializer>(pointerAt(function))(uintptr_t(argc), uintptr_t(argv), uintptr_t(envp),
                                                           uintptr_t(info));
    };
    if (li.image.hasRoutines)
        call(li.image.initAddress + li.slide);
    for (const InitializerSection& section : li.image.initializers)
        for (uint64_t at = 0; at < section.size; at += kPointerSize) {
            const uint64_t function = loadWord(section.address + li.slide + at);
            bool code = false;
            for (const auto& image : _images)
                if (!image->system && image->image.inExecutableSegment((function & ~uint64_t(kArmThumbBit)) - image->slide))
                    code = true;
            if (!code)
                fail("%s: initializer pointer at 0x%llx holds 0x%llx, which is not code of a loaded image",
                     li.label(), (unsigned long long)(section.address + at), (unsigned long long)function);
            call(function);
        }
}

void Loader::runInitializers(uint64_t argc, uint64_t argv, uint64_t envp, uint64_t info) {
    initialize(*_images.front(), argc, argv, envp, info);
}

} // namespace karunner

extern "C" uintptr_t karunner_bind_lazy(uintptr_t imageCache, uintptr_t offset) {
    if (karunner::gLoader == nullptr)
        karunner::fail("lazy binding before any image was loaded");
    return uintptr_t(karunner::gLoader->bindLazy(imageCache, offset));
}
