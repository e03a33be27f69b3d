#include "branch_shim.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace branch_shim {

void doPass(const Options&, ka::Internal&) {
}

} // namespace branch_shim
} // namespace passes
} // namespace ka
