// The POSIX TZ rule that ends a zone file ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard and an
// optional daylight offset and the yearly rules that switch between them. It gives the offsets
// after the file's last listed transition, including rule times below 0 or past 24 hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "temporal_zone.h"

namespace tessaryn {

class PosixTzRule {
 public:
  // nullopt when the text is not a rule of that form.
  static std::optional<PosixTzRule> parse(std::string_view text);

  // `utc_seconds` and `local_seconds` count from 1970-01-01T00:00 and must lie within years
  // -32,000..32,000 (the zone code folds instants into that window first).
  int32_t offset_at(int64_t utc_seconds) const;
  // None in a gap, one, or two in a repeated hour (the offset in force before the change first).
  LocalOffsets local_offsets(int64_t local_seconds) const;

 private:
  struct When {
    char kind = 'M';  // 'J': day 1..365 without Feb 29; 'N': day 0..365; 'M': month.week.day
    int32_t month = 0, week = 0, weekday = 0, day = 0;
    int32_t time = 7200;  // local seconds after midnight, may be negative or past a day
  };

  // Seconds from 1970-01-01T00:00 local to the moment `w` names in `year`.
  static int64_t local_moment(const When& w, int64_t year);

  int32_t std_offset_ = 0;  // seconds east of UTC
  int32_t dst_offset_ = 0;
  bool has_dst_ = false;
  When start_, end_;
};

}  // namespace tessaryn
