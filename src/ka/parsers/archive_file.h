// Static archives: a library of object and bitcode members that are parsed
// and handed to the resolver only when needed.
#ifndef KA_ARCHIVE_FILE_H
#define KA_ARCHIVE_FILE_H

#include <cstdint>
#include <ctime>

#include "ka.h"

#include "macho_relocatable_file.h"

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
