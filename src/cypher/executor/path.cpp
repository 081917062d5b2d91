// Shortest paths and named paths. Not built yet: each operator says so.
#include "cypher/executor/path.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_shortest_path(sqlite::Connection&, const ShortestPathOp&,
                                               ExecutionContext&) {
  return tl::make_unexpected(not_built_error("shortestPath (ShortestPath)"));
}

Result<std::vector<Row>> execute_materialize_path(sqlite::Connection&, const MaterializePathOp&,
                                                  ExecutionContext&) {
  return tl::make_unexpected(not_built_error("named paths (MaterializePath)"));
}

}  // namespace tessaryn::cypher
