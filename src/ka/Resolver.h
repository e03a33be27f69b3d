// The resolver: binds every undefined name, dead-strips, and fills the link state.
#ifndef KA_RESOLVER_H
#define KA_RESOLVER_H

#include "InputFiles.h"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace tool {

// Minimal for now: resolves nothing.
class Resolver {
public:
    Resolver(const Options& opts, InputFiles& inputs, ka::Internal& state);
    ~Resolver();

    void resolve();

private:
    const Options& _options;
    InputFiles& _inputFiles;
    ka::Internal& _internal;
};

} // namespace tool
} // namespace ka

#endif
