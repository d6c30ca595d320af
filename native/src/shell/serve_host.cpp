#include "shell/serve_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "catalogue/command_catalogue.hpp"
#include "json/text_source.hpp"
#include "shell/app_protocol.hpp"
#include "shell/http_server.hpp"
#include "shell/http_support.hpp"
#include "shell/plugins.hpp"
#include "util/user_dirs.hpp"

namespace corvana::shell {

namespace {

using Clock = std::chrono::steady_clock;

std::string quote_json(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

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

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// A private folder for one handed-over picture, and the file in it; both go
// when the import has run.
struct UploadFile {
  std::filesystem::path dir, file;
  int fd = -1;
  ~UploadFile() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(file, ec);
    if (!dir.empty()) std::filesystem::remove(dir, ec);
  }
};

// The last segment of a name the browser reports, or nothing usable.
std::optional<std::string> upload_file_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > 255 || name.find('\0') != std::string_view::npos ||
      !valid_utf8(name))
    return std::nullopt;
  return std::string(name);
}

Expected<std::unique_ptr<UploadFile>, std::string> create_upload_file(const std::filesystem::path& base,
                                                                      const std::string& name) {
  auto up = std::make_unique<UploadFile>();
  std::error_code ec;
  std::filesystem::path root = base.empty() ? std::filesystem::temp_directory_path(ec) : base;
  if (ec) return unexpected("no temporary folder for the upload: " + ec.message());
  std::string pattern = (root / "corvana-upload-XXXXXX").string();
  // mkdtemp makes the folder readable by its owner only.
  if (!::mkdtemp(pattern.data())) return unexpected("cannot make a folder for the upload: " + std::string(std::strerror(errno)));
  up->dir = pattern;
  up->file = up->dir / name;
  up->fd = ::open(up->file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (up->fd < 0) {
    std::string err = std::strerror(errno);
    up->file.clear();
    return unexpected("cannot write the upload: " + err);
  }
  return up;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

namespace {

// The table's entry of a command; null for a name the table does not have.
const catalogue::CommandSpec* table_entry(std::string_view command) {
  static const auto by_name = [] {
    std::unordered_map<std::string_view, const catalogue::CommandSpec*> m;
    for (const auto& spec : catalogue::command_table()) m.emplace(spec.name, &spec);
    return m;
  }();
  auto it = by_name.find(command);
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace

std::size_t command_body_cap(std::string_view command) {
  if (command.starts_with(kPluginPrefix)) return plugin_body_cap(command);
  const auto* spec = table_entry(command);
  return spec ? spec->body_cap : catalogue::kDefaultBodyCap;
}

bool takes_large_bodies(std::string_view command) {
  const auto* spec = table_entry(command);
  return spec && spec->body_cap > catalogue::kDefaultBodyCap;
}

bool command_only_reads(std::string_view command) {
  const auto* spec = table_entry(command);
  return spec && spec->access == catalogue::Access::OnlyReads;
}

bool command_leaves_reads_alone(std::string_view command) {
  const auto* spec = table_entry(command);
  return spec && spec->access == catalogue::Access::LeavesReadsAlone;
}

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
  std::vector<std::shared_ptr<http::EventStream>> clients;
  bool clients_closed = false;

  std::mutex replies_m;
  std::vector<std::weak_ptr<PendingReply>> replies;
  bool replies_closed = false;

  // Writes run on the main loop one at a time, in arrival order. A read waits
  // only for the writes that arrived before it, then runs on its own request
  // thread beside other reads, so a long list never holds up a short one.
  std::mutex order_m;
  std::condition_variable order_cv;
  std::uint64_t writes_posted = 0;
  std::uint64_t writes_done = 0;
  int reads_running = 0;
  bool order_closed = false;
  // Reads at once: the database pool also serves the main loop and the runtime.
  static constexpr int kMaxReads = 3;

  PluginEnv plugins;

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
      if (!impl_->hooks.close_requested || impl_->hooks.close_requested(*this)) stop_request(std::nullopt, false);
    });
    reply(catalogue::Answer::resolved("null"));
  };

  const int fixed_port = options_.port;
  auto allowed_host = [this](const http::Request& req) {
    const std::string host = req.header_or("Host");
    const std::string p = ":" + std::to_string(port_.load());
    return iequals(host, "127.0.0.1" + p) || iequals(host, "localhost" + p);
  };
  // The token travels in the Authorization header; an <img> or an EventSource
  // cannot send one, so for stored files and events it may come in the query.
  // Never in a cookie: browsers send a cookie to every port of the host.
  auto token_from = [this](const http::Request& req, bool query) {
    const std::string auth = req.header_or("Authorization");
    if (auth.size() > 7 && iequals(std::string_view(auth).substr(0, 7), "Bearer ") &&
        same_secret(std::string_view(auth).substr(7), token_))
      return true;
    if (query)
      if (auto t = req.param("token"); t && same_secret(*t, token_)) return true;
    return false;
  };
  auto refuse = [](int status, std::string_view text) {
    http::Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = quote_json(text);
    return r;
  };
  auto answered = [](http::Response r) {
    http::Plan p;
    p.answer = std::move(r);
    return p;
  };
  auto from_protocol = [](ProtocolResponse&& r) {
    http::Response res;
    res.status = r.status;
    res.content_type = std::move(r.content_type);
    for (auto& [k, v] : r.headers) res.set_header(k, std::move(v));
    res.body = std::move(r.body);
    return res;
  };
  auto answer_json = [](const http::Request& req, catalogue::Answer&& a) {
    http::Response res;
    res.status = a.ok ? 200 : 400;
    res.content_type = "application/json";
    std::string encoding;
    if (auto packed = compress_answer(req.header_or("Accept-Encoding"), a.json, encoding)) {
      res.set_header("Content-Encoding", encoding);
      res.body = std::move(*packed);
    } else {
      res.body = std::move(a.json);
    }
    res.set_header("Vary", "Accept-Encoding");
    return res;
  };

  // Runs one command and waits for its answer; nothing when the host shuts
  // down first. Plug-in commands and reads run on this request thread, every
  // other command on the main loop.
  auto run_command = [this, &d](catalogue::CommandRequest call) -> std::optional<catalogue::Answer> {
    auto pending = std::make_shared<PendingReply>();
    {
      std::lock_guard lk(d.replies_m);
      if (d.replies_closed) return std::nullopt;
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
    auto handle = [&d](catalogue::CommandRequest call, const std::function<void(catalogue::Answer)>& reply) {
      std::string name = call.name;
      bool known = false;
      try {
        known = d.handler && d.handler(std::move(call), reply);
      } catch (const std::exception& e) {
        return reply(catalogue::Answer::rejected(std::string("command failed: ") + e.what()));
      }
      if (!known) reply(catalogue::Answer::rejected("Command " + name + " not found"));
    };

    if (call.name.starts_with(kPluginPrefix)) {
      dispatch_plugin(d.plugins, kMainWindowLabel, call, reply);
    } else if (command_only_reads(call.name)) {
      {
        std::unique_lock lk(d.order_m);
        const std::uint64_t after = d.writes_posted;
        d.order_cv.wait(lk, [&] {
          return d.order_closed || (d.writes_done >= after && d.reads_running < Impl::kMaxReads);
        });
        if (d.order_closed) return std::nullopt;
        ++d.reads_running;
      }
      handle(std::move(call), reply);
      {
        std::lock_guard lk(d.order_m);
        --d.reads_running;
      }
      d.order_cv.notify_all();
    } else if (command_leaves_reads_alone(call.name)) {
      post_main([handle, call = std::move(call), reply]() mutable { handle(std::move(call), reply); });
    } else {
      // Numbered and queued under one lock, so the numbers follow the queue.
      std::lock_guard lk(d.order_m);
      const std::uint64_t ticket = ++d.writes_posted;
      post_main([&d, handle, call = std::move(call), reply, ticket]() mutable {
        struct Done {
          Impl& d;
          std::uint64_t ticket;
          ~Done() {
            {
              std::lock_guard lk(d.order_m);
              d.writes_done = ticket;
            }
            d.order_cv.notify_all();
          }
        } done{d, ticket};
        handle(std::move(call), reply);
      });
    }
    std::unique_lock lk(pending->m);
    pending->cv.wait(lk, [&] { return pending->answer.has_value() || pending->abandoned; });
    if (!pending->answer) return std::nullopt;
    return std::move(*pending->answer);
  };

  // A command: its body is read (up to the command's cap) before a worker runs it.
  auto command_plan = [=](std::string name) -> http::Plan {
    if (!valid_utf8(name)) return answered(refuse(400, "the command name is not valid UTF-8"));
    http::Plan p;
    p.body_cap = command_body_cap(name);
    p.too_large = [=, cap = p.body_cap] { return refuse(413, too_large_text("the request body of " + name, cap)); };
    p.work = [=](http::Request& req) -> http::Response {
      catalogue::CommandRequest call;
      call.name = name;
      const std::string& body = req.body;
      if (req.header_or("Content-Type").rfind("application/octet-stream", 0) == 0) {
        call.bytes_payload = true;
      } else if (!body.empty()) {
        if (!valid_utf8(body)) return refuse(400, "the request body is not valid UTF-8");
        std::string text = std::move(req.body);
        // A command that takes large bodies (a sync bundle) reads its
        // arguments straight from the checked text, without a parsed copy of
        // every value; a text the check refuses is parsed as any other.
        if (takes_large_bodies(name))
          if (auto checked = json::TextDocument::check(std::move(text), &text))
            call.args_text = std::make_shared<const json::TextDocument>(std::move(*checked));
        if (!call.args_text) {
          try {
            call.args = nlohmann::json::parse(text);
          } catch (const nlohmann::json::exception& e) {
            return refuse(400, std::string("invalid JSON arguments: ") + e.what());
          }
        }
      }
      std::optional<catalogue::Answer> a = run_command(std::move(call));
      if (!a) return refuse(503, "shutting down");
      return answer_json(req, std::move(*a));
    };
    return p;
  };

  // Several reads in one request, answered in order as if each had come on
  // its own: the page gathers the many small reads of its start this way (a
  // browser keeps few connections per host, and each request costs the page
  // time of its own). Only reads may come together, so a batch never holds a
  // write back or runs one out of turn.
  auto batch_plan = [=]() -> http::Plan {
    http::Plan p;
    p.body_cap = command_body_cap("");
    p.too_large = [=, cap = p.body_cap] { return refuse(413, too_large_text("the request body of a batch", cap)); };
    p.work = [=](http::Request& req) -> http::Response {
      const std::string& body = req.body;
      if (!valid_utf8(body)) return refuse(400, "the request body is not valid UTF-8");
      nlohmann::json items;
      try {
        items = nlohmann::json::parse(body);
      } catch (const nlohmann::json::exception& e) {
        return refuse(400, std::string("invalid JSON arguments: ") + e.what());
      }
      if (!items.is_array() || items.empty() || items.size() > kMaxBatchedReads)
        return refuse(400, "a batch is a list of 1 to " + std::to_string(kMaxBatchedReads) + " commands");
      std::vector<catalogue::CommandRequest> calls;
      calls.reserve(items.size());
      for (auto& item : items) {
        auto name = item.is_object() ? item.find("command") : item.end();
        if (name == item.end() || !name->is_string()) return refuse(400, "every command of a batch needs its name");
        catalogue::CommandRequest call;
        call.name = name->get<std::string>();
        if (!command_only_reads(call.name))
          return refuse(400, call.name + " cannot be sent in a batch: only commands that read can");
        if (auto args = item.find("args"); args != item.end() && !args->is_null()) call.args = std::move(*args);
        calls.push_back(std::move(call));
      }
      std::string out = "[";
      for (auto& call : calls) {
        std::optional<catalogue::Answer> a = run_command(std::move(call));
        if (!a) return refuse(503, "shutting down");
        if (out.size() > 1) out += ',';
        out += a->ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
        out += a->json;
        out += '}';
      }
      out += ']';
      return answer_json(req, catalogue::Answer::resolved(std::move(out)));
    };
    return p;
  };

  // A picture the page took from the browser's file picker or a drop: its
  // bytes land in a private temporary file as they arrive, the ordinary import
  // runs on it (same checks, events and cancel), and the file goes again.
  auto import_plan = [=, this](http::Request& req) -> http::Plan {
    auto name = upload_file_name(req.param("name").value_or(""));
    if (!name) return answered(refuse(400, "the picture needs a file name"));
    nlohmann::json args = nlohmann::json::object();
    for (const char* key : {"importId", "initialPersonaId"}) {
      std::optional<std::string> value = req.param(key);
      if (!value) continue;
      if (!valid_utf8(*value)) return answered(refuse(400, std::string("the ") + key + " is not valid UTF-8"));
      args[key] = std::move(*value);
    }
    if (auto length = req.header("Content-Length"); length && *length != "0") {
      // Refused from the announced length before a folder is made for it.
      std::uint64_t n = 0;
      std::from_chars(length->data(), length->data() + length->size(), n);
      if (n > kImportUploadCap) return answered(refuse(413, too_large_text("the picture", kImportUploadCap)));
    }
    auto upload = create_upload_file(options_.upload_dir, *name);
    if (!upload) return answered(refuse(400, upload.error()));
    struct State {
      std::unique_ptr<UploadFile> file;
      int write_error = 0;
    };
    auto state = std::make_shared<State>();
    state->file = std::move(*upload);
    http::Plan p;
    p.body_cap = kImportUploadCap;
    p.too_large = [=] { return refuse(413, too_large_text("the picture", kImportUploadCap)); };
    p.body_sink = [state](std::string_view data) {
      if (write_all(state->file->fd, data.data(), data.size())) return true;
      state->write_error = errno;
      return false;
    };
    p.work = [=, args = std::move(args)](http::Request& req) mutable -> http::Response {
      if (state->write_error)
        return refuse(400, "cannot write the upload: " + std::string(std::strerror(state->write_error)));
      const int fd = std::exchange(state->file->fd, -1);
      if (::close(fd) != 0) return refuse(400, "cannot write the upload: " + std::string(std::strerror(errno)));
      args["sourcePath"] = state->file->file.string();
      catalogue::CommandRequest call;
      call.name = "import_source_image";
      call.args = std::move(args);
      std::optional<catalogue::Answer> a = run_command(std::move(call));
      state->file.reset();
      if (!a) return refuse(503, "shutting down");
      return answer_json(req, std::move(*a));
    };
    return p;
  };

  auto events_plan = [=, &d]() -> http::Plan {
    {
      std::lock_guard lk(d.clients_m);
      if (d.clients_closed) return answered(refuse(503, "shutting down"));
    }
    http::Response head;
    head.content_type = "text/event-stream";
    head.body = "retry: 1000\n: connected\n\n";
    http::Plan p;
    p.answer = std::move(head);
    p.stream = [&d](std::shared_ptr<http::EventStream> stream) {
      std::lock_guard lk(d.clients_m);
      if (!d.clients_closed) d.clients.push_back(std::move(stream));
    };
    return p;
  };

  // Everything else is the front end itself: public, like any web page.
  auto front_end_plan = [=]() -> http::Plan {
    http::Plan p;
    p.work = [=](http::Request& req) -> http::Response {
      ProtocolResponse r = serve_app_asset(req.path);
      std::string encoding;
      if (r.status == 200 && compressible_type(r.content_type)) {
        const std::string accepted = req.header_or("Accept-Encoding");
        if (!r.stored_brotli.empty() && r.stored_brotli.size() < r.body.size() && accepts_coding(accepted, "br")) {
          r.body.assign(r.stored_brotli);
          r.headers.emplace_back("Content-Encoding", "br");
        } else if (auto packed = compress_answer(accepted, r.body, encoding)) {
          r.body = std::move(*packed);
          r.headers.emplace_back("Content-Encoding", encoding);
        }
        r.headers.emplace_back("Vary", "Accept-Encoding");
      }
      return from_protocol(std::move(r));
    };
    return p;
  };

  // Every request: the Host must be this server, an Origin must be this
  // server's; then the route, which needs the token for everything but the
  // front end's own files.
  auto route = [=, this](http::Request& req) -> http::Plan {
    if (!allowed_host(req)) return answered(refuse(403, "forbidden host"));
    if (auto origin = req.header("Origin"); origin && !iequals(*origin, "http://" + req.header_or("Host")))
      return answered(refuse(403, "forbidden origin"));
    const std::string path = percent_decode(req.path);
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (req.method == "POST") {
      if (path.starts_with("/ipc/") && path.size() > 5) {
        if (!token_from(req, false)) return answered(refuse(401, "missing or wrong token"));
        return command_plan(path.substr(5));
      }
      if (path == "/ipc-batch") {
        if (!token_from(req, false)) return answered(refuse(401, "missing or wrong token"));
        return batch_plan();
      }
      if (path == "/import") {
        if (!token_from(req, false)) return answered(refuse(401, "missing or wrong token"));
        return import_plan(req);
      }
      return answered(refuse(404, "not found"));
    }
    if (!get) return answered(refuse(405, "only GET, HEAD and POST are served"));
    if (path.starts_with("/ipc/")) return answered(refuse(405, "use POST"));
    if (path.starts_with("/asset/")) {
      if (!token_from(req, true)) return answered(refuse(401, "missing or wrong token"));
      http::Plan p;
      p.work = [=, this, file = path.substr(6)](http::Request& req) {
        std::optional<std::string> range;
        if (auto r = req.header("Range")) range = std::string(*r);
        return from_protocol(serve_scoped_file(options_.data_dir, file,
                                               range ? std::optional<std::string_view>(*range) : std::nullopt));
      };
      return p;
    }
    if (path == "/events") {
      if (!token_from(req, true)) return answered(refuse(401, "missing or wrong token"));
      return events_plan();
    }
    return front_end_plan();
  };

  // What every answer carries: no type guessing by the browser; and under the
  // routes that take the token (often in the address), nothing kept in the
  // browser's cache, where the user's pictures would outlive their deletion.
  auto harden = [](http::Response& r, bool private_answer) {
    r.set_header("X-Content-Type-Options", "nosniff");
    if (private_answer) r.set_header("Cache-Control", "no-store");
  };
  auto router = [route, harden](http::Request& req) -> http::Plan {
    const std::string p = percent_decode(req.path);
    const bool private_answer =
        p.starts_with("/ipc") || p.starts_with("/import") || p.starts_with("/asset") || p.starts_with("/events");
    http::Plan plan = route(req);
    if (plan.answer) harden(*plan.answer, private_answer);
    if (plan.too_large)
      plan.too_large = [inner = std::move(plan.too_large), harden, private_answer] {
        http::Response r = inner();
        harden(r, private_answer);
        return r;
      };
    if (plan.work)
      plan.work = [inner = std::move(plan.work), harden, private_answer](http::Request& req) {
        http::Response r = inner(req);
        harden(r, private_answer);
        return r;
      };
    return plan;
  };

  d.server = std::make_unique<http::Server>(router);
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
  {
    std::lock_guard lk(d.order_m);
    d.order_closed = true;
  }
  d.order_cv.notify_all();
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
