#include "oauth_loopback/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "http/message.hpp"
#include "json/writer.hpp"
#include "util/text.hpp"

namespace corvana::oauth {

namespace {

constexpr auto kPass = std::chrono::milliseconds(250);
// How long the answered page gets to reach the browser before the port closes.
constexpr auto kAnswerGrace = std::chrono::milliseconds(500);

constexpr const char* kSignInPage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Corvana</title>\n"
    "</head>\n"
    "<body style=\"font-family: system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif; text-align: "
    "center; "
    "margin: 0; padding-top: 20vh;\">\n"
    "<h1 style=\"font-size: 1.25rem;\">Sign-in complete</h1>\n"
    "<p>You can close this window and return to Corvana.</p>\n"
    "</body>\n"
    "</html>\n";

// ---- the registry of live sign-ins: event name -> generation of the live listener

std::mutex& flows_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, uint64_t>& oauth_flows() {
  static std::map<std::string, uint64_t> flows;
  return flows;
}

uint64_t register_oauth_flow(const std::string& name) {
  std::lock_guard lock(flows_mutex());
  auto& flows = oauth_flows();
  auto it = flows.find(name);
  uint64_t generation = it == flows.end() ? 1 : it->second + 1;
  flows[name] = generation;
  return generation;
}

bool oauth_flow_is_current(const std::string& name, uint64_t generation) {
  std::lock_guard lock(flows_mutex());
  auto it = oauth_flows().find(name);
  return it != oauth_flows().end() && it->second == generation;
}

// Removes the entry only while it is still this listener's: a superseded
// listener leaves its successor alone.
void release_oauth_flow(const std::string& name, uint64_t generation) {
  std::lock_guard lock(flows_mutex());
  auto it = oauth_flows().find(name);
  if (it != oauth_flows().end() && it->second == generation) oauth_flows().erase(it);
}

// ---- the request head

// The request line's target, once the head (up to its empty line) is
// complete. Any method and any path are taken: only the query matters here,
// so the header lines are not read at all.
enum class HeadState { Incomplete, Complete, Malformed };
struct RequestHead {
  HeadState state = HeadState::Incomplete;
  std::string_view target;
};

RequestHead read_request_head(std::string_view in) {
  RequestHead head;
  std::size_t scanned = 0;
  http::HeadEnd end = http::find_head_end(in, kMaxRequestHead, scanned);
  if (end.status == http::HeadEnd::Status::Incomplete) return head;
  head.state = HeadState::Malformed;
  if (end.status == http::HeadEnd::Status::TooLarge) return head;
  std::string_view rest = in.substr(end.start, end.end - end.start);
  std::string_view line = rest.substr(0, rest.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::optional<http::RequestLine> request = http::parse_request_line(line);
  if (!request) return head;
  head.state = HeadState::Complete;
  head.target = request->target;
  return head;
}

std::string http_response(int status, std::string_view body) {
  http::Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.set_header("Cache-Control", "no-store");
  r.set_header("Referrer-Policy", "no-referrer");
  r.body = std::string(body);
  r.close = true;
  return http::serialize(r, false);
}

// ---- the listener

// A connection gets this long from its accept to send its whole request head
// and take the answer, so that clients that trickle bytes cannot hold the
// port; a browser's redirect arrives at once.
constexpr auto kConnectionDeadline = std::chrono::seconds(3);
// More connections than this: the oldest is dropped to make room.
constexpr std::size_t kMaxConnections = 32;

enum class WaitKind { Callback, TimedOut, Stopped };
struct WaitOutcome {
  WaitKind kind;
  OAuthCallback callback;
};

struct Connection {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
  std::string answer;  // set once the head is complete
  std::size_t sent = 0;
};

struct Listener {
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // a byte on wake[1] ends the serving loop
  std::thread server_thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<OAuthCallback> received;  // the first redirect that carried a code or an error
  bool server_ended = false;

  ~Listener() {
    for (int fd : {listen_fd, wake[0], wake[1]})
      if (fd >= 0) ::close(fd);
  }
};

void close_connection(Connection& c) {
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
}

// Reads what is there; false when the connection is done with (closed by the
// peer, failed, or a malformed head answered).
bool on_readable(Listener& l, Connection& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.received.append(buf, static_cast<std::size_t>(n));
      if (c.received.size() > kMaxRequestHead + sizeof buf) break;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  LoopbackExchange ex = answer_loopback_request(c.received);
  if (!ex.complete) return true;
  c.answer = std::move(ex.response);
  c.received.clear();
  if (ex.callback) {
    {
      std::lock_guard lock(l.mutex);
      if (!l.received) l.received = std::move(ex.callback);
    }
    l.changed.notify_all();
  }
  return true;
}

// Sends what is left of the answer; false when the connection is done with.
bool on_writable(Connection& c) {
  while (c.sent < c.answer.size()) {
    ssize_t n = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  ::shutdown(c.fd, SHUT_WR);
  return false;
}

// One thread serves every connection, each with its own deadline, so no
// connection waits on another.
void serve(Listener& l) {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : conns)
      if (now >= c.deadline) close_connection(c);
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

    int timeout_ms = -1;
    for (const auto& c : conns) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    fds.clear();
    fds.push_back({l.wake[0], POLLIN, 0});
    fds.push_back({l.listen_fd, POLLIN, 0});
    for (const auto& c : conns) fds.push_back({c.fd, static_cast<short>(c.answer.empty() ? POLLIN : POLLOUT), 0});
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;

    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      short ev = fds[i + 2].revents;
      if (!ev) continue;
      bool keep = c.answer.empty() ? on_readable(l, c) : on_writable(c);
      if (keep && !c.answer.empty() && c.sent == 0) keep = on_writable(c);
      if (!keep) close_connection(c);
    }
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = ::accept4(l.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kMaxConnections) {
          close_connection(conns.front());
          conns.erase(conns.begin());
        }
        conns.push_back({fd, std::chrono::steady_clock::now() + kConnectionDeadline, {}, {}, 0});
      }
    }
  }
  for (auto& c : conns) close_connection(c);
}

void start_serving(const std::shared_ptr<Listener>& l) {
  l->server_thread = std::thread([l = l.get()] {
    serve(*l);
    {
      std::lock_guard lock(l->mutex);
      l->server_ended = true;
    }
    l->changed.notify_all();
  });
}

// Closes the port and waits for the serving thread.
void shut_down(Listener& l) {
  if (l.server_thread.joinable()) {
    char byte = 0;
    while (::write(l.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    l.server_thread.join();
  }
  if (l.listen_fd >= 0) ::close(l.listen_fd);
  l.listen_fd = -1;
}

WaitOutcome wait_for_oauth_callback(Listener& l, std::chrono::milliseconds timeout, const std::string& name,
                                    uint64_t generation) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Superseded first, so that a replaced listener never reports a time-out.
    if (!oauth_flow_is_current(name, generation)) return {WaitKind::Stopped, {}};
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {WaitKind::TimedOut, {}};
    auto pass = std::min<std::chrono::steady_clock::duration>(deadline - now, kPass);
    std::unique_lock lock(l.mutex);
    l.changed.wait_for(lock, pass, [&] { return l.received.has_value() || l.server_ended; });
    if (l.received) return {WaitKind::Callback, *l.received};
    if (l.server_ended) return {WaitKind::Stopped, {}};
  }
}

// Emits only while this listener is still the live one for its name, checked
// under the registry's lock: a newer sign-in registers under that lock, so a
// superseded listener can never emit after its successor started.
void emit_if_current(AppHandle& app, const std::string& name, uint64_t generation, std::string payload) {
  std::lock_guard lock(flows_mutex());
  auto it = oauth_flows().find(name);
  if (it == oauth_flows().end() || it->second != generation) return;
  try {
    app.emit(name, std::move(payload));
  } catch (...) {
    // The front end's own wait ends by its time-out.
  }
}

void run_oauth_listener(std::shared_ptr<Listener> l, std::string name, uint64_t generation, AppHandle* app,
                        std::chrono::milliseconds timeout) {
  WaitOutcome outcome = wait_for_oauth_callback(*l, timeout, name, generation);
  switch (outcome.kind) {
    case WaitKind::Callback:
      emit_if_current(*app, name, generation, oauth_event_json(outcome.callback, false));
      std::this_thread::sleep_for(kAnswerGrace);
      break;
    case WaitKind::TimedOut:
      emit_if_current(*app, name, generation, oauth_event_json({}, true));
      break;
    case WaitKind::Stopped:
      break;
  }
  release_oauth_flow(name, generation);
  shut_down(*l);
}

std::string system_text(int err, const char* fallback) {
  return err != 0 ? std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")" : fallback;
}

}  // namespace

OAuthCallback parse_oauth_query(std::string_view target) {
  OAuthCallback cb;
  auto q = target.find('?');
  if (q == std::string_view::npos) return cb;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = piece.substr(0, eq);
      std::optional<std::string>* slot = name == "code"    ? &cb.code
                                         : name == "state" ? &cb.state
                                         : name == "error" ? &cb.error
                                                           : nullptr;
      if (slot) *slot = utf8::lossy(http::form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return cb;
}

std::string oauth_event_json(const OAuthCallback& cb, bool timed_out) {
  std::string out = "{";
  auto field = [&](const char* key, const std::optional<std::string>& v) {
    json::write_string(out, key);
    out += ':';
    if (v)
      json::write_string(out, *v);
    else
      out += "null";
    out += ',';
  };
  field("code", cb.code);
  field("state", cb.state);
  field("error", cb.error);
  json::write_string(out, "timedOut");
  out += timed_out ? ":true}" : ":false}";
  return out;
}

LoopbackExchange answer_loopback_request(std::string_view received) {
  LoopbackExchange ex;
  RequestHead head = read_request_head(received);
  if (head.state == HeadState::Incomplete) return ex;
  ex.complete = true;
  if (head.state == HeadState::Malformed) {
    ex.response = http_response(400, "Bad request");
    return ex;
  }
  OAuthCallback cb = parse_oauth_query(head.target);
  if (!cb.code && !cb.error) {
    ex.response = http_response(404, "Not found");
    return ex;
  }
  ex.response = http_response(200, kSignInPage);
  ex.callback = std::move(cb);
  return ex;
}

namespace {

// Opens 127.0.0.1 on a port the system picks, and the serving loop's wake pipe.
Result<uint16_t> open_listener(Listener& l) {
  auto fail = [](const char* what) {
    return unexpected(AppError::oauth("could not open the loopback listener: " + system_text(errno, what)));
  };
  if (::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe failed");
  l.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l.listen_fd < 0) return fail("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(l.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("binding 127.0.0.1 failed");
  if (::listen(l.listen_fd, SOMAXCONN) != 0) return fail("listen failed");
  socklen_t len = sizeof addr;
  if (::getsockname(l.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("getsockname failed");
  return ntohs(addr.sin_port);
}

}  // namespace

Result<uint16_t> start_oauth_listener(AppHandle& app, std::string event_name,
                                      std::chrono::milliseconds timeout) {
  auto l = std::make_shared<Listener>();
  errno = 0;
  const uint16_t port = CORVANA_TRY(open_listener(*l));

  uint64_t generation = register_oauth_flow(event_name);
  try {
    start_serving(l);
  } catch (const std::system_error& e) {
    release_oauth_flow(event_name, generation);
    return unexpected(AppError::oauth(std::string("could not start the loopback listener: ") + e.what()));
  }
  try {
    std::thread(run_oauth_listener, l, event_name, generation, &app, timeout).detach();
  } catch (const std::system_error& e) {
    // Nobody would ever answer this port: close it and forget the sign-in.
    release_oauth_flow(event_name, generation);
    shut_down(*l);
    return unexpected(AppError::oauth(std::string("could not start the loopback listener: ") + e.what()));
  }
  return port;
}

}  // namespace corvana::oauth
