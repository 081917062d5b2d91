// The bulk load: the graph written through the two batch statements, a batch of rows in each
// write transaction, beside the same rows inserted by hand into a second file of the same
// schema and indexes; the two files must end up holding the same rows.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "suite/workloads.h"

namespace tessaryn::bench::suite {

namespace {

constexpr std::size_t kBatch = 10'000;
constexpr std::string_view kCreateNodes =
    "UNWIND $rows AS p CREATE (n:Person) SET n = p RETURN id(n) AS id";
constexpr std::string_view kCreateEdges =
    "UNWIND $rows AS row MATCH (a) WHERE id(a) = row.s MATCH (b) WHERE id(b) = row.d "
    "CREATE (a)-[r:FOLLOWS]->(b) SET r = row.p";

Value node_row(const PersonRow& row) {
  return Value(ValueMap{{"name", Value(row.name)},
                        {"age", Value(row.age)},
                        {"city", Value(row.city)},
                        {"bio", Value(row.bio)}});
}

Value edge_row(NodeId src, NodeId dst) {
  return Value(ValueMap{{"s", Value(static_cast<std::int64_t>(src.value))},
                        {"d", Value(static_cast<std::int64_t>(dst.value))},
                        {"p", Value(ValueMap{})}});
}

// Row counts of the graph's tables and its counters, to compare two files.
std::vector<std::int64_t> table_counts(sqlite::Connection& conn) {
  std::vector<std::int64_t> counts;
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

}  // namespace

void run_bulk_load(Suite& suite) {
  const GraphShape& shape = suite.shape();
  std::printf("bulk load: %llu persons, %llu FOLLOWS in batches of %zu\n",
              static_cast<unsigned long long>(shape.persons),
              static_cast<unsigned long long>(shape.follows), kBatch);
  std::fflush(stdout);
  suite.open_graph();
  Database& db = suite.db();

  const std::string floor_path = (std::filesystem::path(suite.options().dir) / "floor.db").string();
  auto floor_db = check(Database::open(floor_path, suite_config()), "open floor");
  check(floor_db->begin_write(), "begin");
  check(floor_db->create_index("Person", "name"), "index");
  check(floor_db->create_fulltext_index_word("Person", "bio"), "full-text index");
  check(floor_db->commit(), "commit");
  Floor floor(floor_db->connection());

  Clocks ours{}, hand{};
  auto add = [](Clocks& total, const Clocks& t) {
    total.cpu_us += t.cpu_us;
    total.wall_us += t.wall_us;
  };

  // ---- persons ----
  std::vector<NodeId> ours_ids, floor_ids;
  ours_ids.reserve(shape.persons);
  floor_ids.reserve(shape.persons);
  std::vector<PersonRow> batch;
  for (std::uint64_t start = 0; start < shape.persons; start += kBatch) {
    batch.clear();
    ValueList rows;
    for (std::uint64_t i = start; i < std::min<std::uint64_t>(start + kBatch, shape.persons); ++i) {
      batch.push_back(person_row(shape.seed, i));
      rows.push_back(node_row(batch.back()));
    }
    cypher::Params params{{"rows", Value(std::move(rows))}};
    Clocks t0 = clocks_now();
    check(db.begin_write(), "begin");
    const auto result = check(db.run_query(kCreateNodes, &params), "batch_create_nodes");
    for (const cypher::Row& row : result) {
      ours_ids.emplace_back(static_cast<std::uint64_t>(row.get("id")->as<std::int64_t>()));
    }
    check(db.commit(), "commit");
    add(ours, clocks_now() - t0);

    t0 = clocks_now();
    floor.begin_write();
    const std::vector<NodeId> ids = floor.load_persons(batch);
    floor.commit();
    add(hand, clocks_now() - t0);
    floor_ids.insert(floor_ids.end(), ids.begin(), ids.end());
  }
  Figure nodes{"bulk load: persons", "write", shape.persons};
  nodes.ours_us = ours.cpu_us / static_cast<double>(shape.persons);
  nodes.floor_us = hand.cpu_us / static_cast<double>(shape.persons);
  nodes.ours_wall_us = ours.wall_us / static_cast<double>(shape.persons);
  nodes.floor_wall_us = hand.wall_us / static_cast<double>(shape.persons);
  nodes.rows_per_op = static_cast<double>(ours_ids.size()) / static_cast<double>(shape.persons);
  nodes.answers_agree = ours_ids == floor_ids;
  suite.figures().push_back(nodes);
  std::printf("  persons: ours %.1f s, floor %.1f s (CPU)\n", ours.cpu_us / 1e6, hand.cpu_us / 1e6);
  std::fflush(stdout);

  // ---- FOLLOWS ----
  const auto pairs = follows_pairs(shape);
  ours = hand = Clocks{};
  std::vector<std::pair<NodeId, NodeId>> edges;
  for (std::size_t start = 0; start < pairs.size(); start += kBatch) {
    edges.clear();
    ValueList rows;
    for (std::size_t i = start; i < std::min(start + kBatch, pairs.size()); ++i) {
      const auto [src, dst] = pairs[i];
      rows.push_back(edge_row(ours_ids[src], ours_ids[dst]));
      edges.emplace_back(floor_ids[src], floor_ids[dst]);
    }
    cypher::Params params{{"rows", Value(std::move(rows))}};
    Clocks t0 = clocks_now();
    check(db.begin_write(), "begin");
    check(db.run_query(kCreateEdges, &params), "batch_create_edges");
    check(db.commit(), "commit");
    add(ours, clocks_now() - t0);

    t0 = clocks_now();
    floor.begin_write();
    floor.load_follows(edges);
    floor.commit();
    add(hand, clocks_now() - t0);
  }
  Figure follows{"bulk load: FOLLOWS", "write", pairs.size()};
  const auto n = static_cast<double>(pairs.size());
  follows.ours_us = ours.cpu_us / n;
  follows.floor_us = hand.cpu_us / n;
  follows.ours_wall_us = ours.wall_us / n;
  follows.floor_wall_us = hand.wall_us / n;
  follows.answers_agree = table_counts(db.connection()) == table_counts(floor_db->connection());
  suite.figures().push_back(follows);
  std::printf("  FOLLOWS: ours %.1f s, floor %.1f s (CPU)\n", ours.cpu_us / 1e6, hand.cpu_us / 1e6);
  std::fflush(stdout);

  floor_db.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(floor_path + suffix);
  check(db.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

}  // namespace tessaryn::bench::suite
