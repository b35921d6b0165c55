// Pure table builders of the table-driven effects: pixel scans and tone
// curves, testable without a host. Every floating-point step uses the
// precision the effect defines (single or double) and every conversion to an
// integer truncates toward zero after NaN and out-of-range values have been
// settled, so entries are exact at their boundaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ks/rawbitmap_abi.h"

namespace ks::effects::tables {

inline constexpr uint32_t kRange8 = 255;
inline constexpr uint32_t kRange16 = 65535;

// Which channels a scan reads: colour sources (channelCount 3 or more) red,
// green and blue at their offsets; grey sources only the channel at redOffset.
inline int scannedChannels(const RawBitmapData& d) noexcept { return d.channelCount >= 3 ? 3 : 1; }

// True when every sample a scan reads lies inside the pixel rows the record
// describes (non-negative sizes, rows long enough, offsets inside a pixel).
// `sampleBytes` is 1 for 8-bit reads and 2 for 16-bit ones.
bool geometryReadable(const RawBitmapData& d, int sampleBytes) noexcept;

// Minimum and maximum of each scanned channel; index 0 is red (or grey).
// With no pixels the minima stay at the range and the maxima at 0.
struct ChannelRanges {
  uint32_t lo[3];
  uint32_t hi[3];
};

// 8-bit samples (bitsPerChannel 8) or the uint16 at each channel's offset.
ChannelRanges scanRanges8(const RawBitmapData& d) noexcept;
ChannelRanges scanRanges16(const RawBitmapData& d) noexcept;

// Per-channel counts of the first byte of each scanned sample. 64-bit so that
// no image size can overflow them.
struct Histograms {
  uint64_t bins[3][256];
};
void scanHistograms(const RawBitmapData& d, Histograms* out) noexcept;

// The number of pixels, without 32-bit overflow; 0 for negative sizes.
uint64_t pixelCount(const RawBitmapData& d) noexcept;

// Stretches [lo, hi] over [0, range] (double precision). Indices at or above
// hi give the range, at or below lo 0; lo == hi therefore maps lo upwards to
// the range. `out` has range + 1 entries.
void stretchTable8(uint32_t lo, uint32_t hi, uint8_t* out) noexcept;
void stretchTable16(uint32_t lo, uint32_t hi, uint16_t* out) noexcept;

// Histogram equalisation onto 0..255 (single precision running sum). With no
// pixels every entry is 0.
void equalizeTable(const uint64_t* histogram256, uint64_t pixels, uint8_t* out) noexcept;

// The settings as the curves use them; NaN passes through and yields zeros.
float clampExposure(float exposure) noexcept;  // 0 to 5
float clampUnit(float value) noexcept;         // 0 to 1, for gain and bias

// Exposure curve (1 - exp(-(i/R) * exposure)) * R; `exposure` already clamped.
void exposureTable8(float exposure, uint8_t* out) noexcept;
void exposureTable16(float exposure, uint16_t* out) noexcept;

// Gain-and-bias curve; `gain` and `bias` already clamped.
void gainTable8(float gain, float bias, uint8_t* out) noexcept;
void gainTable16(float gain, float bias, uint16_t* out) noexcept;

}  // namespace ks::effects::tables
