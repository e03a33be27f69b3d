// The `__TEXT,__unwind_info` table of an image as frameprint and
// llvm-objdump --unwind-info list it, read into one shape so that tests can
// compare the two readers and look functions up in either; and the FDEs of
// `__eh_frame` as llvm-dwarfdump lists them.
#ifndef KA_UNWIND_TABLES_H
#define KA_UNWIND_TABLES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RunCommand.h"
#include "TestFiles.h"

namespace katest {

inline uint32_t hex(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

// An `__unwind_info` table as a reader lists it.
struct Table {
    std::vector<uint32_t> personalities;                // image offsets of the pointers, index 1 first
    std::vector<std::pair<uint32_t, uint32_t>> entries; // (function offset, encoding), in order
    std::map<uint32_t, uint32_t> lsdas;                 // function offset -> LSDA offset
    std::vector<uint32_t> index;                        // first-level function offsets, sentinel last
    std::vector<std::string> pageKinds;
};

// How one reader prints each part of the table; `kind` may be null.
struct TablePatterns {
    std::regex entry, lsda, index, personality;
    const std::regex* kind;
};

inline Table readTable(const std::string& text, const TablePatterns& p) {
    Table t;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, p.entry))
            t.entries.emplace_back(hex(m[1]), hex(m[2]));
        else if (std::regex_search(line, m, p.lsda))
            t.lsdas[hex(m[1])] = hex(m[2]);
        else if (std::regex_search(line, m, p.index))
            t.index.push_back(hex(m[1]));
        else if (std::regex_search(line, m, p.personality))
            t.personalities.push_back(hex(m[1]));
        else if (p.kind != nullptr && std::regex_search(line, m, *p.kind))
            t.pageKinds.push_back(m[1]);
    }
    return t;
}

inline Table readFrameprint(const std::string& text) {
    static const std::regex kind(R"(^\t\tkind=(\S+))");
    static const TablePatterns patterns{
        std::regex(R"(^\t\t\t\[ *\d+\] funcOffset=0x([0-9A-F]{8}), encoding(?:\[ *\d+\])?=0x([0-9A-F]{8}) )"),
        std::regex(R"(^\t\t\[ *\d+\] funcOffset=0x([0-9A-F]{8}), lsdaOffset=0x([0-9A-F]{8}),)"),
        std::regex(R"(^\t\t\[ ?\d+\] funcOffset=0x([0-9A-F]{8}), pageOffset)"),
        std::regex(R"(^\t\t\[ ?\d+\]=0x([0-9A-F]{8})$)"), &kind};
    return readTable(text, patterns);
}

inline Table readObjdump(const std::string& text) {
    static const TablePatterns patterns{
        std::regex(R"(\[\d+\]: function offset=0x([0-9a-f]{8}), encoding(?:\[\d+\])?=0x([0-9a-f]{8}))"),
        std::regex(R"(\[\d+\]: function offset=0x([0-9a-f]{8}), LSDA offset=0x([0-9a-f]{8}))"),
        std::regex(R"(\[\d+\]: function offset=0x([0-9a-f]{8}), 2nd level page offset)"),
        std::regex(R"(personality\[\d+\]: 0x([0-9a-f]{8}))"), nullptr};
    return readTable(text, patterns);
}

struct UnwindListing {
    Table frameprint;
    Table objdump;
    std::string text;
};

// Both readers' view of the image's table; they must agree.
inline UnwindListing readUnwindListing(const std::string& path) {
    UnwindListing l;
    const CommandResult fp = runCommand({std::string(KA_BINARY_DIR) + "/frameprint", path}, "2>&1");
    EXPECT_EQ(fp.status, 0) << fp.output;
    EXPECT_EQ(fp.output.find("BAD LSDA"), std::string::npos) << fp.output;
    EXPECT_EQ(fp.output.find("MISSING LSDA"), std::string::npos) << fp.output;
    EXPECT_EQ(fp.output.find("bad page header"), std::string::npos) << fp.output;
    l.text = fp.output;
    l.frameprint = readFrameprint(fp.output);
    const CommandResult od = runCommand({KA_LLVM_OBJDUMP, "--macho", "--unwind-info", path}, "2>&1");
    EXPECT_EQ(od.status, 0) << od.output;
    l.objdump = readObjdump(od.output);
    EXPECT_EQ(l.frameprint.entries, l.objdump.entries);
    EXPECT_EQ(l.frameprint.lsdas, l.objdump.lsdas);
    EXPECT_EQ(l.frameprint.personalities, l.objdump.personalities);
    EXPECT_EQ(l.frameprint.index, l.objdump.index);
    return l;
}

// One FDE as llvm-dwarfdump --eh-frame lists it.
struct Frame {
    uint64_t offset = 0, begin = 0, end = 0, personality = 0, lsda = 0;
};

// Every FDE of a file's __eh_frame, in section order.
inline std::vector<Frame> framesOf(const std::string& path) {
    std::vector<Frame> frames;
    std::map<uint64_t, uint64_t> personalityOfCIE;
    uint64_t currentCIE = 0;
    bool inCIE = false;
    for (const std::string& line : lines(runCommand({KA_LLVM_DWARFDUMP, "--eh-frame", path}, "2>/dev/null").output)) {
        unsigned long long offset, length, id, cie, begin, end, value;
        if (std::sscanf(line.c_str(), "%llx %llx %llx FDE cie=%llx pc=%llx...%llx", &offset, &length, &id, &cie,
                        &begin, &end) == 6) {
            inCIE = false;
            Frame f;
            f.offset = offset;
            f.begin = begin;
            f.end = end;
            f.personality = personalityOfCIE[cie];
            frames.push_back(f);
        } else if (std::sscanf(line.c_str(), "%llx %llx %llx CIE", &offset, &length, &id) == 3) {
            inCIE = true;
            currentCIE = offset;
        } else if (std::sscanf(line.c_str(), " Personality Address: %llx", &value) == 1 && inCIE) {
            personalityOfCIE[currentCIE] = value;
        } else if (std::sscanf(line.c_str(), " LSDA Address: %llx", &value) == 1 && !inCIE && !frames.empty()) {
            frames.back().lsda = value;
        }
    }
    return frames;
}

} // namespace katest

#endif
