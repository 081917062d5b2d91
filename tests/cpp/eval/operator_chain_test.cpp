// A parsed chain of binary operators at the parser's tree-height cap evaluates on a thread with
// a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"

namespace tessaryn::cypher {
namespace {

// Runs `fn` to its end on a new thread with a stack of `size` bytes.
template <class Fn>
void run_with_stack(std::size_t size, Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(OperatorChain, FourThousandNinetySixTermsOnATwoMebibyteStack) {
  constexpr int kTerms = 4096;
  std::string text = "1";
  for (int i = 1; i < kTerms; ++i) text += " + 1";
  auto expr = testing::build_expr(text);
  ASSERT_TRUE(expr) << expr.error().to_string();
  auto conn = sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite);
  ASSERT_TRUE(conn);

  std::optional<Result<Value>> result;
  run_with_stack(2 << 20, [&] {
    const Row row;
    result.emplace(eval_expr(*expr, row, *conn, nullptr));
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(*result) << result->error().to_string();
  EXPECT_EQ(**result, Value(kTerms));
}

}  // namespace
}  // namespace tessaryn::cypher
