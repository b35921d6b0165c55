#include <dirent.h>
#include <iconv.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "ks/test/os.h"

namespace ks::test::os {

fs::path makeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return fs::path(buf.data());
}

bool windowsPathRules() { return false; }
fs::path longForm(const fs::path& p) { return p; }

std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).generic_string();
    if (e.is_directory() && !e.is_symlink()) rel += "/";
    out.push_back(rel);
  }
  return out;
}

bool removeTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  return !ec;
}
size_t longestPath() { return PATH_MAX; }

void setTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

bool setFileTimes(const fs::path& p, int64_t accessTime, int64_t modifyTime) {
  struct timespec ts[2] = {{static_cast<time_t>(accessTime), 0}, {static_cast<time_t>(modifyTime), 0}};
  return utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0;
}

bool fileTimes(const fs::path& p, int64_t& accessTime, int64_t& modifyTime) {
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) return false;
  accessTime = st.st_atime;
  modifyTime = st.st_mtime;
  return true;
}

const char* noLinks() { return nullptr; }
bool makeLink(const fs::path& target, const fs::path& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

const char* noFifos() { return nullptr; }
bool makeFifo(const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; }

const char* noNameExchange() {
  static const char* why = [] () -> const char* {
    // Probed on two fresh folders: the call is missing on old kernels and
    // some file systems refuse it.
    std::error_code ec;
    const fs::path dir = makeTempDir("ks-exchange-probe-");
    fs::create_directory(dir / "a", ec);
    fs::create_directory(dir / "b", ec);
    const bool works = exchangeNames(dir / "a", dir / "b");
    fs::remove_all(dir, ec);
    return works ? nullptr : "no atomic exchange of names here (renameat2 RENAME_EXCHANGE)";
  }();
  return why;
}

bool exchangeNames(const fs::path& a, const fs::path& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

const char* noUnreadableFiles() {
  return geteuid() == 0 ? "root reads every file whatever its permissions" : nullptr;
}

const char* noPeerTools() { return nullptr; }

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

const char* noFileSizeLimit() { return nullptr; }

int runLimited(uint64_t limit, const std::function<int()>& step) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Writes past the limit fail instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(125);
    _exit(step());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#ifdef __linux__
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
#endif

const char* mountSmallDisk(const fs::path& at, uint64_t bytes) {
#ifdef __linux__
  if (geteuid() != 0) return "mounting a small tmpfs needs root";
  if (const char* why = ownMounts()) return why;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("ks-small-disk", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return "mounting a tmpfs failed (no permission here)";
  return nullptr;
#else
  (void)at;
  (void)bytes;
  return "a small file system to fill is mounted on Linux only";
#endif
}

void unmountSmallDisk(const fs::path& at) {
#ifdef __linux__
  umount2(at.c_str(), MNT_DETACH);
#else
  (void)at;
#endif
}

const char* mountImage(const fs::path& at, const fs::path& image, const std::string& type,
                       uint64_t bytes) {
#ifdef __linux__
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
#else
  (void)at;
  (void)image;
  (void)type;
  (void)bytes;
  return "file system images are mounted on Linux only";
#endif
}

std::string cp437ToUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = bytes, out(bytes.size() * 3, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - ol);
  return out;
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace ks::test::os
