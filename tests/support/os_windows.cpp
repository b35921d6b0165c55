/*
 * Gives the tests one set of operating system calls, here answered with Win32: scratch folders,
 * tree listing and removal, file times, links, reserved memory and code page conversion. Where
 * Windows lacks a facility, a function returns the reason as text and its partner just reports
 * failure, so a test can ask for the reason first and skip. For links the reason is found by
 * trial, and null means they work. The tree functions turn their root into the long path form
 * once, then recurse on wide strings through one shared folder walk.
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

// A FILETIME counts steps of 100 ns from 1601, so the shift is added before scaling: second 0 of
// 1970 becomes 116444736000000000 ticks. Seconds below -11644473600 have no FILETIME.
FILETIME toFileTime(int64_t seconds) {
  uint64_t ticks = static_cast<uint64_t>(seconds + kEpochShift) * 10000000u;
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The division drops the part of a second, so a time set through toFileTime comes back exactly.
int64_t fromFileTime(FILETIME t) {
  uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - kEpochShift;
}

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it setFileTimes would
// work on files alone. The caller closes the handle.
HANDLE openForTimes(const fs::path& p, DWORD access) {
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

fs::path makeTempDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  // CreateDirectoryW both tests and claims the name, so two processes can't end up with the same
  // folder. Only a name already taken is worth another try; any other error ends the loop and is
  // thrown.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / (prefix + std::to_string(pick() % 1000000000u));
    if (CreateDirectoryW(p.c_str(), nullptr)) return p;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateDirectoryW");
}

bool windowsPathRules() { return true; }
// C:\a\b becomes \\?\C:\a\b and \\srv\share becomes \\?\UNC\srv\share. The path is made absolute
// with backslashes first, because Windows takes what follows the prefix literally.
fs::path longForm(const fs::path& p) {
  std::wstring w = fs::absolute(p).make_preferred().native();
  // This test must come first: a path that has the prefix also starts with two backslashes and
  // would be taken for a share.
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}
namespace {

// The first conversion only measures, the second fills the string. A failed measurement gives an
// empty string.
std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Calls `each(name, attributes)` for the names in the folder `dir` (long form).
template <typename Each>
void eachName(const std::wstring& dir, Each each) {
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return;
  // FindFirstFileW has already delivered the first name, so the body runs before the next one is
  // fetched.
  do {
    std::wstring_view n = found.cFileName;
    // Passing on "." or ".." would make the recursive callers below loop.
    if (n != L"." && n != L"..") each(std::wstring(n), found.dwFileAttributes);
  } while (FindNextFileW(f, &found));
  FindClose(f);
}

// A folder is put out before its contents and with a slash at the end: "a/", then "a/b.txt". The
// order of the names within a folder is the one the system delivers.
void listBelow(const std::wstring& dir, const std::string& prefix, std::vector<std::string>& out) {
  eachName(dir, [&](const std::wstring& name, DWORD attributes) {
    std::string rel = prefix + utf8(name);
    // A link to a folder carries both attributes; it is listed by its bare name and not entered,
    // so a link to a parent can't cause endless recursion.
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    out.push_back(folder ? rel + "/" : rel);
    if (folder) listBelow(dir + L"\\" + name, rel + "/", out);
  });
}

bool removeBelow(const std::wstring& dir) {
  bool ok = true;
  eachName(dir, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring p = dir + L"\\" + name;
    // DeleteFileW refuses a file with the read-only attribute, so it is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    // In each branch the removal stands before "&& ok", so one failure doesn't keep the remaining
    // names from being tried.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      ok = removeBelow(p) && ok;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = RemoveDirectoryW(p.c_str()) && ok;  // a link to a folder, not what it points to
    else
      ok = DeleteFileW(p.c_str()) && ok;
  });
  // The folder goes last, since RemoveDirectoryW only takes an empty one.
  return RemoveDirectoryW(dir.c_str()) && ok;
}

}  // namespace

std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  listBelow(longForm(root).native(), "", out);
  return out;
}

bool removeTree(const fs::path& root) {
  const std::wstring top = longForm(root).native();
  // A root that isn't there counts as removed, so cleaning up twice succeeds.
  if (GetFileAttributesW(top.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  return removeBelow(top);
}

size_t longestPath() { return 32767; }

void setTimeZone(const char* tz) {
  // The C runtime reads TZ in _tzset, so changing the variable alone would leave its time
  // functions on the old zone.
  _putenv_s("TZ", tz);
  _tzset();
}

bool setFileTimes(const fs::path& p, int64_t accessTime, int64_t modifyTime) {
  HANDLE h = openForTimes(p, FILE_WRITE_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME a = toFileTime(accessTime), m = toFileTime(modifyTime);
  // The null pointer leaves the creation time as it is.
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
  // The probe runs on the first call and its answer is kept for the process.
  static const char* why = [] () -> const char* {
    fs::path dir = makeTempDir("ks-link-probe-");
    fs::path link = dir / "link";
    const char* reason = nullptr;
    // The target need not exist for a link to be made.
    if (!CreateSymbolicLinkW(link.c_str(), L"target", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      reason = "this system refuses to make symbolic links (no privilege or developer mode)";
    } else {
      DWORD attributes = GetFileAttributesW(link.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        reason = "this system makes symbolic links but does not show them as reparse points (Wine)";
    }
    // With an error code remove_all doesn't throw, so trouble in cleaning up can't replace the
    // answer.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return reason;
  }();
  return why;
}

bool makeLink(const fs::path& target, const fs::path& link) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows fixes at creation whether a link stands for a file or a folder.
  if (fs::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

const char* noNameExchange() { return "Windows has no atomic exchange of two names"; }
bool exchangeNames(const fs::path&, const fs::path&) { return false; }

const char* noFifos() { return "Windows has no FIFOs in its file system"; }
bool makeFifo(const fs::path&) { return false; }

const char* noUnreadableFiles() {
  return "permissions none only sets the read-only attribute on Windows; the file stays readable";
}

const char* noPeerTools() {
  return "the peer programs (unzip, zip, 7z, python3) are Linux programs; the Linux builds run them";
}

bool heldOpen(const fs::path& p) {
  // The engine shares reading only: asking for writes fails while it holds the file.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  // Other failures, such as a path that doesn't exist, don't count as held.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// This counts the handles of the process of whatever kind, so only a difference between two calls
// says something about files.
long openFileCount() {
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
const char* mountImage(const fs::path&, const fs::path&, const std::string&, uint64_t) {
  return "file system images are mounted on Linux only";
}

// Reserved only: a commitment of the whole span would count against the
// system's commit limit.
void* reserveSparse(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }
// The range must lie within a span from reserveSparse. Committed pages read as zero until written.
bool useSparse(void* at, size_t bytes) {
  return VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}
// MEM_RELEASE demands size 0 and the exact address that reserveSparse returned; the whole span
// goes at once.
void releaseSparse(void* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }

std::string cp437ToUtf8(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n = static_cast<int>(bytes.size());
  // In code page 437 each byte is one character and one UTF-16 unit, so the byte count is room
  // enough. Byte 0x82 becomes U+00E9 and then the two UTF-8 bytes C3 A9.
  std::wstring wide(bytes.size(), L'\0');
  int w = MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, bytes.data(), n, wide.data(), n);
  if (w <= 0) return {};
  int u = WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(u), '\0');
  if (u <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide.data(), w, out.data(), u, nullptr, nullptr) != u)
    return {};
  return out;
}

int exitCode(int status) { return status; }

}  // namespace ks::test::os
