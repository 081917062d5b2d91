// The binary operators on evaluated operands: three-valued logic, comparisons, string
// predicates, IN, arithmetic on numbers, texts, lists and durations, overflow and type errors
// with their kinds and texts, and =~ through the statement's regex cache.
#include "cypher/eval/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cypher/runtime/context.h"
#include "cypher/runtime/regex_cache.h"

namespace tessaryn::cypher {
namespace {

using Op = BinaryOperator;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Value list(std::initializer_list<Value> items) { return Value(ValueList(items)); }
// The four counts are passed on as given, so a case can start from a mixed form such as 1 second
// and -1,500,000,000 nanoseconds and show what the operator makes of it.
Value dur(std::int64_t months, std::int64_t days, std::int64_t seconds, std::int64_t nanos) {
  return Value(CypherDuration{months, days, seconds, nanos});
}
// The result of from_ymd is dereferenced unchecked, so the arguments must form a real calendar
// date.
Value date(int y, int m, int d) { return Value(*CypherDate::from_ymd(y, m, d)); }

// The table is indexed by the numeric value of the operator, so it must list the spellings in the
// order of BinaryOperator. An operator inserted in the middle needs its spelling at the same
// place, or later ones are mislabelled; one added at the end needs an entry too, because
// describe() runs for every case, passing or not.
const char* name_of(Op op) {
  static const char* kNames[] = {"=",  "<>",  "<",           ">",         "<=",       ">=", "AND",
                                 "OR", "XOR", "STARTS WITH", "ENDS WITH", "CONTAINS", "=~", "IN",
                                 "+",  "-",   "*",           "/",         "%",        "^"};
  return kNames[static_cast<int>(op)];
}

std::string describe(const Value& l, Op op, const Value& r) {
  return l.debug_string() + " " + name_of(op) + " " + r.debug_string();
}

struct ValueCase {
  Value left;
  Op op;
  Value right;
  Value want;
};

// Elements of an initializer list are const, so the operands are copied for the call. A failed
// ASSERT leaves only this helper: the remaining cases of the list are skipped, but the calling
// test goes on with its next statement.
void expect_values(std::initializer_list<ValueCase> cases) {
  for (const ValueCase& c : cases) {
    const std::string what = describe(c.left, c.op, c.right);
    auto got = eval_binary_op(Value(c.left), c.op, Value(c.right));
    ASSERT_TRUE(got) << what << ": " << got.error().to_string();
    // As a double, NaN is unequal even to itself, so an expected NaN is recognized with isnan on
    // both sides. The result must also be a Float, which rules out Null.
    if (const double* want = c.want.get_if<double>(); want != nullptr && std::isnan(*want)) {
      EXPECT_TRUE(got->is<double>() && std::isnan(got->as<double>())) << what;
    } else {
      EXPECT_EQ(*got, c.want) << what << " gave " << got->debug_string();
    }
  }
}

// Only what differs between cases is a field. The runtime phase and the absent hint are the same
// for all of them and are checked in expect_errors.
struct ErrorCase {
  Value left;
  Op op;
  Value right;
  QueryErrorKind kind;
  QueryErrorCode code;
  std::string message;
};

void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    const std::string what = describe(c.left, c.op, c.right);
    auto got = eval_binary_op(Value(c.left), c.op, Value(c.right));
    ASSERT_FALSE(got) << what << " gave " << got->debug_string();
    // An Error can hold other alternatives than QueryError. The null check below stops before the
    // fields are read if the operator failed with one of those.
    const QueryError* q = got.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr) << what;
    EXPECT_EQ(q->message, c.message) << what;
    EXPECT_EQ(q->kind, c.kind) << what;
    EXPECT_EQ(q->code, c.code) << what;
    EXPECT_EQ(q->phase, ErrorPhase::Runtime) << what;
    EXPECT_FALSE(q->hint.has_value()) << what;
  }
}

TEST(BinaryOperators, ComparisonsAndLogic) {
  const Value null;
  // Null stands for unknown, so it survives unless the other operand settles the answer: false AND
  // null is false, true OR null is true, but XOR always needs both sides. Ordering values of
  // different types, or two durations, also gives Null. Comparisons with NaN give false instead,
  // and strings compare by character code, which puts "B" before "a".
  expect_values({
      {1, Op::Eq, 1.0, true},        {1, Op::Neq, null, null},
      {null, Op::Eq, null, null},    {1, Op::Neq, 2, true},
      {1, Op::Lt, "a", null},        {kNaN, Op::Lt, 1, false},
      {1, Op::Gte, kNaN, false},     {kNaN, Op::Eq, kNaN, false},
      {2, Op::Gt, 1.5, true},        {2, Op::Lte, 2.0, true},
      {"B", Op::Lt, "a", true},      {dur(0, 1, 0, 0), Op::Lt, dur(0, 2, 0, 0), null},
      {null, Op::Gte, 1, null},      {true, Op::And, null, null},
      {false, Op::And, null, false}, {null, Op::And, false, false},
      {true, Op::And, true, true},   {true, Op::Or, null, true},
      {null, Op::Or, true, true},    {null, Op::Or, false, null},
      {false, Op::Or, false, false}, {null, Op::Xor, true, null},
      {true, Op::Xor, null, null},   {true, Op::Xor, false, true},
      {true, Op::Xor, true, false},
  });
  // The kind is SyntaxError although expect_errors demands the runtime phase: the operand types
  // are only found out when the values are there.
  const auto kind = QueryErrorKind::SyntaxError;
  const auto code = QueryErrorCode::Other;
  expect_errors({
      {1, Op::And, true, kind, code, "Type mismatch: expected Boolean but was Integer"},
      // No short circuit: the right side is checked although false decides.
      {false, Op::And, "x", kind, code, "Type mismatch: expected Boolean but was String"},
      {true, Op::Or, list({}), kind, code, "Type mismatch: expected Boolean but was List"},
      // The left side is reported first.
      {1.5, Op::Xor, "x", kind, code, "Type mismatch: expected Boolean but was Float"},
  });
}

TEST(BinaryOperators, StringPredicatesAndMembership) {
  const Value null;
  // A pattern has to match the whole text, so "abc" =~ "b" is false and ".*b.*" is needed. An
  // operand that is not a String gives Null, not an error. For IN, a match wins over a Null
  // element, no match beside a Null element is Null, and an empty list gives false even for a Null
  // on the left.
  expect_values({
      {"abc", Op::StartsWith, "", true},
      {"abc", Op::EndsWith, "abcd", false},
      {"abc", Op::EndsWith, "bc", true},
      {"abc", Op::Contains, null, null},
      {1, Op::Contains, "a", null},
      {"abc", Op::Contains, "b", true},
      {"Abc", Op::StartsWith, "a", false},
      {1, Op::RegexMatch, "a", null},
      {"abc", Op::RegexMatch, "b", false},
      {"abc", Op::RegexMatch, ".*b.*", true},
      {2, Op::In, list({1, 2}), true},
      {3, Op::In, list({1, null}), null},
      {1, Op::In, list({null, 1}), true},
      {3, Op::In, list({}), false},
      {null, Op::In, list({}), false},
      {null, Op::In, list({1}), null},
      {1, Op::In, null, null},
      {list({1}), Op::In, list({list({1})}), true},
      {1, Op::In, list({1.0}), true},
  });
  // Null on the right of IN is unknown, but any other value that is not a list is refused. A
  // pattern that does not compile is reported with the pattern and the regex library's own reason.
  expect_errors({
      {1, Op::In, 1, QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
       "IN requires a list on the right side, got Integer"},
      {"abc", Op::RegexMatch, "(", QueryErrorKind::SemanticError,
       QueryErrorCode::InvalidArgumentValue, "invalid regex pattern `(`: missing ): ("},
  });
}

TEST(BinaryOperators, Arithmetic) {
  const Value null;
  // A list on either side turns + into append or prepend, so Null becomes an element there, while
  // Null + 1 is Null. Integer division truncates toward zero and the remainder follows the
  // dividend: -7 / 2 is -3 and -7 % 2 is -1, since -3 * 2 - 1 = -7. An Integer zero as divisor
  // gives Null. Mixed operands are computed as Float, so the largest Integer plus 1.0 rounds to
  // 2^63, and ^ returns a Float even for 2 ^ 3.
  expect_values({
      {list({1, 2}), Op::Add, list({3}), list({1, 2, 3})},
      {list({1}), Op::Add, 2, list({1, 2})},
      {0, Op::Add, list({1}), list({0, 1})},
      {null, Op::Add, list({1}), list({null, 1})},
      {list({1}), Op::Add, null, list({1, null})},
      {"a", Op::Add, "b", "ab"},
      {null, Op::Add, 1, null},
      {kMax, Op::Add, 1.0, 9223372036854775808.0},
      {1, Op::Add, 0.5, 1.5},
      {kMin, Op::Sub, 1.0, -9223372036854775808.0},
      {5, Op::Sub, 7, -2},
      {3, Op::Mul, 1.5, 4.5},
      {-4, Op::Mul, 5, -20},
      {7, Op::Div, 2, 3},
      {-7, Op::Div, 2, -3},
      {-7, Op::Mod, 2, -1},
      {7, Op::Div, 0, null},
      {7, Op::Mod, 0, null},
      {7.0, Op::Div, 0, null},
      {7, Op::Div, 0.0, null},
      {7, Op::Div, -0.0, null},
      {0, Op::Div, 0.0, kNaN},
      {7.0, Op::Div, 0.0, kInf},
      {0.0, Op::Div, 0.0, kNaN},
      {7.5, Op::Mod, 2, 1.5},
      {7.5, Op::Mod, 0, null},
      {7, Op::Mod, 0.0, null},
      {7.5, Op::Mod, 0.0, null},
      {-7.5, Op::Mod, 2.0, -1.5},
      {kMin, Op::Div, 1, kMin},
      {kMin, Op::Mod, 1, 0},
      {2, Op::Pow, 3, 8.0},
      {2, Op::Pow, -1, 0.5},
      {null, Op::Pow, 2, null},
      {null, Op::Div, 0, null},
  });
  const auto type = QueryErrorKind::TypeError;
  const auto arg = QueryErrorCode::InvalidArgumentType;
  const auto arith = QueryErrorKind::ArithmeticError;
  const auto range = QueryErrorCode::NumberOutOfRange;
  // Integer overflow is an error and never wraps. The smallest Integer divided by -1 would be
  // 2^63, one more than the largest. Its remainder by -1 is refused as well, although
  // mathematically it is 0, because C++ leaves that operation undefined.
  expect_errors({
      {"a", Op::Add, 1, type, arg, "Type mismatch: cannot apply `+` to String and Integer"},
      {"ab", Op::Sub, "b", type, arg, "Type mismatch: cannot apply `-` to String and String"},
      {"a", Op::Mul, "b", type, arg, "Type mismatch: cannot apply `*` to String and String"},
      {true, Op::Div, 1, type, arg, "Type mismatch: cannot apply `/` to Boolean and Integer"},
      {1, Op::Mod, list({}), type, arg, "Type mismatch: cannot apply `%` to Integer and List"},
      {"a", Op::Pow, 2, type, arg, "Type mismatch: cannot apply `^` to String and Integer"},
      {kMax, Op::Add, 1, arith, range, "integer overflow: 9223372036854775807 + 1"},
      {kMin, Op::Sub, 1, arith, range, "integer overflow: -9223372036854775808 - 1"},
      {kMax, Op::Mul, 2, arith, range, "integer overflow: 9223372036854775807 * 2"},
      {kMin, Op::Div, -1, arith, range, "integer overflow: -9223372036854775808 / -1"},
      {kMin, Op::Mod, -1, arith, range, "integer overflow: -9223372036854775808 % -1"},
  });
}

TEST(BinaryOperators, DurationArithmetic) {
  const Value null;
  const Value month = dur(1, 0, 0, 0);
  // Seconds and nanoseconds are carried into one total with a common sign: -2 s minus -300 ns is
  // -1 s and -999,999,700 ns. Days are not broken up, so 1 day minus 3600 s keeps its day. A
  // fraction of a month flows down into days and seconds: half of one is 15 days and 18,873 s,
  // which makes a whole month 2,629,746 s. Dividing by the Integer 2 gives the same split.
  expect_values({
      {dur(0, 0, 1, -1'500'000'000), Op::Sub, dur(0, 0, 0, 0), dur(0, 0, 0, -500'000'000)},
      {dur(0, 1, 0, 0), Op::Sub, dur(0, 0, 3600, 0), dur(0, 1, -3600, 0)},
      {dur(0, 0, -2, 0), Op::Sub, dur(0, 0, 0, -300), dur(0, 0, -1, -999'999'700)},
      {month, Op::Mul, 2, dur(2, 0, 0, 0)},
      {2, Op::Mul, dur(1, 2, 3, 4), dur(2, 4, 6, 8)},
      {month, Op::Mul, 0.5, dur(0, 15, 18'873, 0)},
      {0.5, Op::Mul, month, dur(0, 15, 18'873, 0)},
      {month, Op::Mul, kNaN, dur(0, 0, 0, 0)},
      {month, Op::Div, 2, dur(0, 15, 18'873, 0)},
      {month, Op::Div, 2.0, dur(0, 15, 18'873, 0)},
      {month, Op::Div, 0, null},
      {month, Op::Div, 0.0, null},
      {month, Op::Div, -0.0, null},
      {dur(0, 0, -3, 0), Op::Div, 2, dur(0, 0, -1, -500'000'000)},
      {month, Op::Mul, null, null},
      {null, Op::Sub, dur(0, kMin, 0, 0), null},
      // The Float divisor saturates each count rather than failing.
      {dur(kMax, 0, 0, 0), Op::Div, 1e-300, dur(kMax, 0, 0, 0)},
  });
  const auto arith = QueryErrorKind::ArithmeticError;
  const auto range = QueryErrorCode::NumberOutOfRange;
  const auto type = QueryErrorKind::TypeError;
  const auto arg = QueryErrorCode::InvalidArgumentType;
  // Each count has its own 64-bit limit, so the days alone can overflow while the others are zero.
  // Subtracting the smallest day count fails because it has no positive counterpart. The message
  // shows both operands as they were given and in their written order, with Floats in full digits.
  // Multiplying by a huge Float is an error, unlike the saturating division above.
  expect_errors({
      {dur(0, kMax, 0, 0), Op::Mul, 2, arith, range, "integer overflow: P9223372036854775807D * 2"},
      {dur(0, kMax, 0, 0), Op::Sub, dur(0, -1, 0, 0), arith, range,
       "integer overflow: P9223372036854775807D - P-1D"},
      {date(2024, 1, 1), Op::Sub, dur(0, kMin, 0, 0), arith, range,
       "integer overflow: 2024-01-01 - P-9223372036854775808D"},
      {month, Op::Mul, 1e20, arith, range, "integer overflow: P1M * 100000000000000000000.0"},
      {-1.5e20, Op::Mul, month, arith, range, "integer overflow: -150000000000000000000.0 * P1M"},
      // Days flow into months when the total is split, past the 64-bit range here.
      {dur(kMax, kMax, 0, 0), Op::Div, 1, arith, range,
       "integer overflow: P768614336404564650Y7M9223372036854775807D / 1"},
      {date(2024, 1, 1), Op::Sub, 1, type, arg,
       "Type mismatch: cannot apply `-` to Date and Integer"},
      {month, Op::Mod, 2, type, arg, "Type mismatch: cannot apply `%` to Duration and Integer"},
      {month, Op::Mul, month, type, arg,
       "Type mismatch: cannot apply `*` to Duration and Duration"},
      {1, Op::Div, month, type, arg, "Type mismatch: cannot apply `/` to Integer and Duration"},
  });
}

// The operator takes no cache argument; it finds the statement's cache through the current slot.
// The test puts its own cache there and counts compilations to see when a pattern is reused.
TEST(BinaryOperators, RegexMatchUsesTheStatementCache) {
  RegexCache cache;
  // A reference to the slot itself, so the assignment below installs the cache for the operator
  // and does not just change a local pointer.
  RegexCache*& slot = current_regex_cache_slot();
  RegexCache* const saved = slot;
  slot = &cache;
  // The text differs on every row but the pattern does not, so a thousand matches should cost a
  // single compilation.
  for (int row = 0; row < 1000; ++row) {
    auto r = eval_binary_op(Value("row " + std::to_string(row)), Op::RegexMatch, Value("row \\d+"));
    ASSERT_TRUE(r && *r == Value(true)) << row;
  }
  EXPECT_EQ(cache.compiles(), 1u);
  // A refused pattern is compiled, and refused, again on every row.
  EXPECT_FALSE(eval_binary_op(Value("a"), Op::RegexMatch, Value("(")));
  EXPECT_FALSE(eval_binary_op(Value("a"), Op::RegexMatch, Value("(")));
  // One compilation for the row pattern and one for each of the two refusals, so a failed pattern
  // leaves nothing in the cache to reuse.
  EXPECT_EQ(cache.compiles(), 3u);
  // A borrowed cache cannot be borrowed again by a match.
  {
    // The borrow lasts until the end of this block, so the match inside it meets a cache that is
    // already taken. That is reported as a thrown InternalError and not as an error Result.
    RegexCache::Borrow held(cache);
    EXPECT_THROW((void)eval_binary_op(Value("a"), Op::RegexMatch, Value("a")), InternalError);
  }
  // The cache is a local object, so the earlier pointer goes back before it is destroyed;
  // otherwise a later match would look through the slot at a dead object.
  slot = saved;
}

}  // namespace
}  // namespace tessaryn::cypher
