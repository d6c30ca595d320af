#include "sync_bundle/sync_bundle.hpp"

#include <string>
#include <type_traits>
#include <vector>

#include "commands/sync_local.hpp"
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

// The stored paths of an image from another device become file-system paths
// on this one, so they must be plain relative storage paths.
bool safe_image_row(const models::SourceImage& row) {
  if (!validate_storage_path(row.image_local_path)) return false;
  return !row.thumbnail_local_path || validate_storage_path(*row.thumbnail_local_path).has_value();
}

bool safe_folder_row(const models::TemplateFolder& row) {
  if (!validate_folder_name(row.name)) return false;
  return !row.parent_id || *row.parent_id != row.id;
}

// One row's upsert, undone on its own when it fails part-way (the chunk upsert
// is several statements), so a skipped row leaves nothing half-written while
// the bundle's transaction goes on.
template <class F>
Result<void> in_savepoint(db::DbConnection& conn, F&& upsert) {
  CORVANA_TRY_VOID(conn.exec("SAVEPOINT sync_bundle_row"));
  auto done = upsert();
  if (!done) {
    (void)conn.exec("ROLLBACK TO sync_bundle_row");
    (void)conn.exec("RELEASE sync_bundle_row");
    return unexpected(std::move(done).error());
  }
  CORVANA_TRY_VOID(conn.exec("RELEASE sync_bundle_row"));
  return {};
}

struct Applier {
  db::DbConnection& conn;
  const LogSink& log;
  std::uint32_t count = 0;

  void line(const std::string& text) const {
    if (log)
      log(text);
    else
      log_stderr(text);
  }

  // Walks one id-keyed table. `safe` is the row's safety check (nullptr for
  // none), `upsert` its repository merge.
  template <class Row, class Safe, class Upsert>
  Result<void> table(std::string_view name, const std::vector<Row>& rows, Safe safe, Upsert upsert) {
    for (const Row& row : rows) {
      if constexpr (!std::is_same_v<Safe, std::nullptr_t>) {
        if (!safe(row)) {
          line("sync bundle: skipped a " + std::string(name) + " row with an unsafe value (" + row.id + ")");
          continue;
        }
      }
      const bool newer = CORVANA_TRY(is_newer_than_local(conn, name, row.id, row.local_updated_at));
      auto done = in_savepoint(conn, [&]() -> Result<void> {
        auto stored = upsert(conn, row);
        if (!stored) return unexpected(std::move(stored).error());
        return {};
      });
      if (!done) {
        // Some failures (a full disk, an I/O error) make SQLite roll back the
        // whole transaction; going on would write the rest outside of it.
        if (!conn.in_transaction()) return unexpected(std::move(done).error());
        line("sync bundle: skipped " + std::string(name) + " row " + row.id + ": " + done.error().display());
        continue;
      }
      if (newer) ++count;
    }
    return {};
  }

  Result<void> translations(const std::vector<models::TagTranslationBundleRow>& rows) {
    for (const auto& row : rows) {
      if (sync_local::is_blank(row.tag_en) || sync_local::is_blank(row.language)) continue;
      auto changed = TagTranslationRepository::upsert_from_sync(conn, row);
      if (!changed) {
        if (!conn.in_transaction()) return unexpected(std::move(changed).error());
        line("sync bundle: skipped translation " + row.tag_en + "/" + row.language + ": " +
             changed.error().display());
        continue;
      }
      if (*changed != 0) ++count;
    }
    return {};
  }
};

}  // namespace

Result<bool> is_newer_than_local(db::DbConnection& conn, std::string_view table, const std::string& id,
                                 const std::string& incoming_stamp) {
  // `table` is one of our own constant names, never input.
  auto st =
      CORVANA_TRY(conn.prepare("SELECT local_updated_at FROM " + std::string(table) + " WHERE id = ?1"));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return true;
  const std::string local = CORVANA_TRY(st.get_text(0));
  return incoming_stamp > local;
}

Result<std::uint32_t> apply_bundle(db::DbConnection& conn, const models::SyncBundleRows& rows,
                                   const LogSink& log) {
  return db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<std::uint32_t> {
    Applier a{tx, log};
    CORVANA_TRY_VOID(a.table("personas", rows.personas, nullptr, &PersonaRepository::upsert_from_sync));
    CORVANA_TRY_VOID(a.table("source_images", rows.source_images, &safe_image_row,
                             &SourceImageRepository::upsert_from_sync));
    CORVANA_TRY_VOID(
        a.table("prompt_chunks", rows.prompt_chunks, nullptr, &PromptChunkRepository::upsert_from_sync));
    CORVANA_TRY_VOID(a.table("persona_source_image_mappings", rows.persona_source_image_mappings, nullptr,
                             &PersonaSourceImageMappingRepository::upsert_from_sync));
    // The name is stored as received; the check only refuses unsafe names.
    CORVANA_TRY_VOID(a.table("template_folders", rows.template_folders, &safe_folder_row,
                             &TemplateFolderRepository::upsert_from_sync));
    CORVANA_TRY_VOID(a.table("prompt_templates", rows.prompt_templates, nullptr,
                             &PromptTemplateRepository::upsert_from_sync));
    CORVANA_TRY_VOID(a.translations(rows.tag_translations));
    return a.count;
  });
}

Result<std::uint32_t> apply_sync_bundle_blocking(db::DbPool& pool, const models::SyncBundleRows& rows) {
  auto conn = CORVANA_TRY(pool.get());
  return apply_bundle(conn, rows);
}

}  // namespace corvana::sync_bundle
