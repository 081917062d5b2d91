// The non-template parts of the query entry: the framing SQL, the read-only
// refusal and the context of a run.
#include "query_entry.h"

namespace tessaryn {

Result<void> execute_sql(sqlite::Connection& conn, std::string_view sql) {
  TRY_ASSIGN(auto stmt, conn.prepare_cached(sql));
  TRY(stmt->execute());
  return {};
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
  // The rollback may take back a schema change and with it the schema cookie.
  forget_catalogue(*conn_);
  // Failures are dropped: the statement's own failure is what the caller hears about. When
  // SQLite has ended the whole transaction itself, the savepoint went with it.
  try {
    (void)execute_sql(*conn_, "ROLLBACK TO tessaryn_statement");
    (void)execute_sql(*conn_, "RELEASE tessaryn_statement");
  } catch (...) {
  }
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
