/*
 * Puts pictures and thumbnails into the app data folder, and later finds, measures, checks and
 * deletes them by stored path, a text relative to that folder. An import of a user's file and a
 * write of bytes in memory both end in store_file, which takes the producer of the bytes as a
 * callback and answers the stored path. Reads by stored path go through open_stored_file, which
 * hands back a descriptor; size, header and wholeness are then taken from that descriptor, so the
 * path is not looked up twice. Nothing is remembered between calls.
 */
#include "storage/image_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

#include "storage/image_codec.hpp"
#include "util/fd.hpp"
#include "util/durable_file.hpp"
#include "util/image_format.hpp"
#include "util/storage_path.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace corvana::storage {

namespace fs = std::filesystem;

namespace {

// True when `inner` equals `outer` or lies below it, compared segment by segment.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  // Whole segments are compared because a plain text prefix would lie: "/data/app2/x" starts with
  // "/data/app", yet "app2" differs from "app" and the answer is false.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  // Equal paths also end here, so a caller that needs something strictly below `outer` has to rule
  // out equality itself.
  return true;
}

// Opens (and with `create`, makes) the folders `segments` below `data_dir`
// one by one, refusing a link at every step: our own layout never has links,
// so one there was put by someone else. Sets errno and answers -1 on failure.
Fd open_dir_chain(const fs::path& data_dir, const std::vector<std::string>& segments, bool create) {
  // The data folder itself may be reached through a link; only the segments below it are opened
  // with O_NOFOLLOW.
  Fd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fd();
  for (const auto& seg : segments) {
    if (create) {
      // The error comes back as a value, so it is copied to errno, where store_file looks for the
      // reason.
      if (int err = durable::make_folder_at(dir.get(), seg.c_str()); err != 0) {
        errno = err;
        return Fd();
      }
    }
    // Opened relative to the folder already held, not by full path, so renaming or replacing a
    // parent meanwhile cannot lead the walk elsewhere.
    Fd next(::openat(dir.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return Fd();
    dir = std::move(next);
  }
  return dir;
}

// One write may take fewer bytes than asked: if 300000 of 1048576 are taken, the loop goes on with
// the other 748576. On false, errno still holds the reason and the callers return it.
bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      // Interrupted before any byte was taken: `data` and `len` have not moved, so the same range
      // is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string to_stored_text(const fs::path& relative) {
  std::string text = utf8::lossy(relative.string());
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Writes images/<owner>/<file>.<ext> (or thumbnails/...) and turns the result
// into a stored path after the containment check. `fill` produces the bytes.
// `size` is what the file will take, when known (for a full disk's message).
Result<std::string> store_file(const fs::path& data_dir, const std::string& top, std::string_view owner_id,
                               const std::string& file_name, const std::function<int(int)>& fill,
                               std::uintmax_t size = 0) {
  std::error_code ec;
  // open_dir_chain makes only the segments below the data folder, so the folder itself must exist
  // first.
  fs::create_directories(data_dir, ec);
  if (ec) return unexpected(AppError::io(ErrorCause::os(ec.value())));
  Fd dir = open_dir_chain(data_dir, {top, std::string(owner_id)}, true);
  if (!dir) return unexpected(AppError::io_errno(errno));
  // Through a temporary name, flushed with its folder: the row that will name
  // the file commits only after this answers.
  if (int err = durable::write_file_at(dir.get(), file_name, fill); err != 0)
    return unexpected(io_error_needing(err, top == "thumbnails" ? "the thumbnail" : "the image", size,
                                       data_dir.string()));
  fs::path file = data_dir / top / std::string(owner_id) / file_name;
  // canonical works only on a path that exists, which is why containment is checked after the
  // write and a file found outside is removed again.
  fs::path canon_file = fs::canonical(file, ec);
  if (ec) return unexpected(AppError::io(ErrorCause::os(ec.value())));
  // Both sides are resolved, or a data folder reached through a link would never match the
  // resolved file.
  fs::path canon_dir = fs::canonical(data_dir, ec);
  if (ec) return unexpected(AppError::io(ErrorCause::os(ec.value())));
  if (!lies_inside(canon_file, canon_dir)) {
    fs::remove(canon_file, ec);
    return unexpected(AppError::invalid_path("resolved image path escapes the app data directory"));
  }
  // For example /data/images/ID/ID.png against /data gives images/ID/ID.png.
  fs::path relative = canon_file.lexically_relative(canon_dir);
  if (relative.empty() || *relative.begin() == "..") return unexpected(relative_image_path_error());
  return to_stored_text(relative);
}


// Changes A to Z only, whatever the locale; the bytes of multi-byte characters stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The checks shared by an import and a write of built-in bytes.
Result<std::string> checked_extension(std::string_view owner_id, std::string_view file_id,
                                      std::string_view extension) {
  std::string ext = ascii_lower(extension);
  // Both ids become folder or file names, so demanding a UUID also keeps separators and ".." out
  // of the path.
  if (!is_uuid(owner_id)) return unexpected(AppError::invalid_path("owner id is not a valid identifier"));
  if (!is_uuid(file_id)) return unexpected(AppError::invalid_path("generated id is not a valid identifier"));
  bool allowed = false;
  for (auto a : ALLOWED_EXTENSIONS) allowed = allowed || a == ext;
  if (!allowed) return unexpected(AppError::invalid_path("unsupported image extension: " + ext));
  return ext;
}

}  // namespace

AppError relative_image_path_error() {
  return AppError::invalid_path("failed to compute relative image path");
}

// Makes a name fit for one line of text: each run of control characters becomes one blank, then
// the ends are trimmed. A name of "my", CR, LF, "photo.png" gives "my photo.png". Blanks already
// inside the name are not merged.
std::optional<std::string> display_file_name(const std::string& name) {
  const std::string text = utf8::lossy(name);
  std::string out;
  out.reserve(text.size());
  bool in_control = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    // Moves `i` past the character, which is why the loop has no step of its own.
    UChar32 c = utf8::next_code_point(text, i);
    bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control) {
      if (!in_control) out += ' ';
      in_control = true;
      continue;
    }
    in_control = false;
    out.append(text, start, i - start);
  }
  // Trim blanks (those just put in and any that were there) at both ends.
  std::size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return std::nullopt;
  std::size_t end = out.find_last_not_of(' ');
  return out.substr(begin, end - begin + 1);
}

bool is_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  // uuid_parse needs a terminating NUL, which a string_view does not promise.
  std::string text(id);
  uuid_t parsed;
  return uuid_parse(text.c_str(), parsed) == 0;
}

// Works on the text alone: a path in the answer may name nothing on disk, and links in it are not
// resolved.
std::optional<fs::path> resolve_stored_path(const fs::path& data_dir, std::string_view stored_path) {
  auto relative = validate_storage_path(stored_path);
  if (!relative) return std::nullopt;
  return data_dir / *relative;
}

void delete_stored_image_best_effort(const fs::path& data_dir, std::string_view stored_path) {
  auto path = resolve_stored_path(data_dir, stored_path);
  if (!path) return;
  std::error_code ec;
  auto st = fs::status(*path, ec);
  if (ec || !fs::exists(st)) return;
  // Only single files: a folder stays, like an unlink on it would fail.
  if (fs::is_directory(st)) return;
  auto dir = fs::canonical(data_dir, ec);
  if (ec) return;
  auto file = fs::canonical(*path, ec);
  if (ec) return;
  // Both paths are resolved by now, so a link that leads out of the data folder fails this test
  // and its target stays.
  if (!lies_inside(file, dir) || file == dir) return;
  fs::remove(file, ec);
}

Result<std::string> store_imported_image(const fs::path& data_dir, std::string_view image_id,
                                         const fs::path& source_path, const std::function<bool()>& cancelled) {
  auto name = source_file_name(source_path.string());
  fs::path file_name = name ? fs::path(*name) : fs::path();
  // "photo." has the empty extension; ".png", "." and ".." have none.
  std::string dotted = file_name.extension().string();
  if (dotted.empty() || !utf8::is_valid(dotted))
    return unexpected(AppError::invalid_path("missing file extension"));
  // Drops the dot: ".JPG" becomes "jpg", while "photo." leaves an empty text for checked_extension
  // to judge.
  std::string ext = ascii_lower(std::string_view(dotted).substr(1));
  ext = CORVANA_TRY(checked_extension(image_id, image_id, ext));
  auto shown_name = name ? display_file_name(*name) : std::nullopt;
  const std::string shown = shown_name ? *shown_name : utf8::lossy(source_path.string());

  // The user's file: links are followed, but nothing may block (a FIFO with
  // no writer, a device) and only a regular file is copied, up to the size it
  // had when opened, so a file that keeps growing cannot fill the disk.
  Fd in(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return unexpected(AppError::io_errno(errno));
  // Asked of the open descriptor, not the path, so the file that is checked is the one that is
  // copied.
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return unexpected(AppError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) return unexpected(AppError::invalid_path("not a regular file: " + shown));
  const auto limit = static_cast<std::uint64_t>(st.st_size);

  // The stored name says what the bytes are, whatever the source was called:
  // the type the store answers for a file comes from its extension.
  auto format = sniff_image_format(in.get());
  if (!format) return unexpected(AppError::invalid_input("not a readable JPEG, PNG or WebP image: " + shown));
  // A PNG called photo.jpg is stored with the PNG extension; an extension that already fits its
  // bytes is kept.
  if (!extension_names_format(ext, *format)) ext = std::string(image_format_extension(*format));

  // store_file turns any failure of the callback into an I/O error; this flag lets the end of the
  // method tell a cancellation from a real one.
  bool stopped = false;
  auto copy = [&](int out) -> int {
    std::vector<char> buf(1 << 20);
    std::uint64_t copied = 0;
    while (copied < limit) {
      // Asked once before each block, so a cancellation waits for at most one read and write. An
      // empty `cancelled` means the copy cannot be stopped.
      if (cancelled && cancelled()) {
        stopped = true;
        return ECANCELED;
      }
      // A file of 2621440 bytes is read as 1048576, 1048576 and 524288, if every read is full.
      // Reading goes on from the descriptor's offset, which must be at the first byte when the
      // copy starts.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - copied));
      ssize_t n = ::read(in.get(), buf.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;  // shrank meanwhile: what is there is copied
      if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return errno;
      copied += static_cast<std::uint64_t>(n);
    }
    return 0;
  };
  auto stored = store_file(data_dir, "images", image_id, std::string(image_id) + "." + ext, copy, limit);
  // A request made after the last check goes unnoticed here: the file is stored and its path
  // returned.
  if (!stored && stopped) return unexpected(AppError::cancelled());
  return stored;
}

Result<std::string> store_image_bytes(const fs::path& data_dir, std::string_view owner_id,
                                      std::string_view file_id, std::string_view extension,
                                      std::string_view bytes) {
  // The bytes are not compared with the extension here, so the caller must pass the matching one;
  // check_stored_image calls a mismatch Unreadable.
  std::string ext = CORVANA_TRY(checked_extension(owner_id, file_id, extension));
  auto fill = [&](int out) -> int { return write_all(out, bytes.data(), bytes.size()) ? 0 : errno; };
  return store_file(data_dir, "images", owner_id, std::string(file_id) + "." + ext, fill, bytes.size());
}

// The name depends on the image id alone, so a redrawn thumbnail lands on the same path. Every
// failure gives nothing, without its reason.
std::optional<std::string> store_thumbnail_bytes(const fs::path& data_dir, std::string_view image_id,
                                                 std::string_view bytes) {
  if (!is_uuid(image_id)) return std::nullopt;
  auto fill = [&](int out) -> int { return write_all(out, bytes.data(), bytes.size()) ? 0 : errno; };
  auto stored = store_file(data_dir, "thumbnails", image_id, std::string(image_id) + ".jpg", fill, bytes.size());
  if (!stored) return std::nullopt;
  return *stored;
}

std::optional<std::string> source_file_name(const std::string& source_path) {
  std::string p = source_path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "/a/b//" has become "/a/b" and gives "b"; "/" keeps its slash and leaves an empty name, which
  // is refused.
  auto slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Answers a descriptor the caller must close, or -1 for every kind of failure.
int open_stored_file(const fs::path& data_dir, std::string_view stored_path) {
  auto relative = validate_storage_path(stored_path);
  if (!relative) return -1;
  std::vector<std::string> segments;
  for (const auto& seg : *relative) segments.push_back(seg.string());
  if (segments.empty()) return -1;
  std::string leaf = segments.back();
  segments.pop_back();
  Fd dir = open_dir_chain(data_dir, segments, false);
  if (!dir) return -1;
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns away.
  Fd file(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return -1;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return file.release();
}

// Means "can be opened for reading as a regular file": a folder, a link or a file without read
// permission counts as absent.
bool stored_file_exists(const fs::path& data_dir, std::string_view stored_path) {
  Fd fd(open_stored_file(data_dir, stored_path));
  return static_cast<bool>(fd);
}

std::optional<std::uint32_t> file_size_bytes(const fs::path& data_dir, std::string_view stored_path) {
  Fd fd(open_stored_file(data_dir, stored_path));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly 4 GiB would wrap to 0 in 32 bits, so from that size on there is no answer.
  if (size > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

std::optional<Dimensions> stored_image_dimensions(const fs::path& data_dir, std::string_view stored_path) {
  Fd fd(open_stored_file(data_dir, stored_path));
  if (!fd) return std::nullopt;
  auto header = read_image_header(fd.get());
  if (!header) return std::nullopt;
  // The size as seen upright: 4000 by 3000 with orientation 6 is answered as 3000 by 4000.
  return Dimensions{header->displayed_width(), header->displayed_height()};
}

StoredImageCheck check_stored_image(const fs::path& data_dir, std::string_view stored_path) {
  Fd fd(open_stored_file(data_dir, stored_path));
  if (!fd) return StoredImageCheck::Unreadable;
  auto format = sniff_image_format(fd.get());
  auto dot = stored_path.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(stored_path.substr(dot + 1));
  // Truncated is answered only for a file whose first bytes and extension agree; a wrong or absent
  // extension counts as Unreadable.
  if (!format || !extension_names_format(ext, *format)) return StoredImageCheck::Unreadable;
  return image_file_is_whole(fd.get(), *format) ? StoredImageCheck::Whole : StoredImageCheck::Truncated;
}

// Takes a full path, as resolve_stored_path gives it, and refuses a link only in the last segment.
// Every failure answers 1, so the start-up repair, which looks for values other than 1, passes
// over pictures it cannot read.
int read_image_orientation(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return 1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  auto header = read_image_header(fd.get());
  return header ? header->orientation : 1;
}

}  // namespace corvana::storage
