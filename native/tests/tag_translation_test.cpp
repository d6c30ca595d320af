/*
 * Checks how translations of tags are saved, reverted, looked up, listed, purged and collected for
 * sync. Most tests send JSON to a command through their own CommandHarness, then read
 * tag_translations with plain SQL through h.conn() to see what was really stored. A row is known
 * by its tag key and language together, and a delete or purge leaves it behind as a tombstone.
 * Fresh writes are stamped with the current time, so tests that depend on age or order first
 * overwrite the stamps with fixed times, and must do so after the saves and before the call under
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_test_support.hpp"
#include "repositories/tag_translation_repository.hpp"

using corvana::is_invalid_translation;
using corvana::TagTranslationRepository;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::one;
using corvana::testing::rows;
using nlohmann::json;
namespace db = corvana::db;

namespace {

// A stamp no fresh write can produce. Once a row is set back to it, a stamp that still equals it
// proves the row was left alone, and one that differs proves it was written.
const std::string kOld = "2000-01-01 00:00:00";

json entry(const std::string& tag, const std::string& text, const std::string& source,
           const std::string& language = "ko") {
  // A brace list whose elements are all pairs starting with a string becomes a JSON object here,
  // not an array of arrays.
  return {{"tagEn", tag}, {"language", language}, {"translatedText", text}, {"source", source}};
}

// Answers one row for each entry, in the order sent. Where the keep rule turned an entry down,
// that row shows the text already stored, not the text sent.
json save(CommandHarness& h, const json& entries) {
  return json::parse(h.ok("save_tag_translations", json({{"translations", entries}}).dump()));
}

json save_one(CommandHarness& h, const std::string& tag, const std::string& text, const std::string& source,
              const std::string& language = "ko") {
  // json::array keeps a list of one entry an array, which is the shape the command expects.
  auto answer = save(h, json::array({entry(tag, text, source, language)}));
  return answer.empty() ? json() : answer[0];
}

// The row as its five columns joined by "|", with an SQL null written as NULL. There is no filter
// on is_deleted, so tombstones show up too, ending in 1. The tag is pasted into the SQL, so it
// must not contain a single quote.
std::string stored(db::DbConnection& conn, const std::string& tag, const std::string& language = "ko") {
  return one(
      conn,
      "SELECT translated_text, source, previous_text, previous_source, is_deleted FROM tag_translations "
      "WHERE tag_en = '" +
          tag + "' AND language = '" + language + "'");
}

// A live chunk (or a deleted one) carrying the given (key, spelling) tags.
void add_chunk(db::DbConnection& conn, const std::string& id, const std::string& created_at,
               const std::vector<std::pair<std::string, std::string>>& tags, bool deleted = false) {
  // Every chunk made here shares the image 'img', so from the second call on it already exists and
  // the insert has to be ignored.
  exec_ok(conn,
          "INSERT OR IGNORE INTO source_images (id, image_local_path) VALUES ('img', 'images/img/img.png')");
  exec_ok(
      conn,
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, created_at, is_deleted) VALUES ('" +
          id + "', 'img', 'style', 'x', '" + created_at + "', " + (deleted ? "1" : "0") + ")");
  // The tags are written straight into chunk_tags instead of being derived from the text, so a
  // test can choose key and spelling independently. ASSERT_TRUE needs a function returning void,
  // and on failure it leaves only this helper, not the calling test.
  for (const auto& [key, en] : tags) {
    auto st = conn.prepare("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    st->bind_all(id, key, en);
    ASSERT_TRUE(st->run());
  }
}

// `processing` lists the tag keys the caller reports as being translated at the moment. The
// default page of 50 is larger than the tag sets used here, so tests that don't page see every
// row.
std::string status_args(const std::string& search, const std::vector<std::string>& processing,
                        uint32_t offset = 0, uint32_t limit = 50, const std::string& language = "ko") {
  return json({{"language", language},
               {"search", search},
               {"processing", processing},
               {"offset", offset},
               {"limit", limit}})
      .dump();
}

// "key:status" of each row of a status page.
std::vector<std::string> statuses(const json& page) {
  // Rows keep the order of the page, so comparing this list checks the sorting as well as the
  // statuses.
  std::vector<std::string> out;
  for (const auto& r : page["rows"])
    out.push_back(r["tagKey"].get<std::string>() + ":" + r["status"].get<std::string>());
  return out;
}

}  // namespace

// Manual outranks cloud, and cloud outranks dictionary and local_llm, which are equals. A save
// replaces a live row of the same or lower rank and leaves a higher one untouched. A manual save
// over a live automatic row keeps the old text as backup. A tombstone has no rank: any source may
// write over it, and the revived row starts without a backup.
TEST(TagTranslationSave, KeepRuleTable) {
  CommandHarness h;
  auto conn = h.conn();
  struct Case {
    std::vector<std::pair<std::string, std::string>> before;  // (source, text) saves, in order
    bool tombstone;
    std::string new_source;
    std::string expected;  // text|source|previous_text|previous_source|is_deleted
    bool kept;             // the stored row, stamps and all, stays as it was
  };
  // The fourth case traced: cloud "C" is saved, then manual "M" replaces it and moves C into the
  // backup. Manual "NEW" then replaces M, but the backup stays C, the last automatic text, which
  // gives "NEW|manual|C|cloud|0".
  const std::vector<Case> cases = {
      {{{"manual", "M"}}, false, "cloud", "M|manual|NULL|NULL|0", true},
      {{{"manual", "M"}}, false, "local_llm", "M|manual|NULL|NULL|0", true},
      {{{"manual", "M"}}, false, "dictionary", "M|manual|NULL|NULL|0", true},
      {{{"cloud", "C"}, {"manual", "M"}}, false, "manual", "NEW|manual|C|cloud|0", false},  // backup kept
      {{{"cloud", "C"}, {"manual", "M"}}, false, "cloud", "M|manual|C|cloud|0", true},
      {{{"cloud", "C"}}, false, "local_llm", "C|cloud|NULL|NULL|0", true},
      {{{"cloud", "C"}}, false, "dictionary", "C|cloud|NULL|NULL|0", true},
      {{{"cloud", "C"}}, false, "cloud", "NEW|cloud|NULL|NULL|0", false},
      {{{"cloud", "C"}}, false, "manual", "NEW|manual|C|cloud|0", false},
      {{{"dictionary", "D"}}, false, "local_llm", "NEW|local_llm|NULL|NULL|0", false},
      {{{"local_llm", "L"}}, false, "dictionary", "NEW|dictionary|NULL|NULL|0", false},
      {{{"local_llm", "L"}}, false, "cloud", "NEW|cloud|NULL|NULL|0", false},
      {{{"dictionary", "D"}}, false, "cloud", "NEW|cloud|NULL|NULL|0", false},
      {{{"dictionary", "D"}}, false, "manual", "NEW|manual|D|dictionary|0", false},
      {{{"cloud", "C"}, {"manual", "M"}},
       true,
       "dictionary",
       "NEW|dictionary|NULL|NULL|0",
       false},  // revived
      {{{"cloud", "C"}}, true, "manual", "NEW|manual|NULL|NULL|0", false},
      {{{"manual", "M"}}, true, "local_llm", "NEW|local_llm|NULL|NULL|0", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A tag of its own for each case lets all of them share one database without meeting each
    // other's rows.
    const std::string tag = "tag" + std::to_string(i);
    // The starting rows are made by the same command, so any backup they hold was put there by the
    // rule under test.
    for (const auto& [source, text] : c.before) save_one(h, tag, text, source);
    if (c.tombstone) h.ok("delete_tag_translation", json({{"tagEn", tag}, {"language", "ko"}}).dump());
    // This has to come after the saves and the delete, which set stamps of their own. created_at
    // gets a different year, so the check on createdAt below also shows that a replaced or revived
    // row keeps its first creation time.
    exec_ok(conn, "UPDATE tag_translations SET local_updated_at = '" + kOld + "', updated_at = '" + kOld +
                      "', created_at = '1999-01-01 00:00:00' WHERE tag_en = '" + tag + "'");

    auto answer = save_one(h, tag, "NEW", c.new_source);
    // The part before the first "|" is the text the row should hold. The answer must match it even
    // when the save was turned down: in the first case "NEW" is sent and "M" comes back.
    auto expected_parts = c.expected.substr(0, c.expected.find('|'));
    EXPECT_EQ(answer["translatedText"], expected_parts) << "case " << i;
    EXPECT_EQ(answer["createdAt"], "1999-01-01 00:00:00") << "case " << i;
    EXPECT_EQ(stored(conn, tag), c.expected) << "case " << i;
    // SQL comparisons yield 1 or 0, so "1|1" means neither stamp moved and "0|0" means both did. A
    // row with only one stamp renewed fails in either kind of case.
    EXPECT_EQ(one(conn, "SELECT local_updated_at = '" + kOld + "', updated_at = '" + kOld +
                            "' FROM tag_translations WHERE tag_en = '" + tag + "'"),
              c.kept ? "1|1" : "0|0")
        << "case " << i;
  }
}

// A revert swaps the manual text with its backup. The row is then an automatic one holding the
// manual text as backup, and a second revert answers false and changes nothing instead of swapping
// them back.
TEST(TagTranslationSave, RevertRestoresOnceAndKeepsTheManualTextAsBackup) {
  CommandHarness h;
  auto conn = h.conn();
  auto revert = [&](const std::string& tag) {
    return h.ok("revert_manual_tag_translation", json({{"tagEn", tag}, {"language", "ko"}}).dump());
  };
  save_one(h, "cat", "고양이", "cloud");
  save_one(h, "cat", "냥이", "manual");
  save_one(h, "cat", "야옹이", "manual");  // a later edit keeps the first backup
  EXPECT_EQ(stored(conn, "cat"), "야옹이|manual|고양이|cloud|0");
  // Set back so that the check after the revert can tell that local_updated_at was renewed.
  // list_dirty_since selects by that stamp, so a revert that left it old would not be reported as
  // a change.
  exec_ok(conn, "UPDATE tag_translations SET local_updated_at = '" + kOld + "'");
  EXPECT_EQ(revert("cat"), "true");
  EXPECT_EQ(stored(conn, "cat"), "고양이|cloud|야옹이|manual|0");
  EXPECT_NE(one(conn, "SELECT local_updated_at FROM tag_translations WHERE tag_en = 'cat'"), kOld);
  EXPECT_EQ(revert("cat"), "false");
  EXPECT_EQ(stored(conn, "cat"), "고양이|cloud|야옹이|manual|0");

  // A manual row without a backup, a missing key, a tombstone: nothing to restore.
  save_one(h, "dog", "개", "manual");
  EXPECT_EQ(revert("dog"), "false");
  EXPECT_EQ(revert("never"), "false");
  save_one(h, "fox", "여우", "cloud");
  save_one(h, "fox", "여우!", "manual");
  // Deleting keeps the text and source on the tombstone but clears the backup, so there is nothing
  // left to revert to.
  EXPECT_EQ(h.ok("delete_tag_translation", json({{"tagEn", "fox"}, {"language", "ko"}}).dump()), "null");
  EXPECT_EQ(stored(conn, "fox"), "여우!|manual|NULL|NULL|1");
  EXPECT_EQ(revert("fox"), "false");
  // Deleting a tag that was never saved gives the same answer as a real delete, and must not
  // create a tombstone for it.
  EXPECT_EQ(h.ok("delete_tag_translation", json({{"tagEn", "never"}, {"language", "ko"}}).dump()), "null");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tag_translations WHERE tag_en = 'never'"), "0");
}

TEST(TagTranslationSave, BatchIsOneTransaction) {
  CommandHarness h;
  auto conn = h.conn();
  EXPECT_EQ(h.ok("save_tag_translations", R"({"translations":[]})"), "[]");

  save_one(h, "kept", "수동", "manual");
  // "a" appears in two languages and makes two rows, while the cloud text for "kept" loses to the
  // manual one. With the manual row saved before, that makes three rows in all.
  auto answer = save(h, json::array({entry("a", "에이", "cloud"), entry("kept", "자동", "cloud"),
                                     entry("a", "a-ja", "cloud", "ja")}));
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[1]["translatedText"], "수동");
  EXPECT_EQ(answer[1]["source"], "manual");
  EXPECT_EQ(answer[2]["language"], "ja");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tag_translations"), "3");

  // Makes the third of four entries fail inside the database, after the first two have been
  // carried out. One of those inserts "b1" and the other changes "a", so the unchanged count and
  // text below show that both an insert and an update are rolled back.
  exec_ok(conn,
          "CREATE TRIGGER refuse_boom BEFORE INSERT ON tag_translations WHEN NEW.tag_en = 'boom' "
          "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  auto err =
      h.err("save_tag_translations",
            json({{"translations", json::array({entry("b1", "1", "cloud"), entry("a", "changed", "cloud"),
                                                entry("boom", "3", "cloud"), entry("b4", "4", "cloud")})}})
                .dump());
  EXPECT_EQ(json::parse(err).get<std::string>(), "database error: boom refused");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tag_translations"), "3");
  EXPECT_EQ(stored(conn, "a"), "에이|cloud|NULL|NULL|0");

  // rfind with position 0 can only match at the start, so this tests a prefix. The rest of the
  // message is the parser's own wording and is left unchecked.
  EXPECT_EQ(json::parse(h.err("save_tag_translations", R"({"translations":[{"tagEn":"x"}]})"))
                .get<std::string>()
                .rfind("invalid args `translations` for command `save_tag_translations`: ", 0),
            0u);
}

// However the caller spells a tag, the row is stored under the key the chunk
// tags use (trimmed of white space and edge punctuation, Unicode lower case),
// so it meets the tag; a tag that is nothing but those is refused.
TEST(TagTranslationSave, KeyIsDerivedAsChunkTagsDo) {
  CommandHarness h;
  auto conn = h.conn();
  exec_ok(conn, "INSERT INTO source_images (id, image_local_path) VALUES ('img', 'images/img/img.png')");
  // The chunk is created by the command and not by add_chunk, so its tag keys are derived by the
  // real code and can be compared with those of the translations.
  h.ok("create_prompt_chunk",
       R"({"sourceImageId":"img","input":{"category":"STYLE","textEn":"ÉCLAIR Glow, ΣΟΦΙΑ","confidence":1}})");
  auto answer = save(h, json::array({entry("\u00a0 Éclair GLOW. ", "에클레어", "cloud"),
                                     entry("\t σοφια!", "소피아", "cloud")}));
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["tagEn"], "éclair glow");
  EXPECT_EQ(answer[1]["tagEn"], "σοφια");
  // "completed" for both tags shows that each translation met its chunk tag. Had the keys
  // differed, the tags would be listed as pending.
  auto page = statuses(json::parse(h.ok("list_tag_translation_status", status_args("", {}))));
  std::sort(page.begin(), page.end());
  EXPECT_EQ(page, (std::vector<std::string>{"éclair glow:completed", "σοφια:completed"}));
  EXPECT_EQ(json::parse(h.ok("get_untranslated_tag_backlog", R"({"language":"ko","exclude":[],"limit":5})"))["total"],
            0);

  // Each batch puts a valid entry before the blank one. The final check finds only the two earlier
  // rows, so the refusal also keeps "ok" from being stored. The message quotes the tag as it was
  // sent, before trimming.
  for (const char* blank : {"", "  ", " .;! "}) {
    EXPECT_EQ(json::parse(h.err("save_tag_translations",
                                json({{"translations", json::array({entry("ok", "좋아", "cloud"),
                                                                    entry(blank, "x", "cloud")})}})
                                    .dump()))
                  .get<std::string>(),
              std::string("invalid input: a tag translation needs a tag; got \"") + blank + "\"");
  }
  EXPECT_EQ(one(conn, "SELECT group_concat(tag_en, '|') FROM (SELECT tag_en FROM tag_translations ORDER BY 1)"),
            "éclair glow|σοφια");
}

TEST(TagTranslationLookup, CachedRowsAreLiveAndOfOneLanguage) {
  CommandHarness h;
  EXPECT_EQ(h.ok("get_cached_tag_translations", R"({"tags":[],"language":"ko"})"), "[]");
  save(h,
       json::array({entry("a", "에이", "cloud"), entry("b", "비", "cloud"), entry("a", "エー", "cloud", "ja"),
                    entry("blank", " ", "cloud"), entry("gone", "없음", "cloud")}));
  h.ok("delete_tag_translation", R"({"tagEn":"gone","language":"ko"})");
  // "gone" is a tombstone and "missing" was never saved, so neither comes back, and "a" comes only
  // in Korean. The row holding a single space is returned as it is, although the status list
  // treats such a text as untranslated.
  auto rows_answer = json::parse(
      h.ok("get_cached_tag_translations", R"({"tags":["a","blank","gone","missing"],"language":"ko"})"));
  std::vector<std::string> got;
  for (const auto& r : rows_answer)
    got.push_back(r["tagEn"].get<std::string>() + "=" + r["translatedText"].get<std::string>());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a=에이", "blank= "}));
}

// Tags being processed come first, then pending ones, then completed ones. Pending tags run from
// the most recently seen, with ties settled by key; completed ones run from the most recently
// updated.
TEST(TagTranslationStatus, OrderStatusAndPaging) {
  CommandHarness h;
  auto conn = h.conn();
  // "shared" sits on two chunks under two spellings. It makes one row, shown with the older
  // chunk's "Shared" but placed by the newer chunk's time.
  add_chunk(conn, "c1", "2024-01-01 00:00:00", {{"old tag", "Old Tag"}, {"shared", "Shared"}});
  add_chunk(conn, "c2", "2024-01-02 00:00:00", {{"new tag", "New Tag"}, {"shared", "shared"}});
  add_chunk(conn, "c3", "2024-01-03 00:00:00", {{"hidden", "Hidden"}}, /*deleted=*/true);
  add_chunk(conn, "c4", "2024-01-01 12:00:00",
            {{"done early", "Done Early"},
             {"done late", "Done Late"},
             {"spaces", "Spaces"},
             {"busy", "Busy"},
             {"edited", "Edited"}});
  // Entries are applied in order, so the second one for "edited" finds the cloud text and backs it
  // up. "new tag" is translated only into Japanese and therefore stays pending in Korean.
  save(h, json::array({entry("done early", "일찍", "cloud"), entry("done late", "늦게", "dictionary"),
                       entry("spaces", "   ", "cloud"), entry("busy", "바쁨", "cloud"),
                       entry("edited", "원래", "cloud"), entry("edited", "고침", "manual"),
                       entry("new tag", "새", "cloud", "ja")}));
  // The saves above can all fall within the same second, so the order of the completed rows needs
  // stamps set by hand.
  exec_ok(conn,
          "UPDATE tag_translations SET updated_at = CASE tag_en WHEN 'done early' THEN '2024-02-01 00:00:00' "
          "WHEN 'done late' THEN '2024-03-01 00:00:00' WHEN 'busy' THEN '2024-04-01 00:00:00' "
          "ELSE '2024-01-15 00:00:00' END");

  // "busy" has a finished translation but is named as processing, and that wins. Among the
  // pending, "new tag" and "shared" were seen on 01-02, "spaces" on 01-01 at noon and "old tag" at
  // midnight that day. "hidden" is only on a deleted chunk, which leaves eight tags.
  auto page = json::parse(h.ok("list_tag_translation_status", status_args("", {"busy"})));
  EXPECT_EQ(page["total"], 8);
  EXPECT_EQ(statuses(page),
            (std::vector<std::string>{"busy:processing", "new tag:pending", "shared:pending",
                                      "spaces:pending", "old tag:pending", "done late:completed",
                                      "done early:completed", "edited:completed"}));
  const auto& rows_ = page["rows"];
  EXPECT_EQ(rows_[0]["translatedText"], "바쁨");
  EXPECT_EQ(rows_[2]["tagEn"], "Shared");
  EXPECT_TRUE(rows_[3]["translatedText"].is_null());  // only spaces: untranslated
  EXPECT_TRUE(rows_[3]["source"].is_null());
  EXPECT_TRUE(rows_[5]["previousText"].is_null());
  EXPECT_EQ(rows_[7]["source"], "manual");
  EXPECT_EQ(rows_[7]["previousText"], "원래");

  // Offset 2 and limit 3 give the third to fifth rows of the list above. The total still counts
  // every matching tag, and does so even when the offset lies past the end.
  auto second = json::parse(h.ok("list_tag_translation_status", status_args("", {"busy"}, 2, 3)));
  EXPECT_EQ(second["total"], 8);
  EXPECT_EQ(statuses(second),
            (std::vector<std::string>{"shared:pending", "spaces:pending", "old tag:pending"}));
  auto past = json::parse(h.ok("list_tag_translation_status", status_args("", {}, 100, 10)));
  EXPECT_EQ(past["total"], 8);
  EXPECT_TRUE(past["rows"].empty());
  // In Japanese only "new tag" is translated, so it follows the seven pending tags.
  auto ja = json::parse(h.ok("list_tag_translation_status", status_args("", {}, 0, 50, "ja")));
  EXPECT_EQ(statuses(ja).back(), "new tag:completed");
}

TEST(TagTranslationStatus, SearchIsLiteralAndFoldsUnicodeCaseOnBothSides) {
  CommandHarness h;
  auto conn = h.conn();
  // The keys come in near pairs that a LIKE pattern would confuse: an unescaped "50%" would also
  // find "500 items" and "50 percent", and "a_b" would also find "axb".
  add_chunk(conn, "c1", "2024-01-01 00:00:00",
            {{"50% off", "50% OFF"},
             {"500 items", "500 Items"},
             {"50 percent", "50 percent"},
             {"a_b", "a_b"},
             {"axb", "axb"},
             {"back\\slash", "back\\slash"},
             {"élan", "Élan"},
             {"economy", "Economy"},
             {"apple", "Apple"}});
  save(h,
       json::array({entry("economy", "Économie", "cloud", "fr"), entry("apple", "ЯБЛОКО", "cloud", "fr")}));
  auto search = [&](const std::string& text) {
    auto page = json::parse(h.ok("list_tag_translation_status", status_args(text, {}, 0, 50, "fr")));
    std::vector<std::string> keys;
    for (const auto& r : page["rows"]) keys.push_back(r["tagKey"]);
    std::sort(keys.begin(), keys.end());
    // All nine tags fit on one page, so the total must equal the number of rows returned.
    EXPECT_EQ(page["total"], static_cast<int>(keys.size())) << text;
    return keys;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(search("50%"), (V{"50% off"}));
  // The search text is trimmed first, of the wide space U+3000 as well as plain blanks.
  EXPECT_EQ(search("  50%\u3000"), (V{"50% off"}));
  EXPECT_EQ(search("a_b"), (V{"a_b"}));
  EXPECT_EQ(search("\\"), (V{"back\\slash"}));
  EXPECT_EQ(search("ÉLAN"), (V{"élan"}));
  EXPECT_EQ(search("écono"), (V{"economy"}));  // matches the translation "Économie"
  EXPECT_EQ(search("ÉCONOMIE"), (V{"economy"}));
  // SQLite's built-in lower() changes only ASCII letters, so Cyrillic and accented text matches
  // only if the case folding covers Unicode, on the stored text as well as the search.
  EXPECT_EQ(search("яблоко"), (V{"apple"}));
  // A search that is blank after trimming filters nothing.
  EXPECT_EQ(search("   ").size(), 9u);
  EXPECT_EQ(search("nothing"), V{});
}

TEST(TagTranslationBacklog, CountsAndOrder) {
  CommandHarness h;
  auto conn = h.conn();
  add_chunk(conn, "c1", "2024-01-01 00:00:00", {{"a", "A"}, {"b", "B"}});
  add_chunk(conn, "c2", "2024-01-02 00:00:00", {{"c", "C"}, {"d", "D"}, {"a", "a"}});
  add_chunk(conn, "c3", "2024-01-03 00:00:00", {{"e", "E"}}, /*deleted=*/true);
  add_chunk(conn, "c4", "2024-01-01 00:00:00", {{"f", "F"}});
  // "d" has only spaces and "f" only a Japanese text, so both still count as untranslated in
  // Korean. "gone" has a translation but no chunk, and must not affect the list.
  save(h, json::array({entry("b", "비", "cloud"), entry("d", "  ", "cloud"),
                       entry("f", "에프", "cloud", "ja"), entry("gone", "없음", "cloud")}));
  auto backlog = [&](const std::vector<std::string>& exclude, uint32_t limit) {
    // Parsing and dumping again sorts the object's keys, so the expected strings don't depend on
    // the order in which the command writes them.
    return json::parse(h.ok("get_untranslated_tag_backlog",
                            json({{"language", "ko"}, {"exclude", exclude}, {"limit", limit}}).dump()));
  };
  // a, c and d were last seen on 01-02 in the same chunk, so the key orders
  // them; f only on 01-01. b is translated, e sits on a deleted chunk.
  EXPECT_EQ(backlog({}, 10).dump(), R"({"tagKeys":["a","c","d","f"],"total":4})");
  // The exclusion works before the limit: without "c" the two places go to "a" and "d", and the
  // total drops from 4 to 3. The limit never changes the total, so a limit of 0 gives just the
  // count.
  EXPECT_EQ(backlog({"c"}, 2).dump(), R"({"tagKeys":["a","d"],"total":3})");
  EXPECT_EQ(backlog({"c"}, 0).dump(), R"({"tagKeys":[],"total":3})");
  EXPECT_EQ(backlog({"a", "c", "d", "f"}, 5).dump(), R"({"tagKeys":[],"total":0})");
}

TEST(TagTranslationPurge, ScriptTable) {
  struct Case {
    std::string language, text;
    bool invalid;
  };
  // Japanese rejects Hangul, Korean rejects Han characters and kana, and Chinese accepts Han but
  // rejects kana and Hangul. Other languages reject all three, half-width kana and single jamo
  // included. Blank text is invalid in any language. Codes are compared with their case, so
  // "ZH-CN" is not taken as Chinese and its 猫 is invalid.
  const std::vector<Case> cases = {
      {"ja", "猫かわいい", false},
      {"ja", "カタカナ", false},
      {"ja", "고양이", true},
      {"ko", "고양이", false},
      {"ko", "猫", true},
      {"ko", "ねこ", true},
      {"zh-CN", "猫", false},
      {"zh-CN", "ねこ", true},
      {"zh-TW", "고양이", true},
      {"ZH-CN", "猫", true},
      {"es", "gato", false},
      {"es", "猫", true},
      {"es", "ｱ", true},
      {"es", "\xF0\xA0\x80\x80", false},  // U+20000 is outside the classes
      {"es", "   ", true},
      {"ja", "\u3000\t", true},
      {"en", "", true},
      {"pt", "ㄱ", true},
      {"fr", "Économie", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_invalid_translation(c.language, c.text), c.invalid) << c.language << " " << c.text;
}

// Of the Japanese rows, "dog" goes for its Hangul and "owl" for being blank, which makes two.
// "fox" is Hangul as well but was entered by hand, so it stays. The Spanish "emu" is also in the
// wrong script, but waits until its own language is purged.
TEST(TagTranslationPurge, TombstonesWrongScriptRowsButNeverManualOnes) {
  CommandHarness h;
  auto conn = h.conn();
  save(h, json::array({entry("cat", "猫ちゃん", "cloud", "ja"), entry("dog", "개", "local_llm", "ja"),
                       entry("fox", "여우", "manual", "ja"), entry("owl", " ", "dictionary", "ja"),
                       entry("dog", "개", "cloud", "ko"), entry("emu", "漢字", "cloud", "es")}));
  EXPECT_EQ(h.ok("purge_invalid_tag_translations", R"({"language":"ja"})"), "2");
  EXPECT_EQ(
      rows(conn, "SELECT tag_en, language, is_deleted FROM tag_translations ORDER BY language, tag_en"),
      (std::vector<std::string>{"emu|es|0", "cat|ja|0", "dog|ja|1", "fox|ja|0", "owl|ja|1", "dog|ko|0"}));
  // Rows already tombstoned are not counted again, so repeating the purge answers 0.
  EXPECT_EQ(h.ok("purge_invalid_tag_translations", R"({"language":"ja"})"), "0");
  EXPECT_EQ(h.ok("purge_invalid_tag_translations", R"({"language":"es"})"), "1");
}

TEST(TagTranslationSync, DirtyRowsAndClear) {
  CommandHarness h;
  auto conn = h.conn();
  save(h, json::array({entry("a", "에이", "cloud"), entry("b", "비", "cloud")}));
  save_one(h, "b", "비!", "manual");
  h.ok("delete_tag_translation", R"({"tagEn":"a","language":"ko"})");
  // Gives "b" the older local change although it was saved last but one, so the order below can
  // only come from local_updated_at.
  exec_ok(conn,
          "UPDATE tag_translations SET local_updated_at = CASE tag_en WHEN 'a' THEN '2024-01-02 00:00:00' "
          "ELSE '2024-01-01 00:00:00' END");
  auto dirty = TagTranslationRepository::list_dirty_since(conn, "");
  ASSERT_TRUE(dirty);
  // Both rows are listed, the oldest change first. The tombstone is among them, so a deletion is
  // reported too, and "b" carries its backup along.
  ASSERT_EQ(dirty->size(), 2u);
  EXPECT_EQ((*dirty)[0].tag_en, "b");
  EXPECT_EQ((*dirty)[0].previous_text, "비");
  EXPECT_EQ((*dirty)[0].previous_source, "cloud");
  EXPECT_TRUE((*dirty)[1].is_deleted);
  // "b" was stamped at exactly the given time and is left out, so the bound is exclusive and only
  // "a" remains.
  EXPECT_EQ(TagTranslationRepository::list_dirty_since(conn, "2024-01-01 00:00:00")->size(), 1u);

  // Unlike a delete or a purge, clearing removes the rows themselves and leaves no tombstones.
  EXPECT_EQ(h.ok("clear_tag_translations"), "null");
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tag_translations"), "0");
}
