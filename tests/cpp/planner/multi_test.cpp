// Multi-clause statements: how each clause joins the plan so far, the names CREATE clauses
// share, and the write clauses that need a plan before them.
#include <gtest/gtest.h>

#include "cypher/planner/statement.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

TEST_F(PlannerTest, ClausesStackOverThePlanSoFar) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"UNWIND [1, 2] AS x MATCH (n) WHERE n.v = x SET n.seen = true",
       {"SetProperty", "Filter", "CorrelatedJoin", "Unwind", "EmptyRow"}},
      // The WHERE of a MATCH clause filters its rows before its OPTIONAL MATCH parts run.
      {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) DELETE b REMOVE a:L",
       {"Remove", "Delete", "LeftOuterJoin", "Filter", "Scan"}},
      {"MATCH (a) SET a.x = 1, a.y = 2 CREATE (b)",
       {"MatchCreate", "SetProperty", "SetProperty", "Scan"}},
      {"CREATE (a) SET a.x = 1 REMOVE a:L", {"Remove", "SetProperty", "CreateNode"}},
      {"MATCH (x) MERGE (a)", {"MatchMerge", "Scan"}},
      {"MERGE (a) CREATE (b)", {"MatchCreate", "Merge"}},
      {"MERGE (a) WITH a CREATE (b)", {"MatchCreate", "Project", "Merge"}},
      {"CREATE (n) CALL db.counts() YIELD name RETURN name", {"Project", "Call", "CreateNode"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(spine(planned(query)), names) << query;

  // A later MATCH that reads a name of the plan so far runs once per row of it; one that reads
  // none is read once, under its WHERE, and crossed with its rows.
  PlanOp p = planned("MATCH (a) MATCH (b) WHERE b.k = a.k CREATE (a)-[:R]->(b)");
  const auto* filter = p.as<MatchCreateOp>()->input->as<FilterOp>();
  ASSERT_NE(filter, nullptr);
  const auto& join = *filter->input->as<CorrelatedJoinOp>();
  EXPECT_FALSE(join.check_rel_uniqueness);
  const auto* right = join.right->as<ScanOp>();
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->label, "");
  EXPECT_EQ(right->variable, "b");
  PlanOp crossed = planned("MATCH (a) MATCH (b) CREATE (a)-[:R]->(b)");
  const auto* cross = crossed.as<MatchCreateOp>()->input->as<CrossProductOp>();
  ASSERT_NE(cross, nullptr);
  EXPECT_FALSE(cross->check_rel_uniqueness);
  EXPECT_TRUE(cross->right->is<ScanOp>());
}

TEST_F(PlannerTest, CreateClausesShareTheirNamesAcrossTheStatement) {
  // The second clause reuses a and numbers its anonymous node after the first clause's.
  PlanOp p = planned("CREATE (a)-[:R]->() CREATE (a)-[:R]->(), (c)");
  const auto& second = *p.as<MatchCreateOp>();
  EXPECT_EQ(second.creates,
            (std::vector<PlanOp>{CreateNodeOp{{}, "__anon_2", {}},
                                 CreateEdgeOp{"a", "R", "__anon_2", std::nullopt, {}},
                                 CreateNodeOp{{}, "c", {}}}));
  EXPECT_EQ(second.input->as<CreateSequenceOp>()->ops.size(), 3u);
  // A lone CREATE of one node is that node's operator.
  EXPECT_TRUE(planned("CREATE (a) CREATE (b)").as<MatchCreateOp>()->input->is<CreateNodeOp>());
}

TEST_F(PlannerTest, SetRemoveAndDeleteNeedAPlanBeforeThem) {
  auto statement = parse_query("MATCH (n) SET n.a = 1 REMOVE n:L DETACH DELETE n CREATE (m)");
  ASSERT_TRUE(statement.has_value());
  const auto& clauses = statement->as<MultiClauseStatement>()->clauses;
  // SET and DELETE check their items first, against the empty scope; without items only the
  // missing plan remains.
  const std::pair<Clause, const char*> firsts[] = {{Clause(SetClause{}), "SET"},
                                                   {clauses.at(2), "REMOVE"},
                                                   {Clause(DeleteClause{{}, true}), "DELETE"}};
  for (const auto& [first, clause] : firsts) {
    MultiClauseStatement alone{{first}, std::nullopt, {}, {}, {}};
    auto p = plan_multi_clause(conn(), alone);
    ASSERT_FALSE(p.has_value()) << clause;
    EXPECT_EQ(p.error().to_string(), std::string("SemanticError(Other) at semantic analysis: ") +
                                         clause + " requires preceding MATCH");
  }
  MultiClauseStatement unbound{{clauses.at(1)}, std::nullopt, {}, {}, {}};
  EXPECT_EQ(plan_multi_clause(conn(), unbound).error().to_string(),
            "SyntaxError(UndefinedVariable) at parse: n");
}

}  // namespace
}  // namespace tessaryn::cypher
