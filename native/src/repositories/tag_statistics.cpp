#include "repositories/tag_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace corvana {

namespace {

// A tag is shown with the spelling and category of the oldest live chunk in
// the whole library that carries it (by creation time, then row order),
// whatever the persona scope. As the one min() of a grouped query, this key
// makes SQLite take the row's other bare columns from that chunk. char(1)
// ends the time so that a time that is a prefix of another sorts first, as
// it does when the two are compared alone; a missing time sorts first.
constexpr std::string_view kFirstSeenKey =
    "MIN(CASE WHEN pc.created_at IS NULL THEN '0' ELSE '1' || pc.created_at END || char(1) || "
    "printf('%020d', pc.rowid))";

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

// 1 for a row of the persona's images (every row without a persona), as an
// expression to sum; the persona's images are listed once per statement.
std::string in_scope(const std::optional<std::string>& persona_id) {
  if (!persona_id) return "1";
  return "(pc.source_image_id IN (SELECT psim.source_image_id FROM persona_source_image_mappings psim WHERE "
         "psim.persona_id = ? AND psim.is_deleted = 0))";
}

struct FirstSeen {
  std::string tag_en;
  std::string category;
};

// The spelling and category every tag is shown with, by tag key.
Result<std::unordered_map<std::string, FirstSeen>> first_seen_by_tag(db::DbConnection& conn) {
  auto st = CORVANA_TRY(conn.prepare("SELECT ct.tag_key, ct.tag_en, pc.category, " + std::string(kFirstSeenKey) +
                                     std::string(kLiveTagRows) + " GROUP BY ct.tag_key"));
  std::unordered_map<std::string, FirstSeen> out;
  while (CORVANA_TRY(st.step())) {
    auto key = CORVANA_TRY(st.get_text(0));
    out.emplace(std::move(key), FirstSeen{CORVANA_TRY(st.get_text(1)), CORVANA_TRY(st.get_text(2))});
  }
  return out;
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
  // One pass: the count in scope, and the first-seen spelling and category
  // from all live chunks.
  auto st = CORVANA_TRY(conn.prepare("SELECT ct.tag_key, ct.tag_en, pc.category, SUM(" + in_scope(persona_id) +
                                     ") AS count, " + std::string(kFirstSeenKey) + std::string(kLiveTagRows) +
                                     " GROUP BY ct.tag_key HAVING count > 0 ORDER BY count DESC, ct.tag_key ASC"));
  if (persona_id) st.bind(1, *persona_id);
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

  // The other tags of the selected images, counted once per image. The rows
  // come image by image (each selected image's chunks through the image
  // index, then their tags), so the distinct tags of one image are gathered
  // and counted when the next image begins: no sort of every row by tag.
  auto st = CORVANA_TRY(conn.prepare(
      "WITH selected_images AS MATERIALIZED ( SELECT DISTINCT pc.source_image_id FROM chunk_tags ct JOIN "
      "prompt_chunks pc ON pc.id = ct.chunk_id WHERE " +
      scope.where +
      " ) SELECT s.source_image_id, ct.tag_key FROM selected_images s CROSS JOIN prompt_chunks pc ON "
      "pc.source_image_id = s.source_image_id CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE "
      "pc.is_deleted = 0"));
  bind_scope(st, scope);
  std::unordered_map<std::string, std::int64_t> counts;
  std::unordered_set<std::string> image_tags;
  std::string image;
  auto close_image = [&] {
    for (const auto& t : image_tags) ++counts[t];
    image_tags.clear();
  };
  while (CORVANA_TRY(st.step())) {
    auto row_image = CORVANA_TRY(st.get_text(0));
    if (row_image != image) {
      close_image();
      image = std::move(row_image);
    }
    auto key = CORVANA_TRY(st.get_text(1));
    if (key != tag_key) image_tags.insert(std::move(key));
  }
  close_image();

  std::vector<std::pair<std::string, std::int64_t>> ranked(counts.begin(), counts.end());
  const std::size_t keep = std::min<std::size_t>(ranked.size(), limit);
  auto before = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), before);
  std::vector<models::CooccurringTagEntry> out;
  for (std::size_t i = 0; i < keep; ++i) {
    models::CooccurringTagEntry e;
    e.tag_key = std::move(ranked[i].first);
    const auto n = ranked[i].second;
    if (n > std::numeric_limits<std::int32_t>::max())
      return unexpected(db::database_error("Integer " + std::to_string(n) + " out of range at index 3"));
    e.count = static_cast<std::int32_t>(n);
    e.percentage = rounded_percentage(n, selected);
    out.push_back(std::move(e));
  }
  if (out.empty()) return out;
  const auto shown = CORVANA_TRY(first_seen_by_tag(conn));
  for (auto& e : out) {
    // Every counted tag has a live chunk, so it has a first-seen row.
    if (auto it = shown.find(e.tag_key); it != shown.end()) {
      e.tag_en = it->second.tag_en;
      e.category = it->second.category;
    }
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

  const auto shown = CORVANA_TRY(first_seen_by_tag(conn));
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT ct.tag_key, COUNT(*) AS count, MIN(pc.created_at) AS first_seen, MAX(pc.created_at) AS last_seen "
      "FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE " +
      scope.where + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  bind_scope(st, scope);
  std::vector<models::TagInsightsExportRow> out;
  while (CORVANA_TRY(st.step())) {
    models::TagInsightsExportRow r;
    r.tag_key = CORVANA_TRY(st.get_text(0));
    if (auto it = shown.find(r.tag_key); it != shown.end()) {
      r.tag_en = it->second.tag_en;
      r.category = it->second.category;
    }
    r.count = CORVANA_TRY(get_i32(st, 1));
    r.first_seen = CORVANA_TRY(st.get_text(2));
    r.last_seen = CORVANA_TRY(st.get_text(3));
    if (auto it = names.find(r.tag_key); it != names.end()) r.persona_names = std::move(it->second);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvana
