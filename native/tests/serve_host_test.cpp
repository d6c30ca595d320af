// The loopback serve host end to end over real sockets: access rules, command
// routing through the main loop, events, and its exit.
#include "shell/serve_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "shell/app_protocol.hpp"
#include "raw_client.hpp"
#include "shell/embedded_assets.hpp"

namespace fs = std::filesystem;
using corvana::shell::ServeHost;
using corvana::shell::ServeOptions;

namespace {

using corvana::testing::Raw;

// A stored picture as the asset route sees it: PNG by its first bytes.
const std::string kStoredPng = std::string("\x89PNG\r\n\x1a\n", 8) + "stored picture";

// Gives each test a running host with a small command handler in place of the application's. A
// request goes from the test's client over a socket to the host, which calls the handler; what the
// handler replies becomes the HTTP answer. Some commands wait on latches, so a test can hold one
// in progress and see what else the host answers meanwhile.
class ServeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders. Tests
    // within one process reuse the name, which works because TearDown removes the folder.
    data_ = fs::temp_directory_path() / ("corvana-serve-" + std::to_string(::getpid()));
    fs::create_directories(data_ / "images");
    std::ofstream(data_ / "images" / "a.png", std::ios::binary) << kStoredPng;
    // Lies in the data folder but outside images, for the requests that must be refused.
    std::ofstream(data_ / "corvana.db") << "db";

    ServeOptions o;
    o.data_dir = data_;
    o.cache_dir = data_ / "cache";
    o.upload_dir = data_ / "uploads";
    fs::create_directories(o.upload_dir);
    o.announce = false;
    // Created before the handler can run, because the quit command calls back into it.
    host_ = std::make_unique<ServeHost>(o);

    corvana::shell::HostHooks hooks;
    hooks.setup = [this](corvana::AppHandle&) -> corvana::Result<corvana::shell::InvokeHandler> {
      // Remembered so that echo can tell whether commands run on the thread that did the setup.
      setup_thread_ = std::this_thread::get_id();
      // The handler returns true when it takes a command, and then replies at once or later from
      // another thread. False means that it does not know the name.
      return corvana::shell::InvokeHandler([this](corvana::catalogue::CommandRequest req,
                                                  std::function<void(corvana::catalogue::Answer)> reply) {
        if (req.name == "echo") {
          // Set before the reply, so a test that has its answer finds the value in place.
          on_main_ = std::this_thread::get_id() == setup_thread_;
          reply(corvana::catalogue::Answer::resolved(req.args.dump()));
          return true;
        }
        if (req.name == "apply_sync_bundle") {  // a command of large bodies: how its arguments came
          // `text` stays null unless the host handed the body over unparsed, so the answer shows
          // which of the two ways the arguments came.
          nlohmann::json seen = {{"text", nullptr}, {"args", req.args}};
          if (req.args_text) seen["text"] = req.args_text->text();
          reply(corvana::catalogue::Answer::resolved(seen.dump()));
          return true;
        }
        if (req.name == "fail") {
          reply(corvana::catalogue::Answer::rejected("it failed"));
          return true;
        }
        if (req.name == "later") {  // answered from another thread
          // The lambda holds its own copy of `reply`, because the handler has returned by the time
          // the thread may run.
          std::thread([reply] { reply(corvana::catalogue::Answer::resolved("42")); }).detach();
          return true;
        }
        if (req.name == "import_source_image") {  // what the import would read
          std::string path = req.args.value("sourcePath", std::string());
          // Zeroed, so that a path stat cannot find reports mode 0 and not leftover memory.
          struct stat file {}, dir {};
          ::stat(path.c_str(), &file);
          ::stat(fs::path(path).parent_path().c_str(), &dir);
          std::ifstream in(path, std::ios::binary);
          std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          // Kept so that the test can check, after the answer, that the file has gone.
          imported_path_ = path;
          // Name, content and modes are taken here, while the upload still exists. The mask leaves
          // the permission bits, and JSON carries them as plain numbers: 0600 arrives as 384.
          nlohmann::json answer = {{"name", fs::path(path).filename().string()},
                                   {"bytes", bytes},
                                   {"fileMode", file.st_mode & 0777},
                                   {"dirMode", dir.st_mode & 0777},
                                   {"args", req.args}};
          reply(corvana::catalogue::Answer::resolved(answer.dump()));
          return true;
        }
        if (req.name == "list_all_prompt_chunks") {  // a long read, held until released
          // Tells the test that the command has begun; a test that waits for this knows the
          // handler is busy before it sends the next request.
          reads_started_.count_down();
          release_read_.wait();
          // Long but very repetitive and still valid JSON, as leading blanks are allowed; the
          // compression test depends on that.
          reply(corvana::catalogue::Answer::resolved(std::string(100000, ' ') + "[]"));
          return true;
        }
        if (req.name == "set_app_setting") {  // a write, held until released
          write_started_.count_down();
          release_write_.wait();
          // Changed after the release and not before it, so a read that overtakes a held write
          // gives the old value.
          setting_ = req.args.value("value", std::string());
          reply(corvana::catalogue::Answer::resolved("null"));
          return true;
        }
        if (req.name == "has_api_key") {  // the credential store, held (an unlock prompt) until released
          secret_started_.count_down();
          release_secret_.wait();
          reply(corvana::catalogue::Answer::resolved("true"));
          return true;
        }
        if (req.name == "get_app_setting") {
          reply(corvana::catalogue::Answer::resolved(nlohmann::json(setting_).dump()));
          return true;
        }
        if (req.name == "quit") {
          // Asks for the exit before replying: the answer must still reach the client.
          host_->exit(7);
          reply(corvana::catalogue::Answer::resolved("null"));
          return true;
        }
        // The host turns this into a "Command ... not found" failure.
        return false;
      });
    };
    // run() blocks until the host exits, so it gets a thread of its own. `hooks` is copied into
    // the lambda because the local one ends with SetUp.
    exit_code_ = std::async(std::launch::async, [this, hooks] { return host_->run(hooks); });
    // Before this the port may not be known. A failed assertion in SetUp keeps the test body from
    // running.
    ASSERT_TRUE(host_->wait_until_listening());
  }

  void TearDown() override {
    release_read_.count_down();
    release_write_.count_down();
    release_secret_.count_down();
    // exit() makes run() return and the wait sees it through. The handler uses this fixture
    // through `this`, so the host has to be finished before the members and the folder go.
    host_->exit(0);
    exit_code_.wait();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  // A new client for each call. Requests that should overlap need separate clients, as one client
  // sends its requests one after another. The timeout turns a host that does not answer into a
  // failed result.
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
  std::string imported_path_;
  // Each pair is a handshake: the handler counts `started` down and waits on `release`; the test
  // waits on `started`, looks at the host, then releases. A latch cannot be closed again, so later
  // calls of a released command in the same test run straight through.
  std::latch reads_started_{1}, release_read_{1}, write_started_{1}, release_write_{1};
  std::latch secret_started_{1}, release_secret_{1};
  // Differs from the values the tests write, so an answer shows on which side of the write the
  // read ran.
  std::string setting_ = "old";
};

// Sends `head` (request line and headers) and whatever body follows, and gives
// the status of the answer: the host's refusals must come without the body.
int raw_status(int port, const std::string& head) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // A host that waited for the missing body would stay silent; the receive then fails after ten
  // seconds and the result is -1.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // MSG_NOSIGNAL makes writing to a closed connection an error; otherwise SIGPIPE could end the
  // whole test process.
  [[maybe_unused]] auto w = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  // The status line is enough, and it may arrive in pieces.
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (got.rfind("HTTP/1.1 ", 0) != 0) return -1;
  // The number starts after the nine characters of "HTTP/1.1 ", and atoi stops at the blank behind
  // it: "HTTP/1.1 413 ..." gives 413.
  return std::atoi(got.c_str() + 9);
}

TEST_F(ServeHostTest, CommandsAnswerThroughTheMainLoop) {
  auto c = client();
  auto r = c.Post("/ipc/echo", auth(), R"({"a":1})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"a":1})");
  // The handler ran on the setup thread, although the request came in over a socket from this one.
  EXPECT_TRUE(on_main_);

  // An empty body counts as {}. A rejection comes as status 400 with its message as a JSON string,
  // as does an unknown name. The reply from another thread looks no different from a direct one.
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
  // The beginning alone is compared, because details of the parse error may follow.
  EXPECT_EQ(bad->body.rfind("\"invalid JSON arguments", 0), 0u) << bad->body;
}

// A command that takes large bodies gets its arguments as the checked text,
// unparsed; a text the check leaves to the parser comes parsed, and one that
// is not JSON is refused as for any command.
TEST_F(ServeHostTest, LargeBodiesReachTheCommandAsCheckedText) {
  auto c = client();
  struct Case {
    std::string body;
    int status;
    nlohmann::json text, args;
  } cases[] = {
      {R"( {"rows": {"personas": [1, "\u00e9"]}} )", 200, R"( {"rows": {"personas": [1, "\u00e9"]}} )",
       nlohmann::json::object()},
      {"\xEF\xBB\xBF{\"rows\":1}", 200, nullptr, {{"rows", 1}}},  // a byte order mark: parsed
      {"{not json", 400, nullptr, nullptr},
  };
  for (const auto& k : cases) {
    auto r = c.Post("/ipc/apply_sync_bundle", auth(), k.body, "application/json");
    ASSERT_TRUE(r) << k.body;
    EXPECT_EQ(r->status, k.status) << k.body;
    // A refused body has no arguments to compare, so its null columns are not looked at.
    if (k.status != 200) {
      EXPECT_EQ(r->body.rfind("\"invalid JSON arguments", 0), 0u) << r->body;
      continue;
    }
    const auto seen = nlohmann::json::parse(r->body);
    EXPECT_EQ(seen["text"], k.text) << k.body;
    EXPECT_EQ(seen["args"], k.args) << k.body;
  }
}

// A missing or wrong token gives 401. A foreign Host, a foreign Origin or a path outside the
// pictures gives 403 even with the right token. The query token opens a stored file but not a
// command, and a cookie opens neither files nor events.
TEST_F(ServeHostTest, AccessRules) {
  auto c = client();
  const std::string port = std::to_string(host_->port());
  // The absolute path begins with a slash of its own, so none is added after "/asset".
  const std::string file = "/asset" + (data_ / "images" / "a.png").string();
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
      {"asset with the token in a cookie", "GET", file, {{"Cookie", "corvana_token_" + port + "=" + host_->token()}},
       401},
      {"events with the token in a cookie", "GET", "/events", {{"Cookie", "corvana_token_" + port + "=" + host_->token()}},
       401},
      {"database through the asset route",
       "GET",
       "/asset" + (data_ / "corvana.db").string() + "?token=" + host_->token(),
       {},
       403},
      {"events without token", "GET", "/events", {}, 401},
  };
  for (const auto& k : cases) {
    // The same client sends the requests in turn, so a refusal must not spoil those that follow.
    httplib::Result r = k.method == "POST" ? c.Post(k.path.c_str(), k.headers, "{}", "application/json")
                                           : c.Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
  }
}

// Browsers send a cookie to every port of the host, so no answer sets one;
// stored files come under the token in their address, and such answers stay
// out of the browser's disk cache.
TEST_F(ServeHostTest, NoAnswerSetsACookieAndStoredFilesAreNotKept) {
  auto c = client();
  const std::string file = "/asset" + (data_ / "images" / "a.png").string() + "?token=" + host_->token();
  // The requests run while the table is being built, in the order written. The checks below pick
  // entries 0 and 3 by position, so a new case belongs at the end.
  struct Case {
    const char* what;
    httplib::Result r;
  } cases[] = {
      {"command", c.Post("/ipc/echo", auth(), "{}", "application/json")},
      {"refused command", c.Post("/ipc/echo", "{}", "application/json")},
      {"page", c.Get("/")},
      {"stored file", c.Get(file.c_str(), httplib::Headers{{"Range", "bytes=8-13"}})},
  };
  for (auto& k : cases) {
    ASSERT_TRUE(k.r) << k.what;
    EXPECT_FALSE(k.r->has_header("Set-Cookie")) << k.what;
    EXPECT_EQ(k.r->get_header_value("X-Content-Type-Options"), "nosniff") << k.what;
  }
  // The picture starts with an 8-byte PNG signature, so bytes 8 to 13 are the six letters
  // "stored", and a partial answer has status 206.
  auto& stored = cases[3].r;
  EXPECT_EQ(stored->status, 206);
  EXPECT_EQ(stored->body, "stored");
  EXPECT_EQ(stored->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(cases[0].r->get_header_value("Cache-Control"), "no-store");

  // Nothing but pictures: a page someone put among the originals is not served.
  std::ofstream(data_ / "images" / "evil.html") << "<script>alert(1)</script>";
  // The folder and the token are both right here; the kind of file alone leads to the refusal.
  auto page = c.Get(("/asset" + (data_ / "images" / "evil.html").string() + "?token=" + host_->token()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

// No address of the host (which may carry the token) goes to another site
// with a request: every answer says so, the server's own refusals and the
// event stream's head too; and a stored picture is sent whole from its file.
TEST_F(ServeHostTest, EveryAnswerCarriesNoReferrerAndStoredFilesArriveWhole) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  const std::string file = "/asset" + (data_ / "images" / "a.png").string() + "?token=" + host_->token();
  // Written out by hand because a client library would not send the blank before the colon in
  // "Host : x". That request fails while its head is read, so the refusal comes before routing.
  const std::pair<const char*, std::string> requests[] = {
      {"page", "GET / HTTP/1.1\r\n" + host + "\r\n"},
      {"page head", "HEAD / HTTP/1.1\r\n" + host + "\r\n"},
      {"missing token", "POST /ipc/echo HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"},
      {"stored file", "GET " + file + " HTTP/1.1\r\n" + host + "\r\n"},
      {"malformed head", "GET / HTTP/1.1\r\nHost : x\r\n\r\n"},
      {"event stream", "GET /events?token=" + host_->token() + " HTTP/1.1\r\n" + host + "\r\n"},
  };
  for (const auto& [what, request] : requests) {
    // A connection for each request: the event stream does not end, and after a malformed head the
    // connection may be of no further use.
    Raw c(host_->port());
    c.send(request);
    // Stops at the end of the head, since waiting for the event stream to finish would hang.
    const std::string head = c.until("\r\n\r\n");
    // The line breaks on both sides make this match a whole header line and not part of another.
    EXPECT_NE(head.find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << what << "\n" << head;
  }
  auto stored = client().Get(file.c_str());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(stored->body, kStoredPng);
}

TEST_F(ServeHostTest, EventsReachListeners) {
  // Can be set once; a second set_value would throw. `done` guards against that, both for further
  // data and for the call after the Get.
  std::promise<std::string> received;
  std::thread listener([&] {
    auto c = client();
    std::string seen;
    bool done = false;
    c.Get(("/events?token=" + host_->token()).c_str(), [&](const char* data, size_t n) {
      seen.append(data, n);
      // Looks for the blank line that ends the thumb event. Before the event has come the inner
      // find gives npos, and a search starting there finds nothing, so other data does not count.
      if (seen.find("\n\n", seen.find("event: thumb")) != std::string::npos && !done) {
        done = true;
        received.set_value(seen);
        // Returning false ends the otherwise endless request.
        return false;
      }
      return true;
    });
    // If the stream ends early, what was seen is handed over, so the loop below stops and the
    // comparison fails with the text shown.
    if (!done) received.set_value(seen);
  });
  // Emit until the listener has registered and seen it.
  auto fut = received.get_future();
  // Events emitted before the listener is connected may not reach it, hence a new one about every
  // 50 ms until it reports.
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    host_->emit("thumb", "{\"id\":\"x\",\n\"ok\":true}");
  listener.join();
  std::string text = fut.get();
  // In an event stream a line break ends a field, so the two-line payload goes out as two data
  // lines and a blank line closes the event.
  EXPECT_NE(text.find("event: thumb\ndata: {\"id\":\"x\",\ndata: \"ok\":true}\n\n"), std::string::npos)
      << text;
}

TEST_F(ServeHostTest, ExitEndsRunWithTheCode) {
  auto c = client();
  auto r = c.Post("/ipc/quit", auth(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // get() waits for run() to return and leaves the future without a state.
  EXPECT_EQ(exit_code_.get(), 7);
  // TearDown waits on this future again, which needs a valid one. The deferred task runs in that
  // wait and starts no thread.
  exit_code_ = std::async(std::launch::deferred, [] { return 0; });
}

TEST_F(ServeHostTest, PluginCommandsKeepTheirScopes) {
  auto c = client();
  std::ofstream(data_ / "images" / "b.bin", std::ios::binary) << std::string("\x01\xff", 2);
  // Relative paths are taken from the data folder, and an absolute path to the same picture folder
  // works too. The database is refused for reading and for writing. The window commands show two
  // different failures: one not allowed at all, one allowed but not available here.
  struct Case {
    const char* command;
    nlohmann::json args;
    int status;
    std::string answer;
  } cases[] = {
      {"plugin:fs|read_file", {{"path", "images/b.bin"}}, 200, "[1,255]"},
      {"plugin:fs|read_file", {{"path", (data_ / "images" / "b.bin").string()}}, 200, "[1,255]"},
      {"plugin:fs|read_file", {{"path", "corvana.db"}}, 400, "\"forbidden path: corvana.db\""},
      {"plugin:fs|write_file",
       {{"path", "corvana.db"}, {"data", {1}}},
       400,
       "\"forbidden path: corvana.db\""},
      {"plugin:window|set_title", {}, 400, "\"Command plugin:window|set_title not allowed by ACL\""},
      {"plugin:window|minimize", {}, 400, "\"plugin:window|minimize is not available on this platform\""},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, 400,
       "\"Not allowed to open url file:///etc/passwd\""},
      {"plugin:opener|open_url", {{"url", "https://example.org/"}}, 200, "null"},
  };
  for (const auto& k : cases) {
    auto r = c.Post((std::string("/ipc/") + k.command).c_str(), auth(), k.args.dump(), "application/json");
    ASSERT_TRUE(r) << k.command;
    EXPECT_EQ(r->status, k.status) << k.command;
    EXPECT_EQ(r->body, k.answer) << k.command;
  }
  // Writing does not create missing folders, even inside the permitted one.
  auto w = c.Post("/ipc/plugin:fs|write_file", auth(),
                  R"({"path":"images/new/c.bin","data":[7]})", "application/json");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 400);  // the folder does not exist yet
  // The answer is not looked at here; the second write succeeds only if the folder was made.
  c.Post("/ipc/plugin:fs|mkdir", auth(), R"({"path":"images/new","recursive":true})", "application/json");
  w = c.Post("/ipc/plugin:fs|write_file", auth(), R"({"path":"images/new/c.bin","data":[7]})",
             "application/json");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->status, 200) << w->body;
  // The data array [7] is one byte with the value 7, not the text.
  EXPECT_EQ(fs::file_size(data_ / "images" / "new" / "c.bin"), 1u);
}

TEST_F(ServeHostTest, RequestBodiesAreCheckedBeforeTheyAreRead) {
  auto c = client();
  // Not UTF-8, inside and outside a JSON string.
  for (std::string body : {std::string("{\"line\":\"\xff\"}"), std::string("\xc0\xaf")}) {
    auto r = c.Post("/ipc/echo", auth(), body, "application/json");
    ASSERT_TRUE(r);
    // The check covers bytes inside a JSON string as well as bytes that could not begin any JSON.
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "\"the request body is not valid UTF-8\"");
  }
  // A body over the command's cap: refused from its announced length alone.
  const std::string port = std::to_string(host_->port());
  // One byte over the cap, announced but not sent: a single "{" follows the head. A host that
  // tried to read the body first would run into the timeout of raw_status and give -1.
  const std::string over = std::to_string(corvana::shell::command_body_cap("dev_log") + 1);
  EXPECT_EQ(raw_status(host_->port(), "POST /ipc/dev_log HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                          "\r\nAuthorization: Bearer " + host_->token() +
                                          "\r\nContent-Type: application/json\r\nContent-Length: " + over +
                                          "\r\n\r\n{"),
            413);
  // Uploads have a cap of their own, checked in the same way with no body sent at all.
  EXPECT_EQ(raw_status(host_->port(), "POST /import?name=a.png HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                          "\r\nAuthorization: Bearer " + host_->token() +
                                          "\r\nContent-Length: " +
                                          std::to_string(corvana::shell::kImportUploadCap + 1) + "\r\n\r\n"),
            413);
  // Without a length (chunked), the cap stops the reading.
  std::string big(corvana::shell::command_body_cap("dev_log") + 10, 'a');
  // A body from a callback without a length goes out chunked, so the host learns its size only by
  // reading.
  auto r = c.Post(
      "/ipc/dev_log", auth(),
      [&](size_t offset, httplib::DataSink& sink) {
        // At most 64 KiB for each call, with a shorter last piece; done() then sends the closing
        // chunk.
        size_t n = std::min<size_t>(65536, big.size() - offset);
        sink.write(big.data() + offset, n);
        if (offset + n == big.size()) sink.done();
        return true;
      },
      "application/json");
  // The host may close the connection while the client is still sending, and then there is no
  // answer to check.
  if (r) EXPECT_EQ(r->status, 413);
  // The host still answers.
  auto ok = client().Post("/ipc/echo", auth(), R"({"line":"ü"})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // The two-byte letter passes the UTF-8 check and comes back as itself, not as an escape.
  EXPECT_EQ(ok->body, R"({"line":"ü"})");
}

TEST_F(ServeHostTest, AnUploadIsImportedFromAPrivateFileThatGoesAfterwards) {
  auto c = client();
  const std::string bytes = "picture bytes\r\n\x01\x02";
  // The name decodes to "../holiday photo.png". Just the last part of it may be used, or the
  // upload could land outside its own folder.
  auto r = c.Post("/import?name=..%2Fholiday%20photo.png&importId=i-1&initialPersonaId=p-1", auth(), bytes,
                  "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto answer = nlohmann::json::parse(r->body);
  EXPECT_EQ(answer["name"], "holiday photo.png");
  EXPECT_EQ(answer["bytes"], bytes);
  // Octal, for the owner alone: read and write on the file, full access on the folder around it.
  EXPECT_EQ(answer["fileMode"], 0600);
  EXPECT_EQ(answer["dirMode"], 0700);
  EXPECT_EQ(answer["args"]["importId"], "i-1");
  EXPECT_EQ(answer["args"]["initialPersonaId"], "p-1");
  // The answer came after the cleanup, so no waiting is needed here.
  EXPECT_FALSE(fs::exists(imported_path_));
  EXPECT_TRUE(fs::is_empty(data_ / "uploads"));

  // Without a token the status is 401. An empty name and ".." leave no usable file name, and %FF
  // decodes to a byte that is not valid UTF-8.
  struct Case {
    std::string target;
    httplib::Headers headers;
    int status;
  } refused[] = {
      {"/import?name=a.png", {}, 401},
      {"/import?name=", auth(), 400},
      {"/import?name=..", auth(), 400},
      {"/import?name=a%FF.png", auth(), 400},
  };
  for (const auto& k : refused) {
    auto res = c.Post(k.target.c_str(), k.headers, "x", "application/octet-stream");
    ASSERT_TRUE(res) << k.target;
    EXPECT_EQ(res->status, k.status) << k.target;
  }
  // Refused uploads leave neither a file nor an empty folder behind.
  EXPECT_TRUE(fs::is_empty(data_ / "uploads"));
}

TEST_F(ServeHostTest, AReadWaitsForEarlierWritesButNotForOtherReads) {
  // A long read holds its own thread; a short read still answers meanwhile.
  auto long_read = std::async(std::launch::async, [&] {
    return client().Post("/ipc/list_all_prompt_chunks", auth(), "{}", "application/json");
  });
  // Makes sure the long read is inside the handler; otherwise the short one might simply have come
  // first.
  reads_started_.wait();
  // The long read is still held, so this answer shows that reads run beside each other. If they
  // queued, the request would time out.
  auto setting = client().Post("/ipc/get_app_setting", auth(), "{}", "application/json");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->body, "\"old\"");
  release_read_.count_down();
  auto big = long_read.get();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);

  // A read sent after a write sees it, however long the write takes.
  auto write = std::async(std::launch::async, [&] {
    return client().Post("/ipc/set_app_setting", auth(), R"({"value":"new"})", "application/json");
  });
  // The order of two requests on separate connections is known only once the first has begun.
  write_started_.wait();
  // Sent from another thread because it is expected to block until the write is released.
  auto read = std::async(std::launch::async, [&] {
    return client().Post("/ipc/get_app_setting", auth(), "{}", "application/json");
  });
  // Still waiting after 200 ms. A slow machine cannot make this fail by mistake, and the value
  // read below confirms the order.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release_write_.count_down();
  auto after = read.get();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "\"new\"");
  ASSERT_TRUE(write.get());
}

TEST_F(ServeHostTest, ReadsSentTogetherAnswerInOrderAfterEarlierWritesAndABatchWithAWriteIsRefusedWhole) {
  auto write = std::async(std::launch::async, [&] {
    return client().Post("/ipc/set_app_setting", auth(), R"({"value":"new"})", "application/json");
  });
  write_started_.wait();
  // A read the handler does not know answers its failure in its place; the others are unaffected.
  auto batch = std::async(std::launch::async, [&] {
    // The third entry has no args, which is allowed. The middle command counts as a read for the
    // host, but this handler does not know it.
    return client().Post("/ipc-batch", auth(),
                         R"([{"command":"get_app_setting","args":{"key":"a"}},{"command":"get_source_image","args":{}},)"
                         R"({"command":"get_app_setting"}])",
                         "application/json");
  });
  EXPECT_EQ(batch.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release_write_.count_down();
  auto answered = batch.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  // Compared as parsed JSON, so blanks and key order do not matter but the order of the answers
  // does.
  EXPECT_EQ(nlohmann::json::parse(answered->body),
            nlohmann::json::parse(R"([{"ok":true,"value":"new"},)"
                                  R"({"ok":false,"value":"Command get_source_image not found"},)"
                                  R"({"ok":true,"value":"new"}])"));
  ASSERT_TRUE(write.get());

  // The loop runs to kMaxBatchedReads inclusive, which makes one read more than allowed.
  std::string too_many = "[";
  for (std::size_t i = 0; i <= corvana::shell::kMaxBatchedReads; ++i)
    too_many += std::string(i ? "," : "") + R"({"command":"get_app_setting"})";
  too_many += "]";
  // In turn: a write among reads, a command that is not a known read, an object where an array is
  // needed, an empty array, an entry without a command, broken JSON and too many reads.
  const std::pair<std::string, int> refused[] = {
      {R"([{"command":"get_app_setting"},{"command":"set_app_setting","args":{"value":"changed"}}])", 400},
      {R"([{"command":"get_app_setting"},{"command":"fail"}])", 400},
      {R"({"command":"get_app_setting"})", 400},
      {"[]", 400},
      {R"([{"args":{}}])", 400},
      {"[{", 400},
      {too_many, 400},
  };
  for (const auto& [body, status] : refused) {
    auto r = client().Post("/ipc-batch", auth(), body, "application/json");
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, status) << body;
  }
  auto no_token = client().Post("/ipc-batch", R"([{"command":"get_app_setting"}])", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  // Nothing of a refused batch ran.
  auto setting = client().Post("/ipc/get_app_setting", auth(), "{}", "application/json");
  ASSERT_TRUE(setting);
  // Had the write in the first refused batch run, this would be "changed"; its latch is already
  // open, so nothing would have held it.
  EXPECT_EQ(setting->body, "\"new\"");
}

TEST_F(ServeHostTest, TheFrontEndsLargestFileGoesOutAsItsStoredBrotliStream) {
  const corvana::shell::EmbeddedAsset* largest = nullptr;
  // Largest by unpacked size, which is the size the plain answer has.
  for (const auto& asset : corvana::shell::embedded_assets().assets)
    if (asset.key.ends_with(".html") || asset.key.ends_with(".js"))
      if (!largest || asset.size > largest->size) largest = &asset;
  ASSERT_NE(largest, nullptr);
  auto c = client();
  // Otherwise the client would unpack the body, and the bytes sent could not be compared with the
  // stored ones.
  c.set_decompress(false);
  httplib::Headers identity{{"Accept-Encoding", "identity"}};
  auto plain = c.Get(largest->key, identity);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  auto packed = c.Get(largest->key, {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->status, 200);
  // An asset whose stored form is not shorter need not come with a coding, so the checks inside
  // apply to packed ones alone.
  if (largest->stored.size() < largest->size) {
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(packed->body, largest->stored);
    // The plain body gives both the length to decode to and the expected text.
    EXPECT_EQ(corvana::shell::brotli_decode(packed->body, plain->body.size()), plain->body);
  }
  // The coding must not change what the browser takes the file for.
  EXPECT_EQ(packed->get_header_value("Content-Type"), plain->get_header_value("Content-Type"));
}

TEST_F(ServeHostTest, AReadDoesNotWaitForTheCredentialStoreButAWriteKeepsItsTurn) {
  // Opened in advance, so that below nothing but the credential store's call can hold the write
  // back.
  release_write_.count_down();
  auto secret = std::async(std::launch::async, [&] {
    return client().Post("/ipc/has_api_key", auth(), R"({"provider":"gemini"})", "application/json");
  });
  // From here on the store's call is in progress, and the next two requests certainly come after
  // it.
  secret_started_.wait();
  // The main loop waits on the store; a read sent now still answers.
  auto setting = client().Post("/ipc/get_app_setting", auth(), "{}", "application/json");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->body, "\"old\"");
  // A write sent now runs after the store's call, in its turn.
  auto write = std::async(std::launch::async, [&] {
    return client().Post("/ipc/set_app_setting", auth(), R"({"value":"new"})", "application/json");
  });
  // The handler would let the write through at once, so the wait comes from the host keeping its
  // turn.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release_secret_.count_down();
  auto answered = secret.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "true");
  ASSERT_TRUE(write.get());
  auto after = client().Post("/ipc/get_app_setting", auth(), "{}", "application/json");
  ASSERT_TRUE(after);
  // The write did run once the store had answered, and a later read sees it.
  EXPECT_EQ(after->body, "\"new\"");
}

TEST_F(ServeHostTest, LargeAnswersAreCompressedWhenTheClientTakesIt) {
  // The long read is needed here for its size, so it is let through from the start.
  release_read_.count_down();
  for (const char* coding : {"gzip", "br"}) {
    auto c = client();
    c.set_decompress(false);
    httplib::Headers h = auth();
    // Offers one of the two codings the host uses beside deflate, so the choice has to follow the
    // client's list.
    h.emplace("Accept-Encoding", std::string(coding) + ", deflate");
    auto r = c.Post("/ipc/list_all_prompt_chunks", h, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Encoding"), coding);
    // The 100002 characters are nearly all blanks, so either coding gets far below this bound.
    EXPECT_LT(r->body.size(), 10000u);
    // The client's own decoding gives the answer back.
    auto plain = client();
    // This client unpacks by itself, so the body must equal what the handler replied.
    auto d = plain.Post("/ipc/list_all_prompt_chunks", h, "{}", "application/json");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body, std::string(100000, ' ') + "[]");
    // Short answers and clients that take no coding get plain text.
    auto small = c.Post("/ipc/echo", h, "{}", "application/json");
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->has_header("Content-Encoding"));
  }
  auto c = client();
  c.set_decompress(false);
  httplib::Headers h = auth();
  h.emplace("Accept-Encoding", "identity");
  auto r = c.Post("/ipc/list_all_prompt_chunks", h, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  std::string encoding;
  // A quality of 0 means that the client refuses the coding, so nothing is left to choose and the
  // result is false.
  EXPECT_FALSE(corvana::shell::compress_answer("gzip;q=0, br;q=0", std::string(20000, 'a'), encoding));
  // Coding names match in any case, and the name handed back is in lower case.
  EXPECT_TRUE(corvana::shell::compress_answer("GZIP;q=0.5", std::string(20000, 'a'), encoding));
  EXPECT_EQ(encoding, "gzip");
}

// Requests sent back to back on one connection are answered in order, and a
// request whose length two readers could read differently is refused.
TEST_F(ServeHostTest, PipelinedRequestsAnswerInOrderAndDoubtfulLengthsAreRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  const std::string auth_line = "Authorization: Bearer " + host_->token() + "\r\n";
  // Builds a complete request with the right length, so the requests can be joined into one string
  // without a gap.
  auto command = [&](const std::string& name, const std::string& body) {
    return "POST /ipc/" + name + " HTTP/1.1\r\n" + host + auth_line +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  Raw c(host_->port());
  // All five requests go out before an answer is read. The second is answered from another thread
  // and must still keep its place. The last has no token and gets 405, so the method is checked
  // before the token.
  c.send(command("echo", R"({"n":1})") + command("later", "{}") + command("fail", "{}") + command("echo", R"({"n":4})") +
         "GET /ipc/echo HTTP/1.1\r\n" + host + "\r\n");
  const std::pair<int, std::string> expected[] = {
      {200, R"({"n":1})"}, {200, "42"}, {400, "\"it failed\""}, {200, R"({"n":4})"}, {405, "\"use POST\""}};
  for (const auto& [status, body] : expected) {
    // Takes one answer off the front of the buffer and leaves what has already arrived of the
    // next.
    Raw::Answer a = c.answer();
    EXPECT_EQ(a.status, status) << body;
    EXPECT_EQ(a.body, body);
  }

  // The body {"a":1} has 7 bytes. A reader that believed 2, or looked for chunks, would take the
  // rest for something else and see a different next request.
  const std::string doubtful[] = {
      "Content-Length: 7\r\nContent-Length: 2\r\n",
      "Content-Length: 7, 2\r\n",
      "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n",
  };
  for (const auto& lengths : doubtful) {
    // A new connection for each case, because the host ends it after the refusal.
    Raw r(host_->port());
    r.send("POST /ipc/echo HTTP/1.1\r\n" + host + auth_line + "Content-Type: application/json\r\n" + lengths +
           "\r\n{\"a\":1}" + command("echo", R"({"smuggled":true})"));
    Raw::Answer a = r.answer();
    EXPECT_EQ(a.status, 400) << lengths;
    // Once the length is in doubt, nothing tells where the next request starts, so the connection
    // has to end. A timeout or a reset would not count as closed here.
    EXPECT_TRUE(r.closed_by_server()) << lengths;
  }
}

// Clients that send their headers a byte a second, crowds of idle
// connections and open event streams hold no thread of the host: an ordinary
// command still answers beside them. (The times are printed as figures.)
TEST_F(ServeHostTest, FloodsLeaveAnOrdinaryCommandAnswering) {
  const int port = host_->port();
  auto timed_command = [&](const char* beside) {
    auto c = client();
    // Opening the connection may take a while behind a crowd; that shows in the printed time and
    // not as a failure.
    c.set_connection_timeout(30);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Post("/ipc/echo", auth(), R"({"ping":1})", "application/json");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[figure] a command beside %s: %.1f ms\n", beside, ms);
    // On failure this leaves just the lambda, so the caller still stops its threads and closes its
    // sockets.
    ASSERT_TRUE(r) << beside;
    EXPECT_EQ(r->status, 200) << beside;
    EXPECT_EQ(r->body, R"({"ping":1})") << beside;
  };

  // 40 clients sending one header byte a second.
  {
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 40; ++i) {
      slow.push_back(std::make_unique<Raw>(port));
      // The first letter of "GET"; the thread below sends the remainder.
      slow.back()->send("G");
    }
    std::atomic<bool> done{false};
    std::thread dribble([&] {
      // The blank line that ends a head is missing, so these requests stay unfinished however long
      // the thread runs.
      const std::string rest = "ET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: 1\r\n";
      for (std::size_t i = 0; i < rest.size() && !done; ++i) {
        for (auto& s : slow) s->send(std::string(1, rest[i]));
        // A second in ten short naps, so that the thread notices `done` within about 100 ms.
        for (int t = 0; t < 10 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    // Long enough for a second byte from the clients, so the host is already busy with half-sent
    // heads.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    timed_command("40 slow-header clients");
    done = true;
    // Joined before `slow` goes out of scope, because the thread still sends through it.
    dribble.join();
  }

  // 1100 connections that never send a byte.
  {
    std::vector<std::unique_ptr<Raw>> idle;
    // Both ends of an accepted connection belong to this process, so the crowd takes about 2200
    // file descriptors.
    for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<Raw>(port));
    timed_command("1100 idle connections just opened");
    // The first command runs while the host may still be accepting the crowd, the second after it
    // has had time to take them in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    timed_command("1100 idle connections");
  }

  // 32 open event streams, then the moment they have closed.
  {
    std::vector<std::unique_ptr<Raw>> streams;
    const std::string request = "GET /events?token=" + host_->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\n\r\n";
    for (int i = 0; i < 32; ++i) {
      streams.push_back(std::make_unique<Raw>(port));
      streams.back()->send(request);
      // Seeing this first line shows that the host has really opened the stream, so the command
      // below runs beside 32 live ones.
      EXPECT_NE(streams.back()->until(": connected").find(": connected"), std::string::npos);
    }
    timed_command("32 open event streams");
    // Destroying the clients closes their sockets. The commands that follow come while the host
    // may still hold the ended streams.
    streams.clear();
    timed_command("32 event streams just closed");
    for (int i = 0; i < 5; ++i) timed_command("32 event streams closed a moment ago");
  }
}

}  // namespace
