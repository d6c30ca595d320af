/*
 * Exercises prompt chunk and tag embedding storage on two levels: commands are run by name with
 * JSON text through a harness, and repository functions are called directly on a connection. After
 * a write, the tests mostly read the tables back with SQL, so an answer and the stored rows are
 * checked separately. Deleting a chunk keeps its row as a tombstone but removes its rows in
 * chunk_tags, and the last test checks over random writes that this index equals what extract_tags
 * finds in the live chunks. Images have to be inserted before chunks that refer to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "command_test_support.hpp"
#include "db/transaction.hpp"
#include "repositories/prompt_chunk_repository.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

// Chunks refer to an image row, so tests call this first. The ASSERT leaves only this helper, not
// the calling test, and it needs the void return type.
void add_image(db::DbConnection& c, const std::string& id, bool deleted = false, bool demo = false) {
  auto r = c.execute(
      "INSERT INTO source_images (id, image_local_path, is_deleted, is_demo) VALUES (?1, ?2, ?3, ?4)", id,
      "images/" + id + "/" + id + ".png", deleted ? 1 : 0, demo ? 1 : 0);
  ASSERT_TRUE(r) << r.error().display();
}

// dump() adds the quotes and escapes, so the result can be pasted as a bare object into the raw
// JSON strings the tests build.
std::string chunk_json(const std::string& category, const std::string& text, double confidence = 0.9) {
  return Json{{"category", category}, {"textEn", text}, {"confidence", confidence}}.dump();
}

// The tag rows of a chunk as "key|text", in key order.
Lines tags_of(db::DbConnection& c, const std::string& chunk_id) {
  // The id is pasted into the SQL text, so it must contain no single quote. The ORDER BY lets
  // callers compare the result with a fixed list.
  return rows(c,
              "SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = '" + chunk_id + "' ORDER BY tag_key");
}

// Keeps the order of the answer. Each element must already hold a string id, because
// get<std::string>() throws on another type.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c["id"].get<std::string>());
  return out;
}

}  // namespace

// ------------------------------------------------------------- extract_tags

TEST(ExtractTags, FollowsTheOneTagRule) {
  // Tags are expected in order of first appearance, each as its lower-case key followed by the
  // text as written.
  struct Case {
    std::string text;
    std::vector<ExtractedTag> tags;
  };
  // The cases fix the order of steps: split at commas, trim white space, strip punctuation from
  // both ends, then lower-case to get the key. An empty piece is dropped, and a repeated key keeps
  // its first text. So "a, A, a." gives three pieces that all reach the key "a" and leave one tag,
  // while "hair, hair ." gives two, since the second key keeps its trailing space.
  const std::vector<Case> cases = {
      {"long black hair, side part, wet look",
       {{"long black hair", "long black hair"}, {"side part", "side part"}, {"wet look", "wet look"}}},
      {"a, A, a.", {{"a", "a"}}},
      {",, ,;", {}},
      {"", {}},
      {"hair .", {{"hair ", "hair "}}},  // white space is not trimmed again after the punctuation
      {". hair", {{" hair", " hair"}}},
      {"hair, hair .", {{"hair", "hair"}, {"hair ", "hair "}}},
      {"ÜNÏCODE TAG, ünïcode tag", {{"ünïcode tag", "ÜNÏCODE TAG"}}},
      {"red; blue", {{"red; blue", "red; blue"}}},  // only commas separate tags
      {"line\nbreak", {{"line\nbreak", "line\nbreak"}}},
      {"Red Hair, red hair", {{"red hair", "Red Hair"}}},
      {"?!wow!?, ...", {{"wow", "wow"}}},
      {"\u00a0\u3000Tag\u2003, x", {{"tag", "Tag"}, {"x", "x"}}},  // Unicode white space
      {"ΟΔΟΣ", {{"οδος", "ΟΔΟΣ"}}},                                // final sigma, as toLowerCase
      {"İstanbul", {{"i\u0307stanbul", "İstanbul"}}},              // root locale, not Turkish
      {"ẞ, ß", {{"ß", "ẞ"}}},
      {"tail,", {{"tail", "tail"}}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed text
  // tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(extract_tags(c.text), c.tags) << c.text;
}

// ------------------------------------------------------------- commands

TEST(PromptChunkCommands, SaveReplacesTheSetAndKeepsTombstones) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  // The first chunk has three pieces but two distinct keys, and the second has only separators and
  // punctuation, so this set yields two tag rows in total.
  const std::string args = R"({"sourceImageId":"img","chunks":[)" +
                           chunk_json("SUBJECT", "Red Hair, red hair, smile") + "," +
                           chunk_json("CUSTOM", ",, ,;", 1) + "]}";
  auto first = Json::parse(h.ok("save_prompt_chunks", args));
  // ASSERT stops the test here on a wrong size, before the elements are indexed below.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["sourceImageId"], "img");
  EXPECT_EQ(first[0]["isDeleted"], false);
  EXPECT_EQ(tags_of(c, first[0]["id"]), (Lines{"red hair|Red Hair", "smile|smile"}));
  EXPECT_EQ(tags_of(c, first[1]["id"]), Lines{});  // a chunk without tags still exists
  EXPECT_EQ(first[0]["id"].get<std::string>().size(), 36u);

  // Saving identical arguments still replaces the set: both old chunks become tombstones and two
  // new rows are inserted, even though no text changed.
  auto second = Json::parse(h.ok("save_prompt_chunks", args));
  ASSERT_EQ(second.size(), 2u);
  const auto first_ids = ids(first);
  for (const auto& id : ids(second)) {
    EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), id), 0) << "ids are never reused";
  }
  // The two tombstones are the first set. The tag count stays at 2 because the old tags went with
  // their chunks and the new set brought the same two.
  EXPECT_EQ(one(c, "SELECT count(*) FROM prompt_chunks WHERE is_deleted = 1"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), "2");

  // An empty list is a valid set, and saving it clears the image of live chunks and tags.
  EXPECT_EQ(h.ok("save_prompt_chunks", R"({"sourceImageId":"img","chunks":[]})"), "[]");
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), "0");
  EXPECT_EQ(h.ok("list_prompt_chunks", R"({"sourceImageId":"img"})"), "[]");
}

// Chunks on a deleted or unknown image would count in the tag statistics and
// be sent for translation: every way of creating one refuses, writing nothing.
TEST(PromptChunkCommands, RefuseChunksForAMissingOrDeletedImage) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "live");
  add_image(c, "gone", /*deleted=*/true);
  // This chunk on the live image is the baseline: the refused calls below must leave it as the
  // sole row.
  auto kept = Json::parse(h.ok("create_prompt_chunk",
                               R"({"sourceImageId":"live","input":)" + chunk_json("SUBJECT", "kept") + "}"));
  // A deleted image and an unknown id must give the same answer, so a caller cannot tell them
  // apart by the message.
  for (const std::string image : {"gone", "nope"}) {
    // The escaped quotes belong to the expected value, because the harness returns the error as a
    // JSON string.
    const std::string expected = "\"not found: source_image " + image + " not found\"";
    EXPECT_EQ(h.err("create_prompt_chunk",
                    R"({"sourceImageId":")" + image + R"(","input":)" + chunk_json("SUBJECT", "x") + "}"),
              expected);
    EXPECT_EQ(h.err("save_prompt_chunks",
                    R"({"sourceImageId":")" + image + R"(","chunks":[)" + chunk_json("SUBJECT", "x") + "]}"),
              expected);
    EXPECT_EQ(
        h.err("append_prompt_chunks", R"({"sourceImageId":")" + image + R"(","updates":[],"creates":[)" +
                                          chunk_json("SUBJECT", "x") + "]}"),
        expected);
  }
  // Six calls were refused, three commands for each of two images. One leftover row from them
  // would show up here, in the chunks or in the tags.
  EXPECT_EQ(rows(c, "SELECT id FROM prompt_chunks"), Lines{kept["id"].get<std::string>()});
  EXPECT_EQ(rows(c, "SELECT tag_key FROM chunk_tags"), Lines{"kept"});
}

// Covers append, which updates texts by id and creates new chunks in one step. An update is
// accepted only for a live chunk of the named image.
TEST(PromptChunkCommands, AppendIsAllOrNothing) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  add_image(c, "other");
  auto mine = Json::parse(h.ok("save_prompt_chunks", R"({"sourceImageId":"img","chunks":[)" +
                                                         chunk_json("SUBJECT", "a, b") + "," +
                                                         chunk_json("STYLE", "s") + "]}"));
  auto theirs = Json::parse(h.ok(
      "save_prompt_chunks", R"({"sourceImageId":"other","chunks":[)" + chunk_json("SUBJECT", "o") + "]}"));
  // Relies on the answer listing chunks in the order they were sent: a is the "a, b" chunk and s
  // is the STYLE one.
  const std::string a = mine[0]["id"], s = mine[1]["id"], o = theirs[0]["id"];

  // Both lists empty: the current chunks, unchanged.
  EXPECT_EQ(Json::parse(h.ok("append_prompt_chunks", R"({"sourceImageId":"img","updates":[],"creates":[]})")),
            mine);

  // The second update names another image's chunk: the first update is undone
  // and nothing is created.
  const std::string bad = R"({"sourceImageId":"img","updates":[{"id":")" + a +
                          R"(","textEn":"a, b, c"},{"id":")" + o + R"(","textEn":"x"}],"creates":[)" +
                          chunk_json("LIGHT", "new") + "]}";
  // The valid update of a comes first on purpose, so there is already a change to undo when the id
  // o is refused.
  EXPECT_EQ(h.err("append_prompt_chunks", bad),
            "\"not found: prompt_chunk " + o + " not found on source image img\"");
  EXPECT_EQ(one(c, "SELECT text_en FROM prompt_chunks WHERE id = '" + a + "'"), "a, b");
  EXPECT_EQ(tags_of(c, a), (Lines{"a|a", "b|b"}));
  // Two chunks on img and one on other. A fourth would mean the LIGHT chunk had been created
  // despite the error.
  EXPECT_EQ(one(c, "SELECT count(*) FROM prompt_chunks"), "3");

  // A tombstoned chunk of the image is no target either.
  h.ok("delete_prompt_chunk", R"({"id":")" + s + R"("})");
  EXPECT_EQ(h.err("append_prompt_chunks",
                  R"({"sourceImageId":"img","updates":[{"id":")" + s + R"(","textEn":"s2"}],"creates":[]})"),
            "\"not found: prompt_chunk " + s + " not found on source image img\"");

  // s is a tombstone by now, so the answer holds two chunks: a with its new text, then the created
  // one.
  auto merged = Json::parse(h.ok("append_prompt_chunks", R"({"sourceImageId":"img","updates":[{"id":")" + a +
                                                             R"(","textEn":"b, c"}],"creates":[)" +
                                                             chunk_json("LIGHT", "soft light") + "]}"));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0]["id"], a);
  EXPECT_EQ(merged[0]["textEn"], "b, c");
  EXPECT_EQ(merged[0]["category"], "SUBJECT");  // category and confidence never change
  // The index follows the new text: the row for a is gone, b remains and c is added.
  EXPECT_EQ(tags_of(c, a), (Lines{"b|b", "c|c"}));
  EXPECT_EQ(merged[1]["category"], "LIGHT");
  EXPECT_EQ(tags_of(c, merged[1]["id"]), Lines{"soft light|soft light"});
}

// Follows one chunk through its whole life, then checks what the commands answer once it is a
// tombstone.
TEST(PromptChunkCommands, CreateUpdateDelete) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  auto chunk = Json::parse(h.ok(
      "create_prompt_chunk", R"({"sourceImageId":"img","input":)" + chunk_json("CUSTOM", "a, b", 0.5) + "}"));
  const std::string id = chunk["id"];
  // 0.5 has an exact binary form, so comparing with == does not depend on rounding on the way
  // through JSON and the database.
  EXPECT_EQ(chunk["confidence"], 0.5);
  // 19 is the length of a stamp such as "2000-01-01 00:00:00", without fractions or a zone suffix.
  EXPECT_EQ(chunk["createdAt"].get<std::string>().size(), 19u);

  auto updated = Json::parse(h.ok("update_prompt_chunk", R"({"id":")" + id + R"(","textEn":"b, c"})"));
  EXPECT_EQ(updated["textEn"], "b, c");
  EXPECT_EQ(updated["confidence"], 0.5);
  EXPECT_EQ(tags_of(c, id), (Lines{"b|b", "c|c"}));

  // Deleting removes the tags; deleting again stamps the tombstone again.
  EXPECT_EQ(h.ok("delete_prompt_chunk", R"({"id":")" + id + R"("})"), "null");
  EXPECT_EQ(tags_of(c, id), Lines{});
  // Sets the stamp far back so that the next delete visibly changes it. Without this, two deletes
  // within the same second could leave equal stamps.
  exec_ok(c, "UPDATE prompt_chunks SET local_updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(h.ok("delete_prompt_chunk", R"({"id":")" + id + R"("})"), "null");
  EXPECT_NE(one(c, "SELECT local_updated_at FROM prompt_chunks"), "2000-01-01 00:00:00");
  // Deleting an id that does not exist succeeds as well, unlike updating one.
  EXPECT_EQ(h.ok("delete_prompt_chunk", R"({"id":"no-such-chunk"})"), "null");
  EXPECT_EQ(h.ok("list_prompt_chunks", R"({"sourceImageId":"img"})"), "[]");

  // Updating a tombstone or an unknown id answers NotFound and changes nothing:
  // neither the text nor the stamp (so nothing syncs), nor the tags.
  const std::string row = "SELECT text_en || '|' || local_updated_at || '|' || is_deleted FROM prompt_chunks";
  // The table holds a single row, so no WHERE is needed. The joined string catches a change in
  // text, stamp or deleted flag with one comparison.
  const std::string before = one(c, row);
  for (const std::string& target : {id, std::string("nope")}) {
    // "z" would produce a tag and ",," would not, so the refusal is checked for both kinds of
    // text.
    for (const char* text : {"z", ",,"}) {
      EXPECT_EQ(h.err("update_prompt_chunk", R"({"id":")" + target + R"(","textEn":")" + text + R"("})"),
                "\"not found: prompt_chunk " + target + " not found\"");
    }
  }
  EXPECT_EQ(one(c, row), before);
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), "0");
  // The id is unknown too, yet the answer is about the missing key: arguments are checked before
  // the chunk is looked up.
  EXPECT_EQ(
      h.err("update_prompt_chunk", R"({"id":"nope"})"),
      R"("invalid args `textEn` for command `update_prompt_chunk`: command update_prompt_chunk missing required key textEn")");
}

// Checks the order of the three list commands, and that the persona list leaves out deleted
// mappings and deleted images.
TEST(PromptChunkCommands, ListOrders) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "old");
  add_image(c, "new");
  add_image(c, "unmapped");
  // Fixed dates put image old before image new. The image unmapped gets no mapping, so its chunk
  // must be absent from the persona list.
  exec_ok(c, R"(
    UPDATE source_images SET created_at = '2024-01-01 00:00:00' WHERE id = 'old';
    UPDATE source_images SET created_at = '2024-02-01 00:00:00' WHERE id = 'new';
    INSERT INTO personas (id, name) VALUES ('p', 'P');
    INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id) VALUES
      ('m1', 'p', 'old'), ('m2', 'p', 'new');
  )");
  // The chunks of old are created as o2, then o1, so a list in insertion order would fail below.
  const std::vector<std::pair<std::string, std::string>> made = {
      {"new", "n1"}, {"old", "o2"}, {"old", "o1"}, {"unmapped", "u"}};
  for (const auto& [img, text] : made) {
    h.ok("create_prompt_chunk",
         R"({"sourceImageId":")" + img + R"(","input":)" + chunk_json("SUBJECT", text) + "}");
  }
  // Chunks made in quick succession can share a second, which would leave their order open. This
  // spreads them over days: o1 on 2024-03-01, o2 on the 2nd, n1 on the 3rd and u on the 4th.
  exec_ok(c, R"(
    UPDATE prompt_chunks SET created_at = '2024-03-0' || CASE text_en WHEN 'o1' THEN 1 WHEN 'o2' THEN 2
      WHEN 'n1' THEN 3 ELSE 4 END || ' 00:00:00';
  )");
  auto texts = [&](const std::string& cmd, const std::string& args) {
    Lines out;
    for (const auto& ch : Json::parse(h.ok(cmd, args))) out.push_back(ch["textEn"]);
    return out;
  };
  // One image lists its oldest chunk first, while the list of all chunks starts with the newest.
  EXPECT_EQ(texts("list_prompt_chunks", R"({"sourceImageId":"old"})"), (Lines{"o1", "o2"}));
  EXPECT_EQ(texts("list_all_prompt_chunks", "{}"), (Lines{"u", "n1", "o2", "o1"}));
  // Image dates and chunk dates lead to the same order here, so this line does not show which of
  // them sorts first.
  EXPECT_EQ(texts("list_prompt_chunks_by_persona", R"({"personaId":"p"})"), (Lines{"o1", "o2", "n1"}));
  // Each image is cut off in a different way: old through its mapping, new through its own flag.
  // The chunks themselves stay live, so the empty list comes from the persona query checking both
  // flags.
  exec_ok(c, "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE id = 'm1'");
  exec_ok(c, "UPDATE source_images SET is_deleted = 1 WHERE id = 'new'");
  EXPECT_EQ(texts("list_prompt_chunks_by_persona", R"({"personaId":"p"})"), Lines{});
}

// Embeddings are stored by tagKey alone: saving a key again overwrites its row, even under another
// modelId.
TEST(TagEmbeddingCommands, SaveAndList) {
  CommandHarness h;
  auto c = h.conn();
  EXPECT_EQ(h.ok("list_all_tag_embeddings"), "[]");
  EXPECT_EQ(h.ok("save_tag_embeddings", R"({"entries":[]})"), "[]");
  // Four entries share three keys, since red comes twice. Zed declares dim 4 with only two bytes,
  // which shows that dim is not checked against the length of the embedding.
  auto saved = Json::parse(h.ok("save_tag_embeddings", R"({"entries":[
      {"tagKey":"red","tagText":"Red","modelId":"m1","dim":1,"embedding":[0,0,128,63]},
      {"tagKey":"empty","tagText":"","modelId":"m1","dim":0,"embedding":[]},
      {"tagKey":"Zed","tagText":"Zed","modelId":"m1","dim":4,"embedding":[1,2]},
      {"tagKey":"red","tagText":"RED","modelId":"m2","dim":2,"embedding":[255,0,0,0,1,2,3,4]}]})"));
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0]["tagText"], "Red");  // each answer row is the row as saved then
  EXPECT_EQ(saved[0]["embedding"], Json::parse("[0,0,128,63]"));
  EXPECT_EQ(saved[3]["tagText"], "RED");
  EXPECT_EQ(saved[1]["embedding"], Json::array());

  // Moves the creation time back so that the comparison below can tell a kept createdAt from a
  // fresh one.
  exec_ok(c, "UPDATE tag_embeddings SET created_at = '2020-01-01 00:00:00'");
  h.ok("save_tag_embeddings",
       R"({"entries":[{"tagKey":"red","tagText":"red!","modelId":"m3","dim":1,"embedding":[9,9,9,9]}]})");
  auto all = Json::parse(h.ok("list_all_tag_embeddings"));
  // Three rows for three keys: the later saves of red added none.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["tagKey"], "Zed");                    // byte order: upper case first
  EXPECT_EQ(all[0]["embedding"], Json::parse("[1,2]"));  // short blob kept as given
  EXPECT_EQ(all[1]["tagKey"], "empty");
  EXPECT_EQ(all[1]["dim"], 0);
  // The overwrite replaced text, model, dim and bytes but left createdAt at the date set above.
  EXPECT_EQ(all[2], Json::parse(R"({"tagKey":"red","tagText":"red!","modelId":"m3","dim":1,
                                    "embedding":[9,9,9,9],"createdAt":"2020-01-01 00:00:00"})"));

  // A failing entry rolls the whole batch back.
  exec_ok(c,
          "CREATE TRIGGER no_bad BEFORE INSERT ON tag_embeddings WHEN NEW.tag_key = 'bad' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The entry fresh is inserted before bad hits the trigger. ABORT undoes only the failing
  // statement, so fresh disappears only if the whole batch runs in one transaction.
  EXPECT_EQ(h.err("save_tag_embeddings", R"({"entries":[
      {"tagKey":"fresh","tagText":"f","modelId":"m","dim":0,"embedding":[]},
      {"tagKey":"bad","tagText":"b","modelId":"m","dim":0,"embedding":[]}]})"),
            "\"database error: refused\"");
  EXPECT_EQ(one(c, "SELECT count(*) FROM tag_embeddings"), "3");
}

// ------------------------------------------------------------- repository

TEST(PromptChunkRepository, UpsertFromSyncIsNewestWins) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  // The third value from the end is created_at, and the one after it is local_updated_at, the
  // stamp that decides which version wins.
  models::PromptChunk row{"c1", "img", "SUBJECT", "a, b", 0.7, "2024-01-01 00:00:00", "2024-05-01 00:00:00",
                          false};
  auto inserted = PromptChunkRepository::upsert_from_sync(c, row);
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(*inserted, row);  // the incoming stamp is stored as it comes
  EXPECT_EQ(tags_of(c, "c1"), (Lines{"a|a", "b|b"}));

  for (const char* stamp : {"2024-04-01 00:00:00", "2024-05-01 00:00:00"}) {  // older, equal: local kept
    auto incoming = row;
    incoming.text_en = "x";
    incoming.local_updated_at = stamp;
    // A losing row is not an error: the call succeeds and returns the stored row, so the caller
    // sees what was kept.
    auto kept = PromptChunkRepository::upsert_from_sync(c, incoming);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, row);
    EXPECT_EQ(tags_of(c, "c1"), (Lines{"a|a", "b|b"}));
  }

  // The newer stamp lets this version win. The altered created_at goes along to show that an
  // update ignores it.
  auto tomb = row;
  tomb.local_updated_at = "2024-06-01 00:00:00";
  tomb.is_deleted = true;
  tomb.created_at = "1999-01-01 00:00:00";
  auto deleted = PromptChunkRepository::upsert_from_sync(c, tomb);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->is_deleted);
  EXPECT_EQ(deleted->created_at, "2024-01-01 00:00:00");  // written only by the insert
  EXPECT_EQ(tags_of(c, "c1"), Lines{});
  // The star opens the result, and EXPECT_FALSE then tests the value inside: get treats a
  // tombstone as absent.
  EXPECT_FALSE(*PromptChunkRepository::get(c, "c1"));

  // A deletion is not final: a live row with a newer stamp brings the chunk back and rebuilds its
  // tags. "C, c" has one key, so a single row with the first spelling is stored.
  auto revived = row;
  revived.text_en = "C, c";
  revived.local_updated_at = "2024-07-01 00:00:00";
  auto back = PromptChunkRepository::upsert_from_sync(c, revived);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->is_deleted);
  EXPECT_EQ(tags_of(c, "c1"), Lines{"c|C"});

  // Here the database's own foreign key check answers, not the "not found" message that the create
  // commands give.
  auto orphan = row;
  orphan.id = "c2";
  orphan.source_image_id = "missing";
  auto failed = PromptChunkRepository::upsert_from_sync(c, orphan);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "database error: FOREIGN KEY constraint failed");
}

// Lists rows changed since a stamp, in stamp order, leaving out chunks that belong to a demo
// image.
TEST(PromptChunkRepository, DirtyRowsSkipTheDemoImage) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  add_image(c, "demo", false, /*demo=*/true);
  // c1 is inserted before c2 but carries the later stamp, so insertion order cannot pass for stamp
  // order.
  const std::vector<models::PromptChunk> incoming = {
      {"c1", "img", "S", "a", 1, "2024-01-01 00:00:00", "2024-03-01 00:00:00", false},
      {"c2", "img", "S", "b", 1, "2024-01-01 00:00:00", "2024-02-01 00:00:00", true},
      {"c3", "demo", "S", "c", 1, "2024-01-01 00:00:00", "2024-01-01 00:00:00", false},
  };
  for (const auto& r : incoming) ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(c, r));
  auto all = PromptChunkRepository::list_dirty_since(c, "");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "c2");  // oldest stamp first, tombstones included
  EXPECT_EQ((*all)[1].id, "c1");
  // The limit is exclusive: c2 is stamped exactly 2024-02-01 00:00:00 and drops out, leaving c1.
  auto later = PromptChunkRepository::list_dirty_since(c, "2024-02-01 00:00:00");
  ASSERT_TRUE(later);
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].id, "c1");
}

TEST(PromptChunkRepository, SoftDeleteByImageTouchesOnlyLiveChunks) {
  CommandHarness h;
  auto c = h.conn();
  add_image(c, "img");
  ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(
      c, {"t", "img", "S", "a", 1, "2024-01-01 00:00:00", "2024-01-02 00:00:00", true}));
  ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(
      c, {"l", "img", "S", "a, b", 1, "2024-01-01 00:00:00", "2024-01-02 00:00:00", false}));
  ASSERT_TRUE(PromptChunkRepository::soft_delete_by_source_image(c, "img"));
  // The comparison yields 1 where the stamp is unchanged. The live chunk l got a new one (0), and
  // the tombstone t kept its own (1).
  EXPECT_EQ(rows(c, "SELECT id, local_updated_at = '2024-01-02 00:00:00' FROM prompt_chunks ORDER BY id"),
            (Lines{"l|0", "t|1"}));  // the old tombstone keeps its stamp
  EXPECT_EQ(one(c, "SELECT count(*) FROM chunk_tags"), "0");
  // With no live chunks left, or with an unknown image, the call still succeeds.
  ASSERT_TRUE(PromptChunkRepository::soft_delete_by_source_image(c, "img"));
  ASSERT_TRUE(PromptChunkRepository::soft_delete_by_source_image(c, "no-image"));
}

// After any sequence of writes, the tag index is exactly what extract_tags
// finds in the live chunks.
TEST(PromptChunkRepository, TagIndexMatchesLiveChunksAfterRandomWrites) {
  CommandHarness h;
  auto c = h.conn();
  const std::vector<std::string> images = {"i0", "i1", "i2"};
  for (const auto& img : images) add_image(c, img);
  // Several words collide on purpose: "Red", "red", " red " and "red." share the key "red". Others
  // yield no tag, and "hair ." keeps its inner space, so duplicates and empty pieces come up
  // often.
  const std::vector<std::string> words = {"Red",  "red", " red ", "red.", "Blue?", "ÜBER", "über", "",
                                          " ;; ", "a b", "A B",   "ΟΔΟΣ", "x!",    "y",    ":z:",  "hair ."};
  // The fixed seed repeats the same steps on each run. Plain remainders are used in pick because
  // the standard fixes the output of mt19937 but not that of its distributions. n must not be
  // zero.
  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Joins zero to four words with commas. "Red" and "red." give "Red,red.", which must end up as
  // the single tag red with the text Red.
  auto random_text = [&] {
    std::string t;
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + words[pick(words.size())];
    return t;
  };
  auto random_chunk = [&] {
    return models::NewPromptChunk{"C" + std::to_string(pick(3)), random_text(), 1.0};
  };
  auto live_ids = [&](const std::string& img) {
    std::vector<std::string> out;
    auto listed = PromptChunkRepository::list_by_source_image(c, img);
    EXPECT_TRUE(listed);
    for (const auto& ch : *listed) out.push_back(ch.id);
    return out;
  };

  for (int step = 0; step < 300; ++step) {
    const std::size_t at = pick(images.size());
    const std::string& img = images[at];
    // Read before the write, so the cases below choose among ids that are live at this moment.
    const auto live = live_ids(img);
    switch (pick(4)) {
      case 0: {  // save: replace the image's chunk set
        std::vector<models::NewPromptChunk> chunks(pick(4));
        for (auto& ch : chunks) ch = random_chunk();
        ASSERT_TRUE(db::with_transaction(c, [&](db::DbConnection& tx) -> Result<void> {
          // The deletion must come before the inserts, as it takes the live chunks of the image
          // and would turn the new ones into tombstones too.
          CORVANA_TRY_VOID(PromptChunkRepository::soft_delete_by_source_image(tx, img));
          for (const auto& ch : chunks) CORVANA_TRY(PromptChunkRepository::create(tx, img, ch));
          return {};
        }));
        break;
      }
      case 1: {  // append, sometimes with a chunk of another image (rolled back)
        std::vector<models::PromptChunkTextUpdate> updates;
        for (const auto& id : live)
          if (pick(2)) updates.push_back({id, random_text()});
        if (pick(5) == 0) {
          // The offset of 1 or 2 modulo 3 never lands on the same image: for at = 2 it gives 0 or
          // 1.
          const auto other = live_ids(images[(at + 1 + pick(2)) % images.size()]);
          // The unacceptable id goes last, so the updates before it have to be undone. "nope"
          // stands in when the other image has no live chunk.
          updates.push_back({other.empty() ? "nope" : other.front(), random_text()});
        }
        std::vector<models::NewPromptChunk> creates(pick(3));
        for (auto& ch : creates) ch = random_chunk();
        // The caller opens the transaction here, so a failed append is rolled back by
        // with_transaction.
        auto r = db::with_transaction(c, [&](db::DbConnection& tx) {
          return PromptChunkRepository::append(tx, img, updates, creates);
        });
        (void)r;  // a foreign id on this image fails and rolls back; either way the invariant holds
        break;
      }
      case 2:  // update one chunk
        // An empty list must be skipped, since pick(0) would divide by zero.
        if (!live.empty()) {
          ASSERT_TRUE(PromptChunkRepository::update(c, live[pick(live.size())], random_text()));
        }
        break;
      default:  // delete one chunk
        if (!live.empty()) {
          ASSERT_TRUE(PromptChunkRepository::soft_delete(c, live[pick(live.size())]));
        }
        break;
    }
    // A transaction left open would swallow the writes of the following steps, so this is checked
    // after each one.
    ASSERT_FALSE(c.in_transaction());

    // Rebuilds the index from the texts of the live chunks, independently of the rows that the
    // writes maintained.
    std::set<std::string> expected;
    auto all = PromptChunkRepository::list_all(c);
    ASSERT_TRUE(all);
    for (const auto& ch : *all)
      for (const auto& tag : extract_tags(ch.text_en))
        expected.insert(ch.id + "|" + tag.key + "|" + tag.text);
    const auto actual = rows(c, "SELECT chunk_id, tag_key, tag_en FROM chunk_tags");
    ASSERT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected) << "after step " << step;
    // The set comparison hides repeated rows, so the counts are compared as well: a tag stored
    // twice would fail only here.
    ASSERT_EQ(actual.size(), expected.size());
  }
}
