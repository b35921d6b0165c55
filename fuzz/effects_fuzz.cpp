// Fuzz target: the effects inside the stand-in host, beside the raw-bitmap base
// plugin. The input picks an effect, its settings, a small bitmap (size,
// format, row padding, pixels), an optional mask (possibly of another size or
// format) and an apply form, synchronous or asynchronous, maybe cancelled.
// Properties: no memory error or undefined behaviour; a result has the
// source's size; the new-bitmap and in-place forms give the same pixels;
// selective colour's background mask marks exactly the pixels Apply kept; every
// asynchronous call completes at most once; every host object and string is
// given back once the work has ended.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ks/rawbitmap_abi.h"
#include "ks/standin/host.h"

namespace {

using ks::standin::Host;
using ks::standin::Ref;

class Input {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  bool flag() { return (u8() & 1) != 0; }
  void fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = n_ ? u8() : static_cast<uint8_t>(i * 31);
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";

std::atomic<int> g_completions{0};

void onComplete(KSObject, KSObject, KSObject) { g_completions.fetch_add(1); }

struct Setup {
  Setup() {
    host = std::make_unique<Host>();
    for (const char* name : {KS_PLUGIN_PREFIX "KSRawBitmap" KS_PLUGIN_SUFFIX, KS_PLUGIN_PREFIX "KSEffectsRaw" KS_PLUGIN_SUFFIX}) {
      if (!host->load(std::filesystem::path(KS_PLUGIN_DIR) / name)) {
        for (const auto& e : host->errors()) std::fprintf(stderr, "load: %s\n", e.c_str());
        std::abort();
      }
    }
    if (const auto* base = host->findClass("MPImageFilterRaw")) {
      const KSClassDefinition* d = base->definition;
      for (uint32_t i = 0; i < d->methodCount; ++i)
        if (std::string_view(d->methods[i].declaration).starts_with("CancelAsync("))
          cancelDecl = d->methods[i].declaration;
    }
    // Bytes per pixel of every format the base plugin accepts, from a 1 x 1 probe.
    for (intptr_t f = 0; f < 32; ++f) {
      Ref probe = makeBitmap(1, 1, 64, f);
      if (probe) formats.push_back({f, data(probe)->bytesPerPixel});
    }
  }
  Ref makeBitmap(intptr_t w, intptr_t h, intptr_t rowBytes, intptr_t format) {
    Ref b = host->create("RawBitmap");
    host->call(b, kBitmapConstructor, KSObject{}, w, h, rowBytes, format);
    if (!data(b)->isValid) return {};
    return b;
  }
  RawBitmapData* data(const Ref& b) {
    return static_cast<RawBitmapData*>(host->classData(b.get(), "RawBitmap"));
  }
  struct Format {
    intptr_t value;
    int32_t bytesPerPixel;
  };
  std::unique_ptr<Host> host;
  std::string cancelDecl;
  std::vector<Format> formats;
};

enum Effect : uint8_t {
  kMap, kEqualize, kContrast, kGain, kExposure, kReplace, kRank, kSelective, kEffectCount
};
constexpr const char* kClassNames[kEffectCount] = {
    "MapEffectRaw",  "EqualizeEffectRaw",     "ContrastStretchEffectRaw", "GainEffectRaw",
    "ExposureEffectRaw", "ReplaceColorEffectRaw", "RankOrderEffectRaw", "SelectiveColorEffectRaw"};

Ref makeColor(Setup& s, Input& in) {
  Ref c = s.host->create("KestrunColors.RGBColor");
  auto* d = static_cast<RGBColorData*>(s.host->classData(c.get(), "KestrunColors.RGBColor"));
  in.fill(reinterpret_cast<uint8_t*>(d), sizeof *d);
  return c;
}

Ref makeArray(Setup& s, Input& in) {
  const bool full = in.flag();
  std::vector<uint8_t> v(full ? 256 : in.u16() % 300);
  in.fill(v.data(), v.size());
  return s.host->uint8Array(std::move(v));
}

// A circle's centre: mostly near the bitmap, now and then at or near either
// end of the int32 range (where the squared offsets pass 2^63), or any value.
int32_t coordinate(Input& in) {
  const uint8_t code = in.u8();
  switch (code & 7) {
    case 0: return std::numeric_limits<int32_t>::min() + in.u8() % 4;
    case 1: return std::numeric_limits<int32_t>::max() - in.u8() % 4;
    case 2: return static_cast<int32_t>(in.u32());
    default: return static_cast<int8_t>(in.u8());
  }
}

// A circle's radius: any bits, or one of the values that decide at the ends
// of the range (infinite, the largest float, any whole number of pixels up
// to 2^32).
float circleRadius(Input& in) {
  const uint8_t code = in.u8();
  switch (code & 7) {
    case 0: return std::numeric_limits<float>::infinity();
    case 1: return std::numeric_limits<float>::max();
    case 2: return static_cast<float>(in.u32());
    case 3: return static_cast<float>(in.u8());
    default: return in.f32();
  }
}

void configure(Setup& s, Effect e, const Ref& fx, Input& in) {
  Host& host = *s.host;
  switch (e) {
    case kGain:
      host.set<float>(fx, "Gain", in.f32());
      host.set<float>(fx, "Bias", in.f32());
      break;
    case kExposure:
      host.set<float>(fx, "Exposure", in.f32());
      break;
    case kReplace: {
      host.set<bool>(fx, "OuterFill", in.flag());
      host.set<bool>(fx, "Shading", in.flag());
      host.set<intptr_t>(fx, "ColorDifferenceMethod", static_cast<int8_t>(in.u8()));
      const double tolerance = static_cast<double>(in.f32());
      const bool percent = in.flag();
      host.call(fx, "SetTolerance(value as Double, valueIsPercent as Boolean)", tolerance,
                percent);
      Ref a = makeColor(s, in);
      Ref b = makeColor(s, in);
      const bool replaceAlpha = in.flag();
      host.call(fx,
                "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as "
                "KestrunColors.RGBColor, replaceAlpha as Boolean)",
                a, b, replaceAlpha);
      break;
    }
    case kRank:
      host.set<intptr_t>(fx, "RankOrderType", static_cast<int8_t>(in.u8()));
      break;
    case kSelective: {
      host.set<float>(fx, "SepiaValue", in.f32());
      host.set<intptr_t>(fx, "BackgroundHandling", static_cast<int8_t>(in.u8()));
      for (int n = in.u8() % 12; n > 0; --n) {
        Ref c = makeColor(s, in);
        if (in.flag()) {
          host.call(fx, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", c,
                    in.f32());
        } else {
          const float tolerance = in.f32();
          const int32_t x = coordinate(in);
          const int32_t y = coordinate(in);
          const float radius = circleRadius(in);
          host.call(fx,
                    "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as "
                    "Int32, y as Int32, radius as Single)",
                    c, tolerance, x, y, radius);
        }
      }
      break;
    }
    default:
      break;
  }
}

void checkResult(Setup& s, const Ref& result, const RawBitmapData& src) {
  if (!result) return;
  const RawBitmapData* d = s.data(result);
  KS_FUZZ_CHECK(d->width == src.width && d->height == src.height);
}

// Compares the pixel bytes of each row (not the padding after them).
bool samePixels(const RawBitmapData& a, const RawBitmapData& b) {
  if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel) return false;
  const size_t row = static_cast<size_t>(a.width) * static_cast<size_t>(a.bytesPerPixel);
  for (int32_t y = 0; y < a.height; ++y)
    if (std::memcmp(a.pixels + static_cast<size_t>(y) * static_cast<size_t>(a.rowBytes),
                    b.pixels + static_cast<size_t>(y) * static_cast<size_t>(b.rowBytes), row) != 0)
      return false;
  return true;
}

// Selective colour without a mask: GenerateBackgroundMask marks with 255
// exactly the pixels that Apply kept, and with 0 those it turned into their
// background tone, which an effect of the same background whose one colour
// never matches (a negative radius) gives for every pixel.
void checkBackgroundMask(Setup& s, const Ref& fx, const Ref& source, const Ref& applied) {
  Host& host = *s.host;
  Ref mask = host.call<Ref>(fx, "GenerateBackgroundMask(source as RawBitmap) as RawBitmapMask",
                            source);
  if (!mask) return;
  Ref plain = host.create("SelectiveColorEffectRaw");
  host.set<float>(plain, "SepiaValue", host.get<float>(fx, "SepiaValue"));
  host.set<intptr_t>(plain, "BackgroundHandling", host.get<intptr_t>(fx, "BackgroundHandling"));
  {
    Ref c = s.host->create("KestrunColors.RGBColor");
    host.call(plain,
              "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as Int32, y "
              "as Int32, radius as Single)",
              c, 1.0f, int32_t{0}, int32_t{0}, -1.0f);
  }
  Ref tones = host.call<Ref>(plain, "Apply(source as RawBitmap) as RawBitmap", source);
  KS_FUZZ_CHECK(tones);
  const RawBitmapData& src = *s.data(source);
  const RawBitmapData& kept = *s.data(applied);
  const RawBitmapData& toned = *s.data(tones);
  auto* md = static_cast<RawBitmapMaskData*>(host.classData(mask.get(), "RawBitmapMask"));
  const size_t sample = static_cast<size_t>(src.bitsPerChannel / 8);
  auto at = [](const RawBitmapData& b, int32_t x, int32_t y, int32_t offset) {
    return b.pixels + static_cast<size_t>(y) * static_cast<size_t>(b.rowBytes) +
           static_cast<size_t>(x) * static_cast<size_t>(b.bytesPerPixel) +
           static_cast<size_t>(offset);
  };
  for (int32_t y = 0; y < src.height; ++y) {
    const uint32_t row = md->functions->maskRow8(md, y);
    for (int32_t x = 0; x < src.width; ++x) {
      const uint8_t m = md->functions->maskValue8(md, row, x);
      KS_FUZZ_CHECK(m == 0 || m == 255);
      const RawBitmapData& want = m == 255 ? src : toned;
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t have = c == 0 ? kept.redOffset : c == 1 ? kept.greenOffset : kept.blueOffset;
        const int32_t wanted = c == 0 ? want.redOffset : c == 1 ? want.greenOffset : want.blueOffset;
        KS_FUZZ_CHECK(std::memcmp(at(kept, x, y, have), at(want, x, y, wanted), sample) == 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static Setup s;
  Host& host = *s.host;
  if (s.formats.empty()) return 0;
  Input in(bytes, size);
  const int64_t objectsBefore = host.liveObjects();
  const int64_t stringsBefore = host.liveStrings();
  const int completionsBefore = g_completions.load();
  int started = 0;
  {
    const Effect e = static_cast<Effect>(in.u8() % kEffectCount);
    const auto& fmt = s.formats[in.u8() % s.formats.size()];
    const intptr_t w = in.u8() % 34, h = in.u8() % 34;
    const uint8_t padCode = in.u8();
    // Mostly sound row lengths, now and then one too short to hold a row.
    intptr_t rowBytes = w * fmt.bytesPerPixel + (padCode & 7);
    if ((padCode & 0xF0) == 0xF0) rowBytes = rowBytes / 2;
    Ref source = s.makeBitmap(w, h, rowBytes, fmt.value);
    if (!source) return 0;
    RawBitmapData* src = s.data(source);
    in.fill(src->pixels, static_cast<size_t>(src->rowBytes) * static_cast<size_t>(src->height));
    const RawBitmapData srcCopy = *src;

    Ref fx = host.create(kClassNames[e]);
    configure(s, e, fx, in);
    bool masked = false;
    if (in.flag()) {
      const auto& mfmt = s.formats[in.u8() % s.formats.size()];
      intptr_t mw = w, mh = h;
      if ((in.u8() & 7) == 0) mw = w + 1;  // a mask of another size
      Ref mbits = s.makeBitmap(mw, mh, mw * mfmt.bytesPerPixel, mfmt.value);
      if (mbits) {
        RawBitmapData* md = s.data(mbits);
        in.fill(md->pixels, static_cast<size_t>(md->rowBytes) * static_cast<size_t>(md->height));
        const bool inverted = in.flag();
        const auto channel = static_cast<uint8_t>(in.u8() % 4);
        Ref mask = host.create("RawBitmapMask");
        host.call(mask, kMaskConstructor, mbits, inverted, channel);
        host.set<KSObject>(fx, "Mask", mask.get());
        masked = true;
      }
    }

    const uint8_t form = in.u8() % 4;  // new, in place, async new, async in place
    const bool inPlaceAllowed = e != kRank;
    void* done = reinterpret_cast<void*>(&onComplete);
    if (e == kMap) {
      Ref r = makeArray(s, in);
      Ref g = makeArray(s, in);
      Ref b = makeArray(s, in);
      if (form % 2 == 0) {
        Ref out = host.call<Ref>(fx,
            "Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as "
            "RawBitmap", source, r, g, b);
        checkResult(s, out, srcCopy);
      } else {
        host.call(fx,
            "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)",
            source, r, g, b);
      }
      if (in.flag()) {
        host.call(fx, "SetMaps(red() as UInt8,green() as UInt8,blue() as UInt8)", r, g, b);
        Ref out = host.call<Ref>(fx, "Apply(source as RawBitmap) as RawBitmap", source);
        checkResult(s, out, srcCopy);
      }
    } else if (form < 2) {
      // Into a new bitmap, and (where the effect has it) in place on a copy
      // of the source: both must give the same pixels.
      Ref out = host.call<Ref>(fx, "Apply(source as RawBitmap) as RawBitmap", source);
      checkResult(s, out, srcCopy);
      if (e == kSelective && !masked && out) checkBackgroundMask(s, fx, source, out);
      if (inPlaceAllowed) {
        Ref copy = s.makeBitmap(w, h, rowBytes, fmt.value);
        RawBitmapData* cd = s.data(copy);
        std::memcpy(cd->pixels, src->pixels,
                    static_cast<size_t>(src->rowBytes) * static_cast<size_t>(src->height));
        host.call(fx, "ApplyInPlace(source as RawBitmap)", copy);
        if (out) KS_FUZZ_CHECK(samePixels(*s.data(out), *cd));
      }
    } else {
      const char* decl =
          form == 2 || !inPlaceAllowed
              ? "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)"
              : "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod "
                "as Ptr)";
      // Several into new bitmaps may share the source; two in place on one
      // bitmap would race by design, as they would in any caller.
      const bool inPlace = form == 3 && inPlaceAllowed;
      for (int n = inPlace ? 1 : 1 + in.u8() % 3; n > 0; --n) {
        host.call(fx, decl, source, KSObject{}, done);
        ++started;
      }
      if (in.flag() && !s.cancelDecl.empty()) host.call(fx, s.cancelDecl);
    }
    // The effect, the source and the mask are dropped here while work may run.
  }
  // A refused asynchronous call completes with no call at all, so wait for the
  // objects to be given back rather than for a number of completions.
  KS_FUZZ_CHECK(host.waitUntil([&] { return host.liveObjects() == objectsBefore; }, 30));
  host.runPending();
  KS_FUZZ_CHECK(g_completions.load() - completionsBefore <= started);
  KS_FUZZ_CHECK(host.liveObjects() == objectsBefore);
  KS_FUZZ_CHECK(host.liveStrings() == stringsBefore);
  KS_FUZZ_CHECK(host.liveConversions() == 0);
  return 0;
}
