// Processor features on x86 (32- and 64-bit).
#include "dispatch.h"

namespace ks::effects {

Build bestBuild() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? Build::avx2 : Build::portable;
}

}  // namespace ks::effects
