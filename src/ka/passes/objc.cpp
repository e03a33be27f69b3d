#include "objc.h"

#include "ka.h"

namespace ka {
namespace passes {
namespace objc {

void doPass(const Options&, ka::Internal& state) {
    // The Objective-C pass is not built yet: the image would lack the image
    // info its Objective-C metadata needs.
    if (state.objcObjectConstraint != ka::File::objcConstraintNone)
        throw "Objective-C metadata needs the Objective-C pass (image info), which is not built yet";
}

} // namespace objc
} // namespace passes
} // namespace ka
