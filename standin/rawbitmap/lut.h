// Row kernels of the table routines: every sample slot of a pixel goes
// through its table or is kept, at 8 or 16 bits, with or without a mask.
#pragma once

#include <cstdint>

#include "ks/rawbitmap_abi.h"

namespace ks::rawbitmap {

inline constexpr int kMaxSlots = 16;

// What one call does to each slot of a pixel, prepared once per call.
struct LutPlan {
  int32_t bytesPerPixel = 0;
  int32_t slots = 0;                    // samples per pixel
  bool wide = false;                    // 16-bit samples and 65536-entry tables
  const void* table[kMaxSlots] = {};    // nullptr: the slot is kept
  // 8-bit pixels of 4 bytes: each mapped byte's table widened to its place
  // in the pixel word, so a pixel costs one load, three lookups and one store.
  int keptByte = -1;  // 4-slot pixels with one slot kept: that slot (a byte or a uint16)
  uint32_t word[4][256];
};

// Red, green and blue slots (a grey layout: its one grey slot) through the
// job's tables, the rest kept. False when a table it needs is nil.
bool planLut(LutPlan* plan, const RawBitmapData& layout, const LutJob& job, bool wide) noexcept;

// Maps `width` pixels from `src` to `dst`, which may be the same row.
void mapRow(const LutPlan& plan, const uint8_t* src, uint8_t* dst, int32_t width) noexcept;

// The same, blending each mapped sample with the source by the mask value of
// its pixel (0 .. 255, or 0 .. 65535 for wide plans): 0 gives the mapped value,
// the maximum the source, otherwise (src * m + mapped * (max - m)) >> 8 or >> 16.
void mapRowMasked(const LutPlan& plan, const uint8_t* src, uint8_t* dst, int32_t width,
                  const uint16_t* maskValues) noexcept;

}  // namespace ks::rawbitmap
