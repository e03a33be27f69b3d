// Shared pieces of the fuzz targets (libFuzzer; part of the clang sanitizer build, -DKA_SANITIZE=ON).
#ifndef KA_FUZZ_SUPPORT_H
#define KA_FUZZ_SUPPORT_H

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ka.h"

namespace kafuzz {

// A finding: reported on standard error and on the sanitizers' report
// stream (standard error may be closed, -close_fd_mask), then abort, so that
// libFuzzer reports it with the stack and keeps the input.
[[noreturn]] inline void finding(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    __sanitizer_report_error_summary(text.c_str());
    std::abort();
}

// A failure text is a string literal or a heap copy that nobody frees (by
// design, the process ends soon after a failure); a fuzz target runs millions
// of inputs, so it frees the copies.
inline void releaseFailureText(const char* text) {
    if (text != nullptr && __sanitizer_get_ownership(text))
        std::free(const_cast<char*>(text));
}

// Touches every attribute of an atom that a reader computes, so that the
// sanitizers see each read: name, size, content, fixups, line and unwind
// records.
inline void touchAtom(const ka::Atom& atom) {
    volatile size_t sink = 0;
    if (const char* name = atom.name())
        sink = sink + std::strlen(name);
    const uint64_t size = atom.size();
    if (size <= (uint64_t(1) << 24) && atom.section().type() != ka::Section::typeZeroFill &&
        atom.section().type() != ka::Section::typeTentativeDefs) {
        std::vector<uint8_t> content(size_t(size) + 1);
        atom.copyRawContent(content.data());
        sink = sink + content[0];
    }
    for (const ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit)
        sink = sink + fit->offsetInAtom + unsigned(fit->kind);
    for (const ka::Atom::LineInfo* it = atom.beginLineInfo(), *end = atom.endLineInfo(); it != end; ++it)
        sink = sink + it->lineNumber;
    for (const ka::Atom::UnwindInfo* it = atom.beginUnwind(), *end = atom.endUnwind(); it != end; ++it)
        sink = sink + it->unwindInfo;
    (void)sink;
}

// Receives a file's atoms and touches each.
class TouchingHandler : public ka::File::AtomHandler {
public:
    void doAtom(const ka::Atom& atom) override { touchAtom(atom); }
    void doFile(const ka::File&) override {}
};

// The tools and the linker's input-file manager read paths: each input is
// written to a file of this process, and the mappings they leave (mappings
// are never released, by design) are removed after each run, or a long run
// would exhaust the process's mapping count.
class InputPath {
public:
    // In memory when the machine has a shared-memory file system.
    InputPath()
        : _path(std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/ka-fuzz-" +
                std::to_string(::getpid()) + ".bin") {}
    ~InputPath() { ::unlink(_path.c_str()); }
    const char* write(const uint8_t* data, size_t size) {
        std::ofstream out(_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        return _path.c_str();
    }
    // Unmaps every mapping of the input file, and of the other files of
    // this process's runs (a tool's rewritten copy, for instance).
    void unmapAll() const {
        FILE* maps = std::fopen("/proc/self/maps", "r");
        if (maps == nullptr)
            return;
        std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
        char line[4096];
        const std::string prefix = _path.substr(0, _path.size() - 4);
        while (std::fgets(line, sizeof(line), maps) != nullptr) {
            if (std::strstr(line, prefix.c_str()) == nullptr)
                continue;
            unsigned long long start = 0, end = 0;
            if (std::sscanf(line, "%llx-%llx", &start, &end) == 2)
                ranges.emplace_back(uintptr_t(start), uintptr_t(end));
        }
        std::fclose(maps);
        for (const auto& r : ranges)
            ::munmap(reinterpret_cast<void*>(r.first), r.second - r.first);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace kafuzz

#endif
