// Test-only switches of the base plugin, process-wide. Each makes it say or
// check less than it does by default, as another base plugin might, so that
// tests can show the effects do not depend on it.
#pragma once

#include <atomic>

namespace ks::rawbitmap {

struct TestSwitches {
  // Layouts without alpha report alphaOffset 0 (hasAlpha stays 0).
  std::atomic<bool> alphaOffsetZeroWithoutAlpha{false};
  // Engine calls take a mask whatever the size of its bitmap.
  std::atomic<bool> skipMaskSizeCheck{false};
};

inline TestSwitches& testSwitches() noexcept {
  static TestSwitches switches;
  return switches;
}

}  // namespace ks::rawbitmap
