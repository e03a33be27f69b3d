// Running a program with a controlled environment and capturing its standard
// output, standard error and exit status separately.
#ifndef KA_TEST_RUN_PROCESS_H
#define KA_TEST_RUN_PROCESS_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImageLint.h"
#include "TestFiles.h"

extern char** environ;

namespace katest {

struct ProcessResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Whether an environment entry belongs to the linker's own settings, which a
// test run must not inherit.
inline bool isLinkerSetting(const char* entry) {
    static const char* const prefixes[] = {"KA_",  "ZR_", "TARNOS_DEPLOYMENT_TARGET=", "QUILLOS_DEPLOYMENT_TARGET=",
                                           "PELL_DEPLOYMENT_TARGET=", "PELL_SIMULATOR_DEPLOYMENT_TARGET=",
                                           "SRCROOT="};
    for (const char* p : prefixes)
        if (std::strncmp(entry, p, std::strlen(p)) == 0)
            return true;
    return false;
}

// Runs `program` with the argument vector `args` (args[0] is what the
// program sees as its name), the current environment less the linker's
// settings plus `env` ("NAME=value" entries), in `cwd` when given. An image
// that a run of ka linked is checked by imagelint.
inline ProcessResult runProcessAs(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {}, const std::string& cwd = "") {
    ProcessResult result;
    TempDir capture;
    std::string outPath = capture / "out";
    std::string errPath = capture / "err";

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (!isLinkerSetting(*e))
            envStrings.push_back(*e);
    for (const std::string& e : env)
        envStrings.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings(args);
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    lintLinkedImage(args, result.status, cwd);
    return result;
}

// Runs `args` (args[0] is the program path) as runProcessAs does.
inline ProcessResult runProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                const std::string& cwd = "") {
    return runProcessAs(args[0], args, env, cwd);
}

inline std::string kaBinary() { return std::string(KA_BINARY_DIR) + "/ka"; }

} // namespace katest

#endif
