// The test that admits a plan to the slot pipeline. Operators without an iterator of their own
// that the pipeline hands whole to the row executor are admitted without looking below them;
// expressions that evaluate sub-plans against the row, or read a whole variable (whose value a
// record does not carry in full), keep the plan on the row executor.
#include "cypher/planner/expr_walk.h"
#include "cypher/record_v2.h"

namespace tessaryn::cypher {

namespace {

// Every sub-expression the two tests look into; the four subquery forms are answered without
// looking inside, so they have no operands here.
void push_children(const Expr& e, ExprChildren& out) {
  auto opt = [&out](const auto& o) {
    if (o) out.push_back(&**o);
  };
  if (const auto* lc = e.as<ListComprehensionExpr>()) {
    out.push_back(&*lc->list_expr);
    opt(lc->filter);
    opt(lc->map_expr);
  } else if (const auto* q = e.as<QuantifierExpr>()) {
    out.push_back(&*q->list_expr);
    out.push_back(&*q->predicate);
  } else {
    push_operands(e, out);
  }
}

bool needs_row_executor(const Expr& expr, bool strict) {
  bool needs = false;
  walk_expr(expr, [&](const Expr& e, ExprChildren& children) {
    if (e.is<PatternComprehensionExpr>() || e.is<ExistsExpr>() || e.is<ExistsSubqueryExpr>() ||
        e.is<PatternPredicateExpr>() || (strict && (e.is<VariableExpr>() || e.is<StarExpr>()))) {
      needs = true;
      return false;
    }
    push_children(e, children);
    return true;
  });
  return needs;
}

template <class Exprs>
bool any_strict(const Exprs& items, auto&& expr_of) {
  for (const auto& item : items) {
    if (expr_needs_row_executor_strict(expr_of(item))) return true;
  }
  return false;
}

}  // namespace

bool expr_needs_row_executor(const Expr& expr) { return needs_row_executor(expr, false); }

std::vector<std::string_view> bare_variables(const Expr& expr) {
  std::vector<std::string_view> names;
  walk_expr(expr, [&names](const Expr& e, ExprChildren& children) {
    if (const auto* v = e.as<VariableExpr>()) names.push_back(v->name);
    push_children(e, children);
    return true;
  });
  return names;
}

bool expr_needs_row_executor_strict(const Expr& expr) { return needs_row_executor(expr, true); }

// Walks down the input chain; each operator either decides or hands the question to its input.
bool is_slot_supported(const PlanOp& plan) {
  const PlanOp* op = &plan;
  while (true) {
    if (const auto* d = op->as<DistinctOp>()) {
      op = &*d->input;
    } else if (const auto* s = op->as<SkipOp>()) {
      op = &*s->input;
    } else if (const auto* l = op->as<LimitOp>()) {
      op = &*l->input;
    } else if (const auto* f = op->as<FilterOp>()) {
      if (expr_needs_row_executor_strict(f->predicate)) return false;
      op = &*f->input;
    } else if (const auto* e = op->as<ExpandOp>()) {
      if (any_strict(e->rel_properties.entries,
                     [](const auto& p) -> const Expr& { return p.second; })) {
        return false;
      }
      op = &*e->input;
    } else if (const auto* p = op->as<ProjectOp>()) {
      if (any_strict(p->items, [](const ReturnItem& i) -> const Expr& { return i.expr; })) {
        return false;
      }
      op = &*p->input;
    } else if (const auto* s = op->as<SortOp>()) {
      if (any_strict(s->items, [](const SortItem& i) -> const Expr& { return i.expr; })) {
        return false;
      }
      op = &*s->input;
    } else if (const auto* a = op->as<AggregateOp>()) {
      for (const Expr& key : a->group_keys) {
        if (expr_needs_row_executor(key)) return false;
      }
      for (const AggregateItem& item : a->aggregates) {
        if (expr_needs_row_executor(item.arg)) return false;
      }
      op = &*a->input;
    } else if (const auto* u = op->as<UnwindOp>()) {
      if (expr_needs_row_executor(u->expr)) return false;
      op = &*u->input;
    } else if (const auto* i = op->as<IndexLookupOp>()) {
      return !i->residual || !expr_needs_row_executor_strict(*i->residual);
    } else if (op->is<IdLookupOp>() || op->is<FullTextLookupOp>() || op->is<MaterializePathOp>() ||
               op->is<CallOp>() || op->is<ShortestPathOp>() || op->is<UnionOp>()) {
      return false;
    } else {
      // SingleRow, Scan, EmptyRow, and the operators run whole by the row executor.
      return true;
    }
  }
}

}  // namespace tessaryn::cypher
