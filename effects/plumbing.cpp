#include "plumbing.h"

namespace ks::effects {
namespace {

using RawBitmapConstructor = void (*)(KSObject self, KSObject srcBlock, intptr_t width,
                                      intptr_t height, intptr_t rowBytes, intptr_t imageFormat);
using RawBitmapMaskConstructor = void (*)(KSObject self, KSObject bitmap, bool inverted,
                                          uint8_t activeChannel);

constexpr const char* kRawBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
constexpr const char* kRawBitmapMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";

// Filled on first use, on the host thread only.
struct BaseClassCache {
  KSClassRef rawBitmap = nullptr;
  KSClassRef rawBitmapMask = nullptr;
  KSClassRef rgbColor = nullptr;
  RawBitmapConstructor rawBitmapConstructor = nullptr;
};

BaseClassCache& cache() noexcept {
  static BaseClassCache c;
  return c;
}

KSClassRef cachedClass(KSClassRef* slot, const char* name) noexcept {
  if (!*slot) *slot = host::objectType(name);
  return *slot;
}

}  // namespace

void resetBaseClassCache() noexcept { cache() = BaseClassCache{}; }

KSClassRef rawBitmapClass() noexcept { return cachedClass(&cache().rawBitmap, "RawBitmap"); }
KSClassRef rawBitmapMaskClass() noexcept {
  return cachedClass(&cache().rawBitmapMask, "RawBitmapMask");
}
KSClassRef rgbColorClass() noexcept {
  return cachedClass(&cache().rgbColor, "KestrunColors.RGBColor");
}

RawBitmapData* rawBitmapData(KSObject bitmap) noexcept {
  if (!bitmap) return nullptr;
  KSClassRef cls = rawBitmapClass();
  return cls ? static_cast<RawBitmapData*>(host::pluginData(bitmap, cls)) : nullptr;
}

RawBitmapMaskData* rawBitmapMaskData(KSObject mask) noexcept {
  if (!mask) return nullptr;
  KSClassRef cls = rawBitmapMaskClass();
  return cls ? static_cast<RawBitmapMaskData*>(host::pluginData(mask, cls)) : nullptr;
}

RGBColorData* rgbColorData(KSObject color) noexcept {
  if (!color) return nullptr;
  KSClassRef cls = rgbColorClass();
  return cls ? static_cast<RGBColorData*>(host::pluginData(color, cls)) : nullptr;
}

KSObject createRawBitmap(int32_t width, int32_t height, int32_t rowBytes,
                         int32_t imageFormat) noexcept {
  host::Object bitmap(host::createInstance(rawBitmapClass()));
  if (!bitmap) return nullptr;
  RawBitmapConstructor& ctor = cache().rawBitmapConstructor;
  // The host hands out one address per class, so the first object's serves all.
  if (!ctor)
    ctor = host::as<RawBitmapConstructor>(host::loadObjectMethod(bitmap.get(),
                                                                 kRawBitmapConstructor));
  if (!ctor) return nullptr;
  ctor(bitmap.get(), nullptr, width, height, rowBytes, imageFormat);
  const RawBitmapData* data = rawBitmapData(bitmap.get());
  if (!data || !data->isValid) return nullptr;
  return bitmap.release();
}

KSObject createRawBitmapMask(KSObject bitmap) noexcept {
  host::Object mask(host::createInstance(rawBitmapMaskClass()));
  if (!mask) return nullptr;
  auto ctor = host::as<RawBitmapMaskConstructor>(
      host::loadObjectMethod(mask.get(), kRawBitmapMaskConstructor));
  if (!ctor) return nullptr;
  ctor(mask.get(), bitmap, false, 0);
  return mask.release();
}

bool admit(FilterBaseData* base, Refusal r) noexcept {
  if (r == Refusal::none) return true;
  if (base) base->status = static_cast<int32_t>(r);
  return false;
}

RawBitmapData* checkSource(FilterBaseData* base, KSObject source, SourceChecks checks) noexcept {
  RawBitmapData* data = rawBitmapData(source);
  if (!admit(base, data && checks.argumentsValid ? Refusal::none : Refusal::invalidArgument))
    return nullptr;
  if (checks.requireDepth && !admit(base, depthCheck(*data))) return nullptr;
  return data;
}

}  // namespace ks::effects
