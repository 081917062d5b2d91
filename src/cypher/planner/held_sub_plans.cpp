// Plans the sub-plans of a plan's pattern expressions with the statement and holds each on its
// expression (see held_sub_plans.h).
#include "cypher/planner/held_sub_plans.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/planner/bound_start.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/row_names.h"
#include "cypher/planner/subquery.h"

namespace tessaryn::cypher {

namespace {

thread_local std::uint64_t planned_count = 0;

// The names bound in the rows `op`'s expressions are evaluated on, besides the outer row's.
ScopeSet names_seen_by(const PlanOp& op) {
  ScopeSet names;
  if (op.is<LeftOuterJoinOp>()) {
    add_row_names(op, names);
  } else if (op.is<IdLookupOp>()) {
    // Its id is read from the outer row alone.
  } else if (op.is<IndexLookupOp>() || op.is<FullTextLookupOp>()) {
    add_row_names(op, names);
  } else {
    op.for_each_child([&names](const PlanOp& child) { add_row_names(child, names); });
  }
  return names;
}

}  // namespace

void find_pattern_exprs(const Expr& root, std::vector<PatternExprAt>& out) {
  std::vector<PatternExprAt> stack{{&root, {}}};
  ExprChildren children;
  while (!stack.empty()) {
    PatternExprAt at = std::move(stack.back());
    stack.pop_back();
    const Expr& e = *at.expr;
    const auto within = [&stack, &at](const Expr& inner, const std::string* name) {
      std::vector<std::string> scoped = at.scoped;
      if (name != nullptr) scoped.push_back(*name);
      stack.push_back({&inner, std::move(scoped)});
    };
    if (is_aggregate_call(e)) {
      // Above its Aggregate, the call reads the column that holds its value.
      continue;
    }
    if (e.is<PatternPredicateExpr>() || e.is<ExistsExpr>() || e.is<ExistsSubqueryExpr>()) {
      out.push_back(std::move(at));
    } else if (const auto* pc = e.as<PatternComprehensionExpr>()) {
      // Its value is made per match, over the match's names and the row's.
      ScopeSet names;
      collect_pattern_variables(pc->pattern, names);
      if (pc->path_variable) names.insert(*pc->path_variable);
      std::vector<std::string> scoped = at.scoped;
      scoped.insert(scoped.end(), names.begin(), names.end());
      stack.push_back({&*pc->map_expr, std::move(scoped)});
      out.push_back(std::move(at));
    } else if (const auto* lc = e.as<ListComprehensionExpr>()) {
      // Pushed last first, to be found in the order they are written.
      if (lc->map_expr) within(**lc->map_expr, &lc->variable);
      if (lc->filter) within(**lc->filter, &lc->variable);
      within(*lc->list_expr, nullptr);
    } else if (const auto* q = e.as<QuantifierExpr>()) {
      within(*q->predicate, &q->variable);
      within(*q->list_expr, nullptr);
    } else {
      children.clear();
      push_operands(e, children);
      for (auto it = children.rbegin(); it != children.rend(); ++it) within(**it, nullptr);
    }
  }
}

std::vector<const Expr*> evaluated_exprs(const PlanOp& op) {
  std::vector<const Expr*> exprs;
  const auto add = [&exprs](const std::optional<Expr>& e) {
    if (e) exprs.push_back(&*e);
  };
  if (const auto* filter = op.as<FilterOp>()) {
    exprs.push_back(&filter->predicate);
  } else if (const auto* project = op.as<ProjectOp>()) {
    for (const ReturnItem& item : project->items) exprs.push_back(&item.expr);
  } else if (const auto* aggregate = op.as<AggregateOp>()) {
    for (const Expr& key : aggregate->group_keys) exprs.push_back(&key);
    for (const AggregateItem& item : aggregate->aggregates) {
      exprs.push_back(&item.arg);
      add(item.second_arg);
    }
  } else if (const auto* sort = op.as<SortOp>()) {
    for (const SortItem& item : sort->items) exprs.push_back(&item.expr);
  } else if (const auto* unwind = op.as<UnwindOp>()) {
    exprs.push_back(&unwind->expr);
  } else if (const auto* call = op.as<CallOp>()) {
    for (const Expr& arg : call->args) exprs.push_back(&arg);
  } else if (const auto* optional = op.as<LeftOuterJoinOp>()) {
    add(optional->predicate);
  } else if (const auto* id = op.as<IdLookupOp>()) {
    exprs.push_back(&id->id_expr);
  } else if (const auto* index = op.as<IndexLookupOp>()) {
    add(index->residual);
  } else if (const auto* text = op.as<FullTextLookupOp>()) {
    exprs.push_back(&text->query);
    add(text->residual);
  } else if (const auto* del = op.as<DeleteOp>()) {
    for (const Expr& e : del->exprs) exprs.push_back(&e);
  } else if (const auto* set = op.as<SetPropertyOp>()) {
    for (const Assignment& a : set->assignments) exprs.push_back(&a.value);
  } else if (const auto* set = op.as<SetPropertiesOp>()) {
    exprs.push_back(&set->value);
  }
  return exprs;
}

namespace {

// The sub-plan of the pattern expression `e`, planned for the rows of `names`.
HeldSubPlan plan_held(sqlite::Connection& conn, const Expr& e, ScopeSet names) {
  const auto binds = [&names](std::string_view name) { return names.contains(name); };
  const OuterBinds bound(binds);
  std::string_view kind;
  bool holds_own = false;  // a subquery's planning holds its own sub-plans
  const auto plan_of = [&]() -> Result<PlanOp> {
    if (const auto* predicate = e.as<PatternPredicateExpr>()) {
      kind = "pattern predicate";
      return plan_pattern_predicate(conn, std::span<const Pattern>(&predicate->pattern, 1), nullptr,
                                    bound);
    }
    if (const auto* exists = e.as<ExistsExpr>()) {
      kind = "EXISTS";
      return plan_pattern_predicate(
          conn, exists->patterns, exists->where_clause ? &**exists->where_clause : nullptr, bound);
    }
    if (const auto* subquery = e.as<ExistsSubqueryExpr>()) {
      kind = "EXISTS subquery";
      holds_own = true;
      return plan_subquery(conn, *subquery->statement, names);
    }
    const auto& pc = *e.as<PatternComprehensionExpr>();
    kind = "pattern comprehension";
    return plan_pattern_comprehension(conn, pc.path_variable, pc.pattern,
                                      pc.where_clause ? &**pc.where_clause : nullptr, bound);
  };
  Result<PlanOp> planned = plan_of();
  ++planned_count;
  if (planned && !holds_own) hold_sub_plans(conn, *planned, &names);
  return HeldSubPlan{kind, std::move(names), std::move(planned)};
}

HeldSubPlanRef* held_ref(const Expr& e) {
  if (const auto* p = e.as<PatternPredicateExpr>()) return &p->held;
  if (const auto* p = e.as<ExistsExpr>()) return &p->held;
  if (const auto* p = e.as<ExistsSubqueryExpr>()) return &p->held;
  if (const auto* p = e.as<PatternComprehensionExpr>()) return &p->held;
  return nullptr;
}

// Holds the sub-plans of the pattern expressions `op` evaluates; `outer`: the names of the outer
// row `op` runs for, if any.
void hold_at(sqlite::Connection& conn, const PlanOp& op, const ScopeSet* outer) {
  std::vector<PatternExprAt> found;
  for (const Expr* e : evaluated_exprs(op)) find_pattern_exprs(*e, found);
  if (found.empty()) return;
  const ScopeSet seen = names_seen_by(op);
  for (const PatternExprAt& at : found) {
    ScopeSet names = seen;
    if (outer != nullptr) names.insert(outer->begin(), outer->end());
    names.insert(at.scoped.begin(), at.scoped.end());
    held_ref(*at.expr)->plan =
        std::make_shared<const HeldSubPlan>(plan_held(conn, *at.expr, std::move(names)));
  }
}

}  // namespace

const HeldSubPlan* held_sub_plan(const Expr& e) {
  const HeldSubPlanRef* ref = held_ref(e);
  return ref != nullptr ? ref->plan.get() : nullptr;
}

void hold_sub_plans(sqlite::Connection& conn, PlanOp& root, const ScopeSet* outer) {
  // Each operator with the names of the outer row it runs for (null: none). The right side of a
  // join, as written and as tested, runs per left row, which it sees; inside a sub-plan, so does
  // a cross product's.
  struct At {
    PlanOp* op;
    std::shared_ptr<const ScopeSet> outer;
  };
  std::vector<At> stack{
      {&root, outer != nullptr ? std::make_shared<const ScopeSet>(*outer) : nullptr}};
  std::vector<PlanOp*> children;
  while (!stack.empty()) {
    auto [op, names] = std::move(stack.back());
    stack.pop_back();
    hold_at(conn, *op, names.get());
    children.clear();
    op->for_each_child([&children](PlanOp& child) { children.push_back(&child); });
    std::shared_ptr<const ScopeSet> right_outer = names;
    const bool joins = op->is<CorrelatedJoinOp>() || op->is<LeftOuterJoinOp>() ||
                       (op->is<CrossProductOp>() && names != nullptr);
    if (joins && !children.empty()) {
      auto joined = std::make_shared<ScopeSet>();
      if (names != nullptr) *joined = *names;
      add_row_names(*children.front(), *joined);
      right_outer = std::move(joined);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      stack.push_back({children[i], joins && i >= 1 ? right_outer : names});
    }
  }
}

std::uint64_t sub_plans_planned() { return planned_count; }

void count_sub_plan_planned() { ++planned_count; }

}  // namespace tessaryn::cypher
