// Planner entry: `Statement` to a tree of `PlanOp` operators, plan-cache eligibility and the
// text of EXPLAIN.
#pragma once

#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

struct ExecutionContext;

// Plans a statement (for EXPLAIN, the explained statement). Reads indexes and counts, never
// writes.
Result<PlanOp> plan(sqlite::Connection& conn, const Statement& statement, ExecutionContext& ctx,
                    const Params* params);

// False for CREATE INDEX, DROP INDEX and CALL statements and for a statement whose SKIP or LIMIT
// (its own, a WITH clause's or any UNION part's) holds a parameter.
bool is_plan_cacheable(const Statement& statement);

// The one-row result of EXPLAIN: column "plan" with the printed plan.
std::vector<Row> explain_plan(sqlite::Connection& conn, const PlanOp& root);

}  // namespace tessaryn::cypher
