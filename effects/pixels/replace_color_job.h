// Replace colour on the pixel side: the settings the preparation reads, the
// job record, the preparation and the row workers. Pixels within a tolerance
// of a source colour (or, with OuterFill, outside it) take a fill colour,
// optionally keeping their deviation from the source colour (Shading).
#pragma once

#include <cstddef>
#include <cstdint>

#include "color_distance.h"
#include "kernel_rows.h"
#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"
#include "refusal.h"

namespace ks::effects {

struct ReplaceColorJob {
  FilterJob header;  // filled by the engine
  uint16_t sourceByChannel[8];
  uint16_t fillByChannel[8];
  uint8_t redChannel;
  uint8_t greenChannel;
  uint8_t blueChannel;
  uint32_t threshold;  // largest distance that still matches
  uint8_t outerFill;
  uint8_t shading;
  uint8_t replaceAlpha;
  ColorDistance distance8;
  ColorDistance distance16;
};

// Own instance data of ReplaceColorEffectRaw. The host reads and writes
// OuterFill and Shading itself; Booleans are bytes here because it may store
// any non-zero value.
struct ReplaceColorData {
  int32_t reserved0;
  KSObject mask;           // RawBitmapMask, held
  double tolerance;        // as given to SetTolerance
  uint8_t valueIsPercent;
  uint8_t outerFill;
  uint8_t shading;
  RGBColorData sourceColor;
  RGBColorData fillColor;
  uint8_t replaceAlpha;
  int32_t colorDifferenceMethod;  // 0 EUCLIDEAN, any other EUCLIDEAN_WEIGHTED
  int32_t reserved52;
};

#if defined(__i386__)
static_assert(sizeof(ReplaceColorData) == 56);
static_assert(offsetof(ReplaceColorData, mask) == 4);
static_assert(offsetof(ReplaceColorData, tolerance) == 8);
static_assert(offsetof(ReplaceColorData, valueIsPercent) == 16);
static_assert(offsetof(ReplaceColorData, outerFill) == 17);
static_assert(offsetof(ReplaceColorData, shading) == 18);
static_assert(offsetof(ReplaceColorData, sourceColor) == 20);
static_assert(offsetof(ReplaceColorData, fillColor) == 32);
static_assert(offsetof(ReplaceColorData, replaceAlpha) == 44);
static_assert(offsetof(ReplaceColorData, colorDifferenceMethod) == 48);
#endif

// Largest distances of each method, by depth (8-bit, 16-bit).
inline constexpr uint32_t kEuclideanMax8 = 442, kEuclideanMax16 = 113510;
inline constexpr uint32_t kWeightedMax8 = 765, kWeightedMax16 = 196605;

// Fills the job's tail from the settings and the source; the refusal, if any.
// Checks the format (5), the pixel width and the tolerance (4); the caller
// checks nil and negative values first and the depth after.
Refusal prepareReplaceColor(const ReplaceColorData& d, const RawBitmapData& source,
                            ReplaceColorJob* job) noexcept;

int32_t replaceRows8(RowBand* band) noexcept;
int32_t replaceRows16(RowBand* band) noexcept;
int32_t replaceRowsMasked8(RowBand* band) noexcept;
int32_t replaceRowsMasked16(RowBand* band) noexcept;
inline constexpr KernelRows kReplaceRows = {&replaceRows8, &replaceRowsMasked8, &replaceRows16,
                                            &replaceRowsMasked16};

}  // namespace ks::effects
