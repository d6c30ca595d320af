// The real binary, started as a user would: exit codes and what it prints.
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db_test_support.hpp"
#include "image_test_support.hpp"

extern char** environ;

namespace {

using corvana::testing::TempDir;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // standard output
  FILE* err = nullptr;  // standard error
};

Child spawn_corvana(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  std::string bin = std::string(CORVANA_BIN_DIR) + "/corvana";
  std::vector<std::string> argv_s = {bin};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env_s.push_back(v);
  }
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  c.out = fdopen(out_pipe[0], "r");
  c.err = fdopen(err_pipe[0], "r");
  return c;
}

std::string read_all(FILE* f) {
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

int wait_exit(const Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ProcessLifecycle, FailedContextBuildExits101WithOneLine) {
  TempDir dir;
  Child c = spawn_corvana({"--serve"}, {"CORVANA_TEST_FAIL_CONTEXT=1", "XDG_DATA_HOME=" + dir.path().string(),
                                        "XDG_CACHE_HOME=" + dir.path().string()});
  std::string out = read_all(c.out), err = read_all(c.err);
  EXPECT_EQ(wait_exit(c), 101);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "the generated application context failed during its creation\n");
  // Nothing was started: no data directory was created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.corvana.app"));
}

struct Served {
  int port = 0;
  std::string token;
};

// Reads the serve host's announcement line.
Served read_served(const Child& c) {
  char line[512] = {};
  if (!fgets(line, sizeof line, c.out)) return {};
  std::string l = line;
  const std::string prefix = "corvana serving at http://127.0.0.1:";
  if (l.rfind(prefix, 0) != 0) return {};
  Served s;
  s.port = std::stoi(l.substr(prefix.size()));
  s.token = l.substr(l.find("#token=") + 7);
  s.token.erase(s.token.find_last_not_of("\r\n") + 1);
  return s;
}

TEST(ProcessLifecycle, QuitAppExitsZeroEvenWhileASyncIsFlagged) {
  TempDir dir;
  Child c = spawn_corvana({"--serve"}, {"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir.path() / "cache").string()});
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  httplib::Client client("127.0.0.1", s.port);
  httplib::Headers auth = {{"Authorization", "Bearer " + s.token}};
  auto r = client.Post("/ipc/set_sync_in_progress", auth, R"({"active":true})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = client.Post("/ipc/quit_app", auth, "{}", "application/json");
  // The answer may or may not make it out before the process ends.
  if (r) EXPECT_EQ(r->status, 200);
  EXPECT_EQ(wait_exit(c), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "com.corvana.app" / "corvana.db"));
}

// Thumbnails still being made at a stop tell the page through the host when
// they are done: the stop waits for them rather than end under them.
TEST(ProcessLifecycle, QuitWhileThumbnailsAreMadeExitsZero) {
  TempDir dir;
  Child c = spawn_corvana({"--serve"}, {"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir.path() / "cache").string()});
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  httplib::Client client("127.0.0.1", s.port);
  httplib::Headers auth = {{"Authorization", "Bearer " + s.token}};
  // Larger than a thumbnail, so each import starts one in the background.
  const std::string png = corvana::testing::make_image(2400, 1600, ".png");
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    const std::string target = "/import?importId=i" + n + "&name=large-" + n + ".png";
    auto r = client.Post(target, auth, png, "application/octet-stream");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  client.Post("/ipc/quit_app", auth, "{}", "application/json");
  EXPECT_EQ(wait_exit(c), 0) << read_all(c.err);
}

TEST(ProcessLifecycle, ResetLocalDataRestartsIntoAnEmptyLibrary) {
  TempDir dir;
  auto data = dir.path() / "data" / "com.corvana.app";
  Child c = spawn_corvana({"--serve"}, {"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                        "XDG_CACHE_HOME=" + (dir.path() / "cache").string()});
  Served first = read_served(c);
  ASSERT_NE(first.port, 0);
  {
    httplib::Client client("127.0.0.1", first.port);
    httplib::Headers auth = {{"Authorization", "Bearer " + first.token}};
    auto r = client.Post("/ipc/set_app_setting", auth, R"({"key":"theme","value":"dark"})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    std::filesystem::create_directories(data / "images" / "x");
    std::ofstream(data / "images" / "x" / "x.jpg") << "jpeg";
    r = client.Post("/ipc/reset_local_data", auth, "{}", "application/json");
    if (r) EXPECT_EQ(r->status, 200);
  }
  // The same process (the restart replaces its image) announces itself again.
  Served second = read_served(c);
  ASSERT_NE(second.port, 0);
  EXPECT_FALSE(std::filesystem::exists(data / "images" / "x" / "x.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / ".corvana-reset-requested"));
  httplib::Client client("127.0.0.1", second.port);
  httplib::Headers auth = {{"Authorization", "Bearer " + second.token}};
  auto r = client.Post("/ipc/get_app_setting", auth, R"({"key":"theme"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "null");
  client.Post("/ipc/quit_app", auth, "{}", "application/json");
  EXPECT_EQ(wait_exit(c), 0);
}

}  // namespace

// The browser host maps nothing of the window toolkit or the web view, also
// when a display is named but cannot be opened (the window program hands over).
TEST(ProcessLifecycle, BrowserHostLoadsNoToolkit) {
  TempDir dir;
  for (const std::string display : {"", ":65000"}) {
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                    "XDG_CACHE_HOME=" + (dir.path() / "cache").string()};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    Child c = spawn_corvana(display.empty() ? std::vector<std::string>{"--serve"} : std::vector<std::string>{},
                            env);
    Served s = read_served(c);
    ASSERT_NE(s.port, 0) << "display " << display;
    std::ifstream maps("/proc/" + std::to_string(c.pid) + "/maps");
    std::string line, toolkit;
    while (std::getline(maps, line))
      for (const char* lib : {"libgtk-", "libgdk-", "libwebkit", "libsoup", "libjavascriptcore"})
        if (line.find(lib) != std::string::npos) toolkit = line;
    EXPECT_EQ(toolkit, "") << "display " << display;
    httplib::Client client("127.0.0.1", s.port);
    client.Post("/ipc/quit_app", {{"Authorization", "Bearer " + s.token}}, "{}", "application/json");
    EXPECT_EQ(wait_exit(c), 0);
  }
}
