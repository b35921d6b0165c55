#include "heap.h"

#include <atomic>

#include "ks/job_heap.h"

namespace ks::effects {
namespace {

// Atomic: asynchronous work ends on engine threads while a test swaps it.
std::atomic<HeapAllocator> allocator{&jobHeapAllocate};

}  // namespace

void* heapAllocate(size_t bytes, bool zeroed) noexcept {
  return allocator.load(std::memory_order_relaxed)(bytes, zeroed);
}

void heapFree(void* block) noexcept { jobHeapFree(block); }

void setHeapAllocator(HeapAllocator a) noexcept {
  allocator.store(a ? a : &jobHeapAllocate, std::memory_order_relaxed);
}

}  // namespace ks::effects
