#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "shell/host.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace {

// The error code of "another copy is running" among Startup errors.
constexpr int kAlreadyRunningCode = 2;

std::mutex g_mutex;
// What is held for one data folder; kept open until the process ends.
struct Held {
  int file = -1;    // the lock file beside the folder
  int folder = -1;  // the data folder itself
};
std::map<fs::path, Held>& held_locks() {
  static auto* held = new std::map<fs::path, Held>();
  return *held;
}

bool same_file(int fd, const fs::path& path) {
  struct stat a {}, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

AppError already_running(const fs::path& data_dir, const std::string& holder) {
  std::string text = "Corvana is already running with the library in " + data_dir.string();
  if (!holder.empty()) text += " (process " + holder + ")";
  text +=
      ". Only one copy can use a library at a time: switch to the running copy, or quit it and start "
      "again.";
  return AppError::startup(std::move(text), kAlreadyRunningCode);
}

// The lock on the data folder itself: a folder that holds a library cannot
// be removed or replaced under a running copy the way a file beside it can,
// so deleting, replacing or linking the lock file lets no second copy in.
// Gives the descriptor, -1 with EWOULDBLOCK when another copy holds it.
int lock_folder(const fs::path& data_dir, int& err) {
  int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

fs::path beside(const fs::path& data_dir, const char* suffix) {
  fs::path dir = data_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  fs::path parent = dir.parent_path();
  if (parent.empty()) parent = ".";
  return parent / ("." + dir.filename().string() + suffix);
}

std::string read_holder(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char c : s)
    if (c < '0' || c > '9') return {};
  return s;
}

}  // namespace

fs::path instance_lock_path(const fs::path& data_dir) { return beside(data_dir, ".lock"); }
fs::path instance_socket_path(const fs::path& data_dir) { return beside(data_dir, ".sock"); }

Result<void> hold_instance_lock(const fs::path& data_dir) {
  std::lock_guard lock(g_mutex);
  auto& held = held_locks();
  if (auto it = held.find(data_dir); it != held.end()) {
    // Held already; the folder may be a new one since (a reset makes it anew).
    if (same_file(it->second.folder, data_dir)) return {};
    int err = 0;
    int folder = lock_folder(data_dir, err);
    if (folder < 0) {
      if (err == EWOULDBLOCK) return unexpected(already_running(data_dir, read_holder(it->second.file)));
      return unexpected(AppError::io_errno(err));
    }
    ::close(it->second.folder);
    it->second.folder = folder;
    return {};
  }
  const fs::path path = instance_lock_path(data_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The folder first: it is what decides, whatever was done to the file.
  int err = 0;
  int folder = lock_folder(data_dir, err);
  if (folder < 0) {
    if (err != EWOULDBLOCK) return unexpected(AppError::io_errno(err));
    std::string holder;
    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      holder = read_holder(fd);
      ::close(fd);
    }
    return unexpected(already_running(data_dir, holder));
  }
  int fd = -1;
  // The file counts only while the path still names the locked file: one
  // removed or replaced between the open and the lock is opened again, and
  // a link put in its place is removed (the path is ours alone).
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // Not inherited: a program this one starts must not hold the folder after it ends.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      err = errno;
      if (err == ELOOP && ::unlink(path.c_str()) == 0) continue;
      ::close(folder);
      return unexpected(AppError::io_errno(err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      std::string holder = read_holder(fd);
      ::close(fd);
      ::close(folder);
      if (err != EWOULDBLOCK) return unexpected(AppError::io_errno(err));
      return unexpected(already_running(data_dir, holder));
    }
    if (!same_file(fd, path)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    ::close(folder);
    return unexpected(AppError::io_errno(EAGAIN));
  }
  // The holder's process id, for the message a second copy shows.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  held.emplace(data_dir, Held{fd, folder});
  return {};
}

bool is_already_running(const AppError& error) {
  return error.kind() == AppError::Kind::Startup && error.source() &&
         error.source()->code == kAlreadyRunningCode;
}

bool ask_running_copy_to_show(const fs::path& data_dir) {
  const std::string path = instance_socket_path(data_dir).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, shell::kShowRequest, std::strlen(shell::kShowRequest), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(std::strlen(shell::kShowRequest))) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.find('\n') == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[64];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    shown = got == shell::kShowAnswer;
  }
  ::close(fd);
  return shown;
}

}  // namespace corvana
