// The shared plumbing, run in the test process against the stand-in host and
// base plugin: class look-ups and creating bitmaps and masks. (Refusals are
// tested through each effect's methods.)
#include "plumbing.h"

#include <gtest/gtest.h>

#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

class Plumbing : public HostTest {
 protected:
  void SetUp() override {
    start({.version = 2020.0}, {"KSRawBitmap"});
    // This process's copy of the binding talks to the same host.
    ks::host::setResolver(host->resolver());
  }
  void TearDown() override {
    ks::host::setResolver(nullptr);
    HostTest::TearDown();
  }

  intptr_t format(std::string_view name) { return rawBitmapFormat(*host, name); }
};

TEST_F(Plumbing, CreatesBitmapsAndRefusesInvalidOnes) {
  const int64_t before = host->liveObjects();
  Ref bitmap = Ref::adopt(effects::createRawBitmap(5, 3, 5 * 4 + 2, static_cast<int32_t>(format("RGBA8"))));
  ASSERT_TRUE(bitmap);
  const RawBitmapData* d = effects::rawBitmapData(bitmap.get());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isValid);
  EXPECT_EQ(d->width, 5);
  EXPECT_EQ(d->height, 3);
  EXPECT_EQ(d->rowBytes, 22);
  EXPECT_EQ(host->refCount(bitmap.get()), 1) << "one reference, the caller's";

  // Rows shorter than the pixels: construction fails, the object is released.
  EXPECT_EQ(effects::createRawBitmap(5, 3, 4, static_cast<int32_t>(format("RGBA8"))), nullptr);
  EXPECT_EQ(host->liveObjects(), before + 1);

  // A mask over the bitmap holds it; the mask's functions read it.
  Ref mask = Ref::adopt(effects::createRawBitmapMask(bitmap.get()));
  ASSERT_TRUE(mask);
  EXPECT_EQ(host->refCount(bitmap.get()), 2);
  RawBitmapMaskData* m = effects::rawBitmapMaskData(mask.get());
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->functions, nullptr);
  d->pixels[0] = 200;  // channel 0 of pixel (0, 0)
  EXPECT_EQ(m->functions->maskValue8(m, m->functions->maskRow8(m, 0), 0), 200);

  EXPECT_EQ(effects::rawBitmapData(nullptr), nullptr);
  Ref color = host->create("KestrunColors.RGBColor");
  EXPECT_NE(effects::rgbColorData(color.get()), nullptr);
}

}  // namespace
}  // namespace ks::standin
