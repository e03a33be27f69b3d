#include "objc.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace objc {

void doPass(const Options&, ka::Internal&) {
}

} // namespace objc
} // namespace passes
} // namespace ka
