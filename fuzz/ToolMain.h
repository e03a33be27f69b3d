// Runs a tool's front end on one input: the tool's source is included with
// its `main` renamed `toolMain`, the input is written to a file, and the tool
// is called with its options and that path. Standard output is discarded; a
// failure line whose text is an internal error is a finding.
#ifndef KA_FUZZ_TOOL_MAIN_H
#define KA_FUZZ_TOOL_MAIN_H

#include <initializer_list>

#include "FuzzSupport.h"

int toolMain(int argc, const char* argv[]);

namespace kafuzz {

inline InputPath& toolInput() {
    static InputPath input;
    return input;
}

// The tool with `options`, then the input's path; `failurePrefixes` are
// what the tool writes ahead of a failure text.
inline int runTool(const char* name, std::initializer_list<const char*> options,
                   const std::vector<std::string>& failurePrefixes, const uint8_t* data, size_t size) {
    std::vector<const char*> argv = {name};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(toolInput().write(data, size));
    argv.push_back(nullptr);
    stderrCapture().begin();
    const int status = toolMain(int(argv.size() - 1), argv.data());
    checkFailureLines(stderrCapture().end(), failurePrefixes, name);
    toolInput().unmapAll();
    return status;
}

} // namespace kafuzz

#endif
