// Runs a tool as a child process and keeps its exit status and output:
// what is shared, then the platform's way of starting and waiting for it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ks/test/files.h"

namespace ks::tools::test {

struct ToolRun {
  int status = -1;  // the exit status; 128 + N for signal N
  std::string out, err;
  long peakKiB = 0;  // the child's largest resident set
};

struct RunOptions {
  std::filesystem::path stdoutPath;  // empty: a file in the scratch folder
  // RLIMIT_FSIZE of the child, with SIGXFSZ ignored, so that a write past it
  // fails with EFBIG as on a full disk instead of killing the tool...
  std::optional<uint64_t> fileSizeLimit;
  // ...or with SIGXFSZ's default action, as a shell's ulimit -f leaves it.
  bool fileSizeSignal = false;
  // Standard error is a pipe whose reader has gone (a pipeline's other end
  // ended): a write to it raises SIGPIPE.
  bool closedStderr = false;
  // A child still running then is killed (status 128 + SIGKILL): a tool that
  // hangs fails its test instead of stopping the suite.
  double timeoutSeconds = 0;
};

// The scratch folder of test `name` of `suite`, in the build. The suites'
// second run, on a host that gives nil for empty strings
// (KS_STANDIN_NIL_EMPTY_STRINGS=1), has folders of its own: both runs may go at once.
inline std::filesystem::path scratchDir(const std::string& suite, const char* name) {
  const char* nil = std::getenv("KS_STANDIN_NIL_EMPTY_STRINGS");
  const bool nilRun = nil && std::string(nil) == "1";
  return std::filesystem::path(KS_BINARY_DIR) / "tests-tmp" / (nilRun ? suite + "-nil" : suite) / name;
}

using ::ks::test::readFile;

// Where a started child's standard output and error go. A caller may watch
// errPath while the child runs, so nothing of an earlier run is left there.
struct ChildFiles {
  std::filesystem::path outPath, errPath;
  double timeoutSeconds = 0;

  ChildFiles() = default;
  ChildFiles(const std::filesystem::path& scratch, const RunOptions& options)
      : outPath(options.stdoutPath.empty() ? scratch / "stdout" : options.stdoutPath),
        errPath(scratch / "stderr"),
        timeoutSeconds(options.timeoutSeconds) {
    std::filesystem::create_directories(scratch);
    std::filesystem::remove(errPath);
  }

  // What the child wrote, once it has ended.
  void read(ToolRun& r) const {
    if (std::filesystem::is_regular_file(outPath)) r.out = readFile(outPath);
    r.err = readFile(errPath);
  }
};

// The command line that starts `program` with `args`: every start goes
// through here, so a launcher (an emulator for another architecture) is put
// in front in this one place.
inline std::vector<std::string> commandLine(const std::string& program,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> line;
  // Only programs of this build need the launcher; the machine's own tools
  // (unzip, env) start as they are. Under Wine the test is itself a Windows
  // program, which starts others directly: KS_EMULATOR is empty there.
  if (program.starts_with(KS_BINARY_DIR "/")) {
    std::istringstream words(KS_EMULATOR);
    for (std::string w; words >> w;) line.push_back(w);
  }
  line.push_back(program);
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

}  // namespace ks::tools::test

#ifdef _WIN32
#include "run_windows.h"
#else
#include "run_posix.h"
#endif

namespace ks::tools::test {

inline ToolRun run(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& scratch, const RunOptions& options = {}) {
  return finish(start(program, args, scratch, options));
}

}  // namespace ks::tools::test
