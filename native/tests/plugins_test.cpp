/*
 * Tests the plug-in commands of the shell at two levels: the rules on their own (which command,
 * path or URL is permitted) and the answers that come out of dispatch. Dispatch is reached through
 * call(), which sends one request and hands back its one answer; most refusals are then compared
 * with rejected(), the JSON form of the expected message. A PluginEnv gives dispatch its data
 * folder and optional callbacks, and the tests fill those in with recorders to see what got
 * through. File tests work in a TempDir of their own, so they share no state.
 */
#include "shell/plugins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace corvana::shell;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A folder with a random suffix, deleted with its contents when the scope ends, also when an
// ASSERT returns early. Don't copy it: each copy would delete the same folder.
struct TempDir {
  fs::path root;
  TempDir() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("corvana-plugins-" + std::to_string(rd()));
    fs::create_directories(root);
  }
  ~TempDir() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is flushed and closed before the next statement reads the file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs one plug-in command synchronously; the answer's JSON text and whether it resolved.
corvana::catalogue::Answer call(const PluginEnv& env, const std::string& key, json args,
                                std::string_view label = "main") {
  // Starts as a failure, so a command that never replies cannot pass for a resolved one.
  corvana::catalogue::Answer out{false, "<no answer>"};
  int calls = 0;
  dispatch_plugin(env, label, corvana::catalogue::CommandRequest{key, std::move(args)},
                  [&](corvana::catalogue::Answer a) {
                    out = std::move(a);
                    ++calls;
                  });
  // The reply writes to locals by reference, so it has to arrive before this function returns, and
  // exactly once.
  EXPECT_EQ(calls, 1) << key;
  return out;
}

// An error travels as a JSON string, so the expected text gains quotes and escapes: not allowed
// becomes "not allowed", quotes included.
std::string rejected(std::string_view text) { return json(std::string(text)).dump(); }

}  // namespace

TEST(PluginAcl, TableAndRefusals) {
  const auto& keys = allowed_plugin_commands();
  // The exact count makes each grant added or removed a deliberate change here too.
  EXPECT_EQ(keys.size(), 129u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Comparing neighbours finds every duplicate only because the list is sorted.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // Grants are per command, not per module: deep-link has get_current but not register. The window
  // label must match exactly, case included, and a bare prefix such as "plugin:fs|" matches
  // nothing.
  const Case cases[] = {
      {"plugin:fs|read_file", "main", true},
      {"plugin:window|start_dragging", "main", true},
      {"plugin:window|toggle_maximize", "main", true},
      {"plugin:dialog|open", "main", true},
      {"plugin:deep-link|get_current", "main", true},
      {"plugin:event|listen", "main", true},
      {"plugin:window|set_title", "main", false},
      {"plugin:webview|create_webview", "main", false},
      {"plugin:opener|open_path", "main", false},
      {"plugin:deep-link|is_registered", "main", false},
      {"plugin:deep-link|register", "main", false},
      {"plugin:deep-link|unregister", "main", false},
      {"plugin:fs|read_file", "other", false},
      {"plugin:fs|read_file", "", false},
      {"plugin:fs|read_file", "Main", false},
      {"plugin:fs|", "main", false},
      {"plugin:", "main", false},
  };
  PluginEnv env{fs::temp_directory_path()};
  for (const auto& c : cases) {
    EXPECT_EQ(plugin_command_allowed(c.key, c.label), c.allowed) << c.key << " " << c.label;
    if (!c.allowed) {
      // The arguments are empty on purpose: read_file without a path must still get the ACL
      // message, so the permission is checked before the arguments.
      auto a = call(env, c.key, json::object(), c.label);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.json, rejected(std::string("Command ") + c.key + " not allowed by ACL"));
    }
  }
}

TEST(PluginFs, PathScope) {
  TempDir t;
  const fs::path data = t.root / "data";
  write(data / "corvana.db", "db");
  write(data / "images" / "a" / "a.jpg", "img");
  write(t.root / "outside" / "secret.txt", "secret");
  // Must exist before db-link is created inside it.
  fs::create_directories(data / "thumbnails");
  // Two of these links leave the data folder, one stays inside images, and db-link ends at the
  // database, inside the data folder but outside both permitted subfolders. The target decides,
  // not where the link lies.
  fs::create_directory_symlink(t.root / "outside", data / "images" / "escape");
  fs::create_symlink(t.root / "outside" / "secret.txt", data / "images" / "secret-link.jpg");
  fs::create_symlink(data / "images" / "a" / "a.jpg", data / "images" / "inside-link.jpg");
  fs::create_symlink(data / "corvana.db", data / "thumbnails" / "db-link");

  struct Case {
    std::string path;
    FsAccess access;
    bool ok;
  };
  // Absolute paths are accepted when they land in scope. The case with "-other" appended shares
  // the leading text but is a sibling folder, so a plain string prefix test would wrongly admit
  // it.
  const std::string abs = data.string();
  // The access kind matters: "images" may be read or created as a folder but not written as a
  // file. A write target need not exist yet, nor its parent, as images/new/b.jpg shows.
  const Case cases[] = {
      {"images/a/a.jpg", FsAccess::Read, true},
      {abs + "/images/a/a.jpg", FsAccess::Read, true},
      {"images", FsAccess::Read, true},
      {"thumbnails", FsAccess::Read, true},
      {"images/new/b.jpg", FsAccess::Write, true},
      {"thumbnails/b.jpg", FsAccess::Write, true},
      {abs + "/images/a/a.jpg", FsAccess::Write, true},
      {"images", FsAccess::CreateDir, true},
      {"images/x/y", FsAccess::CreateDir, true},
      {"images/inside-link.jpg", FsAccess::Read, true},
      // Every access is narrowed to the image store and the thumbnails.
      {"corvana.db", FsAccess::Read, false},
      {abs + "/corvana.db", FsAccess::Read, false},
      {abs, FsAccess::Read, false},
      {".", FsAccess::Read, false},
      {"archives/x", FsAccess::Read, false},
      {"corvana.db", FsAccess::Write, false},
      {"corvana.db-wal", FsAccess::Write, false},
      {"archives/x", FsAccess::Write, false},
      {"images", FsAccess::Write, false},
      {".", FsAccess::CreateDir, false},
      {"settings", FsAccess::CreateDir, false},
      // Climbing out, or in and out again.
      {"../outside/secret.txt", FsAccess::Read, false},
      {"images/../corvana.db", FsAccess::Read, false},
      {"images/../../outside/secret.txt", FsAccess::Read, false},
      {abs + "/../outside/secret.txt", FsAccess::Read, false},
      {"/etc/passwd", FsAccess::Read, false},
      {(t.root / "outside" / "secret.txt").string(), FsAccess::Read, false},
      {abs + "-other/x", FsAccess::Read, false},
      {"", FsAccess::Read, false},
      // Links that lead out of the scope.
      {"images/escape/secret.txt", FsAccess::Read, false},
      {"images/escape/new.txt", FsAccess::Write, false},
      {"images/secret-link.jpg", FsAccess::Read, false},
      {"thumbnails/db-link", FsAccess::Write, false},
      {"thumbnails/db-link", FsAccess::Read, false},
  };
  for (const auto& c : cases) {
    auto r = resolve_fs_path(data, c.path, c.access);
    EXPECT_EQ(r.has_value(), c.ok) << c.path << " access " << static_cast<int>(c.access);
    // The error may be read only when there is no value; a path wrongly let through was already
    // reported above.
    if (!c.ok && !r) {
      // The message repeats the caller's spelling, not the resolved path.
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
}

TEST(PluginFs, Commands) {
  TempDir t;
  const fs::path data = t.root / "data";
  // Both files really exist, so the refusals below cannot come from a missing file.
  write(data / "corvana.db", "db");
  write(t.root / "outside.txt", "secret");
  PluginEnv env{data};

  // mkdir (recursive) and write_file relative to the data dir, then read it back.
  auto a = call(env, "plugin:fs|mkdir", {{"path", "images/x/y"}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(a.ok) << a.json;
  a = call(env, "plugin:fs|write_file", {{"path", "images/x/y/f.bin"}, {"data", {0, 1, 255}}});
  EXPECT_TRUE(a.ok) << a.json;
  // Written by relative path and read by absolute path: both must name the same file. The bytes 0
  // and 255 are the ends of the range and must come back unchanged.
  a = call(env, "plugin:fs|read_file", {{"path", (data / "images/x/y/f.bin").string()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "[0,1,255]");
  a = call(env, "plugin:fs|exists", {{"path", "images/x/y/f.bin"}});
  EXPECT_EQ(a.json, "true");
  // A missing file within the scope is a plain false, not a refusal.
  a = call(env, "plugin:fs|exists", {{"path", "images/none"}});
  EXPECT_EQ(a.json, "false");
  a = call(env, "plugin:fs|stat", {{"path", "images/x/y/f.bin"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::parse(a.json)["size"], 3);
  EXPECT_EQ(json::parse(a.json)["isFile"], true);
  a = call(env, "plugin:fs|read_dir", {{"path", "images/x"}});
  ASSERT_TRUE(a.ok);
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(json::parse(a.json),
            json::parse(R"([{"name":"y","isDirectory":true,"isFile":false,"isSymlink":false}])"));

  // Refusals carry the path as given; nothing is written.
  struct Refusal {
    const char* key;
    json args;
    std::string text;
  };
  const Refusal refusals[] = {
      {"plugin:fs|write_file", {{"path", "corvana.db"}, {"data", {1}}}, "forbidden path: corvana.db"},
      {"plugin:fs|read_file", {{"path", "../outside.txt"}}, "forbidden path: ../outside.txt"},
      {"plugin:fs|read_file", {{"path", "corvana.db"}}, "forbidden path: corvana.db"},
      {"plugin:fs|read_dir", {{"path", data.string()}}, "forbidden path: " + data.string()},
      {"plugin:fs|read_file",
       {{"path", (t.root / "outside.txt").string()}},
       "forbidden path: " + (t.root / "outside.txt").string()},
      {"plugin:fs|remove", {{"path", "corvana.db"}}, "forbidden path: corvana.db"},
      {"plugin:fs|mkdir", {{"path", "../made"}}, "forbidden path: ../made"},
  };
  for (const auto& r : refusals) {
    auto ans = call(env, r.key, r.args);
    EXPECT_FALSE(ans.ok) << r.key;
    EXPECT_EQ(ans.json, rejected(r.text));
  }
  EXPECT_TRUE(fs::exists(data / "corvana.db"));
  EXPECT_FALSE(fs::exists(t.root / "made"));

  // Bad input gets an error, not a crash.
  a = call(env, "plugin:fs|write_file", {{"path", "images/z.bin"}, {"data", {1, 300}}});
  EXPECT_FALSE(a.ok);
  // 300 does not fit in a byte. The valid 1 before it must not leave a partial file behind.
  EXPECT_FALSE(fs::exists(data / "images/z.bin"));
  a = call(env, "plugin:fs|read_file", json::object());
  EXPECT_FALSE(a.ok);
  // This path is in scope, so the error comes from the read and not from the path rule.
  a = call(env, "plugin:fs|read_file", {{"path", "images/missing.jpg"}});
  EXPECT_FALSE(a.ok);

  // images/x still holds y/f.bin, hence recursive. The flag sits beside the path here, while mkdir
  // takes it inside options.
  a = call(env, "plugin:fs|remove", {{"path", "images/x"}, {"recursive", true}});
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_FALSE(fs::exists(data / "images/x"));
}

TEST(PluginOpener, UrlAllowList) {
  struct Case {
    const char* url;
    bool ok;
  };
  // The scheme is compared without regard to case. Web addresses need the "//", so
  // "https:example.com" is refused, while mailto and tel do without it.
  const Case cases[] = {
      {"https://example.com/a?b", true},
      {"http://localhost:8080", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"corvana://localhost/", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
      {"", false},
      {"example.com", false},
      {"smb://host/share", false},
  };
  std::vector<std::string> launched;
  PluginEnv env{fs::temp_directory_path()};
  // Records the URL instead of opening it; returning nullopt reports success, which makes the
  // command resolve.
  env.launch_url = [&](const std::string& url) -> std::optional<std::string> {
    launched.push_back(url);
    return std::nullopt;
  };
  size_t expected_launches = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(opener_url_allowed(c.url), c.ok) << c.url;
    auto a = call(env, "plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(a.ok, c.ok) << c.url;
    if (c.ok)
      ++expected_launches;
    else
      EXPECT_EQ(a.json, rejected(std::string("Not allowed to open url ") + c.url));
  }
  // Five cases are permitted, so five launches: a refused URL that reached the launcher would
  // raise the count.
  EXPECT_EQ(launched.size(), expected_launches);
  // A named program is never started.
  auto a = call(env, "plugin:opener|open_url", {{"url", "https://x.org"}, {"with", "/bin/sh"}});
  // The URL alone would be permitted, so it is the "with" argument that causes the refusal.
  EXPECT_EQ(a.json, rejected("Not allowed to open url https://x.org with /bin/sh"));
  EXPECT_EQ(launched.size(), expected_launches);
}

TEST(PluginDispatch, PlatformModulesAndFixedAnswers) {
  std::vector<std::string> window_calls;
  PluginEnv env{fs::temp_directory_path()};
  // The callback gets the bare command name, "minimize" for "plugin:window|minimize". It replies
  // before returning, as call() requires.
  env.window = [&](std::string_view cmd, const json&, PluginReply reply) {
    window_calls.emplace_back(cmd);
    reply(corvana::catalogue::Answer::resolved("null"));
  };
  // Answered although the environment has no callback for it.
  EXPECT_EQ(call(env, "plugin:deep-link|get_current", json::object()).json, "null");
  EXPECT_TRUE(call(env, "plugin:window|minimize", json::object()).ok);
  EXPECT_TRUE(call(env, "plugin:window|start_dragging", json::object()).ok);
  EXPECT_EQ(window_calls, (std::vector<std::string>{"minimize", "start_dragging"}));
  // Granted but without a platform part: a clear refusal, no crash.
  auto a = call(env, "plugin:dialog|open", json::object());
  // The command passes the ACL for "main", as the table test shows, so this failure comes from the
  // missing callback.
  EXPECT_FALSE(a.ok);
  a = call(env, "plugin:tray|new", json::object());
  EXPECT_FALSE(a.ok);
  // The answer is JSON text, so a string result carries its own quotes.
  EXPECT_EQ(call(env, "plugin:path|dirname", {{"path", "images/a/b.jpg"}}).json, "\"images/a\"");
  EXPECT_EQ(call(env, "plugin:app|version", json::object()).json, "\"0.1.0\"");
}
