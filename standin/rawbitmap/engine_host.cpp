// The FilterEngine table: the engine core behind host objects, references
// and, for the asynchronous forms, completion on the host thread.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "bitmap.h"
#include "engine.h"
#include "ks/host.h"
#include "ks/job_heap.h"
#include "plugin.h"

namespace ks::rawbitmap {
namespace {

void setStatus(FilterBaseData* base, int32_t status) noexcept {
  if (base) base->status = status;
}

// A new bitmap of the source's size, format and rowBytes, one reference for
// the caller. The constructor's zero fill is skipped: the bands write every
// byte of every row before anyone can see the bitmap.
host::Object newBitmapLike(const RawBitmapData& src) noexcept {
  host::Object dst(host::createInstance(rawBitmapClass.classRef));
  RawBitmapData* d = bitmapData(dst.get());
  if (!d || !initBitmapForOverwrite(d, src.width, src.height, src.rowBytes, src.imageFormat))
    dst.reset();
  return dst;
}

// After synchronous work: a worker that asked to stop left rows unwritten.
KSObject syncResult(FilterBaseData* base, const FilterJob* job, host::Object dst,
                    bool inPlace) noexcept {
  if (stoppedEarly(job)) {
    setStatus(base, kEngineCancelled);
    return nullptr;
  }
  return inPlace ? nullptr : dst.release();
}

// --- Asynchronous calls ---

struct AsyncCall {
  host::Object effect, source, mask, target;  // held until the call has ended
  host::Object maskBitmap;                    // the mask's bitmap, held too
  host::Object result;                        // the new bitmap of non-in-place forms
  FilterBaseData* base = nullptr;
  void* record = nullptr;                     // the caller's job (shared heap), ours now
  FilterJob* header = nullptr;
  JobCleanup cleanup = nullptr;
  FilterCompletion complete = nullptr;
  KSFn_KSHostPostTask post = nullptr;
  std::unique_ptr<JobWork> work;
  int32_t status = kEngineOk;                 // a refusal: no work ran
  bool inPlace = false;
  RawBitmapData* busy[2] = {};                // source and mask bitmaps, counted in use
  // Set once KSHostPostTask has returned to whoever posted the completion.
  std::atomic<bool> posted{false};
};

// The posted task may run before KSHostPostTask has returned on the worker;
// the host must not go away (after the last completion) while it is still
// inside that call, so the completion first waits for it to return.
void post(AsyncCall* call, void (*task)(void*)) noexcept {
  call->post(task, call);
  call->posted.store(true, std::memory_order_release);
}

void markBusy(AsyncCall* call, bool busy) noexcept {
  for (RawBitmapData* d : call->busy)
    if (d) asyncUsers(d) += busy ? 1 : -1;
}

// Calls still running; touched on the host thread only.
std::vector<AsyncCall*>& inFlight() noexcept {
  static std::vector<AsyncCall*> calls;
  return calls;
}

// On the host thread, once: completion, cleanup, the record, the references.
void finishOnHost(void* context) noexcept {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(context));
  while (!call->posted.load(std::memory_order_acquire)) std::this_thread::yield();
  markBusy(call.get(), false);
  auto& calls = inFlight();
  calls.erase(std::remove(calls.begin(), calls.end(), call.get()), calls.end());
  int32_t status = call->status;
  // A cancel that came after the last row leaves a finished result.
  if (status == kEngineOk && call->header && stoppedEarly(call->header))
    status = kEngineCancelled;
  setStatus(call->base, status);
  KSObject result = nullptr;
  if (status == kEngineOk) result = call->inPlace ? call->source.get() : call->result.get();
  if (call->complete) call->complete(call->target.get(), call->effect.get(), result);
  call->work.reset();
  if (call->record) {
    if (call->cleanup) call->cleanup(call->effect.get(), call->record);
    jobHeapFree(call->record);
  }
  // The references go with `call`.
}

void finishedOnWorker(void* context) noexcept {
  post(static_cast<AsyncCall*>(context), finishOnHost);
}

// Starts a checked call, or delivers the completion of a refused one.
void launch(std::unique_ptr<AsyncCall> call) noexcept {
  setStatus(call->base, call->status);
  AsyncCall* c = call.release();
  if (c->status != kEngineOk || !c->work) {
    if (c->post) return post(c, finishOnHost);
    c->posted.store(true, std::memory_order_relaxed);
    return finishOnHost(c);
  }
  c->busy[0] = const_cast<RawBitmapData*>(c->header->srcBitmap);
  if (RawBitmapMaskData* m = c->header->mask) {
    c->busy[1] = m->bitmapData;
    c->maskBitmap = host::Object::retain(m->bitmap);
  }
  markBusy(c, true);
  if (!c->post) {
    // A host without a task queue gets the work done before the call returns.
    runBands(*c->work);
    c->posted.store(true, std::memory_order_relaxed);
    finishOnHost(c);
    return;
  }
  inFlight().push_back(c);
  c->work->onFinished = finishedOnWorker;
  c->work->finishedContext = c;
  submitBands(*c->work);
}

std::unique_ptr<AsyncCall> newCall(KSObject effect, FilterBaseData* base, KSObject source,
                                   KSObject mask, void* record, KSObject target, void* method,
                                   JobCleanup cleanup, bool inPlace) noexcept {
  std::unique_ptr<AsyncCall> call(new (std::nothrow) AsyncCall);
  if (!call) return call;
  call->effect = host::Object::retain(effect);
  call->source = host::Object::retain(source);
  call->mask = host::Object::retain(mask);
  call->target = host::Object::retain(target);
  call->base = base;
  call->record = record;
  call->header = static_cast<FilterJob*>(record);
  call->cleanup = cleanup;
  call->complete = reinterpret_cast<FilterCompletion>(method);
  call->post = hostPostTask;
  call->inPlace = inPlace;
  return call;
}

// Without even the bookkeeping, the record is still ours to give back.
void dropRecord(KSObject effect, FilterBaseData* base, void* record, JobCleanup cleanup) noexcept {
  setStatus(base, kEngineNoMemory);
  if (record && cleanup) cleanup(effect, record);
  jobHeapFree(record);
}

// --- Table routines ---

KSObject applyLutCommon(FilterBaseData* base, KSObject source, KSObject mask, LutJob* job,
                        int32_t formats, bool inPlace, AsyncCall* async) noexcept {
  RawBitmapData* src = bitmapData(source);
  RawBitmapMaskData* m = maskData(mask);
  int32_t status = checkLutCall(src, mask != nullptr, m, job, formats);
  host::Object dst;
  if (status == kEngineOk && !inPlace) {
    dst = newBitmapLike(*src);
    if (!dst) status = kEngineNoDestination;
  }
  std::unique_ptr<JobWork> work;
  if (status == kEngineOk) {
    fillHeader(&job->header, src, inPlace ? src : bitmapData(dst.get()), mask ? m : nullptr);
    work = makeLutWork(job, wideTablesOf(*job, formats));
    if (!work) status = kEngineNoMemory;
  }
  if (async) {
    async->status = status;
    async->work = std::move(work);
    async->result = std::move(dst);
    return nullptr;
  }
  setStatus(base, status);
  if (status != kEngineOk) return nullptr;
  runBands(*work);
  return syncResult(base, &job->header, std::move(dst), inPlace);
}

KSObject applyLut(FilterBaseData* base, KSObject source, KSObject mask, LutJob* job,
                  int32_t formats, int32_t) noexcept {
  return applyLutCommon(base, source, mask, job, formats, false, nullptr);
}

void applyLutInPlace(FilterBaseData* base, KSObject source, KSObject mask, LutJob* job,
                     int32_t formats) noexcept {
  applyLutCommon(base, source, mask, job, formats, true, nullptr);
}

void applyLutAsyncCommon(KSObject effect, FilterBaseData* base, KSObject source, KSObject mask,
                         LutJob* job, int32_t formats, KSObject target, void* method,
                         JobCleanup cleanup, bool inPlace) noexcept {
  auto call = newCall(effect, base, source, mask, job, target, method, cleanup, inPlace);
  if (!call) return dropRecord(effect, base, job, cleanup);
  applyLutCommon(base, source, mask, job, formats, inPlace, call.get());
  launch(std::move(call));
}

void applyLutAsync(KSObject effect, FilterBaseData* base, KSObject source, KSObject mask,
                   LutJob* job, int32_t formats, int32_t, KSObject target, void* method,
                   JobCleanup cleanup) noexcept {
  applyLutAsyncCommon(effect, base, source, mask, job, formats, target, method, cleanup, false);
}

void applyLutInPlaceAsync(KSObject effect, FilterBaseData* base, KSObject source, KSObject mask,
                          LutJob* job, int32_t formats, KSObject target, void* method,
                          JobCleanup cleanup) noexcept {
  applyLutAsyncCommon(effect, base, source, mask, job, formats, target, method, cleanup, true);
}

KSFunction getLutRoutine(int32_t selector) noexcept {
  switch (selector) {
    case KS_LUT_APPLY: return reinterpret_cast<KSFunction>(applyLut);
    case KS_LUT_APPLY_IN_PLACE: return reinterpret_cast<KSFunction>(applyLutInPlace);
    case KS_LUT_APPLY_ASYNC: return reinterpret_cast<KSFunction>(applyLutAsync);
    case KS_LUT_APPLY_IN_PLACE_ASYNC: return reinterpret_cast<KSFunction>(applyLutInPlaceAsync);
    default: return nullptr;
  }
}

// --- Kernels ---

KSObject applyKernelCommon(FilterBaseData* base, FilterJob* job, RowWorker a, RowWorker b,
                           const RawBitmapData* data, KSObject mask, int32_t mode,
                           int32_t formats, bool inPlace, AsyncCall* async) noexcept {
  RawBitmapMaskData* m = maskData(mask);
  int32_t status = checkKernelCall(data, mask != nullptr, m, job, a, b, formats);
  host::Object dst;
  if (status == kEngineOk && !inPlace) {
    dst = newBitmapLike(*data);
    if (!dst) status = kEngineNoDestination;
  }
  std::unique_ptr<JobWork> work;
  if (status == kEngineOk) {
    fillHeader(job, data, inPlace ? data : bitmapData(dst.get()), mask ? m : nullptr);
    work = makeKernelWork(job, mask ? b : a, mode);
    if (!work) status = kEngineNoMemory;
  }
  if (async) {
    async->status = status;
    async->work = std::move(work);
    async->result = std::move(dst);
    return nullptr;
  }
  setStatus(base, status);
  if (status != kEngineOk) return nullptr;
  runBands(*work);
  return syncResult(base, job, std::move(dst), inPlace);
}

KSObject applyKernel(FilterBaseData* base, FilterJob* job, RowWorker a, RowWorker b,
                     const RawBitmapData* data, KSObject mask, int32_t mode, int32_t formats,
                     int32_t) noexcept {
  return applyKernelCommon(base, job, a, b, data, mask, mode, formats, false, nullptr);
}

void applyKernelInPlace(FilterBaseData* base, FilterJob* job, RowWorker a, RowWorker b,
                        const RawBitmapData* data, KSObject mask, int32_t mode,
                        int32_t formats) noexcept {
  applyKernelCommon(base, job, a, b, data, mask, mode, formats, true, nullptr);
}

void applyKernelAsyncCommon(KSObject effect, FilterBaseData* base, KSObject source, FilterJob* job,
                            RowWorker a, RowWorker b, const RawBitmapData* data, KSObject mask,
                            int32_t mode, int32_t formats, KSObject target, void* method,
                            JobCleanup cleanup, bool inPlace) noexcept {
  auto call = newCall(effect, base, source, mask, job, target, method, cleanup, inPlace);
  if (!call) return dropRecord(effect, base, job, cleanup);
  if (!data) data = bitmapData(source);
  applyKernelCommon(base, job, a, b, data, mask, mode, formats, inPlace, call.get());
  launch(std::move(call));
}

void applyKernelAsync(KSObject effect, FilterBaseData* base, KSObject source, FilterJob* job,
                      RowWorker a, RowWorker b, const RawBitmapData* data, KSObject mask,
                      int32_t mode, int32_t formats, int32_t, KSObject target, void* method,
                      JobCleanup cleanup) noexcept {
  applyKernelAsyncCommon(effect, base, source, job, a, b, data, mask, mode, formats, target,
                         method, cleanup, false);
}

void applyKernelInPlaceAsync(KSObject effect, FilterBaseData* base, KSObject source,
                             FilterJob* job, RowWorker a, RowWorker b, const RawBitmapData* data,
                             KSObject mask, int32_t mode, int32_t formats, KSObject target,
                             void* method, JobCleanup cleanup) noexcept {
  applyKernelAsyncCommon(effect, base, source, job, a, b, data, mask, mode, formats, target,
                         method, cleanup, true);
}

void runJob(FilterBaseData* base, FilterJob* job, RowWorker worker, int32_t) noexcept {
  if (!job || !worker) return setStatus(base, kEngineBadArgument);
  auto work = makeRunJobWork(job, worker);
  if (!work) return setStatus(base, kEngineNoMemory);
  runBands(*work);
  setStatus(base, kEngineOk);
}

}  // namespace

KSFn_KSHostPostTask hostPostTask = nullptr;

const FilterEngine kFilterEngine = {
    runJob,
    nullptr,
    applyKernel,
    applyKernelInPlace,
    getLutRoutine,
    applyKernelAsync,
    applyKernelInPlaceAsync,
};

void cancelAsyncJobs(KSObject effect) noexcept {
  for (AsyncCall* call : inFlight())
    if (call->effect.get() == effect && call->header) requestCancel(call->header);
}

}  // namespace ks::rawbitmap
