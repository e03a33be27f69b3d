// Options built from a command line, for tests that need a configured link.
#ifndef KA_TEST_OPTIONS_H
#define KA_TEST_OPTIONS_H

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ImageLint.h"
#include "Options.h"

namespace katest {

// Keeps the argument strings alive for as long as the options that point into
// them. An image the writer wrote to the output path while the options lived
// is checked by imagelint when they go.
class TestOptions {
public:
    explicit TestOptions(std::vector<std::string> args) : _args(std::move(args)) {
        _args.insert(_args.begin(), "ka");
        for (const std::string& a : _args)
            _argv.push_back(a.c_str());
        _argv.push_back(nullptr);
        _made = std::time(nullptr);
        _options.reset(new Options(int(_args.size()), _argv.data()));
    }
    ~TestOptions() {
        struct stat st;
        const char* out = _options->outputFilePath();
        if (out != nullptr && ::stat(out, &st) == 0 && st.st_mtime >= _made)
            lintImage(out, std::string("written for the options of ") + out);
    }
    const Options& operator*() const { return *_options; }
    const Options* operator->() const { return _options.get(); }
    Options& get() { return *_options; }
    // Death tests: the snapshot an assertion makes goes under `dir` (the
    // test's own directory) instead of /tmp.
    TestOptions& snapshotsIn(const std::string& dir) {
        _options->snapshot().setSnapshotPath(dir.c_str());
        return *this;
    }

private:
    std::vector<std::string> _args;
    std::vector<const char*> _argv;
    std::unique_ptr<Options> _options;
    std::time_t _made = 0;
};

} // namespace katest

#endif
