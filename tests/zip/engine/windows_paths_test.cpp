// The engine on Windows paths: long and non-BMP paths, names that differ only
// in case, other programs reading while the engine reads, and the codes each
// failure gives.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "test_util.h"

namespace ks::zip::test {
namespace {

class WindowsPaths : public ::testing::Test {
 protected:
  TempDir dir;
  ArchiveHandle h;

  void writeSmallArchive(const fs::path& zip) {
    writeArchive(zip, {{"data.bin", mixedBytes(70000)}, {"d/", {}, 0, true}}, false, dir.path());
  }
};

// More than 260 characters, past MAX_PATH, every way the engine touches a
// path: create, add from, open, extract to, walk into.
TEST_F(WindowsPaths, PathsLongerThanMaxPath) {
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.native().size(), 300u);
  fs::path source = deep / "source.bin";
  writeFile(source, mixedBytes(100000));
  fs::path zip = deep / "long.zip";
  ASSERT_TRUE(BeginArchiveFile(h, u16(zip), false)) << h.errorCode;
  ASSERT_TRUE(AddFileFromPath(h, "source.bin", 10, u16(source), nullptr, 0, 6)) << h.errorCode;
  ASSERT_TRUE(FinalizeArchive(h));
  ASSERT_TRUE(EndArchive(h));

  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  ASSERT_TRUE(ExtractToFile(h, 0, u16(deep / "copy.bin"))) << h.errorCode;
  EXPECT_EQ(readFile(deep / "copy.bin"), mixedBytes(100000));
  ExtractFolder f;
  ASSERT_TRUE(OpenExtractFolder(h, f, u16(deep))) << h.errorCode;
  ASSERT_TRUE(EnterFolder(h, f, std::string(200, 'n'), true)) << h.errorCode;
  ASSERT_TRUE(ExtractToNewFileIn(h, 0, f, "walked.bin")) << h.errorCode;
  EXPECT_EQ(readFile(deep / std::string(200, 'n') / "walked.bin"), mixedBytes(100000));
}

// Characters outside the Basic Multilingual Plane travel as surrogate pairs
// in the path and come out as one character in the file system.
TEST_F(WindowsPaths, NonBmpNames) {
  const fs::path folder = dir.path() / fs::path(u8"emoji \U0001F389");
  fs::create_directory(folder);
  const fs::path zip = folder / fs::path(u8"\U0001F4E6.zip");
  writeSmallArchive(zip);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  ExtractFolder f;
  ASSERT_TRUE(OpenExtractFolder(h, f, u16(folder))) << h.errorCode;
  ASSERT_TRUE(EnterFolder(h, f, "\xF0\x9F\x8E\xB5 music", true)) << h.errorCode;
  ASSERT_TRUE(ExtractToNewFileIn(h, 0, f, "\xF0\x9F\x8E\xB6.bin")) << h.errorCode;
  const fs::path made = folder / fs::path(u8"\U0001F3B5 music") / fs::path(u8"\U0001F3B6.bin");
  EXPECT_EQ(readFile(made), mixedBytes(70000));
  // An unpaired surrogate names no file: refused before the system sees it.
  std::u16string broken = u16(folder / "x.bin");
  broken.insert(broken.size() - 4, 1, u'\xD83C');
  EXPECT_FALSE(ExtractToFile(h, 0, broken));
  EXPECT_EQ(h.errorCode, kOpenFailed);
}

// Windows matches names without regard to case: a second name that differs
// only in case is the first file, which must stay as it was.
TEST_F(WindowsPaths, NamesDifferingOnlyInCase) {
  const fs::path zip = dir / "a.zip";
  writeSmallArchive(zip);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  const fs::path dest = dir / "dest";
  fs::create_directory(dest);
  ExtractFolder f;
  ASSERT_TRUE(OpenExtractFolder(h, f, u16(dest)));
  ASSERT_TRUE(EnterFolder(h, f, "Folder", true));
  ASSERT_TRUE(ExtractToNewFileIn(h, 0, f, "Read Me.txt")) << h.errorCode;
  writeFile(dest / "Folder" / "Read Me.txt", std::string("first"));
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, f, "READ ME.TXT"));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  EXPECT_EQ(readFile(dest / "Folder" / "Read Me.txt"), Bytes({'f', 'i', 'r', 's', 't'}));
  // A folder of another case is the same folder, entered, not made again.
  ExtractFolder g;
  ASSERT_TRUE(OpenExtractFolder(h, g, u16(dest)));
  h.errorCode = 0;
  ASSERT_TRUE(EnterFolder(h, g, "FOLDER", true)) << h.errorCode;
  EXPECT_FALSE(ExtractToNewFileIn(h, 0, g, "read me.txt"));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dest)) entries += e.is_directory() ? 1 : 100;
  EXPECT_EQ(entries, 1);
}

// While the engine reads an archive or a source, others may read it too but
// not write it: it cannot change under the engine.
TEST_F(WindowsPaths, OthersReadWhileTheEngineReads) {
  const fs::path zip = dir / "a.zip";
  writeSmallArchive(zip);
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  auto openAs = [&](DWORD access) {
    HANDLE o = CreateFileW(zip.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = o != INVALID_HANDLE_VALUE;
    if (ok) CloseHandle(o);
    return ok;
  };
  EXPECT_TRUE(openAs(GENERIC_READ));
  EXPECT_FALSE(openAs(GENERIC_WRITE));
  ASSERT_TRUE(ReaderEnd(h));
  EXPECT_TRUE(openAs(GENERIC_WRITE));

  // A file another program holds open without sharing cannot be read: 17.
  HANDLE locked = CreateFileW(zip.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReaderOpenFile(h, u16(zip)));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  CloseHandle(locked);
}

// The same failures give the same codes as on Linux.
TEST_F(WindowsPaths, FailureCodes) {
  const fs::path zip = dir / "a.zip";
  writeSmallArchive(zip);
  struct Case {
    const char* what;
    std::u16string path;
  };
  const Case opens[] = {
      {"missing file", u16(dir / "missing.zip")},
      {"a folder", u16(dir.path())},
      {"a device", u"NUL"},
      {"a drive that is not there", u"Q:\\nowhere\\a.zip"},
      {"an empty path", u""},
  };
  for (const Case& c : opens) {
    ArchiveHandle r;
    EXPECT_FALSE(ReaderOpenFile(r, c.path)) << c.what;
    EXPECT_EQ(r.errorCode, kOpenFailed) << c.what;
  }
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  EXPECT_FALSE(ExtractToFile(h, 0, u16(dir / "no" / "such" / "folder.bin")));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  EXPECT_FALSE(ExtractToFile(h, 0, u16(dir.path())));
  EXPECT_EQ(h.errorCode, kOpenFailed);
  ASSERT_TRUE(ReaderEnd(h));

  ArchiveHandle w;
  ASSERT_TRUE(BeginArchiveFile(w, u16(dir / "out.zip"), false));
  EXPECT_FALSE(AddFileFromPath(w, "m", 1, u16(dir / "missing.bin"), nullptr, 0, 6));
  EXPECT_EQ(w.errorCode, kStatFailed);
  EXPECT_FALSE(AddFileFromPath(w, "d", 1, u16(dir.path()), nullptr, 0, 6));
  EXPECT_EQ(w.errorCode, kOpenFailed);
  EXPECT_TRUE(EndArchive(w));
  ArchiveHandle none;
  EXPECT_FALSE(BeginArchiveFile(none, u16(dir / "no" / "such" / "out.zip"), false));
  EXPECT_EQ(none.errorCode, kOpenFailed);
}

// Forward slashes, "." and ".." and relative paths name the same file.
TEST_F(WindowsPaths, PathFormsNameTheSameFile) {
  const fs::path zip = dir / "a.zip";
  writeSmallArchive(zip);
  std::u16string forward = u16(zip);
  for (char16_t& c : forward)
    if (c == u'\\') c = u'/';
  std::u16string dotted = u16(dir.path()) + u"\\.\\sub\\..\\a.zip";
  for (const std::u16string& p : {forward, dotted}) {
    ArchiveHandle r;
    EXPECT_TRUE(ReaderOpenFile(r, p)) << r.errorCode;
    EXPECT_EQ(EntryCount(r), 2u);
  }
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  ArchiveHandle r;
  EXPECT_TRUE(ReaderOpenFile(r, u"a.zip")) << r.errorCode;
  EXPECT_TRUE(ReaderEnd(r));
  fs::current_path(before);
}

}  // namespace
}  // namespace ks::zip::test
