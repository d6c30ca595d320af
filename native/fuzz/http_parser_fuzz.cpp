// The browser host's HTTP parser on a connection's byte stream: requests one
// after another (pipelined), heads with any length and coding headers, and
// chunked bodies. The first byte sets the size of the pieces the stream
// arrives in. What must hold: a head is never taken before all of it has
// arrived (every shorter prefix is incomplete), a body read in pieces is the
// body read at once, and nothing reads past what it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/http_server.hpp"

using namespace corvana::shell;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Decoded {
  http::ChunkedDecoder::Status status;
  std::size_t used;
  std::string body;
};

Decoded decode(std::string_view in, std::size_t piece) {
  http::ChunkedDecoder d;
  Decoded out{http::ChunkedDecoder::Status::More, 0, {}};
  auto sink = [&](std::string_view s) { out.body.append(s); };
  while (out.used < in.size() && out.status == http::ChunkedDecoder::Status::More) {
    std::string_view part = in.substr(out.used, piece);
    std::size_t used = 0;
    out.status = d.feed(part, used, sink);
    check(used <= part.size());
    out.used += used;
    if (out.status == http::ChunkedDecoder::Status::More) check(used == part.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  http::Limits limits;
  limits.max_head_bytes = 2048;
  limits.max_headers = 16;

  for (int requests = 0; requests < 8 && !stream.empty(); ++requests) {
    http::Request req;
    http::Framing framing;
    http::HeadResult h = http::parse_head(stream, limits, req, framing);
    if (h.status != http::HeadResult::Status::Done) return 0;
    check(h.consumed > 0 && h.consumed <= stream.size());
    // No prefix of a whole head is taken for one.
    for (std::size_t cut = 0; cut < h.consumed; cut += piece) {
      http::Request r2;
      http::Framing f2;
      check(http::parse_head(stream.substr(0, cut), limits, r2, f2).status != http::HeadResult::Status::Done);
    }
    check(!(framing.body == http::Framing::Body::Length && req.header("Transfer-Encoding")));
    check(!req.path.empty() && req.path.front() == '/');
    stream.remove_prefix(h.consumed);

    if (framing.body == http::Framing::Body::Length) {
      if (framing.length > stream.size()) return 0;
      stream.remove_prefix(std::size_t(framing.length));
    } else if (framing.body == http::Framing::Body::Chunked) {
      Decoded whole = decode(stream, stream.size());
      Decoded pieces = decode(stream, piece);
      check(whole.status == pieces.status);
      check(whole.body == pieces.body);
      if (whole.status != http::ChunkedDecoder::Status::Done) return 0;
      check(whole.used == pieces.used);
      stream.remove_prefix(whole.used);
    }
    // What an answer to it looks like on the wire always ends its head.
    http::Response res;
    res.body = req.target;
    res.headers.emplace_back("X-Echo", req.header_or("X-Echo"));
    const std::string wire = http::serialize(res, req.method == "HEAD");
    check(wire.find("\r\n\r\n") != std::string::npos);
  }
  return 0;
}
