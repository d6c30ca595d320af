#pragma once
// A small HTTP/1.1 server for the loopback browser host, on standalone Asio.
// One thread reads and writes every connection, so a client that sends its
// headers slowly, keeps a connection idle or listens to an event stream holds
// no thread: a request reaches a worker only once its headers and body are in.
// Requests of one connection are answered in the order they came (pipelining);
// a header that could make two readers see different requests (two lengths, a
// length beside a transfer coding) is refused. What a route means is the
// caller's business: it decides from the headers, on the I/O thread, whether
// to answer at once, how much body to take, and what runs on a worker.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace corvana::shell::http {

// The messages themselves (requests, answers, heads, chunked bodies) are the
// shared message module's.
using namespace corvana::http;

// An open event stream. Its calls may come from any thread.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues `data` for the listener; false once the stream has ended (the
  // listener left, the server stops, or the listener fell too far behind).
  virtual bool send(std::string data) = 0;
  virtual bool open() const = 0;
};

// What a route makes of a request once its headers are in. It runs on the I/O
// thread, so it decides quickly and waits for nothing.
struct Plan {
  // Answered at once, and any body is left unread (the connection closes when
  // one was announced). With `stream` set: the head of the stream instead.
  std::optional<Response> answer;
  // The most body bytes taken; a longer body gets `too_large()` and the
  // connection closes (from the announced length alone when there is one).
  std::size_t body_cap = 0;
  std::function<Response()> too_large;
  // When set, the body's bytes go here as they arrive instead of into
  // Request::body. False stops the reading: `work` then runs at once and the
  // connection closes after its answer.
  std::function<bool(std::string_view)> body_sink;
  // Runs on a worker once the body is in; its answer goes out in turn.
  std::function<Response(Request&)> work;
  // An event stream: `answer` is its head (sent without a length), then the
  // stream is held open and handed here; the server sends a comment line
  // now and then so idle streams are not cut by proxies or timers.
  std::function<void(std::shared_ptr<EventStream>)> stream;
  // The request showed what the host asks of its own page (the token): its
  // connection is kept before those of every other client when room runs out.
  bool trusted = false;
};

struct Limits : HeadLimits {
  // Lowered to what the open-file limit allows. At the limit a newcomer
  // pushes out a client that never showed the token, in any state, before
  // one that did: the host's own page always finds a place.
  std::size_t max_connections = 1000;
  // From the first byte of a request (or the connection's opening) to the end of its headers.
  std::chrono::milliseconds head_deadline{10000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  // The longest wait for the next bytes of a body, or for the client to take
  // the next piece of an answer; a client that takes nothing is closed then.
  std::chrono::milliseconds io_timeout{30000};
  std::chrono::milliseconds stream_ping{15000};
  // Unsent bytes an event stream may hold before it is ended.
  std::size_t max_stream_backlog = 8 * 1024 * 1024;
  // The most bytes of an answer from a source handed to the socket at once.
  std::size_t write_slice = 64 * 1024;
  // Each connection's kernel send buffer (0: the kernel's own sizing).
  std::size_t send_buffer = 128 * 1024;
  // Answers held whole (a command's) beyond this, in all connections
  // together, push out the connections of clients that never showed the token.
  std::size_t max_held_bytes = std::size_t(256) << 20;
  std::size_t workers = 32;
};

// --- the server ------------------------------------------------------------------

class Server {
 public:
  using Router = std::function<Plan(Request&)>;
  // `always` goes out with every answer, the server's own refusals too.
  explicit Server(Router router, Limits limits = {}, Headers always = {});
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port); the port, or nothing when it cannot.
  std::optional<int> listen(int port);
  // Serves on a thread of its own until stop().
  void start();
  // Closes every connection and waits for the I/O thread and the workers.
  void stop();
  // Connections open now (for tests and figures).
  std::size_t connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Raises the soft limit of open files to the hard one, so a crowd of idle
// connections finds descriptors; gives the soft limit in force afterwards.
std::size_t raise_open_file_limit();

}  // namespace corvana::shell::http
