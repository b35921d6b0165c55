// Fuzz target: the ZIP plugin inside the stand-in host. The input is an archive
// file; a ZipArchiveReader opens it and extracts everything into a folder.
// Properties: no memory error; nothing is created beside the destination and
// nothing but plain files and folders inside it; every host object and string
// the plugin took is given back.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "fuzz_support.h"
#include "ks/standin/host.h"

namespace {

using ks::standin::Host;
using ks::standin::Ref;

struct Setup {
  Setup() : dir("zip") {
    host = std::make_unique<Host>();
    if (!host->load(std::filesystem::path(KS_PLUGIN_DIR) / "libKSZipArchives.so")) {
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
      Ref target = host.folderItem(dest);
      host.call(reader, "ExtractAll(destination as FolderItem)", target);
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
