// Writing and reading the temporal payloads. One table per type drives both the array and the
// map form; the components are validated once, after all of them are read.
#include "encoding/temporal_codec.h"

#include <array>
#include <optional>

#include "calendar.h"

namespace tessaryn::msgpack {

namespace {

// Converts the temporal types to MessagePack and back through a flat list of integers. Going out,
// a value is split into components in its Shape's order, and shared helpers write the header, any
// keys and the numbers. Coming in, decode_record takes the marker and a depth unit, fills a
// Components through read_array or read_map, and passes it to a build function. The per-type array
// and map readers join at that same read step, after their caller has consumed the header. Field
// position ties it together: names, kinds, encoder arrays and build offsets must agree on it.
enum class FieldKind : uint8_t { I32, U32, I64, Text };

// Names and kinds are parallel: index i describes the same field in both, so they must have equal
// length. The spans borrow the static arrays below.
struct Shape {
  std::string_view expected;  // names the type in errors
  std::span<const std::string_view> names;
  std::span<const FieldKind> kinds;
  // Only the array form consults this; the map form decides by kind, where just a Text field may
  // be missing.
  size_t required;  // array elements that must be present
};

using F = FieldKind;
constexpr std::string_view kDateNames[] = {"year", "month", "day"};
constexpr FieldKind kDateKinds[] = {F::I32, F::U32, F::U32};
constexpr std::string_view kLocalTimeNames[] = {"hour", "minute", "second", "nanosecond"};
constexpr FieldKind kLocalTimeKinds[] = {F::U32, F::U32, F::U32, F::U32};
constexpr std::string_view kTimeNames[] = {"hour", "minute", "second", "nanosecond",
                                           "offset_seconds"};
constexpr FieldKind kTimeKinds[] = {F::U32, F::U32, F::U32, F::U32, F::I32};
constexpr std::string_view kLocalDateTimeNames[] = {"year",   "month",  "day",       "hour",
                                                    "minute", "second", "nanosecond"};
constexpr FieldKind kLocalDateTimeKinds[] = {F::I32, F::U32, F::U32, F::U32,
                                             F::U32, F::U32, F::U32};
constexpr std::string_view kDateTimeNames[] = {
    "year", "month", "day", "hour", "minute", "second", "nanosecond", "offset_seconds", "tz_name"};
constexpr FieldKind kDateTimeKinds[] = {F::I32, F::U32, F::U32, F::U32, F::U32,
                                        F::U32, F::U32, F::I32, F::Text};
constexpr std::string_view kDurationNames[] = {"months", "days", "seconds", "nanos"};
constexpr FieldKind kDurationKinds[] = {F::I64, F::I64, F::I64, F::I64};

const Shape kDate{"a CypherDate struct with year, month, day", kDateNames, kDateKinds, 3};
const Shape kLocalTime{"CypherLocalTime", kLocalTimeNames, kLocalTimeKinds, 4};
const Shape kTime{"CypherTime", kTimeNames, kTimeKinds, 5};
const Shape kLocalDateTime{"CypherLocalDateTime", kLocalDateTimeNames, kLocalDateTimeKinds, 7};
// Nine fields but eight required, because the trailing tz_name may be absent. An optional field
// has to come last, since an array can only omit elements from its end.
const Shape kDateTime{"CypherDateTime", kDateTimeNames, kDateTimeKinds, 8};
const Shape kDuration{"CypherDuration", kDurationNames, kDurationKinds, 4};

// Slot i of v holds field i of the shape, widened to int64_t. Nine slots fit the longest shape, so
// a new shape with more fields needs a larger array here and in read_map's seen. The zone name
// goes to tz, leaving its numeric slot at 0.
struct Components {
  std::array<int64_t, 9> v{};
  std::optional<std::string> tz;
};

// ---- writing ----

void write_header(Bytes& out, size_t count, bool as_map) {
  if (as_map) {
    write_map_header(out, count);
  } else {
    write_array_header(out, count);
  }
}

void field_name(Bytes& out, const Shape& s, size_t i, bool as_map) {
  if (as_map) write_str(out, s.names[i]);
}

// The numeric fields, in order from the first, without the header.
void write_numbers(Bytes& out, const Shape& s, std::span<const int64_t> values, bool as_map) {
  // The loop is bounded by the values, not the names, so a caller may pass fewer than the shape
  // has: the date-time encoder passes 8 of 9 and writes the last field itself.
  for (size_t i = 0; i < values.size(); ++i) {
    field_name(out, s, i, as_map);
    // U32 fields must hold non-negative values here, as a negative one would wrap to a huge
    // unsigned number in the cast. Fields that can be negative, such as year or offset_seconds,
    // take the signed path.
    if (s.kinds[i] == F::U32) {
      write_uint(out, static_cast<uint64_t>(values[i]));
    } else {
      write_int(out, values[i]);
    }
  }
}

// For shapes whose fields are all numeric, since the header count is the number of values. The
// date 2024-03-05 as an array becomes 0x93, then 0xCD 0x07 0xE8, 0x03, 0x05.
void write_components(Bytes& out, const Shape& s, std::span<const int64_t> values, bool as_map) {
  write_header(out, values.size(), as_map);
  write_numbers(out, s, values, as_map);
}

// ---- reading ----

Decoded<size_t> match_name(const Shape& s, std::string_view name) {
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (s.names[i] == name) return i;
  }
  return fail(fmt::format("unknown field `{}`, expected {}", name, expected_names(s.names)));
}

// Compares raw bytes, so the name need not be valid UTF-8; it is made printable only for the error
// text.
Decoded<size_t> match_bytes(const Shape& s, ByteView name) {
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (s.names[i] == as_text(name)) return i;
  }
  return fail(
      fmt::format("unknown field `{}`, expected {}", utf8_lossy(name), expected_names(s.names)));
}

// The returned index is below the shape's field count on every success path, which lets read_map
// index its arrays without another check.
Decoded<size_t> read_field_name(const Shape& s, Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Str: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (auto e = utf8_error(b)) return bad_utf8(*e);  // no field name is invalid UTF-8
      return match_name(s, as_text(b));
    }
    case MarkerClass::Bin: {
      const ByteView b = TRY(read_blob_after(r, m));
      return match_bytes(s, b);
    }
    // Only unsigned forms count as an index; a signed-form integer falls to the default branch and
    // is refused, even if its value is positive.
    case MarkerClass::UInt: {
      const Integer i = TRY(read_integer_after(r, m));
      if (i.u >= s.names.size()) {
        return fail(fmt::format("invalid value: integer `{}`, expected field index 0 <= i < {}",
                                i.u, s.names.size()));
      }
      return static_cast<size_t>(i.u);
    }
    default:
      return refuse(r, m, "field identifier");
  }
}

Decoded<void> read_number(Reader& r, FieldKind kind, int64_t& out) {
  switch (kind) {
    case F::I32:
      out = TRY(decode_msgpack_i32(r));
      break;
    case F::U32:
      out = TRY(decode_msgpack_u32(r));
      break;
    // Covers I64. Text would land here too, so callers must handle Text fields before calling.
    default:
      out = TRY(decode_msgpack_i64(r));
  }
  return {};
}

Decoded<Components> read_array(const Shape& s, Reader& r, uint64_t count) {
  Components c;
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (i >= count) {
      // A date array with count 2 reads year and month, then fails at i = 2 because 2 < 3. A
      // date-time with count 8 stops at i = 8 without error and has no zone.
      if (i < s.required) {
        return fail(fmt::format("invalid length {}, expected {}", count, s.expected));
      }
      break;
    }
    if (s.kinds[i] == F::Text) {
      // An optional zone name: anything but a readable text leaves it absent, and the element
      // is skipped whole so that the reader stays on the next item.
      const Reader::Checkpoint before = r.save();
      if (auto name = decode_msgpack_string(r)) {
        c.tz = std::move(*name);
      } else {
        // The failed attempt may have consumed the marker or more, so the reader goes back to the
        // element's start before skipping. A nil zone thus reads as absent, while truncated input
        // still fails in the skip.
        r.restore(before);
        TRY(skip_msgpack_value(r));
      }
      continue;
    }
    TRY(read_number(r, s.kinds[i], c.v[i]));
  }
  // With a count above the field count, the surplus elements are still unread at this point; the
  // caller has to deal with them.
  return c;
}

Decoded<Components> read_map(const Shape& s, Reader& r, uint64_t count) {
  Components c;
  std::array<bool, 9> seen{};
  // Nothing is allocated from count, so an overstated count simply runs until a read fails.
  for (uint64_t e = 0; e < count; ++e) {
    const size_t i = TRY(read_field_name(s, r));
    if (s.kinds[i] == F::Text) {
      // Stricter than the array form: a zone entry that is present but not readable text fails the
      // whole map instead of being dropped.
      c.tz = TRY(decode_msgpack_string(r));
    } else {
      TRY(read_number(r, s.kinds[i], c.v[i]));
    }
    seen[i] = true;  // a repeated key: the last value wins
  }
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (!seen[i] && s.kinds[i] != F::Text) {
      return fail(fmt::format("missing field `{}`", s.names[i]));
    }
  }
  return c;
}

// Expects year, month and day in three consecutive slots starting at `at`.
Decoded<CypherDate> make_date(const Components& c, size_t at) {
  auto d = CypherDate::from_ymd(c.v[at], c.v[at + 1], c.v[at + 2]);
  if (!d) return fail("invalid date");
  return *d;
}

// Expects hour, minute, second and nanosecond in four consecutive slots from `at`: 0 for the plain
// times, 3 when a date precedes them.
Decoded<CypherLocalTime> make_time(const Components& c, size_t at) {
  auto t = CypherLocalTime::from_hmsn(c.v[at], c.v[at + 1], c.v[at + 2], c.v[at + 3]);
  if (!t) return fail("invalid time");
  return *t;
}

Decoded<int32_t> make_offset(int64_t offset) {
  // The limit is one second short of a day: 24 * 3600 - 1 = 86,399. It also guarantees that the
  // narrowing cast below loses nothing.
  if (offset < -86'399 || offset > 86'399) return fail("invalid offset");
  return static_cast<int32_t>(offset);
}

Decoded<CypherDate> build_date(Components c) { return make_date(c, 0); }
Decoded<CypherLocalTime> build_local_time(Components c) { return make_time(c, 0); }
Decoded<CypherTime> build_time(Components c) {
  const CypherLocalTime t = TRY(make_time(c, 0));
  const int32_t o = TRY(make_offset(c.v[4]));
  return CypherTime{t, o};
}
Decoded<CypherLocalDateTime> build_local_datetime(Components c) {
  const CypherDate d = TRY(make_date(c, 0));
  const CypherLocalTime t = TRY(make_time(c, 3));
  return CypherLocalDateTime{d, t};
}
// Slots 0 to 2 are the date, 3 to 6 the time and 7 the offset. With several bad parts, the date's
// error is reported first, then the time's.
Decoded<CypherDateTime> build_datetime(Components c) {
  const CypherDate d = TRY(make_date(c, 0));
  const CypherLocalTime t = TRY(make_time(c, 3));
  const int32_t o = TRY(make_offset(c.v[7]));
  return CypherDateTime{CypherLocalDateTime{d, t}, o, std::move(c.tz)};
}
// No range check: the four parts are independent and may take any int64_t value, including mixed
// signs.
Decoded<CypherDuration> build_duration(Components c) {
  return CypherDuration{c.v[0], c.v[1], c.v[2], c.v[3]};
}

// The payload of a temporal variant: an array or a map, one depth unit; anything else refused.
template <class Build>
auto decode_record(const Shape& s, Reader& r, Build build)
    -> decltype(build(std::declval<Components>())) {
  const uint8_t m = TRY(r.take_marker());
  const MarkerClass cls = marker_class(m);
  if (cls != MarkerClass::Array && cls != MarkerClass::Map) return refuse(r, m, s.expected);
  const uint64_t count = TRY(read_length_after(r, m));
  // Failure paths below return without giving this unit back, which is fine because a Reader is
  // never reused after a failure.
  TRY(r.enter());
  const bool is_map = cls == MarkerClass::Map;
  Components c = TRY(is_map ? read_map(s, r, count) : read_array(s, r, count));
  // Building precedes the surplus check, so an array that is both invalid and too long reports the
  // invalid component.
  auto out = TRY(build(std::move(c)));
  // Array elements past the type's fields are left unread.
  if (!is_map && count > s.names.size()) {
    // A date array of 4 has three elements read, then fails here with "expected 3". Returning
    // success would leave the reader inside the array, and the fourth element would be taken for
    // the next item.
    return fail(fmt::format("array had incorrect length, expected {}", s.names.size()));
  }
  r.leave();
  return out;
}

}  // namespace

// ---- writers ----

void encode_date_into(const CypherDate& v, Bytes& out, bool as_map) {
  // One conversion for the three fields; year(), month() and day() would each make their own.
  const calendar::CivilDate d = calendar::civil_from_days(v.days);
  const int64_t c[] = {d.year, d.month, d.day};
  write_components(out, kDate, c, as_map);
}

void encode_local_time_into(const CypherLocalTime& v, Bytes& out, bool as_map) {
  const int64_t c[] = {v.hour(), v.minute(), v.second(), v.nanosecond};
  write_components(out, kLocalTime, c, as_map);
}

void encode_time_into(const CypherTime& v, Bytes& out, bool as_map) {
  // The order must match kTimeNames, with the offset last; it may be negative, and -3600 is
  // written as 0xD1 0xF1 0xF0.
  const int64_t c[] = {v.time.hour(), v.time.minute(), v.time.second(), v.time.nanosecond,
                       v.offset_seconds};
  write_components(out, kTime, c, as_map);
}

void encode_local_datetime_into(const CypherLocalDateTime& v, Bytes& out, bool as_map) {
  const calendar::CivilDate d = calendar::civil_from_days(v.date.days);
  const int64_t c[] = {d.year,          d.month,          d.day, v.time.hour(), v.time.minute(),
                       v.time.second(), v.time.nanosecond};
  write_components(out, kLocalDateTime, c, as_map);
}

void encode_datetime_into(const CypherDateTime& v, Bytes& out, bool as_map) {
  const calendar::CivilDate d = calendar::civil_from_days(v.local.date.days);
  const auto& t = v.local.time;
  const int64_t c[] = {d.year,     d.month,    d.day,        t.hour(),
                       t.minute(), t.second(), t.nanosecond, v.offset_seconds};
  // The count must be settled before any field is written. Without a zone the field is left out
  // entirely rather than written as nil, and both read paths accept its absence.
  write_header(out, v.tz_name ? 9 : 8, as_map);
  write_numbers(out, kDateTime, c, as_map);
  if (v.tz_name) {
    field_name(out, kDateTime, 8, as_map);
    write_str(out, *v.tz_name);
  }
}

void encode_duration_into(const CypherDuration& v, Bytes& out, bool as_map) {
  const int64_t c[] = {v.months, v.days, v.seconds, v.nanos};
  write_components(out, kDuration, c, as_map);
}

// ---- readers ----

Decoded<CypherDate> decode_date_record(Reader& r) { return decode_record(kDate, r, build_date); }
Decoded<CypherLocalTime> decode_local_time_record(Reader& r) {
  return decode_record(kLocalTime, r, build_local_time);
}
Decoded<CypherTime> decode_time_record(Reader& r) { return decode_record(kTime, r, build_time); }
Decoded<CypherLocalDateTime> decode_local_datetime_record(Reader& r) {
  return decode_record(kLocalDateTime, r, build_local_datetime);
}
Decoded<CypherDateTime> decode_datetime_record(Reader& r) {
  return decode_record(kDateTime, r, build_datetime);
}
Decoded<CypherDuration> decode_duration_record(Reader& r) {
  return decode_record(kDuration, r, build_duration);
}

// Generates five functions per type. The array and map readers neither take a marker nor touch the
// depth budget, so the caller handles both, and surplus array elements stay unread without an
// error. The return type is derived from the build function's result.
#define TESSARYN_TEMPORAL_READERS(prefix, shape, build)                                            \
  Decoded<decltype(build(Components{}))::value_type> decode_##prefix##_array(Reader& r,            \
                                                                             uint64_t n) {         \
    Components c = TRY(read_array(shape, r, n));                                                   \
    return build(std::move(c));                                                                    \
  }                                                                                                \
  Decoded<decltype(build(Components{}))::value_type> decode_##prefix##_map(Reader& r,              \
                                                                           uint64_t n) {           \
    Components c = TRY(read_map(shape, r, n));                                                     \
    return build(std::move(c));                                                                    \
  }                                                                                                \
  Decoded<size_t> match_##prefix##_field(std::string_view name) {                                  \
    return match_name(shape, name);                                                                \
  }                                                                                                \
  Decoded<size_t> match_##prefix##_field_bytes(ByteView name) { return match_bytes(shape, name); } \
  Decoded<size_t> decode_##prefix##_field_name(Reader& r) { return read_field_name(shape, r); }

// Expanded outside the unnamed namespace so that these functions match the header's declarations.
// The prefix is pasted into the names: date gives decode_date_array, match_date_field and so on.
TESSARYN_TEMPORAL_READERS(date, kDate, build_date)
TESSARYN_TEMPORAL_READERS(local_time, kLocalTime, build_local_time)
TESSARYN_TEMPORAL_READERS(time, kTime, build_time)
TESSARYN_TEMPORAL_READERS(local_datetime, kLocalDateTime, build_local_datetime)
TESSARYN_TEMPORAL_READERS(datetime, kDateTime, build_datetime)
TESSARYN_TEMPORAL_READERS(duration, kDuration, build_duration)

#undef TESSARYN_TEMPORAL_READERS

}  // namespace tessaryn::msgpack
