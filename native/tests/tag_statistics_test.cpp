#include "repositories/tag_statistics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "command_test_support.hpp"

using namespace corvana;
using corvana::testing::CommandHarness;
using corvana::testing::exec_ok;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

// A library built with plain SQL so that creation times are exact; the tag
// rows come from the repository, as they do in use.
struct Library {
  CommandHarness h;
  db::DbConnection c = h.conn();
  int next = 0;

  void image(const std::string& id) {
    exec_ok(c, "INSERT INTO source_images (id, image_local_path) VALUES ('" + id + "', 'images/" + id + "/" +
                   id + ".png')");
  }
  // A chunk of `image` created at the given time; answers its id.
  std::string chunk(const std::string& image, const std::string& category, const std::string& text,
                    const std::string& created_at = "2024-01-01 00:00:00") {
    const std::string id = "c" + std::to_string(next++);
    auto r = c.execute(
        "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, created_at) VALUES (?1, ?2, ?3, "
        "?4, ?5)",
        id, image, category, text, created_at);
    EXPECT_TRUE(r) << r.error().display();
    EXPECT_TRUE(PromptChunkRepository::replace_chunk_tags(c, id, text));
    return id;
  }
  void persona(const std::string& id, const std::string& name, bool deleted = false) {
    exec_ok(c, "INSERT INTO personas (id, name, is_deleted) VALUES ('" + id + "', '" + name + "', " +
                   (deleted ? "1" : "0") + ")");
  }
  void map(const std::string& persona, const std::string& image, bool deleted = false) {
    exec_ok(
        c,
        "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted) VALUES ('" +
            persona + "/" + image + "', '" + persona + "', '" + image + "', " + (deleted ? "1" : "0") + ")");
  }

  // Rows of a list command, each as the listed keys joined by "|".
  Lines list(const std::string& cmd, const std::string& args, const std::vector<std::string>& keys) {
    Lines out;
    for (const auto& row : Json::parse(h.ok(cmd, args))) {
      std::string line;
      for (const auto& k : keys) {
        if (!line.empty()) line += "|";
        line += row[k].is_string() ? row[k].get<std::string>() : row[k].dump();
      }
      out.push_back(line);
    }
    return out;
  }
  Lines companions(const std::string& tag, const std::string& persona = "null", int limit = 8) {
    return list(
        "get_cooccurring_tags",
        R"({"tagKey":")" + tag + R"(","personaId":)" + persona + R"(,"limit":)" + std::to_string(limit) + "}",
        {"tagKey", "count", "percentage"});
  }
};

}  // namespace

TEST(TagStatistics, RoundedPercentage) {
  struct Case {
    std::int64_t part, whole;
    std::int32_t expected;
  };
  for (const auto& c : std::vector<Case>{{1, 3, 33},
                                         {2, 3, 67},
                                         {1, 8, 13},
                                         {3, 8, 38},
                                         {8, 8, 100},
                                         {1, 200, 1},
                                         {1, 201, 0},
                                         {0, 0, 0},
                                         {5, 0, 2147483647}}) {
    EXPECT_EQ(rounded_percentage(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
  }
}

TEST(TagStatistics, EmptyLibraryAndUnknownScopes) {
  Library l;
  for (const std::string persona : {"null", R"("nobody")"}) {
    EXPECT_EQ(l.h.ok("get_tag_catalog", R"({"personaId":)" + persona + "}"), "[]");
    EXPECT_EQ(l.h.ok("get_tag_insights_export", R"({"personaId":)" + persona + "}"), "[]");
    EXPECT_EQ(l.companions("red", persona), Lines{});
  }
  l.image("img");
  l.chunk("img", "SUBJECT", "red, blue");
  EXPECT_EQ(l.h.ok("get_tag_catalog", "{}"), l.h.ok("get_tag_catalog", R"({"personaId":null})"));
  EXPECT_EQ(l.companions("nobody-has-this"), Lines{});
  EXPECT_EQ(l.companions("red", "null", 0), Lines{});
  EXPECT_EQ(l.companions("Red"), Lines{}) << "keys are used exactly as given";
}

TEST(TagStatistics, CatalogCountsChunksWithFirstSeenSpellingAndCategory) {
  Library l;
  l.image("a");
  l.image("b");
  l.chunk("a", "STYLE", "Red Hair, smile", "2024-01-02 00:00:00");
  l.chunk("a", "SUBJECT", "red hair, RED HAIR", "2024-01-02 00:00:00");  // same second, inserted later
  l.chunk("b", "HAIR", "red hair, blue", "2024-03-01 00:00:00");
  const auto oldest = l.chunk("b", "LIGHT", "RED hair., blue", "2024-01-01 00:00:00");
  l.chunk("b", "LIGHT", "zzz", "2023-01-01 00:00:00");
  exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE text_en = 'zzz'");  // tombstones never count

  EXPECT_EQ(l.list("get_tag_catalog", R"({"personaId":null})", {"tagKey", "tagEn", "category", "count"}),
            (Lines{"red hair|RED hair|LIGHT|4", "blue|blue|LIGHT|2", "smile|smile|STYLE|1"}));

  // Without the oldest chunk, the first of the same second wins.
  exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE id = '" + oldest + "'");
  EXPECT_EQ(l.list("get_tag_catalog", "{}", {"tagKey", "tagEn", "category", "count"}),
            (Lines{"red hair|Red Hair|STYLE|3", "blue|blue|HAIR|1", "smile|smile|STYLE|1"}));
}

TEST(TagStatistics, PersonaScopeCountsOnlyItsImagesButKeepsGlobalSpelling) {
  Library l;
  l.image("mine");
  l.image("theirs");
  l.image("dropped");
  l.persona("p", "P");
  l.map("p", "mine");
  l.map("p", "dropped", /*deleted=*/true);
  l.chunk("theirs", "STYLE", "Tag, other", "2020-01-01 00:00:00");
  l.chunk("mine", "SUBJECT", "tag, b", "2024-01-01 00:00:00");
  l.chunk("mine", "SUBJECT", "tag", "2024-01-01 00:00:00");
  l.chunk("dropped", "SUBJECT", "tag, c", "2024-01-01 00:00:00");
  EXPECT_EQ(l.list("get_tag_catalog", R"({"personaId":"p"})", {"tagKey", "tagEn", "category", "count"}),
            (Lines{"tag|Tag|STYLE|2", "b|b|SUBJECT|1"}));
  // Companions: images count once, however many chunks carry the tag.
  EXPECT_EQ(l.companions("tag", R"("p")"), Lines{"b|1|100"});
  EXPECT_EQ(l.companions("tag"), (Lines{"b|1|33", "c|1|33", "other|1|33"}));
}

TEST(TagStatistics, CooccurrencePercentagesAndOrder) {
  Library l;
  // "x" on eight images; "half" on four of them; "three" on three; "one" on one.
  for (int i = 0; i < 8; ++i) {
    const std::string img = "i" + std::to_string(i);
    l.image(img);
    std::string text = "x";
    if (i < 4) text += ", half";
    if (i < 3) text += ", three";
    if (i == 0) text += ", one";
    l.chunk(img, "SUBJECT", text);
    if (i < 2) l.chunk(img, "STYLE", "half, Three");  // a second chunk of the same image counts nothing more
  }
  l.image("other");
  l.chunk("other", "SUBJECT", "alone, one");  // not a selected image
  EXPECT_EQ(l.companions("x"), (Lines{"half|4|50", "three|3|38", "one|1|13"}));
  EXPECT_EQ(l.companions("x", "null", 2), (Lines{"half|4|50", "three|3|38"}));
  // Of the three images with "three": two of three, one of three, all of them.
  EXPECT_EQ(l.companions("three"), (Lines{"half|3|100", "x|3|100", "one|1|33"}));
  l.image("j");
  l.chunk("j", "SUBJECT", "pair, p2");
  l.image("k");
  l.chunk("k", "SUBJECT", "pair, p2");
  l.image("m");
  l.chunk("m", "SUBJECT", "pair, p1");
  EXPECT_EQ(l.companions("pair"), (Lines{"p2|2|67", "p1|1|33"}));
  // Equal counts are ordered by key.
  EXPECT_EQ(l.companions("one"), (Lines{"alone|1|50", "half|1|50", "three|1|50", "x|1|50"}));
}

TEST(TagStatistics, ExportNamesLivePersonasOnce) {
  Library l;
  l.image("img");
  l.image("solo");
  l.persona("p1", "Anna");
  l.persona("p2", "anna");
  l.persona("p3", "Anna");
  l.persona("p4", "Bob");
  l.persona("gone", "Ghost", /*deleted=*/true);
  l.persona("p5", "Zed");
  for (const std::string p : {"p1", "p2", "p3", "p4", "gone"}) l.map(p, "img");
  l.map("p5", "img", /*deleted=*/true);
  l.chunk("img", "SUBJECT", "Red, blue", "2024-01-01 00:00:00");
  l.chunk("img", "SUBJECT", "red", "2024-02-01 00:00:00");
  l.chunk("solo", "STYLE", "lonely", "2024-03-01 00:00:00");

  auto rows = Json::parse(l.h.ok("get_tag_insights_export", R"({"personaId":null})"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json::parse(R"({"tagKey":"red","tagEn":"Red","category":"SUBJECT","count":2,
      "firstSeen":"2024-01-01 00:00:00","lastSeen":"2024-02-01 00:00:00","personaNames":["Anna","anna","Bob"]})"));
  EXPECT_EQ(rows[1]["tagKey"], "blue");
  EXPECT_EQ(rows[2], Json::parse(R"({"tagKey":"lonely","tagEn":"lonely","category":"STYLE","count":1,
      "firstSeen":"2024-03-01 00:00:00","lastSeen":"2024-03-01 00:00:00","personaNames":[]})"));

  // Scoped to Bob: his image's tags, naming every live persona of that image.
  EXPECT_EQ(l.list("get_tag_insights_export", R"({"personaId":"p4"})", {"tagKey", "count", "personaNames"}),
            (Lines{R"(red|2|["Anna","anna","Bob"])", R"(blue|1|["Anna","anna","Bob"])"}));
  EXPECT_EQ(l.h.ok("get_tag_insights_export", R"({"personaId":"p5"})"), "[]");
}

TEST(TagStatistics, CooccurrenceAgreesWithAPlainCountForEveryTagAndLimit) {
  // A library whose tags are skewed as real ones are (a few on most images,
  // many on few), so that the tags span every share of the library, and
  // each answer is checked against a count made here from the same texts.
  Library l;
  std::vector<std::string> vocabulary;
  for (int t = 0; t < 40; ++t) vocabulary.push_back("t" + std::to_string(t));
  std::map<std::string, std::set<std::string>> tags_of;  // image -> its tags on live chunks
  std::uint32_t seed = 7;
  auto next = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int i = 0; i < 80; ++i) {
    const std::string img = "i" + std::to_string(i);
    l.image(img);
    for (int c = 0, chunks = 1 + static_cast<int>(next(3)); c < chunks; ++c) {
      std::set<std::string> picked;
      for (int k = 0, n = 1 + static_cast<int>(next(12)); k < n; ++k) {
        // The square of a uniform pick: low ranks far more often.
        const auto r = next(40);
        picked.insert(vocabulary[r * r / 40]);
      }
      std::string text;
      for (const auto& t : picked) text += (text.empty() ? "" : ", ") + t;
      const auto id = l.chunk(img, "SUBJECT", text);
      if (next(7) == 0) {
        exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE id = '" + id + "'");
      } else {
        tags_of[img].insert(picked.begin(), picked.end());
      }
    }
  }
  // And within a persona of most of the images, some links removed.
  l.persona("p", "P");
  std::set<std::string> of_persona;
  for (int i = 0; i < 80; ++i) {
    if (i % 4 == 0) continue;
    const std::string img = "i" + std::to_string(i);
    l.map("p", img, i % 9 == 0);
    if (i % 9 != 0) of_persona.insert(img);
  }
  for (const bool in_persona : {false, true}) {
    for (const auto& tag : vocabulary) {
      std::map<std::string, std::int64_t> together;
      std::int64_t selected = 0;
      for (const auto& [img, tags] : tags_of) {
        if (!tags.contains(tag) || (in_persona && !of_persona.contains(img))) continue;
        ++selected;
        for (const auto& other : tags)
          if (other != tag) ++together[other];
      }
      std::vector<std::pair<std::string, std::int64_t>> order(together.begin(), together.end());
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      for (int limit : {1, 2, 3, 5, 50}) {
        Lines want;
        for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(limit); ++i)
          want.push_back(order[i].first + "|" + std::to_string(order[i].second) + "|" +
                         std::to_string(rounded_percentage(order[i].second, selected)));
        EXPECT_EQ(l.companions(tag, in_persona ? R"("p")" : "null", limit), want)
            << tag << " limit " << limit << (in_persona ? " in the persona" : "");
      }
    }
  }
}

// The export of a library with every kind of row the export must weigh:
// personas tombstoned or with tombstoned links, names that differ only in
// case (and one shared by two personas), images tombstoned with live chunks,
// tombstoned chunks, a chunk without a time, ties in count, and changes after
// the first export that move a tag's oldest and newest sightings. The
// answers are those the export gave when it still counted every tag row.
TEST(TagStatistics, ExportAnswersStayAsTheyWere) {
  Library l;
  for (const std::string img : {"i1", "i2", "i3", "i4", "i5", "i6"}) l.image(img);
  exec_ok(l.c, "UPDATE source_images SET is_deleted = 1 WHERE id = 'i4'");
  l.persona("p1", "Anna");
  l.persona("p2", "anna");
  l.persona("p3", "Bob");
  l.persona("p4", "bob");
  l.persona("p5", "Anna");
  l.persona("gone", "Ghost", /*deleted=*/true);
  l.persona("p6", "Eve");
  l.persona("p7", "=Zed");
  l.map("p1", "i1");
  l.map("p3", "i1");
  l.map("p2", "i2");
  l.map("p5", "i2");
  l.map("p6", "i4");
  l.map("gone", "i5");
  l.map("p4", "i5");
  l.map("p6", "i5", /*deleted=*/true);
  l.map("p7", "i6");
  l.chunk("i1", "SUBJECT", "Red, blue, green", "2024-01-05 10:00:00");
  l.chunk("i1", "STYLE", "red, soft light", "2024-01-05 10:00:00");
  l.chunk("i2", "SUBJECT", "RED, blue, say \"hi\"", "2023-12-31 23:59:59");
  const auto late = l.chunk("i2", "MOOD", "calm, blue", "2024-06-01 00:00:00");
  l.chunk("i3", "SUBJECT", "green, calm", "2024-02-02 02:02:02");
  l.chunk("i4", "SUBJECT", "red, ghostly", "2022-05-05 05:05:05");
  l.chunk("i5", "LIGHT", "soft light, =sum", "2024-03-03 03:03:03");
  const auto tomb = l.chunk("i5", "LIGHT", "hidden, blue", "2021-01-01 00:00:00");
  exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE id = '" + tomb + "'");
  const auto undated = l.chunk("i6", "SUBJECT", "green, -dash", "2024-04-04 04:04:04");
  exec_ok(l.c, "UPDATE prompt_chunks SET created_at = NULL WHERE id = '" + undated + "'");
  l.chunk("i6", "SUBJECT", "-dash", "2024-04-05 00:00:00");

  // p7's only tag of one of its images is on a chunk without a time.
  const std::vector<std::string> scopes = {"null", R"("p1")", R"("p3")", R"("p6")", R"("gone")"};
  std::string answers;
  auto all = [&] {
    for (const auto& s : scopes)
      answers += s + " " + l.h.ok("get_tag_insights_export", R"({"personaId":)" + s + "}") + "\n";
  };
  all();
  // A tag seen only without a time has neither time; the others keep theirs.
  EXPECT_EQ(l.list("get_tag_insights_export", R"({"personaId":"p7"})",
                   {"tagKey", "count", "firstSeen", "lastSeen", "personaNames"}),
            (Lines{R"(-dash|2|2024-04-05 00:00:00|2024-04-05 00:00:00|["=Zed"])", R"(green|1|||["=Zed"])"}));
  // The oldest and newest sightings of some tags go, a link goes, a persona
  // is tombstoned.
  exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE id = '" + late + "'");
  exec_ok(l.c, "UPDATE prompt_chunks SET is_deleted = 1 WHERE source_image_id = 'i4'");
  exec_ok(l.c, "UPDATE persona_source_image_mappings SET is_deleted = 1 WHERE id = 'p3/i1'");
  exec_ok(l.c, "UPDATE personas SET is_deleted = 1 WHERE id = 'p5'");
  all();

  std::ifstream file(std::string(CORVANA_TEST_DATA_DIR) + "/tag_insights_export.txt", std::ios::binary);
  ASSERT_TRUE(file) << "the kept answers are missing";
  const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(answers, kept);
}
