// Small planner services: query errors, ASCII lowering, byte-order sorting, SKIP/LIMIT counts
// evaluated while planning, and splitting and joining AND-ed conjuncts.
#include "cypher/planner/helpers.h"

#include <algorithm>

#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/runtime/context.h"

namespace tessaryn::cypher {

namespace {

Error skip_limit_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase,
                       const char* message) {
  return query_error(kind, code, phase, message);
}

Error negative_count() {
  return skip_limit_error(QueryErrorKind::SyntaxError, QueryErrorCode::NegativeIntegerArgument,
                          ErrorPhase::Parse, "SKIP/LIMIT must be a non-negative integer");
}
Error float_count() {
  return skip_limit_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                          ErrorPhase::Runtime, "SKIP/LIMIT does not accept a floating point value");
}

Result<std::uint64_t> count_of(std::int64_t n) {
  if (n < 0) return tl::make_unexpected(negative_count());
  return static_cast<std::uint64_t>(n);
}

// The count a value gives.
Result<std::uint64_t> count_of(const Value& value) {
  if (value.is_null()) {
    return tl::make_unexpected(
        skip_limit_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                         ErrorPhase::Runtime, "SKIP/LIMIT does not accept NULL"));
  }
  if (const auto* i = value.get_if<std::int64_t>()) return count_of(*i);
  if (value.get_if<double>() != nullptr) return tl::make_unexpected(float_count());
  return tl::make_unexpected(
      skip_limit_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                       ErrorPhase::Runtime, "SKIP/LIMIT must evaluate to an integer"));
}

}  // namespace

Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message) {
  return Error(QueryError{kind, code, phase, std::nullopt, std::move(message), std::nullopt});
}

Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message,
                  std::optional<std::string> hint, const Span& span) {
  std::optional<Span> position;
  if (span != Span{}) position = span;
  return Error(QueryError{kind, code, phase, std::move(hint), std::move(message), position});
}

Error expression_too_deep(std::uint64_t depth) {
  return Error::limit_exceeded("expression tree depth", depth, kMaxExprTreeDepth)
      .with_hint(kNestingHint);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void sort_strings(std::vector<std::string>& strings) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(strings.begin(), strings.end());
}

Result<std::uint64_t> eval_skip_limit(const Expr& e, sqlite::Connection& conn) {
  if (const auto* lit = e.as<LiteralExpr>()) {
    if (const auto* i = std::get_if<std::int64_t>(&lit->value)) return count_of(*i);
    if (std::holds_alternative<double>(lit->value)) return tl::make_unexpected(float_count());
  }
  // Evaluated against a row without columns: a variable of the query reads as null.
  const Row empty;
  TRY_ASSIGN(Value value, eval_expr(e, empty, conn, current_params_slot()));
  return count_of(value);
}

Result<PlanOp> plan_skip_limit(sqlite::Connection& conn, PlanOp input,
                               const std::optional<Expr>& skip, const std::optional<Expr>& limit) {
  PlanOp plan = std::move(input);
  if (skip) {
    TRY_ASSIGN(std::uint64_t count, eval_skip_limit(*skip, conn));
    plan = SkipOp{count, std::move(plan)};
  }
  if (limit) {
    TRY_ASSIGN(std::uint64_t count, eval_skip_limit(*limit, conn));
    plan = LimitOp{count, std::move(plan)};
  }
  return plan;
}

std::vector<Expr> split_conjuncts(const Expr& e) {
  std::vector<Expr> out;
  // Left to right without recursion: AND chains are as long as the query makes them.
  std::vector<const Expr*> stack{&e};
  while (!stack.empty()) {
    const Expr* x = stack.back();
    stack.pop_back();
    const auto* b = x->as<BinaryOpExpr>();
    if (b != nullptr && b->op == BinaryOperator::And) {
      stack.push_back(&*b->right);
      stack.push_back(&*b->left);
    } else {
      out.push_back(*x);
    }
  }
  return out;
}

Expr fold_and(Expr so_far, Expr next) {
  return Expr(BinaryOpExpr{std::move(so_far), BinaryOperator::And, std::move(next)});
}

std::optional<Expr> combine_conjuncts(std::vector<Expr> conjuncts) {
  if (conjuncts.empty()) return std::nullopt;
  Expr combined = std::move(conjuncts.front());
  for (std::size_t i = 1; i < conjuncts.size(); ++i) {
    combined = fold_and(std::move(combined), std::move(conjuncts[i]));
  }
  return combined;
}

bool reads_only_named_columns(const Expr& e, FunctionRef<bool(std::string_view)> read) {
  return walk_expr(e, [&](const Expr& x, ExprChildren& children) {
    if (const auto* v = x.as<VariableExpr>()) return read(v->name);
    if (const auto* p = x.as<PropertyExpr>()) return read(p->variable);
    if (const auto* l = x.as<HasLabelExpr>()) return read(l->variable);
    if (x.is<LiteralExpr>() || x.is<ParameterExpr>()) return true;
    if (const auto* call = x.as<FunctionCallExpr>()) {
      const std::optional<FunctionId> id = find_function(call->name);
      if (!id || *id == FunctionId::Rand || is_aggregate_function(*id)) return false;
    }
    if (const auto* lc = x.as<ListComprehensionExpr>()) {
      if (!read(lc->variable)) return false;
      children.push_back(&*lc->list_expr);
      if (lc->filter) children.push_back(&**lc->filter);
      if (lc->map_expr) children.push_back(&**lc->map_expr);
      return true;
    }
    if (const auto* q = x.as<QuantifierExpr>()) {
      if (!read(q->variable)) return false;
    }
    // Every other kind that is not compound (a pattern, a subquery, `*`) is refused here.
    return push_operands(x, children, ScopedParts::QuantifierPredicate);
  });
}

bool reads_no_row(const Expr& e) {
  return reads_only_named_columns(e, [](std::string_view) { return false; });
}

}  // namespace tessaryn::cypher
