// Small pieces shared by the fuzz targets: scratch folders, whole-file writes,
// and a check that aborts so that both libFuzzer and the replay driver report
// the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ks/test/files.h"

namespace ks::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define KS_FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::ks::fuzz::fail(#cond, __FILE__, __LINE__))

// The scratch folders are the tests' temporary folders; files are read and
// written as the tests do.
using ks::test::readFile;
using ScratchDir = ks::test::TempDir;

inline void writeFile(const std::filesystem::path& p, const void* data, size_t size) {
  if (!ks::test::writeFile(p, data, size)) fail("writing the input file", __FILE__, __LINE__);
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
