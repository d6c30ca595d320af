#include "storage/thumbnails.hpp"

#include <malloc.h>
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
#include "util/storage_path.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace storage {

std::optional<std::string> generate_thumbnail(const fs::path& data_dir, const std::string& image_id,
                                              const std::string& stored_image_path) {
  int fd = open_stored_file(data_dir, stored_image_path);
  if (fd < 0) return std::nullopt;
  Result<std::optional<std::string>> jpeg = std::optional<std::string>();
  try {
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
    return std::nullopt;
  }
  if (!*jpeg) return std::nullopt;
  return store_thumbnail_bytes(data_dir, image_id, **jpeg);
}

}  // namespace storage

namespace {

constexpr int kRecordAttempts = 4;
constexpr std::chrono::milliseconds kRecordRetryDelay{250};

struct Permits {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned count = 2;
};

Permits& permits() {
  static Permits p;  // created once, on first use
  return p;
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

std::optional<std::string> make_with_permit(const fs::path& dir, const std::string& id,
                                            const std::string& path) {
  ThumbnailPermit permit;
  return storage::generate_thumbnail(dir, id, path);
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
    if (!made) {
      log("Could not make a thumbnail for synced image " + item.id + " (unreadable original?)");
      continue;
    }
    Result<void> saved = [&]() -> Result<void> {
      auto conn = CORVANA_TRY(pool.get());
      return set_local_thumbnail_path(conn, dir, item, *made);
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

void wait_for_thumbnail_threads() {
  auto& t = live_threads();
  std::unique_lock lock(t.mutex);
  t.cv.wait(lock, [&] { return t.count == 0; });
}

bool wait_for_thumbnail_threads(std::chrono::milliseconds limit) {
  auto& t = live_threads();
  std::unique_lock lock(t.mutex);
  return t.cv.wait_for(lock, limit, [&] { return t.count == 0; });
}

void generate_thumbnail_thread(AppHandle& app, const db::DbPool& pool, const fs::path& data_dir,
                               const std::string& image_id, const std::string& stored_image_path,
                               const LogSink& log) {
  auto made = make_with_permit(data_dir, image_id, stored_image_path);
  if (!made) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    made = make_with_permit(data_dir, image_id, stored_image_path);
  }
  if (!made) {
    log("Thumbnail generation failed for source image " + image_id + " after 2 attempts");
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
  auto updated = SourceImageRepository::set_thumbnail_path(*conn, image_id, *made);
  if (!updated) {
    log("Thumbnail generated for " + image_id + " but the DB update failed (" + updated.error().display() +
        "); cleaning up the orphaned file");
    storage::delete_stored_image_best_effort(data_dir, *made);
    return;
  }
  try {
    app.emit(models::kThumbnailReadyEvent, json::to_json(models::ThumbnailReadyEvent{image_id}));
  } catch (...) {
  }
}

void start_thumbnail_thread(AppHandle& app, db::DbPool pool, fs::path data_dir, std::string image_id,
                            std::string stored_image_path) {
  bool started = spawn_detached(
      [&app, pool = std::move(pool), dir = std::move(data_dir), id = image_id,
       path = std::move(stored_image_path)] { generate_thumbnail_thread(app, pool, dir, id, path); });
  if (!started) log_stderr("Thumbnail generation failed for source image " + image_id + ": no thread");
}

Result<std::vector<BackfillItem>> find_missing_thumbnails(db::DbConnection& conn, const fs::path& data_dir) {
  std::vector<BackfillItem> items;
  for (const auto& image : CORVANA_TRY(SourceImageRepository::list_all(conn))) {
    bool known = image.width && image.height && *image.width != 0 && *image.height != 0;
    bool large = known && std::max(*image.width, *image.height) > storage::kThumbnailMaxSide;
    std::string thumb = image.thumbnail_local_path.value_or("");
    if (thumb.empty()) {
      // A large picture should have one: its making failed, or could not be
      // recorded. Made again, it is recorded under the usual path.
      if (!large) continue;
    } else {
      if (!validate_storage_path(thumb)) continue;
      if (storage::stored_file_exists(data_dir, thumb)) continue;
      if (known && !large) continue;
    }
    if (!storage::stored_file_exists(data_dir, image.image_local_path)) continue;
    items.push_back(BackfillItem{image.id, image.image_local_path, std::move(thumb)});
  }
  return items;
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
