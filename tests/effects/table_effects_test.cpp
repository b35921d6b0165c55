// The table effects through the stand-in host and base plugin: one table of
// cases (effect x layout x padded rows x mask) run through every apply form
// and compared with a per-pixel reference built on the pure table builders,
// plus refusals, ownership and settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "effect_host.h"
#include "plumbing.h"
#include "table_builders.h"

namespace ks::standin {
namespace {

namespace tables = ks::effects::tables;

// The host finds a method by its declaration text, so these strings must match the registered
// declarations character for character.
const char* const kMapApply3 =
    "Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap";
const char* const kMapApplyInPlace3 =
    "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)";
const char* const kSetMaps = "SetMaps(red() as UInt8,green() as UInt8,blue() as UInt8)";

// The three map arrays the map effect cases use.
std::vector<uint8_t> mapArray(int channel, size_t size = 256) {
  // Three different curves, so that swapped channels show up. Entry 100 gives 155 for red, 191 for
  // green (703 modulo 256) and 50 for blue. Beyond 256 entries the index wraps and the pattern
  // repeats, so the first 256 values do not depend on size.
  std::vector<uint8_t> a(size);
  for (size_t i = 0; i < size; ++i) {
    const int v = static_cast<int>(i & 0xFF);
    a[i] = static_cast<uint8_t>(channel == 0 ? 255 - v : channel == 1 ? (v * 7 + 3) : v / 2);
  }
  return a;
}

class TableEffects : public EffectHostTest {
 protected:
  Ref bitmap(std::string_view format, int width, int height, int padding) {
    // The pixel size comes from the base plugin: construct once with room to learn it.
    const int bpp = data(newBitmap(format, width, height, width * 16))->bytesPerPixel;
    // Padding follows the pixels of each row: 13 pixels of 4 bytes with padding 6 give rows of 58
    // bytes. Width times 16 above only has to be large enough for construction to succeed.
    return newBitmap(format, width, height, width * bpp + padding);
  }

  // Samples in a band, so that the stretch has work to do; padding bytes 0xEE.
  void fill(const Ref& b, uint32_t seed) {
    RawBitmapData* d = data(b);
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    const bool wide = d->bitsPerChannel == 16;
    for (int y = 0; y < d->height; ++y) {
      uint8_t* row = d->pixels + static_cast<size_t>(y) * d->rowBytes;
      // The whole row is set first, and the loop then overwrites the pixel bytes only. Code that
      // took padding for samples would read 0xEE, which lies above the 8-bit band and would shift
      // ranges and histograms.
      std::memset(row, 0xEE, d->rowBytes);
      for (int x = 0; x < d->width * d->bytesPerPixel; x += wide ? 2 : 1) {
        if (wide) {
          // Values run from 1000 to 50999, which leaves room at both ends of the 16-bit range.
          const uint16_t v = static_cast<uint16_t>(1000 + rng() % 50000);
          std::memcpy(row + x, &v, 2);
        } else {
          // Values run from 30 to 199. Alpha bytes are filled the same way, so an effect that
          // altered alpha would be noticed.
          row[x] = static_cast<uint8_t>(30 + rng() % 170);
        }
      }
    }
  }

  // Creates the object without calling a constructor, so its settings are those the class
  // initializer gave it.
  Ref effect(std::string_view className) { return h().create(className); }
};

// --- The reference ---

// Tables per channel (red, green, blue) as entry values; a grey source uses red.
struct Tables {
  // Holds 256 entries for 8-bit sources and 65536 for 16-bit ones, widened to one type so that
  // expectedPixels needs no second version.
  std::vector<uint32_t> channel[3];
};

template <class T>
std::vector<uint32_t> widen(const std::vector<T>& t) {
  return std::vector<uint32_t>(t.begin(), t.end());
}

// Mask values per pixel as the engine reads them, or empty for no mask.
std::vector<uint32_t> maskValues(Host& h, const Ref& mask, const RawBitmapData& src) {
  std::vector<uint32_t> v;
  // The empty vector is the signal for "no mask" in expectedPixels, which then skips blending
  // altogether.
  if (!mask) return v;
  auto* m = static_cast<RawBitmapMaskData*>(h.classData(mask.get(), "RawBitmapMask"));
  const bool wide = src.bitsPerChannel == 16;
  for (int y = 0; y < src.height; ++y) {
    // The row function turns y into a row value that the value function needs together with x. The
    // 8-bit and 16-bit pairs must not be mixed.
    const uint32_t row = wide ? m->functions->maskRow16(m, y) : m->functions->maskRow8(m, y);
    for (int x = 0; x < src.width; ++x)
      v.push_back(wide ? m->functions->maskValue16(m, row, x) : m->functions->maskValue8(m, row, x));
  }
  return v;
}

// Expected pixel bytes (width * bytesPerPixel per row, rows packed): mapped
// channels through their table, blended by the mask value as the base plugin
// documents it (0: mapped, the maximum: source); every other byte unchanged.
std::vector<uint8_t> expectedPixels(const RawBitmapData& src, const Tables& t,
                                    const std::vector<uint32_t>& maskValue) {
  const bool wide = src.bitsPerChannel == 16;
  const uint32_t max = wide ? 65535 : 255;
  const int shift = wide ? 16 : 8;
  // With fewer than three channels only the first table is used, at redOffset, which is where the
  // grey sample lies even when alpha comes first.
  const int channels = src.channelCount >= 3 ? 3 : 1;
  const int offset[3] = {src.redOffset, src.greenOffset, src.blueOffset};
  const size_t rowBytes = static_cast<size_t>(src.width) * src.bytesPerPixel;
  std::vector<uint8_t> out;
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = src.pixels + static_cast<size_t>(y) * src.rowBytes;
    // Copies the pixel bytes without the padding. Whatever is not overwritten below, such as
    // alpha, keeps its source value.
    std::vector<uint8_t> r(row, row + rowBytes);
    for (int x = 0; x < src.width; ++x) {
      uint8_t* p = r.data() + static_cast<size_t>(x) * src.bytesPerPixel;
      for (int c = 0; c < channels; ++c) {
        uint32_t s = 0;
        // Reads one or two bytes into the low end of a zeroed integer, which relies on
        // little-endian order, as does the write back below.
        std::memcpy(&s, p + offset[c], wide ? 2 : 1);
        const uint32_t mapped = t.channel[c][s];
        uint32_t v = mapped;
        if (!maskValue.empty()) {
          const uint32_t m = maskValue[static_cast<size_t>(y) * src.width + x];
          // The shift divides by 256 rather than 255, so both ends need their own case: with m =
          // 255 a source of 200 would come out as 199. In between, s = 200, mapped = 50 and m =
          // 128 give 31950 >> 8 = 124. At 16 bits the sum is at most 65535 * 65535, which still
          // fits in 32 bits.
          v = m == max ? s : m == 0 ? mapped : (s * m + mapped * (max - m)) >> shift;
        }
        std::memcpy(p + offset[c], &v, wide ? 2 : 1);
      }
    }
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Leaves out row padding, so bitmaps with different rowBytes can be compared.
std::vector<uint8_t> pixelsOf(const RawBitmapData& d) {
  std::vector<uint8_t> out;
  const size_t rowBytes = static_cast<size_t>(d.width) * d.bytesPerPixel;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* row = d.pixels + static_cast<size_t>(y) * d.rowBytes;
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

// The tables each effect should build for `src`, from the pure builders.
Tables stretchTables(const RawBitmapData& src) {
  Tables t;
  const bool wide = src.bitsPerChannel == 16;
  // The ranges come from the whole source. The mask plays no part in the scan and only affects
  // blending later.
  const tables::ChannelRanges r = wide ? tables::scanRanges16(src) : tables::scanRanges8(src);
  for (int c = 0; c < 3; ++c) {
    if (wide) {
      std::vector<uint16_t> w(65536);
      tables::stretchTable16(r.lo[c], r.hi[c], w.data());
      t.channel[c] = widen(w);
    } else {
      std::vector<uint8_t> w(256);
      tables::stretchTable8(r.lo[c], r.hi[c], w.data());
      t.channel[c] = widen(w);
    }
  }
  return t;
}

// Handles 8-bit tables only, which is why the equalize case has sixteenBit set to false.
Tables equalizeTables(const RawBitmapData& src) {
  Tables t;
  tables::Histograms hist;
  tables::scanHistograms(src, &hist);
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t> w(256);
    // The builder takes the pixel count next to the bins of one channel, and the same count serves
    // all three channels.
    tables::equalizeTable(hist.bins[c], tables::pixelCount(src), w.data());
    t.channel[c] = widen(w);
  }
  return t;
}

// For effects whose table depends on settings alone. Only the builder matching the source depth is
// called, and all three channels share its result.
Tables oneTable(const RawBitmapData& src, const std::function<void(uint8_t*)>& build8,
                const std::function<void(uint16_t*)>& build16) {
  Tables t;
  if (src.bitsPerChannel == 16) {
    std::vector<uint16_t> w(65536);
    build16(w.data());
    t.channel[0] = widen(w);
  } else {
    std::vector<uint8_t> w(256);
    build8(w.data());
    t.channel[0] = widen(w);
  }
  t.channel[1] = t.channel[2] = t.channel[0];
  return t;
}

struct EffectCase {
  const char* className;
  bool sixteenBit;  // formats 7: 16-bit sources too
  // Null when the effect runs with its defaults. It is called on a new object before each route.
  std::function<void(Host&, const Ref&)> configure;
  // Takes the source because the stretch and equalize tables depend on its contents.
  std::function<Tables(const RawBitmapData&)> reference;
};

// The settings appear twice, once in configure and once in reference. Both must change together:
// 1.7 for exposure, and 0.3 and 0.65 for gain and bias in that order.
const EffectCase kEffects[] = {
    {"ContrastStretchEffectRaw", true, nullptr, stretchTables},
    {"EqualizeEffectRaw", false, nullptr, equalizeTables},
    {"ExposureEffectRaw", true,
     [](Host& h, const Ref& e) { h.set<float>(e, "Exposure", 1.7f); },
     [](const RawBitmapData& s) {
       return oneTable(
           s, [](uint8_t* t) { tables::exposureTable8(1.7f, t); },
           [](uint16_t* t) { tables::exposureTable16(1.7f, t); });
     }},
    {"GainEffectRaw", true,
     [](Host& h, const Ref& e) { h.call(e, "Constructor(gain as Single,bias as Single)", 0.3f, 0.65f); },
     [](const RawBitmapData& s) {
       return oneTable(
           s, [](uint8_t* t) { tables::gainTable8(0.3f, 0.65f, t); },
           [](uint16_t* t) { tables::gainTable16(0.3f, 0.65f, t); });
     }},
};

// Grey with one and two channels (alpha before and after), colour with
// offsets 0,1,2 and others; 16-bit grey and colour.
const char* const kLayouts8[] = {"GREY8", "GREYALPHA8", "ALPHAGREY8", "RGB8", "BGRA8", "ARGB8"};
const char* const kLayouts16[] = {"GREY16", "GREYALPHA16", "RGBA16", "BGRA16"};

// Three effects run on ten layouts and equalize on the six 8-bit ones. With two paddings and two
// mask states that makes 144 different sources, each sent through every route.
TEST_F(TableEffects, EveryRouteMatchesTheReference) {
  uint32_t seed = 1;
  for (const EffectCase& ec : kEffects) {
    std::vector<const char*> layouts(std::begin(kLayouts8), std::end(kLayouts8));
    if (ec.sixteenBit) layouts.insert(layouts.end(), std::begin(kLayouts16), std::end(kLayouts16));
    for (const char* layout : layouts) {
      for (int padding : {0, 6}) {
        for (bool masked : {false, true}) {
          Ref src = bitmap(layout, 13, 5, padding);
          fill(src, seed++);
          // Kept to prove after each route that the source is untouched, which the following
          // routes also depend on.
          const std::vector<uint8_t> original = pixelsOf(*data(src));
          Ref m = masked ? mask(13, 5) : Ref();
          // Computed once per source, before any route runs, so all routes are held to the same
          // bytes.
          const std::vector<uint8_t> want =
              expectedPixels(*data(src), ec.reference(*data(src)), maskValues(h(), m, *data(src)));
          for (Form route : kForms) {
            SCOPED_TRACE(std::string(ec.className) + " " + layout + " padding " +
                         std::to_string(padding) + (masked ? " masked " : " ") + formName(route));
            // A new effect for each route, so no status, mask or clamped setting carries over from
            // the one before.
            Ref e = effect(ec.className);
            if (ec.configure) ec.configure(h(), e);
            if (m) h().set<KSObject>(e, "Mask", m.get());
            // The record is shared between routes. A count left from an earlier one would end the
            // wait below at once.
            completions = Completions{};
            Ref out;
            switch (route) {
              case Form::apply:
                out = h().call<Ref>(e, kApply, src);
                break;
              case Form::inPlace:
                // In-place routes overwrite their argument, so they get a copy and the source
                // stays available for the next route.
                out = copyOf(src);
                h().call(e, kApplyInPlace, out);
                break;
              case Form::async:
                h().call(e, kApplyAsync, src, nullptr, kOnComplete);
                ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
                out = std::move(completions.result);
                break;
              case Form::inPlaceAsync:
                out = copyOf(src);
                h().call(e, kApplyInPlaceAsync, out, nullptr, kOnComplete);
                ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
                // The in-place form completes with the very bitmap it was given, not with a new
                // one.
                EXPECT_EQ(completions.result.get(), out.get());
                // Drops the reference that the completion record holds; `out` still keeps the
                // bitmap.
                completions.result.reset();
                break;
            }
            EXPECT_EQ(status(e), 0);
            ASSERT_TRUE(out);
            EXPECT_EQ(pixelsOf(*data(out)), want);
            EXPECT_EQ(pixelsOf(*data(src)), original) << "the source changed";
            // The flag converts to 1 or 0: exactly one completion for asynchronous routes and none
            // for the others.
            EXPECT_EQ(completions.count, isAsync(route));
          }
        }
      }
    }
  }
}

TEST_F(TableEffects, MapEffectMapsThroughGivenAndStoredArrays) {
  uint32_t seed = 500;
  Ref red = h().uint8Array(mapArray(0, 300));  // longer arrays: the first 256 entries count
  Ref green = h().uint8Array(mapArray(1));
  Ref blue = h().uint8Array(mapArray(2));
  Tables t;
  // Built from 256 entries although the red array has 300. The results agree only if the extra
  // entries are ignored.
  for (int c = 0; c < 3; ++c) t.channel[c] = widen(mapArray(c));
  for (const char* layout : kLayouts8) {
    for (int padding : {0, 5}) {
      for (bool masked : {false, true}) {
        Ref src = bitmap(layout, 11, 4, padding);
        fill(src, seed++);
        Ref m = masked ? mask(11, 4) : Ref();
        const std::vector<uint8_t> want = expectedPixels(*data(src), t, maskValues(h(), m, *data(src)));
        SCOPED_TRACE(std::string(layout) + " padding " + std::to_string(padding) +
                     (masked ? " masked" : ""));
        Ref e = effect("MapEffectRaw");
        if (m) h().set<KSObject>(e, "Mask", m.get());
        Ref out = h().call<Ref>(e, kMapApply3, src, red, green, blue);
        ASSERT_TRUE(out);
        EXPECT_EQ(pixelsOf(*data(out)), want);
        // Taken from the source after the first call, so this also relies on Apply leaving its
        // argument unchanged.
        Ref inPlace = copyOf(src);
        h().call(e, kMapApplyInPlace3, inPlace, red, green, blue);
        EXPECT_EQ(pixelsOf(*data(inPlace)), want);
        // The one-argument form maps through what SetMaps stored.
        h().call(e, kSetMaps, red, green, blue);
        // Passes no arrays, so the result can match only if SetMaps stored all three in the right
        // order.
        Ref stored = h().call<Ref>(e, kApply, src);
        ASSERT_TRUE(stored);
        EXPECT_EQ(pixelsOf(*data(stored)), want);
      }
    }
  }
}

// Covers the refusals made by the effects themselves: no result, status 4, and for asynchronous
// forms no completion.
TEST_F(TableEffects, NilSourceOrUnusableArraysRefuseWithStatus4) {
  // The table effects, every form.
  for (const EffectCase& ec : kEffects) {
    for (Form route : kForms) {
      SCOPED_TRACE(std::string(ec.className) + " " + formName(route));
      Ref e = effect(ec.className);
      // Cleared first, so that the 4 checked below must come from this call.
      base(e)->status = 0;
      EXPECT_FALSE(call(e, route, Ref()));
      EXPECT_EQ(status(e), 4);
      // Delivers whatever is queued, so that a completion posted by mistake would be counted
      // before the check.
      h().runPending();
      EXPECT_EQ(completions.count, 0) << "a refused call completed";
    }
  }

  // The map effect: nil source, nil or short arrays, nothing stored.
  Ref src = bitmap("RGB8", 4, 3, 0);
  fill(src, 9);
  const std::vector<uint8_t> original = pixelsOf(*data(src));
  Ref full = h().uint8Array(mapArray(0));
  // One entry too few: index 255 would lie past its end.
  Ref shortArray = h().uint8Array(mapArray(0, 255));
  struct MapCase {
    const char* name;
    // These are borrowed handles. The Refs declared above keep the objects alive for the whole
    // loop.
    KSObject source, red, green, blue;
  };
  const MapCase cases[] = {
      {"nil source", nullptr, full.get(), full.get(), full.get()},
      {"nil red", src.get(), nullptr, full.get(), full.get()},
      {"nil blue", src.get(), full.get(), full.get(), nullptr},
      {"short green", src.get(), full.get(), shortArray.get(), full.get()},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref e = effect("MapEffectRaw");
    EXPECT_FALSE(h().call<Ref>(e, kMapApply3, c.source, c.red, c.green, c.blue));
    EXPECT_EQ(status(e), 4);
    // Reset between the forms; otherwise the 4 from the previous form would satisfy the next
    // check.
    base(e)->status = 0;
    h().call(e, kMapApplyInPlace3, c.source, c.red, c.green, c.blue);
    EXPECT_EQ(status(e), 4);
    base(e)->status = 0;
    // The same arrays stored, then the one-argument form.
    h().call(e, kSetMaps, c.red, c.green, c.blue);
    EXPECT_FALSE(h().call<Ref>(e, kApply, c.source));
    EXPECT_EQ(status(e), 4);
  }
  // A new effect with nothing stored: a valid source is not enough for the one-argument form.
  Ref e = effect("MapEffectRaw");
  EXPECT_FALSE(h().call<Ref>(e, kApply, src));
  EXPECT_EQ(status(e), 4) << "Apply before SetMaps";
  // Checked once after all refusals, including the in-place ones that were handed this bitmap
  // directly.
  EXPECT_EQ(pixelsOf(*data(src)), original);
}

// A record whose channel lies outside its pixel cannot be scanned safely.
TEST_F(TableEffects, UnreadableSourceIsRefusedBeforeTheScan) {
  Ref src = bitmap("RGBA8", 4, 2, 0);
  RawBitmapData* d = data(src);
  const uint8_t blue = d->blueOffset;
  // The pixel has 4 bytes, so offset 9 points outside it. These two effects scan the source to
  // build their tables, so the refusal has to come before that.
  d->blueOffset = 9;
  for (const char* name : {"ContrastStretchEffectRaw", "EqualizeEffectRaw"}) {
    Ref e = effect(name);
    EXPECT_FALSE(h().call<Ref>(e, kApply, src)) << name;
    EXPECT_EQ(status(e), 4) << name;
    h().call(e, kApplyAsync, src, nullptr, kOnComplete);
    EXPECT_EQ(status(e), 4) << name;
  }
  h().runPending();
  // The asynchronous form refuses within the call as well, so nothing may arrive later.
  EXPECT_EQ(completions.count, 0);
  // Puts the true offset back, so the record is valid again when the bitmap is released.
  d->blueOffset = blue;
}

// Clamping happens while the table is built. 9.0 lies above the limit of 5.0, so finding it
// unchanged shows that the call was refused before that step.
TEST_F(TableEffects, NilSourceBuildsNoTableSoSettingsStayUnclamped) {
  Ref e = effect("ExposureEffectRaw");
  h().set<float>(e, "Exposure", 9.0f);
  EXPECT_FALSE(h().call<Ref>(e, kApply, nullptr));
  EXPECT_EQ(h().get<float>(e, "Exposure"), 9.0f);
}

TEST_F(TableEffects, SixteenBitSourcesAreRefusedByTheEngineForEightBitTables) {
  Ref src = bitmap("RGBA16", 6, 3, 0);
  fill(src, 77);
  const std::vector<uint8_t> original = pixelsOf(*data(src));
  Ref red = h().uint8Array(mapArray(0));
  // Accepts any failure status other than 4, 5 and 6, because the point is who refused and not
  // which code the engine chose.
  auto refusedByEngine = [&](const Ref& e) {
    const int32_t s = status(e);
    EXPECT_NE(s, 0);
    EXPECT_TRUE(s != 4 && s != 5 && s != 6) << "status " << s << " is an effect refusal";
  };
  {
    Ref e = effect("MapEffectRaw");
    EXPECT_FALSE(h().call<Ref>(e, kMapApply3, src, red, red, red));
    refusedByEngine(e);
  }
  for (Form route : kForms) {
    SCOPED_TRACE(formName(route));
    Ref e = effect("EqualizeEffectRaw");
    completions = Completions{};
    EXPECT_FALSE(call(e, route, src));
    // Unlike a refusal by the effect, this failure happens after the work was accepted, so the
    // completion does arrive, with a nil result.
    if (isAsync(route)) {
      ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
      EXPECT_FALSE(completions.result);
    }
    // Read after the wait, because in the asynchronous forms the engine may report its status only
    // once the work has run.
    refusedByEngine(e);
  }
  EXPECT_EQ(pixelsOf(*data(src)), original);
}

// The effects reach the filter's base block by stepping back from their own data, so the distance
// depends on how deep the class sits.
TEST_F(TableEffects, BaseBlockLiesBeforeTheOwnData) {
  struct Case {
    const char* name;
    bool mapSubclass;
  };
  for (const Case& c : {Case{"MapEffectRaw", false}, Case{"EqualizeEffectRaw", true},
                        Case{"ContrastStretchEffectRaw", true}, Case{"GainEffectRaw", true},
                        Case{"ExposureEffectRaw", true}}) {
    Ref e = effect(c.name);
    void* own = h().classData(e.get(), c.name);
    // A subclass of MapEffectRaw has that class's data between the base block and its own. On i386
    // that is 16 bytes, the difference between 60 and 44. Choosing the wrong helper would give a
    // pointer into the wrong block.
    FilterBaseData* found = c.mapSubclass ? effects::filterBaseOfMapSubclass(own)
                                          : effects::filterBaseOfDirectSubclass(own);
    EXPECT_EQ(found, base(e)) << c.name;
#if defined(__i386__)
    EXPECT_EQ(static_cast<char*>(own) - reinterpret_cast<char*>(base(e)), c.mapSubclass ? 60 : 44)
        << c.name;
#endif
  }
}

TEST_F(TableEffects, MaskPropertyHoldsOneReference) {
  for (const char* name : {"MapEffectRaw", "EqualizeEffectRaw", "ContrastStretchEffectRaw",
                           "GainEffectRaw", "ExposureEffectRaw"}) {
    SCOPED_TRACE(name);
    Ref m1 = mask(2, 2);
    Ref m2 = mask(2, 2);
    // Counts below are relative to this value, so the test does not depend on how many references
    // a new mask starts with.
    const int32_t base1 = h().refCount(m1.get());
    Ref e = effect(name);
    EXPECT_FALSE(h().get<Ref>(e, "Mask"));
    h().set<KSObject>(e, "Mask", m1.get());
    EXPECT_EQ(h().refCount(m1.get()), base1 + 1);
    h().set<KSObject>(e, "Mask", m1.get());  // the object it already holds
    // Setting the same object again must not add a reference, nor drop the last one on the way.
    EXPECT_EQ(h().refCount(m1.get()), base1 + 1);
    {
      Ref got = h().get<Ref>(e, "Mask");
      EXPECT_EQ(got.get(), m1.get());
      EXPECT_EQ(h().refCount(m1.get()), base1 + 2);  // the caller's own reference
    }
    // Replacing releases the old mask and takes a reference on the new one; setting nil below only
    // releases.
    h().set<KSObject>(e, "Mask", m2.get());
    EXPECT_EQ(h().refCount(m1.get()), base1);
    EXPECT_EQ(h().refCount(m2.get()), base1 + 1);
    h().set<KSObject>(e, "Mask", nullptr);
    EXPECT_EQ(h().refCount(m2.get()), base1);
    h().set<KSObject>(e, "Mask", m2.get());
    e.reset();  // the finaliser gives it back
    EXPECT_EQ(h().refCount(m2.get()), base1);
  }
}

TEST_F(TableEffects, SetMapsHoldsItsArraysUntilReplacedOrDestroyed) {
  Ref src = bitmap("BGRA8", 5, 2, 3);
  fill(src, 3);
  Tables t;
  for (int c = 0; c < 3; ++c) t.channel[c] = widen(mapArray(c));
  // The empty list means no mask, matching the effect, whose mask is set and removed again before
  // use.
  const std::vector<uint8_t> want = expectedPixels(*data(src), t, {});
  Ref e = effect("MapEffectRaw");
  Ref m = mask(5, 2);
  h().set<KSObject>(e, "Mask", m.get());
  h().set<KSObject>(e, "Mask", nullptr);
  // Taken after the source, the effect and the mask exist, so the differences below count only
  // arrays and result bitmaps.
  const int64_t before = h().liveObjects();
  {
    Ref red = h().uint8Array(mapArray(0));
    Ref green = h().uint8Array(mapArray(1));
    Ref blue = h().uint8Array(mapArray(2));
    h().call(e, kSetMaps, red, green, blue);
    // Two references: the local Ref and the slot in the effect.
    for (const Ref* a : {&red, &green, &blue}) EXPECT_EQ(h().refCount(a->get()), 2);
  }
  EXPECT_EQ(h().liveObjects(), before + 3) << "the effect keeps the arrays alive";
  Ref out = h().call<Ref>(e, kApply, src);
  ASSERT_TRUE(out);
  // The local Refs are gone by now, so the maps are read through the references the effect holds.
  EXPECT_EQ(pixelsOf(*data(out)), want);
  // Replacing gives the old arrays back; the same array in two slots is held twice.
  Ref one = h().uint8Array(mapArray(1));
  h().call(e, kSetMaps, one, one, nullptr);
  // The three old arrays are gone. Had one slot kept its array, the count would be higher.
  EXPECT_EQ(h().liveObjects(), before + 2);  // `one` and the new bitmap
  // One for the local Ref and one for each of the two slots; the third slot is nil.
  EXPECT_EQ(h().refCount(one.get()), 3);
  out.reset();
  e.reset();
  EXPECT_EQ(h().refCount(one.get()), 1);
}

TEST_F(TableEffects, SettingsDefaultsConstructorsAndClampsWrittenBack) {
  Ref src = bitmap("RGB8", 3, 2, 0);
  fill(src, 4);
  {
    Ref e = effect("ExposureEffectRaw");
    // Read before any constructor call, so this default comes from the initializer. The plain
    // constructor must leave the same value.
    EXPECT_EQ(h().get<float>(e, "Exposure"), 1.0f);
    h().call(e, "Constructor()");
    EXPECT_EQ(h().get<float>(e, "Exposure"), 1.0f);
    h().call(e, "Constructor(exposure as Single)", 7.0f);
    EXPECT_EQ(h().get<float>(e, "Exposure"), 7.0f) << "constructors do not clamp";
    Ref out = h().call<Ref>(e, kApply, src);
    // Apply writes the clamped value back to the property: 7 becomes 5 here, and -2 becomes 0
    // below.
    EXPECT_EQ(h().get<float>(e, "Exposure"), 5.0f);
    h().set<float>(e, "Exposure", -2.0f);
    h().call(e, kApplyInPlace, out);
    EXPECT_EQ(h().get<float>(e, "Exposure"), 0.0f);
    // RGB8 has no alpha channel, so each byte is a mapped sample and must be 0.
    for (uint8_t v : pixelsOf(*data(out))) ASSERT_EQ(v, 0) << "exposure 0 is black";
  }
  {
    Ref e = effect("GainEffectRaw");
    EXPECT_EQ(h().get<float>(e, "Gain"), 0.5f);
    EXPECT_EQ(h().get<float>(e, "Bias"), 0.5f);
    Ref out = h().call<Ref>(e, kApply, src);
    EXPECT_EQ(pixelsOf(*data(out)), pixelsOf(*data(src))) << "the defaults are the identity";
    // Both values are out of range, on opposite sides: after the next apply, gain -0.5 reads 0 and
    // bias 3 reads 1.
    h().call(e, "Constructor(gain as Single,bias as Single)", -0.5f, 3.0f);
    EXPECT_EQ(h().get<float>(e, "Gain"), -0.5f);
    Ref again = h().call<Ref>(e, kApply, src);
    EXPECT_EQ(h().get<float>(e, "Gain"), 0.0f);
    EXPECT_EQ(h().get<float>(e, "Bias"), 1.0f);
  }
}

TEST_F(TableEffects, AsyncWorkOwnsItsTablesAndSurvivesTheCaller) {
  Ref src = bitmap("RGBA16", 64, 48, 0);
  fill(src, 11);
  // Worked out with exposure 2.0, the value in force when the call is made, and not the 4.0 set
  // afterwards.
  const std::vector<uint8_t> want = expectedPixels(
      *data(src),
      oneTable(*data(src), [](uint8_t* t) { tables::exposureTable8(2.0f, t); },
               [](uint16_t* t) { tables::exposureTable16(2.0f, t); }),
      {});
  {
    // The block ends the caller's hold on the effect, possibly while the work is still running.
    // The work has to keep alive whatever it needs.
    Ref e = effect("ExposureEffectRaw");
    h().set<float>(e, "Exposure", 2.0f);
    h().call(e, kApplyAsync, src, nullptr, kOnComplete);
    // Later settings and the caller's reference do not reach the running apply.
    h().set<float>(e, "Exposure", 4.0f);
  }
  ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
  ASSERT_TRUE(completions.result);
  EXPECT_EQ(pixelsOf(*data(completions.result)), want);
}

TEST_F(TableEffects, CancelledAsyncWorkCompletesOnceAndLeaksNothing) {
  // A large bitmap on a single thread gives the cancel a chance to arrive before the work is done.
  // Either outcome is accepted below.
  Ref src = bitmap("RGBA8", 1024, 512, 0);
  fill(src, 12);
  for (const char* name : {"ContrastStretchEffectRaw", "EqualizeEffectRaw", "GainEffectRaw"}) {
    SCOPED_TRACE(name);
    completions = Completions{};
    Ref e = effect(name);
    const intptr_t threads = h().call<intptr_t>(e, "ThreadCount() as Integer");
    h().call(e, "SetThreadCount(count as Integer)", intptr_t{1});
    // Works in place on the shared source, so each effect may find pixels changed by the one
    // before. The test compares no pixels, so this does not matter.
    h().call(e, kApplyInPlaceAsync, src, nullptr, kOnComplete);
    h().call(e, "CancelAsync()");
    ASSERT_TRUE(h().waitUntil([] { return completions.count > 0; }));
    // Gives a second completion the chance to arrive, so that a count of 1 really means once.
    h().runPending();
    EXPECT_EQ(completions.count, 1);
    // Either it finished first (the source back) or was cancelled (nil, the engine's status).
    if (!completions.result) {
      EXPECT_NE(status(e), 0);
    }
    // Releases the bitmap held by the record before the next effect starts.
    completions.result.reset();
    // Restores the count read at the start, so the single-thread setting is not left behind.
    h().call(e, "SetThreadCount(count as Integer)", threads);
  }
}

}  // namespace
}  // namespace ks::standin
