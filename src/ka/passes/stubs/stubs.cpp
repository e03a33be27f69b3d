#include "stubs.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace stubs {

void doPass(const Options&, ka::Internal&) {
}

} // namespace stubs
} // namespace passes
} // namespace ka
