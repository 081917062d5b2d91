// The suite's shared machinery and its order of work (see workloads.h).
#include "suite/workloads.h"

#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_util.h"
#include "cypher/record_v2.h"
#include "query_entry.h"
#include "query_pipeline.h"

namespace tessaryn::bench::suite {

namespace {

// The Cypher pipeline with every plan run on the row executor.
struct RowExecutorPipeline : CypherPipeline {
  Result<std::vector<cypher::Row>> execute(sqlite::Connection& conn, const Plan& plan,
                                           cypher::ExecutionContext& ctx) {
    ctx.force_row_executor = true;
    return cypher::execute_plan(conn, plan, ctx);
  }
};

}  // namespace

Clocks clocks_now() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  const auto wall = std::chrono::steady_clock::now().time_since_epoch();
  return Clocks{static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3,
                std::chrono::duration<double, std::micro>(wall).count()};
}

Clocks operator-(const Clocks& a, const Clocks& b) {
  return Clocks{a.cpu_us - b.cpu_us, a.wall_us - b.wall_us};
}

std::uint64_t count_statements(sqlite::Connection& conn, const std::function<void()>& f) {
  std::uint64_t count = 0;
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void*, void*) {
        ++*static_cast<std::uint64_t*>(counter);
        return 0;
      },
      &count);
  f();
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  return count;
}

Config suite_config() {
  Config config;
  config.max_rows = 0;
  return config;
}

Suite::Suite(const Options& options)
    : options_(options), shape_(shape_at(options.scale, options.seed)) {
  std::filesystem::remove_all(options_.dir);
  std::filesystem::create_directories(options_.dir);
}

Suite::~Suite() {
  floor_.reset();
  db_.reset();
  std::filesystem::remove_all(options_.dir);
}

std::string Suite::graph_path() const {
  return (std::filesystem::path(options_.dir) / "graph.db").string();
}

void Suite::open_graph() {
  db_ = check(Database::open(graph_path(), suite_config()), "open");
  check(db_->begin_write(), "begin");
  check(db_->create_index("Person", "name"), "index");
  check(db_->create_fulltext_index_word("Person", "bio"), "full-text index");
  check(db_->commit(), "commit");
  floor_ = std::make_unique<Floor>(db_->connection());
}

std::vector<cypher::Row> Suite::read_slot(std::string_view text, const cypher::Params& params) {
  auto guard = check(db_->read_tx(), "read_tx");
  auto rows = check(guard.query(text, &params), std::string(text).c_str());
  check(guard.commit(), "commit");
  return rows;
}

std::vector<cypher::Row> Suite::read_rows(std::string_view text, const cypher::Params& params) {
  sqlite::Connection& conn = db_->connection();
  check(execute_sql(conn, "BEGIN DEFERRED"), "begin");
  RowExecutorPipeline pipeline;
  const CypherCaches caches{&row_statements_, &row_plans_, &row_generation_};
  auto rows = check(run_query_in_transaction(pipeline, conn, text, &params,
                                             make_context(db_->limits(), true), caches),
                    std::string(text).c_str());
  check(execute_sql(conn, "COMMIT"), "commit");
  return rows;
}

bool Suite::slot_accepted(std::string_view text, const cypher::Params& params) {
  sqlite::Connection& conn = db_->connection();
  check(execute_sql(conn, "BEGIN DEFERRED"), "begin");
  const cypher::Statement statement = check(cypher::parse_query(text), "parse");
  cypher::ExecutionContext ctx = make_context(db_->limits(), true);
  const cypher::PlanOp plan = check(cypher::plan(conn, statement, ctx, &params), "plan");
  check(execute_sql(conn, "COMMIT"), "commit");
  return cypher::is_slot_supported(plan);
}

std::vector<cypher::Row> Suite::write(std::string_view text, const cypher::Params& params) {
  return check(db_->run_query(text, &params), std::string(text).c_str());
}

int run_suite(const Options& options) {
  Machine machine = read_machine();
  Suite suite(options);
  print_machine(machine, options.scale, options.seed, suite.shape().persons, suite.shape().follows);
  std::fflush(stdout);
  run_bulk_load(suite);
  run_reads(suite);
  run_writes(suite);
  read_load(machine.load_after);
  print_table(suite.figures());
  std::printf("load average after: %.2f %.2f %.2f\n", machine.load_after[0], machine.load_after[1],
              machine.load_after[2]);
  write_json(options.json, machine, options.scale, options.seed, suite.shape().persons,
             suite.shape().follows, suite.figures());
  std::printf("written %s\n", options.json.c_str());
  for (const Figure& f : suite.figures()) {
    if (!f.answers_agree) return 1;
  }
  return 0;
}

}  // namespace tessaryn::bench::suite
