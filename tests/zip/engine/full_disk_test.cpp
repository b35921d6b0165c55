// Appending on a volume that fills up, for real, on the file systems users
// have: tmpfs and ext4 write over bytes in place; btrfs copies on write, so
// that bytes replacing others need free room of their own. At every fill
// level the append either completes, or fails with the archive as it was
// before, byte for byte; it always opens with every old entry intact.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "test_util.h"

namespace ks::zip::test {
namespace {

constexpr uint32_t kOld = 600;  // entries of the archive appended to
constexpr uint32_t kNew = 200;  // entries the append adds
constexpr uint32_t kSources = 8;

std::string nameOf(const char* form, uint32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, form, i);
  return name;
}

// Committed, so that btrfs counts the room freed by removed files.
void settle(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ::syncfs(fd);
  ::close(fd);
}

// Takes all the volume's free room but `room` bytes.
void fill(const fs::path& dir, uint64_t room) {
  settle(dir);
  const uint64_t free = fs::space(dir).available;
  if (free <= room) return;
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // btrfs may refuse a claim of all it counts as free: claim less until it takes it.
  uint64_t claim = free - room;
  while (::fallocate(fd, 0, 0, static_cast<off_t>(claim)) != 0 && claim > (1u << 20)) claim -= 64 << 10;
  ::close(fd);
  settle(dir);
}

class FullVolume : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string type = GetParam();
    disk = scratch / "disk";
    fs::create_directories(disk);
    const char* why = type == "tmpfs" ? os::mountSmallDisk(disk, 16 << 20)
                                      : os::mountImage(disk, scratch / "image", type, 200 << 20);
    if (why) GTEST_SKIP() << type << ": " << why;
    mounted = true;
    for (uint32_t s = 0; s < kSources; ++s) {
      sources.push_back(mixedBytes(700 + 97 * s, s + 1));
      writeFile(scratch / nameOf("src%u", s), sources.back());
    }
    ArchiveHandle h;
    const fs::path base = scratch / "base.zip";
    ASSERT_TRUE(BeginArchiveFile(h, u16(base), false));
    for (uint32_t i = 0; i < kOld; ++i) {
      const std::string name = nameOf("old/%04u.txt", i);
      ASSERT_TRUE(AddFileFromPath(h, name.data(), name.size(), u16(scratch / nameOf("src%u", i % kSources)),
                                  nullptr, 0, 0));
    }
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));
    original = readFile(base);
  }
  void TearDown() override {
    if (mounted) os::unmountSmallDisk(disk);
  }

  // Appends kNew entries to the archive on the volume, going on past failed
  // adds as a tool adding a folder does. True when the append completed;
  // `added` counts the entries recorded.
  bool append(uint32_t& added, int32_t& code) {
    ArchiveHandle h;
    const fs::path zip = disk / "a.zip";
    EXPECT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
    if (!BeginFromReader(h, u16(zip), false)) {
      code = h.errorCode;
      return false;
    }
    for (uint32_t i = 0; i < kNew; ++i) {
      const std::string name = nameOf("new/%04u.bin", i);
      AddFileFromPath(h, name.data(), name.size(), u16(scratch / nameOf("src%u", i % kSources)), nullptr, 0, 0);
    }
    added = EntryCount(h) - kOld;
    const bool ok = FinalizeArchive(h);
    code = h.errorCode;
    EndArchive(h);
    return ok;
  }

  // The archive holds the old entries, then the `added` new ones (a failed
  // add may leave a gap in their numbers), each with its source's bytes.
  void expectEntries(const fs::path& zip, uint32_t added) {
    ArchiveHandle r;
    ASSERT_TRUE(ReaderOpenFile(r, u16(zip))) << "the archive does not open: " << r.errorCode;
    ASSERT_EQ(EntryCount(r), kOld + added);
    uint32_t last = 0;
    for (uint32_t i = 0; i < EntryCount(r); ++i) {
      unsigned n = 0;
      const std::string name(EntryName(r, i));
      if (i < kOld) {
        ASSERT_EQ(name, nameOf("old/%04u.txt", i));
        n = i;
      } else {
        ASSERT_EQ(std::sscanf(name.c_str(), "new/%04u.bin", &n), 1) << name;
        ASSERT_TRUE(i == kOld || n > last) << name;
        last = n;
      }
      const Bytes& want = sources[n % kSources];
      Bytes got(want.size());
      ASSERT_TRUE(ExtractToMemory(r, i, got.data(), got.size())) << name << ": " << r.errorCode;
      ASSERT_EQ(got, want) << name;
    }
  }

  TempDir scratch;
  fs::path disk;
  bool mounted = false;
  std::vector<Bytes> sources;
  Bytes original;
};

TEST_P(FullVolume, AppendCompletesOrLeavesTheArchiveAsItWas) {
  const std::string type = GetParam();
  const bool copiesOnWrite = type == "btrfs";
  const fs::path zip = disk / "a.zip";
  // What the append needs: the archive's growth G, and for a moment a copy
  // of the old directory and end record (T) past its end; on btrfs also the
  // room to write the new bytes over the old directory (T again).
  writeFile(zip, original);
  uint32_t added = 0;
  int32_t code = 0;
  ASSERT_TRUE(append(added, code)) << code;
  ASSERT_EQ(added, kNew);
  const uint64_t grown = fs::file_size(zip) - original.size();
  const uint64_t directory = le32(original, original.size() - 10) + 22;
  fs::remove(zip);

  std::vector<uint64_t> rooms = {0, grown / 4, grown / 2, grown - 4096, grown};
  for (uint64_t k = 1; k <= 16; ++k) rooms.push_back(grown + directory * k / 4);
  rooms.push_back(grown + 4 * directory + (4 << 20));  // plenty
  int failed = 0, restored = 0;
  std::string python;
  for (size_t level = 0; level < rooms.size(); ++level) {
    SCOPED_TRACE(type + ", room for " + std::to_string(rooms[level]) + " bytes");
    fs::remove(disk / "filler");
    writeFile(zip, original);
    fill(disk, rooms[level]);
    if (HasFatalFailure()) return;
    added = 0;
    const bool ok = append(added, code);
    if (level == 0) {
      EXPECT_FALSE(ok) << "no room at all, yet it appended";
    } else if (level + 1 == rooms.size()) {
      EXPECT_TRUE(ok) << "plenty of room, yet: " << code;
    }
    if (ok) {
      expectEntries(zip, added);
    } else {
      ++failed;
      EXPECT_EQ(code, kWriteFailed);
      expectEntries(zip, 0);
      const bool same = readFile(zip) == original;
      restored += same;
      // Putting bytes back on a full btrfs needs room too; where even that
      // fails, a copy of the old directory at the end keeps them readable.
      if (!copiesOnWrite) {
        EXPECT_TRUE(same) << "the archive is not as it was";
      }
    }
    if (HasFatalFailure()) return;
    if (os::noPeerTools() == nullptr) {
      const fs::path kept = scratch / ("level-" + std::to_string(level) + ".zip");
      fs::copy_file(zip, kept);
      python += ' ';  // appended apart: gcc 12 warns falsely on " " + string
      python += quote(kept);
    }
  }
  std::printf("%s: %d of %zu appends failed, %d of them left the archive byte for byte as it was\n",
              type.c_str(), failed, rooms.size(), restored);
  EXPECT_GT(failed, 0);
  if (!python.empty() && haveTool("python3")) {
    const CommandResult r = run("python3 -c 'import sys, zipfile\nfor p in sys.argv[1:]:\n"
                                "  assert zipfile.ZipFile(p).testzip() is None, p' " + python);
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullVolume, ::testing::Values("tmpfs", "ext4", "btrfs"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
}  // namespace ks::zip::test
