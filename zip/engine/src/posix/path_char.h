// Paths as the POSIX file calls take them: UTF-8 bytes.
#pragma once

namespace ks::zip::detail {
using PathChar = char;
}  // namespace ks::zip::detail
