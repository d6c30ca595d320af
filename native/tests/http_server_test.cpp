// The loopback HTTP server: its parser on its own, and the server over real
// sockets (pipelining, refused framings, deadlines, the connection limit,
// event streams).
#include "shell/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.hpp"

namespace http = corvana::shell::http;

namespace {

using corvana::testing::Raw;

// A body handed out a slice at a time from bytes that outlive it.
struct Bytes : http::BodySource {
  explicit Bytes(std::string_view b) : bytes(b) {}
  std::uint64_t size() const override { return bytes.size(); }
  std::optional<std::string_view> next(std::size_t max) override {
    std::string_view piece = bytes.substr(0, max);
    bytes.remove_prefix(piece.size());
    return piece;
  }
  std::string_view bytes;
};

// A server with a few plain routes: POST /echo answers its body (capped at
// 64 bytes), GET /events opens a stream, GET /big answers 8 MB from a source,
// GET /trusted counts as a request with the token, GET anything else answers its path.
struct TestServer {
  explicit TestServer(http::Limits limits = {}) {
    server = std::make_unique<http::Server>(
        [this](http::Request& req) {
          http::Plan p;
          if (req.method == "POST" && req.path == "/echo") {
            p.body_cap = 64;
            p.work = [](http::Request& r) {
              http::Response res;
              res.body = r.body;
              return res;
            };
          } else if (req.path == "/big") {
            // A large answer from bytes that outlive it, as the front end's files are sent.
            static const std::string big(8 << 20, 'b');
            http::Response res;
            res.source = std::make_shared<Bytes>(big);
            p.answer = std::move(res);
          } else if (req.path == "/held") {
            // A large answer made whole by a worker, as a command's is.
            p.work = [](http::Request&) {
              http::Response res;
              res.body.assign(1 << 20, 'h');
              return res;
            };
          } else if (req.path == "/trusted") {
            // What the host does for a request that shows its token.
            p.trusted = true;
            p.work = [](http::Request& r) {
              http::Response res;
              res.body = r.method + " " + r.target;
              return res;
            };
          } else if (req.path == "/events") {
            http::Response head;
            head.content_type = "text/event-stream";
            head.body = ": hello\n\n";
            p.answer = std::move(head);
            p.stream = [this](std::shared_ptr<http::EventStream> s) {
              std::lock_guard lk(m);
              streams.push_back(std::move(s));
            };
          } else {
            p.work = [](http::Request& r) {
              http::Response res;
              res.body = r.method + " " + r.target;
              return res;
            };
          }
          return p;
        },
        limits);
    port = server->listen(0).value_or(0);
    server->start();
  }
  std::unique_ptr<http::Server> server;
  int port = 0;
  std::mutex m;
  std::vector<std::shared_ptr<http::EventStream>> streams;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"; }
std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST(HttpParse, HeadsAndTheirFraming) {
  using S = http::HeadResult::Status;
  using B = http::Framing::Body;
  struct Case {
    const char* what;
    std::string in;
    S status;
    int error = 0;  // for Bad
    B body = B::None;
    std::uint64_t length = 0;
    bool keep_alive = true;
  } cases[] = {
      {"plain GET", "GET /a?b=c HTTP/1.1\r\nHost: h\r\n\r\n", S::Done},
      {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", S::Done},
      {"not yet whole", "GET / HTTP/1.1\r\nHost: h\r\n", S::Incomplete},
      {"a length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n", S::Done, 0, B::Length, 12},
      {"one length said twice", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
       S::Done, 0, B::Length, 5},
      {"one length listed twice", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\n\r\n", S::Done, 0, B::Length,
       5},
      {"two lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", S::Bad, 400},
      {"two lengths listed", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 6\r\n\r\n", S::Bad, 400},
      {"a length and chunks",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", S::Bad, 400},
      {"chunks and a length",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", S::Bad, 400},
      {"chunks", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", S::Done, 0, B::Chunked},
      {"another coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", S::Bad, 400},
      {"chunks said twice",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", S::Bad, 400},
      {"a signed length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", S::Bad, 400},
      {"a huge length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n", S::Bad, 400},
      {"a blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", S::Bad, 400},
      {"a folded line", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", S::Bad, 400},
      {"a bare carriage return", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", S::Bad, 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", S::Bad, 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", S::Bad, 400},
      {"HTTP/1.0 ends after its answer", "GET / HTTP/1.0\r\n\r\n", S::Done, 0, B::None, 0, false},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", S::Done, 0, B::None, 0,
       false},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", S::Bad, 400},
      {"absolute target", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", S::Bad, 400},
      {"too large", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70000, 'a'), S::Bad, 431},
  };
  for (const auto& c : cases) {
    http::Request req;
    http::Framing framing;
    http::HeadResult r = http::parse_head(c.in, http::Limits{}, req, framing);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == S::Bad) {
      EXPECT_EQ(r.error_status, c.error) << c.what << ": " << r.error;
    }
    if (c.status != S::Done || r.status != S::Done) continue;
    EXPECT_EQ(r.consumed, c.in.size()) << c.what;
    EXPECT_EQ(framing.body, c.body) << c.what;
    EXPECT_EQ(framing.length, c.length) << c.what;
    EXPECT_EQ(framing.keep_alive, c.keep_alive) << c.what;
  }
  http::Request req;
  http::Framing framing;
  ASSERT_EQ(http::parse_head("GET /a%20b?x=1+2&token=t%2Bk#f HTTP/1.1\r\nHost: h\r\n\r\n", {}, req, framing).status,
            S::Done);
  EXPECT_EQ(req.path, "/a%20b");
  EXPECT_EQ(req.param("x"), "1 2");
  EXPECT_EQ(req.param("token"), "t+k");
  EXPECT_EQ(req.param("f"), std::nullopt);
}

// The edges of a head: what counts toward its limit, how it is searched as
// bytes come in, and what an interim answer may be promised to.
TEST(HttpParse, HeadEdges) {
  using S = http::HeadResult::Status;
  http::Limits small;
  small.max_head_bytes = 96;
  struct Case {
    const char* what;
    std::string in;
    S status;
    int error = 0;
    bool expect_continue = false;
  } cases[] = {
      {"blank lines before a request", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", S::Done},
      {"blank lines past the limit", std::string(100, '\n'), S::Bad, 431},
      {"blank lines and a request past the limit", std::string(80, '\n') + "GET / HTTP/1.1\r\nHost: h\r\n\r\n", S::Bad,
       431},
      {"blank lines within the limit, still waiting", std::string(40, '\n'), S::Incomplete},
      {"HTTP/1.1 may wait for 100 Continue",
       "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", S::Done, 0, true},
      {"HTTP/1.0 is never promised one", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n",
       S::Done, 0, false},
      {"an odd expectation", "POST / HTTP/1.1\r\nHost: h\r\nExpect: later\r\n\r\n", S::Bad, 417},
  };
  for (const auto& c : cases) {
    http::Request req;
    http::Framing framing;
    http::HeadResult r = http::parse_head(c.in, small, req, framing);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == S::Bad) {
      EXPECT_EQ(r.error_status, c.error) << c.what;
    }
    if (r.status == S::Done) {
      EXPECT_EQ(framing.expect_continue, c.expect_continue) << c.what;
    }
    // Searching byte by byte as the bytes come finds what one search of the whole finds.
    std::size_t scanned = 0;
    http::HeadEnd end;
    for (std::size_t n = 1; n <= c.in.size(); ++n) {
      end = http::find_head_end(std::string_view(c.in).substr(0, n), small.max_head_bytes, scanned);
      EXPECT_LE(scanned, n) << c.what;
      if (end.status != http::HeadEnd::Status::Incomplete) break;
    }
    std::size_t fresh = 0;
    http::HeadEnd whole = http::find_head_end(c.in, small.max_head_bytes, fresh);
    EXPECT_EQ(end.status, whole.status) << c.what;
    EXPECT_EQ(end.end, whole.end) << c.what;
  }
  // A head split anywhere, CRLF or bare LF, is found where it ends.
  for (const std::string head : {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\nHost: h\n\n"}) {
    for (std::size_t cut = 1; cut < head.size(); ++cut) {
      std::size_t scanned = 0;
      http::HeadEnd first = http::find_head_end(std::string_view(head).substr(0, cut), 1024, scanned);
      EXPECT_EQ(first.status, http::HeadEnd::Status::Incomplete) << cut;
      http::HeadEnd rest = http::find_head_end(head, 1024, scanned);
      EXPECT_EQ(rest.status, http::HeadEnd::Status::Done) << cut;
      EXPECT_EQ(rest.end, head.size()) << cut;
    }
  }
}

TEST(HttpParse, EveryStatusHasItsReasonPhrase) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"},          {200, "OK"},
      {206, "Partial Content"},   {304, "Not Modified"},
      {400, "Bad Request"},       {401, "Unauthorized"},
      {403, "Forbidden"},         {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {413, "Content Too Large"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {503, "Service Unavailable"},
      {499, "Client Error"},      {599, "Server Error"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(http::reason_phrase(status), phrase) << status;
    http::Response r;
    r.status = status;
    EXPECT_TRUE(http::serialize(r, false).starts_with("HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\n"))
        << status;
  }
}

TEST(HttpParse, ChunkedBodies) {
  struct Case {
    const char* what;
    std::string in;
    http::ChunkedDecoder::Status status;
    std::string body;
    std::uint64_t cap = UINT64_MAX;
  } cases[] = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Done, "abcde"},
      {"extensions and a trailer", "3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n", http::ChunkedDecoder::Status::Done, "abc"},
      {"hex sizes", "A\r\n0123456789\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Done, "0123456789"},
      {"unfinished", "3\r\nab", http::ChunkedDecoder::Status::More, "ab"},
      {"no size", "\r\nabc\r\n", http::ChunkedDecoder::Status::Bad, ""},
      {"a size past 60 bits", "1000000000000000\r\n", http::ChunkedDecoder::Status::Bad, ""},
      {"data longer than said", "3\r\nabcd\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Bad, "abc"},
      {"a size past the cap, known from its digits", "100000000000000\r\n", http::ChunkedDecoder::Status::TooLarge, "",
       64},
      {"sizes that add up past the cap", "40\r\n" + std::string(64, 'a') + "\r\n1\r\n",
       http::ChunkedDecoder::Status::TooLarge, std::string(64, 'a'), 64},
      {"sizes that add up to the cap", "20\r\n" + std::string(32, 'a') + "\r\n20\r\n" + std::string(32, 'b') + "\r\n0\r\n\r\n",
       http::ChunkedDecoder::Status::Done, std::string(32, 'a') + std::string(32, 'b'), 64},
  };
  for (const auto& c : cases) {
    // Byte by byte and all at once give the same.
    for (bool bytewise : {false, true}) {
      http::ChunkedDecoder d(c.cap);
      std::string body;
      auto out = [&](std::string_view s) { body.append(s); };
      http::ChunkedDecoder::Status s = http::ChunkedDecoder::Status::More;
      if (bytewise) {
        for (std::size_t i = 0; i < c.in.size() && s == http::ChunkedDecoder::Status::More; ++i) {
          std::size_t used = 0;
          s = d.feed(std::string_view(c.in).substr(i, 1), used, out);
        }
      } else {
        std::size_t used = 0;
        s = d.feed(c.in, used, out);
      }
      EXPECT_EQ(s, c.status) << c.what << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(body, c.body) << c.what;
    }
  }
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  TestServer s;
  Raw c(s.port);
  ASSERT_TRUE(c.connected());
  c.send(post("/echo", "first") + get("/second") + post("/echo", "third") + get("/fourth?x"));
  const char* expected[] = {"first", "GET /second", "third", "GET /fourth?x"};
  for (const char* body : expected) {
    Raw::Answer a = c.answer();
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_EQ(a.body, body);
  }
  // A chunked body, then another request behind it on the same connection.
  c.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n" +
         get("/after"));
  EXPECT_EQ(c.answer().body, "abc");
  EXPECT_EQ(c.answer().body, "GET /after");
}

TEST(HttpServer, DoubtfulFramingIsRefusedAndEndsTheConnection) {
  TestServer s;
  const std::string heads[] = {
      "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 11\r\n\r\nhello",
      "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\nhello",
      "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& head : heads) {
    Raw c(s.port);
    // A smuggled second request rides behind each; it must never be answered.
    c.send(head + get("/smuggled"));
    Raw::Answer a = c.answer();
    EXPECT_EQ(a.status, 400) << head;
    EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << head;
    EXPECT_TRUE(c.closed_by_server()) << head;
  }
  // Over the cap: refused from the announced length, and from the chunks read.
  for (const std::string& head :
       {std::string("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 65\r\n\r\n"),
        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" + std::string(65, 'a') + "\r\n"}) {
    Raw c(s.port);
    c.send(head);
    EXPECT_EQ(c.answer().status, 413) << head;
    EXPECT_TRUE(c.closed_by_server()) << head;
  }
}

// A chunk size past the cap is refused from its digits, without waiting for
// data that would never be taken; an HTTP/1.0 client is never sent the
// interim answer it cannot know; a stray blank line beside a request counts
// toward its head.
TEST(HttpServer, EdgesOfAHeadAndABodyAreAnsweredAtOnce) {
  TestServer s;
  {
    Raw c(s.port);
    c.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100000000000000\r\n");
    Raw::Answer a = c.answer();
    EXPECT_EQ(a.status, 413);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    Raw c(s.port);
    c.send("POST /echo HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    c.send("hi");
    Raw::Answer a = c.answer();
    EXPECT_TRUE(a.head.starts_with("HTTP/1.1 200 ")) << a.head;
    EXPECT_EQ(a.body, "hi");
  }
  {
    Raw c(s.port);
    c.send("POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_NE(c.until("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos);
  }
  {
    Raw c(s.port);
    c.send(std::string(70 * 1024, '\n'));
    Raw::Answer a = c.answer();
    EXPECT_EQ(a.status, 431);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    Raw c(s.port);
    c.send("GET / HTTP/1.1\r\nHost: h\r\nExpect: later\r\n\r\n");
    EXPECT_TRUE(c.answer().head.starts_with("HTTP/1.1 417 Expectation Failed\r\n"));
  }
}

// With every place taken by clients that never showed the token and do not
// read the large answers they asked for, one that shows it still gets in and
// is answered, and a connection of its own opened before them stays open.
TEST(HttpServer, ClientsWithoutTheTokenGiveWayInAnyState) {
  http::Limits limits;
  limits.max_connections = 1000;
  // The kept connection waits while a thousand others connect, which on a
  // loaded machine can outlast the ordinary idle timeout.
  limits.idle_timeout = std::chrono::minutes(5);
  TestServer s(limits);
  Raw kept(s.port);
  kept.send(get("/trusted"));
  ASSERT_EQ(kept.answer().status, 200);

  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += get("/big");
  std::vector<std::unique_ptr<Raw>> writers;
  for (int i = 0; i < 1000; ++i) {
    writers.push_back(std::make_unique<Raw>(s.port, 4096));
    writers.back()->send(pipelined);
  }
  // Every place is taken (the oldest writers made room for the last ones).
  for (int i = 0; i < 2000 && s.server->connections() < 1000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.server->connections(), 1000u);

  for (int probe = 0; probe < 5; ++probe) {
    Raw holder(s.port);
    holder.send(get("/trusted?probe=" + std::to_string(probe)));
    Raw::Answer a = holder.answer();
    EXPECT_EQ(a.status, 200) << probe;
    EXPECT_EQ(a.body, "GET /trusted?probe=" + std::to_string(probe));
  }
  kept.send(get("/trusted?again"));
  Raw::Answer again = kept.answer();
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "GET /trusted?again");
  EXPECT_LE(s.server->connections(), 1000u);
}

// Answers held whole for clients that do not read them are capped in all:
// past the cap, those of clients without the token give way.
TEST(HttpServer, AnswersHeldForClientsThatDoNotReadAreCappedInAll) {
  http::Limits limits;
  limits.max_held_bytes = 4 << 20;
  TestServer s(limits);
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<Raw>(s.port, 4096));
    stalled.back()->send(get("/held"));
  }
  // Each holds most of its megabyte: at most about four stay.
  for (int i = 0; i < 2000 && s.server->connections() > 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(s.server->connections(), 5u);
  Raw holder(s.port);
  holder.send(get("/trusted?after"));
  EXPECT_EQ(holder.answer().body, "GET /trusted?after");
}

TEST(HttpServer, AConnectionThatNeverFinishesItsHeadersIsClosed) {
  http::Limits limits;
  limits.head_deadline = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(300);
  TestServer s(limits);
  Raw slow(s.port), silent(s.port), kept(s.port);
  slow.send("GET / HTTP/1.1\r\nHo");
  kept.send(get("/once"));
  EXPECT_EQ(kept.answer().status, 200);
  EXPECT_TRUE(slow.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(kept.closed_by_server());
}

TEST(HttpServer, AtTheConnectionLimitTheLongestIdleMakesRoom) {
  http::Limits limits;
  limits.max_connections = 8;
  TestServer s(limits);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<Raw>(s.port));
    // One at a time, so their order is known.
    while (s.server->connections() < std::size_t(i + 1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Raw fresh(s.port);
  fresh.send(get("/admitted"));
  Raw::Answer a = fresh.answer();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "GET /admitted");
  EXPECT_TRUE(idle.front()->closed_by_server());
  EXPECT_LE(s.server->connections(), 8u);
}

TEST(HttpServer, EventStreamsHoldNoThreadAndEndWithTheirListener) {
  http::Limits limits;
  limits.workers = 2;
  TestServer s(limits);
  std::vector<std::unique_ptr<Raw>> listeners;
  for (int i = 0; i < 32; ++i) {
    listeners.push_back(std::make_unique<Raw>(s.port));
    listeners.back()->send(get("/events"));
    EXPECT_NE(listeners.back()->until(": hello\n\n").find(": hello"), std::string::npos);
  }
  {
    Raw c(s.port);
    c.send(get("/meanwhile"));
    EXPECT_EQ(c.answer().body, "GET /meanwhile");
  }
  {
    std::lock_guard lk(s.m);
    ASSERT_EQ(s.streams.size(), 32u);
    for (auto& stream : s.streams) EXPECT_TRUE(stream->send("data: x\n\n"));
  }
  EXPECT_NE(listeners[5]->until("data: x").find("data: x"), std::string::npos);
  listeners.clear();
  // The streams notice their listeners leaving at once, not at their next ping.
  for (int i = 0; i < 2000 && s.server->connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.server->connections(), 0u);
  std::lock_guard lk(s.m);
  for (auto& stream : s.streams) {
    EXPECT_FALSE(stream->open());
    EXPECT_FALSE(stream->send("data: y\n\n"));
  }
}

}  // namespace
