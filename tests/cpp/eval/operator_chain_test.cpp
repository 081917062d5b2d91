// A parsed chain of binary operators at the parser's tree-height cap evaluates on a thread with
// a small stack.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"
#include "thread_stack.h"

namespace tessaryn::cypher {
namespace {

TEST(OperatorChain, FourThousandNinetySixTermsOnATwoMebibyteStack) {
  constexpr int kTerms = 4096;
  std::string text = "1";
  for (int i = 1; i < kTerms; ++i) text += " + 1";
  auto expr = testing::build_expr(text);
  ASSERT_TRUE(expr) << expr.error().to_string();
  auto conn = sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite);
  ASSERT_TRUE(conn);

  std::optional<Result<Value>> result;
  // Sanitizer builds have larger frames: their stack is scaled to match.
  tessaryn::testing::run_on_stack((2 << 20) * tessaryn::testing::kStackScale, [&] {
    const Row row;
    result.emplace(eval_expr(*expr, row, *conn, nullptr));
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().to_string();
  EXPECT_EQ(**result, Value(kTerms));
}

}  // namespace
}  // namespace tessaryn::cypher
