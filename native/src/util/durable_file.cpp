/*
 * Replaces files so that the final name never shows partial content. write_file_at runs the chain
 * of fill, flush, close, rename and folder flush, and the first error ends it and is the one
 * answered. temp_name_for and is_temp_name share one name pattern and must change together.
 */
#include "util/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace corvana::durable {

namespace {

constexpr std::string_view kPartMarker = ".part-";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int flush_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = flush(fd);
  ::close(fd);
  return err;
}

int make_folder_at(int parent, const char* name, mode_t mode) {
  if (::mkdirat(parent, name, mode) != 0) return errno == EEXIST ? 0 : errno;
  return flush(parent);
}

std::string temp_name_for(std::string_view name) {
  // Atomic, so threads writing the same name at once get different temporaries; the pid keeps
  // processes apart.
  static std::atomic<unsigned> counter{0};
  return "." + std::string(name) + std::string(kPartMarker) + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

bool is_temp_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  // The last marker counts, as the target's own name may hold one: ".a.part-x.part-42-0" leaves
  // "42-0".
  auto marker = name.rfind(kPartMarker);
  if (marker == std::string_view::npos || marker < 2) return false;  // ".<at least one char>.part-"
  std::string_view tail = name.substr(marker + kPartMarker.size());
  auto dash = tail.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1));
}

int write_file_at(int dir, const std::string& name, const std::function<int(int)>& fill, mode_t mode) {
  const std::string tmp = temp_name_for(name);
  // O_EXCL fails with EEXIST on a leftover of that name instead of writing into it.
  int out = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) return errno;
  // `fill` must leave the descriptor open, since it is flushed and closed here.
  int err = fill(out);
  if (err == 0) err = flush(out);
  if (::close(out) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return err;
  }
  // An error here comes after the rename: the new file already stands under its final name.
  return flush(dir);
}

}  // namespace corvana::durable
