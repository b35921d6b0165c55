#include "pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "system.h"

namespace ks::rawbitmap {

// Enough bands per thread that a thread held up on a busy core leaves its
// share to the others, few enough that taking a band stays cheap.
constexpr int32_t kBandsPerThread = 4;

std::pair<int32_t, int32_t> bandRows(int32_t height, int32_t count, int32_t index) noexcept {
  const int64_t h = height;
  return {static_cast<int32_t>(h * index / count), static_cast<int32_t>(h * (index + 1) / count)};
}

int32_t bandCount(int32_t height, int32_t threads) noexcept {
  if (height <= 0) return 0;
  const int64_t wanted = int64_t{std::max(threads, 1)} * kBandsPerThread;
  return static_cast<int32_t>(std::min<int64_t>(height, wanted));
}

class Pool {
 public:
  // Destroyed at exit, after its threads have been joined; or, where they
  // may already be gone by then, never (see threadsEndBeforeStatics).
  static Pool& instance() noexcept {
    static Pool* const lasting = threadsEndBeforeStatics() ? new (std::nothrow) Pool : nullptr;
    if (lasting) return *lasting;
    static Pool pool;
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void setThreadCount(intptr_t count) noexcept {
    std::vector<std::thread> leaving;
    {
      std::lock_guard lk(m_);
      configured_ = count <= 0 ? 0 : static_cast<int32_t>(std::min<intptr_t>(count, kMaxThreads));
      target_ = effective();
      if (threads_.size() > static_cast<size_t>(target_)) {
        for (size_t i = target_; i < threads_.size(); ++i) leaving.push_back(std::move(threads_[i]));
        threads_.resize(target_);
      }
    }
    cv_.notify_all();
    // Threads past the new count end after their current band.
    for (std::thread& t : leaving) t.join();
  }

  int32_t threadCount() noexcept {
    std::lock_guard lk(m_);
    return effective();
  }

  void run(BandWork& w) noexcept {
    w.waited_ = true;
    if (!start(w)) return;
    std::unique_lock lk(m_);
    doneCv_.wait(lk, [&] { return w.done_; });
  }

  void submit(BandWork& w) noexcept {
    w.waited_ = false;
    start(w);
  }

 private:
  Pool() noexcept : target_(std::min(machineCores(), kMaxThreads)) {}

  int32_t effective() const noexcept {
    return configured_ ? configured_ : std::min(machineCores(), kMaxThreads);
  }

  // Queues the bands; false when they already ran (or there were none) here.
  bool start(BandWork& w) noexcept {
    int32_t threads = 0;
    {
      std::lock_guard lk(m_);
      spawnUpToTarget();
      threads = static_cast<int32_t>(threads_.size());
    }
    const int32_t bands = bandCount(w.height_, threads);
    w.bands_ = bands;
    if (bands == 0 || threads == 0) {
      // No rows, or no thread could be started: the caller does the work.
      for (int32_t b = 0; b < bands; ++b) runOne(w, b, false);
      if (!w.waited_) w.finished();
      return false;
    }
    w.pending_.store(bands, std::memory_order_relaxed);
    {
      std::lock_guard lk(m_);
      w.nextBand_ = 0;
      w.done_ = false;
      queue_.push_back(&w);
    }
    if (bands >= threads)
      cv_.notify_all();
    else
      for (int32_t b = 0; b < bands; ++b) cv_.notify_one();
    return true;
  }

  void spawnUpToTarget() noexcept {
    while (threads_.size() < static_cast<size_t>(target_)) {
      const auto index = static_cast<int32_t>(threads_.size());
      try {
        threads_.emplace_back([this, index] { workerLoop(index); });
      } catch (const std::system_error&) {
        return;  // run with the threads we have
      }
    }
  }

  void workerLoop(int32_t index) noexcept {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || index >= target_ || !queue_.empty(); });
      if (stop_ || index >= target_) return;
      BandWork* w = queue_.front();
      const int32_t band = w->nextBand_++;
      if (w->nextBand_ == w->bands_) queue_.pop_front();
      lk.unlock();
      runOne(*w, band, true);
      lk.lock();
    }
  }

  void runOne(BandWork& w, int32_t band, bool counted) noexcept {
    if (!w.cancelled()) {
      auto [first, end] = bandRows(w.height_, w.bands_, band);
      w.runBand(first, end);
    }
    if (!counted || w.pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (w.waited_) {
      std::lock_guard lk(m_);
      w.done_ = true;
      doneCv_.notify_all();
    } else {
      w.finished();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;      // work queued, count changed, stop
  std::condition_variable doneCv_;  // a waited call ended
  std::deque<BandWork*> queue_;     // work with bands not yet taken
  std::vector<std::thread> threads_;
  int32_t configured_ = 0;
  int32_t target_;
  bool stop_ = false;
};

void setThreadCount(intptr_t count) noexcept { Pool::instance().setThreadCount(count); }
int32_t threadCount() noexcept { return Pool::instance().threadCount(); }
void runBands(BandWork& work) noexcept { Pool::instance().run(work); }
void submitBands(BandWork& work) noexcept { Pool::instance().submit(work); }

}  // namespace ks::rawbitmap
