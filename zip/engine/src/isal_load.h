// The ISA-L functions the engine calls, found at run time by the platform's
// loader (posix/isal_load_posix.cpp) or taken from a static link
// (isal_load_static.cpp). The prototypes come from the installed header.
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace ks::zip::detail {

struct IsalApi {
  decltype(&::isal_inflate_init) inflateInit;
  decltype(&::isal_inflate_reset) inflateReset;
  decltype(&::isal_inflate) inflate;
  decltype(&::crc32_gzip_refl) crc32;
};

// Fills `api` and returns true when every function is there; false otherwise
// (no library, or one without all of them), leaving the engine on zlib.
bool loadIsal(IsalApi& api) noexcept;

}  // namespace ks::zip::detail
