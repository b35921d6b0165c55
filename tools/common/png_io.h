// PNG in and out for the tools: 8- and 16-bit grey, grey+alpha, RGB and RGBA,
// kept in PNG channel order with 16-bit samples as native uint16.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Both return false and say why in `error`. Palette and low-depth images are
// expanded to 8 bits on reading; a palette's transparency becomes alpha.
bool readPng(const std::filesystem::path& path, Image& image, std::string& error);
bool writePng(const std::filesystem::path& path, const Image& image, std::string& error);

}  // namespace ks::tools
