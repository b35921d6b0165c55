/*
 * Reads FolderItem properties and reaches child items through host methods looked up on the
 * folder, picking names and methods by hostVersion. pluginMain must have set that first; at 0 the
 * older forms are chosen. A null folder or absent method gives an empty wrapper.
 */
#include "folder_items.h"

#include "plugin.h"

namespace ks::zip::plugin::items {

const char* folderTestName() noexcept {
  return hostVersion >= 2020.0 ? "IsFolder" : "Directory";
}

bool readBool(KSObject item, const char* name, bool& out) noexcept {
  // Preset, so the caller has a defined value when the read fails.
  out = false;
  return host::propBool(item, name, &out);
}

bool readString(KSObject item, const char* name, host::String& out) noexcept {
  return host::propString(item, name, out.out());
}

bool readInteger(KSObject item, const char* name, intptr_t& out) noexcept {
  out = 0;
  return host::propInteger(item, name, &out);
}

host::Object child(KSObject folder, KSString name) noexcept {
  if (!folder) return host::Object();
  if (hostVersion >= 2019.02) {
    auto f = host::ChildNoAliasMethod(folder);
    return host::Object(f ? f(folder, name, false) : nullptr);
  }
  auto f = host::ChildMethod(folder);
  return host::Object(f ? f(folder, name) : nullptr);
}

host::Object item(KSObject folder, intptr_t index) noexcept {
  if (!folder) return host::Object();
  auto f = host::ItemMethod(folder);
  return host::Object(f ? f(folder, index) : nullptr);
}

bool convertPath(KSString path, NativePath& out) noexcept {
  // The null test must come first.
  return path && out.utf16.convert(path, KS_ENCODING_UTF16) && !out.wide().empty();
}

}  // namespace ks::zip::plugin::items
