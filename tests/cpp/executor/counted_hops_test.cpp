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
#include "storage/node.h"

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

// The general grouping reads every node of the scan, so a damaged record fails it, also one the
// counts never need (a source, a node without relationships); the counts fail with the same
// error: the first met in the order of the rows, told apart by records damaged each its own way
// (an unknown marker, a record cut short).
TEST(CountedHopsDamageTest, FailsAsTheRowsDo) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> damaged;
  };
  // X: 1 -> 4, 2 -> 4, 2 -> 6, 5 -> 3, 6 -> 4; node 7 has no relationship.
  const Case cases[] = {
      {"a source", {2}},
      {"a node without relationships", {7}},
      {"a far node whose first source comes before it", {6}},
      {"a far node read as a source before its rows", {3}},
      {"a far node's rows before a later source", {4, 5}},
      {"a source before a far node's rows", {1, 6}},
  };
  for (const Case& c : cases) {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    Database& db = **opened;
    sqlite::Connection& conn = db.connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    for (std::int64_t i = 1; i <= 7; ++i) {
      ASSERT_TRUE(create_node(conn, {"N"}, PropertyMap{{"g", Value(i % 2)}}));
    }
    for (const auto& [a, b] :
         {std::pair<std::uint64_t, std::uint64_t>{1, 4}, {2, 4}, {2, 6}, {5, 3}, {6, 4}}) {
      ASSERT_TRUE(create_edge(conn, NodeId(a), NodeId(b), "X", {}));
    }
    const std::vector<std::uint8_t> damage[] = {{0xC1}, {0x92, 0x91}};
    for (std::size_t i = 0; i < c.damaged.size(); ++i) {
      ASSERT_TRUE(put_node_row(conn, u64_to_be(c.damaged[i]), "N", damage[i]));
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
    for (const bool row_executor : {false, true}) {
      db.force_row_executor(row_executor);
      const std::string counted = tessaryn::testing::rows_text(
          db.run_query("MATCH (a)-[:X]->(b) RETURN b.g AS g, count(*) AS c", nullptr));
      const std::string summed = tessaryn::testing::rows_text(
          db.run_query("MATCH (a)-[:X]->(b) RETURN b.g AS g, sum(1) AS c", nullptr));
      EXPECT_EQ(counted, summed) << c.name << ", row executor " << row_executor;
      EXPECT_EQ(summed.find("error"), 0u) << c.name << ": " << summed;
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
