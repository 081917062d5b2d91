// The bulk load, in batches of rows, each in a write transaction of its own, three ways over
// files of the same schema and indexes: through `Database`'s batch methods (what
// WriteTransaction.batch_create_nodes and batch_create_edges call: the graph every later
// workload reads), through the two UNWIND statements those methods stand for, run by
// `Database::run_query`, and the same rows inserted by hand (the floor). The three files must
// end up holding the same rows. The loads run once whatever the suite's number of runs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "stats.h"
#include "suite/workloads.h"

namespace tessaryn::bench::suite {

namespace {

// Each batch is one transaction in each file, so the cost of a commit is spread over the same
// number of rows on all three sides. At full size that makes 10 batches of persons and 100 of
// FOLLOWS.
constexpr std::size_t kBatch = 10'000;
// `SET n = p` takes the whole map as the node's properties, so the keys come straight from
// `node_map`. The loader reads the result by the column name `id`.
constexpr std::string_view kCreateNodes =
    "UNWIND $rows AS p CREATE (n:Person) SET n = p RETURN id(n) AS id";
// The keys `s`, `d` and `p` must match the maps built in the FOLLOWS loop: source id, target id
// and the property map.
constexpr std::string_view kCreateEdges =
    "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d "
    "CREATE (a)-[r:FOLLOWS]->(b) SET r = row.p";

// Both engine sides build their input here, so they get equal properties. The strings are copied,
// which leaves the row intact for the floor. The keys `name` and `bio` must stay those that
// `open_copy` indexes.
ValueMap node_map(const PersonRow& row) {
  return ValueMap{{"name", Value(row.name)},
                  {"age", Value(row.age)},
                  {"city", Value(row.city)},
                  {"bio", Value(row.bio)}};
}

// Row counts of the graph's tables and the sizes of its adjacency sets, to compare files.
std::vector<std::int64_t> table_counts(sqlite::Connection& conn) {
  std::vector<std::int64_t> counts;
  // Counts are compared by position between files. The summed lengths catch adjacency sets that
  // differ in size while their tables have equally many rows.
  for (const char* sql :
       {"SELECT count(*) FROM nodes", "SELECT count(*) FROM adj_out", "SELECT count(*) FROM adj_in",
        "SELECT count(*) FROM edge_props", "SELECT count(*) FROM \"node_idx$Person$name\"",
        "SELECT count(*) FROM \"node_fts$Person$bio\"", "SELECT sum(length(value)) FROM adj_out",
        "SELECT sum(length(value)) FROM adj_in"}) {
    auto stmt = check(conn.prepare(sql), sql);
    check(stmt.step(), sql);
    counts.push_back(check(stmt.column_int64(0), sql));
  }
  return counts;
}

// A file of the graph's schema and indexes beside the graph's own.
std::unique_ptr<Database> open_copy(const std::string& path) {
  // The indexes exist before the first row goes in, so their upkeep falls within the timed
  // batches. They are committed here because each batch later begins a write transaction of its
  // own. `table_counts` reads the tables of both indexes.
  auto db = check(Database::open(path, suite_config()), "open");
  check(db->begin_write(), "begin");
  check(db->create_index("Person", "name"), "index");
  check(db->create_fulltext_index_word("Person", "bio"), "full-text index");
  check(db->commit(), "commit");
  return db;
}

// Removes the database and SQLite's write-ahead log and shared-memory files. A file that is
// already gone is no error: `remove` just returns false.
void remove_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// The time of each side over all batches, and the statements of its first batch per row.
struct Sides {
  Clocks method, statement, floor;
  // Set once from the first batch, not summed like the clocks.
  double method_sql = 0, statement_sql = 0, floor_sql = 0;
};

void add(Clocks& total, const Clocks& t) {
  total.cpu_us += t.cpu_us;
  total.wall_us += t.wall_us;
}

// Times `f`; on the first batch (`rows` > 0) also counts its statements per row.
template <class F>
void timed(Clocks& total, sqlite::Connection& conn, double& sql, std::size_t rows, F&& f) {
  const Clocks t0 = clocks_now();
  // `f` must run once per batch, since it moves its input away and adds rows: either
  // `count_statements` runs it or the else branch does. Zero rows marks a later batch and also
  // keeps the division from a zero divisor. For example, 20,000 statements for 10,000 rows give
  // 2.0.
  if (rows > 0) {
    sql = static_cast<double>(count_statements(conn, f)) / static_cast<double>(rows);
  } else {
    f();
  }
  add(total, clocks_now() - t0);
}

// `batch_target` and `statement_target`: the ratios the two ways are to reach.
void record(Suite& suite, const char* name, const Sides& sides, std::uint64_t ops,
            double rows_per_op, bool agree, double batch_target, double statement_target) {
  const auto n = static_cast<double>(ops);
  for (const auto& [clocks, how] :
       {std::pair{&sides.method, "batch"}, std::pair{&sides.statement, "stmt"}}) {
    Figure f{name, how, ops};
    // Each list holds a single run because the loads are not repeated. Totals become microseconds
    // per operation: 2,000,000 us over 100,000 persons is 20 us. Both figures share the same
    // floor.
    set_times(f, RunTimes{{clocks->cpu_us / n},
                          {sides.floor.cpu_us / n},
                          {clocks->wall_us / n},
                          {sides.floor.wall_us / n}});
    // `clocks` points into `sides`, so its address tells which way this figure is for; the
    // statement count below is chosen likewise.
    f.target = clocks == &sides.method ? batch_target : statement_target;
    f.rows_per_op = rows_per_op;
    f.answers_agree = agree;
    f.ours_statements = clocks == &sides.method ? sides.method_sql : sides.statement_sql;
    f.floor_statements = sides.floor_sql;
    suite.figures().push_back(f);
  }
  std::printf("  %s: batch methods %.1f s, UNWIND statements %.1f s, floor %.1f s (CPU)\n", name,
              sides.method.cpu_us / 1e6, sides.statement.cpu_us / 1e6, sides.floor.cpu_us / 1e6);
  std::fflush(stdout);
}

}  // namespace

// Feeds each batch to the three files in turn, first all persons and then all FOLLOWS, because
// relationships need the ids the node loads return. The suite's own file stays for later
// workloads, while the two copies are deleted at the end.
void run_bulk_load(Suite& suite) {
  const GraphShape& shape = suite.shape();
  std::printf("bulk load: %llu persons, %llu FOLLOWS in batches of %zu\n",
              static_cast<unsigned long long>(shape.persons),
              static_cast<unsigned long long>(shape.follows), kBatch);
  std::fflush(stdout);
  suite.open_graph();
  Database& db = suite.db();
  const std::filesystem::path dir(suite.options().dir);
  const std::string statement_path = (dir / "statements.db").string();
  const std::string floor_path = (dir / "floor.db").string();
  auto by_statement = open_copy(statement_path);
  auto floor_db = open_copy(floor_path);
  Floor floor(floor_db->connection());

  // ---- persons ----
  Sides sides;
  // Entry i is the id of person i in that file. The person indexes from `follows_pairs` are looked
  // up here, so the order of appending matters.
  std::vector<NodeId> method_ids, statement_ids, floor_ids;
  std::vector<PersonRow> batch;
  for (std::uint64_t start = 0; start < shape.persons; start += kBatch) {
    batch.clear();
    std::vector<ValueMap> maps;
    ValueList rows;
    // The bound cuts the last batch short: with 25,000 persons the third batch runs from 20,000 to
    // 24,999.
    for (std::uint64_t i = start; i < std::min<std::uint64_t>(start + kBatch, shape.persons); ++i) {
      batch.push_back(person_row(shape.seed, i));
      maps.push_back(node_map(batch.back()));
      // A second map is built because each engine side consumes its own input. This happens before
      // the clocks start, so generating rows is not timed.
      rows.emplace_back(node_map(batch.back()));
    }
    cypher::Params params{{"rows", Value(std::move(rows))}};
    // Nonzero for the first batch only, which tells `timed` to count statements.
    const std::size_t first = start == 0 ? batch.size() : 0;
    timed(sides.method, db.connection(), sides.method_sql, first, [&] {
      check(db.begin_write(), "begin");
      const auto ids = check(db.batch_create_nodes("Person", std::move(maps)), "batch nodes");
      check(db.commit(), "commit");
      method_ids.insert(method_ids.end(), ids.begin(), ids.end());
    });
    timed(sides.statement, by_statement->connection(), sides.statement_sql, first, [&] {
      check(by_statement->begin_write(), "begin");
      const auto result = check(by_statement->run_query(kCreateNodes, &params), "statement");
      for (const cypher::Row& row : result) {
        // The query returns ids as signed integers, while `NodeId` is built from an unsigned one.
        statement_ids.emplace_back(static_cast<std::uint64_t>(row.get("id")->as<std::int64_t>()));
      }
      check(by_statement->commit(), "commit");
    });
    timed(sides.floor, floor_db->connection(), sides.floor_sql, first, [&] {
      floor.begin_write();
      const std::vector<NodeId> ids = floor.load_persons(batch);
      floor.commit();
      floor_ids.insert(floor_ids.end(), ids.begin(), ids.end());
    });
  }
  // The sides agree only if all three gave the same ids in the same order.
  record(suite, "bulk load: persons", sides, shape.persons, 1.0,
         method_ids == floor_ids && statement_ids == floor_ids, 1.25, 2);

  // ---- FOLLOWS ----
  const auto pairs = follows_pairs(shape);
  // Starts from fresh totals, so that the persons' time and statement counts stay out of the
  // FOLLOWS figures.
  sides = Sides{};
  std::vector<std::pair<NodeId, NodeId>> edges;
  for (std::size_t start = 0; start < pairs.size(); start += kBatch) {
    edges.clear();
    std::vector<cypher::BatchEdgeRow> edge_rows;
    ValueList rows;
    for (std::size_t i = start; i < std::min(start + kBatch, pairs.size()); ++i) {
      const auto [src, dst] = pairs[i];
      // Each side uses the ids its own file returned, so a load never depends on another file's
      // numbering.
      const auto s = static_cast<std::int64_t>(method_ids[src].value);
      const auto d = static_cast<std::int64_t>(method_ids[dst].value);
      // FOLLOWS carry no properties; the statement gets the same empty map as `p`.
      edge_rows.push_back(cypher::BatchEdgeRow{s, d, ValueMap{}});
      rows.emplace_back(ValueMap{{"s", Value(static_cast<std::int64_t>(statement_ids[src].value))},
                                 {"d", Value(static_cast<std::int64_t>(statement_ids[dst].value))},
                                 {"p", Value(ValueMap{})}});
      edges.emplace_back(floor_ids[src], floor_ids[dst]);
    }
    cypher::Params params{{"rows", Value(std::move(rows))}};
    const std::size_t first = start == 0 ? edges.size() : 0;
    timed(sides.method, db.connection(), sides.method_sql, first, [&] {
      check(db.begin_write(), "begin");
      check(db.batch_create_edges("FOLLOWS", std::move(edge_rows)), "batch edges");
      check(db.commit(), "commit");
    });
    timed(sides.statement, by_statement->connection(), sides.statement_sql, first, [&] {
      check(by_statement->begin_write(), "begin");
      check(by_statement->run_query(kCreateEdges, &params), "statement");
      check(by_statement->commit(), "commit");
    });
    timed(sides.floor, floor_db->connection(), sides.floor_sql, first, [&] {
      floor.begin_write();
      floor.load_follows(edges);
      floor.commit();
    });
  }
  // Taken after the last batch, so the comparison covers nodes, both indexes and relationships
  // together. The 0.0 below is the rows per operation: `kCreateEdges` returns none.
  const auto counts = table_counts(floor_db->connection());
  record(
      suite, "bulk load: FOLLOWS", sides, pairs.size(), 0.0,
      table_counts(db.connection()) == counts && table_counts(by_statement->connection()) == counts,
      1.5, 2);

  by_statement.reset();
  floor_db.reset();
  remove_file(statement_path);
  remove_file(floor_path);
  // Moves the log's pages into the database file and empties the log, so later reads do not start
  // with the whole load still in it.
  check(db.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

// Loads through the batch methods alone, with no copies and no figures. It must run before the
// reads on this graph, and persons go first so that `ids` can turn person indexes into node ids.
void load_parallel_graph(Suite& suite) {
  const GraphShape& shape = suite.shape(Graph::Parallel);
  const auto pairs = parallel_follows(shape);
  std::uint64_t self_loops = 0;
  // The comparison adds 1 for a self-loop and 0 otherwise; a person following itself twice adds 2.
  for (const auto& [src, dst] : pairs) self_loops += src == dst;
  std::printf(
      "graph with parallel relationships: %llu persons, %llu FOLLOWS (%llu pairs, %llu "
      "self-loops), loaded through the batch methods, untimed\n",
      static_cast<unsigned long long>(shape.persons), static_cast<unsigned long long>(pairs.size()),
      static_cast<unsigned long long>(shape.follows), static_cast<unsigned long long>(self_loops));
  std::fflush(stdout);
  suite.open_graph(Graph::Parallel);
  Database& db = suite.db(Limits::Suite, Graph::Parallel);
  std::vector<NodeId> ids;
  for (std::uint64_t start = 0; start < shape.persons; start += kBatch) {
    std::vector<ValueMap> maps;
    for (std::uint64_t i = start; i < std::min<std::uint64_t>(start + kBatch, shape.persons); ++i)
      maps.push_back(node_map(person_row(shape.seed, i)));
    check(db.begin_write(), "begin");
    const auto batch = check(db.batch_create_nodes("Person", std::move(maps)), "batch nodes");
    check(db.commit(), "commit");
    ids.insert(ids.end(), batch.begin(), batch.end());
  }
  for (std::size_t start = 0; start < pairs.size(); start += kBatch) {
    std::vector<cypher::BatchEdgeRow> rows;
    for (std::size_t i = start; i < std::min(start + kBatch, pairs.size()); ++i) {
      rows.push_back(cypher::BatchEdgeRow{static_cast<std::int64_t>(ids[pairs[i].first].value),
                                          static_cast<std::int64_t>(ids[pairs[i].second].value),
                                          ValueMap{}});
    }
    check(db.begin_write(), "begin");
    check(db.batch_create_edges("FOLLOWS", std::move(rows)), "batch edges");
    check(db.commit(), "commit");
  }
  // `pairs` lists a repeated pair once per relationship, so a pair made three times must count as
  // three. Merged duplicates would make the numbers differ, and the run stops rather than measure
  // reads on another graph.
  if (check(get_edge_type_count(db.connection(), "FOLLOWS"), "count") != pairs.size()) {
    std::fprintf(stderr, "the graph with parallel relationships holds fewer than were made\n");
    std::exit(1);
  }
  check(db.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

}  // namespace tessaryn::bench::suite
