/*
 * Turns received bytes into a Request plus its Framing, and a Response back into wire text.
 * parse_head drives the reading: find_head_end locates the empty line, parse_request_line splits
 * the first line, and the header loop fills the request while it decides how the body is
 * delimited. When the framing says chunked, the bytes after the head go through a ChunkedDecoder,
 * which keeps its place between calls so input may be cut at any byte. The parsing functions keep
 * no state of their own: find_head_end remembers its progress through the caller's `scanned`.
 * Refusals travel as a status and a short text, not as exceptions.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvana::http {

namespace {

// Strips only blanks and tabs, so other control bytes stay and still fail later comparisons. The
// result is a view into `s`, valid as long as the text behind it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7f can be.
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

// Whether a comma-separated header value lists `item`.
bool lists(std::string_view value, std::string_view item) {
  std::size_t pos = 0;
  // The `<=` lets the empty item after a final comma be looked at too; setting pos to end + 1 ends
  // the loop once end is the size. For "keep-alive, Close" the items are "keep-alive" and "
  // Close", and the second, trimmed, matches "close".
  while (pos <= value.size()) {
    std::size_t end = value.find(',', pos);
    if (end == std::string_view::npos) end = value.size();
    if (iequals(trim(value.substr(pos, end - pos)), item)) return true;
    pos = end + 1;
  }
  return false;
}

// Builds each refusal of parse_head. The status is 400 unless the caller names another, such as
// 431 for a head over its limits.
HeadResult bad(std::string error, int status = 400) {
  HeadResult r;
  r.status = HeadResult::Status::Bad;
  r.error_status = status;
  r.error = std::move(error);
  return r;
}

// Gives -1 for a character that is not a hex digit. percent_decode and the chunk size reader both
// test the sign before they use the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  // Unequal lengths are refused first, which also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The empty string is no token, so an empty method or a header line that begins with its colon is
// refused.
bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// Decodes in one pass and never looks at its own output again: "%252F" becomes "%2F", not "/". The
// result can hold any byte, NUL included.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%'. In "%2F" at i = 0 the test is 2 < 3, and the digits give
    // 2 * 16 + 15 = 47, which is '/'. In "%2" it fails and the '%' is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        // Skips the two digits; the loop's own ++i then steps past the '%'.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string plus(s);
  // Blanks have to be made before the escapes are decoded. The other way round, "%2B" would first
  // become '+' and then turn into a blank, and a real plus sign could not be sent.
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return percent_decode(plus);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
  }
  // Reached by codes without a phrase above: 418 / 100 is 4, which gives "Client Error". Anything
  // outside the classes 1 to 4 counts as a server error.
  switch (status / 100) {
    case 1: return "Informational";
    case 2: return "Success";
    case 3: return "Redirection";
    case 4: return "Client Error";
    default: return "Server Error";
  }
}

// --- requests and answers ----------------------------------------------------------

std::optional<std::string_view> Request::header(std::string_view name) const {
  // Headers keep the order they arrived in, so the first match is the earliest one sent. The view
  // points into this request's own string and ends with it, or when the headers change.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::string Request::header_or(std::string_view name, std::string_view fallback) const {
  // Copies the value, so unlike header() the result does not depend on the request staying alive.
  return std::string(header(name).value_or(fallback));
}

// Walks the raw query and decodes each piece only after splitting, so an encoded "%26" or "%3D"
// inside a name or value is not taken for a separator. With "a+b=1%2B2", asking for "a b" gives
// "1+2".
std::optional<std::string> Request::param(std::string_view name) const {
  std::string_view q = query;
  std::size_t pos = 0;
  while (pos <= q.size()) {
    std::size_t end = q.find('&', pos);
    if (end == std::string_view::npos) end = q.size();
    std::string_view item = q.substr(pos, end - pos);
    // Moved on before the comparison, because the `continue` below would otherwise look at the
    // same item forever.
    pos = end + 1;
    std::size_t eq = item.find('=');
    std::string_view key = item.substr(0, eq);
    if (form_decode(key) != name) continue;
    // A name without '=' is present with an empty value, which differs from the nullopt of a name
    // that is absent: in "a=1&b", "b" gives "".
    return eq == std::string_view::npos ? std::string() : form_decode(item.substr(eq + 1));
  }
  return std::nullopt;
}

// Replaces the first header of that name in place, keeping its position and the spelling of its
// name; otherwise appends. Going through here keeps a name from being added twice.
void Response::set_header(std::string_view name, std::string value) {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string serialize_head(const Response& r, bool with_length) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " ";
  out += reason_phrase(r.status);
  out += "\r\n";
  // The type is a string set by the caller, like the headers below, and is held to the same rule:
  // with a line break in it the line is left out and the rest of the head still goes.
  if (!r.content_type.empty() && r.content_type.find_first_of("\r\n") == std::string::npos)
    out += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [k, v] : r.headers) {
    // Names and values come from the routes; a line break would start another header.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    out += k + ": " + v + "\r\n";
  }
  // The length comes from body_size(), so a body from a source is announced by its size() before
  // any of its bytes are made.
  if (with_length) out += "Content-Length: " + std::to_string(r.body_size()) + "\r\n";
  // Without a length, only the end of the connection tells the client where the body stops, so the
  // answer has to announce the close even when `close` is not set.
  if (r.close || !with_length) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string serialize(const Response& r, bool head_only) {
  // The head is made the same way for a HEAD request, so Content-Length still tells the size the
  // body would have had.
  std::string out = serialize_head(r);
  if (!head_only && !r.source) out += r.body;
  return out;
}

// --- parsing ---------------------------------------------------------------------------

HeadEnd find_head_end(std::string_view in, std::size_t max_head_bytes, std::size_t& scanned) {
  HeadEnd h;
  // Blank lines before a request are allowed (a client's stray CRLF after a
  // body), but they count toward the head's limit like any other byte.
  std::size_t start = 0;
  while (start < in.size() && (in[start] == '\r' || in[start] == '\n')) ++start;
  h.start = start;
  // Nothing but line ends so far, or nothing at all: Incomplete, unless those bytes alone already
  // pass the limit.
  if (start == in.size()) {
    scanned = in.size();
    if (in.size() > max_head_bytes) h.status = HeadEnd::Status::TooLarge;
    return h;
  }
  // The head ends at a line feed that follows a line feed, with at most a
  // carriage return between them. Looking again starts two bytes back, so an
  // end split over two reads is still seen.
  std::size_t pos = std::max(start, scanned >= 2 ? scanned - 2 : 0);
  while (true) {
    // For "GET / HTTP/1.1\r\n\r\n" the first line feed is at 15 and the byte before its carriage
    // return is '1', so the search goes on. The next is at 17; stepping over the return at 16
    // finds the line feed at 15, and the end is 18.
    std::size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) break;
    // Tested before the end is recognised, so a head whose last line feed lies past the limit is
    // too large even when it is complete. A head of exactly max_head_bytes passes.
    if (nl + 1 > max_head_bytes) {
      h.status = HeadEnd::Status::TooLarge;
      return h;
    }
    std::size_t prev = nl;
    // Both looks backwards stop at `start`, so the skipped blank lines cannot be taken for part of
    // the head's end.
    if (prev > start && in[prev - 1] == '\r') --prev;
    if (prev > start && in[prev - 1] == '\n') {
      h.status = HeadEnd::Status::Done;
      h.end = nl + 1;
      scanned = nl + 1;
      return h;
    }
    pos = nl + 1;
  }
  // No end yet: everything was looked at, and the next call with more bytes resumes from here. A
  // long line without any line feed is still held to the limit below.
  scanned = in.size();
  if (in.size() > max_head_bytes) h.status = HeadEnd::Status::TooLarge;
  return h;
}

// Splits at exactly two blanks; a missing, doubled or trailing blank refuses the line. The views
// in the result point into `line`, so they must be copied before that buffer changes.
std::optional<RequestLine> parse_request_line(std::string_view line) {
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  RequestLine r;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(r.method)) return std::nullopt;
  if (r.target.empty() || r.target.front() != '/') return std::nullopt;
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
  // count as control characters. As it is, they pass.
  for (char c : r.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  // Eight characters, the last one digit: "HTTP/1.1" gives '1' - '0' = 1. Any minor from 0 to 9 is
  // taken; "HTTP/2.0" and lower-case "http/1.1" are not.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
    return std::nullopt;
  r.minor = version[7] - '0';
  return r;
}

// Starts from the beginning at each call, so an Incomplete result means calling again with the
// same bytes and more. `req` and `framing` are untouched until the request line has passed, and
// may be partly filled when a header is refused after that; use them only when the status is Done.
HeadResult parse_head(std::string_view in, const HeadLimits& limits, Request& req, Framing& framing) {
  std::size_t scanned = 0;
  HeadEnd end = find_head_end(in, limits.max_head_bytes, scanned);
  if (end.status == HeadEnd::Status::TooLarge) return bad("the request's headers are too large", 431);
  if (end.status == HeadEnd::Status::Incomplete) return {};

  // Lines end with CRLF or a bare LF; the empty line ends the head.
  std::vector<std::string_view> lines;
  // Every line here has its line feed, because find_head_end set `end` just past one, so `nl` is
  // always found.
  for (std::size_t pos = end.start; pos < end.end;) {
    std::size_t nl = in.find('\n', pos);
    std::string_view line = in.substr(pos, nl - pos);
    pos = nl + 1;
    // Takes off one carriage return, the one of the line end. Any other return left in the line is
    // refused below, since another reader could take it for a line break.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.find('\r') != std::string_view::npos) return bad("a bare carriage return in the request's headers");
    if (line.find('\0') != std::string_view::npos) return bad("a NUL byte in the request's headers");
    lines.push_back(line);
    // The extra one is the request line: with max_headers = 100, up to 101 lines pass.
    if (lines.size() > limits.max_headers + 1) return bad("the request has too many headers", 431);
  }
  if (lines.empty()) return bad("an empty request");

  std::string_view first = lines[0];
  std::optional<RequestLine> line = parse_request_line(first);
  if (!line) {
    // Which part is wrong, for the answer.
    std::size_t sp1 = first.find(' ');
    // Repeats the tests of parse_request_line in the same order, so whatever is left at the end
    // must be the target. A rule changed there has to change here too, or the answer blames the
    // wrong part.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos)
      return bad("a malformed request line");
    if (!is_token(first.substr(0, sp1))) return bad("a malformed request method");
    std::string_view version = first.substr(sp2 + 1);
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
      return bad("an unsupported HTTP version");
    return bad("a malformed request target");
  }

  // Clears whatever an earlier request left, so one Request can be used again on a kept
  // connection.
  req = Request{};
  req.method = std::string(line->method);
  req.target = std::string(line->target);
  req.minor = line->minor;
  std::string_view target = line->target;
  // The target "/a%20b?x=1#f" gives the path "/a%20b" and the query "x=1". Nothing is decoded
  // here; param() decodes the query's fields when they are asked for.
  req.path = std::string(target.substr(0, target.find_first_of("?#")));
  if (auto q = target.find('?'); q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    req.query = std::string(query.substr(0, query.find('#')));
  }

  framing = Framing{};
  // An HTTP/1.0 client gets its answer and the end of the connection.
  framing.keep_alive = req.minor >= 1;
  // Empty means that no Content-Length was seen, which is not the same as a length of 0. It
  // outlives a single header line, so a second Content-Length is compared with the first.
  std::optional<std::uint64_t> length;
  bool chunked = false, has_te = false;
  int hosts = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    // A line that starts with a blank would continue the header before it for some readers.
    // front() is defined here because the empty line ended the collecting loop and was never
    // stored.
    if (h.front() == ' ' || h.front() == '\t') return bad("a folded header line");
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return bad("a header line without a colon");
    std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
    // No blank between a name and its colon: two readers could disagree on the name.
    if (!is_token(name)) return bad("a malformed header name");
    if (iequals(name, "Content-Length")) {
      // "5, 5" is one length said twice; two different lengths are two requests' worth of doubt.
      std::size_t pos = 0;
      // An empty item is looked at as well, so "" and "5," are refused, not read as 0 or 5.
      while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string_view item = trim(value.substr(pos, comma - pos));
        pos = comma + 1;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        // The whole item must be digits. from_chars reports a number that does not fit 64 bits
        // through `ec`, and "5x" stops with `p` short of the end.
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
      // Only "close" is acted on. A "keep-alive" from an HTTP/1.0 client changes nothing, since
      // `keep_alive` started as false for it.
      if (lists(value, "close")) framing.keep_alive = false;
    } else if (iequals(name, "Expect")) {
      if (!iequals(value, "100-continue")) return bad("an unsupported Expect", 417);
      // An HTTP/1.0 client knows no interim answer: it sends its body without one.
      framing.expect_continue = req.minor >= 1;
    }
    // Headers that steer the framing are stored as well, so routes see everything that was sent,
    // values trimmed and names spelled as they came.
    req.headers.emplace_back(std::string(name), std::string(value));
  }
  // These checks wait until all headers are read, because the lines may come in any order. A
  // missing Host is refused only from HTTP/1.1 on.
  if (hosts > 1) return bad("more than one Host header");
  if (req.minor >= 1 && hosts == 0) return bad("the request has no Host header");
  if (has_te && length) return bad("both Content-Length and Transfer-Encoding");
  if (has_te && req.minor == 0) return bad("a transfer coding in an HTTP/1.0 request");
  // With neither header, or with "Content-Length: 0", the body stays None and nothing has to be
  // read after the head.
  if (chunked) {
    framing.body = Framing::Body::Chunked;
  } else if (length && *length > 0) {
    framing.body = Framing::Body::Length;
    framing.length = *length;
  }
  HeadResult r;
  r.status = HeadResult::Status::Done;
  // Counts from the start of `in`, skipped blank lines included, so the body's first byte is
  // in[consumed].
  r.consumed = end.end;
  return r;
}

// Runs a state machine over the input and leaves its place in the members, so the next call goes
// on where this one stopped. On Bad or TooLarge, `consumed` is the index of the refused byte, and
// data already given to `out` stays given. On Done it may be less than in.size(): the rest belongs
// to the next request. For "0\r\n\r\n" the steps are Size, SizeLf, Trailer, TrailerLf, Done, with
// 5 bytes consumed.
ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view in, std::size_t& consumed,
                                            const std::function<void(std::string_view)>& out) {
  std::size_t i = 0;
  while (i < in.size() && step_ != Step::Done) {
    char c = in[i];
    switch (step_) {
      case Step::Size: {
        int h = hex_digit(c);
        if (h >= 0) {
          // Fifteen hex digits make at most 2^60 - 1, so `left_` cannot overflow its 64 bits.
          // Leading zeros count as digits too.
          if (++digits_ > 15) return consumed = i, Status::Bad;
          // Builds on 0 for every chunk, because the data step counted the last size down to
          // nothing: "1A" gives 1, then 1 * 16 + 10 = 26.
          left_ = left_ * 16 + std::uint64_t(h);
          // Refused as soon as the digits pass what may come at all, not after waiting for the data.
          if (left_ > cap_ - announced_) return consumed = i, Status::TooLarge;
          ++i;
        } else if (digits_ == 0) {
          // A size line needs a digit before anything else, so an empty line or one that begins
          // with ';' is refused. This test must stay ahead of the separators below.
          return consumed = i, Status::Bad;
        } else if (c == ';' || c == ' ' || c == '\t') {
          step_ = Step::Ext;
          ++i;
        } else if (c == '\r') {
          step_ = Step::SizeLf;
          ++i;
        } else if (c == '\n') {
          // A size of 0 marks the last chunk, and what follows it is the trailer, not data.
          step_ = left_ ? Step::Data : Step::Trailer;
          ++i;
        } else {
          return consumed = i, Status::Bad;
        }
        // Done once for each chunk, as its size is complete. Each size was checked against what
        // remained, so `announced_` never passes `cap_` and the subtraction above cannot wrap.
        // With a cap of 10 and a first chunk of 8, a second of 5 is refused because 5 > 2.
        if (step_ != Step::Size) announced_ += left_;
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
        // Compared in 64 bits before narrowing, so a chunk larger than size_t can hold is not cut
        // short. With 10 bytes left and 4 in hand, 4 go out and 6 remain. `n` is at least 1, as
        // this step is entered only with bytes left.
        std::size_t n = std::size_t(std::min<std::uint64_t>(left_, in.size() - i));
        // The view points into the caller's buffer, so `out` must use or copy the bytes before
        // that buffer is filled again.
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
        // The digit count starts over for the next size line; without this, the limit of 15 would
        // apply to all chunks together.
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
          // Ends only on a line that had no bytes; otherwise this line feed closes one trailer
          // field and the next line starts out empty.
          if (trailer_empty_) step_ = Step::Done;
          trailer_empty_ = true;
        } else {
          // `meta_` is never reset, so extensions and trailers of the whole body share one
          // allowance of kMaxMeta bytes.
          if (++meta_ > kMaxMeta) return consumed = i, Status::Bad;
          trailer_empty_ = false;
        }
        ++i;
        break;
      case Step::TrailerLf:
        // A carriage return inside a trailer line is refused here, since only a line feed may
        // follow it.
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

}  // namespace corvana::http
