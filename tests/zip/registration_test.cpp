// What the ZIP library registers, on every host version it meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_support.h"

namespace ks::ziptest {
namespace {

// Compares what the library has registered with the test host against tables written out by hand,
// then repeats a smaller check on six host configurations. The first test walks the host's class
// list and the tables in step, by index, so a member that moves within its class fails just as a
// changed one does. The second test gets its host options from the test parameter through the
// fixture's override and looks at how the classes arrive: inside one module, or one by one. It
// then opens a small archive through the registered members, to show that they also work on that
// host.
struct Member {
  std::string text;  // declaration, or "Name as Type" for properties
  // Compared as a plain number with what the host recorded. 0x44 is 4 with bit 0x40 added, and in
  // these tables only ZipArchive's constructor carries it.
  uint32_t flags;
};

struct ClassTable {
  std::string name;
  // Empty for ZipEntry and ZipArchive, which must register without a superclass; the writer and
  // the reader both name ZipArchive.
  std::string superName;
  std::vector<Member> properties;
  std::vector<Member> methods;
  std::vector<std::string> constants;
  std::vector<std::string> delegates;
  std::vector<std::string> enumEntries;  // of its one enumeration, if any
};

// The tables are built once, on the first call, and returned by reference. Their order must be the
// registration order: the constructor checks at the end of the first test use the fixed indices 1,
// 2 and 3 for ZipArchive, the writer and the reader.
const std::vector<ClassTable>& expectedClasses() {
  static const std::vector<ClassTable> tables = {
      {"ZipEntry",
       "",
       {{"CRC32 as UInt32", 4},
        {"CompressedSize as UInt64", 4},
        {"UncompressedSize as UInt64", 4},
        {"IsDirectory as Boolean", 4},
        {"Name as String", 4},
        {"FileIndex as UInt32", 4},
        {"Supported as Boolean", 4},
        {"Encrypted as Boolean", 4},
        {"Comment as String", 4},
        {"CentralDirectoryOffset as UInt64", 4},
        {"LocalHeaderOffset as UInt64", 4},
        {"CompressionMethod as UInt16", 4}},
       {},
       {"CompressionMethodNone = 0", "CompressionMethodDeflated = 8"},
       {},
       {}},
      {"ZipArchive",
       "",
       {{"EntryCount as Integer", 4},
        {"IsOpen as Boolean", 4},
        {"IsZip64 as Boolean", 4},
        {"LastError as Integer", 4}},
       {{"Constructor()", 0x44},
        {"Close()", 4},
        {"EntryAt(index as UInt32) as ZipEntry", 4},
        {"EntryIsDirectory(index as UInt32) as Boolean", 4},
        {"EntryName(index as UInt32) as String", 4}},
       {},
       {"ProgressDelegate(fileName as String, currentValue as UInt64, total as UInt64, ByRef "
        "cancel as Boolean)"},
       {}},
      {"ZipArchiveWriter",
       "ZipArchive",
       {},
       {{"Constructor()", 4},
        {"Create(target as FolderItem)", 4},
        {"Create(target as FolderItem,zip64 as Boolean)", 4},
        {"AddFile(sourceFile as FolderItem,comment as String, compressionMethod as "
         "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)",
         4},
        {"AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, "
         "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = "
         "nil)",
         4},
        {"AddFileContent(sourceFile as FolderItem, destinationName as String,comment as String, "
         "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = "
         "nil)",
         4},
        {"AddFileContent(sourceFile as FolderItem,destinationName as String,directoryPath as "
         "String,comment as String, compressionMethod as CompressionMethodEnum, progress as "
         "ZipArchive.ProgressDelegate = nil)",
         4},
        {"AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
         "ZipArchive.ProgressDelegate = nil)",
         4},
        {"AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as "
         "Boolean, progress as ZipArchive.ProgressDelegate = nil)",
         4},
        {"AddEmptyDirectory(directoryPath as String,comment as String)", 4}},
       {},
       {},
       {"COMPRESSION_0 = 0", "COMPRESSION_1 = 1", "COMPRESSION_2 = 2", "COMPRESSION_3 = 3",
        "COMPRESSION_4 = 4", "COMPRESSION_5 = 5", "COMPRESSION_6 = 6", "COMPRESSION_7 = 7",
        "COMPRESSION_8 = 8", "COMPRESSION_9 = 9", "COMPRESSION_LESS_COMPATIBLE_10 = 10",
        "NO_COMPRESSION = 0", "BEST_SPEED = 1", "BEST_COMPATIBLE_COMPRESSION = 9",
        "BEST_COMPRESSION_BUT_LESSCOMPATIBLE = 10", "DEFAULT = 6"}},
      {"ZipArchiveReader",
       "ZipArchive",
       {},
       {{"Constructor()", 4},
        {"Open(source as FolderItem)", 4},
        {"ExtractToFile(index as UInt32,destination as FolderItem)", 4},
        {"ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)", 4},
        {"ExtractFileToStringFromEntryIndex(index as UInt32) as String", 4},
        {"ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)", 4},
        {"ExtractFromEntryIndex(index as UInt32,destination as FolderItem)", 4},
        {"ExtractAll(destination as FolderItem)", 4},
        {"GetArchiveWriter() as ZipArchiveWriter", 4}},
       {},
       {},
       {}},
  };
  return tables;
}


// Every class's tables against the published declarations, on the default host.
class ZipRegistrationTables : public ZipTest {};

TEST_F(ZipRegistrationTables, EveryClassMatchesItsDeclarations) {
  EXPECT_EQ(host().pluginStructureVersion(), 13);
  const auto& classes = host().classes();
  // An assertion that ends the test, because the loop runs to the host's class count and a fifth
  // registered class would index past the end of the tables.
  ASSERT_EQ(classes.size(), expectedClasses().size());
  for (size_t c = 0; c < classes.size(); ++c) {
    const ClassTable& want = expectedClasses()[c];
    const standin::RegisteredClass& got = *classes[c];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    // On this host the classes sit in a module, so the qualified name has the module's name in
    // front, as in "KestrunZipArchives.ZipEntry".
    EXPECT_EQ(got.qualifiedName, "KestrunZipArchives." + want.name);
    EXPECT_EQ(got.superName, want.superName);
    EXPECT_EQ(got.interfaces, "");
    EXPECT_EQ(got.definition->version, 13u);
    EXPECT_EQ(got.definition->flags, 4u);
    EXPECT_EQ(got.definition->eventCount, 0u);
    EXPECT_EQ(got.definition->sharedPropertyCount, 0u);
    EXPECT_EQ(got.definition->sharedMethodCount, 0u);

    // Here and below the sizes are asserted before the indexed loop, which runs to the expected
    // size and would read past the end of a shorter registered list.
    ASSERT_EQ(got.properties.size(), want.properties.size());
    for (size_t i = 0; i < want.properties.size(); ++i) {
      const auto& p = got.properties[i];
      // The host keeps name and type apart. Joined again they give the table's text: "CRC32" and
      // "UInt32" become "CRC32 as UInt32".
      EXPECT_EQ(p.decl.name + " as " + p.decl.resultType, want.properties[i].text);
      EXPECT_EQ(p.flags, want.properties[i].flags) << want.properties[i].text;
      EXPECT_NE(p.function, nullptr) << "read through a getter";
      EXPECT_EQ(p.setter, nullptr) << "read-only";
      EXPECT_FALSE(p.plainField);
    }
    ASSERT_EQ(got.methods.size(), want.methods.size());
    for (size_t i = 0; i < want.methods.size(); ++i) {
      // Method declarations are compared as raw text, so even the uneven spacing after commas in
      // the tables has to match.
      EXPECT_EQ(got.methods[i].decl.text, want.methods[i].text);
      EXPECT_EQ(got.methods[i].flags, want.methods[i].flags) << want.methods[i].text;
    }
    ASSERT_EQ(got.constants.size(), want.constants.size());
    for (size_t i = 0; i < want.constants.size(); ++i)
      EXPECT_EQ(got.constants[i].text, want.constants[i]);
    ASSERT_EQ(got.delegates.size(), want.delegates.size());
    for (size_t i = 0; i < want.delegates.size(); ++i) {
      EXPECT_EQ(got.delegates[i].text, want.delegates[i]);
      // The flags are read from the raw definition, whose delegate array runs parallel to the
      // parsed list used one line above.
      EXPECT_EQ(got.definition->delegates[i].flags, 4u);
    }
    // An empty list is an expectation too: such a class must register no enumeration. Of the four
    // tables only ZipArchiveWriter's has entries.
    if (want.enumEntries.empty()) {
      EXPECT_TRUE(got.enums.empty());
    } else {
      ASSERT_EQ(got.enums.size(), 1u);
      EXPECT_EQ(got.enums[0].name, "CompressionMethodEnum");
      EXPECT_EQ(got.enums[0].type, "Integer");
      EXPECT_EQ(got.enums[0].flags, 0x20u);
      ASSERT_EQ(got.enums[0].entries.size(), want.enumEntries.size());
      for (size_t i = 0; i < want.enumEntries.size(); ++i)
        EXPECT_EQ(got.enums[0].entries[i].text, want.enumEntries[i]);
    }
  }
  // The writer registers a one-byte block of its own.
  EXPECT_EQ(classes[2]->definition->dataSize, 1u);
  // One routine behind the three constructors.
  EXPECT_EQ(classes[1]->methods[0].function, classes[2]->methods[0].function);
  // Index 0 is "Constructor()" in each of the three tables, so this and the line above compare the
  // same method of the base class, the writer and the reader.
  EXPECT_EQ(classes[1]->methods[0].function, classes[3]->methods[0].function);

  ASSERT_EQ(host().modules().size(), 1u);
  const auto& module = host().modules()[0];
  EXPECT_EQ(module.name, "KestrunZipArchives");
  ASSERT_EQ(module.methods.size(), 1u);
  EXPECT_EQ(module.methods[0].decl.text, "PluginVersion() as Single");
  EXPECT_EQ(module.methods[0].flags, 4u);
  EXPECT_EQ(module.definition->constantCount, 0u);
  EXPECT_EQ(module.definition->propertyCount, 0u);
  EXPECT_EQ(module.definition->enumCount, 0u);
  EXPECT_EQ(module.definition->delegateCount, 0u);
  EXPECT_EQ(module.definition->moduleCount, 0u);
  ASSERT_EQ(module.classes.size(), 4u);
  // The module's entries are compared with the host's own list directly, so the module has to hold
  // the same four registrations in the same order.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(module.classes[i], classes[i]);

  const float version = host().callModule<float>("KestrunZipArchives", "PluginVersion() as Single");
  EXPECT_EQ(version, 16.1f);
  // 16.1 has no exact binary form. Widening a float to double adds no rounding, so the double
  // shows the float nearest to 16.1, and a comparison with the double literal 16.1 would fail.
  EXPECT_EQ(static_cast<double>(version), 16.100000381469727);
}

// One host configuration. The label becomes part of the test's name, where googletest takes no
// dots, hence "v2013_03" for 2013.03.
struct VersionCase {
  const char* label;
  HostOptions options;
  // True when the host is expected to receive one module holding the classes, false when it gets
  // the four classes directly.
  bool module;
};

class ZipRegistrationVersion : public ZipTest, public ::testing::WithParamInterface<VersionCase> {
 protected:
  // The fixture asks for its options through this virtual, which is how the parameter reaches the
  // host that the test body uses.
  HostOptions hostOptions() const override { return GetParam().options; }
};

TEST_P(ZipRegistrationVersion, ModuleOrClassesOneByOne) {
  const VersionCase& c = GetParam();
  const auto& classes = host().classes();
  ASSERT_EQ(classes.size(), 4u);
  const char* order[] = {"ZipEntry", "ZipArchive", "ZipArchiveWriter", "ZipArchiveReader"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(classes[i]->name, order[i]);
    EXPECT_EQ(classes[i]->definition->flags, 4u) << "class flags OR 4 on every path";
    // Without a module there is no prefix: the same class is "KestrunZipArchives.ZipEntry" in one
    // case and plain "ZipEntry" in the other.
    EXPECT_EQ(classes[i]->qualifiedName,
              c.module ? "KestrunZipArchives." + std::string(order[i]) : std::string(order[i]));
  }
  EXPECT_EQ(host().modules().size(), c.module ? 1u : 0u);

  // The members that look classes up by qualified name work on every path.
  const fs::path archive = dir() / "v.zip";
  // One entry is enough, since the calls below need just index 0 to exist.
  ZipBuilder().add("a.txt", "abc").write(archive);
  Ref r = openReader(archive);
  Ref entry = host().call<Ref>(r, "EntryAt(index as UInt32) as ZipEntry", uint32_t{0});
  ASSERT_TRUE(entry);
  EXPECT_EQ(host().get<Str>(entry, "Name").bytes(), "a.txt");
  // The second returned object is a writer on the same archive, obtained from the reader and
  // expected to be open already, with no Create call.
  Ref w = host().call<Ref>(r, "GetArchiveWriter() as ZipArchiveWriter");
  ASSERT_TRUE(w);
  EXPECT_TRUE(isOpen(w));
}

// Sets the second option to true. The "noVersion" case builds its options by hand because it needs
// false there.
HostOptions version(double v) { return HostOptions{v, true}; }

// 2013.03 and 2013.04 sit on either side of the change to a module. Version 100 is numerically
// below both and still expects the module, so the choice is not a plain "at least 2013.04".
// "noVersion" keeps 2020.0 as its number but expects single classes, so the number alone does not
// decide either.
INSTANTIATE_TEST_SUITE_P(
    ZipHosts, ZipRegistrationVersion,
    ::testing::Values(VersionCase{"v2013_03", version(2013.03), false},
                      VersionCase{"v2013_04", version(2013.04), true},
                      VersionCase{"v100", version(100), true},
                      VersionCase{"v2019_02", version(2019.02), true},
                      VersionCase{"v2020_0", version(2020.0), true},
                      VersionCase{"noVersion", HostOptions{2020.0, false}, false}),
    [](const auto& c) { return std::string(c.param.label); });

}  // namespace
}  // namespace ks::ziptest
