// Kernels and row workers of the rank-order filter.
//
// The kernels work on one pixel at a time and serve the image border (and any
// layout the row routines do not take). The interior of a row goes through
// min/max networks over whole rows of samples, which the compiler vectorises;
// they give exactly what the kernels give.
#include <algorithm>

#include "kernel_support.h"
#include "rank_order_job.h"

namespace ks::effects {
namespace {

enum Op { kOpMin, kOpMax, kOpMedian };

int32_t slotsOf(const RankOrderJob& job) noexcept {
  return std::min<int32_t>(job.slotsPerPixel, kMaxSlots);
}

template <class T>
KS_INLINE T minOf(T a, T b) noexcept {
  return a < b ? a : b;
}
template <class T>
KS_INLINE T maxOf(T a, T b) noexcept {
  return a < b ? b : a;
}
template <class T>
KS_INLINE T median3(T a, T b, T c) noexcept {
  return maxOf(minOf(a, b), minOf(maxOf(a, b), c));
}
template <class T>
KS_INLINE void exchange(T& a, T& b) noexcept {
  const T lo = minOf(a, b);
  b = maxOf(a, b);
  a = lo;
}

// Sorting networks (branch free) for the window sizes of the image border.
template <class T>
KS_INLINE void sort4(T* v) noexcept {
  exchange(v[0], v[1]), exchange(v[2], v[3]);
  exchange(v[0], v[2]), exchange(v[1], v[3]);
  exchange(v[1], v[2]);
}
template <class T>
KS_INLINE void sort6(T* v) noexcept {
  exchange(v[0], v[5]), exchange(v[1], v[3]), exchange(v[2], v[4]);
  exchange(v[1], v[2]), exchange(v[3], v[4]);
  exchange(v[0], v[3]), exchange(v[2], v[5]);
  exchange(v[0], v[1]), exchange(v[2], v[3]), exchange(v[4], v[5]);
  exchange(v[1], v[2]), exchange(v[3], v[4]);
}

template <class T, int O>
void rankKernel(const void* window, void* out, const RankOrderJob* job, int32_t columns,
                int32_t rows, int32_t k) noexcept {
  const auto* w = static_cast<const uint8_t*>(window);
  auto* o = static_cast<uint8_t*>(out);
  const int32_t slots = slotsOf(*job);
  const int32_t rowBytes = job->header.srcRowBytes;
  const int32_t pixelBytes = slots * static_cast<int32_t>(sizeof(T));
  columns = std::clamp(columns, 1, 3);
  rows = std::clamp(rows, 1, 3);
  const int32_t n = columns * rows;
  k = std::clamp(k, 0, n - 1);
  for (int32_t s = 0; s < slots; ++s) {
    const uint8_t* first = w + s * static_cast<int32_t>(sizeof(T));
    T result;
    if (s == job->alphaSlot) {
      result = loadSample<T>(first);
    } else {
      T v[9];
      int32_t count = 0;
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
          v[count++] = loadSample<T>(rowAt(first, r, rowBytes) + c * pixelBytes);
      if constexpr (O == kOpMin) {
        result = *std::min_element(v, v + count);
      } else if constexpr (O == kOpMax) {
        result = *std::max_element(v, v + count);
      } else if (count == 6) {
        sort6(v);
        result = v[k];
      } else if (count == 4) {
        sort4(v);
        result = v[k];
      } else {
        // What v[k] of the ascending order is, without sorting: the value
        // with k values before it (ties ordered by gathering order). Free of
        // branches, which random samples would mispredict.
        result = v[0];
        for (int32_t i = 0; i < count; ++i) {
          int32_t before = 0;
          for (int32_t j = 0; j < count; ++j)
            before += (v[j] < v[i]) | ((v[j] == v[i]) & (j < i));
          result = before == k ? v[i] : result;
        }
      }
    }
    storeSample<T>(o + s * static_cast<int32_t>(sizeof(T)), result);
  }
}

// MIN and MAX over the full window, with the loops fixed at 3 x 3.
template <class T, int O>
void rankKernel3x3(const void* window, void* out, const RankOrderJob* job, int32_t, int32_t,
                   int32_t) noexcept {
  rankKernel<T, O>(window, out, job, 3, 3, 4);
}

// out[i] for i in [begin, end) from the samples i - s, i, i + s of three
// rows; `begin` is the first sample of a pixel. Each column of three is
// reduced (or sorted) once and shared by the three outputs that see it. For
// the median of nine: with every column sorted, the median is the median of
// the largest low, the middle mid and the smallest high. The alpha slot takes
// the window's top-left sample instead.
// A multiple of every pixel size from 1 to 8, so each chunk starts a pixel,
// and of 32, so that whole vectors cover a chunk's outputs: the scalar tail
// clang leaves after the vector loop then runs once a row, not once a chunk.
constexpr int32_t kSpanChunk = 3360;

// `alphaMask` has kSpanChunk entries, all ones where the sample is the alpha slot.
template <class T, int O>
KS_INLINE void rankSpanBody(const T* up, const T* mid, const T* down, T* out, int32_t begin,
                            int32_t end, int32_t s, const T* alphaMask) noexcept {
  constexpr int32_t kChunk = kSpanChunk;
  // Aligned to cache lines: clang keeps the stack at 16 bytes, and half its
  // 32-byte stores into these would cross a line.
  alignas(64) T lo[kChunk + 2 * kMaxSlots];
  alignas(64) T me[O == kOpMedian ? kChunk + 2 * kMaxSlots : 1];
  alignas(64) T hi[O == kOpMedian ? kChunk + 2 * kMaxSlots : 1];
  for (int32_t c0 = begin; c0 < end; c0 += kChunk) {
    const int32_t n = std::min(kChunk, end - c0);
    const int32_t m = n + 2 * s;
    const T* a = up + c0 - s;
    const T* b = mid + c0 - s;
    const T* c = down + c0 - s;
    for (int32_t j = 0; j < m; ++j) {
      if constexpr (O == kOpMin) {
        lo[j] = minOf(a[j], minOf(b[j], c[j]));
      } else if constexpr (O == kOpMax) {
        lo[j] = maxOf(a[j], maxOf(b[j], c[j]));
      } else {
        const T t = minOf(a[j], b[j]), u = maxOf(a[j], b[j]);
        const T v = maxOf(t, c[j]);
        lo[j] = minOf(t, c[j]);
        me[j] = minOf(u, v);
        hi[j] = maxOf(u, v);
      }
    }
    T* o = out + c0;
    for (int32_t j = 0; j < n; ++j) {
      T r;
      if constexpr (O == kOpMin) {
        r = minOf(lo[j], minOf(lo[j + s], lo[j + 2 * s]));
      } else if constexpr (O == kOpMax) {
        r = maxOf(lo[j], maxOf(lo[j + s], lo[j + 2 * s]));
      } else {
        const T l = maxOf(lo[j], maxOf(lo[j + s], lo[j + 2 * s]));
        const T h = minOf(hi[j], minOf(hi[j + s], hi[j + 2 * s]));
        r = median3(l, median3(me[j], me[j + s], me[j + 2 * s]), h);
      }
      o[j] = static_cast<T>((r & T(~alphaMask[j])) | (a[j] & alphaMask[j]));
    }
  }
}

// The first and last rows: windows of two rows. MIN and MAX take the
// three-row routine with a row repeated; MEDIAN takes sorted position 3 of
// the six samples.
template <class T>
KS_INLINE void median6SpanBody(const T* up, const T* down, T* out, int32_t begin, int32_t end,
                               int32_t s, const T* alphaMask) noexcept {
  constexpr int32_t kChunk = kSpanChunk;
  alignas(64) T lo[kChunk + 2 * kMaxSlots];  // as in rankSpanBody
  alignas(64) T hi[kChunk + 2 * kMaxSlots];
  for (int32_t c0 = begin; c0 < end; c0 += kChunk) {
    const int32_t n = std::min(kChunk, end - c0);
    const int32_t m = n + 2 * s;
    const T* a = up + c0 - s;
    const T* b = down + c0 - s;
    for (int32_t j = 0; j < m; ++j) {
      lo[j] = minOf(a[j], b[j]);
      hi[j] = maxOf(a[j], b[j]);
    }
    T* o = out + c0;
    for (int32_t j = 0; j < n; ++j) {
      T v[6] = {lo[j], hi[j], lo[j + s], hi[j + s], lo[j + 2 * s], hi[j + 2 * s]};
      sort6(v);
      o[j] = static_cast<T>((v[3] & T(~alphaMask[j])) | (a[j] & alphaMask[j]));
    }
  }
}


#define KS_RANK_SPAN(name, T, O)                                                         \
  KS_ROW_VARIANTS(name,                                                                  \
                  (const void* up, const void* mid, const void* down, void* out,         \
                   int32_t begin, int32_t end, int32_t s, const void* alphaMask),        \
                  {                                                                      \
                    rankSpanBody<T, O>(static_cast<const T*>(up),                        \
                                       static_cast<const T*>(mid),                       \
                                       static_cast<const T*>(down), static_cast<T*>(out), \
                                       begin, end, s,                                    \
                                       static_cast<const T*>(alphaMask));                \
                  })
KS_RANK_SPAN(minSpan8, uint8_t, kOpMin)
KS_RANK_SPAN(maxSpan8, uint8_t, kOpMax)
KS_RANK_SPAN(medianSpan8, uint8_t, kOpMedian)
KS_RANK_SPAN(minSpan16, uint16_t, kOpMin)
KS_RANK_SPAN(maxSpan16, uint16_t, kOpMax)
KS_RANK_SPAN(medianSpan16, uint16_t, kOpMedian)
#undef KS_RANK_SPAN


#define KS_RANK_SPAN2(name, T, BODY)                                                     \
  KS_ROW_VARIANTS(name,                                                                  \
                  (const void* up, const void* down, void* out, int32_t begin,           \
                   int32_t end, int32_t s, const void* alphaMask),                       \
                  { BODY; })
#define KS_REPEATED(T, O)                                                                \
  rankSpanBody<T, O>(static_cast<const T*>(up), static_cast<const T*>(up),               \
                     static_cast<const T*>(down), static_cast<T*>(out), begin, end, s,   \
                     static_cast<const T*>(alphaMask))
#define KS_SIX(T)                                                                        \
  median6SpanBody<T>(static_cast<const T*>(up), static_cast<const T*>(down),             \
                     static_cast<T*>(out), begin, end, s, static_cast<const T*>(alphaMask))
KS_RANK_SPAN2(minEdgeSpan8, uint8_t, KS_REPEATED(uint8_t, kOpMin))
KS_RANK_SPAN2(maxEdgeSpan8, uint8_t, KS_REPEATED(uint8_t, kOpMax))
KS_RANK_SPAN2(medianEdgeSpan8, uint8_t, KS_SIX(uint8_t))
KS_RANK_SPAN2(minEdgeSpan16, uint16_t, KS_REPEATED(uint16_t, kOpMin))
KS_RANK_SPAN2(maxEdgeSpan16, uint16_t, KS_REPEATED(uint16_t, kOpMax))
KS_RANK_SPAN2(medianEdgeSpan16, uint16_t, KS_SIX(uint16_t))
#undef KS_SIX
#undef KS_REPEATED
#undef KS_RANK_SPAN2

template <class T, bool Masked>
int32_t rankRows(RowBand* band) noexcept {
  FilterJob* header = band->job;
  const auto* job = reinterpret_cast<const RankOrderJob*>(header);
  const int32_t width = header->width, height = header->height;
  const int32_t slots = slotsOf(*job);
  const int32_t sampleBytes = static_cast<int32_t>(sizeof(T));
  const int32_t srcPixel = header->srcPixelBytes, dstPixel = header->dstPixelBytes;
  const bool packed = slots > 0 && srcPixel == slots * sampleBytes &&
                      dstPixel == slots * sampleBytes && samplesAligned<T>(*header);
  // The row routines for the job's operation, chosen once for the band.
  const PixelRoutines& routines = pixelRoutines();
  const int32_t wide = sizeof(T) == 2, op = std::min<int32_t>(job->operation, kOpMedian);
  const RankSpan span = packed ? routines.rankRows3[wide][op] : nullptr;
  const uint32_t kMax = kSampleMax<T>;
  auto srcRow = [&](int32_t y) { return rowAt(header->srcPixels, y, header->srcRowBytes); };
  T alphaMask[kSpanChunk];
  if (span)
    for (int32_t j = 0, phase = 0; j < kSpanChunk; ++j, phase = phase + 1 == slots ? 0 : phase + 1)
      alphaMask[j] = phase == job->alphaSlot ? T(~T(0)) : T(0);

  const RankSpan2 edgeSpan = packed ? routines.rankRows2[wide][op] : nullptr;
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const int32_t y0 = std::max(0, y - 1), y1 = std::min(height - 1, y + 1);
    const int32_t rows = y1 - y0 + 1;
    const bool interiorRow = y > 0 && y < height - 1;
    // Rows whose columns 1 to W-2 a row routine covers.
    const bool spanned = width > 2 && (interiorRow ? span != nullptr : rows == 2 && edgeSpan);
    uint8_t* dst = rowAt(header->dstPixels, y, header->dstRowBytes);
    for (int32_t x = 0; x < width; ++x) {
      if (spanned && x > 0 && x < width - 1) {
        x = width - 2;
        continue;
      }
      if (interiorRow && x > 0 && x < width - 1) {
        job->interiorKernel(srcRow(y - 1) + (x - 1) * srcPixel, dst + x * dstPixel, job, 3, 3,
                            medianPosition(9));
      } else {
        const int32_t x0 = std::max(0, x - 1), x1 = std::min(width - 1, x + 1);
        const int32_t columns = x1 - x0 + 1;
        job->edgeKernel(srcRow(y0) + x0 * srcPixel, dst + x * dstPixel, job, columns, rows,
                        medianPosition(columns * rows));
      }
    }
    if (spanned && interiorRow)
      span(srcRow(y - 1), srcRow(y), srcRow(y + 1), dst, slots, (width - 1) * slots, slots,
           alphaMask);
    else if (spanned)
      edgeSpan(srcRow(y0), srcRow(y1), dst, slots, (width - 1) * slots, slots, alphaMask);
    if constexpr (Masked) {
      if (header->mask) {
        const MaskRow<T> maskRow(header->mask, y);
        const uint8_t* src = srcRow(y);
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t m = maskRow.value(x);
          if (m == 0) continue;
          uint8_t* o = dst + x * dstPixel;
          const uint8_t* p = src + x * srcPixel;
          if (m == kMax) {  // fully protected: the source pixel as it was
            std::memcpy(o, p, static_cast<size_t>(slots) * sizeof(T));
            continue;
          }
          for (int32_t s = 0; s < slots; ++s) {
            if (s == job->alphaSlot) continue;
            const uint32_t f = loadSample<T>(o + s * sampleBytes);
            const uint32_t v = loadSample<T>(p + s * sampleBytes);
            storeSample<T>(o + s * sampleBytes,
                           static_cast<T>((v * m + (kMax - m) * f) >> (8 * sizeof(T))));
          }
        }
      }
    }
    if (rowFinished(header)) break;
  }
  band->done = 1;
  return 0;
}

}  // namespace

RankKernels rankKernels(int32_t rankOrderType, int32_t bitsPerChannel) noexcept {
  if (bitsPerChannel == 16) {
    switch (rankOrderType) {
      case kRankMin: return {&rankKernel<uint16_t, kOpMin>, &rankKernel3x3<uint16_t, kOpMin>};
      case kRankMax: return {&rankKernel<uint16_t, kOpMax>, &rankKernel3x3<uint16_t, kOpMax>};
      default: return {&rankKernel<uint16_t, kOpMedian>, &rankKernel<uint16_t, kOpMedian>};
    }
  }
  switch (rankOrderType) {
    case kRankMin: return {&rankKernel<uint8_t, kOpMin>, &rankKernel3x3<uint8_t, kOpMin>};
    case kRankMax: return {&rankKernel<uint8_t, kOpMax>, &rankKernel3x3<uint8_t, kOpMax>};
    default: return {&rankKernel<uint8_t, kOpMedian>, &rankKernel<uint8_t, kOpMedian>};
  }
}

void fillRankRoutines(PixelRoutines* t, Build b) noexcept {
  t->rankRows3[0][kOpMin] = KS_BUILD_OF(minSpan8, b);
  t->rankRows3[0][kOpMax] = KS_BUILD_OF(maxSpan8, b);
  t->rankRows3[0][kOpMedian] = KS_BUILD_OF(medianSpan8, b);
  t->rankRows3[1][kOpMin] = KS_BUILD_OF(minSpan16, b);
  t->rankRows3[1][kOpMax] = KS_BUILD_OF(maxSpan16, b);
  t->rankRows3[1][kOpMedian] = KS_BUILD_OF(medianSpan16, b);
  t->rankRows2[0][kOpMin] = KS_BUILD_OF(minEdgeSpan8, b);
  t->rankRows2[0][kOpMax] = KS_BUILD_OF(maxEdgeSpan8, b);
  t->rankRows2[0][kOpMedian] = KS_BUILD_OF(medianEdgeSpan8, b);
  t->rankRows2[1][kOpMin] = KS_BUILD_OF(minEdgeSpan16, b);
  t->rankRows2[1][kOpMax] = KS_BUILD_OF(maxEdgeSpan16, b);
  t->rankRows2[1][kOpMedian] = KS_BUILD_OF(medianEdgeSpan16, b);
}

Refusal prepareRankOrder(int32_t rankOrderType, const RawBitmapData& data,
                         RankOrderJob* job) noexcept {
  const Refusal depth = depthCheck(data);
  if (depth != Refusal::none) return depth;
  const bool wide = data.bitsPerChannel == 16;
  const int32_t pixelBytes = static_cast<uint16_t>(data.bytesPerPixel);
  const int32_t slots = wide ? pixelBytes / 2 : pixelBytes;
  // The kernels keep one pixel in fixed storage.
  if (slots < 1 || slots > kMaxSlots) return Refusal::invalidArgument;
  const RankKernels kernels = rankKernels(rankOrderType, data.bitsPerChannel);
  job->edgeKernel = kernels.edge;
  job->interiorKernel = kernels.interior;
  job->slotsPerPixel = static_cast<uint16_t>(slots);
  // Without alpha no slot is left out, whatever alphaOffset says.
  job->alphaSlot = data.hasAlpha
                       ? static_cast<uint16_t>(wide ? data.alphaOffset / 2 : data.alphaOffset)
                       : kNoAlphaSlot;
  job->operation = static_cast<uint8_t>(
      rankOrderType == kRankMin ? kOpMin : rankOrderType == kRankMax ? kOpMax : kOpMedian);
  return Refusal::none;
}

int32_t rankRows8(RowBand* band) noexcept { return rankRows<uint8_t, false>(band); }
int32_t rankRows16(RowBand* band) noexcept { return rankRows<uint16_t, false>(band); }
int32_t rankRowsMasked8(RowBand* band) noexcept { return rankRows<uint8_t, true>(band); }
int32_t rankRowsMasked16(RowBand* band) noexcept { return rankRows<uint16_t, true>(band); }

}  // namespace ks::effects
