// Timed loops over the storage layer: create_node, create_edge and variable-length expansion
// on a graph of 100k nodes and 1M edges in a temporary database file.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/sqlite.h"
#include "storage/traversal.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;
using bench::report;

namespace {

constexpr std::uint64_t kNodes = 100'000;
constexpr std::uint64_t kEdges = 1'000'000;
constexpr int kExpands = 20'000;

}  // namespace

int main() {
  bench::ScratchDb db(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "PRAGMA cache_size=-32000; PRAGMA mmap_size=268435456;");
  sqlite::Connection& conn = db.conn();

  // The seed is fixed, so the generator yields the same sequence in every run. Edge endpoints and
  // expansion starts draw from it in turn, so an extra draw in an earlier loop shifts all later
  // picks.
  std::mt19937_64 rng(42);
  const std::vector<std::string> labels[] = {{"Person"}, {"Person", "Employee"}, {"Company"}};
  const std::string types[] = {"KNOWS", "WORKS_AT", "LIKES"};

  // One transaction spans the whole loop, so no insert pays for a commit of its own; `t1` is read
  // before COMMIT, which leaves the commit out of the reported time.
  check(conn.execute_batch("BEGIN IMMEDIATE"), "begin");
  auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    PropertyMap props{{"name", Value("node" + std::to_string(i))},
                      {"age", Value(static_cast<int64_t>(i % 90))}};
    check(create_node(conn, labels[i % 3], props), "create_node");
  }
  auto t1 = Clock::now();
  check(conn.execute_batch("COMMIT"), "commit");
  report("create_node (100k)", kNodes, t1 - t0);

  // Both bounds are inclusive, which relies on the new file numbering its nodes 1 to kNodes
  // without gaps.
  std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
  check(conn.execute_batch("BEGIN IMMEDIATE"), "begin");
  t0 = Clock::now();
  for (std::uint64_t i = 0; i < kEdges; ++i) {
    PropertyMap props{{"w", Value(static_cast<int64_t>(i % 7))}};
    // Self-loops and repeated pairs are kept. Types rotate with `i`, so KNOWS gets 333,334 edges,
    // about 3.3 leaving each node.
    check(create_edge(conn, NodeId(pick(rng)), NodeId(pick(rng)), types[i % 3], props),
          "create_edge");
  }
  t1 = Clock::now();
  check(conn.execute_batch("COMMIT"), "commit");
  report("create_edge (1M, 100k nodes)", kEdges, t1 - t0);

  // Both expansion loops read inside this one transaction, so their lookups don't each open and
  // close their own.
  check(conn.execute_batch("BEGIN DEFERRED"), "begin");
  std::uint64_t paths = 0;
  t0 = Clock::now();
  // With about 3.3 KNOWS edges out per node, one call should find roughly 3.3 + 3.3 * 3.3, or 14
  // paths.
  for (int i = 0; i < kExpands; ++i) {
    auto r = check(expand_var_length(conn, NodeId(pick(rng)), {"KNOWS"}, Direction::Outgoing, 1, 2,
                                     {}, std::nullopt, 10'000'000),
                   "expand_var_length");
    paths += r.size();
  }
  t1 = Clock::now();
  report("expand KNOWS out 1..2 hops", kExpands, t1 - t0);
  std::printf("%-34s %9llu paths (%.1f per call)\n", "", static_cast<unsigned long long>(paths),
              static_cast<double>(paths) / kExpands);

  // Cleared so that the second average counts only its own loop.
  paths = 0;
  t0 = Clock::now();
  // Ignoring type and direction, a node touches about 20 edges (2 * 1M / 100k), so two hops reach
  // hundreds of paths; 2,000 calls run here, and the report and average must use the same divisor.
  for (int i = 0; i < kExpands / 10; ++i) {
    auto r = check(expand_var_length(conn, NodeId(pick(rng)), {}, Direction::Undirected, 1, 2, {},
                                     std::nullopt, 10'000'000),
                   "expand_var_length");
    paths += r.size();
  }
  t1 = Clock::now();
  report("expand any type undirected 1..2", kExpands / 10, t1 - t0);
  std::printf("%-34s %9llu paths (%.1f per call)\n", "", static_cast<unsigned long long>(paths),
              static_cast<double>(paths) / (kExpands / 10));
  check(conn.execute_batch("COMMIT"), "commit");
  return 0;
}
