// POSIX paths know only "/" as a separator, and that has split the name already.
#include "path_rules.h"

namespace ks::zip::plugin {

bool platformRefusesField(std::string_view) noexcept { return false; }

}  // namespace ks::zip::plugin
