// Test images over the engine's own bitmap records, and the slow obvious
// table mapping the engine is compared with.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap.h"
#include "ks/rawbitmap/formats.h"
#include "ks/rawbitmap_abi.h"

namespace ks::rawbitmap::testing {

// A bitmap whose pixels the test owns, exactly rowBytes * height bytes, so
// that AddressSanitizer sees any access past the last row.
struct Image {
  std::vector<uint8_t> bytes;
  RawBitmapData data{};

  Image(int32_t width, int32_t height, int32_t format, int32_t padding = 0) {
    const PixelFormat* f = findPixelFormat(format);
    const int32_t rowBytes = width * f->bytesPerPixel + padding;
    bytes.resize(static_cast<size_t>(rowBytes) * height);
    initBitmap(&data, width, height, rowBytes, format, bytes.data(),
               static_cast<int64_t>(bytes.size()));
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  void fillRandom(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  bool wide() const { return data.bitsPerChannel == 16; }
  int slots() const { return data.bytesPerPixel / (wide() ? 2 : 1); }
  uint32_t sample(int32_t x, int32_t y, int slot) const {
    return static_cast<uint32_t>(readSample(&data, x, y, slot));
  }
  void setSample(int32_t x, int32_t y, int slot, uint32_t v) { writeSample(&data, x, y, slot, v); }
};

// Tables whose entries differ from their index, so a mapped and a kept
// sample can be told apart.
struct Tables {
  std::vector<uint8_t> r8, g8, b8;
  std::vector<uint16_t> r16, g16, b16;
  explicit Tables(uint32_t seed) : r8(256), g8(256), b8(256), r16(65536), g16(65536), b16(65536) {
    std::mt19937 rng(seed);
    for (auto* t : {&r8, &g8, &b8})
      for (auto& v : *t) v = static_cast<uint8_t>(rng());
    for (auto* t : {&r16, &g16, &b16})
      for (auto& v : *t) v = static_cast<uint16_t>(rng());
  }
  void into(LutJob* job, bool wide) const {
    job->redTable = wide ? static_cast<const void*>(r16.data()) : r8.data();
    job->greenTable = wide ? static_cast<const void*>(g16.data()) : g8.data();
    job->blueTable = wide ? static_cast<const void*>(b16.data()) : b8.data();
    job->wideTables = wide;
  }
  uint32_t map(int which, uint32_t v, bool wide) const {
    if (wide) return (which == 0 ? r16 : which == 1 ? g16 : b16)[v];
    return (which == 0 ? r8 : which == 1 ? g8 : b8)[v];
  }
};

// What table mapping must give for every slot of every pixel: red, green
// and blue (grey: the grey slot alone) through their tables, blended by the
// mask value m (nullptr: no mask) of the pixel; everything else unchanged.
inline void referenceMap(const Image& src, Image& out, const Tables& t,
                         const RawBitmapMaskData* mask) {
  const RawBitmapData& d = src.data;
  const bool wide = src.wide();
  const int sampleBytes = wide ? 2 : 1;
  const uint32_t max = wide ? 65535 : 255;
  const int shift = wide ? 16 : 8;
  std::memcpy(out.bytes.data(), src.bytes.data(), src.bytes.size());
  int which[kMaxSlots];
  for (int& w : which) w = -1;
  which[d.redOffset / sampleBytes] = 0;
  if (d.channelCount >= 3) {
    which[d.greenOffset / sampleBytes] = 1;
    which[d.blueOffset / sampleBytes] = 2;
  }
  for (int32_t y = 0; y < d.height; ++y) {
    for (int32_t x = 0; x < d.width; ++x) {
      uint32_t m = 0;
      if (mask)
        m = wide ? mask->functions->maskValue16(const_cast<RawBitmapMaskData*>(mask),
                                                mask->functions->maskRow16(
                                                    const_cast<RawBitmapMaskData*>(mask), y),
                                                x)
                 : mask->functions->maskValue8(const_cast<RawBitmapMaskData*>(mask),
                                               mask->functions->maskRow8(
                                                   const_cast<RawBitmapMaskData*>(mask), y),
                                               x);
      for (int s = 0; s < src.slots(); ++s) {
        if (which[s] < 0) continue;
        const uint32_t v = src.sample(x, y, s);
        const uint32_t mapped = t.map(which[s], v, wide);
        uint32_t r = mapped;
        if (m == max) r = v;
        else if (m != 0) r = (v * m + mapped * (max - m)) >> shift;
        out.setSample(x, y, s, r);
      }
    }
  }
}

}  // namespace ks::rawbitmap::testing
