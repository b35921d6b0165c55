// The engine's one door to the operating system. Every file and clock call of
// the archive logic goes through the table that fileOps() returns, so tests can
// swap entries (fail the Nth read, fix the clock) without touching the logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace ks::zip::detail {

// Paths as the platform's file calls take them: UTF-8 bytes on POSIX
// systems, UTF-16 in wchar_t on Windows.
using PathChar = std::filesystem::path::value_type;

enum class FileMode : uint8_t {
  Read,       // existing file, read only
  ReadWrite,  // existing file, read and write, not truncated
  Create,     // write only, created or truncated to zero bytes
  CreateNew,  // write only, created only when nothing at all is at the path (not
              // even a dangling link); never follows a link
};

enum class SeekFrom : uint8_t { Begin, End };

struct FileInfo {
  int64_t modifyTime;  // seconds since 1970
};

using FileId = void*;  // nullptr: no file
using DirId = void*;   // an open folder; nullptr: none

// Why a call on a name inside an open folder failed, or what is there.
enum class AtFault : uint8_t {
  None,
  Missing,  // nothing is at the name
  Link,     // a link (or any reparse point) is at the name; it was not followed
  Taken,    // something other than a link is at the name: a file where a folder is
            // wanted, anything where a new file is to be made
  Other,    // anything else, or what is there cannot be told: no room, no permission
};

// A path in the form the platform's file calls take (UTF-8 on POSIX, UTF-16
// on Windows), so that no path is converted twice on its way there.
using NativePath = std::basic_string<PathChar>;

struct FileOps {
  FileId (*open)(const PathChar* path, FileMode mode);
  size_t (*read)(FileId f, void* buffer, size_t size);  // bytes read; short on failure or end
  size_t (*write)(FileId f, const void* data, size_t size);  // bytes written
  bool (*seek)(FileId f, int64_t offset, SeekFrom from);
  int64_t (*tell)(FileId f);  // -1 on failure
  bool (*flush)(FileId f);
  bool (*close)(FileId f);  // the file is gone whatever the result
  bool (*truncate)(FileId f, uint64_t size);
  // A hint whose failure changes nothing: disk room for `size` bytes about to
  // be written from the start; the file's size stays as it is.
  void (*reserve)(FileId f, uint64_t size);
  bool (*stat)(const PathChar* path, FileInfo* out);
  bool (*setTimes)(const PathChar* path, int64_t accessTime, int64_t modifyTime);
  bool (*localTime)(int64_t time, std::tm* out);
  bool (*makeLocalTime)(std::tm* in, int64_t* out);  // inverse of localTime
  int64_t (*now)();

  // Folders walked one name at a time from a folder opened once, never through
  // a link: whatever is swapped in at a name meanwhile is refused, not followed.
  // Names are single path components (no separator, no NUL).
  DirId (*openDir)(const PathChar* path);  // a folder by path; links followed (the caller chose it)
  // The folder `name` inside `dir`, made first when `create` and nothing is
  // there (something made meanwhile by another is used if it is a folder).
  DirId (*openDirAt)(DirId dir, const PathChar* name, bool create, AtFault* fault);
  // As FileMode::CreateNew, for `name` inside `dir`.
  FileId (*createNewAt)(DirId dir, const PathChar* name, AtFault* fault);
  // Times of `name` inside `dir`; a link there is not followed.
  bool (*setTimesAt)(DirId dir, const PathChar* name, int64_t accessTime, int64_t modifyTime);
  void (*closeDir)(DirId dir);
  // What is at `name` inside `dir`, a link not followed: Missing, Link, Taken,
  // or Other when it cannot be told.
  AtFault (*probeAt)(DirId dir, const PathChar* name);
  // True when the folder at `path` (links followed) is the one `dir` holds.
  bool (*sameDir)(DirId dir, const PathChar* path);
};

const FileOps& platformFileOps() noexcept;
// The table in use; tests swap entries through a FileOpsSwap.
FileOps& fileOps() noexcept;

// For tests: keeps the table in use and puts it back when the scope ends, so
// a failed assertion cannot leave a swapped entry to the tests that follow.
class FileOpsSwap {
 public:
  FileOpsSwap() noexcept : saved_(fileOps()) {}
  explicit FileOpsSwap(const FileOps& with) noexcept : FileOpsSwap() { fileOps() = with; }
  FileOpsSwap(const FileOpsSwap&) = delete;
  FileOpsSwap& operator=(const FileOpsSwap&) = delete;
  ~FileOpsSwap() { fileOps() = saved_; }

 private:
  FileOps saved_;
};

// UTF-16 to UTF-8; false on an unpaired surrogate or a NUL.
bool utf16ToUtf8(std::u16string_view in, std::string& out);
// True when the UTF-16 text can name a file: not empty, no NUL (which would
// cut the path short and name another file), no unpaired surrogate.
bool utf16PathValid(std::u16string_view in);
// A UTF-16 path from the caller in the platform's form; false (and the caller
// reports 17 or 23) when utf16PathValid refuses it or the platform cannot use it.
bool toNativePath(std::u16string_view in, NativePath& out);
// One UTF-8 path component (a field of an entry name) in the platform's form;
// false on bytes that are no UTF-8 where the platform needs UTF-16.
bool nameToNative(std::string_view utf8, NativePath& out);

// What tells one file from another whatever names it: the device and inode
// (POSIX), the volume serial and file index (Windows). A path that names
// another file than before (a save that replaced it) gives another identity.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; false when the system cannot give it.
bool identifyFile(FileId f, FileIdentity& out) noexcept;
// Gives the disk blocks of `size` bytes from `offset` back to the system,
// which then reads as zeros there (where it frees whole blocks only, macOS,
// the blocks inside the range); the file's size stays. False where the
// system cannot (or the file system does not).
bool discardRange(FileId f, uint64_t offset, uint64_t size) noexcept;

// An open file that remembers its position, so that writes and reads at an
// absolute offset seek only when the position differs.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool open(const PathChar* path, FileMode mode) noexcept;
  // As FileMode::CreateNew, for `name` inside `dir`.
  bool createNewAt(DirId dir, const PathChar* name, AtFault& fault) noexcept;
  bool isOpen() const noexcept { return id_ != nullptr; }
  // The file's size; -1 when the seek or tell fails.
  int64_t size() noexcept;
  // 0, or 22 for a failed seek, 20 for a failed or short read.
  int32_t readAt(uint64_t offset, void* buffer, size_t size) noexcept;
  // False when the seek or the write fails.
  bool writeAt(uint64_t offset, const void* data, size_t size) noexcept;
  bool flush() noexcept;
  bool truncate(uint64_t size) noexcept;
  void reserve(uint64_t size) noexcept;
  // What the file is, whatever its path; false when nothing is open or the
  // system cannot tell.
  bool identify(FileIdentity& out) const noexcept;
  bool discard(uint64_t offset, uint64_t size) noexcept;
  // True when nothing was open or the close succeeded.
  bool close() noexcept;

 private:
  bool seekTo(uint64_t offset) noexcept;

  FileId id_ = nullptr;
  uint64_t pos_ = 0;
  bool posKnown_ = false;
};

}  // namespace ks::zip::detail
