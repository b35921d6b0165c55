// The shared helpers where a slip would pass unseen in the tests that use them.
#include "ks/test/files.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ks::test {
namespace {

TEST(TestSupport, Utf8PathsBecomeUtf16) {
  const struct {
    const char* what;
    std::string_view utf8;
    std::u16string utf16;
  } cases[] = {
      {"ASCII", "a/b.txt", u"a/b.txt"},
      {"two, three and four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", u"\u00E9\u65E5\U0001F600"},
      // A sequence cut short by the end of the text takes nothing from past
      // it: here the rest of "日" lies just beyond the view.
      {"cut short", std::string_view("x\xE6\x97\xA5", 2), u"x\u0006"},
  };
  for (const auto& c : cases) EXPECT_EQ(u16(c.utf8), c.utf16) << c.what;
}

TEST(TestSupport, FilesRoundTripAsTextOrOctets) {
  TempDir dir;
  const std::string bytes("a\0\xFF\r\n", 5);
  ASSERT_TRUE(writeFile(dir / "f.bin", bytes));
  EXPECT_EQ(readFile(dir / "f.bin"), bytes);
  EXPECT_EQ(readFile<std::vector<uint8_t>>(dir / "f.bin"),
            (std::vector<uint8_t>{'a', 0, 0xFF, '\r', '\n'}));
  EXPECT_EQ(readFile(dir / "missing"), "");
  EXPECT_FALSE(writeFile(dir / "no such folder" / "f.bin", bytes));
}

}  // namespace
}  // namespace ks::test
