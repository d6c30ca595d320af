/*
 * Runs the token usage commands by name against a new harness database and compares their JSON
 * answers with figures worked out by hand. Rows arrive by two routes: the record command, which
 * chooses the id and time itself, and plain SQL inserts, which let a test pin ids, times and even
 * out-of-range counts. Most read tests share one four-row log, checked empty first and then
 * filled. The last test leaves the commands aside and calls the filter clause builder and the
 * pruning directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "repositories/token_usage_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

// Inserts a usage row with an exact creation time.
void log_row(db::DbConnection& c, const std::string& id, const std::string& provider,
             const std::string& model, const std::string& feature, std::int64_t prompt,
             std::int64_t completion, std::int64_t total, std::optional<std::int64_t> duration,
             const std::string& created_at, std::optional<std::string> image = std::nullopt) {
  // Writing the row by SQL skips the argument checks of the record command, which is how a later
  // test can store a count above 32 bits. An absent duration or image is bound as NULL.
  auto r = c.execute(
      "INSERT INTO token_usage_logs (id, provider, model_name, feature, prompt_tokens, completion_tokens, "
      "total_tokens, duration_ms, created_at, source_image_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10)",
      id, provider, model, feature, prompt, completion, total, duration, created_at, image);
  // A failed ASSERT returns from this helper alone; the calling test runs on with the failure
  // recorded.
  ASSERT_TRUE(r) << r.error().display();
}

// Keeps the order of the answer, so comparing the result with a list checks the sorting as well as
// the selection.
Lines ids(const std::string& json) {
  Lines out;
  for (const auto& r : Json::parse(json)) out.push_back(r["id"]);
  return out;
}

// A small log: three providers, two features, durations partly missing.
void seed(db::DbConnection& c) {
  // The sums the tests rely on: prompts 10 + 20 + 100 + 1 = 131, completions 5 + 10 + 50 + 1 = 66,
  // totals 15 + 30 + 150 + 2 = 197. Only two rows have a duration, so the average is (100 + 300) /
  // 2 = 200.
  log_row(c, "a", "openai", "gpt", "decompose", 10, 5, 15, 100, "2024-01-01 10:00:00");
  log_row(c, "b", "openai", "gpt", "translate", 20, 10, 30, std::nullopt, "2024-01-02 10:00:00");
  log_row(c, "c", "gemini", "flash", "decompose", 100, 50, 150, 300, "2024-01-03 10:00:00");
  // Shares its second with "c", so the two can be ordered only by which was inserted later.
  log_row(c, "d", "ollama", "llava", "deepen", 1, 1, 2, std::nullopt, "2024-01-03 10:00:00");
}

}  // namespace

TEST(TokenUsageCommands, RecordAndReadBack) {
  CommandHarness h;
  auto c = h.conn();
  // The image row has to exist before the log names it, because source_image_id is a foreign key.
  exec_ok(c, "INSERT INTO source_images (id, image_local_path) VALUES ('img', 'images/img/img.png')");
  // 4294967295 is the largest unsigned 32-bit value, so the prompt count sits exactly on the upper
  // edge of what is accepted.
  auto stored = Json::parse(h.ok("record_token_usage", R"({"log":{"provider":"gemini","modelName":"flash",
      "feature":"decompose","sourceImageId":"img","promptTokens":4294967295,"completionTokens":2,
      "totalTokens":3,"durationMs":null}})"));
  // Id and time differ on each run, so only their lengths are compared: 36 characters for a
  // hyphenated UUID, 19 for "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(stored["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(stored["createdAt"].get<std::string>().size(), 19u);
  EXPECT_EQ(stored["promptTokens"], 4294967295u);
  EXPECT_EQ(stored["durationMs"], nullptr);
  EXPECT_EQ(Json::parse(h.ok("get_latest_token_usage_for_image", R"({"sourceImageId":"img"})")), stored);

  // A negative count is refused while the arguments are read, before the database is touched,
  // hence "invalid args" and not "database error". The comparison stops after 36 characters, which
  // is just past "rec" in the command name.
  EXPECT_EQ(h.err("record_token_usage", R"({"log":{"provider":"x","modelName":"m","feature":"f",
      "promptTokens":-1,"completionTokens":0,"totalTokens":0}})")
                .substr(0, 36),
            R"("invalid args `log` for command `rec)");
  // A log naming an image that does not exist is refused by the foreign key.
  EXPECT_EQ(h.err("record_token_usage", R"({"log":{"provider":"x","modelName":"m","feature":"f",
      "sourceImageId":"nope","promptTokens":0,"completionTokens":0,"totalTokens":0}})"),
            "\"database error: FOREIGN KEY constraint failed\"");

  // A hard delete of the image keeps the usage row, unlinked.
  exec_ok(c, "DELETE FROM source_images WHERE id = 'img'");
  // `one` gives an SQL NULL back as the text "NULL".
  EXPECT_EQ(one(c, "SELECT source_image_id FROM token_usage_logs"), "NULL");
}

TEST(TokenUsageCommands, SummaryFilters) {
  CommandHarness h;
  auto c = h.conn();
  auto summary = [&](const std::string& args) { return Json::parse(h.ok("get_token_usage_summary", args)); };
  // With no rows the sums come back as 0 and the average as 0.0, not as null.
  EXPECT_EQ(summary("{}"), Json::parse(R"({"totalCalls":0,"totalPromptTokens":0,"totalCompletionTokens":0,
      "totalTokens":0,"avgDurationMs":0.0})"));
  seed(c);
  EXPECT_EQ(summary("{}"), Json::parse(R"({"totalCalls":4,"totalPromptTokens":131,"totalCompletionTokens":66,
      "totalTokens":197,"avgDurationMs":200.0})"));

  struct Case {
    std::string args;
    std::uint32_t calls;
    std::uint32_t total;
  };
  // Times compare as text, which works because they all have the same width. A start at the second
  // of "b" keeps b, c and d, 30 + 150 + 2 = 182. Every stored time sorts after an empty text, so
  // an empty start keeps all rows and an empty end keeps none. Null providers mean no filter,
  // while an empty list matches nothing.
  const std::vector<Case> cases = {
      {R"({"startDate":"2024-01-02 10:00:00"})", 3, 182},  // both ends inclusive
      {R"({"endDate":"2024-01-02 10:00:00"})", 2, 45},
      {R"({"startDate":"2024-01-02 10:00:00","endDate":"2024-01-02 10:00:00"})", 1, 30},
      {R"({"startDate":""})", 4, 197},  // an empty text is a value, not an absent filter
      {R"({"endDate":""})", 0, 0},
      {R"({"model":"gpt"})", 2, 45},
      {R"({"model":"GPT"})", 0, 0},
      {R"({"feature":"decompose"})", 2, 165},
      {R"({"providers":null})", 4, 197},
      {R"({"providers":[]})", 0, 0},
      {R"({"providers":["openai","ollama"]})", 3, 47},
      {R"({"providers":["ollama","x') OR 1=1 --"]})", 1, 2},  // provider texts are bound, never spliced
      {R"({"feature":"decompose","providers":["gemini"],"startDate":"2024-01-01 00:00:00"})", 1, 150},
  };
  for (const auto& cs : cases) {
    auto s = summary(cs.args);
    EXPECT_EQ(s["totalCalls"], cs.calls) << cs.args;
    EXPECT_EQ(s["totalTokens"], cs.total) << cs.args;
  }
  // Counts without any duration average to 0.0.
  EXPECT_EQ(summary(R"({"feature":"translate"})")["avgDurationMs"], 0.0);
  // One call is counted here, so the 0.0 above comes from a row without a duration and not from an
  // empty selection.
  EXPECT_EQ(summary(R"({"feature":"translate"})")["totalCalls"], 1);
}

TEST(TokenUsageCommands, RecentRowsNewestFirst) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(h.ok("list_recent_token_usage", "{}"), "[]");
  seed(c);
  // Same second: the later insert first.
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", "{}")), (Lines{"d", "c", "b", "a"}));
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"limit":2})")), (Lines{"d", "c"}));
  // A limit of 0 is taken literally and gives no rows.
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"limit":0})")), Lines{});
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"feature":"decompose","providers":["openai"]})")),
            Lines{"a"});
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"providers":[],"limit":10})")), Lines{});
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"startDate":"2024-01-02 00:00:00","endDate":null})")),
            (Lines{"d", "c", "b"}));

  // Sixty rows older than the seed make 64. Without a limit the answer stops at 50, and a limit of
  // 1000 still reaches all 64.
  for (int i = 0; i < 60; ++i)
    log_row(c, "x" + std::to_string(i), "p", "m", "f", 0, 0, 0, 0, "2023-01-01 00:00:00");
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", "{}")).size(), 50u);
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", R"({"limit":1000})")).size(), 64u);
}

TEST(TokenUsageCommands, BreakdownsByModelAndFeature) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(h.ok("get_token_usage_by_model", "{}"), "[]");
  EXPECT_EQ(h.ok("get_token_usage_feature_breakdown", "{}"), "[]");
  seed(c);
  // The answer is compared as raw text, so the order of rows and of keys both count. Models come
  // with the largest total first: 150, 45, 2.
  EXPECT_EQ(
      h.ok("get_token_usage_by_model", "{}"),
      R"([{"provider":"gemini","modelName":"flash","totalCalls":1,"promptTokens":100,"completionTokens":50,"totalTokens":150},)"
      R"({"provider":"openai","modelName":"gpt","totalCalls":2,"promptTokens":30,"completionTokens":15,"totalTokens":45},)"
      R"({"provider":"ollama","modelName":"llava","totalCalls":1,"promptTokens":1,"completionTokens":1,"totalTokens":2}])");
  EXPECT_EQ(
      h.ok("get_token_usage_by_model", R"({"feature":"translate","providers":["openai"]})"),
      R"([{"provider":"openai","modelName":"gpt","totalCalls":1,"promptTokens":20,"completionTokens":10,"totalTokens":30}])");
  EXPECT_EQ(h.ok("get_token_usage_by_model", R"({"providers":[]})"), "[]");

  // Features come by name and not by size: "deepen" with 2 tokens stands before "translate" with
  // 30.
  EXPECT_EQ(h.ok("get_token_usage_feature_breakdown", "{}"),
            R"([{"feature":"decompose","totalCalls":2,"totalTokens":165},)"
            R"({"feature":"deepen","totalCalls":1,"totalTokens":2},)"
            R"({"feature":"translate","totalCalls":1,"totalTokens":30}])");
  // The start is inclusive, so "c" and "d", both logged at exactly that second, remain.
  EXPECT_EQ(
      h.ok("get_token_usage_feature_breakdown",
           R"({"startDate":"2024-01-03 10:00:00","providers":["gemini","ollama","openai"]})"),
      R"([{"feature":"decompose","totalCalls":1,"totalTokens":150},{"feature":"deepen","totalCalls":1,"totalTokens":2}])");
}

// Lifetime sums past the 32-bit range are answered as the maximum instead of
// failing the whole dashboard.
TEST(TokenUsageCommands, SumsBeyondThe32BitRangeAreCapped) {
  CommandHarness h;
  auto c = h.conn();
  // The prompts add up to 6000000000 and the totals to 8000000000, both past 4294967295. The
  // completions add up to 3000000001, which fits, so each sum must be capped on its own.
  log_row(c, "a", "openai", "gpt", "decompose", 3000000000, 3000000000, 4000000000, 10,
          "2024-01-01 00:00:00");
  log_row(c, "b", "openai", "gpt", "decompose", 3000000000, 1, 4000000000, 20, "2024-01-02 00:00:00");
  auto s = Json::parse(h.ok("get_token_usage_summary", "{}"));
  EXPECT_EQ(s["totalPromptTokens"], 4294967295u);
  EXPECT_EQ(s["totalCompletionTokens"], 3000000001u);
  EXPECT_EQ(s["totalTokens"], 4294967295u);
  auto m = Json::parse(h.ok("get_token_usage_by_model", "{}"));
  EXPECT_EQ(m[0]["totalTokens"], 4294967295u);
  EXPECT_EQ(m[0]["promptTokens"], 4294967295u);
  auto f = Json::parse(h.ok("get_token_usage_feature_breakdown", "{}"));
  EXPECT_EQ(f[0]["totalTokens"], 4294967295u);
  // Listing still works because each single row holds values that fit; only the sums were too
  // large.
  EXPECT_EQ(ids(h.ok("list_recent_token_usage", "{}")), (Lines{"b", "a"}));

  // A single stored value outside the range still cannot be read as a row.
  log_row(c, "big", "openai", "gpt", "decompose", 1, 1, 4294967296, 1, "2024-01-03 00:00:00");
  EXPECT_EQ(h.err("list_recent_token_usage", "{}").substr(0, 25), R"("database error: Integer )");
  // The summary keeps answering with the oversized row present, since it caps the sum and does not
  // read the value as a row.
  EXPECT_EQ(Json::parse(h.ok("get_token_usage_summary", "{}"))["totalTokens"], 4294967295u);
}

TEST(TokenUsageCommands, LatestForImageOnlyCountsDecompose) {
  CommandHarness h;
  auto c = h.conn();
  exec_ok(c,
          "INSERT INTO source_images (id, image_local_path) VALUES ('img', 'images/img/img.png'), "
          "('other', 'images/other/other.png')");
  // An unknown image answers null and is not an error.
  EXPECT_EQ(h.ok("get_latest_token_usage_for_image", R"({"sourceImageId":"unknown"})"), "null");
  log_row(c, "t", "openai", "gpt", "translate", 0, 0, 0, 0, "2024-01-05 00:00:00", "other");
  log_row(c, "d", "openai", "gpt", "deepen", 0, 0, 0, 0, "2024-01-05 00:00:00", "other");
  EXPECT_EQ(h.ok("get_latest_token_usage_for_image", R"({"sourceImageId":"other"})"), "null");
  // "new1" and "new2" share a second, so the later insert must win, and "late" is newer than both
  // but has another feature.
  log_row(c, "old", "openai", "gpt", "decompose", 0, 0, 0, 0, "2024-01-01 00:00:00", "img");
  log_row(c, "new1", "openai", "gpt", "decompose", 0, 0, 0, 0, "2024-01-02 00:00:00", "img");
  log_row(c, "new2", "openai", "gpt", "decompose", 0, 0, 0, 0, "2024-01-02 00:00:00", "img");
  log_row(c, "late", "openai", "gpt", "deepen", 0, 0, 0, 0, "2024-01-09 00:00:00", "img");
  EXPECT_EQ(Json::parse(h.ok("get_latest_token_usage_for_image", R"({"sourceImageId":"img"})"))["id"],
            "new2");
}

TEST(TokenUsageCommands, ClearRemovesEverything) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(h.ok("clear_token_usage_logs"), "0");
  seed(c);
  // The answer is the number of rows removed, here the four of the seed.
  EXPECT_EQ(h.ok("clear_token_usage_logs"), "4");
  EXPECT_EQ(one(c, "SELECT count(*) FROM token_usage_logs"), "0");
}

TEST(TokenUsageRepository, ProviderClauseAndPrune) {
  // The second argument is the number of the first placeholder, so the clause can follow four
  // parameters already in use. No list adds nothing to the SQL, and an empty list becomes a
  // condition that is false for all rows. The provider texts travel in `params` and not in the
  // SQL.
  EXPECT_EQ(provider_filter_clause(std::nullopt, 5).sql, "");
  EXPECT_EQ(provider_filter_clause(std::vector<std::string>{}, 5).sql, " AND 1 = 0");
  auto two = provider_filter_clause(std::vector<std::string>{"a", "b"}, 5);
  EXPECT_EQ(two.sql, " AND provider IN (?5, ?6)");
  EXPECT_EQ(two.params, (std::vector<std::string>{"a", "b"}));

  CommandHarness h;
  auto c = h.conn();
  // Ninety days before 2024-06-15 12:00:00 is 2024-03-17 12:00:00: 15 days back to 31 May, 31 to
  // 30 April, 30 to 31 March and 14 more.
  log_row(c, "d89", "p", "m", "f", 0, 0, 0, 0, "2024-03-18 12:00:00");
  log_row(c, "d90", "p", "m", "f", 0, 0, 0, 0, "2024-03-17 12:00:00");  // exactly at the boundary: kept
  log_row(c, "d90s", "p", "m", "f", 0, 0, 0, 0, "2024-03-17 11:59:59");
  auto removed = TokenUsageRepository::prune_older_than(c, 90, std::string("2024-06-15 12:00:00"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_EQ(rows(c, "SELECT id FROM token_usage_logs ORDER BY id"), (Lines{"d89", "d90"}));
  // Against the database's own clock, rows from 2024 are long past 90 days.
  log_row(c, "fresh", "p", "m", "f", 0, 0, 0, 0, "9999-01-01 00:00:00");
  // Without a given time the current one is used, so "d89" and "d90" go now and the row dated 9999
  // stays.
  EXPECT_EQ(*TokenUsageRepository::prune_older_than(c, 90), 2u);
  EXPECT_EQ(rows(c, "SELECT id FROM token_usage_logs"), Lines{"fresh"});
}
