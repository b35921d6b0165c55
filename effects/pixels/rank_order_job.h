// The rank-order filter's job record, kernel type, kernels and row workers.
#pragma once

#include <cstdint>

#include "kernel_rows.h"
#include "ks/rawbitmap_abi.h"
#include "refusal.h"

namespace ks::effects {

struct RankOrderJob;

// (window, out, job, columns, rows, k): `window` is the top-left pixel of a
// window of columns x rows pixels (1 to 3 each) in the source, `out` the
// destination pixel; k is the sorted position MEDIAN takes.
using RankKernel = void (*)(const void* window, void* out, const RankOrderJob* job,
                            int32_t columns, int32_t rows, int32_t k);

// The alpha slot of a source without alpha: no pixel has that many slots.
inline constexpr uint16_t kNoAlphaSlot = 0xFFFF;

enum RankOrderType : int32_t { kRankMin = 0, kRankMax = 1, kRankMedian = 2 };

struct RankOrderJob {
  FilterJob header;  // filled by the engine
  RankKernel edgeKernel;
  RankKernel interiorKernel;
  uint16_t slotsPerPixel;
  uint16_t alphaSlot;  // kNoAlphaSlot when the source has no alpha
  // What the kernels compute (kRankMin, kRankMax or kRankMedian), so a worker
  // picks its row routines once without looking at the kernels.
  uint8_t operation;
};

// Kernels by type and sample depth: {edge, interior}.
struct RankKernels {
  RankKernel edge;
  RankKernel interior;
};
RankKernels rankKernels(int32_t rankOrderType, int32_t bitsPerChannel) noexcept;

// Fills the job's tail for a source of `data`'s layout: the kernels and
// operation by type and depth, slots per pixel and the alpha slot. Refuses a
// depth other than 8 or 16 (6) and pixels of no slot or more than the kernels
// hold (4).
Refusal prepareRankOrder(int32_t rankOrderType, const RawBitmapData& data,
                         RankOrderJob* job) noexcept;

// Sorted position of the median of n samples: the middle one, the upper of
// the two middles for even n.
constexpr int32_t medianPosition(int32_t n) noexcept { return n / 2; }

int32_t rankRows8(RowBand* band) noexcept;
int32_t rankRows16(RowBand* band) noexcept;
int32_t rankRowsMasked8(RowBand* band) noexcept;
int32_t rankRowsMasked16(RowBand* band) noexcept;
inline constexpr KernelRows kRankRows = {&rankRows8, &rankRowsMasked8, &rankRows16,
                                         &rankRowsMasked16};

}  // namespace ks::effects
