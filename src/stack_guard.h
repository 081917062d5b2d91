// How much of the current thread's stack is left. Recursive walks (grammar, codec, checks,
// planning, evaluation, execution) keep their depth counts and also stop with their own limit
// error when the remaining stack falls below `kStackSafetyMargin`, so that a deep input fails
// cleanly on any thread, whatever its stack size and however large the build's frames are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaryn {

// Room kept free below the deepest guarded frame: enough for the unguarded calls a walk makes
// after its last check (SQLite, formatting, building the error).
inline constexpr std::size_t kStackSafetyMargin = 96 * 1024;

// Bytes between the caller's frame and the low end of this thread's stack. The stack's bounds
// are read once per thread.
std::size_t stack_remaining();

// True when a guarded walk must stop: less than the safety margin is left.
inline bool stack_low() { return stack_remaining() < kStackSafetyMargin; }

// For walks too hot to ask at every level: the frame address below which `stack_low()` holds
// on this thread (0 when the bounds are unknown), read once at the walk's start and compared
// with `stack_below` at each level.
std::uintptr_t stack_limit();
[[gnu::always_inline]] inline bool stack_below(std::uintptr_t limit) {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit;
}

}  // namespace tessaryn
