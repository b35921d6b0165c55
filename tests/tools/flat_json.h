// A reader for the one-line flat JSON objects kszip list --json prints:
// strings, integers, true, false and null; no nesting. Strict, so that a
// malformed line fails the test rather than being half read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ks::tools::test {

// The kind says which member counts: text for String and Number, boolean for Bool, neither for
// Null.
struct JsonValue {
  enum Kind { String, Number, Bool, Null } kind = Null;
  std::string text;  // the string, or the number as written
  bool boolean = false;
  // Meant for a Number without a minus sign; std::stoull throws on the empty text of a Bool or
  // Null and on values past 64 bits.
  uint64_t number() const { return std::stoull(text); }
};

using JsonObject = std::map<std::string, JsonValue>;

inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

inline std::optional<JsonObject> parseFlatJson(std::string_view s) {
  size_t p = 0;
  auto ws = [&] {
    while (p < s.size() && s[p] == ' ') ++p;
  };
  // Expects p on the opening quote and leaves it just past the closing one; the unescaped text is
  // appended to out.
  auto str = [&](std::string& out) -> bool {
    if (p >= s.size() || s[p] != '"') return false;
    for (++p; p < s.size(); ++p) {
      char c = s[p];
      if (c == '"') {
        ++p;
        return true;
      }
      // The cast keeps UTF-8 bytes from 0x80 up from looking negative, so they pass through
      // unchanged.
      if (uint8_t(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++p >= s.size()) return false;
      switch (s[p]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (p + 4 >= s.size()) return false;
          uint32_t cp = std::stoul(std::string(s.substr(p + 1, 4)), nullptr, 16);
          appendUtf8(out, cp);
          // This stops on the last hex digit; the loop's own step moves past it.
          p += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  };
  JsonObject o;
  ws();
  if (p >= s.size() || s[p++] != '{') return std::nullopt;
  ws();
  if (p < s.size() && s[p] == '}') return o;
  while (true) {
    ws();
    std::string key;
    if (!str(key)) return std::nullopt;
    ws();
    if (p >= s.size() || s[p++] != ':') return std::nullopt;
    ws();
    JsonValue v;
    if (p < s.size() && s[p] == '"') {
      v.kind = JsonValue::String;
      if (!str(v.text)) return std::nullopt;
    } else if (s.substr(p, 4) == "true" || s.substr(p, 5) == "false") {
      v.kind = JsonValue::Bool;
      v.boolean = s[p] == 't';
      p += v.boolean ? 4 : 5;
    } else if (s.substr(p, 4) == "null") {
      // The kind needs no setting, as a new JsonValue is Null.
      p += 4;
    } else {
      v.kind = JsonValue::Number;
      size_t b = p;
      if (p < s.size() && s[p] == '-') ++p;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
      // Nothing consumed means no known value starts here. Only integers fit: 1.5 is read as 1,
      // and the point then fails the test for a comma or brace below.
      if (p == b) return std::nullopt;
      v.text = s.substr(b, p - b);
    }
    if (!o.emplace(key, v).second) return std::nullopt;  // keys are unique
    ws();
    if (p < s.size() && s[p] == ',') {
      ++p;
      continue;
    }
    if (p < s.size() && s[p] == '}') {
      ++p;
      ws();
      // Only spaces may follow the closing brace, so a second object on the line is refused.
      return p == s.size() ? std::optional(o) : std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace ks::tools::test
