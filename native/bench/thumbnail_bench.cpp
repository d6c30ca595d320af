// Thumbnail benchmark: our thumbnail maker beside `vipsthumbnail -s 512` on the
// same generated pictures with the same parallelism, and the peak memory of a
// batch of large imports through the real import command.
//
//   thumbnail_bench [--workers N] [--rounds N] [--keep DIR]
//   thumbnail_bench --check N[,N...]
//
// --check times regenerate_missing_thumbnails on libraries of N images whose
// thumbnails are all in place (asked at every page start), with the look
// over every row in the background due and not, and one whole pass of that
// look over the rows and their files.
//
// Each side runs in a child process of its own, so the figures (wall time,
// CPU time, peak resident memory from the kernel's accounting) are that
// side's alone. Ours runs N worker threads (default: the thumbnail permits,
// one per core) with libvips' own concurrency; vipsthumbnail runs as N processes, each
// given its share of the files and the same VIPS_CONCURRENCY. The median of
// the rounds is printed. Peak memory is per process: ours holds all its
// makings in one process, while each vipsthumbnail process holds only its own
// (the kernel reports the largest of them).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/command_catalogue.hpp"
#include "commands/registry.hpp"
#include "storage/image_codec.hpp"
#include "storage/image_storage.hpp"
#include "storage/thumbnails.hpp"
#include "util/app_handle.hpp"
#include "app/dispatch.hpp"
#include "state/runtime.hpp"
#include "app/setup.hpp"

using namespace corvana;
namespace fs = std::filesystem;

namespace {

constexpr int kImportBatch = 40;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "thumbnail_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Picture {
  std::string suffix;
  int width, height;
  bool alpha;
};

// A photo-like picture: a smooth gradient with some noise, so the encoded
// file is of a realistic size and the decoder has real work to do.
void write_picture(const fs::path& path, const Picture& p, int seed) {
  VipsImage *xyz = nullptr, *x = nullptr, *y = nullptr, *noise = nullptr;
  if (vips_xyz(&xyz, p.width, p.height, nullptr) != 0) die(vips_error_buffer());
  vips_extract_band(xyz, &x, 0, nullptr);
  vips_extract_band(xyz, &y, 1, nullptr);
  if (vips_gaussnoise(&noise, p.width, p.height, "sigma", 12.0, "mean", 0.0, "seed", seed, nullptr) != 0)
    die(vips_error_buffer());
  VipsImage *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
  vips_linear1(x, &r, 200.0 / p.width, 30.0, nullptr);
  vips_linear1(y, &g, 200.0 / p.height, 20.0, nullptr);
  vips_linear1(x, &b, -150.0 / p.width, 220.0, nullptr);
  VipsImage* bands[4] = {r, g, b, nullptr};
  int n = 3;
  if (p.alpha) {
    vips_linear1(y, &a, 255.0 / p.height, 0.0, nullptr);
    bands[3] = a;
    n = 4;
  }
  VipsImage *joined = nullptr, *noisy = nullptr, *out = nullptr;
  vips_bandjoin(bands, &joined, n, nullptr);
  vips_add(joined, noise, &noisy, nullptr);
  vips_cast_uchar(noisy, &out, nullptr);
  std::string target = path.string() + (p.suffix == ".jpg" ? "[Q=90]" : "");
  if (vips_image_write_to_file(out, target.c_str(), nullptr) != 0) die(vips_error_buffer());
  for (VipsImage* img : {xyz, x, y, noise, r, g, b, a, joined, noisy, out})
    if (img) g_object_unref(img);
}

struct Figures {
  double wall_s = 0;
  double cpu_s = 0;
  long peak_mb = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs `body` in a child process and answers its wall time (measured by the
// child, sent back through a pipe), CPU time and peak memory.
Figures in_child(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(fds[0]);
    auto start = std::chrono::steady_clock::now();
    body();
    double wall = seconds_since(start);
    if (::write(fds[1], &wall, sizeof wall) != sizeof wall) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  if (::read(fds[0], &f.wall_s, sizeof f.wall_s) != sizeof f.wall_s) die("a measured run failed");
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("a measured run failed");
  f.cpu_s = cpu_seconds(ru);
  f.peak_mb = ru.ru_maxrss / 1024;
  return f;
}

// Our side: `workers` threads take files from a shared list, as the
// thumbnail permits let one making per core run at once.
void ours(const std::vector<fs::path>& files, const fs::path& out, int workers) {
  storage::init_image_codec();
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < files.size();) {
        int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        auto jpeg = storage::make_thumbnail_jpeg(fd);
        ::close(fd);
        if (!jpeg || !*jpeg) {
          ++failed;
          continue;
        }
        FILE* f = std::fopen((out / (files[i].stem().string() + ".jpg")).c_str(), "wb");
        std::fwrite((*jpeg)->data(), 1, (*jpeg)->size(), f);
        std::fclose(f);
      }
    });
  for (auto& t : threads) t.join();
  if (failed) die("our thumbnail maker failed on " + std::to_string(failed.load()) + " file(s)");
}

// vipsthumbnail's side: `workers` processes, each with its share of the files.
void theirs(const std::vector<fs::path>& files, const fs::path& out, int workers, int concurrency) {
  std::vector<pid_t> children;
  for (int w = 0; w < workers; ++w) {
    std::vector<std::string> args = {"vipsthumbnail", "-s", "512", "-o",
                                     (out / "%s.jpg[Q=90,strip]").string()};
    for (size_t i = static_cast<size_t>(w); i < files.size(); i += static_cast<size_t>(workers))
      args.push_back(files[i].string());
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string conc = std::to_string(concurrency);
      ::setenv("VIPS_CONCURRENCY", conc.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("vipsthumbnail", argv.data());
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die("vipsthumbnail failed (is libvips-tools installed?)");
  }
}

// The median of each figure over the rounds.
Figures median(std::vector<Figures> runs) {
  auto mid = [&](auto key) {
    std::vector<double> v;
    for (auto& r : runs) v.push_back(key(r));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Figures f;
  f.wall_s = mid([](const Figures& r) { return r.wall_s; });
  f.cpu_s = mid([](const Figures& r) { return r.cpu_s; });
  f.peak_mb = static_cast<long>(mid([](const Figures& r) { return static_cast<double>(r.peak_mb); }));
  return f;
}

class BenchApp : public AppHandle {
 public:
  BenchApp(fs::path data, fs::path cache) : data_(std::move(data)), cache_(std::move(cache)) {}
  fs::path data_dir() const override { return data_; }
  fs::path cache_dir() const override { return cache_; }
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
  void restart() override {}

 private:
  fs::path data_, cache_;
};

// The batch of imports as the front end sends them (one after another), with
// the thumbnails made in the background meanwhile; ends when the last is made.
void import_batch(const std::vector<fs::path>& files, const fs::path& root) {
  storage::init_image_codec();
  BenchApp app(root / "data", root / "cache");
  SetupOptions options;
  options.start_maintenance = false;
  options.log = [](const std::string&) {};
  auto state = setup_app(AppPaths{app.data_dir(), app.cache_dir()}, std::move(options));
  if (!state) die(state.error().display());
  Runtime runtime;
  app.attach_runtime(&runtime);
  Dispatcher dispatcher(catalogue::command_table(), commands::command_bodies(), state->get(), &app,
                        [&](std::function<void()> task) { runtime.post(std::move(task)); });
  for (size_t i = 0; i < files.size(); ++i) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<catalogue::Answer> answer;
    catalogue::CommandRequest req{"import_source_image",
                                  nlohmann::json{{"sourcePath", files[i].string()},
                                                 {"initialPersonaId", nullptr},
                                                 {"importId", "bench-" + std::to_string(i)}}};
    dispatcher.dispatch(std::move(req), [&](catalogue::Answer a) {
      std::lock_guard lock(m);
      answer = std::move(a);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    if (!answer->ok) die("import failed: " + answer->json);
  }
  wait_for_thumbnail_threads();
  auto conn = (*state)->db_pool.get();
  if (!conn) die("no connection");
  auto st = conn->prepare("SELECT COUNT(*) FROM source_images WHERE thumbnail_local_path IS NOT NULL");
  if (!st || !st->step()) die("cannot count the thumbnails");
  auto made = st->get_int64(0);
  if (!made || *made != static_cast<std::int64_t>(files.size())) die("not every import got its thumbnail");
}

// A library of `n` images, every one with its original and thumbnail file
// (empty files: only their presence is looked at), nothing on record.
void check_library(int n, const fs::path& root) {
  BenchApp app(root / "data", root / "cache");
  SetupOptions options;
  options.start_maintenance = false;
  options.log = [](const std::string&) {};
  auto state = setup_app(AppPaths{app.data_dir(), app.cache_dir()}, std::move(options));
  if (!state) die(state.error().display());
  Runtime runtime;
  app.attach_runtime(&runtime);
  {
    auto conn = (*state)->db_pool.get();
    if (!conn) die("no connection");
    auto seeded = conn->exec(
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
        ") INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, local_updated_at) "
        "SELECT printf('%08x-0000-4000-8000-%012x', i, i), printf('images/%08x-0000-4000-8000-%012x/x.jpg', i, i), "
        "printf('thumbnails/%08x-0000-4000-8000-%012x/x.jpg', i, i), 4000, 3000, CURRENT_TIMESTAMP FROM n; "
        // Every thumbnail made, as after the imports.
        "DELETE FROM thumbnail_checks; COMMIT;");
    if (!seeded) die(seeded.error().display());
  }
  // Files for up to 10,000 images (a slow disk takes minutes for more); the
  // look over a larger library then finds the files absent, a little faster.
  const bool with_files = n <= 10000;
  char id[64];
  for (int i = 1; with_files && i <= n; ++i) {
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
    for (const char* top : {"images", "thumbnails"}) {
      fs::path dir = app.data_dir() / top / id;
      fs::create_directories(dir);
      std::FILE* f = std::fopen((dir / "x.jpg").c_str(), "wb");
      if (f) std::fclose(f);
    }
  }
  Dispatcher dispatcher(catalogue::command_table(), commands::command_bodies(), state->get(), &app,
                        [&](std::function<void()> task) { runtime.post(std::move(task)); });
  auto call = [&] {
    std::mutex m;
    std::condition_variable cv;
    std::optional<catalogue::Answer> answer;
    auto start = std::chrono::steady_clock::now();
    dispatcher.dispatch(catalogue::CommandRequest{"regenerate_missing_thumbnails", nlohmann::json::object()},
                        [&](catalogue::Answer a) {
                          std::lock_guard lock(m);
                          answer = std::move(a);
                          cv.notify_all();
                        });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answer.has_value(); });
    double ms = seconds_since(start) * 1000;
    if (!answer->ok || answer->json != R"({"queued":0,"alreadyRunning":false})") die("check: " + answer->json);
    return ms;
  };
  auto median_of = [&](int times) {
    std::vector<double> v;
    for (int i = 0; i < times; ++i) {
      v.push_back(call());
      wait_for_thumbnail_threads();  // and the look over, when one started
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto conn = (*state)->db_pool.get();
  if (!conn) die("no connection");
  // A pass due (the first start after the upgrade): it starts in the background.
  double due = median_of(7);
  (void)conn->exec("UPDATE thumbnail_check_progress SET last_rowid = 0, pass_ended_at = CURRENT_TIMESTAMP");
  double quiet = median_of(7);
  auto start = std::chrono::steady_clock::now();
  int slices = 0;
  for (;;) {
    auto more = look_over_thumbnails(*conn, app.data_dir(), 256);
    if (!more) die(more.error().display());
    if (!*more) break;
    ++slices;
  }
  double pass = seconds_since(start);
  std::printf("%7d images: regenerate_missing_thumbnails %6.2f ms (look over due: %6.2f ms); "
              "one look over every row and its files%s: %.2f s in %d slices\n",
              n, quiet, due, with_files ? "" : " (files absent)", pass, slices);
  std::fflush(stdout);
}

void print_row(const char* label, size_t n, const Figures& ours_f, const Figures& theirs_f) {
  std::printf("%-28s %3zu files  ours %7.2f s (cpu %7.2f s, peak %4ld MB)  vipsthumbnail %7.2f s (cpu %7.2f s, "
              "peak %4ld MB)  ratio %.2f\n",
              label, n, ours_f.wall_s, ours_f.cpu_s, ours_f.peak_mb, theirs_f.wall_s, theirs_f.cpu_s,
              theirs_f.peak_mb, ours_f.wall_s / theirs_f.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
  int workers = static_cast<int>(thumbnail_concurrency());
  int rounds = 3;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--workers" && i + 1 < argc) workers = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep" && i + 1 < argc) keep = fs::path(argv[++i]);
    else if (a == "--check" && i + 1 < argc) {
      std::string list = argv[++i];
      for (std::size_t at = 0; at < list.size();) {
        std::size_t comma = list.find(',', at);
        int n = std::atoi(list.substr(at, comma - at).c_str());
        fs::path dir = fs::temp_directory_path() / ("thumbnail-check-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        in_child([&] { check_library(n, dir); });
        fs::remove_all(dir);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      return 0;
    } else
      die("usage: thumbnail_bench [--workers N] [--rounds N] [--keep DIR] | --check N[,N...]");
  }
  if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0)
    die("vipsthumbnail is not installed (Debian package libvips-tools)");

  fs::path root = keep ? *keep : fs::temp_directory_path() / ("thumbnail-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "pictures");
  // The same concurrency inside each making as ours uses.
  const int concurrency = 1;

  struct Set {
    const char* label;
    Picture picture;
    int count;
  };
  const std::vector<Set> sets = {
      {"JPEG 6000x4000", {".jpg", 6000, 4000, false}, 24},
      {"WebP 4000x3000", {".webp", 4000, 3000, false}, 8},
      {"PNG 3000x2000 with alpha", {".png", 3000, 2000, true}, 8},
  };
  std::vector<std::vector<fs::path>> files(sets.size());
  std::vector<fs::path> all;
  // Made in a child: the encoder's memory does not count against anyone.
  in_child([&] {
    storage::init_image_codec();
    int seed = 1;
    for (size_t s = 0; s < sets.size(); ++s)
      for (int i = 0; i < sets[s].count; ++i) {
        fs::path p = root / "pictures" / (std::to_string(s) + "-" + std::to_string(i) + sets[s].picture.suffix);
        if (!fs::exists(p)) write_picture(p, sets[s].picture, seed);
        ++seed;
      }
  });
  for (size_t s = 0; s < sets.size(); ++s)
    for (int i = 0; i < sets[s].count; ++i) {
      files[s].push_back(root / "pictures" / (std::to_string(s) + "-" + std::to_string(i) + sets[s].picture.suffix));
      all.push_back(files[s].back());
    }

  std::printf("thumbnails to 512 px, %d at a time, libvips concurrency %d, median of %d round(s)\n", workers,
              concurrency, rounds);
  auto measure = [&](const char* label, const std::vector<fs::path>& set) {
    std::vector<Figures> mine, vips;
    for (int r = 0; r < rounds; ++r) {
      fs::path out_ours = root / "out-ours", out_theirs = root / "out-vipsthumbnail";
      fs::remove_all(out_ours);
      fs::remove_all(out_theirs);
      fs::create_directories(out_ours);
      fs::create_directories(out_theirs);
      mine.push_back(in_child([&] { ours(set, out_ours, workers); }));
      vips.push_back(in_child([&] { theirs(set, out_theirs, workers, concurrency); }));
    }
    print_row(label, set.size(), median(mine), median(vips));
  };
  for (size_t s = 0; s < sets.size(); ++s) measure(sets[s].label, files[s]);
  measure("all of the above", all);

  // The import batch: the first kImportBatch pictures, imported one after
  // another while the thumbnails are made in the background.
  std::vector<fs::path> batch(all.begin(), all.begin() + std::min<size_t>(all.size(), kImportBatch));
  fs::remove_all(root / "import");
  Figures imp = in_child([&] { import_batch(batch, root / "import"); });
  std::printf("%-28s %3zu files  %7.2f s (cpu %7.2f s), peak memory %ld MB\n", "import batch", batch.size(),
              imp.wall_s, imp.cpu_s, imp.peak_mb);
  if (!keep) fs::remove_all(root);
  return 0;
}
