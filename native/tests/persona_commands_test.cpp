/*
 * Drives the persona commands and the commands linking personas to source images against a
 * database, and calls the repositories directly for dirty listings, sync merges and malformed
 * stored values. Database tests build their own harness, often seed rows with plain SQL, run
 * commands with JSON arguments, and compare both the answer and the stored rows. To see whether a
 * call stamped a row, a test first sets the stamp to a date in 2000 and then checks that it
 * changed, so no test depends on the exact time. Deletes are tombstones throughout: the row stays,
 * with is_deleted set.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using Json = nlohmann::json;

namespace {

Json create(CommandHarness& h, const Json& args) { return Json::parse(h.ok("create_persona", args.dump())); }

}  // namespace

TEST(PersonaNormalising, Icons) {
  // An icon is trimmed, lower-cased and then either accepted or replaced by "user"; a bad one is
  // not an error. The length limit sits between two rows: the alphabet row has 26 + 1 + 5 = 32
  // characters and passes, 33 times "a" does not.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "user"},
      {"", "user"},
      {"  Camera\t", "camera"},
      {"\u00a0mountain\u2003", "mountain"},  // Unicode white space
      {"my icon", "user"},
      {"star!", "user"},
      {std::string(33, 'a'), "user"},
      {"abcdefghijklmnopqrstuvwxyz-01234", "abcdefghijklmnopqrstuvwxyz-01234"},
      {"caf\u00e9", "user"},
      {"\u0130con", "user"},  // lower-cases to "i̇con", not ASCII
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_persona_icon(in), out) << in.value_or("<none>");
}

TEST(PersonaNormalising, TargetCategories) {
  using L = std::vector<std::string>;
  // Entries are trimmed and upper-cased before duplicates are dropped, so " subject" and "SUBJECT"
  // become one. Blank entries vanish and the order of first appearance is kept.
  EXPECT_EQ(normalize_target_categories(L{" subject", "SUBJECT", "", "hair_style"}),
            (L{"SUBJECT", "HAIR_STYLE"}));
  // A list with nothing usable in it becomes nullopt, not an empty list, so "no categories" has a
  // single form.
  EXPECT_EQ(normalize_target_categories(L{}), std::nullopt);
  EXPECT_EQ(normalize_target_categories(L{" ", "\t"}), std::nullopt);
  EXPECT_EQ(normalize_target_categories(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_target_categories(L{"stra\u00dfe", "STRASSE"}), (L{"STRASSE"}));  // full upper-casing
  EXPECT_EQ(parse_target_categories(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_target_categories("not json"), std::nullopt);
  EXPECT_EQ(parse_target_categories(R"({"a":1})"), std::nullopt);
  // One element of the wrong type discards the whole list, including the valid "A".
  EXPECT_EQ(parse_target_categories(R"(["A", 2])"), std::nullopt);
  EXPECT_EQ(parse_target_categories("[]"), std::nullopt);
  // Stored text goes through the same normalising as fresh input.
  EXPECT_EQ(parse_target_categories(R"([" style_medium "])"), (L{"STYLE_MEDIUM"}));
}

TEST(PersonaCommands, CreateListUpdate) {
  CommandHarness h;
  auto c = h.conn();
  auto a = create(h, {{"name", "Alice"},
                      {"description", nullptr},
                      {"targetCategories", {"subject", "SUBJECT", "", "hair_style"}},
                      {"icon", " Camera "}});
  EXPECT_EQ(a["name"], "Alice");
  EXPECT_EQ(a["targetCategories"], Json({"SUBJECT", "HAIR_STYLE"}));
  EXPECT_EQ(a["icon"], "camera");
  EXPECT_FALSE(a["isDeleted"]);
  const std::string id = a["id"];
  // A version 4 UUID in text form has 36 characters, and its version digit follows 8 + 1 + 4 + 1 =
  // 14 others, hence index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(one(c, "SELECT target_categories FROM personas"), R"(["SUBJECT","HAIR_STYLE"])");

  auto b = create(h, {{"name", ""}, {"targetCategories", Json::array({" "})}});  // an empty name is accepted
  EXPECT_TRUE(b["targetCategories"].is_null());
  EXPECT_EQ(b["icon"], "user");
  // The list of blanks is stored as SQL NULL, not as the text "[]" or "null".
  EXPECT_EQ(one(c, "SELECT count(*) FROM personas WHERE target_categories IS NULL"), "1");

  // The two personas are created moments apart and could share a creation time; moving the first
  // one back makes the order certain.
  exec_ok(c, "UPDATE personas SET created_at = '2020-01-01 00:00:00' WHERE id = '" + id + "'");
  auto list = Json::parse(h.ok("list_personas"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b["id"]);  // newest first
  EXPECT_EQ(list[1]["id"], id);

  exec_ok(c,
          "UPDATE personas SET updated_at = '2000-01-01 00:00:00', local_updated_at = '2000-01-01 00:00:00'");
  // An update changes only the fields it is given. Categories and icon are absent here and must
  // survive, while both stamps move.
  auto renamed = Json::parse(h.ok("update_persona", Json{{"id", id}, {"name", "Alicia"}}.dump()));
  EXPECT_EQ(renamed["name"], "Alicia");
  EXPECT_EQ(renamed["targetCategories"], Json({"SUBJECT", "HAIR_STYLE"}));
  EXPECT_EQ(renamed["icon"], "camera");
  EXPECT_NE(renamed["updatedAt"], "2000-01-01 00:00:00");
  EXPECT_NE(renamed["localUpdatedAt"], "2000-01-01 00:00:00");

  auto icon = Json::parse(h.ok("update_persona", Json{{"id", id}, {"icon", "Mountain"}}.dump()));
  EXPECT_EQ(icon["icon"], "mountain");
  EXPECT_EQ(icon["name"], "Alicia");
  auto described = Json::parse(h.ok("update_persona", Json{{"id", id}, {"description", "d"}}.dump()));
  EXPECT_EQ(described["description"], "d");
  // An empty list is a given value, unlike a missing field, so it clears the stored categories.
  auto reset =
      Json::parse(h.ok("update_persona", Json{{"id", id}, {"targetCategories", Json::array()}}.dump()));
  EXPECT_TRUE(reset["targetCategories"].is_null());
  // An invalid icon does not fail the update or keep "mountain"; it resets the icon to the
  // default.
  auto bad_icon = Json::parse(h.ok("update_persona", Json{{"id", id}, {"icon", "no way"}}.dump()));
  EXPECT_EQ(bad_icon["icon"], "user");
  EXPECT_EQ(bad_icon["description"], "d");

  // Errors arrive as JSON strings, so the expected text includes the quotes.
  EXPECT_EQ(h.err("update_persona", R"({"id":"missing","name":"x"})"),
            R"("not found: persona missing not found")");
  EXPECT_EQ(h.ok("delete_persona", Json{{"id", id}}.dump()), "null");
  // For an update, a tombstoned persona is the same as one that never existed.
  EXPECT_EQ(h.err("update_persona", Json{{"id", id}, {"name", "x"}}.dump()),
            Json("not found: persona " + id + " not found").dump());
}

TEST(PersonaRepository, MalformedStoredSettingsReadAsDefaults) {
  CommandHarness h;
  auto c = h.conn();
  // Written with SQL because the commands would normalise these values before storing them. Each
  // row has a different defect: text that is not JSON with an invalid icon, an object in place of
  // a list, and a lower-case category.
  exec_ok(
      c,
      "INSERT INTO personas (id, name, target_categories, icon) VALUES"
      " ('a', 'A', 'oops', 'Bad Icon'), ('b', 'B', '{\"x\":1}', 'camera'), ('c', 'C', '[\"subject\"]', 'x')");
  auto all = PersonaRepository::list_all(c);
  ASSERT_TRUE(all) << all.error().display();
  // Bad settings must not make the whole listing fail. Reading repairs each field on its own: "b"
  // loses its categories but keeps "camera", and "c" has its category upper-cased while "x" passes
  // as an icon.
  for (const auto& p : *all) {
    SCOPED_TRACE(p.id);
    if (p.id == "c") {
      EXPECT_EQ(p.target_categories, (std::vector<std::string>{"SUBJECT"}));
    } else {
      EXPECT_EQ(p.target_categories, std::nullopt);
    }
    EXPECT_EQ(p.icon, p.id == "b" ? "camera" : p.id == "c" ? "x" : "user");
  }
}

TEST(PersonaRepository, SoftDeleteAndDirtyListing) {
  CommandHarness h;
  auto c = h.conn();
  auto p = create(h, {{"name", "A"}});
  const std::string id = p["id"];
  // Deleting an unknown id succeeds.
  EXPECT_TRUE(PersonaRepository::soft_delete(c, "not-there"));
  ASSERT_TRUE(PersonaRepository::soft_delete(c, id));
  // A tombstone is read as an empty optional inside a successful result, not as an error.
  EXPECT_EQ(PersonaRepository::get(c, id).value(), std::nullopt);
  EXPECT_EQ(h.ok("list_personas"), "[]");
  // Unlike get and list_personas, the dirty listing returns tombstones, which is how a deletion
  // can reach another device.
  auto dirty = PersonaRepository::list_dirty_since(c, "");
  ASSERT_TRUE(dirty);
  ASSERT_EQ(dirty->size(), 1u);
  EXPECT_TRUE(dirty->front().is_deleted);
  // The bound is exclusive: asking from the row's own stamp no longer returns it.
  EXPECT_EQ(PersonaRepository::list_dirty_since(c, dirty->front().local_updated_at)->size(), 0u);
}

TEST(MappingCommands, AttachDetachAndAttachAgainKeepsTheId) {
  CommandHarness h;
  auto c = h.conn();
  exec_ok(c,
          "INSERT INTO personas (id, name) VALUES ('p1', 'One');"
          "INSERT INTO personas (id, name, is_deleted) VALUES ('dead', 'Dead', 1);"
          "INSERT INTO source_images (id, image_local_path) VALUES ('a', 'images/a/a.png'), ('b', "
          "'images/b/b.png')");
  const std::string pair = R"({"personaId":"p1","sourceImageId":"a"})";
  auto first = Json::parse(h.ok("create_persona_source_image_mapping", pair));
  EXPECT_EQ(first["personaId"], "p1");
  EXPECT_FALSE(first["isDeleted"]);
  exec_ok(c, "UPDATE persona_source_image_mappings SET local_updated_at = '2000-01-01 00:00:00'");
  auto again = Json::parse(h.ok("create_persona_source_image_mapping", pair));
  // Attaching an attached pair again answers the existing row, with only its stamp renewed.
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_NE(again["localUpdatedAt"], "2000-01-01 00:00:00") << "a repeated attach counts as a change";

  EXPECT_EQ(Json::parse(h.ok("list_persona_source_image_mappings_by_image", R"({"sourceImageId":"a"})")),
            Json::array({again}));
  EXPECT_EQ(h.ok("detach_persona_source_image_mapping", pair), "null");
  EXPECT_EQ(h.ok("list_persona_source_image_mappings_by_image", R"({"sourceImageId":"a"})"), "[]");
  EXPECT_EQ(h.ok("list_all_persona_source_image_mappings"), "[]");
  // With its only mapping gone, the image counts as unmapped again.
  EXPECT_NE(h.ok("list_unmapped_source_images").find(R"("id":"a")"), std::string::npos);
  // Unlike deleting a persona, detaching cannot be repeated. A pair detached before and a pair
  // never attached give the same error.
  EXPECT_EQ(h.err("detach_persona_source_image_mapping", pair),
            R"("not found: no active mapping between persona p1 and source_image a")");
  EXPECT_EQ(h.err("detach_persona_source_image_mapping", R"({"personaId":"p1","sourceImageId":"b"})"),
            R"("not found: no active mapping between persona p1 and source_image b")");

  exec_ok(c, "UPDATE persona_source_image_mappings SET local_updated_at = '2000-01-01 00:00:00'");
  auto revived = Json::parse(h.ok("create_persona_source_image_mapping", pair));
  // The tombstoned row is revived instead of a second one being inserted, so the pair keeps one id
  // and, as the count below shows, one row.
  EXPECT_EQ(revived["id"], first["id"]);
  EXPECT_FALSE(revived["isDeleted"]);
  EXPECT_NE(revived["localUpdatedAt"], "2000-01-01 00:00:00");
  EXPECT_EQ(one(c, "SELECT count(*) FROM persona_source_image_mappings"), "1");

  // A tombstoned persona takes no attach: the image would vanish from the inbox.
  EXPECT_EQ(h.err("create_persona_source_image_mapping", R"({"personaId":"dead","sourceImageId":"b"})"),
            R"("not found: persona dead not found")");
  EXPECT_EQ(Json::parse(h.ok("list_all_persona_source_image_mappings")).size(), 1u);
  // An unknown persona is stopped by the foreign key and gives a database error. The tombstoned
  // one above still has its row, which satisfies the key, so it is refused by a separate check
  // with its own message.
  auto fk = h.err("create_persona_source_image_mapping", R"({"personaId":"nobody","sourceImageId":"a"})");
  EXPECT_EQ(fk, R"("database error: FOREIGN KEY constraint failed")");
}

TEST(MappingRepository, DirtyListingSkipsTheDemoImageAndSyncedPairMergesOntoThePair) {
  CommandHarness h;
  auto c = h.conn();
  exec_ok(
      c,
      "INSERT INTO personas (id, name) VALUES ('p1', 'One');"
      "INSERT INTO source_images (id, image_local_path, is_demo) VALUES ('a', 'p', 0), ('demo', 'p', 1);"
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at, "
      "is_deleted)"
      " VALUES ('m1', 'p1', 'a', '2024-01-02 00:00:00', 1), ('m2', 'p1', 'demo', '2024-01-01 00:00:00', 0)");
  // m1 is listed although it is a tombstone; m2 is left out because its image is the demo one,
  // even though the mapping is live.
  auto dirty = PersonaSourceImageMappingRepository::list_dirty_since(c, "");
  ASSERT_TRUE(dirty);
  ASSERT_EQ(dirty->size(), 1u);
  EXPECT_EQ(dirty->front().id, "m1");

  // The same pair attached on another device under its own id: merged onto
  // the local row newest-wins, which keeps its id.
  models::PersonaSourceImageMapping other{"m9", "p1", "a", "2025-01-01 00:00:00", false};
  // The incoming id m9 is unknown here, so the match is made on persona and image. Its 2025 stamp
  // beats the one from January 2024, so m1 takes the stamp and comes back to life.
  auto r = PersonaSourceImageMappingRepository::upsert_from_sync(c, other);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->id, "m1");
  EXPECT_FALSE(r->is_deleted);
  EXPECT_EQ(r->local_updated_at, "2025-01-01 00:00:00");
  // An older one for the pair leaves it alone.
  models::PersonaSourceImageMapping older{"m8", "p1", "a", "2024-06-01 00:00:00", true};
  // June 2024 is newer than m1's original stamp but older than the one just merged, so this delete
  // loses only because the first merge stored its stamp. The result says whether the row was
  // applied.
  auto merged = PersonaSourceImageMappingRepository::merge_from_sync(c, older);
  ASSERT_TRUE(merged);
  EXPECT_FALSE(*merged);
  // Neither m8 nor m9 may appear as a row of its own.
  EXPECT_EQ(rows(c, "SELECT id, is_deleted, local_updated_at FROM persona_source_image_mappings ORDER BY id"),
            (std::vector<std::string>{"m1|0|2025-01-01 00:00:00", "m2|0|2024-01-01 00:00:00"}));
}

TEST(PersonaCommands, DeleteCascadesToMappingsAndTemplatesOnly) {
  CommandHarness h;
  auto c = h.conn();
  // Besides the plain rows of p1, the seed holds ones the delete must leave alone: m4 and t3
  // belong to p2, m5 points to a tombstoned image, and t2 is itself a tombstone.
  exec_ok(
      c,
      "INSERT INTO personas (id, name) VALUES ('p1', 'One'), ('p2', 'Two');"
      "INSERT INTO source_images (id, image_local_path, is_deleted) VALUES ('a', 'p', 0), ('b', 'p', 0),"
      " ('c', 'p', 0), ('gone', 'p', 1);"
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at) VALUES"
      " ('m1', 'p1', 'a', '2000-01-01 00:00:00'), ('m2', 'p1', 'b', '2000-01-01 00:00:00'),"
      " ('m3', 'p1', 'c', '2000-01-01 00:00:00'), ('m4', 'p2', 'c', '2000-01-01 00:00:00'),"
      " ('m5', 'p1', 'gone', '2000-01-01 00:00:00');"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES ('k1', 'a', 'S', 'x');"
      "INSERT INTO prompt_templates (id, title, tags_json, variables_json, persona_id, is_deleted,"
      " local_updated_at) VALUES ('t1', 'T', '[]', '[]', 'p1', 0, '2000-01-01 00:00:00'),"
      " ('t2', 'T', '[]', '[]', 'p1', 1, '2000-01-01 00:00:00'), ('t3', 'T', '[]', '[]', 'p2', 0,"
      " '2000-01-01 00:00:00')");
  EXPECT_EQ(h.ok("delete_persona", R"({"id":"p1"})"), "null");

  // The third column is 1 when the row was stamped again. Changed rows need a new stamp to show up
  // as dirty, and untouched ones must keep theirs.
  EXPECT_EQ(rows(c,
                 "SELECT id, is_deleted, local_updated_at != '2000-01-01 00:00:00'"
                 " FROM persona_source_image_mappings ORDER BY id"),
            (std::vector<std::string>{"m1|1|1", "m2|1|1", "m3|1|1", "m4|0|0", "m5|0|0"}));
  // Templates outlive their persona: t1 only loses the link, while the tombstone t2 keeps it.
  EXPECT_EQ(rows(c,
                 "SELECT id, persona_id, local_updated_at != '2000-01-01 00:00:00' FROM prompt_templates "
                 "ORDER BY id"),
            (std::vector<std::string>{"t1|NULL|1", "t2|p1|0", "t3|p2|0"}));
  EXPECT_EQ(rows(c, "SELECT id, is_deleted FROM personas ORDER BY id"),
            (std::vector<std::string>{"p1|1", "p2|0"}));
  EXPECT_EQ(one(c, "SELECT count(*) FROM source_images WHERE is_deleted = 0"), "3");
  EXPECT_EQ(one(c, "SELECT is_deleted FROM prompt_chunks"), "0");
  // Images a and b lost their only mapping and return to the inbox; c is still mapped to p2, and
  // the tombstoned image is not listed.
  auto inbox = Json::parse(h.ok("list_unmapped_source_images"));
  EXPECT_EQ(inbox.size(), 2u);
  EXPECT_EQ(Json::parse(h.ok("list_source_images", R"({"personaId":"p2"})")).size(), 1u);
  EXPECT_EQ(Json::parse(h.ok("list_personas")).size(), 1u);

  // Unknown and already deleted ids succeed; the tombstone is stamped again.
  EXPECT_EQ(h.ok("delete_persona", R"({"id":"never"})"), "null");
  exec_ok(c, "UPDATE personas SET local_updated_at = '2000-01-01 00:00:00' WHERE id = 'p1'");
  EXPECT_EQ(h.ok("delete_persona", R"({"id":"p1"})"), "null");
  EXPECT_EQ(one(c, "SELECT local_updated_at != '2000-01-01 00:00:00' FROM personas WHERE id = 'p1'"), "1");
}

TEST(PersonaCommands, FailedCascadeChangesNothing) {
  CommandHarness h;
  auto c = h.conn();
  // The trigger refuses only the update of the persona row, while the mapping and template updates
  // remain possible. Any of them done before the refusal has to be rolled back.
  exec_ok(
      c,
      "INSERT INTO personas (id, name) VALUES ('p1', 'One');"
      "INSERT INTO source_images (id, image_local_path) VALUES ('a', 'p');"
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id) VALUES ('m1', 'p1', 'a');"
      "INSERT INTO prompt_templates (id, title, tags_json, variables_json, persona_id) VALUES"
      " ('t1', 'T', '[]', '[]', 'p1');"
      "CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON personas BEGIN SELECT RAISE(ABORT, 'busy'); "
      "END;");
  EXPECT_EQ(h.err("delete_persona", R"({"id":"p1"})"), R"("database error: busy")");
  // All three tables must look as seeded, so the cascade has to run as a single transaction.
  EXPECT_EQ(one(c, "SELECT is_deleted FROM persona_source_image_mappings"), "0");
  EXPECT_EQ(one(c, "SELECT persona_id FROM prompt_templates"), "p1");
  EXPECT_EQ(one(c, "SELECT is_deleted FROM personas"), "0");
}
