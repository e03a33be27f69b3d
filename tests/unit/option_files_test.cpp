// The option-file formats: symbol lists with patterns, order files, alias
// lists, file lists, the segment address table and -sectcreate contents.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "OptionsTestSupport.h"

using katest::parseOptions;
using katest::Parsed;
using katest::TempDir;

namespace {

// Creates the file and returns its full path. Binary mode keeps \r, \n and zero bytes exactly as
// given, which the line-end and section-content tests depend on. The stream is a temporary that
// closes at the end of its statement, so the content is written out before the path is handed on.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& content) {
    std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(SetWithWildcards, Matching) {
    // A star may match nothing, so "_foo*" takes "_foo", while a question mark needs exactly one
    // character, so "_f?o" refuses "_fo". The whole name must be used up: "*bar" refuses "barx".
    // In brackets a dash between two characters forms a range and is not a member itself, so
    // "[a-c]" refuses "-". An exclamation mark is an ordinary member, not a negation, and a set
    // without its closing bracket matches nothing here.
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"_foo*", "_foobar", true},   {"_foo*", "_foo", true},      {"_foo*", "_bar", false},
        {"_f?o", "_fxo", true},       {"_f?o", "_fo", false},       {"*bar", "foobar", true},
        {"*bar", "bar", true},        {"*bar", "barx", false},      {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},     {"[a-cx]yz", "ayz", true},    {"[a-cx]yz", "byz", true},
        {"[a-cx]yz", "xyz", true},    {"[a-cx]yz", "dyz", false},   {"[a-c]", "c", true},
        {"[a-c]", "-", false},        {"[!]", "!", true},           {"[!]", "a", false},
        {"[abc", "a", false},         {"[-b]", "a", true},          {"[ab]*", "b_rest", true},
        {"x[0-9][0-9]", "x42", true}, {"x[0-9][0-9]", "x4", false}, {"?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Options::SetWithWildcards::wildCardMatch(c.pattern, c.name), c.matches)
            << c.pattern << " ~ " << c.name;

    // The set keeps exact names and patterns apart: contains() looks at both,
    // containsNonWildcard() just at the exact names. Of the three entries, "_pat*" and "_q?" count
    // as patterns, hence the size of two.
    Options::SetWithWildcards set;
    set.insert("_exact");
    set.insert("_pat*");
    set.insert("_q?");
    EXPECT_TRUE(set.contains("_exact"));
    EXPECT_TRUE(set.contains("_pattern"));
    EXPECT_TRUE(set.contains("_q1"));
    EXPECT_FALSE(set.contains("_other"));
    EXPECT_TRUE(set.containsNonWildcard("_exact"));
    EXPECT_FALSE(set.containsNonWildcard("_pattern"));
    EXPECT_EQ(set.wildCards().size(), 2u);
    // Removal works on exact names. The text "_pat*" is in the removal set as well, yet the
    // pattern stays and goes on matching "_pattern".
    Options::NameSet removed;
    removed.insert("_exact");
    removed.insert("_pat*");
    set.remove(removed);
    EXPECT_FALSE(set.contains("_exact"));
    EXPECT_TRUE(set.contains("_pattern"));

    // inCharRange moves the caller's cursor. After a match it rests on the closing bracket, from
    // where matching can go on with "rest". Without a closing bracket it runs to the terminating
    // zero and reports no match, although 'a' is among the characters listed.
    const char* pattern = "[a-c]rest";
    const char* cursor = pattern;
    EXPECT_TRUE(Options::SetWithWildcards::inCharRange(cursor, 'b'));
    EXPECT_EQ(*cursor, ']');
    const char* open = "[abc";
    cursor = open;
    EXPECT_FALSE(Options::SetWithWildcards::inCharRange(cursor, 'a'));
    EXPECT_EQ(*cursor, '\0');
}

TEST(OptionFiles, SymbolLists) {
    TempDir dir;
    // Both \r and \n end a line, blanks around a name are dropped, and comment and blank lines
    // give no entry. A '#' after a name does not start a comment here, so "_three # part of the
    // name" is one symbol. That leaves four exact names and one pattern.
    std::string list = writeFile(dir, "exports.txt",
                                 "# comment line\n"
                                 "_one\n"
                                 "   _two   \n"
                                 "\r\n"
                                 "_three # part of the name\r"
                                 "_wild*\n"
                                 "_last");
    Parsed p = parseOptions({"-Z", "-exported_symbols_list", list});
    ASSERT_TRUE(p.options) << p.failure;
    const Options::SetWithWildcards& set = p.options->exportedSymbols();
    EXPECT_EQ(set.regular().size(), 4u);
    for (const char* name : {"_one", "_two", "_three # part of the name", "_last"})
        EXPECT_TRUE(set.containsNonWildcard(name)) << name;
    EXPECT_TRUE(set.contains("_wildcat"));
    // The last name has no line end. It is still accepted, as the check for "_last" shows, and
    // costs a warning rather than a failure.
    EXPECT_EQ(p.err, "ka: warning: missing line-end at end of file \"" + list + "\"\n");
    EXPECT_EQ(p.options->exportMode(), Options::kExportList);

    // Each list option fills its own set.
    struct Target {
        const char* option;
        // A pointer to the getter ties each option to the set it must fill, so one loop can check
        // them all.
        const Options::SetWithWildcards& (Options::*set)() const;
    } targets[] = {
        {"-unexported_symbols_list", &Options::unexportedSymbols},
        {"-reexported_symbols_list", &Options::reExportedSymbols},
        {"-interposable_list", &Options::interposableSymbols},
        {"-non_global_symbols_no_strip_list", &Options::nonGlobalSymbolsNoStrip},
        {"-non_global_symbols_strip_list", &Options::nonGlobalSymbolsStrip},
        {"-force_symbols_weak_list", &Options::forceWeakSymbols},
        {"-force_symbols_not_weak_list", &Options::forceNotWeakSymbols},
    };
    // One exact name and one pattern, so that both halves of each set are probed: "_a" directly
    // and "_bc" through "_b*".
    std::string small = writeFile(dir, "small.txt", "_a\n_b*\n");
    for (const Target& t : targets) {
        Parsed q = parseOptions({"-Z", "-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.7", t.option, small});
        ASSERT_TRUE(q.options) << q.failure;
        EXPECT_TRUE(((*q.options).*(t.set))().contains("_a")) << t.option;
        EXPECT_TRUE(((*q.options).*(t.set))().contains("_bc")) << t.option;
    }
    EXPECT_EQ(parseOptions({"-Z", "-interposable_list", dir / "none"}).failure,
              "can't open -interposable_list file: " + (dir / "none"));
    // A directory can be opened for reading but its content cannot be read as a file, so this
    // reaches the second failure text, not the "can't open" one.
    EXPECT_EQ(parseOptions({"-Z", "-exported_symbols_list", dir.path()}).failure,
              "can't read -exported_symbols_list file: " + dir.path());
}

TEST(OptionFiles, ExportedSymbolsOrder) {
    TempDir dir;
    // A repeated name keeps the position of its last entry: "_a" stands before and after "_b" and
    // ends up with 3, against 2 for "_b".
    std::string order = writeFile(dir, "order.txt", "_a\n# skip\n_b\n_a\n");
    Parsed p = parseOptions({"-Z", "-exported_symbols_order", order});
    ASSERT_TRUE(p.options) << p.failure;
    uint32_t position = 0;
    EXPECT_TRUE(p.options->hasExportedSymbolOrder());
    EXPECT_TRUE(p.options->exportedSymbolOrder("_a", &position));
    EXPECT_EQ(position, 3u);
    EXPECT_TRUE(p.options->exportedSymbolOrder("_b", &position));
    EXPECT_EQ(position, 2u);
    EXPECT_FALSE(p.options->exportedSymbolOrder("_c", &position));
    // A name that is not listed also overwrites the position, with the largest 32-bit value, so
    // the 2 from the lookup before does not linger.
    EXPECT_EQ(position, 0xFFFFFFFFu);
    EXPECT_EQ(parseOptions({"-Z", "-exported_symbols_order", dir / "none"}).failure,
              "can't open -exported_symbols_order file: " + (dir / "none"));
}

TEST(OptionFiles, OrderFiles) {
    TempDir dir;
    // A line may carry an architecture, an object file, both or neither before the symbol. For
    // x86_64 the i386, ppc and arm lines are dropped, and "x86_64:main.o: _bar" loses its
    // architecture but keeps "main.o". Unlike in the symbol lists, a comment after the name is cut
    // off, so "_baz # hot" gives "_baz". Four entries remain, in file order.
    std::string order = writeFile(dir, "order.txt",
                                  "i386:_foo\n"
                                  "x86_64:main.o: _bar\n"
                                  "_baz # hot\n"
                                  "ppc:_old\n"
                                  "arm:_armonly\n"
                                  "# comment\n"
                                  "  _spaced  \n"
                                  "lib.o:_inobj");
    Parsed p = parseOptions({"-Z", "-arch", "x86_64", "-order_file", order});
    ASSERT_TRUE(p.options) << p.failure;
    const std::vector<Options::OrderedSymbol>& syms = p.options->orderedSymbols();
    ASSERT_EQ(syms.size(), 4u);
    EXPECT_STREQ(syms[0].symbolName, "_bar");
    EXPECT_STREQ(syms[0].objectFileName, "main.o");
    EXPECT_STREQ(syms[1].symbolName, "_baz");
    EXPECT_EQ(syms[1].objectFileName, nullptr);
    EXPECT_STREQ(syms[2].symbolName, "_spaced");
    EXPECT_STREQ(syms[3].symbolName, "_inobj");
    EXPECT_STREQ(syms[3].objectFileName, "lib.o");

    // The architecture given anywhere on the command line selects the lines.
    Parsed i386 = parseOptions({"-Z", "-order_file", order, "-arch", "i386"});
    ASSERT_TRUE(i386.options) << i386.failure;
    EXPECT_STREQ(i386.options->orderedSymbols()[0].symbolName, "_foo");

    // Lines for a C-string section are literal text with escapes. Hexadecimal \x41 and octal \101
    // both stand for 65, the letter A, and an unknown escape such as \q leaves the plain letter. A
    // '#' is ordinary text. Leading blanks are dropped, so the line of three blanks becomes an
    // empty string. With the empty line joined to its successor, eight lines give seven entries.
    std::string cstrings = writeFile(dir, "cstrings.txt",
                                     "hello\\tworld\n"
                                     "\\x41z\n"
                                     "\\101z\n"
                                     "a#b\n"
                                     "q\\\"\\\\\\n\\q\n"
                                     "   \n"
                                     "\n"
                                     "  joined\n");
    Parsed c = parseOptions({"-Z", "-sectorder", "__TEXT", "__cstring", cstrings});
    ASSERT_TRUE(c.options) << c.failure;
    const std::vector<Options::OrderedSymbol>& cs = c.options->orderedSymbols();
    ASSERT_EQ(cs.size(), 7u);
    EXPECT_STREQ(cs[0].symbolName, "cstring=hello\tworld");
    EXPECT_STREQ(cs[1].symbolName, "cstring=Az");
    EXPECT_STREQ(cs[2].symbolName, "cstring=Az");
    EXPECT_STREQ(cs[3].symbolName, "cstring=a#b");
    EXPECT_STREQ(cs[4].symbolName, "cstring=q\"\\\nq");
    EXPECT_STREQ(cs[5].symbolName, "cstring=");
    // An empty line joins the line after it.
    EXPECT_STREQ(cs[6].symbolName, "cstring=joined");

    // Literal sections cannot be ordered: the parse succeeds with a warning and takes no entries
    // from the file.
    Parsed literal = parseOptions({"-Z", "-sectorder", "__TEXT", "__literal8", cstrings});
    ASSERT_TRUE(literal.options);
    EXPECT_TRUE(literal.options->orderedSymbols().empty());
    EXPECT_EQ(literal.err, "ka: warning: sorting of __literal[4,8,16] sections not supported\n");
    // No architecture is given here, so the four lines with an architecture prefix are all
    // dropped, the x86_64 one included. "_baz", "_spaced" and "_inobj" make up the three.
    Parsed text = parseOptions({"-Z", "-sectorder", "__TEXT", "__text", order});
    ASSERT_TRUE(text.options);
    EXPECT_EQ(text.options->orderedSymbols().size(), 3u);

    EXPECT_EQ(parseOptions({"-Z", "-order_file", dir / "none"}).failure, "can't open order file: " + (dir / "none"));
}

TEST(OptionFiles, AliasLists) {
    TempDir dir;
    // Blanks or a tab separate the two names, and a trailing comment is dropped. A line with a
    // single name is skipped with a warning, so three pairs remain. The missing line end after
    // "_a3" passes without a warning, unlike in the symbol lists.
    std::string aliases = writeFile(dir, "aliases.txt",
                                    "_real _alias\n"
                                    "# comment\n"
                                    "_lonely\n"
                                    "\n"
                                    "  _r2\t_a2  # trailing comment\n"
                                    "_r3 _a3");
    Parsed p = parseOptions({"-Z", "-alias_list", aliases});
    ASSERT_TRUE(p.options) << p.failure;
    const std::vector<Options::AliasPair>& pairs = p.options->cmdLineAliases();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_STREQ(pairs[0].realName, "_real");
    EXPECT_STREQ(pairs[0].alias, "_alias");
    EXPECT_STREQ(pairs[1].realName, "_r2");
    EXPECT_STREQ(pairs[1].alias, "_a2");
    EXPECT_STREQ(pairs[2].realName, "_r3");
    EXPECT_STREQ(pairs[2].alias, "_a3");
    // The reported number counts comment lines too: "_lonely" is the second entry but stands on
    // the third line.
    EXPECT_EQ(p.err, "ka: warning: line needs two symbols but has only one at line #3 in \"" + aliases + "\"\n");
    EXPECT_EQ(parseOptions({"-Z", "-alias_list", dir / "none"}).failure, "can't open alias file: " + (dir / "none"));
}

TEST(OptionFiles, FileLists) {
    TempDir dir;
    writeFile(dir, "a.o", "a");
    writeFile(dir, "b.o", "bb");
    // The text after the comma in the option's value is a directory put in front of each entry.
    // The second "a.o" is kept as an input of its own, since a list does not remove duplicates.
    std::string list = writeFile(dir, "list.txt", "a.o\nb.o\na.o\n");
    Parsed p = parseOptions({"-Z", "-filelist", list + "," + dir.path()});
    ASSERT_TRUE(p.options) << p.failure;
    const std::vector<Options::FileInfo>& inputs = p.options->inputFiles();
    ASSERT_EQ(inputs.size(), 3u);
    const char* names[] = {"a.o", "b.o", "a.o"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(inputs[i].path), dir / names[i]);
        EXPECT_TRUE(inputs[i].fromFileList);
        // The major index is the position of the list's path on the command line, with the program
        // name at 0: "-Z" is 1, "-filelist" 2 and the path 3. The minor index counts entries from
        // 1, so inputs from one list keep their order among themselves.
        EXPECT_EQ(inputs[i].ordinal.majorIndex(), 3);
        EXPECT_EQ(inputs[i].ordinal.minorIndex(), i + 1);
    }
    // The length comes from the file on disk, which holds the two bytes "bb", and so shows that
    // the entry was looked up during the parse.
    EXPECT_EQ(inputs[1].fileLength, 2u);

    // A file literally named with the comma is the list itself, without a prefix.
    std::string commaList = writeFile(dir, "list.txt,other", (dir / "b.o") + "\n");
    Parsed q = parseOptions({"-Z", "-filelist", commaList});
    ASSERT_TRUE(q.options) << q.failure;
    ASSERT_EQ(q.options->inputFiles().size(), 1u);
    EXPECT_EQ(std::string(q.options->inputFiles()[0].path), dir / "b.o");

    // Under a pipeline the entries are not checked now.
    setenv("KA_PIPELINE_FIFO", "/nonexistent/fifo", 1);
    std::string lazyList = writeFile(dir, "lazy.txt", "/no/such/file.o\n");
    std::vector<std::string> storage = {"ka", "-Z", "-filelist", lazyList};
    // The array points into the strings of storage and ends with a null entry. storage must stay
    // unchanged for as long as these pointers are in use.
    std::vector<const char*> argv = {storage[0].c_str(), storage[1].c_str(), storage[2].c_str(),
                                     storage[3].c_str(), nullptr};
    {
        // This pointer is shared by the whole process. Clearing it keeps a snapshot from an
        // earlier parse out of this one.
        Snapshot::globalSnapshot = nullptr;
        Options o(4, argv.data());
        ASSERT_EQ(o.inputFiles().size(), 1u);
        // The named file does not exist, yet construction succeeds and the length stays 0, which
        // shows that the lookup was put off.
        EXPECT_STREQ(o.inputFiles()[0].path, "/no/such/file.o");
        EXPECT_EQ(o.inputFiles()[0].fileLength, 0u);
    }
    // The environment outlives the test, so the variable must go before the parses that expect
    // missing entries to fail.
    unsetenv("KA_PIPELINE_FIFO");

    EXPECT_EQ(parseOptions({"-Z", "-filelist", dir / "missing.txt"}).failure,
              "-filelist file '" + (dir / "missing.txt") + "' could not be opened, errno=2 (No such file or "
              "directory)\n");
    // Neither the full name nor the part before the comma can be opened. The message gives the
    // path without the directory prefix.
    EXPECT_EQ(parseOptions({"-Z", "-filelist", dir / "missing.txt,/objs"}).failure,
              "-filelist file '" + (dir / "missing.txt") + "' could not be opened, errno=2 (No such file or "
              "directory)\n");
    // The failure names the joined path, directory prefix included, which is the path that was
    // looked up.
    std::string missingEntry = writeFile(dir, "bad.txt", "nothere.o\n");
    EXPECT_EQ(parseOptions({"-Z", "-filelist", missingEntry + "," + dir.path()}).failure,
              "file not found: " + (dir / "nothere.o"));
}

TEST(OptionFiles, UnreadableFileListGivesErrnoText) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    TempDir dir;
    std::string list = writeFile(dir, "locked.txt", "a.o\n");
    // Mode 0 leaves the name in the directory but takes away reading, so the open fails with errno
    // 13 instead of the 2 of a missing file.
    chmod(list.c_str(), 0);
    EXPECT_EQ(parseOptions({"-Z", "-filelist", list}).failure,
              "-filelist file '" + list + "' could not be opened, errno=13 (Permission denied)\n");
}

TEST(OptionFiles, FileListOfDirectoryGivesErrnoText) {
    // Opening a directory for reading works, but a file list needs a file:
    // a missing parent directory gives the system's text for ENOTDIR.
    TempDir dir;
    // An ordinary file stands where a directory is needed, so the lookup of "list.txt" below it
    // fails with ENOTDIR.
    std::string plain = writeFile(dir, "plain", "");
    EXPECT_EQ(parseOptions({"-Z", "-filelist", plain + "/list.txt"}).failure,
              "-filelist file '" + plain + "/list.txt' could not be opened, errno=" + std::to_string(ENOTDIR) + " (" +
                  std::strerror(ENOTDIR) + ")\n");
}

TEST(OptionFiles, SegmentAddressTable) {
    TempDir dir;
    // Two addresses before a path give separate read-only and read-write bases and turn split
    // segments on; a single address is the base alone. Blanks after the path are dropped, and the
    // line without an absolute path does not disturb the search. The first line for a library
    // wins: libtwo gets 0x10000000, not the 0x50000000 further down.
    std::string table = writeFile(dir, "table.txt",
                                  "# comment\n"
                                  "0x10000000 0x20000000 /usr/lib/libtwo.dylib\n"
                                  "0x30000000 /usr/lib/libone.dylib   \n"
                                  "0x40000000 not/a/path\n"
                                  "0x50000000 /usr/lib/libtwo.dylib\n");
    Parsed p = parseOptions({"-Z"});
    ASSERT_TRUE(p.options);
    Options& o = *p.options;
    o.parseSegAddrTable(table.c_str(), "/usr/lib/libtwo.dylib");
    EXPECT_EQ(o.baseAddress(), 0x10000000u);
    EXPECT_EQ(o.segsReadWriteAddress(), 0x20000000u);
    EXPECT_TRUE(o.splitSegs());

    // A lookup writes its result into the Options object, so each library is tried on a fresh one.
    Parsed one = parseOptions({"-Z"});
    ASSERT_TRUE(one.options);
    one.options->parseSegAddrTable(table.c_str(), "/usr/lib/libone.dylib");
    EXPECT_EQ(one.options->baseAddress(), 0x30000000u);
    EXPECT_FALSE(one.options->splitSegs());

    // An unreadable table is no failure: there is a warning and the base address stays 0.
    Parsed missing = parseOptions({"-Z"});
    ASSERT_TRUE(missing.options);
    testing::internal::CaptureStderr();
    missing.options->parseSegAddrTable((dir / "none").c_str(), "/usr/lib/libone.dylib");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ka: warning: -seg_addr_table file cannot be read: " + (dir / "none") + "\n");
    EXPECT_EQ(missing.options->baseAddress(), 0u);
}

TEST(OptionFiles, SectCreate) {
    TempDir dir;
    // The length of 3 has to be given, because the zero byte would otherwise end the text after
    // "a". The comparison by memcmp covers that byte as well.
    std::string data = writeFile(dir, "data.bin", std::string("a\0b", 3));
    std::string empty = writeFile(dir, "empty.bin", "");
    // "__sixteen_chars__" has 17 characters and loses its last underscore, while
    // "__exactly16chars" fits the limit of 16. The second section comes from an empty file and
    // still gets an entry, with length 0. Both option spellings append to the same list.
    Parsed p = parseOptions({"-Z", "-sectcreate", "__DATA", "__sixteen_chars__", data, "-segcreate", "__DATA",
                             "__exactly16chars", empty});
    ASSERT_TRUE(p.options) << p.failure;
    const std::vector<Options::ExtraSection>& extras = p.options->extraSections();
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_STREQ(extras[0].sectionName, "__sixteen_chars_");
    EXPECT_EQ(extras[0].dataLen, 3u);
    EXPECT_EQ(std::memcmp(extras[0].data, "a\0b", 3), 0);
    EXPECT_STREQ(extras[1].sectionName, "__exactly16chars");
    EXPECT_EQ(extras[1].dataLen, 0u);
    EXPECT_EQ(p.err, "ka: warning: -seccreate section name (__sixteen_chars__) truncated to 16 chars "
                     "(__sixteen_chars_)\n\n");
    EXPECT_EQ(parseOptions({"-Z", "-sectcreate", "__DATA", "__d", dir / "none"}).failure,
              "can't open -sectcreate file: " + (dir / "none"));
    // A segment name of 17 characters fails the parse, whereas a section name of that length is
    // shortened with a warning.
    EXPECT_EQ(parseOptions({"-Z", "-sectcreate", "__SEVENTEEN_CHARS", "__d", data}).failure,
              "-seccreate segment name max 16 chars");
}

} // namespace
