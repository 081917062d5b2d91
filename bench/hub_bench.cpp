// Relationships made at one hub by one statement: `MATCH (h:H) UNWIND range(1, $n) AS i
// CREATE (h)-[:R]->(:L)` for n from 20,000 to 160,000, each on a fresh file, reporting the time
// per relationship and its ratio to the smallest n. A cost that grows with the hub's degree per
// relationship shows as a ratio that grows with n; a linear statement keeps it near 1. Beside
// it, the same relationships through `batch_create_edges` (nodes made by `batch_create_nodes`).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/batch_create.h"
#include "db.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr const char* kStatement = "MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)-[:R]->(:L)";
constexpr std::int64_t kSizes[] = {20'000, 40'000, 80'000, 160'000};

std::filesystem::path scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
  return tmpl;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds of the statement at `n` on a file holding only the hub, in a transaction of its own.
double statement_seconds(const std::filesystem::path& path, std::int64_t n) {
  auto db = check(Database::open(path.string(), Config{}), "open");
  check(db->run_query("CREATE (:H)", nullptr), "hub");
  const cypher::Params params{{"n", Value(n)}};
  const auto t0 = Clock::now();
  check(db->run_query(kStatement, &params), "statement");
  return seconds_since(t0);
}

// Seconds of the same relationships through the batch methods, nodes included.
double batch_seconds(const std::filesystem::path& path, std::int64_t n) {
  auto db = check(Database::open(path.string(), Config{}), "open");
  const auto t0 = Clock::now();
  check(db->begin_write(), "begin");
  const NodeId hub = check(db->batch_create_nodes("H", {ValueMap{}}), "hub")[0];
  const std::vector<NodeId> leaves = check(
      db->batch_create_nodes("L", std::vector<ValueMap>(static_cast<std::size_t>(n))), "leaves");
  std::vector<cypher::BatchEdgeRow> edges;
  edges.reserve(leaves.size());
  for (const NodeId leaf : leaves) {
    edges.push_back(cypher::BatchEdgeRow{
        static_cast<std::int64_t>(hub.value), static_cast<std::int64_t>(leaf.value), {}});
  }
  check(db->batch_create_edges("R", std::move(edges)), "edges");
  check(db->commit(), "commit");
  return seconds_since(t0);
}

}  // namespace

int main() {
  const std::filesystem::path dir = scratch_dir();
  std::printf("%-10s %12s %14s %10s %14s\n", "n", "statement s", "us per edge", "ratio",
              "batch us/edge");
  double first = 0;
  for (const std::int64_t n : kSizes) {
    const double s = statement_seconds(dir / ("hub" + std::to_string(n) + ".db"), n);
    const double b = batch_seconds(dir / ("batch" + std::to_string(n) + ".db"), n);
    const double per_edge = s * 1e6 / static_cast<double>(n);
    if (first == 0) first = per_edge;
    std::printf("%-10lld %12.3f %14.2f %10.2f %14.2f\n", static_cast<long long>(n), s, per_edge,
                per_edge / first, b * 1e6 / static_cast<double>(n));
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
