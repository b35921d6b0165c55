// PNG images in and out of the base plugin's RawBitmap, RawBitmapMask and
// KestrunColors.RGBColor, through their registered members only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ks/standin/host.h"
#include "png_io.h"

namespace ks::tools {

// How a colour PNG is stored in the bitmap: in its own channel order, or as
// BGRA or ARGB (an RGB image then gets an opaque alpha channel).
enum class Layout { Natural, BGRA, ARGB };

// Where each PNG channel of a pixel lies in a bitmap's pixel, and a row
// turned from one form into the other.
struct RowMap {
  int channels = 0;  // PNG side: 1 to 4
  int depth = 8;     // bits per sample, both sides
  int32_t width = 0;
  size_t bytesPerPixel = 0;  // bitmap side
  size_t slot[4] = {};       // byte offset of PNG channel c in a bitmap pixel
  bool opaque = false;       // an RGB image stored with alpha: alpha is made opaque
  size_t alphaSlot = 0;

  // The pixels of a bitmap row from a PNG row (bytes no channel uses are 0).
  void toBitmap(const uint8_t* png, uint8_t* bitmapRow) const noexcept;
  void toPng(const uint8_t* bitmapRow, uint8_t* png) const noexcept;
};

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

  // A RawBitmap read straight from a PNG file: the bitmap is made over a
  // MemoryBlock into which each row goes as it is decoded, so the image is
  // held once, and memory follows the rows that arrive. `check` sees the
  // header first; `form` is the PNG's size and form, without pixels.
  struct Loaded {
    standin::Ref bitmap, block;
    Image form;
  };
  bool load(const std::filesystem::path& path, Layout layout, int32_t pad,
            const PngHeaderCheck& check, Loaded& out, std::string& error);
  // A RawBitmapMask over a grey bitmap of a PNG file's first channel, read
  // the same way.
  standin::Ref loadMask(const std::filesystem::path& path, int32_t pad,
                        const PngHeaderCheck& check, std::string& error);

  // A RawBitmap holding `image`, rows `pad` bytes longer than the pixels
  // need. Nil, with the reason in `error`, when the plugin refuses it.
  standin::Ref make(const Image& image, Layout layout, int32_t pad, std::string& error);
  // A RawBitmapMask over a grey bitmap of the image's first channel.
  standin::Ref makeMask(const Image& image, int32_t pad, std::string& error);
  // A KestrunColors.RGBColor; the 16-bit members are the 8-bit ones x 257.
  standin::Ref makeColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  // A bitmap's pixels written to a PNG file with `channels` (PNG order) at
  // the bitmap's depth, whatever layout the bitmap has; a mask's values as
  // an 8-bit grey one. The pixels are copied into `scratch` when it is large
  // enough (the source's block, no longer needed), and the bitmap is let go
  // before the file is written, so one copy is held while it is encoded.
  bool save(standin::Ref bitmap, int channels, const std::filesystem::path& path,
            const standin::Ref& scratch, std::string& error);
  bool saveMask(const standin::Ref& mask, const std::filesystem::path& path,
                const standin::Ref& scratch, std::string& error);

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
  class BitmapSink;
  struct Copy;

  bool formatValue(const std::string& name, intptr_t& value, std::string& error);
  // A bitmap over a new zero-filled block, ready for rows; nil with the reason.
  standin::Ref begin(const Image& form, Layout layout, int32_t pad, standin::Ref& block,
                     std::string& error);
  RowMap rowMap(const standin::Ref& bitmap, int channels, int depth);
  // The bitmap's pixel rows in `scratch` or in a new block.
  bool copy(const standin::Ref& bitmap, int channels, const standin::Ref& scratch, Copy& out,
            std::string& error);

  standin::Host& host_;
};

}  // namespace ks::tools
