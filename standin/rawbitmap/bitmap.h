// Bitmaps and masks without the host: filling RawBitmapData for a layout,
// reading and writing samples, and the mask's value functions.
#pragma once

#include <cstdint>

#include "ks/rawbitmap_abi.h"

namespace ks::rawbitmap {

// Fills `d` (whose pixels it first gives back) as a width x height bitmap of
// `format` whose rows are `rowBytes` apart. With `pixels` nil the bitmap gets
// zero-filled pixels of its own; otherwise it uses the `available` bytes at
// `pixels`, which must hold every row. On bad arguments `d` is left invalid
// (isValid 0, no pixels) and false returned; sourceBlock is not touched.
bool initBitmap(RawBitmapData* d, intptr_t width, intptr_t height, intptr_t rowBytes,
                intptr_t format, uint8_t* pixels = nullptr, int64_t available = 0) noexcept;

// The same with pixels of its own whose bytes are left as they come, for a
// destination the engine overwrites whole: large buffers of released bitmaps
// are reused, so their pages need not be faulted in again.
bool initBitmapForOverwrite(RawBitmapData* d, intptr_t width, intptr_t height, intptr_t rowBytes,
                            intptr_t format) noexcept;

// How many asynchronous calls are reading or writing the bitmap's pixels
// (host thread only). While non-zero the constructor leaves it as it is, so
// no worker is left with freed pixels.
inline int32_t& asyncUsers(RawBitmapData* d) noexcept { return d->reserved52[0]; }

// Frees pixels the bitmap owns and leaves it invalid; sourceBlock is not touched.
void releasePixels(RawBitmapData* d) noexcept;

// Frees the large buffers kept for reuse.
void trimPixelCache() noexcept;

// Sample slot `channel` (a byte, or a uint16 in 16-bit layouts) of pixel (x, y);
// -1 outside the bitmap or for an invalid one.
int32_t readSample(const RawBitmapData* d, intptr_t x, intptr_t y, intptr_t channel) noexcept;
// Stores `value` (truncated to the sample's width); false when outside.
bool writeSample(RawBitmapData* d, intptr_t x, intptr_t y, intptr_t channel,
                 intptr_t value) noexcept;

// The function table every RawBitmapMask points at.
extern const RawBitmapMaskFunctions kMaskFunctions;

// Sets up `m` over `bitmap` (nil or invalid: every value reads as 0 before
// inversion). An activeChannel past the bitmap's slots reads slot 0.
void initMask(RawBitmapMaskData* m, RawBitmapData* bitmap, bool inverted,
              uint8_t activeChannel) noexcept;

// True when the mask's bitmap is valid and width x height (of any size while
// the test switch skipMaskSizeCheck is on).
bool maskFits(const RawBitmapMaskData* m, int32_t width, int32_t height) noexcept;

// Mask values of pixels x0 .. x0+count-1 of `row`, as MaskValue8 (wide false)
// or MaskValue16 (wide true) give them; 0 before inversion outside the bitmap.
void maskRowValues(const RawBitmapMaskData* m, int32_t row, int32_t x0, int32_t count, bool wide,
                   uint16_t* out) noexcept;

}  // namespace ks::rawbitmap
