// Processors without vector builds of their own: the portable builds only.
#include "ks/cpu.h"

namespace ks::cpu {

bool hasAvx() noexcept { return false; }

bool hasAvx2() noexcept { return false; }

}  // namespace ks::cpu
