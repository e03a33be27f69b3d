// Unwind information through the whole linker. An image linked from
// hand-written call frames keeps one FDE per function, and llvm-dwarfdump
// finds each FDE's address range on its function, the personality through
// its GOT slot and the LSDA in __gcc_except_tab. Images linked from compiled
// C and C++ (two personality routines, LSDAs, tens of functions, and one
// with more than one second-level page) carry every function's encoding,
// personality and LSDA from the inputs into __unwind_info and __eh_frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ObjectReading.h"
#include "RunCommand.h"
#include "TestFiles.h"
#include "UnwindTables.h"

namespace {

using katest::Frame;
using katest::framesOf;

// Defined symbols with their llvm-nm type letters, in address order.
struct NmSymbol {
    uint64_t address;
    char type;
    std::string name;
};

std::vector<NmSymbol> nmOf(const std::string& path) {
    std::vector<NmSymbol> result;
    for (const std::string& line :
         katest::lines(katest::runCommand({KA_LLVM_NM, "-n", "--defined-only", path}, "2>/dev/null").output)) {
        unsigned long long value;
        char type;
        char name[512];
        if (std::sscanf(line.c_str(), "%llx %c %511s", &value, &type, name) == 3)
            result.push_back({value, type, name});
    }
    return result;
}

std::map<std::string, uint64_t> symbolsOf(const std::string& image) {
    std::map<std::string, uint64_t> result;
    for (const NmSymbol& sym : nmOf(image))
        result[sym.name] = sym.address;
    return result;
}

// The address of a section of the image.
uint64_t sectionAddress(const std::string& image, const std::string& name) {
    const katest::CommandResult headers =
        katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", image}, "2>/dev/null");
    for (const std::string& line : katest::lines(headers.output)) {
        unsigned index;
        char sect[64];
        unsigned long long size, address;
        if (std::sscanf(line.c_str(), "%u %63s %llx %llx", &index, sect, &size, &address) == 4 && sect == name)
            return address;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
}

TEST(UnwindImage, FDEsReachTheirFunctionsPersonalityAndLSDA) {
    katest::TempDir dir;
    const std::string image = dir / "image";
    const katest::CommandResult link = katest::runCommand(
        {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_leaf",
         "-Z", "-no_encryption", "-o", image, katest::inputPath("unwind_cfi_x86_64.o"),
         katest::inputPath("unwind_personality_x86_64.o")},
        "2>/dev/null");
    ASSERT_EQ(link.status, 0) << link.output;
    const std::map<std::string, uint64_t> symbols = symbolsOf(image);
    std::map<uint64_t, std::string> functionAt;
    for (const auto& [name, address] : symbols)
        functionAt[address] = name;

    const katest::CommandResult dump = katest::runCommand({KA_LLVM_DWARFDUMP, "--eh-frame", image}, "2>&1");
    ASSERT_EQ(dump.status, 0) << dump.output;
    std::vector<std::string> covered;
    uint64_t personality = 0, lsda = 0;
    for (const std::string& line : katest::lines(dump.output)) {
        unsigned long long offset, length, id, cie, begin, end, value;
        if (std::sscanf(line.c_str(), "%llx %llx %llx FDE cie=%llx pc=%llx...%llx", &offset, &length, &id, &cie,
                        &begin, &end) == 6) {
            SCOPED_TRACE(line);
            ASSERT_EQ(functionAt.count(begin), 1u);
            covered.push_back(functionAt[begin]);
            // The range ends where the next symbol begins.
            auto next = functionAt.upper_bound(begin);
            ASSERT_NE(next, functionAt.end());
            EXPECT_EQ(end, next->first);
        }
        else if (std::sscanf(line.c_str(), " Personality Address: %llx", &value) == 1) {
            personality = value;
        }
        else if (std::sscanf(line.c_str(), " LSDA Address: %llx", &value) == 1) {
            lsda = value;
        }
    }
    EXPECT_EQ(covered, (std::vector<std::string>{"_frame_rbx_r12", "_frame_plain", "_leaf", "_frameless_rbx_rbp",
                                                 "_big_stack", "_six_saved", "_saves_rsi", "_rbx_at_return_address",
                                                 "_rbx_saved_twice", "_with_lsda"}));
    EXPECT_EQ(lsda, sectionAddress(image, "__gcc_except_tab"));
    // The personality pointer reaches the GOT slot that holds the routine's address.
    ASSERT_EQ(personality, sectionAddress(image, "__got"));
    const katest::CommandResult got =
        katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "-s", "--section=__DATA,__got", image}, "2>/dev/null");
    uint64_t slot = 0;
    for (const std::string& line : katest::lines(got.output)) {
        unsigned long long address;
        unsigned b[8];
        if (std::sscanf(line.c_str(), "%llx %x %x %x %x %x %x %x %x", &address, &b[0], &b[1], &b[2], &b[3], &b[4],
                        &b[5], &b[6], &b[7]) == 9 && address == personality) {
            for (int i = 7; i >= 0; --i)
                slot = (slot << 8) | b[i];
        }
    }
    EXPECT_EQ(slot, symbols.at("___gxx_personality_v0"));
}

// What the inputs say of one function.
struct InputFunction {
    size_t object = 0;       // index in the link's inputs
    uint64_t size = 0;       // the atom's size
    uint32_t encoding = 0;   // as AtomPrint lists it; 0 without an unwind range
    std::string lsda;        // the LSDA's label in its object, empty when none
    bool personality = false;
    uint64_t fdeLength = 0;  // the FDE's address range; 0 without an FDE
};

bool isLSDALabel(const std::string& name) { return name.rfind("GCC_except_table", 0) == 0; }

// The image's GOT and other pointer slots by the name each holds.
std::map<uint64_t, std::string> slotRoutines(const std::string& image) {
    std::map<uint64_t, std::string> result;
    for (const std::string& line :
         katest::lines(katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--indirect-symbols", image}).output)) {
        unsigned long long slot;
        unsigned index;
        char name[256];
        if (std::sscanf(line.c_str(), "0x%llx %u %255s", &slot, &index, name) == 3)
            result[slot] = name;
    }
    return result;
}

// The functions of the inputs, by name (a weak function that several inputs
// define counts once), from AtomPrint's atoms and unwind ranges and
// llvm-dwarfdump's FDEs; and the LSDA labels of each input in address order.
void readInputs(const std::vector<std::string>& objects, std::map<std::string, InputFunction>& functions,
                std::vector<std::pair<size_t, std::string>>& lsdaLabels) {
    for (size_t i = 0; i < objects.size(); ++i) {
        const std::string atoms = katest::runCommand({std::string(KA_BINARY_DIR) + "/AtomPrint", objects[i]}).output;
        std::string name, section;
        InputFunction current;
        std::map<std::string, InputFunction> here;
        auto flush = [&]() {
            if (section == "__TEXT,__text" && current.size != 0)
                here.emplace(name, current);
        };
        for (const std::string& line : katest::lines(atoms)) {
            unsigned long long a, b, c;
            char text[512];
            if (line.rfind("name:     ", 0) == 0) {
                flush();
                name = line.substr(10);
                section.clear();
                current = InputFunction{};
                current.object = i;
            } else if (std::sscanf(line.c_str(), "size: 0x%llx", &a) == 1) {
                current.size = a;
            } else if (line.rfind("section:  ", 0) == 0) {
                section = line.substr(10);
            } else if (std::sscanf(line.c_str(), "unwind: 0x%llx -> 0x%llx: 0x%llx", &a, &b, &c) == 3) {
                EXPECT_EQ(current.encoding, 0u) << name << " has one range in these inputs";
                current.encoding = uint32_t(c);
            } else if (std::sscanf(line.c_str(), " 0x%llx group subordinate LSDA direct(%511[^)])", &a, text) == 2) {
                current.lsda = text;
            }
        }
        flush();
        std::map<uint64_t, std::string> at;
        for (const NmSymbol& sym : nmOf(objects[i])) {
            // An alias shares its function's address; the function names it.
            if (here.count(sym.name) != 0 || isLSDALabel(sym.name))
                at[sym.address] = sym.name;
            if (isLSDALabel(sym.name))
                lsdaLabels.emplace_back(i, sym.name);
        }
        for (const Frame& f : framesOf(objects[i])) {
            SCOPED_TRACE(objects[i]);
            ASSERT_TRUE(at.count(f.begin)) << std::hex << f.begin;
            auto fn = here.find(at[f.begin]);
            ASSERT_NE(fn, here.end()) << at[f.begin];
            fn->second.fdeLength = f.end - f.begin;
            fn->second.personality = f.personality != 0;
            // The FDE and AtomPrint name the same LSDA.
            EXPECT_EQ(f.lsda != 0 ? at[f.lsda] : "", fn->second.lsda) << fn->first;
        }
        for (const auto& [n, f] : here)
            functions.emplace(n, f);
    }
}

// Every function start of a linked C and C++ image finds, in __unwind_info
// as both frameprint and llvm-objdump read it, the encoding its input gave
// it (a DWARF-mode entry: the offset of its own FDE), its language's
// personality routine and its own LSDA; each function is covered by exactly
// one entry. In __eh_frame each FDE spans its function as in the input and
// reaches the same personality and LSDA.
TEST(UnwindImage, CompiledCAndCxxFunctionsKeepTheirUnwindInformation) {
    const std::vector<std::string> cxx = {"eh_main.o", "eh_deep.o", "eh_errors.o", "eh_guard.o"};
    const std::vector<std::string> c = {"unwind_cleanup_c.o"};
    struct Case {
        const char* what;
        std::vector<std::string> objects;
        bool severalPages;
    };
    const Case cases[] = {
        {"C and C++", {"eh_main.o", "eh_deep.o", "eh_errors.o", "eh_guard.o", "unwind_cleanup_c.o"}, false},
        {"with 1,200 more C functions",
         {"eh_main.o", "eh_deep.o", "unwind_many_c.o", "eh_errors.o", "eh_guard.o", "unwind_cleanup_c.o"},
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        katest::TempDir dir;
        const std::string image = dir / "image";
        std::vector<std::string> objects;
        std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min",
                                         "10.8", "-L" + katest::inputPath("basal/x86_64"), "-lBasal", "-Z", "-o",
                                         image};
        for (const std::string& o : k.objects) {
            objects.push_back(katest::inputPath(o));
            args.push_back(objects.back());
        }
        const katest::CommandResult link = katest::runCommand(args);
        ASSERT_EQ(link.status, 0) << link.output;

        std::map<std::string, InputFunction> functions;
        std::vector<std::pair<size_t, std::string>> inputLSDAs;
        readInputs(objects, functions, inputLSDAs);
        ASSERT_GT(functions.size(), 20u);
        auto routineOf = [&](const InputFunction& f) -> std::string {
            const std::string& o = k.objects[f.object];
            return std::find(c.begin(), c.end(), o) != c.end() || o == "unwind_many_c.o" ? "___gcc_personality_v0"
                                                                                         : "___gxx_personality_v0";
        };

        // The image's symbols: function starts, and its LSDA labels, which
        // follow the inputs' order.
        std::map<std::string, uint64_t> address;
        std::vector<uint64_t> imageLSDAs;
        std::vector<std::string> imageLSDANames;
        for (const NmSymbol& sym : nmOf(image)) {
            address[sym.name] = sym.address;
            if (isLSDALabel(sym.name)) {
                imageLSDAs.push_back(sym.address);
                imageLSDANames.push_back(sym.name);
            }
        }
        ASSERT_EQ(imageLSDANames.size(), inputLSDAs.size());
        std::map<std::pair<size_t, std::string>, uint64_t> lsdaAddress;
        for (size_t i = 0; i < inputLSDAs.size(); ++i) {
            ASSERT_EQ(imageLSDANames[i], inputLSDAs[i].second);
            lsdaAddress[inputLSDAs[i]] = imageLSDAs[i];
        }
        const uint64_t base = address.at("__mh_execute_header");

        std::map<uint64_t, std::string> slotRoutine = slotRoutines(image);

        // The function starts, in address order.
        std::map<uint64_t, std::string> starts;
        for (const auto& [name, f] : functions) {
            ASSERT_TRUE(address.count(name)) << name;
            EXPECT_TRUE(starts.emplace(address.at(name), name).second) << name;
        }

        // __eh_frame: one FDE per input FDE, on its function's start.
        std::map<uint64_t, Frame> fdeAtOffset;
        std::set<std::string> withFDE;
        for (const Frame& f : framesOf(image)) {
            SCOPED_TRACE(f.begin);
            ASSERT_TRUE(starts.count(f.begin));
            const std::string& name = starts[f.begin];
            const InputFunction& in = functions[name];
            EXPECT_TRUE(withFDE.insert(name).second) << name << " has two FDEs";
            EXPECT_EQ(f.end - f.begin, in.fdeLength) << name;
            EXPECT_EQ(f.lsda, in.lsda.empty() ? 0 : lsdaAddress[std::make_pair(in.object, in.lsda)]) << name;
            if (in.personality) {
                EXPECT_EQ(slotRoutine[f.personality], routineOf(in)) << name;
            } else {
                EXPECT_EQ(f.personality, 0u) << name;
            }
            fdeAtOffset[f.offset] = f;
        }
        for (const auto& [name, f] : functions) {
            EXPECT_EQ(withFDE.count(name), f.fdeLength != 0 ? 1u : 0u) << name;
        }

        // __unwind_info.
        const katest::UnwindListing listing = katest::readUnwindListing(image);
        const katest::Table& t = listing.objdump;
        if (k.severalPages) {
            EXPECT_GT(listing.frameprint.pageKinds.size(), 1u) << listing.text;
        }
        ASSERT_FALSE(t.entries.empty());
        std::set<uint32_t> personalityRoutines;
        for (size_t i = 0; i < t.entries.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(t.entries[i - 1].first, t.entries[i].first) << "entry " << i << " repeats or goes back";
            }
            EXPECT_TRUE(starts.count(base + t.entries[i].first)) << "entry " << i << " starts no function";
        }
        for (const auto& [start, name] : starts) {
            SCOPED_TRACE(name);
            const InputFunction& in = functions[name];
            const uint32_t offset = uint32_t(start - base);
            auto it = std::upper_bound(t.entries.begin(), t.entries.end(), std::make_pair(offset, ~uint32_t(0)));
            ASSERT_NE(it, t.entries.begin());
            const auto entry = *std::prev(it);
            // Exactly one entry covers the function: none starts inside it.
            if (it != t.entries.end()) {
                EXPECT_GE(it->first, offset + in.size);
            }
            const uint32_t encoding = entry.second & ~0x30000000u;
            if ((in.encoding & 0x0F000000) == 0x04000000) {
                EXPECT_EQ(encoding & 0xFF000000, in.encoding & 0xFF000000) << std::hex << entry.second;
                ASSERT_TRUE(fdeAtOffset.count(encoding & 0x00FFFFFF)) << std::hex << entry.second;
                EXPECT_EQ(fdeAtOffset[encoding & 0x00FFFFFF].begin, start);
            } else {
                EXPECT_EQ(encoding, in.encoding) << std::hex << entry.second;
            }
            const uint32_t index = (entry.second >> 28) & 3;
            if (in.personality) {
                ASSERT_GT(index, 0u);
                ASSERT_LE(index, t.personalities.size());
                EXPECT_EQ(slotRoutine[base + t.personalities[index - 1]], routineOf(in));
                personalityRoutines.insert(index);
            } else {
                EXPECT_EQ(index, 0u);
            }
            if (in.lsda.empty()) {
                EXPECT_EQ(t.lsdas.count(offset), 0u);
            } else {
                ASSERT_EQ(t.lsdas.count(offset), 1u);
                EXPECT_EQ(base + t.lsdas.at(offset), lsdaAddress[std::make_pair(in.object, in.lsda)]);
            }
            // A function that shares the entry before it has nothing of its own.
            if (entry.first != offset) {
                EXPECT_TRUE(in.lsda.empty() && !in.personality);
            }
        }
        EXPECT_EQ(personalityRoutines.size(), 2u);
        // The sentinel lies past the last function's start.
        ASSERT_GE(t.index.size(), 2u);
        EXPECT_GT(base + t.index.back(), starts.rbegin()->first);
    }
}

// What a linked image's __unwind_info gives each of `functions`, as text:
// the encoding (for DWARF mode the function start of the FDE it points at,
// as an offset from the image base), the personality routine, and the LSDA
// as its position among the image's LSDA labels.
std::map<std::string, std::string> unwindOf(const std::string& image, const std::vector<std::string>& functions) {
    std::map<std::string, uint64_t> address;
    std::map<uint64_t, size_t> lsdaPosition;
    for (const NmSymbol& sym : nmOf(image)) {
        address[sym.name] = sym.address;
        if (isLSDALabel(sym.name))
            lsdaPosition.emplace(sym.address, lsdaPosition.size());
    }
    const uint64_t base = address.at("__mh_execute_header");
    std::map<uint64_t, uint64_t> fdeFunction;
    for (const Frame& f : framesOf(image))
        fdeFunction[f.offset] = f.begin;
    const std::map<uint64_t, std::string> slots = slotRoutines(image);
    const katest::Table t = katest::readUnwindListing(image).objdump;
    std::map<std::string, std::string> result;
    for (const std::string& name : functions) {
        EXPECT_TRUE(address.count(name)) << name;
        const uint32_t offset = uint32_t(address[name] - base);
        auto it = std::upper_bound(t.entries.begin(), t.entries.end(), std::make_pair(offset, ~uint32_t(0)));
        if (it == t.entries.begin()) {
            ADD_FAILURE() << name << " has no entry";
            continue;
        }
        const uint32_t encoding = std::prev(it)->second;
        std::ostringstream text;
        text << std::hex;
        if ((encoding & 0x0F000000) == 0x04000000)
            text << "dwarf fde of +" << fdeFunction[encoding & 0x00FFFFFF] - base << " (" << (encoding & 0xC0000000)
                 << ")";
        else
            text << (encoding & ~0x30000000u);
        const uint32_t index = (encoding >> 28) & 3;
        text << " personality "
             << (index == 0 || index > t.personalities.size() ? "none" : slots.at(base + t.personalities[index - 1]));
        auto lsda = t.lsdas.find(offset);
        text << " lsda ";
        if (lsda == t.lsdas.end())
            text << "none";
        else if (lsdaPosition.count(base + lsda->second))
            text << "#" << lsdaPosition[base + lsda->second];
        else
            text << "at no label";
        result[name] = text.str();
    }
    return result;
}

// clang writes rules for epilogues as well; the image's __unwind_info gives
// each function of compiled C the encoding of its body, as frameprint and
// llvm-objdump both read it: frame-based functions (with one or several
// epilogues, saving registers or not) the frame-based encoding, and
// frameless ones their stack size and saved registers, not the rules at the
// return. The link warns of none of them.
TEST(UnwindImage, CompiledFunctionsWithEpilogueRulesGetTheirBodysEncoding) {
    katest::TempDir dir;
    const std::string image = dir / "image";
    const katest::CommandResult link = katest::runCommand(
        {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min", "10.8",
         "-L" + katest::inputPath("basal/x86_64"), "-lBasal", "-Z", "-o", image,
         katest::inputPath("unwind_epilogue_c.o"), katest::inputPath("unwind_epilogue_nofp_c.o")},
        "2>&1");
    ASSERT_EQ(link.status, 0) << link.output;
    EXPECT_EQ(link.output, "");
    const std::map<std::string, uint32_t> expected = {
        {"_ep_leaf_frame", 0x01000000},
        {"_ep_other_frame", 0x01000000},
        {"_ep_three_exits_frame", 0x01000000},
        {"_ep_five_saved_frame", 0x010558D1},  // rbx, r12, r13, r14, r15 from the lowest up
        {"_ep_big_frame", 0x01000000},
        {"_ep_leaf_frameless", 0x02010000},
        {"_ep_other_frameless", 0x02020000},
        {"_ep_three_exits_frameless", 0x02020400}, // rbx below the return address
        {"_ep_five_saved_frameless", 0x020A1800},  // six registers in the order pushed
        {"_ep_big_frameless", 0x03032000},         // the subq immediate at offset 3
    };
    std::vector<std::string> functions;
    for (const auto& [name, encoding] : expected)
        functions.push_back(name);
    const std::map<std::string, std::string> found = unwindOf(image, functions);
    for (const auto& [name, encoding] : expected) {
        std::ostringstream text;
        text << std::hex << encoding << " personality none lsda none";
        EXPECT_EQ(found.at(name), text.str()) << name;
    }
}

// Relocatable output: AtomPrint finds on each function of the merged object
// the unwind ranges and LSDA its input gave it, and an image linked from
// the merged object maps every function to the same encoding, personality
// and LSDA as one linked from the inputs.
TEST(UnwindImage, RelocatableOutputKeepsEveryFunctionsUnwindInformation) {
    const std::vector<std::string> names = {"eh_main.o", "eh_deep.o", "eh_errors.o", "eh_guard.o",
                                            "unwind_cleanup_c.o"};
    std::vector<std::string> objects;
    for (const std::string& n : names)
        objects.push_back(katest::inputPath(n));
    katest::TempDir dir;
    const std::string merged = dir / "merged.o";
    std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/ka", "-r", "-arch", "x86_64", "-o", merged};
    args.insert(args.end(), objects.begin(), objects.end());
    const katest::CommandResult r = katest::runCommand(args);
    ASSERT_EQ(r.status, 0) << r.output;

    // The ranges (start and encoding) and LSDAs as AtomPrint lists them,
    // function by function, and where each function's last range ends.
    auto rangesOf = [](const std::vector<std::string>& files, std::map<std::string, uint64_t>& ends) {
        std::map<std::string, std::string> result;
        for (const std::string& file : files) {
            std::string name, section;
            for (const std::string& line : katest::lines(
                     katest::runCommand({std::string(KA_BINARY_DIR) + "/AtomPrint", file}).output)) {
                unsigned long long start, end, encoding;
                if (line.rfind("name:     ", 0) == 0) {
                    name = line.substr(10);
                } else if (line.rfind("section:  ", 0) == 0) {
                    section = line.substr(10);
                } else if (section != "__TEXT,__text") {
                    continue;
                } else if (std::sscanf(line.c_str() + (line.rfind("unwind:", 0) == 0 ? 7 : 0),
                                       " 0x%llx -> 0x%llx: 0x%llx", &start, &end, &encoding) == 3) {
                    char text[64];
                    std::snprintf(text, sizeof text, "range at 0x%llx: 0x%08llx\n", start, encoding);
                    result[name] += text;
                    ends[name] = end;
                } else if (line.find("group subordinate LSDA") != std::string::npos ||
                           line.find("group subordinate personality") != std::string::npos) {
                    // An LSDA without a name of its own gets a local label
                    // in the merged object.
                    static const std::regex unnamed(R"(direct\((anon|l[0-9]+)\))");
                    result[name] += std::regex_replace(line, unnamed, "direct(unnamed)") + "\n";
                }
            }
        }
        return result;
    };
    // Compiled code, and hand-written compact unwind records (a function of
    // two ranges, a personality and an LSDA among them).
    std::map<std::string, std::string> before;
    for (const std::vector<std::string>& inputs :
         {objects, std::vector<std::string>{katest::inputPath("unwind_compact_x86_64.o")}}) {
        SCOPED_TRACE(inputs.back());
        const std::string out = inputs.size() == 1 ? dir / "compact.o" : merged;
        if (inputs.size() == 1) {
            const katest::CommandResult m =
                katest::runCommand({std::string(KA_BINARY_DIR) + "/ka", "-r", "-arch", "x86_64", "-w", "-o", out,
                                    inputs.front()});
            ASSERT_EQ(m.status, 0) << m.output;
        }
        std::map<std::string, uint64_t> endsBefore, endsAfter;
        std::map<std::string, std::string> these = rangesOf(inputs, endsBefore);
        std::map<std::string, std::string> after = rangesOf({out}, endsAfter);
        // A function of the merged object reaches up to the next one, so its
        // last range ends where it did or after the alignment padding.
        for (const auto& [name, end] : endsBefore) {
            EXPECT_GE(endsAfter[name], end) << name;
            EXPECT_LT(endsAfter[name], end + 16) << name;
        }
        ASSERT_GE(these.size(), 6u);
        for (auto& [name, text] : after) {
            // The merged object names each LSDA twice, through its FDE and
            // its compact unwind record; once is what the inputs said.
            std::vector<std::string> unique;
            for (const std::string& line : katest::lines(text))
                if (std::find(unique.begin(), unique.end(), line) == unique.end())
                    unique.push_back(line);
            text.clear();
            for (const std::string& line : unique)
                text += line + "\n";
        }
        EXPECT_EQ(after, these);
        if (inputs.size() > 1)
            before = these;
    }

    auto linkImage = [&](const std::vector<std::string>& inputs, const std::string& out) {
        std::vector<std::string> a = {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min",
                                      "10.8", "-L" + katest::inputPath("basal/x86_64"), "-lBasal", "-Z", "-o", out};
        a.insert(a.end(), inputs.begin(), inputs.end());
        const katest::CommandResult l = katest::runCommand(a);
        EXPECT_EQ(l.status, 0) << l.output;
    };
    linkImage(objects, dir / "direct");
    linkImage({merged}, dir / "relinked");
    std::vector<std::string> functions;
    for (const auto& [name, text] : before)
        functions.push_back(name);
    const std::map<std::string, std::string> direct = unwindOf(dir / "direct", functions);
    EXPECT_EQ(unwindOf(dir / "relinked", functions), direct);
    // Both personalities and some LSDAs take part.
    std::string all;
    for (const auto& [name, text] : direct)
        all += text + "\n";
    EXPECT_NE(all.find("personality ___gxx_personality_v0 lsda #"), std::string::npos) << all;
    EXPECT_NE(all.find("personality ___gcc_personality_v0 lsda #"), std::string::npos) << all;
}

// The bytes at an address of an image, read through llvm-objdump's dump of
// the section that holds it.
std::vector<uint8_t> bytesAt(const std::string& image, const std::string& section, uint64_t address,
                             size_t count) {
    std::map<uint64_t, uint8_t> bytes;
    for (const std::string& line : katest::lines(
             katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "-s", "--section=" + section, image}, "2>/dev/null")
                 .output)) {
        std::istringstream in(line);
        uint64_t at;
        if (!(in >> std::hex >> at))
            continue;
        unsigned b;
        while (in >> std::hex >> b)
            bytes[at++] = uint8_t(b);
    }
    std::vector<uint8_t> result;
    for (size_t i = 0; i < count && bytes.count(address + i); ++i)
        result.push_back(bytes[address + i]);
    return result;
}

// The pointer stored at an address of an image's data.
uint64_t pointerAt(const std::string& image, const std::string& section, uint64_t address) {
    const std::vector<uint8_t> bytes = bytesAt(image, section, address, 8);
    EXPECT_EQ(bytes.size(), 8u) << section << std::hex << " 0x" << address;
    uint64_t value = 0;
    for (size_t i = bytes.size(); i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

// Of two weak definitions of _f, each with its own LSDA, the first wins and
// the second's FDE goes with it; its LSDA, which data still points at, stays.
// Linked statically and as a dynamic main executable, from the objects and
// from a relocatable link of them: _f's FDE and, in the dynamic image, its
// __unwind_info entry name the winner's LSDA, and the data points at the
// loser's.
TEST(UnwindImage, LSDAOfALosingWeakFunctionStaysWhileDataPointsAtIt) {
    katest::TempDir dir;
    const std::string ka = std::string(KA_BINARY_DIR) + "/ka";
    const std::string personality = katest::inputPath("unwind_personality_x86_64.o");
    const std::vector<uint8_t> winnersTable = {0xFF, 0xFF, 0x01, 0x00};
    const std::vector<uint8_t> losersTable = {0xFF, 0xFF, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00};
    const std::string merged = dir / "merged.o";
    const katest::CommandResult r =
        katest::runCommand({ka, "-r", "-arch", "x86_64", "-o", merged, katest::inputPath("unwind_weak_lsda_a.o"),
                            katest::inputPath("unwind_weak_lsda_b.o")},
                           "2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const struct {
        const char* what;
        std::vector<std::string> inputs;
    } inputs[] = {
        {"objects", {katest::inputPath("unwind_weak_lsda_a.o"), katest::inputPath("unwind_weak_lsda_b.o")}},
        {"relocatable link", {merged}},
    };
    const struct {
        const char* what;
        std::vector<std::string> options;
    } kinds[] = {
        {"static", {"-static", "-e", "_main"}},
        {"dynamic", {"-L" + katest::inputPath("basal/x86_64"), "-lBasal", "-Z"}},
    };
    for (const auto& in : inputs) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(in.what) + ", " + kind.what);
            const std::string image = dir / "image";
            std::vector<std::string> args = {ka, "-arch", "x86_64", "-tarnos_version_min", "10.8", "-o", image};
            args.insert(args.end(), kind.options.begin(), kind.options.end());
            args.insert(args.end(), in.inputs.begin(), in.inputs.end());
            args.push_back(personality);
            const katest::CommandResult link = katest::runCommand(args, "2>&1");
            ASSERT_EQ(link.status, 0) << link.output;
            EXPECT_EQ(link.output, "");
            const katest::CommandResult fp =
                katest::runCommand({std::string(KA_BINARY_DIR) + "/frameprint", image}, "2>&1");
            EXPECT_EQ(fp.status, 0) << fp.output;

            const std::map<std::string, uint64_t> symbols = symbolsOf(image);
            // One FDE each for _main and the winning _f, which names the winner's table.
            const std::vector<Frame> frames = framesOf(image);
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0].begin, symbols.at("_main"));
            EXPECT_EQ(frames[0].lsda, 0u);
            EXPECT_EQ(frames[1].begin, symbols.at("_f"));
            const std::string code =
                katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "-d", "--no-show-raw-insn", image}).output;
            EXPECT_NE(code.find("movl\t$1, %eax"), std::string::npos) << "the first definition\n" << code;
            EXPECT_EQ(code.find("movl\t$2, %eax"), std::string::npos) << code;
            EXPECT_EQ(bytesAt(image, "__TEXT,__gcc_except_tab", frames[1].lsda, 4), winnersTable);
            // The data points at the losing definition's table.
            const uint64_t target = pointerAt(image, "__DATA,__data", symbols.at("_table_ref"));
            EXPECT_NE(target, frames[1].lsda);
            EXPECT_EQ(bytesAt(image, "__TEXT,__gcc_except_tab", target, 8), losersTable);

            if (std::string(kind.what) == "dynamic") {
                // __unwind_info gives _f the LSDA its FDE names.
                const katest::Table t = katest::readUnwindListing(image).objdump;
                const uint64_t base = symbols.at("__mh_execute_header");
                const uint32_t offset = uint32_t(symbols.at("_f") - base);
                ASSERT_EQ(t.lsdas.count(offset), 1u);
                EXPECT_EQ(base + t.lsdas.at(offset), frames[1].lsda);
                EXPECT_EQ(t.lsdas.size(), 1u);
            }
        }
    }
}

// Four personality routines for a table that holds three: the fourth
// routine's function has no FDE to fall back to. The image keeps its table:
// that function has an entry of its own with encoding 0 and no LSDA, a
// warning names it, and every other function keeps its encoding, routine
// and LSDA.
TEST(UnwindImage, FunctionOfAFourthPersonalityWithoutAnFDEHasNoUnwindInformation) {
    katest::TempDir dir;
    const std::string image = dir / "image";
    const katest::CommandResult link = katest::runCommand(
        {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min", "10.8",
         "-L" + katest::inputPath("basal/x86_64"), "-lBasal", "-Z", "-o", image,
         katest::inputPath("unwind_four_personalities.o"), katest::inputPath("unwind_four_personality_routines.o")},
        "2>&1");
    ASSERT_EQ(link.status, 0) << link.output;
    EXPECT_EQ(link.output,
              "ka: warning: too many personality routines for compact unwind to encode\n"
              "ka: warning: no unwind information for functions of a fourth or later personality routine that "
              "have no FDE: _p3\n");
    const std::map<std::string, uint64_t> symbols = symbolsOf(image);
    const uint64_t base = symbols.at("__mh_execute_header");
    const katest::UnwindListing listing = katest::readUnwindListing(image);
    const katest::Table& t = listing.objdump;
    std::map<uint32_t, uint32_t> entries(t.entries.begin(), t.entries.end());
    auto offsetOf = [&](const char* name) { return uint32_t(symbols.at(name) - base); };
    const std::map<std::string, uint32_t> expected = {
        {"_main", 0x01000000}, {"_p0", 0x51000000}, {"_p1", 0x61000000},
        {"_p2", 0x71000000},   {"_p3", 0},          {"_after", 0x02010001},
    };
    for (const auto& [name, encoding] : expected) {
        ASSERT_EQ(entries.count(offsetOf(name.c_str())), 1u) << name << "\n" << listing.text;
        EXPECT_EQ(entries.at(offsetOf(name.c_str())), encoding) << name;
    }
    // The routines in order of first use: the first three, through their GOT slots.
    ASSERT_EQ(t.personalities.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pointerAt(image, "__DATA,__got", base + t.personalities[i]),
                  symbols.at("___personality" + std::to_string(i)));
    const std::map<uint32_t, uint32_t> lsdas = {
        {offsetOf("_p0"), uint32_t(symbols.at("GCC_except_table0") - base)},
        {offsetOf("_p1"), uint32_t(symbols.at("GCC_except_table1") - base)},
        {offsetOf("_p2"), uint32_t(symbols.at("GCC_except_table2") - base)},
    };
    EXPECT_EQ(t.lsdas, lsdas);
}

} // namespace
