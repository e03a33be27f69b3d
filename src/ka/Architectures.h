// The table of the linker's target architectures, shared by the linker and
// the tools that name architectures.
#ifndef KA_ARCHITECTURES_H
#define KA_ARCHITECTURES_H

#include <cstdint>

#include "MachOConstants.hpp"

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
    // The split-segment locations its shared-region images record, a set of
    // 1 << `ka::FixupKindProperties::SplitSegLocation` (FixupKinds.h).
    uint8_t splitSegLocations;
    // Its code mixes ARM and Thumb branches, whose reach is short: the branch
    // shim and branch island passes run for it.
    bool hasThumbBranches;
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

// The names the image tools give the architectures they handle, one row per
// cpu type. `name` is every tool's (slice messages, headings, frameprint's
// -arch); the columns after it hold where a tool differs.
struct ToolArchitectureName {
    int32_t cpuType;
    const char* name;
    bool imageprintArch;     // imageprint's -arch takes `name` ahead of archInfoArray
    const char* rebaseTitle; // rebase's -v lines
};

inline constexpr ToolArchitectureName toolArchitectureNames[] = {
    {CPU_TYPE_POWERPC, "ppc", true, "ppc"},
    {CPU_TYPE_I386, "i386", true, "i386"},
    {CPU_TYPE_POWERPC64, "ppc64", true, "ppca64"},
    {CPU_TYPE_X86_64, "x86_64", true, "x86_64"},
    {CPU_TYPE_ARM, "arm", false, "arm"},
};

// The row of `cpuType`, or NULL.
constexpr const ToolArchitectureName* toolArchitectureName(int32_t cpuType) {
    for (const ToolArchitectureName& row : toolArchitectureNames)
        if (row.cpuType == cpuType)
            return &row;
    return nullptr;
}

// What an -arch option chose: a cpu type, and a subtype when it must match.
struct ArchOption {
    int32_t cpuType;
    int32_t cpuSubType;
    bool subTypeMustMatch;
};

// The tools' one -arch parser. `i` is the index of "-arch" in argv and moves
// onto its name. The name is looked up first among the rows of
// toolArchitectureNames that `toolNames` accepts (a row names no subtype),
// then, when `linkerRows`, among the rows of archInfoArray. Failures:
// "-arch missing architecture name", "unknown architecture %s".
ArchOption parseArchOption(int argc, const char* const argv[], int& i,
                           bool (*toolNames)(const ToolArchitectureName&), bool linkerRows);

#endif
