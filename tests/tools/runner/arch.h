// The architecture of the images a runner takes: the one it is built for.
// The same sources build the x86_64 runner (karunner), the i386 one
// (gcc -m32: karunner32) and the armv7 one (the ARM cross compiler, run
// under qemu-arm: karunner-arm); only these constants, the thread states,
// the entry code and the lazy-binding trampolines differ between them.
#ifndef KARUNNER_ARCH_H
#define KARUNNER_ARCH_H

#include <cstdint>

namespace karunner {

#if defined(__x86_64__)
const char* const kArchName = "x86_64";
const uint32_t kMagic = 0xfeedfacf;       // MH_MAGIC_64
const uint32_t kCpuType = 0x01000007;     // CPU_TYPE_X86_64
const uint32_t kHeaderSize = 32;
const uint32_t kSegmentCommand = 0x19;    // LC_SEGMENT_64
const uint32_t kRoutinesCommand = 0x1A;   // LC_ROUTINES_64
const uint32_t kOtherRoutinesCommand = 0x11;
#elif defined(__i386__) || defined(__arm__)
#if defined(__i386__)
const char* const kArchName = "i386";
const uint32_t kCpuType = 7;              // CPU_TYPE_I386
#else
const char* const kArchName = "armv7";
const uint32_t kCpuType = 12;             // CPU_TYPE_ARM
#endif
const uint32_t kMagic = 0xfeedface;       // MH_MAGIC
const uint32_t kHeaderSize = 28;
const uint32_t kSegmentCommand = 0x1;     // LC_SEGMENT
const uint32_t kRoutinesCommand = 0x11;   // LC_ROUTINES
const uint32_t kOtherRoutinesCommand = 0x1A;
#else
#error "the test runner is built for x86_64, i386 or 32-bit ARM"
#endif

// The size of an image pointer, which is the runner's own pointer size.
const unsigned kPointerSize = sizeof(void*);
const bool kWide = kPointerSize == 8;
// The end of the address space images may occupy.
const uint64_t kAddressTop = kWide ? uint64_t(1) << 47 : uint64_t(1) << 32;

// The record sizes of the segment and routines commands.
const uint32_t kSegmentCommandSize = kWide ? 72 : 56;
const uint32_t kSectionSize = kWide ? 80 : 68;
const uint32_t kRoutinesCommandSize = kWide ? 72 : 40;

// The bit of an ARM code address that selects Thumb state; none elsewhere.
#if defined(__arm__)
const uint64_t kArmThumbBit = 1;
#else
const uint64_t kArmThumbBit = 0;
#endif

// An address of the image as a pointer of the runner.
inline void* pointerAt(uint64_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }
inline uint64_t addressOf(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

} // namespace karunner

#endif
