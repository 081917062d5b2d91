// The numeric functions through the function dispatcher: kinds of results, signed zeros, NaN,
// no domain errors, the two errors, round() with a precision, and rand().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"

namespace tessaryn::cypher {
namespace {

using testing::build_expr;

// Evaluates numeric function calls written as query text and compares each result or error with a
// table. SetUp opens an in-memory SQLite connection for each test, and eval parses the text and
// runs it on that connection with an empty row. No parameters are passed, so special inputs are
// built by arithmetic inside the text, such as 0.0 * -1.0 for negative zero. Value tables are
// compared through same(), which also accepts NaN where NaN is wanted.
class NumericFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite);
    ASSERT_TRUE(opened);
    conn_.emplace(std::move(*opened));
  }

  Result<Value> eval(const std::string& text) {
    auto expr = build_expr(text);
    // A parse failure is returned in the same Result as an evaluation failure, so callers check
    // only once.
    if (!expr) return tl::make_unexpected(expr.error());
    return eval_expr(*expr, row_, *conn_, nullptr);
  }

  // Empty until SetUp has opened the database; eval dereferences it without a check, so it must
  // not run earlier.
  std::optional<sqlite::Connection> conn_;
  Row row_;
};

// Bit-exact: signed zeros and NaN are told apart.
bool same(const Value& a, const Value& b) {
  // NaN is unequal to itself as a double, so a NaN result is matched by asking whether the other
  // side is NaN too.
  if (a.is<double>() && b.is<double>() && std::isnan(a.as<double>())) {
    return std::isnan(b.as<double>());
  }
  return a == b;
}

TEST_F(NumericFunctions, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* text;
    Value want;
  } cases[] = {
      {"abs(-5)", Value(5)},
      {"abs(0.0 * -1.0)", Value(0.0)},
      {"abs(-2.5)", Value(2.5)},
      {"abs('abc')", Value()},
      {"abs(null)", Value()},
      {"abs()", Value()},
      {"ceil(3)", Value(3.0)},
      {"ceil(-0.5)", Value(-0.0)},
      {"ceil(1.2)", Value(2.0)},
      {"floor(-0.5)", Value(-1.0)},
      {"floor(true)", Value()},
      {"round(2.5)", Value(3.0)},
      {"round(-2.5)", Value(-3.0)},
      {"round(0.49999999999999994)", Value(0.0)},
      {"round(7)", Value(7.0)},
      {"round('x')", Value()},
      {"sign(0)", Value(0)},
      {"sign(-12)", Value(-1)},
      {"sign(0.0)", Value(1)},
      {"sign(0.0 * -1.0)", Value(-1)},
      {"sign(-7.5)", Value(-1)},
      {"sign(0.0 / 0.0)", Value(0)},
      {"sign('-1')", Value()},
      {"sqrt(-1)", Value(nan)},
      {"sqrt(4)", Value(2.0)},
      {"sqrt(null)", Value()},
      {"log(0)", Value(-inf)},
      {"log(-1.0)", Value(nan)},
      {"log10(1000)", Value(3.0)},
      {"exp(0)", Value(1.0)},
      {"exp(1000)", Value(inf)},
      {"exp('1')", Value()},
      {"e()", Value(2.718281828459045)},
      {"pi()", Value(3.141592653589793)},
      {"PI()", Value(3.141592653589793)},
      // Surplus arguments are never evaluated, so failing ones go unnoticed.
      {"pi(1 / 0, 9223372036854775807 + 1)", Value(3.141592653589793)},
      {"abs(-3, 9223372036854775807 + 1)", Value(3)},
      {"ceil()", Value()},
      {"exp()", Value()},
  };
  for (const auto& c : cases) {
    auto got = eval(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_TRUE(same(*got, c.want)) << c.text << " gave " << got->debug_string();
  }
}

// A negative precision rounds left of the decimal point: at -2, 1250 is 12.5 hundreds and becomes
// 1300, while 49 falls to 0 and 50 rises to 100. At -308 the largest double, about 1.8e308, rounds
// to 2e308, which is out of range and becomes infinity. A precision beyond the last digit changes
// nothing, and one that is not an Integer gives Null.
TEST_F(NumericFunctions, RoundToAPrecisionRoundsThePrintedDigits) {
  const struct {
    const char* text;
    Value want;
  } cases[] = {
      {"round(2.567, 2)", Value(2.57)},
      {"round(2.675, 2)", Value(2.68)},  // stored just below 2.675; prints as 2.675
      {"round(-2.675, 2)", Value(-2.68)},
      {"round(1234.5, -2)", Value(1200.0)},
      {"round(1250, -2)", Value(1300.0)},
      {"round(2.5, 0)", Value(3.0)},
      {"round(9.996, 2)", Value(10.0)},
      {"round(0.004, 2)", Value(0.0)},
      {"round(-0.004, 2)", Value(-0.0)},
      {"round(0.006, 2)", Value(0.01)},
      {"round(49.0, -2)", Value(0.0)},
      {"round(50.0, -2)", Value(100.0)},
      {"round(1.5e-7, 7)", Value(2e-7)},
      {"round(2.567, 400)", Value(2.567)},
      {"round(2.567, 9223372036854775807)", Value(2.567)},
      {"round(2.567, -9223372036854775807)", Value(0.0)},
      {"round(1.7976931348623157e308, -308)", Value(std::numeric_limits<double>::infinity())},
      {"round(9.5e307, -308)", Value(1e308)},
      {"round(2.567, 2.0)", Value()},
      {"round(2.567, null)", Value()},
      {"round(null, 2)", Value()},
      {"round('2.5', 1)", Value()},
  };
  for (const auto& c : cases) {
    auto got = eval(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_TRUE(same(*got, c.want)) << c.text << " gave " << got->debug_string();
  }
  // Both arguments are evaluated, in order.
  auto failing = eval("round(2.5, 9223372036854775807 + 1)");
  // The rounding itself could succeed, so a failure here can only come from evaluating the
  // precision.
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().get_if<QueryError>()->message,
            "integer overflow: 9223372036854775807 + 1");
}

// The subtraction builds the lowest 64-bit integer, whose absolute value 2^63 is one more than the
// maximum. sqrt rejects a String with an error, whereas abs and exp answer Null.
TEST_F(NumericFunctions, Errors) {
  const struct {
    const char* text;
    QueryErrorKind kind;
    QueryErrorCode code;
    const char* message;
  } cases[] = {
      {"abs(-9223372036854775807 - 1)", QueryErrorKind::ArithmeticError,
       QueryErrorCode::NumberOutOfRange, "integer overflow: abs(-9223372036854775808)"},
      {"sqrt('abc')", QueryErrorKind::TypeError, QueryErrorCode::Other,
       "sqrt(): invalid argument type String"},
      {"sqrt(true)", QueryErrorKind::TypeError, QueryErrorCode::Other,
       "sqrt(): invalid argument type Boolean"},
  };
  for (const auto& c : cases) {
    auto got = eval(c.text);
    ASSERT_FALSE(got) << c.text << " gave " << got->debug_string();
    const QueryError* q = got.error().get_if<QueryError>();
    // get_if gives a null pointer when the error is of another type, so the test must stop before
    // the fields are read.
    ASSERT_NE(q, nullptr) << c.text;
    EXPECT_EQ(q->message, c.message) << c.text;
    EXPECT_EQ(q->kind, c.kind) << c.text;
    EXPECT_EQ(q->code, c.code) << c.text;
    EXPECT_EQ(q->phase, ErrorPhase::Runtime) << c.text;
  }
}

TEST_F(NumericFunctions, RandGivesDistinctMultiplesOfTwoToTheMinus53InTheUnitInterval) {
  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    auto got = eval("rand()");
    ASSERT_TRUE(got && got->is<double>());
    const double x = got->as<double>();
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    // Multiplying by a power of two is exact here, so scaled is a whole number only if x is a
    // multiple of 2^-53.
    const double scaled = x * 0x1p53;
    EXPECT_EQ(scaled, std::floor(scaled)) << x;
    seen.insert(x);
  }
  // 1000 draws form 499,500 pairs. With 2^53 equally likely values, the chance of any repeat is
  // about 5.5e-11, so a duplicate points to a broken generator rather than bad luck.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace tessaryn::cypher
