// Images linked by the ka program from clang-made x86_64 objects, read back
// with the independent readers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "MachOConstants.hpp"
#include "RunCommand.h"

using namespace katest;

namespace {

const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";
const std::string kInputs = KA_TEST_INPUTS_DIR;

std::string input(const char* name) { return kInputs + "/" + name; }

CommandResult ka(std::vector<std::string> args) {
    args.insert(args.begin(), kKa);
    return runCommand(args, "2>&1");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fields of `llvm-objdump --macho --private-headers`, command by command:
// each command is a map from field name to its value text.
std::vector<std::map<std::string, std::string>> privateHeaders(const std::string& path) {
    const std::string text = runCommand({KA_LLVM_OBJDUMP, "--macho", "--private-headers", path}, "2>&1").output;
    std::vector<std::map<std::string, std::string>> commands;
    std::istringstream in(text);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("Load command", 0) == 0) {
            commands.emplace_back();
            inSection = false;
            continue;
        }
        if (line == "Section") {
            inSection = true;
            continue;
        }
        if (commands.empty() || inSection)
            continue;
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && commands.back().count(key) == 0)
            commands.back()[key] = value;
    }
    return commands;
}

// Address of each symbol, from `llvm-nm`.
std::map<std::string, uint64_t> symbolAddresses(const std::string& path) {
    std::map<std::string, uint64_t> result;
    std::istringstream in(runCommand({KA_LLVM_NM, path}, "2>&1").output);
    std::string address, type, name;
    while (in >> address >> type >> name)
        result[name] = std::stoull(address, nullptr, 16);
    return result;
}

uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

class WriterLink : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("writer_link"); }
    std::string dir;
};

TEST_F(WriterLink, StaticExecutableFromClangObjects) {
    const std::string out = dir + "/static";
    const auto r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_start",
                       input("writer_start.o"), input("writer_other.o"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> image = readFile(out);
    const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", out}, "2>&1");
    EXPECT_EQ(readobj.status, 0);
    EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;

    const auto commands = privateHeaders(out);
    const auto symbols = symbolAddresses(out);
    ASSERT_EQ(commands.size(), get32(image, 16));
    std::vector<std::string> names;
    for (const auto& command : commands)
        names.push_back(command.at("cmd"));
    // The fixed order, compared by command number (the reader's names differ from ours for some).
    uint64_t offset = 32;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < get32(image, 16); ++i) {
        const uint32_t cmd = get32(image, offset);
        if (i > 0) {
            EXPECT_LE(commandRank(previous), commandRank(cmd)) << std::hex << previous << " before " << cmd;
        }
        previous = cmd;
        offset += get32(image, offset + 4);
    }
    // A static image: segments, symbol table, UUID and the initial thread.
    EXPECT_EQ(names, (std::vector<std::string>{"LC_SEGMENT_64", "LC_SEGMENT_64", "LC_SEGMENT_64", "LC_SEGMENT_64",
                                               "LC_SYMTAB", "LC_UUID", "LC_UNIXTHREAD"}));
    EXPECT_EQ(get32(image, 12), MH_EXECUTE);
    EXPECT_EQ(get32(image, 24), MH_NOUNDEFS);

    // Segments follow one another; the last ends the file exactly.
    EXPECT_EQ(commands[0].at("segname"), "__PAGEZERO");
    EXPECT_EQ(number(commands[0].at("filesize")), 0u);
    EXPECT_EQ(commands[1].at("segname"), "__TEXT");
    EXPECT_EQ(number(commands[1].at("fileoff")), 0u);
    EXPECT_EQ(number(commands[1].at("vmaddr")), number(commands[0].at("vmsize")));
    EXPECT_EQ(commands[2].at("segname"), "__DATA");
    EXPECT_EQ(number(commands[2].at("vmaddr")), number(commands[1].at("vmaddr")) + number(commands[1].at("vmsize")));
    EXPECT_EQ(commands[3].at("segname"), "__LINKEDIT");
    EXPECT_EQ(number(commands[3].at("fileoff")) + number(commands[3].at("filesize")), image.size());
    EXPECT_EQ(number(commands[3].at("vmsize")) % 4096, 0u);
    // The symbol table and its strings lie in __LINKEDIT.
    EXPECT_EQ(number(commands[4].at("symoff")), number(commands[3].at("fileoff")));
    EXPECT_EQ(number(commands[4].at("stroff")) + number(commands[4].at("strsize")), image.size());
    // The thread starts at _start.
    const std::string headers = runCommand({KA_LLVM_OBJDUMP, "--macho", "--private-headers", out}, "2>&1").output;
    std::smatch rip;
    ASSERT_TRUE(std::regex_search(headers, rip, std::regex("rip (0x[0-9a-f]+)"))) << headers;
    EXPECT_EQ(number(rip[1]), symbols.at("_start"));
    for (const char* name : {"_start", "_sum", "_message", "_counter", "_total", "__mh_execute_header"})
        EXPECT_EQ(symbols.count(name), 1u) << name;

    const std::string sections = runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", out}, "2>&1").output;
    EXPECT_TRUE(std::regex_search(sections, std::regex("__text +[0-9a-f]+ 0000000100000[0-9a-f]+ TEXT")))
        << sections;
    EXPECT_TRUE(contains(sections, "__bss")) << sections;
}

TEST_F(WriterLink, PreloadImageFromClangObjects) {
    const std::string out = dir + "/preload";
    // Tables a preload image cannot carry are asked for, and left out.
    const auto r = ka({"-arch", "x86_64", "-preload", "-e", "_start", "-function_starts", "-data_in_code_info",
                       input("writer_start.o"), input("writer_other.o"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> image = readFile(out);
    const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", out}, "2>&1");
    EXPECT_EQ(readobj.status, 0);
    EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;
    EXPECT_EQ(get32(image, 12), MH_PRELOAD);

    const auto commands = privateHeaders(out);
    ASSERT_EQ(commands.size(), get32(image, 16));
    std::vector<std::string> names;
    for (const auto& c : commands) {
        names.push_back(c.at("cmd"));
        if (c.at("cmd") == "LC_SEGMENT_64") {
            EXPECT_TRUE(c.at("segname") == "__TEXT" || c.at("segname") == "__DATA") << c.at("segname");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"LC_SEGMENT_64", "LC_SEGMENT_64", "LC_SYMTAB", "LC_UUID",
                                               "LC_UNIXTHREAD"}));
    // The header is at the start of the file but in no segment.
    EXPECT_EQ(number(commands[0].at("vmaddr")), 0u);
    EXPECT_GT(number(commands[0].at("fileoff")), 0u);
    EXPECT_LT(number(commands[2].at("symoff")), image.size());
}

// The bytes of a linked image that its content UUID covers: all but the
// debug-note entries and their strings, with the UUID itself zero.
std::vector<uint8_t> coveredBytes(std::vector<uint8_t> image, std::vector<uint8_t>* uuid) {
    size_t uuidOffset = 0, symoff = 0, nsyms = 0, stroff = 0;
    for (const auto& c : loadCommands(image)) {
        if (c.first == LC_UUID)
            uuidOffset = c.second + 8;
        if (c.first == LC_SYMTAB) {
            symoff = get32(image, c.second + 8);
            nsyms = get32(image, c.second + 12);
            stroff = get32(image, c.second + 16);
        }
    }
    uuid->assign(image.begin() + long(uuidOffset), image.begin() + long(uuidOffset) + 16);
    std::fill(image.begin() + long(uuidOffset), image.begin() + long(uuidOffset) + 16, 0);
    size_t stabs = 0, firstString = ~size_t(0), stringsEnd = 0;
    while (stabs < nsyms && (image[symoff + stabs * 16 + 4] & N_STAB) != 0) {
        const size_t strx = get32(image, symoff + stabs * 16);
        if (strx >= 2) {
            firstString = std::min(firstString, strx);
            stringsEnd = std::max(stringsEnd, strx + std::strlen(reinterpret_cast<const char*>(&image[stroff + strx])) + 1);
        }
        ++stabs;
    }
    if (firstString == ~size_t(0))
        firstString = stringsEnd = 0; // no debug-note strings: the digest covers everything
    std::vector<uint8_t> covered(image.begin(), image.begin() + long(symoff));
    covered.insert(covered.end(), image.begin() + long(symoff + stabs * 16), image.begin() + long(stroff + firstString));
    covered.insert(covered.end(), image.begin() + long(stroff + stringsEnd), image.end());
    return covered;
}

TEST_F(WriterLink, ContentUUIDOfLinkedImages) {
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"/first", "/second"}) {
        const auto r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_start",
                           input("writer_start_dwarf.o"), input("writer_other_dwarf.o"), "-o", dir + name});
        ASSERT_EQ(r.status, 0) << r.output;
        images.push_back(readFile(dir + name));
    }
    EXPECT_EQ(images[0], images[1]) << "two links of the same inputs are byte-identical";

    std::vector<uint8_t> uuid;
    writeFile(dir + "/covered", coveredBytes(images[0], &uuid));
    const auto md5 = runCommand({"openssl", "dgst", "-md5", "-binary", dir + "/covered"}, "2>/dev/null");
    ASSERT_EQ(md5.status, 0);
    ASSERT_EQ(md5.output.size(), 16u);
    std::vector<uint8_t> expected(md5.output.begin(), md5.output.end());
    expected[6] = uint8_t((expected[6] & 0x0F) | 0x30);
    expected[8] = uint8_t((expected[8] & 0x3F) | 0x80);
    EXPECT_EQ(uuid, expected);
}

TEST_F(WriterLink, FatalWarningsStillWriteTheOutput) {
    // One warning (an obsolete option), silenced by -w but still counted.
    const std::string out = dir + "/warned";
    const auto r = ka({"-w", "-fatal_warnings", "-nofixprebinding", "-arch", "x86_64", "-tarnos_version_min", "10.6",
                       "-static", "-e", "_start", input("writer_start.o"), input("writer_other.o"), "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "ka: fatal warning(s) induced error (-fatal_warnings)\n");
    const auto readobj = runCommand({KA_LLVM_READOBJ, "--file-headers", out}, "2>&1");
    EXPECT_EQ(readobj.status, 0) << readobj.output;

    // Without -w the warning is printed too.
    const auto loud = ka({"-fatal_warnings", "-nofixprebinding", "-arch", "x86_64", "-tarnos_version_min", "10.6",
                          "-static", "-e", "_start", input("writer_start.o"), input("writer_other.o"), "-o", out});
    EXPECT_EQ(loud.status, 1);
    EXPECT_EQ(loud.output, "ka: warning: option -nofixprebinding is obsolete and being ignored\n"
                           "ka: fatal warning(s) induced error (-fatal_warnings)\n");
}

TEST_F(WriterLink, FailedLinkKeepsTheExistingOutput) {
    // The header overlaps a __DATA segment placed by -segaddr: the layout fails.
    const std::string out = dir + "/kept";
    writeFile(out, {'o', 'l', 'd'});
    const auto r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_start", "-segaddr",
                       "__DATA", "0x100000000", input("writer_start.o"), input("writer_other.o"), "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.output, "ka: Section (__TEXT/")) << r.output;
    EXPECT_TRUE(contains(r.output, "overlaps fixed address section (__DATA/")) << r.output;
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    struct stat st;
    EXPECT_NE(::stat((dir + "/new").c_str(), &st), 0);
}

TEST_F(WriterLink, LinkMap) {
    const std::string out = dir + "/mapped";
    const auto r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_start",
                       input("writer_start.o"), input("writer_other.o"), "-o", out, "-map", dir + "/map"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> bytes = readFile(dir + "/map");
    const std::string map(bytes.begin(), bytes.end());
    const auto symbols = symbolAddresses(out);
    char line[256];
    EXPECT_TRUE(contains(map, "# Path: " + out + "\n# Arch: x86_64\n# Object files:\n[  0] linker synthesized\n"
                              "[  1] " + input("writer_start.o") + "\n[  2] " + input("writer_other.o") +
                              "\n# Sections:\n# Address\tSize    \tSegment\tSection\n"))
        << map;
    EXPECT_TRUE(std::regex_search(map, std::regex("\n0x[0-9A-F]{9}\t0x[0-9A-F]{8}\t__TEXT\t__text\n"))) << map;
    EXPECT_TRUE(std::regex_search(map, std::regex("\n0x[0-9A-F]{9}\t0x[0-9A-F]{8}\t\\[  2\\] _counter\n"))) << map;
    EXPECT_TRUE(contains(map, "# Symbols:\n# Address\tSize    \tFile  Name\n")) << map;
    // The entry's line gives its address and its object file.
    std::snprintf(line, sizeof(line), "0x%08llX\t0x000000", (unsigned long long)symbols.at("_start"));
    EXPECT_TRUE(std::regex_search(map, std::regex(std::string("\n") + line + "[0-9A-F]{2}\t\\[  1\\] _start\n")))
        << map;
}

// What the loader gets to write in an image, from llvm-objdump: "rebase
// <section>", "bind <section> <symbol>" and "weak-bind <section> <symbol>"
// records, and "local relocation" and "external relocation <symbol>"
// entries.
std::vector<std::string> loaderRecords(const std::string& image) {
    std::vector<std::string> records;
    const std::string listing = runCommand({KA_LLVM_OBJDUMP, "--macho", "--rebase", "--bind", "--weak-bind", "-r",
                                            image},
                                           "2>&1")
                                    .output;
    std::istringstream in(listing);
    std::string line, table;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.empty()) {
            table.clear();
        } else if (line == "Rebase table:") {
            table = "rebase";
        } else if (line == "Bind table:") {
            table = "bind";
        } else if (line == "Weak bind table:") {
            table = "weak-bind";
        } else if (line.rfind("Local relocation information", 0) == 0) {
            table = "local relocation";
        } else if (line.rfind("External relocation information", 0) == 0) {
            table = "external relocation";
        } else if (table == "rebase" && fields[0] != "segment") {
            records.push_back("rebase " + fields[1]);
        } else if ((table == "bind" || table == "weak-bind") && fields[0] != "segment") {
            records.push_back(table + " " + fields[1] + " " + fields.back());
        } else if (table == "local relocation" && fields[0] != "address") {
            records.push_back(table);
        } else if (table == "external relocation" && fields[0] != "address") {
            records.push_back(table + " " + fields.back());
        }
    }
    return records;
}

// Whether an initializer slot is rebased is the link-edit walk's decision:
// what it gives the loader for the slot, with compressed loader information
// (10.8) and with relocations (10.5).
TEST_F(WriterLink, InitializerSlots) {
    struct Row {
        std::string what;
        std::string object;
        std::vector<std::string> options; // besides the dylib's
        std::string failure;              // a part of the failure text; empty: the link succeeds, with
        std::vector<std::string> records; // what the loader gets
        std::string lintRefusal;          // a part of imagelint's refusal; empty: imagelint accepts
    };
    const std::string notRebased = "initializer 0x0 is not rebased: it has no relocation to code in the image";
    // The loader binds an initializer slot before it runs the initializers,
    // so a bound slot works; imagelint still refuses it.
    const std::string bound = "has binding to external symbol";
    std::vector<Row> rows;
    for (const std::string arch : {"x86_64", "i386"}) {
        const std::string global = "writer_initializer_" + arch + ".o";
        const std::string weak = "writer_initializer_weak_" + arch + ".o";
        const std::string none = "damaged_link_initializer_not_rebased_" + arch + ".o";
        for (const std::string version : {"10.8", "10.5"}) {
            const bool compressed = version == "10.8";
            const std::vector<std::string> options = {"-arch", arch, "-tarnos_version_min", version};
            const std::string info = (compressed ? ", compressed, " : ", classic, ") + arch;
            auto with = [&](std::vector<std::string> more) {
                more.insert(more.begin(), options.begin(), options.end());
                return more;
            };
            rows.insert(rows.end(), {
                // No relocation: the loader would call an address that did
                // not slide with the image.
                {"no relocation" + info, none, options, notRebased, {}, ""},
                {"its global function" + info, global, options, "",
                 {compressed ? "rebase __mod_init_func" : "local relocation"}, ""},
                // Under -flat_namespace the pointer to its own global
                // function is bound, and that slot counts as written.
                {"its global function, -flat_namespace" + info, global, with({"-flat_namespace"}), "",
                 {compressed ? "bind __mod_init_func _initialize" : "external relocation _initialize"}, bound},
                // A global weak definition: with compressed information a
                // rebase and a weak bind; with relocations an external one,
                // a binding.
                {"its global weak definition" + info, weak, options, "",
                 compressed ? std::vector<std::string>{"rebase __mod_init_func",
                                                       "weak-bind __mod_init_func _initialize"}
                            : std::vector<std::string>{"external relocation _initialize"},
                 compressed ? "" : bound},
            });
        }
    }
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = dir + "/init" + std::to_string(n++);
        std::vector<std::string> args = {kKa, "-Z", "-dylib", "-install_name", "/usr/local/lib/libinit.dylib",
                                         "-o", out};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(input(row.object.c_str()));
        // Run without the helpers' imagelint check: some rows expect a refusal.
        std::string command;
        for (const std::string& a : args)
            command += shellQuote(a) + " ";
        const CommandResult r = runShell(command + "2>&1");
        struct stat st;
        if (!row.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(contains(r.output, row.failure)) << r.output;
            EXPECT_NE(::stat(out.c_str(), &st), 0) << "a failed link left " << out;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(loaderRecords(out), row.records);
        const CommandResult lint = runCommand({imagelintBinary(), out}, "2>&1");
        if (row.lintRefusal.empty()) {
            EXPECT_EQ(lint.status, 0) << lint.output;
        } else {
            EXPECT_NE(lint.status, 0);
            EXPECT_TRUE(contains(lint.output, "initializer at 0x")) << lint.output;
            EXPECT_TRUE(contains(lint.output, row.lintRefusal)) << lint.output;
        }
    }
}

// A PIE whose position independence the link turned off does not slide: an
// initializer without a relocation stays as it is.
TEST_F(WriterLink, InitializerOfPieTurnedOff) {
    const std::string out = dir + "/pie_off";
    const auto r = ka({"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.8", "-execute", "-pie", "-o", out,
                       input("writer_pie_turned_off.o"), kInputs + "/basal/x86_64/libBasal.dylib"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "ka: warning: PIE disabled.")) << r.output;
    const std::string header = runCommand({KA_LLVM_OBJDUMP, "--macho", "--private-header", out}, "2>&1").output;
    EXPECT_TRUE(contains(header, "EXECUTE")) << header;
    EXPECT_FALSE(contains(header, "PIE")) << header;
    EXPECT_EQ(loaderRecords(out), std::vector<std::string>{});
}

// The architectures of the layout tests, with the minimum OS version their
// dynamic images take.
struct LayoutArch {
    const char* name;
    const char* minimumOption;
    const char* minimum;
    uint64_t pointerSize;
};
const LayoutArch kLayoutArchs[] = {
    {"x86_64", "-tarnos_version_min", "10.8", 8},
    {"i386", "-tarnos_version_min", "10.8", 4},
    {"armv7", "-pell_version_min", "6.0", 4},
};

std::string basalDylib(const char* arch) { return kInputs + "/basal/" + arch + "/libBasal.dylib"; }

// The header fields of the first command of kind `cmd`, or an empty map.
std::map<std::string, std::string> commandFields(const std::vector<std::map<std::string, std::string>>& commands,
                                                 const std::string& cmd, const std::string& segname = "") {
    for (const auto& command : commands)
        if (command.count("cmd") != 0 && command.at("cmd") == cmd &&
            (segname.empty() || (command.count("segname") != 0 && command.at("segname") == segname)))
            return command;
    return {};
}

// A segment alignment below the pointer size, where zero-fill at the end of
// __DATA puts the file offsets behind the addresses: __LINKEDIT still starts
// on a multiple of the pointer size, so every link-edit table is aligned
// (the suite's guard runs imagelint on each image too). An alignment of 8
// links as it always did.
TEST_F(WriterLink, LinkEditTablesStayPointerAlignedUnderAnySegmentAlignment) {
    struct Kind {
        const char* what;
        std::vector<std::string> args;
    };
    const Kind kinds[] = {
        {"executable", {"-no_encryption"}},
        {"dylib", {"-dylib"}},
        {"bundle", {"-bundle"}},
        {"static executable", {"-static", "-e", "_main"}},
    };
    for (const LayoutArch& arch : kLayoutArchs) {
        for (const Kind& kind : kinds) {
            for (const char* alignment : {"1", "2", "4", "8"}) {
                SCOPED_TRACE(std::string(arch.name) + " " + kind.what + " -segalign " + alignment);
                const std::string out = dir + "/" + arch.name + "_" + kind.args[0] + "_" + alignment;
                std::vector<std::string> args = {"-Z", "-arch", arch.name, arch.minimumOption, arch.minimum,
                                                 "-segalign", alignment, "-o", out,
                                                 kInputs + "/writer_zerofill_tail_" + arch.name + ".o"};
                args.insert(args.end(), kind.args.begin(), kind.args.end());
                if (kind.args[0] != "-static")
                    args.push_back(basalDylib(arch.name));
                const auto r = ka(args);
                ASSERT_EQ(r.status, 0) << r.output;
                const auto commands = privateHeaders(out);
                const auto linkEdit = commandFields(commands, arch.pointerSize == 8 ? "LC_SEGMENT_64" : "LC_SEGMENT",
                                                    "__LINKEDIT");
                ASSERT_FALSE(linkEdit.empty());
                EXPECT_EQ(number(linkEdit.at("fileoff")) % arch.pointerSize, 0u);
                EXPECT_EQ(number(linkEdit.at("vmaddr")) % arch.pointerSize, 0u);
                EXPECT_EQ(number(linkEdit.at("fileoff")) + number(linkEdit.at("filesize")), readFile(out).size());
                // Every table's offset, as the reader prints it.
                for (const auto& command : commands) {
                    for (const char* field : {"symoff", "dataoff", "rebase_off", "bind_off", "weak_bind_off",
                                              "lazy_bind_off", "export_off", "indirectsymoff", "extreloff",
                                              "locreloff"}) {
                        if (command.count(field) != 0) {
                            EXPECT_EQ(number(command.at(field)) % arch.pointerSize, 0u)
                                << command.at("cmd") << " " << field;
                        }
                    }
                }
                const auto symtab = commandFields(commands, "LC_SYMTAB");
                ASSERT_FALSE(symtab.empty());
                EXPECT_NE(number(symtab.at("nsyms")), 0u);
                EXPECT_EQ(number(symtab.at("stroff")) % 4, 0u);
                EXPECT_EQ(symbolAddresses(out).count("_value"), 1u);
            }
        }
    }
}

// Option values the layout cannot honour fail at the options, with one line
// that names the option, and write nothing; their neighbours link, and an
// encrypted range starts and ends on 4K pages.
TEST_F(WriterLink, LayoutOptionValuesThatCannotWork) {
    struct Case {
        std::vector<std::string> args;
        std::string failure; // the whole output of a failing link; empty when it links
    };
    auto has = [](const std::vector<std::string>& args, const char* word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    for (const LayoutArch& arch : kLayoutArchs) {
        // Only ARM main executables carry an encrypted range.
        const bool arm = std::string(arch.name) == "armv7";
        std::vector<Case> cases;
        for (const char* segment : {"__TEXT", "__DATA"}) {
            for (const char* size : {"0", "0x800", "0xfff"})
                cases.push_back({{"-seg_page_size", segment, size},
                                 std::string("ka: -seg_page_size ") + segment + " " + size +
                                     " is smaller than the 4K page\n"});
            cases.push_back({{"-seg_page_size", segment, "0x1000"}, ""});
        }
        cases.push_back({{"-seg_page_size", "__TEXT", "0x2000"}, ""});
        // Page sizes that put __LINKEDIT past 4 GB in the file, or wrap the
        // rounding around 2^64; a 32-bit image runs out of address space first.
        const std::string pastFourGB = std::string("ka: section __LINKEDIT,__rebase would start past 4 GB in the file, "
                                                   "where a 32-bit file offset cannot reach it for architecture ") +
                                       arch.name + "\n";
        cases.push_back({{"-seg_page_size", "__DATA", "0x100000000"},
                         arch.pointerSize == 8 ? pastFourGB
                                               : std::string("ka: section __rebase (address=0x100000000, size=0) would "
                                                             "make the output executable exceed available address "
                                                             "range for architecture ") +
                                                     arch.name + "\n"});
        cases.push_back({{"-seg_page_size", "__DATA", "0xfffffffffffff000"}, pastFourGB});
        for (const char* alignment : {"1", "2", "4", "100", "800"}) {
            cases.push_back({{"-segalign", alignment},
                             arm ? std::string("ka: -segalign 0x") + alignment +
                                       " is too small for an encrypted executable, whose encrypted range starts on "
                                       "a 4K page: use -segalign 0x1000 or more, or -no_encryption\n"
                                 : ""});
            cases.push_back({{"-segalign", alignment, "-no_encryption"}, ""});
            cases.push_back({{"-segalign", alignment, "-dylib"}, ""});
        }
        cases.push_back({{"-segalign", "0x1000"}, ""});
        cases.push_back({{"-segalign", "0x4000"}, ""});
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            std::string line;
            for (const std::string& word : c.args)
                line += word + " ";
            SCOPED_TRACE(std::string(arch.name) + " " + line);
            const std::string out = dir + "/" + arch.name + "_" + std::to_string(i);
            std::vector<std::string> args = {"-Z", "-arch", arch.name, arch.minimumOption, arch.minimum, "-o", out,
                                             kInputs + "/writer_zerofill_tail_" + arch.name + ".o",
                                             basalDylib(arch.name)};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const auto r = ka(args);
            if (!c.failure.empty()) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.output, c.failure);
                struct stat st;
                EXPECT_NE(::stat(out.c_str(), &st), 0);
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.output;
            const auto crypt = commandFields(privateHeaders(out), "LC_ENCRYPTION_INFO");
            EXPECT_EQ(!crypt.empty(), arm && !has(c.args, "-no_encryption") && !has(c.args, "-dylib"));
            if (!crypt.empty()) {
                EXPECT_NE(number(crypt.at("cryptoff")), 0u);
                EXPECT_EQ(number(crypt.at("cryptoff")) % 4096, 0u);
                EXPECT_EQ(number(crypt.at("cryptsize")) % 4096, 0u);
            }
        }
    }
}

// Images whose symbol table is empty (one data word without a name, one
// whose only name is local and stripped by -x, a classic dylib or umbrella
// of a dylib alone) keep its offset 0, which the readers and imagelint take;
// the same word with its local name kept has one symbol.
TEST_F(WriterLink, EmptySymbolTable) {
    for (const LayoutArch& arch : kLayoutArchs) {
        const bool arm = std::string(arch.name) == "armv7";
        const char* classicMinimum = arm ? "3.0" : "10.5";
        struct Case {
            const char* what;
            std::vector<std::string> args;
            uint64_t symbols;
        } cases[] = {
            {"unnamed data word", {arch.minimumOption, arch.minimum, kInputs + "/writer_data_word_" + arch.name + ".o"}, 0},
            {"local name stripped",
             {arch.minimumOption, arch.minimum, "-x", kInputs + "/writer_data_word_local_" + arch.name + ".o"}, 0},
            {"local name kept",
             {arch.minimumOption, arch.minimum, kInputs + "/writer_data_word_local_" + arch.name + ".o"}, 1},
            {"classic dylib of a dylib", {arch.minimumOption, classicMinimum, basalDylib(arch.name)}, 0},
            {"classic umbrella", {arch.minimumOption, classicMinimum, "-reexport_library", basalDylib(arch.name)}, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(arch.name) + " " + c.what);
            const std::string out = dir + "/" + arch.name + "_" + std::to_string(&c - cases);
            std::vector<std::string> args = {"-Z", "-arch", arch.name, "-dylib", "-o", out};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const auto r = ka(args);
            ASSERT_EQ(r.status, 0) << r.output;
            const auto symtab = commandFields(privateHeaders(out), "LC_SYMTAB");
            ASSERT_FALSE(symtab.empty());
            EXPECT_EQ(number(symtab.at("nsyms")), c.symbols);
            if (c.symbols == 0) {
                EXPECT_EQ(number(symtab.at("symoff")), 0u);
            }
            const auto nm = runCommand({KA_LLVM_NM, out}, "2>&1");
            EXPECT_EQ(nm.status, 0) << nm.output;
            const auto readobj = runCommand({KA_LLVM_READOBJ, "--macho-dysymtab", "--symbols", out}, "2>&1");
            EXPECT_EQ(readobj.status, 0) << readobj.output;
            EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;
        }
    }
}

} // namespace
