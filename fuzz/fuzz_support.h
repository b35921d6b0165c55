// Small pieces shared by the fuzz targets: a scratch folder that lives for the
// whole process, whole-file writes, and a check that aborts so that both
// libFuzzer and the replay driver report the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace ks::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define KS_FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::ks::fuzz::fail(#cond, __FILE__, __LINE__))

// A fresh folder under the system temp dir, removed when the process ends.
class ScratchDir {
 public:
  // Made by create_directory, which fails on a name already there, so two
  // processes never share one.
  explicit ScratchDir(const char* tag) {
    std::random_device seed;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(seed()));
      std::filesystem::path p = temp / (std::string("ks-fuzz-") + tag + "-" + suffix);
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p;
        return;
      }
      if (ec) break;
    }
    fail("making the scratch folder", __FILE__, __LINE__);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const void* data, size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) fail("writing the input file", __FILE__, __LINE__);
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists everything below `root` without following links; true when each item
// is a plain file or folder. Stops (false) after `limit` items.
inline bool onlyFilesAndFolders(const std::filesystem::path& root, size_t limit) {
  std::error_code ec;
  size_t seen = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto st = it->symlink_status(ec);
    if (ec) return false;
    if (st.type() != std::filesystem::file_type::regular &&
        st.type() != std::filesystem::file_type::directory)
      return false;
    if (++seen > limit) return false;
  }
  return !ec;
}

}  // namespace ks::fuzz
