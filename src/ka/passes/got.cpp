#include "got.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace got {

void doPass(const Options&, ka::Internal&) {
}

} // namespace got
} // namespace passes
} // namespace ka
