// Fuzz target: the ZIP plugin inside the stand-in host. The input is an archive
// file; a ZipArchiveReader opens it, describes and reads each small entry,
// extracts everything into a folder, then appends a directory entry through
// GetArchiveWriter. Properties: no memory error; nothing is created beside the
// destination and nothing but plain files and folders inside it; a string
// read has the entry's stated size; an archive that took the appended entry
// opens again with it last; every host object and string the plugin took is
// given back.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "fuzz_support.h"
#include "ks/standin/host.h"

namespace {

using ks::standin::Host;
using ks::standin::Ref;
using ks::standin::Str;

struct Setup {
  Setup() : dir("ks-fuzz-zip-") {
    host = std::make_unique<Host>();
    if (!host->load(std::filesystem::path(KS_PLUGIN_DIR) / (KS_PLUGIN_PREFIX "KSZipArchives" KS_PLUGIN_SUFFIX))) {
      for (const auto& e : host->errors()) std::fprintf(stderr, "load: %s\n", e.c_str());
      std::abort();
    }
    std::filesystem::create_directories(dir.path() / "sandbox");
  }
  ks::fuzz::ScratchDir dir;
  std::unique_ptr<Host> host;
};

// Only these names may exist beside the destination after a run.
bool onlyExpected(const std::filesystem::path& folder, const char* a, const char* b) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    auto n = e.path().filename();
    if (n != a && n != b) return false;
  }
  return !ec;
}

constexpr uint32_t kMaxEntries = 256;
constexpr uint64_t kMaxString = 1u << 20;

void describeAndRead(Host& host, const Ref& reader, intptr_t count) {
  for (uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
    Str name = host.call<Str>(reader, "EntryName(index as UInt32) as String", i);
    KS_FUZZ_CHECK(name);
    Ref entry = host.call<Ref>(reader, "EntryAt(index as UInt32) as ZipEntry", i);
    if (!entry) continue;
    const uint64_t size = host.get<uint64_t>(entry, "UncompressedSize");
    const bool isDirectory = host.get<bool>(entry, "IsDirectory");
    if (isDirectory || size > kMaxString) continue;
    Str content =
        host.call<Str>(reader, "ExtractFileToStringFromEntryIndex(index as UInt32) as String", i);
    if (content) KS_FUZZ_CHECK(content.bytes().size() == size);
  }
}

void appendAndReopen(Host& host, const Ref& reader, const std::filesystem::path& archive,
                     intptr_t count) {
  Ref writer = host.call<Ref>(reader, "GetArchiveWriter() as ZipArchiveWriter");
  if (!writer) {
    KS_FUZZ_CHECK(host.get<intptr_t>(reader, "LastError") != 0);
    return;
  }
  KS_FUZZ_CHECK(!host.get<bool>(reader, "IsOpen"));
  Str name = host.string("added/");
  host.call(writer, "AddEmptyDirectory(directoryPath as String,comment as String)", name,
            KSString{});
  const intptr_t added = host.get<intptr_t>(writer, "LastError");
  host.call(writer, "Close()");
  if (added != 0 || host.get<intptr_t>(writer, "LastError") != 0) return;
  Ref again = host.create("KestrunZipArchives.ZipArchiveReader");
  host.call(again, "Open(source as FolderItem)", host.folderItem(archive));
  KS_FUZZ_CHECK(host.get<intptr_t>(again, "LastError") == 0);
  KS_FUZZ_CHECK(host.get<intptr_t>(again, "EntryCount") == count + 1);
  Str last = host.call<Str>(again, "EntryName(index as UInt32) as String",
                            static_cast<uint32_t>(count));
  KS_FUZZ_CHECK(last.bytes() == "added/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup s;
  Host& host = *s.host;
  const auto archive = s.dir.path() / "in.zip";
  const auto sandbox = s.dir.path() / "sandbox";
  const auto dest = sandbox / "dest";
  ks::fuzz::writeFile(archive, data, size);
  std::filesystem::create_directories(dest);

  const int64_t objectsBefore = host.liveObjects();
  const int64_t stringsBefore = host.liveStrings();
  {
    Ref reader = host.create("KestrunZipArchives.ZipArchiveReader");
    KS_FUZZ_CHECK(reader);
    {
      Ref source = host.folderItem(archive);
      host.call(reader, "Open(source as FolderItem)", source);
    }
    const intptr_t openError = host.get<intptr_t>(reader, "LastError");
    if (host.get<bool>(reader, "IsOpen")) {
      KS_FUZZ_CHECK(openError == 0);
      const intptr_t count = host.get<intptr_t>(reader, "EntryCount");
      KS_FUZZ_CHECK(count >= 0);
      describeAndRead(host, reader, count);
      Ref target = host.folderItem(dest);
      host.call(reader, "ExtractAll(destination as FolderItem)", target);
      appendAndReopen(host, reader, archive, count);
      host.call(reader, "Close()");
      KS_FUZZ_CHECK(host.get<intptr_t>(reader, "LastError") == 0);
    } else {
      KS_FUZZ_CHECK(openError != 0);
    }
  }
  host.runPending();
  KS_FUZZ_CHECK(host.liveObjects() == objectsBefore);
  KS_FUZZ_CHECK(host.liveStrings() == stringsBefore);
  KS_FUZZ_CHECK(host.liveConversions() == 0);

  KS_FUZZ_CHECK(onlyExpected(s.dir.path(), "in.zip", "sandbox"));
  KS_FUZZ_CHECK(onlyExpected(sandbox, "dest", "dest"));
  KS_FUZZ_CHECK(ks::fuzz::onlyFilesAndFolders(dest, 100000));
  std::error_code ec;
  std::filesystem::remove_all(dest, ec);
  return 0;
}
