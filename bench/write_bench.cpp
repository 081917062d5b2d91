// Write statements through `Database` beside the storage calls they come down to, in one
// transaction each, plans cached: CREATE of a node with two property indexes to keep beside
// `create_node` (alone, and with the same upkeep), and CREATE of a relationship between nodes
// matched by id beside `create_edge` after a check that each end is stored. Also the cost of the
// savepoint that frames each statement inside an explicit transaction, and how many statements
// each steady loop prepares (the connection's statement-cache misses and SQLite's own re-prepare
// count).
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/node_upkeep.h"
#include "db.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "transaction.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr int kOps = 10'000;
constexpr int kRounds = 3;
const char* const kCreateNode = "CREATE (:P {name: $n, age: $a})";
const char* const kCreateEdge =
    "MATCH (a) WHERE id(a) = $a MATCH (b) WHERE id(b) = $b CREATE (a)-[:T]->(b)";

double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// SQLite's count of automatic re-prepares over every statement the connection holds.
int reprepares(sqlite::Connection& conn) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn.raw(), s)) {
    n += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
  }
  return n;
}

struct Loop {
  double wall_us = 0;  // per operation
  double cpu_us = 0;
  std::uint64_t prepared = 0;  // statement-cache misses during the loop
};

// Times `kOps` calls of `one(i)` (after one untimed call, so that the loop is steady).
template <class F>
Loop timed(sqlite::Connection& conn, F&& one) {
  one(-1);
  const std::uint64_t misses0 = conn.statement_cache_misses();
  const double cpu0 = cpu_us();
  const auto t0 = Clock::now();
  for (int i = 0; i < kOps; ++i) one(i);
  const auto elapsed = Clock::now() - t0;
  Loop loop;
  loop.wall_us = std::chrono::duration<double, std::micro>(elapsed).count() / kOps;
  loop.cpu_us = (cpu_us() - cpu0) / kOps;
  loop.prepared = conn.statement_cache_misses() - misses0;
  return loop;
}

// The round with the least CPU time.
void keep_best(Loop& best, const Loop& now) {
  if (best.cpu_us == 0 || now.cpu_us < best.cpu_us) best = now;
}

void print(const char* name, const Loop& loop) {
  std::printf("%-52s %8.2f us wall %8.2f us cpu %6llu prepared\n", name, loop.wall_us, loop.cpu_us,
              static_cast<unsigned long long>(loop.prepared));
}

// The distinct statements one run of `one` uses: the misses of a run on an emptied cache.
template <class F>
std::uint64_t statements_used(sqlite::Connection& conn, F&& one) {
  conn.flush_statement_cache();
  const std::uint64_t misses0 = conn.statement_cache_misses();
  one(0);
  return conn.statement_cache_misses() - misses0;
}

std::filesystem::path scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
  return tmpl;
}

}  // namespace

int main() {
  const std::filesystem::path dir = scratch_dir();
  {
    auto db = check(Database::open((dir / "write.db").string(), Config{}), "open");
    sqlite::Connection& conn = db->connection();
    check(db->begin_write(), "begin");
    check(db->create_index("P", "name"), "index");
    check(db->create_index("P", "age"), "index");
    check(db->commit(), "commit");

    const std::vector<std::string> labels{"P"};
    auto props = [](int i) {
      return PropertyMap{{"age", Value(i % 90)}, {"name", Value("n" + std::to_string(i))}};
    };
    cypher::Params params;
    auto statement = [&](const char* text) {
      return [&db, &params, text](int) { check(db->run_query(text, &params), text); };
    };

    const std::uint64_t nodes = static_cast<std::uint64_t>(4 * kOps);  // made by the first round
    auto endpoints = [nodes](int i, std::int64_t& a, std::int64_t& b) {
      const std::uint64_t k = static_cast<std::uint64_t>(i + 1);
      a = static_cast<std::int64_t>(1 + (k * 7919) % nodes);
      b = static_cast<std::int64_t>(1 + (k * 104729) % nodes);
    };
    auto node_params = [&](int i) {
      params["n"] = Value("n" + std::to_string(i));
      params["a"] = Value(i % 90);
    };
    auto edge_params = [&](int i) {
      std::int64_t a = 0, b = 0;
      endpoints(i, a, b);
      params["a"] = Value(a);
      params["b"] = Value(b);
    };

    // Every loop runs in each of several rounds and keeps its best round: other processes share
    // the machine, and a loop is disturbed less often than not.
    Loop node_alone, node_upkeep, node_statement, node_guarded, edge_alone, edge_statement, mixed;
    for (int round = 0; round < kRounds; ++round) {
      check(db->begin_write(), "begin");
      keep_best(node_alone, timed(conn, [&](int i) {
                  check(create_node(conn, labels, props(i)), "create_node");
                }));
      cypher::NodeUpkeep upkeep(conn);
      keep_best(node_upkeep, timed(conn, [&](int i) {
                  check(upkeep.create_node(labels, props(i)), "create_node with upkeep");
                }));
      keep_best(node_statement, timed(conn, [&](int i) {
                  node_params(i);
                  check(db->run_query(kCreateNode, &params), "statement");
                }));
      check(db->commit(), "commit");
      {
        auto guard = check(db->write_tx(), "write_tx");
        keep_best(node_guarded, timed(conn, [&](int i) {
                    node_params(i);
                    check(guard.query(kCreateNode, &params), "statement");
                  }));
        check(guard.commit(), "commit");
      }

      check(db->begin_write(), "begin");
      keep_best(edge_alone, timed(conn, [&](int i) {
                  std::int64_t a = 0, b = 0;
                  endpoints(i, a, b);
                  const NodeId src(static_cast<std::uint64_t>(a));
                  const NodeId dst(static_cast<std::uint64_t>(b));
                  // The statement matches both ends: one that is not stored makes no edge.
                  if (!check(node_exists(conn, src), "node_exists") ||
                      !check(node_exists(conn, dst), "node_exists")) {
                    std::fprintf(stderr, "edge %d: an end is not stored\n", i);
                    std::exit(1);
                  }
                  check(create_edge(conn, src, dst, "T", {}), "create_edge");
                }));
      keep_best(edge_statement, timed(conn, [&](int i) {
                  edge_params(i);
                  check(db->run_query(kCreateEdge, &params), "statement");
                }));
      // Both statements in turn: more distinct statements than either alone.
      keep_best(mixed, timed(conn, [&](int i) {
                  if (i % 2 == 0) {
                    edge_params(i);
                    check(db->run_query(kCreateEdge, &params), "statement");
                  } else {
                    node_params(i);
                    check(db->run_query(kCreateNode, &params), "statement");
                  }
                }));
      check(db->commit(), "commit");
    }
    check(db->begin_write(), "begin");
    params["a"] = Value(1);
    params["b"] = Value(2);
    params["n"] = Value("x");
    const std::uint64_t node_statements = statements_used(conn, statement(kCreateNode));
    const std::uint64_t edge_statements = statements_used(conn, statement(kCreateEdge));
    const std::uint64_t both_statements = statements_used(conn, [&](int i) {
      statement(kCreateNode)(i);
      statement(kCreateEdge)(i);
    });
    check(db->commit(), "commit");

    std::printf(
        "%d operations per loop, one transaction each, plans cached, best of %d rounds; "
        "statement cache of %zu\n",
        kOps, kRounds, sqlite::kStatementCacheCapacity);
    print("create_node alone", node_alone);
    print("create_node with the upkeep of two indexes", node_upkeep);
    print("CREATE (:P {name: $n, age: $a}) in begin_write", node_statement);
    print("the same in one write_tx guard (no savepoint)", node_guarded);
    print("node_exists of each end, create_edge", edge_alone);
    print("MATCH id(a) .. CREATE (a)-[:T]->(b) in begin_write", edge_statement);
    print("both statements in turn", mixed);
    std::printf("statement / create_node: %.2f (cpu %.2f); / create_node with upkeep: %.2f\n",
                node_statement.wall_us / node_alone.wall_us,
                node_statement.cpu_us / node_alone.cpu_us,
                node_statement.wall_us / node_upkeep.wall_us);
    std::printf("statement / node_exists of each end, create_edge: %.2f (cpu %.2f)\n",
                edge_statement.wall_us / edge_alone.wall_us,
                edge_statement.cpu_us / edge_alone.cpu_us);
    std::printf("savepoint frame: %.2f us wall, %.2f us cpu per statement\n",
                node_statement.wall_us - node_guarded.wall_us,
                node_statement.cpu_us - node_guarded.cpu_us);
    std::printf(
        "distinct statements per run: node CREATE %llu, relationship CREATE %llu, both %llu; "
        "SQLite re-prepares %d\n",
        static_cast<unsigned long long>(node_statements),
        static_cast<unsigned long long>(edge_statements),
        static_cast<unsigned long long>(both_statements), reprepares(conn));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
