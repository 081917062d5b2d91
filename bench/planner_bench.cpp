// Times `plan` on parsed statements beside `parse_query` of the same text (median of batches),
// EXPLAIN (planning plus the printed plan) beside planning alone, and a repeated query served by
// the statement and plan caches beside parsing and planning it; a text predicate planned into a
// full-text lookup.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config.h"
#include "cypher/parser/mod.h"
#include "cypher/planner/mod.h"
#include "cypher/runtime/context.h"
#include "query_entry.h"
#include "query_pipeline.h"
#include "stats.h"
#include "storage/fts.h"
#include "storage/index.h"

using namespace tessaryn;
using tessaryn::bench::check;
using tessaryn::bench::Clock;

namespace {

// Median microseconds per call of `fn` over `batches` batches of `per_batch` calls.
double median_us(const std::function<void()>& fn, int batches = 101, int per_batch = 200) {
  for (int i = 0; i < per_batch; ++i) fn();  // warm the caches
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(batches));
  for (int b = 0; b < batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < per_batch; ++i) fn();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samples.push_back(us / per_batch);
  }
  std::nth_element(samples.begin(), samples.begin() + batches / 2, samples.end());
  return samples[static_cast<std::size_t>(batches / 2)];
}

struct Timing {
  double parse_us;
  double plan_us;
};

Timing time_query(sqlite::Connection& conn, const std::string& text, const cypher::Params* params) {
  const cypher::Statement statement = check(cypher::parse_query(text), "parse");
  cypher::ExecutionContext ctx;
  const double parse_us = median_us([&] { check(cypher::parse_query(text), "parse"); });
  const double plan_us =
      median_us([&] { check(cypher::plan(conn, statement, ctx, params), "plan"); });
  return {parse_us, plan_us};
}

// The query entry's pipeline, counting its parses and plans. Running the plan is left out (it
// yields no rows), so what a repeat costs is the caches' own work.
struct CountingPipeline : CypherPipeline {
  int parses = 0;
  int plans = 0;
  Result<Statement> parse(std::string_view text) {
    ++parses;
    return CypherPipeline::parse(text);
  }
  Result<Plan> plan(sqlite::Connection& conn, const Statement& statement,
                    cypher::ExecutionContext& ctx, const cypher::Params* params) {
    ++plans;
    return CypherPipeline::plan(conn, statement, ctx, params);
  }
  Result<std::vector<cypher::Row>> execute(sqlite::Connection&, const Plan&,
                                           cypher::ExecutionContext&) {
    return std::vector<cypher::Row>{};
  }
};

// A repeated query through the query entry with both caches, beside parsing and planning its
// text: a hit must cost at most a tenth of that and call neither.
bool plan_cache_case(sqlite::Connection& conn) {
  const std::string text = "MATCH (p:Person {id: $id}) RETURN p.name AS name";
  cypher::Params params;
  params.emplace("id", Value(std::int64_t{7}));
  StatementCache statements;
  PlanCache plans;
  std::atomic<std::uint64_t> generation{0};
  const CypherCaches caches{&statements, &plans, &generation};
  CountingPipeline pipeline;
  auto run = [&] {
    check(run_query_in_transaction(pipeline, conn, text, &params, make_context(QueryLimits{}, true),
                                   caches),
          "query");
  };
  run();  // the miss that fills both caches
  pipeline.parses = 0;
  pipeline.plans = 0;
  const double hit_us = median_us(run);
  const bool hits_only = pipeline.parses == 0 && pipeline.plans == 0;

  const double miss_us = median_us([&] {
    const cypher::Statement statement = check(cypher::parse_query(text), "parse");
    cypher::ExecutionContext ctx;
    check(cypher::plan(conn, statement, ctx, &params), "plan");
  });
  std::printf("%-36s %10.2f %10.2f %8.2f%s\n", "cached repeat (parse+plan/hit)", miss_us, hit_us,
              hit_us / miss_us, hits_only ? "" : "  (a hit parsed or planned)");
  return hits_only && hit_us <= miss_us / 10;
}

// A text predicate over a full-text index: planning includes the rewrite's catalogue read. The
// median must stay at most 25 us, and the plan must use the index.
bool fulltext_case(sqlite::Connection& conn) {
  check(create_fts_index(conn, "Doc", "title", FulltextKind::Trigram), "fulltext index");
  const std::string text = "MATCH (d:Doc) WHERE d.title CONTAINS $q RETURN d";
  cypher::Params params;
  params.emplace("q", Value("graph"));
  const cypher::Statement statement = check(cypher::parse_query(text), "parse");
  cypher::ExecutionContext ctx;
  const cypher::PlanOp planned = check(cypher::plan(conn, statement, ctx, &params), "plan");
  const auto* project = planned.as<cypher::ProjectOp>();
  const bool looked_up = project != nullptr && project->input->is<cypher::FullTextLookupOp>();
  const Timing t = time_query(conn, text, &params);
  std::printf("%-36s %10.2f %10.2f %8.2f%s\n", "text predicate, full-text index", t.parse_us,
              t.plan_us, t.plan_us / t.parse_us, looked_up ? "" : "  (no FullTextLookup)");
  return looked_up && t.plan_us <= 25;
}

}  // namespace

int main() {
  bench::ScratchDb db("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  sqlite::Connection& conn = db.conn();
  check(set_label_count(conn, "Person", 100'000), "counter");
  check(set_label_count(conn, "City", 500), "counter");
  for (int i = 0; i < 12; ++i)
    check(set_label_count(conn, "L" + std::to_string(i), 10 + i), "counter");
  const std::vector<std::string> name = {"name"};
  check(create_property_index(conn, "Person", name), "index");

  // Queries plan inside their transaction, which holds the file's shared lock throughout.
  check(conn.execute_batch("BEGIN DEFERRED"), "begin");

  cypher::Params params;
  params.emplace("n", Value("Ann"));

  struct Case {
    const char* label;
    std::string text;
    double max_us;     // the ceiling for the median of planning
    double max_ratio;  // the ceiling for planning over parsing
  };
  const std::vector<Case> cases = {
      {"one node, WHERE, ORDER BY, LIMIT",
       "MATCH (p:Person) WHERE p.age > 30 RETURN p.name AS name ORDER BY name LIMIT 10", 20, 1},
      {"two hops, count(*)", "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*)", 20, 1},
      {"two patterns", "MATCH (a:Person), (c:City) WHERE a.city = c.name RETURN a, c", 20, 1},
      {"index lookup, WITH, ORDER BY, LIMIT",
       "MATCH (p:Person) WHERE p.name = $n WITH p, p.age AS age ORDER BY age "
       "RETURN p.name AS name, age LIMIT 10",
       20, 0.5},
  };
  std::printf("%-36s %10s %10s %8s\n", "planning", "parse us", "plan us", "ratio");
  bool ok = true;
  for (const Case& c : cases) {
    const Timing t = time_query(conn, c.text, &params);
    std::printf("%-36s %10.2f %10.2f %8.2f\n", c.label, t.parse_us, t.plan_us,
                t.plan_us / t.parse_us);
    ok = ok && t.plan_us <= c.max_us && t.plan_us < c.max_ratio * t.parse_us;
  }

  // EXPLAIN of twelve patterns: planning, then the printed plan with its estimates and hints.
  std::string twelve = "MATCH ";
  for (int i = 0; i < 12; ++i) {
    if (i > 0) twelve += ", ";
    twelve += "(a" + std::to_string(i) + ":L" + std::to_string(i) + ")";
  }
  twelve += " WHERE a0.x = 1 RETURN a0";
  const cypher::Statement statement = check(cypher::parse_query(twelve), "parse");
  const cypher::Statement explained = check(cypher::parse_query("EXPLAIN " + twelve), "parse");
  cypher::ExecutionContext ctx;
  const double plan_us =
      median_us([&] { check(cypher::plan(conn, statement, ctx, nullptr), "plan"); });
  const double explain_us = median_us([&] {
    cypher::PlanOp p = check(cypher::plan(conn, explained, ctx, nullptr), "plan");
    cypher::explain_plan(conn, p);
  });
  std::printf("%-36s %10.2f %10.2f %8.2f\n", "EXPLAIN of 12 patterns (plan/explain)", plan_us,
              explain_us, explain_us / plan_us);
  ok = ok && explain_us <= 3 * plan_us;
  ok = plan_cache_case(conn) && ok;
  ok = fulltext_case(conn) && ok;
  check(conn.execute_batch("COMMIT"), "commit");
  std::printf("%s\n", ok ? "within targets" : "OUTSIDE TARGETS");
  return 0;
}
