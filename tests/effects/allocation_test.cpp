// Allocation failures inside the effects, before the engine is reached: every
// apply form that allocates reports status 16, returns nil, leaves an
// in-place source as it was and starts nothing (no completion follows).
//
// The effects linked into this test register with the stand-in host
// directly (beside the base plugin, loaded as usual), so that the test can
// make their allocations fail one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "classes.h"
#include "effect_host.h"
#include "heap.h"
#include "ks/job_heap.h"

namespace ks::standin {
namespace {

namespace fx = ks::effects;

// Counts the effects' allocations and fails the one numbered failAt (from 1).
std::atomic<int> allocations{0};
std::atomic<int> failAt{0};

void* failingHeap(size_t bytes, bool zeroed) noexcept {
  if (++allocations == failAt.load()) return nullptr;
  return jobHeapAllocate(bytes, zeroed);
}

struct Case {
  const char* effect;
  Form form;
};

// Every form that takes memory of its own: the table effects' tables (all
// forms) and records (asynchronous forms), the kernel effects' records
// (asynchronous forms; their synchronous records live on the stack).
const Case kCases[] = {
    {"ContrastStretchEffectRaw", Form::apply},    {"ContrastStretchEffectRaw", Form::inPlace},
    {"ContrastStretchEffectRaw", Form::async},    {"ContrastStretchEffectRaw", Form::inPlaceAsync},
    {"EqualizeEffectRaw", Form::async},           {"EqualizeEffectRaw", Form::inPlaceAsync},
    {"ExposureEffectRaw", Form::apply},           {"ExposureEffectRaw", Form::inPlace},
    {"ExposureEffectRaw", Form::async},           {"ExposureEffectRaw", Form::inPlaceAsync},
    {"GainEffectRaw", Form::apply},               {"GainEffectRaw", Form::inPlace},
    {"GainEffectRaw", Form::async},               {"GainEffectRaw", Form::inPlaceAsync},
    {"RankOrderEffectRaw", Form::async},          {"ReplaceColorEffectRaw", Form::async},
    {"ReplaceColorEffectRaw", Form::inPlaceAsync}, {"SelectiveColorEffectRaw", Form::async},
    {"SelectiveColorEffectRaw", Form::inPlaceAsync},
};

class EffectAllocation : public EffectHostTest {
 protected:
  void SetUp() override {
    start({.version = 2020.0}, {"KSRawBitmap"});
    fx::pluginMain(host->resolver());
    fx::setHeapAllocator(&failingHeap);
  }
  void TearDown() override {
    fx::setHeapAllocator(nullptr);
    EffectHostTest::TearDown();
  }

  Ref bitmap() {
    Ref b = newBitmap("RGBA8", 7, 5, 7 * 4 + 1);
    RawBitmapData* d = data(b);
    for (int i = 0; i < d->rowBytes * d->height; ++i) d->pixels[i] = static_cast<uint8_t>(i * 37);
    return b;
  }
  std::vector<uint8_t> bytesOf(const Ref& b) {
    const RawBitmapData* d = data(b);
    return {d->pixels, d->pixels + static_cast<size_t>(d->rowBytes) * d->height};
  }
  Ref effect(const char* name) {
    Ref e = h().create(name);
    if (std::string(name) == "SelectiveColorEffectRaw") {
      Ref c = h().create("KestrunColors.RGBColor");
      h().call(e, kAddColor, c, 0.5f);
    }
    return e;
  }

  // Runs one form; true when it produced a bitmap or a completion. A refused
  // asynchronous form returns having started nothing, so a short wait shows
  // that no completion comes.
  bool run(const Ref& e, const Ref& src, Form form, bool expectWork) {
    completions = Completions{};
    Ref out = call(e, form, src);
    if (form == Form::apply) return static_cast<bool>(out);
    if (form == Form::inPlace) return true;
    // Work that started ends with a completion; a refusal posts none.
    return h().waitUntil([] { return completions.count > 0; }, expectWork ? 30 : 0.05);
  }
};

TEST_F(EffectAllocation, EachFailedAllocationGivesStatus16AndNoWork) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.effect) + " " + formName(c.form));
    Ref e = effect(c.effect);
    Ref src = bitmap();
    failAt = 0;
    allocations = 0;
    ASSERT_TRUE(run(e, src, c.form, true));
    const int needed = allocations.load();
    ASSERT_GE(needed, 1) << "this form allocates nothing";
    for (int k = 1; k <= needed; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(needed));
      Ref fresh = bitmap();
      const std::vector<uint8_t> before = bytesOf(fresh);
      completions = Completions{};  // the last result goes before the count
      const int64_t objects = h().liveObjects();
      failAt = k;
      allocations = 0;
      status(e) = 0;
      const bool worked = run(e, fresh, c.form, false);
      failAt = 0;
      if (c.form != Form::inPlace) {
        EXPECT_FALSE(worked);
      }
      EXPECT_EQ(status(e), 16);
      EXPECT_EQ(completions.count, 0);
      EXPECT_EQ(bytesOf(fresh), before);
      EXPECT_EQ(h().liveObjects(), objects) << "nothing kept alive for work that never started";
    }
  }
}

}  // namespace
}  // namespace ks::standin
