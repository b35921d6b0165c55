// The C run-time heap, from which every table and every record handed to the
// engine comes (the engine frees what it takes over with free). Allocation
// goes through one replaceable routine so that tests can make it fail.
#pragma once

#include <cstddef>

namespace ks::effects {

// `bytes` from the heap, zero-filled when `zeroed`; nil when none can be had.
void* heapAllocate(size_t bytes, bool zeroed) noexcept;

// For tests: the routine heapAllocate calls (nil restores malloc and calloc).
// What it returns must come from malloc or calloc, since it is freed with free.
using HeapAllocator = void* (*)(size_t bytes, bool zeroed) noexcept;
void setHeapAllocator(HeapAllocator allocator) noexcept;

}  // namespace ks::effects
