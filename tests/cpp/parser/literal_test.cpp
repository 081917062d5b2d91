/*
 * Drives literal texts through the grammar and the expression builder, then checks the stored
 * value or the exact error text. Good texts go through value_of, which unwraps the single
 * LiteralExpr; bad ones go through error_of, which prints the error. finish_integer_literal and
 * unescape_string_literal are also called directly. The tables sit at the edges of each literal
 * kind: 64-bit bounds, float overflow and underflow, odd escapes and mixed letter case.
 */
#include "cypher/parser/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parser/expr_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// A failed build or another root node records a test failure and yields the default LiteralValue.
// NULL yields that same value, so only the recorded failure tells them apart.
LiteralValue value_of(const std::string& text) {
  auto e = build_expr(text);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error().to_string());
  if (!e) return LiteralValue();
  const auto* lit = e->as<LiteralExpr>();
  EXPECT_NE(lit, nullptr) << text;
  return lit ? lit->value : LiteralValue();
}

TEST(Literal, Integers) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // The minus sign has to be part of the literal: INT64_MIN has the magnitude 2^63, which no
  // positive int64_t can hold before negation.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
      {"0X00000000000000000000ff", 255},
      {"0o17", 15},
      {"0O17", 15},
      {"007", 7},
      {"-0", 0},
      {"-0x10", -16},
  };
  for (const auto& c : cases) {
    LiteralValue v = value_of(c.text);
    ASSERT_TRUE(std::holds_alternative<int64_t>(v)) << c.text;
    EXPECT_EQ(std::get<int64_t>(v), c.value) << c.text;
  }
}

TEST(Literal, IntegerErrors) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // The wording depends on the base. Decimal is too large from 2^63 on, while hex and octal report
  // a failed conversion at 2^63 and "too large" only from 2^64.
  const Case cases[] = {
      {"9223372036854775808", "number too large to fit in target type"},
      {"-9223372036854775809", "number too small to fit in target type"},
      {"0x8000000000000000", "out of range integral type conversion attempted"},
      {"-0x8000000000000001", "integer overflow"},
      {"0x10000000000000000", "number too large to fit in target type"},
      {"0o2000000000000000000000", "number too large to fit in target type"},
      {"0o1000000000000000000000", "out of range integral type conversion attempted"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text),
              std::string("SyntaxError(Other) at parse: invalid integer literal: ") + c.reason)
        << c.text;
  EXPECT_EQ(finish_integer_literal(uint64_t{1} << 63, true).value(), INT64_MIN);
  EXPECT_EQ(finish_integer_literal(5, true).value(), -5);
}

TEST(Literal, Floats) {
  struct Case {
    const char* text;
    double value;
  };
  // Underflow is no error: 1.0e-400 becomes 0, while 1.0e309 below is refused.
  const Case cases[] = {{"1.5", 1.5},          {"-2.25", -2.25},  {"1.0e3", 1000.0},
                        {"1.5E-3", 0.0015},    {"1.0e-400", 0.0}, {"4.9e-324", 4.9e-324},
                        {"2.5e-310", 2.5e-310}};
  for (const auto& c : cases) {
    LiteralValue v = value_of(c.text);
    ASSERT_TRUE(std::holds_alternative<double>(v)) << c.text;
    EXPECT_EQ(std::get<double>(v), c.value) << c.text;
  }
  // Since -0.0 == 0.0, only signbit can show that the sign is dropped.
  LiteralValue minus_zero = value_of("-0.0");
  ASSERT_TRUE(std::holds_alternative<double>(minus_zero));
  EXPECT_FALSE(std::signbit(std::get<double>(minus_zero)));
  for (const char* text : {"1.0e309", "-1.0e309"})
    EXPECT_EQ(error_of(text), "SyntaxError(Other) at parse: floating point value overflow") << text;
}

TEST(Literal, StringsAndEscapes) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {R"('')", ""},          {R"("")", ""},        {R"('a\"b')", "a\"b"},
      {R"('a\'b')", "a'b"},   {R"('\/\\')", "/\\"}, {R"('\b\f\n\r\t')", "\b\f\n\r\t"},
      {R"('\q')", "\\q"},     {R"('\é')", "\\é"},   {R"('\u00e9')", "é"},
      {R"('\u00E9x')", "éx"}, {R"('\u+0e9')", "é"}, {R"("it's")", "it's"},
  };
  for (const auto& c : cases) {
    LiteralValue v = value_of(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << c.text;
    EXPECT_EQ(std::get<std::string>(v), c.value) << c.text;
  }
  struct Err {
    const char* text;
    const char* message;
  };
  // Surrogates are refused, and so are short or non-hex digits; the message repeats the escape as
  // written.
  const Err errors[] = {
      {R"('\uD800')", "invalid code point \\uD800"},
      {R"('\udfff')", "invalid code point \\udfff"},
      {R"('\u12')", "\\u12"},
      {R"('\u12zz')", "\\u12zz"},
      {R"('\u00é')", "\\u00é"},
  };
  for (const auto& e : errors)
    EXPECT_EQ(error_of(e.text),
              std::string("SyntaxError(InvalidUnicodeLiteral) at parse: InvalidUnicodeLiteral: ") +
                  e.message)
        << e.text;
  // A trailing backslash stays as it is.
  EXPECT_EQ(unescape_string_literal("a\\").value(), "a\\");
}

TEST(Literal, BooleansNullAndSpans) {
  EXPECT_EQ(value_of("TRUE"), LiteralValue(true));
  EXPECT_EQ(value_of("tRuE"), LiteralValue(true));
  EXPECT_EQ(value_of("False"), LiteralValue(false));
  EXPECT_EQ(value_of("NuLL"), LiteralValue());
  auto e = build_expr("1 + 'ab'");
  ASSERT_TRUE(e);
  // Offsets count from 0 and columns from 1; the span includes both quotes.
  EXPECT_EQ(e->as<BinaryOpExpr>()->right->span, (Span{4, 8, 1, 5}));
}

}  // namespace
}  // namespace tessaryn::cypher
