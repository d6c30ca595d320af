#pragma once
// Helpers for the database tests: a temporary directory and small queries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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

}  // namespace corvana::testing
