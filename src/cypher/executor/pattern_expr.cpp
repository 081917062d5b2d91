// Pattern predicates, EXISTS and pattern comprehensions: each plans its pattern or subquery
// (once per statement run when a run is on), then runs the sub-plan for the current row.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/sub_plan_cache.h"
#include "cypher/executor/sub_run.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/probed_scans.h"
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

using Entry = SubPlanCache::Entry;

bool same_where(const std::optional<Expr>& kept, const Expr* where) {
  return kept.has_value() ? where != nullptr && expr_eq(*kept, *where) : where == nullptr;
}

std::optional<Expr> copy_of(const Expr* expr) {
  return expr != nullptr ? std::optional<Expr>(*expr) : std::nullopt;
}

PlanOp filtered(PlanOp plan, const Expr* where) {
  if (where == nullptr) return plan;
  return FilterOp{*where, box_plan_op(std::move(plan))};
}

struct PredicatePlan final : Entry {
  PredicatePlan(PlanOp plan, std::vector<Pattern> patterns, const Expr* where)
      : Entry(std::move(plan)), patterns(std::move(patterns)), where(copy_of(where)) {}
  bool made_for(std::span<const Pattern> p, const Expr* w) const {
    return std::equal(patterns.begin(), patterns.end(), p.begin(), p.end()) && same_where(where, w);
  }
  std::vector<Pattern> patterns;
  std::optional<Expr> where;
};

// Marks the scans that the joins of a pattern predicate's plan probe: the rows it runs for, at one
// place in a plan, bind the names `row` binds.
void mark_probes(sqlite::Connection& conn, PlanOp& plan, const RowLookup& row) {
  mark_probed_scans(
      conn, plan, [&row](std::string_view name) { return bound_entity(row, name).has_value(); },
      true, false);
}

// The names of the row's variables, which an EXISTS subquery sees besides its own.
ScopeSet row_variables(const RowLookup& row) {
  ScopeSet names;
  row.for_each([&names](std::string_view name, const Value&) {
    if (name.find('.') == std::string_view::npos) names.emplace(name);
  });
  return names;
}

struct SubqueryPlan final : Entry {
  SubqueryPlan(PlanOp plan, const Statement& statement, ScopeSet outer)
      : Entry(std::move(plan)), statement(statement), outer(std::move(outer)) {}
  bool made_for(const Statement& s, const ScopeSet& names) const {
    return outer == names && statement_eq(statement, s);
  }
  Statement statement;
  ScopeSet outer;  // the names of the rows it was planned for
};

struct ComprehensionPlan final : Entry {
  ComprehensionPlan(PlanOp plan, const std::optional<std::string>& path_variable,
                    const Pattern& pattern, const Expr* where)
      : Entry(std::move(plan)),
        path_variable(path_variable),
        pattern(pattern),
        where(copy_of(where)) {}
  bool made_for(const std::optional<std::string>& v, const Pattern& p, const Expr* w) const {
    return path_variable == v && pattern == p && same_where(where, w);
  }
  std::optional<std::string> path_variable;
  Pattern pattern;
  std::optional<Expr> where;
};

// The plan of the expression whose planned part sits at `key`: the run's, when it was made from
// what `made_for` accepts, else made now by `make`, then kept for the rest of the run (or, with
// no run on, in `scratch` for this one evaluation).
template <class Kept, class MadeFor, class Make>
Result<const Entry*> sub_plan(const void* key, MadeFor made_for, Make make,
                              std::unique_ptr<Entry>& scratch) {
  SubPlanCache* cache = current_sub_plan_cache_slot();
  if (cache != nullptr) {
    const auto* kept = dynamic_cast<const Kept*>(cache->find(key));
    if (kept != nullptr && made_for(*kept)) return kept;
  }
  TRY_ASSIGN(std::unique_ptr<Entry> made, make());
  // The parser refuses updating clauses inside pattern expressions.
  TESSARYN_CHECK(is_read_only_plan(made->plan), "the sub-plan of a pattern expression writes");
  if (cache != nullptr) return &cache->put(key, std::move(made));
  scratch = std::move(made);
  return scratch.get();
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

Result<Value> eval_pattern_predicate(std::span<const Pattern> patterns, const Expr* where,
                                     const RowLookup& row, sqlite::Connection& conn) {
  std::unique_ptr<Entry> scratch;
  const void* key = patterns.empty() ? static_cast<const void*>(where) : patterns.data();
  TRY_ASSIGN(const Entry* plan,
             sub_plan<PredicatePlan>(
                 key, [&](const PredicatePlan& kept) { return kept.made_for(patterns, where); },
                 [&]() -> Result<std::unique_ptr<Entry>> {
                   std::vector<Pattern> copies(patterns.begin(), patterns.end());
                   TRY_ASSIGN(PlanOp planned, plan_match_patterns(conn, copies));
                   planned = filtered(std::move(planned), where);
                   // The predicate asks only whether a row agrees with the outer one.
                   mark_distinct_ends(planned, true);
                   mark_probes(conn, planned, row);
                   return std::make_unique<PredicatePlan>(std::move(planned), std::move(copies),
                                                          where);
                 },
                 scratch));
  BindingList bindings;
  row.for_each(insert_undotted_binding(bindings));
  TRY_ASSIGN(const bool found,
             execute_pattern_predicate(conn, plan->plan, row, bindings, &plan->plans));
  return Value(found);
}

Result<Value> eval_exists_subquery(const Statement& statement, const RowLookup& row,
                                   sqlite::Connection& conn) {
  std::unique_ptr<Entry> scratch;
  // The subquery may read the row's variables, so its plan is made for their names (the rows
  // an expression meets at one place in a plan all have the same ones).
  ScopeSet outer = row_variables(row);
  TRY_ASSIGN(
      const Entry* plan,
      sub_plan<SubqueryPlan>(
          &statement, [&](const SubqueryPlan& kept) { return kept.made_for(statement, outer); },
          [&]() -> Result<std::unique_ptr<Entry>> {
            TRY_ASSIGN(PlanOp planned, plan_subquery(conn, statement, outer));
            return std::make_unique<SubqueryPlan>(std::move(planned), statement, std::move(outer));
          },
          scratch));
  TRY_ASSIGN(const bool found, execute_exists_subquery(conn, plan->plan, row, &plan->plans));
  return Value(found);
}

Result<Value> eval_pattern_comprehension(const std::optional<std::string>& path_variable,
                                         const Pattern& pattern, const Expr* where,
                                         const Expr& map_expr, const RowLookup& row,
                                         sqlite::Connection& conn, const Params* params) {
  std::unique_ptr<Entry> scratch;
  TRY_ASSIGN(const Entry* plan, sub_plan<ComprehensionPlan>(
                                    &pattern,
                                    [&](const ComprehensionPlan& kept) {
                                      return kept.made_for(path_variable, pattern, where);
                                    },
                                    [&]() -> Result<std::unique_ptr<Entry>> {
                                      std::vector<Pattern> copy{pattern};
                                      if (path_variable) copy[0].path_variable = path_variable;
                                      TRY_ASSIGN(PlanOp planned, plan_match_patterns(conn, copy));
                                      return std::make_unique<ComprehensionPlan>(
                                          filtered(std::move(planned), where), path_variable,
                                          pattern, where);
                                    },
                                    scratch));
  // Each match is projected as it comes; only the values are kept.
  ValueList values;
  TRY(execute_pattern_comprehension(
      conn, plan->plan, comprehension_bindings(row), &plan->plans,
      [&](const Row& match) -> Result<void> {
        // The match's columns win over the row's of the same name.
        TRY_ASSIGN(Value value, eval_expr(map_expr, OverlayRow(match, row), conn, params));
        values.push_back(std::move(value));
        return {};
      }));
  return Value(std::move(values));
}

}  // namespace tessaryn::cypher
