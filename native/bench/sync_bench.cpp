// Sync benchmark: applies metadata bundles of a library of one and ten times
// the reference size and prints what the local side of a sync costs.
//
//   sync_bench [SCALE ...]      (default scales: 1 10)
//   sync_bench --only floor|apply|host [SCALE]
//
// With --only it does one side of a comparison at one scale (default 1): the
// floor, or the new and the changed bundle applied in this process, or the
// same two through the browser host, and nothing else. The sides then run as
// processes of their own, which an outside timer can pair run by run (floor,
// apply, floor, apply ...); on a machine whose speed drifts that ratio holds
// better than one pair in one process.
//
// Scale 1 is 10 personas, 10,000 images, 90,000 chunks and 10,000 mappings
// (110,010 rows). For each scale it prints the rows per second of a bundle of
// new rows, of the same bundle with every row changed (newer stamps, new chunk
// texts) and of that bundle again (nothing to change). At scale 1 it also
// prints the p95 of a chunk text edit at 100,000 chunks, the pre-flight
// (summary and pending list) over 10,000 image files, and the longest wait of
// a small write made every 20 ms while a bundle is applied; then the new and
// changed bundles once more on a database without the triggers that keep the
// tag aggregates, to show their share of the time. Before each scale it
// writes the same rows with SQLite alone (the floor) and prints the apply's
// speed as a share of it. Each of the three bundles also goes through the
// browser host (a serve host on loopback: the JSON body the page sends, the
// host's own parsing, policy and dispatch) into a library of its own, right
// after its apply in this process, and that speed is printed as a share of
// the in-process one, with what the host adds on its own (the unchanged
// bundle's time through the host less its time here).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "catalogue/command_catalogue.hpp"
#include "commands/registry.hpp"
#include "json/record.hpp"
#include "shell/serve_host.hpp"
#include "state/runtime.hpp"
#include "sync/sync_local.hpp"
#include "db/db_connection.hpp"
#include "db/migrations.hpp"
#include "db/transaction.hpp"
#include "repositories/persona_repository.hpp"
#include "repositories/prompt_chunk_repository.hpp"
#include "sync/sync_bundle.hpp"

using namespace corvana;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPersonas = 10;
constexpr int kImages = 10000;
constexpr int kChunksPerImage = 9;
constexpr int kVocabulary = 5000;

[[noreturn]] void die(const std::string& what, const AppError& e) {
  std::fprintf(stderr, "sync_bench: %s: %s\n", what.c_str(), e.display().c_str());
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

// The CPU seconds this process has used, which a shared machine's load
// changes far less than the wall time.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The n-th id of a kind, as a lower-case UUID.
std::string id_of(char kind, std::uint64_t n) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8%03x-%012llx", static_cast<unsigned>(kind),
                static_cast<unsigned>(n >> 48), static_cast<unsigned long long>(n & 0xffffffffffffULL));
  return buf;
}

std::string chunk_text(std::uint64_t n, int version) {
  std::string t;
  for (int k = 0; k < 4; ++k) {
    if (k) t += ", ";
    const std::uint64_t tag =
        (n * 7919 + static_cast<std::uint64_t>(k) * 104729 + version * 31) % kVocabulary;
    t += "tag" + std::to_string(tag) + (version ? " v" + std::to_string(version) : "");
  }
  return t;
}

// Every row of a library of `scale` times the reference size, stamped
// `stamp`; `version` changes the chunk texts and names.
models::SyncBundleRows make_bundle(int scale, const std::string& stamp, int version) {
  models::SyncBundleRows b;
  const int personas = kPersonas * scale, images = kImages * scale;
  b.personas.reserve(personas);
  for (int p = 0; p < personas; ++p) {
    models::Persona row;
    row.id = id_of('p', p);
    row.name = "Persona " + std::to_string(p) + " v" + std::to_string(version);
    row.created_at = "2024-01-01 00:00:00";
    row.updated_at = row.local_updated_at = stamp;
    b.personas.push_back(std::move(row));
  }
  b.source_images.reserve(images);
  b.prompt_chunks.reserve(static_cast<std::size_t>(images) * kChunksPerImage);
  b.persona_source_image_mappings.reserve(images);
  for (int i = 0; i < images; ++i) {
    models::SourceImage img;
    img.id = id_of('i', i);
    img.image_local_path = "images/" + img.id + "/" + img.id + ".jpg";
    img.thumbnail_local_path = "thumbnails/" + img.id + "/" + img.id + ".jpg";
    img.width = 1024;
    img.height = 768;
    img.file_size_bytes = 1024;
    img.original_name = "photo-" + std::to_string(i) + "-v" + std::to_string(version) + ".jpg";
    img.created_at = "2024-01-01 00:00:00";
    img.local_updated_at = stamp;
    for (int c = 0; c < kChunksPerImage; ++c) {
      const std::uint64_t n = static_cast<std::uint64_t>(i) * kChunksPerImage + c;
      models::PromptChunk chunk;
      chunk.id = id_of('c', n);
      chunk.source_image_id = img.id;
      chunk.category = "SUBJECT";
      chunk.text_en = chunk_text(n, version);
      chunk.confidence = 0.9;
      chunk.created_at = "2024-01-01 00:00:00";
      chunk.local_updated_at = stamp;
      b.prompt_chunks.push_back(std::move(chunk));
    }
    models::PersonaSourceImageMapping m;
    m.id = id_of('m', i);
    m.persona_id = id_of('p', i % personas);
    m.source_image_id = img.id;
    m.local_updated_at = stamp;
    b.persona_source_image_mappings.push_back(std::move(m));
    b.source_images.push_back(std::move(img));
  }
  return b;
}

std::size_t row_count(const models::SyncBundleRows& b) {
  return b.personas.size() + b.source_images.size() + b.prompt_chunks.size() +
         b.persona_source_image_mappings.size() + b.template_folders.size() + b.prompt_templates.size() +
         b.tag_translations.size();
}

// The triggers that keep image_tags, tag_stats, category_tag_counts and
// persona_tag_counts, and the deferral under which a bundle lists its own tag
// rows for them.
constexpr const char* kDropTagAggregateTriggers =
    "DROP TRIGGER trg_chunk_tags_aggregate_insert; DROP TRIGGER trg_chunk_tags_aggregate_delete; "
    "DROP TRIGGER trg_chunk_tags_aggregate_update; DROP TRIGGER trg_prompt_chunks_aggregate_update; "
    "DROP TRIGGER trg_prompt_chunks_aggregate_insert; DROP TRIGGER trg_prompt_chunks_aggregate_delete; "
    "DROP TRIGGER trg_persona_mappings_tags_insert; DROP TRIGGER trg_persona_mappings_tags_delete; "
    "DROP TRIGGER trg_persona_mappings_tags_update; "
    "CREATE TRIGGER bench_no_tag_index_deferral BEFORE INSERT ON tag_index_deferral BEGIN SELECT RAISE(IGNORE); "
    "END;";

db::DbConnection fresh_db(const fs::path& file, bool tag_aggregates = true) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
  auto conn = must(db::DbConnection::open(file), "open");
  must(db::run_migrations(conn), "migrate");
  if (!tag_aggregates) must(conn.exec(kDropTagAggregateTriggers), "drop the tag aggregate triggers");
  return conn;
}

// The seconds each way of writing took, new rows and changed rows.
struct Took {
  double wall = 0, cpu = 0;
};
struct Seconds {
  Took fresh, changed;
};

// What SQLite itself needs to write the same rows: the bundle of `scale`,
// new and then changed, written by one set statement per table in one
// transaction (no per-row checks, no tag aggregates, the chunk texts' tag
// rows computed in SQL). No way of applying a bundle row by row can go
// faster than this on this schema.
Seconds sqlite_alone(const fs::path& file, int scale) {
  auto conn = fresh_db(file, false);
  must(conn.exec("PRAGMA cache_size = -524288; PRAGMA temp_store = MEMORY;"), "tune");
  // The n-th id of a kind as id_of writes it, and the tags of chunk n as
  // chunk_text does.
  const auto id = [](char kind, const std::string& n) {
    return "printf('%08x-0000-4000-8000-%012x', " + std::to_string(static_cast<int>(kind)) + ", " + n + ")";
  };
  const auto tag = [](const std::string& n, int k, int version) {
    return "'tag' || (((" + n + ") * 7919 + " + std::to_string(k * 104729 + version * 31) + ") % " +
           std::to_string(kVocabulary) + ")" + (version ? " || ' v" + std::to_string(version) + "'" : "");
  };
  const auto text = [&](const std::string& n, int version) {
    std::string t;
    for (int k = 0; k < 4; ++k) t += (k ? " || ', ' || " : "") + tag(n, k, version);
    return t;
  };
  const auto upto = [](int n) {
    return "WITH RECURSIVE s(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM s WHERE v < " + std::to_string(n - 1) +
           ") ";
  };
  const int personas = kPersonas * scale, images = kImages * scale;
  const int chunks = images * kChunksPerImage;
  // Chunk n is the (n + 1)-th chunk row; its tag rows chunk by chunk.
  const auto tags_of = [&](int version) {
    const std::string t = "'tag' || (((c.rowid - 1) * 7919 + k.n * 104729 + " + std::to_string(version * 31) +
                          ") % " + std::to_string(kVocabulary) + ")" +
                          (version ? " || ' v" + std::to_string(version) + "'" : "");
    return "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) SELECT c.id, " + t + ", " + t +
           " FROM prompt_chunks c CROSS JOIN (SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL "
           "SELECT 3) k ORDER BY c.rowid, k.n";
  };
  const std::string fresh =
      "BEGIN; " + upto(personas) + "INSERT INTO personas (id, name, created_at, updated_at, local_updated_at) "
      "SELECT " + id('p', "v") + ", 'Persona ' || v, '2024-01-01 00:00:00', '2024-01-01 00:00:00', "
      "'2024-01-01 00:00:00' FROM s; " + upto(images) +
      "INSERT INTO source_images (id, image_local_path, thumbnail_local_path, original_name, width, height, "
      "file_size_bytes, created_at, local_updated_at) SELECT " + id('i', "v") +
      ", 'images/x.jpg', 'thumbnails/x.jpg', 'photo-' || v || '.jpg', 1024, 768, 1024, '2024-01-01 00:00:00', "
      "'2024-01-01 00:00:00' FROM s; " + upto(chunks) +
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, created_at, "
      "local_updated_at, is_deleted) SELECT " + id('c', "v") + ", " +
      id('i', "v / " + std::to_string(kChunksPerImage)) + ", 'SUBJECT', " + text("v", 0) +
      ", 0.9, '2024-01-01 00:00:00', '2024-01-01 00:00:00', 0 FROM s; " + tags_of(0) + "; " + upto(images) +
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, local_updated_at) SELECT " +
      id('m', "v") + ", " + id('p', "v % " + std::to_string(personas)) + ", " + id('i', "v") +
      ", '2024-01-01 00:00:00' FROM s; COMMIT;";
  const std::string changed =
      "BEGIN; UPDATE personas SET name = name || ' v1', local_updated_at = '2024-01-02 00:00:00'; "
      "UPDATE source_images SET original_name = original_name || ' v1', local_updated_at = "
      "'2024-01-02 00:00:00'; UPDATE prompt_chunks SET text_en = " + text("rowid - 1", 1) +
      ", local_updated_at = '2024-01-02 00:00:00'; DELETE FROM chunk_tags; " + tags_of(1) +
      "; UPDATE persona_source_image_mappings SET local_updated_at = '2024-01-02 00:00:00'; COMMIT;";
  const double rows = personas + images * 2.0 + chunks;
  Seconds took;
  for (const auto& [label, sql, into] :
       {std::tuple{"new", &fresh, &took.fresh}, std::tuple{"changed", &changed, &took.changed}}) {
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    must(conn.exec(*sql), label);
    *into = {seconds_since(t0), cpu_seconds() - c0};
    std::printf("  scale %-2d %-9s %8.0f rows  %7.2f s  %9.0f rows/s  (cpu %.2f s; floor)\n", scale, label, rows,
                into->wall, rows / into->wall, into->cpu);
    std::fflush(stdout);
  }
  return took;
}

// Applies and prints the rate; answers the seconds it took.
Took timed_apply(db::DbConnection& conn, const models::SyncBundleRows& b, const char* label, int scale) {
  const auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  const std::uint32_t applied = must(sync_bundle::apply_bundle(conn, b, [](const std::string&) {}), label);
  const Took took{seconds_since(t0), cpu_seconds() - c0};
  std::printf("  scale %-2d %-9s %8zu rows  %7.2f s  %9.0f rows/s  (cpu %.2f s; %u applied)\n", scale, label,
              row_count(b), took.wall, static_cast<double>(row_count(b)) / took.wall, took.cpu, applied);
  std::fflush(stdout);
  return took;
}

// The browser host as the page meets it: a serve host on loopback with the
// application's own setup, command table and dispatcher, its library in a
// folder of its own, and a bundle sent as the page sends it (POST
// /ipc/apply_sync_bundle with the launch token and the JSON body {"rows": ...}).
class LoopbackHost {
 public:
  explicit LoopbackHost(const fs::path& data) : data_(data) {
    std::error_code ec;
    fs::remove_all(data_, ec);
    fs::create_directories(data_ / "cache");
    shell::ServeOptions options;
    options.data_dir = data_;
    options.cache_dir = data_ / "cache";
    options.upload_dir = data_ / "cache";
    options.announce = false;
    host_ = std::make_unique<shell::ServeHost>(options);
    shell::HostHooks hooks;
    hooks.setup = [this](AppHandle& app) -> Result<shell::InvokeHandler> {
      SetupOptions setup;
      setup.start_maintenance = false;
      setup.sweep_leftovers = false;
      state_ = CORVANA_TRY(setup_app(AppPaths{data_, data_ / "cache"}, std::move(setup)));
      app.attach_runtime(&runtime_);
      dispatcher_ = std::make_unique<Dispatcher>(
          catalogue::command_table(), commands::command_bodies(), state_.get(), &app,
          [this](std::function<void()> task) { runtime_.post(std::move(task)); });
      return shell::InvokeHandler(
          [d = dispatcher_.get()](catalogue::CommandRequest req, std::function<void(catalogue::Answer)> reply) {
            return d->dispatch(std::move(req), std::move(reply));
          });
    };
    ran_ = std::async(std::launch::async, [this, hooks] { return host_->run(hooks); });
    if (!host_->wait_until_listening()) {
      std::fprintf(stderr, "sync_bench: the serve host did not start\n");
      std::exit(1);
    }
  }
  ~LoopbackHost() {
    host_->exit(0);
    ran_.wait();
    runtime_.shutdown();
    dispatcher_.reset();
    state_.reset();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  LoopbackHost(const LoopbackHost&) = delete;
  LoopbackHost& operator=(const LoopbackHost&) = delete;

  struct Reply {
    int status = -1;
    std::string body;
  };
  // One request on a connection of its own, with the headers a browser's
  // fetch sends; the answer read to the end of the connection.
  Reply post(const std::string& command, const std::string& body) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(host_->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Reply reply;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd >= 0) ::close(fd);
      return reply;
    }
    const std::string origin = "127.0.0.1:" + std::to_string(host_->port());
    const std::string head = "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + origin + "\r\nOrigin: http://" +
                             origin + "\r\nAuthorization: Bearer " + host_->token() +
                             "\r\nContent-Type: application/json\r\nAccept: */*\r\n"
                             "Accept-Encoding: gzip, deflate, br, zstd\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    bool sent = true;
    for (const std::string* part : {&head, &body}) {
      for (std::size_t off = 0; sent && off < part->size();) {
        const ssize_t n = ::send(fd, part->data() + off, part->size() - off, MSG_NOSIGNAL);
        if (n <= 0) sent = false;
        else off += static_cast<std::size_t>(n);
      }
    }
    std::string in;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t end = in.find("\r\n\r\n");
    if (!sent || end == std::string::npos || in.rfind("HTTP/1.1 ", 0) != 0) return reply;
    reply.status = std::atoi(in.c_str() + 9);
    reply.body = in.substr(end + 4);
    return reply;
  }

 private:
  fs::path data_;
  std::shared_ptr<AppState> state_;
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<shell::ServeHost> host_;
  std::future<int> ran_;
};

// A bundle as the page sends it: its rows under their argument's name.
struct PageBody {
  std::string json;
  std::size_t rows = 0;
};
PageBody page_body(const models::SyncBundleRows& b) {
  PageBody body{R"({"rows":)", row_count(b)};
  json::write(body.json, b);
  body.json += '}';
  return body;
}

// Sends the bundle through the host and prints the rate as timed_apply does;
// the page's own encoding of the body is not counted.
Took timed_host_apply(const LoopbackHost& host, const PageBody& body, const char* label, int scale) {
  const auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  const LoopbackHost::Reply reply = host.post("apply_sync_bundle", body.json);
  const Took took{seconds_since(t0), cpu_seconds() - c0};
  if (reply.status != 200) {
    std::fprintf(stderr, "sync_bench: %s through the host: status %d: %.300s\n", label, reply.status,
                 reply.body.c_str());
    std::exit(1);
  }
  std::printf("  scale %-2d %-9s %8zu rows  %7.2f s  %9.0f rows/s  (cpu %.2f s; %s applied; through the host, "
              "%.0f MB of JSON)\n",
              scale, label, body.rows, took.wall, static_cast<double>(body.rows) / took.wall, took.cpu,
              reply.body.c_str(), static_cast<double>(body.json.size()) / (1 << 20));
  std::fflush(stdout);
  return took;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void chunk_edits(db::DbConnection& conn) {
  // 100,000 chunks: the 90,000 of scale 1 and 10,000 more.
  models::SyncBundleRows more;
  for (int i = 0; i < kImages; ++i) {
    models::PromptChunk chunk;
    chunk.id = id_of('x', i);
    chunk.source_image_id = id_of('i', i);
    chunk.category = "STYLE";
    chunk.text_en = chunk_text(1000000 + i, 0);
    chunk.confidence = 1.0;
    chunk.created_at = chunk.local_updated_at = "2024-01-01 00:00:00";
    more.prompt_chunks.push_back(std::move(chunk));
  }
  must(sync_bundle::apply_bundle(conn, more, [](const std::string&) {}), "more chunks");
  const auto chunks = must(conn.query_int64("SELECT count(*) FROM prompt_chunks"), "count");
  std::vector<double> ms;
  for (int k = 0; k < 1000; ++k) {
    const std::string id = id_of('c', (static_cast<std::uint64_t>(k) * 7777) % (kImages * kChunksPerImage));
    const std::string text = "edited " + std::to_string(k) + ", red hat";
    const auto t0 = Clock::now();
    must(db::with_transaction(conn,
                              [&](db::DbConnection& tx) -> Result<void> {
                                CORVANA_TRY(PromptChunkRepository::update(tx, id, text));
                                return {};
                              }),
         "edit");
    ms.push_back(seconds_since(t0) * 1000);
  }
  std::printf("  chunk text edit at %lld chunks: p50 %.3f ms  p95 %.3f ms  max %.3f ms\n",
              static_cast<long long>(chunks.value_or(0)), percentile(ms, 0.5), percentile(ms, 0.95),
              percentile(ms, 1.0));
}

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// In a child process of its own, so that its memory figure is its own.
void preflight(const fs::path& dir) {
  for (int i = 0; i < kImages; ++i) {
    const std::string id = id_of('i', i);
    fs::create_directories(dir / "images" / id);
    std::ofstream(dir / "images" / id / (id + ".jpg"), std::ios::binary) << std::string(1024, 'x');
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    auto conn = must(db::DbConnection::open(dir / "corvana.db"), "open");
    must(conn.exec("SELECT count(*) FROM personas"), "warm");
    const long base_kb = rss_kb();
    const models::SyncScope scope{true, false};
    std::vector<double> ms;
    std::size_t pending = 0;
    for (int run = 0; run < 5; ++run) {
      const auto t0 = Clock::now();
      auto summary = must(sync_local::local_summary(conn, dir, "google_drive", "", scope), "summary");
      auto files = must(sync_local::pending_files(conn, dir, "google_drive", scope), "pending");
      ms.push_back(seconds_since(t0) * 1000);
      pending = files.size();
      (void)summary;
    }
    std::printf("  pre-flight at %d files (%zu pending): p50 %.1f ms  max %.1f ms  peak memory +%.1f MB\n",
                kImages, pending, percentile(ms, 0.5), percentile(ms, 1.0),
                static_cast<double>(peak_rss_kb() - base_kb) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// A small write every 20 ms on a connection of its own while another applies
// a whole bundle: every write must succeed; prints the longest it waited.
void writes_during_apply(const fs::path& file, int scale) {
  { auto conn = fresh_db(file); }
  const auto bundle = make_bundle(scale, "2024-02-01 00:00:00", 0);
  std::atomic<bool> done{false};
  std::thread applier([&] {
    auto conn = must(db::DbConnection::open(file), "open");
    must(sync_bundle::apply_bundle(conn, bundle, [](const std::string&) {}), "apply");
    done = true;
  });
  auto ui = must(db::DbConnection::open(file), "open");
  std::vector<double> ms;
  int failed = 0;
  while (!done) {
    const auto t0 = Clock::now();
    auto made = PersonaRepository::create(ui, "UI write", std::nullopt, std::nullopt, std::nullopt);
    if (!made) ++failed;
    ms.push_back(seconds_since(t0) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  applier.join();
  std::printf("  UI writes during a %zu-row apply: %zu writes, %d failed, p95 %.1f ms, longest %.1f ms\n",
              row_count(bundle), ms.size(), failed, percentile(ms, 0.95), percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  int first_scale = 1;
  if (argc >= 3 && std::string(argv[1]) == "--only") {
    only = argv[2];
    if (only != "floor" && only != "apply" && only != "host") {
      std::fprintf(stderr, "sync_bench: --only takes floor, apply or host, got %s\n", only.c_str());
      return 2;
    }
    first_scale = 3;
  }
  std::vector<int> scales;
  for (int i = first_scale; i < argc; ++i) scales.push_back(std::atoi(argv[i]));
  if (scales.empty()) scales = only.empty() ? std::vector<int>{1, 10} : std::vector<int>{1};

  char tmpl[] = "/tmp/corvana-sync-bench-XXXXXX";
  // SYNC_BENCH_KEEP=<dir>: the scale-1 run leaves its database there, and a
  // later run finding it measures only the pre-flight over it.
  const char* keep = std::getenv("SYNC_BENCH_KEEP");
  const fs::path dir = keep ? fs::path(keep) : fs::path(mkdtemp(tmpl));
  if (keep && fs::exists(dir / "corvana.db")) return preflight(dir), 0;
  const fs::path file = dir / "corvana.db";
  if (!only.empty()) {
    const int scale = scales.front();
    if (only == "floor") {
      sqlite_alone(file, scale);
    } else if (only == "host") {
      LoopbackHost served(dir / "host");
      timed_host_apply(served, page_body(make_bundle(scale, "2024-01-01 00:00:00", 0)), "new", scale);
      timed_host_apply(served, page_body(make_bundle(scale, "2024-01-02 00:00:00", 1)), "changed", scale);
    } else {
      auto conn = fresh_db(file);
      timed_apply(conn, make_bundle(scale, "2024-01-01 00:00:00", 0), "new", scale);
      timed_apply(conn, make_bundle(scale, "2024-01-02 00:00:00", 1), "changed", scale);
    }
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
    return 0;
  }
  std::printf("sync_bench (bundle application, chunk edits, pre-flight, writers during an apply)\n");
  for (int scale : scales) {
    // The floor first, on the same disk in the same run.
    std::printf("  SQLite alone (one statement per table, no per-row checks, no tag aggregates):\n");
    std::fflush(stdout);
    const Seconds floor = sqlite_alone(file, scale);
    // Then each bundle applied in this process and through the browser host
    // (into a library of its own), one after the other, so that both see
    // much the same load of the machine.
    Seconds apply, host;
    // The unchanged bundle in this process and through the host: the second
    // is little more than what the host itself adds.
    Took unchanged, unchanged_served;
    double body_mb = 0;
    {
      auto conn = fresh_db(file);
      std::optional<LoopbackHost> served(std::in_place, dir / "host");
      {
        const auto first = make_bundle(scale, "2024-01-01 00:00:00", 0);
        apply.fresh = timed_apply(conn, first, "new", scale);
        const PageBody body = page_body(first);
        host.fresh = timed_host_apply(*served, body, "new", scale);
      }
      {
        // Whole, as the sync engine applies what it pulls: one bundle per
        // device's push.
        const auto changed = make_bundle(scale, "2024-01-02 00:00:00", 1);
        apply.changed = timed_apply(conn, changed, "changed", scale);
        const PageBody body = page_body(changed);
        host.changed = timed_host_apply(*served, body, "changed", scale);
        unchanged = timed_apply(conn, changed, "unchanged", scale);
        unchanged_served = timed_host_apply(*served, body, "unchanged", scale);
        body_mb = static_cast<double>(body.json.size()) / (1 << 20);
      }
      served.reset();
      if (scale == 1) chunk_edits(conn);
    }
    std::printf("  scale %-2d apply against the floor: new %.2fx, changed %.2fx (in CPU time %.2fx, %.2fx)\n", scale,
                floor.fresh.wall / apply.fresh.wall, floor.changed.wall / apply.changed.wall,
                floor.fresh.cpu / apply.fresh.cpu, floor.changed.cpu / apply.changed.cpu);
    std::printf("  scale %-2d through the browser host against in-process: new %.2fx, changed %.2fx (in CPU time "
                "%.2fx, %.2fx)\n",
                scale, apply.fresh.wall / host.fresh.wall, apply.changed.wall / host.changed.wall,
                apply.fresh.cpu / host.fresh.cpu, apply.changed.cpu / host.changed.cpu);
    std::printf("  scale %-2d the host's own share (HTTP, JSON, dispatch: the unchanged bundle's difference): "
                "%.2f s for %.0f MB\n",
                scale, unchanged_served.wall - unchanged.wall, body_mb);
    std::fflush(stdout);
    if (scale == 1) {
      preflight(dir);
      writes_during_apply(file, scale);
      std::printf("  without the tag aggregate triggers:\n");
      std::fflush(stdout);
      auto conn = fresh_db(file, false);
      timed_apply(conn, make_bundle(scale, "2024-01-01 00:00:00", 0), "new", scale);
      timed_apply(conn, make_bundle(scale, "2024-01-02 00:00:00", 1), "changed", scale);
    }
  }
  std::error_code ec;
  if (!keep) fs::remove_all(dir, ec);
  return 0;
}
