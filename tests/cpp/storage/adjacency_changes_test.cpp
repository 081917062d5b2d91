// Relationships made many to a statement, whose adjacency sets are written once per statement,
// against the same relationships made one statement each: both files hold the same bytes in
// every table, the hub's set included.
#include "storage/adjacency_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "storage/adjacency.h"
#include "storage/edge.h"
#include "storage/node.h"
#include "storage/table_dump.h"
#include "storage/temp_dir.h"

namespace tessaryn {
namespace {

using testing::dump_tables;
using testing::TempDir;

struct Case {
  const char* name;
  const char* setup;
  const char* many;  // one statement, $n times over
  const char* one;   // the same, once
};

const Case kCases[] = {
    {"out of a hub", "CREATE (:H)", "MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)-[:R]->(:L)",
     "MATCH (h:H) CREATE (h)-[:R]->(:L)"},
    {"into a hub", "CREATE (:H)", "MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)<-[:R]-(:L)",
     "MATCH (h:H) CREATE (h)<-[:R]-(:L)"},
    {"parallel loops", "CREATE (:H)", "MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)-[:R]->(h)",
     "MATCH (h:H) CREATE (h)-[:R]->(h)"},
    {"two hubs, two types", "CREATE (:H {k: 1}), (:H {k: 2})",
     "MATCH (a:H {k: 1}), (b:H {k: 2}) UNWIND range(1, $n) AS i "
     "CREATE (a)-[:R {w: 1}]->(:L)<-[:S]-(b), (b)-[:R]->(a)",
     "MATCH (a:H {k: 1}), (b:H {k: 2}) CREATE (a)-[:R {w: 1}]->(:L)<-[:S]-(b), (b)-[:R]->(a)"},
    // The first MERGE links the loop it looked for; the later ones find it.
    {"merged loop", "CREATE (:H)", "MATCH (h:H) UNWIND range(1, $n) AS i MERGE (h)-[:R]->(h)",
     "MATCH (h:H) MERGE (h)-[:R]->(h)"},
    // Each set filled and emptied again within the statement: no row is left.
    {"created and deleted", "CREATE (:H)",
     "MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)-[r:R]->(:L) DELETE r",
     "MATCH (h:H) CREATE (h)-[r:R]->(:L) DELETE r"},
};

TEST(AdjacencyChangesTest, ManyToAStatementLeaveTheBytesOfOneEach) {
  constexpr std::int64_t kN = 300;
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - kCases);
    auto many = Database::open(dir.file("many" + tag + ".db"), Config{});
    auto one = Database::open(dir.file("one" + tag + ".db"), Config{});
    ASSERT_TRUE(many && one);
    ASSERT_TRUE((*many)->run_query(c.setup, nullptr));
    ASSERT_TRUE((*one)->run_query(c.setup, nullptr));
    const cypher::Params params{{"n", Value(kN)}};
    auto made = (*many)->run_query(c.many, &params);
    ASSERT_TRUE(made) << made.error().to_string();
    for (std::int64_t i = 0; i < kN; ++i) {
      auto single = (*one)->run_query(c.one, nullptr);
      ASSERT_TRUE(single) << single.error().to_string();
    }
    EXPECT_EQ(dump_tables((*many)->connection()), dump_tables((*one)->connection()));
  }
}

// The storage calls, gathered or not, from single relationships and batches to deletions: each
// read sees the writes before it, and both files end alike.
TEST(AdjacencyChangesTest, StorageCallsReadTheirOwnGatheredWrites) {
  TempDir dir;
  std::vector<std::vector<std::string>> dumps;
  for (const bool gather : {false, true}) {
    SCOPED_TRACE(gather ? "gathered" : "written at once");
    auto db = Database::open(dir.file(gather ? "gathered.db" : "direct.db"), Config{});
    ASSERT_TRUE(db);
    sqlite::Connection& conn = (*db)->connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
    std::optional<GatheredAdjacency> gathered;
    if (gather) gathered.emplace(conn);
    std::vector<NodeId> n;
    for (int i = 0; i < 4; ++i) n.push_back(*create_node(conn, {"N"}, PropertyMap{}));
    ASSERT_TRUE(create_edge(conn, n[0], n[1], "R", PropertyMap{}));
    const std::vector<NewEdge> batch{{n[0], n[2], {}}, {n[3], n[0], {}}, {n[0], n[1], {}}};
    ASSERT_TRUE(create_edges(conn, "R", batch));
    EXPECT_EQ(*get_neighbors(conn, n[0], "R", Direction::Outgoing),
              (std::vector<NodeId>{n[1], n[2]}));
    EXPECT_EQ(*get_neighbors(conn, n[0], "R", Direction::Undirected),
              (std::vector<NodeId>{n[1], n[2], n[3]}));
    ASSERT_TRUE(delete_edges_between(conn, n[0], n[1], "R"));
    EXPECT_FALSE(*has_edge(conn, n[0], n[1], "R"));
    ASSERT_TRUE(delete_edges_between(conn, n[3], n[0], "R"));
    const auto groups = *list_adjacency(conn, n[0], Direction::Undirected);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].neighbors, std::vector<NodeId>{n[2]});
    EXPECT_TRUE(list_adjacency(conn, n[3], Direction::Outgoing)->empty());
    if (gathered) {
      ASSERT_TRUE(gathered->finish());
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
    dumps.push_back(dump_tables(conn));
  }
  EXPECT_EQ(dumps[0], dumps[1]);
}

// A set read ahead of a link is held unchanged: written at the end only when the link came, so
// that a row the statement read but did not change is left as it is.
TEST(AdjacencyChangesTest, SetsReadAheadOfALinkAreWrittenOnlyWhenChanged) {
  TempDir dir;
  auto db = Database::open(dir.file("read.db"), Config{});
  ASSERT_TRUE(db);
  sqlite::Connection& conn = (*db)->connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
  std::vector<NodeId> n;
  for (int i = 0; i < 3; ++i) n.push_back(*create_node(conn, {"N"}, PropertyMap{}));
  ASSERT_TRUE(create_edge(conn, n[0], n[1], "R", PropertyMap{}));
  ASSERT_TRUE(create_edge(conn, n[1], n[0], "R", PropertyMap{}));
  {
    GatheredAdjacency gathered(conn);
    EXPECT_TRUE(*has_edge_before_link(conn, n[0], n[1], "R"));
    EXPECT_FALSE(*has_edge_before_link(conn, n[1], n[2], "R"));
    EXPECT_FALSE(*has_edge_before_link(conn, n[2], n[0], "R"));
    ASSERT_TRUE(create_edge(conn, n[1], n[2], "R", PropertyMap{}));
    // Behind the gathered sets' back: the row of a set read but not changed.
    auto erase = conn.prepare("DELETE FROM adj_out WHERE key = ?1");
    ASSERT_TRUE(erase);
    ASSERT_TRUE(erase->bind_blob(1, adjacency_key(n[0], "R")));
    ASSERT_TRUE(erase->execute());
    ASSERT_TRUE(gathered.finish());
  }
  EXPECT_FALSE(*has_edge(conn, n[0], n[1], "R"));
  EXPECT_TRUE(*has_edge(conn, n[1], n[0], "R"));
  EXPECT_TRUE(*has_edge(conn, n[1], n[2], "R"));
  EXPECT_FALSE(*has_edge(conn, n[2], n[0], "R"));
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
}

// More sets than the statement holds at once: they are all written midway and gathered anew, so
// that a set changed both before and after the write keeps both changes.
TEST(AdjacencyChangesTest, SetsChangedAcrossAMidwayWriteKeepEveryChange) {
  constexpr std::size_t kNodes = 33'000;  // two sets each: past the bound within the first round
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  sqlite::Connection& conn = (*db)->connection();
  ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE"));
  const std::vector<PropertyMap> empty(kNodes);
  const auto first = create_nodes(conn, "N", empty);
  ASSERT_TRUE(first);
  auto node = [&](std::size_t i) { return NodeId(first->value + i % kNodes); };
  {
    GatheredAdjacency gathered(conn);
    for (std::size_t step = 1; step <= 2; ++step) {
      for (std::size_t i = 0; i < kNodes; ++i) {
        ASSERT_TRUE(create_edge(conn, node(i), node(i + step), "R", PropertyMap{}));
      }
    }
    ASSERT_TRUE(gathered.finish());
  }
  for (std::size_t i = 0; i < kNodes; ++i) {
    std::vector<NodeId> out{node(i + 1), node(i + 2)};
    std::vector<NodeId> in{node(i + kNodes - 2), node(i + kNodes - 1)};
    std::sort(out.begin(), out.end());
    std::sort(in.begin(), in.end());
    ASSERT_EQ(*get_neighbors(conn, node(i), "R", Direction::Outgoing), out) << i;
    ASSERT_EQ(*get_neighbors(conn, node(i), "R", Direction::Incoming), in) << i;
  }
  ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
}

}  // namespace
}  // namespace tessaryn
