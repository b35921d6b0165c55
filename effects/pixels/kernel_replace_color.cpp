// Preparation and row workers of the replace-colour effect.
//
// Each worker first turns the job into a per-channel plan: a replaced channel
// is clamp(base + sign * pixel) (fill: sign 0; shade: +1; mirror: -1; a kept
// alpha: base 0, sign +1), and the match test becomes a weighted sum of
// squared differences compared with the largest sum whose distance is within
// the threshold. The distances are monotonic in that sum, so this is the same
// test as calling them, without a square root per pixel.
#include <algorithm>
#include <optional>

#include "kernel_support.h"
#include "replace_color_job.h"

namespace ks::effects {
namespace {

// These formats are turned away by prepareReplaceColor before anything is written to the job.
bool isInkFormat(int32_t f) noexcept { return f >= 13 && f <= 16; }
// In these formats one channel stands for red, green and blue, so preparation stores an averaged
// colour there and points all three channel indices at it.
bool isGreyFormat(int32_t f) noexcept {
  return f == 0 || f == 1 || f == 2 || f == 22 || f == 23;
}

// 8-bit colours are held here unscaled, in the range 0 to 255, so a value only has meaning
// together with the depth it was taken for.
struct ChannelColour {
  uint16_t red, green, blue, alpha;
};

ChannelColour channelsOf(const RGBColorData& c, bool wide) noexcept {
  return wide ? ChannelColour{c.red16, c.green16, c.blue16, c.alpha16}
              : ChannelColour{c.red8, c.green8, c.blue8, c.alpha8};
}

// Plain mean of the three, without luminance weights, truncated: 10, 20 and 31 give 61 / 3 =
// 20.33, stored as 20.
uint16_t greyOf(const ChannelColour& c) noexcept {
  return static_cast<uint16_t>((static_cast<double>(c.red) + c.green + c.blue) / 3.0);
}

template <class T>
struct Plan {
  int32_t channels = 0;
  // Steps from pixel to pixel in bytes, while the channel fields around them count samples.
  int32_t srcStep = 0, dstStep = 0;
  int32_t red = 0, green = 0, blue = 0;
  int32_t base[kMaxSlots] = {};
  int32_t sign[kMaxSlots] = {};
  int32_t ref[kMaxSlots] = {};      // source colour, for the weighted sum
  uint32_t weight[kMaxSlots] = {};  // of each channel's squared difference
  bool summed = false;              // weights known: compare sums with `bound`
  uint64_t bound = 0;
  // Inverts the selection: pixels that do not match are the ones replaced.
  bool outer = false;
  // Read by matches only when `summed` is false and the distance function itself has to be called.
  const ReplaceColorJob* job = nullptr;
};

template <class T>
Plan<T> planOf(const ReplaceColorJob& job) noexcept {
  constexpr bool wide = sizeof(T) == 2;
  const FilterJob& h = job.header;
  Plan<T> p;
  p.job = &job;
  int32_t alpha;
  // Bitmap offsets are in bytes. 16-bit samples take two, so the alpha offset is halved into a
  // sample index and the channel count doubled into a step.
  if constexpr (wide) {
    p.channels = h.srcBitmap->channelCount;
    p.srcStep = 2 * h.srcBitmap->channelCount;
    p.dstStep = 2 * h.dstBitmap->channelCount;
    alpha = h.srcBitmap->alphaOffset / 2;
  } else {
    p.channels = h.srcPixelBytes;
    p.srcStep = h.srcPixelBytes;
    p.dstStep = h.dstPixelBytes;
    alpha = h.srcBitmap->alphaOffset;
  }
  // Keeps every loop over the channels inside the kMaxSlots tables and the temporary pixels of the
  // workers. The steps are not clamped, so pixels with more channels are still walked correctly.
  p.channels = std::clamp(p.channels, 0, kMaxSlots);
  // Without alpha every channel is replaced, whatever alphaOffset says.
  if (!h.srcBitmap->hasAlpha) alpha = -1;
  p.red = job.redChannel;
  p.green = job.greenChannel;
  p.blue = job.blueChannel;
  p.outer = job.outerFill != 0;
  for (int32_t c = 0; c < p.channels; ++c) {
    const int32_t s = job.sourceByChannel[c], f = job.fillByChannel[c];
    // Base 0 and sign 1 reproduce the sample, and the later clamp cannot change it, so a kept
    // alpha needs no test of its own in the row loops.
    if (c == alpha && !job.replaceAlpha) {
      p.base[c] = 0, p.sign[c] = 1;
    } else if (!job.shading) {
      p.base[c] = f, p.sign[c] = 0;
    } else if (!p.outer) {
      // The pixel keeps its difference from the source colour: with source 100 and fill 150, a
      // sample of 110 becomes 50 + 110 = 160.
      p.base[c] = f - s, p.sign[c] = 1;
    } else {
      // Here the difference is mirrored around the fill: with source 100 and fill 150, a sample of
      // 110 becomes 250 - 110 = 140.
      p.base[c] = s + f, p.sign[c] = -1;
    }
    p.ref[c] = wide ? s : (s & 0xFF);
  }
  DistanceWeights w;
  const ColorDistance distance = wide ? job.distance16 : job.distance8;
  // weightsOf comes first because `w` may be used only after it has succeeded. An index outside
  // the pixel would put a weight on a channel the loops do not visit, so that case also leaves
  // `summed` false.
  p.summed = weightsOf(distance, &w) && p.red < p.channels && p.green < p.channels &&
             p.blue < p.channels;
  if (p.summed) {
    // Added rather than assigned, because in grey formats the three indices are equal: weights of
    // 2, 4 and 3 would then give the one channel 9. Channels that get no weight, such as a
    // separate alpha, stay at 0 and have no say in the match.
    p.weight[p.red] += w.red;
    p.weight[p.green] += w.green;
    p.weight[p.blue] += w.blue;
    p.bound = wide ? sumBound16(job.threshold) : sumBound8(job.threshold);
  }
  return p;
}

template <class T>
bool matches(const Plan<T>& p, const uint8_t* px) noexcept {
  auto at = [&](int32_t c) -> uint32_t { return loadSample<T>(px + c * sizeof(T)); };
  if (p.summed) {
    uint64_t sum = 0;
    for (int32_t c = 0; c < p.channels; ++c) {
      // The difference can be negative, and a 16-bit one squared reaches 65535 * 65535, which no
      // longer fits a signed 32-bit integer; hence 64 bits before the weight is applied.
      const int64_t d = static_cast<int64_t>(at(c)) - p.ref[c];
      sum += p.weight[c] * static_cast<uint64_t>(d * d);
    }
    return sum <= p.bound;
  }
  const ReplaceColorJob& j = *p.job;
  const ColorDistance distance = sizeof(T) == 2 ? j.distance16 : j.distance8;
  // With no distance function nothing matches, so an outer job then replaces every pixel.
  if (!distance) return false;
  return distance(at(p.red), at(p.green), at(p.blue), j.sourceByChannel[p.red],
                  j.sourceByChannel[p.green], j.sourceByChannel[p.blue]) <= j.threshold;
}

// One pixel's result into `out` (channels samples, no alignment assumed).
template <class T>
void replacePixel(const Plan<T>& p, const uint8_t* px, T* out) noexcept {
  // Either a match in a normal job or a miss in an outer one. replaceSpanBody has to make the same
  // choice, since replaceRows uses whichever of the two paths fits the bitmap.
  const bool replace = matches(p, px) != p.outer;
  for (int32_t c = 0; c < p.channels; ++c) {
    const int32_t v = loadSample<T>(px + c * sizeof(T));
    out[c] = replace ? static_cast<T>(std::clamp<int32_t>(p.base[c] + p.sign[c] * v, 0,
                                                          static_cast<int32_t>(kSampleMax<T>)))
                     : static_cast<T>(v);
  }
}

// Per-sample copies of the plan for a row routine: entry i belongs to
// channel i % N, so the routine's loops run over samples, not pixels.
constexpr int32_t kSpanPixels = 128;

// 16-bit sums need more than 32 bits: they are formed in two halves
// (splitSumWithin), the weights and colour as unsigned words.
template <class T>
struct SpanPlan {
  using Acc = std::conditional_t<sizeof(T) == 1, int32_t, uint32_t>;
  // Room for four channels, the most spanFor accepts. Narrower pixels use only the front part:
  // three channels read 128 * 3 = 384 entries.
  static constexpr int32_t kSamples = kSpanPixels * 4;
  Acc ref[kSamples];
  Acc weight[kSamples];
  int32_t base[kSamples];
  int32_t sign[kSamples];
  Acc bound;  // 8-bit rows
  SplitBound split;  // 16-bit rows
  bool outer;

  // The channel index wraps only on reaching the count, so the count must be at least 1.
  // replaceRows ensures this by building the object only after spanFor has returned a routine.
  SpanPlan(const Plan<T>& p) noexcept
      : bound(static_cast<Acc>(p.bound)), split(p.bound), outer(p.outer) {
    for (int32_t i = 0, c = 0; i < kSamples; ++i, c = c + 1 == p.channels ? 0 : c + 1) {
      ref[i] = static_cast<Acc>(p.ref[c]);
      weight[i] = p.weight[c];
      base[i] = p.base[c];
      sign[i] = p.sign[c];
    }
  }
};

// The row with the channel count fixed, pixels packed in source and
// destination alike: squared differences per sample, the match per pixel,
// then every sample replaced or kept. In place, each sample is read before
// it is written.
template <class T, int N>
KS_INLINE void replaceSpanBody(const SpanPlan<T>& t, const T* src, T* dst,
                               int32_t width) noexcept {
  using Acc = typename SpanPlan<T>::Acc;
  constexpr int32_t kMax = static_cast<int32_t>(kSampleMax<T>);
  // Each chunk starts on a pixel boundary, so entry 0 of the plan arrays is channel 0 again, and
  // the scratch arrays keep a fixed size whatever the width.
  for (int32_t x0 = 0; x0 < width; x0 += kSpanPixels) {
    const int32_t n = std::min(kSpanPixels, width - x0);
    const int32_t samples = n * N;
    const T* p = src + x0 * N;
    T* o = dst + x0 * N;
    // All ones for a sample to be replaced, zero for one to be kept; the last loop uses it as a
    // bit mask.
    T replace[kSpanPixels * N];
    if constexpr (sizeof(T) == 1) {
      Acc squares[kSpanPixels * N];
      for (int32_t i = 0; i < samples; ++i) {
        const Acc d = static_cast<Acc>(p[i]) - t.ref[i];
        squares[i] = t.weight[i] * d * d;
      }
      for (int32_t x = 0; x < n; ++x) {
        Acc sum = 0;
        for (int c = 0; c < N; ++c) sum += squares[x * N + c];
        const T flag = (sum <= t.bound) != t.outer ? T(~T(0)) : T(0);
        // The pixel's verdict is copied to each of its samples so that the last loop needs no
        // notion of pixels.
        for (int c = 0; c < N; ++c) replace[x * N + c] = flag;
      }
    } else {
      uint32_t highs[kSpanPixels * N], lows[kSpanPixels * N];
      for (int32_t i = 0; i < samples; ++i) {
        // The square is split into 16-bit halves so that weighting stays within 32 bits. A
        // difference of 300 squares to 90000, which is 1 * 65536 + 24464; a weight of 3 gives 3
        // and 73392, together 270000 as expected. Carries from the low half are left to
        // splitSumWithin.
        const uint32_t a = squareOfDifference(p[i], t.ref[i]);
        highs[i] = t.weight[i] * (a >> 16);
        lows[i] = t.weight[i] * (a & 0xFFFF);
      }
      for (int32_t x = 0; x < n; ++x) {
        uint32_t h = 0, l = 0;
        for (int c = 0; c < N; ++c) h += highs[x * N + c], l += lows[x * N + c];
        const T flag = splitSumWithin(h, l, t.split) != t.outer ? T(~T(0)) : T(0);
        for (int c = 0; c < N; ++c) replace[x * N + c] = flag;
      }
    }
#pragma GCC ivdep
    for (int32_t i = 0; i < samples; ++i) {
      // Computed for kept samples too and then masked away, which leaves the loop without a
      // branch.
      const int32_t v = std::clamp<int32_t>(t.base[i] + t.sign[i] * p[i], 0, kMax);
      o[i] = static_cast<T>((static_cast<T>(v) & replace[i]) | (p[i] & T(~replace[i])));
    }
  }
}

// One function per sample type and channel count, all with untyped pointers so that they fit the
// same routine table. The plan passed in must be a SpanPlan of the same T, as the cast cannot
// check it.
#define KS_REPLACE_SPAN(T, N)                                                              \
  KS_ROW_VARIANTS(replaceSpan_##T##_##N,                                                   \
                  (const void* plan, const void* src, void* dst, int32_t width),           \
                  {                                                                        \
                    replaceSpanBody<T, N>(*static_cast<const SpanPlan<T>*>(plan),          \
                                          static_cast<const T*>(src), static_cast<T*>(dst), \
                                          width);                                          \
                  })
KS_REPLACE_SPAN(uint8_t, 1)
KS_REPLACE_SPAN(uint8_t, 2)
KS_REPLACE_SPAN(uint8_t, 3)
KS_REPLACE_SPAN(uint8_t, 4)
KS_REPLACE_SPAN(uint16_t, 1)
KS_REPLACE_SPAN(uint16_t, 2)
KS_REPLACE_SPAN(uint16_t, 3)
KS_REPLACE_SPAN(uint16_t, 4)
#undef KS_REPLACE_SPAN

template <class T>
ReplaceSpan spanFor(int32_t channels) noexcept {
  // A null result sends replaceRows to its pixel-by-pixel loop, which handles up to kMaxSlots
  // channels.
  if (channels < 1 || channels > 4) return nullptr;
  return pixelRoutines().replaceRows[sizeof(T) == 2][channels - 1];
}

template <class T, bool Masked>
int32_t replaceRows(RowBand* band) noexcept {
  FilterJob* header = band->job;
  // The band knows the job only by its header, so these workers may be given only bands whose
  // FilterJob is the start of a ReplaceColorJob.
  const auto& job = *reinterpret_cast<const ReplaceColorJob*>(header);
  const Plan<T> p = planOf<T>(job);
  const int32_t packed = p.channels * static_cast<int32_t>(sizeof(T));
  // The row routine reads and writes through T pointers and steps by the channel count alone, so
  // it needs aligned samples, no extra bytes between pixels on either side, known weights and no
  // mask.
  const ReplaceSpan span = !Masked && p.summed && p.srcStep == packed && p.dstStep == packed &&
                                 samplesAligned<T>(*header)
                             ? spanFor<T>(p.channels)
                             : nullptr;
  constexpr uint32_t kMax = kSampleMax<T>;
  // Built only for the row routine; about 8 KB of stack for 8-bit rows.
  std::optional<SpanPlan<T>> spanPlan;
  if (span) spanPlan.emplace(p);
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const uint8_t* src = rowAt(header->srcPixels, y, header->srcRowBytes);
    uint8_t* dst = rowAt(header->dstPixels, y, header->dstRowBytes);
    if (span) {
      span(&*spanPlan, src, dst, header->width);
    } else if (Masked && header->mask) {
      // A masked worker with a null mask does not come here but takes the plain loop below.
      const MaskRow<T> maskRow(header->mask, y);
      for (int32_t x = 0; x < header->width; ++x) {
        const uint8_t* px = src + x * p.srcStep;
        uint8_t* o = dst + x * p.dstStep;
        // The result is formed apart from the destination because the blend still needs the source
        // samples, which an in-place job would otherwise have overwritten.
        T r[kMaxSlots];
        replacePixel(p, px, r);
        const uint32_t m = maskRow.value(x);
        for (int32_t c = 0; c < p.channels; ++c) {
          const uint32_t v = loadSample<T>(px + c * sizeof(T));
          uint32_t out = r[c];
          // `m` weighs the source and kMax - m the result: for 8 bits, source 200, result 100 and
          // m 128 give (25600 + 12700) >> 8 = 149. The shift divides by 256 rather than 255, so
          // both ends bypass the blend to stay exact; a source of 255 at m 255 would otherwise
          // come out as 254.
          if (m == kMax)  // fully protected: the source pixel as it was
            out = v;
          else if (m != 0)
            out = (v * m + out * (kMax - m)) >> (8 * sizeof(T));
          storeSample<T>(o + c * sizeof(T), static_cast<T>(out));
        }
      }
    } else {
      for (int32_t x = 0; x < header->width; ++x) {
        T r[kMaxSlots];
        replacePixel(p, src + x * p.srcStep, r);
        // Copied as bytes since the destination may be unaligned. Destination bytes beyond the
        // handled channels are left as they were.
        std::memcpy(dst + x * p.dstStep, r, static_cast<size_t>(p.channels) * sizeof(T));
      }
    }
    // A true answer ends the band early, and the worker still returns 0.
    if (rowFinished(header)) break;
  }
  return 0;
}

}  // namespace

// Checks the request and fills the job's colours, channel indices, distances, threshold and flags.
// The tolerance is checked after the channel tables are written, so a job refused for it is
// already partly filled.
Refusal prepareReplaceColor(const ReplaceColorData& d, const RawBitmapData& source,
                            ReplaceColorJob* job) noexcept {
  if (isInkFormat(source.imageFormat)) return Refusal::formatRefused;
  const bool grey = isGreyFormat(source.imageFormat);
  const int32_t depth = source.bitsPerChannel;
  const bool wide = depth == 16;
  // For other depths the channel tables and indices are left untouched, though the distances,
  // threshold and flags are still set.
  if (depth == 8 || depth == 16) {
    const int32_t channels = wide ? source.channelCount : static_cast<uint16_t>(source.bytesPerPixel);
    // The tables and the workers' temporary pixel hold eight channels.
    if (channels > kMaxSlots) return Refusal::invalidArgument;
    const int32_t div = wide ? 2 : 1;
    // Byte offsets become channel indices. A missing alpha gets -1, which no channel equals.
    const int32_t red = source.redOffset / div, green = source.greenOffset / div,
                  blue = source.blueOffset / div,
                  alpha = source.hasAlpha ? source.alphaOffset / div : -1;
    const ChannelColour from = channelsOf(d.sourceColor, wide);
    const ChannelColour to = channelsOf(d.fillColor, wide);
    // A channel that is none of red, green, blue or alpha gets no entry here and keeps what the
    // job already held.
    for (int32_t c = 0; c < channels; ++c) {
      const auto index = static_cast<uint8_t>(c);
      // Red is tested first, so where the offsets coincide in a grey format this branch settles
      // all three indices in one go.
      if (c == red && grey) {
        job->sourceByChannel[c] = greyOf(from);
        job->fillByChannel[c] = greyOf(to);
        job->redChannel = job->greenChannel = job->blueChannel = index;
      } else if (c == red) {
        job->sourceByChannel[c] = from.red;
        job->fillByChannel[c] = to.red;
        job->redChannel = index;
      } else if (c == green) {
        job->sourceByChannel[c] = from.green;
        job->fillByChannel[c] = to.green;
        job->greenChannel = index;
      } else if (c == blue) {
        job->sourceByChannel[c] = from.blue;
        job->fillByChannel[c] = to.blue;
        job->blueChannel = index;
      } else if (c == alpha) {
        job->sourceByChannel[c] = from.alpha;
        job->fillByChannel[c] = to.alpha;
      }
    }
  }
  // Any method other than 0 selects the weighted distance. Both depths are set each time; planOf
  // picks the one for its sample type.
  const bool euclidean = d.colorDifferenceMethod == 0;
  job->distance8 = euclidean ? &euclidean8 : &euclideanWeighted8;
  job->distance16 = euclidean ? &euclidean16 : &euclideanWeighted16;

  const double maximum = depth == 8 ? (euclidean ? kEuclideanMax8 : kWeightedMax8)
                                    : (euclidean ? kEuclideanMax16 : kWeightedMax16);
  double x;
  // Written so that NaN is refused too: it must not reach the conversion.
  if (d.valueIsPercent) {
    if (!(d.tolerance >= 0 && d.tolerance <= 100)) return Refusal::invalidArgument;
    x = d.tolerance / 100.0 * maximum;
  } else {
    if (!(d.tolerance >= 0 && d.tolerance <= maximum)) return Refusal::invalidArgument;
    x = d.tolerance;
  }
  // The fraction is dropped: 10 percent of a maximum of 765 is 76.5 and is stored as 76. The range
  // checks above keep the value non-negative and no larger than the maximum.
  job->threshold = static_cast<uint32_t>(x);
  job->outerFill = d.outerFill != 0;
  job->shading = d.shading != 0;
  job->replaceAlpha = d.replaceAlpha != 0;
  return Refusal::none;
}

// First index 0 for 8-bit and 1 for 16-bit, second index the channel count less one. spanFor looks
// routines up in this order, so a swapped entry would run with a plan of the wrong type or size.
void fillReplaceRoutines(PixelRoutines* t, Build b) noexcept {
  t->replaceRows[0][0] = KS_BUILD_OF(replaceSpan_uint8_t_1, b);
  t->replaceRows[0][1] = KS_BUILD_OF(replaceSpan_uint8_t_2, b);
  t->replaceRows[0][2] = KS_BUILD_OF(replaceSpan_uint8_t_3, b);
  t->replaceRows[0][3] = KS_BUILD_OF(replaceSpan_uint8_t_4, b);
  t->replaceRows[1][0] = KS_BUILD_OF(replaceSpan_uint16_t_1, b);
  t->replaceRows[1][1] = KS_BUILD_OF(replaceSpan_uint16_t_2, b);
  t->replaceRows[1][2] = KS_BUILD_OF(replaceSpan_uint16_t_3, b);
  t->replaceRows[1][3] = KS_BUILD_OF(replaceSpan_uint16_t_4, b);
}

// The unmasked workers never look at the header's mask, so a job with a mask must go to the masked
// pair below.
int32_t replaceRows8(RowBand* band) noexcept { return replaceRows<uint8_t, false>(band); }
int32_t replaceRows16(RowBand* band) noexcept { return replaceRows<uint16_t, false>(band); }
// The masked workers also accept a job without a mask, but they never use the row routines.
int32_t replaceRowsMasked8(RowBand* band) noexcept { return replaceRows<uint8_t, true>(band); }
int32_t replaceRowsMasked16(RowBand* band) noexcept { return replaceRows<uint16_t, true>(band); }

}  // namespace ks::effects
