// The heap from which every table and every record handed to the engine
// comes: the one shared with the base plugin (ks/job_heap.h), since the
// engine frees what it takes over. Allocation goes through one replaceable
// routine so that tests can make it fail.
#pragma once

#include <cstddef>

namespace ks::effects {

// `bytes` from the shared heap, zero-filled when `zeroed`; nil when none can
// be had.
void* heapAllocate(size_t bytes, bool zeroed) noexcept;

// Gives back what heapAllocate returned (nil is ignored).
void heapFree(void* block) noexcept;

// For tests: the routine heapAllocate calls (nil restores the shared heap).
// What it returns must come from ks::jobHeapAllocate, since it is freed by
// heapFree or by the engine.
using HeapAllocator = void* (*)(size_t bytes, bool zeroed) noexcept;
void setHeapAllocator(HeapAllocator allocator) noexcept;

}  // namespace ks::effects
