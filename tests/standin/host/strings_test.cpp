#include <cstring>

#include "host_fns.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

class Strings : public HostTest {
 protected:
  void SetUp() override { start(); }

  // The converted bytes, or nullopt when the host refuses the conversion.
  std::optional<std::string> convert(const Str& s, uint32_t to) {
    StringData d{};
    // After a refusal hostPrivate must be null: the host holds nothing, so there is nothing to
    // dispose of on this path.
    if (!KS_FN(PluginGetStringData)(s.get(), to, &d)) {
      EXPECT_EQ(d.hostPrivate, nullptr);
      return std::nullopt;
    }
    // Copies by length, since the bytes may hold NULs, and before the dispose call, after which
    // the data is no longer ours to read.
    std::string out(static_cast<const char*>(d.data), d.length);
    // Terminated: one zero unit of the asked encoding past the length.
    size_t unit = to == KS_ENCODING_UTF16 ? 2 : 1;
    EXPECT_EQ(std::memcmp(static_cast<const char*>(d.data) + d.length, "\0\0", unit), 0);
    KS_FN(PluginDisposeStringData)(&d);
    return out;
  }
};

// UTF-16 is written low byte first. The explicit length is needed because the constructor taking
// only a pointer would stop at the first zero byte, after "c".
const std::string kUtf16Cafe("c\0a\0f\0\xE9\0", 8);           // "café"
// 0x1D11E less 0x10000 is 0xD11E; its upper ten bits give 0xD834 and its lower ten 0xDD1E, each
// stored low byte first.
const std::string kUtf16Clef("\x34\xD8\x1E\xDD", 4);          // U+1D11E as a surrogate pair
const std::string kUtf16Unpaired("a\0\x34\xD8", 4);           // a high surrogate alone

TEST_F(Strings, ConversionsBetweenEncodings) {
  if (host->options().nilEmptyStrings)
    GTEST_SKIP() << "its cases hold the default host's empty strings, which are not nil";
  // An expected nullopt means the host must refuse, while an empty string means a conversion that
  // succeeds with zero bytes.
  struct Case {
    std::string bytes;
    uint32_t from, to;
    std::optional<std::string> expected;
  } cases[] = {
      {"caf\xC3\xA9", KS_ENCODING_UTF8, KS_ENCODING_UTF16, kUtf16Cafe},
      {kUtf16Cafe, KS_ENCODING_UTF16, KS_ENCODING_UTF8, std::string("caf\xC3\xA9")},
      {"\xF0\x9D\x84\x9E", KS_ENCODING_UTF8, KS_ENCODING_UTF16, kUtf16Clef},
      {kUtf16Clef, KS_ENCODING_UTF16, KS_ENCODING_UTF8, std::string("\xF0\x9D\x84\x9E")},
      {"plain", KS_ENCODING_ASCII, KS_ENCODING_UTF8, std::string("plain")},
      {"plain", KS_ENCODING_UTF8, KS_ENCODING_ASCII, std::string("plain")},
      {"/", KS_ENCODING_ASCII, KS_ENCODING_UTF16, std::string("/\0", 2)},
      {std::string("raw\xFF\x00", 5), KS_ENCODING_NONE, KS_ENCODING_NONE, std::string("raw\xFF\x00", 5)},
      {"caf\xC3\xA9", KS_ENCODING_UTF8, KS_ENCODING_NONE, std::string("caf\xC3\xA9")},
      {kUtf16Unpaired, KS_ENCODING_UTF16, KS_ENCODING_NONE, kUtf16Unpaired},  // bytes as they are
      {"caf\xC3\xA9", KS_ENCODING_NONE, KS_ENCODING_UTF8, std::string("caf\xC3\xA9")},
      {"", KS_ENCODING_UTF8, KS_ENCODING_UTF16, std::string()},
      // What cannot be converted is refused.
      {"bad\xFF", KS_ENCODING_NONE, KS_ENCODING_UTF8, std::nullopt},
      {"bad\xC3", KS_ENCODING_UTF8, KS_ENCODING_UTF16, std::nullopt},          // cut short
      {"\xC0\xAF", KS_ENCODING_UTF8, KS_ENCODING_UTF16, std::nullopt},         // overlong "/"
      {"\xED\xA0\x80", KS_ENCODING_UTF8, KS_ENCODING_UTF16, std::nullopt},     // a surrogate
      {"caf\xC3\xA9", KS_ENCODING_UTF8, KS_ENCODING_ASCII, std::nullopt},
      {"\x80", KS_ENCODING_ASCII, KS_ENCODING_UTF8, std::nullopt},
      {kUtf16Unpaired, KS_ENCODING_UTF16, KS_ENCODING_UTF8, std::nullopt},
      {std::string("a\0b", 3), KS_ENCODING_UTF16, KS_ENCODING_UTF8, std::nullopt},  // odd length
      {"x", KS_ENCODING_UTF8, 0x0201u, std::nullopt},                        // an encoding not offered
  };
  for (const Case& c : cases) {
    Str s = host->string(c.bytes, c.from);
    // The string keeps the encoding it was given even when its bytes are not valid in it; it is
    // the conversion that finds the fault.
    EXPECT_EQ(s.encoding(), c.from);
    EXPECT_EQ(convert(s, c.to), c.expected) << "from " << std::hex << c.from << " to " << c.to;
  }
  // A nil string converts as empty.
  EXPECT_EQ(convert(Str(), KS_ENCODING_UTF16), std::string());
  // convert disposes of each success, so anything left here would come from a refusal that still
  // held a conversion.
  EXPECT_EQ(host->liveConversions(), 0);
}

TEST_F(Strings, ConversionsAreCountedUntilDisposed) {
  Str s = host->string("abc");
  StringData d{};
  ASSERT_TRUE(KS_FN(PluginGetStringData)(s.get(), KS_ENCODING_UTF16, &d));
  EXPECT_EQ(host->liveConversions(), 1);
  KS_FN(PluginDisposeStringData)(&d);
  EXPECT_EQ(host->liveConversions(), 0);
  KS_FN(PluginDisposeStringData)(&d);  // given back already: nothing held
}

TEST_F(Strings, BuildKeepsBytesAndCStringIsTerminated) {
  const char bytes[] = "ab\0cd";
  // The length of 5 takes in the NUL in the middle; a host that measured the text itself would
  // keep only "ab".
  KSString s = KS_FN(REALBuildStringWithEncoding)(bytes, 5, KS_ENCODING_NONE);
  EXPECT_EQ(host->liveStrings(), 1);
  // From here owned is responsible for the string. The plain s used below stays valid because
  // owned lives to the end of the test.
  Str owned = Str::adopt(s);
  EXPECT_EQ(owned.bytes(), std::string(bytes, 5));
  const char* c = KS_FN(StringGetCString)(s);
  EXPECT_EQ(std::memcmp(c, bytes, 6), 0);  // the stored bytes and a NUL
  // The declaration text is the lookup key, odd spaces and all. The same signature in tidier
  // spelling finds nothing, as the last check shows.
  auto lenB = reinterpret_cast<intptr_t (*)(KSString)>(
      KS_FN(REALLoadGlobalMethod)(nullptr, "LenB( s as string ) as integer"));
  ASSERT_NE(lenB, nullptr);
  EXPECT_EQ(lenB(s), 5);
  EXPECT_EQ(lenB(nullptr), 0);
  // A negative length yields nil instead of being taken as "measure it".
  EXPECT_EQ(KS_FN(REALBuildStringWithEncoding)(bytes, -1, KS_ENCODING_UTF8), nullptr);
  EXPECT_EQ(KS_FN(REALLoadGlobalMethod)(nullptr, "LenB(s as string) as integer"), nullptr);  // exact text
}

// Equal means equal after folding A to Z, whatever the two encodings are: "café" in UTF-16 matches
// "CAFé" in UTF-8. For é against É the bytes C3 A9 and C3 89 differ and are left as they are, so é
// sorts after É.
TEST_F(Strings, CompareFoldsAsciiLettersOnly) {
  auto compare = KS_FN(RuntimeStringCompare);
  struct Case {
    std::string a;
    uint32_t ea;
    std::string b;
    uint32_t eb;
    int sign;
  } cases[] = {
      {"__MACOSX", KS_ENCODING_UTF8, "__macosx", KS_ENCODING_ASCII, 0},
      {"abc", KS_ENCODING_UTF8, "abd", KS_ENCODING_UTF8, -1},
      {"abc", KS_ENCODING_UTF8, "ab", KS_ENCODING_UTF8, 1},
      {"\xC3\xA9", KS_ENCODING_UTF8, "\xC3\x89", KS_ENCODING_UTF8, 1},  // é and É are not folded
      {"Z", KS_ENCODING_UTF8, "a", KS_ENCODING_UTF8, 1},
      {kUtf16Cafe, KS_ENCODING_UTF16, "CAF\xC3\xA9", KS_ENCODING_UTF8, 0},
      {"", KS_ENCODING_UTF8, "", KS_ENCODING_NONE, 0},
  };
  for (const Case& c : cases) {
    Str a = host->string(c.a, c.ea), b = host->string(c.b, c.eb);
    int r = compare(a.get(), b.get());
    // Reduces the result to -1, 0 or 1, because only its sign is relied on.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  Str empty = host->string("");
  // Nil compares as an empty string: equal to "" and before any text.
  EXPECT_EQ(compare(nullptr, empty.get()), 0);
  EXPECT_LT(compare(nullptr, host->string("x").get()), 0);
}

TEST_F(Strings, AddJoinsAndKeepsOrConvertsTheEncoding) {
  auto add = KS_FN(RuntimeAddString);
  Str a = host->string("ab", KS_ENCODING_ASCII), b = host->string("cd", KS_ENCODING_ASCII);
  Str same = Str::adopt(add(a.get(), b.get()));
  EXPECT_EQ(same.bytes(), "abcd");
  EXPECT_EQ(same.encoding(), KS_ENCODING_ASCII);
  Str wide = host->string(kUtf16Cafe, KS_ENCODING_UTF16);
  // ASCII joined with UTF-16 comes out as UTF-8, an encoding neither side had, whereas two ASCII
  // strings stay ASCII.
  Str mixed = Str::adopt(add(a.get(), wide.get()));
  EXPECT_EQ(mixed.bytes(), "abcaf\xC3\xA9");
  EXPECT_EQ(mixed.encoding(), KS_ENCODING_UTF8);
  Str withNil = Str::adopt(add(nullptr, b.get()));
  EXPECT_EQ(withNil.bytes(), "cd");
  EXPECT_NE(withNil.get(), b.get());  // a new string, the caller's
  // The three inputs a, b and wide, and the three results same, mixed and withNil.
  EXPECT_EQ(host->liveStrings(), 6);
}

TEST_F(Strings, CountFieldsAndNthField) {
  if (host->options().nilEmptyStrings)
    GTEST_SKIP() << "its cases hold the default host's empty strings, which are not nil";
  auto load = KS_FN(REALLoadGlobalMethod);
  auto count = reinterpret_cast<intptr_t (*)(KSString, KSString)>(
      load(nullptr, "CountFields(aString as String, separator as String) as Integer"));
  auto nth = reinterpret_cast<KSString (*)(KSString, KSString, intptr_t)>(
      load(nullptr, "NthField(aString as String, separator as String, index as Integer) as String"));
  ASSERT_TRUE(count && nth);
  Str slash = host->string("/", KS_ENCODING_ASCII);
  // Separators side by side or at either end produce empty fields, so "/" alone has two.
  struct Case {
    std::string s;
    std::vector<std::string> fields;
  } cases[] = {
      {"a//b", {"a", "", "b"}},
      {"/docs//readme.txt", {"", "docs", "", "readme.txt"}},
      {"dir/", {"dir", ""}},
      {"name", {"name"}},
      {"", {}},  // an empty string has no fields at all
      {"/", {"", ""}},
  };
  for (const Case& c : cases) {
    Str s = host->string(c.s, KS_ENCODING_UTF8);
    // Stops the test on a wrong count, since the loop below asks for exactly this many fields.
    ASSERT_EQ(count(s.get(), slash.get()), static_cast<intptr_t>(c.fields.size())) << c.s;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      // Field numbers start at 1.
      Str f = Str::adopt(nth(s.get(), slash.get(), static_cast<intptr_t>(i + 1)));
      EXPECT_EQ(f.bytes(), c.fields[i]) << c.s << " field " << i + 1;
      EXPECT_EQ(f.encoding(), KS_ENCODING_UTF8);  // the source's encoding
    }
    // Just outside on both sides: for "a//b" with its three fields these are 0 and 4. The result
    // is an empty string but not nil, which is why this test is skipped when empty strings are
    // nil.
    for (intptr_t outside : {intptr_t{0}, static_cast<intptr_t>(c.fields.size() + 1)}) {
      Str f = Str::adopt(nth(s.get(), slash.get(), outside));
      ASSERT_TRUE(f);
      EXPECT_EQ(f.bytes(), "");
    }
  }
  // Letters in a separator match without case; a UTF-16 source splits in UTF-16.
  Str x = host->string("x"), mixed = host->string("aXbxc");
  // Both X and x separate, leaving a, b and c.
  EXPECT_EQ(count(mixed.get(), x.get()), 3);
  // The separator is still the ASCII one, so it has to be matched against a two-byte "/".
  Str wide = host->string(std::string("a\0/\0b\0", 6), KS_ENCODING_UTF16);
  EXPECT_EQ(count(wide.get(), slash.get()), 2);
  Str second = Str::adopt(nth(wide.get(), slash.get(), 2));
  EXPECT_EQ(second.bytes(), std::string("b\0", 2));
  EXPECT_EQ(second.encoding(), KS_ENCODING_UTF16);
  EXPECT_EQ(count(nullptr, slash.get()), 0);
}

// A host that gives nil for zero bytes, as a real one may: every empty string
// the stand-in builds or returns is then nil, and the others are unchanged.
class NilEmptyStrings : public HostTest {
 protected:
  void SetUp() override {
    HostOptions options;
    options.nilEmptyStrings = true;
    start(options);
  }
};

TEST_F(NilEmptyStrings, EveryEmptyStringIsNil) {
  auto nth = reinterpret_cast<KSString (*)(KSString, KSString, intptr_t)>(KS_FN(REALLoadGlobalMethod)(
      nullptr, "NthField(aString as String, separator as String, index as Integer) as String"));
  ASSERT_TRUE(nth);
  auto add = KS_FN(RuntimeAddString);
  EXPECT_FALSE(host->string(""));
  EXPECT_EQ(KS_FN(REALBuildStringWithEncoding)("x", 0, KS_ENCODING_UTF8), nullptr);
  EXPECT_EQ(add(nullptr, nullptr), nullptr);
  Str slash = host->string("/", KS_ENCODING_ASCII), name = host->string("/a");
  // "/a" starts with the separator, so its first field is empty and therefore nil here.
  EXPECT_EQ(nth(name.get(), slash.get(), 1), nullptr);
  Str second = Str::adopt(nth(name.get(), slash.get(), 2));
  EXPECT_EQ(second.bytes(), "a");
  Str joined = Str::adopt(add(nullptr, slash.get()));
  EXPECT_EQ(joined.bytes(), "/");
  // slash, name, second and joined; the nil results above add nothing to the count.
  EXPECT_EQ(host->liveStrings(), 4);
}

}  // namespace
}  // namespace ks::standin
