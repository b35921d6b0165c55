// Children on Windows: CreateProcessW with the arguments quoted as the C
// run-time splits them again, standard handles redirected to files.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>

namespace ks::tools::test {

// A started child; finish() waits for it.
struct Child : ChildFiles {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// One argument as CommandLineToArgvW and the C run-time read it back:
// quoted when it holds blanks or quotes, backslashes doubled before a quote.
inline std::wstring quotedArgument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t ch : a) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += ch;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// A file for a child's standard handle; others may read it meanwhile.
inline HANDLE inheritedFile(const std::filesystem::path& p, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `program` with `args`; standard input is NUL, standard output and
// error go to files in `scratch` (or to options.stdoutPath). A file size
// limit and SIGPIPE have no counterpart here: tests that need them skip on
// Windows.
inline Child start(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& scratch, const RunOptions& options = {}) {
  Child c;
  static_cast<ChildFiles&>(c) = ChildFiles(scratch, options);
  if (options.fileSizeLimit || options.closedStderr) return c;
  std::wstring line;
  // Arguments are UTF-8, as the tools read them back from the command line.
  for (const std::string& a : commandLine(program, args))
    line += (line.empty() ? L"" : L" ") +
            quotedArgument(std::filesystem::path(std::u8string(a.begin(), a.end())).wstring());
  HANDLE in = inheritedFile(L"NUL", false);
  HANDLE out = inheritedFile(c.outPath, true);
  HANDLE err = inheritedFile(c.errPath, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring app = std::filesystem::path(program).wstring();
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
    c.pid = pi.dwProcessId;
  }
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return c;
}

// The exit code (a child still running after its timeout is ended with
// 128 + 9, as a kill would give on POSIX) and what it wrote.
inline ToolRun finish(const Child& c) {
  ToolRun r;
  if (c.process) {
    const DWORD wait = c.timeoutSeconds > 0 ? DWORD(c.timeoutSeconds * 1000) : INFINITE;
    if (WaitForSingleObject(c.process, wait) == WAIT_TIMEOUT) {
      TerminateProcess(c.process, 128 + 9);
      WaitForSingleObject(c.process, INFINITE);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(c.process, &code)) r.status = int(code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(c.process, &memory, sizeof memory))
      r.peakKiB = long(memory.PeakWorkingSetSize / 1024);
    CloseHandle(c.process);
  }
  c.read(r);
  return r;
}

}  // namespace ks::tools::test
