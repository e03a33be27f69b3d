// The loader's opcode streams and the other compressed link-edit tables,
// encoded from hand-built records and atoms and compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Architectures.h"
#include "FixupKinds.h"
#include "LinkEdit.hpp"
#include "OutputFile.h"
#include "TestFiles.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"

using ka::Atom;
using ka::Fixup;
using ka::tool::OutputFile;
using katest::AtomSpec;
using katest::SpecAtom;
using katest::TestOptions;
using katest::WriterAccess;

namespace {

// Builds small images by hand, runs one link-edit encoder at a time over them and compares the
// bytes, or the failure text, with literals. A test makes an Image, whose sections sit at fixed
// offsets, fills the writer's or the state's records, and then calls run(), which picks the
// architecture, encodes one table and captures stderr. The records must be complete before run(),
// as encoding reads them at that moment. The split-segment group test and the requirement list
// test need no Image and call the code under test directly.
typedef std::vector<uint8_t> Bytes;

// Expected and encoded bytes both pass through here, so the space left after the last byte does
// not matter in a comparison. The buffer of four holds two digits, the space and the NUL.
std::string hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// This and the two functions below use static locals, so one Section is built at the first call
// and stays for the whole run. References to it remain valid across the Images that come and go.
const ka::Section& headerSection() {
    static ka::Section s("__TEXT", "__mach_header", ka::Section::typeMachHeader, true);
    return s;
}
const ka::Section& otherSection() {
    static ka::Section s("__OTHER", "__other", ka::Section::typeUnclassified);
    return s;
}
const ka::Section& linkEditSection() {
    static ka::Section s("__LINKEDIT", "__linkedit", ka::Section::typeLinkEdit, true);
    return s;
}

// A dylib whose designated requirement a test chooses.
class SignedDylib : public katest::UsageDylib {
public:
    SignedDylib(const char* path, Bytes dr) : katest::UsageDylib(path), _dr(std::move(dr)) {}
    // An empty _dr means no requirement and gives a null pointer. Otherwise the pointer leads into
    // this object's own bytes, so it is good only while the dylib lives; Image::dylibs keeps it
    // alive through encoding.
    const void* codeSignatureDR() const override { return _dr.empty() ? nullptr : _dr.data(); }

private:
    // Owned here, so a setup function may pass a temporary.
    Bytes _dr;
};

// A requirement blob of `length` bytes.
Bytes requirement(uint8_t length) {
    // The length fills just the last byte of a big-endian 32-bit field. Callers pass at least 8,
    // the size of this header. Bytes after it hold their own index, so a shifted or cut copy
    // shows: requirement(12) ends in 0C 08 09 0A 0B.
    Bytes b = {0xFA, 0xDE, 0x0C, 0x00, 0, 0, 0, length};
    for (uint8_t i = 8; i < length; ++i)
        b.push_back(i);
    return b;
}

// Image::encode switches over these values without a default, so a new value needs a case there;
// without one, no atom exists when atom->encode() is called.
enum class Table { rebase, bind, weakBind, lazyBind, functionStarts, dataInCode, dependentDRs, splitSeg };

// Segments of the image at offsets of the base address B: segment 0 __TEXT
// (the header at B, code from B + 0x1000), segment 1 __DATA from
// B + 0x10000, segment 2 __OTHER from B + 0x20000, each 0x10000 bytes;
// `extraSegments` more of 0x1000 bytes from B + 0x30000, then __LINKEDIT.
struct Image {
    // The section addresses are set by hand below, since no layout step runs here.
    explicit Image(std::vector<std::string> args, size_t extraSegments = 0)
        : options(std::move(args)), writer(*options) {
        // Must precede the first place(), which adds base to its offset; with the initial 0, an
        // image given -image_base would be laid out at the wrong address.
        base = options->baseAddress();
        place(headerSection(), 0, 0x1000);
        place(katest::textSection(), 0x1000, 0xF000);
        place(katest::dataSection(), 0x10000, 0x10000);
        place(otherSection(), 0x20000, 0x10000);
        for (size_t i = 0; i < extraSegments; ++i) {
            // The three fixed segments take indexes 0 to 2, so names start at __S3 and the number
            // in a name is the segment's index. With 14 extra segments the last is __S16 at B +
            // 0x3D000, and __LINKEDIT follows at B + 0x3E000.
            extraSegmentNames.push_back("__S" + std::to_string(i + 3));
            extraSections.emplace_back(
                new ka::Section(extraSegmentNames.back().c_str(), "__s", ka::Section::typeUnclassified));
        }
        for (size_t i = 0; i < extraSegments; ++i)
            place(*extraSections[i], 0x30000 + 0x1000 * i, 0x1000);
        place(linkEditSection(), 0x30000 + 0x1000 * extraSegments, 0x1000);
    }
    void place(const ka::Section& section, uint64_t offset, uint64_t size) {
        // The state owns the final section; this changes its address and size in place, for the
        // encoders to find later.
        ka::Internal::FinalSection* fs = state.getFinalSection(section);
        fs->address = base + offset;
        fs->size = size;
    }
    // Neither helper checks its range: seg2(0x10000) is the first byte after __OTHER, which the
    // failure cases rely on.
    uint64_t seg1(uint64_t offset) const { return base + 0x10000 + offset; }
    uint64_t seg2(uint64_t offset) const { return base + 0x20000 + offset; }

    // A code atom at header + `offset`.
    SpecAtom& code(const char* name, uint64_t offset, uint64_t size, bool thumb = false) {
        AtomSpec spec;
        spec.name = name;
        spec.size = size;
        spec.thumb = thumb;
        // The atom lives on the heap, so the returned reference holds when the vector grows. Setup
        // functions assign fixups through it after addAtom(), so the state has to be looking at
        // this very object.
        atoms.emplace_back(new SpecAtom(spec));
        atoms.back()->at(base + offset);
        state.addAtom(*atoms.back());
        return *atoms.back();
    }
    void bind(std::vector<OutputFile::BindingInfo>& list, uint8_t type, uint8_t flags, int ordinal,
              const char* name, uint64_t address, int64_t addend = 0) {
        // The signed addend is stored as its 64-bit pattern: -1 becomes all ones, which the stream
        // writes as the single signed byte 7F.
        list.push_back(OutputFile::BindingInfo{type, flags, ordinal, name, address, uint64_t(addend)});
    }
    SignedDylib& dylib(const char* path, Bytes dr = Bytes()) {
        dylibs.emplace_back(new SignedDylib(path, std::move(dr)));
        return *dylibs.back();
    }

    // The template argument is the architecture tag. It decides, among other things, the padding:
    // tables end on a multiple of 8 bytes for x86_64 and of 4 for the other two.
    template <typename A>
    Bytes encode(Table table) {
        std::unique_ptr<ka::tool::LinkEditAtom> atom;
        switch (table) {
        case Table::rebase:
            atom.reset(new ka::tool::RebaseInfoAtom<A>(*options, state, writer));
            break;
        case Table::bind:
            atom.reset(new ka::tool::BindingInfoAtom<A>(*options, state, writer));
            break;
        case Table::weakBind:
            atom.reset(new ka::tool::WeakBindingInfoAtom<A>(*options, state, writer));
            break;
        case Table::lazyBind:
            atom.reset(new ka::tool::LazyBindingInfoAtom<A>(*options, state, writer));
            break;
        case Table::functionStarts:
            atom.reset(new ka::tool::FunctionStartsAtom<A>(*options, state, writer));
            break;
        case Table::dataInCode:
            atom.reset(new ka::tool::DataInCodeAtom<A>(*options, state, writer));
            break;
        case Table::dependentDRs:
            atom.reset(new ka::tool::DependentDRAtom<A>(*options, state, writer));
            break;
        case Table::splitSeg:
            atom.reset(new ka::tool::SplitSegInfoAtom<A>(*options, state, writer));
            break;
        }
        // The order matters: encode() builds the content, size() then tells how much there is, and
        // copyRawContent() writes into a buffer of that size. The atom dies on return, so whatever
        // later steps need must have been stored in the writer or the state.
        atom->encode();
        Bytes out(size_t(atom->size()));
        atom->copyRawContent(out.data());
        return out;
    }
    // The bytes, or "failure: <text>"; warnings are kept in `warnings`.
    std::string run(Table table) {
        // Capture has to end before the function returns, which is why the failure is caught
        // inside: a thrown text would otherwise skip the matching GetCapturedStderr().
        testing::internal::CaptureStderr();
        std::string result;
        try {
            switch (options->architecture()) {
            case CPU_TYPE_X86_64:
                result = hex(encode<x86_64>(table));
                break;
            case CPU_TYPE_I386:
                result = hex(encode<x86>(table));
                break;
            // Any architecture other than the two above is encoded as arm, so a case for a further
            // one needs its own branch.
            default:
                result = hex(encode<arm>(table));
                break;
            }
        } catch (const char* text) {
            // Encoders report failure by throwing a C string. An exception of another type is not
            // turned into text here and ends the test.
            result = std::string("failure: ") + text;
        }
        warnings = testing::internal::GetCapturedStderr();
        return result;
    }

    // Members are initialised in the order of declaration, so options must stay above writer,
    // whose constructor takes *options.
    TestOptions options;
    katest::TestLinkState state;
    OutputFile writer;
    uint64_t base = 0;
    std::vector<std::unique_ptr<SpecAtom>> atoms;
    std::vector<std::unique_ptr<SignedDylib>> dylibs;
    // A deque does not move its elements when it grows at the end, so the c_str() pointers given
    // to the sections stay valid; in a vector, short strings would move with their characters.
    std::deque<std::string> extraSegmentNames;
    std::vector<std::unique_ptr<ka::Section>> extraSections;
    // Replaced at each run(), so read it before running a second table.
    std::string warnings;
};

const std::vector<std::string> kX86_64 = {"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"};
const std::vector<std::string> kI386 = {"-arch", "i386", "-dylib", "-tarnos_version_min", "10.8"};
const std::vector<std::string> kArmv7 = {"-arch", "armv7", "-dylib", "-tarnos_version_min", "10.8"};

Fixup label(uint32_t offset, Fixup::Kind kind) {
    Fixup f;
    f.offsetInAtom = offset;
    f.kind = kind;
    return f;
}

TEST(LinkEditStreams, BytesOfEachTable) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Table table;
        std::function<void(Image&)> setup;
        // A quoted name stands for its characters and a closing NUL. In "11 40 '_s' 51 72 00 90
        // 90" the name takes three bytes, making ten, and six zeros fill the table up to 16.
        const char* expected;
        const char* warning;
    };
    // Two arrays are two objects with different addresses, whereas equal literals may share one.
    // This lets a case prove that names are compared by content. They are static so that the
    // lambdas can use them without a capture.
    static const char kString1[] = "_b";
    static const char kString2[] = "_b";
    const Case cases[] = {
        // Rebase: runs of pointers, steps folded into the rebase before them.
        {"x86_64, three consecutive pointers", kX86_64, Table::rebase,
         [](Image& im) {
             // 11 sets the pointer type, 21 80 20 selects segment 1 at offset 0x1000 (80 20 as a
             // ULEB), and 53 rebases three pointers in a row.
             for (uint64_t off : {0x1000, 0x1008, 0x1010})
                 im.writer.rebaseInfo().push_back({1, im.seg1(off)});
         },
         "11 21 80 20 53 00 00 00", ""},
        {"x86_64, four pointers 16 bytes apart", kX86_64, Table::rebase,
         [](Image& im) {
             // Added out of order to show that the encoder sorts. 80 03 08 rebases three times,
             // skipping 8 bytes after each pointer, which leaves the position at 0x1030 for the
             // final 51. The eight bytes fill the table, so no zero follows.
             for (uint64_t off : {0x1030, 0x1010, 0x1000, 0x1020})
                 im.writer.rebaseInfo().push_back({1, im.seg1(off)});
         },
         "11 21 80 20 80 03 08 51", ""},
        {"x86_64, three pointers 16 bytes apart: a run of two is not folded", kX86_64, Table::rebase,
         [](Image& im) {
             // 70 08 rebases one pointer and then moves 8 bytes past its end. Two such steps stay
             // separate; the previous case shows that three are folded.
             for (uint64_t off : {0x1000, 0x1010, 0x1020})
                 im.writer.rebaseInfo().push_back({1, im.seg1(off)});
         },
         "11 21 80 20 70 08 70 08 51 00 00 00 00 00 00 00", ""},
        {"i386, a step of 56 after two pointers is scaled", kI386, Table::rebase,
         [](Image& im) {
             // After two pointers the position is 0x1008, so the gap is 0x38, or 56 bytes. That is
             // 14 pointers of 4 bytes, and 4E carries the 14 in its low four bits.
             for (uint64_t off : {0x1000, 0x1004, 0x1040})
                 im.writer.rebaseInfo().push_back({1, im.seg1(off)});
         },
         "11 21 80 20 52 4E 51 00", ""},
        {"i386, a step of 60 is not", kI386, Table::rebase,
         [](Image& im) {
             // The gap from 0x1008 to 0x1044 is 60 bytes, or 15 pointers. The scaled form stops at
             // 14, so the step is written in bytes, as 30 3C.
             for (uint64_t off : {0x1000, 0x1004, 0x1044})
                 im.writer.rebaseInfo().push_back({1, im.seg1(off)});
         },
         "11 21 80 20 52 30 3C 51", ""},
        {"text rebase below the last pointer: a backward step of ten bytes", kX86_64, Table::rebase,
         [](Image& im) {
             // Records sort by type before address, so the pointer at 0x1000 comes first although
             // 0x800 is lower. The step from 0x1008 back to 0x800 is -0x808, added modulo 2^64; as
             // an unsigned ULEB it fills ten bytes.
             im.writer.rebaseInfo().push_back({2, im.seg1(0x800)});
             im.writer.rebaseInfo().push_back({1, im.seg1(0x1000)});
         },
         "11 21 80 20 51 12 30 F8 EF FF FF FF FF FF FF FF 01 51 00 00 00 00 00 00", ""},
        {"two segments", kX86_64, Table::rebase,
         [](Image& im) {
             // A change of segment sets segment and offset afresh (22 10) instead of stepping
             // across the gap. The type does not change, so 11 appears once.
             im.writer.rebaseInfo().push_back({1, im.seg2(0x10)});
             im.writer.rebaseInfo().push_back({1, im.seg1(0x10)});
         },
         "11 21 10 51 22 10 51 00", ""},
        {"no rebases", kX86_64, Table::rebase, [](Image&) {}, "", ""},
        {"an executable that gave up its position independence",
         {"-arch", "x86_64", "-pie", "-execute", "-tarnos_version_min", "10.8"},
         Table::rebase,
         [](Image& im) {
             // A record is present, yet the table must be empty: the flag set on the next line
             // alone suppresses it.
             im.writer.rebaseInfo().push_back({1, im.seg1(0)});
             WriterAccess::pieDisabled(im.writer) = true;
         },
         "", ""},

        // Bind.
        {"two binds of one name to consecutive pointers", kX86_64, Table::bind,
         [](Image& im) {
             // Sorted by address, so 0 comes before 8. Each 90 binds and moves on by one pointer,
             // hence two of them with nothing in between.
             im.bind(im.writer.bindingInfo(), 1, 0, 1, "_s", im.seg2(8));
             im.bind(im.writer.bindingInfo(), 1, 0, 1, "_s", im.seg2(0));
         },
         "11 40 '_s' 51 72 00 90 90 00 00 00 00 00 00", ""},
        {"three binds 16 bytes apart", kX86_64, Table::bind,
         [](Image& im) {
             // C0 02 08 binds twice, skipping 8 bytes after each pointer, and 90 binds the third.
             // A bind run is folded from two equal steps, where a rebase run needs three.
             for (uint64_t off : {0x00, 0x10, 0x20})
                 im.bind(im.writer.bindingInfo(), 1, 0, 1, "_s", im.seg2(off));
         },
         "11 40 '_s' 51 72 00 C0 02 08 90 00 00 00 00", ""},
        {"binds at 0, 0x10 and 0x30", kX86_64, Table::bind,
         [](Image& im) {
             // Unequal steps are folded one by one: B1 binds and moves 8 + 1 * 8 bytes to 0x10, B3
             // binds and moves 8 + 3 * 8 bytes to 0x30.
             for (uint64_t off : {0x00, 0x10, 0x30})
                 im.bind(im.writer.bindingInfo(), 1, 0, 1, "_s", im.seg2(off));
         },
         "11 40 '_s' 51 72 00 B1 B3 90 00 00 00 00 00", ""},
        {"ordinals -2, -1, 0, 15 and 16, sorted", kX86_64, Table::bind,
         [](Image& im) {
             // Ordinals up to 0 use 3x with the low four bits of the value, so -2 gives 3E and -1
             // gives 3F. 15 still fits the immediate form 1F, while 16 needs 20 10. Sorting by
             // ordinal makes the addresses consecutive, so the segment is set once.
             im.bind(im.writer.bindingInfo(), 1, 0, 16, "_l16", im.seg2(0x20));
             im.bind(im.writer.bindingInfo(), 1, 0, 15, "_l15", im.seg2(0x18));
             im.bind(im.writer.bindingInfo(), 1, 0, 0, "_self", im.seg2(0x10));
             im.bind(im.writer.bindingInfo(), 1, 0, -1, "_main", im.seg2(0x08));
             im.bind(im.writer.bindingInfo(), 1, 0, -2, "_flat", im.seg2(0x00));
         },
         "3E 40 '_flat' 51 72 00 90 3F 40 '_main' 90 30 40 '_self' 90 1F 40 '_l15' 90 20 10 40 '_l16' 90 00",
         ""},
        {"addends 8, -1 and 64; a weak import", kX86_64, Table::bind,
         [](Image& im) {
             // Addends are signed LEB128, where bit 6 of the last byte is the sign. 8 is 08 and -1
             // is 7F, but 64 would read as negative in one byte and becomes C0 00.
             im.bind(im.writer.bindingInfo(), 1, 1, 1, "_s", im.seg2(0x00), 8);
             im.bind(im.writer.bindingInfo(), 1, 1, 1, "_s", im.seg2(0x08), -1);
             im.bind(im.writer.bindingInfo(), 1, 1, 1, "_s", im.seg2(0x10), 64);
         },
         "11 41 '_s' 51 72 00 60 08 90 60 7F 90 60 C0 00 90 00 00 00 00 00 00", ""},
        {"one name held in two strings is set once", kX86_64, Table::bind,
         [](Image& im) {
             // The name opcode appears once for both "_b" records, though their strings have
             // different addresses. 80 08 moves from 8, just past the "_a" pointer, to 0x10.
             im.bind(im.writer.bindingInfo(), 1, 0, 1, kString1, im.seg2(0x10));
             im.bind(im.writer.bindingInfo(), 1, 0, 1, "_a", im.seg2(0x00));
             im.bind(im.writer.bindingInfo(), 1, 0, 1, kString2, im.seg2(0x18));
         },
         "11 40 '_a' 51 72 00 90 40 '_b' 80 08 90 90 00 00 00 00 00 00 00", ""},
        {"i386, a text bind", kI386, Table::bind,
         [](Image& im) { im.bind(im.writer.bindingInfo(), 2, 0, 2, "_t", im.base + 0x1010); },
         "12 40 '_t' 52 70 90 20 90 00 00",
         ""},
        {"no binds", kX86_64, Table::bind, [](Image&) {}, "", ""},

        // Weak bind.
        {"definition markers only, in name order", kX86_64, Table::weakBind,
         [](Image& im) {
             // Type 0 makes a record a definition marker: it yields a name opcode with its flags
             // and no bind, so its address does not reach the stream. The two names fill exactly
             // 16 bytes, and the DONE after them brings eight more.
             im.bind(im.writer.weakBindingInfo(), 0, 0, 0, "_weak", im.base + 0x1000);
             im.bind(im.writer.weakBindingInfo(), 0, 8, 0, "_strong", im.base + 0x1010);
         },
         "48 '_strong' 40 '_weak' 00 00 00 00 00 00 00 00", ""},
        {"a marker before the weak binds of its name", kX86_64, Table::weakBind,
         [](Image& im) {
             // The marker is added last but must lead, so sorting puts type 0 before type 1 within
             // a name. The binds share its name opcode 40 and differ from it only in what follows.
             im.bind(im.writer.weakBindingInfo(), 1, 0, 0, kString2, im.seg1(0x18));
             im.bind(im.writer.weakBindingInfo(), 1, 0, 0, kString1, im.seg1(0x10));
             im.bind(im.writer.weakBindingInfo(), 0, 0, 0, kString1, im.base + 0x1000);
         },
         "40 '_b' 51 71 10 90 90 00 00 00 00 00 00 00", ""},
        {"no weak binds: no final DONE", kX86_64, Table::weakBind, [](Image&) {}, "", ""},

        // Lazy bind: one record per pointer, each ended by DONE.
        {"lazy records", kX86_64, Table::lazyBind,
         [](Image& im) {
             // Records keep the order in which they were added, 0x18 before 0x10. Each sets its
             // segment, ordinal and name again, so that it can be read alone from its own offset.
             im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 0, 1, "_a", im.seg1(0x18));
             im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 1, 16, "_b", im.seg1(0x10));
             im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 0, -1, "_c", im.seg2(0x00));
         },
         "71 18 11 40 '_a' 90 00 71 10 20 10 41 '_b' 90 00 72 00 3F 40 '_c' 90 00 00 00 00 00", ""},
        {"no lazy records", kX86_64, Table::lazyBind, [](Image&) {}, "", ""},

        // Function starts.
        {"x86_64 functions", kX86_64, Table::functionStarts,
         [](Image& im) {
             // Values are distances: 0x1000 from the header (80 20), then 0x10, then 0xF0 (F0 01).
             // The alias at 0x1010 and the empty label at 0x1100 add nothing, since a zero
             // distance would read as the end of the table.
             im.code("_f", 0x1000, 0x10);
             im.code("_g", 0x1010, 0xF0);
             im.code("_g_alias", 0x1010, 0x10);
             im.code("_end_label", 0x1100, 0);
             im.code("_h", 0x1100, 0x10);
         },
         "80 20 10 F0 01 00 00 00", ""},
        {"armv7, a Thumb function and an ARM function", kArmv7, Table::functionStarts,
         [](Image& im) {
             // A Thumb function is listed with bit 0 set, as 0x1001 (81 20). The next distance
             // counts from that odd value: 0x1010 - 0x1001 = 0x0F.
             im.code("_thumb", 0x1000, 0x10, true);
             im.code("_arm", 0x1010, 0x10);
         },
         "81 20 0F 00", ""},
        {"no functions", kX86_64, Table::functionStarts, [](Image&) {}, "00 00 00 00 00 00 00 00", ""},

        // Data in code.
        {"a jump table of 16 bytes", kX86_64, Table::dataInCode,
         [](Image& im) {
             // An entry holds a 32-bit offset from the header, a 16-bit length and a 16-bit kind.
             // The labels are given end first, so they have to be sorted: 0x1020, 0x10 bytes, kind
             // 4.
             SpecAtom& f = im.code("_f", 0x1000, 0x40);
             f.fixups = {label(0x30, Fixup::kindDataInCodeEnd), label(0x20, Fixup::kindDataInCodeStartJT32)};
             WriterAccess::hasDataInCode(im.writer) = true;
         },
         "20 10 00 00 10 00 04 00", ""},
        {"a data range of 0x10000 bytes", kX86_64, Table::dataInCode,
         [](Image& im) {
             // The length field has 16 bits, so 0x10000 bytes need two entries. The first takes
             // 0xFFF8 bytes from 0x1000, the second the remaining 8 from 0x10FF8, both of kind 1.
             SpecAtom& f = im.code("_f", 0x1000, 0x10010);
             f.fixups = {label(0, Fixup::kindDataInCodeStartData), label(0x10000, Fixup::kindDataInCodeEnd)};
             WriterAccess::hasDataInCode(im.writer) = true;
         },
         "00 10 00 00 F8 FF 01 00 F8 0F 01 00 08 00 01 00", ""},
        {"ranges to the atom's end; repeated starts of one kind", kI386, Table::dataInCode,
         [](Image& im) {
             // The second JT8 start takes over from the first, so the entry begins at 0x1008. A
             // start of another kind closes the open range at 0x100C, and without an end label a
             // range runs to the end of its atom: 0x20 - 0xC = 0x14 bytes.
             SpecAtom& f = im.code("_f", 0x1000, 0x20);
             f.fixups = {label(0x4, Fixup::kindDataInCodeStartJT8), label(0x8, Fixup::kindDataInCodeStartJT8),
                         label(0xC, Fixup::kindDataInCodeStartJTA32)};
             im.code("_g", 0x1020, 0x20).fixups = {label(0x1C, Fixup::kindDataInCodeStartJT16)};
             WriterAccess::hasDataInCode(im.writer) = true;
         },
         "08 10 00 00 04 00 02 00 0C 10 00 00 14 00 05 00 3C 10 00 00 04 00 03 00", ""},
        {"two labels at one offset keep their order", kX86_64, Table::dataInCode,
         [](Image& im) {
             // Sorting has to be stable here: JT32 stays before the data label and closes with
             // length 0, then the data range covers the 0x10 bytes up to the end label.
             SpecAtom& f = im.code("_f", 0x1000, 0x40);
             f.fixups = {label(0x20, Fixup::kindDataInCodeEnd), label(0x10, Fixup::kindDataInCodeStartJT32),
                         label(0x10, Fixup::kindDataInCodeStartData)};
             WriterAccess::hasDataInCode(im.writer) = true;
         },
         "10 10 00 00 00 00 04 00 10 10 00 00 10 00 01 00",
         "multiple L$start$ labels found at same address in _f at offset 0x0010"},
        {"no data-in-code labels met", kX86_64, Table::dataInCode,
         [](Image& im) {
             // The label exists, but hasDataInCode is left unset, and that flag decides whether
             // atoms are searched at all.
             im.code("_f", 0x1000, 0x40).fixups = {label(0, Fixup::kindDataInCodeStartData)};
         },
         "", ""},

        // Dependent-library requirements.
        {"two dylibs, the second with a 20-byte requirement", kI386, Table::dependentDRs,
         [](Image& im) {
             // All fields are big-endian. The header of 12 bytes and two index entries of 8 put
             // the first blob at 28 (1C), and 28 + 20 gives the length 0x30. A dylib without a
             // requirement keeps its index entry, with offset 0.
             WriterAccess::dylibsToLoad(im.writer) = {&im.dylib("/usr/lib/liba.dylib"),
                                        &im.dylib("/usr/lib/libb.dylib", requirement(20))};
         },
         "FA DE 0C 05 00 00 00 30 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 1C "
         "FA DE 0C 00 00 00 00 14 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13",
         ""},
        {"two dylibs, a 16-byte requirement, x86_64 padding", kX86_64, Table::dependentDRs,
         [](Image& im) {
             // The list's own length is 28 + 16 = 44 (2C) and leaves out the four zeros that bring
             // the table to 48 bytes.
             WriterAccess::dylibsToLoad(im.writer) = {&im.dylib("/usr/lib/liba.dylib"),
                                        &im.dylib("/usr/lib/libb.dylib", requirement(16))};
         },
         "FA DE 0C 05 00 00 00 2C 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 1C "
         "FA DE 0C 00 00 00 00 10 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00",
         ""},
        {"a requirement of 9 bytes is raised to 12", kArmv7, Table::dependentDRs,
         [](Image& im) {
             // The rounding affects the space, not the blob: its length field still says 9, while
             // the next blob starts at 28 + 12 = 40 (28).
             WriterAccess::dylibsToLoad(im.writer) = {&im.dylib("/usr/lib/liba.dylib", requirement(9)),
                                        &im.dylib("/usr/lib/libb.dylib", requirement(8))};
         },
         "FA DE 0C 05 00 00 00 30 00 00 00 02 00 00 00 00 00 00 00 1C 00 00 00 01 00 00 00 28 "
         "FA DE 0C 00 00 00 00 09 08 00 00 00 FA DE 0C 00 00 00 00 08",
         ""},
        {"one entry per dylib load command", kX86_64, Table::dependentDRs,
         [](Image& im) {
             // The first two share an install path, the third is the bundle loader.
             im.state.dylibs = {&im.dylib("/usr/lib/liba.dylib", requirement(8)),
                                &im.dylib("/usr/lib/liba.dylib", requirement(12)), &im.dylib("/loader"),
                                &im.dylib("/usr/lib/libc.dylib", requirement(8))};
             // The mapping must be built after the dylibs and the loader are set. Of four dylibs
             // two entries remain, and the shared path uses the first dylib's blob of 8 bytes, so
             // the second blob starts at 28 + 8 = 36 (24).
             im.state.bundleLoader = im.state.dylibs[2];
             im.writer.buildDylibOrdinalMapping(im.state);
         },
         "FA DE 0C 05 00 00 00 2C 00 00 00 02 00 00 00 00 00 00 00 1C 00 00 00 01 00 00 00 24 "
         "FA DE 0C 00 00 00 00 08 FA DE 0C 00 00 00 00 08 00 00 00 00",
         ""},
        {"no dylibs", kX86_64, Table::dependentDRs, [](Image&) {}, "FA DE 0C 05 00 00 00 0C 00 00 00 00 00 00 00 00",
         ""},

        // Split-segment information.
        {"i386 shared-region dylib", {"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libs.dylib",
                                      "-tarnos_version_min", "10.5"},
         Table::splitSeg,
         [](Image& im) {
             // Both kinds belong to group 1. Sorted locations become distances: 0x1004 from the
             // base (84 20), 0x0C, then 0xFF0 (F0 1F). One 00 ends the group and another the
             // table.
             WriterAccess::splitSegInfos(im.writer) = {{im.base + 0x2000, Fixup::kindStoreLittleEndian32, 0},
                                         {im.base + 0x1010, Fixup::kindStoreLittleEndian32, 0},
                                         {im.base + 0x1004, Fixup::kindStoreTargetAddressLittleEndian32, 0}};
         },
         "01 84 20 0C F0 1F 00 00", ""},
        {"x86_64 groups; a branch is left out", kX86_64, Table::splitSeg,
         [](Image& im) {
             // Distances restart from the base in each group, so the 64-bit location is written as
             // 0x1008 (88 20) and not as 4. The branch yields a warning and no bytes.
             WriterAccess::splitSegInfos(im.writer) = {{im.base + 0x1008, Fixup::kindStoreLittleEndian64, 0},
                                         {im.base + 0x1004, Fixup::kindStoreX86PCRel32GOTLoad, 0},
                                         {im.base + 0x1020, Fixup::kindStoreX86BranchPCRel32, 0}};
         },
         "01 84 20 00 02 88 20 00 00 00 00 00 00 00 00 00",
         "codegen at address 0x00001020 prevents image from working in vorn shared cache"},
        {"armv7 moves: Thumb and ARM low halves, a Thumb high half with extra value 3", kArmv7, Table::splitSeg,
         [](Image& im) {
             // High halves are grouped by kind plus extra value: 0x10 + 3 gives 13 and 0x20 + 15
             // gives 2F. Groups come out in ascending order of that byte, whatever the order of
             // the records.
             WriterAccess::splitSegInfos(im.writer) = {{im.base + 0x1010, Fixup::kindStoreThumbHigh16, 3},
                                         {im.base + 0x1008, Fixup::kindStoreARMLow16, 0},
                                         {im.base + 0x1000, Fixup::kindStoreThumbLow16, 0},
                                         {im.base + 0x1018, Fixup::kindStoreARMHigh16, 15}};
         },
         "05 80 20 00 06 88 20 00 13 90 20 00 2F 98 20 00 00 00 00 00", ""},
        {"no locations", kI386, Table::splitSeg, [](Image&) {}, "00 00 00 00", ""},
    };
    for (const Case& c : cases) {
        // A fresh Image per case keeps records and flags of one case from reaching the next.
        Image im(c.args);
        c.setup(im);
        EXPECT_EQ(im.run(c.table), hex(katest::bytesOf(c.expected))) << c.what;
        // An expected warning is searched for as a part of the output; an empty one demands that
        // nothing at all was printed.
        if (c.warning[0] != '\0')
            EXPECT_NE(im.warnings.find(c.warning), std::string::npos) << c.what << ": " << im.warnings;
        else
            EXPECT_EQ(im.warnings, "") << c.what;
    }
}

// The split-segment group each fixup kind's location goes into, by
// architecture (kind byte 1, 2, 5, 6, 0x10 or 0x20 before any extra value;
// 0 for a kind the architecture does not take, which is warned about).
TEST(LinkEditStreams, SplitSegmentGroupOfEachKindByArchitecture) {
    // The switch has no default, so a compiler can point out a location value added later. Such a
    // value would return -1, which matches no expected group.
    const auto groupOf = [](ka::FixupKindProperties::SplitSegLocation location) -> int {
        switch (location) {
        case ka::FixupKindProperties::kSplitSegNoLocation:
            return 0;
        case ka::FixupKindProperties::kSplitSegPointer32:
        case ka::FixupKindProperties::kSplitSegPcRel32:
            return 1;
        case ka::FixupKindProperties::kSplitSegPointer64:
            return 2;
        case ka::FixupKindProperties::kSplitSegThumbLow16:
            return 5;
        case ka::FixupKindProperties::kSplitSegArmLow16:
            return 6;
        case ka::FixupKindProperties::kSplitSegThumbHigh16:
            return 0x10;
        case ka::FixupKindProperties::kSplitSegArmHigh16:
            return 0x20;
        }
        return -1;
    };
    const struct {
        const char* arch;
        std::map<Fixup::Kind, int> groups;
    } cases[] = {
        {"x86_64",
         {{Fixup::kindStoreLittleEndian32, 1},
          {Fixup::kindStoreX86PCRel32, 1},
          {Fixup::kindStoreX86PCRel32_1, 1},
          {Fixup::kindStoreX86PCRel32_2, 1},
          {Fixup::kindStoreX86PCRel32_4, 1},
          {Fixup::kindStoreX86PCRel32GOTLoad, 1},
          {Fixup::kindStoreX86PCRel32GOTLoadToLEA, 1},
          {Fixup::kindStoreX86PCRel32GOT, 1},
          {Fixup::kindStoreTargetAddressLittleEndian32, 1},
          {Fixup::kindStoreTargetAddressX86PCRel32, 1},
          {Fixup::kindStoreTargetAddressX86PCRel32GOTLoad, 1},
          {Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA, 1},
          {Fixup::kindStoreLittleEndian64, 2},
          {Fixup::kindStoreTargetAddressLittleEndian64, 2}}},
        {"i386", {{Fixup::kindStoreLittleEndian32, 1}, {Fixup::kindStoreTargetAddressLittleEndian32, 1}}},
        {"armv7",
         {{Fixup::kindStoreLittleEndian32, 1},
          {Fixup::kindStoreTargetAddressLittleEndian32, 1},
          {Fixup::kindStoreThumbLow16, 5},
          {Fixup::kindStoreARMLow16, 6},
          {Fixup::kindStoreThumbHigh16, 0x10},
          {Fixup::kindStoreARMHigh16, 0x20}}},
    };
    for (const auto& c : cases) {
        const ArchitectureInfo* row = archInfoForName(c.arch);
        ASSERT_NE(row, nullptr) << c.arch;
        // Going through the full range of kinds, not just the listed ones, also checks that every
        // kind absent from the map gives no location.
        for (unsigned k = 0; k < Fixup::kindCount; ++k) {
            const Fixup::Kind kind = Fixup::Kind(k);
            const auto expected = c.groups.find(kind);
            EXPECT_EQ(groupOf(ka::splitSegLocation(kind, row->splitSegLocations)),
                      expected != c.groups.end() ? expected->second : 0)
                << c.arch << " " << ka::fixupKindName(kind);
        }
    }
}

// Each bind record keeps its own symbol flags: one name imported weakly by
// one pointer and not by the next is set again with the new flags; records
// of one name and one set of flags still set it once.
TEST(LinkEditStreams, BindFlagsOfEachRecord) {
    struct Record {
        uint8_t flags;
        const char* name;
        uint64_t offset; // in segment 2
    };
    struct Case {
        const char* what;
        std::vector<Record> records;
        const char* expected;
    };
    // Separate arrays again, so that equal names have different addresses and a comparison of
    // pointers would set the name twice.
    static const char kName1[] = "_s";
    static const char kName2[] = "_s";
    // Records are ordered by address within a name, not by flags, so weak, plain, weak takes three
    // name opcodes. With binds 16 bytes apart, the new name comes between the bind and the step:
    // 90 leaves the position at 8, then 41 '_s', then 80 08 reaches 0x10.
    const Case cases[] = {
        {"a plain import, then a weak one", {{0, "_s", 0x00}, {1, "_s", 0x08}},
         "11 40 '_s' 51 72 00 90 41 '_s' 90 00 00"},
        {"a weak import, then a plain one", {{1, "_s", 0x00}, {0, "_s", 0x08}},
         "11 41 '_s' 51 72 00 90 40 '_s' 90 00 00"},
        {"weak, plain, weak: set at each change", {{1, "_s", 0x10}, {0, "_s", 0x08}, {1, "_s", 0x00}},
         "11 41 '_s' 51 72 00 90 40 '_s' 90 41 '_s' 90 00 00 00 00 00"},
        {"a change of flags between binds 16 bytes apart", {{0, "_s", 0x00}, {1, "_s", 0x10}},
         "11 40 '_s' 51 72 00 90 41 '_s' 80 08 90"},
        {"one name in two strings, one set of flags: set once", {{1, kName1, 0x00}, {1, kName2, 0x08}},
         "11 41 '_s' 51 72 00 90 90 00 00 00 00 00 00"},
        {"two names, each weak: set once each", {{1, "_a", 0x00}, {1, "_b", 0x08}},
         "11 41 '_a' 51 72 00 90 41 '_b' 90 00 00"},
    };
    for (const Case& c : cases) {
        Image im(kX86_64);
        for (const Record& r : c.records)
            im.bind(im.writer.bindingInfo(), 1, r.flags, 1, r.name, im.seg2(r.offset));
        EXPECT_EQ(im.run(Table::bind), hex(katest::bytesOf(c.expected))) << c.what;
    }
}

TEST(LinkEditStreams, Failures) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Table table;
        std::function<void(Image&)> setup;
        const char* failure;
    };
    // The rebase address B + 0x30000 lies inside __LINKEDIT, so that segment does not count as a
    // target. The bind cases use B + 0x40000, beyond __LINKEDIT as well.
    const Case cases[] = {
        {"rebase outside every segment", kX86_64, Table::rebase,
         [](Image& im) { im.writer.rebaseInfo().push_back({1, im.seg2(0x10000)}); },
         "binding address outside range of any segment"},
        {"bind outside every segment", kX86_64, Table::bind,
         [](Image& im) { im.bind(im.writer.bindingInfo(), 1, 0, 1, "_s", im.seg2(0x20000)); },
         "binding address outside range of any segment"},
        {"weak bind outside every segment", kX86_64, Table::weakBind,
         [](Image& im) { im.bind(im.writer.weakBindingInfo(), 1, 0, 0, "_s", im.seg2(0x20000)); },
         "binding address outside range of any segment"},
        {"lazy bind outside every segment", kX86_64, Table::lazyBind,
         [](Image& im) { im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 0, 1, "_s", im.seg2(0x20000)); },
         "lazy binding address outside range of any segment"},
        {"two split-segment locations at one address", kI386, Table::splitSeg,
         [](Image& im) {
             // Equal locations would give a distance of 0, the same byte that ends a group, so the
             // table cannot express them.
             WriterAccess::splitSegInfos(im.writer) = {{im.base + 0x1010, Fixup::kindStoreLittleEndian32, 0},
                                         {im.base + 0x1010, Fixup::kindStoreLittleEndian32, 0}};
         },
         "double split seg info for same address"},
        {"a split-segment location below the base address",
         {"-arch", "i386", "-dylib", "-image_base", "0x10000", "-tarnos_version_min", "10.8"},
         Table::splitSeg,
         [](Image& im) {
             // Locations are written as unsigned distances from the base, and 0x8000 lies below
             // 0x10000, so the first distance would wrap around.
             WriterAccess::splitSegInfos(im.writer) = {{0x8000, Fixup::kindStoreLittleEndian32, 0},
                                         {0x11000, Fixup::kindStoreLittleEndian32, 0}};
         },
         "split seg info location 0x00008000 lies below the image base address 0x00010000"},
    };
    for (const Case& c : cases) {
        Image im(c.args);
        c.setup(im);
        EXPECT_EQ(im.run(c.table), std::string("failure: ") + c.failure) << c.what;
    }
}

// Segment indexes beyond 15 do not fit the opcodes' immediate.
TEST(LinkEditStreams, SegmentIndexBeyondTheImmediate) {
    // Segments 0 to 16 before __LINKEDIT: segment 15 still fits, 16 does not.
    // (One link's options at a time.)
    {
        Image im(kX86_64, 14);
        // Extra segment 12 has index 12 + 3 = 15, the largest that four bits hold, hence 2F with
        // offset 0.
        im.writer.rebaseInfo().push_back({1, im.base + 0x30000 + 0x1000 * 12});
        EXPECT_EQ(im.run(Table::rebase), hex(katest::bytesOf("11 2F 00 51 00 00 00 00")));
    }
    Image im2(kX86_64, 14);
    const uint64_t address = im2.base + 0x30000 + 0x1000 * 13;
    im2.bind(WriterAccess::lazyBindingInfo(im2.writer), 1, 0, 1, "_s", address);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "failure: address 0x%08llX lies in segment 16, but the loader information can name only "
                  "segments 0 to 15",
                  (unsigned long long)address);
    EXPECT_EQ(im2.run(Table::lazyBind), expected);
}

// The lazy-bind encoder records each pointer's record offset, and a helper's
// lazy-offset fixup stores it.
TEST(LinkEditStreams, LazyRecordOffsetsReachTheHelpers) {
    Image im(kX86_64);
    AtomSpec lpSpec;
    // Both pointers share one spec and name, and the records carry other names, so the address is
    // all that ties a pointer to its record.
    lpSpec.name = "_lp";
    lpSpec.size = 8;
    lpSpec.section = &katest::dataSection();
    SpecAtom lp1(lpSpec), lp2(lpSpec);
    lp1.at(im.seg1(0x10));
    lp2.at(im.seg1(0x18));
    im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 0, 1, "_first", im.seg1(0x10));
    im.bind(WriterAccess::lazyBindingInfo(im.writer), 1, 0, 2, "_second", im.seg1(0x18));
    // Encoding has to come first, as it is what works out the record offsets. Checking the first
    // opcode also stops the test if encoding failed.
    ASSERT_EQ(im.run(Table::lazyBind).substr(0, 2), "71");

    SpecAtom& helper = im.code("helper", 0x2000, 8);
    // Two pairs of fixups: one sets the lazy offset of a pointer, the next stores it as 32 bits,
    // at offsets 0 and 4 of the helper.
    helper.fixups = {Fixup(0, Fixup::cluster1of2, Fixup::kindSetLazyOffset, &lp1),
                     Fixup(0, Fixup::cluster2of2, Fixup::kindStoreLittleEndian32),
                     Fixup(4, Fixup::cluster1of2, Fixup::kindSetLazyOffset, &lp2),
                     Fixup(4, Fixup::cluster2of2, Fixup::kindStoreLittleEndian32)};
    // Filled with FF because the first offset is 0: in a zeroed buffer a store that never happened
    // would look right.
    Bytes content(8, 0xFF);
    im.writer.applyFixUps(im.state, im.base, &helper, content.data());
    // The first record: 71 10, 11, 40 "_first" NUL, 90, 00: 13 bytes.
    EXPECT_EQ(hex(content), hex(katest::bytesOf("00 00 00 00 0D 00 00 00")));
}

// Super-blob maker: types in ascending order, a replaced blob is freed, and
// the result validates with the reader.
TEST(LinkEditStreams, RequirementListMaker) {
    Vigil::DependentDRList::Maker maker;
    // The maker takes over the blobs and releases them itself, so it needs allocations of their
    // own and not pointers into a vector.
    auto copy = [](const Bytes& b) {
        void* p = std::malloc(b.size());
        std::memcpy(p, b.data(), b.size());
        return static_cast<Vigil::BlobCore*>(p);
    };
    maker.add(2, copy(requirement(12)));
    maker.add(0, copy(requirement(8)));
    maker.add(2, copy(requirement(10)));
    // A null blob still takes an index slot but no space: find(1) below returns null, while
    // count() includes it.
    maker.add(1, NULL);
    const size_t extras[] = {16, 0};
    // The extra size of 16 counts as a fourth blob with its own index entry, and the closing 0
    // adds nothing. The 10-byte blob that replaced type 2 is counted as 12.
    EXPECT_EQ(maker.size(extras), 12u + 8 * 4 + 8 + 12 + 16);
    ASSERT_EQ(maker.size(), 12u + 8 * 3 + 8 + 12);
    Vigil::DependentDRList* list = static_cast<Vigil::DependentDRList*>(maker.make());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->validateBlob(maker.size()));
    EXPECT_EQ(list->count(), 3u);
    EXPECT_EQ(list->indexType(0), 0u);
    EXPECT_EQ(list->find(1), nullptr);
    ASSERT_NE(list->find(2), nullptr);
    // The stored length stays 10; only the space was rounded up.
    EXPECT_EQ(list->find(2)->length(), 10u);
    // The index is sorted by type, so slot 2 is type 2, although it was added first. Its blob
    // follows the header, three entries and the 8 bytes of type 0: 12 + 24 + 8 = 44.
    EXPECT_EQ(list->indexOffset(2), 12u + 8 * 3 + 8);
    // make() hands the list to the caller, who releases it with free().
    std::free(list);
}

} // namespace
