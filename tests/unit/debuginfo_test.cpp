// Debug information of objects: the first DWARF compile unit's source path,
// the line rows given to each atom (checked against llvm-dwarfdump), the
// DWARF versions the reader refuses, damaged DWARF sections, the debug notes
// read from stabs, and the notes a linked image carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "MachOConstants.hpp"
#include "ObjectReading.h"
#include "RunCommand.h"
#include "ka/parsers/debug_line.h"
#include "TestFiles.h"

using katest::Bytes;
using katest::ParsedObject;
using katest::parseInput;
using katest::runCommand;

namespace {

std::string leafOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One row of the line table as llvm-dwarfdump prints it.
struct DumpRow {
    uint64_t address;
    uint64_t line;
    uint64_t file;
    bool endSequence;
};

struct LineDump {
    std::map<uint64_t, std::string> files; // number -> name
    std::vector<DumpRow> rows;
};

LineDump dumpLines(const std::string& path) {
    LineDump dump;
    const katest::CommandResult r = runCommand({KA_LLVM_DWARFDUMP, "--debug-line", path});
    EXPECT_EQ(r.status, 0) << r.output;
    uint64_t fileNumber = 0;
    for (const std::string& line : katest::lines(r.output)) {
        unsigned long long n = 0, address = 0, row = 0, column = 0, file = 0;
        char name[512];
        if (std::sscanf(line.c_str(), "file_names[ %llu]", &n) == 1)
            fileNumber = n;
        else if (std::sscanf(line.c_str(), " name: \"%511[^\"]\"", name) == 1)
            dump.files[fileNumber] = name;
        else if (std::sscanf(line.c_str(), "0x%llx %llu %llu %llu", &address, &row, &column, &file) == 4)
            dump.rows.push_back({address, row, file, line.find("end_sequence") != std::string::npos});
    }
    return dump;
}

// A line row as (atom name, offset, line, file leaf).
typedef std::tuple<std::string, uint32_t, uint32_t, std::string> RowKey;

std::vector<RowKey> readerRows(const ParsedObject& obj) {
    std::vector<RowKey> rows;
    for (const ka::Atom* atom : obj.atoms)
        for (const ka::Atom::LineInfo* li = atom->beginLineInfo(); li != atom->endLineInfo(); ++li)
            rows.emplace_back(atom->name() ? atom->name() : "", li->atomOffset, li->lineNumber,
                              li->fileName ? leafOf(li->fileName) : "(none)");
    return rows;
}

// The rows the reader keeps: each one whose address differs from the row
// before it, and every row that ends a sequence; each goes to the code atom
// that covers it, an end of sequence to the atom it ends.
std::vector<RowKey> expectedRows(const ParsedObject& obj, const LineDump& dump) {
    std::vector<const ka::Atom*> code = obj.inSection("__TEXT", "__text");
    std::vector<RowKey> rows;
    uint64_t previous = 0;
    for (const DumpRow& row : dump.rows) {
        const bool keep = row.endSequence || row.address != previous;
        previous = row.address;
        if (!keep)
            continue;
        for (const ka::Atom* atom : code) {
            const uint64_t start = atom->objectAddress(), end = start + atom->size();
            if ((start <= row.address && row.address < end) || (row.endSequence && row.address == end)) {
                rows.emplace_back(atom->name(), uint32_t(row.address - start), uint32_t(row.line),
                                  leafOf(dump.files.count(row.file) ? dump.files.at(row.file) : "(none)"));
                break;
            }
        }
    }
    return rows;
}

class DwarfLines : public ::testing::TestWithParam<const char*> {};

TEST_P(DwarfLines, RowsPerAtomMatchTheLineTable) {
    const std::string name = std::string("debuginfo_lines_") + GetParam() + ".o";
    ParsedObject obj = parseInput(name);
    ASSERT_TRUE(obj.file);
    EXPECT_EQ(obj.file->debugInfo(), ka::relocatable::File::debugInfoDwarf);
    const LineDump dump = dumpLines(obj.path);
    ASSERT_FALSE(dump.rows.empty());
    std::vector<RowKey> got = readerRows(obj), want = expectedRows(obj, dump);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Every function has rows, the inline helper's from the header.
    for (const char* fn : {"_twice", "_sum_up", "_main", "_scaled"}) {
        const ka::Atom* atom = obj.atom(fn);
        ASSERT_NE(atom, nullptr) << fn;
        EXPECT_NE(atom->beginLineInfo(), atom->endLineInfo()) << fn;
    }
    const ka::Atom* helper = obj.atom("_scaled");
    EXPECT_EQ(leafOf(helper->beginLineInfo()->fileName), "helper.h");
    // Rows of one atom keep line-table order, and one file has one name.
    std::set<const char*> names;
    for (const ka::Atom* atom : obj.atoms) {
        uint32_t lastOffset = 0;
        for (const ka::Atom::LineInfo* li = atom->beginLineInfo(); li != atom->endLineInfo(); ++li) {
            EXPECT_GE(li->atomOffset, lastOffset) << atom->name();
            lastOffset = li->atomOffset;
            names.insert(li->fileName);
        }
    }
    EXPECT_EQ(names.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Architectures, DwarfLines, ::testing::Values("x86_64", "i386", "armv7"));

// An atom keeps at most 4,095 line rows: the first ones of the line table.
TEST(DwarfLinesLimit, LongFunctionKeepsTheFirstRows) {
    ParsedObject obj = parseInput("debuginfo_long_function.o");
    ASSERT_TRUE(obj.file);
    const LineDump dump = dumpLines(obj.path);
    ASSERT_GT(dump.rows.size(), 5000u);
    std::vector<RowKey> want = expectedRows(obj, dump);
    ASSERT_GT(want.size(), 4095u);
    want.resize(4095);
    EXPECT_EQ(readerRows(obj), want);
}

// The bytes of a section of a 64-bit object (empty when there is none).
Bytes sectionBytes(const Bytes& object, const char* segName, const char* sectName) {
    const uint32_t ncmds = object.get32(16);
    uint64_t cmd = 32;
    for (uint32_t i = 0; i < ncmds && cmd + 8 <= object.size; ++i) {
        if (object.get32(cmd) == 0x19) { // LC_SEGMENT_64
            const uint32_t nsects = object.get32(cmd + 64);
            for (uint32_t j = 0; j < nsects; ++j) {
                const uint8_t* sect = object.data.get() + cmd + 72 + 80 * j;
                if (std::strncmp(reinterpret_cast<const char*>(sect), sectName, 16) == 0 &&
                    std::strncmp(reinterpret_cast<const char*>(sect + 16), segName, 16) == 0) {
                    uint64_t size;
                    uint32_t offset;
                    std::memcpy(&size, sect + 40, 8);
                    std::memcpy(&offset, sect + 48, 4);
                    return Bytes(object.data.get() + offset, size);
                }
            }
        }
        cmd += object.get32(cmd + 4);
    }
    return Bytes();
}

std::string takeFile(line_reader* reader, uint64_t file) {
    char* path = line_file(reader, file);
    const std::string result = path ? path : "(none)";
    std::free(path);
    return result;
}

// The line-program reader on its own, over the hand-written program: the
// stop conditions, file names (directories joined, one defined by the
// program, forgotten again by a reset), the search for an address, and the
// header checks.
TEST(LineProgram, ReaderInterface) {
    const Bytes object = katest::readInput("debuginfo_handmade.o");
    const Bytes line = sectionBytes(object, "__DWARF", "__debug_line");
    ASSERT_GT(line.size, 0u);
    std::unique_ptr<line_reader, void (*)(line_reader*)> reader(line_open(line.data.get(), line.size, 1), line_free);
    ASSERT_TRUE(reader);

    struct StopCase {
        int stop;
        std::vector<uint64_t> addresses;
    };
    const StopCase stops[] = {
        {line_stop_always, {2, 6, 10, 10, 16, 33, 48}},
        {line_stop_address, {2, 6, 10, 16, 33, 48}},
        {line_stop_line, {6, 10, 16, 33, 48}},
        {line_stop_file, {10, 16, 33, 48}},
    };
    for (const StopCase& c : stops) {
        SCOPED_TRACE(c.stop);
        line_reset(reader.get());
        std::vector<uint64_t> got;
        line_row row;
        while (line_next(reader.get(), &row, c.stop))
            got.push_back(row.address);
        EXPECT_EQ(got, c.addresses);
        EXPECT_TRUE(row.end_sequence);
        EXPECT_TRUE(line_at_eof(reader.get()));
    }

    EXPECT_EQ(takeFile(reader.get(), 1), "/src/a.c");
    EXPECT_EQ(takeFile(reader.get(), 2), "/inc/b.h");
    EXPECT_EQ(takeFile(reader.get(), 3), "/abs/c.h");
    EXPECT_EQ(takeFile(reader.get(), 4), "/src/d.c");
    EXPECT_EQ(takeFile(reader.get(), 0), "(none)");
    EXPECT_EQ(takeFile(reader.get(), 5), "(none)");
    line_reset(reader.get());
    EXPECT_FALSE(line_at_eof(reader.get()));
    EXPECT_EQ(takeFile(reader.get(), 4), "(none)");

    line_row before, after;
    ASSERT_TRUE(line_find_addr(reader.get(), &before, &after, 20));
    EXPECT_EQ(before.address, 16u);
    EXPECT_EQ(before.file, 3u);
    EXPECT_EQ(before.line, 11);
    EXPECT_EQ(after.address, 33u);
    line_reset(reader.get());
    EXPECT_FALSE(line_find_addr(reader.get(), &before, &after, 100));
    EXPECT_TRUE(before.end_sequence);

    // Header checks: too short, cut off, other versions.
    EXPECT_EQ(line_open(line.data.get(), 11, 1), nullptr);
    EXPECT_EQ(line_open(line.data.get(), line.size - 1, 1), nullptr);
    Bytes version3 = line.copy(line.size);
    version3.data[4] = 3;
    EXPECT_EQ(line_open(version3.data.get(), version3.size, 1), nullptr);
    Bytes opcodeBaseZero = line.copy(line.size);
    opcodeBaseZero.data[14] = 0;
    EXPECT_EQ(line_open(opcodeBaseZero.data.get(), opcodeBaseZero.size, 1), nullptr);
}

// The source path of the first compile unit, and the DWARF versions the
// reader takes: 2 fully, 3 without line rows (its line program is not read),
// 4 and 5 not at all.
TEST(DwarfCompileUnit, VersionsAndSourcePath) {
    const std::string source = std::string(KA_TEST_SOURCE_DIR) + "/inputs/debuginfo/lines.c";
    struct Case {
        const char* input;
        bool readable;
        bool rows;
    };
    const Case cases[] = {
        {"debuginfo_lines_x86_64.o", true, true},
        {"debuginfo_lines_dwarf3.o", true, false},
        {"debuginfo_lines_dwarf4.o", false, false},
        {"debuginfo_lines_dwarf5.o", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        testing::internal::CaptureStderr();
        ParsedObject obj = parseInput(c.input);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(obj.file);
        size_t rows = 0;
        for (const ka::Atom* atom : obj.atoms)
            rows += size_t(atom->endLineInfo() - atom->beginLineInfo());
        EXPECT_EQ(rows != 0, c.rows);
        const ka::Atom* fn = obj.atom("_twice");
        ASSERT_NE(fn, nullptr);
        if (c.readable) {
            EXPECT_EQ(obj.file->debugInfo(), ka::relocatable::File::debugInfoDwarf);
            ASSERT_NE(fn->translationUnitSource(), nullptr);
            EXPECT_EQ(std::string(fn->translationUnitSource()), source);
            EXPECT_EQ(err, "");
        }
        else {
            EXPECT_EQ(obj.file->debugInfo(), ka::relocatable::File::debugInfoNone);
            EXPECT_EQ(fn->translationUnitSource(), nullptr);
            EXPECT_EQ(err, "ka: warning: can't parse dwarf compilation unit info in " + obj.path + "\n");
        }
    }
}

// Rows as (atom name, offset, line, full file name).
std::vector<RowKey> rowsWithPaths(const ParsedObject& obj) {
    std::vector<RowKey> rows;
    for (const ka::Atom* atom : obj.atoms)
        for (const ka::Atom::LineInfo* li = atom->beginLineInfo(); li != atom->endLineInfo(); ++li)
            rows.emplace_back(atom->name() ? atom->name() : "", li->atomOffset, li->lineNumber,
                              li->fileName ? li->fileName : "(none)");
    return rows;
}

// Hand-written compile units and line programs, damaged ones among them: the
// source path, the warning, the debug kind and the rows each gives. Nothing
// here fails the parse.
TEST(DwarfHandWritten, CompileUnitsAndLinePrograms) {
    const std::vector<RowKey> all = {
        {"_f", 2, 1, "/src/a.c"},  {"_f", 6, 10, "/src/a.c"},  {"_f", 10, 11, "/inc/b.h"},
        {"_g", 0, 11, "/abs/c.h"}, {"_g", 17, 11, "/src/d.c"}, {"_g", 32, 11, "/src/d.c"},
    };
    const std::vector<RowKey> none;
    const std::string unreadable = "can't parse dwarf compilation unit info in %s";
    struct Case {
        const char* input;
        const char* path; // translation-unit source, nullptr for none
        std::string warning; // %s stands for the object path
        bool dwarf;
        std::vector<RowKey> rows;
    };
    const std::vector<Case> cases = {
        {"handmade", "/src/a.c", "", true, all},
        {"relative_no_dir", "a.c", "", true, all},
        {"absolute_name", "/tmp/a.c", "", true, all},
        {"no_name", nullptr, "", true, all},
        {"cu_version4", nullptr, unreadable, false, none},
        {"cu_length_past_section", nullptr, unreadable, false, none},
        {"cu_abbrev_past_section", nullptr, unreadable, false, none},
        {"cu_not_compile_unit", nullptr, unreadable, false, none},
        {"cu_form_unknown", nullptr, unreadable, false, none},
        {"cu_string_unterminated", nullptr, unreadable, false, none},
        {"cu_name_form_data", nullptr, "unknown dwarf string encoding (form=11) in %s\n", true, all},
        {"strp_in_section", "/src/a.c", "", true, all},
        {"strp_past_section", nullptr, "unknown dwarf DW_FORM_strp (offset=0x00000100) is too big in %s\n", true,
         all},
        // A string must start and end inside the string section.
        {"strp_at_section_end", nullptr, "unknown dwarf DW_FORM_strp (offset=0x00000004) is too big in %s\n", true,
         all},
        {"strp_unterminated", nullptr, "unknown dwarf DW_FORM_strp (offset=0x00000000) is too big in %s\n", true,
         all},
        {"strp_without_section", nullptr, "unknown dwarf DW_FORM_strp (offset=0x00000000) is too big in %s\n",
         true, all},
        {"stmt_list_data8", "/src/a.c", "", true, all},
        {"stmt_list_past_section", "/src/a.c", "", true, none},
        {"line_version3", "/src/a.c", "", true, none},
        {"line_length_past_section", "/src/a.c", "", true, none},
        // Special opcodes mean nothing with a line range of 0: the rows end there.
        {"line_range_zero", "/src/a.c", "", true, {all[0], all[1]}},
        {"set_address_length3", "/src/a.c", "", true, none},
        // The header ends inside the file table: the program does not open.
        {"files_unterminated", "/src/a.c", "", true, none},
        {"file_number_past_header", "/src/a.c", "", true, none},
        {"file_without_entry", "/src/a.c", "", true,
         {all[0], all[1], {"_f", 10, 11, "(none)"}, all[3], all[4], all[5]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        testing::internal::CaptureStderr();
        ParsedObject obj = parseInput(std::string("debuginfo_") + c.input + ".o");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(obj.file);
        std::string warning;
        if (!c.warning.empty()) {
            warning = "ka: warning: " + c.warning + "\n";
            warning.replace(warning.find("%s"), 2, obj.path);
        }
        EXPECT_EQ(err, warning);
        EXPECT_EQ(obj.file->debugInfo(),
                  c.dwarf ? ka::relocatable::File::debugInfoDwarf : ka::relocatable::File::debugInfoNone);
        const ka::Atom* f = obj.atom("_f");
        ASSERT_NE(f, nullptr);
        if (c.path == nullptr)
            EXPECT_EQ(f->translationUnitSource(), nullptr);
        else
            EXPECT_STREQ(f->translationUnitSource(), c.path);
        EXPECT_EQ(rowsWithPaths(obj), c.rows);
    }
}

// One debug note as (type, other, desc, value, atom name, string).
typedef std::tuple<int, int, int, uint32_t, std::string, std::string> NoteKey;

std::vector<NoteKey> notesOf(const ka::relocatable::File& file) {
    std::vector<NoteKey> notes;
    for (const ka::relocatable::File::Stab& stab : *file.stabs())
        notes.emplace_back(stab.type, stab.other, stab.desc, stab.value, stab.atom ? stab.atom->name() : "-",
                           stab.string ? stab.string : "(null)");
    return notes;
}

// Every stab becomes a debug note bound to the atom it describes: functions
// in N_BNSYM blocks and old-style ones, line and local notes relative to
// their function, statics by address, globals by name; the notes the reader
// cannot place keep no atom, and missing globals are dropped.
TEST(Stabs, NotesFromTheSymbolTable) {
    testing::internal::CaptureStderr();
    ParsedObject obj = parseInput("debuginfo_stabs.o");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(obj.file);
    EXPECT_EQ(obj.file->debugInfo(), ka::relocatable::File::debugInfoStabs);
    const std::vector<NoteKey> want = {
        {N_SO, 0, 0, 0, "-", "/src/"},
        {N_SO, 0, 0, 0, "-", "stab.c"},
        {N_OSO, 3, 1, 0, "-", "/obj/stab.o"},
        {N_BNSYM, 1, 0, 0, "_f", "(null)"},
        {N_FUN, 1, 0, 0, "_f", "_f:F(0,1)"},
        {N_SLINE, 1, 3, 8, "_f", "(null)"},
        {N_FUN, 0, 0, 0x40, "_f", "(null)"},
        {N_ENSYM, 1, 0, 0x40, "_f", "(null)"},
        {N_FUN, 1, 0, 0x40, "_g", "_g:F(0,1)"},
        {N_SLINE, 1, 5, 4, "_g", "(null)"},
        {N_LSYM, 0, 0, 0, "_g", "v:(0,1)"},
        {N_FUN, 0, 0, 0x20, "_g", ""},
        {N_STSYM, 2, 0, 0x60, "_stat", "stat:S(0,1)"},
        {N_GSYM, 0, 0, 0, "_glob", "glob:G(0,1)"},
        {N_GSYM, 0, 0, 0, "plain", "plain"},
        {N_FUN, 0, 0, 0, "-", "k:c=i3"},
        {0x30, 0, 0, 0, "-", "(null)"},
        {N_BNSYM, 1, 0, 0x1000, "-", "(null)"},
        {N_SLINE, 1, 7, 8, "-", "(null)"},
        {N_ENSYM, 1, 0, 0x1000, "-", "(null)"},
        {N_SO, 1, 0, 0x60, "-", "(null)"},
    };
    EXPECT_EQ(notesOf(*obj.file), want);
    EXPECT_EQ(err, "ka: warning: can't find atom for N_GSYM stabs missing:G(0,1) in " + obj.path +
                       "\nka: warning: unknown stabs type 0x30 in " + obj.path +
                       "\ncan't find atom for stabs BNSYM at 00001000 in " + obj.path);
}

// The debug kind: stabs with and without LC_UUID, DWARF, and neither.
TEST(Stabs, DebugKinds) {
    const std::pair<const char*, ka::relocatable::File::DebugInfoKind> cases[] = {
        {"debuginfo_stabs_uuid.o", ka::relocatable::File::debugInfoStabsUUID},
        {"debuginfo_stabs.o", ka::relocatable::File::debugInfoStabs},
        {"debuginfo_handmade.o", ka::relocatable::File::debugInfoDwarf},
        // A line table without a compile unit: no rows, no notes, still DWARF.
        {"debuginfo_no_compile_unit.o", ka::relocatable::File::debugInfoDwarf},
        {"objreader_labels_x86_64.o", ka::relocatable::File::debugInfoNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        testing::internal::CaptureStderr();
        ParsedObject obj = parseInput(c.first);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(obj.file);
        EXPECT_EQ(obj.file->debugInfo(), c.second);
        if (c.second == ka::relocatable::File::debugInfoNone ||
            std::string(c.first) == "debuginfo_no_compile_unit.o") {
            EXPECT_TRUE(obj.file->stabs()->empty());
            for (const ka::Atom* atom : obj.atoms)
                EXPECT_EQ(atom->beginLineInfo(), atom->endLineInfo());
        }
    }
}

// The stab lines of an image in symbol-table order: "TYPE name" as llvm-nm
// prints them.
std::vector<std::string> imageStabs(const std::string& image) {
    const katest::CommandResult r = runCommand({KA_LLVM_NM, "-a", "-p", image});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> stabs;
    for (const std::string& line : katest::lines(r.output)) {
        char type[16] = "", name[512] = "";
        unsigned long long value = 0;
        unsigned other = 0, desc = 0;
        const int n = std::sscanf(line.c_str(), "%llx - %x %x %15s %511s", &value, &other, &desc, type, name);
        if (n >= 4)
            stabs.push_back(std::string(type) + (n == 5 ? " " + std::string(name) : ""));
    }
    return stabs;
}

// A linked image carries debug notes made from the object's DWARF: a source
// block named by the compile unit, the object file, one block per function
// with the header's file where the inline helper's rows come from it, and the
// data symbols.
TEST(DebugNotes, LinkedImageFromDwarf) {
    char dir[] = "/tmp/ka-debuginfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/image";
    const std::string object = katest::inputPath("debuginfo_lines_x86_64.o");
    const katest::CommandResult link = runCommand({std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-static",
                                                   "-tarnos_version_min", "10.7", "-e", "_main", "-o", image, object});
    ASSERT_EQ(link.status, 0) << link.output;
    const std::string sourceDir = std::string(KA_TEST_SOURCE_DIR) + "/inputs/debuginfo/";
    const std::vector<std::string> want = {
        "SO " + sourceDir, "SO lines.c", "OSO " + object,
        "BNSYM", "FUN _twice", "FUN", "ENSYM",
        "BNSYM", "FUN _sum_up", "FUN", "ENSYM",
        "BNSYM", "FUN _scaled", "SOL " + sourceDir + "helper.h", "FUN", "ENSYM",
        "BNSYM", "FUN _main", "FUN", "ENSYM",
        "GSYM _counter", "STSYM _hidden", "SO",
    };
    EXPECT_EQ(imageStabs(image), want);
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// A line row whose file number names no file of the line table has no file
// name; the image is still linked, with the rows' named files only.
TEST(DebugNotes, RowWithoutFileName) {
    char dir[] = "/tmp/ka-debuginfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/image";
    const std::string object = katest::inputPath("debuginfo_file_without_entry.o");
    const katest::CommandResult link = runCommand({std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-static",
                                                   "-tarnos_version_min", "10.7", "-e", "_f", "-o", image, object});
    ASSERT_EQ(link.status, 0) << link.output;
    const std::vector<std::string> want = {
        "SO /src/", "SO a.c", "OSO " + object,
        "BNSYM", "FUN _f", "FUN", "ENSYM",
        "BNSYM", "FUN _g", "SOL /abs/c.h", "SOL /src/d.c", "FUN", "ENSYM", "SO",
    };
    EXPECT_EQ(imageStabs(image), want);
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// An image linked from a stabs object carries the object's own notes.
TEST(DebugNotes, LinkedImageFromStabs) {
    char dir[] = "/tmp/ka-debuginfo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + "/image";
    const katest::CommandResult link =
        runCommand({std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-static", "-tarnos_version_min", "10.7",
                    "-e", "_g", "-o", image, katest::inputPath("debuginfo_stabs.o")},
                   "2>/dev/null");
    ASSERT_EQ(link.status, 0) << link.output;
    const std::vector<std::string> want = {
        "SO /src/", "SO stab.c", "OSO /obj/stab.o", "BNSYM", "FUN _f:F(0,1)", "SLINE", "FUN", "ENSYM",
        "FUN _g:F(0,1)", "SLINE", "LSYM v:(0,1)", "FUN", "STSYM stat:S(0,1)", "GSYM glob:G(0,1)", "GSYM plain",
        "FUN k:c=i3", "PC", "BNSYM", "SLINE", "ENSYM", "SO",
    };
    EXPECT_EQ(imageStabs(image), want);
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
