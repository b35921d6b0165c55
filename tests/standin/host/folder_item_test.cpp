/*
 * Runs the host's FolderItem objects against a real temporary folder, calling them through
 * function pointers looked up as a plugin would. The fixture's helpers turn each lookup into an
 * optional or a Ref, so a test can tell a member that is refused from one that answers false or
 * zero. A test has to start a host before it uses a helper, because the lookups go through the
 * current host. Injected failures and different host versions then change which lookups succeed.
 */
#include <fstream>

#include "host_fns.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

// These texts are lookup keys for REALLoadObjectMethod. A host that offers one form of Child
// answers nil for the other, so they can't be reworded.
constexpr const char* kChildFollow = "Child(Name as String,followAlias as Boolean) as FolderItem";
constexpr const char* kChildPlain = "Child(Name as String) as FolderItem";
constexpr const char* kItem = "Item(index as Integer) as FolderItem";

class FolderItems : public HostTest {
 protected:
  TempDir dir;

  void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

  // An empty result means the host refused the member. A property that was read and is false comes
  // back as an engaged optional holding false.
  std::optional<bool> boolean(const Ref& item, const char* name) {
    bool v = false;
    if (!KS_FN(REALGetPropValueBool)(item.get(), name, &v)) return std::nullopt;
    return v;
  }
  std::optional<std::string> text(const Ref& item, const char* name) {
    KSString s = nullptr;
    if (!KS_FN(REALGetPropValueString)(item.get(), name, &s)) return std::nullopt;
    // The Str takes over the reference the host handed out and ends it here, after the text has
    // gone into the result.
    return Str::adopt(s).bytes();
  }
  // Reads Count at both widths and checks that they agree. When the pointer-sized read is refused,
  // it returns before the 32-bit one is tried.
  std::optional<intptr_t> count(const Ref& item) {
    intptr_t n = 0;
    if (!KS_FN(REALGetPropValueInteger)(item.get(), "Count", &n)) return std::nullopt;
    int32_t n32 = 0;
    EXPECT_TRUE(KS_FN(REALGetPropValueInt)(item.get(), "Count", &n32));
    EXPECT_EQ(n32, n);
    return n;
  }
  // The pointer is called without a nil check, so the running host must offer the form with
  // followAlias. The hosts for 2013.04 and 100 in the first test do not.
  Ref child(const Ref& folder, std::string_view name) {
    auto fn = reinterpret_cast<KSObject (*)(KSObject, KSString, bool)>(
        KS_FN(REALLoadObjectMethod)(folder.get(), kChildFollow));
    Str s = host->string(name);
    return Ref::adopt(fn(folder.get(), s.get(), false));
  }
  // The index goes to the host unchanged. One outside the folder's range comes back as an empty
  // Ref.
  Ref item(const Ref& folder, intptr_t index) {
    auto fn = reinterpret_cast<KSObject (*)(KSObject, intptr_t)>(KS_FN(REALLoadObjectMethod)(folder.get(), kItem));
    return Ref::adopt(fn(folder.get(), index));
  }
};

TEST_F(FolderItems, MembersFollowTheHostVersion) {
  // The two changes come at different versions: 2019.02 already has Child with followAlias but
  // still calls the folder test Directory. Version 100 gets the same members as 2013.04.
  struct Case {
    double version;
    const char* folderTest;  // the member offered
    const char* missing;     // the member not offered
    const char* child;
    const char* otherChild;
  } cases[] = {
      {2013.04, "Directory", "IsFolder", kChildPlain, kChildFollow},
      {2019.02, "Directory", "IsFolder", kChildFollow, kChildPlain},
      {2020.0, "IsFolder", "Directory", kChildFollow, kChildPlain},
      {100, "Directory", "IsFolder", kChildPlain, kChildFollow},
  };
  for (const Case& c : cases) {
    // Each version needs a new host. The inner block ends both Refs before TearDown, so none
    // outlives the host it came from.
    start({c.version});
    {
      Ref folder = host->folderItem(dir.path());
      EXPECT_EQ(boolean(folder, c.folderTest), true) << c.version;
      EXPECT_EQ(boolean(folder, c.missing), std::nullopt) << c.version;
      auto load = KS_FN(REALLoadObjectMethod);
      KSFunction f = load(folder.get(), c.child);
      EXPECT_NE(f, nullptr) << c.version;
      EXPECT_EQ(load(folder.get(), c.otherChild), nullptr) << c.version;
      Ref other = host->folderItem("/");
      EXPECT_EQ(load(other.get(), c.child), f);  // one address for every FolderItem
    }
    // GoogleTest calls TearDown once more after the test body, so it must bear a second call with
    // no start between.
    TearDown();
  }
}

TEST_F(FolderItems, PropertiesOnTheRealFileSystem) {
  // Without links here, the rest runs and the test ends skipped for them.
  const char* noLinks = ks::test::os::noLinks();
  start();
  std::filesystem::create_directory(dir.path() / "sub");
  touch(dir.path() / "file.txt");
  if (!noLinks) {
    // The targets are relative and so resolve inside the temporary folder. Nothing named "gone" is
    // ever made there.
    ASSERT_TRUE(ks::test::os::makeLink("file.txt", dir.path() / "link"));
    ASSERT_TRUE(ks::test::os::makeLink("gone", dir.path() / "dangling"));
    ASSERT_TRUE(ks::test::os::makeLink("sub", dir.path() / "sublink"));
  }
  struct Case {
    const char* name;
    bool exists, alias, folder;
  } cases[] = {
      {"sub", true, false, true},       {"file.txt", true, false, false}, {"link", true, true, false},
      {"dangling", true, true, false},  // a dangling link exists
      {"sublink", true, true, true},    // the folder test follows the link
      {"absent", false, false, false},
  };
  Ref folder = host->folderItem(dir.path());
  for (const Case& c : cases) {
    if (noLinks && c.alias) continue;
    Ref it = child(folder, c.name);
    // Even "absent" yields an item, because Child only forms a path. Whether something is there is
    // asked through Exists.
    ASSERT_TRUE(it);
    EXPECT_EQ(boolean(it, "Exists"), c.exists) << c.name;
    EXPECT_EQ(boolean(it, "Alias"), c.alias) << c.name;
    EXPECT_EQ(boolean(it, "IsFolder"), c.folder) << c.name;
    EXPECT_EQ(text(it, "Name"), c.name);
    EXPECT_EQ(text(it, "NativePath"), pathText(dir.path() / c.name));
  }
  // The five are sub, file.txt, link, dangling and sublink: a link counts as an entry even if its
  // target is missing.
  EXPECT_EQ(count(folder), noLinks ? 2 : 5);
  Ref file = child(folder, "file.txt");
  // A file answers with zero here, which differs from refusing the property.
  EXPECT_EQ(count(file), 0);
  EXPECT_EQ(text(folder, "Nothing"), std::nullopt);
  // The typed layer reads the same members.
  EXPECT_TRUE(host->get<bool>(folder, "IsFolder"));
  EXPECT_EQ(host->get<intptr_t>(folder, "Count"), noLinks ? 2 : 5);
  EXPECT_THROW(host->get<bool>(folder, "Directory"), CallError);
  // GTEST_SKIP returns from the test, so it has to come after the other checks.
  if (noLinks) GTEST_SKIP() << "the link cases: " << noLinks;
}

TEST_F(FolderItems, ChildRefusesPathsAndNeverTouchesTheDisk) {
  start();
  Ref folder = host->folderItem(dir.path());
  // The explicit length 3 keeps the zero byte inside the name. Built from the literal alone, the
  // view would end after "a".
  for (std::string_view bad : {std::string_view(""), std::string_view("a/b"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(child(folder, bad)) << bad;
  auto fn = reinterpret_cast<KSObject (*)(KSObject, KSString, bool)>(
      KS_FN(REALLoadObjectMethod)(folder.get(), kChildFollow));
  // The helper always makes a string object, so a nil name has to be passed through the raw
  // pointer.
  EXPECT_EQ(fn(folder.get(), nullptr, false), nullptr);
  // None of the three levels exists on disk, yet each Child call works on the path of the one
  // before.
  Ref deep = child(child(child(folder, "x"), "y"), "z");
  ASSERT_TRUE(deep);
  EXPECT_EQ(host->folderPath(deep.get()), pathText(dir.path() / "x" / "y" / "z"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
  // CreateAsFolder makes it; a second time fails silently.
  auto create = reinterpret_cast<void (*)(KSObject)>(KS_FN(REALLoadObjectMethod)(folder.get(), "CreateAsFolder()"));
  Ref x = child(folder, "x");
  create(x.get());
  create(x.get());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "x"));
  create(deep.get());  // its parent is missing: nothing happens
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x" / "y"));
}

// Paths in this platform's form: a drive letter or a share and "\\" on
// Windows, "/" elsewhere. The name of a root is empty, a separator at the end
// does not count, and Child adds the platform's separator.
TEST_F(FolderItems, PathsInThePlatformsForm) {
  start();
  const bool windows = ks::test::os::windowsPathRules();
  struct Case {
    const char* path;
    const char* name;
    const char* childPath;  // of Child("x")
  };
  // "/usr/lib/" gives the name "lib" and the child "/usr/lib/x" with a single separator. The root
  // "/" gives "/x", not "//x".
  const std::vector<Case> cases =
      windows ? std::vector<Case>{{"C:\\", "", "C:\\x"},
                                  {"C:\\Users\\root\\", "root", "C:\\Users\\root\\x"},
                                  {"D:\\a b\\c.txt", "c.txt", "D:\\a b\\c.txt\\x"},
                                  {"\\\\server\\share\\dir", "dir", "\\\\server\\share\\dir\\x"}}
              : std::vector<Case>{{"/", "", "/x"},
                                  {"/usr/lib/", "lib", "/usr/lib/x"},
                                  {"/a b/c.txt", "c.txt", "/a b/c.txt/x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Ref it = host->folderItem(c.path);
    EXPECT_EQ(text(it, "Name"), c.name);
    EXPECT_EQ(text(child(it, "x"), "NativePath"), c.childPath);
  }
  // A name holding a separator would reach past one component.
  Ref folder = host->folderItem(dir.path());
  EXPECT_FALSE(child(folder, "a/b"));
  // Where the backslash is no separator, "a\b" is one ordinary name and Child accepts it.
  EXPECT_EQ(static_cast<bool>(child(folder, "a\\b")), !windows);
  // The real file system through such a path: the temporary folder's own.
  touch(dir.path() / "f.txt");
  EXPECT_EQ(boolean(child(folder, "f.txt"), "Exists"), true);
  EXPECT_EQ(boolean(folder, "IsFolder"), true);
  EXPECT_EQ(text(child(folder, "f.txt"), "NativePath"), pathText(dir.path() / "f.txt"));
}

TEST_F(FolderItems, ItemListsEntriesInByteOrderFromOne) {
  start();
  // No two names that differ only in case: Windows would take them for one.
  for (const char* name : {"b", "D", "a", "_", "\xC3\xA9", "10", "9"}) touch(dir.path() / utf8Path(name));
  Ref folder = host->folderItem(dir.path());
  ASSERT_EQ(count(folder), 7);
  std::vector<std::string> names;
  for (intptr_t i = 1; i <= 7; ++i) names.push_back(*text(item(folder, i), "Name"));
  // The order compares bytes, not numbers or letters: '1' (0x31) comes before '9' (0x39), and '_'
  // (0x5F) falls between 'D' (0x44) and 'a' (0x61). The two-byte name starts with 0xC3 and so
  // follows all the ASCII ones.
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "D", "_", "a", "b", "\xC3\xA9"}));
  EXPECT_FALSE(item(folder, 0));
  EXPECT_FALSE(item(folder, 8));
  // The folder changed: a new walk sees it.
  touch(dir.path() / "c");
  EXPECT_EQ(count(folder), 8);
  // "c" takes place 7 and moves the last name to 8, so an index holds only until the folder
  // changes.
  EXPECT_EQ(text(item(folder, 8), "Name"), "\xC3\xA9");
  Ref file = item(folder, 1);
  EXPECT_FALSE(item(file, 1));  // a file has no items
}

TEST_F(FolderItems, InjectedFailuresHitOneMemberOfOneItem) {
  start();
  std::filesystem::create_directory(dir.path() / "sub");
  touch(dir.path() / "sub" / "f");
  Ref folder = host->folderItem(dir.path());
  Ref sub = child(folder, "sub");
  for (const char* member : {"NativePath", "Name", "Exists", "Alias", "IsFolder", "Count", "Child", "Item",
                             "CreateAsFolder"}) {
    host->clearFailures();
    // A failure is keyed by path and member name, without parameters: "Child" covers the whole
    // declaration.
    host->fail({dir.path() / "sub", member});
    std::string m = member;
    // Each line expects success unless its own member is the failing one. The comparison goes
    // through std::string, so it compares text and not pointers.
    EXPECT_EQ(text(sub, "NativePath").has_value(), m != "NativePath") << member;
    EXPECT_EQ(text(sub, "Name").has_value(), m != "Name") << member;
    EXPECT_EQ(boolean(sub, "Exists").has_value(), m != "Exists") << member;
    EXPECT_EQ(boolean(sub, "Alias").has_value(), m != "Alias") << member;
    EXPECT_EQ(boolean(sub, "IsFolder").has_value(), m != "IsFolder") << member;
    EXPECT_EQ(count(sub).has_value(), m != "Count") << member;
    EXPECT_EQ(static_cast<bool>(child(sub, "f")), m != "Child") << member;
    EXPECT_EQ(static_cast<bool>(item(sub, 1)), m != "Item") << member;
    // The same member of another item still works.
    EXPECT_TRUE(text(folder, "Name").has_value());
    EXPECT_TRUE(child(folder, "sub"));
  }
  host->clearFailures();
  // The failure is set before the item exists, which works because it belongs to the path.
  host->fail({dir.path() / "made", "CreateAsFolder"});
  Ref made = child(folder, "made");
  reinterpret_cast<void (*)(KSObject)>(KS_FN(REALLoadObjectMethod)(made.get(), "CreateAsFolder()"))(made.get());
  // CreateAsFolder returns nothing, so the missing folder is the only sign that it failed.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "made"));
}

}  // namespace
}  // namespace ks::standin
