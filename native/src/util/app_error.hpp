#pragma once
// The one error type of the back end. Its display text is all the front end
// learns about a failure, so the texts are fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace corvana {

// The error object of a lower layer (SQLite, the pool, the migration runner,
// the operating system, the shell), kept whole so it can be given back as the cause.
struct ErrorCause {
  std::string display;  // the layer's display text
  std::string debug;    // the layer's debug form
  int code = 0;         // the layer's numeric code (errno, SQLite extended code), 0 when none
  // The operating system's errno behind a SQLite I/O failure (a full disk
  // shows as "disk I/O error" with ENOSPC here), 0 when none.
  int system_errno = 0;

  static ErrorCause text(std::string display) {
    ErrorCause c;
    c.debug = display;
    c.display = std::move(display);
    return c;
  }
  // An operating-system error from an errno value: "No such file or directory (os error 2)".
  static ErrorCause os(int err);
  bool operator==(const ErrorCause&) const = default;
};

class AppError {
 public:
  enum class Kind {
    Database,
    Pool,
    Migration,
    Io,
    InvalidPath,
    NotFound,
    SecureStorage,
    SecureStorageLocked,
    InvalidInput,
    Oauth,
    BackgroundTask,
    Cancelled,
    // Start-up could not complete: the text is written for the user (which
    // file, what happened, what to do) and shown as it stands.
    Startup,
  };

  AppError() : kind_(Kind::Cancelled) {}

  static AppError database(ErrorCause c) { return AppError(Kind::Database, std::move(c)); }
  static AppError pool(ErrorCause c) { return AppError(Kind::Pool, std::move(c)); }
  static AppError migration(ErrorCause c) { return AppError(Kind::Migration, std::move(c)); }
  static AppError io(ErrorCause c) { return AppError(Kind::Io, std::move(c)); }
  static AppError io_errno(int err) { return io(ErrorCause::os(err)); }
  static AppError background_task(ErrorCause c) { return AppError(Kind::BackgroundTask, std::move(c)); }
  static AppError invalid_path(std::string m) { return AppError(Kind::InvalidPath, std::move(m)); }
  static AppError not_found(std::string m) { return AppError(Kind::NotFound, std::move(m)); }
  static AppError secure_storage(std::string m) { return AppError(Kind::SecureStorage, std::move(m)); }
  static AppError secure_storage_locked(std::string m) {
    return AppError(Kind::SecureStorageLocked, std::move(m));
  }
  static AppError invalid_input(std::string m) { return AppError(Kind::InvalidInput, std::move(m)); }
  static AppError oauth(std::string m) { return AppError(Kind::Oauth, std::move(m)); }
  static AppError cancelled() { return AppError(); }
  static AppError startup(std::string text, int code = 0) {
    ErrorCause c = ErrorCause::text(std::move(text));
    c.code = code;
    return AppError(Kind::Startup, std::move(c));
  }
  // Codes of Startup errors a host treats apart.
  static constexpr int kStartupHandedOver = 1;  // another running copy was brought forward

  Kind kind() const { return kind_; }
  // The message of a text variant, or the cause's display text.
  const std::string& message() const { return cause_ ? cause_->display : message_; }

  std::string display() const;
  std::string debug() const;
  // The underlying cause of the five layer variants; nothing for the others.
  const std::optional<ErrorCause>& source() const { return cause_; }

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind k, ErrorCause c) : kind_(k), cause_(std::move(c)) {}
  AppError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}

  Kind kind_;
  std::string message_;
  std::optional<ErrorCause> cause_;
};

template <class T>
using Result = Expected<T, AppError>;

// The cause lies in a full disk or an exhausted quota: SQLITE_FULL, or
// ENOSPC/EDQUOT from the operating system (directly or behind a SQLite I/O error).
bool is_disk_full(const AppError& e);

// An Io error for errno `err`. When the disk is full (ENOSPC, EDQUOT) and the
// size needed is known, the text says it and what is free in `where`:
// "No space left on device (os error 28); copying the image needs 12 MB,
// 1.1 MB are free in /home/a/.local/share/com.corvana.app".
AppError io_error_needing(int err, const std::string& what, std::uintmax_t needed, const std::string& where);

// What a disk fault behind a failed read or write means and what to do about
// it, in plain words ("the disk quota of your account is used up: ..."), for
// EDQUOT, ENOSPC, EROFS, EIO, EACCES and EPERM; empty for any other errno.
std::string disk_fault_words(int err);

// A short size for people: "512 bytes", "12.3 MB", "1.2 GB".
std::string human_size(std::uintmax_t bytes);

// The debug form of a text: in double quotes, with quote, backslash and
// control characters escaped ("a\"b\n").
std::string debug_quote(std::string_view text);

}  // namespace corvana
