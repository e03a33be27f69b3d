// Export-trie writer: the bytes of the format's edge cases, round trips
// through the reader, the independent reader's view of the same bytes, and
// the export-information atom's entries for every kind of exported atom.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "LinkEdit.hpp"
#include "MachOConstants.hpp"
#include "MachOTrie.hpp"
#include "OutputFile.h"
#include "ReferenceExportTrie.h"
#include "Resolver.h"
#include "RunCommand.h"
#include "TestFiles.h"
#include "TestOptions.h"
#include "WriterTestSupport.h"
#include "ka.h"

using ka::Atom;
using ka::Fixup;
using katest::AtomSpec;
using katest::SpecAtom;
using katest::TestOptions;
using katest::WriterAccess;
using mach_o::trie::Entry;

namespace {

using Bytes = std::vector<uint8_t>;

// Expected bytes written as a chain of byte lists and NUL-terminated strings.
struct ByteText {
    // Collects the result; the test tables chain calls on a temporary and copy this member out
    // before the temporary dies at the end of the expression.
    Bytes bytes;
    // Takes int so that hex literals need no casts; each value is cut to its low eight bits.
    // Returning the object itself is what lets the calls be chained.
    ByteText& operator()(std::initializer_list<int> values) {
        for (int v : values)
            bytes.push_back(uint8_t(v));
        return *this;
    }
    ByteText& operator()(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        // The terminator is added even for empty text, so ("") yields the single zero byte that
        // labels an empty edge.
        bytes.push_back(0);
        return *this;
    }
};

// The entry stores the pointers, not copies, so the strings behind name and importName must
// outlive it. A null importName marks an entry that is not a re-export, while a re-export must
// pass one because expectedReadBack compares it.
Entry entry(const char* name, uint64_t address, uint64_t flags = 0, uint64_t other = 0,
            const char* importName = nullptr) {
    return Entry{name, address, flags, other, importName};
}

// Starts from an empty vector, so the result holds this trie alone. A failure of the writer leaves
// as a thrown const char*, which the tests catch by that type.
Bytes makeTrie(const std::vector<Entry>& entries) {
    Bytes bytes;
    mach_o::trie::makeTrie(entries, bytes);
    return bytes;
}

// An empty trie gives equal begin and end pointers, and the tests expect no entries back from it.
std::vector<Entry> parse(const Bytes& bytes) {
    std::vector<Entry> entries;
    mach_o::trie::parseTrie(bytes.data(), bytes.data() + bytes.size(), entries);
    return entries;
}

// One line per entry: name, flags, address, other and import name.
std::string describe(const Entry& e) {
    // Only the fixed labels and three numbers of at most 16 hex digits go through the buffer. The
    // names are appended as strings afterwards, so a long name cannot be cut off.
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), " flags=0x%llx addr=0x%llx other=0x%llx import=",
                  (unsigned long long)e.flags, (unsigned long long)e.address, (unsigned long long)e.other);
    // A missing import name and an empty one must print differently, since the empty one is how a
    // re-export under its own name reads back.
    std::string importName = e.importName != nullptr ? e.importName : "(none)";
    return std::string(e.name) + buffer + importName + "\n";
}

std::string describeSorted(std::vector<Entry> entries) {
    // The trie returns entries in node order, not in the order they were given, so both sides are
    // sorted by name before comparing. Equal names would land in an unspecified order; the callers
    // here use distinct names.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::strcmp(a.name, b.name) < 0; });
    std::string out;
    for (const Entry& e : entries)
        out += describe(e);
    return out;
}

// What the reader must give back for an entry the writer was given: a
// re-export reads back with address 0, and with the empty import name when
// it was the export's own name.
Entry expectedReadBack(Entry e) {
    if (e.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
        // A re-export's information holds flags, library ordinal and import name, with no room for
        // an address, so whatever address went in is lost.
        e.address = 0;
        // The writer shortens a repeated name to a lone NUL: "_r" from ordinal 2 becomes 08 02 00,
        // whereas importing "_imp" keeps its full text.
        if (std::strcmp(e.importName, e.name) == 0)
            e.importName = "";
    }
    return e;
}

std::string describeExpected(const std::vector<Entry>& entries) {
    std::vector<Entry> expected;
    for (const Entry& e : entries)
        expected.push_back(expectedReadBack(e));
    return describeSorted(expected);
}

// The independent reader's listing of a trie, wrapped in the smallest image
// it reads: an x86_64 bundle header, two dependent libraries (ordinals 1 and
// 2, for re-exports) and one loader-information command.
std::string objdumpExports(const Bytes& trie) {
    // Owns the directory holding the image, so it has to stay in scope until objdump has run.
    katest::TempDir dir;
    const std::string path = dir / "trie.bundle";
    Bytes commands;
    // Appends the value low byte first, as the x86_64 image needs: 0x1000 becomes 00 10 00 00.
    auto put32 = [](Bytes& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    for (const std::string name : {"/usr/lib/libone.dylib", "/usr/lib/libtwo.dylib"}) {
        // The fixed part, the path and its NUL, rounded up to a multiple of 8. For the 21
        // characters of the first path, 24 + 21 + 1 = 46 becomes 48.
        const uint32_t size = uint32_t(24 + name.size() + 1 + 7) & ~7u;
        // Six words make the 24 fixed bytes: command, size, offset of the path, timestamp and two
        // versions. The path offset is 24 because the text follows directly.
        for (uint32_t v : {uint32_t(LC_LOAD_DYLIB), size, 24u, 0u, 0x10000u, 0x10000u})
            put32(commands, v);
        commands.insert(commands.end(), name.begin(), name.end());
        // Zero fill up to the declared size, which also supplies the path's terminator; for a
        // 21-character path that is 3 bytes.
        commands.resize(commands.size() + (size - 24 - name.size()), 0);
    }
    // Twelve 32-bit words: command, size, eight zero words and the offset and size of the trie.
    const uint32_t infoSize = 48;
    const uint32_t commandsSize = uint32_t(commands.size()) + infoSize;
    put32(commands, LC_VORN_INFO_ONLY);
    put32(commands, infoSize);
    // The offset and size pairs that come before the export pair stay zero, so the image claims no
    // other loader data.
    for (int i = 0; i < 8; ++i)
        put32(commands, 0);
    // The trie is placed straight after the 32-byte header and the commands, so its file offset is
    // their sum. Adding another command means updating commandsSize and the command count in the
    // header.
    put32(commands, 32 + commandsSize);
    put32(commands, uint32_t(trie.size()));
    Bytes image;
    // Eight words form the 32-byte header. The second 3 is the number of commands: two libraries
    // and the loader information.
    for (uint32_t v :
         {uint32_t(MH_MAGIC_64), uint32_t(CPU_TYPE_X86_64), 3u, uint32_t(MH_BUNDLE), 3u, commandsSize, 0u, 0u})
        put32(image, v);
    image.insert(image.end(), commands.begin(), commands.end());
    image.insert(image.end(), trie.begin(), trie.end());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before objdump opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    const katest::CommandResult r = katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--exports-trie", path});
    const size_t pos = r.output.find("Exports trie:\n");
    // The 14 skips the marker line itself, newline included. Without the marker the whole output
    // is returned, so a failed comparison shows what the tool complained about.
    return pos == std::string::npos ? "objdump said: " + r.output : r.output.substr(pos + 14);
}

// The independent reader lists the exports depth first: compare as sets.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> result = katest::lines(text);
    std::sort(result.begin(), result.end());
    return result;
}

// Each case is checked three ways: the exact bytes, the entries our reader gets back, and
// objdump's listing. The last two catch an expected byte list that is itself wrong.
TEST(ExportTrieWriter, EdgeCasesByteForByte) {
    // 130 characters put the child just past one-byte offsets. With a one-byte offset it would
    // start at 2 + 131 + 1 = 134, which needs two bytes, and that moves it to 135, written 87 01.
    const std::string longName = "_" + std::string(129, 'n');
    // 125 characters and a NUL, plus one byte each for flags and ordinal, make exactly 128 bytes
    // of export information, the smallest size that takes two bytes (80 01).
    const std::string importName = "_" + std::string(124, 'i');
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        Bytes bytes;
        std::string objdump; // the independent reader's listing
    };
    // A node is the size of its export information, that information, a child count, then for each
    // child its label, a NUL and its offset from the start of the trie. For "_main" the root takes
    // 2 + 6 + 1 = 9 bytes, so the child offset is 09; there, 03 counts flags 00 and the address 80
    // 20, which is 0x1000 in seven-bit groups, low group first.
    const Case cases[] = {
        {"no exports", {}, {}, ""},
        {"one function",
         {entry("_main", 0x1000)},
         ByteText()({0x00, 0x01})("_main")({0x09})({0x03, 0x00, 0x80, 0x20, 0x00}).bytes,
         "0x00001000  _main\n"},
        {"a name inserted before a longer name it begins",
         {entry("_foo", 0x10), entry("_foobar", 0x20)},
         ByteText()({0x00, 0x01})("_foo")({0x08})({0x02, 0x00, 0x10, 0x01})("bar")({0x11})({0x02, 0x00, 0x20, 0x00})
             .bytes,
         "0x00000010  _foo\n0x00000020  _foobar\n"},
        {"a name inserted after a longer name it begins: the empty edge",
         {entry("_foobar", 0x10), entry("_foo", 0x20)},
         ByteText()({0x00, 0x01})("_foo")({0x08})({0x00, 0x02})("bar")({0x11})("")({0x15})({0x02, 0x00, 0x10, 0x00})(
             {0x02, 0x00, 0x20, 0x00})
             .bytes,
         "0x00000010  _foobar\n0x00000020  _foo\n"},
        {"an edge split by a later name, then a name below the empty edge",
         {entry("_foobar", 0x10), entry("_foo", 0x20), entry("_fooqux", 0x30)},
         ByteText()({0x00, 0x01})("_foo")({0x08})({0x00, 0x02})("bar")({0x11})("")({0x15})({0x02, 0x00, 0x10, 0x00})(
             {0x02, 0x00, 0x20, 0x01})("qux")({0x1e})({0x02, 0x00, 0x30, 0x00})
             .bytes,
         "0x00000010  _foobar\n0x00000020  _foo\n0x00000030  _fooqux\n"},
        {"weak and thread-local",
         {entry("_w", 0x40, EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION), entry("_t", 0x50, 1)},
         ByteText()({0x00, 0x01})("_")({0x05})({0x00, 0x02})("w")({0x0d})("t")({0x11})({0x02, 0x04, 0x40, 0x00})(
             {0x02, 0x01, 0x50, 0x00})
             .bytes,
         "0x00000040  _w [weak_def]\n0x00000050  _t [per-thread]\n"},
        {"re-export under its own name",
         {entry("_r", 0, EXPORT_SYMBOL_FLAGS_REEXPORT, 2, "_r")},
         ByteText()({0x00, 0x01})("_r")({0x06})({0x03, 0x08, 0x02, 0x00, 0x00}).bytes,
         "[re-export] _r (from libtwo)\n"},
        {"re-export under another name",
         {entry("_r", 0, EXPORT_SYMBOL_FLAGS_REEXPORT, 2, "_imp")},
         ByteText()({0x00, 0x01})("_r")({0x06})({0x07, 0x08, 0x02})("_imp")({0x00}).bytes,
         "[re-export] _r (_imp from libtwo)\n"},
        {"stub and resolver",
         {entry("_res", 0x40, EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER, 0x80)},
         ByteText()({0x00, 0x01})("_res")({0x08})({0x04, 0x10, 0x40, 0x80, 0x01, 0x00}).bytes,
         "0x00000040  _res [resolver=0x00000080]\n"},
        {"a child offset that needs a second byte: offsets found by repeated passes",
         {entry(longName.c_str(), 0x10)},
         ByteText()({0x00, 0x01})(longName)({0x87, 0x01})({0x02, 0x00, 0x10, 0x00}).bytes,
         "0x00000010  " + longName + "\n"},
        {"export information of 128 bytes: a two-byte terminal size before the next node",
         {entry("_a", 0, EXPORT_SYMBOL_FLAGS_REEXPORT, 1, importName.c_str()), entry("_b", 0x2000)},
         ByteText()({0x00, 0x01})("_")({0x05})({0x00, 0x02})("a")({0x0e})("b")({0x91, 0x01})({0x80, 0x01, 0x08, 0x01})(
             importName)({0x00})({0x03, 0x00, 0x80, 0x40, 0x00})
             .bytes,
         "[re-export] _a (" + importName + " from libone)\n0x00002000  _b\n"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = makeTrie(c.entries);
        EXPECT_EQ(bytes, c.bytes) << c.what;
        EXPECT_EQ(describeSorted(parse(bytes)), describeExpected(c.entries)) << c.what;
        // No exports means no bytes at all, not even a root node, so there is nothing to hand to
        // objdump.
        if (!bytes.empty()) {
            EXPECT_EQ(sortedLines(objdumpExports(bytes)), sortedLines(c.objdump)) << c.what;
        }
    }
}

TEST(ExportTrieWriter, TenThousandExportsRoundTrip) {
    // Names that share long prefixes, names that are prefixes of others
    // (in both insertion orders), and every kind of export.
    std::vector<std::string> names;
    // The name shape follows i % 4 and the export kind below follows i % 5. As 4 and 5 share no
    // factor, the 20 combinations all occur.
    for (unsigned i = 0; i < 10000; ++i) {
        char buffer[64];
        switch (i % 4) {
        case 0:
            std::snprintf(buffer, sizeof(buffer), "_module%u_function%u", i / 40, i);
            break;
        case 1:
            std::snprintf(buffer, sizeof(buffer), "_module%u_function%u", i / 40, i - 1); // inserted after its prefix
            std::strcat(buffer, "_impl");
            break;
        case 2:
            std::snprintf(buffer, sizeof(buffer), "_Z%uvalue%u_long_tail", i % 97, i);
            break;
        default:
            std::snprintf(buffer, sizeof(buffer), "_Z%uvalue%u", i % 97, i - 1); // inserted after a longer name
            break;
        }
        names.push_back(buffer);
    }
    // Filled only once names is complete: the entries point into those strings, and a later
    // push_back could move them.
    std::vector<Entry> entries;
    for (unsigned i = 0; i < names.size(); ++i) {
        switch (i % 5) {
        case 0:
            entries.push_back(entry(names[i].c_str(), 0x1000 + 16 * uint64_t(i)));
            break;
        case 1:
            entries.push_back(entry(names[i].c_str(), 0x1000 + 16 * uint64_t(i), EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION));
            break;
        case 2:
            entries.push_back(entry(names[i].c_str(), 0x1000 + 16 * uint64_t(i), 1));
            break;
        case 3:
            // Ordinals alternate between 1 and 2, the two libraries in the image that
            // objdumpExports builds. Odd i keeps the export's own name and covers the shortened
            // form; even i covers a different import name.
            entries.push_back(entry(names[i].c_str(), 0, EXPORT_SYMBOL_FLAGS_REEXPORT, 1 + i % 2,
                                    i % 2 ? names[i].c_str() : "_other_name"));
            break;
        default:
            entries.push_back(entry(names[i].c_str(), 0x1000 + 16 * uint64_t(i), EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER,
                                    0x900000 + i));
            break;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const Bytes bytes = makeTrie(entries);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Linear work takes milliseconds; this bound only catches gross slowness.
    EXPECT_LT(seconds, 2.0);
    const std::vector<Entry> readBack = parse(bytes);
    // A wrong count stops here, before the comparison would print two listings of ten thousand
    // lines.
    ASSERT_EQ(readBack.size(), entries.size());
    EXPECT_EQ(describeSorted(readBack), describeExpected(entries));
    const std::string listing = objdumpExports(bytes);
    // objdump prints one line for each export, so counting newlines checks that it found them all
    // without comparing the text.
    EXPECT_EQ(size_t(std::count(listing.begin(), listing.end(), '\n')), entries.size());
}

TEST(ExportTrieWriter, SameBytesAsTheReferenceWriter) {
    // Random name sets from a small alphabet (so that names share first
    // parts and many are prefixes of others), every kind of export, in
    // orders that favour each shape of insertion: as drawn, by name, by name
    // backwards, and clustered like the names of one file in address order.
    // Some sets give names twice; some share a long first part and have long
    // labels, so that offsets and export information take several bytes.
    // The reference inserts every name from the root; the bytes must agree.
    enum Order { asDrawn, byName, byNameBackwards, clustered };
    // The properties of a set come from remainders of the seed, so sizes, alphabets, orders and
    // repeats mix in many combinations, and a failure message needs only the seed to identify the
    // set.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        // n must not be zero. Callers pass constants, sizes known to be non-empty, or a size plus
        // one.
        auto below = [&](unsigned n) { return unsigned(random() % n); };
        const bool large = seed % 25 == 0;
        const bool twice = seed % 7 == 2;
        // At least one name: up to 1500 for multiples of 25, up to 400 for other multiples of 10,
        // and up to 40 for the rest, which keeps the 300 rounds quick.
        const unsigned count = 1 + below(large ? 1500 : seed % 10 == 0 ? 400 : 40);
        const std::string alphabet = seed % 3 == 0 ? "ab" : "_abc1";
        // A shared start of 150 to 349 characters pushes the nodes behind it past offset 127, so
        // their offsets need more than one byte.
        const std::string common = seed % 5 == 4 ? std::string(150 + below(200), 'x') : std::string();
        const unsigned pieceLength = large ? 40 : 5;
        std::vector<std::string> names;
        std::set<std::string> seen;
        while (names.size() < count) {
            std::string name;
            // Once a name exists, two draws in three build on an earlier one.
            if (!names.empty() && below(3) != 0) {
                // Shares a first part with (or is a prefix of, or equals) a name drawn before.
                const std::string& other = names[below(unsigned(names.size()))];
                // The length runs from 0 to the whole name inclusive. With nothing appended below,
                // the full length repeats the name and a shorter one gives a proper prefix.
                name = other.substr(0, below(unsigned(other.size()) + 1));
            } else {
                name = common;
            }
            for (unsigned n = below(pieceLength); n > 0; --n)
                name += alphabet[below(unsigned(alphabet.size()))];
            // Empty names are dropped. A repeat is redrawn, except that sets allowing repeats keep
            // about one in four of them.
            if (!name.empty() && (seen.insert(name).second || (twice && below(4) == 0)))
                names.push_back(name);
        }
        switch (Order(seed % 4)) {
        case asDrawn:
            break;
        case byName:
            std::sort(names.begin(), names.end());
            break;
        case byNameBackwards:
            // Sorting through reverse iterators leaves the names in descending order when read
            // forwards.
            std::sort(names.rbegin(), names.rend());
            break;
        case clustered:
            std::sort(names.begin(), names.end());
            // Shuffles within runs of eight neighbours, so close names stay close but arrive out
            // of order. A last run shorter than eight stays sorted.
            for (size_t i = 0; i + 8 <= names.size(); i += 8)
                std::shuffle(names.begin() + ptrdiff_t(i), names.begin() + ptrdiff_t(i + 8), random);
            break;
        }
        std::vector<Entry> entries;
        for (const std::string& name : names) {
            // A quarter of the addresses lie below 300 and encode in one or two bytes; the rest
            // range up to 30 bits and can take five.
            const uint64_t address = below(4) == 0 ? below(300) : uint64_t(below(1u << 30));
            // Values 0 to 2 choose one special kind each, so about half of the entries are plain
            // exports.
            switch (below(6)) {
            case 0:
                // Ordinals up to 300 reach past 127 and so cover two-byte ordinals. The import
                // name is the entry's own name half of the time, otherwise one drawn from the set,
                // which may be the same.
                entries.push_back(entry(name.c_str(), 0, EXPORT_SYMBOL_FLAGS_REEXPORT, 1 + below(300),
                                        below(2) ? name.c_str() : names[below(unsigned(names.size()))].c_str()));
                break;
            case 1:
                entries.push_back(entry(name.c_str(), address, EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER, 1 + below(1000)));
                break;
            case 2:
                // Bit 0 marks a thread-local export, so about half of the weak entries are
                // thread-local too.
                entries.push_back(entry(name.c_str(), address, EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION | below(2)));
                break;
            default:
                entries.push_back(entry(name.c_str(), address));
                break;
            }
        }
        Bytes expected;
        bool expectedFails = false;
        try {
            katest::reference_trie::makeTrie(entries, expected);
        } catch (const char*) {
            // Some sets may be refused by the reference. The writer must then refuse as well; only
            // the thrown type is compared, not the text.
            expectedFails = true;
        }
        if (expectedFails) {
            EXPECT_THROW(makeTrie(entries), const char*) << "seed " << seed;
            continue;
        }
        // Stops at the first seed that differs instead of printing the bytes of each later
        // mismatch.
        ASSERT_EQ(makeTrie(entries), expected) << "seed " << seed;
    }
}

TEST(ExportTrieWriter, NodeWithMoreThan255ChildrenFails) {
    // "x" followed by each of the 255 possible bytes gives the node "x" 255
    // children; "x" itself adds the empty edge as a 256th.
    std::vector<std::string> names;
    // Starts at 1 because a zero byte would end the name and cannot be part of a label.
    for (int c = 1; c <= 255; ++c)
        names.push_back(std::string("x") + char(c));
    std::vector<Entry> entries;
    for (const std::string& n : names)
        entries.push_back(entry(n.c_str(), 0x10));
    // The child count is a single byte, so 255 children is the largest node that can be written.
    EXPECT_NO_THROW(makeTrie(entries));
    // Added last on purpose: the node "x" already exists as a branching point, so this export
    // becomes a child with an empty label.
    entries.push_back(entry("x", 0x20));
    try {
        makeTrie(entries);
        // Reached only if nothing was thrown. The plain try is used because the message itself is
        // checked, including the name prefix and the count.
        ADD_FAILURE() << "no failure";
    } catch (const char* text) {
        EXPECT_STREQ(text, "cannot write export trie: the node for names starting with 'x' has 256 children, more "
                           "than the 255 a node can hold");
    }
}

//
// The export-information atom.
//

const ka::Section& headerSection() {
    // A function-local static gives each call the same object, so references and pointers kept by
    // atoms or the link state stay valid for the whole run.
    static ka::Section s("__TEXT", "__mach_header", ka::Section::typeMachHeader, true);
    return s;
}
const ka::Section& stubSection() {
    static ka::Section s("__TEXT", "__stubs", ka::Section::typeStub);
    return s;
}
const ka::Section& tlvSection() {
    static ka::Section s("__DATA", "__thread_vars", ka::Section::typeTLVDefs);
    return s;
}

// A writer over hand-placed atoms, with the image based at `base`.
struct ExportLink {
    // The writer is built from the parsed options, which works because options is declared before
    // writer and members are initialised in declaration order.
    ExportLink(std::vector<std::string> args, uint64_t base) : options(std::move(args)), writer(*options) {
        WriterAccess::headerAndLoadCommandsSection(writer) = state.getFinalSection(headerSection());
        // Entry addresses are written relative to this: with base 0x10000, an atom at 0x10100 is
        // exported at 0x100.
        WriterAccess::headerAndLoadCommandsSection(writer)->address = base;
    }
    // Registers the atom with the link state, places it, and lists it for export unless told
    // otherwise. Passing false gives an atom the encoder can find, such as a resolver's stub, that
    // gets no entry of its own.
    SpecAtom& add(AtomSpec spec, uint64_t address, bool exported = true) {
        // Atoms are allocated one by one, so the returned references and the pointers in the
        // writer's list stay valid when the vector grows.
        atoms.emplace_back(new SpecAtom(spec));
        SpecAtom& atom = *atoms.back();
        state.addAtom(atom);
        atom.at(address);
        if (exported)
            WriterAccess::exportedAtoms(writer).push_back(&atom);
        return atom;
    }
    // A symbol that lives in another library. Exporting it makes a re-export, so dylib needs an
    // entry in the writer's ordinal map before encode; combineByName makes that re-export weak.
    SpecAtom& proxy(const char* name, const ka::File* dylib, Atom::Combine combine = Atom::combineNever) {
        AtomSpec s;
        s.name = name;
        s.definition = Atom::definitionProxy;
        s.section = &katest::proxySection();
        s.file = dylib;
        s.combine = combine;
        // Placed at address 0 and exported by default; a caller that wants only the proxy must
        // take it off the export list again.
        return add(s, 0);
    }
    // Encodes the atom of architecture A; its bytes, or "failure: " and the text.
    template <typename A> std::string encode(Bytes& bytes) {
        // A fresh atom for each call, reading the export list and ordinals as they stand, so a
        // test finishes its setup before encoding.
        ka::tool::ExportInfoAtom<A> atom(*options, state, writer);
        try {
            atom.encode();
        } catch (const char* text) {
            return std::string("failure: ") + text;
        }
        // The size is known only after encode, and the buffer must have that size before the
        // content is copied into it.
        bytes.resize(size_t(atom.size()));
        atom.copyRawContent(bytes.data());
        return "";
    }

    TestOptions options;
    katest::TestLinkState state;
    ka::tool::OutputFile writer;
    std::vector<std::unique_ptr<SpecAtom>> atoms;
};

AtomSpec named(const char* name) {
    AtomSpec s;
    s.name = name;
    return s;
}

// Expected addresses are the placed ones less the base 0x10000; the re-exports show ordinal 2 in
// their place.
TEST(ExportInfoAtom, EveryKindOfEntry) {
    ExportLink link({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"}, 0x10000);
    katest::UsageDylib lib("/usr/lib/libsrc.dylib");
    WriterAccess::dylibToOrdinal(link.writer)[&lib] = 2;

    link.add(named("_func"), 0x10100);
    AtomSpec weak = named("_weak");
    // combineByName turns a regular definition into a weak export (flags 0x4). The tentative
    // definition below has the same setting yet is expected with flags 0.
    weak.combine = Atom::combineByName;
    link.add(weak, 0x10200);
    AtomSpec tlv = named("_tlv");
    tlv.section = &tlvSection();
    tlv.type = Atom::typeTLV;
    link.add(tlv, 0x20000);
    AtomSpec tentative = named("_common");
    tentative.section = &katest::dataSection();
    tentative.definition = Atom::definitionTentative;
    tentative.combine = Atom::combineByName;
    link.add(tentative, 0x20100);
    AtomSpec resolver = named("_resolved");
    resolver.type = Atom::typeResolver;
    link.add(resolver, 0x10300);
    AtomSpec stub = named("_resolved");
    stub.section = &stubSection();
    // Shares its name with the resolver and is not exported, so the pair gives one entry: the
    // stub's offset 0x400 as address and the resolver's 0x300 as other.
    link.add(stub, 0x10400, false);
    link.proxy("_rex", &lib);
    link.proxy("_rexweak", &lib, Atom::combineByName);
    // An alias of a proxy re-exports the library's symbol under a new name.
    SpecAtom& aliased = link.proxy("_original", &lib);
    // proxy() has just put _original at the end of the export list. Taking it off here, before
    // anything else is added, leaves the alias as the only export of that symbol.
    WriterAccess::exportedAtoms(link.writer).pop_back();
    ka::tool::AliasAtom alias(aliased, "_alias");
    // The alias does not go through add(), so its position has to be set by hand before it is
    // encoded.
    alias.setSectionOffset(0);
    alias.setSectionStartAddress(0);
    WriterAccess::exportedAtoms(link.writer).push_back(&alias);

    Bytes bytes;
    ASSERT_EQ(link.encode<x86_64>(bytes), "");
    // The content is padded to the 8-byte pointer size of x86_64, and the reader must cope with
    // those extra bytes.
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::vector<Entry> entries = parse(bytes);
    EXPECT_EQ(describeSorted(entries), "_alias flags=0x8 addr=0x0 other=0x2 import=_original\n"
                                       "_common flags=0x0 addr=0x10100 other=0x0 import=(none)\n"
                                       "_func flags=0x0 addr=0x100 other=0x0 import=(none)\n"
                                       "_resolved flags=0x10 addr=0x400 other=0x300 import=(none)\n"
                                       "_rex flags=0x8 addr=0x0 other=0x2 import=\n"
                                       "_rexweak flags=0xc addr=0x0 other=0x2 import=\n"
                                       "_tlv flags=0x1 addr=0x10000 other=0x0 import=(none)\n"
                                       "_weak flags=0x4 addr=0x200 other=0x0 import=(none)\n");
}

TEST(ExportInfoAtom, EntryOrder) {
    // The nodes of the trie follow the sorted entries: names listed in
    // -exported_symbols_order first, in its order; then by address, with
    // re-exports at address 0; then by name.
    katest::TempDir dir;
    const std::string orderFile = dir / "order.txt";
    // The temporary stream closes the file at the end of the statement, so the options can read it
    // when the link is set up.
    std::ofstream(orderFile) << "_late\n_third\n";
    struct Case {
        std::vector<std::string> extraArgs;
        const char* order;
    };
    const Case cases[] = {
        {{}, "_rexa _rexb _first _third _late "},
        {{"-exported_symbols_order", orderFile}, "_late _third _rexa _rexb _first "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.8"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        ExportLink link(args, 0);
        katest::UsageDylib lib("/usr/lib/libsrc.dylib");
        WriterAccess::dylibToOrdinal(link.writer)[&lib] = 1;
        // The atoms are added in neither of the expected orders, so a writer that kept insertion
        // order would fail. _rexb comes before _rexa to test that equal addresses are settled by
        // name.
        link.add(named("_late"), 0x3000);
        link.proxy("_rexb", &lib);
        link.add(named("_third"), 0x2000);
        link.add(named("_first"), 0x1000);
        link.proxy("_rexa", &lib);
        Bytes bytes;
        ASSERT_EQ(link.encode<x86_64>(bytes), "");
        std::string order;
        // The entries are deliberately left unsorted here, because the order in which the reader
        // meets them is what is being tested.
        for (const Entry& e : parse(bytes))
            order += std::string(e.name) + " ";
        EXPECT_EQ(order, c.order);
    }
}

TEST(ExportInfoAtom, ArchitecturesAndThumb) {
    // Padding to the pointer size; a Thumb function's address has bit 0 set,
    // and so does the stub of a Thumb resolver.
    struct Case {
        const char* arch;
        bool thumb;
        size_t paddedSize;
        const char* expected;
    };
    const Case cases[] = {
        {"x86_64", false, 32, "_f flags=0x0 addr=0x1000 other=0x0 import=(none)\n"
                             "_r flags=0x10 addr=0x1100 other=0x1010 import=(none)\n"},
        {"i386", false, 28, "_f flags=0x0 addr=0x1000 other=0x0 import=(none)\n"
                           "_r flags=0x10 addr=0x1100 other=0x1010 import=(none)\n"},
        {"armv7", true, 28, "_f flags=0x0 addr=0x1001 other=0x0 import=(none)\n"
                           "_r flags=0x10 addr=0x1101 other=0x1011 import=(none)\n"},
    };
    // The bases are 0, so the expected addresses are the placed ones, with bit 0 added for Thumb:
    // 0x1000 becomes 0x1001, and the resolver's 0x1010 becomes 0x1011.
    for (const Case& c : cases) {
        ExportLink link({"-arch", c.arch, "-dylib"}, 0);
        AtomSpec f = named("_f");
        f.thumb = c.thumb;
        link.add(f, 0x1000);
        AtomSpec r = named("_r");
        r.thumb = c.thumb;
        r.type = Atom::typeResolver;
        link.add(r, 0x1010);
        AtomSpec stub = named("_r");
        stub.section = &stubSection();
        stub.thumb = c.thumb;
        link.add(stub, 0x1100, false);
        Bytes bytes;
        // The architecture is a template argument fixed at compile time, so the run-time string
        // has to select one of three instantiations. Any name but the first two falls to arm, so a
        // new architecture needs its own branch.
        const std::string failure = std::string(c.arch) == "x86_64" ? link.encode<x86_64>(bytes)
                                    : std::string(c.arch) == "i386" ? link.encode<x86>(bytes)
                                                                    : link.encode<arm>(bytes);
        ASSERT_EQ(failure, "") << c.arch;
        // 25 bytes of trie, padded to the pointer size.
        EXPECT_EQ(bytes.size(), c.paddedSize) << c.arch;
        // Checks the contents too, since Thumb bits do not change the size: 0x1000 and 0x1001 both
        // take two bytes.
        EXPECT_EQ(describeSorted(parse(bytes)), c.expected) << c.arch;
    }
}

TEST(ExportInfoAtom, RefusedAndSkippedEntries) {
    // No exports: no bytes at all.
    {
        ExportLink link({"-arch", "x86_64", "-dylib"}, 0);
        Bytes bytes;
        ASSERT_EQ(link.encode<x86_64>(bytes), "");
        EXPECT_TRUE(bytes.empty());
    }
    // A re-export from a library the image re-exports whole (ordinal 0):
    // a warning, and no entry.
    {
        ExportLink link({"-arch", "x86_64", "-dylib"}, 0);
        katest::UsageDylib lib("/usr/lib/libwhole.dylib");
        // Ordinal 0 is what tells the encoder that this library is already re-exported as a whole.
        WriterAccess::dylibToOrdinal(link.writer)[&lib] = 0;
        link.proxy("_inner", &lib);
        // An ordinary export beside the skipped one shows that skipping drops just that entry and
        // the rest of the trie is still written.
        link.add(named("_mine"), 0x1000);
        Bytes bytes;
        // The warning goes to stderr during encode, so capturing has to start before that call.
        testing::internal::CaptureStderr();
        ASSERT_EQ(link.encode<x86_64>(bytes), "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("not adding explict export for symbol _inner because it is already re-exported from dylib "
                           "/usr/lib/libwhole.dylib"),
                  std::string::npos)
            << err;
        EXPECT_EQ(describeSorted(parse(bytes)), "_mine flags=0x0 addr=0x1000 other=0x0 import=(none)\n");
    }
}

} // namespace
