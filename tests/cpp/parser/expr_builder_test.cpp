/*
 * Pins down how query text becomes Expr trees: operator grouping, spans, calls, comprehensions,
 * quantifiers and the errors for refused input. Helpers from expr_test_util.h build an expression
 * from text, and the tests compare its printed shape, its nodes or, through error_of, the message
 * of a failed build. Renamed grammar pairs drive the builder into guards that ordinary text does
 * not reach. The last two tests cover two separate limits, one on nested parse_expr calls and one
 * on tree height, and check that the shared depth counter returns to zero.
 */
#include <gtest/gtest.h>

#include "parser/expr_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

TEST(ExprBuilder, OperatorLevelsFoldLeftToRight) {
  struct Case {
    const char* text;
    const char* shape;
  };
  // Some shapes are not plain folds. A comparison chain turns into an And of neighbouring pairs,
  // so the middle operand of "a < b < c" appears twice. Unary minus is a subtraction from 0 unless
  // it stands before a number, and it binds tighter than ^, hence Pow(-2, 2) for "-2 ^ 2". The
  // first key on a bare variable gives Prop; later keys, and keys on a parenthesised or indexed
  // value, give Dot.
  const Case cases[] = {
      {"x", "x"},
      {"a OR b OR c", "Or(Or(a, b), c)"},
      {"a OR b XOR c AND d", "Or(a, Xor(b, And(c, d)))"},
      {"NOT a = b", "Not(Eq(a, b))"},
      {"NOT NOT a", "Not(Not(a))"},
      {"a < b < c", "And(Lt(a, b), Lt(b, c))"},
      {"NOT a < b < c", "Not(And(Lt(a, b), Lt(b, c)))"},
      {"a = b <> c >= d", "And(And(Eq(a, b), Neq(b, c)), Gte(c, d))"},
      {"a <= b > c", "And(Lte(a, b), Gt(b, c))"},
      {"10 - 4 - 3", "Sub(Sub(10, 4), 3)"},
      {"a * b / c % d", "Mod(Div(Mul(a, b), c), d)"},
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
      {"-x ^ 2", "Pow(Sub(0, x), 2)"},
      {"-2 ^ 2", "Pow(-2, 2)"},
      {"- x.k", "Sub(0, Prop(x, k))"},
      {"- - x", "Sub(0, Sub(0, x))"},
      {"(a OR b) AND c", "And(Or(a, b), c)"},
      {"a or b and not c", "Or(a, And(b, Not(c)))"},
      // predicates
      {"n.name IS NULL", "IsNull(Prop(n, name))"},
      {"n.name is not null", "IsNotNull(Prop(n, name))"},
      {"a + 1 IS NULL", "IsNull(Add(a, 1))"},
      {"NOT a IS NULL", "Not(IsNull(a))"},
      {"(a IS NULL) IS NULL", "IsNull(IsNull(a))"},
      {"x IN [1, 2]", "In(x, [1, 2])"},
      {"name STARTS WITH 'A' + b", "StartsWith(name, Add('A', b))"},
      {"name ENDS WITH 'z'", "EndsWith(name, 'z')"},
      {"name CONTAINS 'q'", "Contains(name, 'q')"},
      {"name =~ 'a.*'", "RegexMatch(name, 'a.*')"},
      // atoms and postfix chains
      {"n.address.city", "Dot(Prop(n, address), city)"},
      {"(n).name", "Dot(n, name)"},
      {"$map.k", "Dot($map, k)"},
      {"n.items[0].x", "Dot(Index(Prop(n, items), 0), x)"},
      {"m['a'][0]", "Index(Index(m, 'a'), 0)"},
      {"[1, 2][0]", "Index([1, 2], 0)"},
      {"list[1..3]", "list[1..3]"},
      {"list[1..]", "list[1..]"},
      {"list[..3]", "list[..3]"},
      {"list[-2..]", "list[-2..]"},
      {"`my var`.`my key`", "Prop(my var, my key)"},
      {"`n`", "n"},
      {"{a: 1, a: 2}", "{a: 1, a: 2}"},
      {"{`k`: 1}", "{k: 1}"},
      {"[]", "[]"},
      {"$p", "$p"},
      {"*", "*"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'c' END", "CASE"},
      {"[x IN xs WHERE x > 1 | x * 2]", "_expr"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of(c.text), c.shape) << c.text;
}

TEST(ExprBuilder, Spans) {
  using Pick = const Expr& (*)(const Expr&);
  // The pickers capture nothing, so they convert to the plain function pointer that the table
  // stores. Each expects one kind of root node: "- x" can use left because its root is the
  // subtraction 0 - x.
  const Pick whole = [](const Expr& e) -> const Expr& { return e; };
  const Pick negated = [](const Expr& e) -> const Expr& { return *e.as<NotExpr>()->expr; };
  const Pick left = [](const Expr& e) -> const Expr& { return *e.as<BinaryOpExpr>()->left; };
  const Pick right = [](const Expr& e) -> const Expr& { return *e.as<BinaryOpExpr>()->right; };
  struct Case {
    const char* text;
    Pick pick;
    Span span;
  };
  // A span is {start, end, line, column}: byte offsets from 0 with the end exclusive, then line
  // and column from 1. In "'é' + b" the é takes two bytes but one column, so b is at byte 7 and
  // also at column 7. Nodes without text of their own borrow a wider span: the 0 made for "- x"
  // covers all three bytes, and the inner NOT of "NOT NOT a" starts at 0 like the outer one.
  const Case cases[] = {
      {"a OR b OR c", whole, {0, 11, 1, 1}},
      {"NOT NOT a", whole, {0, 9, 1, 1}},
      {"NOT NOT a", negated, {0, 9, 1, 1}},
      {"x IN [1, 2]", whole, {0, 11, 1, 1}},
      {"n.name IS NULL", whole, {0, 14, 1, 1}},
      {"m['a'][0]", whole, {0, 9, 1, 1}},
      {"- x", left, {0, 3, 1, 1}},
      // Lines and columns count characters; "\r\n" is one break.
      {"'é' +\r\n  b", right, {10, 11, 2, 3}},
      {"'é' + b", right, {7, 8, 1, 7}},
      {"1 + $p", right, {4, 6, 1, 5}},
  };
  for (const auto& c : cases) {
    auto e = build_expr(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(c.pick(*e).span, c.span) << c.text;
  }
}

TEST(ExprBuilder, FunctionCalls) {
  auto e = build_expr("COUNT( * )");
  ASSERT_TRUE(e);
  const auto* call = e->as<FunctionCallExpr>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->name, "COUNT");
  // original_text keeps the call exactly as typed, inner spaces included, and expr_to_text below
  // gives that text back.
  EXPECT_EQ(call->original_text, "COUNT( * )");
  ASSERT_EQ(call->args.size(), 1u);
  EXPECT_TRUE(call->args[0].is<StarExpr>());
  EXPECT_EQ(call->args[0].span, (Span{7, 8, 1, 8}));
  EXPECT_EQ(expr_to_text(*e), "COUNT( * )");

  auto dotted = build_expr("datetime.fromEpochMillis(x)");
  ASSERT_TRUE(dotted);
  // The dotted name is stored in lower case, while COUNT, myFunc and stDevP keep their spelling.
  // Code that looks up a call by name has to allow for both.
  EXPECT_EQ(dotted->as<FunctionCallExpr>()->name, "datetime.fromepochmillis");
  EXPECT_EQ(dotted->as<FunctionCallExpr>()->original_text, "datetime.fromEpochMillis(x)");

  auto unknown = build_expr("myFunc(1, 2)");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->as<FunctionCallExpr>()->name, "myFunc");
  EXPECT_EQ(unknown->as<FunctionCallExpr>()->args.size(), 2u);

  auto stdevp = build_expr("stDevP(x)");
  ASSERT_TRUE(stdevp);
  EXPECT_EQ(stdevp->as<FunctionCallExpr>()->name, "stDevP");

  auto rand = build_expr("rand()");
  ASSERT_TRUE(rand);
  EXPECT_TRUE(rand->as<FunctionCallExpr>()->args.empty());

  // Equality sees the letter case of a function name but not positions: in the next pair the
  // literal 1 starts at byte 8 in one text and at byte 12 in the other, and the trees still
  // compare equal.
  EXPECT_FALSE(expr_eq(*build_expr("count(n)"), *build_expr("COUNT(n)")));
  EXPECT_TRUE(expr_eq(*build_expr("n.age + 1"), *build_expr("n.age   +   1")));
}

TEST(ExprBuilder, CaseAndComprehensions) {
  auto c = build_expr("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END");
  ASSERT_TRUE(c);
  const auto* k = c->as<CaseExpr>();
  ASSERT_NE(k, nullptr);
  // Two dereferences are needed: the operand is optional, and what it holds is itself a handle to
  // the expression.
  EXPECT_EQ(shape(**k->operand), "x");
  // This must be an ASSERT, since the next line indexes the second alternative.
  ASSERT_EQ(k->alternatives.size(), 2u);
  EXPECT_EQ(shape(k->alternatives[1].second), "'b'");
  EXPECT_EQ(shape(**k->default_), "'c'");
  EXPECT_EQ(c->span, (Span{0, 51, 1, 1}));

  auto searched = build_expr("CASE WHEN x > 1 THEN 'a' END");
  ASSERT_TRUE(searched);
  // Without an operand or an ELSE the builder leaves the members empty; it does not fill in a null
  // literal.
  EXPECT_FALSE(searched->as<CaseExpr>()->operand);
  EXPECT_FALSE(searched->as<CaseExpr>()->default_);

  struct Comp {
    const char* text;
    bool filter, map;
  };
  // Filter and map are independent, so the table runs through all four combinations of the two.
  const Comp comps[] = {{"[x IN list]", false, false},
                        {"[x IN list WHERE x > 1]", true, false},
                        {"[x IN list | x * 2]", false, true},
                        {"[x IN list WHERE x > 1 | x * 2]", true, true}};
  for (const auto& comp : comps) {
    auto e = build_expr(comp.text);
    ASSERT_TRUE(e) << comp.text;
    const auto* lc = e->as<ListComprehensionExpr>();
    ASSERT_NE(lc, nullptr) << comp.text;
    EXPECT_EQ(lc->variable, "x");
    EXPECT_EQ(lc->filter.has_value(), comp.filter) << comp.text;
    EXPECT_EQ(lc->map_expr.has_value(), comp.map) << comp.text;
    EXPECT_EQ(e->span.end, std::string_view(comp.text).size());
  }
}

// DISTINCT arguments, quantifiers, label tests and dotted function names.
TEST(ExprBuilder, DistinctQuantifiersAndLabels) {
  const std::string texts[] = {"count(DISTINCT n.age)", "ALL(`a b` IN [1, 2] WHERE `a b` > 1)",
                               "n:Person:Person", "datetime.truncate(DISTINCT x)"};
  // Checking the grammar first separates a text that does not parse from one that parses but is
  // built wrongly.
  for (const auto& t : texts) ASSERT_TRUE(grammar_has(t)) << "grammar does not take: " << t;

  auto d = build_expr(texts[0]);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->as<FunctionCallExpr>()->distinct);
  EXPECT_EQ(shape(d->as<FunctionCallExpr>()->args.at(0)), "Prop(n, age)");

  auto q = build_expr(texts[1]);
  ASSERT_TRUE(q);
  const auto* quant = q->as<QuantifierExpr>();
  ASSERT_NE(quant, nullptr);
  EXPECT_EQ(quant->kind, QuantifierKind::All);
  // The backticks are dropped and the inner space is kept, so the variable and its uses in the
  // predicate share the name "a b".
  EXPECT_EQ(quant->variable, "a b");
  EXPECT_EQ(shape(*quant->predicate), "Gt(a b, 1)");
  EXPECT_EQ(q->span, (Span{0, texts[1].size(), 1, 1}));
  // Quantifier names are accepted in any of these letter cases, and an empty list is no obstacle
  // to building.
  for (const char* name : {"none", "Single", "ANY", "all"}) {
    auto e = build_expr(std::string(name) + "(x IN [] WHERE true)");
    ASSERT_TRUE(e) << name;
  }

  auto label = build_expr(texts[2]);
  ASSERT_TRUE(label);
  const auto* has = label->as<HasLabelExpr>();
  ASSERT_NE(has, nullptr);
  // Repeated labels are kept in source order, not merged.
  EXPECT_EQ(has->labels, (std::vector<std::string>{"Person", "Person"}));

  auto dotted = build_expr(texts[3]);
  ASSERT_TRUE(dotted);
  // DISTINCT is accepted in this dotted call, but the flag stays false, unlike for count above.
  EXPECT_FALSE(dotted->as<FunctionCallExpr>()->distinct);
}

// Shapes the grammar never produces, reached by renaming pairs: the guards answer in order.
TEST(ExprBuilder, GuardMessagesForForeignShapes) {
  using R = grammar::Rule;
  struct Case {
    const char* text;
    Relabel relabel;
    const char* message;
  };
  // A row with two renames breaks two guards at once, and its message shows which one runs first.
  // In the second row both the variable and the WHERE part are unrecognisable, and the variable is
  // reported.
  const Case cases[] = {
      {"[x IN xs WHERE x > 1]", {{R::ident, R::star}}, "missing variable in list comprehension"},
      {"[x IN xs WHERE x > 1]",
       {{R::ident, R::star}, {R::list_comp_where, R::star}},
       "missing variable in list comprehension"},
      {"[x IN xs]", {{R::expr, R::star}}, "missing list expression in list comprehension"},
      {"a + b", {{R::atom_expr, R::case_operand}}, "unexpected expr: case_operand"},
      {"a IS NULL", {{R::is_null_suffix, R::star}}, "unexpected predicate_expr suffix: star"},
      {"x[1..2]", {{R::slice_full, R::star}}, "unexpected subscript: star"},
      {"a = b", {{R::cmp_or_value, R::star}}, "unexpected bool primary: star"},
  };
  // The parameter is generic because the two tables differ in length, which is part of an array's
  // type; taking it by reference keeps that length for the loop.
  auto expect_messages = [](const auto& table) {
    for (const Case& c : table)
      EXPECT_EQ(error_of(c.text, c.relabel),
                std::string("SyntaxError(Other) at parse: ") + c.message)
          << c.text;
  };
  expect_messages(cases);

  const std::string quantifier = "any(x IN xs WHERE x > 1)";
  ASSERT_TRUE(grammar_has(quantifier)) << "grammar does not take: " << quantifier;
  const Case quantifier_cases[] = {
      {"any(x IN xs WHERE x > 1)",
       {{R::quantifier_name, R::star}, {R::ident, R::star}},
       "missing quantifier name"},
      {"any(x IN xs WHERE x > 1)",
       {{R::ident, R::star}, {R::where_clause, R::star}},
       "missing variable in quantifier"},
      {"any(x IN xs WHERE x > 1)", {{R::expr, R::star}}, "missing list expression in quantifier"},
      {"any(x IN xs WHERE x > 1)",
       {{R::where_clause, R::star}},
       "missing WHERE predicate in quantifier"},
      {"[(a)-->(b) | b.name]",
       {{R::pattern, R::star}, {R::expr, R::star}},
       "missing pattern in pattern comprehension"},
      {"[(a)-->(b) | b.name]",
       {{R::expr, R::star}},
       "missing map expression in pattern comprehension"},
  };
  expect_messages(quantifier_cases);
}

TEST(ExprBuilder, NestingGuardCountsParseExprCalls) {
  auto nested = [](int parens) {
    return std::string(parens, '(') + "1" + std::string(parens, ')');
  };
  // The counter outlives a single build, so it is cleared here to make the exact limits below
  // independent of earlier tests.
  expr_depth_slot() = 0;
  EXPECT_TRUE(build_expr(nested(255)));  // 256 parse_expr calls
  // Each level must be given back on success and on failure alike, or later builds would start
  // with less room.
  EXPECT_EQ(expr_depth_slot(), 0u);
  // With 256 parentheses the innermost "1" needs call number 257, the first one over the limit.
  EXPECT_EQ(error_of(nested(256)),
            "expression nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
            "  hint: simplify the query or split it into multiple statements");
  EXPECT_EQ(expr_depth_slot(), 0u);
  // NOT and unary minus count as levels too.
  std::string nots;
  // 255 NOTs and their operand use exactly 256 levels, so one more NOT is refused. The minus signs
  // below follow the same count.
  for (int i = 0; i < 255; ++i) nots += "NOT ";
  EXPECT_TRUE(build_expr(nots + "x"));
  EXPECT_NE(error_of(nots + "NOT x").find("expression nesting depth"), std::string::npos);
  EXPECT_TRUE(build_expr(std::string(255, '-') + "x"));
  EXPECT_NE(error_of(std::string(256, '-') + "x").find("expression nesting depth"),
            std::string::npos);
  EXPECT_EQ(expr_depth_slot(), 0u);
}

TEST(ExprBuilder, LongChainsAreRefusedAtTheSizeLimit) {
  constexpr size_t kMiB = 1 << 20;
  // Appends whole units while the result still fits into size bytes. For "1", "+1" and one MiB
  // that makes 524287 additions, far beyond the height cap.
  auto repeat = [](std::string head, const std::string& unit, size_t size) {
    while (head.size() + unit.size() <= size) head += unit;
    return head;
  };
  // Chains that the nesting guard does not count: the height cap refuses them.
  const std::string chains[] = {
      repeat("1", "+1", kMiB),        repeat("n", ".a", kMiB),     repeat("x", "[0]", kMiB / 8),
      repeat("a", " OR a", kMiB / 8), repeat("1", "<1", kMiB / 8), repeat("1", "*1", kMiB / 8),
  };
  for (const auto& text : chains) {
    std::string err = error_of(text);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(err.rfind("expression tree depth (", 0), 0u) << text.substr(0, 12) << ": " << err;
    EXPECT_NE(err.find("exceeds maximum of 4096"), std::string::npos) << err;
    EXPECT_EQ(expr_depth_slot(), 0u);
  }
  // A NOT chain is refused by the nesting guard.
  std::string nots = repeat("", "NOT ", kMiB - 1) + "x";
  // The reported depth is 257 although the text holds 262143 NOTs: the guard stops at the first
  // level over the limit instead of descending the whole chain.
  EXPECT_EQ(error_of(nots).rfind("expression nesting depth (257", 0), 0u);
  EXPECT_EQ(expr_depth_slot(), 0u);
  // A chain at the cap is accepted.
  EXPECT_TRUE(build_expr(repeat("1", "+1", 2 * 4095 + 1)));
  // 2 * 4095 + 1 bytes hold the first 1 and 4095 additions, a tree 4096 high counting the leaf.
  // One more addition makes it 4097, and the build fails.
  EXPECT_FALSE(build_expr(repeat("1", "+1", 2 * 4096 + 1)));
}

}  // namespace
}  // namespace tessaryn::cypher
