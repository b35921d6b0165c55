// Hostile entry names through the ZIP plugin's folder walks, inside the
// stand-in host: ".." never climbs out (25, nothing created), absolute names
// land below the destination, entries sharing data make nothing (9), extreme
// names give a code and no crash; an entry claiming 4 GiB - 1 bytes gives a
// code when read into a string, one storing nothing but stating a size 13;
// the host reads the walks add (the destination's path, each item's alias
// flag) stop an entry before anything is made; a failed GetArchiveWriter
// closes the reader only once its file is gone; and a full disk makes a
// later Close report the failed finalisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ks/standin/host.h"
#include "ks/standin/testing.h"
#include "ks/test/files.h"
#include "ks/test/os.h"
#include "zip_builder.h"

namespace {

using namespace ks::hardening;
using ks::standin::Ref;
using ks::standin::Str;
namespace fs = std::filesystem;

constexpr const char* kReader = "KestrunZipArchives.ZipArchiveReader";
constexpr const char* kWriter = "KestrunZipArchives.ZipArchiveWriter";

// Every path below `root`, relative to it, without following links.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(ks::standin::genericText(fs::relative(it->path(), root)));
  return out;
}

std::string text(const fs::path& p) { return ks::test::readFile(p); }

// What must not happen beside the destination, whatever the name does inside it.
void expectOnlyDestination(const fs::path& sandbox) {
  for (const auto& p : fs::directory_iterator(sandbox)) EXPECT_EQ(p.path().filename(), "dest");
}

class PluginWalks : public ks::standin::HostTest {
 protected:
  void SetUp() override { start({}, {"KSZipArchives"}); }

  fs::path writeArchive(const std::vector<Entry>& entries) {
    fs::path p = dir_.path() / "in.zip";
    const std::string bytes = build(entries).bytes;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // Opens the archive and extracts everything into a fresh destination;
  // gives LastError.
  intptr_t extractAll(const fs::path& archive, const fs::path& dest) {
    fs::create_directories(dest);
    Ref reader = host->create(kReader);
    host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
    EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
    host->call(reader, "ExtractAll(destination as FolderItem)", host->folderItem(dest));
    return host->get<intptr_t>(reader, "LastError");
  }

  ks::standin::TempDir dir_;
};

struct WalkCase {
  const char* name;
  std::vector<std::string> entryNames;
  intptr_t lastError;
  std::set<std::string> created;  // below the destination
};

TEST_F(PluginWalks, HostileNamesStayBelowTheDestination) {
  const std::vector<WalkCase> cases = {
      {"dot-dot inside", {"a/../../x.txt"}, 25, {}},
      {"dot-dot first", {"../x.txt"}, 25, {}},
      {"dot-dot last", {"a/b/.."}, 25, {}},
      {"dot-dot after a sound entry", {"ok.txt", "a/../../x.txt", "later.txt"}, 25, {"ok.txt"}},
      {"absolute name", {"/abs/x.txt"}, 0, {"abs", "abs/x.txt"}},
      {"doubled slashes", {"/docs//readme.txt"}, 0, {"docs", "docs/readme.txt"}},
      // Windows would drop the dots at the end: a field ending in one is refused there.
      ks::test::os::windowsPathRules()
          ? WalkCase{"three dots end in a dot", {"x/.../y"}, 25, {}}
          : WalkCase{"three dots are a plain name", {"x/.../y"}, 0, {"x", "x/...", "x/.../y"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries;
    for (const auto& n : c.entryNames) entries.push_back(stored(n, "content of " + n));
    const fs::path archive = writeArchive(entries);
    const fs::path sandbox = dir_.path() / "sandbox";
    const fs::path dest = sandbox / "dest";
    EXPECT_EQ(extractAll(archive, dest), c.lastError);
    EXPECT_EQ(tree(dest), c.created);
    expectOnlyDestination(sandbox);
    EXPECT_FALSE(fs::exists(dir_.path() / "x.txt"));
    fs::remove_all(sandbox);
  }
}

TEST_F(PluginWalks, EntriesSharingDataAreRefusedBeforeTheirFolders) {
  // Two records on one local header: the walk stops at the first of them with
  // 9, and neither its folder nor its file is made.
  Entry shared = stored("dir/z.bin", std::string(3000, 'z'));
  Entry again = shared;
  again.name = "other/z.bin";
  again.stored.clear();
  again.sharesLocalOf = 1;
  const fs::path archive = writeArchive({stored("ok.txt", "ok"), shared, again});
  const fs::path sandbox = dir_.path() / "sandbox";
  EXPECT_EQ(extractAll(archive, sandbox / "dest"), 9);
  EXPECT_EQ(tree(sandbox / "dest"), std::set<std::string>{"ok.txt"});
  expectOnlyDestination(sandbox);
}

TEST_F(PluginWalks, WalkReachesRecordsPastTheEndRecordsCount) {
  // Three records, counted as two (as a count wrapped at 65536 is short):
  // EntryCount and ExtractAll see the third too.
  const fs::path archive = dir_.path() / "short-count.zip";
  const std::string bytes =
      build({stored("a.txt", "a"), stored("b/c.txt", "c"), stored("d.txt", "d")},
            Options{.entriesOnDisk = 2, .totalEntries = 2})
          .bytes;
  std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const fs::path dest = dir_.path() / "dest";
  EXPECT_EQ(extractAll(archive, dest), 0);
  EXPECT_EQ(tree(dest), (std::set<std::string>{"a.txt", "b", "b/c.txt", "d.txt"}));
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  EXPECT_EQ(host->get<intptr_t>(reader, "EntryCount"), 3);
}

TEST_F(PluginWalks, NameOf65535BytesGivesACode) {
  // One field longer than any file name the file system takes.
  const fs::path archive = writeArchive({stored(std::string(65535, 'n'), "x")});
  const fs::path sandbox = dir_.path() / "sandbox";
  EXPECT_NE(extractAll(archive, sandbox / "dest"), 0);
  expectOnlyDestination(sandbox);
}

TEST_F(PluginWalks, TenThousandNestedFoldersGiveACodeAndNoCrash) {
  // Deeper than any path the platform takes: folders are made while they fit,
  // then the file cannot be created. Seconds, not milliseconds: each level is
  // one more lookup of a longer path.
  // Windows takes paths of 32767 characters: long fields reach that in few
  // folders, where each level costs a lookup of every folder above it.
  std::string deep;
  if (ks::test::os::longestPath() > 4096) {
    while (deep.size() <= ks::test::os::longestPath()) deep += std::string(200, 'd') + "/";
  } else {
    for (int i = 0; i < 10000; ++i) deep += "d/";
  }
  deep += "f.txt";
  const fs::path archive = writeArchive({stored(deep, "x")});
  const fs::path sandbox = dir_.path() / "sandbox";
  EXPECT_NE(extractAll(archive, sandbox / "dest"), 0);
  expectOnlyDestination(sandbox);
}

// While entries are extracted, another writer of the destination swaps a
// folder for a link to a folder outside it and back, again and again. Wherever
// the swap falls, nothing lands outside, and each entry succeeds or is
// refused (25, or 17 when the folder is away at that moment).
TEST_F(PluginWalks, FolderSwappedForALinkMidWalkLeavesTheOutsideUntouched) {
  const fs::path sandbox = dir_.path() / "race";
  const fs::path dest = sandbox / "dest";
  const fs::path outside = sandbox / "outside";
  fs::create_directories(dest / "d");
  fs::create_directories(outside);
  if (const char* why = ks::test::os::noLinks()) GTEST_SKIP() << why;
  ASSERT_TRUE(ks::test::os::makeLink(outside, dest / "swap"));
  if (const char* why = ks::test::os::noNameExchange()) GTEST_SKIP() << why;
  ASSERT_TRUE(ks::test::os::exchangeNames(dest / "d", dest / "swap"));

  constexpr int kEntries = 1500;
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back(stored(i % 3 == 0 ? "d/s" + n + "/f" : "d/f" + n, n));
  }
  const fs::path archive = writeArchive(entries);
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed))
      ks::test::os::exchangeNames(dest / "d", dest / "swap");
  });
  std::map<intptr_t, int> outcomes;
  for (int round = 0; round < 12; ++round) {
    for (uint32_t i = 0; i < kEntries; ++i) {
      host->call(reader, "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)", i,
                 host->folderItem(dest));
      ++outcomes[host->get<intptr_t>(reader, "LastError")];
    }
  }
  host->call(reader, "ExtractAll(destination as FolderItem)", host->folderItem(dest));
  ++outcomes[host->get<intptr_t>(reader, "LastError")];
  stop = true;
  swapper.join();

  EXPECT_TRUE(fs::is_empty(outside)) << "written through the link: " << *tree(outside).begin();
  for (const auto& [code, times] : outcomes)
    EXPECT_TRUE(code == 0 || code == 25 || code == 17) << "LastError " << code << " " << times << " times";
  for (const auto& [code, times] : outcomes) std::printf("LastError %ld: %d times\n", static_cast<long>(code), times);
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[25], 0) << "the swap was never seen: the test proved nothing";
}

// Once ExtractAll has begun, its destination is the folder it began in: work
// run at the yield after the first entry moves that folder away and puts an
// impostor at its path (a link to a folder outside where links are seen, a
// new folder elsewhere), holding a file and a folder of the names the
// archive brings. Every later entry still lands in the moved folder, as
// without the move; the impostor stays as it was. Where the system refuses
// to move a folder held open (Windows), everything lands in place.
TEST_F(PluginWalks, DestinationMovedDuringExtractAllChangesNothing) {
  const fs::path sandbox = dir_.path() / "moved";
  const fs::path dest = sandbox / "dest";
  const fs::path moved = sandbox / "dest-moved";
  const fs::path outside = sandbox / "outside";
  fs::create_directories(dest);
  const bool links = ks::test::os::noLinks() == nullptr;
  const fs::path impostor = links ? outside : dest;
  const fs::path archive = writeArchive({stored("first.bin", std::string(100000, 'f')),
                                         stored("later.txt", "later"),
                                         stored("sub/inner.txt", "inner"),
                                         stored("new/deeper/file.txt", "deeper"),
                                         stored("empty/", "")});
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);

  bool wasMoved = false;
  bool once = false;
  host->onYield([&] {
    if (std::exchange(once, true)) return;
    std::error_code ec;
    fs::rename(dest, moved, ec);
    wasMoved = !ec;
    if (!wasMoved) return;
    fs::create_directories(impostor / "sub");
    std::ofstream(impostor / "later.txt") << "impostor's";
    if (links) {
      ASSERT_TRUE(ks::test::os::makeLink(outside, dest));
    }
  });
  host->call(reader, "ExtractAll(destination as FolderItem)", host->folderItem(dest));
  host->clearOnYield();
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 0);

  const fs::path held = wasMoved ? moved : dest;
  EXPECT_EQ(tree(held), (std::set<std::string>{"first.bin", "later.txt", "sub", "sub/inner.txt", "new",
                                               "new/deeper", "new/deeper/file.txt", "empty"}));
  EXPECT_EQ(text(held / "later.txt"), "later");
  EXPECT_EQ(text(held / "new/deeper/file.txt"), "deeper");
  if (wasMoved) {
    EXPECT_EQ(tree(impostor), (std::set<std::string>{"later.txt", "sub"}));
    EXPECT_EQ(text(impostor / "later.txt"), "impostor's");
  } else {
    std::printf("the destination could not be moved while ExtractAll held it\n");
  }
}

// Code run at a yield removes a folder the previous entry went into: the
// next entry for it makes the folder again, as the host sees it gone, and is
// not lost in the removed one. Where the system refuses to remove a folder
// held open (Windows), the later entries land in the folder kept.
TEST_F(PluginWalks, FolderRemovedDuringExtractAllIsMadeAgain) {
  const fs::path dest = dir_.path() / "removed";
  fs::create_directories(dest);
  const fs::path archive = writeArchive({stored("d/e/one.txt", "one"), stored("d/e/two.txt", "two"),
                                         stored("d/three.txt", "three")});
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);

  bool removed = false;
  host->onYield([&] {
    if (removed || !fs::exists(dest / "d/e/one.txt")) return;
    std::error_code ec;
    fs::remove_all(dest / "d", ec);
    removed = !ec;
  });
  host->call(reader, "ExtractAll(destination as FolderItem)", host->folderItem(dest));
  host->clearOnYield();
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
  const std::set<std::string> got = tree(dest);
  if (removed) {
    EXPECT_EQ(got, (std::set<std::string>{"d", "d/e", "d/e/two.txt", "d/three.txt"}));
  } else {
    // The removal stopped at the held folder, after the files it could take.
    std::printf("the folder could not be removed while ExtractAll held it\n");
    EXPECT_TRUE(got.count("d/e/two.txt") && got.count("d/three.txt"));
  }
  EXPECT_EQ(text(dest / "d/e/two.txt"), "two");
  EXPECT_EQ(text(dest / "d/three.txt"), "three");
}

TEST_F(PluginWalks, HugeClaimedSizeToStringGivesACode) {
  Entry e = deflated("huge.bin", "tiny");
  e.uncompressedSize = 0xFFFFFFFEu;
  const fs::path archive = writeArchive({e});
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
  Str s = host->call<Str>(reader, "ExtractFileToStringFromEntryIndex(index as UInt32) as String", uint32_t{0});
  EXPECT_FALSE(s);
  EXPECT_NE(host->get<intptr_t>(reader, "LastError"), 0);
}

TEST_F(PluginWalks, CloseReportsAFinalisationThatHitTheFileSizeLimit) {
  if (const char* why = ks::test::os::noFileSizeLimit()) GTEST_SKIP() << why;
  const fs::path source = dir_.path() / "source.bin";
  std::ofstream(source, std::ios::binary) << std::string(65000, 's');
  const fs::path target = dir_.path() / "limited.zip";
  // The entry fits, its central record does not.
  const int status = ks::test::os::runLimited(65060, [&] {
    Ref writer = host->create(kWriter);
    host->call(writer, "Create(target as FolderItem,zip64 as Boolean)", host->folderItem(target), false);
    if (host->get<intptr_t>(writer, "LastError") != 0) return 11;
    host->call(writer,
               "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as "
               "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)",
               host->folderItem(source), nullptr, intptr_t{0}, nullptr);
    if (host->get<intptr_t>(writer, "LastError") != 0) return 12;
    host->call(writer, "Close()");
    const intptr_t closed = host->get<intptr_t>(writer, "LastError");
    if (closed != 19) {
      std::fprintf(stderr, "Close gave LastError %ld\n", static_cast<long>(closed));
      return 13;
    }
    return host->get<bool>(writer, "IsOpen") ? 14 : 0;
  });
  EXPECT_EQ(status, 0) << "see the exit codes of the child's steps (-1: it did not end by itself)";
}

// What the walks read of the host beyond an item's "Exists": the
// destination's "NativePath", to open it for the engine, and the "Alias" of
// every item on the path that exists. Each failed read stops the entry with
// -2 and a destination that is no folder with 17, before anything is made.
TEST_F(PluginWalks, HostReadsOfTheWalkStopTheEntryBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    std::string failingItem;  // below the sandbox; empty: none
    std::string member;
    bool destinationIsAFile;
    intptr_t lastError;
  };
  const Case cases[] = {
      {"destination's NativePath unreadable", "dest", "NativePath", false, -2},
      {"Alias of an existing folder unreadable", "dest/sub", "Alias", false, -2},
      {"destination is a file", "", "", true, 17},
  };
  const fs::path archive = writeArchive({stored("sub/inner/x.txt", "x"), stored("later.txt", "later")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sandbox = dir_.path() / "sandbox";
    const fs::path dest = sandbox / "dest";
    if (c.destinationIsAFile) {
      fs::create_directories(sandbox);
      std::ofstream(dest) << "a file";
    } else {
      fs::create_directories(dest / "sub");
    }
    if (!c.failingItem.empty()) host->fail({sandbox / c.failingItem, c.member});
    Ref reader = host->create(kReader);
    host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
    ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
    host->call(reader, "ExtractAll(destination as FolderItem)", host->folderItem(dest));
    EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), c.lastError);
    host->call(reader, "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)",
               uint32_t{0}, host->folderItem(dest));
    EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), c.lastError);
    host->clearFailures();
    if (c.destinationIsAFile) {
      EXPECT_EQ(text(dest), "a file");
    } else {
      EXPECT_EQ(tree(dest), std::set<std::string>{"sub"}) << "ExtractAll stops at the first entry";
    }
    expectOnlyDestination(sandbox);
    fs::remove_all(sandbox);
  }
}

// A nil destination is refused at once: nothing is walked and the host is
// not yielded to, so LastError -2 cannot be mistaken for a run that did nothing.
TEST_F(PluginWalks, ExtractAllWithoutADestinationStopsAtOnce) {
  const fs::path archive = writeArchive({stored("a.txt", "a"), stored("b.txt", "b")});
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  const int64_t yields = host->yieldCount();
  host->call(reader, "ExtractAll(destination as FolderItem)", nullptr);
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), -2);
  EXPECT_EQ(host->yieldCount(), yields);
}

// An entry that stores no bytes but states a size carries no content to give:
// 13 from every extraction, and ExtractAll stops there.
TEST_F(PluginWalks, EmptyDataWithAStatedSizeGives13) {
  Entry claimed = stored("claimed.txt", "");
  claimed.uncompressedSize = 5;
  claimed.crc = crc32Of("hello");
  const fs::path archive = writeArchive({claimed, stored("later.txt", "later")});
  const fs::path dest = dir_.path() / "dest";
  EXPECT_EQ(extractAll(archive, dest), 13);
  EXPECT_FALSE(fs::exists(dest / "later.txt"));
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  host->call(reader, "ExtractToFile(index as UInt32,destination as FolderItem)", uint32_t{0},
             host->folderItem(dir_.path() / "named.txt"));
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 13);
  Str s = host->call<Str>(reader, "ExtractFileToStringFromEntryIndex(index as UInt32) as String", uint32_t{0});
  EXPECT_FALSE(s);
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 13);
}

// GetArchiveWriter leaves the reader closed once its archive file has given
// way to one opened for writing, as when another file was put at the path
// (28); a refusal before that (2: 65535 entries without ZIP64) leaves the
// reader open on its archive as it was.
TEST_F(PluginWalks, FailedGetArchiveWriterClosesTheReaderOnlyOnceItsFileIsGone) {
  const fs::path archive = writeArchive({stored("old.txt", "old")});
  Ref reader = host->create(kReader);
  host->call(reader, "Open(source as FolderItem)", host->folderItem(archive));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
  const fs::path saved = dir_.path() / "saved.doc";
  std::ofstream(saved, std::ios::binary) << "a document saved over the archive";
  std::error_code ec;
  fs::rename(saved, archive, ec);
  if (ec) {
    // Windows: a file held open by the reader cannot be replaced.
    EXPECT_TRUE(ks::test::os::windowsPathRules()) << ec.message();
  } else {
    Ref writer = host->call<Ref>(reader, "GetArchiveWriter() as ZipArchiveWriter");
    EXPECT_FALSE(writer);
    EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 28);
    EXPECT_FALSE(host->get<bool>(reader, "IsOpen"));
    EXPECT_EQ(text(archive), "a document saved over the archive");
  }

  std::vector<Entry> many;
  many.reserve(0xFFFF);
  for (int i = 0; i < 0xFFFF; ++i) many.push_back(stored(std::to_string(i), ""));
  const fs::path full = dir_.path() / "full.zip";
  const std::string bytes = build(many).bytes;
  std::ofstream(full, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  host->call(reader, "Open(source as FolderItem)", host->folderItem(full));
  ASSERT_EQ(host->get<intptr_t>(reader, "LastError"), 0);
  Ref writer = host->call<Ref>(reader, "GetArchiveWriter() as ZipArchiveWriter");
  EXPECT_FALSE(writer);
  EXPECT_EQ(host->get<intptr_t>(reader, "LastError"), 2);
  EXPECT_TRUE(host->get<bool>(reader, "IsOpen"));
  EXPECT_EQ(host->get<intptr_t>(reader, "EntryCount"), 0xFFFF);
  Str last = host->call<Str>(reader, "EntryName(index as UInt32) as String", uint32_t{0xFFFE});
  EXPECT_EQ(last.bytes(), "65534") << "the reader still reads its archive";
}

}  // namespace
