// The processor probe that picks the AVX2 routines, against the compiler's
// own reading of the same bits (CPUID, and XGETBV for the registers the
// system saves).
#include <gtest/gtest.h>

#include "ks/cpu.h"

namespace {

TEST(Cpu, Avx2ProbeAgreesWithTheCompilers) {
  __builtin_cpu_init();
  EXPECT_EQ(ks::cpu::hasAvx2(), __builtin_cpu_supports("avx2") != 0);
}

}  // namespace
