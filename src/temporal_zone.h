// Named time zones: lookup by exact name in the OS zone database, offsets of a local date-time
// (gap, one, or a repeated hour) and at an instant, and resolution of a zone name for a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "temporal.h"

namespace tessaryn {

class TimeZone;

// The zone of exactly that name (case-sensitive) from the database's list of zones, or nullptr.
// Names never reach the file system unless they are on that list.
const TimeZone* find_zone(std::string_view name);

// Offsets in force for a local time: none in a gap, one, or two in a repeated hour (the earlier
// period, in force before the transition, first).
struct LocalOffsets {
  int count = 0;
  int32_t offsets[2] = {0, 0};
};

// `local_seconds` and `utc_seconds` count seconds from 1970-01-01T00:00 (local or UTC).
LocalOffsets zone_local_offsets(const TimeZone& zone, int64_t local_seconds);
int32_t zone_offset_at(const TimeZone& zone, int64_t utc_seconds);

// The offset of `zone` for a local date-time: the earlier one in a repeated hour; nothing in a
// gap or when the instant it names lies outside the calendar range.
std::optional<int32_t> zone_offset_for_local(const TimeZone& zone,
                                             const CypherLocalDateTime& local);

// Seconds from 1970-01-01T00:00 to the local date-time, ignoring the nanosecond.
inline int64_t local_seconds_of(const CypherLocalDateTime& v) {
  return static_cast<int64_t>(v.date.days) * 86400 + v.time.seconds_of_day;
}

// The local date-time `seconds` after 1970-01-01T00:00 with the given nanosecond; fails when
// the date leaves the calendar range.
Result<CypherLocalDateTime> local_datetime_from_seconds(int64_t seconds, uint32_t nanosecond);

struct ZoneOffset {
  int32_t offset_seconds = 0;
  std::string name;
};

// The offset of zone `name` for the local date-time: unknown names and local times in a gap
// fail; a repeated local time takes the offset in force before the transition.
Result<ZoneOffset> resolve_zone_offset(std::string_view name, const CypherLocalDateTime& local);

}  // namespace tessaryn
