// kseffects against the plugins called directly: every effect on a small PNG
// through the tool (with its layouts, padding, masks, in-place and
// asynchronous forms) gives the pixels that the plain synchronous Apply of
// the same effect gives when this test calls it through the host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "bitmaps.h"
#include "ks/rawbitmap_abi.h"
#include "ks/standin/host.h"
#include "png_fixture.h"
#include "png_io.h"
#include "run.h"
#include "status.h"

namespace fs = std::filesystem;
using ks::standin::Host;
using ks::standin::Ref;
using ks::tools::Bitmaps;
using ks::tools::Image;
using ks::tools::Layout;
using namespace ks::tools::test;

namespace {

// The host finds a method by its full signature text, so this must match the plugin's declaration.
// The map effect and the background mask use signatures of their own.
constexpr const char* kApply = "Apply(source as RawBitmap) as RawBitmap";
constexpr const char* kColor = "KestrunColors.RGBColor";

// A small picture with three flat colours for the colour effects, grain for
// the others and a few transparent pixels.
Image picture(int channels, int depth, int32_t width = 9, int32_t height = 7) {
  // The result depends on the arguments alone, so a test can build the same picture again instead
  // of keeping a copy.
  Image im;
  im.width = width;
  im.height = height;
  im.channels = channels;
  im.depth = depth;
  im.allocate();
  const uint32_t palette[3][3] = {{200, 60, 50}, {60, 170, 70}, {70, 80, 190}};
  // A fixed start value makes the grain repeatable; the unsigned multiplication below wraps by
  // definition.
  uint32_t seed = 99;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t rgb[3];
      // The grain lies between 40 and 189, clear of both ends of the range. Each channel takes its
      // bits from another place (shift 8, 13 or 18), so the channels differ and a swap of two
      // would show.
      for (int c = 0; c < 3; ++c) rgb[c] = 40 + ((seed >> (8 + 5 * c)) % 150);
      // Every fourth diagonal is flat colour, in bands three pixels wide: at the default width
      // columns 0 to 2 take the first palette row, 3 to 5 the second, 6 to 8 the third. Pixel (1,
      // 0) is 200, 60, 50. The colour cases below name these same values, so changing the palette
      // means changing their options too.
      if ((x + y) % 4 == 1)
        for (int c = 0; c < 3; ++c) rgb[c] = palette[(x / 3) % 3][c];
      // Pixel (0, 0) is half transparent, (1, 0) opaque since 7 % 5 is 2.
      uint32_t alpha = (x * 7 + y) % 5 == 0 ? 128 : 255;
      uint32_t v[4] = {rgb[0], rgb[1], rgb[2], alpha};
      // With two channels the second is alpha, not green; with one channel v[1] isn't stored.
      if (channels < 3) v[1] = alpha;
      for (int c = 0; c < channels; ++c) {
        uint32_t s = v[c];
        // Times 257 spreads 0..255 over 0..65535, and the added 0 to 199 gives the low byte detail
        // that a detour through 8 bits would lose. The limit after it matters for opaque alpha:
        // 255 * 257 is already 65535.
        if (depth == 16) s = s * 257 + ((seed >> 3) % 200);
        if (depth == 16 && s > 65535) s = 65535;
        im.setSample(x, y, c, s);
      }
    }
  return im;
}

// The size equals the default size of picture(), as a mask has to fit its source; the cases with a
// mask rely on that.
Image maskPicture() {
  Image im;
  im.width = 9;
  im.height = 7;
  im.channels = 1;
  im.depth = 8;
  im.allocate();
  // Both ends, their neighbours and values between, so that off, full and partial masking all
  // occur.
  const uint32_t values[] = {0, 255, 128, 1, 254, 64};
  // Each row starts two values further on: (0, 0) is 0, (1, 0) is 255 and (0, 1) is 128.
  for (int32_t y = 0; y < im.height; ++y)
    for (int32_t x = 0; x < im.width; ++x) im.setSample(x, y, 0, values[(x + 2 * y) % 6]);
  return im;
}

// One effect described twice: args for the tool's command line, className and configure for the
// direct call. The two must say the same, or the comparison fails for a reason that has nothing to
// do with the tool. With a null configure both sides run on their defaults, apart from the map
// tables, which are passed to Apply itself.
struct Case {
  const char* what;
  int channels, depth;
  std::vector<std::string> args;  // EFFECT and its options
  const char* className;
  // The same settings made directly; nil when nothing is to be set.
  std::function<void(Host&, const Ref& effect)> configure;
  Layout layout = Layout::Natural;
  // Extra bytes at the end of each bitmap row, given to the tool as --pad. BGRA8 at width 9 with 3
  // of them has rows of 39 bytes.
  int32_t pad = 0;
  bool masked = false;
};

// Fills the 8-bit and the 16-bit components alike, so one colour serves sources of both depths: 60
// is stored as 60 and as 15420.
Ref color(Host& host, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Ref c = host.create(kColor);
  host.set(c, "Red8", r);
  host.set(c, "Green8", g);
  host.set(c, "Blue8", b);
  host.set(c, "Alpha8", a);
  host.set(c, "Red16", uint16_t(r * 257));
  host.set(c, "Green16", uint16_t(g * 257));
  host.set(c, "Blue16", uint16_t(b * 257));
  host.set(c, "Alpha16", uint16_t(a * 257));
  return c;
}

// Runs the tool in a folder named after the test, so that tests running side by side don't
// overwrite each other's images.
class KseffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = scratchDir("kseffects", info->name());
    // A failed run leaves its folder behind, see TearDown, and old files must not be mistaken for
    // new output.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // After a failure the images stay for a look at them.
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Adds the leak check to each run that goes through here. The list is taken by value, so the
  // caller's stays as it was.
  ToolRun kseffects(std::vector<std::string> args, const RunOptions& options = {}) {
    args.push_back("--check-leaks");
    return run(KSEFFECTS_PATH, args, dir_ / "run", options);
  }

  fs::path dir_;
};

// Three tables of 256 bytes, for red, green and blue in that order. Each does something different,
// so that exchanged tables show up: input 200 becomes 55 in red, 100 in green and 157 in blue.
std::string lutFile(const fs::path& dir) {
  std::string bytes(768, '\0');
  for (int i = 0; i < 256; ++i) {
    bytes[size_t(i)] = char(255 - i);
    bytes[size_t(256 + i)] = char(i / 2);
    bytes[size_t(512 + i)] = char(i ^ 0x55);
  }
  fs::path p = dir / "test.lut";
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// Each case writes picture() to a PNG, runs the tool on it and reads its output, then builds the
// same bitmap in this process, applies the effect directly and compares the two images. The words
// --async, --in-place and --threads appear only on the tool's side; the direct side stays the
// plain synchronous call, which is what makes it the yardstick.
TEST_F(KseffectsTest, EveryEffectMatchesTheDirectCall) {
  const std::string lut = lutFile(dir_);
  // Read back from the file the tool is given, so both sides work from the same table.
  std::vector<uint8_t> lutBytes(768);
  {
    std::string s = readFile(lut);
    std::copy(s.begin(), s.end(), lutBytes.begin());
  }
  using A = std::vector<std::string>;
  const Case cases[] = {
      {"map, RGB8", 3, 8, A{"map", "--lut-file", lut}, "MapEffectRaw", nullptr},
      {"map in place, BGRA8, padded", 4, 8, A{"map", "--lut-file", lut, "--in-place"},
       "MapEffectRaw", nullptr, Layout::BGRA, 3},
      {"contrast-stretch, RGBA16 as BGRA, padded", 4, 16, A{"contrast-stretch"},
       "ContrastStretchEffectRaw", nullptr, Layout::BGRA, 6},
      {"contrast-stretch async in place, grey16", 1, 16,
       A{"contrast-stretch", "--async", "--in-place"}, "ContrastStretchEffectRaw", nullptr},
      {"equalize, grey8, masked", 1, 8, A{"equalize"}, "EqualizeEffectRaw", nullptr,
       Layout::Natural, 0, true},
      {"exposure in place, grey+alpha 8", 2, 8, A{"exposure", "--exposure", "2.5", "--in-place"},
       "ExposureEffectRaw",
       [](Host& h, const Ref& e) { h.set(e, "Exposure", float(2.5)); }},
      {"gain async, RGB16, 4 threads", 3, 16,
       A{"gain", "--gain", "0.3", "--bias", "0.6", "--async", "--threads", "4"}, "GainEffectRaw",
       [](Host& h, const Ref& e) {
         h.set(e, "Gain", float(0.3));
         h.set(e, "Bias", float(0.6));
       }},
      {"rank-order median, RGBA8 as ARGB", 4, 8, A{"rank-order", "--type", "median"},
       "RankOrderEffectRaw", [](Host& h, const Ref& e) { h.set(e, "RankOrderType", intptr_t(2)); },
       Layout::ARGB},
      {"rank-order max async, grey16, masked", 1, 16, A{"rank-order", "--type", "max", "--async"},
       "RankOrderEffectRaw", [](Host& h, const Ref& e) { h.set(e, "RankOrderType", intptr_t(1)); },
       Layout::Natural, 0, true},
      {"replace-color shaded, async in place, RGB8", 3, 8,
       A{"replace-color", "--source", "200,60,50,255", "--fill", "20,90,220,255", "--tolerance",
         "30", "--shading", "--in-place", "--async"},
       "ReplaceColorEffectRaw",
       [](Host& h, const Ref& e) {
         Ref s = color(h, 200, 60, 50, 255), f = color(h, 20, 90, 220, 255);
         // The last argument, false, stands for the absent --replace-alpha; the case below passes
         // the option and true.
         h.call(e,
                "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as "
                "KestrunColors.RGBColor, replaceAlpha as Boolean)",
                s, f, false);
         // The true marks 30 as a percentage, the tool's reading without --absolute; the next case
         // passes both --absolute and false.
         h.call(e, "SetTolerance(value as Double, valueIsPercent as Boolean)", 30.0, true);
         h.set(e, "Shading", true);
       }},
      {"replace-color outer, weighted, absolute, RGBA16, masked", 4, 16,
       A{"replace-color", "--source", "60,170,70,255", "--fill", "250,250,0,128", "--tolerance",
         "90", "--absolute", "--outer-fill", "--replace-alpha", "--method", "weighted"},
       "ReplaceColorEffectRaw",
       [](Host& h, const Ref& e) {
         Ref s = color(h, 60, 170, 70, 255), f = color(h, 250, 250, 0, 128);
         h.call(e,
                "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as "
                "KestrunColors.RGBColor, replaceAlpha as Boolean)",
                s, f, true);
         h.call(e, "SetTolerance(value as Double, valueIsPercent as Boolean)", 90.0, false);
         h.set(e, "OuterFill", true);
         h.set(e, "ColorDifferenceMethod", intptr_t(1));
       },
       Layout::Natural, 0, true},
      {"selective-color sepia with a circle, RGBA8 as BGRA, masked", 4, 8,
       A{"selective-color", "--color", "200,60,50,255:0.2", "--color", "70,80,190,255:0.3:3,2,2.5",
         "--background", "sepia", "--sepia", "0.5"},
       "SelectiveColorEffectRaw",
       [](Host& h, const Ref& e) {
         // The second --color option carries a circle after the tolerance: centre 3, 2 and radius
         // 2.5, inside the 9 x 7 picture. The first has none and goes through the shorter
         // AddColor.
         Ref a = color(h, 200, 60, 50, 255), b = color(h, 70, 80, 190, 255);
         h.call(e, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", a,
                float(0.2));
         // The C++ types follow the signature: float for Single, int32_t for Int32. A bare 0.3
         // would be a double.
         h.call(e,
                "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as Int32, y "
                "as Int32, radius as Single)",
                b, float(0.3), int32_t(3), int32_t(2), float(2.5));
         h.set(e, "BackgroundHandling", intptr_t(1));
         h.set(e, "SepiaValue", float(0.5));
       },
       Layout::BGRA, 0, true},
      {"background-mask, RGB16", 3, 16, A{"background-mask", "--color", "60,170,70,255:0.25"},
       "SelectiveColorEffectRaw",
       [](Host& h, const Ref& e) {
         // The tool's background-mask has no class of its own; it is another method of the
         // selective colour effect, chosen by args[0] further down.
         Ref a = color(h, 60, 170, 70, 255);
         h.call(e, "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", a,
                float(0.25));
       }},
  };

  // Declared ahead of the loop because the references made in it belong to this host and must be
  // gone before it is.
  Host host;
  fs::path plugins = KS_PLUGIN_DIR;
  ASSERT_TRUE(host.load(plugins / "libKSRawBitmap.so"));
  ASSERT_TRUE(host.load(plugins / "libKSEffectsRaw.so"));
  const fs::path maskPath = dir_ / "mask.png";
  std::string error;
  ASSERT_TRUE(ks::tools::writePng(maskPath, maskPicture(), error)) << error;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image input = picture(c.channels, c.depth);
    fs::path in = dir_ / "in.png", out = dir_ / "out.png";
    // Otherwise the output of the case before could pass for this one's.
    fs::remove(out);
    ASSERT_TRUE(ks::tools::writePng(in, input, error)) << error;
    std::vector<std::string> args = c.args;
    if (c.layout != Layout::Natural) {
      args.push_back("--layout");
      // Only BGRA and ARGB get here. A case with a further layout needs a branch of its own, or
      // the tool would be told argb.
      args.push_back(c.layout == Layout::BGRA ? "bgra" : "argb");
    }
    if (c.pad) {
      args.push_back("--pad");
      args.push_back(std::to_string(c.pad));
    }
    if (c.masked) {
      args.push_back("--mask");
      args.push_back(maskPath.string());
    }
    // The file names close the list, input before output.
    args.push_back(in.string());
    args.push_back(out.string());
    ToolRun r = kseffects(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Image fromTool;
    ASSERT_TRUE(ks::tools::readPng(out, fromTool, error)) << error;

    Image direct;
    {
      // The inner block ends the life of the bitmaps, the effect and the mask before the live
      // objects are counted. A Ref moved out of it would be counted as a leak.
      Bitmaps bitmaps(host);
      Ref source = bitmaps.make(input, c.layout, c.pad, error);
      ASSERT_TRUE(source) << error;
      Ref effect = host.create(c.className);
      ASSERT_TRUE(effect);
      // Not each class need declare a constructor, so it is looked up before it is called.
      if (Bitmaps::declares(host, c.className, "Constructor()")) host.call(effect, "Constructor()");
      if (c.masked) {
        // The mask comes from the same file that the tool reads, not from maskPicture() directly.
        Image m;
        ASSERT_TRUE(ks::tools::readPng(maskPath, m, error));
        Ref mask = bitmaps.makeMask(m, 0, error);
        ASSERT_TRUE(mask) << error;
        host.set(effect, "Mask", mask);
      }
      // Settings have to be in place before any of the three calls below.
      if (c.configure) c.configure(host, effect);
      // Three forms of result: a mask with its own reader, map with its tables as arguments, and
      // the plain Apply for the rest.
      if (c.args[0] == "background-mask") {
        Ref mask = host.call<Ref>(effect, "GenerateBackgroundMask(source as RawBitmap) as RawBitmapMask",
                                  source);
        ASSERT_TRUE(mask);
        ASSERT_TRUE(bitmaps.readMask(mask, direct, error)) << error;
      } else if (c.args[0] == "map") {
        std::vector<uint8_t> red(lutBytes.begin(), lutBytes.begin() + 256),
            green(lutBytes.begin() + 256, lutBytes.begin() + 512),
            blue(lutBytes.begin() + 512, lutBytes.end());
        Ref result = host.call<Ref>(
            effect,
            "Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap",
            source, host.uint8Array(red), host.uint8Array(green), host.uint8Array(blue));
        ASSERT_TRUE(result);
        ASSERT_TRUE(bitmaps.read(result, input, direct, error)) << error;
      } else {
        Ref result = host.call<Ref>(effect, kApply, source);
        ASSERT_TRUE(result) << "status " << bitmaps.status(effect);
        ASSERT_TRUE(bitmaps.read(result, input, direct, error)) << error;
      }
    }
    // Anything above zero is a reference that the block above or a plugin didn't give back.
    EXPECT_EQ(host.liveObjects(), 0);
    EXPECT_EQ(host.liveStrings(), 0);

    // The shape is compared before the pixels, since the same bytes could also belong to an image
    // of another shape.
    ASSERT_EQ(fromTool.channels, direct.channels);
    ASSERT_EQ(fromTool.depth, direct.depth);
    ASSERT_EQ(fromTool.width, direct.width);
    EXPECT_TRUE(fromTool.pixels == direct.pixels);
    // Every case changes the picture: a tool that wrote its input back
    // would pass the comparison above for a no-op effect.
    if (c.args[0] != "background-mask") {
      // The mask is left out because it is a new picture, not a changed version of the input.
      EXPECT_FALSE(fromTool.pixels == input.pixels);
    }
  }
}

// kseffects explains every value of the status word, each in words of its
// own, and no value outside the list.
TEST(ToolsStatus, EveryCodeHasAMeaningOfItsOwn) {
  // insert reports false for a text already in the set, which is how two codes with one meaning
  // are caught.
  std::set<std::string> meanings;
// KS_EFFECT_STATUS_CODES calls this once per code, so a code added to that list is tested without
// a change here.
#define KS_CODE_(value, identifier, meaning)                                \
  EXPECT_STREQ(ks::tools::statusMeaning(value), meaning) << #identifier;    \
  EXPECT_TRUE(meanings.insert(meaning).second) << #identifier << " repeats a meaning";
  KS_EFFECT_STATUS_CODES(KS_CODE_)
#undef KS_CODE_
  EXPECT_STREQ(ks::tools::statusMeaning(3), "unknown status");
}

// Both sides of the comparison above go through the same PNG-to-bitmap
// bridge, so the bridge itself is checked here against the base plugin's
// own sample access: each PNG channel lands in the slot its format names.
TEST_F(KseffectsTest, BitmapsPutEachChannelWhereItsFormatSays) {
  // The slots are written out by hand, not taken from the bridge, so that they can contradict it.
  // In BGRA8 the PNG's red, channel 0, lies in slot 2; in ARGB8 it lies in slot 1, and alpha, PNG
  // channel 3, in slot 0.
  struct Layouts {
    int channels, depth;
    Layout layout;
    const char* format;
    int slots[4];  // sample slot of PNG channel 0, 1, 2, 3
  } cases[] = {
      {1, 8, Layout::Natural, "GREY8", {0}},
      {2, 16, Layout::Natural, "GREYALPHA16", {0, 1}},
      {3, 8, Layout::Natural, "RGB8", {0, 1, 2}},
      {4, 16, Layout::Natural, "RGBA16", {0, 1, 2, 3}},
      {4, 8, Layout::BGRA, "BGRA8", {2, 1, 0, 3}},
      {3, 16, Layout::BGRA, "BGRA16", {2, 1, 0}},
      {4, 8, Layout::ARGB, "ARGB8", {1, 2, 3, 0}},
      {4, 16, Layout::ARGB, "ARGB16", {1, 2, 3, 0}},
  };
  Host host;
  ASSERT_TRUE(host.load(fs::path(KS_PLUGIN_DIR) / "libKSRawBitmap.so"));
  for (const Layouts& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Bitmaps::formatName(c.channels, c.depth, c.layout), c.format);
    Image im = picture(c.channels, c.depth);
    std::string error;
    {
      Bitmaps bitmaps(host);
      // The 6 extra bytes per row make an error in stepping from row to row visible.
      Ref bitmap = bitmaps.make(im, c.layout, 6, error);
      ASSERT_TRUE(bitmap) << error;
      // The plugin's own data of the object, valid only as long as bitmap holds it.
      const RawBitmapData* d = static_cast<const RawBitmapData*>(host.classData(bitmap.get(), "RawBitmap"));
      ASSERT_TRUE(d);
      // For RGBA16 that is 9 * 8 + 6 = 78 bytes.
      EXPECT_EQ(d->rowBytes, im.width * d->bytesPerPixel + 6);
      // Sample is the plugin's code, so this reading shares nothing with the way Bitmaps wrote the
      // pixels. ASSERT stops at the first wrong sample instead of printing hundreds.
      for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
          for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(host.call<intptr_t>(
                          bitmap, "Sample(x as Integer, y as Integer, channel as Integer) as Integer",
                          intptr_t(x), intptr_t(y), intptr_t(c.slots[ch])),
                      intptr_t(im.sample(x, y, ch)))
                << x << "," << y << " channel " << ch;
      // An RGB image stored with alpha is opaque.
      if (c.channels == 3 && c.layout != Layout::Natural) {
        // Slot 3 is alpha in BGRA. Of the cases above only the three-channel BGRA16 one comes
        // here, so 65535 is the value in use.
        EXPECT_EQ(host.call<intptr_t>(
                      bitmap, "Sample(x as Integer, y as Integer, channel as Integer) as Integer",
                      intptr_t(0), intptr_t(0), intptr_t(3)),
                  c.depth == 16 ? 65535 : 255);
      }
      // Reading back has to undo the layout and the padding.
      Image back;
      ASSERT_TRUE(bitmaps.read(bitmap, im, back, error)) << error;
      EXPECT_TRUE(back.pixels == im.pixels);
    }
    EXPECT_EQ(host.liveObjects(), 0);
  }
}

// The exit status tells the kinds of refusal apart: 2 for a command line that makes no sense, 1
// for files, sizes and output that can't be used, 3 for an effect that ran and reported a status.
// Whatever the kind, no output file may be left.
TEST_F(KseffectsTest, BadCommandLinesAndRefusals) {
  std::string error;
  fs::path rgb8 = dir_ / "rgb8.png", rgb16 = dir_ / "rgb16.png", grey = dir_ / "grey.png";
  ASSERT_TRUE(ks::tools::writePng(rgb8, picture(3, 8), error));
  ASSERT_TRUE(ks::tools::writePng(rgb16, picture(3, 16), error));
  ASSERT_TRUE(ks::tools::writePng(grey, picture(1, 8), error));
  Image small = maskPicture();
  small.width = 3;
  small.height = 3;
  // The pixel memory has to be laid out again after the size is changed.
  small.allocate();
  fs::path smallMask = dir_ / "small-mask.png";
  ASSERT_TRUE(ks::tools::writePng(smallMask, small, error));
  fs::path shortLut = dir_ / "short.lut", longLut = dir_ / "long.lut";
  // One byte less and one byte more than the 768 a table needs, to test both sides of the limit.
  std::ofstream(shortLut, std::ios::binary) << std::string(767, 'x');
  std::ofstream(longLut, std::ios::binary) << std::string(769, 'x');
  // 32768 x 32768 RGBA declared in a file of well under 100 bytes.
  const std::string huge = (dir_ / "huge.png").string();
  // 32768 x 32768 is 1073741824 pixels: above the default limit, but below the 2000000000 of a
  // later case, which therefore gets as far as the byte limit. There four bytes a pixel make
  // 4294967296.
  std::ofstream(huge, std::ios::binary) << pngFile(32768, 32768, 6, false, std::string(17, '\0'));
  const std::string fifo = (dir_ / "fifo").string();
  // Nobody opens the other end, so a tool that simply opened it would wait for good.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string out = (dir_ / "out.png").string();
  // The message is looked for anywhere in the tool's error output, so a part of it will do. The
  // two cases with 62 and 63 pixels sit on either side of the 9 x 7 picture: 62 refuses the image
  // itself, while 63 lets it through, so that the mask is what gets refused.
  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
    const char* stdoutPath = "";  // where standard output goes, when not to a file
  } cases[] = {
      {"no effect", {}, 2, "usage:"},
      {"help to a full disk", {"--help"}, 1,
       "kseffects: writing to standard output failed: No space left on device", "/dev/full"},
      {"unknown effect", {"blur", rgb8, out}, 2, "unknown effect 'blur'"},
      {"one file", {"equalize", rgb8}, 2, "needs INPUT.png and OUTPUT.png"},
      {"option of another effect", {"equalize", "--gain", "1", rgb8, out}, 2, "has no option --gain"},
      {"no in-place rank order", {"rank-order", "--in-place", rgb8, out}, 2, "no in-place form"},
      {"no async map", {"map", "--lut-file", shortLut, "--async", rgb8, out}, 2,
       "no asynchronous form"},
      {"map without table", {"map", rgb8, out}, 2, "map needs --lut-file"},
      {"bad colour", {"replace-color", "--source", "1,2,300,4", rgb8, out}, 2, "--source needs"},
      {"bad rank type", {"rank-order", "--type", "middle", rgb8, out}, 2, "--type is"},
      {"bad selective colour", {"selective-color", "--color", "1,2,3,4", rgb8, out}, 2,
       "--color needs"},
      {"exposure not a number", {"exposure", "--exposure", "1.5x", rgb8, out}, 2,
       "--exposure needs"},
      {"layout of a grey image", {"equalize", "--layout", "bgra", grey, out}, 1,
       "--layout needs a colour image"},
      {"short table", {"map", "--lut-file", shortLut, rgb8, out}, 1, "not 768"},
      {"long table", {"map", "--lut-file", longLut, rgb8, out}, 1, "is longer than 768 bytes"},
      {"folder as table", {"map", "--lut-file", dir_.string(), rgb8, out}, 1,
       "is a folder, not a file"},
      {"FIFO as table", {"map", "--lut-file", fifo, rgb8, out}, 1,
       "fifo is not a regular file (FIFO, socket or device)"},
      {"endless device as table", {"map", "--lut-file", "/dev/zero", rgb8, out}, 1,
       "/dev/zero is not a regular file"},
      {"FIFO as input", {"equalize", fifo, out}, 1, "fifo is not a regular file"},
      {"device as input", {"equalize", "/dev/zero", out}, 1, "/dev/zero is not a regular file"},
      {"FIFO as mask", {"equalize", "--mask", fifo, rgb8, out}, 1, "fifo is not a regular file"},
      {"max-pixels not a number", {"equalize", "--max-pixels", "many", rgb8, out}, 2,
       "--max-pixels needs"},
      {"forged header past the default limit", {"equalize", huge, out}, 1,
       "huge.png: 32768 x 32768 pixels are more than --max-pixels allows (67108864)"},
      {"forged header past what a RawBitmap holds",
       {"equalize", "--max-pixels", "2000000000", huge, out}, 1,
       "need 4294967296 bytes; a RawBitmap holds at most 2147483647"},
      {"image past --max-pixels", {"equalize", "--max-pixels", "62", rgb8, out}, 1,
       "9 x 7 pixels are more than --max-pixels allows (62)"},
      {"mask past --max-pixels", {"equalize", "--max-pixels", "63", "--mask", huge, rgb8, out}, 1,
       "32768 x 32768 pixels are more than"},
      {"missing input", {"equalize", (dir_ / "none.png").string(), out}, 1, "cannot open"},
      // An output that is no file is refused before any work (a FIFO
      // without a reader used to block the tool).
      {"FIFO as output", {"equalize", rgb8, fifo}, 1, "fifo is not a regular file"},
      {"device as output", {"equalize", rgb8, "/dev/null"}, 1, "/dev/null is not a regular file"},
      {"folder as output", {"equalize", rgb8, dir_.string()}, 1, "is a folder, not a file"},
      {"input not a PNG", {"equalize", shortLut, out}, 1, "is not a PNG file"},
      // Refusals: the status word and its meaning, exit status 3.
      {"no colour added", {"selective-color", rgb8, out}, 3,
       "kseffects: status 4: nil source or invalid argument"},
      {"tolerance above 100 percent", {"replace-color", "--tolerance", "100.5", rgb8, out}, 3,
       "kseffects: status 4:"},
      {"16-bit equalize, refused by the engine", {"equalize", rgb16, out}, 3,
       "kseffects: status 21: engine: the source's sample depth"},
      {"16-bit equalize in place", {"equalize", "--in-place", rgb16, out}, 3, "status 21"},
      // The kernel effects refuse such a mask themselves, before the engine.
      {"mask of another size", {"rank-order", "--mask", smallMask, rgb8, out}, 3,
       "status 4: nil source or invalid argument"},
      {"16-bit equalize async", {"equalize", "--async", rgb16, out}, 3, "status 21"},
  };
  for (const Refusal& c : cases) {
    RunOptions options;
    options.stdoutPath = c.stdoutPath;
    // Turns a tool that hangs on a FIFO or an endless device into a failed case.
    options.timeoutSeconds = 60;
    // The case without arguments avoids kseffects(), which would add --check-leaks and so make the
    // list non-empty.
    ToolRun r = c.args.empty() ? run(KSEFFECTS_PATH, {}, dir_ / "run") : kseffects(c.args, options);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // The cases share this path, so a file left by one also fails those after it; the first
    // failure is the one to look at.
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

// Pixel memory follows the rows that arrive: a forged header within the
// limits costs the tool little, not the 1 GiB it declares.
TEST_F(KseffectsTest, AForgedHeaderCostsOnlyTheRowsThatArrive) {
  const fs::path forged = dir_ / "forged.png";
  // 16384 x 16384 is 268435456 pixels, exactly what --max-pixels allows below, and its 1 GiB fits
  // into a RawBitmap. So neither limit stops the file and the tool has to start decoding.
  std::ofstream(forged, std::ios::binary) << pngFile(16384, 16384, 6, false, std::string(17, '\0'));
  ToolRun r = kseffects({"equalize", "--max-pixels", "268435456", forged.string(),
                         (dir_ / "out.png").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  // Only the file's name is required, as the wording after it is not what this test is about.
  EXPECT_NE(r.err.find("forged.png: "), std::string::npos) << r.err;
  // 256 MiB, a quarter of what the header declares: room for the program itself, but not for the
  // full image.
  EXPECT_LT(r.peakKiB, 256 * 1024) << "peak resident set in KiB";
}

// The image is decoded straight into its bitmap and the result encoded
// straight from the effect's: at most the source's and the result's pixels
// are held (one for an in-place effect), where copies between PNG rows,
// memory blocks and bitmaps used to hold about seven.
TEST_F(KseffectsTest, AnImageIsHeldAtMostOncePerBitmap) {
  Image big;
  big.width = 2048;
  big.height = 1024;
  big.channels = 4;
  big.depth = 16;
  big.allocate();  // 16 MiB of pixels, flat: cheap to encode and decode
  // 2048 * 1024 pixels of 8 bytes are 16384 KiB. The figure is taken here because the image is
  // dropped before the tool runs.
  const double pixelKiB = double(big.pixels.size()) / 1024;
  std::string error;
  const fs::path in = dir_ / "big.png", tiny = dir_ / "tiny.png", out = dir_ / "out.png";
  ASSERT_TRUE(ks::tools::writePng(in, big, error)) << error;
  ASSERT_TRUE(ks::tools::writePng(tiny, picture(4, 16), error)) << error;
  big = Image{};
  // In KiB the limits are 2.5 * 16384 = 40960 and 1.5 * 16384 = 24576, so one more copy of the
  // pixels breaks either.
  const struct {
    std::vector<std::string> args;
    // Copies of the pixels held at most, and half of one for the rest
    // (libpng, zlib, a sanitizer's shadow of the heap).
    double bitmaps;
  } cases[] = {
      {{"gain", "--gain", "0.5"}, 2.5},
      {{"gain", "--gain", "0.5", "--in-place"}, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    // What the tool needs without the image, on this build and platform.
    std::vector<std::string> args = c.args;
    // The tiny picture has the same channels and depth as the big one, so both runs do the same
    // kind of work and differ in size alone.
    args.insert(args.end(), {tiny.string(), out.string()});
    ToolRun base = kseffects(args);
    ASSERT_EQ(base.status, 0) << base.err;
    // Cuts off the two file names and keeps the effect with its options.
    args.resize(c.args.size());
    args.insert(args.end(), {in.string(), out.string()});
    ToolRun r = kseffects(args);
    // A run that was refused early would use little memory and pass the comparison below, so
    // success is required first.
    ASSERT_EQ(r.status, 0) << r.err;
    // Subtracting the tiny run takes out what the program, its plugins and libraries need anyway,
    // and leaves what the pixels cost.
    EXPECT_LT(double(r.peakKiB - base.peakKiB), c.bitmaps * pixelKiB)
        << "peak resident set " << r.peakKiB << " KiB, " << base.peakKiB
        << " KiB without the image";
  }
}

}  // namespace
