#pragma once
// The back end's half of a cloud-drive sign-in: a one-shot HTTP listener on
// 127.0.0.1 that receives the provider's authorisation redirect and hands its
// `code`, `state` and `error` to the front end as an event. Each listener lives
// at most its timeout (300 s in the product); a newer sign-in under the same
// event name supersedes the older listener, which then stops without an event.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_handle.hpp"
#include "util/app_error.hpp"

namespace corvana::oauth {

inline constexpr std::chrono::milliseconds kListenerTimeout = std::chrono::seconds(300);

// The values of a redirect; a name that was not in the query is nothing.
struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  bool operator==(const OAuthCallback&) const = default;
};

// Reads `code`, `state` and `error` from the query of a request target as sent
// (path and query, undecoded). Names match exactly; the last occurrence wins;
// values are form-decoded and made valid UTF-8.
OAuthCallback parse_oauth_query(std::string_view target);

// The event payload: {"code","state","error","timedOut"}, absent values as null.
std::string oauth_event_json(const OAuthCallback& callback, bool timed_out);

// The longest request head (request line and header lines) the listener reads.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;

// What the listener makes of the bytes a connection has sent so far: wait for
// more, or send `response` (a whole HTTP/1.1 answer) and close. Any method and
// any path are taken; only the query matters. A head that is malformed or
// longer than kMaxRequestHead answers 400; a target without a code or an error
// answers 404; a redirect answers the sign-in page and carries its values.
struct LoopbackExchange {
  bool complete = false;
  std::string response;
  std::optional<OAuthCallback> callback;
};
LoopbackExchange answer_loopback_request(std::string_view received);

// Opens a listener for `event_name` and answers its port. The event is emitted
// through `app`, which must outlive the listener. Fails with Oauth when the
// port cannot be opened.
Result<uint16_t> start_oauth_listener(AppHandle& app, std::string event_name,
                                      std::chrono::milliseconds timeout = kListenerTimeout);

}  // namespace corvana::oauth
