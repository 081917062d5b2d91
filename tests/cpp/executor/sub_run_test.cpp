// Sub-runs of pattern predicates, EXISTS and pattern comprehensions: which produced rows agree
// with the outer row's variables, the limits a sub-run keeps for itself, the held sub-plans that
// its runs evaluate without planning, and the DEBUG pair that marks a predicate's sub-run.
#include "cypher/executor/sub_run.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/planner/held_sub_plans.h"
#include "executor/plan_builders.h"
#include "log.h"
#include "planner/planner_test_util.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// The predicate of the first Filter met walking down the plan's first children.
Expr first_filter_predicate(const PlanOp& plan) {
  const PlanOp* op = &plan;
  while (op != nullptr) {
    if (const auto* f = op->as<FilterOp>()) return f->predicate;
    const PlanOp* next = nullptr;
    op->for_each_child([&next](const PlanOp& child) {
      if (next == nullptr) next = &child;
    });
    op = next;
  }
  ADD_FAILURE() << "no Filter in the plan";
  return lit(0);
}

class SubRunTest : public PlannerTest {
 protected:
  // Nodes {i: 0..count-1}, each with a T relationship to the next, labelled S (from the
  // second on, `rest`).
  std::vector<NodeId> chain(int count, const std::string& rest = "S") {
    std::vector<NodeId> ids;
    for (int i = 0; i < count; ++i) {
      auto id =
          create_node(conn(), {i == 0 ? "S" : rest}, PropertyMap{{"i", Value(std::int64_t{i})}});
      EXPECT_TRUE(id) << id.error().to_string();
      ids.push_back(*id);
      if (i > 0) {
        EXPECT_TRUE(create_edge(conn(), ids[i - 1], ids[i], "T", {}));
      }
    }
    return ids;
  }
  // The row a pattern makes when it binds `name` to the node `id`.
  Row binding(std::string_view name, NodeId id) {
    Row row;
    EXPECT_TRUE(fetch_and_bind_node(conn(), row, id, name));
    return row;
  }
  Result<std::vector<Row>> run_text(const std::string& text, ExecutionContext& ctx) {
    TRY_ASSIGN(PlanOp plan, plan_text(text));
    return run_plan(conn(), plan, ctx);
  }
};

TEST_F(SubRunTest, ProducedRowsAgreeWithTheBindingsTheyShare) {
  // The sub-plan yields {x: 1.0, n: 3}; a binding agrees when the row lacks its name or holds an
  // equal value (1 and 1.0 differ, Null differs from everything), and a node with its id.
  const PlanOp plan = unwind(list({litf(1.0)}), "x", unwind(list({lit(3)}), "n", single_row()));
  Node three;
  three.id = NodeId(3);
  Node four;
  four.id = NodeId(4);
  struct Case {
    const char* name;
    BindingList bindings;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, true},
      {"equal float", {{"x", Value(1.0)}}, true},
      {"integer against float", {{"x", Value(std::int64_t{1})}}, false},
      {"a name the row lacks", {{"y", Value(std::int64_t{5})}}, true},
      {"null", {{"x", Value()}}, false},
      {"the node whose id the row holds", {{"n", Value(three)}}, true},
      {"another node", {{"n", Value(four)}}, false},
  };
  for (const Case& c : cases) {
    auto found = execute_pattern_predicate(conn(), plan, Row(), c.bindings);
    ASSERT_TRUE(found) << c.name << ": " << error_text(found);
    EXPECT_EQ(*found, c.expected) << c.name;
  }
}

TEST_F(SubRunTest, SubRunsKeepLimitsOfTheirOwn) {
  // The statement allows one row, one unit of traversal work and two hops; the comprehension's
  // sub-run has none of these limits, while the same pattern in the statement fails on each.
  chain(6, "C");
  ExecutionContext ctx;
  ctx.max_rows = 1;
  ctx.max_traversal_work = 1;
  ctx.max_traversal_depth = 2;
  auto rows = run_text("MATCH (a:S {i: 0}) RETURN [(a)-[:T*1..5]->(x) | x.i] AS xs", ctx);
  ASSERT_TRUE(rows) << error_text(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*(*rows)[0].get("xs"),
            Value(ValueList{Value(std::int64_t{1}), Value(std::int64_t{2}), Value(std::int64_t{3}),
                            Value(std::int64_t{4}), Value(std::int64_t{5})}));
  for (const char* statement : {"MATCH (a:S {i: 0})-[:T*1..2]->(x) RETURN x",
                                "MATCH (a:S {i: 0})-[:T*1..5]->(x) RETURN x"}) {
    ExecutionContext limited;
    limited.max_traversal_work = 1;
    limited.max_traversal_depth = 2;
    EXPECT_NE(error_text(run_text(statement, limited)), "(no error)") << statement;
  }
}

TEST_F(SubRunTest, HeldSubPlansAreRunWithoutPlanning) {
  // Twenty rows, three pattern expressions (one inside a comprehension's WHERE): three plans
  // made with the statement, none by its runs; the same answers whether the probes of the held
  // plans are kept for the run or made at every evaluation.
  chain(20);
  const std::string text =
      "MATCH (a:S) WHERE (a)-[:T]->() "
      "RETURN a.i AS i, [(a)-[:T]->(b) WHERE (b)-[:T]->() | b.i] AS bs ORDER BY i";
  const std::uint64_t before = sub_plans_planned();
  const PlanOp plan = planned(text);
  EXPECT_EQ(sub_plans_planned() - before, 3u);
  std::vector<std::vector<Row>> answers;
  for (const bool keep : {true, false, true}) {
    ExecutionContext ctx;
    ctx.keep_sub_plan_probes = keep;
    auto rows = run_plan(conn(), plan, ctx);
    ASSERT_TRUE(rows) << error_text(rows);
    answers.push_back(std::move(*rows));
  }
  EXPECT_EQ(sub_plans_planned() - before, 3u);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  ASSERT_EQ(answers[0].size(), 19u);
  EXPECT_EQ(*answers[0][0].get("bs"), Value(ValueList{Value(std::int64_t{1})}));
  EXPECT_EQ(*answers[0][18].get("bs"), Value(ValueList{}));
}

TEST_F(SubRunTest, AnExistsSubqueryIsPlannedForTheNamesOfItsOperatorsRows) {
  // The subquery sees the names the rows of its Filter hold: k where a WITH binds it, and where
  // none does the plan fails, as the evaluation reports on a row (and only then).
  chain(1);
  ExecutionContext ctx;
  auto bound =
      run_text("MATCH (a) WITH a, 1 AS k WHERE EXISTS { MATCH (a) WHERE k = 1 } RETURN a", ctx);
  ASSERT_TRUE(bound) << error_text(bound);
  EXPECT_EQ(bound->size(), 1u);
  auto unbound = run_text("MATCH (a) WHERE EXISTS { MATCH (a) WHERE k = 1 } RETURN a", ctx);
  EXPECT_NE(error_text(unbound).find("UndefinedVariable"), std::string::npos)
      << error_text(unbound);
  auto no_rows = run_text("MATCH (a:None) WHERE EXISTS { MATCH (a) WHERE k = 1 } RETURN a", ctx);
  ASSERT_TRUE(no_rows) << error_text(no_rows);
  EXPECT_TRUE(no_rows->empty());
}

TEST_F(SubRunTest, PredicateSubRunIsMarkedByAnExecutePair) {
  const std::vector<NodeId> ids = chain(2);
  const Row row = binding("a", ids[0]);
  const Expr predicate = first_filter_predicate(planned("MATCH (a) WHERE (a)-[:T]->() RETURN a"));
  log::CaptureSink capture(log::Level::Debug);
  auto value = eval_expr(predicate, row, conn(), nullptr);
  ASSERT_TRUE(value) << error_text(value);
  std::vector<std::string> marks;
  for (const log::Record& record : capture.records()) {
    if (record.message != "execute") continue;
    EXPECT_EQ(record.target, "tessaryn::cypher::executor");
    EXPECT_EQ(record.level, log::Level::Debug);
    marks.push_back(record.field("span") ? *record.field("span") : "?");
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"enter", "leave"}));
}

}  // namespace
}  // namespace tessaryn::cypher
