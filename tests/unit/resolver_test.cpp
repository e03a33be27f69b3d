// Resolution of real clang-made objects: weak and strong definitions,
// tentative definitions, shared literals, the duplicate and undefined
// reports, dead stripping with -why_live, boundary and alias atoms, and the
// undefined-name loop over an archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FixupText.h"
#include "InputFiles.h"
#include "InternalState.h"
#include "Resolver.h"
#include "RunCommand.h"
#include "Runners.h"
#include "TestFiles.h"
#include "TestOptions.h"

using ka::Atom;
using ka::Fixup;
using katest::CommandResult;
using katest::runCommand;
using katest::TestOptions;

namespace {

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/resolver_" + name; }

// One directory for the whole test program, removed when it exits.
std::string scratchDir() {
    static const katest::TempDir dir;
    return dir.path();
}

// A static x86_64 executable entered at _main, finding nothing of the host.
std::vector<std::string> staticLink(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e", "_main",
                                     "-Z", "-o", scratchDir() + "/out"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The driver's steps up to the end of resolution.
class Link {
public:
    explicit Link(std::vector<std::string> args)
        : _opts(std::move(args)), _state(*_opts), _archName(nullptr), _inputs(_opts.get(), &_archName),
          _resolver(*_opts, _inputs, _state) {}

    // Resolves; answers the failure text, empty on success. Standard error is kept in err().
    std::string resolve() {
        std::string failure;
        testing::internal::CaptureStderr();
        try {
            _resolver.resolve();
        } catch (const char* msg) {
            failure = msg;
        }
        _err = testing::internal::GetCapturedStderr();
        return failure;
    }

    std::vector<const Atom*> atomsNamed(const std::string& name) const {
        std::vector<const Atom*> found;
        for (const ka::Internal::FinalSection* fs : _state.sections)
            for (const Atom* atom : fs->atoms)
                if (atom->name() != nullptr && name == atom->name())
                    found.push_back(atom);
        return found;
    }
    const Atom* only(const std::string& name) const {
        std::vector<const Atom*> found = atomsNamed(name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? nullptr : found[0];
    }
    const ka::Internal::FinalSection* section(const char* seg, const char* sect) const {
        for (const ka::Internal::FinalSection* fs : _state.sections)
            if (std::strcmp(fs->segmentName(), seg) == 0 && std::strcmp(fs->sectionName(), sect) == 0)
                return fs;
        return nullptr;
    }
    // The atom a fixup reaches, through its slot when it is bound to one.
    const Atom* target(const Fixup& f) const {
        if (f.binding == Fixup::bindingsIndirectlyBound)
            return _state.indirectBindingTable.at(f.u.bindingIndex);
        if (f.binding == Fixup::bindingDirectlyBound)
            return f.u.target;
        return nullptr;
    }
    bool reaches(const Atom* from, const Atom* to) const {
        for (const Fixup* f = from->fixupsBegin(); f != from->fixupsEnd(); ++f)
            if (target(*f) == to)
                return true;
        return false;
    }

    const std::string& err() const { return _err; }
    InternalState& state() { return _state; }
    // Every atom the resolver was handed, in the order it was handed it.
    const std::vector<const Atom*>& arrivals() const { return _resolver.atoms(); }

private:
    TestOptions _opts;
    InternalState _state;
    const char* _archName;
    ka::tool::InputFiles _inputs;
    ka::tool::Resolver _resolver;
    std::string _err;
};

std::string fileOf(const Atom* atom) {
    if (atom == nullptr || atom->file() == nullptr)
        return "";
    std::string path = atom->file()->path();
    return path.substr(path.rfind('/') + 1);
}

struct LinkerRun {
    int status;
    std::string err;
};

// The linker program itself, in a process of its own: the implicit atoms it
// writes are process-wide.
LinkerRun runLinker(const std::vector<std::string>& args) {
    std::string command = std::string(KA_BINARY_DIR) + "/ka";
    for (const std::string& a : args)
        command += " '" + a + "'";
    const std::string errPath = scratchDir() + "/stderr.txt";
    command += " 2>'" + errPath + "'";
    int status = std::system(command.c_str());
    std::vector<std::string> argv = {std::string(KA_BINARY_DIR) + "/ka"};
    argv.insert(argv.end(), args.begin(), args.end());
    katest::lintLinkedImage(argv, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::ifstream in(errPath);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LinkerRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// Output of one of the independent readers.
std::string readerOutput(const std::string& command) { return katest::runShell(command).output; }

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

// Links an image of the objects and answers its path.
std::string linkImage(const std::string& name, std::vector<std::string> extra) {
    std::string out = scratchDir() + "/" + name;
    std::vector<std::string> args = {"-arch", "x86_64", "-static", "-e", "_main", "-Z", "-no_encryption", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    LinkerRun run = runLinker(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
}

std::string symbolsOf(const std::string& image) { return readerOutput(std::string(KA_LLVM_NM) + " -m " + image); }
std::string sectionsOf(const std::string& image) {
    return readerOutput(std::string(KA_LLVM_OBJDUMP) + " --macho --section-headers " + image);
}

TEST(Resolver, WeakTemplateInstancesCoalesceAcrossFiles) {
    {
        Link link(staticLink({input("tmpl_a.o"), input("tmpl_b.o"), input("tmpl_c.o")}));
        ASSERT_EQ(link.resolve(), "");
        // One instance of each template survives: the first one seen, as all are
        // equally aligned automatically hidden weak definitions.
        const Atom* twiceInt = link.only("__Z5twiceIiET_S0_");
        EXPECT_EQ(fileOf(twiceInt), "resolver_tmpl_a.o");
        EXPECT_EQ(fileOf(link.only("__Z5twiceIlET_S0_")), "resolver_tmpl_c.o");
        // Every user calls the survivor through its slot.
        for (const char* user : {"__Z4useAi", "__Z4useBi", "__Z4useCl"})
            EXPECT_TRUE(link.reaches(link.only(user), twiceInt)) << user;
    }
    std::string syms = symbolsOf(linkImage("tmpl", {input("tmpl_a.o"), input("tmpl_b.o"), input("tmpl_c.o")}));
    EXPECT_EQ(countOf(syms, " __Z5twiceIiET_S0_\n"), 1u) << syms;
    EXPECT_EQ(countOf(syms, " __Z5twiceIlET_S0_\n"), 1u) << syms;
}

TEST(Resolver, StrongDefinitionBeatsWeakInEitherOrder) {
    for (bool weakFirst : {true, false}) {
        SCOPED_TRACE(weakFirst ? "weak first" : "strong first");
        std::string weak = input("pick_weak.o"), strong = input("pick_strong.o");
        Link link(staticLink({input("pick_main.o"), weakFirst ? weak : strong, weakFirst ? strong : weak}));
        ASSERT_EQ(link.resolve(), "");
        const Atom* pick = link.only("_pick");
        EXPECT_EQ(fileOf(pick), "resolver_pick_strong.o");
        EXPECT_EQ(pick->combine(), Atom::combineNever);
        EXPECT_TRUE(link.reaches(link.only("_main"), pick));
    }
    std::string syms = symbolsOf(linkImage("pick", {input("pick_main.o"), input("pick_weak.o"), input("pick_strong.o")}));
    EXPECT_EQ(countOf(syms, "_pick\n"), 1u) << syms;
    EXPECT_EQ(countOf(syms, ") external _pick\n"), 1u) << syms;
}

TEST(Resolver, TentativeDefinitionsMergeAndYieldToARealDefinition) {
    {
        Link link(staticLink({input("common_small.o"), input("common_big.o")}));
        ASSERT_EQ(link.resolve(), "");
        const Atom* g = link.only("_g");
        EXPECT_EQ(g->definition(), Atom::definitionTentative);
        EXPECT_EQ(g->size(), 16u);
        EXPECT_EQ(fileOf(g), "resolver_common_big.o");
        const ka::Internal::FinalSection* common = link.section("__DATA", "__common");
        ASSERT_NE(common, nullptr);
        EXPECT_EQ(common->atoms, std::vector<const Atom*>{g});
        EXPECT_TRUE(link.reaches(link.only("_main"), g));
    }
    {
        Link link(staticLink({input("common_small.o"), input("common_big.o"), input("common_real.o")}));
        ASSERT_EQ(link.resolve(), "");
        const Atom* g = link.only("_g");
        EXPECT_EQ(g->definition(), Atom::definitionRegular);
        EXPECT_EQ(fileOf(g), "resolver_common_real.o");
        EXPECT_EQ(link.section("__DATA", "__common"), nullptr);
        EXPECT_TRUE(link.reaches(link.only("_big"), g));
    }
    std::string merged = linkImage("common", {input("common_small.o"), input("common_big.o")});
    EXPECT_EQ(countOf(sectionsOf(merged), "__common      00000010"), 1u) << sectionsOf(merged);
    EXPECT_EQ(countOf(symbolsOf(merged), "(__DATA,__common) external _g\n"), 1u);
    std::string real = linkImage("real", {input("common_small.o"), input("common_big.o"), input("common_real.o")});
    EXPECT_EQ(countOf(symbolsOf(real), "(__DATA,__data) external _g\n"), 1u) << symbolsOf(real);
    EXPECT_EQ(countOf(sectionsOf(real), "__common"), 0u);
}

TEST(Resolver, SharedStringAndLiteral8BecomeOneAtomEach) {
    {
        Link link(staticLink({input("literals_a.o"), input("literals_b.o")}));
        ASSERT_EQ(link.resolve(), "");
        const ka::Internal::FinalSection* cstrings = link.section("__TEXT", "__cstring");
        ASSERT_NE(cstrings, nullptr);
        ASSERT_EQ(cstrings->atoms.size(), 1u);
        const Atom* str = cstrings->atoms[0];
        std::vector<uint8_t> bytes(str->size());
        str->copyRawContent(bytes.data());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("shared string", 14));

        // Literal sections fold into __TEXT,__const in a final image.
        const ka::Internal::FinalSection* consts = link.section("__TEXT", "__const");
        ASSERT_NE(consts, nullptr);
        ASSERT_EQ(consts->atoms.size(), 1u);
        const Atom* lit8 = consts->atoms[0];
        EXPECT_EQ(lit8->section().type(), ka::Section::typeLiteral8);

        for (const char* user : {"_stringA", "_stringB"})
            EXPECT_TRUE(link.reaches(link.only(user), str)) << user;
        for (const char* user : {"_scaleA", "_scaleB"})
            EXPECT_TRUE(link.reaches(link.only(user), lit8)) << user;
    }
    std::string image = linkImage("literals", {input("literals_a.o"), input("literals_b.o")});
    std::string sections = sectionsOf(image);
    EXPECT_EQ(countOf(sections, "__cstring     0000000e"), 1u) << sections;
    EXPECT_EQ(countOf(sections, "__const       00000008"), 1u) << sections;
    std::string code = readerOutput(std::string(KA_LLVM_OBJDUMP) + " --macho -d " + image);
    EXPECT_EQ(countOf(code, "literal pool for: \"shared string\""), 2u) << code;
}

TEST(Resolver, DuplicateReportForTwoAndThreeFiles) {
    LinkerRun two = runLinker(staticLink({input("dup_main.o"), input("dup_a.o"), input("dup_b.o")}));
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "duplicate symbol _f in:\n    " + input("dup_a.o") + "\n    " + input("dup_b.o") +
                           "\nka: 1 duplicate symbol for architecture x86_64\n");

    LinkerRun three = runLinker(staticLink({input("dup_main.o"), input("dup_a.o"), input("dup_b.o"), input("dup_c.o")}));
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.err, "duplicate symbol _f in:\n    " + input("dup_a.o") + "\n    " + input("dup_b.o") +
                             "\nduplicate symbol _f in:\n    " + input("dup_a.o") + "\n    " + input("dup_c.o") +
                             "\nka: 2 duplicate symbols for architecture x86_64\n");
}

TEST(Resolver, UndefinedReport) {
    LinkerRun run = runLinker(staticLink({input("undefined.o"), "-u", "_nothing_here"}));
    EXPECT_EQ(run.status, 1);
    std::string users;
    for (int i = 1; i <= 7; ++i)
        users += "      _user" + std::to_string(i) + " in resolver_undefined.o\n";
    EXPECT_EQ(run.err, "Undefined symbols for architecture x86_64:\n"
                       "  \"__ZTV3Foo\", referenced from:\n"
                       "      _vtable in resolver_undefined.o\n"
                       "  NOTE: a missing vtable usually means the first non-inline virtual member function has no "
                       "definition.\n"
                       "  \"_missing_fn\", referenced from:\n" +
                           users +
                           "      ...\n"
                           "     (maybe you meant: _missing_fn_impl)\n"
                           "  \"_missing_seven\", referenced from:\n" +
                           users +
                           "      ...\n"
                           "  \"_nothing_here\", referenced from:\n"
                           "     -u command line option\n"
                           "ka: symbol(s) not found for architecture x86_64\n");
}

// i386 code that reaches an undefined name through a non-lazy pointer: the
// report names the users of the pointer, each once, never the pointer.
TEST(Resolver, UndefinedReportNamesTheUsersOfNonLazyPointers) {
    const std::string a = "      _user_a in resolver_nlp_pic.o\n", b = "      _user_b in resolver_nlp_pic.o\n";
    const std::string c = "      _user_c in resolver_nlp_abs.o\n", d = "      _user_d in resolver_nlp_abs.o\n";
    const std::string e = "      _user_e in resolver_nlp_import.o\n";
    struct Case {
        std::vector<std::string> objects;
        std::string users;
    };
    const Case cases[] = {
        // Position-independent loads through __IMPORT,__pointers.
        {{"nlp_pic.o"}, a + b},
        // A direct call is listed where its atom comes, the pointer's users
        // where the pointer comes (after the code of its file).
        {{"nlp_pic.o", "nlp_abs.o"}, a + b + d + c},
        // Pointers of two files in sections of one name become one: their
        // users are listed together, once.
        {{"nlp_pic.o", "nlp_import.o"}, a + b + e},
        {{"nlp_import.o", "nlp_pic.o"}, e + a + b},
        // Pointers in __DATA,__nl_symbol_ptr stay apart from those in __IMPORT,__pointers.
        {{"nlp_pic.o", "nlp_abs.o", "nlp_import.o"}, a + b + e + d + c},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"-arch", "i386", "-tarnos_version_min", "10.6", "-static", "-e", "_main",
                                         "-Z", "-o", scratchDir() + "/out"};
        std::string what;
        for (const std::string& o : k.objects) {
            args.push_back(input(o));
            what += o + " ";
        }
        LinkerRun run = runLinker(args);
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_EQ(run.err, "Undefined symbols for architecture i386:\n"
                           "  \"_missing\", referenced from:\n" +
                               k.users + "ka: symbol(s) not found for architecture i386\n")
            << what;
    }
}

TEST(Resolver, DeadStrippedUndefinedReportListsOnlyLiveReferences) {
    // Nothing live refers to the missing names.
    LinkerRun stripped = runLinker(staticLink({input("undefined.o"), "-dead_strip", "-no_encryption"}));
    EXPECT_EQ(stripped.status, 0) << stripped.err;
    EXPECT_EQ(stripped.err, "");
}

TEST(Resolver, ExportingAHiddenSymbolWarnsInAnImageAndFailsInRelocatableOutput) {
    LinkerRun image = runLinker(staticLink({input("hidden.o"), "-exported_symbol", "_hidden_fn", "-no_encryption"}));
    EXPECT_EQ(image.status, 0);
    EXPECT_EQ(image.err, "ka: warning: cannot export hidden symbol _hidden_fn from " + input("hidden.o") + "\n");
    LinkerRun relocatable = runLinker({"-arch", "x86_64", "-r", "-Z", "-o", scratchDir() + "/h.o", input("hidden.o"),
                                       "-exported_symbol", "_hidden_fn"});
    EXPECT_EQ(relocatable.status, 1);
    EXPECT_EQ(relocatable.err, "ka: cannot export hidden symbol _hidden_fn for architecture x86_64\n");
}

TEST(Resolver, DeadStripKeepsRootsAndNoDeadStripAtoms) {
    {
        Link link(staticLink({input("deadstrip.o"), "-dead_strip", "-u", "_root_by_u"}));
        ASSERT_EQ(link.resolve(), "");
        for (const char* kept : {"_main", "_used", "_kept", "_root_by_u"})
            EXPECT_EQ(link.atomsNamed(kept).size(), 1u) << kept;
        EXPECT_TRUE(link.atomsNamed("_unused").empty());
    }
    {
        Link link(staticLink({input("deadstrip.o")}));
        ASSERT_EQ(link.resolve(), "");
        EXPECT_EQ(link.atomsNamed("_unused").size(), 1u);
    }
    std::string syms = symbolsOf(linkImage("deadstrip", {input("deadstrip.o"), "-dead_strip", "-u", "_root_by_u"}));
    for (const char* kept : {" _main\n", " _used\n", " _kept\n", " _root_by_u\n"})
        EXPECT_EQ(countOf(syms, kept), 1u) << kept << syms;
    EXPECT_EQ(countOf(syms, "_unused"), 0u) << syms;
}

TEST(Resolver, WhyLiveShowsTheChainFromTheRoot) {
    LinkerRun run = runLinker(staticLink({input("deadstrip.o"), "-dead_strip", "-why_live", "_used"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string path = input("deadstrip.o");
    EXPECT_EQ(run.err, "_used from " + path + "\n  _main from " + path + "\n    _main from " + path + "\n");
}

TEST(Resolver, LongFollowOnChainDeadStripsWithoutOverflowingTheStack) {
    {
        Link link(staticLink({input("chain.o"), "-dead_strip", "-e", "_f0"}));
        ASSERT_EQ(link.resolve(), "");
        const ka::Internal::FinalSection* text = link.section("__TEXT", "__text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->atoms.size(), 200000u);
        for (const Atom* a : text->atoms)
            ASSERT_TRUE(a->live());
    }
    std::string syms = symbolsOf(linkImage("chain", {input("chain.o"), "-dead_strip", "-e", "_f0"}));
    EXPECT_EQ(countOf(syms, "(__TEXT,__text) non-external _f"), 199999u);
}

TEST(Resolver, UndefinedNameLoopLoadsArchiveMembersRoundAfterRound) {
    Link link(staticLink({input("chain_main.o"), input("chain.a")}));
    ASSERT_EQ(link.resolve(), "");
    for (const char* name : {"_one", "_two", "_three"})
        EXPECT_EQ(link.atomsNamed(name).size(), 1u) << name;
    EXPECT_TRUE(link.atomsNamed("_unrelated").empty());
}

TEST(Resolver, BoundaryNamesBecomeMarkers) {
    {
        Link link(staticLink({input("boundary.o")}));
        ASSERT_EQ(link.resolve(), "");
        const Atom* start = link.only("section$start$__DATA$__data");
        const Atom* end = link.only("section$end$__DATA$__data");
        const Atom* seg = link.only("segment$start$__TEXT");
        ASSERT_TRUE(start && end && seg);
        EXPECT_EQ(start->contentType(), Atom::typeSectionStart);
        EXPECT_EQ(end->contentType(), Atom::typeSectionEnd);
        EXPECT_STREQ(start->section().sectionName(), "__data");
        EXPECT_EQ(seg->section().type(), ka::Section::typeFirstSection);
        EXPECT_STREQ(seg->section().segmentName(), "__TEXT");
        // The markers share the final section of the data they bound.
        EXPECT_EQ(link.section("__DATA", "__data"), link.state().getFinalSection(start->section()));
    }
    {
        Link bad(staticLink({input("boundary_bad.o")}));
        EXPECT_EQ(bad.resolve(), "malformed section$ symbol name: section$start$__DATA");
    }
    {
        // In relocatable output a boundary name stays undefined.
        Link relocatable({"-arch", "x86_64", "-r", "-Z", "-o", scratchDir() + "/out.o", input("boundary_bad.o")});
        ASSERT_EQ(relocatable.resolve(), "");
        EXPECT_EQ(relocatable.only("section$start$__DATA")->definition(), Atom::definitionProxy);
    }
}

TEST(Resolver, AliasAddsAZeroSizeGlobalBeforeItsTarget) {
    Link link(staticLink({input("deadstrip.o"), "-alias", "_used", "_used_alias"}));
    ASSERT_EQ(link.resolve(), "");
    const Atom* alias = link.only("_used_alias");
    const Atom* used = link.only("_used");
    ASSERT_TRUE(alias && used);
    EXPECT_EQ(alias->size(), 0u);
    EXPECT_EQ(alias->scope(), Atom::scopeGlobal);
    EXPECT_TRUE(alias->isAlias());
    ASSERT_EQ(alias->fixupsEnd() - alias->fixupsBegin(), 1);
    EXPECT_EQ(alias->fixupsBegin()->kind, Fixup::kindFollowOn);
    EXPECT_EQ(link.target(*alias->fixupsBegin()), used);
}

// The names, text symbols of the image, all have one address.
void expectOneAddress(const std::string& image, const std::vector<const char*>& names) {
    const std::string syms = readerOutput(std::string(KA_LLVM_NM) + " " + image);
    std::string address;
    for (const char* name : names) {
        const size_t at = syms.find(std::string(" T ") + name + "\n");
        ASSERT_NE(at, std::string::npos) << name << " in " << image;
        const size_t line = syms.rfind('\n', at) + 1;
        if (address.empty())
            address = syms.substr(line, at - line);
        EXPECT_EQ(syms.substr(line, at - line), address) << name;
    }
}

// The alias atoms of a name come right after the atom they stand for, the
// pairs of each name in the order given, and an alias's own aliases before
// the next alias of its real name.
TEST(Resolver, AliasAtomsFollowTheirRealNameInListOrder) {
    Link link(staticLink({input("deadstrip.o"), "-alias", "_used", "_a", "-alias", "_a", "_b", "-alias", "_used", "_c",
                          "-alias", "_b", "_d", "-alias", "_a", "_e"}));
    ASSERT_EQ(link.resolve(), "");
    std::vector<std::string> names;
    for (const Atom* atom : link.arrivals()) {
        if (atom->name() != nullptr && (!names.empty() || std::string(atom->name()) == "_used"))
            names.push_back(atom->name());
    }
    ASSERT_GE(names.size(), 6u);
    names.resize(6);
    EXPECT_EQ(names, (std::vector<std::string>{"_used", "_a", "_b", "_d", "_e", "_c"}));
    // Each stands for the atom whose pair made it.
    EXPECT_EQ(link.target(*link.only("_d")->fixupsBegin()), link.only("_b"));
    EXPECT_EQ(link.target(*link.only("_e")->fixupsBegin()), link.only("_a"));
    EXPECT_EQ(link.target(*link.only("_c")->fixupsBegin()), link.only("_used"));
}

// Alias pairs that lead back to a name they start from (a name its own
// alias, on the command line, through -i or in an alias file; two names each
// the alias of the other) fail with one line naming the first such pair, for
// images and relocatable output of each architecture, leaving no output; a
// chain of aliases without a cycle gives every name of it the address of the
// defined one.
TEST(Resolver, AliasesLeadingBackToThemselvesFailAndChainsLink) {
    const std::string aliasFile = scratchDir() + "/self_alias.txt";
    std::ofstream(aliasFile) << "_helper _helper\n";
    const char* self = "alias _helper -> _helper leads back to itself";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* failure; // NULL: the link succeeds
        // Names that have the address of the first, when the link succeeds.
        std::vector<const char*> sameAddress;
    };
    const Case cases[] = {
        {"-alias of a name to itself", {"-alias", "_helper", "_helper"}, self, {}},
        {"-i of a name to itself", {"-i_helper:_helper"}, self, {}},
        {"-alias_list of a name to itself", {"-alias_list", aliasFile}, self, {}},
        {"two names each the alias of the other", {"-alias", "_a", "_q", "-alias", "_q", "_a"},
         "alias _a -> _q leads back to itself", {}},
        {"a cycle behind a chain, written after it",
         {"-alias", "_a", "_b", "-alias", "_b", "_c", "-alias", "_c", "_b"}, "alias _b -> _c leads back to itself", {}},
        {"a chain", {"-alias", "_a", "_b", "-alias", "_b", "_c"}, nullptr, {"_a", "_b", "_c"}},
    };
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string object = input("aliases_" + arch + ".o");
        const std::string basal = std::string(KA_TEST_INPUTS_DIR) + "/basal/" + arch + "/libBasal.dylib";
        struct Kind {
            const char* what;
            std::vector<std::string> options;
        };
        const Kind kinds[] = {
            {"static executable", {"-static", "-e", "_start"}},
            {"dynamic executable", {"-e", "_start", basal}},
            {"relocatable output", {"-r"}},
        };
        for (const Kind& kind : kinds) {
            for (const Case& c : cases) {
                SCOPED_TRACE(arch + ", " + kind.what + ", " + c.what);
                const std::string out = scratchDir() + "/alias_" + arch;
                ::unlink(out.c_str());
                std::vector<std::string> args = {"-arch", arch, "-tarnos_version_min", "10.6", "-Z", "-o", out, object};
                args.insert(args.end(), kind.options.begin(), kind.options.end());
                args.insert(args.end(), c.options.begin(), c.options.end());
                const LinkerRun run = runLinker(args);
                if (c.failure != nullptr) {
                    EXPECT_EQ(run.status, 1);
                    EXPECT_EQ(run.err, std::string("ka: ") + c.failure + "\n");
                    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "a failed link left its output";
                    continue;
                }
                ASSERT_EQ(run.status, 0) << run.err;
                expectOneAddress(out, c.sameAddress);
            }
        }
        // The same with a name a dylib exports.
        SCOPED_TRACE(arch + ", a dylib's name its own alias");
        const LinkerRun run = runLinker({"-arch", arch, "-tarnos_version_min", "10.6", "-Z", "-o",
                                         scratchDir() + "/alias_printf", object, "-e", "_start", basal, "-alias",
                                         "_printf", "_printf"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "ka: alias _printf -> _printf leads back to itself\n");
    }
}

// Long alias lists link on each architecture, each with another output kind
// (static and dynamic executable, relocatable output), and every alias has
// the address of the name it stands for: a chain of 100,000 pairs (each
// alias made in a call frame of its own, once) and 100,000 aliases of one
// name (every pair compared with every alias, once).
TEST(Resolver, LongAliasListsLink) {
    const int count = 100000;
    const std::string chainFile = scratchDir() + "/alias_chain.txt";
    const std::string fanFile = scratchDir() + "/alias_fan.txt";
    {
        std::ofstream chain(chainFile), fan(fanFile);
        chain << "_helper _c1\n";
        for (int i = 1; i <= count; ++i) {
            if (i > 1)
                chain << "_c" << i - 1 << " _c" << i << "\n";
            fan << "_helper _f" << i << "\n";
        }
    }
    struct Case {
        const char* what;
        std::string list;
        std::vector<const char*> sameAddress;
    };
    const Case cases[] = {
        {"a chain of 100,000 pairs", chainFile, {"_helper", "_c1", "_c50000", "_c100000"}},
        {"100,000 aliases of one name", fanFile, {"_helper", "_f1", "_f50000", "_f100000"}},
    };
    const std::string basal = std::string(KA_TEST_INPUTS_DIR) + "/basal/i386/libBasal.dylib";
    const std::pair<std::string, std::vector<std::string>> archKinds[] = {
        {"x86_64", {"-static", "-e", "_start"}}, {"i386", {"-e", "_start", basal}}, {"armv7", {"-r"}}};
    for (const auto& [arch, kind] : archKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(arch + ", " + kind[0] + ", " + c.what);
            const std::string out = scratchDir() + "/alias_list_" + arch;
            std::vector<std::string> args = {"-arch", arch, "-tarnos_version_min", "10.6", "-Z", "-o", out,
                                             input("aliases_" + arch + ".o"), "-alias_list", c.list};
            args.insert(args.end(), kind.begin(), kind.end());
            const LinkerRun run = runLinker(args);
            ASSERT_EQ(run.status, 0) << run.err;
            expectOneAddress(out, c.sameAddress);
        }
    }
}

// An -alias of a name that no input defines but the link lets stay undefined
// (-U, -undefined dynamic_lookup): a final image has no import to bind the
// alias to, so the link fails with one line naming both names, whether the
// alias is referenced or not, for executables of each architecture and
// x86_64 dylibs, leaving no output; relocatable output keeps the alias as an
// indirect symbol. Beside them, the same links with the alias of a defined
// name, where the referenced name is left for lookup under its own name.
TEST(Resolver, AliasOfANameLeftUndefined) {
    const char* failure =
        "alias _nosuch -> _newname: _nosuch is not defined in the link, only left for lookup at run time";
    const std::vector<std::string> alias = {"-alias", "_nosuch", "_newname"};
    const std::vector<std::string> definedAlias = {"-alias", "_start", "_other"};
    struct Case {
        const char* what;
        bool referenced; // the object has a pointer to _newname
        std::vector<std::string> options;
        const char* failure; // NULL: the link succeeds and binds _newname for lookup at run time when referenced
    };
    const Case cases[] = {
        {"-U, the alias referenced", true, {"-U", "_nosuch"}, failure},
        {"-U, the alias not referenced", false, {"-U", "_nosuch"}, failure},
        {"dynamic lookup, the alias referenced", true, {"-undefined", "dynamic_lookup"}, failure},
        {"dynamic lookup, the alias not referenced", false, {"-undefined", "dynamic_lookup"}, failure},
        {"-U of the referenced name, the alias of a defined name", true, {"-U", "_newname"}, nullptr},
        {"dynamic lookup, the alias of a defined name", true, {"-undefined", "dynamic_lookup"}, nullptr},
    };
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string basal = std::string(KA_TEST_INPUTS_DIR) + "/basal/" + arch + "/libBasal.dylib";
        struct Kind {
            const char* what;
            std::vector<std::string> options;
        };
        const Kind kinds[] = {
            {"dynamic executable", {"-e", "_start", basal}},
            {"dylib", {"-dylib", basal}},
            {"relocatable output", {"-r"}},
        };
        for (const Kind& kind : kinds) {
            // The dylib's shape is the executable's: one architecture shows it.
            if (kind.options[0] == "-dylib" && arch != "x86_64")
                continue;
            const bool relocatable = kind.options[0] == "-r";
            for (const Case& c : cases) {
                SCOPED_TRACE(arch + ", " + kind.what + ", " + c.what);
                const std::string out = scratchDir() + "/alias_undefined_" + arch;
                ::unlink(out.c_str());
                std::vector<std::string> args = {"-arch", arch, "-tarnos_version_min", "10.6", "-Z", "-o", out,
                                                 input((c.referenced ? "alias_user_" : "aliases_") + arch + ".o")};
                args.insert(args.end(), kind.options.begin(), kind.options.end());
                args.insert(args.end(), c.options.begin(), c.options.end());
                const std::vector<std::string>& pair = c.failure != nullptr ? alias : definedAlias;
                args.insert(args.end(), pair.begin(), pair.end());
                const LinkerRun run = runLinker(args);
                if (c.failure != nullptr && !relocatable) {
                    // One failure line, after any warnings (armv7's system library is built for another OS).
                    EXPECT_EQ(run.status, 1);
                    const std::string line = std::string("ka: ") + c.failure + " for architecture " + arch + "\n";
                    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), line.size())), line) << run.err;
                    EXPECT_EQ(countOf(run.err, "ka: ") - countOf(run.err, "ka: warning: "), 1u) << run.err;
                    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "a failed link left its output";
                    continue;
                }
                ASSERT_EQ(run.status, 0) << run.err;
                if (relocatable) {
                    if (c.failure != nullptr) {
                        EXPECT_NE(symbolsOf(out).find("(indirect) external _newname (for _nosuch)"), std::string::npos)
                            << symbolsOf(out);
                    }
                    continue;
                }
                const std::string binds =
                    readerOutput(std::string(KA_LLVM_OBJDUMP) + " --macho --bind " + out);
                EXPECT_NE(binds.find("flat-namespace   _newname"), std::string::npos) << binds;
            }
        }
    }
}

// How often `name` stands as a whole word in `listing`.
size_t wordCount(const std::string& listing, const std::string& name) {
    size_t count = 0;
    for (size_t pos = listing.find(name); pos != std::string::npos; pos = listing.find(name, pos + 1)) {
        const size_t end = pos + name.size();
        if ((pos == 0 || std::isspace((unsigned char)listing[pos - 1]) || listing[pos - 1] == '(') &&
            (end == listing.size() || std::isspace((unsigned char)listing[end]) || listing[end] == ')'))
            ++count;
    }
    return count;
}

// Names that -alias pairs make for a name of the system library (_newname for
// _puts, _second for _newname) are no names the library exports: every
// reference to them, in the program's calls (through stubs and lazy
// pointers), the address it takes (a GOT entry or non-lazy pointer, or an
// absolute reference in i386 code) and a pointer in data, binds _puts, the
// library's own name, in the bind and lazy-bind opcodes and in the indirect
// symbol table and external relocations of images without them; both names
// are re-exported as _puts of the library. For executables and dylibs of
// each architecture; the executables run under the test runner and print
// what the program's native build, with both names defined to puts, prints.
TEST(Resolver, AliasesOfADylibsNameBindTheDylibsOwnName) {
    const std::vector<std::string> aliases = {"-alias", "_puts", "_newname", "-alias", "_newname", "_second"};
    const CommandResult native = runCommand({std::string(KA_TEST_INPUTS_DIR) + "/resolver_alias_import_native"});
    ASSERT_NE(native.output.find("called as _second\n"), std::string::npos) << native.output;
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string basal = std::string(KA_TEST_INPUTS_DIR) + "/basal/" + arch + "/libBasal.dylib";
        const bool arm = arch == "armv7";
        for (const bool classic : {false, true}) {
            // Images without compressed loader information: an earlier minimum
            // OS version, and the binding helper of the lazy pointers.
            std::vector<std::string> form = {arm ? "-pell_version_min" : "-tarnos_version_min",
                                             classic ? (arm ? "3.0" : "10.5") : (arm ? "6.0" : "10.8")};
            if (classic)
                form.push_back(std::string(KA_TEST_INPUTS_DIR) + "/stubs_binding_helper_" + arch + ".o");
            // i386 C is absolute code: its address of _newname is a text relocation.
            if (arch == "i386")
                form.insert(form.end(), {"-read_only_relocs", "suppress"});
            for (const bool dylib : {false, true}) {
                const std::string what = arch + (classic ? ", classic" : ", compressed") +
                                         (dylib ? " dylib" : " executable");
                SCOPED_TRACE(what);
                const std::string out = scratchDir() + "/alias_import_" + arch;
                std::vector<std::string> args = {"-arch", arch, "-Z", "-o", out,
                                                 input("alias_import_user_" + arch + ".o"), basal};
                args.insert(args.end(), form.begin(), form.end());
                args.insert(args.end(), aliases.begin(), aliases.end());
                if (dylib)
                    args.insert(args.end(), {"-dylib", "-install_name", "/usr/local/lib/libalias.dylib"});
                else
                    args.insert(args.end(), {"-e", "_main"});
                const LinkerRun run = runLinker(args);
                ASSERT_EQ(run.status, 0) << run.err;
                auto objdump = [&out](const std::string& option) {
                    return readerOutput(std::string(KA_LLVM_OBJDUMP) + " --macho " + option + " " + out);
                };
                auto imageprint = [&out](const std::string& option) {
                    return readerOutput(std::string(KA_BINARY_DIR) + "/imageprint " + option + " " + out);
                };

                const std::string symbols = symbolsOf(out);
                for (const char* name : {"_newname", "_second"})
                    EXPECT_NE(symbols.find(std::string("(indirect) external ") + name + " (for _puts)"),
                              std::string::npos)
                        << symbols;
                std::vector<std::pair<std::string, size_t>> listings; // listing, times it names _puts (0: some)
                if (classic) {
                    listings.push_back({objdump("--indirect-symbols"), 0});
                    const std::string relocs = objdump("--reloc");
                    const size_t external = relocs.find("External relocation information");
                    ASSERT_NE(external, std::string::npos) << relocs;
                    listings.push_back({relocs.substr(external), 0});
                } else {
                    // Twice in the bind opcodes (the address taken, the pointer in
                    // data), once in the lazy-bind opcodes (the one stub of both calls).
                    // llvm-objdump stops at a location in __TEXT (i386's address
                    // taken) after listing those before it.
                    listings.push_back({objdump("--bind"), arch == "i386" ? 0 : 2});
                    listings.push_back({objdump("--lazy-bind"), 1});
                    listings.push_back({imageprint("-bind"), 2});
                    listings.push_back({imageprint("-lazy_bind"), 1});
                    for (const std::string& exports : {objdump("--exports-trie"), imageprint("-export")}) {
                        for (const char* name : {"_newname", "_second"})
                            EXPECT_NE(exports.find(std::string("[re-export] ") + name + " (_puts from libBasal)"),
                                      std::string::npos)
                                << exports;
                    }
                }
                for (const auto& [listing, times] : listings) {
                    EXPECT_EQ(wordCount(listing, "_newname") + wordCount(listing, "_second"), 0u) << listing;
                    if (times != 0)
                        EXPECT_EQ(wordCount(listing, "_puts"), times) << listing;
                    else
                        EXPECT_NE(wordCount(listing, "_puts"), 0u) << listing;
                }

                if (dylib || classic)
                    continue;
                const katest::ArchRunner runner = katest::runnerFor(arch);
                if (!runner.available()) {
                    std::printf("%s: not run: %s\n", what.c_str(), runner.whyMissing.c_str());
                    continue;
                }
                std::vector<std::string> command = runner.command;
                command.push_back(out);
                const CommandResult ran = runCommand(command);
                EXPECT_EQ(ran.output, native.output);
                EXPECT_EQ(ran.status, native.status);
            }
        }
    }
}

TEST(Resolver, ObjectFileFlagsReachTheLinkState) {
    {
        Link plain(staticLink({input("deadstrip.o")}));
        ASSERT_EQ(plain.resolve(), "");
        EXPECT_FALSE(plain.state().someObjectFileHasDwarf);
        EXPECT_TRUE(plain.state().allObjectFilesScatterable);
        EXPECT_EQ(plain.state().cpuSubType, 3u);
        // The facts the passes skip work on are known once the resolver has
        // run: none of these here (a static link of C without thread-local
        // variables).
        EXPECT_TRUE(plain.state().hasProxyAtoms.knownFalse());
        EXPECT_TRUE(plain.state().someObjectFileHasThreadLocals.knownFalse());
        EXPECT_TRUE(plain.state().someObjectFileHasUnwindInfo.known());
    }
    {
        Link dwarf(staticLink({input("deadstrip_dwarf.o"), input("chain.o")}));
        ASSERT_EQ(dwarf.resolve(), "");
        EXPECT_TRUE(dwarf.state().someObjectFileHasDwarf);
        EXPECT_FALSE(dwarf.state().allObjectFilesScatterable);
    }
}

} // namespace
