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

// A server with a few plain routes: POST /echo answers its body (capped at
// 64 bytes), GET /events opens a stream, GET anything else answers its path.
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

TEST(HttpParse, ChunkedBodies) {
  struct Case {
    const char* what;
    std::string in;
    http::ChunkedDecoder::Status status;
    std::string body;
  } cases[] = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Done, "abcde"},
      {"extensions and a trailer", "3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n", http::ChunkedDecoder::Status::Done, "abc"},
      {"hex sizes", "A\r\n0123456789\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Done, "0123456789"},
      {"unfinished", "3\r\nab", http::ChunkedDecoder::Status::More, "ab"},
      {"no size", "\r\nabc\r\n", http::ChunkedDecoder::Status::Bad, ""},
      {"a size past 60 bits", "1000000000000000\r\n", http::ChunkedDecoder::Status::Bad, ""},
      {"data longer than said", "3\r\nabcd\r\n0\r\n\r\n", http::ChunkedDecoder::Status::Bad, "abc"},
  };
  for (const auto& c : cases) {
    // Byte by byte and all at once give the same.
    for (bool bytewise : {false, true}) {
      http::ChunkedDecoder d;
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
