// The test that admits a plan to the slot pipeline. Operators without an iterator of their own
// that the pipeline hands whole to the row executor are admitted without looking below them;
// expressions that evaluate sub-plans against the row, or read a whole variable (whose value a
// record does not carry in full), keep the plan on the row executor; a projection's item that is
// a count of `*` or of a variable, or a read of an Aggregate's hidden column (a computed key's or
// an aggregate's), is not such a read.
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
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

// `strict`: a read of a whole variable or of `*` needs the row executor too, except, with
// `hidden_columns_whole`, a read of an Aggregate's hidden column.
bool needs_row_executor(const Expr& expr, bool strict, bool hidden_columns_whole = false) {
  auto reads_whole_variable = [hidden_columns_whole](const Expr& e) {
    const auto* variable = e.as<VariableExpr>();
    return variable != nullptr && !(hidden_columns_whole && is_hidden_group_column(variable->name));
  };
  bool needs = false;
  walk_expr(expr, [&](const Expr& e, ExprChildren& children) {
    if (e.is<PatternComprehensionExpr>() || e.is<ExistsExpr>() || e.is<ExistsSubqueryExpr>() ||
        e.is<PatternPredicateExpr>() || (strict && (reads_whole_variable(e) || e.is<StarExpr>()))) {
      needs = true;
      return false;
    }
    push_children(e, children);
    return true;
  });
  return needs;
}

// count(*) or count(v) as a whole item: the Aggregate below counts v by its hidden columns or its
// own column, and the projection copies the count from the Aggregate's column.
bool is_count_of_star_or_variable(const Expr& expr) {
  const auto* call = expr.as<FunctionCallExpr>();
  if (call == nullptr || call->distinct || call->args.size() != 1 ||
      aggregate_kind(call->name) != AggregateFunction::Count) {
    return false;
  }
  return call->args[0].is<StarExpr>() || call->args[0].is<VariableExpr>();
}

// A bare variable naming an aggregate's alias or hidden column in the Aggregate `input`: its
// value is the aggregate's result, never an entity the record holds only in part.
bool names_aggregate_of(const Expr& expr, const PlanOp& input) {
  const auto* variable = expr.as<VariableExpr>();
  const auto* aggregate = input.as<AggregateOp>();
  if (variable == nullptr || aggregate == nullptr) return false;
  const std::vector<std::string> columns =
      aggregate_columns(aggregate->group_keys, aggregate->aggregates);
  for (std::size_t a = 0; a < columns.size(); ++a) {
    if (columns[a] == variable->name &&
        (aggregate->aggregates[a].alias || is_hidden_group_column(columns[a]))) {
      return true;
    }
  }
  return false;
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
                     [](const auto& p) -> const Expr& { return p.second; }) ||
          any_strict(e->walk_tests, [](const WalkTest& t) -> const Expr& { return t.test; })) {
        return false;
      }
      op = &*e->input;
    } else if (const auto* p = op->as<ProjectOp>()) {
      // An Aggregate's hidden column holds the key's or aggregate's value whole: the Aggregate
      // below refuses one that reads a whole variable.
      for (const ReturnItem& item : p->items) {
        if (!is_count_of_star_or_variable(item.expr) &&
            needs_row_executor(item.expr, true, /*hidden_columns_whole=*/true)) {
          return false;
        }
      }
      op = &*p->input;
    } else if (const auto* s = op->as<SortOp>()) {
      for (const SortItem& item : s->items) {
        if (!names_aggregate_of(item.expr, *s->input) &&
            expr_needs_row_executor_strict(item.expr)) {
          return false;
        }
      }
      op = &*s->input;
    } else if (const auto* a = op->as<AggregateOp>()) {
      // A computed key is read above through its column, as the record held it: one that reads a
      // whole variable would hand on the record's entity, which may hold only some properties.
      for (const Expr& key : a->group_keys) {
        if (expr_needs_row_executor(key) ||
            (is_computed_key(key) && expr_needs_row_executor_strict(key))) {
          return false;
        }
      }
      // Likewise an aggregate held in a hidden column, as the projection's test of its call
      // would refuse it.
      const std::vector<std::string> columns = aggregate_columns(a->group_keys, a->aggregates);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const AggregateItem& item = a->aggregates[i];
        if (expr_needs_row_executor(item.arg)) return false;
        const bool counts_rows = item.kind == AggregateFunction::Count && !item.distinct &&
                                 (item.arg.is<StarExpr>() || item.arg.is<VariableExpr>());
        if (is_hidden_group_column(columns[i]) && !counts_rows &&
            (expr_needs_row_executor_strict(item.arg) ||
             (item.second_arg && expr_needs_row_executor_strict(*item.second_arg)))) {
          return false;
        }
      }
      op = &*a->input;
    } else if (const auto* u = op->as<UnwindOp>()) {
      if (expr_needs_row_executor(u->expr)) return false;
      op = &*u->input;
    } else if (const auto* i = op->as<IndexLookupOp>()) {
      return !i->residual || !expr_needs_row_executor_strict(*i->residual);
    } else if (op->is<FullTextLookupOp>() || op->is<MaterializePathOp>() || op->is<CallOp>() ||
               op->is<ShortestPathOp>() || op->is<UnionOp>()) {
      return false;
    } else {
      // SingleRow, Scan, IdLookup, EmptyRow, and the operators run whole by the row executor.
      return true;
    }
  }
}

}  // namespace tessaryn::cypher
