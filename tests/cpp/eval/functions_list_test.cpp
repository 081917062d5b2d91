// The list and null-handling functions through the evaluator: head, last, tail, size, reverse,
// range with its cap and errors, and coalesce's lazy evaluation.
#include <limits>

#include "eval/function_test_util.h"

namespace tessaryn::cypher::testing {
namespace {

using K = QueryErrorKind;
using C = QueryErrorCode;

// Feeds query text to the evaluator and compares the results with tables of values or exact errors
// through the helpers of FunctionTest. The fixture adds nothing of its own. Tests put extra
// parameters in params_ before they evaluate, and since GoogleTest builds a new fixture object for
// each test, those entries do not reach the next one.
class ListFunctionTest : public FunctionTest {};

// An empty initializer gives an empty list, which is a different value from the Null of a default
// Value().
Value ints(std::initializer_list<std::int64_t> items) {
  ValueList out;
  for (std::int64_t i : items) out.emplace_back(i);
  return Value(std::move(out));
}

// head and last of an empty list are Null, but tail of one is an empty list. size counts null
// elements, and for a string it counts bytes: 'héllo' gives 6 because é takes two in UTF-8.
TEST_F(ListFunctionTest, TakingListsApart) {
  const ValueCase cases[] = {
      {"head([1, 2])", Value(1)},  {"last([1, 2])", Value(2)},
      {"head([])", Value()},       {"last([])", Value()},
      {"head('abc')", Value()},    {"tail([1, 2, 3])", ints({2, 3})},
      {"tail([1])", ints({})},     {"tail([])", ints({})},
      {"tail(null)", Value()},     {"size([1, null])", Value(2)},
      {"size('héllo')", Value(6)}, {"size(null)", Value()},
      {"size({a: 1})", Value()},   {"reverse([1, 2, 3])", ints({3, 2, 1})},
      {"reverse([])", ints({})},   {"reverse(5)", Value()},
      {"reverse(null)", Value()},
  };
  expect_values(cases);
}

TEST_F(ListFunctionTest, Ranges) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  params_["min"] = Value(min);
  params_["max"] = Value(max);
  params_["min1"] = Value(min + 1);
  // Stepping by -max from max visits 0 and then -max. The next step would be -2 * max, below the
  // 64-bit minimum, so range has to end without wrapping around.
  params_["negmax"] = Value(-max);
  const ValueCase cases[] = {
      {"range(1, 5)", ints({1, 2, 3, 4, 5})},
      {"range(5, 1)", ints({})},
      {"range(5, 1, $m2)", ints({5, 3, 1})},
      {"range(3, 3, $m1)", ints({3})},
      {"range(0, 10, 3)", ints({0, 3, 6, 9})},
      {"range(1, 5, null)", ints({1, 2, 3, 4, 5})},
      {"range(null, 5)", Value()},
      {"range(1)", Value()},
      {"range()", Value()},
      {"range(9223372036854775806, 9223372036854775807)", ints({max - 1, max})},
      {"range($min, $min1, 1)", ints({min, min + 1})},
      {"range($max, $min, $negmax)", ints({max, 0, -max})},
  };
  expect_values(cases);

  // Exactly 10,000,000 elements is still allowed. Starting at 0 instead of 1 adds one more and
  // fails, as RangeErrors shows.
  auto largest = eval("range(1, 10000000)");
  ASSERT_TRUE(largest) << largest.error().to_string();
  const ValueList& items = largest->as<ValueList>();
  // This must stop the test on a wrong size, since back() on an empty list is undefined.
  ASSERT_EQ(items.size(), 10'000'000u);
  EXPECT_EQ(items.back(), Value(10'000'000));
}

// A Null start gives Null only if the other arguments are sound: a String end or a missing step
// parameter after it is still an error.
TEST_F(ListFunctionTest, RangeErrors) {
  params_["min"] = Value(std::numeric_limits<std::int64_t>::min());
  const ErrorCase cases[] = {
      {"range(0, 10000000)", K::ArgumentError, C::NumberOutOfRange,
       "NumberOutOfRange: range(0, 10000000, 1) would produce 10000001 elements, exceeding the "
       "10000000-element cap"},
      // The count takes 65 bits: 2^64 elements.
      {"range($min, 9223372036854775807)", K::ArgumentError, C::NumberOutOfRange,
       "NumberOutOfRange: range(-9223372036854775808, 9223372036854775807, 1) would produce "
       "18446744073709551616 elements, exceeding the 10000000-element cap"},
      {"range(1, 5, 0)", K::ArgumentError, C::Other,
       "NumberOutOfRange: step argument to range() cannot be zero"},
      {"range(1.0, 5)", K::ArgumentError, C::Other,
       "InvalidArgumentType: range() start argument must be an integer, got Float"},
      {"range(null, 'x')", K::ArgumentError, C::Other,
       "InvalidArgumentType: range() end argument must be an integer, got String"},
      {"range(1, 5, 1.5)", K::ArgumentError, C::Other,
       "InvalidArgumentType: range() step argument must be an integer, got Float"},
      {"range(null, 5, $missing)", K::ArgumentError, C::MissingParameter,
       "unresolved parameter: $missing"},
  };
  expect_errors(cases);
}

TEST_F(ListFunctionTest, CoalesceStopsAtTheFirstNonNull) {
  const ValueCase cases[] = {
      {"coalesce(null, 1, 2)", Value(1)},
      {"coalesce(1, $missing)", Value(1)},  // never evaluated, so no error
      {"coalesce(null, null)", Value()},
      {"coalesce()", Value()},
  };
  expect_values(cases);
  // The Null is skipped and the missing parameter comes next, so its error surfaces before the 1
  // is reached.
  const ErrorCase reached[] = {{"coalesce(null, $missing, 1)", K::ArgumentError,
                                C::MissingParameter, "unresolved parameter: $missing"}};
  expect_errors(reached);
}

}  // namespace
}  // namespace tessaryn::cypher::testing
