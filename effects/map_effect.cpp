// MapEffectRaw: maps a bitmap through three 256-entry tables that the caller
// passes, or that SetMaps stored.
#include <iterator>

#include "classes.h"
#include "plumbing.h"
#include "table_effects.h"

namespace ks::effects {
namespace {

MapEffectData* dataOf(KSObject self) noexcept {
  return host::classData<MapEffectData>(self, mapEffectClass);
}

// The first 256 elements of a UInt8 array, or nil when the array cannot serve
// as a table (nil, or fewer than 256 elements).
const uint8_t* tableOf(KSObject array) noexcept {
  if (!array) return nullptr;
  const auto* view = reinterpret_cast<const KSArrayView*>(array);
  // A size of 256 passes and 255 does not; elements past the first 256 are ignored. The cast below
  // relies on the UInt8 type that the method signatures declare.
  if (view->size < 256 || !view->elements) return nullptr;
  return static_cast<const uint8_t*>(view->elements);
}

// Both three-table forms: the checks, then the engine with the arrays in place.
KSObject mapThrough(KSObject self, KSObject source, KSObject red, KSObject green, KSObject blue,
                    bool inPlace) noexcept {
  MapEffectData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  const uint8_t* tables[3] = {tableOf(red), tableOf(green), tableOf(blue)};
  // One unusable array spoils the set: with 256, 255 and 256 elements, tables[1] is null and this
  // is false. The answer goes to checkSource rather than ending the call here, so the arrays and
  // the source are judged together.
  const bool arraysUsable = tables[0] && tables[1] && tables[2];
  if (!checkSource(base, source, {.argumentsValid = arraysUsable})) return nullptr;
  KSFunction routine = lutRoutine(base, inPlace ? KS_LUT_APPLY_IN_PLACE : KS_LUT_APPLY);
  if (!routine) return nullptr;
  // wideTables stays 0: the engine reads 256 bytes from each array.
  LutJob job{};
  // The job borrows pointers into the arrays' own elements, so the arrays must stay alive and in
  // place until the engine call returns.
  job.redTable = tables[0];
  job.greenTable = tables[1];
  job.blueTable = tables[2];
  if (inPlace) {
    host::as<ApplyLutInPlaceFn>(routine)(base, source, d->mask, &job, kFormatsTables8);
    // Null is the normal end of an in-place run, since the result is in the source itself.
    return nullptr;
  }
  return host::as<ApplyLutFn>(routine)(base, source, d->mask, &job, kFormatsTables8, 1);
}

KSObject apply3(KSObject self, KSObject source, KSObject red, KSObject green,
                KSObject blue) noexcept {
  return mapThrough(self, source, red, green, blue, false);
}

void applyInPlace3(KSObject self, KSObject source, KSObject red, KSObject green,
                   KSObject blue) noexcept {
  // The result is null whether the run went ahead or was refused, so nothing is lost by dropping
  // it.
  mapThrough(self, source, red, green, blue, true);
}

// Maps through the arrays SetMaps stored, checked like the three-array form.
KSObject applyStored(KSObject self, KSObject source) noexcept {
  MapEffectData* d = dataOf(self);
  if (!d) return nullptr;
  return mapThrough(self, source, d->red, d->green, d->blue, false);
}

// Lengths are not checked here: a nil or short array is stored as given, and tableOf turns it down
// when applyStored runs.
void setMaps(KSObject self, KSObject red, KSObject green, KSObject blue) noexcept {
  MapEffectData* d = dataOf(self);
  if (!d) return;
  host::storeObject(&d->red, red);
  host::storeObject(&d->green, green);
  host::storeObject(&d->blue, blue);
}

void initialize(KSObject self) noexcept {
  // Plain assignment releases nothing, so this may run only before the object holds a mask or
  // arrays.
  if (MapEffectData* d = dataOf(self)) *d = MapEffectData{};
}

// Releases what the Mask setter and setMaps stored. A further held field in MapEffectData needs
// its own line here.
void finalize(KSObject self) noexcept {
  MapEffectData* d = dataOf(self);
  if (!d) return;
  releaseHeld(&d->mask);
  releaseHeld(&d->red);
  releaseHeld(&d->green);
  releaseHeld(&d->blue);
}

const KSPropertyDefinition properties[] = {
    {nullptr, "Mask", "RawBitmapMask", KS_FLAG_STANDARD,
     entry(&heldGetter<mapEffectClass, &MapEffectData::mask>),
     entry(&heldSetter<mapEffectClass, &MapEffectData::mask>), 0},
};

// Each function takes self and then the parameters of its signature text, in the same order;
// change the two together. The two Apply forms differ only in where the tables come from.
const KSMethodDefinition methods[] = {
    {entry(&apply3), nullptr,
     "Apply(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8) as RawBitmap",
     KS_FLAG_STANDARD},
    {entry(&applyStored), nullptr, "Apply(source as RawBitmap) as RawBitmap", KS_FLAG_STANDARD},
    {entry(&applyInPlace3), nullptr,
     "ApplyInPlace(source as RawBitmap,red() as UInt8,green() as UInt8,blue() as UInt8)",
     KS_FLAG_STANDARD},
    {entry(&setMaps), nullptr, "SetMaps(red() as UInt8,green() as UInt8,blue() as UInt8)",
     KS_FLAG_STANDARD},
};

}  // namespace

KSClassDefinition mapEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "MapEffectRaw",
    .superName = "MPImageFilterRaw",
    .dataSize = sizeof(MapEffectData),
    .initializer = &initialize,
    .finalizer = &finalize,
    .properties = properties,
    .propertyCount = std::size(properties),
    .methods = methods,
    .methodCount = std::size(methods),
    .interfaces = "IRawBitmapProcessor",
};

}  // namespace ks::effects
