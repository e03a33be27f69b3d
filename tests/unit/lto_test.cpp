// Bitcode inputs: the reader's placeholder atoms and architecture checks, and
// links that optimise bitcode at link time (names across the boundary,
// temporary files, relocatable output, reproducibility, i386 and ARM code,
// call frames of a definition that bitcode and an object both make).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "FixupText.h"
#include "Objdump.h"
#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"
#include "TestLinkState.h"
#include "UnwindTables.h"
#include "parsers/lto_file.h"

using katest::CommandResult;
using katest::runCommand;
using katest::TempDir;

namespace {

const std::string kInputs = KA_TEST_INPUTS_DIR;
const std::string kLinker = std::string(KA_BINARY_DIR) + "/ka";
const uint32_t kX86_64 = 0x01000007;

// The bytes of a file, kept for the whole process: libLTO modules and the
// placeholder atoms point into them.
const std::string& keptBytes(const std::string& path) {
    static std::map<std::string, std::string>* kept = new std::map<std::string, std::string>;
    std::string& bytes = (*kept)[path];
    if (bytes.empty())
        bytes = katest::readWholeFile(path);
    return bytes;
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint32_t read32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

void write32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

bool isBitcode(const std::string& bytes) {
    return bytes.size() >= 4 &&
           (bytes.compare(0, 4, "\xDE\xC0\x17\x0B") == 0 || bytes.compare(0, 4, "BC\xC0\xDE") == 0);
}

// A 64-bit Mach-O object file.
bool isObjectFile(const std::string& bytes) {
    return bytes.size() >= 16 && read32(bytes, 0) == 0xFEEDFACF && read32(bytes, 12) == 1;
}

class Collector : public ka::File::AtomHandler {
public:
    void doAtom(const ka::Atom& atom) override { atoms.push_back(&atom); }
    void doFile(const ka::File&) override { ++files; }
    std::vector<const ka::Atom*> atoms;
    int files = 0;
};

CommandResult link(std::vector<std::string> args) {
    args.insert(args.begin(), kLinker);
    return runCommand(args);
}

std::string input(const std::string& name) { return kInputs + "/" + name; }

// Every symbol kind of a bitcode file becomes its placeholder, or only a
// reference of the file's internal atom; static and probe names become neither.
TEST(BitcodeReader, PlaceholdersForEverySymbolKind) {
    const std::string path = input("lto_kinds.o");
    const std::string& bytes = keptBytes(path);
    ka::relocatable::File* f =
        lto::parse(bytesOf(bytes), bytes.size(), path.c_str(), 7, ka::File::Ordinal(0, 3, 0, 0), kX86_64, 3, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->path(), path.c_str()) << "the caller's path string itself";
    EXPECT_EQ(f->type(), ka::File::typeRelocatable);
    EXPECT_EQ(f->ordinal(), ka::File::Ordinal(0, 3, 0, 0));
    EXPECT_EQ(f->debugInfo(), ka::relocatable::File::debugInfoNone);
    EXPECT_STREQ(f->debugInfoPath(), path.c_str());
    EXPECT_EQ(f->stabs(), nullptr);
    EXPECT_TRUE(f->canScatterAtoms());
    EXPECT_FALSE(f->justInTimeforEachAtom("_use", *new Collector));

    Collector c;
    EXPECT_TRUE(f->forEachAtom(c));
    EXPECT_EQ(c.files, 0);
    ASSERT_FALSE(c.atoms.empty());
    const ka::Atom* internal = c.atoms[0];
    EXPECT_STREQ(internal->name(), "import-atom");
    EXPECT_EQ(internal->scope(), ka::Atom::scopeTranslationUnit);
    EXPECT_EQ(internal->symbolTableInclusion(), ka::Atom::symbolTableNotIn);
    EXPECT_TRUE(internal->dontDeadStrip());
    EXPECT_EQ(internal->contentType(), ka::Atom::typeTempLTO);
    EXPECT_STREQ(internal->section().segmentName(), "__TEXT_");
    EXPECT_STREQ(internal->section().sectionName(), "__tmp_lto");
    EXPECT_EQ(internal->section().type(), ka::Section::typeTempLTO);
    std::set<std::string> references;
    for (ka::Fixup* fit = internal->fixupsBegin(); fit != internal->fixupsEnd(); ++fit) {
        EXPECT_EQ(fit->kind, ka::Fixup::kindNone);
        EXPECT_EQ(fit->offsetInAtom, 0u);
        ASSERT_EQ(fit->binding, ka::Fixup::bindingByNameUnbound);
        references.insert(fit->u.name);
    }
    EXPECT_EQ(references, (std::set<std::string>{"_auto_hide", "_common_data", "_hidden_data", "_regular_data",
                                                 "_undef_data", "_use", "_weak_data", "_weak_undef_data"}));

    struct Expected {
        ka::Atom::Definition definition;
        ka::Atom::Combine combine;
        ka::Atom::Scope scope;
        bool autoHide;
        unsigned alignment;
    };
    const std::map<std::string, Expected> expected = {
        {"_regular_data", {ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeGlobal, false, 2}},
        {"_common_data", {ka::Atom::definitionTentative, ka::Atom::combineNever, ka::Atom::scopeGlobal, false, 3}},
        {"_weak_data", {ka::Atom::definitionRegular, ka::Atom::combineByName, ka::Atom::scopeGlobal, false, 2}},
        {"_hidden_data", {ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit, false, 4}},
        {"_auto_hide", {ka::Atom::definitionRegular, ka::Atom::combineByName, ka::Atom::scopeGlobal, true, 2}},
        {"_use", {ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeGlobal, false, 0}},
    };
    std::set<std::string> seen;
    for (size_t i = 1; i < c.atoms.size(); ++i) {
        const ka::Atom* a = c.atoms[i];
        SCOPED_TRACE(a->name());
        auto e = expected.find(a->name());
        ASSERT_NE(e, expected.end());
        seen.insert(a->name());
        EXPECT_EQ(a->definition(), e->second.definition);
        EXPECT_EQ(a->combine(), e->second.combine);
        EXPECT_EQ(a->scope(), e->second.scope);
        EXPECT_EQ(a->autoHide(), e->second.autoHide);
        EXPECT_EQ(a->alignment().powerOf2, e->second.alignment);
        EXPECT_EQ(a->alignment().modulus, 0);
        EXPECT_EQ(a->contentType(), ka::Atom::typeTempLTO);
        EXPECT_EQ(a->symbolTableInclusion(), ka::Atom::symbolTableIn);
        EXPECT_FALSE(a->dontDeadStrip());
        EXPECT_EQ(&a->section(), &internal->section());
        EXPECT_EQ(a->file(), f);
        EXPECT_EQ(a->size(), 0u);
        // Until code generation a placeholder refers only to its file's internal atom.
        ASSERT_EQ(a->fixupsEnd() - a->fixupsBegin(), 1);
        EXPECT_EQ(a->fixupsBegin()->binding, ka::Fixup::bindingDirectlyBound);
        EXPECT_EQ(a->fixupsBegin()->u.target, internal);
        EXPECT_EQ(a->fixupsBegin()->kind, ka::Fixup::kindNone);
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// A module of static functions alone has nothing to resolve.
TEST(BitcodeReader, StaticFunctionsOnly) {
    const std::string path = input("lto_static_only.o");
    const std::string& bytes = keptBytes(path);
    ka::relocatable::File* f =
        lto::parse(bytesOf(bytes), bytes.size(), path.c_str(), 0, ka::File::Ordinal(), kX86_64, 3, false);
    ASSERT_NE(f, nullptr);
    Collector c;
    f->forEachAtom(c);
    ASSERT_EQ(c.atoms.size(), 1u);
    EXPECT_STREQ(c.atoms[0]->name(), "import-atom");
    EXPECT_EQ(c.atoms[0]->fixupsBegin(), c.atoms[0]->fixupsEnd());
}

// Which architecture bitcode is said to be for, and for which links it is accepted.
TEST(BitcodeReader, ArchitectureChecks) {
    // The bitcode of lto_kinds.o without its wrapper.
    const std::string& wrapped = keptBytes(input("lto_kinds.o"));
    static const std::string raw = wrapped.substr(read32(wrapped, 8), read32(wrapped, 12));
    struct Case {
        const char* name;
        const std::string* bytes;
        const char* archName;
        bool x86_64, i386, armv7, armv7s;
    };
    const Case cases[] = {
        {"x86_64", &wrapped, "x86_64", true, false, false, false},
        {"i386", &keptBytes(input("lto_arch_bc_i386.o")), "i386", false, true, false, false},
        {"thumbv7", &keptBytes(input("lto_arch_bc_armv7.o")), "armv7", false, false, true, false},
        // The name asks only the first prefix of each ARM row; the armv7 link also takes "armv7-".
        {"armv7 ARM code", &keptBytes(input("lto_arch_bc_armv7_arm.o")), "unknown bitcode architecture", false,
         false, true, false},
        {"armv6", &keptBytes(input("lto_arch_bc_armv6.o")), "unknown bitcode architecture", false, false, false,
         false},
        {"raw bitcode", &raw, nullptr, true, false, false, false},
        {"object file", &keptBytes(input("lto_arch_obj_i386.o")), nullptr, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* b = bytesOf(*c.bytes);
        const char* name = lto::archName(b, c.bytes->size());
        if (c.archName == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, c.archName);
        EXPECT_EQ(lto::isObjectFile(b, c.bytes->size(), kX86_64, 3), c.x86_64);
        EXPECT_EQ(lto::isObjectFile(b, c.bytes->size(), 7, 3), c.i386);
        EXPECT_EQ(lto::isObjectFile(b, c.bytes->size(), 12, 9), c.armv7);
        EXPECT_EQ(lto::isObjectFile(b, c.bytes->size(), 12, 11), c.armv7s);
        EXPECT_EQ(lto::parse(b, c.bytes->size(), "x", 0, ka::File::Ordinal(), 12, 11, false), nullptr);
    }
}

// Failures and warnings of bitcode inputs as the linker reports them.
TEST(BitcodeReader, FailureTextsInLinks) {
    TempDir tmp;
    const std::string out = tmp / "out";
    const std::string& kinds = keptBytes(input("lto_kinds.o"));
    // A wrapper whose bitcode runs past the end of the file.
    const std::string truncated = tmp / "truncated.o";
    writeFile(truncated, kinds.substr(0, 600));
    // A wrapper whose bitcode is cut short, and its size with it.
    const std::string cut = tmp / "cut.o";
    {
        std::string bytes = kinds.substr(0, read32(kinds, 8) + read32(kinds, 12) - 400);
        write32(bytes, 12, read32(kinds, 12) - 400);
        writeFile(cut, bytes);
    }
    // A wrapper whose bitcode stream is damaged just after its magic: libLTO
    // gives up on it with a fatal error, which ends the link with status 1
    // and its text, not with a signal.
    const std::string damaged = tmp / "damaged.o";
    {
        std::string bytes = kinds;
        bytes[read32(kinds, 8) + 8] = 0;
        writeFile(damaged, bytes);
    }
    const std::string i386 = input("lto_arch_bc_i386.o");
    const std::string armv6 = input("lto_arch_bc_armv6.o");
    const std::string prot = input("lto_protected.o");
    const std::string suffix = " for architecture x86_64\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> pieces; // appear in this order
    } cases[] = {
        {{"-arch", "x86_64", "-r", prot}, 1, {"ka: unknown scope for symbol _p in bitcode file " + prot + suffix}},
        {{"-arch", "x86_64", "-r", i386, input("lto_boundary_obj.o")}, 0,
         {"ka: warning: ignoring file " + i386 + ", lto file was built for i386 which is not the architecture being "
          "linked (x86_64): " + i386 + "\n"}},
        {{"-arch", "armv7", "-r", armv6, input("lto_arch_obj_armv7.o")}, 0,
         {"ka: warning: ignoring file " + armv6 + ", lto file was built for unknown bitcode architecture which is "
          "not the architecture being linked (armv7): " + armv6 + "\n"}},
        {{"-arch", "x86_64", "-r", truncated}, 1,
         {"ka: malformed bitcode file " + truncated + ": its header does not describe bitcode within the file's 600 "
          "bytes" + suffix}},
        {{"-arch", "x86_64", "-r", damaged}, 1, {"ka: bitcode input that libLTO cannot read: "}},
        // libLTO's own text stands between the quotes.
        {{"-arch", "x86_64", "-r", cut}, 1,
         {"ka: could not parse object file " + cut + ": '",
          "', using libLTO version '" + std::string(lto::version()) + "'" + suffix}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out});
        CommandResult r = link(args);
        EXPECT_EQ(r.status, c.status) << r.output;
        size_t at = 0;
        for (const std::string& piece : c.pieces) {
            at = r.output.find(piece, at);
            ASSERT_NE(at, std::string::npos) << piece << "\nin\n" << r.output;
            at += piece.size();
        }
    }
}

std::string nm(const std::string& image) {
    CommandResult r = runCommand({KA_LLVM_NM, image}, "2>/dev/null");
    EXPECT_EQ(r.status, 0);
    return r.output;
}

bool hasSymbol(const std::string& nmOutput, const std::string& kind, const std::string& name) {
    for (const std::string& line : katest::lines(nmOutput))
        if (line.size() > name.size() + 3 && line.substr(line.size() - name.size()) == name &&
            line.substr(line.size() - name.size() - 3, 3) == " " + kind + " ")
            return true;
    return false;
}

bool mentions(const std::string& nmOutput, const std::string& name) {
    for (const std::string& line : katest::lines(nmOutput))
        if (line.size() > name.size() && line.substr(line.size() - name.size() - 1) == " " + name)
            return true;
    return false;
}

const std::vector<std::string> kBoundary = {input("prog_calc_rt.o"), input("lto_boundary_bc.o"),
                                            input("lto_boundary_obj.o")};

std::vector<std::string> staticLink(const std::string& out, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-arch", "x86_64", "-static", "-tarnos_version_min", "10.7", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), kBoundary.begin(), kBoundary.end());
    return args;
}

// Names used only from bitcode keep their definitions in objects, the object's
// strong definition wins over a weak bitcode one, a static bitcode function and
// an unreferenced global are optimised away, an exported name survives.
TEST(LinkTimeOptimisation, NamesAcrossTheBoundary) {
    TempDir tmp;
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{}, {"-dead_strip"}}) {
        SCOPED_TRACE(options.empty() ? "" : options[0]);
        const std::string image = tmp / "boundary";
        CommandResult r = link(staticLink(image, options));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        // 1 * 3 + 1 + 2 + 40
        CommandResult run = runCommand({KA_RUNNER, image}, "2>/dev/null");
        EXPECT_EQ(run.output, "from object 46 weak 2\n");
        const std::string syms = nm(image);
        for (const char* kept : {"_only_from_bitcode", "_called_from_object", "_weak_overridden", "_program_main"})
            EXPECT_TRUE(hasSymbol(syms, "T", kept)) << kept << "\n" << syms;
        for (const char* gone : {"_bitcode_static_helper", "_unreferenced_global", "_exported_global"})
            EXPECT_FALSE(mentions(syms, gone)) << gone << "\n" << syms;
    }
    const std::string exported = tmp / "exported";
    CommandResult r = link(staticLink(exported, {"-exported_symbol", "_exported_global", "-exported_symbol", "start"}));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string syms = nm(exported);
    EXPECT_TRUE(hasSymbol(syms, "T", "_exported_global")) << syms;
    EXPECT_FALSE(mentions(syms, "_unreferenced_global")) << syms;
}

// -save-temps leaves the merged bitcode before and after optimisation and the
// generated object; -object_path_lto keeps the object, or warns and goes on.
TEST(LinkTimeOptimisation, TemporaryFiles) {
    TempDir tmp;
    const std::string image = tmp / "a.out";
    const std::string kept = tmp / "kept.o";
    CommandResult r = link(staticLink(image, {"-save-temps", "-object_path_lto", kept, "-v"}));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\n" + std::string(lto::version()) + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(isBitcode(katest::readWholeFile(image + ".lto.bc")));
    EXPECT_TRUE(isBitcode(katest::readWholeFile(image + ".lto.opt.bc")));
    const std::string object = katest::readWholeFile(image + ".lto.o");
    EXPECT_TRUE(isObjectFile(object));
    EXPECT_EQ(katest::readWholeFile(kept), object);
    // The generated object holds the bitcode's code, not the object's.
    const std::string syms = nm(kept);
    EXPECT_TRUE(hasSymbol(syms, "T", "_called_from_object")) << syms;
    EXPECT_FALSE(hasSymbol(syms, "T", "_only_from_bitcode")) << syms;

    const std::string plain = tmp / "plain";
    r = link(staticLink(plain, {"-object_path_lto", tmp / "missing/kept.o"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "ka: warning: could not write LTO temp file '" + tmp / "missing/kept.o" + "', errno=2\n");
    EXPECT_EQ(katest::readWholeFile(plain), katest::readWholeFile(image)) << "the object is read from memory";
    struct stat st;
    EXPECT_NE(stat((plain + ".lto.o").c_str(), &st), 0) << "no temporary files without -save-temps";
}

// A relocatable link of bitcode alone writes the merged bitcode and ends
// there, with status 1 when -fatal_warnings turned a warning into an error;
// with an object among the inputs it writes an object file (and -mllvm
// options reach libLTO's code generation).
TEST(LinkTimeOptimisation, RelocatableOutput) {
    TempDir tmp;
    const std::vector<std::string> bitcode = {input("prog_calc_main_bc.o"), input("prog_calc_ops_bc.o")};
    const std::string merged = tmp / "merged.o";
    std::vector<std::string> args = {"-arch", "x86_64", "-r", "-o", merged};
    args.insert(args.end(), bitcode.begin(), bitcode.end());
    CommandResult r = link(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(isBitcode(katest::readWholeFile(merged)));
    const std::string syms = nm(merged);
    EXPECT_TRUE(hasSymbol(syms, "T", "_program_main")) << syms;
    EXPECT_TRUE(hasSymbol(syms, "T", "_add")) << syms;

    // Without -arch the linker warns.
    const std::string fatal = tmp / "fatal.o";
    args = {"-r", "-fatal_warnings", "-o", fatal};
    args.insert(args.end(), bitcode.begin(), bitcode.end());
    r = link(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "ka: warning: -arch not specified\nka: fatal warning(s) induced error (-fatal_warnings)\n");
    EXPECT_EQ(katest::readWholeFile(fatal), katest::readWholeFile(merged)) << "the writer did not run after it";

    const std::string mixed = tmp / "mixed.o";
    r = link({"-arch", "x86_64", "-r", "-o", mixed, input("lto_boundary_bc.o"), input("lto_boundary_obj.o"),
              "-mllvm", "-time-passes"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Pass execution timing report"), std::string::npos) << "-mllvm reaches libLTO";
    EXPECT_TRUE(isObjectFile(katest::readWholeFile(mixed)));
    const std::string mixedSyms = nm(mixed);
    EXPECT_TRUE(hasSymbol(mixedSyms, "T", "_program_main")) << mixedSyms;
    EXPECT_TRUE(hasSymbol(mixedSyms, "T", "_only_from_bitcode")) << mixedSyms;
}

// Several bitcode files parsed by several workers at once give the same image
// every time, and each path is printed once under -t.
TEST(LinkTimeOptimisation, ReproducibleWithBusyParseWorkers) {
    TempDir tmp;
    std::vector<std::string> args = {"-arch", "x86_64", "-static", "-tarnos_version_min", "10.7"};
    for (const char* unit : {"rt", "main", "ops", "table", "data"})
        args.push_back(input(std::string("prog_calc_") + unit + "_bc.o"));
    std::string first;
    for (int i = 0; i < 12; ++i) {
        const std::string image = tmp / ("calc" + std::to_string(i));
        std::vector<std::string> run = args;
        run.insert(run.end(), {"-o", image});
        if (i == 0)
            run.push_back("-t");
        CommandResult r = link(run);
        ASSERT_EQ(r.status, 0) << r.output;
        if (i == 0) {
            const std::vector<std::string> printed = katest::lines(r.output);
            EXPECT_EQ(printed.size(), 5u) << r.output;
            for (size_t a = 5; a < args.size(); ++a)
                EXPECT_EQ(std::count(printed.begin(), printed.end(), args[a]), 1) << r.output;
            first = katest::readWholeFile(image);
        } else {
            EXPECT_EQ(katest::readWholeFile(image), first) << "link " << i;
        }
    }
}

// A bitcode file that was read but whose atoms the resolver never took (an
// archive member left unloaded) is not optimised: with no other, the
// optimiser answers as if no bitcode had been read, and libLTO never runs.
TEST(LinkTimeOptimisation, BitcodeReadButNotLoadedIsNotOptimised) {
    const std::string path = input("lto_boundary_bc.o");
    const std::string& bytes = keptBytes(path);
    ka::relocatable::File* f =
        lto::parse(bytesOf(bytes), bytes.size(), path.c_str(), 0, ka::File::Ordinal(0, 1, 0, 0), kX86_64, 3, false);
    ASSERT_NE(f, nullptr);
    // The resolver kept only the file's placeholders, never its internal atom.
    Collector read;
    f->forEachAtom(read);
    std::vector<const ka::Atom*> atoms(read.atoms.begin() + 1, read.atoms.end());
    ASSERT_FALSE(atoms.empty());
    katest::TestLinkState state;
    lto::OptimizeOptions options{};
    Collector handler;
    std::vector<const ka::Atom*> newAtoms;
    std::vector<const char*> undefined;
    EXPECT_FALSE(lto::optimize(atoms, {}, state, options, handler, newAtoms, undefined));
    EXPECT_TRUE(newAtoms.empty());
    EXPECT_TRUE(undefined.empty());
    EXPECT_EQ(handler.files, 0);
    EXPECT_EQ(f->debugInfo(), ka::relocatable::File::debugInfoNone) << "no generated object was read";
}

// Bitcode of a dynamic main executable calls into a dylib through a stub and
// runs; libLTO is loaded only for links that have bitcode.
TEST(LinkTimeOptimisation, DynamicProgramAndLibLTOOnlyWhenNeeded) {
    TempDir tmp;
    const std::string image = tmp / "dynamic";
    const std::vector<std::string> dylib = {"-Z", "-L" + input("basal/x86_64"), "-lBasal"};
    std::vector<std::string> args = {"env", "LD_DEBUG=libs", kLinker, "-arch", "x86_64", "-tarnos_version_min",
                                     "10.8", "-o", image, input("lto_dynamic.o")};
    args.insert(args.end(), dylib.begin(), dylib.end());
    CommandResult r = runCommand(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("libLTO"), std::string::npos) << "the check sees libLTO when it is loaded";
    CommandResult run = runCommand({KA_RUNNER, image, "arg"}, "2>/dev/null");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "square 16 of arg\n");
    CommandResult bind = runCommand({KA_LLVM_OBJDUMP, "--macho", "--lazy-bind", image});
    EXPECT_NE(bind.output.find("libBasal         _printf"), std::string::npos) << bind.output;

    // Objects, an archive and a dylib, none of them bitcode.
    args = {"env", "LD_DEBUG=libs", kLinker, "-arch", "x86_64", "-tarnos_version_min", "10.8", "-dylib", "-o",
            tmp / "plain", input("prog_calc_main.o"), input("prog_calc_ops.o"), input("lto_calc_objects.a"),
            input("prog_calc_rt.o")};
    args.insert(args.end(), dylib.begin(), dylib.end());
    r = runCommand(args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("libLTO"), std::string::npos) << r.output;
}

// A thread-local variable's descriptor refers to __tlv_bootstrap, which no
// input defines; from bitcode the reference appears only with code
// generation. Either way a treatment that lets the name stay undefined binds
// it by flat lookup, and the default one fails. From bitcode, the name is
// listed and reported after code generation as before, where the treatment
// prints.
TEST(LinkTimeOptimisation, NamesCodeGenerationAddsFollowTheUndefinedTreatment) {
    TempDir tmp;
    struct Treatment {
        const char* name;
        std::vector<std::string> options;
        bool links;
        bool listsRemaining; // bitcode: "undef:" before the report
        bool reports;        // bitcode: the report of undefined names
    } treatments[] = {
        {"dynamic_lookup", {"-undefined", "dynamic_lookup"}, true, true, true},
        {"dynamic_lookup, dead stripped", {"-undefined", "dynamic_lookup", "-dead_strip"}, true, false, true},
        {"-U", {"-U", "__tlv_bootstrap"}, true, false, false},
        {"flat, warning", {"-flat_namespace", "-undefined", "warning"}, true, true, true},
        {"flat, suppress", {"-flat_namespace", "-undefined", "suppress"}, true, true, false},
        {"error", {}, false, true, true},
    };
    const std::string kinds[] = {"-dylib", "-bundle"};
    const std::string object = "lto_tlv_obj.o", bitcode = "lto_tlv_bc.o";
    for (const Treatment& t : treatments) {
        for (const std::string& kind : kinds) {
            std::map<std::string, std::string> binds; // by input
            for (const std::string& file : {object, bitcode}) {
                SCOPED_TRACE(std::string(t.name) + " " + kind + " " + file);
                const std::string image = tmp / (file + kind);
                std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.8", kind, "-o", image};
                args.insert(args.end(), t.options.begin(), t.options.end());
                args.push_back(input(file));
                const CommandResult r = link(args);
                const std::string report = "Undefined symbols for architecture x86_64:\n"
                                           "  \"__tlv_bootstrap\", referenced from:\n"
                                           "      _v in " + file + "\n";
                const std::string failure = "ka: symbol(s) not found for architecture x86_64\n";
                std::string expected;
                if (file == bitcode)
                    expected = std::string(t.listsRemaining ? "undef: __tlv_bootstrap\n" : "") +
                               (t.reports ? report : "") + (t.links ? "" : failure);
                else if (!t.links)
                    expected = report + failure;
                EXPECT_EQ(r.output, expected);
                EXPECT_EQ(r.status, t.links ? 0 : 1);
                if (!t.links || r.status != 0)
                    continue;
                const std::string printed = katest::runCommand({KA_BINARY_DIR "/imageprint", "-bind", image}).output;
                EXPECT_NE(printed.find(" flat-namespace   __tlv_bootstrap\n"), std::string::npos) << printed;
                binds[file] = katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--bind", image}).output;
                EXPECT_NE(binds[file].find(" flat-namespace   __tlv_bootstrap\n"), std::string::npos) << binds[file];
                const std::string lazy = katest::runCommand({KA_LLVM_OBJDUMP, "--macho", "--lazy-bind", image}).output;
                EXPECT_EQ(lazy.find("__tlv_bootstrap"), std::string::npos) << lazy;
            }
            // Past the first line, which names the image.
            if (binds.size() == 2) {
                EXPECT_EQ(binds[bitcode].substr(binds[bitcode].find('\n')),
                          binds[object].substr(binds[object].find('\n')))
                    << "the same binds at the same addresses";
            }
        }
    }
}

// The disassembly of one function of an image: its instruction texts.
std::vector<std::string> functionText(const std::string& image, const std::string& function) {
    CommandResult r = runCommand({KA_LLVM_OBJDUMP, "--macho", "-d", "--no-show-raw-insn", image}, "2>/dev/null");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : katest::lines(r.output)) {
        if (!line.empty() && line.back() == ':' && line.find('\t') == std::string::npos) {
            inside = line == function + ":";
            continue;
        }
        if (inside && line.find(":\t") != std::string::npos)
            out.push_back(line.substr(line.find(":\t") + 2));
    }
    return out;
}

bool anyContains(const std::vector<std::string>& text, const std::string& what) {
    for (const std::string& t : text)
        if (t.find(what) != std::string::npos)
            return true;
    return false;
}

// i386 and ARM bitcode link with ordinary objects; the code model follows the
// output: absolute addresses in static executables, PC-relative in a dylib.
TEST(LinkTimeOptimisation, OtherArchitectures) {
    TempDir tmp;
    struct Case {
        const char* arch;
        const char* bitcode;
        std::vector<std::string> kind;
        std::vector<std::string> expected;   // instruction texts of _compute
        std::vector<std::string> unexpected;
    } cases[] = {
        {"i386", "lto_arch_bc_i386.o", {"-static", "-e", "_start"}, {"calll\t_helper", "addl\t_value, %eax"},
         {"calll\t0x"}},
        {"armv7", "lto_arch_bc_armv7.o", {"-static", "-e", "_start"}, {"bl\t_helper", "movw\tr1, _value"},
         {"add\tr1, pc"}},
        {"armv7", "lto_arch_bc_armv7_arm.o", {"-static", "-e", "_start"}, {"blx\t_helper"}, {"add\tr1, pc"}},
        {"armv7", "lto_arch_bc_armv7.o", {"-dylib"}, {"bl\t_helper", "add\tr1, pc"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arch) + " " + c.bitcode + " " + c.kind[0]);
        const std::string image = tmp / "image";
        std::vector<std::string> args = {"-arch", c.arch, "-tarnos_version_min", "10.6", "-o", image};
        args.insert(args.end(), c.kind.begin(), c.kind.end());
        args.insert(args.end(), {input(c.bitcode), input(std::string("lto_arch_obj_") + c.arch + ".o")});
        CommandResult r = link(args);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<std::string> text = functionText(image, "_compute");
        ASSERT_FALSE(text.empty());
        std::string all;
        for (const std::string& t : text)
            all += t + "\n";
        for (const std::string& e : c.expected)
            EXPECT_TRUE(anyContains(text, e)) << e << " in\n" << all;
        for (const std::string& u : c.unexpected)
            EXPECT_FALSE(anyContains(text, u)) << u << " in\n" << all;
        EXPECT_FALSE(functionText(image, "_helper").empty());
    }
}

// The functions that the FDEs of an object describe, as AtomPrint reads them:
// the targets of their pc-begin fields, which follow the CIE pointer.
std::multiset<std::string> fdeFunctionsOf(const std::string& object) {
    const CommandResult r = runCommand({KA_BINARY_DIR "/AtomPrint", object}, "2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    static const std::regex function(R"(^ +0x0008 direct\(([^)]+)\) - direct\(FDE\))");
    std::multiset<std::string> functions;
    std::smatch m;
    for (const std::string& line : katest::lines(r.output))
        if (std::regex_search(line, m, function))
            functions.insert(m[1]);
    return functions;
}

// Which of `functions` the FDEs of an image start at, as llvm-dwarfdump reads
// them: a name for each FDE, its start address for one that starts elsewhere.
// (In a 32-bit image the reader adds an FDE's pc-relative start in 64 bits:
// the low 32 bits are the address.)
std::multiset<std::string> frameStartsOf(const std::string& image, const std::vector<std::string>& functions) {
    const uint64_t addressMask = read32(katest::readWholeFile(image), 0) == 0xFEEDFACE ? 0xFFFFFFFF : ~uint64_t(0);
    const std::map<std::string, uint64_t> symbols = katest::definedSymbols(image);
    std::map<uint64_t, std::string> functionAt;
    for (const std::string& name : functions) {
        const auto pos = symbols.find(name);
        EXPECT_NE(pos, symbols.end()) << name;
        if (pos != symbols.end())
            functionAt[pos->second] = name;
    }
    std::multiset<std::string> starts;
    for (const katest::Frame& f : katest::framesOf(image)) {
        const auto pos = functionAt.find(f.begin & addressMask);
        starts.insert(pos != functionAt.end() ? pos->second : std::to_string(f.begin));
    }
    return starts;
}

// A weak function defined in an object and in bitcode: the object's
// definition wins, and the copy that code generation makes of the bitcode's
// leaves the link with its FDE. Each function has one FDE in relocatable
// output (read back by AtomPrint and by a second link) and in final images,
// in both input orders; with -dead_strip the copy is added and loses to the
// object's definition in the resolver instead. ARM objects give no FDE atoms.
TEST(LinkTimeOptimisation, DroppedDefinitionTakesItsCallFrame) {
    TempDir tmp;
    const std::vector<std::string> functions = {"_g", "_main", "_w"};
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        std::multiset<std::string> expected;
        if (arch != "armv7")
            expected.insert(functions.begin(), functions.end());
        const std::string object = input("lto_weak_twin_obj_" + arch + ".o");
        const std::string bitcode = input("lto_weak_twin_bc_" + arch + ".o");
        for (const std::vector<std::string>& order :
             std::vector<std::vector<std::string>>{{object, bitcode}, {bitcode, object}}) {
            SCOPED_TRACE(arch + (order[0] == object ? ", object first" : ", bitcode first"));
            const std::string relocatable = tmp / "r.o";
            std::vector<std::string> args = {"-arch", arch, "-r", "-o", relocatable};
            args.insert(args.end(), order.begin(), order.end());
            CommandResult r = link(args);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(fdeFunctionsOf(relocatable), expected);

            struct Final {
                const char* what;
                std::vector<std::string> inputs;
                std::vector<std::string> options;
            } finals[] = {
                {"inputs", order, {}},
                {"relocatable output", {relocatable}, {}},
                {"inputs, dead stripped", order, {"-dead_strip"}},
            };
            for (const Final& f : finals) {
                SCOPED_TRACE(f.what);
                const std::string image = tmp / "image";
                args = {"-arch", arch, "-static", "-e", "_main", "-tarnos_version_min", "10.6", "-o", image};
                args.insert(args.end(), f.options.begin(), f.options.end());
                args.insert(args.end(), f.inputs.begin(), f.inputs.end());
                r = link(args);
                EXPECT_EQ(r.status, 0) << r.output;
                if (r.status == 0) {
                    EXPECT_EQ(frameStartsOf(image, functions), expected);
                }
            }
        }
    }
}

// A C++ program whose inline function, which throws, is defined in bitcode
// and in an object with hand-completed exception tables: the object's
// definition wins, and the program runs as its native build does, whether
// the bitcode comes as it is or merged first by a relocatable link, in either
// order, and through relocatable output. The bitcode's copy of the function,
// dropped, has an exception table without landing pads (clang's for this
// target): its FDE, kept, would describe the object's function as well, and
// the unwinder could take it.
TEST(LinkTimeOptimisation, InlineFunctionInBitcodeAndObjectThrowsAndIsCaught) {
    TempDir tmp;
    const CommandResult native = runCommand({input("lto_eh_native/ehinline")}, "2>&1");
    ASSERT_EQ(native.status, 0) << native.output;
    ASSERT_NE(native.output.find("leave checked -4\ncaught -4\n"), std::string::npos) << native.output;

    const std::string bitcode = input("lto_eh_lib_bc.o");
    const std::string object = input("lto_eh_main.o");
    const std::string merged = tmp / "lib.o";
    CommandResult r = link({"-arch", "x86_64", "-r", "-o", merged, bitcode});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(isBitcode(katest::readWholeFile(merged)));
    const std::vector<std::string> functions = {"_main", "__Z7checkedi", "__Z7doubledi"};
    const std::multiset<std::string> expected(functions.begin(), functions.end());
    const std::string relocatable = tmp / "program.o";
    r = link({"-arch", "x86_64", "-r", "-o", relocatable, merged, object});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fdeFunctionsOf(relocatable), expected);

    struct Case {
        const char* what;
        std::vector<std::string> inputs;
    } cases[] = {
        {"merged bitcode first", {merged, object}},
        {"merged bitcode last", {object, merged}},
        {"bitcode first", {bitcode, object}},
        {"bitcode last", {object, bitcode}},
        {"relocatable output", {relocatable}},
        {"merged bitcode first, dead stripped", {"-dead_strip", merged, object}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = tmp / "program";
        std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-L" + input("basal/x86_64"),
                                         "-lBasal", "-Z", "-o", image};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        r = link(args);
        EXPECT_EQ(r.status, 0) << r.output;
        if (r.status != 0)
            continue;
        EXPECT_EQ(frameStartsOf(image, functions), expected);
        const CommandResult run = runCommand({KA_RUNNER, image}, "2>&1");
        EXPECT_EQ(run.output, native.output);
        EXPECT_EQ(run.status, native.status);
    }
}

// A program's own small C library (memmove, memcpy, memset) is an object
// that only the code generated from its bitcode calls. The table: each
// architecture; the library alone, and the library whose memset calls a
// hidden function of bitcode that nothing else calls; a static executable, a
// dylib whose export list leaves the library out, and beside them a dylib
// that exports every name (the library is then a root); each with and without
// -dead_strip.
struct LibcallsArch {
    const char* arch;
    std::vector<std::string> version;
    std::vector<std::string> codeWithTextRelocations; // i386 code is absolute
};

void PrintTo(const LibcallsArch& arch, std::ostream* os) { *os << arch.arch; }

class DeadStripWithBitcode : public ::testing::TestWithParam<LibcallsArch> {};

// Dead stripping keeps what the generated code calls, with what that calls
// in turn (_libcalls_copy_down, called only by memmove; the bitcode's
// _libcalls_fill_byte, called only by memset, which code generation must
// therefore keep), and -why_live shows the way there; what nothing reaches is
// still removed, in the library and in the bitcode that only the unreached
// _libcalls_unused calls (_libcalls_unused_hook). The static program
// runs beside its native build (x86_64), the dylib under the architecture's
// runner with a main executable that calls it.
TEST_P(DeadStripWithBitcode, KeepsWhatOnlyGeneratedCodeCalls) {
    const LibcallsArch& a = GetParam();
    const std::string arch = a.arch;
    const bool x86_64 = arch == "x86_64";
    TempDir tmp;
    const struct Library {
        const char* name;
        std::string object;
        std::string bitcode; // what the library calls, when it calls bitcode
    } libraries[] = {
        {"library", input("lto_libcalls_lib_" + arch + ".o"), ""},
        {"library that calls bitcode", input("lto_libcalls_hooked_lib_" + arch + ".o"),
         input("lto_libcalls_hooks_" + arch + ".o")},
    };
    const std::string code = input("lto_libcalls_code_" + arch + ".o");
    const std::string installName = "/opt/lto/liblibcalls.dylib";
    const std::vector<std::string> basal = {"-L" + input("basal/" + arch), "-lBasal", "-Z"};
    // The bitcode names none of the three; its generated code calls each.
    const std::vector<std::string> libcalls = {"_memmove", "_memcpy", "_memset"};
    for (const std::string& name : libcalls)
        EXPECT_FALSE(mentions(nm(code), name)) << name;

    std::vector<std::string> staticKind = {"-static"};
    if (!x86_64)
        staticKind.insert(staticKind.end(), {"-e", "_libcalls_run"});
    std::vector<std::string> dylibKind = {"-dylib", "-install_name", installName};
    dylibKind.insert(dylibKind.end(), a.codeWithTextRelocations.begin(), a.codeWithTextRelocations.end());
    dylibKind.insert(dylibKind.end(), basal.begin(), basal.end());
    std::vector<std::string> hidingDylibKind = dylibKind;
    hidingDylibKind.insert(hidingDylibKind.end(), {"-exported_symbol", "_libcalls_run"});

    const struct Kind {
        const char* name;
        std::vector<std::string> options;
        bool dylib;
        bool libraryIsRoot; // every global name is exported
    } kinds[] = {
        {"static", staticKind, false, false},
        {"dylib, export list", hidingDylibKind, true, false},
        {"dylib, every name exported", dylibKind, true, true},
    };
    // The argument count decides where the block move starts and how much
    // the fill writes.
    const std::vector<std::vector<std::string>> argumentSets = {{"two"}, {"two", "three", "four", "five"}};
    std::vector<std::string> nativeOutputs;
    for (const std::vector<std::string>& arguments : argumentSets) {
        std::vector<std::string> run = {input("lto_libcalls_native")};
        run.insert(run.end(), arguments.begin(), arguments.end());
        const CommandResult native = runCommand(run, "2>/dev/null");
        ASSERT_EQ(native.status, 0);
        ASSERT_EQ(native.output.rfind("libcalls ", 0), 0u) << native.output;
        nativeOutputs.push_back(native.output);
    }
    const katest::ArchRunner runner = katest::runnerFor(arch);
    for (const Library& l : libraries) {
        const bool callsBitcode = !l.bitcode.empty();
        for (const Kind& k : kinds) {
            for (const bool deadStrip : {false, true}) {
                SCOPED_TRACE(std::string(l.name) + ", " + k.name + (deadStrip ? ", -dead_strip" : ""));
                const std::string image = tmp / (k.dylib ? "liblibcalls.dylib" : "libcalls");
                std::vector<std::string> args = {"-arch", arch};
                args.insert(args.end(), a.version.begin(), a.version.end());
                args.insert(args.end(), k.options.begin(), k.options.end());
                if (deadStrip)
                    args.insert(args.end(), {"-dead_strip", "-why_live", "_libcalls_copy_down"});
                args.insert(args.end(), {"-save-temps", "-o", image});
                if (x86_64 && !k.dylib)
                    args.push_back(input("prog_calc_rt.o"));
                args.push_back(l.object);
                if (callsBitcode)
                    args.push_back(l.bitcode);
                args.push_back(code);
                if (x86_64 && !k.dylib)
                    args.push_back(input("lto_libcalls_main_bc.o"));
                const CommandResult r = link(args);
                EXPECT_EQ(r.status, 0) << r.output;
                if (r.status != 0)
                    continue;
                if (deadStrip)
                    EXPECT_NE(r.output.find("_libcalls_copy_down from " + l.object + "\n  _memmove from " + l.object +
                                            "\n"),
                              std::string::npos)
                        << r.output;
                else
                    EXPECT_EQ(r.output, "");

                const std::string generated = nm(image + ".lto.o");
                for (const std::string& name : libcalls)
                    EXPECT_TRUE(hasSymbol(generated, "U", name)) << name << "\n" << generated;
                const std::string syms = nm(image);
                for (const std::string& name : libcalls)
                    EXPECT_TRUE(mentions(syms, name)) << name << "\n" << syms;
                EXPECT_TRUE(mentions(syms, "_libcalls_copy_down")) << syms;
                EXPECT_EQ(mentions(syms, "_libcalls_unused"), !deadStrip || k.libraryIsRoot) << syms;
                if (callsBitcode) {
                    // Both functions of the bitcode come out of code generation;
                    // the stripping after it keeps only the one reached.
                    for (const char* name : {"_libcalls_fill_byte", "_libcalls_unused_hook"})
                        EXPECT_TRUE(mentions(generated, name)) << name << "\n" << generated;
                    EXPECT_TRUE(mentions(syms, "_libcalls_fill_byte")) << syms;
                    EXPECT_EQ(mentions(syms, "_libcalls_unused_hook"), !deadStrip || k.libraryIsRoot) << syms;
                }

                if (!runner.available())
                    continue;
                std::vector<std::string> run = runner.command;
                if (k.dylib) {
                    const std::string program = tmp / "main";
                    std::vector<std::string> mainArgs = {"-arch", arch};
                    mainArgs.insert(mainArgs.end(), a.version.begin(), a.version.end());
                    mainArgs.insert(mainArgs.end(), a.codeWithTextRelocations.begin(), a.codeWithTextRelocations.end());
                    mainArgs.insert(mainArgs.end(), basal.begin(), basal.end());
                    mainArgs.insert(mainArgs.end(),
                                    {"-o", program, input("lto_libcalls_dylib_main_" + arch + ".o"), image});
                    const CommandResult m = link(mainArgs);
                    ASSERT_EQ(m.status, 0) << m.output;
                    run.insert(run.end(), {"--dylib", installName + "=" + image, program});
                } else if (x86_64) {
                    run.push_back(image);
                } else {
                    continue; // a static program of the other architectures has no runtime to run on
                }
                for (size_t i = 0; i < argumentSets.size(); ++i) {
                    std::vector<std::string> withArguments = run;
                    withArguments.insert(withArguments.end(), argumentSets[i].begin(), argumentSets[i].end());
                    const CommandResult ran = runCommand(withArguments, "2>/dev/null");
                    EXPECT_EQ(ran.status, 0);
                    EXPECT_EQ(ran.output, nativeOutputs[i]);
                }
            }
        }
    }
    if (!runner.available())
        GTEST_SKIP() << "the images linked; not run: " << runner.whyMissing;
}

INSTANTIATE_TEST_SUITE_P(Archs, DeadStripWithBitcode,
                         ::testing::Values(LibcallsArch{"x86_64", {"-tarnos_version_min", "10.8"}, {}},
                                           LibcallsArch{"i386",
                                                        {"-tarnos_version_min", "10.8"},
                                                        {"-read_only_relocs", "suppress"}},
                                           LibcallsArch{"armv7", {"-pell_version_min", "6.0"}, {}}),
                         [](const ::testing::TestParamInfo<LibcallsArch>& info) {
                             return std::string(info.param.arch);
                         });

} // namespace
