/*
 * Exercises the prompt template commands and their repository against a real database schema. Each
 * test builds its own CommandHarness, sends commands by name with JSON text as arguments, and
 * checks the parsed answer. Most tests then read the same rows through a connection from that
 * harness, so what is stored is checked apart from what is answered. Raw SQL sets up states that a
 * command would not give directly, such as old stamps, deleted personas or corrupt JSON. Two
 * stamps recur: updated_at follows content changes, while local_updated_at also moves on changes
 * such as a folder move and decides what sync sends and accepts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_test_support.hpp"
#include "json/record.hpp"
#include "repositories/prompt_template_repository.hpp"

using corvana::PromptTemplateRepository;
namespace models = corvana::models;
namespace db = corvana::db;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using nlohmann::json;

namespace {

// Stands in for "before the call": a stamp still equal to this was left alone, and a different one
// was rewritten.
const std::string kOld = "2000-01-01 00:00:00";

// Fills in the keys a caller leaves out, with null for single values and an empty array for lists,
// so a test names just what it cares about. The title gets no default and has to be passed.
// Because h.ok expects success, refused creates are sent by hand instead.
json create(CommandHarness& h, json input) {
  for (const char* key : {"description", "folderId", "personaId"})
    if (!input.contains(key)) input[key] = nullptr;
  if (!input.contains("tags")) input["tags"] = json::array();
  if (!input.contains("variables")) input["variables"] = json::array();
  return json::parse(h.ok("create_prompt_template", json({{"input", input}}).dump()));
}

// The error answer is itself JSON, a quoted string, so it is parsed once to get the plain text
// that the tests compare.
std::string error_text(CommandHarness& h, const std::string& name, const json& args) {
  return json::parse(h.err(name, args.dump())).get<std::string>();
}

// Creates a folder at the root. An answer without an id gives an empty string here rather than an
// exception.
std::string make_folder(CommandHarness& h, const std::string& name) {
  return json::parse(h.ok("create_template_folder",
                          json({{"input", {{"name", name}, {"parentId", nullptr}}}}).dump()))
      .value("id", "");
}

// There is no WHERE clause, so every row is aged, deleted ones included; created_at is left as it
// was. Call it after the rows are in place and right before the step under test.
void age_stamps(db::DbConnection& conn) {
  exec_ok(conn, "UPDATE prompt_templates SET updated_at = '" + kOld + "', local_updated_at = '" + kOld + "'");
}

}  // namespace

TEST(PromptTemplateCommands, CreateStoresCompactJsonAndReadsBack) {
  CommandHarness h;
  auto t = create(
      h, {{"title", "Portrait"},
          {"description", "soft light"},
          {"tags", json::array({{{"text", "a"}},
                                {{"text", "{name}"}, {"category", "subject"}, {"translation", "이름"}}})},
          {"variables", json::array({"x", "x"})}});
  const std::string id = t["id"];
  // A version 4 UUID in text form has 36 characters, and its version digit follows the 8 and 4
  // digit groups and two dashes: 8 + 1 + 4 + 1 = index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(t["title"], "Portrait");
  EXPECT_EQ(t["description"], "soft light");
  // Keys missing from the input come back as explicit nulls. Comparing parsed objects ignores key
  // order, so the order is checked on raw text further down.
  EXPECT_EQ(t["tags"], json::parse(R"([{"text":"a","category":null,"translation":null},
                                        {"text":"{name}","category":"subject","translation":"이름"}])"));
  // The repeated x stays: variables are an ordered list and duplicates are not removed.
  EXPECT_EQ(t["variables"].dump(), R"(["x","x"])");
  EXPECT_TRUE(t["folderId"].is_null());
  EXPECT_TRUE(t["personaId"].is_null());
  EXPECT_EQ(t["isDeleted"], false);
  auto conn = h.conn();
  // Compares the stored text byte for byte, which fixes key order, compact layout and unescaped
  // Korean text. The helper joins the columns with a bar.
  EXPECT_EQ(
      one(conn, "SELECT tags_json, variables_json FROM prompt_templates WHERE id = '" + id + "'"),
      R"([{"text":"a","category":null,"translation":null},{"text":"{name}","category":"subject","translation":"이름"}]|["x","x"])");

  // The answer itself keeps the record's key order.
  auto raw = h.ok("update_prompt_template", json({{"id", id}, {"input", json::object()}}).dump());
  // Searches the unparsed answer because nlohmann::json sorts object keys, so a parsed copy would
  // put category before text and hide the real order.
  EXPECT_NE(raw.find(R"("tags":[{"text":"a","category":null,"translation":null},)"), std::string::npos)
      << raw;

  // Nothing is validated: an empty title and no tags are stored as given.
  auto bare = create(h, {{"title", ""}});
  // The expected text starts with a bar because the empty title comes first; the final 1 says the
  // description is NULL, not an empty string.
  EXPECT_EQ(
      one(conn,
          "SELECT title, tags_json, variables_json, description IS NULL FROM prompt_templates WHERE id = '" +
              bare["id"].get<std::string>() + "'"),
      "|[]|[]|1");
}

TEST(PromptTemplateCommands, CreateChecksFolderButDropsMissingPersona) {
  CommandHarness h;
  auto conn = h.conn();
  auto folder = make_folder(h, "Work");
  exec_ok(conn,
          "INSERT INTO personas (id, name, is_deleted) VALUES ('p-live', 'Live', 0), ('p-dead', 'Dead', 1)");

  // A live folder and a live persona are both kept. The two creates after it show that a deleted
  // persona and an unknown one are treated alike: the link becomes null and the create succeeds.
  auto in_folder = create(h, {{"title", "t"}, {"folderId", folder}, {"personaId", "p-live"}});
  EXPECT_EQ(in_folder["folderId"], folder);
  EXPECT_EQ(in_folder["personaId"], "p-live");
  EXPECT_TRUE(create(h, {{"title", "t"}, {"personaId", "p-dead"}})["personaId"].is_null());
  EXPECT_TRUE(create(h, {{"title", "t"}, {"personaId", "p-never"}})["personaId"].is_null());

  // From here the folder id exists only as a deleted folder, which must be refused with the same
  // message as an id that never existed.
  h.ok("delete_template_folder", json({{"id", folder}}).dump());
  json input = {{"title", "t"},          {"description", nullptr},
                {"tags", json::array()}, {"variables", json::array()},
                {"folderId", folder},    {"personaId", nullptr}};
  EXPECT_EQ(error_text(h, "create_prompt_template", {{"input", input}}),
            "not found: template folder " + folder + " not found");
  input["folderId"] = "never";
  EXPECT_EQ(error_text(h, "create_prompt_template", {{"input", input}}),
            "not found: template folder never not found");
  // Three creates succeeded above, so a count of 3 shows that the two refused ones left no row
  // behind.
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM prompt_templates"), "3");
}

TEST(PromptTemplateCommands, UpdateMergesFieldByField) {
  CommandHarness h;
  auto conn = h.conn();
  auto t = create(h, {{"title", "T"},
                      {"description", "D"},
                      {"tags", json::array({{{"text", "{a}"}}})},
                      {"variables", json::array({"a"})}});
  const std::string id = t["id"];
  // Without this the stored stamps would already differ from kOld, and the checks below would pass
  // even if the update moved nothing.
  age_stamps(conn);

  // An empty update keeps everything and still moves both stamps.
  auto same =
      json::parse(h.ok("update_prompt_template", json({{"id", id}, {"input", json::object()}}).dump()));
  EXPECT_EQ(same["title"], "T");
  EXPECT_EQ(same["description"], "D");
  EXPECT_EQ(same["tags"], t["tags"]);
  EXPECT_EQ(same["variables"], t["variables"]);
  EXPECT_NE(same["updatedAt"], kOld);
  EXPECT_NE(same["localUpdatedAt"], kOld);
  EXPECT_EQ(same["createdAt"], t["createdAt"]);

  // A null description keeps the stored one; new tags leave the variables.
  auto changed = json::parse(
      h.ok("update_prompt_template",
           json({{"id", id}, {"input", {{"description", nullptr}, {"tags", json::array({{{"text", "b"}}})}}}})
               .dump()));
  EXPECT_EQ(changed["description"], "D");
  // Tags are replaced as a whole list, not merged, so {a} is gone. The variable a stays although
  // no remaining tag mentions it.
  EXPECT_EQ(changed["tags"], json::parse(R"([{"text":"b","category":null,"translation":null}])"));
  EXPECT_EQ(changed["variables"].dump(), R"(["a"])");

  // An empty text replaces the description with an empty text.
  auto emptied =
      json::parse(h.ok("update_prompt_template",
                       json({{"id", id}, {"input", {{"description", ""}, {"title", "New"}}}}).dump()));
  EXPECT_EQ(emptied["description"], "");
  EXPECT_EQ(emptied["title"], "New");

  // Kept tags in another layout come back compact.
  exec_ok(conn, "UPDATE prompt_templates SET tags_json = '[ {\"text\": \"c\", \"extra\": 1} ]' WHERE id = '" +
                    id + "'");
  // Even an empty update reads the tags into records and writes them back. That drops the unknown
  // key extra and adds category and translation as nulls.
  h.ok("update_prompt_template", json({{"id", id}, {"input", json::object()}}).dump());
  EXPECT_EQ(one(conn, "SELECT tags_json FROM prompt_templates WHERE id = '" + id + "'"),
            R"([{"text":"c","category":null,"translation":null}])");

  EXPECT_EQ(error_text(h, "update_prompt_template", {{"id", "nope"}, {"input", json::object()}}),
            "not found: prompt template nope not found");
  // After deletion the row can no longer be updated and answers just like an unknown id.
  h.ok("delete_prompt_template", json({{"id", id}}).dump());
  EXPECT_EQ(error_text(h, "update_prompt_template", {{"id", id}, {"input", json::object()}}),
            "not found: prompt template " + id + " not found");
}

TEST(PromptTemplateCommands, PersonaLinkAndUnlink) {
  CommandHarness h;
  auto conn = h.conn();
  exec_ok(conn, "INSERT INTO personas (id, name, is_deleted) VALUES ('p1', 'One', 0), ('p2', 'Two', 1)");
  const std::string id = create(h, {{"title", "t"}})["id"];
  age_stamps(conn);

  auto linked =
      json::parse(h.ok("set_prompt_template_persona", json({{"id", id}, {"personaId", "p1"}}).dump()));
  EXPECT_EQ(linked["personaId"], "p1");
  EXPECT_NE(linked["updatedAt"], kOld);
  // A deleted persona unlinks without an error.
  auto unlinked =
      json::parse(h.ok("set_prompt_template_persona", json({{"id", id}, {"personaId", "p2"}}).dump()));
  EXPECT_TRUE(unlinked["personaId"].is_null());
  // Links again so that the null below has a link to remove, then ages the stamps so that the
  // unlink has to move them itself.
  h.ok("set_prompt_template_persona", json({{"id", id}, {"personaId", "p1"}}).dump());
  age_stamps(conn);
  auto none =
      json::parse(h.ok("set_prompt_template_persona", json({{"id", id}, {"personaId", nullptr}}).dump()));
  EXPECT_TRUE(none["personaId"].is_null());
  EXPECT_NE(none["updatedAt"], kOld);
  EXPECT_EQ(error_text(h, "set_prompt_template_persona", {{"id", "nope"}, {"personaId", nullptr}}),
            "not found: prompt template nope not found");

  // Detaching a deleted persona touches live templates only.
  exec_ok(conn, "UPDATE prompt_templates SET persona_id = 'p1'");
  // Added after the blanket update above, as a deleted row that still points at p1. The ageing
  // that follows covers it too, so both rows start from the same stamps.
  exec_ok(conn,
          "INSERT INTO prompt_templates (id, title, tags_json, variables_json, persona_id, is_deleted) "
          "VALUES ('dead', 'd', '[]', '[]', 'p1', 1)");
  age_stamps(conn);
  ASSERT_TRUE(PromptTemplateRepository::clear_persona(conn, "p1"));
  // The columns are: is this the deleted row, its persona, updated_at, and whether
  // local_updated_at moved. The live row loses its persona and moves only the local stamp, unlike
  // set_prompt_template_persona, which also moves updated_at. The deleted row is unchanged.
  // Ordering by the comparison puts the live row (0) first.
  EXPECT_EQ(rows(conn, "SELECT id = 'dead', persona_id, updated_at, local_updated_at <> '" + kOld +
                           "' FROM prompt_templates ORDER BY id = 'dead'"),
            (std::vector<std::string>{"0|NULL|" + kOld + "|1", "1|p1|" + kOld + "|0"}));
}

TEST(PromptTemplateCommands, MoveToFolderIsNotAContentChange) {
  CommandHarness h;
  auto conn = h.conn();
  auto folder = make_folder(h, "Work");
  const std::string id = create(h, {{"title", "t"}})["id"];
  age_stamps(conn);

  auto moved = json::parse(h.ok("move_prompt_template", json({{"id", id}, {"folderId", folder}}).dump()));
  EXPECT_EQ(moved["folderId"], folder);
  // A move leaves updated_at alone but moves local_updated_at, the stamp that list_dirty_since
  // filters on, so the move still reaches sync.
  EXPECT_EQ(moved["updatedAt"], kOld);
  EXPECT_NE(moved["localUpdatedAt"], kOld);
  // A null folderId is a valid target meaning no folder, and is not looked up as a folder id.
  auto root = json::parse(h.ok("move_prompt_template", json({{"id", id}, {"folderId", nullptr}}).dump()));
  EXPECT_TRUE(root["folderId"].is_null());
  EXPECT_EQ(root["updatedAt"], kOld);

  EXPECT_EQ(error_text(h, "move_prompt_template", {{"id", id}, {"folderId", "gone"}}),
            "not found: template folder gone not found");
  EXPECT_EQ(error_text(h, "move_prompt_template", {{"id", "nope"}, {"folderId", nullptr}}),
            "not found: prompt template nope not found");
  // The refused move to the folder gone must leave the template at the root, where the previous
  // move put it.
  EXPECT_EQ(one(conn, "SELECT folder_id IS NULL FROM prompt_templates WHERE id = '" + id + "'"), "1");
}

TEST(PromptTemplateCommands, DeleteAndListOrder) {
  CommandHarness h;
  auto conn = h.conn();
  const std::string a = create(h, {{"title", "a"}})["id"];
  const std::string b = create(h, {{"title", "b"}})["id"];
  const std::string c = create(h, {{"title", "c"}})["id"];
  // Sets distinct creation times, since three quick creates need not get different ones. The
  // resulting order b, a, c matches neither insertion order nor its reverse, so only
  // newest-created-first explains it.
  exec_ok(conn,
          "UPDATE prompt_templates SET created_at = CASE title WHEN 'a' THEN '2024-01-02 00:00:00' "
          "WHEN 'b' THEN '2024-01-03 00:00:00' ELSE '2024-01-01 00:00:00' END");
  auto list = json::parse(h.ok("list_prompt_templates"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[1]["id"], a);
  EXPECT_EQ(list[2]["id"], c);

  // Deleting is repeatable: a live, an already deleted and an unknown id all answer null without
  // an error.
  EXPECT_EQ(h.ok("delete_prompt_template", json({{"id", a}}).dump()), "null");
  EXPECT_EQ(h.ok("delete_prompt_template", json({{"id", a}}).dump()), "null");
  EXPECT_EQ(h.ok("delete_prompt_template", json({{"id", "never"}}).dump()), "null");
  EXPECT_EQ(json::parse(h.ok("list_prompt_templates")).size(), 2u);
  // The row stays with its flag set, which lets a deletion be passed on by sync.
  EXPECT_EQ(one(conn, "SELECT is_deleted FROM prompt_templates WHERE id = '" + a + "'"), "1");
  // The outer result reports success and the inner optional is empty: a deleted template reads as
  // absent, not as a failure.
  EXPECT_FALSE(PromptTemplateRepository::get(conn, a)->has_value());

  // A missing id key is refused, while an unknown id value, as above, is accepted.
  EXPECT_EQ(error_text(h, "delete_prompt_template", json::object()),
            "invalid args `id` for command `delete_prompt_template`: command delete_prompt_template missing "
            "required "
            "key id");
}

// A corrupt stored row is left out of the lists with a log line; the other
// templates stay usable, and the row itself answers the error when opened.
TEST(PromptTemplateCommands, CorruptStoredJsonSkipsTheRow) {
  CommandHarness h;
  auto conn = h.conn();
  create(h, {{"title", "fine"}});
  // The column field names the one column that is broken in that case, which the error text has to
  // name as well.
  struct Case {
    std::string tags_json, variables_json, column;
  };
  // Covers text that is not JSON, an element without its required key, extra content after a
  // complete value, an object in place of an array, a number in place of a string, and empty text.
  const std::vector<Case> cases = {
      {"not json", "[]", "tags_json"}, {"[{\"category\":null}]", "[]", "tags_json"},  // text is required
      {"[] x", "[]", "tags_json"},     {"{}", "[]", "tags_json"},
      {"[]", "[1]", "variables_json"}, {"[]", "", "variables_json"},
  };
  for (const auto& c : cases) {
    // Keeps a single bad row at a time, so each list call logs exactly one line. On the first pass
    // there is nothing to delete.
    exec_ok(conn, "DELETE FROM prompt_templates WHERE id = 'bad'");
    auto st = conn.prepare(
        "INSERT INTO prompt_templates (id, title, tags_json, variables_json) VALUES ('bad', 't', ?1, ?2)");
    ASSERT_TRUE(st);
    st->bind_all(c.tags_json, c.variables_json);
    ASSERT_TRUE(st->run());
    // The expected detail comes from running the same parser on the same text, so the test ties
    // the command's error to the parser's message without fixing its full wording.
    std::string message =
        c.column == "tags_json"
            ? corvana::json::from_stored_text<std::vector<models::PromptTemplateTag>>(c.tags_json).error()
            : corvana::json::from_stored_text<std::vector<std::string>>(c.variables_json).error();
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    const std::string error = "invalid input: corrupt " + c.column + " for prompt template bad: " + message;
    ::testing::internal::CaptureStderr();
    // Both list calls run while stderr is captured, so the log must hold the same line twice, once
    // from the command and once from the sync query.
    auto listed = json::parse(h.ok("list_prompt_templates"));
    auto dirty = PromptTemplateRepository::list_dirty_since(conn, "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "fine");
    ASSERT_TRUE(dirty);
    EXPECT_EQ(dirty->size(), 1u);
    EXPECT_EQ(log, "[prompt_templates] skipped a stored row: " + error + "\n" +
                       "[prompt_templates] skipped a stored row: " + error + "\n");
    // Opening the row for an update gives the same error that the lists only log.
    EXPECT_EQ(error_text(h, "update_prompt_template", {{"id", "bad"}, {"input", {{"title", "x"}}}}), error);
  }
  // The last case's row is still there, and its title shows that the refused update wrote nothing.
  EXPECT_EQ(one(conn, "SELECT title FROM prompt_templates WHERE id = 'bad'"), "t");
  // Trailing white space after the value is accepted.
  exec_ok(conn,
          "UPDATE prompt_templates SET tags_json = '[] \n\t\r', variables_json = '[]' WHERE id = 'bad'");
  // The C++ escapes put a real newline, tab and carriage return after the brackets. Unlike "[] x"
  // above this parses, so the repaired row is listed again beside the good one.
  EXPECT_EQ(json::parse(h.ok("list_prompt_templates")).size(), 2u);
}

TEST(PromptTemplateSync, DirtyRowsAndNewestWins) {
  CommandHarness h;
  auto conn = h.conn();
  exec_ok(
      conn,
      "INSERT INTO prompt_templates (id, title, tags_json, variables_json, created_at, updated_at, "
      "local_updated_at, is_deleted) VALUES "
      "('t1', 'Local', '[]', '[]', '2024-01-01 00:00:00', '2024-01-01 00:00:00', '2024-01-02 00:00:00', 0), "
      "('t2', 'Gone', '[]', '[]', '2024-01-01 00:00:00', '2024-01-01 00:00:00', '2024-01-01 00:00:00', 1)");
  // Any stamp sorts after an empty string, so this asks for everything. Deleted rows are included,
  // and the oldest local stamp comes first: t2 before t1, although t1 was inserted first.
  auto all = PromptTemplateRepository::list_dirty_since(conn, "");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "t2");
  EXPECT_TRUE((*all)[0].is_deleted);
  // The comparison is strict: t2 is stamped exactly at the limit and drops out. t1 passes on its
  // local stamp, as its updated_at equals the limit too.
  EXPECT_EQ(PromptTemplateRepository::list_dirty_since(conn, "2024-01-01 00:00:00")->size(), 1u);

  models::PromptTemplate row;
  row.id = "t1";
  row.title = "Remote";
  row.tags = {{"r", std::nullopt, std::string("tr")}};
  row.variables = {"v"};
  row.folder_id = "unknown-folder";
  row.persona_id = "unknown-persona";
  // Older than the stored creation time, so the cases can show that an existing row keeps its own
  // created_at.
  row.created_at = "1999-01-01 00:00:00";
  // Later than anything stored, yet the first two cases still lose, which shows that
  // local_updated_at decides the winner and updated_at does not.
  row.updated_at = "2024-01-05 00:00:00";
  struct Case {
    std::string stamp;
    bool is_deleted;
    std::string expected;
  };
  // The cases run in order against the same row, so each starts from what the previous one left.
  // An older stamp and an equal one both keep the local row; January 3 beats January 2 and
  // replaces it; January 4 then beats January 3 and brings the deletion.
  const std::vector<Case> cases = {
      {"2024-01-01 00:00:00", false, "Local|0|2024-01-02 00:00:00|2024-01-01 00:00:00|[]"},
      {"2024-01-02 00:00:00", false, "Local|0|2024-01-02 00:00:00|2024-01-01 00:00:00|[]"},
      {"2024-01-03 00:00:00", false,
       R"(Remote|0|2024-01-03 00:00:00|2024-01-01 00:00:00|[{"text":"r","category":null,"translation":"tr"}])"},
      {"2024-01-04 00:00:00", true,
       R"(Remote|1|2024-01-04 00:00:00|2024-01-01 00:00:00|[{"text":"r","category":null,"translation":"tr"}])"},
  };
  for (const auto& c : cases) {
    row.local_updated_at = c.stamp;
    row.is_deleted = c.is_deleted;
    // An incoming row that loses is still a success; only the stored values tell whether it was
    // applied.
    ASSERT_TRUE(PromptTemplateRepository::upsert_from_sync(conn, row));
    EXPECT_EQ(one(conn,
                  "SELECT title, is_deleted, local_updated_at, created_at, tags_json FROM prompt_templates "
                  "WHERE id = 't1'"),
              c.expected);
  }
  // With no stored t9 the row is inserted with its own created_at. Unknown folder and persona ids
  // are kept as sent, whereas the create command refuses the one and nulls the other.
  row.id = "t9";
  ASSERT_TRUE(PromptTemplateRepository::upsert_from_sync(conn, row));
  EXPECT_EQ(one(conn, "SELECT created_at, folder_id, persona_id FROM prompt_templates WHERE id = 't9'"),
            "1999-01-01 00:00:00|unknown-folder|unknown-persona");
}
