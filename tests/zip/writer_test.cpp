// ZipArchiveWriter: creating, the add methods and their names, progress and
// cancel, folder walks, and trees that go through AddItem and come back out
// through ExtractAll unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ks/test/os.h"
#include "zip_support.h"

namespace ks::ziptest {
namespace {

// Drives the archive writer through its declared methods and checks three things after each step:
// the LastError code, the entries recorded, and what a reader finds in the finished file. A
// typical test creates a writer, adds sources kept under the test's own folder, closes the writer
// and only then opens the archive for reading, because the directory is written on completion.
// LastError lives in the writer and carries over between calls, so the order of calls matters
// where a test expects an older code to survive. The last test runs appends on a disk that is
// nearly full.
constexpr const char* kAddFile2 =
    "AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, "
    "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
// These strings repeat the declarations in the registration tables character for character, odd
// spacing included. In the AddFile and AddFileContent pairs, 1 marks the form without a
// directoryPath and 2 the form with one.
constexpr const char* kAddContent1 =
    "AddFileContent(sourceFile as FolderItem, destinationName as String,comment as String, "
    "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddContent2 =
    "AddFileContent(sourceFile as FolderItem,destinationName as String,directoryPath as "
    "String,comment as String, compressionMethod as CompressionMethodEnum, progress as "
    "ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddFile1 =
    "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as "
    "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
// The AddItem form with the recursive flag, used where a test must turn recursion off or pass a
// delegate.
constexpr const char* kAddItem2 =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as "
    "Boolean, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddEmpty = "AddEmptyDirectory(directoryPath as String,comment as String)";

// One progress report. The defaulted comparison goes member by member, which lets a whole recorded
// sequence be compared with an expected one in a single check.
struct Call {
  std::string fileName;
  uint64_t current;
  uint64_t total;
  bool operator==(const Call&) const = default;
};

class ZipWriter : public ZipTest {
 protected:
  // The name may contain a folder: "tree/a.bin" and "tree/b.bin" together make the folder src/tree
  // that the full-disk test adds as one item.
  fs::path source(const std::string& name, std::string_view bytes) {
    const fs::path p = dir() / "src" / name;
    writeFile(p, bytes);
    return p;
  }
  // A delegate that records its calls and cancels on the call numbered `cancelAt`.
  Ref recorder(std::vector<Call>& calls, int cancelAt = -1) {
    // The delegate holds the vector by reference, so the vector must outlive it, and clearing the
    // vector restarts the count. The call is recorded before the test for cancel: with cancelAt 2
    // the second call is in the list and is the one that cancels. The default of -1 never matches
    // a size.
    return host().progressDelegate(
        [&calls, cancelAt](std::string_view name, uint64_t cur, uint64_t total, bool& cancel) {
          calls.push_back({std::string(name), cur, total});
          if (static_cast<int>(calls.size()) == cancelAt) cancel = true;
        });
  }
  // Closing comes first because the file has no directory until then. LastError is read after
  // Close, so an earlier failed add does not show here when Close succeeds.
  Ref readBack(const Ref& w, const fs::path& archive) {
    close(w);
    EXPECT_EQ(lastError(w), 0);
    return openReader(archive);
  }
  Ref entry(const Ref& r, uint32_t i) {
    return host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", i);
  }
};

TEST_F(ZipWriter, CreateOutcomes) {
  const fs::path a = dir() / "a.zip";
  // Gives the file some contents, so that the size of 0 below proves Create emptied it.
  writeFile(a, "previous contents");
  Ref w = createWriter(a);
  EXPECT_EQ(fs::file_size(a), 0u) << "emptied at once";
  EXPECT_TRUE(isOpen(w));
  host().call(w, "Create(target as FolderItem)", nullptr);
  EXPECT_EQ(lastError(w), -2);
  EXPECT_TRUE(isOpen(w)) << "a nil target leaves the open archive open";
  close(w);
  // 22 bytes is a bare end-of-central-directory record: no entries and no comment.
  EXPECT_EQ(fs::file_size(a), 22u);

  const fs::path z = dir() / "z64.zip";
  Ref w64 = createWriter(z, true);
  EXPECT_TRUE(host().get<bool>(w64, "IsZip64"));
  close(w64);
  // An empty Zip64 archive has three records: 56 bytes for the Zip64 end record, 20 for its
  // locator and 22 for the ordinary end record, 98 in all.
  EXPECT_EQ(fs::file_size(z), 98u);

  // Two targets that cannot be opened as a file: an existing folder, and a file whose parent
  // folder does not exist.
  for (const fs::path& bad : {dir(), dir() / "missing" / "x.zip"}) {
    host().call(w, "Create(target as FolderItem)", item(bad));
    EXPECT_EQ(lastError(w), 17) << bad;
    EXPECT_FALSE(isOpen(w));
  }

  // A second Create completes the first archive even when it then fails.
  const fs::path first = dir() / "first.zip";
  Ref v = createWriter(first);
  host().call(v, kAddEmpty, str("kept/"), nullptr);
  // Makes the host refuse the path of this one item. Create reports that as -100, whereas AddFile
  // answers an unreadable source path with -2.
  host().fail({dir() / "second.zip", "NativePath"});
  host().call(v, "Create(target as FolderItem)", item(dir() / "second.zip"));
  EXPECT_EQ(lastError(v), -100);
  EXPECT_FALSE(isOpen(v));
  EXPECT_EQ(names(openReader(first)), std::vector<std::string>{"kept/"});
}

// The directory path goes in front of the name with no separator added, so "docs" and "a.txt" give
// "docsa.txt". The cases share one writer, and an accepted add after a refused one must bring
// LastError back to 0.
TEST_F(ZipWriter, EntryNamesAndRefusals) {
  const fs::path a = dir() / "names.zip";
  const fs::path src = source("a.txt", "alpha");
  Ref w = createWriter(a);
  struct Case {
    const char* declaration;
    const char* destination;  // AddFileContent's destinationName
    const char* directory;
    intptr_t code;
  };
  const Case cases[] = {
      {kAddFile2, nullptr, "docs", 0},     // docsa.txt: joined as given
      {kAddFile2, nullptr, "docs/", 0},    // docs/a.txt
      {kAddFile2, nullptr, "", 0},         // a.txt: an empty path is the first form
      {kAddFile2, nullptr, "/docs/", 25},
      {kAddContent1, "renamed.txt", nullptr, 0},
      {kAddContent2, "b.txt", "d/", 0},
      {kAddContent1, "c:d.txt", nullptr, 25},
      {kAddContent1, "c\\d.txt", nullptr, 25},
      {kAddContent1, "", nullptr, -2},
      {kAddContent2, "e.txt", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destination ? c.destination : "") + "|" + (c.directory ? c.directory : ""));
    // Compares pointers, not text. This works because the table's entries are copies of these same
    // constants; a declaration typed out again in the table could fall through to the last branch.
    if (c.declaration == kAddFile2)
      host().call(w, c.declaration, item(src), str(c.directory), nullptr, intptr_t{6}, nullptr);
    else if (c.declaration == kAddContent1)
      host().call(w, c.declaration, item(src), str(c.destination), nullptr, intptr_t{6}, nullptr);
    else
      host().call(w, c.declaration, item(src), str(c.destination), str(c.directory), nullptr,
                  intptr_t{6}, nullptr);
    EXPECT_EQ(lastError(w), c.code);
  }
  // The two names differ by the final slash, and that slash alone decides what IsDirectory returns
  // for entries 6 and 7 below.
  host().call(w, kAddEmpty, str("docs"), nullptr);
  host().call(w, kAddEmpty, str("docs/"), str("a comment"));
  addFile(w, src);  // the same name twice gives two entries
  // Six of the ten cases succeed, then come two empty directories and one repeated file: nine
  // names, in the order of the calls.
  const std::vector<std::string> want = {"docsa.txt", "docs/a.txt", "a.txt", "renamed.txt", "d/b.txt",
                                         "e.txt",     "docs",       "docs/", "a.txt"};
  EXPECT_EQ(names(w), want) << "the entries recorded so far";
  Ref r = readBack(w, a);
  EXPECT_EQ(names(r), want);
  EXPECT_FALSE(host().get<bool>(entry(r, 6), "IsDirectory"));
  EXPECT_TRUE(host().get<bool>(entry(r, 7), "IsDirectory"));
  EXPECT_EQ(host().get<Str>(entry(r, 7), "Comment").bytes(), "a comment");
  // Entry 3 is "renamed.txt", so the new name must still lead to the bytes of the source a.txt.
  EXPECT_EQ(host().call<Str>(r, "ExtractFileToStringFromEntryIndex(index as UInt32) as String",
                             uint32_t{3}).bytes(),
            "alpha");
}

TEST_F(ZipWriter, AddRefusals) {
  const fs::path src = source("s.txt", "some bytes");
  // This writer never had a Create call, so it has no archive to add to.
  Ref closed = writer();
  host().call(closed, kAddFile1, item(src), nullptr, intptr_t{6}, nullptr);
  EXPECT_EQ(lastError(closed), -1);
  host().call(closed, kAddContent1, item(src), str("x"), nullptr, intptr_t{6}, nullptr);
  EXPECT_EQ(lastError(closed), -1);
  host().call(closed, kAddEmpty, str("d/"), nullptr);
  EXPECT_EQ(lastError(closed), 24) << "the engine refuses: no open test of its own";

  const fs::path a = dir() / "r.zip";
  Ref w = createWriter(a);
  // The calls are stored as functions and run in the loop, so that a case which sets up a host
  // failure does so just before its own check.
  struct Case {
    const char* what;
    std::function<void()> call;
    intptr_t code;
  };
  // The comment length is a 16-bit field in the ZIP format, so 65535 bytes is the longest that
  // fits and 70000 is over it.
  const std::string longComment(70000, 'c');
  const Case cases[] = {
      {"nil source", [&] { host().call(w, kAddFile1, nullptr, nullptr, intptr_t{6}, nullptr); }, -2},
      {"folder source", [&] { host().call(w, kAddFile1, item(dir()), nullptr, intptr_t{6}, nullptr); }, -3},
      {"missing source", [&] { host().call(w, kAddFile1, item(dir() / "nope"), nullptr, intptr_t{6}, nullptr); }, 23},
      {"unreadable path", [&] {
         host().fail({src, "NativePath"});
         host().call(w, kAddFile1, item(src), nullptr, intptr_t{6}, nullptr);
         // Lifts the failure again, because the cases after this one use the same source and need
         // its path.
         host().clearFailures();
       }, -2},
      {"level 11", [&] { host().call(w, kAddFile1, item(src), nullptr, intptr_t{11}, nullptr); }, 24},
      {"level 15", [&] { host().call(w, kAddFile1, item(src), nullptr, intptr_t{15}, nullptr); }, 24},
      {"comment too long", [&] { host().call(w, kAddFile1, item(src), str(longComment), intptr_t{6}, nullptr); }, 24},
      {"empty dir comment too long", [&] { host().call(w, kAddEmpty, str("d/"), str(longComment)); }, 24},
      {"nil directory", [&] { host().call(w, kAddEmpty, nullptr, nullptr); }, -2},
      {"empty directory", [&] { host().call(w, kAddEmpty, str(""), nullptr); }, -2},
      // A NUL in a name, however it gets there, is refused as "\" and ":" are.
      {"NUL in destinationName", [&] {
         // The length 7 is given explicitly: built from the pointer alone, the string would end at
         // the NUL and hold just "a". The same holds for the 3-byte names below.
         host().call(w, kAddContent1, item(src), str(std::string("a\0b.txt", 7)), nullptr, intptr_t{6}, nullptr);
       }, 25},
      {"NUL in directoryPath of AddFile", [&] {
         host().call(w, kAddFile2, item(src), str(std::string("d\0/", 3)), nullptr, intptr_t{6}, nullptr);
       }, 25},
      {"NUL in directoryPath of AddFileContent", [&] {
         host().call(w, kAddContent2, item(src), str("n.txt"), str(std::string("d\0/", 3)), nullptr,
                     intptr_t{6}, nullptr);
       }, 25},
      {"NUL in AddEmptyDirectory", [&] { host().call(w, kAddEmpty, str(std::string("e\0/", 3)), nullptr); }, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    EXPECT_EQ(lastError(w), c.code);
    EXPECT_TRUE(isOpen(w)) << "failed adds leave the writer usable";
  }
  EXPECT_EQ(fs::file_size(a), 0u) << "every refusal comes before anything is written";
  // Where the platform helper reports that files cannot be made unreadable, this part is left out.
  // A source that exists but will not open gives 17, unlike the 23 for one that is missing.
  if (!ks::test::os::noUnreadableFiles()) {
    const fs::path locked = source("locked.txt", "no");
    fs::permissions(locked, fs::perms::none);
    host().call(w, kAddFile1, item(locked), nullptr, intptr_t{6}, nullptr);
    EXPECT_EQ(lastError(w), 17);
  }
  // A negative level compresses at 6; the longest comment that fits is kept.
  host().call(w, kAddFile1, item(src), str(std::string(65535, 'k')), intptr_t{-1}, nullptr);
  EXPECT_EQ(lastError(w), 0);
  Ref r = readBack(w, a);
  ASSERT_EQ(entryCount(r), 1) << "refused adds record nothing";
  // 8 is deflate. Ten bytes at a negative level are compressed, while the 3-byte file in the
  // progress test is stored.
  EXPECT_EQ(host().get<uint16_t>(entry(r, 0), "CompressionMethod"), 8u);
}

// The delegate is called after each 65536 bytes and once more at the end: 200000 is three full
// blocks, 196608 bytes, and a rest of 3392. An empty file brings no call. AddFile reports the
// source's own name even with a directory path, but AddFileContent reports the whole entry name,
// as in "p/n.txt".
TEST_F(ZipWriter, ProgressCallsAndFileNames) {
  const fs::path big = source("big.bin", std::string(200000, 'q'));
  const fs::path tiny = source("tiny.txt", "abc");
  const fs::path empty = source("empty.txt", "");
  const fs::path a = dir() / "p.zip";
  Ref w = createWriter(a);
  std::vector<Call> calls;
  Ref d = recorder(calls);

  host().call(w, kAddFile1, item(big), nullptr, intptr_t{6}, d);
  EXPECT_EQ(calls, (std::vector<Call>{{"big.bin", 65536, 200000},
                                      {"big.bin", 131072, 200000},
                                      {"big.bin", 196608, 200000},
                                      {"big.bin", 200000, 200000}}));
  struct Case {
    std::function<void()> call;
    std::vector<Call> want;
  };
  const Case cases[] = {
      {[&] { host().call(w, kAddFile1, item(empty), nullptr, intptr_t{9}, d); }, {}},
      {[&] { host().call(w, kAddFile1, item(tiny), nullptr, intptr_t{9}, d); }, {{"tiny.txt", 3, 3}}},
      {[&] { host().call(w, kAddFile2, item(tiny), str("dir/"), nullptr, intptr_t{9}, d); }, {{"tiny.txt", 3, 3}}},
      {[&] { host().call(w, kAddContent1, item(tiny), str("n.txt"), nullptr, intptr_t{9}, d); }, {{"n.txt", 3, 3}}},
      {[&] { host().call(w, kAddContent2, item(tiny), str("n.txt"), str("p/"), nullptr, intptr_t{9}, d); }, {{"p/n.txt", 3, 3}}},
      {[&] { host().call(w, kAddItem2, item(tiny), intptr_t{9}, true, d); }, {{"tiny.txt", 3, 3}}},
  };
  for (const Case& c : cases) {
    // The one delegate keeps appending to the same vector, so each case has to start from an empty
    // one.
    calls.clear();
    c.call();
    EXPECT_EQ(lastError(w), 0);
    EXPECT_EQ(calls, c.want);
  }
  Ref r = readBack(w, a);
  // The big file plus the six cases. Index 1 is the empty file and index 2 the first tiny one.
  ASSERT_EQ(entryCount(r), 7);
  EXPECT_EQ(host().get<uint16_t>(entry(r, 2), "CompressionMethod"), 0u) << "3 bytes are stored";
  EXPECT_EQ(host().get<uint64_t>(entry(r, 1), "UncompressedSize"), 0u);
}

TEST_F(ZipWriter, CancelFromTheDelegate) {
  const fs::path big = source("big.bin", std::string(200000, 'q'));
  const fs::path keep = source("keep.txt", "keep me");
  const fs::path a = dir() / "c.zip";
  Ref w = createWriter(a);
  std::vector<Call> calls;
  Ref cancelSecond = recorder(calls, 2);
  host().call(w, kAddFile1, item(big), nullptr, intptr_t{6}, cancelSecond);
  // Uncancelled, this file would bring four calls, as the progress test shows.
  EXPECT_EQ(calls.size(), 2u) << "no call after cancel";
  EXPECT_EQ(lastError(w), 0) << "a cancelled file has no code of its own";
  EXPECT_TRUE(isOpen(w));
  addFile(w, keep);
  EXPECT_EQ(lastError(w), 0);

  // After an earlier engine failure a cancelled file reports that older code.
  addFile(w, dir() / "missing.txt");
  EXPECT_EQ(lastError(w), 23);
  // Needed for the next delegate too: it cancels when the vector's size is 1, and the two earlier
  // records would carry the count past that.
  calls.clear();
  Ref cancelFirst = recorder(calls, 1);
  host().call(w, kAddFile1, item(big), nullptr, intptr_t{6}, cancelFirst);
  EXPECT_EQ(lastError(w), 23);

  Ref r = readBack(w, a);
  // The two cancelled files leave no entry. The blocks read before the cancel must not disturb the
  // archive either, which unzip's own test confirms where the tool exists.
  EXPECT_EQ(names(r), std::vector<std::string>{"keep.txt"});
  if (!ks::test::os::noPeerTools()) {
    EXPECT_EQ(run("unzip -tq " + quote(a) + " >/dev/null"), 0);
  }
}

TEST_F(ZipWriter, FolderWalks) {
  const fs::path top = dir() / "Top";
  writeFile(top / "a.txt", "a");
  writeFile(top / "Sub" / "b.txt", "b");
  fs::create_directories(top / "Empty");
  // Without links here, the rest runs and the test ends skipped for them.
  const char* noLinks = ks::test::os::noLinks();
  if (!noLinks) {
    ASSERT_TRUE(ks::test::os::makeLink(top / "a.txt", top / "alias.txt"));
    ASSERT_TRUE(ks::test::os::makeLink(top / "Sub", top / "aliasDir"));
  }

  const fs::path a = dir() / "walk.zip";
  Ref w = createWriter(a);
  // A starting value is taken because the host's counter may already have moved; the difference
  // counts this walk alone.
  const int64_t yields = host().yieldCount();
  addItem(w, top);
  EXPECT_EQ(lastError(w), 0);
  // The two files are Top/Sub/b.txt and Top/a.txt. The empty folder and the aliases bring no
  // yield.
  EXPECT_EQ(host().yieldCount() - yields, 2) << "one yield after each file";
  // In the host's item order (byte order); no entry for non-empty folders.
  EXPECT_EQ(names(w), (std::vector<std::string>{"Top/Empty/", "Top/Sub/b.txt", "Top/a.txt"}));

  host().call(w, kAddItem2, item(top), intptr_t{6}, false, nullptr);
  host().call(w, kAddItem2, item(top / "Empty"), intptr_t{6}, true, nullptr);
  EXPECT_EQ(names(w).back(), "Empty/");
  // With recursion off, a folder that has contents is added as a single entry of its own, "Top/",
  // after the three entries of the first walk.
  EXPECT_EQ(names(w)[3], "Top/");

  // An alias adds nothing and keeps LastError.
  addFile(w, dir() / "missing.txt");
  ASSERT_EQ(lastError(w), 23);
  addItem(w, top / "aliasDir");
  addItem(w, top / "alias.txt");
  EXPECT_EQ(lastError(w), 23);
  // Three entries from the walk, then "Top/" and "Empty/". The failed add and the two alias calls
  // contribute none.
  EXPECT_EQ(entryCount(w), 5);

  // A folder whose Count cannot be read is taken as empty.
  host().fail({top / "Sub", "Count"});
  addItem(w, top / "Sub");
  // Sub does hold b.txt, but with no readable Count the walk gives it the directory entry of an
  // empty folder.
  EXPECT_EQ(names(w).back(), "Sub/");
  host().clearFailures();
  close(w);

  // On a closed writer: -1 per file, 24 per empty folder, the last one shown.
  Ref closed = writer();
  addItem(closed, top);
  // The walk goes on after a failed item, so the code seen is that of the last one. In byte order,
  // Empty gives 24 first, then Sub/b.txt and a.txt give -1 each.
  EXPECT_EQ(lastError(closed), -1) << "Top/a.txt comes last";
  const fs::path e = dir() / "E";
  fs::create_directories(e / "F");
  addItem(closed, e);
  // Here the empty folder F is the single item, so its 24 is what remains.
  EXPECT_EQ(lastError(closed), 24);
  // Placed at the end so that the checks above still run and can fail; a skip at the start would
  // lose them.
  if (noLinks) GTEST_SKIP() << "the alias cases: " << noLinks;
}

// The folder test and Child member exist only on some hosts; each host offers
// only its own, and the walks work on both sides of each threshold.
struct HostCase {
  const char* label;
  double version;
  const char* missing;  // the folder test this host does not offer
};

class ZipWriterOnHost : public ZipWriter, public ::testing::WithParamInterface<HostCase> {
 protected:
  // Replaces the default host with one of the version under test, for the walk as well as for the
  // extraction.
  HostOptions hostOptions() const override { return {GetParam().version, true}; }
};

TEST_P(ZipWriterOnHost, WalksUseTheHostsMembers) {
  const fs::path top = dir() / "T";
  writeFile(top / "x" / "y.txt", "why");
  fs::create_directories(top / "z");

  Ref folder = item(top);
  auto getBool = reinterpret_cast<KSFn_REALGetPropValueBool>(host().resolver()("REALGetPropValueBool"));
  bool value = false;
  // Confirms the premise of the test: the host really refuses the member named in the case, so a
  // walk that depended on it alone could not succeed.
  EXPECT_FALSE(getBool(folder.get(), GetParam().missing, &value)) << "refused by the host";

  const fs::path a = dir() / "h.zip";
  Ref w = createWriter(a);
  addItem(w, top);
  // T/x is not empty and gets no entry, while the empty T/z does. The walk must therefore have
  // told folders from files correctly on this host.
  EXPECT_EQ(names(w), (std::vector<std::string>{"T/x/y.txt", "T/z/"}));
  Ref r = readBack(w, a);
  const fs::path out = dir() / "out";
  fs::create_directories(out);
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(out / "T/x/y.txt"), "why");
  EXPECT_TRUE(fs::is_directory(out / "T/z"));
}

// At 2013.04 and 2019.02 the host lacks IsFolder, at 2020.0 it lacks Directory, so no single
// folder test would serve the three cases.
INSTANTIATE_TEST_SUITE_P(ZipHosts, ZipWriterOnHost,
                         ::testing::Values(HostCase{"v2013_04", 2013.04, "IsFolder"},
                                           HostCase{"v2019_02", 2019.02, "IsFolder"},
                                           HostCase{"v2020_0", 2020.0, "Directory"}),
                         [](const auto& c) { return std::string(c.param.label); });

// Adds one tree at three levels and compares what comes back file by file: names outside ASCII,
// nested and empty folders, a large file, and rounded times.
TEST_F(ZipWriter, TreeRoundTrip) {
  const fs::path src = dir() / "tree";
  using standin::utf8Path;
  writeFile(src / utf8Path("readme é.txt"), "hello, world\n");
  // A long run of one byte, which compresses very well, followed by a NUL and 0xFF, which would be
  // lost or altered if the contents were handled as text.
  writeFile(src / utf8Path("日本") / "data.bin", std::string(300000, '\x5a') + std::string("\0\xff", 2));
  writeFile(src / utf8Path("日本") / "tiny", "ab");
  std::string large(1536 * 1024, '\0');  // beyond what the walk extracts through memory
  // Keeps bits 13 to 20 of the product, so the contents look irregular but are the same on each
  // run. For i = 1 the product is 0x9E3779B1, and the byte is 0xBB.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  writeFile(src / "large.bin", large);
  writeFile(src / utf8Path("😀") / "deep" / "deeper" / "e.txt", "emoji");
  fs::create_directories(src / "empty one");
  fs::create_directories(src / utf8Path("😀") / "hollow");
  const char* noLinks = ks::test::os::noLinks();
  if (!noLinks) {
    ASSERT_TRUE(ks::test::os::makeLink(utf8Path("readme é.txt"), src / "link"));
  }
  // DOS time stamps keep even seconds; an odd time shows the rounding.
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    // The link has to be excluded by name, because is_regular_file follows it and would answer for
    // its target.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    ASSERT_TRUE(ks::test::os::setFileTimes(e.path(), 1600000001, 1600000001));
  }
  const fs::path a = dir() / utf8Path("tree 日本.zip");
  // Each round writes to the same archive path, which Create empties, but extracts into a folder
  // of its own, so files from an earlier level cannot satisfy the checks.
  for (intptr_t level : {0, 1, 10}) {
    SCOPED_TRACE(level);
    Ref w = createWriter(a);
    addItem(w, src, level);
    EXPECT_EQ(lastError(w), 0);
    Ref r = readBack(w, a);
    const fs::path out = dir() / ("out " + std::to_string(level));
    fs::create_directories(out);
    extractAll(r, out);
    EXPECT_EQ(lastError(r), 0);
    // AddItem puts the added folder's own name in front of its contents, so the tree comes back
    // below out/tree.
    const fs::path back = out / "tree";
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      const fs::path rel = e.path().lexically_relative(src);
      // Links are tested first, since is_directory and the file branch would follow them.
      // symlink_status on the extracted side also notices a link whose target is gone.
      if (e.is_symlink()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(back / rel))) << "aliases are skipped: " << rel;
      } else if (e.is_directory()) {
        EXPECT_TRUE(fs::is_directory(back / rel)) << rel;
      } else {
        ++files;
        EXPECT_EQ(readFile(back / rel), readFile(e.path())) << rel;
        int64_t accessed = 0, modified = 0;
        ASSERT_TRUE(ks::test::os::fileTimes(back / rel, accessed, modified));
        // Together with the even check below, this leaves two possible times, 1600000000 and
        // 1600000002: rounding down and rounding up are both accepted.
        EXPECT_LE(std::abs(modified - 1600000001), 1) << rel;
        EXPECT_EQ(modified % 2, 0) << "two-second resolution: " << rel;
      }
    }
    // readme, data.bin, tiny, large.bin and e.txt. The count makes sure that the comparison loop
    // did visit the files.
    EXPECT_EQ(files, 5u);
    if (!ks::test::os::noPeerTools()) {
    EXPECT_EQ(run("unzip -tq " + quote(a) + " >/dev/null"), 0);
  }
  }
  if (noLinks) GTEST_SKIP() << "the alias in the tree: " << noLinks;
}

// The coder is reused from entry to entry; every entry of a run at level 10
// gets level 10's longer search, not only the first.
TEST_F(ZipWriter, LevelTenHoldsForEveryEntry) {
  // Two letters in an irregular order: hash chains far longer than level 9
  // follows, so the longer search finds longer matches.
  std::string text;
  uint32_t x = 12345;
  while (text.size() < (256u << 10)) {
    // A linear congruential generator with a fixed start. The line below uses its upper 16 bits,
    // the less regular ones, and writes a "b" for roughly one value in 37.
    x = x * 1103515245u + 12345u;
    text += (x >> 16) % 37 != 0 ? 'a' : 'b';
  }
  const fs::path folder = dir() / "three";
  // The contents are identical, so at one level the three compressed sizes can differ only if the
  // coder treated the entries differently.
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) writeFile(folder / n, text);
  // Indexed by level minus 9: sizes[0] is for level 9 and sizes[1] for level 10.
  std::vector<uint64_t> sizes[2];
  for (intptr_t level : {9, 10}) {
    const fs::path a = dir() / ("level" + std::to_string(level) + ".zip");
    Ref w = createWriter(a);
    addItem(w, folder, level);
    ASSERT_EQ(lastError(w), 0);
    Ref r = readBack(w, a);
    ASSERT_EQ(entryCount(r), 3);
    for (uint32_t i = 0; i < 3; ++i)
      sizes[level - 9].push_back(host().get<uint64_t>(entry(r, i), "CompressedSize"));
  }
  // A precondition for the two checks below. If both levels gave the same size, an entry that had
  // slipped back to level 9 would go unnoticed.
  ASSERT_LT(sizes[1][0], sizes[0][0]) << "the data must tell level 10 from level 9";
  EXPECT_EQ(sizes[1][1], sizes[1][0]);
  EXPECT_EQ(sizes[1][2], sizes[1][0]);
}

TEST_F(ZipWriter, DroppingAnOpenWriterCompletesItsArchive) {
  const fs::path a = dir() / "dropped.zip";
  {
    // There is no Close call: the reference goes out of scope at the end of this block, and
    // releasing it has to complete the archive before the reader opens it.
    Ref w = createWriter(a);
    addFile(w, source("x.txt", "x marks"));
  }
  Ref r = openReader(a);
  EXPECT_EQ(names(r), std::vector<std::string>{"x.txt"});
}

// The entry count in the ordinary end record has 16 bits, so 65535 is the largest it can hold.
// Adding one more fails with 2, while the Zip64 writer accepts it. One name serves for all the
// entries because duplicates are allowed.
TEST_F(ZipWriter, EntryLimitWithoutZip64) {
  const fs::path a = dir() / "many.zip";
  const fs::path b = dir() / "many64.zip";
  Ref w = createWriter(a);
  Ref w64 = createWriter(b, true);
  Str name = str("d/");
  for (int i = 0; i < 65535; ++i) {
    host().call(w, kAddEmpty, name, nullptr);
    host().call(w64, kAddEmpty, name, nullptr);
  }
  ASSERT_EQ(lastError(w), 0);
  host().call(w, kAddEmpty, name, nullptr);
  EXPECT_EQ(lastError(w), 2);
  host().call(w64, kAddEmpty, name, nullptr);
  EXPECT_EQ(lastError(w64), 0);
  EXPECT_EQ(entryCount(w64), 65536);
}

TEST_F(ZipWriter, SourceTooLargeWithoutZip64) {
  const fs::path big = dir() / "sparse.bin";
  {
    // Creates an empty file and closes it at the end of the block; resize_file needs a file that
    // already exists.
    std::ofstream f(big, std::ios::binary);
  }
  // 4 GiB is 4294967296, one more than the largest size a 32-bit field can hold.
  fs::resize_file(big, 4ull << 30);  // sparse: no data is written
  Ref w = createWriter(dir() / "big.zip");
  addFile(w, big);
  EXPECT_EQ(lastError(w), 29);
  EXPECT_TRUE(isOpen(w));
}

// Appending writes the new entries over the old central directory. Wherever a
// full disk stops the append, the archive is never lost: either Close succeeds
// and the archive holds the old entries and those that were added, or the
// finalisation fails, Close reports 19 and the file is byte for byte what it
// was. The disk is a small tmpfs, filled so that the append has a chosen
// number of bytes of room: what the archive grows by, and for a moment a copy
// of the old directory and end record past its end.
TEST_F(ZipWriter, FullDiskDuringAnAppendNeverLosesTheArchive) {
  if (run("python3 -c pass") != 0) GTEST_SKIP() << "python3 is needed to check the archives";
  const fs::path disk = dir() / "disk";
  fs::create_directories(disk);
  // 64 KiB in all, mounted inside the test's folder. The helper returns a reason when it cannot
  // mount, or null when it has.
  if (const char* why = ks::test::os::mountSmallDisk(disk, 64 << 10)) GTEST_SKIP() << why;
  // The destructor unmounts on each way out, including a failed assertion or a skip. As it is
  // declared before the loops, the writers and readers inside them are released first.
  struct Unmount {
    fs::path at;
    ~Unmount() { ks::test::os::unmountSmallDisk(at); }
  } unmount{disk};

  // Repeatable bytes from a seed, taken from the top of the generator's state. They hardly
  // compress, so the archive's growth stays close to the source sizes.
  auto mixed = [](size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
  };
  const fs::path big = source("big.bin", mixed(5000, 1));
  source("tree/a.bin", mixed(1500, 2));
  source("tree/b.bin", mixed(1500, 3));
  // The old archive: ten entries after one whose length places the archive's
  // end where a test wants it inside a 4 KiB page.
  std::vector<std::string> oldNames = {"pad.bin"};
  for (char c = '0'; c <= '9'; ++c) oldNames.push_back(std::string("f") + c + ".txt");
  // Builds the same archive again for a given pad length. The page arithmetic below needs it to
  // grow by one byte for each byte of padding, which is asserted where it is used.
  auto original = [&](size_t padLength) {
    ZipBuilder b;
    b.add("pad.bin", std::string(padLength, 'p'));
    for (size_t i = 1; i < oldNames.size(); ++i) b.add(oldNames[i], mixed(200, static_cast<uint32_t>(i)));
    return b.bytes();
  };

  struct Route {
    const char* what;
    std::function<void(const Ref&)> append;
    std::vector<std::string> added;
  };
  const std::vector<Route> routes = {
      {"AddFile", [&](const Ref& w) { addFile(w, big, 0); }, {"big.bin"}},
      {"AddEmptyDirectory", [&](const Ref& w) { host().call(w, kAddEmpty, str("new/"), nullptr); }, {"new/"}},
      {"AddItem on a folder", [&](const Ref& w) { addItem(w, dir() / "src" / "tree"); }, {"tree/a.bin", "tree/b.bin"}},
  };
  // Either accepts a completed append or an untouched archive, Restored requires Close to fail,
  // and Appended requires it to succeed with the new entries present.
  enum class Outcome { Either, Restored, Appended };
  struct Level {
    const char* what;
    uint64_t (*room)(uint64_t need);  // bytes the file may grow by, from what the append needs
    Outcome outcome;
  };
  const Level levels[] = {
      {"no room", [](uint64_t) { return uint64_t{0}; }, Outcome::Either},
      {"half the room", [](uint64_t need) { return need / 2; }, Outcome::Either},
      {"one byte short", [](uint64_t need) { return need - 1; }, Outcome::Restored},
      {"just enough", [](uint64_t need) { return need; }, Outcome::Appended},
  };
  // Each outcome is kept and checked by Python's reader at the end, in one run.
  std::string pythonArgs, pythonWants;
  int kept = 0;

  for (const Route& route : routes) {
    // How much the append needs, measured on an ordinary disk.
    const fs::path spare = dir() / "spare.zip";
    // The measuring run uses a pad length of 0, and its result serves for the other pad lengths on
    // the small disk.
    writeFile(spare, original(0));
    const uint64_t before = fs::file_size(spare);
    {
      Ref w = host().call<Ref>(openReader(spare), "GetArchiveWriter() as ZipArchiveWriter");
      ASSERT_TRUE(w);
      route.append(w);
      close(w);
      ASSERT_EQ(lastError(w), 0);
    }
    const std::string old = original(0);
    uint64_t directory = 22;  // the end record, and the directory's size from it
    // The directory's size is a 4-byte little-endian field at offset 12 of the 22-byte end record,
    // so 10 bytes before the end of a file without a comment. The cast to uint8_t keeps bytes
    // above 127 from being sign-extended.
    for (int i = 0; i < 4; ++i) directory += uint64_t{static_cast<uint8_t>(old[old.size() - 10 + i])} << (8 * i);
    // The final growth plus the temporary copy of the old directory and end record. Growth alone
    // would be too little, since both must fit at the same moment.
    const uint64_t need = fs::file_size(spare) - before + directory;

    for (const Level& level : levels) {
      SCOPED_TRACE(std::string(route.what) + ", " + level.what);
      // Removes the archive and the filler of the previous level, so that the free space can be
      // set afresh.
      for (const auto& e : fs::directory_iterator(disk)) fs::remove(e.path());
      const uint64_t room = level.room(need);
      // tmpfs hands out whole 4 KiB pages, so an exact number of bytes is made of free pages plus
      // the unused end of the archive's last page. A room of 5000 is one free page and 904 bytes
      // of slack.
      const uint64_t slack = room % 4096;  // the rest of the archive's last page
      const size_t first = original(0).size() % 4096;
      // Picks the padding that leaves exactly the slack in the last page. With first = 3000 and
      // slack = 904 it is 4288 % 4096 = 192: the archive then ends at 3192 within its page, and
      // 904 bytes remain. Starting from two pages keeps the unsigned subtraction from wrapping, as
      // first and slack are at most 4095 each.
      const std::string bytes = original((2 * 4096 - first - slack) % 4096);
      ASSERT_EQ((bytes.size() + slack) % 4096, 0u);
      const fs::path a = disk / "a.zip";
      writeFile(a, bytes);
      // Everything else on the disk but the whole pages of room.
      const uint64_t free = fs::space(disk).available;
      // Guards the unsigned subtraction in the filler's length, which would otherwise wrap to an
      // enormous size.
      ASSERT_GE(free, room - slack);
      writeFile(disk / "filler", std::string(free - (room - slack), 'f'));
      // Confirms that the filler left exactly the whole pages intended; without this the
      // byte-precise levels would prove nothing.
      ASSERT_EQ(fs::space(disk).available, room - slack);

      intptr_t closed = 0;
      {
        Ref w = host().call<Ref>(openReader(a), "GetArchiveWriter() as ZipArchiveWriter");
        ASSERT_TRUE(w);
        route.append(w);
        close(w);
        // The code is taken while the writer still exists; the block then releases it before the
        // file is examined.
        closed = lastError(w);
      }
      if (closed != 0) {
        EXPECT_EQ(closed, 19);
        // The whole file is compared, so restoring just the directory while leaving extra bytes
        // behind it would fail.
        EXPECT_TRUE(readFile(a) == bytes) << "the archive is not as it was";
      }
      if (level.outcome == Outcome::Restored) {
        EXPECT_NE(closed, 0);
      } else if (level.outcome == Outcome::Appended) {
        EXPECT_EQ(closed, 0);
      }

      // Our reader and Python's list the old entries, then only added ones.
      const std::vector<std::string> listed = names(openReader(a));
      // Must come before std::equal, which reads as many names from the listing as there are old
      // ones and would run past a shorter list.
      ASSERT_GE(listed.size(), oldNames.size());
      EXPECT_TRUE(std::equal(oldNames.begin(), oldNames.end(), listed.begin()));
      // With little room an append may be partial, for instance one file of the folder, so extra
      // names need only come from the route's own list. The exact number is required below for the
      // level with enough room.
      for (size_t i = oldNames.size(); i < listed.size(); ++i)
        EXPECT_NE(std::find(route.added.begin(), route.added.end(), listed[i]), route.added.end()) << listed[i];
      if (level.outcome == Outcome::Appended) {
        EXPECT_EQ(listed.size(), oldNames.size() + route.added.size());
      }
      const fs::path copy = dir() / ("outcome-" + std::to_string(kept++) + ".zip");
      // Copied to the ordinary disk, because the next level deletes everything on the small one.
      fs::copy_file(a, copy);
      pythonArgs += " " + quote(copy);
      // Builds the line Python should print for this archive: "sound" and then the listed names,
      // separated by spaces.
      pythonWants += "sound";
      for (const std::string& n : listed) pythonWants += " " + n;
      pythonWants += "\n";
    }
  }
  // testzip returns None when each entry reads back with the right checksum, which prints "sound";
  // otherwise it gives the name of the first bad entry. The arguments and the expected lines were
  // collected in the same order, so one comparison covers the twelve archives.
  EXPECT_EQ(capture("python3 -c 'import sys, zipfile\nfor p in sys.argv[1:]:\n"
                    "  z = zipfile.ZipFile(p)\n  print(z.testzip() or \"sound\", *z.namelist())'" +
                    pythonArgs),
            pythonWants);
}

}  // namespace
}  // namespace ks::ziptest
