// The DTrace pass: DOF sections built by a stand-in DTrace library (see
// tests/tools/dtrace/standin.c for its format), each site's address stored
// where the library asked, and the failures of the library and its results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Objdump.h"
#include "RunProcess.h"
#include "TestAtoms.h"
#include "TestFiles.h"
#include "TestLinkState.h"
#include "TestOptions.h"
#include "passes/dtrace.h"

namespace {

using katest::ProcessResult;
using katest::TempDir;

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

// Links `object` into a static executable with the given linker.
ProcessResult link(const std::string& linker, const char* arch, const std::string& object, const std::string& out,
                   const std::vector<std::string>& env = {}, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {linker, "-arch", arch, "-o", out, "-tarnos_version_min", "10.8"};
    if (extra.empty())
        argv.insert(argv.end(), {"-static", "-e", "_main"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(object);
    return katest::runProcessAs(linker, argv, env);
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

struct Site {
    const char* probe;
    const char* function; // the symbol of the function holding the site
    uint32_t offset;      // of the site in that function
    bool thumb;
};

struct ProviderDOF {
    const char* section;
    std::vector<Site> sites; // in the order the library receives them
    std::set<std::string> extras;

    // The stand-in's DOF size for these arguments.
    uint64_t size() const {
        uint64_t total = 16 + 4 * sites.size();
        for (const Site& s : sites)
            total += std::strlen(s.probe) + 1 + std::strlen(s.function) + 1;
        for (const std::string& e : extras)
            total += e.size() + 1;
        return total;
    }
};

const char* const kAlphaStability = "___dtrace_stability$alpha$v1$1_1_0_1_1_0_1_1_0_1_1_0_1_1_0";
const char* const kAlphaTypedefs = "___dtrace_typedefs$alpha$v2";
const char* const kMyproviderAStability = "___dtrace_stability$myproviderA$v1$1_1_0_1_1_0_1_1_0_1_1_0_1_1_0";

// Providers come in the order their first probe site is met, walking each
// atom's fixups as the reader made them (descending addresses); each provider
// gets its probe sites, then its is-enabled sites. Only a provider's own
// stability and type names reach the library. The site naming no probe after
// its provider ("nodollar") gives no DOF.
TEST(DTracePass, EachProviderGetsADofSectionHoldingItsSitesRelativeToTheSection) {
    struct Case {
        const char* arch;
        uint32_t cpuType;
        const char* object;
        std::vector<ProviderDOF> providers;
    };
    const Case cases[] = {
        {"x86_64",
         0x01000007,
         "dtrace_providers_x86_64.o",
         {{"__dof_myprovide", {{"___dtrace_probe$myproviderA$go$v1", "_main", 12, false}}, {kMyproviderAStability}},
          {"__dof_alpha",
           {{"___dtrace_probe$alpha$start$v1", "_main", 2, false},
            {"___dtrace_probe$alpha$stop$v1", "_helper", 6, false},
            {"___dtrace_isenabled$alpha$start$v1", "_main", 7, false}},
           {kAlphaStability, kAlphaTypedefs}},
          {"__dof_myprovide0", {{"___dtrace_probe$myproviderC$go$v1", "_helper", 11, false}}, {}},
          {"__dof_myprovide1", {{"___dtrace_probe$myproviderB$go$v1", "_helper", 1, false}}, {}}}},
        {"i386",
         7,
         "dtrace_small_i386.o",
         {{"__dof_small",
           {{"___dtrace_probe$small$fire$v1", "_main", 2, false},
            {"___dtrace_isenabled$small$fire$v1", "_main", 7, false}},
           {}}}},
        // A site in Thumb code is stored as the instruction's own address,
        // without the Thumb bit a code pointer to that function would carry.
        {"armv7",
         12,
         "dtrace_small_armv7.o",
         {{"__dof_small",
           {{"___dtrace_probe$small$fire$v1", "_main", 4, false},
            {"___dtrace_isenabled$small$fire$v1", "_main", 8, false}},
           {}},
          {"__dof_thumbs",
           {{"___dtrace_probe$thumbs$fire$v1", "_tmain", 2, true},
            {"___dtrace_isenabled$thumbs$fire$v1", "_tmain", 6, true}},
           {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arch);
        TempDir dir;
        const std::string out = dir / "out";
        const std::string map = dir / "map";
        const ProcessResult r =
            link(KA_WITH_DTRACE_STANDIN, c.arch, input(c.object), out, {}, {"-static", "-e", "_main", "-map", map});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> mapLines = katest::lines(katest::readWholeFile(map));

        std::vector<katest::SectionHeader> dofs;
        for (const katest::SectionHeader& h : katest::sectionHeaders(out))
            if (h.name.compare(0, 6, "__dof_") == 0)
                dofs.push_back(h);
        ASSERT_EQ(dofs.size(), c.providers.size());
        EXPECT_NE(katest::objdumpMachO({"--private-headers"}, out).find("type S_DTRACE_DOF"), std::string::npos);
        const std::map<std::string, uint64_t> symbols = katest::definedSymbols(out);

        for (size_t p = 0; p < c.providers.size(); ++p) {
            const ProviderDOF& expected = c.providers[p];
            SCOPED_TRACE(expected.section);
            EXPECT_EQ(dofs[p].name, expected.section);
            EXPECT_EQ(dofs[p].size, expected.size());
            // The section's one atom, named after the whole provider name, from the link map.
            const std::string probe = expected.sites[0].probe;
            const size_t from = probe.find('$') + 1;
            const std::string atomName =
                "__dtrace_dof_for_provider_" + probe.substr(from, probe.find('$', from) - from);
            char place[64];
            std::snprintf(place, sizeof(place), "0x%08llX\t0x%08llX\t", (unsigned long long)dofs[p].address,
                          (unsigned long long)dofs[p].size);
            EXPECT_EQ(std::count_if(mapLines.begin(), mapLines.end(),
                                    [&](const std::string& line) {
                                        return line.compare(0, std::strlen(place), place) == 0 &&
                                               line.size() > atomName.size() &&
                                               line.compare(line.size() - atomName.size() - 1, std::string::npos,
                                                            " " + atomName) == 0;
                                    }),
                      1)
                << atomName;
            const std::vector<uint8_t> dof = katest::sectionBytes(out, std::string("__TEXT,") + expected.section);
            ASSERT_EQ(dof.size(), expected.size());

            // What the library was given: architecture, counts, names.
            const size_t n = expected.sites.size();
            EXPECT_EQ(std::string(dof.begin(), dof.begin() + 4), "DOF1");
            EXPECT_EQ(le32(dof, 4), c.cpuType);
            EXPECT_EQ(le32(dof, 8), n);
            EXPECT_EQ(le32(dof, 12), expected.extras.size());
            std::vector<std::string> names;
            for (size_t at = 16 + 4 * n; at < dof.size(); at += names.back().size() + 1)
                names.emplace_back(reinterpret_cast<const char*>(&dof[at]));
            ASSERT_EQ(names.size(), 2 * n + expected.extras.size());
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(names[2 * i], expected.sites[i].probe);
                EXPECT_EQ(names[2 * i + 1], expected.sites[i].function);
            }
            EXPECT_EQ(std::set<std::string>(names.begin() + 2 * n, names.end()), expected.extras);

            // At the offset the library gave each site (the stand-in counts
            // them backwards): the site's address less the section's.
            for (size_t i = 0; i < n; ++i) {
                const Site& site = expected.sites[i];
                ASSERT_EQ(symbols.count(site.function), 1u) << site.function;
                const uint64_t address = symbols.at(site.function) + site.offset;
                EXPECT_EQ(le32(dof, 16 + 4 * (n - 1 - i)), uint32_t(address - dofs[p].address))
                    << site.probe;
            }
        }
    }
}

// The library is opened only for a final image with providers: relocatable
// output keeps the sites as calls, and an image without sites links whether
// or not the library works.
TEST(DTracePass, TheLibraryIsLeftAloneWithoutProvidersOrForRelocatableOutput) {
    {
        SCOPED_TRACE("relocatable output");
        TempDir dir;
        const std::string out = dir / "out.o";
        const ProcessResult r = link(KA_WITH_DTRACE_STANDIN, "x86_64", input("dtrace_providers_x86_64.o"), out,
                                     {"DTRACE_STANDIN_FAULT=null"}, {"-r"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(katest::objdumpMachO({"--section-headers"}, out).find("__dof_"), std::string::npos);
        const std::string relocations = katest::objdumpMachO({"--reloc"}, out);
        for (const char* probe : {"___dtrace_probe$alpha$start$v1", "___dtrace_isenabled$alpha$start$v1"})
            EXPECT_NE(relocations.find(std::string("BRANCH  False     ") + probe), std::string::npos) << relocations;
    }
    {
        SCOPED_TRACE("no sites");
        TempDir dir;
        const ProcessResult r = link(KA_WITH_DTRACE_NOFUNCTION, "x86_64", input("inputs_code_only_x86_64.o"),
                                     dir / "out", {}, {"-dylib"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// Sites that name no provider or whose atom was coalesced away are passed
// over, so nothing asks for the library (which is missing for the unit
// tests); any other architecture than the three fails before it is opened.
TEST(DTracePass, SitesWithoutProviderOrAtomAreSkippedAndOtherArchitecturesFail) {
    TempDir dir;
    katest::TestAtom skipped(16, "_skipped");
    skipped.withFixup(ka::Fixup(1, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceProbeSite, false,
                                "___dtrace_probe$nodollar"));
    katest::TestAtom coalesced(16, "_coalesced");
    coalesced.withFixup(ka::Fixup(1, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceIsEnabledSite, false,
                                  "___dtrace_isenabled$p$fire$v1"));
    coalesced.setCoalescedAway();
    katest::TestLinkState state;
    state.addAtom(skipped);
    state.addAtom(coalesced);

    {
        katest::TestOptions x86_64({"-arch", "x86_64", "-static", "-tarnos_version_min", "10.8", "-o", dir / "out"});
        EXPECT_NO_THROW(ka::passes::dtrace::doPass(*x86_64, state));
        EXPECT_EQ(state.sections.size(), 1u);
    }

    // Without an architecture (never the case once inputs are read).
    katest::TestAtom site(16, "_site");
    site.withFixup(ka::Fixup(1, ka::Fixup::cluster1of1, ka::Fixup::kindStoreX86DtraceProbeSite, false,
                             "___dtrace_probe$p$fire$v1"));
    state.addAtom(site);
    katest::TestOptions none({"-static", "-tarnos_version_min", "10.8", "-o", dir / "out"});
    const char* failure = "";
    try {
        ka::passes::dtrace::doPass(*none, state);
    } catch (const char* msg) {
        failure = msg;
    }
    EXPECT_STREQ(failure, "unsupported arch for DOF");
}

// Whether `text` is `pattern`, where one '*' in the pattern stands for any text.
bool matches(const std::string& pattern, const std::string& text) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos)
        return text == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Failures of the library and of what it returns stop the link with one
// message and leave no output. Offsets are checked so that all four bytes of
// a site's field lie inside the DOF.
TEST(DTracePass, LibraryFailuresAndBadResultsStopTheLink) {
    // The first provider of the x86_64 input has one site; the stand-in's DOF
    // for it is 0x7D bytes.
    const ProviderDOF first = {
        "", {{"___dtrace_probe$myproviderA$go$v1", "_main", 12, false}}, {kMyproviderAStability}};
    ASSERT_EQ(first.size(), 0x7Du);
    struct Case {
        const char* what;
        const char* linker;
        std::string fault;
        const char* object;
        std::string message; // all of standard error ('*': the loader's own text); empty: the link succeeds
    };
    const char* const kProviders = "dtrace_providers_x86_64.o";
    const Case cases[] = {
        {"library missing", KA_BINARY_DIR "/ka", "", kProviders,
         "ka: couldn't dlopen() /usr/lib/libdtrace.dylib: * for architecture x86_64\n"},
        {"function missing", KA_WITH_DTRACE_NOFUNCTION, "", kProviders,
         "ka: couldn't find \"dtrace_ka_create_dof\" in " KA_DTRACE_NOFUNCTION_LIBRARY
         ": * for architecture x86_64\n"},
        {"no DOF", KA_WITH_DTRACE_STANDIN, "null", kProviders,
         "ka: error creating dtrace DOF section for architecture x86_64\n"},
        {"size beyond 32 bits", KA_WITH_DTRACE_STANDIN, "huge", kProviders,
         "ka: dtrace DOF section size 0x10000000000 is too large for architecture x86_64\n"},
        {"offset beyond the DOF", KA_WITH_DTRACE_STANDIN, "beyond", kProviders,
         "ka: offsetsInDOF[0]=7E > dofSectionSize=7D\n for architecture x86_64\n"},
        {"offset at the end", KA_WITH_DTRACE_STANDIN, "from-end=0", kProviders,
         "ka: offsetsInDOF[0]=7D + 4 > dofSectionSize=7D\n for architecture x86_64\n"},
        {"offset one byte short", KA_WITH_DTRACE_STANDIN, "from-end=3", kProviders,
         "ka: offsetsInDOF[0]=7A + 4 > dofSectionSize=7D\n for architecture x86_64\n"},
        {"offset of the last four bytes", KA_WITH_DTRACE_STANDIN, "from-end=4", kProviders, ""},
        {"no section name left", KA_WITH_DTRACE_STANDIN, "", "dtrace_many_providers_x86_64.o",
         "ka: too many DTrace providers whose names begin with \"manyprovi\" for architecture x86_64\n"},
    };
    if (::access("/usr/lib/libdtrace.dylib", F_OK) == 0)
        GTEST_SKIP() << "this machine has a DTrace library at the default path";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir / "out";
        std::vector<std::string> env;
        if (!c.fault.empty())
            env.push_back("DTRACE_STANDIN_FAULT=" + c.fault);
        const ProcessResult r = link(c.linker, "x86_64", input(c.object), out, env);
        EXPECT_TRUE(matches(c.message, r.err)) << r.err;
        EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
        EXPECT_EQ(::access(out.c_str(), F_OK) == 0, c.message.empty());
    }
}

} // namespace
