// Inflate and CRC-32 behind the codec seam, the same cases under each codec:
// ISA-L (where the build links it in) and zlib. Streams are made with zlib's
// deflate, so each codec is checked against an independent encoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec.h"
#include "test_util.h"
#include "upper_state.h"

namespace ks::zip::detail {
namespace {

using test::Bytes;
using test::deflateRaw;

// Text, then noise, then long runs: literals, matches and stored-looking data.
Bytes mixed(size_t size) {
  Bytes out;
  std::mt19937 rng(7);
  while (out.size() < size) {
    for (int i = 0; i < 2000 && out.size() < size; ++i) {
      std::string line = "line " + std::to_string(i * 7919 % 1000) + " of sample text\n";
      out.insert(out.end(), line.begin(), line.end());
    }
    for (int i = 0; i < 40000 && out.size() < size; ++i) out.push_back(static_cast<uint8_t>(rng()));
    out.insert(out.end(), std::min<size_t>(30000, size - out.size()), 'x');
  }
  return out;
}

struct Result {
  InflateStatus status;
  Bytes out;
  size_t inLeft;
};

// Feeds `stream` in pieces of `inPiece` bytes into room of `outPiece` bytes,
// until End, Error, or no progress with all input given.
Result inflateAll(Inflater* inf, const Bytes& stream, size_t inPiece, size_t outPiece) {
  Result r{InflateStatus::Progress, {}, 0};
  size_t given = 0;
  const uint8_t* in = stream.data();
  size_t inSize = 0;
  Bytes room(outPiece);
  for (;;) {
    size_t more = std::min(inPiece, stream.size() - given);
    inSize += more;
    given += more;
    uint8_t* out = room.data();
    size_t outSize = room.size();
    size_t inBefore = inSize;
    r.status = inflaterRun(inf, in, inSize, out, outSize);
    r.out.insert(r.out.end(), room.data(), out);
    if (r.status != InflateStatus::Progress) break;
    if (given == stream.size() && inSize == inBefore && outSize == room.size()) break;
  }
  r.inLeft = inSize;
  return r;
}

class CodecTest : public ::testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    before_ = activeCodec();
    if (!useCodec(GetParam())) GTEST_SKIP() << "ISA-L is not built into this build (zlib alone)";
    inflater_ = inflaterCreate();
    ASSERT_NE(inflater_, nullptr);
  }
  void TearDown() override {
    inflaterDestroy(inflater_);
    useCodec(before_);
  }
  Codec before_ = Codec::Zlib;
  Inflater* inflater_ = nullptr;
};

TEST_P(CodecTest, Crc32OfKnownValuesAndInPieces) {
  const char* check = "123456789";
  EXPECT_EQ(crc32Update(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(crc32Update(0x1234u, check, 0), 0x1234u);
  Bytes data = mixed(300000);
  uint32_t whole = crc32Update(0, data.data(), data.size());
  EXPECT_EQ(whole, static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size()))));
  for (size_t piece : {1u, 3u, 4096u, 65537u}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = crc32Update(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, whole) << "pieces of " << piece;
  }
}

TEST_P(CodecTest, DecodesEveryBlockKindWhateverThePieces) {
  const Bytes big = mixed(700000);
  const Bytes small(big.begin(), big.begin() + 5000);
  const Bytes none;
  struct Case {
    const char* name;
    const Bytes& data;
    int level;
    int strategy;
    size_t inPiece, outPiece;
  } cases[] = {
      {"empty", none, 6, Z_DEFAULT_STRATEGY, 1 << 16, 1 << 16},
      {"stored", big, 0, Z_DEFAULT_STRATEGY, 1 << 16, 1 << 16},
      {"stored, odd pieces", small, 0, Z_DEFAULT_STRATEGY, 7, 13},
      {"fixed codes", big, 6, Z_FIXED, 1 << 20, 1 << 20},
      {"dynamic codes", big, 9, Z_DEFAULT_STRATEGY, 1 << 16, 1 << 20},
      {"runs only", big, 6, Z_RLE, 4096, 1 << 16},
      {"one byte in, one byte out", small, 9, Z_DEFAULT_STRATEGY, 1, 1},
      {"one byte out", small, 1, Z_DEFAULT_STRATEGY, 1 << 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inflaterReset(inflater_);
    Result r = inflateAll(inflater_, deflateRaw(c.data, c.level, c.strategy), c.inPiece, c.outPiece);
    EXPECT_EQ(r.status, InflateStatus::End);
    EXPECT_EQ(r.inLeft, 0u);
    EXPECT_TRUE(r.out == c.data) << "out " << r.out.size() << " bytes, wanted " << c.data.size();
  }
}

TEST_P(CodecTest, DamagedOrCutStreamsNeverEnd) {
  const Bytes text = mixed(20000);
  const Bytes good = deflateRaw(text, 6);
  Bytes dictionary(text.begin(), text.begin() + 4000);
  Bytes tail(text.begin(), text.begin() + 8000);
  struct Case {
    const char* name;
    Bytes stream;
    InflateStatus want;
  } cases[] = {
      {"reserved block type", {0x07, 0x00, 0x00}, InflateStatus::Error},
      {"stored length against its complement", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'},
       InflateStatus::Error},
      // Matches into a preset dictionary reach before the stream's start.
      {"distance before the start", deflateRaw(tail, 9, Z_DEFAULT_STRATEGY, dictionary), InflateStatus::Error},
      {"cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       InflateStatus::Progress},
      {"cut before the last byte", Bytes(good.begin(), good.end() - 1), InflateStatus::Progress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inflaterReset(inflater_);
    EXPECT_EQ(inflateAll(inflater_, c.stream, 1 << 16, 1 << 16).status, c.want);
  }
  // The same inflater decodes a sound stream after any of them.
  inflaterReset(inflater_);
  Result r = inflateAll(inflater_, good, 1 << 16, 1 << 16);
  EXPECT_EQ(r.status, InflateStatus::End);
  EXPECT_TRUE(r.out == text);
}

TEST_P(CodecTest, AnInflaterKeepsItsCodecWhenTheChoiceChanges) {
  if (!isalBuiltIn()) GTEST_SKIP() << "one codec in this build: there is no other to change to";
  const Bytes text = mixed(50000);
  const Bytes stream = deflateRaw(text, 6);
  size_t half = stream.size() / 2;
  Bytes out(text.size());
  const uint8_t* in = stream.data();
  size_t inSize = half;
  uint8_t* next = out.data();
  size_t outSize = out.size();
  ASSERT_EQ(inflaterRun(inflater_, in, inSize, next, outSize), InflateStatus::Progress);
  useCodec(GetParam() == Codec::Zlib ? Codec::Isal : Codec::Zlib);
  inSize += stream.size() - half;
  EXPECT_EQ(inflaterRun(inflater_, in, inSize, next, outSize), InflateStatus::End);
  EXPECT_EQ(outSize, 0u);
  EXPECT_TRUE(out == text);
}

// ISA-L's AVX2 and AVX-512 routines return with the upper vector state in
// use, which slows every SSE instruction after them (zlib's deflate between
// two CRC-32 calls of an add): each codec call must leave it clear.
TEST_P(CodecTest, LeavesTheUpperVectorStateClear) {
  if (test::upperVectorState() == test::UpperState::Unknown)
    GTEST_SKIP() << "the processor does not report which register states are in use";
  const Bytes data = mixed(300000);
  const Bytes stream = deflateRaw(data, 6);
  uint32_t crc = crc32Update(0, data.data(), data.size());
  EXPECT_EQ(test::upperVectorState(), test::UpperState::Clean) << "after CRC-32";
  EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size()))));
  Bytes out(data.size());
  const uint8_t* in = stream.data();
  size_t inSize = stream.size();
  uint8_t* next = out.data();
  size_t outSize = out.size();
  InflateStatus status = inflaterRun(inflater_, in, inSize, next, outSize);
  EXPECT_EQ(test::upperVectorState(), test::UpperState::Clean) << "after inflating";
  EXPECT_EQ(status, InflateStatus::End);
  EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecTest, ::testing::Values(Codec::Isal, Codec::Zlib),
                         [](const ::testing::TestParamInfo<Codec>& p) { return p.param == Codec::Isal ? "Isal" : "Zlib"; });

// The build's choice, and the test runs' switch (codec_switch.cpp): ISA-L in
// a build that links it, zlib in one without and in the runs CTest makes
// with KS_TEST_CODEC=zlib, which must not test ISA-L a second time instead.
TEST(CodecChoice, TheBuildsUnlessTheTestRunAsksForZlib) {
#ifdef KS_TEST_ISAL_BUILT_IN
  EXPECT_TRUE(isalBuiltIn());
#else
  EXPECT_FALSE(isalBuiltIn());
#endif
  const char* wanted = std::getenv("KS_TEST_CODEC");
  bool onZlib = !isalBuiltIn() || (wanted != nullptr && std::strcmp(wanted, "zlib") == 0);
  EXPECT_EQ(activeCodec(), onZlib ? Codec::Zlib : Codec::Isal);
}

}  // namespace
}  // namespace ks::zip::detail
