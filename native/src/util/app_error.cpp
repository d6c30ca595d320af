#include "util/app_error.hpp"

#include <cstdio>
#include <cstring>

#include "json/writer.hpp"

namespace corvana {

namespace {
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
  }
  return "";
}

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
  }
  return "";
}
}  // namespace

ErrorCause ErrorCause::os(int err) {
  ErrorCause c;
  c.code = err;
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
  out += cause_ ? cause_->debug : debug_quote(message_);
  out += ')';
  return out;
}

std::string AppError::serialize() const { return json::quote(display()); }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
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
