// Result column and ORDER BY checks: unique column names, and ORDER BY items that reach only
// what the projection before them leaves visible.
#include <algorithm>

#include "cypher/ast/expr_text.h"
#include "cypher/ast/row_names.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"

namespace tessaryn::cypher {

namespace {

Error order_by_error(QueryErrorCode code, const char* message) {
  return query_error(QueryErrorKind::SyntaxError, code, ErrorPhase::Parse, message);
}

// Operands of binary operators, NOT and the null tests.
void push_sort_operands(const Expr& e, ExprChildren& out) {
  if (const auto* b = e.as<BinaryOpExpr>()) {
    out.push_back(&*b->left);
    out.push_back(&*b->right);
  } else if (const auto* n = e.as<NotExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNullExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNotNullExpr>()) {
    out.push_back(&*n->expr);
  }
}

// Whether `e` names a column of `items`: a variable named by an alias, or an item's expression
// itself. Its text would not do: two different expressions may print alike (every CASE prints as
// "CASE").
bool names_item(const Expr& e, const std::vector<ReturnItem>& items) {
  const auto* variable = e.as<VariableExpr>();
  for (const ReturnItem& item : items) {
    if (variable != nullptr && item.alias == variable->name) return true;
    if (expr_eq(item.expr, e)) return true;
  }
  return false;
}

// The first name `e` reads, in walk order, that `allowed` lacks, as S1, however the name is
// wrapped (a list, map, CASE, subscript, comprehension or quantifier reads it as the bare name
// does). `enter(x)` decides whether the operands of a compound expression are walked.
template <class Enter>
Result<void> check_names_allowed(const Expr& e, const ScopeSet& allowed, Enter enter) {
  std::optional<Error> error;
  walk_read_names(e, enter, [&](std::string_view name, const Expr& x) {
    if (allowed.contains(name)) return true;
    error = undefined_variable_error(name, allowed, {}, x.span);
    return false;
  });
  if (error) return tl::make_unexpected(std::move(*error));
  return {};
}

// Whether every name `e` reads outside its own bindings is one `seen` allows; `owns` tells a
// pattern's element (which reads the row's name where the row has one) that is the pattern's own.
template <class Seen, class Owns>
bool reads_only(const RowReads& reads, Seen seen, Owns owns) {
  for (const std::string& name : reads.elements) {
    if (!seen(name) && !owns(name)) return false;
  }
  const auto read = [&](const std::string& name) {
    return seen(name) || reads.elements.contains(name);
  };
  return std::all_of(reads.names.begin(), reads.names.end(), read) &&
         std::all_of(reads.in_patterns.begin(), reads.in_patterns.end(), read);
}

// The name the user sees: two columns are one when their names are, as written.
std::string column_name(const ReturnItem& item) {
  return item.alias ? written_name(*item.alias) : expr_to_written_text(item.expr);
}

}  // namespace

RowReads row_reads(const Expr& e) {
  RowReads reads;
  // Each expression with the innermost comprehension variable around it (an index into `own`,
  // -1 for none) and whether it stands in a pattern expression.
  struct At {
    const Expr* e;
    int scope;
    bool in_pattern;
  };
  std::vector<std::pair<std::string_view, int>> own;
  const auto hides = [&own](int scope, std::string_view name) {
    for (int i = scope; i >= 0; i = own[static_cast<std::size_t>(i)].second) {
      if (own[static_cast<std::size_t>(i)].first == name) return true;
    }
    return false;
  };
  const auto bind = [&own](std::string_view name, int scope) {
    own.emplace_back(name, scope);
    return static_cast<int>(own.size()) - 1;
  };
  std::vector<At> stack{{&e, -1, false}};
  ExprChildren children;
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    const Expr& x = *at.e;
    std::string_view name;
    if (const auto* v = x.as<VariableExpr>()) name = v->name;
    if (const auto* p = x.as<PropertyExpr>()) name = p->variable;
    if (const auto* h = x.as<HasLabelExpr>()) name = h->variable;
    if (!name.empty()) {
      if (!hides(at.scope, name)) (at.in_pattern ? reads.in_patterns : reads.names).emplace(name);
      continue;
    }
    if (x.is<ExistsSubqueryExpr>()) {
      reads.subquery = true;
      continue;
    }
    if (const auto* lc = x.as<ListComprehensionExpr>()) {
      stack.push_back({&*lc->list_expr, at.scope, at.in_pattern});
      const int inner = bind(lc->variable, at.scope);
      if (lc->filter) stack.push_back({&**lc->filter, inner, at.in_pattern});
      if (lc->map_expr) stack.push_back({&**lc->map_expr, inner, at.in_pattern});
      continue;
    }
    if (const auto* q = x.as<QuantifierExpr>()) {
      stack.push_back({&*q->list_expr, at.scope, at.in_pattern});
      stack.push_back({&*q->predicate, bind(q->variable, at.scope), at.in_pattern});
      continue;
    }
    ScopeSet elements;
    if (const auto* pp = x.as<PatternPredicateExpr>()) {
      collect_pattern_variables(pp->pattern, elements);
    } else if (const auto* pc = x.as<PatternComprehensionExpr>()) {
      collect_pattern_variables(pc->pattern, elements);
      if (pc->path_variable) elements.insert(*pc->path_variable);
    } else if (const auto* ex = x.as<ExistsExpr>()) {
      for (const Pattern& pattern : ex->patterns) collect_pattern_variables(pattern, elements);
    }
    const bool pattern =
        x.is<PatternPredicateExpr>() || x.is<PatternComprehensionExpr>() || x.is<ExistsExpr>();
    for (const std::string& element : elements) {
      if (!hides(at.scope, element)) reads.elements.insert(element);
    }
    children.clear();
    collect_child_exprs(x, children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({*it, at.scope, at.in_pattern || pattern});
    }
  }
  return reads;
}

Result<void> check_unique_columns(const std::vector<ReturnItem>& items) {
  ScopeSet seen;
  for (const ReturnItem& item : items) {
    if (item.expr.is<StarExpr>()) continue;
    std::string name = column_name(item);
    if (!seen.insert(name).second) {
      return tl::make_unexpected(query_error(
          QueryErrorKind::SyntaxError, QueryErrorCode::Other, ErrorPhase::Parse,
          "Multiple result columns with the same name are not supported: '" + name + "'"));
    }
  }
  return {};
}

Result<void> check_order_by_scope(const ScopeSet& scope, const std::vector<ReturnItem>& items,
                                  const std::vector<SortItem>& order_by) {
  // A star passes on the names in scope, which `allowed` holds already.
  ScopeSet allowed = scope;
  for (const ReturnItem& item : items) {
    if (item.alias) allowed.insert(*item.alias);
  }
  for (const SortItem& sort : order_by) TRY(check_sort_item_in_scope(sort.expr, allowed));
  return {};
}

Result<void> check_sort_item_in_scope(const Expr& e, const ScopeSet& allowed) {
  return check_names_allowed(e, allowed, [](const Expr&) { return true; });
}

void collect_expr_variables(const Expr& e, ScopeSet& out) {
  walk_expr(e, [&out](const Expr& x, ExprChildren& children) {
    if (const auto* v = x.as<VariableExpr>()) {
      out.insert(v->name);
    } else if (const auto* p = x.as<PropertyExpr>()) {
      out.insert(p->variable);
    } else {
      push_sort_operands(x, children);
      if (const auto* call = x.as<FunctionCallExpr>()) {
        for (const Expr& arg : call->args) children.push_back(&arg);
      }
    }
    return true;
  });
}

Result<void> check_order_by_after_aggregation(const std::vector<ReturnItem>& items,
                                              const std::vector<SortItem>& order_by) {
  ScopeSet allowed;
  for (const ReturnItem& item : items) {
    if (item.alias) allowed.insert(*item.alias);
    if (!contains_aggregate(item.expr)) collect_expr_variables(item.expr, allowed);
  }
  // A part written as an item's expression reads the item's value, which the grouped rows hold
  // (a computed grouping key's column), whatever names it reads.
  for (const SortItem& sort : order_by) {
    TRY(check_names_allowed(sort.expr, allowed, [&](const Expr& x) {
      const auto* call = x.as<FunctionCallExpr>();
      return !names_item(x, items) && (call == nullptr || !aggregate_kind(call->name));
    }));
  }
  return {};
}

Result<void> check_return_order_by(const ScopeSet& scope, const std::vector<ReturnItem>& items,
                                   const std::vector<SortItem>& sort_items, bool aggregates) {
  if (aggregates) return check_order_by_after_aggregation(items, sort_items);
  return check_order_by_scope(scope, items, sort_items);
}

Result<void> check_sort_item_projected(const Expr& e, const ScopeSet& allowed) {
  // The arguments of an aggregate call are not looked at.
  return check_names_allowed(e, allowed, [](const Expr& x) {
    const auto* call = x.as<FunctionCallExpr>();
    return call == nullptr || !aggregate_kind(call->name);
  });
}

ScopeSet names_after_projection(const std::vector<ReturnItem>& items, const ScopeSet& scope) {
  ScopeSet names;
  for (const ReturnItem& item : items) {
    if (item.alias) {
      names.insert(*item.alias);
    } else if (const auto* v = item.expr.as<VariableExpr>()) {
      names.insert(v->name);
    } else if (const auto* p = item.expr.as<PropertyExpr>()) {
      names.insert(p->variable);
    } else if (item.expr.is<StarExpr>()) {
      names.insert(scope.begin(), scope.end());
    }
  }
  return names;
}

Result<void> check_order_by_projected_rows(const std::vector<ReturnItem>& items,
                                           const std::vector<SortItem>& order_by,
                                           const ScopeSet& scope) {
  const ScopeSet allowed = names_after_projection(items, scope);
  for (const SortItem& sort : order_by) TRY(check_sort_item_projected(sort.expr, allowed));
  return {};
}

Result<void> check_order_by_distinct(const std::vector<ReturnItem>& items,
                                     const std::vector<SortItem>& order_by, bool distinct,
                                     std::string_view clause, const ScopeSet* scope) {
  if (!distinct || order_by.empty()) return {};
  // The names the rows keep (`*` keeps every name in scope), and of them the entities kept whole,
  // whose properties and labels stay readable: a variable handed on, under its alias too. A name
  // an item computes holds only that value.
  ScopeSet computed;
  ScopeSet kept;
  ScopeSet whole;
  bool star = false;
  for (const ReturnItem& item : items) {
    const auto* v = item.expr.as<VariableExpr>();
    star = star || item.expr.is<StarExpr>();
    if (v != nullptr) {
      whole.insert(v->name);
      if (item.alias) whole.insert(*item.alias);
    } else if (item.alias) {
      computed.insert(*item.alias);
    }
    if (item.alias) kept.insert(*item.alias);
  }
  const auto keeps_whole = [&](const std::string& name) {
    return !computed.contains(name) && (star || whole.contains(name));
  };
  // A pattern comprehension, pattern predicate or EXISTS runs on the kept rows (see
  // sort_over_projection): an element that names no kept name nor one bound before is the
  // pattern's own. A subquery sees the kept names; any other it names is its own.
  const auto pattern_reads_kept = [&](const Expr& pattern_expr) {
    return reads_only(
        row_reads(pattern_expr),
        [&](const std::string& name) { return kept.contains(name) || keeps_whole(name); },
        [&](const std::string& name) { return scope == nullptr || !scope->contains(name); });
  };
  for (const SortItem& sort : order_by) {
    const bool reads_kept = walk_expr(sort.expr, [&](const Expr& x, ExprChildren& children) {
      if (names_item(x, items) || x.is<LiteralExpr>() || x.is<ParameterExpr>()) return true;
      if (const auto* v = x.as<VariableExpr>())
        return kept.contains(v->name) || keeps_whole(v->name);
      if (const auto* p = x.as<PropertyExpr>()) return keeps_whole(p->variable);
      if (const auto* h = x.as<HasLabelExpr>()) return keeps_whole(h->variable);
      if (x.is<PatternPredicateExpr>() || x.is<PatternComprehensionExpr>() || x.is<ExistsExpr>() ||
          x.is<ExistsSubqueryExpr>())
        return pattern_reads_kept(x);
      // Any other kind that is no item itself reads only through its operands.
      return push_operands(x, children);
    });
    if (reads_kept) continue;
    return tl::make_unexpected(query_error(
        QueryErrorKind::SyntaxError, QueryErrorCode::UndefinedVariable, ErrorPhase::Parse,
        "ORDER BY references a variable not in " + std::string(clause) + " DISTINCT"));
  }
  return {};
}

Result<void> check_order_by_aggregates(const std::vector<SortItem>& order_by) {
  for (const SortItem& sort : order_by) {
    if (contains_aggregate(sort.expr)) {
      return tl::make_unexpected(
          order_by_error(QueryErrorCode::InvalidAggregation,
                         "aggregation functions are not allowed in ORDER BY when there is no "
                         "aggregation in the preceding WITH/RETURN"));
    }
  }
  return {};
}

Result<void> check_order_by_return(const std::vector<ReturnItem>& items,
                                   const std::vector<SortItem>& order_by, const ScopeSet* scope) {
  // The names the grouped rows hand on: the aliases, and the variables handed on whole.
  ScopeSet projected;
  for (const ReturnItem& item : items) {
    if (item.alias) projected.insert(*item.alias);
    if (const auto* v = item.expr.as<VariableExpr>()) projected.insert(v->name);
  }
  const auto reads_projected = [&](const Expr& part) {
    return reads_only(
        row_reads(part), [&](const std::string& name) { return projected.contains(name); },
        [&](const std::string& name) { return scope == nullptr || !scope->contains(name); });
  };
  std::vector<const Expr*> parts;
  for (const SortItem& sort : order_by) {
    if (!contains_aggregate(sort.expr)) continue;
    parts.clear();
    collect_non_aggregated_vars(sort.expr, parts);
    for (const Expr* part : parts) {
      if (!names_item(*part, items) && !reads_projected(*part)) {
        return tl::make_unexpected(order_by_error(QueryErrorCode::UndefinedVariable,
                                                  "ORDER BY references a variable not in RETURN"));
      }
    }
  }
  return {};
}

}  // namespace tessaryn::cypher
