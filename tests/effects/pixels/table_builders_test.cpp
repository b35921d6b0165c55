// The table builders as pure functions: entries worked out by hand from each
// curve's formula (table_builders.h), and the fast scans against an obvious
// per-pixel reference.
#include "table_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dispatch.h"
#include "ks/rawbitmap/formats.h"
#include "routes.h"

namespace ks::effects::tables {
namespace {

// --- Curves from settings ---

struct EntryCase {
  uint32_t index;
  uint32_t entry;
};

struct CurveCase {
  const char* name;
  float gain;  // exposure cases use gain as the exposure
  float bias;
  bool sixteen;
  std::vector<EntryCase> entries;
};

// The 16-bit curves come in more than one build: each case runs the one this
// processor takes and the portable one, which must agree entry for entry.
std::vector<uint16_t> sixteenBitCurve(const std::function<void(uint16_t*)>& build) {
  std::vector<uint16_t> t(65536), portable(65536);
  build(t.data());
  usePortableBuildsOnly(true);
  build(portable.data());
  usePortableBuildsOnly(false);
  EXPECT_EQ(t, portable) << "the portable build differs";
  return t;
}

std::vector<uint32_t> exposureEntries(float exposure, bool sixteen) {
  std::vector<uint32_t> out;
  if (sixteen) {
    const std::vector<uint16_t> t =
        sixteenBitCurve([&](uint16_t* o) { exposureTable16(exposure, o); });
    out.assign(t.begin(), t.end());
  } else {
    std::vector<uint8_t> t(256);
    exposureTable8(exposure, t.data());
    out.assign(t.begin(), t.end());
  }
  return out;
}

std::vector<uint32_t> gainEntries(float gain, float bias, bool sixteen) {
  std::vector<uint32_t> out;
  if (sixteen) {
    const std::vector<uint16_t> t =
        sixteenBitCurve([&](uint16_t* o) { gainTable16(gain, bias, o); });
    out.assign(t.begin(), t.end());
  } else {
    std::vector<uint8_t> t(256);
    gainTable8(gain, bias, t.data());
    out.assign(t.begin(), t.end());
  }
  return out;
}

// The curve at the default exposure (1) and the largest (5), 8- and 16-bit:
// where it leaves 0, the middle and the top, each (1 - e^(-i/R * exposure)) * R
// truncated.
TEST(ExposureTable, EntriesAtTheDefaultAndTheLargestExposure) {
  const CurveCase cases[] = {
      {"default", 1.0f, 0, false, {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {127, 100}, {255, 161}}},
      {"five", 5.0f, 0, false, {{127, 233}, {255, 253}}},
      {"default 16", 1.0f, 0, true, {{0, 0}, {2, 1}, {32768, 25786}, {65535, 41426}}},
      {"five 16", 5.0f, 0, true, {{32767, 60155}, {65535, 65093}}},
  };
  for (const CurveCase& c : cases) {
    const std::vector<uint32_t> t = exposureEntries(c.gain, c.sixteen);
    for (const EntryCase& e : c.entries) EXPECT_EQ(t[e.index], e.entry) << c.name << " @" << e.index;
  }
}

// The table's fast exponential must give what the plain double-precision exp
// gives, entry for entry, over the whole range of the setting.
TEST(ExposureTable, MatchesThePlainDoublePrecisionCurve) {
  std::vector<float> settings = {0.0f, 1e-6f, 0.001f, 0.37f, 1.0f, 1.7f, 2.5f, 3.3333f, 4.99f, 5.0f};
  for (int k = 1; k < 48; ++k) settings.push_back(5.0f * k / 48.0f + 1e-4f * k);
  for (float exposure : settings) {
    for (bool sixteen : {false, true}) {
      const uint32_t range = sixteen ? kRange16 : kRange8;
      const float r = static_cast<float>(range);
      const std::vector<uint32_t> got = exposureEntries(exposure, sixteen);
      for (uint32_t i = 0; i <= range; ++i) {
        const float t = static_cast<float>(i) / r * exposure;
        const float e = static_cast<float>(std::exp(-static_cast<double>(t)));
        const float v = (1.0f - e) * r;
        const uint32_t want = !(v > 0) ? 0 : v >= r ? range : static_cast<uint32_t>(v);
        ASSERT_EQ(got[i], want) << "exposure " << exposure << " @" << i;
      }
    }
  }
}

TEST(ExposureTable, ZeroExposureIsBlackAndClampsHoldTheRange) {
  for (bool sixteen : {false, true}) {
    for (uint32_t v : exposureEntries(0.0f, sixteen)) ASSERT_EQ(v, 0u);
    // NaN reaches no integer conversion: it gives zeros.
    for (uint32_t v : exposureEntries(std::numeric_limits<float>::quiet_NaN(), sixteen))
      ASSERT_EQ(v, 0u);
  }
  EXPECT_EQ(clampExposure(7.0f), 5.0f);
  EXPECT_EQ(clampExposure(-0.5f), 0.0f);
  EXPECT_EQ(clampExposure(2.5f), 2.5f);
  EXPECT_EQ(clampExposure(-std::numeric_limits<float>::infinity()), 0.0f);
}

// Gain below one half steepens the curve in the middle (127 and 128 move
// apart) and flattens it at the ends, above one half the other way round (they
// meet); bias below one half darkens. 8-bit, and the first again in 16-bit.
TEST(GainTable, EntriesOfEachCurveShape) {
  const CurveCase cases[] = {
      {"gain .25", 0.25f, 0.5f, false, {{64, 32}, {127, 126}, {128, 128}, {192, 223}, {254, 254}}},
      {"gain .75",
       0.75f,
       0.5f,
       false,
       {{1, 2}, {64, 95}, {127, 127}, {128, 127}, {192, 159}, {254, 252}}},
      {"bias .25", 0.5f, 0.25f, false, {{64, 25}, {127, 63}, {192, 128}}},
      {"gain .25 16",
       0.25f,
       0.5f,
       true,
       {{16384, 8192}, {32767, 32766}, {32768, 32769}, {49152, 57343}, {65534, 65534}}},
  };
  for (const CurveCase& c : cases) {
    const std::vector<uint32_t> t = gainEntries(c.gain, c.bias, c.sixteen);
    for (const EntryCase& e : c.entries) EXPECT_EQ(t[e.index], e.entry) << c.name << " @" << e.index;
  }
}

TEST(GainTable, DefaultsGiveTheIdentity) {
  for (bool sixteen : {false, true}) {
    const std::vector<uint32_t> t = gainEntries(0.5f, 0.5f, sixteen);
    for (uint32_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], i) << sixteen;
  }
}

TEST(GainTable, NotANumberAndInfinitiesBecomeDefinedEntries) {
  for (bool sixteen : {false, true}) {
    // Gain 1: 0/0 at both ends, half elsewhere (8-bit: 127.5 truncated; 16-bit
    // the single precision quotient lands on either side of 32767.5).
    const std::vector<uint32_t> one = gainEntries(1.0f, 0.5f, sixteen);
    EXPECT_EQ(one.front(), 0u);
    EXPECT_EQ(one.back(), 0u);
    for (size_t i = 1; i + 1 < one.size(); ++i) {
      if (sixteen)
        ASSERT_TRUE(one[i] == 32767 || one[i] == 32768) << i << ": " << one[i];
      else
        ASSERT_EQ(one[i], 127u) << i;
    }
    // Gain 0 or bias 0 divide by zero: every entry 0.
    for (auto [g, b] : {std::pair{0.0f, 0.5f}, std::pair{0.5f, 0.0f}, std::pair{0.0f, 0.0f}})
      for (uint32_t v : gainEntries(g, b, sixteen)) ASSERT_EQ(v, 0u) << g << " " << b;
  }
  EXPECT_EQ(clampUnit(-1.0f), 0.0f);
  EXPECT_EQ(clampUnit(1.5f), 1.0f);
  EXPECT_EQ(clampUnit(0.25f), 0.25f);
}

// Each vector build of the 16-bit curves against the portable build, entry
// for entry, over settings across their range and at their ends.
class CurveRoute : public ks::effects::testing::RouteTest {};

TEST_P(CurveRoute, SixteenBitCurvesEqualThePortableBuild) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint16_t> got(65536), portable(65536);
  const auto compare = [&](const char* what, float a, float b,
                           const std::function<void(uint16_t*)>& curve) {
    curve(got.data());
    usePortableBuildsOnly(true);
    curve(portable.data());
    usePortableBuildsOnly(false);
    EXPECT_EQ(got, portable) << what << " " << a << ", " << b;
  };
  for (float e : {0.0f, 1e-6f, 0.37f, 1.0f, 2.5f, 4.99f, 5.0f, nan})
    compare("exposure", e, 0, [&](uint16_t* o) { exposureTable16(e, o); });
  for (float g : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.99f, 1.0f, nan})
    for (float b : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f, nan})
      compare("gain and bias", g, b, [&](uint16_t* o) { gainTable16(g, b, o); });
}
INSTANTIATE_TEST_SUITE_P(VectorBuilds, CurveRoute, KS_VECTOR_BUILDS,
                         ks::effects::testing::routeName);

// --- Contrast stretch ---

// 50..200 stretched over 0..255 (factor 1.7) and 0..32768 over 0..65535: the
// ends saturate, the steps between truncate.
TEST(StretchTable, EntriesOfOneRangeEach8And16Bit) {
  std::vector<uint8_t> t(256);
  stretchTable8(50, 200, t.data());
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[50], 0);
  EXPECT_EQ(t[51], 1);  // 51 * 1.7 - 85 = 1.7
  EXPECT_EQ(t[125], 127);
  EXPECT_EQ(t[199], 253);
  EXPECT_EQ(t[200], 255);
  EXPECT_EQ(t[255], 255);

  std::vector<uint16_t> w(65536);
  stretchTable16(0, 32768, w.data());
  EXPECT_EQ(w[16384], 32767);  // 16384 * 65535/32768 = 32767.5
  EXPECT_EQ(w[32768], 65535);
  EXPECT_EQ(w[40000], 65535);
}

TEST(StretchTable, FullRangeIsIdentityConstantAndEmptyRangesSaturate) {
  struct Case {
    uint32_t lo, hi;
    bool sixteen;
  };
  // (lo, hi): full range; one constant value; no pixels (lo at the range, hi 0).
  for (const Case& c : {Case{0, 255, false}, Case{0, 65535, true}, Case{100, 100, false},
                        Case{1000, 1000, true}, Case{255, 0, false}, Case{65535, 0, true}}) {
    const uint32_t range = c.sixteen ? kRange16 : kRange8;
    std::vector<uint32_t> t(range + 1);
    if (c.sixteen) {
      std::vector<uint16_t> w(range + 1);
      stretchTable16(c.lo, c.hi, w.data());
      t.assign(w.begin(), w.end());
    } else {
      std::vector<uint8_t> w(range + 1);
      stretchTable8(c.lo, c.hi, w.data());
      t.assign(w.begin(), w.end());
    }
    for (uint32_t i = 0; i <= range; ++i) {
      const uint32_t want = c.lo == 0 && c.hi == range ? i : i >= c.hi ? range : 0;
      ASSERT_EQ(t[i], want) << c.lo << ".." << c.hi << " @" << i;
    }
  }
}

// --- Equalize ---

// One pixel at 0 and one at 255: every level below the top takes half the
// range, the top all of it.
TEST(EqualizeTable, TwoPixelsAtTheEnds) {
  uint64_t h[256] = {};
  uint8_t t[256];
  h[0] = 1;
  h[255] = 1;
  equalizeTable(h, 2, t);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(t[i], 127) << i;
  EXPECT_EQ(t[255], 255);
  // The same proportions beyond 32-bit counts.
  h[0] = h[255] = uint64_t{1} << 32;
  uint8_t big[256];
  equalizeTable(h, uint64_t{1} << 33, big);
  EXPECT_EQ(std::memcmp(t, big, 256), 0);
}

TEST(EqualizeTable, ConstantChannelFollowsSinglePrecision) {
  // 7 * (255 / 7) is 254.99998 in single precision; powers of two reach 255.
  for (auto [count, top] : {std::pair<uint64_t, int>{7, 254}, {63, 254}, {8, 255}, {1, 255}}) {
    uint64_t h[256] = {};
    h[90] = count;
    uint8_t t[256];
    equalizeTable(h, count, t);
    EXPECT_EQ(t[89], 0) << count;
    for (int i = 90; i < 256; ++i) ASSERT_EQ(t[i], top) << count << " @" << i;
  }
}

TEST(EqualizeTable, NoPixelsGiveZeros) {
  const uint64_t h[256] = {};
  uint8_t t[256];
  std::memset(t, 0xAB, sizeof t);
  equalizeTable(h, 0, t);
  for (uint8_t v : t) ASSERT_EQ(v, 0);
}

// --- Scans against a per-pixel reference ---

using Layout = rawbitmap::PixelFormat;

// Grey (one and two channels), RGB, BGRA, ARGB, RGBA, a 5-byte pixel, and
// 16-bit grey, RGB, RGBA and BGRA, as the base plugin lays them out.
const std::vector<Layout> kLayouts = [] {
  std::vector<Layout> layouts;
  for (const char* name : {"GREY8", "GREYALPHA8", "ALPHAGREY8", "RGB8", "RGBA8", "BGRA8", "ARGB8",
                           "CMYKA8", "GREY16", "RGB16", "RGBA16", "BGRA16", "CMYKA16"})
    layouts.push_back(*rawbitmap::findPixelFormat(name));
  return layouts;
}();

struct Image {
  RawBitmapData data{};
  std::vector<uint8_t> bytes;
};

// Random samples in a narrow band per channel, so that minima and maxima
// differ by channel; padding and unread channels hold the extremes, which a
// scan must not see.
Image makeImage(const Layout& l, int width, int height, int padding, uint32_t seed) {
  Image img;
  RawBitmapData& d = img.data;
  d.width = width;
  d.height = height;
  d.bytesPerPixel = l.bytesPerPixel;
  d.channelCount = l.channelCount;
  d.rowBytes = width * l.bytesPerPixel + padding;
  d.redOffset = l.redOffset;
  d.greenOffset = l.greenOffset;
  d.blueOffset = l.blueOffset;
  d.bitsPerChannel = l.bitsPerChannel;
  const uint8_t offsets[3] = {l.redOffset, l.greenOffset, l.blueOffset};
  img.bytes.assign(static_cast<size_t>(d.rowBytes) * height + 1, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = img.bytes.data() + 1 + static_cast<size_t>(y) * d.rowBytes;
    for (int i = 0; i < padding; ++i) row[width * l.bytesPerPixel + i] = (i & 1) ? 0xFF : 0;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = row + x * l.bytesPerPixel;
      for (int b = 0; b < l.bytesPerPixel; ++b) p[b] = (b & 1) ? 0xFF : 0;  // unread bytes
      const int channels = l.channelCount >= 3 ? 3 : 1;
      for (int c = 0; c < channels; ++c) {
        if (l.bitsPerChannel == 8) {
          p[offsets[c]] = static_cast<uint8_t>(20 + 60 * c + rng() % 100);
        } else {
          const uint16_t v = static_cast<uint16_t>(3000 + 15000 * c + rng() % 20000);
          std::memcpy(p + offsets[c], &v, 2);
        }
      }
    }
  }
  // An odd start address: rows need no alignment.
  d.pixels = img.bytes.data() + 1;
  return img;
}

uint32_t referenceSample(const RawBitmapData& d, int x, int y, int c, bool sixteen) {
  const uint8_t* p = d.pixels + static_cast<size_t>(y) * d.rowBytes + x * d.bytesPerPixel;
  const uint8_t off[3] = {d.redOffset, d.greenOffset, d.blueOffset};
  if (!sixteen) return p[off[c]];
  uint16_t v;
  std::memcpy(&v, p + off[c], 2);
  return v;
}

struct Geometry {
  int width, height, padding;
};
// Widths below, at and above the scan's 64-byte blocks, odd widths for the
// paired histogram counters, padded rows, and an empty image.
const Geometry kGeometries[] = {{1, 1, 0},  {3, 2, 5},  {16, 3, 0}, {17, 4, 3},
                                {37, 5, 1}, {64, 2, 7}, {0, 4, 0},  {5, 0, 0}};

TEST(Scans, RangesMatchPerPixelReference) {
  uint32_t seed = 1;
  for (const Layout& l : kLayouts) {
    for (const Geometry& g : kGeometries) {
      Image img = makeImage(l, g.width, g.height, g.padding, seed++);
      const bool sixteen = l.bitsPerChannel == 16;
      const uint32_t range = sixteen ? kRange16 : kRange8;
      ChannelRanges want{{range, range, range}, {0, 0, 0}};
      const int channels = scannedChannels(img.data);
      for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
          for (int c = 0; c < channels; ++c) {
            const uint32_t v = referenceSample(img.data, x, y, c, sixteen);
            want.lo[c] = std::min(want.lo[c], v);
            want.hi[c] = std::max(want.hi[c], v);
          }
      const ChannelRanges got = sixteen ? scanRanges16(img.data) : scanRanges8(img.data);
      for (int c = 0; c < channels; ++c) {
        EXPECT_EQ(got.lo[c], want.lo[c]) << l.name << " w" << g.width << " c" << c;
        EXPECT_EQ(got.hi[c], want.hi[c]) << l.name << " w" << g.width << " c" << c;
      }
    }
  }
}

TEST(Scans, HistogramsMatchPerPixelReference) {
  uint32_t seed = 100;
  for (const Layout& l : kLayouts) {
    for (const Geometry& g : kGeometries) {
      Image img = makeImage(l, g.width, g.height, g.padding, seed++);
      Histograms want{};
      const int channels = scannedChannels(img.data);
      for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
          for (int c = 0; c < channels; ++c)
            ++want.bins[c][referenceSample(img.data, x, y, c, false)];  // first byte only
      Histograms got;
      scanHistograms(img.data, &got);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << l.name << " w" << g.width;
      EXPECT_EQ(pixelCount(img.data), static_cast<uint64_t>(g.width) * g.height);
    }
  }
}

// Four-byte pixels are counted by byte position: every order of the three
// channels, a byte shared by two channels, rows longer than the counters'
// 16-bit span, and a flat image whose one value passes that span.
TEST(Scans, HistogramsOfFourBytePixelsInAnyOrder) {
  struct Case {
    uint8_t offset[3];
    bool flat;
  };
  const Case cases[] = {{{0, 1, 2}, false}, {{3, 0, 2}, false}, {{0, 1, 3}, false},
                        {{2, 1, 0}, false}, {{1, 2, 3}, false}, {{0, 0, 2}, false},
                        {{1, 2, 3}, true}};
  const int width = 70001, height = 2;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = c.flat ? 9 : static_cast<uint8_t>(i * 2654435761u >> 13);
    RawBitmapData d{};
    d.width = width;
    d.height = height;
    d.pixels = bytes.data();
    d.rowBytes = width * 4;
    d.channelCount = 4;
    d.bytesPerPixel = 4;
    d.redOffset = c.offset[0];
    d.greenOffset = c.offset[1];
    d.blueOffset = c.offset[2];
    d.bitsPerChannel = 8;
    Histograms want{};
    for (size_t p = 0; p < bytes.size(); p += 4)
      for (int ch = 0; ch < 3; ++ch) ++want.bins[ch][bytes[p + c.offset[ch]]];
    Histograms got;
    scanHistograms(d, &got);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << int(c.offset[0]) << int(c.offset[1]) << int(c.offset[2]) << (c.flat ? " flat" : "");
  }
}

TEST(Scans, UnreadableGeometryIsRefusedNotRead) {
  Image img = makeImage(kLayouts[4], 4, 2, 0, 7);
  struct Case {
    const char* name;
    void (*spoil)(RawBitmapData&);
  };
  const Case cases[] = {
      {"negative width", [](RawBitmapData& d) { d.width = -1; }},
      {"rows shorter than the pixels", [](RawBitmapData& d) { d.rowBytes = 15; }},
      {"offset outside the pixel", [](RawBitmapData& d) { d.blueOffset = 4; }},
      {"no pixels", [](RawBitmapData& d) { d.pixels = nullptr; }},
      {"no pixel size", [](RawBitmapData& d) { d.bytesPerPixel = 0; }},
  };
  EXPECT_TRUE(geometryReadable(img.data, 1));
  for (const Case& c : cases) {
    RawBitmapData d = img.data;
    c.spoil(d);
    EXPECT_FALSE(geometryReadable(d, 1)) << c.name;
  }
  // A 16-bit sample at the last byte of a pixel would be read past it.
  RawBitmapData d = img.data;
  d.redOffset = 3;
  EXPECT_TRUE(geometryReadable(d, 1));
  EXPECT_FALSE(geometryReadable(d, 2));
  EXPECT_EQ(pixelCount(d), 8u);
}

}  // namespace
}  // namespace ks::effects::tables
