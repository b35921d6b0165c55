// Whether a block of the shared heap (ks/job_heap.h) is still allocated, as
// the platform's heap itself tells it.
#pragma once

namespace ks::testing {

enum class BlockState { inUse, released, unknown };

// `unknown` where the platform cannot tell without touching freed memory.
BlockState heapBlockState(const void* block) noexcept;

}  // namespace ks::testing
