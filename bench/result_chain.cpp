// Times the cost of carrying `Result` through a chain of calls on the happy path: eight
// non-inlined levels, each returning `Result<void>`, `Result<int64_t>` or `Result<Value>` and
// passing the callee's result on through TRY, as storage and evaluation code do.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench_util.h"
#include "error.h"
#include "types.h"

using namespace tessaryn;
using bench::Clock;
using bench::report;

namespace {

constexpr int kDepth = 8;
constexpr std::uint64_t kRounds = 5'000'000;

// `fail_at` is never reached; it keeps the error arm live so the compiler cannot drop it.
__attribute__((noinline)) Result<void> chain_void(int level, int64_t fail_at) {
  if (level == fail_at) return tl::unexpected(Error::transaction("stop"));
  if (level == kDepth) return {};
  TRY(chain_void(level + 1, fail_at));
  return {};
}

__attribute__((noinline)) Result<int64_t> chain_int(int level, int64_t fail_at) {
  if (level == fail_at) return tl::unexpected(Error::transaction("stop"));
  if (level == kDepth) return level;
  const int64_t below = TRY(chain_int(level + 1, fail_at));
  return below + level;
}

__attribute__((noinline)) Result<Value> chain_value(int level, int64_t fail_at) {
  if (level == fail_at) return tl::unexpected(Error::transaction("stop"));
  if (level == kDepth) return Value(int64_t{level});
  Value below = TRY(chain_value(level + 1, fail_at));
  return below;
}

}  // namespace

int main(int argc, char**) {
  // Never equal to a level; read from argc so it is not a constant.
  const int64_t fail_at = -argc;
  std::printf("sizeof(Error) %zu, Result<void> %zu, Result<Value> %zu, Value %zu\n", sizeof(Error),
              sizeof(Result<void>), sizeof(Result<Value>), sizeof(Value));

  std::uint64_t ok = 0;
  auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < kRounds; ++i) ok += chain_void(0, fail_at).has_value();
  report("Result<void> chain of 8", kRounds, Clock::now() - t0);

  int64_t sum = 0;
  t0 = Clock::now();
  for (std::uint64_t i = 0; i < kRounds; ++i) sum += *chain_int(0, fail_at);
  report("Result<int64_t> chain of 8", kRounds, Clock::now() - t0);

  t0 = Clock::now();
  for (std::uint64_t i = 0; i < kRounds; ++i) sum += chain_value(0, fail_at)->as<int64_t>();
  report("Result<Value> chain of 8", kRounds, Clock::now() - t0);

  std::printf("(%llu, %lld)\n", static_cast<unsigned long long>(ok), static_cast<long long>(sum));
}
