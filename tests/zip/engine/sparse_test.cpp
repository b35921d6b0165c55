// Sources of more than 4 GiB (sparse files): refused without ZIP64 before
// anything is written, and a full round trip with it.
#include <fcntl.h>
#include <unistd.h>

#include "test_util.h"

namespace ks::zip::test {
namespace {

class SparseSource : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path source = dir / "sparse.bin";
  fs::path zip = dir / "big.zip";
  void makeSparse(uint64_t size) {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);
  }
};

constexpr uint64_t kFourGiBPlusOne = (uint64_t{1} << 32) + 1;

TEST_F(SparseSource, FourGiBSourceWithoutZip64IsRefusedFirst) {
  makeSparse(kFourGiBPlusOne);
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false));
  bool called = false;
  Progress p{[](void* c, uint64_t, uint64_t, bool*) { *static_cast<bool*>(c) = true; }, &called};
  EXPECT_FALSE(AddFileFromPath(h, "big", 3, u16(source), nullptr, 0, 1, p));
  EXPECT_EQ(h.errorCode, kArchiveTooLarge);
  EXPECT_FALSE(called);
  EXPECT_EQ(fs::file_size(zip), 0u) << "nothing written";
  EXPECT_TRUE(EndArchive(h));
}

TEST_F(SparseSource, FourGiBRoundTripInZip64) {
  makeSparse(kFourGiBPlusOne);
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), true));
  ASSERT_TRUE(AddFileFromPath(h, "big", 3, u16(source), nullptr, 0, 1)) << h.errorCode;
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 0, r));
  EXPECT_EQ(r.uncompressedSize, kFourGiBPlusOne);
  EXPECT_TRUE(IsZip64(h));
  EXPECT_FALSE(ExtractToMemory(h, 0, nullptr, 0));
  EXPECT_EQ(h.errorCode, kBufferTooSmall);
  // Extraction checks size and CRC-32 as it streams; /dev/null keeps the disk out of it.
  EXPECT_TRUE(ExtractToFile(h, 0, u"/dev/null")) << h.errorCode;
  EXPECT_TRUE(ReaderEnd(h));
  if (haveTool("unzip")) {
    CommandResult res = run("unzip -t " + quote(zip));
    EXPECT_EQ(res.status, 0) << res.output;
  }
}

// The archive's writes are swallowed so that passing 4 GiB costs no disk.
TEST_F(SparseSource, EntryCarryingTheArchivePastFourGiB) {
  const uint64_t size = (uint64_t{5} << 29);  // 2.5 GiB, stored twice
  makeSparse(size);
  ArchiveHandle h;
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false));
  {
    detail::FileOpsSwap swap;
    detail::fileOps().write = [](detail::FileId, const void*, size_t n) { return n; };
    EXPECT_TRUE(AddFileFromPath(h, "one", 3, u16(source), nullptr, 0, 0)) << h.errorCode;
    EXPECT_FALSE(AddFileFromPath(h, "two", 3, u16(source), nullptr, 0, 0));
    EXPECT_EQ(h.errorCode, kArchiveTooLarge);
    EXPECT_EQ(EntryCount(h), 1u);
  }
  EXPECT_TRUE(EndArchive(h));
}

}  // namespace
}  // namespace ks::zip::test
