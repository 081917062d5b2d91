// The remaining-stack measure on threads of known stack size.
#include "stack_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace tessaryn {
namespace {

std::size_t remaining_on_thread(std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  std::size_t result = 0;
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<std::size_t*>(out) = stack_remaining();
        return nullptr;
      },
      &result);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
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
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  int depth = 0;
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        *static_cast<int*>(out) = recurse_until_low(0);
        return nullptr;
      },
      &depth);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(depth, 10);
}

}  // namespace
}  // namespace tessaryn
