// The suite's guard on the writer: every image a test links is checked by
// imagelint. The helpers that run programs (RunProcess.h, RunCommand.h) call
// lintLinkedImage after each run of ka, and TestOptions checks what the
// writer wrote in process, so a test needs nothing of its own; relocatable
// output and the file types imagelint does not check (preload, kext and
// dylinker images) are left alone.
#ifndef KA_TEST_IMAGE_LINT_H
#define KA_TEST_IMAGE_LINT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace katest {

inline std::string imagelintBinary() { return std::string(KA_BINARY_DIR) + "/imagelint"; }

// The output path of a command line that runs ka: directly, after a program
// such as `env`, or as a compiler driver's --ld-path. False when the command
// does not run ka.
inline bool linkerOutputPath(const std::vector<std::string>& args, const std::string& cwd, std::string& path) {
    const std::string ka = std::string(KA_BINARY_DIR) + "/ka";
    size_t first = args.size();
    for (size_t i = 0; i < args.size() && first == args.size(); ++i)
        if (args[i] == ka || args[i] == "--ld-path=" + ka)
            first = i;
    if (first == args.size())
        return false;
    path = "a.out";
    for (size_t i = first + 1; i + 1 < args.size(); ++i)
        if (args[i] == "-o")
            path = args[i + 1];
    if (path[0] != '/') {
        std::string dir = cwd;
        if (dir.empty()) {
            char buffer[4096];
            if (::getcwd(buffer, sizeof buffer) == nullptr)
                return false;
            dir = buffer;
        }
        path = dir + "/" + path;
    }
    return true;
}

// Whether `path` holds a universal file or an executable, dylib or bundle:
// the files imagelint checks.
inline bool isCheckedImage(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t head[16] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n < sizeof head)
        return false;
    if (head[0] == 0xca && head[1] == 0xfe && head[2] == 0xba && head[3] == 0xbe)
        return true;
    const uint32_t magicLE = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    uint32_t fileType;
    if (magicLE == 0xfeedface || magicLE == 0xfeedfacf)
        fileType = uint32_t(head[12]) | uint32_t(head[13]) << 8 | uint32_t(head[14]) << 16 | uint32_t(head[15]) << 24;
    else if (magicLE == 0xcefaedfe || magicLE == 0xcffaedfe)
        fileType = uint32_t(head[12]) << 24 | uint32_t(head[13]) << 16 | uint32_t(head[14]) << 8 | uint32_t(head[15]);
    else
        return false;
    return fileType == 2 || fileType == 6 || fileType == 8;
}

// Runs imagelint over `path` when it holds an image imagelint checks; a
// rejection fails the running test, naming `origin`.
inline void lintImage(const std::string& path, const std::string& origin) {
    if (!isCheckedImage(path))
        return;
    auto quote = [](const std::string& word) {
        std::string quoted = "'";
        for (char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    const std::string command = quote(imagelintBinary()) + " " + quote(path) + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run imagelint on " << path;
        return;
    }
    std::string report;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        report.append(buffer, n);
    if (::pclose(p) != 0)
        ADD_FAILURE() << "imagelint rejects the image " << origin << "\n" << report;
}

// Runs imagelint over what a successful run of `args` linked.
inline void lintLinkedImage(const std::vector<std::string>& args, int status, const std::string& cwd = "") {
    std::string path;
    if (status != 0 || !linkerOutputPath(args, cwd, path))
        return;
    std::string line;
    for (const std::string& a : args)
        line += a + " ";
    lintImage(path, "linked by: " + line);
}

} // namespace katest

#endif
