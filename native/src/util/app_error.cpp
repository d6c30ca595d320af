/*
 * Builds the texts of errors and tells whether one means a full disk. An ErrorCause carries a code
 * and two texts, which AppError's display() and debug() combine with the kind. io_error_needing
 * extends the cause made by ErrorCause::os, and is_disk_full reads the code back by kind: as an
 * errno under Io, as an SQLite result code under Database, Pool and Migration.
 */
#include "util/app_error.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvana {

// SQLite's primary code for a full database or disk (util/ does not include SQLite).
constexpr int kSqliteFull = 13;

namespace {
// Without a default case a compiler can warn when a new Kind is left out here.
const char* kind_name(AppError::Kind k) {
  switch (k) {
    case AppError::Kind::Database: return "Database";
    case AppError::Kind::Pool: return "Pool";
    case AppError::Kind::Migration: return "Migration";
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::InvalidPath: return "InvalidPath";
    case AppError::Kind::NotFound: return "NotFound";
    case AppError::Kind::SecureStorage: return "SecureStorage";
    case AppError::Kind::SecureStorageLocked: return "SecureStorageLocked";
    case AppError::Kind::InvalidInput: return "InvalidInput";
    case AppError::Kind::Oauth: return "Oauth";
    case AppError::Kind::BackgroundTask: return "BackgroundTask";
    case AppError::Kind::Cancelled: return "Cancelled";
    case AppError::Kind::Startup: return "Startup";
  }
  return "";
}

// The texts end in a colon and a space because display() appends the message directly. Startup has
// none, so its message stands alone.
const char* prefix(AppError::Kind k) {
  switch (k) {
    case AppError::Kind::Database: return "database error: ";
    case AppError::Kind::Pool: return "database pool error: ";
    case AppError::Kind::Migration: return "migration error: ";
    case AppError::Kind::Io: return "io error: ";
    case AppError::Kind::InvalidPath: return "invalid path: ";
    case AppError::Kind::NotFound: return "not found: ";
    case AppError::Kind::SecureStorage: return "secure storage error: ";
    case AppError::Kind::SecureStorageLocked: return "secure storage locked: ";
    case AppError::Kind::InvalidInput: return "invalid input: ";
    case AppError::Kind::Oauth: return "oauth error: ";
    case AppError::Kind::BackgroundTask: return "background task error: ";
    case AppError::Kind::Cancelled: return "";
    case AppError::Kind::Startup: return "";
  }
  return "";
}
}  // namespace

// An empty answer means there is no advice for this errno. A used-up quota is worded apart from a
// full disk, since it can occur while the disk still has room.
std::string disk_fault_words(int err) {
  switch (err) {
    case EDQUOT:
      return "the disk quota of your user account is used up; free some space in your account (or ask for a "
             "larger quota), then try again";
    case ENOSPC:
      return "the disk is full; free some space on it, then try again";
    case EROFS:
      return "the disk that holds the library is read-only; mount it for writing (or check why it became "
             "read-only), then try again";
    case EIO:
      return "the disk could not be read or written; it may be failing or disconnected: check it, then try "
             "again";
    case EACCES:
    case EPERM:
      return "Corvana has no permission to write the library's files; give your user account write access "
             "to its folder, then try again";
    default:
      return {};
  }
}

ErrorCause ErrorCause::os(int err) {
  ErrorCause c;
  c.code = err;
  // A later strerror call may overwrite this text, so both strings are built from it at once. On
  // Linux, 28 displays as "No space left on device (os error 28)".
  const char* text = std::strerror(err);
  c.display = std::string(text) + " (os error " + std::to_string(err) + ")";
  c.debug = "Os { code: " + std::to_string(err) + ", message: " + debug_quote(text) + " }";
  return c;
}

std::string AppError::display() const {
  if (kind_ == Kind::Cancelled) return "import cancelled";
  return prefix(kind_) + message();
}

std::string AppError::debug() const {
  if (kind_ == Kind::Cancelled) return "Cancelled";
  std::string out = kind_name(kind_);
  out += '(';
  // A cause's debug text is already formatted and goes in unquoted; a plain message is quoted and
  // escaped here.
  out += cause_ ? cause_->debug : debug_quote(message_);
  out += ')';
  return out;
}


bool is_disk_full(const AppError& e) {
  const auto& cause = e.source();
  if (!cause) return false;
  // Checked before the kind, so a recorded system errno decides for errors of every kind.
  if (cause->system_errno == ENOSPC || cause->system_errno == EDQUOT) return true;
  switch (e.kind()) {
    case AppError::Kind::Io:
      return cause->code == ENOSPC || cause->code == EDQUOT;
    case AppError::Kind::Database:
    case AppError::Kind::Pool:
    case AppError::Kind::Migration:
      // SQLite's extended codes keep the primary code in the low byte: 778, a failed write, gives
      // 10 and does not count as full.
      return (cause->code & 0xff) == kSqliteFull;
    default:
      return false;
  }
}

AppError io_error_needing(int err, const std::string& what, std::uintmax_t needed, const std::string& where) {
  ErrorCause cause = ErrorCause::os(err);
  // Only the display text grows; the code stays as it was, so is_disk_full still recognises the
  // error.
  if ((err == ENOSPC || err == EDQUOT) && needed > 0) {
    cause.display += "; " + what + " needs " + human_size(needed);
    struct statvfs st {};
    // The free space is a bonus: when statvfs fails, the message ends after the size needed.
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize, and is widened
    // before the multiplication.
    if (::statvfs(where.c_str(), &st) == 0)
      cause.display += ", " + human_size(static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize) + " are free in " +
                       where;
  }
  return AppError::io(std::move(cause));
}

std::string human_size(std::uintmax_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1000.0;
  int u = 0;
  // Steps are of 1000, not 1024, and stop at TB, so larger values just get more digits.
  while (v >= 1000.0 && u < 3) {
    v /= 1000.0;
    ++u;
  }
  char buf[32];
  // One decimal below ten, none from there on: 1500 gives "1.5 kB" and 12345678 gives "12 MB".
  std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that the bytes of UTF-8 text, 0x80 and up, are not negative and taken for
  // control characters below; they are copied unchanged.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace corvana
