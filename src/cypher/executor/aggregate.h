// Grouping and aggregation: the Aggregate operator.
#pragma once

#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_aggregate(sqlite::Connection& conn, const AggregateOp& op,
                                           ExecutionContext& ctx);

}  // namespace tessaryn::cypher
