#pragma once
// A pool that starts its threads only when work arrives and lets them end
// after a while without work, so an idle process holds only the threads it is
// using: a burst of commands at start-up does not leave a fixed crowd behind.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvana {

class ThreadPool {
 public:
  // At most `max_threads` run at once; a thread with nothing to do for
  // `idle_exit` ends (the next task starts a new one).
  explicit ThreadPool(size_t max_threads, std::chrono::milliseconds idle_exit = std::chrono::seconds(20));
  ~ThreadPool();  // join()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the task; false (and the task is dropped) once join() has finished.
  bool post(std::function<void()> task);
  // Runs every queued task, including those queued meanwhile, then waits for
  // the threads to end. Later posts are refused.
  void join();
  // join(), but waiting no later than `deadline`: false when a task is still
  // running then. The pool is then given up: later posts are refused, and
  // neither join() nor the destructor waits for that task any more.
  bool join_until(std::chrono::steady_clock::time_point deadline);
  // Threads alive now (for figures and tests).
  size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvana
