// Pattern expressions on the read benchmarks' graph, each beside hand-written SQL on the same
// file doing the least the answer needs: mutual follows asked as a pattern predicate, beside the
// same question written as one pattern (a join), and a pattern comprehension for every person.
// The pattern expressions run twice: with the probes of their held sub-plans kept for the
// statement run, and made anew for every outer row. Costs are CPU time, best of a few rounds, per
// query and per outer row (a row on which the pattern expression is evaluated).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "cypher/executor/mod.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/runtime/context.h"
#include "encoding/value_codec.h"
#include "query_entry.h"
#include "read_graph.h"
#include "storage/adjacency.h"
#include "storage/index.h"
#include "storage/kv.h"

using namespace tessaryn;
using bench::check;

namespace {

constexpr int kRounds = 3;

double cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The least CPU time of the rounds in microseconds (the machine is shared: wall time also
// counts other processes), and the answer of the last round.
template <class F>
double best_us(F&& round, std::int64_t& answer) {
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    const double t0 = cpu_us();
    answer = round();
    best = std::min(best, cpu_us() - t0);
  }
  return best;
}

// ---- through the engine: the plan made once, run through execute_plan ----

cypher::PlanOp plan_of(sqlite::Connection& conn, const char* text, const cypher::Params& params) {
  const cypher::Statement statement = check(cypher::parse_query(text), text);
  cypher::ExecutionContext ctx;
  return check(cypher::plan(conn, statement, ctx, &params), text);
}

std::int64_t run_count(sqlite::Connection& conn, const cypher::PlanOp& plan, bool once_per_run) {
  cypher::ExecutionContext ctx;
  ctx.keep_sub_plan_probes = once_per_run;
  SlotGuard<cypher::RegexCache> regex(cypher::current_regex_cache_slot(), ctx.regex_cache.get());
  const auto rows = check(cypher::execute_plan(conn, plan, ctx), "execute");
  const Value* c = rows.size() == 1 ? rows[0].get("c") : nullptr;
  return c != nullptr && c->is<std::int64_t>() ? c->as<std::int64_t>() : -1;
}

// ---- by hand ----

class Floor {
 public:
  explicit Floor(sqlite::Connection& conn) : conn_(conn) {
    const std::vector<std::string> by_id{"id"};
    const std::string table = check(composite_index_table_name("Person", by_id), "table name");
    seek_ = "SELECT key FROM \"" + table + "\" WHERE key >= ?1 AND key < ?2";
  }

  NodeId person(std::int64_t id) {
    const Bytes prefix = check(value_to_bytes(Value(id)), "encode");
    const Bytes bound = *prefix_successor(prefix);
    auto stmt = check(conn_.prepare_cached(seek_), "seek");
    check(stmt->bind_blob(1, prefix), "bind");
    check(stmt->bind_blob(2, bound), "bind");
    std::uint64_t node = 0;
    while (check(stmt->step(), "step")) {
      const auto key = check(stmt->column_blob(0), "key");
      node = be_to_u64(key.subspan(key.size() - 8));
    }
    return NodeId(node);
  }

  std::vector<NodeId> follows(NodeId n) {
    auto stmt = check(conn_.prepare_cached("SELECT value FROM adj_out WHERE key = ?1"), "adj");
    const Bytes key = adjacency_key(n, "FOLLOWS");
    check(stmt->bind_blob(1, key), "bind");
    if (!check(stmt->step(), "step")) return {};
    return decode_id_set(check(stmt->column_blob(0), "value"));
  }

  NodeRecord record(NodeId n) {
    auto stmt = check(conn_.prepare_cached("SELECT value FROM nodes WHERE key = ?1"), "node");
    check(stmt->bind_blob(1, u64_to_be(n.value)), "bind");
    check(stmt->step(), "step");
    return check(decode_node_record(check(stmt->column_blob(0), "value")), "decode");
  }

  // The persons p follows who follow p back.
  std::int64_t mutual(std::int64_t id) {
    const NodeId p = person(id);
    std::int64_t count = 0;
    for (NodeId f : follows(p)) {
      const std::vector<NodeId> back = follows(f);
      count += std::find(back.begin(), back.end(), p) != back.end() ? 1 : 0;
    }
    return count;
  }

  // Every person's followed persons with their ages read, counted.
  std::int64_t followed_ages() {
    std::int64_t count = 0;
    std::int64_t ages = 0;
    auto stmt = check(conn_.prepare_cached("SELECT key FROM nodes WHERE label = ?1"), "scan");
    check(stmt->bind_text(1, "Person"), "bind");
    while (check(stmt->step(), "step")) {
      const auto key = check(stmt->column_blob(0), "key");
      for (NodeId f : follows(NodeId(be_to_u64(key)))) {
        ages += record(f).properties.get("age")->as<std::int64_t>();
        ++count;
      }
    }
    return ages > 0 ? count : -1;
  }

 private:
  sqlite::Connection& conn_;
  std::string seek_;
};

std::vector<std::int64_t> person_ids(std::size_t n, std::uint64_t seed) {
  bench::SplitMix64 rng{seed};
  std::vector<std::int64_t> ids(n);
  for (auto& id : ids) id = static_cast<std::int64_t>(rng.next() % bench::kPersons);
  return ids;
}

void line(const char* name, double us, double queries, double outer_rows, double floor_us,
          std::int64_t answer, std::int64_t expected) {
  std::printf("%-40s %9.1f us/query %7.2f us/outer row  ratio to floor %6.2f%s\n", name,
              us / queries, us / outer_rows, us / floor_us,
              answer == expected ? "" : "  (answers differ!)");
}

}  // namespace

// With an argument ("once" or "per-row"), only the mutual-follows predicate runs, many times
// over, its sub-plans made as named (for profiling).
int main(int argc, char** argv) {
  const auto path = bench::ensure_read_graph();
  auto conn =
      check(sqlite::Connection::open(path.string(), sqlite::kOpenReadWrite | sqlite::kOpenNoMutex),
            "open");
  check(conn.execute_batch("PRAGMA cache_size=-262144; PRAGMA mmap_size=268435456;"), "pragmas");
  Floor floor(conn);
  cypher::Params params;
  SlotGuard<const cypher::Params> params_slot(cypher::current_params_slot(), &params);
  check(conn.execute_batch("BEGIN DEFERRED"), "begin");
  std::printf("CPU time, best of %d rounds\n", kRounds);

  // Mutual follows from 2,000 persons; the outer rows are the persons they follow.
  const std::vector<std::int64_t> ids = person_ids(2'000, 21);
  double followed = 0;
  for (std::int64_t id : ids) {
    followed += static_cast<double>(floor.follows(floor.person(id)).size());
  }
  auto each_id = [&](const cypher::PlanOp& plan, bool once_per_run) {
    return [&, once_per_run] {
      std::int64_t sum = 0;
      for (std::int64_t id : ids) {
        params["id"] = Value(id);
        sum += run_count(conn, plan, once_per_run);
      }
      return sum;
    };
  };
  const cypher::PlanOp predicate = plan_of(
      conn,
      "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f) WHERE (f)-[:FOLLOWS]->(p) RETURN count(f) AS c",
      params);
  if (argc > 1) {
    const bool once_per_run = std::string_view(argv[1]) == "once";
    std::int64_t sum = 0;
    for (int i = 0; i < 20; ++i) sum += each_id(predicate, once_per_run)();
    return sum == 42;
  }
  const cypher::PlanOp join = plan_of(
      conn, "MATCH (p:Person {id: $id})-[:FOLLOWS]->(f)-[:FOLLOWS]->(p) RETURN count(f) AS c",
      params);
  std::int64_t expected = 0;
  std::int64_t answer = 0;
  const double queries = static_cast<double>(ids.size());
  const double hand = best_us(
      [&] {
        std::int64_t sum = 0;
        for (std::int64_t id : ids) sum += floor.mutual(id);
        return sum;
      },
      expected);
  std::printf("mutual follows: %zu queries, %.0f outer rows, %lld mutual\n", ids.size(), followed,
              static_cast<long long>(expected));
  line("  floor", hand, queries, followed, hand, expected, expected);
  const double joined = best_us(each_id(join, true), answer);
  line("  join form", joined, queries, followed, hand, answer, expected);
  const double once = best_us(each_id(predicate, true), answer);
  line("  predicate, probes kept per run", once, queries, followed, hand, answer, expected);
  const double every = best_us(each_id(predicate, false), answer);
  line("  predicate, probes per outer row", every, queries, followed, hand, answer, expected);
  std::printf("  predicate to join form: %.2f (once per run), %.2f (per outer row)\n",
              once / joined, every / joined);

  // A comprehension for each of the 100,000 persons, reading each followed person's age.
  const cypher::PlanOp comprehension = plan_of(
      conn, "MATCH (p:Person) RETURN sum(size([(p)-[:FOLLOWS]->(f) | f.age])) AS c", params);
  const double persons = static_cast<double>(bench::kPersons);
  const double hand_all = best_us([&] { return floor.followed_ages(); }, expected);
  std::printf("comprehension per person: %.0f outer rows, %lld elements\n", persons,
              static_cast<long long>(expected));
  line("  floor", hand_all, 1, persons, hand_all, expected, expected);
  const double all_once = best_us([&] { return run_count(conn, comprehension, true); }, answer);
  line("  probes kept per run", all_once, 1, persons, hand_all, answer, expected);
  const double all_every = best_us([&] { return run_count(conn, comprehension, false); }, answer);
  line("  probes per outer row", all_every, 1, persons, hand_all, answer, expected);

  check(conn.execute_batch("COMMIT"), "commit");
  return 0;
}
