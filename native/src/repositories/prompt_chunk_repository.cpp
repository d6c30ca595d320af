#include "repositories/prompt_chunk_repository.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"
#include "util/uuid.hpp"

namespace corvana {

namespace {

constexpr std::string_view kColumns =
    "id, source_image_id, category, text_en, confidence, created_at, local_updated_at, is_deleted";

Result<std::vector<models::PromptChunk>> read_all(db::Statement& st) {
  std::vector<models::PromptChunk> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(PromptChunkRepository::from_row(st)));
  return out;
}

}  // namespace

Result<models::PromptChunk> PromptChunkRepository::from_row(const db::Statement& st) {
  models::PromptChunk c;
  CORVANA_TRY_VOID(read_row(st, c));
  return c;
}

Result<void> PromptChunkRepository::read_row(const db::Statement& st, models::PromptChunk& c) {
  c.id = CORVANA_TRY(st.get_text_view(0));
  c.source_image_id = CORVANA_TRY(st.get_text_view(1));
  c.category = CORVANA_TRY(st.get_text_view(2));
  c.text_en = CORVANA_TRY(st.get_text_view(3));
  c.confidence = CORVANA_TRY(st.get_double(4));
  c.created_at = CORVANA_TRY(st.get_text_view(5));
  c.local_updated_at = CORVANA_TRY(st.get_text_view(6));
  c.is_deleted = CORVANA_TRY(st.get_bool(7));
  return {};
}

Result<void> PromptChunkRepository::replace_chunk_tags(db::DbConnection& conn, const std::string& chunk_id,
                                                       std::string_view text_en) {
  return write_chunk_tags(conn, chunk_id, text_en, nullptr);
}

Result<void> PromptChunkRepository::write_chunk_tags(db::DbConnection& conn, const std::string& chunk_id,
                                                     std::string_view text_en, db::DeferredTagChanges* deferred) {
  // Only the tag rows that come or go are written: a row left as it is costs
  // the triggers of the tag aggregates nothing, and an edit mostly keeps
  // most of its tags.
  auto wanted = extract_tags(text_en);
  std::vector<std::pair<std::string, std::string>> stale;  // key, spelling
  {
    auto st = CORVANA_TRY(conn.cached("SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = ?1"));
    st.bind(1, chunk_id);
    while (CORVANA_TRY(st.step())) {
      const auto key = CORVANA_TRY(st.get_text_view(0));
      const auto text = CORVANA_TRY(st.get_text_view(1));
      auto same = std::find_if(wanted.begin(), wanted.end(),
                               [&](const ExtractedTag& t) { return t.key == key && t.text == text; });
      if (same != wanted.end()) {
        wanted.erase(same);
      } else {
        stale.emplace_back(key, text);
      }
    }
  }
  // While the tag index is deferred the triggers of chunk_tags stand aside:
  // the rows of a live chunk that go and come are listed for the fold here.
  const bool counted = deferred && CORVANA_TRY(deferred->chunk(conn, chunk_id));
  for (const auto& [key, text] : stale) {
    CORVANA_TRY(conn.execute("DELETE FROM chunk_tags WHERE chunk_id = ?1 AND tag_key = ?2", chunk_id, key));
    if (counted) deferred->add(-1, key, text);
  }
  auto st =
      CORVANA_TRY(conn.cached("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)"));
  for (const auto& tag : wanted) {
    st.reset();
    st.bind_all(chunk_id, tag.key, tag.text);
    CORVANA_TRY(st.run());
    if (counted) deferred->add(1, tag.key, tag.text);
  }
  return {};
}

Result<models::PromptChunk> PromptChunkRepository::create(db::DbConnection& conn,
                                                          const std::string& source_image_id,
                                                          const models::NewPromptChunk& input) {
  return create_chunk(conn, source_image_id, input, nullptr);
}

Result<models::PromptChunk> PromptChunkRepository::create_chunk(db::DbConnection& conn,
                                                                const std::string& source_image_id,
                                                                const models::NewPromptChunk& input,
                                                                db::DeferredTagChanges* deferred) {
  auto live = CORVANA_TRY(
      conn.query_int64("SELECT 1 FROM source_images WHERE id = ?1 AND is_deleted = 0", source_image_id));
  if (!live) return unexpected(AppError::not_found("source_image " + source_image_id + " not found"));

  const std::string id = new_uuid_v4();
  CORVANA_TRY(conn.execute(
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, local_updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)",
      id, source_image_id, input.category, input.text_en, input.confidence));
  CORVANA_TRY_VOID(write_chunk_tags(conn, id, input.text_en, deferred));
  auto stored = CORVANA_TRY(get(conn, id));
  if (!stored) return unexpected(AppError::not_found("prompt_chunk " + id + " not found after insert"));
  return std::move(*stored);
}

Result<std::optional<models::PromptChunk>> PromptChunkRepository::get(db::DbConnection& conn,
                                                                      const std::string& id) {
  auto st = CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                                     " FROM prompt_chunks WHERE id = ?1 AND is_deleted = 0"));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return std::optional<models::PromptChunk>{};
  return std::optional<models::PromptChunk>(CORVANA_TRY(from_row(st)));
}

Result<models::PromptChunk> PromptChunkRepository::update(db::DbConnection& conn, const std::string& id,
                                                          const std::string& text_en) {
  // A tombstone keeps its text and stamp: changing it would sync a revived edit.
  const auto changed = CORVANA_TRY(conn.execute(
      "UPDATE prompt_chunks SET text_en = ?1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2 AND "
      "is_deleted = 0",
      text_en, id));
  if (changed == 0) return unexpected(AppError::not_found("prompt_chunk " + id + " not found"));
  CORVANA_TRY_VOID(replace_chunk_tags(conn, id, text_en));
  auto stored = CORVANA_TRY(get(conn, id));
  if (!stored) return unexpected(AppError::not_found("prompt_chunk " + id + " not found after update"));
  return std::move(*stored);
}

Result<void> PromptChunkRepository::soft_delete(db::DbConnection& conn, const std::string& id) {
  CORVANA_TRY(conn.execute(
      "UPDATE prompt_chunks SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
  CORVANA_TRY(conn.execute("DELETE FROM chunk_tags WHERE chunk_id = ?1", id));
  return {};
}

Result<void> PromptChunkRepository::soft_delete_by_source_image(db::DbConnection& conn,
                                                                const std::string& source_image_id) {
  // Tags first, while the subselect still sees the chunks as live.
  CORVANA_TRY(
      conn.execute("DELETE FROM chunk_tags WHERE chunk_id IN ( SELECT id FROM prompt_chunks WHERE "
                   "source_image_id = ?1 AND "
                   "is_deleted = 0 )",
                   source_image_id));
  CORVANA_TRY(
      conn.execute("UPDATE prompt_chunks SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE "
                   "source_image_id = ?1 "
                   "AND is_deleted = 0",
                   source_image_id));
  return {};
}

Result<void> PromptChunkRepository::replace_for_source_image(db::DbConnection& conn,
                                                             const std::string& source_image_id,
                                                             const std::vector<models::NewPromptChunk>& chunks) {
  // The deferral below must never outlive a failed call: without a
  // transaction of the caller's, it takes one of its own.
  if (!conn.in_transaction()) {
    return db::with_transaction(
        conn, [&](db::DbConnection& tx) { return replace_for_source_image(tx, source_image_id, chunks); });
  }
  std::vector<std::string> old;
  {
    auto st = CORVANA_TRY(
        conn.cached("SELECT id FROM prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0"));
    st.bind(1, source_image_id);
    while (CORVANA_TRY(st.step())) old.push_back(CORVANA_TRY(st.get_text(0)));
  }
  // The tag aggregates are kept once for the whole image, as a bundle keeps
  // them per batch. Row by row, every tag the image lost whose oldest or
  // newest row it held was looked for again across the library, each time
  // it lost a row. Such tags are only listed here; the readers of those
  // extremes read them again first (db::refresh_stale_tag_stats_before_reading),
  // once for however many images were analysed meanwhile.
  CORVANA_TRY_VOID(db::defer_tag_index(conn));
  db::DeferredTagChanges deferred;
  for (const auto& chunk : chunks) CORVANA_TRY(create_chunk(conn, source_image_id, chunk, &deferred));
  // A tombstone's tag rows are listed by the triggers of prompt_chunks.
  for (const auto& id : old) CORVANA_TRY_VOID(soft_delete(conn, id));
  return db::fold_deferred_tag_index(conn, deferred);
}

Result<std::vector<models::PromptChunk>> PromptChunkRepository::list_by_source_image(
    db::DbConnection& conn, const std::string& source_image_id) {
  auto st =
      CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                               " FROM prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0 ORDER BY "
                               "created_at ASC"));
  st.bind(1, source_image_id);
  return read_all(st);
}

Result<std::vector<models::PromptChunk>> PromptChunkRepository::list_all(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) +
                                     " FROM prompt_chunks WHERE is_deleted = 0 ORDER BY created_at DESC"));
  return read_all(st);
}

Result<std::vector<models::PromptChunk>> PromptChunkRepository::list_by_persona(
    db::DbConnection& conn, const std::string& persona_id) {
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT prompt_chunks.id, prompt_chunks.source_image_id, prompt_chunks.category, "
      "prompt_chunks.text_en, "
      "prompt_chunks.confidence, prompt_chunks.created_at, prompt_chunks.local_updated_at, "
      "prompt_chunks.is_deleted FROM prompt_chunks INNER JOIN source_images ON source_images.id = "
      "prompt_chunks.source_image_id INNER JOIN persona_source_image_mappings psim ON psim.source_image_id = "
      "source_images.id WHERE psim.persona_id = ?1 AND psim.is_deleted = 0 AND source_images.is_deleted = 0 "
      "AND "
      "prompt_chunks.is_deleted = 0 ORDER BY source_images.created_at ASC, prompt_chunks.created_at ASC"));
  st.bind(1, persona_id);
  return read_all(st);
}

Result<void> PromptChunkRepository::append(db::DbConnection& conn, const std::string& source_image_id,
                                           const std::vector<models::PromptChunkTextUpdate>& updates,
                                           const std::vector<models::NewPromptChunk>& creates) {
  for (const auto& u : updates) {
    auto current = CORVANA_TRY(get(conn, u.id));
    if (!current || current->source_image_id != source_image_id) {
      return unexpected(
          AppError::not_found("prompt_chunk " + u.id + " not found on source image " + source_image_id));
    }
    CORVANA_TRY(update(conn, u.id, u.text_en));
  }
  for (const auto& c : creates) CORVANA_TRY(create(conn, source_image_id, c));
  return {};
}

Result<std::vector<models::PromptChunk>> PromptChunkRepository::list_dirty_since(db::DbConnection& conn,
                                                                                 const std::string& cursor) {
  std::vector<models::PromptChunk> out;
  CORVANA_TRY_VOID(
      for_each_dirty_since(conn, cursor, [&](const models::PromptChunk& c) { out.push_back(c); }));
  return out;
}

Result<void> PromptChunkRepository::for_each_dirty_since(
    db::DbConnection& conn, const std::string& cursor,
    const std::function<void(const models::PromptChunk&)>& each, bool by_stamp) {
  // In table order the stamp is only a filter ("+" keeps the stamp index out):
  // a scan of the table straight through instead of a lookup per row.
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT " + std::string(kColumns) + " FROM prompt_chunks WHERE " +
      (by_stamp ? "local_updated_at" : "+local_updated_at") +
      " > ?1 AND source_image_id NOT IN (SELECT id FROM source_images WHERE is_demo = 1)" +
      (by_stamp ? " ORDER BY local_updated_at ASC" : "")));
  st.bind(1, cursor);
  models::PromptChunk row;
  while (CORVANA_TRY(st.step())) {
    CORVANA_TRY_VOID(read_row(st, row));
    each(row);
  }
  return {};
}

Result<bool> PromptChunkRepository::merge_from_sync(db::DbConnection& conn, const models::PromptChunk& row) {
  const bool changed = CORVANA_TRY(merge_row_from_sync(conn, row));
  if (changed) CORVANA_TRY_VOID(retag_merged(conn, row));
  return changed;
}

Result<void> PromptChunkRepository::retag_merged(db::DbConnection& conn, const models::PromptChunk& row) {
  return replace_chunk_tags(conn, row.id,
                            row.is_deleted ? std::string_view() : std::string_view(row.text_en));
}

Result<bool> PromptChunkRepository::merge_row_from_sync(db::DbConnection& conn,
                                                        const models::PromptChunk& row) {
  static const std::string sql = "INSERT INTO prompt_chunks (" + std::string(kSyncColumns) +
                                 ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)" + std::string(kSyncConflict);
  const auto changed =
      CORVANA_TRY(conn.execute(sql, row.id, row.source_image_id, row.category, row.text_en, row.confidence,
                               row.created_at, row.local_updated_at, row.is_deleted ? 1 : 0));
  return changed > 0;
}

Result<void> PromptChunkRepository::retag_merged_rows(db::DbConnection& conn, const std::vector<MergedChunk>& rows,
                                                      db::DeferredTagChanges& deferred) {
  if (rows.empty()) return {};
  // While the tag index is deferred, the per-row triggers of chunk_tags stand
  // aside: the tag rows that go and come are listed for the fold here.
  const bool deferring =
      CORVANA_TRY(conn.query_int64("SELECT EXISTS (SELECT 1 FROM tag_index_deferral)")).value_or(0) != 0;
  // Under the deferral every trigger of chunk_tags stands aside by its own
  // condition, yet its program still runs for each row and makes SQLite keep
  // a statement journal per row: half the cost of writing a tag row. This
  // connection leaves triggers out while it writes nothing but tag rows. It
  // is a setting of the connection, not a change of the schema, which every
  // other connection would have to read again.
  std::optional<db::TriggersOff> triggers_off;
  if (deferring) triggers_off.emplace(conn);
  std::unordered_map<std::string_view, const MergedChunk*> last;
  last.reserve(rows.size());
  for (const auto& row : rows) last[row.id] = &row;
  auto stored = CORVANA_TRY(conn.cached("SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = ?1"));
  auto remove = CORVANA_TRY(conn.cached("DELETE FROM chunk_tags WHERE chunk_id = ?1 AND tag_key = ?2"));
  auto add = CORVANA_TRY(conn.cached("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)"));
  std::vector<ExtractedTag> had;
  const auto holds = [](const std::vector<ExtractedTag>& tags, const ExtractedTag& t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
  };
  for (const auto& row : rows) {
    auto it = last.find(row.id);
    if (it == last.end()) continue;  // already done
    const MergedChunk& final_row = *it->second;
    last.erase(it);
    const auto wanted = final_row.is_deleted ? std::vector<ExtractedTag>() : extract_tags(final_row.text_en);
    had.clear();
    stored.reset();
    stored.bind(1, final_row.id);
    while (CORVANA_TRY(stored.step()))
      had.push_back({CORVANA_TRY(stored.get_text(0)), CORVANA_TRY(stored.get_text(1))});
    // Its values as the aggregates count them, when it is live.
    const bool counted = deferring && CORVANA_TRY(deferred.chunk(conn, final_row.id));
    // A row whose key stays with another spelling goes and comes back.
    for (const auto& t : had) {
      if (holds(wanted, t)) continue;
      remove.reset();
      remove.bind_all(final_row.id, t.key);
      CORVANA_TRY(remove.run());
      if (counted) deferred.add(-1, t.key, t.text);
    }
    for (const auto& t : wanted) {
      if (holds(had, t)) continue;
      add.reset();
      add.bind_all(final_row.id, t.key, t.text);
      CORVANA_TRY(add.run());
      if (counted) deferred.add(1, t.key, t.text);
    }
  }
  return {};
}

Result<models::PromptChunk> PromptChunkRepository::upsert_from_sync(db::DbConnection& conn,
                                                                    const models::PromptChunk& row) {
  CORVANA_TRY(merge_from_sync(conn, row));
  auto st =
      CORVANA_TRY(conn.prepare("SELECT " + std::string(kColumns) + " FROM prompt_chunks WHERE id = ?1"));
  st.bind(1, row.id);
  if (!CORVANA_TRY(st.step())) {
    return unexpected(AppError::not_found("prompt_chunk " + row.id + " not found after upsert"));
  }
  return from_row(st);
}

}  // namespace corvana
