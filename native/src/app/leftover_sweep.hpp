#pragma once
// What a killed or failed run left behind, found and removed at the next
// start: temporary files of writes that never finished (in images/,
// thumbnails/, and an export's in the download folder), pulls staged and
// never placed, thumbnails no live row records (of a deleted image, or drawn
// just before the run died, before the row learnt of them), and the files of
// a delete cut short (its row is a tombstone).
//
// An original is never removed by the sweep: a picture no row owns may be a
// copy made just before the run died, but it may as well be one whose row a
// power cut dropped (the file is flushed before its row commits), or one of
// a library whose file was moved away, emptied or lost. It stays where it is,
// where a sync or a new import of it finds it, and the log says how many
// there are. While the rows know no picture at all (a file new in this start,
// or one holding none), no thumbnail goes either.
//
// Only what was last changed before the pass began is touched: the pass
// starts before any command can run, so nothing written by this run (an
// import, a thumbnail, a download begun after it) is ever in its way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "db/db_pool.hpp"
#include "util/log.hpp"

namespace corvana {

struct LeftoverSweepReport {
  std::uint64_t files = 0;    // files removed
  std::uint64_t bytes = 0;    // their sizes
  std::uint64_t folders = 0;  // empty folders removed
  std::uint64_t failed = 0;   // files that were to go and could not be removed
  std::uint64_t kept_originals = 0;  // pictures no image owns, kept where they are
};

struct LeftoverSweepOptions {
  // Where an export's temporary file is looked for; nothing: the download folder.
  std::optional<std::filesystem::path> downloads_dir;
  LogSink log = log_stderr;
  // The database file was created in this start (there was none, or it was empty).
  bool database_new = false;
  // Called at the end of a background pass with what it did.
  std::function<void(const LeftoverSweepReport&)> done;
};

using FileTime = std::chrono::system_clock::time_point;

// The file system's own "now" under `data_dir`: the modification time of a file made
// there and removed at once. Files written later carry this time or a later
// one even where the file system's clock is not this machine's (a network
// share). Nothing when no file can be made there.
std::optional<FileTime> file_system_now(const std::filesystem::path& data_dir);

// One pass over `data_dir`: lists the files first, then reads the rows, then
// removes the leftovers last changed before `cutoff`. Fails only when the rows
// cannot be read (then nothing is removed).
Result<LeftoverSweepReport> sweep_leftovers(const db::DbPool& pool, const std::filesystem::path& data_dir,
                                            FileTime cutoff, const LeftoverSweepOptions& options = {});

// Takes the cutoff now, before any command runs, and makes the pass on a
// thread of its own at a low CPU and disk priority, so that start-up and the
// first answers do not wait for it. Logs the outcome when something was
// removed or failed; never fails itself.
void start_leftover_sweep(const db::DbPool& pool, const std::filesystem::path& data_dir,
                          LeftoverSweepOptions options = {});

}  // namespace corvana
