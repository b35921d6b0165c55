// Declarations as the host parses them, and the C shape of a value as the
// typed call layer compares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ks/plugin_abi.h"

namespace ks::standin {

// How a value crosses a C call. Declared types and C++ argument types both
// map to one of these; the typed call layer compares them before calling.
struct TypeCode {
  enum class Kind : uint8_t { Invalid, Void, Nil, Signed, Unsigned, Boolean, Float, String, Object, Ptr };
  Kind kind = Kind::Invalid;
  uint8_t size = 0;    // bytes of the value (of the pointee when byRef)
  bool byRef = false;  // passed as a pointer to the value ("ByRef")

  static constexpr TypeCode nil() noexcept { return {Kind::Nil, sizeof(void*), false}; }
  static constexpr TypeCode none() noexcept { return {Kind::Void, 0, false}; }
  friend constexpr bool operator==(TypeCode, TypeCode) = default;
  std::string describe() const;  // "Int32", "ByRef Boolean", "Object" ...
};

namespace detail {
template <class T>
constexpr TypeCode scalarCode() noexcept {
  using K = TypeCode::Kind;
  if constexpr (std::is_same_v<T, bool>) return {K::Boolean, 1, false};
  // Plain char is signed on x86 and unsigned on ARM: one kind on every target,
  // so that a declaration checks the same everywhere.
  else if constexpr (std::is_same_v<T, char>) return {K::Signed, 1, false};
  else if constexpr (std::is_integral_v<T>)
    return {std::is_signed_v<T> ? K::Signed : K::Unsigned, static_cast<uint8_t>(sizeof(T)), false};
  else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    return {K::Float, static_cast<uint8_t>(sizeof(T)), false};
  else if constexpr (std::is_same_v<T, KSString>) return {K::String, sizeof(void*), false};
  else if constexpr (std::is_same_v<T, KSObject>) return {K::Object, sizeof(void*), false};
  else return {};
}
}  // namespace detail

// The code of a C++ type: integers by size and signedness (intptr_t is
// Integer), bool, float (Single), double, KSString, KSObject, void* (Ptr),
// nullptr (nil), and a pointer to any of the scalars for ByRef parameters.
template <class T>
constexpr TypeCode typeCodeOf() noexcept {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<U>) return TypeCode::none();
  else if constexpr (std::is_same_v<U, std::nullptr_t>) return TypeCode::nil();
  else if constexpr (std::is_same_v<U, KSString> || std::is_same_v<U, KSObject>)
    return detail::scalarCode<U>();
  else if constexpr (std::is_same_v<U, void*> || std::is_same_v<U, const void*>)
    return {TypeCode::Kind::Ptr, sizeof(void*), false};
  else if constexpr (std::is_pointer_v<U>) {
    TypeCode c = detail::scalarCode<std::remove_cv_t<std::remove_pointer_t<U>>>();
    if (c.kind == TypeCode::Kind::Invalid) return {};
    c.byRef = true;
    return c;
  } else return detail::scalarCode<U>();
}

// The code of a built-in Xojo type name ("Integer", "UInt8", "Boolean",
// "Single", "String", "Ptr", "Object" ...), compared without case; nullopt
// for any other name (classes, delegates, enumerations).
std::optional<TypeCode> builtinType(std::string_view name) noexcept;

struct Parameter {
  std::string name;
  std::string type;     // as written: "UInt8", "ZipArchive.ProgressDelegate"
  bool byRef = false;
  bool array = false;   // "red() as UInt8"
  std::optional<std::string> defaultValue;  // "x as T = nil" keeps "nil"
};

// A method, delegate or property. For a property `name` and `resultType`
// are its name and type and there are no parameters.
struct Declaration {
  std::string text;        // verbatim, blanks as registered (exact look-up)
  std::string name;
  std::vector<Parameter> params;
  std::string resultType;  // empty: no result
  bool resultArray = false;
};

struct EnumEntry {
  std::string text;  // "BEST_SPEED = 1"
  std::string name;
  int64_t value = 0;
};

struct EnumDeclaration {
  std::string name;
  std::string type;  // the base type: an integer type
  uint32_t flags = 0;
  std::vector<EnumEntry> entries;
};

// "Name = value" or "Name as Type = value".
struct ConstantDeclaration {
  std::string text;
  std::string name;
  std::string type;   // empty when not written
  std::string value;  // as written
  uint32_t flags = 0;
};

// Parsers. Each gives nullopt for a malformed text and says why in `error`.
std::optional<Declaration> parseMethodDeclaration(std::string_view text, std::string* error = nullptr);
std::optional<Declaration> parseProperty(std::string_view name, std::string_view type,
                                         std::string* error = nullptr);
std::optional<EnumEntry> parseEnumEntry(std::string_view text, std::string* error = nullptr);
std::optional<ConstantDeclaration> parseConstant(std::string_view text, std::string* error = nullptr);
bool isIdentifier(std::string_view s) noexcept;
bool isTypeName(std::string_view s) noexcept;  // Identifier(.Identifier)*, optionally "()"

}  // namespace ks::standin
