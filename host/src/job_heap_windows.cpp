// The shared heap on Windows: the process heap, which the current C run-time
// allocates from and frees into.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "ks/job_heap.h"

namespace ks {

void* jobHeapAllocate(size_t bytes, bool zeroed) noexcept {
  if (bytes == 0) bytes = 1;
  return HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, bytes);
}

void jobHeapFree(void* block) noexcept {
  // HeapFree's behaviour for nil is undefined.
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace ks
