// Test fixture for the built-in functions: expressions parsed from text and evaluated against a
// hand-built row on a fresh graph database, checked against tables of values or exact errors.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"
#include "storage/graph_db.h"

namespace tessaryn::cypher::testing {

struct ValueCase {
  std::string text;
  Value expected;
};

struct ErrorCase {
  std::string text;
  QueryErrorKind kind;
  QueryErrorCode code;
  std::string message;
};

inline Value list(std::vector<Value> items) { return Value(ValueList(std::move(items))); }

inline Value texts(std::initializer_list<const char*> items) {
  ValueList out;
  for (const char* s : items) out.emplace_back(s);
  return Value(std::move(out));
}

class FunctionTest : public tessaryn::testing::GraphDbTest {
 protected:
  Result<Value> eval(const std::string& text) {
    auto expr = build_expr(text);
    if (!expr) return tl::make_unexpected(expr.error());
    return eval_expr(*expr, row_, conn(), &params_);
  }

  void expect_values(std::span<const ValueCase> cases) {
    for (const ValueCase& c : cases) {
      auto v = eval(c.text);
      if (!v) {
        ADD_FAILURE() << c.text << ": " << v.error().to_string();
        continue;
      }
      EXPECT_EQ(*v, c.expected) << c.text;
    }
  }

  // A query error of phase runtime with exactly this kind, code and text.
  void expect_errors(std::span<const ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
      auto v = eval(c.text);
      if (v) {
        ADD_FAILURE() << c.text << " gave " << v->debug_string();
        continue;
      }
      const QueryError* q = v.error().get_if<QueryError>();
      if (q == nullptr) {
        ADD_FAILURE() << c.text << ": " << v.error().to_string();
        continue;
      }
      EXPECT_EQ(q->kind, c.kind) << c.text;
      EXPECT_EQ(q->code, c.code) << c.text;
      EXPECT_EQ(q->phase, ErrorPhase::Runtime) << c.text;
      EXPECT_EQ(q->message, c.message) << c.text;
      // Only the unresolved-parameter error carries a hint.
      EXPECT_EQ(q->hint.has_value(), c.code == QueryErrorCode::MissingParameter) << c.text;
    }
  }

  Row row_;
  // Negative numbers come as parameters: a literal -1 is the subtraction 0 - 1.
  Params params_ = {{"m1", Value(-1)}, {"m2", Value(-2)}, {"m3", Value(-3)}};
};

}  // namespace tessaryn::cypher::testing
