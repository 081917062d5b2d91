// Duration arithmetic with every overflow checked.
#include "cypher/eval/duration_arith.h"

#include <cmath>
#include <limits>

#include "cypher/eval/float_to_int.h"

namespace tessaryn::cypher {

namespace {

// Must be asked before narrowing to 64 bits, as the cast itself would drop the high bits without
// notice.
bool fits_i64(__int128 v) {
  return v >= std::numeric_limits<std::int64_t>::min() &&
         v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Each count is widened before its multiplication; a 64-bit product would already overflow at
// about 3,500 months.
__int128 duration_total_nanos(const CypherDuration& d) {
  // |months × month| < 2^63 × 2^52 and the other terms are smaller: far inside 2^127.
  return static_cast<__int128>(d.months) * kNanosPerMonth +
         static_cast<__int128>(d.days) * kNanosPerDay +
         static_cast<__int128>(d.seconds) * kNanosPerSecond + d.nanos;
}

// A total of minus 2,719,746.5 seconds gives -1 month, leaving -90,000.5 seconds; that is -1 day,
// then -3600 seconds and -500,000,000 nanoseconds.
std::optional<CypherDuration> split_duration_total(__int128 total) {
  // Division truncates toward zero and remainders keep the dividend's sign, so every count
  // takes the sign of the total. Only the months can leave 64 bits: each remainder is smaller
  // than the unit above it.
  const __int128 months = total / kNanosPerMonth;
  if (!fits_i64(months)) return std::nullopt;
  __int128 rest = total % kNanosPerMonth;
  const auto days = static_cast<std::int64_t>(rest / kNanosPerDay);
  rest %= kNanosPerDay;
  return CypherDuration{static_cast<std::int64_t>(months), days,
                        static_cast<std::int64_t>(rest / kNanosPerSecond),
                        static_cast<std::int64_t>(rest % kNanosPerSecond)};
}

// Subtracting from zero overflows only for the smallest 64-bit value, which has no positive
// counterpart. One such count makes the whole result nothing.
std::optional<CypherDuration> negate_duration(const CypherDuration& d) {
  CypherDuration r;
  if (__builtin_sub_overflow(std::int64_t{0}, d.months, &r.months) ||
      __builtin_sub_overflow(std::int64_t{0}, d.days, &r.days) ||
      __builtin_sub_overflow(std::int64_t{0}, d.seconds, &r.seconds) ||
      __builtin_sub_overflow(std::int64_t{0}, d.nanos, &r.nanos)) {
    return std::nullopt;
  }
  return r;
}

std::optional<CypherDuration> subtract_durations(const CypherDuration& a, const CypherDuration& b) {
  CypherDuration r;
  if (__builtin_sub_overflow(a.months, b.months, &r.months) ||
      __builtin_sub_overflow(a.days, b.days, &r.days) ||
      __builtin_sub_overflow(a.seconds, b.seconds, &r.seconds) ||
      __builtin_sub_overflow(a.nanos, b.nanos, &r.nanos)) {
    return std::nullopt;
  }
  if (r.nanos <= -kNanosPerSecond || r.nanos >= kNanosPerSecond) {
    // The whole seconds are carried before `%=` below cuts them from the nanoseconds; in the other
    // order they would be lost.
    if (__builtin_add_overflow(r.seconds, r.nanos / kNanosPerSecond, &r.seconds)) {
      return std::nullopt;
    }
    r.nanos %= kNanosPerSecond;
  }
  // The nanoseconds are now below one second in size, so a single borrow brings both counts to one
  // sign. 2 s 100 ns minus 1 s 300 ns leaves 1 s and -200 ns, which becomes 0 s and 999,999,800
  // ns. Moving the seconds toward zero cannot overflow.
  if (r.seconds > 0 && r.nanos < 0) {
    r.seconds -= 1;
    r.nanos += kNanosPerSecond;
  } else if (r.seconds < 0 && r.nanos > 0) {
    r.seconds += 1;
    r.nanos -= kNanosPerSecond;
  }
  return r;
}

// The counts stay apart, with no carry between units: 600,000,000 ns times 3 is 1,800,000,000 ns
// and 0 s.
std::optional<CypherDuration> multiply_duration(const CypherDuration& d, std::int64_t factor) {
  CypherDuration r;
  if (__builtin_mul_overflow(d.months, factor, &r.months) ||
      __builtin_mul_overflow(d.days, factor, &r.days) ||
      __builtin_mul_overflow(d.seconds, factor, &r.seconds) ||
      __builtin_mul_overflow(d.nanos, factor, &r.nanos)) {
    return std::nullopt;
  }
  return r;
}

std::optional<CypherDuration> multiply_duration(const CypherDuration& d, double factor) {
  const double scaled = static_cast<double>(duration_total_nanos(d)) * factor;
  // A product too large for 128 bits saturates, and its months then exceed 64 bits, so the split
  // returns nothing.
  return split_duration_total(saturating_f64_to_i128(std::round(scaled)));
}

// One month by 2 is 1,314,873 seconds, split into 0 months, 15 days and 18,873 seconds.
std::optional<CypherDuration> divide_duration(const CypherDuration& d, std::int64_t divisor) {
  // |total| < 2^127 - 1, so no quotient overflows, -1 included.
  return split_duration_total(duration_total_nanos(d) / divisor);
}

CypherDuration divide_duration(const CypherDuration& d, double divisor) {
  constexpr double kMonth = static_cast<double>(kNanosPerMonth);
  constexpr double kDay = static_cast<double>(kNanosPerDay);
  constexpr double kSecond = static_cast<double>(kNanosPerSecond);
  CypherDuration r;
  const double months = static_cast<double>(d.months) / divisor;
  r.months = saturating_f64_to_i64(months);
  // One month by 2.0 leaves half a month, about 15.218 days: 15 stay here and the fraction goes on
  // into the nanoseconds below.
  const double days =
      (months - std::trunc(months)) * kMonth / kDay + static_cast<double>(d.days) / divisor;
  r.days = saturating_f64_to_i64(days);
  // Seconds and nanoseconds are joined in 128 bits, since the seconds times 10^9 can exceed 64.
  const double nanos =
      static_cast<double>(static_cast<__int128>(d.seconds) * kNanosPerSecond + d.nanos) / divisor +
      (days - std::trunc(days)) * kDay;
  r.seconds = saturating_f64_to_i64(nanos / kSecond);
  // fmod keeps the sign of its dividend, so the nanoseconds take the same sign as the seconds.
  r.nanos = saturating_f64_to_i64(std::round(std::fmod(nanos, kSecond)));
  return r;
}

}  // namespace tessaryn::cypher
