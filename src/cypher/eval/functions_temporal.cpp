// The temporal functions: the constructors of the five temporal types, their truncations,
// duration and its between-functions, and the epoch conversions. The parsing, construction and
// calendar work is the temporal layer's; these bodies pick the routine for the arguments and put
// the result, its offset and zone together. No body reads a clock.
#include <fmt/format.h>

#include <utility>

#include "../../temporal_ops.h"  // the temporal layer's, not cypher/eval/temporal_ops.h
#include "cypher/eval/function_families.h"
#include "temporal_parse.h"
#include "temporal_zone.h"

namespace tessaryn::cypher {

namespace {

enum class TemporalKind : std::uint8_t { Date, LocalTime, Time, LocalDateTime, DateTime };

const ValueMap& empty_map() {
  static const ValueMap kEmpty;
  return kEmpty;
}

bool is_temporal(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
      return true;
    default:
      return false;
  }
}

// A temporal value as the one-key component map: "date", "time" or "datetime" by its kind.
ValueMap one_key_map(Value&& v) {
  const char* key = "datetime";
  if (v.is<CypherDate>()) {
    key = "date";
  } else if (v.is<CypherLocalTime>() || v.is<CypherTime>()) {
    key = "time";
  }
  ValueMap map;
  map.emplace(key, std::move(v));
  return map;
}

template <class T>
Result<Value> as_value(Result<T>&& r) {
  if (!r) return tl::make_unexpected(std::move(r.error()));
  return Value(std::move(*r));
}

Result<Value> from_text(TemporalKind kind, std::string_view text) {
  switch (kind) {
    case TemporalKind::Date:
      return as_value(parse_date(text));
    case TemporalKind::LocalTime:
      return as_value(parse_local_time(text));
    case TemporalKind::Time:
      return as_value(parse_time(text));
    case TemporalKind::LocalDateTime:
      return as_value(parse_local_datetime(text));
    case TemporalKind::DateTime:
      return as_value(parse_datetime(text));
  }
  throw_internal_error("temporal kind out of range");
}

Result<Value> from_map(TemporalKind kind, const ValueMap& map) {
  switch (kind) {
    case TemporalKind::Date:
      return as_value(date_from_map(map));
    case TemporalKind::LocalTime:
      return as_value(local_time_from_map(map));
    case TemporalKind::Time:
      return as_value(time_from_map(map));
    case TemporalKind::LocalDateTime:
      return as_value(local_datetime_from_map(map));
    case TemporalKind::DateTime:
      return as_value(datetime_from_map(map));
  }
  throw_internal_error("temporal kind out of range");
}

// date(), localtime(), time(), localdatetime(), datetime() and their .transaction, .statement and
// .realtime forms: only the first argument is evaluated.
Result<Value> construct(TemporalKind kind, const BuiltinCall& call) {
  if (!call.has_arg(0)) return from_map(kind, empty_map());
  TRY_ASSIGN(Value arg, call.arg(0));
  if (const auto* text = arg.get_if<std::string>()) return from_text(kind, *text);
  if (const auto* map = arg.get_if<ValueMap>()) return from_map(kind, *map);
  if (is_temporal(arg)) return from_map(kind, one_key_map(std::move(arg)));
  return Value();
}

Error unknown_timezone_error(std::string_view zone) {
  return QueryError::semantic_error(fmt::format("unknown timezone: {}", zone));
}

Error ambiguous_datetime_error(std::string_view zone) {
  return QueryError::semantic_error(
      fmt::format("ambiguous or invalid datetime in timezone: {}", zone));
}

// The text under "timezone" in the options, when it is a String.
const std::string* timezone_option(const ValueMap& options) {
  const auto it = options.find("timezone");
  return it == options.end() ? nullptr : it->second.get_if<std::string>();
}

// The offset and zone of datetime.truncate's result for the truncated local date-time.
Result<Value> zoned_truncation(const CypherLocalDateTime& local, const Value& value,
                               const ValueMap& options) {
  if (const std::string* tz = timezone_option(options)) {
    if ((!tz->empty() && (tz->front() == '+' || tz->front() == '-')) || *tz == "Z") {
      TRY_ASSIGN(int32_t offset, parse_offset(*tz));
      return Value(CypherDateTime{local, offset, std::nullopt});
    }
    const TimeZone* zone = find_zone(*tz);
    if (zone == nullptr) return tl::make_unexpected(unknown_timezone_error(*tz));
    // In a repeated hour the offset in force before the transition; none in a gap.
    const std::optional<int32_t> offset = zone_offset_for_local(*zone, local);
    if (!offset) return tl::make_unexpected(ambiguous_datetime_error(*tz));
    return Value(CypherDateTime{local, *offset, *tz});
  }
  if (const auto* dt = value.get_if<CypherDateTime>()) {
    return Value(CypherDateTime{local, dt->offset_seconds, dt->tz_name});
  }
  return Value(CypherDateTime{local, 0, std::nullopt});
}

// The offset of time.truncate's result: an offset text under "timezone" (no zone names), else
// the value's own offset, else 0.
Result<int32_t> truncation_offset(const Value& value, const ValueMap& options) {
  if (const std::string* tz = timezone_option(options)) return parse_offset(*tz);
  if (const auto* t = value.get_if<CypherTime>()) return t->offset_seconds;
  if (const auto* dt = value.get_if<CypherDateTime>()) return dt->offset_seconds;
  return 0;
}

// date.truncate and its kin: unit, value and an optional options map.
Result<Value> truncate(TemporalKind kind, const BuiltinCall& call) {
  if (!call.has_arg(1)) return Value();
  TRY_ASSIGN(Value unit_value, call.arg(0));
  const auto* unit = unit_value.get_if<std::string>();
  if (unit == nullptr) return Value();
  TRY_ASSIGN(Value value, call.arg(1));
  Value options_value;
  if (call.has_arg(2)) options_value = TRY(call.arg(2));
  const auto* options_map = options_value.get_if<ValueMap>();
  const ValueMap& options = options_map != nullptr ? *options_map : empty_map();

  switch (kind) {
    case TemporalKind::Date:
      return as_value(truncate_date(*unit, value, options));
    case TemporalKind::LocalTime:
      return as_value(truncate_time(*unit, value, options));
    case TemporalKind::Time: {
      TRY_ASSIGN(int32_t offset, truncation_offset(value, options));
      TRY_ASSIGN(CypherLocalTime time, truncate_time(*unit, value, options));
      return Value(CypherTime{time, offset});
    }
    case TemporalKind::LocalDateTime:
    case TemporalKind::DateTime: {
      TRY_ASSIGN(CypherDate date, truncate_date(*unit, value, options));
      TRY_ASSIGN(CypherLocalTime time, truncate_time(*unit, value, options));
      const CypherLocalDateTime local{date, time};
      if (kind == TemporalKind::LocalDateTime) return Value(local);
      return zoned_truncation(local, value, options);
    }
  }
  throw_internal_error("temporal kind out of range");
}

// time(): the constructor of Time.
Result<Value> builtin_time(const BuiltinCall& call) { return construct(TemporalKind::Time, call); }

// duration(): only the first argument is evaluated.
Result<Value> builtin_duration(const BuiltinCall& call) {
  if (!call.has_arg(0)) return Value(CypherDuration{});
  TRY_ASSIGN(Value arg, call.arg(0));
  if (const auto* text = arg.get_if<std::string>()) return as_value(parse_duration(*text));
  if (const auto* map = arg.get_if<ValueMap>()) return Value(duration_from_map(*map));
  // The one-key map of a temporal value holds no unit keys.
  if (is_temporal(arg)) return Value(CypherDuration{});
  return Value();
}

// duration.between, inMonths, inDays and inSeconds: two values, Null when either is Null.
Result<Value> duration_of_pair(CypherDuration (*fn)(const Value&, const Value&),
                               const BuiltinCall& call) {
  if (!call.has_arg(1)) return Value();
  TRY_ASSIGN(Value a, call.arg(0));
  TRY_ASSIGN(Value b, call.arg(1));
  if (a.is_null() || b.is_null()) return Value();
  return Value(fn(a, b));
}

// The instant `nanos` after the epoch lies on a day of the calendar.
bool epoch_in_range(__int128 nanos) {
  constexpr int64_t kNanosPerDay = int64_t{86'400} * 1'000'000'000;
  __int128 day = nanos / kNanosPerDay;
  if (nanos % kNanosPerDay < 0) --day;
  return day >= CypherDate::min_days() && day <= CypherDate::max_days();
}

Error epoch_out_of_range_error(std::string_view function, std::string_view arguments) {
  return QueryError::new_owned(
      ErrorPhase::Runtime, QueryErrorCode::NumberOutOfRange,
      fmt::format("{}({}) is outside the supported date range", function, arguments));
}

// datetime.fromepoch(seconds [, nanoseconds]): both arguments are evaluated before any type
// test. The range is checked here, as the conversion would answer the epoch itself.
Result<Value> from_epoch(const BuiltinCall& call) {
  TRY_ASSIGN(Value seconds, call.first_arg());
  Value nanos(int64_t{0});
  if (call.has_arg(1)) nanos = TRY(call.arg(1));
  const auto* s = seconds.get_if<int64_t>();
  const auto* n = nanos.get_if<int64_t>();
  if (s == nullptr || n == nullptr) return Value();
  if (!epoch_in_range(static_cast<__int128>(*s) * 1'000'000'000 + *n)) {
    const std::string arguments =
        call.has_arg(1) ? fmt::format("{}, {}", *s, *n) : fmt::format("{}", *s);
    return tl::make_unexpected(epoch_out_of_range_error("datetime.fromepoch", arguments));
  }
  return Value(datetime_from_epoch(*s, *n));
}

// datetime.fromepochmillis(milliseconds).
Result<Value> from_epoch_millis(const BuiltinCall& call) {
  TRY_ASSIGN(Value millis, call.first_arg());
  const auto* ms = millis.get_if<int64_t>();
  if (ms == nullptr) return Value();
  if (!epoch_in_range(static_cast<__int128>(*ms) * 1'000'000)) {
    return tl::make_unexpected(
        epoch_out_of_range_error("datetime.fromepochmillis", fmt::format("{}", *ms)));
  }
  return Value(datetime_from_epoch_millis(*ms));
}

}  // namespace

Result<Value> eval_temporal_function(FunctionId id, const BuiltinCall& call) {
  using F = FunctionId;
  using K = TemporalKind;
  switch (id) {
    case F::Date:
    case F::DateTransaction:
    case F::DateStatement:
    case F::DateRealtime:
      return construct(K::Date, call);
    case F::LocalTime:
    case F::LocalTimeTransaction:
    case F::LocalTimeStatement:
    case F::LocalTimeRealtime:
      return construct(K::LocalTime, call);
    case F::Time:
    case F::TimeTransaction:
    case F::TimeStatement:
    case F::TimeRealtime:
      return builtin_time(call);
    case F::LocalDateTime:
    case F::LocalDateTimeTransaction:
    case F::LocalDateTimeStatement:
    case F::LocalDateTimeRealtime:
      return construct(K::LocalDateTime, call);
    case F::DateTime:
    case F::DateTimeTransaction:
    case F::DateTimeStatement:
    case F::DateTimeRealtime:
      return construct(K::DateTime, call);
    case F::DateTruncate:
      return truncate(K::Date, call);
    case F::LocalTimeTruncate:
      return truncate(K::LocalTime, call);
    case F::TimeTruncate:
      return truncate(K::Time, call);
    case F::LocalDateTimeTruncate:
      return truncate(K::LocalDateTime, call);
    case F::DateTimeTruncate:
      return truncate(K::DateTime, call);
    case F::Duration:
      return builtin_duration(call);
    case F::DurationBetween:
      return duration_of_pair(duration_between, call);
    case F::DurationInMonths:
      return duration_of_pair(duration_in_months, call);
    case F::DurationInDays:
      return duration_of_pair(duration_in_days, call);
    case F::DurationInSeconds:
      return duration_of_pair(duration_in_seconds, call);
    case F::DateTimeFromEpoch:
      return from_epoch(call);
    case F::DateTimeFromEpochMillis:
      return from_epoch_millis(call);
    default:
      throw_internal_error("not a temporal function");
  }
}

}  // namespace tessaryn::cypher
