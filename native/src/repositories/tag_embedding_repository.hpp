#pragma once
// The cache of tag embeddings made on this device: one vector per tag key,
// stored and returned as given (no checks of key form or blob length).
#include <vector>

#include "db/db_connection.hpp"
#include "models/tag_embedding.hpp"

namespace corvana {

struct TagEmbeddingRepository {
  // "tag_key, tag_text, model_id, dim, embedding, created_at"
  static Result<models::TagEmbedding> from_row(const db::Statement& st);
  // Inserts the key or replaces everything of it but its first `created_at`.
  static Result<models::TagEmbedding> save(db::DbConnection& conn, const models::NewTagEmbedding& entry);
  // Every row of every model, by key in byte order.
  static Result<std::vector<models::TagEmbedding>> list_all(db::DbConnection& conn);
};

}  // namespace corvana
