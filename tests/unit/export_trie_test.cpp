// Export-trie reader: every kind of export, node order, long terminal
// information, shared and deep nodes, and the malformed tries it refuses.
#include "MachOTrie.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExportTrieBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using katest::ExportTrieBuilder;
using katest::TrieExport;
using mach_o::trie::Entry;

// Malformed input leaves by an exception rather than a return value. Keep the bytes alive as long
// as the entries: a re-export's importName is a pointer into them.
std::vector<Entry> parse(const Bytes& bytes) {
    std::vector<Entry> entries;
    mach_o::trie::parseTrie(bytes.data(), bytes.data() + bytes.size(), entries);
    return entries;
}

// Turns the reader's thrown message into a string so the tables of cases can compare text. Only
// const char* is caught; any other exception type escapes and fails the test that called this.
std::string failureOf(const Bytes& bytes) {
    try {
        parse(bytes);
    } catch (const char* msg) {
        return msg;
    }
    return "";
}

TEST(ExportTrie, ReadsEveryKindOfExportInNodeOrder) {
    const std::string longImport(300, 'i');
    // The fourth field depends on the flags: for the re-export (0x08) it is the library ordinal,
    // 2, and for the resolver (0x10) it is the resolver's address, 0x1080, next to the stub's
    // address, 0x1070.
    const std::vector<TrieExport> exports = {
        {"_reg", 0x00, 0x1000, 0, ""},
        {"_weak", 0x04, 0x1010, 0, ""},
        {"_tlv", 0x01, 0x1040, 0, ""},
        {"_rex", 0x08, 0, 2, longImport},
        {"_res", 0x10, 0x1070, 0x1080, ""},
        {"_re", 0x00, 0x40, 0, ""}, // a terminal node that also has children
    };
    const Bytes bytes = ExportTrieBuilder(exports).bytes();
    const std::vector<Entry> entries = parse(bytes);
    // Nodes in the bytes: "_re" (shared by _reg, _rex, _res) before its
    // children, then _weak and _tlv.
    const char* const order[] = {"_re", "_reg", "_rex", "_res", "_weak", "_tlv"};
    // Stops the test on a wrong count, since the loop below indexes six entries without a bounds
    // check.
    ASSERT_EQ(entries.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_STREQ(entries[i].name, order[i]) << i;
    // Entries come in node order, not in the order of the list above, so each is matched to its
    // source by name.
    for (const Entry& e : entries) {
        const std::string name = e.name;
        const TrieExport* want = nullptr;
        for (const TrieExport& x : exports)
            if (x.name == name)
                want = &x;
        ASSERT_NE(want, nullptr) << name;
        EXPECT_EQ(e.flags, want->flags) << name;
        EXPECT_EQ(e.address, want->address) << name;
        EXPECT_EQ(e.other, want->other) << name;
        if (want->flags & 0x08) {
            ASSERT_NE(e.importName, nullptr);
            EXPECT_EQ(std::string(e.importName), longImport);
            // The import name points into the trie's own bytes.
            EXPECT_GE(reinterpret_cast<const uint8_t*>(e.importName), bytes.data());
            EXPECT_LT(reinterpret_cast<const uint8_t*>(e.importName), bytes.data() + bytes.size());
        } else {
            EXPECT_EQ(e.importName, nullptr) << name;
        }
    }
}

TEST(ExportTrie, TerminalSizeUsesEveryByteOfItsNumber) {
    // Terminal information of 303 bytes is sized by the two-byte number
    // 0xaf 0x02; its low byte alone (47) would put the children inside the
    // import name. The export after it must still be found.
    const std::string longImport(300, 'n');
    // The 303 bytes are one of flags, one of ordinal, 300 of name and its NUL. As a number, 303 is
    // 2 * 128 + 47, hence the low byte 0xaf (47 plus the continuation bit) and then 0x02.
    const Bytes bytes = ExportTrieBuilder({{"_a", 0x08, 0, 1, longImport}, {"_b", 0, 0x2000, 0, ""}}).bytes();
    const std::vector<Entry> entries = parse(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "_a");
    EXPECT_EQ(std::string(entries[0].importName), longImport);
    EXPECT_STREQ(entries[1].name, "_b");
    EXPECT_EQ(entries[1].address, 0x2000u);
}

TEST(ExportTrie, EmptyTrieHasNoExports) {
    std::vector<Entry> entries;
    // The array only supplies a valid pointer; begin equals end, so its byte is outside the trie.
    // A trie of one zero byte is a different case, refused below for lacking a children count.
    const uint8_t none[1] = {0};
    mach_o::trie::parseTrie(none, none, entries);
    EXPECT_TRUE(entries.empty());
}

// Loop detection must therefore look at the current path only: refusing any node seen before would
// reject this trie. The shared node yields one entry per path, each with its own name.
TEST(ExportTrie, NodeReachedAlongTwoPathsIsLegal) {
    // Root edges "a" and "b" both lead to the node at offset 10.
    const Bytes bytes = {0x00, 0x02, 'a', 0x00, 0x0a, 'b', 0x00, 0x0a, 0x00, 0x00,
                         0x02, 0x00, 0x30, 0x00};
    const std::vector<Entry> entries = parse(bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "a");
    EXPECT_STREQ(entries[1].name, "b");
    EXPECT_EQ(entries[0].address, 0x30u);
    EXPECT_EQ(entries[1].address, 0x30u);
}

// A reader that recursed once per node would need 200000 nested calls here, so the walk has to
// keep its pending nodes off the call stack.
TEST(ExportTrie, DeepChainDoesNotExhaustTheStack) {
    // 200000 nested one-character edges, the last node exporting the name.
    const unsigned depth = 200000;
    Bytes bytes;
    for (unsigned i = 0; i < depth; ++i) {
        bytes.push_back(0x00);
        bytes.push_back(0x01);
        bytes.push_back('x');
        bytes.push_back(0x00);
        // Each node takes seven bytes, so the first one points to offset 7, written as 0x87 0x80
        // 0x00. Padding to three bytes keeps the node size constant; the largest offset, 1400000,
        // still fits in their 21 bits.
        const uint64_t next = bytes.size() + 3; // the three-byte offset below
        bytes.push_back(uint8_t(0x80 | (next & 0x7f)));
        bytes.push_back(uint8_t(0x80 | ((next >> 7) & 0x7f)));
        bytes.push_back(uint8_t((next >> 14) & 0x7f));
    }
    bytes.insert(bytes.end(), {0x02, 0x00, 0x05, 0x00});
    const std::vector<Entry> entries = parse(bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::string(entries[0].name), std::string(depth, 'x'));
    EXPECT_EQ(entries[0].address, 5u);
}

TEST(ExportTrie, MalformedTriesAreRefused) {
    // Both edges of each level lead to the next level's node: 2^15 paths
    // through 15 levels of shared nodes in 124 bytes.
    Bytes diamond;
    // A node is eight bytes, so level 0 points to offset 8 and level 14 to offset 120, where the
    // leaf goes. Every offset stays below 128 and so fits in one byte; more levels would need a
    // longer encoding.
    for (unsigned level = 0; level < 15; ++level) {
        const uint8_t next = uint8_t((level + 1) * 8);
        diamond.insert(diamond.end(), {0x00, 0x02, 'a', 0x00, next, 'b', 0x00, next});
    }
    diamond.insert(diamond.end(), {0x02, 0x00, 0x01, 0x00});

    struct Case {
        const char* what;
        Bytes bytes;
        const char* failure;
    };
    // Some inputs break two rules, and the expected text fixes which check comes first. In "last
    // node cut short" the size 3 also runs past the end, but the missing address number is
    // reported. "Terminal size past the end" has its flags and address present, so there the size
    // itself is reported.
    const Case cases[] = {
        {"child offset past the end", {0x00, 0x01, 'a', 0x00, 0x10}, "malformed trie, node past end"},
        {"child offset 0", {0x00, 0x01, 'a', 0x00, 0x00}, "malformed trie, childNodeOffset==0"},
        {"last node cut short", {0x00, 0x01, 'a', 0x00, 0x05, 0x03, 0x00}, "malformed uleb128 extends beyond trie"},
        {"child offset cut short", {0x00, 0x01, 'a', 0x00, 0x85}, "malformed uleb128 extends beyond trie"},
        {"terminal size of eleven bytes",
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00},
         "uleb128 too big for 64-bits"},
        {"child leads back to its parent",
         {0x00, 0x01, 'a', 0x00, 0x05, 0x00, 0x01, 'b', 0x00, 0x05},
         "malformed trie, child node offset loops back to a node on its path"},
        {"two nodes leading to each other",
         {0x00, 0x01, 'a', 0x00, 0x05, 0x00, 0x01, 'b', 0x00, 0x0a, 0x00, 0x01, 'c', 0x00, 0x05},
         "malformed trie, child node offset loops back to a node on its path"},
        {"terminal size past the end",
         {0x00, 0x01, 'a', 0x00, 0x05, 0x7f, 0x00, 0x00, 0x00},
         "malformed trie, terminal size extends beyond trie"},
        {"no children count after the terminal information",
         {0x00, 0x01, 'a', 0x00, 0x05, 0x02, 0x00, 0x00},
         "malformed trie, children count past end"},
        {"root without children count", {0x00}, "malformed trie, children count past end"},
        {"edge label without NUL", {0x00, 0x01, 'a', 'b'}, "malformed trie, edge label extends beyond trie"},
        {"import name without NUL",
         {0x00, 0x01, 'a', 0x00, 0x05, 0x05, 0x08, 0x01, 'x', 'y', 'z'},
         "malformed trie, import name extends beyond trie"},
        {"shared nodes multiplying the paths", diamond, "malformed trie, more nodes visited than the trie has bytes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.bytes), c.failure) << c.what;
}

TEST(ExportTrie, Uleb128ReaderTexts) {
    struct Case {
        Bytes bytes;
        const char* failure;
    };
    // In the last case nine bytes supply 63 bits, leaving room for only bit 63 in the tenth; 0x02
    // would set bit 64.
    const Case cases[] = {
        {{0x80, 0x80}, "malformed uleb128 extends beyond trie"},
        {{}, "malformed uleb128 extends beyond trie"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, "uleb128 too big for 64-bits"},
    };
    for (const Case& c : cases) {
        const uint8_t* p = c.bytes.data();
        try {
            mach_o::trie::read_uleb128(p, c.bytes.data() + c.bytes.size());
            // Without this, a reader that accepted the bytes would pass unnoticed, as the only
            // other check is in the handler.
            ADD_FAILURE() << "no failure";
        } catch (const char* msg) {
            EXPECT_STREQ(msg, c.failure);
        }
    }
    // The value is 0x65 + (0x0e << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485. The trailing
    // 0x7f belongs to no number here: it shows that reading stops at the first byte without the
    // high bit.
    const Bytes ok = {0xe5, 0x8e, 0x26, 0x7f};
    const uint8_t* p = ok.data();
    EXPECT_EQ(mach_o::trie::read_uleb128(p, ok.data() + ok.size()), 624485u);
    // The reader advances the caller's pointer to just past the number, which lets successive
    // fields be read one after another.
    EXPECT_EQ(p, ok.data() + 3);
}

} // namespace
