#include "dylibs.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace dylibs {

void doPass(const Options&, ka::Internal&) {
}

} // namespace dylibs
} // namespace passes
} // namespace ka
