#include "repositories/tag_statistics.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace corvana {

namespace {

// A tag is shown with the spelling and category of the oldest live chunk in
// the whole library that carries it, whatever the persona scope.
constexpr std::string_view kFirstSeenText =
    "(SELECT ct2.tag_en FROM chunk_tags ct2 JOIN prompt_chunks pc2 ON pc2.id = ct2.chunk_id WHERE "
    "ct2.tag_key = "
    "ct.tag_key AND pc2.is_deleted = 0 ORDER BY pc2.created_at ASC, pc2.rowid ASC LIMIT 1)";
constexpr std::string_view kFirstSeenCategory =
    "(SELECT pc2.category FROM chunk_tags ct2 JOIN prompt_chunks pc2 ON pc2.id = ct2.chunk_id WHERE "
    "ct2.tag_key = "
    "ct.tag_key AND pc2.is_deleted = 0 ORDER BY pc2.created_at ASC, pc2.rowid ASC LIMIT 1)";

// The scope condition and its parameters, bound positionally in this order.
struct Scope {
  std::string where;
  std::vector<std::string> params;
};

Scope build_scope(const std::string* tag_key, const std::optional<std::string>& persona_id) {
  Scope s;
  if (tag_key) {
    s.where = "ct.tag_key = ? AND ";
    s.params.push_back(*tag_key);
  }
  s.where += "pc.is_deleted = 0";
  if (persona_id) {
    s.where +=
        " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = "
        "pc.source_image_id AND psim.persona_id = ? AND psim.is_deleted = 0)";
    s.params.push_back(*persona_id);
  }
  return s;
}

// Binds the scope's parameters from index 1; answers the next free index.
int bind_scope(db::Statement& st, const Scope& s) {
  int i = 0;
  for (const auto& p : s.params) st.bind(++i, p);
  return i + 1;
}

Result<std::int32_t> get_i32(const db::Statement& st, int col) {
  const auto v = CORVANA_TRY(st.get_int64(col));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return unexpected(
        db::database_error("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col)));
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::int32_t rounded_percentage(std::int64_t part, std::int64_t whole) {
  const double p = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
  if (std::isnan(p)) return 0;
  const double r = std::round(p);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

Result<std::vector<models::TagCatalogEntry>> PromptChunkRepository::get_tag_catalog(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  const Scope scope = build_scope(nullptr, persona_id);
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT ct.tag_key, " + std::string(kFirstSeenText) + " AS tag_en, " + std::string(kFirstSeenCategory) +
      " AS category, COUNT(*) AS count FROM chunk_tags ct JOIN prompt_chunks pc ON "
      "pc.id = ct.chunk_id WHERE " +
      scope.where + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  bind_scope(st, scope);
  std::vector<models::TagCatalogEntry> out;
  while (CORVANA_TRY(st.step())) {
    models::TagCatalogEntry e;
    e.tag_key = CORVANA_TRY(st.get_text(0));
    e.tag_en = CORVANA_TRY(st.get_text(1));
    e.category = CORVANA_TRY(st.get_text(2));
    e.count = CORVANA_TRY(get_i32(st, 3));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<models::CooccurringTagEntry>> PromptChunkRepository::get_cooccurring_tags(
    db::DbConnection& conn, const std::string& tag_key, const std::optional<std::string>& persona_id,
    std::uint32_t limit) {
  const Scope scope = build_scope(&tag_key, persona_id);
  auto count_st =
      CORVANA_TRY(conn.prepare("SELECT COUNT(DISTINCT pc.source_image_id) FROM chunk_tags ct JOIN "
                               "prompt_chunks pc ON pc.id = ct.chunk_id "
                               "WHERE " +
                               scope.where));
  bind_scope(count_st, scope);
  std::int64_t selected = 0;
  if (CORVANA_TRY(count_st.step())) selected = CORVANA_TRY(count_st.get_int64(0));
  if (selected == 0) return std::vector<models::CooccurringTagEntry>{};

  auto st = CORVANA_TRY(conn.prepare(
      "WITH selected_images AS ( SELECT DISTINCT pc.source_image_id FROM chunk_tags ct JOIN prompt_chunks pc "
      "ON "
      "pc.id = ct.chunk_id WHERE " +
      scope.where + " ) SELECT ct.tag_key, " + std::string(kFirstSeenText) + " AS tag_en, " +
      std::string(kFirstSeenCategory) +
      " AS category, COUNT(DISTINCT pc.source_image_id) AS count FROM chunk_tags ct JOIN prompt_chunks pc ON "
      "pc.id = ct.chunk_id WHERE pc.source_image_id IN (SELECT source_image_id FROM selected_images) AND "
      "ct.tag_key != ? AND pc.is_deleted = 0 GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC LIMIT "
      "?"));
  int next = bind_scope(st, scope);
  st.bind(next, tag_key);
  st.bind(next + 1, static_cast<std::int64_t>(limit));
  std::vector<models::CooccurringTagEntry> out;
  while (CORVANA_TRY(st.step())) {
    models::CooccurringTagEntry e;
    e.tag_key = CORVANA_TRY(st.get_text(0));
    e.tag_en = CORVANA_TRY(st.get_text(1));
    e.category = CORVANA_TRY(st.get_text(2));
    e.count = CORVANA_TRY(get_i32(st, 3));
    e.percentage = rounded_percentage(CORVANA_TRY(st.get_int64(3)), selected);
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<models::TagInsightsExportRow>> PromptChunkRepository::get_tag_insights_export(
    db::DbConnection& conn, const std::optional<std::string>& persona_id) {
  const Scope scope = build_scope(nullptr, persona_id);

  std::unordered_map<std::string, std::vector<std::string>> names;
  {
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT DISTINCT ct.tag_key, p.name FROM chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id "
        "JOIN "
        "persona_source_image_mappings m ON m.source_image_id = pc.source_image_id AND m.is_deleted = 0 JOIN "
        "personas p ON p.id = m.persona_id AND COALESCE(p.is_deleted, 0) = 0 WHERE " +
        scope.where + " ORDER BY ct.tag_key ASC, p.name COLLATE NOCASE ASC, p.name ASC"));
    bind_scope(st, scope);
    while (CORVANA_TRY(st.step())) {
      auto key = CORVANA_TRY(st.get_text(0));
      names[std::move(key)].push_back(CORVANA_TRY(st.get_text(1)));
    }
  }

  auto st = CORVANA_TRY(conn.prepare(
      "SELECT ct.tag_key, " + std::string(kFirstSeenText) + " AS tag_en, " + std::string(kFirstSeenCategory) +
      " AS category, COUNT(*) AS count, MIN(pc.created_at) AS first_seen, MAX(pc.created_at) AS last_seen "
      "FROM "
      "chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE " +
      scope.where + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  bind_scope(st, scope);
  std::vector<models::TagInsightsExportRow> out;
  while (CORVANA_TRY(st.step())) {
    models::TagInsightsExportRow r;
    r.tag_key = CORVANA_TRY(st.get_text(0));
    r.tag_en = CORVANA_TRY(st.get_text(1));
    r.category = CORVANA_TRY(st.get_text(2));
    r.count = CORVANA_TRY(get_i32(st, 3));
    r.first_seen = CORVANA_TRY(st.get_text(4));
    r.last_seen = CORVANA_TRY(st.get_text(5));
    if (auto it = names.find(r.tag_key); it != names.end()) r.persona_names = std::move(it->second);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvana
