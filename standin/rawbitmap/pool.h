// The engine's persistent thread pool. Work is split into row bands that idle
// threads take one at a time, several bands per thread, so a thread that is
// slow or shares a busy core holds up only the band it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace ks::rawbitmap {

// Rows [first, end) of band `index` of `count` bands over `height` rows: the
// bands partition the rows in order and differ in size by one row at most.
std::pair<int32_t, int32_t> bandRows(int32_t height, int32_t count, int32_t index) noexcept;

// How many bands `height` rows get on `threads` threads.
int32_t bandCount(int32_t height, int32_t threads) noexcept;

class Pool;

// One call's band work. The pool calls runBand for every band (skipping them
// once cancelled() holds) and then, for submitted work, finished() exactly
// once, on whichever thread ended the last band.
class BandWork {
 public:
  explicit BandWork(int32_t height) noexcept : height_(height) {}
  virtual ~BandWork() = default;
  BandWork(const BandWork&) = delete;
  BandWork& operator=(const BandWork&) = delete;

  virtual void runBand(int32_t first, int32_t end) noexcept = 0;
  virtual bool cancelled() const noexcept { return false; }
  // For submitted work: may delete the work.
  virtual void finished() noexcept {}

  int32_t height() const noexcept { return height_; }

 private:
  friend class Pool;
  int32_t height_;
  int32_t bands_ = 0;      // guarded by the pool's lock
  int32_t nextBand_ = 0;   // guarded by the pool's lock
  bool waited_ = false;    // run(): the caller waits instead of finished()
  bool done_ = false;      // guarded by the pool's lock; run() only
  std::atomic<int32_t> pending_{0};
};

// The process-wide thread count: 0 (the default) means the machine's cores.
// Takes effect for work submitted afterwards; at most kMaxThreads.
inline constexpr int32_t kMaxThreads = 256;
void setThreadCount(intptr_t count) noexcept;
int32_t threadCount() noexcept;  // the effective count

// Runs every band of `work` and returns when all have ended.
void runBands(BandWork& work) noexcept;
// Starts the bands of `work` and returns; work.finished() follows.
void submitBands(BandWork& work) noexcept;

}  // namespace ks::rawbitmap
