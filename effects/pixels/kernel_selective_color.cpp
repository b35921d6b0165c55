// Preparation, background routines and row workers of the selective-colour
// effect.
//
// The colour test uses the weighted distance through its sum of squared
// differences: each colour's threshold becomes the largest sum whose distance
// is within it (the distance never falls as the sum grows), so a pixel needs
// no square root unless a circle has to be checked.
#include <algorithm>
#include <bit>
#include <limits>

#include "color_distance.h"
#include "kernel_support.h"
#include "selective_color_job.h"

namespace ks::effects {
namespace {

// float to int32 with NaN as 0 and the ends held: SepiaValue is not limited.
int32_t saturatedInt(float v) noexcept {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Where red, green, blue and alpha lie in source and destination pixels, in
// bytes: the bitmaps' offsets for 8-bit workers, the job's channel indices
// (times two) for 16-bit ones.
struct Layout {
  int32_t srcRed, srcGreen, srcBlue, srcAlpha;
  int32_t dstRed, dstGreen, dstBlue, dstAlpha;
};

template <class T>
Layout layoutOf(const SelectiveColorJob& job) noexcept {
  const RawBitmapData& s = *job.header.srcBitmap;
  if constexpr (sizeof(T) == 1) {
    const RawBitmapData& d = *job.header.dstBitmap;
    return {s.redOffset, s.greenOffset, s.blueOffset, s.alphaOffset,
            d.redOffset, d.greenOffset, d.blueOffset, d.alphaOffset};
  } else {
    const int32_t r = job.redChannel * 2, g = job.greenChannel * 2, b = job.blueChannel * 2;
    const int32_t a = s.alphaOffset / 2 * 2;
    return {r, g, b, a, r, g, b, a};
  }
}

template <class T>
struct Rgb {
  uint32_t r, g, b;
};

template <class T>
KS_INLINE Rgb<T> sourceRgb(const Layout& l, const uint8_t* px) noexcept {
  return {loadSample<T>(px + l.srcRed), loadSample<T>(px + l.srcGreen),
          loadSample<T>(px + l.srcBlue)};
}

template <class T>
KS_INLINE void storeRgb(const Layout& l, uint8_t* px, uint32_t r, uint32_t g, uint32_t b) noexcept {
  storeSample<T>(px + l.dstRed, static_cast<T>(r));
  storeSample<T>(px + l.dstGreen, static_cast<T>(g));
  storeSample<T>(px + l.dstBlue, static_cast<T>(b));
}

template <class T>
KS_INLINE void greyOf(const Layout& l, const uint8_t* src, uint8_t* dst) noexcept {
  const Rgb<T> p = sourceRgb<T>(l, src);
  uint32_t y;
  if constexpr (sizeof(T) == 1)
    y = static_cast<uint32_t>(p.g * 0.59 + p.r * 0.3 + p.b * 0.11);
  else
    y = static_cast<uint32_t>(p.r * 0.3 + p.g * 0.59 + p.b * 0.11);
  storeRgb<T>(l, dst, y, y, y);
}

template <class T>
KS_INLINE uint32_t sepiaChannel(double v) noexcept {
  constexpr float kTop = static_cast<float>(kSampleMax<T>);
  float f = static_cast<float>(v);
  f = f < 0.0f ? 0.0f : f;
  f = f > kTop ? kTop : f;
  return static_cast<uint32_t>(static_cast<int32_t>(f));  // in range; converts in vectors
}

template <class T>
KS_INLINE void sepiaOf(const Layout& l, int32_t strength, const uint8_t* src,
                       uint8_t* dst) noexcept {
  const Rgb<T> p = sourceRgb<T>(l, src);
  const double y = static_cast<uint32_t>(p.g * 0.587 + p.r * 0.299 + p.b * 0.114);
  const double s = strength;
  storeRgb<T>(l, dst, sepiaChannel<T>(s * 0.956 + y), sepiaChannel<T>(y - s * 0.272),
              sepiaChannel<T>(y - s * 1.105));
}

enum Background { kGrey, kSepia, kCalled };

template <class T>
struct Plan {
  Layout layout;
  bool hasAlpha;
  int32_t colors;
  uint32_t red[kMaxSelectiveColors], green[kMaxSelectiveColors], blue[kMaxSelectiveColors];
  uint64_t bound[kMaxSelectiveColors];
  const SelectiveColorJob* job;
  BackgroundFunction background;
};

template <class T>
Plan<T> planOf(const SelectiveColorJob& job) noexcept {
  Plan<T> p{};
  p.layout = layoutOf<T>(job);
  p.hasAlpha = job.header.srcBitmap->hasAlpha != 0;
  p.colors = std::min<int32_t>(job.colorCount, kMaxSelectiveColors);
  p.job = &job;
  p.background = sizeof(T) == 1 ? job.background8 : job.background16;
  for (int32_t k = 0; k < p.colors; ++k) {
    p.red[k] = job.colorRed[k];
    p.green[k] = job.colorGreen[k];
    p.blue[k] = job.colorBlue[k];
    p.bound[k] = sizeof(T) == 1 ? sumBound8(job.thresholds[k]) : sumBound16(job.thresholds[k]);
  }
  return p;
}

template <class T>
KS_INLINE bool matches(const Plan<T>& p, const uint8_t* px, int32_t x, int32_t y) noexcept {
  Rgb<T> v = sourceRgb<T>(p.layout, px);
  if (p.hasAlpha) {
    const float a = static_cast<float>(loadSample<T>(px + p.layout.srcAlpha)) /
                    static_cast<float>(kSampleMax<T>);
    v = {static_cast<uint32_t>(static_cast<float>(v.r) * a),
         static_cast<uint32_t>(static_cast<float>(v.g) * a),
         static_cast<uint32_t>(static_cast<float>(v.b) * a)};
  }
  const SelectiveColorJob& job = *p.job;
  for (int32_t k = 0; k < p.colors; ++k) {
    const int64_t dr = static_cast<int64_t>(v.r) - p.red[k];
    const int64_t dg = static_cast<int64_t>(v.g) - p.green[k];
    const int64_t db = static_cast<int64_t>(v.b) - p.blue[k];
    if (static_cast<uint64_t>(2 * dr * dr + 4 * dg * dg + 3 * db * db) > p.bound[k]) continue;
    if (!job.hasPosition[k]) return true;
    if (job.radii[k] >= circleDistance(job.centerX[k], job.centerY[k], x, y)) return true;
  }
  return false;
}

template <class T, int B>
KS_INLINE void background(const Plan<T>& p, const uint8_t* src, uint8_t* dst) noexcept {
  if constexpr (B == kGrey)
    greyOf<T>(p.layout, src, dst);
  else if constexpr (B == kSepia)
    sepiaOf<T>(p.layout, p.job->sepiaStrength, src, dst);
  else if (p.background)
    p.background(p.job, src, dst);
}

// One pixel of the apply worker into `dst` (red, green, blue, and alpha when
// the source has one).
template <class T, int B>
KS_INLINE void selectivePixel(const Plan<T>& p, const uint8_t* src, uint8_t* dst, int32_t x,
                              int32_t y) noexcept {
  const Layout& l = p.layout;
  if (matches(p, src, x, y)) {
    const Rgb<T> v = sourceRgb<T>(l, src);
    storeRgb<T>(l, dst, v.r, v.g, v.b);
  } else {
    background<T, B>(p, src, dst);
  }
  if (p.hasAlpha) storeSample<T>(dst + l.dstAlpha, loadSample<T>(src + l.srcAlpha));
}

// The unmasked row in chunks of planes: red, green, blue and alpha gathered
// through the offsets, the match and the background tone computed over whole
// planes (which the compiler vectorises), then scattered back, red before
// green before blue as a pixel at a time would write them.
constexpr int32_t kSpanPixels = 256;

template <class T, int B>
KS_INLINE void selectiveSpanBody(const Plan<T>& p, const uint8_t* src, uint8_t* dst,
                                 int32_t width, int32_t srcStep, int32_t dstStep,
                                 int32_t y) noexcept {
  if constexpr (B == kCalled) {
    for (int32_t x = 0; x < width; ++x)
      selectivePixel<T, B>(p, src + x * srcStep, dst + x * dstStep, x, y);
  } else {
    // 16-bit sums pass 32 bits: they are formed in two halves (splitSumWithin).
    using Sum = std::conditional_t<sizeof(T) == 1, int32_t, uint32_t>;
    constexpr float kMaxF = static_cast<float>(kSampleMax<T>);
    // Locals, so that stores to the pixels need not reload them.
    const Layout l = p.layout;
    const bool hasAlpha = p.hasAlpha;
    const SelectiveColorJob& job = *p.job;
    // Four-sample pixels with distinct channels move as one word each, the
    // channels taken and put back with shifts.
    using Word = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr int32_t kWordBytes = static_cast<int32_t>(sizeof(Word));
    auto fits = [](int32_t offset) {
      return offset >= 0 && offset < kWordBytes && offset % static_cast<int32_t>(sizeof(T)) == 0;
    };
    const int32_t srcAt[4] = {l.srcRed, l.srcGreen, l.srcBlue, hasAlpha ? l.srcAlpha : -1};
    const int32_t dstAt[4] = {l.dstRed, l.dstGreen, l.dstBlue, hasAlpha ? l.dstAlpha : -1};
    bool packed = std::endian::native == std::endian::little && srcStep == kWordBytes &&
                  dstStep == kWordBytes;
    for (int32_t c = 0; c < 4 && packed; ++c) {
      if (c == 3 && !hasAlpha) break;
      packed = fits(srcAt[c]) && fits(dstAt[c]);
      for (int32_t e = 0; e < c && packed; ++e) packed = srcAt[e] != srcAt[c] && dstAt[e] != dstAt[c];
    }
    // Bit shifts of each channel in a pixel word, source and destination.
    const int32_t inR = 8 * l.srcRed, inG = 8 * l.srcGreen, inB = 8 * l.srcBlue,
                  inA = hasAlpha ? 8 * l.srcAlpha : 0;
    const int32_t outAtR = 8 * l.dstRed, outAtG = 8 * l.dstGreen, outAtB = 8 * l.dstBlue,
                  outAtA = hasAlpha ? 8 * l.dstAlpha : 0;
    const Word top = kSampleMax<T>;
    // Without alpha the alpha plane holds zeros, taken and put back as any
    // other plane: no test in the loops, which clang would otherwise leave
    // scalar.
    const Word alphaTop = hasAlpha ? top : 0;
    const Word keep = packed ? ~((top << outAtR) | (top << outAtG) | (top << outAtB) |
                                 (alphaTop << outAtA))
                             : 0;
    for (int32_t x0 = 0; x0 < width; x0 += kSpanPixels) {
      const int32_t n = std::min(kSpanPixels, width - x0);
      // Signed planes: samples fit, and int32 converts to float and double
      // in vector registers where uint32 does not.
      int32_t r[kSpanPixels], g[kSpanPixels], b[kSpanPixels], a[kSpanPixels];
      if (packed) {
        for (int32_t i = 0; i < n; ++i) {
          const Word v = loadSample<Word>(src + (x0 + i) * kWordBytes);
          r[i] = static_cast<int32_t>((v >> inR) & top);
          g[i] = static_cast<int32_t>((v >> inG) & top);
          b[i] = static_cast<int32_t>((v >> inB) & top);
          a[i] = static_cast<int32_t>((v >> inA) & alphaTop);
        }
      } else {
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* px = src + (x0 + i) * srcStep;
          r[i] = loadSample<T>(px + l.srcRed);
          g[i] = loadSample<T>(px + l.srcGreen);
          b[i] = loadSample<T>(px + l.srcBlue);
          a[i] = hasAlpha ? loadSample<T>(px + l.srcAlpha) : 0;
        }
      }
      Sum mr[kSpanPixels], mg[kSpanPixels], mb[kSpanPixels];
      if (hasAlpha) {
        for (int32_t i = 0; i < n; ++i) {
          const float f = static_cast<float>(a[i]) / kMaxF;
          mr[i] = static_cast<Sum>(static_cast<int32_t>(static_cast<float>(r[i]) * f));
          mg[i] = static_cast<Sum>(static_cast<int32_t>(static_cast<float>(g[i]) * f));
          mb[i] = static_cast<Sum>(static_cast<int32_t>(static_cast<float>(b[i]) * f));
        }
      } else {
        for (int32_t i = 0; i < n; ++i)
          mr[i] = static_cast<Sum>(r[i]), mg[i] = static_cast<Sum>(g[i]), mb[i] = static_cast<Sum>(b[i]);
      }
      int32_t match[kSpanPixels] = {};
      for (int32_t k = 0; k < p.colors; ++k) {
        const Sum cr = static_cast<Sum>(p.red[k]), cg = static_cast<Sum>(p.green[k]),
                  cb = static_cast<Sum>(p.blue[k]);
        const Sum bound = static_cast<Sum>(p.bound[k]);  // 8-bit rows
        const SplitBound split(p.bound[k]);                // 16-bit rows
        // Whether pixel i is within the colour's distance.
        auto near = [&](int32_t i) KS_INLINE_LAMBDA {
          if constexpr (sizeof(T) == 1) {
            const Sum dr = mr[i] - cr, dg = mg[i] - cg, db = mb[i] - cb;
            return 2 * dr * dr + 4 * dg * dg + 3 * db * db <= bound;
          } else {
            const uint32_t ar = squareOfDifference(mr[i], cr),
                           ag = squareOfDifference(mg[i], cg),
                           ab = squareOfDifference(mb[i], cb);
            return splitSumWithin(2 * (ar >> 16) + 4 * (ag >> 16) + 3 * (ab >> 16),
                                  2 * (ar & 0xFFFF) + 4 * (ag & 0xFFFF) + 3 * (ab & 0xFFFF),
                                  split);
          }
        };
        if (!job.hasPosition[k]) {
          for (int32_t i = 0; i < n; ++i) match[i] |= near(i);
        } else {
          const int32_t cx = job.centerX[k], cy = job.centerY[k];
          const float radius = job.radii[k];
          for (int32_t i = 0; i < n; ++i) {
            const float d = circleDistance(cx, cy, x0 + i, y);
            match[i] |= near(i) & (radius >= d);
          }
        }
      }
      // Tone and selection in one loop, the tone kept in registers, the
      // selection by a mask: written out and read back by a second loop,
      // clang makes the select a masked store and a load of what it stored;
      // as `keep ? r : t`, g++ moves the tone behind a branch and leaves the
      // loop scalar.
      int32_t outR[kSpanPixels], outG[kSpanPixels], outB[kSpanPixels];
      auto select = [](int32_t keep, int32_t source, int32_t tone) KS_INLINE_LAMBDA {
        return (source & keep) | (tone & ~keep);
      };
      if constexpr (B == kGrey) {
        for (int32_t i = 0; i < n; ++i) {
          int32_t t;
          if constexpr (sizeof(T) == 1)
            t = static_cast<int32_t>(g[i] * 0.59 + r[i] * 0.3 + b[i] * 0.11);
          else
            t = static_cast<int32_t>(r[i] * 0.3 + g[i] * 0.59 + b[i] * 0.11);
          const int32_t keep = -static_cast<int32_t>(match[i] != 0);
          outR[i] = select(keep, r[i], t);
          outG[i] = select(keep, g[i], t);
          outB[i] = select(keep, b[i], t);
        }
      } else {
        const double s = job.sepiaStrength;
        for (int32_t i = 0; i < n; ++i) {
          const double t = static_cast<int32_t>(g[i] * 0.587 + r[i] * 0.299 + b[i] * 0.114);
          const int32_t keep = -static_cast<int32_t>(match[i] != 0);
          outR[i] = select(keep, r[i], static_cast<int32_t>(sepiaChannel<T>(s * 0.956 + t)));
          outG[i] = select(keep, g[i], static_cast<int32_t>(sepiaChannel<T>(t - s * 0.272)));
          outB[i] = select(keep, b[i], static_cast<int32_t>(sepiaChannel<T>(t - s * 1.105)));
        }
      }
      if (packed) {
        // Channels the effect does not write keep their bytes.
        for (int32_t i = 0; i < n; ++i) {
          uint8_t* px = dst + (x0 + i) * kWordBytes;
          Word v = loadSample<Word>(px);
          v = (v & keep) | (static_cast<Word>(outR[i]) << outAtR) |
              (static_cast<Word>(outG[i]) << outAtG) | (static_cast<Word>(outB[i]) << outAtB) |
              (static_cast<Word>(a[i]) << outAtA);
          storeSample<Word>(px, v);
        }
      } else {
        for (int32_t i = 0; i < n; ++i) {
          uint8_t* px = dst + (x0 + i) * dstStep;
          storeRgb<T>(l, px, static_cast<uint32_t>(outR[i]), static_cast<uint32_t>(outG[i]),
                      static_cast<uint32_t>(outB[i]));
        }
        if (hasAlpha)
          for (int32_t i = 0; i < n; ++i)
            storeSample<T>(dst + (x0 + i) * dstStep + l.dstAlpha, static_cast<T>(a[i]));
      }
    }
  }
}

#define KS_SELECTIVE_SPAN(T, B)                                                             \
  KS_ROW_VARIANTS(selectiveSpan_##T##_##B,                                                  \
                  (const void* plan, const uint8_t* src, uint8_t* dst, int32_t width,       \
                   int32_t srcStep, int32_t dstStep, int32_t y),                            \
                  {                                                                         \
                    selectiveSpanBody<T, B>(*static_cast<const Plan<T>*>(plan), src, dst,   \
                                            width, srcStep, dstStep, y);                    \
                  })
KS_SELECTIVE_SPAN(uint8_t, kGrey)
KS_SELECTIVE_SPAN(uint8_t, kSepia)
KS_SELECTIVE_SPAN(uint8_t, kCalled)
KS_SELECTIVE_SPAN(uint16_t, kGrey)
KS_SELECTIVE_SPAN(uint16_t, kSepia)
KS_SELECTIVE_SPAN(uint16_t, kCalled)
#undef KS_SELECTIVE_SPAN

// The row routine for the job's background: the grey and sepia tones are
// computed in the routine itself, any other routine is called per pixel.
template <class T>
SelectiveSpan spanFor(BackgroundFunction f) noexcept {
  const PixelRoutines& r = pixelRoutines();
  if constexpr (sizeof(T) == 1)
    return r.selectiveRows[0][f == &greyBackground8 ? kGrey : f == &sepiaBackground8 ? kSepia : kCalled];
  else
    return r.selectiveRows[1][f == &greyBackground16 ? kGrey : f == &sepiaBackground16 ? kSepia : kCalled];
}

template <class T, bool Masked>
int32_t applyRows(RowBand* band) noexcept {
  FilterJob* header = band->job;
  const auto& job = *reinterpret_cast<const SelectiveColorJob*>(header);
  const Plan<T> p = planOf<T>(job);
  const Layout& l = p.layout;
  const int32_t srcStep = header->srcPixelBytes, dstStep = header->dstPixelBytes;
  const SelectiveSpan span = spanFor<T>(p.background);
  constexpr uint32_t kMax = kSampleMax<T>;
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const uint8_t* src = rowAt(header->srcPixels, y, header->srcRowBytes);
    uint8_t* dst = rowAt(header->dstPixels, y, header->dstRowBytes);
    if (!Masked || !header->mask) {
      span(&p, src, dst, header->width, srcStep, dstStep, y);
    } else {
      const MaskRow<T> maskRow(header->mask, y);
      for (int32_t x = 0; x < header->width; ++x) {
        const uint8_t* px = src + x * srcStep;
        uint8_t* o = dst + x * dstStep;
        const uint32_t m = maskRow.value(x);
        const Rgb<T> v = sourceRgb<T>(l, px);
        const uint32_t va = p.hasAlpha ? loadSample<T>(px + l.srcAlpha) : 0;
        if (m == kMax) {
          storeRgb<T>(l, o, v.r, v.g, v.b);
          if (p.hasAlpha) storeSample<T>(o + l.dstAlpha, static_cast<T>(va));
          continue;
        }
        // The result in a pixel of its own, laid out as the destination:
        // offsets are bytes, so 512 covers any of them for either depth.
        alignas(8) uint8_t temp[512];
        selectivePixel<T, kCalled>(p, px, temp, x, y);
        uint32_t r = loadSample<T>(temp + l.dstRed), g = loadSample<T>(temp + l.dstGreen),
                 b = loadSample<T>(temp + l.dstBlue), a = va;
        if (m != 0) {
          constexpr int kShift = 8 * sizeof(T);
          r = (v.r * m + r * (kMax - m)) >> kShift;
          g = (v.g * m + g * (kMax - m)) >> kShift;
          b = (v.b * m + b * (kMax - m)) >> kShift;
          a = (va * m + a * (kMax - m)) >> kShift;
        }
        storeRgb<T>(l, o, r, g, b);
        if (p.hasAlpha) storeSample<T>(o + l.dstAlpha, static_cast<T>(a));
      }
    }
    if (rowFinished(header)) break;
  }
  band->done = 1;
  return 0;
}

template <class T, bool Masked>
int32_t maskRows(RowBand* band) noexcept {
  FilterJob* header = band->job;
  const auto& job = *reinterpret_cast<const SelectiveColorJob*>(header);
  const Plan<T> p = planOf<T>(job);
  const int32_t srcStep = header->srcPixelBytes, dstStep = header->dstPixelBytes;
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const uint8_t* src = rowAt(header->srcPixels, y, header->srcRowBytes);
    uint8_t* dst = rowAt(header->dstPixels, y, header->dstRowBytes);
    if (Masked && header->mask) {
      // The effect's mask is read as 8-bit values for both depths.
      const MaskRow<uint8_t> maskRow(header->mask, y);
      for (int32_t x = 0; x < header->width; ++x) {
        const uint32_t m = maskRow.value(x);
        dst[x * dstStep] =
            m == 255 || matches(p, src + x * srcStep, x, y) ? 255 : static_cast<uint8_t>(m);
      }
    } else {
      for (int32_t x = 0; x < header->width; ++x)
        dst[x * dstStep] = matches(p, src + x * srcStep, x, y) ? 255 : 0;
    }
    if (rowFinished(header)) break;
  }
  band->done = 1;
  return 0;
}

}  // namespace

void greyBackground8(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept {
  greyOf<uint8_t>(layoutOf<uint8_t>(*job), src, dst);
}
void greyBackground16(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept {
  greyOf<uint16_t>(layoutOf<uint16_t>(*job), src, dst);
}
void sepiaBackground8(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept {
  sepiaOf<uint8_t>(layoutOf<uint8_t>(*job), job->sepiaStrength, src, dst);
}
void sepiaBackground16(const SelectiveColorJob* job, const uint8_t* src, uint8_t* dst) noexcept {
  sepiaOf<uint16_t>(layoutOf<uint16_t>(*job), job->sepiaStrength, src, dst);
}

void prepareSelectiveColor(const SelectiveColorData& d, const RGBColorData* const* colors,
                           const RawBitmapData& source, SelectiveColorJob* job,
                           bool withBackground) noexcept {
  const int32_t count = std::min<int32_t>(d.colorCount, kMaxSelectiveColors);
  job->colorCount = static_cast<uint8_t>(count);
  const int32_t depth = source.bitsPerChannel;
  if (depth != 8 && depth != 16) return;
  const bool wide = depth == 16;
  const int32_t div = wide ? 2 : 1;
  job->redChannel = static_cast<uint8_t>(source.redOffset / div);
  job->greenChannel = static_cast<uint8_t>(source.greenOffset / div);
  job->blueChannel = static_cast<uint8_t>(source.blueOffset / div);
  if (withBackground) {
    BackgroundFunction f;
    if (d.backgroundHandling == 0) {
      f = wide ? &greyBackground16 : &greyBackground8;
    } else {
      f = wide ? &sepiaBackground16 : &sepiaBackground8;
      job->sepiaStrength = saturatedInt(wide ? d.sepiaValue * 11565.0f + 2570.0f
                                             : d.sepiaValue * 45.0f + 10.0f);
    }
    (wide ? job->background16 : job->background8) = f;
  }
  for (int32_t k = 0; k < count; ++k) {
    const RGBColorData* c = colors[k];
    const RGBColorData colour = c ? *c : RGBColorData{};
    // AddColor keeps tolerances within 0 to 1; the clamp guards the
    // conversion should the field hold anything else.
    const float tolerance = std::clamp(d.tolerances[k] == d.tolerances[k] ? d.tolerances[k] : 0.0f,
                                       0.0f, 1.0f);
    if (!wide) {
      const float a = colour.alpha8 / 255.0f;
      job->colorRed[k] = static_cast<uint16_t>(colour.red8 * a);
      job->colorGreen[k] = static_cast<uint16_t>(colour.green8 * a);
      job->colorBlue[k] = static_cast<uint16_t>(colour.blue8 * a);
      job->thresholds[k] = static_cast<uint32_t>(tolerance * 765.0f);
    } else {
      const float a = colour.alpha16 / 65535.0f;
      job->colorRed[k] = static_cast<uint16_t>(colour.red16 * a);
      job->colorGreen[k] = static_cast<uint16_t>(colour.green16 * a);
      job->colorBlue[k] = static_cast<uint16_t>(colour.blue16 * a);
      job->thresholds[k] = static_cast<uint32_t>(tolerance * 196605.0f);
    }
    job->hasPosition[k] = d.hasPosition[k];
    if (d.hasPosition[k]) {
      job->radii[k] = d.radii[k];
      job->centerX[k] = d.centerX[k];
      job->centerY[k] = d.centerY[k];
    }
  }
}

void fillSelectiveRoutines(PixelRoutines* t, Build b) noexcept {
  t->selectiveRows[0][kGrey] = KS_BUILD_OF(selectiveSpan_uint8_t_kGrey, b);
  t->selectiveRows[0][kSepia] = KS_BUILD_OF(selectiveSpan_uint8_t_kSepia, b);
  t->selectiveRows[0][kCalled] = KS_BUILD_OF(selectiveSpan_uint8_t_kCalled, b);
  t->selectiveRows[1][kGrey] = KS_BUILD_OF(selectiveSpan_uint16_t_kGrey, b);
  t->selectiveRows[1][kSepia] = KS_BUILD_OF(selectiveSpan_uint16_t_kSepia, b);
  t->selectiveRows[1][kCalled] = KS_BUILD_OF(selectiveSpan_uint16_t_kCalled, b);
}

int32_t selectiveRows8(RowBand* band) noexcept { return applyRows<uint8_t, false>(band); }
int32_t selectiveRows16(RowBand* band) noexcept { return applyRows<uint16_t, false>(band); }
int32_t selectiveRowsMasked8(RowBand* band) noexcept { return applyRows<uint8_t, true>(band); }
int32_t selectiveRowsMasked16(RowBand* band) noexcept { return applyRows<uint16_t, true>(band); }
int32_t selectiveMaskRows8(RowBand* band) noexcept { return maskRows<uint8_t, false>(band); }
int32_t selectiveMaskRows16(RowBand* band) noexcept { return maskRows<uint16_t, false>(band); }
int32_t selectiveMaskRowsMasked8(RowBand* band) noexcept { return maskRows<uint8_t, true>(band); }
int32_t selectiveMaskRowsMasked16(RowBand* band) noexcept {
  return maskRows<uint16_t, true>(band);
}

}  // namespace ks::effects
