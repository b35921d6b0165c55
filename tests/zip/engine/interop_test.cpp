// Real peers at test time: what the engine writes passes their tests with the
// same names, sizes and contents; what they write reads back right here.
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "test_util.h"

namespace ks::zip::test {
namespace {

// `name` serves both as the entry's name in an archive and as the file's path below the tree root;
// `level` goes to AddFileFromPath and plays no part when a peer packs the file.
struct Source {
  std::string name;
  Bytes data;
  int32_t level;
};

// Built anew at each call, and results of separate calls are compared with each other, so it must
// give the same bytes in the same order every time.
std::vector<Source> sources() {
  return {
      {"stored.bin", mixedBytes(70000, 1), 0},
      {"fast.txt", mixedBytes(150000, 2), 1},
      {"default.txt", mixedBytes(200000, 3), 6},
      {"longest.txt", mixedBytes(90000, 4), 10},
      {"nested/deeper/empty.txt", {}, 6},
      {"tiny", {'a', 'b'}, 9},
      {"名前/ünïcode.txt", mixedBytes(1000, 5), 6},
  };
}

// An empty vector gives 0, the CRC Python computes for an empty entry too.
uint32_t crcOf(const Bytes& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// "name size crc" per entry, as Python's zipfile reads the archive, after testzip().
const char* kPythonList = R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad entry ' + bad)
    for i in z.infolist():
        if i.is_dir():
            print(i.filename, 'dir')
        else:
            print(i.filename, i.file_size, zlib.crc32(z.read(i)) & 0xffffffff)
)";

class EngineInterop : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so the helpers can use fixed file names in here;
  // within one test a second call writes over the first call's files.
  TempDir dir;

  // Must match what kPythonList prints to the byte, order included: "tiny" gives "tiny 2 " and its
  // CRC in decimal, and the folder comes last because writeOurs adds it last.
  std::string expectedListing(bool withDir) {
    std::ostringstream out;
    for (const Source& s : sources()) out << s.name << ' ' << s.data.size() << ' ' << crcOf(s.data) << '\n';
    if (withDir) out << "folder/ dir\n";
    return out.str();
  }

  // Each source is first written to src0, src1 and so on, so the entry's name has to come from the
  // `name` argument and not from the path on disk.
  fs::path writeOurs(bool zip64) {
    fs::path zip = dir / (zip64 ? "ours64.zip" : "ours.zip");
    ArchiveHandle h;
    EXPECT_TRUE(BeginArchiveFile(h, u16(zip), zip64));
    int n = 0;
    for (const Source& s : sources()) {
      fs::path src = dir / ("src" + std::to_string(n++));
      writeFile(src, s.data);
      const std::string comment = "comment of " + s.name;
      EXPECT_TRUE(AddFileFromPath(h, s.name.data(), s.name.size(), u16(src), comment.data(),
                                  static_cast<uint16_t>(comment.size()), s.level))
          << s.name << " " << h.errorCode;
    }
    // The 7 counts the trailing slash, which is what makes Python's is_dir() true for this entry.
    EXPECT_TRUE(AddEmptyEntry(h, "folder/", 7, nullptr, 0));
    EXPECT_TRUE(FinalizeArchive(h));
    EXPECT_TRUE(EndArchive(h));
    return zip;
  }

  // Every entry of the archive read back through both extraction routes.
  void expectContents(const fs::path& zip, const std::map<std::string, Bytes>& want, bool zip64) {
    ArchiveHandle h;
    ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << zip << ": " << h.errorCode;
    EXPECT_EQ(IsZip64(h), zip64) << zip;
    size_t files = 0;
    for (uint32_t i = 0; i < EntryCount(h); ++i) {
      EntryRecord r{};
      ASSERT_TRUE(DescribeEntry(h, i, r));
      std::string name(EntryName(h, i));
      // Peers that pack a tree may add entries for "nested/" and the like; `want` holds files
      // only, so these are neither looked up nor counted.
      if (r.isDirectory) continue;
      auto it = want.find(name);
      // Fatal, since the lines below read through `it`.
      ASSERT_NE(it, want.end()) << "unexpected entry '" << name << "' in " << zip;
      ++files;
      EXPECT_EQ(r.uncompressedSize, it->second.size()) << name;
      Bytes mem(static_cast<size_t>(r.uncompressedSize));
      ASSERT_TRUE(ExtractToMemory(h, i, mem.data(), mem.size())) << name << ": " << h.errorCode;
      EXPECT_EQ(mem, it->second) << name;
      // One output path for all entries: a short entry extracted after a long one must leave
      // nothing of the longer file behind.
      fs::path out = dir / "extracted";
      ASSERT_TRUE(ExtractToFile(h, i, u16(out))) << name << ": " << h.errorCode;
      EXPECT_EQ(readFile(out), it->second) << name;
    }
    // An unknown name has already ended the loop, so a lower count here means that the peer's file
    // was not listed by the reader.
    EXPECT_EQ(files, want.size()) << zip;
    EXPECT_TRUE(ReaderEnd(h));
  }

  // A source tree on disk for the peers to pack, and what each file holds.
  std::map<std::string, Bytes> makeTree(const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (const Source& s : sources()) {
      // Needed for names with slashes: writing "nested/deeper/empty.txt" takes its two directories
      // first.
      fs::create_directories((root / s.name).parent_path());
      writeFile(root / s.name, s.data);
      files[s.name] = s.data;
    }
    return files;
  }
};

TEST_F(EngineInterop, PeersAcceptWhatWeWrite) {
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    fs::path zip = writeOurs(zip64);
    if (haveTool("unzip")) {
      // unzip reads names of "MS-DOS" entries as code page 437 despite the UTF-8
      // flag, and then finds a non-ASCII local name "mismatching" when a local
      // extra field is present (ZIP64 form): a warning, the data tests clean.
      CommandResult r = run("unzip -t " + quote(zip));
      // unzip -t ends the line of each good entry with " OK", the directory's included: 7 sources
      // and "folder/" make 8.
      size_t oks = 0;
      for (size_t at = 0; (at = r.output.find(" OK\n", at)) != std::string::npos; ++at) ++oks;
      EXPECT_EQ(oks, sources().size() + 1) << r.output;
      // A non-zero status passes only for the ZIP64 form, and only with the name warning in the
      // output.
      if (r.status != 0) {
        EXPECT_TRUE(zip64 && r.output.find("mismatching \"local\" filename") != std::string::npos) << r.output;
      }
      // "unzip0" and "unzip1": a directory of its own for each form, so unzip never meets existing
      // files and asks about replacing them.
      fs::path out = dir / ("unzip" + std::to_string(zip64));
      r = run("unzip -q " + quote(zip) + " -d " + quote(out));
      // `status` is a wait status, in which exit code 1 is not the number 1, hence the macro.
      // unzip exits with 1 when it finished with warnings.
      EXPECT_EQ(WEXITSTATUS(r.status), zip64 ? 1 : 0) << r.output;
      for (const Source& s : sources()) {
        // Without the cast a signed char would pass the test: the first byte of "名前", 0xE5, would
        // be -27 and so below 0x80.
        bool ascii = std::all_of(s.name.begin(), s.name.end(), [](char c) { return uint8_t(c) < 0x80; });
        if (ascii) {
          EXPECT_EQ(readFile(out / s.name), s.data) << s.name;
        }
      }
    }
    if (!sevenZip().empty()) {
      CommandResult r = run(sevenZip() + " t " + quote(zip));
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("Everything is Ok"), std::string::npos) << r.output;
    }
    if (haveTool("bsdtar")) {
      CommandResult r = run("bsdtar -tf " + quote(zip));
      EXPECT_EQ(r.status, 0) << r.output;
      for (const Source& s : sources()) EXPECT_NE(r.output.find(s.name), std::string::npos) << s.name;
      fs::path out = dir / ("bsdtar" + std::to_string(zip64));
      // bsdtar's -C changes into the directory and does not create it.
      fs::create_directories(out);
      r = run("bsdtar -xf " + quote(zip) + " -C " + quote(out));
      EXPECT_EQ(r.status, 0) << r.output;
      for (const Source& s : sources()) EXPECT_EQ(readFile(out / s.name), s.data) << s.name;
    }
    if (haveTool("python3")) {
      fs::path script = dir / "list.py";
      writeFile(script, kPythonList);
      CommandResult r = run("python3 " + quote(script) + " " + quote(zip));
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, expectedListing(true));
    }
  }
}

// `tool` is what must be installed for the case to run, `zip64` what IsZip64 must report for the
// archive the command makes.
struct PeerCase {
  const char* what;
  const char* tool;
  std::string command;  // {zip} the archive, {src} the tree root; run in {src}
  bool zip64;
};

TEST_F(EngineInterop, WeReadWhatPeersWrite) {
  fs::path root = dir / "tree";
  auto files = makeTree(root);
  // Has to name every source, as expectContents counts the files against the whole tree.
  const std::string list = "stored.bin fast.txt default.txt longest.txt nested/deeper/empty.txt tiny '名前/ünïcode.txt'";
  const PeerCase cases[] = {
      {"Info-ZIP", "zip", "zip -q -r {zip} .", false},
      {"Info-ZIP forced ZIP64", "zip", "zip -q -fz -r {zip} .", true},
      {"Info-ZIP streamed, data descriptors", "zip", "zip -q -fd - " + list + " | cat > {zip}", false},
      {"7-Zip", "7z", "{7z} a -tzip -bd {zip} . >/dev/null", false},
      {"bsdtar", "bsdtar", "bsdtar --format zip -cf {zip} *", false},
      {"Python force_zip64", "python3",
       "python3 -c \"import zipfile,os\nwith zipfile.ZipFile('{zip}','w',zipfile.ZIP_DEFLATED) as z:\n"
       " for d,_,fs in os.walk('.'):\n  for f in fs:\n   p=os.path.join(d,f)[2:]\n"
       "   with z.open(p,'w',force_zip64=True) as o: o.write(open(p,'rb').read())\"",
       false},  // ZIP64 extra fields in the local headers only: the directory is plain
  };
  int n = 0;
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared as a std::string, because == on two char pointers would compare addresses. 7-Zip's
    // program name varies, so sevenZip() supplies it, empty if there is none.
    std::string tool = c.tool == std::string("7z") ? sevenZip() : std::string(c.tool);
    if (tool.empty() || !haveTool(tool)) {
      ADD_FAILURE() << c.tool << " is not installed";  // the test command installs every peer
      continue;
    }
    // Outside the tree, so that packing "." does not take in the archive itself, and new for each
    // case, since zip would update an existing one.
    fs::path zip = dir / ("peer" + std::to_string(n++) + ".zip");
    std::string cmd = c.command;
    // The search restarts from the beginning after each replacement, and the path goes in without
    // added quotes: it must contain neither "{zip}" nor blanks or quotes.
    for (size_t at; (at = cmd.find("{zip}")) != std::string::npos;) cmd.replace(at, 5, zip.string());
    for (size_t at; (at = cmd.find("{7z}")) != std::string::npos;) cmd.replace(at, 4, tool);
    CommandResult r = run("cd " + quote(root) + " && " + cmd);
    // For the piped command the shell reports the status of `cat`; a failing `zip` shows up in
    // expectContents instead.
    ASSERT_EQ(r.status, 0) << r.output;
    expectContents(zip, files, c.zip64);
  }
}

TEST_F(EngineInterop, StreamedEntriesCarryDataDescriptors) {
  if (!haveTool("zip")) GTEST_SKIP() << "zip missing";
  fs::path root = dir / "tree";
  auto files = makeTree(root);
  fs::path zip = dir / "streamed.zip";
  // Writing to a pipe, zip cannot go back to fill in the local header, so CRC and sizes follow the
  // data.
  CommandResult r = run("cd " + quote(root) + " && zip -q -fd - default.txt | cat > " + quote(zip));
  ASSERT_EQ(r.status, 0) << r.output;
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip)));
  EntryRecord rec{};
  ASSERT_TRUE(DescribeEntry(h, 0, rec));
  // Bit 3 of the flags says that a data descriptor follows the entry's data.
  EXPECT_NE(rec.flags & 0x8, 0) << "sizes come from the central directory";
  EXPECT_TRUE(ReaderEnd(h));
  expectContents(zip, {{"default.txt", files["default.txt"]}}, false);
}

TEST_F(EngineInterop, MoreThan65535EntriesFromPython) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 missing";
  fs::path zip = dir / "many.zip";
  // Entry i is named "f" plus i and holds the digits of i, so a mix-up of indexes shows in both
  // name and content.
  CommandResult r = run("python3 -c \"import zipfile\nwith zipfile.ZipFile('" + zip.string() +
                        "','w') as z:\n for i in range(70000): z.writestr('f%d' % i, str(i))\"");
  ASSERT_EQ(r.status, 0) << r.output;
  ArchiveHandle h;
  ASSERT_TRUE(ReaderOpenFile(h, u16(zip))) << h.errorCode;
  // The plain end record counts in 16 bits, where 70000 would wrap to 4464; the full count has to
  // come from the ZIP64 record.
  ASSERT_EQ(EntryCount(h), 70000u);
  EXPECT_TRUE(IsZip64(h));
  // The first entry, the first one past a count of 65535, and the last.
  for (uint32_t i : {0u, 65535u, 69999u}) {
    EXPECT_EQ(EntryName(h, i), "f" + std::to_string(i));
    // `got` is given its full length beforehand, 5 characters for "65535", as ExtractToMemory
    // fills a buffer of the caller's.
    std::string want = std::to_string(i), got(want.size(), '\0');
    ASSERT_TRUE(ExtractToMemory(h, i, got.data(), got.size())) << h.errorCode;
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(ReaderEnd(h));
}

}  // namespace
}  // namespace ks::zip::test
