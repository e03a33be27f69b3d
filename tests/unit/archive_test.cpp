// The archive reader: member loading by name, -all_load, -force_load, data-only
// lookups, member numbering, -why_load, and malformed archives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parsers/archive_file.h"
#include "TestFiles.h"

namespace {

// Feeds hand-built byte strings and archives from the test inputs directory to archive::parse and
// checks what it returns, throws or loads. The small builders (header, put32, toc) compose
// archives in memory, while mapInput and open bring in the ones on disk. Tests that get a file
// back pass a Recorder to its lookup methods, then inspect the files and atoms that reached it.
// Failures arrive as thrown C strings, either from parse itself or from a later lookup, so the
// tests catch at both points. Lookups change the file's state: a member already loaded is not
// handed over again, so the order of calls within a test matters.
archive::ParserOptions options() {
    // The empty braces zero the plain fields, so the load switches start off and each test turns
    // on just those it needs.
    archive::ParserOptions o{};
    // The Mach-O CPU type and subtype of x86_64, the architecture expected unless a test overrides
    // it.
    o.memberOptions.architecture = 0x01000007;
    o.memberOptions.subType = 3;
    return o;
}

// Records what a file hands over.
class Recorder : public ka::File::AtomHandler {
public:
    // Keeps only the address, so a recorded file must outlive the Recorder's use of it. The order
    // of the calls is kept, and tests rely on it to tell which member loaded first.
    void doFile(const ka::File& f) override { files.push_back(&f); }
    // Copies the name; an atom without one is recorded as an empty string, since a std::string
    // can't be built from null.
    void doAtom(const ka::Atom& a) override { atoms.push_back(a.name() != nullptr ? a.name() : ""); }
    bool sawAtom(const char* name) const {
        for (const std::string& a : atoms)
            if (a == name)
                return true;
        return false;
    }
    std::vector<const ka::File*> files;
    std::vector<std::string> atoms;
};

// Folds the outcomes of parse into one string to compare: the thrown message, "NULL" when the
// reader declines the bytes, or "accepted". The parsed file is dropped without being used, so the
// bytes need to live only for the duration of the call.
std::string failureOf(const std::vector<uint8_t>& bytes, const archive::ParserOptions& opts = options()) {
    try {
        ka::archive::File* f = archive::parse(bytes.data(), bytes.size(), "bad.a", 0,
                                              ka::File::Ordinal::makeArgOrdinal(1), opts);
        return f == nullptr ? "NULL" : "accepted";
    } catch (const char* msg) {
        return msg;
    }
}

// A member header: name field, size field, and the rest blank-padded.
std::string header(const std::string& name, uint64_t size) {
    // The fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 characters and the closing backquote and
    // newline two more, which makes 60; the 61st byte is for snprintf's terminator and is left out
    // of the result. A name over 16 characters would shift the later fields, so long names must
    // use the "#1/N" form.
    char h[61];
    std::snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10llu`\n", name.c_str(), "0", "0", "0", "644",
                  (unsigned long long)size);
    return std::string(h, 60);
}

// Appends the value in the host's byte order.
void put32(std::string& s, uint32_t v) {
    s.append(reinterpret_cast<const char*>(&v), 4);
}

// A table of contents member: entries {name offset, member offset}, strings.
std::string toc(const std::vector<std::pair<uint32_t, uint32_t>>& entries, const std::string& strings,
                uint32_t entriesLengthOverride = 0) {
    std::string body;
    // An override of 0 means "use the true length", eight bytes for each entry. A nonzero one
    // makes the table lie about its size without changing the entries written.
    put32(body, entriesLengthOverride != 0 ? entriesLengthOverride : uint32_t(entries.size() * 8));
    for (auto& e : entries) {
        put32(body, e.first);
        put32(body, e.second);
    }
    put32(body, uint32_t(strings.size()));
    body += strings;
    // "#1/12" says that the name is the first 12 bytes of the contents, so the size field counts
    // them as well as the body. The explicit length of 12 keeps the three NULs that pad the
    // nine-character name; without it the string would end at the first NUL.
    return header("#1/12", body.size() + 12) + std::string("__.SYMDEF\0\0\0", 12) + body;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Each case breaks one length or offset and expects the exact message, numbers included. In the
// 5000 case the file is 8 bytes of magic, 60 of header, 12 of name and 20 of table, hence "end of
// file 100". In the last case all four bytes of the string table are used, leaving no room for a
// terminator.
TEST(ArchiveReader, MalformedArchivesFailWithoutReadingOutside) {
    const std::string magic = "!<arch>\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"member size runs past the end", magic + header("a.o", 9999) + "xyz",
         "in bad.a, corrupt archive, member contents extends past end of file"},
        {"header cut short", magic + header("a.o", 4).substr(0, 30),
         "in bad.a, corrupt archive, member starts past end of file"},
        {"long name longer than the member", magic + header("#1/40", 8) + "abcdefgh",
         "in bad.a, corrupt archive, member name extends past member contents"},
        {"long name of 256 bytes", magic + header("#1/256", 300) + std::string(300, 'n'),
         "in bad.a, archive member name of 256 bytes is too long (limit 255)"},
        {"entry array longer than the table", magic + toc({{0, 8}}, std::string("_x\0\0", 4), 800),
         "malformed archive, perhaps wrong architecture"},
        {"entry offset past the end", magic + toc({{0, 5000}}, std::string("_x\0\0", 4)),
         "malformed archive TOC entry for _x, offset 5000 is beyond end of file 100\n"},
        {"entry name outside the string table", magic + toc({{64, 8}}, std::string("_x\0\0", 4)),
         "malformed archive TOC entry 0, name offset 64 is outside the string table of 4 bytes"},
        {"entry name without its end", magic + toc({{0, 8}}, std::string("_xyz", 4)),
         "malformed archive TOC entry 0, name offset 0 is outside the string table of 4 bytes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(bytesOf(c.bytes)), c.expected) << c.what;

    // A first member shorter than any Mach-O header is nobody's object.
    EXPECT_EQ(failureOf(bytesOf(magic + header("a.o", 10) + "0123456789")), "NULL");

    // Not archives, or not of a known architecture: not this reader's kind.
    EXPECT_EQ(failureOf(bytesOf("!<arch>")), "NULL");
    EXPECT_EQ(failureOf(bytesOf("plain text, twenty bytes or more")), "NULL");
    // A well-formed archive with an empty table, so that the architecture asked for is the only
    // reason left to decline it.
    archive::ParserOptions ppc = options();
    ppc.memberOptions.architecture = 18;
    EXPECT_EQ(failureOf(bytesOf(magic + toc({}, std::string("\0\0\0\0", 4))), ppc), "NULL");
}

TEST(ArchiveReader, TableOfContentsOnly) {
    // Accepted with nothing to load; a name lookup at a member that is not
    // there fails with the archive's name.
    std::string bytes = "!<arch>\n" + toc({{0, 100}}, std::string("_x\0\0", 4));
    // The entry's member offset is also 100, so it points exactly at the end of the file: parse
    // accepts it, and only looking up the name fails. If the layout in toc changes, the offset
    // must change with it.
    ASSERT_EQ(bytes.size(), 100u);
    ka::archive::File* f =
        archive::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "toc.a", 0,
                       ka::File::Ordinal::makeArgOrdinal(1), options());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type(), ka::File::typeArchive);
    // The table of contents itself counts as a member.
    EXPECT_EQ(f->subFileCount(), 1u);
    Recorder r;
    EXPECT_FALSE(f->forEachAtom(r));
    // A name absent from the table is a plain false, unlike a listed name whose member can't be
    // read.
    EXPECT_FALSE(f->justInTimeforEachAtom("_y", r));
    try {
        f->justInTimeforEachAtom("_x", r);
        FAIL();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "in toc.a, corrupt archive, member starts past end of file");
    }
}

using katest::readWholeFile;

struct Mapped {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
};

// Returns a null pointer and zero length when the file can't be opened or mapped. Closing the
// descriptor leaves the mapping valid, and nothing unmaps it later.
Mapped mapInput(const std::string& path) {
    Mapped m;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return m;
    struct stat st;
    ::fstat(fd, &st);
    void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) {
        m.bytes = static_cast<const uint8_t*>(p);
        m.length = uint64_t(st.st_size);
    }
    return m;
}

std::string input(const char* name) {
    return std::string(KA_TEST_INPUTS_DIR) + "/" + name;
}


// Neither the path string nor the mapping is ever released, so the pointers given to parse stay
// valid after this returns. The ordinal's 7 and 2 are there to be recognised later in the ordinals
// of loaded members.
ka::archive::File* open(const char* name, const archive::ParserOptions& opts = options()) {
    std::string* path = new std::string(input(name));
    Mapped m = mapInput(*path);
    EXPECT_NE(m.bytes, nullptr) << *path;
    return archive::parse(m.bytes, m.length, path->c_str(), 0, ka::File::Ordinal(0, 7, 2, 0), opts);
}

TEST(ArchiveReader, LoadsMembersByNameOnce) {
    archive::ParserOptions opts = options();
    opts.verboseLoad = true;
    ka::archive::File* f = open("inputs_lib.a", opts);
    ASSERT_NE(f, nullptr);
    Recorder r;
    // Capture must begin before the first lookup, because verboseLoad reports each load on
    // standard output as it happens.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f->forEachAtom(r)); // nothing is loaded up front
    EXPECT_TRUE(f->justInTimeforEachAtom("_baz", r));
    EXPECT_FALSE(f->justInTimeforEachAtom("_baz", r));
    EXPECT_FALSE(f->justInTimeforEachAtom("_nowhere", r));
    EXPECT_TRUE(f->justInTimeforEachAtom("_bar", r));
    EXPECT_FALSE(f->justInTimeforEachAtom("_foo", r)); // same member as _bar
    std::string out = testing::internal::GetCapturedStdout();
    const std::string lib = input("inputs_lib.a");
    EXPECT_EQ(out, "_baz forced load of " + lib + "(inputs_b_x86_64.o)\n" + "_bar forced load of " + lib +
                       "(inputs_a_x86_64.o)\n");

    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(std::string(r.files[0]->path()), lib + "(inputs_b_x86_64.o)");
    EXPECT_EQ(std::string(r.files[1]->path()), lib + "(inputs_a_x86_64.o)");
    // The table of contents is member 1: the members count from 2, keeping
    // the archive's position and file-list line.
    EXPECT_EQ(r.files[0]->ordinal(), ka::File::Ordinal(0, 7, 2, 3));
    // This member was loaded second yet has the lower number: the last part follows the position
    // in the archive, not the order of loading.
    EXPECT_EQ(r.files[1]->ordinal(), ka::File::Ordinal(0, 7, 2, 2));
    EXPECT_TRUE(r.sawAtom("_baz"));
    EXPECT_TRUE(r.sawAtom("_foo"));
}

TEST(ArchiveReader, FirstTableEntryOfANameWins) {
    ka::archive::File* f = open("inputs_lib_dup.a");
    ASSERT_NE(f, nullptr);
    Recorder r;
    EXPECT_TRUE(f->justInTimeforEachAtom("_foo", r));
    // One file only: the other table entry for the name must not bring in a second member.
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(std::string(r.files[0]->path()), input("inputs_lib_dup.a") + "(inputs_a_x86_64.o)");
}

TEST(ArchiveReader, ForcedLoads) {
    // The rows without a table of contents show that -all_load can do without one, while
    // -force_load alone still fails.
    struct Case {
        const char* archive;
        bool allLoad;
        bool forceLoad;
        std::string expected; // -why_load output, or the failure
    } cases[] = {
        {"inputs_lib.a", true, false, "-all_load forced load of %(inputs_a_x86_64.o)\n-all_load forced load of %(inputs_b_x86_64.o)\n"},
        {"inputs_lib.a", false, true, "-force_load forced load of %(inputs_a_x86_64.o)\n-force_load forced load of %(inputs_b_x86_64.o)\n"},
        {"inputs_lib_notoc.a", true, false, "-all_load forced load of %(inputs_a_x86_64.o)\n-all_load forced load of %(inputs_b_x86_64.o)\n"},
        {"inputs_lib_notoc.a", false, false, "archive has no table of contents"},
        {"inputs_lib_notoc.a", false, true, "archive has no table of contents"},
        {"inputs_lib_text.a", true, false, "in %(inputs_notes.txt), archive member 'inputs_notes.txt' with length 56 is not mach-o or llvm bitcode"},
    };
    for (const Case& c : cases) {
        archive::ParserOptions opts = options();
        opts.forceLoadAll = c.allLoad;
        opts.forceLoadThisArchive = c.forceLoad;
        opts.verboseLoad = true;
        std::string expected = c.expected;
        // Each % becomes the archive's full path, so "%(inputs_a_x86_64.o)" turns into that path
        // followed by the member in parentheses. The search restarts from the beginning every
        // time, so the path itself must not contain a %.
        for (size_t at; (at = expected.find('%')) != std::string::npos;)
            expected.replace(at, 1, input(c.archive));
        testing::internal::CaptureStdout();
        std::string got;
        try {
            ka::archive::File* f = open(c.archive, opts);
            ASSERT_NE(f, nullptr) << c.archive;
            Recorder r;
            EXPECT_TRUE(f->forEachAtom(r));
            // Everything is loaded already; names find nothing more.
            EXPECT_FALSE(f->justInTimeforEachAtom("_baz", r));
            EXPECT_FALSE(f->justInTimeDataOnlyforEachAtom("_bar", r));
            EXPECT_EQ(r.files.size(), 2u);
        } catch (const char* msg) {
            got = msg;
        }
        // Ends the capture on both paths, after success and after a caught failure, before
        // anything is compared.
        std::string out = testing::internal::GetCapturedStdout();
        // When a message was caught it is compared instead of the output, so lines printed before
        // the failure are not checked.
        EXPECT_EQ(got.empty() ? out : got, expected) << c.archive << " all_load=" << c.allLoad;
    }
}

TEST(ArchiveReader, DataOnlyLookupsSkipCode) {
    ka::archive::File* f = open("inputs_lib_data.a");
    ASSERT_NE(f, nullptr);
    Recorder r;
    EXPECT_FALSE(f->justInTimeDataOnlyforEachAtom("_common_name", r)); // a function
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(f->justInTimeDataOnlyforEachAtom("_common_name2", r));
    // The member is loaded by now, so the repeated lookup adds nothing and the count below stays
    // at one.
    EXPECT_FALSE(f->justInTimeDataOnlyforEachAtom("_common_name2", r));
    EXPECT_EQ(r.files.size(), 1u);
    // The function's member was parsed but not loaded: a plain lookup loads it.
    EXPECT_TRUE(f->justInTimeforEachAtom("_common_name", r));
}

TEST(ArchiveReader, ObjCParsesEveryMember) {
    // A table of contents naming nothing, an object, then a member too short
    // to be one: under -ObjC every member is parsed, so the short one fails.
    std::string object = readWholeFile(input("inputs_a_x86_64.o"));
    std::string* bytes = new std::string("!<arch>\n" + toc({}, std::string(4, '\0')) + header("a.o", object.size()) +
                                         object);
    // Brings the next header to a multiple of 4. The padding is not counted in the size field of
    // a.o, so the reader has to step over it to reach short.o.
    while (bytes->size() % 4 != 0)
        *bytes += '\n';
    *bytes += header("short.o", 10) + "0123456789";
    archive::ParserOptions opts = options();
    opts.forceLoadObjC = true;
    ka::archive::File* f = archive::parse(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), "objc.a",
                                          0, ka::File::Ordinal(), opts);
    ASSERT_NE(f, nullptr);
    Recorder r;
    try {
        f->forEachAtom(r);
        FAIL();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "in objc.a(short.o), archive member 'short.o' with length 10 is not mach-o or llvm bitcode");
    }
    EXPECT_TRUE(r.files.empty()); // the object has no categories: not loaded
}

TEST(ArchiveReader, FirstMemberDecidesTheArchitecture) {
    EXPECT_EQ(open("inputs_lib_i386.a"), nullptr);
    EXPECT_EQ(open("inputs_lib_i386_first.a"), nullptr); // a later x86_64 member does not count
    archive::ParserOptions i386 = options();
    // The archive declined above is accepted once its own architecture is asked for, which shows
    // that the null came from the mismatch and not from a damaged file.
    i386.memberOptions.architecture = 7;
    EXPECT_NE(open("inputs_lib_i386.a", i386), nullptr);
}

} // namespace
