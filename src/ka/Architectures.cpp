#include "Architectures.h"

#include <cstring>

const ArchitectureInfo archInfoArray[] = {
    {"x86_64", 0x01000007, 3, "x86_64-", "", false, false},
    {"i386", 7, 3, "i386-", "", false, false},
    {"armv7", 12, 9, "thumbv7-", "armv7-", true, true},
    {"armv7s", 12, 11, "thumbv7s-", "armv7s", true, true},
    {nullptr, 0, 0, nullptr, nullptr, false, false},
};

const ArchitectureInfo* archInfoForName(const char* name) {
    for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t)
        if (name != nullptr && std::strcmp(t->name, name) == 0)
            return t;
    return nullptr;
}

const ArchitectureInfo* archInfoForCpu(int32_t cpuType, int32_t cpuSubType) {
    for (const ArchitectureInfo* t = archInfoArray; t->name != nullptr; ++t)
        if (t->cpuType == cpuType && t->cpuSubType == cpuSubType)
            return t;
    return nullptr;
}
