/*
 * Feeds literal declaration texts to the parsers for methods, enum entries, constants and
 * properties, and compares type names with the codes derived from C types. The cases share no
 * state, so their order does not matter. Accepted texts are checked field by field, refused ones
 * by a result that tests false, and refused methods also by the reason they report.
 */
#include <gtest/gtest.h>

#include "ks/standin/declaration.h"

namespace ks::standin {
namespace {

TEST(Declaration, MethodWithEveryParameterForm) {
  // The two blanks before "progress" matter: the text comparison below fails if the parser
  // collapses or rebuilds its input.
  const char* text =
      "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
      "ZipArchive.ProgressDelegate = nil)";
  auto d = parseMethodDeclaration(text);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, text);  // blanks kept as registered
  EXPECT_EQ(d->name, "AddItem");
  // Asserted, because indexing a shorter params vector below would be undefined behaviour.
  ASSERT_EQ(d->params.size(), 3u);
  EXPECT_EQ(d->params[1].type, "CompressionMethodEnum");
  EXPECT_EQ(d->params[2].type, "ZipArchive.ProgressDelegate");
  EXPECT_EQ(d->params[2].defaultValue, "nil");
  // A missing default tests false, while a missing result type is empty text.
  EXPECT_FALSE(d->params[0].defaultValue);
  EXPECT_TRUE(d->resultType.empty());

  // The parentheses of "red()" become the array flag, so the expected type is "UInt8" without
  // them.
  d = parseMethodDeclaration(
      "Mix(ByRef cancel as Boolean, red() as UInt8, c as KestrunColors.RGBColor) as RawBitmap");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->params[0].byRef);
  EXPECT_FALSE(d->params[1].byRef);
  EXPECT_TRUE(d->params[1].array);
  EXPECT_EQ(d->params[1].type, "UInt8");
  EXPECT_EQ(d->params[2].type, "KestrunColors.RGBColor");
  EXPECT_EQ(d->resultType, "RawBitmap");

  d = parseMethodDeclaration("LenB( s as string ) as integer");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->params[0].name, "s");
  EXPECT_EQ(d->resultType, "integer");

  d = parseMethodDeclaration("CreateAsFolder()");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->params.empty());

  d = parseMethodDeclaration("Names() as String()");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->resultArray);

  // The quoted default holds a comma and a closing parenthesis; splitting at either would cut it
  // to "a" or end the list before n. The quotes stay part of the value.
  d = parseMethodDeclaration("Put(label as String = \"a, b)\", n as Integer = 3)");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->params[0].defaultValue, "\"a, b)\"");
  EXPECT_EQ(d->params[1].defaultValue, "3");
}

TEST(Declaration, MalformedMethodsAreRefusedWithAReason) {
  const char* bad[] = {
      "",                                    // nothing
      "(x as Integer)",                      // no name
      "Name",                                // no parameter list
      "Name(x as Integer",                   // unclosed
      "Name(x Integer)",                     // no "as"
      "Name(x as )",                         // no type
      "Name(x as Integer,)",                 // empty parameter
      "Name(x as Integer) as",               // no result type
      "Name(x as Integer) Integer",          // text after the list
      "Name(x as Integer, x as Integer)",    // a name twice
      "Name(x as Integer = )",               // no default value
      "Name(x as Foo..Bar)",                 // broken qualified type
      "9Name()",                             // not an identifier
      "Name(ByRef as Integer, y as)",        // second parameter broken
  };
  for (const char* text : bad) {
    // Declared inside the loop so that a reason left by the previous text cannot satisfy the check
    // for this one.
    std::string why;
    EXPECT_FALSE(parseMethodDeclaration(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(Declaration, EnumEntriesConstantsAndProperties) {
  auto e = parseEnumEntry("BEST_COMPRESSION_BUT_LESSCOMPATIBLE = 10");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "BEST_COMPRESSION_BUT_LESSCOMPATIBLE");
  EXPECT_EQ(e->value, 10);
  EXPECT_EQ(parseEnumEntry("NONE=-1")->value, -1);
  // The &h prefix marks hexadecimal: FF is 15 * 16 + 15 = 255.
  EXPECT_EQ(parseEnumEntry("MASK = &hFF")->value, 255);
  // "1x" and "1 2" start with a valid number, so the parser must use up the whole text and not
  // stop at 1.
  for (const char* bad : {"NAME", "NAME = ", "NAME - 1", "= 1", "NAME = 1x", "NAME = 1 2"})
    EXPECT_FALSE(parseEnumEntry(bad)) << bad;

  // A constant's value stays text, "8" here, whereas an enum entry's is a number.
  auto k = parseConstant("CompressionMethodDeflated = 8");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->name, "CompressionMethodDeflated");
  EXPECT_EQ(k->value, "8");
  k = parseConstant("Greeting as String = \"hi\"");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->type, "String");
  EXPECT_EQ(k->value, "\"hi\"");
  for (const char* bad : {"Name", "Name =", "= 3", "Name = \"open"}) EXPECT_FALSE(parseConstant(bad)) << bad;

  EXPECT_TRUE(parseProperty("ColorDifferenceMethod", "ReplaceColorEffectRaw.ColorDifferenceMethods"));
  // A blank inside a name or a type is refused, though a dot in a type is accepted above.
  EXPECT_FALSE(parseProperty("Two Words", "Integer"));
  EXPECT_FALSE(parseProperty("Mask", ""));
  EXPECT_FALSE(parseProperty("Mask", "Raw Bitmap"));
}

TEST(Declaration, TypeCodesByCSizeAndKind) {
  using K = TypeCode::Kind;
  // Integer follows the pointer size: 8 bytes in a 64-bit build, 4 in a 32-bit one.
  EXPECT_EQ(builtinType("Integer"), (TypeCode{K::Signed, sizeof(void*), false}));
  EXPECT_EQ(builtinType("integer"), typeCodeOf<intptr_t>());
  EXPECT_EQ(builtinType("UInt64"), typeCodeOf<uint64_t>());
  EXPECT_EQ(builtinType("Int32"), typeCodeOf<int32_t>());
  EXPECT_EQ(builtinType("Boolean"), typeCodeOf<bool>());
  EXPECT_EQ(builtinType("Single"), typeCodeOf<float>());
  EXPECT_EQ(builtinType("Double"), typeCodeOf<double>());
  EXPECT_EQ(builtinType("String"), typeCodeOf<KSString>());
  EXPECT_EQ(builtinType("Ptr"), typeCodeOf<void*>());
  EXPECT_EQ(builtinType("Object"), typeCodeOf<KSObject>());
  EXPECT_FALSE(builtinType("FolderItem"));
  // Both are 4 bytes wide, so only the kind can tell them apart.
  EXPECT_NE(typeCodeOf<int32_t>(), typeCodeOf<uint32_t>());
  EXPECT_NE(typeCodeOf<float>(), typeCodeOf<double>());
  // A pointer to bool takes the kind of what it points to and sets byRef, whereas void* above is
  // the code of Ptr itself.
  TypeCode byRef = typeCodeOf<bool*>();
  EXPECT_TRUE(byRef.byRef);
  EXPECT_EQ(byRef.kind, K::Boolean);
  EXPECT_EQ(typeCodeOf<const char*>().kind, K::Signed);  // a C string is no String
  EXPECT_TRUE(typeCodeOf<const char*>().byRef);
  EXPECT_EQ(typeCodeOf<std::nullptr_t>(), TypeCode::nil());
}

}  // namespace
}  // namespace ks::standin
