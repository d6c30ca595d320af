#include "repositories/vault_search.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <variant>

#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"

namespace corvana {

namespace {

using Value = std::variant<std::string, std::int64_t>;

struct Filter {
  std::vector<std::string> fragments{"si.is_deleted = 0"};
  std::vector<Value> values;

  std::string joined() const {
    std::string out;
    for (const auto& f : fragments) {
      if (!out.empty()) out += " AND ";
      out += f;
    }
    return out;
  }
};

void bind_values(db::Statement& st, const std::vector<Value>& values) {
  int i = 0;
  for (const auto& v : values) std::visit([&](const auto& x) { st.bind(++i, x); }, v);
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// The tag keys in their first order, each once: a repeated key asks nothing
// more of an image, and must not make an AND impossible to satisfy.
std::vector<std::string> distinct_in_order(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : tags)
    if (seen.insert(t).second) out.push_back(t);
  return out;
}

// The distinct keys of an AND, rarest first. The frequency is counted only up
// to a bound on the tag index, so a very common key costs a bounded scan.
Result<std::vector<std::string>> and_tags_rarest_first(db::DbConnection& conn, std::vector<std::string> tags) {
  if (tags.size() < 2) return tags;
  auto st = CORVANA_TRY(
      conn.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM chunk_tags WHERE tag_key = ?1 LIMIT 100000)"));
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    st.reset();
    st.bind(1, tags[i]);
    if (!CORVANA_TRY(st.step())) return unexpected(db::database_error("tag frequency gave no row"));
    order.emplace_back(CORVANA_TRY(st.get_int64(0)), i);
  }
  std::stable_sort(order.begin(), order.end());
  std::vector<std::string> out;
  for (const auto& [n, i] : order) out.push_back(std::move(tags[i]));
  return out;
}

// `tags`: the distinct keys, rarest first for an AND.
Filter build_filter(const models::VaultSearchInput& in, const std::vector<std::string>& tags) {
  Filter f;
  if (in.persona_id) {
    f.fragments.emplace_back(
        "EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = si.id "
        "AND psim.persona_id = ? AND psim.is_deleted = 0)");
    f.values.emplace_back(*in.persona_id);
  } else if (in.unmapped_only) {
    f.fragments.emplace_back(
        "NOT EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = si.id "
        "AND psim.is_deleted = 0)");
  }

  if (!tags.empty()) {
    if (in.match_mode == "OR") {
      // Any one key on any live chunk.
      f.fragments.push_back(
          "si.id IN (SELECT pc.source_image_id FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = "
          "ct.chunk_id WHERE ct.tag_key IN (" +
          placeholders(tags.size()) + ") AND pc.is_deleted = 0)");
      for (const auto& t : tags) f.values.emplace_back(t);
    } else {
      // Every key on some live chunk of the image, not necessarily the same
      // one. The rarest key picks the candidates; the others are checked per
      // candidate, which costs far less than grouping every row of every key.
      // CROSS JOIN fixes the join order: without statistics SQLite would
      // otherwise walk every row of a key for each candidate.
      f.fragments.emplace_back(
          "si.id IN (SELECT pc.source_image_id FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = "
          "ct.chunk_id WHERE ct.tag_key = ? AND pc.is_deleted = 0)");
      f.values.emplace_back(tags.front());
      for (std::size_t i = 1; i < tags.size(); ++i) {
        f.fragments.emplace_back(
            "EXISTS (SELECT 1 FROM prompt_chunks pc CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND "
            "ct.tag_key = ? WHERE pc.source_image_id = si.id AND pc.is_deleted = 0)");
        f.values.emplace_back(tags[i]);
      }
    }
  }

  if (in.query) {
    auto text = trim_unicode_space(*in.query);
    if (!text.empty()) {
      f.fragments.emplace_back(
          "(si.id IN (SELECT pc.source_image_id FROM prompt_chunks pc INNER JOIN prompt_chunks_fts fts ON "
          "fts.chunk_id = pc.id WHERE pc.is_deleted = 0 AND prompt_chunks_fts MATCH ?) OR si.original_name "
          "LIKE ? ESCAPE '\\')");
      f.values.emplace_back(VaultSearch::fts_phrase(text));
      f.values.emplace_back(VaultSearch::like_contains_pattern(text));
    }
  }

  if (!in.subject_types.empty()) {
    std::string parts;
    for (const auto& s : in.subject_types) {
      if (!parts.empty()) parts += " OR ";
      if (s == "UNCLASSIFIED") {
        parts += "si.subject_type IS NULL";
      } else {
        parts += "si.subject_type = ?";
        f.values.emplace_back(s);
      }
    }
    f.fragments.push_back("(" + parts + ")");
  }
  return f;
}

}  // namespace

std::uint32_t VaultSearch::effective_page_size(std::uint32_t limit) {
  if (limit == 0) return 1;
  return limit > kMaxPageSize ? kMaxPageSize : limit;
}

std::string VaultSearch::fts_phrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string VaultSearch::like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

Result<models::VaultSearchPage> VaultSearch::search_paginated(db::DbConnection& conn,
                                                              const models::VaultSearchInput& input) {
  const std::uint32_t page_size = effective_page_size(input.limit);
  auto tags = distinct_in_order(input.tags);
  if (input.match_mode != "OR") tags = CORVANA_TRY(and_tags_rarest_first(conn, std::move(tags)));
  Filter filter = build_filter(input, tags);
  const std::string where = filter.joined();

  models::VaultSearchPage page;
  {
    auto st = CORVANA_TRY(conn.prepare("SELECT COUNT(*) FROM source_images si WHERE " + where));
    bind_values(st, filter.values);
    if (!CORVANA_TRY(st.step())) return unexpected(db::database_error("vault search count gave no row"));
    auto n = CORVANA_TRY(st.get_int64(0));
    if (n < 0 || n > UINT32_MAX) return unexpected(db::database_error("vault search count out of range"));
    page.total_count = static_cast<std::uint32_t>(n);
  }

  std::string page_where = where;
  std::vector<Value> values = filter.values;
  if (input.cursor) {
    const auto& cursor = *input.cursor;
    auto bar = cursor.find('|');
    if (bar == std::string::npos)
      return unexpected(AppError::invalid_input("malformed vault search cursor: " + cursor));
    std::string time = cursor.substr(0, bar);
    std::string id = cursor.substr(bar + 1);
    // "before (time, id) in the listing order" as a row value, which the
    // (created_at DESC, id DESC) index can seek to directly instead of walking
    // every row of the earlier pages. A NULL time fails both forms alike.
    page_where += " AND (si.created_at, si.id) < (?, ?)";
    values.emplace_back(std::move(time));
    values.emplace_back(std::move(id));
  }
  values.emplace_back(static_cast<std::int64_t>(page_size) + 1);

  auto st = CORVANA_TRY(conn.prepare(std::string("SELECT ") + std::string(SourceImageRepository::kColumnsSi) +
                                     " FROM source_images si WHERE " + page_where +
                                     " ORDER BY si.created_at DESC, si.id DESC LIMIT ?"));
  bind_values(st, values);
  while (CORVANA_TRY(st.step())) page.items.push_back(CORVANA_TRY(SourceImageRepository::from_row(st)));

  if (page.items.size() > page_size) {
    page.items.resize(page_size);
    const auto& last = page.items.back();
    page.next_cursor = last.created_at + "|" + last.id;
  }
  page.tags_by_image_id = CORVANA_TRY(tags_by_image(conn, page.items));
  return page;
}

Result<std::map<std::string, std::vector<std::string>>> VaultSearch::tags_by_image(
    db::DbConnection& conn, const std::vector<models::SourceImage>& images) {
  std::map<std::string, std::vector<std::string>> out;
  if (images.empty()) return out;
  // Rows come unsorted and are put in chunk creation order here: a stable
  // sort keeps the database's order within one second, and spares SQLite a
  // temporary sort of every tag row of the page.
  auto st = CORVANA_TRY(conn.prepare(
      "SELECT pc.source_image_id, pc.created_at, ct.tag_key, ct.tag_en FROM prompt_chunks pc INNER JOIN "
      "chunk_tags ct ON ct.chunk_id = pc.id WHERE pc.is_deleted = 0 AND pc.source_image_id IN (" +
      placeholders(images.size()) + ")"));
  int i = 0;
  for (const auto& img : images) st.bind(++i, img.id);
  struct Row {
    std::string created_at, key, text;
  };
  std::map<std::string, std::vector<Row>> by_image;
  while (CORVANA_TRY(st.step())) {
    auto image_id = CORVANA_TRY(st.get_text(0));
    by_image[std::move(image_id)].push_back(
        {CORVANA_TRY(st.get_optional_text(1)).value_or(""), CORVANA_TRY(st.get_text(2)),
         CORVANA_TRY(st.get_text(3))});
  }
  for (auto& [image_id, rows] : by_image) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.created_at < b.created_at; });
    std::unordered_set<std::string> seen;
    auto& list = out[image_id];
    for (auto& r : rows)
      if (seen.insert(r.key).second) list.push_back(std::move(r.text));
  }
  return out;
}

}  // namespace corvana
