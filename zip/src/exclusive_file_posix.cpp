#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "exclusive_file.h"

namespace ks::zip::plugin {

ExclusiveFile::~ExclusiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ExclusiveFile::create(const char* path) noexcept {
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  // The engine opens files by path; /proc/self/fd/N reaches our descriptor's
  // file whatever is done to `path` while the descriptor stays open.
  char name[sizeof self_ / sizeof self_[0]];
  const int n = std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof name || ::access(name, W_OK) != 0) return true;
  for (int i = 0; i < n; ++i) self_[i] = static_cast<char16_t>(name[i]);
  selfLength_ = static_cast<size_t>(n);
  return true;
}

}  // namespace ks::zip::plugin
