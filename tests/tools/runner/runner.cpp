// karunner [--slide=N] [--dylib INSTALL-NAME=PATH]... IMAGE [ARG...] : runs
// a linked Mach-O executable on this machine, for tests. karunner --machine
// prints the machine that uname reports to the runner (and so to the images
// it runs), as "x86_64" or, under qemu-i386, "i686". The runner takes
// images of the architecture it is built for: karunner x86_64 ones,
// karunner32 (built with gcc -m32) i386 ones, and karunner-arm (built with
// the ARM cross compiler, run under qemu-arm) armv7 ones, ARM and Thumb.
//
// Test tooling only. The runner maps every segment of the image (never over
// anything already mapped, the runner itself included), loads the dylibs it
// names, builds a process stack holding argc, argv, envp and a
// program-information vector, runs the initializers and enters the image:
//   - LC_UNIXTHREAD: the stack pointer points at argc and execution starts at
//     the saved program counter with every other register zero (the image's
//     own start code runs); an ARM state with the Thumb bit of its cpsr set
//     starts in Thumb state;
//   - LC_MAIN: the entry (the __TEXT segment's address + entryoff) is called as
//     main(argc, argv, envp, info), and the process exits through the C
//     library's exit with its result, so that buffered output is written.
//     The 32-bit runners call it on their own stack.
//
// Options (before IMAGE):
//   --slide=N   a position-independent main executable (MH_PIE) is mapped N
//               bytes above its preferred address (a multiple of the page
//               size; negative moves it down); by default it goes wherever
//               the kernel finds room. Other images run at their preferred
//               address, and a non-zero N refuses them.
//   --dylib INSTALL-NAME=PATH (or --dylib=INSTALL-NAME=PATH)
//               the file of the dylib an image loads by INSTALL-NAME. Dylibs
//               go wherever the kernel finds room. A weak dylib
//               (LC_LOAD_WEAK_DYLIB) absent from the map binds its imports
//               to 0; any other absent dylib is a runner failure.
// "/usr/lib/libBasal.B.dylib" is never mapped: its imports bind to the host's
// C library by name with one leading underscore dropped (what that library
// lacks comes from the runner, see helpers.h), and its "vorn_stub_binder" to
// the runner's lazy-binding trampoline (see loader.h).
//
// Images with compressed loader information are slid by their rebase streams
// and bound by their bind and weak-bind streams; lazy pointers bind on first
// use. Images without it are slid through their local relocation table.
//
// Failures of the runner itself print "karunner: <text>" and exit with 126,
// a status the test programs do not use.
#include <sys/mman.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arch.h"
#include "image.h"
#include "loader.h"

extern char** environ;

using namespace karunner;

namespace {

// One word of the process stack: the image's pointer size.
using Word = uintptr_t;

// Lays out, below `top`, the strings and then argc, argv, envp and info; the
// result (16-byte aligned) points at argc.
Word* buildStack(uint8_t* bottom, uint8_t* top, const std::vector<const char*>& args,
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
    uintptr_t sp = (reinterpret_cast<uintptr_t>(p) - words * sizeof(Word)) & ~uintptr_t(15);
    if (sp < reinterpret_cast<uintptr_t>(bottom) + 4096)
        fail("arguments and environment do not fit the stack");
    Word* w = reinterpret_cast<Word*>(sp);
    size_t i = 0;
    w[i++] = a.size();
    for (const char* s : a)
        w[i++] = reinterpret_cast<Word>(s);
    w[i++] = 0;
    for (const char* s : e)
        w[i++] = reinterpret_cast<Word>(s);
    w[i++] = 0;
    for (const char* s : x)
        w[i++] = reinterpret_cast<Word>(s);
    w[i++] = 0;
    return w;
}

#if defined(__x86_64__)
[[noreturn]] void enterThread(Word* sp, uint64_t rip) {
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
#elif defined(__i386__)
[[noreturn]] void enterThread(Word* sp, uint64_t eip) {
    // The target goes on the new stack below argc, and ret takes it.
    sp[-1] = Word(eip);
    asm volatile("lea -4(%0), %%esp\n\t"
                 "xor %%eax, %%eax\n\t"
                 "xor %%ebx, %%ebx\n\t"
                 "xor %%ecx, %%ecx\n\t"
                 "xor %%edx, %%edx\n\t"
                 "xor %%esi, %%esi\n\t"
                 "xor %%edi, %%edi\n\t"
                 "xor %%ebp, %%ebp\n\t"
                 "ret\n\t"
                 :
                 : "a"(sp)
                 : "memory");
    __builtin_unreachable();
}
#else
[[noreturn]] void enterThread(Word* sp, uint64_t pc) {
    register Word target asm("ip") = Word(pc);
    register Word stack asm("r0") = reinterpret_cast<Word>(sp);
    asm volatile("mov sp, r0\n\t"
                 "mov r0, #0\n\t"
                 "mov r1, #0\n\t"
                 "mov r2, #0\n\t"
                 "mov r3, #0\n\t"
                 "mov r4, #0\n\t"
                 "mov r5, #0\n\t"
                 "mov r6, #0\n\t"
                 "mov r7, #0\n\t"
                 "mov r8, #0\n\t"
                 "mov r9, #0\n\t"
                 "mov r10, #0\n\t"
                 "mov r11, #0\n\t"
                 "mov lr, #0\n\t"
                 "bx ip\n\t"
                 :
                 : "r"(stack), "r"(target)
                 : "memory");
    __builtin_unreachable();
}
#endif

struct StackVectors {
    Word argc, argv, envp, info;
};

// The argument, environment and information vectors of a stack that
// buildStack made.
StackVectors stackVectors(Word* sp) {
    StackVectors v;
    v.argc = sp[0];
    v.argv = reinterpret_cast<Word>(sp + 1);
    v.envp = v.argv + (v.argc + 1) * sizeof(Word);
    Word* e = reinterpret_cast<Word*>(v.envp);
    while (*e != 0)
        ++e;
    v.info = reinterpret_cast<Word>(e + 1);
    return v;
}

[[noreturn]] void finishProgram(int status) {
    std::exit(status);
}

#if defined(__x86_64__)
[[noreturn]] void callMain(Word* sp, uint64_t entry, const StackVectors& v) {
    // sp is 16-byte aligned, so after the call pushes its return address
    // main starts with the alignment every function expects; the result goes
    // to the C library's exit (through r12, which main preserves).
    register uint64_t r11 asm("r11") = entry;
    register uint64_t r12 asm("r12") = reinterpret_cast<uint64_t>(&finishProgram);
    asm volatile("mov %0, %%rsp\n\t"
                 "xor %%ebp, %%ebp\n\t"
                 "call *%%r11\n\t"
                 "mov %%eax, %%edi\n\t"
                 "call *%%r12\n\t"
                 "ud2\n\t"
                 :
                 : "r"(sp), "r"(r11), "r"(r12), "D"(v.argc), "S"(v.argv), "d"(v.envp), "c"(v.info)
                 : "memory");
    __builtin_unreachable();
}
#else
[[noreturn]] void callMain(Word*, uint64_t entry, const StackVectors& v) {
    // The image's main takes four words as any C function of its width
    // does (an ARM entry with its low bit set is Thumb code).
    using Main = int (*)(Word, Word, Word, Word);
    finishProgram(reinterpret_cast<Main>(pointerAt(entry))(v.argc, v.argv, v.envp, v.info));
}
#endif

const Segment* writableSegmentHolding(const std::vector<Segment>& segments, uint64_t address) {
    for (const Segment& seg : segments)
        if (!isPageZero(seg) && (seg.initprot & PROT_WRITE) && address > seg.vmaddr &&
            address - seg.vmaddr <= seg.vmsize)
            return &seg;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--machine") == 0) {
        struct utsname name;
        if (uname(&name) != 0)
            fail("uname: %s", std::strerror(errno));
        std::printf("%s\n", name.machine);
        return 0;
    }
    int first = 1;
    bool slideGiven = false;
    uint64_t slide = 0;
    std::map<std::string, std::string> dylibs;
    while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
        const char* arg = argv[first];
        if (std::strncmp(arg, "--slide=", 8) == 0) {
            char* end = nullptr;
            errno = 0;
            slide = std::strtoull(arg + 8, &end, 0);
            if (errno != 0 || end == arg + 8 || *end != '\0')
                fail("bad slide in %s", arg);
            slideGiven = true;
        } else if (std::strcmp(arg, "--dylib") == 0 || std::strncmp(arg, "--dylib=", 8) == 0) {
            const char* mapping = arg[7] == '=' ? arg + 8 : (++first < argc ? argv[first] : nullptr);
            if (mapping == nullptr)
                fail("--dylib needs INSTALL-NAME=PATH");
            const char* eq = std::strchr(mapping, '=');
            if (eq == nullptr || eq == mapping || eq[1] == '\0')
                fail("bad dylib mapping %s: expected INSTALL-NAME=PATH", mapping);
            if (!dylibs.emplace(std::string(mapping, eq), std::string(eq + 1)).second)
                fail("dylib %s is mapped twice", std::string(mapping, eq).c_str());
        } else {
            fail("unknown option %s", arg);
        }
        ++first;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: karunner [--slide=N] [--dylib INSTALL-NAME=PATH]... IMAGE [ARG...]\n"
                             "       karunner --machine\n");
        return kRunnerFailure;
    }
    const char* path = argv[first];
    Loader loader(dylibs);
    const LoadedImage& main = loader.loadMain(path, slideGiven, slide);
    const Image& image = main.image;

    uint64_t target;
    if (image.entry.main) {
        bool haveText = false;
        for (const Segment& seg : image.segments)
            if (seg.name == "__TEXT") {
                target = seg.vmaddr + image.entry.entryoff;
                haveText = true;
            }
        if (!haveText)
            fail("LC_MAIN without a __TEXT segment");
    } else {
        target = image.entry.pc;
        if (image.entry.thumb)
            target |= kArmThumbBit;
    }
    if (!image.inExecutableSegment(target & ~kArmThumbBit))
        fail("entry address 0x%llx is not inside an executable segment", (unsigned long long)target);
    loader.link();
    target += main.slide;

    std::vector<const char*> args(argv + first, argv + argc);
    std::vector<const char*> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        env.push_back(*e);
    std::string execPath = std::string("executable_path=") + path;
    std::vector<const char*> info{execPath.c_str()};

    uint8_t* stackBottom;
    uint8_t* stackTop;
    if (image.entry.thread && image.entry.sp != 0) {
        // A custom stack: the image reserves it as a writable segment.
        const Segment* seg = writableSegmentHolding(image.segments, image.entry.sp);
        if (seg == nullptr)
            fail("initial stack pointer 0x%llx is not inside a writable segment",
                 (unsigned long long)image.entry.sp);
        stackBottom = static_cast<uint8_t*>(pointerAt(seg->vmaddr + main.slide));
        stackTop = static_cast<uint8_t*>(pointerAt(image.entry.sp + main.slide));
    } else {
        uint64_t size = 8 << 20;
        if (image.entry.main && image.entry.stacksize > size)
            size = pageRoundUp(image.entry.stacksize);
        void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED)
            fail("can't allocate a stack of %llu bytes", (unsigned long long)size);
        stackBottom = static_cast<uint8_t*>(stack);
        stackTop = stackBottom + size;
    }
    Word* sp = buildStack(stackBottom, stackTop, args, env, info);
    const StackVectors vectors = stackVectors(sp);
    loader.runInitializers(vectors.argc, vectors.argv, vectors.envp, vectors.info);

    std::fflush(nullptr);
    if (image.entry.main)
        callMain(sp, target, vectors);
    enterThread(sp, target);
}
