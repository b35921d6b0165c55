// ReplaceColorEffectRaw: its class record and the glue to the engine.
#include "classes.h"
#include "kernel_dispatch.h"
#include "plumbing.h"
#include "replace_color_job.h"

namespace ks::effects {
namespace {

using Form = KernelForm;

ReplaceColorData* dataOf(KSObject self) noexcept {
  return host::classData<ReplaceColorData>(self, replaceColorEffectClass);
}

// The one body behind all four apply forms: only `form` and the completion pair tell the calls
// apart. Source and tolerance are checked first, then preparation, sample depth and engine; the
// first check that fails returns null before runKernel is reached.
KSObject run(KSObject self, KSObject source, Form form, KSObject completeTarget,
             void* completeMethod) noexcept {
  ReplaceColorData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  // NaN counts as negative: no comparison can place it.
  const RawBitmapData* data = checkSource(base, source, {.argumentsValid = d->tolerance >= 0});
  if (!data) return nullptr;
  ReplaceColorJob job{};
  if (!admit(base, prepareReplaceColor(*d, *data, &job))) return nullptr;
  // Cleared once the source and settings have passed but ahead of the depth check, so that a
  // refusal there is not wiped out by this line.
  base->status = 0;
  if (!admit(base, depthCheck(*data)) || !base->engine) return nullptr;
  const KernelCall call{kPixelKernelMode, pixelFormats(*data), self, base, source, data, d->mask,
                        kReplaceRows, completeTarget, completeMethod};
  return runKernel(form, call, job);
}

// Copies the colour values instead of holding the objects, so a later change to either object has
// no effect here and finalize has no colour to release. An argument that yields no RGBColorData
// leaves the previous colour in place, while replaceAlpha is stored either way.
void setColors(KSObject self, KSObject sourceColor, KSObject fillColor,
               bool replaceAlpha) noexcept {
  ReplaceColorData* d = dataOf(self);
  if (!d) return;
  if (const RGBColorData* c = rgbColorData(sourceColor)) d->sourceColor = *c;
  if (const RGBColorData* c = rgbColorData(fillColor)) d->fillColor = *c;
  d->replaceAlpha = replaceAlpha;
}

// Stores the value as given; run does the range test. With -0.5 the test `tolerance >= 0` is
// false, with 0 it is true.
void setTolerance(KSObject self, double value, bool valueIsPercent) noexcept {
  if (ReplaceColorData* d = dataOf(self)) {
    d->tolerance = value;
    d->valueIsPercent = valueIsPercent;
  }
}

intptr_t getMethod(KSObject self, intptr_t) noexcept {
  const ReplaceColorData* d = dataOf(self);
  return d ? d->colorDifferenceMethod : 0;
}

void setMethod(KSObject self, intptr_t, intptr_t value) noexcept {
  if (ReplaceColorData* d = dataOf(self)) d->colorDifferenceMethod = static_cast<int32_t>(value);
}

void initialize(KSObject self) noexcept {
  ReplaceColorData* d = dataOf(self);
  if (!d) return;
  // Together with the next line: 10 percent, not an absolute 10.
  d->tolerance = 10.0;
  d->valueIsPercent = 1;
  // Both colours start as a new RGBColor's; without that class they stay zero.
  host::Object color(host::createInstance(host::RGBColorClass()));
  if (const RGBColorData* c = rgbColorData(color.get())) {
    d->sourceColor = *c;
    d->fillColor = *c;
  }
}

void finalize(KSObject self) noexcept {
  if (ReplaceColorData* d = dataOf(self)) releaseHeld(&d->mask);
}

constexpr uint32_t kMember = KS_FLAG_STANDARD;

// Mask and ColorDifferenceMethod go through accessors: one holds an object, the other widens an
// int32_t field to intptr_t. The two Booleans are reached by field offset.
const KSPropertyDefinition properties[] = {
    {nullptr, "Mask", "RawBitmapMask", kMember,
     entry(&heldGetter<replaceColorEffectClass, &ReplaceColorData::mask>),
     entry(&heldSetter<replaceColorEffectClass, &ReplaceColorData::mask>), 0},
    {nullptr, "OuterFill", "Boolean", kMember, nullptr, nullptr,
     offsetof(ReplaceColorData, outerFill)},
    {nullptr, "Shading", "Boolean", kMember, nullptr, nullptr,
     offsetof(ReplaceColorData, shading)},
    {nullptr, "ColorDifferenceMethod", "ReplaceColorEffectRaw.ColorDifferenceMethods", kMember,
     entry(&getMethod), entry(&setMethod), 0},
};

// The declarations are plain text that the compiler cannot compare with the functions, so a change
// of parameters must be made in both.
const KSMethodDefinition methods[] = {
    {entry(&kernelApply<run>), nullptr, kApplyDecl, kMember},
    {entry(&kernelApplyInPlace<run>), nullptr, kApplyInPlaceDecl, kMember},
    {entry(&setColors), nullptr,
     "SetColors(sourceColor as KestrunColors.RGBColor, fillColor as KestrunColors.RGBColor, "
     "replaceAlpha as Boolean)",
     kMember},
    {entry(&setTolerance), nullptr, "SetTolerance(value as Double, valueIsPercent as Boolean)",
     kMember},
    {entry(&kernelApplyAsync<run>), nullptr, kApplyAsyncDecl, kMember},
    {entry(&kernelApplyInPlaceAsync<run>), nullptr, kApplyInPlaceAsyncDecl, kMember},
};

const char* const methodValues[] = {"EUCLIDEAN = 0", "EUCLIDEAN_WEIGHTED = 1"};
const KSEnumDefinition enums[] = {
    {"ColorDifferenceMethods", "Integer", KS_FLAG_ENUM, methodValues, 2},
};

}  // namespace

// The counts of properties and methods follow their arrays; enumCount and the 2 in `enums` are
// literals to raise by hand.
KSClassDefinition replaceColorEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ReplaceColorEffectRaw",
    .superName = "MPImageFilterRaw",
    .dataSize = sizeof(ReplaceColorData),
    .initializer = &initialize,
    .finalizer = &finalize,
    .properties = properties,
    .propertyCount = sizeof properties / sizeof properties[0],
    .methods = methods,
    .methodCount = sizeof methods / sizeof methods[0],
    .interfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync",
    .enums = enums,
    .enumCount = 1,
};

}  // namespace ks::effects
