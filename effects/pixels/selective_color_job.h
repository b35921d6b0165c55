// Selective colour on the pixel side: the settings the preparation reads, the
// job record, the background routines and the row workers. Up to ten chosen
// colours keep their red, green and blue; every other pixel turns grey or
// sepia; the mask workers mark the matching pixels instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_rows.h"
#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"

namespace ks::effects {

inline constexpr int32_t kMaxSelectiveColors = 10;

struct SelectiveColorJob;

// Writes red, green and blue of `dst` from the source pixel `src`.
using BackgroundFunction = void (*)(const SelectiveColorJob* job, const uint8_t* src,
                                    uint8_t* dst);

struct SelectiveColorJob {
  FilterJob header;  // filled by the engine (by GenerateBackgroundMask itself)
  uint8_t colorCount;
  uint16_t colorRed[kMaxSelectiveColors];  // multiplied by the colour's alpha
  uint16_t colorGreen[kMaxSelectiveColors];
  uint16_t colorBlue[kMaxSelectiveColors];
  uint32_t thresholds[kMaxSelectiveColors];
  BackgroundFunction background8;
  BackgroundFunction background16;
  int32_t sepiaStrength;
  float radii[kMaxSelectiveColors];
  int32_t centerX[kMaxSelectiveColors];
  int32_t centerY[kMaxSelectiveColors];
  uint8_t hasPosition[kMaxSelectiveColors];
  uint8_t redChannel;
  uint8_t greenChannel;
  uint8_t blueChannel;
};

// Own instance data of SelectiveColorEffectRaw. The host reads and writes
// SepiaValue itself.
struct SelectiveColorData {
  int32_t reserved0[2];
  KSObject mask;                  // RawBitmapMask, held
  int32_t backgroundHandling;     // 0 grey, any other value sepia
  float sepiaValue;
  float tolerances[kMaxSelectiveColors];  // 0 to 1
  uint8_t colorCount;
  KSObject colors[kMaxSelectiveColors];   // KestrunColors.RGBColor, held
  float radii[kMaxSelectiveColors];
  int32_t centerX[kMaxSelectiveColors];
  int32_t centerY[kMaxSelectiveColors];
  uint8_t hasPosition[kMaxSelectiveColors];
};

#if defined(__i386__)
static_assert(sizeof(SelectiveColorData) == 236);
static_assert(offsetof(SelectiveColorData, mask) == 8);
static_assert(offsetof(SelectiveColorData, backgroundHandling) == 12);
static_assert(offsetof(SelectiveColorData, sepiaValue) == 16);
static_assert(offsetof(SelectiveColorData, tolerances) == 20);
static_assert(offsetof(SelectiveColorData, colorCount) == 60);
static_assert(offsetof(SelectiveColorData, colors) == 64);
static_assert(offsetof(SelectiveColorData, radii) == 104);
static_assert(offsetof(SelectiveColorData, centerX) == 144);
static_assert(offsetof(SelectiveColorData, centerY) == 184);
static_assert(offsetof(SelectiveColorData, hasPosition) == 224);
#endif

// Fills the job's tail from the settings, the colours' current values and the
// source (nothing beyond the count for depths other than 8 and 16).
// `colors[k]` is the value of d.colors[k], read by the caller on the host
// thread; nil counts as all zero. `withBackground` false leaves the
// background routines unset.
void prepareSelectiveColor(const SelectiveColorData& d, const RGBColorData* const* colors,
                           const RawBitmapData& source, SelectiveColorJob* job,
                           bool withBackground) noexcept;

void greyBackground8(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept;
void greyBackground16(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept;
void sepiaBackground8(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept;
void sepiaBackground16(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept;

int32_t selectiveRows8(RowBand* band) noexcept;
int32_t selectiveRows16(RowBand* band) noexcept;
int32_t selectiveRowsMasked8(RowBand* band) noexcept;
int32_t selectiveRowsMasked16(RowBand* band) noexcept;
inline constexpr KernelRows kSelectiveRows = {&selectiveRows8, &selectiveRowsMasked8,
                                              &selectiveRows16, &selectiveRowsMasked16};
// GenerateBackgroundMask's workers: one byte per destination pixel.
int32_t selectiveMaskRows8(RowBand* band) noexcept;
int32_t selectiveMaskRows16(RowBand* band) noexcept;
int32_t selectiveMaskRowsMasked8(RowBand* band) noexcept;
int32_t selectiveMaskRowsMasked16(RowBand* band) noexcept;
inline constexpr KernelRows kSelectiveMaskRows = {&selectiveMaskRows8, &selectiveMaskRowsMasked8,
                                                  &selectiveMaskRows16,
                                                  &selectiveMaskRowsMasked16};

}  // namespace ks::effects
