/*
 * Turns the error that stopped start-up into one Startup error whose text the user can act on.
 * Control enters at describe_startup_failure, which sorts by error kind: database, pool and
 * migration errors go to database_text, input/output errors to folder_text, and other kinds get a
 * general sentence. Those two pick a text from the error's numeric cause and, for the database,
 * from a fresh look at the folder and file on disk. The tests run from the most specific cause to
 * the least, so their order decides which advice is shown. Building the text for a damaged file
 * also makes a copy of that file.
 */
#include "app/startup_failure.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/damage.hpp"
#include "util/app_paths.hpp"
#include "app/database_damage.hpp"

namespace corvana {

namespace fs = std::filesystem;

namespace {

// Why this process may not read and write `path`: an errno, or 0 when it may
// (or the path does not exist).
int access_problem(const fs::path& path) {
  // A path that cannot be found gives 0, so a library file that was never created is not reported
  // as a permission problem. The caller then goes on to the causes it knows from the error itself.
  if (::access(path.c_str(), F_OK) != 0) return 0;
  // Read and write are asked for together, so lacking either one counts as a problem. On a disk
  // mounted read-only the write half fails with EROFS, which the caller tells apart from the
  // EACCES of a missing permission.
  if (::access(path.c_str(), R_OK | W_OK) == 0) return 0;
  // errno still holds the reason of the access call just above; a call put between the two could
  // overwrite it.
  return errno;
}

// Gives a sentence that starts with a space, ready to be appended, or an empty string when the
// file system cannot be asked, so the message around it reads correctly either way.
std::string free_space_note(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return {};
  // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize. The cast
  // comes before the multiplication so that the product is computed in the wide type: 2560 blocks
  // of 4096 bytes give 10485760 bytes.
  const auto free_bytes = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
  return " Only " + human_size(free_bytes) + " are free there now.";
}

// Not a pure text builder: it makes the copy first, because the second sentence depends on how
// that went. A failed copy does not stop the message; its reason is put in the text and the advice
// still follows.
std::string damaged_text(const fs::path& db_file) {
  std::string text = "The library file " + db_file.string() + " is damaged, so Corvana cannot open it.";
  KeptCopy kept = keep_damaged_copy(db_file);
  // An empty failure string is the sign of success, and only then is the path of the copy shown.
  if (kept.failure.empty()) {
    text += " A copy of it as it is was kept at " + kept.copy.string() + ".";
  } else {
    text += " Corvana could not keep a copy of it (" + kept.failure + ").";
  }
  text += " To get your library back: " + damage_advice(db_file, false);
  return text;
}

// The free space is measured on the folder of the library file, since that is the disk the user
// has to clear.
std::string full_text(const fs::path& db_file) {
  return "The disk that holds the library file " + db_file.string() +
         " is full (no space left on the device), so Corvana cannot open it." +
         free_space_note(db_file.parent_path()) + " Free some space on that disk and start Corvana again.";
}

// Names the folder as well as the file, because SQLite also creates its journal or log files
// beside the database, so a writable file in a read-only folder is not enough.
std::string read_only_text(const fs::path& db_file) {
  return "Corvana cannot write to the library file " + db_file.string() +
         ": the file or its folder is read-only. Make the folder " + db_file.parent_path().string() +
         " writable (or mount its disk for writing) and start Corvana again.";
}

// Takes whichever path was refused, the library file or a folder, so the user is sent to the exact
// place whose access has to change.
std::string permission_text(const fs::path& path) {
  return "Corvana has no permission to read and write " + path.string() +
         ". Give your user account read and write access to it (and to its folder), then start Corvana "
         "again.";
}

// A file system cause found by looking at the folder and the file, for the
// causes SQLite only reports as "unable to open database file".
std::optional<std::string> file_system_cause(const fs::path& db_file) {
  // The folder is tested before the file, and the first problem found wins. With a folder of mode
  // 0555 and a file of mode 0644, both owned by an ordinary user, the folder gives EACCES and the
  // text names the folder, although the file itself is writable.
  for (const fs::path& p : {db_file.parent_path(), db_file}) {
    const int problem = access_problem(p);
    // A read-only disk affects the folder and the file alike, so this text is built from the
    // library file whichever of the two paths showed it. The permission text below names the path
    // that was refused.
    if (problem == EROFS) return read_only_text(db_file);
    if (problem == EACCES || problem == EPERM) return permission_text(p);
  }
  // Reached when neither path gave one of the three errno values above; another errno is passed
  // over, and the caller falls back on what the error says.
  return std::nullopt;
}

// Picks the text for a failure to open, check or migrate the library file. Each test returns at
// once, so a new case has to be placed by how specific it is: damage and a full disk come first,
// the generic sentence last.
std::string database_text(const AppError& error, const fs::path& db_file) {
  const ErrorCause* cause = error.source() ? &*error.source() : nullptr;
  // SQLite's extended result codes carry the primary code in their low byte, so the mask makes one
  // test cover a whole family: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, which is
  // SQLITE_IOERR. An error without a cause gives 0, which matches none of the SQLite failure codes
  // tested below.
  const int primary = cause ? cause->code & 0xff : 0;
  const int sys = cause ? cause->system_errno : 0;
  // Comes before every other test because this branch also keeps the copy; a later place would let
  // another text win and leave the damaged file without one.
  if (db::is_damage_code(primary)) return damaged_text(db_file);
  if (is_disk_full(error)) return full_text(db_file);
  // Only a migration error with no SQLite code behind it stops here. One that carries a code, such
  // as SQLITE_READONLY, goes on to the tests below, which can name the real obstacle.
  if (error.kind() == AppError::Kind::Migration && primary == 0) {
    return "Corvana could not bring the library file " + db_file.string() + " up to this version (" +
           error.message() +
           "). The file has not been changed. Start Corvana again; if this keeps happening, "
           "sync your library from another device into a new library.";
  }
  // SQLite can report a file without write permission as read-only too. A file of mode 0444 on a
  // writable disk may arrive as SQLITE_READONLY, yet access gives EACCES, so the look at the disk
  // turns it into the permission text. The read-only text is the answer when that look finds
  // nothing.
  if (primary == SQLITE_READONLY || sys == EROFS) {
    if (auto found = file_system_cause(db_file)) return *found;
    return read_only_text(db_file);
  }
  // The same pattern as for read-only: the disk is asked first, since it can show that the folder
  // is what refuses access or that the disk is mounted read-only. The library file is named only
  // when neither shows up.
  if (primary == SQLITE_PERM || primary == SQLITE_AUTH || sys == EACCES || sys == EPERM) {
    if (auto found = file_system_cause(db_file)) return *found;
    return permission_text(db_file);
  }
  // For the codes that name no reason, SQLITE_CANTOPEN above all. It stands before the
  // input/output test so that a permission or mount problem is not described as a failing disk.
  if (auto found = file_system_cause(db_file)) return *found;
  if (primary == SQLITE_IOERR) {
    return "Reading or writing the library file " + db_file.string() + " failed (" + error.message() +
           "). The disk may be failing or disconnected: check it, then start Corvana again.";
  }
  // A folder with read and write access passes the access checks above, so it has to be recognised
  // by its type. symlink_status does not follow a link, so a link that points to a folder is not
  // taken for one here. With the error code passed in, a failed lookup does not throw; it just
  // makes the test false.
  if (std::error_code ec; fs::is_directory(fs::symlink_status(db_file, ec))) {
    return "The library file " + db_file.string() +
           " is a folder, not a file, so Corvana cannot open it. Move that folder out of " +
           db_file.parent_path().string() + " (or rename it), then start Corvana again.";
  }
  // Tested after the folder case, because SQLite gives this code for a folder in the file's place
  // too, and the advice here would not help with that.
  if (primary == SQLITE_CANTOPEN) {
    return "Corvana cannot open the library file " + db_file.string() + " (" + error.message() +
           "). Check that its folder exists and its disk is connected, then start Corvana again.";
  }
  // The last resort for a code with no text of its own, including 0 when the error has no cause;
  // the error's own message is then the only detail the user gets.
  return "Corvana could not open the library file " + db_file.string() + ": " + error.message() +
         ". Start Corvana again; if this keeps happening, sync your library from another device into a new "
         "library.";
}

// Here the cause's code is read as a plain errno, without the mask used for SQLite codes; setup's
// create_dir_all, for one, builds its error from such a value. An error without a cause gives 0
// and ends in the general text.
std::string folder_text(const AppError& error, const fs::path& data_dir) {
  const int err = error.source() ? error.source()->code : 0;
  // EDQUOT, a used-up disk quota, is answered like a full disk. The free space is asked of the
  // parent folder because the data folder itself may not exist yet, and statvfs fails on a missing
  // path.
  if (err == ENOSPC || err == EDQUOT)
    return "The disk that holds Corvana's data folder " + data_dir.string() +
           " is full (no space left on the device)." + free_space_note(data_dir.parent_path()) +
           " Free some space on that disk and start Corvana again.";
  if (err == EROFS)
    return "Corvana's data folder " + data_dir.string() +
           " is on a read-only disk. Mount it for writing and start Corvana again.";
  // The data folder is named directly, with no second look at the disk, since the errno already
  // tells a refused access from a read-only mount.
  if (err == EACCES || err == EPERM) return permission_text(data_dir);
  return "Corvana could not use its data folder " + data_dir.string() + ": " + error.message() +
         ". Check that the disk is connected and writable, then start Corvana again.";
}

}  // namespace

// The result is always of the Startup kind, so passing it through a second time changes nothing:
// the first test hands it back unaltered.
AppError describe_startup_failure(const AppError& error, const fs::path& data_dir) {
  // Such an error already carries text meant for the user, for example the one setup gives when
  // another running copy holds the data folder. Without this line the default case would wrap it
  // in a second sentence.
  if (error.kind() == AppError::Kind::Startup) return error;
  const fs::path db_file = data_dir / kDatabaseFileName;
  switch (error.kind()) {
    // A failure to get a connection or to migrate concerns the same library file as a plain
    // database error, so the three kinds share one chain of tests.
    case AppError::Kind::Database:
    case AppError::Kind::Pool:
    case AppError::Kind::Migration:
      return AppError::startup(database_text(error, db_file));
    // Input/output errors are described as trouble with the data folder as a whole; the library
    // file is not looked at and no copy is made on this path.
    case AppError::Kind::Io:
      return AppError::startup(folder_text(error, data_dir));
    default:
      // Uses display() where the other texts use message(), and gives no path, because for the
      // remaining kinds neither the library file nor the data folder is known to be the cause.
      return AppError::startup("Corvana could not start: " + error.display() + ". Start it again.");
  }
}

}  // namespace corvana
