// Built-in function calls: resolving a name without regard to ASCII case, the shared checks and
// argument conventions, aggregate read-back, the error builders of the function bodies, and the
// float text of toString().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/mod.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// One entry per name of KNOWN_FUNCTIONS, in the same order.
enum class FunctionId : std::uint8_t {
  Length,
  Nodes,
  ToLower,
  ToUpper,
  ToString,
  ToBoolean,
  ToInteger,
  ToFloat,
  Keys,
  Labels,
  Id,
  Type,
  Properties,
  Relationships,
  Coalesce,
  Head,
  Last,
  Tail,
  Size,
  Abs,
  Sqrt,
  Sign,
  Ceil,
  Floor,
  Round,
  Log,
  Log10,
  Exp,
  E,
  Pi,
  Substring,
  Replace,
  Split,
  Trim,
  LTrim,
  RTrim,
  Left,
  Right,
  StartNode,
  EndNode,
  Exists,
  Reverse,
  Range,
  Rand,
  Score,
  Date,
  DateTransaction,
  DateStatement,
  DateRealtime,
  LocalTime,
  LocalTimeTransaction,
  LocalTimeStatement,
  LocalTimeRealtime,
  Time,
  TimeTransaction,
  TimeStatement,
  TimeRealtime,
  LocalDateTime,
  LocalDateTimeTransaction,
  LocalDateTimeStatement,
  LocalDateTimeRealtime,
  DateTime,
  DateTimeTransaction,
  DateTimeStatement,
  DateTimeRealtime,
  Duration,
  DateTimeFromEpoch,
  DateTimeFromEpochMillis,
  DurationBetween,
  DurationInMonths,
  DurationInDays,
  DurationInSeconds,
  DateTruncate,
  LocalTimeTruncate,
  TimeTruncate,
  LocalDateTimeTruncate,
  DateTimeTruncate,
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileDisc,
  PercentileCont,
  StDev,
  StDevP,
};
inline constexpr std::size_t kFunctionCount = 87;
static_assert(static_cast<std::size_t>(FunctionId::StDevP) + 1 == kFunctionCount);
static_assert(kFunctionCount == KNOWN_FUNCTIONS.size());

// The lower-case name of a function.
constexpr std::string_view name_of(FunctionId id) {
  return KNOWN_FUNCTIONS[static_cast<std::size_t>(id)];
}
// One of the ten aggregates (count to stdevp)?
constexpr bool is_aggregate_function(FunctionId id) { return id >= FunctionId::Count; }

// The function that `name` names after ASCII lower-casing (only A to Z change), if any.
std::optional<FunctionId> find_function(std::string_view name);

// How many arguments a call of a function may have, for the functions whose count is fixed; the
// planner refuses a call outside it (the bodies read a missing argument as Null and never
// evaluate a surplus one). The others (coalesce, exists, score, the temporal functions and the
// aggregates) have none here.
struct ArgumentCount {
  std::uint8_t min;
  std::uint8_t max;
};
std::optional<ArgumentCount> fixed_argument_count(FunctionId id);

// Evaluates a call of a built-in function; an aggregate reads its result back from the row by the
// call's text. The planner refuses a statement that calls an unknown name
// (`check_function_calls`) before it runs, so an unknown name here is a broken invariant.
Result<Value> eval_function_call(std::string_view name, std::span<const Expr> args,
                                 const std::optional<std::string>& original_text,
                                 const RowLookup& row, sqlite::Connection& conn,
                                 const Params* params);

// The first argument evaluated, or Null when the call has none.
Result<Value> eval_optional_arg(std::span<const Expr> args, const RowLookup& row,
                                sqlite::Connection& conn, const Params* params);

// TypeError "{display_name}: invalid argument type {type name}", code Other.
Error invalid_argument_type_error(std::string_view display_name, const Value& value);
// ArithmeticError "integer overflow: abs({value})", code NumberOutOfRange.
Error abs_overflow_error(std::int64_t value);

// The text of toString() for a Float: an integral value in full with ".0" ("2.0", "-0.0"), any
// other value in the shortest positional form that reads back the same ("0.5", "0.00000015");
// "NaN", "inf" and "-inf".
std::string format_float(double x);

}  // namespace tessaryn::cypher
