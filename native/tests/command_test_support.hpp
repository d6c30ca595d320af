#pragma once
// Runs commands through the real dispatcher and command table against a
// fresh data directory: JSON in, JSON out, as the front end sees them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/command_catalogue.hpp"
#include "commands/registry.hpp"
#include "db_test_support.hpp"
#include "util/app_handle.hpp"
#include "app/dispatch.hpp"
#include "state/runtime.hpp"
#include "app/setup.hpp"

namespace corvana::testing {

// An application handle that records what the commands ask of the shell.
class RecordingApp : public AppHandle {
 public:
  explicit RecordingApp(std::filesystem::path data, std::filesystem::path cache)
      : data_(std::move(data)), cache_(std::move(cache)) {}
  std::filesystem::path data_dir() const override { return data_; }
  std::filesystem::path cache_dir() const override { return cache_; }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
  }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  // The save dialog: records each request and answers with `save_answer`
  // (cancelled when it is unset).
  Result<std::optional<std::filesystem::path>> choose_save_path(const SaveDialogRequest& request) override {
    std::function<Result<std::optional<std::filesystem::path>>(const SaveDialogRequest&)> answer;
    {
      std::lock_guard lock(mutex);
      save_requests.push_back(request);
      answer = save_answer;
    }
    if (!answer) return std::optional<std::filesystem::path>();
    return answer(request);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<int> exit_code;
  bool restarted = false;
  std::vector<SaveDialogRequest> save_requests;
  std::function<Result<std::optional<std::filesystem::path>>(const SaveDialogRequest&)> save_answer;

 private:
  std::filesystem::path data_, cache_;
};

struct CallResult {
  bool ok = false;
  std::string json;  // the answer, or the rejection as a JSON string
};

class CommandHarness {
 public:
  CommandHarness() : app(dir.path() / "data", dir.path() / "cache") {
    SetupOptions options;
    options.start_maintenance = false;
    // Tests put files of their own in place, rows or not: no pass under them.
    options.sweep_leftovers = false;
    options.log = [](const std::string&) {};
    auto st = setup_app(AppPaths{app.data_dir(), app.cache_dir()}, std::move(options));
    if (!st) ADD_FAILURE() << st.error().display();
    else state = *st;
    dispatcher = std::make_unique<Dispatcher>(catalogue::command_table(), commands::command_bodies(),
                                              state.get(), &app,
                                              [this](std::function<void()> f) { runtime.post(std::move(f)); });
  }

  // Calls a command and waits for its answer; "<not found>" for a name the
  // dispatcher does not take.
  CallResult call(const std::string& name, const std::string& args_json = "{}") {
    std::mutex m;
    std::condition_variable cv;
    std::optional<catalogue::Answer> answer;
    catalogue::CommandRequest req{name, nlohmann::json::parse(args_json)};
    bool taken = dispatcher->dispatch(std::move(req), [&](catalogue::Answer a) {
      std::lock_guard lock(m);
      answer = std::move(a);
      cv.notify_all();
    });
    if (!taken) return {false, "<not found>"};
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    return {answer->ok, answer->json};
  }

  // The answer of a call that must succeed.
  std::string ok(const std::string& name, const std::string& args_json = "{}") {
    auto r = call(name, args_json);
    EXPECT_TRUE(r.ok) << name << " " << args_json << " -> " << r.json;
    return r.json;
  }
  // The rejection text (as a JSON string) of a call that must fail.
  std::string err(const std::string& name, const std::string& args_json = "{}") {
    auto r = call(name, args_json);
    EXPECT_FALSE(r.ok) << name << " " << args_json << " -> " << r.json;
    return r.json;
  }

  db::DbConnection conn() { return *state->db_pool.get(); }

  TempDir dir;
  RecordingApp app;
  std::shared_ptr<AppState> state;
  Runtime runtime{2, 2};
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace corvana::testing
