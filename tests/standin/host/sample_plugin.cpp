// A small plugin that exercises the stand-in host: a module with a class
// hierarchy, a class registered on its own, accessor and plain-field
// properties, an enumeration, a delegate and methods of many parameter types.
// Some host versions make it register one malformed record, so that each
// registration check of the host can be seen failing a load.
#include <cstdio>
#include <cstring>
#include <string>

#include "ks/host.h"

namespace {

using namespace ks;

std::string gLog;  // initialisers, finalisers and calls, in order
// Filled through the pointer given to host::hostVersion in REALPluginMain, beside gVersion, so
// HasHostVersion() can be asked separately from the number itself.
bool gHasVersion = false;
double gVersion = 0;
// Goes up on entry to circleMix, before any argument is looked at, so MixCalls() shows whether a
// call reached the body at all.
int gMixCalls = 0;

// 44 bytes on every target: the base block the subclass's data follows.
struct ShapeData {
  int32_t id;
  float scale;
  bool visible;
  uint8_t pad[3];
  intptr_t tag;
};
// Larger than the struct on purpose of layout: the fields take 24 bytes with 8-byte pointers and
// 16 with 4-byte ones, and the rest of the 44 is unused. The size goes into shapeClass, and
// shapeInit checks all of it.
constexpr uint32_t kShapeDataSize = 44;
// New fields must fit in the 44 bytes, or they would run into the data of the subclass that
// follows.
static_assert(sizeof(ShapeData) <= kShapeDataSize);

struct CircleData {
  double radius;
  // Written only through host::storeObject, by circleHold and circleFinal; a plain assignment
  // would leave the reference count wrong.
  KSObject held;  // a FolderItem, held with a reference
};

struct CounterData {
  // counterInit does not set it, so the first Increment() returns 1 only if the host hands over a
  // zeroed block.
  int32_t count;
};

// The functions below pass these records to host::classData, while the records need the functions'
// addresses through their tables. Declaring them first breaks that circle.
extern KSClassDefinition shapeClass, circleClass, counterClass;

// Compares bytes rather than fields, so padding has to be zero as well. A size of 0 counts as
// zeroed.
bool allZero(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Checks kShapeDataSize bytes, not sizeof(ShapeData), so a host that clears only part of the block
// shows up as "dirty" in the log.
void shapeInit(KSObject self) {
  gLog += allZero(host::classData<ShapeData>(self, shapeClass), kShapeDataSize) ? "+Shape " : "+Shape(dirty) ";
}
void shapeFinal(KSObject) { gLog += "-Shape "; }
void circleInit(KSObject self) {
  gLog += allZero(host::classData<CircleData>(self, circleClass), sizeof(CircleData)) ? "+Circle "
                                                                                       : "+Circle(dirty) ";
}
// Storing nil gives back the reference taken by Hold; without it the held item would outlive its
// Circle.
void circleFinal(KSObject self) {
  gLog += "-Circle ";
  host::storeObject(&host::classData<CircleData>(self, circleClass)->held, nullptr);
}
void counterInit(KSObject) { gLog += "+Counter "; }
void counterFinal(KSObject) { gLog += "-Counter "; }

// Passes the length explicitly, so a NUL inside the text does not cut it short.
KSString text(const std::string& s) { return host::buildString(s.data(), s.size(), KS_ENCODING_UTF8); }

// --- Shape ---
KSString shapeDescribe(KSObject self) {
  ShapeData* d = host::classData<ShapeData>(self, shapeClass);
  return text("Shape " + std::to_string(d->id));
}
// Circle's table declares the same signature, "Area() as Double", with circleArea behind it, so
// the result tells which of the two was called.
double shapeArea(KSObject) { return 0.0; }
// Both Tag accessors take an extra intptr_t that they ignore; in the setter it stands before the
// new value. It must stay in the signature, because FN casts the type away and the compiler would
// not notice a missing parameter.
intptr_t shapeGetTag(KSObject self, intptr_t) { return host::classData<ShapeData>(self, shapeClass)->tag; }
void shapeSetTag(KSObject self, intptr_t, intptr_t v) { host::classData<ShapeData>(self, shapeClass)->tag = v; }

// --- Circle ---
double circleArea(KSObject self) {
  double r = host::classData<CircleData>(self, circleClass)->radius;
  // The factor is exactly 3.0, not the Pi constant of the class, so small whole radii give exact
  // results: a radius of 2 gives 12.0.
  return 3.0 * r * r;
}

// The parameters mirror, in order and width, the "Mix(...)" text in circleMethods after the
// leading self. An error in either one shifts or garbles the arguments, and the returned text
// makes that visible.
KSString circleMix(KSObject, intptr_t a, int32_t b, uint8_t c, uint64_t d, bool e, float f, double g,
                   KSString s, KSObject o, void* p, bool* flag, KSObject values, KSObject cb) {
  ++gMixCalls;
  host::StringBytes sb;
  // The bytes are copied into sv, and a refused conversion shows as "?" instead of failing the
  // call.
  std::string sv = sb.convert(s, KS_ENCODING_UTF8) ? std::string(sb.view()) : "?";
  // A nil array prints as -1, which keeps it apart from an empty one, printed as 0.
  int32_t n = values ? reinterpret_cast<const KSArrayView*>(values)->size : -1;
  char buf[256];
  // Prints the flag as it came in; it is inverted only afterwards, which proves that ByRef works
  // both ways. With 1, -2, 3, 4, true, 1.5, 2.25, "hi", an object, nil, false, five values and no
  // delegate the text is "1 -2 3 4 1 1.50 2.250 hi obj nil 0 5 nil". Anything past 255 characters
  // is cut off.
  std::snprintf(buf, sizeof buf, "%lld %d %u %llu %d %.2f %.3f %s %s %s %d %d %s",
                static_cast<long long>(a), b, c, static_cast<unsigned long long>(d), e ? 1 : 0, f, g,
                sv.c_str(), o ? "obj" : "nil", p ? "ptr" : "nil", *flag ? 1 : 0, n, cb ? "cb" : "nil");
  *flag = !*flag;
  return text(buf);
}

void circleHold(KSObject self, KSObject item) {
  host::storeObject(&host::classData<CircleData>(self, circleClass)->held, item);
}
KSObject circleHeld(KSObject self) {
  KSObject o = host::classData<CircleData>(self, circleClass)->held;
  // Takes a reference for the caller, so the returned item does not depend on the one this Circle
  // may drop at the next Hold or in its finaliser.
  host::lockObject(o);
  return o;
}
// Equals ROUND in kindEntries. The enumeration is declared over Integer, hence intptr_t.
intptr_t circleKind(KSObject) { return 1; }

// --- Counter ---
intptr_t counterIncrement(KSObject self) { return ++host::classData<CounterData>(self, counterClass)->count; }

// --- Module ---
intptr_t moduleTwice(intptr_t v) { return 2 * v; }
// Reading empties the log, so each call returns just what happened since the previous one. The
// string has to be built before the clear.
KSString moduleLog() {
  KSString s = text(gLog);
  gLog.clear();
  return s;
}
double moduleHostVersion() { return gVersion; }
bool moduleHasHostVersion() { return gHasVersion; }
intptr_t moduleMixCalls() { return gMixCalls; }
KSString moduleJoin(KSString a, KSString b) { return host::addStrings(a, b); }
// Reads the elements as single bytes, which holds only because the declaration says "values() as
// UInt8". The sum is wider than an element: 1, 2 and 255 give 258.
intptr_t moduleSum(KSObject values) {
  auto* v = reinterpret_cast<const KSArrayView*>(values);
  intptr_t sum = 0;
  for (int32_t i = 0; i < v->size; ++i) sum += static_cast<const uint8_t*>(v->elements)[i];
  return sum;
}
intptr_t moduleBlockSize(KSObject block) { return reinterpret_cast<const KSMemoryBlockView*>(block)->size; }
// Returns false without calling anything when the host gives no invoker for the delegate.
// Otherwise the result is whatever the handler left in cancel, which starts as false so that a
// handler ignoring it means "go on".
bool moduleReport(KSObject cb, KSString name, uint64_t current, uint64_t total) {
  ProgressInvoker invoke = host::delegateInvoker(cb);
  if (!invoke) return false;
  bool cancel = false;
  invoke(cb, name, current, total, &cancel);
  return cancel;
}

// Erases the function's type. From here on the signature text in the table is the only description
// of the parameters, and nothing checks it against the C++ function.
#define FN(f) reinterpret_cast<KSFunction>(&f)

// Id, Scale and Visible are plain fields found by their offset in ShapeData. Tag goes through its
// accessors instead, and its offset is left at 0.
KSPropertyDefinition shapeProperties[] = {
    {nullptr, "Id", "Int32", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(ShapeData, id)},
    {nullptr, "Scale", "Single", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(ShapeData, scale)},
    {nullptr, "Visible", "Boolean", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(ShapeData, visible)},
    {nullptr, "Tag", "Integer", KS_FLAG_STANDARD, FN(shapeGetTag), FN(shapeSetTag), 0},
};
KSMethodDefinition shapeMethods[] = {
    {FN(shapeDescribe), nullptr, "Describe() as String", KS_FLAG_STANDARD},
    {FN(shapeArea), nullptr, "Area() as Double", KS_FLAG_STANDARD},
};
// Held has a getter but no setter; the item is changed through the method Hold.
KSPropertyDefinition circleProperties[] = {
    {nullptr, "Radius", "Double", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(CircleData, radius)},
    {nullptr, "Held", "FolderItem", KS_FLAG_STANDARD, FN(circleHeld), nullptr, 0},
};
KSMethodDefinition circleMethods[] = {
    {FN(circleArea), nullptr, "Area() as Double", KS_FLAG_STANDARD},
    {FN(circleMix), nullptr,
     "Mix(a as Integer, b as Int32, c as UInt8, d as UInt64, e as Boolean, f as Single, g as Double, "
     "s as String, o as Object, p as Ptr, ByRef flag as Boolean, values() as UInt8, "
     "cb as SampleModule.ProgressDelegate = nil) as String",
     KS_FLAG_STANDARD},
    {FN(circleHold), nullptr, "Hold(item as FolderItem)", KS_FLAG_STANDARD},
    {FN(circleKind), nullptr, "Kind() as ShapeKind", KS_FLAG_STANDARD},
};
KSConstantDefinition circleConstants[] = {{"Pi = 3.14159", KS_FLAG_STANDARD}};
KSMethodDefinition counterMethods[] = {
    {FN(counterIncrement), nullptr, "Increment() as Integer", KS_FLAG_STANDARD},
};

// The counts after each table are written by hand, here 4 properties and 2 methods, and must
// follow the tables when entries are added or removed.
KSClassDefinition shapeClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "Shape", nullptr, kShapeDataSize, 0, shapeInit, shapeFinal,
    shapeProperties, 4, shapeMethods, 2, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};
KSClassDefinition circleClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "Circle", "Shape", sizeof(CircleData), 0, circleInit, circleFinal,
    circleProperties, 2, circleMethods, 4, nullptr, 0, nullptr, 0, "IRound", circleConstants, 1, 0};
// Registered outside the module, so it names its superclass with the module's prefix, where Circle
// can say just "Shape".
KSClassDefinition counterClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "Counter", "SampleModule.Shape", sizeof(CounterData), 0, counterInit,
    counterFinal, nullptr, 0, counterMethods, 1, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};

KSMethodDefinition moduleMethods[] = {
    {FN(moduleTwice), nullptr, "Twice(value as Integer) as Integer", KS_FLAG_STANDARD},
    {FN(moduleLog), nullptr, "Log() as String", KS_FLAG_STANDARD},
    {FN(moduleHostVersion), nullptr, "HostVersion() as Double", KS_FLAG_STANDARD},
    {FN(moduleHasHostVersion), nullptr, "HasHostVersion() as Boolean", KS_FLAG_STANDARD},
    {FN(moduleMixCalls), nullptr, "MixCalls() as Integer", KS_FLAG_STANDARD},
    {FN(moduleJoin), nullptr, "Join(a as String, b as String) as String", KS_FLAG_STANDARD},
    {FN(moduleSum), nullptr, "Sum(values() as UInt8) as Integer", KS_FLAG_STANDARD},
    {FN(moduleBlockSize), nullptr, "BlockSize(block as MemoryBlock) as Integer", KS_FLAG_STANDARD},
    {FN(moduleReport), nullptr,
     "Report(cb as ProgressDelegate, name as String, current as UInt64, total as UInt64) as Boolean",
     KS_FLAG_STANDARD | KS_FLAG_CONSTRUCTOR_HINT},
};
KSConstantDefinition moduleConstants[] = {
    {"Answer = 42", KS_FLAG_STANDARD},
    {"Greeting as String = \"hi, there\"", KS_FLAG_STANDARD},
};
// The uneven spacing and the negative value are meant to be accepted; the malformed entries are in
// badEntries.
const char* const kindEntries[] = {"ROUND = 1", "SQUARE =2", "NONE = -1"};
KSEnumDefinition moduleEnums[] = {{"ShapeKind", "Integer", KS_FLAG_ENUM, kindEntries, 3}};
KSDelegateDefinition moduleDelegates[] = {
    {"ProgressDelegate(fileName as String, currentValue as UInt64, total as UInt64, ByRef cancel as Boolean)",
     KS_FLAG_STANDARD}};
KSClassDefinition* const moduleClasses[] = {&circleClass, &shapeClass};  // subclass listed first

// As in the class records, each number is the length of the table before it.
KSModuleDefinition sampleModule = {
    KS_PLUGIN_STRUCTURE_VERSION, "SampleModule", moduleMethods, 9, moduleConstants, 2, nullptr, 0, nullptr,
    0, moduleEnums, 1, moduleDelegates, 1, "", moduleClasses, 2, nullptr, 0};

// --- One malformed record per host version, for the load-failure tests ---
KSMethodDefinition badMethod[] = {{FN(moduleTwice), nullptr, "Broken(x as ) as Integer", 0}};
const char* const badEntries[] = {"FINE = 1", "BROKEN - 2"};
KSEnumDefinition badEnum[] = {{"BadEnum", "Integer", KS_FLAG_ENUM, badEntries, 2}};
// Uses only the first, well-formed entry of badEntries, so the type "String" is the one thing
// wrong.
KSEnumDefinition badEnumType[] = {{"BadEnum", "String", KS_FLAG_ENUM, badEntries, 1}};
// An Int32 at offset 2 ends at byte 6, past the 4 bytes of data that faulty declares.
KSPropertyDefinition badField[] = {{nullptr, "Far", "Int32", 0, nullptr, nullptr, 2}};
KSConstantDefinition badConstant[] = {{"= 3", 0}};
// Well-formed as it stands; registerFault spoils one field of it before registering it.
KSClassDefinition faulty = {KS_PLUGIN_STRUCTURE_VERSION, "Faulty", nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                            nullptr, 0, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};

// A module whose classes are refused together: Leaf extends Middle, which
// extends a class nobody registered (1009), or Middle and Leaf extend each
// other (1010).
KSClassDefinition faultyLeaf = {KS_PLUGIN_STRUCTURE_VERSION, "Leaf", "Middle", 4, 0, nullptr, nullptr, nullptr,
                                0, nullptr, 0, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};
KSClassDefinition faultyMiddle = {KS_PLUGIN_STRUCTURE_VERSION, "Middle", "Nowhere", 4, 0, nullptr, nullptr,
                                  nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};
KSClassDefinition* const faultyClasses[] = {&faultyLeaf, &faultyMiddle};
KSModuleDefinition faultyModule = {KS_PLUGIN_STRUCTURE_VERSION, "FaultyModule", nullptr, 0, nullptr, 0, nullptr,
                                   0, nullptr, 0, nullptr, 0, nullptr, 0, "", faultyClasses, 2, nullptr, 0};

// Versions 1009 and 1010 must match exactly, while the switch drops a fraction. Any version
// without a case registers nothing more, so the sample loads normally.
void registerFault(double version) {
  if (version == 1009 || version == 1010) {
    faultyMiddle.superName = version == 1009 ? "Nowhere" : "Leaf";
    host::registerModule(&faultyModule);
    return;
  }
  // Starts from a good record each time, so a fault set by an earlier load does not add to this
  // one.
  faulty = KSClassDefinition{KS_PLUGIN_STRUCTURE_VERSION, "Faulty", nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                             nullptr, 0, nullptr, 0, nullptr, 0, "", nullptr, 0, 0};
  switch (static_cast<int>(version)) {
    case 1001: faulty.methods = badMethod, faulty.methodCount = 1; break;
    case 1002: faulty.enums = badEnum, faulty.enumCount = 1; break;
    case 1003: faulty.superName = "Nowhere"; break;
    case 1004: faulty.properties = badField, faulty.propertyCount = 1; break;
    case 1005: faulty.version = 12; break;
    case 1006: faulty.constants = badConstant, faulty.constantCount = 1; break;
    case 1007: faulty.enums = badEnumType, faulty.enumCount = 1; break;
    case 1008: faulty.name = "Two Words"; break;
    default: return;
  }
  host::registerClass(&faulty);
}

}  // namespace

// The resolver is set before any other host call. The log and the call count are reset, so a
// second load in the same process does not see the first one's entries. The module goes before
// Counter, whose superclass lives in it, and the malformed record comes last, after everything
// valid.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  host::setResolver(resolver);
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  gLog.clear();
  gMixCalls = 0;
  gVersion = host::hostVersion(&gHasVersion);
  host::registerModule(&sampleModule);
  host::registerClass(&counterClass);
  registerFault(gVersion);
}
