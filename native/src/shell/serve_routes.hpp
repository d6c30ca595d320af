#pragma once
// What the loopback serve host answers, one method per route: the access
// checks every request passes (Host, Origin, the token), the commands and the
// order they run in, batches of reads, uploads, stored files, the event
// stream and the front end's own files. The host (serve_host.cpp) owns the
// process side: signals, set-up, the main loop and restarts.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/command_spec.hpp"
#include "shell/host.hpp"
#include "shell/http_server.hpp"
#include "shell/plugins.hpp"

namespace corvana::shell {

struct ProtocolResponse;

class ServeRoutes {
 public:
  // What the routes need of the host that runs them.
  struct Env {
    std::string token;
    std::function<int()> port;
    std::filesystem::path data_dir;
    // Where handed-over pictures wait for their import; empty: the system's temporary folder.
    std::filesystem::path upload_dir;
    // Runs a task on the main loop.
    std::function<void(std::function<void()>)> post_main;
    // Set once the host's set-up has run; null until then.
    const InvokeHandler* handler = nullptr;
    const PluginEnv* plugins = nullptr;
    // Takes an opened event stream; false when the host shuts down.
    std::function<bool(std::shared_ptr<http::EventStream>)> add_listener;
    // Whether the host still takes new event streams.
    std::function<bool()> takes_listeners;
  };

  explicit ServeRoutes(Env env);
  ServeRoutes(const ServeRoutes&) = delete;
  ServeRoutes& operator=(const ServeRoutes&) = delete;

  // The router the HTTP server calls for every request (on its I/O thread).
  http::Plan route(http::Request& req);
  // Wakes every request that waits for a command and refuses new ones: the host stops.
  void close();

 private:
  http::Plan checked_route(http::Request& req);
  http::Plan command(std::string name);
  http::Plan batch();
  http::Plan import(http::Request& req);
  http::Plan events();
  http::Plan stored_file(std::string file);
  http::Plan front_end(const http::Request& req);

  bool allowed_host(const http::Request& req) const;
  bool has_token(const http::Request& req, bool in_query) const;
  // Runs one command and waits for its answer; nothing when the host shuts down first.
  std::optional<catalogue::Answer> run_command(catalogue::CommandRequest call);
  void handle(catalogue::CommandRequest call, const std::function<void(catalogue::Answer)>& reply);

  struct PendingReply;

  Env env_;

  std::mutex replies_m_;
  std::vector<std::weak_ptr<PendingReply>> replies_;
  bool replies_closed_ = false;

  // Writes run on the main loop one at a time, in arrival order. A read waits
  // only for the writes that arrived before it, then runs on its own request
  // thread beside other reads, so a long list never holds up a short one.
  std::mutex order_m_;
  std::condition_variable order_cv_;
  std::uint64_t writes_posted_ = 0;
  std::uint64_t writes_done_ = 0;
  int reads_running_ = 0;
  bool order_closed_ = false;
  // Reads at once: the database pool also serves the main loop and the runtime.
  static constexpr int kMaxReads = 3;
};

}  // namespace corvana::shell
