#include "repositories/tag_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace corvana {

namespace {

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

struct FirstSeen {
  std::string tag_en;
  std::string category;
};

// The spelling and category the given tags are shown with: those of the
// oldest live chunk in the whole library that carries each (by creation
// time, then row order), whatever the scope; kept per tag by the tag
// aggregates.
Result<std::unordered_map<std::string, FirstSeen>> first_seen_of(db::DbConnection& conn,
                                                                 const std::vector<std::string>& keys) {
  std::unordered_map<std::string, FirstSeen> out;
  auto st = CORVANA_TRY(conn.prepare("SELECT first_tag_en, first_category FROM tag_stats WHERE tag_key = ?1"));
  for (const auto& key : keys) {
    st.reset();
    st.bind(1, key);
    if (CORVANA_TRY(st.step())) out.emplace(key, FirstSeen{CORVANA_TRY(st.get_text(0)), CORVANA_TRY(st.get_text(1))});
  }
  return out;
}

// The live tag keys of one image, each once, through its chunks.
constexpr std::string_view kImageKeys =
    "SELECT DISTINCT ct.tag_key FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id "
    "WHERE pc.source_image_id = ?1 AND pc.is_deleted = 0";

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
  // The whole library's counts are kept per tag; a persona's are counted
  // over its images' chunks. Either way the spelling and category are the
  // library-wide first sighting.
  std::string sql =
      persona_id
          ? "SELECT ts.tag_key, ts.first_tag_en, ts.first_category, c.count FROM (SELECT ct.tag_key AS tag_key, "
            "COUNT(*) AS count FROM persona_source_image_mappings psim CROSS JOIN prompt_chunks pc ON "
            "pc.source_image_id = psim.source_image_id CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE "
            "psim.persona_id = ?1 AND psim.is_deleted = 0 AND pc.is_deleted = 0 GROUP BY ct.tag_key) c CROSS JOIN "
            "tag_stats ts ON ts.tag_key = c.tag_key ORDER BY c.count DESC, c.tag_key ASC"
          : "SELECT tag_key, first_tag_en, first_category, chunks FROM tag_stats ORDER BY chunks DESC, tag_key ASC";
  auto st = CORVANA_TRY(conn.prepare(sql));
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
  // The selected images carry the tag on a live chunk (within the persona's
  // images when one is given); each of their other tags counts once per image.
  std::vector<std::string> selected;
  std::int64_t n = 0;
  std::unordered_map<std::string, std::int64_t> counts;
  if (persona_id) {
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT it.source_image_id FROM persona_source_image_mappings psim CROSS JOIN image_tags it ON "
        "it.tag_key = ?1 AND it.source_image_id = psim.source_image_id WHERE psim.persona_id = ?2 AND "
        "psim.is_deleted = 0"));
    st.bind_all(tag_key, *persona_id);
    while (CORVANA_TRY(st.step())) selected.push_back(CORVANA_TRY(st.get_text(0)));
    n = static_cast<std::int64_t>(selected.size());
  } else {
    n = CORVANA_TRY(conn.query_int64("SELECT images FROM tag_stats WHERE tag_key = ?1", tag_key)).value_or(0);
  }
  if (n == 0) return std::vector<models::CooccurringTagEntry>{};

  auto keys_st = CORVANA_TRY(conn.prepare(std::string(kImageKeys)));
  auto add_keys_of = [&](const std::string& image, std::int64_t sign) -> Result<void> {
    keys_st.reset();
    keys_st.bind(1, image);
    while (CORVANA_TRY(keys_st.step())) {
      auto key = CORVANA_TRY(keys_st.get_text_view(0));
      if (key != tag_key) counts[std::string(key)] += sign;
    }
    return {};
  };
  if (!persona_id) {
    const auto library = CORVANA_TRY(conn.query_int64("SELECT COUNT(*) FROM source_images")).value_or(0);
    if (n * 2 > library) {
      // A tag on most images: every tag's own image count, less the images
      // that lack the selected tag, reads far fewer rows than the images
      // that have it.
      auto all = CORVANA_TRY(conn.prepare("SELECT tag_key, images FROM tag_stats WHERE tag_key <> ?1"));
      all.bind(1, tag_key);
      while (CORVANA_TRY(all.step())) counts.emplace(CORVANA_TRY(all.get_text(0)), CORVANA_TRY(all.get_int64(1)));
      auto others = CORVANA_TRY(conn.prepare(
          "SELECT si.id FROM source_images si WHERE NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.tag_key = ?1 "
          "AND it.source_image_id = si.id)"));
      others.bind(1, tag_key);
      while (CORVANA_TRY(others.step())) CORVANA_TRY_VOID(add_keys_of(CORVANA_TRY(others.get_text(0)), -1));
    } else {
      auto st = CORVANA_TRY(conn.prepare("SELECT source_image_id FROM image_tags WHERE tag_key = ?1"));
      st.bind(1, tag_key);
      while (CORVANA_TRY(st.step())) selected.push_back(CORVANA_TRY(st.get_text(0)));
    }
  }
  for (const auto& image : selected) CORVANA_TRY_VOID(add_keys_of(image, 1));

  std::vector<std::pair<std::string, std::int64_t>> ranked;
  ranked.reserve(counts.size());
  for (auto& [key, count] : counts)
    if (count > 0) ranked.emplace_back(key, count);
  const std::size_t keep = std::min<std::size_t>(ranked.size(), limit);
  auto before = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), before);
  ranked.resize(keep);
  std::vector<std::string> shown_keys;
  for (const auto& r : ranked) shown_keys.push_back(r.first);
  const auto shown = CORVANA_TRY(first_seen_of(conn, shown_keys));

  std::vector<models::CooccurringTagEntry> out;
  for (auto& [key, count] : ranked) {
    models::CooccurringTagEntry e;
    if (count > std::numeric_limits<std::int32_t>::max())
      return unexpected(db::database_error("Integer " + std::to_string(count) + " out of range at index 3"));
    e.count = static_cast<std::int32_t>(count);
    e.percentage = rounded_percentage(count, n);
    // Every counted tag has a live chunk, so it has a first sighting.
    if (auto it = shown.find(key); it != shown.end()) {
      e.tag_en = it->second.tag_en;
      e.category = it->second.category;
    }
    e.tag_key = std::move(key);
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
      "SELECT ct.tag_key, COUNT(*) AS count, MIN(pc.created_at) AS first_seen, MAX(pc.created_at) AS last_seen "
      "FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id WHERE " +
      scope.where + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  bind_scope(st, scope);
  std::vector<models::TagInsightsExportRow> out;
  while (CORVANA_TRY(st.step())) {
    models::TagInsightsExportRow r;
    r.tag_key = CORVANA_TRY(st.get_text(0));
    r.count = CORVANA_TRY(get_i32(st, 1));
    r.first_seen = CORVANA_TRY(st.get_text(2));
    r.last_seen = CORVANA_TRY(st.get_text(3));
    if (auto it = names.find(r.tag_key); it != names.end()) r.persona_names = std::move(it->second);
    out.push_back(std::move(r));
  }
  std::vector<std::string> keys;
  for (const auto& r : out) keys.push_back(r.tag_key);
  const auto shown = CORVANA_TRY(first_seen_of(conn, keys));
  for (auto& r : out) {
    if (auto it = shown.find(r.tag_key); it != shown.end()) {
      r.tag_en = it->second.tag_en;
      r.category = it->second.category;
    }
  }
  return out;
}

}  // namespace corvana
