// The library is its user's alone whatever the umask: the folder rule on its
// own, and the real program writing a library under umask 022.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/instance_lock.hpp"
#include "db_test_support.hpp"
#include "image_test_support.hpp"
#include "util/app_paths.hpp"

namespace fs = std::filesystem;
using corvana::testing::TempDir;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 01000000;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(PrivateFiles, TheLibraryFolderIsMadeOrTightenedToItsOwnerAlone) {
  Umask u(022);
  TempDir dir;
  struct Case {
    const char* what;
    int existing;  // -1: none yet
    unsigned after;
    bool told;
  } cases[] = {
      {"a new folder and its missing parent", -1, 0700, false},
      {"an existing folder others may read", 0755, 0700, true},
      {"one others may only enter", 0711, 0700, true},
      {"one the group may write", 0770, 0700, true},
      {"one already private", 0700, 0700, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = dir.path() / std::to_string(n++) / "com.corvana.app";
    if (c.existing >= 0) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), mode_t(c.existing)), 0);
    }
    std::vector<std::string> lines;
    auto done = corvana::ensure_private_dir(folder, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(mode_of(folder), c.after) << c.what;
    EXPECT_EQ(lines.size(), c.told ? 1u : 0u) << c.what;
    if (c.told) {
      EXPECT_NE(lines[0].find(folder.string()), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("readable by you only"), std::string::npos) << lines[0];
    }
  }
  // A file where the folder should be is refused, and left as it is.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "not a folder";
  EXPECT_FALSE(corvana::ensure_private_dir(file));
  EXPECT_TRUE(fs::is_regular_file(file));
}

// The program under umask 022 makes its library, takes a picture, and leaves:
// nothing in the folder, nor the lock beside it, is readable by anyone else.
TEST(PrivateFiles, EverythingTheProgramWritesIsItsUsersAloneUnderUmask022) {
  TempDir dir;
  const fs::path data = dir.path() / "data" / "com.corvana.app";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid;
  {
    Umask u(022);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      const std::string program = std::string(CORVANA_BIN_DIR) + "/corvana";
      ::execl(program.c_str(), program.c_str(), "--serve", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
  }
  ::close(out[1]);
  FILE* f = ::fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  const std::string l = line;
  const auto at = l.find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << l;
  const int port = std::atoi(l.c_str() + at + 10);
  std::string token = l.substr(l.find("#token=") + 7);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();

  httplib::Client client("127.0.0.1", port);
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  const std::string png = corvana::testing::make_image(640, 480, ".png");
  auto r = client.Post("/import?importId=i1&name=picture.png", auth, png, "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  client.Post("/ipc/quit_app", auth, "{}", "application/json");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(f);

  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "corvana.db"), 0600u);
  EXPECT_EQ(mode_of(corvana::instance_lock_path(data)), 0600u);
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    ++files;
    EXPECT_EQ(mode_of(e.path()) & 077, 0u) << e.path() << " has mode " << std::oct << mode_of(e.path());
  }
  // The database, the picture's copy and its thumbnail at least.
  EXPECT_GE(files, 3);
}

}  // namespace
