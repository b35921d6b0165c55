#include "dispatch.h"

#include <atomic>

#include "ks/cpu.h"

namespace ks::effects {
namespace {

std::atomic<bool> portableOnly{false};

PixelRoutines filled(Build build) noexcept {
  PixelRoutines t{};
  fillRankRoutines(&t, build);
  fillReplaceRoutines(&t, build);
  fillSelectiveRoutines(&t, build);
  fillCurveRoutines(&t, build);
  return t;
}

}  // namespace

Build bestBuild() noexcept { return ks::cpu::hasAvx2() ? Build::avx2 : Build::portable; }

const PixelRoutines& pixelRoutines() noexcept {
  static const PixelRoutines best = filled(bestBuild());
  static const PixelRoutines portable = filled(Build::portable);
  return portableOnly.load(std::memory_order_relaxed) ? portable : best;
}

void usePortableBuildsOnly(bool on) noexcept {
  portableOnly.store(on, std::memory_order_relaxed);
}

}  // namespace ks::effects
