// Index keys resolved from literals and from the thread's parameter slot.
#include <gtest/gtest.h>

#include "cypher/executor/read.h"
#include "parser/expr_test_util.h"
#include "query_entry.h"

namespace tessaryn::cypher {
namespace {

TEST(ResolveLiteralOrParam, LiteralsKeepTheirKind) {
  const std::pair<std::string, Value> cases[] = {
      {"null", Value()},   {"true", Value(true)},
      {"1", Value(1)},     {"1.0", Value(1.0)},  // a Float key is not turned into an Integer
      {"'k'", Value("k")},
  };
  for (const auto& [text, expected] : cases) {
    auto literal = testing::build_expr(text);
    ASSERT_TRUE(literal && literal->is<LiteralExpr>()) << text;
    auto v = resolve_literal_or_param(IndexKeyValue(literal->as<LiteralExpr>()->value));
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST(ResolveLiteralOrParam, ParametersComeFromTheThreadsSlot) {
  const IndexKeyValue p = IndexKeyParameter{"p"};
  const IndexKeyValue q = IndexKeyParameter{"q"};
  const std::string missing_p = "ArgumentError(MissingParameter) at runtime: missing parameter: $p";
  ASSERT_EQ(current_params_slot(), nullptr);
  EXPECT_EQ(resolve_literal_or_param(p).error().to_string(), missing_p);
  const Params params{{"p", Value(ValueList{Value(1)})}};
  {
    SlotGuard<const Params> slot(current_params_slot(), &params);
    EXPECT_EQ(*resolve_literal_or_param(p), Value(ValueList{Value(1)}));
    EXPECT_EQ(resolve_literal_or_param(q).error().to_string(),
              "ArgumentError(MissingParameter) at runtime: missing parameter: $q");
  }
  EXPECT_EQ(resolve_literal_or_param(p).error().to_string(), missing_p);
}

}  // namespace
}  // namespace tessaryn::cypher
