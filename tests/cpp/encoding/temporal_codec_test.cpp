/*
 * Pins the stored form of dates, times and durations and what the decoder accepts in their place.
 * A value is written as a one-entry map from its type name to a payload, an array by default or a
 * map of field names on request. One half writes values, compares the bytes and reads them back;
 * the other feeds bytes made by hand with Mp to the decoder and compares the printed value or the
 * error text.
 */
#include "encoding/temporal_codec.h"

#include <gtest/gtest.h>

#include "encoding/msgpack_builder.h"
#include "encoding/value_codec.h"

namespace tessaryn {
namespace {

using testing::Mp;
using testing::to_hex;
using Bytes = std::vector<uint8_t>;

// The date must exist, since the result is dereferenced at once; impossible dates are tested
// through bytes instead, as in the Feb 30 row.
CypherDate ymd(int y, int m, int d) { return *CypherDate::from_ymd(y, m, d); }
CypherLocalTime hms(int h, int m, int s, int ns = 0) {
  return *CypherLocalTime::from_hmsn(h, m, s, ns);
}

// Goes through a Reader of its own, so an error shows the bare decode message. Values show as
// their display text, which can be the same for unequal values; where that matters the value
// itself is compared.
std::string read(const Bytes& bytes) {
  msgpack::Reader r(bytes);
  auto v = msgpack::decode_value(r);
  return v ? "ok: " + v->to_string() : "err: " + v.error().message();
}

TEST(TemporalEncodingTest, WritesTheStoredBytes) {
  struct Case {
    Value value;
    std::string bytes;
  };
  // The first row in parts: 81 is the one-entry map, A4 and four letters the name, 93 an array of
  // three, CD 07 E8 the year 2024, then month and day. A DateTime without a zone has 8 elements
  // (98) and one with a zone 9 (99): the missing zone is left out, not written as nil.
  const Case cases[] = {
      {Value(ymd(2024, 3, 7)), "81 A4 44 61 74 65 93 CD 07 E8 03 07"},
      {Value(ymd(-44, 3, 7)), "81 A4 44 61 74 65 93 D0 D4 03 07"},
      {Value(CypherTime{hms(9, 5, 0, 500'000'000), -16200}),
       "81 A4 54 69 6D 65 95 09 05 00 CE 1D CD 65 00 D1 C0 B8"},
      {Value(hms(23, 59, 59, 999'999'999)),
       "81 A9 4C 6F 63 61 6C 54 69 6D 65 94 17 3B 3B CE 3B 9A C9 FF"},
      {Value(CypherLocalDateTime{ymd(2024, 3, 7), hms(9, 5, 0)}),
       "81 AD 4C 6F 63 61 6C 44 61 74 65 54 69 6D 65 97 CD 07 E8 03 07 09 05 00 00"},
      {Value(CypherDateTime{{ymd(2024, 3, 7), hms(9, 5, 0)}, 0, std::nullopt}),
       "81 A8 44 61 74 65 54 69 6D 65 98 CD 07 E8 03 07 09 05 00 00 00"},
      {Value(CypherDateTime{{ymd(2024, 3, 7), hms(9, 5, 0)}, 3600, "Europe/Berlin"}),
       "81 A8 44 61 74 65 54 69 6D 65 99 CD 07 E8 03 07 09 05 00 00 CD 0E 10 AD 45 75 72 6F 70 "
       "65 2F 42 65 72 6C 69 6E"},
      {Value(CypherDuration{14, 0, -90, -500'000'000}),
       "81 A8 44 75 72 61 74 69 6F 6E 94 0E 00 D0 A6 D2 E2 32 9B 00"},
  };
  for (const auto& c : cases) {
    auto bytes = value_to_bytes(c.value);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(to_hex(*bytes), c.bytes) << c.value.debug_string();
    auto back = decode_value(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.value);
  }
}

// With struct_as_map the payload turns into a map of nine named entries, in the same order as the
// array form; the outer map with the type name stays as it is. The offset 3600 is CD 0E 10.
TEST(TemporalEncodingTest, StructAsMapNamesEveryField) {
  const Value v(CypherDateTime{{ymd(2024, 3, 7), hms(9, 5, 0)}, 3600, "Europe/Berlin"});
  Bytes out;
  Encoder enc(out, EncodeOptions{.struct_as_map = true});
  ASSERT_TRUE(encode_value_into(v, enc));
  EXPECT_EQ(to_hex(out), to_hex(Mp().tag("DateTime")
                                    .map(9)
                                    .str("year")
                                    .raw({0xCD, 0x07, 0xE8})
                                    .str("month")
                                    .fix(3)
                                    .str("day")
                                    .fix(7)
                                    .str("hour")
                                    .fix(9)
                                    .str("minute")
                                    .fix(5)
                                    .str("second")
                                    .fix(0)
                                    .str("nanosecond")
                                    .fix(0)
                                    .str("offset_seconds")
                                    .raw({0xCD, 0x0E, 0x10})
                                    .str("tz_name")
                                    .str("Europe/Berlin")
                                    .b));
  EXPECT_EQ(read(out), "ok: " + v.to_string());
}

// Sets the rules for payloads. An array must have the exact count: too few and too many give
// different errors. A map may hold its fields in any order, keyed by name, by the same name as
// bin, or by index; a repeated field keeps the last value, a missing one is named, and an unknown
// one is refused.
TEST(TemporalDecodingTest, AcceptedFormsAndErrors) {
  // Writes the numbers as CD with two bytes, high byte first, so they must lie in 0 to 65535: 2024
  // becomes CD 07 E8. The entries come as a list and not a map, so a row can repeat a key and fix
  // the order.
  auto date_map = [](std::initializer_list<std::pair<std::string, int>> entries) {
    Mp m;
    m.tag("Date").map(static_cast<int>(entries.size()));
    for (const auto& [k, v] : entries) m.str(k).raw({0xCD, v >> 8, v & 0xFF});
    return m.b;
  };
  // ns_be is the nanosecond count as four bytes, high byte first; 59 68 2F 00 is 1500000000. More
  // than 999999999 marks a leap second and passes at second 59, not at 58.
  auto time_arr = [](int h, int m, int s, std::initializer_list<int> ns_be) {
    Mp b;
    b.tag("LocalTime").arr(4).fix(h).fix(m).fix(s).raw({0xCE}).raw(ns_be);
    return b.b;
  };
  // Stops after eight of the nine elements its header announces; the caller has to add the zone as
  // the ninth.
  auto datetime9 = [] {
    Mp m;
    m.tag("DateTime")
        .arr(9)
        .raw({0xCD, 0x07, 0xE8})
        .fix(3)
        .fix(7)
        .fix(9)
        .fix(5)
        .fix(0)
        .fix(0)
        .fix(0);
    return m;
  };
  struct Case {
    const char* name;
    Bytes input;
    std::string expect;
  };
  // Rows at the limits: year 262142 passes and 262143 (00 03 FF FF) fails; offset -86399 passes
  // and 86400 (00 01 51 80) fails. Where two parts are bad, the date is reported before the time
  // and the time before the offset. In an array a zone that is no text reads as no zone, but in a
  // map a nil zone is an error and leaving the entry out means none.
  const Case cases[] = {
      {"date 2 elements", Mp().tag("Date").arr(2).fix(1).fix(1).b,
       "err: invalid length 2, expected a CypherDate struct with year, month, day"},
      {"date 4 elements", Mp().tag("Date").arr(4).fix(1).fix(1).fix(1).fix(1).b,
       "err: array had incorrect length, expected 3"},
      {"date Feb 30", date_map({{"year", 2024}, {"month", 2}, {"day", 30}}), "err: invalid date"},
      {"date without day", date_map({{"year", 2024}, {"month", 2}}), "err: missing field `day`"},
      {"date year twice", date_map({{"year", 2023}, {"year", 2024}, {"month", 1}, {"day", 1}}),
       "ok: 2024-01-01"},
      {"date by index",
       Mp().tag("Date").map(3).fix(0).raw({0xCD, 0x07, 0xE8}).fix(1).fix(3).fix(2).fix(7).b,
       "ok: 2024-03-07"},
      {"date bin keys",
       Mp().tag("Date").map(3).bin("day").fix(7).bin("month").fix(3).bin("year").fix(5).b,
       "ok: 0005-03-07"},
      {"date Year", date_map({{"Year", 2024}}),
       "err: unknown field `Year`, expected one of `year`, `month`, `day`"},
      {"date index 3", Mp().tag("Date").map(1).fix(3).fix(1).b,
       "err: invalid value: integer `3`, expected field index 0 <= i < 3"},
      {"date key nil", Mp().tag("Date").map(1).nil().fix(1).b,
       "err: invalid type: unit value, expected field identifier"},
      {"date negative month", Mp().tag("Date").arr(3).fix(1).fix(-1).fix(1).b,
       "err: invalid value: integer `-1`, expected u32"},
      {"date year too small",
       Mp().tag("Date").arr(3).raw({0xD2, 0xFF, 0xFC, 0x00, 0x00}).fix(1).fix(1).b,
       "err: invalid date"},
      {"date year too big",
       Mp().tag("Date").arr(3).raw({0xCE, 0x00, 0x03, 0xFF, 0xFF}).fix(1).fix(1).b,
       "err: invalid date"},
      {"date year max",
       Mp().tag("Date").arr(3).raw({0xCE, 0x00, 0x03, 0xFF, 0xFE}).fix(12).fix(31).b,
       "ok: 262142-12-31"},
      {"date bad date and time",
       Mp().tag("LocalDateTime").arr(7).fix(1).fix(13).fix(1).fix(24).fix(0).fix(0).fix(0).b,
       "err: invalid date"},
      {"hour 24", time_arr(24, 0, 0, {0, 0, 0, 0}), "err: invalid time"},
      {"leap second", time_arr(23, 59, 59, {0x59, 0x68, 0x2F, 0x00}), "ok: 23:59:59.15"},
      {"no leap at 58", time_arr(23, 59, 58, {0x59, 0x68, 0x2F, 0x00}), "err: invalid time"},
      {"offset 86400",
       Mp().tag("Time").arr(5).fix(0).fix(0).fix(0).fix(0).raw({0xCE, 0, 1, 0x51, 0x80}).b,
       "err: invalid offset"},
      {"offset -86399",
       Mp().tag("Time").arr(5).fix(0).fix(0).fix(0).fix(0).raw({0xD2, 0xFF, 0xFE, 0xAE, 0x81}).b,
       "ok: 00:00-23:59:59"},
      {"bad time and offset",
       Mp().tag("Time").arr(5).fix(25).fix(0).fix(0).fix(0).raw({0xCE, 0, 1, 0x51, 0x80}).b,
       "err: invalid time"},
      {"time missing offset",
       Mp().tag("Time")
           .map(4)
           .str("hour")
           .fix(1)
           .str("minute")
           .fix(0)
           .str("second")
           .fix(0)
           .str("nanosecond")
           .fix(0)
           .b,
       "err: missing field `offset_seconds`"},
      {"time short", Mp().tag("Time").arr(4).fix(1).fix(0).fix(0).fix(0).b,
       "err: invalid length 4, expected CypherTime"},
      {"datetime nil zone", datetime9().nil().b, "ok: 2024-03-07T09:05Z"},
      {"datetime int zone", datetime9().fix(5).b, "ok: 2024-03-07T09:05Z"},
      {"datetime list zone", datetime9().arr(2).fix(1).str("x").b, "ok: 2024-03-07T09:05Z"},
      {"datetime zone", datetime9().str("UTC").b, "ok: 2024-03-07T09:05Z[UTC]"},
      {"datetime 10",
       [] {
         // Ten elements follow a header of ten, so the row fails for its count and not because the
         // input ends.
         Mp m;
         m.tag("DateTime")
             .arr(10)
             .raw({0xCD, 0x07, 0xE8})
             .fix(3)
             .fix(7)
             .fix(9)
             .fix(5)
             .fix(0)
             .fix(0)
             .fix(0)
             .str("UTC")
             .fix(0);
         return m.b;
       }(),
       "err: array had incorrect length, expected 9"},
      {"datetime 7", Mp().tag("DateTime").arr(7).fix(1).fix(1).fix(1).fix(0).fix(0).fix(0).fix(0).b,
       "err: invalid length 7, expected CypherDateTime"},
      {"datetime map zone nil",
       Mp().tag("DateTime")
           .map(9)
           .str("year")
           .fix(1)
           .str("month")
           .fix(1)
           .str("day")
           .fix(1)
           .str("hour")
           .fix(0)
           .str("minute")
           .fix(0)
           .str("second")
           .fix(0)
           .str("nanosecond")
           .fix(0)
           .str("offset_seconds")
           .fix(0)
           .str("tz_name")
           .nil()
           .b,
       "err: invalid type: unit value, expected a string"},
      {"datetime map without zone",
       Mp().tag("DateTime")
           .map(8)
           .str("year")
           .fix(1)
           .str("month")
           .fix(1)
           .str("day")
           .fix(1)
           .str("hour")
           .fix(0)
           .str("minute")
           .fix(0)
           .str("second")
           .fix(0)
           .str("nanosecond")
           .fix(0)
           .str("offset_seconds")
           .fix(0)
           .b,
       "ok: 0001-01-01T00:00Z"},
      {"duration big nanos",
       Mp().tag("Duration").arr(4).fix(0).fix(0).fix(0).raw({0xCE, 0x77, 0x35, 0x94, 0x00}).b,
       "ok: PT2S"},
      {"duration map",
       Mp().tag("Duration")
           .map(4)
           .str("nanos")
           .fix(0)
           .str("seconds")
           .fix(90)
           .str("days")
           .fix(0)
           .str("months")
           .fix(14)
           .b,
       "ok: P1Y2MT1M30S"},
      {"duration unknown", Mp().tag("Duration").map(1).str("weeks").fix(0).b,
       "err: unknown field `weeks`, expected one of `months`, `days`, `seconds`, `nanos`"},
      {"duration float", Mp().tag("Duration").arr(4).raw({0xCB, 0, 0, 0, 0, 0, 0, 0, 0}).b,
       "err: invalid type: floating point `0.0`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input), c.expect) << c.name;
}

// 77 35 94 00 is 2000000000 nanoseconds, which prints as PT2S just as two seconds would. Comparing
// the value shows that the nanos are not carried into the seconds.
TEST(TemporalDecodingTest, DurationKeepsNanosAsStored) {
  auto v = decode_value(
      Mp().tag("Duration").arr(4).fix(0).fix(0).fix(0).raw({0xCE, 0x77, 0x35, 0x94, 0x00}).b);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value(CypherDuration{0, 0, 0, 2'000'000'000}));
}

// A matcher turns a field name into its index in the payload: tz_name, the ninth, is 8. Names
// match by exact case, so Hour is unknown and the message lists the names there are.
TEST(TemporalDecodingTest, FieldMatchers) {
  EXPECT_EQ(msgpack::match_datetime_field("tz_name").value(), 8u);
  EXPECT_EQ(msgpack::match_time_field("Hour").error().message(),
            "unknown field `Hour`, expected one of `hour`, `minute`, `second`, `nanosecond`, "
            "`offset_seconds`");
  // A key that came as bin need not be UTF-8; the error shows the byte FF as the replacement
  // character EF BF BD.
  const uint8_t bad[] = {'d', 0xFF};
  EXPECT_EQ(msgpack::match_date_field_bytes(bad).error().message(),
            "unknown field `d\xEF\xBF\xBD`, expected one of `year`, `month`, `day`");
}

}  // namespace
}  // namespace tessaryn
