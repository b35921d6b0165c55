// POSIX file functions on UTF-8 paths, unbuffered: the engine reads and writes
// in chunks of 64 KiB or whole records, so stdio's buffer would only copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "file_io.h"
#include "space_posix.h"

namespace ks::zip::detail {
namespace {

// File ids carry the descriptor plus one, so that descriptor 0 is not nullptr.
int fdOf(FileId f) { return static_cast<int>(reinterpret_cast<intptr_t>(f)) - 1; }

// Opens first, then judges the file by its descriptor, so the type checked is that of the very
// file opened, whatever happens to the path meanwhile.
FileId posixOpen(const char* path, FileMode mode) {
  // O_NONBLOCK so that a FIFO at the path fails here instead of blocking the
  // caller forever; it is cleared again once the file is known to be no FIFO.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::ReadWrite: flags |= O_RDWR; break;
    case FileMode::Create: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A folder opens without error for reading, so it must be turned away here. F_SETFL gets the
  // current flags less O_NONBLOCK, which leaves the other flags alone.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      S_ISSOCK(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return reinterpret_cast<FileId>(static_cast<intptr_t>(fd) + 1);
}

// Loops because one read may return less than asked. It stops at end of file or on an error and
// returns what was gathered, so the caller sees only a short count and not which it was. An
// interrupted call is repeated from the same place: with 100 of 300 bytes done, it asks for 200 at
// offset 100 of the buffer.
size_t posixRead(FileId f, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fdOf(f), static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// A partial write continues with the rest; a count below size tells of failure, with the first
// bytes up to that count already handed to the kernel.
size_t posixWrite(FileId f, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fdOf(f), static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool posixSeek(FileId f, int64_t offset, SeekFrom from) {
  return ::lseek(fdOf(f), static_cast<off_t>(offset), from == SeekFrom::End ? SEEK_END : SEEK_SET) >= 0;
}

int64_t posixTell(FileId f) { return static_cast<int64_t>(::lseek(fdOf(f), 0, SEEK_CUR)); }

// Nothing is buffered in the process; the kernel has the bytes once written.
bool posixFlush(FileId) { return true; }

bool posixClose(FileId f) { return ::close(fdOf(f)) == 0; }

bool posixTruncate(FileId f, uint64_t size) {
  return ::ftruncate(fdOf(f), static_cast<off_t>(size)) == 0;
}

void posixReserve(FileId f, uint64_t size) { reserveSpace(fdOf(f), size); }

bool posixStat(const char* path, FileInfo* out) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  out->modifyTime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool posixSetTimes(const char* path, int64_t accessTime, int64_t modifyTime) {
  // The first entry is the access time, the second the modification time; the zeroed nanoseconds
  // make both whole seconds.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool posixLocalTime(int64_t time, std::tm* out) {
  time_t t = static_cast<time_t>(time);
  // Refuses a time that a narrower time_t cannot hold instead of converting a changed value.
  if (static_cast<int64_t>(t) != time) return false;
  return ::localtime_r(&t, out) != nullptr;
}

// mktime reads tm_isdst and normalises the fields, so *in may change: 32 January becomes 1
// February.
bool posixMakeLocalTime(std::tm* in, int64_t* out) {
  time_t t = std::mktime(in);
  if (t == static_cast<time_t>(-1)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

int64_t posixNow() { return static_cast<int64_t>(std::time(nullptr)); }

// The same shift by one as for file ids, for the same reason: descriptor 3 becomes id 4.
int dirFdOf(DirId d) { return static_cast<int>(reinterpret_cast<intptr_t>(d)) - 1; }
DirId dirIdOf(int fd) { return reinterpret_cast<DirId>(static_cast<intptr_t>(fd) + 1); }

// What is at `name` in `dir`, for a relative call that failed with `error`.
AtFault faultAt(int dir, const char* name, int error) {
  // The failed call does not say what is in its way, so the name is looked up again. Missing needs
  // ENOENT both times: a name absent now, though the first call failed for another reason such as
  // permission, gives Other.
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && error == ENOENT ? AtFault::Missing : AtFault::Other;
  return S_ISLNK(st.st_mode) ? AtFault::Link : AtFault::Taken;
}

int openRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

DirId posixOpenDir(const char* path) {
  int fd = openRetrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? nullptr : dirIdOf(fd);
}

DirId posixOpenDirAt(DirId dir, const char* name, bool create, AtFault* fault) {
  const int parent = dirFdOf(dir);
  // O_NOFOLLOW with O_DIRECTORY makes the open fail on a link or a plain file; faultAt then tells
  // them apart as Link or Taken.
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openRetrying(parent, name, flags);
  if (fd < 0 && errno == ENOENT && create) {
    // mkdirat never follows a link at the name; a folder made by another
    // between the two calls is as good as ours.
    if (::mkdirat(parent, name, 0777) == 0 || errno == EEXIST) fd = openRetrying(parent, name, flags);
  }
  if (fd >= 0) {
    *fault = AtFault::None;
    return dirIdOf(fd);
  }
  *fault = faultAt(parent, name, errno);
  return nullptr;
}

FileId posixCreateNewAt(DirId dir, const char* name, AtFault* fault) {
  const int parent = dirFdOf(dir);
  // With O_CREAT and O_EXCL, success means a new regular file was made, so the type check and
  // O_NONBLOCK of posixOpen are not needed.
  int fd = openRetrying(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *fault = faultAt(parent, name, errno);
    return nullptr;
  }
  *fault = AtFault::None;
  return reinterpret_cast<FileId>(static_cast<intptr_t>(fd) + 1);
}

bool posixSetTimesAt(DirId dir, const char* name, int64_t accessTime, int64_t modifyTime) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessTime);
  times[1].tv_sec = static_cast<time_t>(modifyTime);
  return ::utimensat(dirFdOf(dir), name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

void posixCloseDir(DirId dir) {
  if (dir != nullptr) ::close(dirFdOf(dir));
}

// No call failed before this one, so ENOENT is passed to let an absent name come out as Missing.
AtFault posixProbeAt(DirId dir, const char* name) { return faultAt(dirFdOf(dir), name, ENOENT); }

bool posixSameDir(DirId dir, const char* path) {
  struct stat held, named;
  // Inode numbers are unique only within one device, so both must match.
  return ::fstat(dirFdOf(dir), &held) == 0 && ::stat(path, &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

bool identifyFile(FileId f, FileIdentity& out) noexcept {
  struct stat st;
  if (::fstat(fdOf(f), &st) != 0) return false;
  out.volume = static_cast<uint64_t>(st.st_dev);
  out.file = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool discardRange(FileId f, uint64_t offset, uint64_t size) noexcept {
  return releaseSpace(fdOf(f), offset, size);
}

bool toNativePath(std::u16string_view in, NativePath& out) {
  // utf16ToUtf8 takes empty text as valid, so emptiness is checked apart.
  return utf16ToUtf8(in, out) && !out.empty();
}

const FileOps& platformFileOps() noexcept {
  // Entries are matched by position, so their order must be that of the fields in FileOps.
  static const FileOps ops = {posixOpen,     posixRead,      posixWrite,      posixSeek,
                              posixTell,     posixFlush,     posixClose,      posixTruncate,
                              posixReserve,
                              posixStat,     posixSetTimes,  posixLocalTime,  posixMakeLocalTime,
                              posixNow,
                              posixOpenDir,  posixOpenDirAt, posixCreateNewAt, posixSetTimesAt,
                              posixCloseDir, posixProbeAt,   posixSameDir};
  return ops;
}

}  // namespace ks::zip::detail
