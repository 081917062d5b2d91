// Statement planning: the dispatch over statement kinds and the MATCH statement (patterns,
// OPTIONAL MATCH, WHERE, the clauses up to RETURN and the RETURN tail).
#include "cypher/planner/statement.h"

#include "cypher/planner/match_parts.h"
#include "cypher/planner/pattern.h"

namespace tessaryn::cypher {

namespace {

// ---- WHERE of a MATCH statement

// Checks the WHERE, lets property indexes answer its equalities, and filters on the rest.
Result<PlanOp> plan_match_where(sqlite::Connection& conn, const Expr& where, PlanOp plan,
                                const VarKindMap& kinds, const ScopeSet& scope, bool is_subquery) {
  if (contains_aggregate(where)) {
    return tl::make_unexpected(query_error(QueryErrorKind::SyntaxError,
                                           QueryErrorCode::InvalidAggregation, ErrorPhase::Parse,
                                           "aggregation functions are not allowed in WHERE"));
  }
  if (const auto* v = where.as<VariableExpr>()) {
    auto kind = kinds.find(v->name);
    if (kind != kinds.end() && kind->second != VarKind::Path) {
      return tl::make_unexpected(query_error(
          QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
          ErrorPhase::SemanticAnalysis, "a single node pattern is not a valid predicate"));
    }
  }
  TRY(check_vars_in_scope(where, scope));
  TRY(check_expression(where, kinds));
  if (!is_subquery) TRY(check_predicate_expr(where, scope));

  return plan_first_match_where(conn, std::move(plan), where);
}

// ---- the clauses between MATCH and RETURN

// What the clauses of a MATCH statement track between MATCH and RETURN.
struct ClauseState {
  ScopeSet scope;
  VarKindMap& kinds;
  ProjectedNames projected;
};

Result<PlanOp> plan_clause(sqlite::Connection& conn, PlanOp plan, const IntermediateClause& clause,
                           ClauseState& state) {
  const BoundKinds bound{state.kinds, state.projected};
  if (const auto* unwind = std::get_if<UnwindClause>(&clause)) {
    const Expr* list = &unwind->expr;
    TRY(check_pattern_expr_bindings(std::span(&list, 1), bound));
    return plan_unwind(std::move(plan), unwind->expr, unwind->alias, state.scope);
  }
  if (const auto* with = std::get_if<WithClause>(&clause)) {
    for (const ReturnItem& item : with->items) TRY(check_no_pattern_expr(item.expr));
    TRY(check_with_items_bindings(*with, bound));
    TRY_ASSIGN(plan, plan_with(conn, std::move(plan), *with, &state.scope));
    hand_on_with_names(*with, state.scope, state.projected, &state.kinds);
    TRY(check_with_filter_bindings(*with, BoundKinds{state.kinds, state.projected}));
    return plan;
  }
  const auto& match = std::get<IntermediateMatch>(clause);
  TRY(check_match_clause_kinds(match.patterns, match.optional_patterns, match.where_clause,
                               state.kinds, state.projected));
  if (match.where_clause) TRY(check_expression(*match.where_clause, state.kinds));
  TRY_ASSIGN(plan, plan_intermediate_match(conn, std::move(plan), match, state.scope));
  for (const Pattern& pattern : match.patterns) collect_pattern_variables(pattern, state.scope);
  for (const OptionalMatch& optional : match.optional_patterns) {
    for (const Pattern& pattern : optional.patterns) {
      collect_pattern_variables(pattern, state.scope);
    }
  }
  return plan;
}

// ---- the MATCH statement

Result<PlanOp> plan_match_statement(sqlite::Connection& conn, const MatchStatement& m,
                                    const ScopeSet* outer) {
  const std::vector<ReturnItem>& items = m.return_clause.items;
  TRY_ASSIGN(VarKindMap kinds, pattern_var_kinds(m.patterns));
  for (const ReturnItem& item : items) TRY(check_expression(item.expr, kinds));
  const ProjectedNames none;
  TRY(check_match_clause_kinds(m.patterns, m.optional_patterns, m.where_clause, kinds, none));

  PlanOp plan = SingleRowOp{};
  if (!m.patterns.empty()) {
    TRY_ASSIGN(plan, plan_match_patterns(conn, m.patterns));
  }
  // A subquery also sees the names of the row it runs for.
  ScopeSet scope = outer != nullptr ? *outer : ScopeSet{};
  for (const Pattern& pattern : m.patterns) collect_pattern_variables(pattern, scope);

  // The WHERE belongs to the MATCH: it sees the MATCH's names, not those its OPTIONAL MATCH
  // parts bind, and they run only for the rows it keeps.
  if (m.where_clause) {
    TRY_ASSIGN(plan, plan_match_where(conn, *m.where_clause, std::move(plan), kinds, scope,
                                      outer != nullptr));
  }
  TRY_ASSIGN(plan, join_optional_matches(conn, std::move(plan), m.optional_patterns, scope,
                                         /*scope_known=*/true));

  ClauseState state{std::move(scope), kinds, {}};
  for (const IntermediateClause& clause : m.intermediate_clauses) {
    TRY_ASSIGN(plan, plan_clause(conn, std::move(plan), clause, state));
    TRY(check_plan_depth(plan));
  }

  // The RETURN of a MATCH statement alone refuses a pattern predicate among its items.
  for (const ReturnItem& item : items) TRY(check_no_pattern_expr(item.expr));
  const BoundKinds bound{state.kinds, state.projected};
  return plan_return_projection(conn, std::move(plan), m.return_clause, m.order_by, m.skip, m.limit,
                                &state.scope, &bound);
}

}  // namespace

Result<PlanOp> plan_statement(sqlite::Connection& conn, const Statement& statement,
                              const ScopeSet* outer, const ExecutionContext* ctx) {
  const Statement* s = &statement;
  while (const auto* explain = s->as<ExplainStatement>()) s = &*explain->statement;

  return std::visit(
      [&](const auto& kind) -> Result<PlanOp> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, MatchStatement>) {
          return plan_match_statement(conn, kind, outer);
        } else if constexpr (std::is_same_v<K, UnwindStatement>) {
          return plan_unwind_statement(conn, kind);
        } else if constexpr (std::is_same_v<K, ReturnStatement>) {
          return plan_return_statement(conn, kind);
        } else if constexpr (std::is_same_v<K, UnionStatement>) {
          return plan_union(conn, kind, outer, ctx);
        } else if constexpr (std::is_same_v<K, MultiClauseStatement>) {
          return plan_multi_clause(conn, kind, ctx);
        } else if constexpr (std::is_same_v<K, CreateIndexStatement>) {
          return PlanOp(CreateIndexOp{kind.label, kind.properties});
        } else if constexpr (std::is_same_v<K, DropIndexStatement>) {
          return PlanOp(DropIndexOp{kind.label, kind.properties});
        } else if constexpr (std::is_same_v<K, CallStatement>) {
          // A standalone CALL is planned through `plan`; here it can only be a UNION part.
          return tl::make_unexpected(query_error(
              QueryErrorKind::SemanticError, QueryErrorCode::Other, ErrorPhase::SemanticAnalysis,
              "CALL is not supported as a part of a UNION"));
        } else if constexpr (std::is_same_v<K, ExplainStatement>) {
          throw_internal_error("EXPLAIN left after unwrapping");
        } else {
          return plan_write_statement(conn, *s);
        }
      },
      static_cast<const Statement::variant&>(*s));
}

}  // namespace tessaryn::cypher
