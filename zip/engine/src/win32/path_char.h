// Paths as the Windows file calls take them: UTF-16 in wchar_t.
#pragma once

namespace ks::zip::detail {
using PathChar = wchar_t;
}  // namespace ks::zip::detail
