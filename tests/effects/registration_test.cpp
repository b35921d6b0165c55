// The effects library's entry point and the declarations of the table
// effects, as the stand-in host records them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

const char* const kEffectClasses[] = {
    "MapEffectRaw",          "EqualizeEffectRaw",  "ContrastStretchEffectRaw",
    "GainEffectRaw",         "ExposureEffectRaw",  "ReplaceColorEffectRaw",
    "RankOrderEffectRaw",    "SelectiveColorEffectRaw",
};

class EffectsRegistration : public HostTest {};

// Classes of the effects library in the order the host saw them.
std::vector<std::string> effectClassesIn(const Host& h) {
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
    bool registers;
  };
  // A host without REALGetRBVersion reads as version 0.
  for (const Case& c : {Case{2013.03, true, false}, Case{2013.04, true, true}, Case{100, true, true},
                        Case{2020.0, true, true}, Case{99.9, true, false},
                        Case{2020.0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.version) + (c.offerVersion ? "" : " without REALGetRBVersion"));
    Host& h = start({.version = c.version, .offerVersion = c.offerVersion},
                    {"KSRawBitmap", "KSEffectsRaw"});
    EXPECT_EQ(h.pluginStructureVersion(), KS_PLUGIN_STRUCTURE_VERSION);
    EXPECT_EQ(effectClassesIn(h), c.registers ? all : std::vector<std::string>{});
    if (c.registers) {
      for (const char* name : kEffectClasses)
        EXPECT_EQ(h.findClass(name)->definition->flags, KS_FLAG_STANDARD) << name;
    }
    TearDown();
  }
}

// --- The five table-effect classes against their declaration text ---

struct PropertyText {
  const char* name;
  const char* type;
  bool accessors;
  int plainOffsetI386;  // byte offset of a plain field on i386; -1 for accessors
};

struct ClassText {
  const char* name;
  const char* superName;
  const char* interfaces;
  uint32_t dataSizeI386;
  std::vector<PropertyText> properties;
  std::vector<const char*> methods;
};

const char* const kApply = "Apply(source as RawBitmap) as RawBitmap";
const char* const kApplyInPlace = "ApplyInPlace(source as RawBitmap)";
const char* const kApplyAsync =
    "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
const char* const kApplyInPlaceAsync =
    "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
const PropertyText kMask = {"Mask", "RawBitmapMask", true, -1};

const ClassText kTableClasses[] = {
    {"MapEffectRaw",
     "MPImageFilterRaw",
     "IRawBitmapProcessor",
     16,
     {kMask},
     {"Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap",
      kApply,
      "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)",
      "SetMaps(red() as UInt8,green() as UInt8,blue() as UInt8)"}},
    {"EqualizeEffectRaw",
     "MapEffectRaw",
     "IRawBitmapProcessor, IRawBitmapProcessorAsync",
     4,
     {kMask},
     {kApply, kApplyInPlace, kApplyAsync, kApplyInPlaceAsync}},
    {"ContrastStretchEffectRaw",
     "MapEffectRaw",
     "IRawBitmapProcessor, IRawBitmapProcessorAsync",
     4,
     {kMask},
     {kApply, kApplyInPlace, kApplyAsync, kApplyInPlaceAsync}},
    {"GainEffectRaw",
     "MapEffectRaw",
     "IRawBitmapProcessor",
     12,
     {kMask, {"Bias", "Single", false, 8}, {"Gain", "Single", false, 4}},
     {"Constructor()", "Constructor(gain as Single,bias as Single)", kApply, kApplyInPlace,
      kApplyAsync, kApplyInPlaceAsync}},
    {"ExposureEffectRaw",
     "MapEffectRaw",
     "IRawBitmapProcessor, IRawBitmapProcessorAsync",
     8,
     {kMask, {"Exposure", "Single", false, 4}},
     {"Constructor()", "Constructor(exposure as Single)", kApply, kApplyInPlace, kApplyAsync,
      kApplyInPlaceAsync}},
};

TEST_F(EffectsRegistration, TableClassesMatchTheirDeclarations) {
  Host& h = start({.version = 2013.04}, {"KSRawBitmap", "KSEffectsRaw"});
  for (const ClassText& want : kTableClasses) {
    SCOPED_TRACE(want.name);
    const RegisteredClass* c = h.findClass(want.name);
    ASSERT_NE(c, nullptr);
    const KSClassDefinition& def = *c->definition;
    EXPECT_EQ(def.version, uint32_t{KS_PLUGIN_STRUCTURE_VERSION});
    EXPECT_EQ(c->superName, want.superName);
    EXPECT_EQ(c->interfaces, want.interfaces);
    EXPECT_EQ(def.flags, KS_FLAG_STANDARD);
    // Own data: a reference per slot plus Singles; on i386 the exact byte counts.
#if defined(__i386__)
    EXPECT_EQ(def.dataSize, want.dataSizeI386);
#endif
    EXPECT_NE(def.finalizer, nullptr);  // every class releases its Mask
    EXPECT_EQ(def.eventCount + def.eventInstanceCount + def.constantCount +
                  def.sharedPropertyCount + def.sharedMethodCount + def.delegateCount +
                  def.enumCount,
              0u);

    ASSERT_EQ(def.propertyCount, want.properties.size());
    for (size_t i = 0; i < want.properties.size(); ++i) {
      const KSPropertyDefinition& p = def.properties[i];
      const PropertyText& w = want.properties[i];
      SCOPED_TRACE(w.name);
      EXPECT_STREQ(p.name, w.name);
      EXPECT_STREQ(p.type, w.type);
      EXPECT_EQ(p.flags, KS_FLAG_STANDARD);
      EXPECT_EQ(p.getter != nullptr, w.accessors);
      EXPECT_EQ(p.setter != nullptr, w.accessors);
      EXPECT_EQ(c->properties.at(i).plainField, !w.accessors);
#if defined(__i386__)
      if (!w.accessors) {
        EXPECT_EQ(p.param, w.plainOffsetI386);
      }
#else
      // Plain Singles follow the Mask reference.
      if (!w.accessors) {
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
  }
}

}  // namespace
}  // namespace ks::standin
