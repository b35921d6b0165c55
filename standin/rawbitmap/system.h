// What the engine asks of the operating system: one implementation per
// platform, chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::rawbitmap {

// The processors this process may run on (at least 1).
int32_t machineCores() noexcept;

// A hint that the `size` bytes at `p`, about to be touched by the engine's
// threads, are better backed by large pages; nothing where the system has
// no such hint.
void adviseLargePages(void* p, size_t size) noexcept;

// Whether the engine's threads can be gone before the library's static
// objects are destroyed: on Windows a process that exits ends its other
// threads first and only then runs a DLL's destructors, so a pool that joins
// its threads there would wait forever. Such a pool is left to the process's
// end instead.
bool threadsEndBeforeStatics() noexcept;

}  // namespace ks::rawbitmap
