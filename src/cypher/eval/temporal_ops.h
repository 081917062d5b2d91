// Temporal arithmetic and dotted access for the evaluator: a temporal value plus a duration, a
// duration plus a duration, and the components of temporal values and durations (d.year,
// t.offset, dur.minutesOfHour).
#pragma once

#include <optional>
#include <string_view>

#include "error.h"
#include "types.h"

namespace tessaryn::cypher {

// left + right when the pair is a temporal value and a duration (either order) or two
// durations; nothing for any other pair, which the + operator then handles by its other rules.
std::optional<Result<Value>> add_temporal(const Value& left, const Value& right);

// The component `name` (exact case) of a temporal value or duration; nothing when the value is
// not temporal or has no such component.
Result<std::optional<Value>> temporal_component(const Value& value, std::string_view name);

}  // namespace tessaryn::cypher
