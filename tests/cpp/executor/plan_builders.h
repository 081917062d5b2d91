// Helpers for executor tests: plans built by hand, run with a parameter map in the per-thread
// slot, and rows read back as (name, value) lists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ast/tree_builders.h"
#include "cypher/executor/mod.h"
#include "query_entry.h"

namespace tessaryn::cypher::testing {

using Columns = std::vector<Row::Column>;

inline Expr param(std::string name) { return Expr(ParameterExpr{std::move(name)}); }

inline PlanOp single_row() { return SingleRowOp{}; }
inline PlanOp scan(std::string label, std::string variable) {
  return ScanOp{std::move(label), std::move(variable)};
}
inline PlanOp filter(Expr predicate, PlanOp input) {
  return FilterOp{std::move(predicate), box_plan_op(std::move(input))};
}
inline PlanOp unwind(Expr list, std::string alias, PlanOp input) {
  return UnwindOp{std::move(list), std::move(alias), box_plan_op(std::move(input))};
}
inline ReturnItem item(Expr expr, std::optional<std::string> alias = std::nullopt) {
  return ReturnItem{std::move(expr), std::move(alias)};
}
inline PlanOp project(std::vector<ReturnItem> items, bool is_return, PlanOp input) {
  return ProjectOp{std::move(items), is_return, box_plan_op(std::move(input))};
}

// Runs the plan with `params` in the parameter slot, as the query entry does.
inline Result<std::vector<Row>> run_plan(sqlite::Connection& conn, const PlanOp& plan,
                                         ExecutionContext& ctx, const Params* params = nullptr) {
  SlotGuard<const Params> slot(current_params_slot(), params);
  return execute_plan(conn, plan, ctx);
}

inline std::vector<Columns> columns_of(const std::vector<Row>& rows) {
  std::vector<Columns> out;
  for (const Row& row : rows) out.push_back(row.columns());
  return out;
}

// The printed error, or a note that there was none.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

}  // namespace tessaryn::cypher::testing
