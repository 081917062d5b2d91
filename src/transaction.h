// Guarded transactions: a read or write transaction that lives for one call, runs queries and
// is committed, or rolled back when the guard is destroyed unfinished.
#pragma once

#include <string_view>
#include <vector>

#include "config.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "query_cache.h"
#include "storage/sqlite.h"

namespace tessaryn {

// `kWrite` tells a WriteTxGuard ("BEGIN IMMEDIATE", writes allowed, a warning when dropped
// unfinished) from a ReadTxGuard ("BEGIN DEFERRED", read-only). A guard borrows the connection,
// caches and counter of its `Database`, which must outlive it.
template <bool kWrite>
class TxGuard {
 public:
  TxGuard(sqlite::Connection& conn, CypherCaches caches, QueryLimits limits)
      : conn_(&conn), caches_(caches), limits_(limits) {}
  TxGuard(TxGuard&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)),
        caches_(other.caches_),
        limits_(other.limits_) {}
  TxGuard& operator=(TxGuard&&) = delete;
  TxGuard(const TxGuard&) = delete;
  ~TxGuard();

  // Executes "COMMIT" and finishes the transaction (rolling back what SQLite still holds open
  // after a failed COMMIT). The guard holds no transaction afterwards.
  Result<void> commit();
  // Executes "ROLLBACK" and finishes the transaction, without the warning of a guard dropped
  // unfinished. The guard holds no transaction afterwards.
  void rollback();
  // The open transaction's connection.
  sqlite::Connection& transaction();
  // Runs one statement in the guard's transaction (read-only for a ReadTxGuard). A failure does
  // not end the transaction.
  Result<std::vector<cypher::Row>> query(std::string_view text, const cypher::Params* params);

 private:
  sqlite::Connection* conn_;  // the transaction; nullptr once finalized
  CypherCaches caches_;
  QueryLimits limits_;
};

using ReadTxGuard = TxGuard<false>;
using WriteTxGuard = TxGuard<true>;

extern template class TxGuard<false>;
extern template class TxGuard<true>;

}  // namespace tessaryn
