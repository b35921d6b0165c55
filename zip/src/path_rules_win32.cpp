// Windows reads "\" as a separator and ":" as a drive or stream mark, turns a
// device name (with any extension) into the device, and drops a trailing dot
// or space, so that "a." would be the file "a". Each of these would put the
// entry somewhere else than its name says.
#include "path_rules.h"

namespace ks::zip::plugin {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool isDeviceName(std::string_view field) {
  // The part before the first dot, without the spaces Windows drops at its end.
  std::string_view base = field.substr(0, field.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (sameLetters(base, device)) return true;
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return sameLetters(base.substr(0, 3), "COM") || sameLetters(base.substr(0, 3), "LPT");
  return false;
}

}  // namespace

bool platformRefusesField(std::string_view field) noexcept {
  if (field.empty()) return false;  // skipped by the walk
  if (field.find_first_of("\\:") != std::string_view::npos) return true;
  // "." names the folder itself, as on every platform.
  if (field != "." && (field.back() == '.' || field.back() == ' ')) return true;
  return isDeviceName(field);
}

}  // namespace ks::zip::plugin
