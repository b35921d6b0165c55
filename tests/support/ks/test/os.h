// What tests need of the operating system beyond the C++ library, one file per
// platform (os_posix.cpp with os_linux.cpp or os_darwin.cpp, os_windows.cpp).
// A check the platform cannot make says why through a "no..." function, and
// the test skips with that reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ks::test::os {

namespace fs = std::filesystem;

// A new, empty folder below the system's temporary folder.
fs::path makeTempDir(const std::string& prefix);
// The time zone of the C run-time's local time, as the TZ variable names it.
void setTimeZone(const char* tz);
// True where paths follow Windows's rules: "\\" and ":" inside a name, device
// names (CON, NUL, COM1, ...) and names ending in a dot or a space are not
// plain names there.
bool windowsPathRules();
// The path in a form the C++ library's calls take past 260 characters: the
// \\?\ form of its absolute path on Windows, the path itself elsewhere.
fs::path longForm(const fs::path& p);
// Everything below `root` as relative UTF-8 paths with "/" between names, a
// folder with "/" at its end, in no particular order; links are listed, not
// entered. Paths past 260 characters included, which the C++ library cannot
// reach on Windows.
std::vector<std::string> listTree(const fs::path& root);
// Removes `root` and everything below it; false when something stayed.
bool removeTree(const fs::path& root);
// The longest path the system's calls take, in its path characters.
size_t longestPath();
// Access and modification times, in seconds since 1970.
bool setFileTimes(const fs::path& p, int64_t accessTime, int64_t modifyTime);
bool fileTimes(const fs::path& p, int64_t& accessTime, int64_t& modifyTime);

// nullptr when links can be made and are seen as links here, else why not.
const char* noLinks();
bool makeLink(const fs::path& target, const fs::path& link);
// nullptr when exchangeNames works here, else why not.
const char* noNameExchange();
// Swaps the names of two files or folders in one atomic step.
bool exchangeNames(const fs::path& a, const fs::path& b);
// nullptr when a FIFO can be made here, else why not.
const char* noFifos();
bool makeFifo(const fs::path& p);
// nullptr when a file can be made unreadable to this process (permissions
// none), else why not.
const char* noUnreadableFiles();
// nullptr when the peer programs (unzip, zip, 7z, python3) run here, else why not.
const char* noPeerTools();
// True when the file is held open: by this process (POSIX, its descriptors),
// or by anyone, without sharing writes (Windows).
bool heldOpen(const fs::path& p);
// Files the process holds open (descriptors or handles); -1 when unknown.
long openFileCount();
// nullptr when runLimited works here, else why not.
const char* noFileSizeLimit();
// Runs `step` in a child process whose files cannot grow past `limit` bytes;
// the child's exit status (the step's result), or -1 when it did not run.
int runLimited(uint64_t limit, const std::function<int()>& step);
// Mounts a file system of `bytes` (a whole number of 4 KiB pages) at the
// empty folder `at`, seen by this process and its children only, so that a
// test can fill a disk for real. nullptr on success, else why not (no root,
// no Linux); unmountSmallDisk takes it away again.
const char* mountSmallDisk(const fs::path& at, uint64_t bytes);
void unmountSmallDisk(const fs::path& at);
// As mountSmallDisk, for a file system of `type` ("ext4", "btrfs") made by
// its mkfs in the sparse image file `image` of `bytes` and mounted through a
// loop device; nullptr on success, else why not (no root, no mkfs of that
// type, no loop device). unmountSmallDisk takes it away; the image stays.
const char* mountImage(const fs::path& at, const fs::path& image, const std::string& type,
                       uint64_t bytes);
// Address space of `bytes` in which only the pages used cost memory; nullptr
// when the system refuses. A part is used only after useSparse made it
// usable (Windows commits it; POSIX maps the whole span lazily at once).
void* reserveSparse(size_t bytes);
bool useSparse(void* at, size_t bytes);
void releaseSparse(void* base, size_t bytes);
// Code page 437 bytes as UTF-8 through the system's own converter (an
// independent reference); empty when it has none or the bytes do not convert.
std::string cp437ToUtf8(const std::string& bytes);
// The exit code in a status that pclose or system returned; -1 when the
// command did not end by itself.
int exitCode(int status);

}  // namespace ks::test::os
