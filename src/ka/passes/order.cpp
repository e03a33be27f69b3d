#include "order.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace order {

void doPass(const Options&, ka::Internal&) {
}

} // namespace order
} // namespace passes
} // namespace ka
