// The current thread's stack bounds, read once per thread from the thread library.
#include "stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace tessaryn {

namespace {

// The lowest usable address of this thread's stack (stacks grow down on every platform built
// for), or 0 when the thread library cannot tell, in which case no walk is stopped early.
std::uintptr_t read_stack_low_end() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0;
  std::size_t guard = 0;
  if (ok) (void)pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  if (!ok) return 0;
  return reinterpret_cast<std::uintptr_t>(addr) + guard;
}

// Read once per thread.
std::uintptr_t stack_low_end() {
  thread_local const std::uintptr_t low_end = read_stack_low_end();
  return low_end;
}

}  // namespace

std::size_t stack_remaining() {
  const std::uintptr_t low_end = stack_low_end();
  // The frame address is the real stack even under AddressSanitizer's fake stacks.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low_end == 0) return static_cast<std::size_t>(-1);
  return here > low_end ? here - low_end : 0;
}

std::uintptr_t stack_limit() {
  const std::uintptr_t low_end = stack_low_end();
  return low_end == 0 ? 0 : low_end + kStackSafetyMargin;
}

}  // namespace tessaryn
