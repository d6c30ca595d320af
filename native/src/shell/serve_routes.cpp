#include "shell/serve_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "catalogue/command_catalogue.hpp"
#include "json/text_source.hpp"
#include "json/writer.hpp"
#include "shell/app_protocol.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/http_support.hpp"
#include "shell/serve_host.hpp"
#include "util/text.hpp"

namespace corvana::shell {

namespace {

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

http::Response refuse(int status, std::string_view text) {
  http::Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = json::quote(utf8::lossy(text));
  return r;
}

// A request that showed the token: its connection keeps its place when room runs out.
http::Plan trusted(http::Plan p) {
  p.trusted = true;
  return p;
}

http::Plan answered(http::Response r) {
  http::Plan p;
  p.answer = std::move(r);
  return p;
}

http::Response from_protocol(ProtocolResponse&& r) {
  http::Response res;
  res.status = r.status;
  res.content_type = std::move(r.content_type);
  for (auto& [k, v] : r.headers) res.set_header(k, std::move(v));
  res.body = std::move(r.body);
  res.source = std::move(r.source);
  return res;
}

http::Response answer_json(const http::Request& req, catalogue::Answer&& a) {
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
}

// What every answer carries: no type guessing by the browser, no address of
// ours handed to another site; and under the routes that take the token
// (often in the address), nothing kept in the browser's cache, where the
// user's pictures would outlive their deletion.
void harden(http::Response& r, bool private_answer) {
  r.set_header("X-Content-Type-Options", "nosniff");
  if (private_answer) r.set_header("Cache-Control", "no-store");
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

// A command reply travelling from the main loop (or a worker) back to the
// request thread that waits for it.
struct ServeRoutes::PendingReply {
  std::mutex m;
  std::condition_variable cv;
  std::optional<catalogue::Answer> answer;
  bool abandoned = false;
};

ServeRoutes::ServeRoutes(Env env) : env_(std::move(env)) {}

void ServeRoutes::close() {
  {
    std::lock_guard lk(order_m_);
    order_closed_ = true;
  }
  order_cv_.notify_all();
  std::lock_guard lk(replies_m_);
  replies_closed_ = true;
  for (auto& w : replies_)
    if (auto p = w.lock()) {
      {
        std::lock_guard pk(p->m);
        p->abandoned = true;
      }
      p->cv.notify_all();
    }
  replies_.clear();
}

bool ServeRoutes::allowed_host(const http::Request& req) const {
  const std::string host = req.header_or("Host");
  const std::string p = ":" + std::to_string(env_.port());
  return iequals(host, "127.0.0.1" + p) || iequals(host, "localhost" + p);
}

// The token travels in the Authorization header; an <img> or an EventSource
// cannot send one, so for stored files and events it may come in the query.
// Never in a cookie: browsers send a cookie to every port of the host.
bool ServeRoutes::has_token(const http::Request& req, bool in_query) const {
  const std::string auth = req.header_or("Authorization");
  if (auth.size() > 7 && iequals(std::string_view(auth).substr(0, 7), "Bearer ") &&
      same_secret(std::string_view(auth).substr(7), env_.token))
    return true;
  if (in_query)
    if (auto t = req.param("token"); t && same_secret(*t, env_.token)) return true;
  return false;
}

void ServeRoutes::handle(catalogue::CommandRequest call, const std::function<void(catalogue::Answer)>& reply) {
  std::string name = call.name;
  bool known = false;
  try {
    known = env_.handler && *env_.handler && (*env_.handler)(std::move(call), reply);
  } catch (const std::exception& e) {
    return reply(catalogue::Answer::rejected(std::string("command failed: ") + e.what()));
  }
  if (!known) reply(catalogue::Answer::rejected("Command " + name + " not found"));
}

// Plug-in commands and reads run on this request thread, every other command
// on the main loop.
std::optional<catalogue::Answer> ServeRoutes::run_command(catalogue::CommandRequest call) {
  auto pending = std::make_shared<PendingReply>();
  {
    std::lock_guard lk(replies_m_);
    if (replies_closed_) return std::nullopt;
    std::erase_if(replies_, [](const std::weak_ptr<PendingReply>& w) { return w.expired(); });
    replies_.push_back(pending);
  }
  auto reply = [pending](catalogue::Answer a) {
    {
      std::lock_guard lk(pending->m);
      if (pending->answer) return;  // answered once already
      pending->answer = std::move(a);
    }
    pending->cv.notify_all();
  };

  if (call.name.starts_with(kPluginPrefix)) {
    dispatch_plugin(*env_.plugins, kMainWindowLabel, call, reply);
  } else if (command_only_reads(call.name)) {
    {
      std::unique_lock lk(order_m_);
      const std::uint64_t after = writes_posted_;
      order_cv_.wait(lk, [&] { return order_closed_ || (writes_done_ >= after && reads_running_ < kMaxReads); });
      if (order_closed_) return std::nullopt;
      ++reads_running_;
    }
    handle(std::move(call), reply);
    {
      std::lock_guard lk(order_m_);
      --reads_running_;
    }
    order_cv_.notify_all();
  } else if (command_leaves_reads_alone(call.name)) {
    env_.post_main([this, call = std::move(call), reply]() mutable { handle(std::move(call), reply); });
  } else {
    // Numbered and queued under one lock, so the numbers follow the queue.
    std::lock_guard lk(order_m_);
    const std::uint64_t ticket = ++writes_posted_;
    env_.post_main([this, call = std::move(call), reply, ticket]() mutable {
      struct Done {
        ServeRoutes& routes;
        std::uint64_t ticket;
        ~Done() {
          {
            std::lock_guard lk(routes.order_m_);
            routes.writes_done_ = ticket;
          }
          routes.order_cv_.notify_all();
        }
      } done{*this, ticket};
      handle(std::move(call), reply);
    });
  }
  std::unique_lock lk(pending->m);
  pending->cv.wait(lk, [&] { return pending->answer.has_value() || pending->abandoned; });
  if (!pending->answer) return std::nullopt;
  return std::move(*pending->answer);
}

// A command: its body is read (up to the command's cap) before a worker runs it.
http::Plan ServeRoutes::command(std::string name) {
  if (!valid_utf8(name)) return answered(refuse(400, "the command name is not valid UTF-8"));
  http::Plan p;
  p.body_cap = command_body_cap(name);
  p.too_large = [name, cap = p.body_cap] { return refuse(413, too_large_text("the request body of " + name, cap)); };
  p.work = [this, name](http::Request& req) -> http::Response {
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
}

// Several reads in one request, answered in order as if each had come on
// its own: the page gathers the many small reads of its start this way (a
// browser keeps few connections per host, and each request costs the page
// time of its own). Only reads may come together, so a batch never holds a
// write back or runs one out of turn.
http::Plan ServeRoutes::batch() {
  http::Plan p;
  p.body_cap = command_body_cap("");
  p.too_large = [cap = p.body_cap] { return refuse(413, too_large_text("the request body of a batch", cap)); };
  p.work = [this](http::Request& req) -> http::Response {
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
}

// A picture the page took from the browser's file picker or a drop: its
// bytes land in a private temporary file as they arrive, the ordinary import
// runs on it (same checks, events and cancel), and the file goes again.
http::Plan ServeRoutes::import(http::Request& req) {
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
  auto upload = create_upload_file(env_.upload_dir, *name);
  if (!upload) return answered(refuse(400, upload.error()));
  struct State {
    std::unique_ptr<UploadFile> file;
    int write_error = 0;
  };
  auto state = std::make_shared<State>();
  state->file = std::move(*upload);
  http::Plan p;
  p.body_cap = kImportUploadCap;
  p.too_large = [] { return refuse(413, too_large_text("the picture", kImportUploadCap)); };
  p.body_sink = [state](std::string_view data) {
    if (write_all(state->file->fd, data.data(), data.size())) return true;
    state->write_error = errno;
    return false;
  };
  p.work = [this, state, args = std::move(args)](http::Request& req) mutable -> http::Response {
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
}

http::Plan ServeRoutes::events() {
  if (!env_.takes_listeners()) return answered(refuse(503, "shutting down"));
  http::Response head;
  head.content_type = "text/event-stream";
  head.body = "retry: 1000\n: connected\n\n";
  http::Plan p;
  p.answer = std::move(head);
  p.stream = [add = env_.add_listener](std::shared_ptr<http::EventStream> stream) { add(std::move(stream)); };
  return p;
}

http::Plan ServeRoutes::stored_file(std::string file) {
  http::Plan p;
  p.work = [this, file = std::move(file)](http::Request& req) {
    std::optional<std::string> range;
    if (auto r = req.header("Range")) range = std::string(*r);
    // Read from the file as it goes out: a large picture is never held whole.
    return from_protocol(serve_scoped_file(env_.data_dir, file,
                                           range ? std::optional<std::string_view>(*range) : std::nullopt, true));
  };
  return p;
}

// Everything else is the front end itself: public, like any web page. It is
// never decoded for one answer alone: a client that takes Brotli gets the
// stream the build stored, at once; any other the decoded file that every
// answer sending it at the moment shares (decoded on a worker when none is).
http::Plan ServeRoutes::front_end(const http::Request& req) {
  ProtocolResponse r = locate_app_asset(req.path);
  if (!r.asset) return answered(from_protocol(std::move(r)));
  const EmbeddedAsset& asset = *r.asset;
  if (compressible_type(r.content_type)) {
    r.headers.emplace_back("Vary", "Accept-Encoding");
    if (r.stored_brotli.size() < asset.size && accepts_coding(req.header_or("Accept-Encoding"), "br")) {
      r.headers.emplace_back("Content-Encoding", "br");
      r.source = std::make_shared<StaticBytesSource>(asset.stored);
      return answered(from_protocol(std::move(r)));
    }
  }
  http::Plan p;
  p.work = [head = std::make_shared<ProtocolResponse>(std::move(r))](http::Request&) {
    std::shared_ptr<const std::string> bytes = shared_decoded(*head->asset);
    if (!bytes) return refuse(500, "damaged embedded asset");
    head->source = std::make_shared<SharedBytesSource>(std::move(bytes));
    return from_protocol(std::move(*head));
  };
  return p;
}

// Every request: the Host must be this server, an Origin must be this
// server's; then the route, which needs the token for everything but the
// front end's own files.
http::Plan ServeRoutes::checked_route(http::Request& req) {
  if (!allowed_host(req)) return answered(refuse(403, "forbidden host"));
  if (auto origin = req.header("Origin"); origin && !iequals(*origin, "http://" + req.header_or("Host")))
    return answered(refuse(403, "forbidden origin"));
  const std::string path = percent_decode(req.path);
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (req.method == "POST") {
    if (path.starts_with("/ipc/") && path.size() > 5) {
      if (!has_token(req, false)) return answered(refuse(401, "missing or wrong token"));
      return trusted(command(path.substr(5)));
    }
    if (path == "/ipc-batch") {
      if (!has_token(req, false)) return answered(refuse(401, "missing or wrong token"));
      return trusted(batch());
    }
    if (path == "/import") {
      if (!has_token(req, false)) return answered(refuse(401, "missing or wrong token"));
      return trusted(import(req));
    }
    return answered(refuse(404, "not found"));
  }
  if (!get) return answered(refuse(405, "only GET, HEAD and POST are served"));
  if (path.starts_with("/ipc/")) return answered(refuse(405, "use POST"));
  if (path.starts_with("/asset/")) {
    if (!has_token(req, true)) return answered(refuse(401, "missing or wrong token"));
    return trusted(stored_file(path.substr(6)));
  }
  if (path == "/events") {
    if (!has_token(req, true)) return answered(refuse(401, "missing or wrong token"));
    return trusted(events());
  }
  return front_end(req);
}

http::Plan ServeRoutes::route(http::Request& req) {
  const std::string p = percent_decode(req.path);
  const bool private_answer =
      p.starts_with("/ipc") || p.starts_with("/import") || p.starts_with("/asset") || p.starts_with("/events");
  http::Plan plan = checked_route(req);
  if (plan.answer) harden(*plan.answer, private_answer);
  if (plan.too_large)
    plan.too_large = [inner = std::move(plan.too_large), private_answer] {
      http::Response r = inner();
      harden(r, private_answer);
      return r;
    };
  if (plan.work)
    plan.work = [inner = std::move(plan.work), private_answer](http::Request& req) {
      http::Response r = inner(req);
      harden(r, private_answer);
      return r;
    };
  return plan;
}

}  // namespace corvana::shell
