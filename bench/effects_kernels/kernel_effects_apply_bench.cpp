// Whole applies of the kernel effects through the stand-in host and base
// plugin: the effect's checks and job, the engine's new bitmap and its bands
// on the engine's threads.
//   bench_kernel_effects --benchmark_filter=Apply
// The last argument is the engine's thread count (0: every core). Items are pixels.
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <thread>

#include "ks/rawbitmap_abi.h"
#include "ks/standin/host.h"

namespace {

using ks::standin::Host;
using ks::standin::Ref;

constexpr int kSide = 4096;
const char* const kApply = "Apply(source as RawBitmap) as RawBitmap";
const char* const kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";

struct World {
  std::optional<Host> host;
  Ref rgba8, rgba16;

  World() {
    host.emplace();
    host->load(std::string(KS_PLUGIN_DIR) + "/libKSRawBitmap.so");
    host->load(std::string(KS_PLUGIN_DIR) + "/libKSEffectsRaw.so");
    rgba8 = source("RGBA8", 4);
    rgba16 = source("RGBA16", 8);
  }

  intptr_t format(std::string_view name) {
    return static_cast<intptr_t>(host->enumValue("RawBitmap.RawBitmapFormat", name).value_or(-1));
  }

  Ref source(std::string_view name, int bpp) {
    Ref b = host->create("RawBitmap");
    host->call(b, kBitmapConstructor, nullptr, intptr_t{kSide}, intptr_t{kSide},
               intptr_t{kSide * bpp}, format(name));
    auto* d = static_cast<RawBitmapData*>(host->classData(b.get(), "RawBitmap"));
    std::mt19937 rng(42);
    for (size_t i = 0; i < static_cast<size_t>(d->rowBytes) * d->height; ++i)
      d->pixels[i] = static_cast<uint8_t>(rng());
    return b;
  }

  Ref colour(uint8_t v) {
    Ref c = host->create("KestrunColors.RGBColor");
    auto* d = static_cast<RGBColorData*>(host->classData(c.get(), "KestrunColors.RGBColor"));
    *d = {v, v, v, 255, uint16_t(v * 257), uint16_t(v * 257), uint16_t(v * 257), 65535};
    return c;
  }
};

World& world() {
  static World w;
  return w;
}

// range(0): bits; range(1): threads.
void apply(benchmark::State& state, const Ref& effect) {
  World& w = world();
  const intptr_t threads = state.range(1) ? state.range(1) : std::thread::hardware_concurrency();
  w.host->call(effect, "SetThreadCount(count as Integer)", threads);
  const Ref& src = state.range(0) == 16 ? w.rgba16 : w.rgba8;
  for (auto _ : state) {
    Ref out = w.host->call<Ref>(effect, kApply, src);
    if (!out) state.SkipWithError("the apply failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_RankOrderApply(benchmark::State& state) {
  World& w = world();
  Ref e = w.host->create("RankOrderEffectRaw");
  w.host->set(e, "RankOrderType", intptr_t{state.range(2)});
  apply(state, e);
}
BENCHMARK(BM_RankOrderApply)
    ->ArgNames({"bits", "threads", "type"})
    ->ArgsProduct({{8, 16}, {1, 0}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplaceColorApply(benchmark::State& state) {
  World& w = world();
  Ref e = w.host->create("ReplaceColorEffectRaw");
  {
    Ref from = w.colour(128), to = w.colour(30);
    w.host->call(e, "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as "
                    "KestrunColors.RGBColor, replaceAlpha as Boolean)",
                 from, to, false);
  }
  w.host->set(e, "Shading", true);
  apply(state, e);
}
BENCHMARK(BM_ReplaceColorApply)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{8, 16}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SelectiveColorApply(benchmark::State& state) {
  World& w = world();
  Ref e = w.host->create("SelectiveColorEffectRaw");
  {
    Ref c = w.colour(60);
    w.host->call(e, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", c,
                 0.1f);
  }
  apply(state, e);
}
BENCHMARK(BM_SelectiveColorApply)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{8, 16}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
