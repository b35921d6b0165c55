// Replace colour: the preparation's numbers, the colour distances, and the
// row workers against a per-pixel version written from the effect's table.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "color_distance.h"
#include "kernel_images.h"
#include "kernel_support.h"
#include "replace_color_job.h"
#include "routes.h"

namespace ks::effects {
namespace {

using testing::Image;
using testing::layoutNamed;
using testing::TestMask;

// Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0 stays 0, 128
// becomes 32896 and 255 becomes exactly 65535.
RGBColorData colour8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return {r, g, b, a, uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 257)};
}

// Tolerance is 10 percent; all other settings start at zero, so the method is 0 and outerFill,
// shading and replaceAlpha are off until a test sets them.
ReplaceColorData settings() {
  ReplaceColorData d{};
  d.tolerance = 10.0;
  d.valueIsPercent = 1;
  return d;
}

// The distances as written: 8-bit sums in 32 bits, rooted through single
// precision; 16-bit sums in 64 bits, rooted in double.
uint32_t literal8(const int32_t d[3], const int32_t w[3]) {
  // The largest sum, 9 * 255 * 255 = 585225, fits in 32 bits and is below 2^24, so the conversion
  // to float is exact. The final cast drops the fraction of the root.
  const int32_t sum = w[0] * d[0] * d[0] + w[1] * d[1] * d[1] + w[2] * d[2] * d[2];
  return static_cast<uint32_t>(static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sum)))));
}
uint32_t literal16(const int64_t d[3], const int64_t w[3]) {
  // The largest sum here is 9 * 65535 * 65535 = 38653526025, too big for 32 bits but still exact
  // in a double.
  const int64_t sum = w[0] * d[0] * d[0] + w[1] * d[1] * d[1] + w[2] * d[2] * d[2];
  return static_cast<uint32_t>(std::sqrt(static_cast<double>(sum)));
}

TEST(ColorDistance, MatchesTheFormulasAndTheirBounds) {
  std::mt19937 rng(3);
  const int32_t plain[3] = {1, 1, 1}, weighted[3] = {2, 4, 3};
  const int64_t plain64[3] = {1, 1, 1}, weighted64[3] = {2, 4, 3};
  for (int i = 0; i < 20000; ++i) {
    uint32_t v[6];
    for (uint32_t& x : v) x = rng();
    const int32_t d8[3] = {int32_t(v[0] & 0xFF) - int32_t(v[3] & 0xFF),
                           int32_t(v[1] & 0xFF) - int32_t(v[4] & 0xFF),
                           int32_t(v[2] & 0xFF) - int32_t(v[5] & 0xFF)};
    const int64_t d16[3] = {int64_t(v[0] & 0xFFFF) - int64_t(v[3] & 0xFFFF),
                            int64_t(v[1] & 0xFFFF) - int64_t(v[4] & 0xFFFF),
                            int64_t(v[2] & 0xFFFF) - int64_t(v[5] & 0xFFFF)};
    // The functions get the raw 32-bit random values while the expected results use the low 8 or
    // 16 bits, so the higher bits must not affect a distance. The first three arguments are one
    // colour and the last three the other.
    ASSERT_EQ(euclidean8(v[0], v[1], v[2], v[3], v[4], v[5]), literal8(d8, plain));
    ASSERT_EQ(euclideanWeighted8(v[0], v[1], v[2], v[3], v[4], v[5]), literal8(d8, weighted));
    ASSERT_EQ(euclidean16(v[0], v[1], v[2], v[3], v[4], v[5]), literal16(d16, plain64));
    ASSERT_EQ(euclideanWeighted16(v[0], v[1], v[2], v[3], v[4], v[5]),
              literal16(d16, weighted64));
  }
  // The root of 3 * 255 * 255 is about 441.67 and is truncated to 441. The weights add up to 9, so
  // the weighted maxima are exact: 3 * 255 = 765 and 3 * 65535 = 196605.
  EXPECT_EQ(euclidean8(255, 255, 255, 0, 0, 0), 441u);
  EXPECT_EQ(euclideanWeighted8(255, 255, 255, 0, 0, 0), 765u);
  EXPECT_EQ(euclidean16(65535, 65535, 65535, 0, 0, 0), 113509u);  // the maximum says 113510
  EXPECT_EQ(euclideanWeighted16(65535, 65535, 65535, 0, 0, 0), 196605u);
  // The sum bounds sit exactly at the last sum within each threshold.
  for (uint32_t t : {0u, 1u, 44u, 76u, 441u, 764u}) {
    // Because roots are truncated, a threshold t still accepts sums just below (t + 1) squared:
    // for t = 1 the bound is 3, as the root of 3 truncates to 1 and the root of 4 is 2. Comparing
    // a sum with the bound thus gives the same answer as comparing its distance with t.
    EXPECT_LE(distanceFromSum8(sumBound8(t)), t);
    EXPECT_GT(distanceFromSum8(sumBound8(t) + 1), t);
  }
  for (uint32_t t : {0u, 11351u, 19660u, 196604u}) {
    EXPECT_LE(distanceFromSum16(sumBound16(t)), t);
    EXPECT_GT(distanceFromSum16(sumBound16(t) + 1), t);
  }
}

// 16-bit rows compare sums kept as two 32-bit halves; every split of a sum,
// carries between the halves included, must compare as the whole sum does.
TEST(ColorDistance, SplitSumsCompareAsWholeSums) {
  // This is the largest weighted sum, with weights 2 + 4 + 3 = 9 and each difference at 65535.
  const uint64_t top = 9ull * 65535 * 65535;
  for (uint64_t bound : {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536},
                         uint64_t{65537}, uint64_t{0xFFFFFFFF}, uint64_t{1} << 32,
                         (uint64_t{1} << 32) + 65535, sumBound16(19660), sumBound16(11351), top}) {
    const SplitBound split(bound);
    // One below, at and above the bound are enough to see the comparison flip. A bound of 0 starts
    // at 0, since 0 - 1 would wrap around in unsigned arithmetic.
    for (uint64_t sum = bound == 0 ? 0 : bound - 1; sum <= bound + 1; ++sum) {
      // Moving a carry takes 1 from the high half and adds 65536 to the low one without changing
      // the sum: 65537 is highs 1, lows 1 or highs 0, lows 65537. The limit of sum >> 16 keeps
      // highs from going below zero. Nine low halves total at most 9 * 65535 = 589815, a carry of
      // 8, so trying up to 9 covers them.
      for (uint32_t carried = 0; carried <= std::min<uint64_t>(sum >> 16, 9); ++carried) {
        const auto highs = static_cast<uint32_t>((sum >> 16) - carried);
        const auto lows = static_cast<uint32_t>((sum & 0xFFFF) + uint64_t{carried} * 65536);
        EXPECT_EQ(splitSumWithin(highs, lows, split), sum <= bound)
            << "bound " << bound << " sum " << sum << " carried " << carried;
      }
    }
  }
  // The square, 4294836225, fits in 32 bits only as an unsigned value. Both orders are checked
  // because the difference must not depend on which operand is larger.
  EXPECT_EQ(squareOfDifference(0, 65535), 65535u * 65535u);
  EXPECT_EQ(squareOfDifference(65535, 0), 65535u * 65535u);
}

TEST(ReplaceColorPrepare, Thresholds) {
  struct Case {
    const char* layout;
    int32_t method;
    double value;
    bool percent;
    Refusal refusal;
    uint32_t threshold;
  };
  // A percentage is taken of the method's maximum and loses its fraction: 10 percent of 442 is
  // 44.2 and gives 44, 10 percent of 765 is 76.5 and gives 76. An absolute value may equal the
  // maximum but not pass it, so 442 is accepted and 443 refused. For 16-bit pixels with method 0
  // the maximum is 113510.
  const Case cases[] = {
      {"RGB8", 0, 10, true, Refusal::none, 44},
      {"RGB8", 1, 10, true, Refusal::none, 76},
      {"RGB16", 0, 10, true, Refusal::none, 11351},
      {"RGB16", 1, 10, true, Refusal::none, 19660},
      {"RGB8", 0, 100, true, Refusal::none, 442},
      {"RGB8", 0, 100.5, true, Refusal::invalidArgument, 0},
      {"RGB8", 0, 442, false, Refusal::none, 442},
      {"RGB8", 0, 443, false, Refusal::invalidArgument, 0},
      {"RGB8", 1, 765, false, Refusal::none, 765},
      {"RGB16", 0, 113511, false, Refusal::invalidArgument, 0},
      {"RGB8", 0, -1, false, Refusal::invalidArgument, 0},
      {"RGB8", 0, std::nan(""), true, Refusal::invalidArgument, 0},
  };
  for (const Case& c : cases) {
    ReplaceColorData d = settings();
    d.colorDifferenceMethod = c.method;
    d.tolerance = c.value;
    d.valueIsPercent = c.percent;
    Image img(layoutNamed(c.layout), 1, 1);
    ReplaceColorJob job{};
    EXPECT_EQ(prepareReplaceColor(d, img.data, &job), c.refusal) << c.layout << " " << c.value;
    // The threshold is compared only when the preparation succeeds; a refusal makes no promise
    // about the job's fields here.
    if (c.refusal == Refusal::none) {
      EXPECT_EQ(job.threshold, c.threshold) << c.value;
    }
  }
}

TEST(ReplaceColorPrepare, RefusalsComeInOrder) {
  ReplaceColorData d = settings();
  // An absolute tolerance this large would be refused as an invalid argument on its own, so the
  // formatRefused result below shows which check comes first.
  d.tolerance = 1e9;
  d.valueIsPercent = 0;
  Image ink(layoutNamed("RGBA8"), 1, 1);
  ink.data.imageFormat = 14;  // refused format beats the tolerance
  ReplaceColorJob job{};
  EXPECT_EQ(prepareReplaceColor(d, ink.data, &job), Refusal::formatRefused);
  // A pixel wider than eight channels would overrun the tables.
  Image wide(layoutNamed("RGBA8"), 1, 1);
  wide.data.bytesPerPixel = 9;
  EXPECT_EQ(prepareReplaceColor(settings(), wide.data, &job), Refusal::invalidArgument);
  Image wide16(layoutNamed("RGBA16"), 1, 1);
  // The 16-bit limit is on channelCount, not on bytes: an ordinary RGBA16 pixel already takes 8
  // bytes with 4 channels.
  wide16.data.channelCount = 9;
  EXPECT_EQ(prepareReplaceColor(settings(), wide16.data, &job), Refusal::invalidArgument);
}

TEST(ReplaceColorPrepare, ChannelTablesFollowTheOffsets) {
  ReplaceColorData d = settings();
  d.sourceColor = colour8(10, 20, 31, 40);
  d.fillColor = colour8(1, 2, 3, 4);
  ReplaceColorJob job{};
  // The tables are indexed by a channel's place in the pixel, not by colour. In ARGB8 alpha is at
  // 0 and red at 1, so entry 0 holds the alpha 40 and entry 1 the red 10.
  Image argb(layoutNamed("ARGB8"), 1, 1);
  ASSERT_EQ(prepareReplaceColor(d, argb.data, &job), Refusal::none);
  EXPECT_EQ(job.redChannel, 1);
  EXPECT_EQ(job.blueChannel, 3);
  EXPECT_EQ(job.sourceByChannel[0], 40);
  EXPECT_EQ(job.sourceByChannel[1], 10);
  EXPECT_EQ(job.fillByChannel[3], 3);
  // Grey: the truncated average of red, green and blue; (10, 20, 31) is 20.
  ReplaceColorJob grey{};
  // The red, green and blue indices all point at the one grey channel, so the ordinary distance
  // counts a grey difference three times: 10 levels apart gives the root of 300, truncated to 17.
  // Alpha keeps its own entry and takes no part in the average.
  Image ag(layoutNamed("ALPHAGREY8"), 1, 1);
  ASSERT_EQ(prepareReplaceColor(d, ag.data, &grey), Refusal::none);
  EXPECT_EQ(grey.sourceByChannel[1], 20);
  EXPECT_EQ(grey.fillByChannel[1], 2);
  EXPECT_EQ(grey.sourceByChannel[0], 40);
  EXPECT_EQ(grey.redChannel, 1);
  EXPECT_EQ(grey.greenChannel, 1);
  EXPECT_EQ(grey.blueChannel, 1);
  ReplaceColorJob wide{};
  // For 16-bit layouts the indices count samples, not bytes, so red in BGRA16 is channel 2, and
  // the tables hold the colour's 16-bit values.
  Image bgra16(layoutNamed("BGRA16"), 1, 1);
  ASSERT_EQ(prepareReplaceColor(d, bgra16.data, &wide), Refusal::none);
  EXPECT_EQ(wide.redChannel, 2);
  EXPECT_EQ(wide.sourceByChannel[2], 10 * 257);
  EXPECT_EQ(wide.sourceByChannel[3], 40 * 257);
}

// The slow obvious worker, straight from the table of results.
Image reference(const Image& src, const Image& before, const ReplaceColorJob& job,
                const TestMask* mask) {
  Image out = before;
  const bool wide = src.wide();
  // An 8-bit pixel is walked by its bytes and a 16-bit one by its channel count, the same fields
  // the preparation limits to eight.
  const int32_t channels = wide ? src.data.channelCount : src.data.bytesPerPixel;
  const int32_t alpha = wide ? src.data.alphaOffset / 2 : src.data.alphaOffset;
  const ColorDistance distance = wide ? job.distance16 : job.distance8;
  const int32_t top = static_cast<int32_t>(src.max());
  for (int32_t y = 0; y < src.data.height; ++y)
    for (int32_t x = 0; x < src.data.width; ++x) {
      // Samples are read as signed values so that the shading sums can drop below zero before they
      // are clamped.
      auto p = [&](int32_t c) { return static_cast<int32_t>(src.sample(x, y, c)); };
      // The threshold itself counts as a match. Alpha is not part of the distance, so pixels that
      // differ only in alpha match alike.
      const bool match = distance(p(job.redChannel), p(job.greenChannel), p(job.blueChannel),
                                  job.sourceByChannel[job.redChannel],
                                  job.sourceByChannel[job.greenChannel],
                                  job.sourceByChannel[job.blueChannel]) <= job.threshold;
      const uint32_t m = mask ? mask->at(x, y, wide) : 0;
      for (int32_t c = 0; c < channels; ++c) {
        const int32_t s = job.sourceByChannel[c], f = job.fillByChannel[c];
        const bool keepAlpha = c == alpha && !job.replaceAlpha;
        int32_t r;
        // With outerFill off, pixels that do not match are kept; with it on, those that match are
        // kept. Shading adds the pixel's deviation from the source colour to the fill for a match
        // and subtracts it otherwise: with s = 100 and f = 50, a matching 104 becomes 54, while a
        // 110 outside the match becomes 40.
        if (match == static_cast<bool>(job.outerFill) || keepAlpha)
          r = p(c);
        else if (!job.shading)
          r = f;
        else if (match)
          r = std::clamp(p(c) + f - s, 0, top);
        else
          r = std::clamp(s + f - p(c), 0, top);
        uint32_t v = static_cast<uint32_t>(r);
        const uint32_t px = static_cast<uint32_t>(p(c));
        // A full mask returns the pixel exactly, which the shifted blend would not. Unlike the
        // rank filter's, this blend includes alpha, so an alpha of 9 kept by the effect drops to
        // (9 * 128 + 9 * 127) >> 8 = 8 under a mask of 128.
        if (m == src.max())
          v = px;
        else if (m != 0)
          v = wide ? (v * (65535 - m) + px * m) >> 16 : (px * m + v * (255 - m)) >> 8;
        out.setSample(x, y, c, v);
      }
    }
  return out;
}

Image replaced(const Image& src, const ReplaceColorJob& prepared, TestMask* mask,
               bool inPlace = false, int32_t bands = 3, bool threads = false) {
  // runBands writes into the header, so each run works on its own copy and the prepared job can be
  // used again.
  ReplaceColorJob job = prepared;
  Image dst = src;
  if (!inPlace) dst.fill(99);
  const bool wide = src.wide();
  const RowWorker worker = kReplaceRows.pick(mask != nullptr, wide);
  if (inPlace) {
    // Source and destination are the same bitmap here, a copy that starts with the source's
    // pixels. The caller's src stays unchanged and can still feed the reference.
    testing::runBands(&job.header, worker, dst, dst, mask, bands, threads);
  } else {
    testing::runBands(&job.header, worker, src, dst, mask, bands, threads);
  }
  return dst;
}

ReplaceColorJob randomJob(const Image& src, std::mt19937& rng) {
  ReplaceColorData d = settings();
  // Colours on the coarse image's levels, so exact and near matches occur.
  auto level = [&] { return static_cast<uint8_t>((rng() % 4) * 85 + rng() % 3); };
  // The sums reach 257 and wrap to a byte, so 255 + 2 becomes 1. At 16 bits, 85 * 257 = 21845 is
  // exactly one coarse level, so these colours also meet the coarse 16-bit images. The order in
  // which the arguments draw from rng is unspecified, which does no harm because the reference and
  // the workers share the finished job.
  d.sourceColor = colour8(level(), level(), level(), level());
  d.fillColor = colour8(level(), level(), level(), level());
  // Method 2 is drawn as well, and the preparation is expected to accept it. Tolerances are 0,
  // 7.5, 15, 22.5 or 30 percent.
  d.colorDifferenceMethod = static_cast<int32_t>(rng() % 3);
  d.tolerance = (rng() % 5) * 7.5;
  d.outerFill = rng() % 2;
  d.shading = rng() % 2;
  d.replaceAlpha = rng() % 2;
  ReplaceColorJob job{};
  EXPECT_EQ(prepareReplaceColor(d, src.data, &job), Refusal::none);
  return job;
}

class ReplaceColorImages : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(ReplaceColorImages, MatchReference) {
  const auto [layout, masked] = GetParam();
  std::mt19937 rng(11);
  struct Size {
    int32_t w, h, padding;
  };
  for (const Size sz : {Size{1, 1, 0}, Size{13, 5, 3}, Size{257, 3, 1}}) {
    for (int round = 0; round < 24; ++round) {
      Image src(layoutNamed(layout), sz.w, sz.h, sz.padding);
      // Odd rounds use arbitrary bytes; even rounds use the coarse levels, on which matches are
      // common.
      if (round % 2) src.fill(rng()); else src.fillCoarse(rng());
      const ReplaceColorJob job = randomJob(src, rng);
      TestMask mask(sz.w, sz.h, rng());
      TestMask* m = masked ? &mask : nullptr;
      Image before = src;
      before.fill(99);
      // The assertion ends the case at the first mismatch, and the fixed rng seed lets the round
      // be repeated.
      ASSERT_TRUE(testing::sameImage(reference(src, before, job, m), replaced(src, job, m)))
          << "round " << round;
      // In place gives what a new bitmap gets.
      ASSERT_TRUE(testing::sameImage(reference(src, src, job, m), replaced(src, job, m, true)))
          << "in place, round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReplaceColorImages,
                         ::testing::Combine(::testing::Values("GREY8", "GREYALPHA8",
                                                              "ALPHAGREY8", "RGB8", "RGBA8",
                                                              "BGRA8", "ARGB8", "RGBX8",
                                                              "GREY16", "GREYALPHA16", "RGB16",
                                                              "RGBA16", "BGRA16", "ARGB16"),
                                            ::testing::Bool()));

// Each setting on one RGBA pixel, source colour (100, 100, 100) and fill (50,
// 60, 70, 80), with its result worked out by hand: tolerance 0 and 100
// percent, OuterFill, replaceAlpha, shading (with OuterFill, mirrored), the
// mask.
TEST(ReplaceColor, WorkedCases) {
  struct Case {
    const char* what;
    RGBColorData pixel;
    double tolerance;
    bool outer, shading, replaceAlpha;
    uint16_t mask;  // 16-bit scale; 0: unmasked
    RGBColorData expected;
  };
  const RGBColorData fill = colour8(50, 60, 70, 80);
  // In the last case 0x8000 reaches the 8-bit worker as 128. Red is (200 * 128 + 50 * 127) >> 8 =
  // 124, green (100 * 128 + 60 * 127) >> 8 = 79 and blue (100 * 128 + 70 * 127) >> 8 = 84. In the
  // mirror case green is 100 + 60 - 255 = -95, clamped to 0.
  const Case cases[] = {
      {"exact match, tolerance 0", colour8(100, 100, 100, 9), 0, false, false, false, 0,
       colour8(50, 60, 70, 9)},
      {"one level off, tolerance 0", colour8(101, 100, 100, 9), 0, false, false, false, 0,
       colour8(101, 100, 100, 9)},
      {"100 percent matches all", colour8(255, 0, 0, 9), 100, false, false, false, 0,
       colour8(50, 60, 70, 9)},
      {"100 percent with OuterFill replaces none", colour8(255, 0, 0, 9), 100, true, false,
       false, 0, colour8(255, 0, 0, 9)},
      {"replaceAlpha writes the fill alpha", colour8(100, 100, 100, 9), 0, false, false, true, 0,
       colour8(50, 60, 70, 80)},
      {"shading keeps the deviation", colour8(104, 100, 98, 9), 10, false, true, false, 0,
       colour8(54, 60, 68, 9)},
      {"mirror: 10 brighter becomes 10 darker", colour8(110, 255, 100, 9), 10, true, true, false,
       0, colour8(40, 0, 70, 9)},
      {"fully masked keeps the pixel", colour8(200, 100, 100, 9), 100, false, false, false,
       0xFFFF, colour8(200, 100, 100, 9)},
      {"mask 128 blends", colour8(200, 100, 100, 9), 100, false, false, false, 0x8000,
       colour8(124, 79, 84, 8)},
  };
  for (const Case& c : cases) {
    ReplaceColorData d = settings();
    // The alpha defaults to 255 while the pixels have 9, so the exact matches also show that alpha
    // is left out of the comparison.
    d.sourceColor = colour8(100, 100, 100);
    d.fillColor = fill;
    d.tolerance = c.tolerance;
    d.outerFill = c.outer;
    d.shading = c.shading;
    d.replaceAlpha = c.replaceAlpha;
    Image src(layoutNamed("RGBA8"), 1, 1);
    // Indexing from red8 relies on the 8-bit fields following each other as red, green, blue,
    // alpha, the order of the slots in RGBA8.
    for (int s = 0; s < 4; ++s) src.setSample(0, 0, s, (&c.pixel.red8)[s]);
    ReplaceColorJob job{};
    ASSERT_EQ(prepareReplaceColor(d, src.data, &job), Refusal::none);
    TestMask mask(1, 1, 0);
    mask.values[0] = c.mask;
    // A mask value of 0 passes no mask at all, so those cases run the unmasked worker.
    const Image out = replaced(src, job, c.mask ? &mask : nullptr);
    for (int s = 0; s < 4; ++s)
      EXPECT_EQ(out.sample(0, 0, s), (&c.expected.red8)[s]) << c.what << ", slot " << s;
  }
}

// Each build of the row routines against the reference, by name; the table
// of cases above runs the build this processor takes.
class ReplaceColorRoute : public testing::RouteTest {};

TEST_P(ReplaceColorRoute, MatchesReference) {
  std::mt19937 rng(23);
  for (const char* layout : {"GREY8", "GREYALPHA8", "RGB8", "RGBA8", "GREY16", "RGB16", "RGBA16"})
    for (int round = 0; round < 8; ++round) {
      // Three rows give each of the three bands one row. The single byte of padding makes the
      // 16-bit strides odd, for example 150 * 2 + 1 = 301 for GREY16.
      Image src(layoutNamed(layout), 150, 3, 1);
      src.fillCoarse(rng());
      const ReplaceColorJob job = randomJob(src, rng);
      Image before = src;
      before.fill(99);
      ASSERT_TRUE(testing::sameImage(reference(src, before, job, nullptr),
                                     replaced(src, job, nullptr)))
          << layout << " round " << round;
      ASSERT_TRUE(testing::sameImage(reference(src, src, job, nullptr),
                                     replaced(src, job, nullptr, true)))
          << layout << " in place, round " << round;
    }
}
INSTANTIATE_TEST_SUITE_P(Builds, ReplaceColorRoute, KS_EVERY_BUILD, testing::routeName);

TEST(ReplaceColorThreads, BandsOnThreadsEqualOneBand) {
  std::mt19937 rng(5);
  for (const char* layout : {"RGBA8", "RGB16"}) {
    Image src(layoutNamed(layout), 129, 48, 2);
    src.fillCoarse(1);
    const ReplaceColorJob job = randomJob(src, rng);
    TestMask mask(129, 48, 2);
    EXPECT_TRUE(testing::sameImage(replaced(src, job, nullptr, false, 1),
                                   replaced(src, job, nullptr, false, 6, true)));
    // The masked run works in place, with 6 threads of 8 rows each reading and writing one bitmap.
    // That can equal a single band because a pixel's result depends on that pixel alone, not on
    // its neighbours.
    EXPECT_TRUE(testing::sameImage(replaced(src, job, &mask, true, 1),
                                   replaced(src, job, &mask, true, 6, true)));
  }
}

}  // namespace
}  // namespace ks::effects
