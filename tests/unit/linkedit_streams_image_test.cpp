// The loader's streams and the other link-edit tables of images linked by the
// ka program from clang and llvm-mc objects, read back with llvm-objdump,
// llvm-nm and llvm-readobj.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "MachOConstants.hpp"
#include "RunCommand.h"
#include "TestFiles.h"

using namespace katest;

namespace {

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

CommandResult link(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(KA_BINARY_DIR) + "/ka");
    return runCommand(args, "2>&1");
}

std::string objdump(const std::string& option, const std::string& path) {
    return runCommand({KA_LLVM_OBJDUMP, "--macho", option, path}, "2>&1").output;
}

// The words of each line of `text` whose first word is `first`.
std::vector<std::vector<std::string>> rowsStartingWith(const std::string& text, const std::string& first) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(text)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        std::string w;
        while (in >> w)
            words.push_back(w);
        if (!words.empty() && words[0] == first)
            rows.push_back(words);
    }
    return rows;
}

uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

struct Symbol {
    uint64_t address;
    char type;
};

// Every defined symbol of an image, from llvm-nm.
std::map<std::string, Symbol> symbols(const std::string& path) {
    std::map<std::string, Symbol> result;
    std::istringstream in(runCommand({KA_LLVM_NM, path}, "2>&1").output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string address, type, name;
        if (words >> address >> type >> name && address.size() >= 8)
            result[name] = Symbol{std::stoull(address, nullptr, 16), type[0]};
    }
    return result;
}

// The addresses of the rebase table.
std::set<uint64_t> rebaseAddresses(const std::string& path) {
    std::set<uint64_t> result;
    for (const auto& row : rowsStartingWith(objdump("--rebase", path), "__DATA"))
        result.insert(number(row[2]));
    return result;
}

// The function starts as llvm-objdump lists them (one address per line).
std::vector<uint64_t> functionStarts(const std::string& path) {
    std::vector<uint64_t> result;
    for (const std::string& line : lines(objdump("--function-starts", path))) {
        if (!line.empty() && line.find_first_not_of("0123456789abcdef") == std::string::npos)
            result.push_back(std::stoull(line, nullptr, 16));
    }
    return result;
}

// The data-in-code entries as "offset length kind" (offset in hex).
std::vector<std::string> dataInCode(const std::string& path, uint64_t shift = 0) {
    std::vector<std::string> result;
    for (const std::string& line : lines(objdump("--data-in-code", path))) {
        std::istringstream in(line);
        std::string offset, length, kind;
        if (in >> offset >> length >> kind && offset.rfind("0x", 0) == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%llx %s %s", (unsigned long long)(number(offset) + shift),
                          length.c_str(), kind.c_str());
            result.push_back(text);
        }
    }
    return result;
}

// The bytes of a link-edit table named by a linkedit-data load command.
std::vector<uint8_t> linkEditData(const std::vector<uint8_t>& image, uint32_t cmd) {
    for (const auto& [kind, offset] : loadCommands(image)) {
        if (kind == cmd) {
            const uint32_t dataoff = get32(image, offset + 8);
            const uint32_t datasize = get32(image, offset + 12);
            return std::vector<uint8_t>(image.begin() + dataoff, image.begin() + dataoff + datasize);
        }
    }
    return {};
}

// The file offset of an address, from the segment commands.
size_t fileOffsetOf(const std::vector<uint8_t>& image, uint64_t address) {
    for (const auto& [kind, offset] : loadCommands(image)) {
        uint64_t vmaddr, vmsize, fileoff;
        if (kind == LC_SEGMENT_64) {
            vmaddr = get64(image, offset + 24);
            vmsize = get64(image, offset + 32);
            fileoff = get64(image, offset + 40);
        } else if (kind == LC_SEGMENT) {
            vmaddr = get32(image, offset + 24);
            vmsize = get32(image, offset + 28);
            fileoff = get32(image, offset + 32);
        } else {
            continue;
        }
        if (vmaddr <= address && address < vmaddr + vmsize)
            return size_t(address - vmaddr + fileoff);
    }
    ADD_FAILURE() << "no segment holds 0x" << std::hex << address;
    return 0;
}

std::vector<uint8_t> uleb(uint64_t value) {
    std::vector<uint8_t> out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        out.push_back(byte | (value != 0 ? 0x80 : 0));
    } while (value != 0);
    return out;
}

class StreamsImage : public testing::Test {
protected:
    TempDir dir;
};

// Every internal pointer of a position-independent executable gets one rebase
// entry, at its own address, and nothing else is rebased or bound.
TEST_F(StreamsImage, PieExecutableRebasesEachInternalPointer) {
    const std::string out = dir / "pie";
    const auto r = link({"-arch", "x86_64", "-tarnos_version_min", "10.8", "-pie", input("streams_pie.o"),
                         input("dylib_basal_x86_64"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto syms = symbols(out);
    const uint64_t ptrs = syms.at("_ptrs").address, pc = syms.at("_pc").address;
    // ptrs[3] is a null pointer.
    EXPECT_EQ(rebaseAddresses(out), (std::set<uint64_t>{ptrs, ptrs + 8, ptrs + 16, ptrs + 32, pc}));
    EXPECT_TRUE(rowsStartingWith(objdump("--bind", out), "__DATA").empty());
    const std::vector<uint8_t> image = readFile(out);
    EXPECT_NE(get32(image, 24) & MH_PIE, 0u);
}

// Data of two dylibs through GOT loads and pointers with addends; weak
// definitions that override a dylib's weak definitions; pointers to a weak
// definition of the image that two objects define (one is coalesced away).
TEST_F(StreamsImage, ImportedDataAndWeakDefinitions) {
    const std::string out = dir / "imports";
    const auto r = link({"-arch", "x86_64", "-tarnos_version_min", "10.8", input("streams_imports.o"),
                         input("streams_weak_again.o"), input("dylib_streams_data"), input("dylib_streams_second"),
                         input("dylib_basal_x86_64"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto syms = symbols(out);
    const uint64_t ptrs = syms.at("_ptrs").address;

    // segment section address type addend dylib symbol, in the stream's order.
    std::vector<std::string> binds;
    uint64_t gotStart = 0;
    for (const auto& row : rowsStartingWith(objdump("--bind", out), "__DATA")) {
        ASSERT_EQ(row.size(), 7u);
        if (row[1] == "__got" && gotStart == 0)
            gotStart = number(row[2]);
        const uint64_t address = number(row[2]);
        char where[32];
        if (row[1] == "__got")
            std::snprintf(where, sizeof where, "got+%llu", (unsigned long long)(address - gotStart));
        else
            std::snprintf(where, sizeof where, "ptrs+%llu", (unsigned long long)(address - ptrs));
        binds.push_back(std::string(where) + " " + row[3] + " " + row[4] + " " + row[5] + " " + row[6]);
    }
    EXPECT_EQ(binds, (std::vector<std::string>{
                         "got+0 pointer 0 libstreamsdata _ext_data",
                         "ptrs+0 pointer 0 libstreamsdata _ext_data",
                         "ptrs+8 pointer 8 libstreamsdata _ext_data",
                         "got+8 pointer 0 libstreamsdata _ext_more",
                         "ptrs+16 pointer -1 libstreamsdata _ext_more",
                         "ptrs+24 pointer 64 libstreamsdata _ext_more",
                         "ptrs+32 pointer 0 libstreamssecond _second",
                     }));
    // The pointers to the kept weak definition: rebased, and weakly bound.
    const uint64_t weakPtr = syms.at("_weak_ptr").address;
    EXPECT_EQ(rebaseAddresses(out), (std::set<uint64_t>{ptrs + 40, weakPtr}));
    const std::string weak = objdump("--weak-bind", out);
    const auto weakRows = rowsStartingWith(weak, "__DATA");
    ASSERT_EQ(weakRows.size(), 2u) << weak;
    EXPECT_EQ(number(weakRows[0][2]), ptrs + 40);
    EXPECT_EQ(number(weakRows[1][2]), weakPtr);
    EXPECT_EQ(weakRows[0][5], "_own_weak");
    EXPECT_EQ(weakRows[1][5], "_own_weak");
    const auto strong = rowsStartingWith(weak, "strong");
    ASSERT_EQ(strong.size(), 1u) << weak;
    EXPECT_EQ(strong[0][1], "_wstrong");

    // The definition markers carry their flags: 0 for the weak definition,
    // 8 for the strong one; the stream ends with DONE.
    const std::vector<uint8_t> image = readFile(out);
    const uint64_t kept = syms.at("_own_weak").address;
    EXPECT_EQ(get64(image, fileOffsetOf(image, ptrs + 40)), kept);
    EXPECT_EQ(get64(image, fileOffsetOf(image, weakPtr)), kept);
    const auto& headers = lines(objdump("--private-headers", out));
    uint64_t weakOff = 0, weakSize = 0;
    for (const std::string& line : headers) {
        std::istringstream in(line);
        std::string key, value;
        in >> key >> value;
        if (key == "weak_bind_off")
            weakOff = number(value);
        else if (key == "weak_bind_size")
            weakSize = number(value);
    }
    ASSERT_NE(weakOff, 0u);
    const std::string stream(image.begin() + long(weakOff), image.begin() + long(weakOff + weakSize));
    EXPECT_NE(stream.find(std::string("\x40_wdef\0", 7)), std::string::npos);
    EXPECT_NE(stream.find(std::string("\x48_wstrong\0\0", 11)), std::string::npos);
    EXPECT_EQ(stream.find("_own_weak"), 1u) << "names in text order";
    EXPECT_NE(get32(image, 24) & MH_WEAK_DEFINES, 0u);
}

// Two objects point at one dylib name, one importing it weakly and one not:
// each pointer's bind keeps its own weak-import flag, whichever comes first.
TEST_F(StreamsImage, WeakAndPlainImportsOfOneName) {
    const char* const orders[][2] = {{"streams_flags_weak.o", "streams_flags_plain.o"},
                                     {"streams_flags_plain.o", "streams_flags_weak.o"}};
    for (const auto& order : orders) {
        const std::string out = dir / "flags";
        const auto r = link({"-arch", "x86_64", "-tarnos_version_min", "10.8", input(order[0]), input(order[1]),
                             input("dylib_streams_data"), input("dylib_basal_x86_64"), "-o", out});
        ASSERT_EQ(r.status, 0) << r.output;
        const auto syms = symbols(out);
        std::map<uint64_t, std::string> binds; // address: "symbol" or "symbol (weak_import)"
        for (const auto& row : rowsStartingWith(objdump("--bind", out), "__DATA")) {
            ASSERT_GE(row.size(), 7u);
            binds[number(row[2])] = row[6] + (row.size() > 7 ? " " + row[7] : "");
        }
        EXPECT_EQ(binds, (std::map<uint64_t, std::string>{{syms.at("_weak_ref").address, "_ext_data (weak_import)"},
                                                          {syms.at("_plain_ref").address, "_ext_data"}}))
            << order[0] << " first";
    }
}

// One link per architecture: function starts are the image's functions, the
// jump table of each compiled switch is a data-in-code entry, internal
// pointers are rebased, and llvm-readobj reads the whole image.
TEST_F(StreamsImage, EachArchitectureReadBack) {
    struct Case {
        const char* arch;
        std::vector<std::string> args;
        std::vector<std::string> objects;
        const char* basal;
        const char* pointers; // a table of three internal pointers
        bool thumb;
    };
    const Case cases[] = {
        {"x86_64", {"-tarnos_version_min", "10.8"}, {"streams_dispatch_x86_64.o", "streams_callees_x86_64.o"},
         "dylib_basal_x86_64", "_table", false},
        {"i386", {"-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min", "10.8"},
         {"streams_jump_i386.o"}, nullptr, "_fptrs", false},
        {"armv7", {"-quillos_version_min", "6.0"}, {"streams_dispatch_armv7.o", "streams_callees_armv7.o"},
         "dylib_basal_armv7", "_table", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arch);
        const std::string out = dir / c.arch;
        std::vector<std::string> args = {"-arch", c.arch};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const std::string& o : c.objects)
            args.push_back(input(o));
        if (c.basal != nullptr)
            args.push_back(input(c.basal));
        args.insert(args.end(), {"-o", out});
        const auto r = link(args);
        ASSERT_EQ(r.status, 0) << r.output;

        const auto syms = symbols(out);
        uint64_t base = 0;
        std::set<uint64_t> functions;
        for (const auto& [name, s] : syms) {
            if (name == "__mh_execute_header")
                base = s.address;
            else if (s.type == 'T')
                functions.insert(s.address);
        }
        std::set<uint64_t> starts;
        for (uint64_t start : functionStarts(out)) {
            EXPECT_EQ(start & 1, c.thumb ? 1u : 0u) << std::hex << start;
            starts.insert(start & ~uint64_t(1));
        }
        EXPECT_EQ(starts, functions);

        // The object's entry, moved by where its function landed (each
        // dispatcher is the first function of its object).
        const std::string object = input(c.objects[0]);
        const std::vector<std::string> expected = dataInCode(object, syms.at("_dispatch").address - base);
        ASSERT_EQ(expected.size(), 1u);
        EXPECT_EQ(dataInCode(out), expected);

        const uint64_t table = syms.at(c.pointers).address;
        const uint64_t size = std::string(c.arch) == "x86_64" ? 8 : 4;
        EXPECT_EQ(rebaseAddresses(out), (std::set<uint64_t>{table, table + size, table + 2 * size}));

        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", out}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
        EXPECT_EQ(readobj.output.find("error"), std::string::npos) << readobj.output;
    }
}

// The rebase tool slides a dylib ka made: every pointer its rebase stream
// names moves with the image.
TEST_F(StreamsImage, RebaseToolMovesADylibKaMade) {
    const std::string out = dir / "libjump.dylib";
    const auto r = link({"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min",
                         "10.8", input("streams_jump_i386.o"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    // The dylib is linked at address 0, so the move adds 0x10000 to everything.
    const uint64_t before = symbols(out).at("_dispatch").address;
    const auto moved = runCommand({std::string(KA_BINARY_DIR) + "/rebase", "-low_address", "0x10000", out}, "2>&1");
    ASSERT_EQ(moved.status, 0) << moved.output;

    const auto syms = symbols(out);
    EXPECT_EQ(syms.at("_dispatch").address, 0x10000u + before);
    const std::vector<uint8_t> image = readFile(out);
    const size_t at = fileOffsetOf(image, syms.at("_fptrs").address);
    EXPECT_EQ(get32(image, at), syms.at("_dispatch").address);
    EXPECT_EQ(get32(image, at + 4), syms.at("_other").address);
    EXPECT_EQ(get32(image, at + 8), syms.at("_g").address);
}

// Split-segment information of an i386 shared-region library: the one
// reference from code to data (the load of _g) is its only location.
TEST_F(StreamsImage, SharedRegionLibrarySplitSegmentInfo) {
    const std::string out = dir / "libjump.dylib";
    const auto r = link({"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min",
                         "10.5", input("streams_jump_i386.o"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> image = readFile(out);
    // The displacement of "movl _g-L0$pb(%ecx), %eax" at offset 0x2C of _dispatch.
    const uint64_t location = symbols(out).at("_dispatch").address + 0x2E;
    std::vector<uint8_t> expected = {0x01};
    for (uint8_t b : uleb(location))
        expected.push_back(b);
    expected.insert(expected.end(), {0x00, 0x00});
    while (expected.size() % 4 != 0)
        expected.push_back(0);
    EXPECT_EQ(linkEditData(image, LC_SEGMENT_SPLIT_INFO), expected);
}

// Split-segment information of an armv7 shared-region library whose two
// words in __TEXT,__const are a pointer to data and a difference of two
// labels. The pointer is one 32-bit location when its fixups follow the
// difference's in the atom (the pointer is the first word), and none when
// they come first; neither order warns.
TEST_F(StreamsImage, ArmPointerAfterADifferenceIsASplitSegmentLocation) {
    const struct {
        const char* order;
        bool recorded;
    } cases[] = {{"pointer_first", true}, {"difference_first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        const std::string out = dir / (std::string("lib") + c.order + ".dylib");
        const auto r = link({"-arch", "armv7", "-dylib", "-install_name", "/usr/lib/libwords.dylib",
                             "-pell_version_min", "4.3", "-read_only_relocs", "suppress",
                             input(std::string("streams_split_") + c.order + "_armv7.o"), "-o", out});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        std::vector<uint8_t> expected;
        if (c.recorded) {
            expected.push_back(0x01);
            for (uint8_t b : uleb(symbols(out).at("_words").address))
                expected.push_back(b);
            expected.push_back(0x00);
        }
        expected.push_back(0x00);
        while (expected.size() % 4 != 0)
            expected.push_back(0);
        EXPECT_EQ(linkEditData(readFile(out), LC_SEGMENT_SPLIT_INFO), expected);
    }
}

// The requirement list has one entry per dylib load command, in their order.
TEST_F(StreamsImage, RequirementListOfTheDependentLibraries) {
    const std::string out = dir / "drs";
    const auto r = link({"-arch", "x86_64", "-tarnos_version_min", "10.8", input("streams_pie.o"),
                         input("dylib_streams_second"), input("dylib_signed"), input("dylib_basal_x86_64"), "-o",
                         out});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> expected = {
        0xFA, 0xDE, 0x0C, 0x05, 0, 0, 0, 0x34, 0, 0, 0, 3,                           // header
        0,    0,    0,    0,    0, 0, 0, 0,    0, 0, 0, 1, 0, 0, 0, 0x24, 0, 0, 0, 2, 0, 0, 0, 0, // index
        0xFA, 0xDE, 0x0C, 0x00, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 6,                // libsigned's
        0,    0,    0,    0};
    EXPECT_EQ(linkEditData(readFile(out), LC_DYLIB_CODE_SIGN_DRS), expected);
}

} // namespace
