// Whether the upper halves of the vector registers are in use now, as the
// processor reports it; for the test that the codecs leave them clear.
#pragma once

namespace ks::zip::test {

enum class UpperState { Clean, InUse, Unknown };

// Unknown where the processor cannot report it (no XGETBV with ECX = 1, or
// no vector registers with upper halves at all).
UpperState upperVectorState() noexcept;

}  // namespace ks::zip::test
