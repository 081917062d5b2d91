// The function dispatcher: name resolution, unknown names, aggregate read-back, the deleted-entity
// check, the shared error builders and the float text of toString().
#include "cypher/eval/functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "parser/expr_test_util.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher {
namespace {

using testing::build_expr;

// The numeric value of a FunctionId is the index of its name in KNOWN_FUNCTIONS, so enum and table
// must stay in the same order. An entry added to only one of them, or two swapped, shifts the ids
// and fails here. A name listed twice fails too, because one lookup result cannot equal both
// indexes.
TEST(FunctionNames, EveryKnownNameResolvesToItsOwnEntry) {
  for (std::size_t i = 0; i < KNOWN_FUNCTIONS.size(); ++i) {
    auto id = find_function(KNOWN_FUNCTIONS[i]);
    ASSERT_TRUE(id) << KNOWN_FUNCTIONS[i];
    EXPECT_EQ(static_cast<std::size_t>(*id), i) << KNOWN_FUNCTIONS[i];
    EXPECT_EQ(name_of(*id), KNOWN_FUNCTIONS[i]);
  }
}

// The lookup neither trims nor normalizes: a space on either side makes the name unknown, and so
// does an accented letter, while any mix of ASCII upper and lower case is accepted.
TEST(FunctionNames, OnlyAsciiLettersFoldCase) {
  const std::pair<std::string, bool> cases[] = {
      {"ToLower", true},
      {"TOLOWER", true},
      {"datetime.fromEpochMillis", true},
      {"DURATION.BETWEEN", true},
      {"tolower ", false},
      {" tolower", false},
      {"", false},
      {"to_lower", false},
      {"tolowér", false},
      {"localdatetime.transactions", false},  // longer than every name
      {"e", true},
      {"E", true},
  };
  for (const auto& [name, known] : cases) EXPECT_EQ(is_known_function(name), known) << name;
}

// An exact count has min equal to max, as (2, 2) for left, and an optional last argument widens
// the range, as (1, 2) for round. Names such as coalesce resolve to an id but have no entry, which
// is an empty optional and not a range of zero.
TEST(FunctionNames, FixedArgumentCounts) {
  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> count;
  };
  const Case cases[] = {
      {"e", std::pair(0, 0)},         {"RAND", std::pair(0, 0)},    {"toUpper", std::pair(1, 1)},
      {"left", std::pair(2, 2)},      {"replace", std::pair(3, 3)}, {"round", std::pair(1, 2)},
      {"substring", std::pair(2, 3)}, {"range", std::pair(2, 3)},   {"coalesce", std::nullopt},
      {"score", std::nullopt},        {"datetime", std::nullopt},   {"count", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<FunctionId> id = find_function(c.name);
    ASSERT_TRUE(id) << c.name;
    const std::optional<ArgumentCount> count = fixed_argument_count(*id);
    // Whether a count is present is compared first, so once the empty case is skipped below, both
    // optionals are known to hold a value and can be dereferenced.
    ASSERT_EQ(count.has_value(), c.count.has_value()) << c.name;
    if (!count) continue;
    const std::pair<int, int> got(count->min, count->max);
    EXPECT_EQ(got, *c.count) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so row_ and params_ start empty and the columns
// one test inserts do not reach the next.
class FunctionCallTest : public tessaryn::testing::GraphDbTest {
 protected:
  // A parse failure comes back through the same Result as an evaluation failure. A test that
  // expects an error therefore has to check its kind or message, not just that there is one.
  Result<Value> eval(const std::string& text) {
    auto expr = build_expr(text);
    if (!expr) return tl::make_unexpected(expr.error());
    return eval_expr(*expr, row_, conn(), &params_);
  }
  Row row_;
  Params params_;
};

// The planner refuses every call of a name outside the table, so one that reaches evaluation is a
// broken invariant, never a Null; its arguments are not evaluated (this one would fail).
TEST_F(FunctionCallTest, UnknownNamesAreABrokenInvariant) {
  for (const char* name : {"nosuch", "toLowér", "tolower_", ""}) {
    std::vector<Expr> args;
    args.emplace_back(ParameterExpr{"missing"});
    // The call node is built by hand, so the evaluator gets each name exactly as spelled, the
    // empty one included, without the parser in between.
    const Expr call(FunctionCallExpr{name, std::move(args), false, std::nullopt});
    // The broken invariant arrives as a thrown InternalError and not as an error inside the
    // Result. An evaluated argument would instead return an ordinary error and run into
    // ADD_FAILURE.
    try {
      (void)eval_expr(call, row_, conn(), &params_);
      ADD_FAILURE() << "no internal error for `" << name << "`";
    } catch (const InternalError& e) {
      // Both backticks are part of the searched text, so the empty name must still show up as an
      // empty pair of them.
      EXPECT_NE(std::string(e.what()).find(std::string("unknown name `") + name + "`"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(FunctionCallTest, AggregatesAreReadBackByTheCallsText) {
  // The row is filled by hand with columns named after aggregate calls, and each call should read
  // its column instead of computing anything. `sum( n.x )` finds `sum(n.x)` through its rendered
  // text, while `collect(x )` matches a column that keeps the space as written. Without a matching
  // column the result is Null, as for `max(n)`.
  row_.insert("count(n)", Value(3));
  row_.insert("count(*)", Value(10));
  row_.insert("sum(n.x)", Value(5));
  row_.insert("collect(x )", Value("kept text"));
  const std::pair<std::string, Value> cases[] = {
      {"count(n)", Value(3)},
      {"count(*)", Value(10)},
      {"count( * )", Value(10)},
      {"sum( n.x )", Value(5)},
      {"count(DISTINCT n)", Value(3)},  // the rendered text leaves DISTINCT out
      {"COUNT(n)", Value()},            // the name as written is part of the column name
      {"collect(x )", Value("kept text")},
      {"max(n)", Value()},
  };
  for (const auto& [text, expected] : cases) {
    auto v = eval(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST_F(FunctionCallTest, EntityFunctionsRefuseADeletedVariable) {
  row_.insert("n", Value(1));
  row_.insert("n.__id", Value(1));
  // This column is what marks `n` as deleted; `n` itself still holds a value in the row.
  row_.insert("n.__deleted", Value(true));
  for (const char* name : {"Labels", "keys", "PROPERTIES"}) {
    auto v = eval(std::string(name) + "(n)");
    ASSERT_FALSE(v) << name;
    const QueryError* q = v.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->kind, QueryErrorKind::EntityNotFound);
    EXPECT_EQ(q->code, QueryErrorCode::Other);
    // The message repeats the function name as the query spelled it, so `Labels` keeps its
    // capital.
    EXPECT_EQ(q->message,
              fmt::format("DeletedEntityAccess: cannot call {}() on deleted entity `n`", name));
  }
}

TEST(FunctionErrors, BuildersGiveKindCodeAndText) {
  Error type = invalid_argument_type_error("labels()", Value(5));
  EXPECT_EQ(type.to_string(),
            "TypeError(Other) at runtime: labels(): invalid argument type Integer");
  // The smallest 64-bit integer has no positive counterpart, which makes it the one input whose
  // absolute value overflows.
  Error abs = abs_overflow_error(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(abs.to_string(),
            "ArithmeticError(NumberOutOfRange) at runtime: integer overflow: "
            "abs(-9223372036854775808)");
}

// An integral value is written with all its digits and `.0`, never with an exponent. Small
// fractions avoid the exponent as well, so 1.5e-7 becomes 0.00000015, and negative zero keeps its
// sign.
TEST(FormatFloat, IntegralValuesInFullAndOthersInShortestForm) {
  // The double nearest to 1e300 is not exactly that power of ten, so its full expansion shows
  // other digits after the leading run of zeros.
  const std::string exact_1e300 =
      "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
      "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
      "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
      "8115669472196386865459400540160";
  // Checks the literal itself, which is joined from several pieces: 10^300 has 301 digits.
  ASSERT_EQ(exact_1e300.size(), 301u);
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string> cases[] = {
      {2.0, "2.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {1e300, exact_1e300 + ".0"},
      {1.5e-7, "0.00000015"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(format_float(x), text) << text;
}

}  // namespace
}  // namespace tessaryn::cypher
