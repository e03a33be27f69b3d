// The test runner of each architecture: karunner for x86_64 images,
// karunner32 for i386 and karunner-arm (under qemu-arm) for armv7. The
// 32-bit runners exist only where the build found their compilers; a test
// that needs a missing one skips with the reason this gives.
#ifndef KA_TEST_RUNNERS_H
#define KA_TEST_RUNNERS_H

#include <unistd.h>

#include <string>
#include <vector>

namespace katest {

struct ArchRunner {
    std::vector<std::string> command; // the runner's command, before its options; empty when absent
    std::string whyMissing;
    bool available() const { return !command.empty(); }
};

inline ArchRunner runnerFor(const std::string& arch) {
    ArchRunner r;
    if (arch == "x86_64") {
        r.command = {KA_RUNNER};
    } else if (arch == "i386") {
        const std::string runner = KA_RUNNER32;
        if (!runner.empty() && access(runner.c_str(), X_OK) == 0)
            r.command = {runner};
        else
            r.whyMissing = "no i386 test runner: the build found no g++ -m32 with a 32-bit C and C++ library "
                           "(scripts/deps.sh installs them)";
    } else if (arch == "armv7") {
        const std::string runner = KA_RUNNER_ARM;
        if (!runner.empty() && access(runner.c_str(), X_OK) == 0)
            r.command = {KA_QEMU_ARM, "-L", KA_ARM_SYSROOT, runner};
        else
            r.whyMissing = "no armv7 test runner: the build found no arm-linux-gnueabihf-g++ and qemu-arm "
                           "(scripts/deps.sh installs them)";
    } else {
        r.whyMissing = "no test runner for " + arch;
    }
    return r;
}

} // namespace katest

#endif
