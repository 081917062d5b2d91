// Arithmetic on durations for the binary operators: subtraction, multiplication and division by
// numbers, and negation. A duration turned into one length uses fixed unit lengths (a month is
// the average Gregorian month of 2,629,746 seconds, a day 86,400 seconds) and signed 128-bit
// nanosecond totals, which cannot overflow. Every result whose counts leave the 64-bit range is
// reported as nothing, for the caller to turn into its overflow error; nothing wraps.
#pragma once

#include <cstdint>
#include <optional>

#include "temporal.h"

namespace tessaryn::cypher {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
inline constexpr std::int64_t kNanosPerMonth = 2'629'746 * kNanosPerSecond;

// months × month + days × day + seconds × second + nanos.
__int128 duration_total_nanos(const CypherDuration& d);
// The total back into counts that all carry its sign: whole months first, then whole days, then
// seconds and nanoseconds; nothing when the months do not fit 64 bits.
std::optional<CypherDuration> split_duration_total(__int128 total);

// All four counts negated.
std::optional<CypherDuration> negate_duration(const CypherDuration& d);
// Count by count; then the nanoseconds' whole seconds move into the seconds, and seconds and
// nanoseconds are brought to one sign. Months, days and seconds are not combined.
std::optional<CypherDuration> subtract_durations(const CypherDuration& a, const CypherDuration& b);
// Every count times `factor`.
std::optional<CypherDuration> multiply_duration(const CypherDuration& d, std::int64_t factor);
// The total times `factor`, rounded half away from zero to whole nanoseconds (saturating, NaN
// as 0), then split.
std::optional<CypherDuration> multiply_duration(const CypherDuration& d, double factor);
// The total divided by a non-zero `divisor`, truncated toward zero, then split.
std::optional<CypherDuration> divide_duration(const CypherDuration& d, std::int64_t divisor);
// Unit by unit for a non-zero `divisor`: the fraction of a month flows into days through the
// average month and the fraction of a day into nanoseconds; each count is truncated toward
// zero and saturates at the 64-bit range (NaN as 0), so this never fails.
CypherDuration divide_duration(const CypherDuration& d, double divisor);

}  // namespace tessaryn::cypher
