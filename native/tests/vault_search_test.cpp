/*
 * Builds small image libraries and compares the paged vault search with answers reached a second
 * way, either in C++ from the specs that were inserted or by plain SQL over the base tables.
 * `Library` owns the harness and its connection, writes rows with chosen ids and times, and
 * remembers the specs so that `expected` can filter and sort them. Pages are followed by cursor,
 * through the JSON command or through `VaultSearch` directly, where a walk length decides how a
 * page is found. The later tests change the tables step by step and check after each step that the
 * kept lists, bit sets, phrase images and name index still agree with the rows.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_test_support.hpp"
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/vault_search.hpp"
#include "sync/sync_bundle.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using corvana::testing::rows;
using Json = nlohmann::json;

namespace {

// What the test library holds, so the expected answers can be worked out by
// hand beside the SQL.
struct ImageSpec {
  // Also decides the order of images made in the same second, where the greater id comes first.
  std::string id;
  // Written as "YYYY-MM-DD HH:MM:SS", so comparing the texts compares the times.
  std::string created_at;
  std::optional<std::string> name;
  // An image without a type is the one that the filter value "UNCLASSIFIED" finds.
  std::optional<std::string> subject_type;
  std::vector<std::string> chunks;  // live chunk texts, oldest first
  std::set<int> personas;           // indexes into Library::personas
};

// A test database together with a record of what was put into it. Personas must be added before
// the images that refer to them, since a spec names them by index.
class Library {
 public:
  CommandHarness h;
  // Declared after `h` because it is opened from it; members are built in this order and destroyed
  // in reverse, so the connection closes before its harness goes.
  db::DbConnection c = h.conn();
  std::vector<std::string> personas;
  // The specs as they were added. Writes made past `add`, such as deletes or retypes, are not
  // reflected here, so after them a test has to take its expected answer from SQL instead of
  // `expected`.
  std::vector<ImageSpec> images;

  std::string add_persona(const std::string& name) {
    // A function that returns a value cannot use the ASSERT macros, which return without one,
    // hence EXPECT here and ASSERT in `add`.
    auto p = PersonaRepository::create(c, name, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(p) << p.error().display();
    personas.push_back(p->id);
    return p->id;
  }

  // Stores the image first, then its chunks, then its links, since the last two name the image. It
  // uses the sync upserts for image and chunks because they accept ids and times from outside,
  // which the expected order depends on.
  void add(ImageSpec spec) {
    models::SourceImage img;
    img.id = spec.id;
    img.image_local_path = "images/" + spec.id + "/" + spec.id + ".jpg";
    img.original_name = spec.name;
    img.created_at = spec.created_at;
    // The stamp is as old as the image, so sync writes that later tests stamp with 2030 are newer
    // than it.
    img.local_updated_at = spec.created_at;
    img.subject_type = spec.subject_type;
    auto stored = SourceImageRepository::upsert_from_sync(c, img);
    ASSERT_TRUE(stored) << stored.error().display();
    int n = 0;
    for (const auto& text : spec.chunks) {
      models::PromptChunk chunk;
      // Gives ids such as "a-c0" and "a-c1", which later tests use to edit or delete one
      // particular chunk.
      chunk.id = spec.id + "-c" + std::to_string(n);
      chunk.source_image_id = spec.id;
      chunk.category = "subject";
      chunk.text_en = text;
      // The counter moves on here, after the id has used it, so id and time carry the same number.
      // It fills a single digit of the seconds, which leaves room for ten chunks per image.
      chunk.created_at = "2024-01-01 00:00:0" + std::to_string(n++);
      chunk.local_updated_at = chunk.created_at;
      auto r = PromptChunkRepository::upsert_from_sync(c, chunk);
      ASSERT_TRUE(r) << r.error().display();
    }
    for (int p : spec.personas) {
      // Links are made in ascending order of the persona index, because the indexes come from a
      // std::set.
      auto m = PersonaSourceImageMappingRepository::create(c, personas[p], spec.id);
      ASSERT_TRUE(m) << m.error().display();
    }
    // Moved last, since the loops above still read the spec. A failed ASSERT returns earlier and
    // leaves the image out of the record.
    images.push_back(std::move(spec));
  }

  // Goes through the command with JSON in and out, so field names, defaults and error handling of
  // the command layer are tested along with the search itself.
  Json search(Json input) {
    auto out = h.ok("search_vault_images_paginated", Json{{"input", std::move(input)}}.dump());
    return Json::parse(out);
  }

  // Reads every page with the returned cursors; checks the count is the same
  // on every page and answers the ids in the order met.
  std::vector<std::string> walk(Json input, unsigned limit) {
    // Overwrites any limit that the input brought along, so one input can be walked with several
    // page sizes.
    input["limit"] = limit;
    std::vector<std::string> ids;
    std::optional<unsigned> total;
    // The bound ends the walk when a cursor does not move forward; the test then fails on its
    // comparisons and does not hang.
    for (int guard = 0; guard < 1000; ++guard) {
      auto page = search(input);
      // Skipped on the first page, which has nothing to compare with. The count covers the whole
      // search and not just what lies after the cursor, so it must stay the same as the cursor
      // advances.
      if (total) EXPECT_EQ(page["totalCount"].get<unsigned>(), *total);
      total = page["totalCount"].get<unsigned>();
      EXPECT_LE(page["items"].size(), limit);
      for (const auto& item : page["items"]) ids.push_back(item["id"]);
      if (page["nextCursor"].is_null()) break;
      input["cursor"] = page["nextCursor"];
    }
    // The ids of all pages together must be as many as the count promised, which catches both
    // skipped and repeated images.
    EXPECT_EQ(ids.size(), total.value_or(0));
    return ids;
  }

  // Reads every page as `walk` does, once with the pages found down the date
  // index and once from the listed matches; both must agree.
  std::vector<std::string> walk_each_way(const Json& input, unsigned limit) {
    std::vector<std::vector<std::string>> ways;
    // The two ends of the range for the walk length, so that both ways of finding a page are used
    // whatever the size of the library.
    for (std::uint64_t longest_walk : {std::uint64_t{0}, UINT64_MAX}) {
      // Parsed anew for each way, so the second walk starts without the cursor the first one ended
      // on.
      auto in = json::from_value<models::VaultSearchInput>(input);
      EXPECT_TRUE(in) << in.error();
      if (!in) return {};
      in->limit = limit;
      std::vector<std::string> ids;
      for (int guard = 0; guard < 1000; ++guard) {
        auto page = VaultSearch::search_paginated(c, *in, longest_walk);
        EXPECT_TRUE(page) << page.error().display();
        if (!page) break;
        for (const auto& item : page->items) ids.push_back(item.id);
        // A page without a cursor is the last one, and only then do the collected ids hold the
        // full result that the count can be compared with.
        if (!page->next_cursor) {
          EXPECT_EQ(page->total_count, ids.size());
          break;
        }
        in->cursor = page->next_cursor;
      }
      ways.push_back(std::move(ids));
    }
    // The caller gets the first list, so one comparison against its expected ids covers both ways.
    EXPECT_EQ(ways[0], ways[1]);
    return ways[0];
  }

  // The ids of the images `keep` accepts, newest first, ties by id descending.
  std::vector<std::string> expected(const std::function<bool(const ImageSpec&)>& keep) const {
    // Pointers into `images` avoid copying the specs, and they stay valid because nothing is added
    // during the call.
    std::vector<const ImageSpec*> out;
    for (const auto& i : images)
      if (keep(i)) out.push_back(&i);
    // The same order as "created_at DESC, id DESC". For two images of one second, "m3z" comes
    // before "m3" and "m3" before "m2x".
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) {
      return a->created_at != b->created_at ? a->created_at > b->created_at : a->id > b->id;
    });
    std::vector<std::string> ids;
    for (auto* i : out) ids.push_back(i->id);
    return ids;
  }
};

// Starts from an unfiltered search and replaces or adds the given keys, so a test states just what
// matters to it. `tags` and `limit` have to be present, because the command refuses an input
// without them.
Json request(Json extra = Json::object()) {
  // The empty lists are spelled Json::array() because a bare {} would become null.
  Json in = {{"unmappedOnly", false}, {"tags", Json::array()}, {"matchMode", "AND"},
             {"subjectTypes", Json::array()}, {"limit", 100}};
  for (auto& [k, v] : extra.items()) in[k] = v;
  return in;
}

// Splits the texts with the same `extract_tags` the program offers and compares keys and not
// spellings, so the chunk "Red dress, smile" has the tag "red dress". One matching chunk is
// enough, and two tags may come from different chunks.
bool has_tag(const ImageSpec& i, const std::string& tag) {
  for (const auto& text : i.chunks) {
    for (const auto& t : extract_tags(text))
      if (t.key == tag) return true;
  }
  return false;
}

// Compares bytes and so respects case. The phrase cases that use it search for texts the seed
// writes in lower case.
bool text_contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Thirty images over a few seconds, several in the same second, with tags,
// names, genres and two personas.
void seed_mixed(Library& lib) {
  lib.add_persona("Ada");
  lib.add_persona("Bea");
  // The null entry leaves every fourth image without a type, and the last entry differs from the
  // first in case alone, to show that types are compared exactly.
  const char* subjects[] = {"PHOTO_PERSON", "LANDSCAPE", nullptr, "photo_person"};
  for (int i = 0; i < 30; ++i) {
    ImageSpec s;
    char id[16];
    // 17 shares no factor with 30, so each id from 00 to 29 turns up once: i = 0, 1, 2 give
    // img-00, img-17, img-04.
    std::snprintf(id, sizeof id, "img-%02d", (i * 17) % 30);  // ids not in time order
    s.id = id;
    // Eight images fall on each day, and their seconds repeat every three. On the first day i = 0,
    // 3 and 6 share 10:00:00 as img-00, img-21 and img-12, so page borders can fall inside a tie.
    s.created_at = "2024-05-0" + std::to_string(1 + i / 8) + " 10:00:0" + std::to_string(i % 3);
    // Every fourth image has no name at all, which a name search must pass over without failing.
    if (i % 4 != 3) s.name = "shot " + std::to_string(i) + (i % 5 == 0 ? " 100% done" : "") + ".png";
    if (subjects[i % 4]) s.subject_type = subjects[i % 4];
    // The three remainders overlap seldom. "red dress", "blue sky" and "green field" meet only at
    // i = 6, which is even, divisible by 3 and leaves 1 when divided by 5.
    if (i % 2 == 0) s.chunks.push_back("Red dress, smile");
    if (i % 3 == 0) s.chunks.push_back("blue sky, red scarf");
    if (i % 5 == 1) s.chunks.push_back("green field, soft light");
    // i = 1, 13 and 25 get both personas, others one or none, so the persona and inbox filters
    // each have something to keep and something to drop.
    if (i % 3 == 1) s.personas.insert(0);
    if (i % 4 == 1) s.personas.insert(1);
    lib.add(std::move(s));
  }
}

}  // namespace

TEST(VaultSearch, PageWalkReturnsEveryMatchOnceInOrderForEachFilter) {
  Library lib;
  seed_mixed(lib);
  // `name` labels a failure, `input` goes to the search, and `keep` states in C++ which images
  // ought to come back.
  struct Case {
    const char* name;
    Json input;
    std::function<bool(const ImageSpec&)> keep;
  };
  // Each filter stands alone and in combination, since a combination may be answered along another
  // path. An empty match mode and a lower-case "and" both behave as AND, a persona overrides the
  // inbox flag, and repeated tags or types change nothing.
  const std::vector<Case> cases = {
      {"all", request(), [](const ImageSpec&) { return true; }},
      {"persona", request({{"personaId", lib.personas[0]}}), [](const ImageSpec& i) { return i.personas.count(0) > 0; }},
      {"persona wins over unmapped", request({{"personaId", lib.personas[1]}, {"unmappedOnly", true}}),
       [](const ImageSpec& i) { return i.personas.count(1) > 0; }},
      {"inbox", request({{"unmappedOnly", true}}), [](const ImageSpec& i) { return i.personas.empty(); }},
      {"tags AND", request({{"tags", {"red dress", "blue sky"}}}),
       [](const ImageSpec& i) { return has_tag(i, "red dress") && has_tag(i, "blue sky"); }},
      {"tags AND on different chunks", request({{"tags", {"red dress", "blue sky"}}, {"matchMode", "and"}}),
       [](const ImageSpec& i) { return has_tag(i, "red dress") && has_tag(i, "blue sky"); }},
      {"tags AND, empty mode", request({{"tags", {"smile", "soft light"}}, {"matchMode", ""}}),
       [](const ImageSpec& i) { return has_tag(i, "smile") && has_tag(i, "soft light"); }},
      // Once few images are left, the common key is looked up per image.
      {"tags AND, rare and common", request({{"tags", {"red dress", "green field", "blue sky"}}}),
       [](const ImageSpec& i) {
         // Keeps a single image, i = 6 of the seed, although two of the tags are common.
         return has_tag(i, "red dress") && has_tag(i, "green field") && has_tag(i, "blue sky");
       }},
      {"tags AND with a repeated tag", request({{"tags", {"smile", "smile"}}}),
       [](const ImageSpec& i) { return has_tag(i, "smile"); }},
      {"tags OR", request({{"tags", {"red scarf", "green field"}}, {"matchMode", "OR"}}),
       [](const ImageSpec& i) { return has_tag(i, "red scarf") || has_tag(i, "green field"); }},
      {"phrase", request({{"query", "  red scarf "}}),
       [](const ImageSpec& i) {
         // A phrase has to lie within one chunk; words spread over two chunks of an image do not
         // count. The spaces around the query in this case are trimmed away.
         return std::any_of(i.chunks.begin(), i.chunks.end(), [](auto& t) { return text_contains(t, "red scarf"); });
       }},
      {"phrase or name", request({{"query", "shot 1"}}),
       [](const ImageSpec& i) { return i.name && text_contains(*i.name, "shot 1"); }},
      {"genres", request({{"subjectTypes", {"UNCLASSIFIED", "PHOTO_PERSON"}}}),
       [](const ImageSpec& i) { return !i.subject_type || *i.subject_type == "PHOTO_PERSON"; }},
      {"lower-case genre", request({{"subjectTypes", {"photo_person"}}}),
       [](const ImageSpec& i) { return i.subject_type == "photo_person"; }},
      {"combined", request({{"personaId", lib.personas[0]}, {"tags", {"smile"}}, {"subjectTypes", {"LANDSCAPE"}}}),
       [](const ImageSpec& i) { return i.personas.count(0) && has_tag(i, "smile") && i.subject_type == "LANDSCAPE"; }},
      {"genre and tag", request({{"tags", {"smile"}}, {"subjectTypes", {"LANDSCAPE"}}}),
       [](const ImageSpec& i) { return has_tag(i, "smile") && i.subject_type == "LANDSCAPE"; }},
      {"genres and tags OR", request({{"tags", {"red scarf", "green field"}}, {"matchMode", "OR"},
                                       {"subjectTypes", {"LANDSCAPE", "UNCLASSIFIED"}}}),
       [](const ImageSpec& i) {
         // OR joins the tags with each other only. The type is a further condition, so an image
         // with a fitting tag and the wrong type stays out.
         return (has_tag(i, "red scarf") || has_tag(i, "green field")) &&
                (!i.subject_type || *i.subject_type == "LANDSCAPE");
       }},
      {"genres and phrase", request({{"query", "red scarf"}, {"subjectTypes", {"PHOTO_PERSON", "UNCLASSIFIED"}}}),
       [](const ImageSpec& i) {
         return std::any_of(i.chunks.begin(), i.chunks.end(), [](auto& t) { return text_contains(t, "red scarf"); }) &&
                (!i.subject_type || *i.subject_type == "PHOTO_PERSON");
       }},
      {"repeated genre", request({{"subjectTypes", {"LANDSCAPE", "LANDSCAPE"}}}),
       [](const ImageSpec& i) { return i.subject_type == "LANDSCAPE"; }},
      {"unknown genre", request({{"subjectTypes", {"NOPE"}}, {"tags", {"smile"}}}),
       [](const ImageSpec&) { return false; }},
      {"inbox and genre", request({{"unmappedOnly", true}, {"subjectTypes", {"LANDSCAPE"}}}),
       [](const ImageSpec& i) { return i.personas.empty() && i.subject_type == "LANDSCAPE"; }},
  };
  // `expected` is computed once per case and reused for all page sizes and both ways of searching.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto want = lib.expected(c.keep);
    // A size of 1 uses a cursor after every image, 4 and 7 put page borders at different places
    // among the ties, and 200 holds all thirty images on one page.
    for (unsigned limit : {1u, 4u, 7u, 200u}) {
      SCOPED_TRACE(limit);
      EXPECT_EQ(lib.walk(c.input, limit), want);
    }
    // Both ways of finding a page (collecting the matches first, or going
    // down the library and checking each image) give the same pages, whether
    // the count is remembered from the page before or worked out again (a
    // write in between), when a page may take the matches from it.
    for (const bool count_again : {false, true})
    for (std::uint64_t longest_walk : {std::uint64_t{0}, UINT64_MAX}) {
      SCOPED_TRACE(longest_walk);
      SCOPED_TRACE(count_again);
      // A new input for each combination, so no cursor is carried over from the previous walk.
      auto in = json::from_value<models::VaultSearchInput>(c.input);
      ASSERT_TRUE(in) << in.error();
      in->limit = 4;
      std::vector<std::string> ids;
      for (int guard = 0; guard < 100; ++guard) {
        // A write to a table that no search reads: the answers must stay the same, yet a count
        // remembered from before the write has to be worked out again. The table is made on the
        // first pass and only added to after that.
        if (count_again) exec_ok(lib.c, "CREATE TEMP TABLE IF NOT EXISTS writes (n); INSERT INTO writes VALUES (1)");
        auto page = VaultSearch::search_paginated(lib.c, *in, longest_walk);
        ASSERT_TRUE(page) << page.error().display();
        // Checked on every page, so the count has to be right with a cursor set too.
        EXPECT_EQ(page->total_count, want.size());
        for (const auto& item : page->items) ids.push_back(item.id);
        if (!page->next_cursor) break;
        in->cursor = page->next_cursor;
      }
      EXPECT_EQ(ids, want);
    }
  }
  // The repeated-tag and the rare-and-common cases are meant to find something.
  EXPECT_FALSE(lib.expected([](const ImageSpec& i) { return has_tag(i, "smile"); }).empty());
  // If both sides were empty the comparison above would pass without proving anything; the seed
  // has exactly one such image.
  EXPECT_FALSE(lib.expected([](const ImageSpec& i) {
                  return has_tag(i, "red dress") && has_tag(i, "green field") && has_tag(i, "blue sky");
                }).empty());
}

// A cursor names a place in the order and not a number of rows to skip, so images added between
// two pages neither shift nor repeat what follows.
TEST(VaultSearch, CursorContinuesAfterInsertsBetweenPages) {
  Library lib;
  for (int i = 0; i < 6; ++i)
    lib.add({"m" + std::to_string(i), "2024-02-0" + std::to_string(i + 1) + " 12:00:00", "n", {}, {}, {}});
  // The six images have one day each, so the first page holds m5, m4 and m3, and the cursor is the
  // time and id of the last of them.
  auto first = lib.search(request({{"limit", 3}}));
  ASSERT_EQ(first["items"].size(), 3u);
  EXPECT_EQ(first["nextCursor"], "2024-02-04 12:00:00|m3");
  // Newer than everything, in the cursor's own second on either side of its
  // id, and older than everything.
  lib.add({"new-top", "2024-03-01 00:00:00", "n", {}, {}, {}});
  // Within the cursor's second the greater id comes first. "m2x" is less than "m3" and so still
  // lies ahead, while "m3z" is greater and belongs to the part already passed.
  lib.add({"m2x", "2024-02-04 12:00:00", "n", {}, {}, {}});
  lib.add({"m3z", "2024-02-04 12:00:00", "n", {}, {}, {}});
  lib.add({"old", "2023-01-01 00:00:00", "n", {}, {}, {}});
  auto second = lib.search(request({{"limit", 100}, {"cursor", first["nextCursor"]}}));
  std::vector<std::string> ids;
  for (auto& item : second["items"]) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"m2x", "m2", "m1", "m0", "old"}));
  // Six images and four additions: the count covers the whole library, including the two new ones
  // that this page does not show.
  EXPECT_EQ(second["totalCount"], 10);
  EXPECT_TRUE(second["nextCursor"].is_null());
}

TEST(VaultSearch, PageSizesCursorsAndTags) {
  Library lib;
  // Tags are listed in chunk order, each key once and in its first spelling: "RED", "green" and
  // the second "blue" fall away, leaving Red, blue, Green.
  lib.add({"a", "2024-01-01 00:00:01", "one", {}, {"Red", "blue, RED", "Green", "green, blue"}, {}});
  lib.add({"b", "2024-01-01 00:00:02", "two", {}, {}, {}});
  // Together with "a" and "b" these make 207 images, more than the largest page can hold. All of
  // them share one older second, so they come after the other two.
  for (int i = 0; i < 205; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "z%03d", i);
    lib.add({id, "2023-06-01 00:00:00", std::nullopt, {}, {}, {}});
  }

  // A limit of 0 is raised to 1, so a page still moves the cursor forward.
  auto one = lib.search(request({{"limit", 0}}));
  ASSERT_EQ(one["items"].size(), 1u);
  EXPECT_EQ(one["items"][0]["id"], "b");
  EXPECT_EQ(one["nextCursor"], "2024-01-01 00:00:02|b");
  EXPECT_EQ(one["totalCount"], 207);
  EXPECT_EQ(one["tagsByImageId"], Json::object());  // a tagless image has no key
  // A limit above 200 is lowered to 200 without an error.
  EXPECT_EQ(lib.search(request({{"limit", 1000}}))["items"].size(), 200u);
  EXPECT_EQ(lib.search(request({{"limit", 200}}))["items"].size(), 200u);

  auto tagged = lib.search(request({{"limit", 2}}));
  EXPECT_EQ(tagged["tagsByImageId"], Json::parse(R"({"a":["Red","blue","Green"]})"));
  // Paths come back absolute under the data directory.
  const auto& item = tagged["items"][1];
  // The stored path is relative, "images/a/a.jpg"; the answer joins it to the data directory. An
  // image without a thumbnail answers null and not a path to the directory.
  EXPECT_EQ(item["imageLocalPath"], (lib.h.app.data_dir() / "images" / "a" / "a.jpg").string());
  EXPECT_TRUE(item["thumbnailLocalPath"].is_null());

  // "|" alone is accepted and sorts before every stored time.
  auto empty = lib.search(request({{"cursor", "|"}}));
  EXPECT_EQ(empty["items"], Json::array());
  // A cursor past the last image empties the page but not the count.
  EXPECT_EQ(empty["totalCount"], 207);
  EXPECT_TRUE(empty["nextCursor"].is_null());
  // Only the first bar splits: the id "b|x" sorts after "b".
  EXPECT_EQ(lib.search(request({{"cursor", "2024-01-01 00:00:02|b|x"}}))["items"][0]["id"], "b");
}

TEST(VaultSearch, RejectsMalformedInput) {
  Library lib;
  lib.add({"a", "2024-01-01 00:00:01", "one", {}, {}, {}});
  auto bad = [&](Json input) {
    return lib.h.err("search_vault_images_paginated", Json{{"input", std::move(input)}}.dump());
  };
  // A cursor needs a bar between time and id. An empty text is a malformed cursor too and does not
  // mean the first page.
  EXPECT_EQ(bad(request({{"cursor", "x"}})), R"("invalid input: malformed vault search cursor: x")");
  EXPECT_EQ(bad(request({{"cursor", ""}})), R"("invalid input: malformed vault search cursor: ")");
  // Erasing one key from a full request shows that the field has no default, and that its own
  // absence is what gets reported.
  auto no_tags = request();
  no_tags.erase("tags");
  EXPECT_NE(bad(no_tags).find("missing field `tags`"), std::string::npos);
  auto no_limit = request();
  no_limit.erase("limit");
  EXPECT_NE(bad(no_limit).find("missing field `limit`"), std::string::npos);
}

// The text a user types is searched for as it stands: neither the operators of the full-text index
// nor the wildcards of LIKE may act in it.
TEST(VaultSearch, TextQueryIsLiteral) {
  Library lib;
  lib.add({"quote", "2024-01-01 00:00:01", "plain", {}, {R"(say "hello" world, smile)"}, {}});
  lib.add({"accent", "2024-01-01 00:00:02", "Café Noir", {}, {"café terrace, night"}, {}});
  lib.add({"syntax", "2024-01-01 00:00:03", "red OR blue", {}, {"red OR blue, NEAR(a b), star*"}, {}});
  // Paired with the next image: if "%" were a wildcard, the query "100%" would also find "sale
  // 1000 off". The pair after it does the same for "_".
  lib.add({"pct", "2024-01-01 00:00:04", "sale 100% off", {}, {}, {}});
  lib.add({"pct2", "2024-01-01 00:00:05", "sale 1000 off", {}, {}, {}});
  lib.add({"under", "2024-01-01 00:00:06", "x_y.png", {}, {}, {}});
  lib.add({"under2", "2024-01-01 00:00:07", "xzy.png", {}, {}, {}});
  // The backslash is the escape character of the name pattern, so a backslash in the query has to
  // be escaped itself to be found.
  lib.add({"slash", "2024-01-01 00:00:08", R"(c:\dir)", {}, {}, {}});
  lib.add({"noname", "2024-01-01 00:00:09", std::nullopt, {}, {"quiet"}, {}});
  // The chunk and the name both hold "!!!", but the chunk index has no word to look up for it, so
  // the image is found by name.
  lib.add({"punct", "2024-01-01 00:00:10", "!!!", {}, {"wow!!!"}, {}});

  struct Case {
    const char* query;
    std::vector<std::string> ids;  // newest first
  };
  // Text is looked up in chunks and names at once. The chunk index folds accents, so "cafe" finds
  // "café terrace". Quotes, OR, NEAR and the star are ordinary text, and the words of a phrase
  // must stand in the order given.
  const std::vector<Case> cases = {
      {R"("hello" world)", {"quote"}},  // quotes inside are plain characters
      {R"(say ")", {"quote"}},
      {"cafe", {"accent"}},             // the full-text index folds accents
      {"CAFÉ TERRACE", {"accent"}},
      {"Café N", {"accent"}},           // the name
      {"red OR blue", {"syntax"}},      // no FTS operators
      {"NEAR(a b)", {"syntax"}},
      {"star*", {"syntax"}},
      {"blue red", {}},                  // a phrase keeps its word order
      {"100%", {"pct"}},                 // "%" is literal in the name search
      {"x_y", {"under"}},                // so is "_"
      {R"(c:\d)", {"slash"}},
      {"!!!", {"punct"}},                // punctuation only: no words, the name still matches
      {"\"", {}},                       // no words, and no name holds a quote
      {"quiet", {"noname"}},
      {"\xE2\x80\x83quiet\t\n", {"noname"}},  // Unicode white space trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = lib.search(request({{"query", c.query}}));
    std::vector<std::string> ids;
    for (auto& item : page["items"]) ids.push_back(item["id"]);
    std::vector<std::string> want(c.ids.rbegin(), c.ids.rend());
    // The ids are sorted by the recorded times, newest first, so the order in which a case lists
    // them has no effect.
    std::sort(want.begin(), want.end(), [&](auto& a, auto& b) {
      auto ta = std::find_if(lib.images.begin(), lib.images.end(), [&](auto& i) { return i.id == a; })->created_at;
      auto tb = std::find_if(lib.images.begin(), lib.images.end(), [&](auto& i) { return i.id == b; })->created_at;
      return ta > tb;
    });
    EXPECT_EQ(ids, want);
  }
  // Blank text adds no condition.
  for (const char* blank : {"", "   ", "\t\xC2\xA0"})
    EXPECT_EQ(lib.search(request({{"query", blank}}))["totalCount"], 10) << blank;
  // A null query is the same as a blank one, and all ten images come back.
  EXPECT_EQ(lib.search(request({{"query", nullptr}}))["totalCount"], 10);
}

TEST(VaultSearch, DeletedRowsNeverMatch) {
  Library lib;
  lib.add_persona("Ada");
  // "a" is the only image with the tag "blue", and both images start out linked to the persona.
  lib.add({"a", "2024-01-01 00:00:01", "alpha", {}, {"red, blue"}, {0}});
  lib.add({"b", "2024-01-01 00:00:02", "beta", {}, {"red"}, {0}});
  // Takes the only chunk from "a", which thereby loses its tags and its text but stays in the
  // library.
  ASSERT_TRUE(PromptChunkRepository::soft_delete(lib.c, "a-c0"));
  // Takes the only link from "b", which must move it from the persona to the inbox.
  ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(lib.c, lib.personas[0], "b"));
  // Added live and then deleted, so that it would match "red" and the inbox if deletion were
  // overlooked.
  lib.add({"c", "2024-01-01 00:00:03", "gamma", {}, {"red"}, {}});
  ASSERT_TRUE(SourceImageRepository::soft_delete(lib.c, "c"));

  auto ids = [&](Json in) { return lib.walk(std::move(in), 10); };
  EXPECT_EQ(ids(request({{"tags", {"red"}}})), std::vector<std::string>{"b"});
  EXPECT_EQ(ids(request({{"query", "blue"}})), std::vector<std::string>{});
  EXPECT_EQ(ids(request({{"personaId", lib.personas[0]}})), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(request({{"unmappedOnly", true}})), std::vector<std::string>{"b"});
  EXPECT_EQ(ids(request()), (std::vector<std::string>{"b", "a"}));
  auto page = lib.search(request());
  // "a" has no live chunk left and so has no key here at all, not an empty list.
  EXPECT_EQ(page["tagsByImageId"], Json::parse(R"({"b":["red"]})"));
}

// The Inbox and each persona's images are kept as lists by triggers, and
// those, each tag's images and each type's live images as bit sets: after
// every kind of write to the images, their chunks and their links (made here,
// applied from sync one row at a time or as a bundle, soft-deleted, removed,
// moved, retyped, brought back) the Inbox's list holds exactly the live
// images without a live link and a persona's the images of its live links,
// each set's words are those of its definition, and the pages and counts
// (alone, with tags, with types, found either way) follow them.
TEST(VaultSearch, InboxAndPersonaListsFollowEveryWrite) {
  Library lib;
  lib.add_persona("Ada");
  lib.add_persona("Bea");
  // The start covers each situation once: "a" with one link, "c" with two, "b" and "d" with none.
  // "d" and "e" share a second, so their order rests on the id.
  lib.add({"a", "2024-01-01 00:00:01", "alpha", "PHOTO_PERSON", {"red"}, {0}});
  lib.add({"b", "2024-01-01 00:00:02", "beta", {}, {"red, blue"}, {}});
  lib.add({"c", "2024-01-01 00:00:03", "gamma", "PHOTO_PERSON", {"red"}, {0, 1}});
  lib.add({"d", "2024-01-01 00:00:04", "delta", {}, {"blue"}, {}});
  lib.add({"e", "2024-01-01 00:00:04", "epsilon", "PHOTO_PERSON", {"red"}, {1}});

  // The link id is built from persona and image, so repeated calls speak of the same row. The
  // steps pass rising stamps so that each call is newer than the one before.
  auto mapping = [&](const std::string& persona, const std::string& image, bool deleted, const std::string& at) {
    models::PersonaSourceImageMapping m;
    m.id = "m-" + persona + "-" + image;
    m.persona_id = persona;
    m.source_image_id = image;
    m.local_updated_at = at;
    m.is_deleted = deleted;
    auto r = PersonaSourceImageMappingRepository::upsert_from_sync(lib.c, m);
    ASSERT_TRUE(r) << r.error().display();
  };
  // Rebuilds the image from its recorded spec, not from the database, so name, time and type are
  // those it was added with, whatever has changed since. An id that was never added, such as "g",
  // gets a time later than the others and no name or type.
  auto synced_image = [&](const std::string& id, bool deleted, const std::string& at) {
    const auto spec = std::find_if(lib.images.begin(), lib.images.end(), [&](const ImageSpec& i) { return i.id == id; });
    models::SourceImage row;
    row.id = id;
    row.image_local_path = "images/" + id + "/" + id + ".jpg";
    if (spec != lib.images.end()) {
      row.original_name = spec->name;
      row.created_at = spec->created_at;
      row.subject_type = spec->subject_type;
    } else {
      row.created_at = "2024-01-01 00:00:06";
    }
    row.is_deleted = deleted;
    row.local_updated_at = at;
    return row;
  };
  // The type is optional twice over: leaving it out keeps the recorded one, passing an empty inner
  // value would clear it, and a text replaces it.
  auto image_from_sync = [&](const std::string& id, bool deleted, const std::string& at,
                             std::optional<std::optional<std::string>> type = std::nullopt) {
    auto row = synced_image(id, deleted, at);
    if (type) row.subject_type = *type;
    auto r = SourceImageRepository::upsert_from_sync(lib.c, row);
    ASSERT_TRUE(r) << r.error().display();
  };
  // Only builds the row. The steps send it alone through `chunk_from_sync` or with others in a
  // bundle, so both routes get rows of the same shape.
  auto chunk = [&](const std::string& id, const std::string& image, const std::string& text, bool deleted,
                   const std::string& at) {
    models::PromptChunk row;
    row.id = id;
    row.source_image_id = image;
    row.category = "subject";
    row.text_en = text;
    row.created_at = "2024-01-01 00:00:09";
    row.local_updated_at = at;
    row.is_deleted = deleted;
    return row;
  };
  auto chunk_from_sync = [&](const models::PromptChunk& row) {
    auto r = PromptChunkRepository::upsert_from_sync(lib.c, row);
    ASSERT_TRUE(r) << r.error().display();
  };
  // Applies images, chunks and links together in one call, which must leave the kept lists in the
  // same state as writing row by row.
  auto bundle = [&](const models::SyncBundleRows& rows) {
    auto r = sync_bundle::apply_bundle(lib.c, rows, [](const std::string&) {});
    ASSERT_TRUE(r) << r.error().display();
  };
  auto retype = [&](const std::string& id, std::optional<std::string> type) {
    auto r = SourceImageRepository::set_subject_type(lib.c, id, type, "manual");
    ASSERT_TRUE(r) << r.error().display();
  };
  const std::string ada = lib.personas[0], bea = lib.personas[1];

  struct Step {
    const char* what;
    std::function<void()> write;
  };
  // The steps run in order on one library and build on each other. Bea's link to "e" is moved to
  // "b", which sends "e" to the inbox and takes "b" out of it; the later removal of Bea's row then
  // acts on that state. Reordering or dropping a step changes what the following ones test.
  const std::vector<Step> steps = {
      {"as made", [] {}},
      {"link added", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::create(lib.c, ada, "b")); }},
      {"link removed", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(lib.c, ada, "b")); }},
      {"one of two links removed", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(lib.c, ada, "c")); }},
      {"the other removed", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(lib.c, bea, "c")); }},
      {"link from sync", [&] { mapping(bea, "d", false, "2030-01-01 00:00:00"); }},
      {"tombstone from sync", [&] { mapping(bea, "d", true, "2030-01-02 00:00:00"); }},
      {"tombstone brought back by sync", [&] { mapping(bea, "d", false, "2030-01-03 00:00:00"); }},
      {"all links of an image removed", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_by_source_image(lib.c, "d")); }},
      {"image removed", [&] { ASSERT_TRUE(SourceImageRepository::soft_delete(lib.c, "b")); }},
      {"image tombstone from sync", [&] { image_from_sync("d", true, "2030-02-01 00:00:00"); }},
      {"image brought back by sync", [&] { image_from_sync("d", false, "2030-02-02 00:00:00"); }},
      {"image without links brought back", [&] { image_from_sync("b", false, "2030-02-03 00:00:00"); }},
      {"link moved to another image", [&] { exec_ok(lib.c, "UPDATE persona_source_image_mappings SET source_image_id = 'b' WHERE source_image_id = 'e'"); }},
      {"link row deleted", [&] { exec_ok(lib.c, "DELETE FROM persona_source_image_mappings WHERE source_image_id = 'a'"); }},
      {"image row deleted", [&] { exec_ok(lib.c, "DELETE FROM source_images WHERE id = 'c'"); }},
      {"persona row deleted", [&] { exec_ok(lib.c, "DELETE FROM personas WHERE id = '" + bea + "'"); }},
      {"new image", [&] { lib.add({"f", "2024-01-01 00:00:05", "phi", {}, {"red"}, {}}); }},
      {"chunk added", [&] { ASSERT_TRUE(PromptChunkRepository::create(lib.c, "d", {"subject", "red, green", 0})); }},
      {"chunk removed", [&] { ASSERT_TRUE(PromptChunkRepository::soft_delete(lib.c, "a-c0")); }},
      {"chunk edited", [&] { ASSERT_TRUE(PromptChunkRepository::update(lib.c, "f-c0", "green, blue")); }},
      {"chunk from sync", [&] { chunk_from_sync(chunk("s1", "a", "red, blue", false, "2030-03-01 00:00:00")); }},
      {"chunk tombstone from sync", [&] { chunk_from_sync(chunk("s1", "a", "red, blue", true, "2030-03-02 00:00:00")); }},
      {"type set", [&] { retype("d", "LANDSCAPE"); }},
      {"type changed", [&] { retype("a", "LANDSCAPE"); }},
      {"type cleared", [&] { retype("e", std::nullopt); }},
      {"type from sync", [&] { image_from_sync("b", false, "2030-03-03 00:00:00", "PHOTO_PERSON"); }},
      {"tombstone with a new type from sync", [&] { image_from_sync("b", true, "2030-03-04 00:00:00", "LANDSCAPE"); }},
      {"bundle of new rows",
       [&] {
         // An unknown image arrives with its chunks and its link in the same bundle, while "b1"
         // adds a chunk to "d", which is already there.
         models::SyncBundleRows rows;
         auto g = synced_image("g", false, "2030-04-01 00:00:00");
         g.subject_type = "LANDSCAPE";
         rows.source_images.push_back(g);
         rows.prompt_chunks.push_back(chunk("g1", "g", "red, soft light", false, "2030-04-01 00:00:00"));
         rows.prompt_chunks.push_back(chunk("g2", "g", "blue", false, "2030-04-01 00:00:00"));
         rows.prompt_chunks.push_back(chunk("b1", "d", "blue, soft light", false, "2030-04-01 00:00:00"));
         rows.persona_source_image_mappings.push_back({"m-g", ada, "g", "2030-04-01 00:00:00", false});
         bundle(rows);
       }},
      {"bundle of changes",
       [&] {
         // Changes in all directions at once: "b" comes back and "d" goes, one chunk of "g" loses
         // "red" and "soft light" for "green", its other chunk becomes a tombstone, and its link
         // to Ada ends as one to Bea is sent.
         models::SyncBundleRows rows;
         // The recorded spec of "b" has no type, so this row also carries away the type that the
         // tombstone before it had brought.
         rows.source_images.push_back(synced_image("b", false, "2030-04-02 00:00:00"));
         auto d = synced_image("d", true, "2030-04-02 00:00:00");
         rows.source_images.push_back(d);
         rows.prompt_chunks.push_back(chunk("g1", "g", "green", false, "2030-04-02 00:00:00"));
         rows.prompt_chunks.push_back(chunk("g2", "g", "blue", true, "2030-04-02 00:00:00"));
         rows.prompt_chunks.push_back(chunk("b1", "d", "blue, soft light", true, "2030-04-02 00:00:00"));
         rows.persona_source_image_mappings.push_back({"m-g", ada, "g", "2030-04-02 00:00:00", true});
         // An earlier step deleted Bea's row, so this link names a persona that has no row. The
         // checks compare against whatever links are stored afterwards.
         rows.persona_source_image_mappings.push_back({"m-gb", bea, "g", "2030-04-02 00:00:00", false});
         bundle(rows);
       }},
      {"bundle bringing an image back",
       [&] {
         // The same image and chunk ids return with other contents, "d" with a new type and "b1"
         // with the text "red", so sets kept from before their deletion would be wrong.
         models::SyncBundleRows rows;
         auto d = synced_image("d", false, "2030-04-03 00:00:00");
         d.subject_type = "PHOTO_PERSON";
         rows.source_images.push_back(d);
         rows.prompt_chunks.push_back(chunk("b1", "d", "red", false, "2030-04-03 00:00:00"));
         bundle(rows);
       }},
      {"image with chunks deleted", [&] { exec_ok(lib.c, "DELETE FROM source_images WHERE id = 'f'"); }},
  };
  // Each set's words as its definition gives them.
  const std::vector<std::pair<std::string, std::string>> kept_sets = {
      {"SELECT tag_id, word, bits FROM tag_image_words ORDER BY 1, 2",
       "SELECT t.id, si.rowid >> 6, SUM(1 << (si.rowid & 63)) FROM (SELECT DISTINCT pc.source_image_id, ct.tag_key "
       "FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0) x JOIN tag_ids t "
       "ON t.tag_key = x.tag_key JOIN source_images si ON si.id = x.source_image_id GROUP BY 1, 2 ORDER BY 1, 2"},
      {"SELECT persona_id, word, bits FROM persona_image_words ORDER BY 1, 2",
       "SELECT persona_id, r >> 6, SUM(1 << (r & 63)) FROM (SELECT DISTINCT m.persona_id, si.rowid AS r FROM "
       "persona_source_image_mappings m JOIN source_images si ON si.id = m.source_image_id WHERE m.is_deleted = 0) "
       "GROUP BY 1, 2 ORDER BY 1, 2"},
      {"SELECT word, bits FROM inbox_image_words ORDER BY 1",
       "SELECT rowid >> 6, SUM(1 << (rowid & 63)) FROM source_images si WHERE is_deleted = 0 AND NOT EXISTS (SELECT "
       "1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0) GROUP BY 1 "
       "ORDER BY 1"},
      {"SELECT quote(subject_type), word, bits FROM subject_type_image_words ORDER BY 1, 2",
       "SELECT quote(COALESCE(subject_type, x'')), rowid >> 6, SUM(1 << (rowid & 63)) FROM source_images WHERE "
       "is_deleted = 0 GROUP BY 1, 2 ORDER BY 1, 2"},
  };
  // Gives the condition for one tag straight from chunks and their tags, without using the bit
  // sets under test. The key is pasted into the SQL, so it must not contain a single quote.
  auto tagged = [](const std::string& key) {
    return "EXISTS (SELECT 1 FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE "
           "pc.source_image_id = si.id AND pc.is_deleted = 0 AND ct.tag_key = '" + key + "')";
  };
  // The ids a search ought to give, in page order, for a condition on the row `si`.
  auto live_ids = [&](const std::string& where) {
    return rows(lib.c, "SELECT id FROM source_images si WHERE is_deleted = 0 AND " + where +
                           " ORDER BY created_at DESC, id DESC");
  };
  const std::string definition =
      "SELECT rowid FROM source_images si WHERE is_deleted = 0 AND NOT EXISTS (SELECT 1 FROM "
      "persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0) ORDER BY 1";
  // The inbox as its definition gives it, with an optional further condition, in page order. The
  // statement before it has the same definition but gives row ids in ascending order, to match the
  // kept table.
  auto defined_ids = [&](const std::string& extra) {
    return rows(lib.c, "SELECT id FROM source_images si WHERE is_deleted = 0 AND NOT EXISTS (SELECT 1 FROM "
                       "persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0)" +
                           extra + " ORDER BY created_at DESC, id DESC");
  };
  // All comparisons are made after each step, so a failure names the first write that let a list
  // drift from the rows.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    EXPECT_EQ(rows(lib.c, "SELECT image_rowid FROM inbox_images ORDER BY 1"), rows(lib.c, definition));
    // Sizes of 1 and 2 make the inbox pages continue by cursor; 10 holds the whole inbox on one
    // page.
    for (unsigned limit : {1u, 2u, 10u}) {
      EXPECT_EQ(lib.walk(request({{"unmappedOnly", true}}), limit), defined_ids(""));
      EXPECT_EQ(lib.walk(request({{"unmappedOnly", true}, {"tags", {"red"}}}), limit),
                defined_ids(" AND EXISTS (SELECT 1 FROM prompt_chunks pc JOIN chunk_tags ct ON ct.chunk_id = pc.id "
                            "WHERE pc.source_image_id = si.id AND pc.is_deleted = 0 AND ct.tag_key = 'red')"));
      EXPECT_EQ(lib.walk(request({{"unmappedOnly", true}, {"subjectTypes", {"UNCLASSIFIED"}}}), limit),
                defined_ids(" AND subject_type IS NULL"));
    }
    // The definition asks for live links only and does not look at whether the image itself is
    // deleted. Such an image may therefore stand in a persona's list, and it is the search that
    // has to leave it out. DISTINCT makes two live links of one pair count once.
    EXPECT_EQ(rows(lib.c, "SELECT persona_id, image_rowid FROM persona_images ORDER BY 1, 2"),
              rows(lib.c, "SELECT DISTINCT m.persona_id, si.rowid FROM persona_source_image_mappings m JOIN "
                          "source_images si ON si.id = m.source_image_id WHERE m.is_deleted = 0 ORDER BY 1, 2"));
    // An image with row id r has its bit in word r >> 6 at position r & 63: row 130 is word 2, bit
    // 2, value 4. The sum builds the word because each image occurs once per group. Grouping
    // yields no row for a word without images, so the kept tables may not hold on to words that
    // have become 0.
    for (const auto& [kept, defined] : kept_sets) EXPECT_EQ(rows(lib.c, kept), rows(lib.c, defined)) << kept;
    // `input` goes to the search and `where` says the same in SQL.
    struct Search {
      Json input;
      std::string where;
    };
    const std::string of_ada = "EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = "
                               "si.id AND m.is_deleted = 0 AND m.persona_id = '" + ada + "')";
    // Tags with AND and OR, types, a persona and the inbox in mixtures, so that sets have to be
    // intersected and united and not just read.
    const std::vector<Search> searches = {
        {request({{"tags", {"red"}}}), tagged("red")},
        {request({{"tags", {"red", "blue"}}}), tagged("red") + " AND " + tagged("blue")},
        {request({{"tags", {"green", "blue", "soft light"}}, {"matchMode", "OR"}}),
         "(" + tagged("green") + " OR " + tagged("blue") + " OR " + tagged("soft light") + ")"},
        {request({{"tags", {"red"}}, {"subjectTypes", {"PHOTO_PERSON"}}}),
         tagged("red") + " AND subject_type = 'PHOTO_PERSON'"},
        {request({{"subjectTypes", {"LANDSCAPE", "UNCLASSIFIED"}}}),
         "(subject_type = 'LANDSCAPE' OR subject_type IS NULL)"},
        {request({{"personaId", ada}, {"tags", {"red"}}}), of_ada + " AND " + tagged("red")},
        {request({{"personaId", ada}, {"subjectTypes", {"UNCLASSIFIED"}}, {"tags", {"blue", "green"}}, {"matchMode", "OR"}}),
         of_ada + " AND subject_type IS NULL AND (" + tagged("blue") + " OR " + tagged("green") + ")"},
        {request({{"unmappedOnly", true}, {"tags", {"blue"}}, {"subjectTypes", {"LANDSCAPE"}}}),
         "NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND "
         "m.is_deleted = 0) AND " + tagged("blue") + " AND subject_type = 'LANDSCAPE'"},
    };
    for (const auto& search : searches) {
      SCOPED_TRACE(search.input.dump());
      // Two images per page make the cursor take part in most walks, even in this small library.
      EXPECT_EQ(lib.walk_each_way(search.input, 2), live_ids(search.where));
    }
    // Bea is still asked for after her row is gone; her pages then have to follow the links that
    // remain.
    for (const auto& persona : {ada, bea}) {
      const std::string linked = " AND EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = "
                                 "si.id AND m.is_deleted = 0 AND m.persona_id = '" + persona + "')";
      auto of_persona = [&](const std::string& extra) {
        return rows(lib.c, "SELECT id FROM source_images si WHERE is_deleted = 0" + linked + extra +
                               " ORDER BY created_at DESC, id DESC");
      };
      // One image per page and all on one page, first without and then with a type.
      for (unsigned limit : {1u, 10u}) {
        EXPECT_EQ(lib.walk(request({{"personaId", persona}}), limit), of_persona(""));
        EXPECT_EQ(lib.walk(request({{"personaId", persona}, {"subjectTypes", {"PHOTO_PERSON"}}}), limit),
                  of_persona(" AND subject_type = 'PHOTO_PERSON'"));
      }
    }
  }
}

// The images a connection keeps for a phrase serve only while the
// full-text rows are as they were read, or once the images of the changes
// since are looked up again: after each kind of write that changes a
// chunk's text, whether it is live or its image, a text search on the
// connection that kept them and on another one answers as the plain query
// does, without walking the index again; after many changes it walks it.
// Writes that change no chunk text leave them in use.
TEST(VaultSearch, KeptPhraseImagesFollowEveryTextWrite) {
  // Two chunks on "a" and one text shared by "a" and "b" mean that an edit can take away one match
  // of an image while another remains.
  Library lib;
  const std::string ada = lib.add_persona("Ada");
  lib.add({"a", "2024-01-01 00:00:01", "alpha", {}, {"red hat", "blue sky"}, {}});
  lib.add({"b", "2024-01-01 00:00:02", "beta", {}, {"blue sky"}, {}});
  lib.add({"c", "2024-01-01 00:00:03", "gamma", {}, {"green field"}, {}});
  lib.add({"d", "2024-01-01 00:00:04", "delta", {}, {"red hat, gold ring"}, {}});
  // A second connection to the same database. It keeps its own images per phrase, so it has to
  // notice writes made on the first, and the first has to notice its writes.
  db::DbConnection other = lib.h.conn();
  const std::vector<std::string> phrases = {"red hat", "blue sky", "gold"};

  // Calls the search directly because the connection has to be chosen. The input is filled by
  // hand, so match mode and limit are set here and not by `request`.
  auto found = [&](db::DbConnection& conn, const std::string& phrase) {
    models::VaultSearchInput in;
    in.query = phrase;
    in.match_mode = "AND";
    in.limit = 100;
    std::vector<std::string> ids;
    auto page = VaultSearch::search_paginated(conn, in);
    EXPECT_TRUE(page) << page.error().display();
    if (page)
      for (const auto& item : page->items) ids.push_back(item.id);
    return ids;
  };
  // Reads texts and names row by row without the index. The phrases are in lower case, so only the
  // chunk text needs lowering; LIKE ignores ASCII case by itself.
  auto expected = [&](const std::string& phrase) {
    return rows(lib.c,
                "SELECT id FROM source_images si WHERE is_deleted = 0 AND (EXISTS (SELECT 1 FROM prompt_chunks pc "
                "WHERE pc.source_image_id = si.id AND pc.is_deleted = 0 AND instr(lower(pc.text_en), '" +
                    phrase + "') > 0) OR original_name LIKE '%" + phrase + "%') ORDER BY created_at DESC, id DESC");
  };
  // The walks of the whole full-text index on the first connection, and
  // its lookups of one image's rows.
  struct Reads {
    int walks = 0, lookups = 0;
  } reads;
  // A short name for the counter that the callback raises, so that each step can set it back to 0.
  int& walks = reads.walks;
  // SQLite calls this when a statement starts running. It is set on `lib.c` alone, so reads on the
  // other connection are not counted.
  sqlite3_trace_v2(
      lib.c.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) -> int {
        // The two kinds of read are told apart by their SQL: both match against the full-text
        // table, but the lookup for one image also limits the row ids. A change to the wording of
        // either query has to be repeated here.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql && std::strstr(sql, "prompt_chunks_fts MATCH"))
          ++(std::strstr(sql, "rowid BETWEEN") ? static_cast<Reads*>(ctx)->lookups : static_cast<Reads*>(ctx)->walks);
        return 0;
      },
      &reads);
  // The first search for each phrase fills what both connections keep; three phrases cost three
  // walks on the first one.
  for (const auto& phrase : phrases) {
    EXPECT_EQ(found(lib.c, phrase), expected(phrase));
    EXPECT_EQ(found(other, phrase), expected(phrase));
  }
  EXPECT_EQ(walks, 3);

  // Stamps newer than the rows and not ahead of the clock.
  std::time_t clock = std::time(nullptr) - 600;
  // Each call takes a stamp one second later than the last, so a tombstone sent after a text for
  // the same chunk is the newer of the two. The stamps are in UTC.
  auto synced = [&](const std::string& id, const std::string& image, const std::string& text, bool deleted) {
    std::tm utc{};
    const std::time_t t = clock++;
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    models::PromptChunk row;
    row.id = id;
    row.source_image_id = image;
    row.category = "subject";
    row.text_en = text;
    row.created_at = "2024-01-02 00:00:00";
    row.local_updated_at = stamp;
    row.is_deleted = deleted;
    return row;
  };
  struct Step {
    const char* what;
    std::function<void()> write;
  };
  // The steps build on one another and alternate between the connections. Chunk "a-c1" gets a new
  // text, then a tombstone, then comes back in the bundle, and "x1" from the bundle is deleted in
  // the next step.
  const std::vector<Step> text_writes = {
      {"text edited", [&] { ASSERT_TRUE(PromptChunkRepository::update(lib.c, "c-c0", "red hat")); }},
      {"text edited on another connection",
       [&] { ASSERT_TRUE(PromptChunkRepository::update(other, "a-c0", "gold ring")); }},
      {"image analysed again",
       [&] { ASSERT_TRUE(PromptChunkRepository::replace_for_source_image(lib.c, "b", {{"subject", "red hat", 0.9}})); }},
      {"chunk added", [&] { ASSERT_TRUE(PromptChunkRepository::append(lib.c, "c", {}, {{"style", "gold leaf", 0.5}})); }},
      {"chunk removed", [&] { ASSERT_TRUE(PromptChunkRepository::soft_delete(lib.c, "d-c0")); }},
      {"text from sync", [&] { ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(other, synced("a-c1", "a", "red hat", false))); }},
      {"tombstone from sync",
       [&] { ASSERT_TRUE(PromptChunkRepository::upsert_from_sync(lib.c, synced("a-c1", "a", "red hat", true))); }},
      {"bundle",
       [&] {
         // Its chunk texts are written once for the whole bundle, by its fold.
         models::SyncBundleRows bundle;
         // The bundle touches three images at once: it revives a chunk of "a", gives "d" a new one
         // and sends an old text for "c".
         bundle.prompt_chunks = {synced("a-c1", "a", "blue sky", false), synced("x1", "d", "gold, red hat", false),
                                 synced("c-c0", "c", "green field", false)};
         auto applied = sync_bundle::apply_bundle(other, bundle, [](const std::string&) {});
         ASSERT_TRUE(applied) << applied.error().display();
       }},
      {"chunk row deleted", [&] { exec_ok(other, "DELETE FROM prompt_chunks WHERE id = 'x1'"); }},
      {"image row deleted", [&] { exec_ok(lib.c, "DELETE FROM source_images WHERE id = 'b'"); }},
      {"new image", [&] { lib.add({"e", "2024-01-01 00:00:05", "epsilon", {}, {"blue sky, gold"}, {}}); }},
      {"texts changed and put back in one transaction", [&] {
         // The first transaction is committed and the second rolled back, so "e" has to be found
         // by "gold" and not by "red hat". A change seen inside the second one must not survive in
         // what is kept.
         exec_ok(other, "BEGIN; UPDATE prompt_chunks SET text_en = 'gold' WHERE id = 'e-c0'; COMMIT;");
         exec_ok(other, "BEGIN; UPDATE prompt_chunks SET text_en = 'red hat' WHERE id = 'e-c0'; ROLLBACK;");
       }},
  };
  for (const auto& step : text_writes) {
    SCOPED_TRACE(step.what);
    step.write();
    // Set back after the write, so statements run by the write itself do not count as walks of the
    // search.
    walks = 0;
    for (const auto& phrase : phrases) {
      EXPECT_EQ(found(lib.c, phrase), expected(phrase)) << phrase;
      EXPECT_EQ(found(other, phrase), expected(phrase)) << phrase;
    }
    // The answers were right without one walk of the index, so the kept images were brought up to
    // date and not rebuilt.
    EXPECT_EQ(walks, 0);
  }
  // Shows that the steps above really went through lookups by image, and that the trace recognises
  // them.
  EXPECT_GT(reads.lookups, 0);
  // More changed images than are looked up one by one, and more changes
  // than are listed: the index is walked again.
  for (const char* write :
       {"WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) INSERT INTO source_images "
        "(id, image_local_path, created_at) SELECT 'many-' || i, 'images/m.jpg', '2024-01-03 00:00:00' FROM n; "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) INSERT INTO prompt_chunks "
        "(id, source_image_id, category, text_en) SELECT 'many-c' || i, 'many-' || i, 'subject', CASE WHEN i % 3 "
        "THEN 'blue sky' ELSE 'gold' END FROM n",
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1099) INSERT INTO prompt_chunks "
        "(id, source_image_id, category, text_en) SELECT 'more-c' || i, 'many-' || (i % 7), 'subject', 'red hat' "
        "FROM n"}) {
    // The first statement adds 100 images with one chunk each. The second adds 1100 chunks spread
    // over just seven images, so there it is the number of changes that is large and not the
    // number of images.
    SCOPED_TRACE(write);
    exec_ok(other, write);
    walks = 0;
    for (const auto& phrase : phrases) EXPECT_EQ(found(lib.c, phrase), expected(phrase)) << phrase;
    // One walk for each phrase, after which the connection has its images again for the writes
    // below.
    EXPECT_EQ(walks, 3);
  }

  // None of these alters a chunk's text. The rename to "gold.png" and the removal of "e" still
  // change the answers, so names and deleted images have to be read anew while the phrase images
  // are reused.
  const std::vector<Step> other_writes = {
      {"link added", [&] { ASSERT_TRUE(PersonaSourceImageMappingRepository::create(lib.c, ada, "a")); }},
      {"setting", [&] { exec_ok(other, "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('k', 'v')"); }},
      {"chunk's category", [&] { exec_ok(other, "UPDATE prompt_chunks SET category = 'style' WHERE id = 'c-c0'"); }},
      {"image renamed", [&] { ASSERT_TRUE(SourceImageRepository::update(lib.c, "c", "gold.png", std::nullopt)); }},
      {"image removed", [&] { ASSERT_TRUE(SourceImageRepository::soft_delete(other, "e")); }},
  };
  for (const auto& step : other_writes) {
    SCOPED_TRACE(step.what);
    step.write();
    walks = 0;
    for (const auto& phrase : phrases) EXPECT_EQ(found(lib.c, phrase), expected(phrase)) << phrase;
    EXPECT_EQ(walks, 0);
  }
  // The callback holds a pointer to `reads`, which is destroyed before `lib` because it was
  // declared later, so the trace has to be switched off first.
  sqlite3_trace_v2(lib.c.raw(), 0, nullptr, nullptr);
}

// A text that thousands of images match: the page is picked from the
// matches before any image row is read. Images with several matching chunks,
// matching by name alone, deleted or with only a tombstoned match, and ties
// in time; every page against the plain query, with each walk length.
TEST(VaultSearch, ManyTextMatchesPageLikeFew) {
  Library lib;
  // 7919 shares no factor with 2600, so each id occurs once and out of time order. Integer
  // division by 3 puts three images into each minute. The last insert takes every fourth i and
  // multiplies by 13, which reaches only 50 different images with 13 matching chunks each, so a
  // search that counted chunks instead of images would give too many.
  exec_ok(lib.c, R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2599)
    INSERT INTO source_images (id, image_local_path, original_name, created_at, is_deleted)
    SELECT printf('img-%04d', (i * 7919) % 2600), 'images/x.jpg',
           CASE WHEN i % 50 = 3 THEN 'Red Hat.png' ELSE printf('shot %d.png', i) END,
           datetime('2024-01-01', '+' || (i / 3) || ' minutes'), i % 97 = 5
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2599)
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted)
    SELECT printf('c-%04d', i), printf('img-%04d', i), 'SUBJECT',
           CASE WHEN i % 10 = 3 THEN 'blue sky' ELSE 'red hat, smile' END, i % 31 = 7
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2599)
    INSERT INTO prompt_chunks (id, source_image_id, category, text_en)
    SELECT printf('d-%04d', i), printf('img-%04d', (i * 13) % 2600), 'STYLE', 'soft red hat'
      FROM n WHERE i % 4 = 0;
  )sql");
  // The name is tested as well, for images called "Red Hat.png" whose own chunk says something
  // else.
  const auto want = rows(lib.c,
                         "SELECT id FROM source_images WHERE is_deleted = 0 AND (id IN (SELECT source_image_id FROM "
                         "prompt_chunks WHERE is_deleted = 0 AND instr(lower(text_en), 'red hat') > 0) OR "
                         "original_name LIKE '%red hat%') ORDER BY created_at DESC, id DESC");
  // Guards the purpose of the test: if the inserts were changed so that few images match, the
  // large case would no longer be covered.
  ASSERT_GT(want.size(), 2100u);
  // Runs both extremes and the limit the class itself defines, which may choose either way for
  // this size.
  for (std::uint64_t longest_walk : {std::uint64_t{0}, VaultSearch::kLongestWalk, UINT64_MAX}) {
    SCOPED_TRACE(longest_walk);
    models::VaultSearchInput in;
    in.query = "red hat";
    in.match_mode = "AND";
    // Over 2100 matches at 150 a page need at least 15 pages, and all 2600 images would need 18,
    // well within the bound of the loop.
    in.limit = 150;
    std::vector<std::string> ids;
    for (int guard = 0; guard < 100; ++guard) {
      auto page = VaultSearch::search_paginated(lib.c, in, longest_walk);
      ASSERT_TRUE(page) << page.error().display();
      EXPECT_EQ(page->total_count, want.size());
      for (const auto& item : page->items) ids.push_back(item.id);
      if (!page->next_cursor) break;
      in.cursor = page->next_cursor;
    }
    EXPECT_EQ(ids, want);
  }
}

TEST(VaultSearch, FilterHelpers) {
  // The text becomes one quoted string for the full-text index, with each inner quote doubled, so
  // nothing in it is read as an operator.
  EXPECT_EQ(VaultSearch::fts_phrase(R"(a "b" c)"), R"("a ""b"" c")");
  // Each of "%", "_" and the backslash gets a backslash in front, and then an unescaped "%" is put
  // on either side to match anywhere in the name.
  EXPECT_EQ(VaultSearch::like_contains_pattern(R"(5%_\)"), R"(%5\%\_\\%)");
  // The size is held between 1 and 200, for the largest inputs as well.
  EXPECT_EQ(VaultSearch::effective_page_size(0), 1u);
  EXPECT_EQ(VaultSearch::effective_page_size(200), 200u);
  EXPECT_EQ(VaultSearch::effective_page_size(4000000000u), 200u);
}

// Each card names its personas from its own page: the live links to live
// personas, in the order they were made, on every page and in every scope,
// the same as grouping every live link in the library by image.
TEST(VaultSearch, PagesCarryTheirImagesLivePersonas) {
  Library lib;
  seed_mixed(lib);
  const auto cid = lib.add_persona("Cid");
  const auto dee = lib.add_persona("Dee");
  auto link = [&](const std::string& persona, const std::string& image) {
    auto m = PersonaSourceImageMappingRepository::create(lib.c, persona, image);
    ASSERT_TRUE(m) << m.error().display();
  };
  // In the seed img-03 is i = 9, which belongs to Bea only. The links are made with Dee before
  // Cid, the reverse of how the personas were created, so the order of links can be told from that
  // of personas.
  link(dee, "img-03");  // img-03 already has its own; this one comes after them
  link(cid, "img-03");
  link(dee, "img-00");  // img-00, img-04 and img-07 have no other link
  link(cid, "img-04");
  link(cid, "img-07");
  link(dee, "img-07");
  // Two different ends for a link: here the link itself is deleted, on the next line the persona
  // at its other end.
  ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(lib.c, dee, "img-00"));
  ASSERT_TRUE(PersonaRepository::soft_delete(lib.c, cid));

  // The expected answer groups the whole list of links by image. Filtering by live personas is
  // done here, so it does not matter whether deleting a persona also removes her links.
  std::map<std::string, std::vector<std::string>> expected;
  auto live_personas = PersonaRepository::list_all(lib.c);
  ASSERT_TRUE(live_personas);
  std::set<std::string> live;
  for (const auto& p : *live_personas) live.insert(p.id);
  auto all = PersonaSourceImageMappingRepository::list_all(lib.c);
  ASSERT_TRUE(all);
  for (const auto& m : *all)
    if (live.count(m.persona_id)) expected[m.source_image_id].push_back(m.persona_id);
  ASSERT_EQ(expected["img-07"], std::vector<std::string>{dee});
  // Uses count because reading with [] would create an empty entry, and the pages below would then
  // be expected to carry a key for that image.
  ASSERT_EQ(expected.count("img-00") + expected.count("img-04"), 0u);
  ASSERT_EQ(expected["img-03"], (std::vector<std::string>{lib.personas[1], dee}));

  // The whole library, one persona, the inbox and a tag, since each scope may collect its page
  // differently. Filtering by a persona must still show an image's other personas.
  for (const auto& scope : {request(), request({{"personaId", lib.personas[0]}}), request({{"unmappedOnly", true}}),
                            request({{"tags", {"red dress"}}})}) {
    auto in = scope;
    in["limit"] = 7;
    std::set<std::string> met;
    for (int guard = 0; guard < 100; ++guard) {
      auto page = lib.search(in);
      // Built from the items of this very page, so a key for an image on another page is an error,
      // and an image without live personas has no key.
      Json want = Json::object();
      for (const auto& item : page["items"]) {
        const std::string id = item["id"];
        met.insert(id);
        if (expected.count(id)) want[id] = expected[id];
      }
      EXPECT_EQ(page["personaIdsByImageId"], want) << scope.dump();
      if (page["nextCursor"].is_null()) break;
      in["cursor"] = page["nextCursor"];
    }
    // A scope that found nothing would pass every comparison above, so at least one image has to
    // turn up.
    EXPECT_FALSE(met.empty()) << scope.dump();
  }
}

// Names are found through their trigrams and then held to the LIKE, so a
// text search answers, name for name, as a LIKE over every name does: ASCII
// case folded and no other, "%", "_" and "\" taken literally, texts of one
// and two characters too, and names that share a common prefix (which the
// index passes over) or differ only in case. After each kind of write that
// changes a name (a rename, made here or by sync, a tombstone, a name taken
// away, a row removed) the index agrees with the rows.
TEST(VaultSearch, NamesMatchAsTheLikeDoes) {
  Library lib;
  const std::string ada = lib.add_persona("Ada");
  int n = 0;
  // Every image gets its own second, counted up by `n`, so the order is the reverse of adding. `n`
  // is raised before the persona is chosen, which links the second, fourth and every further even
  // image to Ada.
  auto add = [&](const std::string& id, std::optional<std::string> name) {
    char at[32];
    std::snprintf(at, sizeof at, "2024-02-01 %02d:%02d:%02d", n / 3600, n / 60 % 60, n % 60);
    ++n;
    std::set<int> personas;
    if (n % 2 == 0) personas.insert(0);
    lib.add({id, at, std::move(name), {}, {}, personas});
  };
  // Enough names with one prefix for its trigrams to be in most names, and
  // others in a third of them, on both sides of a common piece.
  for (int i = 0; i < 240; ++i) {
    // 160 names look like "IMG_0001.JPG" and 80 like "cat IMG_ dog 000.png", so "IMG_" is in all
    // 240 while the words around it are in a third.
    char name[32];
    std::snprintf(name, sizeof name, i % 3 ? "IMG_%04d.JPG" : "cat IMG_ dog %03d.png", i);
    add("img-" + std::to_string(i), name);
  }
  // Most names come with a near twin that would be found too if case were folded beyond ASCII or a
  // wildcard were taken as such. One name is not valid UTF-8, and one image has no name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> named = {
      {"umlaut-1", "Ärger.png"},          {"umlaut-2", "ärger.png"},        {"umlaut-3", "ÄRGER am Strand.png"},
      {"ascii-1", "Beach CASE.png"},      {"ascii-2", "beach case.png"},    {"pct-1", "sale 100% off.png"},
      {"pct-2", "sale 1000 off.png"},     {"under-1", "x_y.png"},           {"under-2", "xzy.png"},
      {"slash-1", R"(c:\dir\a.png)"},     {"slash-2", "c:dir.png"},         {"quote", R"(say "hi".png)"},
      {"star", "star*.png"},              {"near", "NEAR(a b).png"},        {"emoji-1", "🐱 cat.png"},
      {"emoji-2", "🐱🐶.png"},            {"copy", "IMG_0012 copy.jpg"},    {"mid", "my IMG_ shot.JPG"},
      {"bad", std::string("bad\xff name.png")}, {"none", std::nullopt},
  };
  for (const auto& [id, name] : named) add(id, name);

  // The index holds pieces of three characters, so shorter texts such as "a", "0%" or "🐱" have
  // none to look up and need another path. Others straddle the common prefix, consist of nothing
  // else, or match no name at all.
  const std::vector<std::string> texts = {
      "Ä", "ä", "Är", "ärg", "ÄRGER", "ärger", "RGER", "beach CASE", "EACH cas", "%", "0%", "100% off", "_",
      "x_y", "\\", R"(c:\d)", "\"", "\"hi\"", "y \"h", "star*", "*", "NEAR(a", "🐱", "🐱🐶", "🐱 c", "IMG",
      "img_0012", "IMG_01", "MG_0", ".jpg", "_00", "0012", "IMG_0159.JPG", "G_015", "IMG_ s", "zzz", "ge", "a",
      "g.p", "bad\xff", "\xff name", "e.p", "MG_0012 COPY", "my IMG_ sh", "IMG_001", "cat IMG_ dog 0", "MG_ DOG",
      "t img_ D", "IMG_ dog 01",
  };
  auto search = [&](const std::string& text, bool in_persona) {
    models::VaultSearchInput in;
    in.query = text;
    in.match_mode = "AND";
    in.limit = 200;
    if (in_persona) in.persona_id = ada;
    std::vector<std::string> ids;
    // More than 200 names contain "IMG", so that text needs a second page; ten are ample for this
    // library.
    for (int guard = 0; guard < 10; ++guard) {
      auto page = VaultSearch::search_paginated(lib.c, in);
      EXPECT_TRUE(page) << page.error().display();
      if (!page) break;
      for (const auto& item : page->items) ids.push_back(item.id);
      if (!page->next_cursor) break;
      in.cursor = page->next_cursor;
    }
    return ids;
  };
  auto like = [&](const std::string& text, bool in_persona) {
    // The condition on ?2 in the second form is true for each row. It keeps the parameter in the
    // statement, so both forms can be bound with the same two values.
    auto st = lib.c.prepare(
        std::string("SELECT id FROM source_images si WHERE is_deleted = 0 AND original_name LIKE ?1 ESCAPE '\\'") +
        (in_persona ? " AND EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id "
                      "AND m.is_deleted = 0 AND m.persona_id = ?2)"
                    : " AND ?2 IS NOT NULL") +
        " ORDER BY created_at DESC, id DESC");
    EXPECT_TRUE(st);
    st->bind_all(VaultSearch::like_contains_pattern(text), ada);
    std::vector<std::string> ids;
    while (*st->step()) ids.push_back(*st->get_text(0));
    return ids;
  };
  auto all_agree = [&] {
    // With a rank of 1 the FTS5 integrity check also compares the index with the content it was
    // built from, and a mismatch makes the statement fail. This finds stale entries even for names
    // that none of the texts touches.
    exec_ok(lib.c, "INSERT INTO image_names_fts (image_names_fts, rank) VALUES ('integrity-check', 1)");
    for (const auto& text : texts) {
      SCOPED_TRACE(text);
      EXPECT_EQ(search(text, false), like(text, false));
      // Within a persona fewer images are in question, so the name search may take another route
      // and has to give the same names.
      EXPECT_EQ(search(text, true), like(text, true));
    }
  };
  // The LIKE itself, so that the table above means what it says.
  EXPECT_EQ(like("ärger", false), (std::vector<std::string>{"umlaut-2"}));
  // ASCII letters match in either case, so both names are found, the one added later first. The
  // line above shows the contrast: "ärger" does not find "Ärger.png".
  EXPECT_EQ(like("beach case", false), (std::vector<std::string>{"ascii-2", "ascii-1"}));
  EXPECT_EQ(like("IMG_0013", false), (std::vector<std::string>{"img-13"}));
  // Agreement is established before the writes, so a later failure points to a write.
  all_agree();

  auto from_sync = [&](const std::string& id, std::optional<std::string> name, bool deleted, const std::string& at) {
    // Reads the stored row for its creation time, so that a sync write changes the name and not
    // the place in the order.
    auto row = SourceImageRepository::get(lib.c, id);
    ASSERT_TRUE(row);
    models::SourceImage img;
    img.id = id;
    img.image_local_path = "images/" + id + "/" + id + ".jpg";
    img.original_name = std::move(name);
    // An id the database does not know gets a time after all images of the library.
    img.created_at = *row ? (*row)->created_at : "2024-03-01 00:00:00";
    img.local_updated_at = at;
    img.is_deleted = deleted;
    ASSERT_TRUE(SourceImageRepository::upsert_from_sync(lib.c, img));
  };
  // The writes build on each other: "pct-1" is tombstoned under a new name and then returns under
  // its old one. For the older rename of "umlaut-2" the comparison takes whatever name is stored
  // afterwards, and the index has to hold that same name.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"renamed", [&] { ASSERT_TRUE(SourceImageRepository::update(lib.c, "img-5", "ärger too.png", std::nullopt)); }},
      {"renamed to the same", [&] { ASSERT_TRUE(SourceImageRepository::update(lib.c, "img-7", "IMG_0007.JPG", "{}")); }},
      {"renamed by sync", [&] { from_sync("umlaut-2", "Beach case 2.png", false, "2030-01-01 00:00:00"); }},
      {"an older rename from sync", [&] { from_sync("umlaut-2", "lost.png", false, "2029-01-01 00:00:00"); }},
      {"tombstoned", [&] { ASSERT_TRUE(SourceImageRepository::soft_delete(lib.c, "ascii-1")); }},
      {"tombstone from sync, renamed", [&] { from_sync("pct-1", "sale 50% off.png", true, "2030-01-01 00:00:00"); }},
      {"brought back by sync", [&] { from_sync("pct-1", "sale 100% off.png", false, "2030-01-02 00:00:00"); }},
      {"new from sync", [&] { from_sync("new-1", "IMG_0012 again.JPG", false, "2030-01-03 00:00:00"); }},
      {"name taken away", [&] { exec_ok(lib.c, "UPDATE source_images SET original_name = NULL WHERE id = 'copy'"); }},
      {"name given", [&] { exec_ok(lib.c, "UPDATE source_images SET original_name = 'x_y 2.png' WHERE id = 'none'"); }},
      {"row removed", [&] { exec_ok(lib.c, "DELETE FROM source_images WHERE id IN ('emoji-1', 'img-12')"); }},
      {"made here", [&] { ASSERT_TRUE(SourceImageRepository::create(lib.c, "made", "images/m.png", "🐱 again.png", std::nullopt)); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    write();
    // Repeats all texts after each write, so a name left behind in the index or missing from it
    // shows up at the write that caused it.
    all_agree();
  }
}
