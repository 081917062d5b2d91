// The temporal functions through the dispatcher: constructors and their clock-free variants,
// truncation with offsets and zones, the duration functions, and the epoch conversions with
// their range check.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/functions.h"
#include "cypher/runtime/row.h"
#include "eval/temporal_test_util.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// An argument whose evaluation fails: a parameter that was never set.
constexpr std::nullopt_t kFails = std::nullopt;
const std::string kUnset =
    "ArgumentError(MissingParameter) at runtime: unresolved parameter: $a\n  hint: pass `a` in the "
    "params of query(cypher, params) or execute(cypher, params)";

struct Case {
  std::string_view name;
  std::vector<std::optional<Value>> args;
  std::string want;
};

class TemporalFunctions : public ::testing::Test {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string args;
      for (const auto& a : c.args) args += (a ? a->to_string() : "<fails>") + "; ";
      EXPECT_EQ(call(c.name, c.args), c.want) << c.name << "(" << args << ")";
    }
  }

  // `name` called with the arguments in order, each handed over as a parameter ($a0, $a1, ...).
  std::string call(std::string_view name, std::vector<std::optional<Value>> args) {
    Params params;
    std::vector<Expr> exprs;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // An unset argument is the parameter $a, which no call sets.
      std::string param = args[i] ? fmt::format("a{}", i) : "a";
      if (args[i]) params.emplace(param, std::move(*args[i]));
      exprs.emplace_back(ParameterExpr{std::move(param)});
    }
    return text(eval_function_call(name, exprs, std::nullopt, row_, *conn_, &params));
  }

  Row row_;
  std::optional<sqlite::Connection> conn_{
      *sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate)};
};

// Without an argument every constructor, under each of its four names, builds from an empty map:
// year 0, midnight, offset 0, never the clock.
TEST_F(TemporalFunctions, ConstructorsWithoutArgumentReadNoClock) {
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"date", "Date 0000-01-01"},
      {"localtime", "LocalTime 00:00"},
      {"time", "Time 00:00Z"},
      {"localdatetime", "LocalDateTime 0000-01-01T00:00"},
      {"datetime", "DateTime 0000-01-01T00:00Z"},
  };
  for (const auto& [name, want] : kinds) {
    for (std::string_view suffix : {"", ".transaction", ".statement", ".Realtime"}) {
      const std::string full = std::string(name) + std::string(suffix);
      EXPECT_EQ(call(full, {}), want) << full;
    }
  }
}

TEST_F(TemporalFunctions, Constructors) {
  const Value evening = DT(D(2024, 5, 17), T(23, 30), -5 * 3600);
  check({
      {"date", {Value("2024-05-17")}, "Date 2024-05-17"},
      {"date", {Value(ValueMap{{"year", 2024}, {"month", 5}, {"day", 17}})}, "Date 2024-05-17"},
      {"date", {evening}, "Date 2024-05-17"},  // the local date, not the UTC one
      {"date", {T(10, 0)}, "Date 0000-01-01"},
      {"time", {D(2024, 5, 17)}, "Time 00:00Z"},
      {"localtime", {evening}, "LocalTime 23:30"},
      {"time", {evening}, "Time 23:30-05:00"},
      {"localdatetime", {Value("2024-05-17T10:30")}, "LocalDateTime 2024-05-17T10:30"},
      {"datetime", {evening}, "DateTime 2024-05-17T23:30-05:00"},
      {"datetime",
       {Value("2024-05-17T10:30[Europe/Berlin]")},
       "DateTime 2024-05-17T10:30+02:00[Europe/Berlin]"},
      {"date", {Value(42)}, "Null"},
      {"date", {Value()}, "Null"},
      {"date", {Dur(1, 0, 0, 0)}, "Null"},
      {"localtime", {Value(true)}, "Null"},
      {"datetime", {Value(ValueList{})}, "Null"},
      // Only the first argument is evaluated.
      {"date", {Value("2024-05-17"), kFails}, "Date 2024-05-17"},
      {"date", {kFails}, kUnset},
      // The temporal layer's errors pass through unchanged.
      {"date", {Value("nope")}, kSer + "invalid digit found in string"},
      {"date",
       {Value(ValueMap{{"year", 2024}, {"month", 2}, {"day", 30}})},
       kSer + "invalid date components"},
  });
}

TEST_F(TemporalFunctions, Truncation) {
  const Value may17 = D(2024, 5, 17);
  const Value t = TZ(T(10, 45, 30), 5 * 3600);
  const ValueMap minus3{{"timezone", "-03:00"}};
  check({
      {"date.truncate", {Value("month"), may17}, "Date 2024-05-01"},
      {"date.truncate", {Value("week"), may17}, "Date 2024-05-13"},
      {"date.truncate",
       {Value("week"), may17, Value(ValueMap{{"dayOfWeek", 3}})},
       "Date 2024-05-15"},
      {"localtime.truncate",
       {Value("minute"), LDT(D(2024, 5, 17), T(10, 45, 30))},
       "LocalTime 10:45"},
      {"localdatetime.truncate",
       {Value("hour"), DT(D(2024, 5, 17), T(10, 45), 3600)},
       "LocalDateTime 2024-05-17T10:00"},
      {"time.truncate", {Value("hour"), t}, "Time 10:00+05:00"},
      {"time.truncate", {Value("hour"), t, Value(minus3)}, "Time 10:00-03:00"},
      {"time.truncate", {Value("hour"), T(10, 45)}, "Time 10:00Z"},
      {"time.truncate", {Value("hour"), DT(D(2024, 5, 17), T(10, 45), -3600)}, "Time 10:00-01:00"},
      // A third argument that is not a map counts as no options.
      {"time.truncate", {Value("hour"), t, Value("abc")}, "Time 10:00+05:00"},
      // A unit that is not a String, or too few arguments: Null, nothing more evaluated.
      {"date.truncate", {Value(1), kFails}, "Null"},
      {"date.truncate", {Value("month")}, "Null"},
      {"date.truncate", {kFails, may17}, kUnset},
      {"date.truncate", {Value("month"), may17, kFails}, kUnset},
      // Unsuitable values reach the temporal layer, which refuses them.
      {"date.truncate",
       {Value("month"), Value()},
       kSer + "truncate_date requires a temporal with a date component"},
      {"localtime.truncate",
       {Value("hour"), Value(5)},
       kSer + "truncate_time requires a temporal with a time component"},
      {"localdatetime.truncate",
       {Value("nanosecond"), LDT(D(2024, 5, 17), T(10, 0))},
       kSer + "unsupported truncation unit for date: nanosecond"},
      // time.truncate takes offsets only, and settles the offset before the unit.
      {"time.truncate",
       {Value("hour"), t, Value(ValueMap{{"timezone", "Europe/Berlin"}})},
       kSer + "invalid offset: Europe/Berlin"},
      {"time.truncate",
       {Value("bogus"), t, Value(ValueMap{{"timezone", "+99"}})},
       kSer + "offset out of range: +99"},
  });
}

TEST_F(TemporalFunctions, DateTimeTruncationOffsetsAndZones) {
  const std::string kSemantic = "SemanticError(Other) at semantic analysis: ";
  auto zone = [](const char* name) { return Value(ValueMap{{"timezone", name}}); };
  const Value morning = LDT(D(2024, 5, 17), T(10, 30));
  check({
      {"datetime.truncate",
       {Value("day"), morning, zone("Europe/Berlin")},
       "DateTime 2024-05-17T00:00+02:00[Europe/Berlin]"},
      // 02:00 does not exist on 2024-03-31 in Berlin; it occurs twice on 2024-10-27, and the
      // offset in force before the change wins.
      {"datetime.truncate",
       {Value("hour"), LDT(D(2024, 3, 31), T(2, 30)), zone("Europe/Berlin")},
       kSemantic + "ambiguous or invalid datetime in timezone: Europe/Berlin"},
      {"datetime.truncate",
       {Value("hour"), LDT(D(2024, 10, 27), T(2, 30)), zone("Europe/Berlin")},
       "DateTime 2024-10-27T02:00+02:00[Europe/Berlin]"},
      {"datetime.truncate",
       {Value("day"), morning, zone("Mars/Olympus")},
       kSemantic + "unknown timezone: Mars/Olympus"},
      {"datetime.truncate", {Value("day"), morning, zone("z")}, kSemantic + "unknown timezone: z"},
      {"datetime.truncate", {Value("day"), morning, zone("")}, kSemantic + "unknown timezone: "},
      {"datetime.truncate", {Value("day"), morning, zone("Z")}, "DateTime 2024-05-17T00:00Z"},
      {"datetime.truncate",
       {Value("day"), morning, zone("+05:30")},
       "DateTime 2024-05-17T00:00+05:30"},
      {"datetime.truncate", {Value("day"), morning, zone("+5")}, kSer + "invalid offset: +5"},
      // The wall-clock fields are truncated, never shifted; without the option a zoned value
      // keeps its offset and zone, even across a daylight-saving change.
      {"datetime.truncate",
       {Value("day"), DT(D(2024, 3, 31), T(12, 0), 7200, "Europe/Berlin")},
       "DateTime 2024-03-31T00:00+02:00[Europe/Berlin]"},
      {"datetime.truncate",
       {Value("day"), DT(D(2024, 3, 31), T(12, 0), 7200), zone("Z")},
       "DateTime 2024-03-31T00:00Z"},
      {"datetime.truncate", {Value("month"), D(2024, 3, 31)}, "DateTime 2024-03-01T00:00Z"},
      {"datetime.truncate",
       {Value("month"), morning, Value(ValueMap{{"timezone", 1}})},
       "DateTime 2024-05-01T00:00Z"},
  });
}

TEST_F(TemporalFunctions, Durations) {
  const Value jan31 = D(2024, 1, 31);
  const Value feb29 = D(2024, 2, 29);
  check({
      {"duration", {}, "Duration PT0S"},
      {"duration", {Value("P1Y2M")}, "Duration P1Y2M"},
      {"duration", {Value(ValueMap{{"years", 1}, {"months", 2}})}, "Duration P1Y2M"},
      {"duration", {jan31}, "Duration PT0S"},
      {"duration", {Value()}, "Null"},
      {"duration", {Value(42)}, "Null"},
      {"duration", {Dur(1, 0, 0, 0)}, "Null"},
      {"duration", {Value("1Y")}, kSer + "duration must start with 'P': 1Y"},
      {"DURATION.BETWEEN", {jan31, feb29}, "Duration P1M"},
      {"duration.inMonths",
       {LDT(D(2024, 1, 15), T(10, 0)), LDT(D(2024, 2, 15), T(9, 0))},
       "Duration PT0S"},
      {"duration.indays", {Value(D(2024, 1, 3)), Value(D(2024, 1, 1))}, "Duration P-2D"},
      {"duration.inseconds", {T(10, 0, 0, 500000000), T(10, 0)}, "Duration PT-0.5S"},
      {"duration.indays", {jan31}, "Null"},
      {"duration.indays", {Value(), jan31}, "Null"},
      {"duration.indays", {jan31, Value()}, "Null"},
      {"duration.indays", {Value(42), jan31}, "Duration PT0S"},
      {"duration.between", {Value(1), Value(2)}, "Duration PT0S"},
      // Both values are evaluated before either is tested; a third is never evaluated.
      {"duration.between", {Value(), kFails}, kUnset},
      {"duration.between", {jan31, feb29, kFails}, "Duration P1M"},
  });
}

TEST_F(TemporalFunctions, EpochConversions) {
  // The first and last instants of the calendar, in seconds from the epoch.
  const int64_t first = CypherDate::min_days() * 86400;
  const int64_t last = (CypherDate::max_days() + 1) * 86400 - 1;
  const std::string kOutside = kOutOfRange + "datetime.fromepoch";
  check({
      {"datetime.fromepoch", {Value(0)}, "DateTime 1970-01-01T00:00Z"},
      {"datetime.fromepoch", {Value(1), Value(500000000)}, "DateTime 1970-01-01T00:00:01.5Z"},
      {"datetime.fromepoch", {Value(-1)}, "DateTime 1969-12-31T23:59:59Z"},
      {"datetime.fromepoch", {Value(0), Value(-1)}, "DateTime 1969-12-31T23:59:59.999999999Z"},
      {"datetime.fromepoch",
       {Value(last), Value(999999999)},
       "DateTime 262142-12-31T23:59:59.999999999Z"},
      {"datetime.fromepoch", {Value(first)}, "DateTime -262143-01-01T00:00Z"},
      // Seconds × 10^9 beyond 64 bits, still inside the calendar: computed exactly.
      {"datetime.fromepoch", {Value(int64_t{10'000'000'000})}, "DateTime 2286-11-20T17:46:40Z"},
      {"datetime.fromepoch", {Value(1.5)}, "Null"},
      {"datetime.fromepoch", {Value("1")}, "Null"},
      {"datetime.fromepoch", {Value(1), Value(1.5)}, "Null"},
      {"datetime.fromepoch", {Value(1), Value()}, "Null"},
      {"datetime.fromepoch", {}, "Null"},
      {"datetime.fromepoch", {Value(1.5), kFails}, kUnset},
      {"datetime.fromepochmillis", {Value(-1)}, "DateTime 1969-12-31T23:59:59.999Z"},
      {"datetime.fromepochmillis", {Value(1.0)}, "Null"},
      {"datetime.fromepochmillis", {}, "Null"},
      {"datetime.fromepochmillis", {Value(0), kFails}, "DateTime 1970-01-01T00:00Z"},
      // Outside the calendar: an error, not the epoch.
      {"datetime.fromepoch",
       {Value(last), Value(1000000000)},
       fmt::format("{}({}, 1000000000) is outside the supported date range", kOutside, last)},
      {"datetime.fromepoch",
       {Value(first), Value(-1)},
       fmt::format("{}({}, -1) is outside the supported date range", kOutside, first)},
      {"DateTime.FromEpoch",
       {Value(kMax64)},
       kOutside + "(9223372036854775807) is outside the supported date range"},
      {"datetime.fromEpochMillis",
       {Value(kMax64)},
       kOutOfRange +
           "datetime.fromepochmillis(9223372036854775807) is outside the supported date range"},
      {"datetime.fromepochmillis",
       {Value(std::numeric_limits<int64_t>::min())},
       kOutOfRange + "datetime.fromepochmillis(-9223372036854775808) is outside the supported "
                     "date range"},
  });
}

}  // namespace
}  // namespace tessaryn::cypher
