// Processor features on x86 (32- and 64-bit), read with CPUID itself: the
// shipped libraries' compiler run-time has no __builtin_cpu_supports.
#include "dispatch.h"

#include <cpuid.h>

namespace ks::effects {

Build bestBuild() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // AVX2 needs AVX, and a system that saves the YMM registers (XCR0 bits 1
  // and 2, readable when OSXSAVE is set).
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return Build::portable;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6) != 0x6) return Build::portable;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return Build::portable;
  return (b & bit_AVX2) ? Build::avx2 : Build::portable;
}

}  // namespace ks::effects
