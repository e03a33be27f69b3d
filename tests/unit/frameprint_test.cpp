// The frameprint tool, run as a program on an image with a hand-made unwind
// table (yaml2obj), objects with hand-written compact-unwind records
// (llvm-mc), a universal file holding both kinds, and damaged copies of the
// image. Table values are also checked against llvm-objdump's reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;
using katest::ProcessResult;
using katest::TempDir;

// Path of the built program, taken from a macro supplied by the build.
std::string tool() { return std::string(KA_BINARY_DIR) + "/frameprint"; }
std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

// Puts the program's path first, as runProcess expects, then the arguments in the order given. The
// result carries the exit status and both output streams.
ProcessResult frameprint(const std::vector<std::string>& args) {
    std::vector<std::string> all{tool()};
    all.insert(all.end(), args.begin(), args.end());
    return katest::runProcess(all);
}

Bytes readBytes(const std::string& path) {
    const std::string s = katest::readWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// Returns void because ASSERT_NE leaves the function with a plain return. A failed open ends only
// this helper, and the calling test goes on.
void writeBytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Uses memcpy because the offset need not be aligned. The value is written in the host's byte
// order, so it matches these little-endian images on a little-endian host. The caller must keep
// off + 4 inside the buffer.
void put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
void put16(Bytes& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }

// The numbers are tied together. Three 12-byte index records from 0x28 end at 0x4C, where the LSDA
// table starts, and (0x5C - 0x4C) / 8 gives its two entries. The regular page takes 8 + 4 * 8
// bytes and ends at 0x84. The compressed page takes 12 + 3 * 4 + 2 * 4 and ends at 0xA4, the
// section size. Encoding indexes below 2 mean the common array, so 2 and 3 are the page's own. The
// last index record only marks the end and has no page.
const char* const kImageListing =
    "Arch: x86_64, Section: __TEXT,__unwind_info (addr=0x100000800, size=0x000000A4, fileOffset=0x00000800)\n"
    "\tversion=0x00000001\n"
    "\tcommonEncodingsArraySectionOffset=0x0000001C\n"
    "\tcommonEncodingsArrayCount=0x00000002\n"
    "\tpersonalityArraySectionOffset=0x00000024\n"
    "\tpersonalityArrayCount=0x00000001\n"
    "\tindexSectionOffset=0x00000028\n"
    "\tindexCount=0x00000003\n"
    "\tcommon encodings: (count=2)\n"
    "\t\tencoding[  0]=0x01000000\n"
    "\t\tencoding[  1]=0x02020C00\n"
    "\tpersonalities: (count=1)\n"
    "\t\t[ 1]=0x00001000\n"
    "\tfirst level index: (count=3)\n"
    "\t\t[ 0] funcOffset=0x00000F00, pageOffset=0x0000005C, lsdaOffset=0x0000004C\n"
    "\t\t[ 1] funcOffset=0x00000F10, pageOffset=0x00000084, lsdaOffset=0x0000005C\n"
    "\t\t[ 2] funcOffset=0x00000F20, pageOffset=0x00000000, lsdaOffset=0x0000005C\n"
    "\tLSDA table: (section offset 0x0000004C, count=2)\n"
    "\t\t[  0] funcOffset=0x00000F08, lsdaOffset=0x00000F1C,  _b\n"
    "\t\t[  1] funcOffset=0x00000F10, lsdaOffset=0x00000F1D,  _c\n"
    "\tsecond level index[0] sectionOffset=0x0000005C, count=3, fileOffset=0x0000085C\n"
    "\t\tkind=UNWIND_SECOND_LEVEL_REGULAR\n"
    "\t\tentryPageOffset=0x00000008\n"
    "\t\tentryCount=0x00000004\n"
    "\t\t\t[  0] funcOffset=0x00000F00, encoding=0x01010005 (rbp frame, at -8:r15                    ) _main\n"
    "\t\t\t[  1] funcOffset=0x00000F04, encoding=0x02020C00 (stack size=16, rbx,r12,r13              ) _a\n"
    "\t\t\t[  2] funcOffset=0x00000F08, encoding=0x43012400 (stack size=0x00000108, rbx LSDA         ) _b\n"
    "\t\t\t[  3] funcOffset=0x00000F0C, encoding=0x00000000 (no unwind information                   ) "
    "--anonymous function--\n"
    "\tsecond level index[1] sectionOffset=0x00000084, count=3, fileOffset=0x00000884\n"
    "\t\tkind=UNWIND_SECOND_LEVEL_COMPRESSED\n"
    "\t\tentryPageOffset=0x0000000C\n"
    "\t\tentryCount=0x00000003\n"
    "\t\tencodingsPageOffset=0x00000018\n"
    "\t\tencodingsCount=0x00000002\n"
    "\t\t\t[  0] funcOffset=0x00000F10, encoding[  2]=0x41000000 (rbp frame, no saved registers LSDA      ) _c\n"
    "\t\t\t[  1] funcOffset=0x00000F14, encoding[  1]=0x02020C00 (stack size=16, rbx,r12,r13              ) _d\n"
    "\t\t\t[  2] funcOffset=0x00000F18, encoding[  3]=0x44000123 (dwarf offset 0x00000123,  LSDA          ) "
    "--anonymous function--\n";

// These go to standard error while the listing goes to standard output. The second one concerns
// the entry at 0xF18: its encoding 0x44000123 carries the LSDA flag 0x40000000, but the table has
// records only for 0xF08 and 0xF10.
const char* const kImageReports =
    "BAD LSDA entry (does not start with 0xFF) for _c\n"
    "MISSING LSDA entry for --anonymous function--\n";

// Five records of 32 bytes make 0xA0, so the labels advance by 0x20. In 0x02030000 the size field
// 3 counts 8-byte units, giving 24. In the last record the word read is 0x01000007, and the
// adjustment of 8 makes it 0x0100000F. An encoding with no mode but the LSDA flag set prints as
// tbd.
const char* const kObjectX86_64Listing =
    "Arch: x86_64, Section: __KA,__compact_unwind (size=0x000000A0, => 5 entries)\n"
    "0x00000016:\n"
    "  start:        0x00000000   _main\n"
    "  end:          0x00000006   (len=0x00000006)\n"
    "  unwind info:  0x01000000   rbp frame, no saved registers\n"
    "  personality:\n"
    "  lsda:\n"
    "0x00000036:\n"
    "  start:        0x00000008   _helper+0x2\n"
    "  end:          0x00000010   (len=0x00000008)\n"
    "  unwind info:  0x02030000   stack size=24, no registers saved\n"
    "  personality:\n"
    "  lsda:\n"
    "0x00000056:\n"
    "  start:        0x0000000F   _thrower\n"
    "  end:          0x00000010   (len=0x00000001)\n"
    "  unwind info:  0x41000000   rbp frame, no saved registers LSDA\n"
    "  personality:              ___gxx_personality_v0\n"
    "  lsda:         0x00000014  _thrower+0x5\n"
    "0x00000076:\n"
    "  start:        0x00000000   _main\n"
    "  end:          0x00000001   (len=0x00000001)\n"
    "  unwind info:  0x40000000   tbd  LSDA\n"
    "  personality:\n"
    "  lsda:\n"
    // An object's stack-size operand is read at the slice start (the cputype
    // word here) plus the adjustment; a register count of 7 has no registers.
    "0x00000096:\n"
    "  start:        0x0000000F   _thrower\n"
    "  end:          0x00000010   (len=0x00000001)\n"
    "  unwind info:  0x03043C00   stack size=0x0100000F, bad register count\n"
    "  personality:\n"
    "  lsda:\n";

// Pointers are 4 bytes wide here, so a record takes 20 bytes: 0x28 / 20 = 2, and the labels
// advance by 0x14. Offsets count in 4-byte units, so 0x01010001 puts ebx at -4. An empty register
// list is worded differently from the x86_64 listing, and the comparison is exact.
const char* const kObjectI386Listing =
    "Arch: i386, Section: __KA,__compact_unwind (size=0x00000028, => 2 entries)\n"
    "0x00000008:\n"
    "  start:        0x00000000   _f\n"
    "  end:          0x00000007   (len=0x00000007)\n"
    "  unwind info:  0x01010001   ebp frame, at -4:ebx\n"
    "  personality:\n"
    "  lsda:\n"
    "0x0000001C:\n"
    "  start:        0x00000007   _g\n"
    "  end:          0x00000008   (len=0x00000001)\n"
    "  unwind info:  0x02000000   stack size=0, no saved regs\n"
    "  personality:\n"
    "  lsda:\n";

// Compares both streams in full. The LSDA reports do not count as a failure, so the status stays
// 0.
TEST(FramePrint, ImageTableWithRegularAndCompressedPages) {
    const ProcessResult r = frameprint({input("frameprint_image_x86_64.out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kImageListing);
    EXPECT_EQ(r.err, kImageReports);
}

TEST(FramePrint, NoSymbolsEmptiesImageNamesButNotTheLsdaReport) {
    const ProcessResult r = frameprint({"-no_symbols", input("frameprint_image_x86_64.out")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The name column is empty but the spaces before it remain, so the line ends in two blanks.
    EXPECT_NE(r.out.find("\t\t[  0] funcOffset=0x00000F08, lsdaOffset=0x00000F1C,  \n"), std::string::npos);
    EXPECT_NE(r.out.find("(rbp frame, at -8:r15                    ) \n"), std::string::npos);
    // Makes sure that no symbol name slipped into the listing by another route.
    EXPECT_EQ(r.out.find("_main"), std::string::npos);
    // The compressed page reports the name as printed; the LSDA check looks it up.
    EXPECT_EQ(r.err, "BAD LSDA entry (does not start with 0xFF) for _c\nMISSING LSDA entry for \n");
}

// Guards against an expected listing that merely repeats a misreading by the tool: an independent
// reader has to find the same values in the same file.
TEST(FramePrint, ImageTableAgreesWithObjdump) {
    const ProcessResult r = katest::runProcess(
        {KA_LLVM_OBJDUMP, "--macho", "--unwind-info", input("frameprint_image_x86_64.out")});
    // Without a successful run there is no output worth searching, so the test stops here.
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"[1]: function offset=0x00000f10, 2nd level page offset=0x00000084, "
                             "LSDA offset=0x0000005c",
                             "[1]: function offset=0x00000f10, LSDA offset=0x00000f1d",
                             "[2]: function offset=0x00000f08, encoding=0x43012400",
                             "[2]: function offset=0x00000f18, encoding[3]=0x44000123",
                             "personality[1]: 0x00001000"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST(FramePrint, I386ImageTable) {
    const ProcessResult r = frameprint({input("frameprint_image_i386.bundle")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected =
        "Arch: i386, Section: __TEXT,__unwind_info (addr=0x00001800, size=0x00000058, fileOffset=0x00000800)\n"
        "\tversion=0x00000001\n"
        "\tcommonEncodingsArraySectionOffset=0x0000001C\n"
        "\tcommonEncodingsArrayCount=0x00000001\n"
        "\tpersonalityArraySectionOffset=0x00000020\n"
        "\tpersonalityArrayCount=0x00000000\n"
        "\tindexSectionOffset=0x00000020\n"
        "\tindexCount=0x00000002\n"
        "\tcommon encodings: (count=1)\n"
        "\t\tencoding[  0]=0x01020129\n"
        "\tpersonalities: (count=0)\n"
        "\tfirst level index: (count=2)\n"
        "\t\t[ 0] funcOffset=0x00000F00, pageOffset=0x00000038, lsdaOffset=0x00000038\n"
        "\t\t[ 1] funcOffset=0x00000F0C, pageOffset=0x00000000, lsdaOffset=0x00000038\n"
        "\tLSDA table: (section offset 0x00000038, count=0)\n"
        "\tsecond level index[0] sectionOffset=0x00000038, count=2, fileOffset=0x00000838\n"
        "\t\tkind=UNWIND_SECOND_LEVEL_COMPRESSED\n"
        "\t\tentryPageOffset=0x0000000C\n"
        "\t\tentryCount=0x00000003\n"
        "\t\tencodingsPageOffset=0x00000018\n"
        "\t\tencodingsCount=0x00000002\n"
        "\t\t\t[  0] funcOffset=0x00000F00, encoding[  0]=0x01020129 (ebp frame, at -8:ebx,esi,edi            ) _f\n"
        "\t\t\t[  1] funcOffset=0x00000F04, encoding[  1]=0x02030807 (stack size=12, ecx,edi                  ) _g\n"
        "\t\t\t[  2] funcOffset=0x00000F08, encoding[  2]=0x01000006 (ebp frame, at -0:e??                    ) _h\n";
    // The page adds 12 + 3 * 4 + 2 * 4 = 0x20 bytes to its start at 0x38, which gives the section
    // size of 0x58.
    EXPECT_EQ(r.out, expected);
    const ProcessResult o = katest::runProcess(
        {KA_LLVM_OBJDUMP, "--macho", "--unwind-info", input("frameprint_image_i386.bundle")});
    ASSERT_EQ(o.status, 0) << o.err;
    // The last line shows that the odd register number is really in the file and is no decoding
    // error of the tool.
    for (const char* line : {"[0]: function offset=0x00000f00, encoding[0]=0x01020129",
                             "[1]: function offset=0x00000f04, encoding[1]=0x02030807",
                             "[2]: function offset=0x00000f08, encoding[2]=0x01000006"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
}

TEST(FramePrint, ObjectRecords) {
    // Two inputs of different architectures in one run: the listings follow each other in argument
    // order, with no separator.
    const ProcessResult r = frameprint({input("frameprint_obj_x86_64.o"), input("frameprint_obj_i386.o")});
    EXPECT_EQ(r.status, 0) << r.err;
    // One side has to be a std::string, since two character pointers cannot be added.
    EXPECT_EQ(r.out, std::string(kObjectX86_64Listing) + kObjectI386Listing);
    EXPECT_EQ(r.err, "");
    const ProcessResult o = katest::runProcess(
        {KA_LLVM_OBJDUMP, "--macho", "--unwind-info", input("frameprint_obj_x86_64.o")});
    ASSERT_EQ(o.status, 0) << o.err;
    // Confirms the symbol plus offset form: the record starts at 0x8, two bytes past _helper.
    EXPECT_NE(o.out.find("start:                0x8 _helper + 0x2"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("personality function: 0x0 ___gxx_personality_v0"), std::string::npos) << o.out;
}

TEST(FramePrint, UniversalFileAndArchitectureSelection) {
    const std::string fat = input("frameprint_universal.out");
    const ProcessResult both = frameprint({fat});
    EXPECT_EQ(both.status, 0) << both.err;
    // Without -arch both slices are printed in file order: the i386 one is an object, the x86_64
    // one a linked image. The text equals that of the separate files.
    EXPECT_EQ(both.out, std::string(kObjectI386Listing) + kImageListing);

    // Here -arch follows the file name, while the refused run below puts it first. Both orders
    // have to work.
    const ProcessResult only64 = frameprint({fat, "-arch", "x86_64"});
    EXPECT_EQ(only64.status, 0) << only64.err;
    EXPECT_EQ(only64.out, kImageListing);

    const std::string thin = input("frameprint_image_x86_64.out");
    // A file with a single architecture is not skipped quietly when it does not match: the run
    // fails with nothing on standard output.
    const ProcessResult refused = frameprint({"-arch", "i386", thin});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "FramePrint failed: not a known file type in " + thin + "\n");
}

TEST(FramePrint, CommandLineFailures) {
    // Each message is compared whole, line ends included. An unknown option ends with an extra
    // empty line, and errors found while reading options name no input file.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-bogus", input("frameprint_obj_i386.o")}, "FramePrint failed: unknown option: -bogus\n\n"},
        {{"-arch", "ppc"}, "FramePrint failed: unknown architecture ppc\n"},
        {{"-arch"}, "FramePrint failed: -arch missing architecture name\n"},
        {{input("no-such-file")}, "FramePrint failed: cannot open file in " + input("no-such-file") + "\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = frameprint(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        // A command-line failure must leave standard output empty, even where a valid input file
        // was also given.
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.err);
    }
    // No input at all is not an error: the program prints nothing and succeeds.
    const ProcessResult none = frameprint({});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
}

// Damaged copies of the image: each gives its failure line and status 1, or
// (for an unknown page kind) a report on standard error and status 0.
TEST(FramePrint, MalformedImages) {
    const Bytes image = readBytes(input("frameprint_image_x86_64.out"));
    // The damage functions index without checks and reach as far as the symbol at 0x1000, so a
    // shorter input has to stop the test before they run.
    ASSERT_GT(image.size(), 0x1060u);
    // File offset of the unwind section, as in the listing. Offsets added to it are section
    // offsets: + 24 is the index count, 0x28 + 8 the first record's LSDA offset, 0x2C its page
    // offset and 0x50 the first LSDA entry's own offset. In the pages, 0x62 is the regular entry
    // count, 0x74 the function offset of _b, 0x84 the second page's kind and 0x98 its third entry.
    constexpr size_t unwind = 0x800;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas may capture nothing. They can still use unwind
        // because it is a constant expression.
        void (*damage)(Bytes&);
        // The number in a message follows from the damage. For example, the compressed entry
        // 0xFF000008 keeps its encoding index in the top byte, hence 255. An LSDA offset of 0x60
        // in the first record lies past the 0x5C of the next one, so the table would end before it
        // starts.
        const char* message; // nullptr: the run succeeds
    } cases[] = {
        {"sizeofcmds too small", [](Bytes& b) { put32(b, 20, 100); },
         "load command #0 extends beyond the end of the load commands"},
        {"symbol count too large", [](Bytes& b) { put32(b, 0x15C, 0x10000000); },
         "symbol table extends beyond the end of the file"},
        {"section size beyond the file", [](Bytes& b) { put32(b, 0x90, 0x100000); },
         "unwind section extends beyond the end of the file"},
        {"common encoding count", [](Bytes& b) { put32(b, unwind + 8, 0x40000000); },
         "common encodings array extends beyond the unwind section"},
        {"index count", [](Bytes& b) { put32(b, unwind + 24, 0xFFFFFFFF); },
         "first level index extends beyond the unwind section"},
        {"empty index", [](Bytes& b) { put32(b, unwind + 24, 0); }, "first level index has no records"},
        {"LSDA table end before its start", [](Bytes& b) { put32(b, unwind + 0x28 + 8, 0x60); },
         "LSDA table ends before it starts"},
        {"LSDA offset beyond the file", [](Bytes& b) { put32(b, unwind + 0x50, 0x7FFFFFF0); },
         "LSDA offset 0x7FFFFFF0 lies beyond the end of the file"},
        {"page offset beyond the section", [](Bytes& b) { put32(b, unwind + 0x2C, 0xFFFFFFF0); },
         "second level page header extends beyond the unwind section"},
        {"regular entry count", [](Bytes& b) { put16(b, unwind + 0x62, 0xFFFF); },
         "second level page entries extend beyond the unwind section"},
        {"compressed encoding index", [](Bytes& b) { put32(b, unwind + 0x98, 0xFF000008); },
         "second level page entry #2 uses encoding index 255 beyond the encodings"},
        {"stack size operand outside the file", [](Bytes& b) { put32(b, unwind + 0x74, 0xFFFFFF00); },
         "stack size operand of encoding 0x43012400 lies beyond the end of the file"},
        {"name outside the string pool", [](Bytes& b) { put32(b, 0x1000, 0x1000); },
         "symbol #0 name offset 0x1000 beyond the string pool"},
        {"unknown page kind", [](Bytes& b) { put32(b, unwind + 0x84, 7); }, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Each row starts from the intact image, so the damage does not add up and each message
        // has a single cause.
        Bytes b = image;
        c.damage(b);
        const std::string path = dir / "damaged";
        // The same path is rewritten on each pass, which also makes it the file name expected in
        // the message.
        writeBytes(path, b);
        const ProcessResult r = frameprint({path});
        if (c.message == nullptr) {
            EXPECT_EQ(r.status, 0) << c.what;
            // An unknown page kind is reported and the run still succeeds, so only this line and
            // the status are checked.
            EXPECT_NE(r.err.find("\t\tbad page header\n"), std::string::npos) << c.what;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        // Reports printed before the failure stay; the failure line comes last.
        const std::string line = std::string("FramePrint failed: ") + c.message + " in " + path + "\n";
        // The size test has to come first: with a shorter output the subtraction would wrap to a
        // huge position and compare would throw. Only the tail is compared because LSDA reports
        // may come before it.
        EXPECT_TRUE(r.err.size() >= line.size() && r.err.compare(r.err.size() - line.size(), line.size(), line) == 0)
            << c.what << ": " << r.err;
    }
}

TEST(FramePrint, MalformedUniversalAndShortFiles) {
    const Bytes fat = readBytes(input("frameprint_universal.out"));
    TempDir dir;
    const std::string path = dir / "damaged";
    // Cutting at 0x1100 leaves the universal header whole, so the slice is still found by its
    // architecture and the failure comes from checking its contents.
    Bytes truncated(fat.begin(), fat.begin() + 0x1100); // the x86_64 slice is cut short
    writeBytes(path, truncated);
    ProcessResult r = frameprint({"-arch", "x86_64", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "FramePrint failed: in universal file, x86_64 slice does not contain x86_64 mach-o in " + path +
                         "\n");

    // A first command of size 0 with the greatest command count: the walk
    // ends at once instead of looking at that command four billion times.
    Bytes spin = readBytes(input("frameprint_image_x86_64.out"));
    // Offset 16 of the header holds the number of load commands, set here to 4294967295.
    put32(spin, 16, 0xFFFFFFFF);
    // The 64-bit header is 32 bytes long, so the first command starts here with its type, and its
    // size follows at 36.
    put32(spin, 32, 0x26);
    // With size 0 the position would never advance, so the command count alone would not end the
    // loop in reasonable time.
    put32(spin, 36, 0);
    writeBytes(path, spin);
    r = frameprint({path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The walk ends before it reaches the segment that holds the unwind section, so there is
    // nothing to list, and that is no failure.
    EXPECT_EQ(r.out, "");

    // Too short for a header, and image kinds other than objects, executables,
    // dylibs, dynamic linkers and bundles.
    Bytes preload = readBytes(input("frameprint_image_x86_64.out"));
    // Byte 12 is the low byte of the little-endian file type. The rest of the image stays valid,
    // so the type alone causes the refusal.
    preload[12] = 5;
    Bytes core = preload;
    core[12] = 4;
    // The two-byte file is shorter than the four-byte magic number, so it has to be refused before
    // any header field is read. All three inputs give the same message.
    for (const Bytes& b : {Bytes{0xfe, 0xed}, preload, core}) {
        writeBytes(path, b);
        r = frameprint({path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "FramePrint failed: not a known file type in " + path + "\n");
    }
}

} // namespace
