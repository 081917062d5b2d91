// Temporal arithmetic and components. Dates count in 64-bit day numbers and spans in 128-bit
// nanoseconds, so no step can wrap; a step that carries a value out of the calendar fails.
#include "cypher/eval/temporal_ops.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "../../temporal_ops.h"  // the temporal layer's, not this file's header
#include "calendar.h"
#include "temporal.h"

namespace tessaryn::cypher {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// 86,400,000,000,000. A signed 64-bit count of nanoseconds holds only about 106,751 such days,
// which is why totals that include the date are kept in 128 bits.
constexpr int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;

Error out_of_range(std::string message) {
  return QueryError::new_owned(ErrorPhase::Runtime, QueryErrorCode::NumberOutOfRange,
                               std::move(message));
}

Error months_out_of_range_error(int64_t months) {
  return out_of_range(
      fmt::format("duration months component `{}` is out of range (must fit in i32 to apply to a "
                  "date/datetime)",
                  months));
}

Error temporal_out_of_range_error(const Value& value, const CypherDuration& duration) {
  return out_of_range(
      fmt::format("temporal value out of range: {} + {}", value.to_string(), duration.to_string()));
}

// Takes the wide type so that callers can test a day number before narrowing it to the 32 bits of
// a date.
bool in_calendar(__int128 days) {
  return days >= CypherDate::min_days() && days <= CypherDate::max_days();
}

// ---- a temporal value plus a duration ----

// The months step of a date: fails beyond 32 bits of months or outside the calendar.
Result<CypherDate> add_months(CypherDate date, const CypherDuration& d, const Value& value) {
  if (d.months == 0) return date;
  if (d.months > std::numeric_limits<int32_t>::max() ||
      d.months < -int64_t{std::numeric_limits<int32_t>::max()}) {
    return tl::make_unexpected(months_out_of_range_error(d.months));
  }
  // An empty result means that the shifted date left the calendar. `value` is the original operand
  // and serves only the error message.
  auto moved = add_months_to_date(date, d.months);
  if (!moved) return tl::make_unexpected(temporal_out_of_range_error(value, d));
  return *moved;
}

// A date: each span counts alone, in whole days truncated toward zero.
Result<Value> add_to_date(const CypherDate& date, const CypherDuration& d, const Value& value) {
  // Months go first, so the day steps below start from the shifted date.
  TRY_ASSIGN(CypherDate moved, add_months(date, d, value));
  __int128 days = moved.days;
  // The spans are never pooled: 90,000 seconds count as one day and 86,399 as none, whatever the
  // nanos add. Division truncates toward zero, so -90,000 seconds go back one day, not two.
  const __int128 steps[3] = {d.days, d.seconds / kSecondsPerDay, d.nanos / kNanosPerDay};
  for (const __int128 step : steps) {
    days += step;
    // Tested after each step, so a sum that leaves the calendar fails even if a later step of the
    // opposite sign would bring it back.
    if (!in_calendar(days)) return tl::make_unexpected(temporal_out_of_range_error(value, d));
  }
  return Value(CypherDate{static_cast<int32_t>(days)});
}

// A local date-time: the spans are added exactly, one after the other, each checked.
Result<CypherLocalDateTime> add_to_local(const CypherLocalDateTime& local, const CypherDuration& d,
                                         const Value& value) {
  TRY_ASSIGN(CypherDate date, add_months(local.date, d, value));
  // Returning early keeps the time exactly as stored. The path below rebuilds it with a nanosecond
  // under 10^9, which would lose the form of a leap second.
  if (d.days == 0 && d.seconds == 0 && d.nanos == 0) return CypherLocalDateTime{date, local.time};
  // A leap second counts as its 59th second continued.
  __int128 total = static_cast<__int128>(date.days) * kNanosPerDay + local.time.nanos_of_day();
  // The widest product, a 64-bit day count times kNanosPerDay, is about 8 × 10^32, far below the
  // 128-bit limit of about 1.7 × 10^38.
  const __int128 steps[3] = {static_cast<__int128>(d.days) * kNanosPerDay,
                             static_cast<__int128>(d.seconds) * kNanosPerSecond,
                             // split into whole seconds and a remainder, it adds up to itself
                             d.nanos};
  for (const __int128 step : steps) {
    total += step;
    __int128 day = total / kNanosPerDay;
    // C++ division rounds toward zero, but days before day 0 need the floor: a total of -1
    // nanosecond gives quotient 0 and remainder -1, and belongs to day -1.
    if (total % kNanosPerDay < 0) --day;
    if (!in_calendar(day)) return tl::make_unexpected(temporal_out_of_range_error(value, d));
  }
  __int128 day = total / kNanosPerDay;
  __int128 rest = total % kNanosPerDay;
  // The same floor, now keeping the remainder: a total of -1 becomes day -1 with
  // 86,399,999,999,999 nanoseconds, that is 23:59:59.999999999 of the day before.
  if (rest < 0) {
    --day;
    rest += kNanosPerDay;
  }
  const auto nanos_of_day = static_cast<int64_t>(rest);
  return CypherLocalDateTime{
      CypherDate{static_cast<int32_t>(day)},
      CypherLocalTime{static_cast<uint32_t>(nanos_of_day / kNanosPerSecond),
                      static_cast<uint32_t>(nanos_of_day % kNanosPerSecond)}};
}

// A time of day: months and days are ignored; seconds and nanoseconds wrap around midnight.
CypherLocalTime add_to_time(const CypherLocalTime& time, const CypherDuration& d) {
  // Nothing to add, so the time is returned as stored, a leap second included.
  if (d.seconds == 0 && d.nanos == 0) return time;
  __int128 total =
      time.nanos_of_day() + static_cast<__int128>(d.seconds) * kNanosPerSecond + d.nanos;
  // The remainder keeps the sign of the total, so a negative one is lifted by a day: 01:00 minus
  // two hours is -3,600 seconds, which becomes 82,800, or 23:00.
  total %= kNanosPerDay;
  if (total < 0) total += kNanosPerDay;
  const auto nanos_of_day = static_cast<int64_t>(total);
  return CypherLocalTime{static_cast<uint32_t>(nanos_of_day / kNanosPerSecond),
                         static_cast<uint32_t>(nanos_of_day % kNanosPerSecond)};
}

// `value` (a temporal value, not a duration) plus `d`; nothing when `value` is not temporal.
std::optional<Result<Value>> add_to_temporal(const Value& value, const CypherDuration& d) {
  // The results differ in kind: an empty optional says that `value` is not temporal and the caller
  // may try another meaning of +, while an error inside it says that the sum was temporal and
  // failed. Times of day wrap, so they cannot fail.
  switch (value.kind()) {
    case ValueKind::Date:
      return add_to_date(value.as<CypherDate>(), d, value);
    case ValueKind::LocalTime:
      return Value(add_to_time(value.as<CypherLocalTime>(), d));
    case ValueKind::Time: {
      const auto& t = value.as<CypherTime>();
      return Value(CypherTime{add_to_time(t.time, d), t.offset_seconds});
    }
    case ValueKind::LocalDateTime: {
      auto local = add_to_local(value.as<CypherLocalDateTime>(), d, value);
      // The error is passed on by hand because the return type wraps the result in an optional.
      if (!local) return tl::make_unexpected(std::move(local.error()));
      return Value(*local);
    }
    case ValueKind::DateTime: {
      // Wall-clock arithmetic: offset and zone stay as they are.
      const auto& dt = value.as<CypherDateTime>();
      auto local = add_to_local(dt.local, d, value);
      if (!local) return tl::make_unexpected(std::move(local.error()));
      return Value(CypherDateTime{*local, dt.offset_seconds, dt.tz_name});
    }
    default:
      return std::nullopt;
  }
}

// ---- a duration plus a duration ----

Error duration_overflow_error(const CypherDuration& a, const CypherDuration& b) {
  return out_of_range(fmt::format("integer overflow: {} + {}", a.to_string(), b.to_string()));
}

// Months, days and seconds never carry into one another; only nanos carry into seconds. With 1 s
// 600,000,000 ns plus 1 s 700,000,000 ns, the fields sum to 2 s and 1,300,000,000 ns, and the
// carry makes 3 s and 300,000,000 ns. Any field that overflows fails the whole sum.
Result<Value> add_durations(const CypherDuration& a, const CypherDuration& b) {
  CypherDuration r;
  if (__builtin_add_overflow(a.months, b.months, &r.months) ||
      __builtin_add_overflow(a.days, b.days, &r.days) ||
      __builtin_add_overflow(a.seconds, b.seconds, &r.seconds) ||
      __builtin_add_overflow(a.nanos, b.nanos, &r.nanos) ||
      __builtin_add_overflow(r.seconds, r.nanos / kNanosPerSecond, &r.seconds)) {
    return tl::make_unexpected(duration_overflow_error(a, b));
  }
  r.nanos %= kNanosPerSecond;
  // One sign for seconds and nanos; neither move can overflow, as seconds is not at the limit
  // it moves away from.
  if (r.seconds > 0 && r.nanos < 0) {
    --r.seconds;
    r.nanos += kNanosPerSecond;
  } else if (r.seconds < 0 && r.nanos > 0) {
    ++r.seconds;
    r.nanos -= kNanosPerSecond;
  }
  return Value(r);
}

// ---- components ----

// Components are looked up in small name tables: each table is tried in the order its type
// lists them, and the first hit answers.
using Component = std::optional<Value>;

// An unknown name yields an empty result, not an error, which lets the callers for combined types
// go on to their next table.
Component date_component(const CypherDate& date, std::string_view name) {
  const int64_t days = date.days;
  if (name == "year") return Value(date.year());
  if (name == "month") return Value(date.month());
  if (name == "day") return Value(date.day());
  // Months 1 to 3 give 1 and months 10 to 12 give 4; for August, (8 - 1) / 3 + 1 is 3.
  if (name == "quarter") return Value((date.month() - 1) / 3 + 1);
  if (name == "week") return Value(calendar::iso_week_from_days(days).week);
  // The ISO week year can differ from `year`: 2021-01-01 lies in week 53 of 2020.
  if (name == "weekYear") return Value(calendar::iso_week_from_days(days).year);
  if (name == "dayOfWeek" || name == "weekDay") return Value(calendar::weekday(days));
  if (name == "ordinalDay") return Value(calendar::ordinal_day(days));
  if (name == "dayOfQuarter") {
    const calendar::CivilDate c = calendar::civil_from_days(days);
    // Rounds down to the first month of the quarter: August gives 7 / 3 * 3 + 1 = 7, so 1 August
    // is counted from 1 July and is day 32.
    const uint32_t first_month = (c.month - 1) / 3 * 3 + 1;
    return Value(days - calendar::days_from_civil(c.year, first_month, 1) + 1);
  }
  return std::nullopt;
}

Component time_component(const CypherLocalTime& time, std::string_view name) {
  // A leap second is stored with a nanosecond of 10^9 or more; the remainder keeps the reported
  // fraction below one second.
  const uint32_t fraction = time.nanosecond % kNanosPerSecond;
  if (name == "hour") return Value(time.hour());
  if (name == "minute") return Value(time.minute());
  if (name == "second") return Value(time.second());
  // Each unit counts the whole fraction, not just its own three digits: 123,456,789 ns gives
  // millisecond 123 and microsecond 123,456.
  if (name == "millisecond") return Value(fraction / 1'000'000);
  if (name == "microsecond") return Value(fraction / 1'000);
  if (name == "nanosecond") return Value(fraction);
  return std::nullopt;
}

Component offset_component(int32_t offset_seconds, std::string_view name) {
  if (name == "offset" || name == "timezone") return Value(offset_to_string(offset_seconds));
  if (name == "offsetMinutes") return Value(offset_seconds / 60);
  if (name == "offsetSeconds") return Value(offset_seconds);
  return std::nullopt;
}

Component datetime_component(const CypherDateTime& dt, std::string_view name) {
  // Answered before the shared tables, because offset_component knows the same name but would give
  // the offset even where a zone name exists.
  if (name == "timezone")
    return Value(dt.tz_name ? *dt.tz_name : offset_to_string(dt.offset_seconds));
  if (name == "epochSeconds" || name == "epochMillis") {
    // Day numbers stay far inside 64 bits, and so do these counts.
    const int64_t utc_seconds = static_cast<int64_t>(dt.local.date.days) * kSecondsPerDay +
                                dt.local.time.seconds_of_day - dt.offset_seconds;
    if (name == "epochSeconds") return Value(utc_seconds);
    // The fraction counts forward from the whole second even before the epoch: -1 second and
    // 250,000,000 ns give -750.
    return Value(utc_seconds * 1000 + dt.local.time.nanosecond / 1'000'000);
  }
  if (auto c = date_component(dt.local.date, name)) return c;
  if (auto c = time_component(dt.local.time, name)) return c;
  return offset_component(dt.offset_seconds, name);
}

Error duration_component_overflow_error(std::string_view name, const CypherDuration& d) {
  return out_of_range(
      fmt::format("integer overflow: duration component `{}` of {}", name, d.to_string()));
}

// seconds × scale + nanos / (10^9 / scale), checked.
Result<Component> scaled_seconds(const CypherDuration& d, int64_t scale, std::string_view name) {
  // `scale` is the number of units in a second and must divide 10^9. For milliseconds, 2 s and
  // 345,678,901 ns give 2 × 1,000 + 345 = 2,345. In nanoseconds the product overflows beyond
  // roughly 9.2 × 10^9 seconds, which is an error.
  int64_t product = 0;
  int64_t sum = 0;
  if (__builtin_mul_overflow(d.seconds, scale, &product) ||
      __builtin_add_overflow(product, d.nanos / (kNanosPerSecond / scale), &sum)) {
    return tl::make_unexpected(duration_component_overflow_error(name, d));
  }
  return Component(Value(sum));
}

// Plain names convert one stored field as a whole and the "Of" names give the remainder within the
// larger unit: 3,725 seconds are 62 minutes, with minutesOfHour 2 and secondsOfMinute 5. Fields
// are not combined, so a duration of one day has 0 hours. Negative fields truncate toward zero:
// -14 months give years -1 and monthsOfYear -2.
Result<Component> duration_component(const CypherDuration& d, std::string_view name) {
  if (name == "years") return Value(d.months / 12);
  if (name == "quarters") return Value(d.months / 3);
  if (name == "months") return Value(d.months);
  if (name == "weeks") return Value(d.days / 7);
  if (name == "days") return Value(d.days);
  if (name == "hours") return Value(d.seconds / 3600);
  if (name == "minutes") return Value(d.seconds / 60);
  if (name == "seconds") return Value(d.seconds);
  if (name == "milliseconds") return scaled_seconds(d, 1'000, name);
  if (name == "microseconds") return scaled_seconds(d, 1'000'000, name);
  if (name == "nanoseconds") return scaled_seconds(d, kNanosPerSecond, name);
  if (name == "quartersOfYear") return Value(d.months % 12 / 3);
  if (name == "monthsOfQuarter") return Value(d.months % 3);
  if (name == "monthsOfYear") return Value(d.months % 12);
  if (name == "daysOfWeek") return Value(d.days % 7);
  if (name == "minutesOfHour") return Value(d.seconds / 60 % 60);
  if (name == "secondsOfMinute") return Value(d.seconds % 60);
  if (name == "millisecondsOfSecond") return Value(d.nanos / 1'000'000);
  if (name == "microsecondsOfSecond") return Value(d.nanos / 1'000);
  if (name == "nanosecondsOfSecond") return Value(d.nanos);
  return Component();
}

}  // namespace

std::optional<Result<Value>> add_temporal(const Value& left, const Value& right) {
  const auto* ld = left.get_if<CypherDuration>();
  const auto* rd = right.get_if<CypherDuration>();
  // Two durations must be caught first, since add_to_temporal does not accept a duration as its
  // value.
  if (ld != nullptr && rd != nullptr) return add_durations(*ld, *rd);
  if (rd != nullptr) return add_to_temporal(left, *rd);
  // The sum is the same with the duration on the left, but an error message still prints the
  // temporal value first.
  if (ld != nullptr) return add_to_temporal(right, *ld);
  return std::nullopt;
}

// An empty optional inside a success means that the value has no such component, as for every kind
// that is not temporal. The call itself fails only when a duration total overflows.
Result<std::optional<Value>> temporal_component(const Value& value, std::string_view name) {
  switch (value.kind()) {
    case ValueKind::Date:
      return date_component(value.as<CypherDate>(), name);
    case ValueKind::LocalTime:
      return time_component(value.as<CypherLocalTime>(), name);
    case ValueKind::Time: {
      const auto& t = value.as<CypherTime>();
      if (auto c = time_component(t.time, name)) return c;
      return offset_component(t.offset_seconds, name);
    }
    case ValueKind::LocalDateTime: {
      const auto& ldt = value.as<CypherLocalDateTime>();
      if (auto c = date_component(ldt.date, name)) return c;
      return time_component(ldt.time, name);
    }
    case ValueKind::DateTime:
      return datetime_component(value.as<CypherDateTime>(), name);
    case ValueKind::Duration:
      return duration_component(value.as<CypherDuration>(), name);
    default:
      return Component();
  }
}

}  // namespace tessaryn::cypher
