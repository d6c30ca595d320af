/*
 * Checks stored paths segment by segment, splitting at '/'. Both public functions put the segments
 * through segment_ok and stop at the first bad one. A leading, doubled or trailing slash and an
 * empty path each yield an empty segment, which segment_ok refuses, so absolute paths need no test
 * of their own.
 */
#include "util/storage_path.hpp"

#include <array>
#include <string>
#include <vector>

namespace corvana {

namespace {

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Leaves out backslash and colon, so no Windows separator or drive prefix gets through.
bool allowed_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool segment_ok(std::string_view seg) {
  // Windows drops a trailing dot, so "a." would name the same file as "a".
  if (seg.empty() || seg == "." || seg == ".." || seg.back() == '.') return false;
  for (unsigned char c : seg)
    if (!allowed_byte(c)) return false;
  // Windows reserves a device name whatever its extension: "nul.tar.gz" has the stem "nul" and
  // fails, "null.txt" passes.
  std::string_view stem = seg.substr(0, seg.find('.'));
  for (auto name : kReservedNames)
    if (ascii_iequal(stem, name)) return false;
  return true;
}

}  // namespace

// Must split as validate_storage_path does, or the two would disagree.
bool is_storage_path(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!segment_ok(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<std::filesystem::path> validate_storage_path(std::string_view path) {
  std::filesystem::path out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!segment_ok(seg)) {
      return unexpected(AppError::invalid_path("not a plain relative storage path (segment " +
                                               debug_quote(seg) + "): " + std::string(path)));
    }
    out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace corvana
