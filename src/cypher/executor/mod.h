// Executor entry: runs a plan tree against the connection and produces the result rows.
#pragma once

#include <vector>

#include "cypher/executor/context.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Runs the plan inside whatever transaction the caller has open. A plan whose root operator
// writes or changes an index yields no rows.
Result<std::vector<Row>> execute_plan(sqlite::Connection& conn, const PlanOp& root,
                                      ExecutionContext& ctx);

// True when no operator of the tree writes or changes an index.
bool is_read_only_plan(const PlanOp& root);

}  // namespace tessaryn::cypher
