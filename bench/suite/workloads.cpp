// The suite's shared machinery and its order of work (see workloads.h).
#include "suite/workloads.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>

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
    // Must be set before execute_plan reads the context. The context is the caller's, so the flag
    // stays set after the call; read_rows builds a new one for each query.
    ctx.force_row_executor = true;
    return cypher::execute_plan(conn, plan, ctx);
  }
};

// The statement's answer, or an error when it ran out of the capped address space. The
// allocation that failed unwinds the statement's own state; the caller ends the transaction.
template <class F>
auto out_of_memory_as_error(F&& run) -> decltype(run()) {
  // run must return a Result, because the catch branch builds the same type from an unexpected
  // Error. Other exceptions pass through.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return tl::make_unexpected(Error::storage(SQLITE_NOMEM, "out of memory (std::bad_alloc)"));
  }
}

void cap_memory(std::uint64_t cap_mb, std::uint64_t machine_mb) {
  // A cap of 0 asks for half the machine's memory: 16000 MB gives 8000. If that size is unknown
  // too, mb is 0 and no limit is set.
  const std::uint64_t mb = cap_mb != 0 ? cap_mb : machine_mb / 2;
  if (mb == 0) return;
  // The shift turns MB into bytes. Soft and hard limit are equal, so an unprivileged process
  // cannot raise the cap again. Past it allocations fail, and operator new throws the bad_alloc
  // that out_of_memory_as_error catches.
  const rlimit limit{mb << 20, mb << 20};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::perror("setrlimit");
  std::printf("address space capped at %llu MB\n", static_cast<unsigned long long>(mb));
}

}  // namespace

// The CPU clock covers all threads of the process, so parallel work can use more CPU time than
// wall time. The steady clock has an arbitrary starting point, so only the difference of two
// readings has a meaning.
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
  // SQLite calls the hook as a statement starts to run. A connection has one trace hook, so this
  // replaces any set before, and work on other connections is not counted.
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void*, void*) {
        ++*static_cast<std::uint64_t*>(counter);
        return 0;
      },
      &count);
  f();
  // The hook holds a pointer to the local count, so it must be removed before this function
  // returns.
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  return count;
}

// Differs only in max_rows from the default Config that handle() uses for the user limits.
Config suite_config() {
  Config config;
  config.max_rows = 0;
  return config;
}

Suite::Suite(const Options& options) : options_(options) {
  main_.shape = shape_at(options.scale, options.seed);
  main_.name = "graph.db";
  parallel_.shape = parallel_shape_at(options.scale, options.seed);
  parallel_.name = "parallel.db";
  // Deletes whatever the directory held, so options.dir must name one that belongs to the suite
  // alone. The databases are opened later, by open_graph.
  std::filesystem::remove_all(options_.dir);
  std::filesystem::create_directories(options_.dir);
}

Suite::~Suite() {
  for (File* f : {&main_, &parallel_}) {
    // The floor was built on the suite database's connection, so it goes first. The files are
    // removed only after both databases are released.
    f->floor.reset();
    f->user.db.reset();
    f->suite.db.reset();
  }
  std::filesystem::remove_all(options_.dir);
}

std::string Suite::graph_path(Graph graph) const {
  return (std::filesystem::path(options_.dir) / file(graph).name).string();
}

void Suite::open_graph(Graph graph) {
  File& f = file(graph);
  Database& db = *(f.suite.db = check(Database::open(graph_path(graph), suite_config()), "open"));
  // Both indexes are built in one write transaction, and the floor is created after its commit, on
  // the same connection.
  check(db.begin_write(), "begin");
  check(db.create_index("Person", "name"), "index");
  check(db.create_fulltext_index_word("Person", "bio"), "full-text index");
  check(db.commit(), "commit");
  f.floor = std::make_unique<Floor>(db.connection());
}

Suite::Handle& Suite::handle(Graph graph, Limits limits) {
  File& f = file(graph);
  // The suite handle is returned as it stands, so open_graph must have run for this graph. The
  // user handle is opened on first use, on the same file, and then kept.
  if (limits == Limits::Suite) return f.suite;
  if (!f.user.db) {
    f.user.db = check(Database::open(graph_path(graph), Config{}), "open with user limits");
  }
  return f.user;
}

Result<std::vector<cypher::Row>> Suite::read_slot(Graph graph, Limits limits, std::string_view text,
                                                  const cypher::Params& params) {
  TRY_ASSIGN(auto guard, handle(graph, limits).db->read_tx());
  // Takes the ordinary query path, with no executor forced. On an error TRY returns before the
  // commit and the guard is left to end the transaction.
  TRY_ASSIGN(auto rows, out_of_memory_as_error([&] { return guard.query(text, &params); }));
  TRY(guard.commit());
  return rows;
}

Result<std::vector<cypher::Row>> Suite::read_rows(Graph graph, Limits limits, std::string_view text,
                                                  const cypher::Params& params) {
  Handle& h = handle(graph, limits);
  sqlite::Connection& conn = h.db->connection();
  // The transaction is managed by hand here because the query runs through RowExecutorPipeline
  // rather than a guard. The row caches belong to the handle, so they last from one call to the
  // next.
  TRY(execute_sql(conn, "BEGIN DEFERRED"));
  RowExecutorPipeline pipeline;
  const CypherCaches caches{&h.row_statements, &h.row_plans, &h.row_generation};
  auto rows = out_of_memory_as_error([&] {
    return run_query_in_transaction(pipeline, conn, text, &params,
                                    make_context(h.db->limits(), true), caches);
  });
  // The result is tested, not unwrapped, so that a failed query also ends its transaction; SQLite
  // refuses a BEGIN inside an open one. The query's own error is then returned.
  TRY(execute_sql(conn, rows ? "COMMIT" : "ROLLBACK"));
  return rows;
}

// Parses and plans the statement without running it, under the suite's limits, and asks whether
// the slot pipeline takes that plan.
bool Suite::slot_accepted(Graph graph, std::string_view text, const cypher::Params& params) {
  Database& db = *file(graph).suite.db;
  sqlite::Connection& conn = db.connection();
  check(execute_sql(conn, "BEGIN DEFERRED"), "begin");
  const cypher::Statement statement = check(cypher::parse_query(text), "parse");
  cypher::ExecutionContext ctx = make_context(db.limits(), true);
  const cypher::PlanOp plan = check(cypher::plan(conn, statement, ctx, &params), "plan");
  check(execute_sql(conn, "COMMIT"), "commit");
  return cypher::is_slot_supported(plan);
}

std::vector<cypher::Row> Suite::write(std::string_view text, const cypher::Params& params) {
  // The text is copied into a std::string because a string_view need not end in a null character,
  // which c_str guarantees.
  return check(main_.suite.db->run_query(text, &params), std::string(text).c_str());
}

int run_suite(const Options& options) {
  Machine machine = read_machine();
  // The cap is set before the Suite exists, so every database it opens falls under it. Reading the
  // machine comes first, as the default cap depends on its memory.
  cap_memory(options.memory_cap_mb, machine.memory_mb);
  // The destructor removes options.dir on return, so a JSON path inside that directory would not
  // survive.
  Suite suite(options);
  print_machine(machine, options.scale, options.seed, suite.shape().persons, suite.shape().follows);
  std::fflush(stdout);
  run_bulk_load(suite);
  run_reads(suite);
  run_writes(suite);
  // Read before the results are printed, so that it reflects the workloads.
  read_load(machine.load_after);
  print_table(suite.figures());
  std::printf("load average after: %.2f %.2f %.2f\n", machine.load_after[0], machine.load_after[1],
              machine.load_after[2]);
  write_json(options.json, machine, options.scale, options.seed, suite.shape().persons,
             suite.shape().follows, suite.figures());
  std::printf("written %s\n", options.json.c_str());
  // Only differing answers make the exit status 1; an error or a missed target shows in the report
  // alone.
  for (const Figure& f : suite.figures()) {
    if (!f.answers_agree) return 1;
  }
  return 0;
}

}  // namespace tessaryn::bench::suite
