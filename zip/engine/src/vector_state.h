// The vector registers' state after code that may leave it dirty.
#pragma once

namespace ks::zip::detail {

// Clears the upper halves of the vector registers where the processor has
// them (x86 with AVX) and does nothing elsewhere. ISA-L's x86-64 routines
// return with them in use, and every SSE instruction after (zlib's deflate
// in the writer's loop, the C library's) then pays for the mixed state until
// something clears it. Cheap: one instruction.
void clearUpperVectors() noexcept;

}  // namespace ks::zip::detail
