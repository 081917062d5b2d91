// The write statements, the UNWIND and bare RETURN statements and UNION: the order of their
// operators, the MERGE shapes, aggregates in their WHERE, and the column names of UNION parts.
#include <gtest/gtest.h>

#include "cypher/planner/statement.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Plans write, UNWIND, bare RETURN and UNION statements and compares the operator names, operator
// fields, refusal texts and union columns with expected values. Query text becomes a Statement
// through `parsed`; the three builders after it take a multi-clause statement apart by clause
// position and fill the dedicated statement type, so that its planning is exercised too. The
// fixture hands such a Statement straight to `plan_statement`, while tests that start from plain
// text use `planned` and `refusal`. A failed parse is recorded as a test failure and yields an
// empty ReturnStatement, so the caller still has a value to go on with.
Statement parsed(const std::string& text) {
  auto statement = parse_query(text);
  EXPECT_TRUE(statement.has_value()) << text << ": " << statement.error().to_string();
  return statement ? std::move(*statement) : Statement(ReturnStatement{});
}

// The MATCH ... CREATE, MATCH ... MERGE and UNWIND ... CREATE statements, which the grammar
// always gives to the multi-clause form, rebuilt from that form's clauses.
Statement match_create(const std::string& text) {
  // `multi` owns its value, taken out of the temporary that `parsed` returns, so the references
  // into its clauses stay valid until the return. Text that parses to another kind makes
  // `std::get` throw instead of giving a wrong statement.
  const auto multi = std::get<MultiClauseStatement>(parsed(text));
  const auto& match = std::get<MatchClause>(multi.clauses.at(0));
  // Only clauses 0 and 1 are read, so the text must be exactly one MATCH and one CREATE, with an
  // optional RETURN; a further clause would not reach the rebuilt statement.
  return MatchCreateStatement{
      match.patterns,      match.where_clause, std::get<CreateClause>(multi.clauses.at(1)).patterns,
      multi.return_clause, multi.order_by,     multi.skip,
      multi.limit};
}

Statement match_merge(const std::string& text) {
  const auto multi = std::get<MultiClauseStatement>(parsed(text));
  const auto& match = std::get<MatchClause>(multi.clauses.at(0));
  const auto& merge = std::get<MergeClause>(multi.clauses.at(1));
  // The ON CREATE and ON MATCH items belong to the MERGE clause, while RETURN, ORDER BY, SKIP and
  // LIMIT belong to the statement as a whole, hence the two sources.
  return MatchMergeStatement{match.patterns,  match.where_clause, merge.pattern,
                             merge.on_create, merge.on_match,     multi.return_clause,
                             multi.order_by,  multi.skip,         multi.limit};
}

Statement unwind_create(const std::string& text) {
  const auto multi = std::get<MultiClauseStatement>(parsed(text));
  const auto& unwind = std::get<UnwindClause>(multi.clauses.at(0));
  return UnwindStatement{unwind.expr, unwind.alias,
                         UnwindCreateBody{std::get<CreateClause>(multi.clauses.at(1)).patterns,
                                          {},
                                          multi.return_clause,
                                          multi.order_by,
                                          multi.skip,
                                          multi.limit}};
}

class StatementKindsTest : public PlannerTest {
 protected:
  // Takes a Statement rather than text, so that rebuilt and hand-made statements can be planned as
  // well as parsed ones.
  Result<PlanOp> plan_of(const Statement& statement) {
    return plan_statement(conn(), statement, nullptr);
  }
  std::string refusal_of(const Statement& statement) {
    auto p = plan_of(statement);
    EXPECT_FALSE(p.has_value());
    // If planning succeeds against expectation, the empty string makes the caller's comparison
    // fail too, and `error()` is never asked of a result that holds a plan.
    return p ? std::string() : p.error().to_string();
  }
};

TEST_F(StatementKindsTest, WriteStatementsStackTheirOperatorsInOrder) {
  // Names run from the root down, so what runs last comes first. The three SET items appear in
  // reverse because each wraps the one before: `n.a = 1` is innermost and runs first, `n += {b:
  // 2}` last. In the MERGE case the Sort lies below the Project because it reads `a.x`, which the
  // RETURN does not hand on.
  const std::pair<Statement, std::vector<std::string>> cases[] = {
      {parsed("CREATE (n:Person)"), {"CreateNode"}},
      {parsed("CREATE (a)-[:R]->(b) RETURN a"), {"Project", "CreateSequence", "CreateNode"}},
      {parsed("MERGE (a)-[:R]-(b) RETURN a ORDER BY a.x LIMIT 1"),
       {"Limit", "Project", "Sort", "Merge"}},
      {parsed("MATCH (n) OPTIONAL MATCH (n)-->(m) DETACH DELETE n, m"),
       {"Delete", "LeftOuterJoin", "Scan"}},
      {parsed("MATCH (n) WHERE n.x = 1 DELETE n RETURN count(*) AS c"),
       {"Project", "Aggregate", "Delete", "Filter", "Scan"}},
      {parsed("MATCH (n:Person) WHERE n.a > 1 SET n.a = 1, n:L, n += {b: 2} RETURN n"),
       {"Project", "SetProperties", "SetLabel", "SetProperty", "Filter", "Scan"}},
      {parsed("MATCH (n) OPTIONAL MATCH (n)-->(m) REMOVE m:L RETURN n"),
       {"Project", "Remove", "LeftOuterJoin", "Scan"}},
      {match_create("MATCH (a) WHERE a.x = 1 CREATE (a)-[:R]->(b) RETURN b"),
       {"Project", "MatchCreate", "Filter", "Scan"}},
      {match_merge("MATCH (a) WHERE a.x = 1 MERGE (a)-[:R]->(b) ON CREATE SET b.new = true"),
       {"MatchMerge", "Filter", "Scan"}},
  };
  for (const auto& [statement, names] : cases) {
    auto p = plan_of(statement);
    // Stops the test on a refused statement, since the next line dereferences the result.
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    EXPECT_EQ(spine(*p), names);
  }

  // SET v = map overwrites, SET v += map merges.
  PlanOp set = *plan_of(parsed("MATCH (n) SET n = {a: 1}"));
  // Without a RETURN there is no Project on top, so the write operator is itself the root and can
  // be read directly.
  EXPECT_FALSE(set.as<SetPropertiesOp>()->merge);
  EXPECT_EQ(set.as<SetPropertiesOp>()->variable, "n");

  // A MATCH variable written bare in a CREATE pattern still gets its CreateNode (it creates
  // nothing where the row binds it), and one operator stays inside MatchCreate.
  PlanOp p = *plan_of(match_create("MATCH (a) CREATE (a)-[:R]->(b)"));
  // The order is part of the check: both nodes come before the edge that refers to them by name,
  // so `a` and `b` are bound when the edge is made.
  EXPECT_EQ(p.as<MatchCreateOp>()->creates,
            (std::vector<PlanOp>{CreateNodeOp{{}, "a", {}}, CreateNodeOp{{}, "b", {}},
                                 CreateEdgeOp{"a", "R", "b", std::nullopt, {}}}));
  EXPECT_EQ(plan_of(match_create("MATCH (a) CREATE (c)"))->as<MatchCreateOp>()->creates.size(), 1u);
}

TEST_F(StatementKindsTest, LabelsOrPropertiesOnAMatchedNodeAreRefusedInCreate) {
  // The two patterns put the bound `a` at opposite ends of the relationship, once with a label and
  // once with a property, so both ends and both additions are covered. A bare `(a)` in the same
  // place is accepted.
  for (const char* text :
       {"MATCH (a) CREATE (a:New)-[:R]->(b)", "MATCH (a) CREATE (b)-[:R]->(a {x: 1})"}) {
    EXPECT_EQ(refusal_of(match_create(text)),
              "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound")
        << text;
  }
}

TEST_F(StatementKindsTest, MergePatternsMustBeANodeOrOneFixedHop) {
  const std::string m3 =
      "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not allowed "
      "in MERGE";
  const std::string m4 =
      "SemanticError(Other) at semantic analysis: MERGE only supports single node or "
      "(node)-[rel]->(node) patterns";
  // MERGE and MATCH ... MERGE alike.
  for (const char* merge : {"(a)-[:R*1..2]->(b)", "(a)-[:R]->(b)-[:S]->(c)"}) {
    // The first pattern is a single hop, so only its variable length rules it out and it gets m3;
    // the second has fixed hops but two of them, five elements in all, and gets m4.
    const std::string expected = std::string(merge).find('*') != std::string::npos ? m3 : m4;
    EXPECT_EQ(refusal_of(parsed(std::string("MERGE ") + merge)), expected) << merge;
    EXPECT_EQ(refusal_of(match_merge(std::string("MATCH (x) MERGE ") + merge)), expected) << merge;
  }

  // Shapes the parser never builds.
  const NodePattern node{"a", {}, {}};
  // The relationship is an ordinary one, with one type, a direction and no length, so the refusals
  // below come only from how the elements are arranged.
  const RelPattern rel{std::nullopt, {"R"}, {}, Direction::Outgoing, std::nullopt};
  // The number of elements selects the message. One element must be a node; three must be node,
  // relationship, node, which is why `rel, node, rel` gets the second message although it also
  // starts with a relationship. Other counts, here two and zero, fall to the general m4.
  const std::pair<Pattern, std::string> shapes[] = {
      {Pattern{{rel}, std::nullopt, ShortestPathMode::None},
       "SemanticError(Other) at semantic analysis: MERGE pattern must start with a node"},
      {Pattern{{node, node, node}, std::nullopt, ShortestPathMode::None},
       "SemanticError(Other) at semantic analysis: MERGE relationship pattern must be "
       "(node)-[rel]->(node)"},
      {Pattern{{rel, node, rel}, std::nullopt, ShortestPathMode::None},
       "SemanticError(Other) at semantic analysis: MERGE relationship pattern must be "
       "(node)-[rel]->(node)"},
      {Pattern{{node, rel}, std::nullopt, ShortestPathMode::None}, m4},
      {Pattern{{}, std::nullopt, ShortestPathMode::None}, m4},
  };
  for (const auto& [pattern, expected] : shapes) {
    EXPECT_EQ(refusal_of(MergeStatement{pattern, {}, {}, std::nullopt, {}, {}, {}}), expected);
  }
}

TEST_F(StatementKindsTest, AggregatesAreRefusedInTheWhereOfWriteStatements) {
  const std::string w1 =
      "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in WHERE";
  // One statement for each write kind that has a WHERE here. The aggregate sits at different
  // depths, directly in a comparison, as the list of an IN, and under a NOT, so a check of the
  // outermost expression alone would not pass.
  const Statement statements[] = {
      parsed("MATCH (n) WHERE count(n) > 1 DELETE n"),
      parsed("MATCH (n) WHERE n.x IN collect(n.y) SET n.a = 1"),
      parsed("MATCH (n) WHERE NOT max(n.x) = 1 REMOVE n:L"),
      match_create("MATCH (n) WHERE sum(n.x) > 1 CREATE (m)"),
      match_merge("MATCH (n) WHERE avg(n.x) > 1 MERGE (m)"),
  };
  for (const Statement& statement : statements) EXPECT_EQ(refusal_of(statement), w1);
}

TEST_F(StatementKindsTest, UnwindStatementsSortBelowTheProjection) {
  PlanOp p = planned("UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY y DESC, x");
  EXPECT_EQ(spine(p), (std::vector<std::string>{"Project", "Sort", "Unwind", "EmptyRow"}));
  // The alias reads what it projects; the unwound name is still there below the Project.
  const auto& sort = *p.as<ProjectOp>()->input->as<SortOp>();
  // Both keys come to read `x`, yet neither is dropped as a duplicate; only the first carries the
  // DESC.
  ASSERT_EQ(sort.items.size(), 2u);
  EXPECT_TRUE(expr_eq(sort.items[0].expr, *build_expr("x")));
  EXPECT_TRUE(sort.items[0].descending);
  EXPECT_TRUE(expr_eq(sort.items[1].expr, *build_expr("x")));

  // SKIP has to run before LIMIT, so Skip lies below it: SKIP 1 LIMIT 2 gives the second and third
  // rows, whereas limiting to two first would leave only one. Distinct is below both because the
  // cut counts distinct rows.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"UNWIND [1, 2] AS x RETURN x * 2 AS y", {"Project", "Unwind", "EmptyRow"}},
      {"UNWIND [1, 2] AS x RETURN DISTINCT count(*) AS c SKIP 1 LIMIT 2",
       {"Limit", "Skip", "Distinct", "Project", "Aggregate", "Unwind", "EmptyRow"}},
      {"UNWIND [1] AS x WHERE x > 1 RETURN x", {"Project", "Filter", "Unwind", "EmptyRow"}},
      {"UNWIND [[1]] AS x UNWIND x AS y RETURN y", {"Project", "Unwind", "Unwind", "EmptyRow"}},
      // The MATCH after the WITH runs once per row the WITH projects.
      {"UNWIND [1] AS x WITH x AS y MATCH (y)-->(z) RETURN z",
       {"Project", "CorrelatedJoin", "Project", "Unwind", "EmptyRow"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(spine(planned(query)), names) << query;

  auto create = plan_of(unwind_create("UNWIND [1] AS x CREATE (:L) RETURN x"));
  ASSERT_TRUE(create.has_value()) << create.error().to_string();
  EXPECT_EQ(spine(*create),
            (std::vector<std::string>{"Project", "MatchCreate", "Unwind", "EmptyRow"}));
  // The node in `(:L)` has no variable, so the planner supplies a generated name for it, and that
  // name is expected below.
  const auto& creates = create->as<ProjectOp>()->input->as<MatchCreateOp>()->creates;
  EXPECT_EQ(creates, (std::vector<PlanOp>{CreateNodeOp{{"L"}, "__anon_1", {}}}));
  // The unwound name is bound: labels on it could not be applied.
  EXPECT_EQ(refusal_of(unwind_create("UNWIND [1] AS x CREATE (x:L)")),
            "SyntaxError(VariableAlreadyBound) at parse: variable `x` already bound");
}

TEST_F(StatementKindsTest, BareReturnStatementsStartFromOneRow) {
  // count(*) needs an input row to count even without a pattern, and SingleRow supplies it. SKIP 0
  // still produces a Skip operator: a zero count is not planned away.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"RETURN count(*) AS c", {"Project", "Aggregate", "SingleRow"}},
      {"RETURN DISTINCT 1 AS x ORDER BY x SKIP 0 LIMIT 1",
       {"Limit", "Skip", "Distinct", "Project", "Sort", "SingleRow"}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(spine(planned(query)), names) << query;
  // One row: the ORDER BY is kept as written.
  PlanOp p = planned("RETURN 1 AS x ORDER BY x");
  // The key stays the alias `x` and is not replaced by the literal 1, unlike the UNWIND case,
  // where `y` became the expression it projects.
  EXPECT_TRUE(expr_eq(p.as<ProjectOp>()->input->as<SortOp>()->items.at(0).expr, *build_expr("x")));
}

TEST_F(StatementKindsTest, UnionPartsNeedTheSameColumns) {
  PlanOp p = planned("MATCH (n) RETURN n.name AS name UNION MATCH (m) RETURN m.name AS name");
  // Must hold before the branches are read, because the lines below go through the UnionOp
  // pointer.
  ASSERT_TRUE(p.is<UnionOp>());
  EXPECT_FALSE(p.as<UnionOp>()->all);
  EXPECT_EQ(p.as<UnionOp>()->branches.size(), 2u);
  EXPECT_TRUE(
      planned("RETURN 1 AS a UNION ALL RETURN 2 AS a UNION ALL RETURN 3 AS a").as<UnionOp>()->all);

  const std::string u1 =
      "SyntaxError(DifferentColumnsInUnion) at parse: all sub queries in a UNION must have the "
      "same column names";
  // Names are compared by position and as written: an unaliased `m.name` is a column called
  // "m.name", not "name", and `a, b` does not match `b, a`. A differing number of columns is
  // refused with the same message.
  const std::pair<const char*, std::string> refusals[] = {
      {"MATCH (n) RETURN n.name AS name UNION MATCH (m) RETURN m.name", u1},
      {"RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a", u1},
      {"RETURN 1 AS a UNION RETURN 1 AS a, 2 AS b", u1},
      // The column check runs before any part is planned.
      {"MATCH (n) RETURN n.x AS x UNION MATCH (m) WHERE count(m) > 1 RETURN m.x AS y", u1},
      // Every column check passes; the third part is the one that fails to plan.
      {"RETURN 1 AS x UNION RETURN 2 AS x UNION MATCH (m) WHERE count(m) > 1 RETURN m.x AS x",
       "SyntaxError(InvalidAggregation) at parse: aggregation functions are not allowed in "
       "WHERE"},
      {"CALL db.counts() YIELD name RETURN name UNION CALL db.counts() YIELD name RETURN name",
       "SemanticError(Other) at semantic analysis: CALL is not supported as a part of a UNION"},
  };
  for (const auto& [query, expected] : refusals) EXPECT_EQ(refusal(query), expected) << query;

  // EXPLAIN before a later part binds to it; it is refused rather than the writes of every part
  // run.
  EXPECT_EQ(refusal("MATCH (n) CREATE (m) UNION EXPLAIN MATCH (x) CREATE (y)"),
            "SemanticError(Other) at semantic analysis: EXPLAIN is not supported for UNION "
            "queries");
}

TEST_F(StatementKindsTest, UnionColumnsComeFromTheKindsThatNameThem) {
  // An item without an alias is named by its own text, so `n.b` gives "n.b" and `1` gives "1".
  // MATCH ... CREATE appears both as parsed, in the multi-clause form, and rebuilt, since the two
  // are separate statement kinds that must each name their columns.
  const std::pair<Statement, std::vector<std::string>> cases[] = {
      {parsed("MATCH (n) RETURN n.a AS x, n.b"), {"x", "n.b"}},
      {parsed("RETURN 1, 2 AS two"), {"1", "two"}},
      {parsed("CREATE (n) RETURN n"), {"n"}},
      {parsed("CREATE (n)"), {}},
      {parsed("MATCH (n) CREATE (m) RETURN m AS k, n"), {"k", "n"}},
      {parsed("MATCH (n) CREATE (m)"), {}},
      {parsed("UNWIND [1] AS x RETURN x"), {"x"}},
      {unwind_create("UNWIND [1] AS x CREATE (n) RETURN n"), {"n"}},
      {unwind_create("UNWIND [1] AS x CREATE (n)"), {}},
      // Every single write clause names its RETURN's columns, and none without one.
      {parsed("MATCH (n) DELETE n RETURN n"), {"n"}},
      {parsed("MATCH (n) SET n.a = 1 RETURN n.a AS a"), {"a"}},
      {parsed("MATCH (n) SET n.a = 1"), {}},
      {parsed("MATCH (n) REMOVE n:L RETURN n"), {"n"}},
      {parsed("MERGE (n) RETURN n"), {"n"}},
      {parsed("MERGE (n)"), {}},
      {match_create("MATCH (n) CREATE (m) RETURN m"), {"m"}},
      {match_merge("MATCH (n) MERGE (m) RETURN m"), {"m"}},
      // The other kinds name none, with or without RETURN.
      {parsed("CALL db.counts() YIELD name RETURN name"), {}},
      {parsed("CREATE INDEX ON :Person(name)"), {}},
      {parsed("DROP INDEX ON :Person(name)"), {}},
      {parsed("EXPLAIN MATCH (n) RETURN n"), {}},
      {parsed("RETURN 1 AS a UNION RETURN 2 AS a"), {}},
  };
  for (const auto& [statement, columns] : cases) {
    // The query text is no longer at hand here, so a failure prints the position of the
    // statement's kind in the variant to tell the cases apart.
    EXPECT_EQ(union_branch_columns(statement), columns) << statement.index();
  }
}

}  // namespace
}  // namespace tessaryn::cypher
