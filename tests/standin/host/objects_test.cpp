/*
 * Checks how the host lays out, counts and releases objects and strings, and how strictly its
 * typed calls match a plugin's declarations. SetUp loads the sample plugin, whose log of
 * initialisers and finalisers shows when objects begin and end, while the host's live counts show
 * what is still referenced. Typed calls are tried with right and wrong argument types, and a count
 * kept by the plugin shows whether a refused call reached it. One test registers a further class
 * and module while the host is running.
 */
#include <cstring>
#include <thread>

#include "host_fns.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

class Objects : public HostTest {
 protected:
  void SetUp() override { start({}, {"KSSamplePlugin"}); }
  // Reading the log also empties it, so each call returns what happened since the one before.
  std::string log() { return host->callModule<Str>("SampleModule", "Log() as String").bytes(); }
};

// Calls find the method by this exact text, default value included. The tests pass all thirteen
// arguments, nil for the last one where no delegate is wanted.
constexpr const char* kMix =
    "Mix(a as Integer, b as Int32, c as UInt8, d as UInt64, e as Boolean, f as Single, g as Double, "
    "s as String, o as Object, p as Ptr, ByRef flag as Boolean, values() as UInt8, "
    "cb as SampleModule.ProgressDelegate = nil) as String";

TEST_F(Objects, SubclassDataFollowsBaseDataAndLifecycleRunsInOrder) {
  {
    Ref c = host->create("Circle");
    auto* base = static_cast<char*>(host->classData(c.get(), "Shape"));
    auto* own = static_cast<char*>(host->classData(c.get(), "Circle"));
    ASSERT_TRUE(base && own);
    // The 44-byte base block, rounded up to a pointer, lies directly before.
    EXPECT_EQ(own - base, static_cast<ptrdiff_t>((44 + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)));
#if defined(__i386__)
    // With 4-byte pointers, (44 + 3) / 4 * 4 is 44 and there is no padding. With 8-byte pointers
    // the formula above gives 51 / 8 * 8 = 48.
    EXPECT_EQ(own - base, 44);
#endif
    EXPECT_NE(static_cast<void*>(base), static_cast<void*>(c.get()));  // the host keeps a part of its own
    auto pluginData = KS_FN(PluginGetPluginData);
    // The class reference chooses the block: asking with Circle's gives Circle's own data, not
    // Shape's.
    EXPECT_EQ(pluginData(c.get(), host->findClass("Circle")->definition->classRef), own);
    EXPECT_EQ(log(), "+Shape +Circle ");  // initialisers saw zero-filled data
    Ref copy = c;
    EXPECT_EQ(host->refCount(c.get()), 2);
    c.reset();
    // The copy still holds the object, so resetting c must not run a finaliser.
    EXPECT_EQ(log(), "");
  }
  // The copy ended with the block. Finalisers run from subclass to base, the reverse of the
  // initialisers.
  EXPECT_EQ(log(), "-Circle -Shape ");
  EXPECT_EQ(host->liveObjects(), 0);
}

TEST_F(Objects, ALeakedReferenceIsCounted) {
  // release() gives up the handle without dropping its reference, so the object stays counted
  // until the explicit unlock below.
  KSObject leaked = host->create("Counter").release();
  EXPECT_EQ(host->liveObjects(), 1);
  Str s = host->string("kept");
  EXPECT_EQ(host->liveStrings(), 1);
  KS_FN(REALUnlockObject)(leaked);
  EXPECT_EQ(host->liveObjects(), 0);
}

TEST_F(Objects, ManyShortLivedObjectsAndStringsAreFreed) {
  // More than the host keeps of released objects, so the oldest are freed
  // while later ones are still watched.
  TempDir dir;
  Ref folder = host->folderItem(dir.path());
  for (int i = 0; i < 20000; ++i) {
    Ref c = host->create("Counter");
    Str s = host->string(std::to_string(i));
    Ref item = host->folderItem(dir.path() / std::to_string(i));
    // A new Counter must answer 1 in every round. A higher number would mean that data of an
    // earlier object had been carried over.
    EXPECT_EQ(host->call<intptr_t>(c, "Increment() as Integer"), 1);
  }
  // The one left is the folder. The item made in each round ends with that round.
  EXPECT_EQ(host->liveObjects(), 1);
  EXPECT_EQ(host->liveStrings(), 0);
  // Each round logs 32 characters, 640000 in all. FolderItems leave no trace in the plugin's log.
  EXPECT_EQ(log().size(), 20000u * std::string("+Shape +Counter -Counter -Shape ").size());
}

using ObjectsDeathTest = Objects;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this second name.
TEST_F(ObjectsDeathTest, HostChecksAbortWithAClearMessage) {
  // Under an emulator the re-executed test binary would start without it.
  GTEST_FLAG_SET(death_test_style, KS_EMULATOR[0] ? "fast" : "threadsafe");
  // The statement runs in a child process, so the abort leaves this process and its host
  // untouched.
  EXPECT_DEATH(
      {
        KSObject o = host->create("Circle").release();
        KS_FN(REALUnlockObject)(o);
        KS_FN(REALUnlockObject)(o);
      },
      "SampleModule.Circle object.*released");
  EXPECT_DEATH(
      {
        KSString s = host->string("x").release();
        KS_FN(REALUnlockString)(s);
        KS_FN(REALUnlockString)(s);
      },
      "string was used after its last reference");
  // Counter and Circle both derive from Shape, but neither is the other, so asking a Counter for
  // Circle's data must abort.
  EXPECT_DEATH(
      {
        Ref counter = host->create("Counter");
        KS_FN(PluginGetPluginData)(counter.get(), host->findClass("Circle")->definition->classRef);
      },
      "Counter object is not an instance of SampleModule.Circle");
  EXPECT_DEATH(
      {
        Ref item = host->folderItem("/tmp");
        auto lock = KS_FN(REALLockObject);
        std::thread t([&] { lock(item.get()); });
        t.join();
      },
      "REALLockObject called off the host thread");
  // The thread rule holds for typed calls as well as for the raw host functions tried above.
  EXPECT_DEATH(
      {
        Ref counter = host->create("Counter");
        std::thread t([&] { host->call<intptr_t>(counter, "Increment() as Integer"); });
        t.join();
      },
      "a typed call was made off the host thread");
  EXPECT_DEATH(
      {
        Ref item = host->folderItem("/tmp");
        KS_FN(PluginGetPluginData)(item.get(), host->findClass("Shape")->definition->classRef);
      },
      "FolderItem object is not an instance of SampleModule.Shape");
  EXPECT_DEATH(
      {
        Ref c = host->create("Counter");
        KS_FN(PluginGetPluginData)(c.get(), nullptr);
      },
      "nil class reference");
  // The fixture's host is still alive here. Host::current() can name only one, so a second must
  // not be made.
  EXPECT_DEATH({ Host second; }, "second Host");
}

TEST_F(Objects, TypedCallsPassEveryParameterKind) {
  Ref c = host->create("Circle");
  Str s = host->string("text");
  Ref values = host->uint8Array({1, 2, 3});
  Ref cb = host->progressDelegate([](std::string_view, uint64_t, uint64_t, bool&) {});
  bool flag = true;
  int marker = 0;
  // The value 1 << 40 needs more than 32 bits, so a cut-off argument would show in the output.
  Str out = host->call<Str>(c, kMix, intptr_t{-5}, int32_t{-7}, uint8_t{200}, uint64_t{1} << 40, true,
                            1.5f, 2.25, s, c, static_cast<void*>(&marker), &flag, values, cb);
  // The fields follow the parameter order. The 1 after "ptr" is flag as it came in, before the
  // method cleared it, and the 3 is the number of array elements.
  EXPECT_EQ(out.bytes(), "-5 -7 200 1099511627776 1 1.50 2.250 text obj ptr 1 3 cb");
  EXPECT_FALSE(flag);  // ByRef written back
  // nil for the String, Object, Ptr, array and delegate parameters.
  out = host->call<Str>(c, kMix, intptr_t{0}, int32_t{0}, uint8_t{0}, uint64_t{0}, false, 0.0f, 0.0, nullptr,
                        nullptr, nullptr, &flag, nullptr, nullptr);
  // Here flag arrives as 0 because the first call wrote false to it. A nil array reads as -1,
  // which keeps it apart from an empty one.
  EXPECT_EQ(out.bytes(), "0 0 0 0 0 0.00 0.000  nil nil 0 -1 nil");  // a nil String reads as empty
  // A method found in the superclass; the subclass's own form wins over the base's.
  EXPECT_EQ(host->call<Str>(c, "Describe() as String").bytes(), "Shape 0");
  host->set(c, "Radius", 2.0);
  // With Radius 2 the result is 3 * 2 * 2 = 12, so the exact comparison of doubles holds.
  EXPECT_EQ(host->call<double>(c, "Area() as Double"), 12.0);
  EXPECT_EQ(host->call<intptr_t>(c, "Kind() as ShapeKind"), 1);  // an enumeration is an Integer
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "Twice(value as Integer) as Integer", intptr_t{21}), 42);
}

TEST_F(Objects, MistypedCallsThrowAndCallNothing) {
  Ref c = host->create("Circle");
  Ref counter = host->create("Counter");
  Str s = host->string("x");
  bool flag = false;
  // Counts how often Mix has really run. It is read at the end to prove that the refused calls
  // never entered the plugin.
  auto mixCalls = [&] { return host->callModule<intptr_t>("SampleModule", "MixCalls() as Integer"); };
  // The auto parameters keep each argument's C++ type, which is what the host checks. The other
  // arguments are right, so each call below has one fault. Note that e and f are taken in the
  // opposite order to the declaration.
  auto mix = [&](auto a, auto f, auto e, auto p) {
    return host->call<Str>(c, kMix, a, int32_t{0}, uint8_t{0}, uint64_t{0}, e, f, 0.0, s, nullptr, p, &flag,
                           nullptr, nullptr);
  };
  using OtherWidth = std::conditional_t<sizeof(intptr_t) == 8, int32_t, int64_t>;
  // OtherWidth is int32_t on 64-bit platforms and int64_t on 32-bit ones, so the argument has the
  // wrong size on both.
  EXPECT_THROW(mix(OtherWidth{1}, 0.0f, true, nullptr), CallError);  // not pointer-sized
  EXPECT_THROW(mix(uintptr_t{1}, 0.0f, true, nullptr), CallError);   // unsigned
  EXPECT_THROW(mix(intptr_t{1}, 0.0, true, nullptr), CallError);   // Double for Single
  EXPECT_THROW(mix(intptr_t{1}, 0.0f, 1, nullptr), CallError);     // int for Boolean
  EXPECT_THROW(mix(intptr_t{1}, 0.0f, true, s.get()), CallError);  // String for Ptr
  EXPECT_THROW(host->call<Str>(c, kMix, intptr_t{0}), CallError);  // too few arguments
  EXPECT_THROW(host->call<intptr_t>(c, "Describe() as String"), CallError);  // wrong result
  EXPECT_THROW(host->call(c, "Describe() as String"), CallError);            // result not taken
  EXPECT_THROW(host->call<Str>(c, "Describe()  as String"), CallError);      // not the exact text
  EXPECT_THROW(host->call<double>(counter, "Radius() as Double"), CallError);
  EXPECT_THROW(host->call<intptr_t>(c, "Increment() as Integer"), CallError);  // Counter's, not Circle's
  EXPECT_THROW(host->call<Str>(nullptr, "Describe() as String"), CallError);
  EXPECT_THROW(host->call<intptr_t>(counter, "Increment() as Integer", intptr_t{1}), CallError);  // too many
  EXPECT_THROW(host->callModule<intptr_t>("SampleModule", "Twice(value as Integer) as Integer", int16_t{21}),
               CallError);
  EXPECT_THROW(host->callModule<intptr_t>("Elsewhere", "Twice(value as Integer) as Integer", intptr_t{1}),
               CallError);
  // A float would fit into a double without loss, but the types must match exactly and nothing is
  // widened.
  EXPECT_THROW(host->get<double>(c, "Scale"), CallError);  // Single
  EXPECT_THROW(host->set(c, "Held", Ref()), CallError);   // read-only
  EXPECT_THROW(host->create("Nowhere"), CallError);
  // Mix has not run once, so the checks come before the call and not after it.
  EXPECT_EQ(mixCalls(), 0);
}

// A member is found once per class and declaration; what is checked against
// it is checked at every call.
TEST_F(Objects, CallsFoundBeforeAreStillCheckedEveryTime) {
  Ref c = host->create("Circle");
  Ref counter = host->create("Counter");
  Str s = host->string("x");
  bool flag = false;
  auto mix = [&](auto a, auto f) {
    return host->call<Str>(c, kMix, a, int32_t{0}, uint8_t{0}, uint64_t{0}, true, f, 0.0, s, nullptr, nullptr,
                           &flag, nullptr, nullptr);
  };
  // This good call makes the host find the member. The wrong calls that follow use the same class
  // and text and must still be refused.
  EXPECT_TRUE(mix(intptr_t{1}, 0.0f));
  EXPECT_THROW(mix(uintptr_t{1}, 0.0f), CallError);
  EXPECT_THROW(mix(intptr_t{1}, 0.0), CallError);
  EXPECT_THROW(host->call<Str>(c, kMix, intptr_t{0}), CallError);
  EXPECT_THROW(host->call<float>(c, kMix, intptr_t{1}, int32_t{0}, uint8_t{0}, uint64_t{0}, true, 0.0f, 0.0, s,
                                 nullptr, nullptr, &flag, nullptr, nullptr),
               CallError);
  // Only the one good call got through.
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "MixCalls() as Integer"), 1);

  host->set(c, "Scale", 0.5f);
  EXPECT_THROW(host->set(c, "Scale", 0.5), CallError);
  EXPECT_THROW(host->get<double>(c, "Scale"), CallError);
  EXPECT_FALSE(host->get<Ref>(c, "Held"));
  EXPECT_THROW(host->set(c, "Held", Ref()), CallError);

  // One declaration, the member of each object's own class.
  host->set(c, "Radius", 1.0);
  EXPECT_EQ(host->call<double>(c, "Area() as Double"), 3.0);
  EXPECT_EQ(host->call<double>(counter, "Area() as Double"), 0.0);
  // Asking the Circle again after the Counter shows that finding one class's Area did not replace
  // the other's.
  EXPECT_EQ(host->call<double>(c, "Area() as Double"), 3.0);
  EXPECT_THROW(host->call<intptr_t>(counter, kMix), CallError);

  // The text is read at every call, not only where it lies.
  std::string area = "Area() as Double";
  EXPECT_EQ(host->call<double>(c, area), 3.0);
  // The string keeps its buffer and only its content changes, so a member remembered by address
  // alone would wrongly be found. It also shows that case counts in a declaration.
  area[0] = 'a';
  EXPECT_THROW(host->call<double>(c, area), CallError);
  std::string radius = "Radius";
  EXPECT_EQ(host->get<double>(c, radius), 1.0);
  radius[0] = 'r';
  EXPECT_THROW(host->get<double>(c, radius), CallError);
}

// A class and a module registered while calls are being made, as a plugin
// may register late: the enumeration a parameter names is an Integer once
// its module is there, an object before.
intptr_t meterRead(KSObject, intptr_t unit) { return unit * 10; }
// The unit parameter names an enumeration of a module that is not yet registered when the class
// is.
KSMethodDefinition meterMethods[] = {
    {reinterpret_cast<KSFunction>(&meterRead), nullptr, "Read(unit as LaterModule.Unit) as Integer",
     KS_FLAG_STANDARD}};
// This can't be const, since the host writes the class reference and the data offset into the
// record. Static storage keeps it valid after registration returns.
KSClassDefinition meterClass = {KS_PLUGIN_STRUCTURE_VERSION, "Meter", nullptr, 0, 0, nullptr, nullptr, nullptr,
                                0, meterMethods, 1, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};
const char* const unitEntries[] = {"METRE = 1"};
KSEnumDefinition laterEnums[] = {{"Unit", "Integer", KS_FLAG_ENUM, unitEntries, 1}};
KSModuleDefinition laterModule = {KS_PLUGIN_STRUCTURE_VERSION, "LaterModule", nullptr, 0, nullptr, 0, nullptr, 0,
                                  nullptr, 0, laterEnums, 1, nullptr, 0, "", nullptr, 0, nullptr, 0};

TEST_F(Objects, CallsFollowWhatIsRegisteredSinceTheLastCall) {
  // Uses SampleModule before anything new is registered, so the last line can check that it is
  // still found afterwards.
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "Twice(value as Integer) as Integer", intptr_t{2}), 4);
  KS_FN(PluginRegisterClass)(&meterClass);
  Ref meter = host->create("Meter");
  const char* read = "Read(unit as LaterModule.Unit) as Integer";
  // While LaterModule is unknown, its Unit is taken for an object type: an integer is refused and
  // nil is accepted. A nil unit arrives as 0, and 0 * 10 is 0.
  EXPECT_THROW(host->call<intptr_t>(meter, read, intptr_t{2}), CallError);
  EXPECT_EQ(host->call<intptr_t>(meter, read, nullptr), 0);
  KS_FN(PluginRegisterModule)(&laterModule);
  EXPECT_TRUE(host->errors().empty());
  // The same class and text now give the opposite answers: the integer passes, with 2 * 10 = 20,
  // and nil is refused.
  EXPECT_EQ(host->call<intptr_t>(meter, read, intptr_t{2}), 20);
  EXPECT_THROW(host->call<intptr_t>(meter, read, nullptr), CallError);
  // The module that was there first, found again after the list of modules grew.
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "Twice(value as Integer) as Integer", intptr_t{3}), 6);
}

TEST_F(Objects, PropertiesReadAndWriteFieldsAndAccessors) {
  TempDir dir;
  Ref c = host->create("Circle");
  host->set(c, "Id", int32_t{7});
  host->set(c, "Scale", 0.5f);
  host->set(c, "Visible", true);
  host->set(c, "Tag", intptr_t{-3});
  auto* shape = static_cast<char*>(host->classData(c.get(), "Shape"));
  int32_t id;
  // Copying the bytes avoids reading an int32_t through a char pointer that was cast. Id lies at
  // the start of Shape's block, although the object is a Circle.
  std::memcpy(&id, shape, 4);
  EXPECT_EQ(id, 7);  // at the registered offset of the declaring class
  EXPECT_EQ(host->get<int32_t>(c, "Id"), 7);
  EXPECT_EQ(host->get<float>(c, "Scale"), 0.5f);
  EXPECT_TRUE(host->get<bool>(c, "Visible"));
  EXPECT_EQ(host->get<intptr_t>(c, "Tag"), -3);
  // The host's REALGetPropValue* read plugin properties too.
  intptr_t tag = 0;
  int32_t id32 = 0;
  bool visible = false;
  EXPECT_TRUE(KS_FN(REALGetPropValueInteger)(c.get(), "Tag", &tag));
  EXPECT_EQ(tag, -3);
  EXPECT_TRUE(KS_FN(REALGetPropValueInt)(c.get(), "Id", &id32));
  EXPECT_EQ(id32, 7);
  EXPECT_TRUE(KS_FN(REALGetPropValueBool)(c.get(), "Visible", &visible));
  EXPECT_TRUE(visible);
  // Tag is an Integer, so the Boolean reader refuses it instead of converting -3.
  EXPECT_FALSE(KS_FN(REALGetPropValueBool)(c.get(), "Tag", &visible));
  {
    Ref item = host->folderItem(dir.path());
    host->call(c, "Hold(item as FolderItem)", item);
    // One reference is the test's own and the other belongs to the circle, which took it in Hold.
    EXPECT_EQ(host->refCount(item.get()), 2);
    Ref held = host->get<Ref>(c, "Held");
    EXPECT_EQ(held.get(), item.get());
  }
  EXPECT_EQ(host->liveObjects(), 2);  // the circle and the item it holds
}

TEST_F(Objects, ArraysMemoryBlocksAndDelegates) {
  Ref values = host->uint8Array({10, 20, 250});
  auto* view = reinterpret_cast<const KSArrayView*>(values.get());
  EXPECT_EQ(view->size, 3);
  // The sum 280 is more than a UInt8 can hold, so the elements must be added in a wider type.
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "Sum(values() as UInt8) as Integer", values), 280);
  Ref block = host->memoryBlock(std::vector<uint8_t>(1000, 7));
  EXPECT_EQ(host->callModule<intptr_t>("SampleModule", "BlockSize(block as MemoryBlock) as Integer", block), 1000);
  EXPECT_EQ(static_cast<const uint8_t*>(reinterpret_cast<const KSMemoryBlockView*>(block.get())->data)[999], 7);
  // The array and the memory block are the only objects alive. The delegate is made after this
  // count.
  EXPECT_EQ(host->liveObjects(), 2);

  std::string seen;
  // The lambda refers to seen, which is declared first and therefore outlives the delegate.
  Ref cb = host->progressDelegate([&](std::string_view name, uint64_t cur, uint64_t total, bool& cancel) {
    seen = std::string(name) + " " + std::to_string(cur) + "/" + std::to_string(total);
    EXPECT_FALSE(cancel);
    // Report returns what the callback leaves in cancel: a total of 2 gives false and 200 gives
    // true.
    cancel = total > 100;
  });
  const char* report = "Report(cb as ProgressDelegate, name as String, current as UInt64, total as UInt64) as Boolean";
  Str name = host->string("f\xC3\xA9.txt");
  EXPECT_FALSE(host->callModule<bool>("SampleModule", report, cb, name, uint64_t{1}, uint64_t{2}));
  EXPECT_EQ(seen, "f\xC3\xA9.txt 1/2");
  EXPECT_TRUE(host->callModule<bool>("SampleModule", report, cb, nullptr, uint64_t{5}, uint64_t{200}));
  EXPECT_EQ(seen, " 5/200");  // a nil file name arrives empty
  // Only a delegate has an invoker.
  EXPECT_EQ(KS_FN(PluginGetDelegateInvoker)(values.get()), nullptr);
}

}  // namespace
}  // namespace ks::standin
