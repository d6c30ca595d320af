#include "shell/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "shell/app_protocol.hpp"
#include "shell/http_support.hpp"
#include "util/thread_pool.hpp"

namespace corvana::shell::http {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// Whether a comma-separated header value lists `item`.
bool lists(std::string_view value, std::string_view item) {
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t end = value.find(',', pos);
    if (end == std::string_view::npos) end = value.size();
    if (iequals(trim(value.substr(pos, end - pos)), item)) return true;
    pos = end + 1;
  }
  return false;
}

HeadResult bad(std::string error, int status = 400) {
  HeadResult r;
  r.status = HeadResult::Status::Bad;
  r.error_status = status;
  r.error = std::move(error);
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string form_decode(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return percent_decode(plus);
}

Response plain_error(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    quoted += c;
  }
  quoted += '"';
  r.body = std::move(quoted);
  r.set_header("X-Content-Type-Options", "nosniff");
  r.close = true;
  return r;
}

}  // namespace

// --- requests and answers ----------------------------------------------------------

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::string Request::header_or(std::string_view name, std::string_view fallback) const {
  return std::string(header(name).value_or(fallback));
}

std::optional<std::string> Request::param(std::string_view name) const {
  std::string_view q = query;
  std::size_t pos = 0;
  while (pos <= q.size()) {
    std::size_t end = q.find('&', pos);
    if (end == std::string_view::npos) end = q.size();
    std::string_view item = q.substr(pos, end - pos);
    pos = end + 1;
    std::size_t eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    if (form_decode(key) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(item.substr(eq + 1));
  }
  return std::nullopt;
}

void Response::set_header(std::string_view name, std::string value) {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string serialize(const Response& r, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [k, v] : r.headers) {
    // Names and values come from the routes; a line break would start another header.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    out += k + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (r.close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += r.body;
  return out;
}

// --- parsing ---------------------------------------------------------------------------

HeadResult parse_head(std::string_view in, const Limits& limits, Request& req, Framing& framing) {
  // Blank lines before a request are allowed (a client's stray CRLF after a body).
  std::size_t start = 0;
  while (start < in.size() && (in[start] == '\r' || in[start] == '\n')) ++start;
  // Lines end with CRLF or a bare LF; an empty line ends the head.
  std::vector<std::string_view> lines;
  std::size_t head_end = std::string_view::npos;  // one past the empty line
  for (std::size_t pos = start; pos < in.size();) {
    std::size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) break;
    if (nl + 1 - start > limits.max_head_bytes) return bad("the request's headers are too large", 431);
    std::string_view line = in.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      head_end = pos;
      break;
    }
    if (line.find('\r') != std::string_view::npos) return bad("a bare carriage return in the request's headers");
    if (line.find('\0') != std::string_view::npos) return bad("a NUL byte in the request's headers");
    lines.push_back(line);
    if (lines.size() > limits.max_headers + 1) return bad("the request has too many headers", 431);
  }
  if (head_end == std::string_view::npos) {
    if (in.size() - start > limits.max_head_bytes) return bad("the request's headers are too large", 431);
    return {};
  }
  if (lines.empty()) return bad("an empty request");

  // The request line: METHOD SP target SP HTTP/1.x
  std::string_view line = lines[0];
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return bad("a malformed request line");
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (!is_token(method)) return bad("a malformed request method");
  if (target.empty() || target.front() != '/') return bad("a malformed request target");
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad("a malformed request target");
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
    return bad("an unsupported HTTP version");

  req = Request{};
  req.method = std::string(method);
  req.target = std::string(target);
  req.minor = version[7] - '0';
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  req.path = std::string(path);
  if (auto q = target.find('?'); q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    req.query = std::string(query.substr(0, query.find('#')));
  }

  framing = Framing{};
  // An HTTP/1.0 client gets its answer and the end of the connection.
  framing.keep_alive = req.minor >= 1;
  std::optional<std::uint64_t> length;
  bool chunked = false, has_te = false;
  int hosts = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    if (h.front() == ' ' || h.front() == '\t') return bad("a folded header line");
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return bad("a header line without a colon");
    std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
    // No blank between a name and its colon: two readers could disagree on the name.
    if (!is_token(name)) return bad("a malformed header name");
    if (iequals(name, "Content-Length")) {
      // "5, 5" is one length said twice; two different lengths are two requests' worth of doubt.
      std::size_t pos = 0;
      while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view item = trim(value.substr(pos, comma - pos));
        pos = comma + 1;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (item.empty() || ec != std::errc() || p != item.data() + item.size() ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return bad("a malformed Content-Length");
        if (length && *length != n) return bad("conflicting Content-Length headers");
        length = n;
      }
    } else if (iequals(name, "Transfer-Encoding")) {
      // Only "chunked" alone is understood; anything else would leave the body's end unknown.
      if (has_te || !iequals(value, "chunked")) return bad("an unsupported Transfer-Encoding");
      has_te = chunked = true;
    } else if (iequals(name, "Host")) {
      ++hosts;
    } else if (iequals(name, "Connection")) {
      if (lists(value, "close")) framing.keep_alive = false;
    } else if (iequals(name, "Expect")) {
      if (!iequals(value, "100-continue")) return bad("an unsupported Expect", 417);
      framing.expect_continue = true;
    }
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  if (hosts > 1) return bad("more than one Host header");
  if (req.minor >= 1 && hosts == 0) return bad("the request has no Host header");
  if (has_te && length) return bad("both Content-Length and Transfer-Encoding");
  if (has_te && req.minor == 0) return bad("a transfer coding in an HTTP/1.0 request");
  if (chunked) {
    framing.body = Framing::Body::Chunked;
  } else if (length && *length > 0) {
    framing.body = Framing::Body::Length;
    framing.length = *length;
  }
  HeadResult r;
  r.status = HeadResult::Status::Done;
  r.consumed = head_end;
  return r;
}

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view in, std::size_t& consumed,
                                            const std::function<void(std::string_view)>& out) {
  std::size_t i = 0;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i < in.size() && step_ != Step::Done) {
    char c = in[i];
    switch (step_) {
      case Step::Size: {
        int h = hex(c);
        if (h >= 0) {
          if (++digits_ > 15) return consumed = i, Status::Bad;
          left_ = left_ * 16 + std::uint64_t(h);
          ++i;
        } else if (digits_ == 0) {
          return consumed = i, Status::Bad;
        } else if (c == ';' || c == ' ' || c == '\t') {
          step_ = Step::Ext;
          ++i;
        } else if (c == '\r') {
          step_ = Step::SizeLf;
          ++i;
        } else if (c == '\n') {
          step_ = left_ ? Step::Data : Step::Trailer;
          ++i;
        } else {
          return consumed = i, Status::Bad;
        }
        break;
      }
      case Step::Ext:
        if (c == '\r') step_ = Step::SizeLf;
        else if (c == '\n') step_ = left_ ? Step::Data : Step::Trailer;
        else if (c == '\0' || ++meta_ > kMaxMeta) return consumed = i, Status::Bad;
        ++i;
        break;
      case Step::SizeLf:
        if (c != '\n') return consumed = i, Status::Bad;
        step_ = left_ ? Step::Data : Step::Trailer;
        ++i;
        break;
      case Step::Data: {
        std::size_t n = std::size_t(std::min<std::uint64_t>(left_, in.size() - i));
        out(in.substr(i, n));
        i += n;
        left_ -= n;
        if (left_ == 0) step_ = Step::DataCr;
        break;
      }
      case Step::DataCr:
        if (c == '\r') step_ = Step::DataLf;
        else if (c == '\n') step_ = Step::Size;
        else return consumed = i, Status::Bad;
        digits_ = 0;
        ++i;
        break;
      case Step::DataLf:
        if (c != '\n') return consumed = i, Status::Bad;
        step_ = Step::Size;
        digits_ = 0;
        ++i;
        break;
      case Step::Trailer:
        // Trailer lines are read and dropped; an empty line ends the body.
        if (c == '\r') {
          step_ = Step::TrailerLf;
        } else if (c == '\n') {
          if (trailer_empty_) step_ = Step::Done;
          trailer_empty_ = true;
        } else {
          if (++meta_ > kMaxMeta) return consumed = i, Status::Bad;
          trailer_empty_ = false;
        }
        ++i;
        break;
      case Step::TrailerLf:
        if (c != '\n') return consumed = i, Status::Bad;
        step_ = trailer_empty_ ? Step::Done : Step::Trailer;
        trailer_empty_ = true;
        ++i;
        break;
      case Step::Done:
        break;
    }
  }
  consumed = i;
  return step_ == Step::Done ? Status::Done : Status::More;
}

std::size_t raise_open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit want = rl;
    want.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
  }
  return rl.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : std::size_t(rl.rlim_cur);
}

// --- the server ----------------------------------------------------------------------

struct Connection;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Router router;
  Limits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::list<std::shared_ptr<Connection>> conns;
  std::atomic<std::size_t> count{0};
  std::unique_ptr<ThreadPool> workers;
  std::thread thread;
  bool stopped = false;
  // Set when the server begins to stop: answers under way still go out, nothing new begins.
  bool stopping = false;

  void accept();
  bool evict_one();
  void forget(Connection* c);
};

struct StreamHandle;

struct Connection : std::enable_shared_from_this<Connection> {
  enum class State { Idle, Head, Body, Working, Writing, Streaming, Closing, Closed };

  Server::Impl& srv;
  tcp::socket sock;
  asio::steady_timer timer;
  std::uint64_t timer_gen = 0;
  State state = State::Idle;
  Clock::time_point since = Clock::now();
  std::list<std::shared_ptr<Connection>>::iterator self_it;

  std::string in;
  bool reading = false;
  std::array<char, 16 * 1024> buf{};

  Request req;
  Framing framing;
  Plan plan;
  ChunkedDecoder chunks;
  std::uint64_t body_left = 0;
  std::size_t body_taken = 0;
  bool body_stopped = false;  // the sink refused: the rest of the body stays unread

  std::string out;
  std::size_t out_sent = 0;
  bool close_after = false;

  // Streaming.
  std::shared_ptr<StreamHandle> stream;
  std::deque<std::string> stream_queue;
  std::size_t backlog = 0;
  bool stream_writing = false;

  Connection(Server::Impl& s, tcp::socket so) : srv(s), sock(std::move(so)), timer(s.io), self_it(s.conns.end()) {}

  void arm(std::chrono::milliseconds after, std::function<void()> on_expiry) {
    const std::uint64_t gen = ++timer_gen;
    timer.expires_after(after);
    timer.async_wait([self = shared_from_this(), gen, on_expiry = std::move(on_expiry)](const asio::error_code& ec) {
      if (ec || gen != self->timer_gen || self->state == State::Closed) return;
      on_expiry();
    });
  }
  void disarm() {
    ++timer_gen;
    timer.cancel();
  }

  void start() {
    state = State::Idle;
    since = Clock::now();
    // A new connection gets the head's deadline at once: opening it is its first byte.
    arm(srv.limits.head_deadline, [this] { close(); });
    read_more();
  }

  void enter(State s) {
    state = s;
    since = Clock::now();
  }

  void read_more() {
    if (reading || state == State::Closed) return;
    reading = true;
    sock.async_read_some(asio::buffer(buf), [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
      self->reading = false;
      if (self->state == State::Closed) return;
      if (ec) {
        if (self->state == State::Closing || self->state == State::Streaming || self->state == State::Idle ||
            self->state == State::Head || self->state == State::Body)
          self->close();
        return;
      }
      if (self->state == State::Closing) {
        self->read_more();  // the rest of an unread body, dropped
        return;
      }
      if (self->state == State::Streaming) {
        // A listener has nothing to say; anything it sends ends the stream.
        self->close();
        return;
      }
      self->in.append(self->buf.data(), n);
      self->process();
    });
  }

  // Moves the current request on as far as the bytes in hand allow.
  void process() {
    while (state == State::Idle || state == State::Head || state == State::Body) {
      if (state == State::Body) {
        if (!take_body()) return;
        continue;
      }
      if (in.empty()) {
        read_more();
        return;
      }
      if (state == State::Idle) {
        enter(State::Head);
        arm(srv.limits.head_deadline, [this] { close(); });
      }
      HeadResult h = parse_head(in, srv.limits, req, framing);
      if (h.status == HeadResult::Status::Incomplete) {
        read_more();
        return;
      }
      if (h.status == HeadResult::Status::Bad) {
        respond(plain_error(h.error_status, h.error));
        return;
      }
      in.erase(0, h.consumed);
      begin_request();
    }
  }

  void begin_request() {
    disarm();
    if (srv.stopping) {
      respond(plain_error(503, "the server is stopping"));
      return;
    }
    try {
      plan = srv.router(req);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[http] a route failed: %s\n", e.what());
      plan = Plan{};
      plan.answer = plain_error(500, "the request could not be handled");
    }
    if (plan.stream) {
      start_stream();
      return;
    }
    if (plan.answer || !plan.work) {
      Response r = plan.answer ? std::move(*plan.answer) : plain_error(500, "the request has no handler");
      // The body was never read: the next request's start is unknown.
      if (framing.body != Framing::Body::None) r.close = true;
      respond(std::move(r));
      return;
    }
    if (framing.body == Framing::Body::Length && framing.length > plan.body_cap) {
      respond_too_large();
      return;
    }
    body_left = framing.length;
    body_taken = 0;
    body_stopped = false;
    // A body kept whole gets its announced room at once (within the route's
    // cap, checked above) rather than being copied as it grows; where that
    // room cannot be had now, it grows as the bytes come.
    if (framing.body == Framing::Body::Length && !plan.body_sink) {
      try {
        req.body.reserve(framing.length);
      } catch (const std::bad_alloc&) {
      }
    }
    chunks = ChunkedDecoder{};
    enter(State::Body);
    if (framing.expect_continue && framing.body != Framing::Body::None) {
      // Written directly: tiny, and nothing else is being written on this connection now.
      auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(sock, asio::buffer(*text), [text](const asio::error_code&, std::size_t) {});
    }
    arm(srv.limits.io_timeout, [this] { close(); });
  }

  void respond_too_large() {
    Response r = plan.too_large ? plan.too_large() : plain_error(413, "the request body is too large");
    r.close = true;
    respond(std::move(r));
  }

  // Takes body bytes from `in`; false when more must be read (or the request ended).
  bool take_body() {
    bool over = false;
    auto deliver = [&](std::string_view data) {
      if (body_stopped || over) return;
      if (data.size() > plan.body_cap - body_taken) {
        over = true;
        return;
      }
      body_taken += data.size();
      if (plan.body_sink) {
        if (!plan.body_sink(data)) body_stopped = true;
      } else {
        req.body.append(data);
      }
    };
    bool done = false;
    if (framing.body == Framing::Body::Length) {
      std::size_t n = std::size_t(std::min<std::uint64_t>(body_left, in.size()));
      deliver(std::string_view(in).substr(0, n));
      in.erase(0, n);
      body_left -= n;
      done = body_left == 0;
    } else if (framing.body == Framing::Body::Chunked) {
      std::size_t used = 0;
      ChunkedDecoder::Status s = chunks.feed(in, used, deliver);
      in.erase(0, used);
      if (s == ChunkedDecoder::Status::Bad) {
        respond(plain_error(400, "a malformed chunked body"));
        return false;
      }
      done = s == ChunkedDecoder::Status::Done;
    } else {
      done = true;
    }
    if (over) {
      respond_too_large();
      return false;
    }
    if (body_stopped) {
      close_after = true;
      run_work();
      return false;
    }
    if (done) {
      run_work();
      return false;
    }
    arm(srv.limits.io_timeout, [this] { close(); });
    read_more();
    return false;
  }

  void run_work() {
    disarm();
    enter(State::Working);
    auto self = shared_from_this();
    auto impl = srv.shared_from_this();
    bool posted = srv.workers->post([self, impl] {
      Response r;
      try {
        r = self->plan.work(self->req);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[http] a request failed: %s\n", e.what());
        r = plain_error(500, "the request failed");
      }
      asio::post(impl->io, [self, r = std::move(r)]() mutable {
        if (self->state != State::Working) return;
        self->respond(std::move(r));
      });
    });
    if (!posted) close();
  }

  void respond(Response r) {
    disarm();
    const bool head_only = req.method == "HEAD";
    if (!framing.keep_alive || close_after) r.close = true;
    close_after = r.close;
    plan = Plan{};
    req.body.clear();
    req.body.shrink_to_fit();
    out = serialize(r, head_only);
    out_sent = 0;
    enter(State::Writing);
    write_some();
  }

  void write_some() {
    constexpr std::size_t kSlice = 1 << 20;
    std::size_t n = std::min(kSlice, out.size() - out_sent);
    arm(srv.limits.io_timeout, [this] { close(); });
    asio::async_write(sock, asio::buffer(out.data() + out_sent, n),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                        if (self->state != State::Writing) return;
                        if (ec) return self->close();
                        self->out_sent += written;
                        if (self->out_sent < self->out.size()) return self->write_some();
                        self->written();
                      });
  }

  void written() {
    out.clear();
    out.shrink_to_fit();
    if (srv.stopping) return close();
    if (close_after) return linger();
    framing = Framing{};
    enter(State::Idle);
    arm(srv.limits.idle_timeout, [this] { close(); });
    process();
  }

  // Ends the connection after an answer: the sending side first, then a short
  // wait for what the client still sends, so its unread bytes do not turn the
  // close into a reset that could take the answer with it.
  void linger() {
    enter(State::Closing);
    in.clear();
    asio::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    arm(std::chrono::seconds(2), [this] { close(); });
    read_more();
  }

  // A comment line now and then keeps an idle stream from being cut.
  void arm_ping() {
    arm(srv.limits.stream_ping, [this] {
      stream_push(": ping\n\n");
      arm_ping();
    });
  }

  void start_stream();
  void stream_push(std::string data);
  void stream_write();
  void close();
};

struct StreamHandle : EventStream {
  std::weak_ptr<Connection> conn;
  std::weak_ptr<Server::Impl> srv;
  std::atomic<bool> alive{true};

  bool send(std::string data) override {
    if (!alive.load()) return false;
    auto impl = srv.lock();
    if (!impl) return false;
    asio::post(impl->io, [c = conn, data = std::move(data)]() mutable {
      if (auto self = c.lock()) self->stream_push(std::move(data));
    });
    return true;
  }
  bool open() const override { return alive.load(); }
};

void Connection::start_stream() {
  Response head = plan.answer ? std::move(*plan.answer) : Response{};
  std::string first = std::move(head.body);
  head.body.clear();
  // Without a length, the stream lasts until the connection ends.
  std::string text = "HTTP/1.1 " + std::to_string(head.status) + " " + reason(head.status) + "\r\n";
  if (!head.content_type.empty()) text += "Content-Type: " + head.content_type + "\r\n";
  for (const auto& [k, v] : head.headers)
    if (k.find_first_of("\r\n:") == std::string::npos && v.find_first_of("\r\n") == std::string::npos)
      text += k + ": " + v + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += first;
  auto handler = std::move(plan.stream);
  plan = Plan{};
  in.clear();
  enter(State::Streaming);
  stream = std::make_shared<StreamHandle>();
  stream->conn = weak_from_this();
  stream->srv = srv.weak_from_this();
  stream_push(std::move(text));
  read_more();
  arm_ping();
  handler(stream);
}

void Connection::stream_push(std::string data) {
  if (state != State::Streaming) return;
  backlog += data.size();
  if (backlog > srv.limits.max_stream_backlog) return close();
  stream_queue.push_back(std::move(data));
  stream_write();
}

void Connection::stream_write() {
  if (stream_writing || stream_queue.empty() || state != State::Streaming) return;
  stream_writing = true;
  auto piece = std::make_shared<std::string>(std::move(stream_queue.front()));
  stream_queue.pop_front();
  asio::async_write(sock, asio::buffer(*piece),
                    [self = shared_from_this(), piece](const asio::error_code& ec, std::size_t) {
                      self->stream_writing = false;
                      if (self->state != State::Streaming) return;
                      if (ec) return self->close();
                      self->backlog -= piece->size();
                      self->stream_write();
                    });
}

void Connection::close() {
  if (state == State::Closed) return;
  auto keep = shared_from_this();  // the server's list may hold the last reference
  state = State::Closed;
  disarm();
  if (stream) stream->alive = false;
  stream_queue.clear();
  asio::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
  srv.forget(this);
}

void Server::Impl::forget(Connection* c) {
  // Held until the handlers still queued for it have run.
  if (c->self_it != conns.end()) {
    conns.erase(c->self_it);
    c->self_it = conns.end();
    count.fetch_sub(1);
  }
}

bool Server::Impl::evict_one() {
  // Who waits longest without a request in progress goes first: a finished
  // connection lingering, then an idle one, then one still sending its headers.
  Connection* victim = nullptr;
  auto rank = [](Connection::State s) {
    switch (s) {
      case Connection::State::Closing: return 0;
      case Connection::State::Idle: return 1;
      case Connection::State::Head: return 2;
      default: return 3;
    }
  };
  for (auto& c : conns) {
    int r = rank(c->state);
    if (r == 3) continue;
    if (!victim || r < rank(victim->state) || (r == rank(victim->state) && c->since < victim->since))
      victim = c.get();
  }
  if (!victim) return false;
  victim->close();
  return true;
}

void Server::Impl::accept() {
  acceptor.async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket sock) {
    if (self->stopped) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors: make room, then try again shortly.
      if (ec.value() == EMFILE || ec.value() == ENFILE) self->evict_one();
      self->accept_retry.expires_after(std::chrono::milliseconds(10));
      self->accept_retry.async_wait([self](const asio::error_code& e) {
        if (!e && !self->stopped) self->accept();
      });
      return;
    }
    if (self->count.load() >= self->limits.max_connections && !self->evict_one()) {
      asio::error_code ignored;
      sock.close(ignored);
    } else {
      asio::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);
      // Not handed to a program the host starts (a restart replaces the process).
      ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
      auto c = std::make_shared<Connection>(*self, std::move(sock));
      self->conns.push_front(c);
      c->self_it = self->conns.begin();
      self->count.fetch_add(1);
      c->start();
    }
    self->accept();
  });
}

Server::Server(Router router, Limits limits) : impl_(std::make_shared<Impl>()) {
  impl_->router = std::move(router);
  std::size_t files = raise_open_file_limit();
  // Room for the database, the libraries and the workers' files besides the sockets.
  std::size_t room = files > 256 ? files - 128 : files / 2;
  limits.max_connections = std::max<std::size_t>(8, std::min(limits.max_connections, room));
  impl_->limits = limits;
  impl_->workers = std::make_unique<ThreadPool>(limits.workers);
}

Server::~Server() { stop(); }

std::optional<int> Server::listen(int port) {
  asio::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  impl_->acceptor.open(ep.protocol(), ec);
  if (ec) return std::nullopt;
  ::fcntl(impl_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  impl_->acceptor.bind(ep, ec);
  if (ec) {
    impl_->acceptor.close(ec);
    return std::nullopt;
  }
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->acceptor.close(ec);
    return std::nullopt;
  }
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::start() {
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] {
    while (true) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[http] %s\n", e.what());
      }
    }
  });
}

void Server::stop() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    // First nothing new: no connections, no requests; the idle ones go.
    asio::post(d.io, [&d] {
      d.stopping = true;
      asio::error_code ec;
      d.acceptor.close(ec);
      d.accept_retry.cancel();
      std::vector<std::shared_ptr<Connection>> quiet;
      for (auto& c : d.conns)
        if (c->state != Connection::State::Working && c->state != Connection::State::Writing) quiet.push_back(c);
      for (auto& c : quiet) c->close();
    });
    // Then the requests under way finish, and their answers are given a moment to go out.
    d.workers->join();
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (d.count.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    asio::post(d.io, [&d] {
      d.stopped = true;
      while (!d.conns.empty()) d.conns.front()->close();
      d.io.stop();
    });
    d.thread.join();
  }
  if (d.workers) d.workers->join();
  // Handlers still queued hold their connections; they go with the context's queue.
  d.io.restart();
  d.io.poll();
  d.conns.clear();
}

std::size_t Server::connections() const { return impl_->count.load(); }

}  // namespace corvana::shell::http
