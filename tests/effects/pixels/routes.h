// The builds of the dispatched routines as named test cases (".../portable",
// ".../avx2"), as a processor runs them: a case whose build this process
// cannot run skips and says why, so that a machine without AVX2 shows what
// it did not test instead of comparing the portable build with itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dispatch.h"

namespace ks::effects::testing {

inline const char* buildName(Build build) {
  return build == Build::avx2 ? "avx2" : "portable";
}

// nullptr when this process runs `build`'s routines, else why not. The
// dispatch hands out the portable build or the processor's best one.
inline const char* buildMissing(Build build) {
  if (build == Build::portable) return nullptr;
  const PixelRoutines wanted = filledRoutines(build), portable = filledRoutines(Build::portable);
  if (std::memcmp(&wanted, &portable, sizeof wanted) == 0)
    return "this build has no AVX2 routines (they are x86 code)";
  if (bestBuild() != build) return "this processor lacks AVX2, or its system does not save the AVX registers";
  return nullptr;
}

// While a case runs, the dispatched routines are those of its build.
class RouteTest : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (const char* why = buildMissing(GetParam())) GTEST_SKIP() << buildName(GetParam()) << ": " << why;
    usePortableBuildsOnly(GetParam() == Build::portable);
  }
  void TearDown() override { usePortableBuildsOnly(false); }
};

inline std::string routeName(const ::testing::TestParamInfo<Build>& info) {
  return buildName(info.param);
}

}  // namespace ks::effects::testing

// Every build, for INSTANTIATE_TEST_SUITE_P; the vector builds alone where
// the portable one is what the cases compare with.
#define KS_EVERY_BUILD ::testing::Values(::ks::effects::Build::portable, ::ks::effects::Build::avx2)
#define KS_VECTOR_BUILDS ::testing::Values(::ks::effects::Build::avx2)
