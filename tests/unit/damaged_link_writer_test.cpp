// Whole links of damaged or unusual objects whose trouble shows in the writer:
// each ends in a plain failure naming the input (status 1, no output file,
// no assertion) or in an image that imagelint accepts and whose bytes sit
// where the load commands say, read back with llvm-objdump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "Objdump.h"
#include "RunCommand.h"
#include "TestFiles.h"

using namespace katest;

namespace {

const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/damagedwriter_" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Segments and section records of an image, from llvm-objdump --private-headers.
struct SectionRecord {
    std::string segment, name;
    std::string type;
    uint64_t addr = 0, size = 0, offset = 0;
};
struct SegmentRecord {
    std::string name;
    uint64_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0;
    std::vector<SectionRecord> sections;
};

std::vector<SegmentRecord> segments(const std::string& path) {
    std::vector<SegmentRecord> out;
    std::istringstream listing(objdumpMachO({"--private-headers"}, path));
    std::string line;
    bool inSegment = false, inSection = false;
    while (std::getline(listing, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key))
            continue;
        words >> value;
        if (key == "Load") {
            inSegment = inSection = false;
        } else if (key == "cmd") {
            inSegment = (value == "LC_SEGMENT_64" || value == "LC_SEGMENT");
            if (inSegment)
                out.emplace_back();
        } else if (inSegment && key == "Section") {
            inSection = true;
            out.back().sections.emplace_back();
        } else if (inSegment && !inSection) {
            SegmentRecord& s = out.back();
            if (key == "segname")
                s.name = value;
            else if (key == "vmaddr")
                s.vmaddr = std::stoull(value, nullptr, 0);
            else if (key == "vmsize")
                s.vmsize = std::stoull(value, nullptr, 0);
            else if (key == "fileoff")
                s.fileoff = std::stoull(value, nullptr, 0);
            else if (key == "filesize")
                s.filesize = std::stoull(value, nullptr, 0);
        } else if (inSection) {
            SectionRecord& s = out.back().sections.back();
            if (key == "sectname")
                s.name = value;
            else if (key == "segname")
                s.segment = value;
            else if (key == "type")
                s.type = value;
            else if (key == "addr")
                s.addr = std::stoull(value, nullptr, 0);
            else if (key == "size")
                s.size = std::stoull(value, nullptr, 0);
            else if (key == "offset")
                s.offset = std::stoull(value, nullptr, 0);
        }
    }
    return out;
}

const SectionRecord* findSection(const std::vector<SegmentRecord>& segs, const std::string& seg,
                                 const std::string& sect) {
    for (const SegmentRecord& s : segs)
        for (const SectionRecord& r : s.sections)
            if (r.segment == seg && r.name == sect)
                return &r;
    return nullptr;
}

// What a linked image holds at `address`: the `count` bytes at the file
// position that the segment holding the address gives it (segment file
// offset plus the distance from the segment's start). Empty when no
// segment's file content holds them.
std::vector<uint8_t> bytesAtAddress(const std::string& path, uint64_t address, size_t count) {
    const std::vector<uint8_t> image = readFile(path);
    for (const SegmentRecord& s : segments(path)) {
        if (address < s.vmaddr || address - s.vmaddr >= s.vmsize)
            continue;
        const uint64_t distance = address - s.vmaddr;
        if (distance + count > s.filesize || s.fileoff + distance + count > image.size())
            return {};
        return std::vector<uint8_t>(image.begin() + long(s.fileoff + distance),
                                    image.begin() + long(s.fileoff + distance + count));
    }
    return {};
}

uint64_t littleEndian64(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8 && i < bytes.size(); ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

const std::vector<uint8_t> kTableBytes = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                          0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99};

// The __TEXT,__const table of zerofill_text.o lies at the file position its
// address gives; the zero-fill __text before it took file space as a
// regular section (its bytes are zeros).
void tableAfterZeroFillText(const std::string& image) {
    const std::map<std::string, uint64_t> syms = definedSymbols(image);
    ASSERT_EQ(syms.count("_table"), 1u);
    EXPECT_EQ(bytesAtAddress(image, syms.at("_table"), kTableBytes.size()), kTableBytes);
    EXPECT_EQ(sectionBytes(image, "__TEXT,__const"), kTableBytes);
    const std::vector<SegmentRecord> segs = segments(image);
    const SectionRecord* text = findSection(segs, "__TEXT", "__text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, "S_REGULAR");
    EXPECT_NE(text->offset, 0u);
    EXPECT_EQ(bytesAtAddress(image, text->addr, size_t(text->size)), std::vector<uint8_t>(text->size, 0));
}

// Zero-fill after the segment's last bytes keeps no file space.
void bssKeepsNoFileSpace(const std::string& image) {
    const std::vector<SegmentRecord> segs = segments(image);
    const SectionRecord* bss = findSection(segs, "__DATA", "__bss");
    const SectionRecord* data = findSection(segs, "__DATA", "__data");
    ASSERT_NE(bss, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bss->type, "S_ZEROFILL");
    EXPECT_EQ(bss->offset, 0u);
    for (const SegmentRecord& s : segs) {
        if (s.name == "__DATA") {
            EXPECT_LE(s.filesize, data->addr + data->size - s.vmaddr + 4095);
        }
    }
    const std::map<std::string, uint64_t> syms = definedSymbols(image);
    EXPECT_EQ(littleEndian64(bytesAtAddress(image, syms.at("_table"), 8)), 0x1122334455667788u);
}

// Sums of addresses and addends wrap modulo 2^64.
void addendsWrap(const std::string& image) {
    const std::map<std::string, uint64_t> syms = definedSymbols(image);
    const uint64_t target = syms.at("_target"), start = syms.at("_start");
    EXPECT_EQ(littleEndian64(bytesAtAddress(image, syms.at("_largest"), 8)), target + 0x7FFFFFFFFFFFFFFFu);
    EXPECT_EQ(littleEndian64(bytesAtAddress(image, syms.at("_smallest"), 8)), target + 0x8000000000000000u);
    EXPECT_EQ(littleEndian64(bytesAtAddress(image, syms.at("_difference"), 8)),
              target - start + 0x7FFFFFFFFFFFFFFFu);
}

// An object's section in __LINKEDIT keeps its bytes, ahead of the linker's
// tables, and the segment ends with the file.
void linkEditSectionKept(const std::string& image) {
    const std::vector<uint8_t> stuff = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                        0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    EXPECT_EQ(sectionBytes(image, "__LINKEDIT,__stuff"), stuff);
    const std::vector<SegmentRecord> segs = segments(image);
    ASSERT_FALSE(segs.empty());
    const SegmentRecord& linkEdit = segs.back();
    EXPECT_EQ(linkEdit.name, "__LINKEDIT");
    ASSERT_EQ(linkEdit.sections.size(), 1u);
    EXPECT_EQ(linkEdit.sections[0].name, "__stuff");
    EXPECT_EQ(linkEdit.sections[0].offset, linkEdit.fileoff);
    EXPECT_EQ(linkEdit.fileoff + linkEdit.filesize, readFile(image).size());
    EXPECT_FALSE(contains(objdumpMachO({"--private-headers"}, image), "error"));
}

// The entry address an image's load commands give: LC_MAIN's entryoff from
// the address of __TEXT, the program counter of LC_UNIXTHREAD's state, or a
// dylib's initializer address in its routines command.
uint64_t entryAddress(const std::string& image) {
    std::istringstream words(objdumpMachO({"--private-headers"}, image));
    bool inMain = false, inThread = false, inRoutines = false;
    for (std::string w, value; words >> w;) {
        if (w == "cmd") {
            words >> value;
            inMain = (value == "LC_MAIN");
            inThread = (value == "LC_UNIXTHREAD");
            inRoutines = (value == "LC_ROUTINES" || value == "LC_ROUTINES_64");
        } else if (inMain && w == "entryoff" && words >> value) {
            for (const SegmentRecord& s : segments(image))
                if (s.name == "__TEXT")
                    return s.vmaddr + std::stoull(value);
        } else if (inThread && (w == "rip" || w == "eip" || w == "pc") && words >> value) {
            return std::stoull(value, nullptr, 16);
        } else if (inRoutines && w == "init_address" && words >> value) {
            return std::stoull(value, nullptr, 16);
        }
    }
    ADD_FAILURE() << "no entry point in " << image;
    return 0;
}

// The stack pointer of LC_UNIXTHREAD's state (0 when it sets none).
uint64_t initialStackPointer(const std::string& image) {
    std::istringstream words(objdumpMachO({"--private-headers"}, image));
    bool inThread = false;
    for (std::string w, value; words >> w;) {
        if (w == "cmd") {
            words >> value;
            inThread = (value == "LC_UNIXTHREAD");
        } else if (inThread && (w == "rsp" || w == "esp" || w == "sp") && words >> value) {
            return std::stoull(value, nullptr, 16);
        }
    }
    ADD_FAILURE() << "no LC_UNIXTHREAD in " << image;
    return 0;
}

// The independent readers take the whole image, its symbol table included.
void readersAccept(const std::string& image) {
    const CommandResult readobj = runCommand({KA_LLVM_READOBJ, "--all", image}, "2>&1");
    EXPECT_EQ(readobj.status, 0) << readobj.output;
    EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;
    const std::string symbols = objdumpMachO({"--syms"}, image);
    EXPECT_FALSE(contains(symbols, "error")) << symbols;
}

// The -stack_size stack of 64 KiB is a __UNIXSTACK segment, and the thread
// state starts the stack pointer at its top.
void stackAtTop(const std::string& image) {
    readersAccept(image);
    const std::vector<SegmentRecord> segs = segments(image);
    const SegmentRecord* stack = nullptr;
    for (const SegmentRecord& s : segs)
        if (s.name == "__UNIXSTACK")
            stack = &s;
    ASSERT_NE(stack, nullptr) << "no __UNIXSTACK segment";
    EXPECT_EQ(stack->vmsize, 0x10000u);
    EXPECT_EQ(stack->filesize, 0u);
    EXPECT_EQ(initialStackPointer(image), stack->vmaddr + stack->vmsize);
}

// The code of a dynamic linker that has no __text, in __TEXT,__code, starts
// on its own page and is the entry.
void codeOnItsOwnPage(const std::string& image) {
    readersAccept(image);
    const SectionRecord* code = findSection(segments(image), "__TEXT", "__code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->addr % 4096, 0u) << std::hex << code->addr;
    EXPECT_EQ(entryAddress(image) & ~uint64_t(1), code->addr);
}

// The pointer in __LINKEDIT,__stuff of a static image holds _start's address
// (pointers of the image's width).
void linkEditPointerKept(const std::string& image) {
    const std::map<std::string, uint64_t> syms = definedSymbols(image);
    ASSERT_EQ(syms.count("_start"), 1u);
    const std::vector<uint8_t> bytes = sectionBytes(image, "__LINKEDIT,__stuff");
    ASSERT_TRUE(bytes.size() == 4 || bytes.size() == 8) << bytes.size();
    EXPECT_EQ(littleEndian64(bytes), syms.at("_start"));
}

// The same in an executable that does not slide (a PIE whose position
// independence the link turned off, or -no_pie): no PIE flag, and no rebase
// of the pointer.
void linkEditPointerNotSlid(const std::string& image) {
    linkEditPointerKept(image);
    EXPECT_FALSE(contains(objdumpMachO({"--private-header"}, image), "PIE"));
    const std::string rebases = objdumpMachO({"--rebase"}, image);
    EXPECT_FALSE(contains(rebases, "__LINKEDIT")) << rebases;
}

// The failure of a link whose `object` has a pointer in __LINKEDIT (atom
// `atom` of section `section`) that the loader would have to write.
std::string neverWritten(const std::string& object, const std::string& atom = "anon",
                         const std::string& section = "__stuff") {
    return "'" + atom + "' in __LINKEDIT," + section + " from " + input(object) +
           " has a pointer that the loader would have to rebase or bind, but __LINKEDIT is never written at load "
           "time";
}

struct Case {
    std::string what;
    std::string input;
    std::vector<std::string> options;
    std::string failure; // a part of the failure text; empty: an image imagelint accepts
    std::function<void(const std::string& image)> check;
    // The minimum OS version: 10.5 gives classic loader information
    // (relocations), later ones compressed information.
    std::string version = "10.6";
};

// imagelint takes LC_UNIXTHREAD in main executables only: a dynamic linker's
// image is read by the independent readers alone.
bool makesDynamicLinker(const Case& c) {
    for (const std::string& option : c.options)
        if (option == "-dylinker")
            return true;
    return false;
}

const std::vector<std::string> kStatic = {"-arch", "x86_64", "-static", "-e", "_start"};
const std::vector<std::string> kDylib = {"-arch", "x86_64", "-dylib", "-install_name", "/usr/local/lib/libw.dylib"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

std::vector<Case> makeCases() {
    std::vector<Case> rows = {
        // Zero-fill sections and the file.
        {"zero-fill __text before __const, static", "zerofill_text.o", kStatic, "", tableAfterZeroFillText},
        {"zero-fill __text before __const, dylib", "zerofill_text.o", kDylib, "", tableAfterZeroFillText},
        {"zero-fill __text before __const, -no_zero_fill_sections", "zerofill_text.o",
         with(kStatic, {"-no_zero_fill_sections"}), "", tableAfterZeroFillText},
        {"zero-fill __bss last in __DATA, static", "zerofill_last.o", kStatic, "", bssKeepsNoFileSpace},
        {"zero-fill __bss last in __DATA, dylib", "zerofill_last.o", kDylib, "", bssKeepsNoFileSpace},
        // Addends at the ends of the signed 64-bit range.
        {"addends at the ends of the range, static", "big_addends.o", kStatic, "", addendsWrap},
        {"addends at the ends of the range, dylib", "big_addends.o", kDylib, "", addendsWrap},
        {"addends at the ends of the range, shared-region dylib (split-segment entries)", "big_addends.o",
         {"-arch", "x86_64", "-dylib", "-install_name", "/usr/lib/libw.dylib"}, "", addendsWrap},
        {"32-bit absolute pointer past 4 GiB", "abs32_past_4g.o", kStatic,
         "32-bit absolute address out of range (0x180000FFF max is 4GB): from _near", nullptr},
        // Initializer and terminator tables of odd sizes.
        {"initializer table of 12 bytes", "init_odd_size.o", kStatic,
         "malformed .o file, initializer section __DATA,__mod_init_func has size 12, not a multiple of the pointer "
         "size (8), in " KA_TEST_INPUTS_DIR "/damagedwriter_init_odd_size.o",
         nullptr},
        {"initializer table of 12 bytes, -r", "init_odd_size.o", {"-arch", "x86_64", "-r"},
         "initializer section __DATA,__mod_init_func has size 12", nullptr},
        {"__TEXT,__constructor (initializers by name) of 12 bytes", "constructor_odd_size.o", kStatic,
         "malformed .o file, initializer section __TEXT,__constructor has size 12, not a multiple of the pointer "
         "size (8)",
         nullptr},
        {"initializer table at an address that is not pointer aligned", "init_unaligned.o", kStatic,
         "malformed .o file, initializer section __DATA,__mod_init_func has address 0x2, not a multiple of the "
         "pointer size (8), in " KA_TEST_INPUTS_DIR "/damagedwriter_init_unaligned.o",
         nullptr},
        // A section that ends past a 32-bit image's address space: named by
        // the range check with -arch, and with an architecture taken from
        // the object too.
        {"common symbol of 4 GB, i386", "common_past_4g_i386.o", {"-arch", "i386", "-static", "-e", "_start"},
         "section __common (address=0x00002000, size=4294967295) would make the output executable exceed available "
         "address range",
         nullptr},
        {"common symbol of 4 GB, inferred i386", "common_past_4g_i386.o",
         {"-tarnos_version_min", "10.8", "-static", "-e", "_start"},
         "section __DATA,__common ends at 0x100001FFF, past the 4 GB address space of a 32-bit image", nullptr},
        {"terminator table of 6 bytes, i386", "term_odd_size_i386.o", {"-arch", "i386", "-static", "-e", "_start"},
         "malformed .o file, terminator section __DATA,__mod_term_func has size 6, not a multiple of the pointer "
         "size (4), in " KA_TEST_INPUTS_DIR "/damagedwriter_term_odd_size_i386.o",
         nullptr},
    };
    // An entry point that a dylib defines, or that is left to the loader.
    const std::string basal = KA_TEST_INPUTS_DIR "/basal/x86_64/libBasal.dylib";
    rows.insert(rows.end(), {
        {"entry point defined in a dylib", "entry_end_x86_64.o", {"-arch", "x86_64", "-e", "_puts", basal},
         "entry point (_puts) from " + basal + " is imported, not defined in the image", nullptr},
        {"entry point left to the loader", "entry_end_x86_64.o",
         {"-arch", "x86_64", "-e", "_elsewhere", "-undefined", "dynamic_lookup", basal},
         "entry point (_elsewhere) from the link is imported, not defined in the image", nullptr},
    });
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string entryEnd = "entry_end_" + arch + ".o", mainEnd = "main_end_" + arch + ".o";
        const std::string cstring = "entry_end_cstring_" + arch + ".o";
        const std::string linkEdit = "linkedit_section_" + arch + ".o";
        const std::vector<std::string> staticStart = {"-arch", arch, "-static", "-e", "_start"};
        const std::vector<std::string> staticMain = {"-arch", arch, "-static", "-e", "_main"};
        // LC_MAIN, and no __unwind_info after __text.
        const std::vector<std::string> main = {"-arch", arch, "-new_main", "-no_compact_unwind",
                                               KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        const std::vector<std::string> dylib = {"-arch", arch, "-dylib", "-install_name",
                                                "/usr/local/lib/libw.dylib"};
        auto atEnd = [](const char* entry, const std::string& object) {
            return std::string("entry point (") + entry + ") from " + input(object) +
                   " is at the end of segment __TEXT, with no code after it";
        };
        rows.insert(rows.end(), {
            // An entry label after the last instruction of __TEXT: the
            // entry address is the segment's end.
            {"entry label after the last instruction, static, " + arch, entryEnd, staticStart,
             atEnd("_start", entryEnd), nullptr},
            {"_main after the last instruction, LC_MAIN, " + arch, mainEnd, main, atEnd("_main", mainEnd), nullptr},
            // Its neighbours: an entry before the last instruction, and one
            // at the end of __text with __cstring after it.
            {"entry label before the last instruction, static, " + arch, entryEnd, staticMain, "", nullptr},
            {"_main before the last instruction, LC_MAIN, " + arch, entryEnd, main, "", nullptr},
            {"entry label at the end of __text before __cstring, static, " + arch, cstring, staticStart, "",
             nullptr},
            {"_main at the end of __text before __cstring, LC_MAIN, " + arch, cstring, main, "", nullptr},
            // An object section in __LINKEDIT: the segment keeps it, and
            // ends with the file.
            {"section __LINKEDIT,__stuff, static, " + arch, linkEdit, staticStart, "", linkEditSectionKept},
            {"section __LINKEDIT,__stuff, dylib, " + arch, linkEdit, dylib, "", linkEditSectionKept},
            {"section __LINKEDIT,__stuff, classic dylib, " + arch, linkEdit, dylib, "", linkEditSectionKept,
             "10.5"},
        });
        // A pointer in an object section in __LINKEDIT: the loader never
        // writes that segment, so a pointer it would have to rebase or bind
        // (by rebase and bind records, or by local and external
        // relocations) fails the link; one in a static image that does not
        // slide needs nothing and stays.
        const std::string pointer = "linkedit_pointer_" + arch + ".o", import = "linkedit_import_" + arch + ".o";
        const std::vector<std::string> pie = {"-arch", arch, "-execute", "-pie", "-new_main",
                                              KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        const std::vector<std::string> importing = with(dylib, {"-undefined", "dynamic_lookup"});
        for (const std::string version : {"10.5", "10.8"}) {
            const std::string info = (version == "10.5" ? "classic, " : "compressed, ") + arch;
            rows.insert(rows.end(), {
                {"pointer to its code in __LINKEDIT, dylib, " + info, pointer, dylib, neverWritten(pointer), nullptr,
                 version},
                {"pointer to its global in __LINKEDIT, -flat_namespace dylib, " + info, pointer,
                 with(dylib, {"-flat_namespace"}), neverWritten(pointer), nullptr, version},
                {"pointer to an import in __LINKEDIT, dylib, " + info, import, importing, neverWritten(import),
                 nullptr, version},
                {"pointer to its code in __LINKEDIT, PIE, " + info, pointer, pie, neverWritten(pointer), nullptr,
                 version},
            });
        }
        // Absolute addressing in the code turns a PIE's position
        // independence off, so the image does not slide: a pointer there
        // that the loader would only rebase needs nothing, as in the same
        // link with -no_pie; one it would bind still fails.
        const std::string textAbsolute = "linkedit_text_absolute_pointer_" + arch + ".o";
        const std::string textAbsoluteImport = "linkedit_text_absolute_import_" + arch + ".o";
        const std::vector<std::string> noPie = {"-arch", arch, "-execute", "-no_pie", "-new_main",
                                                KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        rows.insert(rows.end(), {
            {"pointer to its code in __LINKEDIT, PIE that absolute addressing turns off, " + arch, textAbsolute,
             pie, "", linkEditPointerNotSlid, "10.8"},
            {"pointer to its code in __LINKEDIT, absolute addressing, -no_pie, " + arch, textAbsolute, noPie, "",
             linkEditPointerNotSlid, "10.8"},
            {"pointer to an import in __LINKEDIT, PIE that absolute addressing turns off, " + arch,
             textAbsoluteImport, with(pie, {"-undefined", "dynamic_lookup"}), neverWritten(textAbsoluteImport),
             nullptr, "10.8"},
        });
        // A non-lazy pointer section there: the indirect symbol table has
        // the loader bind a slot that names a symbol, and slide a local
        // one when the image slides.
        if (arch != "x86_64") {
            const std::string local = "linkedit_nonlazy_local_" + arch + ".o";
            const std::string named = "linkedit_nonlazy_import_" + arch + ".o";
            const std::vector<std::string> executable = {"-arch", arch, "-execute", "-no_pie", "-e", "_start",
                                                         "-undefined", "dynamic_lookup",
                                                         KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
            auto nonLazy = [](const std::string& object) { return neverWritten(object, "non_lazy_ptr", "__nl"); };
            for (const std::string version : {"10.5", "10.8"}) {
                const std::string info = (version == "10.5" ? "classic, " : "compressed, ") + arch;
                rows.insert(rows.end(), {
                    {"local non-lazy pointer in __LINKEDIT, dylib, " + info, local, dylib, nonLazy(local), nullptr,
                     version},
                    {"non-lazy pointer to an import in __LINKEDIT, dylib, " + info, named, importing, nonLazy(named),
                     nullptr, version},
                    {"non-lazy pointer to an import in __LINKEDIT, executable, " + info, named, executable,
                     nonLazy(named), nullptr, version},
                });
            }
            rows.push_back({"local non-lazy pointer in __LINKEDIT, executable that does not slide, classic, " + arch,
                            local, executable, "", nullptr, "10.5"});
            const std::string textAbsoluteLocal = "linkedit_text_absolute_nonlazy_" + arch + ".o";
            rows.insert(rows.end(), {
                {"local non-lazy pointer in __LINKEDIT, PIE that absolute addressing turns off, " + arch,
                 textAbsoluteLocal, pie, "", nullptr, "10.8"},
                {"local non-lazy pointer in __LINKEDIT, absolute addressing, -no_pie, " + arch, textAbsoluteLocal,
                 noPie, "", nullptr, "10.8"},
            });
        }
        // Static images carry relocations only, whatever the version.
        rows.insert(rows.end(), {
            {"pointer to its code in __LINKEDIT, static PIE, " + arch, pointer, with(staticStart, {"-pie"}),
             neverWritten(pointer), nullptr},
            {"pointer to its code in __LINKEDIT, static, " + arch, pointer, staticStart, "", linkEditPointerKept},
        });
        // An absolute entry symbol is in no segment: one valued outside
        // __TEXT fails as such; one valued inside it is the entry address.
        const std::string absOut = "abs_entry_" + arch + ".o", absIn = "abs_entry_in_text_" + arch + ".o";
        const std::vector<std::string> thread = {"-arch", arch, "-e", "_start",
                                                 KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        const uint64_t inText = arch == "x86_64" ? 0x100000800u : 0x1800u;
        auto isEntry = [inText](const std::string& image) { EXPECT_EQ(entryAddress(image), inText); };
        auto absolute = [&](const char* entry) {
            return std::string("entry point (") + entry + ") from " + input(absOut) +
                   " is an absolute symbol, not in __TEXT";
        };
        rows.insert(rows.end(), {
            {"absolute entry outside __TEXT, static, " + arch, absOut, staticStart, absolute("_start"), nullptr},
            {"absolute entry outside __TEXT, LC_UNIXTHREAD, " + arch, absOut, thread, absolute("_start"), nullptr},
            {"absolute entry outside __TEXT, LC_MAIN, " + arch, absOut, main, absolute("_main"), nullptr},
            {"absolute entry inside __TEXT, static, " + arch, absIn, staticStart, "", isEntry},
            {"absolute entry inside __TEXT, LC_UNIXTHREAD, " + arch, absIn, thread, "", isEntry},
            {"absolute entry inside __TEXT, LC_MAIN, " + arch, absIn, main, "", isEntry},
        });
    }
    // With an absolute symbol in the link, whose hidden section is in
    // __DATA (where x86_64 relocations count their addresses from): the same
    // failure.
    const std::string absolute = "linkedit_pointer_absolute_x86_64.o";
    rows.insert(rows.end(), {
        {"pointer to its code in __LINKEDIT, absolute symbol, dylib, classic", absolute, kDylib,
         neverWritten(absolute), nullptr, "10.5"},
        {"pointer to its code in __LINKEDIT, absolute symbol, dylib, compressed", absolute, kDylib,
         neverWritten(absolute), nullptr, "10.8"},
        {"pointer to its code in __LINKEDIT, absolute symbol, static PIE", absolute, with(kStatic, {"-pie"}),
         neverWritten(absolute), nullptr},
    });
    return rows;
}

// Two tables, each linked by its own test to share the time: the entries
// of the other output kinds; custom stacks through dead stripping and
// executables left without any section.
enum class Rows { otherEntries, stacksAndImagesWithoutSections };

std::vector<Case> makeOtherCases(Rows which) {
    std::vector<Case> entries, others;
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string entryEnd = "entry_end_" + arch + ".o";
        const std::string absOut = "abs_entry_" + arch + ".o", absIn = "abs_entry_in_text_" + arch + ".o";
        const std::vector<std::string> staticStart = {"-arch", arch, "-static", "-e", "_start"};
        const std::vector<std::string> staticMain = {"-arch", arch, "-static", "-e", "_main"};
        const std::vector<std::string> dylib = {"-arch", arch, "-dylib", "-install_name",
                                                "/usr/local/lib/libw.dylib"};
        const uint64_t inText = arch == "x86_64" ? 0x100000800u : 0x1800u;
        auto isEntry = [inText](const std::string& image) { EXPECT_EQ(entryAddress(image), inText); };
        auto shape = [&](int n) { return "entry_sections_" + std::to_string(n) + "_" + arch + ".o"; };
        // A dynamic linker's entry and a dylib's -init function fail outside
        // __TEXT as an executable's entry does. They are placed where the
        // executables' are (-image_base) so that the in-text absolute value
        // lies in __TEXT. A dynamic linker without __text links.
        const std::string base = arch == "x86_64" ? "0x100000000" : "0x1000";
        const std::vector<std::string> dylinker = {"-arch", arch, "-dylinker", "-e", "_start", "-image_base", base};
        const std::vector<std::string> initDylib = with(dylib, {"-image_base", base, "-init", "_start"});
        auto entryIn = [&](const char* what, const std::string& object, const std::string& rest) {
            return std::string(what) + " (_start) from " + input(object) + rest;
        };
        auto isEntryAndRead = [isEntry](const std::string& image) {
            readersAccept(image);
            isEntry(image);
        };
        entries.insert(entries.end(), {
            {"absolute entry outside __TEXT, dynamic linker, " + arch, absOut, dylinker,
             entryIn("entry point", absOut, " is an absolute symbol, not in __TEXT"), nullptr},
            {"entry in __DATA, dynamic linker, " + arch, shape(0), dylinker,
             entryIn("entry point", shape(0), " is in segment __DATA, not __TEXT"), nullptr},
            {"absolute entry inside __TEXT, dynamic linker, " + arch, absIn, dylinker, "", isEntryAndRead},
            {"absolute -init function outside __TEXT, dylib, " + arch, absOut, initDylib,
             entryIn("-init function", absOut, " is an absolute symbol, not in __TEXT"), nullptr},
            {"-init function in __DATA, dylib, " + arch, shape(0), initDylib,
             entryIn("-init function", shape(0), " is in segment __DATA, not __TEXT"), nullptr},
            {"-init function after the last instruction, dylib, " + arch, entryEnd,
             with(initDylib, {"-no_compact_unwind"}),
             entryIn("-init function", entryEnd, " is at the end of segment __TEXT, with no code after it"),
             nullptr},
            {"absolute -init function inside __TEXT, dylib, " + arch, absIn, initDylib, "", isEntryAndRead},
            {"-init function before the last instruction, dylib, " + arch, entryEnd,
             with(dylib, {"-init", "_main"}), "", readersAccept},
            {"no __text, code in __TEXT,__code, dynamic linker, " + arch, shape(1), dylinker, "", codeOnItsOwnPage},
            {"no code, absolute entry inside __TEXT, dynamic linker, " + arch, shape(2), dylinker, "",
             isEntryAndRead},
            {"nothing but an absolute entry, dynamic linker, " + arch, shape(3), dylinker, "", isEntryAndRead},
        });
        // A custom stack has no reference: dead stripping keeps it, as it
        // keeps page zero, in static executables and in dynamic ones that
        // start by LC_UNIXTHREAD.
        const std::vector<std::string> stack = {"-stack_size", "0x10000"};
        const std::vector<std::string> threadMain = {"-arch", arch, "-e", "_main",
                                                     KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        others.insert(others.end(), {
            {"custom stack, -dead_strip, static, " + arch, entryEnd, with(with(staticMain, stack), {"-dead_strip"}),
             "", stackAtTop},
            {"custom stack, -dead_strip, LC_UNIXTHREAD, " + arch, entryEnd,
             with(with(threadMain, stack), {"-dead_strip"}), "", stackAtTop},
            {"custom stack, static, " + arch, entryEnd, with(staticMain, stack), "", stackAtTop},
            {"custom stack, LC_UNIXTHREAD, " + arch, entryEnd, with(threadMain, stack), "", stackAtTop},
        });
        // An executable without any section has none for its header's
        // symbol to be in: only an absolute entry, or code that dead
        // stripping removes; the same code kept links.
        const std::string noContent = "image has no content: no section is left for __mh_execute_header to be in";
        const std::vector<std::string> threadStart = {"-arch", arch, "-pie", "-e", "_start",
                                                      KA_TEST_INPUTS_DIR "/basal/" + arch + "/libBasal.dylib"};
        others.insert(others.end(), {
            {"nothing but an absolute entry, static PIE, " + arch, shape(3), with(staticStart, {"-pie"}), noContent,
             nullptr},
            {"nothing but an absolute entry, static, " + arch, shape(3), staticStart, noContent, nullptr},
            {"nothing but an absolute entry, LC_UNIXTHREAD PIE, " + arch, shape(3), threadStart, noContent,
             nullptr},
            {"code dead stripped, static PIE, " + arch, shape(4), with(staticStart, {"-pie", "-dead_strip"}),
             noContent, nullptr},
            {"code dead stripped, LC_UNIXTHREAD PIE, " + arch, shape(4), with(threadStart, {"-dead_strip"}),
             noContent, nullptr},
            {"code kept, static PIE, " + arch, shape(4), with(staticStart, {"-pie"}), "", readersAccept},
            {"code kept, LC_UNIXTHREAD PIE, " + arch, shape(4), threadStart, "", readersAccept},
        });
    }
    return which == Rows::otherEntries ? entries : others;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = makeCases();
    return table;
}

// Links each row and checks its failure, or its image.
void runCases(const std::vector<Case>& rows) {
    TempDir dir;
    int n = 0;
    for (const Case& c : rows) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(n++));
        std::vector<std::string> args = {kKa, "-Z", "-tarnos_version_min", c.version, "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input(c.input));
        const CommandResult r = runCommand(args, "2>&1");
        EXPECT_FALSE(contains(r.output, "Assertion failed")) << r.output;
        EXPECT_FALSE(contains(r.output, "internal error")) << r.output;
        EXPECT_FALSE(contains(r.output, "runtime error")) << r.output;
        struct stat st;
        if (!c.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(contains(r.output, c.failure)) << r.output;
            EXPECT_NE(::stat(out.c_str(), &st), 0) << "a failed link left " << out;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        if (r.status != 0)
            continue;
        if (!makesDynamicLinker(c)) {
            const CommandResult lint = runCommand({imagelintBinary(), out}, "2>&1");
            EXPECT_EQ(lint.status, 0) << lint.output;
        }
        if (c.check)
            c.check(out);
    }
}

TEST(DamagedLinkWriter, Table) { runCases(cases()); }

TEST(DamagedLinkWriter, OtherEntries) { runCases(makeOtherCases(Rows::otherEntries)); }

TEST(DamagedLinkWriter, StacksAndImagesWithoutSections) {
    runCases(makeOtherCases(Rows::stacksAndImagesWithoutSections));
}

// Relocatable output of the zero-fill __text keeps it zero-fill: an object's
// sections each carry their own file offset.
TEST(DamagedLinkWriter, RelocatableZeroFillTextKeepsItsType) {
    TempDir dir;
    const std::string out = dir / "r.o";
    const CommandResult r = runCommand({kKa, "-Z", "-arch", "x86_64", "-r", "-o", out, input("zerofill_text.o")});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<SegmentRecord> segs = segments(out);
    const SectionRecord* text = findSection(segs, "__TEXT", "__text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, "S_ZEROFILL");
    EXPECT_EQ(sectionBytes(out, "__TEXT,__const"), kTableBytes);
}

// Relocatable output keeps a pointer in an object section in __LINKEDIT with
// its relocation: a later link decides what it needs.
TEST(DamagedLinkWriter, RelocatableKeepsLinkEditPointer) {
    TempDir dir;
    const std::string out = dir / "r.o";
    const CommandResult r =
        runCommand({kKa, "-Z", "-arch", "x86_64", "-r", "-o", out, input("linkedit_pointer_x86_64.o")});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string relocs = objdumpMachO({"-r"}, out);
    EXPECT_TRUE(contains(relocs, "Relocation information (__LINKEDIT,__stuff) 1 entries")) << relocs;
    EXPECT_TRUE(contains(relocs, "_start")) << relocs;
}

} // namespace
