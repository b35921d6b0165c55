#include <csignal>

#include "console.h"

namespace ks::tools {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written only by the handler: the first signal's number.
volatile std::sig_atomic_t gSignal = 0;

// Only async-signal-safe work: the flag, then the default action back for
// all three, so the next one ends the process.
extern "C" void onInterrupt(int signal) {
  if (gSignal == 0) gSignal = signal;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int s : kSignals) sigaction(s, &fallback, nullptr);
}

}  // namespace

void installInterruptFlag() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  // The others wait while the handler runs and then find the default action.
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

}  // namespace ks::tools
