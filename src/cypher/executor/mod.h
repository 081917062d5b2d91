// Executor entry: runs a plan tree against the connection and produces the result rows, the
// operator dispatch of the row executor, and the limits checked around a run.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

class HandedRows;
class SlotProgram;

// Runs the plan inside whatever transaction the caller has open: the traversal-depth check
// first (when the context sets a depth), then the slot pipeline when it accepts the plan, else
// the row executor. A plan whose root operator writes or changes an index yields no rows.
// `slot_program`, when given, is the plan's own, made because the pipeline accepts it.
Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PlanOp& root,
                                      ExecutionContext& ctx,
                                      const SlotProgram* slot_program = nullptr);
// `execute_plan` without the traversal-depth check, for a caller that has made it.
Result<std::vector<Row>> execute_checked_plan(sqlite::Connection& conn, const PlanOp& root,
                                              ExecutionContext& ctx,
                                              const SlotProgram* slot_program = nullptr);

// The row executor: every row of one operator's chain (`build_row_iter`), in order.
Result<std::vector<Row>> execute_operator(sqlite::Connection& conn, const PlanOp& op,
                                          ExecutionContext& ctx);

// The whole output of an operator that has no iterator of its own and writes nothing (lookups,
// procedure calls, index changes); its inputs run through `execute_operator`. The chain builder
// calls it; a streaming operator or a write here is a broken invariant.
Result<std::vector<Row>> execute_whole_operator(sqlite::Connection& conn, const PlanOp& op,
                                                ExecutionContext& ctx);

// Runs a write operator (`is_write_operator`): every row is written before it returns, and the
// rows it hands on are made as they are taken.
Result<HandedRows> execute_write(sqlite::Connection& conn, const PlanOp& op, ExecutionContext& ctx);

// The DEBUG event "executing operator" with the operator's name, when such events are enabled.
void log_operator_run(const PlanOp& op);

// "plan is nested too deeply to execute", with the nesting hint: what a walk over the plan
// answers when the thread's stack runs low.
Error plan_too_deep_error();

// True when no operator of the tree writes or changes an index.
bool is_read_only_plan(const PlanOp& root);

// Fails with "result set exceeded maximum of {max_rows} rows" when the context sets a row limit
// and `count` is above it. `execute_plan` applies it to the rows a statement returns when the
// slot pipeline refuses its plan (then "cross product exceeded ..." when those rows are a cross
// product's), and nowhere else.
Result<void> check_max_rows(std::uint64_t count, const ExecutionContext& ctx);

// Fails at the first Expand or ShortestPath (depth first, each operator before its inputs)
// whose hop bound is above `depth`.
Result<void> check_traversal_depth(const PlanOp& root, std::uint32_t depth);
// True when the plan holds an operator that `check_traversal_depth` bounds: an Expand or a
// shortest path; a plan without one passes the check at any depth.
bool plan_bounds_hops(const PlanOp& root);

}  // namespace tessaryn::cypher
