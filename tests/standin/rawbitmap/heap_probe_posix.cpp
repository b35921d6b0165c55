// AddressSanitizer poisons a freed block (and keeps it in quarantine); the C
// library alone gives no way to ask.
#include "heap_probe.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace ks::testing {

BlockState heapBlockState(const void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  return __asan_address_is_poisoned(block) ? BlockState::released : BlockState::inUse;
#else
  (void)block;
  return BlockState::unknown;
#endif
}

}  // namespace ks::testing
