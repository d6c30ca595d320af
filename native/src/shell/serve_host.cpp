#include "shell/serve_host.hpp"

#include <brotli/encode.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "shell/app_protocol.hpp"
#include "shell/plugins.hpp"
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

// The Content-Length a request announces; nothing when it sends none or an unreadable one.
std::optional<std::uint64_t> announced_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string v = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

enum class BodyRead { Complete, TooLarge, Broken };

// Reads a request body into memory, stopping as soon as it passes `cap`.
BodyRead read_capped(const httplib::ContentReader& reader, std::size_t cap, std::string& out) {
  bool too_large = false;
  bool ok = reader([&](const char* data, std::size_t n) {
    if (n > cap - out.size()) {
      too_large = true;
      return false;
    }
    out.append(data, n);
    return true;
  });
  if (too_large) return BodyRead::TooLarge;
  return ok ? BodyRead::Complete : BodyRead::Broken;
}

// A refused request leaves its body unread: the connection cannot carry another
// request after it.
void close_after(httplib::Response& res) { res.set_header("Connection", "close"); }

std::string too_large_text(std::string_view what, std::size_t cap) {
  return std::string(what) + " is too large: at most " + std::to_string(cap) + " bytes are accepted";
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

// Whether the client lists `coding` in Accept-Encoding with a q-value above 0.
bool accepts_coding(std::string_view header, std::string_view coding) {
  std::size_t pos = 0;
  while (pos <= header.size()) {
    std::size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    pos = end + 1;
    std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!iequals(name, coding)) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view value = params.substr(q + 2);
    // "q=0", "q=0.0", "q=0.000" refuse the coding; anything else takes it.
    bool zero = !value.empty() && value.front() == '0';
    for (std::size_t i = 1; zero && i < value.size() && value[i] != ' ' && value[i] != ';'; ++i)
      if (value[i] != '.' && value[i] != '0') zero = false;
    return !zero;
  }
  return false;
}

std::optional<std::string> brotli(std::string_view body) {
  std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  // A low quality: on loopback the compressing is what the user waits for.
  if (!BrotliEncoderCompress(3, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> gzip(std::string_view body) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(body.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

bool compressible_type(std::string_view type) {
  return type.starts_with("application/json") || type.starts_with("text/") ||
         type.starts_with("application/javascript") || type.starts_with("application/wasm") ||
         type.starts_with("image/svg+xml");
}

}  // namespace

std::size_t command_body_cap(std::string_view command) {
  constexpr std::size_t MiB = std::size_t(1) << 20;
  // A bundle of a 100,000-image library (ten chunks of ten tags per image, a
  // persona mapping each) measures about 465 MB as JSON (serve_bench); twice that leaves room.
  if (command == "apply_sync_bundle") return 1024 * MiB;
  // A stored picture pulled by sync, its bytes written as JSON numbers ("255,").
  if (command == "plugin:fs|write_file") return 4 * kImportUploadCap + MiB;
  // A template export or the tag statistics of a large library.
  if (command == "save_export_file") return 64 * MiB;
  return 4 * MiB;
}

bool command_only_reads(std::string_view command) {
  // Reads of the library and of settings; none of them writes a row, touches
  // the secret store or waits for a dialog.
  static constexpr std::string_view reads[] = {
      "get_app_setting",
      "get_cached_tag_translations",
      "get_cooccurring_tags",
      "get_latest_token_usage_for_image",
      "get_source_image",
      "get_source_image_delete_impact",
      "get_tag_catalog",
      "get_tag_insights_export",
      "get_token_usage_by_model",
      "get_token_usage_feature_breakdown",
      "get_token_usage_summary",
      "get_untranslated_tag_backlog",
      "get_vault_filter_facets",
      "list_all_persona_source_image_mappings",
      "list_all_prompt_chunks",
      "list_all_source_images",
      "list_all_tag_embeddings",
      "list_dirty_persona_source_image_mappings",
      "list_dirty_personas",
      "list_dirty_prompt_chunks",
      "list_dirty_prompt_templates",
      "list_dirty_source_images",
      "list_dirty_tag_translations",
      "list_dirty_template_folders",
      "list_persona_source_image_mappings_by_image",
      "list_personas",
      "list_prompt_chunks",
      "list_prompt_chunks_by_persona",
      "list_prompt_templates",
      "list_recent_token_usage",
      "list_source_images",
      "list_sync_records",
      "list_tag_translation_status",
      "list_template_folders",
      "list_unmapped_source_images",
      "search_vault_images_paginated",
  };
  return std::binary_search(std::begin(reads), std::end(reads), command);
}

bool command_leaves_reads_alone(std::string_view command) {
  static constexpr std::string_view commands[] = {
      "delete_api_key",
      "delete_sync_refresh_token",
      "get_api_key",
      "get_runtime_info",
      "get_sync_refresh_token",
      "has_api_key",
      "has_sync_refresh_token",
      "retry_secure_storage_unlock",
      "set_api_key",
      "set_sync_in_progress",
      "set_sync_refresh_token",
      "unlock_secure_storage",
  };
  return std::binary_search(std::begin(commands), std::end(commands), command);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> compress_answer(std::string_view accept_encoding, std::string_view body,
                                           std::string& encoding) {
  if (body.size() < kCompressFrom) return std::nullopt;
  std::optional<std::string> out;
  if (accepts_coding(accept_encoding, "br")) {
    out = brotli(body);
    encoding = "br";
  } else if (accepts_coding(accept_encoding, "gzip")) {
    out = gzip(body);
    encoding = "gzip";
  }
  if (!out || out->size() >= body.size()) return std::nullopt;
  return out;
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
  std::vector<std::shared_ptr<SseClient>> clients;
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
  // Reads a command's body of at most `cap` bytes; nothing (and the refusal
  // set on `res`) when it is too large or cannot be read.
  auto read_body = [refuse](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                            std::size_t cap, const std::string& what) -> std::optional<std::string> {
    if (auto length = announced_length(req); length && *length > cap) {
      close_after(res);
      refuse(res, 413, too_large_text(what, cap));
      return std::nullopt;
    }
    std::string body;
    switch (read_capped(reader, cap, body)) {
      case BodyRead::Complete:
        return body;
      case BodyRead::TooLarge:
        close_after(res);
        refuse(res, 413, too_large_text(what, cap));
        return std::nullopt;
      case BodyRead::Broken:
        break;
    }
    close_after(res);
    refuse(res, 400, "the request body could not be read");
    return std::nullopt;
  };
  auto send = [](httplib::Response& res, ProtocolResponse&& r) {
    res.status = r.status;
    for (auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
    res.set_content(std::move(r.body), r.content_type.c_str());
  };

  // What the client accepts is kept aside: the routes compress what they
  // choose to, and the server never compresses on its own (an event stream
  // must not wait in a compressor).
  static constexpr const char* kAcceptEncoding = "X-Corvana-Accept-Encoding";
  auto answer_json = [=](const httplib::Request& req, httplib::Response& res, catalogue::Answer&& a) {
    set_auth_cookie(res);
    res.status = a.ok ? 200 : 400;
    std::string encoding;
    if (auto packed = compress_answer(req.get_header_value(kAcceptEncoding), a.json, encoding)) {
      res.set_header("Content-Encoding", encoding);
      res.set_content(std::move(*packed), "application/json");
    } else {
      res.set_content(std::move(a.json), "application/json");
    }
    res.set_header("Vary", "Accept-Encoding");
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

  // Every request: the Host must be this server, an Origin must be this
  // server's. Encodings and ranges are handled by the routes themselves.
  svr.set_pre_routing_handler([=](const httplib::Request& creq, httplib::Response& res) {
    auto& req = const_cast<httplib::Request&>(creq);
    req.ranges.clear();
    req.headers.erase(kAcceptEncoding);
    if (req.has_header("Accept-Encoding")) req.headers.emplace(kAcceptEncoding, req.get_header_value("Accept-Encoding"));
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

  svr.Post(R"(/ipc/(.+))", [=](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    if (!token_from(req, false, false)) {
      close_after(res);
      return refuse(res, 401, "missing or wrong token");
    }
    res.set_header("Cache-Control", "no-store");
    catalogue::CommandRequest call;
    call.name = req.matches[1];
    if (!valid_utf8(call.name)) {
      close_after(res);
      return refuse(res, 400, "the command name is not valid UTF-8");
    }
    std::optional<std::string> read = read_body(req, res, reader, command_body_cap(call.name),
                                                "the request body of " + call.name);
    if (!read) return;
    const std::string& body = *read;
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/octet-stream", 0) == 0) {
      call.bytes_payload = true;
    } else if (!body.empty()) {
      if (!valid_utf8(body)) return refuse(res, 400, "the request body is not valid UTF-8");
      try {
        call.args = nlohmann::json::parse(body);
      } catch (const nlohmann::json::exception& e) {
        return refuse(res, 400, std::string("invalid JSON arguments: ") + e.what());
      }
    }
    std::optional<catalogue::Answer> a = run_command(std::move(call));
    if (!a) return refuse(res, 503, "shutting down");
    answer_json(req, res, std::move(*a));
  });

  // Several reads in one request, answered in order as if each had come on
  // its own: the page gathers the many small reads of its start this way (a
  // browser keeps few connections per host, and each request costs the page
  // time of its own). Only reads may come together, so a batch never holds a
  // write back or runs one out of turn.
  svr.Post("/ipc-batch", [=](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
    if (!token_from(req, false, false)) {
      close_after(res);
      return refuse(res, 401, "missing or wrong token");
    }
    res.set_header("Cache-Control", "no-store");
    std::optional<std::string> read = read_body(req, res, reader, command_body_cap(""), "the request body of a batch");
    if (!read) return;
    const std::string& body = *read;
    if (!valid_utf8(body)) return refuse(res, 400, "the request body is not valid UTF-8");
    nlohmann::json items;
    try {
      items = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return refuse(res, 400, std::string("invalid JSON arguments: ") + e.what());
    }
    if (!items.is_array() || items.empty() || items.size() > kMaxBatchedReads)
      return refuse(res, 400, "a batch is a list of 1 to " + std::to_string(kMaxBatchedReads) + " commands");
    std::vector<catalogue::CommandRequest> calls;
    calls.reserve(items.size());
    for (auto& item : items) {
      auto name = item.is_object() ? item.find("command") : item.end();
      if (name == item.end() || !name->is_string())
        return refuse(res, 400, "every command of a batch needs its name");
      catalogue::CommandRequest call;
      call.name = name->get<std::string>();
      if (!command_only_reads(call.name))
        return refuse(res, 400, call.name + " cannot be sent in a batch: only commands that read can");
      if (auto args = item.find("args"); args != item.end() && !args->is_null()) call.args = std::move(*args);
      calls.push_back(std::move(call));
    }
    std::string out = "[";
    for (auto& call : calls) {
      std::optional<catalogue::Answer> a = run_command(std::move(call));
      if (!a) return refuse(res, 503, "shutting down");
      if (out.size() > 1) out += ',';
      out += a->ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
      out += a->json;
      out += '}';
    }
    out += ']';
    answer_json(req, res, catalogue::Answer::resolved(std::move(out)));
  });

  // A picture the page took from the browser's file picker or a drop: its
  // bytes land in a private temporary file, the ordinary import runs on it
  // (same checks, events and cancel), and the file goes again.
  svr.Post("/import", [=, this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    if (!token_from(req, false, false)) {
      close_after(res);
      return refuse(res, 401, "missing or wrong token");
    }
    res.set_header("Cache-Control", "no-store");
    if (auto length = announced_length(req); length && *length > kImportUploadCap) {
      close_after(res);
      return refuse(res, 413, too_large_text("the picture", kImportUploadCap));
    }
    auto name = upload_file_name(req.get_param_value("name"));
    if (!name) {
      close_after(res);
      return refuse(res, 400, "the picture needs a file name");
    }
    nlohmann::json args = nlohmann::json::object();
    for (const char* key : {"importId", "initialPersonaId"}) {
      if (!req.has_param(key)) continue;
      std::string value = req.get_param_value(key);
      if (!valid_utf8(value)) {
        close_after(res);
        return refuse(res, 400, std::string("the ") + key + " is not valid UTF-8");
      }
      args[key] = std::move(value);
    }
    auto upload = create_upload_file(options_.upload_dir, *name);
    if (!upload) {
      close_after(res);
      return refuse(res, 400, upload.error());
    }
    std::size_t total = 0;
    bool too_large = false;
    int write_error = 0;
    bool read = reader([&](const char* data, std::size_t n) {
      if (n > kImportUploadCap - total) {
        too_large = true;
        return false;
      }
      total += n;
      if (!write_all((*upload)->fd, data, n)) {
        write_error = errno;
        return false;
      }
      return true;
    });
    if (too_large) {
      close_after(res);
      return refuse(res, 413, too_large_text("the picture", kImportUploadCap));
    }
    if (write_error) {
      close_after(res);
      return refuse(res, 400, "cannot write the upload: " + std::string(std::strerror(write_error)));
    }
    if (!read) {
      close_after(res);
      return refuse(res, 400, "the picture could not be read");
    }
    if (::close((*upload)->fd) != 0) {
      (*upload)->fd = -1;
      return refuse(res, 400, "cannot write the upload: " + std::string(std::strerror(errno)));
    }
    (*upload)->fd = -1;
    args["sourcePath"] = (*upload)->file.string();
    catalogue::CommandRequest call;
    call.name = "import_source_image";
    call.args = std::move(args);
    std::optional<catalogue::Answer> a = run_command(std::move(call));
    upload->reset();
    if (!a) return refuse(res, 503, "shutting down");
    answer_json(req, res, std::move(*a));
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
    ProtocolResponse r = serve_app_asset(target);
    std::string encoding;
    if (r.status == 200 && compressible_type(r.content_type)) {
      const std::string accepted = req.get_header_value(kAcceptEncoding);
      if (!r.stored_brotli.empty() && r.stored_brotli.size() < r.body.size() && accepts_coding(accepted, "br")) {
        r.body.assign(r.stored_brotli);
        r.headers.emplace_back("Content-Encoding", "br");
      } else if (auto packed = compress_answer(accepted, r.body, encoding)) {
        r.body = std::move(*packed);
        r.headers.emplace_back("Content-Encoding", encoding);
      }
      r.headers.emplace_back("Vary", "Accept-Encoding");
    }
    send(res, std::move(r));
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
