// The rebase tool, run as a program on dylibs and bundles made by yaml2obj;
// results checked with llvm-objdump and on the bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;
using katest::ProcessResult;
using katest::TempDir;

std::string rebaseTool() { return std::string(KA_BINARY_DIR) + "/rebase"; }
std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

// The string serves only as a carrier: each char is converted to uint8_t, so a byte such as 0xAA
// compares as 170 and not as a negative char.
Bytes readBytes(const std::string& path) {
    const std::string s = katest::readWholeFile(path);
    return Bytes(s.begin(), s.end());
}

// Truncates or creates the file. ASSERT_NE needs a function that returns void and ends only this
// helper, so after a failed open the caller runs on with the failure recorded.
void writeBytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Copies through memcpy because the offset need not be aligned for a uint32_t. The bytes are taken
// in host order, so the value is little-endian only on a little-endian host. The caller must keep
// off + 4 within the vector, as operator[] does not check.
uint32_t le32(const Bytes& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}
uint64_t le64(const Bytes& b, size_t off) {
    uint64_t v;
    std::memcpy(&v, &b[off], 8);
    return v;
}
// Overwrites bytes in place and never grows the vector, so the field must already exist. The
// damaged-image cases use these on a copy of a good image.
void put32(Bytes& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
void put64(Bytes& b, size_t off, uint64_t v) { std::memcpy(&b[off], &v, 8); }

// Copies test input `name` into `dir` as `as` and returns its path.
std::string stage(const TempDir& dir, const std::string& name, const std::string& as) {
    // The tool rewrites its argument in place, so each test works on a copy and the shared inputs
    // stay as they are. A directory inside `as` must already exist.
    const std::string path = dir / as;
    writeBytes(path, readBytes(input(name)));
    return path;
}

// Runs the tool as a separate process and hands back its exit status, stdout and stderr apart,
// since the tests compare both streams as exact text.
ProcessResult rebase(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv{rebaseTool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return katest::runProcess(argv, {}, cwd);
}

// Only stdout is returned. A failed objdump run is not reported here and shows up as text that the
// caller's contains() check does not find.
std::string objdump(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KA_LLVM_OBJDUMP, "--macho"};
    argv.insert(argv.end(), args.begin(), args.end());
    return katest::runProcess(argv).out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// lstat does not follow links, so a dangling symbolic link left at the temporary path would count
// as existing too.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// File offsets inside the x86_64 dylib (x86_64_compressed.yaml).
constexpr size_t kData64 = 0x1000;      // __DATA,__data: pointers 0xF00, 0xF10, 0xF00, abs32 0xF00, 0xAAAAAAAA
// Neither rebase stream names this word, so it has to keep 0xF00 although the value looks like an
// address in the image.
constexpr size_t kText64Word = 0xF20;   // an unnamed address word in __text
constexpr size_t kRebase64 = 0x2000;    // rebase stream, 16 bytes
// Starts right after the 16-byte stream. An nlist_64 takes 16 bytes with its value in the last 8,
// so the value of entry i is at 0x2010 + 16 * i + 8.
constexpr size_t kSymbols64 = 0x2010;   // 7 nlist_64 entries

// The stream of the first names its locations with the immediate opcodes,
// that of the second with the counted, skipping and adding ones.
TEST(RebaseTool, X86_64DylibMovesAddressesNamedByTheRebaseStream) {
    // Both images have the same layout and name the same locations, so one set of expected values
    // serves for two different encodings of the stream.
    for (const char* name : {"rebasetool_x86_64.dylib", "rebasetool_x86_64_opcodes.dylib"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string lib = stage(dir, name, "lib64.dylib");
        const Bytes before = readBytes(lib);
        // Addresses on the command line are hexadecimal even without 0x: "10000" means 0x10000.
        // The image is linked at 0, so the slide equals the new base.
        const ProcessResult r = rebase({"-v", "-low_address", "10000", lib});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "  x86_64 0x0 -> 0x10000  " + lib + "\n");
        EXPECT_EQ(r.err, "");
        // The tool works on a copy named after the file with "_rebase" added; none may remain
        // after a successful run.
        EXPECT_FALSE(exists(lib + "_rebase"));

        const Bytes after = readBytes(lib);
        ASSERT_EQ(after.size(), before.size());
        // The expected value is the old pointer plus the slide: 0xF00 + 0x10000 = 0x10F00. The
        // third pointer also holds 0xF00 but is not named by the stream, which shows that the tool
        // goes by the stream and does not search for values that look like addresses.
        EXPECT_EQ(le64(after, kData64), 0x10F00u);
        EXPECT_EQ(le64(after, kData64 + 8), 0x10F10u);
        EXPECT_EQ(le64(after, kData64 + 16), 0xF00u) << "a pointer the stream does not name";
        EXPECT_EQ(le32(after, kData64 + 24), 0x10F00u) << "a 32-bit absolute location";
        EXPECT_EQ(le32(after, kData64 + 28), 0xAAAAAAAAu) << "only 32 bits change";
        EXPECT_EQ(le32(after, kText64Word), 0xF00u);
        EXPECT_TRUE(std::equal(before.begin() + kRebase64, before.begin() + kRebase64 + 16, after.begin() + kRebase64))
            << "the rebase stream itself is unchanged";
        // Symbols: local N_SECT, named N_FUN, unnamed N_FUN (a size), N_STSYM, two exports, an undefined.
        const uint64_t expected[] = {0x10F10, 0x10F00, 0x10, 0x11008, 0x10F00, 0x11000, 0};
        // Entry 3, for example, has its value at 0x2010 + 48 + 8 = 0x2048 and must move from
        // 0x1008 to 0x11008. The size in entry 2 and the undefined symbol in entry 6 are not
        // addresses in the image and must not slide.
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(le64(after, kSymbols64 + 16 * i + 8), expected[i]) << "symbol " << i;

        // The load commands hold addresses of their own: segments, sections and the init routine.
        // If one were missed, the image would contradict itself although its pointers are right.
        const std::string headers = objdump({"--private-headers", lib});
        EXPECT_TRUE(contains(headers, "vmaddr 0x0000000000010000"));
        EXPECT_TRUE(contains(headers, "vmaddr 0x0000000000011000"));
        EXPECT_TRUE(contains(headers, "vmaddr 0x0000000000012000"));
        EXPECT_TRUE(contains(headers, "addr 0x0000000000010f00"));
        EXPECT_TRUE(contains(headers, "addr 0x0000000000011000"));
        EXPECT_TRUE(contains(headers, "init_address 0x0000000000010f10"));
        // File offsets must not slide: __DATA still starts at 0x1000 = 4096 in the file while its
        // address becomes 0x11000.
        EXPECT_TRUE(contains(headers, "fileoff 4096"));
        EXPECT_TRUE(contains(headers, "time stamp 7 ")) << "not prebound: timestamps stay";
        EXPECT_FALSE(contains(headers, "time stamp 1 "));
        // The stream names a location by segment and offset, so its unchanged bytes now decode to
        // the new addresses because the segment has moved. Offset 0x18 in __DATA gives 0x11018,
        // the 32-bit location checked above at kData64 + 24.
        const std::string rebases = objdump({"--rebase", lib});
        EXPECT_TRUE(contains(rebases, "__DATA   __data             0x00011000  pointer")) << rebases;
        EXPECT_TRUE(contains(rebases, "__DATA   __data             0x00011008  pointer")) << rebases;
        EXPECT_TRUE(contains(rebases, "__DATA   __data             0x00011018  text abs32")) << rebases;
    }
}

// The second run takes the output of the first as its input, so it also checks that a rebased
// image can be rebased again from a base other than 0.
TEST(RebaseTool, X86_64DefaultBaseAndAMoveDownward) {
    TempDir dir;
    const std::string lib = stage(dir, "rebasetool_x86_64.dylib", "lib64.dylib");
    ProcessResult r = rebase({"-v", lib});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  x86_64 0x0 -> 0x200000000  " + lib + "\n");
    Bytes b = readBytes(lib);
    // Without -low_address an x86_64 image goes to 0x200000000. The 64-bit pointer takes the whole
    // slide, while the 32-bit location can take only its low half.
    EXPECT_EQ(le64(b, kData64), 0x200000F00u);
    EXPECT_EQ(le32(b, kData64 + 24), 0xF00u) << "the low 32 bits of the slide are 0";

    // From 0x200000000 down to 0x1000: the slide wraps around.
    r = rebase({"-v", "-low_address", "0x1000", lib});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "  x86_64 0x200000000 -> 0x1000  " + lib + "\n");
    b = readBytes(lib);
    // The slide is 0x1000 - 0x200000000 = 0xFFFFFFFE00001000 modulo 2^64. Added to 0x200000F00 it
    // wraps to 0x1F00. The 32-bit word adds only the low half: 0xF00 + 0x1000 gives 0x1F00 as
    // well.
    EXPECT_EQ(le64(b, kData64), 0x1F00u);
    EXPECT_EQ(le64(b, kData64 + 8), 0x1F10u);
    EXPECT_EQ(le32(b, kData64 + 24), 0x1F00u);
    EXPECT_EQ(le64(b, kSymbols64 + 4 * 16 + 8), 0x1F00u);
    EXPECT_TRUE(contains(objdump({"--private-headers", lib}), "vmaddr 0x0000000000001000"));
}

// File offsets inside the i386 dylib (i386_classic.yaml).
constexpr size_t kData32 = 0x1000;   // pointer (local relocation), prebound lazy pointer, 0xF00, 0xAAAAAAAA
constexpr size_t kNonLazy32 = 0x1010; // LOCAL, LOCAL|ABS, undefined
// A 32-bit nlist takes 12 bytes with its value at +8, so the three values checked below are at
// 0x2008, 0x2014 and 0x2020.
constexpr size_t kSymbols32 = 0x2000;
// The second word of the scattered relocation that starts at 0x2044. In a scattered relocation
// that word is an address in the image, so it has to slide with the image.
constexpr size_t kScatteredValue32 = 0x2048;

// These images have no rebase stream. The locations to slide come from the local relocation table
// and from the indirect symbol entries of the non-lazy pointer section, and each of the two
// sources is checked by its own words.
TEST(RebaseTool, ClassicImagesMoveLocalRelocationsAndLocalNonLazyPointers) {
    struct Case {
        const char* input;
        const char* name;
        // The default places 32-bit images so that they end at a fixed address. With an image size
        // of 0x3000, i386 starts at 0x8FE00000 - 0x3000 = 0x8FDFD000 and arm at 0x2FE00000 -
        // 0x3000 = 0x2FDFD000.
        uint64_t newBase;
    } cases[] = {
        {"rebasetool_i386.dylib", "i386", 0x8FDFD000},
        {"rebasetool_armv7.dylib", "arm", 0x2FDFD000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        const std::string lib = stage(dir, c.input, "lib32.dylib");
        const ProcessResult r = rebase({"-v", lib});
        ASSERT_EQ(r.status, 0) << r.err;
        char line[200];
        // The architecture name is right-aligned in eight columns, which is why the literal lines
        // in other tests begin with differing numbers of spaces.
        std::snprintf(line, sizeof line, "%8s 0x0 -> 0x%llX  %s\n", c.name, (unsigned long long)c.newBase,
                      lib.c_str());
        EXPECT_EQ(r.out, line);
        const uint32_t slide = uint32_t(c.newBase);
        const Bytes b = readBytes(lib);
        EXPECT_EQ(le32(b, kData32), slide + 0xF00) << "named by a local relocation";
        // The pointer and the value in its scattered relocation both start as 0xF08. Only the
        // relocation's value slides; sliding the pointer as well would break the prebound state
        // that this test expects to be kept.
        EXPECT_EQ(le32(b, kData32 + 4), 0xF08u) << "a prebound lazy pointer keeps its value";
        EXPECT_EQ(le32(b, kData32 + 8), 0xF00u);
        EXPECT_EQ(le32(b, kScatteredValue32), slide + 0xF08) << "its relocation's value moves";
        // Non-lazy pointers have no relocation here, so the matching indirect symbol entry
        // decides: LOCAL slides, LOCAL together with ABS is an absolute value and stays, and a
        // symbol index leaves the word for the dynamic linker to fill.
        EXPECT_EQ(le32(b, kNonLazy32), slide + 0xF04) << "INDIRECT_SYMBOL_LOCAL";
        EXPECT_EQ(le32(b, kNonLazy32 + 4), 0xF04u) << "INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS";
        EXPECT_EQ(le32(b, kNonLazy32 + 8), 0u) << "undefined";
        EXPECT_EQ(le32(b, kSymbols32 + 8), slide + 0xF04);
        EXPECT_EQ(le32(b, kSymbols32 + 12 + 8), slide + 0xF00);
        EXPECT_EQ(le32(b, kSymbols32 + 24 + 8), 0u);

        const std::string headers = objdump({"--private-headers", lib});
        char text[64];
        // The image is linked at 0, so __DATA at 0x1000 lands at slide + 0x1000: 0x8FDFE000 for
        // i386 and 0x2FDFE000 for arm.
        std::snprintf(text, sizeof text, "vmaddr 0x%08x", slide + 0x1000);
        EXPECT_TRUE(contains(headers, text));
        std::snprintf(text, sizeof text, "init_address 0x%08x", slide + 0xF00);
        EXPECT_TRUE(contains(headers, text));
        EXPECT_TRUE(contains(headers, "time stamp 1 ")) << "prebound: own timestamp 1";
        EXPECT_TRUE(contains(headers, "time stamp 2 ")) << "prebound: dependents' timestamps 2";
        const std::string indirect = objdump({"--indirect-symbols", lib});
        // File offset and unslid address are the same number in this image, so the pointer at
        // offset 0x1010 is listed at slide + 0x1010.
        std::snprintf(text, sizeof text, "0x%08x LOCAL\n", slide + 0x1010);
        EXPECT_TRUE(contains(indirect, text)) << indirect;
    }
}

// Swaps what le32 read, so on a little-endian host the result is the big-endian value of the
// field.
uint32_t be32(const Bytes& b, size_t off) { return __builtin_bswap32(le32(b, off)); }
uint64_t be64(const Bytes& b, size_t off) { return __builtin_bswap64(le64(b, off)); }

// The same images in the big-endian PowerPC forms, rebased only when no -arch
// is given.
TEST(RebaseTool, PowerPCImagesAreReadAndWrittenBigEndian) {
    TempDir dir;
    const std::string ppc = stage(dir, "rebasetool_ppc.dylib", "ppc.dylib");
    const std::string ppc64 = stage(dir, "rebasetool_ppc64.dylib", "ppc64.dylib");
    // No slice matches the requested architecture. That is not an error: the run ends with status
    // 0, prints nothing even with -v, and leaves the ppc file untouched.
    ProcessResult r = rebase({"-v", "-arch", "x86_64", ppc, ppc64});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(be32(readBytes(ppc), kData32), 0xF00u);

    // Each architecture is laid out on its own, so both files may start at 0x10000; only images of
    // the same architecture have to avoid each other.
    r = rebase({"-v", "-low_address", "10000", ppc, ppc64});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "     ppc 0x0 -> 0x10000  " + ppc + "\n  ppca64 0x0 -> 0x10000  " + ppc64 + "\n");

    const Bytes b32 = readBytes(ppc);
    EXPECT_EQ(be32(b32, kData32), 0x10F00u) << "named by a local relocation";
    EXPECT_EQ(be32(b32, kData32 + 4), 0xF08u) << "named by a relocation of another type";
    EXPECT_EQ(be32(b32, kNonLazy32), 0x10F04u) << "INDIRECT_SYMBOL_LOCAL";
    EXPECT_EQ(be32(b32, kNonLazy32 + 4), 0xF04u) << "INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS";
    EXPECT_EQ(be32(b32, kSymbols32 + 8), 0x10F04u);
    const std::string headers32 = objdump({"--private-headers", ppc});
    EXPECT_TRUE(contains(headers32, "vmaddr 0x00011000"));
    EXPECT_TRUE(contains(headers32, "init_address 0x00010f00"));
    EXPECT_TRUE(contains(headers32, "time stamp 1 "));

    const Bytes b64 = readBytes(ppc64);
    EXPECT_EQ(be64(b64, kData64), 0x10F00u);
    EXPECT_EQ(be64(b64, kData64 + 8), 0x10F10u);
    EXPECT_EQ(be64(b64, kData64 + 16), 0xF00u);
    EXPECT_EQ(be32(b64, kData64 + 24), 0x10F00u);
    // The word after the 32-bit location guards against an 8-byte write. In big-endian order such
    // a write would also put the low half in the wrong place, so both words are checked.
    EXPECT_EQ(be32(b64, kData64 + 28), 0xAAAAAAAAu);
    EXPECT_EQ(be64(b64, kSymbols64 + 4 * 16 + 8), 0x10F00u);
    EXPECT_EQ(be64(b64, kSymbols64 + 2 * 16 + 8), 0x10u);
    EXPECT_TRUE(contains(objdump({"--private-headers", ppc64}), "init_address 0x0000000000010f10"));
    EXPECT_TRUE(contains(objdump({"--rebase", ppc64}), "__DATA   __data             0x00011008  pointer"));

    // A classic dylib whose indirect symbol table starts at an offset that is
    // not 4-byte aligned slides its local non-lazy pointer as the aligned one.
    for (const char* input : {"imageprint_classic_ppc.dylib", "imageprint_classic_ppc_shifted.dylib"}) {
        // Here the loop variable hides the input() helper; stage() still calls the helper to find
        // the file.
        const std::string lib = stage(dir, input, std::string(input) + ".copy");
        r = rebase({"-low_address", "10000", lib});
        ASSERT_EQ(r.status, 0) << input << ": " << r.err;
        const Bytes b = readBytes(lib);
        EXPECT_EQ(be32(b, 0x1000), 0xF000u) << input << ": INDIRECT_SYMBOL_LOCAL";
        EXPECT_EQ(be32(b, 0x1004), 0u) << input << ": bound to a symbol";
    }
}

TEST(RebaseTool, FilesOfOneArchitectureArePackedInCommandLineOrder) {
    // Each copy takes 0x3000 of address space. A high address is the end of the whole group:
    // 0x20000000 - 2 * 0x3000 = 0x1FFFA000 for the first file, with the second 0x3000 above it. A
    // low address is the start of the group and wins when both options are given.
    struct Case {
        std::vector<std::string> options;
        uint64_t first, second;
    } cases[] = {
        {{}, 0x8FDFA000, 0x8FDFD000},
        {{"-low_address", "10000000"}, 0x10000000, 0x10003000},
        {{"-high_address", "20000000"}, 0x1FFFA000, 0x1FFFD000},
        {{"-low_address", "10000000", "-high_address", "20000000"}, 0x10000000, 0x10003000},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string a = stage(dir, "rebasetool_i386.dylib", "a.dylib");
        const std::string b = stage(dir, "rebasetool_i386.dylib", "b.dylib");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-v", a, b});
        const ProcessResult r = rebase(args);
        ASSERT_EQ(r.status, 0) << r.err;
        char expected[400];
        std::snprintf(expected, sizeof expected, "    i386 0x0 -> 0x%llX  %s\n    i386 0x0 -> 0x%llX  %s\n",
                      (unsigned long long)c.first, a.c_str(), (unsigned long long)c.second, b.c_str());
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(le32(readBytes(a), kData32), uint32_t(c.first) + 0xF00);
        EXPECT_EQ(le32(readBytes(b), kData32), uint32_t(c.second) + 0xF00);
    }

    // Two x86_64 files with rebase streams: each stream is applied to its own file.
    TempDir dir;
    // The dylib goes to 0x100000 and takes 0x3000, so the bundle starts at 0x103000 and its second
    // pointer becomes 0x103000 + 0xF10 = 0x103F10.
    const std::string a = stage(dir, "rebasetool_x86_64.dylib", "a.dylib");
    const std::string b = stage(dir, "rebasetool_x86_64.bundle", "b.bundle");
    const ProcessResult r = rebase({"-low_address", "100000", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(le64(readBytes(a), kData64 + 8), 0x100F10u);
    EXPECT_EQ(le64(readBytes(b), kData64 + 8), 0x103F10u);
    EXPECT_EQ(le32(readBytes(b), kData64 + 24), 0x103F00u);
}

TEST(RebaseTool, UniversalFilesPackEachSliceWithItsArchitecture) {
    TempDir dir;
    const std::string fat = stage(dir, "rebasetool_fat.dylib", "fat.dylib");
    const std::string other = stage(dir, "rebasetool_i386.dylib", "other.dylib");
    // The i386 slice of the universal file and the plain i386 file share one range of addresses,
    // while the x86_64 slice gets its own default base. Output follows the files and the slices
    // within them, not the architectures.
    ProcessResult r = rebase({"-v", fat, other});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    i386 0x0 -> 0x8FDFA000  " + fat + "\n  x86_64 0x0 -> 0x200000000  " + fat +
                         "\n    i386 0x0 -> 0x8FDFD000  " + other + "\n");
    // Without --arch=all objdump may print just one slice, and the check on the other would tell
    // nothing.
    const std::string headers = objdump({"--private-headers", "--arch=all", fat});
    EXPECT_TRUE(contains(headers, "vmaddr 0x8fdfa000")) << headers;
    EXPECT_TRUE(contains(headers, "vmaddr 0x0000000200000000")) << headers;

    // -arch limits the work to the named architecture; the other slice keeps its addresses.
    const std::string fat2 = stage(dir, "rebasetool_fat.dylib", "fat2.dylib");
    r = rebase({"-v", "-arch", "i386", "-low_address", "40000000", fat2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "    i386 0x0 -> 0x40000000  " + fat2 + "\n");
    const std::string headers2 = objdump({"--private-headers", "--arch=all", fat2});
    EXPECT_TRUE(contains(headers2, "vmaddr 0x40000000"));
    // Sixteen digits are printed only for a 64-bit segment, so this zero address must come from
    // the x86_64 slice that -arch left alone.
    EXPECT_TRUE(contains(headers2, "vmaddr 0x0000000000000000"));

    // Two slices of one cpu type: each gets the address of its own row.
    const std::string arm = stage(dir, "rebasetool_fat_arm.dylib", "arm.dylib");
    // Naming armv7s moves both slices, and both are printed as arm. They are packed like two
    // separate images: 0x2FE00000 - 0x6000 = 0x2FDFA000, then 0x3000 higher.
    r = rebase({"-v", "-arch", "armv7s", arm});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "     arm 0x0 -> 0x2FDFA000  " + arm + "\n     arm 0x0 -> 0x2FDFD000  " + arm + "\n");
    const std::string armHeaders = objdump({"--private-headers", "--arch=all", arm});
    EXPECT_TRUE(contains(armHeaders, "vmaddr 0x2fdfa000"));
    EXPECT_TRUE(contains(armHeaders, "vmaddr 0x2fdfd000"));
}

TEST(RebaseTool, ImagesThatCannotBeRebasedAreLeftOutWithAWarning) {
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"rebasetool_x86_64.executable", "file is not a dylib or bundle"},
        {"rebasetool_x86_64_split.dylib", "split-seg dylibs cannot be rebased"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        const std::string path = stage(dir, c.input, "image");
        const std::string lib = stage(dir, "rebasetool_x86_64.dylib", "lib.dylib");
        const Bytes before = readBytes(path);
        // The image to be left out comes first on purpose. The dylib after it still gets the
        // default base 0x200000000, so a skipped image takes up no address space, and the exit
        // status stays 0.
        const ProcessResult r = rebase({"-v", path, lib});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string("rebase warning: ") + c.message + " for " + path + "\n");
        EXPECT_EQ(r.out, "  x86_64 0x0 -> 0x200000000  " + lib + "\n");
        EXPECT_EQ(readBytes(path), before);
        EXPECT_FALSE(exists(path + "_rebase"));
    }
}

TEST(RebaseTool, CommandLineFailures) {
    TempDir dir;
    const std::string lib = stage(dir, "rebasetool_i386.dylib", "lib.dylib");
    const Bytes before = readBytes(lib);
    const std::string usage = "rebase [-low_address] [-high_address] [-v] [-arch <arch>] files...\n";
    // Two cases rest on the image size of 0x3000: a high address of 0x2000 leaves too little room
    // below it, and 0xFFFFE000 + 0x3000 = 0x100001000 runs past 32 bits. The unknown option is the
    // one case that prints the usage line first. The errno of 2 is ENOENT.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x", lib}, usage + "rebase failed: unknown option: -x\n\n"},
        {{}, "rebase failed: no files specified\n"},
        {{"-v"}, "rebase failed: no files specified\n"},
        {{lib, "-arch"}, "rebase failed: -arch missing architecture name\n"},
        {{"-arch", "ppc", lib}, "rebase failed: unknown architecture ppc\n"},
        {{lib, "-low_address"}, "rebase failed: -low_address missing address\n"},
        {{lib, "-high_address"}, "rebase failed: -high_address missing address\n"},
        {{"-high_address", "2000", lib},
         "rebase failed: cannot use -high_address 0x2000 because total size of images is greater: 0x3000\n"},
        {{"-low_address", "FFFFE000", lib},
         "rebase failed: i386 images do not fit in the 32-bit address space at 0xFFFFE000\n"},
        {{dir / "missing.dylib"}, "rebase failed: can't open file " + dir / "missing.dylib" + ", errno=2\n"},
    };
    // All cases share one copy of the library, which works only because a failing run may not
    // change it; the byte comparison in each round checks this.
    for (const Case& c : cases) {
        const ProcessResult r = rebase(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readBytes(lib), before);
        EXPECT_FALSE(exists(lib + "_rebase"));
    }
}

TEST(RebaseTool, ASymbolicLinkIsReplacedByTheRewrittenFile) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "links").c_str(), 0755), 0);
    const std::string target = stage(dir, "rebasetool_i386.dylib", "real/lib.dylib");
    const Bytes before = readBytes(target);
    // The link lives in another directory than its target, so the test can tell which of the two
    // places the tool writes to.
    const std::string link = dir / "links/lib.dylib";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A stale copy at the temporary path is replaced, not written through.
    writeBytes(target + "_rebase", Bytes(16, 0xEE));
    // The copy is made beside the resolved target, not beside the link, which is why the stale
    // file above was put at target + "_rebase". The result then takes the place of the link
    // itself.
    const ProcessResult r = rebase({link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    // stat would follow a remaining link and report a regular file either way; only lstat shows
    // that the link is gone.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(le32(readBytes(link), kData32), 0x8FDFDF00u);
    // The file the link pointed to keeps its old addresses, so other paths that lead to it still
    // see the image as it was before the run.
    EXPECT_EQ(readBytes(target), before);
    EXPECT_FALSE(exists(target + "_rebase"));
}

TEST(RebaseTool, TheRewrittenFileKeepsTheMode) {
    TempDir dir;
    const std::string lib = stage(dir, "rebasetool_i386.dylib", "lib.dylib");
    // chmod is not subject to the umask, so the copy has exactly 0751, a mode that a newly created
    // file would not get by default.
    ASSERT_EQ(::chmod(lib.c_str(), 0751), 0);
    const ProcessResult r = rebase({lib});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(lib.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits besides the permissions, so a bit that
    // was added would show as well.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// A copy that cannot be written completely (the file-size limit stops it)
// fails and leaves no partial temporary file behind.
TEST(RebaseTool, AFailedCopyLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string lib = stage(dir, "rebasetool_i386.dylib", "lib.dylib");
    const Bytes before = readBytes(lib);
    char real[PATH_MAX];
    // The tool names its temporary file after the resolved path and prints that name, so the
    // expected text needs realpath in case the temporary directory is itself reached through a
    // link.
    ASSERT_NE(::realpath(lib.c_str(), real), nullptr);
    const std::string temp = std::string(real) + "_rebase";
    // The limit of 4 blocks is smaller than the library. Ignoring XFSZ, which survives the exec,
    // makes the write fail with EFBIG (27); otherwise the signal would kill the tool before it
    // could clean up. The shell receives the tool as $0 and the library as $@.
    const ProcessResult r =
        katest::runProcess({"/bin/sh", "-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\"", rebaseTool(), lib});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rebase failed: write failure copying feil " + temp + ", errno=27\n");
    EXPECT_FALSE(exists(temp));
    EXPECT_EQ(readBytes(lib), before);
}

// A slice whose header or load commands cannot be read is reported with a
// warning and left as it was; the run goes on with the other slices and files.
TEST(RebaseTool, MalformedSlicesAreLeftOutWithAWarning) {
    const Bytes good64 = readBytes(input("rebasetool_x86_64.dylib"));
    // LC_VORN_INFO_ONLY of the x86_64 image at 32+152+152+72+48+56 = 512.
    constexpr size_t info64 = 512;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // Takes the image by value, so each change hits a private copy and good64 stays intact for the
    // next case.
    auto with = [](Bytes b, auto change) {
        change(b);
        return b;
    };
    // Commands are counted from 0. With sizeofcmds set to 700 the commands end at 32 + 700 = 732,
    // but command 8, at 656, needs 80 bytes and ends at 736. Two sections would need 72 + 2 * 80 =
    // 232 bytes, while command 0 has 152. The first case keeps 24 bytes of a 32-byte header.
    const Case cases[] = {
        {"header only", Bytes(good64.begin(), good64.begin() + 24), "slice too small for a mach-o header"},
        {"commands past the file", Bytes(good64.begin(), good64.begin() + 600),
         "load commands extend beyond the end of the file"},
        {"command past sizeofcmds", with(good64, [](Bytes& b) { put32(b, 20, 700); }),
         "load command #8 extends beyond the end of the load commands"},
        {"zero-size command", with(good64, [](Bytes& b) { put32(b, info64 + 4, 0); }), "load command #5 is too small"},
        {"segment with too many sections", with(good64, [](Bytes& b) { put32(b, 32 + 64, 2); }),
         "load command #0 is too small for its kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "image.dylib";
        writeBytes(path, c.bytes);
        const std::string lib = stage(dir, "rebasetool_x86_64.dylib", "lib.dylib");
        // The damaged file comes before the good one, so the run has to get past it, and the good
        // one still receives the default base.
        const ProcessResult r = rebase({"-v", path, lib});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, std::string("rebase warning: ") + c.message + " for " + path + "\n");
        EXPECT_EQ(r.out, "  x86_64 0x0 -> 0x200000000  " + lib + "\n");
        EXPECT_EQ(readBytes(path), c.bytes);
        EXPECT_FALSE(exists(path + "_rebase"));
    }

    // One bad slice of a universal file: the other slice is still rebased and
    // the bad one keeps its bytes.
    TempDir dir;
    const std::string fat = dir / "fat.dylib";
    Bytes bytes = readBytes(input("rebasetool_fat.dylib"));
    // A universal file starts with an 8-byte header, followed by big-endian records. Byte 11 is
    // the low byte of the first record's cpu type; 0x0C is arm, while the slice itself is still an
    // i386 image.
    bytes[8 + 3] = 0x0C; // the first slice's record now says arm
    writeBytes(fat, bytes);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(fat.c_str(), real), nullptr);
    const ProcessResult r = rebase({"-v", fat});
    EXPECT_EQ(r.status, 0) << r.err;
    // The slices are examined twice, first in the given file and then in the temporary copy, so
    // the same warning appears once under each path. The second one carries the resolved path.
    EXPECT_EQ(r.err, "rebase warning: arm slice does not contain arm mach-o for " + fat +
                         "\nrebase warning: arm slice does not contain arm mach-o for " + real + "_rebase\n");
    EXPECT_EQ(r.out, "  x86_64 0x0 -> 0x200000000  " + fat + "\n");
    const Bytes after = readBytes(fat);
    // In the first 20-byte record, which starts at 8, the offset is at +8 and the size at +12,
    // both big-endian whatever the slice holds.
    const uint32_t firstOffset = (uint32_t(bytes[16]) << 24) | (uint32_t(bytes[17]) << 16) |
                                 (uint32_t(bytes[18]) << 8) | uint32_t(bytes[19]);
    const uint32_t firstSize = (uint32_t(bytes[20]) << 24) | (uint32_t(bytes[21]) << 16) |
                               (uint32_t(bytes[22]) << 8) | uint32_t(bytes[23]);
    // Keeps the comparison below from reading past the end of the rewritten file.
    ASSERT_LE(uint64_t(firstOffset) + firstSize, after.size());
    EXPECT_TRUE(std::equal(bytes.begin() + firstOffset, bytes.begin() + firstOffset + firstSize,
                           after.begin() + firstOffset));
    // Without this check the test would also pass on a file that had not been rewritten at all.
    EXPECT_NE(after, bytes);
    EXPECT_FALSE(exists(std::string(real) + "_rebase"));
}

// Damaged copies of the test images: each fails with a text, leaves the file
// as it was and leaves no temporary file behind.
TEST(RebaseTool, MalformedImagesFailWithoutChangingTheFile) {
    const Bytes good64 = readBytes(input("rebasetool_x86_64.dylib"));
    const Bytes good32 = readBytes(input("rebasetool_i386.dylib"));
    const Bytes fat = readBytes(input("rebasetool_fat.dylib"));
    // Many cases change bytes from 0x2000 on, where the rebase stream of one image and the symbols
    // of the other begin; an input without that part must stop the test here.
    ASSERT_GT(good64.size(), 0x2000u);
    ASSERT_GT(good32.size(), 0x2000u);
    // Offsets of load-command fields in the x86_64 image: LC_VORN_INFO_ONLY at
    // 32+152+152+72+48+56 = 512, LC_SYMTAB at 512+48+72 = 632, LC_DYSYMTAB at 656.
    constexpr size_t info64 = 512, symtab64 = 632;
    // In the i386 image: LC_DYSYMTAB at 28+124+192+56+48+56+40+24 = 568.
    constexpr size_t dysymtab32 = 568;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message; // after "rebase failed: "
    };
    std::vector<Case> cases;
    auto with = [](Bytes b, auto change) {
        change(b);
        return b;
    };
    // A "%s" in a message stands for the path, which is known only once the loop below has made
    // its directory. Messages without it are compared as they are.
    cases.push_back({"tiny", Bytes(good64.begin(), good64.begin() + 19), "file too small %s"});
    cases.push_back({"not mach-o", with(good64, [](Bytes& b) { put32(b, 0, 0x12345678); }), "unknown file format"});
    cases.push_back({"unknown cpu", with(good64, [](Bytes& b) { put32(b, 4, 0x01000099); }), "unknown file format"});
    // The stream starts with a type opcode at 0x2000, a segment opcode at 0x2001 and that
    // segment's offset at 0x2002, so 0x2003 is the next opcode. The high four bits select the
    // operation, and 0xC0 is none of the defined ones; 0xC3 is printed as 195.
    cases.push_back({"bad rebase opcode", with(good64, [](Bytes& b) { b[0x2003] = 0xC3; }),
                     "bad rebase opcode 195 for file %s"});
    // The low four bits of the opcode 0x10 hold the type, so 0x15 asks for type 5, while the
    // defined types are 1 to 3.
    cases.push_back({"bad rebase type", with(good64, [](Bytes& b) { b[0x2000] = 0x15; }),
                     "bad rebase type 5 for file %s"});
    // 0x27 sets segment 7, but the image has only segments 0 to 2.
    cases.push_back({"segment that does not exist", with(good64, [](Bytes& b) { b[0x2001] = 0x27; }),
                     "rebase opcodes name segment 7, which does not exist for file %s"});
    // 0x52 asks for two rebases at the point where the segment should have been set, so there is
    // no address to apply them to.
    cases.push_back({"rebase before a segment", with(good64, [](Bytes& b) { b[0x2001] = 0x52; }),
                     "rebase opcodes name no segment for file %s"});
    // The two bytes decode to 0x78 + (0x1F << 7) = 0xFF8, the last pointer slot of the segment.
    // The location reported, 0x1000, is the first one past its content.
    cases.push_back({"location past the segment", with(good64, [](Bytes& b) { b[0x2002] = 0xF8; b[0x2003] = 0x1F; }),
                     "rebase location 0x1000 lies outside the file content of segment 1 for file %s"});
    cases.push_back({"uleb128 at the end", with(good64, [](Bytes& b) {
                         put32(b, info64 + 12, 3); // rebase_size: the offset of 0x21 runs off the end
                         // The top bit says that another byte follows, but the stream now ends
                         // after 0x2002. Reading on would take a byte that does not belong to it.
                         b[0x2002] = 0x80;
                     }),
                     "malformed uleb128 for file %s"});
    cases.push_back({"uleb128 too big", with(good64, [](Bytes& b) {
                         // Each byte carries 7 bits, so ten bytes already cover 64. Eleven bytes
                         // that all ask for more cannot be a 64-bit value.
                         for (size_t i = 0; i < 11; ++i)
                             b[0x2002 + i] = 0xFF;
                     }),
                     "uleb128 too big for file %s"});
    cases.push_back({"rebase stream past the file", with(good64, [](Bytes& b) { put32(b, info64 + 12, 0x10000); }),
                     "rebase information extends beyond the end of the file for file %s"});
    cases.push_back({"symbols past the file", with(good64, [](Bytes& b) { put32(b, symtab64 + 12, 0x100000); }),
                     "symbol table extends beyond the end of the file for file %s"});
    // Changes the name offset of the second symbol, the named N_FUN. The tool has to read names to
    // tell an N_FUN address from an N_FUN size, so the offset must be checked before use.
    cases.push_back({"string index past the strings", with(good64, [](Bytes& b) { put32(b, 0x2010 + 16, 0x1000); }),
                     "symbol name offset extends beyond the string table for file %s"});
    // The field at +12 of LC_DYSYMTAB is the number of local symbols; 9 is more than the 7 entries
    // of the table.
    cases.push_back({"local symbols past the table", with(good64, [](Bytes& b) { put32(b, symtab64 + 24 + 12, 9); }),
                     "local symbol index range extends beyond the symbol table for file %s"});
    cases.push_back({"no writable segment", readBytes(input("rebasetool_x86_64_nowrite.dylib")),
                     "no writable segment for file %s"});
    cases.push_back({"no segments", with(good64, [](Bytes& b) {
                         // Only the command numbers of the three segments change. Their sizes
                         // stay, so the walk over the load commands still reaches the end and
                         // finds no segment.
                         for (size_t at : {32, 32 + 152, 32 + 304})
                             put32(b, at, 0x7F);
                     }),
                     "image has no segments"});
    // The __DATA,__data section record of the x86_64 image at 32+152+72 = 256
    // (address at +32, size at +40); __LINKEDIT's vmsize at 336+32.
    cases.push_back({"section address that wraps when moved",
                     with(good64, [](Bytes& b) { put64(b, 256 + 32, 0xFFFFFFFFFFFFFF00ULL); }),
                     "section __DATA,__data lies outside its segment for file %s"});
    cases.push_back({"section below its segment", with(good64, [](Bytes& b) { put64(b, 256 + 32, 0x800); }),
                     "section __DATA,__data lies outside its segment for file %s"});
    // The segment is 0x1000 bytes long and the section starts at its beginning, so 0x1001 is the
    // smallest size that goes past the end.
    cases.push_back({"section past its segment end", with(good64, [](Bytes& b) { put64(b, 256 + 40, 0x1001); }),
                     "section __DATA,__data lies outside its segment for file %s"});
    cases.push_back({"segment that wraps the address space",
                     with(good64, [](Bytes& b) { put64(b, 336 + 32, 0xFFFFFFFFFFFFF000ULL); }),
                     "segment __LINKEDIT does not fit in the address space at its new address for file %s"});
    cases.push_back({"no LC_SYMTAB", with(good64, [](Bytes& b) { put32(b, symtab64, 0x7F); }),
                     "missing LC_SYMTAB for file %s"});
    // 0x203C holds the address of the first local relocation. The image ends at 0x3000, so no
    // segment contains 0x5000.
    cases.push_back({"local relocation outside every segment",
                     with(good32, [](Bytes& b) { put32(b, 0x203C, 0x5000); }),
                     "reloc address 0x00005000 not found for file %s"});
    cases.push_back({"local relocations past the file", with(good32, [](Bytes& b) { put32(b, dysymtab32 + 76, 1000); }),
                     "local relocation table extends beyond the end of the file for file %s"});
    // On this little-endian image 0x2047 is the top byte of the scattered relocation. 0xA2 keeps
    // the scattered bit (0x80) and the 4-byte length (0x20) and sets type 2, so it is the type
    // alone that makes the tool refuse it.
    cases.push_back({"other scattered relocation",
                     with(good32, [](Bytes& b) { b[0x2047] = 0xA2; }), // type 2
                     "cannot rebase final linked image with scattered relocations for file %s"});
    // In big-endian order the scattered bit is in the first byte of the entry, at 0x2044, and not
    // in the last as in the i386 image.
    cases.push_back({"scattered relocation in a ppc image",
                     with(readBytes(input("rebasetool_ppc.dylib")), [](Bytes& b) { b[0x2044] = 0x80; }),
                     "cannot rebase final linked image with scattered relocations for file %s"});
    // The section has three non-lazy pointers and needs one indirect entry for each, so a count of
    // 2 leaves the third without one.
    cases.push_back({"indirect table too short", with(good32, [](Bytes& b) { put32(b, dysymtab32 + 60, 2); }),
                     "non-lazy pointer section extends beyond the indirect symbol table for file %s"});
    cases.push_back({"universal slice past the file", with(fat, [](Bytes& b) {
                         b[8 + 8] = 0x7F; // offset of the first slice, big-endian
                     }),
                     "universal file slice extends beyond the end of the file"});
    // Byte 4 is the top byte of the big-endian slice count, so the count becomes at least
    // 0x7F000000, far more records than the file can hold.
    cases.push_back({"universal records past the file", with(fat, [](Bytes& b) { b[4] = 0x7F; }),
                     "universal file records extend beyond the end of the file"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "image.dylib";
        writeBytes(path, c.bytes);
        // The file is given alone, so the status and the text can come only from the damaged
        // image. Unlike the slices left out with a warning, these images make the whole run fail.
        const ProcessResult r = rebase({path});
        EXPECT_EQ(r.status, 1);
        std::string message = c.message;
        const size_t at = message.find("%s");
        if (at != std::string::npos)
            message.replace(at, 2, path);
        EXPECT_EQ(r.err, "rebase failed: " + message + "\n");
        EXPECT_EQ(readBytes(path), c.bytes);
        EXPECT_FALSE(exists(path + "_rebase"));
    }
}

} // namespace
