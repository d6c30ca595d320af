// What a restart reads: the bytes the browser host reads from the disk in
// its first 20 s, after a clean stop and after a kill, on a library file of
// a few hundred megabytes whose pages are first dropped from the system's
// cache, and its resident memory then.
//
//   restart_read_bench [MEGABYTES]   (default 300: the size the file is grown to)
//
// The file is grown with personas of long descriptions (any table serves: a
// whole-file check reads every page). The figures come from /proc/<pid>/io
// (read_bytes: what reached the disk) and /proc/<pid>/status (VmRSS).
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

std::vector<std::string> env_for(const fs::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  return env;
}

Host start(const fs::path& bin, const fs::path& root) {
  int p[2];
  if (pipe(p) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<std::string> argv_s = {bin.string(), "--serve"}, env_s = env_for(root);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Host h;
  if (posix_spawn(&h.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  FILE* out = fdopen(p[0], "r");
  char line[512] = {};
  if (fgets(line, sizeof line, out)) {
    std::string l = line;
    const std::string prefix = "corvana serving at http://127.0.0.1:";
    if (l.rfind(prefix, 0) == 0) {
      h.port = std::stoi(l.substr(prefix.size()));
      h.token = l.substr(l.find("#token=") + 7);
      h.token.erase(h.token.find_last_not_of("\r\n") + 1);
    }
  }
  fclose(out);
  if (h.port == 0) {
    std::fprintf(stderr, "the host did not start\n");
    std::exit(1);
  }
  return h;
}

void quit(const Host& h) {
  httplib::Client client("127.0.0.1", h.port);
  client.Post("/ipc/quit_app", {{"Authorization", "Bearer " + h.token}}, "{}", "application/json");
  int status = 0;
  waitpid(h.pid, &status, 0);
}

void kill_host(const Host& h) {
  ::kill(h.pid, SIGKILL);
  int status = 0;
  waitpid(h.pid, &status, 0);
}

long long proc_field(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

// Drops the file's pages from the system's cache, so that what the next
// start reads of it reaches the disk and is counted.
void drop_from_cache(const fs::path& file) {
  for (const char* suffix : {"", "-wal"}) {
    fs::path f = file;
    f += suffix;
    int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void grow(const fs::path& db, long long megabytes) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO personas (id, name, description, created_at, updated_at) VALUES "
                     "(lower(hex(randomblob(16))), 'bench ' || ?1, ?2, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                     -1, &st, nullptr);
  const std::string description(3000, 'd');
  const long long rows = megabytes * 1024 * 1024 / 3100;
  for (long long i = 0; i < rows; ++i) {
    sqlite3_bind_int64(st, 1, i);
    sqlite3_bind_text(st, 2, description.c_str(), static_cast<int>(description.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(conn, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

struct Figures {
  long long read_bytes = 0;
  long long rss_kb = 0;
};

// Starts the host on a cold file and reads what it read in 20 s.
Figures measure(const fs::path& bin, const fs::path& root, const fs::path& db, Host* left_running) {
  drop_from_cache(db);
  Host h = start(bin, root);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  Figures f{proc_field(h.pid, "io", "read_bytes: "), proc_field(h.pid, "status", "VmRSS:")};
  *left_running = h;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path() / "corvana";  // built beside it
  char tmpl[] = "/tmp/corvana-restart-bench-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path db = root / "data" / "com.corvana.app" / "corvana.db";

  quit(start(bin, root));  // the library's file, made by the program
  grow(db, megabytes);
  quit(start(bin, root));  // a clean stop on the grown file
  const double size = static_cast<double>(fs::file_size(db));

  Host h;
  Figures clean = measure(bin, root, db, &h);
  kill_host(h);  // leaves the marker of a run that did not stop cleanly
  Figures killed = measure(bin, root, db, &h);
  quit(h);

  std::printf("library file: %.0f MB\n", size / 1e6);
  std::printf("after a clean stop: read %.1f MB from the disk in the first 20 s (%.2f%% of the file), RSS %lld MB\n",
              clean.read_bytes / 1e6, 100.0 * clean.read_bytes / size, clean.rss_kb / 1024);
  std::printf("after a kill:       read %.1f MB from the disk in the first 20 s (%.2f%% of the file), RSS %lld MB\n",
              killed.read_bytes / 1e6, 100.0 * killed.read_bytes / size, killed.rss_kb / 1024);
  fs::remove_all(root);
  return 0;
}
