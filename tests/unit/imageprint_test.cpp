// imageprint on images whose tables hold hand-made bytes: the opcode dumps,
// the node dump, the trie graph, split-segment information and requirement
// blobs (which no independent reader lists), big-endian images, the command
// line and universal files, and damaged images.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CodeSigningBlobs.hpp"
#include "ImagePrintSupport.h"

using namespace katest;

namespace {

// The attribute makes the compiler check the arguments against the printf format: fmt is argument
// 1 and the values start at argument 2. It sits on a separate declaration because GCC rejects an
// attribute placed after the declarator of a function definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf stops at the size of this buffer, so a result longer than 511 characters is cut
    // without notice. Callers build one or two lines per call and join longer text with +.
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Images ka links once for the whole file: an x86_64 executable with three
// dylibs, an i386 dylib and an armv7 executable.
class ImagePrint : public testing::Test {
protected:
    // gtest runs this once before the first test of the suite, so the three links are shared by
    // the tests. The tests must therefore treat these images as read-only and change copies made
    // with edited().
    static void SetUpTestSuite() {
        dir = new TempDir;
        x86_64 = *dir / "x86_64";
        i386 = *dir / "i386.dylib";
        armv7 = *dir / "armv7";
        // The order of the three dylibs sets their library ordinals: 1 is libstreamsdata, 2 is
        // libstreamssecond and 3 is libBasal. The hand-made bind streams, the trie re-exports and
        // the requirement lists below rely on these numbers, so reordering or adding a dylib here
        // changes the expected listings.
        kaLink({"-arch", "x86_64", "-tarnos_version_min", "10.8", testInput("streams_imports.o"),
                testInput("streams_weak_again.o"), testInput("dylib_streams_data"), testInput("dylib_streams_second"),
                testInput("dylib_basal_x86_64"), "-o", x86_64});
        // A dylib has no __PAGEZERO, so segment 0 of this image is __TEXT, while in the x86_64
        // executable segment 0 is __PAGEZERO and segment 1 is __TEXT. Tests that turn image
        // offsets into addresses pick the segment index accordingly.
        kaLink({"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min", "10.8",
                testInput("streams_jump_i386.o"), "-o", i386});
        kaLink({"-arch", "armv7", "-quillos_version_min", "6.0", testInput("streams_dispatch_armv7.o"),
                testInput("streams_callees_armv7.o"), testInput("dylib_basal_armv7"), "-o", armv7});
    }
    static void TearDownTestSuite() { delete dir; }

    // A copy of `image` edited by `edit`, written to the test's directory.
    std::string edited(const std::string& image, const std::function<void(std::vector<uint8_t>&)>& edit,
                       const char* name = "edited") {
        // The edit works on bytes in memory, and the result goes to a new file, so the shared
        // image on disk stays as it was linked and tests can run in any order.
        std::vector<uint8_t> bytes = readFile(image);
        edit(bytes);
        // Two calls with the same name in one test write the same file, the later one replacing
        // the earlier. A test that still needs the first file when it makes the second must pass
        // another name.
        const std::string path = local / name;
        writeFile(path, bytes);
        return path;
    }

    // This is a pointer so that the directory is created by SetUpTestSuite and destroyed by
    // TearDownTestSuite, rather than during static initialization and at program exit.
    static TempDir* dir;
    static std::string x86_64, i386, armv7;
    // This is an ordinary member, and gtest builds a new fixture object for each test, so each
    // test gets its own directory and the file names used with it cannot clash between tests.
    TempDir local;
};

TempDir* ImagePrint::dir = nullptr;
std::string ImagePrint::x86_64, ImagePrint::i386, ImagePrint::armv7;

// The output of one run that must succeed.
std::string listing(const std::vector<std::string>& args) {
    // The checks below are EXPECT rather than ASSERT because ASSERT can be used only in functions
    // returning void. After a failure the output is still returned, so the caller's comparison
    // reports its difference too. Standard error must be empty, which means that runs expected to
    // print a diagnostic have to call imageprint directly.
    const ProcessResult r = imageprint(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Hand-made streams that use every opcode and immediate form, dumped and
// listed on a 64-bit and a 32-bit image.
TEST_F(ImagePrint, OpcodeDumpsAndListingsOfEveryOpcode) {
    // The high four bits of an opcode byte select the operation and the low four are its
    // immediate. ULEB128 numbers carry seven bits per byte, lowest first, with the top bit set
    // when more follow: "22 80 02" selects segment 2 at offset 0 + (2 << 7) = 0x100.
    const std::string rebase =
        "11 22 80 02 52 30 10 43 12 60 02 70 10 80 03 08 1F 00";
    // A quoted name in this notation ends with a zero byte, as the dump offsets below show: the
    // name opcode at 0x0001 takes 40 5F 61 00, so the next opcode is at 0x0005. The addend 7F is a
    // one-byte SLEB128 whose bit 6 is the sign, giving -1. In 3E, 3F and 30 the immediate is
    // sign-extended, giving the special ordinals -2, -1 and 0.
    const std::string bind = "12 40 '_a' 51 60 7F 72 08 90 A0 10 B2 20 03 41 '_w' 80 08 C0 02 08 3E 90 3F 90 30 90 "
                             "53 90 00";
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "x86_64" : "i386");
        // Scaled immediates and the step after a pointer depend on the pointer size. The rebase
        // opcode 43 adds 3 * 8 = 0x18 on the 64-bit image and 3 * 4 = 0xC on the 32-bit one.
        const unsigned ptr = wide ? 8 : 4;
        const std::string path = edited(wide ? x86_64 : i386, [&](std::vector<uint8_t>& image) {
            setVornTable(image, VornTable::rebase, bytesOf(rebase));
            setVornTable(image, VornTable::bind, bytesOf(bind));
        });
        const std::vector<uint8_t> image = readFile(path);
        const uint64_t seg2 = segmentAddress(image, 2);
        const std::string dumps = listing({"-opcodes", path});
        // The dumps do not treat the implied pointer step alike. Rebase opcode 70 with 0x10 prints
        // 0x10 + ptr, which is 24 or 20 in decimal. Bind opcode A0 with 0x10 prints the bare 0x10,
        // while bind opcode B2 prints (2 + 1) * ptr, its immediate plus the pointer just bound.
        // Bind lines start with the opcode's offset in the stream, and rebase lines have no
        // offset.
        const std::string want =
                  ("rebase opcodes:\n"
                   "REBASE_OPCODE_SET_TYPE_IMM(1)\n"
                   "REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB(2, 0x00000100)\n"
                   "REBASE_OPCODE_DO_REBASE_IMM_TIMES(2)\n"
                   "REBASE_OPCODE_ADD_ADDR_ULEB(0x10)\n" +
                   format("REBASE_OPCODE_ADD_ADDR_IMM_SCALED(0x%X)\n", 3 * ptr) +
                   "REBASE_OPCODE_SET_TYPE_IMM(2)\n"
                   "REBASE_OPCODE_DO_REBASE_ULEB_TIMES(2)\n" +
                   format("REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB(%u)\n", 0x10 + ptr) +
                   "REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB(3, 8)\n"
                   "REBASE_OPCODE_SET_TYPE_IMM(15)\n"
                   "REBASE_OPCODE_DONE()\n"
                   "binding opcodes:\n"
                   "0x0000 BIND_OPCODE_SET_DYLIB_ORDINAL_IMM(2)\n"
                   "0x0001 BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM(0x00, _a)\n"
                   "0x0005 BIND_OPCODE_SET_TYPE_IMM(1)\n"
                   "0x0006 BIND_OPCODE_SET_ADDEND_SLEB(-1)\n"
                   "0x0008 BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB(0x02, 0x00000008)\n"
                   "0x000A BIND_OPCODE_DO_BIND()\n"
                   "0x000B BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB(0x00000010)\n" +
                   format("0x000D BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED(0x%08X)\n", 3 * ptr) +
                   "0x000E BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB(3)\n"
                   "0x0010 BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM(0x01, _w)\n"
                   "0x0014 BIND_OPCODE_ADD_ADDR_ULEB(0x00000008)\n"
                   "0x0016 BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB(2, 0x00000008)\n"
                   "0x0019 BIND_OPCODE_SET_DYLIB_SPECIAL_IMM(-2)\n"
                   "0x001A BIND_OPCODE_DO_BIND()\n"
                   "0x001B BIND_OPCODE_SET_DYLIB_SPECIAL_IMM(-1)\n"
                   "0x001C BIND_OPCODE_DO_BIND()\n"
                   "0x001D BIND_OPCODE_SET_DYLIB_SPECIAL_IMM(0)\n"
                   "0x001E BIND_OPCODE_DO_BIND()\n"
                   "0x001F BIND_OPCODE_SET_TYPE_IMM(3)\n"
                   "0x0020 BIND_OPCODE_DO_BIND()\n"
                   "0x0021 BIND_OPCODE_DONE\n");
        // The weak and lazy dumps of the image follow.
        EXPECT_EQ(dumps.substr(0, want.size()), want);
        // Segment 2 of the i386 dylib is __LINKEDIT: its listings are left to
        // the x86_64 image, whose segment 2 is __DATA.
        if (!wide)
            continue;
        // The records: rebase types "pointer", "text abs32" and "!!unknown!!"
        // never reached (set after the last record).
        std::string rebaseListing = "rebase information (from compressed vorn info):\n"
                                    "segment section          address     type\n";
        // This offset into segment 2 replays the rebase stream by hand. The nine records should
        // land at 0x100, 0x108, 0x138, 0x140, 0x148, 0x160, 0x170 and 0x180, with two of type
        // pointer first and text abs32 after the type opcode 12.
        uint64_t at = 0x100;
        auto rebaseLine = [&](const char* type) {
            const uint64_t address = seg2 + at;
            rebaseListing += format("%-7s %-16s 0x%08llX  %s\n", "__DATA", "??", (unsigned long long)address, type);
        };
        rebaseLine("pointer"), at += 8;
        rebaseLine("pointer"), at += 8;
        // Opcode 30 adds 0x10 and opcode 43 adds three pointers without rebasing anything, so the
        // location moves from 0x110 to 0x138.
        at += 0x10 + 3 * 8;
        rebaseLine("text abs32"), at += 8;
        rebaseLine("text abs32"), at += 8;
        // This is opcode 70: it rebases one pointer at 0x148 and then steps over that pointer and
        // a further 0x10 bytes, to 0x160. The loop after it is opcode 80 with count 3 and skip 8,
        // which gives a stride of 16 bytes.
        rebaseLine("text abs32"), at += 0x10 + 8;
        for (int i = 0; i < 3; ++i)
            rebaseLine("text abs32"), at += 8 + 8;
        // Both sides go through the same replacement in the comparison, so the section name and
        // the padding behind it become the same text whatever section the image has at these
        // addresses.
        const std::string rebaseOut = listing({"-rebase", path});
        // Section names come from the image; compare everything else.
        EXPECT_EQ(std::regex_replace(rebaseOut, std::regex("__DATA  \\S+ +"), "__DATA  ?? "),
                  std::regex_replace(rebaseListing, std::regex("__DATA  \\S+ +"), "__DATA  ?? "));

        const std::string bindOut = listing({"-bind", path});
        // Only lines that begin with __DATA are records; the headings are left out. The segment
        // and section columns are cut off, so a row starts with its address.
        std::vector<std::string> got;
        for (const std::string& line : lines(bindOut))
            if (line.rfind("__DATA", 0) == 0)
                got.push_back(std::regex_replace(line, std::regex("^__DATA  \\S+ +"), ""));
        // The widths repeat those of the listing, since the rows are compared as exact text: the
        // type is right-aligned in 10 columns, the addend in 5, and the dylib name is padded to
        // 16.
        auto row = [&](uint64_t offset, const char* type, int64_t addend, const char* dylib, const char* symbol) {
            return format("0x%08llX %10s  %5lld %-16s %s", (unsigned long long)(seg2 + offset), type,
                          (long long)addend, dylib, symbol);
        };
        // The walk starts at offset 0x08. A plain bind moves on 8 to 0x10, A0 10 moves 0x10 + 8 to
        // 0x28, and B2 moves 2 * 8 + 8 to 0x40, where opcode 80 adds 8 to reach 0x48. C0 02 08
        // binds at 0x48 and 0x58, and the last four binds follow at steps of 8 from 0x68. Type,
        // addend and symbol carry over from one record to the next until an opcode sets them
        // again, which is why the addend stays -1 throughout.
        const std::vector<std::string> wantRows = {
            row(0x08, "pointer", -1, "libstreamssecond", "_a"),
            row(0x10, "pointer", -1, "libstreamssecond", "_a"),
            row(0x28, "pointer", -1, "libstreamssecond", "_a"),
            row(0x48, "pointer", -1, "libBasal", "_w (weak import)"),
            row(0x58, "pointer", -1, "libBasal", "_w (weak import)"),
            row(0x68, "pointer", -1, "flat-namespace", "_w (weak import)"),
            row(0x70, "pointer", -1, "main-executable", "_w (weak import)"),
            row(0x78, "pointer", -1, "this-image", "_w (weak import)"),
            row(0x80, "text rel32", -1, "this-image", "_w (weak import)"),
        };
        EXPECT_EQ(got, wantRows) << bindOut;
    }
}

// The edge cases of the stream walks, each on the x86_64 or armv7 image.
TEST_F(ImagePrint, StreamWalkEdgeCases) {
    // Each case replaces one table of one image with `bytes` and runs imageprint with `options` on
    // the result. Either `lines` or `failure` describes the outcome; when `failure` is set, the
    // standard output of the run is not looked at.
    struct Case {
        const char* what;
        bool arm;
        VornTable table;
        std::string bytes;
        std::vector<std::string> options;
        std::vector<std::string> lines; // expected lines holding "0x" or text, in order, after the headings
        const char* failure;            // or NULL
    };
    // Opcode numbers in the messages are decimal: 11 is 17, A0 is 160, 90 is 144 and D0 is 208.
    // The ordinal 14 asks for library 4 of three, and 3D sign-extends to -3. In the lazy case the
    // first record takes 2 + 1 + 4 + 1 + 1 = 9 bytes including its closing 00, so the second is
    // listed with start 0x0009, and the 00 between them must not end the walk.
    const Case cases[] = {
        {"two pointers at +0x10, +0x18", false, VornTable::rebase, "11 22 10 52 00", {"-rebase"},
         {"__DATA  ?? 0x+10 pointer", "__DATA  ?? 0x+18 pointer"}, nullptr},
        {"on arm the second pointer is 4 further", true, VornTable::rebase, "11 22 10 52 00", {"-rebase"},
         {"__DATA  ?? 0x+10 pointer", "__DATA  ?? 0x+14 pointer"}, nullptr},
        {"special ordinal -3", false, VornTable::bind, "3D", {"-bind"}, {}, "unknown special ordinal"},
        {"ordinal one past the dylibs", false, VornTable::bind, "14", {"-bind"}, {}, "libraryOrdinal out of range"},
        {"segment index one past the segments", false, VornTable::bind, "74 00", {"-bind"}, {},
         "segment index out of range"},
        {"weak binding with a library opcode", false, VornTable::weakBind, "11", {"-weak_bind"}, {},
         "unknown weak bind opcode 17"},
        {"lazy binding with bind-and-add", false, VornTable::lazyBind, "A0 00", {"-lazy_bind"}, {},
         "bad lazy bind opcode 160"},
        {"rebase opcode 0x90", false, VornTable::rebase, "90", {"-rebase"}, {}, "bad rebase opcode 144"},
        {"dump of an opcode beyond the bind set", false, VornTable::bind, "D0", {"-opcodes"}, {},
         "unknown bind opcode 208"},
        {"a weak binding that only names a strong definition", false, VornTable::weakBind, "48 '_s' 00",
         {"-weak_bind"}, {"strong _s"}, nullptr},
        {"two lazy records: the second shows where it starts", false, VornTable::lazyBind,
         "72 00 11 40 '_a' 90 00 72 08 11 40 '_b' 90 00", {"-lazy_bind"},
         {"__DATA  ?? 0x+0 0x0000 libstreamsdata _a", "__DATA  ?? 0x+8 0x0009 libstreamsdata _b"}, nullptr},
        {"a bind record without a symbol name", false, VornTable::bind, "11 72 00 90", {"-bind"}, {},
         "bind record at 0x+0 has no symbol name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The edit starts again from the linked image for every case, so a table changed by one
        // case does not carry over to the next.
        const std::string path = edited(c.arm ? armv7 : x86_64, [&](std::vector<uint8_t>& image) {
            setVornTable(image, c.table, bytesOf(c.bytes));
        });
        // The address is taken from the edited file, and segment 2 is __DATA in both images used
        // here. It is the base for the "0x+N" notation in the expected lines and messages.
        const uint64_t seg2 = segmentAddress(readFile(path), 2);
        // "0x+N" stands for segment 2's address plus N.
        auto expand = [&](std::string text) {
            std::smatch m;
            // The loop handles any number of placeholders and ends because the replacement has no
            // plus sign and cannot match again. The new string is complete before it is assigned
            // to text, which matters because m holds iterators into the old one.
            while (std::regex_search(text, m, std::regex("0x\\+([0-9A-F]+)"))) {
                const uint64_t value = seg2 + std::stoull(m[1], nullptr, 16);
                text = m.prefix().str() + format("0x%08llX", (unsigned long long)value) + m.suffix().str();
            }
            return text;
        };
        std::vector<std::string> args = c.options;
        args.push_back(path);
        const ProcessResult r = imageprint(args);
        // A failing case must give exactly one message that names the file, and exit status 1. The
        // `continue` keeps such a case away from the record comparison below, as it has no
        // expected lines.
        if (c.failure != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "imageprint failed: " + expand(c.failure) + " in " + path + "\n");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        for (const std::string& line : lines(r.out)) {
            std::vector<std::string> w = words(line);
            // This drops headings and blank lines. A weak binding that names a strong definition
            // has no segment or address, so its line begins with the word "strong" and has to be
            // let through as well.
            if (w.empty() || (w[0] != "__DATA" && w[0] != "strong"))
                continue;
            // The section name depends on how the image was linked and is masked. The space in
            // front of the marks is harmless, because runs of spaces are reduced to one on both
            // sides before the comparison.
            if (w[0] == "__DATA")
                w[1] = " ??";
            std::string text;
            for (const std::string& word : w)
                text += (text.empty() ? "" : " ") + word;
            got.push_back(std::regex_replace(text, std::regex("  +"), " "));
        }
        std::vector<std::string> want;
        for (const std::string& line : c.lines)
            want.push_back(std::regex_replace(expand(line), std::regex("  +"), " "));
        EXPECT_EQ(got, want) << r.out;
    }
}

// Absent streams and images without loader information.
TEST_F(ImagePrint, AbsentStreamsAndClassicImages) {
    const std::string noLazy = edited(x86_64, [](std::vector<uint8_t>& image) {
        setVornTable(image, VornTable::lazyBind, {}, true);
    });
    // The lazy listing is printed before the opcode dumps, so its message must be at position 0.
    // The second search begins with a newline, so it cannot match that first line and proves that
    // the dump reports the absent stream too.
    const std::string out = listing({"-lazy_bind", "-opcodes", noLazy});
    EXPECT_EQ(out.find("no compressed lazy binding info\n"), 0u) << out;
    EXPECT_NE(out.find("\nno compressed lazy binding info\n"), std::string::npos) << out;

    // An image without loader information: every dump says so.
    TempDir d;
    const std::string classic = d / "classic";
    ASSERT_TRUE(kaLink({"-arch", "x86_64", "-static", "-e", "_main", "-tarnos_version_min", "10.6",
                        testInput("streams_dispatch_x86_64.o"), testInput("streams_callees_x86_64.o"), "-o",
                        classic}));
    // The opcode option prints one line for each of its four dumps. Two of the lines have the same
    // wording, so the full text is compared in order to check their count as well.
    EXPECT_EQ(listing({"-opcodes", classic}),
              "no compressed rebase info\nno compressed binding info\nno compressed binding info\n"
              "no compressed vorn info\n");
    // Without loader information these two options turn to the classic relocation tables, and a
    // static executable has no dynamic symbol table either. That message ends without a newline,
    // so the two run together.
    EXPECT_EQ(listing({"-rebase", "-bind", classic}),
              "no classic dynamic symbol tableno classic dynamic symbol table");
    // The weak binding line comes first although its option is given last: the listings have a
    // fixed order that does not follow the command line.
    EXPECT_EQ(listing({"-export_dot", "-export_trie_nodes", "-weak_bind", classic}),
              "no weak binding\nno compressed export info\nno compressed export info\n");
}

// A trie with a re-export (with and without an import name), a
// stub-and-resolver export, a weak thread-local export and a node at
// offset 0x2A, shown by the three export listings.
TEST_F(ImagePrint, ExportTrieListingsOfAHandMadeTrie) {
    // Nodes at their offsets: the root; a re-export of ordinal 1 as "_q"; a
    // stub (0x100) and resolver (0x200); a weak thread-local export at 0x40;
    // an inner node at 0x2A; a re-export of ordinal 2 under its own name.
    const std::pair<size_t, const char*> nodes[] = {
        {0x00, "00 04 '_r' 14 '_s' 1C '_t' 24 '_x' 2A"},
        {0x14, "05 08 01 '_q' 00"},
        {0x1C, "05 10 80 02 80 04 00"},
        {0x24, "02 05 40 00"},
        {0x2A, "00 01 'y' 30"},
        {0x30, "03 08 02 00 00"},
    };
    // A node is a terminal size, that many bytes of export information, a child count, and for
    // each child an edge string with its zero byte and a ULEB128 node offset. For the node at 0x1C
    // the size 05 covers the flags 10, the stub 80 02 = 0x100 and the resolver 80 04 = 0x200, and
    // the final 00 means no children.
    std::vector<uint8_t> trie;
    for (const auto& [offset, text] : nodes) {
        // If an earlier node had grown past the next node's offset, the resize below would cut off
        // its end and leave a trie that differs from the table. Otherwise the gap is filled with
        // zeros: the root takes 18 bytes, so 0x12 and 0x13 are padding before the node at 0x14.
        ASSERT_LE(trie.size(), offset);
        trie.resize(offset, 0);
        const std::vector<uint8_t> bytes = bytesOf(text);
        trie.insert(trie.end(), bytes.begin(), bytes.end());
    }
    const std::string path = edited(x86_64, [&](std::vector<uint8_t>& image) {
        setVornTable(image, VornTable::exports, trie);
    });
    // Trie addresses are offsets from the start of the image, which in this executable is segment
    // 1, since segment 0 is __PAGEZERO.
    const uint64_t base = segmentAddress(readFile(path), 1);
    // Symbol names are put together from the edges on the way down, so the re-export below the
    // inner node _x is listed as _xy. The export addresses have the image base added, whereas the
    // resolver is printed as the bare offset 0x200.
    EXPECT_EQ(listing({"-export", path}),
              "export information (from trie):\n"
              "[re-export] _r (_q from libstreamsdata)\n" +
                  format("0x%08llX  _s [resolver=0x00000200]\n", (unsigned long long)(base + 0x100)) +
                  format("0x%08llX  _t [weak_def, per-thread]\n", (unsigned long long)(base + 0x40)) +
                  "[re-export] _xy (from libstreamssecond)\n");
    // Graph nodes are named by their trie offset in decimal with at least three digits: 0x14 is
    // node020, 0x2A is node042 and 0x30 is node048. An edge carries its own piece of the name,
    // such as y, while a terminal node carries the complete symbol _xy. The inner node has no
    // label.
    EXPECT_EQ(listing({"-export_dot", path}),
              "digraph {\n"
              "\tnode000;\n"
              "\tnode000 -> node020 [ label=_r ] ;\n"
              "\tnode020 [ label=_r,re-export _q from dylib=1 ];\n"
              "\tnode000 -> node028 [ label=_s ] ;\n"
              "\tnode028 [ label=_s,addr0x00000100 ];\n"
              "\tnode000 -> node036 [ label=_t ] ;\n"
              "\tnode036 [ label=_t,addr0x00000040 ];\n"
              "\tnode000 -> node042 [ label=_x ] ;\n"
              "\tnode042;\n"
              "\tnode042 -> node048 [ label=y ] ;\n"
              "\tnode048 [ label=_xy,re-export from dylib=2 ];\n"
              "}\n");
    // This dump gives offsets in hexadecimal and addresses without the image base. The node at
    // 0x24 has flags 05, weak and thread-local together, and the dump names just THREAD_LOCAL for
    // it.
    EXPECT_EQ(listing({"-export_trie_nodes", path}),
              "0x0000: _r->0x0014, _s->0x001C, _t->0x0024, _x->0x002A\n"
              "0x0014: [flags=REEXPORT ordinal=1 import=_q] \n"
              "0x001C: [flags=STUB_AND_RESOLVER stub=0x000100 resolver=0x000200] \n"
              "0x0024: [flags=THREAD_LOCAL addr=0x000040] \n"
              "0x002A: y->0x0030\n"
              "0x0030: [flags=REEXPORT ordinal=2] \n");
}

// The digraph of a trie of a few hundred exports is a tree with one node
// per trie node: every node the node dump lists, each entered by one edge
// but the root.
TEST_F(ImagePrint, DigraphOfAManyExportTrie) {
    TempDir d;
    std::string source = ".text\n";
    // The names share long prefixes, such as _fn_1 in _fn_1_odd, _fn_10_even and _fn_100_even, so
    // the linker's trie gets inner nodes and branches several levels deep. Each function is a
    // single ret because only its exported name matters.
    for (int i = 0; i < 300; ++i)
        source += format(".globl _fn_%d_%s\n_fn_%d_%s:\n  ret\n", i, i % 2 ? "odd" : "even", i,
                         i % 2 ? "odd" : "even");
    const std::string s = d / "many.s", o = d / "many.o", lib = d / "libmany.dylib";
    writeFile(s, std::vector<uint8_t>(source.begin(), source.end()));
    const ProcessResult as = runProcess({KA_LLVM_MC, "-triple=x86_64-none-macho", "-filetype=obj", s, "-o", o});
    ASSERT_EQ(as.status, 0) << as.err;
    ASSERT_TRUE(kaLink({"-arch", "x86_64", "-dylib", "-install_name", "/usr/lib/libmany.dylib",
                        "-tarnos_version_min", "10.8", o, "-o", lib}));
    const std::string dot = listing({"-export_dot", lib});
    // `declared` collects the nodes that have a line of their own, `labelled` the export names
    // found on them, and `incoming` counts the edges that enter each node.
    std::set<std::string> declared, labelled;
    std::map<std::string, int> incoming;
    std::vector<std::pair<std::string, std::string>> edges;
    const std::vector<std::string> all = lines(dot);
    // The size check has to stop the test here, since front() and back() on an empty vector are
    // undefined.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), "digraph {");
    EXPECT_EQ(all.back(), "}");
    std::smatch m;
    // The first and last lines are the braces checked above. Each line between must be an edge or
    // a node declaration, and anything else is reported by the last branch instead of being
    // skipped.
    for (size_t i = 1; i + 1 < all.size(); ++i) {
        const std::string& line = all[i];
        if (std::regex_match(line, m, std::regex("\tnode(\\d+) -> node(\\d+) \\[ label=([^ ]*) \\] ;"))) {
            edges.emplace_back(m[1], m[2]);
            ++incoming[m[2]];
        } else if (std::regex_match(line, m, std::regex("\tnode(\\d+)( \\[ label=(_fn_\\w+),addr0x[0-9A-F]{8} \\])?;"))) {
            // insert() returns false in `second` when the node was seen before, so a walk that
            // reaches a node twice and prints it again is noticed here.
            EXPECT_TRUE(declared.insert(m[1]).second) << "node declared twice: " << line;
            if (m[3].matched)
                labelled.insert(m[3]);
        } else {
            ADD_FAILURE() << "not a graph line: " << line;
        }
    }
    EXPECT_EQ(labelled.size(), 300u);
    for (const auto& [from, to] : edges) {
        EXPECT_TRUE(declared.count(from)) << from;
        EXPECT_TRUE(declared.count(to)) << to;
    }
    // A tree has one edge fewer than it has nodes. Together with the checks below, that the root
    // 000 has no incoming edge and that no node has more than one, this gives every other node
    // exactly one parent.
    EXPECT_EQ(edges.size() + 1, declared.size());
    EXPECT_EQ(incoming.count("000"), 0u);
    for (const auto& [node, count] : incoming)
        EXPECT_EQ(count, 1) << node;
    // One node per trie node: the node dump lists the same offsets.
    std::set<std::string> dumped;
    // The two listings name nodes differently, so the hexadecimal offset is converted to the
    // decimal form used by the graph: 0x0014 becomes "020". Offsets of 1000 and above simply get
    // more digits, as %03lu sets a minimum width.
    for (const std::string& line : lines(listing({"-export_trie_nodes", lib})))
        if (std::regex_search(line, m, std::regex("^0x([0-9A-F]{4}):")))
            dumped.insert(format("%03lu", std::stoul(m[1], nullptr, 16)));
    EXPECT_EQ(dumped, declared);
}

// Split-segment information, function starts and requirement blobs from
// hand-made tables.
TEST_F(ImagePrint, SharedRegionFunctionStartsAndRequirements) {
    const std::string path = edited(i386, [](std::vector<uint8_t>& image) {
        // Function starts are ULEB128 distances, the first from the start of the image. 20 gives
        // 0x20, 10 gives 0x20 + 0x10 = 0x30, and 00 ends the list, so the 05 behind it must not
        // appear in the output.
        setLinkEditData(image, LC_FUNCTION_STARTS, bytesOf("20 10 00 05"));
        setLinkEditData(image, LC_DATA_IN_CODE, bytesOf("00 01 00 00 04 00 07 00"));
    });
    const uint64_t base = segmentAddress(readFile(path), 0);
    // The image has no symbol at either function address, so the name column shows a question mark
    // for both.
    EXPECT_EQ(listing({"-function_starts", "-data_in_code", path}),
              format("0x%llX   ?\n0x%llX   ?\n", (unsigned long long)(base + 0x20), (unsigned long long)(base + 0x30)) +
                  "offset      length  data-kind\n0x00000100  0x0004  ???\n");

    // Split-segment groups of every kind byte.
    const std::string shared = edited(i386, [](std::vector<uint8_t>& image) {
        // A group is a kind byte followed by ULEB128 distances and a 00, and a kind byte of 00
        // ends the whole table. In the first group 10 and 08 give 0x10 and 0x18. The later groups
        // each hold 04 and are listed at 4, because the address starts again from the image base
        // with every group.
        setLinkEditData(image, LC_SEGMENT_SPLIT_INFO,
                        bytesOf("01 10 08 00 02 04 00 03 04 00 04 04 00 05 04 00 06 04 00 10 04 00 19 04 00 1A 04 00 "
                                "1F 04 00 20 04 00 00"));
    });
    auto line = [&](uint64_t offset, const char* kind) {
        return format("0x%llX   %s\n", (unsigned long long)(base + offset), kind);
    };
    EXPECT_EQ(listing({"-shared_region", shared}),
              line(0x10, "32-bit pointer") + line(0x18, "32-bit pointer") + line(4, "64-bit pointer") +
                  line(4, "ppc hi16") + line(4, "32-bit offset to IMPORT") + line(4, "thumb2 movw") +
                  line(4, "ARM movw") + line(4, "thumb2 movt low high 4 bits=0") +
                  line(4, "thumb2 movt low high 4 bits=9") + line(4, "thumb2 movt low high 4 bits=0xA") +
                  line(4, "thumb2 movt low high 4 bits=0xF") + line(4, "??"));
    EXPECT_EQ(listing({"-shared_region", x86_64}), "no shared region info\n");

    // Requirement lists: one blob for the first of three libraries, none
    // for the others; a list of the wrong length; a list that does not
    // validate. The listing after -dr still runs.
    const uint8_t requirement[] = {0xfa, 0xde, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01};
    // This builds a list with slots 0 to count - 1, in which slot 0 has a requirement and the
    // others have a null blob. The listing shows such a slot as "no DR info".
    auto list = [&](uint32_t count) {
        Vigil::DependentDRList::Maker maker;
        for (uint32_t i = 0; i < count; ++i) {
            Vigil::BlobCore* blob = nullptr;
            if (i == 0) {
                // The blob is a bare 12-byte header and payload: bytes 4 to 7 hold its length 0x0C
                // in big-endian order, which must equal the size of the array. It is allocated
                // with malloc, handed to the maker and not freed here.
                blob = static_cast<Vigil::BlobCore*>(std::malloc(sizeof requirement));
                std::memcpy(blob, requirement, sizeof requirement);
            }
            maker.add(i, blob);
        }
        auto* made = maker.make();
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(made);
        // The list is one contiguous block whose length() covers the blobs inside it, so its bytes
        // can be copied out as they stand. The copy has to be made before the block is freed.
        std::vector<uint8_t> result(bytes, bytes + made->length());
        std::free(made);
        return result;
    };
    const std::string good = edited(x86_64, [&](std::vector<uint8_t>& image) {
        setLinkEditData(image, LC_DYLIB_CODE_SIGN_DRS, list(3));
    }, "good");
    // The rows follow the order of the dylib load commands, so slot 0 of the list belongs to
    // libstreamsdata. The requirement is printed as its raw bytes.
    EXPECT_EQ(listing({"-dr", good}),
              "dylibs                 DRs\n"
              " libstreamsdata         FA DE 0C 00 00 00 00 0C 00 00 00 01 \n"
              " libstreamssecond       no DR info\n"
              " libBasal               no DR info\n");
    // The image loads three dylibs, so a list with two slots cannot be matched to them.
    const std::string wrongCount = edited(x86_64, [&](std::vector<uint8_t>& image) {
        setLinkEditData(image, LC_DYLIB_CODE_SIGN_DRS, list(2));
    }, "count");
    // imageprint is run directly because listing() requires an empty standard error. The problem
    // is reported there while the exit status stays 0, and the data-in-code heading in the output
    // shows that the later listing was still made.
    ProcessResult r = imageprint({"-dr", "-data_in_code", wrongCount});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dylibs                 DRs\noffset      length  data-kind\n");
    EXPECT_EQ(r.err, "superblob of DRs has a different number of elements than dylib load commands\n");
    const std::string invalid = edited(x86_64, [&](std::vector<uint8_t>& image) {
        std::vector<uint8_t> bytes = list(3);
        bytes[3] = 0x06; // another magic
        setLinkEditData(image, LC_DYLIB_CODE_SIGN_DRS, bytes);
    }, "invalid");
    r = imageprint({"-dr", invalid});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dylibs                 DRs\n");
    EXPECT_EQ(r.err, "superblob of DRs invalid\n");
}

// The offset of the section record named `sectname` in a little-endian image.
size_t sectionRecord(const std::vector<uint8_t>& image, const char* sectname) {
    // The load command walk gives pairs of a command kind and the command's offset in the image,
    // and both segment forms are accepted, so this works on 32-bit and 64-bit images.
    for (const auto& [kind, at] : loadCommands(image)) {
        if (kind != LC_SEGMENT && kind != LC_SEGMENT_64)
            continue;
        const bool wide = kind == LC_SEGMENT_64;
        // The section count is at offset 64 of a 64-bit segment command and 48 of a 32-bit one.
        // The section records follow the command's fixed part of 72 or 56 bytes and take 80 or 68
        // bytes each, so the second record of a 32-bit segment is at 56 + 68 = 124.
        const uint32_t nsects = get32(image, at + (wide ? 64 : 48));
        for (uint32_t i = 0; i < nsects; ++i) {
            const size_t record = at + (wide ? 72 : 56) + i * (wide ? 80 : 68);
            // A section name of the full 16 characters has no zero byte behind it, so the
            // comparison must stop at 16. The first record with the name is returned, whichever
            // segment holds it.
            if (std::strncmp(reinterpret_cast<const char*>(&image[record]), sectname, 16) == 0)
                return record;
        }
    }
    // The failure is recorded but the caller goes on with offset 0, so after this message any
    // later mismatch in the same test is likely to follow from it.
    ADD_FAILURE() << "no section " << sectname;
    return 0;
}

// Details of the listings of images without loader information: relocation
// type names, flat namespaces, prebound addends, self-modifying stubs,
// 16-character section names and Thumb exports.
TEST_F(ImagePrint, ClassicListingDetails) {
    TempDir d;
    // These links ask for older minimum system versions than the shared images do, and so yield
    // images that carry classic relocation tables in place of loader information.
    const std::string jump = d / "libjump.dylib", calls = d / "calls", arm = d / "libcalls.dylib";
    ASSERT_TRUE(kaLink({"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min",
                        "10.5", testInput("streams_jump_i386.o"), "-o", jump}));
    ASSERT_TRUE(kaLink({"-arch", "i386", "-tarnos_version_min", "10.5", "-e", "_main", testInput("stubs_calls_i386.o"),
                        testInput("dylib_stubs_basal_i386"), "-read_only_relocs", "suppress",
                        testInput("stubs_binding_helper_i386.o"), "-o", calls}));
    ASSERT_TRUE(kaLink({"-arch", "armv7", "-pell_version_min", "3.0", "-dylib", testInput("stubs_calls_armv7.o"),
                        testInput("dylib_stubs_basal_armv7"), testInput("stubs_binding_helper_armv7.o"), "-o", arm}));

    // Local relocation types: 3 is a prebound lazy pointer on i386; the
    // section holding them renamed with all 16 characters.
    const std::string typed = edited(jump, [](std::vector<uint8_t>& image) {
        const size_t record = sectionRecord(image, "__data");
        // The copy fills the whole name field and leaves no room for a zero byte, so the listing
        // must limit the name to 16 characters instead of reading on into the segment name.
        std::memcpy(&image[record], "__sixteen_chars_", 16);
        uint32_t locreloff = 0;
        for (const auto& [kind, at] : loadCommands(image))
            if (kind == LC_DYSYMTAB)
                locreloff = get32(image, at + 72);
        put32(image, locreloff + 4, (get32(image, locreloff + 4) & 0x0FFFFFFF) | (3u << 28));
        put32(image, locreloff + 12, (get32(image, locreloff + 12) & 0x0FFFFFFF) | (5u << 28));
    });
    // The section name is cut from the fixed 16-character column at position 9. The type is what
    // follows the last double space, which keeps "pb pointer" whole because it contains just a
    // single space.
    std::vector<std::string> types;
    for (const std::string& line : lines(listing({"-rebase", typed})))
        if (line.rfind("__DATA", 0) == 0)
            types.push_back(line.substr(9, 16) + " " + line.substr(line.rfind("  ") + 2));
    EXPECT_EQ(types, (std::vector<std::string>{"__sixteen_chars_ pb pointer", "__sixteen_chars_ ??",
                                               "__sixteen_chars_ pointer"}));

    // Without MH_TWOLEVEL every library is the flat namespace.
    const std::string flat = edited(calls, [](std::vector<uint8_t>& image) {
        // Offset 24 is the flags word of the Mach-O header. With MH_TWOLEVEL cleared, the library
        // ordinals stored in the symbols no longer count, and the listings must not print a dylib
        // name from them.
        put32(image, 24, get32(image, 24) & ~MH_TWOLEVEL);
    }, "flat");
    for (const char* option : {"-bind", "-lazy_bind"}) {
        for (const std::string& line : lines(listing({option, flat}))) {
            if (line.rfind("__", 0) == 0) {
                EXPECT_NE(line.find(" flat-namespace "), std::string::npos) << line;
            }
        }
    }

    // Self-modifying stubs of 5 bytes: a 23-byte section holds four.
    const std::vector<uint8_t> callsBytes = readFile(calls);
    // The record is located in the unedited bytes, and its offset is valid in the edited copy as
    // well because the edit overwrites fields without moving anything.
    const size_t stubs = sectionRecord(callsBytes, "__symbol_stub");
    const uint32_t stubAddress = get32(callsBytes, stubs + 32);
    const std::string selfModifying = edited(calls, [&](std::vector<uint8_t>& image) {
        // In a 32-bit section record the size is at offset 36, the flags at 56 and the stub size
        // at 64. The listing has to divide 23 by 5 and drop the remainder, giving stubs at +0, +5,
        // +10 and +15 and none at +20, where a fifth would reach past the section.
        put32(image, stubs + 36, 23);
        put32(image, stubs + 56, S_SYMBOL_STUBS | S_ATTR_SELF_MODIFYING_CODE);
        put32(image, stubs + 64, 5);
    }, "selfmodifying");
    std::vector<std::string> stubLines;
    for (const std::string& line : lines(listing({"-lazy_bind", selfModifying})))
        if (line.rfind("__TEXT", 0) == 0)
            stubLines.push_back(words(line)[2]);
    EXPECT_EQ(stubLines, (std::vector<std::string>{format("0x%08X", stubAddress), format("0x%08X", stubAddress + 5),
                                                   format("0x%08X", stubAddress + 10),
                                                   format("0x%08X", stubAddress + 15)}));

    // A prebound image's addends leave out the symbol's value.
    const std::string prebound = edited(calls, [](std::vector<uint8_t>& image) {
        put32(image, 24, get32(image, 24) | MH_PREBOUND);
        // Two tables are needed: the symbol table offset, at 8 in LC_SYMTAB, and the external
        // relocation offset, at 64 in LC_DYSYMTAB.
        uint32_t symoff = 0, extreloff = 0;
        for (const auto& [kind, at] : loadCommands(image)) {
            if (kind == LC_SYMTAB)
                symoff = get32(image, at + 8);
            if (kind == LC_DYSYMTAB)
                extreloff = get32(image, at + 64);
        }
        // The low 24 bits of a relocation's second word are the symbol's index. The symbol record
        // is 12 bytes with its value at offset 8, so this gives the symbol used by the first
        // external relocation the value 6.
        const uint32_t symbol = get32(image, extreloff + 4) & 0x00FFFFFF;
        put32(image, symoff + symbol * 12 + 8, 6);
    }, "prebound");
    // The addend is the third word from the end, before the dylib and the symbol. Counting from
    // the end avoids depending on the columns in front, one of which can be blank.
    auto addends = [](const std::string& text) {
        std::vector<long long> result;
        for (const std::string& line : lines(text))
            if (line.rfind("__TEXT", 0) == 0)
                result.push_back(std::stoll(words(line)[words(line).size() - 3]));
        return result;
    };
    // The calling code has one external relocation in __TEXT, which the link allowed through
    // -read_only_relocs suppress. Exactly one is asserted because the next check reads plain[0],
    // and the prebound listing must then show that addend less the value 6.
    const std::vector<long long> plain = addends(listing({"-bind", calls}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(addends(listing({"-bind", prebound})), std::vector<long long>{plain[0] - 6});

    // Thumb definitions are exported at their address plus 1.
    const std::string exports = listing({"-export", arm});
    EXPECT_NE(exports.find(" _main\n"), std::string::npos) << exports;
    // The set low bit marks Thumb code, so each listed address must be odd. The search above makes
    // sure that there is an export to check and that the loop does not pass on an empty listing.
    for (const std::string& line : lines(exports)) {
        if (line.rfind("0x", 0) == 0) {
            EXPECT_EQ(std::stoul(words(line)[0], nullptr, 16) & 1, 1u) << line;
        }
    }
}

// ppc and ppc64 images, whose every field is big-endian.
TEST_F(ImagePrint, BigEndianImages) {
    // This image comes ready-made from the test inputs, so its addresses are fixed and the
    // complete output can be compared as literal text. The strong definition _s has a weak binding
    // row without an address.
    const std::string ppc64 = testInput("imageprint_compressed_ppc64");
    EXPECT_EQ(listing({"-rebase", "-bind", "-weak_bind", "-lazy_bind", "-export", "-dylibs", ppc64}),
              "rebase information (from compressed vorn info):\n"
              "segment section          address     type\n"
              "__DATA  __data           0x100001000  pointer\n"
              "__DATA  __data           0x100001008  pointer\n"
              "bind information:\n"
              "segment section          address        type    addend dylib            symbol\n"
              "__DATA  __data           0x100001010    pointer      0 libCommon        _b\n"
              "weak binding information:\n"
              "segment section          address       type     addend symbol\n"
              "                                       strong          _s\n"
              "lazy binding information (from lazy_bind part of vorn info):\n"
              "segment section          address    index  dylib            symbol\n"
              "__DATA  __data           0x100001018 0x0000 libCommon        _l\n"
              "export information (from trie):\n"
              "0x100000F00  _m\n"
              "attributes     dependent dylibs\n"
              "                /usr/lib/libCommon.B.dylib\n");
    // The two __nl_symbol_ptr slots show how the classic listings divide the work: the one at
    // 0x2000 needs only rebasing, while the one at 0x2004 names an external symbol and appears as
    // a binding. Function starts take names from the symbol table, so 0x1F00 is _f and 0x1F08,
    // which has no symbol, gets a question mark.
    const std::string ppc = testInput("imageprint_classic_ppc.dylib");
    EXPECT_EQ(listing({"-rebase", "-bind", "-lazy_bind", "-export", "-function_starts", "-data_in_code", ppc}),
              "rebase information (from local relocation records and indirect symbol table):\n"
              "segment  section          address     type\n"
              "__DATA   __data           0x0000200C  pointer\n"
              "__DATA   __nl_symbol_ptr  0x00002000  pointer\n"
              "binding information (from relocations and indirect symbol table):\n"
              "segment  section          address        type   weak  addend dylib            symbol\n"
              "__DATA   __data           0x00002010    pointer          16 libCommon        _ext\n"
              "__DATA   __nl_symbol_ptr  0x00002004    pointer           0 libCommon        _ext\n"
              "lazy binding information (from section records and indirect symbol table):\n"
              "segment section          address    index  dylib            symbol\n"
              "__DATA  __la_symbol_ptr  0x00002008 0x0001 libCommon        _ext\n"
              "export information (from symbol table):\n"
              "0x00001F00 _f\n"
              "0x1F00   _f\n"
              "0x1F08   ?\n"
              "offset      length  data-kind\n"
              "0x00000F04  0x0004  data\n");

    // The same tables one byte later: nothing in a classic image aligns
    // them, so they read as they do where they are aligned.
    const std::string shifted = testInput("imageprint_classic_ppc_shifted.dylib");
    // The options are run one at a time, so a difference is reported for the listing that caused
    // it.
    for (const char* option : {"-rebase", "-bind", "-lazy_bind", "-export", "-function_starts", "-data_in_code"})
        EXPECT_EQ(listing({option, shifted}), listing({option, ppc})) << option;
}

// A universal file of big-endian bytes: records, then slices at their offsets.
struct Slice {
    uint32_t cputype;
    uint32_t cpusubtype;
    std::vector<uint8_t> bytes;
    uint32_t offset = 0; // 0: placed after the previous slice, page aligned
    uint32_t size = 0;   // 0: the bytes' size
};

// Builds the file in two passes, records first and contents second, because a record must state
// its slice's offset before any slice has been written.
std::vector<uint8_t> universal(const std::vector<Slice>& slices) {
    std::vector<uint8_t> out;
    // Pushes the highest byte first, so the header comes out big-endian whatever the byte order of
    // the machine running the test: 0xcafebabe is written as CA FE BA BE.
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    be32(0xcafebabe);
    be32(uint32_t(slices.size()));
    // The first slice is placed at 0x1000, which leaves room for the 8-byte header and the 20-byte
    // records of up to 204 slices.
    uint32_t next = 0x1000;
    std::vector<uint32_t> offsets;
    for (const Slice& s : slices) {
        const uint32_t offset = s.offset != 0 ? s.offset : next;
        offsets.push_back(offset);
        be32(s.cputype);
        be32(s.cpusubtype);
        be32(offset);
        be32(s.size != 0 ? s.size : uint32_t(s.bytes.size()));
        // The alignment field is a power of two: 12 stands for 4096 bytes, which agrees with the
        // page rounding used to place the slices.
        be32(12);
        // A slice with an explicit offset does not take up space here, so it leaves the next
        // position unchanged. For the others the end is rounded up to a page: a slice at 0x1000
        // with 0x1234 bytes ends at 0x2234, and the next one goes to 0x3000.
        if (s.offset == 0)
            next = (offset + uint32_t(s.bytes.size()) + 0xFFF) & ~0xFFFu;
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        // An explicit offset is written into the record but the slice's bytes are left out of the
        // file. This is how a test gets a record that points past the end.
        if (slices[i].offset != 0)
            continue;
        // The resize pads with zeros up to the offset that the record promised. The offsets grow
        // from slice to slice, so it does not cut into contents already written.
        out.resize(offsets[i], 0);
        out.insert(out.end(), slices[i].bytes.begin(), slices[i].bytes.end());
    }
    return out;
}

TEST_F(ImagePrint, CommandLineAndUniversalFiles) {
    const std::string usage = "Usage: imageprint [-arch <arch>] <options> <mach-o file>\n";
    // Without arguments, or with options but no file, the program prints its usage text to
    // standard error and still exits with 0.
    ProcessResult r = imageprint({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind(usage, 0), 0u);
    EXPECT_NE(r.err.find("\t-data_in_code     print any data-in-code inforamtion\n"), std::string::npos);
    r = imageprint({"-rebase"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind(usage, 0), 0u);
    EXPECT_EQ(r.out, "");

    // Option order changes nothing; a flag may repeat.
    const std::string all = listing({"-rebase", "-bind", "-weak_bind", "-lazy_bind", "-export", "-opcodes",
                                     "-export_dot", "-export_trie_nodes", "-shared_region", "-function_starts",
                                     "-dylibs", "-dr", "-data_in_code", x86_64});
    // The same options in reverse order, with the path among them and -bind given twice, must
    // produce the same bytes. This also shows that options after the path still apply to it.
    EXPECT_EQ(listing({"-data_in_code", "-dr", x86_64, "-dylibs", "-function_starts", "-shared_region",
                       "-export_trie_nodes", "-export_dot", "-opcodes", "-export", "-lazy_bind", "-weak_bind",
                       "-bind", "-rebase", "-bind"}),
              all);
    EXPECT_LT(all.find("rebase information"), all.find("bind information"));

    // Two paths get a heading each; one path none.
    const std::string one = listing({"-dylibs", x86_64});
    // A heading is a blank line, the path and a colon. The expected text is put together from the
    // listings of the single files, so the body under each heading must be unchanged.
    EXPECT_EQ(listing({"-dylibs", x86_64, i386}),
              "\n" + x86_64 + ":\n" + one + "\n" + i386 + ":\n" + listing({"-dylibs", i386}));

    // A universal file of the i386, x86_64 and armv7 images.
    const std::string fat = local / "fat";
    // Slices are listed in the order of their records, so this order sets the one expected below.
    writeFile(fat, universal({{CPU_TYPE_I386, 3, readFile(i386)},
                              {CPU_TYPE_X86_64, 3, readFile(x86_64)},
                              {CPU_TYPE_ARM, CPU_SUBTYPE_ARM_V7, readFile(armv7)}}));
    const std::string i386Dylibs = listing({"-dylibs", i386}), armDylibs = listing({"-dylibs", armv7});
    // The "for arch" headings appear when no -arch is given and the slices are listed in turn.
    // With a single architecture selected, as in the next checks, the output equals that of the
    // thin file.
    EXPECT_EQ(listing({"-dylibs", fat}),
              "for arch i386:\n" + i386Dylibs + "for arch x86_64:\n" + one + "for arch armv7:\n" + armDylibs);
    EXPECT_EQ(listing({"-arch", "i386", "-dylibs", fat}), i386Dylibs);
    EXPECT_EQ(listing({"-dylibs", fat, "-arch", "x86_64"}), one);
    EXPECT_EQ(listing({"-arch", "armv7", "-dylibs", fat}), armDylibs);
    // armv7s has the same cpu type as the armv7 slice but another subtype, so nothing is selected.
    // That is not an error: the output is empty and the exit status is 0.
    EXPECT_EQ(listing({"-arch", "armv7s", "-dylibs", fat}), "");
    // Each -arch replaces the subtype as well as the cpu type.
    EXPECT_EQ(listing({"-arch", "armv7", "-arch", "i386", "-dylibs", fat}), i386Dylibs);
    // A thin file is listed whatever -arch asks for.
    EXPECT_EQ(listing({"-arch", "ppc", "-dylibs", x86_64}), one);
    // A record of an unknown cpu type fails only when it is selected.
    const std::string unknown = local / "unknown";
    writeFile(unknown, universal({{99, 0, readFile(i386)}, {CPU_TYPE_X86_64, 3, readFile(x86_64)}}));
    // The record with cpu type 99 comes first and is passed over when x86_64 is asked for.
    // DamagedImages covers the same kind of record without -arch, where it fails.
    EXPECT_EQ(listing({"-arch", "x86_64", "-dylibs", unknown}), one);
    // A stub dylib is an image to imageprint.
    const std::string stub = edited(x86_64, [](std::vector<uint8_t>& image) { put32(image, 12, MH_DYLIB_STUB); });
    EXPECT_EQ(listing({"-dylibs", stub}), one);

    struct Failure {
        std::vector<std::string> args;
        std::string message;
    };
    // The unknown option's message carries its own newline, so with the one added below its output
    // ends in two. All three are found while the arguments are read, before anything is listed,
    // which is why standard output must be empty.
    const Failure failures[] = {
        {{"-arch", "armv8", x86_64}, "unknown architecture armv8"},
        {{"-dylibs", "-arch"}, "-arch missing architecture name"},
        {{"-dylibs", "-imports", x86_64}, "unknown option: -imports\n"},
    };
    for (const Failure& f : failures) {
        r = imageprint(f.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "imageprint failed: " + f.message + "\n");
    }
}

// Damaged files and images: one failure line and status 1 each, whatever
// the listings asked for; what was printed before the failure stays.
TEST_F(ImagePrint, DamagedImages) {
    const std::vector<uint8_t> image = readFile(x86_64);
    const std::vector<uint8_t> arm = readFile(armv7);
    // Overwrites one table's offset and size in the loader information command and leaves the
    // stream alone, so the range can point outside the file. The pairs begin at offset 8 and take
    // 8 bytes each, which requires the VornTable values to follow the order of the pairs in the
    // command.
    auto vornField = [](std::vector<uint8_t>& bytes, VornTable t, uint32_t offset, uint32_t size) {
        for (const auto& [kind, at] : loadCommands(bytes))
            if (kind == LC_VORN_INFO_ONLY || kind == LC_VORN_INFO) {
                put32(bytes, at + 8 + 8 * size_t(t), offset);
                put32(bytes, at + 12 + 8 * size_t(t), size);
            }
    };
    // Returns the offset of the first command of the given kind, so with three dylibs
    // LC_LOAD_DYLIB means the first of them.
    auto command = [](std::vector<uint8_t>& bytes, uint32_t cmd) -> size_t {
        for (const auto& [kind, at] : loadCommands(bytes))
            if (kind == cmd)
                return at;
        ADD_FAILURE() << "no command " << cmd;
        return 0;
    };
    // The damaged bytes are prepared up front and written to disk in the loop at the end. In
    // `failure`, %LOC% and %N% stand for hexadecimal digits that depend on how the image was
    // linked.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> options;
        const char* failure;
    };
    std::vector<Case> cases;
    // `from` is copied before the edit, so each case damages a fresh image and contains no damage
    // but its own.
    auto add = [&](const char* what, std::vector<std::string> options, const char* failure,
                   const std::function<void(std::vector<uint8_t>&)>& edit, const std::vector<uint8_t>& from) {
        std::vector<uint8_t> bytes = from;
        edit(bytes);
        cases.push_back({what, bytes, options, failure});
    };
    const uint32_t length = uint32_t(image.size());
    // The stream starts 4 bytes before the end of the file and claims 8, so its start is valid and
    // its end is not. The next case puts the start itself past the end.
    add("rebase stream past the slice", {"-rebase"}, "rebase info extends beyond the end of the file",
        [&](auto& b) { vornField(b, VornTable::rebase, length - 4, 8); }, image);
    add("bind stream offset past the slice", {"-opcodes"}, "binding info extends beyond the end of the file",
        [&](auto& b) { vornField(b, VornTable::bind, length + 16, 1); }, image);
    // In 80 the top bit announces another byte, but the stream ends there. The reader must stop at
    // the end of the stream and not take the bytes that follow it in the file.
    add("truncated rebase stream", {"-rebase"}, "malformed uleb128",
        [&](auto& b) { setVornTable(b, VornTable::rebase, bytesOf("11 22 80")); }, image);
    add("truncated bind stream inside a name", {"-bind"}, "symbol name extends beyond the end of the stream",
        [&](auto& b) { setVornTable(b, VornTable::bind, bytesOf("11 40 5F 61")); }, image);
    add("truncated addend", {"-opcodes"}, "malformed sleb128",
        [&](auto& b) { setVornTable(b, VornTable::bind, bytesOf("60 80")); }, image);
    // FF FF FF FF 0F is the count 0xFFFFFFFF. The walk has to stop with an error at the first
    // location outside the file content of __DATA instead of going through some four billion
    // records.
    add("a count far past the segment", {"-rebase"},
        "rebase location 0x%LOC% lies outside the file content of segment __DATA",
        [&](auto& b) { setVornTable(b, VornTable::rebase, bytesOf("11 22 00 60 FF FF FF FF 0F")); }, image);
    add("a rebase before any segment (segment 0 maps nothing)", {"-rebase"},
        "rebase location 0x0 lies outside the file content of segment __PAGEZERO",
        [&](auto& b) { setVornTable(b, VornTable::rebase, bytesOf("11 51")); }, image);
    // Offset 32 is the first load command, right behind the 64-bit header, and 48 within it is the
    // segment's file size. The value is so large that the check has to be made in 64 bits.
    add("a segment whose file size runs far past the file", {"-rebase"}, "segment fileoff+filesize does not fit in file",
        [&](auto& b) { put64(b, 32 + 48, 0x4000000000000000ULL); }, readFile(testInput("imageprint_far_text.dylib")));
    // The root takes 6 bytes, so its child is at 0x06; that node's child is at 0x0B, and the child
    // of that one points back to 0x06. The loop spans two nodes, so comparing a child with its
    // direct parent is not enough to find it. The next case has a node that is its own child.
    add("looping trie", {"-export_dot"}, "malformed trie, child node offset loops back to a node on its path",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 06 00 01 'b' 0B 00 01 'c' 06")); },
        image);
    add("trie child looping to itself", {"-export_trie_nodes"},
        "malformed trie, child node offset loops back to a node on its path",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 06 00 01 'b' 06")); }, image);
    // The whole trie is 6 bytes long, so the child offset 0x40 lies far outside it.
    add("trie child offset past the trie", {"-export_dot"}, "malformed trie, node past end",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 40")); }, image);
    // Offset 0 is the root, which cannot be anyone's child, and this has a message of its own
    // apart from the general loop check.
    add("trie child offset 0", {"-export_trie_nodes"}, "malformed trie, childNodeOffset==0",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 00")); }, image);
    // The node at 0x06 claims 2 bytes of export information, but the trie holds just one more byte
    // after the size.
    add("trie export information cut short", {"-export_dot"}, "malformed trie, terminal size extends beyond trie",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 06 02 00")); }, image);
    add("trie address of more than 64 bits", {"-export_trie_nodes"}, "uleb128 too big",
        [&](auto& b) {
            // The size 0B covers one byte of flags and a ten-byte number. Ten groups of seven bits
            // make 70, and the set bits in the last group do not fit in 64.
            setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 06 0B 00 FF FF FF FF FF FF FF FF FF 7F 00"));
        },
        image);
    add("trie read by the export listing", {"-export"}, "malformed trie, node past end",
        [&](auto& b) { setVornTable(b, VornTable::exports, bytesOf("00 01 '_a' 40")); }, image);
    add("function starts past the slice", {"-function_starts"},
        "function starts info extends beyond the end of the file",
        [&](auto& b) { put32(b, command(b, LC_FUNCTION_STARTS) + 8, length); }, image);
    add("function starts cut inside a number", {"-function_starts"}, "malformed uleb128",
        [&](auto& b) { setLinkEditData(b, LC_FUNCTION_STARTS, bytesOf("80")); }, image);
    // A data-in-code entry takes 8 bytes and the table has 7, so its last field would be read from
    // beyond the table.
    add("data-in-code table ending inside an entry", {"-data_in_code"}, "data-in-code info ends inside an entry",
        [&](auto& b) { setLinkEditData(b, LC_DATA_IN_CODE, bytesOf("00 01 00 00 04 00 01")); }, arm);
    // The field at offset 12 of LC_SYMTAB is the number of symbols. The table offset stays valid,
    // and the end computed from this count lies beyond the file.
    add("symbol table past the slice", {"-dylibs"}, "symbol table extends beyond the end of the file",
        [&](auto& b) { put32(b, command(b, LC_SYMTAB) + 12, 0x10000000); }, image);
    // The string table begins at the end of the file and is 2 bytes long. Both fields are set so
    // that the case does not depend on the size the linker wrote.
    add("string table past the slice", {"-dylibs"}, "string table extends beyond the end of the file",
        [&](auto& b) { put32(b, command(b, LC_SYMTAB) + 16, length); put32(b, command(b, LC_SYMTAB) + 20, 2); },
        image);
    add("install name outside its command", {"-dylibs"}, "load command #%N% has an install name outside the command",
        [&](auto& b) { put32(b, command(b, LC_LOAD_DYLIB) + 8, 0x400); }, image);
    // Offset 20 of the header is the total size of the load commands. With 8 bytes the first
    // command's kind and size can be read, but the command as a whole does not fit.
    add("load command past the load commands", {"-dylibs"},
        "load command #0 extends beyond the end of the load commands",
        [&](auto& b) { put32(b, 20, 8); }, image);
    // The walk moves on by each command's size, so a size of 0 would leave it at the same command
    // for ever if it were accepted.
    add("load command of size 0", {"-dylibs"}, "load command #0 is too small",
        [&](auto& b) { put32(b, 32 + 4, 0); }, image);
    // Command #1 follows the 72 bytes of the __PAGEZERO command, which has no sections, and 64 is
    // its section count. 1000 records of 80 bytes are far more than the command holds.
    add("segment command too short for its sections", {"-dylibs"}, "load command #1 is too small for its kind",
        [&](auto& b) { put32(b, 32 + 72 + 64, 1000); }, image);
    add("indirect symbol table past the slice", {"-bind"}, "indirect symbol table extends beyond the end of the file",
        [&](auto& b) {
            // An image without loader information is listed from its classic tables.
            for (const auto& [kind, at] : loadCommands(b))
                if (kind == LC_VORN_INFO_ONLY)
                    put32(b, at, 0x7777);
            // Offset 56 of LC_DYSYMTAB is where the indirect symbol table begins. The loader
            // information command was given an unknown kind first, because otherwise the bind
            // listing would read its stream and not come to this table.
            put32(b, command(b, LC_DYSYMTAB) + 56, length);
        },
        image);
    // A classic dylib's local relocations are relative to its first writable segment.
    const std::string classic = local / "classic.dylib";
    ASSERT_TRUE(kaLink({"-arch", "x86_64", "-dylib", "-install_name", "/usr/lib/libclassic.dylib",
                        "-tarnos_version_min", "10.5", testInput("streams_dispatch_x86_64.o"),
                        testInput("streams_callees_x86_64.o"), testInput("dylib_basal_x86_64"), "-o", classic}));
    // Offset 60 of a 64-bit segment command is the initial protection. The write bit is cleared in
    // all segments, so the search for the first writable one finds nothing.
    add("relocation base of an image without a writable segment", {"-rebase"},
        "image has no writable segment for the relocation base",
        [&](auto& b) {
            for (const auto& [kind, at] : loadCommands(b))
                if (kind == LC_SEGMENT_64)
                    put32(b, at + 60, get32(b, at + 60) & ~VM_PROT_WRITE);
        },
        readFile(classic));
    add("thin file that is an object", {"-dylibs"}, "not a known file type",
        [&](auto& b) { put32(b, 12, MH_OBJECT); }, image);
    // 20 bytes are fewer than either Mach-O header needs, 28 for 32-bit and 32 for 64-bit, though
    // the magic number at the front is still intact.
    add("file shorter than a header", {"-dylibs"}, "not a known file type", [&](auto& b) { b.resize(20); }, image);
    // The record gives an offset of 0x100000 and the real size, but universal() writes no contents
    // for such a slice, so the file consists of the 28 bytes of header and record.
    add("universal record past the file", {"-dylibs"}, "in universal file, x86_64 slice does not contain x86_64 mach-o",
        [&](auto& b) { b = universal({{CPU_TYPE_X86_64, 3, image, 0x100000, uint32_t(image.size())}}); }, image);
    add("universal i386 record holding an x86_64 image", {"-dylibs"},
        "in universal file, i386 slice does not contain i386 mach-o",
        [&](auto& b) { b = universal({{CPU_TYPE_I386, 3, image}}); }, image);
    // The cpu type 99 is printed in hexadecimal as 0x63. The message has its own newline, so the
    // output ends in two, as the extra one in the expected text shows.
    add("universal record of an unknown cpu type", {"-dylibs"}, "in universal file, unknown architecture slice 0x63\n",
        [&](auto& b) { b = universal({{99, 0, image}}); }, image);

    // The same file name is used again for each case, since a case is run and checked before the
    // next one is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = local / "damaged";
        writeFile(path, c.bytes);
        std::vector<std::string> args = c.options;
        args.push_back(path);
        const ProcessResult r = imageprint(args);
        EXPECT_EQ(r.status, 1) << r.out;
        // Numbers that depend on the image are matched loosely.
        const std::string message = std::regex_replace(
            std::regex_replace(c.failure, std::regex("[.*+?()\\[\\]]"), "\\$&"), std::regex("%LOC%|%N%"),
            "[0-9A-F]+");
        // The pattern is built from the inside out: characters special to a regular expression are
        // escaped first, and then the placeholders become [0-9A-F]+. In the other order the
        // brackets and the plus of that class would be escaped as well and match only themselves.
        // regex_match needs the whole of standard error to fit, so an additional line would fail
        // the case.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("imageprint failed: " + message + " in " + path + "\n")))
            << r.err;
    }
}

} // namespace
