// NTFS paths: drive letters, "\" (and "/") as separators, UTF-16 underneath.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "file_system.h"

namespace ks::standin::fsys {
namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// The path in the \\?\ form, so that long paths and names Win32 would
// rewrite reach the file system as they are. Empty, which names nothing, for
// a path longer than any the system takes: Wine cuts such a path short and
// would answer for a folder above it.
std::wstring longForm(const std::string& path) {
  constexpr size_t kLongest = 32767;
  std::wstring w = wide(path);
  if (w.size() > kLongest) return {};
  const bool marked = w.rfind(L"\\\\?\\", 0) == 0;
  if (!marked) {
    // "." and ".." and "/" resolved as Win32 would before the \\?\ form
    // passes the rest through untouched.
    DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    w = std::move(full);
  }
  if (!marked && w.rfind(L"\\\\", 0) == 0)
    w = L"\\\\?\\UNC\\" + w.substr(2);
  else if (!marked && w.size() >= 2 && w[1] == L':')
    w = L"\\\\?\\" + w;
  return w.size() > kLongest ? std::wstring() : w;
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(longForm(path).c_str()); }

uint64_t ticks(FILETIME t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// What the file system holds on the folder at `path`, reached through a link
// to where it points (as stat does); false for anything but a folder.
bool folderInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileW(longForm(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool folder = GetFileInformationByHandle(h, info) != 0 &&
                      (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(h);
  return folder;
}

}  // namespace

void* loadPluginMain(const std::filesystem::path& library, std::string& why) {
  HMODULE m = LoadLibraryW(library.c_str());
  if (!m) {
    why = "cannot load " + fromPath(library) + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  void* main = reinterpret_cast<void*>(GetProcAddress(m, "REALPluginMain"));
  if (!main) {
    why = fromPath(library) + " has no REALPluginMain";
    FreeLibrary(m);  // nothing of it is used
  }
  return main;
}

std::string fromPath(const std::filesystem::path& p) { return narrow(p.native()); }
std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(wide(utf8)); }

std::string normalPath(std::string_view p) {
  std::string n = fromPath(toPath(p).lexically_normal());
  // "C:\" keeps its separator; any other path loses the one at its end.
  while (n.size() > 1 && separator(n.back()) && !(n.size() == 3 && n[1] == ':')) n.pop_back();
  return n;
}

std::string lastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && separator(path[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !separator(path[begin - 1])) --begin;
  std::string name = path.substr(begin, end - begin);
  // "C:" is a drive, not a name.
  if (begin == 0 && name.size() == 2 && name[1] == ':') return {};
  return name;
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (p.empty() || !separator(p.back())) p += '\\';
  p.append(name);
  return p;
}

bool nameRefused(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos;
}

bool folderKey(const std::string& path, uint64_t (&key)[4]) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!folderInformation(path, &info)) return false;
  key[0] = info.dwVolumeSerialNumber;
  key[1] = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  key[2] = ticks(info.ftLastWriteTime);
  key[3] = ticks(info.ftCreationTime);
  return true;
}

bool listFolder(const std::string& path, std::vector<std::string>& names, uint64_t (&key)[4]) {
  names.clear();
  if (!folderKey(path, key)) return false;
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileW((longForm(path) + L"\\*").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::wstring_view n = found.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(narrow(n));
  } while (FindNextFileW(f, &found));
  FindClose(f);
  std::sort(names.begin(), names.end());
  return true;
}

bool exists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isAlias(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool isFolder(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  return folderInformation(path, &info);
}

void makeFolder(const std::string& path) { (void)CreateDirectoryW(longForm(path).c_str(), nullptr); }

}  // namespace ks::standin::fsys
