#pragma once
// The asynchronous runtime: a worker pool for the asynchronous commands and a
// blocking pool for their file and database work, so neither holds the main
// thread (and with it the window). Both start threads only when work comes.
#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <type_traits>

#include "util/thread_pool.hpp"
#include "util/app_error.hpp"

namespace corvana {

class Runtime {
 public:
  // As many workers as blocking threads: an import holds its worker while
  // its copy and checks run on the blocking pool, so with fewer workers a
  // browser's eight uploads at once went in four at a time.
  explicit Runtime(size_t workers = 8, size_t blocking = 8) : workers_(workers), blocking_(blocking) {}
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post(std::function<void()> task) { workers_.post(std::move(task)); }

  // Runs `f` on the blocking pool and waits for its value. A task that cannot
  // be joined gives the BackgroundTask error.
  template <class F>
  auto run_blocking(F&& f) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(f));
    auto fut = task->get_future();
    if (!blocking_.post([task] { (*task)(); }))
      return unexpected(AppError::background_task(ErrorCause::text("the application is shutting down")));
    try {
      if constexpr (std::is_void_v<T>) {
        fut.get();
        return {};
      } else {
        return fut.get();
      }
    } catch (const std::exception& e) {
      return unexpected(AppError::background_task(ErrorCause::text(e.what())));
    }
  }

  // How long shutdown waits for the tasks still running before it gives up on them.
  static constexpr std::chrono::milliseconds kShutdownGrace{5000};

  // Lets both pools finish their tasks, waiting at most `grace` in all. True
  // when every task ended. False when one is still running (a dialog nobody
  // will answer, a read that never returns): it is left to the end of the
  // process rather than waited for, and the caller should end the process
  // without running the destructors that task may still use.
  bool shutdown(std::chrono::milliseconds grace = kShutdownGrace) {
    auto deadline = std::chrono::steady_clock::now() + grace;
    bool workers_done = workers_.join_until(deadline);
    bool blocking_done = blocking_.join_until(deadline);
    return workers_done && blocking_done;
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace corvana
