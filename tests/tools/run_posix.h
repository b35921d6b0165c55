// Children on POSIX systems: fork and execve, wait4 for the status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ks::tools::test {

// A started child; finish() waits for it.
struct Child : ChildFiles {
  pid_t pid = -1;
};

// Starts `program` with `args`; standard input is /dev/null, standard output
// and error go to files in `scratch` (or to options.stdoutPath).
inline Child start(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& scratch, const RunOptions& options = {}) {
  Child c;
  static_cast<ChildFiles&>(c) = ChildFiles(scratch, options);
  const std::vector<std::string> line = commandLine(program, args);
  std::vector<char*> argv;
  for (const std::string& a : line) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  rlimit limit{};
  if (options.fileSizeLimit) limit.rlim_cur = limit.rlim_max = rlim_t(*options.fileSizeLimit);
  // A pipe whose reader is gone before the child starts.
  int pipeEnds[2] = {-1, -1};
  if (options.closedStderr) {
    if (pipe(pipeEnds) != 0) return c;
    close(pipeEnds[0]);
  }
  // Only async-signal-safe calls between fork and exec.
  c.pid = fork();
  if (c.pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = options.closedStderr ? pipeEnds[1]
                                   : open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    if (options.fileSizeLimit && !options.fileSizeSignal) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, nullptr);
    }
    if (options.fileSizeLimit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  if (options.closedStderr) close(pipeEnds[1]);
  return c;
}

inline ToolRun finish(const Child& c) {
  ToolRun r;
  if (c.pid > 0) {
    int ws = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(c.timeoutSeconds);
    while (c.timeoutSeconds > 0 && wait4(c.pid, &ws, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(c.pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (c.timeoutSeconds <= 0) wait4(c.pid, &ws, 0, &usage);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.peakKiB = usage.ru_maxrss;
  }
  c.read(r);
  return r;
}

}  // namespace ks::tools::test
