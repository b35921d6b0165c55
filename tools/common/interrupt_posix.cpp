#include <unistd.h>

#include <atomic>
#include <csignal>

#include "console.h"

namespace ks::tools {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, with the three signals blocked: the first
// signal's number and how many came (counted up to 2). gWriting is set only
// by kszip, whose one thread also takes the signals; in kseffects an engine
// thread may take them, and gWriting stays 0 there.
volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gCount = 0;
// Set by the tool while an archive file is being written.
volatile std::sig_atomic_t gWriting = 0;

// Only async-signal-safe work: the flag, and _exit for a second signal
// while no archive is being written.
extern "C" void onInterrupt(int signal) {
  if (gSignal == 0) gSignal = signal;
  if (gCount < 2) gCount = gCount + 1;
  if (gCount >= 2 && !gWriting) _exit(128 + int(gSignal));
}

}  // namespace

void installInterruptFlag() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  // The others wait while the handler runs.
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

bool interrupted() noexcept { return gSignal != 0; }

int interruptedExitStatus() noexcept { return 128 + int(gSignal); }

void beginWriting() noexcept {
  gWriting = 1;
  // The flag is set before the first byte is written, as the handler sees it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void endWriting() noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gWriting = 0;
}

}  // namespace ks::tools
