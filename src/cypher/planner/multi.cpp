// Multi-clause planning: statements that chain reading, writing and CALL clauses, planned clause
// by clause in source order over one state, each clause checked against what the clauses before
// it bound, then its operators put over the plan so far.
#include <algorithm>
#include <optional>
#include <string>

#include "cypher/ast/expr_text.h"
#include "cypher/planner/create_pattern.h"
#include "cypher/planner/match_parts.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/statement.h"
#include "cypher/planner/write_clauses.h"

namespace tessaryn::cypher {

namespace {

// What the clauses of one statement hand on to the clauses after them.
struct MultiState {
  const ExecutionContext* ctx = nullptr;  // whose registered procedures CALL clauses find
  std::optional<PlanOp> plan;             // none until the first clause
  ScopeSet scope;
  // A YIELD * of a procedure the planner does not know (it fails when it runs) bound columns
  // that no name lists, so the scope cannot refuse a name; a WITH * carries that on, any other
  // WITH lists its names again.
  bool scope_unknown = false;
  // Kinds of the names in scope that a MATCH pattern bound; a WITH hands on those of the names
  // it keeps, under the names it gives them.
  VarKindMap kinds;
  // The names the latest WITH projected, false for a scalar (see ProjectedNames).
  ProjectedNames projected;
  CreateBindings creates;

  // The plan so far, or `first` when nothing is planned yet.
  PlanOp take_plan(PlanOp first) {
    PlanOp taken = plan ? std::move(*plan) : std::move(first);
    plan.reset();
    return taken;
  }
};

Error syntax_error(QueryErrorCode code, std::string message) {
  return query_error(QueryErrorKind::SyntaxError, code, ErrorPhase::Parse, std::move(message));
}

Error requires_match_error(const char* clause) {
  return query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis,
                     std::string(clause) + " requires preceding MATCH");
}

// ---- reading clauses

// A MATCH may not rebind a path the latest WITH projected, nor bind as a node or relationship a
// name it projected as a scalar.
Result<void> refuse_projected_rebinding(const std::vector<Pattern>& patterns,
                                        const MultiState& state) {
  for (const Pattern& pattern : patterns) {
    if (pattern.path_variable && state.projected.contains(*pattern.path_variable)) {
      return tl::make_unexpected(
          syntax_error(QueryErrorCode::VariableAlreadyBound,
                       "variable `" + *pattern.path_variable + "` already bound"));
    }
    for (const PatternElement& element : pattern.elements) {
      const auto& variable = std::visit([](const auto& e) -> const auto& { return e.variable; },
                                        static_cast<const PatternElement::variant&>(element));
      if (!variable) continue;
      auto found = state.projected.find(*variable);
      if (found != state.projected.end() && !found->second) {
        return tl::make_unexpected(scalar_rebinding_error(*variable));
      }
    }
  }
  return {};
}

Result<void> plan_match(sqlite::Connection& conn, const MatchClause& match, MultiState& state) {
  TRY(refuse_projected_rebinding(match.patterns, state));
  for (const OptionalMatch& optional : match.optional_patterns) {
    TRY(refuse_projected_rebinding(optional.patterns, state));
  }
  TRY(check_match_clause_kinds(match.patterns, match.optional_patterns, match.where_clause,
                               state.kinds, state.projected));
  if (match.where_clause) TRY(check_where_has_no_aggregate(*match.where_clause));
  ScopeSet known = collect_pattern_variables(match.patterns);
  if (state.plan) known.insert(state.scope.begin(), state.scope.end());
  std::optional<PlanOp> planned;
  if (state.plan && !match.patterns.empty() && !state.scope_unknown) {
    // The new patterns run once per row of the plan so far, seeing its bindings. The WHERE
    // belongs to the MATCH: it sees the MATCH's names, not those its OPTIONAL MATCH parts bind,
    // and they run only for the rows it keeps.
    TRY_ASSIGN(planned, join_match_parts(conn, std::move(*state.plan), match.patterns,
                                         match.where_clause, state.scope));
    if (match.where_clause) TRY(check_vars_in_scope(*match.where_clause, known));
  } else {
    const bool first = !state.plan;
    TRY_ASSIGN(PlanOp part, plan_match_patterns(conn, match.patterns));
    planned = std::move(part);
    if (match.where_clause && !state.scope_unknown) {
      TRY(check_vars_in_scope(*match.where_clause, known));
    }
    if (state.plan) {
      if (match.patterns.empty()) {
        planned = std::move(*state.plan);
      } else {
        planned = CorrelatedJoinOp{std::move(*state.plan), std::move(*planned), false};
      }
    }
    if (match.where_clause) {
      // The first MATCH's WHERE is planned as a MATCH statement's is.
      if (first) {
        planned = plan_first_match_where(conn, std::move(*planned), *match.where_clause);
      } else {
        planned = FilterOp{*match.where_clause, std::move(*planned)};
      }
    }
  }
  PlanOp plan = std::move(*planned);
  TRY_ASSIGN(state.plan, join_optional_matches(conn, std::move(plan), match.optional_patterns,
                                               known, !state.scope_unknown));

  for (const Pattern& pattern : match.patterns) collect_pattern_variables(pattern, state.scope);
  for (const OptionalMatch& optional : match.optional_patterns) {
    for (const Pattern& pattern : optional.patterns) {
      collect_pattern_variables(pattern, state.scope);
    }
  }
  return {};
}

// ORDER BY of a WITH may read the names in scope, the WITH's aliases and the texts of its
// items; sort items that aggregate are left to WITH planning.
Result<void> check_with_order_by(const WithClause& with, const ScopeSet& scope) {
  ScopeSet allowed = scope;
  for (const ReturnItem& item : with.items) {
    if (item.alias) allowed.insert(*item.alias);
    allowed.insert(expr_to_text(item.expr));
  }
  for (const SortItem& sort : with.order_by) {
    if (contains_aggregate(sort.expr)) continue;
    if (!check_vars_in_scope(sort.expr, allowed)) {
      return tl::make_unexpected(syntax_error(QueryErrorCode::UndefinedVariable,
                                              "ORDER BY references a variable not in scope"));
    }
  }
  return {};
}

Result<void> plan_with_clause(sqlite::Connection& conn, const WithClause& with, MultiState& state) {
  if (!with.order_by.empty() && !state.scope_unknown) TRY(check_with_order_by(with, state.scope));
  TRY(check_with_items_bindings(with, BoundKinds{state.kinds, state.projected}));
  TRY_ASSIGN(PlanOp plan, plan_with(conn, state.take_plan(EmptyRowOp{}), with,
                                    state.scope_unknown ? nullptr : &state.scope));
  state.plan = std::move(plan);

  // The WITH's items replace the scope; `*` carries the incoming names (and whether they are
  // known) over.
  hand_on_with_names(with, state.scope, state.projected, &state.kinds);
  TRY(check_with_filter_bindings(with, BoundKinds{state.kinds, state.projected}));
  const bool star = std::any_of(with.items.begin(), with.items.end(),
                                [](const ReturnItem& item) { return item.expr.is<StarExpr>(); });
  if (!star) state.scope_unknown = false;
  return {};
}

Result<void> plan_unwind_clause(const UnwindClause& unwind, MultiState& state) {
  TRY_ASSIGN(PlanOp plan, plan_unwind(state.take_plan(EmptyRowOp{}), unwind.expr, unwind.alias,
                                      state.scope, !state.scope_unknown));
  state.plan = std::move(plan);
  return {};
}

Result<void> plan_call_clause(const CallClause& call, MultiState& state) {
  const auto implicit_error = [] {
    return syntax_error(QueryErrorCode::InvalidArgumentPassingMode,
                        "implicit argument passing is not allowed with YIELD");
  };
  // YIELD * stands for every column of the procedure, as the list of them would.
  std::optional<std::vector<YieldItem>> listed = call.yield_items;
  std::optional<ProcedureSignature> signature;
  if (call.yield_star) {
    if (call.implicit_args) return tl::make_unexpected(implicit_error());
    signature = find_signature(state.ctx, call.procedure_name);
    if (signature) listed = every_column(*signature);
  }
  std::vector<YieldItem> yields;
  if (listed) {
    ScopeSet produced;
    for (const YieldItem& item : *listed) {
      const std::string& name = item.alias ? *item.alias : item.name;
      if (state.scope.contains(name) || !produced.insert(name).second) {
        return tl::make_unexpected(syntax_error(QueryErrorCode::VariableAlreadyBound,
                                                "variable `" + name + "` already declared"));
      }
    }
    yields = std::move(*listed);
    if (call.implicit_args) return tl::make_unexpected(implicit_error());
  }
  for (const Expr& arg : call.args) {
    if (contains_aggregate(arg)) {
      return tl::make_unexpected(syntax_error(QueryErrorCode::InvalidAggregation,
                                              "aggregation functions are not allowed in CALL "
                                              "arguments"));
    }
  }
  for (const YieldItem& item : yields) state.scope.insert(item.alias ? *item.alias : item.name);
  if (call.yield_star && !signature) state.scope_unknown = true;
  state.plan =
      CallOp{call.procedure_name, call.args, std::move(yields), state.take_plan(SingleRowOp{})};
  return {};
}

// ---- writing clauses

Result<void> plan_create_clause(const CreateClause& create, MultiState& state) {
  TRY(check_create_patterns(create.patterns, state.scope));
  const auto rebound = [&state](const std::optional<std::string>& name) {
    return name && (state.scope.contains(*name) || state.creates.bound.contains(*name));
  };
  for (const Pattern& pattern : create.patterns) {
    // A lone node would create nothing new; a relationship variable names a new relationship.
    // Node variables of longer patterns name endpoints, bound or new.
    const std::optional<std::string>* refused = nullptr;
    if (pattern.elements.size() == 1) {
      const auto* node = std::get_if<NodePattern>(&pattern.elements.front());
      if (node != nullptr && rebound(node->variable)) refused = &node->variable;
    } else {
      for (const PatternElement& element : pattern.elements) {
        const auto* rel = std::get_if<RelPattern>(&element);
        if (rel != nullptr && rebound(rel->variable)) {
          refused = &rel->variable;
          break;
        }
      }
    }
    if (refused != nullptr) {
      return tl::make_unexpected(syntax_error(QueryErrorCode::VariableAlreadyBound,
                                              "variable `" + **refused + "` already bound"));
    }
  }
  TRY_ASSIGN(std::vector<PlanOp> ops,
             plan_create_operators(create.patterns, state.creates, state.scope));
  if (state.plan) {
    state.plan = MatchCreateOp{std::move(ops), std::move(*state.plan)};
  } else if (ops.size() == 1) {
    state.plan = std::move(ops.front());
  } else {
    state.plan = CreateSequenceOp{std::move(ops)};
  }
  for (const Pattern& pattern : create.patterns) collect_pattern_variables(pattern, state.scope);
  return {};
}

Result<void> plan_merge_clause(const MergeClause& merge, MultiState& state) {
  TRY(check_merge_pattern(merge.pattern, state.scope, merge.on_create, merge.on_match));
  TRY(check_merge_bound_vars(merge.pattern, state.scope));
  for (const PatternElement& element : merge.pattern.elements) {
    const auto* rel = std::get_if<RelPattern>(&element);
    if (rel != nullptr && rel->var_length) {
      return tl::make_unexpected(
          syntax_error(QueryErrorCode::CreatingVarLength,
                       "variable-length relationships are not allowed in MERGE"));
    }
  }
  TRY(check_merge_shape(merge.pattern));
  if (state.plan) {
    TRY(check_merge_ends_named(merge.pattern));
    state.plan =
        MatchMergeOp{merge.pattern, merge.on_create, merge.on_match, std::move(*state.plan)};
  } else {
    state.plan = MergeOp{merge.pattern, merge.on_create, merge.on_match};
  }
  collect_pattern_variables(merge.pattern, state.scope);
  return {};
}

Result<void> plan_set_clause(const SetClause& set, MultiState& state) {
  TRY(check_set_items(set.items, state.scope));
  if (!state.plan) return tl::make_unexpected(requires_match_error("SET"));
  state.plan = plan_set_items(std::move(*state.plan), set.items);
  return {};
}

Result<void> plan_remove_clause(const RemoveClause& remove, MultiState& state) {
  if (!state.plan) return tl::make_unexpected(requires_match_error("REMOVE"));
  state.plan = RemoveOp{remove.items, std::move(*state.plan)};
  return {};
}

Result<void> plan_delete_clause(const DeleteClause& del, MultiState& state) {
  TRY(check_delete_targets(del.exprs, state.scope));
  if (!state.plan) return tl::make_unexpected(requires_match_error("DELETE"));
  state.plan = DeleteOp{del.exprs, del.detach, std::move(*state.plan)};
  return {};
}

Result<void> plan_clause(sqlite::Connection& conn, const Clause& clause, MultiState& state) {
  // MATCH and WITH check theirs as they are planned: they bind names of their own.
  if (!std::holds_alternative<MatchClause>(clause) && !std::holds_alternative<WithClause>(clause)) {
    std::vector<const Expr*> exprs;
    collect_clause_exprs(clause, exprs);
    TRY(check_pattern_expr_bindings(exprs, BoundKinds{state.kinds, state.projected}));
  }
  return std::visit(
      [&](const auto& c) -> Result<void> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, MatchClause>) {
          return plan_match(conn, c, state);
        } else if constexpr (std::is_same_v<C, WithClause>) {
          return plan_with_clause(conn, c, state);
        } else if constexpr (std::is_same_v<C, UnwindClause>) {
          return plan_unwind_clause(c, state);
        } else if constexpr (std::is_same_v<C, CallClause>) {
          return plan_call_clause(c, state);
        } else if constexpr (std::is_same_v<C, CreateClause>) {
          return plan_create_clause(c, state);
        } else if constexpr (std::is_same_v<C, MergeClause>) {
          return plan_merge_clause(c, state);
        } else if constexpr (std::is_same_v<C, SetClause>) {
          return plan_set_clause(c, state);
        } else if constexpr (std::is_same_v<C, RemoveClause>) {
          return plan_remove_clause(c, state);
        } else {
          static_assert(std::is_same_v<C, DeleteClause>);
          return plan_delete_clause(c, state);
        }
      },
      static_cast<const Clause::variant&>(clause));
}

}  // namespace

Result<PlanOp> plan_multi_clause(sqlite::Connection& conn, const MultiClauseStatement& statement,
                                 const ExecutionContext* ctx) {
  MultiState state;
  state.ctx = ctx;
  for (const Clause& clause : statement.clauses) {
    TRY(plan_clause(conn, clause, state));
    TRY(check_plan_depth(*state.plan));
  }
  PlanOp input = state.take_plan(EmptyRowOp{});
  if (!statement.return_clause) return input;
  const BoundKinds bound{state.kinds, state.projected};
  return plan_return_projection(conn, std::move(input), *statement.return_clause,
                                statement.order_by, statement.skip, statement.limit,
                                state.scope_unknown ? nullptr : &state.scope, &bound);
}

}  // namespace tessaryn::cypher
