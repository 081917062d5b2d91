// The core database handle: opening with header checks, explicit and guarded transactions,
// the query doors, index management and snapshots.
#include "db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "encoding/utf8.h"
#include "log.h"
#include "query_entry.h"
#include "query_pipeline.h"
#include "schema.h"
#include "storage/connection_state.h"
#include "storage/fts.h"
#include "storage/index.h"

namespace tessaryn {

namespace {

constexpr int kSqliteNoMem = 7;
constexpr int kSqliteCantOpen = 14;
// SQLite's own text for SQLITE_NOMEM.
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr int kSqliteNotADb = 26;

// Writes a compacted copy of the whole database into `path`; the statement is a one-off.
Result<void> vacuum_into(sqlite::Connection& conn, std::string_view path) {
  TRY_ASSIGN(auto stmt, conn.prepare("VACUUM INTO ?"));
  TRY(stmt.bind_text(1, path));
  TRY(stmt.step());
  return {};
}

// Reads the single 32-bit integer that a header PRAGMA returns.
Result<std::int32_t> read_header_pragma(sqlite::Connection& conn, std::string_view sql) {
  TRY_ASSIGN(auto stmt, conn.prepare(sql));
  TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) {
    return tl::make_unexpected(Error::storage(0, fmt::format("{} returned no row", sql)));
  }
  TRY_ASSIGN(const std::int64_t value, stmt.column_int64(0));
  if (value < INT32_MIN || value > INT32_MAX) {
    return tl::make_unexpected(
        Error::storage(0, fmt::format("{} returned {}, not a 32-bit integer", sql, value)));
  }
  return static_cast<std::int32_t>(value);
}

// Refuses a file that another application marked as its own, or that a newer release wrote.
// Reads only, so that a refused file is left exactly as it was. Answers whether the header
// still has to be stamped with our tag and user version.
Result<bool> check_header(sqlite::Connection& conn) {
  TRY_ASSIGN(const std::int32_t app_id, read_header_pragma(conn, "PRAGMA application_id"));
  if (app_id != 0 && app_id != kApplicationId) {
    return tl::make_unexpected(
        Error::storage(kSqliteNotADb,
                       fmt::format("file is not a tessaryn database (application_id=0x{:08x}, "
                                   "expected 0x{:08x} 'TSRN')",
                                   static_cast<std::uint32_t>(app_id),
                                   static_cast<std::uint32_t>(kApplicationId)))
            .with_hint("this file was created by a different application — point tessaryn at a "
                       "fresh path or a previously-opened tessaryn database"));
  }
  TRY_ASSIGN(const std::int32_t user_version, read_header_pragma(conn, "PRAGMA user_version"));
  if (user_version > kUserVersion) {
    return tl::make_unexpected(
        Error::storage(kSqliteNotADb,
                       fmt::format("database schema version {} is newer than this build "
                                   "supports ({})",
                                   user_version, kUserVersion))
            .with_hint("this file was written by a newer tessaryn release; upgrade the library "
                       "to read it"));
  }
  return app_id != kApplicationId || user_version != kUserVersion;
}

// SQLite reads the busy timeout as a signed 32-bit number and takes a larger one as 0 (no
// waiting at all); such a timeout is given as the longest wait SQLite can take instead.
std::uint32_t sqlite_busy_timeout(std::uint32_t ms) {
  return std::min<std::uint32_t>(ms, static_cast<std::uint32_t>(INT32_MAX));
}

std::string busy_timeout_pragma(const Config& config) {
  return fmt::format("PRAGMA busy_timeout={};", sqlite_busy_timeout(config.busy_timeout_ms));
}

// Whether SQLite opened the main file for reading only: asked to open it for writing, it does so
// when the process may not write the file.
bool opened_read_only(sqlite::Connection& conn) {
  return sqlite3_db_readonly(conn.raw(), "main") == 1;
}

// `wal`: whether the batch switches the file to WAL, a write when the file is in another mode.
std::string pragma_batch(const Config& config, bool wal) {
  return fmt::format(
      "{}"
      "             {}\n"
      "             PRAGMA synchronous={};\n"
      "             PRAGMA foreign_keys=OFF;  -- intentional: graph edges are managed in "
      "application code, not via FK constraints\n"
      "             PRAGMA cache_size={};\n"
      "             PRAGMA mmap_size={};",
      wal ? "PRAGMA journal_mode=WAL;\n" : "", busy_timeout_pragma(config),
      synchronous_text(config.synchronous), config.cache_size, config.mmap_size);
}

// Runs the PRAGMA batch. SQLite answers a switch to WAL that meets another connection's lock at
// once, without calling the busy handler (connections opening a new file together meet so), so
// the batch is run again after a pause, as the busy handler would wait, until the open's
// deadline has passed. Every statement of the batch sets a value, so running it again changes
// nothing.
Result<void> run_pragma_batch(sqlite::Connection& conn, const Config& config, bool wal,
                              std::chrono::steady_clock::time_point deadline) {
  const std::string batch = pragma_batch(config, wal);
  for (int pause_ms = 1;; pause_ms = std::min(2 * pause_ms, 20)) {
    auto done = conn.execute_batch(batch);
    if (done || !sqlite::is_busy(done.error()) || std::chrono::steady_clock::now() >= deadline) {
      return done;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}

Error nested_transaction(std::string_view operation, TxState state) {
  return Error::transaction(
             fmt::format("{}: a {} transaction is already active; nested transactions "
                         "are not supported",
                         operation, tx_state_text(state)))
      .with_hint("commit or roll back the current transaction before beginning another");
}

// The text of a failure as a log field: the SQLite layer's message without "storage error: ".
std::string failure_text(const Error& error) {
  if (const auto* storage = error.get_if<err::Storage>()) return storage->source.message;
  return error.to_string();
}

}  // namespace

// ---- opening ----

Database::Database(sqlite::Connection conn, const Config& config)
    : conn_(std::move(conn)),
      statement_cache_(std::make_unique<StatementCache>()),
      plan_cache_(std::make_unique<PlanCache>()),
      limits_{config.max_rows, config.max_traversal_work, config.max_traversal_depth} {
  conn_.state().generation = &schema_generation_;
}

Result<std::unique_ptr<Database>> Database::open(std::string_view path, const Config& config) {
  TRY_ASSIGN(auto conn,
             sqlite::Connection::open(
                 path, sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex));
  return from_connection(std::move(conn), config);
}

Result<std::unique_ptr<Database>> Database::open_memory() {
  TRY_ASSIGN(auto conn,
             sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate |
                                                      sqlite::kOpenUri | sqlite::kOpenNoMutex));
  return from_connection(std::move(conn), Config{});
}

// On any failure `conn` goes out of scope here and the connection closes.
Result<std::unique_ptr<Database>> Database::from_connection(sqlite::Connection conn,
                                                            const Config& config) {
  // The caller's busy timeout bounds every wait of the open, from the first read (the header's)
  // on: setting it takes no lock, so it comes before anything that may meet one.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(sqlite_busy_timeout(config.busy_timeout_ms));
  TRY(conn.execute_batch(busy_timeout_pragma(config)));
  // The header is checked before anything writes to the file (switching to WAL does).
  TRY_ASSIGN(const bool unstamped, check_header(conn));
  // A file this process may not write (a snapshot handed over on a read-only share) is read in
  // the journal mode it has: switching it to WAL would be refused as a write. A snapshot is in
  // rollback mode, which SQLite reads without creating any file beside it, so such a file opens
  // where its folder cannot be written either; its writes fail as the file's own refusal.
  TRY(run_pragma_batch(conn, config, !opened_read_only(conn), deadline));
  // Writing takes the write lock, which another connection may hold for as long as its
  // transaction lasts: a file already marked as ours is only read, so that it opens meanwhile.
  if (unstamped) {
    TRY(conn.execute_batch(
        fmt::format("PRAGMA application_id = {};\n         PRAGMA user_version = {};",
                    kApplicationId, kUserVersion)));
  }
  TRY(ensure_schema(conn));
  TRY(index_cut_texts_whole(conn));
  TRY(keep_take_back_statements(conn));
  return std::unique_ptr<Database>(new Database(std::move(conn), config));
}

Database::~Database() { roll_back_abandoned(); }

// Nothing leaves here: a rollback that throws is reported as a failed one, and a warning that
// cannot be logged is dropped. A transaction that SQLite ended itself needs no ROLLBACK.
void Database::roll_back_abandoned() noexcept {
  if (tx_state_ == TxState::None) return;
  const TxState state = std::exchange(tx_state_, TxState::None);
  lost_ = false;
  lost_transaction_.reset();
  try {
    std::optional<std::string> failure;
    try {
      if (!conn_.is_autocommit()) {
        auto rolled_back = execute_sql(conn_, "ROLLBACK");
        if (!rolled_back && !conn_.is_autocommit()) failure = failure_text(rolled_back.error());
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure) {
      log::warn("tessaryn::db",
                "Database dropped with an open transaction; auto-rolled back. This usually "
                "indicates a binding bug — pair begin_* with commit/rollback.",
                {{"state", std::string(tx_state_text(state))}});
    } else {
      // The transaction is still open: the state says so, as after a failed `rollback`.
      // Closing the connection rolls it back.
      if (!conn_.is_autocommit()) tx_state_ = state;
      log::warn("tessaryn::db",
                "Database dropped with an open transaction and the auto-rollback failed.",
                {{"state", std::string(tx_state_text(state))}, {"error", std::move(*failure)}});
    }
  } catch (...) {
    // The warning could not be logged (or built): dropped.
  }
}

// ---- transactions ----

Result<void> Database::ensure_no_transaction(std::string_view operation) const {
  if (tx_state_ != TxState::None)
    return tl::make_unexpected(nested_transaction(operation, tx_state_));
  return {};
}

Result<void> Database::begin(std::string_view operation, std::string_view sql, TxState state) {
  TRY(ensure_no_transaction(operation));
  TRY(execute_sql(conn_, sql));
  tx_state_ = state;
  return {};
}

Result<void> Database::begin_read() { return begin("begin_read", "BEGIN DEFERRED", TxState::Read); }

Result<void> Database::begin_write() {
  return begin("begin_write", "BEGIN IMMEDIATE", TxState::Write);
}

Result<void> Database::require_transaction(std::string_view none_text) const {
  if (tx_state_ != TxState::None) return {};
  return tl::make_unexpected(Error::transaction(std::string(none_text)));
}

template <class Fn>
auto Database::in_transaction(const Fn& fn) -> decltype(fn()) {
  if (lost_) {
    // A failure that could not be kept was memory running out.
    const Error first =
        lost_transaction_.value_or(Error::storage(kSqliteNoMem, std::string(kOutOfMemory)));
    const auto* storage = first.get_if<err::Storage>();
    return tl::make_unexpected(Error::storage(
        storage != nullptr ? storage->source.code : 0,
        "the transaction was rolled back by an earlier error: " + failure_text(first)));
  }
  conn_.state().statement_left_behind = false;
  try {
    auto result = fn();
    if (!result) note_failure(&result.error());
    return result;
  } catch (const std::bad_alloc&) {
    note_failure(nullptr);
    throw;
  } catch (const std::exception& e) {
    // Kept as a storage error without a code: what the caller hears of it later.
    try {
      const Error first = Error::storage(0, e.what());
      note_failure(&first);
    } catch (...) {
      note_failure(nullptr);
    }
    throw;
  } catch (...) {
    note_failure(nullptr);
    throw;
  }
}

// SQLite answers some failures (a full disk, an I/O error, memory running out) by rolling back
// the whole transaction, and a statement that could not be taken back alone has rolled it back.
// Statements run after that would each commit on their own.
void Database::note_failure(const Error* first) noexcept {
  const bool left_behind = std::exchange(conn_.state().statement_left_behind, false);
  if (tx_state_ == TxState::None || lost_ || !(left_behind || conn_.is_autocommit())) return;
  lost_ = true;
  try {
    if (first != nullptr) lost_transaction_ = *first;
  } catch (...) {
    // Memory ran out again: the failure is told as memory running out.
  }
}

Result<void> Database::commit() {
  TRY(require_transaction("no active transaction to commit"));
  return in_transaction([&]() -> Result<void> {
    TRY(execute_sql(conn_, "COMMIT"));
    tx_state_ = TxState::None;
    return {};
  });
}

Result<void> Database::rollback() {
  TRY(require_transaction("no active transaction to roll back"));
  // A transaction that SQLite ended itself leaves nothing to roll back; neither does a ROLLBACK
  // that failed but ended it all the same.
  if (!conn_.is_autocommit()) {
    auto rolled_back = execute_sql(conn_, "ROLLBACK");
    if (!rolled_back && !conn_.is_autocommit()) return rolled_back;
  }
  tx_state_ = TxState::None;
  lost_ = false;
  lost_transaction_.reset();
  return {};
}

Result<ReadTxGuard> Database::read_tx() {
  TRY(ensure_no_transaction("read_tx"));
  TRY(execute_sql(conn_, "BEGIN DEFERRED"));
  return ReadTxGuard(conn_, caches(), limits_);
}

Result<WriteTxGuard> Database::write_tx() {
  TRY(ensure_no_transaction("write_tx"));
  TRY(execute_sql(conn_, "BEGIN IMMEDIATE"));
  return WriteTxGuard(conn_, caches(), limits_);
}

// ---- queries ----

Result<std::vector<cypher::Row>> Database::run_query(std::string_view text,
                                                     const cypher::Params* params,
                                                     const TakeRows* take) {
  CypherPipeline pipeline;
  if (tx_state_ != TxState::None) {
    // The transaction stays open after a failed statement: a savepoint takes that statement
    // back alone.
    return in_transaction([&] {
      return run_query_in_transaction(pipeline, conn_, text, params,
                                      make_context(limits_, tx_state_ == TxState::Read), caches(),
                                      StatementFrame::Savepoint, take);
    });
  }
  return run_query_implicit(pipeline, conn_, text, params, limits_, caches(), tx_state_, take);
}

// ---- indexes ----

Result<void> Database::require_write(std::string_view operation) const {
  if (tx_state_ == TxState::Write) return {};
  return tl::make_unexpected(
      Error::transaction(fmt::format("{}: requires an active write transaction (state: {})",
                                     operation, tx_state_text(tx_state_)))
          .with_hint("call begin_write before this operation"));
}

template <class Fn>
Result<void> Database::index_change(std::string_view operation, const Fn& fn) {
  TRY(require_write(operation));
  // Framed as a statement: a failure midway takes back what the change wrote.
  TRY(in_transaction([&]() -> Result<void> {
    TRY_ASSIGN(StatementSavepoint savepoint, StatementSavepoint::begin(conn_));
    TRY(fn());
    return savepoint.release();
  }));
  schema_generation_.fetch_add(1);
  return {};
}

namespace {
std::span<const std::string> one(const std::string& property) { return {&property, 1}; }
}  // namespace

Result<void> Database::create_index(const std::string& label, const std::string& property) {
  return index_change("create_index",
                      [&] { return create_property_index(conn_, label, one(property)); });
}

Result<void> Database::drop_index(const std::string& label, const std::string& property) {
  return index_change("drop_index",
                      [&] { return drop_property_index(conn_, label, one(property)); });
}

Result<void> Database::create_composite_index(const std::string& label,
                                              const std::vector<std::string>& properties) {
  return index_change("create_composite_index",
                      [&] { return create_property_index(conn_, label, properties); });
}

Result<void> Database::drop_composite_index(const std::string& label,
                                            const std::vector<std::string>& properties) {
  return index_change("drop_composite_index",
                      [&] { return drop_property_index(conn_, label, properties); });
}

Result<void> Database::create_fulltext_index(const std::string& label,
                                             const std::string& property) {
  return index_change("create_fulltext_index", [&] {
    return create_fts_index(conn_, label, property, FulltextKind::Trigram);
  });
}

Result<void> Database::create_fulltext_index_ci(const std::string& label,
                                                const std::string& property) {
  return index_change("create_fulltext_index_ci", [&] {
    return create_fts_index(conn_, label, property, FulltextKind::TrigramCi);
  });
}

Result<void> Database::create_fulltext_index_word(const std::string& label,
                                                  const std::string& property) {
  return index_change("create_fulltext_index_word",
                      [&] { return create_fts_index(conn_, label, property, FulltextKind::Word); });
}

Result<void> Database::create_fulltext_index_word_multi(
    const std::string& label, const std::vector<std::string>& properties) {
  return index_change("create_fulltext_index_word_multi",
                      [&] { return create_fts_multi_index(conn_, label, properties); });
}

Result<void> Database::drop_fulltext_index(const std::string& label, const std::string& property) {
  return index_change("drop_fulltext_index",
                      [&] { return drop_fts_index(conn_, label, property); });
}

// ---- batch creation ----

template <class Fn, class Take>
auto Database::batch_write(std::string_view operation, const Fn& fn, const Take& take)
    -> decltype(fn()) {
  TRY(require_write(operation));
  return in_transaction([&]() -> decltype(fn()) {
    TRY_ASSIGN(StatementSavepoint savepoint, StatementSavepoint::begin(conn_));
    auto written = fn();
    if (!written) return written;
    TRY(take(written));
    TRY(savepoint.release());
    return written;
  });
}

Result<std::vector<NodeId>> Database::batch_create_nodes(std::string_view label,
                                                         std::vector<ValueMap> rows,
                                                         const TakeIds* take) {
  return batch_write(
      "batch_create_nodes",
      [&] { return cypher::batch_create_nodes(conn_, label, std::move(rows)); },
      [&](const Result<std::vector<NodeId>>& ids) -> Result<void> {
        if (take == nullptr) return {};
        return (*take)(*ids);
      });
}

Result<void> Database::batch_create_edges(std::string_view edge_type,
                                          std::vector<cypher::BatchEdgeRow> rows) {
  return batch_write(
      "batch_create_edges",
      [&] { return cypher::batch_create_edges(conn_, edge_type, std::move(rows)); },
      [](const Result<void>&) -> Result<void> { return {}; });
}

// ---- snapshot ----

Result<void> Database::snapshot_to(std::string_view path) {
  TRY(ensure_no_transaction("snapshot_to"));
  const bool has_nul = path.find('\0') != std::string_view::npos;
  struct stat info{};
  if (!has_nul && ::stat(std::string(path).c_str(), &info) == 0) {
    return tl::make_unexpected(
        Error::storage(kSqliteCantOpen,
                       fmt::format("snapshot target already exists: {}", utf8_lossy(path)))
            .with_hint("VACUUM INTO requires the destination path to not exist; pick a fresh "
                       "path or delete it first"));
  }
  if (!is_valid_utf8(path)) {
    return tl::make_unexpected(
        Error::storage(kSqliteCantOpen, "snapshot target path is not valid UTF-8"));
  }
  // SQLite takes the target as a C string: a NUL byte would cut the path short.
  if (has_nul) {
    return tl::make_unexpected(
        Error::storage(kSqliteCantOpen, "snapshot target path contains a NUL character"));
  }
  // SQLite takes an empty target for a temporary file that it deletes at once: the call would
  // succeed and leave no snapshot anywhere.
  if (path.empty()) {
    return tl::make_unexpected(Error::storage(kSqliteCantOpen, "snapshot target path is empty"));
  }
  // The target is claimed before SQLite writes it (VACUUM INTO accepts an empty file), so that a
  // failed snapshot removes only a file that this call created, never one that someone else put
  // there meanwhile; a half-written target would otherwise block the next snapshot to that path
  // and open as an empty graph. When the claim fails, SQLite reports the reason itself.
  const std::string target(path);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const bool claimed = fd >= 0;
  if (claimed) {
    ::close(fd);
  }
  auto written = vacuum_into(conn_, path);
  if (!written && claimed) {
    ::unlink(target.c_str());
  }
  return written;
}

}  // namespace tessaryn
