#pragma once
// A SQLite connection and its prepared statements. Every SQLite failure comes
// back as AppError::database with SQLite's message as the display text and the
// extended result code in ErrorCause::code.
//
//   auto st = CORVANA_TRY(conn.prepare("SELECT id, name FROM personas WHERE id = ?1"));
//   st.bind(1, id);
//   while (CORVANA_TRY(st.step())) {
//     std::string name = CORVANA_TRY(st.get_text(1));
//   }
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "db/write_lock.hpp"
#include "util/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvana::db {

// The error of the SQLite layer for a failed call on `db` with result `rc`.
AppError sqlite_error(sqlite3* db, int rc);
// A Database error that did not come from SQLite itself (a bad column type, an
// out-of-range value); `code` is left 0.
AppError database_error(std::string message);

class Statement {
 public:
  // One statement prepared on a bare handle, for code that SQLite itself
  // calls with one (a function of our own run by a statement). The handle's
  // busy wait and damage check are those the connection that opened it
  // installed, so its failures are told as on any connection.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding is by 1-based index (?1, ?2, ...). A failed bind is remembered and
  // reported by the next step()/run(), so calls can be chained.
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
  // Hands a C++ object to a function of our own for this run (see
  // db/counting_functions.hpp); SQL sees NULL. The object must outlive the run.
  Statement& bind_pointer(int index, void* pointer, const char* type);
  template <std::integral T>
  Statement& bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) return fail_bind(index, "integer out of range");
    }
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds values to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to the end, for statements that return no rows (or whose rows are
  // not wanted). Gives the number of rows changed.
  Result<std::int64_t> run();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

  int column_count() const;
  std::string column_name(int col) const;
  bool is_null(int col) const;

  // Typed column reads of the current row (0-based). A column of the wrong
  // storage class is an error, NULL only reads into the optional forms.
  Result<std::int64_t> get_int64(int col) const;
  Result<std::optional<std::int64_t>> get_optional_int64(int col) const;
  Result<double> get_double(int col) const;  // INTEGER or REAL
  Result<std::optional<double>> get_optional_double(int col) const;
  Result<std::string> get_text(int col) const;
  Result<std::optional<std::string>> get_optional_text(int col) const;
  // The text without a copy: valid until the next step() or reset().
  Result<std::string_view> get_text_view(int col) const;
  Result<std::optional<std::string_view>> get_optional_text_view(int col) const;
  Result<std::vector<std::uint8_t>> get_blob(int col) const;
  Result<bool> get_bool(int col) const;  // INTEGER: 0 false, anything else true

  // The prepared statement itself, for reads of a value as SQLite holds it
  // (whatever its storage class).
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class DbConnection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* cache_slot = nullptr)
      : db_(db), stmt_(stmt), cache_slot_(cache_slot) {}
  Statement& bind_int64(int index, std::int64_t value);
  Statement& check_bind(int rc);
  Statement& fail_bind(int index, const char* what);
  AppError type_error(int col, int type) const;

  // Closes or, for a statement of the connection's cache, resets it and marks
  // its slot free again.
  void dispose();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* cache_slot_ = nullptr;  // the "in use" flag of a cached statement
  std::optional<AppError> bind_error_;
};

class PoolCore;

// One open SQLite connection, used by one thread at a time. A connection
// borrowed from DbPool goes back to the pool when this handle is destroyed; one
// made with open() is closed instead.
class DbConnection {
 public:
  // An open sqlite3 handle with its bookkeeping; owned by the pool while idle.
  // Prepared statements kept for the life of the connection, by SQL text.
  // A statement handed out is marked in use; asking for the same text again
  // meanwhile (a nested use) prepares a separate one.
  struct StatementCache {
    struct Entry {
      sqlite3_stmt* stmt = nullptr;
      bool in_use = false;
    };
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Texts beyond this many (SQL built per call) are prepared each time.
    static constexpr std::size_t kMaxEntries = 256;
    std::unordered_map<std::string, std::unique_ptr<Entry>, Hash, std::equal_to<>> entries;
  };

  struct Raw {
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point opened_at;
    std::chrono::steady_clock::time_point idle_since;
    StatementCache statements;
    BusyWait busy;
    WalLog wal;
    bool wal_hooked = false;
    bool query_only = false;  // set once the file was found damaged
    std::unordered_map<std::type_index, std::shared_ptr<void>> kept;  // see DbConnection::kept
    ~Raw();
  };

  // Opens a connection outside any pool, with the same open flags, host
  // parameter limit and set-up batch as the pooled ones.
  static Result<DbConnection> open(const std::filesystem::path& path);

  DbConnection(DbConnection&&) noexcept;
  DbConnection& operator=(DbConnection&&) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  // One statement; text after it (other than blanks and semicolons) is refused.
  Result<Statement> prepare(std::string_view sql);
  // The same, kept prepared on this connection for the next call with the same
  // text: for statements that run again and again (a bundle's upserts). The
  // handle resets the statement when it goes away.
  Result<Statement> cached(std::string_view sql);
  // A batch of statements without parameters; result rows are ignored.
  Result<void> exec(std::string_view sql);
  // Binds ?1..?n and runs one (cached) statement; gives the rows changed.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto st = CORVANA_TRY(cached(sql));
    st.bind_all(args...);
    return st.run();
  }
  // The first column of the first row, or nothing when there is no row.
  template <class... Args>
  Result<std::optional<std::int64_t>> query_int64(std::string_view sql, const Args&... args) {
    auto st = CORVANA_TRY(cached(sql));
    st.bind_all(args...);
    if (!CORVANA_TRY(st.step())) return std::optional<std::int64_t>{};
    return st.get_optional_int64(0);
  }
  template <class... Args>
  Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
    auto st = CORVANA_TRY(cached(sql));
    st.bind_all(args...);
    if (!CORVANA_TRY(st.step())) return std::optional<std::string>{};
    return st.get_optional_text(0);
  }

  // An object of type `T` kept with this connection for as long as it is
  // open (answers a reader keeps for reuse, each with its own sign of being
  // out of date), made with T's default constructor on first use. One per
  // type; like the connection, used by one thread at a time.
  template <class T>
  T& kept() {
    auto& slot = raw_->kept[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return raw_ ? raw_->db : nullptr; }
  // Frames in the write-ahead log after this connection's last commit.
  int wal_frames() const { return raw_ ? raw_->wal.frames : 0; }

 private:
  friend class PoolCore;
  DbConnection(std::unique_ptr<Raw> raw, std::shared_ptr<PoolCore> pool)
      : raw_(std::move(raw)), pool_(std::move(pool)) {}
  void release();

  std::unique_ptr<Raw> raw_;
  std::shared_ptr<PoolCore> pool_;  // null for a connection of its own
};

// Leaves triggers out of the statements a connection runs while it lives,
// and puts them back when it ends, also after a failure. Only for a writer
// whose rows no trigger has anything to do for at the time. The statements
// the connection prepared before either change are prepared again at their
// next use.
class TriggersOff {
 public:
  explicit TriggersOff(DbConnection& conn);
  ~TriggersOff();
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;

 private:
  sqlite3* db_;
};

// The per-connection set-up of every connection the program opens.
struct ConnectionCustomizer {
  static constexpr std::string_view kSetupBatch =
      "PRAGMA foreign_keys = ON;\n"
      "PRAGMA journal_mode = WAL;\n"
      "PRAGMA synchronous = NORMAL;";
  // Reads go through a memory map of the file and a larger page cache: a
  // library of 100k images has millions of tag rows, and the searches and tag
  // views would otherwise spend most of their time copying pages through
  // system calls. Writes are unaffected (WAL writes through the file). The
  // map is only address space, shared with the system's file cache; 2 GiB is
  // the most SQLite maps.
  static constexpr std::string_view kReadTuning =
      "PRAGMA mmap_size = 2147418112;\n"
      "PRAGMA cache_size = -16384;";
  // Runs once on every newly opened connection, before it is handed out.
  // Waiting for the write lock is our own busy handler (db/write_lock.hpp),
  // installed with the connection rather than a fixed busy timeout.
  static Result<void> on_acquire(sqlite3* db);
  // Runs when the pool closes a connection: nothing to do.
  static void on_release(sqlite3*) {}
};

// Opens the file with the program's flags and limits and runs the set-up
// batch; gives the raw connection (closed again on failure).
Result<std::unique_ptr<DbConnection::Raw>> open_raw_connection(const std::filesystem::path& path);

}  // namespace corvana::db
