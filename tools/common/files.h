// What the tools ask of the file system beyond the standard library: which
// file a path names, opening only regular files, the system's reason for a
// failure the plugin reported by code alone, and standard output as bytes.
// One implementation per platform, chosen by the build (files_posix.cpp;
// files_windows.cpp, where the volume serial number and file index of
// GetFileInformationByHandle identify a file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ks::tools {

// Equal for two paths that name the same file: through links, hard links
// and different spellings alike.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` names, links followed; nothing when there is none.
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& path) noexcept;

// `path` opened for binary reading, only when it is a regular file: a FIFO
// would wait for a writer and a device can be endless. Nil, with the reason
// in `error`, otherwise.
std::FILE* openRegularFile(const std::filesystem::path& path, std::string& error) noexcept;

// `path` opened for binary writing, only when it is a regular file, which
// is emptied, or nothing is there yet, which is created: a FIFO would wait
// for a reader and a device is no file to write an image into. Nil, with
// the reason in `error`, otherwise. The type is read from what was opened.
std::FILE* createRegularFile(const std::filesystem::path& path, std::string& error) noexcept;

// Why createRegularFile would refuse `path`, found without creating or
// changing anything; empty when it is a regular file or nothing is there.
std::string outputRefusal(const std::filesystem::path& path) noexcept;

// What the failed operation did with `path`.
enum class FileAccess { Read, Create, Write };

// The system's reason why `path` cannot be read, created or written, found
// by looking at it (and its folder) without changing anything; empty when
// nothing wrong is found.
std::string failureReason(const std::filesystem::path& path, FileAccess access) noexcept;

namespace detail {
// failureReason's three questions, one answer per platform. They may throw
// (the strings they build); failureReason turns that into no reason.
std::string whyUnreadable(const std::filesystem::path& path);
std::string whyUncreatable(const std::filesystem::path& path);
std::string whyUnwritable(const std::filesystem::path& path);
}  // namespace detail

// The program's arguments in UTF-8. Windows hands main() its arguments in
// the ANSI code page, which cannot spell every name: they are read again
// from the wide-character command line.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// The path that UTF-8 text names (on POSIX systems: the bytes as they are).
std::filesystem::path utf8Path(const std::string& text);

// Standard output takes bytes as they are (an entry's data from `cat`):
// Windows's C run-time would otherwise turn each \n into \r\n.
void useBinaryStdout() noexcept;

}  // namespace ks::tools
