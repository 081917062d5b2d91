// Planner entry: `Statement` to a tree of `PlanOp` operators, the rewrites of the finished tree,
// plan-cache eligibility and the text of EXPLAIN.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

struct ExecutionContext;

// Plans a statement (for EXPLAIN, the explained statement), then rewrites the tree: LIMIT
// bounds pushed into variable-length expansions, id tests turned into id lookups, text
// predicates into full-text lookups, expansions and lookups told what is read of what they bind.
// Reads indexes and counters, never writes. A plan deeper than kMaxPlanDepth is refused.
Result<PlanOp> plan(sqlite::Connection& conn, const Statement& statement, ExecutionContext& ctx,
                    const Params* params);

// Whether a plan may be cached and reused for another run of the same text: not for index
// statements and CALL, nor when a SKIP or LIMIT (the statement's, a WITH clause's or any UNION
// part's) is anything but literals and operators, since those counts are fixed while planning.
bool is_plan_cacheable(const Statement& statement);

// The one-row result of EXPLAIN: column "plan" with the printed plan.
std::vector<Row> explain_plan(sqlite::Connection& conn, const PlanOp& root);

}  // namespace tessaryn::cypher
