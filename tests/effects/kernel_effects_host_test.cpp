// The kernel effects through the stand-in host and base plugin: every apply
// form against the row workers run directly (which the worker tests hold to
// the per-pixel references) or against a slow obvious filter, in place
// against new bitmaps, asynchronous against synchronous, refusals, and
// ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "effect_host.h"
#include "kernel_images.h"
#include "ks/host.h"
#include "plumbing.h"
#include "rank_order_job.h"
#include "replace_color_job.h"
#include "selective_color_job.h"

namespace ks::standin {
namespace {

namespace fx = ks::effects;

// The current values of the colours an effect holds, as its apply reads them.
std::array<const RGBColorData*, fx::kMaxSelectiveColors> coloursOf(const fx::SelectiveColorData& d) {
  // The array starts zeroed, so entries past colorCount stay null. The second bound keeps the loop
  // inside the array whatever count the effect data reports.
  std::array<const RGBColorData*, fx::kMaxSelectiveColors> c{};
  for (int32_t k = 0; k < d.colorCount && k < fx::kMaxSelectiveColors; ++k)
    c[k] = fx::rgbColorData(d.colors[k]);
  return c;
}

class KernelEffects : public EffectHostTest {
 protected:
  // The base SetUp has to come first, because the resolver is taken from the host straight after
  // it.
  void SetUp() override {
    EffectHostTest::SetUp();
    // The effects code linked into this test reads colours through the host too.
    ks::host::setResolver(host->resolver());
  }

  // Makes a bitmap whose content depends on the seed and layout alone, so a failing case can be
  // repeated. Every byte is 0, 127 or 254. A 16-bit sample gets its two bytes independently and so
  // has nine possible values. The fill covers the padding too, so a worker that strays past the
  // pixels reads noise rather than zeros.
  Ref bitmap(std::string_view format, int width, int height, int padding, uint32_t seed) {
    const fx::testing::Layout& l = fx::testing::layoutNamed(std::string(format));
    Ref b = newBitmap(format, width, height, width * l.bytesPerPixel + padding);
    RawBitmapData* d = data(b);
    std::mt19937 rng(seed);
    // Few levels, so colour matches and rank ties are common.
    for (int y = 0; y < height; ++y)
      for (int i = 0; i < d->rowBytes; ++i)
        d->pixels[static_cast<size_t>(y) * d->rowBytes + i] = static_cast<uint8_t>(rng() % 3 * 127);
    return b;
  }
  // The pixel bytes, rows packed: what a new bitmap holds in its row padding
  // is the engine's matter.
  std::vector<uint8_t> bytesOf(const Ref& b) {
    const RawBitmapData* d = data(b);
    std::vector<uint8_t> out;
    for (int y = 0; y < d->height; ++y) {
      const uint8_t* row = d->pixels + static_cast<size_t>(y) * d->rowBytes;
      // Takes width * bytesPerPixel bytes per row, so bitmaps with different rowBytes can be
      // compared directly.
      out.insert(out.end(), row, row + static_cast<size_t>(d->width) * d->bytesPerPixel);
    }
    return out;
  }
  // Fills both depths of the colour. Multiplying by 257 repeats the byte in both halves of the
  // 16-bit value: 255 gives 65535 and 127 gives 32639 (0x7F7F). A 16-bit sample whose two bytes
  // are both 127 therefore matches exactly.
  Ref colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Ref c = h().create("KestrunColors.RGBColor");
    auto* d = static_cast<RGBColorData*>(h().classData(c.get(), "KestrunColors.RGBColor"));
    *d = {r, g, b, a, uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257), uint16_t(a * 257)};
    return c;
  }

  // Runs one apply form and returns the resulting pixel bytes, or nothing
  // when the form produced no bitmap.
  std::vector<uint8_t> run(const Ref& effect, const Ref& src, Form form) {
    // A count left from an earlier run would satisfy the waits below at once, so the record is
    // cleared before anything starts.
    completions = Completions{};
    switch (form) {
      case Form::apply: {
        Ref out = h().call<Ref>(effect, kApply, src);
        return out ? bytesOf(out) : std::vector<uint8_t>{};
      }
      case Form::inPlace: {
        // The in-place forms overwrite their argument. Working on a copy lets the caller pass the
        // same source to one form after another.
        Ref copy = copyOf(src);
        h().call(effect, kApplyInPlace, copy);
        return bytesOf(copy);
      }
      case Form::async: {
        h().call(effect, kApplyAsync, src, nullptr, kOnComplete);
        EXPECT_TRUE(h().waitUntil([] { return completions.count > 0; }));
        // The bytes are copied out before the record is cleared, since clearing it drops its hold
        // on the result bitmap.
        std::vector<uint8_t> out = completions.result ? bytesOf(completions.result)
                                                      : std::vector<uint8_t>{};
        completions = Completions{};
        return out;
      }
      case Form::inPlaceAsync: {
        Ref copy = copyOf(src);
        h().call(effect, kApplyInPlaceAsync, copy, nullptr, kOnComplete);
        EXPECT_TRUE(h().waitUntil([] { return completions.count > 0; }));
        completions = Completions{};
        // The result lies in the copy itself, so what the completion delivered is not looked at.
        return bytesOf(copy);
      }
    }
    return {};
  }

  // The worker run directly over a copy of the source: what every form must give.
  template <class Job>
  std::vector<uint8_t> direct(Job job, int32_t (*worker)(RowBand*), const Ref& src,
                              const Ref& maskRef, bool inPlace) {
    // The destination starts as a copy of the source, so a channel the worker skips keeps its
    // source value. With inPlace the same bitmap serves as source and destination, as in the
    // in-place forms. The job comes in by value, which leaves the caller's job unchanged for the
    // next run.
    Ref dst = copyOf(src);
    fx::testing::runBands(&job.header, worker, inPlace ? *data(dst) : *data(src), *data(dst),
                          maskData(maskRef));
    return bytesOf(dst);
  }
};

// Layouts and sizes every effect runs through.
struct Shape {
  const char* format;
  int width, height, padding;
};
// The one-pixel and two-pixel widths make windows that are clipped at both sides at once. Paddings
// such as 1 for ARGB8 (19 * 4 + 1 = 77 bytes a row) make the row stride differ from the packed
// width.
const Shape kShapes[] = {
    {"GREY8", 17, 9, 3}, {"RGBA8", 33, 7, 0}, {"BGRA8", 5, 4, 2},  {"ARGB8", 19, 6, 1},
    {"RGB16", 13, 5, 2}, {"RGBA16", 21, 8, 0}, {"ARGB16", 2, 3, 4}, {"GREYALPHA8", 1, 5, 0},
};

// The slow obvious rank-order filter over a bitmap: clipped 3 x 3 windows,
// the median at sorted position n / 2, alpha from the window's top-left
// pixel, then the mask: 0 keeps the filtered pixel, the top value the source
// pixel, others blend every slot but alpha with the source.
std::vector<uint8_t> rankReference(const RawBitmapData& d, int32_t type,
                                   RawBitmapMaskData* mask) {
  const bool wide = d.bitsPerChannel == 16;
  const int32_t sb = wide ? 2 : 1, slots = d.bytesPerPixel / sb;
  // The alpha offset is in bytes and is turned into a slot index: byte 6 of a 16-bit RGBA pixel is
  // slot 3. Without alpha the index is -1, which equals no slot, so all slots are filtered as
  // colour.
  const int32_t alpha = d.hasAlpha ? d.alphaOffset / sb : -1;
  const uint32_t top = wide ? 65535u : 255u;
  auto sample = [&](int32_t x, int32_t y, int32_t s) -> uint32_t {
    const uint8_t* p = d.pixels + static_cast<size_t>(y) * d.rowBytes + x * d.bytesPerPixel + s * sb;
    uint16_t v = *p;
    // memcpy reads the two bytes in the machine's order and makes no demand on the pointer's
    // alignment.
    if (wide) std::memcpy(&v, p, 2);
    return v;
  };
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < d.height; ++y)
    for (int32_t x = 0; x < d.width; ++x) {
      // Zero is also the mask value that keeps the filtered pixel, so an absent mask needs no
      // branch of its own.
      uint32_t m = 0;
      if (mask) {
        const RawBitmapMaskFunctions& f = *mask->functions;
        m = wide ? f.maskValue16(mask, f.maskRow16(mask, y), x)
                 : f.maskValue8(mask, f.maskRow8(mask, y), x);
      }
      // Clipping shrinks the window instead of repeating edge pixels. A corner of a larger bitmap
      // has 4 samples and its median is w[2], the third smallest; a full window has 9 and its
      // median is w[4].
      const int32_t x0 = std::max(0, x - 1), x1 = std::min(d.width - 1, x + 1);
      const int32_t y0 = std::max(0, y - 1), y1 = std::min(d.height - 1, y + 1);
      for (int32_t s = 0; s < slots; ++s) {
        std::vector<uint32_t> w;
        for (int32_t yy = y0; yy <= y1; ++yy)
          for (int32_t xx = x0; xx <= x1; ++xx) w.push_back(sample(xx, yy, s));
        std::sort(w.begin(), w.end());
        // Types 0 and 1 take the smallest and largest sample, and every other value takes the
        // median. Alpha is copied from the window's first pixel, not sorted.
        uint32_t v = s == alpha ? sample(x0, y0, s)
                     : type == 0 ? w.front()
                     : type == 1 ? w.back()
                                 : w[w.size() / 2];
        const uint32_t p = sample(x, y, s);
        // The weights m and top - m add up to top, but the shift divides by top + 1, so results
        // round down. With 8 bits, p = 254, v = 0 and m = 128 give 32512 >> 8 = 127, and p = v =
        // 254 gives 64770 >> 8 = 253. The 16-bit sum is at most 65535 * 65535, which still fits in
        // 32 unsigned bits. At partial mask values alpha keeps the filtered value.
        if (m == top)
          v = p;
        else if (m != 0 && s != alpha)
          v = (p * m + (top - m) * v) >> (wide ? 16 : 8);
        const auto v16 = static_cast<uint16_t>(v);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v16);
        if (wide)
          out.insert(out.end(), bytes, bytes + 2);
        else
          out.push_back(static_cast<uint8_t>(v));
      }
    }
  return out;
}

TEST_F(KernelEffects, RankOrderEveryForm) {
  // Type 7 is no special case: the property hands it back unchanged, and the reference treats it
  // as a median like type 2. The forms run here are the two that make a new bitmap.
  for (const Shape& s : kShapes)
    for (int32_t type : {0, 1, 2, 7})
      for (bool masked : {false, true}) {
        SCOPED_TRACE(std::string(s.format) + " type " + std::to_string(type) +
                     (masked ? " masked" : ""));
        Ref src = bitmap(s.format, s.width, s.height, s.padding, 3);
        Ref m = masked ? mask(s.width, s.height) : Ref();
        Ref e = h().create("RankOrderEffectRaw");
        h().set(e, "RankOrderType", intptr_t{type});
        EXPECT_EQ(h().get<intptr_t>(e, "RankOrderType"), type);
        if (masked) h().set(e, "Mask", m);
        const std::vector<uint8_t> expected = rankReference(*data(src), type, maskData(m));
        EXPECT_EQ(run(e, src, Form::apply), expected);
        EXPECT_EQ(run(e, src, Form::async), expected);
      }
}

TEST_F(KernelEffects, RankOrderRefusals) {
  Ref e = h().create("RankOrderEffectRaw");
  // Each refusal writes its status in both forms, and the asynchronous one
  // starts nothing, so no completion follows.
  for (Form f : {Form::apply, Form::async}) {
    SCOPED_TRACE(formName(f));
    // The status is reset before each call, so the value checked below must have been written by
    // that call.
    base(e)->status = 0;
    EXPECT_FALSE(call(e, f, Ref()));
    // Running the pending work gives a completion that was queued by mistake the chance to arrive
    // before the count is checked.
    h().runPending();
    EXPECT_EQ(status(e), 4);
    EXPECT_EQ(completions.count, 0);
  }
  // Depth and width are checked before the engine sees the source.
  Ref src = bitmap("RGBA16", 4, 4, 0, 1);
  for (uint8_t bits : {0, 1, 12, 32})
    for (Form f : {Form::apply, Form::async}) {
      SCOPED_TRACE(std::string(formName(f)) + " depth " + std::to_string(bits));
      // Just the header field changes; the pixels stay those of a 4 x 4 RGBA16 bitmap. The refusal
      // must therefore rest on the declared depth.
      data(src)->bitsPerChannel = bits;
      base(e)->status = 0;
      EXPECT_FALSE(call(e, f, src));
      h().runPending();
      EXPECT_EQ(status(e), 6);
      EXPECT_EQ(completions.count, 0);
    }
  // The valid depth is put back first, so the slot count is the one thing wrong: 18 bytes at 2
  // bytes a sample are nine slots.
  data(src)->bitsPerChannel = 16;
  data(src)->bytesPerPixel = 18;  // nine slots
  base(e)->status = 0;
  EXPECT_FALSE(h().call<Ref>(e, kApply, src));
  EXPECT_EQ(status(e), 4);
  // RGBA16 has four slots of two bytes, so 8 is the true pixel size again.
  data(src)->bytesPerPixel = 8;
}

// Replace colour: settings through the host, each form against the worker.
TEST_F(KernelEffects, ReplaceColorEveryForm) {
  std::mt19937 rng(9);
  for (const Shape& s : kShapes)
    for (bool masked : {false, true})
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::string(s.format) + (masked ? " masked" : "") + " round " +
                     std::to_string(round));
        Ref src = bitmap(s.format, s.width, s.height, s.padding, rng());
        Ref m = masked ? mask(s.width, s.height) : Ref();
        Ref e = h().create("ReplaceColorEffectRaw");
        if (masked) h().set(e, "Mask", m);
        {
          // The colour to replace is drawn from the same three levels as the pixels, so exact
          // matches can occur even at tolerance 0. Both colour objects are released at the end of
          // this block, before any form runs, so the effect has to work from copied values.
          Ref from = colour(uint8_t(rng() % 3 * 127), uint8_t(rng() % 3 * 127), 127);
          Ref to = colour(10, 200, 30, 40);
          h().call(e, kSetColors, from, to, round == 2);
        }
        h().call(e, kSetTolerance, 20.0 * round, true);
        h().set(e, "OuterFill", round == 1);
        h().set(e, "Shading", round != 0);
        h().set(e, "ColorDifferenceMethod", intptr_t{round % 2});
        // This refers to the effect's own data, not to a copy. The job is prepared after the last
        // setting has been made, and so sees the same values as the effect's own apply.
        const auto& d = *static_cast<fx::ReplaceColorData*>(
            h().classData(e.get(), "ReplaceColorEffectRaw"));
        fx::ReplaceColorJob job{};
        ASSERT_EQ(fx::prepareReplaceColor(d, *data(src), &job), fx::Refusal::none);
        const bool wide = data(src)->bitsPerChannel == 16;
        // The row worker is chosen by mask and sample depth. A wrong choice here would compare the
        // effect with a different filter.
        const RowWorker worker = fx::kReplaceRows.pick(masked, wide);
        const std::vector<uint8_t> fresh = direct(job, worker, src, m, false);
        const std::vector<uint8_t> inPlace = direct(job, worker, src, m, true);
        for (Form f : {Form::apply, Form::async}) EXPECT_EQ(run(e, src, f), fresh) << formName(f);
        for (Form f : {Form::inPlace, Form::inPlaceAsync})
          EXPECT_EQ(run(e, src, f), inPlace) << formName(f);
        EXPECT_EQ(inPlace, fresh);  // every channel is written
        EXPECT_EQ(status(e), 0);
      }
}

TEST_F(KernelEffects, ReplaceColorStatus) {
  Ref e = h().create("ReplaceColorEffectRaw");
  Ref rgb = bitmap("RGB8", 3, 3, 0, 1);
  Ref ink = bitmap("RGBA8", 3, 3, 0, 1);
  // The format tag alone becomes an ink format; the layout stays RGBA8. That isolates the format
  // check from the checks on depth and pixel size.
  data(ink)->imageFormat = static_cast<int32_t>(formatValue("CMYK16"));
  struct Case {
    const char* what;
    double value;
    bool percent;
    const Ref* source;
    int32_t status;
  };
  // The last two cases fix the order of refusals. A negative tolerance gives 4 even for an ink
  // source, while a tolerance that is too large gives way to the format's 5. The upper limit is
  // inclusive: 442 passes and 443 does not.
  const Case cases[] = {
      {"default tolerance", 10, true, &rgb, 0},
      {"nil source", 10, true, nullptr, 4},
      {"negative", -0.5, false, &rgb, 4},
      {"above 100 percent", 100.5, true, &rgb, 4},
      {"above the maximum", 443, false, &rgb, 4},
      {"at the maximum", 442, false, &rgb, 0},
      {"ink format beats the tolerance", 1e6, false, &ink, 5},
      {"negative beats the format", -1, false, &ink, 4},
  };
  for (const Case& c : cases)
    for (Form f : kForms) {
      SCOPED_TRACE(std::string(c.what) + ", " + formName(f));
      h().call(e, kSetTolerance, c.value, c.percent);
      // 99 is none of the expected results, so a success has to write 0 and a refusal has to write
      // its own code.
      base(e)->status = 99;
      if (!c.source) {
        EXPECT_FALSE(call(e, f, Ref()));
        h().runPending();
        EXPECT_EQ(completions.count, 0);
      } else if (c.status == 0) {
        EXPECT_FALSE(run(e, *c.source, f).empty());
      } else {
        // The refused call gets the source itself, not a copy, so an in-place form that wrote
        // before refusing would show up in this comparison.
        const std::vector<uint8_t> before = bytesOf(*c.source);
        EXPECT_FALSE(call(e, f, *c.source));
        h().runPending();
        EXPECT_EQ(completions.count, 0);
        EXPECT_EQ(bytesOf(*c.source), before);
      }
      EXPECT_EQ(status(e), c.status);
    }
  // A sample depth the effect does not know, after a preparation that succeeded.
  data(rgb)->bitsPerChannel = 32;
  // The last case left a tolerance of -1, which is refused with 4. A valid tolerance is needed for
  // the call to get as far as the depth check and its 6.
  h().call(e, kSetTolerance, 10.0, true);
  EXPECT_FALSE(h().call<Ref>(e, kApply, rgb));
  EXPECT_EQ(status(e), 6);
  data(rgb)->bitsPerChannel = 8;
}

TEST_F(KernelEffects, ReplaceColorSettings) {
  Ref e = h().create("ReplaceColorEffectRaw");
  const auto& d =
      *static_cast<fx::ReplaceColorData*>(h().classData(e.get(), "ReplaceColorEffectRaw"));
  // A new effect starts at 10 percent, the same setting as the first case of the status test.
  EXPECT_EQ(d.tolerance, 10.0);
  EXPECT_TRUE(d.valueIsPercent);
  EXPECT_EQ(d.sourceColor.alpha8, 255);  // a new RGBColor's, in both colours
  EXPECT_EQ(d.fillColor.alpha16, 65535);
  EXPECT_EQ(h().get<bool>(e, "OuterFill"), false);
  {
    Ref a = colour(1, 2, 3), b = colour(4, 5, 6);
    h().call(e, kSetColors, a, b, true);
    // The one reference counted is the local one, so the effect copied the colour's values and did
    // not retain the object.
    const int32_t held = h().refCount(a.get());
    EXPECT_EQ(held, 1);  // nothing kept
  }
  {
    Ref c = colour(7, 8, 9);
    // A null source colour leaves the stored one as it was, while the fill colour and the alpha
    // flag are still taken: red stays 1 for the source, becomes 7 for the fill, and replaceAlpha
    // goes from true to false.
    h().call(e, kSetColors, nullptr, c, false);
  }
  EXPECT_EQ(d.sourceColor.red8, 1);
  EXPECT_EQ(d.fillColor.red8, 7);
  EXPECT_FALSE(d.replaceAlpha);
  // The property stores a number outside the 0 and 1 used above without clamping it.
  h().set(e, "ColorDifferenceMethod", intptr_t{5});
  EXPECT_EQ(h().get<intptr_t>(e, "ColorDifferenceMethod"), 5);
}

// Selective colour.
TEST_F(KernelEffects, SelectiveColorEveryForm) {
  std::mt19937 rng(21);
  for (const Shape& s : kShapes)
    for (bool masked : {false, true})
      for (intptr_t handling : {0, 1}) {
        SCOPED_TRACE(std::string(s.format) + (masked ? " masked" : "") +
                     (handling ? " sepia" : " grey"));
        Ref src = bitmap(s.format, s.width, s.height, s.padding, rng());
        Ref m = masked ? mask(s.width, s.height) : Ref();
        Ref e = h().create("SelectiveColorEffectRaw");
        if (masked) h().set(e, "Mask", m);
        h().set(e, "BackgroundHandling", handling);
        h().set(e, "SepiaValue", 0.5f);
        {
          // The local references end with this block. The effect keeps its own, and these keep the
          // colours alive for coloursOf and for the later applies.
          Ref c1 = colour(127, 0, 254), c2 = colour(0, 127, 127, 127);
          h().call(e, kAddColor, c1, 0.2f);
          h().call(e, kAddColorAt, c2, 0.3f, int32_t{3}, int32_t{2}, 4.0f);
        }
        const auto& d = *static_cast<fx::SelectiveColorData*>(
            h().classData(e.get(), "SelectiveColorEffectRaw"));
        fx::SelectiveColorJob job{};
        // The array from coloursOf is a temporary that lasts until the end of this statement. The
        // job is used long after that, so it must hold values and not the pointers it was given.
        fx::prepareSelectiveColor(d, coloursOf(d).data(), *data(src), &job, true);
        const bool wide = data(src)->bitsPerChannel == 16;
        const RowWorker worker = fx::kSelectiveRows.pick(masked, wide);
        const std::vector<uint8_t> fresh = direct(job, worker, src, m, false);
        const std::vector<uint8_t> inPlace = direct(job, worker, src, m, true);
        for (Form f : {Form::apply, Form::async}) EXPECT_EQ(run(e, src, f), fresh) << formName(f);
        for (Form f : {Form::inPlace, Form::inPlaceAsync})
          EXPECT_EQ(run(e, src, f), inPlace) << formName(f);
        EXPECT_EQ(inPlace, fresh);  // no layout here has channels left unwritten
      }
}

TEST_F(KernelEffects, SelectiveColorAddColor) {
  Ref e = h().create("SelectiveColorEffectRaw");
  const auto& d = *static_cast<fx::SelectiveColorData*>(
      h().classData(e.get(), "SelectiveColorEffectRaw"));
  EXPECT_EQ(h().get<float>(e, "SepiaValue"), 1.0f);
  Ref src = bitmap("RGB8", 4, 4, 0, 1);
  base(e)->status = 0;
  // With no colours the effect refuses with 4 instead of treating the whole picture as background.
  EXPECT_FALSE(h().call<Ref>(e, kApply, src));  // no colour yet
  EXPECT_EQ(status(e), 4);
  // A marker value: neither the null colour, the eleventh colour nor the tolerances out of range
  // may change the status.
  base(e)->status = 77;
  Ref c = colour(0, 0, 0);
  h().call(e, kAddColor, nullptr, 0.5f);
  EXPECT_EQ(d.colorCount, 0);
  // Eleven adds for ten places. The first tolerance, -0.5, is stored as 0 and the following 2.0 as
  // 1, so tolerances are clamped to 0..1 rather than refused.
  for (int i = 0; i < 11; ++i) h().call(e, kAddColor, c, i == 0 ? -0.5f : 2.0f);
  EXPECT_EQ(d.colorCount, 10);
  // Ten references belong to the effect and one to the local variable. Adding the same object
  // repeatedly takes a reference each time.
  EXPECT_EQ(h().refCount(c.get()), 11);  // ten held by the effect, the eleventh ignored
  EXPECT_EQ(status(e), 77);
  EXPECT_EQ(d.tolerances[0], 0.0f);
  EXPECT_EQ(d.tolerances[1], 1.0f);
  e.reset();  // the finaliser gives every colour back
  EXPECT_EQ(h().refCount(c.get()), 1);
}

TEST_F(KernelEffects, SelectiveColorReadsTheColourAtEachApply) {
  Ref e = h().create("SelectiveColorEffectRaw");
  Ref src = bitmap("RGB8", 1, 1, 0, 1);
  RawBitmapData* sd = data(src);
  sd->pixels[0] = 200, sd->pixels[1] = 100, sd->pixels[2] = 50;
  Ref c = colour(200, 100, 50);
  h().call(e, kAddColor, c, 0.0f);
  EXPECT_EQ(run(e, src, Form::apply), (std::vector<uint8_t>{200, 100, 50}));
  // The colour object is changed behind the effect's back. At tolerance 0 a red of 201 no longer
  // matches the pixel's 200, so the pixel turns into background and comes out grey, 124 in all
  // three channels. An effect that had copied the colour when it was added would still return 200,
  // 100, 50.
  static_cast<RGBColorData*>(h().classData(c.get(), "KestrunColors.RGBColor"))->red8 = 201;
  EXPECT_EQ(run(e, src, Form::apply), (std::vector<uint8_t>{124, 124, 124}));
}

TEST_F(KernelEffects, GenerateBackgroundMask) {
  for (const char* format : {"RGBA8", "BGRA16", "GREY8"})
    for (bool masked : {false, true}) {
      SCOPED_TRACE(std::string(format) + (masked ? " masked" : ""));
      Ref src = bitmap(format, 9, 5, 2, 4);
      Ref m = masked ? mask(9, 5) : Ref();
      Ref e = h().create("SelectiveColorEffectRaw");
      if (masked) h().set(e, "Mask", m);
      {
        Ref c = colour(127, 127, 127);
        // 127 is the middle of the three levels the pixels use, so some pixels match and the check
        // for at least one match below has something to find.
        h().call(e, kAddColor, c, 0.3f);
      }
      const auto& d = *static_cast<fx::SelectiveColorData*>(
          h().classData(e.get(), "SelectiveColorEffectRaw"));
      fx::SelectiveColorJob job{};
      fx::prepareSelectiveColor(d, coloursOf(d).data(), *data(src), &job, false);
      // The expected bytes: the mask workers over a grey bitmap of the source's size.
      Ref expectedBitmap = h().create("RawBitmap");
      // The destination is grey with 8 bits whatever the source depth, with 9 bytes a row and so
      // no padding.
      h().call(expectedBitmap, kBitmapConstructor, nullptr, intptr_t{9}, intptr_t{5},
               intptr_t{9}, formatValue("GREY8"));
      const bool wide = data(src)->bitsPerChannel == 16;
      const RowWorker worker = fx::kSelectiveMaskRows.pick(masked, wide);
      fx::testing::runBands(&job.header, worker, *data(src), *data(expectedBitmap), maskData(m));
      const std::vector<uint8_t> expected = bytesOf(expectedBitmap);
      int matches = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == 255) ++matches;
        // Without a mask a pixel either matches or does not, so just the two end values may
        // appear. With a mask other values are allowed and the comparison with the worker decides.
        if (!masked) {
          EXPECT_TRUE(expected[i] == 0 || expected[i] == 255);
        }
      }
      EXPECT_GT(matches, 0);

      Ref out = h().call<Ref>(e, kGenerateMask, src);
      ASSERT_TRUE(out);
      // The result is a mask, not a bitmap, so it is read through its own function table: maskRow8
      // gives the row position that maskValue8 then needs for each pixel.
      auto* md = maskData(out);
      std::vector<uint8_t> got;
      for (int y = 0; y < 5; ++y) {
        const uint32_t row = md->functions->maskRow8(md, y);
        for (int x = 0; x < 9; ++x) got.push_back(md->functions->maskValue8(md, row, x));
      }
      EXPECT_EQ(got, expected);
    }
  Ref e = h().create("SelectiveColorEffectRaw");
  Ref src = bitmap("RGB8", 2, 2, 0, 1);
  EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, src));  // no colours
  EXPECT_EQ(status(e), 4);
  {
    Ref c = colour(1, 2, 3);
    h().call(e, kAddColor, c, 0.1f);
  }
  EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, nullptr));
  EXPECT_EQ(status(e), 4);
  data(src)->bitsPerChannel = 12;
  EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, src));
  EXPECT_EQ(status(e), 6);
  // The true depth is restored, so the mask's size is the only reason left for the next refusal.
  data(src)->bitsPerChannel = 8;
  // A mask of another size is refused before anything is made.
  {
    Ref m = mask(1, 2);
    h().set(e, "Mask", m);
  }
  base(e)->status = 0;
  // Counted after the mask has been attached, so any difference afterwards comes from the refused
  // call.
  const int64_t before = h().liveObjects();
  EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, src));
  EXPECT_EQ(status(e), 4);
  EXPECT_EQ(h().liveObjects(), before);
}

// Each class holds its Mask once, gives it back when replaced or destroyed.
// A base plugin whose engine lacks RunJob: no mask, and nothing is made.
TEST_F(KernelEffects, GenerateBackgroundMaskWithoutRunJob) {
  Ref src = bitmap("RGBA8", 4, 3, 0, 1);
  Ref e = h().create("SelectiveColorEffectRaw");
  {
    Ref c = colour(127, 127, 127);
    h().call(e, kAddColor, c, 0.3f);
  }
  FilterBaseData* b = base(e);
  const FilterEngine* engine = b->engine;
  // A copy of the function table with one entry removed. The engine's own table stays untouched
  // for everything else that uses it.
  FilterEngine withoutRunJob = *engine;
  withoutRunJob.runJob = nullptr;
  b->engine = &withoutRunJob;
  const int64_t before = h().liveObjects();
  EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, src));
  EXPECT_EQ(h().liveObjects(), before);
  // The real table has to be back before the local copy goes out of scope. The call that follows
  // succeeds with the same effect and source, which ties the failure above to the missing entry.
  b->engine = engine;
  EXPECT_TRUE(h().call<Ref>(e, kGenerateMask, src));
}

TEST_F(KernelEffects, MaskIsHeldOnce) {
  for (const char* name : {"RankOrderEffectRaw", "ReplaceColorEffectRaw", "SelectiveColorEffectRaw"}) {
    SCOPED_TRACE(name);
    Ref m = mask(2, 2);
    // The count before the effect exists is the baseline for the comparisons below, so the test
    // does not depend on how many references creating a mask leaves.
    const int32_t alone = h().refCount(m.get());
    Ref e = h().create(name);
    h().set(e, "Mask", m);
    h().set(e, "Mask", m);
    EXPECT_EQ(h().refCount(m.get()), alone + 1);
    {
      // The getter hands out a reference of its own. The block ends it before the next count is
      // taken.
      Ref got = h().get<Ref>(e, "Mask");
      EXPECT_EQ(got.get(), m.get());
    }
    h().set(e, "Mask", nullptr);
    EXPECT_EQ(h().refCount(m.get()), alone);
    h().set(e, "Mask", m);
    // Destroying the effect while it still holds the mask must release it just as setting null
    // did.
    e.reset();
    EXPECT_EQ(h().refCount(m.get()), alone);
  }
}

// The base plugin's test switches, set for one scope and cleared after it.
class BaseSwitches {
 public:
  // The switches are set through a throwaway filter but act on bitmaps and effects made elsewhere,
  // so they are state shared across the base plugin and not part of one object.
  BaseSwitches(Host& h, bool alphaOffsetZero, bool skipMaskSize) : h_(h) { set(alphaOffsetZero, skipMaskSize); }
  // Clears both switches instead of restoring earlier values, so these scopes must not be nested.
  // It creates a filter to do so and needs the host to be still alive.
  ~BaseSwitches() { set(false, false); }
  BaseSwitches(const BaseSwitches&) = delete;
  BaseSwitches& operator=(const BaseSwitches&) = delete;

 private:
  void set(bool alphaOffsetZero, bool skipMaskSize) {
    Ref filter = h_.create("RankOrderEffectRaw");
    h_.call(filter, "SetTestSwitches(alphaOffsetZeroWithoutAlpha as Boolean, skipMaskSizeCheck as Boolean)",
            alphaOffsetZero, skipMaskSize);
  }
  Host& h_;
};

// Each kernel effect with settings under which every branch of its workers runs.
const char* const kKernelEffects[] = {"RankOrderEffectRaw", "ReplaceColorEffectRaw",
                                      "SelectiveColorEffectRaw"};

// A base plugin may report any alphaOffset for a layout without alpha
// (hasAlpha 0): the effects then treat every channel as colour, so the
// results are those of a base plugin that reports no alpha slot at all.
TEST_F(KernelEffects, AlphaOffsetOfLayoutsWithoutAlphaIsIgnored) {
  auto configured = [&](const char* name) {
    Ref e = h().create(name);
    if (std::string(name) == "RankOrderEffectRaw") h().set(e, "RankOrderType", intptr_t{2});
    if (std::string(name) == "ReplaceColorEffectRaw") {
      Ref from = colour(0, 0, 0), to = colour(200, 100, 50, 7);
      h().call(e, kSetColors, from, to, false);
      h().call(e, kSetTolerance, 60.0, true);
      h().set(e, "Shading", true);
    }
    if (std::string(name) == "SelectiveColorEffectRaw") {
      Ref c = colour(0, 127, 254);
      h().call(e, kAddColor, c, 0.3f);
    }
    return e;
  };
  for (const char* name : kKernelEffects)
    for (const char* format : {"GREY8", "RGB8", "RGBX8", "GREY16", "RGB16"})
      for (bool masked : {false, true}) {
        SCOPED_TRACE(std::string(name) + " " + format + (masked ? " masked" : ""));
        Ref e = configured(name);
        Ref m = masked ? mask(11, 6) : Ref();
        if (masked) h().set(e, "Mask", m);
        // The plain bitmap and its expected result are made before the switch is set. They show
        // what the effect does with the ordinary report for a layout without alpha.
        Ref plain = bitmap(format, 11, 6, 2, 8);
        ASSERT_FALSE(data(plain)->hasAlpha);
        const std::vector<uint8_t> expected = run(e, plain, Form::apply);
        ASSERT_FALSE(expected.empty());
        const BaseSwitches switches(h(), true, false);
        // Copied after the switch is set, so that the new bitmap carries offset 0. The assertions
        // below confirm this; otherwise the comparison would prove nothing. An effect that trusted
        // the offset without looking at hasAlpha would take the first channel for alpha.
        Ref zero = copyOf(plain);
        ASSERT_EQ(data(zero)->alphaOffset, 0);
        ASSERT_FALSE(data(zero)->hasAlpha);
        EXPECT_EQ(run(e, zero, Form::apply), expected);
        EXPECT_EQ(run(e, zero, Form::async), expected);
      }
}

// A mask over a bitmap of another size than the source is refused by the
// effect itself (4), in every form, even by a base plugin that would run it.
TEST_F(KernelEffects, MaskOfAnotherSizeIsRefusedByTheEffect) {
  // With the base plugin's own size check off, a refusal can come from the effect alone.
  const BaseSwitches switches(h(), false, true);
  // Against the 5 x 4 source the masks are one column too wide, one row too tall, and too small
  // both ways, so neither dimension can go unchecked.
  for (const char* name : kKernelEffects)
    for (auto [w, hgt] : {std::pair{6, 4}, std::pair{5, 5}, std::pair{4, 3}}) {
      SCOPED_TRACE(std::string(name) + " mask " + std::to_string(w) + " x " + std::to_string(hgt));
      Ref e = h().create(name);
      // Without a colour this effect refuses with 4 anyway, and the test would pass for the wrong
      // reason.
      if (std::string(name) == "SelectiveColorEffectRaw") {
        Ref c = colour(1, 2, 3);
        h().call(e, kAddColor, c, 0.5f);
      }
      {
        Ref m = mask(w, hgt);
        h().set(e, "Mask", m);
      }
      Ref src = bitmap("RGBA8", 5, 4, 0, 2);
      const std::vector<uint8_t> before = bytesOf(src);
      const bool inPlaceForms = std::string(name) != "RankOrderEffectRaw";
      for (Form f : kForms) {
        // The rank-order effect is run in the forms that make a new bitmap, so the in-place ones
        // are skipped for it.
        if (!inPlaceForms && (f == Form::inPlace || f == Form::inPlaceAsync)) continue;
        SCOPED_TRACE(formName(f));
        base(e)->status = 0;
        completions = Completions{};
        EXPECT_FALSE(call(e, f, src));
        // The short wait gives a job that was started in error time to report. Checking the count
        // at once could miss it.
        EXPECT_FALSE(h().waitUntil([] { return completions.count > 0; }, 0.05));
        EXPECT_EQ(status(e), 4);
        EXPECT_EQ(bytesOf(src), before);
      }
      if (std::string(name) == "SelectiveColorEffectRaw") {
        base(e)->status = 0;
        EXPECT_FALSE(h().call<Ref>(e, kGenerateMask, src));
        EXPECT_EQ(status(e), 4);
      }
    }
}

TEST_F(KernelEffects, SettingsChangedAfterAnAsyncStartDoNotReachIt) {
  // The job is a copy: a change right after ApplyAsync returns is not seen.
  Ref src = bitmap("RGBA8", 64, 64, 0, 5);
  Ref e = h().create("RankOrderEffectRaw");
  h().set(e, "RankOrderType", intptr_t{fx::kRankMax});
  const std::vector<uint8_t> maxOut = run(e, src, Form::apply);
  completions = Completions{};
  h().call(e, kApplyAsync, src, nullptr, kOnComplete);
  // Set before the wait, so the job may still be running. Had it read the live setting, at least
  // part of the picture could hold minima instead of maxima.
  h().set(e, "RankOrderType", intptr_t{fx::kRankMin});
  ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
  ASSERT_TRUE(completions.result);
  EXPECT_EQ(bytesOf(completions.result), maxOut);
  completions = Completions{};
}

}  // namespace
}  // namespace ks::standin
