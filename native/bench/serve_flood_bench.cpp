// Local clients without the token against a real browser host (the
// `corvana --serve` program beside this one, on a data folder of its own),
// while the page's own client sends an ordinary command every 100 ms:
//
//   1. 100 clients ask for the largest file of the front end and never read
//      their answer (a 4 KiB receive buffer each), once taking no coding and
//      once taking Brotli;
//   2. 1,000 clients each send 8 requests at once for the largest script and
//      never read.
//
// For each it prints the host's peak memory during the flood, its memory 10 s
// after the clients have gone, and the command's slowest answer (and how many
// took longer than a second or got none).
//
//   serve_flood_bench [SECONDS]     (how long each flood lasts; default 10)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedded_assets.hpp"
#include "shell/http_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

Host start_host(const fs::path& root) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "corvana";
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Host h;
  h.pid = ::fork();
  if (h.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(program.c_str(), program.c_str(), "--serve", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (auto at = line.find("http://127.0.0.1:"); at != std::string::npos) {
      h.port = std::atoi(line.c_str() + at + 17);
      h.token = line.substr(line.find("#token=") + 7);
      break;
    }
    line.clear();
  }
  // The host's later lines go on reading into nothing.
  std::thread([fd = out[0]] {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }).detach();
  if (h.port == 0) {
    std::fprintf(stderr, "serve_flood_bench: the host did not start (%s)\n", program.c_str());
    std::exit(1);
  }
  return h;
}

// The host's resident memory now, in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    std::getline(in, key);
  }
  return 0;
}

int connect_to(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += std::size_t(n);
  }
}

// One ordinary command of the page on a fresh connection; its time in ms, or
// a negative number when no whole answer came within 5 s.
double probe(const Host& h) {
  const auto start = Clock::now();
  int fd = connect_to(h.port);
  if (fd < 0) return -1;
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string body = "{}";
  send_all(fd, "POST /ipc/list_personas HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port) +
                   "\r\nAuthorization: Bearer " + h.token +
                   "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string got;
  char buf[8192];
  bool whole = false;
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = got.find("Content-Length: ");
    if (cl != std::string::npos && got.size() >= end + 4 + std::stoul(got.substr(cl + 16))) {
      whole = got.starts_with("HTTP/1.1 200 ");
      break;
    }
  }
  ::close(fd);
  if (!whole) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double peak_mb = 0, settled_mb = 0, worst_ms = 0;
  int probes = 0, slow = 0, missed = 0;
};

// Runs `flood` (which opens the clients and returns them) for `seconds`
// while sampling the host's memory and probing its command.
template <class Flood>
Figures run(const Host& h, int seconds, Flood flood) {
  Figures f;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      f.peak_mb = std::max(f.peak_mb, rss_mb(h.pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread prober([&] {
    while (!done) {
      double ms = probe(h);
      ++f.probes;
      if (ms < 0) {
        ++f.missed;
      } else {
        f.worst_ms = std::max(f.worst_ms, ms);
        if (ms > 1000) ++f.slow;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<int> clients = flood();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int fd : clients)
    if (fd >= 0) ::close(fd);
  done = true;
  prober.join();
  sampler.join();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  f.settled_mb = rss_mb(h.pid);
  return f;
}

void print(const char* what, const Figures& f, double before) {
  std::printf("%s\n  memory: %.0f MB before, %.0f MB at the peak, %.0f MB 10 s after the clients left\n", what, before,
              f.peak_mb, f.settled_mb);
  std::printf("  the page's command: slowest %.0f ms over %d probes; %d over 1 s, %d unanswered\n", f.worst_ms,
              f.probes, f.slow, f.missed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  ::signal(SIGPIPE, SIG_IGN);
  corvana::shell::http::raise_open_file_limit();

  const corvana::shell::EmbeddedAsset* largest = nullptr;
  const corvana::shell::EmbeddedAsset* script = nullptr;
  for (const auto& a : corvana::shell::embedded_assets().assets) {
    if (!largest || a.size > largest->size) largest = &a;
    if (a.key.ends_with(".js") && (!script || a.size > script->size)) script = &a;
  }
  if (!largest || !script) {
    std::fprintf(stderr, "serve_flood_bench: the build embeds no front end\n");
    return 1;
  }

  char pattern[] = "/tmp/corvana-flood-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  Host h = start_host(root);
  // The host settles after its start (the demo card, the first reads).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int i = 0; i < 5; ++i) probe(h);

  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(h.port) + "\r\n";
  std::printf("flood bench: %s (%zu bytes, %zu stored), script %s (%zu bytes), %d s each\n", largest->key.c_str(),
              largest->size, largest->stored.size(), script->key.c_str(), script->size, seconds);

  for (const char* coding : {"identity", "br"}) {
    const double before = rss_mb(h.pid);
    Figures f = run(h, seconds, [&] {
      std::vector<int> fds;
      const std::string request = "GET " + largest->key + " HTTP/1.1\r\n" + host_line +
                                  "Accept-Encoding: " + coding + "\r\n\r\n";
      for (int i = 0; i < 100; ++i) {
        int fd = connect_to(h.port, 4096);
        if (fd >= 0) send_all(fd, request);
        fds.push_back(fd);
      }
      return fds;
    });
    const std::string what = std::string("100 clients that never read ") + largest->key + " (" + coding + "):";
    print(what.c_str(), f, before);
  }

  {
    const double before = rss_mb(h.pid);
    Figures f = run(h, seconds, [&] {
      std::vector<int> fds;
      std::string request;
      for (int i = 0; i < 8; ++i)
        request += "GET " + script->key + " HTTP/1.1\r\n" + host_line + "Accept-Encoding: identity\r\n\r\n";
      for (int i = 0; i < 1000; ++i) {
        int fd = connect_to(h.port, 4096);
        if (fd >= 0) {
          // Sent without waiting: a client the host has pushed out is simply gone.
          ::fcntl(fd, F_SETFL, O_NONBLOCK);
          [[maybe_unused]] auto n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        }
        fds.push_back(fd);
      }
      return fds;
    });
    print("1000 clients that pipeline 8 requests each and never read:", f, before);
  }

  ::kill(h.pid, SIGTERM);
  int status = 0;
  ::waitpid(h.pid, &status, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
