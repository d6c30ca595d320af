// Feeds arbitrary bytes to the sign-in listener's request handling, as a
// connection would send them. Besides not crashing, it checks what comes out:
// a head still waiting for more is never longer than the listener reads; an
// answer is one whole HTTP response whose length header fits its body; the
// values of a redirect make an event payload that is valid JSON; and the
// answer does not depend on how the bytes were split into reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "oauth_loopback/oauth_loopback.hpp"

namespace {

namespace oauth = corvana::oauth;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "oauth_request_fuzz: %s\n", what);
  abort();
}

void check_event(const oauth::OAuthCallback& cb) {
  for (bool timed_out : {false, true}) {
    auto j = nlohmann::json::parse(oauth::oauth_event_json(cb, timed_out), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object() || j.size() != 4) fail("event payload is not a four-key JSON object");
    auto same = [&](const char* key, const std::optional<std::string>& v) {
      return v ? j[key] == *v : j[key].is_null();
    };
    if (!same("code", cb.code) || !same("state", cb.state) || !same("error", cb.error))
      fail("event payload does not carry the values");
    if (j["timedOut"] != timed_out) fail("event payload has the wrong time-out flag");
  }
}

void check_response(const oauth::LoopbackExchange& ex) {
  const std::string& r = ex.response;
  if (!r.starts_with("HTTP/1.1 ")) fail("answer is not an HTTP/1.1 response");
  auto end = r.find("\r\n\r\n");
  if (end == std::string::npos) fail("answer has no end of head");
  std::string_view head(r.data(), end);
  auto at = head.find("\r\nContent-Length: ");
  if (at == std::string_view::npos) fail("answer has no length");
  std::size_t length = std::strtoull(head.data() + at + 18, nullptr, 10);
  if (length != r.size() - end - 4) fail("answer length differs from its body");
  const bool ok = r.starts_with("HTTP/1.1 200 ");
  if (ok != ex.callback.has_value()) fail("a callback without the sign-in page, or the page without one");
  if (ex.callback && !ex.callback->code && !ex.callback->error) fail("callback without a code or an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  check_event(oauth::parse_oauth_query(in));

  auto ex = oauth::answer_loopback_request(in);
  if (!ex.complete) {
    if (in.size() > oauth::kMaxRequestHead) fail("a head longer than the limit still waits for more");
    return 0;
  }
  check_response(ex);
  if (ex.callback) check_event(*ex.callback);

  // The same bytes in two reads: once the first part is answered, the
  // answer stands; more bytes never change it.
  for (std::size_t cut = 0; cut < in.size(); cut += 1 + in.size() / 4) {
    auto part = oauth::answer_loopback_request(in.substr(0, cut));
    if (part.complete && part.response != ex.response) fail("more bytes changed a given answer");
  }
  return 0;
}
