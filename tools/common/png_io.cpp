#include "png_io.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files.h"

namespace ks::tools {

uint32_t Image::sample(int32_t x, int32_t y, int c) const noexcept {
  size_t at = size_t(y) * rowBytes() + size_t(x) * size_t(bytesPerPixel()) +
              size_t(c) * size_t(bytesPerSample());
  if (depth == 8) return pixels[at];
  uint16_t v;
  std::memcpy(&v, &pixels[at], sizeof v);
  return v;
}

void Image::setSample(int32_t x, int32_t y, int c, uint32_t v) noexcept {
  size_t at = size_t(y) * rowBytes() + size_t(x) * size_t(bytesPerPixel()) +
              size_t(c) * size_t(bytesPerSample());
  if (depth == 8) {
    pixels[at] = uint8_t(v);
    return;
  }
  uint16_t w = uint16_t(v);
  std::memcpy(&pixels[at], &w, sizeof w);
}

namespace {

struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// libpng reports errors by longjmp; the message is kept for the caller.
void onError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = message;
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

bool littleEndianHost() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// Everything libpng touches between setjmp and longjmp lives outside the
// function that calls setjmp, so no local is clobbered.
struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Pixel memory for rows [0, rows), zero-filled; grown geometrically up to
// the whole image, so the cost follows the rows that arrive.
bool growTo(Image& image, size_t rows) noexcept {
  const size_t want = rows * image.rowBytes();
  if (image.pixels.size() >= want) return true;
  try {
    const size_t whole = image.rowBytes() * size_t(image.height);
    if (image.pixels.capacity() < want)
      image.pixels.reserve(std::min(whole, std::max(want, 2 * image.pixels.capacity())));
    image.pixels.resize(want, 0);
    return true;
  } catch (...) {
    return false;
  }
}

bool readInto(ReadState& s, FILE* f, Image& image, const PngHeaderCheck& check,
              std::string& refusal) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, f);
  // Large but sane: a 16-bit RGBA image this size is 4 GiB.
  png_set_user_limits(s.png, 32768, 32768);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (bitDepth == 16 && littleEndianHost()) png_set_swap(s.png);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  image.width = int32_t(w);
  image.height = int32_t(h);
  image.channels = png_get_channels(s.png, s.info);
  image.depth = png_get_bit_depth(s.png, s.info);
  if (image.depth != 8 && image.depth != 16) png_error(s.png, "unsupported bit depth");
  if (image.channels < 1 || image.channels > 4) png_error(s.png, "unsupported channel count");
  if (png_get_rowbytes(s.png, s.info) != image.rowBytes()) png_error(s.png, "unexpected row size");
  if (check && !check(image, refusal)) return false;
  // Row by row: an interlaced image's first pass reaches row y only after
  // decoding the rows of that pass above it, so memory still follows data.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      if (!growTo(image, size_t(y) + 1)) png_error(s.png, "out of memory");
      png_read_row(s.png, image.pixels.data() + size_t(y) * image.rowBytes(), nullptr);
    }
  png_read_end(s.png, nullptr);
  return true;
}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
};

bool writeFrom(WriteState& s, FILE* f, const Image& image) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, f);
  static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(s.png, s.info, png_uint_32(image.width), png_uint_32(image.height), image.depth,
               types[image.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  if (image.depth == 16 && littleEndianHost()) png_set_swap(s.png);
  s.rows.resize(size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    s.rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * image.rowBytes());
  png_write_image(s.png, s.rows.data());
  png_write_end(s.png, nullptr);
  return true;
}

}  // namespace

bool readPng(const std::filesystem::path& path, Image& image, std::string& error,
             const PngHeaderCheck& check) {
  File file;
  file.f = openRegularFile(path, error);
  if (!file.f) return false;
  uint8_t signature[8];
  if (std::fread(signature, 1, 8, file.f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = path.string() + " is not a PNG file";
    return false;
  }
  std::string message;
  ReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  png_set_sig_bytes(s.png, 8);
  std::string refusal;
  image = Image{};  // memory comes only with the rows that arrive
  bool ok = readInto(s, file.f, image, check, refusal);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  if (!ok) {
    error = path.string() + ": " +
            (!refusal.empty() ? refusal : message.empty() ? "cannot read PNG" : message);
    image = Image{};
  }
  return ok;
}

bool writePng(const std::filesystem::path& path, const Image& image, std::string& error) {
  if (image.channels < 1 || image.channels > 4 || (image.depth != 8 && image.depth != 16) ||
      image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < image.rowBytes() * size_t(image.height)) {
    error = "cannot write " + path.string() + ": invalid image";
    return false;
  }
  File file;
  file.f = std::fopen(path.c_str(), "wb");
  if (!file.f) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string message;
  WriteState s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    png_destroy_write_struct(&s.png, nullptr);
    error = "out of memory";
    return false;
  }
  bool ok = writeFrom(s, file.f, image);
  png_destroy_write_struct(&s.png, &s.info);
  int closed = std::fclose(file.f);
  file.f = nullptr;
  if (ok && closed != 0) {
    ok = false;
    message = std::strerror(errno);
  }
  if (!ok) error = "cannot write " + path.string() + ": " + (message.empty() ? "error" : message);
  return ok;
}

}  // namespace ks::tools
