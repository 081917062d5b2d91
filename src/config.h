// Configuration of a database handle, given to the opening operations and not kept afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaryn {

enum class SynchronousMode : std::uint8_t { Off = 0, Normal = 1, Full = 2, Extra = 3 };

// The text that the PRAGMA batch puts after "PRAGMA synchronous=".
constexpr std::string_view synchronous_text(SynchronousMode mode) {
  switch (mode) {
    case SynchronousMode::Off:
      return "OFF";
    case SynchronousMode::Normal:
      return "NORMAL";
    case SynchronousMode::Full:
      return "FULL";
    case SynchronousMode::Extra:
      return "EXTRA";
  }
  return "NORMAL";
}

struct Config {
  std::uint64_t max_traversal_work = 10'000'000;
  // Not consulted: the parse entry applies fixed bounds of these same values.
  std::uint64_t max_query_bytes = 1'048'576;
  std::uint64_t max_nesting_depth = 256;
  std::uint64_t max_rows = 100'000;
  std::uint64_t mmap_size = 268'435'456;
  std::uint32_t busy_timeout_ms = 5000;
  std::uint32_t max_traversal_depth = 64;
  std::int32_t cache_size = -32000;
  SynchronousMode synchronous = SynchronousMode::Normal;
};

// The limits that every run's context receives from the handle.
struct QueryLimits {
  std::uint64_t max_rows = 0;
  std::uint64_t max_traversal_work = 0;
  std::uint32_t max_traversal_depth = 0;
  // Passed on to `ExecutionContext::force_row_executor`; only tests set it.
  bool force_row_executor = false;
  // Passed on to `ExecutionContext::spool_compactly`; only tests set it.
  bool spool_compactly = false;
};

}  // namespace tessaryn
