#include "tlvp.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace tlvp {

void doPass(const Options&, ka::Internal&) {
}

} // namespace tlvp
} // namespace passes
} // namespace ka
