// What both tools need from their console: where the plugins are, Ctrl-C and
// termination as a flag, and the progress bar drawn on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ks::tools {

// KS_PLUGIN_DIR from the environment, else the folder the build put them in.
std::filesystem::path pluginDir();

// The first Ctrl-C, SIGTERM or SIGHUP only sets the flag, so the running
// add can be cancelled and the archive closed properly. While an archive is
// being written (between beginWriting and endWriting) later ones change
// nothing, since ending the tool then could leave the archive half
// overwritten; outside that time the second ends the tool at once. A
// signal ignored at start (nohup) stays ignored. SIGXFSZ and SIGPIPE are
// ignored as well: a write past a file size limit, or to a closed pipe on
// standard error, then fails and the archive is closed (an append undone)
// instead of the tool being killed in the middle of it.
// One implementation per platform (interrupt_posix.cpp, interrupt_windows.cpp,
// which maps the console's events onto the same statuses).
void installInterruptFlag();
bool interrupted() noexcept;
// The exit status after an interruption: 128 + the first signal's number
// (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int interruptedExitStatus() noexcept;
// Bracket the time an archive file is being written: from just before
// Create or GetArchiveWriter to the end of Close.
void beginWriting() noexcept;
void endWriting() noexcept;

bool stderrIsTerminal() noexcept;

// Standard output in 64 KiB writes when it is a file or a pipe, so that a
// listing of many entries costs a few write calls rather than one per 4 KiB;
// a terminal still gets each line as it is made. Call before anything is
// written to standard output.
void bufferStdout() noexcept;

// Flushes and closes standard output. False, with the reason on standard
// error, when any write to it failed (a full disk, a closed file system):
// a listing that did not arrive is a failure.
bool closeStdout(const char* tool) noexcept;

// One line per file: name, bytes so far of total, percentage and rate. On a
// terminal the line is redrawn in place (at most every 50 ms); elsewhere a
// line is written for each tenth of the file, so logs stay readable.
class ProgressBar {
 public:
  explicit ProgressBar(bool terminal)
      : terminal_(terminal), lastReport_(std::chrono::steady_clock::now()) {}
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::string_view fileName, uint64_t current, uint64_t total);
  void finish();  // ends a line left open on the terminal

 private:
  bool terminal_;
  bool active_ = false;    // a file is being reported
  bool lineOpen_ = false;  // the terminal line has no newline yet
  std::string name_;
  std::chrono::steady_clock::time_point fileStart_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  std::chrono::steady_clock::time_point lastReport_;
  int lastTenth_ = -1;
};

// "1.5 MiB", "312 B": for people, not for scripts.
std::string humanBytes(double bytes);

}  // namespace ks::tools
