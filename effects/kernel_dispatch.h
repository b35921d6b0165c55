// How the kernel effects (rank order, replace and selective colour) hand a
// prepared job to the engine, in each of their apply forms.
#pragma once

#include <cstring>

#include "heap.h"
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
  const RawBitmapData* data;
  KSObject mask;
  RowWorker plain;   // A: rows without a mask
  RowWorker masked;  // B: rows with one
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
  switch (form) {
    case KernelForm::apply:
      return engine.applyKernel(c.base, &job.header, c.plain, c.masked, c.data, c.mask,
                                mode, formats, 1);
    case KernelForm::inPlace:
      engine.applyKernelInPlace(c.base, &job.header, c.plain, c.masked, c.data, c.mask,
                                mode, formats);
      return nullptr;
    case KernelForm::async:
    case KernelForm::inPlaceAsync: {
      auto* heap = static_cast<Job*>(heapAllocate(sizeof(Job), true));
      // Nothing reaches the engine, so no completion follows: say why.
      if (!admit(c.base, heap ? Refusal::none : Refusal::outOfMemory)) return nullptr;
      std::memcpy(static_cast<void*>(heap), &job, sizeof job);
      if (form == KernelForm::async)
        engine.applyKernelAsync(c.self, c.base, c.source, &heap->header, c.plain, c.masked, c.data,
                                c.mask, mode, formats, 1, c.completeTarget,
                                c.completeMethod, nullptr);
      else
        engine.applyKernelInPlaceAsync(c.self, c.base, c.source, &heap->header, c.plain,
                                       c.masked, c.data, c.mask, mode, formats,
                                       c.completeTarget, c.completeMethod, nullptr);
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace ks::effects
