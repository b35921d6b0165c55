// Processors without x86's split vector state.
#include "upper_state.h"

namespace ks::zip::test {

UpperState upperVectorState() noexcept { return UpperState::Unknown; }

}  // namespace ks::zip::test
