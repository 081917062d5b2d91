// Truncation, month clamping, comparison offsets and the duration functions.
#include "temporal_ops.h"

#include <gtest/gtest.h>

#include <utility>

#include "calendar.h"

namespace tessaryn {
namespace {

// Table-driven checks of how temporal values are truncated, shifted by months, given an offset for
// comparison and subtracted from one another. The small builders make values from plain numbers
// and dereference the factory results unchecked, so a table may hold only dates and times that
// exist. Truncation and month results pass through err, which turns a value or an error into one
// string, so successes and exact failures share a table. The duration tables go through check
// instead and compare whole CypherDuration values, since those functions return no error.
CypherDate D(int64_t y, int64_t m, int64_t d) { return *CypherDate::from_ymd(y, m, d); }
CypherLocalTime T(int64_t h, int64_t mi, int64_t s = 0, int64_t ns = 0) {
  return *CypherLocalTime::from_hmsn(h, mi, s, ns);
}
Value LDT(CypherDate d, CypherLocalTime t) { return CypherLocalDateTime{d, t}; }
// Offset and zone are passed separately and nothing here derives one from the other, so a case has
// to supply the offset that suits its zone and date.
Value DT(CypherDate d, CypherLocalTime t, int32_t off, std::optional<std::string> zone = {}) {
  return CypherDateTime{{d, t}, off, std::move(zone)};
}
std::string err(const Result<CypherDate>& r) { return r ? r->to_string() : r.error().to_string(); }
std::string err(const Result<CypherLocalTime>& r) {
  return r ? r->to_string() : r.error().to_string();
}
const std::string kSer = "serialization error (): ";

// Shared by the date and the time tables. The input is a Value so that a table can also feed a
// kind the function must reject; expect holds either the result's text or the full error text.
struct TruncateCase {
  const char* unit;
  Value value;
  ValueMap options;
  std::string expect;
};

TEST(TemporalOps, TruncateDate) {
  // Years round toward zero, not down: 1999 gives 1000, -1500 gives -1000 and -15 gives -10.
  // 2021-01-01 belongs to ISO year 2020, whose first week starts on 2019-12-30. Options are
  // applied after truncating: dayOfWeek is a plain distance from Monday, so with Monday 2024-05-20
  // the value 3 gives the 22nd, 8 the 27th and 0 the 19th. The day is set before the month: day 31
  // fits May, then month 4 fails, hence "invalid month: 4" and not "invalid day: 31".
  const TruncateCase cases[] = {
      {"year", D(2024, 5, 20), {}, "2024-01-01"},
      {"week", D(2024, 5, 20), {}, "2024-05-20"},
      {"week", D(2024, 5, 26), {}, "2024-05-20"},
      {"quarter", D(2024, 5, 20), {}, "2024-04-01"},
      {"quarter", D(2024, 12, 31), {}, "2024-10-01"},
      {"month", D(2024, 2, 29), {}, "2024-02-01"},
      {"weekYear", D(2021, 1, 1), {}, "2019-12-30"},
      {"weekYear", D(2024, 12, 31), {}, "2024-12-30"},  // already in ISO year 2025
      {"millennium", D(1999, 12, 31), {}, "1000-01-01"},
      {"millennium", D(-1500, 6, 1), {}, "-1000-01-01"},
      {"century", D(2099, 12, 31), {}, "2000-01-01"},
      {"decade", D(-15, 3, 3), {}, "-010-01-01"},
      {"day", LDT(D(2024, 5, 20), T(10, 0)), {}, "2024-05-20"},
      {"microsecond", DT(D(2024, 5, 20), T(23, 0), 3600), {}, "2024-05-20"},
      {"Year", D(2024, 5, 20), {}, kSer + "unsupported truncation unit for date: Year"},
      {"nanosecond", D(2024, 5, 20), {}, kSer + "unsupported truncation unit for date: nanosecond"},
      {"year", T(10, 0), {}, kSer + "truncate_date requires a temporal with a date component"},
      {"month", D(2024, 2, 10), {{"day", 31}}, kSer + "invalid day: 31"},
      {"month", D(2024, 2, 10), {{"day", 0}}, kSer + "invalid day: 0"},
      {"month", D(2024, 2, 10), {{"day", 29}}, "2024-02-29"},
      {"month", D(2024, 2, 10), {{"day", 29.0}}, "2024-02-01"},  // only integers count
      {"week", D(2024, 5, 23), {{"dayOfWeek", 3}}, "2024-05-22"},
      {"week", D(2024, 5, 23), {{"dayOfWeek", 8}}, "2024-05-27"},
      {"week", D(2024, 5, 23), {{"dayOfWeek", 0}}, "2024-05-19"},
      {"year", D(2024, 5, 31), {{"month", 4}}, "2024-04-01"},
      {"month", D(2024, 5, 31), {{"day", 31}, {"month", 4}}, kSer + "invalid month: 4"},
      {"year", D(2024, 5, 31), {{"month", 0}}, kSer + "invalid month: 0"},
      {"year", D(2024, 5, 31), {{"month", 13}}, kSer + "invalid month: 13"},
      // Moves that leave the calendar fail instead of wrapping.
      {"week", D(-262143, 1, 1), {}, kSer + "date out of range"},
      {"weekYear", D(-262143, 1, 5), {}, kSer + "date out of range"},
      {"day", D(2024, 1, 1), {{"dayOfWeek", INT64_MAX}}, kSer + "date out of range"},
      {"day", D(2024, 1, 1), {{"dayOfWeek", INT64_MIN}}, kSer + "date out of range"},
  };
  for (const TruncateCase& c : cases) {
    EXPECT_EQ(err(truncate_date(c.unit, c.value, c.options)), c.expect)
        << c.unit << " " << c.value.to_string();
  }
}

// The Monday of the ISO week, for dates before 1970 (negative day numbers), around year 0 and at
// both ends of the calendar; only the first days, whose Monday lies before the calendar, fail.
TEST(TemporalOps, TruncateToWeekGivesTheMonday) {
  // 1970-01-01 is a Thursday, so its Monday is day number -3; a remainder that rounds toward zero
  // would go wrong there. At the lower end -262143-01-05 is the first Monday, which leaves the
  // four days before it without a representable one.
  const std::pair<Value, std::string> cases[] = {
      {D(1970, 1, 1), "1969-12-29"},        {D(1970, 1, 4), "1969-12-29"},
      {D(1970, 1, 5), "1970-01-05"},        {D(1969, 12, 28), "1969-12-22"},
      {D(0, 1, 1), "-001-12-27"},           {D(0, 1, 3), "0000-01-03"},
      {D(-1, 12, 31), "-001-12-27"},        {D(-262143, 1, 5), "-262143-01-05"},
      {D(-262143, 1, 11), "-262143-01-05"}, {D(262142, 12, 30), "262142-12-24"},
      {D(262142, 12, 31), "262142-12-31"},  {D(-262143, 1, 4), kSer + "date out of range"},
  };
  for (const auto& [date, want] : cases) {
    EXPECT_EQ(err(truncate_date("week", date, {})), want) << date.to_string();
  }
  // Every day of a few spans: a Monday, at most six days back.
  const int64_t starts[] = {-800, CypherDate::from_ymd(0, 1, 1)->days - 400,
                            CypherDate::min_days() + 4, CypherDate::max_days() - 800};
  for (const int64_t start : starts) {
    for (int64_t day = start; day < start + 800; ++day) {
      const CypherDate date = *CypherDate::from_days(day);
      const auto monday = truncate_date("week", date, {});
      // Must be an ASSERT: the lines after it dereference the result.
      ASSERT_TRUE(monday) << date.to_string();
      EXPECT_EQ(calendar::weekday(monday->days), 1u) << date.to_string();
      EXPECT_LE(monday->days, day) << date.to_string();
      // With the two checks above this leaves one possible answer, as any seven days in a row hold
      // exactly one Monday.
      EXPECT_GT(monday->days, day - 7) << date.to_string();
    }
  }
}

TEST(TemporalOps, TruncateTime) {
  // Units of a day or longer give midnight, even for a bare date, and the offset of a CypherTime
  // is dropped. The nanosecond option is set after truncating and may reach 1000000000 to
  // 1999999999 only as a leap second: it passes at 23:59:59, fails at second 12, and 2000000000
  // fails even at second 59. The leap second's text is "23:59:59.1" because trailing zeros of the
  // fraction are cut.
  const TruncateCase cases[] = {
      {"hour", T(10, 35, 12, 500000000), {}, "10:00"},
      {"minute", T(10, 35, 12, 500000000), {}, "10:35"},
      {"second", Value(CypherTime{T(10, 35, 12, 5), 3600}), {}, "10:35:12"},
      {"millisecond", T(10, 35, 12, 123456789), {}, "10:35:12.123"},
      {"microsecond", T(10, 35, 12, 123456789), {}, "10:35:12.123456"},
      {"day", D(2024, 5, 20), {}, "00:00"},
      {"year", LDT(D(2024, 5, 20), T(10, 0)), {}, "00:00"},
      {"nanosecond", T(10, 0), {}, kSer + "unsupported truncation unit for time: nanosecond"},
      {"hour",
       Value(int64_t{5}),
       {},
       kSer + "truncate_time requires a temporal with a time component"},
      {"second",
       T(10, 35, 12),
       {{"nanosecond", 1000000000}},
       kSer + "invalid nanosecond: 1000000000"},
      {"second", T(23, 59, 59), {{"nanosecond", 1000000000}}, "23:59:59.1"},  // a leap second
      {"second",
       T(23, 59, 59),
       {{"nanosecond", 2000000000}},
       kSer + "invalid nanosecond: 2000000000"},
      {"second", T(10, 0, 1), {{"nanosecond", 7}}, "10:00:01.000000007"},
      {"second", T(10, 0, 1), {{"nanosecond", -1}}, kSer + "invalid nanosecond: -1"},
  };
  for (const TruncateCase& c : cases) {
    EXPECT_EQ(err(truncate_time(c.unit, c.value, c.options)), c.expect)
        << c.unit << " " << c.value.to_string();
  }
}

TEST(TemporalOps, AddMonthsClampsTheDay) {
  // The day is cut to the length of the target month, and 2024 is a leap year, so the 31st becomes
  // the 29th.
  EXPECT_EQ(err(add_months_to_date(D(2024, 1, 31), 1)), "2024-02-29");
  EXPECT_EQ(err(add_months_to_date(D(2024, 3, 31), -1)), "2024-02-29");
  EXPECT_EQ(err(add_months_to_date(D(2023, 1, 31), 13)), "2024-02-29");
  // Going back 17 months is one year and five months, which crosses two year ends: May 2024, May
  // 2023, December 2022.
  EXPECT_EQ(err(add_months_to_date(D(2024, 5, 15), -17)), "2022-12-15");
  // One month on would be January 262143, just past the last year of the calendar.
  EXPECT_EQ(err(add_months_to_date(D(262142, 12, 1), 1)), kSer + "date out of range");
  // INT64_MIN has no positive counterpart, so an implementation that negates the count to subtract
  // would overflow.
  EXPECT_EQ(err(add_months_to_date(D(2024, 1, 1), INT64_MIN)), kSer + "date out of range");
}

// The first argument is the value whose offset is wanted, the second its comparison partner. A
// value without an offset borrows the partner's named zone, resolved for its own local time. A
// partner with only a fixed offset lends nothing.
TEST(TemporalOps, EffectiveOffsets) {
  const Value paris = DT(D(2024, 6, 1), T(12, 0), 7200, "Europe/Paris");
  const Value fixed = DT(D(2024, 6, 1), T(12, 0), 7200);
  const Value local = LDT(D(2024, 1, 15), T(12, 0));
  EXPECT_EQ(effective_offset_seconds(local, paris), 3600);     // the zone's winter offset
  EXPECT_EQ(effective_offset_seconds(T(12, 0), paris), 7200);  // on the partner's date
  EXPECT_EQ(effective_offset_seconds(D(2024, 1, 15), paris), 3600);
  EXPECT_EQ(effective_offset_seconds(LDT(D(2024, 3, 31), T(2, 30)), paris), 0);  // a gap
  // The zone's local mean time would put the first representable day before the calendar.
  EXPECT_EQ(
      effective_offset_seconds(D(-262143, 1, 1), DT(D(2024, 6, 1), T(12, 0), 32400, "Asia/Tokyo")),
      0);
  EXPECT_EQ(effective_offset_seconds(local, fixed), 0);
  // A fixed offset is ignored against a partner that has neither offset nor zone, so the pair
  // compares by wall clock. A value with a named zone keeps its offset, as the next line shows,
  // because the partner is then read in that zone.
  EXPECT_EQ(effective_offset_seconds(fixed, local), 0);
  EXPECT_EQ(effective_offset_seconds(paris, local), 7200);
  EXPECT_EQ(effective_offset_seconds(Value(CypherTime{T(1, 0), -3600}), fixed), -3600);
  EXPECT_EQ(effective_offset_seconds(Value(CypherTime{T(1, 0), -3600}), local), 0);
}

struct DurationCase {
  Value a, b;
  CypherDuration expect;
};

// All three duration functions share this signature. On a mismatch fn runs a second time to print
// its result, so it has to give the same answer for the same input.
void check(CypherDuration (*fn)(const Value&, const Value&), const char* name,
           std::initializer_list<DurationCase> cases) {
  for (const DurationCase& c : cases) {
    EXPECT_EQ(fn(c.a, c.b), c.expect) << name << "(" << c.a.to_string() << ", " << c.b.to_string()
                                      << ") = " << fn(c.a, c.b).to_string();
  }
}

TEST(TemporalOps, DurationBetween) {
  // Months are counted first, then days, then the rest. From 2024-01-15T10:00 one month leads to
  // 02-15T10:00; 03-14T09:00 is 28 days less an hour later, so 27 days and 82800 seconds.
  // Nanoseconds stay non-negative, so half a second back is -1 s plus 500000000 ns. Offsets count:
  // midnight at +01:00 comes an hour before midnight UTC. A bare date stands for its midnight, and
  // a non-temporal value gives the zero duration.
  check(duration_between, "between",
        {
            {D(2024, 1, 31), D(2024, 2, 29), {1, 0, 0, 0}},
            {D(2024, 1, 31), D(2024, 3, 1), {1, 1, 0, 0}},
            {D(2024, 3, 31), D(2024, 2, 29), {-1, 0, 0, 0}},
            {LDT(D(2024, 1, 15), T(10, 0)), LDT(D(2024, 3, 14), T(9, 0)), {1, 27, 82800, 0}},
            {T(10, 0), T(9, 30), {0, 0, -1800, 0}},
            {T(10, 0, 0, 500000000), T(10, 0), {0, 0, -1, 500000000}},
            {DT(D(2024, 1, 1), T(0, 0), 0), DT(D(2024, 1, 1), T(0, 0), 3600), {0, 0, -3600, 0}},
            {D(2024, 1, 1), Value(int64_t{3}), {}},
            {D(2024, 1, 1), T(6, 0), {0, 0, 21600, 0}},
            {LDT(D(2024, 1, 2), T(10, 0)), LDT(D(2024, 1, 1), T(11, 0)), {0, 0, -82800, 0}},
            {D(-262143, 1, 1), D(262142, 12, 31), {524285 * 12 + 11, 30, 0, 0}},
        });
}

TEST(TemporalOps, DurationInUnits) {
  // Only completed months count, in both directions: one month less an hour is 0, forwards and
  // backwards. A time without a date has no months to count.
  check(duration_in_months, "inMonths",
        {
            {LDT(D(2024, 1, 15), T(10, 0)), LDT(D(2024, 2, 15), T(9, 0)), {0, 0, 0, 0}},
            {LDT(D(2024, 1, 15), T(10, 0)), LDT(D(2024, 2, 15), T(10, 0)), {1, 0, 0, 0}},
            {LDT(D(2024, 2, 15), T(9, 0)), LDT(D(2024, 1, 15), T(10, 0)), {0, 0, 0, 0}},
            {D(2024, 1, 1), T(10, 0), {}},
        });
  // 47 hours make one whole day; the other 23 hours are dropped, not returned as seconds.
  check(duration_in_days, "inDays",
        {
            {LDT(D(2024, 1, 1), T(12, 0)), LDT(D(2024, 1, 3), T(11, 0)), {0, 1, 0, 0}},
            {D(2024, 1, 3), D(2024, 1, 1), {0, -2, 0, 0}},
            {D(-262143, 1, 1), D(262142, 12, 31), {0, 191491528, 0, 0}},
            {T(1, 0), T(2, 0), {}},
        });
  // The LL suffix is needed in the last row, as the product, about 1.65e13, does not fit a 32-bit
  // int.
  check(duration_in_seconds, "inSeconds",
        {
            {D(2024, 1, 1), D(2024, 1, 2), {0, 0, 86400, 0}},
            {T(10, 0, 0, 500000000), T(10, 0), {0, 0, -1, 500000000}},
            {LDT(D(2024, 1, 1), T(10, 0)), T(11, 0), {0, 0, 3600, 0}},  // dates ignored
            {D(2024, 1, 1), Value("x"), {}},
            {D(-262143, 1, 1), D(262142, 12, 31), {0, 0, 191491528LL * 86400, 0}},
        });
}

}  // namespace
}  // namespace tessaryn
