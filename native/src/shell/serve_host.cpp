#include "shell/serve_host.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "shell/http_server.hpp"
#include "shell/http_support.hpp"
#include "shell/plugins.hpp"
#include "shell/serve_routes.hpp"
#include "state/flags.hpp"
#include "util/user_dirs.hpp"

namespace corvana::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stop signal waits for a sync the page flagged before it ends
// the process anyway.
constexpr std::chrono::seconds kHeldSignalWait{60};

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
  // When a signal's stop was held back for a sync: it is carried out once the
  // sync ends, or after kHeldSignalWait at the latest.
  std::optional<Clock::time_point> signal_held_since;

  HostHooks hooks;
  InvokeHandler handler;

  std::mutex clients_m;
  std::vector<std::shared_ptr<http::EventStream>> clients;
  bool clients_closed = false;

  PluginEnv plugins;

  std::unique_ptr<ServeRoutes> routes;
  std::unique_ptr<http::Server> server;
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
  // A listener that has gone (or fell too far behind) leaves the list.
  std::erase_if(impl_->clients, [&](const std::shared_ptr<http::EventStream>& c) { return !c->send(frame); });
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
      if (from_signal && !impl_->signal_held_since) {
        impl_->signal_held_since = Clock::now();
        std::fprintf(stderr,
                     "[serve] asked to stop while a sync runs: stopping once it ends (at most %lld s); a second "
                     "signal stops at once\n",
                     static_cast<long long>(kHeldSignalWait.count()));
      }
      return;
    }
  }
  impl_->stop = true;
  impl_->exit_code = code.value_or(0);
}

int ServeHost::run(HostHooks hooks) {
  Impl& d = *impl_;
  d.hooks = std::move(hooks);

  // Large buffers (a decoded file shared by its answers, a long command
  // answer) go back to the system when they are let go, instead of staying
  // with the process after a crowd of clients has left.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);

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
        bool held;
        {
          std::lock_guard lk(impl_->m);
          held = impl_->signal_held_since.has_value() && !impl_->stop;
        }
        // On the main loop: the held stop is carried out once the sync has
        // ended, or once it waited long enough.
        if (held) post_main([this] {
          std::lock_guard lk(impl_->m);
          if (!impl_->signal_held_since || impl_->stop) return;
          const bool syncing = SYNC_IN_PROGRESS.load();
          if (syncing && Clock::now() - *impl_->signal_held_since < kHeldSignalWait) return;
          if (syncing)
            std::fprintf(stderr,
                         "[serve] the sync did not end within %lld s of the stop signal; stopping anyway\n",
                         static_cast<long long>(kHeldSignalWait.count()));
          impl_->stop = true;
          impl_->exit_code = 0;
        });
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
      std::fprintf(stderr, "%s\n", setup_failure_text(handler.error()).c_str());
      return finish(101);
    }
    d.handler = std::move(*handler);
  }

  // The shell's plug-ins, with what a browser tab makes of the platform parts:
  // the page opens allowed links itself, closing asks like the window's close
  // button, and there are no native dialogs (the page uses the browser's own
  // file picker).
  d.plugins.data_dir = options_.data_dir;
  d.plugins.launch_url = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  d.plugins.window = [this](std::string_view cmd, const nlohmann::json&, PluginReply reply) {
    if (cmd != "close")
      return reply(catalogue::Answer::rejected("plugin:window|" + std::string(cmd) +
                                               " is not available on this platform"));
    post_main([this] {
      if (impl_->hooks.close_requested && !impl_->hooks.close_requested(*this)) return;
      stop_request(std::nullopt, false);
      bool stopping;
      {
        std::lock_guard lk(impl_->m);
        stopping = impl_->stop;
      }
      // Said where the host was started, so the terminal does not just fall silent.
      if (stopping && options_.announce) {
        std::printf("corvana stopped: quit from the page in the browser\n");
        std::fflush(stdout);
      }
    });
    reply(catalogue::Answer::resolved("null"));
  };

  const int fixed_port = options_.port;
  ServeRoutes::Env env;
  env.token = token_;
  env.port = [this] { return port_.load(); };
  env.data_dir = options_.data_dir;
  env.upload_dir = options_.upload_dir;
  env.post_main = [this](std::function<void()> task) { post_main(std::move(task)); };
  env.handler = &d.handler;
  env.plugins = &d.plugins;
  env.add_listener = [&d](std::shared_ptr<http::EventStream> stream) {
    std::lock_guard lk(d.clients_m);
    if (d.clients_closed) return false;
    d.clients.push_back(std::move(stream));
    return true;
  };
  env.takes_listeners = [&d] {
    std::lock_guard lk(d.clients_m);
    return !d.clients_closed;
  };
  d.routes = std::make_unique<ServeRoutes>(std::move(env));
  // No address of ours, which may carry the token, goes to another site with a request.
  d.server = std::make_unique<http::Server>([&d](http::Request& req) { return d.routes->route(req); },
                                            http::Limits{}, http::Headers{{"Referrer-Policy", "no-referrer"}});
  std::optional<int> port = d.server->listen(fixed_port);
  if (!port) {
    std::fprintf(stderr, "[serve] cannot listen on 127.0.0.1:%d\n", fixed_port);
    d.server.reset();
    return finish(1);
  }
  port_ = *port;
  d.server->start();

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
  d.routes->close();
  {
    std::lock_guard lk(d.clients_m);
    d.clients_closed = true;
    d.clients.clear();
  }
  d.server->stop();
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
