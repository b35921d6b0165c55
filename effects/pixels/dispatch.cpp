/*
 * Fills one routine table per build and picks between them by a flag read on each call.
 */
#include "dispatch.h"

#include <atomic>

#include "ks/cpu.h"

namespace ks::effects {
namespace {

std::atomic<bool> portableOnly{false};

}  // namespace

PixelRoutines filledRoutines(Build build) noexcept {
  PixelRoutines t{};
  fillRankRoutines(&t, build);
  fillReplaceRoutines(&t, build);
  fillSelectiveRoutines(&t, build);
  fillCurveRoutines(&t, build);
  return t;
}

Build bestBuild() noexcept { return ks::cpu::hasAvx2() ? Build::avx2 : Build::portable; }

const PixelRoutines& pixelRoutines() noexcept {
  // Both tables are filled on the first call, so the flag only selects which one is returned; a
  // reference taken earlier keeps its build.
  static const PixelRoutines best = filledRoutines(bestBuild());
  static const PixelRoutines portable = filledRoutines(Build::portable);
  return portableOnly.load(std::memory_order_relaxed) ? portable : best;
}

void usePortableBuildsOnly(bool on) noexcept {
  portableOnly.store(on, std::memory_order_relaxed);
}

}  // namespace ks::effects
