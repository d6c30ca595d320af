#include "db/db_connection.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "db/counting_functions.hpp"
#include "db/damage.hpp"
#include "db/flush_failure.hpp"
#include "db/pool_core.hpp"

namespace corvana::db {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kMaxHostParameters = 32766;

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// The system's reason behind a failed read or write on `db` that SQLite did
// not keep: the file's own last error, or else what a small write of our own
// beside the file meets (a full disk or quota, a read-only disk). 0 when
// neither tells.
int disk_fault_of(sqlite3* db) {
  int err = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &err) == SQLITE_OK && err != 0) return err;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return 0;
  const std::filesystem::path probe =
      std::filesystem::path(name).parent_path() / (".corvana-probe-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EROFS || errno == ENOSPC || errno == EDQUOT ? errno : 0;
  static const char block[4096] = {};
  if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block) || ::fdatasync(fd) != 0) err = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return err == EROFS || err == ENOSPC || err == EDQUOT || err == EIO ? err : 0;
}

ErrorCause sqlite_cause(std::string message, int code) {
  ErrorCause c;
  c.code = code;
  c.debug = "SqliteFailure(code: " + std::to_string(code) + ", " + debug_quote(message) + ")";
  c.display = std::move(message);
  return c;
}

}  // namespace

AppError sqlite_error(sqlite3* db, int rc) {
  int code = rc;
  int system_errno = 0;
  std::string message;
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    code = sqlite3_extended_errcode(db);
    message = sqlite3_errmsg(db);
    system_errno = sqlite3_system_errno(db);
  } else {
    message = sqlite3_errstr(rc);
  }
  if (code == SQLITE_CONSTRAINT_COMMITHOOK) {
    // Our own refusal (see refuse_commit_when_damaged), told as what it is.
    if (database_damaged()) {
      message = "the library file is damaged, so nothing more is saved into it";
    } else if (auto failed = pending_flush_failure()) {
      message = "nothing was saved: " + *failed;
      system_errno = 0;
    }
  } else if (const int primary = code & 0xff;
             primary == SQLITE_IOERR || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) {
    // SQLite says "disk I/O error" for a full quota and a read-only disk
    // alike, and does not always keep the system's reason.
    if (system_errno == 0 && db != nullptr) system_errno = disk_fault_of(db);
    if (std::string words = disk_fault_words(system_errno); !words.empty()) message += ": " + words;
  }
  ErrorCause cause = sqlite_cause(std::move(message), code);
  cause.system_errno = system_errno;
  AppError error = AppError::database(std::move(cause));
  // Whatever statement meets a damaged file, the whole program stops writing to it.
  note_failure(db, code, error);
  return error;
}

AppError database_error(std::string message) {
  ErrorCause c = ErrorCause::text(std::move(message));
  return AppError::database(std::move(c));
}

// ---------------------------------------------------------------- Statement

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(db, rc));
  if (stmt == nullptr) return unexpected(database_error("no SQL statement given"));
  Statement st(db, stmt);
  for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      return unexpected(database_error("Multiple statements provided"));
    }
  }
  return st;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_slot_(std::exchange(other.cache_slot_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    dispose();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_slot_ = std::exchange(other.cache_slot_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { dispose(); }

void Statement::dispose() {
  if (!stmt_) return;
  if (cache_slot_) {
    // Reset so that it holds no read snapshot while it waits in the cache.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *cache_slot_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_slot_ = nullptr;
}

Statement& Statement::check_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite_error(db_, rc);
  return *this;
}

Statement& Statement::fail_bind(int index, const char* what) {
  if (!bind_error_)
    bind_error_ = database_error(std::string(what) + " for parameter " + std::to_string(index));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, const char* value) {
  if (value == nullptr) return bind(index, nullptr);
  return bind(index, std::string_view(value));
}

Statement& Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Statement& Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Statement& Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::bind_pointer(int index, void* pointer, const char* type) {
  return check_bind(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must still read back as a blob, not as NULL.
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  if (bind_error_) return unexpected(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError err = sqlite_error(db_, rc);
  sqlite3_reset(stmt_);
  return unexpected(std::move(err));
}

Result<std::int64_t> Statement::run() {
  while (CORVANA_TRY(step())) {
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "";
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

AppError Statement::type_error(int col, int type) const {
  return database_error("Invalid column type " + std::string(type_name(type)) +
                        " at index: " + std::to_string(col) + ", name: " + column_name(col));
}

Result<std::int64_t> Statement::get_int64(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_INTEGER) return unexpected(type_error(col, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::get_optional_int64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(CORVANA_TRY(get_int64(col)));
}

Result<double> Statement::get_double(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return unexpected(type_error(col, type));
  return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>> Statement::get_optional_double(int col) const {
  if (is_null(col)) return std::optional<double>{};
  return std::optional<double>(CORVANA_TRY(get_double(col)));
}

Result<std::string> Statement::get_text(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT) return unexpected(type_error(col, type));
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<std::string_view> Statement::get_text_view(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT) return unexpected(type_error(col, type));
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Statement::get_optional_text_view(int col) const {
  if (is_null(col)) return std::optional<std::string_view>{};
  return std::optional<std::string_view>(CORVANA_TRY(get_text_view(col)));
}

Result<std::optional<std::string>> Statement::get_optional_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  return std::optional<std::string>(CORVANA_TRY(get_text(col)));
}

Result<std::vector<std::uint8_t>> Statement::get_blob(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_BLOB) return unexpected(type_error(col, type));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int size = sqlite3_column_bytes(stmt_, col);
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(data, data + size);
}

Result<bool> Statement::get_bool(int col) const { return CORVANA_TRY(get_int64(col)) != 0; }

// ------------------------------------------------------------- DbConnection

DbConnection::Raw::~Raw() {
  for (auto& [sql, entry] : statements.entries) sqlite3_finalize(entry->stmt);
  statements.entries.clear();
  if (db) {
    ConnectionCustomizer::on_release(db);
    // The last connection to close would copy the log back into a damaged
    // file and reset it: the file and its log stay as the damage left them.
    if (database_damaged()) (void)sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (wal_hooked) remove_wal_hook(db);
    sqlite3_close_v2(db);
  }
}

Result<void> ConnectionCustomizer::on_acquire(sqlite3* db) {
  int rc = sqlite3_exec(db, std::string(kSetupBatch).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(db, rc));
  rc = sqlite3_exec(db, std::string(kReadTuning).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(db, rc));
  return {};
}

namespace {

// Once the file is known damaged no transaction commits into it, also on a
// connection that was borrowed before (the pool makes the ones it hands out
// afterwards query-only): the commit turns into a rollback.
// The same while a flush of earlier changes has failed: nothing more piles
// up in a log the disk did not take (db/flush_failure.hpp).
int refuse_commit_when_damaged(void*) { return database_damaged() || pending_flush_failure() ? 1 : 0; }

// SQLite counts every allocation it makes under one lock shared by the whole
// process, for memory statistics nothing here reads. Without it a write of
// many rows spends a tenth less time. It can only be switched off before the
// library first starts, and only while no other thread uses SQLite, which
// the first connection cannot promise once other threads run: so before
// main, while the process has one thread. Should something have started the
// library earlier, the call is refused and changes nothing.
[[maybe_unused]] const bool g_sqlite_configured = [] {
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}();

}  // namespace

Result<std::unique_ptr<DbConnection::Raw>> open_raw_connection(const std::filesystem::path& path) {
  auto raw = std::make_unique<DbConnection::Raw>();
  int rc = sqlite3_open_v2(path.c_str(), &raw->db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    if (raw->db == nullptr) return unexpected(sqlite_error(nullptr, rc));
    return unexpected(sqlite_error(raw->db, rc));  // raw's destructor closes it
  }
  sqlite3_extended_result_codes(raw->db, 1);
  sqlite3_limit(raw->db, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxHostParameters);
  install_busy_handler(raw->db, &raw->busy);
  install_wal_hook(raw->db, &raw->wal);
  raw->wal_hooked = true;
  sqlite3_commit_hook(raw->db, &refuse_commit_when_damaged, nullptr);
  rc = register_counting_functions(raw->db);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(raw->db, rc));
  CORVANA_TRY_VOID(ConnectionCustomizer::on_acquire(raw->db));
  raw->opened_at = std::chrono::steady_clock::now();
  raw->idle_since = raw->opened_at;
  return raw;
}

Result<DbConnection> DbConnection::open(const std::filesystem::path& path) {
  auto raw = CORVANA_TRY(open_raw_connection(path));
  return DbConnection(std::move(raw), nullptr);
}

DbConnection::DbConnection(DbConnection&& other) noexcept
    : raw_(std::move(other.raw_)), pool_(std::move(other.pool_)) {}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    release();
    raw_ = std::move(other.raw_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

DbConnection::~DbConnection() { release(); }

void DbConnection::release() {
  if (!raw_) return;
  // A borrower that left a transaction open must not hand its half-done work
  // (and the write lock) to the next one.
  if (sqlite3_get_autocommit(raw_->db) == 0) sqlite3_exec(raw_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (pool_) {
    pool_->give_back(std::move(raw_));
    pool_.reset();
  } else {
    raw_.reset();
  }
}

Result<Statement> DbConnection::prepare(std::string_view sql) { return Statement::prepare(raw_->db, sql); }

Result<Statement> DbConnection::cached(std::string_view sql) {
  auto& cache = raw_->statements;
  if (auto it = cache.entries.find(sql); it != cache.entries.end()) {
    auto& entry = *it->second;
    if (entry.in_use) return prepare(sql);
    entry.in_use = true;
    return Statement(raw_->db, entry.stmt, &entry.in_use);
  }
  auto st = CORVANA_TRY(prepare(sql));
  if (cache.entries.size() >= StatementCache::kMaxEntries) return st;
  auto entry = std::make_unique<StatementCache::Entry>();
  entry->stmt = std::exchange(st.stmt_, nullptr);
  entry->in_use = true;
  bool* slot = &entry->in_use;
  sqlite3_stmt* stmt = entry->stmt;
  cache.entries.emplace(std::string(sql), std::move(entry));
  return Statement(raw_->db, stmt, slot);
}

Result<void> DbConnection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(raw_->db, text.c_str(), nullptr, nullptr, &message);
  if (message) sqlite3_free(message);
  if (rc != SQLITE_OK) return unexpected(sqlite_error(raw_->db, rc));
  return {};
}

std::int64_t DbConnection::changes() const { return sqlite3_changes64(raw_->db); }
std::int64_t DbConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(raw_->db); }
bool DbConnection::in_transaction() const { return sqlite3_get_autocommit(raw_->db) == 0; }

TriggersOff::TriggersOff(DbConnection& conn) : db_(conn.raw()) {
  (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
}

TriggersOff::~TriggersOff() { (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr); }

}  // namespace corvana::db
