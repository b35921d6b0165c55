/*
 * Parses the declaration texts a plugin registers for methods, properties, enumeration entries and
 * constants, and maps the built-in type names to type codes. Each parser runs a Cursor over its
 * text, copies the pieces into a result, and gives up at the first mistake with nullopt and, if
 * asked for, a message. Parameters go through parseParam and entry values through parseInteger,
 * while defaults and constant values stay text. Nothing is kept between calls.
 */
#include "ks/standin/declaration.h"

#include <array>
#include <cctype>
#include <charconv>

namespace ks::standin {
namespace {

// The cast matters: the ctype functions are undefined for a negative char, which a non-ASCII byte
// is where char is signed.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A cursor over one declaration; every rule either advances or leaves it.
struct Cursor {
  std::string_view s;
  size_t p = 0;
  std::string* error;

  bool atEnd() const { return p >= s.size(); }
  char peek() const { return atEnd() ? '\0' : s[p]; }
  void skipBlanks() {
    while (!atEnd() && blank(s[p])) ++p;
  }
  bool fail(const std::string& why) {
    if (error) *error = why + " at column " + std::to_string(p + 1) + " of \"" + std::string(s) + "\"";
    return false;
  }
  // Blanks are skipped even when c is not there, so the column of an error that follows points at
  // the character found instead.
  bool eat(char c) {
    skipBlanks();
    if (peek() != c) return false;
    ++p;
    return true;
  }
  std::string_view ident() {
    skipBlanks();
    size_t b = p;
    if (atEnd() || !identStart(s[p])) return {};
    while (!atEnd() && identChar(s[p])) ++p;
    return s.substr(b, p - b);
  }
  // A keyword as a whole word, followed by a blank (so "asX" is no "as").
  bool keyword(std::string_view k) {
    skipBlanks();
    // The strict size test keeps the read of the following character in range. It also means that
    // "as" at the very end of the text is no keyword.
    if (s.size() - p <= k.size() || !equalsNoCase(s.substr(p, k.size()), k) ||
        !blank(s[p + k.size()]))
      return false;
    p += k.size();
    return true;
  }
  // Identifier(.Identifier)*
  bool typeName(std::string& out) {
    std::string_view first = ident();
    if (first.empty()) return false;
    out.assign(first);
    while (peek() == '.') {
      ++p;
      size_t b = p;
      while (!atEnd() && identChar(s[p])) ++p;
      // No blank may follow a dot, and each part must start like an identifier: "A.B" passes, "A.
      // B" and "A.1" fail. After a failure out may hold the parts already read.
      if (p == b || !identStart(s[b])) return false;
      out += '.';
      out.append(s.substr(b, p - b));
    }
    return true;
  }
  bool emptyParens() {
    size_t save = p;
    if (eat('(') && eat(')')) return true;
    p = save;
    return false;
  }
  // A default value: up to the next ',' or ')' outside quotes, trimmed.
  bool value(std::string& out) {
    skipBlanks();
    size_t b = p;
    bool quoted = false;
    int depth = 0;
    for (; !atEnd(); ++p) {
      char c = s[p];
      if (c == '"') quoted = !quoted;
      // Commas and parentheses inside quotes belong to the value, and so does a comma inside
      // parentheses: in "f(1,2), b" the value is f(1,2). A doubled quote switches quoted off and
      // on again, so it does not end the string.
      if (quoted) continue;
      if (c == '(') ++depth;
      if ((c == ',' || c == ')') && depth == 0) break;
      if (c == ')') --depth;
    }
    if (quoted) return false;
    size_t e = p;
    while (e > b && blank(s[e - 1])) --e;
    if (e == b) return false;
    out.assign(s.substr(b, e - b));
    return true;
  }
};

// Only ByRef is recorded by parseParam; the others are accepted and dropped.
constexpr std::array<std::string_view, 6> kModifiers = {"ByRef", "ByVal", "Optional",
                                                        "ParamArray", "Extends", "Assigns"};

bool parseParam(Cursor& c, Parameter& out) {
  for (;;) {
    bool matched = false;
    for (std::string_view m : kModifiers) {
      size_t save = c.p;
      if (c.keyword(m)) {
        // "ByRef as Integer" names a parameter ByRef; a modifier is followed by a name.
        size_t afterModifier = c.p;
        std::string_view next = c.ident();
        c.p = afterModifier;
        // For "ByRef as Integer" the word ahead is "as", so the cursor goes back before ByRef and
        // the ident call after the loop reads it as the name.
        if (next.empty() || equalsNoCase(next, "as")) {
          c.p = save;
          continue;
        }
        if (equalsNoCase(m, "ByRef")) out.byRef = true;
        matched = true;
        break;
      }
    }
    if (!matched) break;
  }
  std::string_view name = c.ident();
  if (name.empty()) return c.fail("parameter name expected");
  out.name.assign(name);
  out.array = c.emptyParens();
  if (!c.keyword("as")) return c.fail("\"as\" expected after parameter " + out.name);
  if (!c.typeName(out.type)) return c.fail("type expected for parameter " + out.name);
  // The parentheses may stand after the name or after the type, so this only adds to what was
  // found above and never clears it.
  if (c.emptyParens()) out.array = true;
  if (c.eat('=')) {
    std::string v;
    if (!c.value(v)) return c.fail("default value expected for parameter " + out.name);
    out.defaultValue = std::move(v);
  }
  return true;
}

bool parseInteger(std::string_view t, int64_t& out) {
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the prefix, so -&h10 gives -16. A bare &h stays in base 10 and fails
  // below.
  if (t.size() > 2 && t[0] == '&') {
    char b = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1])));
    base = b == 'h' ? 16 : b == 'o' ? 8 : b == 'b' ? 2 : 0;
    if (base == 0) return false;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  // Read as unsigned so that a hexadecimal value can fill all 64 bits: &hFFFFFFFFFFFFFFFF becomes
  // -1. A second sign is refused, as from_chars takes none for unsigned types.
  uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

std::string TypeCode::describe() const {
  std::string s = byRef ? "ByRef " : "";
  switch (kind) {
    case Kind::Invalid: return s + "(unsupported C++ type)";
    case Kind::Void: return s + "(no value)";
    case Kind::Nil: return s + "nil";
    // Sizes are in bytes, so an Integer on a 64-bit build shows as Int64 in messages.
    case Kind::Signed: return s + "Int" + std::to_string(size * 8);
    case Kind::Unsigned: return s + "UInt" + std::to_string(size * 8);
    case Kind::Boolean: return s + "Boolean";
    case Kind::Float: return s + (size == 4 ? "Single" : "Double");
    case Kind::String: return s + "String";
    case Kind::Object: return s + "Object";
    case Kind::Ptr: return s + "Ptr";
  }
  return s;
}

// Some names share a code, so a call cannot tell Byte from UInt8, Color from UInt32, or Variant
// from Object. Nullopt is an ordinary answer: declaredType then looks for an enumeration.
std::optional<TypeCode> builtinType(std::string_view name) noexcept {
  using K = TypeCode::Kind;
  struct Entry {
    std::string_view name;
    TypeCode code;
  };
  static constexpr Entry table[] = {
      {"Integer", {K::Signed, sizeof(intptr_t), false}},
      {"UInteger", {K::Unsigned, sizeof(uintptr_t), false}},
      {"Int8", {K::Signed, 1, false}},
      {"Int16", {K::Signed, 2, false}},
      {"Int32", {K::Signed, 4, false}},
      {"Int64", {K::Signed, 8, false}},
      {"UInt8", {K::Unsigned, 1, false}},
      {"Byte", {K::Unsigned, 1, false}},
      {"UInt16", {K::Unsigned, 2, false}},
      {"UInt32", {K::Unsigned, 4, false}},
      {"UInt64", {K::Unsigned, 8, false}},
      {"Color", {K::Unsigned, 4, false}},
      {"Boolean", {K::Boolean, 1, false}},
      {"Single", {K::Float, 4, false}},
      {"Double", {K::Float, 8, false}},
      {"String", {K::String, sizeof(void*), false}},
      {"Ptr", {K::Ptr, sizeof(void*), false}},
      {"Object", {K::Object, sizeof(void*), false}},
      {"Variant", {K::Object, sizeof(void*), false}},
  };
  for (const Entry& e : table)
    if (equalsNoCase(e.name, name)) return e.code;
  return std::nullopt;
}

bool isIdentifier(std::string_view s) noexcept {
  if (s.empty() || !identStart(s[0])) return false;
  for (char c : s)
    if (!identChar(c)) return false;
  return true;
}

bool isTypeName(std::string_view s) noexcept {
  Cursor c{s, 0, nullptr};
  std::string t;
  if (!c.typeName(t)) return false;
  c.emptyParens();
  c.skipBlanks();
  // A leading blank is refused although the cursor skipped it; trailing ones pass. Calling front()
  // is valid because typeName has already failed on empty text.
  return c.atEnd() && !blank(s.front());
}

std::optional<Declaration> parseMethodDeclaration(std::string_view text, std::string* error) {
  Cursor c{text, 0, error};
  Declaration d;
  // Kept exactly as registered, blanks included, since typed calls find a method by comparing this
  // text.
  d.text.assign(text);
  std::string_view name = c.ident();
  if (name.empty()) return c.fail("method name expected"), std::nullopt;
  d.name.assign(name);
  if (!c.eat('(')) return c.fail("\"(\" expected after " + d.name), std::nullopt;
  if (!c.eat(')')) {
    for (;;) {
      Parameter param;
      if (!parseParam(c, param)) return std::nullopt;
      for (const Parameter& other : d.params)
        if (equalsNoCase(other.name, param.name))
          return c.fail("parameter " + param.name + " named twice"), std::nullopt;
      d.params.push_back(std::move(param));
      // After a comma another parameter is required, so "Foo(a as Integer,)" fails.
      if (c.eat(',')) continue;
      if (c.eat(')')) break;
      return c.fail("\",\" or \")\" expected"), std::nullopt;
    }
  }
  // Without this part resultType stays empty, which resolveMethod reads as no value.
  if (c.keyword("as")) {
    if (!c.typeName(d.resultType)) return c.fail("result type expected"), std::nullopt;
    d.resultArray = c.emptyParens();
  }
  c.skipBlanks();
  if (!c.atEnd()) return c.fail("unexpected text"), std::nullopt;
  return d;
}

std::optional<Declaration> parseProperty(std::string_view name, std::string_view type,
                                         std::string* error) {
  if (!isIdentifier(name)) {
    if (error) *error = "malformed property name \"" + std::string(name) + "\"";
    return std::nullopt;
  }
  // The cursor runs over the type alone, so error columns count from its start, not from the name.
  Cursor c{type, 0, error};
  Declaration d;
  d.text.assign(name);
  d.name.assign(name);
  if (!c.typeName(d.resultType))
    return c.fail("type expected for property " + d.name), std::nullopt;
  d.resultArray = c.emptyParens();
  c.skipBlanks();
  if (!c.atEnd()) return c.fail("unexpected text in the type of " + d.name), std::nullopt;
  return d;
}

std::optional<EnumEntry> parseEnumEntry(std::string_view text, std::string* error) {
  Cursor c{text, 0, error};
  EnumEntry e;
  e.text.assign(text);
  std::string_view name = c.ident();
  if (name.empty()) return c.fail("entry name expected"), std::nullopt;
  e.name.assign(name);
  if (!c.eat('=')) return c.fail("\"=\" expected after " + e.name), std::nullopt;
  c.skipBlanks();
  // The value runs to the next blank, so "A = &h10" gives 16, while "A = - 5" fails on the lone
  // sign.
  size_t b = c.p;
  while (!c.atEnd() && !blank(c.peek())) ++c.p;
  if (!parseInteger(text.substr(b, c.p - b), e.value))
    return c.fail("integer value expected for " + e.name), std::nullopt;
  c.skipBlanks();
  if (!c.atEnd()) return c.fail("unexpected text"), std::nullopt;
  return e;
}

std::optional<ConstantDeclaration> parseConstant(std::string_view text, std::string* error) {
  Cursor c{text, 0, error};
  ConstantDeclaration k;
  k.text.assign(text);
  std::string_view name = c.ident();
  if (name.empty()) return c.fail("constant name expected"), std::nullopt;
  k.name.assign(name);
  if (c.keyword("as") && !c.typeName(k.type))
    return c.fail("type expected for constant " + k.name), std::nullopt;
  if (!c.eat('=')) return c.fail("\"=\" expected after " + k.name), std::nullopt;
  c.skipBlanks();
  // The value is all the rest without its trailing blanks, so commas and inner blanks need no
  // quotes, and no check for leftover text follows.
  size_t e = text.size();
  while (e > c.p && blank(text[e - 1])) --e;
  if (e == c.p) return c.fail("value expected for constant " + k.name), std::nullopt;
  k.value.assign(text.substr(c.p, e - c.p));
  // The size test refuses a lone quote, which would otherwise pass as both the first and the last
  // character.
  if (k.value.front() == '"' && (k.value.size() < 2 || k.value.back() != '"'))
    return c.fail("unterminated string in constant " + k.name), std::nullopt;
  return k;
}

}  // namespace ks::standin
