// Asynchronous effects under load: many applies in flight on one effect and on
// several at once, with masks, cancelled midway, and with the effect, source
// and mask released by the caller while the work runs. Each call completes
// exactly once on the host thread, a finished result equals the synchronous
// one, and every object is given back once the work has ended. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ks/rawbitmap_abi.h"
#include "ks/standin/host.h"
#include "ks/standin/testing.h"

namespace {

using ks::standin::Host;
using ks::standin::Ref;

constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";
constexpr const char* kApply = "Apply(source as RawBitmap) as RawBitmap";
constexpr const char* kApplyAsync =
    "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
constexpr const char* kApplyInPlaceAsync =
    "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
constexpr intptr_t kRGBA8 = 5, kGrey8 = 0;

// What the completions saw; they run on the host thread, inside waitUntil.
struct Completions {
  Host* host = nullptr;
  int calls = 0;
  int withResult = 0;
  std::vector<std::string> pixels;  // of each finished result, in completion order
};
Completions g_seen;

std::string pixelsOf(Host& host, KSObject bitmap) {
  const auto* d = static_cast<const RawBitmapData*>(host.classData(bitmap, "RawBitmap"));
  return std::string(reinterpret_cast<const char*>(d->pixels),
                     static_cast<size_t>(d->rowBytes) * static_cast<size_t>(d->height));
}

void onComplete(KSObject, KSObject effect, KSObject result) {
  EXPECT_NE(effect, nullptr);
  ++g_seen.calls;
  if (result) {
    ++g_seen.withResult;
    g_seen.pixels.push_back(pixelsOf(*g_seen.host, result));
  }
}

struct EffectSetup {
  const char* className;
  bool inPlace;  // has ApplyInPlaceAsync
};
const EffectSetup kEffects[] = {
    {"EqualizeEffectRaw", true},     {"ContrastStretchEffectRaw", true},
    {"GainEffectRaw", true},         {"ExposureEffectRaw", true},
    {"ReplaceColorEffectRaw", true}, {"RankOrderEffectRaw", false},
    {"SelectiveColorEffectRaw", true},
};

class AsyncEffects : public ks::standin::HostTest {
 protected:
  void SetUp() override {
    start({}, {"KSRawBitmap", "KSEffectsRaw"});
    g_seen = Completions{&*host};
  }

  Ref bitmap(intptr_t w, intptr_t h, intptr_t format, intptr_t bytesPerPixel, uint32_t seed) {
    Ref b = host->create("RawBitmap");
    host->call(b, kBitmapConstructor, KSObject{}, w, h, w * bytesPerPixel + 3, format);
    auto* d = static_cast<RawBitmapData*>(host->classData(b.get(), "RawBitmap"));
    EXPECT_TRUE(d->isValid);
    const size_t n = static_cast<size_t>(d->rowBytes) * static_cast<size_t>(d->height);
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      d->pixels[i] = static_cast<uint8_t>(seed >> 24);
    }
    return b;
  }

  Ref effect(const char* className) {
    Ref fx = host->create(className);
    if (std::strcmp(className, "SelectiveColorEffectRaw") == 0) {
      Ref c = host->create("KestrunColors.RGBColor");
      auto* d = static_cast<RGBColorData*>(host->classData(c.get(), "KestrunColors.RGBColor"));
      *d = RGBColorData{200, 40, 40, 255, 51400, 10280, 10280, 65535};
      host->call(fx, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", c, 0.4f);
    }
    if (std::strcmp(className, "RankOrderEffectRaw") == 0)
      host->set<intptr_t>(fx, "RankOrderType", 2);
    return fx;
  }

  void waitForAll(int calls) {
    ASSERT_TRUE(host->waitUntil([&] { return host->liveObjects() == 0; }, 60))
        << host->liveObjects() << " objects still held";
    host->runPending();
    EXPECT_EQ(g_seen.calls, calls);
  }
};

TEST_F(AsyncEffects, ManyInFlightOnEveryEffectCompleteOnceAndMatchTheSyncResult) {
  constexpr int kPerEffect = 6;
  int launched = 0;
  std::vector<std::string> expected;  // the synchronous result of each effect
  {
    std::vector<Ref> effects;
    for (const EffectSetup& e : kEffects) {
      Ref fx = effect(e.className);
      Ref source = bitmap(97, 61, kRGBA8, 4, 1);
      {
        Ref sync = host->call<Ref>(fx, kApply, source);
        ASSERT_TRUE(sync) << e.className;
        expected.push_back(pixelsOf(*host, sync.get()));
      }
      for (int i = 0; i < kPerEffect; ++i, ++launched)
        host->call(fx, kApplyAsync, source, KSObject{}, reinterpret_cast<void*>(&onComplete));
      if (e.inPlace) {
        // Each in-place call gets its own bitmap: two on one would race by design.
        Ref own = bitmap(97, 61, kRGBA8, 4, 1);
        host->call(fx, kApplyInPlaceAsync, own, KSObject{}, reinterpret_cast<void*>(&onComplete));
        ++launched;
      }
      effects.push_back(std::move(fx));
    }
    // The effects and sources go while their work runs.
  }
  waitForAll(launched);
  EXPECT_EQ(g_seen.withResult, launched);
  // Every finished result is one of the synchronous results.
  for (const std::string& p : g_seen.pixels)
    EXPECT_NE(std::find(expected.begin(), expected.end(), p), expected.end());
}

TEST_F(AsyncEffects, MaskedWorkOutlivesTheMaskAndTheEffect) {
  int launched = 0;
  {
    for (const EffectSetup& e : kEffects) {
      Ref fx = effect(e.className);
      Ref source = bitmap(64, 48, kRGBA8, 4, 3);
      {
        Ref maskBits = bitmap(64, 48, kGrey8, 1, 9);
        Ref mask = host->create("RawBitmapMask");
        host->call(mask, kMaskConstructor, maskBits, false, uint8_t{0});
        host->set<KSObject>(fx, "Mask", mask.get());
      }
      for (int i = 0; i < 4; ++i, ++launched)
        host->call(fx, kApplyAsync, source, KSObject{}, reinterpret_cast<void*>(&onComplete));
      host->set<KSObject>(fx, "Mask", nullptr);  // the running work keeps its own
    }
  }
  waitForAll(launched);
  EXPECT_EQ(g_seen.withResult, launched);
}

TEST_F(AsyncEffects, CancelMidwayCompletesEachCallOnceAndFreesEverything) {
  int launched = 0;
  {
    Ref fx = effect("RankOrderEffectRaw");
    Ref other = effect("ContrastStretchEffectRaw");
    Ref source = bitmap(700, 500, kRGBA8, 4, 5);
    for (int i = 0; i < 8; ++i, launched += 2) {
      host->call(fx, kApplyAsync, source, KSObject{}, reinterpret_cast<void*>(&onComplete));
      host->call(other, kApplyAsync, source, KSObject{}, reinterpret_cast<void*>(&onComplete));
    }
    host->call(fx, "CancelAsync()");
    host->call(fx, "CancelAsync()");  // a second cancel finds nothing more to do
  }
  waitForAll(launched);
  // The other effect's work is not touched by the cancel.
  EXPECT_GE(g_seen.withResult, launched / 2);
}

}  // namespace
