// Options built from a command line, for tests that need a configured link.
#ifndef KA_TEST_OPTIONS_H
#define KA_TEST_OPTIONS_H

#include <memory>
#include <string>
#include <vector>

#include "Options.h"

namespace katest {

// Keeps the argument strings alive for as long as the options that point into them.
class TestOptions {
public:
    explicit TestOptions(std::vector<std::string> args) : _args(std::move(args)) {
        _args.insert(_args.begin(), "ka");
        for (const std::string& a : _args)
            _argv.push_back(a.c_str());
        _argv.push_back(nullptr);
        _options.reset(new Options(int(_args.size()), _argv.data()));
    }
    const Options& operator*() const { return *_options; }
    const Options* operator->() const { return _options.get(); }
    Options& get() { return *_options; }

private:
    std::vector<std::string> _args;
    std::vector<const char*> _argv;
    std::unique_ptr<Options> _options;
};

} // namespace katest

#endif
