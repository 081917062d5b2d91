// CALL planning: the Call operator's arguments and YIELD items, the RETURN tail above it, and
// signatures of procedures registered in the context.
#include <gtest/gtest.h>

#include <memory>

#include "ast/tree_builders.h"
#include "cypher/ast/expr_text.h"
#include "cypher/runtime/procedure.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The Call at the bottom of a planned CALL statement.
const CallOp& call_of(const PlanOp& root) {
  const PlanOp* op = &root;
  while (!op->is<CallOp>()) {
    const PlanOp* next = nullptr;
    op->for_each_child([&next](const PlanOp& c) { next = &c; });
    EXPECT_NE(next, nullptr);
    op = next;
  }
  return *op->as<CallOp>();
}

std::vector<YieldItem> columns(std::initializer_list<const char*> names) {
  std::vector<YieldItem> out;
  for (const char* name : names) out.push_back({name, std::nullopt});
  return out;
}

TEST_F(PlannerTest, CallYieldItemsAndTheirTail) {
  struct Case {
    const char* query;
    std::vector<std::string> spine;
    std::vector<YieldItem> yields;
  };
  const Case cases[] = {
      // Without YIELD and RETURN, and with YIELD *, every column of the signature.
      {"CALL db.counts()", {"Call", "SingleRow"}, columns({"kind", "name", "count"})},
      {"CALL db.counts() YIELD *", {"Call", "SingleRow"}, columns({"kind", "name", "count"})},
      {"CALL db.indexes", {"Call", "SingleRow"}, columns({"label", "property", "kind"})},
      // Without YIELD a RETURN sees no columns; a YIELD list is taken as written.
      {"CALL db.counts() RETURN *", {"Project", "Call", "SingleRow"}, {}},
      {"CALL db.counts() YIELD kind AS k, kind RETURN *",
       {"Project", "Call", "SingleRow"},
       {{"kind", "k"}, {"kind", std::nullopt}}},
      {"CALL db.counts() YIELD kind, count RETURN kind, count ORDER BY count DESC SKIP 1 LIMIT 2",
       {"Limit", "Skip", "Sort", "Project", "Call", "SingleRow"},
       columns({"kind", "count"})},
      {"CALL db.counts() YIELD kind RETURN DISTINCT kind ORDER BY kind",
       {"Sort", "Distinct", "Project", "Call", "SingleRow"},
       columns({"kind"})},
  };
  for (const Case& c : cases) {
    PlanOp p = planned(c.query);
    EXPECT_EQ(spine(p), c.spine) << c.query;
    EXPECT_EQ(call_of(p).yield_items, c.yields) << c.query;
  }

  // RETURN * projects one bare column per output name; the Sort above the projection orders by
  // the output names as written, and SKIP and LIMIT are counts.
  PlanOp star = planned("CALL db.counts() YIELD kind AS k, count RETURN * ORDER BY k");
  const auto& sort = *star.as<SortOp>();
  EXPECT_EQ(expr_to_text(sort.items.at(0).expr), "k");
  const auto& project = *sort.input->as<ProjectOp>();
  EXPECT_TRUE(project.is_return);
  ASSERT_EQ(project.items.size(), 2u);
  EXPECT_TRUE(expr_eq(project.items[0].expr, var("k")));
  EXPECT_TRUE(expr_eq(project.items[1].expr, var("count")));
  EXPECT_FALSE(project.items[0].alias);

  PlanOp tail = planned("CALL db.counts() YIELD count RETURN count SKIP 1 LIMIT 2");
  EXPECT_EQ(tail.as<LimitOp>()->count, 2u);
  EXPECT_EQ(tail.as<LimitOp>()->input->as<SkipOp>()->count, 1u);
}

TEST_F(PlannerTest, CallReturnAggregatesOverTheCall) {
  PlanOp p = planned("CALL db.counts() YIELD kind, count RETURN kind, sum(count) AS total");
  EXPECT_EQ(spine(p), (std::vector<std::string>{"Project", "Aggregate", "Call", "SingleRow"}));
  const auto& agg = *p.as<ProjectOp>()->input->as<AggregateOp>();
  ASSERT_EQ(agg.group_keys.size(), 1u);
  EXPECT_TRUE(expr_eq(agg.group_keys[0], var("kind")));
  ASSERT_EQ(agg.aggregates.size(), 1u);
  EXPECT_EQ(agg.aggregates[0].kind, AggregateFunction::Sum);
  EXPECT_EQ(agg.aggregates[0].alias, "total");

  EXPECT_EQ(spine(planned("CALL db.counts() YIELD count RETURN count(*) ORDER BY count(*)")),
            (std::vector<std::string>{"Sort", "Project", "Aggregate", "Call", "SingleRow"}));
  // The aggregation rules hold here as in any RETURN.
  EXPECT_EQ(refusal("CALL db.counts() YIELD kind, count RETURN kind, count + sum(count)"),
            "SyntaxError(AmbiguousAggregationExpression) at parse: expression mixes aggregate "
            "and non-aggregate sub-expressions");
}

TEST_F(PlannerTest, CallArgumentsFromParametersBecomeLiterals) {
  auto statement = parse_query("CALL fts.search");
  ASSERT_TRUE(statement);
  ExecutionContext ctx;
  // Declared order, not the map's; the call's parameters are read while planning.
  Params params{{"query", Value("graph")}, {"property", Value("title")}, {"label", Value("Doc")}};
  auto p = plan(conn(), *statement, ctx, &params);
  ASSERT_TRUE(p) << p.error().to_string();
  const CallOp& call = call_of(*p);
  ASSERT_EQ(call.args.size(), 3u);
  EXPECT_TRUE(expr_eq(call.args[0], lits("Doc")));
  EXPECT_TRUE(expr_eq(call.args[1], lits("title")));
  EXPECT_TRUE(expr_eq(call.args[2], lits("graph")));
  EXPECT_EQ(call.yield_items, columns({"node", "score"}));

  const std::pair<Value, Expr> kinds[] = {{Value(), null_lit()},
                                          {Value(true), litb(true)},
                                          {Value(7), lit(7)},
                                          {Value(1.5), litf(1.5)}};
  for (const auto& [value, literal] : kinds) {
    params["query"] = value;
    auto q = plan(conn(), *statement, ctx, &params);
    ASSERT_TRUE(q) << q.error().to_string();
    EXPECT_TRUE(expr_eq(call_of(*q).args[2], literal)) << literal.debug_string();
  }
  // Values that no literal holds are refused with the declared type, never passed as null.
  const std::pair<Value, const char*> refused[] = {
      {Value(Node{}), "NODE"}, {Value(CypherDate{}), "DATE"}, {Value(ValueList{}), "LIST"}};
  for (const auto& [value, given] : refused) {
    params["query"] = value;
    auto q = plan(conn(), *statement, ctx, &params);
    ASSERT_FALSE(q) << given;
    EXPECT_EQ(q.error().to_string(),
              std::string("SyntaxError(Other) at parse: InvalidArgumentType: expected STRING? but "
                          "got ") +
                  given);
  }
}

TEST_F(PlannerTest, RegisteredProcedureSignaturesComeFirst) {
  ExecutionContext ctx;
  auto procedure = std::make_shared<RegisteredProcedure>();
  procedure->signature = {{{"limit", "INTEGER"}, {"mode", "any"}}, {{"value", "STRING?"}}};
  ctx.procedures.emplace("db.counts", procedure);
  ctx.procedures.emplace("my.values", procedure);
  auto plan_with = [&](const std::string& text) {
    auto statement = parse_query(text);
    EXPECT_TRUE(statement);
    return plan(conn(), *statement, ctx, nullptr);
  };
  // The registered signature shadows the built-in one of the same name.
  auto shadowed = plan_with("CALL db.counts(1, 'x')");
  ASSERT_TRUE(shadowed) << shadowed.error().to_string();
  EXPECT_EQ(call_of(*shadowed).yield_items, columns({"value"}));
  // So does it where a YIELD * of a chained CALL stands for the columns.
  for (const char* name : {"db.counts", "my.values"}) {
    auto chained =
        plan_with(std::string("CALL ") + name + "(1, 'x') YIELD * WITH value RETURN value");
    ASSERT_TRUE(chained) << name << ": " << chained.error().to_string();
    EXPECT_EQ(call_of(*chained).yield_items, columns({"value"})) << name;
  }
  auto builtin_column = plan_with("CALL db.counts(1, 'x') YIELD * WITH kind RETURN kind");
  ASSERT_FALSE(builtin_column);
  EXPECT_EQ(builtin_column.error().to_string(),
            "SyntaxError(UndefinedVariable) at line 1:37: kind");
  // Type texts compare without "?" and letter case; ANY takes every literal.
  for (const char* args : {"1, true", "null, 2.5", "$n, 'x'"}) {
    auto ok = plan_with(std::string("CALL my.values(") + args + ")");
    EXPECT_TRUE(ok) << args << ": " << (ok ? "" : ok.error().to_string());
  }
  auto bad = plan_with("CALL my.values(1.5, 1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "SyntaxError(Other) at parse: InvalidArgumentType: expected INTEGER but got FLOAT");
}

}  // namespace
}  // namespace tessaryn::cypher
