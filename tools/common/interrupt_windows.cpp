// Ctrl-C and the other console events as a flag, through the console's
// handler, which Windows runs on a thread of its own.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>

#include "console.h"

namespace ks::tools {

namespace {

// The first event's exit status, in the numbers a POSIX shell would show
// for the matching signal: 130 for Ctrl-C and Ctrl-Break (SIGINT), 129 for a
// closed console (SIGHUP), 143 for logoff and shutdown (SIGTERM).
std::atomic<int> gStatus{0};

// The handler's thread and the tool's meet here: the tool starts writing an
// archive only while no handler is deciding to end the process, and a
// handler ends it only while no archive is being written.
std::mutex gWritingLock;
bool gWriting = false;  // guarded by gWritingLock
int gEvents = 0;        // guarded by gWritingLock

int statusOf(DWORD event) noexcept {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return 130;
    case CTRL_CLOSE_EVENT: return 129;
    default: return 143;
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  {
    std::lock_guard<std::mutex> lock(gWritingLock);
    int expected = 0;
    gStatus.compare_exchange_strong(expected, statusOf(event));
    // A second event while no archive is being written ends the tool at once.
    if (++gEvents >= 2 && !gWriting) TerminateProcess(GetCurrentProcess(), UINT(gStatus.load()));
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // After the other events Windows ends the process as soon as the handler
  // returns (or a few seconds later): wait here, so that the tool can close
  // its archive and exit by itself in that time.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// A process started with Ctrl-C ignored (CREATE_NEW_PROCESS_GROUP, or a
// parent's SetConsoleCtrlHandler(nil, TRUE)) keeps ignoring it: Windows
// delivers no Ctrl-C to any handler then. No file size limit or broken pipe
// ends a process here, so there is nothing else to ignore.
void installInterruptFlag() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() noexcept { return gStatus.load(std::memory_order_relaxed) != 0; }

int interruptedExitStatus() noexcept { return gStatus.load(std::memory_order_relaxed); }

void beginWriting() noexcept {
  std::lock_guard<std::mutex> lock(gWritingLock);
  gWriting = true;
}

void endWriting() noexcept {
  std::lock_guard<std::mutex> lock(gWritingLock);
  gWriting = false;
}

}  // namespace ks::tools
