// Operations on temporal values already built: the offset a value contributes to a comparison,
// truncation to a unit, month arithmetic on dates, and the four duration functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "error.h"
#include "temporal.h"
#include "types.h"

namespace tessaryn {

// The date of a date, local date-time or date-time; nothing for any other value.
std::optional<CypherDate> date_of(const Value& v);
// The time of day of a time, local time, local date-time or date-time; nothing for others.
std::optional<CypherLocalTime> time_of(const Value& v);

// The offset `a` contributes when its instant is compared with `b`; never fails (an unknown
// zone or a local time in a gap counts as 0).
int32_t effective_offset_seconds(const Value& a, const Value& b);

// Truncation of the date and of the time of day of `value` to `unit`, then the options.
Result<CypherDate> truncate_date(std::string_view unit, const Value& value,
                                 const ValueMap& options);
Result<CypherLocalTime> truncate_time(std::string_view unit, const Value& value,
                                      const ValueMap& options);

// The date `months` later, its day clamped to the new month's length; fails only when the
// result leaves the calendar range.
Result<CypherDate> add_months_to_date(CypherDate date, int64_t months);

// duration.between, inMonths, inDays, inSeconds: values of the wrong kinds give the zero
// duration; none of them fails.
CypherDuration duration_between(const Value& a, const Value& b);
CypherDuration duration_in_months(const Value& a, const Value& b);
CypherDuration duration_in_days(const Value& a, const Value& b);
CypherDuration duration_in_seconds(const Value& a, const Value& b);

}  // namespace tessaryn
