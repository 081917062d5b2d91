// Proleptic Gregorian civil calendar on 64-bit day numbers (see calendar.h).
#include "calendar.h"

namespace tessaryn::calendar {

// Converts between 64-bit day numbers and civil dates, ordinal days and ISO week dates by integer
// arithmetic alone, with no shared state. days_from_civil and civil_from_days carry the rest:
// ordinal days are measured from January 1 and ISO weeks from the Monday of week 1, and both
// starting points come from days_from_civil. Floor division, not plain division, keeps days and
// years below zero on the same formulas.
bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t days_in_month(int64_t y, uint32_t m) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29u : kDays[m - 1];
}

uint32_t days_in_year(int64_t y) { return is_leap_year(y) ? 366u : 365u; }

// Counts eras of 400 years (146,097 days) from 0000-03-01, so that the leap day ends a year.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  // January and February become months 10 and 11 of the year before: 1970-01-01 is handled as year
  // 1969, month index 10.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  // (153 * index + 2) / 5 is the number of days before a month counted from March. Index 10 gives
  // 1532 / 5 = 306, so January 1 has doy 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 is the day count from 0000-03-01 to 1970-01-01. That date has era 4 and doe 135080, and
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era: 146096 - 100 + 4 is 146000, which would give year 400, and the extra 1 keeps it at
  // 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

uint32_t weekday(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<uint32_t>(floor_mod(days + 3, 7)) + 1;
}

uint32_t ordinal_day(int64_t days) {
  const CivilDate c = civil_from_days(days);
  return static_cast<uint32_t>(days - days_from_civil(c.year, 1, 1)) + 1;
}

int64_t days_from_ordinal(int64_t year, uint32_t ordinal) {
  return days_from_civil(year, 1, 1) + ordinal - 1;
}

// Monday of ISO week 1: the week holding the year's first Thursday.
static int64_t iso_year_start(int64_t iso_year) {
  const int64_t jan4 = days_from_civil(iso_year, 1, 4);
  // January 4 lies in week 1 in every year, so going back to its Monday gives the start of the
  // week year.
  return jan4 - (weekday(jan4) - 1);
}

uint32_t iso_weeks_in_year(int64_t year) {
  return static_cast<uint32_t>((iso_year_start(year + 1) - iso_year_start(year)) / 7);
}

IsoWeekDate iso_week_from_days(int64_t days) {
  const uint32_t wd = weekday(days);
  // The Thursday of this week decides the ISO year.
  const int64_t thursday = days + 4 - wd;
  // Friday 2021-01-01 has its Thursday on 2020-12-31, so it belongs to ISO year 2020, week 53.
  const int64_t iso_year = civil_from_days(thursday).year;
  const int64_t start = iso_year_start(iso_year);
  return {iso_year, static_cast<uint32_t>((days - start) / 7) + 1, wd};
}

int64_t days_from_iso_week(int64_t iso_year, uint32_t week, uint32_t wd) {
  return iso_year_start(iso_year) + static_cast<int64_t>(week - 1) * 7 + (wd - 1);
}

}  // namespace tessaryn::calendar
