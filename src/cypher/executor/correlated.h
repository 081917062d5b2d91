// The joins whose right side runs once per left row: CorrelatedJoin and LeftOuterJoin.
#pragma once

#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_correlated_join(sqlite::Connection& conn,
                                                 const CorrelatedJoinOp& op, ExecutionContext& ctx);
Result<std::vector<Row>> execute_left_outer_join(sqlite::Connection& conn,
                                                 const LeftOuterJoinOp& op, ExecutionContext& ctx);

}  // namespace tessaryn::cypher
