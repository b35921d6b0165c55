// Windows file functions on UTF-16 paths, unbuffered like the POSIX layer.
// Paths go to CreateFileW in the \\?\ form, so that neither MAX_PATH nor the
// Win32 name rewriting (trailing dots and spaces, device names) applies after
// the one normalisation GetFullPathNameW does here. Names inside an open
// folder go to NtCreateFile relative to the folder's handle, as openat does.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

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
  if (time >= 0) return _localtime64_s(out, &t) == 0;
  // The run-time refuses times before 1970. They are converted here with the
  // zone's offset at 1970 and no daylight saving: enough for archive times,
  // whose range starts in 1980.
  __time64_t zero = 0;
  std::tm epoch{};
  if (_localtime64_s(&epoch, &zero) != 0) return false;
  int64_t offset = (epoch.tm_yday == 0 ? 0 : -86400) + epoch.tm_hour * 3600 + epoch.tm_min * 60 + epoch.tm_sec;
  int64_t local = time + offset;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  // Days since 1970 to a civil date (proleptic Gregorian, eras of 400 years).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  if (year < -1000000 || year > 1000000) return false;
  *out = std::tm{};
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_mon = static_cast<int>(month - 1);
  out->tm_mday = static_cast<int>(day);
  out->tm_hour = static_cast<int>(secs / 3600);
  out->tm_min = static_cast<int>(secs / 60 % 60);
  out->tm_sec = static_cast<int>(secs % 60);
  out->tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out->tm_isdst = 0;
  return true;
}

bool winMakeLocalTime(std::tm* in, int64_t* out) {
  __time64_t t = _mktime64(in);
  if (t == -1) return false;
  *out = t;
  return true;
}

int64_t winNow() { return _time64(nullptr); }

// ---- Names inside an open folder ----------------------------------------
//
// NtCreateFile with the folder's handle as root opens one name inside that
// folder whatever happens to the folder's path meanwhile, and with
// FILE_OPEN_REPARSE_POINT it opens a link (symbolic link, junction or any
// other reparse point) as itself instead of going where it points. The folder
// of each step is held open without FILE_SHARE_DELETE, so it cannot be
// renamed or removed while the walk is in it. What Windows cannot give: a
// reparse point made at a name after the walk passed it is seen only by the
// next walk, and a folder above the one held open can still be moved on
// file systems other than NTFS.

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// One component only: what the walk would otherwise read as another folder,
// the parent, or a stream of the file.
bool plainName(const PathChar* name) {
  if (name[0] == 0) return false;
  if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) return false;
  for (const PathChar* c = name; *c; ++c)
    if (*c == L'\\' || *c == L'/' || *c == L':') return false;
  return true;
}

NTSTATUS openAt(HANDLE dir, const PathChar* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, HANDLE* out) {
  size_t length = 0;
  while (name[length]) ++length;
  if (length > 32767) return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name);
  us.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // Case-insensitive, as every Win32 call on the same names is.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  return NtCreateFile(out, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                      nullptr, 0);
}

DWORD attributesOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// What is at `name` in `dir` after a call there failed with `status`.
AtFault faultAt(HANDLE dir, const PathChar* name, NTSTATUS status) {
  HANDLE h = nullptr;
  NTSTATUS s = openAt(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &h);
  if (!NT_SUCCESS(s)) {
    auto missing = [](NTSTATUS x) {
      return x == static_cast<NTSTATUS>(0xC0000034L);  // STATUS_OBJECT_NAME_NOT_FOUND
    };
    return missing(s) && missing(status) ? AtFault::Missing : AtFault::Other;
  }
  DWORD attributes = attributesOf(h);
  CloseHandle(h);
  if (attributes == INVALID_FILE_ATTRIBUTES) return AtFault::Other;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? AtFault::Link : AtFault::Taken;
}

DirId winOpenDir(const PathChar* path) {
  // The caller chose this folder: a link to it is followed, as on POSIX.
  HANDLE h = CreateFileW(path, kFolderAccess, kShareFolder, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DWORD attributes = attributesOf(h);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

DirId winOpenDirAt(DirId dir, const PathChar* name, bool create, AtFault* fault) {
  *fault = AtFault::Other;
  if (name[0] == L'.' && name[1] == 0) {
    // The folder itself, as openat gives it for ".".
    HANDLE same = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), static_cast<HANDLE>(dir), GetCurrentProcess(), &same,
                         0, FALSE, DUPLICATE_SAME_ACCESS))
      return nullptr;
    *fault = AtFault::None;
    return same;
  }
  if (!plainName(name)) return nullptr;
  HANDLE h = nullptr;
  // FILE_OPEN_IF makes the folder when nothing is there and opens one that
  // is, ours or another's; a link at the name is opened as itself.
  NTSTATUS s = openAt(static_cast<HANDLE>(dir), name, kFolderAccess, kShareFolder,
                      create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE, &h);
  if (!NT_SUCCESS(s)) {
    *fault = faultAt(static_cast<HANDLE>(dir), name, s);
    return nullptr;
  }
  DWORD attributes = attributesOf(h);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    *fault = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                 ? AtFault::Link
                 : AtFault::Other;
    return nullptr;
  }
  *fault = AtFault::None;
  return h;
}

FileId winCreateNewAt(DirId dir, const PathChar* name, AtFault* fault) {
  *fault = AtFault::Other;
  if (!plainName(name)) return nullptr;
  HANDLE h = nullptr;
  // FILE_CREATE fails on anything at the name, a link included; the name is
  // matched without regard to case, so "A" is refused where "a" is.
  NTSTATUS s = openAt(static_cast<HANDLE>(dir), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &h);
  if (!NT_SUCCESS(s)) {
    *fault = faultAt(static_cast<HANDLE>(dir), name, s);
    return nullptr;
  }
  *fault = AtFault::None;
  return h;
}

bool winSetTimesAt(DirId dir, const PathChar* name, int64_t accessTime, int64_t modifyTime) {
  FILETIME access, modify;
  if (!plainName(name) || !toFileTime(accessTime, access) || !toFileTime(modifyTime, modify))
    return false;
  HANDLE h = nullptr;
  if (!NT_SUCCESS(openAt(static_cast<HANDLE>(dir), name, FILE_WRITE_ATTRIBUTES, kShareAll,
                         FILE_OPEN, 0, &h)))
    return false;
  bool ok = SetFileTime(h, nullptr, &access, &modify) != 0;
  CloseHandle(h);
  return ok;
}

void winCloseDir(DirId dir) {
  if (dir != nullptr) CloseHandle(static_cast<HANDLE>(dir));
}

AtFault winProbeAt(DirId dir, const PathChar* name) {
  if (!plainName(name)) return AtFault::Other;
  return faultAt(static_cast<HANDLE>(dir), name, static_cast<NTSTATUS>(0xC0000034L));
}

// One folder is one volume's file index, whatever path or handle reaches it.
bool winSameDir(DirId dir, const PathChar* path) {
  HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  const bool same = GetFileInformationByHandle(static_cast<HANDLE>(dir), &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

}  // namespace

bool identifyFile(FileId f, FileIdentity& out) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handleOf(f), &info)) return false;
  out.volume = info.dwVolumeSerialNumber;
  out.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// Only sparse files give blocks back (FSCTL_SET_ZERO_DATA writes zeros into
// others), and the archives written here are not sparse.
bool discardRange(FileId, uint64_t, uint64_t) noexcept { return false; }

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
  // No call takes more (a UNICODE_STRING counts bytes in 16 bits); Wine cuts
  // a longer path short and would reach another file.
  return out.size() <= 32767;
}

const FileOps& platformFileOps() noexcept {
  static const FileOps ops = {winOpen,  winRead,     winWrite,     winSeek,        winTell,
                              winFlush, winClose,    winTruncate,  winReserve,     winStat,
                              winSetTimes, winLocalTime, winMakeLocalTime, winNow,
                              winOpenDir, winOpenDirAt, winCreateNewAt, winSetTimesAt,
                              winCloseDir, winProbeAt, winSameDir};
  return ops;
}

}  // namespace ks::zip::detail
