// How the kernel effects (rank order, replace and selective colour) hand a
// prepared job to the engine, in each of their apply forms and through RunJob.
#pragma once

#include <cstring>

#include "heap.h"
#include "kernel_rows.h"
#include "ks/rawbitmap_abi.h"
#include "plumbing.h"

namespace ks::effects {

enum class KernelForm { apply, inPlace, async, inPlaceAsync };

// Per-pixel kernels: mode 2, formats 5 for 8-bit and 6 for 16-bit sources.
inline constexpr int32_t kPixelKernelMode = 2;
inline constexpr int32_t kPixelFormats8 = 5;
inline constexpr int32_t kPixelFormats16 = 6;

// Per-pixel kernels by the source's depth.
inline int32_t pixelFormats(const RawBitmapData& data) noexcept {
  return data.bitsPerChannel == 16 ? kPixelFormats16 : kPixelFormats8;
}

struct KernelCall {
  int32_t mode;
  int32_t formats;
  KSObject self;
  FilterBaseData* base;
  KSObject source;
  const RawBitmapData* data;  // its depth, 8 or 16, has been checked
  KSObject mask;
  const KernelRows& rows;
  KSObject completeTarget;
  void* completeMethod;
};

// Runs `job` (a record starting with its FilterJob header) in `form`, after
// refusing a mask of another size than the source (4). The
// synchronous forms use it where it lies; the asynchronous ones hand the
// engine a copy on the shared heap, which the engine frees when the work ends
// (status 16 when no copy can be had).
// Gives the new bitmap of the apply form, else nil.
template <class Job>
KSObject runKernel(KernelForm form, const KernelCall& c, Job& job) noexcept {
  if (!admit(c.base, maskCheck(c.mask, *c.data))) return nullptr;
  const FilterEngine& engine = *c.base->engine;
  const int32_t mode = c.mode, formats = c.formats;
  const bool wide = c.data->bitsPerChannel == 16;
  // A, rows without a mask, and B, rows with one.
  const RowWorker plain = c.rows.pick(false, wide);
  const RowWorker masked = c.rows.pick(true, wide);
  switch (form) {
    case KernelForm::apply:
      return engine.applyKernel(c.base, &job.header, plain, masked, c.data, c.mask, mode,
                                formats, 1);
    case KernelForm::inPlace:
      engine.applyKernelInPlace(c.base, &job.header, plain, masked, c.data, c.mask, mode,
                                formats);
      return nullptr;
    case KernelForm::async:
    case KernelForm::inPlaceAsync: {
      auto* heap = static_cast<Job*>(heapAllocate(sizeof(Job), true));
      // Nothing reaches the engine, so no completion follows: say why.
      if (!admit(c.base, heap ? Refusal::none : Refusal::outOfMemory)) return nullptr;
      std::memcpy(static_cast<void*>(heap), &job, sizeof job);
      if (form == KernelForm::async)
        engine.applyKernelAsync(c.self, c.base, c.source, &heap->header, plain, masked, c.data,
                                c.mask, mode, formats, 1, c.completeTarget, c.completeMethod,
                                nullptr);
      else
        engine.applyKernelInPlaceAsync(c.self, c.base, c.source, &heap->header, plain, masked,
                                       c.data, c.mask, mode, formats, c.completeTarget,
                                       c.completeMethod, nullptr);
      return nullptr;
    }
  }
  return nullptr;
}

// RunJob, the engine call that takes the header as the caller fills it, in
// two steps so that a refusal comes before the caller makes the destination.
// admitRunJob refuses a mask of another size than the source (4: RunJob
// checks no mask, and the workers read one value per source pixel), and
// gives false also when the engine has no RunJob (no status then: no call
// was made).
inline constexpr int32_t kRunJobThree = 3;

inline bool admitRunJob(FilterBaseData* base, KSObject mask, const RawBitmapData& src) noexcept {
  return base->engine && base->engine->runJob && admit(base, maskCheck(mask, src));
}

// After admitRunJob: `rows`' worker for the mask and depth on every band of
// `src`, writing `dst`.
template <class Job>
void runJob(FilterBaseData* base, Job& job, const RawBitmapData& src, const RawBitmapData& dst,
            KSObject mask, const KernelRows& rows) noexcept {
  FilterJob& h = job.header;
  h.width = src.width;
  h.height = src.height;
  h.srcPixels = src.pixels;
  h.srcRowBytes = src.rowBytes;
  h.srcPixelBytes = src.bytesPerPixel;
  h.srcBitmap = &src;
  h.dstPixels = dst.pixels;
  h.dstRowBytes = dst.rowBytes;
  h.dstPixelBytes = dst.bytesPerPixel;
  h.dstBitmap = &dst;
  h.mask = rawBitmapMaskData(mask);
  base->engine->runJob(base, &h, rows.pick(h.mask != nullptr, src.bitsPerChannel == 16),
                       kRunJobThree);
}

// A kernel effect's work in one form: checks, preparation, then runKernel.
using KernelRun = KSObject (*)(KSObject self, KSObject source, KernelForm form,
                               KSObject completeTarget, void* completeMethod) noexcept;

// The registered apply forms over a kernel effect's `Run`.
template <KernelRun Run>
KSObject kernelApply(KSObject self, KSObject source) noexcept {
  return Run(self, source, KernelForm::apply, nullptr, nullptr);
}
template <KernelRun Run>
void kernelApplyInPlace(KSObject self, KSObject source) noexcept {
  Run(self, source, KernelForm::inPlace, nullptr, nullptr);
}
template <KernelRun Run>
void kernelApplyAsync(KSObject self, KSObject source, KSObject completeTarget,
                      void* completeMethod) noexcept {
  Run(self, source, KernelForm::async, completeTarget, completeMethod);
}
template <KernelRun Run>
void kernelApplyInPlaceAsync(KSObject self, KSObject source, KSObject completeTarget,
                             void* completeMethod) noexcept {
  Run(self, source, KernelForm::inPlaceAsync, completeTarget, completeMethod);
}

}  // namespace ks::effects
