// PNG in and out for the tools: 8- and 16-bit grey, grey+alpha, RGB and RGBA,
// kept in PNG channel order with 16-bit samples as native uint16.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ks::tools {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int depth = 8;     // bits per sample: 8 or 16
  std::vector<uint8_t> pixels;  // rows packed, width * bytesPerPixel() bytes each

  int bytesPerSample() const noexcept { return depth / 8; }
  int bytesPerPixel() const noexcept { return channels * bytesPerSample(); }
  size_t rowBytes() const noexcept { return size_t(width) * size_t(bytesPerPixel()); }

  // Sample c of pixel (x, y), widened to 32 bits.
  uint32_t sample(int32_t x, int32_t y, int c) const noexcept;
  void setSample(int32_t x, int32_t y, int c, uint32_t v) noexcept;
  void allocate() { pixels.assign(rowBytes() * size_t(height), 0); }
};

// Called with the image's size and form (no pixels yet) before any pixel
// memory is spent; false, with the reason in `error`, refuses the image.
using PngHeaderCheck = std::function<bool(const Image& header, std::string& error)>;

// Where readPngRows puts what it decodes, one row of `header.rowBytes()`
// bytes at a time (PNG channel order, 16-bit samples as native uint16).
class PngRowSink {
 public:
  virtual ~PngRowSink() = default;
  // The image's size and form, before any pixel memory is spent; false,
  // with the reason in `error`, refuses it.
  virtual bool begin(const Image& header, std::string& error) = 0;
  // An interlaced image's passes each add pixels to a row: before every
  // pass after the first, `load` gives back row y as `store` took it.
  virtual void load(int32_t y, uint8_t* row) = 0;
  // False when the row cannot be kept (out of memory).
  virtual bool store(int32_t y, const uint8_t* row) = 0;
};

// All return false and say why in `error`. Palette and low-depth images are
// expanded to 8 bits on reading; a palette's transparency becomes alpha.
// Only regular files are read (a FIFO would wait, a device never end) and
// written (a new file, or a regular one emptied), and pixel memory grows as
// rows are decoded, so a short file that declares a huge image costs little.
bool readPngRows(const std::filesystem::path& path, PngRowSink& sink, std::string& error);
bool readPng(const std::filesystem::path& path, Image& image, std::string& error,
             const PngHeaderCheck& check = {});
// `form` gives the size and form (its pixels are not used); `row` fills row
// y, in the order of the rows, into a buffer of form.rowBytes() bytes.
bool writePngRows(const std::filesystem::path& path, const Image& form,
                  const std::function<void(int32_t y, uint8_t* row)>& row, std::string& error);
bool writePng(const std::filesystem::path& path, const Image& image, std::string& error);

}  // namespace ks::tools
