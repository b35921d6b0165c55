// XGETBV with ECX = 1 gives the register states in use (XINUSE): bit 2 the
// upper halves of YMM0-15, bit 6 those of ZMM0-15, the ones whose dirty
// state slows SSE code.
#include <cpuid.h>

#include "upper_state.h"

namespace ks::zip::test {

UpperState upperVectorState() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
    return UpperState::Unknown;
  if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & (1u << 2))) return UpperState::Unknown;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & 0x44) != 0 ? UpperState::InUse : UpperState::Clean;
}

}  // namespace ks::zip::test
