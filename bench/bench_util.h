// Shared pieces of the timed-loop benchmarks: stop on a failed call, print one result line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "error.h"

namespace tessaryn::bench {

using Clock = std::chrono::steady_clock;

// The value of `r`, or the error printed and the process ended: a benchmark has no recovery.
template <typename T>
T check(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline void report(const char* name, std::uint64_t ops, Clock::duration elapsed) {
  double secs = std::chrono::duration<double>(elapsed).count();
  std::printf("%-34s %9llu ops %8.3f s %10.0f ops/s %8.2f us/op\n", name,
              static_cast<unsigned long long>(ops), secs, ops / secs, secs * 1e6 / ops);
}

}  // namespace tessaryn::bench
