/*
 * Answers the tests' requests through the Win32 API, converting between seconds since 1970 and the
 * system's own file times on the way. What Windows cannot do is refused with a reason or a failure
 * value, while symbolic links are tried out once and the result kept. Paths go to the system in
 * their native wide form.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include "ks/test/os.h"

namespace ks::test::os {
namespace {

constexpr int64_t kEpochShift = 11644473600;  // 1601 to 1970, in seconds

FILETIME toFileTime(int64_t seconds) {
  // A FILETIME counts steps of 100 nanoseconds from 1601, split into two 32-bit halves. Second 0
  // becomes 116444736000000000; times before 1601 have no valid form here.
  uint64_t ticks = static_cast<uint64_t>(seconds + kEpochShift) * 10000000u;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

int64_t fromFileTime(FILETIME t) {
  uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  // The division drops fractions of a second, so a time written by toFileTime reads back exactly.
  return static_cast<int64_t>(ticks / 10000000u) - kEpochShift;
}

HANDLE openForTimes(const fs::path& p, DWORD access) {
  // Backup semantics are what lets CreateFileW open a folder as well as a file. The caller closes
  // the handle.
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

fs::path makeTempDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / (prefix + std::to_string(pick() % 1000000000u));
    // Creation fails when the name exists, so a folder returned here is new. Only that failure
    // draws another number; others end the loop at once.
    if (CreateDirectoryW(p.c_str(), nullptr)) return p;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateDirectoryW");
}

void setTimeZone(const char* tz) {
  _putenv_s("TZ", tz);
  _tzset();
}

bool setFileTimes(const fs::path& p, int64_t accessTime, int64_t modifyTime) {
  HANDLE h = openForTimes(p, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME a = toFileTime(accessTime), m = toFileTime(modifyTime);
  // The null leaves the creation time as it was.
  bool ok = SetFileTime(h, nullptr, &a, &m) != 0;
  CloseHandle(h);
  return ok;
}

bool fileTimes(const fs::path& p, int64_t& accessTime, int64_t& modifyTime) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return false;
  accessTime = fromFileTime(data.ftLastAccessTime);
  modifyTime = fromFileTime(data.ftLastWriteTime);
  return true;
}

// Wine accepts CreateSymbolicLinkW and then shows no reparse point; Windows
// without the right to make links refuses it. Both are found out by trying.
const char* noLinks() {
  static const char* why = [] () -> const char* {
    fs::path dir = makeTempDir("ks-link-probe-");
    fs::path link = dir / "link";
    const char* reason = nullptr;
    // The target need not exist, since a dangling link is enough to see whether links work.
    if (!CreateSymbolicLinkW(link.c_str(), L"target", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      reason = "this system refuses to make symbolic links (no privilege or developer mode)";
    } else {
      // GetFileAttributesW describes the link itself, not its target, so a real link must show the
      // reparse attribute.
      DWORD attributes = GetFileAttributesW(link.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        reason = "this system makes symbolic links but does not show them as reparse points (Wine)";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return reason;
  }();
  return why;
}

bool makeLink(const fs::path& target, const fs::path& link) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows keeps file and folder links apart, and a link of the wrong kind does not open its
  // target, so a folder has to exist before it is linked.
  if (fs::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

const char* noFifos() { return "Windows has no FIFOs in its file system"; }
bool makeFifo(const fs::path&) { return false; }

long openFileCount() {
  // Counts handles of every kind, not just files, so a test can compare two counts but not read
  // one as a number of files.
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<long>(n) : -1;
}

const char* noFileSizeLimit() {
  return "Windows has no per-process file size limit to make a disk look full";
}
int runLimited(uint64_t, const std::function<int()>&) { return -1; }

const char* mountSmallDisk(const fs::path&, uint64_t) {
  return "a small file system to fill is mounted on Linux only";
}
void unmountSmallDisk(const fs::path&) {}

std::string cp437ToUtf8(const std::string& bytes) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered first.
  if (bytes.empty()) return {};
  const int n = static_cast<int>(bytes.size());
  std::wstring wide(bytes.size(), L'\0');
  // Each byte becomes one UTF-16 unit, so a buffer of n units is enough.
  int w = MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, bytes.data(), n, wide.data(), n);
  if (w <= 0) return {};
  // This first call only measures: byte 0x82 is U+00E9, which needs two bytes. The second call
  // must then write exactly that many.
  int u = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(u), '\0');
  if (u <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, out.data(), u, nullptr, nullptr) != u)
    return {};
  return out;
}

// Here the status is already the exit code, with nothing to unpack.
int exitCode(int status) { return status; }

}  // namespace ks::test::os
