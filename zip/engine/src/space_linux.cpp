// Linux: the blocks are allocated in few large extents instead of as the
// writes come, and given back by punching a hole.
#include <fcntl.h>

#include <cstdint>

#include "space_posix.h"

namespace ks::zip::detail {

void reserveSpace(int fd, uint64_t size) noexcept {
  if (size > 0 && size <= static_cast<uint64_t>(INT64_MAX))
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

bool releaseSpace(int fd, uint64_t offset, uint64_t size) noexcept {
  if (offset > static_cast<uint64_t>(INT64_MAX) || size > static_cast<uint64_t>(INT64_MAX) - offset)
    return false;
  return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                     static_cast<off_t>(size)) == 0;
}

}  // namespace ks::zip::detail
