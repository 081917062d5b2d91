// Helpers for executor tests: plans built by hand, run with a parameter map in the per-thread
// slot, and rows read back as (name, value) lists.
#pragma once

#include <gtest/gtest.h>

#include <optional>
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

using Props = std::vector<std::pair<std::string, Expr>>;

inline PlanOp create_node_op(std::vector<std::string> labels,
                             std::optional<std::string> variable = std::nullopt,
                             Props properties = {}) {
  return CreateNodeOp{std::move(labels), std::move(variable),
                      PropertyExprMap{std::move(properties)}};
}
inline PlanOp create_edge_op(std::string src, std::string type, std::string dst,
                             std::optional<std::string> variable = std::nullopt,
                             Props properties = {}) {
  return CreateEdgeOp{std::move(src), std::move(type), std::move(dst), std::move(variable),
                      PropertyExprMap{std::move(properties)}};
}
inline PlanOp create_sequence(std::vector<PlanOp> steps) {
  return CreateSequenceOp{std::move(steps)};
}
inline PlanOp match_create(std::vector<PlanOp> steps, PlanOp input) {
  return MatchCreateOp{std::move(steps), box_plan_op(std::move(input))};
}
inline PlanOp delete_op(std::vector<Expr> targets, bool detach, PlanOp input) {
  return DeleteOp{std::move(targets), detach, box_plan_op(std::move(input))};
}

// Runs one operator with `params` in the parameter slot and returns its rows, which
// `execute_plan` drops when the operator writes.
inline Result<std::vector<Row>> run_operator(sqlite::Connection& conn, const PlanOp& op,
                                             const Params* params = nullptr) {
  ExecutionContext ctx;
  SlotGuard<const Params> slot(current_params_slot(), params);
  return execute_operator(conn, op, ctx);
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
