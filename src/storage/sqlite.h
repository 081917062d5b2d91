// Thin RAII layer over the SQLite C API: a connection, prepared statements with typed binds
// and storage-class-checked column reads, and the connection's cache of prepared statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaryn {
struct ConnectionState;
}

namespace tessaryn::sqlite {

using ByteView = std::span<const std::uint8_t>;

// Open flags, as SQLite defines them (re-stated so callers need not include sqlite3.h).
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;

// How many prepared statements a connection keeps for reuse, least recently used out first. A
// steady loop that uses more distinct statements than this prepares every one of them again on
// every pass: a statement creating a node with the upkeep of two indexes uses 12, one creating
// a relationship between nodes matched by id 14, and a loop of both 21 (bench/write_bench).
inline constexpr std::size_t kStatementCacheCapacity = 64;

// SQLite's fundamental storage classes, with SQLite's numbering.
enum class StorageClass : int { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// Builds the storage error for a failure SQLite reported on `db` with result code `rc`:
// SQLite's own message when there is one, else "Error code {}: {}".
Error sqlite_failure(sqlite3* db, int rc);

// SQLite's extended result code for a row refused because its primary key is stored already
// (SQLITE_CONSTRAINT_PRIMARYKEY).
inline constexpr int kPrimaryKeyConflict = 1555;
// Whether `error` is that refusal. The statement that met it has undone its own changes; the
// transaction around it goes on.
bool is_primary_key_conflict(const Error& error);
// Whether `error` is SQLite refusing to write for now: the file is read-only to this connection,
// or another connection holds a lock the write needs (SQLITE_READONLY, SQLITE_BUSY or
// SQLITE_LOCKED, with any extended code).
bool is_write_refused(const Error& error);
// Whether `error` is SQLite finding a lock it needs held by another connection (SQLITE_BUSY,
// with any extended code).
bool is_busy(const Error& error);

// A prepared statement owned outright; finalized when destroyed. Bind indexes are 1-based
// (as in SQL's ?1), column indexes 0-based.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_blob(int index, ByteView value);
  // Binds `value` without copying it: its bytes must stay alive and unchanged until the statement
  // is reset (a cached statement is reset when it goes back to the cache).
  Result<void> bind_blob_static(int index, ByteView value);
  Result<void> bind_null(int index);
  // Binds `pointer` for SQL functions that read it as `type` (sqlite3_bind_pointer); it must
  // stay alive until the statement is reset.
  Result<void> bind_pointer(int index, void* pointer, const char* type);

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring any rows; returns the number of rows changed by this statement.
  Result<std::int64_t> execute();
  // Makes the statement runnable again. A parameter the next run leaves unbound reads NULL, as
  // after sqlite3_clear_bindings, never a value bound by an earlier run.
  void reset();

  // Column reads of the current row. Each refuses a value of another storage class with a
  // storage error; the views stay valid until the next step, reset or column read of `index`.
  StorageClass column_type(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  Result<double> column_double(int index) const;
  Result<std::string_view> column_text(int index) const;  // TEXT holding valid UTF-8
  Result<ByteView> column_blob(int index) const;
  int column_count() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Result<void> check_bind(int index, int rc);
  Error column_type_error(int index, StorageClass expected) const;
  // Binds NULL to each parameter this run has left unbound; the first step of a run calls it.
  Result<void> null_unbound();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The parameters bound since the last reset, bit i for ?(i+1). Most callers bind every
  // parameter on every run, so clearing all bindings at each reset would be dead work: instead
  // the first step nulls only those left unbound (none, usually). A statement with more than 64
  // parameters clears them all at reset.
  std::uint64_t bound_ = 0;
  bool stepped_ = false;  // stepped since the last reset
};

class SqlStatementCache;
struct SqlCacheSlot;

// A statement lent by the connection's cache. When it goes out of scope it is reset and goes back
// into its slot of the cache for the next user of the same text (a statement without a slot is
// finalized).
class CachedStatement {
 public:
  CachedStatement(SqlStatementCache* cache, SqlCacheSlot* slot, Statement stmt)
      : cache_(cache), slot_(slot), stmt_(std::move(stmt)) {}
  CachedStatement(CachedStatement&& other) noexcept
      : cache_(std::exchange(other.cache_, nullptr)),
        slot_(std::exchange(other.slot_, nullptr)),
        stmt_(std::move(other.stmt_)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return stmt_; }
  Statement* operator->() { return &stmt_; }

 private:
  SqlStatementCache* cache_;
  SqlCacheSlot* slot_;
  Statement stmt_;
};

// One SQLite connection, closed when destroyed. Movable; statements lent by its cache must be
// returned before the connection is destroyed.
class Connection {
 public:
  // Opens `path` with `flags` (kOpen*), with a busy timeout of 5000 ms already in force.
  static Result<Connection> open(std::string_view path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepares a statement owned by the caller (for one-off statements).
  Result<Statement> prepare(std::string_view sql);
  // Borrows the cached statement for `sql`, preparing it on a miss.
  Result<CachedStatement> prepare_cached(std::string_view sql);
  // Runs every statement of `sql` in turn, each stepped to its end; the first failure stops.
  Result<void> execute_batch(std::string_view sql);
  // Keeps `sql` (one statement without parameters) prepared for the connection's life, apart
  // from the cache, for `run_kept`.
  Result<void> keep(std::string_view sql);
  // Runs a statement kept by `keep` to its end and answers whether it succeeded; nothing when
  // `sql` was not kept. Nothing of ours is allocated and nothing is thrown, so that the
  // statements that take a failure back still run once memory ran out.
  std::optional<bool> run_kept(std::string_view sql) noexcept;

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed by every INSERT, UPDATE and DELETE since the connection opened.
  std::int64_t total_changes() const;
  bool is_autocommit() const;
  // The main file's data version while a transaction holds a snapshot of it, else none. It
  // changes with every commit of any connection, this one's included, that the snapshot sees.
  std::optional<std::uint32_t> data_version() const;
  // Finalizes every cached statement (they are prepared again on demand).
  void flush_statement_cache();
  // How many statements the cache has had to prepare since the connection opened.
  std::uint64_t statement_cache_misses() const;

  sqlite3* raw() const { return db_; }
  // What the storage layer keeps for this connection (storage/connection_state.h).
  ConnectionState& state() { return *state_; }

 private:
  explicit Connection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<SqlStatementCache> cache_;
  std::unique_ptr<ConnectionState> state_;
  // The statements of `keep`, each with its text.
  std::vector<std::pair<std::string, Statement>> kept_;
};

}  // namespace tessaryn::sqlite
