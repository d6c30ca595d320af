#pragma once
// The asynchronous runtime: a worker pool for the asynchronous commands and a
// blocking pool for their file and database work, so neither holds the main
// thread (and with it the window).
#include <future>
#include <functional>
#include <memory>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "util/app_error.hpp"

namespace corvana {

class Runtime {
 public:
  explicit Runtime(size_t workers = 4, size_t blocking = 8) : workers_(workers), blocking_(blocking) {}
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post(std::function<void()> task) { asio::post(workers_, std::move(task)); }

  // Runs `f` on the blocking pool and waits for its value. A task that cannot
  // be joined gives the BackgroundTask error.
  template <class F>
  auto run_blocking(F&& f) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(f));
    auto fut = task->get_future();
    asio::post(blocking_, [task] { (*task)(); });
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

  void shutdown() {
    workers_.join();
    blocking_.join();
  }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace corvana
