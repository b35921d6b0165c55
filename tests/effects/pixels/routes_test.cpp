// The dispatch table itself: every entry filled for every build, whether or
// not this processor runs it.
#include <gtest/gtest.h>

#include "dispatch.h"
#include "routes.h"

namespace ks::effects {
namespace {

using Entry = void (*)();

// Calls `each(name, filled)` for every entry. The size check fails to compile
// when the table gains an entry this list does not name.
template <class Each>
void forEachEntry(const PixelRoutines& t, Each each) {
  static_assert(sizeof(PixelRoutines) == 28 * sizeof(Entry), "name the new entries below");
  for (const auto& depth : t.rankRows3)
    for (auto p : depth) each("rankRows3", p != nullptr);
  for (const auto& depth : t.rankRows2)
    for (auto p : depth) each("rankRows2", p != nullptr);
  for (const auto& depth : t.replaceRows)
    for (auto p : depth) each("replaceRows", p != nullptr);
  for (const auto& depth : t.selectiveRows)
    for (auto p : depth) each("selectiveRows", p != nullptr);
  each("exposureTable16", t.exposureTable16 != nullptr);
  each("gainTable16", t.gainTable16 != nullptr);
}

TEST(PixelRoutines, EveryEntryIsFilledForEveryBuild) {
  for (Build build : {Build::portable, Build::avx2}) {
    int entries = 0;
    forEachEntry(filledRoutines(build), [&](const char* name, bool filled) {
      EXPECT_TRUE(filled) << testing::buildName(build) << ": " << name << " entry " << entries;
      ++entries;
    });
  }
}

}  // namespace
}  // namespace ks::effects
