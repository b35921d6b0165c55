// The kernel effects' row workers on 4096 x 4096 RGBA images on the calling
// thread, beside OpenCV's 3 x 3 median, erode and dilate (on one thread and
// on its own pool). The threaded figures of the effects are their applies
// through the engine's pool (kernel_effects_apply_bench.cpp), which is what
// users call. Items are pixels: items_per_second is pixels per second.
//   bench_kernel_effects --benchmark_filter=Rank
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "rank_order_job.h"
#include "replace_color_job.h"
#include "selective_color_job.h"

#if KS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace ks::effects;

// Runs the row workers of the rank order, replace colour and selective colour effects directly,
// with no host or engine in between. Each of these benchmarks prepares a job once from its
// settings and the source, then repeats runJob, which stands in for the engine by filling the
// job's header and passing all rows to the worker. Images are made once per bit depth and shared,
// so a destination holds whatever the last benchmark wrote. The OpenCV operations use the same
// buffers.
constexpr int kSide = 4096;

// The vector owns the pixels and data points into it, so a copied Image would still refer to the
// original's buffer.
struct Image {
  std::vector<uint8_t> bytes;
  RawBitmapData data{};
  Image(int bits, uint32_t seed) {
    const int bpp = bits == 8 ? 4 : 8;
    bytes.resize(static_cast<size_t>(kSide) * kSide * bpp);
    std::mt19937 rng(seed);
    // Bytes cover the full 0..255, so 16-bit samples cover 0..65535. The seed sets the noise, and
    // a given seed repeats it on every run.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    data.width = data.height = kSide;
    data.pixels = bytes.data();
    data.rowBytes = kSide * bpp;
    data.channelCount = 4;
    data.bytesPerPixel = bpp;
    data.redOffset = 0;
    data.greenOffset = static_cast<uint8_t>(bpp / 4);
    data.blueOffset = static_cast<uint8_t>(bpp / 2);
    data.alphaOffset = static_cast<uint8_t>(3 * bpp / 4);
    data.isValid = 1;
    data.imageFormat = bits == 8 ? 5 : 11;  // RGBA8, RGBA16
    data.hasAlpha = 1;
    data.bitsPerChannel = static_cast<uint8_t>(bits);
  }
};

Image& source(int bits) {
  // The first call builds both depths, whichever is asked for: 64 MiB for 8-bit and 128 MiB for
  // 16-bit.
  static Image s8(8, 1), s16(16, 2);
  return bits == 8 ? s8 : s16;
}
Image& destination(int bits) {
  // Filling the destinations with noise also touches every page, so the first timed pass does not
  // pay for the system finding memory.
  static Image d8(8, 3), d16(16, 4);
  return bits == 8 ? d8 : d16;
}

// The header as the engine fills it, then the rows as one band.
void runJob(FilterJob* job, RowWorker worker, const Image& src, Image& dst) {
  job->width = src.data.width;
  job->height = src.data.height;
  job->rowsDone = 0;
  job->srcPixels = src.data.pixels;
  job->dstPixels = dst.data.pixels;
  job->srcRowBytes = src.data.rowBytes;
  job->dstRowBytes = dst.data.rowBytes;
  // One pixel size serves both sides, so src and dst must have the same bit depth.
  job->srcPixelBytes = job->dstPixelBytes = src.data.bytesPerPixel;
  job->srcBitmap = &src.data;
  job->dstBitmap = &dst.data;
  // The band runs from row 0 to the image height, so a single call on this thread handles the
  // whole image. The worker gets the job through the band.
  RowBand band{0, src.data.height, 0, job};
  worker(&band);
}

void countPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

// state.range(0): RankOrderType; range(1): bits.
void BM_RankOrder(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(1));
  Image& src = source(bits);
  Image& dst = destination(bits);
  RankOrderJob job{};
  prepareRankOrder(static_cast<int32_t>(state.range(0)), src.data, &job);
  // The worker has to match the sample size the images were made with; both follow from bits.
  const RowWorker worker = bits == 8 ? &rankRows8 : &rankRows16;
  for (auto _ : state) runJob(&job.header, worker, src, dst);
  countPixels(state);
}
BENCHMARK(BM_RankOrder)
    ->ArgNames({"type", "bits"})
    ->ArgsProduct({{kRankMin, kRankMax, kRankMedian}, {8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReplaceColor(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  Image& src = source(bits);
  Image& dst = destination(bits);
  ReplaceColorData d{};
  d.tolerance = 30;
  d.valueIsPercent = 1;
  d.shading = 1;
  // The 16-bit components are the 8-bit ones times 257, so both depths describe the same colour:
  // 128 gives 32896, and 200 in the fill colour gives 51400.
  d.sourceColor = {128, 128, 128, 255, 32896, 32896, 32896, 65535};
  d.fillColor = {200, 30, 60, 255, 51400, 7710, 15420, 65535};
  d.colorDifferenceMethod = 1;
  ReplaceColorJob job{};
  prepareReplaceColor(d, src.data, &job);
  const RowWorker worker = bits == 8 ? &replaceRows8 : &replaceRows16;
  for (auto _ : state) runJob(&job.header, worker, src, dst);
  countPixels(state);
}
BENCHMARK(BM_ReplaceColor)
    ->ArgNames({"bits"})
    ->ArgsProduct({{8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): bits; range(1): 0 grey, 1 sepia.
void BM_SelectiveColor(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  Image& src = source(bits);
  Image& dst = destination(bits);
  SelectiveColorData d{};
  d.backgroundHandling = static_cast<int32_t>(state.range(1));
  d.sepiaValue = 1.0f;
  SelectiveColorJob job{};
  // All entries are null, so the preparation receives no colour; the fields for one are filled in
  // after it returns.
  const RGBColorData* const noColors[kMaxSelectiveColors] = {};
  prepareSelectiveColor(d, noColors, src.data, &job, true);
  // One colour, set as the preparation would from an RGBColor.
  job.colorCount = 1;
  // 60 * 257 is 15420, the same grey at 16 bits.
  job.colorRed[0] = bits == 8 ? 60 : 15420;
  job.colorGreen[0] = bits == 8 ? 60 : 15420;
  job.colorBlue[0] = bits == 8 ? 60 : 15420;
  // Both thresholds are three tenths of full scale with the fraction dropped: 76.5 of 255 and
  // 19660.5 of 65535.
  job.thresholds[0] = bits == 8 ? 76 : 19660;
  const RowWorker worker = bits == 8 ? &selectiveRows8 : &selectiveRows16;
  for (auto _ : state) runJob(&job.header, worker, src, dst);
  countPixels(state);
}
BENCHMARK(BM_SelectiveColor)
    ->ArgNames({"bits", "sepia"})
    ->ArgsProduct({{8, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if KS_BENCH_OPENCV
// hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps that from
// reaching OpenCV as a thread count.
int allThreads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// range(0): 0 median, 1 erode, 2 dilate; range(1): bits; range(2): threads.
void BM_OpenCV(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(1));
  const int threads = state.range(2) ? static_cast<int>(state.range(2)) : allThreads();
  cv::setNumThreads(threads);
  Image& src = source(bits);
  Image& dst = destination(bits);
  const int type = bits == 8 ? CV_8UC4 : CV_16UC4;
  // Both Mats wrap the shared buffers without copying. As out already has the result's size and
  // type, OpenCV writes into it rather than allocating.
  cv::Mat in(kSide, kSide, type, src.data.pixels, static_cast<size_t>(src.data.rowBytes));
  cv::Mat out(kSide, kSide, type, dst.data.pixels, static_cast<size_t>(dst.data.rowBytes));
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: cv::medianBlur(in, out, 3); break;
      case 1: cv::erode(in, out, kernel); break;
      default: cv::dilate(in, out, kernel); break;
    }
  }
  countPixels(state);
  // A negative count restores OpenCV's default, so this setting does not carry over to whatever
  // runs next in the process.
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCV)
    ->ArgNames({"op", "bits", "threads"})
    ->ArgsProduct({{0, 1, 2}, {8, 16}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
