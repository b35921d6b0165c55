// A fixed set of archives, written by every build into the build folder's
// same-archives/ with the clock, the time zone and the sources' times fixed,
// so that scripts/compare_archives.sh can show that the Windows builds (under
// Wine) write byte for byte what the Linux build writes, and let the Linux
// peers read the Windows ones.
#include "test_util.h"

namespace ks::zip::test {
namespace {

constexpr int64_t kClock = 1700000000;    // 2023-11-14, the time of entries without a source
constexpr int64_t kSources = 1600000001;  // an odd second: the DOS time rounds it

struct Source {
  std::string name;
  Bytes data;
  int32_t level;
};

TEST(SameArchives, WrittenWithFixedClockAndZone) {
  // East of UTC and without daylight saving: local time shows in the DOS
  // times, and every C run-time reads this zone the same way.
  os::setTimeZone("KST-3");
  SeamGuard clock;
  clock.fixClock(kClock);
  TempDir scratch;
  const fs::path out = fs::path(KS_BINARY_DIR) / "same-archives";
  fs::create_directories(out);

  const std::vector<Source> sources = {
      {"text.txt", Bytes(5000, 'a'), 6},
      {"mixed.bin", mixedBytes(200000), 1},
      {"stored.bin", mixedBytes(70000, 7), 0},
      {"best.bin", mixedBytes(100000, 3), 9},
      {"empty.txt", {}, 6},
      {"docs/\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80.txt", Bytes(300, 'u'), 6},
  };
  const std::string comment = "an entry comment";
  for (bool zip64 : {false, true}) {
    const fs::path archive = out / (zip64 ? "zip64.zip" : "plain.zip");
    ArchiveHandle h;
    ASSERT_TRUE(BeginArchiveFile(h, u16(archive), zip64)) << h.errorCode;
    ASSERT_TRUE(AddEmptyEntry(h, "docs/", 5, nullptr, 0)) << h.errorCode;
    int n = 0;
    for (const Source& s : sources) {
      const fs::path src = scratch / ("src-" + std::to_string(n++));
      writeFile(src, s.data);
      ASSERT_TRUE(os::setFileTimes(src, kSources, kSources));
      const bool withComment = s.name == "text.txt";
      ASSERT_TRUE(AddFileFromPath(h, s.name.data(), s.name.size(), u16(src),
                                  withComment ? comment.data() : nullptr,
                                  withComment ? static_cast<uint16_t>(comment.size()) : 0, s.level))
          << s.name << ": " << h.errorCode;
    }
    ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
    ASSERT_TRUE(EndArchive(h)) << h.errorCode;
  }
  ArchiveHandle empty;
  ASSERT_TRUE(BeginArchiveFile(empty, u16(out / "empty.zip"), false));
  ASSERT_TRUE(FinalizeArchive(empty));
  ASSERT_TRUE(EndArchive(empty));
}

}  // namespace
}  // namespace ks::zip::test
