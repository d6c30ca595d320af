#include "storage/thumbnails.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "storage/image_codec.hpp"
#include "storage/image_storage.hpp"
#include "json/record.hpp"
#include "models/thumbnail_events.hpp"
#include "repositories/source_image_repository.hpp"
#include "db/transaction.hpp"
#include "util/storage_path.hpp"
#include "util/thread_pool.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace storage {

ThumbnailMaking make_thumbnail_file(const fs::path& data_dir, const std::string& image_id,
                                    const std::string& stored_image_path) {
  int fd = open_stored_file(data_dir, stored_image_path);
  if (fd < 0) return {};
  Result<std::optional<std::string>> jpeg = std::optional<std::string>();
  try {
    // Room for what this decode takes, beside the others going on; the
    // header alone tells (a progressive JPEG keeps every coefficient).
    DecodeReservation room(decode_budget(), thumbnail_decode_bytes(fd));
    jpeg = make_thumbnail_jpeg(fd);
  } catch (...) {
    jpeg = std::optional<std::string>();
  }
  ::close(fd);
  // The decoders' large buffers are freed by now; hand the pages back rather
  // than keep them in the C library's heaps between imports.
  ::malloc_trim(0);
  if (!jpeg) {
    log_stderr("Thumbnail not made for " + image_id + ": " + jpeg.error().display());
    return {ThumbnailOutcome::Undecodable, {}};
  }
  if (!*jpeg) return {ThumbnailOutcome::Fits, {}};
  auto stored = store_thumbnail_bytes(data_dir, image_id, **jpeg);
  if (!stored) return {};
  return {ThumbnailOutcome::Made, std::move(*stored)};
}

std::optional<std::string> generate_thumbnail(const fs::path& data_dir, const std::string& image_id,
                                              const std::string& stored_image_path) {
  auto made = make_thumbnail_file(data_dir, image_id, stored_image_path);
  if (made.outcome != ThumbnailOutcome::Made) return std::nullopt;
  return std::move(made.stored_path);
}

}  // namespace storage

namespace {

constexpr int kRecordAttempts = 4;
constexpr std::chrono::milliseconds kRecordRetryDelay{250};

struct Permits {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned count = thumbnail_concurrency();
};

Permits& permits() {
  static Permits p;  // created once, on first use
  return p;
}

// The background look over the rows: one at a time, stopped by the waits.
struct LookOver {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool stop = false;
};

LookOver& look_over() {
  static LookOver l;
  return l;
}

// Detached threads that still use the application handle.
struct LiveThreads {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned count = 0;
};

LiveThreads& live_threads() {
  static LiveThreads t;
  return t;
}

void thread_started() {
  std::lock_guard lock(live_threads().mutex);
  ++live_threads().count;
}

void thread_ended() {
  auto& t = live_threads();
  std::lock_guard lock(t.mutex);
  --t.count;
  t.cv.notify_all();
}

// The workers that make new images' thumbnails: started when work comes,
// ended when idle, never more than the permits. Never destroyed: work still
// queued when the process ends is the process's to drop.
ThreadPool& thumbnail_workers() {
  static ThreadPool* pool = new ThreadPool(thumbnail_concurrency(), std::chrono::seconds(10));
  return *pool;
}

// Queues `body` on the thumbnail workers, counted by wait_for_thumbnail_threads.
template <class F>
bool queue_counted(F body) {
  thread_started();
  bool queued = thumbnail_workers().post([body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
    }
    thread_ended();
  });
  if (!queued) thread_ended();
  return queued;
}

// Starts `body` on a detached thread counted by wait_for_thumbnail_threads.
// False when no thread could be made.
template <class F>
bool spawn_detached(F body) {
  thread_started();
  try {
    std::thread([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
      thread_ended();
    }).detach();
    return true;
  } catch (...) {
    thread_ended();
    return false;
  }
}

storage::ThumbnailMaking make_with_permit(const fs::path& dir, const std::string& id, const std::string& path) {
  ThumbnailPermit permit;
  return storage::make_thumbnail_file(dir, id, path);
}

// The record is a convenience: failing to write it loses nothing (the image
// is looked at again), so it is only logged.
void note(const Result<void>& written, const std::string& id, const LogSink& log) {
  if (!written) log("Could not note the thumbnail state of " + id + ": " + written.error().display());
}

void emit_ids(AppHandle& app, std::vector<std::string> ids) {
  try {
    app.emit(models::kThumbnailsReadyEvent, json::to_json(models::ThumbnailsReadyEvent{std::move(ids)}));
  } catch (...) {
  }
}

// State of one regeneration run, shared by its two workers.
struct BackfillRun {
  std::mutex queue_mutex;
  std::deque<BackfillItem> queue;
  std::mutex ready_mutex;
  std::vector<std::string> ready;
  std::chrono::steady_clock::duration flush_interval = std::chrono::seconds(1);
  std::chrono::steady_clock::time_point last_flush;
};

void backfill_worker(BackfillRun& run, AppHandle& app, const db::DbPool& pool, const fs::path& dir,
                     const LogSink& log) {
  for (;;) {
    BackfillItem item;
    {
      std::lock_guard lock(run.queue_mutex);
      if (run.queue.empty()) return;
      item = std::move(run.queue.front());
      run.queue.pop_front();
    }
    auto made = make_with_permit(dir, item.id, item.image_local_path);
    if (made.outcome != storage::ThumbnailOutcome::Made) {
      log("Could not make a thumbnail for synced image " + item.id + " (unreadable original?)");
      if (made.outcome == storage::ThumbnailOutcome::Undecodable) {
        if (auto conn = pool.get()) note(record_thumbnail_failed(*conn, item.id), item.id, log);
      }
      continue;
    }
    Result<void> saved = [&]() -> Result<void> {
      auto conn = CORVANA_TRY(pool.get());
      CORVANA_TRY(set_local_thumbnail_path(conn, dir, item, made.stored_path));
      note(forget_thumbnail_check(conn, item.id), item.id, log);
      return {};
    }();
    if (!saved) {
      log("Thumbnail made for " + item.id + " but could not be saved: " + saved.error().display());
      continue;
    }
    std::vector<std::string> flush;
    {
      std::lock_guard lock(run.ready_mutex);
      run.ready.push_back(item.id);
      auto now = std::chrono::steady_clock::now();
      if (now - run.last_flush >= run.flush_interval) {
        run.last_flush = now;
        flush.swap(run.ready);
      }
    }
    if (!flush.empty()) emit_ids(app, std::move(flush));
  }
}

}  // namespace

void acquire_thumbnail_permit() {
  auto& p = permits();
  std::unique_lock lock(p.mutex);
  p.cv.wait(lock, [&] { return p.count > 0; });
  --p.count;
}

void release_thumbnail_permit() {
  auto& p = permits();
  {
    std::lock_guard lock(p.mutex);
    ++p.count;
  }
  p.cv.notify_one();
}

namespace {

// Has the background look stop, for as long as a wait lasts.
struct StopLookOver {
  StopLookOver() { set(true); }
  ~StopLookOver() { set(false); }
  static void set(bool stop) {
    auto& l = look_over();
    std::lock_guard lock(l.m);
    l.stop = stop;
    l.cv.notify_all();
  }
};

}  // namespace

void wait_for_thumbnail_threads() {
  StopLookOver stop;
  auto& t = live_threads();
  std::unique_lock lock(t.mutex);
  t.cv.wait(lock, [&] { return t.count == 0; });
}

bool wait_for_thumbnail_threads(std::chrono::milliseconds limit) {
  StopLookOver stop;
  auto& t = live_threads();
  std::unique_lock lock(t.mutex);
  return t.cv.wait_for(lock, limit, [&] { return t.count == 0; });
}

unsigned thumbnail_concurrency() {
  // Past 8 the imports' own copies and checks, which run beside the makings
  // on the other cores, and the disk set the pace; and each making is a
  // thread of ours and two or three of libvips'.
  static const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  return n;
}

void DecodeBudget::reserve(std::uint64_t bytes) {
  std::unique_lock lock(m_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return ticket == serving_ && (used_ == 0 || used_ + bytes <= budget_); });
  ++serving_;
  used_ += bytes;
  cv_.notify_all();  // the next in line may fit too
}

void DecodeBudget::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(m_);
    used_ -= std::min(used_, bytes);
  }
  cv_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(m_);
  return used_;
}

std::size_t DecodeBudget::waiting() const {
  std::lock_guard lock(m_);
  return static_cast<std::size_t>(next_ticket_ - serving_);
}

DecodeBudget& decode_budget() {
  static DecodeBudget budget([] {
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                                 : 4ull << 30;
    return std::clamp<std::uint64_t>(memory / 16, 256ull << 20, 1ull << 30);
  }());
  return budget;
}

void generate_thumbnail_thread(AppHandle& app, const db::DbPool& pool, const fs::path& data_dir,
                               const std::string& image_id, const std::string& stored_image_path,
                               const LogSink& log) {
  auto made = make_with_permit(data_dir, image_id, stored_image_path);
  if (made.outcome != storage::ThumbnailOutcome::Made) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    made = make_with_permit(data_dir, image_id, stored_image_path);
  }
  if (made.outcome != storage::ThumbnailOutcome::Made) {
    log("Thumbnail generation failed for source image " + image_id + " after 2 attempts");
    // A picture that cannot be decoded is noted once, so that no later
    // start tries it again; one that fits needs none.
    if (made.outcome == storage::ThumbnailOutcome::Undecodable) {
      if (auto conn = pool.get()) note(record_thumbnail_failed(*conn, image_id), image_id, log);
    } else if (made.outcome == storage::ThumbnailOutcome::Fits) {
      if (auto conn = pool.get()) note(forget_thumbnail_check(*conn, image_id), image_id, log);
    }
    return;
  }
  // Every connection may be busy for a while (a long sync, many imports):
  // the thumbnail is made, so wait for one a few more times before leaving
  // it to the next regeneration run.
  auto conn = pool.get();
  for (int attempt = 1; !conn && attempt < kRecordAttempts; ++attempt) {
    log("Thumbnail generated for " + image_id +
        " but the DB pool was unavailable to save it: " + conn.error().display() + "; retrying");
    std::this_thread::sleep_for(kRecordRetryDelay * attempt);
    conn = pool.get();
  }
  if (!conn) {
    log("Thumbnail generated for " + image_id +
        " but the DB pool was unavailable to save it: " + conn.error().display());
    return;
  }
  auto updated = SourceImageRepository::set_thumbnail_path(*conn, image_id, made.stored_path);
  if (!updated) {
    log("Thumbnail generated for " + image_id + " but the DB update failed (" + updated.error().display() +
        "); cleaning up the orphaned file");
    storage::delete_stored_image_best_effort(data_dir, made.stored_path);
    return;
  }
  note(forget_thumbnail_check(*conn, image_id), image_id, log);
  try {
    app.emit(models::kThumbnailReadyEvent, json::to_json(models::ThumbnailReadyEvent{image_id}));
  } catch (...) {
  }
}

void queue_thumbnail(AppHandle& app, db::DbPool pool, fs::path data_dir, std::string image_id,
                     std::string stored_image_path) {
  bool queued = queue_counted(
      [&app, pool = std::move(pool), dir = std::move(data_dir), id = image_id,
       path = std::move(stored_image_path)] { generate_thumbnail_thread(app, pool, dir, id, path); });
  if (!queued) log_stderr("Thumbnail generation failed for source image " + image_id + ": the program is ending");
}

namespace {

struct ImageThumbnail {
  std::string id, image_path, thumbnail_path;
  std::optional<std::int64_t> width, height;
};

enum class ThumbnailState { InOrder, Missing, NoOriginal };

// Whether an image lacks a thumbnail it should have, files looked at.
ThumbnailState thumbnail_state(const ImageThumbnail& image, const fs::path& data_dir) {
  bool known = image.width && image.height && *image.width > 0 && *image.height > 0;
  bool large = known && std::max(*image.width, *image.height) > static_cast<std::int64_t>(storage::kThumbnailMaxSide);
  if (image.thumbnail_path.empty()) {
    // A large picture should have one: its making failed, or could not be
    // recorded. Made again, it is recorded under the usual path.
    if (!large) return ThumbnailState::InOrder;
  } else {
    if (!validate_storage_path(image.thumbnail_path)) return ThumbnailState::InOrder;
    if (storage::stored_file_exists(data_dir, image.thumbnail_path)) return ThumbnailState::InOrder;
    if (known && !large) return ThumbnailState::InOrder;
  }
  if (!storage::stored_file_exists(data_dir, image.image_path)) return ThumbnailState::NoOriginal;
  return ThumbnailState::Missing;
}

Result<ImageThumbnail> read_image_thumbnail(const db::Statement& st, int first) {
  ImageThumbnail image;
  image.id = CORVANA_TRY(st.get_text(first));
  image.image_path = CORVANA_TRY(st.get_text(first + 1));
  image.thumbnail_path = CORVANA_TRY(st.get_optional_text(first + 2)).value_or("");
  image.width = CORVANA_TRY(st.get_optional_int64(first + 3));
  image.height = CORVANA_TRY(st.get_optional_int64(first + 4));
  return image;
}

}  // namespace

Result<void> forget_thumbnail_check(db::DbConnection& conn, const std::string& image_id) {
  CORVANA_TRY(conn.execute("DELETE FROM thumbnail_checks WHERE source_image_id = ?1", image_id));
  return {};
}

Result<void> record_thumbnail_failed(db::DbConnection& conn, const std::string& image_id) {
  CORVANA_TRY(conn.execute(
      "INSERT INTO thumbnail_checks (source_image_id, state) VALUES (?1, 'failed') "
      "ON CONFLICT(source_image_id) DO UPDATE SET state = 'failed'",
      image_id));
  return {};
}

Result<std::vector<BackfillItem>> find_missing_thumbnails(db::DbConnection& conn, const fs::path& data_dir) {
  // Only what is on record is read: nothing at all, not even a write, when
  // every thumbnail is in place.
  std::vector<ImageThumbnail> noted;
  std::vector<std::string> gone;
  {
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT tc.source_image_id, si.id IS NOT NULL AND si.is_deleted = 0, si.image_local_path, "
        "si.thumbnail_local_path, si.width, si.height FROM thumbnail_checks tc "
        "LEFT JOIN source_images si ON si.id = tc.source_image_id WHERE tc.state = 'check' "
        "ORDER BY si.created_at DESC, si.id DESC"));
    while (CORVANA_TRY(st.step())) {
      if (!CORVANA_TRY(st.get_bool(1))) {
        gone.push_back(CORVANA_TRY(st.get_text(0)));
        continue;
      }
      ImageThumbnail image;
      image.id = CORVANA_TRY(st.get_text(0));
      image.image_path = CORVANA_TRY(st.get_text(2));
      image.thumbnail_path = CORVANA_TRY(st.get_optional_text(3)).value_or("");
      image.width = CORVANA_TRY(st.get_optional_int64(4));
      image.height = CORVANA_TRY(st.get_optional_int64(5));
      noted.push_back(std::move(image));
    }
  }
  std::vector<BackfillItem> items;
  for (auto& image : noted) {
    switch (thumbnail_state(image, data_dir)) {
      case ThumbnailState::InOrder:
        gone.push_back(std::move(image.id));
        break;
      case ThumbnailState::NoOriginal:
        break;  // stays on the record: its original may still come by sync
      case ThumbnailState::Missing:
        items.push_back(BackfillItem{std::move(image.id), std::move(image.image_path),
                                     std::move(image.thumbnail_path)});
        break;
    }
  }
  // Images no longer live, and those found in order, leave the record.
  if (!gone.empty())
    CORVANA_TRY(db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<void> {
      for (const auto& id : gone) CORVANA_TRY(forget_thumbnail_check(tx, id));
      return {};
    }));
  return items;
}

Result<bool> look_over_thumbnails(db::DbConnection& conn, const fs::path& data_dir, int limit) {
  auto from = CORVANA_TRY(conn.query_int64("SELECT last_rowid FROM thumbnail_check_progress WHERE id = 1"));
  std::int64_t last = from.value_or(0);
  std::vector<std::pair<std::int64_t, ImageThumbnail>> rows;
  {
    auto st = CORVANA_TRY(conn.prepare(
        "SELECT rowid, id, image_local_path, thumbnail_local_path, width, height FROM source_images "
        "WHERE rowid > ?1 AND is_deleted = 0 ORDER BY rowid LIMIT ?2"));
    st.bind_all(last, limit);
    while (CORVANA_TRY(st.step()))
      rows.emplace_back(CORVANA_TRY(st.get_int64(0)), CORVANA_TRY(read_image_thumbnail(st, 1)));
  }
  if (rows.empty()) {
    CORVANA_TRY(conn.execute(
        "UPDATE thumbnail_check_progress SET last_rowid = 0, pass_ended_at = CURRENT_TIMESTAMP WHERE id = 1"));
    return false;
  }
  // The files are looked at outside any transaction; only the findings are written.
  std::vector<std::string> missing;
  for (const auto& [rowid, image] : rows)
    if (thumbnail_state(image, data_dir) == ThumbnailState::Missing) missing.push_back(image.id);
  CORVANA_TRY(db::with_transaction(conn, [&](db::DbConnection& tx) -> Result<void> {
    for (const auto& id : missing)
      CORVANA_TRY(tx.execute("INSERT OR IGNORE INTO thumbnail_checks (source_image_id) VALUES (?1)", id));
    CORVANA_TRY(tx.execute("UPDATE thumbnail_check_progress SET last_rowid = ?1 WHERE id = 1", rows.back().first));
    return {};
  }));
  return true;
}

namespace {

constexpr int kLookOverSlice = 256;
constexpr std::chrono::milliseconds kLookOverPause{50};

Result<bool> look_over_due(db::DbConnection& conn) {
  auto due = CORVANA_TRY(conn.query_int64(
      "SELECT pass_ended_at IS NULL OR pass_ended_at <= datetime('now', '-1 day') "
      "FROM thumbnail_check_progress WHERE id = 1"));
  return due.value_or(0) != 0;
}

// This thread only: it gives way to everything else, CPU and disk alike.
void lower_this_thread() {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  constexpr int kIoprioWhoProcess = 1, kIoprioClassIdle = 3, kIoprioClassShift = 13;
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, ::gettid(), kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace

void start_thumbnail_look_over(db::DbPool pool, fs::path data_dir) {
  auto& l = look_over();
  {
    std::lock_guard lock(l.m);
    if (l.running || l.stop) return;
    l.running = true;
  }
  auto ended = [] {
    auto& l = look_over();
    std::lock_guard lock(l.m);
    l.running = false;
    l.cv.notify_all();
  };
  bool started = spawn_detached([pool = std::move(pool), dir = std::move(data_dir), ended] {
    struct End {
      const decltype(ended)& f;
      ~End() { f(); }
    } end{ended};
    lower_this_thread();
    {
      auto conn = pool.get();
      if (!conn) return;
      auto due = look_over_due(*conn);
      if (!due || !*due) return;
    }
    auto& l = look_over();
    for (;;) {
      {
        std::unique_lock lock(l.m);
        if (l.cv.wait_for(lock, kLookOverPause, [&] { return l.stop; })) return;
      }
      auto conn = pool.get();
      if (!conn) continue;  // every connection busy: the next slice tries again
      auto more = look_over_thumbnails(*conn, dir, kLookOverSlice);
      if (!more) {
        log_stderr("[thumbnails] the look over the images stopped: " + more.error().display());
        return;
      }
      if (!*more) return;
    }
  });
  if (!started) ended();
}

Result<void> set_local_thumbnail_path(db::DbConnection& conn, const fs::path& data_dir,
                                      const BackfillItem& item, const std::string& new_path) {
  if (new_path == item.thumbnail_local_path) return {};
  auto changed =
      conn.execute("UPDATE source_images SET thumbnail_local_path = ?1 WHERE id = ?2 AND is_deleted = 0",
                   new_path, item.id);
  if (!changed) {
    storage::delete_stored_image_best_effort(data_dir, new_path);
    return unexpected(std::move(changed).error());
  }
  if (*changed == 0) {
    storage::delete_stored_image_best_effort(data_dir, new_path);
    return unexpected(
        AppError::not_found("source_image " + item.id + " not found when setting its local thumbnail path"));
  }
  return {};
}

void thumbnail_backfill(AppHandle& app, const db::DbPool& pool, const fs::path& data_dir,
                        std::vector<BackfillItem> items, const LogSink& log) {
  BackfillRun run;
  run.queue.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  run.last_flush = std::chrono::steady_clock::now();

  std::atomic<bool> failed{false};
  auto worker = [&] {
    try {
      backfill_worker(run, app, pool, data_dir, log);
    } catch (...) {
      failed = true;
    }
  };
  {
    std::jthread a(worker);
    std::jthread b(worker);
  }
  // A worker that died may have left the state half-updated: no final event.
  if (failed) return;
  std::vector<std::string> rest;
  {
    std::lock_guard lock(run.ready_mutex);
    rest.swap(run.ready);
  }
  if (!rest.empty()) emit_ids(app, std::move(rest));
}

bool start_thumbnail_backfill(AppHandle& app, db::DbPool pool, fs::path data_dir, std::vector<BackfillItem> items,
                              std::function<void()> on_end) {
  return spawn_detached([&app, pool = std::move(pool), dir = std::move(data_dir), list = std::move(items),
                         on_end = std::move(on_end)]() mutable {
    struct OnEnd {
      std::function<void()>& run;
      ~OnEnd() {
        if (run) run();
      }
    } end{on_end};
    thumbnail_backfill(app, pool, dir, std::move(list));
  });
}

}  // namespace corvana
