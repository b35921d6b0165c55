// The engine core without a host: bands, threads, table mapping, masks and
// the copy made before a kernel worker runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "engine.h"
#include "images.h"

namespace ks::rawbitmap {
namespace {

using testing::Image;
using testing::Tables;

// Restores the default thread count after each test.
class RawBitmapEngine : public ::testing::Test {
 protected:
  // The count outlives a test, so one that sets 1 would otherwise slow down or narrow those after
  // it.
  void TearDown() override { setThreadCount(0); }
};

// --- Records ---

// The i386 offsets are asserted beside the records; every target keeps their order.
template <class... Offsets>
constexpr bool ascending(Offsets... o) {
  // Strictly ascending: two equal offsets fail too.
  size_t v[] = {o...};
  for (size_t i = 1; i < sizeof...(o); ++i)
    if (v[i] <= v[i - 1]) return false;
  return true;
}
static_assert(ascending(offsetof(RawBitmapData, width), offsetof(RawBitmapData, height),
                        offsetof(RawBitmapData, pixels), offsetof(RawBitmapData, rowBytes),
                        offsetof(RawBitmapData, channelCount), offsetof(RawBitmapData, bytesPerPixel),
                        offsetof(RawBitmapData, redOffset), offsetof(RawBitmapData, alphaOffset),
                        offsetof(RawBitmapData, isValid), offsetof(RawBitmapData, imageFormat),
                        offsetof(RawBitmapData, hasAlpha), offsetof(RawBitmapData, bitsPerChannel)));
static_assert(ascending(offsetof(FilterJob, width), offsetof(FilterJob, rowsDone),
                        offsetof(FilterJob, srcPixels), offsetof(FilterJob, dstPixels),
                        offsetof(FilterJob, cancel), offsetof(FilterJob, srcRowBytes),
                        offsetof(FilterJob, dstPixelBytes), offsetof(FilterJob, srcBitmap),
                        offsetof(FilterJob, dstBitmap), offsetof(FilterJob, mask), sizeof(FilterJob)));
static_assert(ascending(offsetof(LutJob, redTable), offsetof(LutJob, greenTable),
                        offsetof(LutJob, blueTable), offsetof(LutJob, wideTables)));
// The tables begin exactly where a plain FilterJob ends, with no gap between.
static_assert(offsetof(LutJob, redTable) == sizeof(FilterJob));
static_assert(ascending(offsetof(RowBand, firstRow), offsetof(RowBand, endRow),
                        offsetof(RowBand, done), offsetof(RowBand, job)));
static_assert(ascending(offsetof(FilterBaseData, engine), offsetof(FilterBaseData, status)));
static_assert(sizeof(RGBColorData) == 12 && offsetof(RGBColorData, red16) == 4);
static_assert(sizeof(RawBitmapMaskFunctions) == 6 * sizeof(void*));

// --- Bands ---

struct RowLog {
  // One counter for each row, atomic because bands run on several threads. Atomics cannot be
  // moved, so the vector gets its full size in the constructor and never grows.
  std::vector<std::atomic<int>> hits;
  std::atomic<int> bands{0};
  explicit RowLog(int32_t height) : hits(static_cast<size_t>(height)) {}
};

// The header must stay the first member: the engine passes on a FilterJob pointer, and logRows
// casts it back to the whole job. CopyCheckJob and CancelJob below depend on the same layout.
struct LoggedJob {
  FilterJob header{};
  RowLog* log = nullptr;
};

int32_t logRows(RowBand* band) {
  auto* job = reinterpret_cast<LoggedJob*>(band->job);
  job->log->bands.fetch_add(1);
  // endRow is exclusive, so a band from 3 to 5 covers rows 3 and 4.
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    job->log->hits[static_cast<size_t>(y)].fetch_add(1);
    addRowDone(band->job);
  }
  return 0;
}

// The heights include no rows at all, fewer rows than threads, and 97, which does not divide
// evenly by 8. A row done twice or skipped shows in hits even if the total in rowsDone happens to
// be right.
TEST_F(RawBitmapEngine, BandsCoverEveryRowOnceWithSeveralBandsPerThread) {
  for (int32_t threads : {1, 8}) {
    setThreadCount(threads);
    for (int32_t height : {0, 1, 2, 97}) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << ", height " << height);
      RowLog log(height);
      LoggedJob job;
      job.header.height = height;
      job.log = &log;
      auto work = makeRunJobWork(&job.header, logRows);
      runBands(*work);
      for (int32_t y = 0; y < height; ++y) EXPECT_EQ(log.hits[static_cast<size_t>(y)], 1) << y;
      EXPECT_EQ(job.header.rowsDone, height);
      EXPECT_EQ(log.bands, bandCount(height, threads));
      // With more rows than threads there must be more bands than threads too, so a thread that
      // finishes early can take another one.
      if (height > threads) {
        EXPECT_GT(log.bands, threads);
      }
    }
  }
}

TEST(RawBitmapBands, PartitionInOrderAndDifferByOneRowAtMost) {
  for (int32_t height : {1, 2, 7, 97, 4096}) {
    for (int32_t threads : {1, 3, 15, 99}) {
      const int32_t n = bandCount(height, threads);
      // next is where the previous band ended. Each band has to start there, and the last must end
      // at height, which rules out gaps and overlaps alike.
      int32_t next = 0, smallest = height, largest = 0;
      for (int32_t i = 0; i < n; ++i) {
        auto [first, end] = bandRows(height, n, i);
        EXPECT_EQ(first, next);
        smallest = std::min(smallest, end - first);
        largest = std::max(largest, end - first);
        next = end;
      }
      EXPECT_EQ(next, height);
      EXPECT_GE(smallest, 1);
      // For example, 7 rows in 3 bands must be split into one band of 3 rows and two of 2.
      EXPECT_LE(largest - smallest, 1);
    }
  }
  EXPECT_EQ(bandCount(0, 8), 0);
}

// --- Table mapping ---

struct LutCase {
  int32_t format;
  int32_t padding;
  enum MaskKind { none, mask8, mask16, inverted8 } mask;
};

// A mask image of the source's size whose values include 0, 1, 128, 254 and
// 255 (or their 16-bit counterparts) on every row, the rest random.
std::unique_ptr<Image> maskImage(int32_t width, int32_t height, bool wide, uint32_t seed) {
  // The third argument picks the 16-bit or the 8-bit mask format, and the rows carry 2 bytes of
  // padding, so a mask read without its row stride goes wrong.
  auto m = std::make_unique<Image>(width, height, wide ? 1 : 0, 2);
  m->fillRandom(seed);
  // The two ends, their neighbours and the middle are where rounding and shortcuts for "nothing"
  // and "everything" would go wrong; random values might miss them.
  const uint32_t fixed8[] = {0, 1, 128, 254, 255};
  const uint32_t fixed16[] = {0, 1, 32768, 65534, 65535};
  for (int32_t y = 0; y < height; ++y)
    for (int i = 0; i < 5 && i < width; ++i) m->setSample(i, y, 0, wide ? fixed16[i] : fixed8[i]);
  return m;
}

// Runs one table mapping from start to end: tables into the job, then the header for both bitmaps,
// then the work. A null mask means unmasked, and src and dst may be the same image. The table
// width has to follow the depth of the source.
void runLut(const Image& src, Image& dst, const Tables& t, RawBitmapMaskData* mask) {
  LutJob job{};
  t.into(&job, src.wide());
  fillHeader(&job.header, &src.data, &dst.data, mask);
  auto work = makeLutWork(&job, src.wide());
  ASSERT_TRUE(work);
  runBands(*work);
  EXPECT_EQ(job.header.rowsDone, src.data.height);
}

TEST_F(RawBitmapEngine, TableMappingMatchesTheReferenceForEveryLayout) {
  const Tables tables(7);
  // Each pixel format is combined with two paddings and four mask choices, eight cases per format.
  std::vector<LutCase> cases;
  for (const PixelFormat& f : kPixelFormats)
    for (int32_t padding : {0, 6})
      for (auto mask : {LutCase::none, LutCase::mask8, LutCase::mask16, LutCase::inverted8})
        cases.push_back({f.value, padding, mask});
  setThreadCount(4);
  for (const LutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << ", padding " << c.padding
                                      << ", mask " << c.mask);
    Image src(23, 11, c.format, c.padding);
    // The seed depends on format and padding only, so the four mask cases of a layout map the same
    // picture.
    src.fillRandom(static_cast<uint32_t>(c.format * 10 + c.padding));
    std::unique_ptr<Image> maskBits;
    RawBitmapMaskData mask{};
    if (c.mask != LutCase::none) {
      maskBits = maskImage(23, 11, c.mask == LutCase::mask16, 99);
      // The mask refers to the pixels in maskBits, which is declared outside this block so that it
      // lives until the last run of the case.
      initMask(&mask, &maskBits->data, c.mask == LutCase::inverted8, 0);
    }
    RawBitmapMaskData* m = c.mask != LutCase::none ? &mask : nullptr;
    Image expected(23, 11, c.format, c.padding);
    // Must come before the engine runs, because the in-place run at the end overwrites the source.
    testing::referenceMap(src, expected, tables, m);

    const std::vector<uint8_t> before = src.bytes;
    Image dst(23, 11, c.format, c.padding);
    runLut(src, dst, tables, m);
    // Compares whole buffers, row padding included, so a stray write between rows fails as well.
    EXPECT_EQ(dst.bytes, expected.bytes) << "new bitmap";
    EXPECT_EQ(src.bytes, before) << "source changed";

    // Comes last because it destroys src. Mapping onto itself must give what the separate bitmap
    // got.
    runLut(src, src, tables, m);
    EXPECT_EQ(src.bytes, expected.bytes) << "in place";
  }
}

// One 8-bit and one 16-bit layout, each with and without a mask. The result for one thread is the
// yardstick, so a row that depended on its neighbours or on band borders would differ. With 99
// threads there are more threads than the 37 rows.
TEST_F(RawBitmapEngine, EveryThreadCountGivesTheSameBytes) {
  const Tables tables(3);
  for (int32_t format : {5, 11}) {
    Image src(61, 37, format, 6);
    src.fillRandom(5);
    auto maskBits = maskImage(61, 37, false, 8);
    RawBitmapMaskData mask{};
    initMask(&mask, &maskBits->data, false, 0);
    for (RawBitmapMaskData* m : {static_cast<RawBitmapMaskData*>(nullptr), &mask}) {
      setThreadCount(1);
      Image single(61, 37, format, 6);
      runLut(src, single, tables, m);
      for (int32_t threads : {2, 3, 4, 5, 6, 7, 8, 99}) {
        setThreadCount(threads);
        Image many(61, 37, format, 6);
        runLut(src, many, tables, m);
        EXPECT_EQ(many.bytes, single.bytes) << "format " << format << ", threads " << threads
                                            << (m ? ", masked" : "");
      }
    }
  }
}

// --- Checks ---

TEST(RawBitmapChecks, RefusalsInTheirOrder) {
  // The bitmaps being checked are 8 by 4, so the 7 by 4 image serves as a mask of the wrong size.
  Image rgba8(8, 4, 5), rgba16(8, 4, 11), small(7, 4, 0);
  Image rightSize(8, 4, 0);
  RawBitmapMaskData wrongMask{}, goodMask{}, emptyMask{};
  initMask(&wrongMask, &small.data, false, 0);
  initMask(&goodMask, &rightSize.data, false, 0);
  // A mask record that has been set up but has no bitmap behind it.
  initMask(&emptyMask, nullptr, false, 0);
  const Tables t(1);
  // narrow gets 8-bit tables and wide 16-bit ones, while noTables stays zeroed.
  LutJob narrow{}, wide{}, noTables{};
  t.into(&narrow, false);
  t.into(&wide, true);
  struct Row {
    const RawBitmapData* src;
    const RawBitmapMaskData* mask;
    // Kept apart from the pointer so that "no mask" and "something given that is no mask" differ:
    // a null mask is fine with false here and refused as kEngineMaskSize with true.
    bool maskGiven;
    const LutJob* job;
    // In these rows 5 admits the 8-bit bitmap and refuses the 16-bit one, 7 admits both, and 2
    // refuses the 8-bit one.
    int32_t formats;
    int32_t status;
  } rows[] = {
      {&rgba8.data, nullptr, false, &narrow, 5, kEngineOk},
      {&rgba8.data, &goodMask, true, &narrow, 5, kEngineOk},
      {&rgba16.data, nullptr, false, &wide, 7, kEngineOk},
      {nullptr, nullptr, false, &narrow, 5, kEngineBadArgument},
      {&rgba8.data, nullptr, false, nullptr, 5, kEngineBadArgument},
      {&rgba16.data, nullptr, false, &wide, 5, kEngineDepthRefused},
      {&rgba8.data, nullptr, false, &narrow, 2, kEngineDepthRefused},
      {&rgba8.data, &wrongMask, true, &narrow, 5, kEngineMaskSize},
      {&rgba8.data, nullptr, true, &narrow, 5, kEngineMaskSize},  // not a mask object
      {&rgba8.data, &emptyMask, true, &narrow, 5, kEngineMaskSize},
      {&rgba16.data, nullptr, false, &narrow, 7, kEngineTableWidth},
      {&rgba8.data, nullptr, false, &wide, 7, kEngineTableWidth},
      {&rgba8.data, nullptr, false, &wide, 5, kEngineOk},  // wideTables unread for formats 5
      {&rgba8.data, nullptr, false, &noTables, 5, kEngineBadArgument},
  };
  for (const Row& r : rows)
    EXPECT_EQ(checkLutCall(r.src, r.maskGiven, r.mask, r.job, r.formats), r.status)
        << "row " << (&r - rows);

  FilterJob job{};
  EXPECT_EQ(checkKernelCall(&rgba8.data, false, nullptr, &job, logRows, nullptr, 5), kEngineOk);
  // The mask itself is good; what is missing is a worker for the masked case, the null argument
  // after logRows.
  EXPECT_EQ(checkKernelCall(&rgba8.data, true, &goodMask, &job, logRows, nullptr, 5),
            kEngineBadArgument);
  EXPECT_EQ(checkKernelCall(&rgba16.data, false, nullptr, &job, logRows, logRows, 13),
            kEngineDepthRefused);
  EXPECT_EQ(checkKernelCall(&rgba8.data, true, &wrongMask, &job, logRows, logRows, 13),
            kEngineMaskSize);
}

// --- Masks ---

TEST(RawBitmapMasks, ValuesAcrossDepthsInversionAndBounds) {
  Image m8(3, 2, 2), m16(3, 2, 22);  // grey + alpha: two slots each
  // Slot 0 and slot 1 get different values, so reading the wrong channel cannot pass unnoticed.
  m8.setSample(1, 1, 0, 200);
  m8.setSample(1, 1, 1, 7);
  m16.setSample(1, 1, 0, 0xABCD);
  m16.setSample(1, 1, 1, 0x0102);
  struct Row {
    Image* bits;
    bool inverted;
    uint8_t channel;
    int32_t x, y;
    // The value expected at 8 bits. A 16-bit mask gives its upper byte, so 0xABCD reads as 0xAB,
    // and inversion subtracts from 255: 200 becomes 55.
    uint8_t v8;
    // The value expected at 16 bits. An 8-bit mask is multiplied by 257, which takes 255 to
    // exactly 65535 and 200 to 51400, or to 14135 when inverted. A point outside the mask reads as
    // 0, and inversion applies to that as well, giving the full value.
    uint16_t v16;
  } rows[] = {
      {&m8, false, 0, 1, 1, 200, 200 * 257},
      {&m8, true, 0, 1, 1, 55, 65535 - 200 * 257},
      {&m8, false, 1, 1, 1, 7, 7 * 257},
      {&m8, false, 9, 1, 1, 200, 200 * 257},  // past the slots: slot 0
      {&m16, false, 0, 1, 1, 0xAB, 0xABCD},
      {&m16, true, 0, 1, 1, 0xFF - 0xAB, 0xFFFF - 0xABCD},
      {&m16, false, 1, 1, 1, 0x01, 0x0102},
      {&m8, false, 0, 3, 1, 0, 0},  // outside
      {&m8, true, 0, 0, -1, 255, 65535},
  };
  for (const Row& r : rows) {
    RawBitmapMaskData m{};
    initMask(&m, &r.bits->data, r.inverted, r.channel);
    SCOPED_TRACE(::testing::Message() << "row " << (&r - rows));
    // The result of maskRow8 is only passed on to maskValue8, never read here. Even row -1 goes
    // through both calls, so they have to handle rows outside the mask.
    EXPECT_EQ(m.functions->maskValue8(&m, m.functions->maskRow8(&m, r.y), r.x), r.v8);
    EXPECT_EQ(m.functions->maskValue16(&m, m.functions->maskRow16(&m, r.y), r.x), r.v16);
    uint16_t bulk8 = 0, bulk16 = 0;
    // The bulk reader must agree with the single-value functions. It writes 16-bit elements even
    // when asked for 8-bit values.
    maskRowValues(&m, r.y, r.x, 1, false, &bulk8);
    maskRowValues(&m, r.y, r.x, 1, true, &bulk16);
    EXPECT_EQ(bulk8, r.v8);
    EXPECT_EQ(bulk16, r.v16);
  }
  // A row is handed around as a 4-byte value on every target.
  static_assert(sizeof(decltype(kMaskFunctions.maskRow8(nullptr, 0))) == 4);
}

// --- Kernels ---

struct CopyCheckJob {
  FilterJob header{};
  // Atomic because several bands may report at the same time.
  std::atomic<int> bandsSeenUncopied{0};
};

// Checks that its band arrived as a copy of the source, then writes slot 0.
int32_t writeFirstSlot(RowBand* band) {
  auto* job = reinterpret_cast<CopyCheckJob*>(band->job);
  const FilterJob& j = job->header;
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const uint8_t* s = j.srcPixels + y * j.srcRowBytes;
    uint8_t* d = j.dstPixels + y * j.dstRowBytes;
    // Compares the full row with its padding, before this row is written; afterwards the two would
    // differ by design.
    if (std::memcmp(s, d, static_cast<size_t>(j.srcRowBytes)) != 0) job->bandsSeenUncopied++;
    // One byte in each pixel, so the others show whether the copy survived.
    for (int32_t x = 0; x < j.width; ++x) d[x * j.dstPixelBytes] = 0x5A;
    addRowDone(band->job);
  }
  return 0;
}

TEST_F(RawBitmapEngine, KernelBandsAreCopiesOfTheSourceBeforeTheWorkerRuns) {
  setThreadCount(6);
  Image src(19, 41, 6, 3), dst(19, 41, 6, 3);  // BGRA, padded
  src.fillRandom(11);
  // Fills the target with a value unlike the random source, so a row the engine did not copy
  // cannot pass for a copy.
  std::memset(dst.bytes.data(), 0xEE, dst.bytes.size());
  const std::vector<uint8_t> before = src.bytes;
  CopyCheckJob job;
  fillHeader(&job.header, &src.data, &dst.data, nullptr);
  auto work = makeKernelWork(&job.header, writeFirstSlot);
  runBands(*work);
  EXPECT_EQ(job.bandsSeenUncopied, 0);
  EXPECT_EQ(src.bytes, before);
  // The source with 0x5A in the first of every 4 bytes, while the padding at the end of each row
  // stays the source's.
  std::vector<uint8_t> expected = before;
  for (int32_t y = 0; y < 41; ++y)
    for (int32_t x = 0; x < 19; ++x) expected[static_cast<size_t>(y * src.data.rowBytes + x * 4)] = 0x5A;
  EXPECT_EQ(dst.bytes, expected);
  EXPECT_EQ(job.header.rowsDone, 41);
}

// Writes every whole sample of every pixel, and nothing past the pixels.
int32_t writeWholeSamples(RowBand* band) {
  const FilterJob& j = *band->job;
  const int32_t sampleBytes = j.srcBitmap->bitsPerChannel / 8;
  // Whole division drops a part sample: 5-byte pixels with 2-byte samples give 5 / 2 * 2 = 4 bytes
  // written, and the fifth is left alone.
  const int32_t written = j.dstPixelBytes / sampleBytes * sampleBytes;
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    for (int32_t x = 0; x < j.width; ++x)
      std::memset(j.dstPixels + y * j.dstRowBytes + x * j.dstPixelBytes, 0x5A,
                  static_cast<size_t>(written));
    addRowDone(band->job);
  }
  return 0;
}

// Mode 4 workers write every pixel, so the engine may skip copying them;
// every byte a worker leaves (row padding, a part sample) must still be the source's.
TEST_F(RawBitmapEngine, KernelBytesTheWorkerLeavesAreTheSourcesInEveryMode) {
  setThreadCount(4);
  struct Case {
    // A pixelBytes of 0 keeps the size that belongs to the format.
    int32_t format, padding, pixelBytes, mode;
  } cases[] = {
      {6, 3, 0, 4},   // BGRA8, padded
      {5, 0, 0, 4},   // unpadded
      {10, 4, 0, 4},  // RGB16, padded
      {10, 2, 5, 4},  // 16-bit samples in 5-byte pixels: the last byte is not written
      {6, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format << " mode " << c.mode);
    Image src(13, 29, c.format, c.padding), dst(13, 29, c.format, c.padding);
    ASSERT_TRUE(src.data.isValid && dst.data.isValid);
    src.fillRandom(5);
    // Any 0xEE still there at the end is a byte that neither the worker nor the engine filled in.
    std::memset(dst.bytes.data(), 0xEE, dst.bytes.size());
    const std::vector<uint8_t> before = src.bytes;
    FilterJob job{};
    fillHeader(&job, &src.data, &dst.data, nullptr);
    // Changed after fillHeader has set the header and before the work is made from it, so the
    // engine sees the altered pixel size.
    if (c.pixelBytes) job.srcPixelBytes = job.dstPixelBytes = c.pixelBytes;
    auto work = makeKernelWork(&job, writeWholeSamples, c.mode);
    ASSERT_TRUE(work);
    runBands(*work);
    EXPECT_EQ(src.bytes, before);
    const int32_t sampleBytes = src.data.bitsPerChannel / 8;
    const int32_t written = job.dstPixelBytes / sampleBytes * sampleBytes;
    // Starts from the source and repeats what writeWholeSamples does, so everything not written is
    // expected to hold source bytes.
    std::vector<uint8_t> expected = before;
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < 13; ++x)
        std::memset(expected.data() + y * job.dstRowBytes + x * job.dstPixelBytes, 0x5A,
                    static_cast<size_t>(written));
    EXPECT_EQ(dst.bytes, expected);
  }
}

// --- Cancellation ---

struct CancelJob {
  FilterJob header{};
  std::atomic<int> rows{0};
};

// Asks to stop on its first row and honours it after that row.
int32_t cancelAtOnce(RowBand* band) {
  auto* job = reinterpret_cast<CancelJob*>(band->job);
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    job->rows++;
    requestCancel(band->job);
    // Counted before the check, so the row that asked to stop is still reported as done.
    addRowDone(band->job);
    if (cancelRequested(band->job)) break;
  }
  return 0;
}

TEST_F(RawBitmapEngine, ACancelledJobStartsNoFurtherBand) {
  // With a single thread the bands run one after another, which makes the result definite: the
  // first band stops after one row, and none of the others may start.
  setThreadCount(1);
  CancelJob job;
  job.header.height = 400;
  auto work = makeRunJobWork(&job.header, cancelAtOnce);
  runBands(*work);
  EXPECT_EQ(job.rows, 1);

  const Tables t(2);
  Image src(10, 50, 0), dst(10, 50, 0);
  LutJob lut{};
  t.into(&lut, false);
  fillHeader(&lut.header, &src.data, &dst.data, nullptr);
  // Cancelled before it starts, so no row of the mapping may be done.
  requestCancel(&lut.header);
  auto lutWork = makeLutWork(&lut, false);
  runBands(*lutWork);
  EXPECT_EQ(lut.header.rowsDone, 0);
}

// --- A worker writing outside its bitmap ---

#if defined(__SANITIZE_ADDRESS__)
int32_t writePastBand(RowBand* band) {
  const FilterJob& j = *band->job;
  // The widening to 64 bits keeps the product of row and stride from overflowing. For the last
  // band there is no next one: with 9 rows, endRow is 9, and the write lands just past the pixels.
  j.dstPixels[int64_t{band->endRow} * j.dstRowBytes] = 1;  // the first row of the next band
  return 0;
}

// Only the last band's write leaves the allocation; those of earlier bands land in rows that
// belong to dst and raise no alarm.
void overrunLastBand() {
  Image src(16, 9, 5), dst(16, 9, 5);
  FilterJob job{};
  fillHeader(&job, &src.data, &dst.data, nullptr);
  auto work = makeKernelWork(&job, writePastBand);
  runBands(*work);
}

TEST(RawBitmapEngineDeathTest, AWorkerWritingPastTheLastRowIsCaught) {
  // Under an emulator the re-executed test binary would start without it.
  GTEST_FLAG_SET(death_test_style, KS_EMULATOR[0] ? "fast" : "threadsafe");
  // The text is the name AddressSanitizer gives this error, which is why the test is built only
  // with it.
  EXPECT_DEATH(overrunLastBand(), "heap-buffer-overflow");
}
#endif

}  // namespace
}  // namespace ks::rawbitmap
