// The function dispatcher: name resolution, the deleted-entity check, aggregate read-back and
// the hand-off to the family bodies; the shared error builders and format_float.
#include "cypher/eval/functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

namespace {

// The groups that eval_function_call switches on: five lead to a family body, while Aggregate is
// answered from the row. Entity is the zero value, so an id that the table below leaves unset
// would go to eval_entity_function, which throws on ids it has no case for.
enum class Family : std::uint8_t { Entity, String, List, Numeric, Temporal, Aggregate };

// The family of each function, indexed by FunctionId.
constexpr std::array<Family, kFunctionCount> kFamilies = [] {
  using F = FunctionId;
  std::array<Family, kFunctionCount> families{};
  auto set = [&](std::initializer_list<F> ids, Family family) {
    for (F id : ids) families[static_cast<std::size_t>(id)] = family;
  };
  set({F::Id, F::Labels, F::Type, F::Properties, F::Keys, F::StartNode, F::EndNode, F::Nodes,
       F::Relationships, F::Length, F::Score, F::Exists},
      Family::Entity);
  set({F::ToLower, F::ToUpper, F::Trim, F::LTrim, F::RTrim, F::Left, F::Right, F::Substring,
       F::Replace, F::Split, F::ToString, F::ToBoolean, F::ToInteger, F::ToFloat},
      Family::String);
  set({F::Head, F::Last, F::Tail, F::Size, F::Range, F::Coalesce, F::Reverse}, Family::List);
  set({F::Abs, F::Sqrt, F::Sign, F::Ceil, F::Floor, F::Round, F::Log, F::Log10, F::Exp, F::E, F::Pi,
       F::Rand},
      Family::Numeric);
  // This fill relies on the order of FunctionId: the ids from Date to DateTimeTruncate must stay
  // one unbroken run of temporal functions. An id of another family placed between them would be
  // sent to the temporal bodies.
  for (std::size_t i = static_cast<std::size_t>(F::Date);
       i <= static_cast<std::size_t>(F::DateTimeTruncate); ++i) {
    families[i] = Family::Temporal;
  }
  // The ids from Count to the end are aggregates, the same boundary that is_aggregate_function
  // tests. An ordinary function appended after them would be read back from the row instead of
  // being evaluated.
  for (std::size_t i = static_cast<std::size_t>(F::Count); i < kFunctionCount; ++i) {
    families[i] = Family::Aggregate;
  }
  return families;
}();

// The fixed argument counts, indexed by FunctionId.
constexpr std::array<std::optional<ArgumentCount>, kFunctionCount> kArgumentCounts = [] {
  using F = FunctionId;
  // Each entry starts as nullopt, which fixed_argument_count passes on as no fixed count, so a
  // function left out of the sets below gets no limit from this table.
  std::array<std::optional<ArgumentCount>, kFunctionCount> counts{};
  auto set = [&](std::initializer_list<F> ids, std::uint8_t min, std::uint8_t max) {
    for (F id : ids) counts[static_cast<std::size_t>(id)] = ArgumentCount{min, max};
  };
  set({F::E, F::Pi, F::Rand}, 0, 0);
  set({F::Id,         F::Abs,          F::Log,      F::Exp,       F::Keys,      F::Type,
       F::Head,       F::Last,         F::Tail,     F::Size,      F::Sqrt,      F::Sign,
       F::Ceil,       F::Trim,         F::Nodes,    F::Floor,     F::Log10,     F::LTrim,
       F::RTrim,      F::Length,       F::Labels,   F::ToLower,   F::ToUpper,   F::ToFloat,
       F::Reverse,    F::EndNode,      F::ToString, F::ToBoolean, F::ToInteger, F::StartNode,
       F::Properties, F::Relationships},
      1, 1);
  set({F::Left, F::Right, F::Split}, 2, 2);
  set({F::Replace}, 3, 3);
  set({F::Round}, 1, 2);
  set({F::Substring, F::Range}, 2, 3);
  return counts;
}();

struct NamedFunction {
  std::string_view name;
  FunctionId id;
};

// KNOWN_FUNCTIONS sorted by name, for a binary search.
constexpr std::array<NamedFunction, kFunctionCount> kByName = [] {
  std::array<NamedFunction, kFunctionCount> byName{};
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    // The position in KNOWN_FUNCTIONS is the id, so the pairing has to happen before the sort
    // changes the positions.
    byName[i] = {KNOWN_FUNCTIONS[i], static_cast<FunctionId>(i)};
  }
  // The order must be the one the binary search in find_function compares by, or lookups would
  // miss names that exist.
  std::sort(byName.begin(), byName.end(),
            [](const NamedFunction& a, const NamedFunction& b) { return a.name < b.name; });
  return byName;
}();

// This sizes the stack buffer of find_function and serves as its length limit. It is computed from
// the table, so a longer new name widens both together.
constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (std::string_view name : KNOWN_FUNCTIONS) longest = std::max(longest, name.size());
  return longest;
}();

// The function name keeps the spelling of the query: KEYS(n) is reported as KEYS(), not keys().
Error deleted_entity_call_error(std::string_view function, std::string_view variable) {
  return runtime_error(QueryErrorKind::EntityNotFound, QueryErrorCode::Other,
                       fmt::format("DeletedEntityAccess: cannot call {}() on deleted entity `{}`",
                                   function, variable));
}

// The column an aggregate's result is stored under: the text expr_to_text gives the call of
// `name` over `args` without DISTINCT and without kept call text.
std::string aggregate_column(std::string_view name, std::span<const Expr> args) {
  std::string text(name);
  // A call without arguments and a call on a star share one text: count() and count(*) both look
  // for the column count(*). The name keeps its case, so Count(*) looks for Count(*).
  if (args.empty() || args.front().is<StarExpr>()) {
    text += "(*)";
    return text;
  }
  text += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += expr_to_text(args[i]);
  }
  text += ')';
  return text;
}

// The aggregate is not computed here and its arguments are not evaluated. The rebuilt text is
// tried first, then the call text kept from the query; when neither column exists the result is
// Null. A column that is present but holds Null counts as found.
Value read_back_aggregate(std::string_view name, std::span<const Expr> args,
                          const std::optional<std::string>& original_text, const RowLookup& row) {
  if (const Value* v = row.get(aggregate_column(name, args)); v != nullptr) return *v;
  if (original_text) {
    if (const Value* v = row.get(*original_text); v != nullptr) return *v;
  }
  return Value();
}

}  // namespace

std::optional<FunctionId> find_function(std::string_view name) {
  // The length limit keeps the copy below inside its buffer, and a longer name could not match an
  // entry anyway.
  if (name.empty() || name.size() > kLongestName) return std::nullopt;
  char lower[kLongestName];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The buffer has no terminator and is filled only up to the length of the name, so the view
  // needs the explicit size.
  const std::string_view key(lower, name.size());
  const auto it = std::lower_bound(
      kByName.begin(), kByName.end(), key,
      [](const NamedFunction& entry, std::string_view k) { return entry.name < k; });
  // The search yields the first entry not less than the key, which may be a different name, so
  // equality still has to be checked.
  if (it == kByName.end() || it->name != key) return std::nullopt;
  return it->id;
}

bool is_known_function(std::string_view name) { return find_function(name).has_value(); }

// The index is not checked, so id must be a real enumerator, as the results of find_function are.
std::optional<ArgumentCount> fixed_argument_count(FunctionId id) {
  return kArgumentCounts[static_cast<std::size_t>(id)];
}

Result<Value> eval_optional_arg(std::span<const Expr> args, const RowLookup& row,
                                sqlite::Connection& conn, const Params* params) {
  if (args.empty()) return Value();
  return eval_expr(args.front(), row, conn, params);
}

Result<Value> eval_function_call(std::string_view name, std::span<const Expr> args,
                                 const std::optional<std::string>& original_text,
                                 const RowLookup& row, sqlite::Connection& conn,
                                 const Params* params) {
  const std::optional<FunctionId> found = find_function(name);
  if (!found) {
    throw_internal_error(fmt::format("eval_function_call called with unknown name `{}`", name));
  }
  const FunctionId id = *found;

  // This runs before any body because the hidden columns may still answer for a deleted entity. It
  // covers only a plain variable as first argument, and only a marker column equal to true refuses
  // the call; id(n) and type(n) are not checked.
  if ((id == FunctionId::Keys || id == FunctionId::Labels || id == FunctionId::Properties) &&
      !args.empty()) {
    if (const auto* var = args.front().as<VariableExpr>(); var != nullptr) {
      ColumnName column(var->name);
      const Value* deleted = row.get(column.with(".__deleted"));
      if (deleted != nullptr && *deleted == Value(true)) {
        return tl::make_unexpected(deleted_entity_call_error(name, var->name));
      }
    }
  }

  // The call holds views and references to the caller's data, so a body must not keep it beyond
  // its own return.
  const BuiltinCall call{name, args, row, conn, params};
  switch (kFamilies[static_cast<std::size_t>(id)]) {
    case Family::Entity:
      return eval_entity_function(id, call);
    case Family::String:
      return eval_string_function(id, call);
    case Family::List:
      return eval_list_function(id, call);
    case Family::Numeric:
      return eval_numeric_function(id, call);
    case Family::Temporal:
      return eval_temporal_function(id, call);
    case Family::Aggregate:
      return read_back_aggregate(name, args, original_text, row);
  }
  // Each case returns, so control arrives here only if the table holds a value outside the enum.
  throw_internal_error("function family out of range");
}

Error invalid_argument_type_error(std::string_view display_name, const Value& value) {
  return runtime_error(
      QueryErrorKind::TypeError, QueryErrorCode::Other,
      fmt::format("{}: invalid argument type {}", display_name, value_type_name(value)));
}

Error abs_overflow_error(std::int64_t value) {
  return runtime_error(QueryErrorKind::ArithmeticError, QueryErrorCode::NumberOutOfRange,
                       fmt::format("integer overflow: abs({})", value));
}

std::string format_float(double x) {
  std::string out;
  // For 2.0 no fraction remains and the text is 2.0; for 2.5 the remainder is 0.5 and
  // write_f64_display takes over, as it does for NaN and the infinities. Negative zero passes as
  // integral and keeps its sign.
  if (std::isfinite(x) && x - std::trunc(x) == 0) {
    // Precision 0 prints the exact integral value, every digit of it (309 at most).
    char buf[320];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    out.append(buf, res.ptr);
    out += ".0";
    return out;
  }
  write_f64_display(x, out);
  return out;
}

}  // namespace tessaryn::cypher
