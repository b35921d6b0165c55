#include "heap.h"

#include <atomic>
#include <cstdlib>

namespace ks::effects {
namespace {

void* cHeap(size_t bytes, bool zeroed) noexcept {
  return zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

// Atomic: asynchronous work ends on engine threads while a test swaps it.
std::atomic<HeapAllocator> allocator{&cHeap};

}  // namespace

void* heapAllocate(size_t bytes, bool zeroed) noexcept {
  return allocator.load(std::memory_order_relaxed)(bytes, zeroed);
}

void setHeapAllocator(HeapAllocator a) noexcept {
  allocator.store(a ? a : &cHeap, std::memory_order_relaxed);
}

}  // namespace ks::effects
