// Pattern predicates, EXISTS and pattern comprehensions: each plans its pattern or subquery
// (once per statement run when a run is on), then runs the sub-plan for the current row.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/sub_plan_cache.h"
#include "cypher/executor/sub_run.h"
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

using Entry = SubPlanCache::Entry;

bool same_where(const std::optional<Expr>& kept, const Expr* where) {
  return kept.has_value() ? where != nullptr && expr_eq(*kept, *where) : where == nullptr;
}

std::optional<Expr> copy_of(const Expr* expr) {
  return expr != nullptr ? std::optional<Expr>(*expr) : std::nullopt;
}

// The names a sub-plan was planned for (where its patterns start depends on them): each name the
// planner asked whether the row binds, with the answer. Checked on each row without allocating.
struct AskedNames {
  std::vector<std::pair<std::string, bool>> asked;

  bool same_for(const RowLookup& row) const {
    return std::all_of(asked.begin(), asked.end(),
                       [&row](const auto& name) { return binds(row, name.first) == name.second; });
  }
  // Whether the outer row of a sub-plan run for `row` binds `name`.
  static bool binds(const RowLookup& row, std::string_view name) {
    return row.get(name) != nullptr;
  }
};

// Answers the planner's questions about the names of `row`, noting each in `names`.
auto asking(const RowLookup& row, AskedNames& names) {
  return [&row, &names](std::string_view name) {
    const bool bound = AskedNames::binds(row, name);
    names.asked.emplace_back(std::string(name), bound);
    return bound;
  };
}

struct PredicatePlan final : Entry {
  PredicatePlan(PlanOp plan, std::span<const Pattern> patterns, const Expr* where, AskedNames names)
      : Entry(std::move(plan)),
        patterns(patterns.begin(), patterns.end()),
        where(copy_of(where)),
        names(std::move(names)) {}
  bool made_for(std::span<const Pattern> p, const Expr* w, const RowLookup& row) const {
    return std::equal(patterns.begin(), patterns.end(), p.begin(), p.end()) &&
           same_where(where, w) && names.same_for(row);
  }
  std::vector<Pattern> patterns;
  std::optional<Expr> where;
  AskedNames names;
};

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
                    const Pattern& pattern, const Expr* where, AskedNames names)
      : Entry(std::move(plan)),
        path_variable(path_variable),
        pattern(pattern),
        where(copy_of(where)),
        names(std::move(names)) {}
  bool made_for(const std::optional<std::string>& v, const Pattern& p, const Expr* w,
                const RowLookup& row) const {
    return path_variable == v && pattern == p && same_where(where, w) && names.same_for(row);
  }
  std::optional<std::string> path_variable;
  Pattern pattern;
  std::optional<Expr> where;
  AskedNames names;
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
  TRY_ASSIGN(
      const Entry* plan,
      sub_plan<PredicatePlan>(
          key, [&](const PredicatePlan& kept) { return kept.made_for(patterns, where, row); },
          [&]() -> Result<std::unique_ptr<Entry>> {
            AskedNames names;
            const auto binds = asking(row, names);
            TRY_ASSIGN(PlanOp planned,
                       plan_pattern_predicate(conn, patterns, where, OuterBinds(binds)));
            return std::make_unique<PredicatePlan>(std::move(planned), patterns, where,
                                                   std::move(names));
          },
          scratch));
  BindingList bindings;
  row.for_each(insert_undotted_binding(bindings));
  TRY_ASSIGN(const bool found,
             execute_pattern_predicate(conn, plan->plan, row, bindings, &plan->probes));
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
  TRY_ASSIGN(const bool found, execute_exists_subquery(conn, plan->plan, row, &plan->probes));
  return Value(found);
}

Result<Value> eval_pattern_comprehension(const std::optional<std::string>& path_variable,
                                         const Pattern& pattern, const Expr* where,
                                         const Expr& map_expr, const RowLookup& row,
                                         sqlite::Connection& conn, const Params* params) {
  std::unique_ptr<Entry> scratch;
  TRY_ASSIGN(const Entry* plan,
             sub_plan<ComprehensionPlan>(
                 &pattern,
                 [&](const ComprehensionPlan& kept) {
                   return kept.made_for(path_variable, pattern, where, row);
                 },
                 [&]() -> Result<std::unique_ptr<Entry>> {
                   AskedNames names;
                   const auto binds = asking(row, names);
                   TRY_ASSIGN(PlanOp planned,
                              plan_pattern_comprehension(conn, path_variable, pattern, where,
                                                         OuterBinds(binds)));
                   return std::make_unique<ComprehensionPlan>(std::move(planned), path_variable,
                                                              pattern, where, std::move(names));
                 },
                 scratch));
  // Each match is projected as it comes; only the values are kept.
  ValueList values;
  TRY(execute_pattern_comprehension(
      conn, plan->plan, comprehension_bindings(row), &plan->probes,
      [&](const Row& match) -> Result<void> {
        // The match's columns win over the row's of the same name.
        TRY_ASSIGN(Value value, eval_expr(map_expr, OverlayRow(match, row), conn, params));
        values.push_back(std::move(value));
        return {};
      }));
  return Value(std::move(values));
}

}  // namespace tessaryn::cypher
