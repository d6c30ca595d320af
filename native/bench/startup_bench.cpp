// Start-up benchmark: how soon each host answers its first command after
// launch, and what it holds once idle (resident memory, threads, shared
// objects, and whether the window toolkit is mapped). For the window also how
// soon the page first paints and how soon the vault is drawn (its cards and
// tags on screen, every picture in view loaded), on first starts (fresh data:
// database created, demo card seeded) and on starts with an existing library.
//
//   startup_bench [RUNS]      (default 5 runs of each host and kind of start)
//
// Browser host: `corvana --serve` on an existing library; the first command
// is a `get_app_setting` over HTTP, sent as soon as the address is printed and
// repeated until it is answered. Window: `corvana` with a display (Xvfb when
// none is named), which starts the window program; the first command is the
// first one the page sends, reported by CORVANA_STARTUP_TRACE, which also
// reports the window's own first frame, the page's first paint and the vault
// drawn. The window runs share one session bus started before them (a desktop
// session has one), and one start before the counted ones brings its
// services up. Idle figures are read 3 s after the first answer from /proc.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and error, merged
};

Child spawn(const std::vector<std::string>& argv_s, const std::vector<std::string>& env_s) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Its own process group, so the whole tree (web processes included) can be ended.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(p[1]);
  c.out = p[0];
  return c;
}

void stop(Child& c) {
  if (c.pid > 0) {
    kill(-c.pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
        c.pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (c.pid > 0) {
      kill(-c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
    }
  }
  if (c.out >= 0) close(c.out);
  c = {};
}

// Reads from `fd` until `pattern` matches what was read or the deadline passes.
std::optional<std::smatch> wait_for(int fd, std::string& seen, const std::regex& pattern, Clock::time_point until) {
  while (true) {
    std::smatch m;
    if (std::regex_search(seen, m, pattern)) return m;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    seen.append(buf, static_cast<size_t>(n));
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = read_file(e.path() / "stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> all{root};
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t c : children_of(all[i])) all.push_back(c);
  return all;
}

std::string comm_of(pid_t pid) {
  std::string c = read_file("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

struct Idle {
  double rss_mb = 0;
  int threads = 0;
  int shared_objects = 0;
  bool toolkit = false;  // GTK, GDK, WebKit, libsoup or JavaScriptCore mapped
  double helpers_rss_mb = 0;  // the web view's own processes
};

Idle idle_of(pid_t pid, const std::vector<pid_t>& helpers) {
  Idle f;
  auto field = [](const std::string& status, const char* key) {
    size_t at = status.find(key);
    return at == std::string::npos ? 0L : std::strtol(status.c_str() + at + std::strlen(key), nullptr, 10);
  };
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  f.rss_mb = field(status, "VmRSS:") / 1024.0;
  f.threads = static_cast<int>(field(status, "Threads:"));
  std::set<std::string> objects;
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  static const std::regex toolkit("^lib(gtk-|gdk-|webkit|soup|javascriptcore)", std::regex::icase);
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") == std::string::npos) continue;
    objects.insert(path);
    if (std::regex_search(fs::path(path).filename().string(), toolkit)) f.toolkit = true;
  }
  f.shared_objects = static_cast<int>(objects.size());
  for (pid_t h : helpers)
    f.helpers_rss_mb += field(read_file("/proc/" + std::to_string(h) + "/status"), "VmRSS:") / 1024.0;
  return f;
}

struct Run {
  double first_ms = 0;
  double first_cpu_ms = 0;  // CPU time the host had used by then: the figure a busy machine does not inflate
  double frame_ms = -1;     // window only: the window's own first frame
  double paint_ms = -1;     // window only: the page's first paint
  double vault_ms = -1;     // window only: the vault drawn with its pictures
  std::string vault_note;   // what the page said with it ("pictures 1", "pictures missing 1")
  Idle idle;
};

// Reads lines from `fd` until every pattern has matched or the deadline
// passes; gives, per pattern, the milliseconds from `start` to its first match
// (-1: never) and the text its first group captured.
std::vector<std::pair<double, std::string>> watch(int fd, std::string& seen, const std::vector<std::regex>& patterns,
                                                  Clock::time_point start, Clock::time_point until) {
  std::vector<std::pair<double, std::string>> at(patterns.size(), {-1.0, ""});
  size_t left = patterns.size();
  while (left > 0) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      std::smatch m;
      if (at[i].first < 0 && std::regex_search(seen, m, patterns[i])) {
        at[i] = {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                 m.size() > 1 ? m[1].str() : ""};
        --left;
      }
    }
    if (left == 0) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (wait <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return at;
}

// User and system time of the process so far, in milliseconds.
double cpu_ms_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close_paren + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<std::string> base_env(const fs::path& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("XDG_CACHE_HOME="))
      continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  return env;
}

fs::path fresh_root() {
  char tmpl[] = "/tmp/corvana-startup-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

std::optional<Run> run_browser_host(const fs::path& bin, const fs::path& root) {
  auto start = Clock::now();
  Child c = spawn({(bin / "corvana").string(), "--serve"}, base_env(root));
  std::string seen;
  static const std::regex line("corvana serving at http://127\\.0\\.0\\.1:(\\d+)/#token=([0-9a-f]+)");
  auto m = wait_for(c.out, seen, line, start + std::chrono::seconds(30));
  std::optional<Run> out;
  if (m) {
    httplib::Client client("127.0.0.1", std::stoi((*m)[1]));
    httplib::Headers auth = {{"Authorization", "Bearer " + (*m)[2].str()}};
    while (Clock::now() - start < std::chrono::seconds(30)) {
      auto r = client.Post("/ipc/get_app_setting", auth, R"({"key":"theme"})", "application/json");
      if (r && r->status == 200) {
        Run run;
        run.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        run.first_cpu_ms = cpu_ms_of(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        run.idle = idle_of(c.pid, {});
        out = run;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!out) std::fprintf(stderr, "browser host did not answer:\n%s\n", seen.c_str());
  stop(c);
  return out;
}

std::optional<Run> run_window(const fs::path& bin, const fs::path& root, const std::string& display,
                              const std::string& bus) {
  std::vector<std::string> env = base_env(root);
  env.push_back("DISPLAY=" + display);
  env.push_back("CORVANA_STARTUP_TRACE=1");
  env.push_back("NO_AT_BRIDGE=1");
  if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  auto start = Clock::now();
  Child c = spawn({(bin / "corvana").string()}, env);
  std::string seen;
  // Every mark is timed as its line arrives: the window's frame and the
  // page's first paint may come before the first command is answered.
  static const std::vector<std::regex> lines = {std::regex("\\[startup\\] first command answered"),
                                                std::regex("\\[startup\\] window painted"),
                                                std::regex("\\[startup\\] first paint"),
                                                std::regex("\\[startup\\] vault drawn, ([^\\n]*)\\n")};
  auto at = watch(c.out, seen, lines, start, start + std::chrono::seconds(60));
  std::optional<Run> out;
  if (at[0].first >= 0) {
    Run run;
    run.first_ms = at[0].first;
    for (pid_t p : tree_of(c.pid))
      if (comm_of(p) == "corvana-window") run.first_cpu_ms = cpu_ms_of(p);
    run.frame_ms = at[1].first;
    run.paint_ms = at[2].first;
    run.vault_ms = at[3].first;
    run.vault_note = at[3].second;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pid_t window = -1;
    std::vector<pid_t> helpers;
    for (pid_t p : tree_of(c.pid)) {
      std::string name = comm_of(p);
      if (name == "corvana-window")
        window = p;
      else if (name.starts_with("WebKit"))
        helpers.push_back(p);
    }
    if (window > 0) {
      run.idle = idle_of(window, helpers);
      out = run;
    }
  }
  if (!out) std::fprintf(stderr, "window did not answer a command:\n%s\n", seen.c_str());
  stop(c);
  return out;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((fs::path(d) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Starts Xvfb on a free display; gives its name.
std::optional<std::string> start_xvfb(Child& server) {
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  server = spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                 {"PATH=/usr/bin:/bin"});
  close(p[1]);
  std::string seen;
  auto m = wait_for(p[0], seen, std::regex("(\\d+)\\n"), Clock::now() + std::chrono::seconds(10));
  close(p[0]);
  if (!m) return std::nullopt;
  return ":" + (*m)[1].str();
}

// A session bus for every window run, as a desktop session has one running
// before the application starts (with the services it activates, such as
// the key store, staying up between runs). Its address, or nothing.
std::optional<std::string> start_session_bus(Child& daemon, const fs::path& home) {
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("HOME=")) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + home.string());
  daemon = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(p[1])}, env);
  close(p[1]);
  std::string seen;
  auto m = wait_for(p[0], seen, std::regex("([^\\n]+)\\n"), Clock::now() + std::chrono::seconds(10));
  close(p[0]);
  if (!m) return std::nullopt;
  return (*m)[1].str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The window's paint figures: first paint and vault drawn, median and range.
void report_paints(const char* name, const std::vector<Run>& runs) {
  std::vector<double> frame, paint, vault;
  std::string note;
  for (const auto& r : runs) {
    if (r.frame_ms >= 0) frame.push_back(r.frame_ms);
    if (r.paint_ms >= 0) paint.push_back(r.paint_ms);
    if (r.vault_ms >= 0) vault.push_back(r.vault_ms);
    if (!r.vault_note.empty()) note = r.vault_note;
  }
  auto figure = [](const std::vector<double>& v) {
    if (v.empty()) return std::string("not seen");
    char text[96];
    std::snprintf(text, sizeof text, "%6.0f ms (min %4.0f, max %4.0f)", median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  std::printf("%-24s window frame %s   first paint %s   vault drawn %s   [%s; %zu of %zu runs drawn]\n", name,
              figure(frame).c_str(), figure(paint).c_str(), figure(vault).c_str(), note.c_str(), vault.size(),
              runs.size());
}

void report(const char* name, const std::vector<Run>& runs) {
  if (runs.empty()) return;
  std::vector<double> first, cpu, rss, helpers;
  for (const auto& r : runs) {
    first.push_back(r.first_ms);
    cpu.push_back(r.first_cpu_ms);
    rss.push_back(r.idle.rss_mb);
    helpers.push_back(r.idle.helpers_rss_mb);
  }
  const Idle& last = runs.back().idle;
  std::printf("%-14s first command %6.0f ms (min %4.0f, max %4.0f; CPU time by then %4.0f ms)   idle RSS %5.1f MB"
              "   threads %3d   shared objects %3d   toolkit mapped: %s",
              name, median(first), *std::min_element(first.begin(), first.end()),
              *std::max_element(first.begin(), first.end()), median(cpu), median(rss), last.threads,
              last.shared_objects, last.toolkit ? "yes" : "no");
  if (median(helpers) > 0) std::printf("   + web view processes %.1f MB", median(helpers));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
  std::printf("start-up with an existing library, median of %d runs each after a first start that\n"
              "creates it (first command: from launch to the first answer)\n",
              runs);

  // Each host: one first start (database created and migrated), then the measured ones.
  fs::path root = fresh_root();
  std::vector<Run> browser;
  for (int i = 0; i <= runs; ++i)
    if (auto r = run_browser_host(bin, root); r && i > 0) browser.push_back(*r);
  fs::remove_all(root, ec);
  report("browser host", browser);

  if (!fs::exists(bin / "corvana-window")) {
    std::printf("%-14s not measured: this build has no window program (WebKitGTK missing)\n", "window");
    return browser.empty() ? 1 : 0;
  }
  Child xvfb;
  std::string display;
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display = d;
  } else if (!on_path("Xvfb")) {
    std::printf("%-14s not measured: no display and no Xvfb\n", "window");
    return browser.empty() ? 1 : 0;
  } else if (auto d = start_xvfb(xvfb)) {
    display = *d;
  } else {
    std::printf("%-14s not measured: Xvfb did not start\n", "window");
    stop(xvfb);
    return browser.empty() ? 1 : 0;
  }
  Child bus_daemon;
  fs::path bus_home = fresh_root();
  std::string bus;
  if (on_path("dbus-daemon")) bus = start_session_bus(bus_daemon, bus_home).value_or("");
  // One start that is not counted, so the session's services are up as on a desktop.
  {
    fs::path warm = fresh_root();
    (void)run_window(bin, warm, display, bus);
    fs::remove_all(warm, ec);
  }
  // First starts: each on fresh data, so the database is created and the demo card seeded.
  std::vector<Run> first_starts;
  for (int i = 0; i < runs; ++i) {
    fs::path fresh = fresh_root();
    if (auto r = run_window(bin, fresh, display, bus)) first_starts.push_back(*r);
    fs::remove_all(fresh, ec);
  }
  std::vector<Run> window;
  root = fresh_root();
  for (int i = 0; i <= runs; ++i)
    if (auto r = run_window(bin, root, display, bus); r && i > 0) window.push_back(*r);
  fs::remove_all(root, ec);
  stop(bus_daemon);
  fs::remove_all(bus_home, ec);
  stop(xvfb);
  if (window.empty()) std::printf("%-14s not measured: the window never answered a command\n", "window");
  report("window", window);
  report_paints("window, first start", first_starts);
  report_paints("window, existing library", window);
  return browser.empty() ? 1 : 0;
}
