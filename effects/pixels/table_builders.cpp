#include "table_builders.h"

#include "kernel_support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace ks::effects::tables {
namespace {

struct ChannelOffsets {
  int count;
  int offset[3];
};

ChannelOffsets offsetsOf(const RawBitmapData& d) noexcept {
  ChannelOffsets c{scannedChannels(d), {d.redOffset, d.greenOffset, d.blueOffset}};
  return c;
}

const uint8_t* rowAt(const RawBitmapData& d, int32_t y) noexcept {
  return d.pixels + static_cast<ptrdiff_t>(y) * d.rowBytes;
}

// --- Ranges ---
//
// A row is consumed in blocks of B bytes (B a multiple of the pixel size), each
// byte position with its own running minimum and maximum, so that the compiler
// turns the inner loop into vector min/max; the positions are then folded onto
// the channels they belong to. Pixel sizes without such a block fall back to a
// plain per-pixel loop.

template <class T>
T sampleAt(const uint8_t* p) noexcept {
  return loadSample<T>(p);
}

template <class T, int B>
void laneRanges(const RawBitmapData& d, const ChannelOffsets& ch, int bpp, ChannelRanges* r) {
  constexpr T kMax = std::numeric_limits<T>::max();
  // The running minima and maxima as vectors of the compilers' own vector
  // extension, so that they stay in registers: as arrays the compilers
  // vectorise the block but store the arrays back after every block.
  typedef T V __attribute__((vector_size(16)));
  constexpr int kLanes = 16 / sizeof(T);
  constexpr int kVectors = B / kLanes;
  static_assert(B % kLanes == 0);
  V mn[kVectors], mx[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    mn[v] = V{} + kMax;
    mx[v] = V{};
  }
  // The row tails, a position at a time.
  T tailMin[B], tailMax[B];
  std::fill_n(tailMin, B, kMax);
  std::fill_n(tailMax, B, T(0));
  const int samplesPerPixel = bpp / static_cast<int>(sizeof(T));
  const size_t rowSamples = static_cast<size_t>(d.width) * samplesPerPixel;
  const size_t blocked = rowSamples / B * B;
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t* row = rowAt(d, y);
    for (size_t x = 0; x < blocked; x += B) {
      for (int v = 0; v < kVectors; ++v) {
        const V s = loadSample<V>(row + (x + static_cast<size_t>(v * kLanes)) * sizeof(T));
        mn[v] = s < mn[v] ? s : mn[v];
        mx[v] = s > mx[v] ? s : mx[v];
      }
    }
    // The tail holds whole pixels, so position (x - blocked) keeps its channel.
    for (size_t x = blocked; x < rowSamples; ++x) {
      const size_t j = x - blocked;
      const T v = sampleAt<T>(row + x * sizeof(T));
      tailMin[j] = v < tailMin[j] ? v : tailMin[j];
      tailMax[j] = v > tailMax[j] ? v : tailMax[j];
    }
  }
  for (int c = 0; c < ch.count; ++c) {
    for (int j = ch.offset[c] / static_cast<int>(sizeof(T)); j < B; j += samplesPerPixel) {
      const T lo = std::min<T>(tailMin[j], mn[j / kLanes][j % kLanes]);
      const T hi = std::max<T>(tailMax[j], mx[j / kLanes][j % kLanes]);
      r->lo[c] = std::min<uint32_t>(r->lo[c], lo);
      r->hi[c] = std::max<uint32_t>(r->hi[c], hi);
    }
  }
}

template <class T>
void plainRanges(const RawBitmapData& d, const ChannelOffsets& ch, ChannelRanges* r) {
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t* p = rowAt(d, y);
    for (int32_t x = 0; x < d.width; ++x, p += d.bytesPerPixel) {
      for (int c = 0; c < ch.count; ++c) {
        const uint32_t v = sampleAt<T>(p + ch.offset[c]);
        r->lo[c] = std::min(r->lo[c], v);
        r->hi[c] = std::max(r->hi[c], v);
      }
    }
  }
}

template <class T>
ChannelRanges scanRanges(const RawBitmapData& d, uint32_t range) noexcept {
  ChannelRanges r{{range, range, range}, {0, 0, 0}};
  if (d.width <= 0 || d.height <= 0 || !geometryReadable(d, sizeof(T))) return r;
  const ChannelOffsets ch = offsetsOf(d);
  const int bpp = d.bytesPerPixel;
  bool aligned = sizeof(T) == 1;
  if constexpr (sizeof(T) == 2) {
    // Sample positions are counted in uint16 steps from each row start.
    aligned = bpp % 2 == 0;
    for (int c = 0; c < ch.count; ++c) aligned = aligned && ch.offset[c] % 2 == 0;
  }
  if (aligned) {
    // Blocks of 64 bytes (48 for pixel sizes with a factor 3).
    const int samples = bpp / static_cast<int>(sizeof(T));
    constexpr int kWide = 64 / sizeof(T);
    constexpr int kThree = 48 / sizeof(T);
    if (kWide % samples == 0) return laneRanges<T, kWide>(d, ch, bpp, &r), r;
    if (kThree % samples == 0) return laneRanges<T, kThree>(d, ch, bpp, &r), r;
  }
  plainRanges<T>(d, ch, &r);
  return r;
}

// --- Histograms ---
//
// Counting is bound by the counters' loads and stores (three increments per
// colour pixel), so the scan does nothing per sample but its increment:
// pixels of 1, 2, 4 or 8 bytes come in 64-bit words and their samples are
// taken out with shifts. One set of 16-bit counters (1.5 KiB) measured
// fastest, flat images included: more sets, or 32-bit counters, cost more
// in loads and cache than equal neighbours cost in waiting for each other's
// increments. The counters are folded into the 64-bit result at least every
// 65535 pixels, before any could overflow.

struct Counters {
  uint16_t bins[3][256];
};
constexpr int32_t kFoldEvery = 65535;

// `slot[ch]`: the counters of channel ch.
void foldCounters(Counters* c, const int* slot, Histograms* out) noexcept {
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < 256; ++i) out->bins[ch][i] += c->bins[slot[ch]][i];
  std::memset(c, 0, sizeof *c);
}

template <int Channels>
KS_INLINE void countPixel(const uint8_t* q, const int* offset, Counters* c) noexcept {
  ++c->bins[0][q[offset[0]]];
  if constexpr (Channels == 3) {
    ++c->bins[1][q[offset[1]]];
    ++c->bins[2][q[offset[2]]];
  }
}

// Pixels of `Bpp` bytes, 8 / Bpp of them to a word; no word reaches past
// the last pixel.
template <int Channels, int Bpp>
void countWords(const uint8_t* p, int32_t count, const int* offset, Counters* c) noexcept {
  constexpr int kPerWord = 8 / Bpp;
  // Locals: the counters' stores would otherwise force reloads.
  const int s0 = 8 * offset[0], s1 = 8 * offset[1], s2 = 8 * offset[2];
  uint16_t* r = c->bins[0];
  uint16_t* g = c->bins[1];
  uint16_t* b = c->bins[2];
  // Two words a step: the loop's own work is then small beside the counting.
  int32_t x = 0;
  for (; x + 2 * kPerWord <= count; x += 2 * kPerWord, p += 16) {
    const uint64_t w[2] = {loadSample<uint64_t>(p), loadSample<uint64_t>(p + 8)};
    for (int k = 0; k < 2 * kPerWord; ++k) {
      const uint64_t pixel = w[k / kPerWord] >> (8 * Bpp * (k % kPerWord) % 64);
      ++r[(pixel >> s0) & 0xFF];
      if constexpr (Channels == 3) {
        ++g[(pixel >> s1) & 0xFF];
        ++b[(pixel >> s2) & 0xFF];
      }
    }
  }
  for (; x < count; ++x, p += Bpp) countPixel<Channels>(p, offset, c);
}

// Four-byte colour pixels by byte position rather than by channel: every
// byte but `Skip` counted, at shifts the compiler knows. Byte k counts into
// slot k, less one past Skip.
template <int Skip>
void countColourWords(const uint8_t* p, int32_t count, Counters* c) noexcept {
  uint16_t* const slot[3] = {c->bins[0], c->bins[1], c->bins[2]};
  auto countByte = [&]<int B>(uint64_t pixel) KS_INLINE_LAMBDA {
    if constexpr (B != Skip) ++slot[B - (B > Skip)][(pixel >> (8 * B)) & 0xFF];
  };
  int32_t x = 0;
  for (; x + 4 <= count; x += 4, p += 16) {
    const uint64_t w[2] = {loadSample<uint64_t>(p), loadSample<uint64_t>(p + 8)};
    for (int k = 0; k < 4; ++k) {
      const uint64_t pixel = w[k / 2] >> (32 * (k % 2));
      countByte.template operator()<0>(pixel);
      countByte.template operator()<1>(pixel);
      countByte.template operator()<2>(pixel);
      countByte.template operator()<3>(pixel);
    }
  }
  for (; x < count; ++x, p += 4)
    for (int k = 0, s = 0; k < 4; ++k)
      if (k != Skip) ++c->bins[s++][p[k]];
}

// How a row's pixels are counted, and into which counters each channel goes.
struct CountPlan {
  int channels;
  int skip;  // 0 to 3: four-byte colour pixels by position; else -1
  int slot[3];
};

CountPlan countPlanOf(const ChannelOffsets& ch, int bpp) noexcept {
  CountPlan plan{ch.count, -1, {0, 1, 2}};
  const int* o = ch.offset;
  if (std::endian::native == std::endian::little && ch.count == 3 && bpp == 4 && o[0] != o[1] &&
      o[0] != o[2] && o[1] != o[2]) {
    plan.skip = 6 - (o[0] + o[1] + o[2]);
    for (int c = 0; c < 3; ++c) plan.slot[c] = o[c] < plan.skip ? o[c] : o[c] - 1;
  }
  return plan;
}

// `count` pixels from `p`, `bpp` bytes apart.
template <int Channels>
void countPixels(const uint8_t* p, int32_t count, int bpp, const int* offset,
                 Counters* c) noexcept {
  // The shifts take byte k of a word at bits 8k: little-endian order.
  if constexpr (std::endian::native == std::endian::little) {
    switch (bpp) {
      case 1: return countWords<Channels, 1>(p, count, offset, c);
      case 2: return countWords<Channels, 2>(p, count, offset, c);
      case 4: return countWords<Channels, 4>(p, count, offset, c);
      case 8: return countWords<Channels, 8>(p, count, offset, c);
      default: break;
    }
  }
  for (int32_t x = 0; x < count; ++x, p += bpp) countPixel<Channels>(p, offset, c);
}

// --- Curves ---

// The one conversion of a curve value to an entry: NaN and negatives give 0,
// values above the range the range, the rest truncate toward zero.
template <class T>
T entryFromFloat(float v, uint32_t range) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(range)) return static_cast<T>(range);
  return static_cast<T>(v);
}

template <class T>
void stretchTable(uint32_t lo, uint32_t hi, uint32_t range, T* out) noexcept {
  double slope = 0.0, offset = 0.0;
  if (lo != hi) {
    slope = static_cast<double>(range) / (static_cast<double>(hi) - static_cast<double>(lo));
    offset = -static_cast<double>(lo) * slope;
  }
  for (uint32_t i = 0; i <= range; ++i) {
    if (i >= hi) {
      out[i] = static_cast<T>(range);
    } else if (i <= lo) {
      out[i] = 0;
    } else {
      // Strictly between lo and hi the value lies inside (0, range).
      const double v = static_cast<double>(i) * slope + offset;
      out[i] = v <= 0.0 ? T(0) : v >= range ? static_cast<T>(range) : static_cast<T>(v);
    }
  }
}

// entryFromFloat without branches, for the curve loops to vectorise; the same
// results (NaN fails the first comparison and becomes 0).
template <class T>
[[gnu::always_inline]] inline T entryFromFloatFlat(float v, float range) noexcept {
  v = v > 0.0f ? v : 0.0f;
  v = v < range ? v : range;
  return static_cast<T>(static_cast<int32_t>(v));
}

// exp(d) in double for d in [-5, 0] to a relative error below 2^-36: 2^k * p(r)
// with r = d - k ln 2 (ln 2 split so that k * ln2hi is exact), |r| <= ln 2 / 2,
// and the Taylor polynomial of degree 9 in Estrin's form. Vectorises, unlike
// std::exp; singleOrNaN below tells when that error could matter.
[[gnu::always_inline]] inline double expOnCurve(double d) noexcept {
  constexpr double kInvLn2 = 0x1.71547652b82fep0;
  constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
  constexpr double kLn2Lo = 0x1.ef35793c7673p-45;
  constexpr double kShifter = 0x1.8p52;  // rounds to an integer in the low mantissa bits
  const double kd = d * kInvLn2 + kShifter;
  const uint64_t kBits = std::bit_cast<uint64_t>(kd);
  const double k = kd - kShifter;
  const double r = (d - k * kLn2Hi) - k * kLn2Lo;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double p01 = 1.0 + r;
  const double p23 = 0.5 + r * (1.0 / 6.0);
  const double p45 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const double p67 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const double p89 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const double p = (p01 + r2 * p23) + r4 * ((p45 + r2 * p67) + r4 * p89);
  const double scale = std::bit_cast<double>((kBits << 52) + std::bit_cast<uint64_t>(1.0));
  return p * scale;
}

// exp(-u) for u in [0, kNearSpan] to a relative error below 2^-42: the Taylor
// polynomial of degree 5 (its remainder is below u^6 / 720), in Estrin's form
// for a short chain of dependent steps.
constexpr double kNearSpan = 0.02;
[[gnu::always_inline]] inline double expNear(double u) noexcept {
  const double u2 = u * u;
  const double p01 = 1.0 - u;
  const double p23 = 1.0 / 2 - u * (1.0 / 6);
  const double p45 = 1.0 / 24 - u * (1.0 / 120);
  return p01 + u2 * (p23 + u2 * p45);
}

// The single nearest to exp(d), `y` being exp(d) to a relative error below
// 2^-36, or NaN when that error could decide which single that is: the value
// moved by more than that error either way must round alike. About one value
// in 1000 is undecided.
[[gnu::always_inline]] inline float singleOrNaN(double y) noexcept {
  constexpr double kUp = 1.0 + 0x1p-35, kDown = 1.0 - 0x1p-35;
  const float hi = static_cast<float>(y * kUp);
  const float lo = static_cast<float>(y * kDown);
  return hi == lo ? hi : std::numeric_limits<float>::quiet_NaN();
}

template <class T>
[[gnu::always_inline]] inline void exposureTable(float exposure, uint32_t range, T* out) noexcept {
  const float r = static_cast<float>(range);
  const int32_t n = static_cast<int32_t>(range) + 1;
  // The fast exponential covers the clamped settings; anything else (NaN)
  // takes the library's exp for every entry.
  const bool onCurve = exposure >= 0.0f && exposure <= 5.0f;
  constexpr int32_t kBlock = 256;
  float e[kBlock];
  for (int32_t first = 0; first < n; first += kBlock) {
    const int32_t count = std::min(kBlock, n - first);
    int32_t undecided = !onCurve;
    if (onCurve) {
      // t grows with the index. Where a block's t stays within kNearSpan of
      // its first (16-bit tables), exp(-t) = exp(-t0) * exp(-(t - t0)) needs
      // one library exp per block and a short polynomial per entry.
      const float t0 = static_cast<float>(first) / r * exposure;
      const float tEnd = static_cast<float>(first + count - 1) / r * exposure;
      if (static_cast<double>(tEnd) - t0 <= kNearSpan) {
        const double e0 = std::exp(-static_cast<double>(t0));
        for (int32_t j = 0; j < count; ++j) {
          const float t = static_cast<float>(first + j) / r * exposure;
          e[j] = singleOrNaN(e0 * expNear(static_cast<double>(t) - t0));  // the difference is exact
        }
      } else {
        for (int32_t j = 0; j < count; ++j) {
          const float t = static_cast<float>(first + j) / r * exposure;
          e[j] = singleOrNaN(expOnCurve(-static_cast<double>(t)));
        }
      }
      for (int32_t j = 0; j < count; ++j) undecided |= e[j] != e[j];
    }
    // The library's exp (correctly rounded but for a fraction of a unit)
    // decides where the fast one could not.
    if (undecided) {
      for (int32_t j = 0; j < count; ++j) {
        if (onCurve && e[j] == e[j]) continue;
        const float t = static_cast<float>(first + j) / r * exposure;
        e[j] = static_cast<float>(std::exp(-static_cast<double>(t)));
      }
    }
    for (int32_t j = 0; j < count; ++j)
      out[first + j] = entryFromFloatFlat<T>((1.0f - e[j]) * r, r);
  }
}

template <class T>
[[gnu::always_inline]] inline void gainTable(float gain, float bias, uint32_t range, T* out) noexcept {
  const float r = static_cast<float>(range);
  const float k = 1.0f / gain - 2.0f;
  const float biasK = 1.0f / bias - 2.0f;
  const int32_t n = static_cast<int32_t>(range) + 1;
  for (int32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / r;
    const float c = (1.0f - (t + t)) * k;
    // Both halves of the curve, then a select: the loop stays branch-free.
    const float below = t / (c + 1.0f);
    const float above = (c - t) / (c - 1.0f);
    const float u = t < 0.5f ? below : above;
    const float v = u / (biasK * (1.0f - u) + 1.0f);
    out[i] = entryFromFloatFlat<T>(v * r, r);
  }
}

// The 16-bit curves compiled once more for AVX2 on x86, chosen through the
// dispatch table: twice the lanes, the same IEEE operations (contraction
// stays off, no fused multiply-add), hence the same entries.
KS_ROW_VARIANTS(exposureCurve16, (float exposure, uint16_t* out),
                { exposureTable(exposure, kRange16, out); })
KS_ROW_VARIANTS(gainCurve16, (float gain, float bias, uint16_t* out),
                { gainTable(gain, bias, kRange16, out); })

}  // namespace

bool geometryReadable(const RawBitmapData& d, int sampleBytes) noexcept {
  if (d.width < 0 || d.height < 0) return false;
  if (d.width == 0 || d.height == 0) return true;
  if (!d.pixels || d.bytesPerPixel <= 0) return false;
  const ChannelOffsets ch = offsetsOf(d);
  for (int c = 0; c < ch.count; ++c)
    if (ch.offset[c] + sampleBytes > d.bytesPerPixel) return false;
  return d.rowBytes >= 0 &&
         static_cast<int64_t>(d.width) * d.bytesPerPixel <= static_cast<int64_t>(d.rowBytes);
}

ChannelRanges scanRanges8(const RawBitmapData& d) noexcept {
  return scanRanges<uint8_t>(d, kRange8);
}

ChannelRanges scanRanges16(const RawBitmapData& d) noexcept {
  return scanRanges<uint16_t>(d, kRange16);
}

uint64_t pixelCount(const RawBitmapData& d) noexcept {
  if (d.width <= 0 || d.height <= 0) return 0;
  return static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height);
}

void scanHistograms(const RawBitmapData& d, Histograms* out) noexcept {
  std::memset(out, 0, sizeof *out);
  if (d.width <= 0 || d.height <= 0 || !geometryReadable(d, 1)) return;
  const ChannelOffsets ch = offsetsOf(d);
  Counters counters;
  std::memset(&counters, 0, sizeof counters);
  const int bpp = d.bytesPerPixel;
  const CountPlan plan = countPlanOf(ch, bpp);
  int32_t sinceFold = 0;  // the most any counter has seen since the last fold
  for (int32_t y = 0; y < d.height; ++y) {
    const uint8_t* row = rowAt(d, y);
    for (int32_t x = 0; x < d.width;) {
      if (sinceFold == kFoldEvery) {
        foldCounters(&counters, plan.slot, out);
        sinceFold = 0;
      }
      const int32_t n = std::min(d.width - x, kFoldEvery - sinceFold);
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
      switch (plan.skip) {
        case 0: countColourWords<0>(p, n, &counters); break;
        case 1: countColourWords<1>(p, n, &counters); break;
        case 2: countColourWords<2>(p, n, &counters); break;
        case 3: countColourWords<3>(p, n, &counters); break;
        default:
          if (plan.channels == 3)
            countPixels<3>(p, n, bpp, ch.offset, &counters);
          else
            countPixels<1>(p, n, bpp, ch.offset, &counters);
      }
      x += n;
      sinceFold += n;
    }
  }
  foldCounters(&counters, plan.slot, out);
}

void stretchTable8(uint32_t lo, uint32_t hi, uint8_t* out) noexcept {
  stretchTable(lo, hi, kRange8, out);
}

void stretchTable16(uint32_t lo, uint32_t hi, uint16_t* out) noexcept {
  stretchTable(lo, hi, kRange16, out);
}

void equalizeTable(const uint64_t* histogram256, uint64_t pixels, uint8_t* out) noexcept {
  if (pixels == 0) {
    std::memset(out, 0, 256);
    return;
  }
  const float scale = 255.0f / static_cast<float>(pixels);
  float sum = static_cast<float>(histogram256[0]) * scale;
  out[0] = entryFromFloat<uint8_t>(sum, kRange8);
  for (int i = 1; i < 256; ++i) {
    sum += static_cast<float>(histogram256[i]) * scale;
    out[i] = entryFromFloat<uint8_t>(sum, kRange8);
  }
}

float clampExposure(float exposure) noexcept {
  if (exposure < 0.0f) return 0.0f;
  if (exposure > 5.0f) return 5.0f;
  return exposure;
}

float clampUnit(float value) noexcept {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

void exposureTable8(float exposure, uint8_t* out) noexcept {
  exposureTable(exposure, kRange8, out);
}

void exposureTable16(float exposure, uint16_t* out) noexcept {
  pixelRoutines().exposureTable16(exposure, out);
}

void gainTable8(float gain, float bias, uint8_t* out) noexcept {
  gainTable(gain, bias, kRange8, out);
}

void gainTable16(float gain, float bias, uint16_t* out) noexcept {
  pixelRoutines().gainTable16(gain, bias, out);
}

}  // namespace ks::effects::tables

namespace ks::effects {

void fillCurveRoutines(PixelRoutines* t, Build b) noexcept {
  t->exposureTable16 = KS_BUILD_OF(tables::exposureCurve16, b);
  t->gainTable16 = KS_BUILD_OF(tables::gainCurve16, b);
}

}  // namespace ks::effects
