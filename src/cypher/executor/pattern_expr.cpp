// Pattern predicates, EXISTS and pattern comprehensions: each runs the sub-plan its expression
// holds, planned with the statement for the rows of the operator that evaluates it, for the
// current row.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/sub_plan_cache.h"
#include "cypher/executor/sub_run.h"
#include "cypher/planner/held_sub_plans.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/subquery.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/pattern_runs.h"

namespace tessaryn::cypher {

namespace {

// A `RowLookup::for_each` callback that appends a copy of every column whose name holds no "."
// to `bindings`: the variables a pattern predicate's rows must agree with.
auto insert_undotted_binding(BindingList& bindings) {
  return [&bindings](std::string_view name, const Value& value) {
    if (name.find('.') == std::string_view::npos) bindings.emplace_back(std::string(name), value);
  };
}

// The names of the row's variables.
ScopeSet row_variables(const RowLookup& row) {
  ScopeSet names;
  row.for_each([&names](std::string_view name, const Value&) {
    if (name.find('.') == std::string_view::npos) names.emplace(name);
  });
  return names;
}

// The plan to run: the held one, or, for an expression at a place the planner's last step does
// not reach (none held: see SubPlanCache), the one planned for the names of `row` by this or an
// earlier evaluation of the run (`key`: the address of the expression's planned part), or, with
// no run on, planned now and kept in `scratch` for this evaluation. The plan never writes (the
// parser refuses updating clauses inside pattern expressions).
template <class Plan>
Result<const PlanOp*> plan_to_run(const HeldSubPlan* held, const void* key, const RowLookup& row,
                                  Plan plan, std::optional<PlanOp>& scratch) {
  if (held != nullptr) {
    if (!held->plan) return tl::make_unexpected(held->plan.error());
    return &*held->plan;
  }
  ScopeSet names = row_variables(row);
  SubPlanCache* cache = current_sub_plan_cache_slot();
  if (cache != nullptr) {
    if (const PlanOp* made = cache->made(key, names)) return made;
  }
  count_sub_plan_planned();
  TRY_ASSIGN(PlanOp planned, plan(names));
  TESSARYN_CHECK(is_read_only_plan(planned), "the sub-plan of a pattern expression writes");
  if (cache != nullptr) return &cache->keep(key, std::move(names), std::move(planned));
  scratch.emplace(std::move(planned));
  return &*scratch;
}

// The run's probes of the scans of `plan`, which lives as long as the run where one is on;
// null (each run reads its scans) when none is.
Probes* probes_of(const PlanOp* plan) {
  SubPlanCache* cache = current_sub_plan_cache_slot();
  return cache != nullptr ? &cache->probes_for(plan) : nullptr;
}

// The outer row of a comprehension's sub-plan: the row's columns without the planner's
// generated names, and a node value in the columns a matched node has.
Row comprehension_bindings(const RowLookup& row) {
  Row bindings;
  auto copy = insert_binding(bindings);
  row.for_each([&bindings, &copy](std::string_view name, const Value& value) {
    if (name.starts_with("_anon_") || name.starts_with("_path_rel_")) return;
    if (const Node* node = value.get_if<Node>()) {
      bind_node(bindings, *node, name);
    } else {
      copy(name, value);
    }
  });
  return bindings;
}

}  // namespace

Result<Value> eval_pattern_predicate(const HeldSubPlan* held, std::span<const Pattern> patterns,
                                     const Expr* where, const RowLookup& row,
                                     sqlite::Connection& conn) {
  std::optional<PlanOp> scratch;
  TRY_ASSIGN(const PlanOp* plan,
             plan_to_run(
                 held, patterns.empty() ? static_cast<const void*>(where) : patterns.data(), row,
                 [&](const ScopeSet& names) {
                   const auto binds = [&names](std::string_view n) { return names.contains(n); };
                   return plan_pattern_predicate(conn, patterns, where, OuterBinds(binds));
                 },
                 scratch));
  BindingList bindings;
  row.for_each(insert_undotted_binding(bindings));
  TRY_ASSIGN(const bool found,
             execute_pattern_predicate(conn, *plan, row, bindings, probes_of(plan)));
  return Value(found);
}

Result<Value> eval_exists_subquery(const HeldSubPlan* held, const Statement& statement,
                                   const RowLookup& row, sqlite::Connection& conn) {
  std::optional<PlanOp> scratch;
  TRY_ASSIGN(
      const PlanOp* plan,
      plan_to_run(
          held, &statement, row,
          [&](const ScopeSet& names) { return plan_subquery(conn, statement, names); }, scratch));
  TRY_ASSIGN(const bool found, execute_exists_subquery(conn, *plan, row, probes_of(plan)));
  return Value(found);
}

Result<Value> eval_pattern_comprehension(const HeldSubPlan* held,
                                         const std::optional<std::string>& path_variable,
                                         const Pattern& pattern, const Expr* where,
                                         const Expr& map_expr, const RowLookup& row,
                                         sqlite::Connection& conn, const Params* params) {
  std::optional<PlanOp> scratch;
  TRY_ASSIGN(const PlanOp* plan, plan_to_run(
                                     held, &pattern, row,
                                     [&](const ScopeSet& names) {
                                       const auto binds = [&names](std::string_view n) {
                                         return names.contains(n);
                                       };
                                       return plan_pattern_comprehension(
                                           conn, path_variable, pattern, where, OuterBinds(binds));
                                     },
                                     scratch));
  // Each match is projected as it comes; only the values are kept.
  ValueList values;
  TRY(execute_pattern_comprehension(
      conn, *plan, comprehension_bindings(row), probes_of(plan),
      [&](const Row& match) -> Result<void> {
        // The match's columns win over the row's of the same name.
        TRY_ASSIGN(Value value, eval_expr(map_expr, OverlayRow(match, row), conn, params));
        values.push_back(std::move(value));
        return {};
      }));
  return Value(std::move(values));
}

}  // namespace tessaryn::cypher
