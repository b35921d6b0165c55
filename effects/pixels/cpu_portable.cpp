// Processors without vector builds of their own: the portable builds only.
#include "dispatch.h"

namespace ks::effects {

Build bestBuild() noexcept { return Build::portable; }

}  // namespace ks::effects
