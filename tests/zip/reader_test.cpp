// ZipArchiveReader: opening, the extraction methods and their LastError
// rules, the walks that map entry names onto folders (with the refusals that
// keep them inside the destination), archives of other writers, and handing
// the archive over to a writer.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ks/test/os.h"
#include "name_fields.h"
#include "zip_support.h"

namespace ks::ziptest {
namespace {

class ZipReader : public ZipTest {
 protected:
  // An archive of stored entries under dir()/name.
  fs::path archive(const ZipBuilder& b, const std::string& name = "in.zip") {
    const fs::path p = dir() / name;
    b.write(p);
    return p;
  }
  fs::path destination(const std::string& name = "out") {
    const fs::path p = dir() / name;
    fs::create_directories(p);
    return p;
  }
  void extractFile(const Ref& r, uint32_t i, const fs::path& d) {
    host().call(r, "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)", i, item(d));
  }
  void extractDirectory(const Ref& r, uint32_t i, const fs::path& d) {
    host().call(r, "ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)", i,
                item(d));
  }
  void extractEntry(const Ref& r, uint32_t i, const fs::path& d) {
    host().call(r, "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)", i, item(d));
  }
  void extractTo(const Ref& r, uint32_t i, const fs::path& file) {
    host().call(r, "ExtractToFile(index as UInt32,destination as FolderItem)", i, item(file));
  }
  Str toString(const Ref& r, uint32_t i) {
    return host().call<Str>(r, "ExtractFileToStringFromEntryIndex(index as UInt32) as String", i);
  }
  // Everything below `root`, as relative paths ("a/", "a/b.txt").
  static std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out = ks::test::os::listTree(root);  // past 260 characters too
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ZipReader, OpenOutcomes) {
  Ref r = reader();
  host().call(r, "Open(source as FolderItem)", nullptr);
  EXPECT_EQ(lastError(r), -2);
  writeFile(dir() / "short.zip", "0123456789");
  host().call(r, "Open(source as FolderItem)", item(dir() / "short.zip"));
  EXPECT_EQ(lastError(r), 8);
  host().call(r, "Open(source as FolderItem)", item(dir() / "missing.zip"));
  EXPECT_EQ(lastError(r), 17);
  EXPECT_FALSE(isOpen(r));
  host().fail({dir() / "short.zip", "NativePath"});
  host().call(r, "Open(source as FolderItem)", item(dir() / "short.zip"));
  EXPECT_EQ(lastError(r), -100);

  const fs::path first = archive(ZipBuilder().add("one", "1"), "first.zip");
  const fs::path second = archive(ZipBuilder().add("two", "2").add("three", "3"), "second.zip");
  host().call(r, "Open(source as FolderItem)", item(first));
  EXPECT_EQ(names(r), std::vector<std::string>{"one"});
  host().call(r, "Open(source as FolderItem)", item(second));
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(names(r), (std::vector<std::string>{"two", "three"}));
}

TEST_F(ZipReader, ExtractAllMapsNamesOntoFolders) {
  const fs::path a = archive(ZipBuilder()
                                 .add("__MACOSX/._x", "mac")
                                 .add("__macosx/._y", "mac, any case")
                                 .add("/docs//readme.txt", "read me")
                                 .add("empty/", "")
                                 .add("deep/er/file.bin", std::string("\0\1\2", 3))
                                 .add("zero.txt", ""));
  const fs::path out = destination();
  Ref r = openReader(a);
  const int64_t yields = host().yieldCount();
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(host().yieldCount() - yields, 6) << "one yield after every entry";
  EXPECT_EQ(tree(out), (std::vector<std::string>{"deep/", "deep/er/", "deep/er/file.bin", "docs/",
                                                 "docs/readme.txt", "empty/", "zero.txt"}));
  EXPECT_EQ(readFile(out / "docs/readme.txt"), "read me");
  EXPECT_EQ(readFile(out / "deep/er/file.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(fs::file_size(out / "zero.txt"), 0u);

  // A second run changes nothing: existing files are not overwritten.
  writeFile(out / "docs/readme.txt", "edited");
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(out / "docs/readme.txt"), "edited");
}

// A host may give nil for every empty string it builds or returns: nil is the
// empty string there, so a name beginning with "/" (an empty first field)
// and an empty entry extract as on any other host.
class ZipReaderNilEmptyStrings : public ZipReader {
 protected:
  HostOptions hostOptions() const override {
    HostOptions o;
    o.nilEmptyStrings = true;
    return o;
  }
};

TEST_F(ZipReaderNilEmptyStrings, NamesBeginningWithSlashAndEmptyEntries) {
  ASSERT_FALSE(str("")) << "the host gives empty strings as nil";
  Ref r = openReader(archive(ZipBuilder()
                                 .add("/docs//readme.txt", "read me")
                                 .add("/__MACOSX/kept.txt", "kept")  // "__MACOSX" is not its first field
                                 .add("zero.txt", "")));
  const fs::path all = destination("all");
  extractAll(r, all);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(tree(all), (std::vector<std::string>{"__MACOSX/", "__MACOSX/kept.txt", "docs/",
                                                 "docs/readme.txt", "zero.txt"}));
  EXPECT_EQ(readFile(all / "docs/readme.txt"), "read me");

  const fs::path one = destination("one");
  extractFile(r, 0, one);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(one / "docs/readme.txt"), "read me");
  extractEntry(r, 1, one);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(one / "__MACOSX/kept.txt"), "kept");
  const fs::path dirs = destination("dirs");
  extractDirectory(r, 0, dirs);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_TRUE(fs::is_directory(dirs / "docs/readme.txt"));

  // The empty entry comes back nil, and an earlier LastError stays.
  extractTo(r, 9, one / "f");
  EXPECT_EQ(lastError(r), -4);
  EXPECT_FALSE(toString(r, 2));
  EXPECT_EQ(lastError(r), -4);
}

TEST_F(ZipReader, ExtractedFileCarriesTheEntryTime) {
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add("t.txt", "time")));
  extractAll(r, out);
  ASSERT_EQ(lastError(r), 0);
  std::tm when{};
  when.tm_year = 2020 - 1900;  // the builder's DOS stamp: 2020-01-01 00:00:00, local time
  when.tm_mon = 0;
  when.tm_mday = 1;
  when.tm_isdst = -1;
  int64_t accessed = 0, modified = 0;
  ASSERT_TRUE(ks::test::os::fileTimes(out / "t.txt", accessed, modified));
  EXPECT_EQ(modified, std::mktime(&when));
  EXPECT_EQ(accessed, std::mktime(&when));
}

// Names that must create nothing at all and stop ExtractAll with 25.
TEST_F(ZipReader, RefusedNamesCreateNothing) {
  const std::string names[] = {"a/../../x.txt", "..", std::string("a/..\0/x.txt", 11),
                               std::string("nul\0.txt", 8)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path out = destination("refused");
    Ref r = openReader(archive(ZipBuilder().add(name, "bad").add("after.txt", "later")));
    extractAll(r, out);
    EXPECT_EQ(lastError(r), 25);
    EXPECT_TRUE(fs::is_empty(out)) << "ExtractAll stops at the refused entry";
    extractDirectory(r, 0, out);
    EXPECT_EQ(lastError(r), 25);
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);
  }
}

// Fields that Windows reads as something else than one plain name: a
// separator or drive mark, a device (with or without an extension, in any
// case, with spaces before the dot; ports numbered 0 to 9 or with a
// superscript 1 to 3, the console's input and output), a name whose trailing
// dot or space would be dropped. Refused there with 25 before anything is
// made; elsewhere they are plain names and extracted as they are.
TEST_F(ZipReader, FieldsThePlatformReadsAsOtherNames) {
  const bool windows = ks::test::os::windowsPathRules();
  const std::string names[] = {"a\\b.txt", "c:x.txt", "d/x:stream", "CON", "con.txt", "sub/Nul",
                               "AUX.tar.gz", "prn", "COM1", "lpt9.log", "Com5 .txt", "COM0",
                               "lpt0.txt", "COM\u00b9", "lpt\u00b3.log", "Com\u00b2 .txt",
                               "sub/LPT\u00b2", "CONIN$", "conout$.txt", "CONOUT$ .log", "ends.",
                               "ends ", "dots.../x.txt", "space /x.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path out = destination("platform");
    Ref r = openReader(archive(ZipBuilder().add(name, "data").add("after.txt", "later")));
    extractAll(r, out);
    if (windows) {
      EXPECT_EQ(lastError(r), 25);
      EXPECT_TRUE(fs::is_empty(out)) << "nothing is made before the refusal";
      extractFile(r, 0, out);
      EXPECT_EQ(lastError(r), 25);
      EXPECT_TRUE(fs::is_empty(out));
    } else {
      EXPECT_EQ(lastError(r), 0);
      EXPECT_EQ(readFile(out / standin::utf8Path(name)), "data");
      EXPECT_EQ(readFile(out / "after.txt"), "later");
    }
    fs::remove_all(out);
  }
  // Names that only look like those stay plain names everywhere.
  for (const char* plain : {"CONSOLE.txt", "com10", "COM\u2074", "LPT\u00b9\u00b9", "CONIN",
                            "conout", "lpt", "nul_", "a.b", ".hidden", "x/./y"}) {
    const std::string name = plain;
    SCOPED_TRACE(name);
    const fs::path out = destination("plain");
    Ref r = openReader(archive(ZipBuilder().add(name, "data")));
    extractAll(r, out);
    EXPECT_EQ(lastError(r), 0);
    EXPECT_EQ(readFile(out / standin::utf8Path(name)), "data");
    fs::remove_all(out);
  }
}

// Names that differ only in case are one file where names are matched without
// regard to case (Windows): the second entry finds the first one's file there
// and leaves it as it is; elsewhere they are two files.
TEST_F(ZipReader, NamesDifferingOnlyInCase) {
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder()
                                 .add("Docs/Read Me.txt", "first")
                                 .add("DOCS/READ ME.TXT", "second")
                                 .add("docs/read me.txt/", "")));
  extractAll(r, out);
  if (ks::test::os::windowsPathRules()) {
    EXPECT_EQ(lastError(r), 17) << "the directory entry finds a file where it needs a folder";
    EXPECT_EQ(tree(out), (std::vector<std::string>{"Docs/", "Docs/Read Me.txt"}));
    EXPECT_EQ(readFile(out / "Docs/Read Me.txt"), "first");
  } else {
    EXPECT_EQ(lastError(r), 0);
    EXPECT_EQ(tree(out).size(), 6u);
    EXPECT_EQ(readFile(out / "DOCS/READ ME.TXT"), "second");
  }
}

// Links below the destination, planted or dangling, are never passed through.
TEST_F(ZipReader, PlantedLinksAreNotFollowed) {
  if (const char* why = ks::test::os::noLinks()) GTEST_SKIP() << why;
  const fs::path outside = destination("outside");
  const fs::path out = destination();
  fs::create_directory_symlink(outside, out / "link");
  fs::create_symlink(outside / "created.txt", out / "dangling");
  Ref r = openReader(archive(ZipBuilder()
                                 .add("link/x.txt", "escape")
                                 .add("dangling", "escape")
                                 .add("link/sub/", "")));
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    extractEntry(r, i, out);
    EXPECT_EQ(lastError(r), 25);
  }
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 25);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(outside / "created.txt"));

  // The destination itself may be a link.
  const fs::path viaLink = dir() / "outLink";
  fs::create_directory_symlink(outside, viaLink);
  Ref s = openReader(archive(ZipBuilder().add("ok/fine.txt", "fine"), "ok.zip"));
  extractAll(s, viaLink);
  EXPECT_EQ(lastError(s), 0);
  EXPECT_EQ(readFile(outside / "ok/fine.txt"), "fine");
}

// Consecutive entries that share leading folders, written with and without
// empty fields, land in the same folders; a link met further down a shared
// folder is still refused.
TEST_F(ZipReader, EntriesSharingFoldersStillMeetEachLink) {
  if (const char* why = ks::test::os::noLinks()) GTEST_SKIP() << why;
  const fs::path outside = destination("outside");
  const fs::path out = destination();
  fs::create_directories(out / "docs");
  fs::create_directory_symlink(outside, out / "docs/link");
  Ref r = openReader(archive(ZipBuilder()
                                 .add("docs/a.txt", "a")
                                 .add("/docs//b.txt", "b")
                                 .add("docs/sub/c.txt", "c")
                                 .add("docs/sub/d.txt", "d")
                                 .add("docs/link/x.txt", "escape")));
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 25);
  EXPECT_EQ(readFile(out / "docs/a.txt"), "a");
  EXPECT_EQ(readFile(out / "docs/b.txt"), "b");
  EXPECT_EQ(readFile(out / "docs/sub/c.txt"), "c");
  EXPECT_EQ(readFile(out / "docs/sub/d.txt"), "d");
  EXPECT_TRUE(fs::is_empty(outside));
}

// Names without the UTF-8 flag that are not UTF-8 are code page 437: the host
// sees them decoded everywhere, and extraction lands on the decoded names.
TEST_F(ZipReader, CodePage437NamesReachTheHostAsUtf8) {
  const fs::path fixture = fs::path(KS_SOURCE_DIR) / "tests/zip/engine/fixtures/cp437-names.zip";
  Ref r = openReader(fixture);
  ASSERT_EQ(entryCount(r), 7);
  EXPECT_EQ(entryName(r, 0), "caf\u00e9.txt");
  EXPECT_EQ(entryName(r, 1), "na\u00efve.txt") << "valid UTF-8 without the flag: as stored";
  EXPECT_EQ(entryName(r, 6), "flag\x82.txt") << "flagged: as stored";
  Ref e = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{3});
  ASSERT_TRUE(e);
  EXPECT_EQ(host().get<Str>(e, "Name").bytes(), "r\u00e9sum\u00e9/\u00f6l.txt");
  // The record's 511 bytes end inside a character of a UTF-8 name: kept as they are.
  Ref cut = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{5});
  ASSERT_TRUE(cut);
  EXPECT_EQ(host().get<Str>(cut, "Name").bytes(), entryName(r, 5).substr(0, 511));

  const fs::path out = destination();
  extractAll(r, out);
  EXPECT_EQ(lastError(r), -100) << "the flagged name that is no UTF-8 cannot become a path";
  using standin::utf8Path;
  EXPECT_EQ(readFile(out / utf8Path("caf\u00e9.txt")), "bytes 0");
  EXPECT_EQ(readFile(out / utf8Path("na\u00efve.txt")), "bytes 1");
  EXPECT_EQ(readFile(out / utf8Path("r\u00e9sum\u00e9/\u00f6l.txt")), "bytes 3");
  EXPECT_EQ(readFile(out / utf8Path(entryName(r, 4))), "bytes 4");
  EXPECT_EQ(readFile(ks::test::os::longForm(out / utf8Path(entryName(r, 5)))), "bytes 5");
  EXPECT_EQ(tree(out).size(), 9u) << "café.txt, naïve.txt, résumé/ and its file, the upper "
                                     "half's folder and file, the long name's two folders and file";
}

TEST_F(ZipReader, WalkKinds) {
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add("a/b.txt", "b").add("c/d/", "")));
  extractDirectory(r, 0, out);  // every field becomes a folder, the last one too
  EXPECT_EQ(lastError(r), 0);
  EXPECT_TRUE(fs::is_directory(out / "a/b.txt"));
  extractFile(r, 1, out);  // a directory entry through the file walk: folders only
  EXPECT_EQ(lastError(r), 0);
  EXPECT_TRUE(fs::is_directory(out / "c/d"));
  fs::remove_all(out / "a");
  extractEntry(r, 0, out);  // dispatches on the entry kind
  EXPECT_EQ(readFile(out / "a/b.txt"), "b");
}

// The walk splits each name itself, once: its fields must be the host's.
TEST_F(ZipReader, NameFieldsAreTheHostsFields) {
  using CountFn = intptr_t (*)(KSString, KSString);
  using NthFn = KSString (*)(KSString, KSString, intptr_t);
  auto load = reinterpret_cast<KSFn_REALLoadGlobalMethod>(host().resolver()("REALLoadGlobalMethod"));
  auto count = reinterpret_cast<CountFn>(
      load(nullptr, "CountFields(aString as String, separator as String) as Integer"));
  auto nth = reinterpret_cast<NthFn>(
      load(nullptr, "NthField(aString as String, separator as String, index as Integer) as String"));
  ASSERT_TRUE(count && nth);
  const Str slash = host().string("/");
  const std::string names[] = {"", "/", "//", "a", "a/", "/a", "a//b", "/docs//readme.txt",
                               "a/b/c/", "__MACOSX/._x", "é/日本/😀.txt", "A/a", "...//..",
                               std::string(300, '/'), "x" + std::string(10, '/') + "y",
                               std::string("a\0b/c", 5), "/é/", std::string(30000, 'l') + "/" + std::string(35000, 'm'),
                               std::string(40, 'f') + "/" + std::string(40, 'g') + "//" + std::string(200, 'h') + "/"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Str s = host().string(name);
    const auto fields = zip::plugin::splitFields(name);
    ASSERT_EQ(static_cast<intptr_t>(fields.size()), count(s.get(), slash.get()));
    for (size_t i = 0; i < fields.size(); ++i) {
      const Str field = Str::adopt(nth(s.get(), slash.get(), static_cast<intptr_t>(i) + 1));
      EXPECT_EQ(fields[i], field.bytes()) << "field " << i + 1;
    }
  }
}

TEST_F(ZipReader, SixtyFiveThousandEmptyFieldsBeforeTheFile) {
  // Every empty field is skipped and the file lands at the top (one host call
  // for each field in turn once made this minutes of work).
  const std::string name = std::string(65000, '/') + "x.txt";
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add(name, "x")));
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(out / "x.txt"), "x");
}

// A directory entry is a success only when its folders are all there.
TEST_F(ZipReader, FoldersThatCannotBeMadeStopTheWalk) {
  // Past the platform's path length (4096 bytes on Linux, 32767 characters on
  // Windows); long fields get there in few folders, as each level costs a
  // lookup of every folder above it.
  std::string deep;
  const std::string level = std::string(ks::test::os::longestPath() > 4096 ? 200 : 1, 'a') + "/";
  while (deep.size() <= ks::test::os::longestPath()) deep += level;
  const std::string tooLong = "x/" + std::string(300, 'n') + "/";  // a field past the name length
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {{"deep", deep}, {"long field", tooLong}, {"file in the way", "f/sub/"},
                        {"file at the folder", "f/"}};
  int outs = 0;
  for (const Case& c : cases) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(c.what) + " form " + std::to_string(form));
      // A folder of its own each time: under Wine the folder made past the
      // limit cannot be removed by its path.
      const fs::path out = destination("out" + std::to_string(outs++));
      writeFile(out / "f", "keep");
      Ref r = openReader(archive(ZipBuilder().add(c.name, "").add("later.txt", "x")));
      if (form == 0) extractAll(r, out);
      if (form == 1) extractDirectory(r, 0, out);
      if (form == 2) extractEntry(r, 0, out);
      EXPECT_EQ(lastError(r), 17);
      EXPECT_FALSE(fs::exists(out / "later.txt"));
      EXPECT_EQ(readFile(out / "f"), "keep");
    }
  }
}

// Arguments and states the extraction methods refuse, and what LastError shows.
TEST_F(ZipReader, ExtractionRefusals) {
  const fs::path a = archive(ZipBuilder()
                                 .add("dir/", "")
                                 .add(ZipBuilder::Entry{"locked.txt", "xx", 0x1})
                                 .add("plain.txt", "plain")
                                 .add("empty.txt", "")
                                 .add(ZipBuilder::Entry{"odd.bin", "??", 0, 0, "", 99}));
  const fs::path out = destination();
  Ref closed = reader();
  Ref r = openReader(a);

  struct Case {
    const char* what;
    std::function<void()> call;
    const Ref* on;
    intptr_t code;
  };
  const Case cases[] = {
      {"ExtractToFile nil", [&] { host().call(r, "ExtractToFile(index as UInt32,destination as FolderItem)", uint32_t{2}, nullptr); }, &r, -2},
      {"ExtractToFile closed", [&] { extractTo(closed, 2, out / "f"); }, &closed, -1},
      {"ExtractToFile range", [&] { extractTo(r, 9, out / "f"); }, &r, -4},
      {"ExtractToFile directory", [&] { extractTo(r, 0, out / "f"); }, &r, -5},
      {"ExtractToFile encrypted", [&] { extractTo(r, 1, out / "f"); }, &r, 6},
      {"File walk nil", [&] { host().call(r, "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)", uint32_t{2}, nullptr); }, &r, -2},
      {"File walk closed", [&] { extractFile(closed, 0, out); }, &closed, -1},
      {"File walk range", [&] { extractFile(r, 9, out); }, &r, -4},
      {"File walk encrypted", [&] { extractFile(r, 1, out); }, &r, 6},
      {"Directory walk nil", [&] { host().call(r, "ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)", uint32_t{0}, nullptr); }, &r, -2},
      {"Directory walk range", [&] { extractDirectory(r, 9, out); }, &r, -4},
      {"ExtractFromEntryIndex closed", [&] { extractEntry(closed, 0, out); }, &closed, -1},
      {"ExtractFromEntryIndex range", [&] { extractEntry(r, 9, out); }, &r, -4},
      {"ExtractAll nil", [&] { host().call(r, "ExtractAll(destination as FolderItem)", nullptr); }, &r, -2},
      {"ExtractAll closed", [&] { extractAll(closed, out); }, &closed, -1},
      {"String closed", [&] { toString(closed, 0); }, &closed, -1},
      {"String range", [&] { EXPECT_FALSE(toString(r, 9)); }, &r, -4},
      {"String directory", [&] { EXPECT_FALSE(toString(r, 0)); }, &r, -5},
      {"String encrypted", [&] { EXPECT_FALSE(toString(r, 1)); }, &r, 5},
      {"String method 99", [&] { EXPECT_FALSE(toString(r, 4)); }, &r, 4},
      {"ExtractToFile method 99", [&] { extractTo(r, 4, out / "f"); }, &r, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().call(*c.on, "Close()");  // LastError 0 on a closed reader, and reopen the open one
    if (c.on == &r) host().call(r, "Open(source as FolderItem)", item(a));
    c.call();
    EXPECT_EQ(lastError(*c.on), c.code);
  }
  EXPECT_FALSE(fs::exists(out / "f")) << "refused extractions create no file";
  EXPECT_FALSE(fs::exists(out / "locked.txt"));

  // A destination whose NativePath cannot be read.
  host().fail({out / "f", "NativePath"});
  extractTo(r, 2, out / "f");
  EXPECT_EQ(lastError(r), -2);
  host().fail({out / "plain.txt", "NativePath"});
  extractFile(r, 2, out);
  EXPECT_EQ(lastError(r), -2);
  host().clearFailures();

  // The string extraction keeps an earlier LastError when it succeeds.
  extractTo(r, 9, out / "f");
  Str s = toString(r, 2);
  EXPECT_EQ(s.bytes(), "plain");
  EXPECT_EQ(s.encoding(), KS_ENCODING_NONE);
  EXPECT_EQ(lastError(r), -4);
  Str e = toString(r, 3);
  EXPECT_EQ(static_cast<bool>(e), !host().options().nilEmptyStrings);  // as the host builds it
  EXPECT_EQ(e.bytes(), "");
  EXPECT_EQ(lastError(r), -4);

  // ExtractToFile overwrites what is at the path it is given.
  writeFile(out / "f", "old contents, longer");
  extractTo(r, 2, out / "f");
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(readFile(out / "f"), "plain");
}

// Host strings have 32-bit lengths: an entry of 2 GiB or more is refused with
// 26 before any memory is taken for it (the sizes are stated, no data needed).
TEST_F(ZipReader, EntryTooLargeForAStringGives26) {
  for (const uint32_t size : {0x80000000u, 0xFFFFFFFEu}) {
    SCOPED_TRACE(size);
    std::string bytes = ZipBuilder().add("big.bin", "x").bytes();
    const size_t central = bytes.find("PK\x01\x02");
    for (const size_t at : {size_t{22}, central + 24})
      for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(size >> (8 * k));
    const fs::path a = dir() / "big.zip";
    writeFile(a, bytes);
    Ref r = openReader(a);
    EXPECT_FALSE(toString(r, 0));
    EXPECT_EQ(lastError(r), 26);
  }
}

// A damaged entry reports the same code whichever way it reaches a file.
TEST_F(ZipReader, CrcMismatch) {
  ZipBuilder::Entry bad{"bad.txt", "contents"};
  bad.crcXor = 1;
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add(bad)));
  extractAll(r, out);
  EXPECT_EQ(lastError(r), 11);
  extractTo(r, 0, out / "named.txt");
  EXPECT_EQ(lastError(r), 11);
  EXPECT_FALSE(toString(r, 0));
  EXPECT_EQ(lastError(r), 14);
}

TEST_F(ZipReader, UnreadableFolderItemsStopTheEntry) {
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add("sub/x.txt", "x")));
  host().fail({out, "Child"});
  extractAll(r, out);
  EXPECT_EQ(lastError(r), -2);
  host().clearFailures();
  host().fail({out / "sub", "Exists"});
  extractAll(r, out);
  EXPECT_EQ(lastError(r), -2);
  EXPECT_FALSE(fs::exists(out / "sub"));
}

TEST_F(ZipReader, YieldedWorkCanEndExtractAll) {
  const fs::path out = destination();
  Ref r = openReader(archive(ZipBuilder().add("1", "1").add("2", "2").add("3", "3")));
  KSObject raw = r.get();
  host().onYield([&] { host().call(raw, "Close()"); });
  extractAll(r, out);
  host().onYield({});
  EXPECT_EQ(lastError(r), 0);
  EXPECT_EQ(tree(out), std::vector<std::string>{"1"});
}

TEST_F(ZipReader, ArchivesFromOtherWriters) {
  if (const char* why = ks::test::os::noPeerTools()) GTEST_SKIP() << why;
  const fs::path src = dir() / "src";
  writeFile(src / "é.txt", "accent");
  writeFile(src / "日本/本.txt", std::string(100000, 'z'));
  writeFile(src / "😀/deep/emoji.bin", "\x01\x02\x03 emoji");
  fs::create_directories(src / "void");

  const fs::path infoZip = dir() / "infozip.zip";
  ASSERT_EQ(run("cd " + quote(src) + " && zip -qr " + quote(infoZip) + " ."), 0);
  const fs::path python = dir() / "python.zip";
  ASSERT_EQ(run("cd " + quote(src) + " && python3 -c \"import zipfile,os\n"
                "with zipfile.ZipFile('" + python.string() + "','w',zipfile.ZIP_DEFLATED) as z:\n"
                " for d,ds,fs in os.walk('.'):\n"
                "  for n in ds: z.write(os.path.join(d,n))\n"
                "  for n in fs: z.write(os.path.join(d,n))\n\""),
            0);
  for (const fs::path& a : {infoZip, python}) {
    SCOPED_TRACE(a.filename());
    const fs::path out = destination(a.stem().string());
    Ref r = openReader(a);
    extractAll(r, out);
    EXPECT_EQ(lastError(r), 0);
    EXPECT_EQ(tree(out), tree(src));
    for (const char* f : {"é.txt", "日本/本.txt", "😀/deep/emoji.bin"})
      EXPECT_EQ(readFile(out / f), readFile(src / f)) << f;
  }
}

TEST_F(ZipReader, GetArchiveWriterAppends) {
  if (const char* why = ks::test::os::noPeerTools()) GTEST_SKIP() << why;
  const fs::path a = dir() / "append.zip";
  writeFile(dir() / "old.txt", "old");
  writeFile(dir() / "new.txt", "new");
  ASSERT_EQ(run("cd " + quote(dir()) + " && zip -q " + quote(a) + " old.txt"), 0);
  Ref r = openReader(a);
  EXPECT_FALSE(host().get<bool>(r, "IsZip64"));
  Ref w = host().call<Ref>(r, "GetArchiveWriter() as ZipArchiveWriter");
  ASSERT_TRUE(w);
  EXPECT_TRUE(host().isA(w.get(), "ZipArchiveWriter"));
  EXPECT_FALSE(isOpen(r));
  EXPECT_EQ(entryCount(r), 0);
  EXPECT_EQ(lastError(r), -1);
  EXPECT_TRUE(isOpen(w));
  EXPECT_FALSE(host().get<bool>(w, "IsZip64"));
  EXPECT_EQ(names(w), std::vector<std::string>{"old.txt"});
  addFile(w, dir() / "new.txt");
  EXPECT_EQ(lastError(w), 0);
  close(w);
  EXPECT_EQ(lastError(w), 0);
  const std::string listing = capture("unzip -l " + quote(a));
  EXPECT_NE(listing.find("old.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("new.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
  EXPECT_EQ(run("unzip -tq " + quote(a) + " >/dev/null"), 0);

  // The reader can open again, and a closed one hands out nothing.
  EXPECT_FALSE(host().call<Ref>(r, "GetArchiveWriter() as ZipArchiveWriter"));
  EXPECT_EQ(lastError(r), -1);
  host().call(r, "Open(source as FolderItem)", item(a));
  EXPECT_EQ(names(r), (std::vector<std::string>{"old.txt", "new.txt"}));
}

TEST_F(ZipReader, GetArchiveWriterKeepsZip64) {
  const fs::path a = dir() / "z64.zip";
  {
    Ref w = createWriter(a, true);
    host().call(w, "AddEmptyDirectory(directoryPath as String,comment as String)", str("d/"), nullptr);
  }  // dropping an open writer completes its archive
  Ref r = openReader(a);
  EXPECT_TRUE(host().get<bool>(r, "IsZip64"));
  Ref w = host().call<Ref>(r, "GetArchiveWriter() as ZipArchiveWriter");
  ASSERT_TRUE(w);
  EXPECT_TRUE(host().get<bool>(w, "IsZip64"));
}

}  // namespace
}  // namespace ks::ziptest
