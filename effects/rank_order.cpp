// RankOrderEffectRaw: its class record and the glue to the engine.
#include "rank_order.h"

#include <cstdlib>

#include "classes.h"
#include "kernel_support.h"
#include "plumbing.h"

namespace ks::effects {
namespace {

constexpr int32_t kRankMode = 4;
constexpr int32_t kRankFormats8 = 13;
constexpr int32_t kRankFormats16 = 14;

struct RankPlan {
  RowWorker plain;
  RowWorker masked;
  int32_t formats;
};

// Checks the source and fills the job's tail; nil once status is written.
const RawBitmapData* prepare(FilterBaseData* base, const RankOrderData& d, KSObject source,
                             RankOrderJob* job, RankPlan* plan) noexcept {
  const RawBitmapData* data = checkSource(base, source, {.requireDepth = true});
  if (!data) return nullptr;
  const bool wide = data->bitsPerChannel == 16;
  const int32_t pixelBytes = static_cast<uint16_t>(data->bytesPerPixel);
  const int32_t slots = wide ? pixelBytes / 2 : pixelBytes;
  // The kernels keep one pixel in fixed storage.
  if (!admit(base, slots >= 1 && slots <= kMaxSlots ? Refusal::none : Refusal::invalidArgument))
    return nullptr;
  const RankKernels kernels = rankKernels(d.rankOrderType, data->bitsPerChannel);
  job->edgeKernel = kernels.edge;
  job->interiorKernel = kernels.interior;
  job->slotsPerPixel = static_cast<uint16_t>(slots);
  job->alphaSlot = static_cast<uint16_t>(wide ? data->alphaOffset / 2 : data->alphaOffset);
  *plan = wide ? RankPlan{&rankRows16, &rankRowsMasked16, kRankFormats16}
               : RankPlan{&rankRows8, &rankRowsMasked8, kRankFormats8};
  return data;
}

RankOrderData* dataOf(KSObject self) noexcept {
  return host::classData<RankOrderData>(self, rankOrderEffectClass);
}

KSObject apply(KSObject self, KSObject source) noexcept {
  RankOrderData* d = dataOf(self);
  if (!d) return nullptr;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  RankOrderJob job{};
  RankPlan plan{};
  const RawBitmapData* data = prepare(base, *d, source, &job, &plan);
  if (!data || !base->engine) return nullptr;
  return base->engine->applyKernel(base, &job.header, plan.plain, plan.masked, data, d->mask,
                                   kRankMode, plan.formats, 1);
}

void applyAsync(KSObject self, KSObject source, KSObject completeTarget,
                void* completeMethod) noexcept {
  RankOrderData* d = dataOf(self);
  if (!d) return;
  FilterBaseData* base = filterBaseOfDirectSubclass(d);
  RankOrderJob tail{};
  RankPlan plan{};
  const RawBitmapData* data = prepare(base, *d, source, &tail, &plan);
  if (!data || !base->engine) return;
  // The engine frees the record with the C heap when the work ends.
  auto* job = static_cast<RankOrderJob*>(std::calloc(1, sizeof(RankOrderJob)));
  if (!job) return;
  job->edgeKernel = tail.edgeKernel;
  job->interiorKernel = tail.interiorKernel;
  job->slotsPerPixel = tail.slotsPerPixel;
  job->alphaSlot = tail.alphaSlot;
  base->engine->applyKernelAsync(self, base, source, &job->header, plan.plain, plan.masked, data,
                                 d->mask, kRankMode, plan.formats, 1, completeTarget,
                                 completeMethod, nullptr);
}

intptr_t getRankOrderType(KSObject self, intptr_t) noexcept {
  const RankOrderData* d = dataOf(self);
  return d ? d->rankOrderType : 0;
}

void setRankOrderType(KSObject self, intptr_t, intptr_t value) noexcept {
  if (RankOrderData* d = dataOf(self)) d->rankOrderType = static_cast<int32_t>(value);
}

void initialize(KSObject self) noexcept {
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

const KSMethodDefinition methods[] = {
    {entry(&apply), nullptr, "Apply(source as RawBitmap) as RawBitmap", kMember},
    {entry(&applyAsync), nullptr,
     "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)", kMember},
};

const char* const typeValues[] = {"MIN = 0", "MAX = 1", "MEDIAN = 2"};
const KSEnumDefinition enums[] = {
    {"RankOrderTypeValues", "Integer", KS_FLAG_ENUM, typeValues, 3},
};

}  // namespace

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
