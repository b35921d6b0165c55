// Opening, describing and extracting: the codes of each refusal, the records
// as described, and what extraction leaves behind.
#include <tuple>

#include "test_util.h"

namespace ks::zip::test {
namespace {

// Fixture for the reader tests: each test gets its own folder and its own closed handle, so
// nothing carries over between tests. Tests open archives through h, or through a local handle
// when they go through several, and TearDown ends a reader left open. Since dir is declared before
// h, it outlives the handle.
class EngineReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Zip timestamps in the DOS format carry no time zone, so turning one into seconds depends on
    // the process's zone. Fixing it to UTC makes the expected times in these tests the same on
    // every machine.
    os::setTimeZone("UTC");
  }
  TempDir dir;
  ArchiveHandle h;
  void TearDown() override {
    // ReaderEnd refuses a handle that is not reading and sets kInvalidParameter, so tests that end
    // closed, skipped or never opened must not reach it.
    if (GetOpenMode(h) == OpenMode::Reading) {
      EXPECT_TRUE(ReaderEnd(h));
    }
  }
  // Runs a python3 snippet with `path` as sys.argv[1].
  void python(const std::string& code, const fs::path& path) {
    // The skip returns from this helper only, not from the test, and so does a failed ASSERT
    // below. A caller has to check IsSkipped() before it uses the file the script should have
    // made.
    if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
    fs::path script = dir / "make.py";
    writeFile(script, code);
    CommandResult r = run("python3 " + quote(script) + " " + quote(path));
    ASSERT_EQ(r.status, 0) << r.output;
  }
};

TEST_F(EngineReader, OpenRefusals) {
  writeFile(dir / "ten", Bytes(10, 'x'));
  // The end record of a zip takes at least 22 bytes. The 10-byte file cannot hold one and counts
  // as no archive, while these 300 zero bytes are long enough to be searched and give
  // kEndRecordNotFound.
  writeFile(dir / "noend", Bytes(300, 0));
  const std::pair<fs::path, int32_t> cases[] = {
      {dir / "ten", kNotAnArchive},
      {dir / "missing.zip", kOpenFailed},
      {dir.path(), kOpenFailed},  // a folder
      {dir / "noend", kEndRecordNotFound},
      {fixture("end-comment-past-file.zip"), kNotAnArchive},
      {fixture("masked-local-headers.zip"), kUnsupportedEncryption},
      {fixture("multi-disk.zip"), kMultiDisk},
      {fixture("lying-entry-count.zip"), kInvalidHeader},
      {fixture("zip64-extra-truncated.zip"), kInvalidHeader},
      {fixture("local-offset-past-file.zip"), kInvalidHeader},
  };
  // One handle serves all the cases, so each refusal also has to leave it fit for the next open,
  // and for the successful one after the loop.
  for (const auto& [path, code] : cases) {
    EXPECT_FALSE(ReaderOpenFile(h, u16(path))) << path;
    EXPECT_EQ(h.errorCode, code) << path;
    EXPECT_EQ(GetOpenMode(h), OpenMode::None);
  }
  // A successful open clears the code; a second open on an open handle is refused.
  ASSERT_TRUE(ReaderOpenFile(h, u16(fixture("bad-crc.zip"))));
  EXPECT_EQ(h.errorCode, 0);
  EXPECT_FALSE(ReaderOpenFile(h, u16(fixture("bad-crc.zip"))));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
}

TEST_F(EngineReader, DescribesWhatPythonWrote) {
  fs::path zip = dir / "py.zip";
  python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('dir/file.txt', date_time=(2021, 3, 4, 5, 6, 8))
    i.compress_type = zipfile.ZIP_DEFLATED
    i.comment = b'c' * 600
    z.writestr(i, b'hello hello hello hello')
    z.writestr(zipfile.ZipInfo('n' * 600), b'')
    d = zipfile.ZipInfo('attr-dir')
    d.external_attr = 0x10
    z.writestr(d, b'')
    z.writestr(zipfile.ZipInfo('\u00fcnicode \u6587.txt'), b'u')
)", zip);
  // The skip inside python() ended only that helper, so without this return the test would go on
  // to open an archive that was never written.
  if (IsSkipped()) return;
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  ASSERT_EQ(EntryCount(h), 4u);
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 0, r));
  EXPECT_EQ(r.fileIndex, 0u);
  EXPECT_EQ(r.centralDirOffset, 0u);
  EXPECT_EQ(r.method, 8);
  EXPECT_EQ(r.uncompressedSize, 23u);
  EXPECT_EQ(r.localHeaderOffset, 0u);
  EXPECT_EQ(r.time, 1614834368);  // 2021-03-04 05:06:08 UTC
  EXPECT_STREQ(r.name, "dir/file.txt");
  // The comment was written with 600 bytes and the record keeps the first 511, reporting the
  // shortened length and not the stored one.
  EXPECT_EQ(r.commentSize, 511u);
  EXPECT_EQ(std::string(r.comment), std::string(511, 'c'));
  EXPECT_FALSE(r.isDirectory);
  EXPECT_FALSE(r.isEncrypted);
  EXPECT_TRUE(r.isSupported);

  ASSERT_TRUE(DescribeEntry(h, 1, r));
  EXPECT_EQ(r.fileIndex, 1u);
  // The offset counts from the start of the central directory. The first record takes 46 fixed
  // bytes, 12 for the name dir/file.txt and 600 for its whole comment, so the second starts at 658
  // even though the described comment was cut to 511.
  EXPECT_EQ(r.centralDirOffset, 46u + 12 + 600);
  EXPECT_EQ(std::string(r.name), std::string(511, 'n'));
  // The record cuts a name at 511 bytes; EntryName gives all 600, so code that needs the exact
  // name must use it.
  EXPECT_EQ(EntryName(h, 1), std::string(600, 'n'));
  // The name attr-dir has no trailing slash: the folder bit 0x10 in the external attributes is
  // enough to make the entry a directory.
  EXPECT_TRUE(EntryIsDirectory(h, 2));
  EXPECT_FALSE(EntryIsDirectory(h, 1));
  EXPECT_EQ(EntryName(h, 3), "\u00fcnicode \u6587.txt");
  // There are four entries, so index 4 is the first one out of range. DescribeEntry reports it
  // through the error code, while EntryName and EntryIsDirectory answer with an empty name and
  // false.
  EXPECT_FALSE(DescribeEntry(h, 4, r));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  EXPECT_EQ(EntryName(h, 4), "");
  EXPECT_FALSE(EntryIsDirectory(h, 4));
}

TEST_F(EngineReader, NameWithANulByte) {
  // The length is given because a string built from the literal alone would stop at the NUL: 3
  // bytes, the NUL and 6 more make 10.
  const std::string name("nul\0inside", 10);
  ASSERT_TRUE(ReaderOpenFile(h, u16(fixture("name-with-nul.zip")))) << h.errorCode;
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 0, r));
  // The record's name is read as a C string and so appears to end at the NUL. Two different
  // entries can look alike there, and only EntryName tells them apart.
  EXPECT_STREQ(r.name, "nul");
  EXPECT_EQ(EntryName(h, 0), name);
}

// Code page 437 as the system's converter has it: an independent reference.
std::string cp437Reference(const std::string& bytes) { return os::cp437ToUtf8(bytes); }

TEST_F(EngineReader, NamesWithoutTheUtf8FlagInCodePage437) {
  ASSERT_TRUE(ReaderOpenFile(h, u16(fixture("cp437-names.zip")))) << h.errorCode;
  std::string upper;
  // Builds the 128 upper bytes of the code page with a slash before 0xC0, so two parts of 64. A
  // character here takes at most 3 bytes in UTF-8, so a part decodes to at most 192 bytes, under
  // the usual limit of 255 for one file name.
  for (int c = 0x80; c <= 0xFF; ++c) {
    if (c == 0xC0) upper.push_back('/');  // two fields: each fits a file name once decoded
    upper.push_back(static_cast<char>(c));
  }
  // The lengths place the e acute across the record's limit: 250 + 1 + 250 + 1 + 8 makes 510
  // bytes, so its two bytes are the 511th and 512th. A record that keeps 511 bytes ends with the
  // first of them.
  const std::string cut = std::string(250, 'a') + "/" + std::string(250, 'b') + "/cccccccc\u00e9" +
                          std::string(88, 'd');
  const std::string want[] = {
      "caf\u00e9.txt",                 // stored caf\x82.txt
      "na\u00efve.txt",                // valid UTF-8 without the flag: as stored
      "r\u00e9sum\u00e9/",
      "r\u00e9sum\u00e9/\u00f6l.txt",
      cp437Reference(upper),
      cut,
      "flag\x82.txt",                  // flagged: as stored, even though not UTF-8
  };
  ASSERT_EQ(EntryCount(h), std::size(want));
  // The reference comes from the system's converter and is empty when that has no such code page.
  // Stopping here tells this apart from a wrong conversion by the engine.
  ASSERT_FALSE(want[4].empty()) << "the system converts no code page 437";
  for (uint32_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    std::string name;
    ASSERT_TRUE(EntryNameUtf8(h, i, name));
    EXPECT_EQ(name, want[i]);
  }
  EXPECT_EQ(EntryName(h, 0), "caf\x82.txt") << "the stored bytes are kept";
  EXPECT_EQ(EntryName(h, 4), upper);

  // A record keeps 511 bytes, here ending inside the e acute: still UTF-8.
  EntryRecord r{};
  ASSERT_TRUE(DescribeEntry(h, 5, r));
  const std::string kept(r.name);
  ASSERT_EQ(kept.size(), 511u);
  std::string name;
  // With true the name is taken as possibly cut, so an unfinished character at its very end does
  // not count against UTF-8. With false the same 511 bytes are judged as a whole name, fail, and
  // are converted from code page 437 instead.
  ASSERT_TRUE(NameToUtf8(kept, r.flags, true, name));
  EXPECT_EQ(name, kept);
  ASSERT_TRUE(NameToUtf8(kept, r.flags, false, name));
  EXPECT_NE(name, kept) << "whole, the same bytes are not UTF-8";

  // Bytes that are never UTF-8: overlong forms, surrogates, past U+10FFFF, stray continuations.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF"}) {
    SCOPED_TRACE(bad);
    // The cut-name allowance is on, yet none of these passes as UTF-8: they are wrong in
    // themselves and not merely unfinished. Without the flag they are therefore read as code page
    // 437.
    ASSERT_TRUE(NameToUtf8(bad, 0, true, name));
    EXPECT_EQ(name, cp437Reference(bad));
    // 0x0800 is the zip flag that declares a name to be UTF-8. It settles the matter: the bytes
    // come back as stored even when they are malformed.
    ASSERT_TRUE(NameToUtf8(bad, 0x0800, false, name));
    EXPECT_EQ(name, bad);
  }
  // These sit on the edges of what is valid: U+0080, U+0800 and U+10000 are the smallest values
  // for two, three and four bytes, U+D7FF is the last before the surrogates and U+10FFFF the last
  // of all. Being well formed, they are kept without the flag.
  for (const char* good : {"\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    SCOPED_TRACE(good);
    ASSERT_TRUE(NameToUtf8(good, 0, false, name));
    EXPECT_EQ(name, good);
  }
}

// One damaged or unsupported entry and the code each way of extracting gives for it. The two
// differ for some causes: to memory, encryption, method and checksum have codes of their own,
// while to a file the first two become kUnsupportedFeature and a bad checksum becomes
// kDecompressionFailed.
struct Refusal {
  const char* fixture;
  uint32_t index;
  int32_t toMemory;
  int32_t toFile;
};

TEST_F(EngineReader, ExtractionRefusals) {
  const Refusal cases[] = {
      {"encrypted-entry.zip", 1, kUnsupportedEncryption, kUnsupportedFeature},
      {"method-unsupported.zip", 1, kUnsupportedMethod, kUnsupportedFeature},
      {"empty-data-nonzero-size.zip", 0, kSizeMismatch, kSizeMismatch},
      {"bad-crc.zip", 0, kCrcMismatch, kDecompressionFailed},
      {"bad-crc.zip", 1, kCrcMismatch, kDecompressionFailed},
      {"lookback-before-start.zip", 0, kDecompressionFailed, kDecompressionFailed},
      {"damaged-deflate.zip", 0, kDecompressionFailed, kDecompressionFailed},
      {"stream-cut-short.zip", 0, kDecompressionFailed, kDecompressionFailed},
      {"longer-than-stated.zip", 0, kDecompressionFailed, kDecompressionFailed},
      {"shorter-than-stated.zip", 0, kSizeMismatch, kSizeMismatch},
      {"local-header-bad-signature.zip", 1, kInvalidHeader, kInvalidHeader},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " #" + std::to_string(c.index));
    ArchiveHandle r;
    ASSERT_TRUE(ReaderOpenFile(r, u16(fixture(c.fixture)))) << r.errorCode;
    EntryRecord rec{};
    ASSERT_TRUE(DescribeEntry(r, c.index, rec));
    // The 64 spare bytes rule out kBufferTooSmall, so the code that comes back is about the entry
    // itself.
    Bytes buffer(static_cast<size_t>(rec.uncompressedSize) + 64, 0xAA);
    EXPECT_FALSE(ExtractToMemory(r, c.index, buffer.data(), buffer.size()));
    EXPECT_EQ(r.errorCode, c.toMemory);
    fs::path target = dir / "target";
    // A failed extraction can leave its target behind, as the next test shows. Removing it keeps
    // the check below, that nothing was created, from seeing the file of an earlier case.
    fs::remove(target);
    EXPECT_FALSE(ExtractToFile(r, c.index, u16(target)));
    EXPECT_EQ(r.errorCode, c.toFile);
    // Only this code promises that no file was made. The other failures may come to light when the
    // target already exists.
    if (c.toFile == kUnsupportedFeature) {
      EXPECT_FALSE(fs::exists(target)) << "refused before anything is created";
    }
    EXPECT_TRUE(ReaderEnd(r));
  }
}

TEST_F(EngineReader, StreamReachingBeforeItsStartWritesNothing) {
  ASSERT_TRUE(ReaderOpenFile(h, u16(fixture("lookback-before-start.zip"))));
  fs::path target = dir / "out";
  EXPECT_FALSE(ExtractToFile(h, 0, u16(target)));
  EXPECT_EQ(h.errorCode, kDecompressionFailed);
  // file_size throws for a missing file, so this also shows that the target was created before the
  // stream was found to be bad, and that it stays behind empty.
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(EngineReader, BufferSmallerThanTheEntry) {
  ASSERT_TRUE(ReaderOpenFile(h, u16(fixture("bad-crc.zip"))));
  Bytes small(10);
  // This entry also has a wrong checksum, as the refusals above show, but the size is what gets
  // reported: a short buffer is refused before the checksum counts.
  EXPECT_FALSE(ExtractToMemory(h, 0, small.data(), small.size()));
  EXPECT_EQ(h.errorCode, kBufferTooSmall);
  // A null buffer of size 0 is treated as one that is too small, not as a bad parameter. For an
  // empty entry the same call succeeds, as FileExtractionResults checks.
  EXPECT_FALSE(ExtractToMemory(h, 0, nullptr, 0));
  EXPECT_EQ(h.errorCode, kBufferTooSmall);
}

TEST_F(EngineReader, PrependedAndTrailingBytes) {
  const std::string text = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "The quick brown fox jumps over the lazy dog. ";
    return s;
  }();
  for (const char* name : {"prepended-unadjusted.zip", "trailing-bytes.zip"}) {
    SCOPED_TRACE(name);
    ArchiveHandle r;
    ASSERT_TRUE(ReaderOpenFile(r, u16(fixture(name)))) << r.errorCode;
    ASSERT_EQ(EntryCount(r), 2u);
    EntryRecord rec{};
    ASSERT_TRUE(DescribeEntry(r, 0, rec));
    // The record keeps the offset as the archive states it, 0, even where other bytes come first.
    // The extraction below still finds the data, so the reader adds the shift itself when it goes
    // to the entry.
    EXPECT_EQ(rec.localHeaderOffset, 0u) << "the stored offset, not the shifted one";
    std::string out(rec.uncompressedSize, '\0');
    ASSERT_TRUE(ExtractToMemory(r, 0, out.data(), out.size())) << r.errorCode;
    EXPECT_EQ(out, text);
    fs::path target = dir / "b.txt";
    ASSERT_TRUE(ExtractToFile(r, 1, u16(target))) << r.errorCode;
    EXPECT_EQ(readFile(target), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(ReaderEnd(r));
  }
}

TEST_F(EngineReader, PrependedBytesBeforeAZip64Archive) {
  fs::path zip = dir / "z.zip";
  Bytes data = mixedBytes(5000);
  writeArchive(zip, {{"a.bin", data}}, true, dir.path());
  Bytes b = readFile(zip);
  // None of the stored offsets is adjusted. In a Zip64 archive that includes the locator's offset
  // of the Zip64 end record, which is now 777 bytes short, so the shift matters before the central
  // directory is even reached.
  b.insert(b.begin(), 777, '#');
  writeFile(zip, b);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  EXPECT_TRUE(IsZip64(h));
  Bytes out(data.size());
  ASSERT_TRUE(ExtractToMemory(h, 0, out.data(), out.size())) << h.errorCode;
  EXPECT_EQ(out, data);
}

// Appending to an archive behind prepended bytes keeps every offset on the
// same footing, so all readers still agree on the old and the new entries.
TEST_F(EngineReader, AppendBehindPrependedBytes) {
  fs::path zip = dir / "sfx.zip";
  fs::copy_file(fixture("prepended-unadjusted.zip"), zip);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  // The handle turns from reader into writer on the same file, with no ReaderEnd between.
  // FinalizeArchive and then EndArchive have to follow before the handle can open the archive
  // again.
  ASSERT_TRUE(BeginFromReader(h, u16(zip), false)) << h.errorCode;
  ASSERT_TRUE(AddEmptyEntry(h, "new/", 4, nullptr, 0));
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  ASSERT_EQ(EntryCount(h), 3u);
  Bytes out(5);
  // Index 1 is an old entry, so its data must still be found after the central directory was
  // written anew. The appended folder comes last, as the third entry.
  ASSERT_TRUE(ExtractToMemory(h, 1, out.data(), out.size())) << h.errorCode;
  EXPECT_EQ(out, Bytes({'h', 'e', 'l', 'l', 'o'}));
  if (haveTool("unzip")) {
    CommandResult r = run("unzip -t " + quote(zip));
    // Status 1: unzip warns about the prepended bytes, as it does for the original.
    EXPECT_LE(os::exitCode(r.status), 1) << r.output;
    EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
  }
}

TEST_F(EngineReader, FileExtractionResults) {
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"empty.txt", {}}, {"d/", {}, 0, true}, {"data.bin", mixedBytes(300000)}},
               false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  EntryRecord rec{};
  ASSERT_TRUE(DescribeEntry(h, 2, rec));

  fs::path out = dir / "out.bin";
  // The old file has 1000000 bytes and the entry 300000, so any tail left from it would show when
  // the whole file is compared below.
  writeFile(out, mixedBytes(1000000));  // an existing, longer file is replaced
  ASSERT_TRUE(ExtractToFile(h, 2, u16(out))) << h.errorCode;
  int64_t accessTime = 0, modifyTime = 0;
  ASSERT_TRUE(os::fileTimes(out, accessTime, modifyTime));  // before reading moves the access time
  EXPECT_EQ(modifyTime, rec.time);
  EXPECT_EQ(accessTime, rec.time);
  EXPECT_EQ(readFile(out), mixedBytes(300000));

  fs::path empty = dir / "empty.txt";
  ASSERT_TRUE(ExtractToFile(h, 0, u16(empty)));
  EXPECT_EQ(fs::file_size(empty), 0u);
  // With nothing to copy, a null buffer of size 0 is enough and the call succeeds.
  EXPECT_TRUE(ExtractToMemory(h, 0, nullptr, 0));

  fs::path d = dir / "d";
  // Extraction to a file does not make folders: a directory entry is refused and its path stays
  // free, so callers have to create folders themselves.
  EXPECT_FALSE(ExtractToFile(h, 1, u16(d)));
  EXPECT_EQ(h.errorCode, kUnsupportedFeature);
  EXPECT_FALSE(fs::exists(d));
  EXPECT_FALSE(ExtractToFile(h, 3, u16(d)));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  // Missing parent folders are not created on the way; the open simply fails.
  EXPECT_FALSE(ExtractToFile(h, 2, u16(dir / "no" / "such" / "folder")));
  EXPECT_EQ(h.errorCode, kOpenFailed);
}

TEST_F(EngineReader, NewFileIsCreatedOnlyWhereNothingIs) {
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(70000)}}, false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));

  fs::path fresh = dir / "fresh.bin";
  ASSERT_TRUE(ExtractToNewFile(h, 0, u16(fresh))) << h.errorCode;
  EXPECT_EQ(readFile(fresh), mixedBytes(70000));

  // Whatever is in the way stays as it is, and no link is followed.
  writeFile(dir / "kept.txt", std::string("keep"));
  fs::create_directory(dir / "outside");
  fs::create_directory(dir / "folder");
  for (const char* name : {"kept.txt", "folder", "fresh.bin"}) {
    // Clearing the code first means that the value checked below was set by this call and not left
    // by the one before.
    h.errorCode = 0;
    EXPECT_FALSE(ExtractToNewFile(h, 0, u16(dir / name))) << name;
    EXPECT_EQ(h.errorCode, kOpenFailed) << name;
  }
  EXPECT_EQ(readFile(dir / "kept.txt"), Bytes({'k', 'e', 'e', 'p'}));
}

TEST_F(EngineReader, NewFileIsNotMadeThroughALink) {
  if (const char* why = os::noLinks()) GTEST_SKIP() << why;
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(700)}}, false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  writeFile(dir / "kept.txt", std::string("keep"));
  fs::create_directory(dir / "outside");
  ASSERT_TRUE(os::makeLink(dir / "kept.txt", dir / "link"));
  // The target of this link does not exist. An open that followed the link would create it in the
  // other folder, which the last check of the test rules out.
  ASSERT_TRUE(os::makeLink(dir / "outside" / "planted", dir / "dangling"));
  for (const char* name : {"link", "dangling"}) {
    h.errorCode = 0;
    EXPECT_FALSE(ExtractToNewFile(h, 0, u16(dir / name))) << name;
    EXPECT_EQ(h.errorCode, kOpenFailed) << name;
  }
  EXPECT_EQ(readFile(dir / "kept.txt"), Bytes({'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir / "outside" / "planted"));
}

// Walks folders one name at a time. EnterFolder with four arguments moves the given folder itself,
// while the form with a fifth leaves it in place and fills the other. Each step takes a single
// name, so separators and ".." are refused as kInvalidFilename, and names that hold the wrong
// thing as kOpenFailed.
TEST_F(EngineReader, FolderWalkSteps) {
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(70000)}}, false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  fs::path dest = dir / "dest";
  fs::create_directories(dest / "real");
  writeFile(dest / "file", std::string("keep"));

  ExtractFolder f;
  ASSERT_TRUE(OpenExtractFolder(h, f, u16(dest))) << h.errorCode;
  // What is at a name decides, whether the caller asks to create it or not.
  const std::tuple<const char*, bool, int32_t> refused[] = {
      {"file", true, kOpenFailed}, {"missing", false, kOpenFailed}, {"a/b", true, kInvalidFilename},
      {"..", false, kInvalidFilename}, {"..", true, kInvalidFilename},
  };
  for (const auto& [name, create, code] : refused) {
    h.errorCode = 0;
    EXPECT_FALSE(EnterFolder(h, f, name, create)) << name;
    EXPECT_EQ(h.errorCode, code) << name;
  }
  h.errorCode = 0;
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, f, "file"));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  h.errorCode = 0;
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, f, ".."));
  EXPECT_EQ(h.errorCode, kInvalidFilename);
  EXPECT_EQ(readFile(dest / "file"), Bytes({'k', 'e', 'e', 'p'}));
  // What a new file would meet, seen before anything is made.
  const std::tuple<const char*, bool> probes[] = {
      {"file", true}, {"real", true}, {"missing", false}};
  for (const auto& [name, expected] : probes) {
    // Starts as the opposite of the expected answer, so a call that succeeded without setting it
    // would be noticed.
    bool taken = !expected;
    EXPECT_TRUE(NameTakenIn(h, f, name, taken)) << name;
    EXPECT_EQ(taken, expected) << name;
  }
  bool taken = false;
  h.errorCode = 0;
  EXPECT_FALSE(NameTakenIn(h, f, "..", taken));
  EXPECT_EQ(h.errorCode, kInvalidFilename);
  // The refused steps above must not have moved the folder, so it is still at the destination.
  EXPECT_TRUE(ExtractFolderIsAt(f, u16(dest)));
  EXPECT_FALSE(ExtractFolderIsAt(f, u16(dest / "real")));
  EXPECT_FALSE(ExtractFolderIsAt(f, u16(dest / "missing")));

  // Entering from a folder that stays open: the destination serves again.
  ExtractFolder inner;
  ASSERT_TRUE(EnterFolder(h, f, "real", false, inner));
  // Asking to create a folder that already exists is no error: it is entered as it is.
  ASSERT_TRUE(EnterFolder(h, f, "real", true, inner));
  EXPECT_TRUE(ExtractFolderIsAt(f, u16(dest)));
  EXPECT_TRUE(ExtractFolderIsAt(inner, u16(dest / "real")));

  // A failed step leaves the walk where it was; folders are made on the way.
  ASSERT_TRUE(EnterFolder(h, f, "real", false));
  ASSERT_TRUE(EnterFolder(h, f, "new", true));
  ASSERT_TRUE(ExtractToNewFileIn(h, 0, f, "data.bin")) << h.errorCode;
  EXPECT_EQ(readFile(dest / "real" / "new" / "data.bin"), mixedBytes(70000));
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, f, "data.bin"));
  EXPECT_EQ(h.errorCode, kOpenFailed);

  ExtractFolder none;
  EXPECT_FALSE(OpenExtractFolder(h, none, u16(dest / "file")));
  EXPECT_EQ(h.errorCode, kOpenFailed);
}

// The folders a walk opens and closes, counted at the file seam.
struct FolderCalls {
  static inline int opened = 0, closed = 0;
  static inline detail::FileOps real;
  static detail::DirId openAt(detail::DirId dir, const detail::PathChar* name, bool create,
                              detail::AtFault* fault) {
    // Counted before the real call, so an attempt that fails counts as well.
    ++opened;
    return real.openDirAt(dir, name, create, fault);
  }
  static void close(detail::DirId dir) {
    // A null folder is passed on but not counted, since nothing was open there.
    if (dir != nullptr) ++closed;
    real.closeDir(dir);
  }
};

// Entry after entry from one destination, each folder is opened once, while
// the names lead through it, and never again.
TEST_F(EngineReader, FolderWalkKeepsThePathItShares) {
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(5000)}}, false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  fs::path dest = dir / "dest";
  fs::create_directories(dest / "a");
  ExtractFolder base;
  ASSERT_TRUE(OpenExtractFolder(h, base, u16(dest))) << h.errorCode;
  detail::FileOpsSwap swap;
  // The real operations have to be copied before the two below are replaced; otherwise the
  // counting functions would call themselves without end. The destination was opened before this
  // point and so is not among the opened folders, though its closing is counted later.
  FolderCalls::real = detail::fileOps();
  detail::fileOps().openDirAt = FolderCalls::openAt;
  detail::fileOps().closeDir = FolderCalls::close;

  // The names from the destination down to one entry's folder, and how many folders should be
  // opened and closed to get there. The steps build on each other: each starts from the folders
  // the one before left open, so their order matters.
  struct Step {
    std::vector<std::string> folders;
    int opened, closed;
  } steps[] = {
      {{"a", "b"}, 2, 0},
      {{"a", "b"}, 0, 0},
      {{"a", "c"}, 1, 1},  // b closed, c made inside the a held
      {{"a"}, 0, 0},
      {{"a", "c"}, 0, 0},  // kept below a while the last entry stopped at it
      {{"d", "c"}, 2, 2},  // another c: the one inside a is no use here
      {{}, 0, 0},
      {{"d", "c", "e"}, 1, 0},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n);
    FolderCalls::opened = FolderCalls::closed = 0;
    fs::path there = dest;
    for (size_t k = 0; k < step.folders.size(); ++k) {
      // k is the depth to go on from: 0 is the destination, 1 the folder entered below it. A name
      // that matches the one held at that depth costs nothing. Another name closes what is held
      // from there down, so going from a/c to d/c closes two folders and opens two.
      ASSERT_TRUE(EnterFolderBelow(h, base, k, step.folders[k], true)) << h.errorCode;
      there /= step.folders[k];
    }
    const std::string name = std::to_string(n++) + ".txt";
    // FolderBelow with the number of names gives the folder the last step reached, and with 0 the
    // destination itself, as the step without folders needs. The number in the file name keeps it
    // new, since an existing file would be refused.
    ASSERT_TRUE(ExtractToNewFileIn(h, 0, FolderBelow(base, step.folders.size()), name)) << h.errorCode;
    EXPECT_EQ(readFile(there / name), mixedBytes(5000));
    EXPECT_EQ(FolderCalls::opened, step.opened);
    EXPECT_EQ(FolderCalls::closed, step.closed);
  }

  // Below the folders entered there is nothing to go on from.
  h.errorCode = 0;
  // Three folders, d, c and e, are held at this point, so depth 5 has no folder to start from.
  EXPECT_FALSE(EnterFolderBelow(h, base, 5, "x", true));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  // Past the last folder held, FolderBelow gives one that is not open. Extracting into it is
  // refused as a bad parameter.
  EXPECT_FALSE(FolderBelow(base, 4).isOpen());
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, FolderBelow(base, 4), "x"));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  // A failed step keeps the folders above it.
  writeFile(dest / "d" / "file", std::string("keep"));
  EXPECT_FALSE(EnterFolderBelow(h, base, 1, "file", true));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  EXPECT_TRUE(FolderBelow(base, 1).isOpen());
  // Moving the destination itself closes what it kept below it.
  FolderCalls::closed = 0;
  ASSERT_TRUE(EnterFolder(h, base, "a", false));
  // The count is four only because the failed step above also kept c and e, although it tried
  // another name at their depth.
  EXPECT_EQ(FolderCalls::closed, 4);  // d, c, e and the old destination
  EXPECT_FALSE(FolderBelow(base, 1).isOpen());
  // The destination is now the folder a, so depth 0 starts there and finds the c made in an
  // earlier step.
  ASSERT_TRUE(EnterFolderBelow(h, base, 0, "c", false));
  ASSERT_TRUE(ExtractToNewFileIn(h, 0, FolderBelow(base, 1), "last")) << h.errorCode;
  EXPECT_TRUE(fs::exists(dest / "a" / "c" / "last"));
}

TEST_F(EngineReader, FolderWalkNeverGoesThroughALink) {
  if (const char* why = os::noLinks()) GTEST_SKIP() << why;
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(70000)}}, false, dir.path());
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  fs::path dest = dir / "dest";
  fs::create_directories(dest);
  fs::create_directory(dir / "outside");
  ASSERT_TRUE(os::makeLink(dir / "outside", dest / "link"));
  ASSERT_TRUE(os::makeLink(dir / "outside" / "planted", dest / "dangling"));

  ExtractFolder f;
  ASSERT_TRUE(OpenExtractFolder(h, f, u16(dest))) << h.errorCode;
  const std::tuple<const char*, bool> refused[] = {
      {"link", false}, {"link", true}, {"dangling", true}};
  for (const auto& [name, create] : refused) {
    h.errorCode = 0;
    EXPECT_FALSE(EnterFolder(h, f, name, create)) << name;
    // The folder calls give a link a code of its own, kInvalidFilename, where a plain file in the
    // way gives kOpenFailed. ExtractToNewFile, which takes a whole path, reports kOpenFailed for a
    // link too.
    EXPECT_EQ(h.errorCode, kInvalidFilename) << name;
  }
  for (const char* name : {"link", "dangling"}) {
    h.errorCode = 0;
    EXPECT_FALSE(ExtractToNewFileIn(h, 0, f, name)) << name;
    EXPECT_EQ(h.errorCode, kInvalidFilename) << name;
    bool taken = false;
    h.errorCode = 0;
    // A link is an error here and not a name that is taken, so a caller must look at the result
    // before it uses the answer.
    EXPECT_FALSE(NameTakenIn(h, f, name, taken)) << name;
    EXPECT_EQ(h.errorCode, kInvalidFilename) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // A folder held from an earlier entry stays the one filled when a link
  // takes its name meanwhile; a name not held meets the link and refuses it.
  // (Windows keeps a folder held open from being moved at all.)
  ASSERT_TRUE(EnterFolderBelow(h, f, 0, "held", true)) << h.errorCode;
  std::error_code held;
  // The form with an error code does not throw, so a system that refuses the move merely skips the
  // next part.
  fs::rename(dest / "held", dest / "away", held);
  if (!held) {
    ASSERT_TRUE(os::makeLink(dir / "outside", dest / "held"));
    // The name matches the folder already held, so it is not looked up on disk again and the new
    // link is never met. The file lands in the moved folder, now called away.
    ASSERT_TRUE(EnterFolderBelow(h, f, 0, "held", true)) << h.errorCode;
    ASSERT_TRUE(ExtractToNewFileIn(h, 0, FolderBelow(f, 1), "data.bin")) << h.errorCode;
    EXPECT_TRUE(fs::exists(dest / "away" / "data.bin"));
  }
  h.errorCode = 0;
  EXPECT_FALSE(EnterFolderBelow(h, f, 0, "link", true));
  EXPECT_EQ(h.errorCode, kInvalidFilename);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // Where a path leads is what counts, through links too.
  ASSERT_TRUE(os::makeLink(dest, dir / "to-dest"));
  EXPECT_TRUE(ExtractFolderIsAt(f, u16(dir / "to-dest")));
  // The link leads to the outside folder, so although its own path lies within the destination, it
  // is not the destination.
  EXPECT_FALSE(ExtractFolderIsAt(f, u16(dest / "link")));
}

// A plain open of a FIFO waits for the other end, for reading as for writing, and nobody opens it
// here. If either call waited, this test would hang instead of failing.
TEST_F(EngineReader, FifoAtThePathFailsInsteadOfBlocking) {
  fs::path zip = dir / "a.zip";
  writeArchive(zip, {{"data.bin", mixedBytes(10)}}, false, dir.path());
  if (const char* why = os::noFifos()) GTEST_SKIP() << why;
  ASSERT_TRUE(os::makeFifo(dir / "fifo"));
  EXPECT_FALSE(ReaderOpenFile(h, u16(dir / "fifo")));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  EXPECT_FALSE(ExtractToFile(h, 0, u16(dir / "fifo")));
  EXPECT_EQ(h.errorCode, kOpenFailed);
}

// Takes the handle through closed, writing and finalized, and tries calls that belong to another
// state. They are refused without spoiling the handle: the valid calls in between still succeed.
TEST_F(EngineReader, CallsInTheWrongState) {
  EXPECT_FALSE(ReaderEnd(h));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  EXPECT_FALSE(EndArchive(h));
  EXPECT_FALSE(FinalizeArchive(h));
  EXPECT_FALSE(AddEmptyEntry(h, "a", 1, nullptr, 0));
  EXPECT_FALSE(BeginFromReader(h, u16(fixture("bad-crc.zip")), false));
  EXPECT_FALSE(ExtractToMemory(h, 0, nullptr, 0));
  EXPECT_EQ(EntryCount(h), 0u);
  EXPECT_FALSE(IsZip64(h));
  fs::path zip = dir / "w.zip";
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false));
  EXPECT_FALSE(BeginArchiveFile(h, u16(zip), false));
  // A handle that is writing is ended by EndArchive; ReaderEnd is for reading only and leaves the
  // writer usable, as the next steps show.
  EXPECT_FALSE(ReaderEnd(h));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  ASSERT_TRUE(FinalizeArchive(h));
  // Once finalized, the archive takes no more entries and cannot be finalized again; EndArchive is
  // still needed to finish with the handle.
  EXPECT_FALSE(FinalizeArchive(h));
  EXPECT_FALSE(AddEmptyEntry(h, "a", 1, nullptr, 0));
  EXPECT_EQ(h.errorCode, kInvalidParameter);
  EXPECT_TRUE(EndArchive(h));
}

}  // namespace
}  // namespace ks::zip::test
