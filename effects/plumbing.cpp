/*
 * Looks up the instance data of host objects, creates bitmaps and masks, and turns failed checks
 * into a status. The data getters give null for a null object or an unavailable class, so callers
 * test one pointer. checkSource builds on them and reports through admit, whereas maskCheck only
 * returns its verdict, which the caller must pass to admit to have it recorded.
 */
#include "plumbing.h"

namespace ks::effects {

RawBitmapData* rawBitmapData(KSObject bitmap) noexcept {
  if (!bitmap) return nullptr;
  KSClassRef cls = host::RawBitmapClass();
  return cls ? static_cast<RawBitmapData*>(host::pluginData(bitmap, cls)) : nullptr;
}

RawBitmapMaskData* rawBitmapMaskData(KSObject mask) noexcept {
  if (!mask) return nullptr;
  KSClassRef cls = host::RawBitmapMaskClass();
  return cls ? static_cast<RawBitmapMaskData*>(host::pluginData(mask, cls)) : nullptr;
}

RGBColorData* rgbColorData(KSObject color) noexcept {
  if (!color) return nullptr;
  KSClassRef cls = host::RGBColorClass();
  return cls ? static_cast<RGBColorData*>(host::pluginData(color, cls)) : nullptr;
}

KSObject createRawBitmap(int32_t width, int32_t height, int32_t rowBytes,
                         int32_t imageFormat) noexcept {
  host::Object bitmap(host::createInstance(host::RawBitmapClass()));
  if (!bitmap) return nullptr;
  auto ctor = host::RawBitmapConstructorMethod(bitmap.get());
  if (!ctor) return nullptr;
  ctor(bitmap.get(), nullptr, width, height, rowBytes, imageFormat);
  // The constructor returns nothing that is checked here, so success is read back from isValid in
  // the new object's data.
  const RawBitmapData* data = rawBitmapData(bitmap.get());
  if (!data || !data->isValid) return nullptr;
  return bitmap.release();
}

KSObject createRawBitmapMask(KSObject bitmap) noexcept {
  host::Object mask(host::createInstance(host::RawBitmapMaskClass()));
  if (!mask) return nullptr;
  auto ctor = host::RawBitmapMaskConstructorMethod(mask.get());
  if (!ctor) return nullptr;
  ctor(mask.get(), bitmap, false, 0);
  return mask.release();
}

bool admit(FilterBaseData* base, Refusal r) noexcept {
  if (r == Refusal::none) return true;
  // With a null base the refusal still returns false, but no status is recorded.
  if (base) base->status = static_cast<int32_t>(r);
  return false;
}

RawBitmapData* checkSource(FilterBaseData* base, KSObject source, SourceChecks checks) noexcept {
  RawBitmapData* data = rawBitmapData(source);
  if (!admit(base, data && checks.argumentsValid ? Refusal::none : Refusal::invalidArgument))
    return nullptr;
  // depthCheck dereferences data, so it must stay behind the null test above.
  if (checks.requireDepth && !admit(base, depthCheck(*data))) return nullptr;
  return data;
}

Refusal maskCheck(KSObject mask, const RawBitmapData& source) noexcept {
  if (!mask) return Refusal::none;
  const RawBitmapMaskData* m = rawBitmapMaskData(mask);
  // Both sizes must match exactly: a 640 by 400 mask over a 640 by 480 source is refused.
  const bool fits = m && m->bitmapData && m->bitmapData->width == source.width &&
                    m->bitmapData->height == source.height;
  return fits ? Refusal::none : Refusal::invalidArgument;
}

}  // namespace ks::effects
