// AddItem of a many-file tree and ExtractAll of its archive through the
// stand-in host, against the engine doing the same work without the host and
// against Info-ZIP zip/unzip on the same tree in the same run.
//
//   zip_plugin_bench [--files=N | --tree=DIR] [benchmark flags]
//
// --files=N makes a tree of N small text files (20000 by default); --tree=DIR
// takes an existing tree instead, such as the one bench/engine/peers.sh makes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ks/standin/host.h"
#include "ks/zip/engine.h"

namespace {

namespace fs = std::filesystem;
using ks::standin::Host;
using ks::standin::Ref;

int gFiles = 20000;
fs::path gRoot;
fs::path gTree;  // the source tree; its last component names the archive's top folder

fs::path tree() { return gTree; }
fs::path archive() { return gRoot / "tree.zip"; }

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// 100 files to a folder, two levels deep, a few empty folders; sizes from a
// few bytes to a few KiB of compressible text.
void makeTree() {
  const fs::path root = gRoot / "tree";
  std::string text;
  for (int i = 0; i < 800; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of sample text\n";
  for (int i = 0; i < gFiles; ++i) {
    const fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(17 + (i * 131) % 6000));
  }
  for (int i = 0; i < 20; ++i) fs::create_directories(root / ("empty" + std::to_string(i)));
}

void freshDir(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p);
}

const char* kAddItem =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
    "ZipArchive.ProgressDelegate = nil)";

std::u16string wide(const fs::path& p) {
  std::u16string out;
  for (char c : p.string()) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;  // the paths here are ASCII
}

void HostAddItem(benchmark::State& state) {
  Host host;
  if (!host.load(fs::path(KS_PLUGIN_DIR) / "libKSZipArchives.so")) state.SkipWithError("load");
  for (auto _ : state) {
    Ref w = host.create("ZipArchiveWriter");
    host.call(w, "Create(target as FolderItem)", host.folderItem(archive()));
    host.call(w, kAddItem, host.folderItem(tree()), intptr_t{6}, nullptr);
    host.call(w, "Close()");
    if (host.get<intptr_t>(w, "LastError") != 0) state.SkipWithError("AddItem failed");
  }
  state.counters["files"] = gFiles;
}

// The same entries, names and order from the engine alone.
void addFolder(ks::zip::ArchiveHandle& h, const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> children;
  for (const auto& e : fs::directory_iterator(folder)) children.push_back(e.path());
  std::sort(children.begin(), children.end());
  if (children.empty()) {
    ks::zip::AddEmptyEntry(h, prefix.data(), prefix.size(), nullptr, 0);
    return;
  }
  for (const fs::path& c : children) {
    const std::string name = prefix + c.filename().string();
    if (fs::is_directory(c))
      addFolder(h, c, name + "/");
    else
      ks::zip::AddFileFromPath(h, name.data(), name.size(), wide(c), nullptr, 0, 6);
  }
}

void EngineAdd(benchmark::State& state) {
  for (auto _ : state) {
    ks::zip::ArchiveHandle h;
    ks::zip::BeginArchiveFile(h, wide(archive()), false);
    addFolder(h, tree(), tree().filename().string() + "/");
    if (!ks::zip::FinalizeArchive(h) || !ks::zip::EndArchive(h)) state.SkipWithError("engine add");
  }
}

// Peers, with the same level and the same tree, one thread each.
void peerCreate(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    fs::remove(archive());
    if (std::system(("cd " + quote(tree().parent_path()) + " && " + command).c_str()) != 0)
      state.SkipWithError(command.c_str());
  }
}

void InfoZipCreate(benchmark::State& state) {
  peerCreate(state, "zip -qr -6 " + quote(archive()) + " " + quote(tree().filename()));
}

void BsdtarCreate(benchmark::State& state) {
  peerCreate(state, "bsdtar --format zip --options zip:compression-level=6 -cf " +
                        quote(archive()) + " " + quote(tree().filename()));
}

// The archive every extraction benchmark reads: made once, by the plugin.
void ensureArchive() {
  static bool made = false;
  if (made) return;
  Host host;
  host.load(fs::path(KS_PLUGIN_DIR) / "libKSZipArchives.so");
  {
    Ref w = host.create("ZipArchiveWriter");
    host.call(w, "Create(target as FolderItem)", host.folderItem(gRoot / "read.zip"));
    host.call(w, kAddItem, host.folderItem(tree()), intptr_t{6}, nullptr);
    host.call(w, "Close()");
  }
  made = true;
}

void HostExtractAll(benchmark::State& state) {
  ensureArchive();
  Host host;
  if (!host.load(fs::path(KS_PLUGIN_DIR) / "libKSZipArchives.so")) state.SkipWithError("load");
  const fs::path out = gRoot / "out";
  for (auto _ : state) {
    state.PauseTiming();
    freshDir(out);
    state.ResumeTiming();
    Ref r = host.create("ZipArchiveReader");
    host.call(r, "Open(source as FolderItem)", host.folderItem(gRoot / "read.zip"));
    host.call(r, "ExtractAll(destination as FolderItem)", host.folderItem(out));
    if (host.get<intptr_t>(r, "LastError") != 0) state.SkipWithError("ExtractAll failed");
  }
}

// The engine alone: folders made with mkdir, each file extracted by path.
void EngineExtract(benchmark::State& state) {
  ensureArchive();
  const fs::path out = gRoot / "out";
  for (auto _ : state) {
    state.PauseTiming();
    freshDir(out);
    state.ResumeTiming();
    ks::zip::ArchiveHandle h;
    ks::zip::ReaderOpenFile(h, wide(gRoot / "read.zip"));
    const uint32_t n = ks::zip::EntryCount(h);
    for (uint32_t i = 0; i < n; ++i) {
      const std::string_view name = ks::zip::EntryName(h, i);
      const fs::path target = out / std::string(name);
      if (ks::zip::EntryIsDirectory(h, i)) {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      if (!ks::zip::ExtractToFile(h, i, wide(target))) state.SkipWithError("engine extract");
    }
    ks::zip::ReaderEnd(h);
  }
}

void peerExtract(benchmark::State& state, const std::string& command) {
  ensureArchive();
  const fs::path out = gRoot / "out";
  for (auto _ : state) {
    state.PauseTiming();
    freshDir(out);
    state.ResumeTiming();
    if (std::system(("cd " + quote(out) + " && " + command).c_str()) != 0)
      state.SkipWithError(command.c_str());
  }
}

void InfoZipExtract(benchmark::State& state) {
  peerExtract(state, "unzip -qo " + quote(gRoot / "read.zip"));
}

void BsdtarExtract(benchmark::State& state) {
  peerExtract(state, "bsdtar -xf " + quote(gRoot / "read.zip"));
}

}  // namespace

BENCHMARK(HostAddItem)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(EngineAdd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(InfoZipCreate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BsdtarCreate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(HostExtractAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(EngineExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(InfoZipExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BsdtarExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--files=", 8) == 0)
      gFiles = std::atoi(argv[i] + 8);
    else if (std::strncmp(argv[i], "--tree=", 7) == 0)
      gTree = fs::absolute(argv[i] + 7).lexically_normal();
    else
      continue;
    argv[i] = argv[--argc];
    --i;
  }
  char templ[] = "/tmp/ks-zip-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  gRoot = templ;
  if (gTree.empty()) {
    gTree = gRoot / "tree";
    makeTree();
  }
  if (gTree.filename().empty()) gTree = gTree.parent_path();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(gRoot);
  return 0;
}
