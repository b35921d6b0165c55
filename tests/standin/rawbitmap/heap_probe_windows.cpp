// The process heap's own list of blocks: a block freed into another heap (a
// run-time's private one) is still listed here as busy.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "heap_probe.h"

namespace ks::testing {

BlockState heapBlockState(const void* block) noexcept {
  HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return BlockState::unknown;
  PROCESS_HEAP_ENTRY entry{};
  bool busy = false;
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.lpData == block) {
      busy = true;
      break;
    }
  }
  HeapUnlock(heap);
  return busy ? BlockState::inUse : BlockState::released;
}

}  // namespace ks::testing
