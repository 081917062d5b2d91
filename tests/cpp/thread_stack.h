// Runs test code on a thread with a stack of a chosen size. Sanitizer builds have frames several
// times larger, so a test that must fit a stack multiplies its size by `kStackScale`.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace tessaryn::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif

// Calls `fn` on a new thread whose stack is `size` bytes and waits for it.
template <class Fn>
void run_on_stack(std::size_t size, Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace tessaryn::testing
