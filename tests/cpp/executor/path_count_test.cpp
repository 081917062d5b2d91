// A count of the rows of a variable-length expansion, which walks the paths without making their
// rows, against the same rows summed one by one through the general aggregation, on a generated
// graph with parallel relationships, self-loops and relationships stored both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db.h"
#include "executor/random_graph.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

class PathCountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened) << opened.error().to_string();
    db_ = std::move(*opened).release();
    sqlite::Connection& conn = db_->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    // 60 nodes; relationships of the types X, Y and XY, one in eight a self-loop, every fifth
    // doubled by a parallel one and every seventh answered by one stored the other way.
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 60;
    shape.relationships = 150;
    shape.seed = 11;
    shape.self_loop_one_in = 8;
    shape.parallel_every = 5;
    shape.types = {"X", "Y", "XY"};
    shape.node_properties = [](std::int64_t i) { return PropertyMap{{"i", Value(i)}}; };
    shape.relationship_properties = [](std::int64_t w) {
      return PropertyMap{{"w", Value(w % 5)}, {"k", Value(w % 2)}};
    };
    tessaryn::testing::write_random_graph(conn, shape);
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  static std::string answer(const std::string& query) {
    const Params params{{"k", Value(1)}};
    auto rows = db_->run_query(query, &params);
    if (!rows) return "error: " + rows.error().to_string();
    std::string text;
    for (const Row& row : *rows) {
      for (const auto& [name, value] : row.columns()) text += name + "=" + value.to_string() + " ";
      text += "; ";
    }
    return text;
  }

  static Database* db_;
};

Database* PathCountTest::db_ = nullptr;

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
  };
  for (const std::string match : matches) {
    const std::string counted = answer(match + " RETURN count(b) AS c, count(*) AS n");
    const std::string summed = answer(match + " RETURN sum(1) AS c, sum(1) AS n");
    EXPECT_EQ(counted, summed) << match;
    EXPECT_EQ(counted.find("error"), std::string::npos) << match << ": " << counted;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
