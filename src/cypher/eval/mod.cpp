// The expression evaluator: a recursive walk over the expression kinds.
//
// Binary chains reach the tree-height cap of 4,096 levels, so the walk keeps its frames small:
// the recursive step writes into a caller-owned `Value` and leaves a failure in the walk's one
// error slot instead of returning a `Result<Value>` per level, each kind has its own out-of-line
// handler (the dispatch itself holds nothing), and anything that builds an error or holds a
// `Result` runs in a helper that is not on the recursive path.
#include "cypher/eval/mod.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "cypher/eval/comprehension.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/pattern_expr.h"
#include "stack_guard.h"

namespace tessaryn::cypher {

namespace {

// One evaluation: its arguments and the first failure.
struct Walk {
  const RowLookup& row;
  sqlite::Connection& conn;
  const Params* params;
  std::optional<Error> error;
};

bool eval_into(const Expr& expr, Walk& w, Value& out);

#define EVAL_NOINLINE [[gnu::noinline]]
#define EVAL_COLD [[gnu::noinline, gnu::cold]]

EVAL_COLD bool fail(Walk& w, Error error) {
  w.error.emplace(std::move(error));
  return false;
}

EVAL_COLD bool fail_too_deep(Walk& w) {
  return fail(w, QueryError::make(ErrorPhase::Runtime, QueryErrorCode::Other,
                                  "expression is nested too deeply to evaluate")
                     .with_hint("simplify the query or split it into multiple statements"));
}

// Takes the value of a delegated evaluation, or its error.
EVAL_NOINLINE bool deliver(Result<Value>&& result, Walk& w, Value& out) {
  if (!result) return fail(w, std::move(result).error());
  out = std::move(*result);
  return true;
}

// ---- leaves ----

EVAL_NOINLINE bool eval_literal(const LiteralExpr& e, Value& out) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          out = Value();
        } else {
          out = Value(v);
        }
      },
      static_cast<const LiteralValue::variant&>(e.value));
  return true;
}

EVAL_COLD bool fail_unresolved_parameter(Walk& w, const std::string& name) {
  return fail(
      w, runtime_error(QueryErrorKind::ArgumentError, QueryErrorCode::MissingParameter,
                       fmt::format("unresolved parameter: ${}", name))
             .with_hint(fmt::format(
                 "pass `{}` via execute_with_params or set it before running the query", name)));
}

EVAL_NOINLINE bool eval_parameter(const ParameterExpr& e, Walk& w, Value& out) {
  if (w.params != nullptr) {
    if (auto it = w.params->find(e.name); it != w.params->end()) {
      out = it->second;
      return true;
    }
  }
  return fail_unresolved_parameter(w, e.name);
}

EVAL_COLD bool fail_not_built(Walk& w, std::string_view what) {
  return fail(w, not_built_error(what));
}

// ---- delegated kinds ----

EVAL_NOINLINE bool apply_binary(Value& left_out, BinaryOperator op, Value&& right, Walk& w) {
  return deliver(eval_binary_op(std::move(left_out), op, std::move(right)), w, left_out);
}

EVAL_NOINLINE bool eval_binary(const BinaryOpExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  // Both operands always: AND and OR do not short-circuit.
  if (!eval_into(*e.left, w, out)) return false;
  Value right;
  if (!eval_into(*e.right, w, right)) return false;
  return apply_binary(out, e.op, std::move(right), w);
}

EVAL_NOINLINE bool eval_function(const FunctionCallExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(eval_function_call(e.name, e.args, e.original_text, w.row, w.conn, w.params), w,
                 out);
}

EVAL_NOINLINE bool eval_comprehension(const ListComprehensionExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(
      eval_list_comprehension(e.variable, *e.list_expr, e.filter ? e.filter->get() : nullptr,
                              e.map_expr ? e.map_expr->get() : nullptr, w.row, w.conn, w.params),
      w, out);
}

EVAL_NOINLINE bool eval_quantifier_expr(const QuantifierExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(
      eval_quantifier(e.kind, e.variable, *e.list_expr, *e.predicate, w.row, w.conn, w.params), w,
      out);
}

EVAL_NOINLINE bool eval_pattern_comprehension_expr(const PatternComprehensionExpr& e, Walk& w,
                                                   Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(eval_pattern_comprehension(e.path_variable, e.pattern,
                                            e.where_clause ? e.where_clause->get() : nullptr,
                                            *e.map_expr, w.row, w.conn, w.params),
                 w, out);
}

EVAL_NOINLINE bool eval_exists(const ExistsExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(eval_pattern_predicate(
                     e.patterns, e.where_clause ? e.where_clause->get() : nullptr, w.row, w.conn),
                 w, out);
}

EVAL_NOINLINE bool eval_exists_subquery_expr(const ExistsSubqueryExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(eval_exists_subquery(*e.statement, w.row, w.conn), w, out);
}

EVAL_NOINLINE bool eval_pattern_predicate_expr(const PatternPredicateExpr& e, Walk& w, Value& out) {
  if (stack_low()) return fail_too_deep(w);
  return deliver(
      eval_pattern_predicate(std::span<const Pattern>(&e.pattern, 1), nullptr, w.row, w.conn), w,
      out);
}

// ---- dispatch ----

template <class K>
const K& kind_as(const Expr& expr) {
  return *std::get_if<K>(&expr.kind);
}

bool eval_into(const Expr& expr, Walk& w, Value& out) {
  switch (expr.kind.index()) {
    case expr_kind_index<LiteralExpr>:
      return eval_literal(kind_as<LiteralExpr>(expr), out);
    case expr_kind_index<ParameterExpr>:
      return eval_parameter(kind_as<ParameterExpr>(expr), w, out);
    case expr_kind_index<BinaryOpExpr>:
      return eval_binary(kind_as<BinaryOpExpr>(expr), w, out);
    case expr_kind_index<FunctionCallExpr>:
      return eval_function(kind_as<FunctionCallExpr>(expr), w, out);
    case expr_kind_index<ListComprehensionExpr>:
      return eval_comprehension(kind_as<ListComprehensionExpr>(expr), w, out);
    case expr_kind_index<PatternComprehensionExpr>:
      return eval_pattern_comprehension_expr(kind_as<PatternComprehensionExpr>(expr), w, out);
    case expr_kind_index<ExistsExpr>:
      return eval_exists(kind_as<ExistsExpr>(expr), w, out);
    case expr_kind_index<ExistsSubqueryExpr>:
      return eval_exists_subquery_expr(kind_as<ExistsSubqueryExpr>(expr), w, out);
    case expr_kind_index<QuantifierExpr>:
      return eval_quantifier_expr(kind_as<QuantifierExpr>(expr), w, out);
    case expr_kind_index<PatternPredicateExpr>:
      return eval_pattern_predicate_expr(kind_as<PatternPredicateExpr>(expr), w, out);
    case expr_kind_index<StarExpr>:
      out = Value();
      return true;
    default:
      return fail_not_built(w, "this expression kind");
  }
}

constexpr std::string_view kTypeNames[kValueKindCount] = {
    "Null", "Boolean",       "Integer",  "Float",    "String", "List",
    "Node", "Relationship",  "Path",     "Map",      "Date",   "LocalTime",
    "Time", "LocalDateTime", "DateTime", "Duration",
};

}  // namespace

Result<Value> eval_expr(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                        const Params* params) {
  Walk w{row, conn, params, std::nullopt};
  Value out;
  if (!eval_into(expr, w, out)) return tl::make_unexpected(std::move(*w.error));
  return out;
}

Result<bool> eval_predicate(const Expr& expr, const RowLookup& row, sqlite::Connection& conn,
                            const Params* params) {
  TRY_ASSIGN(Value v, eval_expr(expr, row, conn, params));
  return v.is<bool>() && v.as<bool>();
}

std::string_view value_type_name(ValueKind kind) {
  return kTypeNames[static_cast<std::size_t>(kind)];
}

std::size_t clamp_slice_index(std::size_t len, std::int64_t index) {
  // A list never holds 2^63 elements, so len fits the signed range.
  const auto n = static_cast<std::int64_t>(len);
  std::int64_t i = index < 0 ? index + n : index;
  if (i < 0) i = 0;
  if (i > n) i = n;
  return static_cast<std::size_t>(i);
}

}  // namespace tessaryn::cypher
