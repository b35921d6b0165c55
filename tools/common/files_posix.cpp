#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"

namespace ks::tools {

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

std::FILE* openRegularFile(const std::filesystem::path& path, std::string& error) noexcept {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; the type is then
  // read from what was opened, so nothing can be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    error = path.string() + (folder ? " is a folder, not a file"
                                    : " is not a regular file (FIFO, socket or device)");
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* f = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr
                                                                             : ::fdopen(fd, "rb");
  if (!f) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

namespace {

std::string reason(int code) { return std::strerror(code); }

std::string whyUnreadable(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  struct stat st {};
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return folder ? reason(EISDIR) : std::string();
}

std::string whyUncreatable(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    if (::access(path.c_str(), W_OK) != 0) return reason(errno);
    return {};
  }
  if (errno != ENOENT) return reason(errno);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &st) != 0) return reason(errno);
  if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return reason(errno);
  return {};
}

std::string whyUnwritable(const std::filesystem::path& path) {
  struct stat st {};
  rlimit limit{};
  if (::stat(path.c_str(), &st) == 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY && uint64_t(st.st_size) >= uint64_t(limit.rlim_cur))
    return reason(EFBIG);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0) return reason(ENOSPC);
  return {};
}

}  // namespace

std::string failureReason(const std::filesystem::path& path, FileAccess access) noexcept {
  try {
    switch (access) {
      case FileAccess::Read: return whyUnreadable(path);
      case FileAccess::Create: return whyUncreatable(path);
      case FileAccess::Write: return whyUnwritable(path);
    }
  } catch (...) {
  }
  return {};
}

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path utf8Path(const std::string& text) { return text; }

void useBinaryStdout() noexcept {}

}  // namespace ks::tools
