#pragma once
// Helpers for the database tests: a temporary directory and small queries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvana-db-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every row of a query as "a|b|c" lines; NULL reads "NULL".
inline std::vector<std::string> rows(db::DbConnection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().display();
  if (!st) return out;
  for (;;) {
    auto more = st->step();
    EXPECT_TRUE(more) << sql << ": " << more.error().display();
    if (!more || !*more) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) line += '|';
      if (st->is_null(i)) {
        line += "NULL";
      } else if (auto t = st->get_text(i)) {
        line += *t;
      } else if (auto n = st->get_int64(i)) {
        line += std::to_string(*n);
      } else if (auto d = st->get_double(i)) {
        std::ostringstream s;
        s << *d;
        line += s.str();
      } else {
        line += "<blob>";
      }
    }
    out.push_back(line);
  }
  return out;
}

inline std::string one(db::DbConnection& conn, const std::string& sql) {
  auto r = rows(conn, sql);
  return r.empty() ? "<no row>" : r.front();
}

inline void exec_ok(db::DbConnection& conn, const std::string& sql) {
  auto r = conn.exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().display();
}

// Where the full-text rows stand: the rows, each led by its image's rowid,
// and the newest change listed.
struct FullTextState {
  std::vector<std::string> rows;
  std::string seq;
};
inline FullTextState full_text_state(db::DbConnection& conn) {
  const auto seq = rows(conn, "SELECT coalesce(max(seq), 0) FROM text_index_changes");
  return {rows(conn, "SELECT rowid >> 32, rowid, chunk_id, text_en FROM prompt_chunks_fts ORDER BY rowid"),
          seq.empty() ? "0" : seq.front()};
}

// The rows have a new version whenever they changed, and the changes listed
// since `before` name every image whose rows differ (or one lists none);
// the newest change is of the current version.
inline void expect_full_text_changes_listed(db::DbConnection& conn, const FullTextState& before,
                                            const std::string& version_before) {
  const FullTextState now = full_text_state(conn);
  const auto version = rows(conn, "SELECT version FROM text_index_version");
  std::vector<std::string> a = before.rows, b = now.rows, differ;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(differ));
  if (differ.empty()) return;
  EXPECT_NE(version, std::vector<std::string>{version_before});
  EXPECT_EQ(rows(conn, "SELECT version FROM text_index_changes ORDER BY seq DESC LIMIT 1"), version);
  const auto listed = rows(conn, "SELECT image_rowid FROM text_index_changes WHERE seq > " + before.seq);
  if (std::find(listed.begin(), listed.end(), "NULL") != listed.end()) return;
  for (const auto& row : differ) {
    const std::string image = row.substr(0, row.find('|'));
    EXPECT_NE(std::find(listed.begin(), listed.end(), image), listed.end()) << "image " << image << " not listed";
  }
}

}  // namespace corvana::testing
