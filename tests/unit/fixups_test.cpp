// Fixup application: the accumulator, every family of stores, the
// instruction rewrites and the range checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Options.h"
#include "OutputFile.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"

using ka::Atom;
using ka::Fixup;
using katest::AtomSpec;
using katest::TestOptions;
using katest::SpecAtom;

namespace {

// Raw atom content, indexed by byte offset from the atom's start. A fixup's first argument is an
// offset into this same buffer.
typedef std::vector<uint8_t> Bytes;

// One atom at `address` whose fixups are applied to `content`.
struct Harness {
    // Builds the options from the argument list first, because the writer's constructor is handed
    // *options.
    explicit Harness(std::vector<std::string> args) : options(std::move(args)), writer(*options) {}

    // Applies the atom's fixups to a private copy of the content and returns that copy, so the
    // caller's bytes stay as they were. A thrown message is recorded as a test failure, and the
    // copy is still returned with whatever had been written by then.
    Bytes apply(SpecAtom& atom, Bytes content) {
        try {
            writer.applyFixUps(state, 0x1000, &atom, content.data());
        } catch (const char* text) {
            ADD_FAILURE() << "failed: " << text;
        }
        return content;
    }
    // The text a failing application throws, with what it printed first.
    std::string failure(SpecAtom& atom, Bytes content, std::string* printed = nullptr) {
        // Capturing has to begin before the writer runs, because a range failure prints the
        // section layout before it throws.
        testing::internal::CaptureStderr();
        std::string message;
        try {
            writer.applyFixUps(state, 0x1000, &atom, content.data());
            // Reached only when nothing was thrown. The marker makes a missing failure show up as
            // a readable mismatch in the caller's EXPECT_EQ.
            message = "(no failure)";
        } catch (const char* text) {
            message = text;
        }
        // Runs after both outcomes because the catch block falls through to here. Leaving the
        // capture open would break the next CaptureStderr call.
        std::string err = testing::internal::GetCapturedStderr();
        if (printed != nullptr)
            *printed = err;
        return message;
    }

    // Members are constructed in declaration order, so options has to stay ahead of writer, whose
    // initializer dereferences it.
    TestOptions options;
    katest::TestLinkState state;
    ka::tool::OutputFile writer;
};

// The vector owns the atom through a pointer, so the returned reference stays valid when later
// calls make the vector grow. Fixups hold plain pointers to these atoms, so keep has to outlive
// each application that uses them.
SpecAtom& makeAtom(std::vector<std::unique_ptr<SpecAtom>>& keep, AtomSpec spec, uint64_t address) {
    keep.emplace_back(new SpecAtom(spec));
    return keep.back()->at(address);
}

// Reads four bytes as a little-endian word. Each byte is widened to uint32_t before the shift,
// since a byte of 0x80 or more shifted by 24 as a signed int would overflow. There is no bounds
// check: off + 3 must lie inside the buffer.
uint32_t le32(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

TEST(FixupApply, ClusterAndCombinedKindStoreTheSameDisplacement) {
    Harness h({"-arch", "x86_64", "-static"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& target = makeAtom(keep, {"_target", 8}, 0x5000);
    AtomSpec s;
    s.name = "_code";
    SpecAtom& cluster = makeAtom(keep, s, 0x2000);
    // The long form spreads the work over three steps at one offset: load the target's address,
    // add zero, then store it relative to the place. The single combined kind below has to give
    // identical bytes.
    cluster.fixups = {Fixup(3, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &target),
                      Fixup(3, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(0)),
                      Fixup(3, Fixup::cluster3of3, Fixup::kindStoreX86PCRel32)};
    SpecAtom& combined = makeAtom(keep, s, 0x2000);
    combined.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32, &target)};
    Bytes a = h.apply(cluster, Bytes(16, 0));
    Bytes b = h.apply(combined, Bytes(16, 0));
    EXPECT_EQ(a, b);
    // An x86 displacement counts from the end of its four-byte field. The place is 0x2003, the
    // next instruction 0x2007, and 0x5000 - 0x2007 = 0x2FF9.
    EXPECT_EQ(le32(a, 3), uint32_t(0x5000 - (0x2000 + 3 + 4)));
}

// Stores of a constant accumulator into prepared content.
TEST(FixupApply, PlainStoresTable) {
    // The prepared bytes matter as much as the value stored, since they show whether a store adds
    // to the content (5 + 3 = 8), keeps a neighbouring byte (0xAA) or replaces everything (0xFF
    // becomes 0).
    struct Case {
        const char* what;
        std::vector<Fixup> fixups;
        Bytes in;
        Bytes out;
    };
    // In the last row the accumulator goes 0x10, then 0x10 - 0x4 = 0xC, before the store writes 0C
    // 00 00 00 over the four 0xFF bytes.
    const Case cases[] = {
        {"store8 adds to the byte",
         {Fixup(0, Fixup::cluster1of2, Fixup::kindAddAddend, uint64_t(3)),
          Fixup(0, Fixup::cluster2of2, Fixup::kindStore8)},
         {0x05, 0, 0, 0},
         {0x08, 0, 0, 0}},
        {"big-endian low 24 keeps the top byte",
         {Fixup(0, Fixup::cluster1of2, Fixup::kindAddAddend, uint64_t(0x445566)),
          Fixup(0, Fixup::cluster2of2, Fixup::kindStoreBigEndianLow24of32)},
         {0xAA, 0x11, 0x22, 0x33},
         {0xAA, 0x44, 0x55, 0x66}},
        {"little-endian low 24 keeps the top byte",
         {Fixup(0, Fixup::cluster1of2, Fixup::kindAddAddend, uint64_t(0x445566)),
          Fixup(0, Fixup::cluster2of2, Fixup::kindStoreLittleEndianLow24of32)},
         {0x11, 0x22, 0x33, 0xAA},
         {0x66, 0x55, 0x44, 0xAA}},
        {"big-endian 16",
         {Fixup(0, Fixup::cluster1of2, Fixup::kindAddAddend, uint64_t(0x1234)),
          Fixup(0, Fixup::cluster2of2, Fixup::kindStoreBigEndian16)},
         {0, 0, 0, 0},
         {0x12, 0x34, 0, 0}},
        {"add then subtract addends, little-endian 32",
         {Fixup(0, Fixup::cluster1of3, Fixup::kindAddAddend, uint64_t(0x10)),
          Fixup(0, Fixup::cluster2of3, Fixup::kindSubtractAddend, uint64_t(0x4)),
          Fixup(0, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32)},
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0x0C, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh harness for each row, destroyed at the end of the pass, because two sets of
        // options may not exist together.
        Harness h({"-arch", "x86_64", "-static"});
        AtomSpec s;
        // Matches the four content bytes of each row.
        s.size = 4;
        SpecAtom atom(s);
        atom.at(0x2000);
        atom.fixups = c.fixups;
        EXPECT_EQ(h.apply(atom, c.in), c.out) << c.what;
    }
}

// Pins both sides of the lower limit of a signed 32-bit displacement: -0x7FFFFFFF is stored, while
// -0x80000000 is reported as out of range.
TEST(FixupApply, RipDisplacementLimits) {
    std::vector<std::unique_ptr<SpecAtom>> keep;
    AtomSpec t;
    t.name = "_far";
    // The place is at 0x100000003 and the displacement counts from 0x100000007.
    const uint64_t next = 0x100000007;
    // Gives address 0x80000008, exactly 0x7FFFFFFF below the next instruction.
    SpecAtom& reachable = makeAtom(keep, t, next - 0x7FFFFFFF);
    // One byte lower, at 0x80000007, so the displacement becomes -0x80000000.
    SpecAtom& unreachable = makeAtom(keep, t, next - 0x80000000ull);
    AtomSpec c;
    c.name = "_main";
    SpecAtom& code = makeAtom(keep, c, 0x100000000);

    {
        Harness ok({"-arch", "x86_64", "-static"});
        code.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32, &reachable)};
        // -0x7FFFFFFF as an unsigned 32-bit word.
        EXPECT_EQ(le32(ok.apply(code, Bytes(16, 0)), 3), 0x80000001u);
    }
    // (One set of options may exist at a time.)
    Harness bad({"-arch", "x86_64", "-static"});
    // The failing run prints the final section layout, so one section is registered with a known
    // address and size to make that listing predictable.
    static ka::Section text("__TEXT", "__text", ka::Section::typeCode);
    ka::Internal::FinalSection* sect = bad.state.getFinalSection(text);
    sect->address = 0x100000000;
    sect->size = 0x10;
    code.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32, &unreachable)};
    std::string printed;
    // The displacement is printed in decimal. The address after _main is the atom's start, not the
    // place three bytes into it.
    EXPECT_EQ(bad.failure(code, Bytes(16, 0), &printed),
              "32-bit RIP relative reference out of range (-2147483648 max is +/-4GB): from _main (0x100000000) to "
              "_far (0x80000007)");
    // The layout goes to standard error and is no part of the thrown text, hence the separate
    // check. The file offset was not set here and prints as zero.
    EXPECT_EQ(printed, "final section layout:\n"
                       "    __TEXT/__text addr=0x100000000, size=0x00000010, fileOffset=0x00000000, type=1\n");
}

TEST(FixupApply, RangeMessageOfAClusterNamesTheClusterTarget) {
    Harness h({"-arch", "x86_64", "-static"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& target = makeAtom(keep, {"_t", 8}, 0x2100);
    AtomSpec c;
    c.name = "_code";
    SpecAtom& code = makeAtom(keep, c, 0x2000);
    // The store that overflows carries no target of its own. The name in the message has to come
    // from the first fixup of the cluster.
    code.fixups = {Fixup(0, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &target),
                   Fixup(0, Fixup::cluster2of2, Fixup::kindStoreX86PCRel8)};
    // An 8-bit displacement counts from the byte after the place: 0x2100 - 0x2001 = 255, which is
    // above the signed limit of 127.
    EXPECT_EQ(h.failure(code, Bytes(16, 0)),
              "8-bit reference out of range (255 max is +/-127B): from _code (0x00002000) to _t (0x00002100)");
}

// The same pointer to 0x100000000, one past the largest 32-bit address, is applied under three
// option sets. The inner scopes end each harness before the next one is built.
TEST(FixupApply, Absolute32OutOfRangeByArchitecture) {
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& high = makeAtom(keep, {"_high", 8}, 0x100000000);
    AtomSpec c;
    c.name = "_ptr";
    SpecAtom& ptr = makeAtom(keep, c, 0x2000);
    ptr.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian32, &high)};

    {
        Harness x64({"-arch", "x86_64", "-static"});
        EXPECT_EQ(x64.failure(ptr, Bytes(16, 0)),
                  "32-bit absolute address out of range (0x100000000 max is 4GB): from _ptr + 0x00000000 (0x00002000) "
                  "to _high (0x100000000)");
    }
    // 32-bit images wrap: a warning for dynamic images, nothing for static ones.
    {
        Harness i386({"-arch", "i386"});
        testing::internal::CaptureStderr();
        // Filled with 0xEE so that a stored zero can be told apart from content that was left
        // alone.
        Bytes out = i386.apply(ptr, Bytes(16, 0xEE));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ka: warning: 32-bit absolute address out of range (0x100000000 max is 4GB): from _ptr + 0x00000000 "
                  "(0x00002000) to 0x100000000\n");
        // The low 32 bits of 0x100000000 are zero, so the wrapped value is still stored after the
        // warning.
        EXPECT_EQ(le32(out, 0), 0u);
    }
    {
        Harness i386static({"-arch", "i386", "-static"});
        testing::internal::CaptureStderr();
        // The result is ignored, but a throw would still be recorded by apply, so this checks for
        // silence on both paths.
        i386static.apply(ptr, Bytes(16, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(FixupApply, GotLoadBecomesLeaOnlyOverAMovq) {
    Harness h({"-arch", "x86_64", "-static"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& data = makeAtom(keep, {"_data", 8}, 0x3000);
    AtomSpec c;
    c.name = "_code";
    SpecAtom& code = makeAtom(keep, c, 0x2000);
    // The offset is that of the displacement. The opcode to rewrite lies two bytes before it, with
    // the ModRM byte between them.
    code.fixups = {Fixup(3, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA, &data)};
    // movq _data@GOTPCREL(%rip), %rax
    Bytes movq = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3};
    Bytes lea = h.apply(code, movq);
    // Opcode 0x8B (load) becomes 0x8D (lea), so the register receives the address of _data itself
    // instead of a value read from memory.
    EXPECT_EQ(lea[1], 0x8D);
    // The displacement then leads straight to _data: 0x3000 - 0x2007 = 0xFF9.
    EXPECT_EQ(le32(lea, 3), uint32_t(0x3000 - 0x2007));

    // Differs from the valid instruction only in its opcode byte.
    Bytes notMovq = {0x48, 0x8A, 0x05, 0, 0, 0, 0, 0xC3};
    EXPECT_EQ(h.failure(code, notMovq), "GOT load reloc does not point to a movq instruction");
    // Nothing was written: the walk stops before storing.
    Bytes copy = notMovq;
    try {
        // The writer is called directly because failure() works on its own copy and could not show
        // whether the bytes were changed.
        h.writer.applyFixUps(h.state, 0x1000, &code, copy.data());
    } catch (const char*) {
    }
    EXPECT_EQ(copy, notMovq);

    // A place at the very start of an atom has no opcode byte to rewrite.
    code.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86PCRel32GOTLoadToLEA, &data)};
    // The content is all 0x8B, so the refusal comes from the offset and not from an unsuitable
    // opcode value.
    EXPECT_EQ(h.failure(code, Bytes(8, 0x8B)), "GOT load reloc does not point to a movq instruction");
}

TEST(FixupApply, ThreadLocalLoadsBecomeAddressComputations) {
    Harness h({"-arch", "i386", "-static"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& var = makeAtom(keep, {"_v", 12}, 0x3000);
    AtomSpec c;
    c.name = "_code";
    SpecAtom& code = makeAtom(keep, c, 0x2000);
    // Offset 1 is the absolute operand, directly after the one-byte opcode that is rewritten.
    code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreTargetAddressX86Abs32TLVLoadToLEA, &var)};
    Bytes out = h.apply(code, {0xA1, 0, 0, 0, 0, 0xC3});
    // A1 loads eax from an absolute address, while B8 loads the constant itself. The operand
    // becomes 0x3000, the address of the variable.
    EXPECT_EQ(out, (Bytes{0xB8, 0x00, 0x30, 0, 0, 0xC3}));
    // Here 0x8B stands directly before the place, and the fixup is refused.
    EXPECT_EQ(h.failure(code, {0x8B, 0, 0, 0, 0, 0xC3}),
              "TLV load reloc does not point to a movl <abs-address>,<reg> instruction");
}

TEST(FixupApply, DtraceSitesBecomeNoOpsExceptInRelocatableOutput) {
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& probe = makeAtom(keep, {"___dtrace_probe$p$f$v1", 1}, 0x3000);
    AtomSpec c;
    c.name = "_code";
    SpecAtom& code = makeAtom(keep, c, 0x2000);
    // A five-byte call. The fixup offset is 1, the operand, so a rewrite has to reach back one
    // byte to replace the opcode too.
    const Bytes call = {0xE8, 0x11, 0x22, 0x33, 0x44};
    code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreX86DtraceProbeSite, &probe)};
    {
        Harness exe({"-arch", "x86_64", "-static"});
        // A one-byte no-op followed by a four-byte one, which together fill the five bytes of the
        // call.
        EXPECT_EQ(exe.apply(code, call), (Bytes{0x90, 0x0F, 0x1F, 0x40, 0x00}));
        code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreX86DtraceIsEnabledSite, &probe)};
        // The test for an enabled probe becomes xorl %eax,%eax plus three no-ops, so the program
        // sees zero, meaning not enabled.
        EXPECT_EQ(exe.apply(code, call), (Bytes{0x33, 0xC0, 0x90, 0x90, 0x90}));
    }
    // A site at the very start of an atom has no call opcode to replace.
    {
        Harness exe({"-arch", "x86_64", "-static"});
        code.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreX86DtraceProbeSite, &probe)};
        EXPECT_EQ(exe.failure(code, call), "DTrace probe site is not a call instruction");
        // The code atom is shared with the run below, so the fixup is put back to a valid offset
        // before this scope ends.
        code.fixups = {Fixup(1, Fixup::cluster1of1, Fixup::kindStoreX86DtraceIsEnabledSite, &probe)};
    }
    Harness obj({"-arch", "x86_64", "-r"});
    // With -r the whole call stays, operand bytes included.
    EXPECT_EQ(obj.apply(code, call), call);
}

TEST(FixupApply, LazyOffsetWithoutRecordIsZero) {
    Harness h({"-arch", "x86_64"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& lp = makeAtom(keep, {"_lp", 8}, 0x4000);
    SpecAtom& lp2 = makeAtom(keep, {"_lp2", 8}, 0x4008);
    // The offset is recorded under the pointer's address, so it belongs to _lp2 at 0x4008. Nothing
    // is recorded for _lp.
    h.writer.setLazyBindingInfoOffset(0x4008, 0x1234);
    AtomSpec c;
    c.name = "helper";
    SpecAtom& helper = makeAtom(keep, c, 0x2000);
    helper.fixups = {Fixup(0, Fixup::cluster1of2, Fixup::kindSetLazyOffset, &lp),
                     Fixup(0, Fixup::cluster2of2, Fixup::kindStoreLittleEndian32),
                     Fixup(4, Fixup::cluster1of2, Fixup::kindSetLazyOffset, &lp2),
                     Fixup(4, Fixup::cluster2of2, Fixup::kindStoreLittleEndian32)};
    // Prefilled with 0xFF, so the zero for _lp has to come from a store.
    Bytes out = h.apply(helper, Bytes(8, 0xFF));
    EXPECT_EQ(le32(out, 0), 0u);
    EXPECT_EQ(le32(out, 4), 0x1234u);
}

TEST(FixupApply, AddendInsideThumbFunctionDropsTheThumbBit) {
    Harness h({"-arch", "armv7"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    AtomSpec t;
    t.name = "_thumbfn";
    t.thumb = true;
    SpecAtom& fn = makeAtom(keep, t, 0x2000);
    // The function refers to itself with two addends. Its address as a Thumb target is 0x2001,
    // with bit 0 marking the mode.
    fn.fixups = {Fixup(8, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &fn),
                 Fixup(8, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(4)),
                 Fixup(8, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32),
                 Fixup(12, Fixup::cluster1of3, Fixup::kindSetTargetAddress, &fn),
                 Fixup(12, Fixup::cluster2of3, Fixup::kindAddAddend, uint64_t(-4)),
                 Fixup(12, Fixup::cluster3of3, Fixup::kindStoreLittleEndian32)};
    Bytes out = h.apply(fn, Bytes(16, 0));
    // 0x2001 + 4 = 0x2005 points into the function's body, so bit 0 is cleared and 0x2004 is
    // stored.
    EXPECT_EQ(le32(out, 8), 0x2004u);
    // The addend -4 wraps as an unsigned 64-bit number and gives 0x1FFD. That lies before the
    // function, so bit 0 is kept.
    EXPECT_EQ(le32(out, 12), 0x1FFDu);
}

TEST(FixupApply, ArmBranchesFollowTheTargetMode) {
    std::vector<std::unique_ptr<SpecAtom>> keep;
    AtomSpec thumb;
    thumb.name = "_thumb";
    thumb.thumb = true;
    // Bit 1 of this address is set on purpose: a BLX needs its H bit to reach a Thumb address that
    // is not a multiple of four.
    SpecAtom& thumbFn = makeAtom(keep, thumb, 0x3006);
    SpecAtom& armFn = makeAtom(keep, {"_arm", 16}, 0x3000);
    AtomSpec c;
    c.name = "_caller";
    SpecAtom& caller = makeAtom(keep, c, 0x2000);
    auto le = [](uint32_t w) { return Bytes{uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; };
    Harness h({"-arch", "armv7"});

    // BL to Thumb becomes BLX, H from bit 1 of the displacement (0x3007 - 0x2008 = 0xFFF).
    caller.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressARMBranch24, &thumbFn)};
    // The result is 0xFB0003FF: the word offset 0xFFF >> 2 = 0x3FF, with H in bit 24.
    EXPECT_EQ(le32(h.apply(caller, le(0xEB000000)), 0), 0xFA000000u | (1u << 24) | (0xFFFu >> 2));
    // BLX to Thumb stays BLX, its H bit set again from the displacement.
    EXPECT_EQ(le32(h.apply(caller, le(0xFA000000)), 0), 0xFA000000u | (1u << 24) | (0xFFFu >> 2));
    // BLX to ARM becomes BL.
    caller.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressARMBranch24, &armFn)};
    // ARM code reads pc as the place plus 8, so the displacement is 0x3000 - 0x2008 = 0xFF8, or
    // 0x3FE words.
    EXPECT_EQ(le32(h.apply(caller, le(0xFA000000)), 0), 0xEB000000u | (0xFF8u >> 2));
    // A conditional B cannot reach Thumb code, unless the content keeps only an addend.
    caller.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressARMBranch24, &thumbFn)};
    // BLX with an immediate has no condition field, so a conditional branch cannot be turned into
    // one.
    EXPECT_EQ(h.failure(caller, le(0x1A000000)),
              "no pc-rel bx arm instruction. Can't fix up branch to _thumb in _caller");
    caller.fixups[0].contentDeltaToAddendOnly = true;
    // In this mode the target's address is left out and only 0 - 0x2008 is stored. In words and
    // cut to 24 bits that is 0xFFF7FE, and the conditional opcode stays.
    EXPECT_EQ(le32(h.apply(caller, le(0x1A000000)), 0), 0x1A000000u | ((uint32_t(-0x2008) >> 2) & 0xFFFFFF));
    caller.fixups[0].contentDeltaToAddendOnly = false;
    // This word is a register move, not a branch, so there is no mode-switching form to choose.
    EXPECT_EQ(h.failure(caller, le(0xE1A00000)),
              "don't know how to convert instruction e1a00000 referencing _thumb to thumb");
}

TEST(FixupApply, ThumbBranchRangeAndEncoding) {
    std::vector<std::unique_ptr<SpecAtom>> keep;
    AtomSpec thumb;
    thumb.name = "_callee";
    thumb.thumb = true;
    AtomSpec c;
    c.name = "_caller";
    c.thumb = true;
    SpecAtom& caller = makeAtom(keep, c, 0x2000);
    // Thumb code reads pc as the place plus 4, here 0x2004. With the target's mode bit the
    // displacement is 0x400001.
    SpecAtom& near = makeAtom(keep, thumb, 0x2004 + 0x400000);
    // Displacement 0x1000001, or 16777217, beyond the 16 MB reach. The error prints the address
    // without the mode bit.
    SpecAtom& far = makeAtom(keep, thumb, 0x2004 + 0x1000000);
    Harness h({"-arch", "armv7"});
    // Thumb-2 reaches 0x400001: BL with S = 0, J1 = 1 (bit 23 equals S), J2 = 0
    // (bit 22 differs) and zero immediates.
    caller.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressThumbBranch22, &near)};
    EXPECT_EQ(le32(h.apply(caller, {0x00, 0xF0, 0x00, 0xD0}), 0), 0xD000F000u | (0x2000u << 16));
    caller.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressThumbBranch22, &far)};
    EXPECT_EQ(h.failure(caller, {0x00, 0xF0, 0x00, 0xD0}),
              "b/bl/blx thumb2 branch out of range (16777217 max is +/-16MB): from _caller (0x00002000) to _callee "
              "(0x01002004)");
    // A BL at 0x2002 to ARM code at 0x3000 becomes BLX counted from the
    // word-aligned pc 0x2004: displacement 0xFFC. Left to a relocation (the
    // content keeps 0 - the place), it still counts from there: -0x2004, so
    // that bit 1 (H, which a BLX must keep clear) stays 0.
    SpecAtom& armFn = makeAtom(keep, {"_arm", 4}, 0x3000);
    caller.fixups = {Fixup(2, Fixup::cluster1of1, Fixup::kindStoreTargetAddressThumbBranch22, &armFn)};
    const Bytes bl = {0, 0, 0x00, 0xF0, 0x00, 0xD0, 0, 0};
    // The expected word is 0xEFFEF000. Clearing bit 12 of the second halfword turns BL into BLX,
    // and 0xFFC >> 1 gives the low field 0x7FE, whose bit 0 is the clear H bit.
    EXPECT_EQ(le32(h.apply(caller, bl), 2), 0xC000F000u | (0xFFCu >> 12) | (((0xFFCu >> 1) & 0x7FF) | 0x2800u) << 16);
    caller.fixups[0].contentDeltaToAddendOnly = true;
    const uint32_t d = uint32_t(-0x2004);
    // The value is negative, so S (bit 10 of the first halfword) is set. J1 and J2 are 1 because
    // bits 23 and 22 equal S. The word is 0xEFFEF7FD.
    EXPECT_EQ(le32(h.apply(caller, bl), 2),
              0xC000F000u | (1u << 10) | ((d >> 12) & 0x3FF) | (((d >> 1) & 0x7FF) | 0x2800u) << 16);
}

TEST(FixupApply, ArmMovesSplitTheValue) {
    Harness h({"-arch", "armv7"});
    std::vector<std::unique_ptr<SpecAtom>> keep;
    SpecAtom& target = makeAtom(keep, {"_t", 4}, 0x12345678);
    AtomSpec c;
    c.name = "_code";
    SpecAtom& code = makeAtom(keep, c, 0x2000);
    // Each half of the address has its own cluster, and the target is set again for each, so the
    // stores do not rely on a value left by an earlier cluster.
    code.fixups = {Fixup(0, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &target),
                   Fixup(0, Fixup::cluster2of2, Fixup::kindStoreARMLow16),
                   Fixup(4, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &target),
                   Fixup(4, Fixup::cluster2of2, Fixup::kindStoreARMHigh16),
                   Fixup(8, Fixup::cluster1of2, Fixup::kindSetTargetAddress, &target),
                   Fixup(8, Fixup::cluster2of2, Fixup::kindStoreThumbLow16)};
    // movw r0, #0; movt r0, #0; (Thumb) movw r0, #0
    Bytes out = h.apply(code, {0x00, 0x00, 0x00, 0xE3, 0x00, 0x00, 0x40, 0xE3, 0x40, 0xF2, 0x00, 0x00, 0, 0, 0, 0});
    // The low half 0x5678 is split into imm4 = 5 at bit 16 and imm12 = 0x678.
    EXPECT_EQ(le32(out, 0), 0xE3050678u);
    // The high half 0x1234 is split the same way, into 1 and 0x234.
    EXPECT_EQ(le32(out, 4), 0xE3410234u);
    // imm4 = 5, i = 0, imm3 = 6, imm8 = 0x78
    EXPECT_EQ(le32(out, 8), 0x0000F240u | 0x5u | (0x6u << 28) | (0x78u << 16));
}

TEST(FixupApply, BindingErrors) {
    Harness h({"-arch", "x86_64", "-static"});
    AtomSpec c;
    c.name = "_code";
    SpecAtom code(c);
    code.at(0x2000);
    // A reference by name that was never resolved to an atom has no address to use, so the walk
    // has to stop with an error.
    code.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64, false, "_undef")};
    EXPECT_EQ(h.failure(code, Bytes(16, 0)), "unexpected bindingByNameUnbound");
    // This atom is never given an address with at(), which is the condition under test. Its name
    // _atom comes from the default spec.
    SpecAtom orphan(AtomSpec{});
    h.state.indirectBindingTable.push_back(&orphan);
    code.fixups = {Fixup(0, Fixup::cluster1of1, Fixup::kindStoreTargetAddressLittleEndian64)};
    // The constructor above names no target, so the fixup is pointed by hand at entry 0 of the
    // table, the orphan just added.
    code.fixups[0].binding = Fixup::bindingsIndirectlyBound;
    code.fixups[0].u.bindingIndex = 0;
    EXPECT_EQ(h.failure(code, Bytes(16, 0)), "reference to symbol (which has not been assigned an address) _atom");
}

} // namespace
