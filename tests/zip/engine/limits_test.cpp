// Sizes and counts at and past the 32-bit limits of the plain form.

#include "test_util.h"

namespace ks::zip::test {
namespace {

TEST(EngineLimits, EntryCountLimitOfThePlainForm) {
  TempDir dir;
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    fs::path zip = dir / "many.zip";
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, u16(zip), zip64));
    char name[16];
    for (uint32_t i = 0; i < 65535; ++i) {
      int n = snprintf(name, sizeof name, "e%u", i);
      ASSERT_TRUE(AddEmptyEntry(h, name, static_cast<size_t>(n), nullptr, 0)) << i << ": " << h.errorCode;
    }
    bool added = AddEmptyEntry(h, "one-more", 8, nullptr, 0);
    EXPECT_EQ(added, zip64);
    EXPECT_EQ(h.errorCode, zip64 ? 0 : kTooManyFiles);
    ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
    ASSERT_TRUE(EndArchive(h));
    uint32_t expected = zip64 ? 65536 : 65535;
    ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
    EXPECT_EQ(EntryCount(h), expected);
    EXPECT_EQ(EntryName(h, expected - 1), zip64 ? "one-more" : "e65534");
    EXPECT_TRUE(ReaderEnd(h));
    if (haveTool("python3")) {
      CommandResult r = run("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " + quote(zip));
      EXPECT_EQ(r.output, std::to_string(expected) + "\n");
    }
  }
}

TEST(EngineLimits, LyingZip64CountIsRefusedBeforeAllocating) {
  TempDir dir;
  fs::path zip = dir / "z.zip";
  writeArchive(zip, {{"a", mixedBytes(100)}}, true, dir.path());
  Bytes b = readFile(zip);
  size_t z64 = b.size() - 22 - 20 - 56;
  ASSERT_EQ(le32(b, z64), 0x06064b50u);
  for (size_t field : {24u, 32u}) {
    b[z64 + field + 5] = 0x01;  // 2^40 entries
  }
  writeFile(zip, b);
  ArchiveHandle h;
  EXPECT_FALSE(ReaderOpenFile(h, u16(zip)));
  EXPECT_EQ(h.errorCode, kInvalidHeader);
}

// An end record may claim a central directory of more than 2 GiB, which a
// 32-bit process cannot hold in one block: a sparse file of that size is
// refused with 16 instead of ending the process.
TEST(EngineLimits, DirectoryClaimBeyondWhatMemoryHoldsIsRefused) {
  if (sizeof(size_t) > 4) GTEST_SKIP() << "a 64-bit build holds such a directory and reads its 2 GiB";
  TempDir dir;
  const fs::path zip = dir / "claim.zip";
  const uint64_t claimed = (uint64_t{1} << 31) + 256;
  Bytes end(22, 0);
  const uint8_t head[] = {0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0};
  std::copy(std::begin(head), std::end(head), end.begin());
  for (int i = 0; i < 4; ++i) end[12 + i] = static_cast<uint8_t>(claimed >> (8 * i));
  {
    // The directory's offset 0 and its size put it right before the end record.
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.seekp(static_cast<std::streamoff>(claimed));
    out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    ASSERT_TRUE(out.good());
  }
  ArchiveHandle h;
  EXPECT_FALSE(ReaderOpenFile(h, u16(zip)));
  EXPECT_EQ(h.errorCode, kAllocFailed);
}

// A sparse file of nearly 4 GiB with an empty archive at its end: appending
// to it without ZIP64 would pass the limit.
TEST(EngineLimits, AppendingNearFourGiB) {
  TempDir dir;
  fs::path zip = dir / "near.zip";
  {
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false));
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));
  }
  Bytes end = readFile(zip);
  {
    // Written past the end: the file system leaves a hole before the record.
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.seekp(0xFFFFFFFFll - 60);
    out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    ASSERT_TRUE(out.good());
  }
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  EXPECT_EQ(EntryCount(h), 0u);
  EXPECT_FALSE(BeginFromReader(h, u16(zip), false));
  EXPECT_EQ(h.errorCode, kFileTooLarge);
}

// Appending keeps in memory what follows the directory, to put it back if
// the append fails, so that must be bounded by the directory: a sparse gap of
// 1 GiB (2 GiB in ZIP64 form) between the directory and the end records is
// refused with 6 before anything is allocated for it or written, and the
// reader goes on; a gap of what end records may carry is appended over.
TEST(EngineLimits, AppendingWithAGapAfterTheDirectory) {
  struct Case {
    const char* what;
    bool zip64;
    uint64_t gap;
    bool appends;
  };
  const Case cases[] = {{"plain, 1000 bytes", false, 1000, true},
                        {"plain, 1 GiB", false, uint64_t{1} << 30, false},
                        {"ZIP64, 2 GiB", true, uint64_t{2} << 30, false}};
  TempDir dir;
  const fs::path zip = dir / "gap.zip";
  const Bytes content = mixedBytes(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeArchive(zip, {{"a.bin", content}}, c.zip64, dir.path());
    const Bytes whole = readFile(zip);
    const size_t records = c.zip64 ? 22 + 20 + 56 : 22;  // the end records follow the gap
    {
      std::ofstream out(zip, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() - records));
      out.seekp(static_cast<std::streamoff>(whole.size() - records + c.gap));
      out.write(reinterpret_cast<const char*>(whole.data() + whole.size() - records),
                static_cast<std::streamsize>(records));
      ASSERT_TRUE(out.good());
    }
    const uint64_t size = fs::file_size(zip);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
    if (!c.appends) {
      EXPECT_FALSE(BeginFromReader(h, u16(zip), c.zip64));
      EXPECT_EQ(h.errorCode, kUnsupportedFeature);
      ASSERT_EQ(GetOpenMode(h), OpenMode::Reading);
      Bytes out(content.size());
      EXPECT_TRUE(ExtractToMemory(h, 0, out.data(), out.size())) << h.errorCode;
      EXPECT_EQ(out, content);
      EXPECT_TRUE(ReaderEnd(h));
      EXPECT_EQ(fs::file_size(zip), size);
      continue;
    }
    ASSERT_TRUE(BeginFromReader(h, u16(zip), c.zip64)) << h.errorCode;
    ASSERT_TRUE(AddEmptyEntry(h, "added/", 6, nullptr, 0));
    ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
    ASSERT_TRUE(EndArchive(h));
    EXPECT_LT(fs::file_size(zip), whole.size() + 200) << "the gap is gone";
    ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
    EXPECT_EQ(EntryCount(h), 2u);
    EXPECT_TRUE(ReaderEnd(h));
  }
}

}  // namespace
}  // namespace ks::zip::test
