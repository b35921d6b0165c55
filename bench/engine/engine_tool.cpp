// A small command-line front end to the engine, for timing it beside other
// tools (peers.sh):
//   engine_tool add <zip> <level> <file-or-folder>...   (names relative to each argument's parent)
//   engine_tool extract <zip> <folder>                  (every entry to a file)
//   engine_tool extract-mem <zip>                       (every entry to memory, then dropped)
//   engine_tool list <zip>                              (name and size of every entry)
//   engine_tool deflate <file> <level>                  (zlib's raw deflate alone, the baseline)
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ks/test/files.h"
#include "ks/zip/engine.h"

namespace fs = std::filesystem;
using namespace ks::zip;
using ks::test::u16;

namespace {

// Turns one command line into one run over the zip engine, or over zlib alone for the baseline.
// The main function picks the command by its name and argument count, and the command's return
// value becomes the exit status: 0 when done, 1 on a failure, 2 for wrong usage. An engine command
// owns a single handle and stops at the first failure it detects, which this function prints from
// the error code kept in that handle.
int failed(const ArchiveHandle& h, const char* what) {
  std::fprintf(stderr, "%s failed: %d %s\n", what, h.errorCode, errorMeaning(h.errorCode));
  return 1;
}

int add(const std::string& zip, int level, const std::vector<std::string>& items) {
  ArchiveHandle h;
  if (!BeginArchiveFile(h, u16(zip), true)) return failed(h, "create");
  for (const std::string& item : items) {
    // Names start at the argument's own last part: for /data/photos the root is /data, so
    // /data/photos/a.jpg is stored as photos/a.jpg.
    fs::path root = fs::absolute(item).parent_path();
    auto addOne = [&](const fs::path& p) -> bool {
      // Both paths are made absolute because lexically_relative compares only their text.
      // generic_string gives forward slashes, as zip names require.
      std::string name = fs::absolute(p).lexically_relative(root).generic_string();
      if (fs::is_directory(p)) {
        // A trailing slash is how a zip entry is marked as a folder.
        name += '/';
        return AddEmptyEntry(h, name.data(), name.size(), nullptr, 0);
      }
      return AddFileFromPath(h, name.data(), name.size(), u16(p.string()), nullptr, 0, level);
    };
    if (!addOne(item)) return failed(h, "add");
    if (fs::is_directory(item)) {
      // The iterator returns folders as well as files, so empty folders are kept too. The top
      // folder is not among them, which is why it is added first.
      for (const auto& e : fs::recursive_directory_iterator(item))
        if (!addOne(e.path())) return failed(h, "add");
    }
  }
  if (!FinalizeArchive(h)) return failed(h, "finalize");
  if (!EndArchive(h)) return failed(h, "end");
  return 0;
}

int extract(const std::string& zip, const std::string& folder) {
  ArchiveHandle h;
  if (!ReaderOpenFile(h, u16(zip))) return failed(h, "open");
  for (uint32_t i = 0; i < EntryCount(h); ++i) {
    fs::path target = fs::path(folder) / std::string(EntryName(h, i));
    if (EntryIsDirectory(h, i)) {
      fs::create_directories(target);
      continue;
    }
    // An archive may list a file before its folder, or have no folder entries at all, so the
    // parent is created for each file.
    fs::create_directories(target.parent_path());
    if (!ExtractToFile(h, i, u16(target.string()))) return failed(h, "extract");
  }
  ReaderEnd(h);
  return 0;
}

int extractToMemory(const std::string& zip) {
  ArchiveHandle h;
  if (!ReaderOpenFile(h, u16(zip))) return failed(h, "open");
  for (uint32_t i = 0; i < EntryCount(h); ++i) {
    EntryRecord r{};
    if (!DescribeEntry(h, i, r)) return failed(h, "describe");
    // Folders have no content to extract.
    if (r.isDirectory) continue;
    // Uninitialised, as a host's memory block would be: the entry fills it.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[r.uncompressedSize]);
    // The buffer is released at the end of each round, so only one entry's data is held at a time.
    if (!ExtractToMemory(h, i, buffer.get(), r.uncompressedSize)) return failed(h, "extract");
  }
  ReaderEnd(h);
  return 0;
}

int list(const std::string& zip) {
  ArchiveHandle h;
  if (!ReaderOpenFile(h, u16(zip))) return failed(h, "open");
  EntryRecord r{};
  for (uint32_t i = 0; i < EntryCount(h); ++i) {
    if (!DescribeEntry(h, i, r)) return failed(h, "describe");
    std::string_view name = EntryName(h, i);
    // The name is a view that need not end in a null, so its length is passed to printf.
    std::printf("%10llu  %.*s\n", static_cast<unsigned long long>(r.uncompressedSize),
                static_cast<int>(name.size()), name.data());
  }
  ReaderEnd(h);
  return 0;
}

int deflateAlone(const std::string& file, int level) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return 1;
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum, which is the
  // form zip entries store.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> buf(65536), out(65536);
  unsigned long long total = 0;
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), in);
    // A short read marks the end of the file. If the size is an exact multiple of 65536, one more
    // read returns 0 and finishes the stream with no input.
    int flush = n < buf.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = buf.data();
    z.avail_in = static_cast<uInt>(n);
    int rc;
    // A full output buffer may mean more is waiting, so deflate is called again until it leaves
    // room; by then it has taken all of the input.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      // Adds what this call produced: the buffer's size less the space left. The bytes themselves
      // are dropped.
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  std::fclose(in);
  std::printf("%llu\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // At least four arguments: the command, the archive, the level and one or more items.
  if (args.size() >= 4 && args[0] == "add")
    return add(args[1], std::stoi(args[2]), {args.begin() + 3, args.end()});
  if (args.size() == 3 && args[0] == "extract") return extract(args[1], args[2]);
  if (args.size() == 2 && args[0] == "extract-mem") return extractToMemory(args[1]);
  if (args.size() == 2 && args[0] == "list") return list(args[1]);
  if (args.size() == 3 && args[0] == "deflate") return deflateAlone(args[1], std::stoi(args[2]));
  std::fprintf(stderr, "usage: engine_tool add|extract|extract-mem|list|deflate ...\n");
  return 2;
}
