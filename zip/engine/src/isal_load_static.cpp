#include "isal_load.h"

namespace ks::zip::detail {

// ISA-L linked into the library itself: always there.
bool loadIsal(IsalApi& api) noexcept {
  api = {::isal_inflate_init, ::isal_inflate_reset, ::isal_inflate, ::crc32_gzip_refl};
  return true;
}

}  // namespace ks::zip::detail
