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

}  // namespace ks::rawbitmap
