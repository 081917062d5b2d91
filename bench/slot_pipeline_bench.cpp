// The slot pipeline against the row executor, in the same run on the same plans: a scan with a
// filter and a projection that read one property, a scan with grouping and aggregates, and an
// expansion with a filter and a projection, over 100,000 nodes of ten properties each. The two
// scans also run beside their floor, the label's rows read and decoded by hand.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/mod.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/record_v2.h"
#include "encoding/value_codec.h"
#include "read_graph.h"
#include "stats.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr std::uint64_t kItems = 100'000;
constexpr std::uint64_t kLinks = 200'000;
constexpr int kRuns = 5;

// Item i: p0 = i, p1 = a text, p2 = i % 100, p3 = a float, p4..p9 mixed values.
PropertyMap item_properties(std::uint64_t i) {
  const auto n = static_cast<std::int64_t>(i);
  return PropertyMap{{"p0", Value(n)},
                     {"p1", Value("item" + std::to_string(i))},
                     {"p2", Value(n % 100)},
                     {"p3", Value(static_cast<double>(i) / 7)},
                     {"p4", Value(n % 2 == 0)},
                     {"p5", Value("text of item " + std::to_string(i % 1000))},
                     {"p6", Value(ValueList{Value(n), Value(n + 1)})},
                     {"p7", Value(n * 3)},
                     {"p8", Value(static_cast<double>(i % 13))},
                     {"p9", Value("x")}};
}

std::filesystem::path graph_path() {
  return std::filesystem::canonical("/proc/self/exe").parent_path() / "slot_graph.db";
}

// Written once beside the executable and reused by later runs.
std::filesystem::path ensure_graph() {
  const std::filesystem::path path = graph_path();
  if (std::filesystem::exists(path)) {
    auto conn = check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite), "open");
    if (check(get_label_count(conn, "Item"), "count") == kItems &&
        check(get_edge_type_count(conn, "LINK"), "count") == kLinks) {
      return path;
    }
  }
  std::printf("writing the slot benchmark's graph to %s (once)\n", path.string().c_str());
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto conn =
      check(sqlite::Connection::open(
                path.string(), sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex),
            "open");
  check(conn.execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"), "pragmas");
  check(ensure_schema(conn), "ensure_schema");
  check(conn.execute_batch("BEGIN IMMEDIATE"), "begin");
  const std::vector<std::string> labels{"Item"};
  std::vector<NodeId> ids;
  ids.reserve(kItems);
  for (std::uint64_t i = 0; i < kItems; ++i) {
    ids.push_back(check(create_node(conn, labels, item_properties(i)), "create_node"));
  }
  bench::SplitMix64 rng{11};
  const PropertyMap none;
  for (std::uint64_t i = 0; i < kLinks; ++i) {
    check(create_edge(conn, ids[rng.next() % kItems], ids[rng.next() % kItems], "LINK", none),
          "create_edge");
  }
  check(conn.execute_batch("COMMIT"), "commit");
  check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  return path;
}

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The least CPU time of the runs (the machine is shared: wall time also counts other
// processes), and the rows of the last run.
template <class F>
double best_cpu_ms(F&& run, std::size_t& rows) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const double t0 = cpu_ms();
    rows = run();
    best = std::min(best, cpu_ms() - t0);
  }
  return best;
}

std::size_t run_plan(sqlite::Connection& conn, const cypher::PlanOp& plan, bool row_executor) {
  cypher::ExecutionContext ctx;
  ctx.force_row_executor = row_executor;
  check(conn.execute_batch("BEGIN DEFERRED"), "begin");
  const std::size_t rows = check(cypher::execute_plan(conn, plan, ctx), "execute").size();
  check(conn.execute_batch("COMMIT"), "commit");
  return rows;
}

void compare(sqlite::Connection& conn, const char* name, const char* query) {
  auto statement = check(cypher::parse_query(query), "parse");
  cypher::ExecutionContext ctx;
  const cypher::PlanOp plan = check(cypher::plan(conn, statement, ctx, nullptr), "plan");
  std::size_t slot_rows = 0;
  std::size_t row_rows = 0;
  run_plan(conn, plan, false);  // warm the page cache
  // The two pipelines take turns, so that a change in the machine's load meets both.
  double slot = 1e300;
  double rows = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    double t0 = cpu_ms();
    slot_rows = run_plan(conn, plan, false);
    slot = std::min(slot, cpu_ms() - t0);
    t0 = cpu_ms();
    row_rows = run_plan(conn, plan, true);
    rows = std::min(rows, cpu_ms() - t0);
  }
  if (slot_rows != row_rows) {
    std::fprintf(stderr, "%s: %zu rows from the slot pipeline, %zu from the row executor\n", name,
                 slot_rows, row_rows);
    std::exit(1);
  }
  std::printf("%-28s %7zu rows  slot %8.1f ms  row executor %8.1f ms  ratio %5.2fx%s\n", name,
              slot_rows, slot, rows, rows / slot,
              cypher::is_slot_supported(plan) ? "" : "  (not accepted: both run the row executor)");
}

// The floors: every Item row read and decoded by hand, then the query's work on the records;
// `start` clears what the last run kept.
template <class S, class F>
void floor(sqlite::Connection& conn, const char* name, S&& start, F&& per_record) {
  std::size_t out = 0;
  const double ms = best_cpu_ms(
      [&] {
        start();
        check(conn.execute_batch("BEGIN DEFERRED"), "begin");
        std::size_t n = 0;
        {
          auto stmt =
              check(conn.prepare_cached("SELECT value FROM nodes WHERE label = ?1"), "scan");
          check(stmt->bind_text(1, "Item"), "bind");
          while (check(stmt->step(), "step")) {
            NodeRecord record =
                check(decode_node_record(check(stmt->column_blob(0), "value")), "decode");
            n += per_record(record);
          }
        }
        check(conn.execute_batch("COMMIT"), "commit");
        return n;
      },
      out);
  std::printf("  floor: %-20s %7zu rows  %8.1f ms\n", name, out, ms);
}

}  // namespace

int main() {
  const auto path = ensure_graph();
  auto conn =
      check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite | sqlite::kOpenNoMutex),
            "open");
  check(conn.execute_batch("PRAGMA cache_size=-262144; PRAGMA mmap_size=268435456;"), "pragmas");
  std::printf("CPU ms, best of %d runs\n", kRuns);

  compare(conn, "scan-filter-project", "MATCH (n:Item) WHERE n.p0 < 50000 RETURN n.p0 AS v");
  std::vector<std::int64_t> kept;
  floor(
      conn, "filter, project", [&] { kept.clear(); },
      [&](NodeRecord& r) -> std::size_t {
        const std::int64_t v = r.properties.get("p0")->as<std::int64_t>();
        if (v >= 50000) return 0;
        kept.push_back(v);
        return 1;
      });

  compare(conn, "scan-aggregate",
          "MATCH (n:Item) RETURN n.p2 AS k, sum(n.p0) AS s, max(n.p3) AS m ORDER BY k");
  std::unordered_map<std::int64_t, std::pair<std::int64_t, double>> groups;
  floor(
      conn, "group, aggregate", [&] { groups.clear(); },
      [&](NodeRecord& r) -> std::size_t {
        auto [g, added] = groups.try_emplace(r.properties.get("p2")->as<std::int64_t>(), 0, 0.0);
        g->second.first += r.properties.get("p0")->as<std::int64_t>();
        g->second.second = std::max(g->second.second, r.properties.get("p3")->as<double>());
        return added ? 1 : 0;
      });

  compare(conn, "expand-filter-project",
          "MATCH (a:Item)-[:LINK]->(b) WHERE b.p0 < 1000 RETURN a.p1 AS x, b.p1 AS y");
  return 0;
}
