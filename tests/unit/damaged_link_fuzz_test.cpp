// Objects whose whole links the link fuzz targets (fuzz/link.cpp) found to
// end badly (an assertion, or an image imagelint refuses written with status
// 0), one per shape: each link, as the target runs it, now ends with exactly
// the expected report: one plain failure naming the object and no output
// left behind, or a link with its warnings whose image passes imagelint (the
// test runner checks every image ka writes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "RunProcess.h"

using katest::ProcessResult;
using katest::TempDir;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;

enum class Kind { staticExecutable, pie, dylib, relocatable };

// The fuzz target's command line for an object of `arch` (the entry object
// of executables is x86_64).
std::vector<std::string> linkArgs(Kind kind, const std::string& arch, const std::string& object,
                                  const std::string& out) {
    std::vector<std::string> args = {katest::kaBinary()};
    if (arch == "armv7")
        args.insert(args.end(), {"-pell_version_min", "4.3"});
    else
        args.insert(args.end(), {"-tarnos_version_min", "10.8"});
    args.insert(args.end(), {"-o", out});
    const std::string entry = kInputs + "/fuzz_entry_x86_64.o";
    const std::string basal = kInputs + "/basal/" + arch + "/libBasal.dylib";
    switch (kind) {
    case Kind::staticExecutable:
        args.insert(args.end(), {"-static", "-e", "_main", object, entry, kInputs + "/basal_x86_64.o"});
        break;
    case Kind::pie:
        args.insert(args.end(), {"-execute", "-pie", "-e", "_main", "-undefined", "dynamic_lookup", object, entry,
                                 basal});
        break;
    case Kind::dylib:
        args.insert(args.end(), {"-dylib", "-install_name", "/usr/lib/libfuzz.dylib", "-undefined",
                                 "dynamic_lookup", object, basal});
        break;
    case Kind::relocatable:
        args.insert(args.end(), {"-r", object});
        break;
    }
    return args;
}

struct Case {
    const char* fixture; // damaged_link_<fixture>.o
    Kind kind;
    int status;
    const char* err; // all of standard error, with %s for the object's path
    const char* arch = "x86_64";
};

TEST(DamagedLinkFuzz, EachShapeEndsPlainly) {
    const char* const otherSegment =
        "ka: entry point (_main) from %s is in segment c_TEXT, not __TEXT for inferred architecture x86_64\n";
    const Case cases[] = {
        // The entry point in a section of another segment: the loader finds
        // no entry in __TEXT.
        {"entry_in_other_segment", Kind::pie, 1, otherSegment},
        {"entry_in_other_segment", Kind::staticExecutable, 1, otherSegment},
        // An initializer whose function lies in another segment: the loader
        // runs initializers only from __TEXT.
        {"initializer_in_other_segment", Kind::dylib, 1,
         "ka: initializer 0x2000 points outside the __TEXT segment in 'anon' from %s for inferred architecture "
         "x86_64\n"},
        // An initializer or terminator bound to a name another image
        // supplies: the loader runs only the image's own.
        {"initializer_imported", Kind::dylib, 1,
         "ka: initializer pointer in anon from %s is to _elsewhere, which is imported from a dylib for inferred "
         "architecture x86_64\n"},
        {"initializer_imported", Kind::pie, 1,
         "ka: initializer pointer in anon from %s is to _elsewhere, which is imported from a dylib for inferred "
         "architecture x86_64\n"},
        // An initializer or terminator that the loader would not slide with
        // the image: no relocation, or one to an absolute symbol.
        {"initializer_not_rebased_x86_64", Kind::dylib, 1,
         "ka: initializer 0x0 is not rebased: it has no relocation to code in the image in 'anon' from %s for "
         "inferred architecture x86_64\n"},
        {"initializer_not_rebased_i386", Kind::dylib, 1,
         "ka: initializer 0x0 is not rebased: it has no relocation to code in the image in 'anon' from %s for "
         "inferred architecture i386\n",
         "i386"},
        {"initializer_not_rebased_armv7", Kind::dylib, 1,
         "ka: initializer 0x0 is not rebased: it has no relocation to code in the image in 'anon' from %s for "
         "inferred architecture armv7\n",
         "armv7"},
        {"terminator_absolute_x86_64", Kind::dylib, 1,
         "ka: terminator 0x10 is not rebased: it has no relocation to code in the image in 'anon' from %s for "
         "inferred architecture x86_64\n"},
        {"terminator_absolute_i386", Kind::dylib, 1,
         "ka: terminator 0x10 is not rebased: it has no relocation to code in the image in 'anon' from %s for "
         "inferred architecture i386\n",
         "i386"},
        // A cpu subtype that names no architecture: the object does not set
        // the link's architecture, and is then ignored as a foreign one.
        {"unknown_subtype", Kind::relocatable, 0,
         "ka: warning: -arch not specified\n"
         "ka: warning: ignoring file %s, file was built for arm??? which is not the architecture being linked "
         "(x86_64): %s\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string object = kInputs + "/damaged_link_" + c.fixture + ".o";
        const std::string out = dir / "out";
        const ProcessResult r = katest::runProcess(linkArgs(c.kind, c.arch, object, out));
        std::string err = c.err;
        for (size_t at = err.find("%s"); at != std::string::npos; at = err.find("%s", at + object.size()))
            err.replace(at, 2, object);
        EXPECT_EQ(r.status, c.status) << c.fixture;
        EXPECT_EQ(r.err, err) << c.fixture;
        // A failed link leaves no output.
        if (c.status != 0) {
            EXPECT_NE(::access(out.c_str(), F_OK), 0) << c.fixture << ": output left behind";
        }
    }
}

} // namespace
