// Parsing of temporal and duration texts: accepted forms, their values, and exact failures.
#include "temporal_parse.h"

#include <gtest/gtest.h>

namespace tessaryn {
namespace {

// Feeds literal texts to the temporal parsers and compares each outcome as a string. Every table
// goes through run, which calls the parser and hands its Result to show, so accepted values and
// exact error texts are checked the same way. An expected value is the canonical text of what was
// parsed, not the input, so "7:5" comes back as "07:05". Durations get extra checks on their
// fields, because that text can hide how an amount is split.
const std::string kSer = "serialization error (): ";

// Serves parsers that return plain integers as well as those that return temporal types.
template <class T>
std::string show(const Result<T>& r) {
  if (!r) return r.error().to_string();
  // Has to be if constexpr: an integer has no to_string member, so the other branch must not be
  // compiled for it.
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(*r);
  } else {
    return r->to_string();
  }
}

struct Case {
  const char* input;
  std::string expect;  // the value's text, or the full error text
};

// Fn is deduced, so both a plain function and the lambda used for durations fit.
template <class Fn>
void run(const char* what, Fn fn, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    EXPECT_EQ(show(fn(c.input)), c.expect) << what << "(" << c.input << ")";
}

TEST(TemporalParse, Offsets) {
  // Fields are weighted and summed: +05:30:15 is 18000 + 1800 + 15 = 19815. Minutes have no limit
  // of 59, so +05:99 is 18000 + 5940 = 23940; the limit is on the total, which must stay within
  // 86399 seconds either way.
  run("parse_offset", parse_offset,
      {{"Z", "0"},
       {"z", "0"},
       {"+05", "18000"},
       {"+0530", "19800"},
       {"+05:30:15", "19815"},
       {"-00:00", "0"},
       {"+23:59:59", "86399"},
       {"-23:59:59", "-86399"},
       {"+05:99", "23940"},
       {"+24:00", kSer + "offset out of range: +24:00"},
       {"+5", kSer + "invalid offset: +5"},
       {"+05-30", kSer + "invalid offset: +05-30"},
       {"+", kSer + "invalid offset: +"},
       {"", kSer + "invalid offset: "},
       {"05:00", kSer + "invalid offset: 05:00"},
       {"+0a", kSer + "invalid digit found in string"},
       {"+\xC3\xA9:00", kSer + "invalid digit found in string"},  // non-ASCII in a field
       {"+-5:00", "-18000"}});                                    // a field may carry its own sign
}

TEST(TemporalParse, Fractions) {
  // The digits are read as if padded with zeros to nine places, so "5" is half a second. Digits
  // after the ninth are cut, not rounded.
  run("parse_fraction_nanos", parse_fraction_nanos,
      {{"", "0"},
       {"5", "500000000"},
       {"1234567891", "123456789"},
       {"000000001", "1"},
       {"2.3", kSer + "invalid digit found in string"},
       {"\xC3\xA9", kSer + "invalid digit found in string"}});
}

TEST(TemporalParse, LocalTimes) {
  // A colon selects the form with separate fields, where one digit is enough and a fourth field is
  // ignored. Without a colon the digits must come in pairs, so "123" fails. A fraction in the
  // compact form belongs to the seconds even when they are absent: "1230.5" is 12:30:00.5. In the
  // colon form only the third field may have one, so "12:30.5" fails on its minutes.
  run("parse_local_time", parse_local_time,
      {{"10:30", "10:30"},
       {"7:5", "07:05"},
       {"12:30:45.5", "12:30:45.5"},
       {"12:30:45.", "12:30:45"},
       {"12:30:45:99", "12:30:45"},
       {"1230.5", "12:30:00.5"},
       {"12.", "12:00"},
       {"123456.123456789123", "12:34:56.123456789"},
       {"24:00", kSer + "invalid time: 24:00"},
       {"12:60", kSer + "invalid time: 12:60"},
       {"123", kSer + "invalid compact time: 123"},
       {"", kSer + "invalid compact time: "},
       {"12:30:", kSer + "cannot parse integer from empty string"},
       {"12:30.5", kSer + "invalid digit found in string"},
       {"99999999999:00", kSer + "number too large to fit in target type"},
       {"-1:00", kSer + "invalid digit found in string"}});
}

TEST(TemporalParse, Times) {
  // Without an offset the time is taken as UTC. A sign in first place does not start an offset, so
  // "-10:00" fails as a time. Errors quote only the part that failed: "25:00+01:00" reports 25:00.
  run("parse_time", parse_time,
      {{"10:30", "10:30Z"},
       {"103000-0500", "10:30-05:00"},
       {"10:30:00.5+01:00", "10:30:00.5+01:00"},
       {"10:30z", "10:30Z"},
       {"-10:00", kSer + "invalid digit found in string"},
       {"25:00+01:00", kSer + "invalid time: 25:00"},
       {"10:00+1", kSer + "invalid offset: +1"}});
}

TEST(TemporalParse, Dates) {
  // Without dashes the length decides: four digits are a year, six a year and month, seven a year
  // and day of year, eight a full date. Day 60 is 31 + 29 in 2024, so February 29, but March 1 in
  // 2023. Week 10, day 3 of 2024 lies 9 * 7 + 2 = 65 days after Monday 2024-01-01, on March 6.
  // 2020 has 53 ISO weeks and 2024 only 52, so W53 is valid for just one of them.
  run("parse_date", parse_date,
      {{"2024", "2024-01-01"},
       {"202403", "2024-03-01"},
       {"2024-3", "2024-03-01"},
       {"2024-060", "2024-02-29"},
       {"2023-060", "2023-03-01"},
       {"2024060", "2024-02-29"},
       {"20240229", "2024-02-29"},
       {"+2024-01-01", "2024-01-01"},
       {"+123", "0123-01-01"},
       {"2024-W01", "2024-01-01"},
       {"2024-W10-3", "2024-03-06"},
       {"2024-W1-3", "2024-03-25"},  // dashes go first: week 13
       {"2020-W53-7", "2021-01-03"},
       {"262142-12-31", "262142-12-31"},
       {"2023-366", kSer + "invalid ordinal date: 2023-366"},
       {"2023366", kSer + "invalid ordinal date: 2023366"},
       {"20240230", kSer + "invalid date: 20240230"},
       {"2024-02-30", kSer + "invalid date: 2024-02-30"},
       {"2024-13", kSer + "invalid date: 2024-13"},
       {"262143-01-01", kSer + "invalid date: 262143-01-01"},
       {"2024W108", kSer + "invalid day of week 8 in: 2024W108"},
       {"2024W1", kSer + "invalid week date: 2024W1"},
       {"2024-W53", kSer + "invalid week date: 2024-W53"},
       {"W10", kSer + "cannot parse integer from empty string"},
       {"-2024-01-01", kSer + "invalid date: -2024-01-01"},
       {"2024w10", kSer + "invalid digit found in string"},
       {"", kSer + "invalid date: "},
       {"99999999999-01-01", kSer + "number too large to fit in target type"},
       {"20\xC3\xA9", kSer + "invalid digit found in string"}});
}

TEST(TemporalParse, DateTimes) {
  run("parse_local_datetime", parse_local_datetime,
      {{"2024-06-01T12:00", "2024-06-01T12:00"},
       {"2024-06-01t12:00:01.25", "2024-06-01T12:00:01.25"},
       {"2024-06-01 12:00", kSer + "expected 'T' separator in: 2024-06-01 12:00"},
       {"2024-13-01T12:00", kSer + "invalid date: 2024-13-01"}});
  // An explicit offset wins and the zone is then kept as a mere name, which is why +01:00 stands
  // in a Paris summer and Nowhere/Land passes after Z. Without an offset the zone must be known
  // and supplies it. A local time skipped in spring is an error; one that occurs twice in autumn
  // takes the earlier, summer offset. The closing bracket may be missing or doubled.
  run("parse_datetime", parse_datetime,
      {{"2024-06-01T12:00[Europe/Paris]", "2024-06-01T12:00+02:00[Europe/Paris]"},
       {"2024-01-15T12:00[Europe/Paris]]", "2024-01-15T12:00+01:00[Europe/Paris]"},
       {"2024-06-01T12:00[Europe/Paris", "2024-06-01T12:00+02:00[Europe/Paris]"},
       {"2024-06-01T12:00+01:00[Europe/Paris]", "2024-06-01T12:00+01:00[Europe/Paris]"},
       {"2024-06-01T12:00Z[Nowhere/Land]", "2024-06-01T12:00Z[Nowhere/Land]"},
       {"2024-06-01t12:00z", "2024-06-01T12:00Z"},
       {"20240601T120000-0330", "2024-06-01T12:00-03:30"},
       {"2024-06-01T12:00",
        kSer + "CypherDateTime requires an offset or timezone: 2024-06-01T12:00"},
       {"2024-06-01 12:00Z", kSer + "expected 'T' separator in: 2024-06-01 12:00Z"},
       {"2024-06-01T12:00[Nowhere/Land]", kSer + "unknown timezone: Nowhere/Land"},
       {"2024-03-31T02:30[Europe/Paris]",
        kSer + "ambiguous or invalid datetime in timezone: Europe/Paris"},
       {"2024-10-27T02:30[Europe/Paris]", "2024-10-27T02:30+02:00[Europe/Paris]"},
       {"2024-06-01T12:00[../../etc/passwd]", kSer + "unknown timezone: ../../etc/passwd"}});
}

TEST(TemporalParse, Durations) {
  auto dur = [](const char* s) { return parse_duration(s); };
  // A number without a unit at the end is dropped, repeated units add up and their order is free.
  // Fractions move into smaller units: 1.5 years is 18 months, 1.5 weeks is 10 days and 12 hours.
  // Seconds are read as integer digits plus a fraction, the other units as floating point, hence
  // the different errors of "PTS" and "PX". The number is read before its unit is checked, so "PX"
  // complains of the empty number and not of the X.
  run("parse_duration", dur,
      {{"P1Y2M3DT4H5M6.5S", "P1Y2M3DT4H5M6.5S"},
       {"P", "PT0S"},
       {"PT", "PT0S"},
       {"PT0S", "PT0S"},
       {"P5", "PT0S"},
       {"PT5", "PT0S"},
       {"P1Y2", "P1Y"},
       {"p1d", "P1D"},
       {"P1.5Y", "P1Y6M"},
       {"P0.5M", "P15DT5H14M33S"},
       {"P1.5W", "P10DT12H"},
       {"P1.5D", "P1DT12H"},
       {"PT1.5H", "PT1H30M"},
       {"PT1.5M", "PT1M30S"},
       {"P-1.5D", "P-1DT-12H"},
       {"P-1Y-2M", "P-1Y-2M"},
       {"P1Y1Y", "P2Y"},
       {"P1D1Y", "P1Y1D"},
       {"PT-1.5S", "PT-1.5S"},
       {"PT-.5S", "PT-0.5S"},
       {"PT0.00025H0.9S", "PT1.8S"},
       {"P0001-02-03T04:05:06.5", "P1Y2M3DT4H5M6.5S"},
       {"PT1:2:3:4", "PT1H2M"},
       {"P1DT10:30", "P1DT10H30M"},
       {"1D", kSer + "duration must start with 'P': 1D"},
       {"", kSer + "duration must start with 'P': "},
       {"P1X", kSer + "unexpected char 'X' in duration date part"},
       {"P1\xC3\xA9", kSer + "unexpected char '\xC3\xA9' in duration date part"},
       {"PX", kSer + "cannot parse float from empty string"},
       {"PT1X", kSer + "unexpected char 'X' in duration time part"},
       {"PTS", kSer + "cannot parse integer from empty string"},
       {"P1..5D", kSer + "invalid float literal"},
       {"P-D", kSer + "invalid float literal"},
       {"PT1.2.3S", kSer + "invalid digit found in string"},
       {"P1-2", kSer + "invalid date-format duration: 1-2"},
       {"PT99999999999999999999S", kSer + "number too large to fit in target type"}});
  // The fields as parsed, where the text form would hide them.
  EXPECT_EQ(*parse_duration("PT0.00025H0.9S"), (CypherDuration{0, 0, 0, 1800000000}));
  // Half a month is 15 * 86400 + 18873 = 1314873 seconds, half of a mean month of 2629746 seconds.
  EXPECT_EQ(*parse_duration("P0.5M"), (CypherDuration{0, 15, 18873, 0}));
  EXPECT_EQ(*parse_duration("PT-1.5S"), (CypherDuration{0, 0, -1, -500000000}));
  // The whole part is zero and cannot carry the minus sign, so the sign has to reach the
  // nanoseconds separately.
  EXPECT_EQ(*parse_duration("PT-.5S"), (CypherDuration{0, 0, 0, -500000000}));
  // Huge components saturate and wrap without undefined behaviour.
  EXPECT_TRUE(parse_duration("P1e400D").has_value() == false);
  // Digits beyond the double's range: a huge number saturates, a tiny one is zero.
  const std::string zeros(400, '0');
  // 1e400 is above the largest double, about 1.8e308, yet it must give a clamped count and not an
  // error.
  EXPECT_EQ(parse_duration("P1" + zeros + "D")->days, INT64_MAX);
  EXPECT_EQ(*parse_duration("P0." + zeros + "1D"), CypherDuration{});
  EXPECT_EQ(*parse_duration("PT-." + zeros + "1H"), CypherDuration{});
  // The year count first saturates at INT64_MAX and the product with 12 then wraps modulo 2^64,
  // which leaves -12. The expectation multiplies as unsigned because signed overflow is undefined.
  EXPECT_EQ(parse_duration("P99999999999999999999999Y")->months,
            static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 12));
  // The same wrap with 3600 seconds to the hour leaves -3600.
  EXPECT_EQ(parse_duration("PT9223372036854775807H")->seconds,
            static_cast<int64_t>(static_cast<uint64_t>(INT64_MAX) * 3600));
}

}  // namespace
}  // namespace tessaryn
