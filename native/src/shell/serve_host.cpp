#include "shell/serve_host.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "shell/app_protocol.hpp"
#include "util/http_task_queue.hpp"
#include "util/user_dirs.hpp"

namespace corvana::shell {

namespace {

using Clock = std::chrono::steady_clock;

std::string quote_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Compares without leaking where the first difference is.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// One listener of /events: its pending, already formatted events.
struct SseClient {
  std::mutex m;
  std::condition_variable cv;
  std::string pending;
  bool closed = false;
};

// A command reply travelling from the main loop (or a worker) back to the
// HTTP thread that waits for it.
struct PendingReply {
  std::mutex m;
  std::condition_variable cv;
  std::optional<catalogue::Answer> answer;
  bool abandoned = false;
};

// The self-pipe that carries SIGINT and SIGTERM out of the signal handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  int saved = errno;
  if (g_signal_pipe[1] >= 0) {
    char c = 's';
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
  }
  errno = saved;
}

std::string sse_frame(std::string_view event, std::string_view payload) {
  std::string out = "event: ";
  for (char c : event)
    if (c != '\n' && c != '\r') out += c;
  out += '\n';
  // Each line of the payload is a data line; the listener joins them with "\n".
  std::size_t start = 0;
  while (true) {
    std::size_t end = payload.find('\n', start);
    std::string_view line = payload.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

std::string random_token_hex() {
  unsigned char bytes[32];
  std::size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    ::close(fd);
  }
  if (got != sizeof bytes) {
    // Without a random source there is no token worth having.
    std::fprintf(stderr, "[serve] cannot read /dev/urandom\n");
    std::abort();
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

struct ServeHost::Impl {
  // The main loop's task queue and its end.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool running = false;   // run() is in its loop
  bool finished = false;  // run() has left its loop (or never listened)
  bool listening = false;
  bool stop = false;
  bool restart = false;
  int exit_code = 0;
  int held_signals = 0;

  HostHooks hooks;
  InvokeHandler handler;

  std::mutex clients_m;
  std::vector<std::shared_ptr<SseClient>> clients;
  bool clients_closed = false;

  std::mutex replies_m;
  std::vector<std::weak_ptr<PendingReply>> replies;
  bool replies_closed = false;

  httplib::Server server;
};

ServeHost::ServeHost(ServeOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  token_ = options_.token.empty() ? random_token_hex() : options_.token;
}

ServeHost::~ServeHost() = default;

Result<std::optional<std::filesystem::path>> ServeHost::choose_save_path(const SaveDialogRequest& request) {
  std::optional<std::filesystem::path> dir =
      options_.downloads_dir.empty() ? user_dirs::download_dir() : std::optional(options_.downloads_dir);
  if (!dir) return unexpected(AppError::invalid_path("no download folder to save into: HOME is not set"));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    return unexpected(
        AppError::invalid_path("cannot create the download folder " + dir->string() + ": " + ec.message()));
  // Only the bare name of the offer counts; the folder is always the download folder.
  std::filesystem::path name = std::filesystem::path(request.default_path).filename();
  if (name.empty() || name == "." || name == "..") name = "export";
  return std::optional(user_dirs::free_name_in(*dir, name));
}

std::string ServeHost::url() const {
  return "http://127.0.0.1:" + std::to_string(port_.load()) + "/#token=" + token_;
}

bool ServeHost::wait_until_listening() const {
  std::unique_lock lk(impl_->m);
  impl_->cv.wait(lk, [&] { return impl_->listening || impl_->finished; });
  return impl_->listening && !impl_->finished;
}

void ServeHost::post_main(std::function<void()> task) {
  {
    std::lock_guard lk(impl_->m);
    if (impl_->finished) return;
    impl_->tasks.push_back(std::move(task));
  }
  impl_->cv.notify_all();
}

void ServeHost::emit(std::string_view event, std::string payload_json) {
  std::string frame = sse_frame(event, payload_json.empty() ? std::string_view("null") : payload_json);
  std::lock_guard lk(impl_->clients_m);
  for (auto& c : impl_->clients) {
    {
      std::lock_guard ck(c->m);
      c->pending += frame;
    }
    c->cv.notify_all();
  }
}

void ServeHost::exit(int code) {
  post_main([this, code] { stop_request(code, false); });
}

void ServeHost::restart() {
  post_main([this] {
    {
      std::lock_guard lk(impl_->m);
      impl_->restart = true;
    }
    stop_request(0, false);
  });
}

// On the main loop: ask the exit hook, then end the loop.
void ServeHost::stop_request(std::optional<int> code, bool from_signal) {
  bool allowed = true;
  if (impl_->hooks.exit_requested) allowed = impl_->hooks.exit_requested(*this, code);
  std::lock_guard lk(impl_->m);
  if (!allowed) {
    // A second signal ends the process even while the application holds the
    // exit back: the terminal or the session manager insists.
    if (!(from_signal && ++impl_->held_signals > 1)) {
      impl_->restart = false;
      return;
    }
  }
  impl_->stop = true;
  impl_->exit_code = code.value_or(0);
}

int ServeHost::run(HostHooks hooks) {
  Impl& d = *impl_;
  d.hooks = std::move(hooks);

  // Signals first, so an interrupt during a slow setup still ends cleanly.
  struct sigaction old_int {
  }, old_term{}, old_pipe{};
  bool have_pipe = ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (have_pipe) {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
  }
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGPIPE, &ign, &old_pipe);

  std::atomic<bool> watcher_done{false};
  std::thread watcher;
  if (have_pipe) {
    watcher = std::thread([this, &watcher_done] {
      while (!watcher_done.load()) {
        pollfd p{g_signal_pipe[0], POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        char c;
        while (::read(g_signal_pipe[0], &c, 1) == 1)
          if (c == 's') post_main([this] { stop_request(std::nullopt, true); });
      }
    });
  }

  auto finish = [&](int code) {
    {
      std::lock_guard lk(d.m);
      d.finished = true;
      d.tasks.clear();
    }
    d.cv.notify_all();
    watcher_done = true;
    if (have_pipe) {
      char c = 'q';  // wakes the watcher at once
      [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
    }
    if (watcher.joinable()) watcher.join();
    if (have_pipe) {
      ::sigaction(SIGINT, &old_int, nullptr);
      ::sigaction(SIGTERM, &old_term, nullptr);
      ::close(g_signal_pipe[0]);
      ::close(g_signal_pipe[1]);
      g_signal_pipe[0] = g_signal_pipe[1] = -1;
    }
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    return code;
  };

  if (d.hooks.setup) {
    Result<InvokeHandler> handler = d.hooks.setup(*this);
    if (!handler) {
      std::fprintf(stderr, "Failed to setup app: %s\n", handler.error().display().c_str());
      return finish(101);
    }
    d.handler = std::move(*handler);
  }

  httplib::Server& svr = d.server;
  svr.new_task_queue = [] { return new HttpTaskQueue(32); };
  svr.set_keep_alive_timeout(2);

  const int fixed_port = options_.port;
  auto allowed_host = [this](const httplib::Request& req) {
    const std::string host = req.get_header_value("Host");
    const std::string p = ":" + std::to_string(port_.load());
    return iequals(host, "127.0.0.1" + p) || iequals(host, "localhost" + p);
  };
  auto token_from = [this](const httplib::Request& req, bool query, bool cookie) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.size() > 7 && iequals(std::string_view(auth).substr(0, 7), "Bearer ") &&
        same_secret(std::string_view(auth).substr(7), token_))
      return true;
    if (query && req.has_param("token") && same_secret(req.get_param_value("token"), token_)) return true;
    if (cookie) {
      const std::string name = "corvana_token_" + std::to_string(port_.load()) + "=";
      std::string cookies = req.get_header_value("Cookie");
      std::size_t pos = 0;
      while (pos < cookies.size()) {
        std::size_t end = cookies.find(';', pos);
        if (end == std::string::npos) end = cookies.size();
        std::string_view part = std::string_view(cookies).substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.substr(0, name.size()) == name && same_secret(part.substr(name.size()), token_)) return true;
        pos = end + 1;
      }
    }
    return false;
  };
  auto set_auth_cookie = [this](httplib::Response& res) {
    res.set_header("Set-Cookie", "corvana_token_" + std::to_string(port_.load()) + "=" + token_ +
                                     "; Path=/; HttpOnly; SameSite=Strict");
  };
  auto refuse = [](httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(quote_json(text), "application/json");
  };
  auto send = [](httplib::Response& res, ProtocolResponse&& r) {
    res.status = r.status;
    for (auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
    res.set_content(std::move(r.body), r.content_type.c_str());
  };

  // Every request: the Host must be this server, an Origin must be this
  // server's. Encodings and ranges are handled by the routes themselves.
  svr.set_pre_routing_handler([=](const httplib::Request& creq, httplib::Response& res) {
    auto& req = const_cast<httplib::Request&>(creq);
    req.ranges.clear();
    req.headers.erase("Accept-Encoding");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!allowed_host(req)) {
      refuse(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") &&
        !iequals(req.get_header_value("Origin"), "http://" + req.get_header_value("Host"))) {
      refuse(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post(R"(/ipc/(.+))", [=, this, &d](const httplib::Request& req, httplib::Response& res) {
    if (!token_from(req, false, false)) return refuse(res, 401, "missing or wrong token");
    res.set_header("Cache-Control", "no-store");
    catalogue::CommandRequest call;
    call.name = req.matches[1];
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/octet-stream", 0) == 0) {
      call.bytes_payload = true;
    } else if (!req.body.empty()) {
      try {
        call.args = nlohmann::json::parse(req.body);
      } catch (const nlohmann::json::exception& e) {
        return refuse(res, 400, std::string("invalid JSON arguments: ") + e.what());
      }
    }

    auto pending = std::make_shared<PendingReply>();
    {
      std::lock_guard lk(d.replies_m);
      if (d.replies_closed) return refuse(res, 503, "shutting down");
      std::erase_if(d.replies, [](const std::weak_ptr<PendingReply>& w) { return w.expired(); });
      d.replies.push_back(pending);
    }
    auto reply = [pending](catalogue::Answer a) {
      {
        std::lock_guard lk(pending->m);
        if (pending->answer) return;  // answered once already
        pending->answer = std::move(a);
      }
      pending->cv.notify_all();
    };
    // Synchronous commands run one at a time, in arrival order, on the main loop.
    post_main([&d, call = std::move(call), reply]() mutable {
      std::string name = call.name;
      bool known = d.handler && d.handler(std::move(call), reply);
      if (!known) reply(catalogue::Answer::rejected("Command " + name + " not found"));
    });
    std::unique_lock lk(pending->m);
    pending->cv.wait(lk, [&] { return pending->answer.has_value() || pending->abandoned; });
    if (!pending->answer) return refuse(res, 503, "shutting down");
    set_auth_cookie(res);
    res.status = pending->answer->ok ? 200 : 400;
    res.set_content(pending->answer->json, "application/json");
  });

  svr.Get(R"(/ipc/.*)",
          [=](const httplib::Request&, httplib::Response& res) { refuse(res, 405, "use POST"); });

  svr.Get(R"(/asset/(.*))", [=, this](const httplib::Request& req, httplib::Response& res) {
    if (!token_from(req, true, true)) return refuse(res, 401, "missing or wrong token");
    std::string path = req.matches[1];
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    std::optional<std::string> range;
    if (req.has_header("Range")) range = req.get_header_value("Range");
    send(res, serve_scoped_file(options_.data_dir, path,
                                range ? std::optional<std::string_view>(*range) : std::nullopt));
  });

  svr.Get("/events", [=, this, &d](const httplib::Request& req, httplib::Response& res) {
    if (!token_from(req, true, true)) return refuse(res, 401, "missing or wrong token");
    auto client = std::make_shared<SseClient>();
    client->pending = "retry: 1000\n: connected\n\n";
    {
      std::lock_guard lk(d.clients_m);
      if (d.clients_closed) return refuse(res, 503, "shutting down");
      d.clients.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lk(client->m);
          client->cv.wait_for(lk, std::chrono::seconds(15),
                              [&] { return !client->pending.empty() || client->closed; });
          if (client->closed) return false;
          // A comment line keeps idle connections from timing out.
          std::string out = client->pending.empty() ? std::string(": ping\n\n") : std::move(client->pending);
          client->pending.clear();
          lk.unlock();
          return sink.write(out.data(), out.size());
        },
        [&d, client](bool) {
          std::lock_guard lk(d.clients_m);
          std::erase(d.clients, client);
        });
  });

  // Everything else is the front end itself: public, like any web page.
  svr.Get(R"(/.*)", [=](const httplib::Request& req, httplib::Response& res) {
    std::string_view target = req.target;
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
    send(res, serve_app_asset(target));
  });

  int port = fixed_port;
  bool bound = false;
  if (fixed_port == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
    bound = port > 0;
  } else {
    bound = svr.bind_to_port("127.0.0.1", fixed_port);
  }
  if (!bound) {
    std::fprintf(stderr, "[serve] cannot listen on 127.0.0.1:%d\n", fixed_port);
    return finish(1);
  }
  port_ = port;
  std::thread listener([&svr] { svr.listen_after_bind(); });

  if (options_.announce) {
    std::printf("corvana serving at %s\n", url().c_str());
    std::fflush(stdout);
  }
  {
    std::lock_guard lk(d.m);
    d.running = true;
    d.listening = true;
  }
  d.cv.notify_all();

  // The main loop: tasks in the order they were posted, until asked to stop.
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lk(d.m);
      d.cv.wait(lk, [&] { return d.stop || !d.tasks.empty(); });
      if (d.stop) break;
      task = std::move(d.tasks.front());
      d.tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[serve] a main-loop task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[serve] a main-loop task failed\n");
    }
  }

  int code;
  bool restart;
  {
    std::lock_guard lk(d.m);
    code = d.exit_code;
    restart = d.restart;
    d.running = false;
  }

  // Wake everything that waits on the loop, then stop the server.
  {
    std::lock_guard lk(d.replies_m);
    d.replies_closed = true;
    for (auto& w : d.replies)
      if (auto p = w.lock()) {
        {
          std::lock_guard pk(p->m);
          p->abandoned = true;
        }
        p->cv.notify_all();
      }
    d.replies.clear();
  }
  {
    std::lock_guard lk(d.clients_m);
    d.clients_closed = true;
    for (auto& c : d.clients) {
      {
        std::lock_guard ck(c->m);
        c->closed = true;
      }
      c->cv.notify_all();
    }
  }
  svr.stop();
  listener.join();
  code = finish(code);

  if (restart) {
    std::vector<std::string> args = options_.argv.empty() ? own_command_line() : options_.argv;
    if (args.empty()) args.push_back("corvana");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "[serve] restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace corvana::shell
