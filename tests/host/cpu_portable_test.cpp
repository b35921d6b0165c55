// Processors without a probe of their own run the portable routines only.
#include <gtest/gtest.h>

#include "ks/cpu.h"

namespace {

TEST(Cpu, Avx2ProbeAgreesWithTheCompilers) {
  EXPECT_FALSE(ks::cpu::hasAvx2());
  GTEST_SKIP() << "AVX2 is x86's: this processor's builds are the portable ones";
}

}  // namespace
