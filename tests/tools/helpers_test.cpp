// The tools' own helpers: the UTF-8 repair and JSON strings of kszip's
// listing, strict number parsing, and PNG in and out for every layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "png_io.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace ks::tools;

namespace {

TEST(ToolsText, InvalidUtf8BytesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x8E\x89"},
      {"caf\xE9.txt", "caf" + R + ".txt"},                // Latin-1 byte
      {"\xC0\xAF", R + R},                                // overlong "/"
      {"\xE0\x80\xAF", R + R + R},                        // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},                        // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
      {"\xE6\x96", R + R},                                // cut short at the end
      {"\xE6\x96x", R + R + "x"},                         // cut short by a letter
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUtf8(c.in), c.out) << hexBytes(c.in);
}

TEST(ToolsText, JsonStringsAndPrintableNamesEscapeControls) {
  EXPECT_EQ(jsonString("a\"b\\c\n\t\x01\x7F" "\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\xC3\xA9\"");
  EXPECT_EQ(jsonString(std::string("\0", 1)), "\"\\u0000\"");
  // An escape sequence in an entry name must not reach the terminal.
  EXPECT_EQ(printable("evil\x1b[2Jname\\\t"), "evil\\x1b[2Jname\\\\\\x09");
  EXPECT_EQ(hexBytes(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(ToolsText, NumbersParseWholeOrNotAtAll) {
  EXPECT_EQ(parseInt("-12"), -12);
  EXPECT_EQ(parseInt("12x"), std::nullopt);
  EXPECT_EQ(parseInt(""), std::nullopt);
  EXPECT_EQ(parseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseUInt32("4294967295"), 4294967295u);
  EXPECT_EQ(parseUInt32("4294967296"), std::nullopt);
  EXPECT_EQ(parseUInt32("-1"), std::nullopt);
  EXPECT_EQ(parseUInt32("+1"), std::nullopt);
  EXPECT_EQ(parseDouble("2.5"), 2.5);
  EXPECT_EQ(parseDouble("1e-3"), 0.001);
  EXPECT_EQ(parseDouble(" 1"), std::nullopt);
  EXPECT_EQ(parseDouble("1.5x"), std::nullopt);
  EXPECT_EQ(parseDouble("nan"), std::nullopt);
  EXPECT_EQ(parseDouble("1e999"), std::nullopt);
}

TEST(ToolsPng, EveryLayoutAndDepthRoundTrips) {
  fs::path dir = fs::path(KS_BINARY_DIR) / "tests-tmp" / "tools-png";
  fs::create_directories(dir);
  for (int depth : {8, 16})
    for (int channels = 1; channels <= 4; ++channels) {
      Image im;
      im.width = 5;  // odd, so rows are not a multiple of 4 bytes
      im.height = 3;
      im.channels = channels;
      im.depth = depth;
      im.allocate();
      uint32_t top = depth == 16 ? 65535 : 255, v = 1;
      for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
          for (int c = 0; c < channels; ++c) im.setSample(x, y, c, (v = v * 7919 + 13) % (top + 1));
      im.setSample(4, 2, channels - 1, top);
      std::string error;
      fs::path p = dir / ("im" + std::to_string(depth) + "_" + std::to_string(channels) + ".png");
      ASSERT_TRUE(writePng(p, im, error)) << error;
      Image back;
      ASSERT_TRUE(readPng(p, back, error)) << error;
      EXPECT_EQ(back.channels, channels);
      EXPECT_EQ(back.depth, depth);
      EXPECT_EQ(back.width, 5);
      EXPECT_EQ(back.height, 3);
      EXPECT_TRUE(back.pixels == im.pixels) << depth << " bits, " << channels << " channels";
    }
  fs::remove_all(dir);
}

TEST(ToolsPng, BrokenFilesAreRefusedWithAReason) {
  fs::path dir = fs::path(KS_BINARY_DIR) / "tests-tmp" / "tools-png-broken";
  fs::create_directories(dir);
  Image im;
  im.width = 4;
  im.height = 4;
  im.channels = 3;
  im.allocate();
  std::string error;
  ASSERT_TRUE(writePng(dir / "good.png", im, error));
  std::string bytes;
  {
    std::ifstream in(dir / "good.png", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  Image back;
  EXPECT_FALSE(readPng(dir / "cut.png", back, error));
  EXPECT_NE(error.find("cut.png"), std::string::npos) << error;
  EXPECT_TRUE(back.pixels.empty());
  EXPECT_FALSE(readPng(dir / "missing.png", back, error));
  EXPECT_FALSE(writePng(dir / "no-folder" / "x.png", im, error));
  fs::remove_all(dir);
}

}  // namespace
