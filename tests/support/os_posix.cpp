/*
 * Carries out the tests' file, link, time, process and memory requests through plain POSIX calls.
 * Questions about what the system can do answer null for yes or a reason to skip, and the one
 * about swapping names is settled by trying exchangeNames, which the Linux or macOS file supplies.
 * Failures come back in the return value where there is one, but makeTempDir and listTree can
 * throw.
 */
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include "ks/test/os.h"

namespace ks::test::os {

fs::path makeTempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable copy that
  // ends in a null.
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
    // is_directory follows links, so the second test keeps a link to a folder from being listed
    // with a slash.
    if (e.is_directory() && !e.is_symlink()) rel += "/";
    out.push_back(rel);
  }
  return out;
}

bool removeTree(const fs::path& root) {
  std::error_code ec;
  // A root that does not exist is no error, so removing it twice still gives true.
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
  // Being static, the probe runs on the first call only, and its answer is for the file system of
  // the temporary folder.
  static const char* why = [] () -> const char* {
    // Probed on two fresh folders: the call is missing on old kernels and
    // some file systems refuse it.
    std::error_code ec;
    const fs::path dir = makeTempDir("ks-exchange-probe-");
    fs::create_directory(dir / "a", ec);
    fs::create_directory(dir / "b", ec);
    const bool works = exchangeNames(dir / "a", dir / "b");
    fs::remove_all(dir, ec);
    return works ? nullptr : "no atomic exchange of names here (the call is missing or the file system refuses it)";
  }();
  return why;
}

const char* noUnreadableFiles() {
  return geteuid() == 0 ? "root reads every file whatever its permissions" : nullptr;
}

const char* noPeerTools() { return nullptr; }

const char* noFileSizeLimit() { return nullptr; }

int runLimited(uint64_t limit, const std::function<int()>& step) {
  const pid_t child = fork();
  if (child < 0) return -1;
  // The child works on a copy of the memory, so what the step changes there never reaches the
  // parent. Only the low eight bits of its result do: 3 arrives as 3, 256 as 0.
  if (child == 0) {
    // Writes past the limit fail instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // would otherwise be written twice.
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(125);
    _exit(step());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void* reserveSparse(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
bool useSparse(void*, size_t) { return true; }
void releaseSparse(void* base, size_t bytes) { munmap(base, bytes); }

std::string cp437ToUtf8(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // A code page 437 character takes at most three bytes in UTF-8. iconv lowers ol to the room
  // left: for bytes 0x82 and "a", six are reserved, three used, and the resize cuts the other
  // three.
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
