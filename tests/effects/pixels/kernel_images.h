// Test images, masks and a band runner for calling the kernel effects' row
// workers directly, the way the engine does.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel_support.h"
#include "ks/rawbitmap/formats.h"
#include "ks/rawbitmap_abi.h"

namespace ks::effects::testing {

constexpr uint8_t kNone = rawbitmap::kNoChannel;

// A layout of the base plugin's table, under the short names the tests use.
struct Layout {
  const char* name;
  int32_t format;  // the base plugin's RawBitmap.RawBitmapFormat value
  uint8_t bits;
  uint8_t bytesPerPixel;
  uint8_t channelCount;
  uint8_t red, green, blue, alpha;  // byte offsets
};

inline Layout layoutNamed(const std::string& name) {
  const rawbitmap::PixelFormat* f = rawbitmap::findPixelFormat(name);
  if (!f) throw std::invalid_argument(name);
  return {f->name,          f->value,     f->bitsPerChannel, f->bytesPerPixel, f->channelCount,
          f->redOffset,     f->greenOffset, f->blueOffset,   f->alphaOffset};
}

// A bitmap whose bytes the test owns: exactly rowBytes * height of them, so
// AddressSanitizer sees any access past the last row.
struct Image {
  Layout layout;
  std::vector<uint8_t> bytes;
  RawBitmapData data{};

  Image(const Layout& l, int32_t width, int32_t height, int32_t padding = 0) : layout(l) {
    const int32_t rowBytes = width * l.bytesPerPixel + padding;
    bytes.resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    data.width = width;
    data.height = height;
    data.pixels = bytes.empty() ? nullptr : bytes.data();
    data.rowBytes = rowBytes;
    data.channelCount = l.channelCount;
    data.bitsPerPixel = l.bytesPerPixel * 8;
    data.bytesPerPixel = l.bytesPerPixel;
    data.redOffset = l.red;
    data.greenOffset = l.green;
    data.blueOffset = l.blue;
    data.alphaOffset = l.alpha;
    data.isValid = 1;
    data.imageFormat = l.format;
    data.hasAlpha = l.alpha != kNone;
    data.bitsPerChannel = l.bits;
  }
  Image(const Image& o) : layout(o.layout), bytes(o.bytes), data(o.data) {
    data.pixels = bytes.empty() ? nullptr : bytes.data();
  }
  Image& operator=(const Image&) = delete;

  bool wide() const { return layout.bits == 16; }
  int32_t sampleBytes() const { return wide() ? 2 : 1; }
  int32_t slots() const { return layout.bytesPerPixel / sampleBytes(); }
  uint32_t max() const { return wide() ? 65535u : 255u; }
  uint8_t* at(int32_t x, int32_t y) {
    return bytes.data() + static_cast<size_t>(y) * data.rowBytes + x * layout.bytesPerPixel;
  }
  const uint8_t* at(int32_t x, int32_t y) const {
    return bytes.data() + static_cast<size_t>(y) * data.rowBytes + x * layout.bytesPerPixel;
  }
  // Slot s of a pixel: byte s (8-bit) or the uint16 at byte 2s (16-bit).
  uint32_t sample(int32_t x, int32_t y, int32_t s) const {
    const uint8_t* p = at(x, y) + s * sampleBytes();
    if (!wide()) return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  void setSample(int32_t x, int32_t y, int32_t s, uint32_t v) {
    uint8_t* p = at(x, y) + s * sampleBytes();
    if (!wide()) {
      *p = static_cast<uint8_t>(v);
    } else {
      const auto w = static_cast<uint16_t>(v);
      std::memcpy(p, &w, 2);
    }
  }
  // A sample at a byte offset within the pixel (the bitmaps' offsets).
  uint32_t atOffset(int32_t x, int32_t y, int32_t offset) const {
    return sample(x, y, offset / sampleBytes());
  }
  void fill(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // Few distinct values, so matches, ties and equal neighbours are common.
  void fillCoarse(uint32_t seed, uint32_t levels = 4) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < data.height; ++y)
      for (int32_t x = 0; x < data.width; ++x)
        for (int32_t s = 0; s < slots(); ++s)
          setSample(x, y, s, static_cast<uint32_t>(rng() % levels) * (max() / (levels - 1)));
  }
};

// A RawBitmapMask stand-in with a function table of its own: values by
// column and row, 16-bit ones as given and 8-bit ones as their high byte.
struct TestMask {
  RawBitmapMaskData data{};
  int32_t width = 0;
  std::vector<uint16_t> values;  // row-major, 16-bit scale

  static uint32_t row(RawBitmapMaskData* m, int32_t y) {
    return static_cast<uint32_t>(y) * static_cast<uint32_t>(self(m)->width);
  }
  static uint8_t value8(RawBitmapMaskData* m, uint32_t handle, int32_t x) {
    return static_cast<uint8_t>(self(m)->values.at(handle + x) >> 8);
  }
  static uint16_t value16(RawBitmapMaskData* m, uint32_t handle, int32_t x) {
    return self(m)->values.at(handle + x);
  }
  static TestMask* self(RawBitmapMaskData* m) {
    return reinterpret_cast<TestMask*>(reinterpret_cast<uint8_t*>(m) - offsetof(TestMask, data));
  }
  static inline const RawBitmapMaskFunctions functions = {nullptr, &row,    &value8,
                                                          nullptr, &row, &value16};

  // Values drawn from the edge cases 0, 1, half, max - 1 and max of each depth.
  TestMask(int32_t w, int32_t h, uint32_t seed) : width(w) {
    data.functions = &functions;
    std::mt19937 rng(seed);
    static const uint16_t kPicks[] = {0x0000, 0x0100, 0x8000, 0xFE00, 0xFFFF, 0x0001, 0xFFFE};
    values.resize(static_cast<size_t>(w) * h);
    for (uint16_t& v : values) v = kPicks[rng() % 7];
  }
  // The value a worker of the given depth sees.
  uint32_t at(int32_t x, int32_t y, bool wide) const {
    const uint16_t v = values.at(static_cast<size_t>(y) * width + x);
    return wide ? v : (v >> 8);
  }
};

// Fills the job header as the engine does and runs `worker` over the image
// in `bands` bands, one after the other or on threads of their own; checks
// the row count.
inline void runBands(FilterJob* job, int32_t (*worker)(RowBand*), const RawBitmapData& src,
                     const RawBitmapData& dst, RawBitmapMaskData* mask, int32_t bands = 3,
                     bool threads = false) {
  job->width = src.width;
  job->height = src.height;
  job->srcPixels = src.pixels;
  job->dstPixels = dst.pixels;
  job->srcRowBytes = src.rowBytes;
  job->dstRowBytes = dst.rowBytes;
  job->srcPixelBytes = src.bytesPerPixel;
  job->dstPixelBytes = dst.bytesPerPixel;
  job->srcBitmap = &src;
  job->dstBitmap = &dst;
  job->mask = mask;
  job->rowsDone = 0;
  const int32_t h = src.height;
  bands = std::max(1, std::min(bands, h));
  std::vector<RowBand> list(static_cast<size_t>(bands));
  for (int32_t i = 0; i < bands; ++i)
    list[i] = RowBand{h * i / bands, h * (i + 1) / bands, 0, job};
  if (threads) {
    std::vector<std::thread> pool;
    for (RowBand& b : list) pool.emplace_back([&b, worker] { worker(&b); });
    for (std::thread& t : pool) t.join();
  } else {
    for (RowBand& b : list) EXPECT_EQ(worker(&b), 0);
  }
  EXPECT_EQ(job->rowsDone, h);
}

inline void runBands(FilterJob* job, int32_t (*worker)(RowBand*), const Image& src, Image& dst,
                     TestMask* mask, int32_t bands = 3, bool threads = false) {
  runBands(job, worker, src.data, dst.data, mask ? &mask->data : nullptr, bands, threads);
}

// While it lives, the row workers take the portable builds of their row
// routines, which a processor with AVX2 would otherwise never run.
struct BaselineRows {
  BaselineRows() { usePortableBuildsOnly(true); }
  ~BaselineRows() { usePortableBuildsOnly(false); }
  BaselineRows(const BaselineRows&) = delete;
  BaselineRows& operator=(const BaselineRows&) = delete;
};

// Compares two images pixel by pixel and names the first difference.
inline ::testing::AssertionResult sameImage(const Image& expected, const Image& actual) {
  if (expected.bytes.size() != actual.bytes.size())
    return ::testing::AssertionFailure() << "sizes differ";
  for (int32_t y = 0; y < expected.data.height; ++y)
    for (int32_t x = 0; x < expected.data.width; ++x)
      for (int32_t s = 0; s < expected.slots(); ++s)
        if (expected.sample(x, y, s) != actual.sample(x, y, s))
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") slot " << s << ": expected "
                 << expected.sample(x, y, s) << ", got " << actual.sample(x, y, s);
  // Row padding must be left as it was.
  if (expected.bytes != actual.bytes) return ::testing::AssertionFailure() << "padding written";
  return ::testing::AssertionSuccess();
}

}  // namespace ks::effects::testing
