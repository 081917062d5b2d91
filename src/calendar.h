// Proleptic Gregorian civil calendar on 64-bit day numbers (day 0 = 1970-01-01).
// Ours rather than date::year_month_day: that type stops at years +/-32,767, while temporal
// values span years -262,143 to 262,142 and intermediate arithmetic must go further still.
#pragma once

#include <cstdint>

namespace tessaryn::calendar {

struct CivilDate {
  int64_t year;
  uint32_t month;  // 1..12
  uint32_t day;    // 1..days_in_month
};

struct IsoWeekDate {
  int64_t year;      // the ISO week-based year
  uint32_t week;     // 1..53
  uint32_t weekday;  // 1 = Monday .. 7 = Sunday
};

bool is_leap_year(int64_t year);
uint32_t days_in_month(int64_t year, uint32_t month);
uint32_t days_in_year(int64_t year);
// Number of ISO weeks (52 or 53) in the ISO week-based year.
uint32_t iso_weeks_in_year(int64_t year);

// Day number of a civil date. The month and day must be in range; the year must lie within
// +/-2^40 so that nothing overflows.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);
CivilDate civil_from_days(int64_t days);

// 1 = Monday .. 7 = Sunday.
uint32_t weekday(int64_t days);
// 1-based day of the year.
uint32_t ordinal_day(int64_t days);
int64_t days_from_ordinal(int64_t year, uint32_t ordinal);

IsoWeekDate iso_week_from_days(int64_t days);
int64_t days_from_iso_week(int64_t iso_year, uint32_t week, uint32_t weekday);

// Floor division and modulo for a positive divisor.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace tessaryn::calendar
