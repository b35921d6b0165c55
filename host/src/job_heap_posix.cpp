// The shared heap on POSIX systems: the C library's malloc and free.
#include <cstdlib>

#include "ks/job_heap.h"

namespace ks {

void* jobHeapAllocate(size_t bytes, bool zeroed) noexcept {
  if (bytes == 0) bytes = 1;
  return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

void jobHeapFree(void* block) noexcept { std::free(block); }

}  // namespace ks
