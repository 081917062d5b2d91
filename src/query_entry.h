// The query entry: one statement through parse, parameter check, plan, EXPLAIN, the read-only
// check and execution, inside the caller's transaction or in an implicit one of its own.
// Written over a pipeline type so that its logic can be tested with stand-in stages; the
// handle instantiates it with the Cypher pipeline.
//
// A pipeline `P` provides the types `P::Statement` and `P::Plan` and the members
//   Result<Statement> parse(std::string_view text);
//   Result<void> check_params(const Statement&, const cypher::Params&);
//   bool is_explain(const Statement&);
//   bool is_cacheable(const Statement&);
//   Result<Plan> plan(sqlite::Connection&, const Statement&, cypher::ExecutionContext&,
//                     const cypher::Params*);
//   std::vector<cypher::Row> explain(sqlite::Connection&, const Plan&);
//   bool is_read_only(const Plan&);
//   bool is_index_change(const Plan&);
//   Result<std::vector<cypher::Row>> execute(sqlite::Connection&, const Plan&,
//                                            cypher::ExecutionContext&);
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "cypher/runtime/context.h"
#include "error.h"
#include "query_cache.h"
#include "storage/connection_state.h"
#include "storage/sqlite.h"
#include "take_rows.h"
#include "tx_state.h"

namespace tessaryn {

template <class P>
using QueryCachesOf = QueryCaches<typename P::Statement, typename P::Plan>;

// Puts a value into a per-thread slot for its lifetime and restores the previous value on every
// exit, exceptions included.
template <class T>
class SlotGuard {
 public:
  SlotGuard(T*& slot, T* value) : slot_(slot), previous_(slot) { slot_ = value; }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { slot_ = previous_; }

 private:
  T*& slot_;
  T* previous_;
};

// Runs one statement through the connection's cache of prepared statements, to its end.
Result<void> execute_sql(sqlite::Connection& conn, std::string_view sql);

Error read_only_violation();

// How a statement that writes is framed inside its transaction. In a transaction of its own a
// failed statement is rolled back whole with it; inside an explicit transaction, which stays
// open after a failure, a savepoint frames the statement, so that a failure takes back what the
// statement wrote and leaves what earlier statements wrote, as SQLite's own statements behave.
enum class StatementFrame : std::uint8_t { None, Savepoint };

// The savepoint around one statement: released by `release`; rolled back to and released when
// destroyed unreleased, also when an exception passes.
class StatementSavepoint {
 public:
  static Result<StatementSavepoint> begin(sqlite::Connection& conn);
  StatementSavepoint(StatementSavepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)) {}
  StatementSavepoint& operator=(StatementSavepoint&&) = delete;
  StatementSavepoint(const StatementSavepoint&) = delete;
  ~StatementSavepoint();

  // Keeps the statement's writes in the transaction.
  Result<void> release();

 private:
  explicit StatementSavepoint(sqlite::Connection& conn) : conn_(&conn) {}
  sqlite::Connection* conn_;
};

cypher::ExecutionContext make_context(const QueryLimits& limits, bool read_only);

namespace detail {

// A freshly made statement or plan, ready to be cached and shared.
template <class T>
Result<Shared<T>> shared(Result<T> made) {
  if (!made) return tl::make_unexpected(std::move(made).error());
  return std::make_shared<const T>(std::move(*made));
}

template <class P>
Result<Shared<typename P::Statement>> parse_step(P& pipeline, const HashedText& text,
                                                 const QueryCachesOf<P>& caches) {
  auto parse_now = [&](std::string_view t) { return shared(pipeline.parse(t)); };
  if (caches.statements != nullptr) return caches.statements->get_or_parse(text, parse_now);
  return parse_now(text.text);
}

// The plan of a statement made, or found in the cache, under schema cookie `cookie`.
template <class P>
Result<Shared<typename P::Plan>> plan_under(P& pipeline, sqlite::Connection& conn,
                                            const typename P::Statement& statement,
                                            const HashedText& text, cypher::ExecutionContext& ctx,
                                            const cypher::Params* params,
                                            const QueryCachesOf<P>& caches, std::int64_t cookie) {
  auto plan_now = [&] { return shared(pipeline.plan(conn, statement, ctx, params)); };
  if (caches.plans == nullptr || caches.generation == nullptr ||
      !pipeline.is_cacheable(statement)) {
    return plan_now();
  }
  return caches.plans->get_or_plan(text, caches.generation->load(), cookie, plan_now);
}

// The plan cached under `cookie`, or null.
template <class P>
Shared<typename P::Plan> cached_plan(P& pipeline, const typename P::Statement& statement,
                                     const HashedText& text, const QueryCachesOf<P>& caches,
                                     std::int64_t cookie) {
  if (caches.plans == nullptr || caches.generation == nullptr ||
      !pipeline.is_cacheable(statement)) {
    return nullptr;
  }
  return caches.plans->find(text, caches.generation->load(), cookie).value_or(nullptr);
}

// Inside a transaction, which holds the schema still while the plan is made and run. The cookie,
// a key of the plan cache, vouches for the connection's catalogue cache through `vouch`.
template <class P>
Result<Shared<typename P::Plan>> plan_step(P& pipeline, sqlite::Connection& conn,
                                           const typename P::Statement& statement,
                                           const HashedText& text, cypher::ExecutionContext& ctx,
                                           const cypher::Params* params,
                                           const QueryCachesOf<P>& caches,
                                           std::optional<CatalogueVouch>& vouch) {
  TRY_ASSIGN(const std::int64_t cookie, transaction_schema_cookie(conn));
  vouch.emplace(conn, cookie);
  return plan_under(pipeline, conn, statement, text, ctx, params, caches, cookie);
}

}  // namespace detail

// The pipeline inside an open transaction (which it does not look at). With
// `StatementFrame::Savepoint`, a plan that writes runs inside a savepoint of its own. `take`,
// when given, takes the rows before the savepoint is released.
template <class P>
Result<std::vector<cypher::Row>> run_query_in_transaction(
    P& pipeline, sqlite::Connection& conn, std::string_view text, const cypher::Params* params,
    cypher::ExecutionContext ctx, const QueryCachesOf<P>& caches,
    StatementFrame frame = StatementFrame::None, const TakeRows* take = nullptr) {
  const HashedText key = hash_query_text(text);
  TRY_ASSIGN(const auto statement, detail::parse_step(pipeline, key, caches));
  if (params != nullptr) TRY(pipeline.check_params(*statement, *params));
  SlotGuard<const cypher::Params> params_slot(cypher::current_params_slot(), params);
  SlotGuard<cypher::RegexCache> regex_slot(cypher::current_regex_cache_slot(),
                                           ctx.regex_cache.get());
  std::optional<CatalogueVouch> vouch;
  // A transaction that has read nothing yet has no snapshot to read the schema cookie from: a
  // read-only plan cached under the cookie read last runs first, and the check after, in the
  // snapshot its reads opened, finds out whether the schema moved since. Its answer, rows or
  // error, stands when it did not; otherwise it is dropped, having written nothing, and the plan
  // of the schema now is made and run.
  if (const std::optional<std::int64_t> guess = unopened_snapshot_cookie(conn);
      guess && !pipeline.is_explain(*statement)) {
    const auto found = detail::cached_plan(pipeline, *statement, key, caches, *guess);
    if (found != nullptr && pipeline.is_read_only(*found)) {
      vouch.emplace(conn, *guess);
      auto rows = pipeline.execute(conn, *found, ctx);
      vouch.reset();
      TRY_ASSIGN(const bool unmoved, schema_still_at(conn, *guess));
      if (unmoved) {
        if (rows && take != nullptr) TRY((*take)(*rows));
        return rows;
      }
    }
  }
  TRY_ASSIGN(const auto plan,
             detail::plan_step(pipeline, conn, *statement, key, ctx, params, caches, vouch));
  if (pipeline.is_explain(*statement)) {
    std::vector<cypher::Row> rows = pipeline.explain(conn, *plan);
    if (take != nullptr) TRY((*take)(rows));
    return rows;
  }
  const bool read_only = pipeline.is_read_only(*plan);
  if (ctx.read_only && !read_only) return tl::make_unexpected(read_only_violation());
  std::optional<StatementSavepoint> savepoint;
  if (frame == StatementFrame::Savepoint && !read_only) {
    savepoint.emplace(TRY(StatementSavepoint::begin(conn)));
  }
  TRY_ASSIGN(auto rows, pipeline.execute(conn, *plan, ctx));
  if (take != nullptr) TRY((*take)(rows));
  if (savepoint) TRY(savepoint->release());
  if (caches.generation != nullptr && pipeline.is_index_change(*plan)) {
    caches.generation->fetch_add(1);
  }
  return rows;
}

// The pipeline with no transaction open: plans first, answers EXPLAIN without a transaction,
// otherwise runs the plan in a transaction of its own ("BEGIN DEFERRED" for a read-only plan,
// "BEGIN IMMEDIATE" for any other) that is committed on success and rolled back on failure;
// `take`, when given, takes the rows before the COMMIT.
// A failed COMMIT that leaves the transaction open leaves `tx_state` at Read or Write for the
// caller to end.
//
// The plan is made before the transaction begins, since it chooses the BEGIN, so another
// connection may change the schema in between. The schema cookie read inside the transaction
// decides: when it differs from the one the plan was made under, the plan is made again there,
// where the schema holds still. A plan that then writes in a transaction begun for reading
// begins again with the write lock, after which no other connection can change the schema.
template <class P>
Result<std::vector<cypher::Row>> run_query_implicit(
    P& pipeline, sqlite::Connection& conn, std::string_view text, const cypher::Params* params,
    const QueryLimits& limits, const QueryCachesOf<P>& caches, TxState& tx_state,
    const TakeRows* take = nullptr) {
  const HashedText key = hash_query_text(text);
  TRY_ASSIGN(const auto statement, detail::parse_step(pipeline, key, caches));
  if (params != nullptr) TRY(pipeline.check_params(*statement, *params));
  SlotGuard<const cypher::Params> params_slot(cypher::current_params_slot(), params);
  cypher::ExecutionContext ctx = make_context(limits, false);
  SlotGuard<cypher::RegexCache> regex_slot(cypher::current_regex_cache_slot(),
                                           ctx.regex_cache.get());
  // The plan is chosen under the cookie this connection read last, without reading it now: the
  // check inside the transaction finds out whether the schema moved since. A plan not cached
  // under it is made under a cookie read now, unless it would not be cached at all. An EXPLAIN,
  // which runs no transaction, reads it.
  std::int64_t cookie = conn.state().last_cookie;
  Shared<typename P::Plan> plan;
  if (cookie != CatalogueCache::kNone && !pipeline.is_explain(*statement)) {
    if (caches.plans == nullptr || caches.generation == nullptr ||
        !pipeline.is_cacheable(*statement)) {
      TRY_ASSIGN(plan,
                 detail::plan_under(pipeline, conn, *statement, key, ctx, params, caches, cookie));
    } else {
      plan = caches.plans->find(key, caches.generation->load(), cookie).value_or(nullptr);
    }
  }
  if (plan == nullptr) {
    TRY_ASSIGN(cookie, read_schema_cookie(conn));
    TRY_ASSIGN(plan,
               detail::plan_under(pipeline, conn, *statement, key, ctx, params, caches, cookie));
  }
  if (pipeline.is_explain(*statement)) {
    std::vector<cypher::Row> rows = pipeline.explain(conn, *plan);
    if (take != nullptr) TRY((*take)(rows));
    return rows;
  }

  // The cookie read inside the transaction vouches for the catalogue cache while the plan is
  // made and run there.
  std::optional<CatalogueVouch> vouch;
  auto roll_back = [&] {
    vouch.reset();
    (void)execute_sql(conn, "ROLLBACK");
    tx_state = TxState::None;
  };
  for (;;) {
    const bool read_only = pipeline.is_read_only(*plan);
    TRY(execute_sql(conn, read_only ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE"));
    tx_state = read_only ? TxState::Read : TxState::Write;
    auto current = transaction_schema_cookie(conn);
    if (!current) {
      roll_back();
      return tl::make_unexpected(std::move(current).error());
    }
    vouch.emplace(conn, *current);
    if (*current == cookie) break;
    cookie = *current;
    auto replanned =
        detail::plan_under(pipeline, conn, *statement, key, ctx, params, caches, cookie);
    if (!replanned) {
      roll_back();
      return tl::make_unexpected(std::move(replanned).error());
    }
    plan = std::move(*replanned);
    if (!read_only || pipeline.is_read_only(*plan)) break;
    roll_back();
  }

  auto rows = pipeline.execute(conn, *plan, ctx);
  if (!rows) {
    roll_back();
    return rows;
  }
  if (take != nullptr) {
    if (auto taken = (*take)(*rows); !taken) {
      roll_back();
      return tl::make_unexpected(std::move(taken).error());
    }
  }
  vouch.reset();
  if (auto committed = execute_sql(conn, "COMMIT"); !committed) {
    // A COMMIT that SQLite answered by ending the transaction leaves nothing for the caller to
    // end.
    if (conn.is_autocommit()) tx_state = TxState::None;
    return tl::make_unexpected(std::move(committed).error());
  }
  tx_state = TxState::None;
  if (caches.generation != nullptr && pipeline.is_index_change(*plan)) {
    caches.generation->fetch_add(1);
  }
  return rows;
}

}  // namespace tessaryn
