#include "util/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using corvana::ThreadPool;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

}  // namespace

TEST(ThreadPool, StartsThreadsOnlyForWorkUpToItsLimitAndEndsThemWhenIdle) {
  ThreadPool pool(3, 200ms);
  EXPECT_EQ(pool.threads(), 0u);

  // Five tasks that hold their thread until released: never more than three run.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.post([&] {
      int now = ++running;
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      --running;
      ++done;
    }));
  }
  EXPECT_TRUE(eventually([&] { return running == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return done == 5; }));
  EXPECT_EQ(peak, 3);
  // Without work the threads end; new work starts one again.
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(ThreadPool, JoinRunsQueuedWorkThenRefusesMore) {
  std::atomic<int> done{0};
  ThreadPool pool(1);
  for (int i = 0; i < 20; ++i)
    pool.post([&] {
      std::this_thread::sleep_for(1ms);
      ++done;
    });
  // Work queued by a task while the pool is joining still runs.
  pool.post([&] { pool.post([&] { ++done; }); });
  pool.join();
  EXPECT_EQ(done, 21);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_FALSE(pool.post([&] { ++done; }));
  EXPECT_EQ(done, 21);
}
