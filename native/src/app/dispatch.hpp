#pragma once
// The invoke handler: routes a request by its exact name to the command's
// wrapper. Synchronous commands run on the calling (main) thread; the
// asynchronous ones are handed over undecoded to the worker pool.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/command_spec.hpp"

namespace corvana {

class Dispatcher {
 public:
  using Reply = std::function<void(catalogue::Answer)>;
  using Post = std::function<void(std::function<void()>)>;

  // Every body's signature must be its command's; a mismatch or a body for an
  // unknown name is a programming error and stops the process.
  Dispatcher(const std::vector<catalogue::CommandSpec>& table,
             const std::vector<catalogue::BodyBinding>& bodies, AppState* state, AppHandle* app,
             Post post_async);

  // False when the name is not a command: `reply` is left unanswered and the
  // caller answers with not_found_text(). True otherwise: `reply` is called
  // exactly once, now (synchronous) or later from a worker (asynchronous).
  bool dispatch(catalogue::CommandRequest req, Reply reply);

  static std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
  }
  // Commands routed and decoded whose bodies are not built yet.
  std::vector<std::string> unavailable() const;

 private:
  struct Entry {
    const catalogue::CommandSpec* spec;
    catalogue::BodyPtr body;
  };
  std::unordered_map<std::string_view, Entry> routes_;
  AppState* state_;
  AppHandle* app_;
  Post post_async_;
};

}  // namespace corvana
