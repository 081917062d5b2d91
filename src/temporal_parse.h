// Temporal values from text (dates, times, offsets, date-times with zones, durations), from
// component maps, and from epoch counts.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.h"
#include "temporal.h"
#include "types.h"

namespace tessaryn {

Result<CypherDate> parse_date(std::string_view text);
Result<CypherLocalTime> parse_local_time(std::string_view text);
Result<CypherTime> parse_time(std::string_view text);
Result<CypherLocalDateTime> parse_local_datetime(std::string_view text);
Result<CypherDateTime> parse_datetime(std::string_view text);
// Seconds east of UTC: "Z", "z", +HH, +HHMM, +HH:MM, +HH:MM:SS (or '-').
Result<int32_t> parse_offset(std::string_view text);
// The digits after a decimal point as nanoseconds; digits past the ninth are dropped.
Result<uint32_t> parse_fraction_nanos(std::string_view digits);
Result<CypherDuration> parse_duration(std::string_view text);

// Construction from a map of components; unknown keys are ignored.
Result<CypherDate> date_from_map(const ValueMap& map);
Result<CypherLocalTime> local_time_from_map(const ValueMap& map);
Result<CypherTime> time_from_map(const ValueMap& map);
Result<CypherLocalDateTime> local_datetime_from_map(const ValueMap& map);
Result<CypherDateTime> datetime_from_map(const ValueMap& map);
CypherDuration duration_from_map(const ValueMap& map);

// UTC date-times from counts since 1970-01-01T00:00Z.
CypherDateTime datetime_from_epoch(int64_t seconds, int64_t nanoseconds);
CypherDateTime datetime_from_epoch_millis(int64_t milliseconds);

}  // namespace tessaryn
