// RankOrderEffectRaw: its class record and the glue to the engine.
#include "rank_order.h"

#include "classes.h"
#include "kernel_dispatch.h"
#include "plumbing.h"

namespace ks::effects {
namespace {

constexpr int32_t kRankMode = 4;
constexpr int32_t kRankFormats8 = 13;
constexpr int32_t kRankFormats16 = 14;


RankOrderData* dataOf(KSObject self) noexcept {
  return host::classData<RankOrderData>(self, rankOrderEffectClass);
}

// Shared body of both apply methods, which pass it as a template argument and differ in the form
// they hand over. It validates the source, lets prepareRankOrder fill the job, then gives both to
// runKernel.
KSObject run(KSObject self, KSObject source, KernelForm form, KSObject completeTarget,
             void* completeMethod) noexcept {
  RankOrderData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  const RawBitmapData* data = checkSource(base, source);
  if (!data) return nullptr;
  RankOrderJob job{};
  // A refusal from prepareRankOrder is written to the status by admit, while a null engine returns
  // null without writing one.
  if (!admit(base, prepareRankOrder(d->rankOrderType, *data, &job)) || !base->engine)
    return nullptr;
  // Only a depth of exactly 16 selects format 14; any other depth that got past prepareRankOrder
  // uses 13.
  const bool wide = data->bitsPerChannel == 16;
  const KernelCall call{kRankMode, wide ? kRankFormats16 : kRankFormats8, self, base, source,
                        data, d->mask, kRankRows, completeTarget, completeMethod};
  return runKernel(form, call, job);
}

intptr_t getRankOrderType(KSObject self, intptr_t) noexcept {
  const RankOrderData* d = dataOf(self);
  // The fallback 0 equals MIN in the enum, so it cannot be told apart from a real setting.
  return d ? d->rankOrderType : 0;
}

void setRankOrderType(KSObject self, intptr_t, intptr_t value) noexcept {
  // The value is narrowed to 32 bits and stored without a range check; it is next examined when
  // run hands it to prepareRankOrder.
  if (RankOrderData* d = dataOf(self)) d->rankOrderType = static_cast<int32_t>(value);
}

void initialize(KSObject self) noexcept {
  // Overwrites the mask field without releasing it, so this must run only on fresh data that holds
  // no reference yet.
  if (RankOrderData* d = dataOf(self)) *d = RankOrderData{kRankMin, nullptr};
}

void finalize(KSObject self) noexcept {
  if (RankOrderData* d = dataOf(self)) releaseHeld(&d->mask);
}

constexpr uint32_t kMember = KS_FLAG_STANDARD;

const KSPropertyDefinition properties[] = {
    {nullptr, "Mask", "RawBitmapMask", kMember,
     entry(&heldGetter<rankOrderEffectClass, &RankOrderData::mask>),
     entry(&heldSetter<rankOrderEffectClass, &RankOrderData::mask>), 0},
    {nullptr, "RankOrderType", "RankOrderEffectRaw.RankOrderTypeValues", kMember,
     entry(&getRankOrderType), entry(&setRankOrderType), 0},
};

// Neither in-place declaration is listed, so this class offers just the two forms that name a
// RawBitmap source and leave it separate from the result.
const KSMethodDefinition methods[] = {
    {entry(&kernelApply<run>), nullptr, kApplyDecl, kMember},
    {entry(&kernelApplyAsync<run>), nullptr, kApplyAsyncDecl, kMember},
};

const char* const typeValues[] = {"MIN = 0", "MAX = 1", "MEDIAN = 2"};
// The 3 must equal the number of strings in typeValues.
const KSEnumDefinition enums[] = {
    {"RankOrderTypeValues", "Integer", KS_FLAG_ENUM, typeValues, 3},
};

}  // namespace

// The property, method and enum counts are written by hand and must change together with their
// arrays. dataSize covers only this class's own block, since run finds the base block just before
// it.
KSClassDefinition rankOrderEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "RankOrderEffectRaw",
    .superName = "MPImageFilterRaw",
    .dataSize = sizeof(RankOrderData),
    .initializer = &initialize,
    .finalizer = &finalize,
    .properties = properties,
    .propertyCount = 2,
    .methods = methods,
    .methodCount = 2,
    .interfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync",
    .enums = enums,
    .enumCount = 1,
};

}  // namespace ks::effects
