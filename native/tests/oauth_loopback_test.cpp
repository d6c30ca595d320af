/*
 * Checks the loopback sign-in listener on two levels. The query parser, the event JSON and the
 * answer to a request head are called directly with fixed inputs, while the running listener is
 * driven over real sockets on 127.0.0.1. The socket tests start a listener under an event name,
 * send requests to the port it returns, and then poll the recording app until the event shows up.
 * Events are appended and read on different threads, so the helpers touch the event list only
 * while holding the app's mutex.
 */
#include "oauth_loopback/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_test_support.hpp"

using namespace corvana;
using namespace std::chrono_literals;
using corvana::oauth::OAuthCallback;
using corvana::oauth::parse_oauth_query;

namespace {

// Listener threads may outlive a test by a moment, so their handle lives for
// the whole process. Every test uses event names of its own.
corvana::testing::RecordingApp& app() {
  // Allocated once and never deleted: a static object would be destroyed at process exit, while a
  // late listener thread could still be using it.
  static auto* a = new corvana::testing::RecordingApp("/nonexistent/data", "/nonexistent/cache");
  return *a;
}

// Copies the matching payloads under the lock, so the caller can inspect them while listeners go
// on emitting. The result is empty when nothing was recorded under the name.
std::vector<std::string> payloads(corvana::testing::RecordingApp& a, const std::string& event) {
  std::lock_guard lock(a.mutex);
  std::vector<std::string> out;
  for (const auto& [name, payload] : a.events)
    if (name == event) out.push_back(payload);
  return out;
}

// Drops what earlier runs of a test recorded under `event` (--gtest_repeat).
void forget(const std::string& event) {
  auto& a = app();
  std::lock_guard lock(a.mutex);
  std::erase_if(a.events, [&](const auto& e) { return e.first == event; });
}

// Waits (bounded) until `event` was emitted at least once.
std::vector<std::string> wait_for_event(corvana::testing::RecordingApp& a, const std::string& event) {
  // 2000 rounds with a 10 ms sleep give an event at least 20 seconds to arrive. The lock is held
  // only inside payloads(), so an emitting thread is not blocked during the sleep.
  for (int i = 0; i < 2000; ++i) {
    auto p = payloads(a, event);
    if (!p.empty()) return p;
    std::this_thread::sleep_for(10ms);
  }
  // ASSERT macros need a function returning void, so the failure is recorded here and an empty
  // list returned.
  ADD_FAILURE() << "no event " << event;
  return {};
}

// Sends the target exactly as written: with encoding off, escapes such as %2F reach the listener
// untouched. The result is false only when the transport fails; a 404 still counts as an answer.
httplib::Result get(uint16_t port, const std::string& target) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_url_encode(false);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(10);
  return cli.Get(target);
}

// Waits (bounded) until nothing accepts connections on `port`.
bool port_closes(uint16_t port) {
  // The probe asks for /favicon.ico because it carries neither code nor error, so a listener that
  // is still running answers 404 and its sign-in is not completed by the probing.
  for (int i = 0; i < 1000; ++i) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(1);
    cli.set_read_timeout(1);
    auto r = cli.Get("/favicon.ico");
    // Only a failed connect proves the port closed. A read error means that something still
    // accepted the connection, so the loop goes on.
    if (!r && r.error() == httplib::Error::Connection) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Opens a bare socket, which lets a test send an unfinished request head. The caller owns the
// descriptor and has to close it.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// True when the peer closed the connection within `wait`.
bool closed_by_peer(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  // Zero is a timeout and a negative value a failed poll; both are reported as not closed.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  // The socket is readable here, so recv gives 0 for an orderly close and a negative value for a
  // reset. If the peer sent data first, a byte is read and the answer is false.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// An omitted argument stands for a parameter missing from the query, which is different from one
// present with an empty value: "code=" gives "", no code gives nullopt.
OAuthCallback cb(std::optional<std::string> code, std::optional<std::string> state = std::nullopt,
                 std::optional<std::string> error = std::nullopt) {
  return {std::move(code), std::move(state), std::move(error)};
}

}  // namespace

TEST(OAuthLoopback, ParsesTheRedirectQuery) {
  struct Case {
    const char* target;
    OAuthCallback expected;
  };
  // The rows fix these rules: the last duplicate wins, names are case-sensitive, a name without
  // "=" is ignored, and broken escapes stay as text. Splitting comes before decoding, so
  // "a%2Bb%26c" becomes "a+b&c" instead of being cut at the ampersand. Bytes that are not valid
  // UTF-8 turn into U+FFFD: in "%e2%28%a1" the first and last byte are replaced and the "("
  // between them survives.
  const Case cases[] = {
      {"/", cb(std::nullopt)},
      {"/favicon.ico", cb(std::nullopt)},
      {"/?state=s", cb(std::nullopt, "s")},
      {"/?code=&state=s", cb("", "s")},
      {"/?code=a&code=b", cb("b")},
      {"/?code=a%20b+c", cb("a b c")},
      {"/?code=%zz", cb("%zz")},
      {"/?code=x%4", cb("x%4")},
      {"/?code=%", cb("%")},
      {"/?Code=a", cb(std::nullopt)},
      {"/deep/path/cb?code=c1&state=s1", cb("c1", "s1")},
      {"/?error=access_denied&state=st", cb(std::nullopt, "st", "access_denied")},
      {"/?code&state=s&x=1", cb(std::nullopt, "s")},
      {"/?code=a=b&&state=", cb("a=b", "")},
      {"/?code=%E2%9C%93", cb("\xE2\x9C\x93")},
      {"/?code=%FFok%C3", cb("\xEF\xBF\xBDok\xEF\xBF\xBD")},
      {"/?code=%e2%28%a1", cb("\xEF\xBF\xBD(\xEF\xBF\xBD")},
      {"/?error=a%2Bb%26c", cb(std::nullopt, std::nullopt, "a+b&c")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_oauth_query(c.target), c.expected) << c.target;
}

TEST(OAuthLoopback, EventPayloadKeepsItsKeysAndNulls) {
  // Comparing whole strings also pins the key order. A missing field is written as null, an empty
  // one as "".
  EXPECT_EQ(oauth::oauth_event_json(cb("c\"1", std::nullopt, ""), false),
            R"({"code":"c\"1","state":null,"error":"","timedOut":false})");
  EXPECT_EQ(oauth::oauth_event_json({}, true), R"({"code":null,"state":null,"error":null,"timedOut":true})");
}

TEST(OAuthLoopback, DeliversCodeAndStateAfterIgnoringOtherRequests) {
  forget("oauth-test-code");
  auto port = oauth::start_oauth_listener(app(), "oauth-test-code", 60s);
  ASSERT_TRUE(port) << port.error().display();
  EXPECT_GT(*port, 0);

  // None of these has a lower-case code or an error, so each gets a 404 and the listener stays
  // open for the real redirect.
  for (const char* target : {"/favicon.ico", "/", "/?state=only", "/?Code=a"}) {
    auto r = get(*port, target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->body, "Not found");
  }
  EXPECT_TRUE(payloads(app(), "oauth-test-code").empty());

  // The escape in the code is decoded to "/" in the payload, and the extra scope parameter is
  // dropped.
  auto r = get(*port, "/any/path?code=4%2F0Ab&state=xyz&scope=drive");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<h1 style=\"font-size: 1.25rem;\">Sign-in complete</h1>"), std::string::npos);
  EXPECT_NE(r->body.find("<title>Corvana</title>"), std::string::npos);

  auto events = wait_for_event(app(), "oauth-test-code");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"code":"4/0Ab","state":"xyz","error":null,"timedOut":false})");
  EXPECT_TRUE(port_closes(*port));
  // Counted again once the port is closed, to catch a second event sent during shutdown.
  EXPECT_EQ(payloads(app(), "oauth-test-code").size(), 1u);
}

TEST(OAuthLoopback, DeliversAnErrorRedirectWithThePage) {
  forget("oauth-test-error");
  auto port = oauth::start_oauth_listener(app(), "oauth-test-error", 60s);
  ASSERT_TRUE(port);
  // A refusal ends the sign-in just as a code does, and the browser gets the same page.
  auto r = get(*port, "/?error=access_denied&state=s1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Sign-in complete"), std::string::npos);
  auto events = wait_for_event(app(), "oauth-test-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"code":null,"state":"s1","error":"access_denied","timedOut":false})");
}

TEST(OAuthLoopback, TimesOutWithThreeNulls) {
  forget("oauth-test-timeout");
  auto port = oauth::start_oauth_listener(app(), "oauth-test-timeout", 200ms);
  ASSERT_TRUE(port);
  auto events = wait_for_event(app(), "oauth-test-timeout");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"code":null,"state":null,"error":null,"timedOut":true})");
  EXPECT_TRUE(port_closes(*port));
}

TEST(OAuthLoopback, NewerSignInSupersedesTheOlder) {
  const std::string name = "oauth-test-supersede";
  forget(name);
  forget(name + "-other");
  auto first = oauth::start_oauth_listener(app(), name, 60s);
  ASSERT_TRUE(first);
  // A listener under another name is not affected.
  auto other = oauth::start_oauth_listener(app(), name + "-other", 60s);
  ASSERT_TRUE(other);
  auto second = oauth::start_oauth_listener(app(), name, 60s);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);

  EXPECT_TRUE(port_closes(*first));
  // Being replaced is silent: the older listener closes without even a timed-out event.
  EXPECT_TRUE(payloads(app(), name).empty());

  auto r = get(*second, "/?code=second");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto events = wait_for_event(app(), name);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"code":"second","state":null,"error":null,"timedOut":false})");

  auto o = get(*other, "/?code=other");
  ASSERT_TRUE(o);
  EXPECT_EQ(wait_for_event(app(), name + "-other")[0],
            R"({"code":"other","state":null,"error":null,"timedOut":false})");
}

TEST(OAuthLoopback, CommandAnswersThePortAndTheEventFollows) {
  corvana::testing::CommandHarness h;
  // The command emits through the harness's own app, so the event is awaited in h.app and not in
  // app().
  std::string port_text = h.ok("start_oauth_loopback", R"({"eventName":"oauth-callback-google_drive"})");
  int port = std::stoi(port_text);
  ASSERT_GT(port, 0);
  // Checked before the narrowing cast below, where 65616 would silently become port 80.
  ASSERT_LE(port, 65535);
  auto r = get(static_cast<uint16_t>(port), "/?code=abc&state=st");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto events = wait_for_event(h.app, "oauth-callback-google_drive");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"code":"abc","state":"st","error":null,"timedOut":false})");
  EXPECT_TRUE(port_closes(static_cast<uint16_t>(port)));
}

// The answer the listener gives a connection for the bytes it has sent so far.
TEST(OAuthLoopback, RequestHeadTable) {
  struct Case {
    std::string received;
    int status;  // 0: waits for more
    std::optional<std::string> code;
  };
  // This string alone fills the limit, so whatever precedes it pushes the head over. The
  // unfinished row with it must get 400 instead of waiting for more bytes.
  const std::string big(oauth::kMaxRequestHead, 'a');
  // A head is complete at its blank line, with bare line feeds accepted and a leading empty line
  // skipped. Malformed request lines are refused with 400, while a well-formed request without
  // code or error gets 404.
  const Case cases[] = {
      {"", 0, {}},
      {"GET /?code=a HTTP/1.1\r\nHost: x\r\n", 0, {}},
      {"GET /?code=a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "a"},
      {"\r\nPOST /cb?code=b HTTP/1.0\n\n", 200, "b"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", 404, {}},
      {"GET /?error=x HTTP/1.1\r\n\r\n", 200, {}},
      {"GET  /?code=a HTTP/1.1\r\n\r\n", 400, {}},
      {"GET /?code=a\x01 HTTP/1.1\r\n\r\n", 400, {}},
      {"G(T /?code=a HTTP/1.1\r\n\r\n", 400, {}},
      {"GET /?code=a HTTP/2.0\r\n\r\n", 400, {}},
      {"GET /?code=a\r\n\r\n", 400, {}},
      {"GET /?code=" + big, 400, {}},
      {"GET /?code=a HTTP/1.1\r\nX: " + big + "\r\n\r\n", 400, {}},
  };
  for (const auto& c : cases) {
    auto ex = oauth::answer_loopback_request(c.received);
    const std::string label = c.received.substr(0, 40);
    if (c.status == 0) {
      EXPECT_FALSE(ex.complete) << label;
      continue;
    }
    ASSERT_TRUE(ex.complete) << label;
    EXPECT_TRUE(ex.response.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << label;
    EXPECT_NE(ex.response.find("\r\nConnection: close\r\n"), std::string::npos) << label;
    // A callback comes with status 200 and with no other. The error row yields one without a code,
    // which is why the code is compared even when it is empty.
    EXPECT_EQ(ex.callback.has_value(), c.status == 200) << label;
    if (ex.callback) {
      EXPECT_EQ(ex.callback->code, c.code) << label;
    }
  }
}

// A listener replaced by a newer sign-in under the same name never emits,
// even when its own port receives a redirect right after the replacement.
TEST(OAuthLoopback, SupersededListenerNeverEmits) {
  const std::string name = "oauth-test-superseded-emit";
  forget(name);
  auto first = oauth::start_oauth_listener(app(), name, 60s);
  ASSERT_TRUE(first);
  auto second = oauth::start_oauth_listener(app(), name, 60s);
  ASSERT_TRUE(second);
  (void)get(*first, "/?code=old");  // may find the port already closed
  auto r = get(*second, "/?code=new");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  wait_for_event(app(), name);
  // Waiting for both ports to close before reading the full list gives a stray event from the
  // older listener time to appear.
  EXPECT_TRUE(port_closes(*first));
  EXPECT_TRUE(port_closes(*second));
  EXPECT_EQ(payloads(app(), name),
            std::vector<std::string>{R"({"code":"new","state":null,"error":null,"timedOut":false})"});
}

// Clients that send a header line every two seconds neither delay the real
// redirect nor keep their connection: each has a short deadline for its head.
TEST(OAuthLoopback, TricklingClientsDoNotStarveTheRedirect) {
  const std::string name = "oauth-test-trickle";
  const std::string idle = "oauth-test-trickle-idle";
  forget(name);
  forget(idle);
  auto port = oauth::start_oauth_listener(app(), name, 60s);
  ASSERT_TRUE(port);
  auto idle_port = oauth::start_oauth_listener(app(), idle, 60s);
  ASSERT_TRUE(idle_port);

  std::atomic<bool> stop{false};
  std::vector<int> slow;
  std::vector<int> slow_idle;
  for (int i = 0; i < 6; ++i) slow.push_back(connect_to(*port));
  for (int i = 0; i < 6; ++i) slow_idle.push_back(connect_to(*idle_port));
  // The thread reads both vectors and the flag by reference, so it has to be joined before they go
  // out of scope.
  std::thread trickler([&] {
    std::vector<int> all = slow;
    all.insert(all.end(), slow_idle.begin(), slow_idle.end());
    // The request line is whole and carries a code, but the blank line never follows, so "slow"
    // must not be delivered. MSG_NOSIGNAL turns a send to a closed connection into an error
    // instead of a SIGPIPE that would end the process.
    for (int fd : all) (void)!::send(fd, "GET /?code=slow HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
    for (int round = 0; round < 5 && !stop; ++round) {
      // The two seconds are cut into 100 ms naps so that the stop flag is noticed quickly.
      for (int k = 0; k < 20 && !stop; ++k) std::this_thread::sleep_for(100ms);
      for (int fd : all) (void)!::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    }
  });

  // Lets the slow connections get in ahead of the real redirect.
  std::this_thread::sleep_for(200ms);
  // The two-second timeouts are the point here: get() would wait ten seconds for a reply and could
  // hide a delay.
  httplib::Client cli("127.0.0.1", *port);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(2);
  auto r = cli.Get("/?code=real&state=s");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(wait_for_event(app(), name),
            std::vector<std::string>{R"({"code":"real","state":"s","error":null,"timedOut":false})"});

  // On the listener that got no redirect, the trickling connections are
  // closed by their deadline while they still send.
  for (int fd : slow_idle) EXPECT_TRUE(closed_by_peer(fd, 5s));
  EXPECT_TRUE(payloads(app(), idle).empty());
  // The flag is set first to keep the join short. The descriptors are closed only after the join,
  // or the thread could send on a number already reused.
  stop = true;
  trickler.join();
  for (int fd : slow) ::close(fd);
  for (int fd : slow_idle) ::close(fd);
}
