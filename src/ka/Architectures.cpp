/*
 * Holds the table of link targets and the lookups over it by name, by cpu type and subtype, or by
 * cpu type alone. Each lookup walks from the first row to the null-named last one, so row order
 * decides between rows that both match. The -arch parser tries the tools' names first and this
 * table second, as its caller allows, and throws when neither gives a match.
 */
#include "Architectures.h"

#include <cstring>
#include <initializer_list>

#include "Architectures.hpp"
#include "Diagnostics.h"
#include "FixupKinds.h"

namespace {

typedef ka::FixupKindProperties P;

// Location n becomes bit n, so locations 1, 2 and 3 give 0x0E; the highest, 7, is the last that
// fits in a uint8_t.
constexpr uint8_t locations(std::initializer_list<P::SplitSegLocation> list) {
    uint8_t set = 0;
    for (P::SplitSegLocation location : list)
        set |= uint8_t(1u << location);
    return set;
}

// x86_64 records 32-bit pointers and pc-relative fields and 64-bit pointers,
// i386 32-bit pointers only, ARM 32-bit pointers and the moves' halves.
constexpr uint8_t kX86_64SplitSeg = locations({P::kSplitSegPointer32, P::kSplitSegPcRel32, P::kSplitSegPointer64});
constexpr uint8_t kX86SplitSeg = locations({P::kSplitSegPointer32});
constexpr uint8_t kArmSplitSeg = locations({P::kSplitSegPointer32, P::kSplitSegThumbLow16, P::kSplitSegArmLow16,
                                            P::kSplitSegThumbHigh16, P::kSplitSegArmHigh16});

} // namespace

// New rows must go before the null-named one, which ends the lookups. armv7 stands ahead of armv7s
// and so answers for a bare ARM cpu type.
const ArchitectureInfo archInfoArray[] = {
    {"x86_64", ArchFacts<x86_64>::cpuType, ArchFacts<x86_64>::cpuSubType, "x86_64-", "", false, false,
     x86_64::P::size, true, false, kX86_64SplitSeg, false},
    {"i386", ArchFacts<x86>::cpuType, ArchFacts<x86>::cpuSubType, "i386-", "", false, false, x86::P::size, false,
     false, kX86SplitSeg, false},
    {"armv7", ArchFacts<arm>::cpuType, CPU_SUBTYPE_ARM_V7, "thumbv7-", "armv7-", true, true, arm::P::size, false,
     true, kArmSplitSeg, true},
    {"armv7s", ArchFacts<arm>::cpuType, CPU_SUBTYPE_ARM_V7S, "thumbv7s-", "armv7s", true, true, arm::P::size, false,
     true, kArmSplitSeg, true},
    {nullptr, 0, 0, nullptr, nullptr, false, false, 0, false, false, 0, false},
};

const ArchitectureInfo* archInfoForName(const char* name) {
    for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t)
        if (name != nullptr && std::strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

// Both numbers are compared whole: a subtype with extra bits set finds no row.
const ArchitectureInfo* archInfoForCpu(int32_t cpuType, int32_t cpuSubType) {
    for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t)
        if (t->cpuType == cpuType && t->cpuSubType == cpuSubType)
            return t;
    return nullptr;
}

ArchOption parseArchOption(int argc, const char* const argv[], int& i,
                           bool (*toolNames)(const ToolArchitectureName&), bool linkerRows) {
    // Tested before i moves, so argv is not read at or past argc.
    if (i + 1 >= argc)
        throw "-arch missing architecture name";
    const char* name = argv[++i];
    // An accepted i386 row ends the search here with no subtype to match; armv7 is no tool name
    // and can only come from the linker rows.
    if (toolNames != nullptr) {
        for (const ToolArchitectureName& row : toolArchitectureNames)
            if (toolNames(row) && std::strcmp(row.name, name) == 0)
                return ArchOption{row.cpuType, 0, false};
    }
    if (linkerRows) {
        if (const ArchitectureInfo* row = archInfoForName(name))
            return ArchOption{row->cpuType, row->cpuSubType, row->subTypeMustMatch};
    }
    throwf("unknown architecture %s", name);
}

const ArchitectureInfo* archInfoForCpuType(int32_t cpuType) {
    for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t)
        if (t->cpuType == cpuType)
            return t;
    return nullptr;
}
