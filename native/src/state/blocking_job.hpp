#pragma once
// Runs the file and database part of an asynchronous command on the runtime's
// blocking pool and waits for it, so the worker that runs the command is not
// held by disk work of unknown length. A job that throws (it should not)
// becomes a BackgroundTask error instead of taking the process down.
#include <exception>
#include <type_traits>
#include <utility>

#include "util/app_handle.hpp"
#include "state/runtime.hpp"

namespace corvana::commands {

template <class F>
auto run_blocking_job(AppHandle& app, F&& job) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto guarded = [&job]() -> R {
    try {
      return job();
    } catch (const std::exception& e) {
      return unexpected(AppError::background_task(ErrorCause::text(e.what())));
    } catch (...) {
      return unexpected(AppError::background_task(ErrorCause::text("the background job failed")));
    }
  };
  Runtime* runtime = app.runtime();
  if (!runtime) return guarded();
  auto outer = runtime->run_blocking(guarded);
  if (!outer) return unexpected(std::move(outer).error());
  return std::move(*outer);
}

}  // namespace corvana::commands
