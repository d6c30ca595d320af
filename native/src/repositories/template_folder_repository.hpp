#pragma once
// The folder tree of the prompt templates. The root is not a row: a folder
// without a parent sits at the top level. Local writes keep the tree sound
// (valid names, no two siblings named alike, at most eight levels, no cycles);
// rows that arrive through sync may break any of that, so every walk here
// keeps a visited set and stops at a missing or deleted parent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"
#include "models/template_folder.hpp"

namespace corvana {

// The trimmed name, or InvalidInput when it is empty, longer than 80
// characters, or holds a slash, a backslash or a control character.
Result<std::string> validate_folder_name(std::string_view name);

// The first `n` Unicode scalar values of `text` (all of it when shorter).
std::string truncate_chars(std::string_view text, size_t n);

struct TemplateFolderRepository {
  static constexpr size_t kMaxNameChars = 80;
  static constexpr uint32_t kMaxDepth = 8;
  static constexpr uint64_t kFirstClashNumber = 2;

  // Reads "id, parent_id, name, created_at, updated_at, local_updated_at, is_deleted".
  static Result<models::TemplateFolder> from_row(const db::Statement& st);

  static Result<std::optional<models::TemplateFolder>> get(db::DbConnection& conn, const std::string& id);
  static Result<models::TemplateFolder> require(db::DbConnection& conn, const std::string& id);
  // Every live folder of the tree, by name (ASCII case folded), then id.
  static Result<std::vector<models::TemplateFolder>> list_all(db::DbConnection& conn);
  // InvalidInput when a live sibling under `parent_id` (nullopt: the top level)
  // already has `name` (ASCII case folded), leaving out `exclude_id`.
  static Result<void> ensure_name_free(db::DbConnection& conn, const std::optional<std::string>& parent_id,
                                       const std::string& name, const std::optional<std::string>& exclude_id);
  // Live folders from `id` up to the top level, itself included; 0 when `id`
  // names no live folder.
  static Result<uint32_t> depth_of(db::DbConnection& conn, const std::string& id);
  // Levels of the live subtree under `id`, itself included (at least 1).
  static Result<uint32_t> subtree_height(db::DbConnection& conn, const std::string& id);

  static Result<models::TemplateFolder> create(db::DbConnection& conn,
                                               const models::NewTemplateFolder& input);
  static Result<models::TemplateFolder> rename(db::DbConnection& conn, const std::string& id,
                                               const std::string& name);
  static Result<models::TemplateFolder> move_to_parent(db::DbConnection& conn, const std::string& id,
                                                       const std::optional<std::string>& parent_id);
  // "delete": moves the folder's live templates to the root and its direct
  // sub-folders to the top level (numbering names that would clash), then
  // tombstones the folder. Several statements: run it inside a transaction.
  static Result<models::DeletedFolderSummary> remove(db::DbConnection& conn, const std::string& id);

  // Rows changed after `cursor` (stamp text; "" lists all), tombstones included.
  static Result<std::vector<models::TemplateFolder>> list_dirty_since(db::DbConnection& conn,
                                                                      const std::string& cursor);
  // Newest-wins merge of a row from another device: an equal or older stamp
  // leaves the local row; the row's own stamps are stored.
  static Result<bool> upsert_from_sync(db::DbConnection& conn, const models::TemplateFolder& row);
};

}  // namespace corvana
