// Offsets for comparison, truncation, month arithmetic and the duration functions.
#include "temporal_ops.h"

#include <fmt/format.h>

#include <optional>

#include "calendar.h"
#include "temporal_zone.h"

namespace tessaryn {

namespace {

// Cuts dates and times to a unit, moves a date by months, and measures the span between two
// temporal values. `date_of` and `time_of` reduce a value to its parts; the duration functions
// combine a count of days or months with `time_difference`, which corrects for the offsets that
// `effective_offset_seconds` assigns to each side. Truncation and month arithmetic report failure
// through `Result`, while the duration functions return a zero duration when the values lack the
// parts they need.
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

tl::unexpected<Error> fail(std::string message) {
  return tl::make_unexpected(Error::serialization("", std::move(message)));
}

// Nanoseconds since midnight; a date counts as midnight and a non-temporal value as 0.
int64_t nanos_of_day(const Value& v) {
  auto t = time_of(v);
  return t ? t->nanos_of_day() : 0;
}

bool is_time_kind(const Value& v) { return v.is<CypherLocalTime>() || v.is<CypherTime>(); }
bool has_offset(const Value& v) { return v.is<CypherTime>() || v.is<CypherDateTime>(); }

// Null stands both for a missing option and for one that is not an integer, so callers treat the
// two alike.
const int64_t* option_int(const ValueMap& options, std::string_view key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : it->second.get_if<int64_t>();
}

// Takes 128 bits so that a caller can add an unchecked 64-bit option to a day number and have the
// sum tested here without overflow.
Result<CypherDate> date_at(__int128 days) {
  if (days < CypherDate::min_days() || days > CypherDate::max_days()) {
    return fail("date out of range");
  }
  return CypherDate{static_cast<int32_t>(days)};
}

// Numbers the months in one run, so that a difference counts calendar months: 2024-01 is 24,288
// and 2024-03 is 24,290.
int64_t month_index(CypherDate d) {
  const calendar::CivilDate c = calendar::civil_from_days(d.days);
  return c.year * 12 + (c.month - 1);
}

// Months from the date of `a` to that of `b`, less one when the last month is not complete
// (the times of day take no part).
int64_t whole_months(CypherDate a, CypherDate b) {
  int64_t n = month_index(b) - month_index(a);
  // Both dates are in range, so the month `n` away from `a` is too.
  const CypherDate moved = *add_months_to_date(a, n);
  // From 2024-01-31 to 2024-03-01 the indices differ by 2, but 31 March lies past `b`, so 1
  // remains. To 2024-02-29 the shortened day equals `b` and the month counts in full. The next
  // test does the same for backward spans; both step toward zero.
  if (n >= 1 && moved.days > b.days) --n;
  if (n < 0 && moved.days < b.days) ++n;
  return n;
}

// Time of day of b minus that of a, in nanoseconds, with the offsets each contributes.
int64_t time_difference(const Value& a, const Value& b) {
  // An instant is local time minus offset, so the difference adds the offset of `a` and subtracts
  // that of `b`. From 10:00+02:00 to 10:00Z the clocks agree and the offsets add 7,200 s: two
  // hours.
  const int64_t offsets =
      static_cast<int64_t>(effective_offset_seconds(a, b)) - effective_offset_seconds(b, a);
  return nanos_of_day(b) - nanos_of_day(a) + offsets * kNanosPerSecond;
}

CypherDuration seconds_duration(__int128 nanos) {
  // Rounds down, so the nanoseconds are 0 to 999,999,999 even for a negative span: -1.5 s becomes
  // -2 s and 500,000,000 ns.
  const __int128 secs = nanos / kNanosPerSecond - (nanos % kNanosPerSecond < 0);
  return CypherDuration{0, 0, static_cast<int64_t>(secs),
                        static_cast<int64_t>(nanos - secs * kNanosPerSecond)};
}

}  // namespace

std::optional<CypherDate> date_of(const Value& v) {
  if (auto* d = v.get_if<CypherDate>()) return *d;
  if (auto* d = v.get_if<CypherLocalDateTime>()) return d->date;
  if (auto* d = v.get_if<CypherDateTime>()) return d->local.date;
  return std::nullopt;
}

std::optional<CypherLocalTime> time_of(const Value& v) {
  if (auto* t = v.get_if<CypherLocalTime>()) return *t;
  if (auto* t = v.get_if<CypherTime>()) return t->time;
  if (auto* t = v.get_if<CypherLocalDateTime>()) return t->time;
  if (auto* t = v.get_if<CypherDateTime>()) return t->local.time;
  return std::nullopt;
}

// The offset `a` counts with when set against `b`; the order matters, and a difference needs both
// calls. Its own offset counts if `b` has one too, or if `a` is a date-time with a zone name. A
// value without an offset borrows the named zone of `b`. Failing these, both sides get 0 and the
// clocks are compared as they read.
int32_t effective_offset_seconds(const Value& a, const Value& b) {
  if (auto* t = a.get_if<CypherTime>()) return has_offset(b) ? t->offset_seconds : 0;
  if (auto* dt = a.get_if<CypherDateTime>()) {
    return has_offset(b) || dt->tz_name ? dt->offset_seconds : 0;
  }
  const auto* zoned = b.get_if<CypherDateTime>();
  if (!zoned || !zoned->tz_name) return 0;
  CypherLocalDateTime local;
  // A zone's offset depends on the day, so a date stands for its midnight and a bare time is
  // placed on the local date of `b`. The result can differ from the offset of `b` when the clocks
  // change between the two.
  if (auto* d = a.get_if<CypherDate>()) {
    local = {*d, {}};
  } else if (auto* ldt = a.get_if<CypherLocalDateTime>()) {
    local = *ldt;
  } else if (auto* lt = a.get_if<CypherLocalTime>()) {
    local = {zoned->local.date, *lt};
  } else {
    return 0;
  }
  const TimeZone* zone = find_zone(*zoned->tz_name);
  if (!zone) return 0;
  // As when a value is made in the zone: a gap or an instant outside the calendar has no offset.
  return zone_offset_for_local(*zone, local).value_or(0);
}

Result<CypherDate> add_months_to_date(CypherDate date, int64_t months) {
  const calendar::CivilDate c = calendar::civil_from_days(date.days);
  // The month index of any date in range is far from the 64-bit limits; a count that would
  // overflow it lands outside the range anyway.
  constexpr int64_t kLimit = int64_t{1} << 40;
  if (months > kLimit || months < -kLimit) return fail("date out of range");
  const int64_t index = c.year * 12 + (c.month - 1) + months;
  // Floored division keeps the month in 1 to 12 for negative indices: -10 gives year -1, month 3,
  // where truncation would give year 0 and a negative month.
  const int64_t year = calendar::floor_div(index, 12);
  const auto month = static_cast<uint32_t>(calendar::floor_mod(index, 12) + 1);
  if (year < CypherDate::kMinYear || year > CypherDate::kMaxYear) return fail("date out of range");
  // A day the target month lacks becomes its last day: 2024-01-31 plus one month is 2024-02-29.
  const uint32_t day = std::min(c.day, calendar::days_in_month(year, month));
  return CypherDate{static_cast<int32_t>(calendar::days_from_civil(year, month, day))};
}

Result<CypherDate> truncate_date(std::string_view unit, const Value& value,
                                 const ValueMap& options) {
  const auto date = date_of(value);
  if (!date) return fail("truncate_date requires a temporal with a date component");
  const calendar::CivilDate c = calendar::civil_from_days(date->days);
  auto jan1 = [](int64_t year) { return calendar::days_from_civil(year, 1, 1); };
  int64_t days;
  if (unit == "millennium") {
    days = jan1(c.year - c.year % 1000);
  } else if (unit == "century") {
    days = jan1(c.year - c.year % 100);
  } else if (unit == "decade") {
    days = jan1(c.year - c.year % 10);
  } else if (unit == "year") {
    days = jan1(c.year);
  } else if (unit == "weekYear") {
    // The ISO year can differ from the calendar year near January: 2021-01-01 lies in ISO year
    // 2020, so it goes back to 2019-12-30.
    days = calendar::days_from_iso_week(calendar::iso_week_from_days(date->days).year, 1, 1);
  } else if (unit == "quarter") {
    // Integer division groups the months by three: August gives 7 / 3 * 3 + 1 = 7, the first of
    // July.
    days = calendar::days_from_civil(c.year, (c.month - 1) / 3 * 3 + 1, 1);
  } else if (unit == "month") {
    days = calendar::days_from_civil(c.year, c.month, 1);
  } else if (unit == "week") {
    // Signed throughout: the weekday is unsigned, and a day number before 1970 minus it wraps.
    days =
        static_cast<int64_t>(date->days) - static_cast<int64_t>(calendar::weekday(date->days)) + 1;
  } else if (unit == "day" || unit == "hour" || unit == "minute" || unit == "second" ||
             unit == "millisecond" || unit == "microsecond") {
    // Units below a day leave the date alone; `truncate_time` accepts the same unit names, so one
    // unit can be passed to both.
    days = date->days;
  } else {
    return fail(fmt::format("unsupported truncation unit for date: {}", unit));
  }
  // The start of a week or ISO year may fall before the first date allowed, so the range is tested
  // even though the input was in it.
  TRY_ASSIGN(CypherDate result, date_at(days));

  // The options apply in a fixed order, day, weekday, month, each to the result of the one before.
  // With unit year, day 15 and month 3, 2024-08-15 goes to 2024-01-01, 2024-01-15 and then
  // 2024-03-15.
  if (const int64_t* day = option_int(options, "day")) {
    const calendar::CivilDate r = calendar::civil_from_days(result.days);
    if (*day < 1 || *day > calendar::days_in_month(r.year, r.month)) {
      return fail(fmt::format("invalid day: {}", *day));
    }
    result.days = static_cast<int32_t>(
        calendar::days_from_civil(r.year, r.month, static_cast<uint32_t>(*day)));
  }
  if (const int64_t* dow = option_int(options, "dayOfWeek")) {
    // `w` is how many days the result lies past the start of its week; taking it off first makes
    // the option count from that start, whatever the unit was.
    const int64_t w = calendar::weekday(result.days) - 1;
    TRY_ASSIGN(result, date_at(static_cast<__int128>(result.days) + *dow - 1 - w));
  }
  if (const int64_t* month = option_int(options, "month")) {
    const calendar::CivilDate r = calendar::civil_from_days(result.days);
    // Unlike `add_months_to_date`, this does not shorten the day: day 31 with month 4 is refused.
    if (*month < 1 || *month > 12 ||
        r.day > calendar::days_in_month(r.year, static_cast<uint32_t>(*month))) {
      return fail(fmt::format("invalid month: {}", *month));
    }
    result.days = static_cast<int32_t>(
        calendar::days_from_civil(r.year, static_cast<uint32_t>(*month), r.day));
  }
  return result;
}

Result<CypherLocalTime> truncate_time(std::string_view unit, const Value& value,
                                      const ValueMap& options) {
  CypherLocalTime t;
  if (auto tod = time_of(value)) {
    // A plain date skips both branches and keeps the midnight `t` began with.
    t = *tod;
  } else if (!value.is<CypherDate>()) {
    return fail("truncate_time requires a temporal with a time component");
  }
  if (unit == "millennium" || unit == "century" || unit == "decade" || unit == "year" ||
      unit == "weekYear" || unit == "quarter" || unit == "month" || unit == "week" ||
      unit == "day") {
    t = {};
  } else if (unit == "hour") {
    t = {t.seconds_of_day - t.seconds_of_day % 3600, 0};
  } else if (unit == "minute") {
    t = {t.seconds_of_day - t.seconds_of_day % 60, 0};
  } else if (unit == "second") {
    t.nanosecond = 0;
  } else if (unit == "millisecond") {
    // The remainder leaves the extra billion of a leap second in place: 1,234,567,890 becomes
    // 1,234,000,000.
    t.nanosecond -= t.nanosecond % 1'000'000;
  } else if (unit == "microsecond") {
    t.nanosecond -= t.nanosecond % 1'000;
  } else {
    return fail(fmt::format("unsupported truncation unit for time: {}", unit));
  }
  if (const int64_t* add = option_int(options, "nanosecond")) {
    // 32-bit arithmetic that wraps, as the option is specified.
    const uint32_t sum = t.nanosecond + static_cast<uint32_t>(*add);
    // The option is added to what truncation left, not put in its place. After the wrap, -1 on
    // 1,000 gives 999, but -1 on 0 gives 4,294,967,295 and is refused. A sum of a billion or more
    // needs second 59.
    if (sum > 1'999'999'999u || (sum >= kNanosPerSecond && t.second() != 59)) {
      return fail(fmt::format("invalid nanosecond: {}", *add));
    }
    t.nanosecond = sum;
  }
  return t;
}

CypherDuration duration_between(const Value& a, const Value& b) {
  const auto da = date_of(a);
  const auto db = date_of(b);
  if (da && db) {
    const int64_t n = whole_months(*da, *db);
    int64_t d = db->days - add_months_to_date(*da, n)->days;
    int64_t t = time_difference(a, b);
    // Days and time must not pull in opposite directions, so one day is traded for 24 hours. From
    // 2024-01-31T12:00 to 2024-03-01T06:00 there is 1 month, then 1 day and -6 hours, which
    // becomes 0 days and 18 hours. Months are never borrowed from.
    if (d >= 1 && t < 0) {
      t += kNanosPerDay;
      --d;
    } else if (d <= -1 && t > 0) {
      t -= kNanosPerDay;
      ++d;
    }
    CypherDuration r = seconds_duration(t);
    r.months = n;
    r.days = d;
    return r;
  }
  // With a date missing on at least one side, only the times of day are compared, and a plain date
  // counts as midnight.
  if (is_time_kind(a) || is_time_kind(b)) return seconds_duration(time_difference(a, b));
  return {};
}

CypherDuration duration_in_months(const Value& a, const Value& b) {
  const auto da = date_of(a);
  const auto db = date_of(b);
  if (!da || !db) return {};
  int64_t n = whole_months(*da, *db);
  // `whole_months` ignores the time, so a month that ends exactly on the date of `b` may still be
  // incomplete. From 2024-01-15T12:00 to 2024-02-15T06:00 the count drops from 1 to 0.
  if (add_months_to_date(*da, n)->days == db->days) {
    const int64_t ta =
        nanos_of_day(a) - static_cast<int64_t>(effective_offset_seconds(a, b)) * kNanosPerSecond;
    const int64_t tb =
        nanos_of_day(b) - static_cast<int64_t>(effective_offset_seconds(b, a)) * kNanosPerSecond;
    if (n > 0 && tb < ta) --n;
    if (n < 0 && ta < tb) ++n;
  }
  return CypherDuration{n, 0, 0, 0};
}

CypherDuration duration_in_days(const Value& a, const Value& b) {
  const auto da = date_of(a);
  const auto db = date_of(b);
  if (!da || !db) return {};
  // Day spans of the whole calendar times nanoseconds per day pass 64 bits.
  const __int128 total =
      static_cast<__int128>(db->days - da->days) * kNanosPerDay + time_difference(a, b);
  // Truncates toward zero: 42 hours is 1 day, and 42 hours backwards is -1.
  return CypherDuration{0, static_cast<int64_t>(total / kNanosPerDay), 0, 0};
}

CypherDuration duration_in_seconds(const Value& a, const Value& b) {
  __int128 total = time_difference(a, b);
  // When either value is a bare time, the dates are left out: from 10:00 to a date-time at 12:00
  // is two hours, whatever its day.
  if (!is_time_kind(a) && !is_time_kind(b)) {
    const auto da = date_of(a);
    const auto db = date_of(b);
    if (!da || !db) return {};
    total += static_cast<__int128>(db->days - da->days) * kNanosPerDay;
  }
  return seconds_duration(total);
}

}  // namespace tessaryn
