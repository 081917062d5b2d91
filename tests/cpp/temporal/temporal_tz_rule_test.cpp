// The rule at the end of a zone file: offsets at instants and for local times, including rule
// times before midnight or past 24 hours, daylight time all year, and refused texts.
#include "temporal_tz_rule.h"

#include <gtest/gtest.h>

#include <vector>

#include "calendar.h"

namespace tessaryn {
namespace {

int64_t at(int64_t y, uint32_t mo, uint32_t d, int64_t h, int64_t m = 0) {
  return calendar::days_from_civil(y, mo, d) * 86400 + h * 3600 + m * 60;
}

TEST(TemporalTzRule, OffsetsAtInstants) {
  struct Case {
    const char* rule;
    int64_t utc;
    int32_t offset;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 3, 25, 1) - 1, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 3, 25, 1), 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 10, 28, 1) - 1, 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 10, 28, 1), 3600},
      // Greenland: the change is due at -1:00, the evening before the last Sunday of March.
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 25, 1) - 1, -7200},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 25, 1), -3600},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 7, 1, 0), -3600},
      // Israel: 26:00 on the fourth Thursday of March is 02:00 on the Friday.
      {"IST-2IDT,M3.4.4/26,M10.5.0", at(2040, 3, 23, 0) - 1, 7200},
      {"IST-2IDT,M3.4.4/26,M10.5.0", at(2040, 3, 23, 0), 10800},
      // Ireland: winter time is the daylight period, with a negative saving.
      {"IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 7, 1, 0), 3600},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 12, 1, 0), 0},
      // Southern hemisphere: daylight time spans the new year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", at(2040, 1, 1, 0), 39600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", at(2040, 7, 1, 0), 36000},
      {"<+00>0<+01>,0/0,J365/25", at(2040, 1, 1, 0), 3600},
      {"<+00>0<+01>,0/0,J365/25", at(2040, 12, 31, 23), 3600},
      {"EST5EDT", at(2040, 7, 1, 0), -14400},  // daylight time without rules: US rules
      {"EST5EDT", at(2040, 1, 1, 0), -18000},
      {"<+0530>-5:30", at(2040, 7, 1, 0), 19800},
  };
  for (const Case& c : cases) {
    const auto rule = PosixTzRule::parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(rule->offset_at(c.utc), c.offset) << c.rule << " at " << c.utc;
  }
}

TEST(TemporalTzRule, OffsetsForLocalTimes) {
  struct Case {
    const char* rule;
    int64_t local;
    std::vector<int32_t> offsets;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 3, 25, 2, 30), {}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 10, 28, 2, 30), {7200, 3600}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 7, 1, 12), {7200}},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 24, 23, 30), {}},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 10, 27, 23, 30), {-3600, -7200}},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 10, 28, 1, 30), {3600, 0}},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", at(2040, 3, 25, 1, 30), {}},
  };
  for (const Case& c : cases) {
    const auto rule = PosixTzRule::parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    const LocalOffsets o = rule->local_offsets(c.local);
    EXPECT_EQ(std::vector<int32_t>(o.offsets, o.offsets + o.count), c.offsets)
        << c.rule << " at " << c.local;
  }
}

TEST(TemporalTzRule, RefusesMalformedRules) {
  for (const char* text : {"", "CET", "C-1", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0",
                           "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0",
                           "CET-1CEST,J0,J100", "CET-1CEST,M3.5.0,M10.5.0x", "<CET-1"}) {
    EXPECT_FALSE(PosixTzRule::parse(text)) << text;
  }
}

}  // namespace
}  // namespace tessaryn
