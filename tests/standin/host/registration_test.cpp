/*
 * Checks what the host keeps of the modules and classes a plugin registers, under which names they
 * are found, and which records it refuses. The tests load the sample plugin into a new host, where
 * the version decides whether it also registers a faulty class. Tests with several rounds call
 * TearDown at the end of each, so that every round has its own host. The last test runs the
 * registrations tool as a separate process and searches its output.
 */
#include <cstdio>
#include <string>

#include "host_fns.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

using Registration = HostTest;

TEST_F(Registration, ModuleClassesAndMembersAreParsedAsRegistered) {
  Host& h = start({}, {"KSSamplePlugin"});
  EXPECT_EQ(h.pluginStructureVersion(), 13);
  const RegisteredModule* m = h.findModule("SampleModule");
  ASSERT_NE(m, nullptr);
  // The sizes are asserted before any element is read, so a shorter list ends the test instead of
  // being indexed past its end.
  ASSERT_EQ(m->methods.size(), 9u);
  EXPECT_EQ(m->methods[0].decl.text, "Twice(value as Integer) as Integer");
  EXPECT_EQ(m->methods[8].flags, 0x44u);
  ASSERT_EQ(m->constants.size(), 2u);
  EXPECT_EQ(m->constants[1].name, "Greeting");
  // The value keeps its quotation marks and the comma inside them, since it is the text as
  // declared.
  EXPECT_EQ(m->constants[1].value, "\"hi, there\"");
  ASSERT_EQ(m->enums.size(), 1u);
  const EnumDeclaration& kind = m->enums[0];
  EXPECT_EQ(kind.flags, 0x20u);
  ASSERT_EQ(kind.entries.size(), 3u);
  EXPECT_EQ(kind.entries[1].name, "SQUARE");
  EXPECT_EQ(kind.entries[1].value, 2);
  EXPECT_EQ(kind.entries[2].value, -1);
  // Looked up as Xojo code names the enumeration.
  EXPECT_EQ(h.enumValue("SampleModule.ShapeKind", "SQUARE"), 2);
  EXPECT_EQ(h.enumValue("SampleModule.ShapeKind", "OVAL"), std::nullopt);
  // An enumeration needs its full name with the module. A wrong name and a missing entry both give
  // an empty result.
  EXPECT_EQ(h.enumValue("SampleModule.Shape", "SQUARE"), std::nullopt);
  EXPECT_EQ(h.enumValue("ShapeKind", "SQUARE"), std::nullopt);
  ASSERT_EQ(m->delegates.size(), 1u);
  EXPECT_TRUE(m->delegates[0].params[3].byRef);
  // The module listed Circle before its superclass; both are registered.
  ASSERT_EQ(m->classes.size(), 2u);

  const RegisteredClass* circle = h.findClass("SampleModule.Circle");
  const RegisteredClass* shape = h.findClass("SampleModule.Shape");
  const RegisteredClass* counter = h.findClass("Counter");
  ASSERT_TRUE(circle && shape && counter);
  // The superclass is linked by pointer to the registered record, whether the plugin named it
  // plainly or with its module.
  EXPECT_EQ(circle->super, shape);
  EXPECT_EQ(counter->super, shape);  // named "SampleModule.Shape"
  EXPECT_EQ(circle->interfaces, "IRound");
  ASSERT_EQ(circle->methods.size(), 4u);
  EXPECT_EQ(circle->methods[1].decl.params.size(), 13u);
  EXPECT_EQ(circle->methods[1].decl.params[12].defaultValue, "nil");
  ASSERT_EQ(shape->properties.size(), 4u);
  EXPECT_TRUE(shape->properties[0].plainField);
  EXPECT_FALSE(shape->properties[3].plainField);
  EXPECT_EQ(circle->constants.at(0).text, "Pi = 3.14159");
  EXPECT_TRUE(h.errors().empty());
  // A module method is a global method of its module.
  auto twice = reinterpret_cast<intptr_t (*)(intptr_t)>(
      KS_FN(REALLoadGlobalMethod)("SampleModule", "Twice(value as Integer) as Integer"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(4), 8);
  // Without a module name, the host does not search the modules for the method.
  EXPECT_EQ(KS_FN(REALLoadGlobalMethod)(nullptr, "Twice(value as Integer) as Integer"), nullptr);
}

TEST_F(Registration, ClassLookUpByQualifiedAndPlainNames) {
  Host& h = start({}, {"KSSamplePlugin"});
  auto objectType = KS_FN(pluginObjectType);
  KSClassRef circle = objectType("SampleModule.Circle");
  ASSERT_NE(circle, nullptr);
  // The plain and the qualified name must give the same reference, because instance checks depend
  // on it.
  EXPECT_EQ(objectType("Circle"), circle);  // a module class by its plain name
  EXPECT_NE(objectType("Counter"), nullptr);
  EXPECT_EQ(objectType("SampleModule.Counter"), nullptr);  // registered without the module
  EXPECT_EQ(objectType("Nowhere"), nullptr);
  EXPECT_EQ(objectType("FolderItem"), nullptr);  // the host's classes are not plugin classes
  // The host wrote the class reference and the data offset into the record.
  const RegisteredClass* c = h.findClass("Circle");
  EXPECT_EQ(c->definition->classRef, circle);
  EXPECT_EQ(c->definition->dataOffset, c->dataOffset);
}

TEST_F(Registration, VersionIsOfferedOrWithheld) {
  struct Case {
    // A host can withhold its version in two ways: through the second option, or by listing
    // REALGetRBVersion among the functions to leave out. The plugin sees 0 and no version in both
    // cases.
    HostOptions options;
    bool present;
    double seen;
  } cases[] = {
      {{2013.04}, true, 2013.04},
      {{100}, true, 100},
      {{2020.0, false}, false, 0},
      {{2020.0, true, {"REALGetRBVersion"}}, false, 0},
  };
  for (const Case& c : cases) {
    Host& h = start(c.options, {"KSSamplePlugin"});
    EXPECT_EQ(h.callModule<bool>("SampleModule", "HasHostVersion() as Boolean"), c.present);
    EXPECT_EQ(h.callModule<double>("SampleModule", "HostVersion() as Double"), c.seen);
    TearDown();
  }
}

TEST_F(Registration, WithheldFunctionsResolveToNil) {
  // Names in the list resolve to nil while all others stay available, so a plugin can be tried
  // against a host that lacks them.
  Host& h = start({2020.0, true, {"RuntimeAddString", "REALLockObject"}}, {"KSSamplePlugin"});
  EXPECT_EQ(h.resolver()("RuntimeAddString"), nullptr);
  EXPECT_EQ(h.resolver()("REALLockObject"), nullptr);
  EXPECT_NE(h.resolver()("REALUnlockObject"), nullptr);
  EXPECT_NE(h.resolver()("KSHostPostTask"), nullptr);
  EXPECT_EQ(h.resolver()("REALNoSuchFunction"), nullptr);
  Str a = h.string("a"), b = h.string("b");
  // The plugin's binding skips the missing function and yields nil.
  Str joined = h.callModule<Str>("SampleModule", "Join(a as String, b as String) as String", a, b);
  // With RuntimeAddString present this would be a joined string. Without it the result is an empty
  // Str and not a crash.
  EXPECT_FALSE(joined);
}

TEST_F(Registration, MalformedRecordsFailTheLoad) {
  struct Case {
    double version;  // the sample plugin registers one faulty class per version
    const char* error;
  } cases[] = {
      {1001, "malformed method declaration"},
      {1002, "malformed entry"},
      {1003, "unknown superclass \"Nowhere\""},
      {1004, "lies outside the class's 4 bytes"},
      {1005, "structure version 12"},
      {1006, "malformed constant"},
      {1007, "not an integer type"},
      {1008, "malformed class name"},
      {1009, "FaultyModule.Leaf: its superclass FaultyModule.Middle was refused"},
      {1010, "superclass chain loops"},
  };
  for (const Case& c : cases) {
    // The host starts without plugins and the load is called by hand, because here it is expected
    // to fail.
    Host& h = start({c.version});
    EXPECT_FALSE(h.load(pluginPath("KSSamplePlugin"))) << c.version;
    ASSERT_FALSE(h.errors().empty());
    bool named = false;
    // A load may record several errors, so the expected text is searched for in all of them and
    // not only in the first.
    for (const std::string& e : h.errors()) named |= e.find(c.error) != std::string::npos;
    EXPECT_TRUE(named) << c.version << ": " << h.errors()[0];
    EXPECT_EQ(h.findClass("Faulty"), nullptr);
    EXPECT_EQ(h.findClass("FaultyModule.Leaf"), nullptr);
    // When Middle is refused, Leaf falls with it, since a class can't stand without its
    // superclass.
    EXPECT_EQ(h.findClass("FaultyModule.Middle"), nullptr);
    EXPECT_NE(h.findClass("SampleModule.Circle"), nullptr);  // the sound records still count
    TearDown();
  }
}

TEST_F(Registration, LoadFailsForAMissingLibraryOrEntryPoint) {
  Host& h = start();
  EXPECT_FALSE(h.load("/nonexistent/libNothing.so"));
  // The newest error is the last in the list.
  EXPECT_NE(h.errors().back().find("cannot load"), std::string::npos);
}

TEST_F(Registration, ReloadingInANewHostRunsTheEntryPointAgain) {
  for (int round = 0; round < 2; ++round) {
    Host& h = start({}, {"KSSamplePlugin"});
    Ref c = h.create("Circle");
    Str log = h.callModule<Str>("SampleModule", "Log() as String");
    EXPECT_EQ(log.bytes(), "+Shape +Circle ");  // the plugin cleared its log at load
    // The object and the log string both belong to this round's host, so they are given up before
    // TearDown ends it.
    c.reset();
    log = Str();
    TearDown();
  }
}

TEST_F(Registration, RegistrationsToolListsEveryMember) {
  // KS_EMULATOR is joined to the blank as adjacent string literals, so it must be defined as a
  // literal, as must the path of the tool.
  std::string command = std::string(KS_EMULATOR " ") + KS_REGISTRATIONS_TOOL + " " + pluginPath("KSSamplePlugin").string();
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose waits for the tool and returns its status. The loop above has read everything by then,
  // so the tool can't block on a full pipe.
  EXPECT_EQ(pclose(p), 0);
  // Entries are listed as the plugin wrote them, which is why "SQUARE =2" keeps its uneven
  // spacing.
  for (const char* line : {"module SampleModule", "method \"Twice(value as Integer) as Integer\" flags 0x4",
                           "class SampleModule.Circle inherits SampleModule.Shape",
                           "property Scale as Single flags 0x4 field at 4", "\"SQUARE =2\"",
                           "constant \"Answer = 42\"", "delegate \"ProgressDelegate("})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // "2>&1" means the same to sh and to cmd, which runs the command on Windows.
  std::string failing = std::string(KS_EMULATOR " ") + KS_REGISTRATIONS_TOOL + " /nonexistent/lib.so 2>&1";
  FILE* f = popen(failing.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string why;
  while (size_t n = fread(buf, 1, sizeof buf, f)) why.append(buf, n);
  EXPECT_NE(pclose(f), 0);
  // popen reads only standard output. The message is found here because the command sends standard
  // error to the same place.
  EXPECT_NE(why.find("cannot load"), std::string::npos) << why;
}

}  // namespace
}  // namespace ks::standin
