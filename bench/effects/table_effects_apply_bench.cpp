// Whole applies of the table effects through the stand-in host: the scan and
// table build on the calling thread plus the engine's mapping on its threads.
//   bench_table_effects --benchmark_filter=Apply
// The argument is the engine's thread count. Items are pixels.
#include <benchmark/benchmark.h>

#include <cstring>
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

// One host for the process, with both plugins and the two sources.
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
      d->pixels[i] = static_cast<uint8_t>(40 + rng() % 150);
    return b;
  }
};

World& world() {
  static World w;
  return w;
}

void apply(benchmark::State& state, const char* className, bool sixteen) {
  World& w = world();
  Ref e = w.host->create(className);
  const intptr_t threads = state.range(0) ? state.range(0) : std::thread::hardware_concurrency();
  w.host->call(e, "SetThreadCount(count as Integer)", threads);
  const Ref& src = sixteen ? w.rgba16 : w.rgba8;
  for (auto _ : state) {
    Ref out = w.host->call<Ref>(e, kApply, src);
    if (!out) state.SkipWithError("the apply failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_ContrastStretchApply8(benchmark::State& s) { apply(s, "ContrastStretchEffectRaw", false); }
void BM_EqualizeApply8(benchmark::State& s) { apply(s, "EqualizeEffectRaw", false); }
void BM_GainApply16(benchmark::State& s) { apply(s, "GainEffectRaw", true); }
void BM_ExposureApply16(benchmark::State& s) { apply(s, "ExposureEffectRaw", true); }

BENCHMARK(BM_ContrastStretchApply8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EqualizeApply8)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GainApply16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExposureApply16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
