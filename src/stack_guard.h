// How much of the current thread's stack is left. Recursive walks (grammar, codec, checks,
// planning, evaluation, execution) keep their depth counts and also stop with their own limit
// error when the remaining stack falls below `kStackSafetyMargin`, so that a deep input fails
// cleanly on any thread, whatever its stack size and however large the build's frames are.
#pragma once

#include <cstddef>

namespace tessaryn {

// Room kept free below the deepest guarded frame: enough for the unguarded calls a walk makes
// after its last check (SQLite, formatting, building the error).
inline constexpr std::size_t kStackSafetyMargin = 96 * 1024;

// Bytes between the caller's frame and the low end of this thread's stack. The stack's bounds
// are read once per thread.
std::size_t stack_remaining();

// True when a guarded walk must stop: less than the safety margin is left.
inline bool stack_low() { return stack_remaining() < kStackSafetyMargin; }

}  // namespace tessaryn
