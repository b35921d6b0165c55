/*
 * Reads and writes PNG files through libpng one row at a time. Reading opens the file, checks its
 * signature, shows the converted header to a sink and then hands it the rows; readPng uses a sink
 * that collects them in an Image. Writing asks a callback for each row, and writePng supplies one
 * that copies from an Image. libpng's errors jump back to the setjmp in readInto or writeFrom, so
 * the libpng structures and the row buffer belong to their callers, which release them and build
 * the error text. In memory, 16-bit samples are in the host's byte order.
 */
#include "png_io.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files.h"
#include "text.h"

namespace ks::tools {

// The caller keeps x, y and c inside the image. With rows of 60 bytes, 6-byte pixels and 2-byte
// samples, y 1, x 2, c 1 is at 60 + 12 + 2 = 74.
uint32_t Image::sample(int32_t x, int32_t y, int c) const noexcept {
  size_t at = size_t(y) * rowBytes() + size_t(x) * size_t(bytesPerPixel()) +
              size_t(c) * size_t(bytesPerSample());
  if (depth == 8) return pixels[at];
  uint16_t v;
  // Copied bytewise because the byte buffer holds no uint16_t objects to point at.
  std::memcpy(&v, &pixels[at], sizeof v);
  return v;
}

// Uses the same offsets as sample. The value is cut to the sample size, not clamped: 300 becomes
// 44 at depth 8.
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

// Closes the stream on every return path. Code that closes it earlier must set f to null, as
// writePngRows does.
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
  // libpng does not allow an error handler to return; this resumes at the setjmp, which then
  // yields 1.
  png_longjmp(png, 1);
}
// Warnings do not stop the work; an empty handler keeps libpng from printing them on standard
// error.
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
  std::vector<uint8_t> row;
};

// False has two sources: a sink that refuses the header fills refusal, while a libpng error,
// including those raised here with png_error, leaves its text in the caller's message.
bool readInto(ReadState& s, FILE* f, PngRowSink& sink, std::string& refusal) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, f);
  // Large but sane: a 16-bit RGBA image this size is 4 GiB.
  png_set_user_limits(s.png, 32768, 32768);
  png_read_info(s.png, s.info);
  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(s.png, s.info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  // These conversions leave only 8-bit or 16-bit samples and no palette: a 4-bit palette image
  // with transparency arrives as 8-bit RGBA, and a 2-bit gray 3 becomes 255. All must be requested
  // before png_read_update_info, so that the header below describes the converted rows.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  // PNG stores 16-bit samples with the high byte first.
  if (bitDepth == 16 && littleEndianHost()) png_set_swap(s.png);
  // Gives 7 for an interlaced image and 1 otherwise.
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  Image header;
  header.width = int32_t(w);
  header.height = int32_t(h);
  header.channels = png_get_channels(s.png, s.info);
  header.depth = png_get_bit_depth(s.png, s.info);
  if (header.depth != 8 && header.depth != 16) png_error(s.png, "unsupported bit depth");
  if (header.channels < 1 || header.channels > 4) png_error(s.png, "unsupported channel count");
  // The row buffer is sized by rowBytes, but libpng writes as many bytes as it computed itself; a
  // difference could overrun the buffer.
  if (png_get_rowbytes(s.png, s.info) != header.rowBytes())
    png_error(s.png, "unexpected row size");
  // The sink can refuse by size or form before any row memory is taken.
  if (!sink.begin(header, refusal)) return false;
  bool rowMade = true;
  try {
    s.row.assign(header.rowBytes(), 0);
  } catch (...) {
    // Only noted here: png_error jumps, and must not jump out of a catch block.
    rowMade = false;
  }
  if (!rowMade) png_error(s.png, "out of memory");
  // One row at a time. An interlaced image's pass reaches row y only after
  // decoding the rows of that pass above it, so memory still follows data.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < h; ++y) {
      // Later passes fill in only their own pixels. The one buffer serves all rows, so what
      // earlier passes stored for row y has to be brought back first.
      if (pass > 0) sink.load(int32_t(y), s.row.data());
      png_read_row(s.png, s.row.data(), nullptr);
      if (!sink.store(int32_t(y), s.row.data())) png_error(s.png, "out of memory");
    }
  // Reads the chunks after the image data up to the end, so damage there also fails the read.
  png_read_end(s.png, nullptr);
  return true;
}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
};

// The caller has checked the form and sized the row buffer. The callback is asked for rows from
// the top down and should fill the whole row, since the buffer still holds the previous one.
bool writeFrom(WriteState& s, FILE* f, const Image& form,
               const std::function<void(int32_t, uint8_t*)>& row) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, f);
  static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  // Channels 1 to 4 index the table from 0, so 3 channels select types[2], RGB.
  png_set_IHDR(s.png, s.info, png_uint_32(form.width), png_uint_32(form.height), form.depth,
               types[form.channels - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  // Requested after png_write_info, where libpng expects the transformations of a writer.
  if (form.depth == 16 && littleEndianHost()) png_set_swap(s.png);
  for (int32_t y = 0; y < form.height; ++y) {
    row(y, s.row.data());
    png_write_row(s.png, s.row.data());
  }
  png_write_end(s.png, nullptr);
  return true;
}

// Rows into an Image whose pixel memory grows geometrically up to the whole
// image, so the cost follows the rows that arrive.
class ImageSink : public PngRowSink {
 public:
  // Both arguments are kept by reference and must outlive the sink.
  ImageSink(Image& image, const PngHeaderCheck& check) : image_(image), check_(check) {}

  bool begin(const Image& header, std::string& error) override {
    // An empty check function accepts every header.
    if (check_ && !check_(header, error)) return false;
    image_ = header;
    return true;
  }
  // Row y must have been stored before; readInto ensures this by loading only from the second pass
  // on.
  void load(int32_t y, uint8_t* row) override {
    std::memcpy(row, image_.pixels.data() + size_t(y) * image_.rowBytes(), image_.rowBytes());
  }
  bool store(int32_t y, const uint8_t* row) override {
    const size_t n = image_.rowBytes(), want = (size_t(y) + 1) * n;
    try {
      if (image_.pixels.size() < want) {
        const size_t whole = n * size_t(image_.height);
        // Capacity doubles but stops at the whole image. With 100-byte rows and 10 rows, reserving
        // exactly, it goes 100, 200, 400, 800 and then 1000, not 1600.
        if (image_.pixels.capacity() < want)
          image_.pixels.reserve(std::min(whole, std::max(want, 2 * image_.pixels.capacity())));
        image_.pixels.resize(want, 0);
      }
    } catch (...) {
      // Running out of memory becomes false, which readInto turns into a libpng error.
      return false;
    }
    std::memcpy(image_.pixels.data() + size_t(y) * n, row, n);
    return true;
  }

 private:
  Image& image_;
  const PngHeaderCheck& check_;
};

std::string shownPath(const std::filesystem::path& path) { return shown(path.string()); }

}  // namespace

bool readPngRows(const std::filesystem::path& path, PngRowSink& sink, std::string& error) {
  File file;
  file.f = openRegularFile(path, error);
  if (!file.f) return false;
  uint8_t signature[8];
  // A file shorter than 8 bytes is refused the same way.
  if (std::fread(signature, 1, 8, file.f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = shownPath(path) + " is not a PNG file";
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
  // The signature has already been consumed from the stream, so libpng must not look for it again.
  png_set_sig_bytes(s.png, 8);
  std::string refusal;
  bool ok = readInto(s, file.f, sink, refusal);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  if (!ok)
    error = shownPath(path) + ": " +
            (!refusal.empty() ? refusal : message.empty() ? "cannot read PNG" : message);
  return ok;
}

bool readPng(const std::filesystem::path& path, Image& image, std::string& error,
             const PngHeaderCheck& check) {
  image = Image{};  // memory comes only with the rows that arrive
  ImageSink sink(image, check);
  const bool ok = readPngRows(path, sink, error);
  // A failed read leaves an empty image, not the rows that came before the error.
  if (!ok) image = Image{};
  return ok;
}

bool writePngRows(const std::filesystem::path& path, const Image& form,
                  const std::function<void(int32_t y, uint8_t* row)>& row, std::string& error) {
  // The form is checked and the row allocated before createRegularFile, which empties an existing
  // file; a failure up to there leaves that file as it was.
  if (form.channels < 1 || form.channels > 4 || (form.depth != 8 && form.depth != 16) ||
      form.width <= 0 || form.height <= 0) {
    error = "cannot write " + shownPath(path) + ": invalid image";
    return false;
  }
  WriteState s;
  try {
    s.row.assign(form.rowBytes(), 0);
  } catch (...) {
    error = "out of memory";
    return false;
  }
  File file;
  file.f = createRegularFile(path, error);
  if (!file.f) return false;
  std::string message;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, onError, onWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    png_destroy_write_struct(&s.png, nullptr);
    error = "out of memory";
    return false;
  }
  bool ok = writeFrom(s, file.f, form, row);
  png_destroy_write_struct(&s.png, &s.info);
  // fclose writes out what is still buffered, so a full disk may show only here. Its result counts
  // only if libpng had no error, whose message is kept.
  int closed = std::fclose(file.f);
  file.f = nullptr;
  if (ok && closed != 0) {
    ok = false;
    message = std::strerror(errno);
  }
  if (!ok) error = "cannot write " + shownPath(path) + ": " + (message.empty() ? "error" : message);
  return ok;
}

bool writePng(const std::filesystem::path& path, const Image& image, std::string& error) {
  // Too few pixel bytes would make the copy below read past the end; extra bytes are ignored.
  if (image.pixels.size() < image.rowBytes() * size_t(image.height)) {
    error = "cannot write " + shownPath(path) + ": invalid image";
    return false;
  }
  return writePngRows(
      path, image,
      [&](int32_t y, uint8_t* row) {
        std::memcpy(row, image.pixels.data() + size_t(y) * image.rowBytes(), image.rowBytes());
      },
      error);
}

}  // namespace ks::tools
