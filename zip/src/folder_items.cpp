#include "folder_items.h"

#include "plugin.h"

namespace ks::zip::plugin::items {

const char* folderTestName() noexcept {
  return hostVersion >= 2020.0 ? "IsFolder" : "Directory";
}

bool readBool(KSObject item, const char* name, bool& out) noexcept {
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

intptr_t countFields(KSString s, KSString separator) noexcept {
  auto f = host::CountFieldsMethod();
  return f ? f(s, separator) : 0;
}

host::String nthField(KSString s, KSString separator, intptr_t index) noexcept {
  auto f = host::NthFieldMethod();
  return host::String(f ? f(s, separator, index) : nullptr);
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

void createAsFolder(KSObject item) noexcept {
  if (!item) return;
  if (auto f = host::CreateAsFolderMethod(item)) f(item);
}

host::Object item(KSObject folder, intptr_t index) noexcept {
  if (!folder) return host::Object();
  auto f = host::ItemMethod(folder);
  return host::Object(f ? f(folder, index) : nullptr);
}

std::string_view bytesOf(KSString s) noexcept {
  if (!s) return {};
  const intptr_t n = host::byteLength(s);
  const char* p = host::stringCString(s);
  if (!p || n <= 0) return {};
  return {p, static_cast<size_t>(n)};
}

bool convertPath(KSString path, NativePath& out) noexcept {
  return path && out.utf16.convert(path, KS_ENCODING_UTF16) && !out.wide().empty();
}

}  // namespace ks::zip::plugin::items
