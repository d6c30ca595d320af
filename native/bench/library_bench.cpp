// Library benchmark: seeds a deterministic library and prints the p50 and p95
// of the gallery's searches, the tag views, opening the vault, the cost of a
// write, and the upgrade that adds the tag aggregates.
//
//   library_bench [--keep DIR] [--only TEXT] [SIZE ...]
//       default sizes: 1000 10000 100000 (CORVANA_BENCH_SMALL=1 leaves out
//       100000); --only measures just the figures whose name contains TEXT
//       (or one of its parts between '|').
//
// About ten chunks per image with about ten tags each, drawn from a Zipf
// distributed vocabulary of 20,000 tags. The first 10,000 images are made
// through the repositories; a larger library repeats them with other ids and
// times a few seconds later. The library is seeded at the schema version
// before the tag aggregates and then upgraded, which is timed. With --keep
// the seeded databases stay in DIR and are reused by the next run of the same
// size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "db/db_connection.hpp"
#include "db/migrations.hpp"
#include "db/tag_aggregates_fill.hpp"
#include "db/transaction.hpp"
#include "json/record.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/persona_source_image_mapping_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "repositories/source_image_repository.hpp"
#include "repositories/tag_translation_repository.hpp"
#include "repositories/vault_search.hpp"

using namespace corvana;
namespace fs = std::filesystem;

namespace {

constexpr int kVocabulary = 20000;
constexpr int kChunksPerImage = 10;
constexpr int kTagsPerChunk = 10;
constexpr int kPersonas = 20;
constexpr std::uint32_t kPageSize = 100;  // the gallery's page
constexpr std::uint32_t kOpeningPageSize = 24;  // the vault's first screen of cards
constexpr int kBatch = 500;               // images per seeding transaction
constexpr int kMadeImages = 10000;        // made through the repositories; the rest are copies

[[noreturn]] void die(const std::string& what, const AppError& e) {
  std::fprintf(stderr, "library_bench: %s: %s\n", what.c_str(), e.display().c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) die(what, r.error());
  return std::move(*r);
}
inline void must(Result<void> r, const std::string& what) {
  if (!r) die(what, r.error());
}

// splitmix64: the same numbers on every platform and library.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

std::string uuid_of(Rng& rng) {
  std::uint64_t a = rng.next(), b = rng.next();
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

// Pronounceable words from a rank, unique per rank.
std::string word_of(int n) {
  static const char* syl[] = {"ka", "ro", "mi", "ten", "sa", "lu", "ve", "dor", "ni", "pa", "shi", "qua",
                              "bel", "to", "ra", "zen", "fi", "mo", "gal", "ur", "el", "va", "cy", "ox"};
  constexpr int k = sizeof syl / sizeof *syl;
  std::string w;
  do {
    w += syl[n % k];
    n /= k;
  } while (n > 0);
  return w;
}

// The vocabulary: rank 0 is the most common tag. Every third tag has two
// words, so phrases exist for the full-text search.
std::vector<std::string> make_vocabulary() {
  std::vector<std::string> v;
  v.reserve(kVocabulary);
  for (int r = 0; r < kVocabulary; ++r) {
    std::string t = word_of(r + 24);
    if (r % 3 == 1) t += " " + word_of((r * 7 + 13) % kVocabulary);
    if (r % 11 == 5) t[0] = static_cast<char>(t[0] - 'a' + 'A');
    v.push_back(std::move(t));
  }
  return v;
}

struct Zipf {
  std::vector<double> cdf;
  explicit Zipf(int n) : cdf(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) cdf[i] = (sum += 1.0 / (i + 1));
    for (auto& c : cdf) c /= sum;
  }
  int draw(Rng& rng) const {
    auto it = std::lower_bound(cdf.begin(), cdf.end(), rng.unit());
    return static_cast<int>(std::min<std::ptrdiff_t>(it - cdf.begin(), cdf.size() - 1));
  }
};

std::string stamp_of(std::int64_t seconds_after_epoch) {
  std::time_t t = static_cast<std::time_t>(seconds_after_epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

struct Library {
  std::vector<std::string> vocabulary;
  std::vector<std::string> persona_ids;
  std::string biggest_persona;
};

const char* kCategories[] = {"subject", "style", "composition", "lighting", "color", "mood", "camera", "setting"};
const char* kSubjects[] = {"PHOTO_PERSON", "ANIME_PERSON", "LANDSCAPE", "OBJECT", "ANIMAL", "ARCHITECTURE"};

// Seeds `images` images. Images and chunks arrive as synced rows (the path
// that keeps the given creation times, so the library spans two years);
// personas, mappings and translations are made as the user makes them.
Library seed(db::DbConnection& conn, int images) {
  Library lib;
  lib.vocabulary = make_vocabulary();
  Zipf zipf(kVocabulary);
  Rng rng{42};

  must(db::with_transaction(conn,
                            [&](db::DbConnection& tx) -> Result<void> {
                              for (int p = 0; p < kPersonas; ++p) {
                                auto persona = CORVANA_TRY(PersonaRepository::create(
                                    tx, "Persona " + std::to_string(p), std::nullopt, std::nullopt, std::nullopt));
                                lib.persona_ids.push_back(persona.id);
                              }
                              return {};
                            }),
       "seed personas");
  lib.biggest_persona = lib.persona_ids[0];

  const std::int64_t start = 1672531200;  // 2023-01-01 00:00:00
  const std::int64_t span = 2LL * 365 * 24 * 3600;
  const int made = std::min(images, kMadeImages);
  for (int first = 0; first < made; first += kBatch) {
    const int last = std::min(made, first + kBatch);
    must(db::with_transaction(
             conn,
             [&](db::DbConnection& tx) -> Result<void> {
               for (int i = first; i < last; ++i) {
                 models::SourceImage img;
                 img.id = uuid_of(rng);
                 img.image_local_path = "images/" + img.id + "/" + img.id + ".jpg";
                 img.thumbnail_local_path = "thumbnails/" + img.id + "/" + img.id + ".jpg";
                 char name[64];
                 std::snprintf(name, sizeof name, i % 97 == 0 ? "portrait %d%% final.png" : "IMG_%06d.jpg", i);
                 img.original_name = name;
                 img.metadata = R"({"model":"bench"})";
                 // Evenly spread, every 50th image sharing its neighbour's second.
                 const int slot = i % 50 == 49 ? i - 1 : i;
                 img.created_at = stamp_of(start + span * slot / made);
                 img.local_updated_at = img.created_at;
                 img.width = 1024;
                 img.height = 1536;
                 img.file_size_bytes = 200000 + static_cast<std::uint32_t>(rng.below(800000));
                 if (rng.below(5) != 0) {
                   img.subject_type = kSubjects[rng.below(std::size(kSubjects))];
                   img.subject_type_source = "model";
                 }
                 CORVANA_TRY(SourceImageRepository::upsert_from_sync(tx, img));

                 for (int c = 0; c < kChunksPerImage; ++c) {
                   models::PromptChunk chunk;
                   chunk.id = uuid_of(rng);
                   chunk.source_image_id = img.id;
                   chunk.category = kCategories[c % std::size(kCategories)];
                   for (int t = 0; t < kTagsPerChunk; ++t) {
                     if (t) chunk.text_en += ", ";
                     chunk.text_en += lib.vocabulary[zipf.draw(rng)];
                   }
                   chunk.confidence = 0.9;
                   chunk.created_at = stamp_of(start + span * i / made + c);
                   chunk.local_updated_at = chunk.created_at;
                   CORVANA_TRY(PromptChunkRepository::upsert_from_sync(tx, chunk));
                 }

                 // 30% in the Inbox, the rest with one or two personas; persona 0 is the biggest.
                 const auto roll = rng.below(10);
                 if (roll >= 3) {
                   const auto p = rng.below(3) == 0 ? 0 : rng.below(kPersonas);
                   CORVANA_TRY(PersonaSourceImageMappingRepository::create(tx, lib.persona_ids[p], img.id));
                   if (roll == 9) {
                     CORVANA_TRY(PersonaSourceImageMappingRepository::create(
                         tx, lib.persona_ids[(p + 1) % kPersonas], img.id));
                   }
                 }
               }
               return {};
             }),
         "seed images");
  }

  // Copies of the images made, with their chunks, tag rows and mappings,
  // each copy a few seconds after its original. The secondary indexes of the
  // copied tables are dropped meanwhile and built again after, in one sorted
  // pass each, rather than taking millions of inserts at random places.
  std::vector<std::string> indexes;
  if (images > made) {
    // The originals, each row with the rowid of its image, read without
    // the indexes about to go.
    must(conn.exec(
             "CREATE TEMP TABLE orig_images AS SELECT rowid AS n, * FROM source_images;"
             "CREATE TEMP TABLE orig_chunks AS SELECT si.rowid AS n, pc.* FROM source_images si JOIN prompt_chunks "
             "pc ON pc.source_image_id = si.id ORDER BY pc.rowid;"
             "CREATE TEMP TABLE orig_tags AS SELECT si.rowid AS n, ct.* FROM source_images si JOIN prompt_chunks pc "
             "ON pc.source_image_id = si.id JOIN chunk_tags ct ON ct.chunk_id = pc.id;"
             "CREATE TEMP TABLE orig_mappings AS SELECT si.rowid AS n, m.* FROM source_images si JOIN "
             "persona_source_image_mappings m ON m.source_image_id = si.id;"),
         "originals");
    auto st = must(conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name "
                                "IN ('source_images', 'prompt_chunks', 'chunk_tags', "
                                "'persona_source_image_mappings')"),
                   "indexes");
    while (must(st.step(), "indexes")) indexes.push_back(must(st.get_text(0), "indexes"));
    auto names = must(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                                   "tbl_name IN ('source_images', 'prompt_chunks', 'chunk_tags', "
                                   "'persona_source_image_mappings')"),
                      "indexes");
    std::vector<std::string> dropped;
    while (must(names.step(), "indexes")) dropped.push_back(must(names.get_text(0), "indexes"));
    for (const auto& name : dropped) must(conn.exec("DROP INDEX \"" + name + "\""), "drop index");
  }
  for (int copy = 1; copy * made < images; ++copy) {
    const int count = std::min(made, images - copy * made);
    const std::string suffix = "-" + std::to_string(copy);
    const std::string shift = "+" + std::to_string(copy * 3) + " seconds";
    must(db::with_transaction(
             conn,
             [&](db::DbConnection& tx) -> Result<void> {
               CORVANA_TRY(tx.execute(
                   "INSERT INTO source_images (id, image_local_path, original_name, metadata, created_at, "
                   "local_updated_at, is_deleted, thumbnail_local_path, width, height, file_size_bytes, "
                   "subject_type, subject_type_source, is_demo) SELECT id || ?1, image_local_path, original_name, "
                   "metadata, datetime(created_at, ?2), local_updated_at, is_deleted, thumbnail_local_path, width, "
                   "height, file_size_bytes, subject_type, subject_type_source, is_demo FROM temp.orig_images WHERE "
                   "n <= ?3 ORDER BY n",
                   suffix, shift, static_cast<std::int64_t>(count)));
               CORVANA_TRY(tx.execute(
                   "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, created_at, "
                   "local_updated_at, is_deleted) SELECT pc.id || ?1, pc.source_image_id || ?1, pc.category, "
                   "pc.text_en, pc.confidence, datetime(pc.created_at, ?2), pc.local_updated_at, pc.is_deleted FROM "
                   "temp.orig_chunks pc WHERE pc.n <= ?3",
                   suffix, shift, static_cast<std::int64_t>(count)));
               CORVANA_TRY(tx.execute(
                   "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) SELECT ct.chunk_id || ?1, ct.tag_key, "
                   "ct.tag_en FROM temp.orig_tags ct WHERE ct.n <= ?2",
                   suffix, static_cast<std::int64_t>(count)));
               CORVANA_TRY(tx.execute(
                   "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, created_at, "
                   "local_updated_at, is_deleted) SELECT m.id || ?1, m.persona_id, m.source_image_id || ?1, "
                   "m.created_at, m.local_updated_at, m.is_deleted FROM temp.orig_mappings m WHERE m.n <= ?2",
                   suffix, static_cast<std::int64_t>(count)));
               return {};
             }),
         "copy images");
  }
  for (const auto& sql : indexes) must(conn.exec(sql), "index");
  if (images > made) {
    must(conn.exec("DROP TABLE temp.orig_images; DROP TABLE temp.orig_chunks; DROP TABLE temp.orig_tags; DROP "
                   "TABLE temp.orig_mappings;"),
         "originals");
  }

  // Translations of the most common third of the vocabulary into Korean.
  must(db::with_transaction(conn,
                            [&](db::DbConnection& tx) -> Result<void> {
                              for (int r = 0; r < kVocabulary; r += 3) {
                                models::NewTagTranslation t;
                                t.tag_en = unicode_lower(lib.vocabulary[r]);
                                t.language = "ko";
                                t.translated_text = "번역 " + std::to_string(r);
                                t.source = r % 2 ? "cloud" : "dictionary";
                                CORVANA_TRY(TagTranslationRepository::save(tx, t));
                              }
                              return {};
                            }),
       "seed translations");
  return lib;
}

struct Figures {
  double p50 = 0, p95 = 0;
  double cpu_p50 = 0;  // CPU time of this thread: steadier than wall time on a busy machine
  std::size_t runs = 0;
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs `f` `reps` times after one warm-up run, stopping early once 20 seconds
// have gone (after at least three runs, or two when the warm-up alone took
// seconds), so one slow query cannot hold the whole run.
Figures measure(int reps, const std::function<void()>& f, const std::function<void()>& before = {}) {
  const auto w0 = std::chrono::steady_clock::now();
  if (before) before();
  f();  // warm the page cache and the statement paths
  const int at_least = std::chrono::steady_clock::now() - w0 > std::chrono::seconds(5) ? 2 : 3;
  std::vector<double> ms, cpu;
  const auto budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < reps && (i < at_least || std::chrono::steady_clock::now() < budget_end); ++i) {
    if (before) before();
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_ms();
    f();
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(std::ceil(q * ms.size())) - 1)]; };
  return {at(0.50), at(0.95), cpu[(cpu.size() - 1) / 2], ms.size()};
}

models::VaultSearchInput page_request() {
  models::VaultSearchInput in;
  in.match_mode = "AND";
  in.limit = kPageSize;
  return in;
}

// What a figure is held against: a search (a page of the gallery, its
// "new" figure: nothing remembered), a tag view, or neither.
enum class Kind { Search, TagView, Other };

struct Worst {
  double p95 = 0;
  std::string name;
  void take(const std::string& n, double p) {
    if (p > p95) {
      p95 = p;
      name = n;
    }
  }
};

struct SizeResult {
  int images = 0;
  Worst search, tag_view;
};

SizeResult run_size(int images, const std::optional<fs::path>& keep, const std::string& only) {
  fs::path dir = keep ? *keep : fs::temp_directory_path() / ("corvana-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / ("library-" + std::to_string(images) + ".db");
  const bool reuse = keep && fs::exists(file);
  if (!reuse) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  }
  auto conn = must(db::DbConnection::open(file), "open");
  const int found_version = must(db::schema_version(conn), "version");
  if (!reuse) {
    // A new library is seeded as a version without the tag aggregates had it.
    const auto& all = db::embedded_migrations();
    const auto at = std::find_if(all.begin(), all.end(), [](const auto& m) { return m.name == "0027_tag_aggregates"; });
    must(db::run_migrations(conn, std::span(all.data(), static_cast<std::size_t>(at - all.begin()))), "migrate");
  } else {
    const auto m0 = std::chrono::steady_clock::now();
    must(db::run_migrations(conn), "migrate");
    if (found_version != db::latest_schema_version()) {
      std::printf("\nupgraded a kept library from version %d in %.1f s\n", found_version,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count());
    }
  }

  Library lib;
  const auto t0 = std::chrono::steady_clock::now();
  if (reuse) {
    lib.vocabulary = make_vocabulary();
    auto st = must(conn.prepare("SELECT id FROM personas WHERE name = 'Persona 0'"), "persona");
    if (must(st.step(), "persona")) lib.biggest_persona = must(st.get_text(0), "persona");
  } else {
    lib = seed(conn, images);
  }
  const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double upgrade_s = -1;
  if (!reuse) {
    must(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    const auto u0 = std::chrono::steady_clock::now();
    must(db::run_migrations(conn), "upgrade");
    upgrade_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();
  }
  // The application never runs ANALYZE, so neither does the benchmark.
  must(conn.exec("PRAGMA wal_checkpoint(TRUNCATE); DROP TABLE IF EXISTS sqlite_stat1;"), "checkpoint");
  const auto tag_rows = must(conn.query_int64("SELECT COUNT(*) FROM chunk_tags"), "count").value_or(0);
  const auto chunks = must(conn.query_int64("SELECT COUNT(*) FROM prompt_chunks"), "count").value_or(0);

  std::printf("\n%d images, %lld chunks, %lld tag rows; seeded in %.1f s%s; database file %.1f MiB\n", images,
              static_cast<long long>(chunks), static_cast<long long>(tag_rows), seed_s, reuse ? " (reused)" : "",
              static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  if (upgrade_s >= 0) std::printf("upgrade that adds the tag aggregates: %.1f s\n", upgrade_s);
  std::printf("%-44s %10s %10s %10s %8s\n", "query", "p50 ms", "p95 ms", "cpu50 ms", "rows");

  SizeResult result{images, {}, {}};
  const int reps = images >= 100000 ? 15 : 30;
  // With --only, just the figures whose name contains it.
  // With --only, just the figures whose name contains it (or any of its
  // parts between '|').
  auto wanted = [&](const std::string& name) {
    if (only.empty()) return true;
    for (std::size_t from = 0;;) {
      const std::size_t bar = only.find('|', from);
      const std::string part = only.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      if (!part.empty() && name.find(part) != std::string::npos) return true;
      if (bar == std::string::npos) return false;
      from = bar + 1;
    }
  };
  auto report = [&](const std::string& name, Figures f, long long rows, Kind kind) {
    std::printf("%-44s %10.2f %10.2f %10.2f %8lld  (%zu runs)\n", name.c_str(), f.p50, f.p95, f.cpu_p50, rows,
                f.runs);
    if (kind == Kind::Search) result.search.take(name, f.p95);
    if (kind == Kind::TagView) result.tag_view.take(name, f.p95);
  };
  // A search may keep what it read (a phrase's images) while the library is
  // unchanged, so each search is measured twice: "new" right after a write (a filter the user
  // has just changed, or a library that has just changed: nothing is
  // remembered), and "again" with the same filter (the gallery's later pages
  // and refreshes). Only the "new" figures count for the summary.
  long long marker = 0;
  auto touch_library = [&] {
    must(conn.execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('bench_marker', ?)",
                      std::to_string(++marker)),
         "touch");
  };
  auto search = [&](const std::string& name, const models::VaultSearchInput& in) {
    if (!wanted(name)) return;
    long long total = 0;
    auto run = [&] { total = must(VaultSearch::search_paginated(conn, in), name).total_count; };
    const Figures fresh = measure(reps, run, touch_library);
    report(name + ", new", fresh, total, Kind::Search);
    const Figures again = measure(reps, run);
    report(name + ", again", again, total, Kind::Other);
  };
  // A text search right after chunk texts changed (a space more or less at
  // their end, the same words): with one chunk changed, the images a
  // connection keeps for a phrase are brought up to date by looking at that
  // image again; with chunks of a hundred images, the full-text index is
  // walked again, the cold case.
  std::string hundred_chunks;  // of a hundred images, as a JSON list of rowids
  auto touch_texts = [&](bool many) {
    if (many && hundred_chunks.empty())
      hundred_chunks = must(conn.query_text("SELECT json_group_array(r) FROM (SELECT max(rowid) AS r FROM "
                                            "prompt_chunks GROUP BY source_image_id ORDER BY r DESC LIMIT 100)"),
                            "chunks")
                           .value_or("[]");
    const std::string update =
        "UPDATE prompt_chunks SET text_en = CASE WHEN text_en LIKE '% ' THEN substr(text_en, 1, length(text_en) - 1) "
        "ELSE text_en || ' ' END WHERE rowid IN ";
    must(many ? conn.execute(update + "(SELECT value FROM json_each(?1))", hundred_chunks)
              : conn.execute(update + "(SELECT max(rowid) FROM prompt_chunks)"),
         "touch texts");
  };
  auto search_after_text_change = [&](const std::string& name, const models::VaultSearchInput& in, bool many) {
    if (!wanted(name)) return;
    long long total = 0;
    const Figures f = measure(
        reps, [&] { total = must(VaultSearch::search_paginated(conn, in), name).total_count; },
        [&] { touch_texts(many); });
    report(name, f, total, Kind::Search);
  };
  // A filter never asked before on every run: the run number picks it. The
  // rows shown are those of the last run.
  auto search_each_new = [&](const std::string& name,
                             const std::function<models::VaultSearchInput(int)>& make) {
    if (!wanted(name)) return;
    long long total = 0;
    int run_number = 0;
    auto run = [&] { total = must(VaultSearch::search_paginated(conn, make(run_number++)), name).total_count; };
    const Figures f = measure(reps, run, touch_library);
    report(name, f, total, Kind::Search);
  };
  // A tag view, right after a write like the searches' "new" figures, so
  // that nothing a view might remember is counted; `run` answers its rows.
  const int slow_reps = images >= 100000 ? 5 : 15;
  auto tag_view = [&](const std::string& name, const std::function<long long()>& run) {
    if (!wanted(name)) return;
    long long n = 0;
    const Figures f = measure(
        slow_reps, [&] { n = run(); }, touch_library);
    report(name, f, n, Kind::TagView);
  };

  const auto& v = lib.vocabulary;
  auto key = [&](int rank) { return unicode_lower(v[rank]); };
  // The statements `run` prepares, each once, with SQLite's plan for it.
  auto print_statements = [&](const std::string& name, const std::function<void()>& run) {
    if (!wanted(name)) return;
    std::vector<std::string> seen;
    auto trace = [](unsigned, void* ctx, void* p, void*) -> int {
      auto* out = static_cast<std::vector<std::string>*>(ctx);
      const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
      if (sql && std::find(out->begin(), out->end(), sql) == out->end()) out->emplace_back(sql);
      return 0;
    };
    sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, trace, &seen);
    run();
    sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
    std::printf("  statements of \"%s\":\n", name.c_str());
    for (const auto& sql : seen) {
      std::printf("    %s\n", sql.c_str());
      if (sql.starts_with("BEGIN") || sql.starts_with("COMMIT") || sql.starts_with("ROLLBACK")) continue;
      sqlite3_stmt* plan = nullptr;
      if (sqlite3_prepare_v2(conn.raw(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK)
        continue;
      while (sqlite3_step(plan) == SQLITE_ROW)
        std::printf("      plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
      sqlite3_finalize(plan);
    }
  };

  search("vault first page", page_request());
  {
    // The cursor 50 pages deep (or of the last page in a small library).
    auto in = page_request();
    int depth = 0;
    for (; depth < 50; ++depth) {
      auto page = must(VaultSearch::search_paginated(conn, in), "walk");
      if (!page.next_cursor) break;
      in.cursor = page.next_cursor;
    }
    search("vault page " + std::to_string(depth) + " deep", in);
  }
  {
    auto in = page_request();
    in.tags = {key(1), key(9), key(39)};
    search("3-tag AND (ranks 2,10,40)", in);
    in.match_mode = "OR";
    search("3-tag OR (ranks 2,10,40)", in);
  }
  auto three_tags = [&](const char* mode) {
    return [&, mode](int i) {
      auto in = page_request();
      in.match_mode = mode;
      in.tags = {key(1 + i % 7), key(9 + (i * 3) % 17), key(39 + (i * 5) % 61)};
      return in;
    };
  };
  search_each_new("3-tag AND, a new filter each run", three_tags("AND"));
  search_each_new("3-tag OR, a new filter each run", three_tags("OR"));
  search_each_new("phrase, a new one each run", [&](int i) {
    auto in = page_request();
    in.query = v[31 + 3 * (i % 40)];
    return in;
  });
  {
    auto in = page_request();
    in.query = v[31];  // a two-word tag: a phrase
    search("full-text phrase \"" + v[31] + "\"", in);
  }
  {
    auto in = page_request();
    in.query = "IMG_00012";
    search("name search \"IMG_00012\"", in);
    // As many names at 10k as fill a page, so that both sizes show one.
    in.query = "IMG_0001";
    search("name search \"IMG_0001\", a full page", in);
  }
  {
    auto in = page_request();
    in.persona_id = lib.biggest_persona;
    search("persona scope (biggest)", in);
  }
  // The genre filter, alone and with tags, and the Inbox (the images
  // without a persona): the statements they run are printed with their
  // plans, as the filter is put together at run time.
  {
    auto in = page_request();
    in.subject_types = {"LANDSCAPE"};
    search("subject type", in);
    in.subject_types = {"LANDSCAPE", "UNCLASSIFIED"};
    search("two subject types (one unclassified)", in);
    in.subject_types = {"LANDSCAPE"};
    in.tags = {key(1)};
    search("subject type + tag (rank 2)", in);
    print_statements("subject type + tag (rank 2)", [&] {
      touch_library();
      must(VaultSearch::search_paginated(conn, in), "plan");
    });
    in.tags = {key(39)};
    search("subject type + tag (rank 40)", in);
    in.tags = {key(1), key(9)};
    search("subject type + 2-tag AND (ranks 2,10)", in);
    in.persona_id = lib.biggest_persona;
    in.tags = {key(1)};
    search("subject type + tag (rank 2), biggest persona", in);
  }
  {
    auto in = page_request();
    in.query = v[0];  // the commonest tag, one word
    search("text of the commonest tag \"" + v[0] + "\"", in);
    search_after_text_change("commonest tag's text, a chunk's just changed", in, false);
    search_after_text_change("commonest tag's text, 100 images' changed", in, true);
    in.query = v[9];
    search("text of a common tag \"" + v[9] + "\"", in);
  }
  {
    auto in = page_request();
    in.unmapped_only = true;
    search("Inbox", in);
    in.tags = {key(1)};
    search("Inbox + tag (rank 2)", in);
    in.tags = {};
    in.subject_types = {"LANDSCAPE"};
    search("Inbox + subject type", in);
  }
  {
    auto in = page_request();
    in.persona_id = lib.biggest_persona;
    in.tags = {key(1)};
    search("persona + tag (rank 2)", in);
    in.tags = {};
    in.query = v[9];
    search("persona + text", in);
  }

  auto size_of = [](const auto& r) { return static_cast<long long>(r.size()); };
  tag_view("tag catalogue", [&] {
    return size_of(must(PromptChunkRepository::get_tag_catalog(conn, std::nullopt), "catalogue"));
  });
  tag_view("tag catalogue, biggest persona", [&] {
    return size_of(must(PromptChunkRepository::get_tag_catalog(conn, lib.biggest_persona), "catalogue"));
  });
  tag_view("co-occurrence of rank 1", [&] {
    return size_of(
        must(PromptChunkRepository::get_cooccurring_tags(conn, key(0), std::nullopt, 50), "co-occurrence"));
  });
  for (int rank : {10, 40, 400}) {
    tag_view("co-occurrence of rank " + std::to_string(rank), [&] {
      return size_of(must(PromptChunkRepository::get_cooccurring_tags(conn, key(rank - 1), std::nullopt, 8),
                          "co-occurrence"));
    });
  }
  for (int rank : {1, 10, 40, 400}) {
    tag_view("co-occurrence of rank " + std::to_string(rank) + ", biggest persona", [&] {
      return size_of(
          must(PromptChunkRepository::get_cooccurring_tags(conn, key(rank - 1), lib.biggest_persona, 8),
               "co-occurrence"));
    });
  }
  // The filter panel: its tag counts (the library's, or a persona's live
  // images'), and those per category it asks for later.
  for (bool categories : {false, true}) {
    for (bool persona : {false, true}) {
      const std::string name = std::string("filter counts") + (categories ? " by category" : "") +
                               (persona ? ", biggest persona" : "");
      tag_view(name, [&] {
        const auto facets =
            must(VaultSearch::filter_facets(conn, persona ? std::optional(lib.biggest_persona) : std::nullopt,
                                            false, categories),
                 "facets");
        return size_of(categories ? facets.category_tags : facets.tags);
      });
    }
  }
  // The filter panel's answer in every scope the gallery has (the
  // library, a persona's page, the Inbox), without and with the counts per
  // category ("By category" in the cloud), with the size of the answer the
  // page receives.
  if (wanted("scope: ")) {
    struct Scope {
      const char* name;
      std::optional<std::string> persona;
      bool inbox;
    };
    for (const Scope& sc : {Scope{"library", std::nullopt, false}, Scope{"biggest persona", lib.biggest_persona, false},
                            Scope{"Inbox", std::nullopt, true}}) {
      for (bool categories : {false, true}) {
        const std::string name =
            std::string("scope: facets, ") + sc.name + (categories ? ", by category" : "");
        std::size_t bytes = 0;
        long long n = 0;
        const Figures f = measure(
            slow_reps,
            [&] {
              const auto facets = must(VaultSearch::filter_facets(conn, sc.persona, sc.inbox, categories), name);
              n = size_of(categories ? facets.category_tags : facets.tags);
              bytes = json::to_json(facets).size();
            },
            touch_library);
        report(name, f, n, Kind::TagView);
        std::printf("  answer %.2f MiB\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
      }
      // "By category" as the cloud asks for it: the first stretch, which
      // holds what the cloud draws until it is scrolled.
      const std::string name = std::string("scope: By category, first stretch, ") + sc.name;
      std::size_t bytes = 0;
      long long n = 0;
      const Figures f = measure(
          slow_reps,
          [&] {
            const auto page = must(VaultSearch::category_tag_page(conn, sc.persona, 0, 400), name);
            n = size_of(page.entries);
            bytes = json::to_json(page).size();
          },
          touch_library);
      report(name, f, n, Kind::TagView);
      std::printf("  answer %.1f KiB\n", static_cast<double>(bytes) / 1024.0);
    }
  }
  for (bool persona : {false, true}) {
    const std::string name = std::string("export: tag insights, ") + (persona ? "biggest persona" : "all personas");
    if (!wanted(name)) continue;
    std::size_t bytes = 0;
    long long n = 0;
    const Figures f = measure(
        slow_reps,
        [&] {
          const auto rows = must(PromptChunkRepository::get_tag_insights_export(
                                     conn, persona ? std::optional(lib.biggest_persona) : std::nullopt),
                                 name);
          n = size_of(rows);
          bytes = json::to_json(rows).size();
        },
        touch_library);
    report(name, f, n, Kind::Other);
    std::printf("  answer %.2f MiB\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  tag_view("translation status page", [&] {
    return static_cast<long long>(
        must(TagTranslationRepository::list_status(conn, "ko", "", {}, 0, 100), "status").total);
  });
  tag_view("untranslated backlog", [&] {
    return static_cast<long long>(
        must(TagTranslationRepository::get_untranslated_backlog(conn, "ko", {}, 50), "backlog").total);
  });

  // Opening the vault: what the page asks for before it shows the first
  // cards and the tag cloud (the gallery's first page with its images' tags
  // and persona links, the filter panel's counts, the personas), each timed
  // on its own and then one after the other, with the size of each answer as
  // the page receives it; then what it asks for once both are drawn (the
  // stored translations of the cloud's tags). The list of every persona link,
  // which the cards once needed for their persona names, is timed beside
  // them: the page no longer asks for it.
  if (wanted("open: ")) {
    struct Answer {
      const char* name;
      std::function<std::size_t()> ask;
      bool on_opening = true;
      std::size_t bytes = 0;
    };
    auto first_page = [] {
      auto in = page_request();
      in.limit = kOpeningPageSize;
      return in;
    };
    std::vector<std::string> cloud;
    std::vector<Answer> answers = {
        {"open: first page",
         [&] { return json::to_json(must(VaultSearch::search_paginated(conn, first_page()), "first page")).size(); }},
        {"open: filter counts",
         [&] {
           auto facets = must(VaultSearch::filter_facets(conn, std::nullopt, false, false), "facets");
           cloud.clear();
           for (const auto& t : facets.tags) cloud.push_back(t.tag_key);
           return json::to_json(facets).size();
         }},
        {"open: personas", [&] { return json::to_json(must(PersonaRepository::list_all(conn), "personas")).size(); }},
        {"after: the cloud's translations",
         [&] { return json::to_json(must(TagTranslationRepository::get_cached(conn, cloud, "ko"), "cached")).size(); },
         false},
        {"not asked: every persona link",
         [&] {
           return json::to_json(must(PersonaSourceImageMappingRepository::list_all(conn), "mappings")).size();
         },
         false},
    };
    for (auto& a : answers) report(a.name, measure(reps, [&] { a.bytes = a.ask(); }, touch_library), 0, Kind::Other);
    auto f = measure(reps, [&] {
      for (auto& a : answers)
        if (a.on_opening) a.bytes = a.ask();
    }, touch_library);
    report("open: every answer above, in turn", f, 0, Kind::Other);
    std::size_t largest = 0;
    std::printf("  answers:");
    for (const auto& a : answers) {
      std::printf(" %s %.0f KiB;", a.name, static_cast<double>(a.bytes) / 1024);
      if (a.on_opening || std::string_view(a.name).starts_with("after")) largest = std::max(largest, a.bytes);
    }
    std::printf(" largest the page asks for %.2f MiB\n", static_cast<double>(largest) / (1024.0 * 1024.0));
    auto categories = must(VaultSearch::filter_facets(conn, std::nullopt, false, true), "facets");
    std::printf("  asked later: filter counts by category %.0f KiB\n",
                static_cast<double>(json::to_json(categories).size()) / 1024);
  }

  // What the kept aggregates cost a write: one image analysed again (its ten
  // chunks replaced, as the command after an analysis does), the newest and
  // the oldest, each in one transaction.
  for (const char* which : {"DESC", "ASC"}) {
    const std::string name =
        std::string("write: re-analyse the ") + (which[0] == 'D' ? "newest" : "oldest") + " image";
    if (!wanted(name)) continue;
    const auto image = must(conn.query_text(std::string("SELECT id FROM source_images WHERE is_deleted = 0 ORDER BY "
                                                        "created_at ") + which + " LIMIT 1"),
                            "image")
                           .value_or("");
    Rng rng{static_cast<std::uint64_t>(images)};
    Zipf zipf(kVocabulary);
    auto reanalyse = [&] {
      must(db::with_transaction(conn,
                                [&](db::DbConnection& tx) -> Result<void> {
                                  std::vector<models::NewPromptChunk> chunks;
                                  for (int c = 0; c < kChunksPerImage; ++c) {
                                    models::NewPromptChunk chunk;
                                    chunk.category = kCategories[c % std::size(kCategories)];
                                    for (int t = 0; t < kTagsPerChunk; ++t) {
                                      if (t) chunk.text_en += ", ";
                                      chunk.text_en += lib.vocabulary[zipf.draw(rng)];
                                    }
                                    chunk.confidence = 1;
                                    chunks.push_back(std::move(chunk));
                                  }
                                  return PromptChunkRepository::replace_for_source_image(tx, image, chunks);
                                }),
           "re-analyse");
    };
    report(name, measure(slow_reps, reanalyse), 0, Kind::Other);
    // The tags whose oldest or newest row the image held are read again by
    // the next reader of the tag extremes (a catalogue, the translations):
    // what that reader pays after each such write.
    report(std::string("re-analyse ") + (which[0] == 'D' ? "newest" : "oldest") + ": stale tags read again", measure(slow_reps, [&] {
             must(db::refresh_stale_tag_stats_before_reading(conn), "read again");
           }, reanalyse),
           0, Kind::Other);
  }

  conn = must(db::DbConnection::open(file), "reopen");  // drop the old handle before removing
  if (!keep) fs::remove_all(dir);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::optional<fs::path> keep;
  std::string only;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      char* end = nullptr;
      long n = std::strtol(a.c_str(), &end, 10);
      if (!end || *end || n <= 0) {
        std::fprintf(stderr, "usage: library_bench [--keep DIR] [--only TEXT] [SIZE ...]\n");
        return 2;
      }
      sizes.push_back(static_cast<int>(n));
    }
  }
  if (sizes.empty()) {
    sizes = {1000, 10000};
    if (const char* small = std::getenv("CORVANA_BENCH_SMALL"); !small || std::string(small) != "1")
      sizes.push_back(100000);
  }

  std::vector<SizeResult> results;
  for (int n : sizes) results.push_back(run_size(n, keep, only));
  // The worst of each kind against its goal: a search (its "new" figure)
  // within 20 ms at 10k images and 50 ms at 100k, a tag view within 100 ms
  // and 200 ms.
  std::printf("\n");
  for (const auto& r : results) {
    const bool large = r.images > 10000;
    std::printf(
        "%d images: worst vault search p95 %.2f ms (goal %d; %s), worst tag view p95 %.2f ms (goal %d; %s)\n",
        r.images, r.search.p95, large ? 50 : 20,
        r.search.name.empty() ? "none measured" : r.search.name.c_str(), r.tag_view.p95, large ? 200 : 100,
        r.tag_view.name.empty() ? "none measured" : r.tag_view.name.c_str());
  }
  return 0;
}
