// Index keys resolved from literals, from the thread's parameter slot and from expressions of
// them.
#include <gtest/gtest.h>

#include <memory>

#include "cypher/executor/read.h"
#include "db.h"
#include "parser/expr_test_util.h"
#include "query_entry.h"

namespace tessaryn::cypher {
namespace {

class ResolveKeyValue : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open_memory();
    ASSERT_TRUE(opened.has_value());
    db_ = std::move(*opened);
  }
  Result<Value> resolve(const IndexKeyValue& key) {
    return resolve_key_value(key, db_->connection());
  }
  std::unique_ptr<Database> db_;
};

TEST_F(ResolveKeyValue, LiteralsKeepTheirKind) {
  const std::pair<std::string, Value> cases[] = {
      {"null", Value()},   {"true", Value(true)},
      {"1", Value(1)},     {"1.0", Value(1.0)},  // a Float key is not turned into an Integer
      {"'k'", Value("k")},
  };
  for (const auto& [text, expected] : cases) {
    auto literal = testing::build_expr(text);
    ASSERT_TRUE(literal && literal->is<LiteralExpr>()) << text;
    auto v = resolve(IndexKeyValue(literal->as<LiteralExpr>()->value));
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST_F(ResolveKeyValue, ParametersComeFromTheThreadsSlot) {
  const IndexKeyValue p = IndexKeyParameter{"p"};
  const IndexKeyValue q = IndexKeyParameter{"q"};
  const IndexKeyValue computed = IndexKeyValue(*testing::build_expr("$p[0] + 1"));
  const std::string missing_p = "ArgumentError(MissingParameter) at runtime: missing parameter: $p";
  ASSERT_EQ(current_params_slot(), nullptr);
  EXPECT_EQ(resolve(p).error().to_string(), missing_p);
  EXPECT_FALSE(resolve(computed));  // the evaluator's own error, as the Filter above meets it
  const Params params{{"p", Value(ValueList{Value(1)})}, {"q", Value("x")}};
  {
    SlotGuard<const Params> slot(current_params_slot(), &params);
    EXPECT_EQ(*resolve(p), Value(ValueList{Value(1)}));
    EXPECT_EQ(*resolve(q), Value("x"));
    EXPECT_EQ(*resolve(computed), Value(2));
    // A computed key's failure is its expression's.
    EXPECT_FALSE(resolve(IndexKeyValue(*testing::build_expr("$q + 1"))));
  }
  EXPECT_EQ(resolve(p).error().to_string(), missing_p);
}

}  // namespace
}  // namespace tessaryn::cypher
