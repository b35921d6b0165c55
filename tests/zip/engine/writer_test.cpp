// The archive as written, byte for byte, and the streaming add's progress,
// cancel and append behaviour.
#include <zlib.h>

#include <cstring>
#include <ctime>

#include "test_util.h"

namespace ks::zip::test {
namespace {

// Expected records are built here independently of the engine's writer.
struct Expect {
  // Holds the bytes expected so far; the methods append to it and return the object, so a record
  // reads as one chain of fields in file order.
  Bytes b;
  Expect& u16(uint32_t v) { return put(v, 2); }
  // Takes 64 bits so that size_t values pass without a cast. Just the low four bytes are kept, so
  // the value must fit in 32 bits.
  Expect& u32(uint64_t v) { return put(v, 4); }
  Expect& u64(uint64_t v) { return put(v, 8); }
  Expect& bytes(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Expect& bytes(const Bytes& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Appends the low n bytes of v, least significant first, as ZIP stores its numbers: put(0x0800,
  // 2) adds 00 then 08.
  Expect& put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

class EngineWriter : public ::testing::Test {
 protected:
  // DOS times hold local time, and the expected values below are worked out in UTC, so the zone
  // has to be set before the first archive is written.
  static void SetUpTestSuite() {
    os::setTimeZone("UTC");
  }
  TempDir dir;
  fs::path archive = dir / "out.zip";
};

// Without entries the plain form is the 22-byte end record. The ZIP64 form puts a 56-byte record
// and a 20-byte locator in front of it: 56 + 20 + 22 = 98.
TEST_F(EngineWriter, EmptyArchivesAreTheEndRecordsAlone) {
  for (bool zip64 : {false, true}) {
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, u16(archive), zip64));
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));
    Expect e;
    if (zip64) {
      // The 44 is the record's length without its signature and the length field itself: 56 - 4 -
      // 8. The last four zeros are the two entry counts, the directory's size and its offset.
      e.u32(0x06064b50).u64(44).u16(0x031E).u16(0x002D).u32(0).u32(0).u64(0).u64(0).u64(0).u64(0);
      e.u32(0x07064b50).u32(0).u64(0).u32(1);
    }
    // The same in both forms: with ZIP64 the end record still holds the real zeros, not the
    // all-ones markers that point a reader to the ZIP64 record.
    e.u32(0x06054b50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u16(0);
    EXPECT_EQ(readFile(archive), e.b) << "zip64=" << zip64;
    EXPECT_EQ(readFile(archive).size(), zip64 ? 98u : 22u);
  }
}

// One entry of each kind, in both forms: the whole file is compared.
TEST_F(EngineWriter, RecordsOfEachEntryKindByteForByte) {
  const int64_t mtime = 1589711443;  // 2020-05-17 10:30:43 UTC: odd second rounds down
  // Hours, minutes and two-second units packed into 5, 6 and 5 bits: 43 / 2 gives 21, so the value
  // is 20480 + 960 + 21 = 21461.
  const uint16_t dosTime = 10 * 2048 + 30 * 32 + 43 / 2;
  const uint16_t dosDate = (2020 - 1980) * 512 + 5 * 32 + 17;
  const Bytes text = mixedBytes(5000);
  struct Case {
    const char* what;
    std::string name;
    int32_t level;  // -1: AddEmptyEntry
    Bytes data;
  };
  // The payload and its size choose the path: level 0 stores, a positive level deflates when there
  // are more than three bytes, and -1 adds an entry without a source file.
  const Case cases[] = {
      {"stored", "docs/stored.bin", 0, text},
      {"deflated", "deflated.txt", 6, text},
      {"directory", "folder/", -1, {}},
      {"empty file", "empty.txt", 9, {}},
      {"tiny file at level 9 is stored", "two.bin", 9, {'h', 'i'}},
  };
  for (bool zip64 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (zip64 ? " zip64" : ""));
      SeamGuard seam;
      // An entry without a source takes its time from the clock, a file takes it from the source's
      // modification time. Both are set to mtime, so one expected time serves all cases.
      seam.fixClock(mtime);
      ArchiveHandle h;
      ASSERT_TRUE(BeginArchiveFile(h, u16(archive), zip64));
      if (c.level < 0) {
        ASSERT_TRUE(AddEmptyEntry(h, c.name.data(), c.name.size(), nullptr, 0));
      } else {
        fs::path src = dir / "src";
        writeFile(src, c.data);
        ASSERT_TRUE(os::setFileTimes(src, mtime, mtime));
        ASSERT_TRUE(AddFileFromPath(h, c.name.data(), c.name.size(), u16(src), nullptr, 0, c.level));
      }
      ASSERT_TRUE(FinalizeArchive(h));
      ASSERT_TRUE(EndArchive(h));

      // Sources of three bytes or fewer are stored whatever the level, which is why the empty and
      // the two-byte case at level 9 expect method 0.
      bool deflated = c.level > 0 && c.data.size() > 3;
      // The writer is held to the exact bytes that deflateRaw gets from zlib at this level.
      // Another valid DEFLATE stream of the same data would fail here, so a change of the writer's
      // compression settings shows up in this test.
      Bytes payload = deflated ? deflateRaw(c.data, c.level) : c.data;
      uint32_t crc = c.data.empty() ? 0 : static_cast<uint32_t>(crc32(0, c.data.data(), static_cast<uInt>(c.data.size())));
      // The version needed to extract: 20 (2.0) for DEFLATE, and 0 for stored data and
      // directories. It appears in both the local and the central record.
      uint16_t version = deflated ? 20 : 0;
      Expect e;
      // Flag 0x0800 marks the name as UTF-8 and is expected even for these plain ASCII names.
      // Method 8 is DEFLATE, 0 is stored.
      e.u32(0x04034b50).u16(version).u16(0x0800).u16(deflated ? 8 : 0).u16(dosTime).u16(dosDate).u32(crc);
      // In ZIP64 form the local sizes are all-ones markers even for small entries, and the real
      // sizes move to the extra field after the name.
      if (zip64) e.u32(0xFFFFFFFF).u32(0xFFFFFFFF);
      else e.u32(payload.size()).u32(c.data.size());
      e.u16(c.name.size()).u16(zip64 ? 20 : 0).bytes(c.name);
      // Field id 1 with 16 bytes of content, 20 in all with its own header. The uncompressed size
      // comes first here, the reverse of the order in the fixed part of the header.
      if (zip64) e.u16(1).u16(16).u64(c.data.size()).u64(payload.size());
      e.bytes(payload);
      size_t cdOffset = e.b.size();
      e.u32(0x02014b50).u16(0).u16(version).u16(0x0800).u16(deflated ? 8 : 0).u16(dosTime).u16(dosDate);
      // The central record carries the real 32-bit sizes and no extra field in either form, since
      // these entries are small enough to fit.
      e.u32(crc).u32(payload.size()).u32(c.data.size()).u16(c.name.size()).u16(0).u16(0).u16(0).u16(0);
      // 0x10 is the DOS directory attribute. The local header offset is 0 because the archive
      // holds a single entry.
      e.u32(c.level < 0 ? 0x10 : 0).u32(0).bytes(c.name);
      size_t cdSize = e.b.size() - cdOffset;
      // The ZIP64 record starts where the directory ends; the locator has to name this position.
      size_t z64 = e.b.size();
      if (zip64) {
        e.u32(0x06064b50).u64(44).u16(0x031E).u16(0x002D).u32(0).u32(0).u64(1).u64(1).u64(cdSize).u64(cdOffset);
        e.u32(0x07064b50).u32(0).u64(z64).u32(1);
      }
      // Real counts, size and offset are expected here in ZIP64 form too, so a reader that knows
      // no ZIP64 still finds the directory of a small archive.
      e.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(cdSize).u32(cdOffset).u16(0);
      EXPECT_EQ(readFile(archive), e.b);
    }
  }
}

// The DOS year runs from 1980 to 2107: times outside are held at the nearer
// end instead of wrapping into another century, for files and empty entries.
struct DosCase {
  const char* what;
  int64_t time;  // UTC
  uint16_t dosTime, dosDate;
};
// The lowest date is year offset 0, month 1, day 1, that is 33. Zero would mean month 0 and day 0,
// which is no date.
constexpr uint16_t kMinTime = 0, kMinDate = 1 * 32 + 1;
// The last time a DOS field can hold is 23:59:58, its seconds stored as 29 units of two; 127 is
// the offset of the year 2107 from 1980.
constexpr uint16_t kMaxTime = 23 * 2048 + 59 * 32 + 29, kMaxDate = 127 * 512 + 12 * 32 + 31;

// Writes a one-entry archive twice for each case, once with the time coming from the clock and
// once from a source file, and compares the times in the local header and in the central record.
// Each round overwrites the same path.
void expectDosTimes(const fs::path& dir, const fs::path& archive, std::initializer_list<DosCase> cases) {
  for (const DosCase& c : cases) {
    for (bool viaFile : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (viaFile ? " (file)" : " (empty entry)"));
      SeamGuard seam;
      // A case must not use time 0: SeamGuard takes 0 as "no fixed clock" and would leave the real
      // time in place for the empty entry.
      seam.fixClock(c.time);
      ArchiveHandle h;
      ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
      if (viaFile) {
        const fs::path src = dir / "src";
        writeFile(src, Bytes{'a', 'b'});
        ASSERT_TRUE(os::setFileTimes(src, c.time, c.time));
        ASSERT_TRUE(AddFileFromPath(h, "f", 1, u16(src), nullptr, 0, 6));
      } else {
        ASSERT_TRUE(AddEmptyEntry(h, "d/", 2, nullptr, 0));
      }
      ASSERT_TRUE(FinalizeArchive(h));
      ASSERT_TRUE(EndArchive(h));
      const Bytes b = readFile(archive);
      // Without an archive comment the end record is the last 22 bytes, and its field at 16 is the
      // offset of the directory, here of its single record.
      const size_t central = le32(b, b.size() - 22 + 16);
      EXPECT_EQ(le16(b, 10), c.dosTime);
      EXPECT_EQ(le16(b, 12), c.dosDate);
      // The central record has a "version made by" field that the local header lacks, so its time
      // and date lie two bytes further on, at 12 and 14 instead of 10 and 12.
      EXPECT_EQ(le16(b, central + 12), c.dosTime);
      EXPECT_EQ(le16(b, central + 14), c.dosDate);
    }
  }
}

// The cases sit on both sides of the boundary: one second before 1980 is held at its start, while
// three seconds into it is kept and gives 3 / 2 = 1, so the limit does not swallow valid times.
TEST_F(EngineWriter, TimesBefore1980AreHeldAtItsStart) {
  expectDosTimes(dir.path(), archive,
                 {{"1969-12-31", -86400, kMinTime, kMinDate},
                  {"1979-12-31 23:59:59", 315532799, kMinTime, kMinDate},
                  {"1980-01-01 00:00:00", 315532800, kMinTime, kMinDate},
                  {"1980-01-01 00:00:03", 315532803, 1, kMinDate}});
}

// 23:59:58 and 23:59:59 both round to 29 and are still in range; one second later is the first
// time that has to be held back.
TEST_F(EngineWriter, TimesAfter2107AreHeldAtItsEnd) {
  if (sizeof(time_t) < 8) GTEST_SKIP() << "times past 2038 need a 64-bit time_t";
  expectDosTimes(dir.path(), archive,
                 {{"2107-12-31 23:59:58", 4354819198, kMaxTime, kMaxDate},
                  {"2107-12-31 23:59:59", 4354819199, kMaxTime, kMaxDate},
                  {"2108-01-01 00:00:00", 4354819200, kMaxTime, kMaxDate},
                  {"2200-06-01", 7273267200, kMaxTime, kMaxDate}});
}

TEST_F(EngineWriter, DirectoryAttributeOnlyForTrailingSlash) {
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
  ASSERT_TRUE(AddEmptyEntry(h, "a/", 2, nullptr, 0));
  ASSERT_TRUE(AddEmptyEntry(h, "b", 1, nullptr, 0));
  // Entries can be described while the archive is still being written, before the directory exists
  // in the file.
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 0, r));
  EXPECT_EQ(r.externalAttributes, 0x10u);
  EXPECT_TRUE(r.isDirectory);
  ASSERT_TRUE(DescribeEntry(h, 1, r));
  EXPECT_EQ(r.externalAttributes, 0u);
  EXPECT_FALSE(r.isDirectory);
  EXPECT_TRUE(FinalizeArchive(h));
  EXPECT_TRUE(EndArchive(h));
}

TEST_F(EngineWriter, CommentGoesToTheCentralRecordOnly) {
  const std::string comment = "a comment";
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
  fs::path src = dir / "src";
  writeFile(src, "content");
  ASSERT_TRUE(AddFileFromPath(h, "f", 1, u16(src), comment.data(), static_cast<uint16_t>(comment.size()), 0));
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  Bytes b = readFile(archive);
  EXPECT_EQ(le16(b, 28), 0u);  // no local extra, and no comment field in local headers
  // Local header of 30 bytes, a one-byte name and seven bytes of content stored at level 0: the
  // directory starts at 38.
  size_t cd = 30 + 1 + 7;
  ASSERT_EQ(le32(b, cd), 0x02014b50u);
  EXPECT_EQ(le16(b, cd + 32), comment.size());
  // The comment follows the 46 fixed bytes and the one-byte name, as the record has no extra
  // field.
  EXPECT_EQ(std::string(b.begin() + cd + 46 + 1, b.begin() + cd + 46 + 1 + comment.size()), comment);
  // The sizes add up to the whole file, 38 + 46 + 1 + 9 + 22 = 116, so the comment can't be
  // present a second time anywhere else.
  EXPECT_EQ(b.size(), cd + 46 + 1 + comment.size() + 22);
}

struct Calls {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  size_t cancelAt = 0;  // 1-based call that cancels; 0 never
  // A plain function, as Progress carries a function pointer and a context. Each call is recorded
  // before the cancel check, so the cancelling call is counted in seen. The flag has to arrive
  // false each time.
  static void call(void* ctx, uint64_t current, uint64_t total, bool* cancel) {
    auto* self = static_cast<Calls*>(ctx);
    EXPECT_FALSE(*cancel);
    self->seen.emplace_back(current, total);
    if (self->seen.size() == self->cancelAt) *cancel = true;
  }
  // The result points at this object, which must stay alive and in place until the add returns.
  Progress progress() { return {&Calls::call, this}; }
};

// Progress comes once per chunk of 65536 source bytes, and the last call reports current equal to
// total. Equal sequences at levels 0 and 6 show that it counts bytes read, not compressed bytes;
// an empty source makes no call.
TEST_F(EngineWriter, ProgressCallsPerChunk) {
  using Seq = std::vector<std::pair<uint64_t, uint64_t>>;
  const std::pair<size_t, Seq> cases[] = {
      {0, {}},
      {2, {{2, 2}}},
      {3, {{3, 3}}},
      {65536, {{65536, 65536}}},
      {65537, {{65536, 65537}, {65537, 65537}}},
      {200000, {{65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}},
  };
  for (int32_t level : {0, 6}) {
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
    for (const auto& [size, expected] : cases) {
      fs::path src = dir / "src";
      writeFile(src, mixedBytes(size));
      Calls calls;
      char name[32];
      snprintf(name, sizeof name, "f%zu", size);
      ASSERT_TRUE(AddFileFromPath(h, name, strlen(name), u16(src), nullptr, 0, level, calls.progress()));
      EXPECT_EQ(calls.seen, expected) << "size " << size << " level " << level;
      EntryRecord r{};
      // The entry just added is the last one, as this archive collects all the sizes of one level.
      ASSERT_TRUE(DescribeEntry(h, EntryCount(h) - 1, r));
      EXPECT_EQ(r.method, (level == 0 || size <= 3) ? 0 : 8);
      EXPECT_EQ(r.uncompressedSize, size);
    }
    EXPECT_TRUE(FinalizeArchive(h));
    EXPECT_TRUE(EndArchive(h));
  }
}

// The writer does not fall back to storing when DEFLATE makes the data larger, so the method stays
// 8 and the compressed size exceeds the original.
TEST_F(EngineWriter, IncompressibleDataStaysDeflated) {
  Bytes noise(100000);
  uint32_t x = 7;
  // The top byte is taken because the low bits of such a generator repeat after short periods,
  // which DEFLATE could exploit.
  for (auto& v : noise) v = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  fs::path src = dir / "noise";
  writeFile(src, noise);
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
  ASSERT_TRUE(AddFileFromPath(h, "n", 1, u16(src), nullptr, 0, 9));
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 0, r));
  EXPECT_EQ(r.method, 8);
  EXPECT_GT(r.compressedSize, r.uncompressedSize);
  EXPECT_TRUE(FinalizeArchive(h));
  EXPECT_TRUE(EndArchive(h));
}

TEST_F(EngineWriter, CancelRecordsNothingAndKeepsTheCode) {
  fs::path src = dir / "src";
  writeFile(src, mixedBytes(200000));
  // 200000 bytes make four chunks, so 1 cancels at the first call and 4 at the last, when the
  // whole source has been read.
  for (size_t cancelAt : {1u, 4u}) {
    for (int32_t level : {0, 6}) {
      SCOPED_TRACE("cancel at " + std::to_string(cancelAt) + " level " + std::to_string(level));
      ArchiveHandle h;
      ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
      ASSERT_FALSE(AddEmptyEntry(h, "/bad", 4, nullptr, 0));  // leaves code 25 behind
      ASSERT_TRUE(AddEmptyEntry(h, "first/", 6, nullptr, 0));
      Calls calls;
      calls.cancelAt = cancelAt;
      EXPECT_FALSE(AddFileFromPath(h, "big", 3, u16(src), nullptr, 0, level, calls.progress()));
      EXPECT_EQ(calls.seen.size(), cancelAt);
      // Still the code of the refused "/bad": neither the successful add after it nor the cancel
      // touches errorCode, so a caller can't tell a cancel by its code.
      EXPECT_EQ(h.errorCode, 25);
      EXPECT_EQ(EntryCount(h), 1u);
      // The archive stays usable after a cancel. The next header goes to offset 36, over whatever
      // the dropped entry had written there.
      ASSERT_TRUE(AddEmptyEntry(h, "next/", 5, nullptr, 0));
      EntryRecord first{}, next{};
      ASSERT_TRUE(DescribeEntry(h, 0, first));
      ASSERT_TRUE(DescribeEntry(h, 1, next));
      EXPECT_EQ(next.localHeaderOffset, 30u + 6u);  // right after the first entry
      ASSERT_TRUE(FinalizeArchive(h));
      ASSERT_TRUE(EndArchive(h));
    }
  }
}

// Without truncation the dropped entry's bytes would lie past the end record,
// more than 64 KiB of them, and no reader could find the directory.
TEST_F(EngineWriter, FinalizeCutsTheBytesOfACancelledEntry) {
  fs::path small = dir / "small";
  writeFile(small, "keep me");
  fs::path big = dir / "big";
  // Half of mixedBytes is noise, so even the deflated form stays well above the 64 KiB that
  // readers search back for the end record.
  writeFile(big, mixedBytes(400000, 3));
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
  ASSERT_TRUE(AddFileFromPath(h, "small.txt", 9, u16(small), nullptr, 0, 6));
  Calls calls;
  calls.cancelAt = 7;  // the last of ceil(400000 / 65536) calls
  EXPECT_FALSE(AddFileFromPath(h, "big.bin", 7, u16(big), nullptr, 0, 6, calls.progress()));
  ASSERT_EQ(calls.seen.size(), 7u);
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  Bytes b = readFile(archive);
  ASSERT_GE(b.size(), 22u);
  EXPECT_EQ(le32(b, b.size() - 22), 0x06054b50u) << "the file ends with the end record";
  if (haveTool("unzip")) {
    CommandResult r = run("unzip -l " + quote(archive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("small.txt"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("big.bin"), std::string::npos) << r.output;
  }
  if (haveTool("python3")) {
    // Python gives the exact list of names, which also rules out extra entries that a search for
    // two names would miss.
    CommandResult r = run("python3 -c \"import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).namelist())\" " + quote(archive));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "['small.txt']\n");
  }
}

TEST_F(EngineWriter, AppendAfterBeginFromReader) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    writeArchive(archive, {{"one.txt", mixedBytes(3000, 1)}, {"d/", {}, 0, true}}, zip64, dir.path());
    uint64_t oldSize = fs::file_size(archive);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, u16(archive)));
    EXPECT_EQ(IsZip64(h), zip64);
    // Turns the reading handle into a writing one on the same archive. The form passed has to suit
    // the archive: asking for ZIP64 on a plain one is refused, as a later test shows.
    ASSERT_TRUE(BeginFromReader(h, u16(archive), zip64)) << h.errorCode;
    EXPECT_EQ(GetOpenMode(h), OpenMode::Writing);
    EXPECT_EQ(IsZip64(h), zip64);
    fs::path src = dir / "two";
    Bytes two = mixedBytes(70000, 2);
    writeFile(src, two);
    ASSERT_TRUE(AddFileFromPath(h, "two.bin", 7, u16(src), nullptr, 0, 6));
    // Taken before the archive is closed, to be compared below with the size the file had before
    // the append.
    EntryRecord added{};
    ASSERT_TRUE(DescribeEntry(h, 2, added));
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));

    ASSERT_TRUE(ReaderOpenFile(h, u16(archive))) << h.errorCode;
    ASSERT_EQ(EntryCount(h), 3u);
    EXPECT_EQ(EntryName(h, 0), "one.txt");
    EXPECT_EQ(EntryName(h, 1), "d/");
    EXPECT_EQ(EntryName(h, 2), "two.bin");
    EXPECT_EQ(IsZip64(h), zip64);
    // The new entry went where the old directory began.
    EXPECT_LT(added.localHeaderOffset, oldSize);
    // Reading the new entry back shows that its data lie where the rewritten directory says.
    Bytes out(two.size());
    ASSERT_TRUE(ExtractToMemory(h, 2, out.data(), out.size())) << h.errorCode;
    EXPECT_EQ(out, two);
    EXPECT_TRUE(ReaderEnd(h));
  }
}

// Appending to an archive with bytes in front of it (offsets not adjusted):
// the result stores every offset where its bytes really are, so no reader
// has to guess the shift from bytes that may hold stale signatures.
TEST_F(EngineWriter, AppendAfterPrependedDataStoresTrueOffsets) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    writeArchive(archive, {{"one.txt", mixedBytes(3000, 1)}, {"d/", {}, 0, true}}, zip64, dir.path());
    Bytes bytes = readFile(archive);
    // 17 bytes of script and 300 zeros. The archive's own offsets still count from its old start,
    // so the first entry is recorded at 0 but lies at 317.
    const std::string stub = "#!/bin/sh\nexit 0\n" + std::string(300, '\0');
    Bytes prefixed(stub.begin(), stub.end());
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    writeFile(archive, prefixed);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, u16(archive))) << h.errorCode;
    ASSERT_TRUE(BeginFromReader(h, u16(archive), zip64)) << h.errorCode;
    ASSERT_TRUE(AddEmptyEntry(h, "added/", 6, nullptr, 0)) << h.errorCode;
    ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
    ASSERT_TRUE(EndArchive(h));

    const Bytes out = readFile(archive);
    const size_t endAt = out.size() - 22;
    ASSERT_EQ(le32(out, endAt), 0x06054b50u);
    uint64_t cdSize = le32(out, endAt + 12), cdOffset = le32(out, endAt + 16);
    size_t recordsAt = endAt;
    if (zip64) {
      // Back over the 20-byte locator and the 56-byte record. The record holds the directory's
      // size at 40 and its offset at 48; the locator holds the record's offset at 8.
      recordsAt = endAt - 20 - 56;
      ASSERT_EQ(le64(out, endAt - 20 + 8), recordsAt);  // the locator names the record's place
      cdSize = le64(out, recordsAt + 40);
      cdOffset = le64(out, recordsAt + 48);
    }
    // The directory has to end exactly where the next record begins. An offset still counted from
    // the archive's old start would miss by the 317 bytes of the stub.
    EXPECT_EQ(cdOffset + cdSize, recordsAt);
    ASSERT_TRUE(ReaderOpenFile(h, u16(archive))) << h.errorCode;
    ASSERT_EQ(EntryCount(h), 3u);
    EXPECT_EQ(EntryName(h, 2), "added/");
    EntryRecord first{};
    ASSERT_TRUE(DescribeEntry(h, 0, first));
    // The old entry must have moved with the rest: its offset is now the true 317, not the 0 it
    // was written with.
    EXPECT_EQ(first.localHeaderOffset, stub.size());
    Bytes content(3000);
    EXPECT_TRUE(ExtractToMemory(h, 0, content.data(), content.size())) << h.errorCode;
    EXPECT_EQ(content, mixedBytes(3000, 1));
    EXPECT_TRUE(ReaderEnd(h));
    if (haveTool("unzip")) {
      EXPECT_EQ(run("unzip -tqq " + quote(archive)).status, 0);
    }
  }
}

// An entry of a damaged archive whose stated data runs over the directory
// keeps those bytes: appended entries start after them, and the archive
// still opens (it used to be cut short under the entry).
TEST_F(EngineWriter, AppendKeepsOldDataThatOverlapsTheDirectory) {
  writeArchive(archive, {{"a", Bytes(100, 'a')}}, false, dir.path());
  Bytes bytes = readFile(archive);
  const size_t endAt = bytes.size() - 22;
  const size_t cdAt = le32(bytes, endAt + 16);
  // The entry's data start at 31, after the 30-byte header and the one-byte name, so this length
  // ends them at endAt, with the whole old directory inside.
  const uint32_t stated = static_cast<uint32_t>(endAt - 30 - 1);  // the data reach the end record
  // Overwrites the compressed size in the central record, at 20, low byte first; the local header
  // keeps the true size.
  for (int i = 0; i < 4; ++i) bytes[cdAt + 20 + i] = static_cast<uint8_t>(stated >> (8 * i));
  writeFile(archive, bytes);
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(archive))) << h.errorCode;
  ASSERT_TRUE(BeginFromReader(h, u16(archive), false)) << h.errorCode;
  ASSERT_TRUE(AddEmptyEntry(h, "added/", 6, nullptr, 0)) << h.errorCode;
  ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
  ASSERT_TRUE(EndArchive(h));
  const Bytes out = readFile(archive);
  ASSERT_GE(out.size(), endAt);
  // The bytes up to the old end record must be unchanged, old directory included, as they count as
  // the entry's data. The new entry and directory go after them.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<long>(endAt), out.begin()));
  ASSERT_TRUE(ReaderOpenFile(h, u16(archive))) << h.errorCode;
  ASSERT_EQ(EntryCount(h), 2u);
  EntryRecord added{};
  ASSERT_TRUE(DescribeEntry(h, 1, added));
  EXPECT_GE(added.localHeaderOffset, endAt);
  EXPECT_TRUE(ReaderEnd(h));
}

// An atomic save that put another document at the archive's path after the
// archive was opened: appending must not write the old directory into that
// document's middle. It fails with 28 and leaves the document as it was,
// whether the file was replaced while the reader held it open or while the
// reader's stream gave way to one that writes (reached through the seam).
TEST_F(EngineWriter, AppendRefusesAnotherFileAtTheArchivesPath) {
  static fs::path staged, target;  // for the seam's plain function
  staged = dir / "saved.doc";
  target = archive;
  // The first round swaps the file before BeginFromReader is called, the second in the middle of
  // it, at the moment it reopens the path for writing.
  for (bool whileReading : {true, false}) {
    SCOPED_TRACE(whileReading ? "replaced while the reader held it" : "replaced while reopening");
    // Builds the archive anew in each round, because the round before may have left the document
    // at this path.
    writeArchive(archive, {{"one.txt", mixedBytes(3000, 1)}}, false, dir.path());
    const Bytes document = mixedBytes(5000, 9);
    writeFile(staged, document);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, u16(archive)));
    bool ok;
    if (whileReading) {
      std::error_code ec;
      // The error_code form reports a refused rename instead of throwing, so the branch below can
      // handle it.
      fs::rename(staged, archive, ec);
      if (ec) {
        // Windows: the reader's handle shares no deletion, so no save can
        // replace the file while it is open.
        EXPECT_TRUE(os::windowsPathRules()) << ec.message();
        EXPECT_TRUE(ReaderEnd(h));
        continue;
      }
      ok = BeginFromReader(h, u16(archive), false);
    } else {
      detail::FileOpsSwap swap;
      static detail::FileOps real;
      // The real functions are copied before open is replaced. The copy is static because a lambda
      // used as a plain function pointer can't capture it.
      real = detail::fileOps();
      detail::fileOps().open = [](const detail::PathChar* p, detail::FileMode m) {
        // The document takes the path just before the writing stream is opened, so the engine gets
        // a stream on the wrong file and has to notice it.
        if (m == detail::FileMode::ReadWrite) fs::rename(staged, target);
        return real.open(p, m);
      };
      ok = BeginFromReader(h, u16(archive), false);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(h.errorCode, kFileReplaced);
    // The reader's stream is gone as well, so there is nothing left to end. A refusal for a bad
    // parameter, tested next, leaves the handle reading.
    EXPECT_EQ(GetOpenMode(h), OpenMode::None);
    EXPECT_EQ(readFile(archive), document);
  }
}

TEST_F(EngineWriter, ZipFormRequestedOnAPlainArchiveIsRefused) {
  writeArchive(archive, {{"a", {'x', 'y', 'z', 'w'}}}, false, dir.path());
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(archive)));
  // Refused before the reader is given up: the handle keeps its mode, and ReaderEnd still
  // succeeds.
  EXPECT_FALSE(BeginFromReader(h, u16(archive), true));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  EXPECT_EQ(GetOpenMode(h), OpenMode::Reading);
  EXPECT_TRUE(ReaderEnd(h));
}

TEST_F(EngineWriter, BeginTruncatesAnExistingFileAtOnce) {
  writeFile(archive, mixedBytes(1000));
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(archive), false));
  // The old content goes when the archive is begun, not at the first write, so a caller that
  // begins and then gives up has already lost the file.
  EXPECT_EQ(fs::file_size(archive), 0u);
  EXPECT_TRUE(EndArchive(h));
}

TEST_F(EngineWriter, UnicodePaths) {
  fs::path sub = dir / "Ünïcødé 文件 🎁";
  fs::create_directories(sub);
  fs::path zip = sub / "архив.zip";
  fs::path src = sub / "ソース.txt";
  writeFile(src, "unicode content");
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false)) << h.errorCode;
  ASSERT_TRUE(AddFileFromPath(h, "x", 1, u16(src), nullptr, 0, 6)) << h.errorCode;
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  fs::path target = sub / "ausgepackt-ß.txt";
  ASSERT_TRUE(ExtractToFile(h, 0, u16(target))) << h.errorCode;
  EXPECT_EQ(readFile(target), readFile(src));
  EXPECT_TRUE(ReaderEnd(h));
  // A lone surrogate is no path at all.
  std::u16string broken = u16(zip);
  broken.push_back(u'\xD800');
  EXPECT_FALSE(ReaderOpenFile(h, broken));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  // Nor is one with a NUL, which would otherwise open the path before it.
  std::u16string cut = u16(zip) + u'\0' + u"ignored";
  EXPECT_FALSE(ReaderOpenFile(h, cut));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  // Beginning is tested as well as reading, because the path before the NUL is the archive just
  // made, and beginning there would empty it.
  EXPECT_FALSE(BeginArchiveFile(h, cut, false));
  EXPECT_EQ(h.errorCode, kOpenFailed);
}

TEST_F(EngineWriter, HandleZeroingReleasesAnOpenArchive) {
  auto* h = new ArchiveHandle{};
  ASSERT_TRUE(BeginArchiveFile(*h, u16(archive), false));
  ASSERT_TRUE(AddEmptyEntry(*h, "a/", 2, nullptr, 0));
  *h = ArchiveHandle{};
  // Assigning an empty handle over an open one has to drop the archive and reset the state; the
  // handle then begins at the same path again, as a fresh one would.
  EXPECT_EQ(GetOpenMode(*h), OpenMode::None);
  EXPECT_EQ(h->errorCode, 0);
  ASSERT_TRUE(BeginArchiveFile(*h, u16(archive), false));
  EXPECT_TRUE(FinalizeArchive(*h));
  EXPECT_TRUE(EndArchive(*h));
  delete h;
}

}  // namespace
}  // namespace ks::zip::test
