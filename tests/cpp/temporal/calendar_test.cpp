// The 64-bit civil calendar: round trips over the whole year range, ISO weeks, ordinal days.
#include "calendar.h"

#include <gtest/gtest.h>

namespace tessaryn::calendar {
namespace {

// Year 0 exists here and is followed directly by year 1, so the day before 0000-01-01 (-719528) is
// -719529 and falls in year -1.
TEST(Calendar, KnownDayNumbers) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
  // Weekdays count from Monday as 1. Day counts before 1970 are negative, so a plain C++
  // remainder, which keeps the sign, would not be enough.
  EXPECT_EQ(weekday(0), 4u);                               // a Thursday
  EXPECT_EQ(weekday(days_from_civil(2024, 5, 20)), 1u);    // a Monday
  EXPECT_EQ(weekday(days_from_civil(-262143, 1, 1)), 4u);  // as 257-01-01, 656 cycles on
}

// Each window of 800 days is longer than two years, so it crosses year ends and at least one end
// of February.
TEST(Calendar, RoundTripsAcrossTheRangeAndBeyond) {
  // Every day around the range ends, around year 0 and around the 32-bit year limits.
  const int64_t starts[] = {days_from_civil(-262144, 12, 1), days_from_civil(-1, 11, 1),
                            days_from_civil(262142, 11, 1), days_from_civil(2147483647, 1, 1),
                            days_from_civil(-2147483648LL, 1, 1)};
  for (int64_t start : starts) {
    // Seeding with the day before the window gives the first pass a predecessor to compare with.
    CivilDate prev = civil_from_days(start - 1);
    for (int64_t d = start; d < start + 800; ++d) {
      const CivilDate c = civil_from_days(d);
      ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
      ASSERT_GE(c.day, 1u);
      ASSERT_LE(c.day, days_in_month(c.year, c.month));
      const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
      // A new month is accepted only after the last day of the previous one: 1 March after 28
      // February fails in a leap year.
      const bool next_month = c.day == 1 && prev.day == days_in_month(prev.year, prev.month);
      ASSERT_TRUE(next_day || next_month) << d;
      prev = c;
    }
  }
}

// Centuries are leap only when divisible by 400, hence 2000 but not 1900. The same rule holds for
// zero and negative years.
TEST(Calendar, LeapYears) {
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_TRUE(is_leap_year(-4));
  EXPECT_TRUE(is_leap_year(-400));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(-100));
  EXPECT_FALSE(is_leap_year(-1));
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2023, 2), 28u);
}

// The ISO year can differ from the calendar year near 1 January: Friday 2021-01-01 still belongs
// to week 53 of 2020, while Monday 2019-12-30 already opens week 1 of 2020.
TEST(Calendar, IsoWeeks) {
  struct Case {
    int64_t y;
    uint32_t m, d;
    int64_t iso_year;
    uint32_t week, wd;
  };
  const Case cases[] = {
      {2024, 1, 1, 2024, 1, 1},   {2021, 1, 1, 2020, 53, 5},      {2019, 12, 30, 2020, 1, 1},
      {2024, 3, 6, 2024, 10, 3},  {2026, 12, 31, 2026, 53, 4},    {2027, 1, 1, 2026, 53, 5},
      {2008, 12, 29, 2009, 1, 1}, {-262143, 1, 1, -262143, 1, 4},
  };
  for (const Case& c : cases) {
    const int64_t days = days_from_civil(c.y, c.m, c.d);
    const IsoWeekDate w = iso_week_from_days(days);
    EXPECT_EQ(w.year, c.iso_year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.week) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.weekday, c.wd) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(days_from_iso_week(w.year, w.week, w.weekday), days);
  }
  // A year has 53 weeks when 1 January is a Thursday (2026), or a Wednesday in a leap year (2020).
  // 2024 is leap but starts on a Monday.
  EXPECT_EQ(iso_weeks_in_year(2020), 53u);
  EXPECT_EQ(iso_weeks_in_year(2026), 53u);
  EXPECT_EQ(iso_weeks_in_year(2024), 52u);
}

// Ordinals start at 1. Day 60 is 31 + 29 in a leap year, so 29 February, but in 2023 it is already
// 1 March.
TEST(Calendar, OrdinalDays) {
  EXPECT_EQ(ordinal_day(days_from_civil(2024, 2, 29)), 60u);
  EXPECT_EQ(ordinal_day(days_from_civil(2024, 12, 31)), 366u);
  EXPECT_EQ(ordinal_day(days_from_civil(-4, 12, 31)), 366u);  // -4 is a leap year
  EXPECT_EQ(days_from_ordinal(2023, 60), days_from_civil(2023, 3, 1));
}

}  // namespace
}  // namespace tessaryn::calendar
