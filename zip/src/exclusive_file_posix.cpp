/*
 * Creates a new file and then writes, dates and closes it through the descriptor, so the given
 * path is used only once, in create. A descriptor of -1 means nothing is open. create must succeed
 * before write or setTimes. The view from selfPath points into the object, so it must not outlive
 * it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "exclusive_file.h"

namespace ks::zip::plugin {

bool ExclusiveFile::create(const char* path) noexcept {
  close();
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

std::u16string_view ExclusiveFile::selfPath() noexcept {
  if (fd_ < 0) return {};
  // /proc/self/fd/N reaches our descriptor's file whatever is done to the
  // path while the descriptor stays open.
  char name[sizeof self_ / sizeof self_[0]];
  const int n = std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd_);
  // Without a mounted /proc the access test fails and the caller gets an empty view.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof name || ::access(name, W_OK) != 0) return {};
  for (int i = 0; i < n; ++i) self_[i] = static_cast<char16_t>(name[i]);
  selfLength_ = static_cast<size_t>(n);
  return {self_, selfLength_};
}

bool ExclusiveFile::write(const void* data, size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    // A write may take only part: 10 bytes with 4 accepted leaves 6 for the next pass.
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ExclusiveFile::setTimes(int64_t time) noexcept {
  const struct timespec times[2] = {{static_cast<time_t>(time), 0}, {static_cast<time_t>(time), 0}};
  return ::futimens(fd_, times) == 0;
}

bool ExclusiveFile::close() noexcept {
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  selfLength_ = 0;
  return ok;
}

}  // namespace ks::zip::plugin
