#pragma once
// A bare HTTP client over one loopback socket, for tests that need to send
// exactly these bytes (pipelined requests, odd headers, half a request) and
// see what the server does with the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvana::testing {

// One client socket, with a generous receive timeout as a sanity bound only.
class Raw {
 public:
  // `receive_buffer` > 0: the socket's receive buffer, set small for a client that reads nothing.
  explicit Raw(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  bool connected() const { return connected_; }
  void send(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += std::size_t(n);
    }
  }
  // Reads until the buffer holds one whole answer (head and Content-Length
  // body); gives its status and body, or status -1 when the connection ended first.
  struct Answer {
    int status = -1;
    std::string head, body;
  };
  Answer answer() {
    Answer a;
    while (true) {
      std::size_t end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        a.head = buf_.substr(0, end + 4);
        std::size_t length = 0;
        if (auto cl = a.head.find("Content-Length: "); cl != std::string::npos)
          length = std::stoul(a.head.substr(cl + 16));
        if (buf_.size() >= end + 4 + length) {
          a.body = buf_.substr(end + 4, length);
          buf_.erase(0, end + 4 + length);
          if (a.head.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(a.head.c_str() + 9);
          return a;
        }
      }
      if (!fill()) return a;
    }
  }
  // True when the server ends the connection (reading past what it sent).
  bool closed_by_server() {
    while (fill()) buf_.clear();
    return last_read_ == 0;
  }
  // Whatever arrives until `needle` is seen (or the connection ends).
  std::string until(const std::string& needle) {
    while (buf_.find(needle) == std::string::npos)
      if (!fill()) break;
    return buf_;
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    last_read_ = n;
    if (n <= 0) return false;
    buf_.append(tmp, std::size_t(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  ssize_t last_read_ = 1;
  std::string buf_;
};

}  // namespace corvana::testing
