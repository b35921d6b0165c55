// Processors whose ISA-L code leaves no vector state to clear.
#include "vector_state.h"

namespace ks::zip::detail {

void clearUpperVectors() noexcept {}

}  // namespace ks::zip::detail
