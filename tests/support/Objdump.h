// Reading linked images back with llvm-objdump, the independent reader.
#ifndef KA_TEST_OBJDUMP_H
#define KA_TEST_OBJDUMP_H

#include <cstdint>
#include <string>
#include <vector>

#include "RunCommand.h"

namespace katest {

// What `llvm-objdump --macho <options> <path>` prints, its errors included.
inline std::string objdumpMachO(const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> args = {KA_LLVM_OBJDUMP, "--macho"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return runCommand(args, "2>&1").output;
}

// A hexadecimal number as the reader prints it, with or without "0x".
inline uint64_t hexNumber(const std::string& text) { return std::stoull(text, nullptr, 16); }

} // namespace katest

#endif
