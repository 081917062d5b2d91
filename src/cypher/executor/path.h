// Shortest paths and named paths: the ShortestPath and MaterializePath operators.
#pragma once

#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_shortest_path(sqlite::Connection& conn, const ShortestPathOp& op,
                                               ExecutionContext& ctx);
Result<std::vector<Row>> execute_materialize_path(sqlite::Connection& conn,
                                                  const MaterializePathOp& op,
                                                  ExecutionContext& ctx);

}  // namespace tessaryn::cypher
