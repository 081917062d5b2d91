// The core database handle: one SQLite connection with its statement and plan caches, limits,
// schema generation and explicit transaction state; opening, transactions, queries, index
// management and snapshots.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "cypher/executor/batch_create.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "query_cache.h"
#include "storage/sqlite.h"
#include "take_rows.h"
#include "transaction.h"
#include "tx_state.h"

namespace tessaryn {

// The file tag in the header's application_id: the ASCII bytes "TSRN", big-endian.
inline constexpr std::int32_t kApplicationId = 0x5453524E;
// The highest user_version this build reads, and the one it writes.
inline constexpr std::int32_t kUserVersion = 1;

class Database {
 public:
  // Opens (creating when missing) the file at `path`, given as UTF-8 and used unchanged.
  static Result<std::unique_ptr<Database>> open(std::string_view path, const Config& config);
  // A new, empty, private in-memory database with the default configuration.
  static Result<std::unique_ptr<Database>> open_memory();
  // Configures a freshly opened connection, checks and stamps the file header, lays out the
  // schema and builds the handle. On failure the connection is closed.
  static Result<std::unique_ptr<Database>> from_connection(sqlite::Connection conn,
                                                           const Config& config);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Rolls back an open explicit transaction (with a warning), then closes the connection.
  ~Database();

  // ---- explicit transactions ----
  //
  // A failure inside an explicit transaction may make SQLite roll the whole transaction back on
  // its own (a full disk, an I/O error). The transaction is then over: every later statement,
  // index or batch call and `commit` fail with "the transaction was rolled back by an earlier
  // error: ..." naming that first failure, so that nothing runs outside it, and `rollback` ends
  // it without SQL.
  Result<void> begin_read();
  Result<void> begin_write();
  Result<void> commit();
  Result<void> rollback();
  // True when SQLite has ended the open explicit transaction after a failure.
  bool transaction_lost() const { return lost_transaction_.has_value(); }
  // Rolls back an open explicit transaction whose owner went away without ending it, with the
  // warning that names the state; the handle stays open. Throws nothing.
  void roll_back_abandoned() noexcept;
  // Fails with the nested-transaction error for `operation` unless `tx_state` is None.
  Result<void> ensure_no_transaction(std::string_view operation) const;
  TxState tx_state() const { return tx_state_; }

  // ---- guarded transactions ----
  Result<ReadTxGuard> read_tx();
  Result<WriteTxGuard> write_tx();

  // ---- queries ----
  // Inside the open explicit transaction (read-only when it is a read transaction), or in an
  // implicit transaction of its own when none is open. `take`, when given, takes the rows while
  // the statement can still be taken back.
  Result<std::vector<cypher::Row>> run_query(std::string_view text, const cypher::Params* params,
                                             const TakeRows* take = nullptr);

  // ---- indexes (inside an open write transaction) ----
  Result<void> create_index(const std::string& label, const std::string& property);
  Result<void> drop_index(const std::string& label, const std::string& property);
  Result<void> create_composite_index(const std::string& label,
                                      const std::vector<std::string>& properties);
  Result<void> drop_composite_index(const std::string& label,
                                    const std::vector<std::string>& properties);
  Result<void> create_fulltext_index(const std::string& label, const std::string& property);
  Result<void> create_fulltext_index_ci(const std::string& label, const std::string& property);
  Result<void> create_fulltext_index_word(const std::string& label, const std::string& property);
  Result<void> create_fulltext_index_word_multi(const std::string& label,
                                                const std::vector<std::string>& properties);
  Result<void> drop_fulltext_index(const std::string& label, const std::string& property);

  // ---- batch creation (inside an open write transaction) ----
  // The bulk forms of the batch statements (cypher/executor/batch_create.h), each call framed as
  // one statement: a failure takes back what the call wrote and leaves the transaction open.
  Result<std::vector<NodeId>> batch_create_nodes(std::string_view label,
                                                 std::vector<ValueMap> rows);
  Result<void> batch_create_edges(std::string_view edge_type,
                                  std::vector<cypher::BatchEdgeRow> rows);

  // Writes a self-contained copy of the database to a new file with VACUUM INTO.
  Result<void> snapshot_to(std::string_view path);

  std::uint64_t schema_generation() const { return schema_generation_.load(); }
  sqlite::Connection& connection() { return conn_; }
  QueryLimits limits() const { return limits_; }
  // Runs every later statement on the row executor, for tests that hold both pipelines to one
  // expectation. Nothing reachable from Python calls it.
  void force_row_executor(bool on) { limits_.force_row_executor = on; }
  // Holds every row a later write reads before its first write compactly, for tests that hold
  // the writes to one expectation with their rows held either way. Nothing reachable from Python
  // calls it.
  void spool_compactly(bool on) { limits_.spool_compactly = on; }

 private:
  Database(sqlite::Connection conn, const Config& config);
  CypherCaches caches() { return {statement_cache_.get(), plan_cache_.get(), &schema_generation_}; }
  Result<void> begin(std::string_view operation, std::string_view sql, TxState state);
  // Fails with `none_text` unless an explicit transaction is open.
  Result<void> require_transaction(std::string_view none_text) const;
  Result<void> require_write(std::string_view operation) const;
  // Runs `fn` inside the open explicit transaction: refused once the transaction is lost, and a
  // failure after which SQLite holds no transaction any more marks it lost.
  template <class Fn>
  auto in_transaction(const Fn& fn) -> decltype(fn());
  // Runs an index operation inside the write transaction; bumps the generation on success.
  template <class Fn>
  Result<void> index_change(std::string_view operation, const Fn& fn);
  // Runs a batch inside the write transaction, framed by a savepoint.
  template <class Fn>
  auto batch_write(std::string_view operation, const Fn& fn) -> decltype(fn());

  // Destroyed last: the caches may hold nothing that needs the connection, but statements lent
  // by the connection's own cache must be back before it closes.
  sqlite::Connection conn_;
  // Behind pointers so that this header does not pull in the syntax tree and the plan.
  std::unique_ptr<StatementCache> statement_cache_;
  std::unique_ptr<PlanCache> plan_cache_;
  QueryLimits limits_;
  std::atomic<std::uint64_t> schema_generation_{0};
  TxState tx_state_ = TxState::None;
  // The failure after which SQLite ended the explicit transaction; set only while `tx_state_`
  // is Read or Write.
  std::optional<Error> lost_transaction_;
};

}  // namespace tessaryn
