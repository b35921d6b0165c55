/*
 * Checks that work handed to the host from other threads is queued and runs on the thread that
 * started the host, when that thread waits, yields or runs what is pending. Work arrives through
 * Host::post or the resolved KSHostPostTask, and the counters and flags it touches are atomic
 * where threads share them.
 */
#include <atomic>
#include <thread>

#include "host_fns.h"
#include "ks/standin/post_task.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

using HostThread = HostTest;

TEST_F(HostThread, WorkPostedFromOtherThreadsRunsOnTheHostThread) {
  Host& h = start();
  const std::thread::id hostThread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> offThread{false};
  auto postTask = reinterpret_cast<KSFn_KSHostPostTask>(h.resolver()("KSHostPostTask"));
  ASSERT_NE(postTask, nullptr);
  struct Context {
    std::atomic<int>* ran;
    std::thread::id hostThread;
    std::atomic<bool>* offThread;
  } context{&ran, hostThread, &offThread};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        h.post([&] {
          if (std::this_thread::get_id() != hostThread) offThread = true;
          ++ran;
        });
        postTask(
            [](void* p) {
              auto* c = static_cast<Context*>(p);
              if (std::this_thread::get_id() != c->hostThread) *c->offThread = true;
              ++*c->ran;
            },
            &context);
      }
    });
  // Four threads each post 50 tasks in each of two ways, which makes 400. The queue is drained
  // here, on the host thread, while the workers may still be posting.
  EXPECT_TRUE(h.waitUntil([&] { return ran == 400; }, 30));
  for (auto& w : workers) w.join();
  EXPECT_EQ(h.runPending(), 0u);
  EXPECT_EQ(ran, 400);
  EXPECT_FALSE(offThread);
}

TEST_F(HostThread, YieldRunsQueuedWorkAndHooks) {
  Host& h = start();
  std::vector<std::string> order;
  h.onYield([&] {
    order.push_back("hook");
    KS_FN(REALYieldToRB)();  // a hook that yields does not run the hooks again
  });
  std::thread([&] { h.post([&] { order.push_back("posted"); }); }).join();
  KS_FN(REALYieldToRB)();
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "hook"}));
  // The outer yield and the one inside the hook both count, though the hook ran once.
  EXPECT_EQ(h.yieldCount(), 2);
  h.clearOnYield();
  KS_FN(REALYieldToRB)();
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(h.yieldCount(), 3);
}

TEST_F(HostThread, WaitUntilGivesUpAtTheTimeout) {
  Host& h = start();
  std::atomic<bool> release{false};
  std::thread late([&] {
    while (!release) std::this_thread::yield();
    h.post([] {});
  });
  // The worker posts only after release is set, so this wait must end by its timeout.
  EXPECT_FALSE(h.waitUntil([] { return false; }, 0.05));
  release = true;
  late.join();
  EXPECT_EQ(h.runPending(), 1u);
}

}  // namespace
}  // namespace ks::standin
