// The heap shared by the effects and the raw-bitmap engine. The records and
// tables of an asynchronous call are allocated by the effect and freed by the
// engine, two libraries that may have been built with different C run-times;
// both sides go through these two functions, and each platform defines them
// as the heap every run-time of that platform frees into:
//
// - Windows: HeapAlloc and HeapFree on GetProcessHeap(). The current C
//   run-time (UCRT) allocates from the process heap, so a base plugin built
//   with it frees these blocks with free(). The older msvcrt.dll, which
//   mingw links by default, need not use that heap (Wine's keeps one of its
//   own), so its malloc and free are never used for them.
// - Linux and other POSIX systems: malloc and free of the C library, of which
//   a process has exactly one.
#pragma once

#include <cstddef>

namespace ks {

// `bytes` (at least one) from the shared heap, zero-filled when `zeroed`;
// nil when none can be had.
void* jobHeapAllocate(size_t bytes, bool zeroed) noexcept;

// Gives back a block of jobHeapAllocate, or of the platform's definition
// above when it comes from a library built elsewhere. Nil is ignored.
void jobHeapFree(void* block) noexcept;

}  // namespace ks
