#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "text.h"

namespace ks::tools {

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

namespace {

std::string shownPath(const std::filesystem::path& path) { return shown(path.string()); }

// What a file that is neither regular nor a folder is called in messages.
constexpr const char* kNotRegular = " is not a regular file (FIFO, socket or device)";

// `fd`, opened with O_NONBLOCK, as a stdio stream in `mode` when it is a
// regular file; closed, with the reason in `error`, otherwise.
std::FILE* regularStream(int fd, const std::filesystem::path& path, const char* mode,
                         bool empty, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    error = shownPath(path) + (folder ? " is a folder, not a file" : kNotRegular);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* f = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
                         (empty && ::ftruncate(fd, 0) != 0)
                     ? nullptr
                     : ::fdopen(fd, mode);
  if (!f) {
    error = "cannot open " + shownPath(path) + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace

std::FILE* openRegularFile(const std::filesystem::path& path, std::string& error) noexcept {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; the type is then
  // read from what was opened, so nothing can be swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + shownPath(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  return regularStream(fd, path, "rb", false, error);
}

std::FILE* createRegularFile(const std::filesystem::path& path, std::string& error) noexcept {
  // Not O_TRUNC: only a regular file, once it is known to be one, is emptied.
  // O_NONBLOCK: a FIFO without a reader fails with ENXIO instead of waiting.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    error = code == ENXIO ? shownPath(path) + kNotRegular
            : code == EISDIR ? shownPath(path) + " is a folder, not a file"
                             : "cannot create " + shownPath(path) + ": " + std::strerror(code);
    return nullptr;
  }
  return regularStream(fd, path, "wb", true, error);
}

std::string outputRefusal(const std::filesystem::path& path) noexcept {
  try {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return shownPath(path) + (S_ISDIR(st.st_mode) ? " is a folder, not a file" : kNotRegular);
  } catch (...) {
    return {};
  }
}

namespace {

std::string reason(int code) { return std::strerror(code); }

}  // namespace

namespace detail {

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
  // A missing folder may be one that could not be made (a walk that makes
  // folders says nothing when it fails): the nearest folder that is there
  // tells why, a read-only volume's EROFS for one.
  std::filesystem::path folder = path.parent_path();
  for (bool missing = false;; missing = true) {
    if (folder.empty()) folder = ".";
    if (::stat(folder.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return reason(ENOTDIR);
      if (::access(folder.c_str(), W_OK | X_OK) != 0) return reason(errno);
      return missing ? reason(ENOENT) : std::string();
    }
    if (errno != ENOENT || folder == folder.root_path() || folder == ".") return reason(errno);
    folder = folder.parent_path();
  }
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

}  // namespace detail

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path utf8Path(const std::string& text) { return text; }

void useBinaryStdout() noexcept {}

}  // namespace ks::tools
