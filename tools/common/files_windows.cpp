// The file system on Windows: files identified by volume serial number and
// file index, opened through CreateFileW with wide-character paths and with
// sharing that lets other programs go on reading, writing and renaming.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files.h"
#include "text.h"

namespace ks::tools {
namespace {

// FILE_SHARE_DELETE is the flag that lets others rename or delete a file while a handle from here
// is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Folders open only with backup semantics; links are followed.
HANDLE openExisting(const std::filesystem::path& path, DWORD access) noexcept {
  // With access 0 the handle only serves queries about the file, so a file the user may not read
  // can still be examined.
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string shownPath(const std::filesystem::path& path) {
  // u8string gives UTF-8 whatever the ANSI code page is; its char8_t units need copying because
  // the two string types do not convert.
  const std::u8string u = path.u8string();
  return shown(std::string(u.begin(), u.end()));
}

// Takes Win32 codes from GetLastError, while reason below takes errno values. The two number
// ranges overlap, so a code passed to the wrong one gives an unrelated text.
std::string systemReason(DWORD code) { return std::system_category().message(int(code)); }
std::string reason(int code) { return std::strerror(code); }

bool isFolder(DWORD attributes) noexcept {
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // failed query would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare name such as a.png has an empty parent, which the system calls would not take as the
  // current folder.
  return folder.empty() ? std::filesystem::path(L".") : folder;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept {
  HANDLE h = openExisting(path, 0);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The two 32-bit halves make one 64-bit index: high 1 and low 2 give 4294967298. The cast comes
  // before the shift, which would otherwise be done in 32 bits.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

namespace {

// The handle of a file on disk as a binary stdio stream; closed, with the
// reason in `error`, when that fails.
std::FILE* streamOf(HANDLE h, bool write, const std::filesystem::path& path, std::string& error) {
  const char* verb = write ? "cannot create " : "cannot open ";
  // On success the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
  // Each failure path therefore closes just the current owner: CloseHandle here, _close below, and
  // fclose is left to the caller.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                 (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    error = verb + shownPath(path) + ": " + reason(errno);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, write ? "wb" : "rb");
  if (!f) {
    // The message is built before _close, which may change errno.
    error = verb + shownPath(path) + ": " + reason(errno);
    _close(fd);
  }
  return f;
}

}  // namespace

// Building messages can throw, and an exception leaving a noexcept function ends the process,
// hence the try around the whole body.
std::FILE* openRegularFile(const std::filesystem::path& path, std::string& error) noexcept {
  try {
    HANDLE h = openExisting(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) {
      error = "cannot open " + shownPath(path) + ": " + systemReason(GetLastError());
      return nullptr;
    }
    // The type is read from what was opened, so nothing can be swapped in
    // between: a pipe or a console device is refused like a folder.
    BY_HANDLE_FILE_INFORMATION info{};
    // The tests stop at the first that fails. For a pipe, info is still all zero, so the folder
    // flag below comes out false and the message names a pipe or device. A folder does open,
    // because of the backup semantics, and is caught by its attribute.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      CloseHandle(h);
      error = shownPath(path) + (folder ? " is a folder, not a file"
                                    : " is not a regular file (pipe or device)");
      return nullptr;
    }
    return streamOf(h, false, path, error);
  } catch (...) {
    error = "cannot open a file: out of memory";
    return nullptr;
  }
}

std::FILE* createRegularFile(const std::filesystem::path& path, std::string& error) noexcept {
  try {
    // Opened first and emptied only once it is known to be a file on disk:
    // a pipe or a device is refused like a folder.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Saved first, because GetFileAttributesW below replaces the thread's last error.
      const DWORD code = GetLastError();
      // Without backup semantics a folder cannot be opened and reports only a general access
      // error; asking for its attributes allows the clearer message.
      error = isFolder(GetFileAttributesW(path.c_str()))
                  ? shownPath(path) + " is a folder, not a file"
                  : "cannot create " + shownPath(path) + ": " + systemReason(code);
      return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      error = shownPath(path) + " is not a regular file (pipe or device)";
      return nullptr;
    }
    // OPEN_ALWAYS keeps the old contents, and a newly opened handle stands at offset 0, so setting
    // the end of file here cuts the file to zero bytes. It must come before anything is written.
    if (!SetEndOfFile(h)) {
      error = "cannot create " + shownPath(path) + ": " + systemReason(GetLastError());
      CloseHandle(h);
      return nullptr;
    }
    return streamOf(h, true, path, error);
  } catch (...) {
    error = "cannot create a file: out of memory";
    return nullptr;
  }
}

std::string outputRefusal(const std::filesystem::path& path) noexcept {
  try {
    // Opening with OPEN_EXISTING and no access rights neither creates nor empties anything. A path
    // that cannot be opened even so gives no refusal.
    HANDLE h = openExisting(path, 0);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    const bool folder =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    if (folder) return shownPath(path) + " is a folder, not a file";
    if (!disk) return shownPath(path) + " is not a regular file (pipe or device)";
    return {};
  } catch (...) {
    return {};
  }
}

namespace detail {

// Tries the real open for reading, so the system's own error is the answer. A folder opens without
// error here and needs the separate check, which reports the text of EISDIR.
std::string whyUnreadable(const std::filesystem::path& path) {
  HANDLE h = openExisting(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return systemReason(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder =
      GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return folder ? reason(EISDIR) : std::string();
}

// Looks at the path itself first and at its folder only when the path is missing. Empty means that
// neither look found an obstacle, not that creating must succeed.
std::string whyUncreatable(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (isFolder(attributes)) return reason(EISDIR);
    if (attributes & FILE_ATTRIBUTE_READONLY) return reason(EACCES);
    return {};
  }
  const DWORD code = GetLastError();
  // Both codes mean that nothing is there: the first when the name is missing, the second when a
  // folder on the way is. Other errors are already the reason.
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return systemReason(code);
  // For out\a.png with no folder out, this query fails and its error becomes the reason.
  const DWORD folder = GetFileAttributesW(folderOf(path).c_str());
  if (folder == INVALID_FILE_ATTRIBUTES) return systemReason(GetLastError());
  if (!isFolder(folder)) return reason(ENOTDIR);
  return {};
}

std::string whyUnwritable(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  // The first output value counts the bytes available to the calling user, so a used-up quota
  // shows as 0 even when the volume has room. If the query fails, no reason is given.
  if (GetDiskFreeSpaceExW(folderOf(path).c_str(), &available, nullptr, nullptr) &&
      available.QuadPart == 0)
    return reason(ENOSPC);
  return {};
}

}  // namespace detail

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  // The array has its own count, used below instead of argc. It is a single block, so one
  // LocalFree releases the strings too.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the command line cannot be split, the arguments of main() are used as they are.
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const std::u8string u = std::filesystem::path(wide[i]).u8string();
    args.emplace_back(u.begin(), u.end());
  }
  LocalFree(wide);
  return args;
}

std::filesystem::path utf8Path(const std::string& text) {
  // The char8_t type makes the path constructor decode UTF-8; a plain std::string would be read in
  // the ANSI code page.
  return std::u8string(text.begin(), text.end());
}

// Call it before the first output: text still in the buffer may otherwise go out in the new mode.
void useBinaryStdout() noexcept { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace ks::tools
