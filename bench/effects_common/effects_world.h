// What the effect benchmarks share: one stand-in host for the process with
// the base plugin and the effects loaded, 4096 x 4096 sources, colours, and
// Apply timed as users call it (the effect's checks, the engine's new bitmap,
// the bands on the engine's pool).
//
// KS_BENCH_PLUGIN_DIR, when set, is the folder the plugins are loaded from
// (libKSRawBitmap.so and libKSEffectsRaw.so), so the same benchmark times the
// shipped (Zig) library beside the one this build made; see
// bench/effects_kernels/shipped_vs_native.sh.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "ks/rawbitmap_abi.h"
#include "ks/standin/host.h"

namespace ks::bench {

using ks::standin::Host;
using ks::standin::Ref;

inline constexpr int kSide = 4096;
inline constexpr const char* kApply = "Apply(source as RawBitmap) as RawBitmap";

inline std::string pluginDir() {
  const char* dir = std::getenv("KS_BENCH_PLUGIN_DIR");
  return dir && *dir ? dir : KS_PLUGIN_DIR;
}

struct EffectsWorld {
  std::optional<Host> host;

  EffectsWorld() {
    host.emplace();
    host->load(pluginDir() + "/libKSRawBitmap.so");
    host->load(pluginDir() + "/libKSEffectsRaw.so");
  }

  intptr_t format(std::string_view name) {
    return static_cast<intptr_t>(host->enumValue("RawBitmap.RawBitmapFormat", name).value_or(-1));
  }

  // A kSide x kSide bitmap of random samples from `low` to low + span - 1.
  Ref source(std::string_view name, int bpp, int low = 0, int span = 256) {
    static const char* const kConstructor =
        "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
        "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
    Ref b = host->create("RawBitmap");
    host->call(b, kConstructor, nullptr, intptr_t{kSide}, intptr_t{kSide}, intptr_t{kSide * bpp},
               format(name));
    auto* d = static_cast<RawBitmapData*>(host->classData(b.get(), "RawBitmap"));
    std::mt19937 rng(42);
    for (size_t i = 0; i < static_cast<size_t>(d->rowBytes) * d->height; ++i)
      d->pixels[i] = static_cast<uint8_t>(low + rng() % span);
    return b;
  }

  Ref colour(uint8_t v) {
    Ref c = host->create("KestrunColors.RGBColor");
    auto* d = static_cast<RGBColorData*>(host->classData(c.get(), "KestrunColors.RGBColor"));
    *d = {v, v, v, 255, uint16_t(v * 257), uint16_t(v * 257), uint16_t(v * 257), 65535};
    return c;
  }
};

// The process's world, made on first use.
inline EffectsWorld& effectsWorld() {
  static EffectsWorld w;
  return w;
}

// Times `effect`.Apply(src) on `threads` engine threads (0: every core). One
// untimed Apply first: the first new bitmaps of a process wait for the
// kernel to find them memory (the stand-in asks for huge pages), which is
// not what later calls cost.
inline void timeApply(benchmark::State& state, const Ref& effect, const Ref& src,
                      int64_t threads) {
  Host& h = *effectsWorld().host;
  const intptr_t n = threads ? threads : std::thread::hardware_concurrency();
  h.call(effect, "SetThreadCount(count as Integer)", n);
  if (!h.call<Ref>(effect, kApply, src)) return state.SkipWithError("the apply failed");
  for (auto _ : state) {
    Ref out = h.call<Ref>(effect, kApply, src);
    if (!out) state.SkipWithError("the apply failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

}  // namespace ks::bench
