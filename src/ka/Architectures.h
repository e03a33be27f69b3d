// The table of the linker's target architectures, shared by the linker and
// the tools that name architectures.
#ifndef KA_ARCHITECTURES_H
#define KA_ARCHITECTURES_H

#include <cstdint>

struct ArchitectureInfo {
    const char* name;
    int32_t cpuType;
    int32_t cpuSubType;
    const char* triplePrefix;
    const char* alternateTriplePrefix;
    bool subTypeMustMatch;
    bool supportsThumb2;
    // Bytes in a pointer of its images.
    uint8_t pointerSize;
    // Its relocations refer to atoms by symbol: anonymous literals of
    // relocatable output get labels.
    bool relocationsNameSymbols;
    // Its images run on Pell devices only.
    bool pellOnly;
};

// Rows x86_64, i386, armv7, armv7s, ended by a row whose name is NULL.
extern const ArchitectureInfo archInfoArray[];

// First row with this name, or NULL.
const ArchitectureInfo* archInfoForName(const char* name);
// First row with this cpu type and subtype, or NULL.
const ArchitectureInfo* archInfoForCpu(int32_t cpuType, int32_t cpuSubType);
// First row with this cpu type, or NULL. (The rows of one cpu type differ
// only in the subtype and the columns that follow from it: name, triples,
// subTypeMustMatch, supportsThumb2.)
const ArchitectureInfo* archInfoForCpuType(int32_t cpuType);

#endif
