// The image-file front end shared by the image tools: maps an input file
// whole (read-only, private, never unmapped) and walks the slice records of a
// universal file. Failures are thrown as C strings; the tool appends the path.
#ifndef KA_OTHER_IMAGE_FILE_FRONT_END_HPP
#define KA_OTHER_IMAGE_FILE_FRONT_END_HPP

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Architectures.hpp"
#include "Diagnostics.h"

namespace frontend {

struct MappedFile {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
};

// Whether [offset, offset + size) lies inside a container of `length` bytes.
inline bool fits(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

// Maps `path` whole. A file too short to hold a magic and a count is not a
// file type any tool knows.
inline MappedFile mapInputFile(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd == -1)
        throw "cannot open file";
    struct stat st;
    if (::fstat(fd, &st) == -1) {
        const int err = errno;
        ::close(fd);
        throwf("fstat(%s) failed, errno=%d\n", path, err);
    }
    const uint64_t length = uint64_t(st.st_size);
    if (length < 8) {
        ::close(fd);
        throw "not a known file type";
    }
    void* mapped = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        throw "cannot map file";
    return MappedFile{static_cast<const uint8_t*>(mapped), length};
}

// One record of a universal file (fields big-endian in the file).
struct UniversalSlice {
    uint32_t cputype;
    uint32_t cpusubtype;
    uint64_t offset;
    uint64_t size;
    bool inFile; // the slice lies inside the file
};

// Calls `action(slice)` for each record of a universal file, first to last,
// and returns true; returns false when `file` is not a universal file.
template <typename Action>
bool forEachUniversalSlice(const MappedFile& file, Action action) {
    if (BigEndian::get32(static_cast<const void*>(file.bytes)) != 0xcafebabe)
        return false;
    const uint32_t count = BigEndian::get32(static_cast<const void*>(file.bytes + 4));
    if (!fits(8, uint64_t(count) * 20, file.length))
        throw "universal file slice records extend beyond the end of the file";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = file.bytes + 8 + 20 * uint64_t(i);
        UniversalSlice slice;
        slice.cputype = BigEndian::get32(static_cast<const void*>(record));
        slice.cpusubtype = BigEndian::get32(static_cast<const void*>(record + 4));
        slice.offset = BigEndian::get32(static_cast<const void*>(record + 8));
        slice.size = BigEndian::get32(static_cast<const void*>(record + 12));
        slice.inFile = fits(slice.offset, slice.size, file.length);
        action(slice);
    }
    return true;
}

} // namespace frontend

#endif
