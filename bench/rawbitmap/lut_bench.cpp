// Table mapping of a 4096 x 4096 image into a new bitmap, at 1 thread and at
// all of the machine's threads, beside cv::LUT and vips_maplut in the same
// run. Items are pixels: items_per_second is pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bitmap.h"
#include "engine.h"

#if KS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif
#if KS_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace ks::rawbitmap;

constexpr int32_t kSide = 4096;

int32_t allThreads() {
  setThreadCount(0);
  return threadCount();
}

template <class T>
std::vector<T> randomSamples(size_t n, uint32_t seed) {
  std::vector<T> v(n);
  std::mt19937 rng(seed);
  for (T& x : v) x = static_cast<T>(rng());
  return v;
}

// The engine's new-bitmap form without the host object around it: a new
// destination per call, made and released as the plugin does (reusing the
// buffer the previous result left), or zero-filled fresh memory every time.
void engineLut(benchmark::State& state, int32_t format, bool wide, bool fresh = false) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const int bytesPerPixel = wide ? 8 : 4;
  std::vector<uint8_t> pixels = randomSamples<uint8_t>(size_t{kSide} * kSide * bytesPerPixel, 1);
  RawBitmapData src{};
  initBitmap(&src, kSide, kSide, kSide * bytesPerPixel, format, pixels.data(),
             static_cast<int64_t>(pixels.size()));
  auto t8 = randomSamples<uint8_t>(256, 2);
  auto t16 = randomSamples<uint16_t>(65536, 3);
  LutJob job{};
  job.redTable = job.greenTable = job.blueTable =
      wide ? static_cast<const void*>(t16.data()) : t8.data();
  job.wideTables = wide;
  setThreadCount(threads);
  for (auto _ : state) {
    RawBitmapData dst{};
    if (fresh)
      initBitmap(&dst, kSide, kSide, src.rowBytes, format);
    else
      initBitmapForOverwrite(&dst, kSide, kSide, src.rowBytes, format);
    fillHeader(&job.header, &src, &dst, nullptr);
    auto work = makeLutWork(&job, wide);
    runBands(*work);
    benchmark::DoNotOptimize(dst.pixels);
    releasePixels(&dst);
    if (fresh) trimPixelCache();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  setThreadCount(0);
  trimPixelCache();
}

void BM_EngineLut8Rgba(benchmark::State& state) { engineLut(state, 5, false); }
void BM_EngineLut16Rgba(benchmark::State& state) { engineLut(state, 11, true); }
void BM_EngineLut8RgbaFreshMemory(benchmark::State& state) { engineLut(state, 5, false, true); }

#if KS_BENCH_OPENCV
// cv::LUT with one 4-channel table: red, green, blue mapped, alpha identity;
// its destination is reused from call to call, as OpenCV code usually does.
void BM_OpenCvLut8Rgba(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  std::vector<uint8_t> pixels = randomSamples<uint8_t>(size_t{kSide} * kSide * 4, 1);
  cv::Mat src(kSide, kSide, CV_8UC4, pixels.data());
  cv::Mat lut(1, 256, CV_8UC4);
  auto t8 = randomSamples<uint8_t>(256, 2);
  for (int i = 0; i < 256; ++i) lut.at<cv::Vec4b>(0, i) = cv::Vec4b(t8[i], t8[i], t8[i], i);
  cv::Mat dst;
  for (auto _ : state) {
    cv::LUT(src, lut, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}
#endif

#if KS_BENCH_VIPS
// vips_maplut written to a new memory buffer, the operation cache off.
template <class T>
void vipsMaplut(benchmark::State& state, VipsBandFormat format, int entries) {
  static const bool started = [] {
    if (VIPS_INIT("rawbitmap_bench")) return false;
    vips_cache_set_max(0);
    return true;
  }();
  if (!started) return state.SkipWithError("vips did not start");
  vips_concurrency_set(static_cast<int>(state.range(0)));
  std::vector<T> pixels = randomSamples<T>(size_t{kSide} * kSide * 4, 1);
  std::vector<T> table(static_cast<size_t>(entries) * 4);
  auto values = randomSamples<T>(static_cast<size_t>(entries), 2);
  for (int i = 0; i < entries; ++i) {
    for (int b = 0; b < 3; ++b) table[static_cast<size_t>(i) * 4 + b] = values[i];
    table[static_cast<size_t>(i) * 4 + 3] = static_cast<T>(i);
  }
  VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size() * sizeof(T), kSide,
                                             kSide, 4, format);
  VipsImage* lut = vips_image_new_from_memory(table.data(), table.size() * sizeof(T), entries, 1,
                                              4, format);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_maplut(in, &out, lut, nullptr)) return state.SkipWithError("vips_maplut failed");
    size_t size = 0;
    void* bytes = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(bytes);
    g_free(bytes);
    g_object_unref(out);
  }
  g_object_unref(lut);
  g_object_unref(in);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_VipsMaplut8Rgba(benchmark::State& state) {
  vipsMaplut<uint8_t>(state, VIPS_FORMAT_UCHAR, 256);
}
void BM_VipsMaplut16Rgba(benchmark::State& state) {
  vipsMaplut<uint16_t>(state, VIPS_FORMAT_USHORT, 65536);
}
#endif

void threadArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(allThreads())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EngineLut8Rgba)->Apply(threadArgs);
BENCHMARK(BM_EngineLut8RgbaFreshMemory)->Apply(threadArgs);
#if KS_BENCH_OPENCV
BENCHMARK(BM_OpenCvLut8Rgba)->Apply(threadArgs);
#endif
BENCHMARK(BM_EngineLut16Rgba)->Apply(threadArgs);
#if KS_BENCH_VIPS
BENCHMARK(BM_VipsMaplut8Rgba)->Apply(threadArgs);
BENCHMARK(BM_VipsMaplut16Rgba)->Apply(threadArgs);
#endif

}  // namespace

BENCHMARK_MAIN();
