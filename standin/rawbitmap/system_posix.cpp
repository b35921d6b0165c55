/*
 * Sizes the thread pool from the affinity mask where the system exposes one, else from the C++
 * library's count, and passes huge-page hints to madvise, whose failure is ignored.
 */
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <thread>

#include "system.h"

namespace ks::rawbitmap {

int32_t machineCores() noexcept {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's mask is larger than cpu_set_t; the count below then serves.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int32_t>(std::min<unsigned>(n, INT32_MAX)) : 1;
}

// Huge pages cut the page faults of the first touch by a factor of 512.
void adviseLargePages(void* p, size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size < 2 * kHugePage) return;
  // Rounds inward so that neighbouring memory is not advised: 4 MiB starting at address 1 MiB
  // gives 2 MiB to 4 MiB.
  auto begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  auto end = (reinterpret_cast<uintptr_t>(p) + size) & ~(uintptr_t{kHugePage} - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

// Makes Pool::instance() use the plain static, whose destructor joins the workers at exit.
bool threadsEndBeforeStatics() noexcept { return false; }

}  // namespace ks::rawbitmap
