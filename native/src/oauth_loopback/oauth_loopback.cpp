#include "oauth_loopback/oauth_loopback.hpp"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "json/writer.hpp"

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

// ---- decoding

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces every invalid UTF-8 sequence (its longest valid-looking prefix, at
// least one byte) with U+FFFD.
std::string utf8_lossy(std::string_view in) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t got = 0;
    while (got < need && i + 1 + got < in.size()) {
      unsigned char c = byte(i + 1 + got);
      unsigned char min = got == 0 ? lo : 0x80, max = got == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    i += got + 1;
  }
  return out;
}

// ---- the listener

enum class WaitKind { Callback, TimedOut, Stopped };
struct WaitOutcome {
  WaitKind kind;
  OAuthCallback callback;
};

struct Listener {
  httplib::Server server;
  std::thread server_thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<OAuthCallback> received;  // the first redirect that carried a code or an error
  bool server_ended = false;
};

void oauth_html_response(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/html; charset=utf-8");
}

void configure(Listener* l) {
  auto& svr = l->server;
  // A sign-in needs few connections; browsers may open spare ones that never send anything.
  svr.new_task_queue = [] { return new httplib::ThreadPool(4); };
  svr.set_keep_alive_max_count(1);
  svr.set_keep_alive_timeout(2);
  svr.set_read_timeout(5, 0);
  svr.set_write_timeout(5, 0);
  // Any method and any path: only the query matters.
  svr.set_pre_routing_handler([l](const httplib::Request& req, httplib::Response& res) {
    OAuthCallback cb = parse_oauth_query(req.target);
    if (!cb.code && !cb.error) {
      oauth_html_response(res, 404, "Not found");
      return httplib::Server::HandlerResponse::Handled;
    }
    oauth_html_response(res, 200, kSignInPage);
    {
      std::lock_guard lock(l->mutex);
      if (!l->received) l->received = std::move(cb);
    }
    l->changed.notify_all();
    return httplib::Server::HandlerResponse::Handled;
  });
}

void start_serving(const std::shared_ptr<Listener>& l) {
  l->server_thread = std::thread([l = l.get()] {
    l->server.listen_after_bind();
    {
      std::lock_guard lock(l->mutex);
      l->server_ended = true;
    }
    l->changed.notify_all();
  });
}

// Closes the port and waits for the server's threads.
void shut_down(Listener& l) {
  // stop() only acts on a server whose loop has begun.
  for (;;) {
    if (l.server.is_running()) break;
    std::unique_lock lock(l.mutex);
    if (l.server_ended) break;
    l.changed.wait_for(lock, std::chrono::milliseconds(5));
  }
  l.server.stop();
  if (l.server_thread.joinable()) l.server_thread.join();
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

void emit_quietly(AppHandle& app, const std::string& name, std::string payload) {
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
      emit_quietly(*app, name, oauth_event_json(outcome.callback, false));
      std::this_thread::sleep_for(kAnswerGrace);
      break;
    case WaitKind::TimedOut:
      emit_quietly(*app, name, oauth_event_json({}, true));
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
      if (slot) *slot = utf8_lossy(form_decode(piece.substr(eq + 1)));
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

Result<uint16_t> start_oauth_listener(AppHandle& app, std::string event_name,
                                      std::chrono::milliseconds timeout) {
  auto l = std::make_shared<Listener>();
  configure(l.get());
  errno = 0;
  int port = l->server.bind_to_any_port("127.0.0.1");
  if (port <= 0 || port > 65535)
    return unexpected(AppError::oauth("could not open the loopback listener: " +
                                      system_text(errno, "binding 127.0.0.1 failed")));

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
  return static_cast<uint16_t>(port);
}

}  // namespace corvana::oauth
