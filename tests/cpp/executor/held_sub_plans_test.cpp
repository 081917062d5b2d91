// The sub-plans of pattern expressions held by the plan: planned once with the statement for the
// names the rows of their operator hold, run by both pipelines without planning, and printed by
// EXPLAIN from the same plan.
#include "cypher/planner/held_sub_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cypher/planner/explain.h"
#include "cypher/planner/plan_walk.h"
#include "db.h"
#include "executor/query_text.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// Pattern predicate, EXISTS over a pattern, EXISTS subquery, pattern comprehension with a pattern
// predicate in its WHERE (held by the comprehension's sub-plan), after `WITH *`: five plans.
constexpr const char* kStatement =
    "MATCH (a:S) WITH * WHERE (a)-[:T]->() AND EXISTS { (a)<-[:T]-() } "
    "RETURN a.i AS i, EXISTS { MATCH (a)-[:T]->(c) WHERE c.i > 2 RETURN c } AS far, "
    "[(a)-[:T]->(b) WHERE (b)-[:T]->() | b.i] AS bs ORDER BY i";

// The held sub-plans of the pattern expressions `root`'s operators evaluate.
std::vector<const HeldSubPlan*> held_in(const PlanOp& root) {
  std::vector<const HeldSubPlan*> held;
  walk_plan_top_down(root, [&held](const PlanOp& op) {
    std::vector<PatternExprAt> found;
    for (const Expr* e : evaluated_exprs(op)) find_pattern_exprs(*e, found);
    for (const PatternExprAt& at : found) held.push_back(held_sub_plan(*at.expr));
  });
  return held;
}

class HeldSubPlansTest : public PlannerTest {};

TEST_F(HeldSubPlansTest, EachSubPlanIsPlannedWithTheStatementForItsOperatorsRows) {
  const std::uint64_t before = sub_plans_planned();
  const PlanOp plan = planned(kStatement);
  EXPECT_EQ(sub_plans_planned() - before, 5u);
  const std::vector<const HeldSubPlan*> held = held_in(plan);
  ASSERT_EQ(held.size(), 4u);
  for (const HeldSubPlan* sub : held) {
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(sub->plan) << sub->plan.error().to_string();
    // Planned for the names of its operator's rows, which `WITH *` keeps.
    EXPECT_TRUE(sub->outer.contains("a")) << sub->kind;
  }
  // The comprehension's WHERE is held by its sub-plan, planned for the match's names too.
  const auto comprehension = std::find_if(held.begin(), held.end(), [](const HeldSubPlan* sub) {
    return sub->kind == "pattern comprehension";
  });
  ASSERT_NE(comprehension, held.end());
  const std::vector<const HeldSubPlan*> inner = held_in(*(*comprehension)->plan);
  ASSERT_EQ(inner.size(), 1u);
  ASSERT_NE(inner[0], nullptr);
  EXPECT_TRUE(inner[0]->outer.contains("b"));
  // A copy of the plan holds the same sub-plans.
  const PlanOp copy = plan;
  EXPECT_EQ(held_in(copy), held);
}

TEST_F(HeldSubPlansTest, ExplainPrintsTheHeldPlans) {
  // Each sub-plan printed starts from the node the row holds, as the held plan does; none reads
  // every node.
  const std::string text = explain(kStatement);
  for (const char* kind :
       {"pattern predicate, run per row:", "EXISTS, run per row:", "EXISTS subquery, run per row:",
        "pattern comprehension, run per row:"}) {
    EXPECT_NE(text.find(kind), std::string::npos) << kind << "\n" << text;
  }
  EXPECT_NE(text.find("Bound node a"), std::string::npos) << text;
  EXPECT_NE(text.find("Bound node b"), std::string::npos) << text;
  EXPECT_EQ(text.find("Scan : AS"), std::string::npos) << text;
}

TEST(HeldSubPlansRunTest, BothPipelinesRunTheHeldPlansWithoutPlanning) {
  auto opened = Database::open_memory();
  ASSERT_TRUE(opened);
  Database& db = **opened;
  ASSERT_TRUE(
      tessaryn::testing::execute(db,
                                 "UNWIND range(0, 29) AS k CREATE (:S {i: k}) WITH k WHERE k > 0 "
                                 "MATCH (p:S {i: k - 1}), (q:S {i: k}) CREATE (p)-[:T]->(q)"));
  // The first run plans the statement and its five sub-plans; every later run, on either
  // pipeline, reuses the cached plan, over thirty rows, and plans nothing.
  std::vector<std::string> answers;
  const std::uint64_t before = sub_plans_planned();
  for (const bool row_executor : {false, true, false, true}) {
    db.force_row_executor(row_executor);
    const auto rows = tessaryn::testing::execute(db, kStatement);
    ASSERT_TRUE(rows) << rows.error().to_string();
    answers.push_back(tessaryn::testing::describe(rows));
    EXPECT_EQ(sub_plans_planned() - before, 5u) << "row executor: " << row_executor;
  }
  for (const std::string& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(answers[0].substr(0, answers[0].find(':')), "28 rows");
}

TEST(HeldSubPlansRunTest, AWrittenPropertyIsPlannedOncePerRun) {
  // The properties a CREATE writes hold no plan: their evaluation plans for the names of its row,
  // once per run for all rows.
  auto opened = Database::open_memory();
  ASSERT_TRUE(opened);
  Database& db = **opened;
  ASSERT_TRUE(
      tessaryn::testing::execute(db,
                                 "UNWIND range(0, 9) AS k CREATE (:S {i: k}) WITH k WHERE k > 0 "
                                 "MATCH (p:S {i: k - 1}), (q:S {i: k}) CREATE (p)-[:T]->(q)"));
  constexpr const char* kCreate =
      "MATCH (a:S) CREATE (:N {v: size([(a)-[:T]->(b) | b])}) RETURN count(*) AS c";
  for (int run = 0; run < 2; ++run) {
    const std::uint64_t before = sub_plans_planned();
    const auto rows = tessaryn::testing::execute(db, kCreate);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(sub_plans_planned() - before, 1u) << "run " << run;
  }
  const auto sums = tessaryn::testing::execute(db, "MATCH (n:N) RETURN sum(n.v) AS s");
  ASSERT_TRUE(sums) << sums.error().to_string();
  EXPECT_EQ(*sums->front().get("s"), Value(std::int64_t{18}));
}

}  // namespace
}  // namespace tessaryn::cypher
