// Linux: the blocks are allocated in few large extents instead of as the
// writes come.
#include <fcntl.h>

#include <cstdint>

#include "reserve.h"

namespace ks::zip::detail {

void reserveSpace(int fd, uint64_t size) noexcept {
  if (size > 0 && size <= static_cast<uint64_t>(INT64_MAX))
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

}  // namespace ks::zip::detail
