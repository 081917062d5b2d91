// A count of the rows of a chain of expansions (or of the distinct far nodes they reach), which
// walks the paths without making their rows, against the same rows summed one by one (the far
// nodes collected) through the general aggregation, on generated graphs with parallel
// relationships, self-loops and relationships stored both ways, one of them with relationships in
// the older stored form (adjacency without an edge row: one relationship of seq 0).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "db.h"
#include "executor/query_text.h"
#include "executor/random_graph.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

class PathCountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    write_graph(db_, false, 60, 150);
    write_graph(older_, true, 60, 150);
    write_graph(large_, true, 3000, 6000);
  }

  static void write_graph(Database*& db, bool older_form, std::int64_t nodes, int relationships) {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = std::move(*opened).release();
    sqlite::Connection& conn = db->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    // Relationships of the types X, Y and XY, one in eight a self-loop, every fifth doubled by a
    // parallel one and every seventh answered by one stored the other way.
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = nodes;
    shape.relationships = relationships;
    shape.seed = 11;
    shape.self_loop_one_in = 8;
    shape.parallel_every = 5;
    shape.types = {"X", "Y", "XY"};
    shape.node_properties = [](std::int64_t i) { return PropertyMap{{"i", Value(i)}}; };
    shape.relationship_properties = [](std::int64_t w) {
      return PropertyMap{{"w", Value(w % 5)}, {"k", Value(w % 2)}};
    };
    tessaryn::testing::write_random_graph(conn, shape);
    if (older_form) {
      // Every edge row whose key ends in a byte divisible by 3 goes: a lone relationship becomes
      // the older form, and a relationship and its reverse may then both be of seq 0.
      ASSERT_TRUE(conn.execute_batch(
          "DELETE FROM edge_props WHERE unicode(CAST(substr(key, length(key), 1) AS TEXT)) % 3 = 0 "
          "OR substr(key, length(key), 1) = x'00'"));
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
    delete older_;
    older_ = nullptr;
    delete large_;
    large_ = nullptr;
  }

  static std::string answer(const std::string& query) { return answer(db_, query); }
  static std::string answer(Database* db, const std::string& query) {
    const Params params{{"k", Value(1)}};
    return tessaryn::testing::rows_text(db->run_query(query, &params));
  }

  // Each match counted by `counted` and count(*) gives what sum(1) gives, without error, on both
  // stored forms.
  static void expect_counts_summed(std::span<const char* const> matches,
                                   const std::string& counted) {
    for (Database* db : {db_, older_}) {
      for (const std::string match : matches) {
        const std::string counts =
            answer(db, match + " RETURN " + counted + " AS c, count(*) AS n");
        const std::string summed = answer(db, match + " RETURN sum(1) AS c, sum(1) AS n");
        EXPECT_EQ(counts, summed) << match;
        EXPECT_EQ(counts.find("error"), std::string::npos) << match << ": " << counts;
      }
    }
  }

  static Database* db_;
  static Database* older_;
  static Database* large_;  // walked over most of its nodes, a count reads a hop's tables whole
};

Database* PathCountTest::db_ = nullptr;
Database* PathCountTest::older_ = nullptr;
Database* PathCountTest::large_ = nullptr;

TEST_F(PathCountTest, CountsEveryRowTheExpansionMakes) {
  const char* matches[] = {
      "MATCH (a:A)-[:X*1..3]->(b)",
      "MATCH (a:A)-[r:X|Y*1..3]->(b)",
      "MATCH (a:B)<-[:X|Y*0..2]-(b)",
      "MATCH (a:C)-[*2..3]-(b)",
      "MATCH (a)-[:XY*1..2 {k: 1}]->(b)",
      "MATCH (a:A)-[:Y*1..3 {k: $k}]-(b)",
      "MATCH (a:B)-[:X*1..2 {w: a.i % 5}]->(b)",
      "MATCH (b:C)-[:X|XY*1..4]->(b)",
      "MATCH (a:A)-[r:X]->(x)-[:X*1..3]-(b)",
      "MATCH (a:A)-[:X*1..2]->(x)-[:Y*1..2]->(b)",
      "MATCH (a {i: 4}) MATCH (a)-[:X|Y*1..4]-(b)",
      "MATCH (a {i: 7}), (b {i: 8}) MATCH (a)-[*1..3]-(b)",
      "MATCH (a {i: 999})-[*1..3]-(b)",
      // Outgoing over named types: the last hop counted from its node's reads alone, with
      // relationships bound before it, ends bound, and the older stored form.
      "MATCH (a:B)-[:X|XY*2..3]->(b)",
      "MATCH (a)-[r:Y]->(x) MATCH (x)-[:Y*1..3]->(b)",
      "MATCH (a {i: 7}), (b {i: 8}) MATCH (a)-[:X|Y*1..3]->(b)",
      "MATCH (a:C)-[:X*3..3]->(b)",
  };
  expect_counts_summed(matches, "count(b)");
}

// A path named over the chain is counted as its rows are, unless a row may hold no relationship
// (a zero-hop path's node may be gone, leaving its path unbound).
TEST_F(PathCountTest, CountsThePathsNamedOverTheChain) {
  const char* matches[] = {
      "MATCH p = (a:A)-[:X*1..3]->(b)",
      "MATCH p = (a:C)-[*0..3]-(b)",
      "MATCH p = (a:B)<-[:X|Y*0..2]-(b)",
      "MATCH p = (a)-[:XY*1..2 {k: 1}]->(b)",
      "MATCH p = (a:A)-[r:X]->(x)-[:X*0..3]-(b)",
      "MATCH p = (a:A)-[:X*1..2]->(x)-[:Y*1..2]->(b)",
      "MATCH (a {i: 4}) MATCH p = (a)-[:X|Y*1..4]-(b)",
      "MATCH p = (a:B)-[:X|XY*2..3]->(b)",
      "MATCH p = (f)-[:X]->(m)-[:X]->(f)",
  };
  expect_counts_summed(matches, "count(p)");
}

// Chains of single hops below the counted one: directions, types, labels and properties at either
// end, ends bound by the input or by a lower hop, relationships bound by an earlier MATCH.
const char* kChains[] = {
    "MATCH (a)-[:X]->(m)-[:X]->(f)",
    "MATCH (a)-[]-(m)-[]-(f)",
    "MATCH (a:A)-[:X|Y]->(m)<-[:Y]-(f)",
    "MATCH (a:B)<-[:XY]-(m)-[:XY]->(f)",
    "MATCH (a {i: 4})-[:X]->(m)-[:Y]-(f)",
    "MATCH (f)-[:X]->(m)-[:X]->(f)",
    "MATCH (a)-[r:X]->(m)-[s:X]->(f)-[:X]->(m)",
    "MATCH (a:C)-[]->(m)-[:X|XY]->(x)-[]->(f)",
    "MATCH (a)-[:X]->(m:A)-[:X]->(f)",
    "MATCH (a)-[r:X]->(b) MATCH (b)-[:X]->(m)-[:X]->(f)",
    "MATCH (a)-[:Y]->(a) MATCH (a)-[:Y]->(m)-[:Y]->(f)",
    "MATCH (f {i: 3}) MATCH (a)<-[:X]-(m)<-[:X|Y]-(f)",
    "MATCH (a:A)-[:X]->(m)-[:Y*1..2]->(f)",
    "MATCH (a:B)-[:Y]->(m)-[:X*0..2 {k: $k}]-(f)",
    "MATCH (a)-[:XY]->(m)-[:XY]->(f) WHERE a.i < 30",
};

TEST_F(PathCountTest, CountsEveryRowOfAChainOfHops) {
  for (Database* db : {db_, older_}) {
    for (const std::string match : kChains) {
      const std::string counted =
          answer(db, match + " RETURN count(*) AS n, count(m) AS k, count(f) AS c");
      const std::string summed =
          answer(db, match + " RETURN sum(1) AS n, sum(1) AS k, sum(1) AS c");
      EXPECT_EQ(counted, summed) << match << (db == older_ ? " (older form)" : "");
      EXPECT_EQ(counted.find("error"), std::string::npos) << match << ": " << counted;
    }
  }
}

TEST_F(PathCountTest, CountsTheDistinctFarNodesOfAChainOfHops) {
  for (Database* db : {db_, older_}) {
    for (const std::string match : kChains) {
      const std::string counted = answer(db, match + " RETURN count(DISTINCT f) AS c");
      const std::string collected =
          answer(db, match + " RETURN size(collect(DISTINCT id(f))) AS c");
      EXPECT_EQ(counted, collected) << match << (db == older_ ? " (older form)" : "");
      EXPECT_EQ(counted.find("error"), std::string::npos) << match << ": " << counted;
    }
  }
}

TEST_F(PathCountTest, CountsTheChainsOfAWholeGraph) {
  const char* matches[] = {
      "MATCH (a)-[:X]->(m)-[:X]->(f)",
      "MATCH (a)<-[:X|Y]-(m)<-[:Y]-(f)",
      "MATCH (f)-[:XY]->(m)-[:XY]->(f)",
      "MATCH (a)-[:X]->(m)<-[:X]-(f)",
      "MATCH (a:A)-[:Y]->(m)-[:X|Y]->(x)<-[:Y]-(f)",
  };
  for (const std::string match : matches) {
    const std::string counted = answer(large_, match + " RETURN count(*) AS n");
    const std::string summed = answer(large_, match + " RETURN sum(1) AS n");
    EXPECT_EQ(counted, summed) << match;
    EXPECT_EQ(counted.find("error"), std::string::npos) << match << ": " << counted;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
