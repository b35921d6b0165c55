// Engine throughput: adding a file at levels 0, 1, 6; extracting to a file
// and to memory; opening and listing archives of many entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ks/zip/engine.h"

namespace fs = std::filesystem;
using namespace ks::zip;

namespace {

// Measures how fast the zip engine adds, extracts and lists entries, using real files in one
// scratch folder. Inputs are created the first time a benchmark asks for them and found again by
// name, so preparing them stays outside the timed loops. Writing goes through begin, add, finalize
// and end on a handle; reading opens a handle, uses entries by index and ends the reader. The add
// and list loops include opening and closing the archive, while the extract loops reuse one open
// reader.
std::u16string u16(const fs::path& p) {
  std::string s = p.string();  // ASCII temp paths only
  return std::u16string(s.begin(), s.end());
}

// Half text-like runs, half noise: roughly what a mixed file compresses like.
std::vector<uint8_t> mixed(size_t size) {
  std::vector<uint8_t> out(size);
  // Must not be zero: the shifts and XORs below would then yield zero for ever. The fixed start
  // makes the data the same on each run.
  uint32_t x = 2463534242u;
  static const char words[] = "archive entry deflate stream header offset central directory ";
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Bit 14 of the index switches kind every 16384 bytes: 0..16383 is text, 16384..32767 noise.
    // In the text, x & 3 shifts the position by up to three letters, so the phrase does not repeat
    // exactly, and the - 1 leaves out the terminating null.
    out[i] = ((i >> 14) & 1) ? static_cast<uint8_t>(x) : static_cast<uint8_t>(words[(i + (x & 3)) % (sizeof words - 1)]);
  }
  return out;
}

// A uniquely named folder, deleted with everything in it when the object is destroyed.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string t = (fs::temp_directory_path() / "ks-engine-bench-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    dir = mkdtemp(t.data());
  }
  ~Scratch() { fs::remove_all(dir); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

fs::path sourceOf(size_t size) {
  fs::path p = scratch().dir / ("src-" + std::to_string(size));
  if (!fs::exists(p)) {
    auto data = mixed(size);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return p;
}

fs::path archiveOf(size_t size, int level) {
  // Size and level are both in the name, so each combination has its own cached archive.
  fs::path zip = scratch().dir / ("a-" + std::to_string(size) + "-" + std::to_string(level) + ".zip");
  if (!fs::exists(zip)) {
    ArchiveHandle h;
    BeginArchiveFile(h, u16(zip), false);
    AddFileFromPath(h, "e", 1, u16(sourceOf(size)), nullptr, 0, level);
    FinalizeArchive(h);
    EndArchive(h);
  }
  return zip;
}

void BM_AddFile(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  auto level = static_cast<int32_t>(state.range(1));
  fs::path src = sourceOf(size), zip = scratch().dir / "add.zip";
  for (auto _ : state) {
    ArchiveHandle h;
    // Every iteration writes the same path anew, so the figure covers creating and finishing the
    // archive as well as compressing.
    BeginArchiveFile(h, u16(zip), false);
    if (!AddFileFromPath(h, "e", 1, u16(src), nullptr, 0, level)) state.SkipWithError("add failed");
    FinalizeArchive(h);
    EndArchive(h);
  }
  // Counts uncompressed bytes, which keeps the levels comparable whatever size they produce.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_AddFile)->ArgsProduct({{1 << 16, 1 << 20, 1 << 24, 1 << 27}, {0, 1, 6}})->Unit(benchmark::kMillisecond);

void BM_ExtractToFile(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  fs::path zip = archiveOf(size, static_cast<int>(state.range(1))), out = scratch().dir / "out";
  ArchiveHandle h;
  ReaderOpenFile(h, u16(zip));
  for (auto _ : state)
    if (!ExtractToFile(h, 0, u16(out))) state.SkipWithError("extract failed");
  ReaderEnd(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ExtractToFile)->ArgsProduct({{1 << 16, 1 << 20, 1 << 24, 1 << 27}, {0, 6}})->Unit(benchmark::kMillisecond);

void BM_ExtractToMemory(benchmark::State& state) {
  auto size = static_cast<size_t>(state.range(0));
  fs::path zip = archiveOf(size, static_cast<int>(state.range(1)));
  // Exactly the entry's uncompressed size, and zero-filled here, so its pages are in place before
  // timing starts.
  std::vector<uint8_t> buffer(size);
  ArchiveHandle h;
  ReaderOpenFile(h, u16(zip));
  for (auto _ : state)
    if (!ExtractToMemory(h, 0, buffer.data(), buffer.size())) state.SkipWithError("extract failed");
  ReaderEnd(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ExtractToMemory)->ArgsProduct({{1 << 16, 1 << 20, 1 << 24, 1 << 27}, {0, 6}})->Unit(benchmark::kMillisecond);

void BM_OpenAndList(benchmark::State& state) {
  auto count = static_cast<uint32_t>(state.range(0));
  fs::path zip = scratch().dir / ("many-" + std::to_string(count) + ".zip");
  if (!fs::exists(zip)) {
    ArchiveHandle h;
    BeginArchiveFile(h, u16(zip), true);
    for (uint32_t i = 0; i < count; ++i) {
      std::string name = "folder/sub/entry-" + std::to_string(i) + ".txt";
      // Entries carry no data, so the time goes to names and records rather than decompression.
      AddEmptyEntry(h, name.data(), name.size(), nullptr, 0);
    }
    FinalizeArchive(h);
    EndArchive(h);
  }
  for (auto _ : state) {
    ArchiveHandle h;
    if (!ReaderOpenFile(h, u16(zip))) state.SkipWithError("open failed");
    uint64_t total = 0;
    EntryRecord r;
    for (uint32_t i = 0; i < EntryCount(h); ++i) {
      DescribeEntry(h, i, r);
      // Summing sizes and name lengths gives both lookups a use, so neither can be optimised away.
      total += r.uncompressedSize + EntryName(h, i).size();
    }
    benchmark::DoNotOptimize(total);
    ReaderEnd(h);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_OpenAndList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
