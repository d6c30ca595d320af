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

namespace corvana::shell::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before '?' or '#', still percent-encoded
  std::string query;   // after '?', without a fragment
  int minor = 1;       // HTTP/1.<minor>
  Headers headers;
  std::string body;  // empty when the route takes the body through a sink

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string header_or(std::string_view name, std::string_view fallback = {}) const;
  // A query parameter, decoded as a form field ('+' is a blank); the first of that name.
  std::optional<std::string> param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  Headers headers;  // besides Content-Type, Content-Length and Connection
  std::string body;
  bool close = false;  // end the connection after this answer

  // Sets a header, replacing one of the same name.
  void set_header(std::string_view name, std::string value);
};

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
};

struct Limits {
  std::size_t max_connections = 1000;  // lowered to what the open-file limit allows
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_headers = 100;
  // From the first byte of a request (or the connection's opening) to the end of its headers.
  std::chrono::milliseconds head_deadline{10000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{5000};
  // The longest wait for the next bytes of a body, or for the client to take an answer.
  std::chrono::milliseconds io_timeout{30000};
  std::chrono::milliseconds stream_ping{15000};
  // Unsent bytes an event stream may hold before it is ended.
  std::size_t max_stream_backlog = 8 * 1024 * 1024;
  std::size_t workers = 32;
};

// --- parsing (apart from the sockets, so tests and the fuzzer reach it) -------

struct Framing {
  enum class Body { None, Length, Chunked } body = Body::None;
  std::uint64_t length = 0;
  bool keep_alive = true;
  bool expect_continue = false;
};

struct HeadResult {
  enum class Status { Incomplete, Done, Bad } status = Status::Incomplete;
  std::size_t consumed = 0;  // bytes of the head, when Done
  int error_status = 400;    // when Bad
  std::string error;         // when Bad: what was wrong, for the answer
};

// Parses one request head from the start of `in`.
HeadResult parse_head(std::string_view in, const Limits& limits, Request& request, Framing& framing);

// A chunked body, fed as it arrives.
class ChunkedDecoder {
 public:
  enum class Status { More, Done, Bad };
  // Takes what it can of `in` (`consumed` tells how much), handing the data to `out`.
  Status feed(std::string_view in, std::size_t& consumed, const std::function<void(std::string_view)>& out);

 private:
  enum class Step { Size, Ext, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done } step_ = Step::Size;
  // Extensions and trailers are dropped, but not without end.
  static constexpr std::size_t kMaxMeta = 64 * 1024;
  std::uint64_t left_ = 0;
  std::size_t meta_ = 0;
  int digits_ = 0;
  bool trailer_empty_ = true;
};

// The whole answer as it goes on the wire (the body left out for HEAD).
std::string serialize(const Response& response, bool head_only);

// --- the server ------------------------------------------------------------------

class Server {
 public:
  using Router = std::function<Plan(Request&)>;
  explicit Server(Router router, Limits limits = {});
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
