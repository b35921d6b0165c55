// Crafted archives through the engine's reader: each damage gives the code it
// stands for (or, where no code is fixed, one from the table), and nothing
// worse. Every case runs both extraction routes: open, describe, then to
// memory or to a file; the first failure along a route is what is checked.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ks/test/files.h"
#include "ks/zip/engine.h"
#include "zip_builder.h"

namespace {

using namespace ks::zip;
using namespace ks::hardening;
namespace fs = std::filesystem;

constexpr int32_t kAnyCode = -1000;  // any code of the table, but a failure

using ks::test::readFile;
using Scratch = ks::test::TempDir;

// Writes `bytes` to the file `name` in `dir`; its path.
fs::path put(const Scratch& dir, const std::string& name, const std::string& bytes) {
  const fs::path p = dir / name;
  ks::test::writeFile(p, bytes);
  return p;
}

bool inTable(int32_t code) {
  return code > 0 && std::strcmp(errorMeaning(code), "unknown error") != 0;
}

std::string text(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the text\n";
  s.resize(n);
  return s;
}

std::vector<Entry> twoEntries() {
  return {deflated("a.txt", text(3000)), stored("b.bin", std::string(200, '\x5a'))};
}

// The code of the first failing step when entry `index` goes to memory or to a
// file; 0 when every step succeeds.
enum class Route { Memory, File };

int32_t firstFailure(const fs::path& archive, uint32_t index, Route route, const fs::path& out) {
  ArchiveHandle h;
  if (!ReaderOpenFile(h, archive.u16string())) return h.errorCode ? h.errorCode : -1;
  EntryRecord rec{};
  if (index >= EntryCount(h)) return -2;
  if (!DescribeEntry(h, index, rec)) return h.errorCode ? h.errorCode : -1;
  bool ok;
  if (route == Route::Memory) {
    if (rec.uncompressedSize <= (16u << 20)) {
      std::vector<char> buffer(static_cast<size_t>(rec.uncompressedSize));
      ok = ExtractToMemory(h, index, buffer.data(), buffer.size());
    } else {
      ok = ExtractToMemory(h, index, nullptr, 0);
    }
  } else {
    ok = ExtractToFile(h, index, out.u16string());
  }
  if (ok) return 0;
  return h.errorCode ? h.errorCode : -1;  // -1: failed without a code
}

struct Case {
  const char* name;
  std::function<std::string()> make;
  int32_t memory;  // expected first failure to memory (0: success)
  int32_t file;    // expected first failure to a file
  uint32_t entry = 0;
};

// Two entries, the last one's name ending in 20 bytes that look like a zip64
// end of central directory locator (its disk fields as given) pointing at
// offset 0; they lie right before the end record, where a locator goes.
std::vector<Entry> locatorLookalike(uint32_t disk, uint32_t disks) {
  std::string tail("PK\x06\x07", 4);
  for (uint64_t v : {uint64_t{disk}, uint64_t{0}, uint64_t{0}, uint64_t{disks}})
    for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>(v >> (8 * i)));
  std::vector<Entry> entries = twoEntries();
  entries[1].name += tail;
  return entries;
}

std::string patched(std::function<void(Built&)> patch, Options o = {},
                    std::vector<Entry> entries = twoEntries()) {
  Built b = build(entries, o);
  patch(b);
  return b.bytes;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"sound archive", [] { return build(twoEntries()).bytes; }, 0, 0},
      {"end record points past the file",
       [] { return patched([](Built& b) { b.put32(b.endOffset + field::kEndCdOffset, 0x00100000); }); },
       kAnyCode, kAnyCode},
      // A locator that is merely off is followed to the record right before it
      // (data prepended); with no record there the archive is refused.
      {"zip64 locator points past the file and no record precedes it",
       [] {
         return patched(
             [](Built& b) {
               b.put64(b.locatorOffset + field::kLocatorOffset, 1u << 30);
               b.put32(b.zip64EndOffset, 0);
             },
             Options{.zip64 = true});
       },
       kAnyCode, kAnyCode},
      {"central directory offset plus size overflows 32 bits",
       [] {
         return patched([](Built& b) {
           b.put32(b.endOffset + field::kEndCdOffset, 0xFFFFFF00u);
           b.put32(b.endOffset + field::kEndCdSize, 0x00000200u);
         });
       },
       kAnyCode, kAnyCode},
      {"zip64 central directory offset plus size overflows 64 bits",
       [] {
         return patched(
             [](Built& b) {
               b.put64(b.zip64EndOffset + field::kZip64EndCdOffset, 0xFFFFFFFFFFFFFF00ull);
               b.put64(b.zip64EndOffset + field::kZip64EndCdSize, 0x200);
             },
             Options{.zip64 = true});
       },
       kAnyCode, kAnyCode},
      // The locator leads nowhere and the plain end record needs no zip64
      // record, so it stands, as other readers take it.
      {"bytes before the end record look like a zip64 locator leading nowhere",
       [] { return build(locatorLookalike(0, 1)).bytes; }, 0, 0},
      {"bytes like a zip64 locator naming another disk lead nowhere",
       [] { return build(locatorLookalike(0x64636261, 7)).bytes; }, 0, 0},
      {"a locator leading nowhere where the end record needs the zip64 record",
       [] {
         return patched([](Built& b) { b.put32(b.endOffset + field::kEndCdSize, 0xFFFFFFFFu); }, {},
                        locatorLookalike(0, 1));
       },
       9, 9},
      {"more entries counted than recorded",
       [] { return build(twoEntries(), Options{.entriesOnDisk = 5, .totalEntries = 5}).bytes; },
       kAnyCode, kAnyCode},
      {"counts on this disk and in total differ",
       [] { return build(twoEntries(), Options{.entriesOnDisk = 1, .totalEntries = 2}).bytes; },
       kAnyCode, kAnyCode},
      {"zip64 extra field too short",
       [] {
         Entry e = stored("big.bin", "tiny");
         e.compressedSize = 0xFFFFFFFFu;  // says: see the zip64 field
         e.centralExtra = std::string("\x01\x00\x04\x00\x00\x00\x00\x00", 8);
         return patched([](Built& b) {
           b.put32(b.localOffsets[0] + field::kLocalCompressed, 4);
         }, {}, {e});
       },
       9, 9},
      {"local header with a wrong signature",
       [] { return patched([](Built& b) { b.put32(b.localOffsets[0], 0x04034b51u); }); }, 9, 9},
      {"local name length past the end of the file",
       [] {
         return patched([](Built& b) { b.put16(b.localOffsets[1] + field::kLocalNameLength, 0xFFFF); });
       },
       9, 9, 1},
      {"compressed size past the end of the file",
       [] {
         return patched([](Built& b) {
           b.put32(b.centralOffsets[1] + field::kCentralCompressed, 0x00F00000u);
           b.put32(b.centralOffsets[1] + field::kCentralUncompressed, 0x00F00000u);
           b.put32(b.localOffsets[1] + field::kLocalCompressed, 0x00F00000u);
           b.put32(b.localOffsets[1] + field::kLocalUncompressed, 0x00F00000u);
         });
       },
       kAnyCode, kAnyCode, 1},
      {"stated size smaller than the data",
       [] {
         Entry e = deflated("a.txt", text(3000));
         e.uncompressedSize = 2990;
         return build({e}).bytes;
       },
       11, 11},
      {"stated size larger than the data",
       [] {
         Entry e = deflated("a.txt", text(3000));
         e.uncompressedSize = 3010;
         return build({e}).bytes;
       },
       13, 13},
      {"CRC-32 mismatch",
       [] {
         Entry e = deflated("a.txt", text(3000));
         e.crc ^= 1;
         return build({e}).bytes;
       },
       14, 11},
      {"CRC-32 mismatch in a stored entry",
       [] {
         Entry e = stored("b.bin", text(500));
         e.crc ^= 0x80000000u;
         return build({e}).bytes;
       },
       14, 11},
      {"corrupt deflate data",
       [] {
         Entry e = deflated("a.txt", text(3000));
         e.stored[0] = '\xff';  // block type 3 does not exist
         return build({e}).bytes;
       },
       11, 11},
      {"deflate stream cut short",
       [] {
         Entry e = deflated("a.txt", text(3000));
         e.stored.resize(e.stored.size() / 2);
         e.compressedSize = e.stored.size();
         return build({e}).bytes;
       },
       kAnyCode, kAnyCode},
      {"unsupported method",
       [] {
         Entry e = stored("b.bin", "data");
         e.method = 12;
         return build({e}).bytes;
       },
       4, 6},
      {"encrypted entry",
       [] {
         Entry e = stored("b.bin", "data");
         e.flags |= 1;
         return build({e}).bytes;
       },
       5, 6},
      {"multi-disk archive", [] { return build(twoEntries(), Options{.thisDisk = 1, .cdDisk = 0}).bytes; },
       10, 10},
      {"entry claiming 4 GiB - 1 bytes with tiny data",
       [] {
         Entry e = deflated("huge.bin", "tiny");
         e.uncompressedSize = 0xFFFFFFFEu;
         return build({e}).bytes;
       },
       26, 13},
  };
  return all;
}

class Hostile : public ::testing::TestWithParam<size_t> {};

TEST_P(Hostile, FirstFailureHasItsCode) {
  const Case& c = cases()[GetParam()];
  Scratch dir;
  const fs::path archive = put(dir, "in.zip", c.make());
  const fs::path out = dir.path() / "out.bin";
  for (Route route : {Route::Memory, Route::File}) {
    const int32_t want = route == Route::Memory ? c.memory : c.file;
    const int32_t got = firstFailure(archive, c.entry, route, out);
    SCOPED_TRACE(route == Route::Memory ? "to memory" : "to a file");
    if (want == kAnyCode) {
      EXPECT_TRUE(inTable(got)) << "code " << got;
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::Range<size_t>(0, cases().size()),
                         [](const auto& param) {
                           std::string n = cases()[param.param].name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(HostileArchive, TruncatedAtAnyPointFailsToOpen) {
  Scratch dir;
  Built b = build(twoEntries(), Options{.comment = "a comment"});
  const std::vector<size_t> cuts = {0,  1,  21, b.localOffsets[1] + 7, b.cdOffset + 10,
                                    b.centralOffsets[1] + 50, b.endOffset + 3, b.bytes.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const fs::path p = put(dir, "cut.zip", b.bytes.substr(0, cut));
    ArchiveHandle h;
    EXPECT_FALSE(ReaderOpenFile(h, p.u16string()));
    if (cut < 22) {
      EXPECT_EQ(h.errorCode, 8);
    } else {
      EXPECT_TRUE(inTable(h.errorCode)) << h.errorCode;
    }
    EXPECT_EQ(GetOpenMode(h), OpenMode::None);
  }
}

TEST(HostileArchive, BackReferenceBeforeStartLeaksNoOtherEntry) {
  // The stream of evil.txt refers to bytes before its start; an inflater that
  // read them from its window would copy secret.txt into evil.txt's output.
  Scratch dir;
  const std::string secret = "TOP-SECRET " + text(1500);
  Entry evil;
  evil.name = "evil.txt";
  evil.method = 8;
  evil.stored = deflateRaw(secret, secret);
  evil.compressedSize = evil.stored.size();
  evil.uncompressedSize = secret.size();
  evil.crc = crc32Of(secret);
  const fs::path archive = put(dir, "in.zip", build({stored("secret.txt", secret), evil}).bytes);
  const fs::path out = dir.path() / "evil.out";

  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, archive.u16string()));
  std::string first(secret.size(), '\0');
  ASSERT_TRUE(ExtractToMemory(h, 0, first.data(), first.size()));  // warms any shared window
  std::string buffer(secret.size(), '\0');
  EXPECT_FALSE(ExtractToMemory(h, 1, buffer.data(), buffer.size()));
  EXPECT_EQ(h.errorCode, 11);
  EXPECT_EQ(buffer.find("TOP-SECRET"), std::string::npos);
  h.errorCode = 0;
  EXPECT_FALSE(ExtractToFile(h, 1, out.u16string()));
  EXPECT_EQ(h.errorCode, 11);
  if (fs::exists(out)) {
    EXPECT_EQ(readFile(out).find("TOP-SECRET"), std::string::npos);
  }
}

TEST(HostileArchive, LongestNameIsKeptWholeAndCutInTheRecord) {
  Scratch dir;
  const std::string name(65535, 'n');
  const fs::path archive = put(dir, "in.zip", build({stored(name, "x")}).bytes);
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, archive.u16string())) << h.errorCode;
  EXPECT_EQ(EntryName(h, 0), name);
  EntryRecord rec{};
  ASSERT_TRUE(DescribeEntry(h, 0, rec));
  EXPECT_EQ(std::strlen(rec.name), 511u);
  char c = 0;
  EXPECT_TRUE(ExtractToMemory(h, 0, &c, 1));
  EXPECT_EQ(c, 'x');
}

TEST(HostileArchive, OverlappingEntriesStayBounded) {
  // 400 central records share one local record whose 1 MiB of zeros deflate
  // to about a kilobyte: each extraction is bounded by its stated size, and a
  // file extraction streams it, whatever the archive repeats.
  Scratch dir;
  const std::string zeros(1u << 20, '\0');
  std::vector<Entry> entries = {deflated("zeros.bin", zeros)};
  for (int i = 1; i < 400; ++i) {
    Entry e = entries[0];
    e.name = "zeros" + std::to_string(i) + ".bin";
    e.stored.clear();
    e.sharesLocalOf = 0;
    entries.push_back(e);
  }
  const fs::path archive = put(dir, "in.zip", build(entries).bytes);
  ASSERT_LT(fs::file_size(archive), 64u << 10);
  const fs::path out = dir.path() / "out.bin";
  ArchiveHandle h;
  if (!ReaderOpenFile(h, archive.u16string())) {
    EXPECT_TRUE(inTable(h.errorCode));  // refusing overlap outright is sound too
    return;
  }
  ASSERT_EQ(EntryCount(h), 400u);
  for (uint32_t i = 0; i < 400; i += 37) {
    h.errorCode = 0;
    if (ExtractToFile(h, i, out.u16string())) {
      EXPECT_EQ(fs::file_size(out), zeros.size());
    } else {
      EXPECT_TRUE(inTable(h.errorCode));
    }
  }
}

// Entries whose bytes another entry also claims would let a small archive
// extract the same data many times (20,000 entries on one 10 MiB stream made
// 195 GiB): their data is refused with 9 before anything is created, to a
// file or to memory; the entries around them are unaffected.
TEST(HostileArchive, OverlappingEntriesAreRefused) {
  Scratch dir;
  const std::string data(5000, 'd');
  struct Layout {
    const char* what;
    std::function<Built()> make;
    std::vector<bool> refused;  // per entry
  };
  const std::vector<Layout> layouts = {
      {"two records share one local header",
       [&] {
         Entry shared = deflated("z.bin", data);
         Entry again = shared;
         again.name = "z2.bin";
         again.stored.clear();
         again.sharesLocalOf = 1;
         return build({stored("before.txt", "b"), shared, again, stored("after.txt", "a")});
       },
       {false, true, true, false}},
      {"an entry's data holds the next entry whole",
       [&] {
         Built b = build({stored("before.txt", "b"), stored("outer.bin", data), stored("inner.bin", data),
                          stored("after.txt", "a")});
         const uint32_t outer = static_cast<uint32_t>(b.localOffsets[3] - b.localOffsets[1] - 30 - 9);
         for (size_t at : {b.localOffsets[1] + field::kLocalCompressed, b.localOffsets[1] + field::kLocalUncompressed,
                           b.centralOffsets[1] + field::kCentralCompressed,
                           b.centralOffsets[1] + field::kCentralUncompressed})
           b.put32(at, outer);
         return b;
       },
       {false, true, true, false}},
      {"an entry's data runs into the next local header",
       [&] {
         Built b = build({stored("first.bin", data), stored("second.bin", data)});
         b.put32(b.centralOffsets[0] + field::kCentralCompressed, static_cast<uint32_t>(data.size() + 10));
         b.put32(b.centralOffsets[0] + field::kCentralUncompressed, static_cast<uint32_t>(data.size() + 10));
         return b;
       },
       {true, true}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const fs::path archive = put(dir, "in.zip", l.make().bytes);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, archive.u16string())) << h.errorCode;
    ASSERT_EQ(EntryCount(h), l.refused.size());
    for (uint32_t i = 0; i < EntryCount(h); ++i) {
      SCOPED_TRACE(i);
      const fs::path out = dir.path() / (std::string(l.what) + " " + std::to_string(i));
      EntryRecord rec{};
      ASSERT_TRUE(DescribeEntry(h, i, rec));
      std::string buffer(rec.uncompressedSize, '\0');
      h.errorCode = 0;
      const bool toFile = ExtractToFile(h, i, out.u16string());
      const int32_t fileCode = h.errorCode;
      h.errorCode = 0;
      const bool toMemory = ExtractToMemory(h, i, buffer.data(), buffer.size());
      if (l.refused[i]) {
        EXPECT_FALSE(toFile);
        EXPECT_EQ(fileCode, kInvalidHeader);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(toMemory);
        EXPECT_EQ(h.errorCode, kInvalidHeader);
      } else {
        EXPECT_TRUE(toFile) << fileCode;
        EXPECT_TRUE(toMemory) << h.errorCode;
      }
    }
  }
}

// Writers without ZIP64 wrap the end record's entry count at 65536, and some
// count short: every record the directory's size holds is an entry all the
// same, as other readers take them, and appending keeps them all. Past what
// the plain form can count, appending is refused with 2 and the archive
// stays as it was.
TEST(HostileArchive, EveryRecordTheDirectoryHoldsIsAnEntry) {
  struct Count {
    const char* what;
    uint32_t records;
    int64_t counted;
    bool appends;
  };
  const Count counts[] = {{"3 records counted as 2", 3, 2, true},
                          {"70,000 records counted modulo 65536", 70000, 70000 % 65536, false},
                          {"65,536 records counted as 0", 65536, 0, false}};
  Scratch dir;
  for (const Count& c : counts) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < c.records; ++i) entries.push_back(stored("e" + std::to_string(i), std::to_string(i)));
    const std::string bytes = build(entries, Options{.entriesOnDisk = c.counted, .totalEntries = c.counted}).bytes;
    const fs::path p = put(dir, "wrapped.zip", bytes);
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, p.u16string())) << h.errorCode;
    ASSERT_EQ(EntryCount(h), c.records);
    const uint32_t last = c.records - 1;
    EXPECT_EQ(EntryName(h, last), "e" + std::to_string(last));
    std::string out(std::to_string(last).size(), '\0');
    EXPECT_TRUE(ExtractToMemory(h, last, out.data(), out.size())) << h.errorCode;
    EXPECT_EQ(out, std::to_string(last));
    if (!c.appends) {
      EXPECT_FALSE(BeginFromReader(h, p.u16string(), false));
      EXPECT_EQ(h.errorCode, 2);
      EXPECT_EQ(GetOpenMode(h), OpenMode::Reading);
      EXPECT_TRUE(ReaderEnd(h));
      EXPECT_EQ(readFile(p), bytes);
      continue;
    }
    ASSERT_TRUE(BeginFromReader(h, p.u16string(), false)) << h.errorCode;
    ASSERT_TRUE(AddEmptyEntry(h, "added/", 6, nullptr, 0));
    ASSERT_TRUE(FinalizeArchive(h)) << h.errorCode;
    ASSERT_TRUE(EndArchive(h));
    ASSERT_TRUE(ReaderOpenFile(h, p.u16string())) << h.errorCode;
    ASSERT_EQ(EntryCount(h), c.records + 1);
    EXPECT_EQ(EntryName(h, last), "e" + std::to_string(last));
    EXPECT_EQ(EntryName(h, c.records), "added/");
    // Now counted right, for every reader.
    const std::string appended = readFile(p);
    EXPECT_EQ(static_cast<uint8_t>(appended[appended.size() - 12]), c.records + 1);
    EXPECT_TRUE(ReaderEnd(h));
  }
}

TEST(HostileArchive, AppendingOverDirectorySlackStaysReadable) {
  // The end record counts bytes after the last central record as part of the
  // directory. Reading may tolerate them; appending must not carry them in
  // front of the new records, or the result is unreadable.
  Scratch dir;
  struct Variant {
    const char* name;
    std::vector<Entry> entries;
  };
  const std::vector<Variant> variants = {{"no entries", {}},
                                         {"one entry", {stored("a.txt", "alpha")}}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Built b = build(v.entries);
    b.bytes.insert(b.endOffset, "\x01\x02\x03");  // slack inside the directory
    b.endOffset += 3;
    b.put32(b.endOffset + field::kEndCdSize, static_cast<uint32_t>(b.cdSize + 3));
    const fs::path p = put(dir, "slack.zip", b.bytes);
    ArchiveHandle h;
    if (!ReaderOpenFile(h, p.u16string())) {
      EXPECT_TRUE(inTable(h.errorCode));  // refusing it outright is sound too
      continue;
    }
    ASSERT_TRUE(BeginFromReader(h, p.u16string(), false)) << h.errorCode;
    ASSERT_TRUE(AddEmptyEntry(h, "added/", 6, nullptr, 0));
    ASSERT_TRUE(FinalizeArchive(h));
    ASSERT_TRUE(EndArchive(h));
    ArchiveHandle again;
    ASSERT_TRUE(ReaderOpenFile(again, p.u16string())) << "code " << again.errorCode;
    ASSERT_EQ(EntryCount(again), v.entries.size() + 1);
    EXPECT_EQ(EntryName(again, static_cast<uint32_t>(v.entries.size())), "added/");
  }
}

}  // namespace
