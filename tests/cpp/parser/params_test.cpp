// The parameter check on hand-built statements: walk order, reach into nested parts, exact names.
#include "cypher/parser/params.h"

#include <gtest/gtest.h>

#include "ast/tree_builders.h"
#include "cypher/parser/mod.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;  // NOLINT

Expr param(std::string name) { return Expr(ParameterExpr{std::move(name)}); }

// Gives each name a default Value, as the checks here depend on which names are present and not on
// what they hold.
Params with(std::initializer_list<const char*> names) {
  Params p;
  for (const char* n : names) p.emplace(n, Value());
  return p;
}

// "ok", or the printed error.
std::string check(const Statement& s, const Params& params) {
  // An empty result is success, so "ok" stands for a statement whose parameters were all found or
  // passed over.
  const Result<void> r = check_params(s, params);
  return r ? "ok" : r.error().to_string();
}

// The full printed form of the error, so a changed kind, phase or wording fails the tests as well
// as a wrong name.
std::string missing(std::string_view name) {
  return "ArgumentError(Other) at semantic analysis: missing parameter: $" + std::string(name);
}

// One node with one property, no path variable and no shortest path: the smallest pattern that can
// carry a parameter.
Pattern node_with(std::string key, Expr value) {
  NodePattern node;
  node.properties.set(std::move(key), std::move(value));
  return Pattern{{PatternElement(std::move(node))}, std::nullopt, ShortestPathMode::None};
}

ReturnClause returning(Expr e) {
  ReturnClause r;
  r.items.push_back(ReturnItem{std::move(e), std::nullopt});
  return r;
}

// The empty fields are ORDER BY, SKIP and LIMIT, in that order.
Statement return_of(Expr e) { return ReturnStatement{returning(std::move(e)), {}, {}, {}}; }

// Each check supplies one more name than the last, so the reported name moves one step along the
// walk. With w and r given, for example, the first gap is o, although s and l are missing too.
TEST(ParserParams, ErrorNamesTheFirstMissingParameterInWalkOrder) {
  MatchStatement m;
  m.patterns.push_back(node_with("k", var("x")));
  m.where_clause = bin(prop("n", "a"), BinaryOperator::Eq, param("w"));
  m.return_clause = returning(param("r"));
  m.order_by.push_back(SortItem{param("o"), false});
  m.skip = param("s");
  m.limit = param("l");
  const Statement s = std::move(m);
  EXPECT_EQ(check(s, {}), missing("w"));  // WHERE comes before RETURN
  EXPECT_EQ(check(s, with({"w"})), missing("r"));
  EXPECT_EQ(check(s, with({"w", "r"})), missing("o"));
  EXPECT_EQ(check(s, with({"w", "r", "o"})), missing("s"));
  EXPECT_EQ(check(s, with({"w", "r", "o", "s"})), missing("l"));
  EXPECT_EQ(check(s, with({"w", "r", "o", "s", "l"})), "ok");
  EXPECT_EQ(check(s, with({"W", "r", "o", "s", "l"})), missing("w"));  // letter case counts

  const Result<void> r = check_params(s, {});
  ASSERT_FALSE(r);
  const QueryError* q = r.error().get_if<QueryError>();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->kind, QueryErrorKind::ArgumentError);
  EXPECT_EQ(q->code, QueryErrorCode::Other);
  EXPECT_EQ(q->phase, ErrorPhase::SemanticAnalysis);
  // The error names the parameter but carries no position in the text.
  EXPECT_FALSE(q->span);
}

TEST(ParserParams, StatementsWithoutParametersPassAnyMap) {
  // A name in the map that the statement does not use is no error.
  const Statement s = return_of(bin(lit(1), BinaryOperator::Add, var("x")));
  EXPECT_EQ(check(s, {}), "ok");
  EXPECT_EQ(check(s, with({"a"})), "ok");
  EXPECT_EQ(check(Statement(CreateIndexStatement{"L", {"p"}}), {}), "ok");
  EXPECT_EQ(check(Statement(DropIndexStatement{"L", {"p"}}), {}), "ok");
}

// Each statement hides one parameter `p` somewhere deep.
struct DeepCase {
  // Printed when a case fails; it views a string literal, so it stays valid when the vector grows
  // or is returned.
  std::string_view where;
  Statement statement;
};

// Builds new statements on each call, so a test may change its own set, as
// NameListAnswersAsTheWalk does.
std::vector<DeepCase> deep_cases() {
  std::vector<DeepCase> cases;
  {
    // EXISTS { MATCH ... WHERE $p } inside WHERE.
    MatchStatement inner;
    inner.where_clause = param("p");
    inner.return_clause = returning(litb(true));
    MatchStatement outer;
    outer.where_clause = Expr(ExistsSubqueryExpr{Statement(std::move(inner))});
    outer.return_clause = returning(var("n"));
    cases.push_back({"EXISTS subquery", std::move(outer)});
  }
  {
    // [(n {k: $p})-->() | 1]
    PatternComprehensionExpr pc{std::nullopt, node_with("k", param("p")), std::nullopt, lit(1)};
    cases.push_back({"pattern comprehension properties", return_of(Expr(std::move(pc)))});
  }
  {
    // The list is empty, so the filter would never run, yet its parameter is still required: the
    // check follows the tree and not the evaluation.
    ListComprehensionExpr lc{"x", list({}), Box<Expr>(param("p")), std::nullopt};
    cases.push_back({"list comprehension filter", return_of(Expr(std::move(lc)))});
  }
  {
    // The one alternative is WHEN true, yet the parameter in the default must still be found.
    CaseExpr c{std::nullopt, {}, Box<Expr>(param("p"))};
    c.alternatives.emplace_back(litb(true), lit(1));
    cases.push_back({"CASE default", return_of(Expr(std::move(c)))});
  }
  {
    ReturnStatement first{returning(lit(1)), {}, {}, {}};
    // The first part has no parameters, so the check has to go on to the second one and reach its
    // last field.
    ReturnStatement second{returning(lit(2)), {}, {}, param("p")};
    UnionStatement u;
    u.statements.emplace_back(std::move(first));
    u.statements.emplace_back(std::move(second));
    cases.push_back({"second UNION part's LIMIT", std::move(u)});
  }
  {
    WithClause w;
    w.items.push_back(ReturnItem{var("n"), std::nullopt});
    w.skip = param("p");
    MatchStatement m;
    m.intermediate_clauses.emplace_back(std::move(w));
    m.return_clause = returning(var("n"));
    cases.push_back({"WITH ... SKIP", std::move(m)});
  }
  {
    MultiClauseStatement mc;
    MergeClause merge{node_with("k", lit(1)), {}, {}};
    // The parameter sits in the ON MATCH list and not in the merged pattern, whose property is a
    // plain literal.
    merge.on_match.emplace_back(SetMapMerge{"n", param("p")});
    mc.clauses.emplace_back(std::move(merge));
    cases.push_back({"ON MATCH SET +=", std::move(mc)});
  }
  {
    UnwindReturnBody body;
    body.intermediate_clauses.emplace_back(IntermediateMatch{{node_with("k", param("p"))}, {}, {}});
    body.return_clause = returning(var("x"));
    cases.push_back({"UNWIND body MATCH", UnwindStatement{list({}), "x", std::move(body)}});
  }
  {
    CallStatement call;
    call.procedure_name = "db.labels";
    // The call is wrapped in EXPLAIN below, so the check must pass through the wrapper before it
    // reaches the arguments.
    call.args.push_back(param("p"));
    cases.push_back({"CALL argument", ExplainStatement{Statement(std::move(call))}});
  }
  return cases;
}

TEST(ParserParams, NestedPartsAreWalked) {
  for (const DeepCase& c : deep_cases()) {
    // The map holds a wrong name instead of being empty, so a check that merely asked for a
    // non-empty map would fail here.
    EXPECT_EQ(check(c.statement, with({"q"})), missing("p")) << c.where;
    EXPECT_EQ(check(c.statement, with({"p"})), "ok") << c.where;
  }
}

// A parsed statement keeps its names in a list that the check reads instead of walking: the
// list must hold each name once, in walk order, so that both answer alike.
TEST(ParserParams, NameListAnswersAsTheWalk) {
  // k and w are each used twice. The walk meets k, w, k, r, w, l, and keeping the first place of
  // each name gives k, w, r, l.
  MatchStatement m;
  m.patterns.push_back(node_with("k", param("k")));
  m.where_clause = bin(param("w"), BinaryOperator::Eq, param("k"));
  m.return_clause = returning(param("r"));
  m.order_by.push_back(SortItem{param("w"), false});
  m.limit = param("l");
  Statement s = std::move(m);
  const std::optional<std::vector<std::string>> names = statement_param_names(s);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"k", "w", "r", "l"}));
  // The gaps fall at the start, in the middle and at the end of the list: the first missing names
  // are k, w, r, k and l, and the last map is complete.
  const Params maps[] = {{},
                         with({"k"}),
                         with({"k", "w"}),
                         with({"w", "r", "l"}),
                         with({"k", "w", "r"}),
                         with({"k", "w", "r", "l"})};
  // These answers must be collected before param_names is set, because from then on the check
  // reads the list and there would be no walk to compare with.
  std::vector<std::string> walked;
  for (const Params& p : maps) walked.push_back(check(s, p));
  s.param_names = names;
  for (std::size_t i = 0; i < std::size(maps); ++i) EXPECT_EQ(check(s, maps[i]), walked[i]) << i;

  for (DeepCase& c : deep_cases()) {
    c.statement.param_names = statement_param_names(c.statement);
    ASSERT_TRUE(c.statement.param_names) << c.where;
    EXPECT_EQ(*c.statement.param_names, std::vector<std::string>{"p"}) << c.where;
    EXPECT_EQ(check(c.statement, with({"q"})), missing("p")) << c.where;
    EXPECT_EQ(check(c.statement, with({"p"})), "ok") << c.where;
  }
}

// The same pattern inside a pattern comprehension is walked, as deep_cases shows; inside a
// predicate its parameter is not reported, even with an empty map.
TEST(ParserParams, PatternPredicatesArePassedOver) {
  const Statement s = return_of(Expr(PatternPredicateExpr{node_with("k", param("p"))}));
  EXPECT_EQ(check(s, {}), "ok");
}

}  // namespace
}  // namespace tessaryn::cypher
