// Temporal arithmetic (a value plus a duration, a duration plus a duration) with its range and
// overflow errors, and the components of temporal values and durations.
#include "cypher/eval/temporal_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cypher/eval/operators.h"
#include "eval/temporal_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Drives add_temporal, eval_binary_op and temporal_component with tables of inputs and expected
// outcomes. The helpers sum and component flatten the nested return types into one string, so a
// value, a printed error and the absence of an answer can stand in the same table. Sums of two
// durations are also compared as values, which checks the result without going through its printed
// form. The arithmetic is tested first on its own and then through the + and - operators, where
// null and mismatched operands get their final answer. The tests share only constants, so they can
// run in any order.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
// The int64_t operand makes the product 64-bit: 86,400,000,000,000 is far beyond a 32-bit int,
// which both plain literals would otherwise use.
constexpr int64_t kNanosPerDay = int64_t{86400} * 1'000'000'000;

// add_temporal can answer in three ways: nothing at all for a pair it does not handle, an error,
// or a value. The outer check covers the first, and the Result overload of text prints the other
// two, so an expected error is written like an expected value.
std::string sum(const Value& a, const Value& b) {
  auto r = add_temporal(a, b);
  return r ? text(*r) : "no result";
}

// The expected string starts with the type name, so a result of the wrong temporal type fails even
// when its digits are right.
struct SumCase {
  Value left, right;
  std::string want;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The operands
// are printed because the reported line is the same for every row.
void check_sums(std::initializer_list<SumCase> cases) {
  for (const SumCase& c : cases) {
    EXPECT_EQ(sum(c.left, c.right), c.want)
        << c.left.debug_string() << " + " << c.right.debug_string();
  }
}

// Seconds and nanoseconds are cut to whole days toward zero before they touch a date. 36 hours is
// 1.5 days and adds one day, -36 hours takes one day off rather than two, and -1 nanosecond
// changes nothing. A month step that lands on a missing day uses the last day of that month:
// January 31 plus one month is February 29 in 2020.
TEST(TemporalArithmetic, DatesCountEachSpanInWholeDays) {
  const Value jan1 = D(2020, 1, 1);
  check_sums({
      {D(2020, 1, 31), Dur(1, 0, 0, 0), "Date 2020-02-29"},
      {D(2021, 3, 31), Dur(-1, 0, 0, 0), "Date 2021-02-28"},
      {jan1, Dur(0, 0, 36 * 3600, 0), "Date 2020-01-02"},
      {jan1, Dur(0, 0, 23 * 3600, 0), "Date 2020-01-01"},
      {jan1, Dur(0, 0, -36 * 3600, 0), "Date 2019-12-31"},
      // Days and seconds count apart: 1 day and 23 hours is one day.
      {jan1, Dur(0, 1, 23 * 3600, 0), "Date 2020-01-02"},
      {jan1, Dur(0, 0, 0, -1), "Date 2020-01-01"},
      {jan1, Dur(0, 0, 0, kNanosPerDay), "Date 2020-01-02"},
      {jan1, Dur(14, -1, 0, 0), "Date 2021-02-28"},  // months first, then days
      {Dur(0, 2, 0, 0), jan1, "Date 2020-01-03"},    // either order
  });
}

// Only seconds and nanoseconds move a time of day, modulo 24 hours: 86400 * 1000 + 1 seconds moves
// noon by one second. A zoned time keeps its offset when it wraps. A leap second is stored as
// second 59 with a nanosecond count of a billion or more, so 23:59:59 with 1.5 seconds of nanos,
// plus one second, is 2.5 seconds after 23:59:59, or 00:00:01.5.
TEST(TemporalArithmetic, TimesWrapAroundMidnight) {
  check_sums({
      {T(23, 0), Dur(0, 0, 7200, 0), "LocalTime 01:00"},
      {T(1, 0), Dur(0, 0, -7200, 0), "LocalTime 23:00"},
      {T(12, 0), Dur(0, 1, 3600, 0), "LocalTime 13:00"},  // the day is ignored
      {T(12, 0), Dur(0, 0, 0, -1), "LocalTime 11:59:59.999999999"},
      {T(12, 0), Dur(0, 0, 86400 * 1000 + 1, 0), "LocalTime 12:00:01"},
      {TZ(T(23, 30), 3600), Dur(0, 0, 3600, 0), "Time 00:30+01:00"},
      // Months are ignored, so no 32-bit check applies.
      {T(12, 0), Dur(3'000'000'000, 0, 0, 0), "LocalTime 12:00"},
      {TZ(T(12, 0), 0), Dur(kMin64, 0, 0, 0), "Time 12:00Z"},
      // A leap second stays one when nothing is added, and runs on into the next minute.
      {T(23, 59, 59, 1'500'000'000), Dur(0, 0, 0, 0), "LocalTime 23:59:59.15"},
      {T(23, 59, 59, 1'500'000'000), Dur(0, 0, 1, 0), "LocalTime 00:00:01.5"},
  });
}

// Unlike a date, a date-time keeps the part below a day. Months go first, then the rest: January
// 31 23:00 plus one month is February 29 23:00, and two more hours reach March 1 01:00. Counts of
// opposite sign may cancel, as -1 day and 86400 seconds do, leaving the single nanosecond.
TEST(TemporalArithmetic, DateTimesAddExactlyOnTheWallClock) {
  check_sums({
      {LDT(D(2024, 1, 31), T(23, 0)), Dur(1, 0, 7200, 0), "LocalDateTime 2024-03-01T01:00"},
      {LDT(D(2024, 1, 1), T(0, 0)), Dur(0, 0, 0, -1),
       "LocalDateTime 2023-12-31T23:59:59.999999999"},
      {LDT(D(2024, 1, 1), T(0, 0)), Dur(0, -1, 86400, 1),
       "LocalDateTime 2024-01-01T00:00:00.000000001"},
      // Offset and zone stay as they are, also across a daylight-saving change.
      {DT(D(2024, 3, 30), T(12, 0), 3600, "Europe/Berlin"), Dur(0, 1, 0, 0),
       "DateTime 2024-03-31T12:00+01:00[Europe/Berlin]"},
      {Dur(0, 0, -90, 0), DT(D(2024, 1, 1), T(0, 0), -1800), "DateTime 2023-12-31T23:58:30-00:30"},
  });
}

// The one sign covers seconds and nanoseconds together: 1 s plus -500,000,000 ns becomes 0 s and
// 500,000,000 ns, and 1.6 s plus 0.6 s carries into 2 s and 200,000,000 ns. Months and days are
// summed separately and may differ in sign, as in the row with kMax64 months and kMin64 days.
TEST(TemporalArithmetic, DurationsAddCountByCountWithOneSign) {
  const struct {
    Value left, right, want;
  } cases[] = {
      {Dur(0, 0, 1, 0), Dur(0, 0, 0, -500'000'000), Dur(0, 0, 0, 500'000'000)},
      {Dur(0, 0, -1, 0), Dur(0, 0, 0, 250'000'000), Dur(0, 0, 0, -750'000'000)},
      {Dur(0, 0, 1, 600'000'000), Dur(0, 0, 0, 600'000'000), Dur(0, 0, 2, 200'000'000)},
      {Dur(0, 0, -1, -600'000'000), Dur(0, 0, 0, -600'000'000), Dur(0, 0, -2, -200'000'000)},
      {Dur(0, 0, 3, 0), Dur(0, 0, 0, -2'500'000'000), Dur(0, 0, 0, 500'000'000)},
      {Dur(0, 0, 0, 0), Dur(0, 0, 0, -1), Dur(0, 0, 0, -1)},
      {Dur(14, 3, 0, 0), Dur(-2, 40, 5, 0), Dur(12, 43, 5, 0)},  // never converted
      {Dur(kMax64, kMin64, 0, 0), Dur(-1, 1, 0, 0), Dur(kMax64 - 1, kMin64 + 1, 0, 0)},
  };
  for (const auto& c : cases) {
    auto r = add_temporal(c.left, c.right);
    // Tests the outer answer and then the Result inside it, since the double dereference below
    // needs both. ASSERT leaves the test here instead of reading a missing value.
    ASSERT_TRUE(r && *r) << c.left.debug_string();
    EXPECT_EQ(**r, c.want) << c.left.debug_string() << " + " << c.right.debug_string();
  }
}

// No answer is not an error: add_temporal declines the pair and the calling operator decides what
// it means. A null operand is declined too, even beside a duration, and so is a date plus a date.
TEST(TemporalArithmetic, OtherPairsAreLeftToTheOperator) {
  check_sums({
      {D(2020, 1, 1), Value(1), "no result"},
      {Value(), Dur(0, 1, 0, 0), "no result"},
      {Dur(0, 1, 0, 0), Value(), "no result"},
      {Dur(0, 1, 0, 0), Value("P1D"), "no result"},
      {D(2020, 1, 1), D(2020, 1, 1), "no result"},
      {Value(1), Value(2), "no result"},
  });
}

// Two checks guard the month count. 3,000,000,000 and -2,147,483,648 are refused before any
// calendar work, while 2,147,483,647 passes and fails only because the resulting year does not
// exist. Each message quotes the operands as given, so a changed duration format breaks these rows
// as well.
TEST(TemporalArithmetic, RangeAndOverflowErrors) {
  const Value jan1 = D(2020, 1, 1);
  // The last day the calendar can hold, so adding a single day must fail. The two instants below
  // sit just as close to the upper and lower ends, where one nanosecond is enough.
  const Value last_day = D(262142, 12, 31);
  const Value last_instant = LDT(D(262142, 12, 31), T(23, 59, 59, 999'999'999));
  const Value first_instant = DT(D(-262143, 1, 1), T(0, 0), 0);
  const std::string months = " is out of range (must fit in i32 to apply to a date/datetime)";
  check_sums({
      {jan1, Dur(3'000'000'000, 0, 0, 0),
       kOutOfRange + "duration months component `3000000000`" + months},
      {LDT(D(2020, 1, 1), T(0, 0)), Dur(-2'147'483'648, 0, 0, 0),
       kOutOfRange + "duration months component `-2147483648`" + months},
      {Dur(kMin64, 0, 0, 0), DT(D(2020, 1, 1), T(0, 0), 0),
       kOutOfRange + "duration months component `-9223372036854775808`" + months},
      // Months within 32 bits that leave the calendar fail rather than being skipped.
      {jan1, Dur(300'000 * 12, 0, 0, 0),
       kOutOfRange + "temporal value out of range: 2020-01-01 + P300000Y"},
      {jan1, Dur(2'147'483'647, 0, 0, 0),
       kOutOfRange + "temporal value out of range: 2020-01-01 + P178956970Y7M"},
      // So do the day, second and nanosecond steps, at any size.
      {last_day, Dur(0, 1, 0, 0), kOutOfRange + "temporal value out of range: 262142-12-31 + P1D"},
      {jan1, Dur(0, kMax64, 0, 0),
       kOutOfRange + "temporal value out of range: 2020-01-01 + P9223372036854775807D"},
      {D(-262143, 1, 1), Dur(0, 0, -86400, 0),
       kOutOfRange + "temporal value out of range: -262143-01-01 + PT-24H"},
      {last_instant, Dur(0, 0, 0, 1),
       kOutOfRange +
           "temporal value out of range: 262142-12-31T23:59:59.999999999 + PT0.000000001S"},
      {first_instant, Dur(0, 0, 0, -1),
       kOutOfRange + "temporal value out of range: -262143-01-01T00:00Z + PT-0.000000001S"},
      {first_instant, Dur(0, kMin64, 0, 0),
       kOutOfRange + "temporal value out of range: -262143-01-01T00:00Z + P-9223372036854775808D"},
      // Durations: each count is checked, and so is the carry of whole seconds out of nanos.
      {Dur(0, 0, kMax64, 0), Dur(0, 0, 1, 0),
       kOutOfRange + "integer overflow: PT2562047788015215H30M7S + PT1S"},
      {Dur(kMin64, 0, 0, 0), Dur(-1, 0, 0, 0),
       kOutOfRange + "integer overflow: P-768614336404564650Y-8M + P-1M"},
      {Dur(0, 0, kMax64, 600'000'000), Dur(0, 0, 0, 600'000'000),
       kOutOfRange + "integer overflow: PT2562047788015215H30M7.6S + PT0.6S"},
  });
}

// The + and - operators hand temporal pairs over; - negates the duration first, so its errors
// name the duration as added.
TEST(TemporalArithmetic, ThroughTheOperators) {
  const Value jan1 = D(2020, 1, 1);
  // The operand types follow this prefix in the order they were written, which is why the Date and
  // Integer pair is tested both ways round.
  const std::string mismatch =
      "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `+` to ";
  // The pairs that add_temporal declines get the operator's own answer here: a null operand gives
  // Null and any other foreign type the mismatch error. Subtracting 300,000 years is reported as
  // adding P-300000Y.
  const struct {
    Value left;
    BinaryOperator op;
    Value right;
    std::string want;
  } cases[] = {
      {D(2021, 3, 31), BinaryOperator::Sub, Dur(1, 0, 0, 0), "Date 2021-02-28"},
      {jan1, BinaryOperator::Sub, Dur(0, 0, 36 * 3600, 0), "Date 2019-12-31"},
      {T(1, 0), BinaryOperator::Sub, Dur(0, 0, 7200, 0), "LocalTime 23:00"},
      {DT(D(2024, 3, 31), T(12, 0), 3600, "Europe/Berlin"), BinaryOperator::Sub, Dur(0, 1, 0, 0),
       "DateTime 2024-03-30T12:00+01:00[Europe/Berlin]"},
      {Dur(0, 0, 0, 1), BinaryOperator::Add, LDT(D(2020, 1, 1), T(0, 0)),
       "LocalDateTime 2020-01-01T00:00:00.000000001"},
      {Dur(0, 0, 1, 0), BinaryOperator::Add, Dur(0, 0, 0, -500'000'000), "Duration PT0.5S"},
      {Value(), BinaryOperator::Add, Dur(0, 1, 0, 0), "Null"},
      {jan1, BinaryOperator::Add, Value(1), mismatch + "Date and Integer"},
      {Value(1), BinaryOperator::Add, jan1, mismatch + "Integer and Date"},
      {Dur(0, 1, 0, 0), BinaryOperator::Add, Value(1.5), mismatch + "Duration and Float"},
      {jan1, BinaryOperator::Sub, Dur(300'000 * 12, 0, 0, 0),
       kOutOfRange + "temporal value out of range: 2020-01-01 + P-300000Y"},
      {jan1, BinaryOperator::Sub, Dur(3'000'000'000, 0, 0, 0),
       kOutOfRange +
           "duration months component `-3000000000` is out of range (must fit in i32 to apply "
           "to a date/datetime)"},
      {Dur(0, kMax64, 0, 0), BinaryOperator::Add, Dur(0, 1, 0, 0),
       kOutOfRange + "integer overflow: P9223372036854775807D + P1D"},
  };
  for (const auto& c : cases) {
    // The operands are copied because the table is const and the failure message prints them
    // again. The operator shows up there as its enum number.
    EXPECT_EQ(text(eval_binary_op(Value(c.left), c.op, Value(c.right))), c.want)
        << c.left.debug_string() << " " << static_cast<int>(c.op) << " " << c.right.debug_string();
  }
}

// The nesting is the reverse of add_temporal: the Result is outside and the optional inside. An
// error therefore has to be ruled out before "nothing", which means that the value has no
// component of that name.
std::string component(const Value& v, std::string_view name) {
  auto r = temporal_component(v, name);
  if (!r) return r.error().to_string();
  return *r ? text(**r) : "nothing";
}

// The view in name refers to the string literals of the tables, which outlive each case.
struct ComponentCase {
  Value value;
  std::string_view name;
  std::string want;
};

void check_components(std::initializer_list<ComponentCase> cases) {
  for (const ComponentCase& c : cases) {
    EXPECT_EQ(component(c.value, c.name), c.want) << c.value.debug_string() << "." << c.name;
  }
}

// Component names are case-sensitive, and a date has no time or offset parts. The day of the
// quarter counts from 1: May 17 is 30 days of April plus 17, so 47, and December 31 is 31 + 30 +
// 31, so 92.
TEST(TemporalComponent, Dates) {
  // A Friday that belongs to week 53 of 2020, so year and weekYear must differ. December 30, 2024
  // covers the opposite case, where the week already counts toward the next year.
  const Value d2021 = D(2021, 1, 1);
  const Value may17 = LDT(D(2024, 5, 17), T(10, 30));
  check_components({
      {d2021, "year", "Integer 2021"},
      {d2021, "month", "Integer 1"},
      {d2021, "day", "Integer 1"},
      {d2021, "week", "Integer 53"},
      {d2021, "weekYear", "Integer 2020"},
      {d2021, "dayOfWeek", "Integer 5"},
      {d2021, "weekDay", "Integer 5"},
      {d2021, "ordinalDay", "Integer 1"},
      {d2021, "quarter", "Integer 1"},
      {d2021, "dayOfQuarter", "Integer 1"},
      {may17, "quarter", "Integer 2"},
      {may17, "dayOfQuarter", "Integer 47"},
      {may17, "ordinalDay", "Integer 138"},
      {may17, "hour", "Integer 10"},
      {D(2024, 12, 31), "dayOfQuarter", "Integer 92"},
      {D(2024, 12, 30), "weekYear", "Integer 2025"},
      {D(-1, 12, 31), "year", "Integer -1"},
      {D(-1, 12, 31), "ordinalDay", "Integer 365"},
      {d2021, "hour", "nothing"},
      {d2021, "Year", "nothing"},
      {d2021, "offset", "nothing"},
  });
}

// Sub-second parts are running totals, not separate digit groups: 123,456,789 ns has microsecond
// 123456. Rounding differs by component. offsetMinutes cuts toward zero, so -90 seconds gives -1,
// while the epoch counts round down, so one nanosecond before 1970 gives -1 and not 0.
TEST(TemporalComponent, TimesAndOffsets) {
  const Value t = TZ(T(10, 45, 30, 123'456'789), 5 * 3600 + 1800);
  // Holds 1.5 seconds of nanoseconds. The components hide the extra second: second stays 59 and
  // nanosecond is what remains after a billion.
  const Value leap = T(23, 59, 59, 1'500'000'000);
  // With a zone name, timezone returns the name and offset still returns the numeric form; plus2
  // has no name, so both return the offset. Noon at +01:00 is 11:00 UTC, one hour after the
  // instant of plus2.
  const Value berlin = DT(D(2024, 3, 10), T(12, 0), 3600, "Europe/Berlin");
  const Value plus2 = DT(D(2024, 3, 10), T(12, 0), 7200);
  // Without an offset the value names no instant, so the epoch counts are absent just like offset
  // and timezone.
  const Value ldt = LDT(D(2024, 3, 10), T(12, 0));
  check_components({
      {t, "hour", "Integer 10"},
      {t, "minute", "Integer 45"},
      {t, "second", "Integer 30"},
      {t, "millisecond", "Integer 123"},
      {t, "microsecond", "Integer 123456"},
      {t, "nanosecond", "Integer 123456789"},
      {t, "offset", "String \"+05:30\""},
      {t, "timezone", "String \"+05:30\""},
      {t, "offsetMinutes", "Integer 330"},
      {t, "offsetSeconds", "Integer 19800"},
      {TZ(T(1, 0), -90), "offsetMinutes", "Integer -1"},
      {TZ(T(1, 0), -90), "offset", "String \"-00:01:30\""},
      {TZ(T(1, 0), 0), "offset", "String \"Z\""},
      {leap, "second", "Integer 59"},
      {leap, "nanosecond", "Integer 500000000"},
      {leap, "millisecond", "Integer 500"},
      {T(1, 0), "offset", "nothing"},
      {plus2, "epochSeconds", "Integer 1710064800"},  // 2024-03-10T10:00Z
      {plus2, "hour", "Integer 12"},
      {plus2, "offsetMinutes", "Integer 120"},
      {plus2, "offset", "String \"+02:00\""},
      {plus2, "timezone", "String \"+02:00\""},
      {berlin, "timezone", "String \"Europe/Berlin\""},
      {berlin, "offset", "String \"+01:00\""},
      {berlin, "epochMillis", "Integer 1710068400000"},
      {DT(D(1969, 12, 31), T(23, 59, 59, 999'999'999), 0), "epochMillis", "Integer -1"},
      {DT(D(1969, 12, 31), T(23, 59, 59, 999'999'999), 0), "epochSeconds", "Integer -1"},
      // At the calendar's edge the offset may carry the instant past it; the counts still fit.
      {DT(D(-262143, 1, 1), T(0, 0), 3600), "epochSeconds", "Integer -8334601232400"},
      {DT(D(262142, 12, 31), T(23, 59, 59), -3600), "epochMillis", "Integer 8210266880399000"},
      {ldt, "offset", "nothing"},
      {ldt, "timezone", "nothing"},
      {ldt, "epochSeconds", "nothing"},
      {ldt, "epochMillis", "nothing"},
      {plus2, "Timezone", "nothing"},
  });
}

// Each component is derived from one group of counts, with division toward zero: 14 months is 1
// year and 2 months, or 4 quarters and 2 months, and -14 gives -1 and -2. Plural names give totals
// and the "Of" names remainders, so 3725 seconds is 62 minutes but minutesOfHour is 2.
TEST(TemporalComponent, Durations) {
  const Value m14 = Dur(14, 0, 0, 0);
  const Value minus14 = Dur(-14, 0, 0, 0);
  const Value s3725 = Dur(0, 0, 3725, 0);
  const Value mixed = Dur(0, 17, -1, -500'000'000);
  // Sub-second totals must fit in 64 bits, nanoseconds included. 9,223,372,036 s with 854,775,807
  // ns is exactly the maximum and passes; kMax64 / 1000 seconds still fits as milliseconds, but
  // another 900 ms goes past the limit.
  const std::string overflow = kOutOfRange + "integer overflow: duration component ";
  check_components({
      {m14, "years", "Integer 1"},
      {m14, "monthsOfYear", "Integer 2"},
      {m14, "quartersOfYear", "Integer 0"},
      {m14, "quarters", "Integer 4"},
      {m14, "months", "Integer 14"},
      {m14, "monthsOfQuarter", "Integer 2"},
      {minus14, "years", "Integer -1"},
      {minus14, "monthsOfYear", "Integer -2"},
      {minus14, "monthsOfQuarter", "Integer -2"},
      {s3725, "hours", "Integer 1"},
      {s3725, "minutes", "Integer 62"},
      {s3725, "minutesOfHour", "Integer 2"},
      {s3725, "secondsOfMinute", "Integer 5"},
      {s3725, "seconds", "Integer 3725"},
      {s3725, "days", "Integer 0"},  // counts are never converted
      {mixed, "weeks", "Integer 2"},
      {mixed, "daysOfWeek", "Integer 3"},
      {mixed, "milliseconds", "Integer -1500"},
      {mixed, "microseconds", "Integer -1500000"},
      {mixed, "nanoseconds", "Integer -1500000000"},
      {mixed, "millisecondsOfSecond", "Integer -500"},
      {mixed, "microsecondsOfSecond", "Integer -500000"},
      {mixed, "nanosecondsOfSecond", "Integer -500000000"},
      {mixed, "year", "nothing"},
      {Dur(0, 0, 9'223'372'036, 854'775'807), "nanoseconds", "Integer 9223372036854775807"},
      {Dur(0, 0, 10'000'000'000, 0), "nanoseconds", overflow + "`nanoseconds` of PT2777777H46M40S"},
      {Dur(0, 0, kMax64 / 1000, 900'000'000), "milliseconds",
       overflow + "`milliseconds` of PT2562047788015H12M55.9S"},
      {Dur(0, 0, kMin64 / 1000 - 1, 0), "milliseconds",
       overflow + "`milliseconds` of PT-2562047788015H-12M-56S"},
      {Dur(0, 0, kMax64 / 1000, 0), "microseconds",
       overflow + "`microseconds` of PT2562047788015H12M55S"},
  });
}

// The type decides, not the content: a map with a "year" key gives nothing here, and a string that
// looks like a date is not parsed.
TEST(TemporalComponent, OnlyTemporalValuesHaveComponents) {
  check_components({
      {Value(), "year", "nothing"},
      {Value(ValueMap{{"year", 1}}), "year", "nothing"},
      {Value("2024-01-01"), "year", "nothing"},
  });
}

}  // namespace
}  // namespace tessaryn::cypher
