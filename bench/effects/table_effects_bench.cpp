// The scans and table builds of the table effects, on the calling thread as
// the effects run them, beside OpenCV's and libvips's whole operations.
//   bench_table_effects --benchmark_filter=Stretch
// Items are pixels: items_per_second is pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "table_builders.h"

#if KS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if KS_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace ks::effects;

// Times the scans and table builders of the table effects on one large noise image, next to a bare
// read of memory, a plain mapping loop and whole OpenCV and libvips operations on the same 8-bit
// pixels. The noise sources are built once, on first use, and are only read afterwards. Each
// benchmark sets up its buffers before its timed loop, so allocation stays out of the figures.
// Most report pixels per second; the two builds that read no image report time alone. The main
// function has to start libvips before the registered benchmarks run.
constexpr int kSide = 4096;

// A 4096 x 4096 RGBA image of 8-bit (or 16-bit) samples, random noise.
struct Source {
  // Owns the samples that data.pixels points into. Moving a Source keeps that pointer good,
  // because a moved vector hands over its buffer; a copy would still point into the original.
  std::vector<uint8_t> bytes;
  RawBitmapData data{};
  Source(int side, int bits) {
    const int bpp = bits == 8 ? 4 : 8;
    bytes.resize(static_cast<size_t>(side) * side * bpp);
    std::mt19937 rng(42);
    // Every byte lies in 40..189 and the fixed seed repeats the same image each run. In the 16-bit
    // image both bytes of a sample are in that range, so samples run from 10280 (40 * 257) to
    // 48573 (189 * 257).
    for (auto& b : bytes) b = static_cast<uint8_t>(40 + rng() % 150);
    data.width = data.height = side;
    data.pixels = bytes.data();
    data.rowBytes = side * bpp;
    data.channelCount = 4;
    data.bytesPerPixel = bpp;
    data.redOffset = 0;
    // Offsets count bytes, not samples: with bpp 4 the channels start at 0, 1, 2, 3, and with bpp
    // 8 at 0, 2, 4, 6.
    data.greenOffset = static_cast<uint8_t>(bpp / 4);
    data.blueOffset = static_cast<uint8_t>(bpp / 2);
    data.alphaOffset = static_cast<uint8_t>(3 * bpp / 4);
    data.bitsPerChannel = static_cast<uint8_t>(bits);
  }
};

const Source& source8() {
  static Source s(kSide, 8);
  return s;
}
const Source& source16() {
  static Source s(kSide, 16);
  return s;
}

void pixels(benchmark::State& state, int64_t perIteration) {
  state.SetItemsProcessed(state.iterations() * perIteration);
}

// --- Ours: what Apply does before it calls the engine ---

void BM_StretchBuild8(benchmark::State& state) {
  const RawBitmapData& d = source8().data;
  // Three tables back to back, one per colour channel: channel c starts at entry 256 * c. Alpha
  // gets no table.
  std::vector<uint8_t> t(3 * 256);
  for (auto _ : state) {
    // The scan is inside the loop because its result feeds the builds: the lowest and highest
    // value of a channel fix that channel's table.
    const tables::ChannelRanges r = tables::scanRanges8(d);
    for (int c = 0; c < 3; ++c) tables::stretchTable8(r.lo[c], r.hi[c], t.data() + 256 * c);
    // Keeps the compiler from dropping table writes that nothing else reads.
    benchmark::DoNotOptimize(t.data());
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_StretchBuild8)->Unit(benchmark::kMillisecond);

void BM_StretchBuild16(benchmark::State& state) {
  const RawBitmapData& d = source16().data;
  // 196608 entries of two bytes, 384 KiB, against 768 bytes for the 8-bit tables.
  std::vector<uint16_t> t(3 * 65536);
  for (auto _ : state) {
    const tables::ChannelRanges r = tables::scanRanges16(d);
    for (int c = 0; c < 3; ++c) tables::stretchTable16(r.lo[c], r.hi[c], t.data() + 65536 * c);
    benchmark::DoNotOptimize(t.data());
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_StretchBuild16)->Unit(benchmark::kMillisecond);

// range(0): 0 noise, 1 one value everywhere (every increment on the same
// counter as the one before it).
void BM_EqualizeBuild8(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the image is filled only once, outside the timed loop.
  static Source flat = [] {
    Source s(kSide, 8);
    std::fill(s.bytes.begin(), s.bytes.end(), uint8_t{77});
    return s;
  }();
  const RawBitmapData& d = state.range(0) ? flat.data : source8().data;
  tables::Histograms h;
  uint8_t t[3][256];
  for (auto _ : state) {
    tables::scanHistograms(d, &h);
    for (int c = 0; c < 3; ++c) tables::equalizeTable(h.bins[c], tables::pixelCount(d), t[c]);
    benchmark::DoNotOptimize(t);
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_EqualizeBuild8)->ArgName("flat")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One read of the 8-bit source and nothing else: the memory speed the scans
// above are measured against.
void BM_ReadSource8(benchmark::State& state) {
  const std::vector<uint8_t>& b = source8().bytes;
  // A GCC and Clang vector type: two 64-bit lanes, loaded and combined as one 16-byte value.
  typedef uint64_t V __attribute__((vector_size(16)));
  for (auto _ : state) {
    // Four separate accumulators, so that a step's four ORs do not wait for one another. ORing
    // every loaded word in makes the result depend on all the bytes, so the reads must happen.
    V acc[4] = {};
    // Steps of 64 bytes, with any shorter tail left out. The source is 67108864 bytes, a multiple
    // of 64, so here nothing is skipped.
    for (size_t i = 0; i + 64 <= b.size(); i += 64) {
      for (int k = 0; k < 4; ++k) {
        V w;
        std::memcpy(&w, b.data() + i + 16 * k, 16);
        acc[k] |= w;
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_ReadSource8)->Unit(benchmark::kMillisecond);

// Table builds from the settings alone; compare with the 16-bit mapping below.
void BM_ExposureTable16(benchmark::State& state) {
  std::vector<uint16_t> t(65536);
  for (auto _ : state) {
    tables::exposureTable16(1.5f, t.data());
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_ExposureTable16)->Unit(benchmark::kMicrosecond);

void BM_GainTable16(benchmark::State& state) {
  std::vector<uint16_t> t(65536);
  for (auto _ : state) {
    tables::gainTable16(0.3f, 0.6f, t.data());
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_GainTable16)->Unit(benchmark::kMicrosecond);

// A plain single-thread mapping of the 16-bit RGBA source through one wide
// table: the lower bound of what the engine spends per band.
void BM_Map16Plain(benchmark::State& state) {
  const RawBitmapData& d = source16().data;
  std::vector<uint16_t> t(65536);
  // Built once before the loop, so only the mapping is timed.
  tables::gainTable16(0.5f, 0.5f, t.data());
  std::vector<uint8_t> out(source16().bytes.size());
  for (auto _ : state) {
    for (int y = 0; y < d.height; ++y) {
      const uint8_t* s = d.pixels + static_cast<size_t>(y) * d.rowBytes;
      uint8_t* o = out.data() + static_cast<size_t>(y) * d.rowBytes;
      for (int x = 0; x < d.width; ++x, s += 8, o += 8) {
        uint16_t px[4];
        // Copying through px reads four 16-bit samples from a byte buffer without breaking
        // aliasing rules. The fourth, alpha, goes back out unmapped.
        std::memcpy(px, s, 8);
        px[0] = t[px[0]];
        px[1] = t[px[1]];
        px[2] = t[px[2]];
        std::memcpy(o, px, 8);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_Map16Plain)->Unit(benchmark::kMillisecond);

#if KS_BENCH_OPENCV
// Per-channel, as the effects work: split, process red, green and blue, merge.
cv::Mat openCvSource() {
  const Source& s = source8();
  // The inner Mat only borrows the source's bytes; clone gives the benchmark its own copy, so the
  // shared source is never written.
  return cv::Mat(kSide, kSide, CV_8UC4, const_cast<uint8_t*>(s.bytes.data())).clone();
}

void BM_OpenCvNormalize(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat src = openCvSource(), dst;
  std::vector<cv::Mat> planes;
  for (auto _ : state) {
    // Splitting again in every iteration restores the planes from src. Without it the in-place
    // step below would work on its own earlier output.
    cv::split(src, planes);
    for (int c = 0; c < 3; ++c) cv::normalize(planes[c], planes[c], 0, 255, cv::NORM_MINMAX);
    cv::merge(planes, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  pixels(state, int64_t{kSide} * kSide);
}
// Wall time is what counts here, since work on OpenCV's other threads would be missing from the
// calling thread's CPU time.
BENCHMARK(BM_OpenCvNormalize)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvEqualizeHist(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat src = openCvSource(), dst;
  std::vector<cv::Mat> planes;
  for (auto _ : state) {
    cv::split(src, planes);
    for (int c = 0; c < 3; ++c) cv::equalizeHist(planes[c], planes[c]);
    cv::merge(planes, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  pixels(state, int64_t{kSide} * kSide);
}
BENCHMARK(BM_OpenCvEqualizeHist)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#if KS_BENCH_VIPS
void vipsOp(benchmark::State& state, bool equalize) {
  vips_concurrency_set(static_cast<int>(state.range(0)));
  const Source& s = source8();
  // libvips borrows this memory without copying it, so the pixels must outlive the image; the
  // static source does.
  VipsImage* in =
      vips_image_new_from_memory(s.bytes.data(), s.bytes.size(), kSide, kSide, 4, VIPS_FORMAT_UCHAR);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (equalize) {
      vips_hist_equal(in, &out, nullptr);
    } else {
      // Per-band minimum and maximum, then a linear map onto 0..255.
      VipsImage* stats = nullptr;
      vips_stats(in, &stats, nullptr);
      double a[4], b[4];
      for (int c = 0; c < 4; ++c) {
        // Row 0 of the statistics covers all bands together, so band c is in row c + 1. Column 0
        // holds the minimum and column 1 the maximum.
        const double lo = *VIPS_MATRIX(stats, 0, c + 1);
        const double hi = *VIPS_MATRIX(stats, 1, c + 1);
        // For lo 40 and hi 189 the factor is 255 / 149, about 1.711, and the offset about -68.5,
        // so 40 maps to 0 and 189 to 255. A band with one value takes factor 1, which avoids
        // dividing by zero.
        a[c] = hi > lo ? 255.0 / (hi - lo) : 1.0;
        b[c] = -lo * a[c];
      }
      VipsImage* lin = nullptr;
      vips_linear(in, &lin, a, b, 4, "uchar", TRUE, nullptr);
      g_object_unref(stats);
      out = lin;
    }
    void* mem = nullptr;
    size_t len = 0;
    // libvips computes pixels on demand, so the mapping runs only when the result is written out.
    // Without this line the loop would mostly time building the pipeline.
    if (out) mem = vips_image_write_to_memory(out, &len);
    g_free(mem);
    if (out) g_object_unref(out);
  }
  g_object_unref(in);
  pixels(state, int64_t{kSide} * kSide);
}
void BM_VipsHistEqual(benchmark::State& state) { vipsOp(state, true); }
void BM_VipsStretch(benchmark::State& state) { vipsOp(state, false); }
BENCHMARK(BM_VipsHistEqual)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsStretch)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
#if KS_BENCH_VIPS
  // Must succeed before any other libvips call; a nonzero result ends the program with status 1.
  if (VIPS_INIT(argv[0])) return 1;
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
