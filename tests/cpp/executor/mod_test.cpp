// The plan runner: the traversal-depth check, the operators answered by the dispatch itself
// (single rows, SKIP, LIMIT, UNION), the debug event per operator, and deep plans on a small
// stack.
#include "cypher/executor/mod.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "executor/plan_builders.h"
#include "log.h"
#include "planner/planner_test_util.h"
#include "storage/graph_db.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;
using tessaryn::testing::GraphDbTest;

PlanOp expand_hops(std::uint32_t max_hops, PlanOp input) {
  return ExpandOp{"a", "b",      {}, std::nullopt, Direction::Outgoing,          max_hops != 1,
                  1,   max_hops, {}, std::nullopt, box_plan_op(std::move(input))};
}

PlanOp shortest(std::uint32_t max_hops, PlanOp input) {
  return ShortestPathOp{"a",
                        "b",
                        "p",
                        std::nullopt,
                        Direction::Outgoing,
                        max_hops,
                        false,
                        box_plan_op(std::move(input))};
}

PlanOp union_of(std::vector<PlanOp> branches, bool all) {
  return UnionOp{std::move(branches), all};
}

const std::string kVarLength70 =
    "ArithmeticError(NumberOutOfRange) at semantic analysis: var-length hop count `70` exceeds "
    "the configured max traversal depth of `64`";
const std::string kShortestUnbounded =
    "ArithmeticError(NumberOutOfRange) at semantic analysis: shortestPath hop count "
    "`4294967295` exceeds the configured max traversal depth of `64`";

TEST(TraversalDepthTest, FirstViolationDepthFirst) {
  constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    PlanOp plan;
    std::string expected;  // empty: passes
  } cases[] = {
      {"single hop", expand_hops(1, single_row()), ""},
      {"hops at the depth", expand_hops(64, single_row()), ""},
      {"hops above", expand_hops(70, single_row()), kVarLength70},
      {"shortest path without range", shortest(kUnbounded, single_row()), kShortestUnbounded},
      {"operator before its input", expand_hops(70, shortest(kUnbounded, single_row())),
       kVarLength70},
      {"branches in order",
       union_of({shortest(kUnbounded, single_row()), expand_hops(70, single_row())}, true),
       kShortestUnbounded},
      {"below a filter", filter(litb(true), expand_hops(70, single_row())), kVarLength70},
  };
  for (const Case& c : cases) {
    auto checked = check_traversal_depth(c.plan, 64);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << error_text(checked);
    } else {
      EXPECT_EQ(error_text(checked), c.expected) << c.name;
      // A prepared plan leaves the check out only when it holds no hop to bound.
      EXPECT_TRUE(plan_bounds_hops(c.plan)) << c.name;
    }
  }
  EXPECT_FALSE(plan_bounds_hops(filter(litb(true), union_of({single_row(), single_row()}, true))));
}

class PlanRunnerTest : public GraphDbTest {
 protected:
  // x over the elements of $xs (or of the named parameter).
  static PlanOp xs(std::string name = "xs") { return unwind(param(name), "x", single_row()); }

  std::vector<Value> run_x(const PlanOp& plan, const Params& params) {
    ExecutionContext ctx;
    auto rows = run_plan(conn(), plan, ctx, &params);
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<Value> out;
    if (rows)
      for (const Row& row : *rows) out.push_back(*row.get("x"));
    return out;
  }
};

// The check runs before any operator: the failing UNWIND below is never reached. Without a
// configured depth there is no check.
TEST_F(PlanRunnerTest, DepthCheckRunsBeforeTheOperatorsAndOnlyWhenConfigured) {
  const PlanOp plan = expand_hops(70, xs());
  const Params params{{"xs", Value(5)}};
  ExecutionContext ctx;
  ctx.max_traversal_depth = 64;
  EXPECT_EQ(error_text(run_plan(conn(), plan, ctx, &params)), kVarLength70);
  ctx.max_traversal_depth = 0;
  EXPECT_NE(error_text(run_plan(conn(), plan, ctx, &params)), kVarLength70);
}

TEST_F(PlanRunnerTest, SingleRowsSkipLimitAndUnion) {
  const Params params{{"xs", Value(ValueList{Value(1), Value(2), Value(3)})},
                      {"ys", Value(ValueList{Value(3), Value(1.0), Value(4)})}};
  const std::vector<Value> none;
  struct Case {
    const char* name;
    PlanOp plan;
    std::vector<Value> expected;
  } cases[] = {
      {"skip 1", SkipOp{1, box_plan_op(xs())}, {Value(2), Value(3)}},
      {"skip past the end", SkipOp{5, box_plan_op(xs())}, none},
      {"limit 2", LimitOp{2, box_plan_op(xs())}, {Value(1), Value(2)}},
      {"limit 0", LimitOp{0, box_plan_op(xs())}, none},
      {"limit above the count", LimitOp{9, box_plan_op(xs())}, {Value(1), Value(2), Value(3)}},
      {"union all",
       union_of({xs(), xs("ys")}, true),
       {Value(1), Value(2), Value(3), Value(3), Value(1.0), Value(4)}},
      // 1.0 is no duplicate of 1.
      {"union",
       union_of({xs(), xs("ys")}, false),
       {Value(1), Value(2), Value(3), Value(1.0), Value(4)}},
      {"empty row", unwind(param("xs"), "x", EmptyRowOp{}), {Value(1), Value(2), Value(3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_x(c.plan, params), c.expected) << c.name;

  ExecutionContext ctx;
  auto rows = run_plan(conn(), single_row(), ctx);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->front().empty());
}

// One event per operator run, in run order; a failing first branch ends the union before the
// second runs.
TEST_F(PlanRunnerTest, DebugEventPerOperatorAndUnionStopsAtTheFirstFailure) {
  log::CaptureSink sink(log::Level::Debug);
  const PlanOp plan = union_of({xs("bad"), LimitOp{1, box_plan_op(xs())}}, true);
  const Params params{{"bad", Value("text")}, {"xs", Value(ValueList{Value(1)})}};
  ExecutionContext ctx;
  EXPECT_EQ(error_text(run_plan(conn(), plan, ctx, &params)),
            "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: \"text\"");
  std::vector<std::string> ops;
  for (const log::Record& r : sink.records()) {
    EXPECT_EQ(r.target, "tessaryn::cypher::executor");
    EXPECT_EQ(r.message, "executing operator");
    ASSERT_NE(r.field("op"), nullptr);
    ops.push_back(*r.field("op"));
  }
  EXPECT_EQ(ops, (std::vector<std::string>{"Union", "Unwind", "SingleRow"}));
}

// A plan deep enough to exhaust a small thread's stack fails with an error instead.
TEST_F(PlanRunnerTest, DeepPlanOnASmallStackFailsCleanly) {
  PlanOp plan = single_row();
  for (int i = 0; i < 100'000; ++i) plan = LimitOp{1, box_plan_op(std::move(plan))};
  std::string text;
  run_on_thread(kTwoMiB / 4, [&] {
    ExecutionContext ctx;
    text = error_text(run_plan(conn(), plan, ctx));
  });
  EXPECT_EQ(text,
            "SemanticError(Other) at runtime: plan is nested too deeply to execute\n  hint: "
            "simplify the query or split it into multiple statements");
}

class RowLimitTest : public PlannerTest {};

// The limit bounds the rows a statement returns, for the plans the slot pipeline refuses, and
// both executors answer alike: an intermediate operator (scan, expansion, cross product, union
// branch) may pass on any number of rows.
TEST_F(RowLimitTest, BoundsTheReturnedRowsOfRefusedPlans) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(create_node(conn(), {"A"}, PropertyMap{{"v", Value(std::int64_t{i})}}));
  }
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(create_node(conn(), {"B"}, {}));
  const std::string result2 =
      "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows";
  struct Case {
    const char* text;
    std::uint64_t max_rows;
    std::string expected;  // the row count, or the error
  } cases[] = {
      {"MATCH (n:A) RETURN n.v AS v", 2, "3"},
      {"MATCH (n:A) RETURN n", 2, result2},
      {"MATCH (n:A) RETURN n", 3, "3"},
      {"MATCH (n:A) RETURN count(n) AS c", 2, "1"},
      {"MATCH (n:A) RETURN count(*) AS c", 2, "1"},
      {"MATCH (n:A) WITH n ORDER BY n.v DESC LIMIT 1 RETURN n", 2, "1"},
      {"MATCH (n:A) WHERE n.v > 0 RETURN n", 2, "2"},
      {"MATCH (a:A), (b:B) RETURN a, b", 5,
       "ConstraintViolation(Other) at runtime: cross product exceeded maximum of 5 rows"},
      {"MATCH (a:A), (b:B) RETURN a, b", 6, "6"},
      // The conditions of one side are tested on that side; the limit counts what is returned.
      {"MATCH (a:A), (b:B) WHERE a.v > 0 RETURN a, b", 3,
       "ConstraintViolation(Other) at runtime: cross product exceeded maximum of 3 rows"},
      {"MATCH (a:A), (b:B) WHERE a.v > 0 RETURN a, b", 4, "4"},
      // Joined by a key in place of the cross product, whose rows they still are.
      {"MATCH (a:A), (b:A) WHERE b.v = a.v RETURN a, b", 2,
       "ConstraintViolation(Other) at runtime: cross product exceeded maximum of 2 rows"},
      {"MATCH (a:A), (b:A) WHERE b.v = a.v RETURN a, b", 3, "3"},
      {"MATCH (a:A), (b:B) RETURN count(*) AS c", 2, "1"},
      {"MATCH (a:A), (b:B) RETURN a.v AS v, count(b) AS c", 2, "3"},
      {"MATCH (a:A), (b:B) RETURN a.v AS v, collect(b) AS c", 2,
       "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows"},
      {"MATCH (n:A) RETURN n.v AS v UNION ALL MATCH (n:B) RETURN n.v AS v", 4,
       "ConstraintViolation(Other) at runtime: result set exceeded maximum of 4 rows"},
      {"MATCH (n:A) RETURN n.v AS v UNION ALL MATCH (n:B) RETURN n.v AS v", 5, "5"},
      {"MATCH (n:A) SET n.w = 1", 1, "0"},
  };
  for (const Case& c : cases) {
    const PlanOp plan = planned(c.text);
    for (const bool row_executor : {false, true}) {
      ExecutionContext ctx;
      ctx.max_rows = c.max_rows;
      ctx.force_row_executor = row_executor;
      auto rows = run_plan(conn(), plan, ctx);
      EXPECT_EQ(rows ? std::to_string(rows->size()) : error_text(rows), c.expected)
          << c.text << " under " << c.max_rows << (row_executor ? ", row executor" : "");
    }
  }
}

TEST(CheckMaxRowsTest, ZeroIsNoLimit) {
  ExecutionContext ctx;
  EXPECT_TRUE(check_max_rows(1'000'000, ctx));
  ctx.max_rows = 2;
  EXPECT_TRUE(check_max_rows(2, ctx));
  EXPECT_EQ(error_text(check_max_rows(3, ctx)),
            "ConstraintViolation(Other) at runtime: result set exceeded maximum of 2 rows");
}

}  // namespace
}  // namespace tessaryn::cypher
