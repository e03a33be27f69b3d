// Reading linked images back with llvm-objdump, the independent reader.
#ifndef KA_TEST_OBJDUMP_H
#define KA_TEST_OBJDUMP_H

#include <cstdint>
#include <map>
#include <sstream>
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

struct SectionHeader {
    std::string name;
    uint64_t size;
    uint64_t address;
};

// The sections of an image in load-command order, from --section-headers.
inline std::vector<SectionHeader> sectionHeaders(const std::string& path) {
    std::vector<SectionHeader> out;
    std::istringstream listing(objdumpMachO({"--section-headers"}, path));
    std::string line;
    while (std::getline(listing, line)) {
        // "  1 __cstring     00000045 0000000100000f90 DATA"
        std::istringstream in(line);
        std::string index, name, size, address;
        if (!(in >> index >> name >> size >> address) ||
            index.find_first_not_of("0123456789") != std::string::npos)
            continue;
        out.push_back({name, hexNumber(size), hexNumber(address)});
    }
    return out;
}

// The address of each defined symbol, from --syms.
inline std::map<std::string, uint64_t> definedSymbols(const std::string& path) {
    std::map<std::string, uint64_t> out;
    std::istringstream listing(objdumpMachO({"--syms"}, path));
    std::string line;
    while (std::getline(listing, line)) {
        // "0000000100000df4 g     F __TEXT,__text _main"
        std::istringstream in(line);
        std::string address, word, name;
        if (!(in >> address) || address.size() < 8 ||
            address.find_first_not_of("0123456789abcdef") != std::string::npos || line.find("*UND*") != std::string::npos)
            continue;
        while (in >> word)
            name = word;
        out[name] = hexNumber(address);
    }
    return out;
}

// The bytes of one section ("__TEXT,__text"), from -s.
inline std::vector<uint8_t> sectionBytes(const std::string& path, const std::string& section) {
    std::vector<uint8_t> out;
    std::istringstream listing(objdumpMachO({"-s", "--section=" + section}, path));
    std::string line;
    while (std::getline(listing, line)) {
        // "0000000100000e9d\t44 4f 46 31 07 00 00 01 ..."
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find_first_not_of("0123456789abcdef") != tab)
            continue;
        // Bytes come one by one, or (ARM) as little-endian words.
        std::istringstream in(line.substr(tab + 1));
        std::string group;
        while (in >> group) {
            const uint64_t value = hexNumber(group);
            for (size_t i = 0; i < group.size() / 2; ++i)
                out.push_back(uint8_t(value >> (8 * i)));
        }
    }
    return out;
}

} // namespace katest

#endif
