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

#include "Diagnostics.h"
#include "UniversalFile.hpp"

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

// Calls `action(slice)` for each record of a universal file, first to last,
// and returns true; returns false when `file` is not a universal file.
template <typename Action>
bool forEachUniversalSlice(const MappedFile& file, Action action) {
    if (!UniversalFile::recognise(file.bytes, file.length))
        return false;
    const UniversalFile universal(file.bytes, file.length);
    if (!universal.recordsFit())
        throw "universal file slice records extend beyond the end of the file";
    universal.forEachSlice(action);
    return true;
}

} // namespace frontend

#endif
