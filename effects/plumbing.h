// What every effect class shares: the base block of MPImageFilterRaw, held
// object properties (Mask and the like), the base plugin's classes reached by
// name, creating bitmaps and masks, and the one place refusals are written.
//
// Everything here runs on the host thread; row workers never call into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ks/host.h"
#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"
#include "refusal.h"

namespace ks::effects {

// Own instance data of MapEffectRaw. Its subclasses find the base block past it.
struct MapEffectData {
  KSObject mask;   // RawBitmapMask, held
  KSObject red;    // UInt8 arrays stored by SetMaps, held
  KSObject green;
  KSObject blue;
};

#if defined(__i386__)
static_assert(sizeof(MapEffectData) == 16);
static_assert(sizeof(FilterBaseData) + sizeof(MapEffectData) == 60);
#endif

// --- The base block ---

// The FilterBaseData of an effect whose own data `ownData` belongs to a direct
// subclass of MPImageFilterRaw: the host lays the base block out just before it.
inline FilterBaseData* filterBaseOfDirectSubclass(void* ownData) noexcept {
  return reinterpret_cast<FilterBaseData*>(static_cast<unsigned char*>(ownData) -
                                           sizeof(FilterBaseData));
}

// The same for a subclass of MapEffectRaw, whose data lies in between.
inline FilterBaseData* filterBaseOfMapSubclass(void* ownData) noexcept {
  return reinterpret_cast<FilterBaseData*>(static_cast<unsigned char*>(ownData) -
                                           sizeof(MapEffectData) - sizeof(FilterBaseData));
}

// --- Held object properties ---

// Getter half: a new reference for the caller (nil stays nil).
inline KSObject heldForCaller(KSObject held) noexcept {
  host::lockObject(held);
  return held;
}

// Finaliser half: gives back the held reference, if any.
inline void releaseHeld(KSObject* slot) noexcept {
  host::unlockObject(*slot);
  *slot = nullptr;
}

namespace detail {
template <class M>
struct MemberOf;
template <class D>
struct MemberOf<KSObject D::*> {
  using Data = D;
};
}  // namespace detail

// Accessors of an object property kept in field `Field` of class `Cls`'s own
// data, for a KSPropertyDefinition's getter and setter:
//   {nullptr, "Mask", "RawBitmapMask", 0, heldGetter<myClass, &MyData::mask>, ...}
// The setter stores with storeObject, so setting the held object again keeps
// one reference and nil releases it.
template <KSClassDefinition& Cls, auto Field>
KSObject heldGetter(KSObject self, intptr_t) noexcept {
  using Data = typename detail::MemberOf<decltype(Field)>::Data;
  Data* d = host::classData<Data>(self, Cls);
  return d ? heldForCaller(d->*Field) : nullptr;
}

template <KSClassDefinition& Cls, auto Field>
void heldSetter(KSObject self, intptr_t, KSObject value) noexcept {
  using Data = typename detail::MemberOf<decltype(Field)>::Data;
  if (Data* d = host::classData<Data>(self, Cls)) host::storeObject(&(d->*Field), value);
}

using host::entry;

// --- The base plugin's classes (their references and constructors are in the
// binding's table of what is looked up by name) ---

// Instance data of the base plugin's objects; nil for nil.
RawBitmapData* rawBitmapData(KSObject bitmap) noexcept;
RawBitmapMaskData* rawBitmapMaskData(KSObject mask) noexcept;
RGBColorData* rgbColorData(KSObject color) noexcept;

// A new RawBitmap (one reference for the caller) whose pixels the base plugin
// allocates; nil when it cannot be created or its construction did not succeed.
KSObject createRawBitmap(int32_t width, int32_t height, int32_t rowBytes,
                         int32_t imageFormat) noexcept;

// A new RawBitmapMask over `bitmap` (not inverted, channel 0), caller's; or nil.
KSObject createRawBitmapMask(KSObject bitmap) noexcept;

// The apply forms' declarations, shared by the effects that offer them.
inline constexpr const char* kApplyDecl = "Apply(source as RawBitmap) as RawBitmap";
inline constexpr const char* kApplyInPlaceDecl = "ApplyInPlace(source as RawBitmap)";
inline constexpr const char* kApplyAsyncDecl =
    "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
inline constexpr const char* kApplyInPlaceAsyncDecl =
    "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";

// --- Refusals ---

// The one place refusals reach the status word. Writes `r` and returns false,
// or returns true for Refusal::none without touching status.
bool admit(FilterBaseData* base, Refusal r) noexcept;

struct SourceChecks {
  bool argumentsValid = true;  // false: the effect's own arguments are unusable (4)
  bool requireDepth = false;   // refuse depths other than 8 and 16 (6)
};

// The checks every effect starts with, in order: a nil source, a source that
// has no bitmap data or !argumentsValid give 4; then, when asked, the depth gives 6.
// Returns the source's data, or nil once status has been written.
RawBitmapData* checkSource(FilterBaseData* base, KSObject source,
                           SourceChecks checks = {}) noexcept;

// 4 unless `mask` is nil or a RawBitmapMask over a bitmap of the source's
// width and height. Masked workers read one mask value per source pixel, so
// the effect checks this itself rather than trust the engine to.
Refusal maskCheck(KSObject mask, const RawBitmapData& source) noexcept;

}  // namespace ks::effects
