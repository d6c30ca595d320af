#include "commands/export_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/uuid.hpp"
#include "util/utf8.hpp"

namespace corvana::commands {

namespace fs = std::filesystem;
using models::ExportFileKind;

namespace {

using utf8::next_code_point;

void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(len));
}

// Text that is shown or answered: byte sequences that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) append_code_point(out, next_code_point(bytes, i));
  return out;
}

bool dropped_from_name(UChar32 c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The extension of a path's last component: the text after its last dot,
// where a dot that starts the name does not count ("..": none either).
std::optional<std::string> component_extension(const std::string& name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Result<void> io_failure(int err) { return unexpected(AppError::io_errno(err)); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view export_filter_label(ExportFileKind kind) {
  return kind == ExportFileKind::Json ? "JSON" : "CSV";
}

std::string export_file_name(std::string_view suggested_name, ExportFileKind kind) {
  std::string_view ext = models::export_file_extension(kind);
  size_t cut = suggested_name.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? suggested_name : suggested_name.substr(cut + 1);

  std::vector<UChar32> kept;
  for (size_t i = 0; i < base.size();) {
    UChar32 c = next_code_point(base, i);
    if (!dropped_from_name(c)) kept.push_back(c);
  }
  size_t begin = 0, end = kept.size();
  auto white = [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; };
  while (begin < end && white(kept[begin])) ++begin;
  while (end > begin && white(kept[end - 1])) --end;
  while (begin < end && kept[begin] == '.') ++begin;

  std::string name;
  for (size_t i = begin; i < end; ++i) append_code_point(name, kept[i]);
  if (name.empty()) return "export." + std::string(ext);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && ascii_iequals(std::string_view(name).substr(dot + 1), ext)) return name;
  return name + "." + std::string(ext);
}

Result<fs::path> export_target_path(const fs::path& chosen, ExportFileKind kind) {
  std::string_view ext = models::export_file_extension(kind);
  std::string text = chosen.string();
  // "/somewhere/name/" names the same entry as "/somewhere/name".
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path path(text);
  if (auto own = component_extension(path.filename().string())) {
    if (!ascii_iequals(*own, ext))
      return unexpected(AppError::invalid_path("export must be a ." + std::string(ext) + " file, not ." +
                                               lossy_utf8(*own)));
  } else {
    path = fs::path(text + "." + std::string(ext));
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) return unexpected(AppError::invalid_path("export target is a folder"));
  return path;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view contents) {
  fs::path target = path;
  std::error_code ec;
  // Saving onto a link replaces the file it points to, and the link stays.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return io_failure(ec.value());
    target = resolved;
  }
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp = dir / (".corvana-export-" + new_uuid_v4() + ".tmp");

  // 0666 less the umask, as any new file of the user's; a replaced file keeps its mode.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return io_failure(errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return io_failure(err);
  };
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);
  if (!write_all(fd, contents)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return io_failure(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return io_failure(err);
  }
  // Make the new name durable too; a failure here changes nothing already written.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::optional<std::string>> save_export_file(AppHandle& app, ExportFileKind kind,
                                                    std::string suggested_name, std::string contents) {
  SaveDialogRequest request;
  request.default_path = export_file_name(suggested_name, kind);
  request.filters.push_back(
      {std::string(export_filter_label(kind)), {std::string(models::export_file_extension(kind))}});
  std::optional<fs::path> chosen = CORVANA_TRY(app.choose_save_path(request));
  if (!chosen) return std::optional<std::string>();
  fs::path target = CORVANA_TRY(export_target_path(*chosen, kind));
  CORVANA_TRY_VOID(write_file_atomically(target, contents));
  return std::optional<std::string>(lossy_utf8(target.string()));
}

}  // namespace corvana::commands
