// The tools' own helpers: the UTF-8 repair and JSON strings of kszip's
// listing, and strict number parsing.
#include <gtest/gtest.h>

#include <optional>

#include "text.h"

using namespace ks::tools;

namespace {

TEST(ToolsText, InvalidUtf8BytesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x8E\x89", "caf\xC3\xA9 \xE6\x96\x87 \xF0\x9F\x8E\x89"},
      {"caf\xE9.txt", "caf" + R + ".txt"},                // Latin-1 byte
      {"\xC0\xAF", R + R},                                // overlong "/"
      {"\xE0\x80\xAF", R + R + R},                        // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},                        // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
      {"\xE6\x96", R + R},                                // cut short at the end
      {"\xE6\x96x", R + R + "x"},                         // cut short by a letter
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUtf8(c.in), c.out) << hexBytes(c.in);
}

TEST(ToolsText, JsonStringsAndPrintableNamesEscapeControls) {
  EXPECT_EQ(jsonString("a\"b\\c\n\t\x01\x7F" "\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\xC3\xA9\"");
  EXPECT_EQ(jsonString(std::string("\0", 1)), "\"\\u0000\"");
  // An escape sequence in an entry name must not reach the terminal.
  EXPECT_EQ(printable("evil\x1b[2Jname\\\t"), "evil\\x1b[2Jname\\\\\\x09");
  EXPECT_EQ(hexBytes(std::string("\x00\xff\x10", 3)), "00ff10");
}

// Names in messages keep their start and end; the cut never splits a
// character or an escape.
TEST(ToolsText, LongNamesAreShownByTheirStartAndEnd) {
  const std::string e = "\xC3\xA9";  // one character in two bytes
  const struct {
    std::string in;
    size_t most;
    std::string out;
  } cases[] = {
      {"short name", 10, "short name"},
      {"abcdefghijklm", 10, "abcd...klm"},
      {e + e + e + e + e + e + e + e + e + e + e, 10, e + e + e + e + "..." + e + e + e},
      {"ab\x01" "cdefghij\x02" "k", 10, "ab\\x01c...j\\x02k"},
      {std::string(65535, 'n'), kShownMost, std::string(199, 'n') + "..." + std::string(198, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.in, c.most), c.out) << c.in.substr(0, 40);
}

TEST(ToolsText, NumbersParseWholeOrNotAtAll) {
  EXPECT_EQ(parseInt("-12"), -12);
  EXPECT_EQ(parseInt("12x"), std::nullopt);
  EXPECT_EQ(parseInt(""), std::nullopt);
  EXPECT_EQ(parseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseUInt32("4294967295"), 4294967295u);
  EXPECT_EQ(parseUInt32("4294967296"), std::nullopt);
  EXPECT_EQ(parseUInt32("-1"), std::nullopt);
  EXPECT_EQ(parseUInt32("+1"), std::nullopt);
  EXPECT_EQ(parseDouble("2.5"), 2.5);
  EXPECT_EQ(parseDouble("1e-3"), 0.001);
  EXPECT_EQ(parseDouble(" 1"), std::nullopt);
  EXPECT_EQ(parseDouble("1.5x"), std::nullopt);
  EXPECT_EQ(parseDouble("nan"), std::nullopt);
  EXPECT_EQ(parseDouble("1e999"), std::nullopt);
}

}  // namespace
