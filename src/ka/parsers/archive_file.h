// Static archives: a library of object and bitcode members that are parsed
// and handed to the resolver only when needed.
#ifndef KA_ARCHIVE_FILE_H
#define KA_ARCHIVE_FILE_H

#include <cstdint>
#include <ctime>

#include "ka.h"

#if __has_include("macho_relocatable_file.h")
#include "macho_relocatable_file.h"
#else
// The object reader's entry points, until that reader is part of the build:
// no bytes are an object file.
namespace mach_o {
namespace relocatable {
struct ParserOptions {
    uint32_t architecture;
    bool objSubtypeMustMatch;
    bool logAllFiles;
    bool convertUnwindInfo;
    uint32_t subType;
};
inline ka::relocatable::File* parse(const uint8_t*, uint64_t, const char*, time_t, ka::File::Ordinal,
                                    const ParserOptions&) {
    return NULL;
}
inline bool isObjectFile(const uint8_t*, uint64_t, const ParserOptions&) { return false; }
inline bool isObjectFile(const uint8_t*, int32_t*, int32_t*) { return false; }
inline const char* archName(const uint8_t*) { return NULL; }
inline bool hasObjC2Categories(const uint8_t*, uint64_t) { return false; }
inline bool hasObjC1Categories(const uint8_t*, uint64_t) { return false; }
} // namespace relocatable
} // namespace mach_o
#endif

namespace archive {

struct ParserOptions {
    mach_o::relocatable::ParserOptions memberOptions; // how members are parsed
    bool forceLoadAll;                                 // -all_load
    bool forceLoadObjC;                                // -ObjC
    bool forceLoadThisArchive;                         // -force_load of this archive
    bool objc2ABI;                                     // Objective-C ABI version 2
    bool verboseLoad;                                  // -why_load
    bool logAllFiles;                                  // -t, for bitcode members
};

// An archive whose members are of the members' architecture, or NULL when the
// bytes are not such an archive. A malformed archive is a thrown failure.
ka::archive::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                         ka::File::Ordinal ordinal, const ParserOptions& opts);

} // namespace archive

#endif
