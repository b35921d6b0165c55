// macOS has no fallocate: F_PREALLOCATE allocates past the file's physical
// end without changing its size, in one contiguous run when the volume has
// one, else wherever the room is; F_PUNCHHOLE frees whole blocks only.
#include <fcntl.h>
#include <sys/mount.h>

#include <cstdint>

#include "space_posix.h"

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

bool releaseSpace(int fd, uint64_t offset, uint64_t size) noexcept {
  if (offset > static_cast<uint64_t>(INT64_MAX) || size > static_cast<uint64_t>(INT64_MAX) - offset)
    return false;
  struct statfs volume;
  if (::fstatfs(fd, &volume) != 0 || volume.f_bsize == 0) return false;
  // The whole blocks inside the range: a block it shares with bytes outside
  // keeps them.
  const uint64_t block = volume.f_bsize;
  const uint64_t first = (offset + block - 1) / block * block;
  const uint64_t end = (offset + size) / block * block;
  if (end <= first) return false;
  fpunchhole_t hole = {};
  hole.fp_offset = static_cast<off_t>(first);
  hole.fp_length = static_cast<off_t>(end - first);
  return ::fcntl(fd, F_PUNCHHOLE, &hole) == 0;
}

}  // namespace ks::zip::detail
