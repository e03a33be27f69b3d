#include "dtrace.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace dtrace {

void doPass(const Options&, ka::Internal&) {
}

} // namespace dtrace
} // namespace passes
} // namespace ka
