// Read queries through `Database` on the read benchmarks' graph, each beside hand-written SQL on
// the same file where one exists: the point lookup by indexed id (one read transaction per query
// on both sides) with the shares of its overhead, and whole-label scans with a filter and a
// projection, ORDER BY and DISTINCT over 100,000 rows with their peak heap per row.
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/runtime/context.h"
#include "db.h"
#include "encoding/value_codec.h"
#include "read_graph.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "transaction.h"

// ---- heap accounting: every operator new of the process, for peak bytes per query ----

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr int kLookups = 200'000;
const char* const kPointLookup = "MATCH (p:Person {id: $id}) RETURN p.name AS name";

double us_per(Clock::duration elapsed, std::uint64_t n) {
  return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(n);
}

// The process's CPU time in microseconds: on a shared machine the wall clock also counts the
// time that other processes held the core.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Wall and CPU microseconds per query of a loop.
struct Timing {
  double wall_us;
  double cpu_us;
};

template <class F>
Timing per_query(std::uint64_t n, F&& run) {
  const double cpu0 = cpu_us();
  const auto elapsed = run();
  return Timing{us_per(elapsed, n), (cpu_us() - cpu0) / static_cast<double>(n)};
}

// The ids to look up, the same sequence for every side.
std::vector<std::int64_t> lookup_ids() {
  bench::SplitMix64 rng{7};
  std::vector<std::int64_t> ids(kLookups);
  for (auto& id : ids) id = static_cast<std::int64_t>(rng.next() % bench::kPersons);
  return ids;
}

std::string name_of_row(const std::vector<cypher::Row>& rows) {
  if (rows.size() != 1) {
    std::fprintf(stderr, "point lookup gave %zu rows\n", rows.size());
    std::exit(1);
  }
  return rows[0].get("name")->as<std::string>();
}

Clock::duration lookups_through_database(Database& db, const std::vector<std::int64_t>& ids,
                                         std::size_t& checksum) {
  cypher::Params params;
  const auto t0 = Clock::now();
  for (std::int64_t id : ids) {
    params["id"] = Value(id);
    auto guard = check(db.read_tx(), "read_tx");
    auto rows = check(guard.query(kPointLookup, &params), "query");
    checksum += name_of_row(rows).size();
    check(guard.commit(), "commit");
  }
  return Clock::now() - t0;
}

// The floor: the index seek, the node row and its decode, by hand.
Clock::duration lookups_by_hand(sqlite::Connection& conn, const std::vector<std::int64_t>& ids,
                                std::size_t& checksum) {
  const std::vector<std::string> by_id{"id"};
  const std::string table = check(composite_index_table_name("Person", by_id), "table name");
  const std::string seek = "SELECT key FROM \"" + table + "\" WHERE key >= ?1 AND key < ?2";
  const auto t0 = Clock::now();
  for (std::int64_t id : ids) {
    check(check(conn.prepare_cached("BEGIN DEFERRED"), "begin")->execute(), "begin");
    const Bytes prefix = check(value_to_bytes(Value(id)), "encode");
    const Bytes bound = *prefix_successor(prefix);
    std::uint64_t node = 0;
    {
      auto stmt = check(conn.prepare_cached(seek), "seek");
      check(stmt->bind_blob(1, prefix), "bind");
      check(stmt->bind_blob(2, bound), "bind");
      while (check(stmt->step(), "step")) {
        const auto key = check(stmt->column_blob(0), "key");
        node = be_to_u64(key.subspan(key.size() - 8));
      }
    }
    {
      auto stmt = check(conn.prepare_cached("SELECT value FROM nodes WHERE key = ?1"), "node");
      const auto key = u64_to_be(node);
      check(stmt->bind_blob(1, key), "bind");
      if (!check(stmt->step(), "step")) std::exit(1);
      NodeRecord record = check(decode_node_record(check(stmt->column_blob(0), "value")), "decode");
      checksum += record.properties.get("name")->as<std::string>().size();
    }
    check(check(conn.prepare_cached("COMMIT"), "commit")->execute(), "commit");
  }
  return Clock::now() - t0;
}

// What a plan-cache hit would pay per query if the caches handed out copies of the cached
// statement and plan instead of sharing them.
Clock::duration cache_copies(sqlite::Connection& conn, int n) {
  auto statement = check(cypher::parse_query(kPointLookup), "parse");
  cypher::ExecutionContext ctx;
  const cypher::Params params{{"id", Value(1)}};
  auto plan = check(cypher::plan(conn, statement, ctx, &params), "plan");
  std::size_t sink = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    cypher::Statement s = statement;
    cypher::PlanOp p = plan;
    sink += s.index() + p.index();
  }
  const auto elapsed = Clock::now() - t0;
  if (sink == 42) std::printf(" ");
  return elapsed;
}

// The second index probe that a numeric key costs (the equal Float of an Integer key).
Clock::duration second_probes(sqlite::Connection& conn, const std::vector<std::int64_t>& ids) {
  const std::vector<std::string> by_id{"id"};
  const auto t0 = Clock::now();
  for (std::int64_t id : ids) {
    const Value key(static_cast<double>(id));
    check(lookup_index_range(conn, "Person", by_id, std::span<const Value>(&key, 1)), "probe");
  }
  return Clock::now() - t0;
}

// Time and peak heap of one query over the whole label.
void whole_label(Database& db, const char* name, const char* query) {
  const std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  const auto t0 = Clock::now();
  auto guard = check(db.read_tx(), "read_tx");
  auto rows = check(guard.query(query, nullptr), query);
  const auto elapsed = Clock::now() - t0;
  const double peak = static_cast<double>(g_peak.load() - baseline);
  const std::size_t n = rows.size();
  rows.clear();
  check(guard.commit(), "commit");
  std::printf("%-30s %7zu rows %8.1f ms %8.0f bytes peak per 100k-row input row\n", name, n,
              std::chrono::duration<double, std::milli>(elapsed).count(),
              peak / static_cast<double>(bench::kPersons));
}

// The floor of the scan: the label's rows read and decoded, names of the matching ages kept.
void scan_by_hand(sqlite::Connection& conn) {
  const auto t0 = Clock::now();
  check(check(conn.prepare_cached("BEGIN DEFERRED"), "begin")->execute(), "begin");
  std::vector<std::string> names;
  {
    auto stmt = check(conn.prepare_cached("SELECT value FROM nodes WHERE label = ?1"), "scan");
    check(stmt->bind_text(1, "Person"), "bind");
    while (check(stmt->step(), "step")) {
      NodeRecord record = check(decode_node_record(check(stmt->column_blob(0), "value")), "decode");
      if (record.properties.get("age")->as<std::int64_t>() >= 30) {
        names.push_back(record.properties.get("name")->as<std::string>());
      }
    }
  }
  check(check(conn.prepare_cached("COMMIT"), "commit")->execute(), "commit");
  std::printf("%-30s %7zu rows %8.1f ms\n", "  floor: label rows decoded", names.size(),
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
}

}  // namespace

// With the argument "lookups", only the point lookups through Database run (for profiling).
int main(int argc, char** argv) {
  const auto path = bench::ensure_read_graph();
  auto db = check(Database::open(path.string(), Config{}), "open");
  if (argc > 1 && std::string_view(argv[1]) == "lookups") {
    std::size_t checksum = 0;
    const std::vector<std::int64_t> ids = lookup_ids();
    for (int i = 0; i < 5; ++i) lookups_through_database(*db, ids, checksum);
    return checksum == 0;
  }
  auto floor_conn =
      check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite | sqlite::kOpenNoMutex),
            "open floor");
  check(floor_conn.execute_batch("PRAGMA cache_size=-32000; PRAGMA mmap_size=268435456;"),
        "pragmas");

  const std::vector<std::int64_t> ids = lookup_ids();
  std::size_t through_db = 0;
  std::size_t by_hand = 0;
  lookups_through_database(*db, ids, through_db);  // warm both caches and the pages
  lookups_by_hand(floor_conn, ids, by_hand);
  through_db = by_hand = 0;
  const Timing db_time =
      per_query(ids.size(), [&] { return lookups_through_database(*db, ids, through_db); });
  const Timing hand_time =
      per_query(ids.size(), [&] { return lookups_by_hand(floor_conn, ids, by_hand); });
  if (through_db != by_hand) {
    std::fprintf(stderr, "the two sides read different names\n");
    return 1;
  }
  std::printf(
      "point lookup through Database %8.2f us/query wall, %8.2f us/query CPU (%.0f "
      "queries/s of CPU)\n",
      db_time.wall_us, db_time.cpu_us, 1e6 / db_time.cpu_us);
  std::printf("point lookup by hand          %8.2f us/query wall, %8.2f us/query CPU\n",
              hand_time.wall_us, hand_time.cpu_us);
  std::printf("  ratio                       %8.2f wall, %8.2f CPU\n",
              db_time.wall_us / hand_time.wall_us, db_time.cpu_us / hand_time.cpu_us);

  check(floor_conn.execute_batch("BEGIN DEFERRED"), "begin");
  const double copies_us = us_per(cache_copies(floor_conn, kLookups), kLookups);
  const double probe_us = us_per(second_probes(floor_conn, ids), ids.size());
  check(floor_conn.execute_batch("COMMIT"), "commit");
  std::printf("  copies of the cached trees  %8.2f us/query (saved: hits share them)\n", copies_us);
  std::printf("  of which the Float probe    %8.2f us/query (second index probe)\n", probe_us);

  whole_label(*db, "scan, filter, project",
              "MATCH (p:Person) WHERE p.age >= 30 RETURN p.name AS name");
  scan_by_hand(floor_conn);
  whole_label(*db, "ORDER BY over 100k rows",
              "MATCH (p:Person) RETURN p.name AS name ORDER BY name DESC");
  whole_label(*db, "DISTINCT over 100k rows", "MATCH (p:Person) RETURN DISTINCT p.name AS name");
  whole_label(*db, "DISTINCT into 60 rows", "MATCH (p:Person) RETURN DISTINCT p.age AS age");
  return 0;
}
