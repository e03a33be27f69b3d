#include "Resolver.h"

namespace ka {
namespace tool {

Resolver::Resolver(const Options& opts, InputFiles& inputs, ka::Internal& state)
    : _options(opts), _inputFiles(inputs), _internal(state) {}

Resolver::~Resolver() {}

void Resolver::resolve() {}

} // namespace tool
} // namespace ka
