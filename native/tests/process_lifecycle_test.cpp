// The real binary, started as a user would: exit codes and what it prints.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "db/damage.hpp"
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

// Starts `program` (the binary itself, or a wrapper such as setpriv that
// runs it) with `args`; the display is never passed on.
Child spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env);

Child spawn_corvana(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  return spawn_program(std::string(CORVANA_BIN_DIR) + "/corvana", args, extra_env);
}

Child spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  const std::string& bin = program;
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
  EXPECT_EQ(posix_spawnp(&c.pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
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

// --- One copy per data folder, and faults of the database file -------------

namespace {

struct Library {
  std::filesystem::path root;  // XDG_DATA_HOME and XDG_CACHE_HOME live below it
  std::filesystem::path data() const { return root / "data" / "com.corvana.app"; }
  std::filesystem::path db() const { return data() / "corvana.db"; }
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CACHE_HOME=" + (root / "cache").string()};
  }
};

std::string post(const Served& s, const std::string& command, const std::string& body, int* status = nullptr) {
  httplib::Client client("127.0.0.1", s.port);
  auto r = client.Post("/ipc/" + command, {{"Authorization", "Bearer " + s.token}}, body, "application/json");
  if (status) *status = r ? r->status : -1;
  return r ? r->body : "";
}

void quit(const Child& c, const Served& s) {
  post(s, "quit_app", "{}");
  EXPECT_EQ(wait_exit(c), 0);
}

// A library made by the program itself, with `personas` personas written
// straight into its file afterwards.
void make_library(const Library& lib, int personas = 0) {
  Child c = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  quit(c, s);
  auto conn = corvana::db::DbConnection::open(lib.db());
  ASSERT_TRUE(conn);
  // The program may leave its log behind when it quits (a background check
  // can still hold the file). Folded back here, so that a test which damages
  // the file damages the library and not a copy the log still covers.
  if (personas == 0) {
    ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    return;
  }
  ASSERT_TRUE(conn->exec("BEGIN"));
  for (int i = 0; i < personas; ++i) {
    ASSERT_TRUE(conn->execute(
        "INSERT INTO personas (id, name, description, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        "00000000-0000-4000-8000-" + std::to_string(100000000000 + i), "persona " + std::to_string(i),
        std::string(200, 'd')));
  }
  ASSERT_TRUE(conn->exec("COMMIT"));
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

int damaged_copies(const Library& lib) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(lib.data())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("corvana.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos) ++n;
  }
  return n;
}

bool has_damaged_copy(const Library& lib) { return damaged_copies(lib) > 0; }

// As a run that was killed leaves the folder: the next start checks the
// whole file (after a clean stop the check waits for idle time).
void as_after_a_kill(const Library& lib) { std::ofstream(lib.data() / ".corvana-running") << "1\n"; }

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every stored original, by its path under the data folder, with its bytes.
std::map<std::string, std::string> originals(const Library& lib) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(lib.data() / "images")) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(lib.data() / "images"))
    if (e.is_regular_file()) out[e.path().lexically_relative(lib.data()).string()] = file_bytes(e.path());
  return out;
}

// Reads standard error line by line until a line holds `text`; everything read.
std::string read_err_until(const Child& c, const std::string& text) {
  std::string seen;
  char line[4096];
  while (fgets(line, sizeof line, c.err)) {
    seen += line;
    if (std::string(line).find(text) != std::string::npos) break;
  }
  return seen;
}

// Imports three pictures through the browser host; gives the bundle another
// device that has this library would send (the rows with their stored paths).
std::string library_with_pictures(const Library& lib) {
  Child c = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(c);
  EXPECT_NE(s.port, 0);
  httplib::Client client("127.0.0.1", s.port);
  httplib::Headers auth = {{"Authorization", "Bearer " + s.token}};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    auto r = client.Post("/import?importId=p" + n + "&name=picture-" + n + ".png", auth,
                         corvana::testing::make_image(60 + i, 40, ".png"), "application/octet-stream");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }
  int status = 0;
  auto images = nlohmann::json::parse(post(s, "list_dirty_source_images", R"({"since":"1970-01-01T00:00:00Z"})",
                                           &status),
                                      nullptr, false);
  EXPECT_EQ(status, 200);
  quit(c, s);
  const std::string prefix = lib.data().string() + "/";
  for (auto& image : images)
    for (const char* key : {"imageLocalPath", "thumbnailLocalPath"})
      if (image[key].is_string() && image[key].get<std::string>().rfind(prefix, 0) == 0)
        image[key] = image[key].get<std::string>().substr(prefix.size());
  nlohmann::json rows = {{"personas", nlohmann::json::array()},
                         {"sourceImages", images},
                         {"promptChunks", nlohmann::json::array()},
                         {"personaSourceImageMappings", nlohmann::json::array()},
                         {"templateFolders", nlohmann::json::array()},
                         {"promptTemplates", nlohmann::json::array()}};
  return nlohmann::json{{"rows", rows}}.dump();
}

std::size_t listed_images(const Served& s) {
  auto list = nlohmann::json::parse(post(s, "list_dirty_source_images", R"({"since":"1970-01-01T00:00:00Z"})"),
                                    nullptr, false);
  return list.is_array() ? list.size() : 0;
}

}  // namespace

TEST(ProcessLifecycle, ASecondBrowserHostOnOneFolderExitsAndTheResetStaysWithTheFirst) {
  TempDir dir;
  Library lib{dir.path()};
  Child first = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(first);
  ASSERT_NE(s.port, 0);
  int status = 0;
  post(s, "set_app_setting", R"({"key":"theme","value":"dark"})", &status);
  ASSERT_EQ(status, 200);

  Child second = spawn_corvana({"--serve"}, lib.env());
  std::string out = read_all(second.out), err = read_all(second.err);
  EXPECT_NE(wait_exit(second), 0);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("Corvana is already running with the library in " + lib.data().string()), std::string::npos)
      << err;
  EXPECT_NE(err.find("(process " + std::to_string(first.pid) + ")"), std::string::npos) << err;

  // The first copy still owns its file: the second removed nothing.
  EXPECT_EQ(post(s, "get_app_setting", R"({"key":"theme"})", &status), "\"dark\"");
  post(s, "reset_local_data", "{}");
  Served again = read_served(first);
  ASSERT_NE(again.port, 0);
  EXPECT_EQ(post(again, "get_app_setting", R"({"key":"theme"})", &status), "null");
  // After its restart the first copy holds the folder again.
  Child third = spawn_corvana({"--serve"}, lib.env());
  read_all(third.out);
  EXPECT_NE(read_all(third.err).find("already running"), std::string::npos);
  EXPECT_NE(wait_exit(third), 0);
  post(again, "set_app_setting", R"({"key":"theme","value":"light"})", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(post(again, "get_app_setting", R"({"key":"theme"})"), "\"light\"");
  quit(first, again);
}

// Garbage written into the middle of a library of 3000 personas: the program
// starts, says the file is damaged and where its copy is, and refuses writes.
TEST(ProcessLifecycle, GarbageInTheMiddleOfTheFileIsFoundCopiedAndNotWritten) {
  TempDir dir;
  Library lib{dir.path()};
  make_library(lib, 3000);
  const auto size = std::filesystem::file_size(lib.db());
  ASSERT_GT(size, 256u * 1024);
  {
    std::fstream f(lib.db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    std::string garbage(64 * 1024, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) & 0xff);
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  as_after_a_kill(lib);
  Child c = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  int status = 0;
  // On a busy machine the check at start may run out of its budget and
  // finish in the background: the notice comes once it has.
  std::string notice;
  for (int i = 0; i < 200; ++i) {
    notice = post(s, "get_database_damage", "{}", &status);
    if (status != 200 || notice != "null") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(status, 200);
  EXPECT_NE(notice.find("The library file " + lib.db().string() + " is damaged"), std::string::npos) << notice;
  EXPECT_NE(notice.find("sync from another device"), std::string::npos) << notice;
  std::string answer = post(s, "create_persona", R"({"name":"after the damage"})", &status);
  EXPECT_NE(status, 200);
  EXPECT_NE(answer.find("is damaged"), std::string::npos) << answer;
  quit(c, s);
  EXPECT_TRUE(has_damaged_copy(lib));
  // Nothing was written: the new persona is not in the file.
  auto conn = corvana::db::DbConnection::open(lib.db());
  ASSERT_TRUE(conn);
  auto found = conn->query_int64("SELECT count(*) FROM personas WHERE name = 'after the damage'");
  if (found) EXPECT_EQ(found->value_or(0), 0);
  // Reading the damaged file here marked this test process's database damaged too.
  corvana::db::reset_damage_for_tests();
}

// Faults that waiting cannot cure end start-up at once with the file and the
// cause in plain words, and exit code 101.
TEST(ProcessLifecycle, AnUnopenableLibraryIsToldInPlainWords) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const Library&)> damage;
    std::string expected;  // in the text; "{db}" and "{data}" stand for the paths
    bool needs_other_user;  // a permission fault root does not meet
    bool copy_kept;
  };
  const Case cases[] = {
      {"garbage header",
       [](const Library& lib) {
         std::ofstream(lib.db(), std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
       },
       "The library file {db} is damaged, so Corvana cannot open it.", false, true},
      {"cut short within its header",
       [](const Library& lib) { std::filesystem::resize_file(lib.db(), 50); },
       "The library file {db} is damaged, so Corvana cannot open it.", false, true},
      {"newer version",
       [](const Library& lib) {
         auto conn = corvana::db::DbConnection::open(lib.db());
         ASSERT_TRUE(conn);
         ASSERT_TRUE(conn->exec("PRAGMA user_version = 9999"));
       },
       "was saved by a newer version of Corvana (its format is 9999", false, false},
      {"unreadable file",
       [](const Library& lib) { std::filesystem::permissions(lib.db(), std::filesystem::perms::none); },
       "Corvana has no permission to read and write {db}", true, false},
      {"read-only folder",
       [](const Library& lib) {
         std::filesystem::remove(lib.data() / "corvana.db-wal");
         std::filesystem::remove(lib.data() / "corvana.db-shm");
         std::filesystem::permissions(lib.data(), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
       },
       "Corvana has no permission to read and write {data}", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Library lib{dir.path()};
    make_library(lib);
    // Root reads and writes whatever the permissions say: the program runs
    // as an ordinary user there (nobody), owning the library.
    std::string program = std::string(CORVANA_BIN_DIR) + "/corvana";
    std::vector<std::string> args = {"--serve"};
    if (c.needs_other_user && root) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) {
        std::fprintf(stderr, "skipping %s: running as root and setpriv is missing\n", c.name);
        continue;
      }
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
      args = {"--reuid=65534", "--regid=65534", "--clear-groups", program, "--serve"};
      program = "/usr/bin/setpriv";
    }
    c.damage(lib);
    std::vector<std::string> env = lib.env();
    env.push_back("HOME=" + dir.path().string());
    Child child = spawn_program(program, args, env);
    std::string out = read_all(child.out), err = read_all(child.err);
    EXPECT_EQ(wait_exit(child), 101) << err;
    std::string expected = c.expected;
    for (auto [from, to] : {std::pair{std::string("{db}"), lib.db().string()},
                            std::pair{std::string("{data}"), lib.data().string()}}) {
      if (auto at = expected.find(from); at != std::string::npos) expected.replace(at, from.size(), to);
    }
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to setup app"), std::string::npos) << err;
    std::filesystem::permissions(lib.data(), std::filesystem::perms::owner_all);
    if (c.copy_kept) EXPECT_TRUE(has_damaged_copy(lib)) << err;
  }
}

// A full disk at start: the library on a small file system of its own (a
// tmpfs in a private mount namespace) filled to the last byte.
TEST(ProcessLifecycle, AFullDiskAtStartIsToldAsSuch) {
  if (::access("/usr/bin/unshare", X_OK) != 0 || std::system("unshare -rm true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private mount namespace here (unshare -rm), so no small disk of the test's own";
  }
  TempDir dir;
  Library lib{dir.path()};
  make_library(lib);
  auto saved = dir.path() / "saved.db";
  std::filesystem::copy_file(lib.db(), saved);
  const std::string data = lib.data().string();
  const std::string script = "set -e; mount -t tmpfs -o size=1m tmpfs '" + data + "'; cp '" + saved.string() +
                             "' '" + data + "/corvana.db'; dd if=/dev/zero of='" + data +
                             "/filler' bs=4k 2>/dev/null || true; exec '" + CORVANA_BIN_DIR + "/corvana' --serve";
  Child child = spawn_program("unshare", {"-rm", "sh", "-c", script}, lib.env());
  std::string out = read_all(child.out), err = read_all(child.err);
  EXPECT_EQ(wait_exit(child), 101) << err;
  EXPECT_NE(err.find("The disk that holds the library file " + lib.db().string() + " is full"), std::string::npos)
      << err;
  EXPECT_NE(err.find(" are free there now."), std::string::npos) << err;
}

// Following the damage advice: the library file (with its log) moved out of
// the folder, a start on a new file, a sync from a device that has the
// library. Every picture is still there after each step.
TEST(ProcessLifecycle, ALibraryFileMovedAwayLosesNoPictureAndASyncFindsThemAll) {
  TempDir dir;
  Library lib{dir.path()};
  const std::string bundle = library_with_pictures(lib);
  const auto before = originals(lib);
  ASSERT_EQ(before.size(), 3u);
  std::filesystem::create_directories(dir.path() / "moved");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto file = lib.data() / (std::string("corvana.db") + suffix);
    if (std::filesystem::exists(file)) std::filesystem::rename(file, dir.path() / "moved" / file.filename());
  }

  Child c = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  const std::string kept = read_err_until(c, "belong to no image of the library");
  EXPECT_NE(kept.find("[startup] 3 picture(s) in " + (lib.data() / "images").string()), std::string::npos) << kept;
  EXPECT_EQ(listed_images(s), 0u);
  EXPECT_EQ(originals(lib), before);
  int status = 0;
  post(s, "apply_sync_bundle", bundle, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(listed_images(s), 3u);
  quit(c, s);
  EXPECT_EQ(originals(lib), before);

  // The next start finds every picture owned again and keeps it.
  Child again = spawn_corvana({"--serve"}, lib.env());
  Served t = read_served(again);
  ASSERT_NE(t.port, 0);
  EXPECT_EQ(listed_images(t), 3u);
  quit(again, t);
  EXPECT_EQ(read_all(again.err).find("belong to no image"), std::string::npos);
  EXPECT_EQ(originals(lib), before);
}

// A library file cut to zero bytes beside its pictures is damage, told as
// such at every start with the one copy kept; never a new, empty library.
// An empty data folder still starts a new library.
TEST(ProcessLifecycle, ALibraryFileCutToZeroIsDamageCopiedOnceAndNoPictureIsLost) {
  TempDir dir;
  Library lib{dir.path()};
  library_with_pictures(lib);
  const auto before = originals(lib);
  ASSERT_EQ(before.size(), 3u);
  std::filesystem::resize_file(lib.db(), 0);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    Child c = spawn_corvana({"--serve"}, lib.env());
    std::string out = read_all(c.out), err = read_all(c.err);
    EXPECT_EQ(wait_exit(c), 101) << err;
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("The library file " + lib.db().string() + " is damaged, so Corvana cannot open it."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("A copy of it as it is was kept at " + lib.db().string() + ".damaged-"), std::string::npos)
        << err;
    EXPECT_NE(err.find("your pictures stay where they are"), std::string::npos) << err;
    EXPECT_EQ(std::filesystem::file_size(lib.db()), 0u);
    EXPECT_EQ(damaged_copies(lib), 1);
    EXPECT_EQ(originals(lib), before);
  }
  // An empty file in a folder that holds nothing else is a first start.
  TempDir fresh;
  Library empty{fresh.path()};
  std::filesystem::create_directories(empty.data());
  std::ofstream(empty.db()).close();
  Child c = spawn_corvana({"--serve"}, empty.env());
  Served s = read_served(c);
  ASSERT_NE(s.port, 0);
  quit(c, s);
  EXPECT_GT(std::filesystem::file_size(empty.db()), 0u);
}

// Damage found in a file that opens: the copy is kept once over three starts,
// and the file's bytes (and its log's) at each stop are those it had when the
// damage was found.
TEST(ProcessLifecycle, ADamagedLibraryIsCopiedOnceAndNeverWrittenAgain) {
  TempDir dir;
  Library lib{dir.path()};
  make_library(lib, 3000);
  const auto size = std::filesystem::file_size(lib.db());
  {
    std::fstream f(lib.db(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    std::string garbage(64 * 1024, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Commits still in the log when the damage is found: a stop that copied
  // them back would write into the damaged file.
  {
    auto conn = corvana::db::DbConnection::open(lib.db());
    ASSERT_TRUE(conn);
    ASSERT_EQ(sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ASSERT_TRUE(conn->exec("INSERT INTO app_settings (key, value) VALUES ('in the log', 'yes')"));
  }
  const auto wal = lib.data() / "corvana.db-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  as_after_a_kill(lib);
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    Child c = spawn_corvana({"--serve"}, lib.env());
    Served s = read_served(c);
    ASSERT_NE(s.port, 0);
    std::string notice;
    int status = 0;
    for (int i = 0; i < 400; ++i) {
      notice = post(s, "get_database_damage", "{}", &status);
      if (status != 200 || notice != "null") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(notice.find("is damaged"), std::string::npos) << notice;
    const std::string found = file_bytes(lib.db());
    const std::string found_wal = std::filesystem::exists(wal) ? file_bytes(wal) : std::string();
    post(s, "create_persona", R"({"name":"after the damage"})", &status);
    EXPECT_NE(status, 200);
    post(s, "set_app_setting", R"({"key":"theme","value":"dark"})", &status);
    EXPECT_NE(status, 200);
    quit(c, s);
    EXPECT_TRUE(file_bytes(lib.db()) == found) << "the damaged file was written at the stop";
    EXPECT_TRUE((std::filesystem::exists(wal) ? file_bytes(wal) : std::string()) == found_wal)
        << "its log was written at the stop";
    EXPECT_EQ(damaged_copies(lib), 1);
  }
  corvana::db::reset_damage_for_tests();
}

// Removing the lock file under a running copy, or putting a link or another
// file in its place, lets no second copy in.
TEST(ProcessLifecycle, TheLockFileRemovedOrReplacedLetsNoSecondCopyIn) {
  TempDir dir;
  Library lib{dir.path()};
  Child first = spawn_corvana({"--serve"}, lib.env());
  Served s = read_served(first);
  ASSERT_NE(s.port, 0);
  const auto lock = lib.root / "data" / ".com.corvana.app.lock";
  ASSERT_TRUE(std::filesystem::exists(lock));
  const std::function<void()> tamper[] = {
      [&] { std::filesystem::remove(lock); },
      [&] { std::ofstream(lock, std::ios::trunc) << "1\n"; },
      [&] {
        std::filesystem::remove(lock);
        std::ofstream(dir.path() / "elsewhere.lock").close();
        std::filesystem::create_symlink(dir.path() / "elsewhere.lock", lock);
      },
  };
  for (const auto& change : tamper) {
    change();
    Child second = spawn_corvana({"--serve"}, lib.env());
    std::string out = read_all(second.out), err = read_all(second.err);
    EXPECT_NE(wait_exit(second), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Corvana is already running with the library in " + lib.data().string()),
              std::string::npos)
        << err;
    std::filesystem::remove(lock);
  }
  int status = 0;
  post(s, "set_app_setting", R"({"key":"theme","value":"dark"})", &status);
  EXPECT_EQ(status, 200);
  quit(first, s);
}

// A stop signal while the page has flagged a sync: the host goes on until the
// flag clears, then ends; a second signal ends it at once. Both through the
// clean shutdown (exit code 0).
TEST(ProcessLifecycle, AStopSignalHeldForASyncEndsTheHostOnceItClearsOrAtASecondSignal) {
  for (const bool second_signal : {false, true}) {
    SCOPED_TRACE(second_signal ? "second signal" : "flag cleared");
    TempDir dir;
    Library lib{dir.path()};
    Child c = spawn_corvana({"--serve"}, lib.env());
    Served s = read_served(c);
    ASSERT_NE(s.port, 0);
    int status = 0;
    post(s, "set_sync_in_progress", R"({"active":true})", &status);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    const std::string held = read_err_until(c, "asked to stop while a sync runs");
    EXPECT_NE(held.find("stopping once it ends"), std::string::npos) << held;
    // Still answering while the sync runs.
    EXPECT_EQ(post(s, "get_app_setting", R"({"key":"theme"})", &status), "null");
    EXPECT_EQ(status, 200);
    if (second_signal) {
      ASSERT_EQ(::kill(c.pid, SIGINT), 0);
    } else {
      post(s, "set_sync_in_progress", R"({"active":false})", &status);
    }
    EXPECT_EQ(wait_exit(c), 0);
    // The lock went with it: the library opens again at once.
    Child next = spawn_corvana({"--serve"}, lib.env());
    Served t = read_served(next);
    ASSERT_NE(t.port, 0);
    quit(next, t);
  }
}
