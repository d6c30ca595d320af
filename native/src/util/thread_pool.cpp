#include "util/thread_pool.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvana {

struct ThreadPool::State {
  std::mutex m;
  std::condition_variable work;  // a task arrived, or join() began
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> queue;
  size_t max_threads = 1;
  std::chrono::milliseconds idle_exit{0};
  size_t threads = 0;
  size_t idle = 0;
  bool joining = false;
  bool joined = false;
  bool abandoned = false;  // a join gave up on a task that did not end
};

namespace {

// Each thread holds the state, so it may outlive the pool object by the few
// instructions between its last unlock and its end.
void worker(std::shared_ptr<ThreadPool::State> s) {
  std::unique_lock lock(s->m);
  while (true) {
    if (s->queue.empty()) {
      if (s->joining) break;
      ++s->idle;
      bool woke = s->work.wait_for(lock, s->idle_exit, [&] { return !s->queue.empty() || s->joining; });
      --s->idle;
      if (!woke) break;  // idle for long enough
      continue;
    }
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] a background task failed\n");
    }
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --s->threads;
  s->ended.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(size_t max_threads, std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads ? max_threads : 1;
  state_->idle_exit = idle_exit;
}

ThreadPool::~ThreadPool() { join(); }

bool ThreadPool::post(std::function<void()> task) {
  State& s = *state_;
  std::unique_lock lock(s.m);
  if (s.joined) return false;
  s.queue.push_back(std::move(task));
  // A waiting thread takes it; start another only when none waits.
  if (s.idle >= s.queue.size() || s.threads >= s.max_threads) {
    s.work.notify_one();
    return true;
  }
  ++s.threads;
  try {
    std::thread(worker, state_).detach();
  } catch (const std::system_error& e) {
    --s.threads;
    std::fprintf(stderr, "[runtime] cannot start a thread: %s\n", e.what());
    // The task waits for a running thread; with none it could never run.
    if (s.threads == 0) {
      s.queue.pop_back();
      return false;
    }
  }
  return true;
}

void ThreadPool::join() {
  State& s = *state_;
  std::unique_lock lock(s.m);
  s.joining = true;
  s.work.notify_all();
  // A thread ends only on an empty queue, and a post while none runs starts one.
  s.ended.wait(lock, [&] { return s.threads == 0 || s.abandoned; });
  s.joined = true;
}

bool ThreadPool::join_until(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  std::unique_lock lock(s.m);
  s.joining = true;
  s.work.notify_all();
  bool ended = s.ended.wait_until(lock, deadline, [&] { return s.threads == 0 || s.abandoned; });
  s.joined = true;
  // The threads left hold the state themselves, so they may end whenever.
  if (!ended || s.threads != 0) s.abandoned = true;
  return !s.abandoned;
}

size_t ThreadPool::threads() const {
  std::lock_guard lock(state_->m);
  return state_->threads;
}

}  // namespace corvana
