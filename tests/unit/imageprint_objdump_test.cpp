// imageprint's listings of images that ka links, compared entry by entry
// with llvm-objdump's listings of the same images (headings aside: the two
// programs name some load commands differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ImagePrintSupport.h"
#include "LazyBindRecords.h"
#include "Objdump.h"

using namespace katest;

namespace {

// Base 0 lets the prefix choose the radix, so "0x10" and "16" both give 16, while a leading plain
// zero means octal. Text that doesn't start with a number makes std::stoull throw.
uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// The one spelling used for addresses on both sides: lower case with no padding, so 0x00001000
// read by number() comes back as 0x1000. The longest result is 18 characters plus the terminator,
// well within the buffer.
std::string hex(uint64_t v) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)v);
    return text;
}

// Lines of `text` whose first word starts with "__" (a segment name): the
// entries of a table listing.
std::vector<std::vector<std::string>> entries(const std::string& text) {
    std::vector<std::vector<std::string>> result;
    for (const std::string& line : lines(text)) {
        std::vector<std::string> w = words(line);
        // rfind with position 0 is a prefix test. Headings, blank lines and the "strong" lines of
        // the weak listing fail it and drop out here.
        if (!w.empty() && w[0].rfind("__", 0) == 0)
            result.push_back(w);
    }
    return result;
}

// Runs imageprint for one option. The checks are EXPECTs, so a failed run is recorded with its
// option and error text, and the comparison still goes ahead on whatever was printed.
std::string ours(const std::string& option, const std::string& image) {
    const ProcessResult r = imageprint({option, image});
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// llvm-objdump's listing for one option. It refuses a stream whose
// locations lie in __TEXT (the text relocations of i386 stubs), after listing
// the entries before that one: `complete` tells.
std::string objdumpOne(const std::string& option, const std::string& image, bool* complete) {
    const ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "--macho", option, image});
    const bool refusedText = r.err.find("bad offset, not in section") != std::string::npos;
    if (complete != nullptr)
        *complete = !refusedText;
    // The refusal described above is the one error text tolerated; any other output on stderr
    // fails the test.
    EXPECT_TRUE(r.err.empty() || refusedText) << r.err;
    return r.out;
}

// The listings of one image from a single run of llvm-objdump (it starts
// slowly), split at its headings; the tables without a heading (function
// starts, data in code, dylibs) share the first part. When that run fails,
// each listing comes from a run of its own.
std::string theirs(const std::string& option, const std::string& image, bool* complete = nullptr) {
    // Keyed by image path and kept for the life of the process, so an image must not be rewritten
    // at the same path between two calls.
    static std::map<std::string, std::map<std::string, std::string>> cache;
    // Maps each heading, which must match the whole line, to the option that callers ask for.
    static const std::map<std::string, std::string> kHeadings = {{"Rebase table:", "--rebase"},
                                                                 {"Bind table:", "--bind"},
                                                                 {"Weak bind table:", "--weak-bind"},
                                                                 {"Lazy bind table:", "--lazy-bind"},
                                                                 {"Exports trie:", "--exports-trie"}};
    if (complete != nullptr)
        *complete = true;
    if (cache.count(image) == 0) {
        // Taking the reference creates the cache entry before the run, so a failed combined run is
        // not tried again for this image. It just leaves an entry without "ok".
        std::map<std::string, std::string>& parts = cache[image];
        const ProcessResult r = runProcess({KA_LLVM_OBJDUMP, "--macho", "--rebase", "--bind", "--weak-bind",
                                            "--lazy-bind", "--exports-trie", "--function-starts", "--data-in-code",
                                            "--dylibs-used", image});
        if (r.status == 0 && r.err.empty()) {
            // Lines before the first heading go under the empty key, so the tables without a
            // heading have to be printed before those with one.
            std::string part = "";
            for (const std::string& line : lines(r.out)) {
                // The heading line itself is stored with its part, which does no harm because the
                // callers pick out entries by their shape.
                if (kHeadings.count(line))
                    part = kHeadings.at(line);
                parts[part] += line + "\n";
            }
            // Marks the combined run as usable. Options start with "--", so this key can't clash
            // with that of a listing.
            parts["ok"] = "yes";
        }
    }
    const std::map<std::string, std::string>& parts = cache[image];
    // These two options are not part of the combined run, so they get a run of their own even when
    // it succeeded.
    if (parts.count("ok") == 0 || option == "--dylib-id" || option == "--indirect-symbols")
        return objdumpOne(option, image, complete);
    const bool headed = option == "--rebase" || option == "--bind" || option == "--weak-bind" ||
                        option == "--lazy-bind" || option == "--exports-trie";
    // An option without a heading gets the whole shared part, so its caller has to recognise its
    // own lines among those of the other such tables. A heading that never appeared gives an empty
    // listing.
    const auto it = parts.find(headed ? option : "");
    return it != parts.end() ? it->second : "";
}

// Our entries compared with theirs; when llvm-objdump stopped early, with
// the ones it listed.
void expectSameEntries(std::vector<std::string> mine, const std::vector<std::string>& other, bool complete) {
    // Only a longer list of ours is cut: with 5 entries against 3 after an early stop, the first 3
    // are compared. If ours is the shorter one, the comparison still fails.
    if (!complete && mine.size() > other.size())
        mine.resize(other.size());
    EXPECT_EQ(mine, other);
}

// Entries with the address column (index `at`) made numeric.
std::vector<std::string> normalized(const std::vector<std::vector<std::string>>& rows, size_t at,
                                    const std::vector<size_t>& columns) {
    std::vector<std::string> result;
    for (const auto& row : rows) {
        std::string text;
        for (size_t c : columns) {
            // A short row yields a visible marker instead of an index out of range, so it shows up
            // in the failure message.
            if (c >= row.size()) {
                text += " <missing>";
                continue;
            }
            text += " " + (c == at ? hex(number(row[c])) : row[c]);
        }
        result.push_back(text);
    }
    return result;
}

void compareRebase(const std::string& image) {
    // Left unset here because theirs() assigns it whenever it is given a pointer, before any
    // return.
    bool complete;
    const auto mine = entries(ours("-rebase", image));
    const auto other = entries(theirs("--rebase", image, &complete));
    expectSameEntries(normalized(mine, 2, {0, 1, 2, 3}), normalized(other, 2, {0, 1, 2, 3}), complete);
}

// A bind entry: segment section address type addend dylib symbol, then
// whether it is a weak import.
void compareBind(const std::string& image) {
    // The seven columns of a plain entry end with the symbol, so a mark can only be present from
    // the eighth word on. Without the size test, a symbol whose name contains the mark would count
    // as a weak import.
    auto weakImport = [](const std::vector<std::vector<std::string>>& rows, const char* mark) {
        std::vector<bool> result;
        for (const auto& row : rows)
            result.push_back(row.size() > 7 && row.back().find(mark) != std::string::npos);
        return result;
    };
    bool complete;
    const auto mine = entries(ours("-bind", image));
    const auto other = entries(theirs("--bind", image, &complete));
    // Unlike the rebase listing, a bind listing is never cut to fit: an early stop by llvm-objdump
    // is a failure here.
    EXPECT_TRUE(complete);
    EXPECT_EQ(normalized(mine, 2, {0, 1, 2, 3, 4, 5, 6}), normalized(other, 2, {0, 1, 2, 3, 4, 5, 6}));
    // Each program words the mark differently, so each side is searched for the piece that its own
    // last word contains, and only the yes or no per entry is compared.
    EXPECT_EQ(weakImport(mine, "import)"), weakImport(other, "weak_import"));
}

void compareWeakBind(const std::string& image) {
    const std::string mineText = ours("-weak_bind", image), otherText = theirs("--weak-bind", image);
    // One column fewer than in the bind listing: the symbol is at index 5, with no dylib before
    // it.
    EXPECT_EQ(normalized(entries(mineText), 2, {0, 1, 2, 3, 4, 5}),
              normalized(entries(otherText), 2, {0, 1, 2, 3, 4, 5}));
    // Lines of the form "strong name" have no segment, so entries() skips them and they need a
    // comparison of their own. The names must agree in order too.
    auto strong = [](const std::string& text) {
        std::vector<std::string> names;
        for (const std::string& line : lines(text)) {
            const std::vector<std::string> w = words(line);
            if (w.size() == 2 && w[0] == "strong")
                names.push_back(w[1]);
        }
        return names;
    };
    EXPECT_EQ(strong(mineText), strong(otherText));
}

// Lazy entries: ours carry the record's offset in the stream, which is the
// offset at which the record starts (found by walking the stream's bytes).
void compareLazyBind(const std::string& image) {
    const auto mine = entries(ours("-lazy_bind", image));
    const auto other = entries(theirs("--lazy-bind", image));
    // Our extra offset column sits at index 3, so our columns 4 and 5 line up with their 3 and 4.
    // The offset is left out here and checked below.
    EXPECT_EQ(normalized(mine, 2, {0, 1, 2, 4, 5}), normalized(other, 2, {0, 1, 2, 3, 4}));
    if (other.empty())
        return;
    const std::vector<LazyBindRecord> records = lazyBindRecords(image);
    // An ASSERT, since the loop indexes both lists by the same i. It leaves only this function, so
    // the test goes on with the next comparison.
    ASSERT_EQ(records.size(), mine.size());
    for (size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(number(mine[i][3]), records[i].offset) << mine[i][5];
}

// Exports as a set of "address name [attributes]": the two programs list
// them in different orders (node offsets against depth first).
void compareExports(const std::string& image) {
    auto exports = [](const std::string& text) {
        // A multiset ignores order but still counts duplicates, so an export listed twice by one
        // program and once by the other is a difference.
        std::multiset<std::string> result;
        for (const std::string& line : lines(text)) {
            std::vector<std::string> w = words(line);
            if (w.size() < 2 || (w[0].rfind("0x", 0) != 0 && w[0] != "[re-export]"))
                continue;
            // A re-export line starts with its tag rather than an address, so the tag is kept as
            // it is. Passing it to number() would throw.
            std::string entry = w[0] == "[re-export]" ? w[0] : hex(number(w[0]));
            // Joining the words with single spaces removes differences in column spacing, while
            // the name and attributes must still match exactly.
            for (size_t i = 1; i < w.size(); ++i)
                entry += " " + w[i];
            result.insert(entry);
        }
        return result;
    };
    const auto mine = exports(ours("-export", image));
    // Two empty sets would compare equal, so this makes sure that there is something to compare.
    EXPECT_FALSE(mine.empty());
    EXPECT_EQ(mine, exports(theirs("--exports-trie", image)));
}

// Function starts as addresses, with bit 0 set for Thumb functions.
void compareFunctionStarts(const std::string& image) {
    std::vector<uint64_t> mine, other;
    for (const std::string& line : lines(ours("-function_starts", image))) {
        const std::vector<std::string> w = words(line);
        // The conditional covers the whole test in the brackets: "0x1000 [thumb]" gives 0x1001,
        // and the same line without the tag gives 0x1000.
        if (!w.empty() && w[0].rfind("0x", 0) == 0)
            mine.push_back(number(w[0]) | (w.size() > 1 && w[1] == "[thumb]" ? 1 : 0));
    }
    for (const std::string& line : lines(theirs("--function-starts", image))) {
        const std::vector<std::string> w = words(line);
        // Their addresses are bare hex digits, so the radix is given explicitly; number() would
        // read "00001000" as octal. The one-word, digits-only test also keeps out the lines of the
        // other tables in the shared part.
        if (w.size() == 1 && w[0].find_first_not_of("0123456789abcdef") == std::string::npos)
            other.push_back(std::stoull(w[0], nullptr, 16));
    }
    EXPECT_EQ(mine, other);
}

void compareDataInCode(const std::string& image) {
    // Translates llvm-objdump's kind names into ours. A kind that is not in the table is compared
    // under its own name.
    static const std::map<std::string, std::string> kKinds = {{"DATA", "data"},
                                                              {"JUMP_TABLE8", "jumptable8"},
                                                              {"JUMP_TABLE16", "jumptable16"},
                                                              {"JUMP_TABLE32", "jumptable32"},
                                                              {"ABS_JUMP_TABLE32", "jumptable32absolute"}};
    std::vector<std::string> mine, other;
    for (const std::string& line : lines(ours("-data_in_code", image))) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 3 && w[0].rfind("0x", 0) == 0)
            mine.push_back(hex(number(w[0])) + " " + std::to_string(number(w[1])) + " " + w[2]);
    }
    for (const std::string& line : lines(theirs("--data-in-code", image))) {
        const std::vector<std::string> w = words(line);
        if (w.size() == 3 && w[0].rfind("0x", 0) == 0)
            other.push_back(hex(number(w[0])) + " " + w[1] + " " + (kKinds.count(w[2]) ? kKinds.at(w[2]) : w[2]));
    }
    EXPECT_EQ(mine, other);
}

void compareDylibs(const std::string& image) {
    std::vector<std::string> mine, other;
    for (const std::string& line : lines(ours("-dylibs", image))) {
        const std::vector<std::string> w = words(line);
        // The path is the last word of our lines but the first word of theirs, hence back() here
        // and w[0] below.
        if (!w.empty() && w.back()[0] == '/')
            mine.push_back(w.back());
    }
    // llvm-objdump lists a dylib's own name among the dylibs it uses.
    std::string id;
    // Offset 12 of a Mach-O header holds the file type, after the magic number, CPU type and CPU
    // subtype.
    const bool dylib = get32(readFile(image), 12) == MH_DYLIB;
    // For any other file type the loop runs over empty text, so `id` stays empty and excludes
    // nothing below.
    for (const std::string& line : lines(dylib ? theirs("--dylib-id", image) : std::string())) {
        const std::vector<std::string> w = words(line);
        // A line ending in a colon is a heading with the image's own path, which can also start
        // with a slash.
        if (w.size() == 1 && w[0][0] == '/' && w[0].back() != ':')
            id = w[0];
    }
    for (const std::string& line : lines(theirs("--dylibs-used", image))) {
        const std::vector<std::string> w = words(line);
        if (!w.empty() && w[0][0] == '/' && w[0].back() != ':' && w[0] != id)
            other.push_back(w[0]);
    }
    EXPECT_EQ(mine, other);
}

// The indirect symbol table by section: "address index name" per slot.
std::map<std::string, std::vector<std::vector<std::string>>> indirectSymbols(const std::string& image) {
    std::map<std::string, std::vector<std::vector<std::string>>> result;
    std::string section;
    for (const std::string& line : lines(theirs("--indirect-symbols", image))) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 3 && w[0] == "Indirect" && w[2] == "for") {
            // The section word may carry more than the bare section name, so compareClassic
            // searches the keys with find() instead of testing for equality. Each row that follows
            // belongs to this section until the next heading.
            section = w[3];
        } else if (w.size() >= 2 && w[0].rfind("0x", 0) == 0) {
            result[section].push_back(w);
        }
    }
    return result;
}

// Classic images: the lazy listing is the indirect table of the lazy
// pointers, the bind listing ends with its named non-lazy pointers, and the
// rebase listing holds its local ones.
void compareClassic(const std::string& image) {
    const auto table = indirectSymbols(image);
    const auto lazy = entries(ours("-lazy_bind", image));
    std::vector<std::string> mineLazy, otherLazy;
    for (const auto& row : lazy)
        mineLazy.push_back(hex(number(row[2])) + " " + std::to_string(number(row[3])) + " " + row[5]);
    for (const auto& [section, rows] : table) {
        if (section.find("__la_symbol_ptr") == std::string::npos && section.find("__lazy_symbol") == std::string::npos)
            continue;
        for (const auto& row : rows)
            otherLazy.push_back(hex(number(row[0])) + " " + row[1] + " " + row[2]);
    }
    EXPECT_EQ(mineLazy, otherLazy);

    // Sets, because our bind and rebase listings also hold entries that don't come from these
    // pointers. The check is therefore that theirs are contained in ours, not that both are equal.
    std::set<std::string> mineBound, otherBound, mineLocal, otherLocal;
    for (const auto& row : entries(ours("-bind", image)))
        if (row.size() == 8 || row.size() == 7)
            mineBound.insert(hex(number(row[2])) + " " + row.back());
    for (const auto& row : entries(ours("-rebase", image)))
        mineLocal.insert(hex(number(row[2])));
    for (const auto& [section, rows] : table) {
        if (section.find("__nl_symbol_ptr") == std::string::npos && section.find("__got") == std::string::npos)
            continue;
        for (const auto& row : rows) {
            // A local slot has no symbol to bind, only an address to rebase, so it is looked for
            // in the rebase listing. An absolute slot needs neither and is left out of both sets.
            if (row[1] == "LOCAL")
                otherLocal.insert(hex(number(row[0])));
            else if (row[1] != "ABSOLUTE")
                otherBound.insert(hex(number(row[0])) + " " + row[2]);
        }
    }
    // std::includes needs sorted ranges, which std::set provides.
    EXPECT_TRUE(std::includes(mineBound.begin(), mineBound.end(), otherBound.begin(), otherBound.end()));
    EXPECT_TRUE(std::includes(mineLocal.begin(), mineLocal.end(), otherLocal.begin(), otherLocal.end()));

    // External relocations: the same symbols in the same order.
    std::vector<std::string> mineExternal, otherExternal;
    // Remembers which relocation heading came last, so that rows under "Local" are not collected.
    bool external = false;
    for (const std::string& line : lines(objdumpMachO({"-r"}, image))) {
        const std::vector<std::string> w = words(line);
        if (!w.empty() && (w[0] == "External" || w[0] == "Local"))
            external = w[0] == "External";
        else if (external && w.size() == 7 && w[0] != "address")
            otherExternal.push_back(w[6]);
    }
    const auto bound = entries(ours("-bind", image));
    // The external relocations come first in our bind listing, so only that many rows are taken:
    // with 3 relocations and 5 rows, the first 3 are compared. If we list fewer rows than there
    // are relocations, the lists differ in length and the check below fails.
    for (size_t i = 0; i < otherExternal.size() && i < bound.size(); ++i)
        mineExternal.push_back(bound[i].back());
    EXPECT_EQ(mineExternal, otherExternal);
}

// An aggregate filled by position in kImages, so the order of the fields matters and a new field
// belongs at the end with a default.
struct Image {
    const char* what;
    // googletest finds this by argument-dependent lookup and prints the description in place of
    // the object's raw bytes.
    friend void PrintTo(const Image& image, std::ostream* os) { *os << image.what; }
    std::vector<std::string> args;
    // Selects the comparisons: the rebase, bind and export streams when true, the indirect table
    // and relocations of compareClassic when false.
    bool compressed;
    // Set where the listing must show at least one entry; a row that omits it makes no such
    // demand.
    bool dataInCode = false;
};

// Linker arguments without the output, which the test appends. `compressed` has to agree with what
// those arguments produce: the same x86_64 calls object is linked for 10.8 as a compressed image
// and for 10.5 as a classic one.
const Image kImages[] = {
    {"x86_64 executable with lazy, weak and weakly imported calls",
     {"-arch", "x86_64", "-tarnos_version_min", "10.8", testInput("stubs_calls_x86_64.o"),
      testInput("dylib_stubs_basal_x86_64")},
     true},
    {"x86_64 executable with imported data, addends and weak definitions",
     {"-arch", "x86_64", "-tarnos_version_min", "10.8", testInput("streams_imports.o"),
      testInput("streams_weak_again.o"), testInput("dylib_streams_data"), testInput("dylib_streams_second"),
      testInput("dylib_basal_x86_64")},
     true},
    {"x86_64 PIE",
     {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-pie", testInput("streams_pie.o"),
      testInput("dylib_basal_x86_64")},
     true},
    {"x86_64 dylib with jump tables",
     {"-arch", "x86_64", "-dylib", "-install_name", "/usr/lib/libdispatch.dylib", "-tarnos_version_min", "10.8",
      testInput("streams_dispatch_x86_64.o"), testInput("streams_callees_x86_64.o"),
      testInput("dylib_basal_x86_64")},
     true, true},
    {"x86_64 bundle",
     {"-arch", "x86_64", "-bundle", "-tarnos_version_min", "10.8", testInput("stubs_calls_x86_64.o"),
      testInput("dylib_stubs_basal_x86_64")},
     true},
    {"i386 executable with position-independent code",
     {"-arch", "i386", "-tarnos_version_min", "10.8", testInput("stubs_pic_i386.o"),
      testInput("dylib_stubs_basal_i386")},
     true},
    {"i386 dylib with a jump table",
     {"-arch", "i386", "-dylib", "-install_name", "/usr/lib/libjump.dylib", "-tarnos_version_min", "10.8",
      testInput("streams_jump_i386.o")},
     true, true},
    {"armv7 executable with Thumb functions and a jump table",
     {"-arch", "armv7", "-quillos_version_min", "6.0", testInput("streams_dispatch_armv7.o"),
      testInput("streams_callees_armv7.o"), testInput("dylib_basal_armv7")},
     true, true},
    {"armv7 executable with lazy calls",
     {"-arch", "armv7", "-pell_version_min", "6.0", testInput("stubs_calls_armv7.o"),
      testInput("dylib_stubs_basal_armv7")},
     true},
    {"i386 classic executable",
     {"-arch", "i386", "-tarnos_version_min", "10.5", "-e", "_main", testInput("stubs_calls_i386.o"),
      testInput("dylib_stubs_basal_i386"), "-read_only_relocs", "suppress",
      testInput("stubs_binding_helper_i386.o")},
     false},
    {"x86_64 classic executable",
     {"-arch", "x86_64", "-tarnos_version_min", "10.5", "-e", "_main", testInput("stubs_calls_x86_64.o"),
      testInput("dylib_stubs_basal_x86_64"), testInput("stubs_binding_helper_x86_64.o")},
     false},
    {"x86_64 static executable",
     {"-arch", "x86_64", "-static", "-e", "_main", "-tarnos_version_min", "10.6",
      testInput("streams_dispatch_x86_64.o"), testInput("streams_callees_x86_64.o")},
     false},
    {"armv7 classic dylib",
     {"-arch", "armv7", "-pell_version_min", "3.0", "-dylib", testInput("stubs_calls_armv7.o"),
      testInput("dylib_stubs_basal_armv7"), testInput("stubs_binding_helper_armv7.o")},
     false},
};

class ImagePrintAgainstObjdump : public testing::TestWithParam<Image> {};

TEST_P(ImagePrintAgainstObjdump, ListingsAgreeEntryByEntry) {
    const Image& image = GetParam();
    // Has to outlive all the comparisons, since each of them runs the tools on the image again or
    // reads the file.
    TempDir dir;
    const std::string out = dir / "image";
    std::vector<std::string> args = image.args;
    args.push_back("-o");
    args.push_back(out);
    // Without a linked image, each comparison below would only add failures of its own.
    if (!kaLink(args))
        return;
    // These three listings are compared for both kinds of image; the others depend on how the
    // image stores its binding information.
    compareDylibs(out);
    compareFunctionStarts(out);
    compareDataInCode(out);
    if (image.compressed) {
        compareRebase(out);
        compareBind(out);
        compareWeakBind(out);
        compareLazyBind(out);
        compareExports(out);
    } else {
        compareClassic(out);
    }
    if (image.dataInCode) {
        // compareDataInCode also passes when both listings are empty, so images with jump tables
        // must show at least one line starting with an address.
        EXPECT_NE(ours("-data_in_code", out).find("\n0x"), std::string::npos) << "a jump table is listed";
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ImagePrintAgainstObjdump, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<Image>& info) {
                             // googletest accepts only letters, digits and underscores in test
                             // names, so "x86_64 PIE" becomes "x86_64_PIE". Descriptions must stay
                             // distinct after this replacement, because duplicate names are
                             // rejected.
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
