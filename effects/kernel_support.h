// What the row workers of the kernel effects share: sample access that does
// not assume alignment, the atomic fields of the job header, the mask's
// functions, and the attribute that builds a row routine for more than one
// instruction set.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "ks/rawbitmap_abi.h"

// Builds the function for AVX2 and for the baseline, picked once by the
// loader; no -march is needed and results are the same on both.
#if defined(__x86_64__) || defined(__i386__)
#define KS_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KS_ROW_CLONES
#endif
#define KS_INLINE inline __attribute__((always_inline))

namespace ks::effects {

template <class T>
KS_INLINE T loadSample(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
KS_INLINE void storeSample(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

template <class T>
inline constexpr uint32_t kSampleMax = T(~T(0));

// A worker's end of a row: one more row counted, and whether to stop.
inline bool rowFinished(FilterJob* job) noexcept {
  std::atomic_ref<int32_t>(job->rowsDone).fetch_add(1, std::memory_order_relaxed);
  return std::atomic_ref<uint8_t>(job->cancel).load(std::memory_order_relaxed) != 0;
}

// The mask's values for one row, 8- or 16-bit by T.
template <class T>
struct MaskRow {
  RawBitmapMaskData* mask;
  uint32_t handle;

  MaskRow(RawBitmapMaskData* m, int32_t row) noexcept
      : mask(m),
        handle(sizeof(T) == 1 ? m->functions->maskRow8(m, row) : m->functions->maskRow16(m, row)) {}

  uint32_t value(int32_t column) const noexcept {
    if constexpr (sizeof(T) == 1)
      return mask->functions->maskValue8(mask, handle, column);
    else
      return mask->functions->maskValue16(mask, handle, column);
  }
};

// Sample rows must be whole samples apart for the vectorised row routines.
template <class T>
bool samplesAligned(const FilterJob& job) noexcept {
  if constexpr (sizeof(T) == 1) {
    return true;
  } else {
    return reinterpret_cast<uintptr_t>(job.srcPixels) % alignof(T) == 0 &&
           reinterpret_cast<uintptr_t>(job.dstPixels) % alignof(T) == 0 &&
           job.srcRowBytes % static_cast<int32_t>(sizeof(T)) == 0 &&
           job.dstRowBytes % static_cast<int32_t>(sizeof(T)) == 0;
  }
}

// Widest pixel the kernels and workers keep in fixed storage.
inline constexpr int32_t kMaxSlots = 8;

}  // namespace ks::effects
