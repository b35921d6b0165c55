#include <immintrin.h>

#include "ks/cpu.h"
#include "vector_state.h"

namespace ks::zip::detail {
namespace {

// Compiled for AVX alone: vzeroupper faults on a processor without it, where
// ISA-L runs its SSE routines and leaves nothing to clear.
__attribute__((target("avx"))) void zeroUpper() noexcept { _mm256_zeroupper(); }

}  // namespace

void clearUpperVectors() noexcept {
  static const bool avx = ks::cpu::hasAvx();
  if (avx) zeroUpper();
}

}  // namespace ks::zip::detail
