#include "branch_island.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace branch_island {

void doPass(const Options&, ka::Internal&) {
}

} // namespace branch_island
} // namespace passes
} // namespace ka
