// Whole applies of the kernel effects through the stand-in host and base
// plugin: the effect's checks and job, the engine's new bitmap and its bands
// on the engine's pool, as users call them.
//   bench_kernel_effects --benchmark_filter=Apply
// The argument `threads` is the engine's thread count (0: every core). Items
// are pixels.
#include "effects_world.h"

namespace {

using namespace ks::bench;

const Ref& rgba(int64_t bits) {
  static Ref s8 = effectsWorld().source("RGBA8", 4);
  static Ref s16 = effectsWorld().source("RGBA16", 8);
  return bits == 16 ? s16 : s8;
}

// range(0): bits; range(1): threads.
void apply(benchmark::State& state, const Ref& effect) {
  timeApply(state, effect, rgba(state.range(0)), state.range(1));
}

void BM_RankOrderApply(benchmark::State& state) {
  Host& h = *effectsWorld().host;
  Ref e = h.create("RankOrderEffectRaw");
  h.set(e, "RankOrderType", intptr_t{state.range(2)});
  apply(state, e);
}
BENCHMARK(BM_RankOrderApply)
    ->ArgNames({"bits", "threads", "type"})
    ->ArgsProduct({{8, 16}, {1, 0}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplaceColorApply(benchmark::State& state) {
  EffectsWorld& w = effectsWorld();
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

// range(2): 0 grey, 1 sepia.
void BM_SelectiveColorApply(benchmark::State& state) {
  EffectsWorld& w = effectsWorld();
  Ref e = w.host->create("SelectiveColorEffectRaw");
  {
    Ref c = w.colour(60);
    w.host->call(e, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", c,
                 0.1f);
  }
  w.host->set(e, "BackgroundHandling", intptr_t{state.range(2)});
  apply(state, e);
}
BENCHMARK(BM_SelectiveColorApply)
    ->ArgNames({"bits", "threads", "sepia"})
    ->ArgsProduct({{8, 16}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
