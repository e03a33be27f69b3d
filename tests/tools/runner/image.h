// The test runner's reading of Mach-O images of its own architecture: the file, its header and
// the load commands the runner acts on. Plain little-endian field reads, kept
// apart from the linker's own Mach-O views so that a fault in those views
// shows up in the runner instead of being mirrored. Every count, offset and
// size is checked against its container before use.
#ifndef KARUNNER_IMAGE_H
#define KARUNNER_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace karunner {

// Failures of the runner itself print "karunner: <text>" and exit with this
// status, which the test programs do not use.
const int kRunnerFailure = 126;
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

const uint64_t kPageSize = 4096;

const uint32_t MH_EXECUTE = 0x2;
const uint32_t MH_DYLIB = 0x6;
const uint32_t MH_PIE = 0x200000;
const uint32_t LC_LOAD_DYLIB = 0xC;
const uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
const uint32_t LC_REEXPORT_DYLIB = 0x8000001F;
const uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
const uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;

struct File {
    std::string path;
    std::vector<uint8_t> bytes;

    void need(uint64_t offset, uint64_t length, const char* what) const;
    uint32_t u32(uint64_t offset) const;
    uint64_t u64(uint64_t offset) const;
    // A field of the image's pointer size.
    uint64_t word(uint64_t offset) const;
};

// Reads a whole regular file.
File readFile(const std::string& path);

struct Segment {
    std::string name;
    uint64_t vmaddr = 0;
    uint64_t vmsize = 0;
    uint64_t fileoff = 0;
    uint64_t filesize = 0;
    uint32_t initprot = 0;
};

// A dependent library, in load-command order: ordinal n names entry n - 1.
struct DylibCommand {
    uint32_t cmd = 0;
    std::string installName;
    bool weak() const { return cmd == LC_LOAD_WEAK_DYLIB; }
    bool reexported() const { return cmd == LC_REEXPORT_DYLIB; }
};

// A stream of the compressed loader information: file offset and size.
struct Stream {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct LoaderInfo {
    bool present = false;
    Stream rebase, bind, weakBind, lazyBind, exports;
};

struct Entry {
    bool thread = false;
    bool main = false;
    uint64_t pc = 0;
    uint64_t sp = 0;
    bool thumb = false; // an ARM thread state that starts in Thumb state
    uint64_t entryoff = 0;
    uint64_t stacksize = 0;
};

// A section of initializer function pointers (unslid address, size).
struct InitializerSection {
    uint64_t address = 0;
    uint64_t size = 0;
};

struct Image {
    File file;
    uint32_t filetype = 0;
    uint32_t flags = 0;
    std::vector<Segment> segments; // load-command order: the segment indexes of the streams
    uint32_t sectionCount = 0;
    std::vector<DylibCommand> dylibs;
    std::string installName; // LC_ID_DYLIB, empty when absent
    LoaderInfo info;
    Entry entry;
    bool hasRoutines = false;
    uint64_t initAddress = 0; // LC_ROUTINES_64 (LC_ROUTINES), unslid
    std::vector<InitializerSection> initializers;
    // The call-frame section (unslid address, size, file offset), size 0
    // when absent.
    struct {
        uint64_t address = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
    } ehFrame;
    uint64_t locreloff = 0;
    uint32_t nlocrel = 0;

    bool pie() const { return (flags & MH_PIE) != 0; }
    // The address of the Mach-O header: the start of the segment that maps
    // the file's beginning. Export addresses count from it.
    uint64_t base() const;
    // The segment holding [address, address + size), or null.
    const Segment* segmentHolding(uint64_t address, uint64_t size) const;
    bool inExecutableSegment(uint64_t address) const;
};

bool isPageZero(const Segment& seg);
uint64_t pageRoundUp(uint64_t v);

// Parses the header and load commands of an image of `filetype`
// (MH_EXECUTE or MH_DYLIB); anything the runner cannot honour is refused.
Image parseImage(File file, uint32_t filetype);

} // namespace karunner

#endif
