#pragma once
// What the loopback serve host needs of HTTP beyond the server itself: the
// request checks (strict UTF-8, the token compared in constant time), the
// compressed answers, the server-sent event frames and the refusal texts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace corvana::shell {

using corvana::http::iequals;
// Compares without leaking where the first difference is.
bool same_secret(std::string_view a, std::string_view b);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// One server-sent event: the event line and one data line per payload line.
std::string sse_frame(std::string_view event, std::string_view payload);
// "<what> is too large: at most <cap> bytes are accepted"
std::string too_large_text(std::string_view what, std::size_t cap);

// Whether the client lists `coding` in Accept-Encoding with a q-value above 0.
bool accepts_coding(std::string_view header, std::string_view coding);
// Whether an answer of this Content-Type is worth compressing.
bool compressible_type(std::string_view type);
// Answers at least this long are compressed when the client accepts it.
inline constexpr std::size_t kCompressFrom = 8 * 1024;
// `body` compressed for a client that sent `accept_encoding`: Brotli when it
// takes "br", else gzip when it takes "gzip"; nothing when it takes neither or
// the body is short. `encoding` receives the Content-Encoding to send.
std::optional<std::string> compress_answer(std::string_view accept_encoding, std::string_view body,
                                           std::string& encoding);

}  // namespace corvana::shell
