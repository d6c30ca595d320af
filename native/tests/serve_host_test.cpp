// The loopback serve host end to end over real sockets: access rules, command
// routing through the main loop, events, and its exit.
#include "shell/serve_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shell/app_protocol.hpp"

namespace fs = std::filesystem;
using corvana::shell::ServeHost;
using corvana::shell::ServeOptions;

namespace {

class ServeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("corvana-serve-" + std::to_string(::getpid()));
    fs::create_directories(data_ / "images");
    std::ofstream(data_ / "images" / "a.txt") << "stored file";
    std::ofstream(data_ / "corvana.db") << "db";

    ServeOptions o;
    o.data_dir = data_;
    o.cache_dir = data_ / "cache";
    o.announce = false;
    host_ = std::make_unique<ServeHost>(o);

    corvana::shell::HostHooks hooks;
    hooks.setup = [this](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
      setup_thread_ = std::this_thread::get_id();
      return corvana::shell::InvokeHandler([this](corvana::catalogue::CommandRequest req,
                                                  std::function<void(corvana::catalogue::Answer)> reply) {
        if (req.name == "echo") {
          on_main_ = std::this_thread::get_id() == setup_thread_;
          reply(corvana::catalogue::Answer::resolved(req.args.dump()));
          return true;
        }
        if (req.name == "fail") {
          reply(corvana::catalogue::Answer::rejected("it failed"));
          return true;
        }
        if (req.name == "later") {  // answered from another thread
          std::thread([reply] { reply(corvana::catalogue::Answer::resolved("42")); }).detach();
          return true;
        }
        if (req.name == "quit") {
          host_->exit(7);
          reply(corvana::catalogue::Answer::resolved("null"));
          return true;
        }
        return false;
      });
    };
    exit_code_ = std::async(std::launch::async, [this, hooks] { return host_->run(hooks); });
    ASSERT_TRUE(host_->wait_until_listening());
  }

  void TearDown() override {
    host_->exit(0);
    exit_code_.wait();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", host_->port());
    c.set_read_timeout(10);
    return c;
  }
  httplib::Headers auth() { return {{"Authorization", "Bearer " + host_->token()}}; }

  fs::path data_;
  std::unique_ptr<ServeHost> host_;
  std::future<int> exit_code_;
  std::thread::id setup_thread_;
  bool on_main_ = false;
};

TEST_F(ServeHostTest, CommandsAnswerThroughTheMainLoop) {
  auto c = client();
  auto r = c.Post("/ipc/echo", auth(), R"({"a":1})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_TRUE(on_main_);

  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"/ipc/echo", "", 200, "{}"},
      {"/ipc/fail", "{}", 400, "\"it failed\""},
      {"/ipc/later", "{}", 200, "42"},
      {"/ipc/nope", "{}", 400, "\"Command nope not found\""},
  };
  for (const auto& k : cases) {
    auto res = c.Post(k.path, auth(), k.body, "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    EXPECT_EQ(res->body, k.answer) << k.path;
  }
  auto bad = c.Post("/ipc/echo", auth(), "{not json", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body.rfind("\"invalid JSON arguments", 0), 0u) << bad->body;
}

TEST_F(ServeHostTest, AccessRules) {
  auto c = client();
  const std::string port = std::to_string(host_->port());
  const std::string file = "/asset" + (data_ / "images" / "a.txt").string();
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"ipc without token", "POST", "/ipc/echo", {}, 401},
      {"ipc with a wrong token", "POST", "/ipc/echo", {{"Authorization", "Bearer nope"}}, 401},
      {"ipc token in the query is not enough", "POST", "/ipc/echo?token=" + host_->token(), {}, 401},
      {"wrong Host",
       "POST",
       "/ipc/echo",
       {{"Host", "evil.example:" + port}, {"Authorization", "Bearer " + host_->token()}},
       403},
      {"Host with another port", "GET", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"localhost Host", "GET", "/", {{"Host", "localhost:" + port}}, 200},
      {"foreign Origin",
       "POST",
       "/ipc/echo",
       {{"Origin", "http://evil.example"}, {"Authorization", "Bearer " + host_->token()}},
       403},
      {"same Origin",
       "POST",
       "/ipc/echo",
       {{"Origin", "http://127.0.0.1:" + port}, {"Authorization", "Bearer " + host_->token()}},
       200},
      {"page without token", "GET", "/", {}, 200},
      {"asset without token", "GET", file, {}, 401},
      {"asset with query token", "GET", file + "?token=" + host_->token(), {}, 200},
      {"database through the asset route",
       "GET",
       "/asset" + (data_ / "corvana.db").string() + "?token=" + host_->token(),
       {},
       403},
      {"events without token", "GET", "/events", {}, 401},
  };
  for (const auto& k : cases) {
    httplib::Result r = k.method == "POST" ? c.Post(k.path.c_str(), k.headers, "{}", "application/json")
                                           : c.Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
  }
}

TEST_F(ServeHostTest, TheCookieFromACommandOpensStoredFiles) {
  auto c = client();
  auto r = c.Post("/ipc/echo", auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  std::string cookie = r->get_header_value("Set-Cookie");
  ASSERT_FALSE(cookie.empty());
  cookie = cookie.substr(0, cookie.find(';'));
  auto file = c.Get(("/asset" + (data_ / "images" / "a.txt").string()).c_str(),
                    httplib::Headers{{"Cookie", cookie}, {"Range", "bytes=0-5"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 206);
  EXPECT_EQ(file->body, "stored");
  EXPECT_EQ(file->get_header_value("Cache-Control"), corvana::shell::kImmutableCacheControl);
}

TEST_F(ServeHostTest, EventsReachListeners) {
  std::promise<std::string> received;
  std::thread listener([&] {
    auto c = client();
    std::string seen;
    bool done = false;
    c.Get(("/events?token=" + host_->token()).c_str(), [&](const char* data, size_t n) {
      seen.append(data, n);
      if (seen.find("\n\n", seen.find("event: thumb")) != std::string::npos && !done) {
        done = true;
        received.set_value(seen);
        return false;
      }
      return true;
    });
    if (!done) received.set_value(seen);
  });
  // Emit until the listener has registered and seen it.
  auto fut = received.get_future();
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    host_->emit("thumb", "{\"id\":\"x\",\n\"ok\":true}");
  listener.join();
  std::string text = fut.get();
  EXPECT_NE(text.find("event: thumb\ndata: {\"id\":\"x\",\ndata: \"ok\":true}\n\n"), std::string::npos)
      << text;
}

TEST_F(ServeHostTest, ExitEndsRunWithTheCode) {
  auto c = client();
  auto r = c.Post("/ipc/quit", auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(exit_code_.get(), 7);
  exit_code_ = std::async(std::launch::deferred, [] { return 0; });
}

}  // namespace
