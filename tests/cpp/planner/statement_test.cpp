// The MATCH statement: the order of its operators, OPTIONAL MATCH parts, the clauses before
// RETURN, its WHERE, and the refusals of statement planning.
#include "cypher/planner/statement.h"

#include <gtest/gtest.h>

#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Plans MATCH statements and checks the order of their operators, the contents of joins and
// filters, and the refusals. Most tests pass text to `planned` or `refusal`; the last two call
// `parse_query` and `plan_statement` themselves, one to hand over a CALL directly and one to edit
// the statement between the two steps. Plans are read from the root down, so later clauses stand
// nearer the top.
TEST_F(PlannerTest, MatchStatementsStackTheirPartsInOrder) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"MATCH (a) OPTIONAL MATCH (a)-->(b) OPTIONAL MATCH (b)-->(c) RETURN a, b, c",
       {"Project", "LeftOuterJoin", "LeftOuterJoin", "Scan"}},
      // The WHERE of an OPTIONAL MATCH is the join's predicate; the statement's is a Filter.
      {"MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE b.x = 1 RETURN a",
       {"Project", "LeftOuterJoin", "Scan"}},
      {"MATCH (a) WHERE a.y = 2 OPTIONAL MATCH (a)-->(b) RETURN a",
       {"Project", "LeftOuterJoin", "Filter", "Scan"}},
      {"MATCH (a) UNWIND [1, 2] AS x MATCH (a)-->(b) WHERE b.x = x RETURN b",
       {"Project", "Filter", "CorrelatedJoin", "Unwind", "Scan"}},
      {"MATCH (a) UNWIND a.list AS x RETURN x", {"Project", "Unwind", "Scan"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(spine(planned(query)), names) << query;

  PlanOp p = planned("MATCH (a) OPTIONAL MATCH (a)-->(b) OPTIONAL MATCH (b)-[r]->(c) RETURN a");
  // The topmost join belongs to the last OPTIONAL MATCH, and its left input is the join of the
  // first.
  const auto& second = *p.as<ProjectOp>()->input->as<LeftOuterJoinOp>();
  // Only names that the part itself introduces are listed: `b` is missing here because the first
  // join already bound it.
  EXPECT_EQ(second.optional_variables, (std::vector<std::string>{"r", "c"}));
  EXPECT_EQ(second.left->as<LeftOuterJoinOp>()->optional_variables,
            (std::vector<std::string>{"b"}));
}

TEST_F(PlannerTest, WhereConjunctsWithoutAnIndexStayInOneFilter) {
  PlanOp p = planned("MATCH (n:Person) WHERE n.a = 1 AND n.a = 2 AND n.b > 3 RETURN n");
  const auto& filter = *p.as<ProjectOp>()->input->as<FilterOp>();
  // The two conflicting tests on `n.a` are neither merged nor reduced, and the conjuncts keep
  // their written order.
  EXPECT_TRUE(expr_eq(filter.predicate, *build_expr("n.a = 1 AND n.a = 2 AND n.b > 3")));
  EXPECT_TRUE(filter.input->is<ScanOp>());
}

TEST_F(PlannerTest, AggregatesAreRefusedInEveryWhere) {
  const std::string w1 =
      "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE";
  // The last query places the aggregate in an OPTIONAL MATCH that follows an UNWIND, beyond the
  // statement's opening clauses.
  for (const char* query : {
           "MATCH (n) WHERE count(n) > 1 RETURN n",
           "MATCH (n) OPTIONAL MATCH (n)-->(m) WHERE count(m) > 1 RETURN n",
           "MATCH (n) UNWIND [1] AS x MATCH (m) WHERE sum(x) > 1 RETURN m",
           "MATCH (n) UNWIND [1] AS x MATCH (m) OPTIONAL MATCH (m)-->(k) WHERE max(k.a) > 1 "
           "RETURN m",
       }) {
    EXPECT_EQ(refusal(query), w1) << query;
  }
}

TEST_F(PlannerTest, ACallReachesStatementPlanningOnlyAsAUnionPart) {
  auto statement = parse_query("CALL db.counts() YIELD name RETURN name");
  ASSERT_TRUE(statement.has_value());
  auto p = plan_statement(conn(), *statement, nullptr);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(),
            "SemanticError(Other) at semantic analysis: CALL is not supported as a part of a "
            "UNION");
}

TEST_F(PlannerTest, StatementsWithoutPatternsStartFromOneRow) {
  auto statement = parse_query("MATCH (n) RETURN n");
  ASSERT_TRUE(statement.has_value());
  statement->as<MatchStatement>()->patterns.clear();
  // The original item reads `n`, which nothing binds once the patterns are cleared, so a constant
  // replaces it.
  statement->as<MatchStatement>()->return_clause.items = {ReturnItem{*build_expr("1"), "one"}};
  auto p = plan_statement(conn(), *statement, nullptr);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(spine(*p), (std::vector<std::string>{"Project", "SingleRow"}));
}

}  // namespace
}  // namespace tessaryn::cypher
