// The pixel layouts behind RawBitmap.RawBitmapFormat, in one table: the base
// plugin's, and the tests' (which build their images from it).
#pragma once

#include <cstdint>
#include <string_view>

namespace ks::rawbitmap {

inline constexpr uint8_t kNoChannel = 0xFF;  // alphaOffset of layouts without alpha

struct PixelFormat {
  int32_t value;          // the RawBitmap.RawBitmapFormat value
  const char* name;       // its enumeration entry
  uint8_t bitsPerChannel; // 8 or 16
  uint8_t bytesPerPixel;
  uint8_t channelCount;   // every sample slot, alpha and padding included; below 3: grey
  uint8_t redOffset;      // byte offsets within a pixel; grey layouts: all three alike
  uint8_t greenOffset;
  uint8_t blueOffset;
  uint8_t alphaOffset;    // kNoChannel when there is no alpha
};

// value  name          bits bytes slots  R G B A   notes
//   0    GREY8          8    1    1      0 0 0 -
//   1    GREY16        16    2    1      0 0 0 -
//   2    GREYALPHA8     8    2    2      0 0 0 1
//   3    RGB8           8    3    3      0 1 2 -
//   4    BGR8           8    3    3      2 1 0 -
//   5    RGBA8          8    4    4      0 1 2 3
//   6    BGRA8          8    4    4      2 1 0 3
//   7    ARGB8          8    4    4      1 2 3 0
//   8    ABGR8          8    4    4      3 2 1 0
//   9    RGBX8          8    4    4      0 1 2 -   byte 3 is padding, kept as it is
//  10    RGB16         16    6    3      0 2 4 -
//  11    RGBA16        16    8    4      0 2 4 6
//  12    BGRA16        16    8    4      4 2 0 6
//  13    CMYK8          8    4    4      0 1 2 -   C, M, Y at the colour offsets; K kept
//  14    CMYK16        16    8    4      0 2 4 -
//  15    CMYKA8         8    5    5      0 1 2 4
//  16    CMYKA16       16   10    5      0 2 4 8
//  17    ARGB16        16    8    4      2 4 6 0
//  18    BGR16         16    6    3      4 2 0 -
//  19    RGBX16        16    8    4      0 2 4 -
//  22    GREYALPHA16   16    4    2      0 0 0 2
//  23    ALPHAGREY8     8    2    2      1 1 1 0
// 20 and 21 are unassigned. 0, 1, 2, 22 and 23 are the grey layouts; 13 to 16
// are the ink layouts that colour-matching effects refuse.
inline constexpr PixelFormat kPixelFormats[] = {
    {0, "GREY8", 8, 1, 1, 0, 0, 0, kNoChannel},
    {1, "GREY16", 16, 2, 1, 0, 0, 0, kNoChannel},
    {2, "GREYALPHA8", 8, 2, 2, 0, 0, 0, 1},
    {3, "RGB8", 8, 3, 3, 0, 1, 2, kNoChannel},
    {4, "BGR8", 8, 3, 3, 2, 1, 0, kNoChannel},
    {5, "RGBA8", 8, 4, 4, 0, 1, 2, 3},
    {6, "BGRA8", 8, 4, 4, 2, 1, 0, 3},
    {7, "ARGB8", 8, 4, 4, 1, 2, 3, 0},
    {8, "ABGR8", 8, 4, 4, 3, 2, 1, 0},
    {9, "RGBX8", 8, 4, 4, 0, 1, 2, kNoChannel},
    {10, "RGB16", 16, 6, 3, 0, 2, 4, kNoChannel},
    {11, "RGBA16", 16, 8, 4, 0, 2, 4, 6},
    {12, "BGRA16", 16, 8, 4, 4, 2, 0, 6},
    {13, "CMYK8", 8, 4, 4, 0, 1, 2, kNoChannel},
    {14, "CMYK16", 16, 8, 4, 0, 2, 4, kNoChannel},
    {15, "CMYKA8", 8, 5, 5, 0, 1, 2, 4},
    {16, "CMYKA16", 16, 10, 5, 0, 2, 4, 8},
    {17, "ARGB16", 16, 8, 4, 2, 4, 6, 0},
    {18, "BGR16", 16, 6, 3, 4, 2, 0, kNoChannel},
    {19, "RGBX16", 16, 8, 4, 0, 2, 4, kNoChannel},
    {22, "GREYALPHA16", 16, 4, 2, 0, 0, 0, 2},
    {23, "ALPHAGREY8", 8, 2, 2, 1, 1, 1, 0},
};

// The layout of `value`, or nullptr for a value the table does not know.
constexpr const PixelFormat* findPixelFormat(intptr_t value) noexcept {
  for (const PixelFormat& f : kPixelFormats)
    if (f.value == value) return &f;
  return nullptr;
}

// The layout of an enumeration entry ("RGBA8"), or nullptr.
constexpr const PixelFormat* findPixelFormat(std::string_view name) noexcept {
  for (const PixelFormat& f : kPixelFormats)
    if (name == f.name) return &f;
  return nullptr;
}

}  // namespace ks::rawbitmap
