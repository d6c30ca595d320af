/*
 * Stores the template folder tree in SQLite and turns edits into checked updates of one table.
 * Local creates, renames and moves first validate the name, then look up live rows for the parent,
 * the depth and a clashing sibling, and only then write; the row handed back is read again from
 * the table. Those checks and the write are separate statements, so the answer holds only while
 * nothing else writes in between. Local writes refresh local_updated_at, the stamp that
 * list_dirty_since selects by and upsert_from_sync compares, while merged rows bypass the tree
 * checks and keep the stamp they came with.
 */
#include "repositories/template_folder_repository.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "repositories/prompt_chunk_repository.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace corvana {

namespace {

using models::TemplateFolder;

// from_row reads these by position, so a change of order here must be made there too.
constexpr std::string_view kColumns =
    "id, parent_id, name, created_at, updated_at, local_updated_at, is_deleted";

using utf8::is_white_space;
using utf8::next_code_point;

// Remembers the byte offset just past the last code point that is not white space: "ab  " gives 2,
// so "ab" stays. Text of white space alone leaves the offset at 0 and comes back empty. The view
// returned points into the caller's text.
std::string_view trim_end(std::string_view s) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    UChar32 c = next_code_point(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

// Clamps instead of casting straight away, since a bare cast would wrap a value outside the 32-bit
// range.
uint32_t to_count(std::int64_t n) {
  return static_cast<uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<uint32_t>::max()));
}

std::string select_sql(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM template_folders ";
  sql += rest;
  return sql;
}

// Drains a statement built by select_sql. The first failing step or unreadable row ends the read
// with its error, and the rows gathered so far are dropped.
Result<std::vector<TemplateFolder>> read_all(db::Statement& st) {
  std::vector<TemplateFolder> out;
  while (CORVANA_TRY(st.step())) out.push_back(CORVANA_TRY(TemplateFolderRepository::from_row(st)));
  return out;
}

// Uses IS and IS NOT because both ids may be NULL. A NULL parent then matches the top-level rows,
// where "=" would match nothing, and a NULL exclude_id leaves no row out. NOCASE folds ASCII
// letters only, so "Notes" and "notes" clash while "É" and "é" do not.
Result<bool> name_taken(db::DbConnection& conn, const std::optional<std::string>& parent_id,
                        const std::string& name, const std::optional<std::string>& exclude_id) {
  auto n = CORVANA_TRY(
      conn.query_int64("SELECT COUNT(*) FROM template_folders WHERE parent_id IS ?1 AND is_deleted = 0 "
                       "AND name = ?2 COLLATE NOCASE AND id IS NOT ?3",
                       parent_id, name, exclude_id));
  return n.value_or(0) > 0;
}

AppError depth_error() {
  return AppError::invalid_input("folders can be nested at most " +
                                 std::to_string(TemplateFolderRepository::kMaxDepth) + " levels deep");
}

AppError folder_not_found(const std::string& id) {
  return AppError::not_found("template folder " + id + " not found");
}

AppError cycle_error() {
  return AppError::invalid_input("a folder cannot be moved into itself or one of its sub-folders");
}

}  // namespace

// Trimming comes first, so surrounding white space neither counts towards the limit nor makes a
// blank name pass. The length is counted in code points, not bytes: 80 three-byte characters are
// accepted although they take 240 bytes.
Result<std::string> validate_folder_name(std::string_view name) {
  std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return unexpected(AppError::invalid_input("folder name must not be empty"));
  size_t chars = 0;
  bool bad_char = false;
  for (size_t i = 0; i < trimmed.size();) {
    UChar32 c = next_code_point(trimmed, i);
    ++chars;
    // Only noted here, so the loop still counts the whole name and a name that is both too long
    // and badly formed is reported as too long. The last range covers DEL and the C1 controls.
    if (c <= 0x1F || c == '/' || c == '\\' || (c >= 0x7F && c <= 0x9F)) bad_char = true;
  }
  if (chars > TemplateFolderRepository::kMaxNameChars)
    return unexpected(AppError::invalid_input("folder name is longer than " +
                                              std::to_string(TemplateFolderRepository::kMaxNameChars) +
                                              " characters"));
  if (bad_char)
    return unexpected(
        AppError::invalid_input("folder name must not contain '/', '\\' or control characters"));
  return std::string(trimmed);
}

// Advances by whole code points, so the cut never splits a UTF-8 sequence.
std::string truncate_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < text.size(); ++count) next_code_point(text, i);
  return std::string(text.substr(0, i));
}

Result<TemplateFolder> TemplateFolderRepository::from_row(const db::Statement& st) {
  TemplateFolder f;
  f.id = CORVANA_TRY(st.get_text(0));
  f.parent_id = CORVANA_TRY(st.get_optional_text(1));
  f.name = CORVANA_TRY(st.get_text(2));
  f.created_at = CORVANA_TRY(st.get_text(3));
  f.updated_at = CORVANA_TRY(st.get_text(4));
  f.local_updated_at = CORVANA_TRY(st.get_text(5));
  f.is_deleted = CORVANA_TRY(st.get_bool(6));
  return f;
}

// Tombstoned rows are filtered out, so callers see a deleted folder exactly like one that never
// existed.
Result<std::optional<TemplateFolder>> TemplateFolderRepository::get(db::DbConnection& conn,
                                                                    const std::string& id) {
  auto st = CORVANA_TRY(conn.prepare(select_sql("WHERE id = ?1 AND is_deleted = 0")));
  st.bind(1, id);
  if (!CORVANA_TRY(st.step())) return std::optional<TemplateFolder>{};
  return std::optional<TemplateFolder>(CORVANA_TRY(from_row(st)));
}

Result<TemplateFolder> TemplateFolderRepository::require(db::DbConnection& conn, const std::string& id) {
  auto found = CORVANA_TRY(get(conn, id));
  if (!found) return unexpected(folder_not_found(id));
  return std::move(*found);
}

Result<std::vector<TemplateFolder>> TemplateFolderRepository::list_all(db::DbConnection& conn) {
  auto st =
      CORVANA_TRY(conn.prepare(select_sql("WHERE is_deleted = 0 ORDER BY name COLLATE NOCASE ASC, id ASC")));
  return read_all(st);
}

Result<void> TemplateFolderRepository::ensure_name_free(db::DbConnection& conn,
                                                        const std::optional<std::string>& parent_id,
                                                        const std::string& name,
                                                        const std::optional<std::string>& exclude_id) {
  if (CORVANA_TRY(name_taken(conn, parent_id, name, exclude_id)))
    return unexpected(AppError::invalid_input("a folder named \"" + name + "\" already exists here"));
  return {};
}

// Climbs parent by parent, one query per level: for c inside b inside a, asking for c gives 3. If
// the parents form a loop, insert fails on the first folder met twice and the walk ends, with each
// folder counted once.
Result<uint32_t> TemplateFolderRepository::depth_of(db::DbConnection& conn, const std::string& id) {
  uint32_t depth = 0;
  std::unordered_set<std::string> visited;
  std::string current = id;
  while (visited.insert(current).second) {
    auto folder = CORVANA_TRY(get(conn, current));
    if (!folder) break;
    ++depth;
    if (!folder->parent_id) break;
    current = *folder->parent_id;
  }
  return depth;
}

// Goes down breadth first, one generation per round, so the number of rounds is the height: a
// folder with children but no grandchildren gives 2. The id itself is not looked up, which is why
// even an unknown one gives 1.
Result<uint32_t> TemplateFolderRepository::subtree_height(db::DbConnection& conn, const std::string& id) {
  std::unordered_set<std::string> visited{id};
  std::vector<std::string> level{id};
  uint32_t height = 0;
  auto st =
      CORVANA_TRY(conn.prepare("SELECT id FROM template_folders WHERE parent_id = ?1 AND is_deleted = 0"));
  while (!level.empty()) {
    ++height;
    std::vector<std::string> next;
    for (const auto& parent : level) {
      // The one prepared statement serves all parents; it has to be reset before it can be bound
      // and stepped again.
      st.reset();
      st.bind(1, parent);
      while (CORVANA_TRY(st.step())) {
        std::string child = CORVANA_TRY(st.get_text(0));
        // A child already seen is not queued again, otherwise a loop in the parents would keep the
        // rounds going forever.
        if (visited.insert(child).second) next.push_back(std::move(child));
      }
    }
    level = std::move(next);
  }
  return height;
}

Result<TemplateFolder> TemplateFolderRepository::create(db::DbConnection& conn,
                                                        const models::NewTemplateFolder& input) {
  std::string name = CORVANA_TRY(validate_folder_name(input.name));
  if (input.parent_id) {
    if (!CORVANA_TRY(get(conn, *input.parent_id))) return unexpected(folder_not_found(*input.parent_id));
    // The new folder sits one level below its parent: a parent at level 7 puts it at 8, which is
    // allowed, and a parent at level 8 is refused.
    if (CORVANA_TRY(depth_of(conn, *input.parent_id)) >= kMaxDepth) return unexpected(depth_error());
  }
  CORVANA_TRY_VOID(ensure_name_free(conn, input.parent_id, name, std::nullopt));
  std::string id = new_uuid_v4();
  CORVANA_TRY(
      conn.execute("INSERT INTO template_folders (id, parent_id, name, local_updated_at) VALUES (?1, ?2, ?3, "
                   "CURRENT_TIMESTAMP)",
                   id, input.parent_id, name));
  // Read back because the insert leaves some columns, such as created_at, to the database.
  auto stored = CORVANA_TRY(get(conn, id));
  if (!stored) return unexpected(AppError::not_found("template folder " + id + " not found after insert"));
  return std::move(*stored);
}

Result<TemplateFolder> TemplateFolderRepository::rename(db::DbConnection& conn, const std::string& id,
                                                        const std::string& new_name) {
  std::string name = CORVANA_TRY(validate_folder_name(new_name));
  auto folder = CORVANA_TRY(require(conn, id));
  // The folder's own id is left out, so changing only the case of its name is not a clash with
  // itself.
  CORVANA_TRY_VOID(ensure_name_free(conn, folder.parent_id, name, id));
  CORVANA_TRY(
      conn.execute("UPDATE template_folders SET name = ?1, updated_at = CURRENT_TIMESTAMP, local_updated_at "
                   "= CURRENT_TIMESTAMP "
                   "WHERE id = ?2",
                   name, id));
  return require(conn, id);
}

Result<TemplateFolder> TemplateFolderRepository::move_to_parent(db::DbConnection& conn, const std::string& id,
                                                                const std::optional<std::string>& target) {
  auto folder = CORVANA_TRY(require(conn, id));
  // Moving to the present parent writes nothing, so the stamp stays and the folder is not sent
  // through sync again.
  if (target == folder.parent_id) return folder;
  if (!target) {
    // At the top level the folder's own height is the whole depth. A taller subtree can stem from
    // merged rows, which skip the depth check.
    if (CORVANA_TRY(subtree_height(conn, id)) > kMaxDepth) return unexpected(depth_error());
  } else {
    if (!CORVANA_TRY(get(conn, *target))) return unexpected(folder_not_found(*target));
    if (*target == id) return unexpected(cycle_error());
    // Up from the target: meeting the folder means the target lies inside it.
    std::unordered_set<std::string> visited;
    std::string current = *target;
    for (;;) {
      if (current == id) return unexpected(cycle_error());
      // A loop among the ancestors that does not contain the folder ends the climb here.
      if (!visited.insert(current).second) break;
      auto step = CORVANA_TRY(get(conn, current));
      if (!step || !step->parent_id) break;
      current = *step->parent_id;
    }
    // The deepest folder lands at the target's depth plus the moved height: depth 5 with height 3
    // gives 8 and passes, height 4 gives 9 and is refused. The sum is taken in 64 bits so it
    // cannot wrap.
    uint64_t levels = uint64_t{CORVANA_TRY(depth_of(conn, *target))} + CORVANA_TRY(subtree_height(conn, id));
    if (levels > kMaxDepth) return unexpected(depth_error());
  }
  CORVANA_TRY_VOID(ensure_name_free(conn, target, folder.name, id));
  CORVANA_TRY(conn.execute(
      "UPDATE template_folders SET parent_id = ?1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
      target, id));
  return require(conn, id);
}

Result<models::DeletedFolderSummary> TemplateFolderRepository::remove(db::DbConnection& conn,
                                                                      const std::string& id) {
  CORVANA_TRY_VOID(require(conn, id));
  models::DeletedFolderSummary summary;
  summary.moved_templates = to_count(CORVANA_TRY(
      conn.execute("UPDATE prompt_templates SET folder_id = NULL, local_updated_at = CURRENT_TIMESTAMP "
                   "WHERE folder_id = ?1 AND is_deleted = 0",
                   id)));

  // The children are collected before the loop changes their parent_id, the very column this query
  // selects by; the inner scope also ends the statement before the writes start.
  std::vector<TemplateFolder> children;
  {
    auto st = CORVANA_TRY(conn.prepare(
        select_sql("WHERE parent_id = ?1 AND is_deleted = 0 ORDER BY name COLLATE NOCASE ASC, id ASC")));
    st.bind(1, id);
    children = CORVANA_TRY(read_all(st));
  }
  summary.moved_folders = to_count(static_cast<std::int64_t>(children.size()));

  for (const auto& child : children) {
    std::string chosen = child.name;
    // Children move one at a time, so this check also sees those already moved. Two children both
    // named "Notes", possible after a merge, end up as "Notes" and "Notes 2".
    if (CORVANA_TRY(name_taken(conn, std::nullopt, chosen, child.id))) {
      // Each candidate stays within the name limit; the suffix is ASCII, so its
      // length in bytes is its length in characters. Finitely many rows can
      // hold only finitely many names, so some number is free.
      for (uint64_t n = kFirstClashNumber;; ++n) {
        std::string suffix = " " + std::to_string(n);
        // Makes room for the suffix: " 2" leaves 78 characters of the name, " 10" leaves 77. The
        // inner min keeps the unsigned subtraction from wrapping.
        std::string base = truncate_chars(child.name, kMaxNameChars - std::min(suffix.size(), kMaxNameChars));
        // The cut may fall right after a space, which would otherwise double up with the one in
        // the suffix.
        chosen = std::string(trim_end(base)) + suffix;
        if (!CORVANA_TRY(name_taken(conn, std::nullopt, chosen, child.id))) break;
      }
    }
    // updated_at changes only with the name; a plain move refreshes just the sync stamp, as in
    // move_to_parent.
    if (chosen != child.name) {
      CORVANA_TRY(conn.execute(
          "UPDATE template_folders SET parent_id = NULL, name = ?1, updated_at = CURRENT_TIMESTAMP, "
          "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
          chosen, child.id));
      ++summary.renamed_folders;
    } else {
      CORVANA_TRY(conn.execute(
          "UPDATE template_folders SET parent_id = NULL, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
          child.id));
    }
  }

  // The row stays as a tombstone with a new stamp, so that list_dirty_since can pass the deletion
  // on.
  CORVANA_TRY(conn.execute(
      "UPDATE template_folders SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
  return summary;
}

Result<std::vector<TemplateFolder>> TemplateFolderRepository::list_dirty_since(db::DbConnection& conn,
                                                                               const std::string& cursor) {
  // Stamps are compared as text and strictly, so a row stamped exactly at the cursor is left out.
  auto st =
      CORVANA_TRY(conn.prepare(select_sql("WHERE local_updated_at > ?1 ORDER BY local_updated_at ASC")));
  st.bind(1, cursor);
  return read_all(st);
}

// On a conflict created_at keeps its local value and the other columns are taken over, a tombstone
// included. When the stamp is not newer the WHERE skips the update, no row counts as changed and
// the answer is false.
Result<bool> TemplateFolderRepository::upsert_from_sync(db::DbConnection& conn, const TemplateFolder& row) {
  const auto changed = CORVANA_TRY(conn.execute(
      "INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, local_updated_at, "
      "is_deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET parent_id = excluded.parent_id, "
      "name = excluded.name, updated_at = excluded.updated_at, local_updated_at = excluded.local_updated_at, "
      "is_deleted = excluded.is_deleted WHERE excluded.local_updated_at > template_folders.local_updated_at",
      row.id, row.parent_id, row.name, row.created_at, row.updated_at, row.local_updated_at,
      row.is_deleted ? 1 : 0));
  return changed > 0;
}

}  // namespace corvana
