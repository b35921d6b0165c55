// Damaged input never crashes: every truncation of a small archive, and
// single-byte changes of its central directory, give a code or a clean read.
#include "test_util.h"

namespace ks::zip::test {
namespace {

// Opens and, if that works, extracts every entry both ways. Only codes from
// the table may come out.
void readEverything(const fs::path& zip, const fs::path& scratch) {
  ArchiveHandle h;
  if (!ReaderOpenFile(h, u16(zip))) {
    EXPECT_GT(h.errorCode, 0);
    EXPECT_STRNE(errorMeaning(h.errorCode), "unknown error") << h.errorCode;
    return;
  }
  for (uint32_t i = 0; i < EntryCount(h); ++i) {
    EntryRecord r{};
    // A failed ASSERT leaves only this function, so the callers test HasFatalFailure after each
    // call.
    ASSERT_TRUE(DescribeEntry(h, i, r));
    (void)EntryName(h, i);
    // The size comes from the directory, which may be damaged; the limit of 1 MiB keeps a huge
    // false value from being allocated.
    if (r.uncompressedSize <= (1u << 20)) {
      Bytes buffer(static_cast<size_t>(r.uncompressedSize));
      if (!ExtractToMemory(h, i, buffer.data(), buffer.size())) {
        EXPECT_STRNE(errorMeaning(h.errorCode), "unknown error") << h.errorCode;
      }
    }
    if (!ExtractToFile(h, i, u16(scratch))) {
      EXPECT_STRNE(errorMeaning(h.errorCode), "unknown error") << h.errorCode;
    }
  }
  // Closing must succeed even after extractions that failed.
  EXPECT_TRUE(ReaderEnd(h));
}

// The parameter chooses the ZIP64 form. Tests damage copies and leave `original` as it is.
class EngineDamage : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir;
  Bytes original;
  void SetUp() override {
    fs::path zip = dir / "good.zip";
    writeArchive(zip,
                 {{"stored.bin", mixedBytes(300, 1), 0},
                  {"deflated.txt", mixedBytes(5000, 2), 6},
                  {"dir/", {}, 0, true},
                  {"tiny", {'x'}, 6}},
                 GetParam(), dir.path());
    original = readFile(zip);
  }
};

TEST_P(EngineDamage, EveryTruncation) {
  fs::path zip = dir / "cut.zip";
  // Starts with an empty file and stops one byte short of the whole, which would open.
  for (size_t len = 0; len < original.size(); ++len) {
    writeFile(zip, Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(len)));
    ArchiveHandle h;
    EXPECT_FALSE(ReaderOpenFile(h, u16(zip))) << "cut at " << len;
    EXPECT_GT(h.errorCode, 0);
  }
}

TEST_P(EngineDamage, SingleByteChangesOfTheDirectory) {
  // The end record takes 22 bytes when it has no comment, and holds the directory's offset at byte
  // 16.
  size_t endAt = original.size() - 22;
  uint32_t cdOffset = le32(original, endAt + 16);
  // In the ZIP64 form a 56-byte end record and a 20-byte locator come before those 22 bytes, and
  // the 64-bit offset is at byte 48 of the former.
  if (GetParam()) cdOffset = static_cast<uint32_t>(le64(original, original.size() - 22 - 20 - 56 + 48));
  fs::path zip = dir / "changed.zip";
  fs::path scratch = dir / "scratch";
  uint32_t x = 12345;
  // Runs on to the end of the file, so the end records are changed too.
  for (size_t at = cdOffset; at < original.size(); ++at) {
    for (int k = 0; k < 3; ++k) {
      // A fixed seed and wrapping 32-bit arithmetic give the same bytes in every run.
      x = x * 1103515245 + 12345;
      Bytes b = original;
      uint8_t v = k == 0 ? 0xFF : k == 1 ? 0x00 : static_cast<uint8_t>(x >> 16);
      // Makes sure the byte really changes: a 0x00 that would be set to 0x00 becomes 0x80.
      if (b[at] == v) v ^= 0x80;
      b[at] = v;
      writeFile(zip, b);
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(v));
      readEverything(zip, scratch);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(EngineDamage, SingleByteChangesOfTheData) {
  fs::path zip = dir / "changed.zip";
  fs::path scratch = dir / "scratch";
  uint32_t x = 777;
  for (int n = 0; n < 400; ++n) {
    x = x * 1103515245 + 12345;
    Bytes b = original;
    // Keeps the position in the first half of the file.
    size_t at = (x >> 8) % (b.size() / 2);
    // The mask is between 1 and 128, never 0, so the byte always differs from the original.
    b[at] = static_cast<uint8_t>(b[at] ^ (1 + (x & 0x7F)));
    writeFile(zip, b);
    SCOPED_TRACE("byte " + std::to_string(at));
    readEverything(zip, scratch);
    if (HasFatalFailure()) return;
  }
}

std::string formName(const ::testing::TestParamInfo<bool>& form) { return form.param ? "Zip64" : "Plain"; }

INSTANTIATE_TEST_SUITE_P(Forms, EngineDamage, ::testing::Values(false, true), formName);

}  // namespace
}  // namespace ks::zip::test
