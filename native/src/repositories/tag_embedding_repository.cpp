/*
 * Keeps one embedding per tag key in tag_embeddings. save writes the entry and then reads the row
 * back, so its caller gets what the table holds; both that read and list_all select kColumns and
 * turn rows into models through from_row.
 */
#include "repositories/tag_embedding_repository.hpp"

#include <limits>
#include <string>

namespace corvana {

namespace {
// The order matches from_row's indices 0 to 5; change both together.
constexpr std::string_view kColumns = "tag_key, tag_text, model_id, dim, embedding, created_at";
}  // namespace

Result<models::TagEmbedding> TagEmbeddingRepository::from_row(const db::Statement& st) {
  models::TagEmbedding e;
  e.tag_key = CORVANA_TRY(st.get_text(0));
  e.tag_text = CORVANA_TRY(st.get_text(1));
  e.model_id = CORVANA_TRY(st.get_text(2));
  const auto dim = CORVANA_TRY(st.get_int64(3));
  // The column is read as 64 bits and checked before narrowing: 2147483648 gives an error here,
  // where the bare cast would turn it into -2147483648.
  if (dim < std::numeric_limits<std::int32_t>::min() || dim > std::numeric_limits<std::int32_t>::max()) {
    return unexpected(db::database_error("Integer " + std::to_string(dim) + " out of range at index 3"));
  }
  e.dim = static_cast<std::int32_t>(dim);
  e.embedding = CORVANA_TRY(st.get_blob(4));
  e.created_at = CORVANA_TRY(st.get_text(5));
  return e;
}

Result<models::TagEmbedding> TagEmbeddingRepository::save(db::DbConnection& conn,
                                                          const models::NewTagEmbedding& entry) {
  {
    // created_at is in neither the insert list nor the update list, so a replaced row keeps its
    // own. The enclosing block ends this statement's life before the read below is prepared.
    auto st =
        CORVANA_TRY(conn.prepare("INSERT INTO tag_embeddings (tag_key, tag_text, model_id, dim, embedding) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5) "
                                 "ON CONFLICT(tag_key) DO UPDATE SET tag_text = excluded.tag_text, model_id "
                                 "= excluded.model_id, dim = "
                                 "excluded.dim, embedding = excluded.embedding"));
    // Fills ?1 to ?4 in argument order; the blob is bound apart as ?5, so both calls depend on the
    // placeholder order.
    st.bind_all(entry.tag_key, entry.tag_text, entry.model_id, entry.dim);
    st.bind_blob(5, entry.embedding);
    CORVANA_TRY(st.run());
  }
  auto st = CORVANA_TRY(
      conn.prepare("SELECT " + std::string(kColumns) + " FROM tag_embeddings WHERE tag_key = ?1"));
  st.bind(1, entry.tag_key);
  // The row was just written, so finding none is reported as an error.
  if (!CORVANA_TRY(st.step())) return unexpected(db::database_error("Query returned no rows"));
  return from_row(st);
}

Result<std::vector<models::TagEmbedding>> TagEmbeddingRepository::list_all(db::DbConnection& conn) {
  auto st = CORVANA_TRY(
      conn.prepare("SELECT " + std::string(kColumns) + " FROM tag_embeddings ORDER BY tag_key ASC"));
  std::vector<models::TagEmbedding> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(from_row(st)));
  return out;
}

}  // namespace corvana
