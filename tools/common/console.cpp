#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text.h"

#ifndef KS_DEFAULT_PLUGIN_DIR
#define KS_DEFAULT_PLUGIN_DIR "plugins"
#endif

namespace ks::tools {

std::filesystem::path pluginDir() {
  if (const char* env = std::getenv("KS_PLUGIN_DIR"); env && *env) return env;
  return KS_DEFAULT_PLUGIN_DIR;
}

bool stderrIsTerminal() noexcept { return isatty(STDERR_FILENO) == 1; }

void bufferStdout() noexcept {
  // The C library would ignore the size without a buffer of our own.
  static char buffer[size_t{1} << 16];
  if (isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool closeStdout(const char* tool) noexcept {
  // An earlier failed write leaves the error flag; the flush reports the rest.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int reason = errno;
  const bool clean = flushed && !std::ferror(stdout);
  errno = 0;
  const bool closed = std::fclose(stdout) == 0;
  if (reason == 0) reason = errno;
  if (clean && closed) return true;
  std::fprintf(stderr, "%s: writing to standard output failed%s%s\n", tool, reason ? ": " : "",
               reason ? std::strerror(reason) : "");
  return false;
}

std::string humanBytes(double bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

namespace {

// Exactly `width` characters (code points): the end of a long name, so the
// file's own name stays visible, or the name padded with blanks.
std::string fitColumns(const std::string& utf8, size_t width) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < utf8.size(); ++i)
    if ((uint8_t(utf8[i]) & 0xC0u) != 0x80u) starts.push_back(i);
  if (starts.size() > width) return "..." + utf8.substr(starts[starts.size() - (width - 3)]);
  return utf8 + std::string(width - starts.size(), ' ');
}

}  // namespace

void ProgressBar::update(std::string_view fileName, uint64_t current, uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  if (!active_ || fileName != name_) {
    finish();
    active_ = true;
    name_.assign(fileName);
    // The first report comes after the first chunk: the file's add began
    // about when the previous report was made.
    fileStart_ = lastReport_;
    lastDraw_ = {};
    lastTenth_ = -1;
  }
  lastReport_ = now;
  bool last = current >= total;
  double percent = total ? 100.0 * double(current) / double(total) : 100.0;
  if (terminal_ && !last && lastDraw_ != std::chrono::steady_clock::time_point{} &&
      now - lastDraw_ < std::chrono::milliseconds(50))
    return;
  // In a log, one line for each tenth of the file is enough.
  int tenth = int(percent / 10);
  if (!terminal_ && !last && tenth == lastTenth_) return;
  lastTenth_ = tenth;
  lastDraw_ = now;

  double seconds = std::chrono::duration<double>(now - fileStart_).count();
  std::string rate = seconds > 0 ? humanBytes(double(current) / seconds) + "/s" : "-";
  constexpr int kBar = 20;
  int filled = int(percent / 100.0 * kBar + 0.5);
  std::string bar(size_t(filled), '#');
  bar.resize(kBar, '.');
  std::string name = fitColumns(printable(sanitizeUtf8(name_)), 32);
  std::fprintf(stderr, "%s%s [%s] %3.0f%% %s / %s  %s%s", terminal_ ? "\r" : "", name.c_str(),
               bar.c_str(), percent, humanBytes(double(current)).c_str(),
               humanBytes(double(total)).c_str(), rate.c_str(), terminal_ ? "\x1b[K" : "\n");
  std::fflush(stderr);
  lineOpen_ = terminal_;
  if (last) finish();
}

void ProgressBar::finish() {
  if (lineOpen_ && terminal_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  lineOpen_ = false;
  active_ = false;
}

}  // namespace ks::tools
