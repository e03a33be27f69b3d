// The command-line scan, the value parsers, the option groups and the queries.
#include <gtest/gtest.h>

#include <fstream>

#include "OptionsTestSupport.h"

using katest::parseOptions;
using katest::Parsed;

namespace {

// With -Z the standard directories are left out, so the search paths must be empty on any machine.
// No architecture is named and there is no input, hence architecture 0 with the name "unknown".
TEST(OptionsDefaults, EmptyCommandLine) {
    Parsed p = parseOptions({"-Z"});
    ASSERT_TRUE(p.options) << p.failure;
    const Options& o = *p.options;
    EXPECT_STREQ(o.outputFilePath(), "a.out");
    EXPECT_EQ(o.outputKind(), Options::kDynamicExecutable);
    EXPECT_STREQ(o.entryName(), "start");
    EXPECT_EQ(o.architecture(), 0);
    EXPECT_STREQ(o.architectureName(), "unknown");
    EXPECT_EQ(o.nameSpace(), Options::kTwoLevelNameSpace);
    EXPECT_EQ(o.undefinedTreatment(), Options::kUndefinedError);
    EXPECT_EQ(o.uuidMode(), Options::kUUIDContent);
    EXPECT_EQ(o.headerPad(), 32u);
    EXPECT_EQ(o.segmentAlignment(), 4096u);
    EXPECT_STREQ(o.vornInstallPath(), "/usr/lib/vorn");
    EXPECT_TRUE(o.archMultiple());
    EXPECT_TRUE(o.inputFiles().empty());
    EXPECT_TRUE(o.librarySearchPaths().empty());
    EXPECT_TRUE(o.frameworkSearchPaths().empty());
}

TEST(OptionsDefaults, StandardDirectoriesWithoutZ) {
    Parsed p = parseOptions({});
    ASSERT_TRUE(p.options) << p.failure;
    // The standard directories are listed when they exist on this machine.
    for (const char* dir : p.options->librarySearchPaths())
        EXPECT_TRUE(std::string(dir) == "/usr/lib" || std::string(dir) == "/usr/local/lib") << dir;
}

TEST(OptionsScan, OutputKinds) {
    // The last kind given usually wins, as in "-bundle -dylib", but -static and -execute depend on
    // what came before. -execute turns a dylib back into a dynamic executable yet leaves a static
    // one static, and -static after -r or -kext does not change the kind.
    struct Case {
        std::vector<std::string> args;
        Options::OutputKind kind;
    } cases[] = {
        {{}, Options::kDynamicExecutable},
        {{"-dylib"}, Options::kDynamicLibrary},
        {{"-bundle"}, Options::kBundle},
        {{"-dylinker"}, Options::kDynamicLinker},
        {{"-preload"}, Options::kPreload},
        {{"-r"}, Options::kObjectFile},
        {{"-kext"}, Options::kKernelExtension},
        {{"-static"}, Options::kStaticExecutable},
        {{"-static", "-execute"}, Options::kStaticExecutable},
        {{"-dylib", "-execute"}, Options::kDynamicExecutable},
        {{"-r", "-static"}, Options::kObjectFile},
        {{"-kext", "-static"}, Options::kKernelExtension},
        {{"-bundle", "-dylib"}, Options::kDynamicLibrary},
    };
    for (const Case& c : cases) {
        // The case is constant, so its arguments are copied before -Z is put in front. Their own
        // order is kept, since the result depends on it.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed p = parseOptions(args);
        ASSERT_TRUE(p.options) << p.failure;
        EXPECT_EQ(p.options->outputKind(), c.kind) << testing::PrintToString(c.args);
    }
}

TEST(OptionsScan, Architectures) {
    // The CPU numbers are the Mach-O ones: x86_64 is the i386 value 7 with the 64-bit flag
    // 0x01000000 added. Both ARM rows share CPU 12 and differ in subtype, 9 against 11, which is
    // why the subtype has to be checked as well as the CPU.
    struct Case {
        const char* name;
        int32_t cpu;
        int32_t sub;
        bool preferSub;
        bool thumb2;
    } cases[] = {
        {"x86_64", 0x01000007, 3, false, false},
        {"i386", 7, 3, false, false},
        {"armv7", 12, 9, true, true},
        {"armv7s", 12, 11, true, true},
    };
    for (const Case& c : cases) {
        Parsed p = parseOptions({"-Z", "-arch", c.name});
        ASSERT_TRUE(p.options) << p.failure;
        EXPECT_EQ(p.options->architecture(), c.cpu) << c.name;
        EXPECT_EQ(p.options->subArchitecture(), c.sub) << c.name;
        EXPECT_EQ(p.options->preferSubArchitecture(), c.preferSub) << c.name;
        EXPECT_EQ(p.options->archSupportsThumb2(), c.thumb2) << c.name;
        EXPECT_STREQ(p.options->architectureName(), c.name);
    }
    // An unsupported name and a missing one fail with different texts, so both paths are checked.
    EXPECT_EQ(parseOptions({"-Z", "-arch", "ppc"}).failure, "unknown/unsupported architecture name for: -arch ppc");
    EXPECT_EQ(parseOptions({"-Z", "-arch"}).failure, "-arch must be followed by an architecture string");
}

TEST(OptionsScan, SetArchitecture) {
    // -r makes an object file, so setting an architecture later does not bring in an assumed
    // minimum OS. The executable further down is the opposite case.
    Parsed p = parseOptions({"-Z", "-r"});
    ASSERT_TRUE(p.options) << p.failure;
    Options& o = *p.options;
    // The CPU type 12 is known but not together with subtype 6. The call changes the name to
    // "unknown architecture" and leaves the CPU at 0, and the object can still take a valid pair
    // afterwards.
    o.setArchitecture(12, 6);
    EXPECT_STREQ(o.architectureName(), "unknown architecture");
    EXPECT_EQ(o.architecture(), 0);
    o.setArchitecture(12, 9);
    EXPECT_STREQ(o.architectureName(), "armv7");
    EXPECT_EQ(o.architecture(), 12);
    EXPECT_EQ(o.subArchitecture(), 9);
    EXPECT_TRUE(o.archSupportsThumb2());
    // An object file assumes no minimum OS.
    EXPECT_EQ(o.tarnVersionMin(), 0u);

    Parsed exe = parseOptions({"-Z"});
    ASSERT_TRUE(exe.options) << exe.failure;
    // The parse is over by now, so a warning from setArchitecture has to be captured separately;
    // it is not part of the parse result.
    testing::internal::CaptureStderr();
    // An executable without a minimum version gets 10.6 at the moment its architecture becomes
    // known, and a warning says so. The getters after this call see the assumed value.
    exe.options->setArchitecture(0x01000007, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ka: warning: -tarnos_version_min not specified, assuming 10.6\n");
    EXPECT_EQ(exe.options->tarnVersionMin(), ka::tarnVersion10_6);
    EXPECT_TRUE(exe.options->makeCompressedVornInfo());
}

TEST(OptionsValueParsers, VersionNumbers) {
    // Three parts are packed into 16, 8 and 8 bits: "10.7" becomes 10 in the upper half and 7 in
    // the next byte, 0x000A0700. Missing parts count as zero. A part too large for its field, an
    // empty part, a fourth part or trailing text makes the number malformed.
    struct Case32 {
        const char* text;
        uint32_t value; // 0xFFFFFFFF: malformed
    } cases32[] = {
        {"1", 0x00010000},     {"1.2", 0x00010200}, {"1.2.3", 0x00010203}, {"65535.255.255", 0xFFFFFFFF - 0},
        {"65536", 0xFFFFFFFF}, {"1.256", 0xFFFFFFFF}, {"1.2.3.4", 0xFFFFFFFF}, {"1.2x", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},      {"1..2", 0xFFFFFFFF}, {"10.7", 0x000A0700},
    };
    for (const Case32& c : cases32) {
        // "65535.255.255" fills all 32 bits and so equals the marker for a malformed number. It is
        // told apart by its text.
        bool malformed = (c.value == 0xFFFFFFFF && std::string(c.text) != "65535.255.255");
        // The parser reports a malformed number by throwing a C string. A bad text that is
        // accepted fails the first check inside the try block, and a good one that is refused
        // fails the check in the handler.
        try {
            uint32_t v = Options::parseVersionNumber32(c.text);
            EXPECT_FALSE(malformed) << c.text;
            EXPECT_EQ(v, c.value) << c.text;
        } catch (const char* msg) {
            EXPECT_TRUE(malformed) << c.text;
            EXPECT_EQ(std::string(msg), std::string("malformed 32-bit x.y.z version number: ") + c.text);
        }
    }

    // Five parts take 24, 10, 10, 10 and 10 bits, so the shifts are 40, 30, 20, 10 and 0. The
    // largest first part is therefore 16777215 and the largest later part 1023.
    EXPECT_EQ(Options::parseVersionNumber64("1.2.3.4.5"), (1ULL << 40) | (2ULL << 30) | (3ULL << 20) | (4 << 10) | 5);
    EXPECT_EQ(Options::parseVersionNumber64("16777215.1023"), (16777215ULL << 40) | (1023ULL << 30));
    // The first two texts are one above the limit of their field, the third has a sixth part and
    // the last has no number at all.
    for (const char* bad : {"16777216", "1.1024", "1.2.3.4.5.6", "a"}) {
        try {
            Options::parseVersionNumber64(bad);
            ADD_FAILURE() << bad;
        } catch (const char* msg) {
            EXPECT_EQ(std::string(msg), std::string("malformed 64-bit a.b.c.d.e version number: ") + bad);
        }
    }
}

TEST(OptionsValueParsers, MinimumOSVersions) {
    // The major number goes into the upper half and the minor one into bits 8 to 15, so "10.10"
    // gives 0x000A0A00 and a third part changes nothing. 255 is the largest minor number that
    // fits; 256 would spill into the major number and is refused. A bad -tarnos_version_min costs
    // a warning and leaves the minimum at 0, while a bad -pell_version_min fails the parse. The
    // quillos and simulator options fill the same field as -pell_version_min.
    struct Case {
        std::vector<std::string> args;
        uint32_t tarn;
        uint32_t pell;
        const char* failure;
        const char* warning;
    } cases[] = {
        {{"-tarnos_version_min", "10.4"}, 0x000A0400, 0, "", ""},
        // The minor number is read whole; what follows it is ignored.
        {{"-tarnos_version_min", "10.10"}, 0x000A0A00, 0, "", ""},
        {{"-tarnos_version_min", "10.7.2"}, 0x000A0700, 0, "", ""},
        {{"-tarnos_version_min", "10.255"}, 0x000AFF00, 0, "", ""},
        {{"-tarnos_version_min", "10.256"}, 0, 0, "", "unknown option to -tarnos_version_min, not 10.x"},
        {{"-tarnos_version_min", "11.0"}, 0, 0, "", "unknown option to -tarnos_version_min, not 10.x"},
        {{"-tarnos_version_min"}, 0, 0, "-tarnos_version_min argument missing", ""},
        {{"-pell_version_min", "4.3"}, 0, 0x00040300, "", ""},
        {{"-quillos_version_min", "5.0.1"}, 0, 0x00050000, "", ""},
        {{"-pell_simulator_version_min", "6.1"}, 0, 0x00060100, "", ""},
        {{"-pell_version_min"}, 0, 0, "-pell_version_min argument missing", ""},
        {{"-pell_version_min", "x.1"}, 0, 0, "-pell_version_min argument is not a number", ""},
        {{"-pell_version_min", "41"}, 0, 0, "-pell_version_min argument is missing period as second character", ""},
        {{"-pell_version_min", "4.x"}, 0, 0, "-pell_version_min argument is not a number", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed p = parseOptions(args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(p.failure, c.failure);
        // A failed parse yields no Options object, and its failure text has already been compared.
        if (!p.options)
            continue;
        EXPECT_EQ(p.options->tarnVersionMin(), c.tarn);
        EXPECT_EQ(p.options->pellVersionMin(), c.pell);
        // An empty text in the table means that nothing at all may be printed, so stray warnings
        // fail the case too.
        EXPECT_EQ(p.err, *c.warning ? std::string("ka: warning: ") + c.warning + "\n" : "");
    }
}

// The letters add up as bits, r 1, w 2 and x 4, in either case: "rw-" is 1 + 2 = 3 and "r-x" is 1
// + 4 = 5. A dash adds nothing, and an empty text means no access.
TEST(OptionsValueParsers, Protection) {
    EXPECT_EQ(Options::parseProtection("rw-"), 3u);
    EXPECT_EQ(Options::parseProtection("RWX"), 7u);
    EXPECT_EQ(Options::parseProtection("r-x"), 5u);
    EXPECT_EQ(Options::parseProtection(""), 0u);
    try {
        Options::parseProtection("rwz");
        ADD_FAILURE();
    } catch (const char* msg) {
        EXPECT_STREQ(msg, "unknown -segprot lettter in rwz");
    }
}

// Every option that takes arguments, given too few of them.
TEST(OptionsScan, MissingArguments) {
    // The texts are compared whole, and some options report under another name: -weak_framework as
    // -framework, -segcreate as -sectcreate, -dylinker_install_name as -install_name. An argument
    // can also be present and still count as missing. -bundle_loader and -executable_path do not
    // take a following word that starts with a dash as their path, -vorn_env needs an equals sign
    // and -dylib_file a colon.
    struct Case {
        std::vector<std::string> args;
        const char* failure;
    } cases[] = {
        {{"-o"}, "-o missing <path>"},
        {{"-e"}, "-e missing <symbol>"},
        {{"-final_output"}, "-final_output missing <path>"},
        {{"-sdk_version"}, "-sdk_version missing <version>"},
        {{"-dylinker_install_name"}, "-install_name missing <path>"},
        {{"-current_version"}, "-dylib_current_version missing <version>"},
        {{"-compatibility_version"}, "-dylib_compatibility_version missing <version>"},
        {{"-source_version"}, "-source_version missing <version>"},
        {{"-umbrella"}, "-umbrella missing argument"},
        {{"-client_name"}, "-client_name missing argument"},
        {{"-allowable_client"}, "-allowable_client missing argument"},
        {{"-sub_umbrella"}, "-sub_umbrella missing argument"},
        {{"-sub_library"}, "-sub_library missing argument"},
        {{"-init"}, "-init missing argument"},
        {{"-executable_path"}, "-executable_path missing <path>"},
        {{"-executable_path", "-dylib"}, "-executable_path missing <path>"},
        {{"-rpath"}, "missing argument to -rpath"},
        {{"-vorn_env"}, "-vorn_env missing ENV=VALUE"},
        {{"-vorn_env", "NOVALUE"}, "-vorn_env missing ENV=VALUE"},
        {{"-weak_library"}, "-weak_library missing <path>"},
        {{"-lazy_library"}, "-lazy_library missing <path>"},
        {{"-reexport_library"}, "-reexport_library missing <path>"},
        {{"-upward_library"}, "-upward_library missing <path>"},
        {{"-force_load"}, "-force_load missing <path>"},
        {{"-framework"}, "-framework missing next argument"},
        {{"-weak_framework"}, "-framework missing next argument"},
        {{"-bundle_loader"}, "-bundle_loader missing <path>"},
        {{"-bundle_loader", "-x"}, "-bundle_loader missing <path>"},
        {{"-filelist"}, "-filelist missing <path>"},
        {{"-dylib_file"}, "-dylib_file must followed by two colon separated paths"},
        {{"-dylib_file", "nocolon"}, "-dylib_file must followed by two colon separated paths"},
        {{"-sectcreate", "__A", "__b"}, "-sectcreate missing <segment> <section> <file-path>"},
        {{"-segcreate"}, "-sectcreate missing <segment> <section> <file-path>"},
        {{"-lto_library"}, "missing argument to -lto_library"},
        {{"-object_path_lto"}, "missing argument to -object_path_lto"},
        {{"-mllvm"}, "missing argument to -mllvm"},
        {{"-exported_symbols_list"}, "missing file after -exported_symbols_list"},
        {{"-force_symbols_not_weak_list"}, "missing file after -force_symbols_not_weak_list"},
        {{"-exported_symbols_order"}, "missing file after -exported_symbols_order"},
        {{"-order_file"}, "missing file after -order_file"},
        {{"-alias_list"}, "missing file after -alias_list"},
        {{"-exported_symbol"}, "-exported_symbol missing <symbol>"},
        {{"-unexported_symbol"}, "-unexported_symbol missing <symbol>"},
        {{"-force_symbol_weak"}, "-force_symbol_weak missing <symbol>"},
        {{"-force_symbol_not_weak"}, "-force_symbol_not_weak missing <symbol>"},
        {{"-u"}, "-u missing argument"},
        {{"-U"}, "-U missing argument"},
        {{"-alias", "_a"}, "missing argument to -alias"},
        {{"-why_live"}, "-why_live missing symbol name argument"},
        {{"-seg1addr"}, "-seg1addr missing <address>"},
        {{"-image_base"}, "-image_base missing <address>"},
        {{"-segs_read_only_addr"}, "-segs_read_only_addr missing <address>"},
        {{"-segs_read_write_addr"}, "-segs_read_write_addr missing <address>"},
        {{"-seg_addr_table"}, "-seg_addr_table missing argument"},
        {{"-segaddr", "__TEXT"}, "-segaddr missing segName Adddress"},
        {{"-segprot", "__TEXT", "rwx"}, "-segprot missing segName max-prot init-prot"},
        {{"-seg_page_size", "__TEXT"}, "-seg_page_size missing segName Adddress"},
        {{"-segalign"}, "-segalign missing <size>"},
        {{"-sectalign", "__TEXT", "__text"}, "-sectalign missing <segment> <section> <file-path>"},
        {{"-pagezero_size"}, "-pagezero_size missing <size>"},
        {{"-stack_addr"}, "-stack_addr missing <address>"},
        {{"-stack_size"}, "-stack_size missing <address>"},
        {{"-headerpad"}, "-headerpad missing argument"},
        {{"-sectorder", "__TEXT", "__text"}, "-sectorder missing <segment> <section> <file-path>"},
        {{"-read_only_relocs"}, "-read_only_relocs missing [ warning | error | suppress ]"},
        {{"-read_only_relocs", "warn"}, "-read_only_relocs missing [ warning | error | suppress ]"},
        {{"-objc_abi_version"}, "-objc_abi_version missing version number"},
        {{"-map"}, "missing argument to -map"},
        {{"-dtrace"}, "-dtrace missing argument"},
        {{"-dot"}, "-dot missing argument"},
        {{"-syslibroot"}, "-syslibroot missing argument"},
        {{"-L"}, "-L missing argument"},
        {{"-F"}, "-F missing argument"},
        {{"-L", ""}, "-L must be immediately followed by a directory path (no space)"},
        {{"-F", ""}, "-F must be immediately followed by a directory path (no space)"},
    };
    // -Z goes to the front so that the option under test stays at the end, where its arguments
    // really are missing. Options with several arguments are given some of them, such as two of
    // the three for -sectcreate, to check that the whole group is required.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        EXPECT_EQ(parseOptions(args).failure, c.failure) << testing::PrintToString(c.args);
    }
}

TEST(OptionsScan, UnknownOptionsAndPrefixForms) {
    EXPECT_EQ(parseOptions({"-Z", "-foo"}).failure, "unknown option: -foo");
    // An architecture given first does not change how an unknown option is reported.
    EXPECT_EQ(parseOptions({"-Z", "-arch", "x86_64", "-foo"}).failure, "unknown option: -foo");
    // The short alias form is -i, a name, a colon and a second name. Without the colon, "-iname"
    // is not an alias and falls through to the unknown options.
    EXPECT_EQ(parseOptions({"-Z", "-iname"}).failure, "unknown option: -iname");
    EXPECT_EQ(parseOptions({"-Z", "-lazy_foo"}).failure, "unknown option: -lazy_foo");
    // -lazy_library is its own option, not -l with the name azy_library.
    EXPECT_EQ(parseOptions({"-Z", "-lazy_library"}).failure, "-lazy_library missing <path>");

    // The two alias forms take their names in opposite order: "-ifoo:bar" puts the alias first,
    // "-alias _a _b" the real name. Both append to one list, in command-line order.
    Parsed p = parseOptions({"-Z", "-ifoo:bar", "-ysym", "-alias", "_a", "_b"});
    ASSERT_TRUE(p.options) << p.failure;
    ASSERT_EQ(p.options->cmdLineAliases().size(), 2u);
    EXPECT_STREQ(p.options->cmdLineAliases()[0].realName, "bar");
    EXPECT_STREQ(p.options->cmdLineAliases()[0].alias, "foo");
    EXPECT_STREQ(p.options->cmdLineAliases()[1].realName, "_a");
    EXPECT_STREQ(p.options->cmdLineAliases()[1].alias, "_b");
    // -y has its symbol attached, and the warning names the option without it.
    EXPECT_EQ(p.err, "ka: warning: option -y is obsolete and being ignored\n");
}

TEST(OptionsScan, InputBeyondTheOrdinalRange) {
    // Link order keeps 16 bits of argument position; an input further on
    // fails instead of sharing its order with an earlier one.
    std::vector<std::string> args(65535, "-r");
    // The program name takes position 0, so entry i of this vector is argument i + 1. The input
    // appended after 65535 entries is argument 65536, one past what 16 bits hold. Repeating -r
    // just fills the places in between.
    args[0] = "-Z";
    args.push_back("/dev/null");
    EXPECT_EQ(parseOptions(args).failure,
              "too many command-line arguments to give each input a link order (limit 65535)");
    // Two entries go and one comes back, which leaves 65535. The input is now argument 65535, the
    // highest position that is still accepted.
    args.pop_back();
    args.pop_back();
    args.push_back("/dev/null");
    Parsed p = parseOptions(args);
    ASSERT_TRUE(p.options) << p.failure;
    EXPECT_EQ(p.options->inputFiles()[0].ordinal.majorIndex(), 65535);
}

TEST(OptionsScan, ObsoleteAndIgnoredOptions) {
    // Ignored options fall into two groups: most rows expect one warning for each obsolete option,
    // while the last row expects silence from every option in it. The warnings are compared as one
    // text, so their order follows the command line.
    struct Case {
        std::vector<std::string> args;
        const char* warnings;
    } cases[] = {
        {{"-noall_load"}, "ka: warning: option -noall_load is obsolete and being ignored\n"},
        {{"-m", "-X", "-b"},
         "ka: warning: option -m is obsolete and being ignored\n"
         "ka: warning: option -X is obsolete and being ignored\n"
         "ka: warning: option -b is obsolete and being ignored\n"},
        // One or two arguments are stepped over, so "foo" is not an input file.
        {{"-A", "foo"}, "ka: warning: option -A is obsolete and being ignored\n"},
        {{"-sectobjectsymbols", "a", "b"}, "ka: warning: option -sectobjectsymbols is obsolete and being ignored\n"},
        {{"-seg_addr_table_filename", "x"},
         "ka: warning: option -seg_addr_table_filename is obsolete and being ignored\n"},
        // The last argument may be an obsolete option whose arguments are missing.
        {{"-sectobjectsymbols", "a"}, "ka: warning: option -sectobjectsymbols is obsolete and being ignored\n"},
        {{"-Y", "foo", "-multiply_defined", "bar", "-dynamic", "-M", "-new_linker", "-dot", "x"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed p = parseOptions(args);
        ASSERT_TRUE(p.options) << p.failure << " " << testing::PrintToString(c.args);
        EXPECT_EQ(p.err, c.warnings);
        // Had an argument of an ignored option been taken for a path, it would show up here as an
        // input or have failed the parse as a missing file.
        EXPECT_TRUE(p.options->inputFiles().empty());
    }
}

TEST(OptionsScan, SymbolOptionFailuresAndTreatments) {
    // The order of two conflicting options decides which text appears, so the exported and
    // unexported pairs are tried both ways. The conflict is found before the second file is read:
    // "x" is not reported as a file that cannot be opened. /dev/null serves as a first list that
    // can be read and is empty, so giving the option is enough to cause the conflict. The later
    // rows cover a missing or unknown word for the options that take one from a fixed set.
    struct Case {
        std::vector<std::string> args;
        const char* failure;
    } cases[] = {
        {{"-exported_symbol", "_a", "-unexported_symbols_list", "x"},
         "can't use -unexported_symbols_list and -exported_symbols_list"},
        {{"-unexported_symbol", "_a", "-exported_symbols_list", "x"},
         "can't use -exported_symbols_list and -unexported_symbols_list"},
        {{"-unexported_symbol", "_a", "-exported_symbol", "_b"}, "can't use -exported_symbol and -unexported_symbols"},
        {{"-exported_symbol", "_a", "-unexported_symbol", "_b"}, "can't use -unexported_symbol and -exported_symbol"},
        {{"-exported_symbol", "_a", "-reexported_symbols_list", "x"},
         "can't use -exported_symbols_list and -reexported_symbols_list"},
        {{"-non_global_symbols_strip_list", "/dev/null", "-non_global_symbols_no_strip_list", "x"},
         "can't use -non_global_symbols_no_strip_list and -non_global_symbols_strip_list"},
        {{"-non_global_symbols_no_strip_list", "/dev/null", "-non_global_symbols_strip_list", "x"},
         "can't use -non_global_symbols_no_strip_list and -non_global_symbols_strip_list"},
        {{"-undefined"}, "-undefined missing [ warning | error | suppress | dynamic_lookup ]"},
        {{"-undefined", "dynamic"}, "invalid option to -undefined [ warning | error | suppress | dynamic_lookup ]"},
        {{"-commons"}, "-commons missing [ ignore_dylibs | use_dylibs | error ]"},
        {{"-commons", "use"}, "invalid option to -commons [ ignore_dylibs | use_dylibs | error ]"},
        {{"-weak_reference_mismatches"}, "-weak_reference_mismatches missing [ error | weak | non-weak ]"},
        {{"-weak_reference_mismatches", "strong"},
         "invalid option to -weak_reference_mismatches [ error | weak | non-weak ]"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        EXPECT_EQ(parseOptions(args).failure, c.failure) << testing::PrintToString(c.args);
    }

    // Each row sets three unrelated treatments at once. Between them the rows cover each word
    // named in the -commons and -weak_reference_mismatches failure texts; for -undefined, "error"
    // is the default and is checked with the empty command line.
    struct Accepted {
        std::vector<std::string> args;
        Options::UndefinedTreatment undefined;
        Options::CommonsMode commons;
        Options::WeakReferenceMismatchTreatment weak;
    } accepted[] = {
        {{"-undefined", "dynamic_lookup", "-commons", "use_dylibs", "-weak_reference_mismatches", "weak"},
         Options::kUndefinedDynamicLookup, Options::kCommonsUseDylibs, Options::kWeakReferenceMismatchWeak},
        {{"-undefined", "warning", "-commons", "error", "-weak_reference_mismatches", "error"},
         Options::kUndefinedWarning, Options::kCommonsError, Options::kWeakReferenceMismatchError},
        {{"-undefined", "suppress", "-commons", "ignore_dylibs", "-weak_reference_mismatches", "non-weak"},
         Options::kUndefinedSuppress, Options::kCommonsIgnoreDylibs, Options::kWeakReferenceMismatchNonWeak},
    };
    for (const Accepted& a : accepted) {
        std::vector<std::string> args = a.args;
        // Both options go in front of the row, so the treatments are checked under a flat name
        // space and not under the default two-level one.
        args.insert(args.begin(), {"-Z", "-flat_namespace"});
        Parsed p = parseOptions(args);
        ASSERT_TRUE(p.options) << p.failure;
        EXPECT_EQ(p.options->undefinedTreatment(), a.undefined);
        EXPECT_EQ(p.options->commonsMode(), a.commons);
        EXPECT_EQ(p.options->weakReferenceMismatchTreatment(), a.weak);
    }
}

TEST(OptionsScan, SymbolModes) {
    // The re-export list goes with an unexport list, not with an export list.
    Parsed reexport = parseOptions({"-Z", "-unexported_symbols_list", "/dev/null", "-reexported_symbols_list",
                                    "/dev/null"});
    ASSERT_TRUE(reexport.options) << reexport.failure;
    EXPECT_EQ(reexport.options->exportMode(), Options::kUnexportList);

    // A list of interposable symbols is the narrower request and stays in force although a plain
    // -interposable follows. Adding -single_module, as in the next parse, switches interposing off
    // altogether.
    Parsed list = parseOptions({"-Z", "-interposable_list", "/dev/null", "-interposable"});
    ASSERT_TRUE(list.options) << list.failure;
    EXPECT_EQ(list.options->interposeMode(), Options::kInterposeList);
    Parsed single = parseOptions({"-Z", "-interposable_list", "/dev/null", "-interposable", "-single_module"});
    ASSERT_TRUE(single.options) << single.failure;
    EXPECT_EQ(single.options->interposeMode(), Options::kInterposeNone);

    // -s is reported as ignored but still has an effect: it strips local symbols and debug
    // information. -x, checked next, strips the local symbols and leaves the debug setting at its
    // default.
    Parsed s = parseOptions({"-Z", "-s"});
    ASSERT_TRUE(s.options);
    EXPECT_EQ(s.options->localSymbolHandling(), Options::kStripAllLocals);
    EXPECT_EQ(s.options->debugInfoStripping(), Options::kDebugInfoNone);
    EXPECT_EQ(s.err, "ka: warning: option -s is obsolete and being ignored\n");
    Parsed x = parseOptions({"-Z", "-x"});
    ASSERT_TRUE(x.options);
    EXPECT_EQ(x.options->localSymbolHandling(), Options::kStripAllLocals);
    EXPECT_EQ(x.options->debugInfoStripping(), Options::kDebugInfoDefault);

    // One pattern and one exact name restrict the exports, so "_foobar" passes through "_foo*",
    // "_bar" by name, and "_baz" matches neither.
    Parsed names = parseOptions({"-Z", "-exported_symbol", "_foo*", "-exported_symbol", "_bar", "-u", "_u1", "-U",
                                 "_maybe", "-why_live", "_live", "-force_symbol_weak", "_w"});
    ASSERT_TRUE(names.options) << names.failure;
    const Options& o = *names.options;
    EXPECT_TRUE(o.shouldExport("_foobar"));
    EXPECT_TRUE(o.shouldExport("_bar"));
    EXPECT_FALSE(o.shouldExport("_baz"));
    EXPECT_TRUE(o.hasWildCardExportRestrictList());
    // The list is checked for being non-empty before its first entry is read. Its size is left
    // open, so further initial undefined symbols would not break this test.
    ASSERT_FALSE(o.initialUndefines().empty());
    EXPECT_STREQ(o.initialUndefines()[0], "_u1");
    // -U allows a symbol to stay undefined, while -u just asks for it. "_u1" is therefore an
    // initial undefined symbol without being an allowed one.
    EXPECT_TRUE(o.allowedUndefined("_maybe"));
    EXPECT_FALSE(o.allowedUndefined("_u1"));
    EXPECT_TRUE(o.printWhyLive("_live"));
    // The name was given exactly, so the query that leaves patterns out finds it too. Forcing it
    // weak must not put it in the opposite set as well.
    EXPECT_TRUE(o.forceWeak("_w"));
    EXPECT_TRUE(o.forceWeakNonWildCard("_w"));
    EXPECT_TRUE(o.hasWeakBitTweaks());
    EXPECT_FALSE(o.forceNotWeak("_w"));
}

TEST(OptionsScan, LayoutOptions) {
    // A base address off the segment alignment is rounded up: 0x1001 goes to 0x2000 with 0x1000
    // alignment, and to 0x10000 with 0x10000. An alignment that is no power of two is cut to its
    // lowest set bit, so 0x3000 becomes 0x1000. The alignment is settled before the base is
    // rounded, which is why the row with 0x100000000 rounds to 4096 bytes. -segs_read_only_addr
    // fills the same base address.
    struct Case {
        std::vector<std::string> args;
        uint64_t baseAddress;
        uint64_t segmentAlignment;
        const char* warnings;
    } cases[] = {
        {{"-seg1addr", "0x1001"}, 0x2000, 0x1000, "ka: warning: -seg1addr not 4096 byte aligned, rounding up\n"},
        {{"-segalign", "0x10000", "-image_base", "1001"}, 0x10000, 0x10000,
         "ka: warning: -seg1addr not 65536 byte aligned, rounding up\n"},
        {{"-seg1addr", "0x3000"}, 0x3000, 0x1000, ""},
        {{"-segalign", "0x3000"}, 0, 0x1000, "ka: warning: alignment for -segalign 0x3000 is not a power of two, using 0x1000\n"},
        // A value without a lowest set bit in its low 32 bits falls back to the page size.
        {{"-segalign", "0"}, 0, 0x1000, "ka: warning: alignment for -segalign 0 is not a power of two, using 0x1000\n"},
        {{"-segalign", "0x100000000", "-seg1addr", "0x1001"}, 0x2000, 0x1000,
         "ka: warning: alignment for -segalign 0x100000000 is not a power of two, using 0x1000\n"
         "ka: warning: -seg1addr not 4096 byte aligned, rounding up\n"},
        {{"-segs_read_only_addr", "0x5000"}, 0x5000, 0x1000, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-Z");
        Parsed p = parseOptions(args);
        ASSERT_TRUE(p.options) << p.failure;
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(p.options->baseAddress(), c.baseAddress);
        EXPECT_EQ(p.options->segmentAlignment(), c.segmentAlignment);
        EXPECT_EQ(p.err, c.warnings);
    }

    // The values are deliberately uneven so that each correction shows. Sizes go down to a page,
    // 0x1800 to 0x1000, whereas a base address goes up. All five warnings are compared further
    // down as one text, so changing the order of these options changes the expected output too.
    Parsed p = parseOptions({"-Z", "-pagezero_size", "0x1800", "-stack_size", "0x1800", "-stack_addr", "0x80000000",
                             "-segaddr", "__DATA", "0x1234", "-seg_page_size",
                             "__TEXT", "0x1800", "-segprot", "__TEXT", "rwx", "r-x", "-headerpad", "0x100000040",
                             "-sectalign", "__DATA", "__data", "0x30", "-sectalign", "__TEXT", "__text", "8000"});
    ASSERT_TRUE(p.options) << p.failure;
    const Options& o = *p.options;
    EXPECT_EQ(o.pageZeroSize(), 0x1000u);
    EXPECT_EQ(o.stackSize(), 0x1000u);
    // The padding is held in 32 bits: 0x100000040 loses its upper part without a warning and
    // leaves 0x40.
    EXPECT_EQ(o.headerPad(), 0x40u);
    // A segment address off the page boundary is reported but kept as given, not rounded.
    EXPECT_EQ(o.customSegmentAddress("__DATA"), 0x1234u);
    EXPECT_TRUE(o.hasCustomSegmentAddress("__UNIXSTACK"));
    // The stack address given is the top, and the segment starts one stack size below it:
    // 0x80000000 - 0x1000 = 0x7FFFF000. The size used is the rounded one, not the 0x1800 from the
    // command line.
    EXPECT_EQ(o.customSegmentAddress("__UNIXSTACK"), 0x80000000u - 0x1000u);
    // A segment without an address of its own also answers 0, so hasCustomSegmentAddress is needed
    // to tell that from a real address of 0.
    EXPECT_EQ(o.customSegmentAddress("__LINKEDIT"), 0u);
    EXPECT_EQ(o.segPageSize("__TEXT"), 0x1000u);
    // A segment not named in -seg_page_size gets the default page size of 0x1000, which here
    // equals the rounded value for "__TEXT".
    EXPECT_EQ(o.segPageSize("__DATA"), 0x1000u);
    EXPECT_EQ(o.maxSegProtection("__TEXT"), 7u);
    EXPECT_EQ(o.initialSegProtection("__TEXT"), 5u);
    // Segments without a -segprot entry have defaults by name: no access for "__PAGEZERO", read
    // for "__LINKEDIT", and read and write for "__DATA". The maximum for "__DATA" is still 7, so
    // access may be widened later, but "__PAGEZERO" stays at 0 even there.
    EXPECT_EQ(o.initialSegProtection("__PAGEZERO"), 0u);
    EXPECT_EQ(o.initialSegProtection("__LINKEDIT"), 1u);
    EXPECT_EQ(o.initialSegProtection("__DATA"), 3u);
    EXPECT_EQ(o.maxSegProtection("__DATA"), 7u);
    EXPECT_EQ(o.maxSegProtection("__PAGEZERO"), 0u);
    // Section alignments are returned as powers of two. 0x30 is cut to its lowest set bit, 0x10,
    // which is 2 to the power of 4.
    EXPECT_EQ(o.customSectionAlignment("__DATA", "__data"), 4);
    // The argument is read as hexadecimal even without 0x: "8000" is 0x8000, or 2 to the power of
    // 15, the largest alignment accepted.
    EXPECT_EQ(o.customSectionAlignment("__TEXT", "__text"), 15);
    EXPECT_FALSE(o.hasCustomSectionAlignment("__TEXT", "__const"));
    EXPECT_EQ(p.err,
              "ka: warning: -pagezero_size not page aligned, rounding down\n"
              "ka: warning: -stack_size not page aligned, rounding down\n"
              "ka: warning: -segaddr __DATA not 4096 byte aligned\n"
              "ka: warning: -seg_page_size __TEXT not 4K aligned, rounding down\n"
              "ka: warning: alignment for -sectalign __DATA __data is not a power of two, using 0x10\n");

    // On a mobile target the maximum protection is the initial one.
    Parsed arm = parseOptions({"-Z", "-arch", "armv7", "-pell_version_min", "5.0", "-segprot", "__TEXT", "rwx", "r-x"});
    ASSERT_TRUE(arm.options) << arm.failure;
    EXPECT_EQ(arm.options->maxSegProtection("__TEXT"), 5u);

    // The first value is one above the limit of 0x8000, and the second starts as a number but has
    // a letter left over. Both long names have 18 characters. Here a section name that is too long
    // fails, whereas -sectcreate shortens it.
    struct Failure {
        std::vector<std::string> args;
        const char* failure;
    } failures[] = {
        {{"-sectalign", "__TEXT", "__text", "0x8001"}, "argument for -sectalign must be less than or equal to 0x8000"},
        {{"-sectalign", "__TEXT", "__text", "0x10z"}, "argument for -sectalign is not a hexadecimal number"},
        {{"-sectalign", "__TEXTTEXTTEXTTEXT", "__text", "4"}, "-sectalign segment name max 16 chars"},
        {{"-sectalign", "__TEXT", "__texttexttexttext", "4"}, "-sectalign section name max 16 chars"},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> args = f.args;
        args.insert(args.begin(), "-Z");
        EXPECT_EQ(parseOptions(args).failure, f.failure);
    }
    // Zero has no set bit to align to. It gives a warning instead of a failure, and the resulting
    // power is 0, an alignment of one byte.
    Parsed zero = parseOptions({"-Z", "-sectalign", "__TEXT", "__text", "0"});
    ASSERT_TRUE(zero.options);
    EXPECT_EQ(zero.err, "ka: warning: zero is not a valid -sectalign\n");
    EXPECT_EQ(zero.options->customSectionAlignment("__TEXT", "__text"), 0);

    // Two flags encode three words: "warning" and "suppress" both allow the relocations and differ
    // in whether they are reported.
    struct Relocs {
        const char* word;
        bool allow;
        bool warn;
    } relocs[] = {{"error", false, false}, {"warning", true, true}, {"suppress", true, false}};
    for (const Relocs& r : relocs) {
        Parsed q = parseOptions({"-Z", "-read_only_relocs", r.word});
        ASSERT_TRUE(q.options) << q.failure;
        EXPECT_EQ(q.options->allowTextRelocs(), r.allow) << r.word;
        EXPECT_EQ(q.options->warnAboutTextRelocs(), r.warn) << r.word;
    }
}

TEST(OptionsScan, FeatureAndObjectiveCOptions) {
    // Options that contradict each other are given in pairs, and the later one decides, clearing
    // the flag of the earlier: function starts end up off and data-in-code information on. The
    // same holds for -objc_gc_only after -objc_gc, which adds a warning.
    Parsed p = parseOptions({"-Z", "-function_starts", "-no_function_starts", "-no_data_in_code_info",
                             "-data_in_code_info", "-objc_gc", "-objc_gc_only", "-objc_abi_version", "3", "-no_uuid",
                             "-new_main", "-no_compact_unwind", "-no_encryption"});
    ASSERT_TRUE(p.options) << p.failure;
    const Options& o = *p.options;
    EXPECT_FALSE(o.functionStartsForcedOn());
    EXPECT_TRUE(o.functionStartsForcedOff());
    EXPECT_TRUE(o.dataInCodeInfoForcedOn());
    EXPECT_FALSE(o.dataInCodeInfoForcedOff());
    EXPECT_FALSE(o.objcGc());
    EXPECT_TRUE(o.objcGcOnly());
    // The version 3 is not recognized, so it is reported and the flag for version 2 stays unset.
    EXPECT_FALSE(o.objcAbiVersion2());
    EXPECT_EQ(o.uuidMode(), Options::kUUIDNone);
    EXPECT_TRUE(o.entryPointLoadCommandForcedOn());
    EXPECT_FALSE(o.makeCompactUnwind());
    EXPECT_FALSE(o.makeEncryptable());
    EXPECT_EQ(p.err,
              "ka: warning: -objc_gc_only overriding -objc_gc\n"
              "ka: warning: ignoring unrecognized argument (3) to -objc_abi_version\n");
}

TEST(OptionsScan, IdentityOptions) {
    katest::TempDir dir;
    // No install name is given, so the dylib takes its output path as one. The executable path is
    // an existing directory and gets a slash at the end. "a:b:c" is split at the first colon, so
    // the replacement path is "b:c".
    Parsed p = parseOptions({"-Z", "-arch", "x86_64", "-tarnos_version_min", "10.6", "-dylib", "-o", "/tmp/x.dylib",
                             "-current_version", "1.2.3", "-compatibility_version", "2.1", "-executable_path",
                             dir.path(), "-rpath", "@loader_path", "-dylib_file", "a:b:c", "-allowable_client", "c1"});
    ASSERT_TRUE(p.options) << p.failure;
    const Options& o = *p.options;
    EXPECT_STREQ(o.installPath(), "/tmp/x.dylib");
    EXPECT_EQ(o.currentVersion32(), 0x00010203u);
    EXPECT_EQ(o.compatibilityVersion(), 0x00020100u);
    EXPECT_EQ(std::string(o.executablePath()), dir.path() + "/");
    ASSERT_EQ(o.dylibOverrides().size(), 1u);
    EXPECT_STREQ(o.dylibOverrides()[0].installName, "a");
    EXPECT_STREQ(o.dylibOverrides()[0].useInstead, "b:c");
    EXPECT_EQ(o.rpaths().size(), 1u);
    EXPECT_EQ(o.allowableClients().size(), 1u);

    // A repeated -vorn_env adds an entry instead of replacing the one before.
    Parsed exe = parseOptions({"-Z", "-vorn_env", "A=B", "-vorn_env", "C=D"});
    ASSERT_TRUE(exe.options) << exe.failure;
    EXPECT_EQ(exe.options->vornEnvironmentExtras().size(), 2u);

    // The install path is chosen by rank: -install_name comes before -final_output, and that comes
    // before -o. This parse checks the lower pair and the next one the upper pair.
    Parsed final = parseOptions({"-Z", "-dylib", "-o", "/tmp/x.dylib", "-final_output", "/usr/lib/libx.dylib"});
    ASSERT_TRUE(final.options);
    EXPECT_STREQ(final.options->installPath(), "/usr/lib/libx.dylib");
    Parsed named = parseOptions({"-Z", "-final_output", "/a", "-install_name", "/b"});
    ASSERT_TRUE(named.options);
    EXPECT_STREQ(named.options->installPath(), "/b");
}

TEST(OptionsQueries, CurrentVersion32) {
    // The version is stored in a wider form and narrowed on request. A part too large for its
    // field becomes the largest value that fits, not its low bits: 70000 gives 0xFFFF and 300
    // gives 0xFF. A fourth part is dropped. Each of these counts as truncation and warns.
    struct Case {
        const char* version;
        uint32_t value;
        bool warns;
    } cases[] = {
        {"1.2.3", 0x00010203, false},
        {"70000.1", 0xFFFF0100, true},
        {"1.2.3.4", 0x00010203, true},
        {"1.300", 0x0001FF00, true},
    };
    for (const Case& c : cases) {
        Parsed p = parseOptions({"-Z", "-current_version", c.version});
        ASSERT_TRUE(p.options) << p.failure;
        // The warning belongs to the query and not to the parse, so the capture starts after the
        // parse and ends right after the call. Each round needs its own pair of calls.
        testing::internal::CaptureStderr();
        EXPECT_EQ(p.options->currentVersion32(), c.value) << c.version;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.warns ? "ka: warning: truncating -current_version to fit in 32-bit space used by old mach-o "
                            "format\n"
                          : "")
            << c.version;
    }
}

TEST(OptionsQueries, MinOSAndModes) {
    Parsed p = parseOptions({"-Z", "-tarnos_version_min", "10.6", "-pell_version_min", "6.0"});
    ASSERT_TRUE(p.options);
    // The desktop minimum decides when it is set.
    EXPECT_TRUE(p.options->minOS(ka::tarnVersion10_6, ka::pellVersion6_0));
    // The mobile minimum of 6.0 would satisfy 2.0, but with both set it is not consulted, and 10.6
    // falls short of 10.7.
    EXPECT_FALSE(p.options->minOS(ka::tarnVersion10_7, ka::pellVersion2_0));
    // With just the mobile minimum set, the desktop argument is ignored: 4.2 satisfies 4.2 even
    // beside 10.8, and fails 4.3 even beside 10.4. An equal version counts as met.
    Parsed mobile = parseOptions({"-Z", "-pell_version_min", "4.2"});
    ASSERT_TRUE(mobile.options);
    EXPECT_TRUE(mobile.options->minOS(ka::tarnVersion10_8, ka::pellVersion4_2));
    EXPECT_FALSE(mobile.options->minOS(ka::tarnVersion10_4, ka::pellVersion4_3));
    // With no minimum set at all the answer is false, even for the oldest versions asked about
    // here.
    Parsed none = parseOptions({"-Z"});
    ASSERT_TRUE(none.options);
    EXPECT_FALSE(none.options->minOS(ka::tarnVersion10_4, ka::pellVersion2_0));

    // Globals of libraries, bundles, object files, the dynamic linker and kernel extensions may be
    // used from outside, so they count as roots. Executables do not get this. An export list takes
    // it away from a dylib, since the list then names what is needed, while an unexport list
    // leaves it in place.
    struct Roots {
        std::vector<std::string> args;
        bool roots;
    } roots[] = {
        {{"-dylib"}, true},
        {{"-bundle"}, true},
        {{"-r"}, true},
        {{"-dylinker"}, true},
        {{"-kext"}, true},
        {{}, false},
        {{"-static"}, false},
        {{"-dylib", "-exported_symbol", "_a"}, false},
        {{"-dylib", "-unexported_symbol", "_a"}, true},
    };
    for (const Roots& r : roots) {
        std::vector<std::string> args = r.args;
        args.insert(args.begin(), "-Z");
        Parsed q = parseOptions(args);
        ASSERT_TRUE(q.options);
        EXPECT_EQ(q.options->allGlobalsAreDeadStripRoots(), r.roots) << testing::PrintToString(r.args);
    }

    // An unexport list works the other way round from an export list: names that are not on it are
    // exported. This parse also gives the defaults for a local symbol, which is kept and not
    // interposable.
    Parsed unexport = parseOptions({"-Z", "-unexported_symbol", "_hidden"});
    ASSERT_TRUE(unexport.options);
    EXPECT_FALSE(unexport.options->shouldExport("_hidden"));
    EXPECT_TRUE(unexport.options->shouldExport("_other"));
    EXPECT_TRUE(unexport.options->keepLocalSymbol("_l"));
    EXPECT_FALSE(unexport.options->interposable("_l"));
    // Both answers for "_l" turn round here: -multi_module makes it interposable and -x stops it
    // from being kept.
    Parsed all = parseOptions({"-Z", "-multi_module", "-x"});
    ASSERT_TRUE(all.options);
    EXPECT_TRUE(all.options->interposable("_l"));
    EXPECT_FALSE(all.options->keepLocalSymbol("_l"));
}

TEST(OptionsQueries, DemangleSymbol) {
    Parsed plain = parseOptions({"-Z"});
    ASSERT_TRUE(plain.options);
    // Without -demangle the name comes back unchanged, even though it could be demangled.
    EXPECT_STREQ(plain.options->demangleSymbol("__Z3fooi"), "__Z3fooi");
    Parsed p = parseOptions({"-Z", "-demangle"});
    ASSERT_TRUE(p.options);
    // Mach-O symbols carry an extra leading underscore. It has to come off before "_Z3fooi" can be
    // demangled to "foo(int)".
    EXPECT_STREQ(p.options->demangleSymbol("__Z3fooi"), "foo(int)");
    EXPECT_STREQ(p.options->demangleSymbol("_main"), "_main");
    // The prefix looks mangled but the rest is not valid, so the original text is returned, both
    // underscores included.
    EXPECT_STREQ(p.options->demangleSymbol("__Znot valid"), "__Znot valid");
}

TEST(OptionsFileInfo, MovingHandsThePathOver) {
    Options::FileInfo local;
    local.setPath("/some/path.o");
    local.weakImport = true;
    local.inputFileSlot = 7;
    local.readyToParse = true;
    // The raw address is noted before the move. Comparing addresses later shows that the text was
    // handed over and not copied, which a comparison of the strings alone would not.
    const char* path = local.path;

    std::vector<Options::FileInfo> list;
    list.push_back(std::move(local));
    // Reading the source after the move is intended: its path must be null, so that a single entry
    // holds the text and two do not refer to it at once.
    EXPECT_EQ(local.path, nullptr);
    EXPECT_EQ(list[0].path, path);
    // The move carries properties of the input along but resets the parsing state: the slot goes
    // from 7 back to -1 and the ready flag back to false. State of this kind therefore has to be
    // set once the entry is in its final place.
    EXPECT_TRUE(list[0].weakImport);
    EXPECT_EQ(list[0].inputFileSlot, -1);
    EXPECT_FALSE(list[0].readyToParse);
    // Growing the vector moves the entries again; the path stays the same.
    for (int i = 0; i < 100; ++i)
        list.emplace_back();
    EXPECT_EQ(list[0].path, path);
    EXPECT_STREQ(list[0].path, "/some/path.o");
    // Copying is ruled out at compile time, because two entries would otherwise hold the same
    // path.
    static_assert(!std::is_copy_constructible_v<Options::FileInfo>);
}

TEST(OptionsFileInfo, CheckFileExists) {
    katest::TempDir dir;
    std::string file = dir / "f.o";
    // The stream is a temporary, so the five bytes are flushed and the file closed before its
    // length is asked for.
    std::ofstream(file) << "12345";
    Options::FileInfo info;
    // A failed check must leave the path null, so the same object can be tried on the next
    // candidate.
    EXPECT_FALSE(info.checkFileExists((dir / "missing").c_str()));
    EXPECT_EQ(info.path, nullptr);
    ASSERT_TRUE(info.checkFileExists(file.c_str()));
    EXPECT_EQ(std::string(info.path), file);
    EXPECT_EQ(info.fileLength, 5u);
    EXPECT_NE(info.modificationTime, 0);
    // Without an argument the check uses the path stored by the successful call above, so it
    // depends on that call having come first.
    EXPECT_TRUE(info.checkFileExists());
}

} // namespace
