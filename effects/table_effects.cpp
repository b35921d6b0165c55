/*
 * Runs a table-driven effect in any of its four apply forms through one function. Source, engine
 * routine and mask are looked up first, then the effect's builder fills a LutJob with table
 * pointers for the routine. Synchronous calls keep the job on the stack and clean up after the
 * engine returns; asynchronous calls pass a heap record, its tables and the cleanup routine to the
 * engine. A failure before the hand-over starts no work and returns null.
 */
#include "table_effects.h"

#include <cstdlib>

#include "heap.h"
#include "table_builders.h"

namespace ks::effects {
namespace {

void freeTable(const void* table) noexcept { heapFree(const_cast<void*>(table)); }

int32_t selectorOf(LutForm form) noexcept {
  switch (form) {
    case LutForm::apply: return KS_LUT_APPLY;
    case LutForm::applyInPlace: return KS_LUT_APPLY_IN_PLACE;
    case LutForm::applyAsync: return KS_LUT_APPLY_ASYNC;
    case LutForm::applyInPlaceAsync: return KS_LUT_APPLY_IN_PLACE_ASYNC;
  }
  return 0;
}

// A builder's failure as the status it writes: nothing reaches the engine, so
// the caller must learn of it here (no completion follows).
Refusal refusalOf(BuildResult built) noexcept {
  switch (built) {
    case BuildResult::built: return Refusal::none;
    case BuildResult::unreadable: return Refusal::invalidArgument;
    case BuildResult::outOfMemory: return Refusal::outOfMemory;
  }
  return Refusal::invalidArgument;
}

}  // namespace

// Needs three separate allocations; a shared table would be freed three times, which is why
// freeOneTable frees through redTable alone.
bool freeThreeTables(KSObject, void* job) noexcept {
  auto* lut = static_cast<LutJob*>(job);
  freeTable(lut->redTable);
  freeTable(lut->greenTable);
  freeTable(lut->blueTable);
  return true;
}

bool freeOneTable(KSObject, void* job) noexcept {
  freeTable(static_cast<LutJob*>(job)->redTable);
  return true;
}

KSFunction lutRoutine(const FilterBaseData* base, int32_t selector) noexcept {
  if (!base->engine || !base->engine->getLutRoutine) return nullptr;
  return base->engine->getLutRoutine(selector);
}

KSObject runTableEffect(const TableEffect& effect, LutForm form, KSObject self, KSObject source,
                        KSObject completeTarget, void* completeMethod) noexcept {
  void* own = host::pluginData(self, effect.cls->classRef);
  if (!own) return nullptr;
  FilterBaseData* base = filterBaseOfMapSubclass(own);
  const RawBitmapData* data = checkSource(base, source);
  if (!data) return nullptr;
  KSFunction routine = lutRoutine(base, selectorOf(form));
  if (!routine) return nullptr;
  KSObject mask = effect.mask(own);

  if (form == LutForm::apply || form == LutForm::applyInPlace) {
    LutJob job{};
    LocalTables local;
    const BuildResult built = effect.build(own, *data, &job, &local);
    if (!admit(base, refusalOf(built))) return nullptr;
    KSObject result = nullptr;
    if (form == LutForm::apply)
      result = host::as<ApplyLutFn>(routine)(base, source, mask, &job, effect.formats, 1);
    else
      host::as<ApplyLutInPlaceFn>(routine)(base, source, mask, &job, effect.formats);
    // Comes after the engine call, which is given the tables. Those in `local` are stack storage
    // and must not reach heapFree, hence the syncTablesLocal test.
    if (effect.cleanup && !effect.syncTablesLocal) effect.cleanup(self, &job);
    return result;
  }

  // The record and its tables come from the shared heap: the engine frees them.
  auto* job = static_cast<LutJob*>(heapAllocate(sizeof(LutJob), true));
  if (!admit(base, job ? Refusal::none : Refusal::outOfMemory)) return nullptr;
  // No LocalTables here: stack storage would be gone once this function returned, with the work
  // possibly still running.
  const BuildResult built = effect.build(own, *data, job, nullptr);
  if (!admit(base, refusalOf(built))) {
    // A builder that runs out of memory leaves no table allocated, so only the record goes.
    heapFree(job);
    return nullptr;
  }
  if (form == LutForm::applyAsync)
    host::as<ApplyLutAsyncFn>(routine)(self, base, source, mask, job, effect.formats, 1,
                                       completeTarget, completeMethod, effect.cleanup);
  else
    host::as<ApplyLutInPlaceAsyncFn>(routine)(self, base, source, mask, job, effect.formats,
                                              completeTarget, completeMethod, effect.cleanup);
  // Null here means handed over, null above means refused; the return value does not tell them
  // apart.
  return nullptr;
}

}  // namespace ks::effects
