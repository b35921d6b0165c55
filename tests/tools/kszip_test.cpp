// kszip as a user runs it: exit codes and messages for bad input, and one
// round trip (create, list --json, extract, add, mkdir, cat) checked against
// the original tree and against unzip's own view of the archive.
#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "flat_json.h"
#include "ks/test/os.h"
#include "run.h"

namespace fs = std::filesystem;
using namespace ks::tools::test;

namespace {

// unzip, zip and Python check the archives where they exist: on Linux. The
// Windows builds' archives are read by them in the Linux configurations.
#ifdef _WIN32
constexpr bool kLinuxPeers = false;
#define KS_SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
constexpr bool kLinuxPeers = true;
#define KS_SKIP_ON_WINDOWS(why) (void)0
#endif

class KszipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = scratchDir("kszip", info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  ToolRun kszip(std::vector<std::string> args, const RunOptions& options = {}) {
    args.push_back("--check-leaks");
    return run(KSZIP_PATH, args, dir_ / "run", options);
  }
  ToolRun unzip(const std::vector<std::string>& args) {
    std::vector<std::string> all{"LC_ALL=C.UTF-8", "unzip"};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/env", all, dir_ / "run-unzip");
  }

  // Names in UTF-8 both ways, with / between the parts, on every system
  // (Windows reads a plain std::string as its ANSI code page).
  static fs::path utf8Path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
  }
  static std::string utf8(const fs::path& p) {
    const std::u8string u = p.generic_u8string();
    return {u.begin(), u.end()};
  }

  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  static std::string pseudoRandom(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
      seed = seed * 1103515245u + 12345u;
      c = char(seed >> 16);
    }
    return s;
  }

  // Relative path -> content of every file, and the set of folders.
  static void snapshot(const fs::path& root, std::map<std::string, std::string>& files,
                       std::set<std::string>& folders) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = utf8(fs::relative(e.path(), root));
      if (e.is_directory()) folders.insert(rel);
      else files[rel] = readFile(e.path());
    }
  }

  static std::vector<JsonObject> jsonLines(const std::string& out) {
    std::vector<JsonObject> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto o = parseFlatJson(line);
      EXPECT_TRUE(o) << "not a flat JSON object: " << line;
      if (o) lines.push_back(*o);
    }
    return lines;
  }

  fs::path dir_;
};

struct ArgCase {
  const char* what;
  std::vector<std::string> args;
  std::string message;  // expected in standard error
};

TEST_F(KszipTest, BadCommandLinesExitWithUsage) {
  const ArgCase cases[] = {
      {"nothing", {}, "usage:"},
      {"unknown command", {"frobnicate", "a.zip"}, "unknown command 'frobnicate'"},
      {"list without archive", {"list"}, "wrong number of arguments"},
      {"create without items", {"create", "a.zip"}, "wrong number of arguments"},
      {"option of another command", {"create", "--json", "a.zip", "x"}, "has no option --json"},
      {"zip64 on add", {"add", "--zip64", "a.zip", "x"}, "has no option --zip64"},
      {"level not a number", {"create", "--level", "max", "a.zip", "x"}, "--level needs"},
      {"level missing", {"add", "a.zip", "x", "--level"}, "--level needs"},
      {"index not a number", {"cat", "a.zip", "first"}, "INDEX must be"},
      {"negative index", {"extract-to-file", "a.zip", "-1", "f"}, "has no option -1"},
      {"index too large", {"cat", "a.zip", "4294967296"}, "INDEX must be"},
      {"mkdir with four", {"mkdir", "a.zip", "n", "c", "extra"}, "wrong number"},
      {"keep-existing where nothing is extracted", {"cat", "--keep-existing", "a.zip", "0"},
       "has no option --keep-existing"},
  };
  // The index checks come after the archive is opened: give them one.
  write(dir_ / "x", "x");
  ASSERT_EQ(kszip({"create", (dir_ / "a.zip").string(), (dir_ / "x").string()}).status, 0);
  for (const ArgCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "a.zip") a = (dir_ / "a.zip").string();
    ToolRun r = run(KSZIP_PATH, args, dir_ / "run");
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.what;
  }
}

TEST_F(KszipTest, FailuresReportLastErrorAndItsMeaning) {
  KS_SKIP_ON_WINDOWS("the messages expected hold / paths and the C library's reasons of Linux, "
                     "and Windows has no FIFOs");
  write(dir_ / "short.zip", "0123456789");
  write(dir_ / "file.txt", "content");
  // Messages name what failed: the entry by index and escaped name, the
  // path, and the system's reason for a file it refused.
  write(dir_ / "src" / "a.txt", "a");
  write(dir_ / "src" / "docs" / "report.txt", "report");
  write(dir_ / "src" / "q\"uo\tte.txt", "q");
  const std::string names = (dir_ / "names.zip").string(), d = dir_.string();
  ASSERT_EQ(kszip({"create", names, d + "/src/a.txt", d + "/src/docs", d + "/src/q\"uo\tte.txt"})
                .status,
            0);
  write(dir_ / "blocked" / "docs", "a file where the entry needs a folder");
  fs::create_directories(dir_ / "folder");
  const ArgCase cases[] = {
      {"missing archive", {"list", d + "/missing.zip"},
       "kszip: opening \"" + d + "/missing.zip\": LastError 17: opening a file failed (No such "
       "file or directory)\n"},
      {"10-byte file", {"extract", d + "/short.zip", d + "/out"},
       "kszip: opening \"" + d + "/short.zip\": LastError 8: not an archive"},
      {"level refused by the plugin", {"create", "--level", "11", d + "/l.zip", d + "/file.txt"},
       "kszip: adding \"" + d + "/file.txt\" to \"" + d + "/l.zip\": LastError 24: invalid parameter"},
      {"archive in a missing folder", {"create", d + "/none/a.zip", d + "/file.txt"},
       "kszip: creating \"" + d + "/none/a.zip\": LastError 17: opening a file failed (No such "
       "file or directory)\n"},
      {"a file where a folder must go", {"extract", names, d + "/blocked"},
       "kszip: extracting entry 1 \"docs/report.txt\" to \"" + d +
           "/blocked/docs/report.txt\": LastError 17: opening a file failed (Not a directory)\n"},
      {"the same, one entry", {"extract-entry", names, "1", d + "/blocked"},
       "kszip: extracting entry 1 \"docs/report.txt\" to \"" + d +
           "/blocked/docs/report.txt\": LastError 17: opening a file failed (Not a directory)\n"},
      {"a folder as the file", {"extract-to-file", names, "0", d + "/folder"},
       "kszip: extracting entry 0 \"a.txt\" to \"" + d +
           "/folder\": LastError 17: opening a file failed (Is a directory)\n"},
      {"an escaped name, a missing folder", {"extract-to-file", names, "2", d + "/none/x"},
       "kszip: extracting entry 2 \"q\\\"uo\\x09te.txt\" to \"" + d +
           "/none/x\": LastError 17: opening a file failed (No such file or directory)\n"},
      {"missing item", {"create", (dir_ / "m.zip").string(), (dir_ / "nothing").string()},
       "no such file or folder"},
  };
  ToolRun r;
  for (const ArgCase& c : cases) {
    r = kszip(c.args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
  // A missing item is found before Create, which would empty the archive.
  EXPECT_FALSE(fs::exists(dir_ / "m.zip"));

  // An archive inside the folder being added would be read while written.
  r = kszip({"create", (dir_ / "withfifo" / "self.zip").string(), (dir_ / "withfifo").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds the archive itself"), std::string::npos) << r.err;
  r = kszip({"add", (dir_ / "one.zip").string(), (dir_ / "one.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds the archive itself"), std::string::npos) << r.err;

  // Reading a FIFO waits for a writer: one in a tree is refused up front.
  fs::create_directories(dir_ / "withfifo");
  write(dir_ / "withfifo" / "a.txt", "a");
  ASSERT_TRUE(::ks::test::os::makeFifo(dir_ / "withfifo" / "pipe"));
  r = kszip({"create", (dir_ / "f.zip").string(), (dir_ / "withfifo").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("pipe is not a regular file or folder"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "f.zip"));

  // The summary line comes also when Open fails, with no entry lines.
  r = kszip({"list", "--json", (dir_ / "missing.zip").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"entryCount\": 0, \"isZip64\": false, \"isOpen\": false, \"lastError\": 17}\n");

  // An index past the end is reported, not silently ignored.
  ASSERT_EQ(kszip({"create", (dir_ / "one.zip").string(), (dir_ / "file.txt").string()}).status, 0);
  for (const char* command : {"extract-entry", "extract-to-file"}) {
    r = kszip({command, (dir_ / "one.zip").string(), "1", (dir_ / "dest").string()});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("entry 1 does not exist"), std::string::npos) << r.err;
  }
  r = kszip({"cat", (dir_ / "one.zip").string(), "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// A file that is the archive under another name (the same path, a link, a
// hard link, a hard link inside a folder being added) is refused before
// anything is opened for writing, and the archive stays as it was.
TEST_F(KszipTest, TheArchiveIsNeverItsOwnInputOrOutput) {
  write(dir_ / "a.txt", "alpha\n");
  const fs::path zip = dir_ / "a.zip";
  ASSERT_EQ(kszip({"create", zip.string(), (dir_ / "a.txt").string()}).status, 0);
  const std::string before = readFile(zip);
  // Wine makes no link that Windows programs see, and mingw's C++ library
  // makes none at all: the link case runs on POSIX systems only.
  const bool links = !std::is_same_v<fs::path::value_type, wchar_t>;
  if (links) fs::create_symlink(zip, dir_ / "link.zip");
  fs::create_hard_link(zip, dir_ / "hard.zip");
  fs::create_directories(dir_ / "tree");
  write(dir_ / "tree" / "b.txt", "b\n");
  fs::create_hard_link(zip, dir_ / "tree" / "copy.zip");
  const std::string z = zip.string();
  const ArgCase cases[] = {
      {"extract into the archive", {"extract-to-file", z, "0", z}, "is the archive itself"},
      {"extract into a link to it",
       {"extract-to-file", z, "0", (dir_ / "link.zip").string()}, "is the archive itself"},
      {"extract into a hard link to it",
       {"extract-to-file", z, "0", (dir_ / "hard.zip").string()}, "is the archive itself"},
      {"create from a hard link to it", {"create", z, (dir_ / "hard.zip").string()},
       "hard.zip\" is the archive itself"},
      {"add a hard link to it", {"add", z, (dir_ / "hard.zip").string()},
       "hard.zip\" is the archive itself"},
      {"add a folder holding a hard link to it", {"add", z, (dir_ / "tree").string()},
       "copy.zip\" is the archive itself"},
  };
  for (const ArgCase& c : cases) {
    if (!links && std::string(c.what).find(" a link ") != std::string::npos) continue;
    ToolRun r = kszip(c.args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(readFile(zip), before) << c.what;
  }
}

// Close writes the central directory and end records. A write that fails
// there (a file size limit just past where the directory starts, as a full
// disk would) fails the run; a new archive is left unreadable, an appended
// one as it was before.
TEST_F(KszipTest, AFailedCloseFailsTheRun) {
  KS_SKIP_ON_WINDOWS("Windows has no file size limit per process to make a write fail");
  write(dir_ / "a.bin", pseudoRandom(3000, 1));
  write(dir_ / "b.bin", pseudoRandom(3000, 2));
  const fs::path base = dir_ / "base.zip", zip = dir_ / "t.zip";
  ASSERT_EQ(kszip({"create", base.string(), (dir_ / "a.bin").string()}).status, 0);
  const struct {
    std::vector<std::string> args;
    bool appends;  // starts from base.zip
  } cases[] = {
      {{"create", zip.string(), (dir_ / "a.bin").string()}, false},
      {{"add", zip.string(), (dir_ / "b.bin").string()}, true},
      {{"mkdir", zip.string(), "notes/", "a comment"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto prepare = [&] {
      fs::remove(zip);
      if (c.appends) fs::copy_file(base, zip);
    };
    prepare();
    ToolRun r = kszip(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The end record's offset of the central directory (no archive comment).
    std::string bytes = readFile(zip);
    ASSERT_GE(bytes.size(), 22u);
    uint64_t directory = 0;
    for (int i = 3; i >= 0; --i) directory = directory << 8 | uint8_t(bytes[bytes.size() - 6 + i]);
    prepare();
    RunOptions limited;
    limited.fileSizeLimit = directory + 10;
    r = kszip(c.args, limited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kszip: closing \"" + zip.string() + "\": LastError "),
              std::string::npos)
        << r.err;
    if (c.appends) {
      // The append is undone: the archive is what it was before the run (so
      // the file, back below the limit, no longer shows the system's reason).
      EXPECT_EQ(readFile(zip), readFile(base));
    } else {
      EXPECT_NE(r.err.find("(File too large)\n"), std::string::npos) << r.err;
    }
  }
}

// Every command that prints checks that its output arrived.
TEST_F(KszipTest, OutputThatCannotBeWrittenFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  write(dir_ / "a.txt", "alpha\n");
  const std::string zip = (dir_ / "a.zip").string();
  ASSERT_EQ(kszip({"create", zip, (dir_ / "a.txt").string()}).status, 0);
  RunOptions full;
  full.stdoutPath = "/dev/full";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", zip}, {"list", "--json", zip}, {"cat", zip, "0"}, {"--help"}}) {
    ToolRun r = kszip(args, full);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("kszip: writing to standard output failed: No space left on device"),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
}

TEST_F(KszipTest, RoundTripMatchesTheTreeAndUnzip) {
  fs::path top = dir_ / "src" / "Top";
  const std::map<std::string, std::string> contents = {
      {"a.txt", "alpha\n"},
      {"Ünïcødé 文件.txt", "unicode name\n"},
      {"sub/b.bin", pseudoRandom(150000, 7)},  // three progress chunks
      {"sub/empty.txt", ""},
      {"sub/deeper/c.txt", std::string(70000, 'c')},
  };
  for (const auto& [name, bytes] : contents) write(top / utf8Path(name), bytes);
  fs::create_directories(top / "empty dir");
  fs::path zip = dir_ / "archive.zip";

  ToolRun r = kszip({"create", "--progress", "--level", "9", zip.string(), top.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // --progress draws on a file too: the big file's last report is 100 %.
  EXPECT_NE(r.err.find("b.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;

  // The JSON listing against unzip's view: names, sizes and CRC-32s.
  r = kszip({"list", "--json", zip.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JsonObject> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), contents.size() + 2);  // + "Top/empty dir/" + summary
  const JsonObject& summary = lines.back();
  EXPECT_EQ(summary.at("entryCount").number(), contents.size() + 1);
  EXPECT_FALSE(summary.at("isZip64").boolean);
  EXPECT_TRUE(summary.at("isOpen").boolean);
  EXPECT_EQ(summary.at("lastError").text, "0");

  // unzip's view, in central-directory order: sizes and CRC-32 of every
  // entry, and the names that are ASCII. (Info-ZIP's unzip 6.0 reads names
  // from archives marked as made on FAT through code page 437 even when the
  // UTF-8 flag is set, so it shows other names changed; Python's zipfile
  // below checks those.)
  ToolRun v;
  if (kLinuxPeers) v = unzip({"-v", zip.string()});
  ASSERT_EQ(v.status, kLinuxPeers ? 0 : -1) << v.err;
  std::vector<std::pair<std::string, std::string>> unzipView;  // name, "length size crc"
  std::istringstream in(v.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string length, method, size, ratio, date, time, crc;
    if (!(fields >> length >> method >> size >> ratio >> date >> time >> crc)) continue;
    if (length.find_first_not_of("0123456789") != std::string::npos || crc.size() != 8) continue;
    std::string name;
    std::getline(fields >> std::ws, name);
    unzipView.emplace_back(name, length + " " + size + " " + crc);
  }
  std::vector<std::string> pythonNames;
  if (kLinuxPeers) {
    ASSERT_EQ(unzipView.size(), contents.size() + 1) << v.out;
    ToolRun py = run("/usr/bin/env",
                     {"python3", "-c",
                      "import sys, zipfile\n"
                      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename)",
                      zip.string()},
                     dir_ / "run-python");
    ASSERT_EQ(py.status, 0) << py.err;
    std::istringstream pyIn(py.out);
    for (std::string line; std::getline(pyIn, line);) pythonNames.push_back(line);
    ASSERT_EQ(pythonNames.size(), contents.size() + 1);
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const JsonObject& e = lines[i];
    const std::string& name = e.at("name").text;
    EXPECT_EQ(e.at("index").number(), i);
    if (kLinuxPeers) {
      EXPECT_EQ(pythonNames[i], name);
      bool ascii =
          std::all_of(name.begin(), name.end(), [](char ch) { return uint8_t(ch) < 0x80; });
      if (ascii) {
        EXPECT_EQ(unzipView[i].first, name);
      }
      EXPECT_EQ(unzipView[i].second, e.at("uncompressedSize").text + " " +
                                         e.at("compressedSize").text + " " + e.at("crc32").text)
          << name;
    }
    std::string hex;
    for (unsigned char c : name) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    EXPECT_EQ(e.at("nameHex").text, hex);
    EXPECT_EQ(e.at("isDirectory").boolean, name.back() == '/') << name;
    EXPECT_TRUE(e.at("supported").boolean);
    EXPECT_FALSE(e.at("encrypted").boolean);
    if (name.back() != '/' && contents.at(name.substr(4)).size() > 3) {
      EXPECT_EQ(e.at("method").text, "8") << name;  // deflated at level 9
    }
  }

  // The plain listing: one tab-separated line per entry.
  r = kszip({"list", zip.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tTop/Ünïcødé 文件.txt\tfalse\t8\t"), std::string::npos) << r.out;

  // Extracted elsewhere, the tree is the original one.
  ASSERT_EQ(kszip({"extract", zip.string(), (dir_ / "out").string()}).status, 0);
  std::map<std::string, std::string> originalFiles, extractedFiles;
  std::set<std::string> originalFolders, extractedFolders;
  snapshot(dir_ / "src", originalFiles, originalFolders);
  snapshot(dir_ / "out", extractedFiles, extractedFolders);
  EXPECT_EQ(extractedFiles, originalFiles);
  EXPECT_EQ(extractedFolders, originalFolders);

  // cat gives the raw bytes of an entry, binary included.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& name = lines[i].at("name").text;
    if (name.back() == '/') continue;
    r = kszip({"cat", zip.string(), std::to_string(i)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, contents.at(name.substr(4))) << name;
  }

  // Appending keeps the old entries and adds the new ones after them.
  write(dir_ / "later.txt", "appended\n");
  ASSERT_EQ(kszip({"add", zip.string(), (dir_ / "later.txt").string()}).status, 0);
  ASSERT_EQ(kszip({"mkdir", zip.string(), "notes/", "a comment"}).status, 0);
  r = kszip({"list", "--json", zip.string()});
  std::vector<JsonObject> after = jsonLines(r.out);
  ASSERT_EQ(after.size(), lines.size() + 2);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(after[i].at("name").text, lines[i].at("name").text);
  const JsonObject& added = after[lines.size() - 1];
  const JsonObject& folder = after[lines.size()];
  EXPECT_EQ(added.at("name").text, "later.txt");
  EXPECT_EQ(folder.at("name").text, "notes/");
  EXPECT_TRUE(folder.at("isDirectory").boolean);
  EXPECT_EQ(folder.at("comment").text, "a comment");
  EXPECT_EQ(folder.at("commentHex").text, "6120636f6d6d656e74");
  if (kLinuxPeers) {
    ToolRun t = unzip({"-t", zip.string()});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
  }

  // One entry on its own, by index, both ways.
  size_t index = lines.size() - 1;
  ASSERT_EQ(kszip({"extract-entry", zip.string(), std::to_string(index), (dir_ / "one").string()})
                .status,
            0);
  EXPECT_EQ(readFile(dir_ / "one" / "later.txt"), "appended\n");
  ASSERT_EQ(kszip({"extract-to-file", zip.string(), std::to_string(index),
                   (dir_ / "renamed.txt").string()})
                .status,
            0);
  EXPECT_EQ(readFile(dir_ / "renamed.txt"), "appended\n");
}

// A folder walk's LastError holds only the last file's outcome; a file left
// out earlier (here: a name the host cannot convert) must still fail the run.
TEST_F(KszipTest, FilesAWalkLeavesOutAreReported) {
  KS_SKIP_ON_WINDOWS("Windows names are UTF-16: a file name of bytes that are not UTF-8, which "
                     "the host cannot convert, cannot be made there");
  write(dir_ / "F" / std::string("bad\xFF.txt"), "a");
  write(dir_ / "F" / "z.txt", "z");
  fs::path zip = dir_ / "walk.zip";
  ToolRun r = kszip({"create", zip.string(), (dir_ / "F").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("not added: \"F/bad\xEF\xBF\xBD.txt\" (\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 file(s) under"), std::string::npos) << r.err;
  // What could be added is there, in a properly closed archive.
  r = kszip({"list", "--json", zip.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JsonObject> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].at("name").text, "F/z.txt");
}

TEST_F(KszipTest, Zip64FormIsReportedAndKeptWhenAppending) {
  write(dir_ / "a.txt", "zip64 form\n");
  write(dir_ / "b.txt", "appended\n");
  // A name no Western ANSI code page can spell: on Windows it reaches the tool
  // only through the wide-character command line.
  fs::path zip = dir_ / utf8Path("z64 \xC3\xBC\xE6\x96\x87.zip");
  ASSERT_EQ(kszip({"create", "--zip64", utf8(zip), (dir_ / "a.txt").string()}).status, 0);
  ASSERT_EQ(kszip({"add", utf8(zip), (dir_ / "b.txt").string()}).status, 0);
  ToolRun r = kszip({"list", "--json", utf8(zip)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<JsonObject> lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines.back().at("isZip64").boolean);
  EXPECT_EQ(lines.back().at("entryCount").number(), 2u);
  if (kLinuxPeers) {
    EXPECT_EQ(unzip({"-t", utf8(zip)}).status, 0);
  }
  EXPECT_EQ(kszip({"cat", utf8(zip), "1"}).out, "appended\n");
}

TEST_F(KszipTest, NamesThatAreNotUtf8AreShownReplacedAndInHex) {
  KS_SKIP_ON_WINDOWS("the archives are made by zip and Python, which run on Linux only");
  // zip(1) stores the name bytes as they are on disk, without the UTF-8
  // flag: the plugin reads such a name as code page 437 (0xE9 is Theta).
  fs::path odd = dir_ / std::string("caf\xE9.txt");
  write(odd, "latin-1 name");
  ToolRun z = run("/usr/bin/zip", {"-q", "-j", (dir_ / "odd.zip").string(), odd.string()},
              dir_ / "run-zip");
  ASSERT_EQ(z.status, 0) << z.err;
  // With the UTF-8 flag set the bytes reach the tool as stored, invalid or
  // not: Python writes "caf\u00e9\u00e9.txt" flagged, and its four name bytes
  // C3 A9 C3 A9 become E9 E9 C3 A9 in both headers.
  ToolRun py = run("/usr/bin/env",
                   {"python3", "-c",
                    "import sys, zipfile\n"
                    "zipfile.ZipFile(sys.argv[1], 'w').writestr('caf\\u00e9\\u00e9.txt', 'x')\n"
                    "b = open(sys.argv[1], 'rb').read().replace(b'caf\\xc3\\xa9', b'caf\\xe9\\xe9')\n"
                    "open(sys.argv[1], 'wb').write(b)",
                    (dir_ / "flagged.zip").string()},
                   dir_ / "run-python");
  ASSERT_EQ(py.status, 0) << py.err;
  const struct {
    const char* archive;
    std::string name, nameHex;
  } cases[] = {
      {"odd.zip", "caf\xCE\x98.txt", "636166ce982e747874"},
      {"flagged.zip", "caf\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9.txt", "636166e9e9c3a92e747874"},
  };
  for (const auto& c : cases) {
    ToolRun r = kszip({"list", "--json", (dir_ / c.archive).string()});
    ASSERT_EQ(r.status, 0) << c.archive << ": " << r.err;
    std::vector<JsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << c.archive;
    EXPECT_EQ(lines[0].at("name").text, c.name) << c.archive;
    EXPECT_EQ(lines[0].at("nameHex").text, c.nameHex) << c.archive;
    r = kszip({"list", (dir_ / c.archive).string()});
    EXPECT_EQ(r.out.substr(0, r.out.find('\t', 2)), "0\t" + c.name) << c.archive;
  }
}

// The plain listing: every field of the JSON one that it has, in its column,
// and names and comments with their control bytes and backslashes escaped.
TEST_F(KszipTest, ThePlainListingGivesEachFieldInItsColumn) {
  KS_SKIP_ON_WINDOWS("the archive is made by Python, which runs on Linux only");
  // Names the plugin would refuse to add, as another tool may have written them.
  const std::string zip = (dir_ / "p.zip").string();
  ToolRun py = run("/usr/bin/env",
                   {"python3", "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    z.writestr(zipfile.ZipInfo('in/'), '')\n"
                    "    z.writestr('in/back\\\\slash.txt', 'x')\n"
                    "    z.writestr('in/bell\\x07.txt', 'y')\n"
                    "    z.writestr('in/plain.txt', 'a' * 300, zipfile.ZIP_DEFLATED)\n"
                    "    e = zipfile.ZipInfo('notes/')\n"
                    "    e.comment = b'say \\x1b[1mhi'\n"
                    "    z.writestr(e, '')",
                    zip},
                   dir_ / "run-python");
  ASSERT_EQ(py.status, 0) << py.err;
  ToolRun json = kszip({"list", "--json", zip});
  ToolRun plain = kszip({"list", zip});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<JsonObject> entries = jsonLines(json.out);
  entries.pop_back();  // the summary
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(plain.out);
  for (std::string line; std::getline(in, line);) {
    rows.emplace_back();
    for (size_t at = 0;; ++at) {
      const size_t tab = line.find('\t', at);
      rows.back().push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab;
    }
  }
  ASSERT_EQ(rows.size(), entries.size()) << plain.out;
  std::map<std::string, std::string> shownNames;
  for (size_t i = 0; i < rows.size(); ++i) {
    const JsonObject& e = entries[i];
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 11u) << plain.out;
    auto flag = [&](const char* key) { return e.at(key).boolean ? "true" : "false"; };
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[2], flag("isDirectory"));
    EXPECT_EQ(row[3], e.at("method").text);
    EXPECT_EQ(row[4], e.at("crc32").text);
    EXPECT_EQ(row[5], e.at("compressedSize").text);
    EXPECT_EQ(row[6], e.at("uncompressedSize").text);
    EXPECT_EQ(row[7], flag("encrypted"));
    EXPECT_EQ(row[8], flag("supported"));
    EXPECT_EQ(row[9], e.at("localHeaderOffset").text);
    shownNames[row[1]] = row[10];
  }
  const std::map<std::string, std::string> expected = {
      {"in/", ""},
      {"in/back\\\\slash.txt", ""},
      {"in/bell\\x07.txt", ""},
      {"in/plain.txt", ""},
      {"notes/", "say \\x1b[1mhi"}};
  EXPECT_EQ(shownNames, expected);
}

// Ctrl-C, SIGTERM and SIGHUP alike: the file being added is cancelled
// through the progress delegate and the archive closed properly, whether it
// is being created or an existing one is appended to. Further signals while
// the archive is written do not end the tool (a second one used to, in the
// middle of overwriting the old central directory), and a folder add stops
// between two files: nothing after the cancelled file is added, not even
// the empty files and folders that would need no progress call.
TEST_F(KszipTest, InterruptDropsTheFileBeingAddedAndClosesTheArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals, and a console event reaches only a child that shares "
                  "the test's console, which Wine gives no program started without a terminal";
#else
  write(dir_ / "first.txt", "kept\n");
  // Random data at level 9 takes long enough to interrupt in the middle.
  write(dir_ / "big.bin", pseudoRandom(64u << 20, 3));
  // Added in the host's order, which is by name: after the big file come an
  // empty file and an empty folder.
  write(dir_ / "T" / "0.txt", "before\n");
  fs::create_hard_link(dir_ / "big.bin", dir_ / "T" / "1big.bin");
  write(dir_ / "T" / "2empty.txt", "");
  fs::create_directories(dir_ / "T" / "3empty");
  const fs::path zip = dir_ / "cut.zip";
  using Names = std::vector<std::string>;
  const struct {
    const char* command;
    std::vector<int> signals;
    Names items;
    Names entries;  // what the archive holds afterwards
  } cases[] = {
      {"create", {SIGINT}, {"first.txt", "big.bin"}, {"first.txt"}},
      {"add", {SIGTERM}, {"big.bin"}, {"first.txt"}},
      {"add", {SIGHUP}, {"big.bin"}, {"first.txt"}},
      {"create", {SIGTERM}, {"first.txt", "big.bin"}, {"first.txt"}},
      {"add", {SIGTERM, SIGHUP}, {"big.bin"}, {"first.txt"}},
      {"create", {SIGHUP, SIGTERM, SIGHUP}, {"first.txt", "big.bin"}, {"first.txt"}},
      {"add", {SIGTERM}, {"T"}, {"first.txt", "T/0.txt"}},
  };
  for (const auto& c : cases) {
    std::string trace = c.command;
    for (int sig : c.signals) trace += std::string(" ") + strsignal(sig);
    SCOPED_TRACE(trace + " during " + c.items.back());
    fs::remove(zip);
    std::vector<std::string> args{c.command, "--progress", "--level", "9", zip.string()};
    if (c.command == std::string("add")) {
      ASSERT_EQ(kszip({"create", zip.string(), (dir_ / "first.txt").string()}).status, 0);
    }
    for (const std::string& item : c.items) args.push_back((dir_ / item).string());
    Child child = start(KSZIP_PATH, args, dir_ / "run-cut");
    ASSERT_GT(child.pid, 0);
    // Interrupt once the big file has reported progress.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readFile(child.errPath).find("big.bin") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int sig : c.signals) kill(child.pid, sig);
    ToolRun cut = finish(child);
    // The first signal delivered gives the status; two pending at once come
    // lowest number first, whatever order they were sent in.
    EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), cut.status - 128), c.signals.end())
        << cut.status << ": " << cut.err;
    EXPECT_NE(cut.err.find("interrupted"), std::string::npos) << cut.err;

    ToolRun r = kszip({"list", "--json", zip.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<JsonObject> lines = jsonLines(r.out);
    Names names;
    for (size_t i = 0; i + 1 < lines.size(); ++i) names.push_back(lines[i].at("name").text);
    EXPECT_EQ(names, c.entries);
    EXPECT_EQ(unzip({"-t", zip.string()}).status, 0);
  }
#endif
}

// Writes that fail with a signal (past a file size limit, as a shell's
// ulimit -f sets it, SIGXFSZ; to standard error when the other end of its
// pipe is gone, SIGPIPE) used to kill the tool in the middle of an append,
// leaving an archive no reader opens. The write fails instead: an append
// is undone, a new archive keeps what was added before, and a failed write
// of an entry's data is called one.
TEST_F(KszipTest, WritesThatFailDoNotKillTheTool) {
  KS_SKIP_ON_WINDOWS("Windows has no file size limit per process and no SIGPIPE");
  write(dir_ / "a.txt", "alpha\n");
  write(dir_ / "r.bin", pseudoRandom(300000, 4));
  const fs::path base = dir_ / "base.zip", zip = dir_ / "t.zip";
  ASSERT_EQ(kszip({"create", base.string(), (dir_ / "a.txt").string()}).status, 0);
  RunOptions limited;
  limited.fileSizeLimit = fs::file_size(base) + 100000;
  limited.fileSizeSignal = true;
  RunOptions closed;
  closed.closedStderr = true;
  const std::string adding = "kszip: adding \"" + (dir_ / "r.bin").string() + "\" to \"" +
                             zip.string() + "\": LastError ";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const RunOptions& options;
    int status;
    std::string message;  // empty: standard error cannot be read
    bool undone;          // the archive is base.zip again
    std::vector<std::string> entries;
  } cases[] = {
      {"stored data past the limit",
       {"add", "--level", "0", zip.string(), (dir_ / "r.bin").string()}, limited, 1, adding + "20: writing the stored data to the archive failed (File too large)\n",
       true, {}},
      {"compressed data past the limit",
       {"add", "--level", "6", zip.string(), (dir_ / "r.bin").string()}, limited, 1,
       adding + "12: writing the compressed data to the archive failed (File too large)\n", true,
       {}},
      {"a new archive past the limit",
       {"create", "--level", "0", zip.string(), (dir_ / "a.txt").string(),
        (dir_ / "r.bin").string()},
       limited, 1, adding + "20: writing the stored data", false, {"a.txt"}},
      {"progress to a closed pipe", {"add", "--progress", zip.string(), (dir_ / "r.bin").string()},
       closed, 0, "", false, {"a.txt", "r.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(zip);
    if (c.args[0] == "add") fs::copy_file(base, zip);
    ToolRun r = kszip(c.args, c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (c.undone) {
      EXPECT_EQ(readFile(zip), readFile(base));
      continue;
    }
    r = kszip({"list", "--json", zip.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<JsonObject> lines = jsonLines(r.out);
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < lines.size(); ++i) names.push_back(lines[i].at("name").text);
    EXPECT_EQ(names, c.entries);
  }
}

// The walks never overwrite a file and say nothing when they leave one as
// it is; kszip names each such entry and fails, so that a run after an
// interrupted one does not pass off the cut file as extracted.
TEST_F(KszipTest, ExtractNamesTheEntriesItLeftAsTheyWere) {
  write(dir_ / "src" / "a.txt", "alpha\n");
  write(dir_ / "src" / "docs" / "b.txt", "beta\n");
  fs::create_directories(dir_ / "src" / "docs" / "empty");
  write(dir_ / "src" / "__MACOSX" / "x", "mac");
  // Two entries of one name, and two whose names differ only in case.
  write(dir_ / "one" / "same.txt", "first\n");
  write(dir_ / "two" / "same.txt", "second\n");
  write(dir_ / "case" / "Name.txt", "upper\n");
  write(dir_ / "case2" / "name.txt", "lower\n");
  const std::string zip = (dir_ / "a.zip").string(), twice = (dir_ / "twice.zip").string();
  const std::string d = dir_.string(), out = d + "/out";
  ASSERT_EQ(kszip({"create", zip, d + "/src/a.txt", d + "/src/docs", d + "/src/__MACOSX"}).status,
            0);
  ASSERT_EQ(kszip({"create", twice, d + "/one/same.txt", d + "/two/same.txt", d + "/case/Name.txt",
                   d + "/case2/name.txt"})
                .status,
            0);
  ASSERT_EQ(kszip({"extract", zip, out}).status, 0);
  // What an interrupted run leaves: a file cut short; and a __MACOSX file
  // another tool made, where the walk makes nothing anyway.
  write(dir_ / "out" / "a.txt", "al");
  write(dir_ / "out" / "__MACOSX" / "x", "mac");
  // "kszip: not extracted: ENTRY: PATH already exists" (on Windows without
  // the path, whose backslashes the message escapes).
  auto named = [&](const std::string& entry, const std::string& dest, const std::string& file) {
    return "kszip: not extracted: " + entry + ": \"" +
           (kLinuxPeers ? dest + "/" + file + "\" already exists\n" : "");
  };
  const std::string a = named("entry 0 \"a.txt\"", out, "a.txt");
  const std::string b = named("entry 1 \"docs/b.txt\"", out, "docs/b.txt");
  const std::string same = named("entry 1 \"same.txt\"", d + "/fresh", "same.txt");
  // On Windows names that differ only in case name one file.
  const bool foldsCase = !kLinuxPeers;
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> named;  // the lines "kszip: not extracted: ..."
    std::string count;
  } cases[] = {
      {"again", {"extract", zip, out}, 1, {a, b}, "2 entries not extracted"},
      {"again, keeping them", {"extract", "--keep-existing", zip, out}, 0, {}, ""},
      {"one entry", {"extract-entry", zip, "1", out}, 1, {b}, "1 entry not extracted"},
      {"one entry, keeping it", {"extract-entry", "--keep-existing", zip, "1", out}, 0, {}, ""},
      {"a folder entry that is there", {"extract-entry", zip, "2", out}, 0, {}, ""},
      {"one name twice", {"extract", twice, d + "/fresh"}, 1,
       foldsCase ? std::vector<std::string>{same, named("entry 3 \"name.txt\"", "", "")}
                 : std::vector<std::string>{same},
       foldsCase ? "2 entries not extracted" : "1 entry not extracted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun r = kszip(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    size_t lines = 0;
    for (size_t at = 0; (at = r.err.find("kszip: not extracted: ", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, c.named.size()) << r.err;
    for (const std::string& n : c.named) {
      EXPECT_NE(r.err.find(n), std::string::npos) << r.err;
    }
    if (!c.count.empty()) {
      EXPECT_NE(r.err.find("kszip: " + c.count + ": existing files are never overwritten"),
                std::string::npos)
          << r.err;
    }
    // The existing files are never overwritten.
    EXPECT_EQ(readFile(dir_ / "out" / "a.txt"), "al");
  }
  EXPECT_EQ(readFile(dir_ / "fresh" / "same.txt"), "first\n");
}

// A message names an entry or a path by its start and its end: a failing
// name of 20000 bytes gave a line of that length (twice, where the path
// repeats it).
TEST_F(KszipTest, MessagesCutLongNames) {
  write(dir_ / "a.txt", "alpha\n");
  const std::string zip = (dir_ / "a.zip").string();
  ASSERT_EQ(kszip({"create", zip, (dir_ / "a.txt").string()}).status, 0);
  // The ':' makes the plugin refuse the name, whose start and end are told.
  const std::string name = "start:" + std::string(20000, 'm') + "end/";
  ToolRun r = kszip({"mkdir", zip, name});
  EXPECT_EQ(r.status, 1) << r.err.substr(0, 500);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 500);
  EXPECT_NE(r.err.find("kszip: adding the folder entry \"start:mmm"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("m...m"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mmmend/\" to \""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.zip\": LastError 25: invalid entry name"), std::string::npos) << r.err;
}

// A folder a walk could not make on a read-only volume is reported with
// that volume's reason, not as a missing folder.
TEST_F(KszipTest, AReadOnlyVolumeGivesItsReason) {
#ifndef __linux__
  GTEST_SKIP() << "read-only volumes are mounted here with Linux's mount(2)";
#else
  const fs::path ro = dir_ / "ro";
  fs::create_directories(ro);
  if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "): needs root and a "
                 << "system that lets it mount";
  fs::create_directories(ro / "dest");
  const bool readOnly = mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  if (readOnly) {
    write(dir_ / "docs" / "b.txt", "beta\n");
    const std::string zip = (dir_ / "a.zip").string(), dest = (ro / "dest").string();
    ASSERT_EQ(kszip({"create", zip, (dir_ / "docs").string()}).status, 0);
    const struct {
      const char* what;
      std::vector<std::string> args;
    } cases[] = {
        {"extract", {"extract", zip, dest}},
        {"extract-entry", {"extract-entry", zip, "0", dest}},
        {"extract-to-file", {"extract-to-file", zip, "0", dest + "/b.txt"}},
    };
    for (const auto& c : cases) {
      ToolRun r = kszip(c.args);
      EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
      EXPECT_NE(r.err.find("LastError 17: opening a file failed (Read-only file system)\n"),
                std::string::npos)
          << c.what << ": " << r.err;
    }
  }
  umount2(ro.c_str(), MNT_DETACH);
  if (!readOnly) GTEST_SKIP() << "cannot make the tmpfs read-only here";
#endif
}

}  // namespace
