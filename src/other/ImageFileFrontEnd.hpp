// The image-file front end shared by the image tools.
//
// API (namespace frontend):
//   mapFile(path, rules)          maps a file whole, read-only, with a tool's
//                                 MapRules (texts, shortest length);
//   mapWritableFile(path, rules, shared)
//                                 the same, writable: shared, so that writes
//                                 reach the file, or private, so that they
//                                 stay in the process (`rebase` alone);
//                                 unmapFile releases either.
//   mapInputFile(path)            maps a file whole (read-only, private, never
//                                 unmapped): "cannot open file",
//                                 "fstat(%s) failed, errno=%d\n", "cannot map file".
//   universalFile(file, text)     the slice records of a universal file, once
//                                 they lie inside it (else `text`).
//   forEachUniversalSlice(file, action)
//                                 walks the slice records of a universal file.
//   ImageFrontEnd<Architectures>  the one walk every tool parameterises:
//     .fileTypes                  bit n set: file type n is an image to the tool;
//     .selectsSlice(type, sub)    universal files: which records to hand on
//                                 (NULL: every record);
//     .probesThin(type)           thin files: which architectures to try
//                                 (NULL: all of them, in the set's order);
//     .unknownSlice               text for a selected record of a cpu type
//                                 outside the set (NULL: skipped silently);
//     .wrap                       how every failure leaves the walk
//                                 ("%s in %s": message, then path);
//     validFile<A>(slice, length) magic, cpu type, file type and header size;
//     forEachImageSlice(path, make)
//                                 maps the file and calls
//                                 make(A(), slice, length, fromUniversal) for
//                                 each accepted slice.
//   archName<A>                   the name in "in universal file, %s slice does
//                                 not contain %s mach-o" (toolArchitectureNames).
//   forEachLoadCommand<P>(slice, visit[, rules])
//                                 the bounded load-command walk with the image
//                                 tools' texts ("load command #%d extends beyond
//                                 the end of the load commands" / "... of the
//                                 file"); `imageLoadCommandRules()` gives the
//                                 rules for a tool to adjust; each command
//                                 comes with its own bytes.
//   read_uleb128, read_sleb128    the bounded LEB128 readers ("malformed
//                                 uleb128", "uleb128 too big", "malformed sleb128").
// File bytes are read through ByteRange (src/abstraction/ByteRange.hpp).
// Failures are thrown as C strings (throwf for formatted ones).
#ifndef KA_OTHER_IMAGE_FILE_FRONT_END_HPP
#define KA_OTHER_IMAGE_FILE_FRONT_END_HPP

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "Architectures.h"
#include "Architectures.hpp"
#include "ByteRange.hpp"
#include "Diagnostics.h"
#include "LEB128.hpp"
#include "LoadCommandWalk.hpp"
#include "MachOViews.hpp"
#include "UniversalFile.hpp"

namespace frontend {

using leb128::read_sleb128;
using leb128::read_uleb128;

// A whole file, mapped.
template <typename Byte>
struct BasicMappedFile {
    Byte* bytes = nullptr;
    uint64_t length = 0;
    time_t modTime = 0;

    BasicByteRange<Byte> range() const { return BasicByteRange<Byte>(bytes, length); }
};
using MappedFile = BasicMappedFile<const uint8_t>;
using WritableMappedFile = BasicMappedFile<uint8_t>;

// How a tool maps a file. The texts are printf formats of the path and
// errno (either may go unused).
struct MapRules {
    const char* cannotOpen = "cannot open file";
    const char* cannotStat = "fstat(%s) failed, errno=%d\n";
    const char* cannotMap = "cannot map file";
    // A file shorter than this fails with `tooShort`; an empty file that
    // passes is not mapped (no bytes, length 0).
    uint64_t shortest = 8;
    const char* tooShort = "not a known file type";
};

// Maps `path` whole with `prot` and `flags`, the file opened with `openFlags`.
template <typename Byte>
BasicMappedFile<Byte> mapWholeFile(const char* path, const MapRules& rules, int openFlags, int prot, int flags) {
    const int fd = ::open(path, openFlags);
    if (fd == -1)
        throwf(rules.cannotOpen, path, errno);
    struct stat st;
    if (::fstat(fd, &st) == -1) {
        const int err = errno;
        ::close(fd);
        throwf(rules.cannotStat, path, err);
    }
    const uint64_t length = uint64_t(st.st_size);
    if (length < rules.shortest) {
        ::close(fd);
        throwf(rules.tooShort, path, 0);
    }
    if (length == 0) {
        ::close(fd);
        return BasicMappedFile<Byte>{nullptr, 0, st.st_mtime};
    }
    void* mapped = ::mmap(nullptr, size_t(length), prot, flags, fd, 0);
    const int err = errno;
    ::close(fd);
    if (mapped == MAP_FAILED)
        throwf(rules.cannotMap, path, err);
    return BasicMappedFile<Byte>{static_cast<Byte*>(mapped), length, st.st_mtime};
}

// Maps `path` whole, read-only and private.
inline MappedFile mapFile(const char* path, const MapRules& rules) {
    return mapWholeFile<const uint8_t>(path, rules, O_RDONLY, PROT_READ, MAP_PRIVATE);
}

// Maps `path` whole and writable: `shared`, writes reach the file; else the
// mapping is private and they stay in this process (the file is only read).
inline WritableMappedFile mapWritableFile(const char* path, const MapRules& rules, bool shared) {
    return mapWholeFile<uint8_t>(path, rules, shared ? O_RDWR : O_RDONLY, PROT_READ | PROT_WRITE,
                                 shared ? MAP_SHARED : MAP_PRIVATE);
}

// Releases a mapping made by mapFile or mapWritableFile.
template <typename Byte>
void unmapFile(const BasicMappedFile<Byte>& file) {
    if (file.bytes != nullptr)
        ::munmap(const_cast<uint8_t*>(file.bytes), size_t(file.length));
}

// Maps `path` whole, read-only, by default with the image tools' texts: a
// file too short to hold a magic and a count is not a file type any tool
// knows.
inline MappedFile mapInputFile(const char* path, const MapRules& rules = MapRules()) { return mapFile(path, rules); }

// The slice records of `file` when it is a universal file, once they lie
// inside it (else `recordsBeyond`, a printf format of the record count and
// the file length); nothing when it is not a universal file.
template <typename Byte>
std::optional<UniversalFile> universalFile(const BasicMappedFile<Byte>& file, const char* recordsBeyond) {
    if (!UniversalFile::recognise(file.bytes, file.length))
        return std::nullopt;
    const UniversalFile universal(file.bytes, file.length);
    if (!universal.recordsFit())
        throwf(recordsBeyond, universal.sliceCount(), (unsigned long long)file.length);
    return universal;
}

// Calls `action(slice)` for each record of a universal file, first to last,
// and returns true; returns false when `file` is not a universal file.
template <typename Action>
bool forEachUniversalSlice(const MappedFile& file, Action action) {
    const std::optional<UniversalFile> universal =
        universalFile(file, "universal file slice records extend beyond the end of the file");
    if (!universal)
        return false;
    universal->forEachSlice(action);
    return true;
}

// The architecture's name in the image tools' slice messages and headings.
template <typename A>
inline constexpr const char* archName = toolArchitectureName(ArchFacts<A>::cpuType)->name;

// The walk from a path to the image slices a tool handles. `Architectures`
// is an ArchitectureSet whose order is the order in which a thin file is
// probed.
template <typename Architectures>
struct ImageFrontEnd {
    uint32_t fileTypes = 0;
    bool (*selectsSlice)(uint32_t cpuType, uint32_t cpuSubType) = nullptr;
    bool (*probesThin)(uint32_t cpuType) = nullptr;
    const char* unknownSlice = nullptr;
    const char* wrap = "%s in %s";

    // Whether `slice` (`length` bytes) holds a header of A's magic and cpu
    // type whose file type is one of `fileTypes`.
    template <typename A>
    static bool validFile(const uint8_t* slice, uint64_t length, uint32_t fileTypes) {
        if (length < ArchFacts<A>::headerSize || !ArchFacts<A>::matches(slice))
            return false;
        const uint32_t type = ByteRange(slice, length).view<macho_header<typename A::P>>(0, "header").filetype();
        return type < 32 && ((fileTypes >> type) & 1) != 0;
    }

    template <typename A>
    bool validFile(const uint8_t* slice, uint64_t length) const {
        return validFile<A>(slice, length, fileTypes);
    }

    // Maps `path` and calls `make(A(), slice, length, fromUniversal)` for
    // every accepted slice. A universal record that lies outside the file
    // fails with its architecture's slice message, as a slice that is no
    // image of its architecture does. Every failure, the tool's own included,
    // is rethrown through `wrap` with the path.
    template <typename Make>
    void forEachImageSlice(const char* path, Make&& make) const {
        try {
            const MappedFile file = mapInputFile(path);
            const bool universal = forEachUniversalSlice(file, [&](const UniversalSlice& slice) {
                if (selectsSlice != nullptr && !selectsSlice(slice.cputype, slice.cpusubtype))
                    return;
                const bool known = Architectures::dispatch(slice.cputype, [&](auto arch) {
                    using A = decltype(arch);
                    if (!slice.inFile)
                        throwf("in universal file, %s slice does not contain %s mach-o", archName<A>, archName<A>);
                    const ByteRange bytes = file.range().sub(slice.offset, slice.size, "slice");
                    if (!validFile<A>(bytes.bytes(), bytes.length()))
                        throwf("in universal file, %s slice does not contain %s mach-o", archName<A>, archName<A>);
                    make(arch, bytes.bytes(), bytes.length(), true);
                });
                if (!known && unknownSlice != nullptr)
                    throwf(unknownSlice, slice.cputype);
            });
            if (universal)
                return;
            const bool handled = Architectures::findFirst([&](auto arch) {
                using A = decltype(arch);
                if (probesThin != nullptr && !probesThin(uint32_t(ArchFacts<A>::cpuType)))
                    return false;
                if (!validFile<A>(file.bytes, file.length))
                    return false;
                make(arch, file.bytes, file.length, false);
                return true;
            });
            if (!handled)
                throw "not a known file type";
        } catch (const char* msg) {
            throwf(wrap, msg, path);
        }
    }
};

// The load-command bounds of the image tools: a command is looked at only
// once it lies inside the load-command area and inside the slice. A command
// below the 8-byte prefix would make the walk look at the same bytes again
// for every remaining count: it is refused. Commands the tools read fields
// of must be long enough for their records.
inline LoadCommandRules imageLoadCommandRules() {
    LoadCommandRules rules;
    rules.shortCommand = LoadCommandRules::Short::failBelowPrefix;
    rules.checksRecord = [](uint32_t) { return true; };
    rules.beyondCommands = "load command #%d extends beyond the end of the load commands";
    rules.beyondFile = "load command #%d extends beyond the end of the file";
    rules.tooSmall = "load command #%d is too small";
    rules.tooSmallForRecord = "load command #%d is too small for its kind";
    return rules;
}

// Walks the load commands of the image `slice` with `rules`; `visit(cmd,
// number, bytes)` gets each command that passed, with the command's own
// bytes, through which its record and strings are read.
template <typename P, typename Visit>
void forEachLoadCommand(ByteRange slice, Visit&& visit, const LoadCommandRules& rules = imageLoadCommandRules()) {
    if (slice.length() < sizeof(macho_header<P>))
        throw "not a mach-o file that can be checked";
    walkLoadCommands<P>(slice, rules, visit);
}

} // namespace frontend

#endif
