// Patterns matched from a node an earlier clause bound, on the read benchmarks' graph, each
// against the same pattern in one MATCH: OPTIONAL MATCH and a second MATCH from one person
// looked up by id, and a shortest path between two persons bound by the first MATCH. The right
// side of a join runs once per left row, so its start must cost one node read: the ratios show
// what the join adds. Persons found by a property without an index, many values per statement,
// show that the join reads the label once, not once per value, a value computed from the row
// too. Then, on labels of 20,000, 200,000 and 1,000,000 nodes with an index, batches of lookups
// after UNWIND beside the same batches without the index (one read of the label each), from a
// few lookups to as many as the label's nodes, where the join turns from the index to the label
// read once; and relationships loaded with the comma form of MATCH, whose cost per row must not
// grow with the label.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cypher/executor/read.h"
#include "db.h"
#include "read_graph.h"
#include "storage/edge.h"
#include "storage/node.h"

using namespace tessaryn;
using bench::check;
using bench::Clock;

namespace {

// The process's CPU time in microseconds: on a shared machine the wall clock also counts the
// time that other processes held the core.
double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// One query text run once per parameter map, each in its own read transaction; the total of
// the integer column "n" guards against two forms answering differently.
struct Side {
  const char* label;
  const char* text;
  double cpu_us = 0;
  double wall_us = 0;
  std::int64_t total = 0;
};

void run_side(Database& db, Side& side, const std::vector<cypher::Params>& params) {
  side.total = 0;
  const double cpu0 = cpu_us();
  const auto t0 = Clock::now();
  for (const cypher::Params& p : params) {
    auto guard = check(db.read_tx(), "read_tx");
    auto rows = check(guard.query(side.text, &p), side.label);
    for (const cypher::Row& row : rows) {
      const Value* n = row.get("n");
      if (n != nullptr && n->is<std::int64_t>()) side.total += n->as<std::int64_t>();
    }
    check(guard.commit(), "commit");
  }
  const double n = static_cast<double>(params.size());
  side.wall_us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
  side.cpu_us += (cpu_us() - cpu0) / n;
}

// The single-MATCH form first; the others are reported as ratios to it. Rounds alternate the
// forms so that a busy spell of the machine falls on all of them alike.
void compare(Database& db, const char* title, std::vector<Side> sides,
             const std::vector<cypher::Params>& params, int rounds) {
  for (Side& side : sides) run_side(db, side, params);  // warm the caches and the pages
  for (Side& side : sides) side.cpu_us = side.wall_us = 0;
  for (int r = 0; r < rounds; ++r) {
    for (Side& side : sides) run_side(db, side, params);
  }
  std::printf("%s (%zu queries x %d rounds)\n", title, params.size(), rounds);
  for (const Side& side : sides) {
    if (side.total != sides.front().total) {
      std::fprintf(stderr, "%s answers %lld, the single MATCH %lld\n", side.label,
                   static_cast<long long>(side.total), static_cast<long long>(sides.front().total));
      std::exit(1);
    }
    std::printf("  %-14s %9.2f us/query CPU %9.2f us/query wall   ratio %5.2f CPU %5.2f wall\n",
                side.label, side.cpu_us / rounds, side.wall_us / rounds,
                side.cpu_us / sides.front().cpu_us, side.wall_us / sides.front().wall_us);
  }
}

// An in-memory database of `nodes` nodes :P {id: i} with an index on P(id).
std::unique_ptr<Database> indexed_label(std::int64_t nodes) {
  auto db = check(Database::open_memory(), "open");
  check(db->begin_write(), "begin");
  constexpr std::int64_t kPart = 50'000;
  for (std::int64_t start = 0; start < nodes; start += kPart) {
    std::vector<ValueMap> rows;
    for (std::int64_t i = start; i < std::min(nodes, start + kPart); ++i) {
      rows.push_back(ValueMap{{"id", Value(i)}});
    }
    check(db->batch_create_nodes("P", std::move(rows)), "nodes");
  }
  check(db->create_index("P", "id"), "index");
  check(db->commit(), "commit");
  return db;
}

// CPU microseconds of one statement in a transaction of its own, the best of `rounds`.
double statement_us(Database& db, const char* text, const cypher::Params& params, bool write,
                    int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = cpu_us();
    if (write) {
      check(db.run_query(text, &params), text);
    } else {
      auto guard = check(db.read_tx(), "read_tx");
      check(guard.query(text, &params), text);
      check(guard.commit(), "commit");
    }
    best = std::min(best, cpu_us() - t0);
  }
  return best;
}

Value random_ids(bench::SplitMix64& rng, std::int64_t nodes, std::int64_t n) {
  ValueList ids;
  for (std::int64_t i = 0; i < n; ++i) {
    ids.emplace_back(static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(nodes)));
  }
  return Value(std::move(ids));
}

// Lookups after UNWIND by the index, against the label read once (the index dropped): the join
// keeps to the index while its lookups number less than a fifth of the label's nodes.
void batch_lookups(std::int64_t nodes) {
  auto db = indexed_label(nodes);
  bench::SplitMix64 rng{static_cast<std::uint64_t>(nodes)};
  const char* text = "WITH 1 AS one UNWIND $ids AS i MATCH (p:P {id: i}) RETURN count(*) AS n";
  std::vector<std::pair<std::int64_t, double>> indexed;
  const std::vector<std::int64_t> counts{10,        nodes / 100, nodes / 10, nodes / 5,
                                         nodes / 3, nodes / 2,   nodes};
  std::vector<cypher::Params> batches;
  for (const std::int64_t n : counts) batches.push_back({{"ids", random_ids(rng, nodes, n)}});
  for (std::size_t b = 0; b < counts.size(); ++b) {
    indexed.emplace_back(counts[b], statement_us(*db, text, batches[b], false, 3));
  }
  check(db->begin_write(), "begin");
  check(db->drop_index("P", "id"), "drop");
  check(db->commit(), "commit");
  std::printf("lookups after UNWIND, %lld nodes: by the index / without it\n",
              static_cast<long long>(nodes));
  for (std::size_t b = 0; b < counts.size(); ++b) {
    const double table = statement_us(*db, text, batches[b], false, 3);
    std::printf("  %9lld lookups %12.0f us %12.0f us   ratio %5.2f\n",
                static_cast<long long>(counts[b]), indexed[b].second, table,
                indexed[b].second / table);
  }
}

// Relationships loaded by the comma form of MATCH, CPU per row, beside the storage calls that
// do the same (each end looked up in the index, read, and the relationship created) and commit
// them as the statement does: the part of a row that grows with the label is the storage's.
struct LoadCost {
  double ours_us = 0;
  double calls_us = 0;
};

LoadCost comma_load_us(std::int64_t nodes) {
  auto db = indexed_label(nodes);
  bench::SplitMix64 rng{static_cast<std::uint64_t>(nodes) + 1};
  constexpr int kRows = 1'000;
  constexpr int kStatements = 9;
  const std::vector<std::string> id{"id"};
  const auto pick = [&] {
    return static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(nodes));
  };
  LoadCost best{1e300, 1e300};
  for (int s = 0; s < kStatements; ++s) {
    ValueList rows;
    for (int i = 0; i < kRows; ++i)
      rows.emplace_back(ValueMap{{"a", Value(pick())}, {"b", Value(pick())}});
    const cypher::Params params{{"rows", Value(std::move(rows))}};
    best.ours_us = std::min(best.ours_us, statement_us(*db,
                                                       "UNWIND $rows AS r MATCH (a:P {id: r.a}), "
                                                       "(b:P {id: r.b}) CREATE (a)-[:F]->(b)",
                                                       params, true, 1));
    // Begun and committed inside the time, as the statement's own transaction is.
    const double t0 = cpu_us();
    check(db->begin_write(), "begin");
    sqlite::Connection& conn = db->connection();
    for (int i = 0; i < kRows; ++i) {
      NodeId ends[2];
      for (NodeId& end : ends) {
        const Value key(pick());
        const auto found =
            check(cypher::lookup_equal_index_values(conn, "P", id, std::span<const Value>(&key, 1)),
                  "lookup");
        end = found.front();
        check(get_node(conn, end), "node");
      }
      check(create_edge(conn, ends[0], ends[1], "F", {}), "edge");
    }
    check(db->commit(), "commit");
    best.calls_us = std::min(best.calls_us, cpu_us() - t0);
  }
  return LoadCost{best.ours_us / kRows, best.calls_us / kRows};
}

// Lookups after UNWIND and the comma edge load on labels of each size.
void on_each_label_size() {
  const std::vector<std::int64_t> sizes{20'000, 200'000, 1'000'000};
  for (const std::int64_t nodes : sizes) batch_lookups(nodes);
  std::printf(
      "relationships loaded by MATCH (a), (b) ... CREATE, CPU per row, and by the "
      "storage calls alone\n");
  LoadCost first;
  for (const std::int64_t nodes : sizes) {
    const LoadCost cost = comma_load_us(nodes);
    if (first.ours_us == 0) first = cost;
    std::printf(
        "  %9lld nodes %9.2f us/row (ratio to %lld nodes %5.2f)   calls %9.2f us/row "
        "(%5.2f)\n",
        static_cast<long long>(nodes), cost.ours_us, static_cast<long long>(sizes.front()),
        cost.ours_us / first.ours_us, cost.calls_us, cost.calls_us / first.calls_us);
  }
}

}  // namespace

// With the argument "optional", only the OPTIONAL MATCH count runs (for profiling); with
// "sizes", only the workloads on labels of each size.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "sizes") {
    on_each_label_size();
    return 0;
  }
  const auto path = bench::ensure_read_graph();
  auto db = check(Database::open(path.string(), Config{}), "open");
  bench::SplitMix64 rng{11};
  auto person = [&rng] { return Value(static_cast<std::int64_t>(rng.next() % bench::kPersons)); };

  std::vector<cypher::Params> one;
  for (int i = 0; i < 20'000; ++i) one.push_back(cypher::Params{{"id", person()}});
  Side optional{
      "OPTIONAL MATCH",
      "MATCH (p:Person {id: $id}) OPTIONAL MATCH (p)-[:FOLLOWS]->(f) RETURN count(f) AS n"};
  if (argc > 1 && std::string_view(argv[1]) == "optional") {
    for (int i = 0; i < 10; ++i) run_side(*db, optional, one);
    return optional.total == 0;
  }
  compare(*db, "FOLLOWS of one person, counted",
          {{"one MATCH", "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) RETURN count(f) AS n"},
           optional,
           {"MATCH ... MATCH",
            "MATCH (p:Person {id: $id}) MATCH (p)-[:FOLLOWS]->(f) RETURN count(f) AS n"}},
          one, 5);

  std::vector<cypher::Params> pairs;
  for (int i = 0; i < 200; ++i) pairs.push_back(cypher::Params{{"a", person()}, {"b", person()}});
  compare(*db, "shortestPath *..6 between two persons",
          {{"one MATCH",
            "MATCH p = shortestPath((a:Person {id: $a})-[:FOLLOWS*..6]->(b:Person {id: $b})) "
            "RETURN length(p) AS n"},
           {"MATCH ... MATCH",
            "MATCH (a:Person {id: $a}), (b:Person {id: $b}) "
            "MATCH p = shortestPath((a)-[:FOLLOWS*..6]->(b)) RETURN length(p) AS n"}},
          pairs, 3);

  // A label without an index on the property, tested against many values of one statement:
  // one read of the label serves every row, as one scan with IN does.
  std::vector<cypher::Params> names;
  for (int i = 0; i < 10; ++i) {
    ValueList list;
    for (int k = 0; k < 50; ++k)
      list.emplace_back(bench::person_name(rng.next() % bench::kPersons));
    names.push_back(cypher::Params{{"names", Value(std::move(list))}});
  }
  compare(*db, "50 persons by name, no index",
          {{"one scan, IN", "MATCH (p:Person) WHERE p.name IN $names RETURN count(*) AS n"},
           {"UNWIND ... MATCH",
            "UNWIND $names AS name WITH name MATCH (p:Person) WHERE p.name = name "
            "RETURN count(*) AS n"},
           {"computed value",
            "UNWIND $names AS name WITH name MATCH (p:Person) WHERE p.name = name + '' "
            "RETURN count(*) AS n"}},
          names, 2);

  on_each_label_size();
  return 0;
}
