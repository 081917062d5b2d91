// What the suite's workloads share: the options, the graph's handle and its floor, the two ways
// a read runs through the engine (the slot pipeline, as users reach it, and the same entry with
// the row executor forced), CPU and wall clocks, and the figures gathered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "db.h"
#include "query_cache.h"
#include "suite/floor.h"
#include "suite/generator.h"
#include "suite/report.h"

namespace tessaryn::bench::suite {

struct Options {
  double scale = 1.0;
  std::uint64_t seed = 42;
  std::string json;
  std::string dir;  // holds the database files while the suite runs
  // Runs only the workloads whose name holds this text (for profiling one); the bulk load always
  // runs.
  std::string only;
  // The process's address space is capped at this size (0: half the machine's memory), so that
  // a statement that grows without bound fails as out of memory, is reported, and the suite goes
  // on, instead of calling in the kernel's out-of-memory killer on a shared machine.
  std::uint64_t memory_cap_mb = 0;
  // Measurements of each read and write workload, reported by their medians (the bulk loads run
  // once whatever this is).
  std::uint64_t runs = 1;
};

// What one operation answered: its rows and a checksum of the values read, compared between
// the engine and the floor.
struct Answer {
  std::uint64_t rows = 0;
  std::int64_t check = 0;

  Answer& operator+=(const Answer& other) {
    rows += other.rows;
    check += other.check;
    return *this;
  }
  bool operator==(const Answer&) const = default;
};

struct Clocks {
  double cpu_us = 0;
  double wall_us = 0;
};
Clocks clocks_now();
Clocks operator-(const Clocks& a, const Clocks& b);

// Every configured limit as a user gets it, except the row limit, lifted so that scans of the
// whole label run on the row executor at any scale.
Config suite_config();

// The handle a read runs on: the suite's own (suite_config) or a second one on the same file
// with every limit as a user gets it from Python, for reads that report where a limit stops them.
enum class Limits { Suite, User };

// The file a workload runs on: the suite's graph, which every load and write builds on, or a
// smaller graph with parallel relationships and self-loops, where the floors of the hop reads
// must count relationships and not only the nodes they lead to.
enum class Graph { Main, Parallel };

class Suite {
 public:
  explicit Suite(const Options& options);
  ~Suite();

  const Options& options() const { return options_; }
  const GraphShape& shape(Graph graph = Graph::Main) const { return file(graph).shape; }
  Database& db(Limits limits = Limits::Suite, Graph graph = Graph::Main) {
    return *handle(graph, limits).db;
  }
  Floor& floor(Graph graph = Graph::Main) { return *file(graph).floor; }
  std::vector<Figure>& figures() { return figures_; }
  std::string graph_path(Graph graph = Graph::Main) const;
  bool selected(std::string_view workload) const {
    return workload.find(options_.only) != std::string_view::npos;
  }

  // Opens the graph's file (it must not exist yet) with its indexes, and its floor.
  void open_graph(Graph graph = Graph::Main);

  // A read through `Database`'s read transaction: the slot pipeline where the plan allows it.
  Result<std::vector<cypher::Row>> read_slot(Graph graph, Limits limits, std::string_view text,
                                             const cypher::Params& params);
  // The same entry in the same kind of transaction, the row executor forced.
  Result<std::vector<cypher::Row>> read_rows(Graph graph, Limits limits, std::string_view text,
                                             const cypher::Params& params);
  // Whether the slot pipeline accepts the plan of the statement.
  bool slot_accepted(Graph graph, std::string_view text, const cypher::Params& params);
  // A statement in an implicit transaction of its own, as `Database.execute` runs it.
  std::vector<cypher::Row> write(std::string_view text, const cypher::Params& params);

 private:
  // A handle with the caches of its forced row-executor runs.
  struct Handle {
    std::unique_ptr<Database> db;
    StatementCache row_statements;
    PlanCache row_plans;
    std::atomic<std::uint64_t> row_generation{0};
  };
  struct File {
    GraphShape shape;
    std::string name;
    Handle suite;
    Handle user;
    std::unique_ptr<Floor> floor;
  };
  File& file(Graph graph) { return graph == Graph::Main ? main_ : parallel_; }
  const File& file(Graph graph) const { return graph == Graph::Main ? main_ : parallel_; }
  // The user's handle is opened at its first read.
  Handle& handle(Graph graph, Limits limits);

  Options options_;
  File main_;
  File parallel_;
  std::vector<Figure> figures_;
};

// The SQL statements that `f` runs on `conn`, each counted when it starts.
std::uint64_t count_statements(sqlite::Connection& conn, const std::function<void()>& f);

void run_bulk_load(Suite& suite);
// Opens the graph with parallel relationships and fills it through the batch methods, untimed.
void load_parallel_graph(Suite& suite);
void run_reads(Suite& suite);
void run_writes(Suite& suite);

int run_suite(const Options& options);

}  // namespace tessaryn::bench::suite
