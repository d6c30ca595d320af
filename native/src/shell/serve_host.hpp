#pragma once
// The loopback serve host: the same back end as the window host, behind an
// HTTP server bound to 127.0.0.1 only. It serves the embedded front end, the
// commands as POST /ipc/<command> (the shell's plug-in commands included),
// pictures to import as POST /import (the browser gives the page no paths),
// stored files under /asset/<absolute path> and the events as server-sent
// events on /events. Everything except the front end's own files needs the
// per-launch token (in the Authorization header; for stored files and events,
// which an <img> or an EventSource asks for, in the query instead; never in a
// cookie, which a browser would send to every port); every request must name
// this server in its Host header, and a cross-origin Origin is refused. The
// HTTP side is shell/http_server: this file holds only the host's policy.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/host.hpp"
#include "shell/http_support.hpp"
#include "shell/plugins.hpp"

namespace corvana::shell {

// The largest request body a command accepts, sized from its largest legitimate
// payload; a longer body is refused with 413 before it is read.
std::size_t command_body_cap(std::string_view command);
// The largest picture a browser may hand over for an import.
inline constexpr std::size_t kImportUploadCap = kLargestPicture;
// True for the commands whose body may be far larger than most (a sync
// bundle): their arguments are read straight from the body's text.
bool takes_large_bodies(std::string_view command);
// True for the commands that only read: they run beside each other instead of
// queueing behind the main loop, after every write that arrived before them.
bool command_only_reads(std::string_view command);
// True for the commands that run on the main loop but touch neither the
// database nor the settings (the credential store, whose calls may wait for an
// unlock prompt; the sync flag; build details): they keep their turn among the
// writes, but reads sent after them do not wait for them.
bool command_leaves_reads_alone(std::string_view command);
// The most commands one batch of reads may carry.
inline constexpr std::size_t kMaxBatchedReads = 256;

struct ServeOptions {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  int port = 0;  // 0: any free port
  // Empty: a fresh random token (32 random bytes, hex) for this launch.
  std::string token;
  // The command line a restart runs again; empty: this process's own.
  std::vector<std::string> argv;
  // Printed once the server listens: "corvana serving at URL" on standard
  // output. Off for embedding in tests.
  bool announce = true;
  // Where exports go, since a browser tab cannot show the back end's save
  // dialog. Empty: the user's download folder (user_dirs::download_dir).
  std::filesystem::path downloads_dir;
  // Where pictures handed over by the browser wait for their import, each in
  // a private folder of its own. Empty: the system's temporary directory.
  std::filesystem::path upload_dir;
};

class ServeHost : public Host {
 public:
  explicit ServeHost(ServeOptions options);
  ~ServeHost() override;
  ServeHost(const ServeHost&) = delete;
  ServeHost& operator=(const ServeHost&) = delete;

  // Runs hooks.setup on this thread, then listens and runs the task queue here
  // until exit(), SIGINT or SIGTERM. Gives the exit code (0 on a signal; 101
  // when the setup failed, after "Failed to setup app: " on standard error;
  // 1 when the port cannot be bound). After restart() it does not return:
  // the process is replaced by a fresh instance.
  int run(HostHooks hooks) override;
  void post_main(std::function<void()> task) override;

  std::filesystem::path data_dir() const override { return options_.data_dir; }
  std::filesystem::path cache_dir() const override { return options_.cache_dir; }
  void emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  void restart() override;
  // No dialog here: the file goes into the download folder (created when
  // missing) under the offered name, numbered when that name is taken.
  Result<std::optional<std::filesystem::path>> choose_save_path(const SaveDialogRequest& request) override;

  // Known once run() listens (0 before).
  int port() const { return port_.load(); }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/#token=TOKEN"
  std::string url() const;
  // Blocks until run() listens or has ended; false when it ended first.
  bool wait_until_listening() const;

  struct Impl;

 private:
  void stop_request(std::optional<int> code, bool from_signal);

  ServeOptions options_;
  std::string token_;
  std::atomic<int> port_{0};
  std::unique_ptr<Impl> impl_;
};

// 32 bytes from /dev/urandom as 64 lower-case hex digits.
std::string random_token_hex();

}  // namespace corvana::shell
