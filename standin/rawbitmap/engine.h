// The filter engine without the host: checks, the job header, and the band
// work of table and kernel calls. The plugin layer adds objects, references
// and completion on the host thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ks/effect_status.h"
#include "ks/rawbitmap_abi.h"
#include "lut.h"
#include "pool.h"

namespace ks::rawbitmap {

// The engine's status codes (ks/effect_status.h), written to
// FilterBaseData::status by every engine call. The effects' own refusals
// never come from here.
enum EngineStatus : int32_t {
  kEngineOk = 0,  // done (asynchronous forms: started, then finished)
#define KS_ENGINE_STATUS_(value, identifier, meaning) identifier = (value),
  KS_ENGINE_STATUS_CODES(KS_ENGINE_STATUS_)
#undef KS_ENGINE_STATUS_
};

// True when `formats` accepts the depth of `src` (bit 0: 8-bit, bit 1: 16-bit).
bool depthAccepted(const RawBitmapData& src, int32_t formats) noexcept;

// The checks of every table call, in order: source and job, depth, mask
// (when one was given; `mask` is its data or nil), table width, tables.
int32_t checkLutCall(const RawBitmapData* src, bool maskGiven, const RawBitmapMaskData* mask,
                     const LutJob* job, int32_t formats) noexcept;

// The checks of every kernel call: source, job and workers, depth, mask.
int32_t checkKernelCall(const RawBitmapData* src, bool maskGiven, const RawBitmapMaskData* mask,
                        const FilterJob* job, RowWorker a, RowWorker b, int32_t formats) noexcept;

// Whether a table call that passed its checks uses 65536-entry tables:
// only calls whose formats allow 16-bit sources carry the wideTables byte.
bool wideTablesOf(const LutJob& job, int32_t formats) noexcept;

// Fills the 60-byte header (nothing past it); `dst` is `src` for in-place work.
void fillHeader(FilterJob* job, const RawBitmapData* src, const RawBitmapData* dst,
                RawBitmapMaskData* mask) noexcept;

// Band work reading everything from a filled header. `onFinished`, when set,
// runs (on a worker thread) once submitted work has ended.
class JobWork : public BandWork {
 public:
  explicit JobWork(FilterJob* job) noexcept : BandWork(job->height), job_(job) {}
  bool cancelled() const noexcept override;
  void finished() noexcept override {
    if (onFinished) onFinished(finishedContext);
  }
  FilterJob* job() const noexcept { return job_; }

  void (*onFinished)(void* context) = nullptr;
  void* finishedContext = nullptr;

 protected:
  FilterJob* job_;
};

// The table mapping of a checked call; `wide` from wideTablesOf.
std::unique_ptr<JobWork> makeLutWork(LutJob* job, bool wide) noexcept;

// The kernel calls' `mode` values this engine gives a meaning to. Any other
// value (the per-pixel kernels pass 2) gets the full copy.
enum KernelMode : int32_t {
  // The worker writes every sample of every pixel of its rows (rank order),
  // so only the row padding past the pixels is copied from the source.
  kKernelWritesEveryPixel = 4,
};

// Kernel calls: each band is first copied from source to destination (unless
// they are the same, or `mode` says the worker writes it all), then `worker`
// runs on it. Either way every destination byte is the source's or the worker's.
std::unique_ptr<JobWork> makeKernelWork(FilterJob* job, RowWorker worker,
                                        int32_t mode = 0) noexcept;

// RunJob: `worker` on every band of a header the caller filled.
std::unique_ptr<JobWork> makeRunJobWork(FilterJob* job, RowWorker worker) noexcept;

// True when a stop was asked for before every row was done: cancelled work.
bool stoppedEarly(const FilterJob* job) noexcept;

// Raises rowsDone by one, as workers do after each row.
void addRowDone(FilterJob* job) noexcept;
bool cancelRequested(const FilterJob* job) noexcept;
void requestCancel(FilterJob* job) noexcept;

}  // namespace ks::rawbitmap
