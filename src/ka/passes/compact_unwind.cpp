#include "compact_unwind.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace compact_unwind {

void doPass(const Options&, ka::Internal&) {
}

} // namespace compact_unwind
} // namespace passes
} // namespace ka
