// The lazy-bind records of a linked image: the pointer address and symbol of
// each as llvm-objdump lists them, with the offset at which the record starts
// in the lazy-bind stream (the number a stub helper hands to the lazy binder).
#ifndef KA_TEST_LAZY_BIND_RECORDS_H
#define KA_TEST_LAZY_BIND_RECORDS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "Objdump.h"
#include "TestFiles.h"

namespace katest {

struct LazyBindRecord {
    uint64_t offset;  // where the record starts in the stream
    uint64_t address; // the lazy pointer it binds
    std::string symbol;
};

// Record boundaries come from walking the stream's bytes (each record ends
// with a DONE opcode); addresses and symbols come from llvm-objdump, which
// lists the records in stream order.
inline std::vector<LazyBindRecord> lazyBindRecords(const std::string& image) {
    std::vector<LazyBindRecord> records;
    const std::string headers = objdumpMachO({"--private-headers"}, image);
    std::smatch m;
    if (!std::regex_search(headers, m, std::regex(R"(lazy_bind_off (\d+)\n\s*lazy_bind_size (\d+))"))) {
        ADD_FAILURE() << image << " has no lazy-bind stream";
        return records;
    }
    const std::string bytes = readWholeFile(image);
    const size_t start = std::stoul(m[1]);
    const size_t end = start + std::stoul(m[2]);
    if (end > bytes.size()) {
        ADD_FAILURE() << image << ": the lazy-bind stream runs past the file";
        return records;
    }
    size_t pos = start;
    auto uleb = [&] {
        while (pos < end && (uint8_t(bytes[pos++]) & 0x80) != 0) {
        }
    };
    std::vector<uint64_t> offsets;
    size_t recordStart = pos;
    bool binds = false;
    while (pos < end) {
        const uint8_t op = uint8_t(bytes[pos++]) & 0xF0;
        switch (op) {
        case 0x00: // DONE: the end of one record
            if (binds)
                offsets.push_back(recordStart - start);
            binds = false;
            recordStart = pos;
            break;
        case 0x20: // SET_DYLIB_ORDINAL_ULEB
        case 0x60: // SET_ADDEND_SLEB
        case 0x70: // SET_SEGMENT_AND_OFFSET_ULEB
        case 0x80: // ADD_ADDR_ULEB
            uleb();
            break;
        case 0x40: // SET_SYMBOL_TRAILING_FLAGS_IMM
            while (pos < end && bytes[pos++] != '\0') {
            }
            break;
        case 0x90: // DO_BIND
        case 0xB0: // DO_BIND_ADD_ADDR_IMM_SCALED
            binds = true;
            break;
        case 0xA0: // DO_BIND_ADD_ADDR_ULEB
            uleb();
            binds = true;
            break;
        case 0xC0: // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            uleb();
            uleb();
            binds = true;
            break;
        default: // the immediate-only opcodes
            break;
        }
    }
    if (binds)
        offsets.push_back(recordStart - start);

    const std::string listing = objdumpMachO({"--lazy-bind"}, image);
    static const std::regex entry(R"(^\S+\s+\S+\s+0x([0-9A-Fa-f]+)\s+\S+\s+(\S+))");
    size_t i = 0;
    for (const std::string& line : lines(listing)) {
        if (!std::regex_search(line, m, entry))
            continue;
        if (i >= offsets.size()) {
            ADD_FAILURE() << image << ": llvm-objdump lists more lazy-bind records than the stream holds";
            break;
        }
        records.push_back({offsets[i++], hexNumber(m[1]), m[2]});
    }
    EXPECT_EQ(records.size(), offsets.size()) << image;
    return records;
}

} // namespace katest

#endif
