// The seam between the function dispatcher and the bodies of the built-in functions: one entry
// per family, each in its own file. A body gets the resolved function and the call; it evaluates
// only the arguments it uses, in call order, through the call's helpers, and returns the first
// evaluation error unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// One call of a built-in function as a body sees it. Nothing is evaluated until a body asks.
struct BuiltinCall {
  std::string_view name;  // as written in the query, for messages
  std::span<const Expr> args;
  const RowLookup& row;
  sqlite::Connection& conn;
  const Params* params;

  bool has_arg(std::size_t i) const { return i < args.size(); }
  // Argument `i` evaluated; the caller has checked has_arg(i).
  Result<Value> arg(std::size_t i) const { return eval_expr(args[i], row, conn, params); }
  // The first argument evaluated, or Null when the call has none.
  Result<Value> first_arg() const { return eval_optional_arg(args, row, conn, params); }
  // Argument `i` evaluated, or Null when the call does not have it.
  Result<Value> arg_or_null(std::size_t i) const {
    if (!has_arg(i)) return Value();
    return arg(i);
  }
  // The name of argument `i` when it is a plain variable, else nullptr.
  const std::string* variable_arg(std::size_t i) const {
    if (!has_arg(i)) return nullptr;
    const auto* v = args[i].as<VariableExpr>();
    return v == nullptr ? nullptr : &v->name;
  }
};

// id, labels, type, properties, keys, startnode, endnode, nodes, relationships, length, score,
// exists. The deleted-entity check of keys, labels and properties has run already.
Result<Value> eval_entity_function(FunctionId id, const BuiltinCall& call);
// tolower, toupper, trim, ltrim, rtrim, left, right, substring, replace, split, tostring,
// toboolean, tointeger, tofloat.
Result<Value> eval_string_function(FunctionId id, const BuiltinCall& call);
// head, last, tail, size, range, coalesce, and reverse for both lists and texts.
Result<Value> eval_list_function(FunctionId id, const BuiltinCall& call);
// abs, sqrt, sign, ceil, floor, round, log, log10, exp, e, pi, rand.
Result<Value> eval_numeric_function(FunctionId id, const BuiltinCall& call);
// The temporal constructors with their .transaction, .statement and .realtime forms, the
// truncations, duration and its four between-functions, and the epoch conversions.
Result<Value> eval_temporal_function(FunctionId id, const BuiltinCall& call);

}  // namespace tessaryn::cypher
