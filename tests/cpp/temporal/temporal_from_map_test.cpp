// Construction of temporal values from component maps and from epoch counts.
#include <gtest/gtest.h>

#include "temporal_parse.h"

namespace tessaryn {
namespace {

// Prefix shared by the expected error texts, so each case spells out only its own message.
const std::string kSer = "serialization error (): ";

// Turns success and failure alike into text, which lets one expected string cover either outcome
// of a case.
template <class T>
std::string show(const Result<T>& r) {
  return r ? r->to_string() : r.error().to_string();
}

// Dereferences the result unchecked, so pass only real dates. T below has the same precondition
// for times.
CypherDate D(int64_t y, int64_t m, int64_t d) { return *CypherDate::from_ymd(y, m, d); }
CypherLocalTime T(int64_t h, int64_t mi, int64_t s = 0, int64_t ns = 0) {
  return *CypherLocalTime::from_hmsn(h, mi, s, ns);
}

struct Case {
  ValueMap map;
  std::string expect;
};

// The failure label prints the whole input map, since the cases of one call share a single
// assertion line.
template <class Fn>
void run(const char* what, Fn fn, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(fn(c.map)), c.expect) << what << "(" << Value(c.map).to_string() << ")";
  }
}

// An empty map is not an error. Missing parts fall back to year 0, month 1, day 1 and midnight,
// and the types with an offset take UTC.
TEST(TemporalFromMap, EmptyMaps) {
  EXPECT_EQ(show(date_from_map({})), "0000-01-01");
  EXPECT_EQ(show(local_time_from_map({})), "00:00");
  EXPECT_EQ(show(time_from_map({})), "00:00Z");
  EXPECT_EQ(show(local_datetime_from_map({})), "0000-01-01T00:00");
  EXPECT_EQ(show(datetime_from_map({})), "0000-01-01T00:00Z");
  EXPECT_EQ(duration_from_map({}), CypherDuration{});
}

// A base value under "date" or "datetime" supplies the parts that the map does not name. A float
// or null component counts as absent, so a year of 2024.0 leaves the default year 0.
TEST(TemporalFromMap, Dates) {
  // dayOfQuarter is an offset from the quarter's first day and may leave the quarter: January to
  // March 2024 have 91 days, so day 100 is 9 April, and day 0 is 31 December 2023. With a base
  // date, a quarter keeps the month's position in its quarter: May is the second month of its
  // quarter, so quarter 3 gives August. 31 March moved to quarter 2 would be 31 June, which is an
  // error and is not clamped.
  run("date", date_from_map,
      {{{{"year", 2024}, {"month", 6}, {"day", 1}}, "2024-06-01"},
       {{{"year", 2024}, {"week", 1}}, "2024-01-01"},
       {{{"year", 2024}, {"week", 10}, {"dayOfWeek", 3}}, "2024-03-06"},
       {{{"year", 2024}, {"week", 1}, {"dayOfWeek", 8}}, kSer + "invalid dayOfWeek: 8"},
       {{{"year", 2024}, {"week", 1}, {"dayOfWeek", -1}}, kSer + "invalid dayOfWeek: 4294967295"},
       {{{"year", 2024}, {"week", 53}}, kSer + "invalid week date components"},
       {{{"year", 2024}, {"ordinalDay", 60}}, "2024-02-29"},
       {{{"year", 2023}, {"ordinalDay", 366}}, kSer + "invalid ordinal date components"},
       {{{"year", 2024}, {"quarter", 2}, {"dayOfQuarter", 1}}, "2024-04-01"},
       {{{"year", 2024}, {"quarter", 1}, {"dayOfQuarter", 100}}, "2024-04-09"},
       {{{"year", 2024}, {"quarter", 1}, {"dayOfQuarter", 0}}, "2023-12-31"},
       {{{"year", 2024}, {"quarter", 1}, {"dayOfQuarter", INT64_MAX}},
        kSer + "dayOfQuarter out of range"},
       {{{"year", 2024}, {"quarter", 5}}, kSer + "invalid quarter"},
       {{{"year", 2024}, {"quarter", 3}}, "2024-07-01"},
       {{{"date", D(2024, 5, 20)}, {"quarter", 3}}, "2024-08-20"},
       {{{"date", D(2024, 3, 31)}, {"quarter", 2}}, kSer + "invalid quarter date"},
       {{{"date", D(2024, 5, 20)}, {"day", 1}}, "2024-05-01"},
       {{{"date", D(2024, 5, 20)}, {"week", 1}}, "2024-01-01"},  // keeps the base's Monday
       {{{"datetime", CypherLocalDateTime{D(2024, 5, 20), T(10, 0)}}, {"year", 2020}},
        "2020-05-20"},
       {{{"date", T(10, 0)}, {"datetime", CypherLocalDateTime{D(2024, 5, 20), T(10, 0)}}},
        "0000-01-01"},  // a "date" without a date is no base, and "datetime" is not read
       {{{"year", 2024}, {"month", 2}, {"day", 30}}, kSer + "invalid date components"},
       {{{"year", 2024.0}}, "0000-01-01"},
       {{{"year", Value()}}, "0000-01-01"},
       // Components are never cut to 32 bits: 4294969320 is not 2024.
       {{{"year", int64_t{4294969320}}}, kSer + "invalid date components"},
       {{{"year", 2024}, {"month", int64_t{4294967297}}}, kSer + "invalid date components"},
       {{{"year", 2024}, {"ordinalDay", int64_t{4294967297}}},
        kSer + "invalid ordinal date components"},
       {{{"year", 2024}, {"week", int64_t{4294967297}}}, kSer + "invalid week date components"},
       {{{"year", 2024}, {"week", 1}, {"dayOfWeek", int64_t{4294967297}}},
        kSer + "invalid dayOfWeek: 4294967297"},
       {{{"year", 2024}, {"quarter", int64_t{4294967297}}}, kSer + "invalid quarter"},
       {{{"year", 262143}}, kSer + "invalid date components"},
       {{{"year", -262143}}, "-262143-01-01"}});
}

// Subsecond units add up: 5 milliseconds and 7 nanoseconds make 5000007 nanoseconds. A count of
// 1500000000 nanoseconds is accepted in second 59 but refused in second 58.
TEST(TemporalFromMap, LocalTimes) {
  // The millisecond count 4294967296 is 2^32, which would pass as 0 if it were cut to 32 bits.
  // With a base time only the named part changes, so minute 0 keeps the seconds and nanoseconds.
  run("localtime", local_time_from_map,
      {{{{"hour", 10}, {"millisecond", 5}, {"nanosecond", 7}}, "10:00:00.005000007"},
       {{{"hour", 10}, {"microsecond", 5}}, "10:00:00.000005"},
       {{{"hour", 23}, {"minute", 59}, {"second", 59}, {"nanosecond", 1500000000}}, "23:59:59.15"},
       {{{"hour", 23}, {"minute", 59}, {"second", 58}, {"nanosecond", 1500000000}},
        kSer + "invalid time components"},
       {{{"hour", 24}}, kSer + "invalid time components"},
       {{{"hour", -1}}, kSer + "invalid time components"},
       {{{"hour", int64_t{4294967306}}}, kSer + "invalid time components"},  // not 10
       {{{"millisecond", int64_t{4294967296}}}, kSer + "invalid time components"},
       {{{"time", T(10, 30, 5, 7)}, {"minute", 0}}, "10:00:05.000000007"},
       {{{"datetime", CypherLocalDateTime{D(2024, 1, 1), T(8, 15)}}}, "08:15"}});
}

// A timezone has two effects. With a base time that carries an offset it converts, keeping the
// instant: 10:00Z becomes 11:00+01:00. With bare components it only labels the clock reading: hour
// 10 stays 10:00+01:00.
TEST(TemporalFromMap, TimesWithOffsets) {
  const Value utc_ten = CypherTime{T(10, 0), 0};
  // Conversion wraps around midnight, as a time has no date to carry into: 10:00Z at -11:00 is
  // 23:00. A timezone that is not a string is ignored, but an unknown name or an offset of 24
  // hours is an error.
  run("time", time_from_map,
      {{{{"time", utc_ten}, {"timezone", "+01:00"}}, "11:00+01:00"},
       {{{"time", utc_ten}, {"timezone", "-11:00"}}, "23:00-11:00"},
       {{{"hour", 10}, {"timezone", "+01:00"}}, "10:00+01:00"},
       {{{"hour", 10}, {"timezone", "Z"}}, "10:00Z"},
       {{{"hour", 10}, {"timezone", "Nowhere/Land"}}, kSer + "unknown timezone: Nowhere/Land"},
       {{{"hour", 10}, {"timezone", "+24:00"}}, kSer + "offset out of range: +24:00"},
       {{{"time", Value(CypherTime{T(10, 0), 3600})}}, "10:00+01:00"},
       {{{"hour", 10}, {"timezone", 5}}, "10:00Z"}});
  // A zone name takes the zone's offset now: Etc/UTC has only one.
  EXPECT_EQ(show(time_from_map({{"hour", 10}, {"timezone", "Etc/UTC"}})), "10:00Z");
}

TEST(TemporalFromMap, DateTimes) {
  const Value base = CypherDateTime{{D(2024, 6, 1), T(12, 0)}, 0, std::nullopt};
  // The stored date and time are the local clock reading, and the offset is in seconds: noon at
  // 7200 is 10:00 UTC.
  const Value paris_base = CypherDateTime{{D(2024, 6, 1), T(12, 0)}, 7200, "Europe/Paris"};
  // Changing a component keeps the clock reading and looks the zone's offset up again: Paris moved
  // from June to January goes from +02:00 to +01:00. Changing the timezone keeps the instant
  // instead, so noon in Paris is 06:00 in New York. 02:30 on 2024-03-31 is skipped by the Paris
  // clock change and fails. The shift to +05:00 would carry the last day of 262142 into 262143,
  // which is out of range. When date and time are both invalid, the date error is reported.
  run("datetime", datetime_from_map,
      {{{{"year", 2024}, {"month", 6}, {"day", 1}, {"hour", 12}, {"timezone", "Europe/Paris"}},
        "2024-06-01T12:00+02:00[Europe/Paris]"},
       {{{"datetime", base}, {"timezone", "Europe/Paris"}}, "2024-06-01T14:00+02:00[Europe/Paris]"},
       {{{"datetime", base}, {"timezone", "+05:00"}}, "2024-06-01T17:00+05:00"},
       {{{"datetime", base}, {"timezone", "-13:00"}}, "2024-05-31T23:00-13:00"},
       {{{"year", 2024}, {"month", 6}, {"day", 1}, {"hour", 12}}, "2024-06-01T12:00Z"},
       {{{"datetime", paris_base}}, "2024-06-01T12:00+02:00[Europe/Paris]"},
       {{{"datetime", paris_base}, {"month", 1}}, "2024-01-01T12:00+01:00[Europe/Paris]"},
       {{{"datetime", paris_base}, {"timezone", "America/New_York"}},
        "2024-06-01T06:00-04:00[America/New_York]"},
       {{{"year", 2024},
         {"month", 3},
         {"day", 31},
         {"hour", 2},
         {"minute", 30},
         {"timezone", "Europe/Paris"}},
        kSer + "ambiguous or invalid datetime in timezone: Europe/Paris"},
       {{{"datetime", base}, {"timezone", "Nowhere/Land"}},
        kSer + "unknown timezone: Nowhere/Land"},
       {{{"time", Value(CypherTime{T(9, 0), -3600})}, {"year", 2024}}, "2024-01-01T09:00-01:00"},
       {{{"year", 262142},
         {"month", 12},
         {"day", 31},
         {"hour", 23},
         {"time", Value(CypherTime{T(23, 0), 0})},
         {"timezone", "+05:00"}},
        kSer + "datetime out of range"},
       {{{"year", 2024}, {"month", 2}, {"day", 30}, {"hour", 25}},
        kSer + "invalid date components"}});
}

// Durations are compared by value in the order months, days, seconds, nanoseconds. Years fold into
// months: 1 year and 2 months give 14.
TEST(TemporalFromMap, Durations) {
  struct DCase {
    ValueMap map;
    CypherDuration expect;
  };
  // A fraction spills into smaller units: half an average month of 30.436875 days is 15 days and
  // 18873 seconds. Seconds and nanoseconds share a sign, so -1.5 seconds is -1 and -500000000.
  // Strings and NaN count as nothing. Huge values saturate, and for seconds the limit applies to
  // the total in nanoseconds, which is then split.
  const DCase cases[] = {
      {{{"hours", 1.5}}, {0, 0, 5400, 0}},
      {{{"months", 1.5}}, {1, 15, 18873, 0}},
      {{{"weeks", 1}, {"days", -1}}, {0, 6, 0, 0}},
      {{{"seconds", -1.5}}, {0, 0, -1, -500000000}},
      {{{"years", 1}, {"months", 2}}, {14, 0, 0, 0}},
      {{{"milliseconds", 1500}, {"nanoseconds", 3}}, {0, 0, 1, 500000003}},
      {{{"days", "3"}}, {}},
      {{{"days", 1e300}}, {0, INT64_MAX, 0, 0}},
      {{{"days", -1e300}}, {0, INT64_MIN, 0, 0}},
      {{{"months", std::nan("")}}, {}},
      {{{"seconds", 1e300}}, {0, 0, INT64_MAX / 1000000000, INT64_MAX % 1000000000}},
  };
  for (const DCase& c : cases) {
    EXPECT_EQ(duration_from_map(c.map), c.expect) << Value(c.map).to_string();
  }
}

// These functions return a plain value with no error channel, so input out of range yields the
// epoch itself.
TEST(TemporalFromMap, Epochs) {
  EXPECT_EQ(datetime_from_epoch(0, 0).to_string(), "1970-01-01T00:00Z");
  EXPECT_EQ(datetime_from_epoch(1717243200, 5).to_string(), "2024-06-01T12:00:00.000000005Z");
  // A negative remainder borrows from the next larger unit, so the fraction stays positive: -1
  // nanosecond is second -1 plus 999999999 nanoseconds.
  EXPECT_EQ(datetime_from_epoch(0, -1).to_string(), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(datetime_from_epoch(INT64_MAX, INT64_MAX).to_string(), "1970-01-01T00:00Z");
  EXPECT_EQ(datetime_from_epoch(INT64_MIN, INT64_MIN).to_string(), "1970-01-01T00:00Z");
  EXPECT_EQ(datetime_from_epoch_millis(-1).to_string(), "1969-12-31T23:59:59.999Z");
  // One millisecond beyond a full day back must land on 30 December. Truncating the division
  // toward zero would give the 31st.
  EXPECT_EQ(datetime_from_epoch_millis(-86400001).to_string(), "1969-12-30T23:59:59.999Z");
  EXPECT_EQ(datetime_from_epoch_millis(1717243200123).to_string(), "2024-06-01T12:00:00.123Z");
  EXPECT_EQ(datetime_from_epoch_millis(INT64_MAX).to_string(), "1970-01-01T00:00Z");
  EXPECT_EQ(datetime_from_epoch_millis(INT64_MIN).to_string(), "1970-01-01T00:00Z");
  EXPECT_FALSE(datetime_from_epoch_millis(0).tz_name);
}

}  // namespace
}  // namespace tessaryn
