// The one walk over load commands: what each setting does with a command of
// size 0 or below its prefix, an unaligned size, a command too short for its
// record, and commands that reach past the command area or the slice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LoadCommandWalk.hpp"

namespace {

using P = Pointer32<LittleEndian>;

// A 32-bit little-endian header followed by commands given as (cmd,
// cmdsize, bytes actually present); `sizeofcmds` is the bytes present
// unless given.
std::vector<uint8_t> image(const std::vector<std::pair<uint32_t, uint32_t>>& commands, uint32_t ncmds,
                           int64_t sizeofcmds = -1) {
    std::vector<uint8_t> bytes(28, 0);
    for (const auto& c : commands) {
        const size_t at = bytes.size();
        bytes.resize(at + (c.second < 8 ? 8 : c.second), 0);
        LittleEndian::set32(&bytes[at], c.first);
        LittleEndian::set32(&bytes[at + 4], c.second);
    }
    auto* header = reinterpret_cast<macho_header<P>*>(bytes.data());
    header->set_magic(MH_MAGIC);
    header->set_ncmds(ncmds);
    header->set_sizeofcmds(sizeofcmds >= 0 ? uint32_t(sizeofcmds) : uint32_t(bytes.size() - 28));
    return bytes;
}

// The commands visited, as "number:cmd", or the failure text.
std::string walk(const std::vector<uint8_t>& bytes, LoadCommandRules rules, uint64_t sliceLength = 0) {
    rules.beyondCommands = "beyond commands #%d";
    rules.beyondFile = "beyond file #%d";
    rules.unalignedSize = "unaligned #%d";
    rules.tooSmall = "too small #%d";
    rules.tooSmallForRecord = "too small for record #%d";
    std::string seen;
    try {
        walkLoadCommands<P>(bytes.data(), sliceLength != 0 ? sliceLength : bytes.size(), rules,
                            [&](const macho_load_command<P>* cmd, uint32_t i) {
                                seen += std::to_string(i) + ":" + std::to_string(cmd->cmd()) + " ";
                            });
    } catch (const char* msg) {
        return seen + msg;
    }
    return seen;
}

using Short = LoadCommandRules::Short;

TEST(LoadCommandWalk, ShortCommandsFollowTheCallersSetting) {
    // A zero-size LC_UUID between two others.
    const std::vector<uint8_t> zero = image({{LC_SYMTAB, 24}, {LC_UUID, 0}, {LC_RPATH, 12}}, 3, 32);
    struct Case {
        Short setting;
        const char* expected;
    } cases[] = {
        {Short::revisitZero, "0:2 1:27 2:27 "},
        {Short::endAtZero, "0:2 1:27 "},
        {Short::failZero, "0:2 too small #1"},
        {Short::failBelowPrefix, "0:2 too small #1"},
    };
    for (const Case& c : cases) {
        LoadCommandRules rules;
        rules.shortCommand = c.setting;
        EXPECT_EQ(walk(zero, rules), c.expected) << int(c.setting);
    }

    // A 4-byte command fails only below the prefix; otherwise the next
    // command is read at the 4 bytes after it.
    const std::vector<uint8_t> four = image({{LC_UUID, 4}}, 1, 8);
    LoadCommandRules rules;
    rules.shortCommand = Short::failZero;
    EXPECT_EQ(walk(four, rules), "0:27 ");
    rules.shortCommand = Short::failBelowPrefix;
    EXPECT_EQ(walk(four, rules), "too small #0");
}

TEST(LoadCommandWalk, BoundsAlignmentAndRecordSizes) {
    LoadCommandRules rules;
    rules.shortCommand = Short::failBelowPrefix;
    // The second command's size reaches one byte past sizeofcmds.
    EXPECT_EQ(walk(image({{LC_UUID, 24}, {LC_RPATH, 16}}, 2, 39), rules), "0:27 beyond commands #1");
    // The command area is larger than the slice.
    EXPECT_EQ(walk(image({{LC_UUID, 24}, {LC_RPATH, 16}}, 2), rules, 28 + 24 + 8), "0:27 beyond file #1");
    // ncmds counts a command whose prefix lies past the area.
    EXPECT_EQ(walk(image({{LC_UUID, 24}}, 2), rules), "0:27 beyond commands #1");

    rules.sizeMask = 7;
    EXPECT_EQ(walk(image({{LC_UUID, 24}, {LC_RPATH, 12}}, 2), rules), "0:27 unaligned #1");

    // An LC_SYMTAB of 16 bytes holds no whole record; only the commands the
    // caller names are held to their records.
    const std::vector<uint8_t> shortSymtab = image({{LC_SYMTAB, 16}}, 1);
    rules.sizeMask = 0;
    EXPECT_EQ(walk(shortSymtab, rules), "0:2 ");
    rules.checksRecord = [](uint32_t cmd) { return cmd == LC_SYMTAB; };
    EXPECT_EQ(walk(shortSymtab, rules), "too small for record #0");
}

} // namespace
