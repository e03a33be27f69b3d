// Stubs, lazy pointers and helpers in images that the ka program links,
// read back with llvm-objdump: where each stub jumps, what each lazy pointer
// starts at, the ARM one-instruction stub limit, and the failures of the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "LazyBindRecords.h"
#include "Objdump.h"
#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"

using namespace katest;

namespace {

// The program under test, run from the build directory; the helpers and tests below reach it
// through ka().
const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";
// Turns the text description of a dylib into YAML, which yaml2obj then makes into a binary;
// linkManyArmCalls uses it to get dylibs with a chosen number of exports.
const std::string kMkDylib = std::string(KA_BINARY_DIR) + "/tests/mkdylibyaml";

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

// Takes the arguments by value, so putting the program's path in front leaves the caller's list
// unchanged. Standard error is merged into the output, which lets tests look for warnings and
// error texts in CommandResult::output whichever stream they were written to.
CommandResult ka(std::vector<std::string> args) {
    args.insert(args.begin(), kKa);
    return runCommand(args, "2>&1");
}

// Appends the output option last, so one argument list from a case table can be linked to whatever
// path a test picks. Callers must not put -o in args themselves.
CommandResult linkTo(std::vector<std::string> args, const std::string& out) {
    args.insert(args.end(), {"-o", out});
    return ka(args);
}

// What llvm-objdump shows of an image's stubs and pointers.
struct StubView {
    // Indirect-symbol entries: section name -> (address -> symbol name, or the
    // marker LOCAL or ABSOLUTE).
    std::map<std::string, std::map<uint64_t, std::string>> indirect;
    // Section contents: section name -> (start address, bytes).
    std::map<std::string, std::pair<uint64_t, std::vector<uint8_t>>> contents;
    // Disassembly of the stub and helper sections: address -> instruction text.
    std::map<uint64_t, std::string> code;
    // Defined symbols from the symbol table. The pattern that fills this wants a segment,section
    // pair, so undefined and absolute symbols don't get in, and a name that occurs twice keeps its
    // later address.
    std::map<std::string, uint64_t> symbols;
    // Read from the header's magic: MH_MAGIC_64 gives 8 and MH_MAGIC gives 4. Tests pass it to
    // word() and use it to work out how large pointer sections must be.
    unsigned pointerSize = 8;

    // Builds the view from two llvm-objdump runs. The first lists header, indirect symbols, raw
    // contents and symbols in one text; the second disassembles the stub and helper sections that
    // the first one found. Lines that match no pattern are ignored.
    explicit StubView(const std::string& path) {
        // Captures the section name and drops the segment, so the maps are keyed by section name
        // alone.
        static const std::regex indirectHeader(R"(^Indirect symbols for \(__\w+,(\w+)\))");
        // An entry is an address, then an index or a marker, then perhaps a name. "0x2000 12
        // _puts" fills all three groups, while "0x2004 LOCAL" leaves the third empty.
        static const std::regex indirectEntry(R"(^0x([0-9a-f]+)\s+(\d+|ABSOLUTE|LOCAL)\s*(\S*))");
        static const std::regex contentsHeader(R"(^Contents of section \w+,(\w+):)");
        // Dump lines start with exactly one space, then the address, then groups of two to eight
        // hex digits with single spaces between them.
        static const std::regex contentsLine(R"(^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?)+))");
        static const std::regex instruction(R"(^\s*([0-9a-f]+):\s+(.*)$)");
        static const std::regex magic(R"(^\s*MH_MAGIC(_64)?\s)");
        // Address, a space, seven flag characters, a space, then segment,section and name. The
        // leading "__" of the segment keeps out lines marked *UND* or *ABS*.
        static const std::regex defined(R"(^([0-9a-f]{8,16}) .{7} __\w+,\w+ (\S+)$)");
        // A section name of 16 characters runs into the segment name that follows it.
        auto sectionName = [](const std::string& name) { return name.substr(0, 16); };

        // The section named by the latest header. Entry and contents lines don't repeat it, so the
        // lines must be read in order for them to land in the right section.
        std::string sect;
        std::smatch m;
        const std::string listing = objdumpMachO({"--private-header", "--indirect-symbols", "-s", "--syms"}, path);
        for (const std::string& line : lines(listing)) {
            if (std::regex_search(line, m, magic)) {
                pointerSize = m[1].matched ? 8 : 4;
            } else if (std::regex_search(line, m, indirectHeader)) {
                sect = sectionName(m[1]);
            } else if (std::regex_search(line, m, indirectEntry)) {
                // Stores the symbol's name, or the marker when the entry has none, so tests can
                // compare against "LOCAL" and "ABSOLUTE" as if they were names.
                indirect[sect][hexNumber(m[1])] = m[3].length() != 0 ? m[3].str() : m[2].str();
            } else if (std::regex_search(line, m, contentsHeader)) {
                sect = sectionName(m[1]);
                // All ones means that no contents line has been read yet. A section with no bytes
                // keeps this start, and inSection() then answers false for it at whatever address.
                contents[sect].first = ~uint64_t(0);
            } else if (std::regex_search(line, m, contentsLine)) {
                auto& c = contents[sect];
                // The first dump line gives the section's start. Later lines just append their
                // bytes, so the byte at index i belongs to address start + i.
                if (c.first == ~uint64_t(0))
                    c.first = hexNumber(m[1]);
                // Cuts the line at the first double space, where the hex groups end and the text
                // column begins. Otherwise characters of that column that look like hex would be
                // read as contents. On a short last line the padding supplies the double space.
                std::istringstream words(line.substr(m.position(2), line.find("  ", m.position(2)) - m.position(2)));
                std::string word;
                // Splits a group into bytes in the order printed, so "ff25fa0f" adds ff, 25, fa,
                // 0f. word() relies on this being memory order.
                while (words >> word)
                    for (size_t i = 0; i + 1 < word.size(); i += 2)
                        c.second.push_back(uint8_t(hexNumber(word.substr(i, 2))));
            } else if (std::regex_search(line, m, defined)) {
                symbols[m[2]] = hexNumber(m[1]);
            }
        }
        // Symbolic operands stay on in this run, so a call may show its target's name, as in
        // "callq _pick", while pc-relative loads keep the displacement that pointerOfStub() reads.
        std::vector<std::string> options = {"-d", "--no-show-raw-insn"};
        // Asks only for sections present in the contents read above, so this has to follow the
        // first run. The kernel extension's "__stub" section is not in the list; that test
        // disassembles it for itself.
        for (const char* s : {"__stubs", "__symbol_stub", "__symbol_stub4", "__picsymbolstub4", "__symbolstub1",
                              "__stub_helper"})
            if (contents.count(s) != 0)
                options.push_back(std::string("--section=__TEXT,") + s);
        // Keys are instruction start addresses in ascending order. Looking up an address in the
        // middle of an instruction finds nothing, and stepping an iterator walks the code in
        // order, which the tests use to reach the next instruction.
        for (const std::string& line : lines(objdumpMachO(options, path)))
            if (std::regex_search(line, m, instruction))
                code[hexNumber(m[1])] = m[2];
    }

    // Reads `size` bytes as a little-endian number: 00 20 00 00 gives 0x2000. An unknown section
    // or an address outside it throws from at(), which fails the test; an address below the start
    // wraps to a huge index and throws as well.
    uint64_t word(const std::string& sect, uint64_t address, unsigned size) const {
        const auto& c = contents.at(sect);
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value |= uint64_t(c.second.at(size_t(address - c.first + i))) << (8 * i);
        return value;
    }
    // The end is exclusive, and a section the image lacks counts as not containing the address, so
    // callers need no separate check that it exists.
    bool inSection(const std::string& sect, uint64_t address) const {
        auto pos = contents.find(sect);
        return pos != contents.end() && address >= pos->second.first &&
               address < pos->second.first + pos->second.second.size();
    }
    // The address of the pointer the stub at `stub` in `sect` jumps through.
    uint64_t pointerOfStub(const std::string& sect, uint64_t stub) const {
        // Only the stub's first instruction is examined, and it tells the one-instruction forms
        // apart by its text. The longer ARM forms are recognised by section name and read their
        // data word from the contents.
        const std::string& insn = code.at(stub);
        std::smatch m;
        // The displacement counts from the end of the jump, which is 6 bytes long. A stub at
        // 0x1000 with displacement 4090 jumps through 0x1000 + 6 + 4090 = 0x2000.
        if (std::regex_search(insn, m, std::regex(R"(jmpq\s+\*(-?\d+)\(%rip\))")))
            return stub + 6 + std::stoll(m[1]);
        // The i386 jump carries the pointer's absolute address, so the stub's own address plays no
        // part.
        if (std::regex_search(insn, m, std::regex(R"(jmpl\s+\*(\d+))")))
            return std::stoull(m[1]);
        // In ARM state pc reads as the instruction's address plus 8. A stub at 0x1000 with offset
        // 4088 loads from 0x1000 + 8 + 4088 = 0x2000.
        if (std::regex_search(insn, m, std::regex(R"(ldr\s+pc, \[pc, #(-?\d+)\])")))
            return stub + 8 + std::stoll(m[1]);
        // The add is the second instruction, at stub + 4, so pc reads as stub + 12 there, which is
        // also where the offset word sits. With an offset of 0xff4, a stub at 0x1000 uses the
        // pointer at 0x2000. The word is read unsigned, so the pointer is taken to lie above the
        // stub.
        if (sect == "__picsymbolstub4") // ldr ip, [pc, #4]; add ip, pc, ip; ldr pc, [ip]; offset
            return stub + 12 + word(sect, stub + 12, 4);
        // Two instructions of 4 bytes come first, so the pointer's absolute address is the word at
        // stub + 8.
        if (sect == "__symbol_stub4") // ldr ip, [pc, #0]; ldr pc, [ip]; address
            return word(sect, stub + 8, 4);
        // Reports the failure without stopping the test; the 0 returned next then also fails the
        // caller's comparison with the real pointer address.
        ADD_FAILURE() << "unknown stub at " << std::hex << stub << ": " << insn;
        return 0;
    }
};

// One link and the section names its output must use. `args` leaves out the output path, and
// `what` labels the failure messages.
struct ShapeCase {
    const char* what;
    std::vector<std::string> args;
    const char* stubSection;
    const char* lazySection;
    // Says what a lazy pointer must hold at load: the address of a helper that passes a lazy-bind
    // offset, of a helper that passes the pointer's own address, or of vorn_stub_binding_helper
    // itself with no helper in between.
    enum Helper { compressedHelper, classicHelper, bindingHelper } helper;
};

// Every stub reaches the lazy pointer of its own symbol; every lazy pointer
// starts at its helper (at the weak definition of the image for
// _overridable, at the binding helper itself for classic ARM), and every
// helper leads on to the lazy binder, a compressed one with the offset of the
// lazy-bind record of its own pointer; non-lazy pointer slots have the pointer size.
TEST(StubsLink, StubShapes) {
    const std::vector<std::string> x64 = {input("stubs_calls_x86_64.o"), input("dylib_stubs_basal_x86_64")};
    const std::vector<std::string> x86 = {input("stubs_calls_i386.o"), input("dylib_stubs_basal_i386"),
                                          "-read_only_relocs", "suppress"};
    const std::vector<std::string> arm = {input("stubs_calls_armv7.o"), input("dylib_stubs_basal_armv7")};
    // Appends to a copy, so the base list of an architecture can start several rows.
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // For one architecture, the target version and the kind of output choose the form. Version
    // 10.8 or 6.0 gives compressed helpers; 10.5 or 3.0 gives the classic ones, and those rows add
    // an object for vorn_stub_binding_helper, without which such a link stops. On armv7 a dylib
    // installed under /usr/lib gets position-independent stubs even with so few calls.
    const ShapeCase cases[] = {
        {"x86_64", with(x64, {"-arch", "x86_64", "-tarnos_version_min", "10.8"}), "__stubs", "__la_symbol_ptr",
         ShapeCase::compressedHelper},
        {"x86_64 classic",
         with(x64, {"-arch", "x86_64", "-tarnos_version_min", "10.5", "-e", "_main",
                    input("stubs_binding_helper_x86_64.o")}),
         "__stubs", "__la_symbol_ptr", ShapeCase::classicHelper},
        {"i386", with(x86, {"-arch", "i386", "-tarnos_version_min", "10.8", "-no_pie"}), "__symbol_stub",
         "__la_symbol_ptr", ShapeCase::compressedHelper},
        {"i386 classic",
         with(x86, {"-arch", "i386", "-tarnos_version_min", "10.5", "-e", "_main",
                    input("stubs_binding_helper_i386.o")}),
         "__symbol_stub", "__la_symbol_ptr", ShapeCase::classicHelper},
        {"armv7", with(arm, {"-arch", "armv7", "-pell_version_min", "6.0"}), "__symbolstub1", "__lazy_symbol",
         ShapeCase::compressedHelper},
        {"armv7 shared-region dylib",
         with(arm, {"-arch", "armv7", "-pell_version_min", "6.0", "-dylib", "-install_name",
                    "/usr/lib/libcalls.dylib"}),
         "__picsymbolstub4", "__la_symbol_ptr", ShapeCase::compressedHelper},
        {"armv7 classic",
         with(arm, {"-arch", "armv7", "-pell_version_min", "3.0", "-e", "_main",
                    input("stubs_binding_helper_armv7.o")}),
         "__symbol_stub4", "__la_symbol_ptr", ShapeCase::bindingHelper},
        {"armv7 classic dylib",
         with(arm, {"-arch", "armv7", "-pell_version_min", "3.0", "-dylib", input("stubs_binding_helper_armv7.o")}),
         "__picsymbolstub4", "__la_symbol_ptr", ShapeCase::bindingHelper},
    };
    TempDir dir;
    // The rows write to the same path, so both the view and the lazy-bind records must be read
    // before the next row replaces the image.
    for (const ShapeCase& c : cases) {
        const std::string out = dir / "image";
        const CommandResult r = linkTo(c.args, out);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.output;
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << c.what << ": " << r.output;
        const StubView v(out);

        // at() throws when the image has no section of the expected name, so a wrong stub form
        // ends the test here.
        const auto& stubs = v.indirect.at(c.stubSection);
        const auto& pointers = v.indirect.at(c.lazySection);
        // Grouped by the file they lead to, then by name.
        std::vector<std::string> names;
        for (const auto& s : stubs)
            names.push_back(s.second);
        // This has to come before the sort. The map yields stubs by address, so front() is the
        // stub placed first; after sorting it would be _free.
        EXPECT_EQ(names.front(), "_overridable") << c.what;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"_free", "_malloc", "_maybe", "_overridable", "_puts"}))
            << c.what;
        // The listing turned round, from symbol to pointer address. That works because a symbol
        // has one lazy pointer here; with two, the later address would win.
        std::map<std::string, uint64_t> pointerOf;
        for (const auto& p : pointers)
            pointerOf[p.second] = p.first;
        // Compares the address decoded from the stub's instructions with the one the
        // indirect-symbol table gives for the same symbol, two independent sources for one fact.
        for (const auto& s : stubs)
            EXPECT_EQ(v.pointerOfStub(c.stubSection, s.first), pointerOf.at(s.second)) << c.what << " " << s.second;

        // The start of the helper section is where the compressed helpers' shared trampoline
        // stands. Images without the section get 0, which is not used, because their lazy pointers
        // are settled by the binding-helper branch.
        const uint64_t helperStart = v.contents.count("__stub_helper") ? v.contents.at("__stub_helper").first : 0;
        // Keyed by the address a record binds, so a lazy pointer finds its own record however the
        // records are ordered. Stays empty for the classic forms.
        std::map<uint64_t, LazyBindRecord> recordOf;
        if (c.helper == ShapeCase::compressedHelper)
            for (const LazyBindRecord& record : lazyBindRecords(out))
                recordOf[record.address] = record;
        for (const auto& p : pointers) {
            const std::string& name = p.second;
            // The value in the file, before a loader has changed it, which is where the first call
            // through the stub goes.
            const uint64_t value = v.word(c.lazySection, p.first, v.pointerSize);
            const std::string what = std::string(c.what) + " " + name;
            if (name == "_overridable" && c.helper == ShapeCase::compressedHelper) {
                // Bit 0 of an ARM code pointer marks Thumb code, while the symbol table gives the
                // even address: 0x2001 in the pointer matches a symbol at 0x2000.
                EXPECT_EQ(value & ~uint64_t(1), v.symbols.at("_overridable")) << what;
                // This pointer leads straight to the image's own definition, so there is no helper
                // to follow. In the classic rows _overridable doesn't take this branch and is
                // checked like the others.
                continue;
            }
            if (c.helper == ShapeCase::bindingHelper) {
                EXPECT_EQ(value, v.symbols.at("vorn_stub_binding_helper")) << what;
                continue;
            }
            // Stops here when the pointer leads elsewhere, since the checks below read
            // instructions and data at this address.
            ASSERT_TRUE(v.inSection("__stub_helper", value)) << what;
            // Left empty if no instruction starts at the address. No pattern matches an empty
            // text, so that case ends in a failure rather than an exception.
            const std::string first = v.code.count(value) ? v.code.at(value) : "";
            std::smatch m;
            if (c.helper == ShapeCase::classicHelper) {
                // The helper hands its lazy pointer's address to the binding helper.
                if (std::regex_search(first, m, std::regex(R"(leaq\s+(\d+)\(%rip\), %r11)"))) {
                    // The leaq is 7 bytes long and its displacement counts from its end: a helper
                    // at 0x1000 with displacement 4089 names 0x1000 + 7 + 4089 = 0x2000.
                    EXPECT_EQ(value + 7 + std::stoull(m[1]), p.first) << what;
                } else if (std::regex_search(first, m, std::regex(R"(pushl\s+\$(\d+))"))) {
                    // On i386 the helper pushes the pointer's absolute address, so no arithmetic
                    // is needed.
                    EXPECT_EQ(std::stoull(m[1]), p.first) << what;
                } else {
                    ADD_FAILURE() << what << ": " << first;
                }
                continue;
            }
            // The compressed helper pushes the offset of its own lazy-bind
            // record and jumps to the trampoline.
            ASSERT_NE(value, helperStart) << what;
            // The first instruction after the push or load, found by address, which works for x86
            // lengths and fixed ARM ones alike. It must be the jump to the trampoline.
            auto next = v.code.upper_bound(value);
            ASSERT_NE(next, v.code.end()) << what;
            // On x86 the offset is the immediate of the push. On ARM "ldr r12, [pc]" reads the
            // word at value + 8, just past the load and the branch. For other text it becomes all
            // ones, which fails the comparison below.
            uint64_t pushed;
            if (std::regex_search(first, m, std::regex(R"(push[lq]\s+\$(\d+))")))
                pushed = std::stoull(m[1]);
            else if (std::regex_search(first, std::regex(R"(ldr\s+r12, \[pc\]$)")))
                pushed = v.word("__stub_helper", value + 8, 4);
            else
                pushed = ~uint64_t(0);
            // Must hold before the at() calls below, which would throw for a pointer that has no
            // record.
            ASSERT_EQ(recordOf.count(p.first), 1u) << what;
            EXPECT_EQ(pushed, recordOf.at(p.first).offset) << what << ": " << first;
            // An offset can be right while the record names another function, so the record's
            // symbol is compared too.
            EXPECT_EQ(recordOf.at(p.first).symbol, name) << what;
            // The x86 jump prints its target in hex, perhaps with leading zeros, so a section
            // start of 0x1f80 is looked for as "0x0*1f80". The ARM branch is printed with the
            // symbolic text " stub helpers" instead of an address.
            EXPECT_TRUE(std::regex_search(next->second, std::regex(R"(jmp\s+0x0*)" + ([&] {
                                                                       std::ostringstream s;
                                                                       s << std::hex << helperStart;
                                                                       return s.str();
                                                                   })() + R"(|b\s+" stub helpers")")))
                << what << ": " << next->second;
        }

        // Non-lazy pointer slots hold one pointer each.
        for (const auto& section : v.indirect) {
            if (section.first != "__nl_symbol_ptr" && section.first != "__got")
                continue;
            // Entry count times pointer size must equal the byte size: three entries in a 32-bit
            // image need exactly 12 bytes, so padding or 8-byte slots would fail.
            EXPECT_EQ(v.contents.at(section.first).second.size(), section.second.size() * v.pointerSize)
                << c.what << " " << section.first;
        }
    }
}

// i386 non-lazy pointers, the object's own and the lazy binder's, share one
// section of 4-byte slots, one per indirect-symbol entry; no 8-byte __got.
TEST(StubsLink, ThirtyTwoBitNonLazyPointerSlots) {
    TempDir dir;
    const std::string out = dir / "image";
    const CommandResult r = ka({"-arch", "i386", "-tarnos_version_min", "10.8", input("stubs_pic_i386.o"),
                                input("dylib_stubs_basal_i386"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const StubView v(out);
    EXPECT_EQ(v.pointerSize, 4u);
    EXPECT_EQ(v.indirect.count("__got"), 0u);
    EXPECT_EQ(v.contents.count("__got"), 0u);
    const auto& slots = v.indirect.at("__nl_symbol_ptr");
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(v.contents.at("__nl_symbol_ptr").second.size(), 12u);
    const uint64_t start = v.contents.at("__nl_symbol_ptr").first;
    std::vector<std::string> names;
    for (const auto& s : slots) {
        // names.size() is read before the push, so it is the index of the current slot: the three
        // must lie at start, start + 4 and start + 8, with no gaps.
        EXPECT_EQ(s.first, start + 4 * names.size());
        names.push_back(s.second);
    }
    // The order matters, since the last check expects _shared_data in the third slot.
    EXPECT_EQ(names, (std::vector<std::string>{"vorn_stub_binder", "ABSOLUTE", "_shared_data"}));
    // The code reads the data pointer's own slot.
    std::smatch m;
    // A separate run over the code, because StubView disassembles only stub and helper sections.
    const std::string text = objdumpMachO({"-d", "--no-show-raw-insn"}, out);
    // The pattern spans two neighbouring instructions: popl puts the return address of the call
    // before it into %eax, and movl then loads relative to that.
    const std::regex picLoad(R"(([0-9a-f]+):\s+popl\s+%eax\n\s*[0-9a-f]+:\s+movl\s+(\d+)\(%eax\))");
    ASSERT_TRUE(std::regex_search(text, m, picLoad));
    // The return address is that of the popl itself, so the slot is that address plus the
    // displacement. A popl at 0x1f00 with displacement 264 reads 0x2008, the third slot of a
    // section starting at 0x2000.
    EXPECT_EQ(hexNumber(m[1]) + std::stoull(m[2]), start + 8);
}

// Kernel extensions with stubs: a jump through a non-lazy pointer (x86_64),
// or a named 16-byte Thumb stub that loads its pointer (ARM); the loader
// fills the pointer from an external relocation.
TEST(StubsLink, KernelExtensionStubs) {
    // A null stubName means the stub is checked by its jump alone; otherwise a symbol of that name
    // must mark the stub. The same field later picks the section the pointer must be in.
    struct Case {
        std::vector<std::string> args;
        const char* stubSection;
        const char* stubName;
    };
    const Case cases[] = {
        {{"-arch", "x86_64", "-kext", "-kexts_use_stubs", "-tarnos_version_min", "10.8", input("stubs_strong_ref.o")},
         "__stubs", nullptr},
        {{"-arch", "armv7", "-kext", "-pell_version_min", "6.0", input("stubs_strong_ref_armv7.o")}, "__stub",
         "_maybe.stub"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string out = dir / "kext";
        const CommandResult r = linkTo(c.args, out);
        ASSERT_EQ(r.status, 0) << r.output;
        const StubView v(out);
        // args[1] is the architecture, because both rows begin with -arch.
        const std::string what = c.args[1];
        uint64_t pointer = 0;
        std::smatch m;
        const std::string text = objdumpMachO({"-d", "--no-show-raw-insn", "--section=__TEXT," + std::string(c.stubSection)},
                                         out);
        if (c.stubName == nullptr) {
            ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(([0-9a-f]+):\s+jmpq\s+\*(\d+)\(%rip\))"))) << text;
            // The jump is 6 bytes long and its displacement counts from the end, so the pointer is
            // the jump's address plus 6 plus the displacement.
            pointer = hexNumber(m[1]) + 6 + std::stoull(m[2]);
        } else {
            ASSERT_EQ(v.symbols.count(c.stubName), 1u) << what;
            // movw loads the low 16 bits of the distance and movt the high 16, then pc is added
            // and the pointer loaded. The instructions must follow one another line by line.
            const std::regex thumb(R"(movw\s+r12, #(\d+)\n.*movt\s+r12, #(\d+)\n.*add\s+r12, pc\n)"
                                   R"(.*ldr\.w\s+r12, \[r12\])");
            ASSERT_TRUE(std::regex_search(text, m, thumb)) << text;
            // The add stands at stub + 8, after two 4-byte moves, and in Thumb state pc reads 4
            // further on, hence 12. With halves 0 and 4084, a stub at 0x1000 reaches 0x1000 + 12 +
            // 4084 = 0x2000.
            pointer = v.symbols.at(c.stubName) + 12 + (std::stoull(m[2]) << 16 | std::stoull(m[1]));
        }
        // The ARM pointer belongs in __nl_symbol_ptr and the x86_64 one in __got.
        ASSERT_TRUE(v.inSection(std::string(c.stubName ? "__nl_symbol_ptr" : "__got"), pointer)) << what;
        const std::string relocs = objdumpMachO({"-r"}, out);
        std::ostringstream expected;
        // The relocation listing prints the address as at least eight hex digits, so the number is
        // padded to match. The columns that follow must say not pc-relative, 4 or 8 bytes wide,
        // external, not scattered, and name _maybe.
        expected << std::hex << std::setw(8) << std::setfill('0') << pointer
                 << R"( False (?:quad|long)\s+True\s+\w+\s+False\s+_maybe)";
        EXPECT_TRUE(std::regex_search(relocs, std::regex(expected.str()))) << what << "\n" << relocs;
    }
}

// A generated object calling `count` functions of a generated dylib, linked for armv7.
std::string linkManyArmCalls(const TempDir& dir, unsigned count) {
    std::ofstream s(dir / "calls.s");
    std::ofstream d(dir / "many.desc");
    s << "\t.section __TEXT,__text,regular,pure_instructions\n\t.globl _main\n\t.align 2\n_main:\n";
    // The dylib must also export vorn_stub_binder, because a link that needs lazy binding stops
    // without it.
    d << "arch armv7\nid /usr/lib/libmany.dylib\nexport vorn_stub_binder addr=0x1000\n";
    for (unsigned i = 0; i < count; ++i) {
        // One call to each name, so the link needs exactly `count` stubs.
        s << "\tbl _f" << i << "\n";
        // Export i gets address 0x2000 + 4 * i, so _f3 is at 0x200c. The stream must return to
        // decimal, or the next names would be written in hex and _f10 would become _fa, which no
        // call refers to.
        d << "export _f" << i << " addr=0x" << std::hex << (0x2000 + 4 * i) << std::dec << "\n";
    }
    s << "\tbx lr\n.subsections_via_symbols\n";
    // Both files must be closed before the tools below run, so that the buffered text is on disk
    // when they read it.
    s.close();
    d.close();
    // The checks in this function are EXPECT ones because an ASSERT returns without a value, which
    // a function returning a string doesn't allow. A failed step therefore goes on to the next.
    EXPECT_EQ(runCommand({KA_LLVM_MC, "-triple=armv7-none-macho", "-filetype=obj", dir / "calls.s", "-o",
                          dir / "calls.o"})
                  .status,
              0);
    EXPECT_EQ(runCommand({kMkDylib, dir / "many.desc", dir / "many.yaml"}).status, 0);
    EXPECT_EQ(runCommand({KA_YAML2OBJ, dir / "many.yaml", "-o", dir / "libmany.dylib"}).status, 0);
    // The count is part of the name, so the images for different counts stay side by side, while
    // the intermediate files are overwritten by each call.
    const std::string out = dir / ("many" + std::to_string(count));
    const CommandResult r =
        ka({"-arch", "armv7", "-pell_version_min", "6.0", dir / "calls.o", dir / "libmany.dylib", "-o", out});
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
}

// 899 stubbed targets get one-instruction stubs that each reach their own
// lazy pointer at the start of __DATA; 900 get position-independent stubs.
TEST(StubsLink, ArmCloseStubLimit) {
    TempDir dir;
    // The two counts stand on either side of the limit, so a shift of one in either direction
    // fails one of them. The short form's load has a 12-bit offset, which reaches at most 4095
    // bytes from pc.
    for (unsigned count : {899u, 900u}) {
        const StubView v(linkManyArmCalls(dir, count));
        const char* stubSection = count == 899 ? "__symbolstub1" : "__picsymbolstub4";
        const char* lazySection = count == 899 ? "__lazy_symbol" : "__la_symbol_ptr";
        ASSERT_EQ(v.indirect.count(stubSection), 1u) << count;
        // The other form must be absent altogether, so an image that mixes both kinds of stub
        // fails.
        EXPECT_EQ(v.indirect.count(count == 899 ? "__picsymbolstub4" : "__symbolstub1"), 0u) << count;
        const auto& stubs = v.indirect.at(stubSection);
        ASSERT_EQ(stubs.size(), count);
        std::map<std::string, uint64_t> pointerOf;
        for (const auto& p : v.indirect.at(lazySection))
            pointerOf[p.second] = p.first;
        for (const auto& s : stubs) {
            // ASSERT stops at the first wrong stub, where an EXPECT could report hundreds of them.
            ASSERT_EQ(v.pointerOfStub(stubSection, s.first), pointerOf.at(s.second)) << count << " " << s.second;
            if (count == 899) {
                // The pointer address alone doesn't prove the short form, so the instruction
                // itself is checked to load pc directly.
                EXPECT_TRUE(std::regex_search(v.code.at(s.first), std::regex(R"(ldr\s+pc, \[pc, #)")));
            }
        }
    }
}

// The pass's failures that real inputs reach.
TEST(StubsLink, FailureTexts) {
    // `text` leaves out the "ka: " prefix, which the check adds. It is looked for as a part of the
    // output, so other lines around it don't matter.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // The resolver rows cover an executable, a bundle and a static image, where resolvers are
    // refused outright, and then dylibs whose target version is too old. The remaining rows cover
    // weak references, absent binder symbols and static images that refer to _maybe.
    const Case cases[] = {
        {{"-arch", "x86_64", "-tarnos_version_min", "10.8", input("stubs_resolver.o"),
          input("dylib_stubs_basal_x86_64")},
         "resolver function '_pick' not supported in type of output"},
        {{"-arch", "x86_64", "-bundle", "-tarnos_version_min", "10.8", input("stubs_resolver.o"),
          input("dylib_stubs_basal_x86_64")},
         "resolver function '_pick' not supported in type of output"},
        {{"-arch", "x86_64", "-static", "-e", "_main", input("stubs_resolver.o")},
         "resolver function '_pick' not supported in type of output"},
        {{"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.5", input("stubs_resolver.o")},
         "resolver functions (_pick) can only be used when targeting Tarn OS 10.6 or later"},
        {{"-arch", "armv7", "-dylib", "-pell_version_min", "3.0", input("stubs_resolver_armv7.o")},
         "resolver functions (_pick) can only be used when targeting Pell 4.2 or later"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.8", "-weak_reference_mismatches", "error",
          input("stubs_weak_ref.o"), input("stubs_strong_ref.o"), input("dylib_stubs_basal_x86_64")},
         "mismatching weak references for symbol: _maybe"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.5", "-e", "_main", input("stubs_calls_x86_64.o"),
          input("dylib_stubs_basal_x86_64")},
         "symbol vorn_stub_binding_helper not found, normally in crt1.o/dylib1.o/bundle1.o"},
        {{"-arch", "x86_64", "-tarnos_version_min", "10.8", input("stubs_strong_ref.o"),
          input("dylib_stubs_nobinder_x86_64")},
         "symbol vorn_stub_binder not found (normally in libBasal.dylib).  Needed to perform lazy binding to "
         "function _maybe"},
        // A static image loads no dylibs, so a call into one cannot be made
        // (on ARM it used to become a branch to address 0, with status 0).
        {{"-arch", "x86_64", "-static", "-e", "_main", input("stubs_strong_ref.o"), input("dylib_stubs_basal_x86_64")},
         "_main from " + input("stubs_strong_ref.o") +
             " refers to _maybe, which only a dylib defines, and a static image loads no dylibs"},
        {{"-arch", "armv7", "-static", "-e", "_main", input("stubs_strong_ref_armv7.o"),
          input("dylib_stubs_basal_armv7")},
         "_main from " + input("stubs_strong_ref_armv7.o") +
             " refers to _maybe, which only a dylib defines, and a static image loads no dylibs"},
        // With no dylib, the name is simply undefined: the option that let it
        // through is named.
        {{"-arch", "x86_64", "-static", "-e", "_main", "-undefined", "dynamic_lookup", input("stubs_strong_ref.o")},
         "_main from " + input("stubs_strong_ref.o") +
             " refers to _maybe, which is undefined, and -undefined dynamic_lookup cannot serve a static image"},
        {{"-arch", "x86_64", "-static", "-e", "_main", "-U", "_maybe", input("stubs_strong_ref.o")},
         "_main from " + input("stubs_strong_ref.o") +
             " refers to _maybe, which is undefined, and -U cannot serve a static image"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const CommandResult r = linkTo(c.args, dir / "out");
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.output.find(std::string("ka: ") + c.text), std::string::npos) << r.output;
        // A failed link must leave no output behind. The rows share one path and none should
        // create it, so a file left by one row would make the later ones fail too.
        EXPECT_FALSE(std::ifstream(dir / "out").good()) << c.text;
    }
}

// A dylib's resolver function gets a stub though nothing calls it; its lazy
// pointer starts at a helper that saves the argument registers, calls the
// resolver, stores its answer into the lazy pointer and jumps there.
TEST(StubsLink, DylibResolverFunction) {
    struct Case {
        const char* arch;
        const char* object;
        const char* version;
        const char* stubSection;
        const char* lazySection;
        std::vector<const char*> helper; // patterns of the helper's instructions, in order
    };
    // Pops mirror the pushes in reverse, since the stack gives values back last in, first out. On
    // ARM the list also saves lr, which bl overwrites, and the answer moves from r0 to r12 before
    // r0 is restored. A capture group marks the store whose target is checked; the ARM patterns
    // have none.
    const Case cases[] = {
        {"x86_64", "stubs_resolver.o", "-tarnos_version_min", "__stubs", "__la_symbol_ptr",
         {R"(pushq\s+%rax)", R"(pushq\s+%rdi)", R"(pushq\s+%rsi)", R"(pushq\s+%rdx)", R"(pushq\s+%rcx)",
          R"(pushq\s+%r8)", R"(pushq\s+%r9)", R"(callq\s+_pick)", R"(movq\s+%rax, (\d+)\(%rip\))",
          R"(popq\s+%r9)", R"(popq\s+%r8)", R"(popq\s+%rcx)", R"(popq\s+%rdx)", R"(popq\s+%rsi)",
          R"(popq\s+%rdi)", R"(popq\s+%rax)", R"(jmpq\s+\*\d+\(%rip\))"}},
        {"i386", "stubs_resolver_i386.o", "-tarnos_version_min", "__symbol_stub", "__la_symbol_ptr",
         {R"(pushl\s+%eax)", R"(pushl\s+%ecx)", R"(pushl\s+%edx)", R"(calll\s+_pick)",
          R"(movl\s+%eax, (\d+))", R"(popl\s+%edx)", R"(popl\s+%ecx)", R"(popl\s+%eax)", R"(jmpl\s+\*\d+)"}},
        {"armv7", "stubs_resolver_armv7.o", "-pell_version_min", "__symbolstub1", "__lazy_symbol",
         {R"(push\s+\{r0, r1, r2, r3, lr\})", R"(bl\s+_pick)", R"(ldr\s+r12, \[pc, #16\])", R"(add\s+r12, pc, r12)",
          R"(str\s+r0, \[r12\])", R"(mov\s+r12, r0)", R"(pop\s+\{r0, r1, r2, r3, lr\})", R"(bx\s+r12)"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string out = dir / "libpick.dylib";
        const char* version = std::string(c.arch) == "armv7" ? "6.0" : "10.8";
        const CommandResult r = ka({"-arch", c.arch, "-dylib", c.version, version, input(c.object),
                                    input(std::string("dylib_stubs_basal_") + c.arch), "-o", out});
        ASSERT_EQ(r.status, 0) << r.output;
        const StubView v(out);
        // A single stub, although nothing in the object calls the resolver: it exists for those
        // who use the dylib.
        ASSERT_EQ(v.indirect.at(c.stubSection).size(), 1u) << c.arch;
        const auto& stub = *v.indirect.at(c.stubSection).begin();
        EXPECT_EQ(stub.second, "_pick") << c.arch;
        // From here the test follows the path of a call: stub to lazy pointer, the pointer's first
        // value to the helper, then the helper's instructions one by one.
        const uint64_t pointer = v.pointerOfStub(c.stubSection, stub.first);
        EXPECT_EQ(v.indirect.at(c.lazySection).at(pointer), "_pick") << c.arch;
        const uint64_t helper = v.word(c.lazySection, pointer, v.pointerSize);
        ASSERT_TRUE(v.inSection("__stub_helper", helper)) << c.arch;
        // The iterator moves one instruction per pattern, so the patterns must match consecutive
        // instructions from the helper's start, with nothing in between.
        auto it = v.code.find(helper);
        for (const char* pattern : c.helper) {
            ASSERT_NE(it, v.code.end()) << c.arch << " " << pattern;
            std::smatch m;
            EXPECT_TRUE(std::regex_search(it->second, m, std::regex(pattern))) << c.arch << ": " << it->second;
            // The resolver's answer goes into the lazy pointer.
            if (m.size() > 1 && m[1].matched) {
                // The x86_64 store is relative to the next instruction, whose address the map
                // supplies: next at 0x1010 with displacement 4080 gives 0x2000. On i386 the
                // operand is the absolute address.
                const uint64_t store = std::string(c.arch) == "x86_64" ? std::next(it)->first + std::stoull(m[1])
                                                                       : std::stoull(m[1]);
                EXPECT_EQ(store, pointer) << c.arch;
            }
            ++it;
        }
    }
}

// An LC_MAIN entry point defined in a dylib is entered through its stub.
TEST(StubsLink, EntryPointInADylib) {
    TempDir dir;
    const std::string out = dir / "image";
    const CommandResult r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.8", input("stubs_weak_ref.o"),
                                input("dylib_stubs_mainlib_x86_64"), input("dylib_stubs_basal_x86_64"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const StubView v(out);
    // Zero stands for not found, and is ruled out before the address is used.
    uint64_t stub = 0;
    for (const auto& s : v.indirect.at("__stubs"))
        if (s.second == "_main")
            stub = s.first;
    ASSERT_NE(stub, 0u);
    std::smatch m;
    const std::string headers = objdumpMachO({"--private-headers"}, out);
    ASSERT_TRUE(std::regex_search(headers, m, std::regex(R"(cmd LC_MAIN\n\s+cmdsize \d+\n\s+entryoff (\d+))")));
    // entryoff counts from the start of the file, where __TEXT begins, while the stub's address
    // includes the load address 0x100000000. A stub at 0x100000f80 must give an entryoff of 0xf80,
    // printed as 3968.
    EXPECT_EQ(std::stoull(m[1]), stub - 0x100000000ULL);
}

// A C++ inline function kept out of line is a global weak definition that the
// link may hide, and does: nothing outside the image can override it, so its
// callers reach it directly, with no stub, lazy pointer, indirect-symbol entry
// or binding by its name, whether -x strips its symbol or not (with -x the
// stub's entry used to name a symbol the table no longer held). Named in an
// export list it stays exported and overridable, through a stub.
TEST(StubsLink, HiddenWeakDefinitionsAreCalledDirectly) {
    const std::string twice = "__Z5twicei";
    // `file` is the output's name as well as its label. The loop adds "_x" to it for links with
    // -x, so both variants of a row stay on disk.
    struct Case {
        const char* file; // programs load libhw_<arch>
        const char* arch;
        const char* version;
        bool dylib;
        std::vector<std::string> extra;
        bool exported = false;
    };
    // Libraries must come before the programs: a main_ row links and runs the libhw_ file of its
    // architecture that an earlier row made in the same directory.
    const Case cases[] = {
        {"libhw_x86_64", "x86_64", "10.8", true, {}},
        {"libhw_i386", "i386", "10.8", true, {}},
        {"libhw_armv7", "armv7", "6.0", true, {}},
        {"libhw_classic", "x86_64", "10.5", true, {input("stubs_binding_helper_x86_64.o")}},
        {"libhw_exported", "x86_64", "10.8", true,
         {"-exported_symbol", twice, "-exported_symbol", "_lib_value"}, true},
        {"main_x86_64", "x86_64", "10.8", false, {}},
        // Above the lowest address the host lets a process map, for the run.
        {"main_i386", "i386", "10.8", false, {"-no_pie", "-pagezero_size", "0x100000"}},
        {"main_armv7", "armv7", "6.0", false, {}},
    };
    TempDir dir;
    // Collects programs that can't be run on this host. Their images are still checked in full,
    // and the skip is raised after the last row.
    std::vector<std::string> notRun;
    for (const Case& c : cases) {
        const std::string arch = c.arch;
        // The call to twice, the first call of the caller's code, reaches the
        // same address with and without -x: only the symbol table differs.
        uint64_t twiceAddress = 0;
        // The link without -x has to come first: it records the address of twice, which the
        // stripped image can no longer give by name.
        for (const bool strip : {false, true}) {
            const std::string x = strip ? "_x" : "";
            const std::string what = c.file + x;
            const std::string out = dir / what;
            // Takes the library built with the same -x setting, so a stripped program is tried
            // with a stripped library.
            const std::string lib = dir / ("libhw_" + arch + x);
            std::vector<std::string> args = {"-arch", c.arch,
                                             arch == "armv7" ? "-pell_version_min" : "-tarnos_version_min", c.version,
                                             "-L" + input("basal/" + arch), "-lBasal", "-Z"};
            if (c.dylib)
                args.insert(args.end(), {"-dylib", "-install_name", "/opt/hw/libhw.dylib"});
            else
                args.push_back(lib);
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back(input("stubs_hidden_weak_" + std::string(c.dylib ? "lib_" : "main_") + arch + ".o"));
            if (strip)
                args.push_back("-x");
            const CommandResult r = linkTo(args, out);
            ASSERT_EQ(r.status, 0) << what << ": " << r.output;
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << what << ": " << r.output;

            std::smatch m;
            const std::string nm = runCommand({KA_LLVM_NM, "-m", out}, "2>&1").output;
            // An exported symbol survives -x, so that row looks for the name in both passes. The
            // other rows find it as non-external without -x, and with -x must not find it at all.
            if (!strip || c.exported) {
                // Hidden by the link, or exported by the list.
                const std::string kind = c.exported ? "weak external " : "non-external .*";
                ASSERT_TRUE(std::regex_search(nm, m, std::regex(R"((?:^|\n)([0-9a-f]+) \(__TEXT,__text\) )" + kind +
                                                                 twice + "\n")))
                    << what << "\n" << nm;
                if (twiceAddress == 0)
                    twiceAddress = hexNumber(m[1]);
                // Trivially true for the pass that has just set the address. For the exported
                // row's stripped link it checks that -x moved no code.
                EXPECT_EQ(hexNumber(m[1]), twiceAddress) << what;
            } else {
                EXPECT_EQ(nm.find(twice), std::string::npos) << what << "\n" << nm;
            }

            const std::string tables =
                objdumpMachO({"--indirect-symbols", "--bind", "--lazy-bind", "--weak-bind"}, out);
            // The search respects case, so "Bind table:" doesn't match "Lazy bind table:" or "Weak
            // bind table:". Both positions are checked next, because substr() would misbehave on
            // npos.
            const size_t bindStart = tables.find("Bind table:");
            const size_t weakStart = tables.find("Weak bind table:");
            ASSERT_TRUE(bindStart != std::string::npos && weakStart != std::string::npos) << what << "\n" << tables;
            const std::string indirect = tables.substr(0, bindStart);
            // The lazy bindings are printed between these two headings, so this slice covers the
            // ordinary and the lazy table together.
            const std::string binds = tables.substr(bindStart, weakStart - bindStart);
            const std::string weakBinds = tables.substr(weakStart);
            // Without symbolic operands the call shows its target as a number, which can be
            // compared with the address from the symbol table.
            const std::string code = objdumpMachO({"-d", "--no-show-raw-insn", "--no-symbolic-operands"}, out);
            ASSERT_TRUE(std::regex_search(code, m, std::regex(R"(\s(?:callq|calll|bl)\s+0x([0-9a-f]+))"))) << what;
            const uint64_t call = hexNumber(m[1]);
            // Holds for the exported row as well: there the name appears in the weak table alone.
            EXPECT_EQ(binds.find(twice), std::string::npos) << what << "\n" << binds;
            if (c.exported) {
                // An exported weak definition may be overridden at load time.
                EXPECT_NE(indirect.find(twice), std::string::npos) << what << "\n" << indirect;
                const std::regex weakBind(R"(__la_symbol_ptr\s+0x[0-9A-F]+\s+pointer\s+0\s+)" + twice);
                EXPECT_TRUE(std::regex_search(weakBinds, weakBind)) << what << "\n" << weakBinds;
                // The call must go to some other address than the definition, since it has to pass
                // through the stub to be overridable.
                EXPECT_NE(call, twiceAddress) << what;
                continue;
            }
            EXPECT_EQ(indirect.find(twice), std::string::npos) << what << "\n" << indirect;
            EXPECT_EQ(weakBinds.find(twice), std::string::npos) << what << "\n" << weakBinds;
            EXPECT_EQ(call, twiceAddress) << what << "\n" << code;

            // The program prints what its native build prints.
            const ArchRunner runner = runnerFor(arch);
            if (!c.dylib && !runner.available())
                notRun.push_back(what + ": " + runner.whyMissing);
            if (!c.dylib && runner.available()) {
                // One run without arguments and one with two, so results that depend on the
                // argument count are compared too.
                for (const std::vector<std::string>& extra :
                     std::vector<std::vector<std::string>>{{}, {"one", "two"}}) {
                    std::vector<std::string> ours = runner.command;
                    // The option pairs the install name recorded in the program with the file just
                    // built, as nothing is installed under /opt/hw. What follows the program's
                    // path is meant for the program.
                    ours.insert(ours.end(), {"--dylib", "/opt/hw/libhw.dylib=" + lib, out});
                    std::vector<std::string> theirs = {input("stubs_hidden_weak_native/main")};
                    ours.insert(ours.end(), extra.begin(), extra.end());
                    theirs.insert(theirs.end(), extra.begin(), extra.end());
                    const CommandResult a = runCommand(ours, "2>&1");
                    const CommandResult b = runCommand(theirs, "2>&1");
                    // Makes sure the native program really ran and printed. Without it, two runs
                    // that failed with the same output and status would count as equal.
                    EXPECT_NE(b.output.find("twice="), std::string::npos) << what << ": " << b.output;
                    EXPECT_EQ(a.output, b.output) << what;
                    EXPECT_EQ(a.status, b.status) << what;
                }
            }
        }
    }
    // The skip comes last, so a missing runner does not hide the checks made on the images. Just
    // the first entry is reported.
    if (!notRun.empty())
        GTEST_SKIP() << "not run: " << notRun.front();
}

// A resolver function that its dylib hides still gets its stub and lazy
// pointer, with the warning that it should be external; its callers go
// through the stub, and no lazy binding names it. Without -x the stub's and
// the pointer's indirect-symbol entries name the local symbol; -x strips that
// symbol and the entries say LOCAL (the link used to stop with an internal
// error). A global resolver hidden by -unexported_symbol is the same.
TEST(StubsLink, HiddenResolverFunctions) {
    struct Case {
        const char* what;
        const char* arch;
        const char* version;
        const char* stubSection;
        const char* lazySection;
        std::vector<std::string> inputs;
        // Where this is false the test ends after the symbol and binding checks, since there is no
        // call to find and no program to run.
        bool called; // lib_value calls _pick
    };
    // The last row starts from a resolver that is global in its object and hides it with an
    // option; it expects the same warning and the same entries as the others.
    const Case cases[] = {
        {"x86_64", "x86_64", "10.8", "__stubs", "__la_symbol_ptr",
         {input("stubs_hidden_resolver_lib_x86_64.o"), input("stubs_hidden_resolver_x86_64.o")}, true},
        {"i386", "i386", "10.8", "__symbol_stub", "__la_symbol_ptr",
         {input("stubs_hidden_resolver_lib_i386.o"), input("stubs_hidden_resolver_i386.o")}, true},
        {"armv7", "armv7", "6.0", "__symbolstub1", "__lazy_symbol",
         {input("stubs_hidden_resolver_lib_armv7.o"), input("stubs_hidden_resolver_armv7.o")}, true},
        {"unexported", "x86_64", "10.8", "__stubs", "__la_symbol_ptr",
         {input("stubs_resolver.o"), "-unexported_symbol", "_pick"}, false},
    };
    TempDir dir;
    std::vector<std::string> notRun;
    for (const Case& c : cases) {
        const std::string arch = c.arch;
        for (const bool strip : {false, true}) {
            const std::string what = std::string(c.what) + (strip ? " -x" : "");
            // Named after the row and not the architecture, because two rows are x86_64 and would
            // otherwise write to the same file.
            const std::string lib = dir / (std::string("libhr_") + c.what + (strip ? "_x" : ""));
            std::vector<std::string> args = {"-arch", c.arch,
                                             arch == "armv7" ? "-pell_version_min" : "-tarnos_version_min", c.version,
                                             "-dylib", "-install_name", "/opt/hr/libhr.dylib",
                                             "-L" + input("basal/" + arch), "-lBasal", "-Z"};
            args.insert(args.end(), c.inputs.begin(), c.inputs.end());
            if (strip)
                args.push_back("-x");
            const CommandResult r = linkTo(args, lib);
            ASSERT_EQ(r.status, 0) << what << ": " << r.output;
            EXPECT_NE(r.output.find("ka: warning: resolver functions should be external, but '_pick' is hidden"),
                      std::string::npos)
                << what << ": " << r.output;

            const StubView v(lib);
            // One expected value for both the stub's and the pointer's entry, which must agree:
            // the symbol's name while the table still holds it, the marker once -x has taken it
            // out.
            const std::string entry = strip ? "LOCAL" : "_pick";
            ASSERT_EQ(v.indirect.count(c.stubSection), 1u) << what;
            ASSERT_EQ(v.indirect.at(c.stubSection).size(), 1u) << what;
            const uint64_t stub = v.indirect.at(c.stubSection).begin()->first;
            EXPECT_EQ(v.indirect.at(c.stubSection).begin()->second, entry) << what;
            const uint64_t pointer = v.pointerOfStub(c.stubSection, stub);
            // Checked first, so that at() below can't throw when the stub decodes to an address
            // with no entry.
            ASSERT_EQ(v.indirect.at(c.lazySection).count(pointer), 1u) << what;
            EXPECT_EQ(v.indirect.at(c.lazySection).at(pointer), entry) << what;
            // The pointer starts at the helper that calls the resolver.
            EXPECT_TRUE(v.inSection("__stub_helper", v.word(c.lazySection, pointer, v.pointerSize))) << what;

            // A local symbol without -x, none with it; nothing binds it lazily.
            const std::string syms = objdumpMachO({"--syms"}, lib);
            // One comparison covers both passes: the local function symbol must be there without
            // -x and gone with it. The check after this one is wider and rejects the name in
            // whatever form it might remain.
            EXPECT_EQ(std::regex_search(syms, std::regex(R"((?:^|\n)[0-9a-f]+ l\s+F __TEXT,__text _pick\n)")), !strip)
                << what << "\n" << syms;
            if (strip) {
                EXPECT_EQ(syms.find("_pick"), std::string::npos) << what << "\n" << syms;
            }
            const std::string lazy = objdumpMachO({"--lazy-bind"}, lib);
            // The heading proves that the table was printed; without it, the absence of _pick
            // would prove nothing.
            ASSERT_NE(lazy.find("Lazy bind table:"), std::string::npos) << what << "\n" << lazy;
            EXPECT_EQ(lazy.find("_pick"), std::string::npos) << what << "\n" << lazy;
            if (!c.called)
                continue;

            // lib_value calls the stub.
            const std::string code = objdumpMachO({"-d", "--no-show-raw-insn", "--no-symbolic-operands"}, lib);
            // Looks through the calls of the whole image, as the one to the stub need not be the
            // first. On ARM it may be a blx, which also switches from Thumb to ARM state.
            bool callsStub = false;
            const std::regex call(R"(\s(?:callq|calll|blx?)\s+0x([0-9a-f]+))");
            for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it)
                callsStub = callsStub || hexNumber((*it)[1]) == stub;
            EXPECT_TRUE(callsStub) << what << "\n" << code;

            // The program that loads the dylib prints what its native build
            // prints: the call reaches the implementation the resolver picks.
            const ArchRunner runner = runnerFor(arch);
            if (!runner.available()) {
                notRun.push_back(what + ": " + runner.whyMissing);
                // Leaves the run for this image; the other variants and rows are still linked and
                // inspected.
                continue;
            }
            const std::string out = dir / (std::string("main_") + c.what + (strip ? "_x" : ""));
            std::vector<std::string> mainArgs = {"-arch", c.arch,
                                                 arch == "armv7" ? "-pell_version_min" : "-tarnos_version_min",
                                                 c.version, "-L" + input("basal/" + arch), "-lBasal", "-Z", lib,
                                                 input("stubs_hidden_resolver_main_" + arch + ".o")};
            if (arch == "i386") // absolute code in a position-independent executable
                mainArgs.insert(mainArgs.end(), {"-read_only_relocs", "suppress"});
            const CommandResult m = linkTo(mainArgs, out);
            ASSERT_EQ(m.status, 0) << what << ": " << m.output;
            for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{}, {"one", "two"}}) {
                std::vector<std::string> ours = runner.command;
                // As the dylib's install path doesn't exist on disk, the runner is told which file
                // to load for it.
                ours.insert(ours.end(), {"--dylib", "/opt/hr/libhr.dylib=" + lib, out});
                std::vector<std::string> theirs = {input("stubs_hidden_resolver_native/main")};
                ours.insert(ours.end(), extra.begin(), extra.end());
                theirs.insert(theirs.end(), extra.begin(), extra.end());
                const CommandResult a = runCommand(ours, "2>&1");
                const CommandResult b = runCommand(theirs, "2>&1");
                // Shows that the native program got as far as printing its result, so equal output
                // below means more than two equal failures.
                EXPECT_NE(b.output.find("lib="), std::string::npos) << what << ": " << b.output;
                EXPECT_EQ(a.output, b.output) << what;
                EXPECT_EQ(a.status, b.status) << what;
            }
        }
    }
    if (!notRun.empty())
        GTEST_SKIP() << "not run: " << notRun.front();
}

// The same dynamic link, made twice, gives the same bytes.
TEST(StubsLink, SameLinkTwiceGivesIdenticalBytes) {
    TempDir dir;
    for (const char* arch : {"x86_64", "armv7"}) {
        std::vector<std::vector<uint8_t>> images;
        for (int i = 0; i < 2; ++i) {
            // The two links write to different names, so an output path that found its way into
            // the image would show up as a difference.
            const std::string out = dir / ("image" + std::to_string(i));
            std::vector<std::string> args = {"-arch", arch, input(std::string("stubs_calls_") + arch + ".o"),
                                             input(std::string("dylib_stubs_basal_") + arch), "-o", out};
            // The version option depends on the platform, so it is added per architecture:
            // -tarnos_version_min for x86_64 and -pell_version_min for armv7.
            if (std::string(arch) == "x86_64")
                args.insert(args.end(), {"-tarnos_version_min", "10.8"});
            else
                args.insert(args.end(), {"-pell_version_min", "6.0"});
            const CommandResult r = ka(args);
            ASSERT_EQ(r.status, 0) << r.output;
            images.push_back(readFile(out));
        }
        // Two empty files would compare equal, so the first must have contents.
        EXPECT_FALSE(images[0].empty());
        // Compares with == inside EXPECT_TRUE, so a failure names the architecture and does not
        // print the image bytes.
        EXPECT_TRUE(images[0] == images[1]) << arch;
    }
}

} // namespace
