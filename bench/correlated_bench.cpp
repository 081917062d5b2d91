// Patterns matched from a node an earlier clause bound, on the read benchmarks' graph, each
// against the same pattern in one MATCH: OPTIONAL MATCH and a second MATCH from one person
// looked up by id, and a shortest path between two persons bound by the first MATCH. The right
// side of a join runs once per left row, so its start must cost one node read: the ratios show
// what the join adds. Persons found by a property without an index, many values per statement,
// show that the join reads the label once, not once per value, a value computed from the row
// too.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db.h"
#include "read_graph.h"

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

}  // namespace

// With the argument "optional", only the OPTIONAL MATCH count runs (for profiling).
int main(int argc, char** argv) {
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
  return 0;
}
