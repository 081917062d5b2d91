// The query entry's logic with stand-in pipeline stages: caching, the read-only refusal,
// EXPLAIN, generation bumps, parameter checks, slot restore and the implicit transaction.
#include "query_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "cypher/eval/operators.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using cypher::Params;
using cypher::Row;

// A statement is its text; words in it steer the stand-in stages:
// EXPLAIN, WRITE, INDEX (an index change), $LIMIT (not cacheable), $x (uses parameter x),
// BADSYNTAX, BADPLAN, BADRUN (the failing stage), THROW (planning throws), REGEX (the run
// matches 1,000 rows with =~ against one pattern), TABLES (the plan counts the tables it sees,
// and writes when they are more than `writes_above_tables`).
struct FakeStatement {
  std::string text;
  bool has(const char* word) const { return text.find(word) != std::string::npos; }
};
struct FakePlan {
  std::string text;
  int serial = 0;
  std::int64_t tables = -1;  // what a TABLES plan saw of the schema
};

struct FakePipeline {
  using Statement = FakeStatement;
  using Plan = FakePlan;

  int parses = 0, plans = 0, runs = 0, explains = 0;
  const Params* params_seen = nullptr;
  cypher::RegexCache* regex_seen = nullptr;      // at planning
  cypher::RegexCache* regex_run_seen = nullptr;  // at execution
  std::uint64_t regex_compiles = 0;              // by the REGEX run
  bool autocommit_seen = false;
  TxState* tx_state = nullptr;
  TxState state_seen = TxState::None;
  std::int64_t writes_above_tables = INT64_MAX;
  std::function<void()> after_plan;  // run once, after the next plan has read the schema
  std::function<void()> during_run;

  Result<Statement> parse(std::string_view text) {
    ++parses;
    if (text.find("BADSYNTAX") != std::string_view::npos) {
      return tl::make_unexpected(QueryError::syntax_error("bad syntax"));
    }
    return FakeStatement{std::string(text)};
  }
  Result<void> check_params(const Statement& s, const Params& params) {
    if (s.has("$x") && !params.contains("x")) {
      return tl::make_unexpected(QueryError::make(
          ErrorPhase::SemanticAnalysis, QueryErrorCode::MissingParameter, "missing parameter: $x"));
    }
    return {};
  }
  bool is_explain(const Statement& s) { return s.has("EXPLAIN"); }
  bool is_cacheable(const Statement& s) { return !s.has("$LIMIT"); }
  Result<Plan> plan(sqlite::Connection& conn, const Statement& s, cypher::ExecutionContext&,
                    const Params*) {
    ++plans;
    params_seen = cypher::current_params_slot();
    regex_seen = cypher::current_regex_cache_slot();
    if (s.has("THROW")) throw std::runtime_error("planner broke");
    if (s.has("BADPLAN")) return tl::make_unexpected(QueryError::semantic_error("bad plan"));
    FakePlan plan{s.text, plans};
    if (s.has("TABLES")) {
      TRY_ASSIGN(auto stmt,
                 conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
      TRY(stmt.step());
      TRY_ASSIGN(plan.tables, stmt.column_int64(0));
    }
    if (after_plan) std::exchange(after_plan, nullptr)();
    return plan;
  }
  std::vector<Row> explain(sqlite::Connection& conn, const Plan& p) {
    ++explains;
    autocommit_seen = conn.is_autocommit();
    Row row;
    row.insert("plan", Value(p.text));
    return {row};
  }
  bool is_read_only(const Plan& p) {
    return p.text.find("WRITE") == std::string::npos && p.text.find("INDEX") == std::string::npos &&
           p.tables <= writes_above_tables;
  }
  bool is_index_change(const Plan& p) { return p.text.find("INDEX") != std::string::npos; }
  Result<std::vector<Row>> execute(sqlite::Connection& conn, const Plan& p,
                                   cypher::ExecutionContext&) {
    ++runs;
    regex_run_seen = cypher::current_regex_cache_slot();
    autocommit_seen = conn.is_autocommit();
    if (tx_state != nullptr) state_seen = *tx_state;
    if (during_run) during_run();
    if (p.text.find("REGEX") != std::string::npos) {
      for (int i = 0; i < 1000; ++i) {
        auto matched = cypher::eval_binary_op(Value("row " + std::to_string(i)),
                                              cypher::BinaryOperator::RegexMatch, Value("row .*"));
        if (!matched) return tl::make_unexpected(matched.error());
      }
      const cypher::RegexCache* cache = cypher::current_regex_cache_slot();
      regex_compiles = cache == nullptr ? 0 : cache->compiles();
    }
    if (p.text.find("BADRUN") != std::string::npos) {
      return tl::make_unexpected(
          QueryError::make(ErrorPhase::Runtime, QueryErrorCode::Other, "run failed"));
    }
    Row row;
    row.insert("serial", Value(p.serial));
    row.insert("tables", Value(p.tables));
    return std::vector<Row>{row};
  }
};

class QueryEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened =
        sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate);
    ASSERT_TRUE(opened);
    conn_.emplace(std::move(*opened));
  }
  QueryCachesOf<FakePipeline> caches() { return {&statements_, &plans_, &generation_}; }
  Result<std::vector<Row>> run(std::string_view text, bool read_only,
                               const Params* params = nullptr) {
    QueryLimits limits{100, 1000, 10};
    return run_query_in_transaction(pipeline_, *conn_, text, params,
                                    make_context(limits, read_only), caches());
  }
  Result<std::vector<Row>> run_framed(std::string_view text) {
    return run_query_in_transaction(pipeline_, *conn_, text, nullptr,
                                    make_context(QueryLimits{}, false), caches(),
                                    StatementFrame::Savepoint);
  }
  Result<std::vector<Row>> run_implicit(std::string_view text) {
    pipeline_.tx_state = &tx_state_;
    return run_query_implicit(pipeline_, *conn_, text, nullptr, QueryLimits{}, caches(), tx_state_);
  }

  std::optional<sqlite::Connection> conn_;
  FakePipeline pipeline_;
  BasicStatementCache<Shared<FakeStatement>> statements_;
  BasicPlanCache<Shared<FakePlan>> plans_;
  std::atomic<std::uint64_t> generation_{0};
  TxState tx_state_ = TxState::None;
};

TEST_F(QueryEntry, ReadOnlyRefusalRunsNothingButCaches) {
  auto result = run("CREATE WRITE", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "transaction error: write operations are not permitted inside a read transaction\n"
            "  hint: run it with execute() or in a transaction from begin_write(), or remove "
            "the CREATE/SET/DELETE/MERGE/REMOVE clause");
  EXPECT_EQ(pipeline_.runs, 0);
  EXPECT_TRUE(statements_.contains("CREATE WRITE"));
  EXPECT_EQ(plans_.size(), 1u);
  EXPECT_TRUE(run("CREATE WRITE", false));
  EXPECT_EQ(pipeline_.runs, 1);
}

TEST_F(QueryEntry, ExplainAnswersBeforeTheReadOnlyCheck) {
  auto result = run("EXPLAIN WRITE", true);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(*(*result)[0].get("plan"), Value("EXPLAIN WRITE"));
  EXPECT_EQ(pipeline_.explains, 1);
  EXPECT_EQ(pipeline_.runs, 0);
}

TEST_F(QueryEntry, CachesByExactTextAndRetiresPlansOnIndexChange) {
  ASSERT_TRUE(run("MATCH", true));
  ASSERT_TRUE(run("MATCH", true));
  EXPECT_EQ(pipeline_.parses, 1);
  EXPECT_EQ(pipeline_.plans, 1);
  ASSERT_TRUE(run("MATCH ", true));  // white space makes another entry
  ASSERT_TRUE(run("match", true));   // so does letter case
  EXPECT_EQ(pipeline_.parses, 3);

  // A failed index statement leaves the generation; a successful one retires every plan.
  EXPECT_FALSE(run("INDEX BADRUN", false));
  EXPECT_EQ(generation_.load(), 0u);
  ASSERT_TRUE(run("INDEX", false));
  EXPECT_EQ(generation_.load(), 1u);
  const int plans_before = pipeline_.plans;
  ASSERT_TRUE(run("MATCH", true));
  EXPECT_EQ(pipeline_.plans, plans_before + 1);
  EXPECT_EQ(pipeline_.parses, 5);  // the statement itself stays cached
}

TEST_F(QueryEntry, SchemaChangeByAnotherConnectionRetiresPlans) {
  ASSERT_TRUE(run("MATCH", true));
  ASSERT_TRUE(conn_->execute_batch("CREATE TABLE node_idx_other(x)"));
  ASSERT_TRUE(run("MATCH", true));
  EXPECT_EQ(pipeline_.plans, 2);
  EXPECT_EQ(generation_.load(), 0u);
}

TEST_F(QueryEntry, UncacheablePlansAreMadeEveryTime) {
  ASSERT_TRUE(run("RETURN $LIMIT", true));
  ASSERT_TRUE(run("RETURN $LIMIT", true));
  EXPECT_EQ(pipeline_.parses, 1);
  EXPECT_EQ(pipeline_.plans, 2);
  EXPECT_EQ(plans_.size(), 0u);
}

TEST_F(QueryEntry, FailuresAreNotCached) {
  EXPECT_FALSE(run("BADSYNTAX", true));
  EXPECT_FALSE(run("BADSYNTAX", true));
  EXPECT_EQ(pipeline_.parses, 2);
  EXPECT_EQ(statements_.size(), 0u);
  EXPECT_FALSE(run("BADPLAN", true));
  EXPECT_FALSE(run("BADPLAN", true));
  EXPECT_EQ(pipeline_.plans, 2);
  EXPECT_EQ(plans_.size(), 0u);
}

TEST_F(QueryEntry, ParameterCheckOnlyWithAMap) {
  Params empty;
  auto missing = run("RETURN $x", true, &empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get_if<QueryError>()->message, "missing parameter: $x");
  EXPECT_EQ(pipeline_.plans, 0);
  Params given{{"x", Value(1)}};
  EXPECT_TRUE(run("RETURN $x", true, &given));
  EXPECT_EQ(pipeline_.params_seen, &given);
  EXPECT_TRUE(run("RETURN $x", true, nullptr));  // no map, no check
}

TEST_F(QueryEntry, SlotsAreRestoredOnEveryExit) {
  const Params outer{{"outer", Value(true)}};
  auto* outer_regex = reinterpret_cast<cypher::RegexCache*>(&generation_);
  cypher::current_params_slot() = &outer;
  cypher::current_regex_cache_slot() = outer_regex;
  Params mine{{"x", Value(2)}};
  for (const char* text : {"MATCH", "BADPLAN", "BADRUN", "WRITE"}) {
    (void)run(text, true, &mine);
    EXPECT_EQ(pipeline_.params_seen, &mine) << text;
    EXPECT_EQ(cypher::current_params_slot(), &outer) << text;
    EXPECT_EQ(cypher::current_regex_cache_slot(), outer_regex) << text;
  }
  EXPECT_THROW((void)run("THROW", true, &mine), std::runtime_error);
  EXPECT_EQ(cypher::current_params_slot(), &outer);
  EXPECT_EQ(cypher::current_regex_cache_slot(), outer_regex);
  (void)run_implicit("BADRUN");
  EXPECT_EQ(cypher::current_params_slot(), &outer);
  EXPECT_EQ(cypher::current_regex_cache_slot(), outer_regex);
  cypher::current_params_slot() = nullptr;
  cypher::current_regex_cache_slot() = nullptr;
}

TEST_F(QueryEntry, BothPathsLendTheRunItsOwnRegexCache) {
  ASSERT_TRUE(run("MATCH", true));
  EXPECT_NE(pipeline_.regex_seen, nullptr);
  EXPECT_EQ(pipeline_.regex_run_seen, pipeline_.regex_seen);
  pipeline_.regex_seen = pipeline_.regex_run_seen = nullptr;
  ASSERT_TRUE(run_implicit("MATCH implicitly"));
  EXPECT_NE(pipeline_.regex_seen, nullptr);
  EXPECT_EQ(pipeline_.regex_run_seen, pipeline_.regex_seen);
  EXPECT_EQ(cypher::current_regex_cache_slot(), nullptr);
  // So a =~ outside a transaction compiles its pattern once per run, not once per row.
  ASSERT_TRUE(run_implicit("REGEX"));
  EXPECT_EQ(pipeline_.regex_compiles, 1u);
}

TEST_F(QueryEntry, ImplicitTransactionFollowsThePlan) {
  ASSERT_TRUE(run_implicit("MATCH"));
  EXPECT_EQ(pipeline_.state_seen, TxState::Read);
  EXPECT_FALSE(pipeline_.autocommit_seen);
  ASSERT_TRUE(run_implicit("WRITE"));
  EXPECT_EQ(pipeline_.state_seen, TxState::Write);
  EXPECT_EQ(tx_state_, TxState::None);
  EXPECT_TRUE(conn_->is_autocommit());

  EXPECT_FALSE(run_implicit("WRITE BADRUN"));
  EXPECT_EQ(tx_state_, TxState::None);
  EXPECT_TRUE(conn_->is_autocommit());

  const int runs = pipeline_.runs;
  ASSERT_TRUE(run_implicit("EXPLAIN WRITE"));
  EXPECT_EQ(pipeline_.runs, runs);
  EXPECT_TRUE(pipeline_.autocommit_seen);  // no transaction for EXPLAIN

  ASSERT_TRUE(run_implicit("INDEX"));
  EXPECT_EQ(generation_.load(), 1u);
}

// Inside an explicit transaction a failed statement takes back what it wrote, also when its run
// throws, and leaves what earlier statements wrote; the transaction stays open and usable.
TEST_F(QueryEntry, SavepointTakesBackAFailedStatementAlone) {
  ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t(x); BEGIN IMMEDIATE"));
  int value = 0;
  pipeline_.during_run = [&] {
    ASSERT_TRUE(conn_->execute_batch(fmt::format("INSERT INTO t VALUES ({})", ++value)));
    if (value == 3) throw std::runtime_error("run broke");
  };
  ASSERT_TRUE(run_framed("WRITE"));
  EXPECT_FALSE(run_framed("WRITE BADRUN"));
  EXPECT_THROW((void)run_framed("WRITE"), std::runtime_error);
  ASSERT_TRUE(run_framed("WRITE"));
  // A plan that only reads is not framed; nothing else is different.
  ASSERT_TRUE(run_framed("MATCH"));
  EXPECT_FALSE(conn_->is_autocommit());
  ASSERT_TRUE(conn_->execute_batch("COMMIT"));
  auto stmt = conn_->prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->column_text(0), "1,4,5");
}

// A run that throws (memory running out) in a transaction of its own takes the transaction
// back, as a failed run does: no transaction is left open for a later statement to run in.
TEST_F(QueryEntry, ImplicitRunThatThrowsRollsBack) {
  ASSERT_TRUE(conn_->execute_batch("CREATE TABLE t(x)"));
  pipeline_.during_run = [&] {
    ASSERT_TRUE(conn_->execute_batch("INSERT INTO t VALUES (1)"));
    throw std::bad_alloc();
  };
  EXPECT_THROW((void)run_implicit("WRITE"), std::bad_alloc);
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_EQ(tx_state_, TxState::None);
  auto stmt = conn_->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->column_int64(0), 0);
}

int refuse_commit(void*) { return 1; }

// A refused COMMIT makes SQLite roll back on its own: nothing is left for the caller to end.
TEST_F(QueryEntry, ImplicitCommitFailureThatEndsTheTransactionLeavesNoState) {
  sqlite3_commit_hook(conn_->raw(), &refuse_commit, nullptr);
  auto result = run_implicit("INDEX");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<err::Storage>());
  EXPECT_TRUE(conn_->is_autocommit());
  EXPECT_EQ(tx_state_, TxState::None);
  EXPECT_EQ(generation_.load(), 0u);
  sqlite3_commit_hook(conn_->raw(), nullptr, nullptr);
}

// The same entry on a database file, with a second connection that changes the schema while
// the first is between planning and BEGIN.
class QueryEntryTwoConnections : public QueryEntry {
 protected:
  void SetUp() override {
    const int flags = sqlite::kOpenReadWrite | sqlite::kOpenCreate;
    auto first = sqlite::Connection::open(dir_.file("two.db"), flags);
    auto second = sqlite::Connection::open(dir_.file("two.db"), flags);
    ASSERT_TRUE(first && second);
    conn_.emplace(std::move(*first));
    other_.emplace(std::move(*second));
    ASSERT_TRUE(conn_->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE base(x)"));
    ASSERT_TRUE(other_->execute_batch("PRAGMA busy_timeout = 0"));
    pipeline_.after_plan = [this] { ASSERT_TRUE(other_->execute_batch("CREATE TABLE added(x)")); };
  }
  std::int64_t tables_seen(const Result<std::vector<Row>>& rows) {
    return rows && rows->size() == 1 ? (*rows)[0].get("tables")->as<std::int64_t>() : -1;
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> other_;
};

TEST_F(QueryEntryTwoConnections, PlanMadeBeforeASchemaChangeIsMadeAgainInside) {
  auto rows = run_implicit("TABLES");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(tables_seen(rows), 2);  // the plan that ran saw the added table
  EXPECT_EQ(pipeline_.plans, 2);
  EXPECT_EQ(pipeline_.state_seen, TxState::Read);
  // The second plan is cached under the cookie it was made with.
  EXPECT_EQ(tables_seen(run_implicit("TABLES")), 2);
  EXPECT_EQ(pipeline_.plans, 2);
  EXPECT_EQ(tx_state_, TxState::None);
}

// A plan cached under the cookie the connection read last runs after one cookie read, inside
// the transaction; when another connection changed the schema since, that read finds it out.
TEST_F(QueryEntryTwoConnections, PlanCachedUnderTheLastCookieIsCheckedInside) {
  pipeline_.after_plan = nullptr;
  EXPECT_EQ(tables_seen(run_implicit("TABLES")), 1);
  int cookie_reads = 0;
  sqlite3_trace_v2(
      conn_->raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql != nullptr && std::string_view(sql).find("schema_version") != std::string::npos)
          ++*static_cast<int*>(count);
        return 0;
      },
      &cookie_reads);
  EXPECT_EQ(tables_seen(run_implicit("TABLES")), 1);
  EXPECT_EQ(cookie_reads, 1);
  EXPECT_EQ(pipeline_.plans, 1);
  ASSERT_TRUE(other_->execute_batch("CREATE TABLE added(x)"));
  EXPECT_EQ(tables_seen(run_implicit("TABLES")), 2);
  EXPECT_EQ(pipeline_.plans, 2);
  sqlite3_trace_v2(conn_->raw(), 0, nullptr, nullptr);
  EXPECT_EQ(tx_state_, TxState::None);
}

TEST_F(QueryEntryTwoConnections, PlanThatNowWritesBeginsAgainWithTheWriteLock) {
  pipeline_.writes_above_tables = 1;  // the first plan reads; the one after the change writes
  bool other_could_write = true;
  pipeline_.during_run = [this, &other_could_write] {
    other_could_write = other_->execute_batch("CREATE TABLE probe(x)").has_value();
  };
  auto rows = run_implicit("TABLES");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(tables_seen(rows), 2);
  EXPECT_EQ(pipeline_.state_seen, TxState::Write);
  EXPECT_FALSE(other_could_write);
  EXPECT_EQ(tx_state_, TxState::None);
  EXPECT_TRUE(conn_->is_autocommit());
}

}  // namespace
}  // namespace tessaryn
