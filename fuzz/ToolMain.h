// Runs a tool's front end on one input: the tool's source is included with
// its `main` renamed `toolMain`, the input is written to a file, and the tool
// is called with its options and that path. Standard output is discarded.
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

// The tool with `options`, then the input's path.
inline int runTool(const char* name, std::initializer_list<const char*> options, const uint8_t* data, size_t size) {
    std::vector<const char*> argv = {name};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(toolInput().write(data, size));
    argv.push_back(nullptr);
    const int status = toolMain(int(argv.size() - 1), argv.data());
    toolInput().unmapAll();
    return status;
}

} // namespace kafuzz

#endif
