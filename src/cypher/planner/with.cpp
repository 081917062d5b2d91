// WITH planning: a projection between clauses, with its aggregation, ORDER BY, WHERE, DISTINCT,
// SKIP and LIMIT, stacked over the plan so far.
#include "cypher/ast/expr_text.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/statement.h"

namespace tessaryn::cypher {

namespace {

Error with_error(QueryErrorCode code, std::string message) {
  return query_error(QueryErrorKind::SyntaxError, code, ErrorPhase::Parse, std::move(message));
}

}  // namespace

bool alias_in_pattern_expr(const Expr& e, const std::vector<ReturnItem>& items) {
  bool aliases = false;
  for (const ReturnItem& item : items) aliases = aliases || item.alias.has_value();
  if (!aliases) return false;
  const RowReads reads = row_reads(e);
  return reads.subquery || std::any_of(items.begin(), items.end(), [&](const ReturnItem& item) {
           return item.alias &&
                  (reads.in_patterns.contains(*item.alias) || reads.elements.contains(*item.alias));
         });
}

std::vector<std::string> names_carried_beside(std::span<const Expr* const> exprs,
                                              const std::vector<ReturnItem>& items,
                                              const ScopeSet& available) {
  ScopeSet handed_on;
  for (const ReturnItem& item : items) {
    if (item.expr.is<StarExpr>()) return {};
    if (item.alias) {
      handed_on.insert(*item.alias);
    } else if (const auto* v = item.expr.as<VariableExpr>()) {
      handed_on.insert(v->name);
    }
  }
  ScopeSet read;
  bool reads_any = false;
  for (const Expr* e : exprs) {
    RowReads reads = row_reads(*e);
    read.merge(reads.names);
    read.merge(reads.in_patterns);
    read.merge(reads.elements);
    reads_any = reads_any || reads.subquery;
  }
  std::vector<std::string> kept;
  for (const std::string& name : reads_any ? available : read) {
    if (available.contains(name) && !handed_on.contains(name)) kept.push_back(name);
  }
  return kept;
}

namespace {

// Whether `e` tests the labels of an alias whose item is no variable. A label test names a
// variable, never an expression, so such a WHERE runs on the projected columns instead.
bool labels_of_computed_alias(const Expr& e, const std::vector<ReturnItem>& items) {
  return !walk_expr(e, [&items](const Expr& x, ExprChildren& children) {
    if (const auto* h = x.as<HasLabelExpr>()) {
      for (const ReturnItem& item : items) {
        if (item.alias == h->variable && !item.expr.is<VariableExpr>()) return false;
      }
    }
    std::vector<const Expr*> all;
    collect_child_exprs(x, all);
    children.insert(children.end(), all.begin(), all.end());
    return true;
  });
}

// The incoming names that a WHERE on the projected columns reads but the WITH does not hand
// on (names_carried_beside). Without a known scope (after YIELD *) none is carried: a pattern's
// element that no earlier clause bound is a new variable, which a carried Null would bind.
std::vector<std::string> names_kept_for_where(const WithClause& with, const ScopeSet* scope) {
  if (scope == nullptr) return {};
  const Expr* where = &*with.where_clause;
  return names_carried_beside(std::span(&where, 1), with.items, *scope);
}

// The items of a projection that reads the columns a projection of `items` made, as it made
// them.
std::vector<ReturnItem> items_reread(const std::vector<ReturnItem>& items) {
  std::vector<ReturnItem> reread;
  reread.reserve(items.size());
  for (const ReturnItem& item : items) {
    reread.push_back(item.alias ? ReturnItem{Expr(VariableExpr{*item.alias}), std::nullopt}
                                : ReturnItem{item.expr, std::nullopt});
  }
  return reread;
}

Result<void> check_with_items(const WithClause& with) {
  TRY(check_unique_columns(with.items));
  for (const ReturnItem& item : with.items) {
    if (item.alias || item.expr.is<PropertyExpr>() || item.expr.is<VariableExpr>() ||
        item.expr.is<StarExpr>()) {
      continue;
    }
    return tl::make_unexpected(with_error(QueryErrorCode::NoExpressionAlias,
                                          "expression in WITH must be aliased (use AS)"));
  }
  // Aggregates in the WHERE of a WITH would be evaluated per row.
  if (with.where_clause && contains_aggregate(*with.where_clause)) {
    return tl::make_unexpected(with_error(QueryErrorCode::InvalidAggregation,
                                          "aggregation functions are not allowed in WHERE"));
  }
  return {};
}

// The WHERE reads the names in scope and the aliases, unless it filters the projected rows.
Result<void> check_with_where(const WithClause& with, const ScopeSet& scope,
                              bool filters_projected_rows) {
  ScopeSet allowed = names_after_projection(with.items, scope);
  if (!filters_projected_rows) allowed.insert(scope.begin(), scope.end());
  return check_vars_in_scope(*with.where_clause, allowed);
}

Result<void> check_aggregates_projected(const WithClause& with) {
  ScopeSet projected;
  for (const ReturnItem& item : with.items) {
    if (!contains_aggregate(item.expr)) continue;
    projected.insert(expr_to_text(item.expr));
    if (item.alias) projected.insert(*item.alias);
  }
  std::vector<const Expr*> calls;
  for (const SortItem& sort : with.order_by) {
    calls.clear();
    collect_aggregate_calls(sort.expr, calls);
    for (const Expr* call : calls) {
      if (!projected.contains(expr_to_text(*call))) {
        return tl::make_unexpected(
            with_error(QueryErrorCode::UndefinedVariable,
                       "ORDER BY contains an aggregation that is not projected in WITH"));
      }
    }
  }
  return {};
}

// False when a projected value can never be a node, a relationship or Null: a number, text or
// boolean literal, a list or map literal, an operator's result, or a property of a name that
// `kinds` gives a node or relationship. Null matches nothing where a pattern names it, and a
// property of any other name may read a map's member, so both are known only when they run.
bool projects_entity(const Expr& e, const VarKindMap& kinds) {
  if (const auto* literal = e.as<LiteralExpr>()) {
    return std::holds_alternative<LiteralValue::Null>(literal->value);
  }
  if (const auto* property = e.as<PropertyExpr>()) {
    const auto found = kinds.find(property->variable);
    return found == kinds.end() ||
           (found->second != VarKind::Node && found->second != VarKind::Relationship);
  }
  return !(e.is<BinaryOpExpr>() || e.is<ListExpr>() || e.is<MapLiteralExpr>());
}

}  // namespace

void hand_on_with_names(const WithClause& with, ScopeSet& scope, ProjectedNames& projected,
                        VarKindMap* kinds) {
  const ScopeSet incoming = std::move(scope);
  const ProjectedNames incoming_projected = std::move(projected);
  VarKindMap incoming_kinds;
  if (kinds != nullptr) incoming_kinds = std::move(*kinds);
  scope.clear();
  projected.clear();
  if (kinds != nullptr) kinds->clear();
  // Sets or clears what `to` holds for `name` as `from` has it.
  const auto take = [](auto& to, const auto& from, const std::string& from_name,
                       const std::string& name) {
    const auto found = from.find(from_name);
    if (found != from.end()) {
      to.insert_or_assign(name, found->second);
    } else {
      to.erase(name);
    }
  };
  // Of an item and the star that both hand on a name, the later one's value is the name's.
  for (const ReturnItem& item : with.items) {
    if (item.expr.is<StarExpr>()) {
      for (const std::string& name : incoming) {
        scope.insert(name);
        take(projected, incoming_projected, name, name);
        if (kinds != nullptr) take(*kinds, incoming_kinds, name, name);
      }
      continue;
    }
    std::string name;
    const auto* variable = item.expr.as<VariableExpr>();
    if (item.alias) {
      name = *item.alias;
    } else if (const auto* property = item.expr.as<PropertyExpr>()) {
      name = property->variable + "." + property->key;
    } else if (variable != nullptr) {
      name = variable->name;
    } else {
      continue;
    }
    projected[name] = projects_entity(item.expr, incoming_kinds);
    // A node, relationship or path keeps its kind under the name it goes by now; any other
    // value has none: what it holds is known only when it runs.
    if (kinds != nullptr) {
      if (variable != nullptr) {
        take(*kinds, incoming_kinds, variable->name, name);
      } else {
        kinds->erase(name);
      }
    }
    scope.insert(std::move(name));
  }
}

Result<PlanOp> plan_with(sqlite::Connection& conn, PlanOp input, const WithClause& with,
                         const ScopeSet* scope) {
  TRY(check_with_items(with));
  if (scope != nullptr) {
    for (const ReturnItem& item : with.items) {
      if (!item.expr.is<StarExpr>()) TRY(check_vars_in_scope(item.expr, *scope));
    }
  }
  bool aggregates = false;
  for (const ReturnItem& item : with.items) {
    if (contains_aggregate(item.expr)) {
      aggregates = true;
      break;
    }
  }
  // Rows grouped by `*` group by the names it stands for; a name another item also takes is
  // one item's alone (WITH *, 1 AS n hands on no column of the n bound before).
  const bool spell = aggregates || star_shares_a_name(with.items, scope);
  std::vector<ReturnItem> spelled;
  if (spell) spelled = spell_out_star(with.items, scope);
  const std::vector<ReturnItem>& items = spell ? spelled : with.items;
  // A WHERE filters the rows that SKIP and LIMIT keep, so with either it runs after them.
  const bool cut = with.skip.has_value() || with.limit.has_value();
  PlanOp plan = std::move(input);
  // A WHERE above the projection reads the projected columns as they are, and the incoming
  // names in `kept_for_where`; one below it reads the incoming rows, each alias standing for its
  // expression.
  std::optional<Expr> filter_above;
  std::vector<std::string> kept_for_where;
  bool cut_below_projection = false;
  // A sort key whose patterns read a projected name sorts the projected rows.
  std::optional<SortOverProjection> sort_above;
  if (!aggregates) {
    if (!with.order_by.empty()) {
      TRY(check_order_by_aggregates(with.order_by));
      TRY(check_order_by_distinct(items, with.order_by, with.distinct, "WITH", scope));
      if (scope != nullptr) TRY(check_order_by_scope(*scope, with.items, with.order_by));
      sort_above = sort_over_projection(with.order_by, items, false, with.distinct, scope, plan);
    }
    std::optional<Expr> filter_below;
    if (with.where_clause) {
      if (cut && with.distinct) {
        // Rows that DISTINCT merges exist only after the projection.
        filter_above = *with.where_clause;
      } else if (alias_in_pattern_expr(*with.where_clause, with.items) ||
                 labels_of_computed_alias(*with.where_clause, with.items) || (sort_above && cut)) {
        // Sorted above the projection, the rows are cut there, and the WHERE runs after.
        filter_above = *with.where_clause;
        kept_for_where = names_kept_for_where(with, scope);
      } else {
        filter_below = substitute_aliases(*with.where_clause, with.items);
      }
    }
    if (filter_below && !cut) {
      plan = FilterOp{std::move(*filter_below), std::move(plan)};
      filter_below.reset();
    }
    if (!with.order_by.empty() && !sort_above) {
      std::vector<SortItem> sort_items =
          sort_items_below_projection(with.order_by, with.items, plan);
      plan = SortOp{std::move(sort_items), std::move(plan)};
    }
    if (filter_below) {
      // The projection keeps one row for each: the cut may come first, so that the WHERE
      // still reads the incoming rows.
      TRY_ASSIGN(plan, plan_skip_limit(conn, std::move(plan), with.skip, with.limit));
      cut_below_projection = true;
      plan = FilterOp{std::move(*filter_below), std::move(plan)};
    }
  } else {
    TRY_ASSIGN(AggregationSplit split, split_aggregation(items));
    plan = AggregateOp{std::move(split.group_keys), std::move(split.aggregates), std::move(plan)};
    if (!with.order_by.empty()) {
      TRY(check_order_by_after_aggregation(items, with.order_by));
      TRY(check_aggregates_projected(with));
      TRY(check_order_by_distinct(items, with.order_by, with.distinct, "WITH", scope));
      sort_above = sort_over_projection(with.order_by, items, true, with.distinct, scope, plan);
      if (!sort_above) {
        std::vector<SortItem> sort_items = sort_items_below_projection(with.order_by, items, plan);
        plan = SortOp{std::move(sort_items), std::move(plan)};
      }
    }
    if (with.where_clause) filter_above = *with.where_clause;
  }
  // The incoming names the WHERE and the sort keys read beside the items.
  std::vector<std::string> carried = kept_for_where;
  if (sort_above) {
    for (std::string& name : sort_above->carried) {
      if (std::find(carried.begin(), carried.end(), name) == carried.end()) {
        carried.push_back(std::move(name));
      }
    }
  }
  std::vector<ReturnItem> projected = items_read_over(items, plan);
  for (const std::string& name : carried) {
    projected.push_back(ReturnItem{Expr(VariableExpr{name}), std::nullopt});
  }
  plan = ProjectOp{std::move(projected), false, std::move(plan)};
  if (sort_above) plan = SortOp{std::move(sort_above->keys), std::move(plan)};
  // The carried names go once the Sort and the WHERE that read them have run, before DISTINCT
  // compares the rows; a WHERE after the cut reads them there (never with DISTINCT).
  const bool carried_past_cut = filter_above && cut && !kept_for_where.empty();
  auto drop_carried = [&](PlanOp p) -> PlanOp {
    if (carried.empty()) return p;
    return ProjectOp{items_reread(items), false, std::move(p)};
  };
  if (filter_above && !cut) plan = FilterOp{std::move(*filter_above), std::move(plan)};
  if (!carried_past_cut) plan = drop_carried(std::move(plan));
  if (with.distinct) plan = DistinctOp{std::move(plan)};
  if (!cut_below_projection) {
    TRY_ASSIGN(plan, plan_skip_limit(conn, std::move(plan), with.skip, with.limit));
  }
  if (filter_above && cut) {
    plan = FilterOp{std::move(*filter_above), std::move(plan)};
    if (carried_past_cut) plan = drop_carried(std::move(plan));
  }
  // Checked last, as the WHERE comes last in the clause.
  if (with.where_clause && scope != nullptr) {
    TRY(check_with_where(with, *scope, aggregates || (cut && with.distinct)));
  }
  return plan;
}

}  // namespace tessaryn::cypher
