/*
 * Checks the syntax tree's equality, copying, span merging, child walking, height and destruction.
 * Trees are built with small helpers, mostly from the test builders, and then compared with
 * `expr_eq`, `statement_eq` or the types' own operators. Most equality checks change one detail at
 * a time, so a failure points at the field that stopped counting. The walk test turns the
 * collected children into text, which makes their order visible in the expected lists. The last
 * test has no values to compare and passes by running to its end.
 */
#include "cypher/ast/ast.h"

#include <gtest/gtest.h>

#include <limits>

#include "ast/tree_builders.h"
#include "cypher/ast/expr_text.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;
using Op = BinaryOperator;

// Takes the expression by value and stamps a position on it, so two trees that are otherwise equal
// can be made to differ in their span alone.
Expr at(Expr e, uint64_t start, uint64_t end, uint32_t line, uint32_t col) {
  e.span = Span{start, end, line, col};
  return e;
}

// `props` is a copy when the caller passes an lvalue, so moving the expressions out here leaves
// the caller's vector usable for the next node.
NodePattern node(std::string v, std::vector<std::pair<std::string, Expr>> props) {
  NodePattern n;
  n.variable = std::move(v);
  for (auto& [k, e] : props) n.properties.set(k, std::move(e));
  return n;
}

TEST(AstEquality, ExprEqIgnoresSpansAndKeepsKindsApart) {
  EXPECT_TRUE(expr_eq(at(prop("n", "age"), 7, 12, 1, 8), at(prop("n", "age"), 30, 35, 2, 4)));
  EXPECT_FALSE(expr_eq(lit(1), litf(1.0)));
  // Floats compare by value, not by bits: the two zeros are equal although their sign bits differ,
  // and a NaN is unequal even to itself. A tree holding a NaN literal is therefore not equal to
  // its own copy.
  EXPECT_TRUE(expr_eq(litf(0.0), litf(-0.0)));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(expr_eq(litf(nan), litf(nan)));
  EXPECT_FALSE(expr_eq(lits("a"), lits("A")));
  EXPECT_TRUE(expr_eq(null_lit(), null_lit()));
  EXPECT_FALSE(expr_eq(null_lit(), litb(false)));
  EXPECT_FALSE(expr_eq(bin(var("a"), Op::Sub, var("b")), bin(var("b"), Op::Sub, var("a"))));
  EXPECT_FALSE(expr_eq(bin(var("a"), Op::Add, var("b")), bin(var("a"), Op::Sub, var("b"))));
  // The same name as a variable and as a parameter: the kind of node separates them, not the text
  // they carry.
  EXPECT_FALSE(expr_eq(var("n"), Expr(ParameterExpr{"n"})));
}

TEST(AstEquality, FunctionCallsCompareTheirSourceText) {
  // The two calls differ only in letter case, in the name and in the source text, and that is
  // enough to make them unequal.
  Expr lower(FunctionCallExpr{"count", {var("n")}, false, "count(n)"});
  Expr upper(FunctionCallExpr{"COUNT", {var("n")}, false, "COUNT(n)"});
  EXPECT_FALSE(expr_eq(lower, upper));
  EXPECT_TRUE(expr_eq(lower, Expr(FunctionCallExpr{"count", {var("n")}, false, "count(n)"})));
  EXPECT_FALSE(expr_eq(call("sum", {var("x")}, true), call("sum", {var("x")}, false)));
}

TEST(AstEquality, MapLiteralsAreOrderedButPatternPropertiesAreNot) {
  auto map_of = [](std::vector<std::pair<std::string, Expr>> e) {
    return Expr(MapLiteralExpr{std::move(e)});
  };
  // The same two entries in opposite orders. A map literal tells the orders apart, while the node
  // and relationship patterns below, built from the same vectors, do not.
  std::vector<std::pair<std::string, Expr>> ab, ba;
  ab.emplace_back("a", lit(1));
  ab.emplace_back("b", lit(2));
  ba.emplace_back("b", lit(2));
  ba.emplace_back("a", lit(1));
  EXPECT_FALSE(expr_eq(map_of(ab), map_of(ba)));
  EXPECT_TRUE(expr_eq(map_of(ab), map_of(ab)));

  NodePattern n1 = node("n", ab);
  NodePattern n2 = node("n", ba);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(n1.properties.entries.front().first, "a");  // source order kept
  EXPECT_EQ(n2.properties.entries.front().first, "b");

  // An order-blind comparison must still notice a missing entry (`ab` against `a_only`) and a
  // changed value under the same key (1 against 3).
  std::vector<std::pair<std::string, Expr>> a_only, a_other;
  a_only.emplace_back("a", lit(1));
  a_other.emplace_back("a", lit(3));
  EXPECT_NE(node("n", ab), node("n", a_only));
  EXPECT_NE(node("n", a_only), node("n", a_other));

  RelPattern r1, r2;
  r1.properties = n1.properties;
  r2.properties = n2.properties;
  EXPECT_EQ(r1, r2);
  // The properties were just shown to be equal, so the direction alone makes the difference here.
  r2.direction = Direction::Incoming;
  EXPECT_NE(r1, r2);
}

Statement return_of(bool distinct) {
  ReturnStatement r;
  r.return_clause.items.push_back(ReturnItem{prop("n", "name"), std::nullopt});
  r.return_clause.distinct = distinct;
  return Statement(std::move(r));
}

TEST(AstEquality, Statements) {
  EXPECT_FALSE(statement_eq(return_of(false), return_of(true)));
  EXPECT_TRUE(statement_eq(return_of(true), return_of(true)));
  EXPECT_TRUE(statement_eq(Statement(ExplainStatement{return_of(true)}),
                           Statement(ExplainStatement{return_of(true)})));
  EXPECT_FALSE(statement_eq(Statement(ExplainStatement{return_of(true)}),
                            Statement(ExplainStatement{return_of(false)})));
  // Label and property list are the same in both, so only the kind of statement can make them
  // unequal.
  EXPECT_FALSE(statement_eq(Statement(CreateIndexStatement{"L", {"p"}}),
                            Statement(DropIndexStatement{"L", {"p"}})));
  UnionStatement u1{{return_of(false), return_of(true)}, true};
  UnionStatement u2 = u1;
  EXPECT_TRUE(statement_eq(Statement(u1), Statement(u2)));
  // `u1` and `u2` were copied into the statements above, so the flag can be flipped here and both
  // wrapped again, with the branches still identical.
  u2.all = false;
  EXPECT_FALSE(statement_eq(Statement(u1), Statement(u2)));

  // Equality reaches statements inside EXISTS.
  EXPECT_TRUE(expr_eq(Expr(ExistsSubqueryExpr{return_of(false)}),
                      Expr(ExistsSubqueryExpr{return_of(false)})));
  EXPECT_FALSE(expr_eq(Expr(ExistsSubqueryExpr{return_of(false)}),
                       Expr(ExistsSubqueryExpr{return_of(true)})));
}

TEST(AstCopy, CopiesAreEqualAndIndependent) {
  MatchStatement m;
  Pattern p;
  std::vector<std::pair<std::string, Expr>> props;
  props.emplace_back("name", lits("Ann"));
  p.elements.push_back(node("a", std::move(props)));
  m.patterns.push_back(p);
  m.where_clause = bin(prop("a", "age"), Op::Gt, lit(30));
  m.return_clause.items.push_back(ReturnItem{var("a"), "x"});
  Statement original(std::move(m));

  Statement copy = original;
  EXPECT_TRUE(statement_eq(original, copy));

  // `cm` and `where` refer into `copy`, so the edits below change that tree in place, one inside
  // the condition and one inside a pattern's properties.
  auto& cm = std::get<MatchStatement>(copy);
  auto& where = *cm.where_clause->as<BinaryOpExpr>();
  *where.right = lit(40);
  std::get<NodePattern>(cm.patterns[0].elements[0]).properties.set("name", lits("Bob"));
  EXPECT_FALSE(statement_eq(original, copy));

  const auto& om = std::get<MatchStatement>(original);
  EXPECT_TRUE(expr_eq(*om.where_clause->as<BinaryOpExpr>()->right, lit(30)));
  const auto& onode = std::get<NodePattern>(om.patterns[0].elements[0]);
  EXPECT_TRUE(expr_eq(*onode.properties.find("name"), lits("Ann")));
  // The left operand was not edited, so equal text would prove nothing about it. Different
  // addresses show that the copy owns its own child even where nothing was changed.
  EXPECT_NE(om.where_clause->as<BinaryOpExpr>()->left.get(),
            cm.where_clause->as<BinaryOpExpr>()->left.get());
}

TEST(AstSpan, MergeSpans) {
  // Merging takes the smaller start and the larger end, with line and column from the span that
  // starts first: 4..9 and 10..20 give 4..20 at 1:5, in either argument order. A default span is
  // skipped, since its zero start would otherwise win. When the starts tie, as in the last check,
  // the first argument's line and column are kept.
  Span a{4, 9, 1, 5}, b{10, 20, 2, 1}, empty{};
  EXPECT_EQ(merge_spans(a, b), (Span{4, 20, 1, 5}));
  EXPECT_EQ(merge_spans(b, a), (Span{4, 20, 1, 5}));
  EXPECT_EQ(merge_spans(empty, b), b);
  EXPECT_EQ(merge_spans(a, empty), a);
  EXPECT_EQ(merge_spans(Span{4, 6, 1, 5}, Span{4, 9, 7, 7}), (Span{4, 9, 1, 5}));
}

TEST(AstStrings, SlicesAndContains) {
  std::vector<std::string> names{"a", "b", "c"};
  EXPECT_TRUE(string_slices_eq(names, {"a", "b", "c"}));
  EXPECT_FALSE(string_slices_eq(names, {"a", "b"}));
  // `strings_contain` moves the iterator it is given. Finding "b" leaves it just past the match,
  // on "c"; looking for "a" from there misses the earlier "a" and runs to the end. Names must
  // therefore be looked up in list order.
  auto it = names.cbegin();
  EXPECT_TRUE(strings_contain(it, names.cend(), "b"));
  EXPECT_EQ(*it, "c");
  EXPECT_FALSE(strings_contain(it, names.cend(), "a"));
  EXPECT_EQ(it, names.cend());
  std::vector<std::string> none;
  auto e = none.cbegin();
  EXPECT_FALSE(strings_contain(e, none.cend(), "a"));
  EXPECT_EQ(e, none.cbegin());
}

// The collected pointers point into `e`, so they are turned into text while it is still alive, and
// only strings are returned.
std::vector<std::string> child_texts(const Expr& e) {
  std::vector<const Expr*> children;
  collect_child_exprs(e, children);
  std::vector<std::string> texts;
  for (const Expr* c : children) texts.push_back(expr_to_text(*c));
  return texts;
}

TEST(AstWalk, ChildExprsOfEveryKindInFieldOrder) {
  Pattern with_props;  // (n {k: 1})-[{r: 2}]->()
  std::vector<std::pair<std::string, Expr>> node_props;
  node_props.emplace_back("k", lit(1));
  with_props.elements.push_back(node("n", std::move(node_props)));
  RelPattern rel;
  rel.properties.set("r", lit(2));
  with_props.elements.push_back(rel);
  with_props.elements.push_back(NodePattern{});
  MatchStatement sub;
  sub.patterns.push_back(with_props);
  sub.where_clause = var("w");
  sub.return_clause.items.push_back(ReturnItem{var("r"), std::nullopt});
  sub.limit = lit(9);
  MultiClauseStatement multi;  // one clause of each kind, then the tail
  // The expected list below has "o" before "w": the conditions of the optional matches come ahead
  // of the clause's own.
  multi.clauses.push_back(MatchClause{{with_props}, {OptionalMatch{{}, Expr(var("o"))}}, var("w")});
  multi.clauses.push_back(CreateClause{{with_props}});
  // The empty pattern and the label assignment add no children, so this clause yields just "c" and
  // "m".
  multi.clauses.push_back(MergeClause{Pattern{},
                                      {Assignment{"n", "x", var("c")}},
                                      {SetMapMerge{"n", var("m")}, SetLabels{"n", {"L"}}}});
  // Children come out as items, sort keys, the two literals and last the condition: "i", "s", "3",
  // "4", "ww".
  multi.clauses.push_back(WithClause{{ReturnItem{var("i"), std::nullopt}},
                                     false,
                                     {SortItem{var("s"), false}},
                                     Expr(lit(3)),
                                     Expr(lit(4)),
                                     Expr(var("ww"))});
  multi.clauses.push_back(UnwindClause{var("xs"), "x"});
  multi.clauses.push_back(SetClause{{SetMapOverwrite{"n", var("v")}}});
  // Removing a property holds names but no expression, so nothing from this clause appears in the
  // expected list.
  multi.clauses.push_back(RemoveClause{{RemoveProperty{"n", "p"}}});
  multi.clauses.push_back(CallClause{"db.labels", {var("arg")}, false, std::nullopt, false});
  multi.clauses.push_back(DeleteClause{{var("d")}, true});
  multi.return_clause = ReturnClause{{ReturnItem{var("r"), std::nullopt}}, false};
  std::vector<std::pair<std::string, Expr>> map_entries;
  map_entries.emplace_back("a", var("a"));
  map_entries.emplace_back("b", var("b"));
  std::vector<std::pair<Expr, Expr>> alternatives;
  alternatives.emplace_back(var("w1"), var("t1"));
  alternatives.emplace_back(var("w2"), var("t2"));

  using Texts = std::vector<std::string>;
  struct Case {
    Expr expr;
    Texts children;
  };
  // Only direct children are listed: `a + b` gives "a" and "b". Patterns and statements are not
  // expressions, so the walk passes through them and reports the expressions they hold, such as
  // "1" and "2" from `with_props`.
  Case cases[] = {
      {lit(1), {}},
      {prop("n", "x"), {}},
      {Expr(ParameterExpr{"p"}), {}},
      {Expr(HasLabelExpr{"n", {"L"}}), {}},
      {star(), {}},
      {bin(var("a"), BinaryOperator::Add, var("b")), {"a", "b"}},
      {not_(var("x")), {"x"}},
      {Expr(IsNullExpr{var("x")}), {"x"}},
      {Expr(IsNotNullExpr{var("x")}), {"x"}},
      {Expr(DotAccessExpr{var("m"), "k"}), {"m"}},
      {call("f", {var("a"), var("b")}), {"a", "b"}},
      {list({var("a"), var("b")}), {"a", "b"}},
      {Expr(CaseExpr{var("o"), alternatives, Expr(var("d"))}), {"o", "w1", "t1", "w2", "t2", "d"}},
      {Expr(CaseExpr{std::nullopt, alternatives, std::nullopt}), {"w1", "t1", "w2", "t2"}},
      {Expr(ListComprehensionExpr{"x", var("xs"), Expr(var("f")), Expr(var("m"))}),
       {"xs", "f", "m"}},
      {Expr(PatternComprehensionExpr{"p", with_props, Expr(var("w")), var("m")}),
       {"1", "2", "w", "m"}},
      {Expr(ExistsExpr{{with_props, with_props}, Expr(var("w"))}), {"1", "2", "1", "2", "w"}},
      {Expr(ExistsSubqueryExpr{Statement(sub)}), {"1", "2", "w", "r", "9"}},
      {Expr(ExistsSubqueryExpr{Statement(multi)}),
       {"1", "2", "o", "w", "1", "2", "c", "m", "i", "s", "3", "4", "ww", "xs", "v", "arg", "d",
        "r"}},
      {Expr(MapLiteralExpr{map_entries}), {"a", "b"}},
      {Expr(IndexExpr{var("xs"), lit(0)}), {"xs", "0"}},
      {Expr(SliceExpr{var("xs"), Expr(lit(1)), Expr(lit(2))}), {"xs", "1", "2"}},
      {Expr(SliceExpr{var("xs"), std::nullopt, std::nullopt}), {"xs"}},
      {Expr(QuantifierExpr{QuantifierKind::All, "x", var("xs"), var("p")}), {"xs", "p"}},
      {Expr(PatternPredicateExpr{with_props}), {"1", "2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(child_texts(c.expr), c.children) << expr_to_text(c.expr);
  }

  // Height counts every level, including expressions reached through patterns and statements.
  EXPECT_EQ(expr_height(var("x")), 1u);
  // Two negations, the addition and its operands make four levels.
  EXPECT_EQ(expr_height(not_(not_(bin(var("a"), BinaryOperator::Add, lit(1))))), 4u);
  Expr nested(ExistsSubqueryExpr{Statement(
      ReturnStatement{ReturnClause{{ReturnItem{call("f", {not_(var("x"))}), std::nullopt}}, false},
                      {},
                      std::nullopt,
                      std::nullopt})});
  // Subquery, call, negation and variable make four; the statement and the return item in between
  // add no level.
  EXPECT_EQ(expr_height(nested), 4u);
}

// Each block drops its tree at the closing brace, which is where a destructor recursing once per
// level would exhaust the stack. Moving `e` into its new parent keeps each step cheap; copying
// would repeat the whole chain every time.
TEST(AstDestroy, MillionDeepChainsDoNotOverflowTheStack) {
  constexpr int kDepth = 1'000'000;
  {
    Expr e = var("x");
    for (int i = 0; i < kDepth; ++i) e = not_(std::move(e));
  }
  {
    Expr e = lit(1);
    for (int i = 0; i < kDepth; ++i) e = bin(std::move(e), Op::Add, lit(1));
  }
  {
    Expr e = var("x");
    for (int i = 0; i < kDepth; ++i) {
      // Filled with `push_back` because a braced vector initialiser copies its elements. Each turn
      // adds a list and an index around it, so this chain is two levels deeper per step and runs
      // through children held in a vector.
      std::vector<Expr> items;
      items.push_back(std::move(e));
      e = Expr(IndexExpr{list(std::move(items)), lit(0)});
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace tessaryn::cypher
