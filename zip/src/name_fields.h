// An entry name split at "/" in one pass, into the fields the host's
// CountFields and NthField give for it: none for an empty name, otherwise one
// more than there are "/", empty fields (from a leading, doubled or trailing
// "/") included. Asking the host for each field in turn costs time in the
// square of the name's length.
#pragma once

#include <string_view>
#include <vector>

namespace ks::zip::plugin {

// Views into `name`, in order; may throw std::bad_alloc.
inline std::vector<std::string_view> splitFields(std::string_view name) {
  std::vector<std::string_view> fields;
  if (name.empty()) return fields;
  size_t start = 0;
  for (size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', start)) {
    fields.push_back(name.substr(start, at - start));
    start = at + 1;
  }
  fields.push_back(name.substr(start));
  return fields;
}

}  // namespace ks::zip::plugin
