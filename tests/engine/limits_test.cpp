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

}  // namespace
}  // namespace ks::zip::test
