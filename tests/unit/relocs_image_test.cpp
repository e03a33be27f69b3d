// i386 and ARM relocations through the whole linker: static images and
// relocatable (-r) output linked from several clang- and llvm-mc-made
// objects, checked with the independent readers. Every relocation of every
// input is decoded from llvm-readobj's listing and the object's bytes into
// "symbol + offset" terms; the image must hold, at the place the linker moved
// it to, a branch or value that reaches the same symbol + offset at its image
// address, and the -r output must carry a relocation of the same form to the
// same symbol + offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RunProcess.h"

namespace {

using katest::ProcessResult;
using katest::runProcess;

//
// A Mach-O file as llvm-readobj lists it, with its bytes.
//

struct RSection {
    int number = 0; // 1-based
    std::string segment, name;
    uint64_t addr = 0, size = 0, offset = 0;
};

struct RSymbol {
    std::string name;
    bool defined = false;
    int section = 0;
    uint64_t value = 0;
    bool thumb = false;
};

struct RReloc {
    uint64_t offset = 0; // r_address (24 bits when scattered)
    bool pcrel = false;
    unsigned length = 0;
    unsigned type = 0;
    bool scattered = false, isExtern = false;
    int section = 0;    // ordinary, not extern
    std::string symbol; // extern
    uint64_t value = 0; // scattered
};

struct RFile {
    std::string path;
    std::string bytes;
    std::vector<RSection> sections;
    std::vector<RSymbol> symbols;
    std::map<int, std::vector<RReloc>> relocs; // by section number

    const RSection* section(int number) const {
        for (const RSection& s : sections)
            if (s.number == number)
                return &s;
        return nullptr;
    }
    const RSection* sectionAt(uint64_t addr) const {
        for (const RSection& s : sections)
            if (s.addr <= addr && addr < s.addr + s.size)
                return &s;
        return nullptr;
    }
    const RSymbol* symbol(const std::string& name) const {
        for (const RSymbol& s : symbols)
            if (s.defined && s.name == name)
                return &s;
        return nullptr;
    }
    // The label an address belongs to: the last one at or before it in its section.
    const RSymbol* containing(int sect, uint64_t addr) const {
        const RSymbol* best = nullptr;
        for (const RSymbol& s : symbols)
            if (s.defined && s.section == sect && s.value <= addr && s.name[0] != 'L' &&
                (best == nullptr || s.value > best->value))
                best = &s;
        return best;
    }
    uint32_t get32(uint64_t fileOffset) const {
        uint32_t v = 0;
        if (fileOffset + 4 <= bytes.size())
            std::memcpy(&v, bytes.data() + fileOffset, 4);
        return v;
    }
    // The 32-bit word at an address of a section.
    uint32_t wordAt(int sect, uint64_t addr) const {
        const RSection* s = section(sect);
        return s ? get32(s->offset + (addr - s->addr)) : 0;
    }
};

std::string field(const std::string& line, const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
}

uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// The number in the last parentheses of a value such as "__data (3)".
uint64_t numberInParentheses(const std::string& text) {
    const size_t open = text.rfind('(');
    return number(text.substr(open + 1, text.find(')', open) - open - 1));
}

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

RFile readFile(const std::string& path) {
    RFile f;
    f.path = path;
    f.bytes = katest::readWholeFile(path);
    ProcessResult r = runProcess(
        {KA_LLVM_READOBJ, "--sections", "--symbols", "--relocations", "--expand-relocs", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    enum { none, sections, symbols, relocations } part = none;
    int relocSection = 0;
    while (std::getline(in, line)) {
        const std::string trimmed = line.substr(line.find_first_not_of(' ') == std::string::npos
                                                    ? line.size()
                                                    : line.find_first_not_of(' '));
        if (trimmed == "Sections [")
            part = sections;
        else if (trimmed == "Symbols [")
            part = symbols;
        else if (trimmed == "Relocations [")
            part = relocations;
        else if (part == sections) {
            if (trimmed == "Section {")
                f.sections.emplace_back();
            else if (trimmed.rfind("Index: ", 0) == 0)
                f.sections.back().number = int(number(field(trimmed, "Index: "))) + 1;
            else if (trimmed.rfind("Name: ", 0) == 0)
                f.sections.back().name = firstWord(field(trimmed, "Name: "));
            else if (trimmed.rfind("Segment: ", 0) == 0)
                f.sections.back().segment = firstWord(field(trimmed, "Segment: "));
            else if (trimmed.rfind("Address: ", 0) == 0)
                f.sections.back().addr = number(field(trimmed, "Address: "));
            else if (trimmed.rfind("Size: ", 0) == 0)
                f.sections.back().size = number(field(trimmed, "Size: "));
            else if (trimmed.rfind("Offset: ", 0) == 0)
                f.sections.back().offset = number(field(trimmed, "Offset: "));
        }
        else if (part == symbols) {
            if (trimmed == "Symbol {")
                f.symbols.emplace_back();
            else if (trimmed.rfind("Name: ", 0) == 0)
                f.symbols.back().name = firstWord(field(trimmed, "Name: "));
            else if (trimmed.rfind("Type: ", 0) == 0)
                f.symbols.back().defined = field(trimmed, "Type: ").rfind("Section", 0) == 0;
            else if (trimmed.rfind("Section: ", 0) == 0)
                f.symbols.back().section = int(numberInParentheses(field(trimmed, "Section: ")));
            else if (trimmed.rfind("ThumbDef", 0) == 0)
                f.symbols.back().thumb = true;
            else if (trimmed.rfind("Value: ", 0) == 0)
                f.symbols.back().value = number(field(trimmed, "Value: "));
        }
        else if (part == relocations) {
            if (trimmed.rfind("Section ", 0) == 0 && trimmed.back() == '{') {
                // Relocations name their section by name alone.
                const std::string name = firstWord(field(trimmed, "Section "));
                relocSection = 0;
                for (const RSection& s : f.sections)
                    if (s.name == name) {
                        EXPECT_EQ(relocSection, 0) << "two sections named " << name << " in " << path;
                        relocSection = s.number;
                    }
            }
            else if (trimmed == "Relocation {")
                f.relocs[relocSection].emplace_back();
            else if (trimmed.rfind("Offset: ", 0) == 0)
                f.relocs[relocSection].back().offset = number(field(trimmed, "Offset: "));
            else if (trimmed.rfind("PCRel: ", 0) == 0)
                f.relocs[relocSection].back().pcrel = number(field(trimmed, "PCRel: ")) != 0;
            else if (trimmed.rfind("Length: ", 0) == 0)
                f.relocs[relocSection].back().length = unsigned(number(field(trimmed, "Length: ")));
            else if (trimmed.rfind("Type: ", 0) == 0)
                f.relocs[relocSection].back().type = unsigned(numberInParentheses(field(trimmed, "Type: ")));
            else if (trimmed.rfind("Section: ", 0) == 0)
                f.relocs[relocSection].back().section = int(numberInParentheses(field(trimmed, "Section: ")));
            else if (trimmed.rfind("Symbol: ", 0) == 0) {
                f.relocs[relocSection].back().isExtern = true;
                f.relocs[relocSection].back().symbol = firstWord(field(trimmed, "Symbol: "));
            }
            else if (trimmed.rfind("Value: ", 0) == 0) {
                f.relocs[relocSection].back().scattered = true;
                f.relocs[relocSection].back().value = number(field(trimmed, "Value: "));
            }
        }
    }
    return f;
}

//
// References: what each relocation of a file refers to, as symbol + offset.
//

enum Form { formVanilla, formDifference, formARMBranch, formThumbBranch, formHalf, formHalfDifference };

struct Term {
    std::string symbol;
    int64_t offset = 0;
    bool operator==(const Term& o) const { return symbol == o.symbol && offset == o.offset; }
};

struct Ref {
    int section = 0;
    uint64_t place = 0; // address in the file
    Form form = formVanilla;
    bool pcrel = false;
    unsigned length = 0;
    Term to, from; // from: differences only
    std::string describe() const {
        std::ostringstream out;
        out << "form " << form << " at 0x" << std::hex << place << std::dec << " to " << to.symbol << "+" << to.offset;
        if (form == formDifference || form == formHalfDifference)
            out << " - " << from.symbol << "+" << from.offset;
        return out.str();
    }
};

int32_t signExtend(uint32_t value, unsigned bits) {
    const uint32_t sign = uint32_t(1) << (bits - 1);
    value &= (sign << 1) - 1;
    return int32_t((value ^ sign) - sign);
}

int32_t armDisplacement(uint32_t insn) {
    int32_t d = signExtend((insn & 0x00FFFFFF) << 2, 26) + 8;
    if ((insn & 0xFE000000) == 0xFA000000)
        d += int32_t((insn >> 24) & 1) << 1;
    return d;
}

bool thumbIsBlx(uint32_t insn) { return (insn & 0x10000000) == 0; }

uint32_t thumbDestination(uint64_t place, uint32_t insn) {
    const uint32_t s = (insn >> 10) & 1, j1 = (insn >> 29) & 1, j2 = (insn >> 27) & 1;
    const uint32_t i1 = j1 == s ? 1 : 0, i2 = j2 == s ? 1 : 0;
    const int32_t d = signExtend((s << 24) | (i1 << 23) | (i2 << 22) | ((insn & 0x3FF) << 12) |
                                     (((insn >> 16) & 0x7FF) << 1),
                                 25);
    uint32_t dest = uint32_t(place) + 4 + uint32_t(d);
    if (thumbIsBlx(insn))
        dest &= ~3u;
    return dest;
}

uint32_t movImmediate(uint32_t insn, bool thumb) {
    if (thumb)
        return ((insn & 0xF) << 12) | (((insn >> 10) & 1) << 11) | (((insn >> 28) & 7) << 8) | ((insn >> 16) & 0xFF);
    return (((insn >> 16) & 0xF) << 12) | (insn & 0xFFF);
}

uint32_t halfValue(unsigned length, uint32_t insn, uint32_t otherHalf) {
    const uint32_t imm = movImmediate(insn, (length & 2) != 0);
    otherHalf &= 0xFFFF;
    return (length & 1) ? ((imm << 16) | otherHalf) : ((otherHalf << 16) | imm);
}

uint32_t storedAt(const RFile& f, int sect, uint64_t place, unsigned length) {
    const uint32_t w = f.wordAt(sect, place);
    switch (length) {
    case 0:
        return uint32_t(signExtend(w, 8));
    case 1:
        return uint32_t(signExtend(w, 16));
    default:
        return w;
    }
}

// The term of an address: the label it lies in, by the section it is in.
Term termAt(const RFile& f, int sect, uint64_t addr) {
    Term t;
    const RSymbol* s = f.containing(sect, addr);
    if (s == nullptr) {
        ADD_FAILURE() << f.path << ": no label holds address 0x" << std::hex << addr;
        return t;
    }
    t.symbol = s->name;
    t.offset = int64_t(addr - s->value);
    return t;
}

Term termAtAddress(const RFile& f, uint64_t addr) {
    const RSection* s = f.sectionAt(addr);
    if (s == nullptr) {
        ADD_FAILURE() << f.path << ": no section holds address 0x" << std::hex << addr;
        return Term();
    }
    return termAt(f, s->number, addr);
}

// The term of a target given as a value: by the extern symbol (whose address
// counts as 0), by the section number, or by the scattered entry's address.
Term termOf(const RFile& f, const RReloc& r, uint32_t value) {
    if (r.isExtern)
        return Term{r.symbol, int64_t(int32_t(value))};
    if (r.scattered) {
        Term t = termAtAddress(f, r.value);
        const RSymbol* s = f.symbol(t.symbol);
        t.offset = s ? int64_t(int32_t(value - uint32_t(s->value))) : 0;
        return t;
    }
    return termAt(f, r.section, value);
}

std::vector<Ref> referencesOf(const RFile& f, bool arm) {
    std::vector<Ref> refs;
    for (const auto& entry : f.relocs) {
        const int sect = entry.first;
        const RSection* s = f.section(sect);
        const std::vector<RReloc>& list = entry.second;
        for (size_t i = 0; i < list.size(); ++i) {
            const RReloc& r = list[i];
            const RReloc* pair = (i + 1 < list.size() && list[i + 1].type == 1) ? &list[i + 1] : nullptr;
            Ref ref;
            ref.section = sect;
            ref.place = s->addr + r.offset;
            ref.pcrel = r.pcrel;
            ref.length = r.length;
            const uint32_t word = f.wordAt(sect, ref.place);
            const unsigned type = r.type;
            if (!arm && type == 0) { // GENERIC_RELOC_VANILLA
                uint32_t value = storedAt(f, sect, ref.place, r.length);
                if (r.pcrel)
                    value += uint32_t(ref.place) + (1u << r.length);
                ref.form = formVanilla;
                ref.to = termOf(f, r, value);
            }
            else if (!arm && (type == 2 || type == 4)) { // SECTDIFF, LOCAL_SECTDIFF
                EXPECT_NE(pair, nullptr);
                const uint32_t from = pair ? uint32_t(pair->value) : 0;
                ref.form = formDifference;
                ref.to = termOf(f, r, storedAt(f, sect, ref.place, r.length) + from);
                ref.from = termAtAddress(f, from);
                ++i;
            }
            else if (arm && type == 0) { // ARM_RELOC_VANILLA
                ref.form = formVanilla;
                ref.to = termOf(f, r, word);
            }
            else if (arm && (type == 2 || type == 3)) { // ARM_RELOC_SECTDIFF, LOCAL_SECTDIFF
                EXPECT_NE(pair, nullptr);
                const uint32_t from = pair ? uint32_t(pair->value) : 0;
                ref.form = formDifference;
                ref.to = termOf(f, r, word + from);
                ref.from = termAtAddress(f, from);
                ++i;
            }
            else if (arm && type == 5) { // ARM_RELOC_BR24
                ref.form = formARMBranch;
                ref.to = termOf(f, r, uint32_t(ref.place) + uint32_t(armDisplacement(word)));
            }
            else if (arm && type == 6) { // ARM_THUMB_RELOC_BR22
                ref.form = formThumbBranch;
                ref.to = termOf(f, r, thumbDestination(ref.place, word));
            }
            else if (arm && type == 8) { // ARM_RELOC_HALF
                EXPECT_NE(pair, nullptr);
                const uint32_t value = halfValue(r.length, word, pair ? uint32_t(pair->offset) : 0);
                ref.form = formHalf;
                if (r.isExtern || r.scattered)
                    ref.to = termOf(f, r, value);
                else
                    ref.to = termAtAddress(f, value); // by address, not by the section number
                ++i;
            }
            else if (arm && type == 9) { // ARM_RELOC_HALF_SECTDIFF
                EXPECT_NE(pair, nullptr);
                const uint32_t from = pair ? uint32_t(pair->value) : 0;
                const uint32_t value = halfValue(r.length, word, pair ? uint32_t(pair->offset) : 0);
                ref.form = formHalfDifference;
                ref.to = termOf(f, r, value + from);
                ref.from = termAtAddress(f, from);
                ++i;
            }
            else {
                ADD_FAILURE() << f.path << ": relocation type " << type << " in the test inputs";
                continue;
            }
            refs.push_back(ref);
        }
    }
    return refs;
}

// Whether a symbol is Thumb code, in any of the files.
bool isThumb(const std::vector<const RFile*>& files, const std::string& name) {
    for (const RFile* f : files)
        if (const RSymbol* s = f->symbol(name))
            if (s->thumb)
                return true;
    return false;
}

// A term as the linker stores it: data references to Thumb code carry bit 0,
// branches never do.
Term normalised(Term t, Form form, const std::vector<const RFile*>& files) {
    if (isThumb(files, t.symbol)) {
        if (form == formARMBranch || form == formThumbBranch)
            t.offset &= ~int64_t(1);
        else
            t.offset |= 1;
    }
    return t;
}

//
// Links
//

struct Objects {
    const char* arch;
    bool arm;
    std::vector<std::string> inputs;
};

// A test input by name, or a file the test made, by its full path.
std::string inputPath(const std::string& name) {
    return name[0] == '/' ? name : std::string(KA_TEST_INPUTS_DIR) + "/" + name;
}

ProcessResult link(const Objects& o, const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/ka", "-arch", o.arch, "-Z",
                                     "-tarnos_version_min", "10.6", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& in : o.inputs)
        args.push_back(inputPath(in));
    return runProcess(args);
}

// The image address of a term, through the image's symbol table.
uint64_t imageAddress(const RFile& image, const Term& t) {
    const RSymbol* s = image.symbol(t.symbol);
    if (s == nullptr) {
        ADD_FAILURE() << "the image has no symbol " << t.symbol;
        return 0;
    }
    return s->value + uint64_t(t.offset);
}

// Disassembly lines by address.
std::map<uint64_t, std::string> disassembly(const std::string& path) {
    std::map<uint64_t, std::string> lines;
    ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "--macho", "-d", path});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line[0] != ' ')
            continue;
        try {
            lines[std::stoull(line.substr(0, colon), nullptr, 16)] = line;
        } catch (...) {
        }
    }
    return lines;
}

// Calls between ARM and Thumb code (see CallsBetweenARMAndThumb).
const Objects& callsProgram() {
    static const Objects o = {"armv7",
                              true,
                              {"relocs_calls_arm_armv7.o", "relocs_calls_thumb_armv7.o", "relocs_calls_callees_armv7.o",
                               "relocs_calls_main_armv7.o", "relocs_calls_thumb_c_armv7.o"}};
    return o;
}

// A program linked three ways: directly to a static image, to relocatable
// output, and from that output alone to a static image.
struct Links {
    std::string direct, relocatable, relinked;
};

void linkThreeWays(const Objects& o, const katest::TempDir& dir, Links& links) {
    links = Links{dir / "direct", dir / "out.o", dir / "relinked"};
    ProcessResult r = link(o, {"-static", "-e", "_main"}, links.direct);
    ASSERT_EQ(r.status, 0) << r.err;
    r = link(o, {"-r"}, links.relocatable);
    ASSERT_EQ(r.status, 0) << r.err;
    r = link(Objects{o.arch, o.arm, {links.relocatable}}, {"-static", "-e", "_main"}, links.relinked);
    ASSERT_EQ(r.status, 0) << r.err;
}

const std::vector<Objects>& programs() {
    static const std::vector<Objects> p = {
        {"i386",
         false,
         {"relocs_image_a_i386.o", "relocs_image_b_i386.o", "relocs_image_asm_i386.o", "relocs_words_i386.o"}},
        {"armv7", true, {"relocs_image_a_thumb_armv7.o", "relocs_image_b_thumb_armv7.o", "relocs_image_asm_armv7.o"}},
        {"armv7", true, {"relocs_image_a_arm_armv7.o", "relocs_image_b_arm_armv7.o", "relocs_image_asm_armv7.o"}},
        {"armv7s", true,
         {"relocs_image_a_thumb_armv7s.o", "relocs_image_b_thumb_armv7s.o", "relocs_image_asm_armv7s.o"}},
        callsProgram(),
    };
    return p;
}

TEST(RelocsImage, EveryReferenceReachesItsTarget) {
    for (const Objects& o : programs()) {
        SCOPED_TRACE(o.inputs[0]);
        katest::TempDir dir;
        const std::string out = dir / "image";
        ProcessResult r = link(o, {"-static", "-e", "_main"}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        const RFile image = readFile(out);
        std::vector<RFile> inputs;
        for (const std::string& in : o.inputs)
            inputs.push_back(readFile(inputPath(in)));
        std::vector<const RFile*> all = {&image};
        for (const RFile& f : inputs)
            all.push_back(&f);
        const std::map<uint64_t, std::string> code = disassembly(out);

        size_t checked = 0, branches = 0;
        for (const RFile& in : inputs) {
            for (const Ref& ref : referencesOf(in, o.arm)) {
                SCOPED_TRACE(in.path + ": " + ref.describe());
                const Term placeTerm = termAt(in, ref.section, ref.place);
                const uint64_t place = imageAddress(image, placeTerm);
                const RSection* sect = image.sectionAt(place);
                ASSERT_NE(sect, nullptr);
                const uint32_t word = image.wordAt(sect->number, place);
                const Term to = normalised(ref.to, ref.form, all);
                const uint32_t target = uint32_t(imageAddress(image, to));
                const uint32_t from =
                    (ref.form == formDifference || ref.form == formHalfDifference)
                        ? uint32_t(imageAddress(image, ref.from))
                        : 0;
                switch (ref.form) {
                case formVanilla:
                case formDifference: {
                    const uint32_t width = 1u << ref.length;
                    const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
                    uint32_t expected = target - from;
                    if (ref.pcrel)
                        expected = target - uint32_t(place + width);
                    EXPECT_EQ(word & mask, expected & mask);
                    if (ref.pcrel && code.count(place - 1) && to.offset == 0) {
                        EXPECT_NE(code.at(place - 1).find(to.symbol), std::string::npos) << code.at(place - 1);
                    }
                    break;
                }
                case formARMBranch: {
                    EXPECT_EQ(uint32_t(place) + uint32_t(armDisplacement(word)), target);
                    // A call into Thumb code exchanges.
                    if ((word & 0x0F000000) == 0x0B000000 || (word & 0xFE000000) == 0xFA000000) {
                        EXPECT_EQ((word & 0xFE000000) == 0xFA000000, isThumb(all, to.symbol));
                    }
                    ++branches;
                    if (to.offset == 0) {
                        ASSERT_TRUE(code.count(place));
                        EXPECT_NE(code.at(place).find(to.symbol), std::string::npos) << code.at(place);
                    }
                    break;
                }
                case formThumbBranch: {
                    EXPECT_EQ(thumbDestination(place, word), target);
                    EXPECT_EQ(thumbIsBlx(word), !isThumb(all, to.symbol));
                    ++branches;
                    if (to.offset == 0) {
                        ASSERT_TRUE(code.count(place));
                        EXPECT_NE(code.at(place).find(to.symbol), std::string::npos) << code.at(place);
                    }
                    break;
                }
                case formHalf:
                case formHalfDifference: {
                    const uint32_t full = target - from;
                    const uint32_t half = (ref.length & 1) ? (full >> 16) : (full & 0xFFFF);
                    EXPECT_EQ(movImmediate(word, (ref.length & 2) != 0), half);
                    break;
                }
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, 20u);
        if (o.arm) {
            EXPECT_GT(branches, 5u);
        }
    }
}

TEST(RelocsImage, RelocatableOutputKeepsEveryReference) {
    for (const Objects& o : programs()) {
        SCOPED_TRACE(o.inputs[0]);
        katest::TempDir dir;
        const std::string out = dir / "out.o";
        ProcessResult r = link(o, {"-r"}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        const RFile output = readFile(out);
        std::vector<RFile> inputs;
        for (const std::string& in : o.inputs)
            inputs.push_back(readFile(inputPath(in)));
        std::vector<const RFile*> all = {&output};
        for (const RFile& f : inputs)
            all.push_back(&f);

        // The output's references by section name and place.
        std::map<std::pair<std::string, uint64_t>, Ref> outRefs;
        for (const Ref& ref : referencesOf(output, o.arm))
            outRefs[{output.section(ref.section)->name, ref.place}] = ref;

        size_t count = 0;
        for (const RFile& in : inputs) {
            for (const Ref& ref : referencesOf(in, o.arm)) {
                SCOPED_TRACE(in.path + ": " + ref.describe());
                ++count;
                const Term placeTerm = termAt(in, ref.section, ref.place);
                const uint64_t place = imageAddress(output, placeTerm);
                auto it = outRefs.find({in.section(ref.section)->name, place});
                ASSERT_NE(it, outRefs.end()) << "no relocation at 0x" << std::hex << place;
                const Ref& got = it->second;
                EXPECT_EQ(got.form, ref.form);
                EXPECT_EQ(got.pcrel, ref.pcrel);
                EXPECT_EQ(got.length, ref.length);
                const Term want = normalised(ref.to, ref.form, all);
                const Term have = normalised(got.to, got.form, all);
                EXPECT_EQ(have.symbol, want.symbol);
                EXPECT_EQ(have.offset, want.offset);
                if (ref.form == formDifference || ref.form == formHalfDifference) {
                    EXPECT_EQ(got.from.symbol, ref.from.symbol);
                    EXPECT_EQ(got.from.offset, ref.from.offset);
                }
            }
        }
        // Nothing beyond the inputs' references.
        EXPECT_EQ(outRefs.size(), count);
    }
}

// The relocatable output of one object is that object again, as the
// disassembler lists it: its relocations (i386: 16- and 32-bit differences
// with their pairs, plain and scattered pointers of 2 and 4 bytes, pc-relative
// references of 1, 2 and 4 bytes; x86_64: thread-local references with and
// without an addend; armv7 and armv7s: Thumb calls into ARM code that has no
// symbol, which keep their section-based relocations) and its section
// contents; with `symbols`, also its symbol table as llvm-nm lists it (debug
// notes of an object whose only atoms are tentative definitions).
TEST(RelocsImage, RelocatableOutputOfOneObjectKeepsItsRelocations) {
    const auto listing = [](const std::string& path) {
        ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "--macho", "--reloc", "-s", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out.substr(r.out.find('\n') + 1); // without the file name
    };
    const auto symbols = [](const std::string& path) {
        ProcessResult r = runProcess({KA_LLVM_NM, "-a", "-p", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const struct {
        const char* arch;
        const char* input;
        bool symbols;
    } cases[] = {
        {"i386", "relocs_words_i386.o", false},
        {"i386", "relocs_i386_short.o", false},
        {"x86_64", "relocs_x86_64_tlv_addend.o", false},
        {"armv7", "relocs_thumb_call_unlabelled_armv7.o", false},
        {"armv7s", "relocs_thumb_call_unlabelled_armv7s.o", false},
        {"x86_64", "relocs_stabs_commons.o", true},
    };
    for (const auto& c : cases) {
        const char* input = c.input;
        SCOPED_TRACE(input);
        katest::TempDir dir;
        const std::string out = dir / "out.o";
        ProcessResult r = link(Objects{c.arch, false, {input}}, {"-r"}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listing(out), listing(inputPath(input)));
        if (c.symbols) {
            EXPECT_EQ(symbols(out), symbols(inputPath(input)));
        }
    }
}

// Linking through relocatable output changes nothing: the image linked from
// a program's -r output alone holds the sections of the direct link, byte for
// byte (16-bit differences and pointers among them).
TEST(RelocsImage, LinkingThroughRelocatableOutputGivesTheSameImage) {
    for (const Objects& o : programs()) {
        SCOPED_TRACE(o.inputs[0]);
        katest::TempDir dir;
        Links links;
        ASSERT_NO_FATAL_FAILURE(linkThreeWays(o, dir, links));
        const RFile direct = readFile(links.direct);
        const RFile relinked = readFile(links.relinked);
        ASSERT_EQ(relinked.sections.size(), direct.sections.size());
        for (size_t i = 0; i < direct.sections.size(); ++i) {
            const RSection& a = direct.sections[i];
            const RSection& b = relinked.sections[i];
            SCOPED_TRACE(a.segment + "," + a.name);
            EXPECT_EQ(b.segment + "," + b.name, a.segment + "," + a.name);
            EXPECT_EQ(b.addr, a.addr);
            ASSERT_EQ(b.size, a.size);
            if (a.offset != 0) { // zero-fill sections have no bytes
                ASSERT_LE(a.offset + a.size, direct.bytes.size());
                ASSERT_LE(b.offset + b.size, relinked.bytes.size());
                EXPECT_TRUE(direct.bytes.compare(a.offset, a.size, relinked.bytes, b.offset, b.size) == 0);
            }
        }
    }
}

// The mnemonic and the operands of a disassembly line
// ("<address>:\t<bytes>\t<mnemonic>\t<operands>").
std::pair<std::string, std::string> instructionOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return {fields.size() > 2 ? fields[2] : std::string(), fields.size() > 3 ? fields[3] : std::string()};
}

// Calls between ARM and Thumb code: every pairing of caller and callee, with
// bl, blx and b as written, Thumb call sites and Thumb callees at 0 and 2 mod
// 4, and a clang-made ARM main calling a Thumb function at 2 mod 4. In the
// direct image, in the -r output and in the image linked from it, the
// disassembler must read the instruction the callee's mode needs, naming the
// callee, and the word must reach the callee (in the -r output: its place
// for a relocation naming the callee, which then holds the displacement to
// address 0).
TEST(RelocsImage, CallsBetweenARMAndThumb) {
    const struct {
        const char* caller; // the function whose first branch is the call
        unsigned siteMod4;
        const char* callee;
        unsigned calleeMod4;
        const char* written; // the instruction after the link
    } cases[] = {
        // ARM callers; an ARM blx to Thumb code at 2 mod 4 needs the H bit.
        {"_arm_bl_arm", 0, "_arm", 0, "bl"},
        {"_arm_bl_t0", 0, "_t0", 0, "blx"},
        {"_arm_bl_t2", 0, "_t2", 2, "blx"},
        {"_arm_blx_arm", 0, "_arm", 0, "bl"},
        {"_arm_blx_t0", 0, "_t0", 0, "blx"},
        {"_arm_blx_t2", 0, "_t2", 2, "blx"},
        {"_arm_b_arm", 0, "_arm", 0, "b"},
        // Thumb callers at 0 and 2 mod 4; a blx to ARM code counts from the word-aligned pc.
        {"_th0_bl_arm", 0, "_arm", 0, "blx"},
        {"_th2_bl_arm", 2, "_arm", 0, "blx"},
        {"_th0_bl_t0", 0, "_t0", 0, "bl"},
        {"_th2_bl_t0", 2, "_t0", 0, "bl"},
        {"_th0_bl_t2", 0, "_t2", 2, "bl"},
        {"_th2_bl_t2", 2, "_t2", 2, "bl"},
        {"_th0_blx_arm", 0, "_arm", 0, "blx"},
        {"_th2_blx_arm", 2, "_arm", 0, "blx"},
        {"_th0_blx_t0", 0, "_t0", 0, "bl"},
        {"_th2_blx_t0", 2, "_t0", 0, "bl"},
        {"_th0_blx_t2", 0, "_t2", 2, "bl"},
        {"_th2_blx_t2", 2, "_t2", 2, "bl"},
        {"_th0_b_t0", 0, "_t0", 0, "b.w"},
        {"_th2_b_t0", 2, "_t0", 0, "b.w"},
        {"_th0_b_t2", 0, "_t2", 2, "b.w"},
        {"_th2_b_t2", 2, "_t2", 2, "b.w"},
        // clang-made: an ARM main calling a Thumb function at 2 mod 4.
        {"_main", 0, "_thumb_inc", 2, "blx"},
    };
    katest::TempDir dir;
    Links links;
    ASSERT_NO_FATAL_FAILURE(linkThreeWays(callsProgram(), dir, links));
    for (const std::string& path : {links.direct, links.relocatable, links.relinked}) {
        SCOPED_TRACE(path);
        const RFile f = readFile(path);
        const std::map<uint64_t, std::string> code = disassembly(path);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.caller);
            const RSymbol* caller = f.symbol(c.caller);
            const RSymbol* callee = f.symbol(c.callee);
            ASSERT_NE(caller, nullptr);
            ASSERT_NE(callee, nullptr);
            EXPECT_EQ(callee->value % 4, c.calleeMod4);
            // The caller ends where the next label of its section begins.
            uint64_t end = UINT64_MAX;
            for (const RSymbol& s : f.symbols)
                if (s.defined && s.section == caller->section && s.value > caller->value)
                    end = std::min(end, s.value);
            uint64_t site = 0;
            bool found = false;
            std::string lines;
            std::pair<std::string, std::string> insn;
            for (auto it = code.lower_bound(caller->value); it != code.end() && it->first < end; ++it) {
                lines += it->second + "\n";
                insn = instructionOf(it->second);
                if (insn.first == "bl" || insn.first == "blx" || insn.first == "b" || insn.first == "b.w") {
                    site = it->first;
                    found = true;
                    break;
                }
            }
            if (!found) {
                ADD_FAILURE() << "no branch in " << c.caller << ":\n" << lines;
                continue;
            }
            EXPECT_EQ(site % 4, c.siteMod4);
            EXPECT_EQ(insn.first, c.written) << code.at(site);
            EXPECT_EQ(insn.second, c.callee) << code.at(site);

            const RSection* sect = f.sectionAt(site);
            ASSERT_NE(sect, nullptr);
            const uint32_t word = f.wordAt(sect->number, site);
            const uint32_t reached = caller->thumb ? thumbDestination(site, word)
                                                   : uint32_t(site) + uint32_t(armDisplacement(word));
            uint64_t expected = callee->value;
            if (path == links.relocatable) {
                const RReloc* reloc = nullptr;
                if (f.relocs.count(sect->number))
                    for (const RReloc& r : f.relocs.at(sect->number))
                        if (sect->addr + r.offset == site)
                            reloc = &r;
                ASSERT_NE(reloc, nullptr);
                EXPECT_EQ(reloc->type, caller->thumb ? 6u : 5u); // ARM_THUMB_RELOC_BR22, ARM_RELOC_BR24
                if (reloc->isExtern) {
                    EXPECT_EQ(reloc->symbol, c.callee);
                    expected = 0;
                }
            }
            EXPECT_EQ(reached, uint32_t(expected)) << code.at(site);
        }
    }
}

// A branch beyond the reach of its instruction: the link fails with the range
// text and writes no image.
TEST(RelocsImage, BranchesOutOfRange) {
    const struct {
        const char* input;
        const char* text;
        const char* limit;
    } cases[] = {
        {"relocs_far_arm_armv7.o", "ka: b/bl/blx ARM branch out of range (", " max is +/-32MB): from _main (0x"},
        {"relocs_far_thumb_armv7.o", "ka: b/bl/blx thumb2 branch out of range (", " max is +/-16MB): from _main (0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        katest::TempDir dir;
        const std::string out = dir / "image";
        ProcessResult r = link(Objects{"armv7", true, {c.input}}, {"-static", "-e", "_main"}, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.limit), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(") to _far ("), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("for architecture armv7\n"), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

} // namespace
