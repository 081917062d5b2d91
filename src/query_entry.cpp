// The non-template parts of the query entry: the framing SQL, the read-only
// refusal and the context of a run.
#include "query_entry.h"

#include <optional>

namespace tessaryn {

Result<void> execute_sql(sqlite::Connection& conn, std::string_view sql) {
  TRY_ASSIGN(auto stmt, conn.prepare_cached(sql));
  TRY(stmt->execute());
  return {};
}

namespace {

constexpr std::string_view kRollBackToStatement = "ROLLBACK TO tessaryn_statement";
constexpr std::string_view kReleaseStatement = "RELEASE tessaryn_statement";
constexpr std::string_view kRollBack = "ROLLBACK";

// Runs a statement that takes a failure back, throwing nothing: kept prepared by
// `keep_take_back_statements` when the connection has them, else through the cache.
bool take_back(sqlite::Connection& conn, std::string_view sql) noexcept {
  if (const std::optional<bool> ran = conn.run_kept(sql)) return *ran;
  try {
    return execute_sql(conn, sql).has_value();
  } catch (...) {
    return false;
  }
}

}  // namespace

Result<void> keep_take_back_statements(sqlite::Connection& conn) {
  TRY(conn.keep(kRollBackToStatement));
  TRY(conn.keep(kReleaseStatement));
  return conn.keep(kRollBack);
}

void roll_back_transaction(sqlite::Connection& conn) noexcept {
  if (!conn.is_autocommit()) (void)take_back(conn, kRollBack);
}

Result<StatementSavepoint> StatementSavepoint::begin(sqlite::Connection& conn) {
  TRY(execute_sql(conn, "SAVEPOINT tessaryn_statement"));
  return StatementSavepoint(conn);
}

Result<void> StatementSavepoint::release() {
  TRY(execute_sql(*conn_, "RELEASE tessaryn_statement"));
  conn_ = nullptr;
  return {};
}

StatementSavepoint::~StatementSavepoint() {
  if (conn_ == nullptr) return;
  // The rollback may take back a schema change and with it the schema cookie, and a write of the
  // key that says the full-text rows are whole.
  forget_catalogue(*conn_);
  conn_->state().fts_texts_whole = false;
  // When SQLite has ended the whole transaction itself, the savepoint went with it.
  if (conn_->is_autocommit()) return;
  if (take_back(*conn_, kRollBackToStatement)) {
    // A savepoint left on the stack holds nothing now; the next one nests inside it.
    (void)take_back(*conn_, kReleaseStatement);
    return;
  }
  // What the statement wrote could not be taken back alone (memory ran out again): the whole
  // transaction goes, and the handle hears that it cannot go on.
  conn_->state().statement_left_behind = true;
  roll_back_transaction(*conn_);
}

Error read_only_violation() {
  return Error::transaction("write operations are not permitted inside a read transaction")
      .with_hint(
          "run it with execute() or in a transaction from begin_write(), or remove the "
          "CREATE/SET/DELETE/MERGE/REMOVE clause");
}

cypher::ExecutionContext make_context(const QueryLimits& limits, bool read_only) {
  cypher::ExecutionContext ctx;
  ctx.max_rows = limits.max_rows;
  ctx.max_traversal_work = limits.max_traversal_work;
  ctx.max_traversal_depth = limits.max_traversal_depth;
  ctx.force_row_executor = limits.force_row_executor;
  ctx.spool_compactly = limits.spool_compactly;
  ctx.read_only = read_only;
  return ctx;
}

}  // namespace tessaryn
