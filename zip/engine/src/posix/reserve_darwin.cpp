// macOS has no fallocate: F_PREALLOCATE allocates past the file's physical
// end without changing its size, in one contiguous run when the volume has
// one, else wherever the room is.
#include <fcntl.h>

#include <cstdint>

#include "reserve.h"

namespace ks::zip::detail {

void reserveSpace(int fd, uint64_t size) noexcept {
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return;
  fstore_t store = {};
  store.fst_flags = F_ALLOCATECONTIG | F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = static_cast<off_t>(size);
  if (::fcntl(fd, F_PREALLOCATE, &store) == -1) {
    store.fst_flags = F_ALLOCATEALL;
    (void)::fcntl(fd, F_PREALLOCATE, &store);
  }
}

}  // namespace ks::zip::detail
