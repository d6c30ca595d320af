// The browser host's request handling: one real host on loopback, and every
// input becomes an HTTP request to it (path, extra header lines, body). The
// first byte chooses the method and whether the request carries the token, so
// the fuzzer reaches the routes behind it; whether the body goes chunked
// (unless the header lines give their own length or coding, as they may, twice
// or both); and whether the request is sent two more times behind itself on the
// same connection (pipelined). The commands behind the routes are
// a small stand-in; the plug-in commands are the real ones, on a scratch
// data directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "shell/serve_host.hpp"

namespace fs = std::filesystem;
using namespace corvana;

namespace {

shell::ServeHost* start_host() {
  static fs::path data = fs::temp_directory_path() / ("corvana-serve-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(data / "images" / "a");
  fs::create_directories(data / "thumbnails");
  fs::create_directories(data / "uploads");
  std::ofstream(data / "images" / "a" / "a.jpg") << "stored";
  std::ofstream(data / "corvana.db") << "db";

  shell::ServeOptions o;
  o.data_dir = data;
  o.cache_dir = data / "cache";
  o.upload_dir = data / "uploads";
  o.downloads_dir = data / "downloads";
  o.announce = false;
  o.token = std::string(64, 'a');
  auto* host = new shell::ServeHost(o);

  shell::HostHooks hooks;
  // Nothing a request says ends the host.
  hooks.close_requested = [](AppHandle&) { return false; };
  hooks.exit_requested = [](AppHandle&, std::optional<int>) { return false; };
  hooks.setup = [](AppHandle&) -> Result<shell::InvokeHandler> {
    return shell::InvokeHandler([](catalogue::CommandRequest req, std::function<void(catalogue::Answer)> reply) {
      if (req.name == "get_app_setting" || req.name == "set_app_setting" || req.name == "echo") {
        reply(catalogue::Answer::resolved(req.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        return true;
      }
      if (req.name == "import_source_image") {
        std::string path = req.args.value("sourcePath", std::string());
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        reply(catalogue::Answer::resolved(std::to_string(ec ? 0 : size)));
        return true;
      }
      if (req.name == "later") {
        std::thread([reply] { reply(catalogue::Answer::resolved("1")); }).detach();
        return true;
      }
      return false;
    });
  };
  std::thread([host, hooks] { host->run(hooks); }).detach();
  if (!host->wait_until_listening()) std::abort();
  return host;
}

void exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  // The end of the input is the end of the request.
  ::shutdown(fd, SHUT_WR);
  char buf[65536];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static shell::ServeHost* host = start_host();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // path \0 header lines \0 body
  std::string path, headers, body;
  std::size_t a = rest.find('\0');
  path = rest.substr(0, a);
  if (a != std::string::npos) {
    std::size_t b = rest.find('\0', a + 1);
    headers = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) body = rest.substr(b + 1);
  }
  if (path.empty() || path.front() != '/') path = "/ipc/" + path;
  // The event stream never ends on its own; it is reached without the token only.
  const bool token = (flags & 1) && path.rfind("/events", 0) != 0;

  static const char* methods[] = {"POST", "GET", "PUT", "HEAD"};
  std::string req = std::string(methods[(flags >> 1) & 3]) + " " + path + " HTTP/1.1\r\n";
  req += "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
  if (token) req += "Authorization: Bearer " + host->token() + "\r\n";
  if (flags & 8) req += "Origin: http://127.0.0.1:" + std::to_string(host->port()) + "\r\n";
  if (flags & 16) req += "Accept-Encoding: gzip, br\r\n";
  if (flags & 32) req += "Content-Type: application/octet-stream\r\n";
  for (char c : headers) {
    if (c == '\n') req += '\r';
    req += c;
  }
  if (!headers.empty() && headers.back() != '\n') req += "\r\n";
  const bool own_length =
      headers.find("Content-Length") != std::string::npos || headers.find("Transfer-Encoding") != std::string::npos;
  std::string payload = body;
  if (!own_length && (flags & 128)) {
    req += "Transfer-Encoding: chunked\r\n";
    payload.clear();
    // Chunks of up to 7 bytes, so the sizes and their ends are exercised.
    for (std::size_t i = 0; i < body.size(); i += 7) {
      std::size_t n = std::min<std::size_t>(7, body.size() - i);
      payload += std::to_string(n) + "\r\n" + body.substr(i, n) + "\r\n";
    }
    payload += "0\r\n\r\n";
  } else if (!own_length) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  const std::string head_only = req;
  if (flags & 64) {
    // Pipelined: the same request three times; the last one ends the connection.
    std::string one = head_only + "\r\n" + payload;
    req = one + one + head_only + "Connection: close\r\n\r\n" + payload;
  } else {
    req += "Connection: close\r\n\r\n";
    req += payload;
  }
  exchange(host->port(), req);
  return 0;
}
