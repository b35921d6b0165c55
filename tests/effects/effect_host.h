// What the effect tests that run the effects in the stand-in host share: the
// four apply forms and how to call them, the base plugin's constructors, the
// completions the engine delivers, and a fixture that lets the engine's
// threads go before the host does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "ks/rawbitmap_abi.h"
#include "ks/standin/testing.h"

namespace ks::standin {

inline constexpr const char* kApply = "Apply(source as RawBitmap) as RawBitmap";
inline constexpr const char* kApplyInPlace = "ApplyInPlace(source as RawBitmap)";
inline constexpr const char* kApplyAsync =
    "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
inline constexpr const char* kApplyInPlaceAsync =
    "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
inline constexpr const char* kSetColors =
    "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as KestrunColors.RGBColor, "
    "replaceAlpha as Boolean)";
inline constexpr const char* kSetTolerance =
    "SetTolerance(value as Double, valueIsPercent as Boolean)";
inline constexpr const char* kAddColor =
    "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)";
inline constexpr const char* kAddColorAt =
    "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as Int32, y as "
    "Int32, radius as Single)";
inline constexpr const char* kGenerateMask =
    "GenerateBackgroundMask(source as RawBitmap) as RawBitmapMask";
inline constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
inline constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";

enum class Form { apply, inPlace, async, inPlaceAsync };
inline constexpr Form kForms[] = {Form::apply, Form::inPlace, Form::async, Form::inPlaceAsync};

inline const char* formName(Form f) {
  switch (f) {
    case Form::apply: return "Apply";
    case Form::inPlace: return "ApplyInPlace";
    case Form::async: return "ApplyAsync";
    case Form::inPlaceAsync: return "ApplyInPlaceAsync";
  }
  return "?";
}

inline bool isAsync(Form f) { return f == Form::async || f == Form::inPlaceAsync; }

// What the engine delivered to onComplete since the last reset. Completions
// run on the host thread, in the host's waits.
struct Completions {
  int count = 0;
  Ref result;  // the last result, retained (the engine lends it)
};
inline Completions completions;

inline void onComplete(KSObject /*target*/, KSObject /*effect*/, KSObject result) {
  ++completions.count;
  completions.result = Ref::retain(result);
}
inline void* const kOnComplete = reinterpret_cast<void*>(&onComplete);

// A host with the base plugin and the effects library.
class EffectHostTest : public HostTest {
 protected:
  void SetUp() override {
    start({.version = 2020.0}, {"KSRawBitmap", "KSEffectsRaw"});
    completions = Completions{};
  }
  void TearDown() override {
    completions = Completions{};
    // An engine thread that posted a completion may still be inside the
    // stand-in host's post(), which signals after unlocking. Give it time to
    // return to its pool, then take the pool's lock (ThreadCount does), so
    // that its last touch of the host happens before the host goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (host && host->findClass("GainEffectRaw")) {
      Ref e = host->create("GainEffectRaw");
      host->call<intptr_t>(e, "ThreadCount() as Integer");
    }
    HostTest::TearDown();
  }

  Host& h() { return *host; }

  intptr_t formatValue(std::string_view name) { return rawBitmapFormat(h(), name); }
  RawBitmapData* data(const Ref& bitmap) {
    return static_cast<RawBitmapData*>(h().classData(bitmap.get(), "RawBitmap"));
  }
  FilterBaseData* base(const Ref& effect) {
    return static_cast<FilterBaseData*>(h().classData(effect.get(), "MPImageFilterRaw"));
  }
  int32_t& status(const Ref& effect) { return base(effect)->status; }
  RawBitmapMaskData* maskData(const Ref& m) {
    return m ? static_cast<RawBitmapMaskData*>(h().classData(m.get(), "RawBitmapMask")) : nullptr;
  }

  // A RawBitmap the base plugin allocates; its pixels as the plugin left them.
  Ref newBitmap(std::string_view format, int width, int height, int rowBytes) {
    Ref b = h().create("RawBitmap");
    h().call(b, kBitmapConstructor, nullptr, intptr_t{width}, intptr_t{height}, intptr_t{rowBytes},
             formatValue(format));
    EXPECT_TRUE(data(b)->isValid) << format;
    return b;
  }
  Ref copyOf(const Ref& src) {
    const RawBitmapData* s = data(src);
    Ref b = h().create("RawBitmap");
    h().call(b, kBitmapConstructor, nullptr, intptr_t{s->width}, intptr_t{s->height},
             intptr_t{s->rowBytes}, intptr_t{s->imageFormat});
    std::memcpy(data(b)->pixels, s->pixels, static_cast<size_t>(s->rowBytes) * s->height);
    return b;
  }
  // A mask over a grey bitmap cycling through 0, 1, 128, 254, 255.
  Ref mask(int width, int height) {
    Ref values = newBitmap("GREY8", width, height, width);
    RawBitmapData* d = data(values);
    const uint8_t cycle[] = {0, 1, 128, 254, 255};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) d->pixels[y * d->rowBytes + x] = cycle[(x + 2 * y) % 5];
    Ref m = h().create("RawBitmapMask");
    h().call(m, kMaskConstructor, values.get(), false, uint8_t{0});
    return m;
  }

  // Calls the form's method on `source`: the new bitmap of Apply, else nil.
  // The asynchronous forms report to onComplete.
  Ref call(const Ref& effect, Form form, const Ref& source) {
    switch (form) {
      case Form::apply: return h().call<Ref>(effect, kApply, source);
      case Form::inPlace: h().call(effect, kApplyInPlace, source); break;
      case Form::async: h().call(effect, kApplyAsync, source, nullptr, kOnComplete); break;
      case Form::inPlaceAsync:
        h().call(effect, kApplyInPlaceAsync, source, nullptr, kOnComplete);
        break;
    }
    return Ref();
  }
};

}  // namespace ks::standin
