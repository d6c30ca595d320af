/*
 * Joins the command table and its bodies into one map at construction, then runs each request
 * through the wrapper its table entry names, at once or as a job given to post_async_. Answers on
 * both paths pass through told_plainly, which may swap a database failure for the damage notice.
 * The map holds pointers into the table, so the table must outlive the dispatcher and its queued
 * jobs and must not be reallocated.
 */
#include "app/dispatch.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/database_check.hpp"
#include "db/damage.hpp"

namespace corvana {

Dispatcher::Dispatcher(const std::vector<catalogue::CommandSpec>& table,
                       const std::vector<catalogue::BodyBinding>& bodies, AppState* state, AppHandle* app,
                       Post post_async)
    : state_(state), app_(app), post_async_(std::move(post_async)) {
  for (const auto& spec : table) routes_[spec.name] = Entry{&spec, nullptr};
  for (const auto& b : bodies) {
    auto it = routes_.find(b.name);
    if (it == routes_.end() || it->second.spec->signature != b.signature) {
      std::fprintf(stderr, "[startup] command body does not match the command table: %.*s\n",
                   static_cast<int>(b.name.size()), b.name.data());
      std::abort();
    }
    // A command that gets no body here keeps the null one, which is how unavailable() finds it.
    it->second.body = b.body;
  }
}

namespace {

// Once the library file is damaged, a failure of the database (a refused
// write, a page that cannot be read) is told as what it is: the notice of
// the damage, which says what the user can do.
catalogue::Answer told_plainly(catalogue::Answer answer) {
  if (answer.ok || !db::database_damaged()) return answer;
  // The prefixes open with a quotation mark because the error is matched as JSON text, where a
  // string starts with one.
  static constexpr std::string_view kDatabaseFailures[] = {"\"database error: ", "\"database pool error: ",
                                                           "\"migration error: "};
  bool from_database = false;
  for (auto prefix : kDatabaseFailures) from_database = from_database || answer.json.starts_with(prefix);
  if (!from_database) return answer;
  // The message is set only once the copying of the damaged file has ended; until then the
  // original error goes out.
  if (auto message = db::damage_message()) return catalogue::Answer::rejected(*message);
  return answer;
}

}  // namespace

bool Dispatcher::dispatch(catalogue::CommandRequest req, Reply reply) {
  auto it = routes_.find(req.name);
  if (it == routes_.end()) return false;
  note_command_activity();
  Entry e = it->second;
  if (!e.spec->async) {
    reply(told_plainly(e.spec->invoke(*e.spec, e.body, state_, app_, req)));
    return true;
  }
  auto shared = std::make_shared<catalogue::CommandRequest>(std::move(req));
  // Captures the pointers rather than this, so a queued job does not need the dispatcher itself.
  post_async_([e, shared, reply = std::move(reply), state = state_, app = app_] {
    reply(told_plainly(e.spec->invoke(*e.spec, e.body, state, app, *shared)));
  });
  return true;
}

std::vector<std::string> Dispatcher::unavailable() const {
  std::vector<std::string> out;
  for (const auto& [name, e] : routes_)
    if (!e.body) out.emplace_back(name);
  return out;
}

}  // namespace corvana
