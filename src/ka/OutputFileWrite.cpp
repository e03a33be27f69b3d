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
#include <string>
#include <type_traits>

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

void OutputFile::writeAtoms(ka::Internal& state, uint8_t* wholeBuffer) {
    uint64_t mhAddress = 0;
    uint64_t lastAtomEndFileOffset = 0;
    bool lastAtomWasCode = false;
    uint8_t* const bufferEnd = wholeBuffer + _fileSize;
    // The loader runs initializers and terminators only from __TEXT: in an
    // image it loads, a pointer that a damaged object aims elsewhere (at code
    // in another segment, or past its function) fails, naming the object.
    const Options::OutputKind kind = _options.outputKind();
    const bool checkInitTerms = kind == Options::kDynamicExecutable || kind == Options::kStaticExecutable ||
                                kind == Options::kDynamicLibrary || kind == Options::kBundle;
    const ArchitectureInfo* arch = archInfoForCpuType(_options.architecture());
    const unsigned pointerSize = (arch != NULL) ? arch->pointerSize : 4;
    uint64_t textStart = UINT64_MAX, textEnd = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (std::strcmp(sect->segmentName(), "__TEXT") == 0) {
            textStart = std::min(textStart, sect->address);
            textEnd = std::max(textEnd, sect->address + sect->size);
        }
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
                if (fileOffset > lastAtomEndFileOffset && lastAtomWasCode) {
                    copyNoOps(_options.architecture(), &wholeBuffer[lastAtomEndFileOffset], &wholeBuffer[fileOffset],
                              bufferEnd, lastAtomWasThumb);
                }
                atom->copyRawContent(&wholeBuffer[fileOffset]);
                this->applyFixUps(state, mhAddress, atom, &wholeBuffer[fileOffset]);
                if (checkInitTerms && (sect->type() == ka::Section::typeInitializerPointers ||
                                       sect->type() == ka::Section::typeTerminatorPointers)) {
                    for (uint64_t at = 0; at + pointerSize <= atomSize; at += pointerSize) {
                        uint64_t value = 0;
                        for (unsigned b = 0; b < pointerSize; ++b)
                            value |= uint64_t(wholeBuffer[fileOffset + at + b]) << (8 * b);
                        if (value < textStart || value >= textEnd)
                            throwf("%s 0x%llX points outside the __TEXT segment",
                                   sect->type() == ka::Section::typeInitializerPointers ? "initializer" : "terminator",
                                   (unsigned long long)value);
                    }
                }
                lastAtomEndFileOffset = fileOffset + atomSize;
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
}

void OutputFile::computeContentUUID(ka::Internal& state, uint8_t* wholeBuffer) {
    if (_options.outputKind() == Options::kObjectFile && !state.someObjectFileHasDwarf)
        return;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5_CTX context;
    if (MD5_Init(&context) != 1)
        throw "can't compute the content UUID";
    auto update = [&](uint64_t start, uint64_t end) {
        if (end > start)
            MD5_Update(&context, &wholeBuffer[start], size_t(end - start));
    };
    uint32_t stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart, stabsOffsetEnd;
    if (_symbolTableAtom != NULL &&
        _symbolTableAtom->hasStabs(stabsStringsOffsetStart, stabsStringsOffsetEnd, stabsOffsetStart,
                                   stabsOffsetEnd)) {
        // The digest leaves out the debug notes and their strings, which
        // record paths and times of the inputs.
        const uint64_t firstStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetStart;
        const uint64_t lastStabNlistFileOffset = symbolTableSection->fileOffset + stabsOffsetEnd;
        const uint64_t firstStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetStart;
        const uint64_t lastStabStringFileOffset = stringPoolSection->fileOffset + stabsStringsOffsetEnd;
        KA_ASSERT(firstStabNlistFileOffset <= firstStabStringFileOffset);
        update(0, firstStabNlistFileOffset);
        update(lastStabNlistFileOffset, firstStabStringFileOffset);
        update(lastStabStringFileOffset, _fileSize);
    } else {
        update(0, _fileSize);
    }
    MD5_Final(digest, &context);
    // A name-based (version 3) UUID.
    digest[6] = uint8_t((digest[6] & 0x0F) | (3 << 4));
    digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);
    _headerAndLoadCommandAtom->setUUID(digest);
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
// asked, every atom with its fixups, then the content UUID.
void OutputFile::buildImage(ka::Internal& state, uint8_t* wholeBuffer) {
    if (_options.uuidMode() == Options::kUUIDRandom) {
        uuid_t bits;
        ::uuid_generate_random(bits);
        _headerAndLoadCommandAtom->setUUID(bits);
    }
    this->writeAtoms(state, wholeBuffer);
    if (_options.uuidMode() == Options::kUUIDContent)
        this->computeContentUUID(state, wholeBuffer);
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
