#include "sync/sync_bundle.hpp"

#include <algorithm>
#include <ctime>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/stored_image_files.hpp"
#include "sync/sync_local.hpp"
#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/prompt_template_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/tag_translation_repository.hpp"
#include "repositories/template_folder_repository.hpp"
#include "util/storage_path.hpp"

namespace corvana::sync_bundle {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int max) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return v <= max;
}

bool is_stamp(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return false;
  return digits(s, 0, 4, 9999) && digits(s, 5, 2, 12) && s.substr(5, 2) != "00" && digits(s, 8, 2, 31) &&
         s.substr(8, 2) != "00" && digits(s, 11, 2, 23) && digits(s, 14, 2, 59) && digits(s, 17, 2, 59);
}

bool safe_folder_row(const models::TemplateFolder& row) {
  if (!validate_folder_name(row.name)) return false;
  return !row.parent_id || *row.parent_id != row.id;
}

// The chunks of one slice of a bundle, in bundle order (`ord`).
constexpr std::string_view kStageChunks =
    "CREATE TEMP TABLE IF NOT EXISTS sync_chunks (ord INTEGER PRIMARY KEY, id TEXT, source_image_id TEXT, "
    "category TEXT, text_en TEXT, confidence REAL, created_at TEXT, local_updated_at TEXT, is_deleted "
    "INTEGER); DELETE FROM temp.sync_chunks;";

// Every staged chunk merged in order, each row as the merge of one row would
// (a later row of the same id merges onto the earlier); answers the rows
// that changed.
const std::string& merge_staged_chunks_sql() {
  static const std::string sql =
      "INSERT INTO prompt_chunks (" + std::string(PromptChunkRepository::kSyncColumns) + ") SELECT " +
      std::string(PromptChunkRepository::kSyncColumns) + " FROM temp.sync_chunks WHERE true ORDER BY ord" +
      std::string(PromptChunkRepository::kSyncConflict) + " RETURNING id, text_en, is_deleted";
  return sql;
}

struct Applier {
  db::DbConnection& conn;
  db::BatchedWrite& batch;
  db::DeferredTagChanges& tag_changes;
  const LogSink& log;
  const std::string latest = latest_acceptable_stamp();
  std::uint32_t count = 0;

  void line(const std::string& text) const {
    if (log)
      log(text);
    else
      log_stderr(text);
  }

  // Walks one id-keyed table. `safe` is the row's own safety check beyond
  // its stamp (nullptr for none), `merge` its repository merge of the row
  // itself: one statement that answers whether it changed the local row, so
  // that a failed row leaves nothing behind without a savepoint of its own.
  // `then` (nullptr for none) is the rest of a row that changed (a chunk's
  // tag rows); its failure fails the batch rather than leave half a row.
  template <class Row, class Safe, class Merge, class Then = std::nullptr_t>
  Result<void> table(std::string_view name, const std::vector<Row>& rows, Safe safe, Merge merge,
                     Then then = nullptr) {
    for (const Row& row : rows) {
      CORVANA_TRY_VOID(one_row(name, row, safe, merge, then));
      CORVANA_TRY_VOID(batch.row_done());
    }
    return {};
  }

  template <class Row, class Safe, class Merge, class Then>
  Result<void> one_row(std::string_view name, const Row& row, Safe safe, Merge merge, Then then) {
    bool safe_row = check_synced_stamp(row.local_updated_at, latest).has_value();
    if constexpr (!std::is_same_v<Safe, std::nullptr_t>) safe_row = safe_row && safe(row);
    if (!safe_row) {
      line("sync bundle: skipped a " + std::string(name) + " row with an unsafe value (" + row.id + ")");
      return {};
    }
    // Fails the batch when the local stamp cannot be compared.
    CORVANA_TRY(is_newer_than_local(conn, name, row.id, row.local_updated_at));
    auto changed = merge(conn, row);
    if (!changed) {
      // Some failures (a full disk, an I/O error) make SQLite roll back the
      // whole transaction; going on would write the rest outside of it.
      if (!conn.in_transaction()) return unexpected(std::move(changed).error());
      line("sync bundle: skipped " + std::string(name) + " row " + row.id + ": " + changed.error().display());
      return {};
    }
    if (!*changed) return {};
    if constexpr (!std::is_same_v<Then, std::nullptr_t>) CORVANA_TRY_VOID(then(conn, row));
    ++count;
    return {};
  }

  // Chunks go in a slice at a time: staged in a temporary table and merged
  // with one statement. A chunk's full-text and tag triggers then run inside
  // one statement per slice rather than one per row, which keeps the
  // full-text index from writing a segment for every row. The merge answers
  // exactly the rows it changed, so only those are counted and retagged.
  // When the statement fails (a chunk of an unknown image fails its foreign
  // key, and with it the whole statement, which SQLite undoes), the slice is
  // applied again row by row, so that only the failing rows are skipped.
  Result<void> chunks(const std::vector<models::PromptChunk>& rows) {
    std::span<const models::PromptChunk> rest(rows);
    while (!rest.empty()) {
      const std::size_t n = std::min({rest.size(), batch.room(), kSliceRows});
      CORVANA_TRY_VOID(chunk_slice(rest.first(n)));
      CORVANA_TRY_VOID(batch.rows_done(n));
      rest = rest.subspan(n);
    }
    return {};
  }

  Result<void> chunk_slice(std::span<const models::PromptChunk> rows) {
    CORVANA_TRY_VOID(conn.exec(kStageChunks));
    std::vector<std::string> unsafe;
    auto stage = CORVANA_TRY(conn.cached(
        "INSERT INTO temp.sync_chunks (ord, id, source_image_id, category, text_en, confidence, created_at, "
        "local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    std::int64_t ord = 0;
    for (const auto& row : rows) {
      if (!check_synced_stamp(row.local_updated_at, latest)) {
        unsafe.push_back("sync bundle: skipped a prompt_chunks row with an unsafe value (" + row.id + ")");
        continue;
      }
      stage.reset();
      stage.bind_all(++ord, row.id, row.source_image_id, row.category, row.text_en, row.confidence,
                     row.created_at, row.local_updated_at, row.is_deleted ? 1 : 0);
      CORVANA_TRY(stage.run());
    }
    if (ord == 0) {
      for (const auto& l : unsafe) line(l);
      return {};
    }
    // A local stamp that cannot be compared fails the batch, as the row's
    // own newer check does.
    {
      auto odd = CORVANA_TRY(conn.cached(
          "SELECT s.id, s.local_updated_at FROM temp.sync_chunks s JOIN prompt_chunks c ON c.id = s.id "
          "WHERE typeof(c.local_updated_at) <> 'text' ORDER BY s.ord LIMIT 1"));
      if (CORVANA_TRY(odd.step())) {
        const std::string id = CORVANA_TRY(odd.get_text(0));
        const std::string stamp = CORVANA_TRY(odd.get_text(1));
        odd.reset();
        CORVANA_TRY(is_newer_than_local(conn, "prompt_chunks", id, stamp));
      }
    }
    std::vector<MergedChunk> merged;
    {
      auto merge = CORVANA_TRY(conn.cached(merge_staged_chunks_sql()));
      auto done = collect_merged(merge, merged);
      if (!done) {
        if (!conn.in_transaction()) return unexpected(std::move(done).error());
        merge.reset();
        const auto retag = [this](db::DbConnection& c, const models::PromptChunk& row) {
          return PromptChunkRepository::retag_merged_rows(c, {MergedChunk{row.id, row.text_en, row.is_deleted}},
                                                          tag_changes);
        };
        for (const auto& row : rows) {
          CORVANA_TRY_VOID(
              one_row("prompt_chunks", row, nullptr, &PromptChunkRepository::merge_row_from_sync, retag));
        }
        return {};
      }
    }
    for (const auto& l : unsafe) line(l);
    count += static_cast<std::uint32_t>(merged.size());
    return PromptChunkRepository::retag_merged_rows(conn, merged, tag_changes);
  }

  static Result<void> collect_merged(db::Statement& merge, std::vector<MergedChunk>& out) {
    while (CORVANA_TRY(merge.step())) {
      MergedChunk m;
      m.id = CORVANA_TRY(merge.get_text(0));
      m.text_en = CORVANA_TRY(merge.get_text(1));
      m.is_deleted = CORVANA_TRY(merge.get_bool(2));
      out.push_back(std::move(m));
    }
    return {};
  }

  Result<void> translations(const std::vector<models::TagTranslationBundleRow>& rows) {
    for (const auto& row : rows) {
      CORVANA_TRY_VOID(translation(row));
      CORVANA_TRY_VOID(batch.row_done());
    }
    return {};
  }

  Result<void> translation(const models::TagTranslationBundleRow& row) {
    if (sync_local::is_blank(row.tag_en) || sync_local::is_blank(row.language)) return {};
    if (auto stamp = check_synced_stamp(row.local_updated_at, latest); !stamp) {
      line("sync bundle: skipped translation " + row.tag_en + "/" + row.language + ": " +
           stamp.error().display());
      return {};
    }
    auto changed = TagTranslationRepository::upsert_from_sync(conn, row);
    if (!changed) {
      if (!conn.in_transaction()) return unexpected(std::move(changed).error());
      line("sync bundle: skipped translation " + row.tag_en + "/" + row.language + ": " +
           changed.error().display());
      return {};
    }
    if (*changed != 0) ++count;
    return {};
  }
};

}  // namespace

std::string latest_acceptable_stamp() {
  const std::time_t limit = std::time(nullptr) + 24 * 60 * 60;
  std::tm utc{};
  gmtime_r(&limit, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

Result<void> check_synced_stamp(std::string_view stamp, std::string_view latest) {
  if (!is_stamp(stamp)) {
    return unexpected(AppError::invalid_input("sync stamp must have the form YYYY-MM-DD HH:MM:SS, got " +
                                              debug_quote(stamp)));
  }
  if (stamp > latest) {
    return unexpected(AppError::invalid_input("sync stamp " + std::string(stamp) +
                                              " is more than a day ahead of this device's clock"));
  }
  return {};
}

Result<void> check_synced_image_paths(const models::SourceImage& row) {
  CORVANA_TRY_VOID(validate_storage_path(row.image_local_path));
  if (row.thumbnail_local_path) CORVANA_TRY_VOID(validate_storage_path(*row.thumbnail_local_path));
  if (!storage::is_own_original_path(row.id, row.image_local_path)) {
    return unexpected(AppError::invalid_input("synced image " + row.id + " must be stored as images/" +
                                              row.id + "/" + row.id + ".<jpg|jpeg|png|webp>, got " +
                                              debug_quote(row.image_local_path)));
  }
  if (row.thumbnail_local_path && !storage::is_own_thumbnail_path(row.id, *row.thumbnail_local_path)) {
    return unexpected(AppError::invalid_input(
        "synced image " + row.id + " must keep its thumbnail as thumbnails/" + row.id + "/" + row.id +
        ".jpg, got " + debug_quote(*row.thumbnail_local_path)));
  }
  return {};
}

Result<void> check_synced_persona_id(std::string_view id) {
  if (!storage::is_lower_uuid(id))
    return unexpected(AppError::invalid_input("synced persona id must be a lower-case UUID, got " + debug_quote(id)));
  return {};
}

Result<bool> is_newer_than_local(db::DbConnection& conn, std::string_view table, const std::string& id,
                                 const std::string& incoming_stamp) {
  // `table` is one of our own constant names, never input.
  auto st = CORVANA_TRY(conn.cached("SELECT local_updated_at FROM " + std::string(table) + " WHERE id = ?1"));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return true;
  return incoming_stamp > CORVANA_TRY(st.get_text_view(0));
}

Result<std::uint32_t> apply_bundle(db::DbConnection& conn, const models::SyncBundleRows& rows,
                                   const LogSink& log, std::size_t batch_rows,
                                   std::vector<std::string>* tombstoned_images) {
  // A bundle writes pages all over the tag indexes: a page cache that holds
  // them keeps a batch from writing pages out early and reading them back,
  // and the staging tables stay in memory. The cache grows only with the
  // pages a bundle touches, up to 512 MiB, which a library of 100k images
  // fills; both return to the connection's usual settings afterwards, which
  // gives the pages back.
  struct Tuning {
    db::DbConnection& conn;
    ~Tuning() {
      (void)conn.exec(std::string(db::ConnectionCustomizer::kReadTuning) + "\nPRAGMA temp_store = DEFAULT;");
    }
  } tuning{conn};
  CORVANA_TRY_VOID(conn.exec("PRAGMA cache_size = -524288; PRAGMA temp_store = MEMORY;"));
  // The tag aggregates are kept once per batch rather than once per tag row.
  db::DeferredTagChanges tag_changes;
  db::BatchedWrite batch(conn, batch_rows, kBatchTime, &db::defer_tag_index,
                         [&tag_changes](db::DbConnection& c) { return db::fold_deferred_tag_index(c, tag_changes); });
  CORVANA_TRY_VOID(batch.begin());
  Applier a{conn, batch, tag_changes, log};
  const auto image_ok = [](const models::SourceImage& row) {
    return check_synced_image_paths(row).has_value();
  };
  const auto persona_ok = [](const models::Persona& row) { return check_synced_persona_id(row.id).has_value(); };
  CORVANA_TRY_VOID(a.table("personas", rows.personas, persona_ok, &PersonaRepository::merge_from_sync));
  // The images this bundle deletes here, for their files once it has
  // committed; the merge answers whether it changed the row.
  const auto image_merge = [tombstoned_images](db::DbConnection& c, const models::SourceImage& row) -> Result<bool> {
    auto changed = SourceImageRepository::merge_from_sync(c, row);
    if (tombstoned_images && changed && *changed && row.is_deleted) tombstoned_images->push_back(row.id);
    return changed;
  };
  CORVANA_TRY_VOID(a.table("source_images", rows.source_images, image_ok, image_merge));
  CORVANA_TRY_VOID(a.chunks(rows.prompt_chunks));
  CORVANA_TRY_VOID(a.table("persona_source_image_mappings", rows.persona_source_image_mappings, nullptr,
                           &PersonaSourceImageMappingRepository::merge_from_sync));
  // The name is stored as received; the check only refuses unsafe names.
  CORVANA_TRY_VOID(a.table("template_folders", rows.template_folders, &safe_folder_row,
                           &TemplateFolderRepository::upsert_from_sync));
  CORVANA_TRY_VOID(a.table("prompt_templates", rows.prompt_templates, nullptr,
                           &PromptTemplateRepository::upsert_from_sync));
  CORVANA_TRY_VOID(a.translations(rows.tag_translations));
  CORVANA_TRY_VOID(batch.commit());
  // Tags that lost their oldest or newest row in some batch get their
  // extremes read again once, here.
  CORVANA_TRY_VOID(db::with_transaction(conn, &db::refresh_stale_tag_stats));
  return a.count;
}

Result<std::size_t> remove_files_of_tombstones(db::DbConnection& conn, const std::filesystem::path& data_dir,
                                               const std::vector<std::string>& image_ids) {
  std::size_t removed = 0;
  auto st = CORVANA_TRY(conn.cached(
      "SELECT image_local_path, thumbnail_local_path FROM source_images WHERE id = ?1 AND is_deleted <> 0"));
  for (const auto& id : image_ids) {
    st.reset();
    st.bind(1, id);
    // Read after the commit: a row that is live again (a newer edit from
    // yet another device) or was never committed keeps its files.
    if (!CORVANA_TRY(st.step())) continue;
    std::vector<std::string> owned;
    if (auto image = CORVANA_TRY(st.get_optional_text(0))) owned.push_back(std::move(*image));
    if (auto thumbnail = CORVANA_TRY(st.get_optional_text(1))) owned.push_back(std::move(*thumbnail));
    // This device draws its own thumbnail, under the store's own name.
    owned.push_back("thumbnails/" + id + "/" + id + ".jpg");
    st.reset();
    const std::vector<std::string_view> paths(owned.begin(), owned.end());
    storage::remove_image_files(data_dir, id, paths);
    ++removed;
  }
  return removed;
}

Result<std::uint32_t> apply_sync_bundle_blocking(db::DbPool& pool, const models::SyncBundleRows& rows,
                                                 const std::filesystem::path& data_dir) {
  auto conn = CORVANA_TRY(pool.get());
  std::vector<std::string> tombstoned;
  auto applied = apply_bundle(conn, rows, {}, kBatchRows, data_dir.empty() ? nullptr : &tombstoned);
  // The batches committed before a failure keep their deletes.
  if (!tombstoned.empty()) {
    if (auto removed = remove_files_of_tombstones(conn, data_dir, tombstoned); !removed) {
      log_stderr("sync bundle: could not look up the deleted images' files: " + removed.error().display());
    }
  }
  return applied;
}

}  // namespace corvana::sync_bundle
