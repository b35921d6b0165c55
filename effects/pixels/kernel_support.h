// What the row workers of the kernel effects share: sample access that does
// not assume alignment, the atomic fields of the job header, the mask's
// functions, and the macros that build a row routine for more than one
// instruction set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch.h"
#include "ks/rawbitmap_abi.h"

#define KS_INLINE inline __attribute__((always_inline))
#define KS_INLINE_LAMBDA __attribute__((always_inline))

// Row routines come in a portable build and, on x86, an AVX2 build of the
// same body (no -march in shipped builds); both give the same results. The
// dispatch table (dispatch.h) holds the one this processor runs. Chosen by
// hand rather than by target_clones: ifunc symbols cannot be reached from
// position-independent i386 code, and Windows DLLs have none.
#if defined(__x86_64__) || defined(__i386__)
#define KS_ROW_VARIANTS(name, params, ...)                                    \
  __attribute__((target("avx2"))) void name##Avx2 params noexcept __VA_ARGS__ \
  void name##Portable params noexcept __VA_ARGS__
// The build of routine `name` for `build` (a Build).
#define KS_BUILD_OF(name, build) ((build) == Build::avx2 ? &name##Avx2 : &name##Portable)
#else
#define KS_ROW_VARIANTS(name, params, ...) void name##Portable params noexcept __VA_ARGS__
#define KS_BUILD_OF(name, build) ((void)(build), &name##Portable)
#endif

namespace ks::effects {

// Loads and stores that assume no alignment. __builtin_memcpy rather than
// std::memcpy: with _FORTIFY_SOURCE (the shipped builds) the C library's
// memcpy is a checking wrapper that clang's vectoriser does not see
// through, and the loops around it stay scalar; a copy of one value's
// size has nothing to check.
template <class T>
KS_INLINE T loadSample(const uint8_t* p) noexcept {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
KS_INLINE void storeSample(uint8_t* p, T v) noexcept {
  __builtin_memcpy(p, &v, sizeof v);
}

template <class T>
inline constexpr uint32_t kSampleMax = T(~T(0));

// Row y of pixels whose rows are `rowBytes` apart, the offset formed in the
// pointer's width: y * rowBytes passes 32 bits in images of 2 GiB and more.
template <class P>
KS_INLINE P* rowAt(P* row0, int32_t y, int32_t rowBytes) noexcept {
  return row0 + static_cast<ptrdiff_t>(y) * rowBytes;
}

// A worker's end of a row: one more row counted, and whether to stop.
// The fields are plain C members shared with the base plugin; the builtins
// are what std::atomic_ref does, and the libc++ of the shipped libraries'
// toolchain has no std::atomic_ref.
inline bool rowFinished(FilterJob* job) noexcept {
  __atomic_fetch_add(&job->rowsDone, int32_t{1}, __ATOMIC_RELAXED);
  return __atomic_load_n(&job->cancel, __ATOMIC_RELAXED) != 0;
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

// Weighted sums of squared 16-bit differences reach 2^36. Each square fits
// 32 bits, so the sums are kept in two 32-bit halves (sum = highs * 2^16 +
// lows): exact, and twice as many lanes per vector as doubles.
KS_INLINE uint32_t squareOfDifference(uint32_t a, uint32_t b) noexcept {
  const uint32_t d = a - b;  // modulo 2^32; its square modulo 2^32 is exact below 65536^2
  return d * d;
}

struct SplitBound {
  uint32_t high, low;
  explicit SplitBound(uint64_t bound) noexcept
      : high(static_cast<uint32_t>(bound >> 16)), low(static_cast<uint32_t>(bound & 0xFFFF)) {}
};

// Whether highs * 2^16 + lows <= the bound; lows stays below 2^32 - 2^16.
KS_INLINE bool splitSumWithin(uint32_t highs, uint32_t lows, SplitBound b) noexcept {
  const uint32_t h = highs + (lows >> 16), l = lows & 0xFFFF;
  return (h < b.high) | ((h == b.high) & (l <= b.low));
}

// Widest pixel the kernels and workers keep in fixed storage.
inline constexpr int32_t kMaxSlots = 8;

}  // namespace ks::effects
