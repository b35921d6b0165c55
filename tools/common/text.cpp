/*
 * Converts strings for output and parses numbers strictly, with no state kept between calls. Text
 * for a message goes through shown, which first repairs it with sanitizeUtf8, then cuts it between
 * characters and last escapes the pieces with printable. jsonString and printable pass bytes from
 * 0x80 up unchanged, so bad UTF-8 has to be repaired before them. The parsers return a value only
 * when the conversion used up the whole input.
 */
#include "text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ks::tools {

std::string pathText(const std::filesystem::path& path, bool generic) {
  const std::u8string u = generic ? path.generic_u8string() : path.u8string();
  return {u.begin(), u.end()};
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t validSequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, so the range starts at 0xC2 and
  // two-byte results need no check below.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is under 0x800 and
  // so overlong.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t n = validSequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
      // U+FFFD, then A.
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    auto c = uint8_t(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string hexBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = uint8_t(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = uint8_t(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string shown(std::string_view bytes, size_t most) {
  const std::string text = sanitizeUtf8(bytes);
  // Cut between characters, never inside a UTF-8 sequence; escapes are made
  // afterwards, so none is cut either.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((uint8_t(text[i]) & 0xC0u) != 0x80u) starts.push_back(i);
  // A limit under 5 turns cutting off: at 4, tail would be 0 and starts[starts.size()] would lie
  // past the end.
  if (starts.size() <= most || most < 5) return printable(text);
  // For most = 400, keep is 397, split into 199 and 198 characters; the dots make up the rest.
  // Escapes can still lengthen the result.
  const size_t keep = most - 3, head = (keep + 1) / 2, tail = keep - head;
  return printable(std::string_view(text).substr(0, starts[head])) + "..." +
         printable(std::string_view(text).substr(starts[starts.size() - tail]));
}

std::optional<int64_t> parseInt(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(text.data(), end, v, 10);
  if (ec != std::errc{} || p != end) return std::nullopt;
  return v;
}

std::optional<uint32_t> parseUInt32(std::string_view text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  uint32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v, 10);
  if (ec != std::errc{} || p != end) return std::nullopt;
  return v;
}

std::optional<double> parseDouble(std::string_view text) {
  std::string s(text);
  // strtod skips leading white space by itself, so it has to be refused beforehand.
  if (s.empty() || std::isspace(uint8_t(s[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // An embedded NUL stops strtod early and fails the length test; isfinite refuses "inf" and
  // "nan", which strtod accepts.
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace ks::tools
