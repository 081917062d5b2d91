// Guarded transactions: commit, roll back on destruction, and queries through a guard.
#include "transaction.h"

#include "log.h"
#include "query_entry.h"
#include "query_pipeline.h"

namespace tessaryn {

namespace {

constexpr const char* guard_name(bool write) { return write ? "WriteTxGuard" : "ReadTxGuard"; }

// Rolls back what SQLite still holds open; nothing to do in autocommit mode.
void finish(sqlite::Connection& conn) { roll_back_transaction(conn); }

}  // namespace

template <bool kWrite>
TxGuard<kWrite>::~TxGuard() {
  if (conn_ == nullptr) return;
  // Nothing leaves a destructor: a failed warning still lets the rollback run, and a failed
  // rollback is dropped (SQLite rolls back what is left when the connection closes).
  if constexpr (kWrite) {
    try {
      log::warn(
          "tessaryn::transaction",
          "WriteTxGuard dropped without commit or rollback; transaction will be rolled back. "
          "Call `tx.commit()` to persist writes, or `tx.rollback()` to silence this warning.");
    } catch (...) {
    }
  }
  try {
    finish(*conn_);
  } catch (...) {
  }
}

template <bool kWrite>
Result<void> TxGuard<kWrite>::commit() {
  TESSARYN_CHECK(conn_ != nullptr, std::string(guard_name(kWrite)) + " already finalized");
  sqlite::Connection& conn = *std::exchange(conn_, nullptr);
  auto result = execute_sql(conn, "COMMIT");
  finish(conn);
  return result;
}

template <bool kWrite>
void TxGuard<kWrite>::rollback() {
  TESSARYN_CHECK(conn_ != nullptr, std::string(guard_name(kWrite)) + " already finalized");
  finish(*std::exchange(conn_, nullptr));
}

template <bool kWrite>
sqlite::Connection& TxGuard<kWrite>::transaction() {
  TESSARYN_CHECK(conn_ != nullptr,
                 std::string(guard_name(kWrite)) + " accessed after commit or rollback");
  return *conn_;
}

template <bool kWrite>
Result<std::vector<cypher::Row>> TxGuard<kWrite>::query(std::string_view text,
                                                        const cypher::Params* params) {
  CypherPipeline pipeline;
  return run_query_in_transaction(pipeline, transaction(), text, params,
                                  make_context(limits_, !kWrite), caches_);
}

template class TxGuard<false>;
template class TxGuard<true>;

}  // namespace tessaryn
