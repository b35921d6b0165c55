// Rows more than 2 GiB past the first: every row worker forms row addresses
// in the pointer's width (a 32-bit y * rowBytes would overflow there). The
// pixels lie in sparse mappings, so only the pages touched cost memory.
#include <cstring>
#include <functional>
#include <string>

#include "kernel_images.h"
#include "ks/test/os.h"
#include "rank_order_job.h"
#include "replace_color_job.h"
#include "selective_color_job.h"

namespace ks::effects {
namespace {

using testing::Image;
using testing::layoutNamed;
using testing::TestMask;

// Rows 1.5 GiB apart: the third row starts 3 GiB after the first.
constexpr int32_t kFarRowBytes = 0x60000000;

// `like`'s pixels with rows kFarRowBytes apart.
struct FarImage {
  RawBitmapData data;
  // Length of the whole mapping, kept because releasing it needs the same size again.
  size_t bytes = 0;

  // Copies the header of `like`, then replaces its pixels and stride. If reserving or using memory
  // fails, pixels stays null and the caller has to check it before use.
  explicit FarImage(const Image& like) : data(like.data) {
    const size_t rowLength = static_cast<size_t>(like.data.width) * like.layout.bytesPerPixel;
    // The last row needs no full stride. Three rows of 5 RGBA8 pixels take 2 * 1610612736 + 20
    // bytes.
    bytes = static_cast<size_t>(kFarRowBytes) * (like.data.height - 1) + rowLength;
    // Only the rows' own pages are used.
    auto* p = static_cast<uint8_t*>(ks::test::os::reserveSparse(bytes));
    for (int32_t y = 0; p && y < like.data.height; ++y)
      if (!ks::test::os::useSparse(p + static_cast<size_t>(y) * kFarRowBytes, rowLength)) {
        // One failed row gives up the whole mapping. The null pointer then also ends the loop.
        ks::test::os::releaseSparse(p, bytes);
        p = nullptr;
      }
    data.pixels = p;
    data.rowBytes = kFarRowBytes;
    if (!data.pixels) return;
    for (int32_t y = 0; y < like.data.height; ++y)
      std::memcpy(row(y), like.at(0, y), rowLength);
  }
  ~FarImage() {
    if (data.pixels) ks::test::os::releaseSparse(data.pixels, bytes);
  }
  // A copy would release the same mapping a second time.
  FarImage(const FarImage&) = delete;
  FarImage& operator=(const FarImage&) = delete;

  // The widening comes before the multiplication. Row 2 starts at 3221225472, which a signed
  // 32-bit product cannot hold.
  uint8_t* row(int32_t y) { return data.pixels + static_cast<size_t>(y) * kFarRowBytes; }
};

struct WorkerCase {
  const char* name;
  int32_t (*worker)(RowBand*);
  const char* dstLayout;  // the mask workers write one grey byte per pixel
  bool masked;
  // Fills the job for the given source and hands back its header, which stays valid until the same
  // kind of job is prepared again.
  std::function<void(const RawBitmapData& src, FilterJob** job)> prepare;
};

// The jobs live outside the prepare functions because the workers use the returned header after
// those have returned.
RankOrderJob rankJob;
ReplaceColorJob replaceJob;
SelectiveColorJob selectiveJob;

void prepareRank(const RawBitmapData& src, FilterJob** job) {
  rankJob = {};
  EXPECT_EQ(prepareRankOrder(kRankMedian, src, &rankJob), Refusal::none);
  *job = &rankJob.header;
}

void prepareReplace(const RawBitmapData& src, FilterJob** job) {
  ReplaceColorData d{};
  d.tolerance = 50.0;
  d.valueIsPercent = 1;
  d.shading = 1;
  // The 16-bit fields are the 8-bit ones times 257, so both depths describe the same colour.
  d.sourceColor = {100, 100, 100, 255, 25700, 25700, 25700, 65535};
  d.fillColor = {10, 200, 30, 255, 2570, 51400, 7710, 65535};
  replaceJob = {};
  EXPECT_EQ(prepareReplaceColor(d, src, &replaceJob), Refusal::none);
  *job = &replaceJob.header;
}

void prepareSelective(const RawBitmapData& src, FilterJob** job) {
  SelectiveColorData d{};
  d.colorCount = 1;
  d.tolerances[0] = 0.4f;
  d.sepiaValue = 1.0f;
  // The colour and the pointer array end with this function, so the job has to carry the values it
  // needs.
  const RGBColorData colour{120, 120, 120, 255, 30840, 30840, 30840, 65535};
  const RGBColorData* colours[kMaxSelectiveColors] = {&colour};
  selectiveJob = {};
  prepareSelectiveColor(d, colours, src, &selectiveJob, true);
  *job = &selectiveJob.header;
}

TEST(FarRows, EveryWorkerReachesRowsPast2GiB) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot hold rows 2 GiB apart";
  const WorkerCase cases[] = {
      {"rank", &rankRows8, "RGBA8", false, &prepareRank},
      {"rank masked", &rankRowsMasked8, "RGBA8", true, &prepareRank},
      {"replace", &replaceRows8, "RGBA8", false, &prepareReplace},
      {"replace masked", &replaceRowsMasked8, "RGBA8", true, &prepareReplace},
      {"selective", &selectiveRows8, "RGBA8", false, &prepareSelective},
      {"selective masked", &selectiveRowsMasked8, "RGBA8", true, &prepareSelective},
      {"selective mask", &selectiveMaskRows8, "GREY8", false, &prepareSelective},
      {"selective mask masked", &selectiveMaskRowsMasked8, "GREY8", true, &prepareSelective},
  };
  for (const WorkerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(layoutNamed("RGBA8"), 5, 3);
    src.fillCoarse(3);
    Image near(layoutNamed(c.dstLayout), 5, 3);
    near.fill(9);
    FarImage farSrc(src);
    // Must be copied before the first run. Bytes a worker leaves alone then agree in both
    // destinations, and a difference can only come from what was written.
    FarImage farDst(near);  // the same bytes before the workers run
    TestMask mask(5, 3, 4);
    FilterJob* job = nullptr;
    c.prepare(src.data, &job);
    testing::runBands(job, c.worker, src, near, c.masked ? &mask : nullptr, 1);

    ASSERT_TRUE(farSrc.data.pixels && farDst.data.pixels) << "no room for the mappings";
    // Prepared afresh from the far header, whose stride differs from the near one's.
    c.prepare(farSrc.data, &job);
    testing::runBands(job, c.worker, farSrc.data, farDst.data, c.masked ? &mask.data : nullptr, 3);
    // Compared row by row because the strides differ. Row 2 is the one that lies beyond 2 GiB.
    for (int32_t y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(farDst.row(y), near.at(0, y), 5 * near.layout.bytesPerPixel), 0)
          << "row " << y;
  }
}

}  // namespace
}  // namespace ks::effects
