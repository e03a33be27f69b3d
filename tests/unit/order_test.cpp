// The order pass: the default sort and its comparer, follow-on clusters on
// hand-built link states, and order files applied to real links checked with
// llvm-objdump (object and architecture prefixes, statistics warnings,
// clusters kept whole, small zero-fill definitions moved into __DATA,__data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "RunCommand.h"
#include "TestOptions.h"
#include "passes/order.h"

using ka::Atom;
using ka::Fixup;
using ka::Section;
using ka::passes::order::Layout;
using katest::runCommand;
using katest::TestLinkState;
using katest::TestObjectFile;
using katest::TestOptions;

namespace {

const Section kText("__TEXT", "__text", Section::typeCode);
const Section kData("__DATA", "__data", Section::typeUnclassified);
const Section kCommon("__DATA", "__common", Section::typeZeroFill);
const Section kCString("__TEXT", "__cstring", Section::typeCString);

// An atom with every attribute the pass reads under the test's control.
class OrderAtom : public Atom {
public:
    OrderAtom(const char* name, uint64_t size, uint64_t address = 0, const ka::File* file = nullptr,
              const Section& sect = kText)
        : Atom(sect, Atom::definitionRegular, Atom::combineNever, Atom::scopeGlobal, Atom::typeUnclassified,
               Atom::symbolTableIn, false, false, false, Atom::Alignment(0)),
          _name(name), _size(size), _address(address), _file(file) {}

    const ka::File* file() const override { return _file; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return _address; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t[]) const override {}
    Fixup* fixupsBegin() const override { return _fixups.empty() ? nullptr : &_fixups[0]; }
    Fixup* fixupsEnd() const override { return _fixups.empty() ? nullptr : &_fixups[0] + _fixups.size(); }

    OrderAtom& tentative() { _definition = Atom::definitionTentative; return *this; }
    OrderAtom& startMarker() { _contentType = Atom::typeSectionStart; return *this; }
    OrderAtom& endMarker() { _contentType = Atom::typeSectionEnd; return *this; }
    OrderAtom& alias() { _alias = true; return *this; }
    OrderAtom& followedBy(const Atom& next) {
        _fixups.push_back(Fixup(0, Fixup::cluster1of1, Fixup::kindFollowOn, &next));
        return *this;
    }

    mutable std::vector<Fixup> _fixups;

private:
    const char* _name;
    uint64_t _size;
    uint64_t _address;
    const ka::File* _file;
};

std::vector<std::string> namesOf(const std::vector<const Atom*>& atoms) {
    std::vector<std::string> out;
    for (const Atom* a : atoms)
        out.push_back(a->name() != nullptr ? a->name() : "(null)");
    return out;
}

// A scratch directory removed at the end of the test.
class Scratch {
public:
    Scratch() : _path(katest::makeTempDir("order")) {}
    ~Scratch() {
        if (!_path.empty())
            (void)std::system(("rm -rf '" + _path + "'").c_str());
    }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(_path + "/" + name) << text;
        return _path + "/" + name;
    }

private:
    std::string _path;
};

// Options of an x86_64 link with the given order file text (none when empty).
std::unique_ptr<TestOptions> optionsWithOrder(const Scratch& dir, const std::string& orderText) {
    std::vector<std::string> args = {"-arch", "x86_64"};
    if (!orderText.empty()) {
        args.push_back("-order_file");
        args.push_back(dir.write("order.txt", orderText));
    }
    return std::unique_ptr<TestOptions>(new TestOptions(args));
}

TEST(OrderPass, DefaultOrderWithoutAnOrderFile) {
    Scratch dir;
    auto opts = optionsWithOrder(dir, "");
    TestObjectFile first("/objs/first.o", 1), second("/objs/second.o", 2);
    OrderAtom start("start", 0), end("end", 0), made("made_by_linker", 8, 0x500);
    OrderAtom s2low("s2_low", 4, 0x10, &second), s2high("s2_high", 4, 0x40, &second);
    OrderAtom f1low("f1_low", 4, 0x20, &first), f1high("f1_high", 4, 0x30, &first);
    OrderAtom tentB("tent_b", 4, 0, &first), tentA("tent_a", 4, 0, &first), tent2("tent_0", 4, 0, &second);
    start.startMarker();
    end.endMarker();
    tentB.tentative();
    tentA.tentative();
    tent2.tentative();
    // A follow-on is only looked at when an order file is given.
    f1high.followedBy(s2low);

    TestLinkState state;
    for (Atom* a : std::vector<Atom*>{&end, &tent2, &s2high, &tentB, &f1high, &s2low, &start, &tentA, &made, &f1low})
        state.addAtom(*a);
    Layout layout(**opts, state);
    layout.doPass();
    EXPECT_TRUE(layout._followOnStarts.empty());
    EXPECT_TRUE(layout._ordinalOverrideMap.empty());
    const std::vector<std::string> expected = {"start",   "made_by_linker", "f1_low", "f1_high", "s2_low", "s2_high",
                                               "tent_a",  "tent_b",         "tent_0", "end"};
    ASSERT_EQ(state.sections.size(), 1u);
    EXPECT_EQ(namesOf(state.sections[0]->atoms), expected);
}

// Every pair and triple of a varied set of atoms: never before each other
// both ways, and "neither before the other" is transitive, so the sort gets a
// strict weak order (two start markers used to be before each other, and
// input addresses were compared by the sign of their difference).
TEST(OrderPass, ComparerIsAStrictWeakOrder) {
    for (bool withOrderFile : {false, true}) {
        SCOPED_TRACE(withOrderFile ? "with an order file" : "without an order file");
        Scratch dir;
        auto opts = optionsWithOrder(dir, withOrderFile ? "_ordered_b\n_ordered_a\n" : "");
        TestObjectFile one("one.o", 1), two("two.o", 2);
        std::vector<std::unique_ptr<OrderAtom>> atoms;
        auto add = [&](const char* name, uint64_t size, uint64_t addr, const ka::File* f) -> OrderAtom& {
            atoms.emplace_back(new OrderAtom(name, size, addr, f));
            return *atoms.back();
        };
        add("start_1", 0, 0, nullptr).startMarker();
        add("start_2", 0, 0, nullptr).startMarker();
        add("start_3", 0, 0x10, &one).startMarker();
        add("end_1", 0, 0, nullptr).endMarker();
        add("end_2", 0, 0x20, &two).endMarker();
        add("_ordered_a", 4, 0x100, &two);
        add("_ordered_b", 4, 0x10, &one);
        add("_t1", 4, 0, &one).tentative();
        add("_t2", 4, 0, &two).tentative();
        add("_t1", 8, 0, &two).tentative();
        add("_low", 4, 0, &one);
        // Input addresses further apart than half the address space.
        add("_far", 4, 0x6000000000000000ull, &one);
        add("_farther", 4, 0xC000000000000000ull, &one);
        add("_middle", 4, 0x100, &one);
        add("_same_alias", 0, 0x100, &one).alias();
        add(nullptr, 4, 0x200, &one);
        add("_named", 4, 0x200, &one);
        add("_linker", 4, 0, nullptr);

        TestLinkState state;
        for (auto& a : atoms)
            state.addAtom(*a);
        Layout layout(**opts, state);
        layout.doPass();
        EXPECT_EQ(layout._ordinalOverrideMap.size(), withOrderFile ? 2u : 0u);

        const Layout::Comparer& before = layout.comparer();
        auto label = [](const Atom* a) { return std::string(a->name() ? a->name() : "(null)"); };
        for (auto& l : atoms) {
            EXPECT_FALSE(before(l.get(), l.get())) << label(l.get());
            for (auto& r : atoms) {
                EXPECT_FALSE(before(l.get(), r.get()) && before(r.get(), l.get()))
                    << label(l.get()) << " and " << label(r.get()) << " are each before the other";
                for (auto& m : atoms) {
                    const bool lrEqual = !before(l.get(), r.get()) && !before(r.get(), l.get());
                    const bool rmEqual = !before(r.get(), m.get()) && !before(m.get(), r.get());
                    const bool lmEqual = !before(l.get(), m.get()) && !before(m.get(), l.get());
                    if (before(l.get(), r.get()) && before(r.get(), m.get())) {
                        EXPECT_TRUE(before(l.get(), m.get()))
                            << label(l.get()) << " < " << label(r.get()) << " < " << label(m.get());
                    }
                    if (lrEqual && rmEqual) {
                        EXPECT_TRUE(lmEqual) << label(l.get()) << " ~ " << label(r.get()) << " ~ " << label(m.get());
                    }
                }
            }
        }
        // The check that leaves a section in order unsorted agrees with the comparer.
        for (auto& l : atoms) {
            for (auto& r : atoms) {
                EXPECT_EQ(layout.strictlyIncreasing({l.get(), r.get()}), before(l.get(), r.get()))
                    << label(l.get()) << " then " << label(r.get());
            }
        }
        // The sorted section: the three start markers lead, the end markers close it.
        const std::vector<std::string> sorted = namesOf(state.sections[0]->atoms);
        EXPECT_EQ(std::vector<std::string>(sorted.begin(), sorted.begin() + 3),
                  (std::vector<std::string>{"start_1", "start_2", "start_3"}));
        if (withOrderFile) {
            EXPECT_EQ(std::vector<std::string>(sorted.begin() + 3, sorted.begin() + 5),
                      (std::vector<std::string>{"_ordered_b", "_ordered_a"}));
        }
        EXPECT_EQ(sorted.back().substr(0, 4), "end_");
    }
}

// Clusters built from follow-on fixups: a new follow-on into the middle of a
// cluster places a zero-size atom between two atoms, or an atom in front of a
// zero-size label. Naming one member in the order file orders the cluster.
TEST(OrderPass, FollowOnsPlaceAtomsAroundZeroSizeLabels) {
    struct Case {
        const char* what;
        // Atoms: x (8 bytes), label (0), y (8), a (size below); the cluster first
        // built from `chain`, then a's follow-on to y.
        bool xLeads;          // x -> label -> y, else label -> y
        uint64_t aSize;
        std::vector<std::string> expected; // cluster order from its start
    };
    const Case cases[] = {
        {"zero-size atom between label and target", true, 0, {"x", "label", "a", "y"}},
        {"atom ahead of a leading label", false, 8, {"a", "label", "y"}},
        {"atom between a predecessor and the label", true, 8, {"x", "a", "label", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        auto opts = optionsWithOrder(dir, "_other\ny\n");
        TestObjectFile file("f.o", 1);
        OrderAtom other("_other", 4, 0x0, &file), x("x", 8, 0x10, &file), label("label", 0, 0x18, &file),
            y("y", 8, 0x18, &file), a("a", c.aSize, 0x40, &file);
        if (c.xLeads)
            x.followedBy(label);
        label.followedBy(y);
        a.followedBy(y);
        TestLinkState state;
        for (Atom* atom : std::vector<Atom*>{&other, &x, &label, &y, &a})
            state.addAtom(*atom);
        Layout layout(**opts, state);
        layout.doPass();

        std::vector<std::string> walk;
        const Atom* start = layout._followOnStarts.at(&y);
        for (const Atom* m = start; m != nullptr && walk.size() < 10;) {
            walk.push_back(m->name());
            EXPECT_EQ(layout._followOnStarts.at(m), start) << m->name();
            auto next = layout._followOnNexts.find(m);
            m = next == layout._followOnNexts.end() ? nullptr : next->second;
        }
        EXPECT_EQ(walk, c.expected);
        for (size_t i = 1; i < c.expected.size(); ++i) {
            const Atom* m = state.sections[0]->atoms[i + 1];
            EXPECT_EQ(layout.follower(m)->name(), c.expected[i - 1]);
        }
        EXPECT_EQ(layout.follower(start), nullptr);
        // _other, then the whole cluster in order, then x when it is not in the cluster.
        std::vector<std::string> sorted = {"_other"};
        sorted.insert(sorted.end(), c.expected.begin(), c.expected.end());
        if (!c.xLeads)
            sorted.push_back("x");
        EXPECT_EQ(namesOf(state.sections[0]->atoms), sorted);
    }
}

// Inconsistent follow-ons stop the link with an assertion; a follow-on that
// would close a loop does too, rather than walking the loop for ever.
TEST(OrderPassDeathTest, InconsistentFollowOnsAreAssertions) {
    struct Case {
        const char* what;
        uint64_t rSize;
        void (*build)(OrderAtom& p, OrderAtom& q, OrderAtom& r);
        const char* message;
    };
    const Case cases[] = {
        {"not directly bound", 0,
         [](OrderAtom& p, OrderAtom&, OrderAtom&) {
             p._fixups.push_back(Fixup(0, Fixup::cluster1of1, Fixup::kindFollowOn, false, "q"));
         },
         "fit->binding == ka::Fixup::bindingDirectlyBound"},
        {"second follow-on", 0, [](OrderAtom& p, OrderAtom& q, OrderAtom& r) { p.followedBy(q).followedBy(r); },
         "lookup\\(_followOnNexts, atom\\) == NULL"},
        {"two sized atoms for one place", 4,
         [](OrderAtom& p, OrderAtom& q, OrderAtom& r) {
             p.followedBy(q);
             r.followedBy(q);
         },
         "\\(atom->size\\(\\) == 0\\) \\|\\| \\(prev->size\\(\\) == 0\\)"},
        {"loop to the cluster start", 0,
         [](OrderAtom& p, OrderAtom& q, OrderAtom& r) {
             p.followedBy(q);
             q.followedBy(r);
             r.followedBy(p);
         },
         "loops back to the start of its own cluster"},
        {"loop into the cluster", 0,
         [](OrderAtom& p, OrderAtom& q, OrderAtom& r) {
             p.followedBy(q);
             q.followedBy(r);
             r.followedBy(q);
         },
         "loops back into its own cluster"},
    };
    // The scratch directory is the parent's: the child that asserts never
    // runs destructors. Its snapshot goes there too.
    auto run = [](const Case& c, const Scratch& dir) {
        auto opts = optionsWithOrder(dir, "p\n");
        opts->snapshotsIn(dir.path());
        OrderAtom p("p", 4);
        OrderAtom q("q", 4);
        OrderAtom r("r", c.rSize);
        c.build(p, q, r);
        TestLinkState state;
        state.addAtom(p);
        state.addAtom(q);
        state.addAtom(r);
        ka::passes::order::doPass(**opts, state);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        EXPECT_EXIT(run(c, dir), testing::ExitedWithCode(1), c.message);
    }
}

//
// Real links.
//

const std::string kLinker = std::string(KA_BINARY_DIR) + "/ka";

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/order_" + name; }

struct Symbol {
    uint64_t address;
    std::string section;
    std::string name;
};

// The defined symbols of an image, from llvm-objdump --syms, by address and then name.
std::vector<Symbol> symbolsOf(const std::string& image) {
    katest::CommandResult r = runCommand({KA_LLVM_OBJDUMP, "--macho", "--syms", image}, "2>/dev/null");
    EXPECT_EQ(r.status, 0);
    std::vector<Symbol> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // "0000000000000f40 g     F __TEXT,__text _f_gamma"
        if (line.size() < 17 || line[16] != ' ' || line.find("*ABS*") != std::string::npos ||
            line.find("*UND*") != std::string::npos)
            continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 3)
            continue;
        out.push_back(Symbol{std::stoull(w[0], nullptr, 16), w[w.size() - 2], w.back()});
    }
    std::sort(out.begin(), out.end(), [](const Symbol& l, const Symbol& r) {
        return l.address != r.address ? l.address < r.address : l.name < r.name;
    });
    return out;
}

// The names of one section's symbols in address order.
std::vector<std::string> sequence(const std::vector<Symbol>& syms, const std::string& section) {
    std::vector<std::string> out;
    for (const Symbol& s : syms)
        if (s.section == section)
            out.push_back(s.name);
    return out;
}

const Symbol* find(const std::vector<Symbol>& syms, const std::string& name) {
    for (const Symbol& s : syms)
        if (s.name == name)
            return &s;
    return nullptr;
}

struct Linked {
    int status;
    std::string err;
    std::vector<Symbol> syms;
};

// A static x86_64 link of the inputs with the order file text; the standard
// error and the image's symbols come back.
Linked linkOrdered(const Scratch& dir, const std::string& orderText, std::vector<std::string> inputs,
                   std::vector<std::string> extra = {}, const std::string& env = "") {
    const std::string out = dir / "image";
    std::vector<std::string> args;
    if (!env.empty())
        args = {"env", env};
    std::vector<std::string> link = {kLinker, "-arch", "x86_64", "-tarnos_version_min", "10.6", "-static", "-e",
                                     "_main", "-Z", "-no_encryption", "-o", out, "-order_file",
                                     dir.write("order.txt", orderText)};
    args.insert(args.end(), link.begin(), link.end());
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& i : inputs)
        args.push_back(input(i));
    katest::CommandResult r = runCommand(args, "2>&1 >/dev/null");
    Linked result{r.status, r.output, {}};
    EXPECT_EQ(r.status, 0) << r.output;
    if (r.status == 0)
        result.syms = symbolsOf(out);
    return result;
}

TEST(OrderFile, PlacesFunctionsAndDataInItsOrder) {
    Scratch dir;
    // Against input order in both sections; atoms not named follow in input order.
    Linked l = linkOrdered(dir, "_f_gamma\n_d_third\n_main\n_f_beta\n_d_first\n", {"main.o"});
    EXPECT_EQ(sequence(l.syms, "__TEXT,__text"),
              (std::vector<std::string>{"_f_gamma", "_main", "_f_beta", "_f_alpha"}));
    EXPECT_EQ(sequence(l.syms, "__DATA,__data"), (std::vector<std::string>{"_d_third", "_d_first", "_d_second"}));
    EXPECT_EQ(l.err, "");
}

// Two objects define a file-local _helper: a prefix naming the object picks
// one; without a prefix the first definition is ordered, and the statistics
// warn that the name is ambiguous.
TEST(OrderFile, ObjectPrefixChoosesAmongDefinitionsOfOneName) {
    struct Case {
        const char* order;
        bool statistics;
        std::vector<std::string> text;
        const char* warning;
    };
    // The first _helper in each expectation is the ordered one; where the other
    // lands tells which object it came from (each follows its own file's _use_*).
    const Case cases[] = {
        {"order_helper_b.o:_helper\n_main\n", true,
         {"_helper", "_main", "_f_alpha", "_f_beta", "_f_gamma", "_use_a", "_helper", "_use_b"}, nullptr},
        {"order_helper_a.o:_helper\n_main\n", true,
         {"_helper", "_main", "_f_alpha", "_f_beta", "_f_gamma", "_use_a", "_use_b", "_helper"}, nullptr},
        {"_helper\n_main\n", true,
         {"_helper", "_main", "_f_alpha", "_f_beta", "_f_gamma", "_use_a", "_use_b", "_helper"},
         "ka: warning: _helper specified in order_file but it exists in multiple .o files. Prefix symbol with .o "
         "filename in order_file to disambiguate\n"},
        {"_helper\n_main\n", false,
         {"_helper", "_main", "_f_alpha", "_f_beta", "_f_gamma", "_use_a", "_use_b", "_helper"}, nullptr},
        // A prefix matches the leaf of the path only, and only exactly.
        {"tests/inputs/order_helper_b.o:_helper\norder_helper_b.o:_use_a\n_main\n", true,
         {"_main", "_f_alpha", "_f_beta", "_f_gamma", "_use_a", "_helper", "_use_b", "_helper"},
         "ka: warning: can't find match for order_file entry: tests/inputs/order_helper_b.o/_helper\n"
         "ka: warning: can't find match for order_file entry: order_helper_b.o/_use_a\n"
         "ka: warning: only 1 out of 3 order_file symbols were applicable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        Scratch dir;
        Linked l = linkOrdered(dir, c.order, {"main.o", "helper_a.o", "helper_b.o"},
                               c.statistics ? std::vector<std::string>{"-order_file_statistics"}
                                            : std::vector<std::string>{});
        EXPECT_EQ(sequence(l.syms, "__TEXT,__text"), c.text);
        EXPECT_EQ(l.err, c.warning != nullptr ? c.warning : "");
    }
}

TEST(OrderFile, ArchitecturePrefixesSelectLinesForTheTarget) {
    Scratch dir;
    const std::string order = "i386:_f_alpha\n"
                              "arm:_f_beta\n"
                              "ppc:_f_alpha\n"
                              "ppc64:_f_beta\n"
                              "x86_64:_f_gamma\n"
                              "x86_64:order_helper_b.o:_helper\n"
                              "_f_beta\n";
    // Lines for other architectures are not entries at all: no warning for them.
    Linked l = linkOrdered(dir, order, {"main.o", "helper_a.o", "helper_b.o"}, {"-order_file_statistics"});
    EXPECT_EQ(sequence(l.syms, "__TEXT,__text"),
              (std::vector<std::string>{"_f_gamma", "_helper", "_f_beta", "_f_alpha", "_main", "_use_a", "_helper",
                                        "_use_b"}));
    EXPECT_EQ(l.err, "");
}

TEST(OrderFile, StatisticsWarnAboutEntriesThatMatchNothing) {
    // Ten entries of which eight match.
    const std::string order = "_f_alpha\n_f_beta\n_f_gamma\n_main\n_missing_one\n_d_first\n_d_second\n"
                              "# a comment is no entry\n_d_third\n_c_small\n_missing_two\n";
    const std::string warnings = "ka: warning: can't find match for order_file entry: _missing_one\n"
                                 "ka: warning: can't find match for order_file entry: _missing_two\n"
                                 "ka: warning: only 8 out of 10 order_file symbols were applicable\n";
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::string env;
        std::string expected;
    };
    const Case cases[] = {
        {"option", {"-order_file_statistics"}, "", warnings},
        {"environment", {}, "KA_PRINT_ORDER_FILE_STATISTICS=1", warnings},
        {"neither", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        Linked l = linkOrdered(dir, order, {"main.o"}, c.extra, c.env);
        EXPECT_EQ(l.err, c.expected);
        // The matched entries are placed all the same.
        EXPECT_EQ(sequence(l.syms, "__TEXT,__text"),
                  (std::vector<std::string>{"_f_alpha", "_f_beta", "_f_gamma", "_main"}));
        EXPECT_EQ(sequence(l.syms, "__DATA,__data"),
                  (std::vector<std::string>{"_d_first", "_d_second", "_d_third", "_c_small"}));
    }
}

// Atoms that must stay together: every atom of an object without
// MH_SUBSECTIONS_VIA_SYMBOLS, an alias label and its target (from the
// object, and from -alias), a named function and the unnamed code after it.
TEST(OrderFile, FollowOnClustersStayTogetherAndInOrder) {
    Scratch dir;
    Linked l = linkOrdered(dir, "_p_named\n_w_two\n_p_target\n_f_gamma\n_wd_two\n",
                           {"main.o", "whole.o", "pieces.o"}, {"-alias", "_f_gamma", "_g_alias"});
    EXPECT_EQ(sequence(l.syms, "__TEXT,__text"),
              (std::vector<std::string>{"_p_named", "_w_one", "_w_two", "_w_three", "_p_alias", "_p_target",
                                        "_f_gamma", "_g_alias", "_f_alpha", "_f_beta", "_main", "_p_first",
                                        "_p_last"}));
    EXPECT_EQ(sequence(l.syms, "__DATA,__data"),
              (std::vector<std::string>{"_wd_one", "_wd_two", "_d_first", "_d_second", "_d_third"}));
    const Symbol* named = find(l.syms, "_p_named");
    const Symbol* w1 = find(l.syms, "_w_one");
    const Symbol* w2 = find(l.syms, "_w_two");
    const Symbol* w3 = find(l.syms, "_w_three");
    ASSERT_TRUE(named && w1 && w2 && w3);
    // The whole object's code is contiguous: 2, 3 and 4 bytes.
    EXPECT_EQ(w2->address - w1->address, 2u);
    EXPECT_EQ(w3->address - w2->address, 3u);
    // Aliases share their target's address.
    EXPECT_EQ(find(l.syms, "_p_alias")->address, find(l.syms, "_p_target")->address);
    EXPECT_EQ(find(l.syms, "_g_alias")->address, find(l.syms, "_f_gamma")->address);

    // The unnamed code (movl $0x12345678) comes right after _p_named's two bytes.
    katest::CommandResult dis = runCommand(
        {KA_LLVM_OBJDUMP, "--macho", "-d", "--no-show-raw-insn", "--no-leading-addr", dir / "image"}, "2>/dev/null");
    const size_t at = dis.output.find("_p_named:\n");
    ASSERT_NE(at, std::string::npos) << dis.output;
    std::istringstream body(dis.output.substr(at));
    std::vector<std::string> instructions;
    std::string line;
    std::getline(body, line);
    for (int i = 0; i < 3 && std::getline(body, line); ++i) {
        line.erase(std::remove(line.begin(), line.end(), '\t'), line.end());
        instructions.push_back(line);
    }
    EXPECT_EQ(instructions, (std::vector<std::string>{"nop", "retq", "movl$305419896, %eax"}));
}

// Tentative and zero-fill definitions of at most 512 bytes that the order file
// names move to __DATA,__data and take their place among the data; larger ones
// stay, first in their own section.
TEST(OrderFile, SmallZeroFillDefinitionsMoveToData) {
    Scratch dir;
    Linked l = linkOrdered(dir, "_c_big\n_d_second\n_c_small\n_z_fill\n", {"main.o"});
    EXPECT_EQ(sequence(l.syms, "__DATA,__data"),
              (std::vector<std::string>{"_d_second", "_c_small", "_z_fill", "_d_first", "_d_third"}));
    EXPECT_EQ(sequence(l.syms, "__DATA,__common"), (std::vector<std::string>{"_c_big"}));
}

// Without __DATA,__data the small definition the order file names stays in
// its zero-fill section instead of leaving the image.
TEST(OrderFile, ZeroFillStaysWhereThereIsNoDataSection) {
    Scratch dir;
    Linked l = linkOrdered(dir, "_lonely\n_main\n", {"nodata.o"});
    EXPECT_EQ(sequence(l.syms, "__DATA,__common"), (std::vector<std::string>{"_lonely"}));
    EXPECT_EQ(sequence(l.syms, "__DATA,__data"), (std::vector<std::string>{}));
    katest::CommandResult sections =
        runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", dir / "image"}, "2>/dev/null");
    EXPECT_EQ(sections.output.find("__data"), std::string::npos) << sections.output;
    EXPECT_NE(sections.output.find("__common      00000010"), std::string::npos) << sections.output;
}

} // namespace
