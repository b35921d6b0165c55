// Windows file functions on UTF-16 paths, unbuffered like the POSIX layer.
// Paths go to CreateFileW in the \\?\ form, so that neither MAX_PATH nor the
// Win32 name rewriting (trailing dots and spaces, device names) applies after
// the one normalisation GetFullPathNameW does here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>

#include "file_io.h"

namespace ks::zip::detail {
namespace {

HANDLE handleOf(FileId f) { return static_cast<HANDLE>(f); }

// The handle is refused unless it is a file on a disk: a directory, a pipe or
// a console device would block or mean something else than a file's bytes.
bool isPlainFile(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FileId winOpen(const PathChar* path, FileMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case FileMode::Read: break;
    case FileMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case FileMode::Create:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case FileMode::CreateNew:
      // CREATE_NEW fails on anything at the path, a reparse point included,
      // and the flag keeps the open itself from following one.
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      break;
  }
  // Other programs may read the file meanwhile, as they may on POSIX; nobody
  // may write it or delete it under us.
  HANDLE h = CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!isPlainFile(h)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

// ReadFile and WriteFile take at most a DWORD's worth at a time.
constexpr size_t kMaxStep = 1u << 30;

size_t winRead(FileId f, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD step = static_cast<DWORD>(size - done < kMaxStep ? size - done : kMaxStep);
    DWORD got = 0;
    if (!ReadFile(handleOf(f), static_cast<char*>(buffer) + done, step, &got, nullptr) || got == 0)
      break;
    done += got;
  }
  return done;
}

size_t winWrite(FileId f, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD step = static_cast<DWORD>(size - done < kMaxStep ? size - done : kMaxStep);
    DWORD put = 0;
    if (!WriteFile(handleOf(f), static_cast<const char*>(data) + done, step, &put, nullptr) ||
        put == 0)
      break;
    done += put;
  }
  return done;
}

bool winSeek(FileId f, int64_t offset, SeekFrom from) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(handleOf(f), to, nullptr, from == SeekFrom::End ? FILE_END : FILE_BEGIN);
}

int64_t winTell(FileId f) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(handleOf(f), zero, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
}

// As on POSIX: nothing is buffered in the process, the system has the bytes.
bool winFlush(FileId) { return true; }

bool winClose(FileId f) { return CloseHandle(handleOf(f)) != 0; }

bool winTruncate(FileId f, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return false;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handleOf(f), FileEndOfFileInfo, &end, sizeof end) != 0;
}

// The allocation grows in one step; the end of file stays where it is.
void winReserve(FileId f, uint64_t size) {
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return;
  FILE_ALLOCATION_INFO room;
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  (void)SetFileInformationByHandle(handleOf(f), FileAllocationInfo, &room, sizeof room);
}

// FILETIME counts 100 ns steps since 1601; the seam counts seconds since 1970.
constexpr int64_t kEpochShift = 11644473600;
constexpr int64_t kTicks = 10000000;

int64_t fromFileTime(const FILETIME& t) {
  uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / kTicks) - kEpochShift;
}

bool toFileTime(int64_t seconds, FILETIME& out) {
  if (seconds < -kEpochShift || seconds > INT64_MAX / kTicks - kEpochShift) return false;
  uint64_t ticks = static_cast<uint64_t>(seconds + kEpochShift) * kTicks;
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

bool winStat(const PathChar* path, FileInfo* out) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  out->modifyTime = fromFileTime(data.ftLastWriteTime);
  return true;
}

bool winSetTimes(const PathChar* path, int64_t accessTime, int64_t modifyTime) {
  FILETIME access, modify;
  if (!toFileTime(accessTime, access) || !toFileTime(modifyTime, modify)) return false;
  // Only the time stamps are written, so the file is not opened for its data
  // and others may hold it open in any way.
  HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = SetFileTime(h, nullptr, &access, &modify) != 0;
  CloseHandle(h);
  return ok;
}

// The C run-time's local time, which reads the system's time zone (and TZ,
// when set, as the tests do to fix the zone).
bool winLocalTime(int64_t time, std::tm* out) {
  __time64_t t = time;
  return _localtime64_s(out, &t) == 0;
}

bool winMakeLocalTime(std::tm* in, int64_t* out) {
  __time64_t t = _mktime64(in);
  if (t == -1) return false;
  *out = t;
  return true;
}

int64_t winNow() { return _time64(nullptr); }

// A folder of a walk: its handle, held without FILE_SHARE_DELETE so that the
// folder cannot be renamed or removed while the walk is in it, and its path,
// since names inside it are opened by full path.
struct WinDir {
  HANDLE handle;
  std::wstring path;
};

WinDir* dirOf(DirId d) { return static_cast<WinDir*>(d); }

// Opens the folder at `path` without following a reparse point; the fault
// when it is none or cannot be opened.
DirId openFolder(const std::wstring& path, bool followLinks, AtFault* fault) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    *fault = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? AtFault::Missing : AtFault::Other;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    *fault = AtFault::Other;
    return nullptr;
  }
  if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    *fault = AtFault::Link;
    return nullptr;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    *fault = AtFault::Other;
    return nullptr;
  }
  *fault = AtFault::None;
  return new (std::nothrow) WinDir{h, path};
}

std::wstring inside(DirId dir, const PathChar* name) { return dirOf(dir)->path + L"\\" + name; }

DirId winOpenDir(const PathChar* path) {
  AtFault fault;
  return openFolder(path, true, &fault);
}

DirId winOpenDirAt(DirId dir, const PathChar* name, bool create, AtFault* fault) {
  const std::wstring path = inside(dir, name);
  DirId d = openFolder(path, false, fault);
  if (d == nullptr && *fault == AtFault::Missing && create &&
      (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
    d = openFolder(path, false, fault);
  return d;
}

FileId winCreateNewAt(DirId dir, const PathChar* name, AtFault* fault) {
  const std::wstring path = inside(dir, name);
  FileId f = winOpen(path.c_str(), FileMode::CreateNew);
  if (f != nullptr) {
    *fault = AtFault::None;
    return f;
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  *fault = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
               ? AtFault::Link
               : AtFault::Other;
  return nullptr;
}

bool winSetTimesAt(DirId dir, const PathChar* name, int64_t accessTime, int64_t modifyTime) {
  FILETIME access, modify;
  if (!toFileTime(accessTime, access) || !toFileTime(modifyTime, modify)) return false;
  HANDLE h = CreateFileW(inside(dir, name).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = SetFileTime(h, nullptr, &access, &modify) != 0;
  CloseHandle(h);
  return ok;
}

void winCloseDir(DirId dir) {
  if (dir == nullptr) return;
  CloseHandle(dirOf(dir)->handle);
  delete dirOf(dir);
}

}  // namespace

bool toNativePath(std::u16string_view in, NativePath& out) {
  if (!utf16PathValid(in)) return false;
  std::wstring given(in.begin(), in.end());
  // Relative paths, "." and ".." and forward slashes are resolved once, here;
  // the \\?\ form below passes the result through untouched.
  DWORD need = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(given.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return false;
  full.resize(got);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
    out = std::move(full);  // already in a device or long form
  } else if (full.rfind(L"\\\\", 0) == 0) {
    out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    out = L"\\\\?\\" + full;
  }
  return true;
}

const FileOps& platformFileOps() noexcept {
  static const FileOps ops = {winOpen,  winRead,     winWrite,     winSeek,        winTell,
                              winFlush, winClose,    winTruncate,  winReserve,     winStat,
                              winSetTimes, winLocalTime, winMakeLocalTime, winNow,
                              winOpenDir, winOpenDirAt, winCreateNewAt, winSetTimesAt,
                              winCloseDir};
  return ops;
}

}  // namespace ks::zip::detail
