#include <dlfcn.h>

#include "isal_load.h"

namespace ks::zip::detail {
namespace {

template <typename Fn>
bool find(void* library, const char* name, Fn& fn) {
  void* p = dlsym(library, name);
  fn = reinterpret_cast<Fn>(p);
  return p != nullptr;
}

}  // namespace

// The library stays loaded for the life of the process: the codec table keeps
// pointers into it.
bool loadIsal(IsalApi& api) noexcept {
  void* library = dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  if (find(library, "isal_inflate_init", api.inflateInit) &&
      find(library, "isal_inflate_reset", api.inflateReset) && find(library, "isal_inflate", api.inflate) &&
      find(library, "crc32_gzip_refl", api.crc32))
    return true;
  dlclose(library);
  return false;
}

}  // namespace ks::zip::detail
