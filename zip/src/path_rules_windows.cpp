// Windows reads "\" as a separator and ":" as a drive or stream mark, turns a
// device name (with any extension) into the device, and drops a trailing dot
// or space, so that "a." would be the file "a". Each of these would put the
// entry somewhere else than its name says. The device names are the ones
// Windows's naming rules reserve: CON, PRN, AUX, NUL, COM and LPT with a
// digit from 0 to 9 or a superscript 1, 2 or 3, CONIN$ and CONOUT$.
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
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (sameLetters(base, device)) return true;
  const std::string_view port = base.substr(0, 3);
  if (!sameLetters(port, "COM") && !sameLetters(port, "LPT")) return false;
  // A digit, or a superscript one, two or three ("¹", "²", "³" in UTF-8).
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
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
