// List comprehensions and quantifiers: three-valued counting, Null and non-list inputs with
// their errors, the element bound over the outer row, and errors of any element.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"

namespace tessaryn::cypher {
namespace {

using testing::build_expr;

class Comprehensions : public ::testing::Test {
 protected:
  // The row is filled with names that the expressions reuse: x is also the usual element name, so
  // a leak between the inner and outer x changes a result, and n is a node spread over several
  // columns.
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite);
    ASSERT_TRUE(opened);
    conn_.emplace(std::move(*opened));
    // Large enough to tell apart from the elements: x + y gives 101 and 102, and x = y - 98 holds
    // just for the element 2.
    row_.insert("y", Value(100));
    row_.insert("x", Value("outer"));
    bind_node(row_, Node{NodeId(7), {"P"}, PropertyMap{{"name", Value("ann")}}}, "n");
  }

  // A failure to build the expression comes back the same way as a failure to evaluate it, which
  // is why the error cases also check the phase.
  Result<Value> eval(const std::string& text) {
    auto expr = build_expr(text);
    if (!expr) return tl::make_unexpected(expr.error());
    return eval_expr(*expr, row_, *conn_, nullptr);
  }

  // Optional because the connection is opened in SetUp, where a failed open can stop the test
  // before any use.
  std::optional<sqlite::Connection> conn_;
  Row row_;
};

Value list(std::initializer_list<Value> items) { return Value(ValueList(items)); }

// A Null or non-boolean predicate counts as unknown, and an unknown matters just when it could
// change the answer. For single over [3, null] with x > 2, one match and one unknown give Null;
// over [3, 4, null] two matches already rule it out, so the result is false. In a comprehension's
// WHERE, an unknown drops the element.
TEST_F(Comprehensions, Values) {
  const Value null;
  const struct {
    const char* text;
    Value want;
  } cases[] = {
      {"all(x IN [] WHERE x > 0)", true},
      {"any(x IN [] WHERE x > 0)", false},
      {"none(x IN [] WHERE x > 0)", true},
      {"single(x IN [] WHERE x > 0)", false},
      {"any(x IN [1, null] WHERE x > 1)", null},
      {"any(x IN [1, null, 2] WHERE x > 1)", true},
      {"all(x IN [2, null] WHERE x > 1)", null},
      {"all(x IN [0, null] WHERE x > 1)", false},
      {"all(x IN [2, 3] WHERE x > 1)", true},
      {"none(x IN [0, null] WHERE x > 1)", null},
      {"none(x IN [0, 2] WHERE x > 1)", false},
      {"none(x IN [0, 1] WHERE x > 1)", true},
      {"single(x IN [1, 2, 3] WHERE x > 2)", true},
      {"single(x IN [1, 2, 3] WHERE x > 1)", false},
      {"single(x IN [3, null] WHERE x > 2)", null},
      {"single(x IN [3, 4, null] WHERE x > 2)", false},
      {"single(x IN [1, null] WHERE x > 2)", null},
      {"any(x IN [1, 2] WHERE x)", null},  // non-booleans count as unknown
      {"any(x IN null WHERE x > 1)", null},
      {"[x IN null | x]", list({})},
      {"[x IN [1, 2, 3] WHERE x > 1 | x * 10]", list({20, 30})},
      {"[x IN [1, null, 3] WHERE x > 1]", list({3})},
      {"[x IN [1, 2, 'a'] WHERE x]", list({})},
      {"[x IN [1, 2]]", list({1, 2})},
      // The outer row is visible; the element hides an outer column of its name, inside only.
      {"[x IN [1, 2] | x + y]", list({101, 102})},
      {"[x IN [1, 2] | x] + [x]", list({1, 2, "outer"})},
      {"[x IN [1, 2] | [z IN [10, 20] | x + z]]", list({list({11, 21}), list({12, 22})})},
      {"any(x IN [1, 2] WHERE x = y - 98)", true},
      // The outer node is rebuilt from its columns through the inner row.
      {"[x IN [1] | n]", list({Node{NodeId(7), {"P"}, PropertyMap{{"name", Value("ann")}}}})},
      // An element named like an outer node hides that node's columns too.
      {"[n IN [{name: 'inner'}] | n.name]", list({"inner"})},
  };
  for (const auto& c : cases) {
    auto got = eval(c.text);
    // Stops the whole test at the first failing evaluation, since the value is dereferenced next;
    // a wrong value does not stop the later cases.
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.text << " gave " << got->debug_string();
  }
}

// A bare non-boolean predicate is merely unknown, but an operator inside the predicate keeps its
// own type rules, so x AND true fails on the integer 0. In the overflow case the lower bound is
// written as a subtraction because 9223372036854775808 does not fit a signed 64-bit integer; the
// first element gives 1 / -1 = -1, which already satisfies any.
TEST_F(Comprehensions, Errors) {
  const struct {
    const char* text;
    QueryErrorKind kind;
    QueryErrorCode code;
    ErrorPhase phase;
    const char* message;
  } cases[] = {
      {"any(x IN 5 WHERE x > 1)", QueryErrorKind::SemanticError, QueryErrorCode::Other,
       ErrorPhase::SemanticAnalysis, "quantifier requires a list input"},
      {"[x IN 'abc' | x]", QueryErrorKind::SemanticError, QueryErrorCode::Other,
       ErrorPhase::SemanticAnalysis, "list comprehension requires a list input"},
      // Every element is evaluated: the last one fails although the first decided.
      {"any(x IN [1, -9223372036854775807 - 1] WHERE x / -1 < 0)", QueryErrorKind::ArithmeticError,
       QueryErrorCode::NumberOutOfRange, ErrorPhase::Runtime,
       "integer overflow: -9223372036854775808 / -1"},
      {"[x IN [1, 2] WHERE x > 1 | x * 9223372036854775807]", QueryErrorKind::ArithmeticError,
       QueryErrorCode::NumberOutOfRange, ErrorPhase::Runtime,
       "integer overflow: 2 * 9223372036854775807"},
      {"[x IN [0, 1] WHERE x AND true]", QueryErrorKind::SyntaxError, QueryErrorCode::Other,
       ErrorPhase::Runtime, "Type mismatch: expected Boolean but was Integer"},
  };
  for (const auto& c : cases) {
    auto got = eval(c.text);
    ASSERT_FALSE(got) << c.text << " gave " << got->debug_string();
    // A null pointer means the error is of another variant than a query error, so the fields below
    // must not be read.
    const QueryError* q = got.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr) << c.text;
    EXPECT_EQ(q->message, c.message) << c.text;
    EXPECT_EQ(q->kind, c.kind) << c.text;
    EXPECT_EQ(q->code, c.code) << c.text;
    EXPECT_EQ(q->phase, c.phase) << c.text;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
