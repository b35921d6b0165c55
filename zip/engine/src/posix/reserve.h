// Disk room for a file about to be written, where POSIX systems differ: one
// definition per system, chosen by the build.
#pragma once

#include <cstdint>

namespace ks::zip::detail {

// Room for `size` bytes from the start of the open file `fd`, whose size
// stays as it is. A hint: a failure changes nothing.
void reserveSpace(int fd, uint64_t size) noexcept;

}  // namespace ks::zip::detail
