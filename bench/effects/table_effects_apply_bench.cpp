// Whole applies of the table effects through the stand-in host: the scan and
// table build on the calling thread plus the engine's mapping on its threads.
//   bench_table_effects --benchmark_filter=Apply
// The argument is the engine's thread count (0: every core). Items are pixels.
#include "effects_world.h"

namespace {

using namespace ks::bench;

// Samples in 40..189, so that the stretch has a range to spread.
const Ref& rgba(bool sixteen) {
  static Ref s8 = effectsWorld().source("RGBA8", 4, 40, 150);
  static Ref s16 = effectsWorld().source("RGBA16", 8, 40, 150);
  return sixteen ? s16 : s8;
}

void apply(benchmark::State& state, const char* className, bool sixteen) {
  Ref e = effectsWorld().host->create(className);
  timeApply(state, e, rgba(sixteen), state.range(0));
}

void BM_ContrastStretchApply8(benchmark::State& s) { apply(s, "ContrastStretchEffectRaw", false); }
void BM_EqualizeApply8(benchmark::State& s) { apply(s, "EqualizeEffectRaw", false); }
void BM_GainApply16(benchmark::State& s) { apply(s, "GainEffectRaw", true); }
void BM_ExposureApply16(benchmark::State& s) { apply(s, "ExposureEffectRaw", true); }

BENCHMARK(BM_ContrastStretchApply8)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EqualizeApply8)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GainApply16)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExposureApply16)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
