// Failures of the operating system through the engine's file seam: each chosen
// call fails once, at each of its calls in turn, during each operation. The
// operation must fail with the code for that call (or succeed where the call's
// failure is meant to be ignored), leave the handle usable or cleanly closed,
// and leave no file open. One real disk-full case runs in a child process.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "file_io.h"
#include "ks/test/files.h"
#include "ks/test/os.h"
#include "ks/zip/engine.h"

namespace {

using namespace ks::zip;
using ks::zip::detail::FileId;
using ks::zip::detail::FileInfo;
using ks::zip::detail::FileMode;
using ks::zip::detail::FileOps;
using ks::zip::detail::PathChar;
using ks::zip::detail::SeekFrom;
namespace fs = std::filesystem;

enum Call { kOpen, kRead, kWrite, kSeek, kTell, kFlush, kClose, kTruncate, kStat, kSetTimes, kCalls };
constexpr std::array<const char*, kCalls> kCallNames = {"open",  "read",     "write", "seek",
                                                        "tell",  "flush",    "close", "truncate",
                                                        "stat",  "set times"};

// The seam with one planned failure: call `failing`, the `failAt`-th time.
struct Plan {
  int failing = -1;
  int failAt = 0;
  std::array<int, kCalls> seen{};
  bool hit(Call c) { return ++seen[c] == failAt && failing == c; }
};
Plan g_plan;
const FileOps* g_real = nullptr;

FileOps faulty() {
  FileOps ops = *g_real;
  ops.open = [](const PathChar* p, FileMode m) -> FileId {
    return g_plan.hit(kOpen) ? nullptr : g_real->open(p, m);
  };
  ops.read = [](FileId f, void* b, size_t n) -> size_t {
    return g_plan.hit(kRead) ? 0 : g_real->read(f, b, n);
  };
  ops.write = [](FileId f, const void* d, size_t n) -> size_t {
    return g_plan.hit(kWrite) ? n / 2 : g_real->write(f, d, n);  // a short write
  };
  ops.seek = [](FileId f, int64_t o, SeekFrom w) -> bool {
    return g_plan.hit(kSeek) ? false : g_real->seek(f, o, w);
  };
  ops.tell = [](FileId f) -> int64_t { return g_plan.hit(kTell) ? -1 : g_real->tell(f); };
  ops.flush = [](FileId f) -> bool { return g_plan.hit(kFlush) ? false : g_real->flush(f); };
  ops.close = [](FileId f) -> bool {
    const bool ok = g_real->close(f);  // the file is gone whatever the result
    return g_plan.hit(kClose) ? false : ok;
  };
  ops.truncate = [](FileId f, uint64_t s) -> bool {
    return g_plan.hit(kTruncate) ? false : g_real->truncate(f, s);
  };
  ops.stat = [](const PathChar* p, FileInfo* out) -> bool {
    return g_plan.hit(kStat) ? false : g_real->stat(p, out);
  };
  ops.setTimes = [](const PathChar* p, int64_t a, int64_t m) -> bool {
    return g_plan.hit(kSetTimes) ? false : g_real->setTimes(p, a, m);
  };
  return ops;
}

// Installs the faulty seam for one scope and counts every call through it.
class Faults {
 public:
  Faults(int failing, int failAt) {
    g_plan = Plan{failing, failAt, {}};
    ks::zip::detail::fileOps() = faulty();
  }

 private:
  ks::zip::detail::FileOpsSwap restore_;  // keeps the table from before the swap
};

long openDescriptors() { return ks::test::os::openFileCount(); }

std::string content(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 3 == 0) ? (seed >> 24) : 'a' + (i % 7));
  }
  return s;
}

class FaultInjection : public ::testing::Test {
 public:
  static void SetUpTestSuite() { g_real = &ks::zip::detail::platformFileOps(); }

  void SetUp() override {
    source_ = dir_ / "source.bin";
    sourceData_ = content(150000, 7);  // three chunks
    std::ofstream(source_, std::ios::binary).write(sourceData_.data(), static_cast<std::streamsize>(sourceData_.size()));
  }
  std::u16string path(const char* name) const { return (dir_ / name).u16string(); }

  bool add(ArchiveHandle& h, const char* name, int level) const {
    return AddFileFromPath(h, name, std::strlen(name), source_.u16string(), nullptr, 0, level);
  }

  // An archive holding "first" (deflated) and "second" (stored).
  void makeArchive(const char* name) const {
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, path(name), false));
    ASSERT_TRUE(add(h, "first", 6));
    ASSERT_TRUE(add(h, "second", 0));
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));
  }

  // The archive reads back with exactly these entries, each holding the source.
  void expectEntries(const char* name, const std::vector<std::string>& names) const {
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, path(name))) << h.errorCode;
    ASSERT_EQ(EntryCount(h), names.size());
    for (uint32_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(EntryName(h, i), names[i]);
      std::string out(sourceData_.size(), '\0');
      EXPECT_TRUE(ExtractToMemory(h, i, out.data(), out.size())) << h.errorCode;
      EXPECT_EQ(out, sourceData_);
    }
  }

  ks::test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  fs::path source_;
  std::string sourceData_;
};

// One operation under test. `run` performs it on a prepared handle (with the
// faults in place) and returns its result; `after` checks, without faults,
// that the handle is still usable or cleanly closed.
struct Scenario {
  const char* name;
  std::function<void(FaultInjection&, ArchiveHandle&)> prepare;
  std::function<bool(FaultInjection&, ArchiveHandle&)> run;
  std::function<void(FaultInjection&, ArchiveHandle&, bool ok)> after;
  // Codes a failure of each call may give; 0 in the set: the failure may be ignored.
  std::array<std::set<int32_t>, kCalls> codes;
};

// Every code a failure of the call may give, for an operation that writes.
std::array<std::set<int32_t>, kCalls> writeCodes(std::set<int32_t> write) {
  std::array<std::set<int32_t>, kCalls> c;
  c[kOpen] = {17};
  c[kRead] = {20};
  c[kWrite] = write;
  c[kSeek] = write;
  c[kSeek].insert({20, 22});
  c[kTell] = {20, 22};
  c[kFlush] = {21};
  c[kClose] = {0};  // closing the source after reading it
  c[kTruncate] = {19, 21};
  c[kStat] = {23};
  c[kSetTimes] = {0};
  return c;
}

std::array<std::set<int32_t>, kCalls> readCodes(std::set<int32_t> read) {
  std::array<std::set<int32_t>, kCalls> c;
  c[kOpen] = {17};
  c[kRead] = read;
  c[kWrite] = {31};
  c[kSeek] = read;
  c[kSeek].insert(22);
  c[kTell] = {22, 20};
  c[kFlush] = {21};
  c[kClose] = {21};
  c[kTruncate] = {21};
  c[kStat] = {23};
  c[kSetTimes] = {0};  // time stamps are set on a best-effort basis
  return c;
}

void addThenWriting(FaultInjection& t, ArchiveHandle& h, bool ok, const char* archive) {
  // A failed add leaves the handle writing with only the earlier entries.
  ASSERT_EQ(GetOpenMode(h), OpenMode::Writing);
  ASSERT_EQ(EntryCount(h), ok ? 2u : 1u);
  ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
  ASSERT_TRUE(EndArchive(h)) << h.errorCode;
  t.expectEntries(archive, ok ? std::vector<std::string>{"before", "added"}
                              : std::vector<std::string>{"before"});
}

const std::vector<Scenario>& scenarios();

class Faulted : public FaultInjection, public ::testing::WithParamInterface<size_t> {};

TEST_P(Faulted, EachCallFailingGivesItsCode) {
  const Scenario& s = scenarios()[GetParam()];
  // A clean run first counts the calls of each kind.
  std::array<int, kCalls> calls{};
  {
    ArchiveHandle h;
    s.prepare(*this, h);
    if (HasFatalFailure()) return;
    {
      Faults counting(-1, 0);
      ASSERT_TRUE(s.run(*this, h)) << "clean run failed with " << h.errorCode;
      calls = g_plan.seen;
    }
    s.after(*this, h, true);
  }
  int injected = 0;
  for (int c = 0; c < kCalls; ++c) {
    for (int n = 1; n <= calls[c] && n <= 12; ++n) {
      SCOPED_TRACE(std::string(kCallNames[c]) + " call " + std::to_string(n));
      const long fdsBefore = openDescriptors();
      ASSERT_GE(fdsBefore, 0) << "open files cannot be counted here, so no leak would show";
      {
        ArchiveHandle h;
        s.prepare(*this, h);
        if (HasFatalFailure()) return;
        h.errorCode = 0;
        bool ok;
        {
          Faults f(c, n);
          ok = s.run(*this, h);
        }
        ++injected;
        const int32_t code = ok ? 0 : h.errorCode;
        EXPECT_TRUE(s.codes[c].count(code)) << "got " << code;
        s.after(*this, h, ok);
        if (HasFatalFailure()) return;
      }
      EXPECT_EQ(openDescriptors(), fdsBefore);
    }
  }
  EXPECT_GT(injected, 0);
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = [] {
    std::vector<Scenario> v;
    auto beginWithOne = [](FaultInjection& t, ArchiveHandle& h) {
      ASSERT_TRUE(BeginArchiveFile(h, t.path("w.zip"), false));
      ASSERT_TRUE(t.add(h, "before", 6));
    };
    v.push_back({"create",
                 [](FaultInjection&, ArchiveHandle&) {},
                 [](FaultInjection& t, ArchiveHandle& h) { return BeginArchiveFile(h, t.path("c.zip"), true); },
                 [](FaultInjection& t, ArchiveHandle& h, bool ok) {
                   // A failed start leaves the handle empty and ready for another try.
                   ASSERT_EQ(GetOpenMode(h), ok ? OpenMode::Writing : OpenMode::None);
                   if (!ok) {
                     ASSERT_TRUE(BeginArchiveFile(h, t.path("c.zip"), true));
                   }
                   ASSERT_TRUE(FinalizeArchive(h));
                   ASSERT_TRUE(EndArchive(h));
                   EXPECT_EQ(fs::file_size(t.dir_ / "c.zip"), 98u);
                 },
                 writeCodes({19})});
    v.push_back({"add stored", beginWithOne,
                 [](FaultInjection& t, ArchiveHandle& h) { return t.add(h, "added", 0); },
                 [](FaultInjection& t, ArchiveHandle& h, bool ok) { addThenWriting(t, h, ok, "w.zip"); },
                 writeCodes({19, 20})});
    v.push_back({"add deflated", beginWithOne,
                 [](FaultInjection& t, ArchiveHandle& h) { return t.add(h, "added", 9); },
                 [](FaultInjection& t, ArchiveHandle& h, bool ok) { addThenWriting(t, h, ok, "w.zip"); },
                 writeCodes({19, 12})});
    v.push_back({"finalise", beginWithOne,
                 [](FaultInjection&, ArchiveHandle& h) { return FinalizeArchive(h); },
                 [](FaultInjection& t, ArchiveHandle& h, bool ok) {
                   // A failed finalisation leaves the handle writing; a second one completes it.
                   if (!ok) {
                     ASSERT_EQ(GetOpenMode(h), OpenMode::Writing);
                     ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
                   }
                   ASSERT_TRUE(EndArchive(h));
                   t.expectEntries("w.zip", {"before"});
                 },
                 writeCodes({19})});
    v.push_back({"end (close the archive)",
                 [beginWithOne](FaultInjection& t, ArchiveHandle& h) {
                   beginWithOne(t, h);
                   ASSERT_TRUE(FinalizeArchive(h));
                 },
                 [](FaultInjection&, ArchiveHandle& h) { return EndArchive(h); },
                 [](FaultInjection& t, ArchiveHandle& h, bool) {
                   EXPECT_EQ(GetOpenMode(h), OpenMode::None);
                   t.expectEntries("w.zip", {"before"});
                 },
                 [] {
                   auto c = writeCodes({19});
                   c[kClose] = {21};
                   return c;
                 }()});
    v.push_back({"append",
                 [](FaultInjection& t, ArchiveHandle& h) {
                   t.makeArchive("a.zip");
                   ASSERT_TRUE(ReaderOpenFile(h, t.path("a.zip")));
                 },
                 [](FaultInjection& t, ArchiveHandle& h) { return BeginFromReader(h, t.path("a.zip"), false); },
                 [](FaultInjection& t, ArchiveHandle& h, bool ok) {
                   if (!ok) {
                     // The reading state is released; the archive is as it was.
                     ASSERT_EQ(GetOpenMode(h), OpenMode::None);
                     t.expectEntries("a.zip", {"first", "second"});
                     return;
                   }
                   ASSERT_TRUE(t.add(h, "third", 6));
                   ASSERT_TRUE(FinalizeArchive(h));
                   ASSERT_TRUE(EndArchive(h));
                   t.expectEntries("a.zip", {"first", "second", "third"});
                 },
                 writeCodes({19})});
    auto openForReading = [](FaultInjection& t, ArchiveHandle& h) {
      t.makeArchive("r.zip");
      ASSERT_TRUE(ReaderOpenFile(h, t.path("r.zip")));
    };
    auto stillReading = [](FaultInjection& t, ArchiveHandle& h, bool) {
      ASSERT_EQ(GetOpenMode(h), OpenMode::Reading);
      for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(ExtractToFile(h, i, t.path("again.bin"))) << h.errorCode;
        EXPECT_EQ(ks::test::readFile(t.dir_ / "again.bin"), t.sourceData_);
      }
    };
    v.push_back({"open for reading", [](FaultInjection& t, ArchiveHandle&) { t.makeArchive("r.zip"); },
                 [](FaultInjection& t, ArchiveHandle& h) { return ReaderOpenFile(h, t.path("r.zip")); },
                 [stillReading](FaultInjection& t, ArchiveHandle& h, bool ok) {
                   if (!ok) {
                     ASSERT_EQ(GetOpenMode(h), OpenMode::None);
                     ASSERT_TRUE(ReaderOpenFile(h, t.path("r.zip")));
                   }
                   stillReading(t, h, true);
                 },
                 readCodes({20, 22})});
    for (uint32_t entry : {0u, 1u}) {
      v.push_back({entry == 0 ? "extract deflated to a file" : "extract stored to a file", openForReading,
                   [entry](FaultInjection& t, ArchiveHandle& h) { return ExtractToFile(h, entry, t.path("out.bin")); },
                   stillReading, readCodes({20})});
      v.push_back({entry == 0 ? "extract deflated to memory" : "extract stored to memory", openForReading,
                   [entry](FaultInjection& t, ArchiveHandle& h) {
                     std::string out(t.sourceData_.size(), '\0');
                     return ExtractToMemory(h, entry, out.data(), out.size()) && out == t.sourceData_;
                   },
                   stillReading, readCodes({11, 20})});
    }
    return v;
  }();
  return all;
}

INSTANTIATE_TEST_SUITE_P(Operations, Faulted, ::testing::Range<size_t>(0, scenarios().size()),
                         [](const auto& param) {
                           std::string n = scenarios()[param.param].name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A real full disk: the archive is written under a file-size limit, where
// writes past it fail instead of ending the process.
TEST_F(FaultInjection, FileSizeLimitGivesWriteFailures) {
  if (const char* why = ks::test::os::noFileSizeLimit()) GTEST_SKIP() << why;
  const std::u16string archive = path("limited.zip");
  const std::u16string small = (dir_ / "small.bin").u16string();
  std::ofstream(dir_ / "small.bin", std::ios::binary) << std::string(40000, 's');
  const int status = ks::test::os::runLimited(64 * 1024, [&]() -> int {
    ArchiveHandle h;
    if (!BeginArchiveFile(h, archive, false)) return 11;
    if (!AddFileFromPath(h, "fits", 4, small, nullptr, 0, 0)) return 12;
    // Empty entries until a header no longer fits.
    int added = 0;
    for (;; ++added) {
      std::string name = "folder-with-a-long-name-" + std::to_string(added) + "/";
      name.resize(400, 'x');
      name.back() = '/';
      if (!AddEmptyEntry(h, name.data(), name.size(), nullptr, 0)) break;
      if (added > 1000) return 13;
    }
    if (h.errorCode != 19) return 14;
    if (EntryCount(h) != static_cast<uint32_t>(added) + 1) return 15;
    // Nor does the central directory of the entries recorded: the end reports it.
    h.errorCode = 0;
    if (FinalizeArchive(h)) return 16;
    if (h.errorCode != 19) return 17;
    if (GetOpenMode(h) != OpenMode::Writing) return 18;
    EndArchive(h);
    return 0;
  });
  EXPECT_EQ(status, 0) << "step that failed: see the return codes of the step";
}

}  // namespace
