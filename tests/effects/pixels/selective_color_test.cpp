// Selective colour: preparation numbers, the grey and sepia tones, and the
// apply and mask workers against a per-pixel version written from the
// effect's description.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

#include "color_distance.h"
#include "kernel_images.h"
#include "selective_color_job.h"
#include "routes.h"

namespace ks::effects {
namespace {

using testing::Image;
using testing::layoutNamed;
using testing::TestMask;

// One colour to match. The first four fields can be given alone, as in {100, 50, 25, 0}:
// positioned then stays false and the colour matches anywhere in the image, with x, y and radius
// never consulted.
struct Colour {
  uint16_t r, g, b;  // already multiplied by the colour's alpha
  // The largest weighted distance that still matches, inclusive, so 0 accepts only colours at
  // distance 0.
  uint32_t threshold;
  bool positioned = false;
  int32_t x = 0, y = 0;
  float radius = 0;
};

// Fills a job directly, without prepareSelectiveColor, so that a test can pick exact thresholds
// and strengths instead of tolerances. The count is not checked: the list must fit the job's
// per-colour arrays.
SelectiveColorJob jobFor(const Image& src, const std::vector<Colour>& colours, bool sepia,
                         int32_t strength) {
  SelectiveColorJob job{};
  job.colorCount = static_cast<uint8_t>(colours.size());
  for (size_t k = 0; k < colours.size(); ++k) {
    job.colorRed[k] = colours[k].r;
    job.colorGreen[k] = colours[k].g;
    job.colorBlue[k] = colours[k].b;
    job.thresholds[k] = colours[k].threshold;
    job.hasPosition[k] = colours[k].positioned;
    job.centerX[k] = colours[k].x;
    job.centerY[k] = colours[k].y;
    job.radii[k] = colours[k].radius;
  }
  // The layout's offsets are in bytes, the job's channels in samples. Red at byte 2 of an ARGB16
  // pixel becomes channel 1.
  const int32_t div = src.wide() ? 2 : 1;
  job.redChannel = static_cast<uint8_t>(src.layout.red / div);
  job.greenChannel = static_cast<uint8_t>(src.layout.green / div);
  job.blueChannel = static_cast<uint8_t>(src.layout.blue / div);
  job.sepiaStrength = strength;
  // Only the background function of the source's depth is set; the other pointer stays null from
  // the job{} above.
  if (src.wide())
    job.background16 = sepia ? &sepiaBackground16 : &greyBackground16;
  else
    job.background8 = sepia ? &sepiaBackground8 : &greyBackground8;
  return job;
}

// --- The slow obvious version ---

struct Rgb {
  // Wide enough for samples of either depth, so the reference code needs no second version.
  uint32_t r, g, b;
};

// Tries the colours in order and stops at the first that matches. A positioned colour whose circle
// misses the pixel does not end the search: a later colour may still match.
bool referenceMatch(const Image& src, const SelectiveColorJob& job, int32_t x, int32_t y) {
  const bool wide = src.wide();
  Rgb v{src.atOffset(x, y, src.layout.red), src.atOffset(x, y, src.layout.green),
        src.atOffset(x, y, src.layout.blue)};
  // The comparison uses the samples scaled by alpha and truncated: 200 at alpha 128 is 200 * 128 /
  // 255 = 100.39, so 100. Only this local copy is scaled; referenceApply keeps the unscaled source
  // pixel on a match.
  if (src.data.hasAlpha) {
    const float a = static_cast<float>(src.atOffset(x, y, src.layout.alpha)) /
                    (wide ? 65535.0f : 255.0f);
    v = {uint32_t(float(v.r) * a), uint32_t(float(v.g) * a), uint32_t(float(v.b) * a)};
  }
  for (int k = 0; k < job.colorCount; ++k) {
    const uint32_t d = wide ? euclideanWeighted16(v.r, v.g, v.b, job.colorRed[k],
                                                  job.colorGreen[k], job.colorBlue[k])
                            : euclideanWeighted8(v.r, v.g, v.b, job.colorRed[k],
                                                 job.colorGreen[k], job.colorBlue[k]);
    if (d > job.thresholds[k]) continue;
    if (!job.hasPosition[k]) return true;
    const int64_t dx = int64_t(job.centerX[k]) - x, dy = int64_t(job.centerY[k]) - y;
    // The squared distance is rounded to single precision before the root, and the root again
    // after it. For centre (10, 10), pixel (13, 14) gives 9 + 16 = 25 and distance 5, which a
    // radius of 5 includes; pixel (14, 14) gives the root of 32, about 5.66, which it does not.
    const float dist = static_cast<float>(std::sqrt(double(float(dx * dx + dy * dy))));
    // Written so that a NaN radius compares false and matches nothing.
    if (job.radii[k] >= dist) return true;
  }
  return false;
}

// The tone of a pixel that no colour matched, in the range of the source's depth.
Rgb referenceBackground(const Rgb p, bool wide, bool sepia, int32_t strength) {
  if (!sepia) {
    // The two depths add the same products in a different order, and that order matters: a double
    // sum can land just under a whole number and then truncate down. Grey 128 gives 127 this way,
    // while 255 stays 255.
    const uint32_t y = wide ? uint32_t(p.r * 0.3 + p.g * 0.59 + p.b * 0.11)
                            : uint32_t(p.g * 0.59 + p.r * 0.3 + p.b * 0.11);
    return {y, y, y};
  }
  // The brightness is cut to an integer before the sepia offsets are added, so each channel is
  // truncated twice. For grey 128 it is 127, and at strength 55 red is 127 + 52.58 = 179.58, so
  // 179.
  const uint32_t y = uint32_t(p.g * 0.587 + p.r * 0.299 + p.b * 0.114);
  const float top = wide ? 65535.0f : 255.0f;
  auto channel = [&](double v) {
    float f = static_cast<float>(v);
    // The limits come before the conversion because turning a negative float into an unsigned
    // integer is undefined. Black at strength 55 has green at -14.96, which must end as 0.
    if (f < 0) f = 0;
    if (f > top) f = top;
    return static_cast<uint32_t>(f);
  };
  const double s = strength;
  return {channel(s * 0.956 + y), channel(y - s * 0.272), channel(y - s * 1.105)};
}

// Builds the expected bitmap from `before`, the destination's contents ahead of the run. Samples
// the loop does not write, such as the fourth one of RGBX, must come out as they were there. For
// an in-place run the caller passes the source itself.
Image referenceApply(const Image& src, const Image& before, const SelectiveColorJob& job,
                     bool sepia, const TestMask* mask) {
  Image out = before;
  const bool wide = src.wide();
  const auto& l = src.layout;
  for (int32_t y = 0; y < src.data.height; ++y)
    for (int32_t x = 0; x < src.data.width; ++x) {
      const Rgb p{src.atOffset(x, y, l.red), src.atOffset(x, y, l.green),
                  src.atOffset(x, y, l.blue)};
      const uint32_t a = src.data.hasAlpha ? src.atOffset(x, y, l.alpha) : 0;
      // The match is decided on alpha-scaled samples, but both possible results are made from the
      // unscaled pixel.
      Rgb r = referenceMatch(src, job, x, y) ? p : referenceBackground(p, wide, sepia,
                                                                      job.sepiaStrength);
      uint32_t ra = a;
      const uint32_t m = mask ? mask->at(x, y, wide) : 0;
      // A full mask value keeps the source pixel whether or not a colour matches, and leaves alpha
      // untouched; 0 leaves the effect's result as it is.
      if (m == src.max()) {
        r = p;
      } else if (m != 0) {
        // The weights add up to 255 or 65535 but the shift divides by 256 or 65536, so even equal
        // inputs lose a little: 200 blended with 200 is 200 * 255 >> 8 = 199. At 16 bits the sum
        // is at most 65535 * 65535, which still fits in 32 bits.
        const uint32_t top = src.max(), shift = wide ? 16 : 8;
        auto blend = [&](uint32_t s, uint32_t v) { return (s * m + v * (top - m)) >> shift; };
        r = {blend(p.r, r.r), blend(p.g, r.g), blend(p.b, r.b)};
        // Alpha goes through the same blend with itself and drops too: 255 becomes 254 under a
        // partial mask.
        ra = blend(a, a);
      }
      // setSample takes a sample index, hence the division. Where a layout gives several channels
      // the same offset, blue is written last and stands.
      out.setSample(x, y, l.red / src.sampleBytes(), r.r);
      out.setSample(x, y, l.green / src.sampleBytes(), r.g);
      out.setSample(x, y, l.blue / src.sampleBytes(), r.b);
      if (src.data.hasAlpha) out.setSample(x, y, l.alpha / src.sampleBytes(), ra);
    }
  return out;
}

// Runs the apply worker on copies, so neither the caller's image nor its job changes and both can
// be used again for the next comparison.
Image applied(const Image& src, const SelectiveColorJob& prepared, TestMask* mask,
              bool inPlace = false, int32_t bands = 3, bool threads = false) {
  SelectiveColorJob job = prepared;
  Image dst = src;
  // Tests that build their own `before` image call fill(99) as well. The two arguments must stay
  // equal, or samples the worker leaves alone would differ from the reference.
  if (!inPlace) dst.fill(99);
  const bool wide = src.wide();
  // The choice depends on whether a mask is given, not on its values: a mask of zeros still takes
  // the masked worker.
  const RowWorker worker = kSelectiveRows.pick(mask != nullptr, wide);
  testing::runBands(&job.header, worker, inPlace ? dst : src, dst, mask, bands, threads);
  return dst;
}

// Sends a single pixel through the worker and returns its colour; the resulting alpha is not
// reported. A mask of 0 here means no mask at all, so the masked worker runs only for other
// values.
Rgb onePixel(const char* layout, Rgb p, uint32_t alpha, const std::vector<Colour>& colours,
             bool sepia, int32_t strength, uint16_t mask = 0) {
  Image src(layoutNamed(layout), 1, 1);
  const auto& l = src.layout;
  const int32_t sb = src.sampleBytes();
  src.setSample(0, 0, l.red / sb, p.r);
  src.setSample(0, 0, l.green / sb, p.g);
  src.setSample(0, 0, l.blue / sb, p.b);
  if (l.alpha != testing::kNone) src.setSample(0, 0, l.alpha / sb, alpha);
  TestMask m(1, 1, 0);
  m.values[0] = mask;
  const Image out = applied(src, jobFor(src, colours, sepia, strength), mask ? &m : nullptr);
  return {out.atOffset(0, 0, l.red), out.atOffset(0, 0, l.green), out.atOffset(0, 0, l.blue)};
}

void expectRgb(Rgb actual, Rgb expected, const char* what) {
  EXPECT_EQ(actual.r, expected.r) << what;
  EXPECT_EQ(actual.g, expected.g) << what;
  EXPECT_EQ(actual.b, expected.b) << what;
}

// With an empty colour list every pixel gets the background tone. By hand, (200, 100, 50) in grey
// is 60 + 59 + 5.5 = 124.5, so 124; white in sepia at 55 has blue 255 - 60.775 = 194.2, so 194;
// black at 14135 in 16 bits has red 13513.06, so 13513.
TEST(SelectiveColor, GreyAndSepiaTones) {
  const std::vector<Colour> none;  // nothing matches
  expectRgb(onePixel("RGB8", {128, 128, 128}, 0, none, false, 0), {127, 127, 127}, "grey 128");
  expectRgb(onePixel("RGB8", {255, 255, 255}, 0, none, false, 0), {255, 255, 255}, "grey white");
  expectRgb(onePixel("RGB8", {200, 100, 50}, 0, none, false, 0), {124, 124, 124}, "grey colour");
  expectRgb(onePixel("RGB8", {255, 255, 255}, 0, none, true, 55), {255, 240, 194}, "sepia white");
  expectRgb(onePixel("RGB8", {0, 0, 0}, 0, none, true, 55), {52, 0, 0}, "sepia black");
  expectRgb(onePixel("BGRA8", {128, 128, 128}, 255, none, true, 55), {179, 112, 66},
            "sepia 128");
  expectRgb(onePixel("RGB16", {0, 0, 0}, 0, none, true, 14135), {13513, 0, 0}, "sepia16 black");
}

TEST(SelectiveColor, MatchingUsesAlphaAndCircles) {
  // (200, 100, 50) with alpha 128 is compared as (100, 50, 25).
  const std::vector<Colour> exact{{100, 50, 25, 0}};
  expectRgb(onePixel("RGBA8", {200, 100, 50}, 128, exact, false, 0), {200, 100, 50},
            "premultiplied match keeps the pixel");
  // Blue 53 at alpha 128 is 26.6, compared as 26 against 25. That is enough to miss at threshold
  // 0, so the pixel turns grey.
  expectRgb(onePixel("ARGB8", {200, 100, 53}, 128, exact, false, 0), {124, 124, 124},
            "one level off at tolerance 0");
  // A matching channel of 200 under mask 128 blends with itself: 199.
  expectRgb(onePixel("RGBA8", {200, 100, 50}, 128, exact, false, 0, 0x8000), {199, 99, 49},
            "mask 128 on a match");
  expectRgb(onePixel("RGB8", {200, 100, 50}, 0, {}, false, 0, 0xFFFF), {200, 100, 50},
            "mask 255 keeps the source");

  Image src(layoutNamed("RGB8"), 20, 20);
  // 765 is the 8-bit threshold of tolerance 1, so the colour test is meant to pass for any pixel
  // and the circle alone decides.
  const SelectiveColorJob job = jobFor(src, {{0, 0, 0, 765, true, 10, 10, 5.0f}}, false, 0);
  EXPECT_TRUE(referenceMatch(src, job, 13, 14));
  EXPECT_FALSE(referenceMatch(src, job, 14, 14));
  SelectiveColorJob run = job;
  Image out(layoutNamed("GREY8"), 20, 20);
  testing::runBands(&run.header, &selectiveMaskRows8, src, out, nullptr);
  EXPECT_EQ(out.sample(13, 14, 0), 255u);
  EXPECT_EQ(out.sample(14, 14, 0), 0u);
}

// Offsets whose squares pass 2^63, and sums that pass 2^64 (a centre at one
// end of the int32 range, the pixel at the other), against values worked out
// in exact arithmetic.
TEST(SelectiveColorCircles, DistanceAtTheInt32Ends) {
  // The results are compared exactly, so the expected distances are the floats nearest to the true
  // roots. Between 2^31 and 2^32 floats lie 256 apart: the root of 2^63 is about 3037000500 and
  // rounds to 3037000448.
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  const struct {
    int32_t cx, cy, x, y;
    float distance;
  } cases[] = {
      {3, 0, 0, 4, 5.0f},
      {0, 0, 0, 0, 0.0f},
      {kMin, 0, 0, 0, 2147483648.0f},           // 2^62
      {kMin, kMin, 0, 0, 3037000448.0f},        // 2^63
      {kMax, kMax, 0, 0, 3037000448.0f},        // just below 2^63
      {kMax, 0, kMin, 0, 4294967296.0f},        // (2^32 - 1)^2
      {kMin, kMax, kMax, 0, 4801919488.0f},     // past 2^64
      {kMin, kMin, kMax, kMax, 6074000896.0f},  // the largest: 2 (2^32 - 1)^2
  };
  for (const auto& c : cases)
    EXPECT_EQ(circleDistance(c.cx, c.cy, c.x, c.y), c.distance)
        << "centre " << c.cx << ", " << c.cy << " pixel " << c.x << ", " << c.y;
}

// Centres at the ends of the int32 range, where the squared offsets of every
// pixel of a small image sum to about 2^63 (all six round to the same single
// distance): the row routine, the per-pixel apply, and both mask workers all
// decide alike, an infinite radius keeps every pixel and a radius exactly at
// the distance does too.
TEST(SelectiveColorCircles, CentresAtTheInt32EndsMatchInEveryWorker) {
  // The expected outcome stands in the table rather than coming from referenceMatch. Each kBelow
  // value is the next float down from its distance, 256 or 128 less, so a distance wrong by one
  // step fails one of the pair. Negative infinity and NaN never match.
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kAt63 = 3037000448.0f, kBelow63 = 3037000192.0f;  // sqrt 2^63 and one below
  constexpr float kAt62 = 2147483648.0f, kBelow62 = 2147483520.0f;  // sqrt 2^62 and one below
  const struct {
    int32_t cx, cy;
    float radius;
    bool matches;
  } cases[] = {
      {kMin, kMin, kInf, true},     {kMin, kMin, kAt63, true},    {kMin, kMin, kBelow63, false},
      {kMax, kMax, kInf, true},     {kMax, kMax, kAt63, true},    {kMax, kMax, kBelow63, false},
      {kMin, kMax, kInf, true},     {kMax, kMin, kAt63, true},    {kMin, kMax, kBelow63, false},
      {kMin, 0, kAt62, true},       {0, kMin, kBelow62, false},   {kMin, kMin, -kInf, false},
      {kMin, kMin, std::nanf(""), false},
  };
  for (const char* layout : {"RGB8", "RGBA16"})
    for (const bool baseline : {false, true}) {
      // Declared outside the `if` so that it lives until all the cases of this pass have run. On
      // the other pass the pointer stays empty.
      std::unique_ptr<testing::BaselineRows> rows;
      if (baseline) rows = std::make_unique<testing::BaselineRows>();
      Image src(layoutNamed(layout), 3, 2);
      // 257 stretches 8-bit values over the 16-bit range, as 255 * 257 = 65535; 200 becomes 51400.
      const uint32_t scale = src.wide() ? 257 : 1;
      const Rgb pixel{200 * scale, 100 * scale, 50 * scale};
      const int32_t sb = src.sampleBytes();
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
          src.setSample(x, y, src.layout.red / sb, pixel.r);
          src.setSample(x, y, src.layout.green / sb, pixel.g);
          src.setSample(x, y, src.layout.blue / sb, pixel.b);
          // Full alpha scales by exactly 1, so the pixel still equals the job's colour at
          // threshold 0 and only the circle can make it miss.
          if (src.data.hasAlpha) src.setSample(x, y, src.layout.alpha / sb, src.max());
        }
      for (const auto& c : cases) {
        const SelectiveColorJob job =
            jobFor(src, {{uint16_t(pixel.r), uint16_t(pixel.g), uint16_t(pixel.b), 0, true, c.cx,
                          c.cy, c.radius}},
                   false, 0);
        const std::string what = std::string(layout) + (baseline ? " portable" : "") +
                                 " centre " + std::to_string(c.cx) + ", " +
                                 std::to_string(c.cy) + " radius " + std::to_string(c.radius);
        const Rgb grey = referenceBackground(pixel, src.wide(), false, 0);
        const Rgb kept = c.matches ? pixel : grey;
        TestMask zero(3, 2, 0);
        // A mask of zeros changes no result but makes pick choose the masked workers, so both
        // paths must give the same pixels.
        std::fill(zero.values.begin(), zero.values.end(), uint16_t{0});
        const Image rowsOut = applied(src, job, nullptr), perPixel = applied(src, job, &zero);
        Image mask(layoutNamed("GREY8"), 3, 2), maskedMask(layoutNamed("GREY8"), 3, 2);
        SelectiveColorJob m1 = job, m2 = job;
        testing::runBands(&m1.header, kSelectiveMaskRows.pick(false, src.wide()), src, mask,
                          nullptr);
        testing::runBands(&m2.header, kSelectiveMaskRows.pick(true, src.wide()), src, maskedMask,
                          &zero);
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 3; ++x) {
            for (const Image* out : {&rowsOut, &perPixel})
              expectRgb({out->atOffset(x, y, src.layout.red), out->atOffset(x, y, src.layout.green),
                         out->atOffset(x, y, src.layout.blue)},
                        kept, (what + (out == &rowsOut ? " rows" : " per pixel")).c_str());
            EXPECT_EQ(mask.sample(x, y, 0), c.matches ? 255u : 0u) << what << " mask";
            EXPECT_EQ(maskedMask.sample(x, y, 0), c.matches ? 255u : 0u) << what << " masked mask";
          }
      }
    }
}

TEST(SelectiveColorPrepare, ThresholdsAndStrength) {
  // All pointers are null: the test looks only at values that do not come from a colour.
  const RGBColorData* const kNoColors[kMaxSelectiveColors] = {};
  SelectiveColorData d{};
  d.colorCount = 3;
  d.tolerances[0] = 1.0f;
  d.tolerances[1] = 0.1f;
  d.tolerances[2] = 0.0f;
  d.backgroundHandling = 7;  // any value but 0 is sepia
  d.sepiaValue = 1.0f;
  d.hasPosition[1] = 1;
  d.radii[1] = 2.5f;
  d.centerX[1] = -3;
  Image rgb8(layoutNamed("BGRA8"), 1, 1), rgb16(layoutNamed("ARGB16"), 1, 1);
  SelectiveColorJob j8{}, j16{};
  prepareSelectiveColor(d, kNoColors, rgb8.data, &j8, true);
  prepareSelectiveColor(d, kNoColors, rgb16.data, &j16, true);
  // A threshold is the tolerance times three full channels, truncated: 0.1 * 765 = 76.5 gives 76,
  // and 0.1 * 196605 = 19660.5 gives 19660. The 16-bit sepia strength is the 8-bit one times 257:
  // 55 * 257 = 14135.
  EXPECT_EQ(j8.thresholds[0], 765u);
  EXPECT_EQ(j8.thresholds[1], 76u);
  EXPECT_EQ(j8.thresholds[2], 0u);
  EXPECT_EQ(j16.thresholds[0], 196605u);
  EXPECT_EQ(j16.thresholds[1], 19660u);
  EXPECT_EQ(j8.sepiaStrength, 55);
  EXPECT_EQ(j16.sepiaStrength, 14135);
  EXPECT_EQ(j8.background8, &sepiaBackground8);
  EXPECT_EQ(j16.background16, &sepiaBackground16);
  // Channels count samples, not bytes, so red in ARGB16 is 1 although it starts at byte 2.
  EXPECT_EQ(j8.redChannel, 2);
  EXPECT_EQ(j16.redChannel, 1);
  EXPECT_EQ(j16.blueChannel, 3);
  EXPECT_EQ(j8.hasPosition[1], 1);
  EXPECT_EQ(j8.radii[1], 2.5f);
  EXPECT_EQ(j8.centerX[1], -3);
  // SepiaValue is not limited; no value may reach the conversion unguarded.
  d.sepiaValue = std::nanf("");
  prepareSelectiveColor(d, kNoColors, rgb8.data, &j8, true);
  EXPECT_EQ(j8.sepiaStrength, 0);
  d.sepiaValue = 1e30f;
  prepareSelectiveColor(d, kNoColors, rgb8.data, &j8, true);
  EXPECT_EQ(j8.sepiaStrength, INT32_MAX);
}

// Every layout and depth, grey and sepia, with and without a mask, new
// bitmap and in place, against the reference.
class SelectiveColorImages
    : public ::testing::TestWithParam<std::tuple<const char*, bool, bool>> {};

TEST_P(SelectiveColorImages, MatchReference) {
  const auto [layout, sepia, masked] = GetParam();
  // The seed is fixed and no draw depends on sepia or masked, so the four variants of a layout see
  // the same images and colours. An added draw changes every case after it.
  std::mt19937 rng(17);
  struct Size {
    int32_t w, h, padding;
  };
  // The single pixel has fewer rows than the three bands that applied asks for by default; the
  // other sizes add padded rows and a longer row.
  for (const Size sz : {Size{1, 1, 0}, Size{11, 7, 3}, Size{70, 3, 1}}) {
    for (int round = 0; round < 12; ++round) {
      Image src(layoutNamed(layout), sz.w, sz.h, sz.padding);
      src.fillCoarse(rng(), 3);
      if (round % 3 == 0) src.fill(rng());
      std::vector<Colour> colours;
      const uint32_t top = src.max();
      // Up to three colours, and with none the whole image takes the background tone. Channels are
      // 0, half or about full range; a threshold of 0 asks for an exact match.
      for (uint32_t k = 0, n = rng() % 4; k < n; ++k) {
        Colour c{uint16_t(rng() % 3 * (top / 2)), uint16_t(rng() % 3 * (top / 2)),
                 uint16_t(rng() % 3 * (top / 2)), uint32_t(rng() % 4 * (src.wide() ? 20000 : 80))};
        // Braced values are evaluated left to right, so the draws keep their order with any
        // compiler. Radius 0 occurs too and takes in just the centre pixel.
        if (rng() % 2) c = {c.r, c.g, c.b, c.threshold, true, int32_t(rng() % 12),
                            int32_t(rng() % 8), float(rng() % 6)};
        colours.push_back(c);
      }
      const SelectiveColorJob job = jobFor(src, colours, sepia, int32_t(rng() % 3 * 40));
      // Built even when the case runs without a mask, so that the random sequence stays the same.
      TestMask mask(sz.w, sz.h, rng());
      TestMask* m = masked ? &mask : nullptr;
      Image before = src;
      before.fill(99);
      ASSERT_TRUE(testing::sameImage(referenceApply(src, before, job, sepia, m),
                                     applied(src, job, m)))
          << "round " << round;
      // The reference reads the untouched source while it writes a copy, so a worker that
      // overwrote samples it still had to read would show up here.
      ASSERT_TRUE(testing::sameImage(referenceApply(src, src, job, sepia, m),
                                     applied(src, job, m, true)))
          << "in place, round " << round;
      // The background mask: 255 on a match, else 0 or the mask's value.
      Image expected(layoutNamed("GREY8"), sz.w, sz.h);
      for (int32_t y = 0; y < sz.h; ++y)
        for (int32_t x = 0; x < sz.w; ++x) {
          // The output is 8-bit for every source, so the mask is read at 8 bits even for 16-bit
          // images. With a mask value of 40, a match gives 255 and a miss leaves 40.
          const uint32_t mv = m ? m->at(x, y, false) : 0;
          expected.setSample(x, y, 0, mv == 255 || referenceMatch(src, job, x, y) ? 255 : mv);
        }
      Image out(layoutNamed("GREY8"), sz.w, sz.h);
      SelectiveColorJob maskJob = job;
      const RowWorker worker = kSelectiveMaskRows.pick(m != nullptr, src.wide());
      testing::runBands(&maskJob.header, worker, src, out, m);
      ASSERT_TRUE(testing::sameImage(expected, out)) << "mask, round " << round;
    }
  }
}

// 14 layouts, each with sepia off and on and with and without a mask: 56 cases.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SelectiveColorImages,
    ::testing::Combine(::testing::Values("GREY8", "GREYALPHA8", "ALPHAGREY8", "RGB8", "RGBA8",
                                         "BGRA8", "ARGB8", "RGBX8", "GREY16", "GREYALPHA16",
                                         "RGB16", "RGBA16", "BGRA16", "ARGB16"),
                       ::testing::Bool(), ::testing::Bool()));

// Each build of the row routines against the reference, by name; the table
// of cases above runs the build this processor takes.
class SelectiveColorRoute : public testing::RouteTest {};

// SetUp has already chosen the build, so applied needs no argument for it. The first colour
// matches anywhere within its tolerance; the second must be exact and lie in a circle that covers
// x from 40 to 160 on the middle row and 41 to 159 on the other two, so the match can start and
// stop in mid-row.
TEST_P(SelectiveColorRoute, MatchesReference) {
  std::mt19937 rng(29);
  for (const char* layout : {"RGB8", "RGBA8", "ARGB8", "RGBX8", "RGB16", "BGRA16"})
    for (bool sepia : {false, true}) {
      Image src(layoutNamed(layout), 300, 3, 2);
      src.fillCoarse(rng(), 3);
      const uint16_t half = uint16_t(src.max() / 2);
      const SelectiveColorJob job = jobFor(
          src, {{half, half, 0, src.wide() ? 40000u : 150u}, {0, half, half, 0, true, 100, 1, 60.0f}},
          sepia, 55);
      Image before = src;
      before.fill(99);
      ASSERT_TRUE(testing::sameImage(referenceApply(src, before, job, sepia, nullptr),
                                     applied(src, job, nullptr)))
          << layout << (sepia ? " sepia" : " grey");
    }
}
// The reference is the per-pixel version and not another build, so the portable build is worth
// testing here as well.
INSTANTIATE_TEST_SUITE_P(Builds, SelectiveColorRoute, KS_EVERY_BUILD, testing::routeName);

// The circle spans rows 5 to 35 of 40 and so crosses band borders; a worker that counted y from
// the start of its band would move it. The first check writes a new bitmap without a mask, the
// second works in place with one.
TEST(SelectiveColorThreads, BandsOnThreadsEqualOneBand) {
  for (const char* layout : {"RGBA8", "BGRA16"}) {
    Image src(layoutNamed(layout), 97, 40, 2);
    src.fillCoarse(4, 3);
    const uint16_t half = uint16_t(src.max() / 2);
    const SelectiveColorJob job =
        jobFor(src, {{half, half, 0, src.wide() ? 30000u : 120u, true, 40, 20, 15.0f}}, true, 55);
    TestMask mask(97, 40, 3);
    EXPECT_TRUE(testing::sameImage(applied(src, job, nullptr, false, 1),
                                   applied(src, job, nullptr, false, 5, true)));
    EXPECT_TRUE(testing::sameImage(applied(src, job, &mask, true, 1),
                                   applied(src, job, &mask, true, 5, true)));
  }
}

}  // namespace
}  // namespace ks::effects
