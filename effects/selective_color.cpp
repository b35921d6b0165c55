// SelectiveColorEffectRaw: its class record and the glue to the engine.
#include <algorithm>

#include "classes.h"
#include "kernel_dispatch.h"
#include "plumbing.h"
#include "selective_color_job.h"

namespace ks::effects {
namespace {

constexpr int32_t kGreyFormat = 0;  // one byte per pixel

using Form = KernelForm;

SelectiveColorData* dataOf(KSObject self) noexcept {
  return host::classData<SelectiveColorData>(self, selectiveColorEffectClass);
}

// The preparation with the colours' current values, read here on the host
// thread.
void prepare(const SelectiveColorData& d, const RawBitmapData& source, SelectiveColorJob* job,
             bool withBackground) noexcept {
  // Slots past the count stay null. The count is capped at the array's size, so the loop stays
  // inside `colors`.
  const RGBColorData* colors[kMaxSelectiveColors] = {};
  const int32_t count = std::min<int32_t>(d.colorCount, kMaxSelectiveColors);
  for (int32_t k = 0; k < count; ++k) colors[k] = rgbColorData(d.colors[k]);
  prepareSelectiveColor(d, colors, source, job, withBackground);
}

// Needs at least one added colour, which goes into checkSource as argumentsValid. Preparation
// reports no failure here, so after the source check only the depth check or a missing engine ends
// the call before runKernel.
KSObject run(KSObject self, KSObject source, Form form, KSObject completeTarget,
             void* completeMethod) noexcept {
  SelectiveColorData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  const RawBitmapData* data = checkSource(base, source, {.argumentsValid = d->colorCount > 0});
  if (!data) return nullptr;
  SelectiveColorJob job{};
  prepare(*d, *data, &job, true);
  if (!admit(base, depthCheck(*data)) || !base->engine) return nullptr;
  const KernelCall call{kPixelKernelMode, pixelFormats(*data), self, base, source, data, d->mask,
                        kSelectiveRows, completeTarget, completeMethod};
  return runKernel(form, call, job);
}

// Appends one entry to the parallel arrays, at index k in each. A null colour or a full list is
// ignored without any report to the caller. The colour object is held, not its values: prepare
// reads them at each run, so later changes to the object count in the next run.
void addColor(SelectiveColorData* d, KSObject color, float tolerance, bool positioned,
              int32_t x, int32_t y, float radius) noexcept {
  if (!d || !color || d->colorCount >= kMaxSelectiveColors) return;
  const int32_t k = d->colorCount;
  // Balanced by finalize, which releases one reference for each counted entry.
  host::lockObject(color);
  d->colors[k] = color;
  // NaN would survive a clamp; it is stored as 0.
  d->tolerances[k] = tolerance == tolerance ? std::clamp(tolerance, 0.0f, 1.0f) : 0.0f;
  d->hasPosition[k] = positioned;
  if (positioned) {
    d->centerX[k] = x;
    d->centerY[k] = y;
    d->radii[k] = radius;
  }
  // Raised last, when the slot is filled. The early return keeps k below kMaxSelectiveColors, so k
  // + 1 is at most that limit.
  d->colorCount = static_cast<uint8_t>(k + 1);
}

void addColorAnywhere(KSObject self, KSObject color, float tolerance) noexcept {
  addColor(dataOf(self), color, tolerance, false, 0, 0, 0);
}

// Centre and radius are stored unchecked. A negative radius gives a colour that matches no pixel,
// which the fuzz target uses to get a picture that is all background.
void addColorInCircle(KSObject self, KSObject color, float tolerance, int32_t x, int32_t y,
                      float radius) noexcept {
  addColor(dataOf(self), color, tolerance, true, x, y, radius);
}

// Creates a bitmap, wraps it in a mask and has kSelectiveMaskRows write into it. With no Mask set
// on the effect, a pixel gets 255 where Apply would keep it and 0 where Apply would give it the
// background tone. The caller receives the reference through release().
KSObject generateBackgroundMask(KSObject self, KSObject source) noexcept {
  SelectiveColorData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  // Every refusal comes before anything is created.
  const RawBitmapData* data = checkSource(
      base, source, {.argumentsValid = d->colorCount > 0, .requireDepth = true});
  if (!data || !admitRunJob(base, d->mask, *data)) return nullptr;
  // The width serves as row length too: at one byte per pixel a 30-pixel row takes 30 bytes, with
  // no padding.
  host::Object bitmap(createRawBitmap(data->width, data->height, data->width, kGreyFormat));
  if (!bitmap) return nullptr;
  host::Object mask(createRawBitmapMask(bitmap.get()));
  const RawBitmapData* out = rawBitmapData(bitmap.get());
  if (!mask || !out) return nullptr;
  // `out` is still written through after this line, so it depends on that reference.
  bitmap.reset();  // the mask keeps its own reference
  SelectiveColorJob job{};
  prepare(*d, *data, &job, false);
  runJob(base, job, *data, *out, d->mask, kSelectiveMaskRows);
  return mask.release();
}

intptr_t getBackgroundHandling(KSObject self, intptr_t) noexcept {
  const SelectiveColorData* d = dataOf(self);
  return d ? d->backgroundHandling : 0;
}

void setBackgroundHandling(KSObject self, intptr_t, intptr_t value) noexcept {
  if (SelectiveColorData* d = dataOf(self)) d->backgroundHandling = static_cast<int32_t>(value);
}

// colorCount is not set here and must start at 0, since addColor and finalize take it as the
// number of filled slots.
void initialize(KSObject self) noexcept {
  if (SelectiveColorData* d = dataOf(self)) d->sepiaValue = 1.0f;
}

void finalize(KSObject self) noexcept {
  SelectiveColorData* d = dataOf(self);
  if (!d) return;
  releaseHeld(&d->mask);
  const int32_t count = std::min<int32_t>(d->colorCount, kMaxSelectiveColors);
  for (int32_t k = 0; k < count; ++k) releaseHeld(&d->colors[k]);
  // Lowering the count after the releases leaves no entry that could be released twice.
  d->colorCount = 0;
}

constexpr uint32_t kMember = KS_FLAG_STANDARD;

const KSPropertyDefinition properties[] = {
    {nullptr, "Mask", "RawBitmapMask", kMember,
     entry(&heldGetter<selectiveColorEffectClass, &SelectiveColorData::mask>),
     entry(&heldSetter<selectiveColorEffectClass, &SelectiveColorData::mask>), 0},
    {nullptr, "SepiaValue", "Single", kMember, nullptr, nullptr,
     offsetof(SelectiveColorData, sepiaValue)},
    {nullptr, "BackgroundHandling", "SelectiveColorEffectRaw.BackgroundMethod", kMember,
     entry(&getBackgroundHandling), entry(&setBackgroundHandling), 0},
};

// AddColor is registered twice under one name; the parameter lists differ, and each has its own
// function because the shorter one passes no position.
const KSMethodDefinition methods[] = {
    {entry(&kernelApply<run>), nullptr, kApplyDecl, kMember},
    {entry(&kernelApplyInPlace<run>), nullptr, kApplyInPlaceDecl, kMember},
    {entry(&kernelApplyAsync<run>), nullptr, kApplyAsyncDecl, kMember},
    {entry(&kernelApplyInPlaceAsync<run>), nullptr, kApplyInPlaceAsyncDecl, kMember},
    {entry(&addColorAnywhere), nullptr,
     "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single)", kMember},
    {entry(&addColorInCircle), nullptr,
     "AddColor(colorValue as KestrunColors.RGBColor, tolerance as Single, x as Int32, y as "
     "Int32, radius as Single)",
     kMember},
    {entry(&generateBackgroundMask), nullptr,
     "GenerateBackgroundMask(source as RawBitmap) as RawBitmapMask", kMember},
};

const char* const backgroundValues[] = {"GRAY = 0", "SEPIA = 1"};
const KSEnumDefinition enums[] = {
    {"BackgroundMethod", "Integer", KS_FLAG_ENUM, backgroundValues, 2},
};

}  // namespace

KSClassDefinition selectiveColorEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "SelectiveColorEffectRaw",
    .superName = "MPImageFilterRaw",
    .dataSize = sizeof(SelectiveColorData),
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
