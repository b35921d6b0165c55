// Shared pieces of the ZIP plugin's tests: a fixture that runs the plugin in
// a fresh stand-in host and a fresh temporary folder and checks for leaks, and
// a small archive builder for entries no well-behaved writer makes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ks/standin/host.h"
#include "ks/standin/testing.h"
#include "ks/test/files.h"

namespace ks::ziptest {

namespace fs = std::filesystem;
using standin::Host;
using standin::HostOptions;
using standin::Ref;
using standin::Str;

using ks::test::readFile;

// Makes the folders on the way first.
inline void writeFile(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  ks::test::writeFile(p, bytes);
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) { return std::system(command.c_str()); }

// Wraps the path in single quotes so the shell takes spaces, dollar signs and the like literally.
// A single quote inside the path ends the quoted part, adds an escaped quote and starts a new
// quoted part, so a'b becomes 'a'\''b'.
inline std::string quote(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

// Output of a shell command.
inline std::string capture(const std::string& command) {
  std::string out;
  // Only the command's standard output is read. If popen fails the result is an empty string, the
  // same as for a command that prints nothing.
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The exit status is dropped here, so a caller that cares whether the command succeeded needs
    // run instead.
    pclose(f);
  }
  return out;
}

// A fresh host and temporary folder per test; after the test every object,
// string and string conversion the scenario took must have been given back.
class ZipTest : public standin::HostTest {
 protected:
  // Called from SetUp rather than a constructor, so an override in a derived fixture takes effect.
  virtual HostOptions hostOptions() const { return {}; }

  void SetUp() override {
    // Unicode in every path the plugin sees.
    dir_ = temp_.path() / standin::utf8Path("é日本😀");
    fs::create_directories(dir_);
    start(hostOptions(), {"KSZipArchives"});
  }

  void TearDown() override {
    // The host may still be null if SetUp stopped early. Pending work has to run while the host
    // exists, hence before the base class tears down.
    if (HostTest::host) HostTest::host->runPending();
    HostTest::TearDown();
  }

  Host& host() { return *HostTest::host; }
  const fs::path& dir() const { return dir_; }
  Ref item(const fs::path& p) { return host().folderItem(p); }
  Str str(std::string_view s) { return host().string(s); }

  Ref reader() { return host().create("ZipArchiveReader"); }
  Ref writer() { return host().create("ZipArchiveWriter"); }
  intptr_t lastError(const Ref& o) { return host().get<intptr_t>(o, "LastError"); }
  bool isOpen(const Ref& o) { return host().get<bool>(o, "IsOpen"); }
  intptr_t entryCount(const Ref& o) { return host().get<intptr_t>(o, "EntryCount"); }

  Ref openReader(const fs::path& archive) {
    Ref r = reader();
    host().call(r, "Open(source as FolderItem)", item(archive));
    // A failed open is recorded but does not end the test, and the reader is returned either way.
    EXPECT_EQ(lastError(r), 0) << archive;
    return r;
  }

  Ref createWriter(const fs::path& archive, bool zip64 = false) {
    Ref w = writer();
    host().call(w, "Create(target as FolderItem,zip64 as Boolean)", item(archive), zip64);
    EXPECT_EQ(lastError(w), 0) << archive;
    return w;
  }

  std::string entryName(const Ref& a, uint32_t index) {
    Str s = host().call<Str>(a, "EntryName(index as UInt32) as String", index);
    // A nil string gets a visible marker, so a test can tell it from an entry whose name is empty.
    return s ? s.bytes() : std::string("<nil>");
  }

  std::vector<std::string> names(const Ref& a) {
    std::vector<std::string> out;
    // The count is read once, and names come back in index order with duplicates kept. A count of
    // zero gives an empty list.
    const intptr_t n = entryCount(a);
    for (intptr_t i = 0; i < n; ++i) out.push_back(entryName(a, static_cast<uint32_t>(i)));
    return out;
  }

  void addFile(const Ref& w, const fs::path& source, intptr_t level = 6) {
    host().call(w,
                "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as "
                "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)",
                item(source), nullptr, level, nullptr);
  }

  void addItem(const Ref& w, const fs::path& source, intptr_t level = 6) {
    host().call(w,
                "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  "
                "progress as ZipArchive.ProgressDelegate = nil)",
                item(source), level, nullptr);
  }

  void close(const Ref& a) { host().call(a, "Close()"); }

  void extractAll(const Ref& r, const fs::path& destination) {
    host().call(r, "ExtractAll(destination as FolderItem)", item(destination));
  }

 private:
  ks::test::TempDir temp_;
  fs::path dir_;
};

// A stored-only archive with entries shaped as a test needs them.
class ZipBuilder {
 public:
  struct Entry {
    std::string name;
    std::string data;
    uint16_t flags = 0;
    // Written to the central directory only, since the local header has no such field.
    uint32_t externalAttributes = 0;
    std::string comment;
    // Only a label in the headers: the data is written as given, whatever the method says.
    uint16_t method = 0;
    uint32_t crcXor = 0;  // non-zero: a stored CRC-32 that does not match
  };

  ZipBuilder& add(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  ZipBuilder& add(std::string name, std::string data = {}) {
    return add(Entry{std::move(name), std::move(data)});
  }

  // Builds local headers with their data in one string and the central directory in another, then
  // joins them and adds the end record. One entry "a" holding "hi" takes 30+1+2 = 33 bytes, its
  // central record 46+1 = 47 and the end record 22, 102 in all, with the directory at offset 33.
  std::string bytes() const {
    std::string out, central;
    for (const Entry& e : entries_) {
      // Must be taken before the local header is appended, because the central record points at
      // that header's first byte.
      const uint32_t offset = static_cast<uint32_t>(out.size());
      // XOR with zero leaves the true checksum, and any other value is certain to change it. Both
      // headers get the same result, so they agree with each other even when the data does not
      // match.
      const uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))) ^
          e.crcXor;
      const uint32_t size = static_cast<uint32_t>(e.data.size());
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, e.method);
      put16(out, 0x0000);  // time 00:00:00
      // The year counts from 1980 in the top seven bits, then four bits of month and five of day:
      // 40 * 512 + 1 * 32 + 1 = 0x5021.
      put16(out, 0x5021);  // date 2020-01-01
      put32(out, crc);
      put32(out, size);
      put32(out, size);
      // Length fields hold 16 bits, so names and comments must stay below 65536 bytes.
      put16(out, static_cast<uint16_t>(e.name.size()));
      put16(out, 0);
      out += e.name;
      out += e.data;
      put32(central, 0x02014b50);
      // The high byte, 3, marks the entry as made on Unix, which lets readers take the upper 16
      // bits of the external attributes as a Unix file mode.
      put16(central, 0x031e);
      put16(central, 20);
      put16(central, e.flags);
      put16(central, e.method);
      put16(central, 0x0000);
      put16(central, 0x5021);
      put32(central, crc);
      put32(central, size);
      put32(central, size);
      put16(central, static_cast<uint16_t>(e.name.size()));
      put16(central, 0);
      put16(central, static_cast<uint16_t>(e.comment.size()));
      put16(central, 0);
      put16(central, 0);
      put32(central, e.externalAttributes);
      put32(central, offset);
      central += e.name;
      central += e.comment;
    }
    // Taken before the directory is appended, while the size of the output is still the
    // directory's start.
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The entry count appears twice, for this disk and for the whole archive; they are equal in a
    // single-part archive.
    put16(out, static_cast<uint16_t>(entries_.size()));
    put16(out, static_cast<uint16_t>(entries_.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, cdOffset);
    put16(out, 0);
    return out;
  }

  void write(const fs::path& p) const { writeFile(p, bytes()); }

 private:
  // ZIP numbers are little-endian. Shifting out the bytes gives the same order on any machine:
  // 0x5021 is written as 21 50.
  static void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  // Low half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" that starts a local header.
  static void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
  }
  std::vector<Entry> entries_;
};

}  // namespace ks::ziptest
