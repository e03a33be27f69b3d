// Unwind input of the object reader: the compact encodings made from
// hand-written call frames (x86_64 and i386), the CIE and FDE atoms and their
// fixups (checked against llvm-dwarfdump), the compiler-written compact unwind
// entries and the ranges they give, and damaged sections, one row per failure
// or warning text and per bound a damaged section must not cross.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FixupText.h"
#include "MachOViews.hpp"
#include "ObjectReading.h"
#include "RunCommand.h"
#include "TestFiles.h"

using katest::Bytes;
using katest::findSection;
using katest::parseFailure;
using katest::ParsedObject;
using katest::parseInput;
using katest::readInput;
using namespace katest::fixuptext;

namespace {

// Selects the 64-bit little-endian Mach-O layouts in the patching templates below, as P32 does the
// 32-bit ones.
typedef Pointer64<LittleEndian> P64;
typedef Pointer32<LittleEndian> P32;

typedef std::vector<std::pair<uint32_t, uint32_t>> Ranges; // start offset, encoding

// Keeps the ranges in the order the atom stores them, so a comparison with an expected list checks
// the order as well as the offsets and encodings.
Ranges rangesOf(const ka::Atom* atom) {
    Ranges result;
    for (const ka::Atom::UnwindInfo* u = atom->beginUnwind(); u != atom->endUnwind(); ++u)
        result.push_back({u->startOffset, u->unwindInfo});
    return result;
}

// The address is part of the text because the records of __eh_frame share the names "CIE" and
// "FDE"; without it a fixup leading to the wrong record would compare equal.
std::string at(const ka::Atom* atom) {
    std::ostringstream out;
    out << atom->name() << "@0x" << std::hex << atom->objectAddress();
    return out.str();
}

// Parses a test object, with what it printed on standard error.
struct Parsed {
    ParsedObject obj;
    std::vector<std::string> printed;
};

Parsed parseCapturing(const std::string& name) {
    Parsed p;
    testing::internal::CaptureStderr();
    p.obj = parseInput(name);
    p.printed = katest::lines(testing::internal::GetCapturedStderr());
    return p;
}

// The atom a function's fixup of `kind` leads to.
const ka::Atom* subordinate(const ka::Atom* function, ka::Fixup::Kind kind) {
    // The binding is tested before u.target is read, since a fixup bound by name or by content
    // does not hold an atom there. A reference by name, such as the personality in
    // CompactUnwindEntries, therefore gives null, just as having no fixup of that kind does. When
    // several match, the first is returned.
    for (const ka::Fixup* f = function->fixupsBegin(); f != function->fixupsEnd(); ++f)
        if (f->kind == kind && f->binding == ka::Fixup::bindingDirectlyBound)
            return f->u.target;
    return nullptr;
}

// One row of expected output: the test object, a function in it, and the compact encoding that
// covers the function from offset 0.
struct EncodingCase {
    const char* input;
    const char* function;
    uint32_t encoding;
};

// Parses each input of `warnings`, checks what it printed, and checks that
// each function of `cases` has one unwind range with the expected encoding
// and is tied to its own FDE.
template <size_t N>
std::map<std::string, Parsed> checkEncodings(const EncodingCase (&cases)[N],
                                             const std::map<std::string, std::vector<std::string>>& warnings) {
    // The parsed objects are returned so that the caller can go on checking their atoms, and they
    // are keyed by input name so that each object is parsed once however many rows use it.
    std::map<std::string, Parsed> parsed;
    // This loop decides which objects exist for the rows below. An input named in `cases` needs an
    // entry here even when it prints nothing (with an empty list), because parsed[c.input] would
    // otherwise create an empty Parsed in which no function is found.
    for (const auto& [input, expected] : warnings) {
        parsed[input] = parseCapturing(input);
        EXPECT_TRUE(parsed[input].obj.file) << input;
        EXPECT_EQ(parsed[input].printed, expected) << input;
    }
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.function);
        const ka::Atom* function = parsed[c.input].obj.atom(c.function);
        // An EXPECT followed by continue, because the fatal ASSERT macros work only in functions
        // returning void and this one returns a map.
        EXPECT_NE(function, nullptr);
        if (function == nullptr)
            continue;
        // Compares the whole list, so a second range fails here as surely as a wrong encoding or a
        // start other than 0.
        EXPECT_EQ(rangesOf(function), (Ranges{{0, c.encoding}}));
        const ka::Atom* fde = subordinate(function, kGroupFDE);
        EXPECT_NE(fde, nullptr);
        if (fde != nullptr) {
            EXPECT_STREQ(fde->name(), "FDE");
        }
    }
    return parsed;
}

TEST(ObjReaderUnwind, EncodingsFromCallFrames) {
    // The top byte holds the mode in its low four bits: 1 frame pointer, 2 frameless, 3 frameless
    // with the size in the code, 4 left to the FDE; 0x40 in it marks an LSDA. In 0x0102000A the
    // saved registers begin 2 slots (16 bytes) below rbp, and 0x0A is binary 001 010: r12 (2) in
    // the lowest slot, rbx (1) above it. In 0x02071ACF the stack is 7 slots, 56 bytes: six
    // registers and the return address. 0x1ACF gives the count 6 and the permutation 719, the last
    // of the 720 orders of six.
    const EncodingCase cases[] = {
        {"unwind_cfi_x86_64.o", "_frame_rbx_r12", 0x0102000A},
        {"unwind_cfi_x86_64.o", "_frame_plain", 0x01000000},
        {"unwind_cfi_x86_64.o", "_leaf", 0x02010000},
        {"unwind_cfi_x86_64.o", "_frameless_rbx_rbp", 0x02030819},
        {"unwind_cfi_x86_64.o", "_big_stack", 0x03042000},
        {"unwind_cfi_x86_64.o", "_six_saved", 0x02071ACF},
        {"unwind_cfi_x86_64.o", "_saves_rsi", 0x04000000},
        {"unwind_cfi_x86_64.o", "_rbx_at_return_address", 0x04000000},
        {"unwind_cfi_x86_64.o", "_rbx_saved_twice", 0x04000000},
        {"unwind_cfi_x86_64.o", "_with_lsda", 0x41000000},
        {"unwind_cfi_i386.o", "_frame_ebx_esi", 0x0102000D},
        {"unwind_cfi_i386.o", "_frame_plain", 0x01000000},
        {"unwind_cfi_i386.o", "_leaf", 0x02010000},
        {"unwind_cfi_i386.o", "_frameless_edi_ebp", 0x0203081C},
        {"unwind_cfi_i386.o", "_big_stack", 0x03032000},
        {"unwind_cfi_i386.o", "_saves_eax", 0x04000000},
        {"unwind_cfi_i386.o", "_ebx_at_return_address", 0x04000000},
        {"unwind_cfi_i386.o", "_cfa_in_eax", 0x04000000},
        {"unwind_cfi_i386.o", "_with_lsda", 0x42010000},
    };
    // The functions listed here are exactly those with encoding 0x04000000 above: a frame that
    // compact unwind can't express falls back to its FDE and costs one warning. The lines are
    // compared in order, so they stand in the order in which the parser prints them.
    const std::map<std::string, std::vector<std::string>> warnings = {
        {"unwind_cfi_x86_64.o",
         {"ka: warning: could not create compact unwind for _saves_rsi: non-standard register 4 being saved in prolog",
          "ka: warning: could not create compact unwind for _rbx_at_return_address: rbx is saved at or above the "
          "return address",
          "ka: warning: could not create compact unwind for _rbx_saved_twice: register saved more than once (might be "
          "shrink wrap)"}},
        {"unwind_cfi_i386.o",
         {"ka: warning: could not create compact unwind for _saves_eax: non-standard register 0 being saved in prolog",
          "ka: warning: could not create compact unwind for _ebx_at_return_address: ebx is saved at or above the "
          "return address",
          "ka: warning: could not create compact unwind for _cfa_in_eax: does not use EBP or ESP based frame"}},
    };
    const std::map<std::string, Parsed> parsed = checkEncodings(cases, warnings);
    // Every record is an atom, and every cluster is well formed.
    for (const auto& [input, p] : parsed) {
        // One FDE per function in the table plus two CIEs: 10 + 2 for x86_64 and 9 + 2 for i386. A
        // function added to an input changes its row count and this number together.
        EXPECT_EQ(p.obj.inSection("__TEXT", "__eh_frame").size(), (input == "unwind_cfi_x86_64.o") ? 12u : 11u);
        for (const ka::Atom* a : p.obj.atoms)
            ka::checkFixupClusters(*a);
    }
}

// Call frames that describe epilogues as well, as compilers write them: the
// encoding comes from the rules before the first epilogue, which describe
// the body (running the whole FDE would give the rules at the return: a
// frame-based function would look frameless with its frame pointer saved).
// Rows that after an epilogue describe a frame other than the body's leave
// the function to its FDE, with a warning.
TEST(ObjReaderUnwind, EncodingsFromCallFramesWithEpilogues) {
    // Values shared with the previous test show that an epilogue leaves the encoding alone:
    // _ep_frameless_two_returns has the 0x02030819 of _frameless_rbx_rbp. In _ep_frame_two_returns
    // the register field 0x11 is binary 010 001, so rbx lies in the lowest slot and r12 above it,
    // the reverse of 0x0A. In 0x02060400 the stack is 6 slots of 8 bytes with one saved register;
    // the i386 0x02080400 counts slots of 4 bytes, 32 in all.
    const EncodingCase cases[] = {
        {"unwind_epilogue_x86_64.o", "_ep_frame_plain", 0x01000000},
        {"unwind_epilogue_x86_64.o", "_ep_frame_two_returns", 0x01020011},
        {"unwind_epilogue_x86_64.o", "_ep_frameless_two_returns", 0x02030819},
        {"unwind_epilogue_x86_64.o", "_ep_frameless_stack", 0x02060400},
        {"unwind_epilogue_x86_64.o", "_ep_big_stack", 0x03042000},
        {"unwind_epilogue_x86_64.o", "_ep_frame_remember", 0x01010001},
        {"unwind_epilogue_x86_64.o", "_ep_frameless_remember", 0x02020400},
        {"unwind_epilogue_x86_64.o", "_ep_pushed_arguments", 0x04000000},
        {"unwind_epilogue_x86_64.o", "_ep_pushed_constant", 0x04000000},
        {"unwind_epilogue_x86_64.o", "_ep_second_prolog", 0x04000000},
        {"unwind_epilogue_i386.o", "_ep_frame_plain", 0x01000000},
        {"unwind_epilogue_i386.o", "_ep_frame_two_returns", 0x0102000D},
        {"unwind_epilogue_i386.o", "_ep_frameless_two_returns", 0x0203081C},
        {"unwind_epilogue_i386.o", "_ep_frameless_stack", 0x02080400},
        {"unwind_epilogue_i386.o", "_ep_frame_remember", 0x01010005},
        {"unwind_epilogue_i386.o", "_ep_pushed_arguments", 0x04000000},
    };
    // The x86_64 object has three functions with this warning and the i386 object one, matching
    // their 0x04000000 rows. The other functions must print nothing, since the lists are compared
    // whole.
    const std::string changes = ": frame changes after an epilogue (might be shrink wrap or pushed arguments)";
    const std::string warning = "ka: warning: could not create compact unwind for ";
    checkEncodings(cases, {{"unwind_epilogue_x86_64.o",
                            {warning + "_ep_pushed_arguments" + changes, warning + "_ep_pushed_constant" + changes,
                             warning + "_ep_second_prolog" + changes}},
                           {"unwind_epilogue_i386.o", {warning + "_ep_pushed_arguments" + changes}}});
}

// Without -no_compact_unwind's counterpart the encodings are the same and
// nothing is printed.
TEST(ObjReaderUnwind, NoWarningsWhenNotConverting) {
    // Uses the object that prints three warnings in EncodingsFromCallFrames, so the empty output
    // can come only from the changed option and not from an input with nothing to warn about.
    Bytes b = readInput("unwind_cfi_x86_64.o");
    mach_o::relocatable::ParserOptions opts = katest::optionsFor(katest::cpuTypeOf(b));
    // The options are otherwise those that optionsFor gives for the object's own CPU type, so this
    // flag is the single difference from them.
    opts.convertUnwindInfo = false;
    testing::internal::CaptureStderr();
    std::unique_ptr<ka::relocatable::File> f(
        mach_o::relocatable::parse(b.data.get(), b.size, "cfi.o", 0, ka::File::Ordinal::NullOrdinal(), opts));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(f);
}

// A section too large for the stack copy reads the same from the heap.
TEST(ObjReaderUnwind, LargeSection) {
    Parsed p = parseCapturing("unwind_big_eh_frame_x86_64.o");
    ASSERT_TRUE(p.obj.file);
    EXPECT_TRUE(p.printed.empty());
    const std::vector<const ka::Atom*> records = p.obj.inSection("__TEXT", "__eh_frame");
    // One CIE shared by 2000 FDEs.
    ASSERT_EQ(records.size(), 2001u);
    // The distance from the first record to the last is a lower bound for the section size, so
    // this proves that the input is still beyond 51200 bytes. If the object were rebuilt smaller,
    // the test would fail here instead of quietly taking the path for small sections.
    EXPECT_GT(records.back()->objectAddress() - records.front()->objectAddress(), 51200u);
    // Goes through every function rather than a sample, so that a copy cut short or misplaced part
    // of the way shows up, with the number of the first function affected. 0x02020400 is a
    // frameless function with 2 slots of 8 bytes and one saved register.
    for (int i = 1; i <= 2000; ++i) {
        const ka::Atom* function = p.obj.atom(("_f" + std::to_string(i)).c_str());
        ASSERT_NE(function, nullptr) << i;
        EXPECT_EQ(rangesOf(function), (Ranges{{0, 0x02020400}})) << i;
        ASSERT_NE(subordinate(function, kGroupFDE), nullptr) << i;
    }
}

// The record fixups of the functions with a personality and an LSDA.
TEST(ObjReaderUnwind, RecordFixups) {
    {
        ParsedObject obj = parseCapturing("unwind_cfi_x86_64.o").obj;
        const ka::Atom* function = obj.atom("_with_lsda");
        ASSERT_NE(function, nullptr);
        const ka::Atom* fde = subordinate(function, kGroupFDE);
        const ka::Atom* lsda = subordinate(function, kGroupLSDA);
        ASSERT_TRUE(fde && lsda);
        EXPECT_EQ(lsda->size(), 4u);
        EXPECT_STREQ(lsda->section().sectionName(), "__gcc_except_tab");
        // Both references sit at offset 0 and tie the records to the function; they patch no bytes
        // of its code. The list is compared whole, so a personality fixup on the function would
        // fail: with call frames the personality belongs to the CIE.
        EXPECT_EQ(fixupsOf(function), (std::vector<std::string>{fx(0, kGroupFDE, "direct", at(fde)),
                                                                fx(0, kGroupLSDA, "direct", at(lsda))}));
        const std::vector<const ka::Atom*> records = obj.inSection("__TEXT", "__eh_frame");
        // Ends with the last CIE before the FDE, that is the nearest one, because later matches
        // replace earlier ones. This relies on the records being in address order.
        const ka::Atom* cie = nullptr;
        for (const ka::Atom* r : records)
            if (std::strcmp(r->name(), "CIE") == 0 && r->objectAddress() < fde->objectAddress())
                cie = r;
        ASSERT_NE(cie, nullptr);
        // Each group computes one field. At 0x4 the CIE pointer is the distance back from the
        // field itself, fde + 4 - cie, stored in 4 bytes. At 0x8 the function start is relative to
        // its field: function - (fde + 8). The LSDA pointer is at 0x19, or 25: length 4, CIE
        // pointer 4, start 8, range 8 and one byte of augmentation length. Its addend of 25 makes
        // it relative to its own field in the same way.
        EXPECT_EQ(fixupsOf(fde),
                  (std::vector<std::string>{
                      fx(0x4, kSetTarget, "direct", at(fde)), fx(0x4, kAddAddend, "none", "4"),
                      fx(0x4, kSubTarget, "direct", at(cie)), fx(0x4, kLE32, "direct", at(cie)),
                      fx(0x8, kSetTarget, "direct", at(function)), fx(0x8, kSubTarget, "direct", at(fde)),
                      fx(0x8, kSubAddend, "none", "8"), fx(0x8, kLE64, "none"),
                      fx(0x19, kSetTarget, "direct", at(lsda)), fx(0x19, kSubTarget, "direct", at(fde)),
                      fx(0x19, kSubAddend, "none", "25"), fx(0x19, kLE64, "none")}));
        // The personality through the GOT, by name.
        EXPECT_EQ(fixupsOf(cie), (std::vector<std::string>{fx(0x13, kSetTarget, "name", "___gxx_personality_v0"),
                                                           fx(0x13, kAddAddend, "none", "4"),
                                                           fx(0x13, kGOT, "none")}));
        // The record names serve the linker's own use; a symbol for each record must not reach the
        // symbol table of a linked image.
        EXPECT_EQ(cie->symbolTableInclusion(), ka::Atom::symbolTableNotInFinalLinkedImages);
        EXPECT_EQ(cie->contentType(), ka::Atom::typeCFI);
    }
    {
        ParsedObject obj = parseCapturing("unwind_cfi_i386.o").obj;
        const ka::Atom* function = obj.atom("_with_lsda");
        ASSERT_NE(function, nullptr);
        const ka::Atom* fde = subordinate(function, kGroupFDE);
        const ka::Atom* lsda = subordinate(function, kGroupLSDA);
        ASSERT_TRUE(fde && lsda);
        const std::vector<std::string> fdeFixups = fixupsOf(fde);
        // Three groups of four: CIE pointer, function start and LSDA. The count is asserted first
        // because the next check skips four elements by iterator, which would be undefined on a
        // shorter list.
        ASSERT_EQ(fdeFixups.size(), 12u);
        // Here the start and range take 4 bytes each, so the LSDA pointer comes at 4 + 4 + 4 + 4 +
        // 1 = 17, or 0x11, and both pointers are stored as LE32 where x86_64 uses LE64.
        EXPECT_EQ(std::vector<std::string>(fdeFixups.begin() + 4, fdeFixups.end()),
                  (std::vector<std::string>{
                      fx(0x8, kSetTarget, "direct", at(function)), fx(0x8, kSubTarget, "direct", at(fde)),
                      fx(0x8, kSubAddend, "none", "8"), fx(0x8, kLE32, "none"),
                      fx(0x11, kSetTarget, "direct", at(lsda)), fx(0x11, kSubTarget, "direct", at(fde)),
                      fx(0x11, kSubAddend, "none", "17"), fx(0x11, kLE32, "none")}));
        // The personality through the object's non-lazy pointer.
        const ka::Atom* pointer = obj.inSection("__IMPORT", "__pointers").at(0);
        // The same search for the nearest preceding CIE as in the x86_64 block; it again needs the
        // records in address order.
        const ka::Atom* cie = nullptr;
        for (const ka::Atom* r : obj.inSection("__TEXT", "__eh_frame"))
            if (std::strcmp(r->name(), "CIE") == 0 && r->objectAddress() < fde->objectAddress())
                cie = r;
        ASSERT_NE(cie, nullptr);
        // The pointer is bound by content, unlike the direct bindings around it, and the stored
        // value is its distance from the field: pointer - (cie + 19). The field is at 0x13 because
        // length 4, ID 4, version 1, "zPLR" with its null 5, three one-byte values, the
        // augmentation length 1 and the personality encoding 1 come before it.
        EXPECT_EQ(fixupsOf(cie), (std::vector<std::string>{fx(0x13, kSetTarget, "content", at(pointer)),
                                                           fx(0x13, kSubTarget, "direct", at(cie)),
                                                           fx(0x13, kSubAddend, "none", "19"),
                                                           fx(0x13, kLE32, "none")}));
    }
}

// Every FDE that llvm-dwarfdump finds is an atom at that offset, tied to the
// function at its pc-begin and pointing at the CIE it names.
TEST(ObjReaderUnwind, RecordsMatchDwarfdump) {
    const std::string path = katest::inputPath("unwind_cfi_x86_64.o");
    const katest::CommandResult dump = katest::runCommand({KA_LLVM_DWARFDUMP, "--eh-frame", path});
    ASSERT_EQ(dump.status, 0) << dump.output;
    ParsedObject obj = parseCapturing("unwind_cfi_x86_64.o").obj;
    const std::vector<const ka::Atom*> records = obj.inSection("__TEXT", "__eh_frame");
    ASSERT_FALSE(records.empty());
    // The tool prints offsets within the section while atoms have object addresses. The first
    // record stands at offset 0, so its address converts one into the other.
    const uint64_t sectionStart = records.front()->objectAddress();
    std::map<uint64_t, const ka::Atom*> recordAt;
    for (const ka::Atom* r : records)
        recordAt[r->objectAddress() - sectionStart] = r;
    // Inverts the function-to-FDE fixup, so that a record found by its offset can be followed back
    // to the function that claims it.
    std::map<const ka::Atom*, const ka::Atom*> functionOf;
    for (const ka::Atom* a : obj.atoms)
        if (const ka::Atom* fde = subordinate(a, kGroupFDE))
            functionOf[fde] = a;

    // "<offset> <length> <id> FDE cie=<offset> pc=<begin>...<end>"
    size_t fdes = 0;
    // The literal "FDE cie=" in the format does the filtering: CIE lines and the lines of
    // instructions convert fewer than five values and are skipped.
    for (const std::string& line : katest::lines(dump.output)) {
        unsigned long long offset, length, id, cieOffset, pcBegin;
        if (std::sscanf(line.c_str(), "%llx %llx %llx FDE cie=%llx pc=%llx", &offset, &length, &id, &cieOffset,
                        &pcBegin) != 5)
            continue;
        ++fdes;
        SCOPED_TRACE(line);
        // Asserted before the lookup, because operator[] on a map would insert a null atom for an
        // unknown offset and the next line would dereference it.
        ASSERT_EQ(recordAt.count(offset), 1u);
        const ka::Atom* fde = recordAt[offset];
        EXPECT_STREQ(fde->name(), "FDE");
        // The length field does not count its own 4 bytes, but the atom covers them.
        EXPECT_EQ(fde->size(), length + 4);
        ASSERT_EQ(functionOf.count(fde), 1u);
        EXPECT_EQ(functionOf[fde]->objectAddress(), pcBegin);
        const std::vector<std::string> fixups = fixupsOf(fde);
        // An offset with no record gives null here, which the next line catches.
        const ka::Atom* cie = recordAt[cieOffset];
        ASSERT_NE(cie, nullptr);
        // Index 2 is the subtraction in the CIE pointer's group, after "set target" and "add
        // addend" as laid out in RecordFixups; its target is the CIE that the FDE names.
        EXPECT_EQ(fixups.at(2), fx(0x4, kSubTarget, "direct", at(cie)));
    }
    // Without this count a change in the tool's output format would match no line, and the loop
    // would pass having checked nothing. Ten is the number of x86_64 functions in
    // EncodingsFromCallFrames.
    EXPECT_EQ(fdes, 10u);
}

// Compact unwind entries: ranges in address order whatever the order of the
// entries, gaps and overlaps warned about, entries overriding the call frames.
TEST(ObjReaderUnwind, CompactUnwindEntries) {
    Parsed p = parseCapturing("unwind_compact_x86_64.o");
    ASSERT_TRUE(p.obj.file);
    // The gap is reported at 0x8, before the second range's start at 0x10, and the overlap at
    // 0x18, beyond that start. The offsets therefore do not name the start of the second range.
    EXPECT_EQ(p.printed,
              (std::vector<std::string>{"ka: warning: no bits should be set in UNWIND_PERSONALITY_MASK of compact "
                                        "unwind encoding in __KA,__compact_unwind section",
                                        "ka: warning: __KA,__compact_unwind entries for _cu_gap have a gap at offset "
                                        "0x8",
                                        "ka: warning: __KA,__compact_unwind entries for _cu_overlap overlap at offset "
                                        "0x18"}));
    // The warnings change nothing in the result: _cu_gap and _cu_overlap keep both ranges with the
    // starts their entries give, and _cu_bits keeps the personality bit, 0x10000000, that was
    // warned about.
    const std::map<std::string, Ranges> expected = {
        {"_cu_pair", {{0, 0x02010000}, {0x10, 0x02020000}}},
        {"_cu_gap", {{0, 0x02010000}, {0x10, 0x02010000}}},
        {"_cu_overlap", {{0, 0x02010000}, {0x10, 0x02010000}}},
        {"_cu_override", {{0, 0x02020000}}},
        {"_cu_personality", {{0, 0x42010000}}},
        {"_cu_bits", {{0, 0x12010000}}},
    };
    for (const auto& [name, ranges] : expected) {
        const ka::Atom* a = p.obj.atom(name.c_str());
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(rangesOf(a), ranges) << name;
    }
    // The section makes no atoms; the personality and LSDA stay with the function.
    EXPECT_TRUE(p.obj.inSection("__KA", "__compact_unwind").empty());
    // The personality is bound by name and the LSDA directly, so the subordinate helper can find
    // the LSDA but not the personality. The full list also shows that this function has no FDE
    // fixup.
    const ka::Atom* function = p.obj.atom("_cu_personality");
    const ka::Atom* lsda = subordinate(function, kGroupLSDA);
    ASSERT_NE(lsda, nullptr);
    EXPECT_EQ(fixupsOf(function), (std::vector<std::string>{fx(0, kGroupLSDA, "direct", at(lsda)),
                                                            fx(0, kGroupPersonality, "name", "___gxx_personality_v0")}));
    EXPECT_EQ(fixupsOf(p.obj.atom("_cu_override")).size(), 1u);

    // i386 entries of 20 bytes.
    Parsed i386 = parseCapturing("unwind_compact_i386.o");
    ASSERT_TRUE(i386.obj.file);
    EXPECT_TRUE(i386.printed.empty());
    // The same two ranges as _cu_pair, read with pointers of 4 bytes: start 4, length 4, encoding
    // 4, personality 4 and LSDA 4 make the 20.
    EXPECT_EQ(rangesOf(i386.obj.atom("_f")), (Ranges{{0, 0x02010000}, {0x10, 0x02020000}}));
}

//
// Damaged sections.
//

// The records of a section: offset and whether each is a CIE.
struct Record {
    // Offsets count from the start of the section, and the size includes the 4-byte length field,
    // so offset + size is where the next record begins.
    uint64_t offset;
    uint64_t size;
    bool isCIE;
};

std::vector<Record> recordsOf(const uint8_t* content, uint64_t size) {
    std::vector<Record> records;
    // Needs 8 readable bytes for the length and the ID. The walk understands 32-bit lengths only
    // and trusts them, so the edits below collect their records before they damage a length.
    for (uint64_t p = 0; p + 8 <= size;) {
        uint32_t length, id;
        std::memcpy(&length, content + p, 4);
        std::memcpy(&id, content + p + 4, 4);
        // A zero length is the section's terminator. Past this test the position moves on by at
        // least 5 bytes, so the walk ends.
        if (length == 0)
            break;
        // An ID of zero marks a CIE; in an FDE the same word is the distance back to its CIE. The
        // 4ULL makes the sum 64 bits wide, so a length near 0xFFFFFFFF can't wrap to a small size.
        records.push_back({p, length + 4ULL, id == 0});
        p += length + 4ULL;
    }
    return records;
}

// A symbol of a test object and its index.
template <typename P>
const macho_nlist<P>* findSymbol(Bytes& b, const char* name, uint32_t* index = nullptr) {
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(b.data.get());
    // The load commands follow the header directly, and each one gives the distance to the next in
    // cmdsize.
    uint64_t offset = sizeof(macho_header<P>);
    for (uint32_t i = 0; i < header->ncmds(); ++i) {
        const macho_load_command<P>* cmd = reinterpret_cast<const macho_load_command<P>*>(b.data.get() + offset);
        if (cmd->cmd() == LC_SYMTAB) {
            const macho_symtab_command<P>* symtab = reinterpret_cast<const macho_symtab_command<P>*>(cmd);
            const macho_nlist<P>* syms = reinterpret_cast<const macho_nlist<P>*>(b.data.get() + symtab->symoff());
            const char* strings = reinterpret_cast<const char*>(b.data.get() + symtab->stroff());
            for (uint32_t s = 0; s < symtab->nsyms(); ++s) {
                if (std::strcmp(strings + syms[s].n_strx(), name) == 0) {
                    // The index is what a relocation stores in r_symbolnum, so a caller can aim an
                    // external relocation at this symbol.
                    if (index != nullptr)
                        *index = s;
                    return &syms[s];
                }
            }
        }
        offset += cmd->cmdsize();
    }
    // Records a failure without stopping the test, then returns null. A caller that uses the
    // result directly, as instructionsOf does, must name a symbol its input has.
    ADD_FAILURE() << "no symbol " << name;
    return nullptr;
}

// A test object opened for patching: a section's record, its bytes and its
// relocations.
template <typename P>
struct Patchable {
    // A reference, not a copy: edits go straight into the caller's buffer, and sect points into
    // that buffer too. The Bytes object must outlive this one and keep its storage.
    Bytes& b;
    macho_section<P>* sect;
    uint8_t* content() { return b.data.get() + sect->offset(); }
    // The index counts within this section's own relocations and is not checked, so it must stay
    // below sect->nreloc().
    macho_relocation_info<P>* reloc(uint32_t i) {
        return reinterpret_cast<macho_relocation_info<P>*>(b.data.get() + sect->reloff()) + i;
    }
    // Walks the current bytes at each call, so the result changes once a length has been patched.
    // Take the list first, then edit.
    std::vector<Record> records() { return recordsOf(content(), sect->size()); }
    void put32(uint64_t offset, uint32_t value) { std::memcpy(content() + offset, &value, 4); }
    uint32_t get32(uint64_t offset) {
        uint32_t v;
        std::memcpy(&v, content() + offset, 4);
        return v;
    }
    // The x86_64 FDE whose function (pc-relative 8-byte pc-begin) is at `address`.
    Record fdeFor(uint64_t address) {
        // The stored start is relative to its own field, 8 bytes into the record, so the function
        // is at section address + record offset + 8 + delta. With the section at 0x200 and a
        // record at 0x18 the field is at 0x220, and a delta of -0x220 gives address 0. The delta
        // is negative for code placed before the section, and the unsigned sum wraps to the right
        // address.
        for (const Record& r : records()) {
            int64_t delta;
            std::memcpy(&delta, content() + r.offset + 8, 8);
            if (!r.isCIE && sect->addr() + r.offset + 8 + delta == address)
                return r;
        }
        ADD_FAILURE() << "no FDE for 0x" << std::hex << address;
        return {0, 0, false};
    }
};

// One damaged input and its outcome. A row may expect a failure text, printed lines, or neither,
// when the damage must be tolerated.
struct Damage {
    const char* name;
    const char* input;
    std::function<void(Bytes&)> edit;
    std::string failure;             // "" when the object still loads
    std::vector<std::string> printed; // what it printed on standard error
};

// The offset of the instructions of the FDE of an x86_64 function.
uint64_t instructionsOf(Patchable<P64>& eh, Bytes& b, const char* function) {
    // 25 is where the instructions begin when the augmentation data is empty: length 4, CIE
    // pointer 4, start 8, range 8 and a one-byte augmentation length of 0. It does not hold for a
    // function with an LSDA, whose pointer comes first at that offset.
    return eh.fdeFor(findSymbol<P64>(b, function)->n_value()).offset + 25;
}

const char* kCfi64 = "unwind_cfi_x86_64.o";
const char* kCfi32 = "unwind_cfi_i386.o";
const char* kCompact = "unwind_compact_x86_64.o";

Patchable<P64> ehFrame64(Bytes& b) { return {b, findSection<P64>(b, "__TEXT", "__eh_frame")}; }
Patchable<P32> ehFrame32(Bytes& b) { return {b, findSection<P32>(b, "__TEXT", "__eh_frame")}; }
Patchable<P64> compactUnwind(Bytes& b) { return {b, findSection<P64>(b, "__KA", "__compact_unwind")}; }

// The record of the x86_64 CIE with augmentation "zPLR".
uint64_t personalityCIE(Patchable<P64>& eh) {
    // The augmentation string follows length 4, ID 4 and version 1, hence offset 9. Comparing 5
    // bytes includes the terminating null, so a longer string that begins with "zPLR" does not
    // match.
    for (const Record& r : eh.records())
        if (r.isCIE && std::memcmp(eh.content() + r.offset + 9, "zPLR", 5) == 0)
            return r.offset;
    ADD_FAILURE() << "no zPLR CIE";
    return 0;
}

// Instructions written over the padding of an FDE's instructions.
std::function<void(Bytes&)> instructions(const char* function, std::vector<uint8_t> bytes) {
    // Captures by copy, because the returned function runs later from the table, when the
    // arguments are gone.
    return [function, bytes](Bytes& b) {
        Patchable<P64> eh = ehFrame64(b);
        const uint64_t at = instructionsOf(eh, b, function);
        // The bytes replace the start of the instructions without changing the record's length, so
        // they must fit in the room the FDE has. As an example, 0x0c 0x78 0x10 is DW_CFA_def_cfa
        // with register 120 and offset 16, the first register number above the limit of 119 that
        // its row tests.
        std::memcpy(eh.content() + at, bytes.data(), bytes.size());
    };
}

std::vector<Damage> damages() {
    // Rows that expect this line have an empty failure text: such instructions cost the function
    // its compact encoding and the object still loads. The two rows with a truncated LEB128 value
    // fail the whole object instead.
    const std::string notParsed = "ka: warning: could not create compact unwind: dwarf unwind instructions could not "
                                  "be parsed";
    return {
        {"CIE version 2", kCfi64, [](Bytes& b) { ehFrame64(b).content()[8] = 2; },
         "malformed __eh_frame section: CIE version is not 1 or 3", {}},
        {"FDE naming an FDE as its CIE", kCfi64,
         [](Bytes& b) {
             // Records 0, 1 and 2 are a CIE and two FDEs. The pointer of record 2 becomes its own
             // field position less the start of record 1, so it leads to an FDE, whose second word
             // is a nonzero CIE pointer.
             Patchable<P64> eh = ehFrame64(b);
             const std::vector<Record> r = eh.records();
             eh.put32(r[2].offset + 4, uint32_t(r[2].offset + 4 - r[1].offset));
         },
         "malformed __eh_frame section: CIE ID is not zero", {}},
        {"FDE naming a CIE before the section", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             const Record fde = eh.records()[1];
             // The pointer is subtracted from its field's position: (offset + 4) - (offset + 4 +
             // 8) = -8, so the target is 8 bytes before the section.
             eh.put32(fde.offset + 4, uint32_t(fde.offset + 4 + 8));
         },
         "malformed __eh_frame section: FDE points to CIE outside __eh_frame section", {}},
        {"FDE naming the section end as its CIE", kCfi32,
         [](Bytes& b) {
             Patchable<P32> eh = ehFrame32(b);
             const Record fde = eh.records()[1];
             // The difference is negative and wraps in 32 bits; subtracted from the field's
             // position it leads to exactly the section size. This is the first offset outside, so
             // it tests that the bound excludes the end itself.
             eh.put32(fde.offset + 4, uint32_t(fde.offset + 4) - uint32_t(eh.sect->size()));
         },
         "malformed __eh_frame section: FDE points to CIE outside __eh_frame section", {}},
        {"record past the section end", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             // The last record is used because no other record follows it to absorb the 8 extra
             // bytes.
             const Record last = eh.records().back();
             eh.put32(last.offset, eh.get32(last.offset) + 8);
         },
         "malformed __eh_frame section: CIE or FDE extends past end of __eh_frame section", {}},
        {"64-bit length that wraps", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             const Record last = eh.records().back();
             // 0xFFFFFFFF announces a 64-bit length in the next 8 bytes, low word first, here
             // 0xFFFFFFFFFFFFFFF0. Record offset + 12 + length then wraps to 4 bytes before the
             // record, which a plain comparison with the section end would accept.
             eh.put32(last.offset, 0xFFFFFFFF);
             eh.put32(last.offset + 4, 0xFFFFFFF0);
             eh.put32(last.offset + 8, 0xFFFFFFFF);
         },
         "malformed __eh_frame section: CIE or FDE extends past end of __eh_frame section", {}},
        {"length word cut by the section end", kCfi64,
         [](Bytes& b) {
             macho_section<P64>* s = findSection<P64>(b, "__TEXT", "__eh_frame");
             // Leaves 2 bytes after the last record, too few for another 4-byte length.
             s->set_size(s->size() + 2);
         },
         "__eh_frame parsing problem.  Can't find target of reference to address 0x00000200", {}},
        {"relocation past the section copy", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             // Two bytes before the end, so that the relocation starts inside the section but its
             // field does not fit. The text gives 0x1B6, which makes the section 0x1B8 bytes long.
             eh.reloc(0)->set_r_address(uint32_t(eh.sect->size() - 2));
         },
         "malformed __eh_frame section: relocation at r_address=0x000001B6 is past the end of the section", {}},
        {"UNSIGNED relocation naming a symbol past the table", kCfi64,
         [](Bytes& b) {
             macho_relocation_info<P64>* r = ehFrame64(b).reloc(0);
             r->set_r_type(X86_64_RELOC_UNSIGNED);
             r->set_r_pcrel(false);
             r->set_r_symbolnum(1000);
         },
         "symbol index out of range", {}},
        {"local UNSIGNED relocation adds nothing", kCfi64,
         [](Bytes& b) {
             // Turns the relocation into a local one of 8 bytes (length 3 is a power of two) on
             // the function start of the first FDE, 8 bytes into record 1. With r_extern off,
             // r_symbolnum is a section number and not a symbol index.
             Patchable<P64> eh = ehFrame64(b);
             macho_relocation_info<P64>* r = eh.reloc(0);
             r->set_r_type(X86_64_RELOC_UNSIGNED);
             r->set_r_pcrel(false);
             r->set_r_extern(false);
             r->set_r_symbolnum(1);
             r->set_r_length(3);
             r->set_r_address(uint32_t(eh.records()[1].offset + 8));
         },
         "", {}},
        {"unknown relocation type", kCfi64, [](Bytes& b) { ehFrame64(b).reloc(0)->set_r_type(9); }, "",
         {"CFISection::cfiParse() unexpected relocation type at r_address=0x0000017B"}},
        {"FDE pointer encoding 0x1C", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             // The first CIE has the augmentation "zR": 4 + 4 + 1 + 3 for the string, three
             // one-byte values and the augmentation length put the encoding at 16. 0x10 is
             // pc-relative with a pointer-sized value; 0x1C is pc-relative with a signed 8-byte
             // value. The check stops the edit if the layout of the input has changed.
             ASSERT_EQ(eh.content()[16], 0x10);
             eh.content()[16] = 0x1C;
         },
         "unsupported encoding in FDE of pointer to function", {}},
        {"LSDA pointer encoding 0x1C", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             const uint64_t cie = personalityCIE(eh);
             // The LSDA encoding follows the 4-byte personality pointer at 19, so it is at 23.
             ASSERT_EQ(eh.content()[cie + 23], 0x10);
             eh.content()[cie + 23] = 0x1C;
         },
         "unsupported encoding in FDE of pointer to LSDA", {}},
        {"personality encoding 0x93", kCfi64,
         [](Bytes& b) {
             Patchable<P64> eh = ehFrame64(b);
             const uint64_t cie = personalityCIE(eh);
             // The personality encoding is the byte just before that pointer. 0x9B is indirect,
             // pc-relative and signed 4-byte; 0x93 differs in being unsigned.
             ASSERT_EQ(eh.content()[cie + 18], 0x9B);
             eh.content()[cie + 18] = 0x93;
         },
         "unsupported address encoding (93) of personality function in CIE", {}},
        {"i386 personality not through a non-lazy pointer", kCfi32,
         [](Bytes& b) {
             macho_section<P32>* s = findSection<P32>(b, "__IMPORT", "__pointers");
             // Zero flags make the section a regular one, so its contents no longer count as
             // non-lazy pointers although the bytes and relocations are unchanged.
             s->set_flags(0);
         },
         "malformed __eh_frame section: the personality of the CIE at 0x11C is not reached through a non-lazy pointer",
         {}},
        {"register above 119", kCfi64, instructions("_leaf", {0x0c, 0x78, 0x10}), "",
         {"malformed DW_CFA_def_cfa dwarf unwind, reg too big", notParsed}},
        {"expression block length that wraps", kCfi64,
         instructions("_frame_plain",
                      {0x10, 0x03, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00}),
         "", {notParsed}},
        {"SLEB128 running past the record", kCfi64, instructions("_leaf", {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         "truncated sleb128 expression", {}},
        {"ULEB128 running past the record", kCfi64, instructions("_leaf", {0x0e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         "truncated uleb128 expression", {}},
        // Compact unwind entries.
        {"compact unwind size not a multiple of the entry", kCompact,
         [](Bytes& b) { compactUnwind(b).sect->set_size(compactUnwind(b).sect->size() - 1); },
         "malformed __KA,__compact_unwind section, bad length", {}},
        {"compact unwind relocation past the last entry", kCompact,
         [](Bytes& b) {
             // The text gives 0x130, so the section is 0x120 bytes: nine entries of 32. Adding 16
             // lands on the personality column of a tenth entry, just beyond the last.
             Patchable<P64> cu = compactUnwind(b);
             for (uint32_t i = 0; i < cu.sect->nreloc(); ++i)
                 if (cu.reloc(i)->r_extern())
                     cu.reloc(i)->set_r_address(uint32_t(cu.sect->size() + 16));
         },
         "malformed __KA,__compact_unwind section, relocation at 0x00000130 is past the last entry", {}},
        {"personality relocation of another type", kCompact,
         [](Bytes& b) {
             Patchable<P64> cu = compactUnwind(b);
             for (uint32_t i = 0; i < cu.sect->nreloc(); ++i)
                 if (cu.reloc(i)->r_extern())
                     cu.reloc(i)->set_r_type(X86_64_RELOC_SIGNED);
         },
         "wrong reloc type on personality column in __compact_unwind section", {}},
        {"external relocation on the LSDA column to an undefined symbol", kCompact,
         [](Bytes& b) {
             // Moves the relocation from the personality column, at 16 in an entry, to the LSDA
             // column at 24. This costs a warning, unlike a wrong type in the personality column,
             // which fails the object.
             Patchable<P64> cu = compactUnwind(b);
             for (uint32_t i = 0; i < cu.sect->nreloc(); ++i)
                 if (cu.reloc(i)->r_extern())
                     cu.reloc(i)->set_r_address(cu.reloc(i)->r_address() + 8);
         },
         "",
         {"ka: warning: no bits should be set in UNWIND_PERSONALITY_MASK of compact unwind encoding in "
          "__KA,__compact_unwind section",
          "ka: warning: unexpected extern relocation to lsda in __compact_unwind section",
          "ka: warning: __KA,__compact_unwind entries for _cu_gap have a gap at offset 0x8",
          "ka: warning: __KA,__compact_unwind entries for _cu_overlap overlap at offset 0x18"}},
        {"external relocation on the length column", kCompact,
         [](Bytes& b) {
             // Moves the relocation from column 16 to column 8, the length.
             Patchable<P64> cu = compactUnwind(b);
             for (uint32_t i = 0; i < cu.sect->nreloc(); ++i)
                 if (cu.reloc(i)->r_extern())
                     cu.reloc(i)->set_r_address(cu.reloc(i)->r_address() - 8);
         },
         "",
         {"ka: warning: no bits should be set in UNWIND_PERSONALITY_MASK of compact unwind encoding in "
          "__KA,__compact_unwind section",
          "ka: warning: unexpected extern relocation in __compact_unwind section",
          "ka: warning: __KA,__compact_unwind entries for _cu_gap have a gap at offset 0x8",
          "ka: warning: __KA,__compact_unwind entries for _cu_overlap overlap at offset 0x18"}},
        {"DWARF mode for a function without an FDE", kCompact,
         [](Bytes& b) { compactUnwind(b).put32(12, 0x04000000); },
         "__KA,__compact_unwind entry for _cu_pair uses DWARF mode, but the function has no FDE in __eh_frame", {}},
    };
}

TEST(ObjReaderUnwind, DamagedSections) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        // Read anew for each row, so one row's damage can't reach the next.
        Bytes b = readInput(d.input);
        // Runs before the capture begins, so that what a failed edit reports is not mistaken for
        // the parser's output.
        d.edit(b);
        testing::internal::CaptureStderr();
        const std::string failure = parseFailure(b, "damaged.o");
        const std::vector<std::string> printed = katest::lines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(failure, d.failure);
        // What was printed begins with the row's lines.
        const std::vector<std::string> head(printed.begin(),
                                            printed.begin() + std::min(printed.size(), d.printed.size()));
        // Comparing the beginning lets a row leave out the lines that follow the ones it is about.
        // A row with an empty list thus accepts any output, and a row whose lines are not all
        // printed still fails, because the head is then shorter.
        EXPECT_EQ(head, d.printed);
    }
}

// Equal compact unwind entries (one function, one start) keep their order in
// the section, named through their function's symbol.
TEST(ObjReaderUnwind, EqualEntriesKeepTheirOrder) {
    Bytes b = readInput(kCompact);
    Patchable<P64> cu = compactUnwind(b);
    uint32_t pair = 0;
    findSymbol<P64>(b, "_cu_pair", &pair);
    for (uint32_t i = 0; i < cu.sect->nreloc(); ++i) {
        macho_relocation_info<P64>* r = cu.reloc(i);
        // Offsets 0 and 32 are the function columns of the first two entries. Made external, they
        // name _cu_pair itself, and the stored value counts as an offset from that symbol.
        if (r->r_address() == 0 || r->r_address() == 32) {
            r->set_r_extern(true);
            r->set_r_symbolnum(pair);
        }
    }
    // Both entries start 0x10 into the function.
    const uint64_t start = 0x10;
    // Writes the second entry alone; the first already holds 0x10. The two entries now tie on
    // function and start, so nothing but their place in the section can order them.
    std::memcpy(cu.content() + 32, &start, 8);
    testing::internal::CaptureStderr();
    Bytes copy = b.copy(b.size);
    std::unique_ptr<ka::relocatable::File> f(mach_o::relocatable::parse(
        copy.data.get(), copy.size, "cu.o", 0, ka::File::Ordinal::NullOrdinal(), katest::optionsFor(0x01000007)));
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(f);
    katest::AtomCollector atoms;
    f->forEachAtom(atoms);
    for (const ka::Atom* a : atoms.atoms) {
        if (a->name() && std::strcmp(a->name(), "_cu_pair") == 0) {
            // 0x02020000 comes first because its entry does so in the section. A sort that is not
            // stable could swap the two and still have them in address order.
            EXPECT_EQ(rangesOf(a), (Ranges{{0x10, 0x02020000}, {0x10, 0x02010000}}));
        }
    }
    // The earlier entry starts at 0x10 and covers 0x10 bytes, so it ends at 0x20, beyond the
    // second entry's start at 0x10.
    EXPECT_NE(printed.find("__KA,__compact_unwind entries for _cu_pair overlap at offset 0x20"), std::string::npos)
        << printed;
}

} // namespace
