// AtomPrint: the listing of an object's atoms (order, attributes, names,
// content and fixups), the command line read left to right, universal files,
// and the failure lines.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

using katest::ProcessResult;
using katest::runProcess;

namespace {

// KA_BINARY_DIR has to be a string literal set by the build. The tool must already be built there,
// since nothing in this file builds it.
std::string atomPrint() {
    return std::string(KA_BINARY_DIR) + "/AtomPrint";
}

std::string input(const std::string& name) {
    return std::string(KA_TEST_INPUTS_DIR) + "/" + name;
}

// The arguments follow the program path in the order given. That order is part of what is tested,
// because an option affects the files named after it.
ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{atomPrint()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// Compared byte for byte, tabs included: alone when the tool gets no arguments, and as the first
// part of the error output for an unknown option. A change to the tool's help text has to be made
// here too.
const std::string kUsage = "AtomPrint options:\n"
                           "\t-no_content\tdon't dump contents\n"
                           "\t-no_section\tdon't dump section name\n"
                           "\t-no_defintion\tdon't dump definition kind\n"
                           "\t-no_combine\tdon't dump combine mode\n"
                           "\t-stabs\t\tdump stabs\n"
                           "\t-arch aaa\tonly dump info about arch aaa\n"
                           "\t-only sym\tonly dump info about sym\n"
                           "\t-align\t\tonly print alignment info\n"
                           "\t-name\t\tonly print symbol names\n";

// The listing of atomprint_small_x86_64.o, sorted: __TEXT before __DATA,
// sections and names ascending.
const std::string kSmallSorted = R"(name:     cstring=hello
size:     0x6
align:    0 mod 1
scope:    hidden
def:      regular
combine:  by-name-and-content
symbol:   not in
attrs:    
section:  __TEXT,__cstring
content:  "hello"

name:     literal8=0x0000000100000002
size:     0x8
align:    0 mod 8
scope:    hidden
def:      regular
combine:  by-name-and-content
symbol:   not in
attrs:    
section:  __TEXT,__literal8

name:     _helper
size:     0x1
align:    9 mod 16
scope:    hidden
def:      regular
combine:  never
symbol:   in
attrs:    
section:  __TEXT,__text

name:     _kept
size:     0x1
align:    10 mod 16
scope:    global
def:      regular
combine:  by-name
symbol:   in
attrs:    dont-dead-strip 
section:  __TEXT,__text

name:     _main_fn
size:     0x19
align:    0 mod 16
scope:    global
def:      regular
combine:  never
symbol:   in
attrs:    
section:  __TEXT,__text
fixups:
    0x0005 x86 store 32-bit pc-rel branch to by-name(_helper)
    0x000C x86 store 32-bit pc-rel address of by-content(cstring=hello)
    0x0013 x86 store 32-bit pc-rel GOT load of by-name(_ext)

name:     _after
size:     0x8
align:    0 mod 8
scope:    global
def:      regular
combine:  never
symbol:   in
attrs:    
section:  __DATA,__const

name:     anon@__const+0x00000000
size:     0x8
align:    0 mod 8
scope:    translation-unit
def:      regular
combine:  never
symbol:   not in
attrs:    
section:  __DATA,__const

name:     _ptrs
size:     0x18
align:    0 mod 8
scope:    global
def:      regular
combine:  never
symbol:   in
attrs:    
section:  __DATA,__data
fixups:
    0x0000 by-name(_helper) + 0x8, then store 64-bit little endian
    0x0008 store 64-bit little endian address of by-name(_ext)
    0x0010 weak_import store 64-bit little endian address of by-name(_weakext)

)";

// Splits a listing into its atom blocks (each ends with its empty line).
std::vector<std::string> blocks(const std::string& listing) {
    // For example, "a\n\nb\n\n" gives "a\n\n" and "b\n\n". An empty listing gives no blocks.
    std::vector<std::string> result;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find("\n\n", start);
        // Text after the last empty line becomes a final block of its own. Setting the end to the
        // listing's size also ends the loop.
        if (end == std::string::npos)
            end = listing.size();
        else
            end += 2;
        // The empty line stays in the block, so joining the blocks gives back the listing exactly.
        // The tests that look a block up in a larger listing, or compare it whole, depend on this.
        result.push_back(listing.substr(start, end - start));
        start = end;
    }
    return result;
}

// The block must start with a "name:" line, whose label and padding take 10 characters. In "name:
// _kept\n" the newline is at index 15, so the 5 characters from index 10 are returned. A block
// shorter than 10 characters makes substr throw.
std::string nameOf(const std::string& block) {
    size_t end = block.find('\n');
    return block.substr(10, end - 10);
}

// The listing without the lines that start with one of `prefixes`.
std::string withoutLines(const std::string& listing, const std::vector<std::string>& prefixes) {
    // Reading by lines removes each newline and the loop adds it back, so a last line without a
    // newline would gain one.
    std::istringstream in(listing);
    std::string line, out;
    while (std::getline(in, line)) {
        // A line shorter than a prefix compares unequal and is kept. The empty lines between atoms
        // therefore survive, and the result can still be split into blocks.
        bool drop = false;
        for (const std::string& p : prefixes)
            drop = drop || line.compare(0, p.size(), p) == 0;
        if (!drop)
            out += line + "\n";
    }
    return out;
}

TEST(AtomPrint, ListsAtomsWithAttributesContentAndFixups) {
    ProcessResult r = run({input("atomprint_small_x86_64.o")});
    EXPECT_EQ(r.status, 0);
    // Empty error output shows that the reader gave no warning for this object, which a zero
    // status alone would not show.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kSmallSorted);
}

// The names are looked up in the expected listing, not in a fresh run of the tool. The test above
// ties that listing to the real output, so the two tests together compare the tool with llvm-nm.
TEST(AtomPrint, AtomNamesAgreeWithTheSymbolTable) {
    // Every defined symbol llvm-nm reports names one listed atom.
    std::string command = std::string(KA_LLVM_NM) + " --defined-only --format=just-symbols " +
                          input("atomprint_small_x86_64.o");
    // popen succeeds even when the shell cannot find the program. The symbol set would then be
    // empty, and the exact comparison below would fail.
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> symbols;
    char line[256];
    // Each read takes at most 255 characters, so a longer line would arrive in pieces and count as
    // several names. The fixture's names are far shorter.
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        // Names starting with L or l are local labels by Mach-O convention and need not name an
        // atom, so they are left out.
        if (!s.empty() && s[0] != 'L' && s[0] != 'l')
            symbols.insert(s);
    }
    pclose(p);
    // The exact set keeps the last loop meaningful, as that loop would pass without checking a
    // thing if no symbols had been read.
    EXPECT_EQ(symbols, (std::set<std::string>{"_after", "_helper", "_kept", "_main_fn", "_ptrs"}));
    std::set<std::string> listed;
    for (const std::string& b : blocks(kSmallSorted))
        listed.insert(nameOf(b));
    // The check goes one way only. The listing also holds atoms with no symbol of their own, such
    // as "cstring=hello" and "anon@__const+0x00000000".
    for (const std::string& s : symbols)
        EXPECT_TRUE(listed.count(s)) << s;
}

TEST(AtomPrint, OptionsApplyOnlyToLaterFiles) {
    // The first copy is sorted and complete; "-no_sort" and the display
    // options change the second only.
    std::string path = input("atomprint_small_x86_64.o");
    // The same file is given on both sides of the options, so any difference between the two
    // halves of the output comes from the options alone.
    ProcessResult r = run({path, "-no_sort", "-no_section", "-no_definition", "-no_combine", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // This has to be fatal. If the output were shorter than the first listing, the substr below
    // would start past its end and throw.
    ASSERT_EQ(r.out.compare(0, kSmallSorted.size(), kSmallSorted), 0);
    std::string second = r.out.substr(kSmallSorted.size());
    std::vector<std::string> fileOrder;
    for (const std::string& b : blocks(second))
        fileOrder.push_back(nameOf(b));
    // File order differs from the sorted order at the first name already: "_main_fn" comes first
    // here and fifth in the sorted listing.
    EXPECT_EQ(fileOrder, (std::vector<std::string>{"_main_fn", "_helper", "_kept", "cstring=hello",
                                                   "literal8=0x0000000100000002", "anon@__const+0x00000000",
                                                   "_after", "_ptrs"}));
    // Each block is the sorted one less the hidden lines.
    std::string reduced = withoutLines(kSmallSorted, {"section:", "def:", "combine:"});
    // A block is searched for with its closing empty line, so a line that is extra, missing or
    // changed makes the search fail. The place where it is found does not matter, because the
    // order was checked above.
    for (const std::string& b : blocks(second))
        EXPECT_NE(reduced.find(b), std::string::npos) << b;
}

TEST(AtomPrint, OptionsWithoutVisibleEffect) {
    // Each option must be accepted, since an unknown one ends the run with status 1. The output
    // must still match the full listing, including its "content:" line. The "-stabs" option adds
    // no heading here either.
    ProcessResult r = run({"-no_content", "-nm", "-align", "-name", "-no_line_info", "-stabs",
                           input("atomprint_small_x86_64.o")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSmallSorted);
}

TEST(AtomPrint, OnlyKeepsTheNamedAtom) {
    ProcessResult r = run({"-only", "_ptrs", input("atomprint_small_x86_64.o")});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> b = blocks(r.out);
    // Fatal, because the next check reads the first block and an empty result would have none.
    ASSERT_EQ(b.size(), 1u) << r.out;
    // This relies on "_ptrs" being the last atom of the expected listing. An atom added after it
    // there would break this test.
    EXPECT_EQ(b[0], blocks(kSmallSorted).back());
}

// The listing without its line-info sections.
std::string withoutLineInfo(const std::string& listing) {
    // The line info must be the last section of a block, because everything from its heading on is
    // cut. The cut also takes the closing empty line, so one newline is put back: "attrs:
    // \nline info:\n   offset ...\n\n" becomes "attrs:    \n\n".
    std::string out;
    for (const std::string& b : blocks(listing)) {
        size_t at = b.find("line info:\n");
        out += at == std::string::npos ? b : b.substr(0, at) + "\n";
    }
    return out;
}

TEST(AtomPrint, LineInfoRows) {
    const std::string path = input("debuginfo_lines_x86_64.o");
    ProcessResult r = run({path, "-no_line_info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult once = run({path});
    // The single run serves as the expected first half. This must hold before the output is split
    // at that length further down.
    ASSERT_EQ(r.out.compare(0, once.out.size(), once.out), 0);
    // The listing shows the source path recorded in the object's debug information, so the fixture
    // must carry this same path under the test source directory.
    const std::string source = std::string(KA_TEST_SOURCE_DIR) + "/inputs/debuginfo/lines.c";
    // The text stops before the line number, so only the presence of a row at offset 0 is fixed.
    // It also shows that the listing has line info at all, without which the checks on the second
    // half would prove nothing.
    EXPECT_NE(once.out.find("line info:\n   offset 0x0000, line "), std::string::npos) << once.out;
    EXPECT_NE(once.out.find(", file " + source + "\n"), std::string::npos) << once.out;
    // "-no_line_info" drops exactly those sections from the later file.
    std::string second = r.out.substr(once.out.size());
    EXPECT_EQ(second.find("line info:"), std::string::npos);
    // Comparing the whole text shows that the option removes nothing else, not even an empty line.
    EXPECT_EQ(second, withoutLineInfo(once.out));
}

TEST(AtomPrint, StabsBeforeTheAtoms) {
    const std::string stabsPath = input("objreader_stabs_and_commons.o");
    // The run without the option supplies the atom listing, so only the stab lines have to be
    // written out below.
    ProcessResult plain = run({stabsPath});
    ProcessResult r = run({"-stabs", stabsPath});
    EXPECT_EQ(r.status, 0);
    // A note of a type the reader does not know keeps no atom and no string.
    EXPECT_EQ(r.out, "stabs: (2)\n"
                     "  [atom=                    ] 00 0000 FNAME \n"
                     "  [atom=              _value] 00 0000  GSYM _value\n" +
                         plain.out);
    // The skipped note is still reported, as a warning on the error output, while the status stays
    // 0 and the listing goes on.
    EXPECT_EQ(r.err, "warning: unknown stabs type 0x22 in " + stabsPath + "\n");
    // Files whose debug information is DWARF have no stab lines.
    const std::string dwarfPath = input("debuginfo_lines_x86_64.o");
    EXPECT_EQ(run({"-stabs", dwarfPath}).out, run({dwarfPath}).out);
}

TEST(AtomPrint, PointerSectionNamesAndOrder) {
    // C-string pointers are named by the string they point to; non-lazy
    // pointers by their target, and sorted by its name.
    const std::string path = input("objreader_pointers_i386.o");
    ProcessResult sorted = run({path});
    ProcessResult fileOrder = run({"-no_sort", path});
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    ASSERT_EQ(fileOrder.status, 0) << fileOrder.err;
    EXPECT_NE(sorted.out.find("name:     pointer-to-literal-cstring=text\n"), std::string::npos) << sorted.out;
    EXPECT_NE(sorted.out.find("    0x0000 store 32-bit little endian address of by-content(cstring=text)\n"),
              std::string::npos);
    // Keeps the order of the listing. The newline in the section text makes the match cover the
    // whole name, so a longer section name with the same beginning is not taken.
    auto pointerNames = [](const std::string& listing) {
        std::vector<std::string> names;
        for (const std::string& b : blocks(listing))
            if (b.find("section:  __IMPORT,__pointers\n") != std::string::npos)
                names.push_back(nameOf(b));
        return names;
    };
    // The order follows the targets: "_global_fn", "_local_fn", "_undefined_thing". Sorting by the
    // full atom names would put the "-to-local:" one first, because '-' comes before ':' in ASCII.
    EXPECT_EQ(pointerNames(sorted.out),
              (std::vector<std::string>{"non-lazy-pointer-to:_global_fn", "non-lazy-pointer-to-local:_local_fn",
                                        "non-lazy-pointer-to:_undefined_thing"}));
    EXPECT_EQ(pointerNames(fileOrder.out),
              (std::vector<std::string>{"non-lazy-pointer-to:_undefined_thing", "non-lazy-pointer-to:_global_fn",
                                        "non-lazy-pointer-to-local:_local_fn"}));
}

TEST(AtomPrint, LiteralPointersWithoutStringsAreAFailureOfTheFile) {
    // Unsorted, such pointers are named "???"; sorting them by their strings
    // fails the file with a failure line, never an abnormal end. A pointer
    // with no relocation at all is named "???" too, never an assertion.
    const std::string path = input("atomprint_litptr_i386.o");
    // The same file succeeds here and fails below, so the failure comes from the sorting and not
    // from reading the file.
    ProcessResult unsorted = run({"-no_sort", path});
    EXPECT_EQ(unsorted.status, 0) << unsorted.err;
    EXPECT_NE(unsorted.out.find("name:     ???\n"), std::string::npos) << unsorted.out;
    ProcessResult r = run({path});
    EXPECT_EQ(r.status, 1);
    // The message is checked in two parts, which leaves the address between them open.
    EXPECT_NE(r.err.find("AtomPrint failed: literal pointer at 0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" does not point to a C string\n"), std::string::npos) << r.err;
    // A pointer without any relocation is named "???" as well.
    ProcessResult bare = run({input("atomprint_litptr_no_reloc.o")});
    // This run sorts as well, yet it succeeds, unlike the file above.
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find("name:     ???\n"), std::string::npos) << bare.out;
}

TEST(AtomPrint, UniversalFileSlices) {
    const std::string fat = input("core_views_fat.o"); // x86_64, i386, armv7
    std::string thinX86_64 = run({input("core_views_x86_64.o")}).out;
    std::string thinI386 = run({input("core_views_i386.o")}).out;
    std::string thinArmv7 = run({input("core_views_armv7.o")}).out;
    // These two checks give the table below its force. With empty or equal listings, a wrong
    // choice of slice could pass unnoticed.
    ASSERT_FALSE(thinX86_64.empty());
    ASSERT_NE(thinX86_64, thinI386);
    EXPECT_NE(thinArmv7.find("attrs:    thumb \n"), std::string::npos);

    // The expected text is taken from runs on the thin objects, so a slice must list exactly as
    // the same object does on its own.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        // Without "-arch": the first slice.
        {{fat}, thinX86_64},
        {{"-arch", "i386", fat}, thinI386},
        {{"-arch", "armv7", fat}, thinArmv7},
        // A later "-arch" replaces the subtype an earlier one chose.
        {{"-arch", "armv7", "-arch", "x86_64", fat}, thinX86_64},
        // A thin object is read whatever "-arch" said.
        {{"-arch", "i386", input("core_views_x86_64.o")}, thinX86_64},
        // The first slice's architecture stays chosen for later universal files.
        {{fat, fat}, thinX86_64 + thinX86_64},
    };
    for (const Case& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.expected) << c.args[0] << " " << c.args.back();
    }
}

// A bitcode file lists its placeholder atoms once an architecture is known:
// from "-arch" or from an earlier universal file.
TEST(AtomPrint, BitcodeFilesListTheirSymbols) {
    const std::string bitcode = input("atomprint_bitcode_x86_64.o");
    const std::string fat = input("atomprint_fat_x86_64.o");
    const std::string listing = "name:     _bitcode_fn\n"
                                "size:     0x0\n"
                                "align:    0 mod 1\n"
                                "scope:    global\n"
                                "def:      regular\n"
                                "combine:  never\n"
                                "symbol:   in\n"
                                "attrs:    \n"
                                "section:  __TEXT_,__tmp_lto\n"
                                "fixups:\n"
                                "    0x0000 none\n"
                                "\n"
                                "name:     import-atom@__tmp_lto+0x00000000\n"
                                "size:     0x0\n"
                                "align:    0 mod 1\n"
                                "scope:    translation-unit\n"
                                "def:      regular\n"
                                "combine:  never\n"
                                "symbol:   not in\n"
                                "attrs:    dont-dead-strip \n"
                                "section:  __TEXT_,__tmp_lto\n"
                                "fixups:\n"
                                "    0x0000 none\n"
                                "\n";
    // The option alone makes the architecture known here. The later run leaves it out and puts a
    // universal file first instead.
    ProcessResult r = run({"-arch", "x86_64", bitcode});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    // Taken from a run of its own, so the combined output below can be checked as the exact sum of
    // two listings.
    const std::string fatListing = run({fat}).out;
    ASSERT_FALSE(fatListing.empty());
    r = run({fat, bitcode});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fatListing + listing);
    // A known architecture is not enough, it must also suit the bitcode. With i386 the file is
    // refused with the same message as one that is no object at all.
    r = run({"-arch", "i386", bitcode});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "AtomPrint failed: not a mach-o object file: " + bitcode + "\n");
}

TEST(AtomPrint, ReaderWarningsDoNotStopTheRun) {
    std::string path = input("atomprint_warn_x86_64.o");
    ProcessResult r = run({path});
    EXPECT_EQ(r.status, 0);
    // The exact match also shows that the warning is printed once and that no failure line follows
    // it.
    EXPECT_EQ(r.err, "warning: section __DATA/__objc_imageinfo has unexpectedly large size 16 in " + path + "\n");
    EXPECT_NE(r.out.find("name:     _f\n"), std::string::npos);
}

TEST(AtomPrint, NoArgumentsPrintsTheUsage) {
    ProcessResult r = run({});
    // A run without arguments counts as success, although the usage goes to the error output. An
    // unknown option prints the same usage but ends with status 1.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
}

TEST(AtomPrint, Failures) {
    // Declared first so that it outlives every path and run below that uses the directory.
    katest::TempDir dir;
    // A universal file whose one slice runs past the end of the file.
    std::string truncatedFat = dir / "truncated_fat.o";
    {
        // The fields are big endian. The slice starts at 0x1000, which is 4096, and is 12 bytes
        // long, so it ends at 4108. The file itself has only the 8-byte header and one 20-byte
        // table entry, 28 bytes in all. These are the numbers in the expected message.
        const unsigned char bytes[] = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0,    1, // one slice
                                       1,    0,    0,    7,    0, 0, 0,    3, // x86_64
                                       0,    0,    0x10, 0,    0, 0, 0,    12, 0, 0, 0, 12};
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the tool opens it.
        std::ofstream(truncatedFat, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // A universal file whose slice table runs past the end of the file.
    std::string shortTable = dir / "short_table.o";
    {
        // Two slices need a table that ends at byte 8 + 2 * 20 = 48, but the file stops after 12
        // bytes, inside the first entry.
        const unsigned char bytes[] = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 2, 1, 0, 0, 7};
        std::ofstream(shortTable, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // A universal file without slices goes to the readers whole.
    std::string noSlices = dir / "no_slices.o";
    {
        const unsigned char bytes[] = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 0};
        std::ofstream(noSlices, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    std::string empty = dir / "empty.o";
    // Opening the stream creates the file with no bytes in it. The next path is never created, so
    // the table covers both an empty file and an absent one.
    std::ofstream(empty).close();
    std::string missing = dir / "missing.o";
    const std::string fatX86_64 = input("atomprint_fat_x86_64.o");
    const std::string bitcode = input("atomprint_bitcode_x86_64.o");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-bogus"}, kUsage + "AtomPrint failed: unknown option: -bogus\n\n"},
        {{"-arch"}, "AtomPrint failed: -arch missing architecture name\n"},
        {{"-arch", "ppc9"}, "AtomPrint failed: unknown architecture ppc9\n"},
        {{missing}, "AtomPrint failed: cannot open file: " + missing + "\n"},
        {{empty}, "AtomPrint failed: not a mach-o object file: " + empty + "\n"},
        {{noSlices}, "AtomPrint failed: not a mach-o object file: " + noSlices + "\n"},
        // The reader's own message, unchanged.
        {{input("objreader_bad_sizeofcmds.o")},
         "AtomPrint failed: load command #0 extends beyond the end of the load commands\n"},
        // No slice of the chosen architecture: the whole file goes to the readers.
        {{"-arch", "i386", fatX86_64}, "AtomPrint failed: not a mach-o object file: " + fatX86_64 + "\n"},
        // No architecture is known for a bitcode file given first.
        {{bitcode}, "AtomPrint failed: not a mach-o object file: " + bitcode + "\n"},
        {{truncatedFat},
         "AtomPrint failed: truncated fat file. Slice from 4096 to 4108 is past end of file with length 28\n"},
        {{shortTable},
         "AtomPrint failed: malformed universal file, its table of 2 slices runs past end of file with length 12\n"},
    };
    // Every case needs at least one argument, because the last one labels a failed check.
    for (const Case& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        // None of these cases lists an atom before it fails, so the standard output must stay
        // empty.
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

TEST(AtomPrint, FirstFailureStopsTheRun) {
    std::string good = input("atomprint_small_x86_64.o");
    std::string bad = input("objreader_bad_sizeofcmds.o");
    // Both arguments after the bad file would leave a trace if they were reached: the good file a
    // second listing, and "-bogus" the usage text. The exact comparisons below rule out both.
    ProcessResult r = run({good, bad, good, "-bogus"});
    EXPECT_EQ(r.status, 1);
    // The listing of the first file is kept although the run fails later.
    EXPECT_EQ(r.out, kSmallSorted);
    EXPECT_EQ(r.err, "AtomPrint failed: load command #0 extends beyond the end of the load commands\n");
}

} // namespace
