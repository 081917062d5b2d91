// Index keys resolved from literals and from the thread's parameter slot.
#include <gtest/gtest.h>

#include "cypher/executor/read.h"
#include "query_entry.h"

namespace tessaryn::cypher {
namespace {

TEST(ResolveLiteralOrParam, LiteralsKeepTheirKind) {
  const std::pair<IndexKeyValue, Value> cases[] = {
      {LiteralValue(), Value()},
      {LiteralValue(true), Value(true)},
      {LiteralValue(std::int64_t{1}), Value(1)},
      {LiteralValue(1.0), Value(1.0)},  // a Float key is not turned into an Integer
      {LiteralValue(std::string("k")), Value("k")},
  };
  for (const auto& [operand, expected] : cases) {
    auto v = resolve_literal_or_param(operand);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, expected) << expected.debug_string();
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
