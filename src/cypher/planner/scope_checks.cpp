// Scope checks: every name an expression reads must be bound, and an unbound one is reported
// with the closest bound name, or a property access spelled like it, as a suggestion. The walk
// enters the bodies of comprehensions and quantifiers with their variable bound, not patterns
// and subqueries (their bindings are checked with them, see pattern_checks.cpp).
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

void collect_property_refs(const Expr& e, PropertyRefs& out) {
  walk_expr(e, [&out](const Expr& x, ExprChildren& children) {
    if (const auto* p = x.as<PropertyExpr>()) {
      out.emplace_back(p->variable, p->key);
    } else {
      push_operands(x, children);
    }
    return true;
  });
}

Error undefined_variable_error(std::string_view name, const ScopeSet& scope,
                               const PropertyRefs& refs, const Span& span) {
  std::optional<std::string> hint;
  if (auto close = closest_name(name, scope)) {
    hint = "did you mean `" + std::string(*close) + "`?";
  } else {
    const std::string lowered = ascii_lower(name);
    for (const auto& [variable, key] : refs) {
      if (scope.contains(variable) && ascii_lower(key) == lowered) {
        hint = "did you mean `" + std::string(variable) + "." + std::string(key) + "`?";
        break;
      }
    }
  }
  return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::UndefinedVariable,
                     ErrorPhase::Parse, std::string(name), std::move(hint), span);
}

Result<void> check_expr_vars_in_scope(const Expr& e, const ScopeSet& scope,
                                      const PropertyRefs& refs) {
  std::optional<Error> error;
  // A comprehension's or quantifier's body reads its own variable and the names around it, so
  // a name bound nowhere is refused there as anywhere else.
  walk_read_names(
      e, [](const Expr&) { return true; },
      [&](std::string_view name, const Expr& x) {
        if (scope.contains(name)) return true;
        if (x.is<HasLabelExpr>()) {
          error = query_error(QueryErrorKind::SyntaxError, QueryErrorCode::UndefinedVariable,
                              ErrorPhase::Parse, std::string(name));
        } else {
          error = undefined_variable_error(name, scope, refs, x.span);
        }
        return false;
      });
  if (error) return tl::make_unexpected(std::move(*error));
  return {};
}

Result<void> check_vars_in_scope(const Expr& e, const ScopeSet& scope) {
  PropertyRefs refs;
  collect_property_refs(e, refs);
  return check_expr_vars_in_scope(e, scope, refs);
}

Result<void> check_return_items(const std::vector<ReturnItem>& items, const ScopeSet& scope) {
  for (const ReturnItem& item : items) {
    if (item.expr.is<StarExpr>()) {
      if (scope.empty()) {
        return tl::make_unexpected(
            query_error(QueryErrorKind::SyntaxError, QueryErrorCode::Other, ErrorPhase::Parse,
                        "RETURN * is not allowed when there are no variables in scope"));
      }
      continue;
    }
    TRY(check_vars_in_scope(item.expr, scope));
  }
  return {};
}

}  // namespace tessaryn::cypher
