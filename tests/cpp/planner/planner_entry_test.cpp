// The planner entry: id lookups, LIMIT push-down, EXPLAIN planning, plan-cache eligibility and
// the depth bound on plans.
#include <gtest/gtest.h>

#include "ast/tree_builders.h"
#include "cypher/planner/rewrites.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

TEST_F(PlannerTest, IdTestsBecomeLookupsOfTheScansTheyPin) {
  // `spine` lists operator names from the root down. The absence of "Filter" is part of the
  // expectation: it means the id test was taken over by the lookup and is not evaluated a second
  // time.
  struct Case {
    const char* query;
    std::vector<std::string> spine;
  };
  // The id call may stand on either side of `=` and in any of the spellings `id`, `ID` and `Id`.
  // When a second test such as n.x = 1 is present, a Filter remains above the lookup.
  const Case cases[] = {
      {"MATCH (n) WHERE id(n) = $id RETURN n", {"Project", "IdLookup"}},
      {"MATCH (n) WHERE 7 = ID(n) RETURN n", {"Project", "IdLookup"}},
      {"MATCH (n) WHERE Id(n) = 5 RETURN n", {"Project", "IdLookup"}},
      // Labelled, beside other tests, at a pattern's start, by each element of a list (the
      // `IN` stays to decide a value that is not a list).
      {"MATCH (n:Person) WHERE id(n) = 5 RETURN n", {"Project", "IdLookup"}},
      {"MATCH (n) WHERE id(n) = 5 AND n.x = 1 RETURN n", {"Project", "Filter", "IdLookup"}},
      {"MATCH (n)-[:R]->(m) WHERE id(n) = $id RETURN m", {"Project", "Expand", "IdLookup"}},
      {"MATCH (n) WHERE id(n) IN $ids RETURN n", {"Project", "Filter", "IdLookup"}},
      // A value that may fail, under hops: looked up, its test kept in the Filter, which fails
      // where the value does. A value that reads n itself leaves the scan.
      {"MATCH (n)-[:R]->(m) WHERE id(n) = $id + 1 RETURN m",
       {"Project", "Filter", "Expand", "IdLookup"}},
      {"MATCH (n:Person) WHERE id(n) = $id + 1 RETURN n", {"Project", "IdLookup"}},
      {"MATCH (n) WHERE id(n) = n.other RETURN n", {"Project", "Filter", "Scan"}},
      {"MATCH (n) WHERE id(n) = [x IN [n] | id(x)][0] RETURN n", {"Project", "Filter", "Scan"}},
      {"MATCH (n) WHERE id(n) = size([(n)-->(m) | m]) RETURN n", {"Project", "Filter", "Scan"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spine(planned(c.query)), c.spine) << c.query;

  PlanOp p = planned("MATCH (n:Person) WHERE id(n) = $id RETURN n");
  const auto& lookup = *p.as<ProjectOp>()->input->as<IdLookupOp>();
  EXPECT_EQ(lookup.variable, "n");
  // The label has to move from the scan into the lookup. Without it, a node with the given id but
  // another label would match.
  EXPECT_EQ(lookup.label, "Person");
  EXPECT_FALSE(lookup.in_list);
  EXPECT_TRUE(expr_eq(lookup.id_expr, Expr(ParameterExpr{"id"})));

  // Each part of a comma pattern by its own id.
  PlanOp both = planned("MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b RETURN a, b");
  const auto* cross = both.as<ProjectOp>()->input->as<CrossProductOp>();
  ASSERT_NE(cross, nullptr);
  // Each conjunct has to reach the side that binds its variable, a on the left and b on the right;
  // a rewrite that stopped after one match would leave a Scan on the other side.
  EXPECT_TRUE(cross->left->is<IdLookupOp>() && cross->right->is<IdLookupOp>());
}

TEST_F(PlannerTest, IdLookupReplacesTheScanOnTheRightOfACorrelatedJoin) {
  // Built by hand so that the rewrite runs alone: id(m) = a.ref over a join of Scan a with Scan m.
  // The id value reads a variable from the left side, which the lookup on the right has to be able
  // to use.
  PlanOp root =
      FilterOp{bin(call("id", {var("m")}), BinaryOperator::Eq, prop("a", "ref")),
               PlanOp(CorrelatedJoinOp{PlanOp(ScanOp{"A", "a"}), PlanOp(ScanOp{"", "m"}), true})};
  // Rewrites the tree in place and may replace the root itself. Here the Filter held nothing but
  // the id test, so it disappears and `root` becomes the join.
  rewrite_id_lookups(root);
  const auto* join = root.as<CorrelatedJoinOp>();
  ASSERT_NE(join, nullptr);
  // The flag was set to true above and must survive the rewrite, which may change only the right
  // input. The left Scan stays because the test pins m and not a.
  EXPECT_TRUE(join->check_rel_uniqueness);
  EXPECT_TRUE(join->left->is<ScanOp>());
  ASSERT_TRUE(join->right->is<IdLookupOp>());
  EXPECT_TRUE(expr_eq(join->right->as<IdLookupOp>()->id_expr, prop("a", "ref")));
}

TEST(PlanRewrites, LimitReachesVariableLengthExpansionsThroughProjectsOnly) {
  // The row limit starts as nullopt, so a number found later can only have come from the rewrite.
  // The upper hop count is 3 for the variable-length form and 1 for the fixed one.
  auto expand = [](bool var_length) {
    return PlanOp(ExpandOp{"a",
                           "b",
                           {},
                           "r",
                           Direction::Outgoing,
                           var_length,
                           1,
                           var_length ? 3u : 1u,
                           {},
                           std::nullopt,
                           PlanOp(ScanOp{"", "a"})});
  };
  auto project = [](PlanOp input) { return PlanOp(ProjectOp{{}, true, std::move(input)}); };
  auto limit = [](std::uint64_t n, PlanOp input) { return PlanOp(LimitOp{n, std::move(input)}); };
  // Takes the plan by value, applies the rewrite to it, then walks down to the Expand and returns
  // the limit found there. The plan must contain an Expand on that path, since the loop has no
  // other exit.
  auto row_limit = [](PlanOp root) {
    push_limit_into_expand(root);
    const PlanOp* op = &root;
    while (!op->is<ExpandOp>()) {
      const PlanOp* next = nullptr;
      op->for_each_child([&next](const PlanOp& c) { next = &c; });
      op = next;
    }
    return op->as<ExpandOp>()->row_limit;
  };
  EXPECT_EQ(row_limit(limit(10, project(project(expand(true))))), 10u);
  // The Limit nearest the expansion decides, even when an outer one is smaller: 3 over 10 pushes
  // 10, and 10 over 3 pushes 3. The outer Limit stays in the plan and still trims the result.
  EXPECT_EQ(row_limit(limit(3, limit(10, project(expand(true))))), 10u);
  EXPECT_EQ(row_limit(limit(10, limit(3, project(expand(true))))), 3u);
  // A Sort needs its whole input before it can tell which 10 rows come first, so cutting the
  // expansion short beneath it would change the answer.
  EXPECT_EQ(row_limit(limit(10, PlanOp(SortOp{{}, expand(true)}))), std::nullopt);
  EXPECT_EQ(row_limit(limit(10, expand(false))), std::nullopt);
}

TEST_F(PlannerTest, ExplainPlansExactlyLikeTheStatementItWraps) {
  const char* query =
      "MATCH (n:Person) WHERE n.age > 3 RETURN n.name AS name ORDER BY name LIMIT 2";
  // Plan comparison is deep, so this covers the predicate, sort key and count as well as the
  // shape. EXPLAIN adds no operator of its own to the tree.
  EXPECT_EQ(planned(std::string("EXPLAIN ") + query), planned(query));
}

TEST(PlanCache, OnlyCountsFixedByTheTextAreCached) {
  // LimitOp and SkipOp hold a plain number, not an expression. A cached plan made while $k was 5
  // would go on returning 5 rows, whereas $v in a WHERE remains an expression in the plan. The
  // rule reaches counts in WITH, in the second half of a UNION and inside EXPLAIN; `1 + 2` passes,
  // but a count that calls a function does not, not even `size([1, 2])`.
  const std::pair<const char*, bool> cases[] = {
      {"MATCH (n) WHERE n.x = $v RETURN n", true},
      {"MATCH (n) RETURN n SKIP 1 + 2 LIMIT 10", true},
      {"MATCH (n) RETURN n LIMIT $k", false},
      {"MATCH (n) RETURN n SKIP $k", false},
      {"EXPLAIN MATCH (n) RETURN n LIMIT $k", false},
      // Counts that differ from run to run are not frozen into a cached plan either.
      {"MATCH (n) RETURN n LIMIT toInteger(rand() * 10)", false},
      {"MATCH (n) RETURN n LIMIT size([1, 2])", false},
      {"MATCH (n) WITH n LIMIT $k RETURN n", false},
      {"MATCH (n) WITH n LIMIT 2 RETURN n", true},
      {"UNWIND [1] AS x WITH x SKIP $s RETURN x", false},
      {"UNWIND [1] AS x RETURN x LIMIT 1", true},
      {"MATCH (n) RETURN n UNION MATCH (n) RETURN n", true},
      {"MATCH (n) RETURN n UNION MATCH (n) RETURN n LIMIT $k", false},
      {"MATCH (n) CREATE (m) WITH m LIMIT $k RETURN m", false},
      {"MATCH (n) CALL db.counts() YIELD name RETURN name", false},
      {"CREATE (n) RETURN n LIMIT $k", false},
      {"CREATE INDEX ON :Person(name)", false},
      {"CALL db.counts()", false},
  };
  for (const auto& [query, cacheable] : cases) {
    auto statement = parse_query(query);
    // Must be an ASSERT, because the next line dereferences the statement.
    ASSERT_TRUE(statement.has_value()) << query << ": " << statement.error().to_string();
    EXPECT_EQ(is_plan_cacheable(*statement), cacheable) << query;
  }
}

TEST_F(PlannerTest, PlansDeeperThanTheBoundAreRefused) {
  // n hops: a scan and n expansions under the Project, n + 2 operators deep.
  auto hops = [](int n) {
    std::string text = "MATCH (a)";
    // Appends one anonymous hop per round: hops(2) is "MATCH (a)-->()-->() RETURN a".
    for (int i = 0; i < n; ++i) text += "-->()";
    return text + " RETURN a";
  };
  // 1022 hops plus the Scan and the Project make 1024, the deepest plan allowed. One hop more
  // gives the 1025 in the message below, which shows that the planner applies the bound itself and
  // the caller need not.
  EXPECT_EQ(plan_depth(planned(hops(1022))), kMaxPlanDepth);
  EXPECT_EQ(refusal(hops(1023)),
            "plan depth (1025 bytes) exceeds maximum of 1024 bytes\n"
            "  hint: simplify the query or split it into multiple statements");
}

}  // namespace
}  // namespace tessaryn::cypher
