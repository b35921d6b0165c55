/*
 * Moves pixels between PNG rows and the plugin's bitmap objects, which it reaches through the host
 * by member name or declaration. On the way in, begin creates a bitmap over a zeroed block, rowMap
 * asks that bitmap where its channels lie, and rows are spread into the block, either as a file is
 * decoded (BitmapSink) or from an Image (make). On the way out, copy fetches the pixels with
 * CopyPixels, and a RowMap gathers them back into PNG order. Masks travel as one-channel bitmaps
 * wrapped in a RawBitmapMask.
 */
#include "bitmaps.h"

#include <cstring>

#include "ks/plugin_abi.h"

namespace ks::tools {

using standin::Ref;

namespace {

constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
// loadMask and makeMask both pass false and 0 here: the values are not inverted, and channel 0 is
// the only one their grey bitmaps have.
constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";
constexpr const char* kCopyPixels = "CopyPixels(block as MemoryBlock) as Integer";

// Padding bytes get a pattern of their own, so an effect that took them for
// pixels would show in the tests.
constexpr uint8_t kPadding = 0x5A;

// A MemoryBlock object begins with its view, as Xojo code reads its bytes.
const KSMemoryBlockView& viewOf(const Ref& block) {
  // The object's own address is used as the view's, so the block must not be nil; copy tests
  // scratch before it comes here.
  return *reinterpret_cast<const KSMemoryBlockView*>(block.get());
}

// The result is 64-bit so that fits can compare it with the limit before begin narrows it. An
// 8-bit RGB image 100 pixels wide with a pad of 4 takes 304 bytes a row as Natural, but 404 as
// BGRA or ARGB, which have four slots whatever the PNG has.
int64_t bitmapRowBytes(const Image& image, Layout layout, int32_t pad) {
  const int slots = layout == Layout::Natural ? image.channels : 4;
  return int64_t(image.width) * slots * image.bytesPerSample() + pad;
}

template <class T>
void spread(const RowMap& m, const uint8_t* png, uint8_t* row) noexcept {
  // The PNG side advances by its own channels, the bitmap side by bytesPerPixel, and the two may
  // differ. Samples are moved with memcpy because an odd pad can put 16-bit samples at odd
  // addresses.
  const size_t step = size_t(m.channels) * sizeof(T);
  // All bits set is full opacity at either depth: 255 or 65535. The cast is needed because ~ works
  // on a promoted int.
  const T opaque = T(~T(0));
  for (int32_t x = 0; x < m.width; ++x, png += step, row += m.bytesPerPixel) {
    for (int c = 0; c < m.channels; ++c)
      std::memcpy(row + m.slot[c], png + c * sizeof(T), sizeof(T));
    if (m.opaque) std::memcpy(row + m.alphaSlot, &opaque, sizeof(T));
  }
}

template <class T>
void gather(const RowMap& m, const uint8_t* row, uint8_t* png) noexcept {
  // The inverse of spread. Slots without a PNG channel are not read, so the alpha of a BGRA bitmap
  // is dropped when three channels are asked for.
  const size_t step = size_t(m.channels) * sizeof(T);
  for (int32_t x = 0; x < m.width; ++x, png += step, row += m.bytesPerPixel)
    for (int c = 0; c < m.channels; ++c)
      std::memcpy(png + c * sizeof(T), row + m.slot[c], sizeof(T));
}

}  // namespace

void RowMap::toBitmap(const uint8_t* png, uint8_t* bitmapRow) const noexcept {
  // spread writes only the slots it knows, so the other bytes are cleared first. Padding is not
  // touched here; BitmapSink::store and make fill it.
  std::memset(bitmapRow, 0, size_t(width) * bytesPerPixel);
  if (depth == 16) spread<uint16_t>(*this, png, bitmapRow);
  else spread<uint8_t>(*this, png, bitmapRow);
}

void RowMap::toPng(const uint8_t* bitmapRow, uint8_t* png) const noexcept {
  if (depth == 16) gather<uint16_t>(*this, bitmapRow, png);
  else gather<uint8_t>(*this, bitmapRow, png);
}

// Outside Natural the channel count plays no part: a 16-bit RGB image stored as BGRA is named
// BGRA16. A depth other than 16 is named as 8.
std::string Bitmaps::formatName(int channels, int depth, Layout layout) {
  std::string base;
  if (layout == Layout::BGRA) base = "BGRA";
  else if (layout == Layout::ARGB) base = "ARGB";
  else base = channels == 1 ? "GREY" : channels == 2 ? "GREYALPHA" : channels == 3 ? "RGB" : "RGBA";
  return base + (depth == 16 ? "16" : "8");
}

bool Bitmaps::formatValue(const std::string& name, intptr_t& value, std::string& error) {
  // The enumeration as the base plugin registers it, as Xojo code names it.
  if (auto v = host_.enumValue("RawBitmap.RawBitmapFormat", name)) {
    value = intptr_t(*v);
    return true;
  }
  error = "the base plugin has no RawBitmap.RawBitmapFormat." + name;
  return false;
}

bool Bitmaps::fits(const Image& header, Layout layout, int32_t pad, std::string& error) {
  const int64_t rowBytes = bitmapRowBytes(header, layout, pad);
  const int64_t total = rowBytes * int64_t(header.height);
  // An empty width or height is refused along with sizes over the limit. A 16-bit RGBA image of
  // 20000 x 20000 needs 160000 bytes a row and 3200000000 in all, so it does not fit.
  if (header.width > 0 && header.height > 0 && rowBytes <= INT32_MAX && total <= INT32_MAX)
    return true;
  error = std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels as " +
          formatName(header.channels, header.depth, layout) + " need " + std::to_string(total) +
          " bytes; a RawBitmap holds at most " + std::to_string(INT32_MAX);
  return false;
}

// The format and the size are settled before any memory is asked for. The block is handed back
// separately because the callers write their rows into it directly. It may be set even when the
// result is nil, which is why load clears its Loaded on failure.
Ref Bitmaps::begin(const Image& form, Layout layout, int32_t pad, Ref& block, std::string& error) {
  intptr_t format = 0;
  if (!formatValue(formatName(form.channels, form.depth, layout), format, error)) return {};
  if (!fits(form, layout, pad, error)) return {};
  const int64_t rowBytes = bitmapRowBytes(form, layout, pad);
  const int64_t total = rowBytes * form.height;
  // The block's pages stay the system's until rows are written into them.
  block = host_.zeroedMemoryBlock(size_t(total));
  if (!block) {
    error = "out of memory for " + std::to_string(total) + " bytes of pixels";
    return {};
  }
  Ref bitmap = host_.create("RawBitmap");
  if (!bitmap) {
    error = "cannot create a RawBitmap";
    return {};
  }
  host_.call(bitmap, kBitmapConstructor, block, intptr_t(form.width), intptr_t(form.height),
             intptr_t(rowBytes), format);
  // The constructor's call gives no result here, so a refusal shows only in this property.
  if (!host_.get<bool>(bitmap, "IsValid")) {
    error = "the base plugin refused a " + std::to_string(form.width) + " x " +
            std::to_string(form.height) + " bitmap of format " + std::to_string(format);
    return {};
  }
  return bitmap;
}

// Offsets, width and pixel size are asked of the bitmap itself, so the same code serves any
// layout, including that of a bitmap an effect returned. channels must be 1 to 4, as it picks a
// row of the table below.
RowMap Bitmaps::rowMap(const Ref& bitmap, int channels, int depth) {
  RowMap m;
  m.channels = channels;
  m.depth = depth;
  m.width = int32_t(host_.get<intptr_t>(bitmap, "Width"));
  m.bytesPerPixel = size_t(host_.get<intptr_t>(bitmap, "BytesPerPixel"));
  const auto red = size_t(host_.get<intptr_t>(bitmap, "RedOffset"));
  const auto green = size_t(host_.get<intptr_t>(bitmap, "GreenOffset"));
  const auto blue = size_t(host_.get<intptr_t>(bitmap, "BlueOffset"));
  const auto alpha = size_t(host_.get<intptr_t>(bitmap, "AlphaOffset"));
  // PNG channels: grey, grey+alpha, RGB or RGBA; red is a grey image's channel.
  const size_t slots[4][4] = {{red}, {red, alpha}, {red, green, blue}, {red, green, blue, alpha}};
  // Short rows of the table end in zeros; copying them is harmless because spread and gather stop
  // at channels.
  std::memcpy(m.slot, slots[channels - 1], sizeof m.slot);
  // Only an RGB image in a format with alpha needs the fill: an RGBA image brings its own alpha,
  // and a format without alpha has no slot to write.
  m.opaque = channels == 3 && host_.get<bool>(bitmap, "HasAlpha");
  m.alphaSlot = alpha;
  return m;
}

// Decoded rows straight into a bitmap's block; a mask's bitmap keeps only
// the first channel of each pixel.
class Bitmaps::BitmapSink : public PngRowSink {
 public:
  // check and out are kept as references, so both must outlive the sink; load and loadMask use it
  // only within their own call.
  BitmapSink(Bitmaps& bitmaps, Layout layout, int32_t pad, const PngHeaderCheck& check,
             bool firstChannel, Loaded& out)
      : b_(bitmaps), layout_(layout), pad_(pad), check_(check), first_(firstChannel), out_(out) {}

  bool begin(const Image& header, std::string& error) override {
    // The caller's check runs first, so a refused image costs neither a block nor a bitmap.
    if (check_ && !check_(header, error)) return false;
    out_.form = header;
    // The two forms differ for a mask: out_.form keeps the PNG's channels, which give the stride
    // of the decoded rows, while the bitmap is made with one channel.
    Image form = header;
    if (first_) form.channels = 1;
    out_.bitmap = b_.begin(form, layout_, pad_, out_.block, error);
    if (!out_.bitmap) return false;
    map_ = b_.rowMap(out_.bitmap, form.channels, form.depth);
    rowBytes_ = size_t(b_.host_.get<intptr_t>(out_.bitmap, "RowBytes"));
    // The pointer leads into the block's own memory, so it is good only while out_.block keeps the
    // block.
    data_ = static_cast<uint8_t*>(viewOf(out_.block).data);
    if (first_) {
      // The allocation may throw; it is turned into the sink's way of failing, false with a
      // reason, so no exception passes through the reader.
      try {
        grey_.assign(size_t(header.width) * size_t(header.bytesPerSample()), 0);
      } catch (...) {
        error = "out of memory";
        return false;
      }
    }
    return true;
  }

  void load(int32_t y, uint8_t* row) override {
    if (!first_) {
      map_.toPng(rowAt(y), row);
      return;
    }
    // Only the first channel is kept, and only it is read from the row.
    map_.toPng(rowAt(y), grey_.data());
    // The grey row is packed by sample, the decoded row by pixel. For a 16-bit RGBA file these are
    // 2 and 8 bytes, so pixel 3 goes from offset 6 to offset 24.
    const size_t sample = sampleBytes(), pixel = pixelBytes();
    for (int32_t x = 0; x < out_.form.width; ++x)
      std::memcpy(row + size_t(x) * pixel, grey_.data() + size_t(x) * sample, sample);
  }

  bool store(int32_t y, const uint8_t* row) override {
    uint8_t* at = rowAt(y);
    if (first_) {
      const size_t sample = sampleBytes(), pixel = pixelBytes();
      for (int32_t x = 0; x < out_.form.width; ++x)
        std::memcpy(grey_.data() + size_t(x) * sample, row + size_t(x) * pixel, sample);
      // From here on a mask's row is handled like that of any one-channel image.
      row = grey_.data();
    }
    map_.toBitmap(row, at);
    const size_t pixels = size_t(map_.width) * map_.bytesPerPixel;
    // The pattern fills what lies between the last pixel and the next row; with no padding the
    // length is zero. Rows of an interlaced image may be stored more than once, and each time it
    // is written again.
    std::memset(at + pixels, kPadding, rowBytes_ - pixels);
    // The whole block was obtained in begin, so no row needs memory of its own here.
    return true;
  }

 private:
  uint8_t* rowAt(int32_t y) const { return data_ + size_t(y) * rowBytes_; }
  size_t sampleBytes() const { return size_t(out_.form.bytesPerSample()); }
  size_t pixelBytes() const { return size_t(out_.form.bytesPerPixel()); }

  Bitmaps& b_;
  Layout layout_;
  int32_t pad_;
  const PngHeaderCheck& check_;
  bool first_;
  Loaded& out_;
  RowMap map_;
  size_t rowBytes_ = 0;
  uint8_t* data_ = nullptr;
  std::vector<uint8_t> grey_;  // a mask's row of first-channel samples
};

bool Bitmaps::load(const std::filesystem::path& path, Layout layout, int32_t pad,
                   const PngHeaderCheck& check, Loaded& out, std::string& error) {
  BitmapSink sink(*this, layout, pad, check, false, out);
  if (readPngRows(path, sink, error)) return true;
  // Decoding may fail after some rows are in, or after begin has set the form. Clearing everything
  // drops the references and keeps a half-filled bitmap from the caller.
  out = {};
  return false;
}

Ref Bitmaps::loadMask(const std::filesystem::path& path, int32_t pad, const PngHeaderCheck& check,
                      std::string& error) {
  Loaded grey;
  // The true asks the sink for the first channel alone, so a colour file gives a mask from its
  // red.
  BitmapSink sink(*this, Layout::Natural, pad, check, true, grey);
  if (!readPngRows(path, sink, error)) return {};
  Ref mask = host_.create("RawBitmapMask");
  if (!mask) {
    error = "cannot create a RawBitmapMask";
    return {};
  }
  host_.call(mask, kMaskConstructor, grey.bitmap, false, uint8_t(0));
  return mask;
}

// image.pixels must hold rowBytes() * height bytes, as rows are read from it by that stride. The
// local reference to the block ends with the call, and only the bitmap is returned.
Ref Bitmaps::make(const Image& image, Layout layout, int32_t pad, std::string& error) {
  Ref block;
  Ref bitmap = begin(image, layout, pad, block, error);
  if (!bitmap) return {};
  const RowMap map = rowMap(bitmap, image.channels, image.depth);
  const auto rowBytes = size_t(host_.get<intptr_t>(bitmap, "RowBytes"));
  auto* data = static_cast<uint8_t*>(viewOf(block).data);
  const size_t pixels = size_t(map.width) * map.bytesPerPixel;
  for (int32_t y = 0; y < image.height; ++y) {
    // Source and target have separate strides: an 8-bit RGB image 10 pixels wide, stored as BGRA
    // with a pad of 2, is read 30 bytes apart and written 42 apart.
    uint8_t* row = data + size_t(y) * rowBytes;
    map.toBitmap(image.pixels.data() + size_t(y) * image.rowBytes(), row);
    std::memset(row + pixels, kPadding, rowBytes - pixels);
  }
  return bitmap;
}

Ref Bitmaps::makeMask(const Image& image, int32_t pad, std::string& error) {
  Image grey;
  grey.width = image.width;
  grey.height = image.height;
  grey.channels = 1;
  grey.depth = image.depth;
  grey.allocate();
  // The first channel is copied at its own depth, so a 16-bit image gives a 16-bit mask bitmap.
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x) grey.setSample(x, y, 0, image.sample(x, y, 0));
  Ref bitmap = make(grey, Layout::Natural, pad, error);
  if (!bitmap) return {};
  Ref mask = host_.create("RawBitmapMask");
  if (!mask) {
    error = "cannot create a RawBitmapMask";
    return {};
  }
  host_.call(mask, kMaskConstructor, bitmap, false, uint8_t(0));
  return mask;
}

Ref Bitmaps::makeColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // A nil result comes without a message, as there is no error parameter.
  Ref color = host_.create("KestrunColors.RGBColor");
  if (!color) return {};
  host_.set(color, "Red8", r);
  host_.set(color, "Green8", g);
  host_.set(color, "Blue8", b);
  host_.set(color, "Alpha8", a);
  // Multiplying by 257 repeats the byte, 0x12 becoming 0x1212, so 0 stays 0 and 255 becomes
  // exactly 65535. Setting both groups gives the same colour at either depth.
  host_.set(color, "Red16", uint16_t(r * 257));
  host_.set(color, "Green16", uint16_t(g * 257));
  host_.set(color, "Blue16", uint16_t(b * 257));
  host_.set(color, "Alpha16", uint16_t(a * 257));
  return color;
}

// A bitmap's pixel rows, copied out through CopyPixels, and how to read them.
struct Bitmaps::Copy {
  // Keeps the memory that data points into, so the rows can be read for as long as this struct
  // holds it.
  Ref block;
  const uint8_t* data = nullptr;
  size_t rowBytes = 0;
  int32_t height = 0;
  RowMap map;
  const uint8_t* row(int32_t y) const { return data + size_t(y) * rowBytes; }
};

bool Bitmaps::copy(const Ref& bitmap, int channels, const Ref& scratch, Copy& out,
                   std::string& error) {
  out.rowBytes = size_t(host_.get<intptr_t>(bitmap, "RowBytes"));
  out.height = int32_t(host_.get<intptr_t>(bitmap, "Height"));
  const intptr_t total = intptr_t(out.rowBytes) * out.height;
  // scratch serves only when it holds the full total; it may be larger, as rows are found by
  // rowBytes. Without it a new block is made, except that a total of zero leaves the reference nil
  // and is reported as a failure below.
  out.block = scratch && viewOf(scratch).size >= total ? scratch
              : total > 0                                ? host_.zeroedMemoryBlock(size_t(total))
                                                         : Ref();
  // CopyPixels must report exactly the bytes expected; any other count is treated as a failure, so
  // partly copied pixels are not used.
  if (!out.block || host_.call<intptr_t>(bitmap, kCopyPixels, out.block) != total) {
    error = "cannot read the effect's pixels";
    return false;
  }
  out.data = static_cast<const uint8_t*>(viewOf(out.block).data);
  // The map holds plain numbers, so the bitmap is no longer needed once this returns; save and
  // saveMask let go of it on that ground.
  out.map = rowMap(bitmap, channels, int(host_.get<intptr_t>(bitmap, "BitsPerChannel")));
  return true;
}

bool Bitmaps::save(Ref bitmap, int channels, const std::filesystem::path& path,
                   const Ref& scratch, std::string& error) {
  Copy c;
  if (!copy(bitmap, channels, scratch, c, error)) return false;
  // The parameter is taken by value, so this drops only the function's own reference. The bitmap's
  // memory can go before encoding only if the caller has not kept another.
  bitmap = {};
  Image form;
  form.width = c.map.width;
  form.height = c.height;
  form.channels = channels;
  form.depth = c.map.depth;
  // Rows are gathered one at a time as the writer asks for them, so no second full image is built.
  // The lambda refers to c, which lives until the write returns.
  return writePngRows(
      path, form, [&](int32_t y, uint8_t* row) { c.map.toPng(c.row(y), row); }, error);
}

bool Bitmaps::saveMask(const Ref& mask, const std::filesystem::path& path, const Ref& scratch,
                       std::string& error) {
  Copy c;
  {
    // The enclosing braces end this reference before the file is written, as the reset does in
    // save. The mask itself stays with the caller.
    Ref bitmap = host_.get<Ref>(mask, "Bitmap");
    if (!bitmap) {
      error = "the mask has no bitmap";
      return false;
    }
    if (!copy(bitmap, 1, scratch, c, error)) return false;
  }
  Image form;
  form.width = c.map.width;
  form.height = c.height;
  form.channels = 1;
  form.depth = 8;
  const bool wide = c.map.depth == 16;
  // Only a 16-bit mask needs this row: its samples are twice as long as the 8-bit output and
  // cannot be gathered straight into it.
  std::vector<uint8_t> samples(wide ? size_t(form.width) * 2 : 0);
  return writePngRows(
      path, form,
      [&](int32_t y, uint8_t* row) {
        if (!wide) {
          c.map.toPng(c.row(y), row);
          return;
        }
        c.map.toPng(c.row(y), samples.data());
        for (int32_t x = 0; x < form.width; ++x) {
          uint16_t v;
          std::memcpy(&v, samples.data() + 2 * size_t(x), 2);
          // The high byte is kept, so 0x80FF becomes 0x80; readMask narrows the same way, and both
          // give the same values for one mask.
          row[x] = uint8_t(v >> 8);
        }
      },
      error);
}

bool Bitmaps::read(const Ref& bitmap, const Image& like, Image& out, std::string& error) {
  int32_t width = int32_t(host_.get<intptr_t>(bitmap, "Width"));
  int32_t height = int32_t(host_.get<intptr_t>(bitmap, "Height"));
  intptr_t depth = host_.get<intptr_t>(bitmap, "BitsPerChannel");
  // Size and depth must agree with the source, but the layout may differ, since the row map
  // accounts for it. The test comes before copy, so a mismatch costs no block, and out is still
  // unchanged when either step fails.
  if (width != like.width || height != like.height || depth != like.depth) {
    error = "the effect's bitmap is " + std::to_string(width) + " x " + std::to_string(height) +
            " at " + std::to_string(depth) + " bits, not like its source";
    return false;
  }
  Copy c;
  if (!copy(bitmap, like.channels, {}, c, error)) return false;
  out = Image{};
  out.width = width;
  out.height = height;
  out.channels = like.channels;
  out.depth = like.depth;
  out.allocate();
  for (int32_t y = 0; y < height; ++y)
    c.map.toPng(c.row(y), out.pixels.data() + size_t(y) * out.rowBytes());
  return true;
}

bool Bitmaps::readMask(const Ref& mask, Image& out, std::string& error) {
  Ref bitmap = host_.get<Ref>(mask, "Bitmap");
  if (!bitmap) {
    error = "the mask has no bitmap";
    return false;
  }
  // Size and depth are taken from the mask's own bitmap, so the comparison in read holds; the part
  // that matters is channels = 1, which selects the red slot.
  Image like;
  like.width = int32_t(host_.get<intptr_t>(bitmap, "Width"));
  like.height = int32_t(host_.get<intptr_t>(bitmap, "Height"));
  like.channels = 1;
  like.depth = int(host_.get<intptr_t>(bitmap, "BitsPerChannel"));
  if (!read(bitmap, like, out, error)) return false;
  if (out.depth == 16) {
    Image narrow = out;
    // The depth has to change before allocate, which sizes the rows from it; the copied 16-bit
    // pixels are replaced by zeros and then filled from out.
    narrow.depth = 8;
    narrow.allocate();
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) narrow.setSample(x, y, 0, out.sample(x, y, 0) >> 8);
    out = std::move(narrow);
  }
  return true;
}

bool Bitmaps::declares(standin::Host& host, std::string_view className,
                       std::string_view declaration) {
  // The walk goes from the class up through super until a match. The text must be equal character
  // for character, parameter names and spaces included. A null from findClass ends the loop at
  // once and gives false.
  for (const standin::RegisteredClass* c = host.findClass(className); c; c = c->super)
    for (const standin::RegisteredMember& m : c->methods)
      if (m.decl.text == declaration) return true;
  return false;
}

int32_t Bitmaps::status(const Ref& effect) {
  return int32_t(host_.get<intptr_t>(effect, "Status"));
}

void Bitmaps::setThreads(const Ref& effect, intptr_t count) {
  // The count is passed on as given; no range is applied here.
  host_.call(effect, "SetThreadCount(count as Integer)", count);
}

void Bitmaps::cancel(const Ref& effect) { host_.call(effect, "CancelAsync()"); }

}  // namespace ks::tools
