// Text, diagnostic forms, equality and hashing of the temporal types.
#include <gtest/gtest.h>

#include <string>

#include "temporal.h"

namespace tessaryn {
namespace {

// Pins down the exact strings and hash bytes of the temporal types. Values are built directly from
// fields, then rendered by to_string for the user-facing text and by debug for the diagnostic
// form, which follow different rules for padding, signs and fractions. The last test turns a hash
// into a byte string, so that equality and hashing can be checked against each other. D
// dereferences its result unchecked and needs a date that exists.
CypherDate D(int64_t y, int64_t m, int64_t d) { return *CypherDate::from_ymd(y, m, d); }
// Takes seconds since midnight, not hours and minutes: 32700 is 9 * 3600 + 5 * 60, or 09:05.
CypherLocalTime T(uint32_t sod, uint32_t ns) { return CypherLocalTime{sod, ns}; }

TEST(TemporalText, Dates) {
  struct Case {
    int64_t y, m, d;
    const char* text;
    const char* debug;
  };
  // The text pads the year to four characters with the sign included, so year -1 is "-001". The
  // diagnostic form pads the digits alone to four, giving "-0001", and puts a plus before years
  // above 9999.
  const Case cases[] = {
      {2024, 3, 7, "2024-03-07", "CypherDate(2024-03-07)"},
      {7, 1, 1, "0007-01-01", "CypherDate(0007-01-01)"},
      {0, 1, 1, "0000-01-01", "CypherDate(0000-01-01)"},
      {-1, 1, 1, "-001-01-01", "CypherDate(-0001-01-01)"},
      {-5, 6, 1, "-005-06-01", "CypherDate(-0005-06-01)"},
      {-44, 3, 15, "-044-03-15", "CypherDate(-0044-03-15)"},
      {-2000, 2, 29, "-2000-02-29", "CypherDate(-2000-02-29)"},
      {12345, 12, 31, "12345-12-31", "CypherDate(+12345-12-31)"},
      {10000, 1, 1, "10000-01-01", "CypherDate(+10000-01-01)"},
      {-262143, 1, 1, "-262143-01-01", "CypherDate(-262143-01-01)"},
      {262142, 12, 31, "262142-12-31", "CypherDate(+262142-12-31)"},
  };
  for (const Case& c : cases) {
    const CypherDate d = D(c.y, c.m, c.d);
    EXPECT_EQ(d.to_string(), c.text) << c.text;
    std::string dbg;
    d.debug(dbg);
    EXPECT_EQ(dbg, c.debug) << c.text;
    // The fields are asked for again because the date is held as a day number, so this checks the
    // way back to year, month and day, also for negative years.
    EXPECT_EQ(d.year(), c.y);
    EXPECT_EQ(d.month(), c.m);
    EXPECT_EQ(d.day(), c.d);
  }
}

TEST(TemporalText, DateRangeIsClosed) {
  // One day before the first date of the calendar; the next line tries one day after the last.
  EXPECT_FALSE(CypherDate::from_ymd(-262144, 12, 31));
  EXPECT_FALSE(CypherDate::from_ymd(262143, 1, 1));
  EXPECT_FALSE(CypherDate::from_ymd(2023, 2, 29));
  EXPECT_FALSE(CypherDate::from_ymd(2024, 13, 1));
  EXPECT_FALSE(CypherDate::from_ymd(2024, 4, 31));
  // Day numbers must respect the same limits as year, month and day, or a date could be built here
  // that from_ymd refuses.
  EXPECT_FALSE(CypherDate::from_days(CypherDate::min_days() - 1));
  EXPECT_FALSE(CypherDate::from_days(CypherDate::max_days() + 1));
  EXPECT_TRUE(CypherDate::from_days(CypherDate::max_days()));
}

TEST(TemporalText, TimesOfDay) {
  struct Case {
    uint32_t sod, ns;
    const char* text;
    const char* debug;
  };
  // The text leaves out the seconds when they and the nanoseconds are zero, and trims zeros at the
  // end of a fraction. The diagnostic form keeps the seconds and prints a fraction in three, six
  // or nine digits, the fewest that lose nothing: 120000 ns is ".00012" in one and ".000120" in
  // the other.
  const Case cases[] = {
      {43200, 0, "12:00", "CypherLocalTime(12:00:00)"},
      {43205, 0, "12:00:05", "CypherLocalTime(12:00:05)"},
      {43200, 500000000, "12:00:00.5", "CypherLocalTime(12:00:00.500)"},
      {43200, 1, "12:00:00.000000001", "CypherLocalTime(12:00:00.000000001)"},
      {43201, 250000000, "12:00:01.25", "CypherLocalTime(12:00:01.250)"},
      {36900, 100000000, "10:15:00.1", "CypherLocalTime(10:15:00.100)"},
      {36900, 120000000, "10:15:00.12", "CypherLocalTime(10:15:00.120)"},
      {36900, 120000, "10:15:00.00012", "CypherLocalTime(10:15:00.000120)"},
      {32700, 0, "09:05", "CypherLocalTime(09:05:00)"},
      {86399, 999999999, "23:59:59.999999999", "CypherLocalTime(23:59:59.999999999)"},
      {0, 0, "00:00", "CypherLocalTime(00:00:00)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(T(c.sod, c.ns).to_string(), c.text);
    std::string dbg;
    T(c.sod, c.ns).debug(dbg);
    EXPECT_EQ(dbg, c.debug);
  }
}

TEST(TemporalText, Offsets) {
  // The sign belongs to the whole offset, so the magnitude is what gets split: 3661 is 1 h, 1 min,
  // 1 s and -3661 is "-01:01:01". Seconds appear only when they are not zero.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Z"},
      {3600, "+01:00"},
      {-16200, "-04:30"},
      {45000, "+12:30"},
      {-3661, "-01:01:01"},
      {86399, "+23:59:59"},
      {-1, "-00:00:01"},
      {59, "+00:00:59"},
      {60, "+00:01"},
      {-86399, "-23:59:59"},
  };
  for (auto [off, text] : cases) EXPECT_EQ(offset_to_string(off), text) << off;
}

TEST(TemporalText, TimeAndDateTimes) {
  EXPECT_EQ((CypherTime{T(43200, 0), 3600}).to_string(), "12:00+01:00");
  EXPECT_EQ((CypherTime{T(30600, 0), 0}).to_string(), "08:30Z");
  EXPECT_EQ((CypherLocalDateTime{D(2024, 3, 7), T(32700, 0)}).to_string(), "2024-03-07T09:05");

  const CypherDateTime berlin{{D(2024, 3, 7), T(32700, 0)}, 3600, "Europe/Berlin"};
  EXPECT_EQ(berlin.to_string(), "2024-03-07T09:05+01:00[Europe/Berlin]");
  const CypherDateTime london{{D(2024, 1, 15), T(43200, 0)}, 0, "Europe/London"};
  // A zero offset is still written as Z when a zone name follows.
  EXPECT_EQ(london.to_string(), "2024-01-15T12:00Z[Europe/London]");
  const CypherDateTime plain{{D(2024, 1, 15), T(43200, 0)}, 0, std::nullopt};
  EXPECT_EQ(plain.to_string(), "2024-01-15T12:00Z");

  std::string dbg;
  (CypherTime{T(32700, 0), 3600}).debug(dbg);
  EXPECT_EQ(dbg, "CypherTime(09:05:00, +01:00)");
  // The buffer is emptied before each reuse, so that no earlier output can end up in the next
  // comparison.
  dbg.clear();
  (CypherTime{T(32700, 0), 0}).debug(dbg);
  // Unlike the text, the diagnostic form writes a zero offset as +00:00.
  EXPECT_EQ(dbg, "CypherTime(09:05:00, +00:00)");
  dbg.clear();
  (CypherLocalDateTime{D(2024, 3, 7), T(32700, 5000000)}).debug(dbg);
  EXPECT_EQ(dbg, "CypherLocalDateTime(2024-03-07T09:05:00.005)");
  dbg.clear();
  berlin.debug(dbg);
  EXPECT_EQ(dbg, "CypherDateTime(2024-03-07T09:05:00, +01:00, Some(\"Europe/Berlin\"))");
  dbg.clear();
  (CypherDateTime{{D(2024, 3, 7), T(0, 0)}, -3661, std::nullopt}).debug(dbg);
  EXPECT_EQ(dbg, "CypherDateTime(2024-03-07T00:00:00, -01:01:01, None)");
  dbg.clear();
  (CypherDateTime{{D(2024, 3, 7), T(0, 0)}, 0, std::string("a\"b\\\n")}).debug(dbg);
  // The quote, the backslash and the newline of the name each come out as an escape sequence; the
  // literal here escapes them once more for C++.
  EXPECT_EQ(dbg, "CypherDateTime(2024-03-07T00:00:00, +00:00, Some(\"a\\\"b\\\\\\n\"))");
  // A zone name is quoted as every other text: unprintable characters beyond ASCII escaped.
  dbg.clear();
  (CypherDateTime{{D(2024, 3, 7), T(0, 0)}, 0, std::string("a\u0085b\u200Bc\u00e9")}).debug(dbg);
  EXPECT_EQ(dbg,
            "CypherDateTime(2024-03-07T00:00:00, +00:00, Some(\"a\\u{85}b\\u{200b}c\u00e9\"))");
}

TEST(TemporalText, Durations) {
  struct Case {
    int64_t m, d, s, n;
    const char* text;
  };
  // Each unit carries its own sign. Nanoseconds are carried into the seconds before splitting: 5 s
  // and -1500000000 ns make 3.5 s, and -1 s with 500000000 ns makes -0.5 s, whose sign must
  // survive a whole part of zero. Seconds never turn into days, so 86400 is PT24H. In the
  // INT64_MIN row the carry adds 9223372036 seconds to a magnitude already at the 64-bit limit, so
  // the sum needs a wider type or a split before adding.
  const Case cases[] = {
      {0, 0, 0, 0, "PT0S"},
      {14, 0, 0, 0, "P1Y2M"},
      {-14, 0, 0, 0, "P-1Y-2M"},
      {12, 0, 0, 0, "P1Y"},
      {-11, 0, 0, 0, "P-11M"},
      {0, 3, 0, 0, "P3D"},
      {0, 2, 0, 0, "P2D"},
      {0, 1, 1, 0, "P1DT1S"},
      {0, 0, 90, 0, "PT1M30S"},
      {0, 0, -90, 0, "PT-1M-30S"},
      {0, 0, 86400, 0, "PT24H"},
      {0, 0, 3600, 5, "PT1H0.000000005S"},
      {0, 0, 1, -500000000, "PT0.5S"},
      {0, 0, -1, 500000000, "PT-0.5S"},
      {0, 0, 0, -250000000, "PT-0.25S"},
      {0, 0, 2, -1, "PT1.999999999S"},
      {0, 0, -61, -100000000, "PT-1M-1.1S"},
      {0, 0, 0, 1800000000, "PT1.8S"},
      {0, 0, 5, -1500000000, "PT3.5S"},
      {1, 0, -1, 0, "P1MT-1S"},
      {0, 0, 0, 1000000000, "PT1S"},
      // Range ends: nothing overflows while carrying or splitting.
      {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN,
       "P-768614336404564650Y-8M-9223372036854775808DT-2562047790577263H-17M-24.854775808S"},
      {INT64_MAX, 0, INT64_MAX, INT64_MAX,
       "P768614336404564650Y7MT2562047790577263H17M23.854775807S"},
  };
  for (const Case& c : cases) {
    const CypherDuration dur{c.m, c.d, c.s, c.n};
    EXPECT_EQ(dur.to_string(), c.text) << c.m << " " << c.d << " " << c.s << " " << c.n;
  }
  std::string dbg;
  (CypherDuration{1, -2, 3, -4}).debug(dbg);
  EXPECT_EQ(dbg, "CypherDuration { months: 1, days: -2, seconds: 3, nanos: -4 }");
}

// Collects the chunks passed to the hash callback in call order, which makes both the content and
// the length of the hashed data visible to the test.
std::string hash_bytes(const CypherDateTime& v) {
  std::string out;
  v.hash([&](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); });
  return out;
}

TEST(TemporalText, DateTimeEqualityAndHashFollowTheZoneName) {
  const CypherDateTime a{{D(2024, 1, 15), T(43200, 0)}, 0, std::nullopt};
  const CypherDateTime b{{D(2024, 1, 15), T(43200, 0)}, 0, std::nullopt};
  const CypherDateTime zoned{{D(2024, 1, 15), T(43200, 0)}, 0, "Europe/London"};
  // 11:00 at -01:00 is 12:00 UTC, the instant of a.
  const CypherDateTime other_offset{{D(2024, 1, 15), T(39600, 0)}, -3600, std::nullopt};
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash_bytes(a), hash_bytes(b));
  EXPECT_NE(a, zoned);
  EXPECT_NE(hash_bytes(a), hash_bytes(zoned));
  EXPECT_NE(a, other_offset);  // the same instant, a different key
  EXPECT_EQ(hash_bytes(a).size(), 4 * 4 + 8u);
  // The zone adds its 13 characters and one closing byte to the 24 bytes that a value without a
  // zone also feeds.
  EXPECT_EQ(hash_bytes(zoned).size(), 4 * 4 + 8 + 13 + 1u);
  // 0xFF does not occur in valid UTF-8, so it marks the end of the name without doubt.
  EXPECT_EQ(static_cast<unsigned char>(hash_bytes(zoned).back()), 0xFF);
  // Durations compare field by field; a day and 86400 seconds are not interchangeable.
  EXPECT_NE((CypherDuration{0, 1, 0, 0}), (CypherDuration{0, 0, 86400, 0}));
}

}  // namespace
}  // namespace tessaryn
