// FolderItem members the library calls by declaration, through the binding's
// table of host methods; every call here borrows its arguments and hands back
// new references in owning wrappers.
#pragma once

#include <cstdint>
#include <string_view>

#include "ks/host.h"

namespace ks::zip::plugin::items {

// "IsFolder" from 2020.0, "Directory" below: the host offers only one of them.
const char* folderTestName() noexcept;

// Property reads; false when the host could not read the property.
bool readBool(KSObject item, const char* name, bool& out) noexcept;
bool readString(KSObject item, const char* name, host::String& out) noexcept;
bool readInteger(KSObject item, const char* name, intptr_t& out) noexcept;

// Child by name, without following an alias where the host can say so.
host::Object child(KSObject folder, KSString name) noexcept;
// "Item(index as Integer) as FolderItem", from 1.
host::Object item(KSObject folder, intptr_t index) noexcept;

// A path converted for the engine (UTF-16).
struct NativePath {
  host::StringBytes utf16;
  std::u16string_view wide() const noexcept {
    return {static_cast<const char16_t*>(utf16.data()), utf16.size() / sizeof(char16_t)};
  }
};

// Converts a path string; false when a conversion fails or the path is empty.
bool convertPath(KSString path, NativePath& out) noexcept;

}  // namespace ks::zip::plugin::items
