// PNG images in and out of the base plugin's RawBitmap, RawBitmapMask and
// KestrunColors.RGBColor, through their registered members only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ks/standin/host.h"
#include "png_io.h"

namespace ks::tools {

// How a colour PNG is stored in the bitmap: in its own channel order, or as
// BGRA or ARGB (an RGB image then gets an opaque alpha channel).
enum class Layout { Natural, BGRA, ARGB };

class Bitmaps {
 public:
  explicit Bitmaps(standin::Host& host) : host_(host) {}

  // The RawBitmapFormat entry for an image of `channels` and `depth` stored
  // in `layout` ("RGBA8", "BGRA16", ...).
  static std::string formatName(int channels, int depth, Layout layout);

  // Whether a RawBitmap can hold an image of the header's size and form in
  // `layout` with `pad` bytes after each row (its pixels are at most
  // 2^31 - 1 bytes); false with the reason in `error`. Needs no pixels.
  static bool fits(const Image& header, Layout layout, int32_t pad, std::string& error);

  // A RawBitmap holding `image`, rows `pad` bytes longer than the pixels
  // need. Nil, with the reason in `error`, when the plugin refuses it.
  standin::Ref make(const Image& image, Layout layout, int32_t pad, std::string& error);
  // A RawBitmapMask over a grey bitmap of the image's first channel.
  standin::Ref makeMask(const Image& image, int32_t pad, std::string& error);
  // A KestrunColors.RGBColor; the 16-bit members are the 8-bit ones x 257.
  standin::Ref makeColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  // A bitmap's pixels back in the channels and depth of `like`, PNG order,
  // whatever layout the bitmap has.
  bool read(const standin::Ref& bitmap, const Image& like, Image& out, std::string& error);
  // A mask's values as an 8-bit grey image.
  bool readMask(const standin::Ref& mask, Image& out, std::string& error);

  // Whether the class or one of its superclasses registers `declaration`.
  static bool declares(standin::Host& host, std::string_view className,
                       std::string_view declaration);

  // MPImageFilterRaw's members.
  int32_t status(const standin::Ref& effect);
  void setThreads(const standin::Ref& effect, intptr_t count);
  void cancel(const standin::Ref& effect);

 private:
  bool formatValue(const std::string& name, intptr_t& value, std::string& error);
  standin::Ref construct(intptr_t format, int32_t width, int32_t height, int32_t rowBytes,
                         std::string& error);
  bool pixels(const standin::Ref& bitmap, std::vector<uint8_t>& bytes);

  standin::Host& host_;
};

}  // namespace ks::tools
