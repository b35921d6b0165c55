/*
 * Fills bitmap records with validated geometry and pixel memory, and reads their samples directly
 * or as mask values. Both init functions go through setUp, which releases the old pixels, checks
 * the arguments in 64 bits and writes the fields only once nothing can fail. Large owned buffers
 * pass on release into a small cache guarded by a mutex, from which the overwrite form takes them
 * back. Sample and mask access test isValid and the pixel pointer at each call, so a released
 * bitmap reads as empty. Mask values are converted between 8 and 16 bits and inverted as they are
 * read.
 */
#include "bitmap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "ks/rawbitmap/formats.h"
#include "switches.h"
#include "system.h"

namespace ks::rawbitmap {
namespace {

// Buffers of released bitmaps kept for the next destination of the same
// size: applying an effect again and again (a live preview) then reuses
// memory whose pages are already in place. Small buffers are left to malloc.
constexpr size_t kCachedMin = size_t{4} << 20;
// Limit on the sum of all held buffers: 256 MiB with 64-bit pointers, otherwise 64 MiB. A single
// buffer above it is never kept.
constexpr size_t kCachedTotal = sizeof(void*) == 8 ? size_t{256} << 20 : size_t{64} << 20;
constexpr int kCachedCount = 2;

// An entry is occupied exactly when p is non-null; size means nothing in an empty one. The mutex
// guards the entries while buffers are taken, given back or trimmed.
struct PixelCache {
  std::mutex m;
  struct Entry {
    void* p = nullptr;
    size_t size = 0;
  } entries[kCachedCount];
  ~PixelCache();
};

// Set once the cache is gone (process exit, or the plugin unloaded): bitmaps
// released after that free their pixels at once.
std::atomic<bool> cacheClosed{false};

PixelCache& pixelCache() noexcept {
  static PixelCache cache;
  return cache;
}

PixelCache::~PixelCache() {
  // Set before the frees, so that a bitmap released later in shutdown takes the plain free path
  // and does not touch the destroyed entries.
  cacheClosed.store(true);
  for (auto& e : entries) std::free(std::exchange(e.p, nullptr));
}

// Only an exact size matches, and the buffer still holds its old pixels. The caller owns what it
// gets; nullptr means it must allocate.
void* takeCached(size_t size) noexcept {
  // The flag is tested before pixelCache() is called, because the static object may already have
  // been destroyed.
  if (size < kCachedMin || cacheClosed.load()) return nullptr;
  PixelCache& c = pixelCache();
  std::lock_guard lk(c.m);
  for (auto& e : c.entries)
    if (e.p && e.size == size) return std::exchange(e.p, nullptr);
  return nullptr;
}

// Takes ownership of p: it ends up in the cache or is freed here. The size must be the one it was
// allocated with, since takeCached hands it out again by that number.
void giveBack(void* p, size_t size) noexcept {
  if (size >= kCachedMin && size <= kCachedTotal && !cacheClosed.load()) {
    PixelCache& c = pixelCache();
    std::lock_guard lk(c.m);
    size_t held = 0;
    for (auto& e : c.entries) held += e.p ? e.size : 0;
    for (auto& e : c.entries) {
      // An empty entry is not enough, the total must fit too. With 200 MiB held, a limit of 256
      // and 100 coming in, this fails and the loop below replaces the 200.
      if (!e.p && held + size <= kCachedTotal) {
        e = {p, size};
        return;
      }
    }
    // Full: the oldest kind of reuse is no better than the newest; replace one.
    for (auto& e : c.entries) {
      // Takes the first entry whose replacement keeps the total in bounds. With 100 and 150 MiB
      // held, a limit of 256 and 120 coming in, replacing the first would give 270, so the second
      // goes and 220 remain.
      if (e.p && held - e.size + size <= kCachedTotal) {
        std::free(std::exchange(e.p, p));
        e.size = size;
        return;
      }
    }
  }
  std::free(p);
}

void clear(RawBitmapData* d) noexcept {
  KSObject block = d->sourceBlock;
  *d = RawBitmapData{};
  d->sourceBlock = block;
  // Zero would name the first sample slot as alpha, so a cleared record needs the explicit marker.
  d->alphaOffset = kNoChannel;
}

}  // namespace

void releasePixels(RawBitmapData* d) noexcept {
  // bytesTotal must still be the allocated size here, which is why the fields are cleared
  // afterwards. Pixels supplied by a caller are merely forgotten.
  if (d->ownsPixels && d->pixels) giveBack(d->pixels, static_cast<size_t>(d->bytesTotal));
  clear(d);
}

void trimPixelCache() noexcept {
  if (cacheClosed.load()) return;
  PixelCache& c = pixelCache();
  std::lock_guard lk(c.m);
  for (auto& e : c.entries) std::free(std::exchange(e.p, nullptr));
}

namespace {

enum class Fill { zero, overwrite };

// Because the old pixels go first, each failure below leaves an invalid, empty record. For the
// same reason `pixels` must not point into a buffer that `d` owns.
bool setUp(RawBitmapData* d, intptr_t width, intptr_t height, intptr_t rowBytes,
           intptr_t format, uint8_t* pixels, int64_t available, Fill fill) noexcept {
  releasePixels(d);
  const PixelFormat* f = findPixelFormat(format);
  if (!f || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
      rowBytes > INT32_MAX)
    return false;
  // Everything in 64 bits: width * bytesPerPixel and rowBytes * height both
  // overflow int32 for plausible arguments.
  const int64_t minRow = int64_t{width} * f->bytesPerPixel;
  const int64_t total = int64_t{rowBytes} * height;
  // Offsets and sizes are stored as int32, so the total is capped there. At 4 bytes per pixel,
  // 20000 x 20000 needs 1,600,000,000 bytes and passes; 30000 x 30000 needs 3,600,000,000 and is
  // refused.
  if (rowBytes < minRow || total > INT32_MAX) return false;
  // 16-bit samples are read as uint16: rows must stay 2-byte aligned.
  const bool wide = f->bitsPerChannel == 16;
  if (wide && (rowBytes % 2 != 0)) return false;
  bool owns = false;
  if (pixels) {
    if (available < total) return false;
    if (wide && reinterpret_cast<uintptr_t>(pixels) % 2 != 0) return false;
  } else {
    const auto size = static_cast<size_t>(total);
    // Only this path may use a cached buffer, as its stale contents will be overwritten. The zero
    // fill needs cleared memory and gets it from calloc.
    if (fill == Fill::overwrite) {
      pixels = static_cast<uint8_t*>(takeCached(size));
      if (!pixels) {
        pixels = static_cast<uint8_t*>(std::malloc(size));
        if (pixels) adviseLargePages(pixels, size);
      }
    } else {
      pixels = static_cast<uint8_t*>(std::calloc(size, 1));
      if (pixels) adviseLargePages(pixels, size);
    }
    if (!pixels) return false;
    owns = true;
  }
  // Nothing can fail from here on, so a record is either filled completely or left cleared.
  d->width = static_cast<int32_t>(width);
  d->height = static_cast<int32_t>(height);
  d->pixels = pixels;
  d->rowBytes = static_cast<int32_t>(rowBytes);
  d->channelCount = f->channelCount;
  d->bitsPerPixel = f->bytesPerPixel * 8;
  d->bytesTotal = static_cast<int32_t>(total);
  d->bytesPerPixel = f->bytesPerPixel;
  d->ownsPixels = owns;
  d->redOffset = f->redOffset;
  d->greenOffset = f->greenOffset;
  d->blueOffset = f->blueOffset;
  // The test switch changes only the reported offset. hasAlpha below still comes from the format,
  // so it stays false for a layout without alpha.
  d->alphaOffset = f->alphaOffset == kNoChannel &&
                           testSwitches().alphaOffsetZeroWithoutAlpha.load(std::memory_order_relaxed)
                       ? 0
                       : f->alphaOffset;
  d->isPlanar = 0;
  d->imageFormat = f->value;
  d->hasAlpha = f->alphaOffset != kNoChannel;
  d->bitsPerChannel = f->bitsPerChannel;
  d->isValid = 1;
  return true;
}

}  // namespace

bool initBitmap(RawBitmapData* d, intptr_t width, intptr_t height, intptr_t rowBytes,
                intptr_t format, uint8_t* pixels, int64_t available) noexcept {
  return setUp(d, width, height, rowBytes, format, pixels, available, Fill::zero);
}

bool initBitmapForOverwrite(RawBitmapData* d, intptr_t width, intptr_t height, intptr_t rowBytes,
                            intptr_t format) noexcept {
  return setUp(d, width, height, rowBytes, format, nullptr, 0, Fill::overwrite);
}

namespace {

// Address of a sample slot, or nullptr outside the bitmap.
uint8_t* slotAddress(const RawBitmapData* d, intptr_t x, intptr_t y, intptr_t channel) noexcept {
  // All coordinates are checked before any arithmetic, so the address below stays inside the
  // pixels. In a layout of four 16-bit channels, x = 2 and channel 1 give 2 * 8 + 1 * 2 = 18 bytes
  // into the row.
  if (!d || !d->isValid || !d->pixels || x < 0 || y < 0 || channel < 0 || x >= d->width ||
      y >= d->height || channel >= d->channelCount)
    return nullptr;
  const intptr_t sampleBytes = d->bitsPerChannel / 8;
  return d->pixels + y * intptr_t{d->rowBytes} + x * intptr_t{d->bytesPerPixel} +
         channel * sampleBytes;
}

}  // namespace

int32_t readSample(const RawBitmapData* d, intptr_t x, intptr_t y, intptr_t channel) noexcept {
  const uint8_t* p = slotAddress(d, x, y, channel);
  // Samples range from 0 to 65535 at most, so -1 cannot be mistaken for one.
  if (!p) return -1;
  if (d->bitsPerChannel == 16) return *reinterpret_cast<const uint16_t*>(p);
  return *p;
}

// Values are cut to the sample's width, not clamped: 300 written to an 8-bit slot is stored as 44.
bool writeSample(RawBitmapData* d, intptr_t x, intptr_t y, intptr_t channel,
                 intptr_t value) noexcept {
  uint8_t* p = slotAddress(d, x, y, channel);
  if (!p) return false;
  if (d->bitsPerChannel == 16)
    *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(value);
  else
    *p = static_cast<uint8_t>(value);
  return true;
}

// --- Masks ---

namespace {

const RawBitmapData* usableBitmap(const RawBitmapMaskData* m) noexcept {
  const RawBitmapData* d = m ? m->bitmapData : nullptr;
  return d && d->isValid && d->pixels ? d : nullptr;
}

// The sample at the mask's channel, at the bitmap's own depth; 0 outside.
uint32_t rawValue(const RawBitmapData* d, uint8_t slot, int64_t row, int64_t column) noexcept {
  if (!d || row < 0 || column < 0 || row >= d->height || column >= d->width) return 0;
  const uint8_t* p = d->pixels + row * d->rowBytes + column * d->bytesPerPixel;
  if (d->bitsPerChannel == 16) return reinterpret_cast<const uint16_t*>(p)[slot];
  return p[slot];
}

uint8_t maskSlot(const RawBitmapMaskData* m, const RawBitmapData* d) noexcept {
  return d && m->activeChannel < d->channelCount ? m->activeChannel : 0;
}

// The handle is the row number itself. A negative row survives the trip through uint32 and back in
// the value functions, where rawValue then answers 0.
uint32_t maskRow(RawBitmapMaskData*, int32_t row) noexcept { return static_cast<uint32_t>(row); }

uint8_t maskValue8(RawBitmapMaskData* m, uint32_t rowHandle, int32_t column) noexcept {
  const RawBitmapData* d = usableBitmap(m);
  uint32_t v = rawValue(d, maskSlot(m, d), static_cast<int32_t>(rowHandle), column);
  // Keeps the high byte of a 16-bit sample: 33023 (0x80FF) becomes 128, or 127 when inverted.
  if (d && d->bitsPerChannel == 16) v >>= 8;
  return static_cast<uint8_t>(m->inverted ? 255 - v : v);
}

uint16_t maskValue16(RawBitmapMaskData* m, uint32_t rowHandle, int32_t column) noexcept {
  const RawBitmapData* d = usableBitmap(m);
  uint32_t v = rawValue(d, maskSlot(m, d), static_cast<int32_t>(rowHandle), column);
  // Multiplying by 257 repeats the byte in both halves, so the ends of the range meet exactly: 255
  // becomes 65535 and 128 becomes 32896.
  if (!d || d->bitsPerChannel != 16) v *= 257;
  return static_cast<uint16_t>(m->inverted ? 65535 - v : v);
}

}  // namespace

const RawBitmapMaskFunctions kMaskFunctions = {
    nullptr, maskRow, maskValue8, nullptr, maskRow, maskValue16,
};

// The bitmap is kept as a bare pointer and must outlive its use through the mask. Its validity is
// tested at each read, not here.
void initMask(RawBitmapMaskData* m, RawBitmapData* bitmap, bool inverted,
              uint8_t activeChannel) noexcept {
  m->functions = &kMaskFunctions;
  m->bitmapData = bitmap;
  m->inverted = inverted;
  m->activeChannel = activeChannel;
}

bool maskFits(const RawBitmapMaskData* m, int32_t width, int32_t height) noexcept {
  const RawBitmapData* d = usableBitmap(m);
  // Even with the switch on, the mask needs a usable bitmap. Pixels beyond a smaller one then read
  // as 0 before inversion.
  if (d && testSwitches().skipMaskSizeCheck.load(std::memory_order_relaxed)) return true;
  return d && d->width == width && d->height == height;
}

void maskRowValues(const RawBitmapMaskData* m, int32_t row, int32_t x0, int32_t count, bool wide,
                   uint16_t* out) noexcept {
  const RawBitmapData* d = usableBitmap(m);
  const uint32_t max = wide ? 65535 : 255;
  // XOR with all bits set equals subtracting from the maximum, so one loop serves both cases: 200
  // ^ 255 = 55 = 255 - 200.
  const uint32_t flip = m->inverted ? max : 0;
  int32_t i = 0;
  if (d && row >= 0 && row < d->height && x0 >= 0 && x0 < d->width) {
    // Compares with the remaining width because x0 + count could overflow. With width 100, x0 = 90
    // and count = 30, ten values are read and the last loop fills the other twenty.
    const int32_t inside = count < d->width - x0 ? count : d->width - x0;
    const int32_t step = d->bytesPerPixel;
    const uint8_t slot = maskSlot(m, d);
    const uint8_t* p = d->pixels + int64_t{row} * d->rowBytes + int64_t{x0} * step;
    if (d->bitsPerChannel == 16) {
      p += 2 * slot;
      const int shift = wide ? 0 : 8;
      for (; i < inside; ++i, p += step)
        out[i] = static_cast<uint16_t>((*reinterpret_cast<const uint16_t*>(p) >> shift) ^ flip);
    } else {
      p += slot;
      const uint32_t scale = wide ? 257 : 1;
      for (; i < inside; ++i, p += step) out[i] = static_cast<uint16_t>((*p * scale) ^ flip);
    }
  }
  for (; i < count; ++i) out[i] = static_cast<uint16_t>(flip);
}

}  // namespace ks::rawbitmap
