// Search paths, re-rooting under -syslibroot, and finding libraries,
// frameworks and files in a directory tree the test builds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "OptionsTestSupport.h"

using katest::parseOptions;
using katest::Parsed;
using katest::TempDir;

namespace {

std::string real(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string result = r ? r : path;
    std::free(r);
    return result;
}

class SearchPaths : public testing::Test {
protected:
    void SetUp() override {
        const TempDir& d = _dir;
        for (const char* sub : {"lib1", "lib2", "fw1/Foo.framework/Versions/A", "fw2/Bar.framework", "sdk/usr/lib",
                                "a/usr/lib", "b"})
            mkdirs(d / sub);
        for (const char* file : {"lib1/libfoo.a", "lib1/libbar.dylib", "lib1/crt1.o", "lib2/libfoo.dylib",
                                 "lib2/libfoo.a", "lib2/libbaz.so", "lib2/libonlya.a", "lib2/lazydylib1.o",
                                 "fw1/Foo.framework/Versions/A/Foo", "fw1/Foo.framework/Versions/A/Foo_debug",
                                 "fw2/Bar.framework/Bar", "sdk/usr/lib/libsdk.dylib", "a/usr/lib/liba.dylib",
                                 "obj.o", "lib.a"})
            std::ofstream(d / file) << file;
        EXPECT_EQ(symlink("Versions/A/Foo", (d / "fw1/Foo.framework/Foo").c_str()), 0);
        // The first library directory again, under the SDK root.
        mkdirs(d / ("sdk" + (d / "lib1")));
        std::ofstream(d / ("sdk" + (d / "lib1/libfoo.a"))) << "rooted";
    }
    static void mkdirs(const std::string& path) {
        std::string cmd = "mkdir -p '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string p(const std::string& rel) const { return _dir / rel; }

    TempDir _dir;
};

TEST_F(SearchPaths, LibraryAndFrameworkLookup) {
    const std::string L1 = "-L" + p("lib1");
    const std::string L2 = "-L" + p("lib2");
    const std::string F1 = "-F" + p("fw1");
    const std::string longName(1100, 'N');
    struct Case {
        std::vector<std::string> args;
        std::string found;   // path of the first input, when the lookup succeeds
        std::string failure; // else the failure text
    } cases[] = {
        // Search paths first: each directory in turn, .dylib before .so before .a.
        {{L1, L2, "-lfoo"}, p("lib1/libfoo.a"), ""},
        {{L2, L1, "-lfoo"}, p("lib2/libfoo.dylib"), ""},
        {{"-search_paths_first", L1, L2, "-lfoo"}, p("lib1/libfoo.a"), ""},
        {{L1, L2, "-lbaz"}, p("lib2/libbaz.so"), ""},
        // Dylibs first: every directory for a dylib before any archive.
        {{"-search_dylibs_first", L1, L2, "-lfoo"}, p("lib2/libfoo.dylib"), ""},
        {{L1, L2, "-search_dylibs_first", "-lfoo"}, p("lib2/libfoo.dylib"), ""},
        // A dynamic linker finds archives only.
        {{"-dylinker", L2, "-lfoo"}, p("lib2/libfoo.a"), ""},
        {{L1, L2, "-lonlya"}, p("lib2/libonlya.a"), ""},
        {{L1, L2, "-lazy-lonlya"}, "", "library not found for -lonlya"},
        {{L1, L2, "-reexport-lonlya"}, "", "library not found for -lonlya"},
        {{L1, L2, "-upward-lfoo"}, p("lib2/libfoo.dylib"), ""},
        {{L1, L2, "-weak-lfoo"}, p("lib1/libfoo.a"), ""},
        {{L2, L1, "-lcrt1.o"}, p("lib1/crt1.o"), ""},
        {{L1, "-lnothere"}, "", "library not found for -lnothere"},
        // The separate form of -L works like the joined one.
        {{"-L", p("lib2"), "-lfoo"}, p("lib2/libfoo.dylib"), ""},
        {{F1, "-framework", "Foo"}, p("fw1/Foo.framework/Foo"), ""},
        {{"-F", p("fw1"), "-weak_framework", "Foo"}, p("fw1/Foo.framework/Foo"), ""},
        {{F1, "-framework", "Foo,_debug"}, real(p("fw1/Foo.framework/Versions/A/Foo")) + "_debug", ""},
        {{F1, "-framework", "Foo,_profile"}, p("fw1/Foo.framework/Foo"), ""},
        {{F1, "-framework", "Nope"}, "", "framework not found Nope"},
        {{F1, "-framework", longName}, "", "framework not found " + longName},
        {{p("obj.o")}, p("obj.o"), ""},
        {{p("missing.o")}, "", "file not found: " + p("missing.o")},
        {{"-force_load", p("lib.a")}, p("lib.a"), ""},
        {{"-weak_library", p("missing.dylib")}, "", "file not found: " + p("missing.dylib")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed r = parseOptions(args);
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 300));
        EXPECT_EQ(r.failure, c.failure);
        if (!c.found.empty() && r.options) {
            ASSERT_EQ(r.options->inputFiles().size(), 1u);
            EXPECT_EQ(r.options->inputFiles()[0].path, c.found);
        }
    }
}

TEST_F(SearchPaths, EntryFlagsOrdinalsAndMerging) {
    const std::string L2 = "-L" + p("lib2");
    Parsed r = parseOptions({"-Z", "-bundle", L2, "-lfoo", "-weak-lfoo", "-reexport-lfoo", p("lib.a"), p("obj.o"), p("lib.a"),
                             p("obj.o"), "-lazy-lbaz", "-bundle_loader", p("obj.o"), "-bundle_loader", p("obj.o")});
    ASSERT_TRUE(r.options) << r.failure;
    const std::vector<Options::FileInfo>& in = r.options->inputFiles();
    ASSERT_EQ(in.size(), 8u);
    // -weak-l merges its flag into the first entry, -reexport-l does not.
    EXPECT_EQ(in[0].path, p("lib2/libfoo.dylib"));
    EXPECT_TRUE(in[0].weakImport);
    EXPECT_FALSE(in[0].reExport);
    EXPECT_EQ(in[0].ordinal.majorIndex(), 4);
    // An archive path given twice is listed once; an object twice, twice.
    EXPECT_EQ(in[1].path, p("lib.a"));
    EXPECT_EQ(in[1].ordinal.majorIndex(), 7);
    EXPECT_EQ(in[2].path, p("obj.o"));
    EXPECT_EQ(in[3].path, p("obj.o"));
    EXPECT_EQ(in[3].ordinal.majorIndex(), 10);
    EXPECT_EQ(in[4].path, p("lib2/libbaz.so"));
    EXPECT_TRUE(in[4].lazyLoad);
    // The bundle loader is listed each time it is given.
    EXPECT_TRUE(in[5].bundleLoader);
    EXPECT_EQ(in[5].ordinal.majorIndex(), 13);
    EXPECT_TRUE(in[6].bundleLoader);
    // With a lazily loaded dylib, lazydylib1.o follows every command-line input.
    EXPECT_EQ(in[7].path, p("lib2/lazydylib1.o"));
    EXPECT_EQ(in[7].ordinal.majorIndex(), 16);
    EXPECT_TRUE(r.options->usesLazyDylibs());
    EXPECT_EQ(in[2].fileLength, std::string("obj.o").size());
}

TEST_F(SearchPaths, SysLibRootReRooting) {
    // Every parse gives -sdk_version, so that digits in the temporary
    // directory's name are not read as the SDK's version.
    const std::string sdk = p("sdk");
    // One root: the default directories that exist under it, nothing else.
    Parsed one = parseOptions({"-sdk_version", "1.0", "-syslibroot", sdk, "-lsdk"});
    ASSERT_TRUE(one.options) << one.failure;
    EXPECT_EQ(one.options->librarySearchPaths(), std::vector<const char*>({one.options->librarySearchPaths()[0]}));
    EXPECT_EQ(std::string(one.options->librarySearchPaths()[0]), sdk + "/usr/lib");
    EXPECT_TRUE(one.options->frameworkSearchPaths().empty());
    EXPECT_EQ(one.options->inputFiles()[0].path, sdk + "/usr/lib/libsdk.dylib");

    // A -L directory that exists under the root is searched there only; a
    // trailing '/' of the root is dropped.
    Parsed rooted = parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", sdk + "/", "-L" + p("lib1"), "-lfoo"});
    ASSERT_TRUE(rooted.options) << rooted.failure;
    ASSERT_EQ(rooted.options->librarySearchPaths().size(), 1u);
    EXPECT_EQ(std::string(rooted.options->librarySearchPaths()[0]), sdk + p("lib1"));
    EXPECT_EQ(rooted.options->inputFiles()[0].path, sdk + p("lib1/libfoo.a"));
    // ... and a "/.." in it is resolved first.
    Parsed dotdot = parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", sdk, "-L" + p("lib2/../lib1")});
    ASSERT_TRUE(dotdot.options) << dotdot.failure;
    ASSERT_EQ(dotdot.options->librarySearchPaths().size(), 1u);
    EXPECT_EQ(std::string(dotdot.options->librarySearchPaths()[0]), sdk + real(p("lib1")));
    // A -L directory missing under the root stays as it is.
    Parsed user = parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", sdk, "-L" + p("lib2")});
    ASSERT_TRUE(user.options) << user.failure;
    ASSERT_EQ(user.options->librarySearchPaths().size(), 1u);
    EXPECT_EQ(std::string(user.options->librarySearchPaths()[0]), p("lib2"));

    // Two roots: the plain default stays when it exists under neither.
    Parsed two = parseOptions({"-sdk_version", "1.0", "-syslibroot", p("a"), "-syslibroot", p("b")});
    ASSERT_TRUE(two.options) << two.failure;
    ASSERT_EQ(two.options->librarySearchPaths().size(), 2u);
    EXPECT_EQ(std::string(two.options->librarySearchPaths()[0]), p("a") + "/usr/lib");
    EXPECT_STREQ(two.options->librarySearchPaths()[1], "/usr/local/lib");
    EXPECT_EQ(two.options->sdkPaths().size(), 2u);

    // A last root of "/" clears the roots.
    Parsed slash = parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", sdk, "-syslibroot", "/", "-L" + p("lib1")});
    ASSERT_TRUE(slash.options) << slash.failure;
    EXPECT_TRUE(slash.options->sdkPaths().empty());
    ASSERT_EQ(slash.options->librarySearchPaths().size(), 1u);
    EXPECT_EQ(std::string(slash.options->librarySearchPaths()[0]), p("lib1"));

    // Input paths are looked for under the roots first, objects excepted.
    Parsed file = parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", sdk, "/usr/lib/libsdk.dylib"});
    ASSERT_TRUE(file.options) << file.failure;
    EXPECT_EQ(file.options->inputFiles()[0].path, sdk + "/usr/lib/libsdk.dylib");
    EXPECT_EQ(parseOptions({"-Z", "-sdk_version", "1.0", "-syslibroot", p(""), "/obj.o"}).failure, "file not found: /obj.o");
}

TEST_F(SearchPaths, DirectoryWarnings) {
    Parsed r = parseOptions({"-Z", "-L" + p("none"), "-F" + p("obj.o"), "-L" + p("lib1")});
    ASSERT_TRUE(r.options) << r.failure;
    EXPECT_EQ(r.err, "ka: warning: directory not found for option '-L" + p("none") + "'\n" +
                         "ka: warning: path '" + p("obj.o") + "' following -F not a directory\n");
    EXPECT_EQ(r.options->librarySearchPaths().size(), 1u);
    EXPECT_TRUE(r.options->frameworkSearchPaths().empty());
}

TEST_F(SearchPaths, TraceLines) {
    Parsed lib = parseOptions({"-Z", "-L" + p("lib1"), "-L" + p("lib2"), "-lbaz"}, {"ZR_TRACE_DYLIB_SEARCHING=1"});
    ASSERT_TRUE(lib.options) << lib.failure;
    EXPECT_EQ(lib.out, "[Logging for ZPB] not found library: '" + p("lib1/libbaz.dylib") + "'\n" +
                           "[Logging for ZPB] not found library: '" + p("lib1/libbaz.so") + "'\n" +
                           "[Logging for ZPB] not found library: '" + p("lib1/libbaz.a") + "'\n" +
                           "[Logging for ZPB] not found library: '" + p("lib2/libbaz.dylib") + "'\n" +
                           "[Logging for ZPB] found library: '" + p("lib2/libbaz.so") + "'\n");
    Parsed fw = parseOptions({"-Z", "-F" + p("fw2"), "-F" + p("fw1"), "-framework", "Foo"},
                             {"ZR_TRACE_DYLIB_SEARCHING="});
    ASSERT_TRUE(fw.options) << fw.failure;
    EXPECT_EQ(fw.out, "[Logging for ZPB] not found framework: '" + p("fw2/Foo.framework/Foo") + "'\n" +
                          "[Logging for ZPB] found framework: '" + p("fw1/Foo.framework/Foo") + "'\n");
    Parsed quiet = parseOptions({"-Z", "-L" + p("lib2"), "-lbaz"});
    EXPECT_EQ(quiet.out, "");
}

TEST_F(SearchPaths, IndirectDylibsAndExecutablePath) {
    Parsed r = parseOptions({"-Z", "-L" + p("lib1"), "-F" + p("fw2"), "-F" + p("fw1"), "-executable_path", p("")},
                            {"ZR_TRACE_DYLIB_SEARCHING=1"});
    ASSERT_TRUE(r.options) << r.failure;
    const Options& o = *r.options;
    testing::internal::CaptureStdout();
    Options::FileInfo fw = o.findFileUsingPaths("/System/Library/Frameworks/Foo.framework/Versions/A/Foo");
    Options::FileInfo lib = o.findFileUsingPaths("/usr/lib/libbar.dylib");
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fw.path, p("fw1/Foo.framework/Foo"));
    EXPECT_EQ(lib.path, p("lib1/libbar.dylib"));
    // The framework probes go through the library trace.
    EXPECT_NE(trace.find("[Logging for ZPB] not found library: '" + p("fw2/Foo.framework/Foo") + "'\n"),
              std::string::npos);

    // A dylib inside a framework is not searched for.
    try {
        o.findFileUsingPaths("/x/Bar.framework/Versions/A/libbar.dylib");
        ADD_FAILURE();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "file not found: /x/Bar.framework/Versions/A/libbar.dylib");
    }
    Options::FileInfo exe = o.findFile("@executable_path/lib2/libfoo.dylib");
    EXPECT_EQ(exe.path, p("") + "/lib2/libfoo.dylib");
}

} // namespace
