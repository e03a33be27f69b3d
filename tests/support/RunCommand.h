// Running a program from a test and capturing what it printed.
#ifndef KA_TEST_RUN_COMMAND_H
#define KA_TEST_RUN_COMMAND_H

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ImageLint.h"

namespace katest {

struct CommandResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string output;
};

// Quotes one argument for /bin/sh.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs `command` through /bin/sh as it stands and captures its standard output.
inline CommandResult runShell(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Runs the argument vector through /bin/sh with every word quoted; `redirect`
// is appended as is (for example "2>&1" or "2>/dev/null"). An image that a
// run of ka linked is checked by imagelint.
inline CommandResult runCommand(const std::vector<std::string>& args, const std::string& redirect = "2>&1") {
    std::string cmd;
    for (const std::string& a : args)
        cmd += shellQuote(a) + " ";
    cmd += redirect;
    CommandResult result = runShell(cmd);
    lintLinkedImage(args, result.status);
    return result;
}

} // namespace katest

#endif
