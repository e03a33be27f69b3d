// The test runner of each architecture: karunner for x86_64 images,
// karunner32 for i386 and karunner-arm (under qemu-arm) for armv7. The
// 32-bit runners exist only where the build found their compilers; a test
// that needs a missing one skips with the reason this gives.
//
// i386 programs run directly where the kernel runs 32-bit x86 programs, and
// under qemu-i386 where it refuses them (the build runs a probe to tell).
// KATEST_I386_UNDER_QEMU=1 in the tests' environment runs them under
// qemu-i386 on any machine, so that the emulated path is tested everywhere.
#ifndef KA_TEST_RUNNERS_H
#define KA_TEST_RUNNERS_H

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace katest {

struct ArchRunner {
    std::vector<std::string> command; // the runner's command, before its options; empty when absent
    std::string whyMissing;
    bool available() const { return !command.empty(); }
};

// The environment variable that forces i386 programs under qemu-i386.
inline constexpr const char* kI386UnderQemu = "KATEST_I386_UNDER_QEMU";

// How the i386 program `program` is started here: its command, before its
// arguments, or an empty command with the reason in `whyNot`. The one place
// that decides it: no test builds such a command itself.
inline std::vector<std::string> i386Command(const std::string& program, std::string& whyNot) {
    const char* forced = std::getenv(kI386UnderQemu);
    std::string emulator = KA_RUNNER32_EMULATOR;
    if (forced != nullptr && std::strcmp(forced, "1") == 0) {
        emulator = KA_QEMU_I386;
        if (emulator.empty()) {
            whyNot = std::string(kI386UnderQemu) + "=1 asks for qemu-i386, which the build did not find "
                                                   "(scripts/deps.sh installs qemu-user)";
            return {};
        }
    }
    if (emulator.empty())
        return {program};
    // -L /: the host's 32-bit C library and its loader.
    return {emulator, "-L", "/", program};
}

// Why the runner the build made at `path` cannot run, or "" when it can.
inline std::string builtRunnerMissing(const char* arch, const std::string& path, const char* target) {
    if (access(path.c_str(), X_OK) == 0)
        return "";
    return std::string("no ") + arch + " test runner: " + path + " is missing or not executable (building the " +
           target + " target makes it again)";
}

inline ArchRunner runnerFor(const std::string& arch) {
    ArchRunner r;
    if (arch == "x86_64") {
        r.command = {KA_RUNNER};
    } else if (arch == "i386") {
        const std::string runner = KA_RUNNER32;
        if (runner.empty())
            r.whyMissing = KA_RUNNER32_MISSING;
        else if ((r.whyMissing = builtRunnerMissing("i386", runner, "karunner_i386")).empty())
            r.command = i386Command(runner, r.whyMissing);
    } else if (arch == "armv7") {
        const std::string runner = KA_RUNNER_ARM;
        if (runner.empty())
            r.whyMissing = "no armv7 test runner: the build found no arm-linux-gnueabihf-g++ and qemu-arm "
                           "(scripts/deps.sh installs them)";
        else if ((r.whyMissing = builtRunnerMissing("armv7", runner, "karunner_armv7")).empty())
            r.command = {KA_QEMU_ARM, "-L", KA_ARM_SYSROOT, runner};
    } else {
        r.whyMissing = "no test runner for " + arch;
    }
    return r;
}

} // namespace katest

#endif
