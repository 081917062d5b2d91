// Zone lookup and offsets: gaps, folds, instants after the zone file's last transition, and
// names that must never be taken for file paths.
#include "temporal_zone.h"

#include <gtest/gtest.h>

#include "calendar.h"

namespace tessaryn {
namespace {

CypherLocalDateTime L(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi) {
  return {*CypherDate::from_ymd(y, mo, d), *CypherLocalTime::from_hmsn(h, mi, 0, 0)};
}

int64_t utc(int64_t y, uint32_t mo, uint32_t d, int64_t h) {
  return calendar::days_from_civil(y, mo, d) * 86400 + h * 3600;
}

TEST(TemporalZone, ResolvesLocalTimes) {
  struct Case {
    const char* zone;
    CypherLocalDateTime local;
    int32_t offset;  // INT32_MIN: refused as a gap
  };
  const Case cases[] = {
      {"Europe/Paris", L(2024, 6, 1, 12, 0), 7200},
      {"Europe/Paris", L(2024, 1, 15, 12, 0), 3600},
      {"Europe/Paris", L(2024, 3, 31, 2, 30), INT32_MIN},  // skipped in spring
      {"Europe/Paris", L(2024, 10, 27, 2, 30), 7200},      // repeated: the earlier offset
      {"Europe/Paris", L(2040, 7, 1, 12, 0), 7200},        // past the file's last transition
      {"Europe/Paris", L(2040, 3, 25, 2, 30), INT32_MIN},  // a gap the footer rule makes
      {"Europe/Paris", L(2100, 10, 31, 2, 30), 7200},      // a fold the footer rule makes
      {"Europe/Paris", L(200000, 7, 1, 12, 0), 7200},      // far beyond the library's years
      {"America/New_York", L(2050, 7, 4, 12, 0), -14400},
      {"America/New_York", L(2050, 12, 25, 12, 0), -18000},
      {"Australia/Sydney", L(2045, 1, 1, 12, 0), 39600},
      {"Asia/Kolkata", L(2060, 1, 1, 0, 0), 19800},
      {"America/Nuuk", L(2040, 7, 1, 12, 0), -3600},  // its rule changes at -1:00
      {"America/Nuuk", L(2040, 1, 1, 12, 0), -7200},
      {"Asia/Jerusalem", L(2040, 7, 1, 12, 0), 10800},  // its rule changes at 26:00
      {"Etc/UTC", L(2024, 1, 1, 0, 0), 0},
      {"Europe/Paris", L(-200000, 1, 1, 0, 0), 561},  // local mean time before any rule
  };
  for (const Case& c : cases) {
    auto r = resolve_zone_offset(c.zone, c.local);
    const std::string what = std::string(c.zone) + " " + c.local.to_string();
    if (c.offset == INT32_MIN) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().to_string(),
                "serialization error (): ambiguous or invalid datetime in timezone: " +
                    std::string(c.zone));
    } else {
      ASSERT_TRUE(r) << what << ": " << r.error().to_string();
      EXPECT_EQ(r->offset_seconds, c.offset) << what;
      EXPECT_EQ(r->name, c.zone);
    }
  }
}

TEST(TemporalZone, OffsetAtAnInstant) {
  const TimeZone* paris = find_zone("Europe/Paris");
  ASSERT_NE(paris, nullptr);
  EXPECT_EQ(zone_offset_at(*paris, utc(2024, 6, 1, 12)), 7200);
  EXPECT_EQ(zone_offset_at(*paris, utc(2040, 7, 1, 0)), 7200);
  EXPECT_EQ(zone_offset_at(*paris, utc(2040, 12, 1, 0)), 3600);
  // The spring change of 2040 happens at 01:00 UTC on the last Sunday of March (the 25th).
  EXPECT_EQ(zone_offset_at(*paris, utc(2040, 3, 25, 1) - 1), 3600);
  EXPECT_EQ(zone_offset_at(*paris, utc(2040, 3, 25, 1)), 7200);
  EXPECT_EQ(zone_offset_at(*paris, utc(262142, 7, 1, 0)), 7200);
}

TEST(TemporalZone, RepeatedHourListsBothOffsetsEarlierFirst) {
  const TimeZone* paris = find_zone("Europe/Paris");
  ASSERT_NE(paris, nullptr);
  const LocalOffsets o = zone_local_offsets(*paris, local_seconds_of(L(2024, 10, 27, 2, 30)));
  ASSERT_EQ(o.count, 2);
  EXPECT_EQ(o.offsets[0], 7200);
  EXPECT_EQ(o.offsets[1], 3600);
}

TEST(TemporalZone, OnlyListedNamesAreZones) {
  const char* refused[] = {"europe/paris",
                           "Nowhere/Land",
                           "../x",
                           "/usr/share/zoneinfo/UTC",
                           "posix/Europe/Paris",
                           "right/UTC",
                           "localtime",
                           "posixrules",
                           "",
                           "Europe/../Europe/Paris",
                           "Europe/Paris\n",
                           "zone.tab"};
  for (const char* name : refused) {
    EXPECT_EQ(find_zone(name), nullptr) << name;
    auto r = resolve_zone_offset(name, L(2024, 1, 1, 0, 0));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().to_string(),
              std::string("serialization error (): unknown timezone: ") + name);
  }
  EXPECT_NE(find_zone("Etc/GMT+5"), nullptr);
}

TEST(TemporalZone, ConversionLeavingTheCalendarIsRefused) {
  // The first representable minute in a zone east of UTC names an instant before the range.
  auto r = resolve_zone_offset("Asia/Tokyo", L(-262143, 1, 1, 0, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "serialization error (): ambiguous or invalid datetime in timezone: Asia/Tokyo");
}

}  // namespace
}  // namespace tessaryn
