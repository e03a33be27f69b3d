// Export tries of images linked by the ka program, read with the independent
// reader, and a second link that finds a ka-made dylib's names through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "RunCommand.h"
#include "TestFiles.h"

using namespace katest;

namespace {

const std::string kKa = std::string(KA_BINARY_DIR) + "/ka";

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

CommandResult ka(std::vector<std::string> args) {
    args.insert(args.begin(), kKa);
    return runCommand(args, "2>&1");
}

// The independent reader's export listing, one sorted line per export.
std::vector<std::string> exportLines(const std::string& path) {
    const std::string text = runCommand({KA_LLVM_OBJDUMP, "--macho", "--exports-trie", path}, "2>&1").output;
    const size_t pos = text.find("Exports trie:\n");
    std::vector<std::string> result = lines(pos == std::string::npos ? text : text.substr(pos + 14));
    std::sort(result.begin(), result.end());
    return result;
}

// The defined external symbols from `llvm-nm`: name to address.
std::map<std::string, uint64_t> definedExternals(const std::string& path) {
    std::map<std::string, uint64_t> result;
    // Re-exports have no address ("I _name (indirect for _other)"): skipped.
    for (const std::string& line :
         lines(runCommand({KA_LLVM_NM, "--defined-only", "--extern-only", path}, "2>&1").output)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (line.empty() || line[0] == ' ' || !(in >> address >> type >> name))
            continue;
        result[name] = std::stoull(address, nullptr, 16);
    }
    return result;
}

std::string listed(uint64_t address, const std::string& name, const char* attributes = "") {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "0x%08llX  ", (unsigned long long)address);
    return buffer + name + attributes;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class ExportInfoLink : public testing::Test {
protected:
    TempDir dir;
};

// Functions, data, a weak definition, a thread-local variable, a re-export
// under the library's name and one under a new name: each listed with its
// flags and address. A second link finds the names through the trie.
TEST_F(ExportInfoLink, DylibExportsEveryKindAndLinksAgain) {
    const std::string lib = dir / "libk.dylib";
    const std::string reexports = dir / "reexports.txt";
    std::ofstream(reexports) << "_ext\n";
    CommandResult r = ka({"-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.8", "-install_name",
                          "/usr/lib/libk.dylib", "-o", lib, input("exports_lib.o"), input("dylib_reexport_source"),
                          "-reexported_symbols_list", reexports, "-alias", "_ext", "_ext_alias"});
    ASSERT_EQ(r.status, 0) << r.output;

    std::map<std::string, uint64_t> syms = definedExternals(lib);
    ASSERT_EQ(syms.count("_func"), 1u);
    EXPECT_EQ(exportLines(lib), sorted({
                                    "[re-export] _ext (from libsrc)",
                                    "[re-export] _ext_alias (_ext from libsrc)",
                                    listed(syms["_func"], "_func"),
                                    listed(syms["_weakfn"], "_weakfn", " [weak_def]"),
                                    listed(syms["_value"], "_value"),
                                    listed(syms["_tlv"], "_tlv", " [per-thread]"),
                                }));

    // The client reaches every export, the re-exports included, through
    // GOT loads and pointers, and binds each to the dylib.
    const std::string client = dir / "client";
    r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.8", "-o", client, input("exports_client.o"), lib});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string undefined =
        runCommand({KA_LLVM_NM, "-m", "--undefined-only", client}, "2>&1").output;
    for (const char* name : {"_value", "_weakfn", "_func", "_ext_alias", "_ext"})
        EXPECT_NE(undefined.find(std::string("external ") + name + " (from libk)"), std::string::npos)
            << name << "\n" << undefined;

    // The executable's own trie lists its exported names.
    syms = definedExternals(client);
    EXPECT_EQ(exportLines(client), sorted({listed(syms["__mh_execute_header"], "__mh_execute_header"),
                                           listed(syms["_main"], "_main"),
                                           listed(syms["_ptrs"], "_ptrs")}));

    // A name the dylib keeps to itself is not found.
    r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.8", "-o", dir / "unexported",
            input("exports_unexported_client.o"), lib});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\"_local\", referenced from:"), std::string::npos) << r.output;
}

TEST_F(ExportInfoLink, DylibOfEachArchitecture) {
    // Addresses relative to the image base; Thumb functions with bit 0 set.
    struct Case {
        const char* arch;
        const char* versionOption;
        const char* version;
        bool thumb;
    };
    const Case cases[] = {
        {"x86_64", "-tarnos_version_min", "10.8", false},
        {"i386", "-tarnos_version_min", "10.8", false},
        {"armv7", "-pell_version_min", "5.0", true},
    };
    for (const Case& c : cases) {
        const std::string lib = dir / (std::string("libarith_") + c.arch + ".dylib");
        const CommandResult r = ka({"-dylib", "-arch", c.arch, c.versionOption, c.version, "-install_name",
                                    "/usr/lib/libarith.dylib", "-o", lib,
                                    input(std::string("exports_arith_") + c.arch + ".o")});
        ASSERT_EQ(r.status, 0) << c.arch << ": " << r.output;
        std::map<std::string, uint64_t> syms = definedExternals(lib);
        const uint64_t thumbBit = c.thumb ? 1 : 0;
        EXPECT_EQ(exportLines(lib), sorted({listed(syms["_add1"] | thumbBit, "_add1"),
                                            listed(syms["_twice"] | thumbBit, "_twice"),
                                            listed(syms["_weak_def"] | thumbBit, "_weak_def", " [weak_def]"),
                                            listed(syms["_answer"], "_answer")}))
            << c.arch;
    }
}

TEST_F(ExportInfoLink, ResolverExportNamesItsStubAndResolver) {
    // The loader calls an exported resolver through its stub: the entry's
    // address is the stub's, and the resolver's address follows it.
    const std::string lib = dir / "libr.dylib";
    const CommandResult r = ka({"-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.8", "-install_name",
                                "/usr/lib/libr.dylib", "-o", lib, input("exports_resolver.o"),
                                input("basal/x86_64/libBasal.dylib")});
    ASSERT_EQ(r.status, 0) << r.output;
    const uint64_t resolver = definedExternals(lib).at("_foo");
    // The stub section's range, from the independent reader's section list.
    uint64_t stubsStart = 0, stubsSize = 0;
    for (const std::string& line :
         lines(runCommand({KA_LLVM_OBJDUMP, "--macho", "--section-headers", lib}, "2>&1").output)) {
        std::istringstream in(line);
        std::string index, name, size, address;
        if ((in >> index >> name >> size >> address) && name == "__stubs") {
            stubsSize = std::stoull(size, nullptr, 16);
            stubsStart = std::stoull(address, nullptr, 16);
        }
    }
    ASSERT_NE(stubsSize, 0u);
    const std::vector<std::string> exports = exportLines(lib);
    ASSERT_EQ(exports.size(), 1u);
    char expectedTail[64];
    std::snprintf(expectedTail, sizeof(expectedTail), "  _foo [resolver=0x%08llX]", (unsigned long long)resolver);
    const std::string& line = exports[0];
    ASSERT_EQ(line.substr(10), expectedTail) << line;
    const uint64_t stub = std::stoull(line.substr(0, 10), nullptr, 16);
    EXPECT_GE(stub, stubsStart);
    EXPECT_LT(stub, stubsStart + stubsSize);
}

// A re-export names the library the symbol comes from by its ordinal: also
// in a flat name space, where binds take the flat-lookup ordinal. A name no
// library supplies (left for lookup at run time) or that the main executable
// supplies to a bundle has no library to name: the link fails with one line
// and leaves no output.
TEST_F(ExportInfoLink, ReExportsNameTheLibraryTheSymbolComesFrom) {
    const std::string reexports = dir / "reexports.txt", nowhere = dir / "nowhere.txt";
    std::ofstream(reexports) << "_ext\n";
    std::ofstream(nowhere) << "_nowhere\n";
    // A main executable, the loader of the bundles below.
    const std::string loader = dir / "loader";
    CommandResult r = ka({"-arch", "x86_64", "-tarnos_version_min", "10.8", "-o", loader,
                          input("resolver_alias_import_user_x86_64.o"), input("basal/x86_64/libBasal.dylib"),
                          "-alias", "_puts", "_newname", "-alias", "_newname", "_second"});
    ASSERT_EQ(r.status, 0) << r.output;
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> exports; // when the link succeeds
        const char* failure;              // NULL: the link succeeds
    };
    const Case cases[] = {
        {"-flat_namespace dylib, a listed re-export and an alias",
         {"-dylib", "-flat_namespace", "-reexported_symbols_list", reexports, "-alias", "_ext", "_ext_alias"},
         {"[re-export] _ext (from libsrc)", "[re-export] _ext_alias (_ext from libsrc)"},
         nullptr},
        {"dylib, a listed re-export of a name left for lookup at run time",
         {"-dylib", "-reexported_symbols_list", nowhere, "-u", "_nowhere", "-undefined", "dynamic_lookup"},
         {},
         "cannot re-export _nowhere: no input defines it, it is only left for lookup at run time"},
        {"bundle, an alias of a name of its loader",
         {"-bundle", "-bundle_loader", loader, "-u", "_pointer", "-alias", "_pointer", "_pointer_alias"},
         {},
         "cannot re-export _pointer_alias from the main executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / "out";
        ::unlink(out.c_str());
        std::vector<std::string> args = {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-o", out,
                                         input("exports_lib.o"), input("dylib_reexport_source")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = ka(args);
        if (c.failure != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output.rfind(std::string("ka: ") + c.failure, 0), 0u) << r.output;
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            EXPECT_NE(::access(out.c_str(), F_OK), 0) << "a failed link left its output";
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> reexported;
        for (const std::string& line : exportLines(out))
            if (line.rfind("[re-export]", 0) == 0)
                reexported.push_back(line);
        EXPECT_EQ(reexported, sorted(c.exports));
    }
}

// An umbrella that uses nothing of the dylib it re-exports keeps that dylib
// under -dead_strip_dylibs (an unused dylib it only links is still dropped),
// and a client that links only the umbrella finds the re-exported name.
TEST_F(ExportInfoLink, DeadStripDylibsKeepsReExportedDylib) {
    const std::string umbrella = dir / "libumbrella.dylib";
    CommandResult r = ka({"-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.8", "-install_name",
                          "/usr/lib/libumbrella.dylib", "-dead_strip_dylibs", "-o", umbrella, input("dylib_umbrella.o"),
                          "-reexport_library", input("dylib_sub"), input("dylib_reexport_source")});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string used = runCommand({KA_LLVM_OBJDUMP, "--macho", "--dylibs-used", umbrella}, "2>&1").output;
    EXPECT_NE(used.find("/usr/lib/libsub.dylib"), std::string::npos) << used;
    EXPECT_NE(used.find("reexport"), std::string::npos) << used;
    EXPECT_EQ(used.find("/usr/lib/libsrc.dylib"), std::string::npos) << used;

    const std::string client = dir / "libclient.dylib";
    r = ka({"-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.8", "-install_name", "/usr/lib/libclient.dylib",
            "-o", client, input("dylib_umbrella_client.o"), umbrella, "-dylib_file",
            "/usr/lib/libsub.dylib:" + input("dylib_sub")});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string binds = runCommand({KA_LLVM_OBJDUMP, "--macho", "--bind", client}, "2>&1").output;
    EXPECT_NE(binds.find(" _sub_only\n"), std::string::npos) << binds;
}

} // namespace
