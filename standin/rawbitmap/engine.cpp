/*
 * Checks filter calls, fills the job header and builds the work objects that process a bitmap in
 * bands of rows. A call is first checked, then fillHeader records its geometry and pixel pointers,
 * and only then is a work object made, since its constructor reads the height from the header.
 * Table work maps the rows itself; kernel work copies what the worker may leave unwritten and then
 * calls it. All bands share the header's rowsDone and cancel fields, which are accessed atomically
 * and together tell a finished job from a stopped one.
 */
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap.h"

namespace ks::rawbitmap {

bool depthAccepted(const RawBitmapData& src, int32_t formats) noexcept {
  if (src.bitsPerChannel == 8) return (formats & KS_FORMATS_8BIT) != 0;
  if (src.bitsPerChannel == 16) return (formats & KS_FORMATS_16BIT) != 0;
  return false;
}

namespace {

bool usable(const RawBitmapData* d) noexcept {
  return d && d->isValid && d->pixels && d->width > 0 && d->height > 0;
}

}  // namespace

bool wideTablesOf(const LutJob& job, int32_t formats) noexcept {
  // Callers passing 8-bit formats may hand a record that ends before wideTables.
  return (formats & KS_FORMATS_16BIT) != 0 && job.wideTables != 0;
}

int32_t checkLutCall(const RawBitmapData* src, bool maskGiven, const RawBitmapMaskData* mask,
                     const LutJob* job, int32_t formats) noexcept {
  if (!usable(src) || !job) return kEngineBadArgument;
  if (!depthAccepted(*src, formats)) return kEngineDepthRefused;
  // A mask object without data arrives as maskGiven with a null mask. It fails maskFits and is
  // refused, not treated as an unmasked call.
  if (maskGiven && !maskFits(mask, src->width, src->height)) return kEngineMaskSize;
  // Table size and sample depth must agree in both directions: wide tables on an 8-bit source are
  // refused just like narrow ones on a 16-bit source.
  if (wideTablesOf(*job, formats) != (src->bitsPerChannel == 16)) return kEngineTableWidth;
  // With fewer than three channels only the red table is required.
  if (!job->redTable || (src->channelCount >= 3 && (!job->greenTable || !job->blueTable)))
    return kEngineBadArgument;
  return kEngineOk;
}

int32_t checkKernelCall(const RawBitmapData* src, bool maskGiven, const RawBitmapMaskData* mask,
                        const FilterJob* job, RowWorker a, RowWorker b, int32_t formats) noexcept {
  // Only the worker that will run is required: b when a mask was given, a otherwise. The other may
  // be null.
  if (!usable(src) || !job || !(maskGiven ? b : a)) return kEngineBadArgument;
  if (!depthAccepted(*src, formats)) return kEngineDepthRefused;
  if (maskGiven && !maskFits(mask, src->width, src->height)) return kEngineMaskSize;
  return kEngineOk;
}

// The header borrows its pointers, so both bitmaps and the mask must outlive the work. Progress
// and cancel are reset, which also discards a stop requested before this call.
void fillHeader(FilterJob* job, const RawBitmapData* src, const RawBitmapData* dst,
                RawBitmapMaskData* mask) noexcept {
  job->width = src->width;
  job->height = src->height;
  job->rowsDone = 0;
  std::memset(job->enginePrivate, 0, sizeof job->enginePrivate);
  job->srcPixels = src->pixels;
  job->dstPixels = dst->pixels;
  job->cancel = 0;
  std::memset(job->reserved29, 0, sizeof job->reserved29);
  job->srcRowBytes = src->rowBytes;
  job->dstRowBytes = dst->rowBytes;
  job->srcPixelBytes = src->bytesPerPixel;
  job->dstPixelBytes = dst->bytesPerPixel;
  job->srcBitmap = src;
  job->dstBitmap = dst;
  job->mask = mask;
}

void addRowDone(FilterJob* job) noexcept {
  // Bands on several threads add to this one counter, so a plain increment could lose rows.
  // Relaxed order makes the count exact but does not publish the pixels written.
  __atomic_fetch_add(&job->rowsDone, 1, __ATOMIC_RELAXED);
}

bool cancelRequested(const FilterJob* job) noexcept {
  return __atomic_load_n(&job->cancel, __ATOMIC_RELAXED) != 0;
}

void requestCancel(FilterJob* job) noexcept { __atomic_store_n(&job->cancel, 1, __ATOMIC_RELAXED); }

// Meaningful once the bands have ended, and only if the worker counts its rows. With height 100, a
// cancel seen at 99 rows means unfinished pixels; at 100 the result is complete.
bool stoppedEarly(const FilterJob* job) noexcept {
  return cancelRequested(job) && __atomic_load_n(&job->rowsDone, __ATOMIC_RELAXED) < job->height;
}

bool JobWork::cancelled() const noexcept { return cancelRequested(job_); }

namespace {

// Mask values are fetched for this many pixels at a time, on the stack.
constexpr int32_t kMaskChunk = 512;

class LutWork final : public JobWork {
 public:
  explicit LutWork(LutJob* job) noexcept : JobWork(&job->header) {}
  LutPlan plan;

  void runBand(int32_t first, int32_t end) noexcept override {
    const FilterJob& j = *job_;
    const int32_t pixelBytes = j.width * j.srcPixelBytes;
    const int32_t tail = j.srcRowBytes - pixelBytes;  // row padding, copied as it is
    const bool inPlace = j.srcPixels == j.dstPixels;
    for (int32_t y = first; y < end; ++y) {
      const uint8_t* s = j.srcPixels + int64_t{y} * j.srcRowBytes;
      uint8_t* d = j.dstPixels + int64_t{y} * j.dstRowBytes;
      if (j.mask) {
        uint16_t m[kMaskChunk];
        // A row is masked in pieces that fit the stack buffer: width 1300 gives 512, 512 and 276.
        // One byte offset serves both sides, so source and destination must have the same pixel
        // size.
        for (int32_t x = 0; x < j.width; x += kMaskChunk) {
          const int32_t n = std::min(kMaskChunk, j.width - x);
          maskRowValues(j.mask, y, x, n, plan.wide, m);
          const int64_t at = int64_t{x} * j.srcPixelBytes;
          mapRowMasked(plan, s + at, d + at, n, m);
        }
      } else {
        mapRow(plan, s, d, j.width);
      }
      // In place the padding is already there, and memcpy must not be given overlapping ranges.
      if (!inPlace && tail > 0) std::memcpy(d + pixelBytes, s + pixelBytes, tail);
      addRowDone(job_);
      // Tested after the row has been counted, so rowsDone covers only complete rows. Rows skipped
      // here stay uncounted, which is how stoppedEarly notices them.
      if (cancelRequested(job_)) return;
    }
  }
};

class KernelWork final : public JobWork {
 public:
  // `copy`: what of each band is copied from the source before the worker runs.
  enum class Copy { none, rows, rowTails };
  KernelWork(FilterJob* job, RowWorker worker, Copy copy) noexcept
      : JobWork(job), worker_(worker), copy_(copy) {}

  void runBand(int32_t first, int32_t end) noexcept override {
    const FilterJob& j = *job_;
    // Copied here, on the band's thread, so the first touch of fresh
    // destination pages is spread over the threads like the work itself.
    if (copy_ == Copy::rows) {
      // One block copy spans the whole band using the source's row length, which is correct only
      // because makeKernelWork refuses differing lengths.
      std::memcpy(j.dstPixels + int64_t{first} * j.dstRowBytes,
                  j.srcPixels + int64_t{first} * j.srcRowBytes,
                  static_cast<size_t>(int64_t{end - first} * j.srcRowBytes));
    } else if (copy_ == Copy::rowTails) {
      const int64_t pixelBytes = int64_t{j.width} * j.srcPixelBytes;
      // Bytes after the last pixel of a row: 101 pixels of 3 bytes in rows of 304 leave 1.
      const int64_t tail = j.srcRowBytes - pixelBytes;
      if (tail > 0)
        for (int32_t y = first; y < end; ++y)
          std::memcpy(j.dstPixels + int64_t{y} * j.dstRowBytes + pixelBytes,
                      j.srcPixels + int64_t{y} * j.srcRowBytes + pixelBytes,
                      static_cast<size_t>(tail));
    }
    RowBand band{first, end, 0, job_};
    // The worker runs all rows of the band in one call. Counting rows and watching for cancel are
    // left to it, through the job in the band.
    worker_(&band);
  }

 private:
  RowWorker worker_;
  Copy copy_;
};

}  // namespace

// Returns null when memory runs out, the header has no source bitmap or the plan cannot be made.
// The plan is complete before the work is handed out, so bands never see a partial one.
std::unique_ptr<JobWork> makeLutWork(LutJob* job, bool wide) noexcept {
  auto work = std::unique_ptr<LutWork>(new (std::nothrow) LutWork(job));
  if (!work || !job->header.srcBitmap) return nullptr;
  if (!planLut(&work->plan, *job->header.srcBitmap, *job, wide)) return nullptr;
  return work;
}

std::unique_ptr<JobWork> makeKernelWork(FilterJob* job, RowWorker worker, int32_t mode) noexcept {
  // Rows are copied whole; that needs one row length on both sides.
  if (job->srcRowBytes != job->dstRowBytes) return nullptr;
  using Copy = KernelWork::Copy;
  // The full copy is the default: whatever the worker skips then shows the source's bytes, not
  // stale memory.
  Copy copy = Copy::rows;
  if (job->srcPixels == job->dstPixels) {
    copy = Copy::none;
  } else if (mode == kKernelWritesEveryPixel) {
    // Only a pixel made of whole samples is written to its last byte.
    const RawBitmapData* src = job->srcBitmap;
    const int32_t sampleBytes = src ? src->bitsPerChannel / 8 : 0;
    // Testing sampleBytes first also avoids a division by zero when there is no source bitmap. A
    // 6-byte pixel of 16-bit samples qualifies for the tail copy; a 5-byte one would leave a byte
    // unwritten and keeps the full copy.
    if (sampleBytes > 0 && job->srcPixelBytes == job->dstPixelBytes &&
        job->srcPixelBytes % sampleBytes == 0)
      copy = Copy::rowTails;
  }
  return std::unique_ptr<JobWork>(new (std::nothrow) KernelWork(job, worker, copy));
}

// Nothing is copied here, so the row lengths may differ. The caller must have set the header's
// height beforehand, because it is read during construction.
std::unique_ptr<JobWork> makeRunJobWork(FilterJob* job, RowWorker worker) noexcept {
  return std::unique_ptr<JobWork>(new (std::nothrow) KernelWork(job, worker, KernelWork::Copy::none));
}

}  // namespace ks::rawbitmap
