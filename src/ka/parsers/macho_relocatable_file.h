// Reader of relocatable Mach-O objects (MH_OBJECT) for x86, x86_64 and arm:
// the outside face of the reader. The object's sections become atoms, its
// relocations fixups; the atoms point into the caller's bytes, which must stay
// mapped for as long as the returned file is used.
#ifndef KA_PARSERS_MACHO_RELOCATABLE_FILE_H
#define KA_PARSERS_MACHO_RELOCATABLE_FILE_H

#include <cstdint>
#include <ctime>

#include "ka.h"

namespace mach_o {
namespace relocatable {

// What the caller asks of the reader; only read.
struct ParserOptions {
    // Cpu type the object must have: 0x01000007 (x86_64), 7 (i386) or 12 (arm).
    // Any other value makes every entry point decline.
    uint32_t architecture;
    // arm only: the object's cpu subtype must equal `subType` or be 0.
    bool objSubtypeMustMatch;
    // Print the path of every parsed object on standard output.
    bool logAllFiles;
    // Compact unwind output is wanted.
    bool convertUnwindInfo;
    // Cpu subtype of the link.
    uint32_t subType;
};

// Parses an object of the requested architecture. Returns NULL when the bytes
// are not an object of that architecture; a malformed object is a thrown
// failure text. The file and its atoms live until the file is deleted.
ka::relocatable::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                             ka::File::Ordinal ordinal, const ParserOptions& opts);

// The tests of `parse`, without parsing; false for fewer than 16 bytes.
bool isObjectFile(const uint8_t* fileContent, uint64_t fileLength, const ParserOptions& opts);

// Recognises an object of any supported architecture and reports its cpu type
// and subtype (3 for x86_64 and i386, the header's own for arm); leaves both
// untouched and returns false for anything else. Reads the first 16 bytes.
bool isObjectFile(const uint8_t* fileContent, int32_t* cpuType, int32_t* cpuSubType);

// "x86_64", "i386", the arm row of `archInfoArray` with the header's subtype
// ("arm???" when none), or NULL for bytes that are not a supported object.
// Reads the first 16 bytes.
const char* archName(const uint8_t* fileContent);

// Whether the object has a non-empty "__DATA,__objc_catlist" section (any
// architecture) or "__OBJC,__category" section (i386 only). The load commands
// are read within `fileLength` bytes; a command outside the command area, or
// outside the bytes, is a thrown failure text.
bool hasObjC2Categories(const uint8_t* fileContent, uint64_t fileLength);
bool hasObjC1Categories(const uint8_t* fileContent, uint64_t fileLength);

} // namespace relocatable
} // namespace mach_o

#endif
