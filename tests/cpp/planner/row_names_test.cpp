// The names each operator's rows hold, read from planned statements: what `*` keeps, what a
// projection or aggregation ends, what a write drops; and the check of what a rewrite keeps.
#include "cypher/planner/row_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/tree_builders.h"
#include "cypher/planner/plan_walk.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using testing::PlannerTest;

class RowNamesTest : public PlannerTest {};

// The first operator named `name`, top down.
const PlanOp* first_named(const PlanOp& root, std::string_view name) {
  const PlanOp* found = nullptr;
  walk_plan_top_down(root, [&](const PlanOp& op) {
    if (found == nullptr && op.name() == name) found = &op;
    return found == nullptr;
  });
  return found;
}

TEST_F(RowNamesTest, EachOperatorHoldsWhatItsInputHandsOnAndWhatItBinds) {
  struct Case {
    std::string query;
    std::string op;  // the first operator of this name, top down
    ScopeSet names;
  };
  const std::vector<Case> cases = {
      // `*` keeps the input's names, and the items add theirs.
      {"MATCH (a:P)-[r:R]->(b) WITH *, 1 AS z MATCH (x)-[:R]->(a) RETURN x", "Project", {"x"}},
      {"MATCH (a:P)-[r:R]->(b) WITH *, 1 AS z MATCH (x)-[:R]->(a) RETURN x",
       "CorrelatedJoin",
       {"a", "b", "r", "x", "z"}},
      {"MATCH (a:P)-[r:R]->(b) WITH DISTINCT * RETURN a", "Distinct", {"a", "b", "r"}},
      // A projection without `*` ends what it does not name.
      {"MATCH (a:P)-[r:R]->(b) WITH a, b.k AS k MATCH (a)-[:S]->(c) RETURN c",
       "CorrelatedJoin",
       {"a", "c", "k"}},
      // So does an aggregation.
      {"MATCH (a:P)-[r:R]->(b) WITH a, count(b) AS n RETURN n", "Aggregate", {"a", "n"}},
      {"MATCH (a:P) UNWIND [1, 2] AS u WITH * RETURN a, u", "Unwind", {"a", "u"}},
      {"MATCH (a:P) OPTIONAL MATCH (a)-[r:R]->(b) RETURN b", "LeftOuterJoin", {"a", "b", "r"}},
      // A write hands on its rows without the names nothing above it reads.
      {"MATCH (a:P), (b:Q) SET a.k = 1 WITH a RETURN a", "SetProperty", {"a"}},
      {"MATCH (a:P), (b:Q) SET a.k = 1 WITH a, b RETURN a, b", "SetProperty", {"a", "b"}},
      {"MATCH (a:P) CREATE (a)-[:R]->(c:C) WITH c RETURN c", "MatchCreate", {"c"}},
  };
  for (const Case& c : cases) {
    const PlanOp plan = planned(c.query);
    const PlanOp* op = first_named(plan, c.op);
    ASSERT_NE(op, nullptr) << c.query;
    // The names the planner gives elements without a variable are left out.
    ScopeSet names = row_names(*op);
    std::erase_if(names, [](const std::string& name) { return is_generated_name(name); });
    EXPECT_EQ(names, c.names) << c.query << " at " << c.op;
  }
}

TEST_F(RowNamesTest, TheNamesOfEveryOperatorAreThoseOfEachAlone) {
  const PlanOp plan =
      planned("MATCH (a:P) WITH * MATCH (x)-[:R]->(a) OPTIONAL MATCH (x)-[:S]->(y) RETURN a, y");
  const RowNames all(plan, [](const PlanOp&) { return true; });
  walk_plan_top_down(
      plan, [&all](const PlanOp& op) { EXPECT_EQ(all.of(op), row_names(op)) << op.name(); });
}

TEST_F(RowNamesTest, ARewriteThatChangesTheNamesIsRefused) {
  const PlanOp scan = ScanOp{"P", "a"};
  const ScopeSet held = row_names(scan);
  EXPECT_NO_THROW(check_keeps_row_names(held, PlanOp(IdLookupOp{"a", testing::lit(1)}), "a test"));
  EXPECT_THROW(check_keeps_row_names(held, PlanOp(ScanOp{"P", "b"}), "a test"), InternalError);
  // What the rewrite drops on purpose, and only that, may go.
  const PlanOp path = MaterializePathOp{"p", {"a"}, {}, box_plan_op(PlanOp(ScanOp{"P", "a"}))};
  const std::string dropped[] = {"p"};
  EXPECT_NO_THROW(check_keeps_row_names(row_names(path), scan, "a test", dropped));
  EXPECT_THROW(check_keeps_row_names(row_names(path), scan, "a test"), InternalError);
}

}  // namespace
}  // namespace tessaryn::cypher
