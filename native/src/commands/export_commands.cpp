#include "commands/export_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "catalogue/command_signatures.hpp"
#include "storage/stored_image_files.hpp"
#include "util/durable_file.hpp"
#include "util/user_dirs.hpp"
#include "util/uuid.hpp"
#include "util/text.hpp"

namespace corvana::commands {

namespace fs = std::filesystem;
using models::ExportFileKind;

namespace {

using utf8::append_code_point;
using utf8::next_code_point;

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

bool is_export_temp_name(std::string_view name) {
  if (!name.starts_with(kExportTempPrefix) || !name.ends_with(kExportTempSuffix)) return false;
  std::string_view id = name.substr(kExportTempPrefix.size());
  id.remove_suffix(kExportTempSuffix.size());
  return storage::is_lower_uuid(id);
}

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
  // Too long a name is shortened before its extension: the file system takes no more.
  if (dot != std::string::npos && ascii_iequals(std::string_view(name).substr(dot + 1), ext))
    return user_dirs::fitted_file_name(std::string_view(name).substr(0, dot), "", std::string_view(name).substr(dot));
  return user_dirs::fitted_file_name(name, "", "." + std::string(ext));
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
                                               utf8::lossy(*own)));
  } else {
    path = fs::path(text + "." + std::string(ext));
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) return unexpected(AppError::invalid_path("export target is a folder"));
  return path;
}

namespace {

// The names our own exports created, on one counter with the moments their
// dialogs opened. A file that was there before an export's dialog opened is
// one the user chose to replace; a file that another export of ours made
// while the dialog was open is a clash (two exports answered the same free
// name), and replacing it would lose that export.
class ExportLedger {
 public:
  std::uint64_t open_dialog() {
    std::lock_guard lock(mutex);
    std::uint64_t ticket = ++clock_;
    open_.insert(ticket);
    return ticket;
  }
  void close_dialog(std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    open_.erase(open_.find(ticket));
    // Only creations after the oldest open dialog still matter.
    std::uint64_t oldest = open_.empty() ? UINT64_MAX : *open_.begin();
    std::erase_if(created_, [&](const auto& entry) { return entry.second < oldest; });
  }
  // Both below under `mutex`.
  bool created_since(const fs::path& path, std::uint64_t ticket) const {
    auto it = created_.find(path);
    return it != created_.end() && it->second > ticket;
  }
  void record_created(const fs::path& path) { created_[path] = ++clock_; }

  std::mutex mutex;  // also held while a final name is claimed

 private:
  std::uint64_t clock_ = 0;
  std::multiset<std::uint64_t> open_;
  std::map<fs::path, std::uint64_t> created_;
};

ExportLedger& export_ledger() {
  static ExportLedger ledger;
  return ledger;
}

// Moves `temp` to `target` only when nothing has that name: answers 0, EEXIST
// or another errno value.
int rename_no_replace(const fs::path& temp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: claim the name first, then fill it.
  int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim < 0) return errno;
  ::close(claim);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(target.c_str());
    return err;
  }
  return 0;
}

constexpr unsigned kMaxNumberedNames = 10000;

}  // namespace

Result<fs::path> write_export_file(const fs::path& path, std::string_view contents,
                                   std::optional<std::uint64_t> dialog_ticket) {
  fs::path target = path;
  std::error_code ec;
  // Saving onto a link replaces the file it points to, and the link stays.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return unexpected(AppError::io_errno(ec.value()));
    target = resolved;
  }
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp = dir / (std::string(kExportTempPrefix) + new_uuid_v4() + std::string(kExportTempSuffix));

  // 0666 less the umask, as any new file of the user's; a replaced file keeps its mode.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return unexpected(AppError::io_errno(errno));
  auto fail = [&](int err) -> Result<fs::path> {
    ::unlink(temp.c_str());
    return unexpected(io_error_needing(err, "the file", contents.size(), dir.string()));
  };
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);
  int err = write_all(fd, contents) ? durable::flush(fd) : errno;
  if (err != 0) {
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);

  fs::path written;
  {
    ExportLedger& ledger = export_ledger();
    std::lock_guard lock(ledger.mutex);
    for (unsigned n = 0; n < kMaxNumberedNames && written.empty(); ++n) {
      fs::path candidate = user_dirs::numbered_name(target, n);
      bool exists = fs::exists(fs::symlink_status(candidate, ec));
      // Only the very name chosen is replaced, never a shortened one.
      if (n == 0 && exists && candidate == target &&
          !(dialog_ticket && ledger.created_since(candidate, *dialog_ticket))) {
        if (::rename(temp.c_str(), candidate.c_str()) != 0) return fail(errno);
        written = path;  // as chosen, a link included
        break;
      }
      if (exists) continue;
      int err = rename_no_replace(temp, candidate);
      if (err == EEXIST) continue;
      if (err != 0) return fail(err);
      ledger.record_created(candidate);
      written = candidate == target ? path : candidate;
    }
  }
  if (written.empty()) return fail(EEXIST);
  // Make the new name durable too; a failure here changes nothing already written.
  (void)durable::flush_folder(dir);
  return written;
}

Result<std::optional<std::string>> save_export_file(AppHandle& app, ExportFileKind kind,
                                                    std::string suggested_name, std::string contents) {
  SaveDialogRequest request;
  request.default_path = export_file_name(suggested_name, kind);
  // The dialog says what it saves.
  request.title = "Export " + request.default_path;
  request.filters.push_back(
      {std::string(export_filter_label(kind)), {std::string(models::export_file_extension(kind))}});
  ExportLedger& ledger = export_ledger();
  std::uint64_t ticket = ledger.open_dialog();
  struct CloseDialog {
    ExportLedger& ledger;
    std::uint64_t ticket;
    ~CloseDialog() { ledger.close_dialog(ticket); }
  } close_dialog{ledger, ticket};
  std::optional<fs::path> chosen = CORVANA_TRY(app.choose_save_path(request));
  if (!chosen) return std::optional<std::string>();
  fs::path target = CORVANA_TRY(export_target_path(*chosen, kind));
  fs::path written = CORVANA_TRY(write_export_file(target, contents, ticket));
  return std::optional<std::string>(utf8::lossy(written.string()));
}

std::vector<catalogue::BodyBinding> export_bodies() {
  using catalogue::bind_body;
  return {
      bind_body<sig::save_export_file>("save_export_file", &save_export_file),
  };
}

}  // namespace corvana::commands
