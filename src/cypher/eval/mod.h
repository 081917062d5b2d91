// Expression evaluation: one `Expr` against one row gives one `Value`. Also the table of
// built-in function names that the planner checks calls against, and small services shared by
// the evaluators (type names for messages, slice positions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// Evaluates `expr` against `row`. The result is owned by the caller (row values are copied out).
// `params` is the statement's parameter map, or nullptr when it was run without one; `conn` serves
// node reads and the sub-plans of pattern expressions.
Result<Value> eval_expr(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                        const Params* params);

// True exactly when `expr` evaluates to Bool(true); Null, false and other values give false.
Result<bool> eval_predicate(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                            const Params* params);

// The value of a literal of the syntax tree: Null, Bool, I64, F64 or String.
Value literal_value(const LiteralValue& literal);

// The type name used in messages: "Null", "Boolean", "Integer", "Float", "String", "List",
// "Node", "Relationship", "Path", "Map", then the temporal names.
std::string_view value_type_name(ValueKind kind);
inline std::string_view value_type_name(const Value& value) {
  return value_type_name(value.kind());
}

// Whether a value of this kind has members to read (`v.k`): a Boolean, Float or List has none,
// an Integer or String none unless the row binds the variable as an entity (whose own column is
// its id or type), any other kind may have some.
enum class MemberKind : std::uint8_t { None, UnlessEntity, Some };
MemberKind member_kind(ValueKind kind);

// A slice bound for a list of `len` elements: a negative index counts from the end; the result
// is clamped into 0..=len.
std::size_t clamp_slice_index(std::size_t len, std::int64_t index);

// The built-in function names in lower case; the last ten are the aggregates.
inline constexpr std::array<std::string_view, 87> KNOWN_FUNCTIONS = {
    "length",
    "nodes",
    "tolower",
    "toupper",
    "tostring",
    "toboolean",
    "tointeger",
    "tofloat",
    "keys",
    "labels",
    "id",
    "type",
    "properties",
    "relationships",
    "coalesce",
    "head",
    "last",
    "tail",
    "size",
    "abs",
    "sqrt",
    "sign",
    "ceil",
    "floor",
    "round",
    "log",
    "log10",
    "exp",
    "e",
    "pi",
    "substring",
    "replace",
    "split",
    "trim",
    "ltrim",
    "rtrim",
    "left",
    "right",
    "startnode",
    "endnode",
    "exists",
    "reverse",
    "range",
    "rand",
    "score",
    "date",
    "date.transaction",
    "date.statement",
    "date.realtime",
    "localtime",
    "localtime.transaction",
    "localtime.statement",
    "localtime.realtime",
    "time",
    "time.transaction",
    "time.statement",
    "time.realtime",
    "localdatetime",
    "localdatetime.transaction",
    "localdatetime.statement",
    "localdatetime.realtime",
    "datetime",
    "datetime.transaction",
    "datetime.statement",
    "datetime.realtime",
    "duration",
    "datetime.fromepoch",
    "datetime.fromepochmillis",
    "duration.between",
    "duration.inmonths",
    "duration.indays",
    "duration.inseconds",
    "date.truncate",
    "localtime.truncate",
    "time.truncate",
    "localdatetime.truncate",
    "datetime.truncate",
    "count",
    "sum",
    "avg",
    "min",
    "max",
    "collect",
    "percentiledisc",
    "percentilecont",
    "stdev",
    "stdevp",
};

// Whether `name`, lower-cased in ASCII (only A to Z change), is one of KNOWN_FUNCTIONS.
bool is_known_function(std::string_view name);

}  // namespace tessaryn::cypher
