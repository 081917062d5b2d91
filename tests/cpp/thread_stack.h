// Runs test code on a thread with a stack of an exact size. Sanitizer builds have frames several
// times larger, so a test that must fit a stack multiplies its size by `kStackScale`.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace tessaryn::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackScale = 16;
#else
inline constexpr std::size_t kStackScale = 1;
#endif

// Calls `fn` on a new thread whose stack is `size` bytes (a multiple of the page size) and waits
// for it. The stack is mapped here, with an inaccessible page below it, rather than left to the
// thread library, which may hand out a larger cached stack.
template <class Fn>
void run_on_stack(std::size_t size, Fn fn) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  ASSERT_EQ(mprotect(mapped, page, PROT_NONE), 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstack(&attr, static_cast<char*>(mapped) + page, size), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(mapped, size + page);
}

// As `run_on_stack`, and returns how many bytes of the stack `fn` touched: the stack is painted
// first, and the stack grows down from its top.
template <class Fn>
std::size_t run_on_painted_stack(std::size_t size, Fn fn) {
  constexpr unsigned char kPaint = 0xA5;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(mapped, MAP_FAILED);
  if (mapped == MAP_FAILED) return 0;
  unsigned char* base = static_cast<unsigned char*>(mapped) + page;
  std::memset(base, kPaint, size);
  EXPECT_EQ(mprotect(mapped, page, PROT_NONE), 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  EXPECT_EQ(pthread_attr_setstack(&attr, base, size), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::size_t untouched = 0;
  while (untouched < size && base[untouched] == kPaint) ++untouched;
  munmap(mapped, size + page);
  return size - untouched;
}

}  // namespace tessaryn::testing
