// Shared helpers of the engine tests: files, running the peer tools, and
// swapping the engine's file seam.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_io.h"
#include "ks/test/files.h"
#include "ks/test/os.h"
#include "ks/zip/engine.h"

namespace ks::zip::test {

namespace fs = std::filesystem;
namespace os = ks::test::os;
using Bytes = std::vector<uint8_t>;

// A raw DEFLATE stream of `data` made by zlib, optionally primed with a
// preset dictionary (which an inflater without it must refuse).
inline Bytes deflateRaw(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                        const Bytes& dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  if (!dictionary.empty())
    deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

using ks::test::u16;

inline Bytes readFile(const fs::path& p) { return ks::test::readFile<Bytes>(p); }
inline void writeFile(const fs::path& p, const Bytes& data) { ks::test::writeFile(p, data.data(), data.size()); }
inline void writeFile(const fs::path& p, const std::string& data) { ks::test::writeFile(p, data); }

// Deterministic bytes: half text-like (compressible), half noise.
inline Bytes mixedBytes(size_t size, uint32_t seed = 1) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = ((i / 4096) % 2 == 0) ? static_cast<uint8_t>("lorem ipsum dolor sit amet "[i % 27])
                                   : static_cast<uint8_t>(x);
  }
  return out;
}

inline uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
inline uint64_t le64(const Bytes& b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}

using ks::test::TempDir;

struct CommandResult {
  int status;
  std::string output;
};

// Peers run in a UTF-8 locale whatever the caller's, so that they read and
// write the names of entries as UTF-8 (bsdtar refuses them in the C locale).
inline CommandResult run(const std::string& command) {
  CommandResult r{-1, {}};
  FILE* p = popen(("export LC_ALL=C.UTF-8; " + command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = pclose(p);
  return r;
}

inline bool haveTool(const std::string& tool) {
  return run("command -v " + tool + " >/dev/null").status == 0;
}

// Debian's 7zip package installs 7zz; p7zip installs 7z.
inline std::string sevenZip() {
  if (haveTool("7z")) return "7z";
  if (haveTool("7zz")) return "7zz";
  return "";
}

inline std::string quote(const fs::path& p) {
  std::string out(1, '\'');  // built by appending: gcc 12 warns falsely on "'" + string
  out += p.string();
  out += '\'';
  return out;
}

inline fs::path fixture(const std::string& name) {
  return fs::path(KS_SOURCE_DIR) / "tests/zip/engine/fixtures" / name;
}

// Swaps the engine's file seam for the life of the object: `failAt` makes the
// Nth call (from 1) of one kind fail; the clock can be fixed.
class SeamGuard {
 public:
  enum class Kind { Open, Read, Write, Seek, Tell, Flush, Close, Truncate, Stat, SetTimes, LocalTime, None };

  SeamGuard() { instance() = this; }
  ~SeamGuard() { instance() = nullptr; }
  void failAt(Kind kind, int nth) {
    kind_ = kind;
    nth_ = nth;
    count_ = 0;
    install();
  }
  void fixClock(int64_t now) {
    now_ = now;
    install();
  }
  int calls() const { return count_; }

 private:
  static SeamGuard*& instance() {
    static SeamGuard* g = nullptr;
    return g;
  }
  static bool hit(Kind k) {
    SeamGuard* g = instance();
    return g && g->kind_ == k && ++g->count_ == g->nth_;
  }
  void install() {
    detail::FileOps ops = detail::platformFileOps();
    static detail::FileOps base;
    base = ops;
    ops.open = [](const detail::PathChar* p, detail::FileMode m) -> detail::FileId {
      return hit(Kind::Open) ? nullptr : base.open(p, m);
    };
    ops.read = [](detail::FileId f, void* b, size_t n) -> size_t {
      return hit(Kind::Read) ? 0 : base.read(f, b, n);
    };
    ops.write = [](detail::FileId f, const void* b, size_t n) -> size_t {
      return hit(Kind::Write) ? 0 : base.write(f, b, n);
    };
    ops.seek = [](detail::FileId f, int64_t o, detail::SeekFrom w) {
      return !hit(Kind::Seek) && base.seek(f, o, w);
    };
    ops.tell = [](detail::FileId f) -> int64_t { return hit(Kind::Tell) ? -1 : base.tell(f); };
    ops.flush = [](detail::FileId f) { return !hit(Kind::Flush) && base.flush(f); };
    ops.close = [](detail::FileId f) {
      bool ok = base.close(f);
      return !hit(Kind::Close) && ok;
    };
    ops.truncate = [](detail::FileId f, uint64_t s) { return !hit(Kind::Truncate) && base.truncate(f, s); };
    ops.stat = [](const detail::PathChar* p, detail::FileInfo* i) { return !hit(Kind::Stat) && base.stat(p, i); };
    ops.setTimes = [](const detail::PathChar* p, int64_t a, int64_t m) {
      return !hit(Kind::SetTimes) && base.setTimes(p, a, m);
    };
    ops.localTime = [](int64_t t, std::tm* out) { return !hit(Kind::LocalTime) && base.localTime(t, out); };
    if (now_ != 0) {
      static int64_t fixed;
      fixed = now_;
      ops.now = [] { return fixed; };
    }
    detail::fileOps() = ops;
  }
  detail::FileOpsSwap restore_;
  Kind kind_ = Kind::None;
  int nth_ = 0;
  int count_ = 0;
  int64_t now_ = 0;
};

// Writes an archive of the given (name, content) pairs through the engine.
struct Item {
  std::string name;
  Bytes data;
  int32_t level = 6;
  bool directory = false;
};

inline void writeArchive(const fs::path& archive, const std::vector<Item>& items, bool zip64,
                         const fs::path& scratch) {
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), zip64)) << h.errorCode;
  int n = 0;
  for (const Item& it : items) {
    if (it.directory) {
      ASSERT_TRUE(AddEmptyEntry(h, it.name.data(), it.name.size(), nullptr, 0)) << h.errorCode;
      continue;
    }
    fs::path src = scratch / ("src-" + std::to_string(n++));
    writeFile(src, it.data);
    ASSERT_TRUE(AddFileFromPath(h, it.name.data(), it.name.size(), u16(src), nullptr, 0, it.level))
        << it.name << ": " << h.errorCode;
  }
  ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
  ASSERT_TRUE(EndArchive(h)) << h.errorCode;
}

}  // namespace ks::zip::test
