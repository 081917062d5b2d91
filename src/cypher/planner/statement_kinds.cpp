// Planning of the single-part write statements (CREATE, MATCH ... CREATE, MERGE,
// MATCH ... MERGE, DELETE, SET, REMOVE), the UNWIND statement, the bare RETURN statement and
// UNION.
#include "cypher/ast/expr_text.h"
#include "cypher/planner/create_pattern.h"
#include "cypher/planner/match_parts.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/statement.h"
#include "cypher/planner/write_clauses.h"

namespace tessaryn::cypher {

namespace {

// ---- UNION column names

std::vector<std::string> column_names(const ReturnClause* clause) {
  std::vector<std::string> names;
  if (clause == nullptr) return names;
  names.reserve(clause->items.size());
  for (const ReturnItem& item : clause->items) {
    names.push_back(item.alias ? *item.alias : expr_to_text(item.expr));
  }
  return names;
}

const ReturnClause* optional_clause(const std::optional<ReturnClause>& clause) {
  return clause ? &*clause : nullptr;
}

// ---- steps shared by the write statements and the UNWIND statement

// The RETURN tail of a statement whose RETURN is optional, over the names in `scope`.
template <class S>
Result<PlanOp> return_tail(sqlite::Connection& conn, PlanOp plan, const S& s, const ScopeSet& scope,
                           const BoundKinds* bound = nullptr) {
  if (!s.return_clause) return plan;
  return plan_return_projection(conn, std::move(plan), *s.return_clause, s.order_by, s.skip,
                                s.limit, &scope, bound);
}

// The WHERE of a statement's first part, over the names in `scope`: property indexes answer its
// keys in the plan of the MATCH patterns, as a MATCH statement's WHERE has them answered, and one
// Filter tests the rest.
Result<PlanOp> where_filter(sqlite::Connection& conn, PlanOp plan, const std::optional<Expr>& where,
                            const ScopeSet& scope) {
  if (!where) return plan;
  TRY(check_where_has_no_aggregate(*where));
  TRY(check_vars_in_scope(*where, scope));
  return plan_first_match_where(conn, std::move(plan), *where);
}

// The MATCH variables, with those of the OPTIONAL MATCH parts.
ScopeSet match_scope(const std::vector<Pattern>& patterns,
                     const std::vector<OptionalMatch>& optionals) {
  ScopeSet scope = collect_pattern_variables(patterns);
  for (const OptionalMatch& optional : optionals) {
    for (const Pattern& pattern : optional.patterns) collect_pattern_variables(pattern, scope);
  }
  return scope;
}

// What the clauses after a statement's first part know of what the names bound before them hold
// (see BoundKinds).
struct KnownKinds {
  VarKindMap kinds;
  ProjectedNames projected;
  BoundKinds bound() const { return BoundKinds{kinds, projected}; }
};

// Notes the kinds that patterns of a statement's first part give their names, for the clauses
// after it. The first part is checked as its statement kind says, not here: of two kinds given
// one name, the first stays.
void note_first_part_kinds(const std::vector<Pattern>& patterns, KnownKinds& known) {
  (void)check_pattern_var_kinds(patterns, known.kinds);
}

// The WITH, UNWIND and MATCH clauses after a statement's first part, over the names in `scope`,
// which then holds the names the last of them hands on, and `known` what they hold.
Result<PlanOp> plan_following_clauses(sqlite::Connection& conn, PlanOp plan,
                                      const std::vector<IntermediateClause>& clauses,
                                      ScopeSet& scope, KnownKinds& known) {
  for (const IntermediateClause& clause : clauses) {
    if (const auto* with = std::get_if<WithClause>(&clause)) {
      TRY(check_with_items_bindings(*with, known.bound()));
      TRY_ASSIGN(plan, plan_with(conn, std::move(plan), *with, &scope));
      hand_on_with_names(*with, scope, known.projected, &known.kinds);
      TRY(check_with_filter_bindings(*with, known.bound()));
    } else if (const auto* unwind = std::get_if<UnwindClause>(&clause)) {
      const Expr* list = &unwind->expr;
      TRY(check_pattern_expr_bindings(std::span(&list, 1), known.bound()));
      TRY_ASSIGN(plan, plan_unwind(std::move(plan), unwind->expr, unwind->alias, scope));
    } else {
      const auto& match = std::get<IntermediateMatch>(clause);
      TRY(check_match_clause_kinds(match.patterns, match.optional_patterns, match.where_clause,
                                   known.kinds, known.projected));
      TRY_ASSIGN(plan, plan_intermediate_match(conn, std::move(plan), match, scope));
      for (const Pattern& pattern : match.patterns) collect_pattern_variables(pattern, scope);
      for (const OptionalMatch& optional : match.optional_patterns) {
        for (const Pattern& pattern : optional.patterns) {
          collect_pattern_variables(pattern, scope);
        }
      }
    }
    TRY(check_plan_depth(plan));
  }
  return plan;
}

// ---- the write statements

Result<PlanOp> plan_create(sqlite::Connection& conn, const CreateStatement& s) {
  const ScopeSet none;
  TRY(check_create_patterns(s.patterns, none));
  CreateBindings bindings;
  TRY_ASSIGN(std::vector<PlanOp> ops, plan_create_operators(s.patterns, bindings, none));
  PlanOp plan = ops.size() == 1 ? std::move(ops.front()) : PlanOp(CreateSequenceOp{std::move(ops)});
  return return_tail(conn, std::move(plan), s, collect_pattern_variables(s.patterns));
}

Result<PlanOp> plan_match_create(sqlite::Connection& conn, const MatchCreateStatement& s) {
  const ScopeSet scope = collect_pattern_variables(s.patterns);
  TRY(check_create_patterns(s.create_patterns, scope));
  TRY_ASSIGN(PlanOp plan, plan_match_patterns(conn, s.patterns));
  TRY_ASSIGN(plan, where_filter(conn, std::move(plan), s.where_clause, scope));
  // The CREATE bound set starts empty: a MATCH variable named bare in a CREATE pattern gets a
  // CreateNode that creates nothing, since every input row binds it.
  CreateBindings bindings;
  TRY_ASSIGN(std::vector<PlanOp> ops, plan_create_operators(s.create_patterns, bindings, scope));
  plan = MatchCreateOp{std::move(ops), std::move(plan)};
  ScopeSet returned = scope;
  for (const Pattern& pattern : s.create_patterns) collect_pattern_variables(pattern, returned);
  return return_tail(conn, std::move(plan), s, returned);
}

Result<PlanOp> plan_merge(sqlite::Connection& conn, const MergeStatement& s) {
  TRY(check_merge_pattern(s.pattern, ScopeSet{}, s.on_create, s.on_match));
  TRY(check_merge_shape(s.pattern));
  ScopeSet scope;
  collect_pattern_variables(s.pattern, scope);
  return return_tail(conn, PlanOp(MergeOp{s.pattern, s.on_create, s.on_match}), s, scope);
}

Result<PlanOp> plan_match_merge(sqlite::Connection& conn, const MatchMergeStatement& s) {
  const ScopeSet scope = collect_pattern_variables(s.patterns);
  TRY(check_merge_pattern(s.merge_pattern, scope, s.on_create, s.on_match));
  TRY(check_merge_bound_vars(s.merge_pattern, scope));
  TRY(check_merge_shape(s.merge_pattern));
  TRY(check_merge_ends_named(s.merge_pattern));
  TRY_ASSIGN(PlanOp plan, plan_match_patterns(conn, s.patterns));
  TRY_ASSIGN(plan, where_filter(conn, std::move(plan), s.where_clause, scope));
  plan = MatchMergeOp{s.merge_pattern, s.on_create, s.on_match, std::move(plan)};
  ScopeSet returned = scope;
  collect_pattern_variables(s.merge_pattern, returned);
  return return_tail(conn, std::move(plan), s, returned);
}

// The first part of DELETE, SET and REMOVE: the MATCH patterns, their OPTIONAL MATCH parts and
// the WHERE. `scope` gains the names they bind.
Result<PlanOp> plan_reading_front(sqlite::Connection& conn, PlanOp plan,
                                  const std::vector<OptionalMatch>& optionals,
                                  const std::optional<Expr>& where, ScopeSet& scope) {
  TRY_ASSIGN(plan, join_optional_matches(conn, std::move(plan), optionals, scope,
                                         /*scope_known=*/true));
  return where_filter(conn, std::move(plan), where, scope);
}

Result<PlanOp> plan_delete(sqlite::Connection& conn, const DeleteStatement& s) {
  TRY(check_delete_targets(s.exprs, match_scope(s.patterns, s.optional_patterns)));
  TRY_ASSIGN(PlanOp plan, plan_match_patterns(conn, s.patterns));
  ScopeSet scope = collect_pattern_variables(s.patterns);
  TRY_ASSIGN(plan,
             plan_reading_front(conn, std::move(plan), s.optional_patterns, s.where_clause, scope));
  plan = DeleteOp{s.exprs, s.detach, std::move(plan)};
  return return_tail(conn, std::move(plan), s, scope);
}

Result<PlanOp> plan_set(sqlite::Connection& conn, const SetStatement& s) {
  TRY(check_set_items(s.items, match_scope(s.patterns, s.optional_patterns)));
  PlanOp plan = SingleRowOp{};
  if (!s.patterns.empty()) {
    TRY_ASSIGN(plan, plan_match_patterns(conn, s.patterns));
  }
  ScopeSet scope = collect_pattern_variables(s.patterns);
  TRY_ASSIGN(plan,
             plan_reading_front(conn, std::move(plan), s.optional_patterns, s.where_clause, scope));
  plan = plan_set_items(std::move(plan), s.items);
  TRY(check_plan_depth(plan));
  KnownKinds known;
  note_first_part_kinds(s.patterns, known);
  for (const OptionalMatch& optional : s.optional_patterns) {
    note_first_part_kinds(optional.patterns, known);
  }
  TRY_ASSIGN(plan,
             plan_following_clauses(conn, std::move(plan), s.intermediate_clauses, scope, known));
  const BoundKinds bound = known.bound();
  return return_tail(conn, std::move(plan), s, scope, &bound);
}

Result<PlanOp> plan_remove(sqlite::Connection& conn, const RemoveStatement& s) {
  TRY_ASSIGN(PlanOp plan, plan_match_patterns(conn, s.patterns));
  ScopeSet scope = collect_pattern_variables(s.patterns);
  TRY_ASSIGN(plan,
             plan_reading_front(conn, std::move(plan), s.optional_patterns, s.where_clause, scope));
  plan = RemoveOp{s.items, std::move(plan)};
  return return_tail(conn, std::move(plan), s, scope);
}

}  // namespace

std::vector<std::string> union_branch_columns(const Statement& statement) {
  if (const auto* s = statement.as<MatchStatement>()) return column_names(&s->return_clause);
  if (const auto* s = statement.as<ReturnStatement>()) return column_names(&s->return_clause);
  if (const auto* s = statement.as<CreateStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<MultiClauseStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  // The single write clauses name their RETURN's columns as CREATE does.
  if (const auto* s = statement.as<MatchCreateStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<MergeStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<MatchMergeStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<DeleteStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<SetStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<RemoveStatement>()) {
    return column_names(optional_clause(s->return_clause));
  }
  if (const auto* s = statement.as<UnwindStatement>()) {
    if (const auto* body = std::get_if<UnwindReturnBody>(&s->body)) {
      return column_names(&body->return_clause);
    }
    return column_names(optional_clause(std::get<UnwindCreateBody>(s->body).return_clause));
  }
  // CALL, the index statements, EXPLAIN and UNION name no columns here.
  return {};
}

Result<PlanOp> plan_write_statement(sqlite::Connection& conn, const Statement& statement) {
  if (const auto* s = statement.as<CreateStatement>()) return plan_create(conn, *s);
  if (const auto* s = statement.as<MatchCreateStatement>()) return plan_match_create(conn, *s);
  if (const auto* s = statement.as<MergeStatement>()) return plan_merge(conn, *s);
  if (const auto* s = statement.as<MatchMergeStatement>()) return plan_match_merge(conn, *s);
  if (const auto* s = statement.as<DeleteStatement>()) return plan_delete(conn, *s);
  if (const auto* s = statement.as<SetStatement>()) return plan_set(conn, *s);
  if (const auto* s = statement.as<RemoveStatement>()) return plan_remove(conn, *s);
  throw_internal_error("plan_write_statement given a statement that writes nothing");
}

Result<PlanOp> plan_unwind(PlanOp input, const Expr& list, const std::string& alias,
                           ScopeSet& scope, bool scope_known) {
  if (scope_known) TRY(check_vars_in_scope(list, scope));
  scope.insert(alias);
  return PlanOp(UnwindOp{list, alias, std::move(input)});
}

Result<PlanOp> plan_unwind_statement(sqlite::Connection& conn, const UnwindStatement& statement) {
  ScopeSet scope;
  TRY_ASSIGN(PlanOp plan,
             plan_unwind(PlanOp(EmptyRowOp{}), statement.expr, statement.alias, scope));
  if (const auto* body = std::get_if<UnwindCreateBody>(&statement.body)) {
    CreateBindings bindings;
    TRY_ASSIGN(std::vector<PlanOp> ops, plan_create_operators(body->patterns, bindings, scope));
    plan = MatchCreateOp{std::move(ops), std::move(plan)};
    for (const Pattern& pattern : body->patterns) collect_pattern_variables(pattern, scope);
    KnownKinds known;
    note_first_part_kinds(body->patterns, known);
    TRY_ASSIGN(plan, plan_following_clauses(conn, std::move(plan), body->intermediate_clauses,
                                            scope, known));
    const BoundKinds bound = known.bound();
    return return_tail(conn, std::move(plan), *body, scope, &bound);
  }
  const auto& body = std::get<UnwindReturnBody>(statement.body);
  TRY_ASSIGN(plan, where_filter(conn, std::move(plan), body.where_clause, scope));
  KnownKinds known;
  TRY_ASSIGN(
      plan, plan_following_clauses(conn, std::move(plan), body.intermediate_clauses, scope, known));
  // The Sort runs below the Project with the aliases inlined, so ORDER BY reads what the rows
  // hold there.
  const BoundKinds bound = known.bound();
  return plan_return_projection(conn, std::move(plan), body.return_clause, body.order_by, body.skip,
                                body.limit, &scope, &bound);
}

Result<PlanOp> plan_return_statement(sqlite::Connection& conn, const ReturnStatement& statement) {
  const std::vector<ReturnItem>& items = statement.return_clause.items;
  const ScopeSet no_scope;
  const VarKindMap no_kinds;
  TRY(check_unique_columns(items));
  TRY(check_return_items(items, no_scope));
  for (const ReturnItem& item : items) TRY(check_expression(item.expr, no_kinds));
  for (const ReturnItem& item : items) TRY(check_no_aggregate_in_list_comprehension(item.expr));

  PlanOp plan = SingleRowOp{};
  bool aggregates = false;
  for (const ReturnItem& item : items) {
    if (!contains_aggregate(item.expr)) continue;
    TRY_ASSIGN(AggregationSplit split, split_aggregation(items));
    plan = AggregateOp{std::move(split.group_keys), std::move(split.aggregates), std::move(plan)};
    aggregates = true;
    break;
  }
  // One row: its ORDER BY is kept as written, and may read only the aliases.
  if (!statement.order_by.empty()) {
    TRY(check_return_order_by(no_scope, items, statement.order_by, aggregates));
    plan = SortOp{statement.order_by, std::move(plan)};
  }
  plan = ProjectOp{items_read_over(items, plan), true, std::move(plan)};
  if (statement.return_clause.distinct) plan = DistinctOp{std::move(plan)};
  return plan_skip_limit(conn, std::move(plan), statement.skip, statement.limit);
}

Result<PlanOp> plan_union(sqlite::Connection& conn, const UnionStatement& statement,
                          const ScopeSet* outer, const ExecutionContext* ctx) {
  std::vector<std::string> first;
  for (std::size_t i = 0; i < statement.statements.size(); ++i) {
    std::vector<std::string> columns = union_branch_columns(statement.statements[i]);
    if (i == 0) {
      first = std::move(columns);
    } else if (columns != first) {
      return tl::make_unexpected(query_error(
          QueryErrorKind::SyntaxError, QueryErrorCode::DifferentColumnsInUnion, ErrorPhase::Parse,
          "all sub queries in a UNION must have the same column names"));
    }
  }
  // EXPLAIN written before a later part binds to that part (the parser lifts one written first
  // over the whole UNION); running the parts would ignore it.
  for (const Statement& part : statement.statements) {
    if (part.as<ExplainStatement>() != nullptr) {
      return tl::make_unexpected(query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                                             ErrorPhase::SemanticAnalysis,
                                             "EXPLAIN is not supported for UNION queries"));
    }
  }
  std::vector<PlanOp> branches;
  branches.reserve(statement.statements.size());
  for (const Statement& part : statement.statements) {
    TRY_ASSIGN(PlanOp branch, plan_statement(conn, part, outer, ctx));
    branches.push_back(std::move(branch));
  }
  return PlanOp(UnionOp{std::move(branches), statement.all});
}

}  // namespace tessaryn::cypher
