// Reads arbitrary bytes as another device's metadata bundle and applies what
// reads to a fresh database in memory. Besides not crashing, it checks the
// database afterwards: intact, every reference resolving, each live chunk's
// tag rows exactly the tags of its text and none for a tombstone; and that
// applying the same rows again changes nothing (newest-wins settles).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "db/db_connection.hpp"
#include "db/migrations.hpp"
#include "json/record.hpp"
#include "models/sync_local.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "sync/sync_bundle.hpp"

namespace {

namespace db = corvana::db;
namespace m = corvana::models;

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "sync_bundle_fuzz: %s\n", what.c_str());
  abort();
}

db::DbConnection open_memory() {
  auto conn = db::DbConnection::open(":memory:");
  if (!conn) fail("cannot open a database in memory: " + conn.error().display());
  return std::move(*conn);
}

// A migrated database, made once and copied for every input.
db::DbConnection& migrated_template() {
  static db::DbConnection conn = [] {
    db::DbConnection c = open_memory();
    if (auto r = db::run_migrations(c); !r) fail("migrations failed: " + r.error().display());
    return c;
  }();
  return conn;
}

db::DbConnection fresh_database() {
  db::DbConnection conn = open_memory();
  sqlite3_backup* b = sqlite3_backup_init(conn.raw(), "main", migrated_template().raw(), "main");
  if (!b || sqlite3_backup_step(b, -1) != SQLITE_DONE) fail("cannot copy the migrated database");
  sqlite3_backup_finish(b);
  return conn;
}

bool step(db::Statement& st) {
  auto more = st.step();
  if (!more) fail("query failed: " + more.error().display());
  return *more;
}

std::string text(const db::Statement& st, int col) {
  auto v = st.get_text(col);
  if (!v) fail("column read failed: " + v.error().display());
  return *v;
}

std::set<std::string> text_rows(db::DbConnection& conn, const std::string& sql) {
  auto st = conn.prepare(sql);
  if (!st) fail("query failed: " + st.error().display());
  std::set<std::string> out;
  for (;;) {
    auto more = st->step();
    if (!more) fail("query failed: " + more.error().display());
    if (!*more) break;
    auto v = st->get_optional_text(0);
    out.insert(v && *v ? **v : "NULL");
  }
  return out;
}

void check_database(db::DbConnection& conn) {
  if (auto ok = text_rows(conn, "PRAGMA quick_check"); ok != std::set<std::string>{"ok"})
    fail("database not intact");
  if (!text_rows(conn, "SELECT \"table\" FROM pragma_foreign_key_check").empty())
    fail("a row references a missing row");
  if (!text_rows(conn,
                 "SELECT chunk_id FROM chunk_tags WHERE chunk_id NOT IN (SELECT id FROM prompt_chunks WHERE "
                 "is_deleted = 0)")
           .empty())
    fail("tag rows of a missing or deleted chunk");
  auto st = conn.prepare("SELECT id, text_en FROM prompt_chunks WHERE is_deleted = 0");
  if (!st) fail("query failed");
  while (step(*st)) {
    const std::string id = text(*st, 0);
    const std::string chunk_text = text(*st, 1);
    std::set<std::string> expected;
    for (const auto& t : corvana::extract_tags(chunk_text)) expected.insert(t.key + "\x1f" + t.text);
    auto tag_st = conn.prepare("SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = ?1");
    if (!tag_st) fail("query failed");
    tag_st->bind(1, id);
    std::set<std::string> stored;
    while (step(*tag_st)) stored.insert(text(*tag_st, 0) + "\x1f" + text(*tag_st, 1));
    if (stored != expected) fail("tag rows of chunk " + id + " differ from its text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  auto parsed = nlohmann::json::parse(begin, begin + size, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return 0;
  auto rows = corvana::json::from_value<m::SyncBundleRows>(parsed);
  if (!rows) return 0;

  db::DbConnection conn = fresh_database();
  const corvana::LogSink quiet = [](const std::string&) {};
  auto first = corvana::sync_bundle::apply_bundle(conn, *rows, quiet);
  if (conn.in_transaction()) fail("the apply left a transaction open");
  check_database(conn);
  if (!first) return 0;

  // Translations merge by source rank as well as by stamp, so rows of one
  // key that contradict each other may take turns; the id-keyed tables settle.
  m::SyncBundleRows again = *rows;
  again.tag_translations.clear();
  auto second = corvana::sync_bundle::apply_bundle(conn, again, quiet);
  if (!second) fail("a second application failed: " + second.error().display());
  if (*second != 0) fail("a second application changed " + std::to_string(*second) + " rows");
  check_database(conn);
  return 0;
}
