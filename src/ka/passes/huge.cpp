#include "huge.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace huge {

void doPass(const Options&, ka::Internal&) {
}

} // namespace huge
} // namespace passes
} // namespace ka
