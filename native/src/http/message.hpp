#pragma once
// HTTP/1.1 messages as the loopback servers read and write them: finding the
// end of a request head, the request line, the header fields and the body's
// framing, chunked bodies, form decoding, and an answer as it goes on the
// wire. The browser host's server and the sign-in listener both read their
// requests through here, so one set of rules holds for every port we open.
// Nothing here touches a socket: tests and the fuzzers reach all of it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvana::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality, as header names and codings compare.
bool iequals(std::string_view a, std::string_view b);
// A "token" of the grammar (method names, header names).
bool is_token(std::string_view s);
// Percent-decoding ("%2F" included); a malformed escape is kept as it is.
std::string percent_decode(std::string_view s);
// A form field: '+' is a blank, then percent-decoding.
std::string form_decode(std::string_view s);
// The reason phrase of a status code ("Expectation Failed" for 417); a code
// without one gets the phrase of its class.
std::string_view reason_phrase(int status);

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

// A body made piece by piece while the connection sends it, so that a large
// answer is never held whole: a file read a slice at a time, bytes that live
// for the whole process, a stream decoded as it goes.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact number of bytes the body has.
  virtual std::uint64_t size() const = 0;
  // The next bytes, at most `max` of them (valid until the next call); empty
  // once all are given; nothing when the body cannot be made after all.
  virtual std::optional<std::string_view> next(std::size_t max) = 0;
};

struct Response {
  int status = 200;
  std::string content_type;
  Headers headers;  // besides Content-Type, Content-Length and Connection
  std::string body;
  // When set, the body comes from here instead of `body`.
  std::shared_ptr<BodySource> source;
  bool close = false;  // end the connection after this answer

  // Sets a header, replacing one of the same name.
  void set_header(std::string_view name, std::string value);
  // The body's length as sent.
  std::uint64_t body_size() const { return source ? source->size() : body.size(); }
};

// What a head may hold.
struct HeadLimits {
  // Every byte before the end of the head counts, blank lines before the request line too.
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_headers = 100;
};

// Where a request head ends in the bytes received so far. `scanned` keeps
// how far earlier calls looked, so bytes arriving one at a time are not
// searched again and again (start it at 0 for each request).
struct HeadEnd {
  enum class Status { Incomplete, Done, TooLarge } status = Status::Incomplete;
  std::size_t start = 0;  // where the request line begins (after blank lines)
  std::size_t end = 0;    // one past the empty line that ends the head
};
HeadEnd find_head_end(std::string_view in, std::size_t max_head_bytes, std::size_t& scanned);

// The request line "METHOD SP target SP HTTP/1.x" (without its line end);
// nothing when it is malformed. The target is origin-form: it starts with '/'
// and holds no blank or control character.
struct RequestLine {
  std::string_view method, target;
  int minor = 1;
};
std::optional<RequestLine> parse_request_line(std::string_view line);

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

// Parses one request head from the start of `in`. A head that could make two
// readers see different requests (two lengths, a length beside a transfer
// coding, a folded or odd line) is refused.
HeadResult parse_head(std::string_view in, const HeadLimits& limits, Request& request, Framing& framing);

// A chunked body, fed as it arrives.
class ChunkedDecoder {
 public:
  // TooLarge: the chunk sizes announce more than `cap` bytes in all, known
  // as soon as the digits of the size say so.
  enum class Status { More, Done, Bad, TooLarge };
  explicit ChunkedDecoder(std::uint64_t cap = UINT64_MAX) : cap_(cap) {}
  // Takes what it can of `in` (`consumed` tells how much), handing the data to `out`.
  Status feed(std::string_view in, std::size_t& consumed, const std::function<void(std::string_view)>& out);

 private:
  enum class Step { Size, Ext, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done } step_ = Step::Size;
  // Extensions and trailers are dropped, but not without end.
  static constexpr std::size_t kMaxMeta = 64 * 1024;
  std::uint64_t cap_;
  std::uint64_t announced_ = 0;  // the sizes of the chunks before this one
  std::uint64_t left_ = 0;
  std::size_t meta_ = 0;
  int digits_ = 0;
  bool trailer_empty_ = true;
};

// The head of an answer as it goes on the wire, up to and with its empty
// line: the status line, Content-Type, the headers (any holding a line break
// left out), Content-Length (unless `with_length` is false: a stream that
// lasts until the connection ends) and Connection.
std::string serialize_head(const Response& response, bool with_length = true);
// The whole answer with its body (left out for HEAD); for a body from a
// source, only the head.
std::string serialize(const Response& response, bool head_only);

}  // namespace corvana::http
