// Dylib reader: exports and proxies, dependents and re-exports, special
// symbols, re-export cycles, platform warnings, executables and bundles,
// requirement blobs, and malformed dylibs. The dylibs are made by yaml2obj
// from tests/inputs/dylib/*.desc.
#include "parsers/macho_dylib_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FixupText.h"
#include "Options.h"
#include "RunCommand.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mach_o::dylib::File;

// Adds the `dylib_` prefix, so "exports" becomes `.../dylib_exports`. `load` and `parseInput` hand
// this same string to the reader as the file's path, which is why the expected warnings and cycle
// messages can be built from it.
std::string inputPath(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/dylib_" + name; }

// A file that can't be opened records a non-fatal failure under its name and gives back an empty
// vector, so the calling test carries on with no bytes.
Bytes readInput(const std::string& name) {
    std::ifstream in(inputPath(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private read-only mapping holding a copy of `bytes`, as the input-file
// manager hands a file to the readers; the reader releases it.
const uint8_t* mapCopy(const Bytes& bytes) {
    // The pages start writable so that the copy can be made, then lose write permission. A reader
    // that writes to its input therefore crashes the test instead of passing unnoticed. `bytes`
    // must not be empty, because mmap refuses a length of zero.
    void* p = mmap(NULL, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    std::memcpy(p, bytes.data(), bytes.size());
    mprotect(p, bytes.size(), PROT_READ);
    return static_cast<const uint8_t*>(p);
}

// Asks the kernel about the range without touching it, since reading released pages would kill the
// process. msync fails with ENOMEM when part of the range is unmapped; another error still counts
// as mapped. `p` must be page-aligned, which a pointer from `mapCopy` is.
bool stillMapped(const uint8_t* p, size_t length) {
    return msync(const_cast<uint8_t*>(p), length, MS_ASYNC) == 0 || errno != ENOMEM;
}

// What the link asks of the reader, as plain values.
struct Link {
    // The defaults describe a two-level TarnOS link whose output is not a main executable. Tests
    // change just the members they are about and pass the rest on as they are.
    bool flat = false;
    bool mainExecutable = false;
    bool hoistPublic = true;
    // Versions are packed with the major number in the upper 16 bits, then one byte each for minor
    // and patch: 0x000A0600 is 10.6 and 0x000A0608 is 10.6.8. A mobile link puts 0 here and sets
    // `pell` instead.
    uint32_t tarn = 0x000A0600;
    uint32_t pell = 0;
    bool addVersion = true;
    bool logAll = false;
    // The install name of the link's own output. A dylib that depends on this name does not get it
    // listed among its dependents; NULL switches that off, as the `noOutput` case in the
    // dependents test shows.
    const char* installPath = "/usr/lib/liboutput.dylib";
    bool indirect = false;
};

// Builds a reader straight from its constructor, past the checks and the choice of architecture in
// `mach_o::dylib::parse`. The caller picks the architecture through `A`, and `path` is just a
// label: it need not name an existing file, so tests can put damaged bytes under an invented path.
template <typename A = x86_64>
File<A>* fromBytes(const Bytes& bytes, const std::string& path, const Link& link = Link()) {
    return new File<A>(mapCopy(bytes), bytes.size(), path.c_str(), 0, ka::File::Ordinal(0, 1, 0, 0), link.flat,
                       link.mainExecutable, link.hoistPublic, link.tarn, link.pell, link.addVersion, link.logAll,
                       link.installPath, link.indirect);
}

// The template argument must agree with the input's architecture, for example
// `load<x86>("basal_i386")`, because nothing here looks at the header first.
template <typename A = x86_64>
File<A>* load(const std::string& name, const Link& link = Link()) {
    return fromBytes<A>(readInput(name), inputPath(name), link);
}

// Returns the text thrown while the file is read, or "" when reading succeeds. The reader reports
// failures by throwing `const char*`; an exception of another type is not caught here and fails
// the test by itself.
template <typename A = x86_64>
std::string failureOf(const Bytes& bytes, const std::string& path, const Link& link = Link()) {
    try {
        fromBytes<A>(bytes, path, link);
    } catch (const char* msg) {
        return msg;
    }
    return "";
}

// Collects what a file hands over.
struct Collector : ka::File::AtomHandler {
    // The pointers are borrowed from the file that hands them over, so the collector must not free
    // them.
    std::vector<const ka::Atom*> atoms;
    std::vector<const ka::File*> files;
    void doAtom(const ka::Atom& a) override { atoms.push_back(&a); }
    void doFile(const ka::File& f) override { files.push_back(&f); }
};

// Answers findDylib from a table of install names and records every call.
struct Finder : ka::dylib::File::DylibHandler {
    // The dylibs are not owned. One dylib may be listed under several install names when a test
    // cares about the lookups and not about who answers.
    std::map<std::string, ka::dylib::File*> byInstallName;
    std::vector<std::pair<std::string, std::string>> calls;
    ka::dylib::File* findDylib(const char* installPath, const char* fromPath) override {
        // The call is recorded before the lookup, so a request for an unlisted name is still in
        // `calls` when the failure is thrown. Failing here, instead of returning NULL, makes a
        // lookup the test did not foresee visible.
        calls.emplace_back(installPath, fromPath);
        auto it = byInstallName.find(installPath);
        if (it == byInstallName.end())
            throwf("file not found: %s", installPath);
        return it->second;
    }
};

// The proxy for `name`, or NULL when the dylib does not answer for it.
template <typename A>
const mach_o::dylib::ExportAtom<A>* proxy(const File<A>* dylib, const char* name) {
    // Asking has side effects that tests depend on: a successful request makes a fresh proxy and
    // sets the asked dylib's `providedExportAtom`, and the proxies made this way decide
    // `allSymbolsAreWeakImported`. A success must hand over exactly one atom and no file. An atom
    // of another class comes back as NULL through the cast, so callers' NULL checks cover that
    // case too.
    Collector c;
    if (!dylib->justInTimeforEachAtom(name, c))
        return nullptr;
    EXPECT_EQ(c.atoms.size(), 1u);
    EXPECT_TRUE(c.files.empty());
    return dynamic_cast<const mach_o::dylib::ExportAtom<A>*>(c.atoms.at(0));
}

// Keeps the reader's order, which some tests index into, and folds the re-export flag into the
// text so that one vector comparison checks names, order and flags together.
std::vector<std::string> dependentNames(const File<x86_64>* f) {
    std::vector<std::string> names;
    for (const auto& d : f->dependents())
        names.push_back(std::string(d.installName) + (d.reExported ? " (re-export)" : ""));
    return names;
}

// The exit status is dropped. A tool that fails to run shows up as missing text, so callers must
// check for something they expect to find in the output.
std::string run(const std::string& command) { return katest::runShell(command).output; }

// ---- exports and proxies ----

TEST(DylibExports, EveryKindOfExportBecomesAProxyWhenAskedFor) {
    // Nothing has been asked for yet, so the file-level answers below come from the load commands
    // and the export table alone. The versions use the same packing as in `Link`: 0x10203 is 1.2.3
    // and 0x10000 is 1.0.
    File<x86_64>* exp = load("exports");
    EXPECT_STREQ(exp->installPath(), "/usr/lib/libexp.dylib");
    EXPECT_EQ(exp->currentVersion(), 0x10203u);
    EXPECT_EQ(exp->compatibilityVersion(), 0x10000u);
    EXPECT_EQ(exp->timestamp(), 2u);
    EXPECT_TRUE(exp->hasWeakExternals());
    EXPECT_FALSE(exp->deadStrippable());
    // Has to be checked before the first proxy is requested; the loop below turns the flag on, and
    // the matching check after it expects true.
    EXPECT_FALSE(exp->providedExportAtom());

    struct Case {
        const char* name;
        uint64_t address;
        ka::Atom::Combine combine;
        ka::Atom::ContentType type;
    };
    // One export of each kind in the trie. The weak one is told apart by its combine value and the
    // thread-local one by its content type; the others look like plain exports and differ in the
    // address they report.
    const Case cases[] = {
        {"_reg", 0x1000, ka::Atom::combineNever, ka::Atom::typeUnclassified},
        {"_weak", 0x1010, ka::Atom::combineByName, ka::Atom::typeUnclassified},
        {"_tlv", 0x1040, ka::Atom::combineNever, ka::Atom::typeTLV},
        {"_rex", 0, ka::Atom::combineNever, ka::Atom::typeUnclassified},     // re-export: address 0
        {"_res", 0x1070, ka::Atom::combineNever, ka::Atom::typeUnclassified}, // resolver: the stub's address
    };
    for (const Case& c : cases) {
        const auto* atom = proxy(exp, c.name);
        ASSERT_NE(atom, nullptr) << c.name;
        // Both sides are `const char*`, so this compares pointers and not text. The proxy keeps
        // the pointer it was given, which means a caller must keep the name alive for as long as
        // the proxy is in use.
        EXPECT_EQ(atom->name(), c.name) << "the caller's name, not a copy";
        EXPECT_EQ(atom->file(), exp);
        EXPECT_EQ(atom->objectAddress(), c.address) << c.name;
        EXPECT_EQ(atom->combine(), c.combine) << c.name;
        EXPECT_EQ(atom->contentType(), c.type) << c.name;
        // From here on the values are the same for each kind of export: a proxy stands for a
        // symbol defined elsewhere, so it has no size, no fixups and no symbol table entry of its
        // own.
        EXPECT_EQ(atom->definition(), ka::Atom::definitionProxy);
        EXPECT_EQ(atom->scope(), ka::Atom::scopeLinkageUnit);
        EXPECT_EQ(atom->symbolTableInclusion(), ka::Atom::symbolTableNotIn);
        EXPECT_EQ(atom->size(), 0u);
        EXPECT_EQ(atom->section(), ka::Section("__TEXT", "__import", ka::Section::typeImportProxies, true));
        EXPECT_EQ(atom->section().type(), ka::Section::typeImportProxies);
        EXPECT_EQ(atom->fixupsBegin(), atom->fixupsEnd());
    }
    EXPECT_TRUE(exp->providedExportAtom());
    EXPECT_EQ(proxy(exp, "_nothing_by_this_name"), nullptr);

    // A later request makes a new proxy.
    const auto* first = proxy(exp, "_reg");
    // Two requests for one symbol leave the caller with two distinct atoms, so whoever needs a
    // single atom per name has to remember the first.
    EXPECT_NE(proxy(exp, "_reg"), first);

    // A name the dylib does not export is answered with false here and is not treated as a
    // failure.
    EXPECT_TRUE(exp->hasWeakDefinition("_weak"));
    EXPECT_FALSE(exp->hasWeakDefinition("_reg"));
    EXPECT_FALSE(exp->hasWeakDefinition("_nothing_by_this_name"));
}

TEST(DylibExports, IndependentReaderListsTheSameExports) {
    // Every export llvm-objdump finds in the trie is found with its address
    // and attributes.
    File<x86_64>* exp = load("exports");
    // Reads the same file with a separate trie parser, so a mistake shared by the reader and the
    // hand-written table of the previous test would still show.
    std::istringstream lines(run(std::string(KA_LLVM_OBJDUMP) + " --macho --exports-trie " + inputPath("exports")));
    unsigned seen = 0;
    for (std::string line; std::getline(lines, line);) {
        // Export lines begin either with an address, as in `0x1000  _reg`, or with `[re-export]`,
        // and the symbol follows in both. Headings and blank lines match neither form and are
        // passed over.
        std::istringstream words(line);
        std::string first, name;
        words >> first >> name;
        if (first == "[re-export]") {
            ASSERT_NE(proxy(exp, name.c_str()), nullptr) << line;
            ++seen;
        } else if (first.rfind("0x", 0) == 0) {
            const auto* atom = proxy(exp, name.c_str());
            ASSERT_NE(atom, nullptr) << line;
            // `stoull` in base 16 accepts the leading `0x`, so the printed word can be converted
            // as it stands.
            EXPECT_EQ(atom->objectAddress(), std::stoull(first, nullptr, 16)) << line;
            // Attributes are looked for anywhere in the line, and compared in both directions: a
            // weak proxy without `[weak_def]` fails just as the reverse does.
            EXPECT_EQ(atom->combine() == ka::Atom::combineByName, line.find("[weak_def]") != std::string::npos);
            EXPECT_EQ(atom->contentType() == ka::Atom::typeTLV, line.find("[per-thread]") != std::string::npos);
            ++seen;
        }
    }
    // Guards the loop itself. If the tool fails to run or prints another layout, no line matches
    // and the checks above would pass without having compared anything.
    EXPECT_EQ(seen, 5u);
}

TEST(DylibExports, NamesOfAReExportedLibraryAnswerThroughTheLibraryAsked) {
    File<x86_64>* exp = load("exports");
    File<x86_64>* sub = load("sub");
    Finder finder;
    finder.byInstallName["/usr/lib/libsub.dylib"] = sub;
    // Re-exports are resolved here and not when the file is read. Until this call `exp` knows its
    // dependents by name alone and could not answer for `_sub_only`.
    exp->processIndirectLibraries(&finder, true);
    ASSERT_EQ(finder.calls.size(), 1u); // libother is a plain load of a compressed dylib: not followed
    EXPECT_EQ(finder.calls[0].first, "/usr/lib/libsub.dylib");
    EXPECT_EQ(finder.calls[0].second, inputPath("exports"));
    EXPECT_FALSE(sub->implicitlyLinked()); // libexp itself was not linked explicitly

    const auto* atom = proxy(exp, "_sub_only");
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->file(), exp);
    // The address comes from libsub's own table although the atom belongs to libexp: 0x2000 is
    // where libsub has the symbol.
    EXPECT_EQ(atom->objectAddress(), 0x2000u);
    // The use is booked on the dylib that was asked, not on the one that holds the symbol, so
    // libsub still counts as having given nothing.
    EXPECT_FALSE(sub->providedExportAtom());
    // One level down, without looking at link flags.
    EXPECT_TRUE(exp->hasWeakDefinition("_sub_weak"));
    EXPECT_FALSE(exp->hasWeakDefinition("_sub_only"));
}

TEST(DylibExports, PublicReExportedLibraryIsLinkedImplicitlyAndAnswersForItself) {
    File<x86_64>* exp = load("exports");
    File<x86_64>* sub = load("sub");
    EXPECT_TRUE(sub->hasPublicInstallName());
    // Must come before `processIndirectLibraries`, which is where the public re-exported dylib
    // gets its implicit link. The previous test leaves this out and sees `implicitlyLinked()` stay
    // false.
    exp->setExplicitlyLinked();
    Finder finder;
    finder.byInstallName["/usr/lib/libsub.dylib"] = sub;
    exp->processIndirectLibraries(&finder, true);
    EXPECT_TRUE(sub->implicitlyLinked());
    // Once libsub is linked in its own right, libexp stops answering for libsub's names. If both
    // answered, the name could be bound to either of them.
    EXPECT_EQ(proxy(exp, "_sub_only"), nullptr);
    const auto* atom = proxy(sub, "_sub_only");
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->file(), sub);

    // Without implicit linking of public dylibs nothing is public.
    Link noHoist;
    noHoist.hoistPublic = false;
    File<x86_64>* exp2 = load("exports", noHoist);
    File<x86_64>* sub2 = load("sub", noHoist);
    EXPECT_FALSE(sub2->hasPublicInstallName());
    exp2->setExplicitlyLinked();
    Finder finder2;
    finder2.byInstallName["/usr/lib/libsub.dylib"] = sub2;
    exp2->processIndirectLibraries(&finder2, true);
    EXPECT_FALSE(sub2->implicitlyLinked());
    // The explicit link alone is not enough: with hoisting off, libsub is not public, so its name
    // goes through libexp again as in the previous test.
    EXPECT_NE(proxy(exp2, "_sub_only"), nullptr);
}

TEST(DylibExports, AllSymbolsAreWeakImportedOnlyWhenEveryUsedProxyIs) {
    File<x86_64>* exp = load("exports");
    // With no proxies there is nothing to weaken, and the answer is false, not a vacuous true.
    // Otherwise a dylib that nobody used would look weakly imported.
    EXPECT_FALSE(exp->allSymbolsAreWeakImported()); // nothing used
    // Handlers receive atoms as const, while the weak-import state is set through a non-const
    // method, hence the casts. These two requests also make the proxies that the answer depends
    // on.
    auto* reg = const_cast<mach_o::dylib::ExportAtom<x86_64>*>(proxy(exp, "_reg"));
    auto* weak = const_cast<mach_o::dylib::ExportAtom<x86_64>*>(proxy(exp, "_weak"));
    reg->setWeakImportState(true);
    EXPECT_FALSE(exp->allSymbolsAreWeakImported()); // _weak still unset
    weak->setWeakImportState(true);
    EXPECT_TRUE(exp->allSymbolsAreWeakImported());
    // Taking the state back flips the answer, so it follows the current state of the proxies and
    // is not remembered from an earlier call.
    weak->setWeakImportState(false);
    EXPECT_FALSE(exp->allSymbolsAreWeakImported());
}

TEST(DylibExports, OldSystemLibraryAnswersForTheBinderOnX86Only) {
    // The binder's name has no leading underscore, unlike a C symbol such as `_malloc`. Both x86
    // readers answer for it, at address 0 in the 32-bit case, while the armv7 reader gives no
    // proxy.
    EXPECT_NE(proxy(load<x86_64>("basal_x86_64"), "vorn_stub_binder"), nullptr);
    const auto* binder32 = proxy(load<x86>("basal_i386"), "vorn_stub_binder");
    ASSERT_NE(binder32, nullptr);
    EXPECT_EQ(binder32->objectAddress(), 0u);
    EXPECT_EQ(proxy(load<arm>("basal_armv7"), "vorn_stub_binder"), nullptr);
    // The symbol-table exports themselves.
    const auto* malloc32 = proxy(load<arm>("basal_armv7"), "_malloc");
    ASSERT_NE(malloc32, nullptr);
    EXPECT_EQ(malloc32->objectAddress(), 0x1000u);
}

// A link by the linker program: a name that the dylib exports resolves to it,
// a name that no dylib exports is reported with its referrer, and the link
// fails without writing its output.
TEST(DylibExports, NameNoDylibExportsIsInTheUndefinedReport) {
    // A writable array and not a string literal, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/ka-dylib-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string libDir = std::string(dir) + "/lib";
    ASSERT_EQ(mkdir(libDir.c_str(), 0755), 0);
    {
        // `-lundef` is searched for as `libundef.dylib`, so the input is copied under that name.
        // The enclosing block closes the stream, which gets the bytes to disk before the linker
        // reads them.
        std::ofstream out(libDir + "/libundef.dylib", std::ios::binary);
        const Bytes bytes = readInput("undef_exports");
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string caller = inputPath("undef_caller.o");
    const std::string dylib = inputPath("undef_exports");
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
    };
    // The same link with its inputs named in three ways. Order must not matter: a dylib listed
    // before the object that needs it still resolves the name, and the report is the same text
    // each time.
    const Case cases[] = {
        {"dylib path", {caller, dylib}},
        {"dylib before the object", {dylib, caller}},
        {"-L and -l", {caller, "-L" + libDir, "-lundef"}},
    };
    // Shared by the cases. Since each link has to fail without writing it, the file is absent
    // again when the next case starts.
    const std::string output = std::string(dir) + "/out";
    for (const Case& c : cases) {
        std::vector<std::string> args = {std::string(KA_BINARY_DIR) + "/ka", "-arch", "x86_64", "-tarnos_version_min",
                                         "10.6", "-e", "_main", "-Z", "-o", output};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        // The order of the redirections matters: standard error is first pointed at the captured
        // pipe, and standard output is discarded afterwards. The other way round, both would be
        // thrown away and `r.output` would be empty.
        const katest::CommandResult r = katest::runCommand(args, "2>&1 >/dev/null"); // standard error only
        EXPECT_EQ(r.status, 1) << c.what;
        // The whole text is compared, so one more undefined symbol, a stray warning or a second
        // referrer fails the test as well.
        EXPECT_EQ(r.output, "Undefined symbols for architecture x86_64:\n"
                            "  \"_missing_fn\", referenced from:\n"
                            "      _main in dylib_undef_caller.o\n"
                            "ka: symbol(s) not found for architecture x86_64\n")
            << c.what;
        EXPECT_EQ(r.output.find("_exported_fn"), std::string::npos) << c.what;
        EXPECT_NE(access(output.c_str(), F_OK), 0) << c.what;
    }
    (void)std::system((std::string("rm -rf ") + dir).c_str());
}

// ---- special symbols ----

TEST(DylibSpecialSymbols, HideWinsInEitherOrderForItsVersionOnly) {
    struct Case {
        const char* dylib;
        uint32_t tarn;
        bool fooFound;
    };
    // Two dylibs are needed because the special name can be met before or after the symbol it
    // hides, and hiding has to work in both orders. 10.6.8 falls under a condition written for
    // 10.6, while 10.7 does not.
    const Case cases[] = {
        {"special_trie", 0x000A0608, false},   // hide before _foo, 10.6.8 matches os10.6
        {"special_symtab", 0x000A0608, false}, // hide after _foo
        {"special_trie", 0x000A0700, true},
        {"special_symtab", 0x000A0700, true},
    };
    for (const Case& c : cases) {
        Link link;
        link.tarn = c.tarn;
        // `special_trie` also holds malformed special names that warn on loading. The text is
        // captured and dropped here, since `AddInstallNameAndBadForms` checks it.
        testing::internal::CaptureStderr();
        File<x86_64>* f = load(c.dylib, link);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(proxy(f, "_foo") != nullptr, c.fooFound) << c.dylib << " " << std::hex << c.tarn;
        // False for two reasons: at 10.6.8 the name is hidden, and at 10.7 it is there but not
        // weak.
        EXPECT_EQ(f->hasWeakDefinition("_foo"), false);
        // Unmatched, the special name is an ordinary export nothing references.
        EXPECT_EQ(proxy(f, "$ka$hide$os10.6$_foo") != nullptr, c.fooFound) << c.dylib;
    }
}

TEST(DylibSpecialSymbols, AddInstallNameAndBadForms) {
    Link v105;
    // 10.5, the version at which the dylib's special symbol adds `_bar`. The 10.4 link further
    // down finds no `_bar` but gets a different install name, so the two conditions are seen to
    // act apart from each other.
    v105.tarn = 0x000A0500;
    testing::internal::CaptureStderr();
    File<x86_64>* f = load("special_trie", v105);
    testing::internal::GetCapturedStderr();
    const auto* bar = proxy(f, "_bar");
    ASSERT_NE(bar, nullptr);
    // The added symbol has no definition in this dylib, so there is no address to report and 0
    // stands in, as for a re-export.
    EXPECT_EQ(bar->objectAddress(), 0u);
    EXPECT_EQ(bar->combine(), ka::Atom::combineByName); // the special symbol itself is weak
    EXPECT_STREQ(f->installPath(), "/usr/lib/libspecial.dylib");

    Link v104;
    v104.tarn = 0x000A0400;
    testing::internal::CaptureStderr();
    f = load("special_trie", v104);
    testing::internal::GetCapturedStderr();
    // At 10.4 the special symbol replaces the name from the identity command; the 10.5 link above
    // kept `/usr/lib/libspecial.dylib`.
    EXPECT_STREQ(f->installPath(), "/usr/lib/libold.dylib");
    EXPECT_TRUE(f->hasPublicInstallName()); // computed for the identity command's name
    EXPECT_EQ(proxy(f, "_bar"), nullptr);

    // A condition that is not a version never matches; an unknown action
    // and a name without a condition warn; all three are ordinary exports.
    testing::internal::CaptureStderr();
    // Uses the default version, 10.6. It doesn't matter for the two bad names, which warn because
    // of their form.
    f = load("special_trie");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string path = inputPath("special_trie");
    EXPECT_NE(err.find("ka: warning: bad symbol action: $ka$bogus$os10.6$_x in dylib " + path + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("ka: warning: bad symbol condition: $ka$nodollar in dylib " + path + "\n"), std::string::npos)
        << err;
    // A hide without a usable version hides nothing: the special name stays an export, and the
    // following check shows that it does not create the symbol it mentions.
    EXPECT_NE(proxy(f, "$ka$hide$_nocond"), nullptr);
    EXPECT_EQ(proxy(f, "_nocond"), nullptr);
    EXPECT_NE(proxy(f, "$ka$bogus$os10.6$_x"), nullptr);
    EXPECT_NE(proxy(f, "$ka$nodollar"), nullptr);

    // A mobile link compares its own version.
    Link pell;
    // With the TarnOS version at 0 and the mobile one at 5.0 (0x00050000), the `os10.6` condition
    // has no match, so `_foo` stays visible although the default link would hide it.
    pell.tarn = 0;
    pell.pell = 0x00050000;
    testing::internal::CaptureStderr();
    f = load("special_trie", pell);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(proxy(f, "_foo"), nullptr);
}

// ---- dependents ----

TEST(DylibDependents, LoadCommandsGiveDependentsUmbrellasAndClients) {
    // The default `Link` names `/usr/lib/liboutput.dylib` as the output, which is why that
    // dependent is absent from the first list below.
    File<x86_64>* deps = load("deps");
    // liblazy and libup are no dependents; liboutput is the output itself.
    EXPECT_EQ(dependentNames(deps), (std::vector<std::string>{
                                        "/usr/lib/libfoo.A.dylib (re-export)", // LC_SUB_LIBRARY libfoo
                                        "/usr/lib/libweak.dylib",
                                        "/System/Library/Frameworks/Bar.framework/Versions/A/Bar (re-export)",
                                    }));
    EXPECT_STREQ(deps->parentUmbrella(), "Umbrella"); // the later LC_SUB_FRAMEWORK wins
    ASSERT_NE(deps->allowableClients(), nullptr);
    // Clients add up over several commands, in file order, unlike the umbrella, where the later
    // command replaces the earlier one.
    EXPECT_EQ(deps->allowableClients()->size(), 2u);
    EXPECT_STREQ(deps->allowableClients()->at(0), "ClientA");
    EXPECT_STREQ(deps->allowableClients()->at(1), "ClientB");
    // NULL, and not an empty list, means that the dylib names no allowed clients. The distinction
    // matters because an empty list would read as a restriction that admits nobody.
    EXPECT_EQ(load("exports")->allowableClients(), nullptr);
    EXPECT_EQ(load("exports")->parentUmbrella(), nullptr);

    Link noOutput;
    noOutput.installPath = nullptr;
    // The three dependents above plus liboutput, which is an ordinary dependent once the output
    // has no name to compare with.
    EXPECT_EQ(load("deps", noOutput)->dependents().size(), 4u);

    // The independent reader lists the same commands.
    const std::string used = run(std::string(KA_LLVM_OBJDUMP) + " --macho --dylibs-used " + inputPath("deps"));
    // The lazy and upward dylibs are looked for here although the reader leaves them out, which
    // proves that the file does hold those commands. The trailing " (" is where objdump starts the
    // version text, so a longer name that merely begins the same way does not match.
    for (const char* name : {"/usr/lib/libfoo.A.dylib (", "/usr/lib/libweak.dylib (", "/usr/lib/liboutput.dylib (",
                             "Bar.framework/Versions/A/Bar (", "/usr/lib/liblazy.dylib (", "/usr/lib/libup.dylib ("})
        EXPECT_NE(used.find(name), std::string::npos) << name << "\n" << used;
}

TEST(DylibDependents, CompressedDylibsAndTheNameSpace) {
    struct Case {
        const char* dylib;
        bool flat;
        std::vector<std::string> dependents;
    };
    // A two-level link needs just the re-exported dependents of a compressed dylib, while a flat
    // link keeps them all. `compressed_noreexport` shows that the header flag outweighs the
    // commands: libz is marked as a re-export in the flat case, yet the two-level case lists
    // nothing.
    const Case cases[] = {
        {"compressed_noreexport", false, {}},
        {"compressed_noreexport", true,
         {"/usr/lib/libx.dylib", "/usr/lib/liby.dylib", "/usr/lib/libz.dylib (re-export)"}},
        {"exports", false, {"/usr/lib/libsub.dylib (re-export)"}},
        {"exports", true, {"/usr/lib/libsub.dylib (re-export)", "/usr/lib/libother.dylib"}},
        // Neither MH_NO_REEXPORTED_DYLIBS nor a re-export: read as re-exporting nothing.
        {"compressed_plain", false, {}},
    };
    for (const Case& c : cases) {
        Link link;
        link.flat = c.flat;
        EXPECT_EQ(dependentNames(load(c.dylib, link)), c.dependents) << c.dylib << (c.flat ? " flat" : "");
    }

    // A flat link looks every dependent up.
    Link flat;
    flat.flat = true;
    File<x86_64>* nore = load("compressed_noreexport", flat);
    // One dylib answers under all three names, because what is checked is the number of lookups
    // and not what comes of them.
    File<x86_64>* any = load("sub");
    Finder finder;
    for (const char* n : {"/usr/lib/libx.dylib", "/usr/lib/liby.dylib", "/usr/lib/libz.dylib"})
        finder.byInstallName[n] = any;
    nore->processIndirectLibraries(&finder, true);
    EXPECT_EQ(finder.calls.size(), 3u);
}

TEST(DylibDependents, DependentWhoseUmbrellaIsThisDylibBecomesAReExport) {
    // deps names "Umbrella" as its umbrella; read as ".../Umbrella" it is its
    // own umbrella's dependent.
    File<x86_64>* deps = load("deps");
    // The same bytes as `deps` under another path. The last part of that path is "Umbrella", the
    // name that `deps` gives as its parent, and this match is what the test needs.
    File<x86_64>* umbrella = fromBytes(readInput("deps"), "/System/Library/Frameworks/X.framework/Umbrella");
    File<x86_64>* plain = load("sub");
    Finder finder;
    finder.byInstallName["/usr/lib/libfoo.A.dylib"] = plain;
    finder.byInstallName["/usr/lib/libweak.dylib"] = deps;
    finder.byInstallName["/System/Library/Frameworks/Bar.framework/Versions/A/Bar"] = plain;
    // The promotion to a re-export has to wait for this call: a dependent's umbrella is unknown
    // until the dependent itself has been found and read.
    umbrella->processIndirectLibraries(&finder, true);
    EXPECT_EQ(finder.calls.size(), 3u);
    // Entry 1 is libweak, for which the finder returned `deps`. Straight after reading it was a
    // plain dependent, as the first dependents test shows.
    EXPECT_EQ(dependentNames(umbrella)[1], "/usr/lib/libweak.dylib (re-export)");
    EXPECT_EQ(dependentNames(deps)[1], "/usr/lib/libweak.dylib"); // read under another name: not its umbrella
    // libfoo.A, re-exported through LC_SUB_LIBRARY, answers through it.
    EXPECT_NE(proxy(umbrella, "_sub_only"), nullptr);
}

TEST(DylibDependents, ReExportCyclesAreRefused) {
    File<x86_64>* a = load("cycle_a");
    File<x86_64>* b = load("cycle_b");
    Finder finder;
    finder.byInstallName["/usr/lib/libcyca.dylib"] = a;
    finder.byInstallName["/usr/lib/libcycb.dylib"] = b;
    // Succeeds because the chain from a to b ends there. Processing b then finds a, whose
    // re-exports already lead back to b, and that closes the circle. The order of the two calls
    // also fixes the order of the names in the message: the dylib being processed comes first.
    a->processIndirectLibraries(&finder, true); // libcycb's dependents are not known yet
    try {
        b->processIndirectLibraries(&finder, true);
        // Reached if nothing was thrown. Without it a reader that accepts the cycle would pass the
        // test silently.
        ADD_FAILURE() << "no failure";
    } catch (const char* msg) {
        EXPECT_EQ(std::string(msg), "cycle in dylib re-exports with " + inputPath("cycle_b") + " and " +
                                        inputPath("cycle_a"));
    }

    // The shortest cycle: a dylib that re-exports itself is caught in its first call, and both
    // names in the message are the same path.
    File<x86_64>* self = load("cycle_self");
    Finder selfFinder;
    selfFinder.byInstallName["/usr/lib/libself.dylib"] = self;
    try {
        self->processIndirectLibraries(&selfFinder, true);
        ADD_FAILURE() << "no failure";
    } catch (const char* msg) {
        EXPECT_EQ(std::string(msg), "cycle in dylib re-exports with " + inputPath("cycle_self") + " and " +
                                        inputPath("cycle_self"));
    }
}

TEST(DylibDependents, PublicLocations) {
    // Any dylib would do here: the answer depends on the path passed in and on the hoisting
    // switch, not on this file's contents.
    File<x86_64>* f = load("sub");
    struct Case {
        const char* path;
        bool isPublic;
    };
    // Public means directly in `/usr/lib`, or the main binary of a framework in
    // `/System/Library/Frameworks`, whose file name must equal the framework's. So
    // `Versions/A/Foo` in `Foo.framework` passes and `Versions/A/Bar` does not, and a subdirectory
    // of `/usr/lib` is already too deep.
    const Case cases[] = {
        {"/usr/lib/libfoo.dylib", true},
        {"/usr/lib/foo/libfoo.dylib", false},
        {"/System/Library/Frameworks/Foo.framework/Foo", true},
        {"/System/Library/Frameworks/Foo.framework/Versions/A/Foo", true},
        {"/System/Library/Frameworks/Foo.framework/Versions/A/Bar", false},
        {"/System/Library/Frameworks/Foo.framework/Libraries/libfoo.dylib", false},
        {"/usr/local/lib/libfoo.dylib", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f->isPublicLocation(c.path), c.isPublic) << c.path;
    Link noHoist;
    noHoist.hoistPublic = false;
    EXPECT_FALSE(load("sub", noHoist)->isPublicLocation("/usr/lib/libfoo.dylib"));
    EXPECT_TRUE(load("framework")->hasPublicInstallName());
}

// ---- the entry point, executables, bundles and platforms ----

std::unique_ptr<Options> options(std::vector<const char*> args) {
    // Option parsing starts after argv[0], so a program name has to go in front; without it the
    // first real option would be skipped.
    args.insert(args.begin(), "ka");
    return std::make_unique<Options>(int(args.size()), args.data());
}

// Goes through the entry point the linker uses, so the architecture, versions and output name come
// from `opts` and not from a `Link`. The result is NULL for a file that is not a dylib of the
// chosen architecture.
ka::dylib::File* parseInput(const std::string& name, const Options& opts, bool bundleLoader = false,
                            bool indirect = false) {
    const Bytes bytes = readInput(name);
    return mach_o::dylib::parse(mapCopy(bytes), bytes.size(), inputPath(name).c_str(), 0, opts,
                                ka::File::Ordinal(0, 1, 0, 0), bundleLoader, indirect);
}

// An empty string means that nothing was thrown. That includes the case where the entry point
// returned NULL, so callers compare with a specific message.
std::string parseFailure(const std::string& name, const Options& opts, bool bundleLoader = false) {
    try {
        parseInput(name, opts, bundleLoader);
    } catch (const char* msg) {
        return msg;
    }
    return "";
}

TEST(DylibParse, ArchitectureChoosesTheReader) {
    // One Options object at a time: it registers the process's snapshot.
    {
        auto link = options({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.6"});
        EXPECT_NE(parseInput("exports", *link), nullptr);
        // NULL and not a failure, so that the caller can go on and offer the file to another
        // reader.
        EXPECT_EQ(parseInput("basal_i386", *link), nullptr); // another architecture: not this reader's
        // Not a Mach-O file at all.
        const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0, 0, 0, 0, 0, 0, 0};
        // These bytes sit in a vector and not in a mapping, which works because the file is turned
        // down before a reader takes the buffer over and releases it.
        EXPECT_EQ(mach_o::dylib::parse(text.data(), text.size(), "text", 0, *link, ka::File::Ordinal(), false, false),
                  nullptr);
    }
    {
        auto link = options({"-arch", "armv7", "-dylib", "-pell_version_min", "5.0"});
        EXPECT_EQ(parseInput("exports", *link), nullptr);
        EXPECT_NE(parseInput("basal_armv7", *link), nullptr);
    }
    {
        // The output's own install name comes from the options.
        auto link = options({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.6", "-install_name",
                             "/usr/lib/libweak.dylib"});
        // The entry point returns the base class; the cast gives access to `dependents()` and also
        // proves that the 64-bit reader was chosen. The file has four possible dependents, and
        // dropping the one named like the output leaves three.
        auto* deps = dynamic_cast<File<x86_64>*>(parseInput("deps", *link));
        ASSERT_NE(deps, nullptr);
        EXPECT_EQ(deps->dependents().size(), 3u); // libweak is the output here, liboutput is not
    }
}

TEST(DylibParse, ExecutablesAndBundlesOnlyAsBundleLoader) {
    auto link = options({"-arch", "x86_64", "-bundle", "-tarnos_version_min", "10.6"});
    // Without the bundle-loader flag both kinds are refused with their own message. The calls
    // below pass true for the same two files and get a reader.
    EXPECT_EQ(parseFailure("executable", *link), "can't link with a main executable");
    EXPECT_EQ(parseFailure("bundle", *link), "can't link with bundle (MH_BUNDLE) only dylibs (MH_DYLIB)");

    ka::dylib::File* exe = parseInput("executable", *link, true);
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(exe->installPath(), nullptr); // no identity needed
    Collector c;
    EXPECT_TRUE(exe->justInTimeforEachAtom("_exported_from_main", c));
    // An executable re-exports nothing, so nothing is looked up.
    Finder finder;
    exe->processIndirectLibraries(&finder, true);
    EXPECT_TRUE(finder.calls.empty());

    ka::dylib::File* bundle = parseInput("bundle", *link, true);
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->justInTimeforEachAtom("_in_bundle", c));
}

TEST(DylibParse, DylibBuiltForTheOtherPlatformWarns) {
    struct Case {
        const char* dylib;
        uint32_t tarn, pell;
        bool addVersionLoadCommand, indirect;
        const char* warning; // NULL: none
    };
    // A warning needs a mismatch of platforms, a direct link and the version load command switched
    // on. The rows without a warning each take away one of these. The version that is 0 marks the
    // platform that is not being built for.
    const Case cases[] = {
        {"built_for_quillos", 0x000A0600, 0, true, false, "building for TarnOS, but linking against dylib built for Pell: "},
        {"built_for_tarnos", 0, 0x00050000, true, false, "building for Pell, but linking against dylib built for TarnOS: "},
        {"built_for_quillos", 0x000A0600, 0, true, true, NULL}, // indirect dylibs never warn
        {"built_for_quillos", 0x000A0600, 0, false, false, NULL},
        {"built_for_tarnos", 0x000A0600, 0, true, false, NULL},
        {"built_for_quillos", 0, 0x00050000, true, false, NULL},
    };
    for (const Case& c : cases) {
        Link link;
        link.tarn = c.tarn;
        link.pell = c.pell;
        link.addVersion = c.addVersionLoadCommand;
        link.indirect = c.indirect;
        // Capture has to start before the load, because the warning is printed while the file is
        // read and not when it is used.
        testing::internal::CaptureStderr();
        load(c.dylib, link);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.warning == NULL)
            EXPECT_EQ(err, "") << c.dylib;
        else
            EXPECT_EQ(err, std::string("ka: warning: ") + c.warning + inputPath(c.dylib) + "\n");
    }

    // Through the entry point, the switch and the versions are the options'.
    auto opts = options({"-arch", "x86_64", "-dylib", "-tarnos_version_min", "10.6"});
    testing::internal::CaptureStderr();
    EXPECT_NE(parseInput("built_for_quillos", *opts), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The expectation is taken from the options and not fixed, because whether the version load
    // command is on for this command line is theirs to decide.
    EXPECT_EQ(err.find("building for TarnOS") != std::string::npos, opts->addVersionLoadCommand()) << err;
}

// ---- file-level contents ----

TEST(DylibFile, MappingIsReleasedAndPathPrintedWithT) {
    const Bytes bytes = readInput("exports");
    const uint8_t* mapped = mapCopy(bytes);
    // Shows that the probe can tell a live mapping, so that the opposite answer after construction
    // means something.
    ASSERT_TRUE(stillMapped(mapped, bytes.size()));
    Link link;
    link.logAll = true;
    testing::internal::CaptureStdout();
    // Calls the constructor directly to keep hold of the mapped pointer and to pass a modification
    // time and an ordinal that differ from the defaults, so that the checks below can't pass by
    // accident. The second `true` before the NULL install path asks for the path to be printed.
    File<x86_64>* f = new File<x86_64>(mapped, bytes.size(), "/some/where/libexp.dylib", 7, ka::File::Ordinal(1, 2, 3, 4),
                                       false, false, true, 0x000A0600, 0, true, true, NULL, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "/some/where/libexp.dylib\n");
    // The file object is still alive here, so the mapping is released while reading and not by the
    // destructor. Pointers into the input must not be kept past construction.
    EXPECT_FALSE(stillMapped(mapped, bytes.size()));
    EXPECT_STREQ(f->path(), "/some/where/libexp.dylib");
    EXPECT_EQ(f->modificationTime(), 7);
    EXPECT_EQ(f->ordinal(), ka::File::Ordinal(1, 2, 3, 4));
    EXPECT_EQ(f->type(), ka::File::typeDylib);
    EXPECT_NE(proxy(f, "_tlv"), nullptr); // the table was copied before the release
}

TEST(DylibFile, ObjectiveCConstraintFromTheImageInfo) {
    struct Case {
        const char* dylib;
        bool is32;
        ka::File::ObjcConstraint constraint;
        const char* warning;
    };
    // A section too short to hold the image info costs a warning and gives no constraint, while an
    // empty one is passed over silently. Neither stops the link.
    const Case cases[] = {
        {"objc_x86_64", false, ka::File::objcConstraintRetainReleaseOrGC, NULL},
        {"objc_i386", true, ka::File::objcConstraintGC, NULL},
        {"objc_short", false, ka::File::objcConstraintNone, "can't parse __DATA/__objc_imageinfo section in "},
        {"objc_empty", false, ka::File::objcConstraintNone, NULL},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The two readers are different template instances with no conversion between them, so one
        // branch is cast to their shared base to give the conditional expression a type.
        const ka::File* f = c.is32 ? static_cast<ka::File*>(load<x86>(c.dylib)) : load<x86_64>(c.dylib);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f->objCConstraint(), c.constraint) << c.dylib;
        if (c.warning == NULL)
            EXPECT_EQ(err, "") << c.dylib;
        else
            EXPECT_EQ(err, std::string("ka: warning: ") + c.warning + inputPath(c.dylib) + "\n");
    }
}

TEST(DylibFile, FlatNamespaceImportAtomForTwoLevelUnawareDylibs) {
    Link flatMain;
    // Both settings are needed for the atom; the checks at the end take them away in turn.
    flatMain.flat = true;
    flatMain.mainExecutable = true;
    File<x86_64>* f = load("flat_unaware", flatMain);
    Collector c;
    // The result says whether an atom was handed over. The file itself is reported either way, as
    // the counts at the end show.
    EXPECT_TRUE(f->forEachAtom(c));
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_EQ(c.files[0], f);
    ASSERT_EQ(c.atoms.size(), 1u);
    const ka::Atom* imp = c.atoms[0];
    EXPECT_STREQ(imp->name(), "import-atom");
    EXPECT_EQ(imp->file(), f);
    EXPECT_EQ(imp->section(), ka::Section("__LINKEDIT", "__flat_dummy", ka::Section::typeLinkEdit, true));
    EXPECT_EQ(imp->definition(), ka::Atom::definitionRegular);
    EXPECT_EQ(imp->scope(), ka::Atom::scopeTranslationUnit);
    // Two imported names, two fixups. The subtraction counts them, and ASSERT stops here if the
    // number is wrong, since the loop below would otherwise read past the end.
    ASSERT_EQ(imp->fixupsEnd() - imp->fixupsBegin(), 2);
    const char* const names[] = {"_needed_one", "_needed_two"};
    for (int i = 0; i < 2; ++i) {
        // These fixups carry nothing but a reference: the kind stores no value and the binding is
        // a name still to be resolved. Each is a complete cluster of its own, so the names are
        // resolved independently of one another.
        const ka::Fixup& fx = imp->fixupsBegin()[i];
        EXPECT_EQ(fx.binding, ka::Fixup::bindingByNameUnbound);
        EXPECT_STREQ(fx.u.name, names[i]);
        EXPECT_EQ(fx.kind, ka::Fixup::kindNone);
        EXPECT_EQ(fx.offsetInAtom, 0u);
        EXPECT_EQ(fx.clusterSize, ka::Fixup::cluster1of1);
    }

    // Not flat, or not a main executable, or a two-level dylib: no atom.
    Link flatDylib;
    flatDylib.flat = true;
    // One collector takes all three calls, so the totals at the end, no atoms and three files,
    // cover them together.
    Collector none;
    EXPECT_FALSE(load("flat_unaware", flatDylib)->forEachAtom(none));
    EXPECT_FALSE(load("flat_unaware")->forEachAtom(none));
    EXPECT_FALSE(load("exports", flatMain)->forEachAtom(none));
    EXPECT_EQ(none.atoms.size(), 0u);
    EXPECT_EQ(none.files.size(), 3u);
}

TEST(DylibFile, StubWithoutLoadCommands) {
    // A file with no commands is accepted without an identity, whereas the `no_id` input at the
    // end of the malformed cases is refused for lacking one.
    File<x86_64>* f = load("stub_empty");
    EXPECT_EQ(f->installPath(), nullptr);
    EXPECT_TRUE(f->dependents().empty());
    EXPECT_EQ(proxy(f, "_anything"), nullptr);
}

// ---- requirement blobs ----

uint32_t get32(const Bytes& b, size_t at) { return LittleEndian::get32(static_cast<const void*>(&b[at])); }
// Overwrites four bytes in place and leaves the length alone, so offsets found in the intact file
// stay valid in the damaged copy. The bytes from `at` to `at + 3` must exist.
void set32(Bytes& b, size_t at, uint32_t v) { LittleEndian::set32(static_cast<void*>(&b[at]), v); }

// The first load command `cmd` of a 64-bit file (with segment name `segname`
// for segments): its file offset and index.
struct Command {
    size_t offset;
    // Counted from 0 in file order, as in the reader's messages about "load command #%d".
    uint32_t index;
};
// Walks the commands as the header describes them: the 64-bit header takes 32 bytes and has the
// count at 16, and each command starts with its kind and its size. It does no bounds checks, so it
// must be run on the intact file, before a test damages it.
Command findCommand(const Bytes& b, uint32_t cmd, const char* segname = nullptr) {
    size_t off = 32;
    for (uint32_t i = 0, n = get32(b, 16); i < n; ++i) {
        // Segment names fill a fixed field of 16 bytes and need no terminator when they use it
        // fully, hence the bounded comparison.
        if (get32(b, off) == cmd && (segname == nullptr || std::strncmp((const char*)&b[off + 8], segname, 16) == 0))
            return Command{off, i};
        off += get32(b, off + 4);
    }
    // Records the failure and returns zeros, so the test goes on and will patch the wrong place;
    // this message is then the one to look at first.
    ADD_FAILURE() << "no command " << cmd;
    return Command{0, 0};
}
size_t commandOffset(const Bytes& b, uint32_t cmd) { return findCommand(b, cmd).offset; }

// Expands an expected message. Texts with `%d` take the command's index and then the path; the
// others take the path alone, and passing them the index first would put an integer where `%s`
// expects a string.
std::string format(const char* fmt, unsigned index, const char* path) {
    char text[512];
    if (std::strstr(fmt, "%d") != nullptr)
        std::snprintf(text, sizeof text, fmt, int(index), path);
    else
        std::snprintf(text, sizeof text, fmt, path);
    return text;
}

TEST(DylibRequirement, DesignatedRequirementIsCopiedFromAValidSignature) {
    File<x86_64>* f = load("signed");
    ASSERT_NE(f->codeSignatureDR(), nullptr);
    // Signature blobs are stored big-endian, so this is spelled out in bytes. The second word is
    // the blob's length, 0x10, which equals the 16 bytes compared.
    const uint8_t expected[16] = {0xfa, 0xde, 0x0c, 0x00, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 6};
    EXPECT_EQ(std::memcmp(f->codeSignatureDR(), expected, 16), 0);
    EXPECT_EQ(load("exports")->codeSignatureDR(), nullptr);
}

TEST(DylibRequirement, InvalidSignaturesGiveNoRequirementAndNoFailure) {
    const Bytes good = readInput("signed");
    // In this command the data offset is at +8 and the data size at +12; the cases below patch
    // these two fields or the signature data itself.
    const size_t sig = commandOffset(good, LC_CODE_SIGNATURE);
    const uint32_t dataoff = get32(good, sig + 8);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Data size 4 can't hold the 8 bytes of magic and length that begin a blob. Size 0xffffffff
    // added to the offset in 32 bits gives the offset minus 1, which would slip under the file
    // size, so the sum has to be made wider. In the last case the word is stored little-endian as
    // fa 0c 00 00, which a big-endian read takes as 0xfa0c0000.
    const Case cases[] = {
        {"signature larger than the data size", sig + 12, 40},
        {"data size below a blob header", sig + 12, 4},
        {"data past the end of the file", sig + 8, uint32_t(good.size()) - 8},
        {"data offset and size wrapping in 32 bits", sig + 12, 0xffffffffu},
        {"requirement set index entry inside the index", dataoff + 16, 12},
        {"designated requirement of another magic", dataoff + 40, 0x00000cfa /* 0xfa0c0000 */},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        set32(bytes, c.at, c.value);
        File<x86_64>* f = fromBytes(bytes, "/tmp/libsigned.dylib");
        EXPECT_EQ(f->codeSignatureDR(), nullptr) << c.what;
        // Damage to the signature costs the requirement alone; the exports are still read and the
        // dylib stays usable.
        EXPECT_NE(proxy(f, "_signed"), nullptr) << c.what;
    }
}

// ---- malformed dylibs ----

TEST(DylibMalformed, FailureTexts) {
    // Three intact inputs serve as bases, since no single one has a trie, symbol-table exports
    // with a table of contents, and Objective-C image info together.
    const Bytes exports = readInput("exports");
    const Bytes basal = readInput("basal_x86_64");
    const Bytes objc = readInput("objc_x86_64");
    const Command id = findCommand(exports, LC_ID_DYLIB);
    const Command symtab = findCommand(exports, LC_SYMTAB);
    // This command holds the trie's file offset at +40 and its size at +44. The symbol table
    // command used below has symbol offset, symbol count, pool offset and pool size at +8, +12,
    // +16 and +20.
    const size_t info = commandOffset(exports, LC_VORN_INFO_ONLY);
    const size_t basalSymtab = commandOffset(basal, LC_SYMTAB);
    const size_t basalDysymtab = commandOffset(basal, LC_DYSYMTAB);
    const uint32_t sizeofcmds = get32(exports, 20);
    const uint32_t ncmds = get32(exports, 16);
    // The trie's root has the one edge "_"; its one-byte child offset
    // follows the count and the label.
    const size_t rootChildOffset = get32(exports, info + 40) + 4;
    // The __DATA segment's one section record, and its offset field.
    const size_t imageInfoOffsetField = findCommand(objc, LC_SEGMENT_64, "__DATA").offset + 72 + 48;

    struct Case {
        const char* what;
        const Bytes* base;
        size_t at;      // kTruncate: cut the file to `value` bytes; kByte: store one byte
        uint32_t value; // stored as a 32-bit little-endian word
        // A printf format for `format`, which fills in the index, where there is one, and the
        // path.
        const char* failure;
        unsigned index; // of the command named by a %d in the failure
    };
    // The two largest values of size_t, which can't be real offsets into a file, so they can share
    // the `at` member with them. The single byte goes to the root's child offset, 4 bytes into the
    // trie: one byte of terminal size, one of edge count, then "_" and its terminator.
    const size_t kTruncate = SIZE_MAX, kByte = SIZE_MAX - 1;
    // Some values are picked to reach one particular check. Symtab size 16 passes the general
    // minimum of 8 but not the command's own 24 bytes. With one command too many, the extra one
    // has index `ncmds`, counting from 0. A symbol count of 0x10000000 times 16 bytes per entry is
    // 0 in 32 bits, so the product has to be computed wider.
    const Case cases[] = {
        {"shorter than a header", &exports, kTruncate, 20,
         "malformed dylib, load commands extend beyond end of file in %s", 0},
        {"commands past the end of the file", &exports, 20, uint32_t(exports.size()),
         "malformed dylib, load commands extend beyond end of file in %s", 0},
        {"command size below 8", &exports, 32 + 4, 4, "malformed dylib, load command #%d size too small in %s", 0},
        {"command past the command area", &exports, 32 + 4, sizeofcmds + 8,
         "malformed dylb, load command #%d is outside size of load commands in %s", 0},
        {"more commands than the area holds", &exports, 16, ncmds + 1,
         "malformed dylb, load command #%d is outside size of load commands in %s", ncmds},
        {"command too small for its kind", &exports, symtab.offset + 4, 16,
         "malformed dylib, load command #%d size too small in %s", symtab.index},
        {"install name outside its command", &exports, id.offset + 8, 4000,
         "malformed dylib, load command #%d string extends beyond end of load command in %s", id.index},
        {"string pool past the end", &exports, symtab.offset + 20, uint32_t(exports.size()),
         "mach-o string pool extends beyond end of file in %s", 0},
        // 0xfffffff0 plus the pool's size wraps to a small number in 32 bits.
        {"string pool offset wrapping in 32 bits", &exports, symtab.offset + 16, 0xfffffff0u,
         "mach-o string pool extends beyond end of file in %s", 0},
        {"symbol table past the end", &exports, symtab.offset + 8, uint32_t(exports.size()) - 8,
         "mach-o symbol table extends beyond end of file in %s", 0},
        {"symbol count past the end", &exports, symtab.offset + 12, 0x10000000u,
         "mach-o symbol table extends beyond end of file in %s", 0},
        {"export information past the end", &exports, info + 44, uint32_t(exports.size()),
         "malformed dylib, export information extends beyond end of file in %s", 0},
        {"trie child offset 0", &exports, kByte, 0, "malformed trie, childNodeOffset==0", 0},
        {"defined symbols past the symbol table", &basal, basalDysymtab + 20, 5,
         "malformed dylib, defined symbols extend beyond the symbol table in %s", 0},
        {"table of contents past the end", &basal, basalDysymtab + 32, uint32_t(basal.size()) + 1,
         "malformed dylib, table of contents extends beyond end of file in %s", 0},
        {"symbol name outside the string pool", &basal, get32(basal, basalSymtab + 8), 0x1000,
         "malformed dylib, symbol name at string offset 4096 extends beyond the string pool in %s", 0},
        {"image info past the end", &objc, imageInfoOffsetField, uint32_t(objc.size()) - 4,
         "malformed dylib, section __DATA/__objc_imageinfo extends beyond end of file in %s", 0},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so that damage from one does not reach the next.
        Bytes bytes = *c.base;
        if (c.at == kTruncate)
            bytes.resize(c.value);
        else if (c.at == kByte)
            bytes[rootChildOffset] = uint8_t(c.value);
        else
            set32(bytes, c.at, c.value);
        // Comparing the full text makes sure that the intended check fired and not another one
        // that happened to trip over the same damage.
        EXPECT_EQ(failureOf(bytes, "/tmp/libbad.dylib"), format(c.failure, c.index, "/tmp/libbad.dylib")) << c.what;
    }

    // Missing commands.
    EXPECT_EQ(failureOf(readInput("no_id"), "/tmp/x.dylib"), "dylib /tmp/x.dylib missing LC_ID_DYLIB load command");
    // Unlike the identity message above, these two do not name the file, so the path given here
    // does not appear in the expected text.
    EXPECT_EQ(failureOf(readInput("no_symtab"), "/tmp/x.dylib"), "binary missing LC_SYMTAB load command");
    EXPECT_EQ(failureOf(readInput("no_dysymtab"), "/tmp/x.dylib"), "binary missing LC_DYSYMTAB load command");
}

} // namespace
