// The rank-order kernels and row workers against a per-pixel version written
// from the filter's description: clipped 3 x 3 windows, the median at sorted
// position n / 2, alpha from the window's top-left pixel, masks blended.
#include <algorithm>
#include <tuple>

#include "kernel_images.h"
#include "rank_order_job.h"
#include "routes.h"

namespace ks::effects {
namespace {

using testing::Image;
using testing::layoutNamed;
using testing::TestMask;

// The preparation works from the type and the bitmap's layout; runBands fills in the header's
// size, pixel pointers and strides later. The check does not stop the test, so a refusal is
// reported as a failure and the job is still returned.
RankOrderJob jobFor(const Image& src, int32_t type) {
  RankOrderJob job{};
  EXPECT_EQ(prepareRankOrder(type, src.data, &job), Refusal::none);
  return job;
}

// The slow obvious filter.
Image reference(const Image& src, const Image& dstBefore, int32_t type, const TestMask* mask) {
  // Starting from the destination's earlier bytes leaves the row padding as it was, which
  // sameImage compares after the samples.
  Image out = dstBefore;
  const int32_t w = src.data.width, h = src.data.height;
  const int32_t alpha = src.layout.alpha / src.sampleBytes();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The window is cut at the edges, not filled up with repeated pixels: in a 3 x 3 image a
      // corner sees 4 samples, an edge 6 and the centre 9.
      const int32_t x0 = std::max(0, x - 1), x1 = std::min(w - 1, x + 1);
      const int32_t y0 = std::max(0, y - 1), y1 = std::min(h - 1, y + 1);
      const uint32_t m = mask ? mask->at(x, y, src.wide()) : 0;
      for (int32_t s = 0; s < src.slots(); ++s) {
        uint32_t v;
        if (s == alpha) {
          v = src.sample(x0, y0, s);
        } else {
          std::vector<uint32_t> window;
          for (int32_t yy = y0; yy <= y1; ++yy)
            for (int32_t xx = x0; xx <= x1; ++xx) window.push_back(src.sample(xx, yy, s));
          std::sort(window.begin(), window.end());
          // A type other than min or max takes the median. An even count gives the upper of the
          // two middle samples: index 2 of 4, index 3 of 6.
          v = type == kRankMin ? window.front()
              : type == kRankMax ? window.back()
                                 : window[window.size() / 2];
        }
        // The full mask needs its own case because the blend shifts instead of dividing by the
        // maximum: a 255 with m = 255 would come out as (255 * 255) >> 8 = 254. It also brings
        // back the source's alpha, while a partial mask leaves the window's alpha unblended. The
        // 16-bit sum is at most 65535 * 65535, which still fits in 32 bits.
        if (m == src.max()) {
          v = src.sample(x, y, s);
        } else if (m != 0 && s != alpha) {
          v = (src.sample(x, y, s) * m + (src.max() - m) * v) >> (src.wide() ? 16 : 8);
        }
        out.setSample(x, y, s, v);
      }
    }
  return out;
}

// The canary seed must be the one the caller used for its reference's starting image. Equal seeds
// and sizes give equal bytes, so any padding a worker writes shows up as a difference.
Image filtered(const Image& src, int32_t type, TestMask* mask = nullptr, int32_t bands = 3,
               bool threads = false, uint32_t canary = 99) {
  Image dst = src;
  dst.fill(canary);
  RankOrderJob job = jobFor(src, type);
  const bool wide = src.wide();
  const RowWorker worker = kRankRows.pick(mask != nullptr, wide);
  testing::runBands(&job.header, worker, src, dst, mask, bands, threads);
  return dst;
}

TEST(RankOrder, GreyOneToNine) {
  struct Case {
    int32_t type;
    uint32_t centre, corner;
  };
  // Centre: the true median 5 (sorted position 4 of 9). Corner (0, 0):
  // window 1, 2, 4, 5, position 2 of 4. A type of 7 filters as MEDIAN.
  for (const Case c : {Case{kRankMin, 1, 1}, Case{kRankMax, 9, 5}, Case{kRankMedian, 5, 4},
                       Case{7, 5, 4}}) {
    // The rows read 1 2 3, 4 5 6 and 7 8 9. The corner's even window tells the upper middle
    // sample, 4, from the lower one, 2.
    Image src(layoutNamed("GREY8"), 3, 3);
    for (int32_t i = 0; i < 9; ++i) src.setSample(i % 3, i / 3, 0, static_cast<uint32_t>(i + 1));
    const Image out = filtered(src, c.type);
    EXPECT_EQ(out.sample(1, 1, 0), c.centre) << "type " << c.type;
    EXPECT_EQ(out.sample(0, 0, 0), c.corner) << "type " << c.type;
  }
}

TEST(RankOrder, AlphaComesFromTheTopLeftOfTheWindow) {
  Image src(layoutNamed("RGBA8"), 4, 3);
  src.fill(5);
  const Image out = filtered(src, kRankMedian);
  // The window of (2, 1) starts at (1, 0). At (0, 0) clipping makes the pixel its own top left,
  // and at (3, 2) the cut on the right and bottom leaves the start at (2, 1).
  EXPECT_EQ(out.sample(2, 1, 3), src.sample(1, 0, 3));
  EXPECT_EQ(out.sample(0, 0, 3), src.sample(0, 0, 3));
  EXPECT_EQ(out.sample(3, 2, 3), src.sample(2, 1, 3));
}

TEST(RankOrder, FullyMaskedPixelKeepsTheSource) {
  // A protected 255 stays 255 whatever the filter gives; 0 keeps the filter.
  Image src(layoutNamed("GREY8"), 3, 3);
  for (int32_t i = 0; i < 9; ++i) src.setSample(i % 3, i / 3, 0, i == 4 ? 255 : 10);
  TestMask mask(3, 3, 1);
  std::fill(mask.values.begin(), mask.values.end(), 0);
  // Index 4 is column 1 of row 1. The 8-bit worker gets the high byte, 255, which is the full mask
  // at that depth.
  mask.values[4] = 0xFFFF;
  const Image out = filtered(src, kRankMin, &mask);
  EXPECT_EQ(out.sample(1, 1, 0), 255u);
  EXPECT_EQ(out.sample(0, 0, 0), 10u);
}

TEST(RankOrder, SlotsCountSamplesNotChannels) {
  Image rgba16(layoutNamed("RGBA16"), 3, 3), rgba8(layoutNamed("RGBA8"), 3, 3);
  // RGBA16 has 8 bytes per pixel but 2 per sample, so a count of bytes would give 8 slots here
  // instead of 4.
  EXPECT_EQ(jobFor(rgba16, kRankMin).slotsPerPixel, 4);
  EXPECT_EQ(jobFor(rgba16, kRankMin).alphaSlot, 3);
  EXPECT_EQ(jobFor(rgba8, kRankMin).slotsPerPixel, 4);
}

// Every type, depth and layout, odd sizes including one pixel wide or high,
// padded rows, with and without a mask, against the reference.
class RankOrderImages
    : public ::testing::TestWithParam<std::tuple<const char*, int32_t, bool>> {};

TEST_P(RankOrderImages, MatchReference) {
  const auto [layout, type, masked] = GetParam();
  struct Size {
    int32_t w, h, padding;
  };
  uint32_t seed = 1;
  // runBands uses 3 bands where the height allows: 11 rows split into 0-3, 3-7 and 7-11, so
  // windows at a band's edge read rows of the next band. One-row images run as a single band.
  for (const Size sz : {Size{1, 1, 0}, Size{1, 7, 3}, Size{9, 1, 0}, Size{2, 2, 1},
                        Size{37, 11, 5}, Size{300, 5, 2}, Size{1030, 3, 0}}) {
    Image src(layoutNamed(layout), sz.w, sz.h, sz.padding);
    src.fill(seed++);
    TestMask mask(sz.w, sz.h, seed++);
    TestMask* m = masked ? &mask : nullptr;
    Image before = src;
    // This overwrites the copied pixels and padding alike, so the image stays a valid starting
    // point after src is refilled below.
    before.fill(99);
    EXPECT_TRUE(testing::sameImage(reference(src, before, type, m), filtered(src, type, m)))
        << sz.w << " x " << sz.h;
    // Equal neighbours and ties.
    src.fillCoarse(seed++);
    EXPECT_TRUE(testing::sameImage(reference(src, before, type, m), filtered(src, type, m)))
        << sz.w << " x " << sz.h << ", coarse";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RankOrderImages,
    ::testing::Combine(::testing::Values("GREY8", "GREYALPHA8", "RGB8", "RGBA8", "BGRA8",
                                         "ARGB8", "GREY16", "RGB16", "RGBA16", "ARGB16"),
                       ::testing::Values(kRankMin, kRankMax, kRankMedian),
                       ::testing::Bool()));

// Each build of the row routines against the reference, by name; the table
// of cases above runs the build this processor takes.
class RankOrderRoute : public testing::RouteTest {};

TEST_P(RankOrderRoute, MatchesReference) {
  uint32_t seed = 40;
  for (const char* layout : {"GREY8", "RGB8", "RGBA8", "RGB16", "BGRA16"})
    for (int32_t type : {kRankMin, kRankMax, kRankMedian}) {
      // The 3 bytes of padding make the stride odd, 301 * 6 + 3 = 1809 for RGB16, so alternate
      // 16-bit rows start at an odd offset.
      Image src(layoutNamed(layout), 301, 6, 3);
      src.fill(seed++);
      TestMask mask(301, 6, seed++);
      Image before = src;
      before.fill(99);
      EXPECT_TRUE(testing::sameImage(reference(src, before, type, nullptr), filtered(src, type)))
          << layout << " type " << type;
      EXPECT_TRUE(testing::sameImage(reference(src, before, type, &mask),
                                     filtered(src, type, &mask)))
          << layout << " type " << type << " masked";
    }
}
INSTANTIATE_TEST_SUITE_P(Builds, RankOrderRoute, KS_EVERY_BUILD, testing::routeName);

// Rows run on threads of their own give what one band gives.
TEST(RankOrderThreads, BandsOnThreadsEqualOneBand) {
  for (const char* layout : {"RGBA8", "RGBA16"}) {
    Image src(layoutNamed(layout), 301, 64, 4);
    src.fill(7);
    TestMask mask(301, 64, 8);
    // The 64 rows make 8 bands of 8. The threads share one job, and runBands expects their counts
    // to add up to 64 once they have joined.
    EXPECT_TRUE(testing::sameImage(filtered(src, kRankMedian, nullptr, 1),
                                   filtered(src, kRankMedian, nullptr, 8, true)));
    EXPECT_TRUE(testing::sameImage(filtered(src, kRankMax, &mask, 1),
                                   filtered(src, kRankMax, &mask, 8, true)));
  }
}

TEST(RankOrder, CancelStopsAfterTheCurrentRow) {
  Image src(layoutNamed("GREY8"), 5, 6);
  Image dst = src;
  RankOrderJob job = jobFor(src, kRankMin);
  // The header is filled by hand because runBands expects the full row count. Cancel is set before
  // the worker starts, yet one row is still done: the flag takes effect after a row, not before
  // the first.
  job.header.cancel = 1;
  job.header.width = 5;
  job.header.height = 6;
  job.header.srcPixels = src.data.pixels;
  job.header.dstPixels = dst.data.pixels;
  job.header.srcRowBytes = job.header.dstRowBytes = 5;
  job.header.srcPixelBytes = job.header.dstPixelBytes = 1;
  RowBand band{0, 6, 0, &job.header};
  EXPECT_EQ(rankRows8(&band), 0);
  EXPECT_EQ(job.header.rowsDone, 1);
  EXPECT_EQ(band.done, 1);
}

}  // namespace
}  // namespace ks::effects
