// Processor features on x86 (32- and 64-bit), read with CPUID itself: the
// compiler run-time of the shipped libraries (Zig's, on Linux and macOS) has
// no __builtin_cpu_supports.
#include "ks/cpu.h"

#include <cpuid.h>

namespace ks::cpu {

bool hasAvx() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // AVX needs a system that saves the YMM registers (XCR0 bits 1 and 2,
  // readable when OSXSAVE is set); without it AVX instructions fault.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  return (xcr0 & 0x6) == 0x6;
}

bool hasAvx2() noexcept {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!hasAvx() || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0;
}

}  // namespace ks::cpu
