// The dylib set of the input-file manager: indirect dylibs, "@loader_path/",
// -dylib_file, the library search in command-line order, tracing, and the
// dylibs handed to the link state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "InputFiles.h"
#include "Options.h"
#include "TestFiles.h"

namespace {

// Checks how the input-file manager loads dylibs, which names it then finds in them and which of
// them it hands to the link state. The fixture lays out copies of prepared dylibs in a temporary
// directory, and Link parses a command line, builds the manager and hands over the initial atoms,
// all in its constructor. A thrown text ends up in Link's failure string, so a test must find that
// empty before it uses the manager, which may not exist.
std::string input(const char* name) {
    return std::string(KA_TEST_INPUTS_DIR) + "/" + name;
}

using katest::readWholeFile;

// Keeps addresses, not copies, so entries may be read only while the Link that supplied them is
// still alive.
class Recorder : public ka::File::AtomHandler {
public:
    void doFile(const ka::File& f) override { files.push_back(&f); }
    void doAtom(const ka::Atom& a) override { atoms.push_back(&a); }
    std::vector<const ka::File*> files;
    std::vector<const ka::Atom*> atoms;
};

// The two overrides return null because these tests read only the dylibs and bundleLoader that the
// base class holds.
class LinkState : public ka::Internal {
public:
    FinalSection* addAtom(const ka::Atom&) override { return nullptr; }
    FinalSection* getFinalSection(const ka::Section&) override { return nullptr; }
};

// One link kept open so that its manager can be asked after the initial atoms.
class Link {
public:
    // The environment is set before the options are read and unset once the initial atoms are
    // through, so a variable applies to this one link. It is removed afterwards, not put back to
    // an earlier value.
    Link(std::vector<std::string> args, const std::vector<std::pair<const char*, std::string>>& env = {}) {
        _args = std::move(args);
        _args.insert(_args.begin(), {"ka", "-Z", "-arch", "x86_64"});
        // The pointers lead into the strings of _args, so _args must be complete here and must not
        // change afterwards.
        for (const std::string& a : _args)
            _argv.push_back(a.c_str());
        for (auto& e : env)
            setenv(e.first, e.second.c_str(), 1);
        // GoogleTest allows one capture of standard error at a time. The normal path and the catch
        // both reach the call that ends it, so a test can start its own capture later.
        testing::internal::CaptureStderr();
        try {
            options.reset(new Options(int(_argv.size()), _argv.data()));
            files.reset(new ka::tool::InputFiles(*options, &_archName));
            files->forEachInitialAtom(handed);
        } catch (const char* msg) {
            failure = msg;
        }
        warnings = testing::internal::GetCapturedStderr();
        for (auto& e : env)
            unsetenv(e.first);
    }
    // Without these resets the members would go in reverse order of declaration: _argv and _args
    // first, while the options and the manager still existed. The manager goes before the options
    // it was built on.
    ~Link() {
        files.reset();
        options.reset();
    }

    std::unique_ptr<Options> options;
    std::unique_ptr<ka::tool::InputFiles> files;
    Recorder handed;
    std::string failure;
    std::string warnings;

private:
    std::vector<std::string> _args;
    std::vector<const char*> _argv;
    const char* _archName = nullptr;
};

class DylibSet : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char dir[] = "/tmp/ka-dylibs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
        for (const char* d : {"/top", "/top/lib", "/top/dep", "/L"})
            mkdir((_dir + d).c_str(), 0755);
        copy("inputs_dyl_top.dylib", "top/lib/libtop.dylib");
        copy("inputs_dyl_dep.dylib", "top/dep/libdep.dylib");
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + _dir + "'";
        (void)std::system(cmd.c_str());
    }
    // The temporary stream is closed at the end of its statement, so the copy is complete before
    // its path is returned. The target directory must already exist.
    std::string copy(const char* from, const std::string& to) {
        std::ofstream(path(to), std::ios::binary) << readWholeFile(input(from));
        return path(to);
    }
    std::string path(const std::string& name) const { return _dir + "/" + name; }

    std::string _dir;
};

TEST_F(DylibSet, IndirectDylibThroughLoaderPath) {
    const std::string trace = path("trace.txt");
    for (bool flat : {false, true}) {
        std::vector<std::string> args = {"-dylib", "-install_name", "/opt/out/libout.dylib", path("top/lib/libtop.dylib")};
        if (flat)
            args.push_back("-flat_namespace");
        std::remove(trace.c_str());
        Link link(args, {{"KA_TRACE_DYLIBS", "1"}, {"KA_TRACE_FILE", trace}});
        ASSERT_EQ(link.failure, "");
        // The dependent named "@loader_path/../dep/libdep.dylib" by
        // .../top/lib/libtop.dylib is .../top/lib/../dep/libdep.dylib.
        if (!flat) {
            // The trace gives the dependent's path with the ".." resolved, while the file object
            // checked below keeps it as joined.
            EXPECT_EQ(readWholeFile(trace), "[Logging for ZPB] Used dynamic library: " + path("top/lib/libtop.dylib") +
                                           "\n[Logging for ZPB] Used indirect dynamic library: " +
                                           path("top/dep/libdep.dylib") + "\n");
        }
        Recorder r;
        // Only an indirect dylib defines _dep_fn: found under the flat name space only.
        EXPECT_EQ(link.files->searchLibraries("_dep_fn", true, true, false, r), flat);
        if (flat) {
            ASSERT_FALSE(r.atoms.empty());
            const ka::File* dep = r.atoms.back()->file();
            ASSERT_NE(dep, nullptr);
            EXPECT_EQ(std::string(dep->path()), path("top/lib/../dep/libdep.dylib"));
            EXPECT_EQ(dep->ordinal(), ka::File::Ordinal(1, 0, 0, 1));
        }
        EXPECT_TRUE(link.files->searchLibraries("_top_fn", true, true, false, r));
        EXPECT_FALSE(link.files->searchLibraries("_top_fn", false, true, false, r)); // dylibs not asked
        LinkState state;
        link.files->dylibs(state);
        // One dylib in both passes: the dependent is loaded, and under the flat name space
        // searched, but only the dylib on the command line is handed over.
        ASSERT_EQ(state.dylibs.size(), 1u);
        EXPECT_EQ(std::string(state.dylibs[0]->path()), path("top/lib/libtop.dylib"));
        EXPECT_TRUE(state.dylibs[0]->explicitlyLinked());
        EXPECT_EQ(state.bundleLoader, nullptr);
    }
}

TEST_F(DylibSet, SameInstallPathTwice) {
    const std::string same = copy("inputs_dyl_same.dylib", "libsame.dylib");
    Link link({"-dylib", "-install_name", "/opt/out/libout.dylib", path("top/lib/libtop.dylib"), same});
    ASSERT_EQ(link.failure, "");
    Recorder r;
    // Both are searched...
    EXPECT_TRUE(link.files->searchLibraries("_same_fn", true, false, false, r));
    EXPECT_TRUE(link.files->searchLibraries("_top_fn", true, false, false, r));
    // ...both get load commands, but only the first is the install path's dylib.
    LinkState state;
    link.files->dylibs(state);
    ASSERT_EQ(state.dylibs.size(), 2u);
    EXPECT_TRUE(state.dylibs[0]->explicitlyLinked());
    EXPECT_FALSE(state.dylibs[1]->explicitlyLinked());
}

// The dylib's definition of _weak_both is weak, so the search goes on to the archive, which comes
// later on the command line and supplies a member. The dylib's _top_fn is found by a search too,
// but searchWeakDefInDylib does not report it.
TEST_F(DylibSet, WeakDefinitionDoesNotEndTheSearch) {
    Link link({"-dylib", "-install_name", "/opt/out/libout.dylib", path("top/lib/libtop.dylib"),
               input("inputs_lib_strong.a")});
    ASSERT_EQ(link.failure, "");
    EXPECT_TRUE(link.files->searchWeakDefInDylib("_weak_both"));
    EXPECT_FALSE(link.files->searchWeakDefInDylib("_top_fn"));
    Recorder r;
    EXPECT_TRUE(link.files->searchLibraries("_weak_both", true, true, false, r));
    ASSERT_EQ(r.files.size(), 1u); // the archive member, after the dylib's proxy
    EXPECT_EQ(std::string(r.files[0]->path()), input("inputs_lib_strong.a") + "(inputs_strong_x86_64.o)");
}

TEST_F(DylibSet, FailuresAndWarnings) {
    const std::string missing = copy("inputs_dyl_missing.dylib", "libmissing.dylib");
    const std::string notDylib = copy("inputs_dyl_notdylib.dylib", "libnd.dylib");
    // An object file under a dylib's name: looking it up by name succeeds, and the check of what
    // it contains then fails.
    const std::string obj = copy("inputs_a_x86_64.o", "L/libobj.dylib");
    const std::string dep = path("top/dep/libdep.dylib");
    const std::string top = path("top/lib/libtop.dylib");
    const std::string text = path("text");
    std::ofstream(text) << std::string(24, 'A');
    // warnings is looked for within the captured text, so an empty one matches any output, while
    // failure must match exactly. dylibs counts what reached the link state, which is 0 after a
    // failure.
    struct Case {
        std::vector<std::string> args;
        std::string failure;
        std::string warnings;
        size_t dylibs;
    } cases[] = {
        {{"-dylib", missing}, "file not found: /nowhere/libnothere.dylib", "", 0},
        // -dylib_file: one that works, one whose file is no dylib.
        {{"-dylib", "-dylib_file", "/nowhere/libnothere.dylib:" + dep, missing}, "", "", 1},
        {{"-dylib", "-L" + path("L"), notDylib},
         "in '" + obj + "', indirect dylib at " + obj + " is not a dylib", "", 0},
        {{"-dylib", "-dylib_file", "/nowhere/libnothere.dylib:" + obj, missing},
         "file not found: /nowhere/libnothere.dylib",
         "ka: warning: ignoring -dylib_file option, indirect dylib at " + obj + " is not a dylib\n", 0},
        {{"-upward_library", top}, "", "ka: warning: ignoring upward dylib option for " + top + "\n\n", 1},
        {{"-static", top}, "", "ka: warning: unexpected dylib (" + top + ") on link line\n", 0},
        // A main executable with an entry-point command needs a dylib.
        {{"-tarnos_version_min", "10.8", "-no_arch_warnings", text},
         "dynamic main executables must link with libBasal.dylib", "", 0},
        {{"-tarnos_version_min", "10.8", top}, "", "", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        Link link(args);
        std::string failure = link.failure;
        std::string warnings = link.warnings;
        LinkState state;
        // After a failure the manager may not exist, so dylibs() is called only for a link that
        // got through. It can throw as well, and its text and warnings join those of the
        // constructor.
        if (failure.empty()) {
            testing::internal::CaptureStderr();
            try {
                link.files->dylibs(state);
            } catch (const char* msg) {
                failure = msg;
            }
            warnings += testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(failure, c.failure) << c.args.back();
        EXPECT_NE(warnings.find(c.warnings), std::string::npos) << c.args.back() << ": " << warnings;
        EXPECT_EQ(state.dylibs.size(), c.dylibs) << c.args.back();
    }
}

} // namespace

