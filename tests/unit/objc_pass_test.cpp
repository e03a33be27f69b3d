// The Objective-C pass in images that the ka program links, read back with
// llvm-objdump: the image info for each garbage-collection setting, the
// garbage-collection mismatches between objects and dylibs, and categories
// merged into the classes they extend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Objdump.h"
#include "RunProcess.h"
#include "TestFiles.h"

using namespace katest;

namespace {

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

ProcessResult link(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), kaBinary());
    args.insert(args.end(), {"-o", out});
    return runProcess(args);
}

// Section "SEG,SECT" -> size, from the section records llvm-objdump prints.
std::map<std::string, uint64_t> sectionSizes(const std::string& path) {
    static const std::regex sectname(R"(^\s+sectname (\S+))");
    static const std::regex segname(R"(^\s+segname (\S+))");
    static const std::regex size(R"(^\s+size 0x([0-9a-f]+))");
    std::map<std::string, uint64_t> sizes;
    std::string sect, seg;
    std::smatch m;
    for (const std::string& line : lines(objdumpMachO({"--private-headers"}, path))) {
        if (std::regex_search(line, m, sectname)) {
            sect = m[1];
            seg.clear();
        } else if (!sect.empty() && std::regex_search(line, m, segname)) {
            seg = m[1];
        } else if (!seg.empty() && std::regex_search(line, m, size)) {
            sizes[seg + "," + sect] = hexNumber(m[1]);
            sect.clear();
            seg.clear();
        }
    }
    return sizes;
}

// The contents of those of `sections` ("SEG,SECT") that the image has, as
// llvm-objdump prints them: bytes ("00 01 ..."), or on ARM 32-bit words.
std::map<std::string, std::string> sectionContents(const std::string& path, const std::vector<std::string>& sections) {
    static const std::regex header(R"(^Contents of \((\S+)\) section)");
    static const std::regex row(R"(^[0-9a-f]{8,16}\t((?:[0-9a-f]{2,8} )+))");
    std::vector<std::string> options;
    for (const std::string& section : sections)
        options.push_back("--section=" + section);
    std::map<std::string, std::string> contents;
    std::string current;
    std::smatch m;
    for (const std::string& line : lines(objdumpMachO(options, path))) {
        if (std::regex_search(line, m, header)) {
            current = m[1];
            contents[current];
        } else if (!current.empty() && std::regex_search(line, m, row)) {
            std::string& text = contents[current];
            text += (text.empty() ? "" : " ") + std::string(m[1]).substr(0, m[1].length() - 1);
        }
    }
    return contents;
}

// The lines of llvm-objdump's Objective-C listing that say what the classes
// and their lists hold, with addresses and type strings left out.
std::string metadataSummary(const std::string& path) {
    static const std::regex address(R"((^[0-9a-f]{8,16} )|(0x[0-9a-f]+ ?))");
    static const std::regex nullList(R"(^\s*base\w+ 0x0( |$))");
    static const std::regex kept(
        R"(^(Contents of|Meta Class|_OBJC_CLASS_|baseMethods|baseProtocols|baseProperties|entsize|count|name|imp|attributes))");
    std::string summary;
    for (std::string line : lines(objdumpMachO({"--objc-meta-data"}, path))) {
        if (std::regex_search(line, nullList))
            continue;
        line = std::regex_replace(line, address, "");
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        if (!std::regex_search(line, kept))
            continue;
        summary += line + "\n";
    }
    return summary;
}

// The part of a metadata summary that describes the class `name` and its
// metaclass.
std::string classSummary(const std::string& summary, const std::string& name) {
    const size_t start = summary.find("_OBJC_CLASS_$_" + name + "\n");
    if (start == std::string::npos)
        return "";
    const size_t next = summary.find("_OBJC_CLASS_$_", start + 1);
    return summary.substr(start, std::min(next, summary.find("Contents of", start)) - start);
}

// The classes `names` of a metadata summary look as they do in the summary
// of the same link without category merging.
void expectAsUnmerged(const std::string& summary, const std::string& unmergedSummary,
                      const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        SCOPED_TRACE("unmerged " + name);
        const std::string expected = classSummary(unmergedSummary, name);
        ASSERT_NE(expected, "");
        EXPECT_EQ(classSummary(summary, name), expected);
    }
}

struct MapAtom {
    uint64_t address;
    uint64_t size;
    std::string name;
};

// The atoms a link map lists, and the sections, as "SEG,SECT" -> address
// range.
void readMap(const std::string& mapPath, std::vector<MapAtom>& atoms,
             std::map<std::string, std::pair<uint64_t, uint64_t>>* sections = nullptr) {
    static const std::regex sectionLine(R"(^0x([0-9A-F]+)\t0x([0-9A-F]+)\t(\S+)\t(\S+)$)");
    static const std::regex atomLine(R"(^0x([0-9A-F]+)\t0x([0-9A-F]+)\t\[ *\d+\] (.*)$)");
    std::smatch m;
    for (const std::string& line : lines(readWholeFile(mapPath))) {
        if (std::regex_search(line, m, sectionLine)) {
            if (sections != nullptr) {
                const uint64_t start = hexNumber(m[1]);
                (*sections)[std::string(m[3]) + "," + std::string(m[4])] = {start, start + hexNumber(m[2])};
            }
        } else if (std::regex_search(line, m, atomLine)) {
            atoms.push_back({hexNumber(m[1]), hexNumber(m[2]), m[3]});
        }
    }
}

// The names and sizes of the atoms a link map places in one section.
std::vector<std::pair<std::string, uint64_t>> mapAtomsInSection(const std::string& mapPath, const std::string& segment,
                                                                const std::string& section) {
    std::vector<MapAtom> all;
    std::map<std::string, std::pair<uint64_t, uint64_t>> sections;
    readMap(mapPath, all, &sections);
    const std::pair<uint64_t, uint64_t> range = sections[segment + "," + section];
    std::vector<std::pair<std::string, uint64_t>> atoms;
    for (const MapAtom& atom : all) {
        if (atom.address >= range.first && atom.address < range.second)
            atoms.emplace_back(atom.name, atom.size);
    }
    return atoms;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

//
// Image info
//

TEST(ObjcImageInfo, SectionBytesForEachSetting) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* section; // NULL: the image has no image info
        const char* bytes;
        const char* warning; // appears exactly once, or NULL for none
    };
    const char* const compactionIgnored =
        "ka: warning: ignoring -objc_gc_compaction because code not compiled for ObjC garbage collection\n";
    const Case cases[] = {
        {"retain/release", {"-arch", "x86_64", input("objc_info_0_x86_64.o")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 00 00 00 00", NULL},
        {"supports GC", {"-arch", "x86_64", input("objc_info_2_x86_64.o")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 02 00 00 00", NULL},
        {"GC only", {"-arch", "x86_64", input("objc_info_6_x86_64.o")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 06 00 00 00", NULL},
        {"retain/release, compaction",
         {"-arch", "x86_64", "-objc_gc_compaction", input("objc_info_0_x86_64.o")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 00 00 00 00", compactionIgnored},
        {"supports GC, compaction", {"-arch", "x86_64", "-objc_gc_compaction", input("objc_info_2_x86_64.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 12 00 00 00", NULL},
        {"GC only, compaction", {"-arch", "x86_64", "-objc_gc_compaction", input("objc_info_6_x86_64.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 16 00 00 00", NULL},
        {"no Objective-C", {"-arch", "x86_64", input("objc_info_none_x86_64.o")}, NULL, NULL, NULL},
        {"no Objective-C, -objc_gc", {"-arch", "x86_64", "-objc_gc", input("objc_info_none_x86_64.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 02 00 00 00", NULL},
        {"no Objective-C, -objc_gc_only", {"-arch", "x86_64", "-objc_gc_only", input("objc_info_none_x86_64.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 06 00 00 00", NULL},
        {"no Objective-C, GC-only dylib",
         {"-arch", "x86_64", input("objc_info_none_x86_64.o"), input("objc_gc_only.dylib")}, NULL, NULL, NULL},
        {"supports GC, GC-only dylib",
         {"-arch", "x86_64", input("objc_info_2_x86_64.o"), input("objc_gc_only.dylib")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 02 00 00 00", NULL},
        {"GC only, dylib without image info",
         {"-arch", "x86_64", input("objc_info_6_x86_64.o"), input("objc_plain.dylib")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 06 00 00 00", NULL},
        {"x86_64 ignores the ABI version", {"-arch", "x86_64", "-objc_abi_version", "1", input("objc_info_0_x86_64.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 00 00 00 00", NULL},
        {"i386, ABI version 1", {"-arch", "i386", input("objc_info_0_i386.o")}, "__OBJC,__image_info",
         "00 00 00 00 00 00 00 00", NULL},
        {"i386, ABI version 2", {"-arch", "i386", "-objc_abi_version", "2", input("objc_info_0_i386.o")},
         "__DATA,__objc_imageinfo", "00 00 00 00 00 00 00 00", NULL},
        {"armv7", {"-arch", "armv7", input("objc_info_0_armv7.o")}, "__DATA,__objc_imageinfo", "00000000 00000000",
         NULL},
        {"relocatable output", {"-r", "-arch", "x86_64", input("objc_info_2_x86_64.o")}, "__DATA,__objc_imageinfo",
         "00 00 00 00 02 00 00 00", NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir / "out";
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "-r") == args.end())
            args.insert(args.begin(), {"-dylib", "-install_name", "/lib/libinfo.dylib"});
        const ProcessResult r = link(args, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(occurrences(r.err, "compaction"), c.warning ? 1u : 0u) << r.err;
        if (c.warning != NULL) {
            EXPECT_EQ(occurrences(r.err, c.warning), 1u) << r.err;
        }
        const std::map<std::string, std::string> contents =
            sectionContents(out, {"__DATA,__objc_imageinfo", "__OBJC,__image_info"});
        if (c.section == NULL) {
            EXPECT_TRUE(contents.empty());
            continue;
        }
        EXPECT_EQ(contents.size(), 1u);
        ASSERT_EQ(contents.count(c.section), 1u);
        EXPECT_EQ(contents.at(c.section), c.bytes);
    }
}

TEST(ObjcImageInfo, GarbageCollectionMismatchesStopTheLink) {
    struct Case {
        const char* object;
        const char* dylib;
        const char* message;
    };
    const Case cases[] = {
        {"objc_info_6_x86_64.o", "objc_remote.dylib",
         "ka: Linked dylibs built for retain/release but object files built for GC-only for architecture x86_64\n"},
        {"objc_info_0_x86_64.o", "objc_gc_only.dylib",
         "ka: Linked dylibs built for GC-only but object files built for retain/release for architecture x86_64\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        TempDir dir;
        const std::string out = dir / "out";
        const ProcessResult r = link({"-dylib", "-arch", "x86_64", "-install_name", "/lib/libgc.dylib",
                                      input(c.object), input(c.dylib)},
                                     out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(occurrences(r.err, c.message), 1u) << r.err;
        EXPECT_NE(::access(out.c_str(), F_OK), 0);
    }
}

//
// Category merging
//

// Base's lists: the categories' methods, last category first, then its own;
// Base(More)'s protocol Q before Base's own P, for the metaclass too. Bare
// had no lists: it gets Bare(Add)'s. @M is a method entry's size, @R a
// property entry's.
const char* const kMergedSummary = R"(Contents of (__DATA,__objc_classlist) section
_OBJC_CLASS_$_Base
name Base
baseMethods (struct method_list_t *)
entsize @M
count 6
name beta
imp _More_beta
name delta
imp _More_delta
name beta
imp _Extra_beta
name gamma
imp _Extra_gamma
name alpha
imp _Base_alpha
name shared
imp _Base_shared
baseProtocols
count 2
name Q
name P
Meta Class
name Base
baseMethods (struct method_list_t *)
entsize @M
count 2
name make
imp _Extra_make
name make
imp _Base_make
baseProtocols
count 2
name Q
name P
_OBJC_CLASS_$_Bare
name Bare
baseMethods (struct method_list_t *)
entsize @M
count 1
name omega
imp _Add_omega
baseProtocols
count 1
name Q
baseProperties
entsize @R
count 1
name prop
attributes Ti,N
Meta Class
name Bare
baseMethods (struct method_list_t *)
entsize @M
count 1
name create
imp _Add_create
baseProtocols
count 1
name Q
Contents of (__DATA,__objc_catlist) section
Contents of (__DATA,__objc_imageinfo) section
)";

TEST(ObjcCategoryMerging, MergedListsAsTheIndependentReaderShowsThem) {
    struct Case {
        const char* arch;
        std::vector<std::string> options;
        unsigned pointerSize;
    };
    const Case cases[] = {
        {"x86_64", {}, 8},
        {"i386", {"-objc_abi_version", "2"}, 4},
        {"armv7", {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arch);
        TempDir dir;
        const std::string out = dir / "libmerged.dylib";
        const std::string map = dir / "map";
        const std::string classes = input(std::string("objc_classes_") + c.arch + ".o");
        const std::string categories = input(std::string("objc_categories_") + c.arch + ".o");
        std::vector<std::string> args = {"-dylib", "-arch", c.arch, "-install_name", "/lib/libmerged.dylib"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {classes, categories, "-map", map});
        const ProcessResult r = link(args, out);
        ASSERT_EQ(r.status, 0) << r.err;

        // Extra comes before More in the category list, so More's beta is
        // kept first and Extra's is the one named; make is Base's own too.
        EXPECT_EQ(occurrences(r.err, "ka: warning: instance method 'beta' in category from " + categories +
                                         " conflicts with same method from another category\n"),
                  1u)
            << r.err;
        EXPECT_EQ(occurrences(r.err, "ka: warning: meta method 'make' in category from " + categories +
                                         " overrides method from class in " + classes + "\n"),
                  1u)
            << r.err;
        EXPECT_EQ(occurrences(r.err, " method '"), 2u) << r.err;

        const std::string expected = replaceAll(replaceAll(kMergedSummary, "@M", std::to_string(3 * c.pointerSize)),
                                                "@R", std::to_string(2 * c.pointerSize));
        EXPECT_EQ(metadataSummary(out), expected);

        // Left in __objc_const, by the link map: the four class_ro records
        // (Bare's two as overlays, under the names of what they copy) and the
        // seven merged lists; no category and no replaced list.
        const uint64_t P = c.pointerSize;
        const uint64_t classRO = (P == 8 ? 16 : 12) + 7 * P;
        std::vector<std::pair<std::string, uint64_t>> expectedAtoms = {
            {"l_Base_meta_ro", classRO},
            {"l_Base_ro", classRO},
            {"l_Bare_meta_ro", classRO},
            {"l_Bare_ro", classRO},
            {"objc merged method list", 8 + 6 * 3 * P}, // Base
            {"objc merged method list", 8 + 2 * 3 * P}, // Base's metaclass
            {"objc merged method list", 8 + 3 * P},     // Bare
            {"objc merged method list", 8 + 3 * P},     // Bare's metaclass
            {"objc merged protocol list", 3 * P},       // Base
            {"objc merged protocol list", 2 * P},       // Bare
            {"objc merged property list", 8 + 2 * P},   // Bare
        };
        std::vector<std::pair<std::string, uint64_t>> atoms = mapAtomsInSection(map, "__DATA", "__objc_const");
        std::sort(expectedAtoms.begin(), expectedAtoms.end());
        std::sort(atoms.begin(), atoms.end());
        EXPECT_EQ(atoms, expectedAtoms);
        const std::map<std::string, uint64_t> sizes = sectionSizes(out);
        EXPECT_EQ(sizes.at("__DATA,__objc_catlist"), 0u);
    }
}

TEST(ObjcCategoryMerging, CategoriesThatStayUnmerged) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        uint64_t catlistSize;
        const char* baseMethodCount;
        const char* alsoShown; // a part of the metadata summary, or ""
    };
    const Case cases[] = {
        {"merging turned off",
         {"-arch", "x86_64", "-no_objc_category_merging", input("objc_classes_x86_64.o"),
          input("objc_categories_x86_64.o")},
         3 * 8, "count 2", ""},
        {"i386 metadata of ABI version 1",
         {"-arch", "i386", input("objc_classes_i386.o"), input("objc_categories_i386.o")}, 3 * 4, "count 2",
         ""},
        // Base(Eager) is non-lazy, Remote is a dylib's class, one category has
        // no symbol and one entry carries an addend: their four entries stay,
        // and only the other categories reach Base. Lone(Nothing) has only an
        // empty list: its entry goes, and Lone gets no list.
        {"non-lazy, dylib class, no symbol, addend, nothing to add",
         {"-arch", "x86_64", input("objc_classes_x86_64.o"), input("objc_categories_x86_64.o"),
          input("objc_untouched_x86_64.o"), input("objc_remote.dylib")},
         4 * 8, "count 6",
         "_OBJC_CLASS_$_Lone\nname Lone\nMeta Class\nname Lone\nContents of (__DATA,__objc_catlist) section\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir / "libstay.dylib";
        std::vector<std::string> args = {"-dylib", "-install_name", "/lib/libstay.dylib"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = link(args, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sectionSizes(out).at("__DATA,__objc_catlist"), c.catlistSize);
        const std::string summary = metadataSummary(out);
        const size_t base = summary.find("_OBJC_CLASS_$_Base\nname Base\nbaseMethods (struct method_list_t *)\n");
        ASSERT_NE(base, std::string::npos) << summary;
        const std::string methods = summary.substr(base, summary.find("baseProtocols", base) - base);
        EXPECT_NE(methods.find(std::string("\n") + c.baseMethodCount + "\n"), std::string::npos) << methods;
        EXPECT_EQ(methods.find("_Eager_epsilon"), std::string::npos) << methods;
        EXPECT_NE(summary.find(c.alsoShown), std::string::npos) << summary;
    }
}

// A word in __DATA,__data (_metadata_ref) that points at metadata which
// merging would replace: a category, a list of a category or of the class,
// a class_ro that an overlay stands in for. The classes whose replaced
// metadata something else still points at stay as they are without merging,
// and so do their categories; the others merge as they do without the word.
// Bare shares its category's protocol list with Base(More): when Base stays
// unmerged, so must Bare.
TEST(ObjcCategoryMerging, ClassesWhoseReplacedMetadataIsPointedAtStayUnmerged) {
    struct Case {
        const char* arch;
        std::vector<std::string> inputs;   // with the word
        std::vector<std::string> baseline; // the same without it
        const char* target;                // the atom the word points at
        std::vector<std::string> unmerged;
        std::vector<std::string> merged;
        unsigned keptEntries; // category list entries of the unmerged classes
    };
    auto referred = [](const char* arch, int ref) {
        return std::vector<std::string>{input("objc_referred_" + std::to_string(ref) + "_" + arch + ".o")};
    };
    std::vector<Case> cases;
    for (const char* arch : {"x86_64", "i386", "armv7"}) {
        cases.push_back({arch, referred(arch, 1), referred(arch, 0), "l_category_Held_More", {"Held"}, {"Free"}, 1});
        cases.push_back({arch, referred(arch, 2), referred(arch, 0), "l_More_instance_methods", {"Held"}, {"Free"}, 1});
        cases.push_back({arch, referred(arch, 3), referred(arch, 0), "l_Held_instance_methods", {"Held"}, {"Free"}, 1});
    }
    cases.push_back({"x86_64", referred("x86_64", 4), referred("x86_64", 0), "l_Held_protocols", {"Held"}, {"Free"}, 1});
    cases.push_back({"x86_64", referred("x86_64", 5), referred("x86_64", 0), "l_More_properties", {"Held"}, {"Free"}, 1});
    cases.push_back({"x86_64", referred("x86_64", 6), referred("x86_64", 0), "l_Free_ro", {"Free"}, {"Held"}, 1});
    cases.push_back({"x86_64",
                     {input("objc_classes_x86_64.o"), input("objc_categories_referred_x86_64.o")},
                     {input("objc_classes_x86_64.o"), input("objc_categories_x86_64.o")},
                     "l_category_Base_Extra",
                     {"Base", "Bare"},
                     {},
                     3});
    // The metadata summary of each link without the word, merged.
    std::map<std::vector<std::string>, std::string> mergedSummaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arch) + " " + c.inputs.back() + ", pointing at " + c.target);
        TempDir dir;
        const std::string out = dir / "libreferred.dylib";
        const std::string map = dir / "map";
        const std::string apart = dir / "libapart.dylib";
        auto linkArgs = [&](const std::vector<std::string>& inputs, std::vector<std::string> more) {
            std::vector<std::string> args = {"-dylib", "-arch", c.arch, "-install_name", "/lib/libreferred.dylib"};
            if (std::string(c.arch) == "i386")
                args.insert(args.end(), {"-objc_abi_version", "2"});
            args.insert(args.end(), more.begin(), more.end());
            args.insert(args.end(), inputs.begin(), inputs.end());
            return args;
        };
        const ProcessResult r = link(linkArgs(c.inputs, {"-map", map}), out);
        ASSERT_EQ(r.status, 0) << r.err;
        const ProcessResult unmerged = link(linkArgs(c.inputs, {"-no_objc_category_merging"}), apart);
        ASSERT_EQ(unmerged.status, 0) << unmerged.err;
        // Merging says nothing of its own about the classes it leaves alone.
        EXPECT_EQ(r.err, unmerged.err);
        if (mergedSummaries.count(c.baseline) == 0) {
            const std::string before = dir / "libbefore.dylib";
            const ProcessResult merged = link(linkArgs(c.baseline, {}), before);
            ASSERT_EQ(merged.status, 0) << merged.err;
            mergedSummaries[c.baseline] = metadataSummary(before);
        }

        const std::string summary = metadataSummary(out);
        expectAsUnmerged(summary, metadataSummary(apart), c.unmerged);
        for (const std::string& name : c.merged) {
            SCOPED_TRACE("merged " + name);
            const std::string expected = classSummary(mergedSummaries[c.baseline], name);
            ASSERT_NE(expected, "");
            EXPECT_EQ(classSummary(summary, name), expected);
        }
        // By the link map: the category list entries of the unmerged classes
        // stay, and so does the word's target.
        std::vector<MapAtom> atoms;
        std::map<std::string, std::pair<uint64_t, uint64_t>> sections;
        readMap(map, atoms, &sections);
        const uint64_t P = std::string(c.arch) == "x86_64" ? 8 : 4;
        const std::pair<uint64_t, uint64_t> catlist = sections["__DATA,__objc_catlist"];
        EXPECT_EQ(catlist.second - catlist.first, c.keptEntries * P);
        auto atomNamed = [&](const std::string& name) {
            return std::find_if(atoms.begin(), atoms.end(), [&](const MapAtom& a) { return a.name == name; });
        };
        const auto target = atomNamed(c.target);
        const auto ref = atomNamed("_metadata_ref");
        ASSERT_NE(target, atoms.end());
        ASSERT_NE(ref, atoms.end());
        // The word, as the independent reader shows it, points at the target.
        const std::vector<uint8_t> data = sectionBytes(out, "__DATA,__data");
        const uint64_t at = ref->address - sections["__DATA,__data"].first;
        ASSERT_LE(at + P, data.size());
        uint64_t word = 0;
        for (uint64_t i = 0; i < P; ++i)
            word |= uint64_t(data[at + i]) << (8 * i);
        EXPECT_EQ(word, target->address);
    }
}

// A class of kept.s as the metadata summary shows it merged: its methods
// (name and implementation, @M being a method entry's size), and protocol Q
// for the class and its metaclass when `protocol` is set.
std::string keptSummary(const std::string& name, const std::vector<std::pair<std::string, std::string>>& methods,
                        bool protocol) {
    const std::string protocols = protocol ? "baseProtocols\ncount 1\nname Q\n" : "";
    std::string summary = "_OBJC_CLASS_$_" + name + "\nname " + name +
                          "\nbaseMethods (struct method_list_t *)\nentsize @M\ncount " +
                          std::to_string(methods.size()) + "\n";
    for (const auto& [selector, imp] : methods)
        summary += "name " + selector + "\nimp " + imp + "\n";
    return summary + protocols + "Meta Class\nname " + name + "\n" + protocols;
}

// Merging a class must not take away what stays in the image: a list that a
// slot the merge of another class leaves as it is still names (shapes 1 and
// 3), an atom with a global name that the image exports (4 and 5), or a
// class_ro outside __objc_const, where no overlay can stand beside it (6);
// nor change a pointer that the merge of another class changes too (8, where
// both stay). Such a class stays as it is, as without merging; the other class
// merges, and so do both in the neighbouring shapes (0, 2 and 7, and the global name
// that an export list leaves out). An exported name stays in the export trie,
// and a client that imports it links.
class ObjcCategoryMergingPerArch : public ::testing::TestWithParam<const char*> {};

TEST_P(ObjcCategoryMergingPerArch, ClassesWhoseMergeWouldTakeAwayWhatStaysStayUnmerged) {
    struct Case {
        int shape;
        std::vector<std::string> options;
        std::vector<std::string> unmerged;
        std::map<std::string, std::string> merged; // class -> its summary
        const char* exported;                      // the global name the image exports, or NULL
    };
    // Own(Proto) adds beta and protocol Q to Own's alpha; Other(Add) adds omega.
    // In shapes 1 and 2 Own's own list is Other(Add)'s, in shape 3 Other's own
    // list is Own's, and in shape 7 Own(Proto) adds beta alone.
    const std::string ownMerged = keptSummary("Own", {{"beta", "_Proto_beta"}, {"alpha", "_Own_alpha"}}, true);
    const std::string otherMerged = keptSummary("Other", {{"omega", "_Add_omega"}}, false);
    const Case cases[] = {
        {0, {}, {}, {{"Own", ownMerged}, {"Other", otherMerged}}, NULL},
        {1, {}, {"Other"}, {{"Own", keptSummary("Own", {{"omega", "_Add_omega"}}, true)}}, NULL},
        {2, {}, {}, {{"Own", keptSummary("Own", {{"beta", "_Proto_beta"}, {"omega", "_Add_omega"}}, true)},
          {"Other", otherMerged}}, NULL},
        {3, {}, {"Own"}, {{"Other", keptSummary("Other", {{"alpha", "_Own_alpha"}}, true)}}, NULL},
        {4, {}, {"Other"}, {{"Own", ownMerged}}, "_Add_methods"},
        {4, {"-exported_symbol", "_Add_methods"}, {"Other"}, {{"Own", ownMerged}}, "_Add_methods"},
        {4, {"-exported_symbol", "_OBJC_CLASS_$_Own"}, {}, {{"Own", ownMerged}, {"Other", otherMerged}}, NULL},
        {5, {}, {"Other"}, {{"Own", ownMerged}}, "_Other_Add"},
        {5, {"-exported_symbol", "_Other_Add"}, {"Other"}, {{"Own", ownMerged}}, "_Other_Add"},
        {6, {}, {"Other"}, {{"Own", ownMerged}}, NULL},
        {7, {}, {}, {{"Own", keptSummary("Own", {{"beta", "_Proto_beta"}, {"alpha", "_Own_alpha"}}, false)},
          {"Other", otherMerged}}, NULL},
        {8, {}, {"Own", "Other"}, {}, NULL},
    };
    const std::string arch = GetParam();
    const uint64_t P = arch == "x86_64" ? 8 : 4;
    for (const Case& c : cases) {
        std::string options;
        for (const std::string& option : c.options)
            options += " " + option;
        SCOPED_TRACE("shape " + std::to_string(c.shape) + options);
        TempDir dir;
        const std::string out = dir / "libkept.dylib";
        const std::string apart = dir / "libapart.dylib";
        auto linkArgs = [&](std::vector<std::string> more) {
            std::vector<std::string> args = {"-dylib", "-arch", arch, "-install_name", "/lib/libkept.dylib"};
            if (arch == "i386")
                args.insert(args.end(), {"-objc_abi_version", "2"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(input("objc_kept_" + std::to_string(c.shape) + "_" + arch + ".o"));
            return args;
        };
        const ProcessResult r = link(linkArgs({}), out);
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0)
            continue;
        const std::string summary = metadataSummary(out);
        if (!c.unmerged.empty()) {
            const ProcessResult unmerged = link(linkArgs({"-no_objc_category_merging"}), apart);
            ASSERT_EQ(unmerged.status, 0) << unmerged.err;
            EXPECT_EQ(r.err, unmerged.err);
            expectAsUnmerged(summary, metadataSummary(apart), c.unmerged);
        }
        for (const auto& [name, merged] : c.merged) {
            SCOPED_TRACE("merged " + name);
            EXPECT_EQ(classSummary(summary, name), replaceAll(merged, "@M", std::to_string(3 * P)));
        }
        EXPECT_EQ(sectionSizes(out).at("__DATA,__objc_catlist"), c.unmerged.size() * P);

        if (c.exported == NULL)
            continue;
        EXPECT_NE(objdumpMachO({"--exports-trie"}, out).find(c.exported), std::string::npos);
        const ProcessResult client =
            link({"-dylib", "-arch", arch, "-install_name", "/lib/libclient.dylib",
                  input("objc_kept_client_" + std::to_string(c.shape) + "_" + arch + ".o"), out},
                 dir / "libclient.dylib");
        EXPECT_EQ(client.status, 0) << client.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Archs, ObjcCategoryMergingPerArch, ::testing::Values("x86_64", "i386", "armv7"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Shape of compiled.m merged, without the implementations (which the reader
// does not name for Thumb code): the category's methods before the class's,
// its protocol for the class and the metaclass, its property. @M is a method
// entry's size, @I an instance variable entry's, @R a property entry's.
const char* const kCompiledMerged = R"(_OBJC_CLASS_$_Shape
name Shape
baseMethods (struct method_list_t *)
entsize @M
count 5
name name
name corners
name colour
name setColour:
name sides
baseProtocols
count 1
name Named
entsize @M
count 1
name name
entsize @I
count 1
name sides
baseProperties
entsize @R
count 1
name colour
attributes Ti
Meta Class
name Shape
baseMethods (struct method_list_t *)
entsize @M
count 2
name kinds
name count
baseProtocols
count 1
name Named
entsize @M
count 1
name name
)";

// What the compiler writes for a category with instance and class methods, a
// protocol and a property merges into its class, with nothing said.
TEST(ObjcCategoryMerging, CompiledCategoryMerges) {
    for (const char* arch : {"x86_64", "i386", "armv7"}) {
        SCOPED_TRACE(arch);
        const uint64_t P = std::string(arch) == "x86_64" ? 8 : 4;
        TempDir dir;
        auto linkArgs = [&](std::vector<std::string> more) {
            std::vector<std::string> args = {"-dylib", "-arch", arch, "-install_name", "/lib/libshape.dylib",
                                             "-undefined", "dynamic_lookup"};
            if (std::string(arch) == "i386")
                args.insert(args.end(), {"-objc_abi_version", "2"});
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(input(std::string("objc_compiled_") + arch + ".o"));
            return args;
        };
        const std::string out = dir / "libshape.dylib";
        const std::string apart = dir / "libapart.dylib";
        const ProcessResult r = link(linkArgs({}), out);
        ASSERT_EQ(r.status, 0) << r.err;
        const ProcessResult unmerged = link(linkArgs({"-no_objc_category_merging"}), apart);
        ASSERT_EQ(unmerged.status, 0) << unmerged.err;
        EXPECT_EQ(r.err, unmerged.err);
        std::string summary;
        for (const std::string& line : lines(classSummary(metadataSummary(out), "Shape"))) {
            if (line.rfind("imp", 0) != 0)
                summary += line + "\n";
        }
        const std::string expected =
            replaceAll(replaceAll(replaceAll(kCompiledMerged, "@M", std::to_string(3 * P)), "@I",
                                  std::to_string(P == 8 ? 32 : 20)),
                       "@R", std::to_string(2 * P));
        EXPECT_EQ(summary, expected);
        EXPECT_EQ(sectionSizes(out).at("__DATA,__objc_catlist"), 0u);
        EXPECT_EQ(sectionSizes(apart).at("__DATA,__objc_catlist"), P);
    }
}

TEST(ObjcCategoryMerging, ListsWhoseCountDoesNotMatchTheirEntriesAreRefused) {
    struct Case {
        const char* object;
        std::string message;
    };
    const Case cases[] = {
        {"objc_count_too_big_x86_64.o", "its count 100 does not fit in its 56 bytes"},
        {"objc_count_short_x86_64.o", "its count 1 leaves the pointer at offset 0x30 outside its entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        TempDir dir;
        const std::string out = dir / "out";
        const ProcessResult r = link({"-dylib", "-arch", "x86_64", "-install_name", "/lib/libbad.dylib",
                                      input("objc_classes_x86_64.o"), input(c.object)},
                                     out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(occurrences(r.err, "ka: malformed Objective-C method list l_Extra_instance_methods in " +
                                         input(c.object) + ": " + c.message + " for architecture x86_64\n"),
                  1u)
            << r.err;
        EXPECT_NE(::access(out.c_str(), F_OK), 0);
    }
}

} // namespace
