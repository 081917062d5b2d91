// The remaining-stack measure on threads of known stack size.
#include "stack_guard.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "thread_stack.h"

namespace tessaryn {
namespace {

std::size_t remaining_on_thread(std::size_t stack_size) {
  std::size_t result = 0;
  testing::run_on_stack(stack_size, [&] { result = stack_remaining(); });
  return result;
}

// Recurses until the guard says stop; returns the depth reached. The frame is used after the
// call, so the compiler cannot turn the recursion into a loop.
__attribute__((noinline)) int recurse_until_low(int depth) {
  volatile char frame[512];
  frame[0] = 0;
  if (stack_low()) return depth;
  const int reached = recurse_until_low(depth + 1);
  return reached + frame[0];
}

TEST(StackGuard, MeasuresTheThreadsOwnStack) {
  for (std::size_t size : {256u * 1024, 2u * 1024 * 1024}) {
    const std::size_t left = remaining_on_thread(size);
    EXPECT_LT(left, size) << size;
    EXPECT_GT(left, size - 64 * 1024) << size;
  }
}

TEST(StackGuard, DeepRecursionStopsBeforeOverflowOnASmallThread) {
  int depth = 0;
  testing::run_on_stack(256 * 1024, [&] { depth = recurse_until_low(0); });
  EXPECT_GT(depth, 10);
}

}  // namespace
}  // namespace tessaryn
