#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "system.h"

namespace ks::rawbitmap {

// The processors of the process's affinity mask (its processor group), else
// whatever the C++ library counts.
int32_t machineCores() noexcept {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    const int n = std::popcount(static_cast<uintptr_t>(process));
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int32_t>(std::min<unsigned>(n, INT32_MAX)) : 1;
}

// Large pages on Windows need a privilege and memory of their own
// (VirtualAlloc with MEM_LARGE_PAGES); buffers from the heap stay as they are.
void adviseLargePages(void*, size_t) noexcept {}

bool threadsEndBeforeStatics() noexcept { return true; }

}  // namespace ks::rawbitmap
