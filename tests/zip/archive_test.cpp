// ZipArchive and ZipEntry: the entry queries, their LastError rules, and the
// detached entry descriptions.
#include <gtest/gtest.h>

#include <string>

#include "ks/test/os.h"
#include "zip_support.h"

namespace ks::ziptest {
namespace {

// Runs the entry queries of a reader and the closing of a writer through the host, which finds
// each method by its declaration string. A test builds its archive in dir() with ZipBuilder, opens
// it, and reads LastError directly after the query it belongs to. The order of the calls matters,
// since a later successful query or close sets the code back to 0. Entry descriptions are objects
// of their own, and are read here after their archive is closed and released.
class ZipArchive : public ZipTest {};

bool heldOpen(const fs::path& p) { return ks::test::os::heldOpen(p); }

// A reader that was never opened answers with 0, false or nil, and the count and name queries
// leave -1 as the reason.
TEST_F(ZipArchive, ClosedArchiveQueries) {
  Ref r = reader();
  EXPECT_EQ(entryCount(r), 0);
  EXPECT_EQ(lastError(r), -1);
  EXPECT_FALSE(isOpen(r));
  EXPECT_FALSE(host().get<bool>(r, "IsZip64"));
  EXPECT_EQ(entryName(r, 0), "<nil>");
  EXPECT_EQ(lastError(r), -1);
  EXPECT_FALSE(host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{0}));
  EXPECT_FALSE(host().call<bool>(r, "EntryIsDirectory(index as UInt32) as Boolean", uint32_t{0}));
  close(r);  // closing a closed archive only clears LastError
  EXPECT_EQ(lastError(r), 0);
  EXPECT_FALSE(isOpen(r));
}

TEST_F(ZipArchive, EmptyArchiveAndIndexOutOfRange) {
  const fs::path empty = dir() / "empty.zip";
  ZipBuilder().write(empty);
  Ref r = openReader(empty);
  // The count is 0 as for a closed reader; only LastError, 0 here against -1 there, tells the two
  // apart.
  EXPECT_EQ(entryCount(r), 0);
  EXPECT_EQ(lastError(r), 0);

  const fs::path one = dir() / "one.zip";
  ZipBuilder().add("a.txt", "abc").write(one);
  Ref s = openReader(one);
  // With one entry, index 1 is the first past the end. Its -4 is left standing on purpose for the
  // checks that follow.
  EXPECT_EQ(entryName(s, 1), "<nil>");
  EXPECT_EQ(lastError(s), -4);
  // EntryAt and EntryIsDirectory leave LastError as it was.
  EXPECT_FALSE(host().call<Ref>(s, "EntryAt(index as UInt32) as ZipEntry", uint32_t{1}));
  EXPECT_FALSE(host().call<bool>(s, "EntryIsDirectory(index as UInt32) as Boolean", uint32_t{1}));
  EXPECT_EQ(lastError(s), -4);
  // A name query that succeeds clears the old -4.
  EXPECT_EQ(entryName(s, 0), "a.txt");
  EXPECT_EQ(lastError(s), 0);
}

TEST_F(ZipArchive, NamesLongAndWithNul) {
  const std::string longName(600, 'n');
  // The length is given because the literal alone would end at its NUL, after two of the nine
  // bytes.
  const std::string nulName("ab\0cd.txt", 9);
  const fs::path archive = dir() / "names.zip";
  ZipBuilder().add(longName, "x").add(nulName, "y").write(archive);
  Ref r = openReader(archive);
  EXPECT_EQ(entryName(r, 0), longName);
  EXPECT_EQ(entryName(r, 1), nulName);
  Ref e0 = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{0});
  Ref e1 = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{1});
  ASSERT_TRUE(e0 && e1);
  Str n0 = host().get<Str>(e0, "Name");
  // The description holds less than the name query gives: 600 bytes are cut to 511, and the other
  // name ends before its NUL.
  EXPECT_EQ(n0.bytes(), longName.substr(0, 511));
  EXPECT_EQ(n0.encoding(), KS_ENCODING_UTF8);
  EXPECT_EQ(host().get<Str>(e1, "Name").bytes(), "ab");
}

TEST_F(ZipArchive, DirectoryByNameOrByAttribute) {
  const fs::path archive = dir() / "dirs.zip";
  ZipBuilder()
      .add("plain/", "")                                   // by name
      .add(ZipBuilder::Entry{"attr", "", 0, 0x10})         // by DOS attribute
      .add(ZipBuilder::Entry{"file", "", 0, 0x41ED0000})   // Unix folder mode alone is not
      .write(archive);
  Ref r = openReader(archive);
  // The third entry has no trailing slash, and 0x41ED0000 has bit 0x10 clear, so neither rule
  // makes it a directory.
  const bool want[] = {true, true, false};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host().call<bool>(r, "EntryIsDirectory(index as UInt32) as Boolean", i), want[i]) << i;
    Ref e = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", i);
    ASSERT_TRUE(e);
    EXPECT_EQ(host().get<bool>(e, "IsDirectory"), want[i]) << i;
  }
}

TEST_F(ZipArchive, EntryDescriptionOutlivesItsArchive) {
  const fs::path archive = dir() / "desc.zip";
  const std::string comment("note\0more", 9);
  ZipBuilder()
      .add("first.txt", "hello")
      .add(ZipBuilder::Entry{"secret.bin", "zz", 0x1, 0, comment})
      .write(archive);
  // Declared outside the block so that it outlives the reader and is still there for the checks
  // below.
  Ref entry;
  {
    Ref r = openReader(archive);
    Ref first = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{0});
    entry = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{1});
    ASSERT_TRUE(entry && first);
    EXPECT_EQ(host().get<uint64_t>(first, "LocalHeaderOffset"), 0u);
    EXPECT_EQ(host().get<uint64_t>(first, "CentralDirectoryOffset"), 0u);
    close(r);
    // Both descriptions are still referenced here, so neither may keep the file open.
    EXPECT_FALSE(heldOpen(archive)) << "Close releases the archive file";
  }
  EXPECT_EQ(host().get<Str>(entry, "Name").bytes(), "secret.bin");
  Str c = host().get<Str>(entry, "Comment");
  EXPECT_EQ(c.bytes(), comment) << "a NUL inside a comment stays";
  EXPECT_EQ(c.encoding(), KS_ENCODING_UTF8);
  EXPECT_EQ(host().get<uint32_t>(entry, "FileIndex"), 1u);
  EXPECT_EQ(host().get<uint32_t>(entry, "CRC32"), 0x24D91BA1u) << "crc32(\"zz\")";
  EXPECT_EQ(host().get<uint64_t>(entry, "CompressedSize"), 2u);
  EXPECT_EQ(host().get<uint64_t>(entry, "UncompressedSize"), 2u);
  EXPECT_EQ(host().get<uint16_t>(entry, "CompressionMethod"), 0u);
  // The 0x1 given to the builder marks the entry as encrypted. It is then not supported for
  // reading, yet its description is complete.
  EXPECT_TRUE(host().get<bool>(entry, "Encrypted"));
  EXPECT_FALSE(host().get<bool>(entry, "Supported"));
  EXPECT_FALSE(host().get<bool>(entry, "IsDirectory"));
  // The second local header follows the first one's 30 fixed bytes, the 9 of "first.txt" and the 5
  // of "hello", at 44.
  EXPECT_EQ(host().get<uint64_t>(entry, "LocalHeaderOffset"), 30u + 9u + 5u);
  // Counted from the start of the directory, not of the file: the first record is at 0 and takes
  // 46 fixed bytes and a 9-byte name, so this one is at 55.
  EXPECT_EQ(host().get<uint64_t>(entry, "CentralDirectoryOffset"), 46u + 9u);
}

TEST_F(ZipArchive, DestroyingAnOpenReaderReleasesItsFile) {
  const fs::path archive = dir() / "held.zip";
  ZipBuilder().add("a", "b").write(archive);
  {
    Ref r = openReader(archive);
    // Shows that heldOpen sees the open file, without which the false after the block would prove
    // nothing.
    EXPECT_TRUE(heldOpen(archive));
  }
  EXPECT_FALSE(heldOpen(archive));
}

TEST_F(ZipArchive, WriterCloseReportsAFailedFinalisation) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Ref w = writer();
  // /dev/full opens normally and refuses writes for lack of space, so Create succeeds and the
  // failure shows up only at close.
  host().call(w, "Create(target as FolderItem,zip64 as Boolean)", item("/dev/full"), false);
  ASSERT_EQ(lastError(w), 0);
  close(w);
  const intptr_t code = lastError(w);
  EXPECT_TRUE(code == 19 || code == 21) << code;
  // The writer ends up closed even though finalising failed, so the next close finds nothing to
  // do.
  EXPECT_FALSE(isOpen(w));
  close(w);
  EXPECT_EQ(lastError(w), 0) << "a closed writer has nothing to report";

  // Create finalises the archive before it; when that fails, it reports so
  // and starts nothing.
  host().call(w, "Create(target as FolderItem,zip64 as Boolean)", item("/dev/full"), false);
  ASSERT_EQ(lastError(w), 0);
  const fs::path next = dir() / "next.zip";
  host().call(w, "Create(target as FolderItem,zip64 as Boolean)", item(next), false);
  const intptr_t again = lastError(w);
  EXPECT_TRUE(again == 19 || again == 21) << again;
  EXPECT_FALSE(isOpen(w));
  // The missing file shows that the second Create gave up before it opened its new target.
  EXPECT_FALSE(fs::exists(next));
}

}  // namespace
}  // namespace ks::ziptest
