// ExposureEffectRaw and GainEffectRaw: one tone curve from the settings alone,
// named by all three table pointers.
#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "classes.h"
#include "heap.h"
#include "plumbing.h"
#include "table_builders.h"
#include "table_effects.h"

namespace ks::effects {
namespace {

// Own data; the host reads and writes the Single fields itself.
struct ExposureData {
  KSObject mask;  // RawBitmapMask, held
  // The host can store any Single here, since the property has no setter; the value is clamped
  // only when a table is built.
  float exposure;
};

// As with exposure, gain and bias may be out of range until buildGain clamps them.
struct GainData {
  KSObject mask;  // RawBitmapMask, held
  float gain;
  float bias;
};

#if defined(__i386__)
// The reference takes bytes 0 to 3 and exposure bytes 4 to 7, which makes 8 in all.
static_assert(sizeof(ExposureData) == 8 && offsetof(ExposureData, exposure) == 4);
// Here gain takes bytes 4 to 7 and bias bytes 8 to 11, which makes 12 in all.
static_assert(sizeof(GainData) == 12 && offsetof(GainData, gain) == 4 &&
              offsetof(GainData, bias) == 8);
#endif

// One table of the source's width, or nil.
void* allocateOne(const RawBitmapData& d, bool* wide) noexcept {
  *wide = d.bitsPerChannel != 8;
  // The block is not zeroed because the caller fills it straight away. The width has been reported
  // by now, even if this gives nil.
  return heapAllocate(*wide ? (tables::kRange16 + 1) * sizeof(uint16_t) : tables::kRange8 + 1,
                      false);
}

// All three pointers name the same block, so it must be freed exactly once; that is why both
// effect records here use freeOneTable and not freeThreeTables.
void nameOneTable(LutJob* job, void* table, bool wide) noexcept {
  job->redTable = table;
  job->greenTable = table;
  job->blueTable = table;
  job->wideTables = wide ? 1 : 0;
}

// Only the source's depth is used, never its pixels, so there is no unreadable result and the same
// settings serve any image of that depth.
BuildResult buildExposure(void* own, const RawBitmapData& d, LutJob* job,
                          LocalTables*) noexcept {
  auto* e = static_cast<ExposureData*>(own);
  // The clamped value is what the user reads back afterwards.
  e->exposure = tables::clampExposure(e->exposure);
  bool wide = false;
  void* table = allocateOne(d, &wide);
  // The clamped exposure has already been stored, so it stays changed even when this fails.
  if (!table) return BuildResult::outOfMemory;
  // The width chosen at allocation must also choose the builder: the 16-bit one writes two-byte
  // entries and would overrun a block sized for 8-bit samples.
  if (wide)
    tables::exposureTable16(e->exposure, static_cast<uint16_t*>(table));
  else
    tables::exposureTable8(e->exposure, static_cast<uint8_t*>(table));
  nameOneTable(job, table, wide);
  return BuildResult::built;
}

// Works like buildExposure, with two settings feeding the one curve.
BuildResult buildGain(void* own, const RawBitmapData& d, LutJob* job, LocalTables*) noexcept {
  auto* g = static_cast<GainData*>(own);
  // Both clamped values are written back to the object, so the properties show what was applied,
  // and they stay so if the allocation then fails.
  g->gain = tables::clampUnit(g->gain);
  g->bias = tables::clampUnit(g->bias);
  bool wide = false;
  void* table = allocateOne(d, &wide);
  if (!table) return BuildResult::outOfMemory;
  if (wide)
    tables::gainTable16(g->gain, g->bias, static_cast<uint16_t*>(table));
  else
    tables::gainTable8(g->gain, g->bias, static_cast<uint8_t*>(table));
  nameOneTable(job, table, wide);
  return BuildResult::built;
}

KSObject exposureMask(void* own) noexcept { return static_cast<ExposureData*>(own)->mask; }
KSObject gainMask(void* own) noexcept { return static_cast<GainData*>(own)->mask; }

// Ties the class to its mask accessor, builder and freeing routine; the apply templates in the
// method table are instantiated on this record.
const TableEffect exposureEffect = {&exposureEffectClass, kFormatsTables8And16, &freeOneTable,
                                    &exposureMask, &buildExposure, false};
const TableEffect gainEffect = {&gainEffectClass, kFormatsTables8And16, &freeOneTable, &gainMask,
                                &buildGain, false};

// Overwrites the whole struct without releasing an earlier mask, so it is only for fresh data. The
// nil mask matters: the finalizer would otherwise release a garbage reference.
void exposureInitialize(KSObject self) noexcept {
  if (auto* d = host::classData<ExposureData>(self, exposureEffectClass)) *d = {nullptr, 1.0f};
}

void exposureFinalize(KSObject self) noexcept {
  if (auto* d = host::classData<ExposureData>(self, exposureEffectClass)) releaseHeld(&d->mask);
}

// As for exposure, this starts with no mask; gain and bias both start at 0.5.
void gainInitialize(KSObject self) noexcept {
  if (auto* d = host::classData<GainData>(self, gainEffectClass)) *d = {nullptr, 0.5f, 0.5f};
}

void gainFinalize(KSObject self) noexcept {
  if (auto* d = host::classData<GainData>(self, gainEffectClass)) releaseHeld(&d->mask);
}

// "Constructor()": the initialiser has already set the defaults.
void constructDefault(KSObject) noexcept {}

// Stores the value unclamped and leaves the mask as the initializer set it. A value out of range
// therefore reads back unchanged until the first build.
void constructExposure(KSObject self, float exposure) noexcept {
  if (auto* d = host::classData<ExposureData>(self, exposureEffectClass)) d->exposure = exposure;
}

// The arguments are stored as given; buildGain brings them into range later.
void constructGain(KSObject self, float gain, float bias) noexcept {
  if (auto* d = host::classData<GainData>(self, gainEffectClass)) {
    d->gain = gain;
    d->bias = bias;
  }
}

// Mask goes through accessors because the object holds a reference to it. Exposure has neither
// getter nor setter, just the field's offset, so moving the field is picked up here by offsetof.
const KSPropertyDefinition exposureProperties[] = {
    {nullptr, "Mask", "RawBitmapMask", KS_FLAG_STANDARD,
     entry(&heldGetter<exposureEffectClass, &ExposureData::mask>),
     entry(&heldSetter<exposureEffectClass, &ExposureData::mask>), 0},
    {nullptr, "Exposure", "Single", KS_FLAG_STANDARD, nullptr, nullptr,
     offsetof(ExposureData, exposure)},
};

// Bias is listed before Gain although the struct has them the other way round; each entry carries
// its own offset, so the two orders need not agree.
const KSPropertyDefinition gainProperties[] = {
    {nullptr, "Mask", "RawBitmapMask", KS_FLAG_STANDARD,
     entry(&heldGetter<gainEffectClass, &GainData::mask>),
     entry(&heldSetter<gainEffectClass, &GainData::mask>), 0},
    {nullptr, "Bias", "Single", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(GainData, bias)},
    {nullptr, "Gain", "Single", KS_FLAG_STANDARD, nullptr, nullptr, offsetof(GainData, gain)},
};

// The two constructors differ only in their declaration strings, and each string must match its
// function's parameters after self.
const KSMethodDefinition exposureMethods[] = {
    {entry(&constructDefault), nullptr, "Constructor()", KS_FLAG_STANDARD},
    {entry(&constructExposure), nullptr, "Constructor(exposure as Single)", KS_FLAG_STANDARD},
    {entry(&applyTables<exposureEffect>), nullptr, kApplyDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlace<exposureEffect>), nullptr, kApplyInPlaceDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesAsync<exposureEffect>), nullptr, kApplyAsyncDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlaceAsync<exposureEffect>), nullptr, kApplyInPlaceAsyncDecl,
     KS_FLAG_STANDARD},
};

// The declared order, gain and then bias, must stay that of constructGain: both are Single, so a
// swap would compile unnoticed.
const KSMethodDefinition gainMethods[] = {
    {entry(&constructDefault), nullptr, "Constructor()", KS_FLAG_STANDARD},
    {entry(&constructGain), nullptr, "Constructor(gain as Single,bias as Single)",
     KS_FLAG_STANDARD},
    {entry(&applyTables<gainEffect>), nullptr, kApplyDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlace<gainEffect>), nullptr, kApplyInPlaceDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesAsync<gainEffect>), nullptr, kApplyAsyncDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlaceAsync<gainEffect>), nullptr, kApplyInPlaceAsyncDecl,
     KS_FLAG_STANDARD},
};

}  // namespace

KSClassDefinition gainEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "GainEffectRaw",
    .superName = "MapEffectRaw",
    .dataSize = sizeof(GainData),
    .initializer = &gainInitialize,
    .finalizer = &gainFinalize,
    .properties = gainProperties,
    .propertyCount = std::size(gainProperties),
    .methods = gainMethods,
    .methodCount = std::size(gainMethods),
    // The asynchronous methods exist but the interface is not declared.
    .interfaces = "IRawBitmapProcessor",
};

// Unlike the gain class, this one declares the asynchronous interface too. dataSize must remain
// the size of the struct that the initializer and finalizer cast to.
KSClassDefinition exposureEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ExposureEffectRaw",
    .superName = "MapEffectRaw",
    .dataSize = sizeof(ExposureData),
    .initializer = &exposureInitialize,
    .finalizer = &exposureFinalize,
    .properties = exposureProperties,
    .propertyCount = std::size(exposureProperties),
    .methods = exposureMethods,
    .methodCount = std::size(exposureMethods),
    .interfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync",
};

}  // namespace ks::effects
