// Planner entry: the statement to its plan, the fixed sequence of rewrites over the finished
// tree, and which plans the plan cache may keep.
#include "cypher/planner/mod.h"

#include "cypher/planner/bound_start.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/held_sub_plans.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/statement.h"
#include "cypher/planner/subquery.h"

namespace tessaryn::cypher {

namespace {

// `existence`: the plan's rows are only tested for whether there are any. `outer`: the names of
// the rows a sub-plan runs for; null for a statement's plan.
Result<PlanOp> finish(Result<PlanOp> planned, sqlite::Connection& conn, bool existence,
                      const ScopeSet* outer = nullptr) {
  if (!planned) return planned;
  // Every later walk over the plan may recurse once per level: measure first, without
  // recursion.
  TRY(check_plan_depth(*planned));
  // First: the Filters split here are then each a test of their own to every later rewrite.
  run_sub_plan_conjuncts_last(*planned);
  const auto binds = [outer](std::string_view name) {
    return outer != nullptr && outer->contains(name);
  };
  const OuterBinds bound(binds);
  // A sub-plan's walk may be handed its list by the outer row, which it checks but does not walk.
  push_walk_tests(*planned, outer != nullptr ? &bound : nullptr);
  push_limit_into_expand(*planned);
  rewrite_id_lookups(*planned);
  rewrite_fulltext_lookups(conn, *planned);
  // Before the reads are narrowed, which a named path dropped here would keep whole.
  mark_distinct_ends(*planned, existence, nullptr, outer != nullptr);
  mark_binding_reads(*planned);
  // Last: the patterns started from bound nodes keep what the rewrites made of them.
  if (outer != nullptr) {
    start_from_bound_nodes(*planned, &bound);
    // A sub-plan's scans keyed by the row: the keys tested first, as a probe answers them.
    test_scan_keys_first(*planned, bound);
  } else {
    start_from_bound_nodes(*planned, nullptr);
  }
  // Then each join's right side with its test moved in, a copy of the side as started.
  plan_tested_right_sides(*planned);
  // Last, the scans those right sides probe per left row, the tested copies' among them, and a
  // sub-plan's own, which runs once per outer row.
  mark_probed_scans(
      conn, *planned,
      [outer](std::string_view name) { return outer != nullptr && outer->contains(name); },
      outer != nullptr, outer != nullptr);
  // After every rewrite that moves or copies a walk: which reads every row of the finished tree.
  mark_walks_read_whole(*planned, !existence);
  // Last, over the finished plan: each pattern expression's sub-plan, planned for the names the
  // rows of its operator hold and held on the expression, which the runs and EXPLAIN read.
  hold_sub_plans(conn, *planned, outer);
  return planned;
}

// A count fixed by the text alone: literals joined by operators.
bool is_fixed_count(const std::optional<Expr>& count) {
  if (!count) return true;
  return walk_expr(*count, [](const Expr& e, ExprChildren& children) {
    if (e.is<LiteralExpr>()) return true;
    if (const auto* b = e.as<BinaryOpExpr>()) {
      children.push_back(&*b->left);
      children.push_back(&*b->right);
      return true;
    }
    if (const auto* n = e.as<NotExpr>()) {
      children.push_back(&*n->expr);
      return true;
    }
    if (const auto* n = e.as<IsNullExpr>()) {
      children.push_back(&*n->expr);
      return true;
    }
    if (const auto* n = e.as<IsNotNullExpr>()) {
      children.push_back(&*n->expr);
      return true;
    }
    return false;
  });
}

template <class S>
bool tail_is_fixed(const S& statement) {
  return is_fixed_count(statement.skip) && is_fixed_count(statement.limit);
}

bool with_clauses_fixed(const std::vector<IntermediateClause>& clauses) {
  for (const IntermediateClause& clause : clauses) {
    const auto* with = std::get_if<WithClause>(&clause);
    if (with != nullptr && !tail_is_fixed(*with)) return false;
  }
  return true;
}

}  // namespace

Result<PlanOp> plan(sqlite::Connection& conn, const Statement& statement, ExecutionContext& ctx,
                    const Params* params) {
  TRY(check_function_calls(statement));
  const Statement* s = &statement;
  while (const auto* explain = s->as<ExplainStatement>()) s = &*explain->statement;
  if (const auto* call = s->as<CallStatement>()) {
    return finish(plan_call(conn, *call, ctx, params), conn, false);
  }
  return finish(plan_statement(conn, *s, nullptr, &ctx), conn, false);
}

Result<PlanOp> plan_subquery(sqlite::Connection& conn, const Statement& statement,
                             const ScopeSet& outer) {
  return finish(plan_statement(conn, statement, &outer), conn, true, &outer);
}

bool is_plan_cacheable(const Statement& statement) {
  const Statement* s = &statement;
  while (const auto* explain = s->as<ExplainStatement>()) s = &*explain->statement;
  return std::visit(
      [](const auto& kind) -> bool {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, CreateIndexStatement> ||
                      std::is_same_v<K, DropIndexStatement> || std::is_same_v<K, CallStatement> ||
                      std::is_same_v<K, ExplainStatement>) {
          return false;
        } else if constexpr (std::is_same_v<K, UnionStatement>) {
          for (const Statement& branch : kind.statements) {
            if (!is_plan_cacheable(branch)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<K, MultiClauseStatement>) {
          if (!tail_is_fixed(kind)) return false;
          for (const Clause& clause : kind.clauses) {
            if (std::holds_alternative<CallClause>(clause)) return false;
            const auto* with = std::get_if<WithClause>(&clause);
            if (with != nullptr && !tail_is_fixed(*with)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<K, MatchStatement> || std::is_same_v<K, SetStatement>) {
          return tail_is_fixed(kind) && with_clauses_fixed(kind.intermediate_clauses);
        } else if constexpr (std::is_same_v<K, UnwindStatement>) {
          return std::visit(
              [](const auto& body) {
                return tail_is_fixed(body) && with_clauses_fixed(body.intermediate_clauses);
              },
              static_cast<const UnwindBody::variant&>(kind.body));
        } else {
          return tail_is_fixed(kind);
        }
      },
      static_cast<const Statement::variant&>(*s));
}

}  // namespace tessaryn::cypher
