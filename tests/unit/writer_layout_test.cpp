// Layout phases of the output writer on hand-built link states: dylib
// ordinals, section sizes and alignments, header padding, addresses and file
// offsets.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "ImageTestSupport.h"
#include "TestFiles.h"
#include "WriterTestSupport.h"

using namespace katest;

namespace {

using Image = TestImage;

// Builds small link states by hand, lets the output writer lay them out, and compares ordinals,
// sizes, addresses and file offsets with figures worked out in advance. In these tests, sections
// are numbered in the order their first atoms are added, so results are read by index from the
// state's sections and the image's atoms. runLayoutPhases takes the state through the named phase
// inclusive; a test then checks the result or calls the following phase itself, which relies on
// what the earlier ones stored in the state and in the OutputFile. Layout errors arrive as thrown
// C strings, failed assertions as a process exit.
struct PaddingCase {
    const char* what;
    std::vector<std::string> args;
    // At most 3 here: the loop that creates the dylibs has three install names, and a fourth entry
    // would repeat the last one and share its ordinal.
    int dylibsToLoad;
    // Load commands plus padding, since the padding phase grows the header section itself instead
    // of adding a separate gap.
    uint64_t headerSectionSize;
    // File offset where encryption begins, 0 for the cases that produce no encrypted text.
    uint32_t encryptedTextStart;
};

// Header 0x5A0 bytes, __text 0x1234 bytes aligned to 16, __cstring 0x40
// bytes aligned to 1: 0x7E0 bytes of free room before the header.
TEST(WriterLayout, HeaderPadding) {
    // The 0x7E0 comes from packing backwards from a page end: 0x2000 - 0x40 = 0x1FC0 for
    // __cstring, less 0x1234 = 0xD8C, rounded down to 16 = 0xD80 for __text, less the 0x5A0
    // header. Requests beyond that add pages of 0x1000: for 0x1800, one page gives only 0x17E0, so
    // two are needed. The encrypted case also takes one page, because __text at 0xD80 would share
    // the first page with the load commands; at 0x1D80 it lies past 0x1000.
    const PaddingCase cases[] = {
        {"free room of the example", {"-static", "-no_encryption"}, 0, 0x5A0 + 0x7E0, 0},
        {"a larger minimum takes whole pages", {"-static", "-no_encryption", "-headerpad", "0x1800"}, 0,
         0x5A0 + 0x7E0 + 0x1000 * 2, 0},
        {"object files always get 32 bytes", {"-r", "-no_encryption", "-headerpad", "0x1000"}, 0, 0x5A0 + 32, 0},
        {"preload headers have no free room", {"-preload", "-no_encryption"}, 0, 0x5A0 + 0x1000, 0},
        {"room for install names of a dylib", {"-dylib", "-no_encryption", "-headerpad_max_install_names"}, 3,
         0x5A0 + 0x17E0, 0},
        {"room for install names of an executable", {"-no_encryption", "-headerpad_max_install_names"}, 3,
         0x5A0 + 0x17E0, 0},
        {"encrypted text starts on the next page", {"-arch", "armv7"}, 0, 0x5A0 + 0x17E0, 0x1000},
    };
    for (const PaddingCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // The architecture goes in front unless the case brings its own, so the armv7 case is not
        // overridden by x86_64.
        if (args.size() < 2 || args[0] != "-arch")
            args.insert(args.begin(), {"-arch", "x86_64"});
        TestOptions opts(args);
        Image img;
        const bool preload = (opts->outputKind() == Options::kPreload);
        // An ordinary header is page aligned (2^12), which makes the distance to the page end
        // meaningful; the preload header has its own section and no alignment demand.
        img.add(preload ? img.s.preloadHeader : img.s.header, "header", 0x5A0, preload ? 0 : 12);
        img.add(img.s.text, "_f", 0x1234, 4);
        img.add(img.s.cstring, "_s", 0x40, 0);
        // The link state holds plain pointers, so ownership stays here. Holding each dylib through
        // a unique_ptr keeps its address fixed when the vector grows.
        std::vector<std::unique_ptr<TestDylib>> dylibs;
        for (int i = 0; i < c.dylibsToLoad; ++i) {
            dylibs.emplace_back(new TestDylib(i == 0 ? "/usr/lib/a.dylib" : i == 1 ? "/usr/lib/b.dylib"
                                                                                    : "/usr/lib/c.dylib",
                                              uint16_t(i + 1)));
            img.state.dylibs.push_back(dylibs.back().get());
        }
        ka::tool::OutputFile out(*opts);
        runLayoutPhases(out, img.state, LayoutPhase::headerPadding);
        EXPECT_EQ(img.state.sections[0]->size, c.headerSectionSize);
        EXPECT_EQ(out.encryptedTextStartOffset(), c.encryptedTextStart);
    }
}

// Six inputs yield four load entries: the second liba.dylib folds into the first by install path,
// and the bundle loader gets no entry. The order is liba, hidden1, hidden2, then lazy, although
// lazy was supplied first.
TEST(WriterLayout, DylibOrdinals) {
    TestOptions opts({"-arch", "x86_64", "-dylib"});
    TestLinkState state;
    TestDylib lazy("/usr/lib/liblazy.dylib", 1);
    TestDylib a("/usr/lib/liba.dylib", 2);
    TestDylib sameAsA("/usr/lib/liba.dylib", 3);
    TestDylib loader("/bin/host", 4);
    TestDylib hidden1("/private/libh1.dylib", 5, false);
    TestDylib hidden2("/private/libh2.dylib", 6, false);
    lazy.setWillBeLazyLoaded();
    hidden1.setWillBeReExported();
    hidden1.setExplicitlyLinked();
    hidden2.setWillBeReExported();
    state.dylibs = {&lazy, &a, &sameAsA, &loader, &hidden1, &hidden2};
    state.bundleLoader = &loader;

    ka::tool::OutputFile out(*opts);
    out.buildDylibOrdinalMapping(state);
    EXPECT_EQ(out.dylibToOrdinal(&a), 1);
    EXPECT_EQ(out.dylibToOrdinal(&sameAsA), 1);
    // In Mach-O binding, -1 is the special ordinal for the main executable, which is what a
    // bundle's loader is at run time.
    EXPECT_EQ(out.dylibToOrdinal(&loader), -1);
    // Two or more re-exported dylibs without public install names are the image itself.
    EXPECT_EQ(out.dylibToOrdinal(&hidden1), 0);
    EXPECT_EQ(out.dylibToOrdinal(&hidden2), 0);
    // Lazily loaded dylibs come last whatever their place.
    EXPECT_EQ(out.dylibToOrdinal(&lazy), 4);
    ASSERT_EQ(out.dylibCount(), 4u);
    EXPECT_EQ(out.dylibByOrdinal(1), &a);
    // The load list and the binding ordinal differ here: hidden1 occupies the second place in the
    // list, yet symbols found in it are bound with ordinal 0.
    EXPECT_EQ(out.dylibByOrdinal(2), &hidden1);
    EXPECT_EQ(out.dylibByOrdinal(4), &lazy);
    int ordinal = 0;
    EXPECT_TRUE(out.hasOrdinalForInstallPath("/usr/lib/liba.dylib", &ordinal));
    EXPECT_EQ(ordinal, 1);
    EXPECT_FALSE(out.hasOrdinalForInstallPath("/usr/lib/libz.dylib", &ordinal));
    // Only hidden1 is both re-exported and explicitly linked, and that one dylib is enough to turn
    // this false.
    EXPECT_FALSE(out.noReExportedDylibs());

    // One such dylib gets an ordinary ordinal; a re-export that was not linked
    // explicitly does not make the image re-export.
    TestLinkState single;
    TestDylib only("/private/libonly.dylib", 1, false);
    only.setWillBeReExported();
    single.dylibs = {&only};
    ka::tool::OutputFile out2(*opts);
    out2.buildDylibOrdinalMapping(single);
    EXPECT_EQ(out2.dylibToOrdinal(&only), 1);
    EXPECT_TRUE(out2.noReExportedDylibs());

    TestLinkState none;
    ka::tool::OutputFile out3(*opts);
    out3.buildDylibOrdinalMapping(none);
    EXPECT_EQ(out3.dylibCount(), 0u);
    EXPECT_TRUE(out3.noReExportedDylibs());
}

TEST(WriterLayoutDeathTest, DylibByOrdinalOutOfRange) {
    TempDir dir;
    TestOptions opts({"-arch", "x86_64", "-dylib"});
    opts.snapshotsIn(dir.path());
    TestLinkState state;
    ka::tool::OutputFile out(*opts);
    out.buildDylibOrdinalMapping(state);
    // With an empty list, ordinal 1 passes the lower bound and fails against the size 0. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(out.dylibByOrdinal(1), testing::ExitedWithCode(1), "Assertion failed: \\(ordinal <= _dylibsToLoad.size\\(\\)\\)");
    // Ordinal 0 would satisfy the upper bound, 0 <= 0, so the separate lower bound is what stops
    // it before it is used as a one-based index.
    EXPECT_EXIT(out.dylibByOrdinal(0), testing::ExitedWithCode(1), "Assertion failed: \\(ordinal > 0\\)");
}

// Sizes and alignments: moduli, -sectalign, call-frame sections, page-aligned
// data atoms; then addresses and file offsets of a final image.
TEST(WriterLayout, SectionSizesAddressesAndFileOffsets) {
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-sectalign", "__TEXT", "__eh_frame", "0x1000",
                      "-sectalign", "__TEXT", "__cstring", "0x20", "-page_align_data_atoms"});
    Image img;
    img.add(img.s.header, "header", 0x100, 12);
    ImageAtomSpec f;
    f.section = &img.s.text;
    f.name = "_f";
    f.size = 3;
    img.add(f);
    // The same spec is reused, so _g keeps the section and the size of 3. _f ends at 3, and the
    // next offset that is 2 modulo 8 is 10, which makes the section 10 + 3 = 13 bytes.
    f.name = "_g";
    f.alignment = 3;
    f.modulus = 2; // starts 2 bytes past a multiple of 8
    img.add(f);
    img.add(img.s.cstring, "_s", 4, 0);
    img.add(img.s.ehFrame, "CIE", 0x18, 0);
    img.add(img.s.data, "_d1", 8, 3);
    img.add(img.s.data, "_d2", 8, 3);
    img.add(img.s.bss, "_z", 0x10, 4);
    img.add(img.s.bss, "_z2", 0x10, 4);

    ka::tool::OutputFile out(*opts);
    runLayoutPhases(out, img.state, LayoutPhase::sizesAndAlignments);
    ka::Internal::FinalSection* header = img.state.sections[0];
    ka::Internal::FinalSection* text = img.state.sections[1];
    ka::Internal::FinalSection* cstring = img.state.sections[2];
    ka::Internal::FinalSection* eh = img.state.sections[3];
    ka::Internal::FinalSection* data = img.state.sections[4];
    ka::Internal::FinalSection* bss = img.state.sections[5];
    EXPECT_EQ(img.atoms[2]->sectionOffset(), 10u); // 8 + 2
    EXPECT_EQ(text->size, 13u);
    EXPECT_EQ(text->alignment, 3);
    EXPECT_EQ(cstring->alignment, 5) << "-sectalign replaces the atoms' alignment";
    EXPECT_EQ(eh->alignment, 3) << "call-frame sections are 8-byte aligned even over -sectalign";
    // Page-aligned data atoms each start, and end, on a page.
    EXPECT_EQ(img.atoms[6]->sectionOffset(), 0x1000u);
    EXPECT_EQ(data->size, 0x2000u);
    EXPECT_EQ(data->alignment, 12);
    EXPECT_EQ(bss->size, 0x2000u);

    out.setLoadCommandsPadding(img.state);
    out.assignFileOffsets(img.state);
    out.assignAtomAddresses(img.state);
    // The header's free room packs the __TEXT contents against the page end.
    EXPECT_EQ(header->address, 0u);
    // Worked backwards from 0x1000: __eh_frame needs 0x18 and starts at 0xFE8, __cstring drops
    // from 0xFE4 to 0xFE0 for its 32-byte alignment, and __text drops from 0xFD3 to 0xFD0 for 8.
    // The header takes whatever is left.
    EXPECT_EQ(header->size, 0xFD0u);
    EXPECT_EQ(text->address, 0xFD0u);
    EXPECT_EQ(cstring->address, 0xFE0u);
    // __text ends at 0xFD0 + 13 = 0xFDD, three bytes short of 0xFE0.
    EXPECT_EQ(cstring->alignmentPaddingBytes, 3u);
    EXPECT_EQ(eh->address + eh->size, 0x1000u);
    EXPECT_EQ(data->address, 0x1000u);
    EXPECT_EQ(data->fileOffset, 0x1000u);
    EXPECT_EQ(bss->address, 0x3000u);
    EXPECT_EQ(bss->fileOffset, 0u) << "zero-fill sections take no file space";
    // The file ends with __data, 0x1000 + 0x2000; the two pages of __bss count in memory only.
    EXPECT_EQ(out.fileSize(), 0x3000u);
    EXPECT_EQ(img.atoms[2]->finalAddress(), text->address + 10);
}

// With the optimization off, __bss is laid out in the file like data: __data ends at 0x1008,
// 16-byte alignment moves __bss to 0x1010, and its 0x10 bytes end the file at 0x1020.
TEST(WriterLayout, ZeroFillWithoutOptimizationGetsFileSpace) {
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-no_zero_fill_sections"});
    Image img;
    img.add(img.s.header, "header", 0x100, 12);
    img.add(img.s.data, "_d", 8, 3);
    img.add(img.s.bss, "_z", 0x10, 4);
    ka::tool::OutputFile out(*opts);
    runLayoutPhases(out, img.state, LayoutPhase::fileOffsets);
    EXPECT_EQ(img.state.sections[2]->fileOffset, 0x1010u);
    EXPECT_EQ(out.fileSize(), 0x1020u);
}

// Object files pack sections by alignment alone; their hidden sections take
// no address space.
TEST(WriterLayout, ObjectFileSectionsArePacked) {
    TestOptions opts({"-arch", "x86_64", "-r", "-no_encryption"});
    Image img;
    img.add(img.s.header, "header", 0x100, 12);
    img.add(img.s.text, "_f", 0x13, 4);
    img.add(img.s.data, "_d", 8, 3);
    ka::tool::OutputFile out(*opts);
    runLayoutPhases(out, img.state, LayoutPhase::fileOffsets);
    // The hidden header still occupies the file, 0x100 plus the 32 bytes of object file padding,
    // while addresses start from 0 at __text. Hence each file offset below is the address plus
    // 0x120: __text ends at 0x13, __data aligns to 0x18 and lands at 0x138.
    EXPECT_EQ(img.state.sections[0]->size, 0x120u);
    EXPECT_EQ(img.state.sections[1]->address, 0u);
    EXPECT_EQ(img.state.sections[1]->fileOffset, 0x120u);
    EXPECT_EQ(img.state.sections[2]->address, 0x18u);
    EXPECT_EQ(img.state.sections[2]->fileOffset, 0x138u);
}

// The padded __TEXT fills the first page, so the floating __DATA naturally goes to 0x1000, exactly
// where -segaddr pins __FIXED.
TEST(WriterLayout, OverlapWithFixedAddressSection) {
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-segaddr", "__FIXED", "0x1000"});
    Image img;
    ka::Section fixed("__FIXED", "__f", ka::Section::typeUnclassified);
    img.add(img.s.header, "header", 0x100, 12);
    img.add(img.s.text, "_f", 0x10, 4);
    img.add(img.s.data, "_d", 0x10, 3);
    img.add(fixed, "_fixed", 0x10, 0);
    ka::tool::OutputFile out(*opts);
    runLayoutPhases(out, img.state, LayoutPhase::headerPadding);
    // Capture begins only after the earlier phases, so the listing holds just what
    // assignFileOffsets prints. The exception must be caught before the capture is ended below, or
    // stderr would stay redirected.
    testing::internal::CaptureStderr();
    std::string message;
    try {
        out.assignFileOffsets(img.state);
    } catch (const char* msg) {
        message = msg;
    }
    const std::string listing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "Section (__DATA/__data) overlaps fixed address section (__FIXED/__f)");
    EXPECT_NE(listing.find("Section layout:\n"), std::string::npos);
    EXPECT_NE(listing.find("  address:0x00001000, alignment:2^3, size:0x00000010, padBytes:0, section:__DATA/__data\n"),
              std::string::npos)
        << listing;
}

TEST(WriterLayout, AddressRangeEndsAtTheLimit) {
    // A dylib at 0x7FFFFFFFFFFFE000 whose __text ends exactly at the highest
    // address is accepted; one byte more is not.
    for (uint64_t extra : {0, 1}) {
        TestOptions opts({"-arch", "x86_64", "-dylib", "-no_encryption", "-seg1addr", "7FFFFFFFFFFFE000"});
        Image img;
        img.add(img.s.header, "header", 0x100, 12);
        img.add(img.s.text, "_f", 0xFFF + extra, 0);
        ka::tool::OutputFile out(*opts);
        runLayoutPhases(out, img.state, LayoutPhase::sizesAndAlignments);
        // Stopping before the padding phase and setting one page by hand puts __text at exactly
        // 0x7FFFFFFFFFFFF000. A size of 0xFFF then ends at 0x7FFFFFFFFFFFFFFF, while 0x1000
        // reaches 2^63.
        img.state.sections[0]->size = 0x1000; // no free room computation needed here
        std::string message;
        try {
            out.assignFileOffsets(img.state);
        } catch (const char* msg) {
            message = msg;
        }
        if (extra == 0)
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message, "section __text (address=0x7FFFFFFFFFFFF000, size=4096) would make the output "
                               "executable exceed available address range");
    }
}

TEST(WriterLayout, ZeroFillPastTheAddressSpaceFailsForEveryOutputKind) {
    // A zero-fill section so large that its end wraps around 2^64.
    for (const char* kind : {"-static", "-r", "-dylib", "-execute"}) {
        SCOPED_TRACE(kind);
        TestOptions opts({"-arch", "x86_64", kind, "-no_encryption"});
        Image img;
        img.add(img.s.header, "header", 0x100, 12);
        img.add(img.s.text, "_f", 0x10, 4);
        img.add(img.s.bss, "_z", 0xFFFFFFFFFFFFF000ULL, 3);
        ka::tool::OutputFile out(*opts);
        runLayoutPhases(out, img.state, LayoutPhase::headerPadding);
        std::string message;
        try {
            out.assignFileOffsets(img.state);
        } catch (const char* msg) {
            message = msg;
        }
        // The start address depends on the output kind, so only the text up to its digits is
        // compared; rfind with position 0 anchors the match to the beginning. The size is printed
        // in decimal, 2^64 - 4096.
        EXPECT_EQ(message.rfind("section __bss (address=0x", 0), 0u) << message;
        EXPECT_NE(message.find("size=18446744073709547520) would make the output executable exceed available "
                               "address range"),
                  std::string::npos)
            << message;
    }
}

TEST(WriterLayout, FindSegment) {
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption"});
    Image img;
    img.add(img.s.header, "header", 0x100, 12);
    img.add(img.s.text, "_f", 0x10, 4);
    img.add(img.s.data, "_d", 0x10, 3);
    ka::Section linkedit("__LINKEDIT", "__x", ka::Section::typeUnclassified);
    img.add(linkedit, "_l", 0x10, 3);
    ka::tool::OutputFile out(*opts);
    runLayoutPhases(out, img.state, LayoutPhase::fileOffsets);
    uint64_t start = 0, end = 0;
    // Preset to a value no segment of this small image has, so an index left unwritten would show
    // up.
    uint32_t index = 99;
    ASSERT_TRUE(out.findSegment(img.state, 0x1008, &start, &end, &index));
    EXPECT_EQ(start, 0x1000u);
    EXPECT_EQ(end, 0x1010u);
    EXPECT_EQ(index, 1u);
    // The end is exclusive: __DATA covers 0x1000 up to but not including 0x1010, and the next
    // segment starts on a later page.
    EXPECT_FALSE(out.findSegment(img.state, 0x1010, &start, &end, &index)) << "between segments";
    // 0x2008 does lie inside __LINKEDIT, which is the last segment here, so the lookup still
    // reports nothing.
    EXPECT_FALSE(out.findSegment(img.state, 0x2008, &start, &end, &index)) << "the last segment is not searched";
    EXPECT_EQ(out.lazyBindingInfoOffsetForLazyPointerAddress(0x1000), 0u);
}

// The phases of write(): preload output makes its own link-edit atoms, in
// place of the others, and the entry point is checked once every atom but
// the link-edit ones has its final address, before the debug notes.
TEST(WriterLayout, PhaseOrder) {
    using ka::tool::OutputFile;
    for (const char* kind : {"-execute", "-preload"}) {
        SCOPED_TRACE(kind);
        TestOptions opts({"-arch", "x86_64", kind});
        // The phase list follows from the options alone, so no link state is built and no phase is
        // run.
        const OutputFile out(*opts);
        const bool preload = std::string(kind) == "-preload";
        const std::array<OutputFile::Phase, 15> phases = out.phases();
        // Gives the position of a phase, or 15, the length of the array, when it is absent.
        // Adjacent phases are checked as one position plus 1.
        auto at = [&](OutputFile::Phase phase) { return std::find(phases.begin(), phases.end(), phase) - phases.begin(); };
        EXPECT_EQ(at(&OutputFile::buildDylibOrdinalMapping), 0);
        EXPECT_EQ(at(preload ? &OutputFile::addPreloadLinkEdit : &OutputFile::addLinkEdit),
                  at(&OutputFile::addLoadCommands) + 1);
        EXPECT_EQ(at(preload ? &OutputFile::addLinkEdit : &OutputFile::addPreloadLinkEdit), 15) << "one link-edit phase";
        EXPECT_EQ(at(&OutputFile::checkEntryPointSegment), at(&OutputFile::assignAtomAddresses) + 1);
        EXPECT_EQ(at(&OutputFile::synthesizeDebugNotes), at(&OutputFile::checkEntryPointSegment) + 1);
        EXPECT_EQ(at(&OutputFile::writeMapFile), 14);
    }
}

} // namespace
