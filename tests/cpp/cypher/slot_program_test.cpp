// The slot program a cached plan carries: its layouts are the ones each run would compute, runs
// with it answer as runs without it, and a handle's cached plan takes the program of the plan it
// runs after an index is created, dropped, or created and rolled back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cypher/prepared_plan.h"
#include "db.h"
#include "executor/plan_builders.h"
#include "executor/random_graph.h"
#include "planner/planner_test_util.h"
#include "storage/temp_dir.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Runs queries through a prepared plan and its slot program and checks that the rows match a run
// of the same operator tree without the program. The fixture fills the planner test's connection
// with a random graph whose nodes carry i and sometimes k. Its tests plan a query, prepare the
// plan, inspect the slot program and then execute. The last test goes through a Database handle
// instead, sending one query text again and again while an index appears and disappears, so that a
// cached plan left over from an earlier schema would show up.
class SlotProgramTest : public PlannerTest {
 protected:
  void write_graph() {
    tessaryn::testing::RandomGraphShape shape;
    shape.nodes = 40;
    shape.relationships = 120;
    shape.seed = 5;
    shape.parallel_every = 5;
    shape.types = {"X", "Y"};
    // Nodes whose i is divisible by 3 have no k at all, so the queries that return or group by k
    // also meet missing values. For example i = 5 gives k = 1, while i = 6 has only i.
    shape.node_properties = [](std::int64_t i) {
      PropertyMap properties{{"i", Value(i)}};
      if (i % 3 != 0) properties.insert("k", Value(i % 4));
      return properties;
    };
    shape.relationship_properties = [](std::int64_t w) { return PropertyMap{{"w", Value(w)}}; };
    tessaryn::testing::write_random_graph(conn(), shape);
  }
};

TEST_F(SlotProgramTest, RunsWithTheProgramAnswerAsRunsWithout) {
  write_graph();
  // The texts cover filters, one and two hops, aggregates, DISTINCT, a two-pattern join, SKIP and
  // LIMIT. Each one is expected to get a slot program, so a query that yields none belongs in the
  // next test.
  const std::vector<std::string> queries = {
      "MATCH (a:A) RETURN a.i AS i, a.k AS k ORDER BY i",
      "MATCH (a:B {k: 1}) WHERE a.i > 3 RETURN a.i AS i ORDER BY i DESC LIMIT 4",
      "MATCH (a:B)-[r:X]->(f) RETURN a.i AS a, r.w AS w, f.k AS k ORDER BY w",
      "MATCH (a:A)-[:X]->(b)-[:Y]->(f) RETURN a.i AS a, count(f) AS c ORDER BY a",
      "MATCH (a:C) WHERE a.i * 2 > 10 RETURN a.i * 2 AS j, a.k AS k ORDER BY j",
      "MATCH (a:A) RETURN a.k AS k, count(*) AS c, sum(a.i) AS s ORDER BY k",
      "MATCH (a:A) RETURN DISTINCT a.i % 4 AS k ORDER BY k SKIP 1",
      "MATCH (a:A), (b:B) WHERE a.i + 1 = b.i RETURN a.i AS a, b.i AS b ORDER BY a",
      "MATCH (a:A) WHERE a.i > 2 RETURN a.i AS i, a.k, 'x' AS t, a.i + 1 AS j ORDER BY i",
  };
  for (const std::string& query : queries) {
    const PreparedPlan prepared = prepare_plan(planned(query));
    EXPECT_NE(prepared.slot, nullptr) << query;
    // A missing program fails the check above but only skips this query, so the remaining ones
    // still run and nothing below dereferences null.
    if (prepared.slot == nullptr) continue;
    // Every operator's layout is the one a run would compute.
    PropertyAccessMap accesses;
    // The accesses are gathered from the root, over the whole plan, and the same map then goes
    // into build_slot_layout for every operator below. Collecting them per operator would compare
    // against different layouts.
    collect_property_accesses(*prepared.root, accesses);
    EXPECT_EQ(prepared.slot->accesses(), accesses) << query;
    // An explicit stack walks the operator tree. It holds plain pointers into the tree that
    // prepared.root owns, so prepared has to outlive the walk.
    std::vector<const PlanOp*> pending{prepared.root.get()};
    while (!pending.empty()) {
      const PlanOp* op = pending.back();
      pending.pop_back();
      const SlotLayout* layout = prepared.slot->layout(*op);
      ASSERT_NE(layout, nullptr) << query << ": " << op->name();
      EXPECT_EQ(layout->names(), build_slot_layout(*op, accesses).names())
          << query << ": " << op->name();
      // Comparing two booleans checks both directions: a ProjectOp must have a projection and no
      // other operator may have one.
      EXPECT_EQ(prepared.slot->projection(*op) != nullptr, op->is<ProjectOp>())
          << query << ": " << op->name();
      op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
    }
    ExecutionContext with, without;
    // Passing the bare root runs the plan without a program, while passing prepared brings the
    // program along. Each run gets its own context, so nothing recorded by one can affect the
    // other.
    auto expected = execute_plan(conn(), *prepared.root, without);
    auto rows = execute_plan(conn(), prepared, with);
    ASSERT_TRUE(expected) << query << ": " << expected.error().to_string();
    ASSERT_TRUE(rows) << query << ": " << rows.error().to_string();
    // Two empty results would compare equal and prove nothing, so every query must return at least
    // one row from this graph.
    EXPECT_FALSE(expected->empty()) << query;
    EXPECT_EQ(columns_of(*rows), columns_of(*expected)) << query;
    // The row executor's run of the prepared plan, with the projections made with it.
    ExecutionContext on_rows;
    on_rows.force_row_executor = true;
    auto row_run = execute_plan(conn(), prepared, on_rows);
    ASSERT_TRUE(row_run) << query << ": " << row_run.error().to_string();
    EXPECT_EQ(columns_of(*row_run), columns_of(*expected)) << query;
  }
}

// Returning a property gives a program, while returning a whole node or using a path variable
// leaves slot null. Callers of prepare_plan therefore have to expect a null slot.
TEST_F(SlotProgramTest, OnlyPlansThePipelineAcceptsHaveOne) {
  EXPECT_NE(prepare_plan(planned("MATCH (a:A) RETURN a.i AS i")).slot, nullptr);
  EXPECT_EQ(prepare_plan(planned("MATCH (a:A) RETURN a")).slot, nullptr);
  EXPECT_EQ(prepare_plan(planned("MATCH p = (a)-->(b) RETURN length(p) AS n")).slot, nullptr);
}

// One query text through a handle while its plan changes under it.
TEST(SlotProgramCacheTest, FollowsThePlanAcrossIndexChangesAndRollback) {
  // Declared before the database so that it is destroyed after it: the file is closed before its
  // directory goes.
  tessaryn::testing::TempDir dir;
  auto opened = Database::open((dir.path() / "g.db").string(), Config{});
  ASSERT_TRUE(opened) << opened.error().to_string();
  Database& db = **opened;
  ASSERT_TRUE(
      db.run_query("UNWIND range(1, 30) AS i CREATE (:P {name: 'n' + toString(i % 7), "
                   "age: i, city: 'c' + toString(i % 3)})",
                   nullptr));
  const std::string query = "MATCH (p:P {name: $name}) RETURN p.age AS age, p.city AS city";
  const Params params{{"name", Value("n3")}};
  // The query has no ORDER BY, and an index lookup may deliver rows in another order than a scan,
  // so the rows are sorted as text before comparison. A failed query is reported and then gives an
  // empty list.
  auto answer = [&] {
    auto rows = db.run_query(query, &params);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> out;
    for (const Row& row : rows ? *rows : std::vector<Row>{}) {
      out.push_back(row.get("age")->to_string() + " " + row.get("city")->to_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Tells whether the plan for the same text and parameters uses the index, by searching the
  // EXPLAIN output for the lookup operator.
  auto lookup = [&] {
    auto rows = db.run_query("EXPLAIN " + query, &params);
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows &&
           rows->at(0).get("plan")->as<std::string>().find("IndexLookup :") != std::string::npos;
  };
  const std::vector<std::string> expected = answer();
  // The name n3 belongs to the ages with i % 7 == 3, which in 1 to 30 are 3, 10, 17 and 24, hence
  // four rows.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_FALSE(lookup());
  // The index is created in the first round and dropped in the second. Both rounds ask inside the
  // open transaction and again after the commit, since the plan has to fit the schema at both
  // moments.
  for (const bool create : {true, false}) {
    ASSERT_TRUE(db.begin_write());
    ASSERT_TRUE(create ? db.create_index("P", "name") : db.drop_index("P", "name"));
    EXPECT_EQ(answer(), expected) << create;
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(answer(), expected) << create;
    EXPECT_EQ(lookup(), create);
  }
  ASSERT_TRUE(db.begin_write());
  ASSERT_TRUE(db.create_index("P", "name"));
  // This run and the EXPLAIN after it use the uncommitted index. The rollback then removes that
  // index, so a plan kept from here would look in an index that no longer exists.
  EXPECT_EQ(answer(), expected);
  EXPECT_TRUE(lookup());
  ASSERT_TRUE(db.rollback());
  EXPECT_EQ(answer(), expected);
  EXPECT_FALSE(lookup());
}

}  // namespace
}  // namespace tessaryn::cypher
