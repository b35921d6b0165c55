// The parts of ks/test/os.h where Linux differs from other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

// A mount namespace of the process's own, made once: its mounts are gone
// with it, even after a crash, and nothing outside sees them. nullptr, or
// why not.
static const char* ownMounts() {
  static const char* const why = []() -> const char* {
    if (unshare(CLONE_NEWNS) != 0) return "no mount namespace of the test's own (unshare failed)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "the test's mounts cannot be made private";
    return nullptr;
  }();
  return why;
}

const char* mountSmallDisk(const fs::path& at, uint64_t bytes) {
  if (geteuid() != 0) return "mounting a small tmpfs needs root";
  if (const char* why = ownMounts()) return why;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("ks-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return "mounting a tmpfs failed (no permission here)";
  return nullptr;
}

void unmountSmallDisk(const fs::path& at) { umount2(at.c_str(), MNT_DETACH); }

const char* mountImage(const fs::path& at, const fs::path& image, const std::string& type,
                       uint64_t bytes) {
  if (geteuid() != 0) return "mounting a file system image needs root";
  const std::string sbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
  if (std::system((sbin + "command -v mkfs." + type + " >/dev/null 2>&1").c_str()) != 0)
    return "no mkfs for the file system here";
  {
    std::error_code ec;
    std::ofstream(image, std::ios::binary | std::ios::trunc);
    fs::resize_file(image, bytes, ec);  // sparse
    if (ec) return "the image file cannot be made";
  }
  const std::string q = "'" + image.string() + "'";
  // Forced over the new image; ext4 without blocks kept for root, which the
  // tests run as, so that the room it counts is all there is.
  if (std::system((sbin + "mkfs." + type + (type == "ext4" ? " -q -F -m 0 " : " -q -f ") + q +
                   " >/dev/null 2>&1").c_str()) != 0)
    return "mkfs failed on the image";
  if (const char* why = ownMounts()) return why;
  if (std::system((sbin + "mount -o loop " + q + " '" + at.string() + "' >/dev/null 2>&1").c_str()) != 0)
    return "mounting the image failed (no loop device here, or the kernel lacks the file system)";
  return nullptr;
}

}  // namespace ks::test::os
