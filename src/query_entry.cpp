// The non-template parts of the query entry: the framing SQL, the schema cookie, the read-only
// refusal and the context of a run.
#include "query_entry.h"

namespace tessaryn {

Result<std::int64_t> read_schema_cookie(sqlite::Connection& conn) {
  TRY_ASSIGN(auto stmt, conn.prepare_cached("PRAGMA schema_version"));
  TRY_ASSIGN(const bool has_row, stmt->step());
  if (!has_row)
    return tl::make_unexpected(Error::storage(0, "PRAGMA schema_version returned no row"));
  return stmt->column_int64(0);
}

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
          "begin a write transaction with begin_write/write_tx, or remove the "
          "CREATE/SET/DELETE/MERGE/REMOVE clause");
}

cypher::ExecutionContext make_context(const QueryLimits& limits, bool read_only) {
  cypher::ExecutionContext ctx;
  ctx.max_rows = limits.max_rows;
  ctx.max_traversal_work = limits.max_traversal_work;
  ctx.max_traversal_depth = limits.max_traversal_depth;
  ctx.force_row_executor = limits.force_row_executor;
  ctx.read_only = read_only;
  return ctx;
}

}  // namespace tessaryn
