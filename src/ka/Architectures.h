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
};

// Rows x86_64, i386, armv7, armv7s, ended by a row whose name is NULL.
extern const ArchitectureInfo archInfoArray[];

// First row with this name, or NULL.
const ArchitectureInfo* archInfoForName(const char* name);
// First row with this cpu type and subtype, or NULL.
const ArchitectureInfo* archInfoForCpu(int32_t cpuType, int32_t cpuSubType);

#endif
