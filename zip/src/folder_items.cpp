#include "folder_items.h"

#include "plugin.h"

namespace ks::zip::plugin::items {
namespace {

using CountFieldsFn = intptr_t (*)(KSString, KSString);
using NthFieldFn = KSString (*)(KSString, KSString, intptr_t);
using ChildNoAliasFn = KSObject (*)(KSObject, KSString, bool);
using ChildFn = KSObject (*)(KSObject, KSString);
using CreateAsFolderFn = void (*)(KSObject);
using ItemFn = KSObject (*)(KSObject, intptr_t);

// Only found addresses are kept, so a folder that could not offer the method
// does not hide it from the next one.
struct MethodCache {
  CountFieldsFn countFields = nullptr;
  NthFieldFn nthField = nullptr;
  ChildNoAliasFn childNoAlias = nullptr;
  ChildFn child = nullptr;
  CreateAsFolderFn createAsFolder = nullptr;
  ItemFn item = nullptr;
};

MethodCache cache;

template <class Fn>
Fn globalMethod(Fn& slot, const char* declaration) noexcept {
  if (!slot) slot = host::as<Fn>(host::loadGlobalMethod(declaration));
  return slot;
}

template <class Fn>
Fn objectMethod(Fn& slot, KSObject object, const char* declaration) noexcept {
  if (!slot) slot = host::as<Fn>(host::loadObjectMethod(object, declaration));
  return slot;
}

}  // namespace

void clearMethodCache() noexcept { cache = MethodCache{}; }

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
  auto f = globalMethod(cache.countFields,
                        "CountFields(aString as String, separator as String) as Integer");
  return f ? f(s, separator) : 0;
}

host::String nthField(KSString s, KSString separator, intptr_t index) noexcept {
  auto f = globalMethod(
      cache.nthField,
      "NthField(aString as String, separator as String, index as Integer) as String");
  return host::String(f ? f(s, separator, index) : nullptr);
}

host::Object child(KSObject folder, KSString name) noexcept {
  if (!folder) return host::Object();
  if (hostVersion >= 2019.02) {
    auto f = objectMethod(cache.childNoAlias, folder,
                          "Child(Name as String,followAlias as Boolean) as FolderItem");
    return host::Object(f ? f(folder, name, false) : nullptr);
  }
  auto f = objectMethod(cache.child, folder, "Child(Name as String) as FolderItem");
  return host::Object(f ? f(folder, name) : nullptr);
}

void createAsFolder(KSObject item) noexcept {
  if (!item) return;
  if (auto f = objectMethod(cache.createAsFolder, item, "CreateAsFolder()")) f(item);
}

host::Object item(KSObject folder, intptr_t index) noexcept {
  if (!folder) return host::Object();
  auto f = objectMethod(cache.item, folder, "Item(index as Integer) as FolderItem");
  return host::Object(f ? f(folder, index) : nullptr);
}

std::string_view bytesOf(KSString s) noexcept {
  if (!s) return {};
  const intptr_t n = host::byteLength(s);
  const char* p = host::stringCString(s);
  if (!p || n <= 0) return {};
  return {p, static_cast<size_t>(n)};
}

bool convertPath(KSString path, NativePath& out, bool wantUtf8) noexcept {
  if (!path || !out.utf16.convert(path, KS_ENCODING_UTF16) || out.wide().empty()) return false;
  if (wantUtf8 && (!out.utf8.convert(path, KS_ENCODING_UTF8) || out.utf8.size() == 0))
    return false;
  return true;
}

}  // namespace ks::zip::plugin::items
