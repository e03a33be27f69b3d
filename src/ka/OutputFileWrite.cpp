// Writing the image: atoms and their fixups into the output buffer, the
// content UUID, and the file put in place.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <uuid/uuid.h>

// The digest is taken with the block functions directly: the same code the
// EVP interface ends in, without loading the library's configuration and
// algorithm providers first (several milliseconds of a small link).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Architectures.h"
#include "Architectures.hpp"
#include "HeaderAndLoadCommands.hpp"
#include "LinkEditClassic.hpp"
#include "Options.h"
#include "OutputFile.h"

namespace ka {
namespace tool {

//
// Writing the file
//

// Fills [from, to) of the image with no-operation instructions for the
// architecture; the last unit may reach past `to` but never past `limit`.
static void copyNoOps(int cpuType, uint8_t* from, uint8_t* to, uint8_t* limit, bool thumb) {
    auto fill = [&](uint32_t unit, unsigned width) {
        for (uint8_t* p = from; p < to; p += width)
            for (unsigned i = 0; i < width && p + i < limit; ++i)
                p[i] = uint8_t(unit >> (8 * i));
    };
    // x86: nop; ARM: mov r8, r8 in Thumb code, mov r0, r0 in ARM code.
    if (!LinkerArchitectures::dispatch(cpuType, [&](auto arch) {
            if constexpr (!std::is_same_v<decltype(arch), arm>)
                fill(0x90, 1);
            else if (thumb)
                fill(0x46C0, 2);
            else
                fill(0xE1A00000, 4);
        }))
        fill(0x00, 1);
}

// The MD5 digest behind the content UUID, taken while the image is written.
// The writer reports each atom's end once its bytes and the gap before it are
// final; every few kilobytes the final bytes not yet digested are handed to
// MD5 while they are still in the cache, in file order. The digest covers the
// given ranges of the image only (the debug notes are left out). Should an atom
// ever be written below bytes already final, the digest is taken again over
// the whole image at the end, so that it never depends on the write order.
class ContentDigest {
public:
    ContentDigest(const uint8_t* image, std::vector<std::pair<uint64_t, uint64_t>> ranges)
        : _image(image), _ranges(std::move(ranges)) {
        if (MD5_Init(&_context) != 1)
            throw "can't compute the content UUID";
    }

    // An atom is about to be written at `fileOffset`.
    void writing(uint64_t fileOffset) {
        if (fileOffset < _final)
            _inFileOrder = false;
    }

    // Every byte below `end` is final.
    void finalUpTo(uint64_t end) {
        if (!_inFileOrder)
            return;
        _final = end;
        if (_final - _digested >= kBatch)
            this->digestUpTo(_final);
    }

    // The 16 bytes of the digest, once the whole image is final.
    void finish(uint8_t* digest, uint64_t fileSize) {
        if (!_inFileOrder) {
            if (MD5_Init(&_context) != 1)
                throw "can't compute the content UUID";
            _digested = 0;
            _nextRange = 0;
        }
        this->digestUpTo(fileSize);
        MD5_Final(digest, &_context);
    }

private:
    static constexpr uint64_t kBatch = 4 * 1024;

    void digestUpTo(uint64_t end) {
        while (_nextRange < _ranges.size()) {
            const auto [start, stop] = _ranges[_nextRange];
            const uint64_t from = std::max(_digested, start);
            const uint64_t to = std::min(end, stop);
            if (to > from)
                MD5_Update(&_context, &_image[from], size_t(to - from));
            if (to < stop) {
                _digested = std::max(_digested, to);
                return;
            }
            _digested = stop;
            ++_nextRange;
        }
    }

    const uint8_t* _image;
    std::vector<std::pair<uint64_t, uint64_t>> _ranges;
    MD5_CTX _context;
    size_t _nextRange = 0;
    uint64_t _digested = 0; // bytes below are digested or left out
    uint64_t _final = 0;    // bytes below are final
    bool _inFileOrder = true;
};

void OutputFile::writeAtoms(ka::Internal& state, uint8_t* wholeBuffer, ContentDigest* digest) {
    uint64_t mhAddress = 0;
    uint64_t lastAtomEndFileOffset = 0;
    bool lastAtomWasCode = false;
    uint8_t* const bufferEnd = wholeBuffer + _fileSize;
    // The loader runs initializers and terminators only from __TEXT: in an
    // image it loads, a pointer that a damaged object aims elsewhere (at code
    // in another segment, or past its function) fails, naming the object.
    // In an image that slides, so does one the link-edit walk gave the
    // loader nothing to write with (no relocation, or one to an absolute
    // address): the loader would call an address that did not slide.
    const Options::OutputKind kind = _options.outputKind();
    const bool checkInitTerms = kind == Options::kDynamicExecutable || kind == Options::kStaticExecutable ||
                                kind == Options::kDynamicLibrary || kind == Options::kBundle;
    const bool checkWritten = checkInitTerms && this->slidesAtLoad();
    const ArchitectureInfo* arch = archInfoForCpuType(_options.architecture());
    const unsigned pointerSize = (arch != NULL) ? arch->pointerSize : 4;
    uint64_t textStart = UINT64_MAX, textEnd = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (std::strcmp(sect->segmentName(), "__TEXT") == 0) {
            textStart = std::min(textStart, sect->address);
            textEnd = std::max(textEnd, sect->address + sect->size);
        }
    }
    _slotTargets.resize(state.indirectBindingTable.size());
    for (size_t slot = 0; slot < state.indirectBindingTable.size(); ++slot) {
        const ka::Atom* atom = state.indirectBindingTable[slot];
        const bool hasAddress = atom != NULL && atom->hasFinalAddress();
        _slotTargets[slot] = SlotTarget{atom, hasAddress ? atom->finalAddress() : SlotTarget::kAskTheAtom};
    }
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeMachHeader)
            mhAddress = sect->address;
        if (this->takesNoDiskSpace(sect))
            continue;
        const bool sectionIsCode = (sect->type() == ka::Section::typeCode);
        bool lastAtomWasThumb = false;
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->definition() == ka::Atom::definitionProxy)
                continue;
            try {
                const uint64_t fileOffset = sect->fileOffset + atom->finalAddress() - sect->address;
                const uint64_t atomSize = atom->size();
                KA_ASSERT(fileOffset <= _fileSize && atomSize <= _fileSize - fileOffset);
                if (digest != NULL)
                    digest->writing(std::min(fileOffset, lastAtomEndFileOffset));
                if (fileOffset > lastAtomEndFileOffset && lastAtomWasCode) {
                    copyNoOps(_options.architecture(), &wholeBuffer[lastAtomEndFileOffset], &wholeBuffer[fileOffset],
                              bufferEnd, lastAtomWasThumb);
                }
                atom->copyRawContent(&wholeBuffer[fileOffset]);
                this->applyFixUps(state, mhAddress, atom, &wholeBuffer[fileOffset]);
                if (checkInitTerms && (sect->type() == ka::Section::typeInitializerPointers ||
                                       sect->type() == ka::Section::typeTerminatorPointers)) {
                    const char* const what =
                        sect->type() == ka::Section::typeInitializerPointers ? "initializer" : "terminator";
                    for (uint64_t at = 0; at + pointerSize <= atomSize; at += pointerSize) {
                        uint64_t value = 0;
                        for (unsigned b = 0; b < pointerSize; ++b)
                            value |= uint64_t(wholeBuffer[fileOffset + at + b]) << (8 * b);
                        if (value < textStart || value >= textEnd)
                            throwf("%s 0x%llX points outside the __TEXT segment", what, (unsigned long long)value);
                        if (checkWritten && this->initTermSlotRecords(atom, uint32_t(at)) == 0)
                            throwf("%s 0x%llX is not rebased: it has no relocation to code in the image", what,
                                   (unsigned long long)value);
                    }
                }
                lastAtomEndFileOffset = fileOffset + atomSize;
                if (digest != NULL)
                    digest->finalUpTo(lastAtomEndFileOffset);
                lastAtomWasThumb = atom->isThumb();
                lastAtomWasCode = sectionIsCode;
            } catch (const char* msg) {
                if (atom->file() != NULL)
                    throwf("%s in '%s' from %s", msg, atom->name(), atom->file()->path());
                else
                    throwf("%s in '%s'", msg, atom->name());
            }
        }
    }
    std::vector<SlotTarget>().swap(_slotTargets);
}

// The ranges of the image that the content UUID's digest covers, in file
// order: all of it but the debug-note entries and their strings, which record
// paths and times of the inputs.
std::vector<std::pair<uint64_t, uint64_t>> OutputFile::contentDigestRanges() {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    auto add = [&](uint64_t start, uint64_t end) {
        if (end > start)
            ranges.emplace_back(start, end);
    };
    uint32_t stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart, stabsOffsetEnd;
    if (_symbolTableAtom != NULL &&
        _symbolTableAtom->hasStabs(stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart,
                                   stabsOffsetEnd)) {
        const uint64_t firstStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetStart;
        const uint64_t lastStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetEnd;
        const uint64_t firstStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetStart;
        const uint64_t lastStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetEnd;
        KA_ASSERT(firstStabNlistFileOffset <= firstStabStringFileOffset);
        add(0, firstStabNlistFileOffset);
        add(lastStabNlistFileOffset, firstStabStringFileOffset);
        add(lastStabStringFileOffset, _fileSize);
    } else {
        add(0, _fileSize);
    }
    return ranges;
}

// The digest was taken while the atoms were written (writeAtoms); what is
// left is the end of the image after the last atom.
void OutputFile::computeContentUUID(ka::Internal& state, uint8_t* wholeBuffer, ContentDigest* digest) {
    (void)wholeBuffer;
    if (_options.outputKind() == Options::kObjectFile && !state.someObjectFileHasDwarf)
        return;
    KA_ASSERT(digest != NULL);
    uint8_t bytes[MD5_DIGEST_LENGTH];
    digest->finish(bytes, _fileSize);
    // A name-based (version 3) UUID.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | (3 << 4));
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    _headerAndLoadCommandAtom->setUUID(bytes);
    _headerAndLoadCommandAtom->recopyUUIDCommand();
}

const char* OutputFile::fileSystemTypeName(const char* path) {
    struct statfs statfsBuffer;
    if (::statfs(path, &statfsBuffer) != 0)
        return NULL;
    if (_s_fileSystemTypeNameOverride != NULL)
        return _s_fileSystemTypeNameOverride;
    // This host names no file-system types.
    return "";
}

// Writes all of `buffer` to `fd`, however many calls it takes.
static bool writeWhole(int fd, const uint8_t* buffer, uint64_t length) {
    while (length > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(length, 0x40000000));
        const ssize_t written = ::write(fd, buffer, chunk);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        buffer += written;
        length -= uint64_t(written);
    }
    return true;
}

// The file a regular output replaces: through a symbolic link, the file it
// names, as writing through the link would.
static std::string replacedFilePath(const char* path) {
    std::string target = path;
    struct stat linkStat;
    if (::lstat(path, &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* resolved = ::realpath(path, NULL)) {
            target = resolved;
            std::free(resolved);
        }
    }
    return target;
}

// Gives the complete temporary file `fd` (at tmpPath) its mode, closes it and
// moves it over `path`; on failure the temporary file is removed.
static void installTemporaryFile(int fd, const std::string& tmpPath, const char* path, int permissions) {
    if (::fchmod(fd, mode_t(permissions)) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throwf("can't set permissions on output file: %s, errno=%d", tmpPath.c_str(), err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        throwf("can't write to output file: %s, errno=%d", path, err);
    }
    if (::rename(tmpPath.c_str(), path) != 0) {
        const int err = errno;
        ::unlink(tmpPath.c_str());
        throwf("can't move output file in place, errno=%d", err);
    }
}

// The image's bytes, in a buffer of _fileSize zero bytes: a random UUID when
// asked, every atom with its fixups (digested for the content UUID as they
// are written), then the content UUID.
void OutputFile::buildImage(ka::Internal& state, uint8_t* wholeBuffer) {
    if (_options.uuidMode() == Options::kUUIDRandom) {
        uuid_t bits;
        ::uuid_generate_random(bits);
        _headerAndLoadCommandAtom->setUUID(bits);
    }
    std::optional<ContentDigest> digest;
    if (_options.uuidMode() == Options::kUUIDContent &&
        !(_options.outputKind() == Options::kObjectFile && !state.someObjectFileHasDwarf))
        digest.emplace(wholeBuffer, this->contentDigestRanges());
    this->writeAtoms(state, wholeBuffer, digest ? &*digest : NULL);
    if (_options.uuidMode() == Options::kUUIDContent)
        this->computeContentUUID(state, wholeBuffer, digest ? &*digest : NULL);
}

// A regular output file is built straight in a shared mapping of its
// temporary file, which then replaces the output path: the image is written
// once, rather than built in memory and copied into the file. The file's
// blocks are reserved before it is mapped, so that a full volume is a
// failure here and never a fault while the image is written. Answers false,
// leaving nothing behind, when the temporary file cannot be made, reserved or
// mapped; the caller then builds the image in memory.
bool OutputFile::writeImageInMappedFile(ka::Internal& state, const char* path, int permissions) {
    const std::string target = replacedFilePath(path);
    std::string tmpPath = target + ".ka_XXXXXX";
    const int fd = ::mkstemp(tmpPath.data());
    if (fd == -1)
        return false;
    void* mapping = MAP_FAILED;
    if (_fileSize > 0 && ::fallocate(fd, 0, 0, off_t(_fileSize)) == 0)
        mapping = ::mmap(NULL, size_t(_fileSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd);
        ::unlink(tmpPath.c_str());
        return false;
    }
    // Nearly every page of the image is written: make them all present and
    // writable in one request rather than with a fault per page. A kernel
    // that does not know the request refuses it, and the pages then come in
    // as they are first written.
    ::madvise(mapping, size_t(_fileSize), MADV_POPULATE_WRITE);
    try {
        this->buildImage(state, static_cast<uint8_t*>(mapping));
    } catch (const char*) {
        ::munmap(mapping, size_t(_fileSize));
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throw;
    }
    ::munmap(mapping, size_t(_fileSize));
    installTemporaryFile(fd, tmpPath, target.c_str(), permissions);
    return true;
}

void OutputFile::writeImageToPath(const char* path, uint8_t* buffer, bool pathIsRegularFile, int permissions) {
    if (!pathIsRegularFile) {
        // A device or FIFO: written in place, nothing created or moved.
        const int fd = ::open(path, O_WRONLY);
        if (fd == -1)
            throwf("can't open output file for writing: %s, errno=%d", path, errno);
        if (!writeWhole(fd, buffer, _fileSize)) {
            const int err = errno;
            ::close(fd);
            throwf("can't write to output file: %s, errno=%d", path, err);
        }
        ::close(fd);
        return;
    }

    // A regular file: the image goes to a temporary file beside it, which
    // replaces the output path only once it is complete.
    const std::string target = replacedFilePath(path);
    path = target.c_str();
    std::string tmpPath = target + ".ka_XXXXXX";
    const int fd = ::mkstemp(tmpPath.data());
    if (fd == -1) {
        // No temporary file can be made there (a directory that takes no
        // new names, or a name too long): the image is complete, so write it
        // in place.
        const int directFd = ::open(path, O_RDWR | O_CREAT | O_TRUNC, permissions);
        if (directFd == -1)
            throwf("can't open output file for writing: %s, errno=%d", path, errno);
        if (!writeWhole(directFd, buffer, _fileSize)) {
            const int err = errno;
            ::close(directFd);
            throwf("can't write to output file: %s, errno=%d", path, err);
        }
        if (::close(directFd) != 0)
            throwf("can't write to output file: %s, errno=%d", path, errno);
        return;
    }
    if (!writeWhole(fd, buffer, _fileSize)) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpPath.c_str());
        throwf("can't write to output file: %s, errno=%d", path, err);
    }
    installTemporaryFile(fd, tmpPath, path, permissions);
}

void OutputFile::writeOutputFile(ka::Internal& state) {
    const char* path = _options.outputFilePath();
    // An existing output that cannot be written is reported before anything else.
    if ((::access(path, F_OK) == 0) && (::access(path, W_OK) == -1))
        throwf("can't write output file: %s", path);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    int permissions = 0777 & ~mask;
    if (_options.outputKind() == Options::kObjectFile)
        permissions = 0666 & ~mask;

    bool outputIsRegularFile = false;
    bool outputIsMappableFile = false;
    int existingPermissions = -1;
    struct stat statBuf;
    if (::stat(path, &statBuf) != 0) {
        // A new file: on a volume that wants it, built in a mapped temporary file.
        outputIsRegularFile = true;
        const char* lastSlash = std::strrchr(path, '/');
        if (lastSlash != NULL) {
            const std::string dirPath(path, size_t(lastSlash - path) + 1);
            const char* typeName = fileSystemTypeName(dirPath.c_str());
            if (typeName != NULL && std::strcmp(typeName, "tovra") == 0)
                outputIsMappableFile = true;
        }
    } else if (S_ISREG(statBuf.st_mode)) {
        outputIsRegularFile = true;
        existingPermissions = int(statBuf.st_mode & 07777);
        const char* typeName = fileSystemTypeName(path);
        if (typeName != NULL && std::strcmp(typeName, "tovra") == 0) {
            ::unlink(path);
            outputIsMappableFile = true;
        }
    }

    if (outputIsMappableFile) {
        std::string tmpOutput;
        int fd;
        if (std::strlen(path) <= 1013) {
            tmpOutput = std::string(path) + ".ka_XXXXXX";
            fd = ::mkstemp(tmpOutput.data());
        } else {
            tmpOutput = path;
            fd = ::open(path, O_RDWR | O_CREAT, permissions);
        }
        if (fd == -1)
            throwf("can't open output file for writing: %s, errno=%d", tmpOutput.c_str(), errno);
        try {
            if (::ftruncate(fd, off_t(_fileSize)) != 0)
                throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
            void* mapping = ::mmap(NULL, size_t(_fileSize), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapping == MAP_FAILED)
                throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
            this->buildImage(state, static_cast<uint8_t*>(mapping));
            if (::chmod(tmpOutput.c_str(), mode_t(permissions)) != 0)
                throwf("can't set permissions on output file: %s, errno=%d", tmpOutput.c_str(), errno);
            if (::rename(tmpOutput.c_str(), path) != 0 && std::strcmp(tmpOutput.c_str(), path) != 0)
                throwf("can't move output file in place, errno=%d", errno);
        } catch (const char*) {
            ::unlink(tmpOutput.c_str());
            throw;
        }
        return;
    }

    // A file written in place would keep its mode; the file that replaces it does too.
    const int finalPermissions = existingPermissions != -1 ? existingPermissions : permissions;
    if (outputIsRegularFile && this->writeImageInMappedFile(state, path, finalPermissions))
        return;

    // The image is built in memory and reaches the output path only once it
    // is complete.
    uint8_t* wholeBuffer = static_cast<uint8_t*>(std::calloc(size_t(_fileSize), 1));
    if (wholeBuffer == NULL)
        throwf("can't create buffer of %llu bytes for output", (unsigned long long)_fileSize);
    this->buildImage(state, wholeBuffer);
    this->writeImageToPath(path, wholeBuffer, outputIsRegularFile, finalPermissions);
}

} // namespace tool
} // namespace ka
