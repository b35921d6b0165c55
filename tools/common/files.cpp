/*
 * Sends the question of why an operation failed to one platform function per kind of access, and
 * turns any exception into an empty reason.
 */
#include "files.h"

namespace ks::tools {

std::string failureReason(const std::filesystem::path& path, FileAccess access) noexcept {
  try {
    switch (access) {
      case FileAccess::Read: return detail::whyUnreadable(path);
      case FileAccess::Create: return detail::whyUncreatable(path);
      case FileAccess::Write: return detail::whyUnwritable(path);
    }
  } catch (...) {
  }
  return {};
}

}  // namespace ks::tools
