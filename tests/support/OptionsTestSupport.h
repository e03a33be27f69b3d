// Building an Options from a test's argument list, with a clean environment
// and warning state, and capturing what it printed or the failure it threw.
#ifndef KA_TEST_OPTIONS_SUPPORT_H
#define KA_TEST_OPTIONS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "Options.h"
#include "RunProcess.h"

namespace katest {

struct Parsed {
    std::unique_ptr<Options> options; // NULL when construction failed
    std::string failure;              // the thrown text
    std::string out;                  // standard output while parsing
    std::string err;                  // standard error while parsing
    int warnings = 0;
};

// Removes the linker's settings from the environment and resets the warning state.
inline void resetLinkerState() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e)
        if (isLinkerSetting(*e)) {
            std::string entry(*e);
            names.push_back(entry.substr(0, entry.find('=')));
        }
    for (const std::string& n : names)
        unsetenv(n.c_str());
    sEmitWarnings = true;
    sFatalWarnings = false;
    sWarningsCount = 0;
    sWarningsSideFilePath = nullptr;
}

// Builds Options from "ka" followed by `args`. The argument texts live for the
// whole test program, as an argument vector does.
// `env` holds "NAME=value" settings made for this parse only.
inline Parsed parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    static std::deque<std::string> storage;
    static std::deque<std::vector<const char*>> vectors;
    std::vector<const char*> argv;
    storage.push_back("ka");
    argv.push_back(storage.back().c_str());
    for (const std::string& a : args) {
        storage.push_back(a);
        argv.push_back(storage.back().c_str());
    }
    argv.push_back(nullptr);
    vectors.push_back(argv);

    resetLinkerState();
    // A process has one snapshot; earlier results of a test may still be alive.
    Snapshot::globalSnapshot = nullptr;
    for (const std::string& e : env) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    Parsed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        p.options = std::make_unique<Options>(int(args.size() + 1), vectors.back().data());
    } catch (const char* msg) {
        p.failure = msg;
    }
    p.err = testing::internal::GetCapturedStderr();
    p.out = testing::internal::GetCapturedStdout();
    p.warnings = sWarningsCount;
    resetLinkerState();
    sEmitWarnings = true;
    sFatalWarnings = false;
    return p;
}

} // namespace katest

#endif
