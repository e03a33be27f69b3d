// Dynamic programs linked by ka, run under the test runner of their
// architecture and compared with their gcc-built x86_64 Linux versions: a
// main executable against two ka-linked dylibs (one calling the other, one
// exporting a resolver function) and a weak dylib that is absent at run
// time, and an executable whose main is in a dylib. Each is linked for
// x86_64, i386 and armv7 (Thumb and ARM code), by ka directly and through
// clang as its linker driver; the x86_64 images are also checked with
// llvm-objdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "LazyBindRecords.h"
#include "Objdump.h"
#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"

using namespace katest;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;
const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";

// An architecture the programs are built for: its objects
// (dynamic_<name><suffix>.o), and what its links add.
struct Arch {
    const char* name;   // the test's name for it
    const char* arch;   // -arch
    const char* suffix; // of the object files
    const char* versionOption;
    const char* version;
    std::vector<std::string> flags; // i386 dylibs and PIEs hold text relocations of absolute code
    // A slide that moves the main executable far from where the runner would
    // put it, inside the architecture's address space.
    const char* farSlide;
};

const Arch kX86_64 = {"x86_64", "x86_64", "", "-tarnos_version_min", "10.8", {}, "--slide=0x7f0000000"};
const Arch kArchs[] = {
    kX86_64,
    {"i386", "i386", "_i386", "-tarnos_version_min", "10.8", {"-read_only_relocs", "suppress"}, "--slide=0x30000000"},
    {"armv7_thumb", "armv7", "_armv7", "-pell_version_min", "6.0", {}, "--slide=0x30000000"},
    {"armv7_arm", "armv7", "_armv7_arm", "-pell_version_min", "6.0", {}, "--slide=0x30000000"},
};

// Test failures name the architecture, not the struct's bytes.
void PrintTo(const Arch& arch, std::ostream* os) { *os << arch.name; }

std::string basalDir(const Arch& arch) { return kInputs + "/basal/" + arch.arch; }
std::string native(const std::string& name) { return kInputs + "/dynamic_native/" + name; }
std::string installName(const std::string& lib) { return "/opt/dyn/lib" + lib + ".dylib"; }

// Links with ka itself, or through clang as the linker driver. Either way the
// link targets 10.8 (LC_MAIN, PIE) and finds the system library only through
// -L<dir> -lBasal, with the default directories left out (-Z).
class Linker {
public:
    Linker(const Arch& arch, bool throughClang) : _arch(arch), _clang(throughClang) {}

    std::string name() const { return std::string(_clang ? "clang --ld-path" : "ka") + " " + _arch.name; }
    std::string object(const std::string& name) const {
        return kInputs + "/dynamic_" + name + _arch.suffix + ".o";
    }

    CommandResult dylib(const std::string& lib, std::vector<std::string> inputs, const std::string& out) const {
        std::vector<std::string> flags = {"-install_name", installName(lib)};
        if (lib == "bottom")
            flags.insert(flags.end(), {"-init", "_bottom_init"});
        return link(true, flags, inputs, out);
    }
    CommandResult executable(std::vector<std::string> flags, std::vector<std::string> inputs,
                             const std::string& out) const {
        return link(false, flags, inputs, out);
    }

private:
    CommandResult link(bool dylib, const std::vector<std::string>& flags, const std::vector<std::string>& inputs,
                       const std::string& out) const {
        std::vector<std::string> args;
        if (_clang) {
            // clang passes only -dynamic -arch x86_64 -o ... and the inputs;
            // LIBRARY_PATH would add -L directories of its own.
            args = {"env",
                    "-u",
                    "LIBRARY_PATH",
                    KA_CLANG,
                    std::string("--target=") + _arch.arch + "-none-macho",
                    "--ld-path=" + kKa,
                    std::string("-Wl,") + _arch.versionOption + "," + _arch.version,
                    "-L" + basalDir(_arch),
                    "-lBasal",
                    "-Wl,-Z"};
            if (dylib)
                args.push_back("-dynamiclib");
            for (const std::string& f : flags)
                args.push_back("-Wl," + f);
            for (size_t i = 0; i + 1 < _arch.flags.size(); i += 2)
                args.push_back("-Wl," + _arch.flags[i] + "," + _arch.flags[i + 1]);
        } else {
            args = {kKa, "-arch", _arch.arch, _arch.versionOption, _arch.version, "-L" + basalDir(_arch), "-lBasal",
                    "-Z"};
            if (dylib)
                args.push_back("-dylib");
            args.insert(args.end(), flags.begin(), flags.end());
            args.insert(args.end(), _arch.flags.begin(), _arch.flags.end());
        }
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-o", out});
        return runCommand(args, "2>&1");
    }

    const Arch& _arch;
    bool _clang;
};

// The images of one complete set, linked into a scratch directory.
struct Programs {
    TempDir dir;
    std::string bottom = dir / "libbottom.dylib";
    std::string top = dir / "libtop.dylib";
    std::string weak = dir / "libweak.dylib";
    std::string entry = dir / "libentry.dylib";
    std::string main = dir / "main";
    std::string app = dir / "app";
    bool linked = false;

    explicit Programs(const Linker& linker) {
        auto object = [&](const std::string& name) { return linker.object(name); };
        struct Step {
            std::string what;
            CommandResult result;
        };
        const Step steps[] = {
            {"libbottom", linker.dylib("bottom", {object("bottom")}, bottom)},
            {"libtop", linker.dylib("top", {object("top"), bottom}, top)},
            {"libweak", linker.dylib("weak", {object("weak")}, weak)},
            {"libentry", linker.dylib("entry", {object("entry"), top, bottom}, entry)},
            {"main", linker.executable({"-weak_library", weak}, {object("main"), object("other"), top, bottom}, main)},
            {"app", linker.executable({}, {object("app"), entry, bottom}, app)},
        };
        linked = true;
        for (const Step& s : steps) {
            EXPECT_EQ(s.result.status, 0) << linker.name() << " " << s.what << ": " << s.result.output;
            EXPECT_EQ(s.result.output.find("warning"), std::string::npos) << s.what << ": " << s.result.output;
            linked = linked && s.result.status == 0;
        }
    }

    // The command of `runner` for `image`: the dylibs by install name;
    // libweak only when `withWeak`.
    std::vector<std::string> run(const ArchRunner& runner, const std::string& image,
                                 const std::vector<std::string>& options, bool withWeak = false) const {
        std::vector<std::string> args = runner.command;
        args.insert(args.end(), options.begin(), options.end());
        for (const auto& [lib, path] : std::map<std::string, std::string>{{"bottom", bottom}, {"top", top},
                                                                           {"entry", entry}, {"weak", weak}})
            if (lib != "weak" || withWeak)
                args.insert(args.end(), {"--dylib", installName(lib) + "=" + path});
        args.push_back(image);
        return args;
    }
};

// The table: every architecture, linked by ka and through clang.
class DynamicProgramRuns : public ::testing::TestWithParam<std::tuple<Arch, bool>> {};

// Each program prints what its native build prints, with the same status:
// the main executable at the runner's own choice of address and at two
// chosen slides, and the executable whose main is in libentry. The runs
// take every kind of binding: lazy calls bound on first use through the
// stub helpers (to the host's C library, to the other dylibs, to a weak
// definition of the image itself), a resolver function, data through the
// GOT and pointers in data, initializers, and weak imports of a dylib that
// is absent and then present.
TEST_P(DynamicProgramRuns, RunAsTheirNativeBuildsDo) {
    const Arch& arch = std::get<0>(GetParam());
    const ArchRunner runner = runnerFor(arch.arch);
    if (!runner.available())
        GTEST_SKIP() << runner.whyMissing;
    const Linker linker(arch, std::get<1>(GetParam()));
    const Programs p(linker);
    ASSERT_TRUE(p.linked);
    struct Run {
        std::string image, nativeImage;
        std::vector<std::string> options, args;
    };
    const Run runs[] = {
        {p.main, native("main"), {}, {}},
        {p.main, native("main"), {"--slide=0x10000000"}, {"alpha", "beta"}},
        {p.main, native("main"), {arch.farSlide}, {"gamma"}},
        {p.app, native("app"), {}, {"one", "two"}},
    };
    for (const Run& r : runs) {
        std::vector<std::string> ours = p.run(runner, r.image, r.options);
        std::vector<std::string> theirs = {r.nativeImage};
        ours.insert(ours.end(), r.args.begin(), r.args.end());
        theirs.insert(theirs.end(), r.args.begin(), r.args.end());
        const CommandResult a = runCommand(ours, "2>&1");
        const CommandResult b = runCommand(theirs, "2>&1");
        const std::string what = linker.name() + " " + r.image + " " + (r.options.empty() ? "" : r.options.front()) +
                                 " with " + std::to_string(r.args.size()) + " arguments";
        EXPECT_FALSE(b.output.empty()) << what;
        EXPECT_EQ(a.output, b.output) << what;
        EXPECT_EQ(a.status, b.status) << what;
    }
    // The weak imports bound to 0 above; with libweak present they bind to it.
    const CommandResult present = runCommand(p.run(runner, p.main, {}, true), "2>&1");
    EXPECT_NE(present.output.find("absent=present/present"), std::string::npos) << linker.name() << present.output;
    EXPECT_NE(present.output.find("absent says 14\n"), std::string::npos) << linker.name() << present.output;
}

INSTANTIATE_TEST_SUITE_P(Archs, DynamicProgramRuns, ::testing::Combine(::testing::ValuesIn(kArchs), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Arch, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ThroughClang" : "_Ka");
                         });

class DynamicPrograms : public ::testing::TestWithParam<bool> {};

// What the images hold for the cases the programs exercise.
TEST_P(DynamicPrograms, ImagesHoldWhatTheRunsUse) {
    const Linker linker(kX86_64, GetParam());
    const Programs p(linker);
    ASSERT_TRUE(p.linked);
    const std::string how = linker.name();
    std::smatch m;

    // The main executable: position independent, entered through LC_MAIN,
    // libweak loaded weakly.
    const std::string headers = objdumpMachO({"--private-headers"}, p.main);
    EXPECT_TRUE(std::regex_search(headers, std::regex(R"(MH_MAGIC_64 .* EXECUTE .* PIE)"))) << how;
    EXPECT_NE(headers.find("cmd LC_MAIN"), std::string::npos) << how;
    EXPECT_TRUE(std::regex_search(headers, std::regex(R"(cmd LC_LOAD_WEAK_DYLIB\n.*\n\s+name /opt/dyn/libweak.dylib)")))
        << how;

    // Lazy calls go through the helpers: every lazy pointer except the weak
    // definition's starts at a helper that pushes the offset of the lazy-bind
    // record of that same pointer; _hook's starts at the image's definition.
    std::map<std::string, uint64_t> symbols;
    for (const std::string& line : lines(objdumpMachO({"--syms"}, p.main)))
        if (std::regex_search(line, m, std::regex(R"(^([0-9a-f]{16}) .* __TEXT,__text (\S+)$)")))
            symbols[m[2]] = hexNumber(m[1]);
    std::map<uint64_t, uint64_t> lazyPointer; // address -> initial value
    {
        std::vector<uint8_t> bytes;
        uint64_t start = 0;
        for (const std::string& line : lines(objdumpMachO({"-s", "--section=__DATA,__la_symbol_ptr"}, p.main)))
            if (std::regex_search(line, m, std::regex(R"(^([0-9a-f]{16})\t((?:[0-9a-f]{2} )+))"))) {
                if (bytes.empty())
                    start = hexNumber(m[1]);
                std::istringstream in(m[2].str());
                std::string b;
                while (in >> b)
                    bytes.push_back(uint8_t(hexNumber(b)));
            }
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            uint64_t value = 0;
            for (int k = 7; k >= 0; --k)
                value = value << 8 | bytes[i + size_t(k)];
            lazyPointer[start + i] = value;
        }
    }
    std::map<uint64_t, uint64_t> pushes; // helper address -> pushed offset
    for (const std::string& line :
         lines(objdumpMachO({"-d", "--no-show-raw-insn", "--section=__TEXT,__stub_helper"}, p.main)))
        if (std::regex_search(line, m, std::regex(R"(^\s*([0-9a-f]+):\s+pushq\s+\$(\d+))")))
            pushes[hexNumber(m[1])] = std::stoull(m[2]);
    const std::vector<LazyBindRecord> records = lazyBindRecords(p.main);
    std::vector<std::string> bound;
    for (const LazyBindRecord& r : records) {
        bound.push_back(r.symbol);
        ASSERT_EQ(lazyPointer.count(r.address), 1u) << how << " " << r.symbol;
        const uint64_t helper = lazyPointer.at(r.address);
        ASSERT_EQ(pushes.count(helper), 1u) << how << " " << r.symbol;
        EXPECT_EQ(pushes.at(helper), r.offset) << how << " " << r.symbol;
    }
    for (const char* name : {"_printf", "_free", "_top_make", "_top_sort", "_bottom_ready", "_fast_hash",
                             "_absent_function"})
        EXPECT_NE(std::find(bound.begin(), bound.end(), name), bound.end()) << how << " " << name;
    EXPECT_EQ(lazyPointer.size(), records.size() + 1) << how;
    const std::string weakBinds = objdumpMachO({"--weak-bind"}, p.main);
    ASSERT_TRUE(std::regex_search(weakBinds, m, std::regex(R"(__la_symbol_ptr\s+0x([0-9A-F]+)\s+pointer\s+0\s+_hook)")))
        << how << weakBinds;
    EXPECT_EQ(lazyPointer.at(hexNumber(m[1])), symbols.at("_hook")) << how;

    // Data imported through __got and a pointer into a dylib's data; weak
    // imports from libweak carry the weak-import mark.
    const std::string binds = objdumpMachO({"--bind"}, p.main);
    for (const char* pattern :
         {R"(__got\s+0x[0-9A-F]+ pointer\s+0 libbottom\s+_bottom_counter\n)",
          R"(__got\s+0x[0-9A-F]+ pointer\s+0 libBasal\s+_stdout\n)",
          R"(__data\s+0x[0-9A-F]+ pointer\s+8 libbottom\s+_bottom_table\n)",
          R"(__data\s+0x[0-9A-F]+ pointer\s+0 libBasal\s+_strcmp\n)",
          R"(__got\s+0x[0-9A-F]+ pointer\s+0 libweak\s+_absent_data \(weak_import\)\n)"})
        EXPECT_TRUE(std::regex_search(binds, std::regex(pattern))) << how << " " << pattern << "\n" << binds;

    // libbottom: its -init routine, and the resolver function exported as
    // its stub and its resolver.
    const std::string bottomHeaders = objdumpMachO({"--private-headers"}, p.bottom);
    std::map<std::string, uint64_t> bottomSymbols;
    for (const std::string& line : lines(objdumpMachO({"--syms"}, p.bottom)))
        if (std::regex_search(line, m, std::regex(R"(^([0-9a-f]{16}) .* __TEXT,__text (\S+)$)")))
            bottomSymbols[m[2]] = hexNumber(m[1]);
    ASSERT_TRUE(std::regex_search(bottomHeaders, m, std::regex(R"(cmd LC_ROUTINES_64\n.*\n\s+init_address 0x([0-9a-f]+))")))
        << how;
    EXPECT_EQ(hexNumber(m[1]), bottomSymbols.at("_bottom_init")) << how;
    const std::string trie = objdumpMachO({"--exports-trie"}, p.bottom);
    ASSERT_TRUE(std::regex_search(trie, m, std::regex(R"(0x([0-9A-F]+)\s+_fast_hash \[resolver=0x([0-9A-F]+)\])")))
        << how << trie;
    EXPECT_EQ(hexNumber(m[2]), bottomSymbols.at("_fast_hash")) << how;
    const uint64_t stub = hexNumber(m[1]);
    bool stubFound = false;
    bool inStubs = false;
    for (const std::string& line : lines(objdumpMachO({"--indirect-symbols"}, p.bottom))) {
        std::smatch e;
        if (line.rfind("Indirect symbols for", 0) == 0)
            inStubs = line.find("__stubs") != std::string::npos;
        else if (inStubs && std::regex_search(line, e, std::regex(R"(^0x([0-9a-f]+)\s+\d+\s+_fast_hash)")))
            stubFound = stubFound || hexNumber(e[1]) == stub;
    }
    EXPECT_TRUE(stubFound) << how << ": the trie's stub address 0x" << std::hex << stub << " is not _fast_hash's stub";

    // The executable whose main is in libentry enters through main's stub.
    const std::string appHeaders = objdumpMachO({"--private-headers"}, p.app);
    ASSERT_TRUE(std::regex_search(appHeaders, m, std::regex(R"(cmd LC_MAIN\n\s+cmdsize \d+\n\s+entryoff (\d+))")))
        << how;
    const uint64_t entry = 0x100000000ULL + std::stoull(m[1]);
    bool mainStub = false;
    for (const std::string& line : lines(objdumpMachO({"--indirect-symbols"}, p.app))) {
        std::smatch e;
        if (std::regex_search(line, e, std::regex(R"(^0x([0-9a-f]+)\s+\d+\s+_main$)")))
            mainStub = mainStub || hexNumber(e[1]) == entry;
    }
    EXPECT_TRUE(mainStub) << how;
}

// Linking the whole set again gives the same bytes, image for image.
TEST_P(DynamicPrograms, SameLinksTwiceGiveIdenticalBytes) {
    const Linker linker(kX86_64, GetParam());
    const Programs a(linker);
    const Programs b(linker);
    ASSERT_TRUE(a.linked && b.linked);
    const std::pair<std::string, std::string> images[] = {{a.bottom, b.bottom}, {a.top, b.top},
                                                          {a.weak, b.weak},     {a.entry, b.entry},
                                                          {a.main, b.main},     {a.app, b.app}};
    for (const auto& [first, second] : images) {
        const std::string x = readWholeFile(first);
        EXPECT_FALSE(x.empty()) << first;
        EXPECT_TRUE(x == readWholeFile(second)) << linker.name() << " " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Linkers, DynamicPrograms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ThroughClang" : "Ka");
                         });

} // namespace
