// Newest-wins merge of rows from another device, one table of cases run
// against every synced repository: a row sent again with an older, equal or
// newer stamp, live or as a tombstone, onto a live row or a local tombstone.
// Only a strictly newer stamp replaces the stored row, and the columns that
// are local to the device are never overwritten.
//
// To cover another synced repository, add one entry to synced_tables().
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "command_test_support.hpp"
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"

using namespace corvana;
using corvana::testing::one;

namespace {

// What a case sends: the row `id` in one of two versions. Version 1 differs
// from version 0 in every field the record carries, the protected ones included.
struct Incoming {
  std::string id;
  std::string stamp;  // local_updated_at
  bool deleted = false;
  int version = 0;
};

struct SyncedTable {
  std::string name;   // test name: letters and digits only
  std::string table;  // SQL table
  // Columns an upsert onto an existing id must never change.
  std::string protected_columns;
  // Columns an applied upsert takes from the incoming row (stamp and
  // tombstone flag are checked for every table).
  std::string content_columns;
  // Sends the row through the repository's upsert_from_sync; answers the
  // read-back record as JSON.
  std::function<Result<std::string>(db::DbConnection&, const Incoming&)> upsert;
  // `content_columns` of a version as stored, in the form of testing::rows ("a|b|NULL").
  std::function<std::string(int version)> content;
  // `protected_columns` of a newly inserted version 0, or nothing when the
  // database fills them itself (a default timestamp).
  std::optional<std::string> inserted_protected;
};

// Every case starts from a database holding these parents.
constexpr const char* kParents =
    "INSERT INTO personas (id, name) VALUES ('p-1', 'P1'), ('p-2', 'P2');"
    "INSERT INTO source_images (id, image_local_path) VALUES ('img-1', 'images/img-1/img-1.png'),"
    " ('img-2', 'images/img-2/img-2.png');";

template <class R>
Result<std::string> as_json(Result<R> r) {
  if (!r) return unexpected(std::move(r).error());
  return json::to_json(*r);
}

std::vector<SyncedTable> synced_tables() {
  return {
      {
          "Personas",
          "personas",
          "created_at",
          "name, description, updated_at, target_categories, icon",
          [](db::DbConnection& c, const Incoming& in) {
            models::Persona p;
            p.id = in.id;
            p.local_updated_at = in.stamp;
            p.is_deleted = in.deleted;
            if (in.version == 0) {
              p.name = "Name 0";
              p.description = "first";
              p.created_at = "2020-01-01 00:00:00";
              p.updated_at = "2020-01-02 00:00:00";
              p.target_categories = std::vector<std::string>{"SUBJECT"};
              p.icon = "camera";
            } else {
              p.name = "Name 1";
              p.description = std::nullopt;
              p.created_at = "2021-01-01 00:00:00";
              p.updated_at = "2021-01-02 00:00:00";
              p.target_categories = std::vector<std::string>{" hair_style", "subject", "SUBJECT"};
              p.icon = " Mountain ";
            }
            return as_json(PersonaRepository::upsert_from_sync(c, p));
          },
          [](int v) {
            return v == 0 ? std::string(R"(Name 0|first|2020-01-02 00:00:00|["SUBJECT"]|camera)")
                          : std::string(R"(Name 1|NULL|2021-01-02 00:00:00|["HAIR_STYLE","SUBJECT"]|mountain)");
          },
          "2020-01-01 00:00:00",
      },
      {
          "SourceImages",
          "source_images",
          "created_at, thumbnail_local_path, is_demo",
          "image_local_path, original_name, metadata, width, height, file_size_bytes, subject_type, "
          "subject_type_source",
          [](db::DbConnection& c, const Incoming& in) {
            models::SourceImage s;
            s.id = in.id;
            s.local_updated_at = in.stamp;
            s.is_deleted = in.deleted;
            s.is_demo = true;  // never taken from the other device
            if (in.version == 0) {
              s.image_local_path = "images/a/a.png";
              s.thumbnail_local_path = "thumbnails/a/a.jpg";
              s.width = 10, s.height = 20, s.file_size_bytes = 300;
              s.original_name = "a.png", s.metadata = "{}";
              s.subject_type = "PHOTO_PERSON", s.subject_type_source = "model";
              s.created_at = "2020-01-01 00:00:00";
            } else {
              s.image_local_path = "images/b/b.jpg";
              s.thumbnail_local_path = "thumbnails/b/b.jpg";
              s.width = 4294967295u, s.height = 0, s.file_size_bytes = std::nullopt;
              s.original_name = std::nullopt, s.metadata = R"({"model":"x"})";
              s.subject_type = "ANIME_PERSON", s.subject_type_source = "manual";
              s.created_at = "2021-01-01 00:00:00";
            }
            return as_json(SourceImageRepository::upsert_from_sync(c, s));
          },
          [](int v) {
            return v == 0 ? std::string("images/a/a.png|a.png|{}|10|20|300|PHOTO_PERSON|model")
                          : std::string(R"(images/b/b.jpg|NULL|{"model":"x"}|4294967295|0|NULL|ANIME_PERSON|manual)");
          },
          "2020-01-01 00:00:00|thumbnails/a/a.jpg|0",
      },
      {
          "PersonaImageMappings",
          "persona_source_image_mappings",
          "created_at",
          "persona_id, source_image_id",
          [](db::DbConnection& c, const Incoming& in) {
            models::PersonaSourceImageMapping m;
            m.id = in.id;
            m.local_updated_at = in.stamp;
            m.is_deleted = in.deleted;
            m.persona_id = in.version == 0 ? "p-1" : "p-2";
            m.source_image_id = in.version == 0 ? "img-1" : "img-2";
            return as_json(PersonaSourceImageMappingRepository::upsert_from_sync(c, m));
          },
          [](int v) { return v == 0 ? std::string("p-1|img-1") : std::string("p-2|img-2"); },
          std::nullopt,
      },
      {
          "PromptChunks",
          "prompt_chunks",
          "created_at",
          "source_image_id, category, text_en, confidence",
          [](db::DbConnection& c, const Incoming& in) {
            models::PromptChunk p;
            p.id = in.id;
            p.local_updated_at = in.stamp;
            p.is_deleted = in.deleted;
            if (in.version == 0) {
              p.source_image_id = "img-1", p.category = "SUBJECT", p.text_en = "red hair", p.confidence = 0.5;
              p.created_at = "2020-01-01 00:00:00";
            } else {
              p.source_image_id = "img-2", p.category = "STYLE", p.text_en = "blue, Green", p.confidence = 0.25;
              p.created_at = "2021-01-01 00:00:00";
            }
            return as_json(PromptChunkRepository::upsert_from_sync(c, p));
          },
          [](int v) {
            return v == 0 ? std::string("img-1|SUBJECT|red hair|0.5")
                          : std::string("img-2|STYLE|blue, Green|0.25");
          },
          "2020-01-01 00:00:00",
      },
  };
}

struct Scenario {
  std::string name;
  bool local_tombstone;  // the stored row is a tombstone before the merge
  std::string stamp;
  bool incoming_deleted;
  bool applies;
};

constexpr const char* kLocalStamp = "2024-05-05 12:00:00";

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"OlderLive", false, "2024-05-05 11:59:59", false, false},
      {"EqualLive", false, kLocalStamp, false, false},
      {"NewerLive", false, "2024-05-05 12:00:01", false, true},
      {"OlderTombstone", false, "2024-05-05 11:59:59", true, false},
      {"EqualTombstone", false, kLocalStamp, true, false},
      {"NewerTombstone", false, "2024-05-05 12:00:01", true, true},
      {"NewerLiveRevivesTombstone", true, "2024-05-05 12:00:01", false, true},
      {"EqualLiveKeepsTombstone", true, kLocalStamp, false, false},
      // Text order: a later year with fewer digits changed is still newer.
      {"NewerByYear", false, "2025-01-01 00:00:00", false, true},
  };
  return all;
}

class NewestWins : public ::testing::TestWithParam<std::tuple<SyncedTable, Scenario>> {};

TEST_P(NewestWins, OnlyAStrictlyNewerStampReplacesTheRow) {
  const auto& [t, s] = GetParam();
  corvana::testing::CommandHarness h;
  auto c = h.conn();
  corvana::testing::exec_ok(c, kParents);
  const std::string id = "11111111-1111-4111-8111-111111111111";
  const std::string where = " FROM " + t.table + " WHERE id = '" + id + "'";

  // A new id is inserted whole, with its own stamp.
  auto first = t.upsert(c, {id, kLocalStamp, s.local_tombstone, 0});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(one(c, "SELECT " + t.content_columns + where), t.content(0));
  EXPECT_EQ(one(c, "SELECT local_updated_at, is_deleted" + where),
            std::string(kLocalStamp) + (s.local_tombstone ? "|1" : "|0"));
  const std::string protected_before = one(c, "SELECT " + t.protected_columns + where);
  if (t.inserted_protected) EXPECT_EQ(protected_before, *t.inserted_protected);
  const std::string row_before = one(c, "SELECT *" + where);

  auto second = t.upsert(c, {id, s.stamp, s.incoming_deleted, 1});
  ASSERT_TRUE(second) << second.error().display();

  EXPECT_EQ(one(c, "SELECT " + t.protected_columns + where), protected_before);
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + t.table + " WHERE id = '" + id + "'"), "1");
  if (s.applies) {
    EXPECT_EQ(one(c, "SELECT " + t.content_columns + where), t.content(1));
    EXPECT_EQ(one(c, "SELECT local_updated_at, is_deleted" + where), s.stamp + (s.incoming_deleted ? "|1" : "|0"));
    auto answer = nlohmann::json::parse(*second);
    EXPECT_EQ(answer["localUpdatedAt"], s.stamp);
    EXPECT_EQ(answer["isDeleted"], s.incoming_deleted);
  } else {
    EXPECT_EQ(one(c, "SELECT *" + where), row_before);
    EXPECT_EQ(*second, *first) << "the answer is the stored row";
  }
}

INSTANTIATE_TEST_SUITE_P(AllSyncedTables, NewestWins,
                         ::testing::Combine(::testing::ValuesIn(synced_tables()), ::testing::ValuesIn(scenarios())),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
