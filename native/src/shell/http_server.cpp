#include "shell/http_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "json/writer.hpp"
#include "util/text.hpp"
#include "util/thread_pool.hpp"

namespace corvana::shell::http {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

Response plain_error(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = json::quote(utf8::lossy(text));
  r.set_header("X-Content-Type-Options", "nosniff");
  r.close = true;
  return r;
}

}  // namespace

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
  Headers always;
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

  // Bytes of answers held whole, in every connection (the I/O thread's alone).
  std::size_t held = 0;

  void accept();
  // Closes the connection that should give way first; false when none may.
  bool evict_one();
  void keep_held_within_limit(Connection* keep);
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
  const Clock::time_point opened = Clock::now();
  std::list<std::shared_ptr<Connection>>::iterator self_it;
  // Set by the I/O thread when the connection ends; read by workers, so that
  // work queued for a client that has gone is dropped instead of done.
  std::atomic<bool> closed{false};
  // A request on it showed the token: it gives way after every other client.
  bool trusted = false;

  std::string in;
  std::size_t head_scanned = 0;  // how far `in` was searched for the end of the head
  bool reading = false;
  std::array<char, 16 * 1024> buf{};

  Request req;
  Framing framing;
  Plan plan;
  ChunkedDecoder chunks;
  std::uint64_t body_left = 0;
  std::size_t body_taken = 0;
  bool body_stopped = false;  // the sink refused: the rest of the body stays unread

  std::string out;  // the answer's head, and its body when it is held whole
  std::size_t out_sent = 0;
  std::size_t held = 0;  // what of `out` counts toward the server's held bytes
  std::shared_ptr<BodySource> source;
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
      // Only the new bytes are searched for the head's end; the head is read once it is whole.
      HeadEnd end = find_head_end(in, srv.limits.max_head_bytes, head_scanned);
      if (end.status == HeadEnd::Status::Incomplete) {
        read_more();
        return;
      }
      HeadResult h = parse_head(in, srv.limits, req, framing);
      if (h.status != HeadResult::Status::Done) {
        respond(plain_error(h.error_status, h.status == HeadResult::Status::Bad ? h.error : "a malformed request"));
        return;
      }
      in.erase(0, h.consumed);
      head_scanned = 0;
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
    if (plan.trusted) trusted = true;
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
    chunks = ChunkedDecoder{plan.body_cap};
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
      if (s == ChunkedDecoder::Status::TooLarge) over = true;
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
      // The client left while this waited for a worker: nobody would read the answer.
      if (self->closed.load()) return;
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

  void add_always(Response& r) const {
    for (const auto& header : srv.always) {
      const std::string& name = header.first;
      bool present =
          std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return iequals(h.first, name); });
      if (!present) r.headers.push_back(header);
    }
  }

  void respond(Response r) {
    disarm();
    const bool head_only = req.method == "HEAD";
    if (!framing.keep_alive || close_after) r.close = true;
    close_after = r.close;
    plan = Plan{};
    req.body.clear();
    req.body.shrink_to_fit();
    add_always(r);
    out = serialize(r, head_only);
    r.body.clear();
    r.body.shrink_to_fit();
    out_sent = 0;
    source = head_only ? nullptr : std::move(r.source);
    held = out.size();
    srv.held += held;
    enter(State::Writing);
    if (held > srv.limits.write_slice) srv.keep_held_within_limit(this);
    if (state == State::Writing) write_some();
  }

  void release_held() {
    srv.held -= held;
    held = 0;
  }

  void write_some() {
    if (out_sent < out.size()) {
      std::size_t n = std::min(std::size_t(1) << 20, out.size() - out_sent);
      arm(srv.limits.io_timeout, [this] { close(); });
      asio::async_write(sock, asio::buffer(out.data() + out_sent, n),
                        [self = shared_from_this()](const asio::error_code& ec, std::size_t written) {
                          if (self->state != State::Writing) return;
                          if (ec) return self->close();
                          self->out_sent += written;
                          self->write_some();
                        });
      return;
    }
    if (!out.empty()) {
      release_held();
      out.clear();
      out.shrink_to_fit();
    }
    if (!source) return written();
    std::optional<std::string_view> piece = source->next(srv.limits.write_slice);
    if (!piece) {
      std::fprintf(stderr, "[http] an answer could not be made to its end\n");
      return close();
    }
    if (piece->empty()) {
      source.reset();
      return written();
    }
    arm(srv.limits.io_timeout, [this] { close(); });
    asio::async_write(sock, asio::buffer(piece->data(), piece->size()),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                        if (self->state != State::Writing) return;
                        if (ec) return self->close();
                        self->write_some();
                      });
  }

  void written() {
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
  add_always(head);
  // Without a length, the stream lasts until the connection ends.
  std::string text = serialize_head(head, false);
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
  closed = true;
  disarm();
  if (stream) stream->alive = false;
  stream_queue.clear();
  // What it held goes now, not when its last handler has run: a crowd of
  // clients that ask and never read leaves nothing behind when it is closed.
  release_held();
  out.clear();
  out.shrink_to_fit();
  in.clear();
  in.shrink_to_fit();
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
  // A client that never showed the token gives way first, whatever it is
  // doing (reading, waiting for its answer, or not taking one): one that
  // lingers after its answer first, then the one open longest, so a newcomer
  // that is about to send its request keeps its place. A client that showed
  // the token gives way only when it has no request in progress: lingering,
  // then idle, then still sending its headers, the longest waiting first.
  Connection* victim = nullptr;
  auto key = [](const Connection& c) {
    if (!c.trusted) return std::make_tuple(0, c.state == Connection::State::Closing ? 0 : 1, c.opened);
    switch (c.state) {
      case Connection::State::Closing: return std::make_tuple(1, 0, c.since);
      case Connection::State::Idle: return std::make_tuple(1, 1, c.since);
      case Connection::State::Head: return std::make_tuple(1, 2, c.since);
      default: return std::make_tuple(2, 0, c.since);
    }
  };
  for (auto& c : conns) {
    auto k = key(*c);
    if (std::get<0>(k) == 2) continue;
    if (!victim || k < key(*victim)) victim = c.get();
  }
  if (!victim) return false;
  victim->close();
  return true;
}

void Server::Impl::keep_held_within_limit(Connection* keep) {
  while (held > limits.max_held_bytes) {
    // The untrusted connection holding the most gives way.
    Connection* victim = nullptr;
    for (auto& c : conns)
      if (!c->trusted && c->held > 0 && (!victim || c->held > victim->held)) victim = c.get();
    if (!victim) return;
    if (victim == keep && keep->trusted) return;
    victim->close();
    if (victim == keep) return;
  }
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
      // A fixed send buffer instead of one the kernel grows to megabytes: a
      // crowd of clients that read nothing then parks little in the kernel,
      // and the I/O thread does not spend its time filling their buffers.
      if (self->limits.send_buffer > 0)
        sock.set_option(asio::socket_base::send_buffer_size(int(self->limits.send_buffer)), ignored);
      // Not handed to a program the host starts (a restart replaces the process).
      ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
      auto c = std::make_shared<Connection>(*self, std::move(sock));
      self->conns.push_back(c);
      c->self_it = std::prev(self->conns.end());
      self->count.fetch_add(1);
      c->start();
    }
    self->accept();
  });
}

Server::Server(Router router, Limits limits, Headers always) : impl_(std::make_shared<Impl>()) {
  impl_->router = std::move(router);
  impl_->always = std::move(always);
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
