/*
 * Checks two ways of writing an expression as text. expr_to_text gives a display form that may
 * lose detail, and is compared with fixed strings for hand-built trees. expr_to_query_text gives
 * query syntax, which is parsed and written again to show that the text is stable. The literal
 * writer append_literal is tested further: its output runs as a query in an in-memory database,
 * and the value that comes back is compared by type and bits.
 */
#include "cypher/ast/expr_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ast/tree_builders.h"
#include "cypher/parser/mod.h"
#include "db.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;
using Op = BinaryOperator;

// One hand-built tree and its expected display text, shared by the table tests of expr_to_text.
struct TextCase {
  Expr expr;
  const char* text;
};

// A left operand of equal precedence stands bare and a right one gets parentheses, so a - b - c
// and a - (b - c) stay distinct. The power operator follows the same rule: the left-nested tree is
// 2 ^ 3 ^ 2, the right-nested one 2 ^ (3 ^ 2). NOT writes its operand without parentheses,
// whatever the operand is.
TEST(ExprText, BinaryOperatorsParenthesiseByPrecedenceAndSide) {
  TextCase cases[] = {
      {bin(bin(var("a"), Op::Sub, var("b")), Op::Sub, var("c")), "a - b - c"},
      {bin(var("a"), Op::Sub, bin(var("b"), Op::Sub, var("c"))), "a - (b - c)"},
      {bin(bin(var("a"), Op::Add, var("b")), Op::Mul, var("c")), "(a + b) * c"},
      {bin(bin(var("a"), Op::Mul, var("b")), Op::Add, var("c")), "a * b + c"},
      {bin(lit(2), Op::Pow, bin(lit(3), Op::Pow, lit(2))), "2 ^ (3 ^ 2)"},
      {bin(bin(lit(2), Op::Pow, lit(3)), Op::Pow, lit(2)), "2 ^ 3 ^ 2"},
      {bin(var("a"), Op::Or, bin(var("b"), Op::And, var("c"))), "a OR b AND c"},
      {bin(bin(var("a"), Op::Or, var("b")), Op::And, var("c")), "(a OR b) AND c"},
      {not_(bin(var("a"), Op::Or, var("b"))), "NOT a OR b"},
      {bin(lit(0), Op::Sub, prop("n", "x")), "0 - n.x"},
      {bin(var("a"), Op::Xor, bin(var("b"), Op::Or, var("c"))), "a XOR (b OR c)"},
      {bin(prop("n", "name"), Op::StartsWith, lits("A")), "n.name STARTS WITH 'A'"},
      {bin(var("x"), Op::In, list({})), "x IN []"},
      {bin(var("s"), Op::RegexMatch, lits(".*")), "s =~ '.*'"},
      {bin(bin(var("a"), Op::Eq, var("b")), Op::Neq, var("c")), "a = b <> c"},
      {bin(var("a"), Op::Mod, bin(var("b"), Op::Div, var("c"))), "a % (b / c)"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr_to_text(c.expr), c.text);
}

// The display form of a float has no exponent and drops the point of a whole number, so litf(1.0)
// and lit(1) look alike. Strings are put in single quotes with no escaping, as 'a'b' shows.
TEST(ExprText, Literals) {
  TextCase cases[] = {
      {litf(1.0), "1"},
      {litf(2.5), "2.5"},
      {litf(0.1), "0.1"},
      {litf(1e20), "100000000000000000000"},
      {litf(1e-7), "0.0000001"},
      {litf(-0.0), "-0"},
      {litf(-1.5), "-1.5"},
      // Shortest digits, then zeros: not the exact binary value of the double.
      {litf(1e23), "100000000000000000000000"},
      {litf(-2.5e25), "-25000000000000000000000000"},
      {litf(123456.789), "123456.789"},
      {litf(0.30000000000000004), "0.30000000000000004"},
      {litf(1.25e-5), "0.0000125"},
      {litf(100.0), "100"},
      {litf(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {litf(std::numeric_limits<double>::infinity()), "inf"},
      {litf(-std::numeric_limits<double>::infinity()), "-inf"},
      {lit(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {lit(42), "42"},
      {lits("a'b"), "'a'b'"},
      {litb(true), "true"},
      {litb(false), "false"},
      {null_lit(), "null"},
      {list({lit(1), lits("x"), null_lit()}), "[1, 'x', null]"},
      {list({}), "[]"},
      {Expr(MapLiteralExpr{}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr_to_text(c.expr), c.text);
  // The extremes check the count of zeros. The 5 of 5e-324 is the 324th decimal, so 323 zeros come
  // before it; 1.5e300 has 301 digits, which is "15" and 299 zeros; the largest double has 309
  // digits, 17 significant ones and 292 zeros.
  EXPECT_EQ(float_to_text(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(float_to_text(1.5e300), "15" + std::string(299, '0'));
  EXPECT_EQ(float_to_text(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
}

// Dot access is written flat on a variable or a property chain, but an index or a parameter below
// it is put in parentheses. Indexing and IS NULL add none, so the sum a + b indexed by 0 reads a +
// b[0]. A call with original text shows that text unchanged, and one without arguments shows a
// star, as in rand(*). CASE collapses to its keyword, and the kinds at the end of the table to
// _expr.
TEST(ExprText, AccessesCallsAndCollapsedKinds) {
  std::vector<std::pair<std::string, Expr>> map_entries;
  map_entries.emplace_back("a", lit(1));
  map_entries.emplace_back("b", prop("n", "x"));

  // One empty node is enough, since the kinds that hold this pattern print as _expr and its
  // contents do not show.
  Pattern pattern;
  pattern.elements.push_back(NodePattern{});

  TextCase cases[] = {
      {Expr(MapLiteralExpr{std::move(map_entries)}), "{a: 1, b: n.x}"},
      {Expr(DotAccessExpr{prop("n", "address"), "city"}), "n.address.city"},
      {Expr(DotAccessExpr{Expr(DotAccessExpr{prop("n", "a"), "b"}), "c"}), "n.a.b.c"},
      {Expr(DotAccessExpr{var("n"), "name"}), "n.name"},
      {Expr(DotAccessExpr{Expr(IndexExpr{list({var("m")}), lit(0)}), "x"}), "([m][0]).x"},
      {Expr(DotAccessExpr{Expr(ParameterExpr{"p"}), "k"}), "($p).k"},
      {Expr(SliceExpr{var("x"), Expr(lit(1)), std::nullopt}), "x[1..]"},
      {Expr(SliceExpr{var("x"), std::nullopt, Expr(lit(2))}), "x[..2]"},
      {Expr(SliceExpr{var("x"), std::nullopt, std::nullopt}), "x[..]"},
      {Expr(IndexExpr{bin(var("a"), Op::Add, var("b")), lit(0)}), "a + b[0]"},
      {Expr(HasLabelExpr{"n", {"Person", "Admin"}}), "(n:Person:Admin)"},
      {Expr(ParameterExpr{"name"}), "$name"},
      {Expr(IsNullExpr{bin(var("a"), Op::Add, lit(1))}), "a + 1 IS NULL"},
      {Expr(IsNotNullExpr{var("a")}), "a IS NOT NULL"},
      {star(), "*"},
      {call("count", {star()}), "count(*)"},
      {call("rand", {}), "rand(*)"},
      {call("sum", {prop("n", "x")}, true), "sum(DISTINCT n.x)"},
      {call("coalesce", {var("a"), bin(var("b"), Op::Add, lit(1))}), "coalesce(a, b + 1)"},
      {Expr(FunctionCallExpr{"count", {var("n")}, false, "COUNT( n )"}), "COUNT( n )"},
      {Expr(CaseExpr{std::nullopt, {}, Expr(lit(1))}), "CASE"},
      {Expr(ListComprehensionExpr{"x", var("xs"), std::nullopt, std::nullopt}), "_expr"},
      {Expr(QuantifierExpr{QuantifierKind::Any, "x", var("xs"), litb(true)}), "_expr"},
      {Expr(PatternPredicateExpr{pattern}), "_expr"},
      {Expr(ExistsExpr{{pattern}, std::nullopt}), "_expr"},
      {Expr(PatternComprehensionExpr{std::nullopt, pattern, std::nullopt, var("b")}), "_expr"},
      {Expr(ExistsSubqueryExpr{Statement(ReturnStatement{})}), "_expr"},
  };
  for (const auto& c : cases) EXPECT_EQ(expr_to_text(c.expr), c.text);
}

// The expression of `RETURN <text> AS v`.
std::optional<Expr> returned(const std::string& text) {
  // The empty result covers both a text that does not parse and a statement that is not a plain
  // RETURN. The expression is returned as a copy, so it outlives the parsed statement.
  auto parsed = parse_query("RETURN " + text + " AS v");
  if (!parsed) return std::nullopt;
  const auto* statement = parsed->as<ReturnStatement>();
  if (statement == nullptr) return std::nullopt;
  return statement->return_clause.items.at(0).expr;
}

// Query text: read back, the same text again, so the same expression; each case as the parser
// builds it from the text on the left.
TEST(ExprText, QueryTextWritesTheExpressionAsAQueryDoes) {
  // Where the two sides differ, the writer has normalised the text: double quotes become single
  // ones, .5 becomes 0.5, and [*] gets its lower bound as [*1..]. Differences in meaning stay: 1.0
  // keeps its point so that it reads back as a float, and a negated x is not turned into 0 - x.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1.0"},
      {"-(1.0)", "-1.0"},
      {"- x", "-x"},
      {"-(a + b) * 2", "-(a + b) * 2"},
      {"0 - x", "0 - x"},
      {"-2 ^ 2", "-2 ^ 2"},
      {"'it\\'s'", "'it\\'s'"},
      {"\"say \\\"hi\\\"\"", "'say \"hi\"'"},
      {"'a\\nb\\\\c'", "'a\\nb\\\\c'"},
      {"1e300", "1e+300"},
      {".5", "0.5"},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b' END", "CASE x WHEN 1 THEN 'a' ELSE 'b' END"},
      {"CASE WHEN x > 1 THEN 2 END", "CASE WHEN x > 1 THEN 2 END"},
      {"[x IN xs WHERE x > 1.5 | x * 2]", "[x IN xs WHERE x > 1.5 | x * 2]"},
      {"all(x IN xs WHERE x.k = 'a')", "all(x IN xs WHERE x.k = 'a')"},
      {"none(x IN xs WHERE x)", "none(x IN xs WHERE x)"},
      {"[(a)-[:R*1..3]->(b:L {k: 2.0}) WHERE b.k > 1 | b.k]",
       "[(a)-[:R*1..3]->(b:L {k: 2.0}) WHERE b.k > 1 | b.k]"},
      {"EXISTS { (a)<-[r:R|S]-(b) WHERE b.k = 'x' }",
       "EXISTS { (a)<-[r:R|S]-(b) WHERE b.k = 'x' }"},
      {"(a)-[*]-(b)", "(a)-[*1..]-(b)"},
      {"a:Person:Admin", "a:Person:Admin"},
      {"count( DISTINCT n.k )", "count(DISTINCT n.k)"},
      {"`odd name`.`a b`", "`odd name`.`a b`"},
      {"{`a key`: 1, b: [1.5, null]}", "{`a key`: 1, b: [1.5, null]}"},
      {"xs[-1]", "xs[-1]"},
      {"(-1)[0]", "(-1)[0]"},
  };
  for (const auto& [written, expected] : cases) {
    const std::optional<Expr> first = returned(written);
    ASSERT_TRUE(first) << written;
    const std::string text = expr_to_query_text(*first);
    EXPECT_EQ(text, expected) << written;
    // The second pass parses the written text, not the original, and must give the same text
    // again. A form that changed on each pass would fail here even if its first text were as
    // expected.
    const std::optional<Expr> again = returned(text);
    ASSERT_TRUE(again) << text << " does not parse";
    EXPECT_EQ(expr_to_query_text(*again), text) << written;
  }
}

// Each literal's query text reads back as the same value: kind and bits, NaN as NaN.
TEST(ExprText, QueryTextOfALiteralReadsBackAsItsValue) {
  // The values include the edges where text easily loses something: the smallest and largest
  // doubles, both zeros, the int64 limits, control bytes, multi-byte UTF-8 and the empty string.
  // The int64 minimum matters because its digits without the sign are one above the int64 maximum.
  const LiteralValue values[] = {
      LiteralValue(1.0),
      LiteralValue(-1.5),
      LiteralValue(0.1),
      LiteralValue(0.30000000000000004),
      LiteralValue(1e20),
      LiteralValue(1e23),
      LiteralValue(1e-7),
      LiteralValue(5e-324),
      LiteralValue(1.7976931348623157e308),
      LiteralValue(-0.0),
      LiteralValue(0.0),
      LiteralValue(std::numeric_limits<double>::quiet_NaN()),
      LiteralValue(std::numeric_limits<double>::infinity()),
      LiteralValue(-std::numeric_limits<double>::infinity()),
      LiteralValue(std::numeric_limits<int64_t>::min()),
      LiteralValue(std::numeric_limits<int64_t>::max()),
      LiteralValue(int64_t{0}),
      LiteralValue(std::string("it's")),
      LiteralValue(std::string("back\\slash \"quoted\"")),
      LiteralValue(std::string("line\nnext\ttab\r\b\f")),
      LiteralValue(std::string("\x01\x1f\x7f")),
      LiteralValue(std::string("caf\xc3\xa9 \xe2\x82\xac")),
      LiteralValue(std::string()),
      LiteralValue(true),
      LiteralValue(),
  };
  auto db = Database::open_memory();
  ASSERT_TRUE(db) << db.error().to_string();
  for (const LiteralValue& value : values) {
    std::string text;
    // append_literal adds to the string it is given, so each value starts with an empty one.
    append_literal(text, value);
    auto rows = (*db)->run_query("RETURN " + text + " AS v", nullptr);
    // Exactly one row must exist before front() is used; the error text is read only when the
    // query failed.
    ASSERT_TRUE(rows && rows->size() == 1) << text << (rows ? "" : rows.error().to_string());
    const Value& got = *rows->front().get("v");
    // The visit picks the expected type from the literal's own variant. An ASSERT inside the
    // lambda returns from the lambda only, so the loop goes on with the next value.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            EXPECT_TRUE(got.is_null()) << text;
          } else if constexpr (std::is_same_v<V, double>) {
            ASSERT_TRUE(got.is<double>()) << text;
            // NaN compares unequal to itself, so only its kind is checked, not its bits.
            if (std::isnan(v)) {
              EXPECT_TRUE(std::isnan(got.as<double>())) << text;
            } else {
              // Comparing bits tells -0.0 from 0.0, which == treats as equal.
              EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as<double>()),
                        std::bit_cast<std::uint64_t>(v))
                  << text;
            }
          } else {
            // For bool, integer and string the result must hold the same C++ type, so an integer
            // that came back as a float fails here.
            ASSERT_TRUE(got.is<V>()) << text;
            EXPECT_EQ(got.as<V>(), v) << text;
          }
        },
        static_cast<const LiteralValue::variant&>(value));
  }
}

}  // namespace
}  // namespace tessaryn::cypher
