// The parts of ks/test/os.h where macOS differs from other POSIX systems:
// no /proc, renameatx_np for the exchange, no mount a test may make.
#include <fcntl.h>
#include <stdio.h>
#include <sys/param.h>
#include <unistd.h>

#include <system_error>

#include "ks/test/os.h"

namespace ks::test::os {

bool exchangeNames(const fs::path& a, const fs::path& b) {
  return renameatx_np(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_SWAP) == 0;
}

bool heldOpen(const fs::path& p) {
  // F_GETPATH gives the path with links resolved (/var is /private/var).
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(p, ec);
  char path[MAXPATHLEN];
  for (int fd = 0, n = getdtablesize(); fd < n; ++fd)
    if (fcntl(fd, F_GETPATH, path) == 0 && fs::path(path) == want) return true;
  return false;
}

long openFileCount() {
  long n = 0;
  for (int fd = 0, end = getdtablesize(); fd < end; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

const char* mountSmallDisk(const fs::path&, uint64_t) {
  return "a small file system to fill is mounted on Linux only";
}

void unmountSmallDisk(const fs::path&) {}
const char* mountImage(const fs::path&, const fs::path&, const std::string&, uint64_t) {
  return "file system images are mounted on Linux only";
}

}  // namespace ks::test::os
