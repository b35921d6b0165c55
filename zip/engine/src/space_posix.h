// Disk room of an open file, where POSIX systems differ: one definition per
// system, chosen by the build.
#pragma once

#include <cstdint>

namespace ks::zip::detail {

// Room for `size` bytes from the start of the open file `fd`, whose size
// stays as it is. A hint: a failure changes nothing.
void reserveSpace(int fd, uint64_t size) noexcept;

// Gives the disk blocks of `size` bytes from `offset` back to the system (a
// hole, read as zeros); the file's size stays. Bytes the system cannot free
// alone (part of a block, where only whole blocks can be) keep their value.
// False where the system or the file system cannot.
bool releaseSpace(int fd, uint64_t offset, uint64_t size) noexcept;

}  // namespace ks::zip::detail
