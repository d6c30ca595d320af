/*
 * Runs a Dispatcher over a small command table and compares its answers as exact JSON text, then
 * checks how Runtime shuts down. test_table() gives each command its signature, its sync or async
 * mode and its argument names; Fixture binds plain functions to them, except for one command left
 * without a body. Fixture::call sends a request and blocks until the answer callback has run, on
 * whichever thread that happens. The async body and the log body leave their traces in two
 * globals, which the ordering test resets before it reads them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "util/app_handle.hpp"
#include "app/dispatch.hpp"
#include "state/runtime.hpp"

using namespace corvana;
using namespace corvana::catalogue;

namespace {

// The bodies here do not use the app, so the paths need not exist and the actions do nothing; a
// real exit would end the test process.
class TestApp : public AppHandle {
 public:
  std::filesystem::path data_dir() const override { return "/nonexistent/data"; }
  std::filesystem::path cache_dir() const override { return "/nonexistent/cache"; }
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
  void restart() override {}
};

using StatusSig = Result<std::string>(AppHandle&, std::string, std::string, std::vector<std::string>,
                                      uint32_t, uint32_t);
// Joins the decoded arguments so that the answer shows what arrived. The list appears only as its
// size: language "de", an empty search and list, offset 0 and limit 5 give "de||0|0|5".
Result<std::string> status_body(AppHandle&, std::string language, std::string search,
                                std::vector<std::string> processing, uint32_t offset, uint32_t limit) {
  return language + "|" + search + "|" + std::to_string(processing.size()) + "|" + std::to_string(offset) +
         "|" + std::to_string(limit);
}

using CatalogSig = Result<std::optional<std::string>>(std::optional<std::string>);
Result<std::optional<std::string>> catalog_body(std::optional<std::string> persona) { return persona; }

using FailSig = Result<void>(std::string);
Result<void> fail_body(std::string id) { return unexpected(AppError::not_found("persona " + id)); }

// Atomic because the body writes it on a worker thread while the test reads it on its own.
std::atomic<std::thread::id> async_thread;
using AsyncSig = Result<uint32_t>(std::string, std::string);
Result<uint32_t> async_body(std::string, std::string) {
  async_thread = std::this_thread::get_id();
  return 7u;
}

// Has no lock: log_body is bound to a kSync command, and Fixture::call waits for each answer
// before the next request goes out.
std::vector<int> order;
using LogSig = void(std::string);
void log_body(std::string line) { order.push_back(std::stoi(line)); }

// Argument names are written in snake_case here, but requests carry them in camelCase, so
// persona_id is looked up as personaId. The app argument is filled by the dispatcher and not read
// from the request.
const std::vector<CommandSpec>& test_table() {
  static const std::vector<CommandSpec> t = {
      command<StatusSig>("list_tag_translation_status", kSync,
                         {"app", "language", "search", "processing", "offset", "limit"}),
      command<CatalogSig>("get_tag_catalog", kSync, {"persona_id"}),
      command<FailSig>("delete_persona", kSync, {"id"}),
      command<AsyncSig>("record_pulled_file", kAsync, {"provider", "content_sha256"}),
      command<LogSig>("dev_log", kSync, {"line"}),
      command<FailSig>("not_built_yet", kSync, {"id"}),
  };
  return t;
}

// The order of the members matters: dispatcher comes last because it takes the address of app and
// posts to runtime, and so it is also destroyed first. Its lambda captures this, so a Fixture must
// stay where it was built.
struct Fixture {
  TestApp app;
  Runtime runtime{2, 2};
  Dispatcher dispatcher{test_table(),
                        {bind_body<StatusSig>("list_tag_translation_status", &status_body),
                         bind_body<CatalogSig>("get_tag_catalog", &catalog_body),
                         bind_body<FailSig>("delete_persona", &fail_body),
                         bind_body<AsyncSig>("record_pulled_file", &async_body),
                         bind_body<LogSig>("dev_log", &log_body)},
                        nullptr, &app, [this](std::function<void()> f) { runtime.post(std::move(f)); }};

  // Dispatches and waits for the answer; "<not found>" when the name is refused.
  std::string call(const std::string& name, const std::string& args_json, bool* ok = nullptr) {
    // The callback refers to these locals, so call() must not return before an accepted request
    // has been answered.
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    CommandRequest req{name, nlohmann::json::parse(args_json)};
    bool taken = dispatcher.dispatch(std::move(req), [&](Answer a) {
      // Notifying under the lock keeps call() from returning, and m and cv from being destroyed,
      // until notify_all is done.
      std::lock_guard lock(m);
      answer = std::move(a);
      cv.notify_all();
    });
    if (!taken) return "<not found>";
    std::unique_lock lock(m);
    // The predicate covers an answer that came during dispatch, before this wait began; its
    // notification would otherwise be missed.
    cv.wait(lock, [&] { return answer.has_value(); });
    if (ok) *ok = answer->ok;
    return answer->json;
  }
};

TEST(Dispatch, ArgumentDecodingTexts) {
  Fixture f;
  // 4294967295 is 2^32 - 1, the largest uint32_t, and must come through whole; a case below sends
  // one more and is refused.
  const std::string good = R"("language":"de","search":"","processing":[],"offset":0,"limit":4294967295)";
  struct Case { const char* name; std::string args; bool ok; std::string answer; };
  // Arguments are decoded in table order and the first bad one is reported: with both language and
  // search wrong, the text names language. Unknown keys are ignored, even app, and so is
  // persona_id in snake_case, which leaves the optional argument null. A required argument must be
  // present and not null. Arguments are decoded before the missing body is noticed, so
  // not_built_yet with no id complains about the id.
  const Case cases[] = {
      {"list_tag_translation_status", "{" + good + "}", true, R"("de||0|0|4294967295")"},
      {"list_tag_translation_status", "{" + good + R"(,"extra":[1],"state":1,"app":2})", true,
       R"("de||0|0|4294967295")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":[]})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: command list_tag_translation_status missing required key offset")"},
      {"list_tag_translation_status", R"({"language":1,"search":2})", false,
       R"("invalid args `language` for command `list_tag_translation_status`: invalid type: integer `1`, expected a string")"},
      {"list_tag_translation_status", R"({"language":null})", false,
       R"("invalid args `language` for command `list_tag_translation_status`: invalid type: null, expected a string")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":["a",1]})", false,
       R"("invalid args `processing` for command `list_tag_translation_status`: invalid type: integer `1`, expected a string")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":[],"offset":1.0})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: invalid type: floating point `1.0`, expected u32")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":[],"offset":-1})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: invalid value: integer `-1`, expected u32")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":[],"offset":4294967296})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: invalid value: integer `4294967296`, expected u32")"},
      {"list_tag_translation_status", R"({"language":"de","search":"","processing":[],"offset":"1"})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: invalid type: string \"1\", expected u32")"},
      {"list_tag_translation_status", "[]", false,
       R"("invalid args `language` for command `list_tag_translation_status`: command list_tag_translation_status missing required key language")"},
      {"get_tag_catalog", "{}", true, "null"},
      {"get_tag_catalog", R"({"personaId":null})", true, "null"},
      {"get_tag_catalog", R"({"persona_id":"p"})", true, "null"},
      {"get_tag_catalog", "null", true, "null"},
      {"get_tag_catalog", R"({"personaId":"p"})", true, R"("p")"},
      {"get_tag_catalog", R"({"personaId":5})", false,
       R"("invalid args `personaId` for command `get_tag_catalog`: invalid type: integer `5`, expected a string")"},
      {"delete_persona", R"({"id":"x"})", false, R"("not found: persona x")"},
      {"record_pulled_file", R"({"provider":"p"})", false,
       R"("invalid args `contentSha256` for command `record_pulled_file`: command record_pulled_file missing required key contentSha256")"},
      {"record_pulled_file", R"({"provider":"p","contentSha256":"c"})", true, "7"},
      {"dev_log", R"({"line":"1"})", true, "null"},
      {"dev_log", "{}", false,
       R"("invalid args `line` for command `dev_log`: command dev_log missing required key line")"},
      {"not_built_yet", R"({"id":"x"})", false, R"("command not available yet: not_built_yet")"},
      {"not_built_yet", "{}", false,
       R"("invalid args `id` for command `not_built_yet`: command not_built_yet missing required key id")"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(f.call(c.name, c.args, &ok), c.answer) << c.name << " " << c.args;
    EXPECT_EQ(ok, c.ok) << c.name << " " << c.args;
  }
}

TEST(Dispatch, UnknownAndNearMissNamesAreRefused) {
  Fixture f;
  // Near misses in case, trailing blank, hyphen and last letter, beside an empty and an overlong
  // name: the lookup must not trim, fold or match by prefix.
  for (const char* name : {"", "List_tag_translation_status", "dev_log ", "dev-log", "dev_lo", "x",
                           "a_name_that_is_much_longer_than_any_command_name_at_all"})
    EXPECT_EQ(f.call(name, "{}"), "<not found>") << name;
  EXPECT_EQ(Dispatcher::not_found_text("dev-log"), "Command dev-log not found");
}

TEST(Dispatch, BytesPayloadIsRefusedWithItsText) {
  Fixture f;
  std::optional<Answer> answer;
  CommandRequest req{"dev_log", nullptr, true};
  // There is no wait here: the answer is read right after dispatch, so the refusal has to call
  // back before dispatch returns.
  ASSERT_TRUE(f.dispatcher.dispatch(std::move(req), [&](Answer a) { answer = a; }));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json,
            R"("invalid args `line` for command `dev_log`: command dev_log expected a value for key line but the IPC call used a bytes payload")");
}

TEST(Dispatch, AsyncRunsOffTheCallingThreadAndSyncInArrivalOrder) {
  Fixture f;
  // Starts as this thread's own id, so the check below passes only if the body ran, and on another
  // thread.
  async_thread = std::this_thread::get_id();
  EXPECT_EQ(f.call("record_pulled_file", R"({"provider":"p","contentSha256":"c"})"), "7");
  EXPECT_NE(async_thread.load(), std::this_thread::get_id());
  order.clear();
  for (int i = 0; i < 50; ++i) f.call("dev_log", "{\"line\":\"" + std::to_string(i) + "\"}");
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace

namespace {

TEST(Runtime, ShutdownWaitsForFinishingTasksButNotForAStuckOne) {
  {
    Runtime runtime{1, 1};
    std::atomic<int> ran{0};
    // The sleep makes it likely that this task is still running when shutdown begins, so a count
    // of 2 shows that shutdown waited for it.
    runtime.post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++ran;
    });
    (void)runtime.run_blocking([&] { ++ran; });
    EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(10)));
    EXPECT_EQ(ran.load(), 2);
  }

  // A task that never ends (a dialog nobody answers, a read that never
  // returns) must not hold shutdown: it gives up after the grace period.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  {
    Runtime runtime{1, 1};
    // The task outlives the runtime's scope, so it holds its own copy of the gate, which keeps the
    // shared state alive.
    runtime.post([gate] { gate.wait(); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(50)));
    // Far above the 50 ms of grace, so a slow machine still passes, while a shutdown that waited
    // for the gate would never come back.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }  // the destructor does not wait either
  // The gate opens only after the runtime is gone, which lets the stuck task return.
  release->set_value();
}

}  // namespace
