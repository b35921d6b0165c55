// Every failure path a test can reach, each with its code: refusals of bad
// arguments, and file calls made to fail at a chosen call through the seam.
#include "test_util.h"

namespace ks::zip::test {
namespace {

using Kind = SeamGuard::Kind;

struct World {
  TempDir dir;
  fs::path zip = dir / "a.zip";
  fs::path small = dir / "small.bin";  // one chunk
  fs::path big = dir / "big.bin";      // three chunks
  fs::path plainZip = dir / "plain.zip";
  fs::path deflatedZip = dir / "deflated.zip";
  World() {
    writeFile(small, mixedBytes(1000));
    writeFile(big, mixedBytes(150000));
    writeArchive(plainZip, {{"s.bin", mixedBytes(100000), 0}}, false, dir.path());
    writeArchive(deflatedZip, {{"d.bin", mixedBytes(100000), 6}}, false, dir.path());
  }
  bool begin(ArchiveHandle& h) { return BeginArchiveFile(h, u16(zip), false); }
  bool addFile(ArchiveHandle& h, const fs::path& src, int32_t level) {
    return AddFileFromPath(h, "f", 1, u16(src), nullptr, 0, level);
  }
};

struct FaultCase {
  const char* what;
  std::function<void(World&, ArchiveHandle&)> prepare;  // runs with the real file functions
  Kind kind;
  int nth;
  std::function<bool(World&, ArchiveHandle&)> act;  // runs with call `nth` of `kind` failing
  int32_t code;
  OpenMode after;
};

void beginAnd(World& w, ArchiveHandle& h) { ASSERT_TRUE(w.begin(h)); }
void openPlain(World& w, ArchiveHandle& h) { ASSERT_TRUE(ReaderOpenFile(h, u16(w.plainZip))); }
void openDeflated(World& w, ArchiveHandle& h) { ASSERT_TRUE(ReaderOpenFile(h, u16(w.deflatedZip))); }
void nothing(World&, ArchiveHandle&) {}

TEST(EngineFaults, InjectedFileFailures) {
  const auto out = [](World& w) { return u16(w.dir / "out.bin"); };
  const FaultCase cases[] = {
      // Writing.
      {"create archive", nothing, Kind::Open, 1, [](World& w, ArchiveHandle& h) { return w.begin(h); },
       kOpenFailed, OpenMode::None},
      {"placeholder of an empty entry", beginAnd, Kind::Write, 1,
       [](World&, ArchiveHandle& h) { return AddEmptyEntry(h, "d/", 2, nullptr, 0); }, kWriteFailed, OpenMode::Writing},
      {"final header of an empty entry", beginAnd, Kind::Write, 2,
       [](World&, ArchiveHandle& h) { return AddEmptyEntry(h, "d/", 2, nullptr, 0); }, kWriteFailed, OpenMode::Writing},
      {"source status", beginAnd, Kind::Stat, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 6); },
       kStatFailed, OpenMode::Writing},
      {"source open", beginAnd, Kind::Open, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 6); },
       kOpenFailed, OpenMode::Writing},
      {"source size", beginAnd, Kind::Seek, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 6); },
       kSeekFailed, OpenMode::Writing},
      {"source size tell", beginAnd, Kind::Tell, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 6); },
       kSeekFailed, OpenMode::Writing},
      {"placeholder of a file", beginAnd, Kind::Write, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 6); },
       kWriteFailed, OpenMode::Writing},
      {"stored data write", beginAnd, Kind::Write, 2, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.big, 0); },
       kReadFailed, OpenMode::Writing},
      {"deflated output write", beginAnd, Kind::Write, 2, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.big, 6); },
       kCompressionFailed, OpenMode::Writing},
      {"source read, first chunk", beginAnd, Kind::Read, 1, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.big, 6); },
       kReadFailed, OpenMode::Writing},
      {"source read, later chunk", beginAnd, Kind::Read, 2, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.big, 0); },
       kReadFailed, OpenMode::Writing},
      {"final header of a file", beginAnd, Kind::Write, 3, [](World& w, ArchiveHandle& h) { return w.addFile(h, w.small, 0); },
       kWriteFailed, OpenMode::Writing},
      {"central directory write",
       [](World& w, ArchiveHandle& h) {
         ASSERT_TRUE(w.begin(h));
         ASSERT_TRUE(AddEmptyEntry(h, "d/", 2, nullptr, 0));
       },
       Kind::Write, 1, [](World&, ArchiveHandle& h) { return FinalizeArchive(h); }, kWriteFailed, OpenMode::Writing},
      {"end record write", beginAnd, Kind::Write, 1, [](World&, ArchiveHandle& h) { return FinalizeArchive(h); },
       kWriteFailed, OpenMode::Writing},
      {"flush at finalisation", beginAnd, Kind::Flush, 1, [](World&, ArchiveHandle& h) { return FinalizeArchive(h); },
       kCloseFailed, OpenMode::Writing},
      {"cutting a dropped entry",
       [](World& w, ArchiveHandle& h) {
         ASSERT_TRUE(w.begin(h));
         // Cancelled on its first call: its bytes lie past where the end record goes.
         Progress p{[](void*, uint64_t, uint64_t, bool* cancel) { *cancel = true; }, nullptr};
         ASSERT_FALSE(AddFileFromPath(h, "f", 1, u16(w.big), nullptr, 0, 0, p));
       },
       Kind::Truncate, 1, [](World&, ArchiveHandle& h) { return FinalizeArchive(h); }, kWriteFailed, OpenMode::Writing},
      {"close at the end", beginAnd, Kind::Close, 1, [](World&, ArchiveHandle& h) { return EndArchive(h); },
       kCloseFailed, OpenMode::None},
      {"reopen for appending", openPlain, Kind::Open, 1,
       [](World& w, ArchiveHandle& h) { return BeginFromReader(h, u16(w.plainZip), false); }, kOpenFailed, OpenMode::None},
      // Reading.
      {"open archive", nothing, Kind::Open, 1, [](World& w, ArchiveHandle& h) { return ReaderOpenFile(h, u16(w.plainZip)); },
       kOpenFailed, OpenMode::None},
      {"archive size", nothing, Kind::Seek, 1, [](World& w, ArchiveHandle& h) { return ReaderOpenFile(h, u16(w.plainZip)); },
       kSeekFailed, OpenMode::None},
      {"read of the tail", nothing, Kind::Read, 1, [](World& w, ArchiveHandle& h) { return ReaderOpenFile(h, u16(w.plainZip)); },
       kReadFailed, OpenMode::None},
      {"read of the directory", nothing, Kind::Read, 3,
       [](World& w, ArchiveHandle& h) { return ReaderOpenFile(h, u16(w.plainZip)); }, kReadFailed, OpenMode::None},
      {"create target", openPlain, Kind::Open, 1, [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); },
       kOpenFailed, OpenMode::Reading},
      {"read of the local headers before the first extraction", openPlain, Kind::Read, 1,
       [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); }, kReadFailed, OpenMode::Reading},
      {"read of stored data to file", openPlain, Kind::Read, 2,
       [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); }, kReadFailed, OpenMode::Reading},
      {"read of deflated data to file", openDeflated, Kind::Read, 2,
       [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); }, kReadFailed, OpenMode::Reading},
      {"write of the target", openDeflated, Kind::Write, 1,
       [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); }, kWriteCallbackFailed, OpenMode::Reading},
      {"close of the target", openDeflated, Kind::Close, 1,
       [out](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, out(w)); }, kCloseFailed, OpenMode::Reading},
      {"read of stored data to memory", openPlain, Kind::Read, 2,
       [](World&, ArchiveHandle& h) {
         Bytes b(100000);
         return ExtractToMemory(h, 0, b.data(), b.size());
       },
       kReadFailed, OpenMode::Reading},
      {"read while inflating to memory", openDeflated, Kind::Read, 2,  // after the one header read
       [](World&, ArchiveHandle& h) {
         Bytes b(100000);
         return ExtractToMemory(h, 0, b.data(), b.size());
       },
       kDecompressionFailed, OpenMode::Reading},
      {"seek to the local header", openPlain, Kind::Seek, 1,
       [](World&, ArchiveHandle& h) {
         Bytes b(100000);
         return ExtractToMemory(h, 0, b.data(), b.size());
       },
       kSeekFailed, OpenMode::Reading},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    ArchiveHandle h;
    c.prepare(w, h);
    if (::testing::Test::HasFatalFailure()) return;
    {
      SeamGuard seam;
      seam.failAt(c.kind, c.nth);
      EXPECT_FALSE(c.act(w, h));
      EXPECT_EQ(h.errorCode, c.code);
      EXPECT_EQ(seam.calls(), c.nth) << "the failing call was reached";
    }
    EXPECT_EQ(GetOpenMode(h), c.after);
  }
}

// Entries appended to an archive go over its old central directory, which
// stays on the disk until the rest of the archive, and a copy of the old
// directory past its end, are written. When the finalisation fails, wherever
// it fails, the file is put back byte for byte as it was; the handle holds
// the old entries alone, and finalising it again gives an archive of them.
TEST(EngineFaults, FailedFinalisationOfAnAppendRestoresTheArchive) {
  struct Failure {
    const char* what;
    Kind kind;
    int nth;
    int32_t code;
  };
  const Failure failures[] = {
      {"central directory write", Kind::Write, 1, kWriteFailed},
      {"end record write", Kind::Write, 2, kWriteFailed},
      {"copy of the old directory", Kind::Write, 3, kWriteFailed},
      {"copy of the old end record", Kind::Write, 4, kWriteFailed},
      {"new bytes over the old directory", Kind::Write, 5, kWriteFailed},
      {"cutting the copy off", Kind::Truncate, 1, kWriteFailed},
      {"flush", Kind::Flush, 1, kCloseFailed},
  };
  struct Form {
    const char* what;
    bool zip64;
    size_t prepended;  // bytes in front of the archive, its offsets not counting them
  };
  const Form forms[] = {{"plain", false, 0}, {"ZIP64", true, 0}, {"data in front", false, 100}};
  const Bytes content = mixedBytes(3000);
  for (const Form& f : forms) {
    for (const Failure& c : failures) {
      SCOPED_TRACE(std::string(f.what) + ", " + c.what);
      World w;
      writeArchive(w.zip, {{"a.bin", content, 6}, {"dir/", {}, 0, true}, {"b.bin", mixedBytes(500), 0}},
                   f.zip64, w.dir.path());
      Bytes before = readFile(w.zip);
      before.insert(before.begin(), f.prepended, 'P');
      writeFile(w.zip, before);
      ArchiveHandle h;
      ASSERT_TRUE(ReaderOpenFile(h, u16(w.zip))) << h.errorCode;
      ASSERT_TRUE(BeginFromReader(h, u16(w.zip), f.zip64)) << h.errorCode;
      ASSERT_TRUE(AddEmptyEntry(h, "new/", 4, nullptr, 0));
      ASSERT_TRUE(w.addFile(h, w.big, 0));  // far past the old end
      {
        SeamGuard seam;
        seam.failAt(c.kind, c.nth);
        EXPECT_FALSE(FinalizeArchive(h));
        EXPECT_EQ(h.errorCode, c.code);
      }
      EXPECT_EQ(readFile(w.zip), before);
      ASSERT_EQ(GetOpenMode(h), OpenMode::Writing);
      EXPECT_EQ(EntryCount(h), 3u);
      EXPECT_TRUE(FinalizeArchive(h)) << h.errorCode;
      EXPECT_TRUE(EndArchive(h));
      ArchiveHandle r;
      ASSERT_TRUE(ReaderOpenFile(r, u16(w.zip))) << r.errorCode;
      EXPECT_EQ(EntryCount(r), 3u);
      Bytes out(content.size());
      EXPECT_TRUE(ExtractToMemory(r, 0, out.data(), out.size())) << r.errorCode;
      EXPECT_EQ(out, content);
    }
  }
}

// On a full copy-on-write volume a write over old bytes needs new room, so
// putting the old directory back can fail as well as writing the new one
// over it. The copy of the old directory written past the end before then
// keeps the old entries readable; the handle goes on writing, and a later
// finalisation gives the archive as it was.
TEST(EngineFaults, FailedPutBackLeavesTheOldEntriesReadable) {
  World w;
  const Bytes content = mixedBytes(3000);
  writeArchive(w.zip, {{"a.bin", content, 6}, {"b.bin", mixedBytes(500), 0}}, false, w.dir.path());
  const Bytes before = readFile(w.zip);
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(w.zip))) << h.errorCode;
  ASSERT_TRUE(BeginFromReader(h, u16(w.zip), false)) << h.errorCode;
  ASSERT_TRUE(AddEmptyEntry(h, "new/", 4, nullptr, 0));
  ASSERT_TRUE(w.addFile(h, w.big, 0));
  {
    // Every write from the one over the old directory on fails (the
    // directory, its end record and the copy's two went through), and so
    // does every cut.
    detail::FileOpsSwap swap;
    static detail::FileOps real;
    static int writes;
    real = detail::fileOps();
    writes = 0;
    detail::fileOps().write = [](detail::FileId f, const void* d, size_t n) -> size_t {
      return ++writes >= 5 ? 0 : real.write(f, d, n);
    };
    detail::fileOps().truncate = [](detail::FileId, uint64_t) { return false; };
    EXPECT_FALSE(FinalizeArchive(h));
    EXPECT_EQ(h.errorCode, kWriteFailed);
  }
  ASSERT_EQ(GetOpenMode(h), OpenMode::Writing);
  EXPECT_EQ(EntryCount(h), 2u);
  {
    // As the file is now; the writer holds it, which Windows lets no reader share.
    const fs::path seen = w.dir / "seen.zip";
    writeFile(seen, readFile(w.zip));
    ArchiveHandle r;
    ASSERT_TRUE(ReaderOpenFile(r, u16(seen))) << r.errorCode;
    ASSERT_EQ(EntryCount(r), 2u);
    Bytes out(content.size());
    EXPECT_TRUE(ExtractToMemory(r, 0, out.data(), out.size())) << r.errorCode;
    EXPECT_EQ(out, content);
  }
  EXPECT_TRUE(FinalizeArchive(h)) << h.errorCode;
  EXPECT_TRUE(EndArchive(h));
  EXPECT_EQ(readFile(w.zip), before);
}

// Taking an archive over and finalising it with nothing added gives the same
// bytes: none is written, so a full disk cannot fail it.
TEST(EngineFaults, AppendOfNothingWritesNothing) {
  World w;
  writeArchive(w.zip, {{"a.bin", mixedBytes(3000), 6}, {"dir/", {}, 0, true}}, false, w.dir.path());
  const Bytes before = readFile(w.zip);
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(w.zip))) << h.errorCode;
  ASSERT_TRUE(BeginFromReader(h, u16(w.zip), false)) << h.errorCode;
  {
    SeamGuard seam;
    seam.failAt(Kind::Write, 1);
    EXPECT_TRUE(FinalizeArchive(h)) << h.errorCode;
    EXPECT_EQ(seam.calls(), 0);
  }
  EXPECT_TRUE(EndArchive(h));
  EXPECT_EQ(readFile(w.zip), before);
}

TEST(EngineFaults, FailedTimeSettingIsIgnored) {
  World w;
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(w.deflatedZip)));
  SeamGuard seam;
  seam.failAt(Kind::SetTimes, 1);
  EXPECT_TRUE(ExtractToFile(h, 0, u16(w.dir / "out")));
  EXPECT_EQ(seam.calls(), 1);
  EXPECT_EQ(h.errorCode, 0);
}

TEST(EngineFaults, FailedLocalTimeGivesZeroDosTime) {
  World w;
  ArchiveHandle h;
  ASSERT_TRUE(w.begin(h));
  SeamGuard seam;
  seam.failAt(Kind::LocalTime, 1);
  ASSERT_TRUE(AddEmptyEntry(h, "d/", 2, nullptr, 0));
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  Bytes b = readFile(w.zip);
  EXPECT_EQ(le16(b, 10), 0u);
  EXPECT_EQ(le16(b, 12), 0u);
}

struct Refusal {
  const char* what;
  std::string name;
  const char* comment;
  uint16_t commentSize;
  int32_t level;
  int32_t code;
};

TEST(EngineFaults, EntryRefusalsWriteNothing) {
  const Refusal cases[] = {
      {"comment count without bytes", "a", nullptr, 3, 6, kInvalidParameter},
      {"empty name", "", nullptr, 0, 6, kInvalidParameter},
      {"leading slash", "/etc/passwd", nullptr, 0, 6, kInvalidFilename},
      {"backslash", "a\\b", nullptr, 0, 6, kInvalidFilename},
      {"drive mark", "c:x", nullptr, 0, 6, kInvalidFilename},
      {"NUL byte", std::string("a\0b", 3), nullptr, 0, 6, kInvalidFilename},
      {"trailing NUL", std::string("d/\0", 3), nullptr, 0, 6, kInvalidFilename},
      {"name over 65535 bytes", std::string(65536, 'n'), nullptr, 0, 6, kInvalidFilename},
      {"level 11", "a", nullptr, 0, 11, kInvalidParameter},
      {"level 15", "a", nullptr, 0, 0xF, kInvalidParameter},
      {"bit 0x400", "a", nullptr, 0, 0x406, kInvalidParameter},
  };
  World w;
  for (bool viaFile : {false, true}) {
    for (const Refusal& c : cases) {
      if (!viaFile && c.level != 6) continue;
      SCOPED_TRACE(std::string(c.what) + (viaFile ? " (file)" : " (empty entry)"));
      ArchiveHandle h;
      ASSERT_TRUE(w.begin(h));
      bool ok = viaFile ? AddFileFromPath(h, c.name.data(), c.name.size(), u16(w.small), c.comment,
                                          c.commentSize, c.level)
                        : AddEmptyEntry(h, c.name.data(), c.name.size(), c.comment, c.commentSize);
      EXPECT_FALSE(ok);
      EXPECT_EQ(h.errorCode, c.code);
      EXPECT_EQ(fs::file_size(w.zip), 0u);
      EXPECT_EQ(EntryCount(h), 0u);
      EXPECT_TRUE(EndArchive(h));
    }
  }
  ArchiveHandle h;
  ASSERT_TRUE(w.begin(h));
  EXPECT_FALSE(AddEmptyEntry(h, nullptr, 0, nullptr, 0));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  // Upper bits other than 0x400 are ignored; a negative word means level 6.
  EXPECT_TRUE(AddFileFromPath(h, "hi", 2, u16(w.small), nullptr, 0, 0x1009));
  EXPECT_TRUE(AddFileFromPath(h, "neg", 3, u16(w.small), nullptr, 0, -1));
  EXPECT_TRUE(EndArchive(h));
}

TEST(EngineFaults, SourceChecksComeBeforeTheHandleState) {
  World w;
  ArchiveHandle h;  // not writing
  EXPECT_FALSE(AddFileFromPath(h, "a", 1, u16(w.dir / "missing"), nullptr, 0, 6));
  EXPECT_EQ(h.errorCode, kStatFailed);
  EXPECT_FALSE(AddFileFromPath(h, "a", 1, u16(w.small), nullptr, 0, 6));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  // A folder has status but cannot be opened as a source.
  ASSERT_TRUE(w.begin(h));
  EXPECT_FALSE(AddFileFromPath(h, "a", 1, u16(w.dir.path()), nullptr, 0, 6));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  EXPECT_TRUE(EndArchive(h));
}

TEST(EngineFaults, ShrinkingSourceFailsWithReadError) {
  World w;
  ArchiveHandle h;
  ASSERT_TRUE(w.begin(h));
  struct Ctx {
    fs::path path;
    std::error_code ec;
  } ctx{w.big, {}};
  Progress p{[](void* c, uint64_t, uint64_t, bool*) {
               auto* x = static_cast<Ctx*>(c);
               fs::resize_file(x->path, 70000, x->ec);
             },
             &ctx};
  bool added = AddFileFromPath(h, "f", 1, u16(w.big), nullptr, 0, 0, p);
  if (ctx.ec) {
    // Windows: the file is opened sharing reads only, so nobody can cut it
    // short while it is read, and the entry comes out whole.
    EXPECT_TRUE(added) << h.errorCode;
    EXPECT_EQ(EntryCount(h), 1u);
    EXPECT_TRUE(EndArchive(h));
    return;
  }
  EXPECT_FALSE(added);
  EXPECT_EQ(h.errorCode, kReadFailed);
  EXPECT_EQ(EntryCount(h), 0u);
  EXPECT_TRUE(EndArchive(h));
}

}  // namespace
}  // namespace ks::zip::test
