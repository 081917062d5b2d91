// SET of one property over a whole label through `Database`, beside the storage calls it comes
// down to in the same run: `MATCH (n:P) SET n.score = n.age * 2` over 100k nodes with an index on
// (P, score), against a loop of `get_node` and `NodeUpkeep::store_properties` (the row
// rewritten with the index and full-text upkeep of each node). Both write the value the nodes
// already hold, so each replaces one index entry per node; every round runs in one transaction,
// and the rounds alternate.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/node_upkeep.h"
#include "db.h"
#include "storage/node.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

constexpr int kNodes = 100'000;
constexpr int kRounds = 5;
const char* const kStatement = "MATCH (n:P) SET n.score = n.age * 2";

std::filesystem::path scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaryn-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::exit(1);
  return tmpl;
}

// Microseconds per node of one call of `round` inside its own transaction (commit not timed).
template <class F>
double per_node(Database& db, F&& round) {
  check(db.begin_write(), "begin");
  const auto t0 = Clock::now();
  round();
  const auto elapsed = Clock::now() - t0;
  check(db.commit(), "commit");
  return std::chrono::duration<double, std::micro>(elapsed).count() / kNodes;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::filesystem::path dir = scratch_dir();
  {
    auto db = check(Database::open((dir / "set.db").string(), Config{}), "open");
    sqlite::Connection& conn = db->connection();
    check(db->begin_write(), "begin");
    check(db->create_index("P", "score"), "index");
    const std::vector<std::string> labels{"P"};
    std::vector<NodeId> ids;
    ids.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
      ids.push_back(check(create_node(conn, labels,
                                      PropertyMap{{"age", Value(std::int64_t{i % 90})},
                                                  {"name", Value("n" + std::to_string(i))}}),
                          "create_node"));
    }
    check(db->commit(), "commit");
    // Unmeasured: every node gets its score and its index entry.
    per_node(*db, [&] { check(db->run_query(kStatement, nullptr), "statement"); });

    std::vector<double> floor, statement;
    for (int round = 0; round < kRounds; ++round) {
      floor.push_back(per_node(*db, [&] {
        cypher::NodeUpkeep upkeep(conn);
        for (const NodeId id : ids) {
          const Node before = check(get_node(conn, id), "get_node");
          const Value score(before.properties.get("age")->as<std::int64_t>() * 2);
          PropertyMap after = before.properties;
          after.insert("score", score);
          check(upkeep.store_properties(id, before.labels, before.properties, after), "upkeep");
        }
      }));
      statement.push_back(
          per_node(*db, [&] { check(db->run_query(kStatement, nullptr), "statement"); }));
    }
    const double f = median(floor), s = median(statement);
    std::printf("%d nodes, index on (P, score), median of %d rounds, one transaction each\n",
                kNodes, kRounds);
    std::printf("%-52s %8.2f us per node\n", "get_node + store_properties", f);
    std::printf("%-52s %8.2f us per node\n", kStatement, s);
    std::printf("statement / storage calls: %.2f\n", s / f);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
