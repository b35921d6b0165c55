#include "bitmaps.h"

#include <cstring>

#include "ks/plugin_abi.h"

namespace ks::tools {

using standin::Ref;

namespace {

constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";
constexpr const char* kSetPixels = "SetPixels(block as MemoryBlock) as Integer";
constexpr const char* kCopyPixels = "CopyPixels(block as MemoryBlock) as Integer";

struct Offsets {
  intptr_t red, green, blue, alpha;
};

// Byte offsets of the PNG channels (grey, grey+alpha, RGB, RGBA) in a pixel.
int pngChannelOffsets(int channels, const Offsets& o, intptr_t out[4]) {
  switch (channels) {
    case 1: out[0] = o.red; return 1;
    case 2: out[0] = o.red; out[1] = o.alpha; return 2;
    case 3: out[0] = o.red; out[1] = o.green; out[2] = o.blue; return 3;
    default: out[0] = o.red; out[1] = o.green; out[2] = o.blue; out[3] = o.alpha; return 4;
  }
}

uint32_t load(const uint8_t* p, int depth) {
  if (depth == 8) return *p;
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store(uint8_t* p, int depth, uint32_t v) {
  if (depth == 8) {
    *p = uint8_t(v);
    return;
  }
  auto w = uint16_t(v);
  std::memcpy(p, &w, sizeof w);
}

}  // namespace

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

Ref Bitmaps::construct(intptr_t format, int32_t width, int32_t height, int32_t rowBytes,
                       std::string& error) {
  Ref bitmap = host_.create("RawBitmap");
  if (!bitmap) {
    error = "cannot create a RawBitmap";
    return {};
  }
  host_.call(bitmap, kBitmapConstructor, nullptr, intptr_t(width), intptr_t(height),
             intptr_t(rowBytes), format);
  if (!host_.get<bool>(bitmap, "IsValid")) {
    error = "the base plugin refused a " + std::to_string(width) + " x " + std::to_string(height) +
            " bitmap of format " + std::to_string(format);
    return {};
  }
  return bitmap;
}

namespace {

int64_t bitmapRowBytes(const Image& image, Layout layout, int32_t pad) {
  const int slots = layout == Layout::Natural ? image.channels : 4;
  return int64_t(image.width) * slots * image.bytesPerSample() + pad;
}

}  // namespace

bool Bitmaps::fits(const Image& header, Layout layout, int32_t pad, std::string& error) {
  const int64_t rowBytes = bitmapRowBytes(header, layout, pad);
  const int64_t total = rowBytes * int64_t(header.height);
  if (header.width > 0 && header.height > 0 && rowBytes <= INT32_MAX && total <= INT32_MAX)
    return true;
  error = std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels as " +
          formatName(header.channels, header.depth, layout) + " need " + std::to_string(total) +
          " bytes; a RawBitmap holds at most " + std::to_string(INT32_MAX);
  return false;
}

Ref Bitmaps::make(const Image& image, Layout layout, int32_t pad, std::string& error) {
  intptr_t format = 0;
  if (!formatValue(formatName(image.channels, image.depth, layout), format, error)) return {};
  if (!fits(image, layout, pad, error)) return {};
  const int64_t rowBytes = bitmapRowBytes(image, layout, pad);
  Ref bitmap = construct(format, image.width, image.height, int32_t(rowBytes), error);
  if (!bitmap) return {};
  Offsets o{host_.get<intptr_t>(bitmap, "RedOffset"), host_.get<intptr_t>(bitmap, "GreenOffset"),
            host_.get<intptr_t>(bitmap, "BlueOffset"), host_.get<intptr_t>(bitmap, "AlphaOffset")};
  intptr_t bytesPerPixel = host_.get<intptr_t>(bitmap, "BytesPerPixel");
  bool alpha = host_.get<bool>(bitmap, "HasAlpha");
  intptr_t at[4];
  int n = pngChannelOffsets(image.channels, o, at);
  const uint32_t opaque = image.depth == 16 ? 65535 : 255;

  // Padding bytes get a pattern of their own, so an effect that took them
  // for pixels would show in the tests.
  std::vector<uint8_t> bytes(size_t(rowBytes) * size_t(image.height), 0x5A);
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = bytes.data() + size_t(y) * size_t(rowBytes);
    for (int32_t x = 0; x < image.width; ++x) {
      uint8_t* px = row + size_t(x) * size_t(bytesPerPixel);
      std::memset(px, 0, size_t(bytesPerPixel));
      for (int c = 0; c < n; ++c) store(px + at[c], image.depth, image.sample(x, y, c));
      // An RGB image stored with alpha is opaque.
      if (alpha && image.channels == 3) store(px + o.alpha, image.depth, opaque);
    }
  }
  Ref block = host_.memoryBlock(bytes);
  intptr_t copied = host_.call<intptr_t>(bitmap, kSetPixels, block);
  if (copied != intptr_t(bytes.size())) {
    error = "the base plugin took " + std::to_string(copied) + " of " +
            std::to_string(bytes.size()) + " pixel bytes";
    return {};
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
  Ref color = host_.create("KestrunColors.RGBColor");
  if (!color) return {};
  host_.set(color, "Red8", r);
  host_.set(color, "Green8", g);
  host_.set(color, "Blue8", b);
  host_.set(color, "Alpha8", a);
  host_.set(color, "Red16", uint16_t(r * 257));
  host_.set(color, "Green16", uint16_t(g * 257));
  host_.set(color, "Blue16", uint16_t(b * 257));
  host_.set(color, "Alpha16", uint16_t(a * 257));
  return color;
}

bool Bitmaps::pixels(const Ref& bitmap, std::vector<uint8_t>& bytes) {
  intptr_t total = host_.get<intptr_t>(bitmap, "RowBytes") * host_.get<intptr_t>(bitmap, "Height");
  if (total <= 0) return false;
  Ref block = host_.memoryBlock(std::vector<uint8_t>(size_t(total), 0));
  intptr_t copied = host_.call<intptr_t>(bitmap, kCopyPixels, block);
  if (copied != total) return false;
  // A MemoryBlock object begins with its view, as Xojo code reads its bytes.
  const auto* view = reinterpret_cast<const KSMemoryBlockView*>(block.get());
  const auto* data = static_cast<const uint8_t*>(view->data);
  bytes.assign(data, data + total);
  return true;
}

bool Bitmaps::read(const Ref& bitmap, const Image& like, Image& out, std::string& error) {
  int32_t width = int32_t(host_.get<intptr_t>(bitmap, "Width"));
  int32_t height = int32_t(host_.get<intptr_t>(bitmap, "Height"));
  intptr_t depth = host_.get<intptr_t>(bitmap, "BitsPerChannel");
  if (width != like.width || height != like.height || depth != like.depth) {
    error = "the effect's bitmap is " + std::to_string(width) + " x " + std::to_string(height) +
            " at " + std::to_string(depth) + " bits, not like its source";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!pixels(bitmap, bytes)) {
    error = "cannot read the effect's pixels";
    return false;
  }
  intptr_t rowBytes = host_.get<intptr_t>(bitmap, "RowBytes");
  intptr_t bytesPerPixel = host_.get<intptr_t>(bitmap, "BytesPerPixel");
  Offsets o{host_.get<intptr_t>(bitmap, "RedOffset"), host_.get<intptr_t>(bitmap, "GreenOffset"),
            host_.get<intptr_t>(bitmap, "BlueOffset"), host_.get<intptr_t>(bitmap, "AlphaOffset")};
  out = Image{};
  out.width = width;
  out.height = height;
  out.channels = like.channels;
  out.depth = like.depth;
  out.allocate();
  intptr_t at[4];
  int n = pngChannelOffsets(out.channels, o, at);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bytes.data() + size_t(y) * size_t(rowBytes);
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < n; ++c)
        out.setSample(x, y, c, load(row + size_t(x) * size_t(bytesPerPixel) + size_t(at[c]), out.depth));
  }
  return true;
}

bool Bitmaps::readMask(const Ref& mask, Image& out, std::string& error) {
  Ref bitmap = host_.get<Ref>(mask, "Bitmap");
  if (!bitmap) {
    error = "the mask has no bitmap";
    return false;
  }
  Image like;
  like.width = int32_t(host_.get<intptr_t>(bitmap, "Width"));
  like.height = int32_t(host_.get<intptr_t>(bitmap, "Height"));
  like.channels = 1;
  like.depth = int(host_.get<intptr_t>(bitmap, "BitsPerChannel"));
  if (!read(bitmap, like, out, error)) return false;
  if (out.depth == 16) {
    Image narrow = out;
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
  for (const standin::RegisteredClass* c = host.findClass(className); c; c = c->super)
    for (const standin::RegisteredMember& m : c->methods)
      if (m.decl.text == declaration) return true;
  return false;
}

int32_t Bitmaps::status(const Ref& effect) {
  return int32_t(host_.get<intptr_t>(effect, "Status"));
}

void Bitmaps::setThreads(const Ref& effect, intptr_t count) {
  host_.call(effect, "SetThreadCount(count as Integer)", count);
}

void Bitmaps::cancel(const Ref& effect) { host_.call(effect, "CancelAsync()"); }

}  // namespace ks::tools
