// Single-hop expansions, node scans and node lookups that bind only what the plan reads of their
// nodes and relationships: which are narrowed, and that a narrowed plan answers (and writes) as
// the same plan binding everything, on a generated graph with parallel relationships, self-loops
// and relationships stored both ways, in both executors.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cypher/executor/mod.h"
#include "executor/plan_builders.h"
#include "executor/random_graph.h"
#include "planner/planner_test_util.h"
#include "storage/edge.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

std::vector<ExpandOp*> expansions(PlanOp& root) {
  std::vector<ExpandOp*> found;
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* e = op->as<ExpandOp>()) found.push_back(e);
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return found;
}

// The reads of each node lookup of the plan, by variable.
std::vector<std::pair<std::string, BindingReads*>> lookups(PlanOp& root) {
  std::vector<std::pair<std::string, BindingReads*>> found;
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* id = op->as<IdLookupOp>()) found.emplace_back(id->variable, &id->reads);
    if (auto* index = op->as<IndexLookupOp>()) found.emplace_back(index->variable, &index->reads);
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return found;
}

// The reads of each node scan of the plan, by variable.
std::vector<std::pair<std::string, BindingReads*>> scans(PlanOp& root) {
  std::vector<std::pair<std::string, BindingReads*>> found;
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* scan = op->as<ScanOp>()) found.emplace_back(scan->variable, &scan->reads);
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return found;
}

// What a plan's binding of one variable should read: the whole node or relationship, or these
// properties.
struct VariableReads {
  std::string query;
  std::string variable;
  bool whole;
  std::vector<std::string> properties;
};

class BindingReadsTest : public PlannerTest {
 protected:
  void write_graph() {
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 80;
    shape.relationships = 300;
    shape.seed = 11;
    shape.parallel_every = 6;
    shape.types = {"Y", "X", "X"};  // one in three Y
    shape.node_properties = [](std::int64_t i) {
      return PropertyMap{{"i", Value(i)}, {"k", Value(i % 4)}};
    };
    shape.relationship_properties = [](std::int64_t w) { return PropertyMap{{"w", Value(w)}}; };
    tessaryn::testing::write_random_graph(conn(), shape);
  }

  // The graph with an index on A.i and B.i, and one node deleted, so that a lookup meets an id
  // that no node has any more.
  void write_indexed_graph() {
    write_graph();
    for (const char* label : {"A", "B"}) {
      const std::vector<std::string> properties{"i"};
      ASSERT_TRUE(create_property_index(conn(), label, properties));
    }
    ASSERT_TRUE(run(planned("MATCH (n) WHERE n.i = 8 DETACH DELETE n"), true));
  }

  // Every row of every table, in key order: what a write left behind.
  std::string dump() {
    std::string out;
    auto tables = conn().prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
        "ORDER BY name");
    EXPECT_TRUE(tables);
    std::vector<std::string> names;
    while (*tables->step()) names.push_back(std::string(*tables->column_text(0)));
    for (const std::string& name : names) {
      auto rows =
          conn().prepare("SELECT quote(key), quote(value) FROM \"" + name + "\" ORDER BY key");
      if (!rows) continue;  // a table without those columns
      out += name + "\n";
      while (*rows->step()) {
        out += std::string(*rows->column_text(0)) + " " + std::string(*rows->column_text(1)) + "\n";
      }
    }
    return out;
  }

  Result<std::vector<Row>> run(const PlanOp& plan, bool row_executor) {
    ExecutionContext ctx;
    ctx.force_row_executor = row_executor;
    return run_plan(conn(), plan, ctx);
  }

  // Each case's binding of its variable, among those `bindings` finds in the plan, reads as the
  // case says.
  template <class Bindings>
  void expect_reads(const std::vector<VariableReads>& cases, Bindings bindings) {
    for (const VariableReads& c : cases) {
      PlanOp plan = planned(c.query);
      const BindingReads* reads = nullptr;
      for (const auto& [variable, r] : bindings(plan)) {
        if (variable == c.variable) reads = r;
      }
      ASSERT_NE(reads, nullptr) << c.query;
      EXPECT_EQ(reads->whole, c.whole) << c.query;
      if (!c.whole) {
        EXPECT_EQ(reads->properties, c.properties) << c.query;
      }
    }
  }

  // Runs the query as planned and again with every binding that `bindings` finds in its plan made
  // whole, on both executors, each run rolled back: both must answer the same rows and leave the
  // same tables. With `narrows`, some binding of the plan must be narrowed; with `answers`, the
  // whole plan must answer some row.
  template <class Bindings>
  void expect_as_whole(const std::string& query, Bindings bindings, bool narrows, bool answers) {
    PlanOp narrowed = planned(query);
    PlanOp whole = narrowed;
    bool narrowed_any = false;
    for (auto& [variable, reads] : bindings(whole)) {
      narrowed_any = narrowed_any || !reads->whole;
      *reads = BindingReads{};
    }
    EXPECT_TRUE(narrowed_any || !narrows) << query;
    for (const bool row_executor : {false, true}) {
      std::string written[2];
      std::vector<Columns> answered[2];
      for (int i = 0; i < 2; ++i) {
        exec("SAVEPOINT whole");
        auto rows = run(i == 0 ? whole : narrowed, row_executor);
        ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
        answered[i] = columns_of(*rows);
        written[i] = dump();
        exec("ROLLBACK TO whole; RELEASE whole");
      }
      EXPECT_TRUE(!answered[0].empty() || !answers) << query;
      EXPECT_EQ(answered[1], answered[0]) << query;
      EXPECT_EQ(written[1], written[0]) << query;
    }
  }
};

// What the last expansion of the plan (the one nearest the root) binds of its node.
TEST_F(BindingReadsTest, OnlyKnownReadersNarrowTheBinding) {
  struct Case {
    std::string query;
    bool whole;
    bool labels;
    std::vector<std::string> properties;
  };
  const std::vector<Case> cases = {
      {"MATCH (a)-[:X]->(f) RETURN count(f) AS c", false, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN count(DISTINCT f) AS c", false, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN id(f) AS i", false, false, {}},
      {"MATCH (a)-[:X]->(f:B) WHERE f.k > 1 RETURN f.i AS i ORDER BY f.i", false, true, {"i", "k"}},
      {"MATCH (a)-[:X]->(f) RETURN f.i AS i, count(*) AS c", false, false, {"i"}},
      {"MATCH (a)-[:X]->(f) WITH f.k AS k RETURN k", false, false, {"k"}},
      // The node as a value, or read where the analysis cannot see.
      {"MATCH (a)-[:X]->(f) RETURN f", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN f, a", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN count(DISTINCT a) AS c, collect(f) AS fs, count(a) AS d",
       true,
       false,
       {}},
      {"MATCH (a)-[:X]->(f) RETURN collect(f) AS fs", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN labels(f) AS l", true, false, {}},
      // f.labels is a property only if f has one, which only the whole binding tells.
      {"MATCH (a)-[:X]->(f) RETURN f.labels AS l", true, false, {}},
      {"MATCH (a)-[r:X]->(f) RETURN f.i AS i, r.labels AS l", false, false, {"i"}},
      {"MATCH (a)-[:X]->(f) WITH f RETURN f.i AS i", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN [x IN [1] | f] AS l", true, false, {}},
      {"MATCH (a)-[:X]->(f) WHERE exists((f)-->()) RETURN f.i AS i", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN size([(f)-->(x) | x]) AS d", true, false, {}},
      {"MATCH (a)-[:X]->(f) RETURN *", true, false, {}},
      {"MATCH (a)-[:X]->(f) SET f.k = 1", true, false, {}},
      // Across a join, what both sides read.
      {"MATCH (a)-[:X]->(f) OPTIONAL MATCH (f)-[:Y]->(g) RETURN f.i AS i, g.i AS j",
       false,
       false,
       {"i"}},
      {"MATCH (a)-[:X]->(f), (b) UNWIND range(1, 3) AS i SET b.n = i", false, false, {}},
  };
  for (const Case& c : cases) {
    PlanOp plan = planned(c.query);
    std::vector<ExpandOp*> found = expansions(plan);
    ASSERT_FALSE(found.empty()) << c.query;
    const BindingReads& reads = found.front()->dst_reads;
    EXPECT_EQ(reads.whole, c.whole) << c.query;
    if (c.whole) continue;
    EXPECT_EQ(reads.labels, c.labels) << c.query;
    EXPECT_EQ(reads.properties, c.properties) << c.query;
  }
}

TEST_F(BindingReadsTest, NarrowedPlansAnswerAsWholeBindings) {
  write_graph();
  const std::vector<std::string> queries = {
      "MATCH (a:A)-[:X]->(f) RETURN a.i AS a, count(f) AS c ORDER BY a",
      "MATCH (a)-[:X]->()-[:X]->(f) RETURN count(*) AS c, count(DISTINCT f) AS d",
      "MATCH (a)-[:X]-()-[:Y]-(f) RETURN count(*) AS c, count(DISTINCT f) AS d",
      "MATCH (a:B)<-[:X]-(b)-[:X]->(f) RETURN a.i AS a, id(f) - id(b) AS d ORDER BY a, d",
      "MATCH (a)-[r]->(f:C) WHERE f.k < 3 RETURN a.i AS a, f.i AS f, r.w AS w ORDER BY w",
      "MATCH (a)-[:X]->(b)-[:X]->(a) RETURN a.i AS a, b.i AS b ORDER BY a, b",
      "MATCH (a)-[r:Y]-(a) RETURN a.i AS a, r.w AS w ORDER BY w",
      "MATCH (a)-[r:X]->(f) WHERE r.missing IS NULL AND f.missing IS NULL "
      "RETURN f.k AS k, count(*) AS c ORDER BY k",
      "MATCH (a)-[:X]->(f) WITH DISTINCT f.k AS k RETURN k ORDER BY k",
      "MATCH (a:A)-[:X]->(f) UNWIND [f.i, f.k] AS x RETURN sum(x) AS s",
      "MATCH (a:A)-[:X]->(f) RETURN a.i AS a, f.i AS f ORDER BY a, f",
      "MATCH (a)-[r:X]->(f) RETURN count(r) AS c, count(DISTINCT r) AS d, count(DISTINCT f) AS e",
      "MATCH (a)-[:X]-(b)-[:X]-(f) RETURN a.i AS a, b.i AS b, f.i AS f ORDER BY a, b, f",
      "MATCH (a)<-[r]-(f) RETURN type(r) AS t, f.i AS f ORDER BY t, f",
      "MATCH (a)-[r]-(f) WHERE type(r) = 'Y' RETURN a.i AS a, f.i AS f ORDER BY a, f",
      // Walks, whose ends are narrowed alone.
      "MATCH (a:A)-[:X*1..2]->(f) RETURN count(DISTINCT f) AS d, count(*) AS c",
      "MATCH (a:A)-[:X*0..2]-(f:B) RETURN f.i AS f, count(*) AS c ORDER BY f",
      "MATCH (a:A)-[r:Y*1..2]->(f) RETURN a.i AS a, size(r) AS n, f.k AS k ORDER BY a, n, k",
      "MATCH (a:C)-[:X*]->(f) WHERE f.i > 40 RETURN DISTINCT f.k AS k ORDER BY k",
  };
  for (const std::string& query : queries) {
    PlanOp narrowed = planned(query);
    PlanOp whole = narrowed;
    bool narrows = false;
    for (ExpandOp* e : expansions(whole)) {
      narrows = narrows || !e->dst_reads.whole || !e->rel_reads.whole;
      e->dst_reads = BindingReads{};
      e->rel_reads = BindingReads{};
    }
    EXPECT_TRUE(narrows) << query;
    for (const bool row_executor : {false, true}) {
      auto expected = run(whole, row_executor);
      auto rows = run(narrowed, row_executor);
      ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
      ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
      EXPECT_FALSE(expected->empty()) << query;
      EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << query;
    }
  }
}

// type(r) reads the columns that tell a relationship apart, not its properties.
TEST_F(BindingReadsTest, TheTypeOfARelationshipIsReadWithoutItsProperties) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"MATCH (a)<-[r:X]-(f) RETURN type(r) AS t", false},
      {"MATCH (a)-[r]-(f) WHERE type(r) = 'X' RETURN f.i AS i", false},
      {"MATCH (a)-[r]->(f) RETURN type(r) AS t, r.w AS w", false},
      {"MATCH (a)-[r]->(f) RETURN type(r) AS t, r AS whole", true},
  };
  for (const auto& [query, whole] : cases) {
    PlanOp plan = planned(query);
    std::vector<ExpandOp*> found = expansions(plan);
    ASSERT_FALSE(found.empty()) << query;
    const BindingReads& reads = found.front()->rel_reads;
    EXPECT_EQ(reads.whole, whole) << query;
    EXPECT_TRUE(reads.identity) << query;
  }
}

// An Aggregate that only counts a single hop's rows counts its relationships without the rows;
// sum(1) makes every row.
TEST_F(BindingReadsTest, CountedSingleHopsAnswerAsTheirRows) {
  write_graph();
  const std::vector<std::string> patterns = {
      "(a)-[:X]->(f)",
      "(a:A)<-[r:X]-(f)",
      "(a)-[:Y]-(f)",
      "(a:B)-[]->(f)",
      "(a)-->()-[:X]->(f)",
      "(a)-[r:X]-(b)-[s:X]-(f)",
      "(f)-[:Y]->(a2)-[:Y]->(f)",
      "(a)-[r:X]->(b)<-[s:X]-(f)",
      "(a)-[:X]->(f) WITH a, f MATCH (a)-[:X]->(f)",
  };
  for (const std::string& pattern : patterns) {
    const std::string counted = "MATCH " + pattern + " RETURN count(*) AS c, count(f) AS d";
    const std::string summed = "MATCH " + pattern + " RETURN sum(1) AS c, sum(1) AS d";
    for (const bool row_executor : {false, true}) {
      auto expected = run(planned(summed), row_executor);
      auto rows = run(planned(counted), row_executor);
      ASSERT_TRUE(expected) << summed << ": " << expected.error().to_string();
      ASSERT_TRUE(rows) << counted << ": " << rows.error().to_string();
      ASSERT_EQ(rows->size(), 1u) << counted;
      EXPECT_EQ(rows->front().get("c")->to_string(), expected->front().get("c")->to_string())
          << counted;
      EXPECT_EQ(rows->front().get("d")->to_string(), expected->front().get("c")->to_string())
          << counted;
    }
  }
}

ShortestPathOp* shortest_path_of(PlanOp& root) {
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* s = op->as<ShortestPathOp>()) return s;
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return nullptr;
}

// A shortest path whose readers take only its length is bound without reading its nodes and
// relationships, and answers as the path read whole.
TEST_F(BindingReadsTest, ShortestPathsReadForTheirLengthAlone) {
  write_graph();
  const std::string match =
      "MATCH (a), (b) WHERE a.i < 12 AND b.i < 12 "
      "MATCH p = shortestPath((a)-[:X*..4]-(b)) ";
  const std::string all_match =
      "MATCH (a), (b) WHERE a.i < 8 AND b.i < 8 "
      "MATCH p = allShortestPaths((a)<-[:Y*..5]-(b)) ";
  struct Case {
    std::string query;
    bool length_only;
  };
  const std::vector<Case> cases = {
      {match + "RETURN a.i AS a, b.i AS b, length(p) AS l ORDER BY a, b", true},
      {match + "WHERE length(p) > 1 RETURN count(*) AS c, sum(length(p)) AS s", true},
      {all_match + "RETURN a.i AS a, b.i AS b, LENGTH(p) AS l ORDER BY a, b, l", true},
      {match + "WITH a, length(p) AS l RETURN a.i AS a, max(l) AS l ORDER BY a", true},
      {match + "RETURN a.i AS a, b.i AS b, p ORDER BY a, b", false},
      {match + "RETURN a.i AS a, b.i AS b, [r IN relationships(p) | r.w] AS w ORDER BY a, b",
       false},
      {match + "RETURN a.i AS a, b.i AS b, [n IN nodes(p) | n.i] AS n ORDER BY a, b", false},
      {match + "WITH a, b, p RETURN a.i AS a, b.i AS b, length(p) AS l ORDER BY a, b", false},
      {all_match + "RETURN count(DISTINCT p) AS c", false},
      {match + "RETURN count(p) AS c", false},
  };
  for (const Case& c : cases) {
    PlanOp narrowed = planned(c.query);
    ShortestPathOp* op = shortest_path_of(narrowed);
    ASSERT_NE(op, nullptr) << c.query;
    EXPECT_EQ(op->length_only, c.length_only) << c.query;
    PlanOp whole = narrowed;
    shortest_path_of(whole)->length_only = false;
    for (const bool row_executor : {false, true}) {
      auto expected = run(whole, row_executor);
      auto rows = run(narrowed, row_executor);
      ASSERT_TRUE(expected) << c.query << ": " << expected.error().to_string();
      ASSERT_TRUE(rows) << c.query << ": " << rows.error().to_string();
      EXPECT_FALSE(expected->empty()) << c.query;
      EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << c.query;
    }
  }
}

// What each node lookup binds of its node: the ends of relationships that a write creates or
// merges by their ids alone, unless the write changes the node itself or the rows leave the plan.
TEST_F(BindingReadsTest, NodeLookupsBindWhatTheirReadersRead) {
  write_indexed_graph();
  const std::vector<VariableReads> cases = {
      {"MATCH (a) WHERE id(a) = 3 RETURN a.i AS i", "a", false, {"i"}},
      {"UNWIND [1, 2] AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = x + 1 "
       "CREATE (a)-[:Z]->(b)",
       "a",
       false,
       {}},
      {"UNWIND [1, 2] AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = x + 1 "
       "CREATE (a)-[r:Z {w: b.k}]->(b) SET r = {v: a.i}",
       "b",
       false,
       {"k"}},
      {"UNWIND [1, 2] AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = x + 1 "
       "CREATE (a)-[r:Z {w: b.k}]->(b) SET r = {v: a.i}",
       "a",
       false,
       {"i"}},
      {"MATCH (a:A {i: 3}), (b:B {i: 4}) MERGE (a)-[:X]->(b)", "b", false, {}},
      {"MATCH (a:A {i: 3}), (b:B {i: 4}) MERGE (a)-[:X]->(b) ON CREATE SET a.k = b.k",
       "a",
       true,
       {}},
      {"MATCH (a:A {i: 3}), (b:B {i: 4}) MERGE (a)-[:X]->(b) ON CREATE SET a.k = b.k",
       "b",
       false,
       {"k"}},
      {"MATCH (a:A {i: 3}), (b:B {i: 4}) MERGE p = (a)-[:X]->(b)", "a", true, {}},
      {"MATCH (a) WHERE id(a) = 3 SET a.k = 1", "a", true, {}},
      {"MATCH (a) WHERE id(a) = 3 CREATE (a)-[:Z]->(b) RETURN a", "a", true, {}},
      {"MATCH (a) WHERE id(a) = 3 CREATE (a)-[:Z]->(b)", "a", false, {}},
      {"MATCH (a) WHERE id(a) = 3 MATCH (b) WHERE id(b) = a.k RETURN b.i AS i", "a", false, {"k"}},
      {"MATCH (a) WHERE id(a) = 3 DETACH DELETE a", "a", true, {}},
  };
  expect_reads(cases, lookups);
}

// Narrowed lookups read and write as whole ones, among ids of deleted nodes, of nodes of other
// labels and of no node, in both executors.
TEST_F(BindingReadsTest, NarrowedLookupsAnswerAndWriteAsWholeOnes) {
  write_indexed_graph();
  const std::vector<std::string> queries = {
      "WITH range(0, 90) AS xs UNWIND xs AS x MATCH (a) WHERE id(a) = x "
      "RETURN x AS x, a.i AS i, a.k AS k",
      "WITH range(0, 90) AS xs UNWIND xs AS x MATCH (a) WHERE id(a) = x MATCH (a)-[:X]->(f) "
      "RETURN x AS x, a.k AS k, f.i AS j ORDER BY x, j",
      "MATCH (a:B {i: 7}), (b:A {i: 9}) RETURN a.k AS k, id(b) AS b",
      "MATCH (a:B {i: 8}) RETURN a.k AS k",
      "UNWIND range(0, 90) AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = (x * 7) % 95 "
      "CREATE (a)-[:Z]->(b)",
      "UNWIND range(0, 90) AS x MATCH (a) WHERE id(a) = x MATCH (b) WHERE id(b) = (x * 7) % 95 "
      "CREATE (a)-[r:Z {w: b.i}]->(b) SET r = {v: a.k}",
      "UNWIND range(0, 90) AS x MATCH (a:B) WHERE id(a) = x MATCH (b) WHERE id(b) = x % 9 "
      "MERGE (a)-[:X]->(b)",
      "MATCH (a:A {i: 3}), (b:B {i: 7}) MERGE (a)<-[:Y]-(b) ON CREATE SET b.k = a.i",
      "UNWIND range(0, 40) AS x MATCH (a:A {i: x}), (b:A {i: 3}) MERGE (a)-[:X]->(b)",
  };
  for (const std::string& query : queries) {
    expect_as_whole(query, lookups, true, false);
  }
}

// What a node scan binds of each node: what the operators above read, across joins too, the whole
// node where the node is a value or is written.
TEST_F(BindingReadsTest, ScansBindWhatTheirReadersRead) {
  struct Case {
    std::string query;
    bool whole;
    bool labels;
    std::vector<std::string> properties;
  };
  const std::vector<Case> cases = {
      {"MATCH (n:A) RETURN n.k AS k, count(*) AS c, avg(n.i) AS m", false, false, {"i", "k"}},
      {"MATCH (n) WHERE n:B RETURN n.i AS i", false, true, {"i"}},
      {"MATCH (n) RETURN count(*) AS c", false, false, {}},
      {"MATCH (n:A)-[:X]->(f) RETURN n.i AS a, f.k AS b", false, false, {"i"}},
      {"MATCH (n:A) CREATE (n)-[:Z]->(:D {v: n.k}) RETURN count(*) AS c", false, false, {"k"}},
      {"MATCH (n) RETURN DISTINCT n.k AS k ORDER BY k", false, false, {"k"}},
      {"MATCH (n) RETURN n", true, false, {}},
      {"MATCH (n) RETURN keys(n) AS k", true, false, {}},
      {"MATCH (n:A) RETURN n.labels AS l, count(*) AS c", true, false, {}},
      {"MATCH (n) WITH n RETURN n.i AS i", true, false, {}},
      {"MATCH (n) SET n.k = 1", true, false, {}},
      {"MATCH (n) DETACH DELETE n", true, false, {}},
      {"MATCH (n) WHERE exists((n)-->()) RETURN n.i AS i", true, false, {}},
      {"MATCH (n:A), (m:B) RETURN n.i AS i, m.i AS j", false, false, {"i"}},
      {"MATCH (n:A) OPTIONAL MATCH (n)-[:Y]->(g) RETURN n.i AS i, g.i AS j", false, false, {"i"}},
      {"MATCH (n:A) MATCH (m:B) WHERE m.k = n.k RETURN n.i AS i, m.i AS j",
       false,
       false,
       {"i", "k"}},
      {"MATCH (n:A), (m:B) UNWIND range(1, 3) AS i MERGE (:M {k: i})", false, false, {}},
  };
  for (const Case& c : cases) {
    PlanOp plan = planned(c.query);
    const std::vector<std::pair<std::string, BindingReads*>> found = scans(plan);
    ASSERT_FALSE(found.empty()) << c.query;
    for (const auto& [variable, reads] : found) {
      EXPECT_EQ(reads->whole, c.whole) << c.query << " " << variable;
      if (c.whole) continue;
      EXPECT_EQ(reads->labels, c.labels) << c.query;
      EXPECT_EQ(reads->properties, c.properties) << c.query;
    }
  }
}

// Narrowed scans read and write as whole ones, over nodes that lack a read property, in both
// executors.
TEST_F(BindingReadsTest, NarrowedScansAnswerAndWriteAsWholeOnes) {
  write_graph();
  ASSERT_TRUE(run(planned("MATCH (n:B) WHERE n.i % 5 = 0 REMOVE n.k"), true));
  const std::vector<std::string> queries = {
      "MATCH (n:A) RETURN n.k AS k, count(*) AS c, avg(n.i) AS m ORDER BY k",
      "MATCH (n) RETURN n.k AS k, count(*) AS c, collect(n.i) AS is ORDER BY k",
      "MATCH (n) WHERE n:B RETURN n.i AS i, n.k AS k ORDER BY i",
      "MATCH (n) WHERE n.k IS NULL RETURN count(*) AS c, min(n.i) AS i",
      "MATCH (n) RETURN count(*) AS c, count(n) AS d",
      "MATCH (n:C)-[:X]->(f) RETURN n.i AS a, f.i AS b ORDER BY a, b",
      "MATCH (n) RETURN DISTINCT n.k AS k ORDER BY k",
      "MATCH (n:B) RETURN id(n) AS i ORDER BY i DESC LIMIT 5",
      "MATCH (n:A) UNWIND [n.i, n.k] AS x RETURN sum(x) AS s",
      "MATCH (n:A) WHERE n.i < 20 CREATE (n)-[:Z]->(:D {v: n.k}) RETURN count(*) AS c",
  };
  for (const std::string& query : queries) {
    expect_as_whole(query, scans, true, true);
  }
}

// An Aggregate straight over a narrowed scan groups each node bound into one kept row; over
// seeded nodes whose read properties are each missing, Null-free values of mixed kinds or shared,
// it answers as the same plan binding every node whole, row by row (and as the slot pipeline).
TEST_F(BindingReadsTest, AggregatesOverNarrowedScansAnswerAsOverWholeOnes) {
  for (const std::uint32_t seed : {3u, 17u, 2024u}) {
    exec("SAVEPOINT nodes");
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    for (int i = 0; i < 300; ++i) {
      std::vector<std::string> labels;
      if (pick(3) != 0) labels.emplace_back("A");
      if (pick(2) == 0) labels.emplace_back("B");
      PropertyMap properties;
      switch (pick(5)) {
        case 0:
          break;  // no k
        case 1:
          properties.insert("k", Value(std::int64_t{pick(4)}));
          break;
        case 2:
          properties.insert("k", Value(static_cast<double>(pick(4))));
          break;
        default:
          properties.insert("k", Value(std::string(1, static_cast<char>('a' + pick(3)))));
      }
      if (pick(4) != 0) properties.insert("v", Value(std::int64_t{pick(100)}));
      properties.insert("other", Value(std::string(static_cast<std::size_t>(pick(40)), 'x')));
      ASSERT_TRUE(create_node(conn(), labels, properties));
    }
    const std::vector<std::string> queries = {
        "MATCH (n) RETURN n.k AS k, count(*) AS c, sum(n.v) AS s, collect(n.v) AS vs",
        "MATCH (n:A) RETURN n.k AS k, min(n.v) AS lo, max(n.v) AS hi, avg(n.v) AS a",
        "MATCH (n:B) RETURN count(n.k) AS c, count(DISTINCT n.k) AS d, collect(n.k) AS ks",
        "MATCH (n) RETURN n.v % 3 AS r, n.k IS NULL AS missing, count(n) AS c",
        "MATCH (n:A) WHERE n:B RETURN n.k AS k, collect(n.v) AS vs",
        "MATCH (n) RETURN n.k AS k, n.v AS v, count(*) AS c",
    };
    for (const std::string& query : queries) {
      PlanOp narrowed = planned(query);
      PlanOp whole = narrowed;
      for (auto& [variable, reads] : scans(whole)) {
        EXPECT_FALSE(reads->whole) << query;
        *reads = BindingReads{};
      }
      auto expected = run(whole, true);
      ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
      EXPECT_FALSE(expected->empty()) << query;
      for (const bool row_executor : {true, false}) {
        auto rows = run(narrowed, row_executor);
        ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
        EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << "seed " << seed << ": " << query;
      }
    }
    exec("ROLLBACK TO nodes; RELEASE nodes");
  }
}

// The reads of each step of each CREATE with input rows and of each element of each MERGE with
// input rows, by the variable the step or element binds.
std::vector<std::pair<std::string, BindingReads*>> created(PlanOp& root) {
  std::vector<std::pair<std::string, BindingReads*>> found;
  std::vector<PlanOp*> pending{&root};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    if (auto* create = op->as<MatchCreateOp>()) {
      for (std::size_t i = 0; i < create->reads.size(); ++i) {
        const PlanOp& step = create->creates[i];
        std::optional<std::string> variable;
        if (const auto* node = step.as<CreateNodeOp>()) variable = node->variable;
        if (const auto* edge = step.as<CreateEdgeOp>()) variable = edge->variable;
        if (variable) found.emplace_back(*variable, &create->reads[i]);
      }
    }
    if (auto* merge = op->as<MatchMergeOp>()) {
      for (std::size_t i = 0; i < merge->reads.size(); ++i) {
        std::optional<std::string> variable;
        const PatternElement& element = merge->pattern.elements[i];
        if (const auto* node = std::get_if<NodePattern>(&element)) variable = node->variable;
        if (const auto* rel = std::get_if<RelPattern>(&element)) variable = rel->variable;
        if (variable) found.emplace_back(*variable, &merge->reads[i]);
      }
    }
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return found;
}

// What a CREATE binds of the nodes and relationships it creates: what the clauses after it read,
// only the ids at the statement's root, everything where a reader is not known.
TEST_F(BindingReadsTest, CreatedElementsBindWhatTheirReadersRead) {
  const std::string unwind = "UNWIND range(1, 3) AS x ";
  const std::vector<VariableReads> cases = {
      {unwind + "CREATE (n:L {p: x, q: x})", "n", false, {}},
      {unwind + "CREATE (n:L {p: x, q: x}) RETURN id(n) AS i", "n", false, {}},
      {unwind + "CREATE (n:L {p: x, q: x}) RETURN n.p AS p", "n", false, {"p"}},
      {unwind + "CREATE (n:L {p: x}) WITH n.p AS p WHERE p > 1 RETURN p", "n", false, {"p"}},
      {unwind + "CREATE (n:L {p: x}) CREATE (m:M {q: n.p})", "n", false, {"p"}},
      {unwind + "CREATE (n:L {p: x}) CREATE (m:M {q: n.p})", "m", false, {}},
      {unwind + "CREATE (n:L {p: x}) RETURN n", "n", true, {}},
      {unwind + "CREATE (n:L {p: x}) RETURN labels(n) AS l", "n", true, {}},
      {unwind + "CREATE (n:L {p: x}) WITH n MATCH (n)-->(m) RETURN m", "n", true, {}},
      {unwind + "CREATE (n:L {p: x}) SET n.q = 1", "n", false, {}},
      {unwind + "CREATE (n:L {p: x}) SET n.q = n.p + 1, n:M RETURN n.q AS q",
       "n",
       false,
       {"p", "q"}},
      {unwind + "CREATE (n:L {p: x}) REMOVE n.p RETURN n:M AS m", "n", false, {}},
      {unwind + "CREATE (n:L {p: x}) SET n.q = 1 RETURN n", "n", true, {}},
      {unwind + "CREATE (n:L {p: x}) CREATE (m:M) SET m = n", "n", true, {}},
      {unwind + "CREATE (n:L {p: x}) DELETE n", "n", false, {}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b:B {i: 1})", "r", false, {}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b:B {i: 1}) RETURN r.w AS w, b.i AS i",
       "r",
       false,
       {"w"}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b:B {i: 1}) RETURN r.w AS w, b.i AS i",
       "b",
       false,
       {"i"}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b) RETURN r", "r", true, {}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b) SET r.w = 2", "r", false, {}},
      {"MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b) SET r.w = 2 RETURN r.w AS w", "r", false, {"w"}},
      {unwind + "MERGE (n:L {p: x}) RETURN id(n) AS i", "n", false, {}},
      {unwind + "MERGE (n:L {p: x}) ON MATCH SET n.q = n.p RETURN n.q AS q",
       "n",
       false,
       {"p", "q"}},
      {unwind + "MERGE (n:L {p: x}) RETURN n", "n", true, {}},
      {"MATCH (a:A) MERGE (a)-[r:Z {w: a.i}]->(b:B {i: 1}) RETURN r.w AS w, b.k AS k",
       "r",
       false,
       {"w"}},
      {"MATCH (a:A) MERGE (a)-[r:Z {w: a.i}]->(b:B {i: 1}) RETURN r.w AS w, b.k AS k",
       "b",
       false,
       {"k"}},
  };
  expect_reads(cases, created);
}

// Between a binding and its readers, many clauses that read nothing of it, or read it too: a
// long statement finds what a short one finds, wherever the readers stand.
TEST_F(BindingReadsTest, LongStatementsBindWhatShortOnesBind) {
  const std::string n = "UNWIND range(1, 3) AS x CREATE (n:L {p: x}) ";
  const auto pads = [](const std::string& name, const std::string& properties) {
    std::string text;
    for (int k = 0; k < 60; ++k) {
      text += "CREATE (" + name + std::to_string(k) + ":U {" + properties + "}) ";
    }
    return text;
  };
  const std::string blind = pads("u", "i: x");
  const std::string later = pads("w", "i: x");
  const std::string reading = pads("u", "i: n.q");
  const std::vector<VariableReads> cases = {
      {n + blind, "n", false, {}},
      {n + blind + "RETURN n.p AS p", "n", false, {"p"}},
      {n + blind + "CREATE (m:M {q: n.p}) " + later, "n", false, {"p"}},
      {n + reading + "RETURN n.p AS p", "n", false, {"p", "q"}},
      {n + blind + "SET n.r = 1 " + later + "RETURN n.r AS r", "n", false, {"r"}},
      {n + blind + "RETURN n", "n", true, {}},
      {n + blind + "WITH n MATCH (n)-->(m) RETURN m", "n", true, {}},
      {n + blind + "RETURN u59.i AS i", "u59", false, {"i"}},
      {n + blind + "RETURN u0.i AS i", "u1", false, {}},
  };
  expect_reads(cases, created);
}

// A narrowed CREATE reads and writes as a whole one, its rows read by RETURN, WITH, a later MATCH,
// SET and DELETE, among nodes without the read property and relationships to the node itself,
// in both executors. Of a node nothing reads, the CREATE's row holds the id alone.
TEST_F(BindingReadsTest, NarrowedCreatesAnswerAndWriteAsWholeOnes) {
  write_graph();
  const std::string unwind = "UNWIND range(1, 6) AS x ";
  const std::vector<std::string> queries = {
      unwind + "CREATE (n:L {p: x, q: [x, x]})",
      unwind + "CREATE (n:L {p: x, q: [x, x]}) RETURN id(n) - x AS i ORDER BY i",
      unwind + "CREATE (n:L {p: x, q: [x, x]}) RETURN n.p AS p, n.missing AS m ORDER BY p",
      unwind + "CREATE (n:L {p: x}) RETURN n ORDER BY n.p",
      unwind + "CREATE (n:L {p: x}) WITH n, x MATCH (n)-[:Z]->(m) RETURN m.p AS p",
      unwind +
          "CREATE (n:L {p: x})-[:Z]->(m:L {p: x * 2}) WITH n MATCH (n)-[:Z]->(m) "
          "RETURN m.p AS p ORDER BY p",
      unwind + "CREATE (n:L {p: x}) CREATE (m:M {q: n.p, r: n.missing}) RETURN m.q AS q, m.r AS r",
      unwind + "CREATE (n:L {p: x}) SET n.q = n.p * 2 RETURN n.q AS q ORDER BY q",
      unwind +
          "CREATE (n:L {p: x, q: x}) SET n.q = null, n.r = n.p RETURN n.p AS p, n.q AS q, "
          "n.r AS r ORDER BY p",
      unwind + "CREATE (n:L {p: x}) SET n = {q: x} RETURN n.p AS p, n.q AS q ORDER BY q",
      unwind + "CREATE (n:L {p: x}) SET n:M REMOVE n.p RETURN n:M AS m, n.p AS p, id(n) - x AS i",
      unwind + "CREATE (n:L {p: x}) SET n += {q: n.p} REMOVE n:L RETURN n:L AS l, n.q AS q",
      unwind + "CREATE (n:L {p: x}) WITH n WHERE n.p > 3 DELETE n",
      unwind + "CREATE (n:L {p: x}) DELETE n RETURN x",
      "MATCH (a:A) CREATE (a)-[r:Z {w: a.i, v: 1}]->(a) SET r.v = null, r.u = r.w "
      "RETURN r.w AS w, r.v AS v, r.u AS u ORDER BY w",
      "MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b) SET r = {v: a.k} RETURN r.w AS w, r.v AS v",
      "MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b) DELETE r RETURN count(*) AS c",
      unwind + "MERGE (n:A {k: x % 4}) RETURN id(n) AS i, n.i AS j, n.missing AS m ORDER BY i",
      unwind +
          "MERGE (n:A {k: x % 4}) ON MATCH SET n.q = n.i ON CREATE SET n.q = -1 "
          "RETURN n.q AS q, n.k AS k ORDER BY q",
      unwind + "MERGE (n:L {p: x % 3}) SET n.q = x RETURN n.p AS p, n.q AS q ORDER BY p, q",
      "MATCH (a:A) MERGE (a)-[r:X]->(b:B {k: 1}) ON CREATE SET r.c = 1 "
      "RETURN id(a) AS a, r.w AS w, r.c AS c, b.i AS i ORDER BY a, i, w",
      "MATCH (a:C) MERGE (a)-[r:Y]-(b:C {k: a.k}) ON MATCH SET r.m = b.i "
      "RETURN id(a) AS a, r.m AS m, b.k AS k ORDER BY a, m",
      "MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(a) RETURN r.w AS w, r.missing AS m ORDER BY w",
      "MATCH (a:A) CREATE (a)-[r:Z {w: a.i}]->(b:B {i: a.k}) RETURN id(b) - id(a) AS d, b.i AS i "
      "ORDER BY i, d",
      "MATCH (a:B) CREATE (a)-[r:Z {w: a.i}]->(b) RETURN r ORDER BY r.w",
      "MATCH (a:C) CREATE (a)-[r:Z {w: a.i}]->(b) WITH r, b MATCH (b)<-[s]-() "
      "RETURN count(DISTINCT s) AS c, sum(r.w) AS w",
  };
  for (const std::string& query : queries) {
    expect_as_whole(query, created, false, false);
  }

  // The CREATE's own rows, as the RETURN above it takes them.
  PlanOp plan = planned(unwind + "CREATE (n:L {p: x, q: [x, x]}) RETURN id(n) AS i");
  const PlanOp& create = *plan.as<ProjectOp>()->input;
  ASSERT_TRUE(create.is<MatchCreateOp>());
  exec("SAVEPOINT created");
  ExecutionContext ctx;
  auto rows = execute_operator(conn(), create, ctx);
  exec("ROLLBACK TO created; RELEASE created");
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 6u);
  for (const Row& row : *rows) {
    EXPECT_NE(row.get("n.__id"), nullptr);
    EXPECT_EQ(row.get("n.p"), nullptr);
    EXPECT_EQ(row.get("n.q"), nullptr);
  }
}

}  // namespace
}  // namespace tessaryn::cypher
