// PNG in and out for every layout, as the image tools read and write it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ks/test/files.h"
#include "png_fixture.h"
#include "png_io.h"

namespace fs = std::filesystem;
using namespace ks::tools;

namespace {

// Each of the eight depth and channel pairs is written, read back and compared sample for sample,
// so a swapped channel or byte order shows up as a mismatch.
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
      // The buffer is sized from the four fields above, so they must be set before this call and
      // before any setSample.
      im.allocate();
      // v runs on across samples, wrapping as unsigned, and only the stored value is reduced: the
      // first v is 1 * 7919 + 13 = 7932, stored as 7932 at 16 bits and as 7932 % 256 = 252 at 8.
      uint32_t top = depth == 16 ? 65535 : 255, v = 1;
      for (int32_t y = 0; y < im.height; ++y)
        for (int32_t x = 0; x < im.width; ++x)
          for (int c = 0; c < channels; ++c) im.setSample(x, y, c, (v = v * 7919 + 13) % (top + 1));
      // The last sample of the last row gets the largest value, so full range and the buffer's end
      // are covered whatever the sequence gave.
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

// Rows are read one at a time as memory grows: the seven passes of an
// interlaced image still land where the plain form puts them.
TEST(ToolsPng, InterlacedImagesReadLikePlainOnes) {
  fs::path dir = fs::path(KS_BINARY_DIR) / "tests-tmp" / "tools-png-interlaced";
  fs::create_directories(dir);
  const uint32_t width = 11, height = 10;
  auto value = [](uint32_t x, uint32_t y, int c) { return char((x * 31 + y * 17 + c * 5) & 0xFF); };
  // Adam7: first column and row, column and row steps of each pass.
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  // Both strings hold the same 330 sample bytes. They differ in order and in filter bytes, one per
  // row: the passes have 20 rows, giving 350 bytes, and the plain form 10, giving 340.
  std::string interlaced, plain;
  for (const auto& p : passes) {
    if (p[0] >= width || p[1] >= height) continue;  // an empty pass has no rows
    for (uint32_t y = p[1]; y < height; y += p[3]) {
      // Every row of every pass starts with its own filter byte; 0 means the samples follow
      // unfiltered.
      interlaced += '\0';
      for (uint32_t x = p[0]; x < width; x += p[2])
        for (int c = 0; c < 3; ++c) interlaced += value(x, y, c);
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    plain += '\0';
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) plain += value(x, y, c);
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // readPng opens it.
  std::ofstream(dir / "interlaced.png", std::ios::binary)
      << ks::tools::test::pngFile(width, height, 2, true, interlaced);
  std::ofstream(dir / "plain.png", std::ios::binary)
      << ks::tools::test::pngFile(width, height, 2, false, plain);
  Image a, b;
  std::string error;
  ASSERT_TRUE(readPng(dir / "interlaced.png", a, error)) << error;
  ASSERT_TRUE(readPng(dir / "plain.png", b, error)) << error;
  ASSERT_EQ(a.pixels.size(), size_t(width * height * 3));
  EXPECT_TRUE(a.pixels == b.pixels);
  // The two images could agree and both be wrong, so the last sample is checked against the
  // formula: 310 + 153 + 10 = 473, and 473 & 0xFF = 217. The uint8_t cast keeps a signed char from
  // widening to a huge number.
  EXPECT_EQ(a.sample(10, 9, 2), uint32_t(uint8_t(value(10, 9, 2))));
  // The header check sees the size before any pixel memory is spent.
  bool noPixelsYet = false;
  // a still holds the pixels of the first read here, so the refusal must also leave it empty.
  EXPECT_FALSE(readPng(dir / "plain.png", a, error, [&](const Image& h, std::string& e) {
    noPixelsYet = h.pixels.capacity() == 0;
    e = "refused at " + std::to_string(h.width) + " x " + std::to_string(h.height);
    return false;
  }));
  EXPECT_TRUE(noPixelsYet);
  EXPECT_NE(error.find("plain.png: refused at 11 x 10"), std::string::npos) << error;
  EXPECT_TRUE(a.pixels.empty());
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
  const std::string bytes = ::ks::test::readFile(dir / "good.png");
  // The stream closes with this statement, so the shortened copy is on disk before it is read.
  std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  Image back;
  EXPECT_FALSE(readPng(dir / "cut.png", back, error));
  EXPECT_NE(error.find("cut.png"), std::string::npos) << error;
  EXPECT_TRUE(back.pixels.empty());
  EXPECT_FALSE(readPng(dir / "missing.png", back, error));
  // The parent folder was never created, so the write has to report failure.
  EXPECT_FALSE(writePng(dir / "no-folder" / "x.png", im, error));
  fs::remove_all(dir);
}

}  // namespace
