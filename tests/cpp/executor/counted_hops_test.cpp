// Grouped counts of a hop from every node, counted from the adjacency tables without the hop's
// rows, against the same grouping summed row by row, on both executors: a generated graph with
// parallel relationships, self-loops, relationships stored both ways, types that begin with
// another's name, links without edge rows (as older files hold them), nodes without the read
// property, key values shared by many nodes and a far node gone from the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "executor/random_graph.h"
#include "storage/adjacency.h"
#include "storage/edge.h"
#include "storage/kv.h"

namespace tessaryn::cypher {
namespace {

// Adds `id` to the set under `key` as storage keeps it, without touching anything else.
void add_to_stored_set(sqlite::Connection& conn, std::string_view table, const Bytes& key,
                       NodeId id) {
  auto stored = kv_get(conn, table, key);
  ASSERT_TRUE(stored) << stored.error().to_string();
  std::vector<NodeId> ids = *stored ? decode_id_set(**stored) : std::vector<NodeId>();
  insert_sorted_id(ids, id);
  ASSERT_TRUE(kv_put(conn, table, key, encode_id_set(ids)));
}

class CountedHopsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened).release();
    sqlite::Connection& conn = db_->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 80;
    shape.relationships = 300;
    shape.seed = 23;
    shape.self_loop_one_in = 9;
    shape.parallel_every = 4;
    shape.types = {"X", "XY", "Y"};
    // g repeats across nodes and is missing on every fifth; h sets nodes apart further.
    shape.node_properties = [](std::int64_t i) {
      PropertyMap properties{{"h", Value(i % 3 == 0 ? Value(i % 2) : Value("t"))}};
      if (i % 5 != 0) properties.insert("g", Value(i % 7));
      return properties;
    };
    shape.relationship_properties = [](std::int64_t w) { return PropertyMap{{"w", Value(w)}}; };
    tessaryn::testing::write_random_graph(conn, shape);
    // Links of X without any edge row, each one relationship of seq 0: some between nodes
    // already joined by X, some new, one a self-loop.
    const std::pair<std::uint64_t, std::uint64_t> bare[] = {{1, 2},  {3, 3},   {5, 9},   {9, 5},
                                                            {40, 2}, {70, 71}, {12, 40}, {79, 1}};
    for (const auto& [a, b] : bare) {
      add_to_stored_set(conn, "adj_out", adjacency_key(NodeId(a), "X"), NodeId(b));
      add_to_stored_set(conn, "adj_in", adjacency_key(NodeId(b), "X"), NodeId(a));
    }
    // Z reaches two far nodes wide apart; V reaches one that the file no longer holds.
    ASSERT_TRUE(create_edge(conn, NodeId(1), NodeId(2), "Z", {}));
    ASSERT_TRUE(create_edge(conn, NodeId(5), NodeId(79), "Z", {}));
    // S comes from few sources of high ids, its far nodes first met in another order than theirs.
    ASSERT_TRUE(create_edge(conn, NodeId(79), NodeId(3), "S", {}));
    ASSERT_TRUE(create_edge(conn, NodeId(77), NodeId(5), "S", {}));
    add_to_stored_set(conn, "adj_out", adjacency_key(NodeId(3), "V"), NodeId(999));
    add_to_stored_set(conn, "adj_in", adjacency_key(NodeId(999), "V"), NodeId(3));
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static std::string answer(const std::string& query, bool row_executor) {
    db_->force_row_executor(row_executor);
    auto rows = db_->run_query(query, nullptr);
    db_->force_row_executor(false);
    return tessaryn::testing::rows_text(rows);
  }

  static Database* db_;
};

Database* CountedHopsTest::db_ = nullptr;

TEST_F(CountedHopsTest, CountsAsTheRowsDo) {
  // Each query counted, then summed: sum(1) takes every row through the general grouping. The
  // groups' order is compared too, also where ORDER BY leaves ties to it.
  struct Case {
    std::string match;
    std::string keys;
    std::string counts;
    std::string sums;
    std::string tail;
    bool fails = false;
  };
  const Case cases[] = {
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", ""},
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c DESC LIMIT 3"},
      {"MATCH (a)-[:XY]->(b)", "b.h AS h, b.g AS g", "count(b) AS c, count(a) AS d",
       "sum(1) AS c, sum(1) AS d", ""},
      {"MATCH (a)-[r:Y]->(b)", "b.g AS g", "count(r) AS c", "sum(1) AS c", " ORDER BY g"},
      {"MATCH (a)-[:X]->(b)", "b.g AS g, b.g AS same", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c LIMIT 4"},
      // A sort by one count keeps only its first groups; ties at the cut go in first-seen order.
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c DESC SKIP 2 LIMIT 3"},
      {"MATCH (a)-[:X]->(b)", "b.h AS h", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c DESC LIMIT 1"},
      {"MATCH (a)-[:X]->(b)", "b.h AS h, b.g AS g", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c LIMIT 5"},
      {"MATCH (a)-[:XY]->(b)", "b.h AS h, b.g AS g", "count(b) AS c, count(a) AS d",
       "sum(1) AS c, sum(1) AS d", " ORDER BY d DESC LIMIT 2"},
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c DESC, g LIMIT 3"},
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", " ORDER BY g LIMIT 2"},
      {"MATCH (a)-[:X]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c",
       " ORDER BY c DESC LIMIT 100"},
      {"MATCH (a)-[:Z]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", ""},
      {"MATCH (a)-[:S]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", ""},
      {"MATCH (a)-[:W]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", ""},
      {"MATCH (a)-[:V]->(b)", "b.g AS g", "count(*) AS c", "sum(1) AS c", "", true},
  };
  for (const Case& c : cases) {
    const std::string counted = c.match + " RETURN " + c.keys + ", " + c.counts + c.tail;
    const std::string summed = c.match + " RETURN " + c.keys + ", " + c.sums + c.tail;
    for (const bool row_executor : {false, true}) {
      const std::string expected = answer(summed, row_executor);
      EXPECT_EQ(answer(counted, row_executor), expected) << counted << " row " << row_executor;
      EXPECT_EQ(expected.find("error") == 0, c.fails) << summed << ": " << expected;
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
