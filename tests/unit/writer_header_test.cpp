// The Mach-O header and load commands the writer gives hand-built images.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MachOConstants.hpp"
#include "OutputFile.h"
#include "RunCommand.h"
#include "ImageTestSupport.h"

using namespace katest;

namespace {

// The file read back from disk, with one (command, file offset) pair for each load command. The
// tests look up a command by kind and then read its fields at fixed distances from that offset.
struct Written {
    std::vector<uint8_t> image;
    std::vector<std::pair<uint32_t, size_t>> commands;

    uint32_t count(uint32_t cmd) const {
        uint32_t n = 0;
        for (const auto& c : commands)
            n += (c.first == cmd);
        return n;
    }
    // The first command of a kind, or the end of the image.
    size_t find(uint32_t cmd) const {
        // Answering the image's size for a missing command gives a caller something to test with
        // ASSERT_LT before it reads a field; offset 0 would look like a readable place, the header
        // itself.
        for (const auto& c : commands) {
            if (c.first == cmd)
                return c.second;
        }
        return image.size();
    }
    // Offsets are from the start of the file. In the Mach-O header, 0 is the magic, 12 the file
    // type, 16 the number of commands, 20 their total size and 24 the flags, for 32-bit and 64-bit
    // images alike.
    uint32_t word(size_t off) const { return get32(image, off); }
    // Reads up to the first zero byte, so the text has to end inside the image. A segment name
    // fits because the names looked at here are shorter than their 16-byte field.
    std::string string(size_t off) const { return reinterpret_cast<const char*>(&image[off]); }
};

// A program of one function and one data word, written with `args`; the
// header section is __HEADER for preload output.
Written writeProgram(const std::string& path, std::vector<std::string> args, TestImage* img = NULL,
                     const std::vector<ka::dylib::File*>& dylibs = {}) {
    args.insert(args.end(), {"-o", path});
    // The options are parsed before the image is filled, because the output kind they give decides
    // which header section the first atom goes into.
    TestOptions opts(args);
    TestImage local;
    // A caller passes its own image to set up link state beforehand, as the object-file test does,
    // or to look at the sections after the write, as the output-kind test does. Otherwise a local
    // one is enough.
    TestImage& image = (img != NULL) ? *img : local;
    const bool preload = (opts->outputKind() == Options::kPreload);
    ImageAtomSpec a;
    a.section = preload ? &image.s.preloadHeader : &image.s.header;
    a.name = "__mh_execute_header";
    a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
    // The order of adding is relied on: with an empty image the header's section comes first and
    // __text second, which is why a test can find the code at sections[1].
    image.add(a);
    a = ImageAtomSpec();
    a.section = &image.s.text;
    a.name = "_main";
    a.content = {0xC3};
    image.state.entryPoint = image.add(a);
    image.add(image.s.data, "_data", 4, 2);
    // The dylibs are kept as pointers in the order given, so the caller's objects have to live
    // until the write is done. The order also matters to the expected order of the load commands.
    image.state.dylibs.assign(dylibs.begin(), dylibs.end());
    ka::tool::OutputFile writer(*opts);
    writer.write(image.state);
    Written w;
    // What the tests see is the finished file and not the writer's buffers, so an error in placing
    // the output shows up too. A failed write throws, and the test then fails before this point.
    w.image = readFile(path);
    w.commands = loadCommands(w.image);
    return w;
}

class WriterHeader : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("writer_header"); }
    std::string dir;
};

// Walks every command and checks that the header's counts cover them exactly.
void expectConsistent(const Written& w) {
    // The 64-bit Mach-O header has a reserved word after the flags, which makes it 32 bytes
    // instead of 28; the first load command follows directly.
    const size_t headerSize = (w.word(0) == MH_MAGIC_64) ? 32 : 28;
    ASSERT_EQ(w.commands.size(), w.word(16));
    // Each pass replaces the end with offset plus cmdsize, so the value compared is the end of the
    // last command. A last command at offset 200 with a cmdsize of 24 ends at 224, and a 64-bit
    // header must then say 192.
    size_t end = headerSize;
    for (const auto& c : w.commands)
        end = c.second + w.word(c.second + 4);
    EXPECT_EQ(end - headerSize, w.word(20));
}

TEST_F(WriterHeader, PreloadAsksForTablesItCannotHave) {
    // Function starts and data-in-code tables are never made for preload
    // output, so their commands are left out too.
    const Written w = writeProgram(dir + "/preload", {"-arch", "x86_64", "-preload", "-no_encryption",
                                                      "-function_starts", "-data_in_code_info", "-dependent_dr_info"});
    expectConsistent(w);
    EXPECT_EQ(w.word(12), MH_PRELOAD);
    EXPECT_EQ(w.count(LC_FUNCTION_STARTS), 0u);
    EXPECT_EQ(w.count(LC_DATA_IN_CODE), 0u);
    EXPECT_EQ(w.count(LC_DYLIB_CODE_SIGN_DRS), 0u);
    // No segment for the header or the link-edit data, yet a symbol table.
    for (const auto& c : w.commands) {
        // A segment command keeps its name at offset 8, right after cmd and cmdsize.
        if (c.first == LC_SEGMENT_64) {
            EXPECT_NE(w.string(c.second + 8), "__HEADER");
            EXPECT_NE(w.string(c.second + 8), "__LINKEDIT");
        }
    }
    // Offset 8 of LC_SYMTAB is symoff. A nonzero value shows that the symbol table has a place in
    // the file although no __LINKEDIT segment covers it.
    EXPECT_NE(w.word(w.find(LC_SYMTAB) + 8), 0u);
    // A second opinion from a reader that shares no code with the writer. Its error stream is
    // merged into the output so that a failure prints the reason.
    const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", dir + "/preload"}, "2>&1");
    EXPECT_EQ(readobj.status, 0) << readobj.output;

    // The same request for a static executable gives the commands.
    const Written s = writeProgram(dir + "/static", {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static",
                                                     "-function_starts", "-data_in_code_info"});
    expectConsistent(s);
    EXPECT_EQ(s.count(LC_FUNCTION_STARTS), 1u);
    EXPECT_EQ(s.count(LC_DATA_IN_CODE), 1u);

}

TEST_F(WriterHeader, StringCommandSizes) {
    struct Case {
        const char* arch;
        const char* umbrella;
        uint32_t cmdsize;
    };
    // The command has 12 fixed bytes, then the name and its zero byte, rounded up to the pointer
    // size. "abc" takes 12 + 4 = 16, which suits both sizes; "abcd" takes 12 + 5 = 17, which
    // becomes 24 for x86_64 and 20 for the 32-bit architectures.
    const Case cases[] = {
        {"x86_64", "abc", 16}, {"x86_64", "abcd", 24}, {"i386", "abc", 16},
        {"i386", "abcd", 20},  {"armv7", "abc", 16},   {"armv7", "abcd", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arch) + " " + c.umbrella);
        const Written w = writeProgram(dir + "/umbrella", {"-arch", c.arch, "-dylib", "-no_encryption",
                                                           "-install_name", "/usr/lib/libx.dylib", "-umbrella",
                                                           c.umbrella});
        expectConsistent(w);
        const size_t cmd = w.find(LC_SUB_FRAMEWORK);
        // Stops the test here if the command is missing, since the reads below would otherwise
        // start at the end of the image.
        ASSERT_LT(cmd, w.image.size());
        EXPECT_EQ(w.word(cmd + 4), c.cmdsize);
        // The name's offset counts from the start of the command, so 12 places the text straight
        // after cmd, cmdsize and this field.
        EXPECT_EQ(w.word(cmd + 8), 12u);
        EXPECT_EQ(w.string(cmd + 12), c.umbrella);
        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", dir + "/umbrella"}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
    }
}

TEST_F(WriterHeader, DylibCommands) {
    // Given first but expected last, and with both lazy and weak set: the lazy load command is the
    // one that must come out.
    TestDylib lazyWeak("/usr/lib/liblazy.dylib", 1);
    lazyWeak.setWillBeLazyLoaded();
    lazyWeak.setForcedWeakLinked();
    // Weak and re-exported at once. The load command says weak for both versions, so for 10.4 the
    // re-export is carried by a separate sub-library command, and for 10.7 no re-export command
    // names this dylib.
    TestDylib weakReExport("/usr/lib/libweak.dylib", 2);
    weakReExport.setForcedWeakLinked();
    weakReExport.setWillBeReExported();
    TestDylib upward("/usr/lib/libup.dylib", 3);
    upward.setWillBeUpwardDylib();
    TestDylib subLibrary("/usr/lib/libfoo.A.dylib", 4);
    subLibrary.setWillBeReExported();
    TestDylib subUmbrella("/Library/Frameworks/Bar.framework/Versions/A/Bar", 5);
    subUmbrella.setWillBeReExported();
    TestDylib child("/usr/lib/libchild.dylib", 6);
    child.setWillBeReExported();
    // Matches the leaf name of the image's install name, /usr/lib/libme.dylib. That match is what
    // keeps this dylib out of the sub-library commands for 10.4.
    child._parentUmbrella = "libme.dylib";

    // Desktop 10.4 has neither re-export nor upward commands; 10.7 has both.
    for (const char* version : {"10.4", "10.7"}) {
        SCOPED_TRACE(version);
        const bool simplified = std::string(version) == "10.7";
        TestImage img;
        const Written w = writeProgram(dir + "/libme.dylib",
                                       {"-arch", "x86_64", "-dylib", "-no_encryption", "-tarnos_version_min", version,
                                        "-install_name", "/usr/lib/libme.dylib", "-current_version", "2.3.4",
                                        "-compatibility_version", "2.0"},
                                       &img, {&lazyWeak, &weakReExport, &upward, &subLibrary, &subUmbrella, &child});
        expectConsistent(w);

        const size_t id = w.find(LC_ID_DYLIB);
        ASSERT_LT(id, w.image.size());
        EXPECT_EQ(w.word(id + 12), 1u) << "timestamp";
        // Versions are packed as 16 bits of major and 8 bits each of minor and patch: 2.3.4
        // becomes 0x00020304, and 2.0 becomes 0x00020000.
        EXPECT_EQ(w.word(id + 16), 0x00020304u);
        EXPECT_EQ(w.word(id + 20), 0x00020000u);
        EXPECT_EQ(w.string(id + 24), "/usr/lib/libme.dylib");

        // Load commands and sub-library or sub-umbrella commands go into one list, so the
        // comparison below checks their order relative to each other as well as their contents.
        std::vector<std::pair<uint32_t, std::string>> dylibCommands;
        for (const auto& c : w.commands) {
            switch (c.first) {
            case LC_LOAD_DYLIB:
            case LC_LOAD_WEAK_DYLIB:
            case LC_LAZY_LOAD_DYLIB:
            case LC_LOAD_UPWARD_DYLIB:
            case LC_REEXPORT_DYLIB:
                EXPECT_EQ(w.word(c.second + 12), 2u) << "timestamp";
                EXPECT_EQ(w.word(c.second + 16), 0x00010203u);
                dylibCommands.emplace_back(c.first, w.string(c.second + 24));
                break;
            case LC_SUB_LIBRARY:
            case LC_SUB_UMBRELLA:
                // These commands have no timestamp or version words, so their text starts at 12
                // instead of 24.
                dylibCommands.emplace_back(c.first, w.string(c.second + 12));
                break;
            default:
                break;
            }
        }
        // Lazily loaded dylibs are numbered last. Without re-export commands,
        // re-exports are named by sub-library and sub-umbrella commands,
        // except the one whose umbrella is this image.
        const uint32_t reExport = simplified ? LC_REEXPORT_DYLIB : LC_LOAD_DYLIB;
        std::vector<std::pair<uint32_t, std::string>> expected = {
            {LC_LOAD_WEAK_DYLIB, "/usr/lib/libweak.dylib"},
            {simplified ? LC_LOAD_UPWARD_DYLIB : LC_LOAD_DYLIB, "/usr/lib/libup.dylib"},
            {reExport, "/usr/lib/libfoo.A.dylib"},
            {reExport, "/Library/Frameworks/Bar.framework/Versions/A/Bar"},
            {reExport, "/usr/lib/libchild.dylib"},
            {LC_LAZY_LOAD_DYLIB, "/usr/lib/liblazy.dylib"},
        };
        // The names are shortened from the paths: /usr/lib/libfoo.A.dylib gives "libfoo", cut at
        // the first dot of the leaf, and the framework path gives its leaf, "Bar".
        if (!simplified) {
            expected.emplace_back(LC_SUB_LIBRARY, "libweak");
            expected.emplace_back(LC_SUB_LIBRARY, "libfoo");
            expected.emplace_back(LC_SUB_UMBRELLA, "Bar");
        }
        EXPECT_EQ(dylibCommands, expected);
        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", dir + "/libme.dylib"}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
    }
}

TEST_F(WriterHeader, NoUUID) {
    const Written with = writeProgram(dir + "/uuid", {"-arch", "x86_64", "-static", "-no_encryption"});
    const Written without =
        writeProgram(dir + "/nouuid", {"-arch", "x86_64", "-static", "-no_encryption", "-no_uuid"});
    EXPECT_EQ(with.count(LC_UUID), 1u);
    EXPECT_EQ(without.count(LC_UUID), 0u);
    // LC_UUID is 8 bytes of cmd and cmdsize plus the 16-byte UUID. Leaving it out must lower the
    // command count by one and the total size by 24, with no hole left in its place.
    EXPECT_EQ(with.word(16), without.word(16) + 1);
    EXPECT_EQ(with.word(20), without.word(20) + 24);
}

TEST_F(WriterHeader, ObjectFileOutput) {
    struct Case {
        const char* what;
        bool dwarf;
        bool scatterable;
        bool nonLazyPointers;
    };
    const Case cases[] = {
        {"plain", false, true, false},
        {"with DWARF inputs", true, true, false},
        {"an input that cannot be scattered", false, false, false},
        {"with non-lazy pointers", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage img;
        img.state.someObjectFileHasDwarf = c.dwarf;
        img.state.allObjectFilesScatterable = c.scatterable;
        // Asking for the final sections creates them in this order before the pointer atom is
        // added. Without that the pointer's section would be created first, as writeProgram adds
        // its own atoms afterwards.
        if (c.nonLazyPointers) {
            // The pointer section comes after the program's sections.
            for (const ka::Section* sect : {&img.s.header, &img.s.text, &img.s.data})
                img.state.getFinalSection(*sect);
            ImageAtomSpec p;
            p.section = &img.s.nlPointers;
            p.name = "ptr";
            p.size = 8;
            p.contentType = ka::Atom::typeNonLazyPointer;
            p.scope = ka::Atom::scopeTranslationUnit;
            p.inclusion = ka::Atom::symbolTableNotIn;
            img.add(p);
        }
        const Written w =
            writeProgram(dir + "/object.o", {"-arch", "x86_64", "-r", "-no_encryption"}, &img);
        expectConsistent(w);
        EXPECT_EQ(w.word(12), MH_OBJECT);
        // The whole flags word is compared, so an object file that sets any further flag fails
        // here too.
        EXPECT_EQ(w.word(24), c.scatterable ? MH_SUBSECTIONS_VIA_SYMBOLS : 0u);
        ASSERT_EQ(w.count(LC_SEGMENT_64), 1u);
        const size_t seg = w.find(LC_SEGMENT_64);
        EXPECT_EQ(w.string(seg + 8), "");
        EXPECT_EQ(w.word(seg + 56), 7u) << "maxprot";
        EXPECT_EQ(w.word(seg + 60), 7u) << "initprot";
        // The header's section is not counted: __text and __data make two, and the pointer section
        // a third.
        EXPECT_EQ(w.word(seg + 64), c.nonLazyPointers ? 3u : 2u) << "nsects";
        EXPECT_EQ(w.count(LC_UUID), c.dwarf ? 1u : 0u);
        EXPECT_EQ(w.count(LC_DYSYMTAB), c.nonLazyPointers ? 1u : 0u);
        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", dir + "/object.o"}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
    }
}

} // namespace

namespace {

TEST_F(WriterHeader, OutputKinds) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint32_t filetype;
        std::vector<uint32_t> present;
        std::vector<uint32_t> absent;
    };
    // Commands listed as present must occur exactly once, and those listed as absent not at all. A
    // command in neither list is left unchecked, so a new kind needs its telling commands named
    // here.
    const Case cases[] = {
        {"dynamic executable", {}, MH_EXECUTE, {LC_LOAD_DYLINKER, LC_DYSYMTAB}, {LC_ID_DYLIB, LC_ID_DYLINKER}},
        {"static executable", {"-static"}, MH_EXECUTE, {LC_UNIXTHREAD}, {LC_LOAD_DYLINKER, LC_DYSYMTAB}},
        {"dylib", {"-dylib"}, MH_DYLIB, {LC_ID_DYLIB, LC_DYSYMTAB}, {LC_LOAD_DYLINKER, LC_UNIXTHREAD}},
        {"bundle", {"-bundle"}, MH_BUNDLE, {LC_DYSYMTAB}, {LC_ID_DYLIB, LC_LOAD_DYLINKER, LC_UNIXTHREAD}},
        {"dynamic linker", {"-dylinker"}, MH_DYLINKER, {LC_ID_DYLINKER, LC_UNIXTHREAD}, {LC_LOAD_DYLINKER}},
        {"kernel extension", {"-kext"}, MH_KEXT_BUNDLE, {LC_DYSYMTAB}, {LC_LOAD_DYLINKER, LC_ID_DYLIB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-no_encryption"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TestImage img;
        const Written w = writeProgram(dir + "/kind", args, &img);
        expectConsistent(w);
        EXPECT_EQ(w.word(12), c.filetype);
        for (uint32_t cmd : c.present)
            EXPECT_EQ(w.count(cmd), 1u) << std::hex << cmd;
        for (uint32_t cmd : c.absent)
            EXPECT_EQ(w.count(cmd), 0u) << std::hex << cmd;
        if (c.filetype == MH_DYLINKER) {
            EXPECT_EQ(w.string(w.find(LC_ID_DYLINKER) + 12), "/usr/lib/vorn");
            // Alignment is an exponent: 12 means 2^12 = 4096 bytes. The section is found at index
            // 1 because the header's section was created before it.
            EXPECT_EQ(img.state.sections[1]->alignment, 12) << "the dynamic linker's code starts on a page";
        }
        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", dir + "/kind"}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
    }
}

} // namespace
