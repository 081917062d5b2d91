// List comprehensions and quantifiers.
//
// The inner expressions see the outer row with the element variable bound, as if the variable
// were inserted into a copy of the row (replacing a column of that name in place, else added
// last). An entity bound to that name in the outer row keeps its hidden columns ("e.__id",
// "e.k", ...), from which reads of `e` would rebuild the outer entity: the element hides them.
// `ElementRow` gives exactly that view without copying the row for every element.
#include "cypher/eval/comprehension.h"

#include <cstddef>
#include <utility>

#include "cypher/eval/mod.h"

namespace tessaryn::cypher {

namespace {

// Reported in the semantic-analysis phase although it arises while evaluating.
Error list_input_error(const char* message) {
  QueryError e;
  e.kind = QueryErrorKind::SemanticError;
  e.code = QueryErrorCode::Other;
  e.phase = ErrorPhase::SemanticAnalysis;
  e.message = message;
  return Error(std::move(e));
}

}  // namespace

Result<Value> eval_list_comprehension(std::string_view variable, const Expr& list_expr,
                                      const Expr* filter, const Expr* map_expr,
                                      const RowLookup& row, sqlite::Connection& conn,
                                      const Params* params) {
  TRY_ASSIGN(Value input, eval_expr(list_expr, row, conn, params));
  if (input.is_null()) return Value(ValueList());
  if (!input.is<ValueList>()) {
    return tl::make_unexpected(list_input_error("list comprehension requires a list input"));
  }
  // The input's own elements, moved on as they are read for the last time.
  ValueList* elements = &input.mut<ValueList>();
  ElementRow scope(row, variable);
  ValueList out;
  if (filter == nullptr) out.reserve(elements->size());
  for (Value& element : *elements) {
    scope.bind(element);
    if (filter != nullptr) {
      TRY_ASSIGN(const Value keep, eval_expr(*filter, scope, conn, params));
      const bool* b = keep.get_if<bool>();
      if (b == nullptr || !*b) continue;
    }
    if (map_expr != nullptr) {
      TRY_ASSIGN(Value mapped, eval_expr(*map_expr, scope, conn, params));
      out.push_back(std::move(mapped));
    } else {
      out.push_back(std::move(element));  // read for the last time
    }
  }
  return Value(std::move(out));
}

Result<Value> eval_quantifier(QuantifierKind kind, std::string_view variable, const Expr& list_expr,
                              const Expr& predicate, const RowLookup& row, sqlite::Connection& conn,
                              const Params* params) {
  TRY_ASSIGN(const Value input, eval_expr(list_expr, row, conn, params));
  if (input.is_null()) return Value();
  const ValueList* elements = input.get_if<ValueList>();
  if (elements == nullptr) {
    return tl::make_unexpected(list_input_error("quantifier requires a list input"));
  }
  // Every element is evaluated, also once the outcome is settled, so that its errors surface.
  ElementRow scope(row, variable);
  std::size_t trues = 0, falses = 0, unknowns = 0;
  for (const Value& element : *elements) {
    scope.bind(element);
    TRY_ASSIGN(const Value v, eval_expr(predicate, scope, conn, params));
    if (const bool* b = v.get_if<bool>()) {
      ++(*b ? trues : falses);
    } else {
      ++unknowns;
    }
  }
  switch (kind) {
    case QuantifierKind::All:
      if (falses > 0) return Value(false);
      return unknowns > 0 ? Value() : Value(true);
    case QuantifierKind::Any:
      if (trues > 0) return Value(true);
      return unknowns > 0 ? Value() : Value(false);
    case QuantifierKind::None:
      if (trues > 0) return Value(false);
      return unknowns > 0 ? Value() : Value(true);
    case QuantifierKind::Single:
      if (trues >= 2) return Value(false);
      if (unknowns > 0) return Value();
      return Value(trues == 1);
  }
  throw_internal_error("quantifier kind out of range");
}

}  // namespace tessaryn::cypher
