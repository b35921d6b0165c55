// The effects library's entry point and the declarations of its classes, as
// the stand-in host records them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_host.h"

namespace ks::standin {
namespace {

// Order matters here: the gate test compares this whole list with what the host recorded.
// MapEffectRaw comes before the four classes that name it as their superclass.
const char* const kEffectClasses[] = {
    "MapEffectRaw",          "EqualizeEffectRaw",  "ContrastStretchEffectRaw",
    "GainEffectRaw",         "ExposureEffectRaw",  "ReplaceColorEffectRaw",
    "RankOrderEffectRaw",    "SelectiveColorEffectRaw",
};

class EffectsRegistration : public HostTest {};

// Classes of the effects library in the order the host saw them.
std::vector<std::string> effectClassesIn(const Host& h) {
  // The outer loop walks the host's list, so the result keeps registration order rather than the
  // order of kEffectClasses. A class registered twice would appear twice, and classes of the base
  // plugin are dropped.
  std::vector<std::string> names;
  for (const RegisteredClass* c : h.classes())
    for (const char* e : kEffectClasses)
      if (c->name == e) names.push_back(c->name);
  return names;
}

TEST_F(EffectsRegistration, VersionGateAndOrder) {
  const std::vector<std::string> all(std::begin(kEffectClasses), std::end(kEffectClasses));
  struct Case {
    double version;
    bool offerVersion;
    // Acceptance is not a single threshold: 100 registers and 99.9 does not, yet 2013.03 is
    // refused again and 2013.04 accepted. The cases sit on both sides of each edge.
    bool registers;
  };
  // A host without REALGetRBVersion reads as version 0.
  for (const Case& c : {Case{2013.03, true, false}, Case{2013.04, true, true}, Case{100, true, true},
                        Case{2020.0, true, true}, Case{99.9, true, false},
                        Case{2020.0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.version) + (c.offerVersion ? "" : " without REALGetRBVersion"));
    Host& h = start({.version = c.version, .offerVersion = c.offerVersion},
                    {"KSRawBitmap", "KSEffectsRaw"});
    // Checked for refused versions too: the library reports its structure version even when it
    // registers no class.
    EXPECT_EQ(h.pluginStructureVersion(), KS_PLUGIN_STRUCTURE_VERSION);
    EXPECT_EQ(effectClassesIn(h), c.registers ? all : std::vector<std::string>{});
    // The loop dereferences what findClass returns, so it runs only for versions where the classes
    // are expected to exist.
    if (c.registers) {
      for (const char* name : kEffectClasses)
        EXPECT_EQ(h.findClass(name)->definition->flags, KS_FLAG_STANDARD) << name;
    }
    // Ends this case's host so that the next start() begins with an empty class list. The fixture
    // calls TearDown once more after the test body, so it has to tolerate a repeated call.
    TearDown();
  }
}

// --- Every effect class against its declaration text ---

struct PropertyText {
  const char* name;
  const char* type;
  // Off i386 only the sign is used: it decides whether accessors or a plain field are expected.
  int plainOffsetI386;  // byte offset of a plain field on i386; -1 for accessors
};

// One row per class. Text is compared exactly and lists are compared by index, so spacing and
// order in a row must match the declaration.
struct ClassText {
  const char* name;
  const char* superName;
  const char* interfaces;
  // Covers the class's own block only, without what it inherits. GainEffectRaw has 12: a 4-byte
  // Mask reference, Gain at offset 4 and Bias at 8. EqualizeEffectRaw has 4 although its
  // superclass has 16.
  uint32_t dataSizeI386;
  bool initializer;  // own settings with defaults other than zero
  std::vector<PropertyText> properties;
  std::vector<const char*> methods;
  const char* enumName;  // nullptr: none
  // Held as std::string so that EXPECT_EQ compares the characters and not the addresses of two
  // literals.
  std::vector<std::string> enumEntries;
};

// Each row starts with this property, including the subclasses of MapEffectRaw, which declare a
// Mask of their own.
const PropertyText kMask = {"Mask", "RawBitmapMask", -1};
const char* const kBothInterfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync";

const ClassText kClasses[] = {
    {"MapEffectRaw",
     "MPImageFilterRaw",
     "IRawBitmapProcessor",
     16,
     true,
     {kMask},
     {"Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap",
      kApply,
      "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)",
      "SetMaps(red() as UInt8,green() as UInt8,blue() as UInt8)"},
     nullptr,
     {}},
    {"EqualizeEffectRaw",
     "MapEffectRaw",
     kBothInterfaces,
     4,
     false,
     {kMask},
     {kApply, kApplyInPlace, kApplyAsync, kApplyInPlaceAsync},
     nullptr,
     {}},
    {"ContrastStretchEffectRaw",
     "MapEffectRaw",
     kBothInterfaces,
     4,
     false,
     {kMask},
     {kApply, kApplyInPlace, kApplyAsync, kApplyInPlaceAsync},
     nullptr,
     {}},
    {"GainEffectRaw",
     "MapEffectRaw",
     "IRawBitmapProcessor",
     12,
     true,
     {kMask, {"Bias", "Single", 8}, {"Gain", "Single", 4}},
     {"Constructor()", "Constructor(gain as Single,bias as Single)", kApply, kApplyInPlace,
      kApplyAsync, kApplyInPlaceAsync},
     nullptr,
     {}},
    {"ExposureEffectRaw",
     "MapEffectRaw",
     kBothInterfaces,
     8,
     true,
     {kMask, {"Exposure", "Single", 4}},
     {"Constructor()", "Constructor(exposure as Single)", kApply, kApplyInPlace, kApplyAsync,
      kApplyInPlaceAsync},
     nullptr,
     {}},
    {"ReplaceColorEffectRaw",
     "MPImageFilterRaw",
     kBothInterfaces,
     56,
     true,
     {kMask,
      {"OuterFill", "Boolean", 17},
      {"Shading", "Boolean", 18},
      {"ColorDifferenceMethod", "ReplaceColorEffectRaw.ColorDifferenceMethods", -1}},
     {kApply, kApplyInPlace, kSetColors, kSetTolerance, kApplyAsync, kApplyInPlaceAsync},
     "ColorDifferenceMethods",
     {"EUCLIDEAN = 0", "EUCLIDEAN_WEIGHTED = 1"}},
    {"RankOrderEffectRaw",
     "MPImageFilterRaw",
     kBothInterfaces,
     8,
     true,
     {kMask, {"RankOrderType", "RankOrderEffectRaw.RankOrderTypeValues", -1}},
     {kApply, kApplyAsync},
     "RankOrderTypeValues",
     {"MIN = 0", "MAX = 1", "MEDIAN = 2"}},
    {"SelectiveColorEffectRaw",
     "MPImageFilterRaw",
     kBothInterfaces,
     236,
     true,
     {kMask,
      {"SepiaValue", "Single", 16},
      {"BackgroundHandling", "SelectiveColorEffectRaw.BackgroundMethod", -1}},
     {kApply, kApplyInPlace, kApplyAsync, kApplyInPlaceAsync, kAddColor, kAddColorAt,
      kGenerateMask},
     "BackgroundMethod",
     {"GRAY = 0", "SEPIA = 1"}},
};

// Uses 2013.04, the lowest of the 2013 versions that the gate test expects to register.
TEST_F(EffectsRegistration, ClassesMatchTheirDeclarations) {
  Host& h = start({.version = 2013.04}, {"KSRawBitmap", "KSEffectsRaw"});
  for (const ClassText& want : kClasses) {
    SCOPED_TRACE(want.name);
    const RegisteredClass* c = h.findClass(want.name);
    // A missing class ends the whole test, because everything below reads through this pointer.
    ASSERT_NE(c, nullptr);
    const KSClassDefinition& def = *c->definition;
    EXPECT_EQ(def.version, uint32_t{KS_PLUGIN_STRUCTURE_VERSION});
    EXPECT_EQ(c->superName, want.superName);
    EXPECT_EQ(c->interfaces, want.interfaces);
    EXPECT_EQ(def.flags, KS_FLAG_STANDARD);
    // Own data: a reference per slot plus plain fields; on i386 the exact byte counts.
#if defined(__i386__)
    EXPECT_EQ(def.dataSize, want.dataSizeI386);
#endif
    EXPECT_EQ(def.initializer != nullptr, want.initializer);
    EXPECT_NE(def.finalizer, nullptr);  // every class releases its Mask
    // The counts are added up so that one check covers them all: a total of zero means that none
    // of these kinds is declared.
    EXPECT_EQ(def.eventCount + def.eventInstanceCount + def.constantCount +
                  def.sharedPropertyCount + def.sharedMethodCount + def.delegateCount,
              0u);

    // Must be fatal: the loop indexes both lists with the same i, and a shorter definition would
    // be read past its end.
    ASSERT_EQ(def.propertyCount, want.properties.size());
    for (size_t i = 0; i < want.properties.size(); ++i) {
      const KSPropertyDefinition& p = def.properties[i];
      const PropertyText& w = want.properties[i];
      const bool accessors = w.plainOffsetI386 < 0;
      SCOPED_TRACE(w.name);
      EXPECT_STREQ(p.name, w.name);
      EXPECT_STREQ(p.type, w.type);
      EXPECT_EQ(p.flags, KS_FLAG_STANDARD);
      // A property has both accessors or neither. A plain field has neither, and the host must
      // have recorded it as plain as well.
      EXPECT_EQ(p.getter != nullptr, accessors);
      EXPECT_EQ(p.setter != nullptr, accessors);
      EXPECT_EQ(c->properties.at(i).plainField, !accessors);
#if defined(__i386__)
      if (!accessors) {
        // For a plain field, param carries the byte offset within the class's own data.
        EXPECT_EQ(p.param, w.plainOffsetI386);
      }
#else
      // Plain fields follow the Mask reference.
      if (!accessors) {
        // Pointer size changes the exact offsets on other targets, so only the lower bound is
        // checked: 8 or more where pointers have 8 bytes.
        EXPECT_GE(p.param, static_cast<intptr_t>(sizeof(void*)));
      }
#endif
    }

    ASSERT_EQ(def.methodCount, want.methods.size());
    for (size_t i = 0; i < want.methods.size(); ++i) {
      EXPECT_STREQ(def.methods[i].declaration, want.methods[i]) << i;
      EXPECT_EQ(def.methods[i].flags, KS_FLAG_STANDARD) << i;
      EXPECT_NE(def.methods[i].function, nullptr) << i;
      EXPECT_EQ(def.methods[i].setterFunction, nullptr) << i;
    }

    ASSERT_EQ(def.enumCount, want.enumName ? 1u : 0u);
    // Classes without an enum stop here, since enums[0] exists only when enumCount is 1.
    if (!want.enumName) continue;
    const KSEnumDefinition& e = def.enums[0];
    EXPECT_STREQ(e.name, want.enumName);
    EXPECT_STREQ(e.type, "Integer");
    EXPECT_EQ(e.flags, KS_FLAG_ENUM);
    ASSERT_EQ(e.entryCount, want.enumEntries.size());
    for (size_t i = 0; i < want.enumEntries.size(); ++i)
      EXPECT_EQ(e.entries[i], want.enumEntries[i]);
  }
}

}  // namespace
}  // namespace ks::standin
