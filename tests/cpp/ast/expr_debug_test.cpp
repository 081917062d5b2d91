// The structural debug text of expressions and literals, spans included, for each kind of node.
#include <gtest/gtest.h>

#include <string>

#include "ast/tree_builders.h"
#include "cypher/ast/ast.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// The expected texts are themselves C++ literals, so the string case reads String("a\"b\n") once
// unescaped: the quote and the newline are both written as escapes. The whole float 2.0 keeps its
// ".0", which tells it apart from an I64.
TEST(ExprDebug, LiteralsPrintTheirVariant) {
  const std::pair<LiteralValue, const char*> cases[] = {
      {LiteralValue(), "Null"},
      {LiteralValue(true), "Bool(true)"},
      {LiteralValue(int64_t{-5}), "I64(-5)"},
      {LiteralValue(2.0), "F64(2.0)"},
      {LiteralValue(1e-7), "F64(1e-7)"},
      {LiteralValue(std::string("a\"b\n")), "String(\"a\\\"b\\n\")"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows each variant that differs.
  for (const auto& [value, text] : cases) EXPECT_EQ(value.debug_string(), text);
}

// Spans are written with the four numbers of the parsed text; the built trees have zero spans.
std::string zero = "Span { start: 0, end: 0, line: 0, col: 0 }";
// Wraps a kind's text as a hand-built node prints it. A child expression carries a span of its
// own, so nested texts must go through e() once per level.
std::string e(const std::string& kind) { return "Expr { kind: " + kind + ", span: " + zero + " }"; }

// Start and end are offsets with the end exclusive, while line and col count from 1. In "1 + n.x"
// the property starts at offset 4, so its span is 4 to 7 with col 5, and the sum covers both
// operands, 0 to 7.
TEST(ExprDebug, ParsedExpressionsKeepTheirSpans) {
  auto param = build_expr("$id");
  // Stops the test before an empty result is dereferenced below.
  ASSERT_TRUE(param.has_value());
  EXPECT_EQ(param->debug_string(),
            "Expr { kind: Parameter(\"id\"), span: Span { start: 0, end: 3, line: 1, col: 1 } }");
  auto sum = build_expr("1 + n.x");
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->debug_string(),
            "Expr { kind: BinaryOp { left: Expr { kind: Literal(I64(1)), span: Span { start: 0, "
            "end: 1, line: 1, col: 1 } }, op: Add, right: Expr { kind: Property(\"n\", \"x\"), "
            "span: Span { start: 4, end: 7, line: 1, col: 5 } } }, span: Span { start: 0, end: 7, "
            "line: 1, col: 1 } }");
}

TEST(ExprDebug, EveryKindHasItsForm) {
  const Expr one = lit(1);
  const std::string one_text = e("Literal(I64(1))");
  // Corresponds to (a:A)<-[:R*1..50]-(), so the text covers named and unnamed elements, a
  // direction other than the default arrow and a bounded length.
  Pattern pattern{{NodePattern{"a", {"A"}, {}},
                   RelPattern{std::nullopt, {"R"}, {}, Direction::Incoming, VarLength{1, 50}},
                   NodePattern{std::nullopt, {}, {}}},
                  std::nullopt,
                  ShortestPathMode::None};
  pattern.elements[0] = NodePattern{"a", {"A"}, {}};
  // The property is added after construction, through the variant's node alternative; std::get
  // throws if element 0 is not a NodePattern.
  std::get<NodePattern>(pattern.elements[0]).properties.set("k", lit(1));
  const std::string pattern_text =
      "Pattern { elements: [Node(NodePattern { variable: Some(\"a\"), labels: [\"A\"], "
      "properties: {\"k\": " +
      one_text +
      "} }), Relationship(RelPattern { variable: None, rel_types: [\"R\"], properties: {}, "
      "direction: Incoming, var_length: Some((1, 50)) }), Node(NodePattern { variable: None, "
      "labels: [], properties: {} })], path_variable: None, shortest_path_mode: None }";

  // An absent optional prints None and a present one Some(...). A map literal prints as a list of
  // pairs, [("a", ...)], whereas the properties of a pattern print as a map, {"k": ...}.
  const std::pair<Expr, std::string> cases[] = {
      {var("n"), e("Variable(\"n\")")},
      {not_(one), e("Not(" + one_text + ")")},
      {Expr(IsNullExpr{one}), e("IsNull(" + one_text + ")")},
      {Expr(IsNotNullExpr{one}), e("IsNotNull(" + one_text + ")")},
      {Expr(FunctionCallExpr{"count", {one}, true, "count(DISTINCT 1)"}),
       e("FunctionCall { name: \"count\", args: [" + one_text +
         "], distinct: true, original_text: Some(\"count(DISTINCT 1)\") }")},
      {Expr(CaseExpr{std::nullopt, {{one, one}}, Box<Expr>(one)}),
       e("Case { operand: None, alternatives: [(" + one_text + ", " + one_text +
         ")], default: Some(" + one_text + ") }")},
      {list({one, one}), e("List([" + one_text + ", " + one_text + "])")},
      {Expr(ListComprehensionExpr{"x", one, std::nullopt, Box<Expr>(one)}),
       e("ListComprehension { variable: \"x\", list_expr: " + one_text +
         ", filter: None, map_expr: Some(" + one_text + ") }")},
      {Expr(PatternComprehensionExpr{"p", pattern, std::nullopt, one}),
       e("PatternComprehension { path_variable: Some(\"p\"), pattern: " + pattern_text +
         ", where_clause: None, map_expr: " + one_text + " }")},
      {Expr(ExistsExpr{{pattern}, Box<Expr>(one)}),
       e("Exists { patterns: [" + pattern_text + "], where_clause: Some(" + one_text + ") }")},
      {Expr(ExistsSubqueryExpr{Statement(
           ReturnStatement{ReturnClause{{ReturnItem{one, "x"}}}, {}, std::nullopt, std::nullopt})}),
       e("ExistsSubquery(Return(ReturnStatement { return_clause: ReturnClause { items: "
         "[ReturnItem { expr: " +
         one_text +
         ", alias: Some(\"x\") }], distinct: false }, order_by: [], skip: None, limit: None "
         "}))")},
      {Expr(MapLiteralExpr{{{"a", one}}}), e("MapLiteral([(\"a\", " + one_text + ")])")},
      {Expr(IndexExpr{one, one}), e("Index { expr: " + one_text + ", index: " + one_text + " }")},
      {Expr(DotAccessExpr{one, "k"}), e("DotAccess { expr: " + one_text + ", key: \"k\" }")},
      {Expr(SliceExpr{one, std::nullopt, Box<Expr>(one)}),
       e("Slice { expr: " + one_text + ", start: None, end: Some(" + one_text + ") }")},
      {Expr(QuantifierExpr{QuantifierKind::All, "x", one, one}),
       e("Quantifier { kind: All, variable: \"x\", list_expr: " + one_text +
         ", predicate: " + one_text + " }")},
      {Expr(HasLabelExpr{"n", {"A", "B"}}), e("HasLabel(\"n\", [\"A\", \"B\"])")},
      {Expr(PatternPredicateExpr{pattern}), e("PatternPredicate(" + pattern_text + ")")},
      {star(), e("Star")},
  };
  for (const auto& [expr, text] : cases) EXPECT_EQ(expr.debug_string(), text);
}

// The tree must be printed, and also destroyed, within the thread's stack, as chain lives inside
// the lambda. Two MiB over 4096 levels leaves about 512 bytes a level, so a larger recursive frame
// per level would overflow.
TEST(ExprDebug, ADeepTreePrintsOnASmallStack) {
  run_on_thread(kTwoMiB, [] {
    Expr chain = lit(0);
    // Each step moves the previous tree into the left operand, which makes the chain one level
    // deeper without copying it.
    for (int i = 0; i < 4096; ++i) chain = bin(std::move(chain), BinaryOperator::Add, lit(1));
    const std::string text = chain.debug_string();
    // Only the two ends are compared: the outermost node opens the text, with another BinaryOp as
    // its left operand, and its own span closes it.
    EXPECT_TRUE(text.starts_with("Expr { kind: BinaryOp { left: Expr { kind: BinaryOp"));
    EXPECT_TRUE(text.ends_with(zero + " }"));
  });
}

}  // namespace
}  // namespace tessaryn::cypher
