// The parts of ks/test/os.h where Linux differs from other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "ks/test/os.h"

namespace ks::test::os {

bool exchangeNames(const fs::path& a, const fs::path& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool heldOpen(const fs::path& p) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    if (fs::read_symlink(fd.path(), link) == p) return true;
  }
  return false;
}

long openFileCount() {
  long n = -1;
  if (DIR* d = opendir("/proc/self/fd")) {
    n = 0;
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

const char* mountSmallDisk(const fs::path& at, uint64_t bytes) {
  if (geteuid() != 0) return "mounting a small tmpfs needs root";
  // A mount namespace of the process's own: the mount is gone with it, even
  // after a crash, and nothing outside sees it.
  if (unshare(CLONE_NEWNS) != 0) return "no mount namespace of the test's own (unshare failed)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "the test's mounts cannot be made private";
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("ks-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return "mounting a tmpfs failed (no permission here)";
  return nullptr;
}

void unmountSmallDisk(const fs::path& at) { umount2(at.c_str(), MNT_DETACH); }

}  // namespace ks::test::os
