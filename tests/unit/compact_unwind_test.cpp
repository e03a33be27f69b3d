// The compact unwind pass on hand-built link states: images written by the
// writer and read back with frameprint and llvm-objdump, relocatable output
// with its `__KA,__compact_unwind` records, and the limits of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "UnwindTables.h"
#include "OutputFile.h"
#include "RunCommand.h"
#include "passes/compact_unwind.h"
#include "passes/got.h"

using namespace katest;

namespace {

constexpr uint32_t kDwarf = 0x04000000;
constexpr uint32_t kLSDA = 0x40000000;
constexpr uint32_t kFrame = 0x01000000;        // rbp/ebp frame, no saved registers
constexpr uint32_t kFrameless = 0x02020C00;    // immediate stack size, three registers
constexpr uint32_t kFramelessBig = 0x02030C00; // the same with a larger stack

struct Range {
    uint32_t start;
    uint32_t encoding;
};

// A hand-built image or object: functions with unwind ranges, their LSDAs,
// FDEs and personality routines (imports from a C++ runtime dylib, reached
// through the indirect binding table as after resolution).
struct Program {
    TestImage img;
    TestDylib runtime{"/usr/lib/libc++.dylib", 2};
    std::deque<std::string> names;
    std::map<std::string, uint32_t> personalitySlots;
    ImageAtom* cie = nullptr;
    uint32_t ehFrameSize = 0;

    explicit Program(const char* headerName = "__mh_execute_header") {
        ImageAtomSpec a;
        a.section = &img.s.header;
        a.name = headerName;
        a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
        img.add(a);
        img.state.dylibs.push_back(&runtime);
    }

    const char* keep(const std::string& s) {
        names.push_back(s);
        return names.back().c_str();
    }

    // A function of `size` bytes (ret instructions) with the given ranges.
    ImageAtom* function(const std::string& name, uint32_t size, std::vector<Range> ranges = {}, int align = 0) {
        ImageAtomSpec a;
        a.section = &img.s.text;
        a.name = keep(name);
        a.content.assign(size, 0xC3);
        a.alignment = align;
        ImageAtom* f = img.add(a);
        for (const Range& r : ranges)
            f->_unwind.push_back(ka::Atom::UnwindInfo{r.start, r.encoding});
        if (img.state.entryPoint == nullptr)
            img.state.entryPoint = f;
        return f;
    }

    // An LSDA: call-site tables start with 0xFF (no landing-pad base).
    ImageAtom* lsda(const std::string& name) {
        ImageAtomSpec a;
        a.section = &lsdaSection();
        a.name = keep(name);
        a.content = {0xFF, 0x9B, 0x00, 0x00};
        a.contentType = ka::Atom::typeLSDA;
        a.scope = ka::Atom::scopeTranslationUnit;
        return img.add(a);
    }

    // The personality routine `name` of the runtime dylib, as an indirect binding slot.
    uint32_t personalitySlot(const std::string& name) {
        auto pos = personalitySlots.find(name);
        if (pos != personalitySlots.end())
            return pos->second;
        ImageAtomSpec a;
        a.section = &img.s.proxies;
        a.name = keep(name);
        a.definition = ka::Atom::definitionProxy;
        a.file = &runtime;
        ImageAtom* proxy = img.add(a);
        proxy->setWeakImportState(false);
        img.state.indirectBindingTable.push_back(proxy);
        const uint32_t slot = uint32_t(img.state.indirectBindingTable.size() - 1);
        personalitySlots[name] = slot;
        return slot;
    }

    void personality(ImageAtom* f, const std::string& routine, uint32_t offset = 0) {
        ka::Fixup fixup(offset, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinatePersonality);
        fixup.binding = ka::Fixup::bindingsIndirectlyBound;
        fixup.u.bindingIndex = personalitySlot(routine);
        f->_fixups.push_back(fixup);
    }

    void withLSDA(ImageAtom* f, const ka::Atom* l, uint32_t offset = 0) {
        f->_fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateLSDA, l));
    }

    // An FDE of `f` in __eh_frame (after one shared CIE); returns its offset in the section.
    uint32_t fde(ImageAtom* f) {
        ImageAtomSpec a;
        a.section = &img.s.ehFrame;
        a.contentType = ka::Atom::typeCFI;
        a.scope = ka::Atom::scopeTranslationUnit;
        a.inclusion = ka::Atom::symbolTableNotIn;
        if (cie == nullptr) {
            a.name = "CIE";
            a.content.assign(24, 0);
            cie = img.add(a);
            ehFrameSize = 24;
        }
        a.name = "FDE";
        a.content.assign(32, 0);
        ImageAtom* frame = img.add(a);
        // The CIE pointer, as the reader leaves it: the first subtraction names the CIE.
        frame->_fixups = {ka::Fixup(4, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, frame),
                          ka::Fixup(4, ka::Fixup::cluster2of4, ka::Fixup::kindAddAddend, uint64_t(4)),
                          ka::Fixup(4, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, cie),
                          ka::Fixup(4, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian32)};
        f->_fixups.push_back(ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindGroupSubordinateFDE, frame));
        const uint32_t offset = ehFrameSize;
        ehFrameSize += 32;
        return offset;
    }

    // A CIE naming `routine` as the reader leaves it on x86_64: a GOT
    // reference the GOT pass binds to the routine's pointer. Later FDEs use it.
    void cieWithPersonality(const std::string& routine) {
        ImageAtomSpec a;
        a.section = &img.s.ehFrame;
        a.contentType = ka::Atom::typeCFI;
        a.scope = ka::Atom::scopeTranslationUnit;
        a.inclusion = ka::Atom::symbolTableNotIn;
        a.name = "CIE";
        a.content.assign(24, 0);
        cie = img.add(a);
        ka::Fixup target(16, ka::Fixup::cluster1of3, ka::Fixup::kindSetTargetAddress);
        target.binding = ka::Fixup::bindingsIndirectlyBound;
        target.u.bindingIndex = personalitySlot(routine);
        cie->_fixups = {target, ka::Fixup(16, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(4)),
                        ka::Fixup(16, ka::Fixup::cluster3of3, ka::Fixup::kindStoreX86PCRel32GOT)};
        ehFrameSize += 24;
    }

    static const ka::Section& lsdaSection() {
        static ka::Section s("__TEXT", "__gcc_except_tab", ka::Section::typeUnclassified);
        return s;
    }

    // The passes that matter, then the sections in segment order, then the writer.
    void link(const Options& opts) {
        ka::passes::got::doPass(opts, img.state);
        ka::passes::compact_unwind::doPass(opts, img.state);
        auto rank = [](const ka::Internal::FinalSection* s) {
            if (std::strcmp(s->segmentName(), "__TEXT") == 0)
                return s->type() == ka::Section::typeMachHeader ? 0 : 1;
            return std::strcmp(s->segmentName(), "__IMPORT") == 0 ? 2 : 3;
        };
        std::stable_sort(img.state.sections.begin(), img.state.sections.end(),
                         [&](const ka::Internal::FinalSection* l, const ka::Internal::FinalSection* r) {
                             return rank(l) < rank(r);
                         });
        ka::tool::OutputFile writer(opts);
        writer.write(img.state);
    }

    const ka::Internal::FinalSection* section(const char* seg, const char* sect) const {
        for (const ka::Internal::FinalSection* fs : img.state.sections)
            if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
                return fs;
        return nullptr;
    }
};

// Symbol name -> address, from llvm-nm.
std::map<std::string, uint64_t> symbolAddresses(const std::string& path) {
    std::map<std::string, uint64_t> result;
    std::istringstream in(runCommand({KA_LLVM_NM, "--defined-only", path}).output);
    std::string line;
    static const std::regex symbol(R"(^([0-9a-f]+) \S (\S+)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, symbol))
            result[m[2]] = std::stoull(m[1], nullptr, 16);
    }
    return result;
}

// What one function start must find in the table.
struct Expect {
    std::string function; // a symbol, optionally "+offset" in hex
    uint32_t encoding;    // without personality bits
    std::string personality;
    std::string lsda;
};

class CompactUnwind : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("compact_unwind"); }

    using Listing = UnwindListing;
    Listing readBack(const std::string& path) { return readUnwindListing(path); }

    // Every expected function start finds its encoding, personality and LSDA
    // through the lookup an unwinder makes (the last entry at or below it).
    void checkLookups(const Program& p, const std::string& path, const Table& t, const std::vector<Expect>& expects,
                      const char* header = "__mh_execute_header") {
        const auto symbols = symbolAddresses(path);
        // Where the GOT pass put each routine's pointer (on i386 its 8-byte
        // entries are not what llvm-objdump's indirect-symbol listing assumes).
        std::map<std::string, uint64_t> pointers;
        if (const ka::Internal::FinalSection* got = p.section("__DATA", "__got"))
            for (const ka::Atom* entry : got->atoms)
                pointers[entry->name()] = entry->finalAddress();
        ASSERT_TRUE(symbols.count(header)) << header;
        const uint64_t base = symbols.at(header);
        ASSERT_FALSE(t.entries.empty());
        for (size_t i = 1; i < t.entries.size(); ++i)
            EXPECT_LT(t.entries[i - 1].first, t.entries[i].first) << "entries in address order";
        for (const Expect& e : expects) {
            SCOPED_TRACE(e.function);
            const size_t plus = e.function.find('+');
            const std::string name = e.function.substr(0, plus);
            ASSERT_TRUE(symbols.count(name));
            const uint32_t offset = uint32_t(symbols.at(name) - base) +
                                    (plus == std::string::npos ? 0 : hex(e.function.substr(plus + 1)));
            auto it = std::upper_bound(t.entries.begin(), t.entries.end(), std::make_pair(offset, ~uint32_t(0)));
            ASSERT_NE(it, t.entries.begin());
            const uint32_t encoding = std::prev(it)->second;
            EXPECT_EQ(encoding & ~0x30000000u, e.encoding) << std::hex << encoding;
            const uint32_t personalityIndex = (encoding >> 28) & 3;
            if (e.personality.empty()) {
                EXPECT_EQ(personalityIndex, 0u);
            } else {
                ASSERT_GT(personalityIndex, 0u);
                ASSERT_LE(personalityIndex, t.personalities.size());
                ASSERT_TRUE(pointers.count(e.personality)) << e.personality;
                EXPECT_EQ(base + t.personalities[personalityIndex - 1], pointers.at(e.personality));
            }
            if (e.lsda.empty()) {
                EXPECT_EQ(t.lsdas.count(offset), 0u);
            } else {
                ASSERT_EQ(t.lsdas.count(offset), 1u);
                EXPECT_EQ(base + t.lsdas.at(offset), symbols.at(e.lsda));
            }
        }
        // The sentinel lies one past the end of the last function.
        ASSERT_GE(t.index.size(), 2u);
    }

    std::string dir;
};

// Two functions with the same encoding and nothing else share an entry; an
// LSDA, a personality, a call-frame entry or code without unwind ranges each
// stand on their own; a second range inside a function gets an entry at its
// start, with the personality and LSDA recorded at that start (none here).
TEST_F(CompactUnwind, ImageTableMapsEveryFunctionStart) {
    struct Arch {
        const char* name;
        const char* header;
    };
    for (const Arch arch : {Arch{"x86_64", "__mh_execute_header"}, Arch{"i386", "__mh_execute_header"}}) {
        SCOPED_TRACE(arch.name);
        const std::string out = dir + "/program_" + arch.name;
        TestOptions opts({"-arch", arch.name, "-no_encryption", "-o", out});
        Program p(arch.header);
        p.function("_main", 16, {{0, kFrame}});
        p.function("_same", 16, {{0, kFrame}});
        ImageAtom* thrower = p.function("_thrower", 16, {{0, kFrameless | kLSDA}});
        p.personality(thrower, "___gxx_personality_v0");
        ImageAtom* catcher = p.function("_catcher", 32, {{0, kFrameless | kLSDA}, {0x10, kFramelessBig}}, 4);
        p.personality(catcher, "___gxx_personality_v0");
        p.function("_plain", 8);
        p.function("_plain2", 8);
        ImageAtom* cleanup = p.function("_cleanup", 16, {{0, kFrame}});
        p.personality(cleanup, "___gcc_personality_v0");
        ImageAtom* dwarf = p.function("_dwarf", 16, {{0, kDwarf}});
        const uint32_t fdeOffset = p.fde(dwarf);
        // On x86_64 also a function whose personality only its CIE names.
        const bool x86_64 = std::string(arch.name) == "x86_64";
        uint32_t cfiOffset = 0;
        if (x86_64) {
            p.cieWithPersonality("___gxx_personality_v0");
            cfiOffset = p.fde(p.function("_cfi", 16, {{0, kDwarf}}));
        }
        // An alias: no bytes of its own, so no entry at _last's address.
        p.function("_last_alias", 0);
        p.function("_last", 16, {{0, kFrameless}});
        p.withLSDA(thrower, p.lsda("_lsda_thrower"));
        p.withLSDA(catcher, p.lsda("_lsda_catcher"));
        p.link(*opts);

        const Listing l = readBack(out);
        std::vector<Expect> expects = {{"_main", kFrame, "", ""},
                                       {"_same", kFrame, "", ""},
                                       {"_thrower", kFrameless | kLSDA, "___gxx_personality_v0", "_lsda_thrower"},
                                       {"_catcher", kFrameless | kLSDA, "___gxx_personality_v0", "_lsda_catcher"},
                                       {"_catcher+10", kFramelessBig, "", ""},
                                       {"_plain", 0, "", ""},
                                       {"_plain2", 0, "", ""},
                                       {"_cleanup", kFrame, "___gcc_personality_v0", ""},
                                       {"_dwarf", kDwarf | fdeOffset, "", ""},
                                       {"_last", kFrameless, "", ""}};
        if (x86_64)
            expects.push_back({"_cfi", kDwarf | cfiOffset, "___gxx_personality_v0", ""});
        checkLookups(p, out, l.frameprint, expects);
        // _same and _plain2 merge into the entry before them.
        EXPECT_EQ(l.frameprint.entries.size(), x86_64 ? 9u : 8u) << l.text;
        ASSERT_EQ(l.frameprint.personalities.size(), 2u);
        // Encodings used more than once are common: the frame without
        // personality (by _main, _same merged away) is used once.
        EXPECT_NE(l.text.find("commonEncodingsArrayCount=0x00000001"), std::string::npos) << l.text;
        EXPECT_NE(l.text.find("encoding[  0]=0x52020C00"), std::string::npos) << l.text;
        const auto symbols = symbolAddresses(out);
        const uint64_t base = symbols.at(arch.header);
        EXPECT_EQ(l.frameprint.index.back(), uint32_t(symbols.at("_last") + 16 + 1 - base));
    }
}

// Functions spread over several second-level pages: alternating common
// encodings fill compressed pages, unique encodings and call-frame entries
// turn pages regular.
TEST_F(CompactUnwind, ManyFunctionsSpreadOverPages) {
    struct Case {
        const char* what;
        size_t count;
        int kinds; // 0: two alternating encodings, 1: every encoding unique, 2: every function in DWARF mode
        size_t compressedPages;
        size_t regularPages;
    };
    // Pages are filled from the end: 1020 compressed entries each, or 511
    // regular ones when a compressed page would close early on its 256
    // encoding indexes; what remains at the start fits a compressed page.
    const Case cases[] = {
        {"alternating", 2500, 0, 3, 0},
        {"unique", 1100, 1, 1, 2},
        {"call frames", 1100, 2, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir + "/many";
        TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
        Program p;
        std::vector<Expect> expects;
        for (size_t i = 0; i < c.count; ++i) {
            const std::string name = "_f" + std::to_string(i);
            uint32_t encoding = (i % 2 == 0) ? kFrame : kFrameless;
            if (c.kinds == 1)
                encoding = 0x02000000 | uint32_t(i + 1);
            ImageAtom* f = p.function(name, 4, {{0, c.kinds == 2 ? kDwarf : encoding}});
            if (c.kinds == 2)
                encoding = kDwarf | p.fde(f);
            expects.push_back({name, encoding, "", ""});
        }
        p.link(*opts);
        const Listing l = readBack(out);
        checkLookups(p, out, l.frameprint, expects);
        EXPECT_EQ(l.frameprint.entries.size(), c.count);
        EXPECT_EQ(std::count(l.frameprint.pageKinds.begin(), l.frameprint.pageKinds.end(),
                             "UNWIND_SECOND_LEVEL_COMPRESSED"),
                  long(c.compressedPages));
        EXPECT_EQ(std::count(l.frameprint.pageKinds.begin(), l.frameprint.pageKinds.end(),
                             "UNWIND_SECOND_LEVEL_REGULAR"),
                  long(c.regularPages));
        const auto symbols = symbolAddresses(out);
        EXPECT_EQ(l.frameprint.index.back(),
                  uint32_t(symbols.at("_f" + std::to_string(c.count - 1)) + 4 + 1 - symbols.at("__mh_execute_header")));
    }
}

// A full compressed page: 1020 entries and encodings fill 4092 bytes and four
// zero bytes pad it to the page.
TEST_F(CompactUnwind, FullCompressedPageIsPadded) {
    TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", dir + "/full"});
    Program p;
    for (size_t i = 0; i < 1100; ++i)
        p.function("_g" + std::to_string(i), 4, {{0, (i % 2 == 0) ? kFrame : kFrameless}});
    p.link(*opts);
    const ka::Internal::FinalSection* info = p.section("__TEXT", "__unwind_info");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->atoms.size(), 1u);
    const ka::Atom* table = info->atoms[0];
    std::vector<uint8_t> bytes(table->size());
    table->copyRawContent(bytes.data());
    // Built from the end: the last page holds the last 1020 functions.
    const uint32_t indexOffset = get32(bytes, 20);
    ASSERT_EQ(get32(bytes, 24), 3u);
    const uint32_t firstPage = get32(bytes, indexOffset + 4);
    const uint32_t lastPage = get32(bytes, indexOffset + 12 + 4);
    EXPECT_EQ(get32(bytes, lastPage), 3u);
    EXPECT_EQ(bytes[lastPage + 6] | bytes[lastPage + 7] << 8, 1020);
    EXPECT_EQ(bytes.size() - lastPage, 4096u);
    EXPECT_EQ(get32(bytes, bytes.size() - 4), 0u);
    EXPECT_EQ(lastPage - firstPage, 12u + 4 * 80) << "80 functions left for the first page";
    readBack(dir + "/full");
}

// Functions more than 0xFFFF00 bytes apart never share a compressed page:
// the page closes early and, as entries remain below, becomes regular.
TEST_F(CompactUnwind, DistantFunctionsTakeARegularPage) {
    const std::string out = dir + "/distant";
    TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
    Program p;
    std::vector<Expect> expects;
    const uint32_t sizes[] = {4, 4, 0x1000000, 4, 4};
    for (size_t i = 0; i < 5; ++i) {
        const std::string name = "_d" + std::to_string(i);
        const uint32_t encoding = (i % 2 == 0) ? kFrame : kFrameless;
        p.function(name, sizes[i], {{0, encoding}});
        expects.push_back({name, encoding, "", ""});
    }
    p.link(*opts);
    const Listing l = readBack(out);
    checkLookups(p, out, l.frameprint, expects);
    EXPECT_EQ(l.frameprint.pageKinds, std::vector<std::string>{"UNWIND_SECOND_LEVEL_REGULAR"}) << l.text;
    EXPECT_EQ(l.frameprint.entries.size(), 5u);
}

// With more encodings used twice than the common array holds, the 127
// numerically smallest become common; the rest go to the page.
TEST_F(CompactUnwind, CommonEncodingsAreTheMostUsed) {
    const std::string out = dir + "/common";
    TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
    Program p;
    std::vector<Expect> expects;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t k = 0; k < 128; ++k) {
            const std::string name = "_e" + std::to_string(round) + "_" + std::to_string(k);
            p.function(name, 4, {{0, 0x02000000 | (k + 1)}});
            expects.push_back({name, 0x02000000 | (k + 1), "", ""});
        }
    }
    // Used three times: first of all.
    p.function("_often", 4, {{0, 0x02000200}});
    p.function("_often2", 4, {{0, kFrame}});
    p.function("_often3", 4, {{0, 0x02000200}});
    p.function("_often4", 4, {{0, kFrame}});
    p.function("_often5", 4, {{0, 0x02000200}});
    expects.push_back({"_often5", 0x02000200, "", ""});
    p.link(*opts);
    const Listing l = readBack(out);
    checkLookups(p, out, l.frameprint, expects);
    EXPECT_NE(l.text.find("commonEncodingsArrayCount=0x0000007F"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("\t\tencoding[  0]=0x02000200\n"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("\t\tencoding[  1]=0x01000000\n"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("\t\tencoding[  2]=0x02000001\n"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("\t\tencoding[126]=0x0200007D\n"), std::string::npos) << l.text;
}

// Up to three personality routines fit the table. Functions of any further
// routine fall back to their FDE; one that has none keeps an entry of
// encoding 0, named in a warning, and the table keeps every other function.
TEST_F(CompactUnwind, MoreThanThreePersonalities) {
    const char* tooMany = "too many personality routines for compact unwind to encode";
    const char* leftOut =
        "no unwind information for functions of a fourth or later personality routine that have no FDE: _p3\n";
    struct Case {
        const char* what;
        int routines;
        bool lastHasFDE;
        std::vector<const char*> warnings;
    };
    const Case cases[] = {
        {"three", 3, false, {}},
        {"four, the fourth with an FDE", 4, true, {tooMany}},
        {"four, the fourth without an FDE", 4, false, {tooMany, leftOut}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir + "/personalities";
        TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", out});
        Program p;
        std::vector<Expect> expects;
        uint32_t fdeOffset = 0;
        for (int i = 0; i < c.routines; ++i) {
            const std::string name = "_p" + std::to_string(i);
            const std::string routine = "___personality" + std::to_string(i);
            ImageAtom* f = p.function(name, 16, {{0, kFrame | kLSDA}});
            p.personality(f, routine);
            p.withLSDA(f, p.lsda("_lsda" + std::to_string(i)));
            if (i == 3 && c.lastHasFDE)
                fdeOffset = p.fde(f);
            expects.push_back({name, kFrame | kLSDA, routine, "_lsda" + std::to_string(i)});
        }
        if (c.routines == 4 && c.lastHasFDE)
            expects.back() = {"_p3", kDwarf | kLSDA | fdeOffset, "", "_lsda3"};
        else if (c.routines == 4)
            expects.back() = {"_p3", 0, "", ""};
        testing::internal::CaptureStderr();
        p.link(*opts);
        const std::string err = testing::internal::GetCapturedStderr();
        for (const char* w : c.warnings)
            EXPECT_NE(err.find(w), std::string::npos) << err;
        if (c.warnings.empty()) {
            EXPECT_EQ(err.find("personality"), std::string::npos) << err;
        }
        if (c.warnings.size() < 2) {
            EXPECT_EQ(err.find("no unwind information"), std::string::npos) << err;
        }
        EXPECT_NE(p.section("__TEXT", "__unwind_info"), nullptr);
        const std::string sections = runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", out}).output;
        EXPECT_NE(sections.find("__unwind_info"), std::string::npos) << sections;
        const Listing l = readBack(out);
        checkLookups(p, out, l.frameprint, expects);
        EXPECT_EQ(l.frameprint.personalities.size(), 3u);
    }
}

TEST_F(CompactUnwind, CallFrameModeWithoutAnFDEFails) {
    TestOptions opts({"-arch", "x86_64", "-no_encryption", "-o", dir + "/nofde"});
    Program p;
    p.function("_main", 16, {{0, kFrame}});
    p.function("_orphan", 16, {{0, kDwarf}});
    std::string message;
    try {
        ka::passes::compact_unwind::doPass(*opts, p.img.state);
    } catch (const char* text) {
        message = text;
    }
    EXPECT_EQ(message, "_orphan has DWARF-mode compact unwind information but no FDE in __eh_frame");
    EXPECT_EQ(p.section("__TEXT", "__unwind_info"), nullptr);
}

// Images without code get no table; without -no_compact_unwind code alone
// makes one, and a static program never gets one.
TEST_F(CompactUnwind, WhenAnImageGetsATable) {
    struct Case {
        std::vector<std::string> args;
        bool code;
        bool table;
    };
    const Case cases[] = {
        {{"-arch", "x86_64"}, true, true},
        {{"-arch", "x86_64"}, false, false},
        {{"-arch", "x86_64", "-no_compact_unwind"}, true, false},
        {{"-arch", "x86_64", "-static"}, true, false},
    };
    for (const Case& c : cases) {
        TestOptions opts(c.args);
        Program p;
        if (c.code)
            p.function("_main", 16);
        ka::passes::compact_unwind::doPass(*opts, p.img.state);
        const ka::Internal::FinalSection* info = p.section("__TEXT", "__unwind_info");
        EXPECT_EQ(info != nullptr, c.table) << c.args.back() << " code " << c.code;
        if (info != nullptr) {
            // One encoding-0 entry: header, no arrays, one compressed page.
            ASSERT_EQ(info->atoms.size(), 1u);
            EXPECT_GT(info->atoms[0]->size(), 28u);
        }
    }
}

// When no input has unwind information the pass makes only the entries that
// can show in the table; the image is the one the full walk makes.
TEST_F(CompactUnwind, ImageWithoutUnwindInformationIsTheSame) {
    for (const char* arch : {"x86_64", "i386"}) {
        std::vector<uint8_t> images[2];
        for (const bool noted : {true, false}) {
            SCOPED_TRACE(std::string(arch) + (noted ? " noted" : " not noted"));
            const std::string out = dir + "/plain_" + arch + (noted ? "_noted" : "");
            TestOptions opts({"-arch", arch, "-no_encryption", "-o", out});
            Program p;
            p.img.state.someObjectFileHasUnwindInfo = noted;
            p.function("_first_alias", 0);
            p.function("_main", 16);
            p.function("_aligned", 8, {}, 4);
            for (int i = 0; i < 40; ++i)
                p.function("_f" + std::to_string(i), 4 + 4 * (i % 5), {}, i % 3);
            p.function("_last", 12);
            p.function("_last_alias", 0);
            p.link(*opts);
            ASSERT_NE(p.section("__TEXT", "__unwind_info"), nullptr);
            images[noted] = readFile(out);
            ASSERT_FALSE(images[noted].empty());
        }
        EXPECT_TRUE(images[0] == images[1]) << arch;
    }
}

// Said to have no unwind information, a link whose function has some ends, in
// the build that checks the hand-offs, for relocatable output and images alike.
TEST_F(CompactUnwind, WrongUnwindFactEndsTheLink) {
#ifndef KA_CHECK_HANDOFFS
    GTEST_SKIP() << "built without KA_CHECK_HANDOFFS";
#endif
    for (const char* kind : {"-r", "-dylib"}) {
        SCOPED_TRACE(kind);
        EXPECT_EXIT(
            {
                TestOptions opts({"-arch", "x86_64", kind, "-o", dir + "/wrong_fact"});
                opts.snapshotsIn(dir);
                Program p;
                p.function("_main", 16, {{0, kFrameless}});
                p.img.state.someObjectFileHasUnwindInfo = false;
                ka::passes::compact_unwind::doPass(*opts, p.img.state);
            },
            testing::ExitedWithCode(1),
            "Assertion failed: \\(wrong hand-off: someObjectFileHasUnwindInfo is false, but _main has unwind ranges");
    }
}

// Relocatable output: one record per range, each ending where the next
// begins and the last at the function's end, with the personality and LSDA
// as relocations; also under -no_compact_unwind.
TEST_F(CompactUnwind, RelocatableOutputRecords) {
    // The writer names the LSDA by its symbol on x86_64 (the record keeps 0)
    // and by its section on i386 (the record keeps its address).
    struct Arch {
        const char* name;
        uint32_t recordSize;
        bool localLSDA;
        const char* lsdaTarget;
    };
    for (const Arch arch :
         {Arch{"x86_64", 32, false, "_lsda_multi"}, Arch{"i386", 20, true, "(__TEXT,__gcc_except_tab)"}}) {
        for (bool noCompactUnwind : {false, true}) {
            SCOPED_TRACE(std::string(arch.name) + (noCompactUnwind ? " -no_compact_unwind" : ""));
            const std::string out = dir + "/records_" + arch.name + ".o";
            std::vector<std::string> args = {"-arch", arch.name, "-r", "-no_encryption", "-o", out};
            if (noCompactUnwind)
                args.push_back("-no_compact_unwind");
            TestOptions opts(args);
            Program p("__mh_object_header");
            p.function("_plain", 16);
            ImageAtom* multi = p.function("_multi", 0x30, {{0, kFrame}, {0x10, kFrameless | kLSDA}, {0x20, kFrame}});
            p.personality(multi, "___gxx_personality_v0", 0x10);
            p.withLSDA(multi, p.lsda("_lsda_multi"), 0x10);
            p.function("_after", 8, {{0, kFramelessBig}});
            ka::passes::compact_unwind::doPass(*opts, p.img.state);
            const ka::Internal::FinalSection* records = p.section("__KA", "__compact_unwind");
            ASSERT_NE(records, nullptr);
            ASSERT_EQ(records->atoms.size(), 4u);
            for (const ka::Atom* r : records->atoms)
                EXPECT_EQ(r->size(), arch.recordSize);

            ka::tool::OutputFile writer(*opts);
            writer.write(p.img.state);
            const CommandResult fp = runCommand({std::string(KA_BINARY_DIR) + "/frameprint", out}, "2>&1");
            ASSERT_EQ(fp.status, 0) << fp.output;
            const auto symbols = symbolAddresses(out);
            const uint64_t multiAddress = symbols.at("_multi");
            char expected[2048];
            std::snprintf(expected, sizeof(expected),
                          "  start:        0x%08llX   _multi\n"
                          "  end:          0x%08llX   (len=0x00000010)\n"
                          "  unwind info:  0x01000000   rbp frame, no saved registers\n"
                          "  personality:\n"
                          "  lsda:\n",
                          (unsigned long long)multiAddress, (unsigned long long)multiAddress + 0x10);
            std::string first = expected;
            if (std::string(arch.name) == "i386") {
                const size_t at = first.find("rbp");
                first.replace(at, 3, "ebp");
            }
            EXPECT_NE(fp.output.find(first), std::string::npos) << fp.output;
            std::snprintf(expected, sizeof(expected),
                          "  start:        0x%08llX   _multi+0x10\n"
                          "  end:          0x%08llX   (len=0x00000010)\n",
                          (unsigned long long)multiAddress + 0x10, (unsigned long long)multiAddress + 0x20);
            EXPECT_NE(fp.output.find(expected), std::string::npos) << fp.output;
            EXPECT_NE(fp.output.find("  personality:              ___gxx_personality_v0\n"), std::string::npos)
                << fp.output;
            if (arch.localLSDA) {
                std::snprintf(expected, sizeof(expected), "  lsda:         0x%08llX  _lsda_multi\n",
                              (unsigned long long)symbols.at("_lsda_multi"));
                EXPECT_NE(fp.output.find(expected), std::string::npos) << fp.output;
            }
            std::snprintf(expected, sizeof(expected),
                          "  start:        0x%08llX   _multi+0x20\n"
                          "  end:          0x%08llX   (len=0x00000010)\n",
                          (unsigned long long)multiAddress + 0x20, (unsigned long long)multiAddress + 0x30);
            EXPECT_NE(fp.output.find(expected), std::string::npos) << fp.output;
            std::snprintf(expected, sizeof(expected),
                          "  start:        0x%08llX   _after\n"
                          "  end:          0x%08llX   (len=0x00000008)\n",
                          (unsigned long long)symbols.at("_after"), (unsigned long long)symbols.at("_after") + 8);
            EXPECT_NE(fp.output.find(expected), std::string::npos) << fp.output;
            EXPECT_NE(fp.output.find("=> 4 entries"), std::string::npos) << fp.output;

            // The independent reader sees a relocation on every function
            // field and on the second record's personality and LSDA fields.
            const std::string relocs = runCommand({KA_LLVM_OBJDUMP, "--macho", "--reloc", out}).output;
            ASSERT_NE(relocs.find("(__KA,__compact_unwind) 6 entries"), std::string::npos) << relocs;
            const uint32_t second = arch.recordSize;
            const uint32_t pointerSize = arch.recordSize == 32 ? 8 : 4;
            char line[128];
            std::snprintf(line, sizeof(line), "%08x False %s   True   %s False     ___gxx_personality_v0",
                          second + 8 + pointerSize, pointerSize == 8 ? "quad" : "long",
                          pointerSize == 8 ? "UNSIGND" : "VANILLA");
            EXPECT_NE(relocs.find(line), std::string::npos) << line << "\n" << relocs;
            std::snprintf(line, sizeof(line), "%08x ", second + 8 + 2 * pointerSize);
            const size_t lsda = relocs.find(line);
            ASSERT_NE(lsda, std::string::npos) << relocs;
            EXPECT_NE(relocs.substr(lsda, relocs.find('\n', lsda) - lsda).find(arch.lsdaTarget), std::string::npos)
                << relocs;
        }
    }
}

} // namespace
