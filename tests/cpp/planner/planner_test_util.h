// Helpers for planner tests: running a function on a thread with a chosen stack size.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace tessaryn::cypher::testing {

// Runs `fn` to completion on a new thread whose stack is `stack_size` bytes.
inline void run_on_thread(std::size_t stack_size, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

inline constexpr std::size_t kTwoMiB = 2u * 1024 * 1024;

}  // namespace tessaryn::cypher::testing
