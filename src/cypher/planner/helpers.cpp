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

namespace {

// The walk of `reads_only_named_columns`. With `own_names`, a name that a comprehension or
// quantifier around it binds is that expression's own, no column of the row: it is not passed
// to `read`.
bool reads_only_columns(const Expr& e, FunctionRef<bool(std::string_view)> read, bool own_names) {
  // The names the comprehensions and quantifiers bind, each with the index of the one around it
  // (-1: none); each expression still to visit, with the index of the innermost around it.
  struct Binder {
    std::string_view name;
    std::ptrdiff_t outer;
  };
  std::vector<Binder> binders;
  std::vector<std::pair<const Expr*, std::ptrdiff_t>> stack{{&e, -1}};
  ExprChildren children;
  while (!stack.empty()) {
    const auto [x, scope] = stack.back();
    stack.pop_back();
    const auto reads = [&, scope = scope](std::string_view name) {
      for (std::ptrdiff_t b = own_names ? scope : -1; b >= 0; b = binders[b].outer) {
        if (binders[b].name == name) return true;
      }
      return read(name);
    };
    const auto bind = [&, scope = scope](std::string_view name) {
      binders.push_back(Binder{name, scope});
      return static_cast<std::ptrdiff_t>(binders.size()) - 1;
    };
    children.clear();
    std::ptrdiff_t inner = scope;  // the scope of the operands after the list expression
    if (const auto* v = x->as<VariableExpr>()) {
      if (!reads(v->name)) return false;
      continue;
    }
    if (const auto* p = x->as<PropertyExpr>()) {
      if (!reads(p->variable)) return false;
      continue;
    }
    if (const auto* l = x->as<HasLabelExpr>()) {
      if (!reads(l->variable)) return false;
      continue;
    }
    if (x->is<LiteralExpr>() || x->is<ParameterExpr>()) continue;
    if (const auto* call = x->as<FunctionCallExpr>()) {
      const std::optional<FunctionId> id = find_function(call->name);
      if (!id || *id == FunctionId::Rand || is_aggregate_function(*id)) return false;
    }
    if (const auto* lc = x->as<ListComprehensionExpr>()) {
      if (!own_names && !read(lc->variable)) return false;
      children.push_back(&*lc->list_expr);
      if (lc->filter) children.push_back(&**lc->filter);
      if (lc->map_expr) children.push_back(&**lc->map_expr);
      inner = bind(lc->variable);
    } else {
      if (const auto* q = x->as<QuantifierExpr>()) {
        if (!own_names && !read(q->variable)) return false;
        inner = bind(q->variable);
      }
      // Every other kind that is not compound (a pattern, a subquery, `*`) is refused here.
      if (!push_operands(*x, children, ScopedParts::QuantifierPredicate)) return false;
    }
    // A comprehension's or quantifier's list is read in the scope around it, the rest in its own.
    const bool scoped = inner != scope;
    for (std::size_t i = children.size(); i-- > 0;) {
      stack.emplace_back(children[i], scoped && i > 0 ? inner : scope);
    }
  }
  return true;
}

}  // namespace

bool reads_only_named_columns(const Expr& e, FunctionRef<bool(std::string_view)> read) {
  return reads_only_columns(e, read, false);
}

bool reads_no_row(const Expr& e) {
  return reads_only_columns(e, [](std::string_view) { return false; }, true);
}

}  // namespace tessaryn::cypher
